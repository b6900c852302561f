#pragma once
// A function run in a forked child process, for tests of data that processes share. The child
// leaves through _exit with the function's result (125 when it throws), so it never runs the
// parent's test code or destructors. Parent and child can hand each other one-byte signals.
//
//   ChildProcess child([&](ChildProcess& self) { ...; self.signal_parent(); ...; return 0; });
//   ASSERT_TRUE(child.wait_for_child());
//   EXPECT_EQ(child.wait(), 0);

#include <sys/types.h>

#include <functional>

class ChildProcess {
 public:
  // Forks and runs `body` in the child; the parent returns at once.
  explicit ChildProcess(const std::function<int(ChildProcess&)>& body);
  // A child still running is killed and reaped.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // False when fork failed.
  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  // Waits for the child: its exit code, 128 + the signal that ended it, or -1.
  int wait();
  // Whether the child has ended (then reaped), without waiting.
  bool finished();
  // Ends the child with SIGKILL and waits; what wait gives.
  int kill();

  // Child side: wakes the parent's wait_for_child; waits for the parent's signal_child (false
  // when the parent closed its end first).
  void signal_parent();
  bool wait_for_parent();
  // Parent side: the mirror images; wait_for_child is false when the child ended first.
  void signal_child();
  bool wait_for_child();

 private:
  pid_t pid_ = -1;
  int status_ = -1;
  int up_[2] = {-1, -1};    // child to parent
  int down_[2] = {-1, -1};  // parent to child
};

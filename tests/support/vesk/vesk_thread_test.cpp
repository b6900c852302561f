/*
 * Runs real threads through VeskThread and checks how each kind of end shows up in the join
 * result, the ACE thread count and the process log. The thread functions share two atomics with
 * the tests: they record the count seen from inside the thread, or loop until told to stop. The
 * fixture resets both and opens a fresh log before each test, so a test reads its own lines.
 * Counts are compared with a baseline taken before the thread starts.
 */
#include "support/vesk/vesk_thread.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_thread.h"
#include "support/vesk/vesk_log.h"
#include "testing/eventually.h"
#include "testing/process_log.h"
#include "testing/read_text.h"
#include "testing/temp_dir.h"

namespace {

std::atomic<int> seen_registered{-1};
std::atomic<bool> release{false};

int returns_five(void*) {
  seen_registered = ace_num_threads();
  return 5;
}
int terminates_seven(void*) {
  seen_registered = ace_num_threads();
  VeskThread::terminate(7);
}
int throws_ace(void*) {
  seen_registered = ace_num_threads();
  throw AceException("Disk gone", "while writing %s", "part 3");
}
int throws_other(void*) {
  seen_registered = ace_num_threads();
  throw 42;
}
// Waits at a cancellation point until released.
int sleeps_until_released(void*) {
  while (!release) usleep(1000);
  return 0;
}

class ThreadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(VeskLog::instance()->init(logs.file("process.log").c_str(), 0), 0);
    // These globals outlive a test: a flag left true by the detached test would let the next
    // sleeper return at once instead of staying alive to be cancelled.
    release = false;
    seen_registered = -1;
  }
  void TearDown() override { reset_process_log(); }
  std::string log_text() const { return read_text(logs.file("process.log")); }
  TempDir logs;
};

}  // namespace

TEST_F(ThreadTest, JoinGivesTheExitCodeAndRegistrationEndsEveryWay) {
  struct Case {
    VeskThread::Function function;
    int code;
    const char* log;  // text the end leaves in the process log, or null
  };
  // The function's return value is not the exit code: returning 5 joins as 0, while terminate(7)
  // joins as 7. Both kinds of exception join as -1, so only the log text tells them apart.
  const Case cases[] = {
      {returns_five, 0, nullptr},
      {terminates_seven, 7, nullptr},
      {throws_ace, -1, "Caught exception from thread!\n"},
      {throws_other, -1, "Caught unknown exception from thread!\n"},
  };
  for (const auto& c : cases) {
    int baseline = ace_num_threads();
    VeskThread thread(c.function, nullptr, 0, 0);
    ASSERT_TRUE(thread.started());
    EXPECT_EQ(thread.joinable, 1);
    EXPECT_EQ(thread.join(), c.code);
    EXPECT_EQ(seen_registered.load(), baseline + 1) << "the thread ran unregistered";
    EXPECT_EQ(ace_num_threads(), baseline) << "the registration outlived the thread";
    EXPECT_EQ(thread.join(), -1) << "joined twice";
    if (c.log) {
      EXPECT_NE(log_text().find(c.log), std::string::npos) << c.log;
    }
  }
  std::string log = log_text();
  EXPECT_NE(log.find("Disk gone\n"), std::string::npos) << log;
  EXPECT_NE(log.find("while writing part 3\n"), std::string::npos) << log;
}

TEST_F(ThreadTest, DetachedThreadIsTrackedUntilItEnds) {
  VeskThread thread(sleeps_until_released, nullptr, 1, 256 * 1024);
  ASSERT_TRUE(thread.started());
  EXPECT_EQ(thread.joinable, 0);
  EXPECT_EQ(thread.join(), -1);
  EXPECT_EQ(VeskThread::is_running(thread.handle), 1);
  // Must come before the wait, because the thread loops until it sees the flag.
  release = true;
  EXPECT_EQ(VeskThread::wait(thread.handle), 0);
  EXPECT_EQ(VeskThread::is_running(thread.handle), 0);
  // An ended thread is never signalled.
  EXPECT_EQ(VeskThread::kill(thread.handle), ESRCH);
  EXPECT_EQ(VeskThread::gettid(), 0);
}

TEST_F(ThreadTest, KillCancelsARunningThread) {
  int baseline = ace_num_threads();
  VeskThread thread(sleeps_until_released, nullptr, 0, 1);  // below the floor: raised
  ASSERT_TRUE(thread.started());
  // Waiting for the count to rise proves the thread has registered before it is cancelled, so the
  // later return to the baseline shows a real removal.
  ASSERT_TRUE(eventually([&] { return ace_num_threads() == baseline + 1; }));
  EXPECT_EQ(thread.kill(), 0);
  EXPECT_EQ(thread.join(), -1);
  EXPECT_EQ(ace_num_threads(), baseline) << "a cancelled thread stays registered";
  std::string id = std::to_string(static_cast<unsigned long long>(thread.handle));
  std::string log = log_text();
  EXPECT_NE(log.find("ERROR"), std::string::npos);
  EXPECT_NE(log.find("Thread (" + id + ") is not responding, will be destroyed\n"),
            std::string::npos)
      << log;
  // Searches the copy of the log taken before the second kill, which is expected to fail and write
  // this very message.
  EXPECT_EQ(log.find("could not be destroyed"), std::string::npos);
  EXPECT_NE(thread.kill(), 0);
  EXPECT_NE(log_text().find("Thread (" + id + ") could not be destroyed!\n"), std::string::npos);
}

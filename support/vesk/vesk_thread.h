#pragma once
// System threads of the OS layer. Every thread started here is registered with the base
// runtime for its whole life (also when its function throws or the thread is cancelled), and
// the layer tracks which of its threads still run, so no call ever signals a thread that has
// ended.

#include <pthread.h>

// Nothing throws but allocation; what the thread's function throws is reported, not passed on.
class VeskThread {
 public:
  using Function = int (*)(void* arg);

  // Starts `function(arg)` at once, detached when `detached` is nonzero, else joinable. A
  // stack size above 0 is applied (raised to the system minimum). When the thread cannot be
  // created, "CANNOT CREATE THREAD" goes to standard error and the object has no thread.
  VeskThread(Function function, void* arg, int detached, int stack_size);
  // Leaves the thread alone.
  ~VeskThread() = default;
  VeskThread(const VeskThread&) = delete;
  VeskThread& operator=(const VeskThread&) = delete;

  // Waits for a joinable thread: its exit code (0 when its function returned, the code given
  // to `terminate`, -1 when it threw or was cancelled); -1 for a detached or joined thread.
  int join();
  // Ends the calling thread with `code`.
  [[noreturn]] static void terminate(int code);
  // Cancels the thread, with an error line in the process log; the cancel call's result.
  int kill();
  // Cancels a running thread of this layer; ESRCH for one that has ended (or is unknown).
  static int kill(pthread_t handle);
  // Returns 0 once the thread is no longer running (polled every 0.2 seconds).
  static int wait(pthread_t handle);
  // 1 while a thread started by this layer runs, else 0.
  static int is_running(pthread_t handle);
  static int gettid() { return 0; }

  bool started() const { return started_; }

  int joinable = 0;
  pthread_t handle{};

 private:
  bool started_ = false;
};

#pragma once
// Stop flag with a condition variable. Streams, acceptors, reactors, the network log writer and
// the log's housekeeping end their waits through it. The flag starts clear and, once set, stays.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

// Nothing throws but allocation; failures come back by value (and lines of the process log).
class VeskStopCond {
 public:
  using SystemTime = std::chrono::time_point<std::chrono::system_clock, std::chrono::microseconds>;

  VeskStopCond();
  VeskStopCond(const VeskStopCond&) = delete;
  VeskStopCond& operator=(const VeskStopCond&) = delete;

  // 1 when set, else 0.
  int get();
  // How often `get` has read the flag. A sliced wait reads it once after every empty slice,
  // so the count tells how many slices a wait took.
  long checks();
  // Sets the flag and wakes every waiter.
  void set();
  void wait();
  // Waits until set or `ms` milliseconds have passed on the monotonic clock; the flag.
  bool wait_for(long ms);
  // Waits until set or the wall clock reaches `until`; the flag.
  bool wait_until(SystemTime until);

 private:
  std::mutex mutex_;
  std::condition_variable cond_;
  bool stop_ = false;
  long checks_ = 0;
  // The wait predicate; every wait re-tests it, so spurious wake-ups are absorbed.
  std::function<bool()> predInt;
};

#pragma once
// Counting semaphore with a signed 64-bit count. A release that lifts the count from 0 wakes
// every waiter; they race for the count, in no particular order.

#include <condition_variable>
#include <cstdint>
#include <mutex>

class VeskSemaphore {
 public:
  explicit VeskSemaphore(int64_t count = 0) : count_(count) {}
  VeskSemaphore(const VeskSemaphore&) = delete;
  VeskSemaphore& operator=(const VeskSemaphore&) = delete;

  // Waits until the count is positive, then takes one.
  void acquire();
  // Takes one when the count is positive and returns true; false at once on 0.
  bool try_acquire();
  void release();
  int64_t count() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable cond_;
  int64_t count_;
};

#pragma once
// Counting semaphore with a signed 64-bit count. A release that lifts the count from 0 wakes
// every waiter; they race for the count, in no particular order. A thread cancelled while it
// waits leaves the semaphore usable.

#include <pthread.h>

#include <cstdint>

// Nothing throws but allocation; failures come back by value (and lines of the process log).
class VeskSemaphore {
 public:
  explicit VeskSemaphore(int64_t count = 0);
  ~VeskSemaphore();
  VeskSemaphore(const VeskSemaphore&) = delete;
  VeskSemaphore& operator=(const VeskSemaphore&) = delete;

  // Waits until the count is positive, then takes one.
  void acquire();
  // Takes one when the count is positive and returns true; false at once on 0.
  [[nodiscard]] bool try_acquire();
  void release();
  int64_t count() const;

 private:
  mutable pthread_mutex_t mutex_;
  pthread_cond_t cond_;
  int64_t count_;
};

#pragma once
// Small reader/writer lock for hosts. An exclusive locker shuts the door on new shared lockers
// at once and then waits (without spinning) for the current ones to leave. Not recursive.

#include <condition_variable>
#include <cstdint>
#include <mutex>

// Nothing throws but the system errors of std::mutex.
class VeskSharedMutex {
 public:
  VeskSharedMutex() = default;
  VeskSharedMutex(const VeskSharedMutex&) = delete;
  VeskSharedMutex& operator=(const VeskSharedMutex&) = delete;

  void lock();
  void unlock();
  void lock_shared();
  // A shared hold when no exclusive locker holds or waits for the lock; false at once otherwise.
  [[nodiscard]] bool try_lock_shared();
  void unlock_shared();

 private:
  std::mutex mutex_;
  std::condition_variable cond_;
  int32_t readers_ = 0;
  bool writer_ = false;  // an exclusive locker holds or waits for the lock
};

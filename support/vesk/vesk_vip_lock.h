#pragma once
// A lock with a priority ("vip") path. A holder may leave the lock closed to ordinary lockers
// and open only to the next vip caller, so the thread that refills or accounts for shared work
// gets the lock ahead of threads that merely look for work. Not recursive.
//
// All state sits under one mutex, so a vip caller that counts itself in can never miss the
// release it waits for.

#include <condition_variable>
#include <cstdint>
#include <mutex>

// Nothing throws but the system errors of std::mutex.
class VeskVipLock {
 public:
  VeskVipLock() = default;
  VeskVipLock(const VeskVipLock&) = delete;
  VeskVipLock& operator=(const VeskVipLock&) = delete;

  // Takes the lock on the ordinary path: waits until it is open.
  int lock();
  // Leaves the lock: to a waiting vip caller when one is counted, else open to everyone.
  int unlock();
  // Leaves the lock to the next vip caller only; ordinary lockers stay out until one has passed.
  int vip_unlock();
  // Takes the lock ahead of ordinary lockers: a pending hand-over at once, an open lock at
  // once, else the next `unlock` or `vip_unlock`.
  int vip_lock();
  // Vip callers now waiting inside `vip_lock` for the lock.
  int32_t vip_waiting();

 private:
  std::mutex mutex_;
  std::condition_variable cond_;
  bool open_ = true;         // free for ordinary lockers
  int64_t handovers_ = 0;    // hand-overs waiting for a vip caller
  int32_t vip_waiting_ = 0;  // vip callers inside vip_lock that found no hand-over
};

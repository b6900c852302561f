/*
 * Ownership passes either by opening the lock to everyone or by counting a hand-over that only vip
 * callers consume.
 */
#include "support/vesk/vesk_vip_lock.h"

int VeskVipLock::lock() {
  std::unique_lock<std::mutex> held(mutex_);
  cond_.wait(held, [this] { return open_; });
  open_ = false;
  return 0;
}

int VeskVipLock::unlock() {
  {
    std::lock_guard<std::mutex> held(mutex_);
    if (vip_waiting_ > 0) {
      ++handovers_;
    } else {
      open_ = true;
    }
  }
  // A single wake-up could land on an ordinary locker, which would sleep again and leave the vip
  // caller waiting.
  cond_.notify_all();
  return 0;
}

int VeskVipLock::vip_unlock() {
  {
    std::lock_guard<std::mutex> held(mutex_);
    ++handovers_;
  }
  cond_.notify_all();
  return 0;
}

int VeskVipLock::vip_lock() {
  std::unique_lock<std::mutex> held(mutex_);
  if (handovers_ > 0) {
    --handovers_;
    return 0;
  }
  ++vip_waiting_;
  cond_.wait(held, [this] { return open_ || handovers_ > 0; });
  if (handovers_ > 0) {
    --handovers_;
  } else {
    open_ = false;
  }
  // Counted until here, so an unlock before this thread wakes still hands over.
  --vip_waiting_;
  return 0;
}

int32_t VeskVipLock::vip_waiting() {
  std::lock_guard<std::mutex> held(mutex_);
  return vip_waiting_;
}

#include "support/vesk/vesk_semaphore.h"

void VeskSemaphore::acquire() {
  std::unique_lock<std::mutex> held(mutex_);
  cond_.wait(held, [this] { return count_ > 0; });
  --count_;
}

bool VeskSemaphore::try_acquire() {
  std::lock_guard<std::mutex> held(mutex_);
  if (count_ <= 0) return false;
  --count_;
  return true;
}

void VeskSemaphore::release() {
  bool wake;
  {
    std::lock_guard<std::mutex> held(mutex_);
    wake = count_++ == 0;
  }
  // Waiters exist only while the count is 0, so only that release needs to wake them.
  if (wake) cond_.notify_all();
}

int64_t VeskSemaphore::count() const {
  std::lock_guard<std::mutex> held(mutex_);
  return count_;
}

/*
 * Waiting readers and writers share one condition variable, so wake-ups go to all of them and each
 * re-tests its own condition.
 */
#include "support/vesk/vesk_shared_mutex.h"

void VeskSharedMutex::lock() {
  std::unique_lock<std::mutex> held(mutex_);
  cond_.wait(held, [this] { return !writer_; });
  writer_ = true;
  // With the flag already set, the count can only fall; a single wait for both conditions would
  // let steady readers starve the writer.
  cond_.wait(held, [this] { return readers_ == 0; });
}

void VeskSharedMutex::unlock() {
  {
    std::lock_guard<std::mutex> held(mutex_);
    writer_ = false;
  }
  cond_.notify_all();
}

void VeskSharedMutex::lock_shared() {
  std::unique_lock<std::mutex> held(mutex_);
  cond_.wait(held, [this] { return !writer_; });
  ++readers_;
}

bool VeskSharedMutex::try_lock_shared() {
  std::lock_guard<std::mutex> held(mutex_);
  if (writer_) return false;
  ++readers_;
  return true;
}

void VeskSharedMutex::unlock_shared() {
  bool last;
  {
    std::lock_guard<std::mutex> held(mutex_);
    last = --readers_ == 0;
  }
  if (last) cond_.notify_all();
}

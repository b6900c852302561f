/*
 * One mutex guards the flag and the read counter; the three waits share a stored predicate that
 * leaves the counter alone.
 */
#include "support/vesk/vesk_stop_cond.h"

// The waits call this with `mutex_` held, so it reads `stop_` directly; calling `get` would lock
// the mutex twice.
VeskStopCond::VeskStopCond() : predInt([this] { return stop_; }) {}

int VeskStopCond::get() {
  std::lock_guard<std::mutex> held(mutex_);
  ++checks_;
  return stop_ ? 1 : 0;
}

long VeskStopCond::checks() {
  std::lock_guard<std::mutex> held(mutex_);
  return checks_;
}

void VeskStopCond::set() {
  {
    std::lock_guard<std::mutex> held(mutex_);
    stop_ = true;
  }
  cond_.notify_all();
}

void VeskStopCond::wait() {
  std::unique_lock<std::mutex> held(mutex_);
  cond_.wait(held, predInt);
}

bool VeskStopCond::wait_for(long ms) {
  std::unique_lock<std::mutex> held(mutex_);
  return cond_.wait_for(held, std::chrono::milliseconds(ms), predInt);
}

bool VeskStopCond::wait_until(SystemTime until) {
  std::unique_lock<std::mutex> held(mutex_);
  return cond_.wait_until(held, until, predInt);
}

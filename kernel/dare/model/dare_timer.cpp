#include "kernel/dare/model/dare_timer.h"

#include <algorithm>
#include <cmath>

DareTimer::DareTimer(const char* name, int run_time)
    : name_(name ? name : ""), clock_(0, name_.c_str()), run_time_(run_time) {}

double DareTimer::elapsed_ms() const {
  return (reading_ ? reading_(clock_) : clock_.get_sec()) * 1000.0;
}

int DareTimer::reset_timer(int level) {
  int factor = level < 0 ? 1 : level >= 9 ? 10 : level + 1;
  budget_ = usable_limit_ = factor * (run_time_ / 10);
  if (clock_.state == 2) clock_.stop();
  clock_.reset();
  clock_.start();
  return 0;
}

int DareTimer::limit_time(double percent) {
  // NaN and shares outside 0..100 would put the limit outside [elapsed, budget]; within them it
  // lies between min(elapsed, budget) and the budget, so it fits an int.
  double p = percent >= 0 ? std::min(percent, 100.0) : 0.0;
  double e = elapsed_ms();
  double limit = std::trunc(e + (budget_ - e) * p / 100.0);
  usable_limit_ = limit < budget_ ? static_cast<int>(limit) : budget_;
  return 0;
}

int DareTimer::get_usable_time() const {
  int64_t left = usable_limit_ - static_cast<int64_t>(elapsed_ms());
  return left > 0 ? static_cast<int>(left) : 0;
}

int DareTimer::get_remaining_time() const {
  int64_t left = budget_ - static_cast<int64_t>(elapsed_ms());
  return left > 0 ? static_cast<int>(left) : 0;
}

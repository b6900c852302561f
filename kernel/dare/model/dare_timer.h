#pragma once
// The time budget of a session's commands. A command starts it at a precision level (0 to 9:
// how much of the template's run time the command may use), may cut the usable share, and the
// fixed-form evaluation asks how much is left. Level L gives the factor f = L + 1 (1 below 0,
// 10 from 9 up) and the budget f x (run time / 10) milliseconds; the run time is taken when
// the timer is made, so a later change of the session's run time leaves this timer alone.
//
//   DareTimer timer("session", 10000);
//   timer.reset_timer(4);          // budget 5000 ms
//   timer.limit_time(50);          // usable: half of what is left of it
//   timer.get_usable_time();       // ms left of the usable share, never below 0

#include <cstdint>
#include <functional>
#include <string>

#include "kernel/ace/ace_timer.h"

class DareTimer {
 public:
  // A clock reading in seconds; tests put one in place of the clock's own.
  using Reading = std::function<double(const AceTimer&)>;

  DareTimer(const char* name, int run_time);
  DareTimer(const DareTimer&) = delete;
  DareTimer& operator=(const DareTimer&) = delete;

  // Starts a new budget at `level` and restarts the clock; 0.
  int reset_timer(int level);
  // Lowers the usable limit to the elapsed time plus `percent` of what is left of the budget
  // (taken from the budget, not from the previous limit; `percent` is held to 0..100); 0.
  int limit_time(double percent);
  // Usable limit minus the elapsed milliseconds, not below 0.
  int get_usable_time() const;
  // Budget minus the elapsed milliseconds, not below 0.
  int get_remaining_time() const;
  bool is_running() const { return clock_.state == 2; }

  int run_time() const { return run_time_; }
  int budget() const { return budget_; }
  int usable_limit() const { return usable_limit_; }
  const char* name() const { return name_.c_str(); }

  // Replaces the clock's reading (null restores it); the clock still runs.
  void set_reading(Reading reading) { reading_ = std::move(reading); }

 private:
  double elapsed_ms() const;

  std::string name_;  // the clock keeps a pointer to it
  AceTimer clock_;
  int run_time_;
  int budget_ = 0;
  int usable_limit_ = 0;
  Reading reading_;
};

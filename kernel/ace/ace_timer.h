#pragma once
// Timers by wall clock (0) or processor time (non-zero), summed over start/stop runs and
// corrected for what timer calls themselves cost (measured by `calibrate`). Named timers live
// in a process-wide registry and are switched on by the trace expression
// "ALL_TIMERS|TIMER_<name>": a place keeps `get(name)` in a static pointer and starts and stops
// the timer only while its `enabled` field is non-zero.

#include <cstdint>

class AceTimer {
 public:
  static constexpr int kMaxName = 480;

  explicit AceTimer(int clock = 0, const char* name = "unknown");
  void init(int clock, const char* name);

  // The named timer, made with `clock` on first use; null for a name above 480 characters.
  static AceTimer* get(const char* name, int clock = 0);
  static AceTimer* get_started(const char* name, int clock = 0);
  // The timer named "file:line".
  static AceTimer* get_line(const char* file, int line, int clock = 0);

  int start();
  int stop();
  int reset();
  // Corrected microseconds; 0 for a timer never started.
  int64_t get_tics() const;
  double get_sec() const { return static_cast<double>(get_tics()) / 1000000.0; }
  static double time(const char* name);
  static int64_t get_tics_per_second(int clock) { return 1000000; }
  // Prints the timer's table line with `label` when it ever started.
  int report(const char* label) const;
  int list_elem(const char* label, char* buffer, int size) const;
  // Adds a point for this timer to the time-analysis record of its clock.
  int analyze(int open_close) const;

  // The report table of every registered timer, on standard output.
  static int timers();
  template <class F>
  static int for_all_timers(F&& f) {
    return for_all_timers_impl(
        +[](const char* name, AceTimer* t, void* ctx) {
          return static_cast<int>((*static_cast<F*>(ctx))(name, t));
        },
        &f);
  }
  // Resets every registered timer.
  static int clear();
  // Deletes every registered timer; kept pointers become invalid. The number removed.
  static int remove_all();
  // Measures the cost of timer calls over `rounds` passes (all costs 0 for fewer than 1); more
  // than kMaxCalibration rounds are refused (-1), the costs kept.
  static constexpr int kMaxCalibration = 10000000;
  static int calibrate(int rounds);
  static int measure_speed();
  static int sleep(double seconds);
  static void get_absolute_time(int64_t* seconds, int64_t* microseconds);
  // Milliseconds since the given time of day; 0 when it lies in the future.
  static int64_t get_elapsed_time(int64_t seconds, int64_t microseconds);
  [[nodiscard]] static int time_limit_exceeded(int64_t seconds, int64_t microseconds,
                                               int64_t limit_ms);

  int32_t enabled = 0;
  int32_t state = 0;  // 0 never started, 1 stopped, 2 running
  int64_t stamp = 0;
  int64_t total = 0;
  int32_t starts = 0;
  int32_t other_starts = 0;
  int32_t other_stops = 0;
  int32_t clock = 0;
  int32_t depth = 0;
  int32_t sequence = 0;
  const char* name;

 private:
  // The starting thread (its number among the threads that used timers) and its call counts
  // at the start.
  uint64_t thread = 0;
  int32_t started_starts = 0;
  int32_t started_stops = 0;
  void calls_since_start(int32_t* calls_started, int32_t* calls_stopped) const;
  static int for_all_timers_impl(int (*f)(const char*, AceTimer*, void*), void* ctx);
  int64_t read() const;
};

// The cycle counter: none is read, always 0.
inline int64_t rdtsc() {
  return 0;
}

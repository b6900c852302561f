/*
 * Measures time with timers that add up start/stop runs and subtract the cost of the timer calls
 * made meanwhile. get keeps named timers in a registry and announces each one's enabled field to
 * the tracer. start takes a stamp and notes the thread's call counts; stop adds the elapsed time
 * and the calls counted since, and get_tics turns those counts into a correction with the costs
 * that calibrate measured. The counts are kept per thread, while the registry, the costs and the
 * sequence counter are shared by the process.
 */
#include "kernel/ace/ace_timer.h"

#include <sys/time.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

#include "kernel/ace/ace_avl.h"
#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_mem_point.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/ace/ace_time_analysis.h"
#include "kernel/ace/ace_tracer.h"

namespace {

// The timer calls of the calling thread. A timer corrects its time for the calls made while it
// runs: counting those of its own thread only keeps one session's timers from shortening
// another session's time, and no thread writes a counter another thread writes.
struct ThreadCalls {
  // Numbers begin at 1, so the 0 in a timer that was never started matches no thread.
  uint64_t thread = next_thread.fetch_add(1, std::memory_order_relaxed) + 1;
  int32_t starts = 0;
  int32_t stops = 0;
  int32_t running = 0;
  static std::atomic<uint64_t> next_thread;
};
std::atomic<uint64_t> ThreadCalls::next_thread{0};

ThreadCalls& thread_calls() {
  thread_local ThreadCalls calls;
  return calls;
}
// Timers are made on any thread (a session clone makes its own).
std::atomic<int32_t> sequence_counter{0};
double cost_pair = 0, cost_other_start = 0, cost_other_stop = 0;

struct Registry {
  StrAvlTree<AceTimer*> timers{nullptr};
  std::mutex mutex;
  ~Registry() {
    timers.remove([](const char*, AceTimer* t) {
      delete t;
      return 0;
    });
  }
};

Registry& registry() {
  static Registry r;
  return r;
}

int32_t verbose() {
  ACE_TRACE(v, "VERBOSE_TIMER|VERBOSE_ERRORS");
  return v;
}

int64_t wall_now() {
  struct timeval now;
  gettimeofday(&now, nullptr);
  return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_usec;
}

}  // namespace

AceTimer::AceTimer(int c, const char* n) : clock(c), name(n) {
  sequence = sequence_counter.fetch_add(1, std::memory_order_relaxed) + 1;
}

void AceTimer::init(int c, const char* n) {
  clock = c;
  name = n;
  sequence = sequence_counter.fetch_add(1, std::memory_order_relaxed) + 1;
}

int64_t AceTimer::read() const {
  if (clock) return static_cast<int64_t>(std::clock()) * (1000000 / CLOCKS_PER_SEC);
  return wall_now();
}

AceTimer* AceTimer::get(const char* n, int c) {
  if (!n) return nullptr;
  Registry& r = registry();
  std::lock_guard<std::mutex> hold(r.mutex);
  // The first call for a name fixes its clock: get("x", 1) after get("x", 0) returns the
  // wall-clock timer.
  auto* node = r.timers.insert(n);
  // A name above kMaxName leaves a node with a null value, which is why the walks over the
  // registry test for null.
  if (!node->value && std::strlen(n) <= kMaxName) {
    auto* timer = new AceTimer(c, node->key);
    std::string expression = std::string("ALL_TIMERS|TIMER_") + n;
    // eval adds the two levels: with ALL_TIMERS at 1 and the timer's own flag at 2, enabled is 3.
    // The tracer's lock is taken inside the registry's here and in remove_all; keep that order.
    timer->enabled = AceTracer::announce(expression.c_str(), &timer->enabled, "TIMER", 0);
    node->value = timer;
  }
  return node->value;
}

AceTimer* AceTimer::get_started(const char* n, int c) {
  AceTimer* t = get(n, c);
  if (t) t->start();
  return t;
}

AceTimer* AceTimer::get_line(const char* file, int line, int c) {
  char n[512];
  std::snprintf(n, sizeof n, "%s:%d", file ? file : "", line);
  return get(n, c);
}

int AceTimer::start() {
  // Starts do not nest: a second start keeps the first stamp and count, and one stop ends the run.
  if (state == 2) {
    if (verbose()) {
      AceReporter::use_default()->printf("Timer running");
    }
    return 0;
  }
  ThreadCalls& calls = thread_calls();
  // Counted before the snapshot below, so a timer's own start is not among the others it is
  // corrected for.
  ++calls.starts;
  stamp = read();
  // The first start after creation or reset renumbers the timer, so sequence follows the order of
  // first starts.
  if (starts == 0) sequence = sequence_counter.fetch_add(1, std::memory_order_relaxed) + 1;
  ++starts;
  depth = calls.running++;
  thread = calls.thread;
  started_starts = calls.starts;
  started_stops = calls.stops;
  state = 2;
  return 0;
}

// The calls of the thread that started the timer since it started; none seen from another
// thread (a timer stopped elsewhere knows nothing of the calls there).
void AceTimer::calls_since_start(int32_t* calls_started, int32_t* calls_stopped) const {
  // For a.start, b.start, a.stop, b.stop on one thread, a sees 1 other start and 0 stops, b sees 0
  // starts and 1 stop.
  const ThreadCalls& calls = thread_calls();
  const bool own = calls.thread == thread;
  *calls_started = own ? calls.starts - started_starts : 0;
  *calls_stopped = own ? calls.stops - started_stops : 0;
}

int AceTimer::stop() {
  if (state == 0) {
    state = 1;
    return 0;
  }
  if (state != 2) return 0;
  int32_t calls_started = 0, calls_stopped = 0;
  calls_since_start(&calls_started, &calls_stopped);
  other_starts += calls_started;
  other_stops += calls_stopped;
  int64_t now = read();
  if (clock && now < stamp) now += INT64_MAX;  // the processor clock wrapped
  total += now - stamp;
  stamp = now;
  state = 1;
  ThreadCalls& calls = thread_calls();
  // running belongs to the starting thread, so a stop elsewhere must not lower the count of the
  // thread it runs on.
  if (calls.thread == thread) --calls.running;
  // Counted last, so the timer does not count its own stop.
  ++calls.stops;
  return 0;
}

int AceTimer::reset() {
  // Ends a run in progress without adding it; a later stop then finds state 1 and does nothing.
  state = 1;
  stamp = total = 0;
  starts = other_starts = other_stops = 0;
  return 0;
}

int64_t AceTimer::get_tics() const {
  if (state == 0) return 0;
  if (state == 2) {
    int32_t calls_started = 0, calls_stopped = 0;
    calls_since_start(&calls_started, &calls_stopped);
    double cost = std::fma(cost_other_start, double(other_starts + calls_started), 0.0);
    cost = std::fma(cost_pair, double(starts), cost);
    cost = std::fma(cost_other_stop, double(other_stops + calls_stopped), cost);
    return total + (read() - stamp) - static_cast<int64_t>(cost);
  }
  // With 10 starts at a pair cost of 1.0 and 5 other starts at 0.4, the cost is 12, so a total of
  // 1000 gives 988.
  double cost = std::fma(cost_other_start, double(other_starts), 0.0);
  cost = std::fma(cost_pair, double(starts), cost);
  cost = std::fma(cost_other_stop, double(other_stops), cost);
  return total - static_cast<int64_t>(cost);
}

double AceTimer::time(const char* n) {
  AceTimer* t = get(n, 0);
  return t ? t->get_sec() : 0.0;
}

int AceTimer::report(const char* label) const {
  if (starts < 1) return 0;
  AceReporter::use_default()->printf("|%c%30s | %10.6f | %10d |\n", state == 2 ? '+' : '-',
                                     label ? label : "", get_sec(), starts);
  return 0;
}

int AceTimer::list_elem(const char* label, char* buffer, int size) const {
  if (!buffer || size < 1) return 0;
  const char state_char = state == 2 ? '+' : '-';
  // A timer without starts gives a zero line only while ALL_TIMERS is set, else an empty string.
  if (starts > 0) {
    std::snprintf(buffer, size, " %c %4d %7.3f %d %d %s  ", state_char, starts, get_sec(), sequence,
                  depth, label ? label : "");
  } else if (AceTracer::get_flag("ALL_TIMERS")) {
    std::snprintf(buffer, size, " %c 0 0.000 %d %d %s ", state_char, sequence, depth,
                  label ? label : "");
  } else {
    buffer[0] = '\0';
  }
  return 0;
}

int AceTimer::analyze(int open_close) const {
  if (!use_time_analysis(clock)) return 0;
  // stamp holds the last stop or, while running, the start, so the point carries that moment and
  // not the time of this call.
  if (state == 1)
    time_analysis_point(stamp, "---END---", clock, open_close ? kTimeClose : kTimeMessage);
  else
    time_analysis_point(stamp, name, clock, open_close ? kTimeOpen : kTimeMessage);
  return 0;
}

int AceTimer::timers() {
  Registry& r = registry();
  AceReporter* out = AceReporter::use_default();
  out->printf("+--------------------------------+------------+------------+\n");
  out->printf("| on/off        Timer Name       |  Seconds   |   Starts   |\n");
  out->printf("+--------------------------------+------------+------------+\n");
  int registered = 0;
  r.timers.for_each([&](const char* n, AceTimer* t) {
    if (!t) return 0;
    ++registered;
    t->report(n);
    return 0;
  });
  out->printf("+--------------------------------+------------+------------+\n");
  out->printf("|   Number of timers reported            %5d             |\n", registered);
  out->printf("+----------------------------------------------------------+\n");
  return 0;
}

int AceTimer::for_all_timers_impl(int (*f)(const char*, AceTimer*, void*), void* ctx) {
  return registry().timers.for_each(
      [&](const char* n, AceTimer* t) { return t ? f(n, t, ctx) : 0; });
}

int AceTimer::clear() {
  registry().timers.for_each([](const char*, AceTimer* t) {
    if (t) t->reset();
    return 0;
  });
  return 0;
}

int AceTimer::remove_all() {
  Registry& r = registry();
  std::lock_guard<std::mutex> hold(r.mutex);
  int removed = r.timers.count;
  r.timers.remove([](const char*, AceTimer* t) {
    // Its enabled field must no longer receive trace updates.
    if (t) AceTracer::withdraw(&t->enabled);
    delete t;
    return 0;
  });
  return removed;
}

int AceTimer::calibrate(int rounds) {
  if (rounds > kMaxCalibration)
    return ACE_REFUSE(-1, "AceTimer::calibrate: %d rounds beyond the %d it takes", rounds,
                      kMaxCalibration);
  clear();
  if (rounds < 1) {
    cost_pair = cost_other_start = cost_other_stop = 0;
    return 0;
  }
  AceTimer a(0, "unknown"), b(0, "unknown"), c(0, "unknown");
  // a runs across b's start and b across a's stop, while c holds nothing but its own pair. Over
  // 100 rounds with totals of 140, 130 and 100, a pair costs 1.0, another start 0.4 and another
  // stop 0.3.
  for (int i = 0; i < rounds; ++i) {
    a.start();
    b.start();
    a.stop();
    b.stop();
    c.start();
    c.stop();
  }
  // A run that the scheduler interrupted makes C's total large and the differences negative;
  // a cost below 0 is such noise, and would make corrected times exceed the raw ones.
  cost_pair = double(c.total) / rounds;
  cost_other_start = std::max(0.0, double(a.total - c.total) / rounds);
  cost_other_stop = std::max(0.0, double(b.total - c.total) / rounds);
  return 0;
}

int AceTimer::measure_speed() {
  return 0;
}

int AceTimer::sleep(double seconds) {
  if (seconds <= 0) return 0;
  struct timespec t;
  t.tv_sec = static_cast<time_t>(seconds);
  t.tv_nsec = static_cast<long>((seconds - double(t.tv_sec)) * 1e9);
  // When a signal interrupts it, nanosleep leaves the remaining time in t, and the loop sleeps on.
  while (nanosleep(&t, &t) != 0) {
  }
  return 0;
}

void AceTimer::get_absolute_time(int64_t* seconds, int64_t* microseconds) {
  struct timeval now;
  gettimeofday(&now, nullptr);
  if (seconds) *seconds = now.tv_sec;
  if (microseconds) *microseconds = now.tv_usec;
}

int64_t AceTimer::get_elapsed_time(int64_t seconds, int64_t microseconds) {
  int64_t s, us;
  get_absolute_time(&s, &us);
  // From 10 s 900000 us to 12 s 100000 us this is 2000 - 800 = 1200 ms.
  int64_t ms = (s - seconds) * 1000 + (us - microseconds) / 1000;
  return ms < 0 ? 0 : ms;
}

int AceTimer::time_limit_exceeded(int64_t seconds, int64_t microseconds, int64_t limit_ms) {
  int64_t s, us;
  get_absolute_time(&s, &us);
  int64_t ms = (s - seconds) * 1000 + (us - microseconds) / 1000;
  // A start in the future exceeds only a negative limit; otherwise a time equal to the limit does
  // not exceed it.
  if (ms < 0) return limit_ms < 0;
  return ms > limit_ms;
}

/*
 * Records timed entries as chains of AceMemPoint, with one process record per clock. The public
 * entry functions end in record, which drops entries that are switched off, picks the process
 * record or the calling thread's timeline, and puts a new point at its head.
 * time_analysis_thread_mode forks a thread's timeline from the process record and parks it in a
 * join slot when the thread ends; the last thread out links the parked timelines into the process
 * record with one join point. time_analysis_fetch hands the result over and empties the record.
 */
#include "kernel/ace/ace_time_analysis.h"

#include <sys/time.h>

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <mutex>

#include "kernel/ace/ace_mem_point.h"
#include "kernel/ace/ace_memory.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/ace/ace_tracer.h"

namespace {

constexpr int kJoinSlots = 2048;

int32_t clock_switch[2] = {0, 0};
AceMemPoint* process_record[2] = {nullptr, nullptr};
// Timelines of ended threads, by clock and slot. One slot number serves both clocks of a thread,
// so a slot is free only when both entries are null.
AceMemPoint* join_points[2][kJoinSlots];
int32_t thread_mode_counter = 0;
int32_t restricted_off = 0;
std::mutex& timer_switch_mutex() {
  static std::mutex m;
  return m;
}

// Scratch of the joins; only used under timer_switch_mutex. Kept off the stack: worker threads
// may run on small stacks.
AceMemPoint* join_scratch[kJoinSlots];

thread_local AceMemPoint* thread_timeline[2] = {nullptr, nullptr};
// Set between a thread's start and end of thread mode: only such threads record while workers
// run, so nobody writes the process record behind the workers' backs.
thread_local bool in_thread_mode = false;

int index_of(int clock) {
  return clock ? 1 : 0;
}

int64_t read_clock(int c) {
  // Both clocks give microseconds; where CLOCKS_PER_SEC is 1000000, as POSIX sets it, the factor
  // is 1.
  if (c) return static_cast<int64_t>(std::clock()) * (1000000 / CLOCKS_PER_SEC);
  struct timeval now;
  gettimeofday(&now, nullptr);
  return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_usec;
}

const char* kind_name(int16_t kind) {
  switch (kind) {
    case kTimeClose:
      return "close";
    case kTimeMessage:
      return "message";
    case kTimeOpen:
      return "open";
    default:
      return "(null)";
  }
}

int32_t print_switch() {
  ACE_TRACE(print, "PRINT_TIME_ANALYSIS");
  return print;
}
int32_t memory_switch() {
  ACE_TRACE(memory, "MEMORY_TIME_ANALYSIS");
  return memory;
}
int32_t path_index() {
  ACE_TRACE(index, "TIME_ANALYSIS_PATH_IDX");
  return index;
}

// The join slots of clock `c` that hold a timeline, in slot order.
int gather_joins(int c, AceMemPoint** out) {
  // Emptying each slot hands its timeline to the caller; out needs room for kJoinSlots pointers.
  int n = 0;
  for (int s = 0; s < kJoinSlots; ++s) {
    if (join_points[c][s]) out[n++] = join_points[c][s];
    join_points[c][s] = nullptr;
  }
  return n;
}

// Frees thread timelines that no join point will link. They lead back into the process record
// (its newest point is where they forked), which must survive.
void drop_timelines(int c, AceMemPoint** chains, int n) {
  AceMemPoint* keep = process_record[c];
  if (keep) ++keep->references;
  for (int i = 0; i < n; ++i) AceMemPoint::remove(chains[i]);
  if (keep) --keep->references;
}

}  // namespace

namespace {

// Records one entry; `reading` is the clock reading to keep, or null to read the clock now.
int record(const char* label, int copy, int clock, int16_t kind, int restricted, int join,
           const int64_t* given) {
  if (restricted && restricted_off) return 0;
  // Comes before the clock test, so the trace prints entries even while their clock is off.
  if (print_switch()) {
    if (label)
      AceReporter::use_default()->printf("<time_analysis_message message=\"%s\" type=%s />\n",
                                         label, kind_name(kind));
    else
      AceReporter::use_default()->printf("<time_analysis_message message=nullptr type=%s />\n",
                                         kind_name(kind));
  }
  const int c = index_of(clock);
  if (!clock_switch[c]) return 0;
  const int64_t reading = given ? *given : read_clock(c);
  AceMemPoint** timeline;
  if (thread_mode_counter > 0) {
    if (!in_thread_mode) return 0;
    timeline = &thread_timeline[c];
  } else {
    timeline = &process_record[c];
  }
  int64_t memory1 = 0, memory2 = 0;
  if (memory_switch()) {
    int64_t shared = 0;
    // A failed memory reading costs the point its figures, not its place in the timeline.
    if (ace_mem_info(&memory1, &memory2, &shared) < 0) memory1 = memory2 = 0;
  }
  AceMemPoint* point;
  if (join) {
    AceMemPoint** chains = join_scratch;
    // The parked chains already lead back to the process record's newest point, so *timeline is
    // not linked as well. With nothing parked the join becomes an ordinary point.
    int n = gather_joins(c, chains);
    if (n == 0)
      point = new AceMemPoint(reading, memory1, memory2, label, kind, copy, *timeline);
    else
      point = new AceMemPoint(reading, memory1, memory2, label, kind, copy, chains, n);
  } else {
    point = new AceMemPoint(reading, memory1, memory2, label, kind, copy, *timeline);
  }
  *timeline = point;
  return 0;
}

}  // namespace

int time_analysis_message(const char* label, int copy, int clock, int16_t kind, int restricted,
                          int join) {
  return record(label, copy, clock, kind, restricted, join, nullptr);
}

int time_analysis_point(int64_t reading, const char* label, int clock, int16_t kind) {
  return record(label, 0, clock, kind, 0, 0, &reading);
}

int time_analysis_open(const char* label, int copy, int clock, int restricted) {
  return time_analysis_message(label, copy, clock, kTimeOpen, restricted, 0);
}

int time_analysis_close(int clock, int restricted) {
  return time_analysis_message("---END---", 0, clock, kTimeClose, restricted, 0);
}

int build_analysis_message(const char* label, int copy, int clock, int16_t kind) {
  return time_analysis_message(label, copy, clock, kind, 0, 0);
}

namespace {
int vprint(int clock, int16_t kind, int restricted, const char* format, va_list args) {
  // Tested before formatting, so an entry for a clock that is off costs no vsnprintf.
  if (!clock_switch[index_of(clock)]) return 0;
  char text[99];
  std::vsnprintf(text, sizeof text, format, args);
  // text lives on this stack, so the label is copied (1). A text of 120 characters keeps its first
  // 98.
  return time_analysis_message(text, 1, clock, kind, restricted, 0);
}
}  // namespace

int time_analysis_print(int clock, int16_t kind, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int rc = vprint(clock, kind, 1, format, args);
  va_end(args);
  return rc;
}

int build_analysis_print(int clock, int16_t kind, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int rc = vprint(clock, kind, 0, format, args);
  va_end(args);
  return rc;
}

int time_analysis_switch(int state, int clock) {
  time_analysis_message("STOP", clock, 0, kTimeMessage, 0, 0);
  clock_switch[index_of(clock)] = state;
  time_analysis_message("START", clock, 0, kTimeNote, 0, 0);
  return 0;
}

int use_time_analysis(int clock) {
  return clock_switch[index_of(clock)];
}

int time_analysis_set_restricted(int flag) {
  // A non-zero flag makes record drop restricted entries; 0 lets them through.
  return restricted_off = flag;
}

int time_analysis_thread_mode(int on) {
  // Guards the counter, the slots and the scratch. record does not take this mutex, so the entries
  // made below cannot deadlock on it.
  std::lock_guard<std::mutex> hold(timer_switch_mutex());
  if (on) {
    if (thread_mode_counter++ == 0)
      for (auto& slots : join_points)
        for (auto& p : slots) p = nullptr;
    // Must be set before the Thread Start entries: record drops entries of a thread outside thread
    // mode while the counter is above 0.
    in_thread_mode = true;
    for (int c = 0; c < 2; ++c) {
      // Shares the newest process point as the fork; the thread's own points chain onto it.
      thread_timeline[c] = process_record[c];
      if (thread_timeline[c]) time_analysis_message("Thread Start", 0, c, kTimeMessage, 1, 0);
    }
    return 0;
  }
  // An end without a start changes nothing, so the counter cannot fall below 0.
  if (!in_thread_mode) return 0;
  bool had[2];
  for (int c = 0; c < 2; ++c) {
    had[c] = thread_timeline[c] != nullptr;
    if (had[c]) time_analysis_message("Thread End", 0, c, kTimeMessage, 1, 0);
  }
  // Comes after the Thread End entries, which still belong to this thread's timeline, and before
  // the join: only with the counter at 0 does record write to the process record.
  --thread_mode_counter;
  in_thread_mode = false;
  // A timeline that is only the fork point itself adds nothing to a join.
  AceMemPoint* mine[2];
  for (int c = 0; c < 2; ++c)
    mine[c] = thread_timeline[c] != process_record[c] ? thread_timeline[c] : nullptr;
  int slot = 0;
  while (slot < kJoinSlots && (join_points[0][slot] || join_points[1][slot])) ++slot;
  if (slot == kJoinSlots) {
    // Never throw at a thread's end: the timeline is dropped with a warning instead.
    AceReporter::use_default()->ev_wprintf(
        "Cannot switch time analysis mode: Too many threads. Dropping a thread's timeline.\n");
    for (int c = 0; c < 2; ++c)
      if (mine[c]) drop_timelines(c, &mine[c], 1);
  } else {
    join_points[0][slot] = mine[0];
    join_points[1][slot] = mine[1];
  }
  if (thread_mode_counter == 0) {
    for (int c = 0; c < 2; ++c) {
      bool waiting = false;
      for (int s = 0; s < kJoinSlots && !waiting; ++s) waiting = join_points[c][s] != nullptr;
      if (!had[c] && !waiting) continue;
      // The same tests record applies to a restricted entry. Were it called with one of them
      // failing, it would return early and leave the timelines in their slots.
      if (clock_switch[c] && !restricted_off) {
        time_analysis_message("Join Threads", 0, c, kTimeMessage, 1, 1);
      } else {
        // The join cannot be recorded: free what would have been linked.
        drop_timelines(c, join_scratch, gather_joins(c, join_scratch));
      }
    }
  }
  thread_timeline[0] = thread_timeline[1] = nullptr;
  return 0;
}

AceMemPoint* time_analysis_fetch(int clock) {
  const int c = index_of(clock);
  int idx = path_index();
  AceMemPoint* record = process_record[c];
  if (!record) return nullptr;
  AceMemPoint* copy = AceMemPoint::turn_path(record, idx);
  AceMemPoint::reset_marker(copy, 0);
  // Removed only after turn_path has read it.
  AceMemPoint::remove(record);
  process_record[c] = nullptr;
  return copy;
}

int time_analysis_reset(int clock) {
  const int c = index_of(clock);
  AceMemPoint::remove(process_record[c]);
  process_record[c] = nullptr;
  return 0;
}

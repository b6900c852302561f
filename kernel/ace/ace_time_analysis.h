#pragma once
// Time analysis: while switched on, a timeline of named sections. Code opens a section by name,
// may add messages, and closes it with "---END---"; sections nest. Worker threads record into
// timelines of their own that fork from the main timeline and are joined back when the last of
// them ends. A face switches it on, lets the library work, then fetches the record.
//
// Clock 0 is the wall clock, any other the processor clock. Kinds: 1 open, -1 close, 0 message,
// 2 note. While a clock is off an entry costs three integer tests.

#include <cstdint>

class AceMemPoint;

enum AceTimeKind : int16_t {
  kTimeClose = -1,
  kTimeMessage = 0,
  kTimeOpen = 1,
  kTimeNote = 2,
};

int time_analysis_message(const char* label, int copy, int clock, int16_t kind, int restricted,
                          int join);
// An unrestricted entry with a reading taken earlier (a timer's stamp), label not copied.
int time_analysis_point(int64_t reading, const char* label, int clock, int16_t kind);
int time_analysis_open(const char* label, int copy, int clock, int restricted);
int time_analysis_close(int clock, int restricted);
int build_analysis_message(const char* label, int copy, int clock, int16_t kind);
// Records at most 98 formatted characters, restricted, while the clock is on.
int time_analysis_print(int clock, int16_t kind, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
int build_analysis_print(int clock, int16_t kind, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
int time_analysis_switch(int state, int clock);
int use_time_analysis(int clock);
int time_analysis_set_restricted(int flag);
// Called by every worker thread when it starts (1) and before it ends (0). Never throws.
int time_analysis_thread_mode(int on);
// The record of `clock` from its oldest to its newest point, owned by the caller; the record is
// emptied. Null when empty.
[[nodiscard]] AceMemPoint* time_analysis_fetch(int clock);
int time_analysis_reset(int clock);

// Closes the section opened for it (restricted, wall clock) when `flag` is set.
class TimerScope {
 public:
  TimerScope() = default;
  explicit TimerScope(const char* label) : flag(1) { time_analysis_open(label, 0, 0, 1); }
  ~TimerScope() {
    if (flag) time_analysis_close(0, 1);
  }
  TimerScope(const TimerScope&) = delete;
  TimerScope& operator=(const TimerScope&) = delete;
  int flag = 0;
};

#pragma once
// Output sink of the library. Every operation that can say something takes a reporter; code that
// has none at hand uses the process-wide default. A subclass decides where finished lines go by
// overriding `report_func` (plain text) and `event_func` (text with an event code).
//
// No operation adds a line end: callers put "\n" into their formats.
// Formatting never allocates: every line is built in a stack buffer of `kLineBuffer` bytes.

#include <cstdarg>
#include <cstdio>

class AceReporter {
 public:
  static constexpr int kLineBuffer = 10000;
  static constexpr const char* kInfoEvent = "iPELL_0000";
  static constexpr const char* kWarningEvent = "wPELL_0000";

  AceReporter() = default;
  virtual ~AceReporter() = default;
  AceReporter(const AceReporter&) = delete;
  AceReporter& operator=(const AceReporter&) = delete;

  // Delivers one finished line. Default: standard error (never standard output, which is the
  // host's), flushed; a progress record (which carries no line end, below) gets one there, so
  // the next output starts a line of its own.
  virtual int report_func(const char* text);
  // Delivers one line with an event code. Default: `report_func`, the code ignored.
  virtual int event_func(const char* text, const char* event_code);
  // Asked by a long build between its records (every few hundred): true ends the build
  // early, failed, with nothing of it kept. A host answers its user's interrupt here; it may be
  // asked on a build's worker threads too. Default: never.
  virtual bool stop_requested() { return false; }

  // Nonzero: `printf` and `print` put the time-stamp prefix before each line.
  int add_time_stamps = 0;

  // The default reporter. The caller keeps ownership and must clear or replace the default
  // before destroying it.
  int set_as_default();
  static int clear_default();
  // The default reporter, or the null reporter when none is set; never null.
  [[nodiscard]] static AceReporter* use_default();
  static AceReporter* null();
  // `reporter` itself, or the null reporter for a null pointer. Call sites that may hold a null
  // pointer go through this instead of calling a member on it.
  [[nodiscard]] static AceReporter* of(AceReporter* reporter) {
    return reporter ? reporter : null();
  }

  static void set_num_conf_opt_limit(int limit);
  static int get_num_conf_opt_limit();
  static void set_progress(int on);
  static int is_progress();
  // Writes `text` to standard error and flushes.
  static int print_static(const char* text);

  // Formats one line; the time stamp is added when `no_time` is 0 and `add_time_stamps` is set.
  // A non-empty `event_code` sends the line to `event_func`, else to `report_func`.
  int vprintf(const char* format, va_list args, const char* event_code, int no_time);
  int printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
  int printf_no_time(const char* format, ...) __attribute__((format(printf, 2, 3)));
  int ev_iprintf(const char* format, ...) __attribute__((format(printf, 2, 3)));
  int ev_wprintf(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // Configuration echo: "[CONFOPT] " before the line, at most `num_conf_opt_limit` lines in the
  // life of the process when that limit is not negative.
  int print_conf_opt(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // Unformatted text; cut to 9,999 characters only when a time stamp is put before it.
  int print(const char* text);

  // Progress lines for hosts to parse: "PROGRESS", TAB, a command character, TAB, a count,
  // TAB and the text, without time stamp or line end. Silent while progress is off; call them
  // through `of` where the reporter may be null. `pstart` and `psect` open a time-analysis
  // section named by the text, `pstop` closes the innermost one.
  int pstart(long long count, const char* text);  // '<'
  int psect(long long count, const char* text);   // '-'
  int pstop(const char* text);                    // '>' with the count -1
  int pscale(long long count, const char* text);  // '~'
  int pstep(long long count, const char* text);   // '+'
  int pset(long long count, const char* text);    // '='
  // `pset` for tight loops: every 16th call, at most once per "TIMER_PROGRESS" milliseconds
  // (1 means 200; 0 or less never).
  int ppset(long long count, const char* text);
  int preset(long long count, const char* text);  // '*'

  // Writes the time-stamp prefix "INFO [dd/mm/yy HH:MM:SS.mmm] " into `buffer`; its length.
  static int time_stamp(char* buffer, int size);
  // True for a progress record without its line end: the printing reporters add one.
  static bool needs_line_end(const char* text);
};

// True when the pointer itself is null (the null reporter is a reporter).
inline bool is_null(const AceReporter* reporter) {
  return reporter == nullptr;
}

// Silence.
class NullReporter : public AceReporter {
 public:
  int report_func(const char*) override { return 0; }
  int event_func(const char*, const char*) override { return 0; }
};

// Writes every line to a file opened (truncated) at construction; progress records end their
// lines as on standard error.
class FileReporter : public AceReporter {
 public:
  explicit FileReporter(const char* path);
  ~FileReporter() override;
  bool is_open() const { return stream_ != nullptr; }
  int report_func(const char* text) override;
  int event_func(const char* text, const char*) override { return report_func(text); }

 private:
  FILE* stream_ = nullptr;
};

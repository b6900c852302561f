#pragma once
// The process log: one per process (`instance`), distinct from the base runtime's reporters.
// Every part of the OS layer writes its error, warning and information lines through it, and
// hosts add their own lines and event lines. A line goes to the writer (a local file, or a log
// server) and, with echo on, to standard output. Echo is off until an `init` asks for it: the
// library runs inside hosts (a VM, an interpreter) whose standard output is theirs. A local file is
// moved once a month into the sibling directory "log_archive"; the host's housekeeping thread does
// the check hourly.
//
// Prefixed lines are the five-character level ("INFO ", "WARNG", "ERROR", "DEBUG"), the time
// stamp and the message. The log adds no line end: messages carry their own "\n".

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <memory>

#include "support/vesk/vesk_log_writer.h"
#include "support/vesk/vesk_mutex.h"

class AceAttach;

// Nothing throws but allocation; failures come back by value (and lines of the process log).
class VeskLog {
 public:
  static constexpr int kLineBuffer = 4096;
  // Log error codes, named by `translate_error`.
  static constexpr int kAlreadyInitialized = -1;
  static constexpr int kInitFailed = -2;
  static constexpr int kNoLocalFile = -3;
  static constexpr int kCannotStat = -4;
  static constexpr int kFileExists = -5;
  static constexpr int kCannotMove = -6;

  // Builds the writer of a log server; registered by the network writer's own source.
  using NetWriterFactory = std::unique_ptr<VeskStreamWriter> (*)(const char* host, int port,
                                                                 const char* file_name,
                                                                 const char* directory,
                                                                 int ring_size);

  // Echo off, no level mask, no writer; the process's signal dispositions are left alone.
  VeskLog();
  ~VeskLog();
  VeskLog(const VeskLog&) = delete;
  VeskLog& operator=(const VeskLog&) = delete;

  // The process's log. It exists from load on and is never destroyed; at exit its writer is
  // closed and later lines go to standard output only, when echo is on.
  static VeskLog* instance();

  // Sets echo; a local file writer on `path` when there is no writer yet (0), else -1.
  [[nodiscard]] int init(const char* path, int echo);
  // Sets echo; -1 when a writer exists. A non-empty host makes a log-server writer (-2 when no
  // such writer is available), else a local file writer on directory/file_name.
  [[nodiscard]] int init(const char* host, int port, const char* file_name, const char* directory,
                         int ring_size, int echo);
  // Deletes the writer; a later `init` may set a new one. The writer is taken out under the
  // lock and closed after it is released: a network writer's thread may still log while it
  // ends, and its lines then go to standard output only (with echo on).
  int destroy();
  static void set_net_writer_factory(NetWriterFactory factory);

  void set_flags(uint8_t mask) { flags_.store(mask, std::memory_order_relaxed); }
  uint8_t get_flags() const { return flags_.load(std::memory_order_relaxed); }

  // Every write returns the length of the whole formatted line before any cut to the buffer.
  int iprintf(const char* format, ...) __attribute__((format(printf, 2, 3)));
  int wprintf(const char* format, ...) __attribute__((format(printf, 2, 3)));
  int eprintf(const char* format, ...) __attribute__((format(printf, 2, 3)));
  int dprintf(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // Masked: written only when `mask` shares a bit with the flags, else 0.
  int iprintf(uint8_t mask, const char* format, ...) __attribute__((format(printf, 3, 4)));
  int wprintf(uint8_t mask, const char* format, ...) __attribute__((format(printf, 3, 4)));
  int eprintf(uint8_t mask, const char* format, ...) __attribute__((format(printf, 3, 4)));
  int dprintf(uint8_t mask, const char* format, ...) __attribute__((format(printf, 3, 4)));
  // Plain text without prefix.
  int printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
  int printf(uint8_t mask, const char* format, ...) __attribute__((format(printf, 3, 4)));
  int vprintf(const char* format, va_list args);
  // A prefixed line with the five-character `level`.
  int vprintf(const char* level, const char* format, va_list args);

  // Event lines: level, stamp, code and description, then "::" and the message (or "\n" for an
  // empty format). `ev_printf` takes the level from the code's first letter and writes nothing
  // (-1) for a letter other than e, i and w.
  int ev_printf(const char* code, const char* format, ...) __attribute__((format(printf, 3, 4)));
  int ev_iprintf(const char* code, const char* format, ...) __attribute__((format(printf, 3, 4)));
  int ev_wprintf(const char* code, const char* format, ...) __attribute__((format(printf, 3, 4)));
  int ev_eprintf(const char* code, const char* format, ...) __attribute__((format(printf, 3, 4)));
  int ev_vprintf(const char* level, const char* code, const char* format, va_list args);

  // Monthly rotation of a local file writer. The check: -3 without a local file, -4 when the
  // file's month cannot be found, 1 when the month has changed, else 0.
  [[nodiscard]] int check_file_rotation_condition(VeskFileWriter* writer);
  // 0 when moved into the archive; -3, -5 (archive file exists) or -6 (move failed).
  [[nodiscard]] int perform_file_rotation(VeskFileWriter* writer);
  // "<dir>/log_archive/<name>.YYYY.MM" for the month the file holds, in `arena`; the log's month
  // then becomes the current one. A path without a directory gives "log_archive/<name>...".
  char* prepare_rotated_filename(VeskFileWriter* writer, AceAttach* arena);
  // Checks and rotates the local file; failures become warning lines.
  int housekeeping();
  // Thread body: housekeeping now and at every full hour until the stop condition (a
  // VeskStopCond) is set; 0.
  static int housekeeping_thread(void* stop_cond);
  static const char* translate_error(int code);

 private:
  int write_line(const char* line);
  int prefixed(const char* level, const char* format, va_list args);

  VeskMutex mutex_;
  uint8_t echo_ = 0;
  std::atomic<uint8_t> flags_{0};
  uint8_t local_ = 0;
  int32_t log_year_ = -1;
  int32_t log_month_ = -1;
  std::unique_ptr<VeskStreamWriter> writer_;
};

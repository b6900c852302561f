#include "support/vesk/vesk_log.h"

#include <signal.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <string>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_file.h"
#include "support/vesk/vesk_log_event.h"
#include "support/vesk/vesk_stop_cond.h"

namespace {

std::atomic<VeskLog::NetWriterFactory> net_writer_factory{nullptr};

// The month of a time point in local time.
void local_month(time_t when, int32_t* year, int32_t* month) {
  struct tm local;
  localtime_r(&when, &local);
  *year = local.tm_year + 1900;
  *month = local.tm_mon + 1;
}

// After a cut the line would run into the next one; keep the line end the message meant to have.
void end_cut_line(char* buffer, int full_len, const char* format) {
  if (full_len < VeskLog::kLineBuffer) return;
  size_t n = format ? std::strlen(format) : 0;
  if (n > 0 && format[n - 1] == '\n') buffer[VeskLog::kLineBuffer - 2] = '\n';
}

void close_global_writer() {
  VeskLog::instance()->destroy();
}

}  // namespace

VeskLog::VeskLog() {
  // No process-wide signal disposition is changed here: the library runs inside hosts (a
  // Java VM, an interpreter) that own their handlers. Socket writes ask for EPIPE themselves
  // (MSG_NOSIGNAL, vesk_inet.cpp).
  tzset();
}

VeskLog::~VeskLog() {
  destroy();
}

VeskLog* VeskLog::instance() {
  // Never destroyed: detached threads may still write while the process exits.
  alignas(VeskLog) static unsigned char storage[sizeof(VeskLog)];
  static VeskLog* global_log = [] {
    VeskLog* log = new (storage) VeskLog();
    std::atexit(close_global_writer);
    return log;
  }();
  return global_log;
}

namespace {
// Builds the process log when the library is loaded.
const VeskLog* const loaded_log = VeskLog::instance();
}  // namespace

int VeskLog::init(const char* path, int echo) {
  VeskLocked held(mutex_);
  echo_ = echo ? 1 : 0;
  if (writer_) return kAlreadyInitialized;
  writer_ = std::make_unique<VeskFileWriter>(path);
  local_ = 1;
  log_year_ = log_month_ = -1;
  return 0;
}

int VeskLog::init(const char* host, int port, const char* file_name, const char* directory,
                  int ring_size, int echo) {
  VeskLocked held(mutex_);
  echo_ = echo ? 1 : 0;
  if (writer_) return kAlreadyInitialized;
  if (host && *host) {
    NetWriterFactory factory = net_writer_factory.load();
    std::unique_ptr<VeskStreamWriter> writer =
        factory ? factory(host, port, file_name, directory, ring_size) : nullptr;
    if (!writer) return kInitFailed;
    writer_ = std::move(writer);
    local_ = 0;
    return 0;
  }
  std::string path = std::string(directory ? directory : "") + "/" + (file_name ? file_name : "");
  writer_ = std::make_unique<VeskFileWriter>(path.c_str());
  local_ = 1;
  log_year_ = log_month_ = -1;
  return 0;
}

int VeskLog::destroy() {
  std::unique_ptr<VeskStreamWriter> closing;
  {
    VeskLocked held(mutex_);
    closing = std::move(writer_);
    local_ = 0;
  }
  // Outside the lock: closing a network writer joins its reconnect thread, which may log.
  closing.reset();
  return 0;
}

void VeskLog::set_net_writer_factory(NetWriterFactory factory) {
  net_writer_factory = factory;
}

int VeskLog::write_line(const char* line) {
  if (writer_) writer_->print(line);
  if (echo_) {
    std::fputs(line, stdout);
    std::fflush(stdout);
  }
  return 0;
}

int VeskLog::prefixed(const char* level, const char* format, va_list args) {
  char line[kLineBuffer];
  VeskLocked held(mutex_);
  int len = std::snprintf(line, sizeof line, "%.5s", level ? level : "");
  len += VeskStreamWriter::create_time_string(line + len, sizeof line - len);
  int n = std::vsnprintf(line + len, sizeof line - len, format ? format : "", args);
  if (n < 0) return -1;
  end_cut_line(line, len + n, format);
  write_line(line);
  return len + n;
}

int VeskLog::vprintf(const char* level, const char* format, va_list args) {
  return prefixed(level, format, args);
}

#define VESK_LOG_PREFIXED(name, level)                       \
  int VeskLog::name(const char* format, ...) {               \
    va_list args;                                            \
    va_start(args, format);                                  \
    int rc = prefixed(level, format, args);                  \
    va_end(args);                                            \
    return rc;                                               \
  }                                                          \
  int VeskLog::name(uint8_t mask, const char* format, ...) { \
    if (!(mask & get_flags())) return 0;                     \
    va_list args;                                            \
    va_start(args, format);                                  \
    int rc = prefixed(level, format, args);                  \
    va_end(args);                                            \
    return rc;                                               \
  }

VESK_LOG_PREFIXED(iprintf, "INFO ")
VESK_LOG_PREFIXED(wprintf, "WARNG")
VESK_LOG_PREFIXED(eprintf, "ERROR")
VESK_LOG_PREFIXED(dprintf, "DEBUG")
#undef VESK_LOG_PREFIXED

int VeskLog::vprintf(const char* format, va_list args) {
  char line[kLineBuffer];
  int n = std::vsnprintf(line, sizeof line, format ? format : "", args);
  if (n < 0) return -1;
  end_cut_line(line, n, format);
  VeskLocked held(mutex_);
  write_line(line);
  return n;
}

int VeskLog::printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  int rc = vprintf(format, args);
  va_end(args);
  return rc;
}

int VeskLog::printf(uint8_t mask, const char* format, ...) {
  if (!(mask & get_flags())) return 0;
  va_list args;
  va_start(args, format);
  int rc = vprintf(format, args);
  va_end(args);
  return rc;
}

int VeskLog::ev_vprintf(const char* level, const char* code, const char* format, va_list args) {
  char line[kLineBuffer];
  const int size = sizeof line;
  VeskLocked held(mutex_);
  // `len` counts the whole line; writes past the buffer are cut by snprintf.
  auto room = [&](int at) { return at < size ? line + at : nullptr; };
  auto left = [&](int at) { return at < size ? static_cast<size_t>(size - at) : 0; };
  int len = std::snprintf(line, sizeof line, "%.5s", level ? level : "");
  len += VeskStreamWriter::create_time_string(line + len, size - len);
  const char* description = VeskLogEventHandler::instance()->get_event_description(code);
  int n;
  if (description) {
    n = std::snprintf(room(len), left(len), "%s::%s", code, description);
  } else {
    n = std::snprintf(room(len), left(len), "%s::%s",
                      VeskLogEventHandler::get_default_description(code), code ? code : "");
  }
  if (n < 0) return -1;
  len += n;
  if (format && *format) {
    n = std::snprintf(room(len), left(len), "::");
    len += n;
    n = std::vsnprintf(room(len), left(len), format, args);
    if (n < 0) return -1;
    len += n;
  } else {
    n = std::snprintf(room(len), left(len), "\n");
    len += n;
    format = "\n";
  }
  end_cut_line(line, len, format);
  write_line(line);
  return len;
}

int VeskLog::ev_printf(const char* code, const char* format, ...) {
  const char* level;
  switch (code ? code[0] : 0) {
    case 'e':
      level = "ERROR";
      break;
    case 'i':
      level = "INFO ";
      break;
    case 'w':
      level = "WARNG";
      break;
    default:
      return -1;
  }
  va_list args;
  va_start(args, format);
  int rc = ev_vprintf(level, code, format, args);
  va_end(args);
  return rc;
}

#define VESK_LOG_EVENT(name, level)                              \
  int VeskLog::name(const char* code, const char* format, ...) { \
    va_list args;                                                \
    va_start(args, format);                                      \
    int rc = ev_vprintf(level, code, format, args);              \
    va_end(args);                                                \
    return rc;                                                   \
  }

VESK_LOG_EVENT(ev_iprintf, "INFO ")
VESK_LOG_EVENT(ev_wprintf, "WARNG")
VESK_LOG_EVENT(ev_eprintf, "ERROR")
#undef VESK_LOG_EVENT

const char* VeskLog::translate_error(int code) {
  switch (code) {
    case kAlreadyInitialized:
      return "Logger is already initialized";
    case kInitFailed:
      return "Logger failed to initialize";
    case kNoLocalFile:
      return "No local log file";
    case kCannotStat:
      return "Cannot stat log file";
    case kFileExists:
      return "File already exists";
    case kCannotMove:
      return "Cannot move log file";
    default:
      return "Unknown error";
  }
}

int VeskLog::check_file_rotation_condition(VeskFileWriter* writer) {
  if (!local_ || !writer) return kNoLocalFile;
  if (log_year_ < 0 || log_month_ < 0) {
    struct stat status;
    if (writer->fstat(&status) != 0) return kCannotStat;
    local_month(status.st_mtime, &log_year_, &log_month_);
  }
  int32_t year, month;
  local_month(time(nullptr), &year, &month);
  return year != log_year_ || month != log_month_ ? 1 : 0;
}

char* VeskLog::prepare_rotated_filename(VeskFileWriter* writer, AceAttach* arena) {
  if (!writer || !arena) return nullptr;
  char suffix[32];
  std::snprintf(suffix, sizeof suffix, "%04d.%02d", log_year_, log_month_);
  const char* path = writer->get_path();
  const char* name = AceFile::get_filename(path);
  std::string archive(path, name - path);  // the directory with its '/', or empty
  archive += "log_archive/";
  archive += name;
  archive += '.';
  archive += suffix;
  local_month(time(nullptr), &log_year_, &log_month_);
  return arena->attach(archive.c_str());
}

int VeskLog::perform_file_rotation(VeskFileWriter* writer) {
  VeskLocked held(mutex_);
  if (!local_ || !writer) return kNoLocalFile;
  AceAttach arena;
  char* archive = prepare_rotated_filename(writer, &arena);
  if (!archive) return kCannotMove;
  struct stat status;
  if (lstat(archive, &status) == 0) return kFileExists;
  return writer->savefile(archive) != 0 ? kCannotMove : 0;
}

int VeskLog::housekeeping() {
  // Held across check and move, so two housekeepers cannot both rotate.
  VeskLocked held(mutex_);
  VeskFileWriter* writer = local_ ? dynamic_cast<VeskFileWriter*>(writer_.get()) : nullptr;
  if (!writer) return 0;
  int rc = check_file_rotation_condition(writer);
  if (rc < 0) {
    wprintf("Failed to check log file rotation condition: %s\n", translate_error(rc));
    return rc;
  }
  if (rc == 1) {
    rc = perform_file_rotation(writer);
    if (rc < 0) wprintf("Failed to rotate log file: %s\n", translate_error(rc));
  }
  return rc;
}

int VeskLog::housekeeping_thread(void* stop_cond) {
  auto* stop = static_cast<VeskStopCond*>(stop_cond);
  VeskLog* log = instance();
  log->iprintf("Starting housekeeping thread\n");
  if (!stop || stop->get()) return 0;
  do {
    log->housekeeping();
    time_t now = time(nullptr);
    struct tm next;
    localtime_r(&now, &next);
    next.tm_hour += 1;
    next.tm_min = 0;
    next.tm_sec = 0;
    next.tm_isdst = -1;
    time_t at = mktime(&next);
    if (at <= now) at = now + 3600;
    auto until = std::chrono::time_point_cast<std::chrono::microseconds>(
        std::chrono::system_clock::from_time_t(at));
    if (stop->wait_until(until)) break;
  } while (true);
  return 0;
}

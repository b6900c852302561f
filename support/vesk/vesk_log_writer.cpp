/*
 * Builds time stamps for log lines and appends finished lines to a local file. The stream pointer
 * is the whole open state: close clears it, open sets it again from the path kept at construction,
 * and print drops lines while it is null. The open attempt and its warning are separate steps, so
 * a caller can release its locks between them.
 */
#include "support/vesk/vesk_log_writer.h"

#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_reporter.h"

int VeskStreamWriter::create_time_string(char* buffer, int size) {
  if (!buffer || size <= 0) return 0;
  struct timeval now;
  gettimeofday(&now, nullptr);
  time_t seconds = now.tv_sec;
  struct tm local;
  localtime_r(&seconds, &local);
  int len = static_cast<int>(strftime(buffer, size, "[%d/%m/%y %H:%M:%S", &local));
  // Continues where strftime stopped; 45678 microseconds print as ".045". snprintf returns the
  // length it wanted, so a cut stamp is reported as size - 1 below.
  len += std::snprintf(buffer + len, size - len, ".%03d][pid:%d] ",
                       static_cast<int>(now.tv_usec / 1000), static_cast<int>(getpid()));
  return len < size ? len : size - 1;
}

VeskFileWriter::VeskFileWriter(const char* path) {
  if (!path) return;
  path_ = path;
  has_path_ = true;
  (void)open();  // warned on failure; `is_opened` tells
}

VeskFileWriter::~VeskFileWriter() {
  close();
}

int VeskFileWriter::open() {
  int err = 0;
  if (open_silently(&err) == 0) return 0;
  if (err != 0) report_open_failure(err);
  return -1;
}

int VeskFileWriter::open_silently(int* error) {
  *error = 0;
  if (file_) return 0;
  if (!has_path_) return -1;
  file_ = std::fopen(path_.c_str(), "ae");
  if (!file_) {
    *error = errno ? errno : EIO;
    return -1;
  }
  return 0;
}

void VeskFileWriter::report_open_failure(int error) const {
  char text[256];
  AceReporter::use_default()->ev_wprintf("Failed to open logFile '%s': (%i) %s\n", path_.c_str(),
                                         error, ace_strerror(error, text, sizeof text));
}

int VeskFileWriter::close() {
  if (!file_) return 0;
  int rc = std::fclose(file_);
  // Cleared even when fclose fails, because the stream may not be used again after either outcome.
  file_ = nullptr;
  return rc;
}

int VeskFileWriter::print(const char* line) {
  if (!file_ || !line) return 0;
  if (std::fputs(line, file_) < 0 || std::fflush(file_) != 0) {
    // The result stays 0 after a failed write; the loss shows in is_opened.
    close();
    std::fflush(nullptr);
  }
  return 0;
}

int VeskFileWriter::savefile(const char* target) {
  if (!file_) return -1;
  // Closed before the move, since an open stream would go on writing to the moved file. The move's
  // errno is saved before open can overwrite it.
  close();
  int rc = std::rename(path_.c_str(), target) == 0 ? 0 : errno;
  (void)open();  // warned on failure; the result is the move's
  return rc;
}

int VeskFileWriter::fstat(struct stat* status) const {
  if (!file_) return 1;
  return ::fstat(fileno(file_), status);
}

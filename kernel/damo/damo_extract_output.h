#pragma once
// The text files that the data preparation tools write (the build data file, merged sources)
// and the throttles that limit their flushes and progress lines.
//
// A regular file is written under "<path>.partial" and takes its own name only at `commit`,
// after every write is known to have reached it: a run that fails leaves nothing under the
// final name that could pass for a whole file (an older file of that name is removed when the
// run starts), while what it wrote stays readable in the partial file (one that holds nothing
// is removed: it tells nothing and would only lie about). A path that names no
// regular file (a pipe, a device) is written directly.

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>

class AceTimer;

class DamoOutputFile {
 public:
  DamoOutputFile() = default;
  // Closes an uncommitted file, leaving it partial (removed when empty).
  ~DamoOutputFile();
  DamoOutputFile(const DamoOutputFile&) = delete;
  DamoOutputFile& operator=(const DamoOutputFile&) = delete;

  // Opens `path` for writing from its start, fully buffered with `buffer_size` bytes when it
  // is not 0; false when it cannot be opened.
  [[nodiscard]] bool open(const char* path, size_t buffer_size = 0);
  bool is_open() const { return stream_ != nullptr; }
  // The stream belongs to one writer, so its lock is not taken per call.
  void write(const char* text, size_t length) {
    if (length) fwrite_unlocked(text, 1, length, stream_);
  }
  void put(char c) { fputc_unlocked(c, stream_); }
  void flush() { std::fflush(stream_); }
  // Closes the file and gives it its name. Throws AceException "Cannot write output file."
  // when a write, the close or the rename failed; the partial file then stays unless empty.
  void commit();
  // Closes the file without giving it its name; an empty partial file is removed.
  void close();
  // The path being written (the partial file's while uncommitted).
  const std::string& written_path() const { return written_; }

 private:
  void drop_if_empty();

  FILE* stream_ = nullptr;
  std::unique_ptr<char[]> buffer_;
  std::string path_;
  std::string written_;
};

// A throttle site: every N-th call looks at the process-wide timer `name` (started on the
// first look); when it shows more than 0.2 seconds, the timer restarts and the call is due.
// A site counts its calls for the life of the process.
class DamoThrottle {
 public:
  static constexpr double kInterval = 0.2;

  explicit DamoThrottle(const char* name) : name_(name) {}
  // True when this call is due; `every` 0 never is.
  bool due(int every);

 private:
  const char* name_;
  long long calls_ = 0;
  AceTimer* timer_ = nullptr;
};

#pragma once
// Where the process log's finished lines go: the abstract writer and the local-file writer.
// A file writer that cannot write closes itself and drops lines until `open` succeeds again.

#include <sys/stat.h>

#include <cstdio>
#include <string>

// Nothing throws but allocation; failures come back by value (and lines of the process log).
class VeskStreamWriter {
 public:
  virtual ~VeskStreamWriter() = default;
  // Takes one finished, zero-terminated line.
  virtual int print(const char* line) = 0;

  // Writes "[dd/mm/yy HH:MM:SS.mmm][pid:N] " (local time) into `buffer`; its length.
  static int create_time_string(char* buffer, int size);
};

// Nothing throws but allocation; failures come back by value (and lines of the process log).
class VeskFileWriter : public VeskStreamWriter {
 public:
  // Opens `path` for appending; a null path leaves the writer closed. A failed open is a
  // warning on the default reporter and leaves the writer closed.
  explicit VeskFileWriter(const char* path);
  ~VeskFileWriter() override;
  VeskFileWriter(const VeskFileWriter&) = delete;
  VeskFileWriter& operator=(const VeskFileWriter&) = delete;

  // Opens the path for appending when closed; 0 when open afterwards, else -1 after a warning
  // on the default reporter.
  [[nodiscard]] int open();
  // `open` without the warning, for callers that hold a lock the reporter's host may need:
  // -1 with the system error number in `error`; they call `report_open_failure` once free.
  [[nodiscard]] int open_silently(int* error);
  void report_open_failure(int error) const;
  int is_opened() const { return file_ ? 1 : 0; }
  // The close call's result; 0 when nothing was open.
  int close();
  // Writes the line and flushes; 0 and nothing written while closed.
  int print(const char* line) override;
  // Moves the file to `target` and reopens the own path as a new file: 0 when the move
  // succeeded, else its system error number (the old file is then reopened); -1 when closed.
  [[nodiscard]] int savefile(const char* target);
  // Status of the open file: the system call's result, 1 when closed.
  int fstat(struct stat* status) const;
  const char* get_path() const { return path_.c_str(); }

 private:
  FILE* file_ = nullptr;
  std::string path_;
  bool has_path_ = false;
};

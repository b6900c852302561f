#pragma once
// Line reader of the CSV input. A line ends at LF, at CR LF or at a lone CR, so files of every
// line-end style read as lines; `eol` tells which end a line had, so a quoted CSV value that
// spans lines can keep its line ends exactly as written (empty lines inside it survive, as
// they are delivered as empty lines). Lines are NUL-terminated in the reader's buffer, valid
// until the next read. A line longer than the reader's bound throws "Line too long", so a
// source without line ends (a device, a damaged file) cannot take all memory. `partition`
// places the reader at the start of the k-th of n shares of the rest of the file, share
// borders moved to the next line start.

#include <cstdio>
#include <memory>
#include <string>

class DamoRawLines {
 public:
  // The bound of the system's line reader: a line must fit in a buffer of 1 GiB.
  static constexpr long long kMaxLine = 1LL << 30;

  // Throws AceException "File not found" with the path when the file cannot be opened, or
  // "Cannot read source" when the path is a directory.
  DamoRawLines(const char* path, int buffer_size, long long max_line = kMaxLine);
  ~DamoRawLines();
  DamoRawLines(const DamoRawLines&) = delete;
  DamoRawLines& operator=(const DamoRawLines&) = delete;

  // The next line without its line end and its length; -1 at the end. `line_number` receives
  // the number of lines read before this one. Throws AceException "Line too long" for a line
  // of more than `max_line` bytes and "Read error" when the file cannot be read on.
  [[nodiscard]] long long read_line(char** text, long long* line_number);
  // The line read a window at a time, so that a reader which refuses an over-long value never
  // holds the line whole. `peek_line`: the unread bytes of the current line, at least `want` of
  // them unless the line ends sooner, without its line end and not NUL-terminated, valid until
  // the next call; their count, or -1 at the end of the file. `*whole` says the view reaches
  // the line's end. `advance` moves past `n` of them; `end_line` past the rest of the line and
  // its line end, counting the line as `read_line` does. `lines_read`: lines before the current.
  [[nodiscard]] long long peek_line(char** text, long long want, bool* whole);
  // `advance` throws "Line too long" once the line taken in windows passes the window bound (by
  // default kMaxLine): a source that never ends a line (a device) ends the read there.
  void advance(long long n);
  void end_line();
  void set_max_window_line(long long bytes) { max_window_line_ = bytes < 1 ? 1 : bytes; }
  long long lines_read() const { return lines_; }
  // The line end of the line last read: "\n", "\r\n", "\r", or "" at the end of the file.
  const char* eol() const { return eol_; }
  // Bytes from the start of the file to the next unread byte.
  long long get_pos() const { return offset_ + cursor_; }
  [[nodiscard]] long long get_size();
  // End offset of share `k` of `n`; the reader is at its start and its line count is 0.
  // -1 after an error line for bad k, n.
  [[nodiscard]] long long partition(int k, int n);
  const char* get_path() const { return path_.c_str(); }

 private:
  bool fill();
  long long line_start_after(long long pos, long long total);
  void seek(long long offset);

  FILE* stream_ = nullptr;
  std::string path_;
  std::unique_ptr<char[]> buffer_;
  long long size_ = 0;  // room in buffer_
  long long max_line_ = kMaxLine;
  long long offset_ = 0;  // file offset of buffer_[0]
  long long cursor_ = 0;  // next unread byte in buffer_
  long long end_ = 0;     // bytes held in buffer_
  long long lines_ = 0;
  const char* eol_ = "";
  bool at_eof_ = false;
  bool mid_line_ = false;  // bytes of the current line taken by `advance`
  long long taken_ = 0;    // how many
  long long max_window_line_ = kMaxLine;
};

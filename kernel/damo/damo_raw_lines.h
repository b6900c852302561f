#pragma once
// Line reader that ends lines at LF only and keeps every other byte, CR included, so a quoted
// CSV value that spans lines comes back exactly as written (empty lines and CR LF pairs
// inside it survive). Lines are NUL-terminated in the reader's buffer, valid until the next
// read. `partition` places the reader at the start of the k-th of n shares of the rest of the
// file, share borders moved to the next line start.

#include <cstdio>
#include <memory>
#include <string>

class DamoRawLines {
 public:
  // Throws AceException "File not found" with the path when the file cannot be opened.
  DamoRawLines(const char* path, int buffer_size);
  ~DamoRawLines();
  DamoRawLines(const DamoRawLines&) = delete;
  DamoRawLines& operator=(const DamoRawLines&) = delete;

  // The next line without its LF (a CR before it stays) and its length; -1 at the end.
  // `line_number` receives the number of lines read before this one.
  long long read_line(char** text, long long* line_number);
  // Bytes from the start of the file to the next unread byte.
  long long get_pos() const { return offset_ + cursor_; }
  long long get_size();
  // End offset of share `k` of `n`; the reader is at its start and its line count is 0.
  // -1 after an error line for bad k, n.
  long long partition(int k, int n);
  const char* get_path() const { return path_.c_str(); }

 private:
  long long line_start_after(long long pos, long long total);
  void seek(long long offset);

  FILE* stream_ = nullptr;
  std::string path_;
  std::unique_ptr<char[]> buffer_;
  long long size_ = 0;    // room in buffer_
  long long offset_ = 0;  // file offset of buffer_[0]
  long long cursor_ = 0;  // next unread byte in buffer_
  long long end_ = 0;     // bytes held in buffer_
  long long lines_ = 0;
  bool at_eof_ = false;
};

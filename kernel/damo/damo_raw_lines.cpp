#include "kernel/damo/damo_raw_lines.h"

#include <cstring>

#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_exception.h"

DamoRawLines::DamoRawLines(const char* path, int buffer_size) {
  stream_ = path ? std::fopen(path, "rb") : nullptr;
  if (!stream_) throw AceException("File not found", "%s", path ? path : "");
  path_ = path;
  size_ = buffer_size < 2 ? 2 : buffer_size;
  buffer_ = std::make_unique<char[]>(size_);
}

DamoRawLines::~DamoRawLines() {
  if (stream_) std::fclose(stream_);
}

long long DamoRawLines::read_line(char** text, long long* line_number) {
  if (line_number) *line_number = lines_;
  *text = nullptr;
  long long scanned = cursor_;
  for (;;) {
    char* hit = static_cast<char*>(std::memchr(buffer_.get() + scanned, '\n', end_ - scanned));
    if (hit) {
      long long length = hit - (buffer_.get() + cursor_);
      *hit = '\0';
      *text = buffer_.get() + cursor_;
      cursor_ += length + 1;
      ++lines_;
      return length;
    }
    scanned = end_;
    if (at_eof_) break;
    // Keep the started line at the front; one byte stays free for the terminating NUL.
    long long keep = end_ - cursor_;
    if (cursor_ > 0) {
      std::memmove(buffer_.get(), buffer_.get() + cursor_, keep);
      offset_ += cursor_;
      cursor_ = 0;
      scanned = end_ = keep;
    }
    if (size_ - end_ <= 1) {
      auto bigger = std::make_unique<char[]>(2 * size_);
      std::memcpy(bigger.get(), buffer_.get(), end_);
      buffer_ = std::move(bigger);
      size_ *= 2;
    }
    size_t n = std::fread(buffer_.get() + end_, 1, size_ - end_ - 1, stream_);
    if (n == 0) at_eof_ = true;
    end_ += n;
  }
  if (cursor_ == end_) return -1;
  // The last line of a file without a final LF.
  long long length = end_ - cursor_;
  buffer_[end_] = '\0';
  *text = buffer_.get() + cursor_;
  cursor_ = end_;
  ++lines_;
  return length;
}

long long DamoRawLines::get_size() {
  off_t here = ftello(stream_);
  if (here < 0 || fseeko(stream_, 0, SEEK_END) != 0) return -1;
  off_t size = ftello(stream_);
  fseeko(stream_, here, SEEK_SET);
  return size;
}

void DamoRawLines::seek(long long offset) {
  fseeko(stream_, offset, SEEK_SET);
  offset_ = offset;
  cursor_ = end_ = 0;
  at_eof_ = false;
}

long long DamoRawLines::line_start_after(long long pos, long long total) {
  if (pos <= 0 || pos >= total) return pos <= 0 ? 0 : total;
  if (fseeko(stream_, pos - 1, SEEK_SET) != 0) return pos;
  int c = std::fgetc(stream_);
  long long p = pos - 1;
  while (c != EOF && c != '\n') {
    ++p;
    c = std::fgetc(stream_);
  }
  return c == EOF ? total : p + 1;
}

long long DamoRawLines::partition(int k, int n) {
  if (n < 1 || k < 0 || k >= n) return ACE_ERROR("0 <= k && k < n", -1, -1);
  long long base = get_pos();
  long long total = get_size();
  if (total < 0) return ACE_ERROR("get_size() >= 0", -1, -1);
  long long step = (total - base) / n;
  long long start = base;
  long long end = k == n - 1 ? total : base;
  if (step > 0) {
    start = k == 0 ? base : line_start_after(base + k * step, total);
    if (k < n - 1) end = line_start_after(base + (k + 1) * step, total);
  }
  seek(start);
  lines_ = 0;
  return end;
}

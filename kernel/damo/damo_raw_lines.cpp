#include "kernel/damo/damo_raw_lines.h"

#include <cerrno>
#include <cstring>

#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_exception.h"

namespace {

// Room beyond the longest line: its line end (CR LF) and the terminating NUL.
constexpr long long kSlack = 3;

bool is_eol(char c) {
  return c == '\n' || c == '\r';
}

}  // namespace

DamoRawLines::DamoRawLines(const char* path, int buffer_size, long long max_line) {
  stream_ = path ? std::fopen(path, "rb") : nullptr;
  if (!stream_) throw AceException("File not found", "%s", path ? path : "");
  path_ = path;
  max_line_ = max_line < 1 ? 1 : max_line;
  size_ = buffer_size < 2 ? 2 : buffer_size;
  if (size_ > max_line_ + kSlack) size_ = max_line_ + kSlack;
  buffer_ = std::make_unique<char[]>(size_);
}

DamoRawLines::~DamoRawLines() {
  if (stream_) std::fclose(stream_);
}

// Reads more of the file behind the unread bytes, which move to the front; false at the end.
bool DamoRawLines::fill() {
  long long keep = end_ - cursor_;
  if (cursor_ > 0) {
    std::memmove(buffer_.get(), buffer_.get() + cursor_, keep);
    offset_ += cursor_;
    cursor_ = 0;
    end_ = keep;
  }
  // One byte stays free for the terminating NUL.
  if (size_ - end_ <= 1) {
    if (end_ >= max_line_ + kSlack - 1)
      throw AceException("Line too long", "%s: a line of more than %lld bytes", path_.c_str(),
                         max_line_);
    long long grown = 2 * size_ > max_line_ + kSlack ? max_line_ + kSlack : 2 * size_;
    auto bigger = std::make_unique<char[]>(grown);
    std::memcpy(bigger.get(), buffer_.get(), end_);
    buffer_ = std::move(bigger);
    size_ = grown;
  }
  size_t n = std::fread(buffer_.get() + end_, 1, size_ - end_ - 1, stream_);
  if (n == 0 && std::ferror(stream_))
    throw AceException("Read error", "%s: %s", path_.c_str(), std::strerror(errno));
  if (n == 0) at_eof_ = true;
  end_ += n;
  return n > 0;
}

long long DamoRawLines::read_line(char** text, long long* line_number) {
  if (line_number) *line_number = lines_;
  mid_line_ = false;
  taken_ = 0;
  *text = nullptr;
  long long scanned = cursor_;
  for (;;) {
    char* base = buffer_.get();
    long long hit = scanned;
    while (hit < end_ && !is_eol(base[hit])) ++hit;
    // A CR at the end of the data may be the first half of a CR LF: look at the next byte.
    if (hit < end_ && (base[hit] == '\n' || hit + 1 < end_ || at_eof_)) {
      long long length = hit - cursor_;
      bool crlf = base[hit] == '\r' && hit + 1 < end_ && base[hit + 1] == '\n';
      eol_ = crlf ? "\r\n" : base[hit] == '\r' ? "\r" : "\n";
      base[hit] = '\0';
      *text = base + cursor_;
      cursor_ = hit + (crlf ? 2 : 1);
      ++lines_;
      return length;
    }
    if (at_eof_) break;
    long long from = hit - cursor_;
    bool more = fill();
    scanned = cursor_ + from;
    // At the end of the file a CR left at the end of the data stands alone.
    if (!more && scanned >= end_) break;
  }
  eol_ = "";
  if (cursor_ == end_) return -1;
  // The last line of a file without a final line end.
  long long length = end_ - cursor_;
  buffer_[end_] = '\0';
  *text = buffer_.get() + cursor_;
  cursor_ = end_;
  ++lines_;
  return length;
}

long long DamoRawLines::peek_line(char** text, long long want, bool* whole) {
  *text = nullptr;
  *whole = false;
  if (want < 1) want = 1;
  long long scanned = cursor_;
  for (;;) {
    char* base = buffer_.get();
    long long hit = scanned;
    while (hit < end_ && !is_eol(base[hit])) ++hit;
    // As read_line: a CR at the end of the data may be the first half of a CR LF.
    if (hit < end_ && (base[hit] == '\n' || hit + 1 < end_ || at_eof_)) {
      *whole = true;
      *text = base + cursor_;
      return hit - cursor_;
    }
    if (hit - cursor_ >= want) {
      *text = base + cursor_;
      return hit - cursor_;
    }
    if (at_eof_) break;
    const long long from = hit - cursor_;
    const bool more = fill();
    scanned = cursor_ + from;
    if (!more && scanned >= end_) break;
  }
  // At the end of the file: the rest of a line without a final line end.
  if (cursor_ == end_ && !mid_line_) return -1;
  *whole = true;
  *text = buffer_.get() + cursor_;
  return end_ - cursor_;
}

void DamoRawLines::advance(long long n) {
  if (n <= 0) return;
  n = n < end_ - cursor_ ? n : end_ - cursor_;
  cursor_ += n;
  mid_line_ = true;
  taken_ += n;
  if (taken_ > max_window_line_)
    throw AceException("Line too long", "%s: a line of more than %lld bytes", path_.c_str(),
                       max_window_line_);
}

void DamoRawLines::end_line() {
  char* base = buffer_.get();
  while (cursor_ < end_ && !is_eol(base[cursor_])) ++cursor_;
  if (cursor_ < end_) {
    const bool crlf = base[cursor_] == '\r' && cursor_ + 1 < end_ && base[cursor_ + 1] == '\n';
    eol_ = crlf ? "\r\n" : base[cursor_] == '\r' ? "\r" : "\n";
    cursor_ += crlf ? 2 : 1;
  } else {
    eol_ = "";
  }
  mid_line_ = false;
  taken_ = 0;
  ++lines_;
}

long long DamoRawLines::get_size() {
  off_t here = ftello(stream_);
  if (here < 0 || fseeko(stream_, 0, SEEK_END) != 0) return -1;
  off_t size = ftello(stream_);
  fseeko(stream_, here, SEEK_SET);
  return size;
}

void DamoRawLines::seek(long long offset) {
  taken_ = 0;
  fseeko(stream_, offset, SEEK_SET);
  offset_ = offset;
  cursor_ = end_ = 0;
  at_eof_ = false;
  mid_line_ = false;
}

// The first line start at or after `pos`: past the line end (LF, CR LF or CR) that ends the
// line holding byte pos - 1.
long long DamoRawLines::line_start_after(long long pos, long long total) {
  if (pos <= 0 || pos >= total) return pos <= 0 ? 0 : total;
  if (fseeko(stream_, pos - 1, SEEK_SET) != 0) return pos;
  int c = std::fgetc(stream_);
  long long p = pos - 1;
  while (c != EOF && c != '\n' && c != '\r') {
    ++p;
    c = std::fgetc(stream_);
  }
  if (c == EOF) return total;
  if (c == '\r' && std::fgetc(stream_) == '\n') ++p;
  return p + 1 < total ? p + 1 : total;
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

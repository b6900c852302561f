/*
 * Hands out lines or single bytes from a stdio stream or from a text in memory, without copying
 * lines out of the buffer. Reading moves cursor_ through the buffer; when it reaches the end of
 * the data, refill shifts the unfinished line, from line_start_ on, to the front and reads more
 * behind it. A line from a stream is therefore good only until the next read. For a text data_end_
 * stays null, its NUL ends the input and line ends are overwritten in place. The two small readers
 * at the end serve lines from a callback and from an array of strings.
 */
#include "kernel/ace/ace_input.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstdint>
#include <cstring>

#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_file.h"
#include "kernel/ace/ace_reporter.h"

namespace {

// Bytes that stop the scan of a line: the NUL (end of the buffer, end of a text, or a NUL of
// the file) and the two line-end bytes.
struct StopTable {
  bool stop[256] = {};
  constexpr StopTable() {
    stop[0] = true;
    stop[static_cast<unsigned char>('\r')] = true;
    stop[static_cast<unsigned char>('\n')] = true;
  }
};
constexpr StopTable kStop;

bool is_eol(int c) {
  return c == '\r' || c == '\n';
}

// Nonzero when one of the eight bytes of `w` is a NUL, CR or LF.
inline uint64_t has_stop(uint64_t w) {
  // Subtracting 1 from a zero byte borrows and sets its top bit, and the XOR turns a CR or LF into
  // such a zero byte. The borrow can also flag a 0x01 byte above a real hit, so only the lowest
  // flag is exact. A hit in byte 2 sets bit 23, and 23 / 8 gives 2 back.
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  constexpr uint64_t kHighs = 0x8080808080808080ULL;
  auto zero = [](uint64_t x) { return (x - kOnes) & ~x & kHighs; };
  return zero(w) | zero(w ^ (kOnes * '\r')) | zero(w ^ (kOnes * '\n'));
}

}  // namespace

AceInput::AceInput(const char* path, int buffer_size, int merge_eol, FILE* stream) {
  init(path, buffer_size, merge_eol, stream);
}

AceInput::AceInput(char* text, int merge_eol) {
  init(text, merge_eol);
}

AceInput::~AceInput() {
  close_input();
}

void AceInput::close_input() {
  // A stream passed in by the caller is closed here too, so handing one to init gives up its
  // ownership. The null cursor_ set below makes later reads return -1.
  if (stream_) std::fclose(stream_);
  stream_ = nullptr;
  release();
  buffer_ = cursor_ = line_start_ = data_end_ = nullptr;
  path_ = nullptr;
  cr_ends_ = nullptr;
  cr_count_ = cr_capacity_ = 0;
  buffer_size_ = 0;
  buffer_offset_ = 0;
  line_number_ = 0;
  nul_warnings_ = 0;
}

int AceInput::init(const char* path, int buffer_size, int merge_eol, FILE* stream) {
  close_input();
  // With both a path and a stream, the path serves only for messages. On failure the previous
  // input is already closed.
  if (!stream && path) stream = AceFile::open(path, "rb");
  if (!stream) throw AceException("File not found", "%s", path ? path : "");
  stream_ = stream;
  merge_eol_ = merge_eol;
  // Room for at least one byte and the NUL behind the data.
  buffer_size_ = buffer_size < 2 ? 2 : buffer_size;
  buffer_ = alloc_array<char>(buffer_size_);
  path_ = path ? attach(path) : nullptr;
  // The pointers must meet before the first refill, which would otherwise take stale positions for
  // an unfinished line to keep.
  empty_buffer();
  refill();
  return 0;
}

int AceInput::init(char* text, int merge_eol) {
  close_input();
  merge_eol_ = merge_eol;
  // The text must be writable and outlive its use here, as read_line puts NULs over its line ends.
  buffer_ = cursor_ = line_start_ = text;
  return 0;
}

void AceInput::empty_buffer() {
  cursor_ = line_start_ = data_end_ = buffer_;
  if (buffer_) *buffer_ = '\0';
}

namespace {
// The most bytes of `text` that follow one another without `separator`.
long long longest_run(const char* text, long long length, char separator) {
  // For "ab,cde" and a comma the runs are 2 and 3, so the result is 3.
  long long longest = 0;
  for (const char* end = text + length; text < end;) {
    const void* found = std::memchr(text, separator, static_cast<size_t>(end - text));
    const char* stop = found ? static_cast<const char*>(found) : end;
    longest = std::max<long long>(longest, stop - text);
    text = stop + 1;
  }
  return longest;
}
}  // namespace

// Call it with cursor_ at the end of the data, since new bytes are read in at cursor_ and unread
// ones would be lost. buffer_offset_ remains the file offset of buffer_[0]: in a buffer of 8 with
// the line at 5 and the cursor at 7, it grows by 5, 2 bytes are kept and up to 5 are read. False
// means that nothing was added.
bool AceInput::refill() {
  if (!stream_) return false;
  long long keep = cursor_ - line_start_;
  buffer_offset_ += line_start_ - buffer_;
  if (line_start_ != buffer_) std::memmove(buffer_, line_start_, keep);
  if (buffer_size_ - keep <= 1) {
    // The buffer holds the line and its NUL: a line at the bound cannot grow it further.
    if (buffer_size_ > INT_MAX / 2 || keep >= max_line_)
      throw AceException("Line too long", "%s: a line of more than %lld bytes", path_ ? path_ : "",
                         std::min<long long>(keep, max_line_));
    // Values are measured only when a line outgrows the buffer; a max_value_ of 0 turns this off.
    if (max_value_ > 0 && longest_run(buffer_, keep, value_separator_) > max_value_)
      throw AceException("Line too long", "%s: a value of more than %lld bytes in line %d",
                         path_ ? path_ : "", max_value_, line_number_ + 1);
    // The two extra bytes let a line of exactly max_line_ bytes still take in its line end and the
    // NUL: for a bound of 10 the buffer stops at 12.
    const long long grown = std::min<long long>(2LL * buffer_size_, max_line_ + 2);
    char* bigger = alloc_array<char>(grown);
    std::memcpy(bigger, buffer_, keep);
    buffer_ = bigger;
    buffer_size_ = static_cast<int>(grown);
  }
  line_start_ = buffer_;
  cursor_ = buffer_ + keep;
  size_t n = std::fread(cursor_, 1, buffer_size_ - keep - 1, stream_);
  cursor_[n] = '\0';
  data_end_ = cursor_ + n;
  return n > 0;
}

// The next byte as 0 to 255, or -1 at the end. A NUL before data_end_ is data and comes back as 0,
// while in a text it is the end.
int AceInput::next_raw() {
  if (!cursor_) return -1;
  for (;;) {
    if (*cursor_ || (data_end_ && cursor_ < data_end_))
      return static_cast<unsigned char>(*cursor_++);
    if (!refill()) return -1;
  }
}

void AceInput::warn_nul() {
  if (nul_warnings_ < kNulWarnings)
    AceReporter::use_default()->ev_wprintf("Null character in file '%s', line %i!",
                                           path_ ? path_ : "", line_number_);
  else if (nul_warnings_ == kNulWarnings)
    AceReporter::use_default()->ev_wprintf("Null character in file! Skipping further warnings.");
  ++nul_warnings_;
}

int AceInput::get_char(char* out) {
  int c = next_raw();
  if (c < 0) return -1;
  if (c == 0) warn_nul();
  if (out) *out = static_cast<char>(c);
  return 0;
}

// Goes back no further than line_start_: bytes before it may be gone after a refill, or be a line
// end that read_line has overwritten.
int AceInput::unget() {
  if (cursor_ > line_start_ && cursor_ > buffer_) {
    --cursor_;
    return 0;
  }
  return -1;
}

long long AceInput::read_line(const char** text, long long* line_number) {
  char* line = nullptr;
  long long n = read_line(&line, line_number);
  if (text) *text = line;
  return n;
}

// Returns the length without the line end, or -1 at the end of the input. The number stored is
// that of this line, counted from 0. A NUL inside a file line stays in it and counts, so rely on
// the length and not on strlen.
long long AceInput::read_line(char** text, long long* line_number) {
  if (line_number) *line_number = line_number_;
  if (text) *text = nullptr;
  if (!cursor_) return -1;
  // At the end of the data the next byte is not known yet, so that case enters too and lets
  // next_raw refill.
  if (merge_eol_ && (is_eol(*cursor_) || at_data_end())) {
    // Merged line ends never give an empty line, not even at the start of the input.
    int c;
    while ((c = next_raw()) >= 0 && is_eol(c)) {
    }
    if (c >= 0) --cursor_;
  }
  line_start_ = cursor_;
  char* p = cursor_;
  int eol = 0;
  for (;;) {
    // Eight bytes at a time while they lie inside the buffer (file inputs know its end).
    if (data_end_) {
      // A word may reach past data_end_ but not past the buffer. The NUL at data_end_ stops the
      // scan there at the latest, so stale bytes behind it do no harm.
      const char* limit = buffer_ + buffer_size_ - 8;
      uint64_t w;
      while (p <= limit) {
        std::memcpy(&w, p, 8);
        uint64_t hit = has_stop(w);
        if (hit) {
          // The lowest flagged byte is the first stop byte (later flags may be false).
          if constexpr (std::endian::native == std::endian::little) p += __builtin_ctzll(hit) / 8;
          break;
        }
        p += 8;
      }
    }
    while (!kStop.stop[static_cast<unsigned char>(*p)]) ++p;
    if (*p) {
      eol = static_cast<unsigned char>(*p);
      cursor_ = p + 1;
      break;
    }
    if (data_end_ && p < data_end_) {
      cursor_ = p + 1;
      warn_nul();
      ++p;
      continue;
    }
    // refill keeps what lies before cursor_, so the scanned part must be included first. It may
    // move the line or change the buffer, hence the new p.
    cursor_ = p;
    if (!refill()) break;
    p = cursor_;
  }
  long long length = (eol ? cursor_ - 1 : cursor_) - line_start_;
  // A last line without a line end is still delivered, but nothing follows a final line end: "a\n"
  // gives one line of length 1, then -1.
  if (!eol && length == 0) return -1;
  // The line end's offset from the line start survives the refills below, which move the line.
  if (eol) {
    // The line ends are looked at in the buffer; only at its end does a refill come in.
    if (merge_eol_) {
      while (is_eol(*cursor_)) ++cursor_;
      if (at_data_end()) {
        int c;
        while ((c = next_raw()) >= 0 && is_eol(c)) {
        }
        if (c >= 0) --cursor_;
      }
    } else if (eol == '\r') {
      // CR LF counts as one line end. After a lone CR the byte read is given back, so "ab\rcd"
      // still gives "ab" and "cd", with a warning.
      int c = at_data_end() ? next_raw() : static_cast<unsigned char>(*cursor_++);
      if (c >= 0 && c != '\n') {
        AceReporter::use_default()->ev_wprintf("Incorrect EOL in line %i: Read \\r but not \\n",
                                               line_number_);
        --cursor_;
      }
    }
    // rewind turns NULs back into LF, so for a text the places that held a CR must be remembered.
    // In "ab\r\ncd" offset 2 is recorded, and the LF at 3 is left untouched.
    if (!data_end_ && eol == '\r') {
      if (cr_count_ == cr_capacity_) {
        int capacity = cr_capacity_ ? 2 * cr_capacity_ : 16;
        long long* bigger = alloc_array<long long>(capacity);
        if (cr_count_) std::memcpy(bigger, cr_ends_, sizeof(long long) * cr_count_);
        cr_ends_ = bigger;
        cr_capacity_ = capacity;
      }
      cr_ends_[cr_count_++] = line_start_ + length - buffer_;
    }
  }
  // This overwrites the line end or, in a last line without one, the NUL already there.
  line_start_[length] = '\0';
  ++line_number_;
  if (text) *text = line_start_;
  line_start_ = cursor_;
  if (length > kLongLine)
    AceReporter::use_default()->ev_wprintf("Line of length %lld bytes read from file!\n", length);
  return length;
}

int AceInput::rewind() {
  if (stream_) {
    std::rewind(stream_);
    buffer_offset_ = 0;
    empty_buffer();
    refill();
  } else if (buffer_) {
    // Every NUL before the cursor was a line end written by read_line.
    for (char* p = buffer_; p < cursor_; ++p)
      if (*p == '\0') *p = '\n';
    // This must follow the loop above, which has just written LF at these places. The list then
    // starts empty because reading again records them anew.
    for (int i = 0; i < cr_count_; ++i) buffer_[cr_ends_[i]] = '\r';
    cr_count_ = 0;
    cursor_ = line_start_ = buffer_;
  }
  line_number_ = 0;
  nul_warnings_ = 0;
  buffer_offset_ = 0;
  return 0;
}

long long AceInput::get_size() {
  if (!stream_) return buffer_size_;
  off_t here = ftello(stream_);
  if (here < 0 || fseeko(stream_, 0, SEEK_END) != 0) return -1;
  off_t size = ftello(stream_);
  // Going back matters because the next refill reads on from the stream's own position.
  fseeko(stream_, here, SEEK_SET);
  return size;
}

long long AceInput::get_sizek() {
  if (!stream_) return buffer_size_;
  long long k = get_size() / 1024;
  return k < 1 ? 1 : k;
}

int AceInput::jump_to_pos(long long offset) {
  if (!stream_) {
    cursor_ = line_start_ = buffer_ + offset;
    return 0;
  }
  // Nothing is read here; the emptied buffer makes the next read refill from the new place. The
  // line number is left to the caller.
  buffer_offset_ = offset;
  int rc = fseeko(stream_, offset, SEEK_SET);
  empty_buffer();
  return rc;
}

// Moves `pos` on to the next line start unless it is one already. It needs pos >= 1 for the byte
// before, and leaves the stream elsewhere, so partition has to jump afterwards. A position between
// CR and LF moves past the LF.
long long AceInput::to_line_start(long long pos, long long total) {
  int before = -1;
  if (fseeko(stream_, pos - 1, SEEK_SET) != 0)
    AceReporter::use_default()->ev_wprintf("Not able to jump to given position.");
  else
    before = std::fgetc(stream_);
  if (fseeko(stream_, pos, SEEK_SET) != 0) {
    AceReporter::use_default()->ev_wprintf("Not able to jump to given position.");
    return pos;
  }
  int at = std::fgetc(stream_);
  if (is_eol(before) && at != EOF && !is_eol(at)) return pos;
  // Past the rest of this line and its line end (LF, CR LF or CR).
  int c = at;
  long long p = pos;
  while (c != EOF && !is_eol(c)) {
    ++p;
    c = std::fgetc(stream_);
  }
  if (c == '\r') {
    ++p;
    if (std::fgetc(stream_) == '\n') ++p;
  } else if (c == '\n') {
    ++p;
  }
  return p < total ? p : total;
}

// Positions the reader at part `k` of `n` and returns the offset where the part ends. The end is
// not stored, so the caller must stop there itself. Neighbours agree since both put the same raw
// offset through to_line_start: the 8 bytes "abcd\nef\n" in two parts give a raw cut of 4, moved
// to 5, so the parts are 0 to 5 and 5 to 8.
long long AceInput::partition(int k, int n) {
  if (!stream_) return ACE_ERROR("stream_", -1, -1);
  if (n < 1 || k < 0 || k >= n) return ACE_ERROR("0 <= k && k < n", -1, -1);
  long long base = get_pos();
  long long total = get_size();
  if (total < 0) return ACE_ERROR("get_size() >= 0", -1, -1);
  long long step = (total - base) / n;
  long long start = base;
  long long end;
  if (step <= 0) {
    // With fewer bytes left than parts, the last part takes them all and the others are empty.
    end = k == n - 1 ? total : base;
  } else {
    start = base + k * step;
    end = k < n - 1 ? base + (k + 1) * step : total;
    if (start != 0) start = to_line_start(start, total);
    if (end != 0 && end != total) end = to_line_start(end, total);
  }
  jump_to_pos(start);
  line_number_ = 0;
  nul_warnings_ = 0;
  return end;
}

// Passes over blanks, empty lines and lines starting with '#'. The first byte of content has been
// consumed when 0 is returned; unget gives it back.
int AceInput::skip() {
  char c;
  while (get_char(&c) == 0) {
    if (c == ' ' || c == '\t' || c == '\0') continue;
    if (c == '#') {
      while (get_char(&c) == 0 && !is_eol(c)) {
      }
    }
    // A new line starts: a refill need not keep the skipped ones.
    if (is_eol(c)) {
      line_start_ = cursor_;
      continue;
    }
    if (c == '#') continue;
    return 0;
  }
  return -1;
}

// For use after get_char has returned a CR: takes the LF that belongs to it. After any other byte
// it does nothing.
int AceInput::skip_one_eol() {
  if (!cursor_ || cursor_ == buffer_ || cursor_[-1] != '\r') return 0;
  int c = next_raw();
  if (c >= 0 && c != '\n') {
    AceReporter::use_default()->ev_wprintf("Incorrect EOL in line %i: Read \\r but not \\n",
                                           line_number_);
    --cursor_;
  }
  return 0;
}

int AceInput::skip_all_eol() {
  if (!cursor_ || cursor_ == buffer_ || !is_eol(cursor_[-1])) return 0;
  int c;
  while ((c = next_raw()) >= 0 && is_eol(c)) {
  }
  if (c >= 0) --cursor_;
  return 0;
}

int AceInput::error() {
  ++error_count_;
  const char* name = !path_ ? "%%%UNDEF%%%" : (*path_ ? path_ : "-BLANK-");
  long long column = cursor_ ? cursor_ - line_start_ : 0;
  AceReporter* out = AceReporter::use_default();
  out->printf("%s:%d:%lld:\n", name, line_number_, column);
  if (cursor_) {
    // Long lines are shown from 40 bytes before the cursor: at column 100 the excerpt starts at
    // column 60. It ends at an LF or after 200 bytes.
    const char* from = column >= 80 ? cursor_ - 40 : line_start_;
    const char* end = data_end_ ? data_end_ : from + std::strlen(from);
    int n = 0;
    while (from + n < end && n < 200 && from[n] != '\n') ++n;
    out->printf("%.*s\n", n, from);
  }
  return 0;
}

long long AceCustomReader::read_line(const char** text, long long* line_number) {
  if (line_number) *line_number = count_;
  if (!function_) return -1;
  // Calls are counted, including one that reports the end.
  ++count_;
  return function_(text, user_);
}

long long AceCustomReader::copy_line(char* buffer, int size) {
  const char* text = nullptr;
  long long n = read_line(&text, nullptr);
  if (n < 0 || !text || size <= 0) return -1;
  long long copied = n < size ? n : size - 1;
  std::memcpy(buffer, text, copied);
  buffer[copied] = '\0';
  // Returns the full length even when the copy was cut: "abcdef" with size 4 stores "abc" and
  // returns 6, so a result of `size` or more means a cut.
  return n;
}

long long AceArrayReader::read_line(const char** text, long long* line_number) {
  while (index_ < count_ && !entries_[index_]) ++index_;
  if (index_ >= count_) {
    if (text) *text = nullptr;
    return -1;
  }
  // The number is the array index, with null entries counted: "a", null, "b" gives 0 and 2.
  if (line_number) *line_number = index_;
  const char* entry = entries_[index_++];
  if (text) *text = entry;
  return static_cast<long long>(std::strlen(entry));
}

long long AceArrayReader::copy_line(char* buffer, int size) {
  const char* text = nullptr;
  long long n = read_line(&text, nullptr);
  if (n < 0 || size <= 0) return -1;
  long long copied = n < size ? n : size - 1;
  std::memcpy(buffer, text, copied);
  buffer[copied] = '\0';
  // Unlike AceCustomReader::copy_line this returns the bytes stored, so "abcdef" with size 4 gives
  // 3 and a cut does not show.
  return copied;
}

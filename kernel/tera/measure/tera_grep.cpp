#include "kernel/tera/measure/tera_grep.h"

#include <cstring>
#include <memory>

#include "kernel/ace/ace_alloc.h"
#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_file.h"
#include "kernel/tera/measure/tera_pair_edit.h"

TGrep::TGrep(const char* pattern, FILE* input, bool owns_input, int min)
    : min_(min), file_(input), owns_file_(owns_input) {
  const size_t n = pattern ? strlen(pattern) : 0;
  if (n == 0 || n > static_cast<size_t>(kMaxPattern)) return;
  length_ = static_cast<int>(n);
  for (int k = 0; k < length_; ++k)
    masks_[static_cast<unsigned char>(pattern[k])] |= uint64_t{1} << k;
}

TGrep::~TGrep() {
  if (file_ && owns_file_) fclose(file_);
}

int TGrep::step(const uint64_t* masks, int m, Column& column, unsigned char byte, bool transpose) {
  const uint64_t bit = uint64_t{1} << m;
  const uint64_t h = masks[byte];
  uint64_t& P = column.rises;
  uint64_t& N = column.falls;
  if (transpose) {
    // A swap keeps the diagonal two bytes back: the pattern position after one that matched
    // this byte matched the byte before, where the diagonal did not keep its value.
    uint64_t d0 = ((~column.last_diagonal & h) << 1) & column.last_mask;
    d0 |= (((h & P) + P) ^ P) | h | N;
    const uint64_t A = (P & d0) << 1;
    const uint64_t C = (N | ~(d0 | P)) << 1;
    P = A | ~(d0 | C);
    N = C & d0;
    column.last_mask = h;
    column.last_diagonal = d0;
    if (A & bit) return 1;
    return (C & bit) ? -1 : 0;
  }
  // A byte outside the pattern (h = 0) needs no branch of its own: the same steps give the
  // column's shift.
  const uint64_t t = P & (h | (~P - (h & P)));
  const uint64_t A = t << 1;
  const uint64_t C = (N | ~(h | P | A)) << 1;
  const uint64_t before = N;
  N = C & (h | N);
  P = A | ~(C | h | before);
  if (A & bit) return 1;
  return (C & bit) ? -1 : 0;
}

int TGrep::next_byte() {
  if (pos_ < fill_) return buffer_[pos_++];
  const int c = getc_unlocked(file_);
  if (c == EOF) return -1;
  if (pos_ >= kLineLimit) {
    // Keep the buffer bounded: drop the oldest 256 bytes of a long line.
    memmove(buffer_, buffer_ + 256, pos_ - 256);
    pos_ -= 256;
    fill_ -= 256;
  }
  buffer_[pos_++] = static_cast<unsigned char>(c);
  fill_ = pos_;
  return c;
}

void TGrep::start_line() {
  count_ = 0;
  column_ = Column();
  ++line_;
  fill_ = pos_ = 0;
}

void TGrep::complete_line() {
  if (fill_ == 0 || buffer_[fill_ - 1] != '\n') {
    while (fill_ < kLineLimit) {
      const int c = getc_unlocked(file_);
      if (c == EOF) break;
      buffer_[fill_++] = static_cast<unsigned char>(c);
      if (c == '\n') break;
    }
  }
  buffer_[fill_] = 0;
}

int TGrep::get(int min, int transpose) {
  if (!file_ || !valid()) return -1;
  if (min > 0) min_ = min;
  bool risen = false;
  for (;;) {
    const int c = next_byte();
    if (c < 0) return 0;
    const int change =
        step(masks_, length_, column_, static_cast<unsigned char>(c), transpose != 0);
    bool hit = false;
    if (change > 0) {
      ++count_;
      risen = true;
    } else if (change < 0) {
      if (count_ >= min_ && risen) {
        hit = true;
        hit_line_ = line_;
        hit_pos_ = pos_;
        hit_value_ = count_;
        complete_line();
      }
      --count_;
    }
    // Also for a pattern holding a line feed, so that line numbers stay right.
    if (c == '\n') start_line();
    if (hit) return hit_value_;
  }
}

int TGrep::report(const char* name, int flags, int transpose, FILE* out) const {
  const char* line = hit_text();
  // The pattern back from its masks: the byte whose mask holds bit k.
  char pattern[kMaxPattern + 1] = {};
  for (int b = 1; b < 256; ++b)
    for (int k = 0; k < length_; ++k)
      if (masks_[b] >> k & 1) pattern[k] = static_cast<char>(b);
  // The alignment leaves the line feed out; it follows the marked stretch as a plain byte.
  size_t body = strlen(line);
  if (body > 0 && line[body - 1] == '\n') --body;
  std::unique_ptr<char[]> text(new (std::nothrow) char[body + 1]);
  if (!text) return ACE_ERROR("at.malloc(text, body + 1)", -1, -1);
  memcpy(text.get(), line, body);
  text[body] = 0;
  char* edit = nullptr;
  int start = 0;
  int end = 0;
  const int options =
      kPairEditLeft | kPairEditRight | kPairEditLiteral | (transpose ? kPairEditTranspose : 0);
  if (tera_edit(pattern, text.get(), nullptr, options, &edit, &start, &end) < 0 || !edit) {
    ace_delete(edit);
    edit = nullptr;
    start = end = 0;
  }
  const char* e = edit ? edit : "";

  auto prefix = [&]() {
    if (flags & 1) fprintf(out, "%s:", name ? name : "(standard input)");
    if (flags & 2) fprintf(out, "%d:", hit_line_);
    if (flags & 4) fprintf(out, "%d:", hit_pos_);
    if (flags & 8) fprintf(out, "%d:", hit_value_);
  };
  if (!(flags & 16)) {
    prefix();
    fprintf(out, "%s", line);
    ace_delete(edit);
    return 0;
  }
  const size_t len = strlen(line);
  const size_t full_len = len + strlen(e) + start - end;
  std::unique_ptr<char[]> shown(new (std::nothrow) char[full_len + 1]);
  if (!shown) {
    ace_delete(edit);
    return ace_error("tera_char_word", __LINE__, "at.malloc(copy1, full_len + 1)", -1, -1);
  }
  std::unique_ptr<char[]> marks(new (std::nothrow) char[full_len + 1]);
  if (!marks) {
    ace_delete(edit);
    return ace_error("tera_char_word", __LINE__, "at.malloc(copy2, full_len + 1)", -1, -1);
  }
  size_t s = 0;
  size_t k = 0;
  for (int i = 0; i < start; ++i) {
    shown[s++] = line[i];
    marks[k++] = line[i] == '\t' ? '\t' : ' ';
  }
  int at = start;
  for (const char* p = e; *p; ++p) {
    // Every mark but "+" stands for one byte of the line, the two of a swap for two.
    shown[s++] = *p == '+' ? ' ' : line[at++];
    marks[k++] = *p;
  }
  for (size_t i = end; i < len; ++i) {
    shown[s++] = line[i];
    marks[k++] = ' ';
  }
  shown[s] = 0;
  marks[k] = 0;
  prefix();
  fprintf(out, "%s", shown.get());
  prefix();
  fprintf(out, "%s\n", marks.get());
  ace_delete(edit);
  return 0;
}

int tgrep(const char* pattern, const char* path, int min, int transpose, FILE* out) {
  const size_t n = pattern ? strlen(pattern) : 0;
  if (n == 0 || n > static_cast<size_t>(TGrep::kMaxPattern))
    return ACE_ERROR("pattern of 1 to 63 bytes", static_cast<int>(n), -1);
  FILE* file = stdin;
  if (path) {
    file = AceFile::open(path, "rb");
    if (!file) return 0;
  }
  TGrep grep(pattern, file, path != nullptr, min);
  int hits = 0;
  int threshold = min;
  for (;;) {
    const int c = grep.get(threshold, transpose);
    if (c < 1) break;
    if (grep.report(path, 31, 0, out) < 0)
      return ACE_ERROR("grep.report(path, 31, 0, out)", -1, -1);
    threshold = c;
    ++hits;
  }
  return hits;
}

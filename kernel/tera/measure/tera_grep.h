#pragma once
// Approximate grep over bytes: finds the places of a file (or of standard input) where a short
// pattern occurs with few edits and prints each hit line with the pattern's best placement
// marked beneath it. One pass, a constant number of 64-bit operations per input byte: the
// distance column of pattern against text is kept as two bit vectors of its rises and falls.
//
// Similarity after a byte: m minus the least Levenshtein distance between the pattern and any
// stretch of the line ending at that byte (m the pattern's length). A hit is a local maximum of
// the similarity that reaches the threshold, detected at the byte after the maximum.

#include <cstdint>
#include <cstdio>

// Nothing throws; failures come back by value.
class TGrep {
 public:
  // Patterns are at most this long: bit m of the vectors must fit a word.
  static constexpr int kMaxPattern = 63;

  // A scanner of `pattern` over `input` (not owned unless `owns_input`; null: `get` gives -1).
  // valid() is false for a null, empty or too long pattern.
  TGrep(const char* pattern, FILE* input, bool owns_input, int min);
  ~TGrep();
  TGrep(const TGrep&) = delete;
  TGrep& operator=(const TGrep&) = delete;

  bool valid() const { return length_ > 0; }
  int length() const { return length_; }

  // Scans to the next hit and returns its similarity; 0 at the end of the input, -1 without
  // input (or pattern). A `min` above 0 replaces the stored threshold.
  [[nodiscard]] int get(int min, int transpose);
  // Prints the last hit on `out`: a prefix of the parts that `flags` selects (1 name, 2 line
  // number, 4 position, 8 similarity, each followed by ":"), then the line; with flag 16 the
  // line as aligned and a line of edit marks beneath it. 0, or -1 when out of memory.
  [[nodiscard]] int report(const char* name, int flags, int transpose, FILE* out = stdout) const;

  int hit_line() const { return hit_line_; }
  int hit_pos() const { return hit_pos_; }
  // The line of the last hit, as buffered (at most kLineLimit bytes, zero-terminated).
  const char* hit_text() const { return reinterpret_cast<const char*>(buffer_); }

  // The distance column between two bytes: bit k belongs to pattern position k.
  struct Column {
    uint64_t rises = ~uint64_t{0};  // the distance rises from row k to row k + 1
    uint64_t falls = 0;             // it falls
    uint64_t last_mask = 0;         // mask of the byte before (transposition)
    uint64_t last_diagonal = 0;     // where the diagonal kept its value at the byte before
  };
  // One byte of the scan: updates the column and returns the change of the similarity (+1, -1
  // or 0). With `transpose` two swapped neighbouring bytes count as one edit.
  static int step(const uint64_t* masks, int m, Column& column, unsigned char byte, bool transpose);

  static constexpr int kLineLimit = 512;

 private:
  [[nodiscard]] int next_byte();
  void start_line();
  void complete_line();

  int fill_ = 0;  // bytes of the current line buffered
  int pos_ = 0;   // read position in the line buffer
  int line_ = 1;
  Column column_;
  int count_ = 0;
  int min_ = 0;
  FILE* file_ = nullptr;
  bool owns_file_ = false;
  uint64_t masks_[256] = {};
  int length_ = 0;
  int hit_line_ = 0;
  int hit_pos_ = 0;
  int hit_value_ = 0;
  unsigned char buffer_[1024] = {};
};

// Prints every good occurrence of `pattern` in the file at `path` (standard input when null)
// with the prefix of all parts and the marks line; each hit at least as similar as the one
// before. The number of hits; 0 when the file cannot be opened; -1 for a pattern that is null,
// empty or longer than TGrep::kMaxPattern bytes.
[[nodiscard]] int tgrep(const char* pattern, const char* path, int min, int transpose,
                        FILE* out = stdout);

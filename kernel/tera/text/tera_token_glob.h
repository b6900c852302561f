#pragma once
// Glob matching of token strings. In the pattern 250 stands for any one position and 255 for
// any run of positions (none included); a group of alternatives (251 ... 252) on either side
// matches a position of the other side when the two share a token. The pattern is compiled
// once into a mask per token over its positions, and every entry is then read in one pass
// (Shift-And): an entry position costs one step per 64 pattern positions, however many 255s
// the pattern holds.
//
//   TeraTokenGlob glob(pattern);
//   for (each entry) if (glob.match(entry)) ...

#include <cstddef>
#include <cstdint>
#include <vector>

// The step every bit-mask glob matcher shares. Bit p of `d`: the text read so far matches the
// pattern's first p positions; `m`: the positions that accept the next text position;
// `any_run`: the positions a 255 stands in front of (they stay reached whatever comes).
template <class T>
inline T tera_glob_step(T d, T any_run, T m) {
  return (d & any_run) | ((d & m) << 1);
}

// Nothing throws but allocation; a malformed pattern makes an invalid glob.
class TeraTokenGlob {
 public:
  explicit TeraTokenGlob(const unsigned char* pattern);

  // False for a null pattern or one with an unterminated group; such a pattern matches nothing.
  bool valid() const { return valid_; }
  // Pattern positions (a 255 takes none).
  int positions() const { return positions_; }
  // 1 when the whole `entry` matches the whole pattern, else 0 (also for a null entry or an
  // entry with an unterminated group).
  int match(const unsigned char* entry) const;
  // Steps (entry positions times mask words) the matches on this thread took so far, for
  // measuring.
  static int64_t steps();

 private:
  static constexpr size_t kSmallWords = 4;
  bool valid_ = false;
  int positions_ = 0;
  int words_ = 0;                  // mask words: positions_ + 1 bits (the last: all matched)
  std::vector<uint64_t> masks_;    // 256 masks of words_ words: the positions accepting a token
  std::vector<uint64_t> any_one_;  // positions that accept any token (250)
  std::vector<uint64_t> any_run_;  // positions a 255 stands in front of
};

#pragma once
// Inner helpers of the token word's measures: reading a text position by position into masks,
// the column step of the bit-parallel edit distance, and bit counts. Used only by the
// measures' sources.

#include <bit>
#include <cstdint>

#include "kernel/tera/tera_token.h"

namespace tera_word_core {

inline int bits(uint64_t x) {
  return std::popcount(x);
}

// The m lowest bits: the rows of the word. Bits at and above m stand for no word position.
inline uint64_t low_mask(int m) {
  return m >= 64 ? ~uint64_t{0} : (uint64_t{1} << m) - 1;
}

// Bit m - 1, or 0 for an empty word.
inline uint64_t top_bit(int m) {
  return m > 0 ? uint64_t{1} << (m - 1) : 0;
}

// Reads a text one position at a time: a token, or a group 251 members 252 whose mask is the OR
// of its members' (a group cut off by the end still counts as one position).
struct TextCursor {
  const unsigned char* p;
  bool next(const uint64_t* masks, uint64_t& m) {
    const unsigned char c = *p;
    if (!c) return false;
    ++p;
    if (c != TeraToken::kAltOpen) {
      m = masks[c];
      return true;
    }
    m = 0;
    while (*p && *p != TeraToken::kAltClose) m |= masks[*p++];
    if (*p) ++p;
    return true;
  }
};

// Number of positions as TextCursor reads them.
inline int text_positions(const unsigned char* text) {
  int n = 0;
  for (const unsigned char* p = text; *p; ++n) {
    if (*p++ != TeraToken::kAltOpen) continue;
    while (*p && *p != TeraToken::kAltClose) ++p;
    if (*p) ++p;
  }
  return n;
}

// The TRANSPOSE mask: a token also matches position p when it stands at p - 1 while the
// previous text token stands at p. `prev` is the plain mask of the previous position.
inline uint64_t swap_mask(uint64_t m, uint64_t prev) {
  return m | ((m << 1) & prev);
}

// One column of the edit table. vp/vn: vertical +1/-1 steps of the column; eq: the rows that
// match the text token; s: the cost of the row-0 cell (1, or 0 where the text prefix is free).
// hn/h receive the horizontal -1/+1 steps of the new column (unshifted).
struct Column {
  uint64_t vp, vn, hn, h;
  void step(uint64_t eq, uint64_t s) {
    hn = vp & (eq | ~(vp + (eq & vp)));
    const uint64_t x = hn << 1;
    h = vn | ~(eq | vp | x);
    const uint64_t hs = (h << 1) | s;
    const uint64_t nvn = hs & (eq | vn);
    vp = x | ~(hs | eq | vn);
    vn = nvn;
  }
};

// Cancels every +1 step (vp) against the nearest uncancelled -1 step (vn) above it, so that
// bits(vn) is the largest prefix sum of the -1 steps less the +1 steps: with a free word
// suffix the best row is the one after the last uncancelled -1 step.
inline void reduce_suffix(uint64_t& vp, uint64_t& vn) {
  do {
    const uint64_t t = vn - vp;
    vn &= t;
    vp &= ~t;
  } while (vn > ((vp - 1) ^ vp));
}

}  // namespace tera_word_core

#pragma once
// Inner helpers of the token word's measures, written once over the bit-vector type: T is
// uint64_t for short words (up to 63 positions) and QuadBit for long ones (up to 127). Reading
// a text position by position into masks, the column step of the bit-parallel edit distance,
// the free-suffix reduction, bit counts and single-bit helpers. Used only by the measures'
// sources, which instantiate every measure for both widths.

#include <bit>
#include <cstdint>

#include "kernel/ace/ace_popcount.h"
#include "kernel/tera/measure/tera_quad_word.h"
#include "kernel/tera/measure/tera_token_word.h"
#include "kernel/tera/text/tera_token.h"

namespace tera_word_core {

template <class T>
struct Width;
template <>
struct Width<uint64_t> {
  static constexpr int kBits = 64;
};
template <>
struct Width<QuadBit> {
  static constexpr int kBits = 128;
};

inline int max_of(int a, int b) {
  return a > b ? a : b;
}
inline int min_of(int a, int b) {
  return a < b ? a : b;
}

inline int bits(uint64_t x) {
  return ace_popcount(x);
}
inline int bits(QuadBit x) {
  return ace_popcount(x.lo) + ace_popcount(x.hi);
}

template <class T>
constexpr T ones() {
  return ~T{};
}

// Bit p; 0 when p lies beyond the width.
template <class T>
inline T bit_at(int p) {
  return p < Width<T>::kBits ? T{1} << p : T{};
}

inline bool test(uint64_t x, int p) {
  return p < 64 && ((x >> p) & 1);
}
inline bool test(QuadBit x, int p) {
  return p < 64 ? (x.lo >> p) & 1 : p < 128 && ((x.hi >> (p - 64)) & 1);
}

// The m lowest bits: the rows of the word. Bits at and above m stand for no word position.
template <class T>
inline T low_mask(int m) {
  return m >= Width<T>::kBits ? ones<T>() : (T{1} << m) - T{1};
}

// Bit m - 1, or 0 for an empty word.
template <class T>
inline T top_bit(int m) {
  return m > 0 ? T{1} << (m - 1) : T{};
}

// Index of the lowest / highest set bit; -1 for 0 (highest) and the width (lowest).
inline int lowest_index(uint64_t x) {
  return std::countr_zero(x);
}
inline int lowest_index(QuadBit x) {
  return x.lo ? std::countr_zero(x.lo) : 64 + std::countr_zero(x.hi);
}
inline int highest_index(uint64_t x) {
  return 63 - std::countl_zero(x);
}
inline int highest_index(QuadBit x) {
  return x.hi ? 127 - std::countl_zero(x.hi) : 63 - std::countl_zero(x.lo);
}

template <class T>
inline T highest(T x) {
  return x ? T{1} << highest_index(x) : T{};
}
template <class T>
inline T lowest(T x) {
  return x & (~x + T{1});
}
// The bits at or below bit b (b a single bit, or 0 for none).
template <class T>
inline T at_or_below(T b) {
  return b ? b | (b - T{1}) : T{};
}

// Reads a text one position at a time: a token, or a group 251 members 252 whose mask is the OR
// of its members' (a group cut off by the end still counts as one position).
template <class T>
struct TextCursor {
  const unsigned char* p;
  bool next(const T* masks, T& m) {
    const unsigned char c = *p;
    if (!c) return false;
    ++p;
    if (c != TeraToken::kAltOpen) {
      m = masks[c];
      return true;
    }
    m = T{};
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
template <class T>
inline T swap_mask(T m, T prev) {
  return m | ((m << 1) & prev);
}

// One column of the edit table. vp/vn: vertical +1/-1 steps of the column; eq: the rows that
// match the text token; s: the cost of the row-0 cell (1, or 0 where the text prefix is free).
// hn/h receive the horizontal -1/+1 steps of the new column (unshifted).
template <class T>
struct Column {
  T vp, vn, hn, h;
  void step(T eq, T s) {
    hn = vp & (eq | ~(vp + (eq & vp)));
    const T x = hn << 1;
    h = vn | ~(eq | vp | x);
    const T hs = (h << 1) | s;
    const T nvn = hs & (eq | vn);
    vp = x | ~(hs | eq | vn);
    vn = nvn;
  }
};

// Cancels every +1 step (vp) against the nearest uncancelled -1 step (vn) above it, so that
// bits(vn) is the largest prefix sum of the -1 steps less the +1 steps: with a free word
// suffix the best row is the one after the last uncancelled -1 step.
template <class T>
inline void reduce_suffix(T& vp, T& vn) {
  do {
    const T t = vn - vp;
    vn &= t;
    vp &= ~t;
  } while (vn > ((vp - T{1}) ^ vp));
}

// A word as the measures see it: its masks and its number of positions.
template <class T>
struct WordMasks {
  const T* masks;
  int m;
};
inline WordMasks<uint64_t> word_of(const TeraTokenWord& w) {
  return {w.masks, w.positions};
}
inline WordMasks<QuadBit> word_of(const TeraQuadWord& w) {
  return {w.masks, w.positions};
}

}  // namespace tera_word_core

#pragma once
// The long form of a token word: words of 64 to 127 positions, with every mask and every
// bit-parallel state held as a 128-bit value of two 64-bit words (QuadBit).

#include <cstdint>

#include "kernel/tera/tera_eval.h"

// Bits 0..63 in lo (positions 0..63), bits 64..127 in hi. Shifts and arithmetic carry between
// the two words; comparisons look at hi first.
struct QuadBit {
  uint64_t lo = 0, hi = 0;

  friend QuadBit operator&(QuadBit a, QuadBit b) { return {a.lo & b.lo, a.hi & b.hi}; }
  friend QuadBit operator|(QuadBit a, QuadBit b) { return {a.lo | b.lo, a.hi | b.hi}; }
  friend QuadBit operator^(QuadBit a, QuadBit b) { return {a.lo ^ b.lo, a.hi ^ b.hi}; }
  friend QuadBit operator~(QuadBit a) { return {~a.lo, ~a.hi}; }
  friend QuadBit operator+(QuadBit a, QuadBit b) {
    const uint64_t lo = a.lo + b.lo;
    return {lo, a.hi + b.hi + (lo < a.lo)};
  }
  friend QuadBit operator-(QuadBit a, QuadBit b) {
    return {a.lo - b.lo, a.hi - b.hi - (a.lo < b.lo)};
  }
  // Shift by one: the only shift the recurrences need.
  QuadBit shl1() const { return {lo << 1, (hi << 1) | (lo >> 63)}; }
  friend bool operator==(QuadBit a, QuadBit b) { return a.lo == b.lo && a.hi == b.hi; }
  friend bool operator>(QuadBit a, QuadBit b) { return a.hi != b.hi ? a.hi > b.hi : a.lo > b.lo; }
  bool any() const { return lo | hi; }

  static QuadBit bit(int p) {
    return p < 64 ? QuadBit{uint64_t{1} << p, 0} : QuadBit{0, uint64_t{1} << (p - 64)};
  }
  // The p lowest bits.
  static QuadBit low(int p);
  static const QuadBit kZero;
  static const QuadBit kOnes;
};

class TeraQuadWord {
 public:
  using ModelFunc = TeraEval::ModelFunc;

  static constexpr int kMaxPositions = 127;

  // Builds the masks of `string`, cut after its 127th position; the number of positions, -1
  // for a null string.
  int build(const unsigned char* string);
  int length() const { return positions; }

  // Hits among the first 128 text positions, f(m, hits, positions read); -1 for a null text.
  int count(const unsigned char* text, ModelFunc f, int options) const;
  // Longest common subsequence, f(m, k, n).
  int lcs(const unsigned char* text, ModelFunc f) const;
  // Levenshtein distance with the free ends the options name (TeraTokenWord::leven);
  // DELETE_SUFFIX is not handled by this form yet and gives -1 (reported).
  int leven(const unsigned char* text, ModelFunc f, int options) const;

  // Bit p of masks[t]: position p accepts token t (masks[253]: word starts and the end bit).
  QuadBit masks[256] = {};
  int positions = 0;
};

#pragma once
// The long form of a token word: words of 64 to 127 positions, with every mask and every
// bit-parallel state held as a 128-bit value of two 64-bit words (QuadBit). A TeraTokenWord
// builds one for a long word and hands it every measure; the measures are the short form's
// recurrences, written once over the bit-vector type (tera_token_word_core.h).

#include <compare>
#include <cstdint>

#include "kernel/tera/score/tera_eval.h"

class AceAttach;
struct TeraWordResult;

// Bits 0..63 in lo (positions 0..63), bits 64..127 in hi. Shifts and arithmetic carry between
// the two words; comparisons look at hi first, as for one unsigned 128-bit number.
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
  // Shifts by 0..127; 128 and more give 0. Bits leaving the top are dropped.
  friend QuadBit operator<<(QuadBit a, int s) {
    if (s == 0) return a;
    if (s >= 128) return {};
    if (s >= 64) return {0, a.lo << (s - 64)};
    return {a.lo << s, (a.hi << s) | (a.lo >> (64 - s))};
  }
  friend QuadBit operator>>(QuadBit a, int s) {
    if (s == 0) return a;
    if (s >= 128) return {};
    if (s >= 64) return {a.hi >> (s - 64), 0};
    return {(a.lo >> s) | (a.hi << (64 - s)), a.hi >> s};
  }
  QuadBit& operator&=(QuadBit b) { return *this = *this & b; }
  QuadBit& operator|=(QuadBit b) { return *this = *this | b; }
  QuadBit& operator^=(QuadBit b) { return *this = *this ^ b; }
  QuadBit& operator<<=(int s) { return *this = *this << s; }
  QuadBit& operator>>=(int s) { return *this = *this >> s; }
  QuadBit shl1() const { return *this << 1; }
  explicit operator bool() const { return (lo | hi) != 0; }
  bool any() const { return (lo | hi) != 0; }
  friend bool operator==(QuadBit a, QuadBit b) = default;
  friend std::strong_ordering operator<=>(QuadBit a, QuadBit b) {
    return a.hi != b.hi ? a.hi <=> b.hi : a.lo <=> b.lo;
  }

  static QuadBit bit(int p) {
    return p < 64 ? QuadBit{uint64_t{1} << p, 0} : QuadBit{0, uint64_t{1} << (p - 64)};
  }
  // The p lowest bits.
  static QuadBit low(int p);
  static const QuadBit kZero;
  static const QuadBit kOnes;
};

// The measures mean what they mean for TeraTokenWord (same arguments and results); only the
// differences are noted here. TeraTokenWord calls them for its long words; nothing else should.
class TeraQuadWord {
 public:
  using ModelFunc = TeraEval::ModelFunc;

  static constexpr int kMaxPositions = 127;

  // Builds the masks of `string`, cut after its 127th position; the number of positions, -1
  // for a null string. "?" accepts every token, as in short words.
  int build(const unsigned char* string);
  int length() const { return positions; }

  // count, count_mark and app_count read up to 128 text positions.
  int count(const unsigned char* text, ModelFunc f, int options) const;
  const char* count_mark(const unsigned char* text, int options, AceAttach* arena) const;
  int app_count(const unsigned char* text, ModelFunc f) const;
  int wildcard(const unsigned char* text) const;
  int lcs(const unsigned char* text, ModelFunc f) const;
  const char* lcs_mark(const unsigned char* text, AceAttach* arena) const;
  int biseq(const unsigned char* text, ModelFunc f) const;
  int leven(const unsigned char* text, ModelFunc f, int options) const;
  // Without DELETE_SUFFIX this is leven with the same arguments.
  int factor(const unsigned char* text, ModelFunc f, int options) const;
  int sequence(const unsigned char* text, ModelFunc f, int options, char** out,
               AceAttach* arena) const;
  int localize(const unsigned char* text, int options, TeraWordResult* result) const;
  int scan(const unsigned char* text, ModelFunc f, int options, int n, const int bounds[],
           int& start, int& end) const;
  int subset(const unsigned char* text, ModelFunc f, int options) const;
  int superset(const unsigned char* text, ModelFunc f, int options) const;
  int subword(const unsigned char* text, ModelFunc f, int options) const;
  const char* subset_mark(const unsigned char* text, int options, AceAttach* arena) const;
  // Writes 0 to *start and *end first.
  int wordMatch(const unsigned char* text, int* start, int* end, int options, const char** marks,
                AceAttach* arena) const;
  // The subset chain over c 128-bit masks, f(c, hits, e) when hits > 0; 0 when c < 1.
  static int subset_eval_hits(const QuadBit* masks, ModelFunc f, int c, int e);

  // Bit p of masks[t]: position p accepts token t (masks[253]: word starts and the end bit).
  QuadBit masks[256] = {};
  int positions = 0;
};

#pragma once
// The usual single-pair bit-parallel Levenshtein, the baseline the word-index kernels are
// measured against: the query in one machine word, one text byte per step.

#include <cstddef>
#include <cstdint>

// Position bits of a query of 1 to 64 bytes: bit i of peq[c] is set when query[i] is c.
struct PairLeven {
  uint64_t peq[256] = {};
  int q = 0;

  PairLeven(const char* query, int len) : q(len) {
    for (int i = 0; i < len; ++i) peq[static_cast<uint8_t>(query[i])] |= uint64_t{1} << i;
  }

  // Distance to the n bytes of `text`, each passed through `fold` first.
  template <class Fold>
  int distance(const char* text, size_t n, Fold fold) const {
    const uint64_t high = uint64_t{1} << (q - 1);
    uint64_t pv = ~uint64_t{0}, mv = 0;
    int score = q;
    for (size_t x = 0; x < n; ++x) {
      const uint64_t eq = peq[fold(static_cast<uint8_t>(text[x]))];
      const uint64_t xv = eq | mv;
      const uint64_t xh = (((eq & pv) + pv) ^ pv) | eq;
      uint64_t ph = mv | ~(xh | pv);
      uint64_t mh = pv & xh;
      score += (ph & high) ? 1 : 0;
      score -= (mh & high) ? 1 : 0;
      ph = (ph << 1) | 1;
      mh <<= 1;
      pv = mh | ~(xv | ph);
      mv = ph & xv;
    }
    return score;
  }
  int distance(const char* text, size_t n) const {
    return distance(text, n, [](uint8_t c) { return c; });
  }
};

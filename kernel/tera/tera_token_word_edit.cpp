// Edit-distance measures of the token word: Levenshtein with free ends, placement, half-cost
// distance, alignment displays, localisation and the scan of a text of several words.
//
// Rows of the edit table are word positions (bit p: row p + 1), columns text positions. Every
// text mask is cut to the word's rows: the bits above them stand for no position, and a text
// token 250 (all ones) would otherwise make them match and count.

#include <cstring>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_error.h"
#include "kernel/tera/tera_token.h"
#include "kernel/tera/tera_token_word.h"
#include "kernel/tera/tera_token_word_core.h"
#include "kernel/tera/tera_word_option.h"
#include "kernel/tera/tera_word_result.h"

using namespace tera_word_core;
using uchar = unsigned char;
using Opt = TeraWordOption;

namespace {

constexpr uint64_t kAll = ~uint64_t{0};

inline int max_of(int a, int b) {
  return a > b ? a : b;
}
inline int min_of(int a, int b) {
  return a < b ? a : b;
}

// The column pass over a whole text, reading bytes (NO_GLOB) or positions.
template <bool kNoGlob, bool kTrans>
int run_columns(const uint64_t* masks, uint64_t rows, const uchar* text, uint64_t s, Column& col) {
  // The caller seeds `col` with column 0 and reads the last column back from it; `prev` starts at
  // 0 because the first token has nothing to swap with.
  uint64_t prev = 0, m;
  int n = 0;
  if constexpr (kNoGlob) {
    for (const uchar* p = text; *p; ++p, ++n) {
      // Each byte is a column of its own here, group delimiters included, so n can exceed the
      // count of TextCursor's positions.
      m = masks[*p] & rows;
      if constexpr (kTrans) {
        col.step(swap_mask(m, prev) & rows, s);
        prev = m;
      } else {
        col.step(m, s);
      }
    }
  } else {
    TextCursor cur{text};
    while (cur.next(masks, m)) {
      m &= rows;
      if constexpr (kTrans) {
        // With a swap mask a transposition costs 1 instead of 2: for word "ab" and text "ba", the
        // `a` has plain mask 01 and `prev` is 10, giving 11, so row 2 takes over the 1 paid for
        // the `b`. `prev` must stay the plain mask, or swaps would chain.
        col.step(swap_mask(m, prev) & rows, s);
        prev = m;
      } else {
        col.step(m, s);
      }
      ++n;
    }
  }
  return n;
}

}  // namespace

// --- Levenshtein -------------------------------------------------------------------------------

int TeraTokenWord::leven(const uchar* text, ModelFunc f, int options) const {
  if (!text || positions < 0) return -1;
  // A free text suffix needs the minimum of row m over all columns, while the pass below keeps
  // just the last column.
  if (options & Opt::DELETE_SUFFIX) return factor(text, f, options);
  const int m = positions;
  const uint64_t rows = low_mask(m);
  const bool ins_prefix = options & Opt::INSERT_PREFIX;
  const bool del_prefix = options & Opt::DELETE_PREFIX;
  // Column 0 costs p in row p (all +1 steps), or 0 throughout where a word prefix is free. Ones
  // above the word do no harm during the steps, since carries and shifts only move upwards.
  Column col{ins_prefix ? 0 : kAll, 0, 0, 0};
  const uint64_t s = del_prefix ? 0 : 1;
  int n;
  const bool trans = options & Opt::TRANSPOSE;
  if (options & Opt::NO_GLOB)
    n = trans ? run_columns<true, true>(masks, rows, text, s, col)
              : run_columns<true, false>(masks, rows, text, s, col);
  else
    n = trans ? run_columns<false, true>(masks, rows, text, s, col)
              : run_columns<false, false>(masks, rows, text, s, col);
  int d, k;
  if (options & Opt::INSERT_SUFFIX) {
    // This rewrites the steps, so it must follow the last column. Steps -1, -1, +1 leave two bits
    // in `vn`: the word ends after row 2, at cost n - 2.
    reduce_suffix(col.vp, col.vn);
    k = bits(col.vn);
    d = n - k;
  } else {
    // `vp` keeps ones above the word and has to be cut; `vn` never leaves the rows. Word "ab",
    // text "b": both counts are 0, so r = 0, d = 1 and k = 2 - 1 = 1.
    const int r = bits(col.vn) - bits(col.vp & rows);
    d = del_prefix ? -r : n - r;
    // k is the highest cost these free ends permit less the actual cost, so it does not drop below
    // 0.
    if (ins_prefix && del_prefix)
      k = min_of(m, n) - d;
    else if (ins_prefix)
      k = n - d;
    else if (del_prefix)
      k = m - d;
    else
      k = max_of(m, n) - d;
  }
  return f ? f(m, k, n) : d;
}

// Finds the cheapest end of the match in the text by following the cost in row m, which starts at
// m, from column to column. An empty word has `top` 0, so `best` stays 0.
int TeraTokenWord::factor(const uchar* text, ModelFunc f, int options) const {
  if (!text || positions < 0) return -1;
  const int m = positions;
  const uint64_t rows = low_mask(m);
  const uint64_t top = top_bit(m);
  const bool trans = options & Opt::TRANSPOSE;
  const bool no_glob = options & Opt::NO_GLOB;
  const uint64_t s = options & Opt::DELETE_PREFIX ? 0 : 1;
  Column col{kAll, 0, 0, 0};
  int cur = 0, best = 0, n = 0;
  uint64_t mask, prev = 0;
  TextCursor reader{text};
  const uchar* byte = text;
  while (true) {
    if (no_glob) {
      if (!*byte) break;
      mask = masks[*byte++];
    } else if (!reader.next(masks, mask)) {
      break;
    }
    mask &= rows;
    col.step(trans ? swap_mask(mask, prev) & rows : mask, s);
    prev = mask;
    ++n;
    // cur is D[m][0] - D[m][j]; best its largest value so far.
    if (col.hn & top) {
      // Word "ab" in text "xaby" with DELETE_PREFIX: `cur` runs 0, 1, 2, 1, so `best` is 2 and d =
      // 0; the trailing `y` costs nothing.
      if (++cur > best) best = cur;
    } else if (col.h & top) {
      --cur;
    }
  }
  int d, k;
  if (options & Opt::INSERT_SUFFIX) {
    reduce_suffix(col.vp, col.vn);
    const int c = bits(col.vn);
    const int a = best - max_of(0, m - n);
    const int b = c - max_of(0, n - m);
    // Weighs ending in row m (a) against ending in the last column (b); a tie keeps a.
    if (a < b) {
      k = b;
      d = n - b;
    } else {
      k = a;
      d = m - a;
    }
  } else {
    k = best;
    d = m - best;
  }
  return f ? f(m, k, n) : d;
}

// --- Half-cost distance ------------------------------------------------------------------------

int TeraTokenWord::half_lev(const uchar* text, ModelFunc f, int options) const {
  // add_halfs must have run first. Its table starts as a copy of `masks`, so a full match is also
  // a half match.
  if (!text || positions < 0 || !halfs) return -1;
  const int m = positions;
  const uint64_t rows = low_mask(m);
  const bool trans = options & Opt::TRANSPOSE;
  // Costs are counted in halves: `a` and `b` both set make each row of column 0 cost 2 more than
  // the one above.
  uint64_t a = kAll, b = kAll, c = 0, g0 = 0, prev_f = 0, prev_h = 0;
  int n = 0;
  for (const uchar* p = text; *p; ++p, ++n) {
    uint64_t fm = masks[*p] & rows, hm = halfs[*p] & rows;
    if (trans) {
      const uint64_t pf = fm, ph = hm;
      // Full and half matches swap separately, each against its own plain mask of the previous
      // byte.
      fm |= (fm << 1) & prev_f & rows;
      hm |= (hm << 1) & prev_h & rows;
      prev_f = pf;
      prev_h = ph;
    }
    const uint64_t x1 = (((~a - (fm & a)) | fm) & a) << 1;
    const uint64_t g = fm | c | x1;
    const uint64_t k = (g & b) | (hm & a);
    const uint64_t x2 = (((~a - k) & a) | k) << 1;
    const uint64_t l2 = hm | g0 | x2;
    const uint64_t p1 = (g | b) & (l2 | a) & ~g0;
    const uint64_t p2 = (g | ~g0) & ~c & (l2 | b);
    const uint64_t nc = g & ~(p2 << 1);
    const uint64_t ng0 = (g & ~(p1 << 1)) | (l2 & ~(p2 << 1));
    const uint64_t nb = x2 | ~((g | ~(p1 << 1)) & (l2 | ~(p2 << 1)));
    const uint64_t na = x1 | ~((l2 | ~(p1 << 1)) & (g | ~x2));
    a = na;
    b = nb;
    c = nc;
    g0 = ng0;
  }
  // A similarity, unlike leven's distance: 2 * max(m, n) less the doubled cost. For one-token word
  // and text, an equal token gives 2, a half match 1, a mismatch 0.
  const int h = bits(c) + bits(g0) + max_of(0, 2 * (m - n)) - bits(b & rows) - bits(a & rows);
  return f && h != 0 ? f(2 * n, h, 2 * m) : h;
}

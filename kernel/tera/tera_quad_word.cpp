// Long token words (64 to 127 positions): the short form's recurrences on 128-bit values.
// Rows of the edit table are word positions; every text mask is cut to the word's rows, as in
// the short form, so that a text "?" or an end bit cannot match rows that do not exist.

#include "kernel/tera/tera_quad_word.h"

#include <bit>

#include "kernel/ace/ace_error.h"
#include "kernel/tera/tera_token.h"
#include "kernel/tera/tera_word_option.h"

using uchar = unsigned char;
using Opt = TeraWordOption;

const QuadBit QuadBit::kZero{0, 0};
const QuadBit QuadBit::kOnes{~uint64_t{0}, ~uint64_t{0}};

// The cases are split because shifting a 64-bit value by 64 is undefined. For p = 70, `lo` is all
// ones and `hi` is (1 << 6) - 1 = 63.
QuadBit QuadBit::low(int p) {
  if (p <= 0) return kZero;
  if (p < 64) return {(uint64_t{1} << p) - 1, 0};
  if (p == 64) return {~uint64_t{0}, 0};
  if (p < 128) return {~uint64_t{0}, (uint64_t{1} << (p - 64)) - 1};
  return kOnes;
}

namespace {

inline int bits(QuadBit x) {
  return std::popcount(x.lo) + std::popcount(x.hi);
}

inline bool test(QuadBit x, int p) {
  return p < 64 ? (x.lo >> p) & 1 : p < 128 ? (x.hi >> (p - 64)) & 1 : false;
}

// A text position: a token, or a group 251 members 252 (cut off by the end: still one position).
struct Cursor {
  const uchar* p;
  // Gives in `m` the word positions that accept the next text position, or false at the end. A
  // group gives the union of its members' masks; an empty group gives no bits but still counts as
  // a position.
  bool next(const QuadBit* masks, QuadBit& m) {
    const uchar c = *p;
    if (!c) return false;
    ++p;
    if (c != TeraToken::kAltOpen) {
      m = masks[c];
      return true;
    }
    m = QuadBit::kZero;
    while (*p && *p != TeraToken::kAltClose) m = m | masks[*p++];
    if (*p) ++p;
    return true;
  }
};

// Also lets row p match when this token fits row p - 1 and the previous one fitted row p. Word
// "ab", text "ba": at "a", m is bit 0 and `prev` bit 1, so bit 1 is added and the swap costs 1
// instead of 2.
inline QuadBit swap_mask(QuadBit m, QuadBit prev) {
  return m | (m.shl1() & prev);
}

// One column of the edit table as differences: bit p of `vp` means the distance rises by 1 from
// row p to p + 1, bit p of `vn` that it falls by 1.
struct Column {
  QuadBit vp, vn;
  // Advances by one text position. `s` is the step along the top row: bit 0 set makes it rise by 1
  // each time, zero keeps it at 0.
  void step(QuadBit eq, QuadBit s) {
    // The sum carries a match down through a run of `vp` bits, also from bit 63 into bit 64.
    const QuadBit hn = vp & (eq | ~(vp + (eq & vp)));
    const QuadBit x = hn.shl1();
    const QuadBit h = vn | ~(eq | vp | x);
    const QuadBit hs = h.shl1() | s;
    // Kept aside because the next line still needs the old `vn`.
    const QuadBit nvn = hs & (eq | vn);
    vp = x | ~(hs | eq | vn);
    vn = nvn;
  }
};

// See the short form: afterwards bits(vn) is the largest prefix sum of -1 less +1 steps.
inline void reduce_suffix(QuadBit& vp, QuadBit& vn) {
  // Each pass cancels rises against later falls. vp = 1, vn = 2 gives t = 1 and clears both; vp =
  // 2, vn = 1 keeps vn = 1. It repeats while a `vn` bit lies above the lowest `vp` bit.
  do {
    const QuadBit t = vn - vp;
    vn = vn & t;
    vp = vp & ~t;
  } while (vn > ((vp - QuadBit{1, 0}) ^ vp));
}

}  // namespace

int TeraQuadWord::build(const uchar* string) {
  if (!string) {
    positions = -1;
    return -1;
  }
  for (QuadBit& m : masks) m = QuadBit::kZero;
  masks[TeraToken::kWordSep] = QuadBit::bit(0);
  int p = 0;
  // Stopping at 127 positions leaves p at most 127, so the end bit set after the loop still fits.
  for (const uchar* s = string; *s && p < kMaxPositions;) {
    const uchar c = *s++;
    const QuadBit bit = QuadBit::bit(p);
    if (c == TeraToken::kAltOpen) {
      while (*s && *s != TeraToken::kAltClose) masks[*s] = masks[*s] | bit, ++s;
      if (!*s) break;
      ++s;
    } else if (c == TeraToken::kAnySeq || c == TeraToken::kWordSep) {
      // These two mark the place before position p and take no position themselves, hence the
      // `continue` past `++p`.
      masks[c] = masks[c] | bit;
      continue;
    } else {
      masks[c] = masks[c] | bit;
    }
    ++p;
  }
  masks[TeraToken::kWordSep] = masks[TeraToken::kWordSep] | QuadBit::bit(p);
  // "?" accepts every token, as in short words.
  if (const QuadBit any = masks[TeraToken::kAnyOne]; any.any())
    for (int t = 0; t < TeraToken::kAnyOne; ++t) masks[t] = masks[t] | any;
  // Must follow the loop above, which still needs the word's own "?" positions that this line
  // overwrites.
  masks[TeraToken::kAnyOne] = QuadBit::kOnes;
  positions = p;
  return p;
}

int TeraQuadWord::count(const uchar* text, ModelFunc f, int options) const {
  if (!text || positions < 0) return -1;
  const bool trans = options & Opt::TRANSPOSE;
  Cursor cur{text};
  QuadBit m, prev;
  int n = 0, k = 0;
  while (n < 128 && cur.next(masks, m)) {
    k += test(trans ? swap_mask(m, prev) : m, n);
    prev = m;
    ++n;
  }
  return f ? f(positions, k, n) : k;
}

int TeraQuadWord::lcs(const uchar* text, ModelFunc f) const {
  if (!text || positions < 0) return -1;
  const QuadBit rows = QuadBit::low(positions);
  Cursor cur{text};
  QuadBit v, m;
  int n = 0;
  while (cur.next(masks, m)) {
    ++n;
    m = m & rows;
    // Each set bit of `v` stands for one unit of common length. Word "aba", text "aa": m = 5 gives
    // v = 1, then v = 5, so the result is 2.
    if (m.any()) v = (v | m) & (v - (m & ~v));
  }
  const int k = bits(v);
  return f ? f(positions, k, n) : k;
}

int TeraQuadWord::leven(const uchar* text, ModelFunc f, int options) const {
  if (!text || positions < 0) return -1;
  if (options & Opt::DELETE_SUFFIX) return ACE_ERROR("!(options & DELETE_SUFFIX)", -1, -1);
  const int m = positions;
  const QuadBit rows = QuadBit::low(m);
  const bool ins_prefix = options & Opt::INSERT_PREFIX;
  const bool del_prefix = options & Opt::DELETE_PREFIX;
  const bool trans = options & Opt::TRANSPOSE;
  const bool no_glob = options & Opt::NO_GLOB;
  Column col{ins_prefix ? QuadBit::kZero : QuadBit::kOnes, QuadBit::kZero};
  const QuadBit s = del_prefix ? QuadBit::kZero : QuadBit{1, 0};
  QuadBit prev, mask;
  int n = 0;
  Cursor cur{text};
  for (const uchar* p = text;; ++n) {
    if (no_glob) {
      if (!*p) break;
      mask = masks[*p++];
    } else if (!cur.next(masks, mask)) {
      break;
    }
    mask = mask & rows;
    // The swap shifts a bit upwards and can leave the rows, so the mask is cut again; `prev` keeps
    // the mask without swaps.
    col.step(trans ? swap_mask(mask, prev) & rows : mask, s);
    prev = mask;
  }
  int d, k;
  if (options & Opt::INSERT_SUFFIX) {
    reduce_suffix(col.vp, col.vn);
    k = bits(col.vn);
    d = n - k;
  } else {
    // Net fall down the last column. Only `vp` needs cutting, since it starts with ones above the
    // rows. Word "abc", text "abd": the column reads 3, 2, 1, 1, so r = 2 and d = 3 - 2 = 1.
    const int r = bits(col.vn) - bits(col.vp & rows);
    d = del_prefix ? -r : n - r;
    if (ins_prefix && del_prefix)
      k = (m < n ? m : n) - d;
    else if (ins_prefix)
      k = n - d;
    else if (del_prefix)
      k = m - d;
    else
      k = (m > n ? m : n) - d;
  }
  return f ? f(m, k, n) : d;
}

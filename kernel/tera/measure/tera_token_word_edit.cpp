// Edit-distance measures of the token word: Levenshtein with free ends, placement and the
// half-cost distance, written once over the bit-vector type and instantiated for the short
// and the long form (this file defines both classes' members for them).
//
// Rows of the edit table are word positions (bit p: row p + 1), columns text positions. Every
// text mask is cut to the word's rows: the bits above them stand for no position, and a text
// token 250 (all ones) would otherwise make them match and count.

#include "kernel/tera/measure/tera_token_word.h"
#include "kernel/tera/measure/tera_token_word_core.h"
#include "kernel/tera/measure/tera_word_option.h"
#include "kernel/tera/text/tera_token.h"

using namespace tera_word_core;
using uchar = unsigned char;
using Opt = TeraWordOption;

namespace {

// The column pass over a whole text, reading bytes (NO_GLOB) or positions. `after_step` sees
// the column after every text position.
template <class T, bool kNoGlob, bool kTrans, class AfterStep>
int run_columns(const T* masks, T rows, const uchar* text, T s, Column<T>& col,
                AfterStep after_step) {
  T prev{}, m;
  int n = 0;
  TextCursor<T> cur{text};
  const uchar* byte = text;
  while (true) {
    if constexpr (kNoGlob) {
      if (!*byte) break;
      m = masks[*byte++];
    } else if (!cur.next(masks, m)) {
      break;
    }
    m &= rows;
    if constexpr (kTrans) {
      col.step(swap_mask(m, prev) & rows, s);
      prev = m;
    } else {
      col.step(m, s);
    }
    ++n;
    after_step(col);
  }
  return n;
}

template <class T, class AfterStep>
int run_columns(const T* masks, T rows, const uchar* text, T s, Column<T>& col, int options,
                AfterStep after_step) {
  const bool trans = options & Opt::TRANSPOSE;
  if (options & Opt::NO_GLOB)
    return trans ? run_columns<T, true, true>(masks, rows, text, s, col, after_step)
                 : run_columns<T, true, false>(masks, rows, text, s, col, after_step);
  return trans ? run_columns<T, false, true>(masks, rows, text, s, col, after_step)
               : run_columns<T, false, false>(masks, rows, text, s, col, after_step);
}

template <class T>
int factor_of(WordMasks<T> w, const uchar* text, TeraEval::ModelFunc f, int options);

template <class T>
int leven_of(WordMasks<T> w, const uchar* text, TeraEval::ModelFunc f, int options) {
  if (!text || w.m < 0) return -1;
  if (options & Opt::DELETE_SUFFIX) return factor_of(w, text, f, options);
  const int m = w.m;
  const T rows = low_mask<T>(m);
  const bool ins_prefix = options & Opt::INSERT_PREFIX;
  const bool del_prefix = options & Opt::DELETE_PREFIX;
  Column<T> col{ins_prefix ? T{} : ones<T>(), T{}, T{}, T{}};
  const T s = del_prefix ? T{} : T{1};
  const int n = run_columns(w.masks, rows, text, s, col, options, [](const Column<T>&) {});
  int d, k;
  if (options & Opt::INSERT_SUFFIX) {
    reduce_suffix(col.vp, col.vn);
    k = bits(col.vn);
    d = n - k;
  } else {
    const int r = bits(col.vn) - bits(col.vp & rows);
    d = del_prefix ? -r : n - r;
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

// The placement of the whole word against a stretch of the text ending anywhere (and starting
// anywhere with DELETE_PREFIX). Without DELETE_SUFFIX it is leven itself, in both forms.
template <class T>
int factor_of(WordMasks<T> w, const uchar* text, TeraEval::ModelFunc f, int options) {
  if (!text || w.m < 0) return -1;
  if (!(options & Opt::DELETE_SUFFIX)) return leven_of(w, text, f, options);
  const int m = w.m;
  const T rows = low_mask<T>(m);
  const T top = top_bit<T>(m);
  const T s = options & Opt::DELETE_PREFIX ? T{} : T{1};
  Column<T> col{ones<T>(), T{}, T{}, T{}};
  // cur is D[m][0] - D[m][j]; best its largest value so far.
  int cur = 0, best = 0;
  const int n = run_columns(w.masks, rows, text, s, col, options, [&](const Column<T>& c) {
    if (c.hn & top) {
      if (++cur > best) best = cur;
    } else if (c.h & top) {
      --cur;
    }
  });
  int d, k;
  if (options & Opt::INSERT_SUFFIX) {
    reduce_suffix(col.vp, col.vn);
    const int c = bits(col.vn);
    const int a = best - max_of(0, m - n);
    const int b = c - max_of(0, n - m);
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

template <class T>
int half_lev_of(WordMasks<T> w, const T* halfs, const uchar* text, TeraEval::ModelFunc f,
                int options) {
  if (!text || w.m < 0 || !halfs) return -1;
  const int m = w.m;
  const T rows = low_mask<T>(m);
  const bool trans = options & Opt::TRANSPOSE;
  T a = ones<T>(), b = ones<T>(), c{}, g0{}, prev_f{}, prev_h{};
  int n = 0;
  for (const uchar* p = text; *p; ++p, ++n) {
    T fm = w.masks[*p] & rows, hm = halfs[*p] & rows;
    if (trans) {
      const T pf = fm, ph = hm;
      fm |= (fm << 1) & prev_f & rows;
      hm |= (hm << 1) & prev_h & rows;
      prev_f = pf;
      prev_h = ph;
    }
    const T x1 = (((~a - (fm & a)) | fm) & a) << 1;
    const T g = fm | c | x1;
    const T k = (g & b) | (hm & a);
    const T x2 = (((~a - k) & a) | k) << 1;
    const T l2 = hm | g0 | x2;
    const T p1 = (g | b) & (l2 | a) & ~g0;
    const T p2 = (g | ~g0) & ~c & (l2 | b);
    const T nc = g & ~(p2 << 1);
    const T ng0 = (g & ~(p1 << 1)) | (l2 & ~(p2 << 1));
    const T nb = x2 | ~((g | ~(p1 << 1)) & (l2 | ~(p2 << 1)));
    const T na = x1 | ~((l2 | ~(p1 << 1)) & (g | ~x2));
    a = na;
    b = nb;
    c = nc;
    g0 = ng0;
  }
  const int h = bits(c) + bits(g0) + max_of(0, 2 * (m - n)) - bits(b & rows) - bits(a & rows);
  return f && h != 0 ? f(2 * n, h, 2 * m) : h;
}

}  // namespace

int TeraTokenWord::leven(const uchar* text, ModelFunc f, int options) const {
  if (quad) return quad->leven(text, f, options);
  return leven_of(word_of(*this), text, f, options);
}
int TeraQuadWord::leven(const uchar* text, ModelFunc f, int options) const {
  return leven_of(word_of(*this), text, f, options);
}

int TeraTokenWord::factor(const uchar* text, ModelFunc f, int options) const {
  if (quad) return quad->factor(text, f, options);
  return factor_of(word_of(*this), text, f, options);
}
int TeraQuadWord::factor(const uchar* text, ModelFunc f, int options) const {
  return factor_of(word_of(*this), text, f, options);
}

// The long form has no half-cost distance of its own: the same recurrence on its masks.
int TeraTokenWord::half_lev(const uchar* text, ModelFunc f, int options) const {
  if (quad) return half_lev_of(word_of(*quad), quad_halfs.get(), text, f, options);
  return half_lev_of(word_of(*this), halfs, text, f, options);
}

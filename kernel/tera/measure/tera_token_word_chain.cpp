// The token word's chain measures: subset, superset, subword, their alignment marks and the
// word match. The chain state is a set of positions at which the next found item may stand.
// Written once over the bit-vector type and instantiated for the short and the long form (this
// file defines both classes' members for them).

#include <cstring>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/tera/measure/tera_token_word.h"
#include "kernel/tera/measure/tera_token_word_core.h"
#include "kernel/tera/measure/tera_word_option.h"
#include "kernel/tera/text/tera_token.h"

using namespace tera_word_core;

namespace {

using uchar = unsigned char;

// One chain step; true for a hit.
template <class T>
inline bool chain_step(T& b, T v) {
  if (b & v) {
    b = (b & v) << 1;
    return true;
  }
  b = b | ((b | v) << 1);
  return false;
}

// Every active position extends up to and including the next word boundary of `w`.
template <class T>
inline T spread_to_boundary(T b, T w) {
  return b | (w ^ ((w & ~b) - b));
}

// Writes a string backwards in front of the end of an edit buffer.
struct BackWriter {
  char* p;
  void put(const char* s) {
    const size_t n = std::strlen(s);
    p -= n;
    std::memcpy(p, s, n);
  }
};

// What the forward chain leaves for the marking: per counted position the state in front of
// it, its plain mask and whether it was a hit; state[K] is the final state.
template <class T>
struct ChainTrace {
  std::vector<T> state, plain;
  std::vector<char> hit;
};

// Builds the alignment marks of a traced chain from its end. `words` switches on the word
// match's handling of word boundaries (w = the boundaries). Sets *aborted when the chain lost
// every word position ("Y"); the string written so far is returned.
template <class T>
const char* chain_marks(const ChainTrace<T>& t, int m, T w, bool trans, bool append, bool words,
                        AceAttach* arena, bool* aborted) {
  const int K = static_cast<int>(t.hit.size());
  // At most four characters per position, the closing and opening marks, and the word marks.
  char* end = TeraTokenWord::edit_buffer(2 * K, m + 1, arena);
  BackWriter out{end};
  *aborted = false;
  const T F = T{1} << m;
  const T upto_m = low_mask<T>(m + 1);
  const T fin = t.state[K];
  if (!(fin & F)) out.put(words && (fin & w) ? "|" : "/");
  T g = highest(fin & upto_m);
  T wm = g;
  bool swap = false;
  for (int k = K - 1; k >= 0; --k) {
    const T h = t.state[k], l = t.plain[k];
    const T A = g & (l << 1), B = g & (h << 1);
    if (t.hit[k]) {
      if (A && B) {
        out.put("=");
        g >>= 1;
        wm |= g;
      } else if (trans && k >= 1 && B && ((t.plain[k - 1] << 1) & (l << 2) & g)) {
        out.put("<");
        g >>= 1;
        wm |= g;
        swap = true;
      } else if (!words) {
        wm |= g;
      } else {
        const T Z = l & h, C = g - T{1};
        T D;
        bool jump;
        if (!(Z & C)) {
          D = lowest(Z);
          jump = true;
        } else {
          D = highest(Z & at_or_below(g));
          jump = (Z & C) <= (C & w);
        }
        if (!(g & w)) out.put("*");
        if (jump) out.put(Z & (w >> 1) ? "|" : "*|");
        out.put("=");
        wm |= D;
        g = D;
      }
      continue;
    }
    if (!A && B) {
      g >>= 1;
      if (swap) {
        out.put(">");
        wm |= g;
      } else {
        out.put("o");
      }
    } else if (h & g) {
      out.put("x");
    } else if (!A) {
      if (words) {
        T D;
        bool jump;
        if (!g) {
          D = highest(h & upto_m);
          jump = true;
        } else {
          const T C = g - T{1};
          jump = (h & C) <= (C & w);
          D = (h & C) ? highest(h & C) : highest(h & upto_m);
        }
        if (!D) {
          out.put("Y");
          *aborted = true;
          return out.p;
        }
        if (!(g & w)) out.put("*");
        if (jump) out.put("|");
        out.put(h & w ? "x" : "o");
        if (!(h & (w >> 1))) out.put("*");
        g = D;
      }
    } else if (g & (h << 2)) {
      out.put("+=");
      wm |= g >> 1;
      g >>= 2;
    } else {
      const T D = highest(h & upto_m);
      if (!D) {
        out.put("Y");
        *aborted = true;
        return out.p;
      }
      out.put(D > g ? "\\=" : "/=");
      wm |= g >> 1;
      g = D;
    }
    swap = false;
  }
  if (words && g != T{1}) out.put("|");
  if (append) {
    out.put(",");
    for (int p = m - 1; p >= 0; --p) out.put(test(wm, p) ? "=" : "o");
  }
  return out.p;
}

}  // namespace

void TeraTokenWord::Match::update(int hits, int positions, int value) {
  const int diff = positions - last_pos, diff2 = hits - last_hits;
  if (accepts(diff, diff2)) {
    if (pending_span > 0) {
      span += pending_span;
      matched += pending_matched;
      pending_span = pending_matched = 0;
    }
    span += diff;
    matched += diff2;
    *end_out = value;
  } else if (span != 0) {
    pending_span += diff;
    pending_matched += diff2;
  } else {
    *start_out = value;
  }
  last_pos = positions;
  last_hits = hits;
  last_value = value;
}

char* TeraTokenWord::edit_buffer(int len, int extra, AceAttach* arena) {
  if (!arena || len < 0 || extra < 0) return nullptr;
  const int64_t size = 2 * int64_t{len} + extra + 12;
  char* buf = static_cast<char*>(arena->alloc(size));
  buf[size - 1] = 0;
  return buf + size - 1;
}

namespace {

template <class T>
int eval_hits(const T* entries, TeraEval::ModelFunc f, int c, int e) {
  if (c < 1) return 0;
  if (!entries) return -1;
  T b = ones<T>();
  int hits = 0;
  for (int i = 0; i < c; ++i) hits += chain_step(b, entries[i]);
  return f && hits ? f(c, hits, e) : hits;
}

// Text masks are cut to the word's rows throughout: a text token 250 (or the end bit of
// masks[253]) stands for no word position at or beyond m, so it must not count as found.
template <class T>
int subset_of(WordMasks<T> w, const uchar* text, TeraEval::ModelFunc f, int options) {
  if (!text || w.m < 0) return -1;
  const bool trans = options & TeraWordOption::TRANSPOSE;
  const T rows = low_mask<T>(w.m);
  TextCursor<T> cur{text};
  T b = ones<T>(), m, prev{};
  int hits = 0, j = 0;
  for (;;) {
    const uchar c = *cur.p;
    if (!cur.next(w.masks, m)) break;
    if (c != TeraToken::kWordSep && c != TeraToken::kAnySeq) {
      hits += chain_step(b, (trans ? swap_mask(m, prev) : m) & rows);
      ++j;
    }
    prev = m;
  }
  return f && hits ? f(w.m, hits, j) : hits;
}

// The superset chain over per-word-position entries E of text-position bits: one bit per text
// position up to the entry's width; positions beyond it have no bit.
template <class T, class E>
int superset_chain(WordMasks<T> w, const uchar* text, bool trans) {
  E entry[Width<T>::kBits - 1] = {};
  const T rows = low_mask<T>(w.m);
  TextCursor<T> cur{text};
  T v, prev{};
  for (int x = 0; x < Width<E>::kBits && cur.next(w.masks, v); ++x) {
    const T e = trans ? swap_mask(v, prev) : v;
    prev = v;
    for (T r = e & rows; r; r &= r - T{1}) entry[lowest_index(r)] |= E{1} << x;
  }
  return eval_hits(entry, nullptr, w.m, 0);
}

template <class T>
int superset_of(WordMasks<T> w, const uchar* text, TeraEval::ModelFunc f, int options) {
  if (!text || w.m < 0) return -1;
  const bool trans = options & TeraWordOption::TRANSPOSE;
  const int count = text_positions(text);
  if (w.m < 1) return 0;
  const int hits = count <= 63 ? superset_chain<T, uint64_t>(w, text, trans)
                               : superset_chain<T, QuadBit>(w, text, trans);
  return f && hits ? f(w.m, hits, count) : hits;
}

template <class T>
int subword_of(WordMasks<T> w, const uchar* text, TeraEval::ModelFunc f, int options) {
  if (!text || w.m < 0) return -1;
  const bool trans = options & TeraWordOption::TRANSPOSE;
  const T rows = low_mask<T>(w.m);
  const T W = w.masks[TeraToken::kWordSep];
  TextCursor<T> cur{text};
  T b = W, m, prev{};
  int hits = 0, count = 0;
  for (;;) {
    const uchar c = *cur.p;
    if (!cur.next(w.masks, m)) break;
    if (c == TeraToken::kWordSep) {
      if (b & W) b |= W;
    } else if (c == TeraToken::kAnySeq) {
      b = spread_to_boundary(b, W);
      prev = T{};
    } else {
      hits += chain_step(b, (trans ? swap_mask(m, prev) : m) & rows);
      prev = m;
      ++count;
    }
  }
  const int r = hits - ((b & W) ? 0 : 1);
  return f && r ? f(w.m, r, count) : r;
}

template <class T>
const char* subset_mark_of(WordMasks<T> w, const uchar* text, int options, AceAttach* arena) {
  if (!text || w.m < 0 || !arena) return "";
  const bool trans = options & TeraWordOption::TRANSPOSE;
  const T rows = low_mask<T>(w.m);
  ChainTrace<T> t;
  TextCursor<T> cur{text};
  T b = ones<T>(), m, prev{};
  for (;;) {
    const uchar c = *cur.p;
    if (!cur.next(w.masks, m)) break;
    if (c != TeraToken::kWordSep && c != TeraToken::kAnySeq) {
      t.state.push_back(b);
      t.plain.push_back(m & rows);
      t.hit.push_back(chain_step(b, (trans ? swap_mask(m, prev) : m) & rows));
    }
    prev = m;
  }
  t.state.push_back(b);
  bool aborted;
  return chain_marks(t, w.m, w.masks[TeraToken::kWordSep], trans,
                     options & TeraWordOption::APPEND_MATCH, false, arena, &aborted);
}

// `zero_ends`: the long form writes 0 to start and end first.
template <class T>
int word_match_of(WordMasks<T> w, const uchar* text, int* start, int* end, int options,
                  const char** marks, AceAttach* arena, bool zero_ends) {
  if (!text || w.m < 0 || !start || !end || (marks && !arena)) return -1;
  if (marks) *marks = "";
  if (zero_ends) *start = *end = 0;
  const bool trans = options & TeraWordOption::TRANSPOSE;
  const T rows = low_mask<T>(w.m);
  const T W = w.masks[TeraToken::kWordSep];
  ChainTrace<T> t;
  TeraTokenWord::Match run(start, end);
  TextCursor<T> cur{text};
  T state = W, m, prev{};
  int hits = 0, i = 0;
  for (;;) {
    const uchar c = *cur.p;
    const int o = static_cast<int>(cur.p - text);
    if (!cur.next(w.masks, m)) break;
    if (c == TeraToken::kAnySeq) {
      state = spread_to_boundary(state, W);
      prev = T{};
    } else if (c == TeraToken::kWordSep) {
      if (state & W) state |= W;
      run.update(hits, i, o);
    } else {
      if (marks) {
        t.state.push_back(state);
        t.plain.push_back(m & rows);
      }
      const bool hit = chain_step(state, (trans ? swap_mask(m, prev) : m) & rows);
      if (marks) t.hit.push_back(hit);
      hits += hit;
      prev = m;
      ++i;
    }
  }
  if (!(state & W)) --hits;
  run.update(hits, i, static_cast<int>(std::strlen(reinterpret_cast<const char*>(text))) - 1);
  int quality = run.span >= 1 ? 255 * run.matched / run.span : 0;
  if (quality == 0) quality = i == 0 ? 0 : 255 * hits / i;
  if (marks) {
    t.state.push_back(state);
    bool aborted;
    *marks = chain_marks(t, w.m, W, trans, options & TeraWordOption::APPEND_MATCH, true, arena,
                         &aborted);
    if (aborted) return -1;
  }
  return quality;
}

}  // namespace

int TeraTokenWord::subset_eval_hits(const uint64_t* entries, ModelFunc f, int c, int e) {
  return eval_hits(entries, f, c, e);
}
int TeraQuadWord::subset_eval_hits(const QuadBit* entries, ModelFunc f, int c, int e) {
  return eval_hits(entries, f, c, e);
}

int TeraTokenWord::subset(const uchar* text, ModelFunc f, int options) const {
  if (quad) return quad->subset(text, f, options);
  return subset_of(word_of(*this), text, f, options);
}
int TeraQuadWord::subset(const uchar* text, ModelFunc f, int options) const {
  return subset_of(word_of(*this), text, f, options);
}

int TeraTokenWord::superset(const uchar* text, ModelFunc f, int options) const {
  if (quad) return quad->superset(text, f, options);
  return superset_of(word_of(*this), text, f, options);
}
int TeraQuadWord::superset(const uchar* text, ModelFunc f, int options) const {
  return superset_of(word_of(*this), text, f, options);
}

int TeraTokenWord::subword(const uchar* text, ModelFunc f, int options) const {
  if (quad) return quad->subword(text, f, options);
  return subword_of(word_of(*this), text, f, options);
}
int TeraQuadWord::subword(const uchar* text, ModelFunc f, int options) const {
  return subword_of(word_of(*this), text, f, options);
}

const char* TeraTokenWord::subset_mark(const uchar* text, int options, AceAttach* arena) const {
  if (quad) return quad->subset_mark(text, options, arena);
  return subset_mark_of(word_of(*this), text, options, arena);
}
const char* TeraQuadWord::subset_mark(const uchar* text, int options, AceAttach* arena) const {
  return subset_mark_of(word_of(*this), text, options, arena);
}

int TeraTokenWord::wordMatch(const uchar* text, int* start, int* end, int options,
                             const char** marks, AceAttach* arena) const {
  if (quad) return quad->wordMatch(text, start, end, options, marks, arena);
  return word_match_of(word_of(*this), text, start, end, options, marks, arena, false);
}
int TeraQuadWord::wordMatch(const uchar* text, int* start, int* end, int options,
                            const char** marks, AceAttach* arena) const {
  return word_match_of(word_of(*this), text, start, end, options, marks, arena, true);
}

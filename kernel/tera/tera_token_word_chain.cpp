// The token word's chain measures: subset, superset, subword, their alignment marks and the
// word match. The chain state is a set of positions at which the next found item may stand.

#include <bit>
#include <cstring>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/tera/tera_token.h"
#include "kernel/tera/tera_token_word.h"
#include "kernel/tera/tera_token_word_core.h"
#include "kernel/tera/tera_word_option.h"

using namespace tera_word_core;

namespace {

using uchar = unsigned char;
__extension__ typedef unsigned __int128 u128;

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
inline uint64_t spread_to_boundary(uint64_t b, uint64_t w) {
  return b | (w ^ ((w & ~b) - b));
}

inline uint64_t highest(uint64_t x) {
  return x ? uint64_t{1} << (63 - std::countl_zero(x)) : 0;
}
inline uint64_t lowest(uint64_t x) {
  return x & (~x + 1);
}
// The bits at or below bit b (b a single bit, or 0 for none).
inline uint64_t at_or_below(uint64_t b) {
  return b ? b | (b - 1) : 0;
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
struct ChainTrace {
  std::vector<uint64_t> state, plain;
  std::vector<char> hit;
};

// Builds the alignment marks of a traced chain from its end. `words` switches on the word
// match's handling of word boundaries (w = the boundaries). Sets *aborted when the chain lost
// every word position ("Y"); the string written so far is returned.
const char* chain_marks(const ChainTrace& t, int m, uint64_t w, bool trans, bool append, bool words,
                        AceAttach* arena, bool* aborted) {
  const int K = static_cast<int>(t.hit.size());
  // At most four characters per position, the closing and opening marks, and the word marks.
  char* end = TeraTokenWord::edit_buffer(2 * K, m + 1, arena);
  BackWriter out{end};
  *aborted = false;
  const uint64_t F = uint64_t{1} << m;
  const uint64_t upto_m = low_mask(m + 1);
  const uint64_t fin = t.state[K];
  if (!(fin & F)) out.put(words && (fin & w) ? "|" : "/");
  uint64_t g = highest(fin & upto_m);
  uint64_t wm = g;
  bool swap = false;
  for (int k = K - 1; k >= 0; --k) {
    const uint64_t h = t.state[k], l = t.plain[k];
    const uint64_t A = g & (l << 1), B = g & (h << 1);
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
        const uint64_t Z = l & h, C = g - 1;
        uint64_t D;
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
        uint64_t D;
        bool jump;
        if (!g) {
          D = highest(h & upto_m);
          jump = true;
        } else {
          const uint64_t C = g - 1;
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
      const uint64_t D = highest(h & upto_m);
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
  if (words && g != 1) out.put("|");
  if (append) {
    out.put(",");
    for (int p = m - 1; p >= 0; --p) out.put(wm >> p & 1 ? "=" : "o");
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

int TeraTokenWord::subset_eval_hits(const uint64_t* entries, ModelFunc f, int c, int e) {
  if (c < 1) return 0;
  if (!entries) return -1;
  uint64_t b = ~uint64_t{0};
  int hits = 0;
  for (int i = 0; i < c; ++i) hits += chain_step(b, entries[i]);
  return f && hits ? f(c, hits, e) : hits;
}

// Text masks are cut to the word's rows throughout: a text token 250 (or the end bit of
// masks[253]) stands for no word position at or beyond m, so it must not count as found.
int TeraTokenWord::subset(const uchar* text, ModelFunc f, int options) const {
  if (!text || positions < 0) return -1;
  const bool trans = options & TeraWordOption::TRANSPOSE;
  const uint64_t rows = low_mask(positions);
  TextCursor cur{text};
  uint64_t b = ~uint64_t{0}, m, prev = 0;
  int hits = 0, j = 0;
  for (;;) {
    const uchar c = *cur.p;
    if (!cur.next(masks, m)) break;
    if (c != TeraToken::kWordSep && c != TeraToken::kAnySeq) {
      hits += chain_step(b, (trans ? swap_mask(m, prev) : m) & rows);
      ++j;
    }
    prev = m;
  }
  return f && hits ? f(positions, hits, j) : hits;
}

namespace {

// The superset chain over per-word-position entries of text-position bits.
template <class T>
int superset_chain(const uint64_t* masks, const uchar* text, int m, bool trans, int bits_max) {
  T entry[TeraTokenWord::kMaxPositions] = {};
  TextCursor cur{text};
  uint64_t v, prev = 0;
  for (int x = 0; cur.next(masks, v); ++x) {
    const uint64_t e = trans ? swap_mask(v, prev) : v;
    prev = v;
    if (x >= bits_max) continue;  // no bit for the positions beyond the entries
    for (uint64_t r = e & low_mask(m); r; r &= r - 1) entry[std::countr_zero(r)] |= T{1} << x;
  }
  T b = ~T{0};
  int hits = 0;
  for (int p = 0; p < m; ++p) hits += chain_step(b, entry[p]);
  return hits;
}

}  // namespace

int TeraTokenWord::superset(const uchar* text, ModelFunc f, int options) const {
  if (!text || positions < 0) return -1;
  const bool trans = options & TeraWordOption::TRANSPOSE;
  const int count = text_positions(text);
  if (positions < 1) return 0;
  const int hits = count <= 63 ? superset_chain<uint64_t>(masks, text, positions, trans, 64)
                               : superset_chain<u128>(masks, text, positions, trans, 128);
  return f && hits ? f(positions, hits, count) : hits;
}

int TeraTokenWord::subword(const uchar* text, ModelFunc f, int options) const {
  if (!text || positions < 0) return -1;
  const bool trans = options & TeraWordOption::TRANSPOSE;
  const uint64_t rows = low_mask(positions);
  const uint64_t W = masks[TeraToken::kWordSep];
  TextCursor cur{text};
  uint64_t b = W, m, prev = 0;
  int hits = 0, count = 0;
  for (;;) {
    const uchar c = *cur.p;
    if (!cur.next(masks, m)) break;
    if (c == TeraToken::kWordSep) {
      if (b & W) b |= W;
    } else if (c == TeraToken::kAnySeq) {
      b = spread_to_boundary(b, W);
      prev = 0;
    } else {
      hits += chain_step(b, (trans ? swap_mask(m, prev) : m) & rows);
      prev = m;
      ++count;
    }
  }
  const int r = hits - ((b & W) ? 0 : 1);
  return f && r ? f(positions, r, count) : r;
}

const char* TeraTokenWord::subset_mark(const uchar* text, int options, AceAttach* arena) const {
  if (!text || positions < 0 || !arena) return "";
  const bool trans = options & TeraWordOption::TRANSPOSE;
  const uint64_t rows = low_mask(positions);
  ChainTrace t;
  TextCursor cur{text};
  uint64_t b = ~uint64_t{0}, m, prev = 0;
  for (;;) {
    const uchar c = *cur.p;
    if (!cur.next(masks, m)) break;
    if (c != TeraToken::kWordSep && c != TeraToken::kAnySeq) {
      t.state.push_back(b);
      t.plain.push_back(m & rows);
      t.hit.push_back(chain_step(b, (trans ? swap_mask(m, prev) : m) & rows));
    }
    prev = m;
  }
  t.state.push_back(b);
  bool aborted;
  return chain_marks(t, positions, masks[TeraToken::kWordSep], trans,
                     options & TeraWordOption::APPEND_MATCH, false, arena, &aborted);
}

int TeraTokenWord::wordMatch(const uchar* text, int* start, int* end, int options,
                             const char** marks, AceAttach* arena) const {
  if (!text || positions < 0 || !start || !end || (marks && !arena)) return -1;
  if (marks) *marks = "";
  const bool trans = options & TeraWordOption::TRANSPOSE;
  const uint64_t rows = low_mask(positions);
  const uint64_t W = masks[TeraToken::kWordSep];
  ChainTrace t;
  Match run(start, end);
  TextCursor cur{text};
  uint64_t state = W, m, prev = 0;
  int hits = 0, i = 0;
  for (;;) {
    const uchar c = *cur.p;
    const int o = static_cast<int>(cur.p - text);
    if (!cur.next(masks, m)) break;
    if (c == TeraToken::kAnySeq) {
      state = spread_to_boundary(state, W);
      prev = 0;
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
    *marks = chain_marks(t, positions, W, trans, options & TeraWordOption::APPEND_MATCH, true,
                         arena, &aborted);
    if (aborted) return -1;
  }
  return quality;
}

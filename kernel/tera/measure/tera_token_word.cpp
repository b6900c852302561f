// Building the token word and its positional and subsequence measures. Every measure is
// written once over the bit-vector type and instantiated for the short masks (uint64_t) and
// the long form's (QuadBit); this file defines both classes' members for these measures.

#include "kernel/tera/measure/tera_token_word.h"

#include <cstring>

#include "kernel/ace/ace_attach.h"
#include "kernel/tera/measure/tera_token_word_core.h"
#include "kernel/tera/measure/tera_word_option.h"
#include "kernel/tera/text/tera_token.h"
#include "kernel/tera/text/tera_token_glob.h"

using namespace tera_word_core;
using uchar = unsigned char;

namespace {

// Positions of a word as `build` walks it: a group cut off by a 0 takes no position, an empty
// group takes one. Stops counting past `limit`.
int walk_positions(const uchar* s, int limit) {
  int p = 0;
  while (*s && p <= limit) {
    const uchar c = *s++;
    if (c == TeraToken::kAltOpen) {
      while (*s && *s != TeraToken::kAltClose) ++s;
      if (!*s) break;
      ++s;
      ++p;
    } else if (c != TeraToken::kAnySeq && c != TeraToken::kWordSep) {
      ++p;
    }
  }
  return p;
}

// --- Positional measures (the text positions read are capped at the mask width) --------------

template <class T>
int count_of(WordMasks<T> w, const uchar* text, TeraEval::ModelFunc f, int options) {
  if (!text || w.m < 0) return -1;
  const bool trans = options & TeraWordOption::TRANSPOSE;
  TextCursor<T> cur{text};
  T m, prev{};
  int n = 0, k = 0;
  while (n < Width<T>::kBits && cur.next(w.masks, m)) {
    k += test(trans ? swap_mask(m, prev) : m, n);
    prev = m;
    ++n;
  }
  return f ? f(w.m, k, n) : k;
}

template <class T>
const char* count_mark_of(WordMasks<T> w, const uchar* text, int options, AceAttach* arena) {
  if (!text || w.m < 0 || !arena) return "";
  const bool trans = options & TeraWordOption::TRANSPOSE;
  char* out = static_cast<char*>(arena->alloc(Width<T>::kBits + 1));
  TextCursor<T> cur{text};
  T m, prev{};
  int n = 0;
  while (n < Width<T>::kBits && cur.next(w.masks, m)) {
    if (test(m, n)) {
      out[n] = '=';
    } else if (trans && test((m << 1) & prev, n)) {
      out[n - 1] = '>';
      out[n] = '<';
    } else {
      out[n] = 'o';
    }
    prev = m;
    ++n;
  }
  out[n] = 0;
  return out;
}

template <class T>
int app_count_of(WordMasks<T> w, const uchar* text, TeraEval::ModelFunc f) {
  if (!text || w.m < 0) return -1;
  // Bits at and above the word's length are no word positions, even for a text token 250.
  const T rows = low_mask<T>(w.m);
  TextCursor<T> cur{text};
  T m, found{};
  int n = 0;
  while (n < Width<T>::kBits && cur.next(w.masks, m)) {
    const T window = n == 0 ? T{3} : T{7} << (n - 1);
    found |= m & window & rows;
    ++n;
  }
  const int k = bits(found);
  if (k == 0) return 0;
  return f ? f(w.m, k, n) : k;
}

template <class T>
int wildcard_of(WordMasks<T> w, const uchar* text) {
  if (!text || w.m < 0) return -1;
  TextCursor<T> cur{text};
  T d{1}, m;
  const T any_run = w.masks[TeraToken::kAnySeq];
  while (d && cur.next(w.masks, m)) d = tera_glob_step(d, any_run, m);
  return test(d, w.m) ? 1 : 0;
}

// --- Subsequence measures ----------------------------------------------------------------------

// One step of the subsequence state: bits(v) is the longest common subsequence so far.
template <class T>
inline T lcs_step(T v, T m) {
  return (v | m) & (v - (m & ~v));
}

template <class T>
int lcs_of(WordMasks<T> w, const uchar* text, TeraEval::ModelFunc f) {
  if (!text || w.m < 0) return -1;
  const T rows = low_mask<T>(w.m);
  TextCursor<T> cur{text};
  T v{}, m;
  int n = 0;
  while (cur.next(w.masks, m)) {
    ++n;
    m &= rows;
    if (m) v = lcs_step(v, m);
  }
  const int k = bits(v);
  return f ? f(w.m, k, n) : k;
}

// Writes a gap of x text and y word positions in front of `w` (moving towards the start):
// the surplus first, then the pairs.
char* put_gap(char* w, int x, int y) {
  for (int i = 0; i < (x < y ? x : y); ++i) *--w = 'o';
  for (int i = 0; i < (x > y ? x - y : y - x); ++i) *--w = x > y ? 'x' : '+';
  return w;
}

template <class T>
const char* lcs_mark_of(WordMasks<T> word, const uchar* text, AceAttach* arena) {
  if (!text || word.m < 0 || !arena) return "";
  const int m = word.m;
  const int n = text_positions(text);
  AceAttach local;
  T* state = local.alloc_array<T>(n > 0 ? n : 1);
  const T rows = low_mask<T>(m);
  TextCursor<T> cur{text};
  T v{}, mask;
  for (int j = 0; cur.next(word.masks, mask); ++j) {
    mask &= rows;
    if (mask) v = lcs_step(v, mask);
    state[j] = v;
  }
  char* out = static_cast<char*>(arena->alloc(m + n + 1));
  char* w = out + m + n;
  *w = 0;
  int j = n - 1, p = m - 1;
  while (j >= 0 && p >= 0) {
    int gap_word = 0;
    while (p >= 0 && !test(state[j], p)) --p, ++gap_word;
    if (p < 0) {
      w = put_gap(w, j + 1, gap_word);
      j = -1;
      break;
    }
    // The state keeps bit p from the text position where it was first set.
    int gap_text = 0;
    while (j - gap_text - 1 >= 0 && test(state[j - gap_text - 1], p)) ++gap_text;
    w = put_gap(w, gap_text, gap_word);
    *--w = '=';
    j -= gap_text + 1;
    --p;
  }
  w = put_gap(w, j + 1, p + 1);
  if (w != out) std::memmove(out, w, std::strlen(w) + 1);
  return out;
}

template <class T>
int biseq_of(WordMasks<T> w, const uchar* text, TeraEval::ModelFunc f) {
  if (!text || w.m < 0) return -1;
  const T rows = low_mask<T>(w.m);
  TextCursor<T> cur{text};
  T v1{}, v2{}, m, prev{};
  int n = 0;
  while (cur.next(w.masks, m)) {
    m &= rows;
    const T pair = n == 0 ? m : m & (prev << 1);
    if (m) v1 = lcs_step(v1, m);
    if (pair) v2 = lcs_step(v2, pair);
    prev = m;
    ++n;
  }
  const int k = bits(v1) + bits(v2);
  if (k == 0) return 0;
  return f ? f(2 * w.m, k, 2 * n) : k;
}

template <class T>
int bigrams_of(WordMasks<T> w, const uchar* text, TeraEval::ModelFunc f, int options) {
  if (!text || w.m < 0) return -1;
  const bool trans = options & TeraWordOption::TRANSPOSE;
  const bool free_start = options & TeraWordOption::DELETE_PREFIX;
  const bool free_end = options & TeraWordOption::DELETE_SUFFIX;
  T expect = free_start ? T{} : (trans ? T{3} : T{1});
  T prev = free_start ? T{} : T{1};
  T found{}, m;
  int n = 0, hits = 0;
  TextCursor<T> cur{text};
  while (cur.next(w.masks, m)) {
    ++n;
    if (m & expect) ++hits;
    found |= m & expect;
    if (trans) {
      const T x = m | prev;
      expect = (x << 1) | (x << 2);
      prev = m;
    } else {
      expect = m << 1;
    }
  }
  if (!free_end) {
    const T end = expect & bit_at<T>(w.m);
    found |= end;
    if (end) ++hits;
  }
  const int k = min_of(bits(found), hits);
  const int a = 1 - (free_start ? 1 : 0) - (free_end ? 1 : 0);
  if (!f || k == 0) return k;
  return f(n + a, k, w.m + a);
}

// A text token listed under key t half-matches every position of t. A record's first member
// is taken whatever it is, except the terminator: the list then ends instead of being read
// past its end.
template <class T>
void fill_halfs(const T* masks, const uchar* records, T* halfs) {
  std::memcpy(halfs, masks, 256 * sizeof(T));
  for (const uchar* r = records; *r;) {
    const T key = masks[*r++];
    if (!*r) break;
    do halfs[*r++] |= key;
    while (*r);
    ++r;
  }
}

}  // namespace

// --- Building --------------------------------------------------------------------------------

TeraTokenWord::~TeraTokenWord() {
  delete[] halfs;
}

int TeraTokenWord::build(const uchar* string) {
  // A word built again keeps nothing of the old one: no long form, no half table.
  quad.reset();
  quad_halfs.reset();
  delete[] halfs;
  halfs = nullptr;
  if (!string) {
    positions = -1;
    return -1;
  }
  // Bit p of a mask stands for position p and bit `positions` for the end, so 63 positions
  // are the most the short masks hold. A malformed string (alt_len -1) is measured by the walk
  // below, so that its positions never pass the masks either.
  if (TeraToken::alt_len(string) > kMaxPositions ||
      walk_positions(string, kMaxPositions) > kMaxPositions) {
    quad = std::make_unique<TeraQuadWord>();
    positions = quad->build(string);
    word_count = 1;
    for (const uchar* s = string; *s; ++s) word_count += *s == TeraToken::kWordSep;
    return positions;
  }
  std::memset(masks, 0, sizeof(masks));
  masks[TeraToken::kWordSep] = 1;
  word_count = 1;
  uint64_t bit = 1;
  int p = 0;
  for (const uchar* s = string; *s;) {
    const uchar c = *s++;
    if (c == TeraToken::kAltOpen) {
      while (*s && *s != TeraToken::kAltClose) masks[*s++] |= bit;
      if (!*s) break;
      ++s;
    } else if (c == TeraToken::kAnySeq) {
      masks[c] |= bit;
      continue;
    } else if (c == TeraToken::kWordSep) {
      masks[c] |= bit;
      ++word_count;
      continue;
    } else {
      masks[c] |= bit;
    }
    bit <<= 1;
    ++p;
  }
  masks[TeraToken::kWordSep] |= bit;
  if (const uint64_t any = masks[TeraToken::kAnyOne])
    for (int t = 0; t < TeraToken::kAnyOne; ++t) masks[t] |= any;
  masks[TeraToken::kAnyOne] = ones<uint64_t>();
  positions = p;
  return p;
}

int TeraQuadWord::build(const uchar* string) {
  if (!string) {
    positions = -1;
    return -1;
  }
  for (QuadBit& m : masks) m = QuadBit::kZero;
  masks[TeraToken::kWordSep] = QuadBit::bit(0);
  int p = 0;
  for (const uchar* s = string; *s && p < kMaxPositions;) {
    const uchar c = *s++;
    const QuadBit bit = QuadBit::bit(p);
    if (c == TeraToken::kAltOpen) {
      while (*s && *s != TeraToken::kAltClose) masks[*s++] |= bit;
      if (!*s) break;
      ++s;
    } else if (c == TeraToken::kAnySeq || c == TeraToken::kWordSep) {
      masks[c] |= bit;
      continue;
    } else {
      masks[c] |= bit;
    }
    ++p;
  }
  masks[TeraToken::kWordSep] |= QuadBit::bit(p);
  // "?" accepts every token, as in short words: a word must not change its matches when it
  // grows past 63 positions.
  if (const QuadBit any = masks[TeraToken::kAnyOne])
    for (int t = 0; t < TeraToken::kAnyOne; ++t) masks[t] |= any;
  masks[TeraToken::kAnyOne] = QuadBit::kOnes;
  positions = p;
  return p;
}

int TeraTokenWord::add_halfs(const uchar* records) {
  if (!records || positions < 0) return -1;
  if (quad) {
    if (!quad_halfs) {
      quad_halfs = std::make_unique<QuadBit[]>(256);
      fill_halfs(quad->masks, records, quad_halfs.get());
    }
    return 0;
  }
  if (halfs) return 0;
  halfs = new uint64_t[256];
  fill_halfs(masks, records, halfs);
  return 0;
}

// --- The measures of both forms ----------------------------------------------------------------

int TeraTokenWord::count(const uchar* text, ModelFunc f, int options) const {
  if (quad) return quad->count(text, f, options);
  return count_of(word_of(*this), text, f, options);
}
int TeraQuadWord::count(const uchar* text, ModelFunc f, int options) const {
  return count_of(word_of(*this), text, f, options);
}

const char* TeraTokenWord::count_mark(const uchar* text, int options, AceAttach* arena) const {
  if (quad) return quad->count_mark(text, options, arena);
  return count_mark_of(word_of(*this), text, options, arena);
}
const char* TeraQuadWord::count_mark(const uchar* text, int options, AceAttach* arena) const {
  return count_mark_of(word_of(*this), text, options, arena);
}

int TeraTokenWord::app_count(const uchar* text, ModelFunc f) const {
  if (quad) return quad->app_count(text, f);
  return app_count_of(word_of(*this), text, f);
}
int TeraQuadWord::app_count(const uchar* text, ModelFunc f) const {
  return app_count_of(word_of(*this), text, f);
}

int TeraTokenWord::match(const uchar* text) const {
  return count(text, nullptr, 0);
}

int TeraTokenWord::wildcard(const uchar* text) const {
  if (quad) return quad->wildcard(text);
  return wildcard_of(word_of(*this), text);
}
int TeraQuadWord::wildcard(const uchar* text) const {
  return wildcard_of(word_of(*this), text);
}

int TeraTokenWord::lcs(const uchar* text, ModelFunc f) const {
  if (quad) return quad->lcs(text, f);
  return lcs_of(word_of(*this), text, f);
}
int TeraQuadWord::lcs(const uchar* text, ModelFunc f) const {
  return lcs_of(word_of(*this), text, f);
}

const char* TeraTokenWord::lcs_mark(const uchar* text, AceAttach* arena) const {
  if (quad) return quad->lcs_mark(text, arena);
  return lcs_mark_of(word_of(*this), text, arena);
}
const char* TeraQuadWord::lcs_mark(const uchar* text, AceAttach* arena) const {
  return lcs_mark_of(word_of(*this), text, arena);
}

int TeraTokenWord::biseq(const uchar* text, ModelFunc f) const {
  if (quad) return quad->biseq(text, f);
  return biseq_of(word_of(*this), text, f);
}
int TeraQuadWord::biseq(const uchar* text, ModelFunc f) const {
  return biseq_of(word_of(*this), text, f);
}

// The long form has no bigrams of its own: the same count on its masks.
int TeraTokenWord::bigrams(const uchar* text, ModelFunc f, int options) const {
  if (quad) return bigrams_of(word_of(*quad), text, f, options);
  return bigrams_of(word_of(*this), text, f, options);
}

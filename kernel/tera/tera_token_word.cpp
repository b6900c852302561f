#include "kernel/tera/tera_token_word.h"

#include <cstring>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_error.h"
#include "kernel/tera/tera_token.h"
#include "kernel/tera/tera_token_word_core.h"
#include "kernel/tera/tera_word_option.h"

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

constexpr uint64_t kAll = ~uint64_t{0};

}  // namespace

TeraTokenWord::~TeraTokenWord() {
  delete[] halfs;
}

int TeraTokenWord::build(const uchar* string) {
  if (!string) {
    positions = -1;
    return -1;
  }
  // Bit p of a mask stands for position p and bit `positions` for the end, so 63 positions
  // are the most the masks hold. Malformed strings are measured by the same walk as below.
  if (walk_positions(string, kMaxPositions) > kMaxPositions) {
    positions = -1;
    return ACE_ERROR("walk_positions(string) <= kMaxPositions", -1, -1);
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
  masks[TeraToken::kAnyOne] = kAll;
  positions = p;
  return p;
}

int TeraTokenWord::add_halfs(const uchar* records) {
  if (!records || positions < 0) return -1;
  if (halfs) return 0;
  halfs = new uint64_t[256];
  std::memcpy(halfs, masks, sizeof(masks));
  // A record's first member is taken whatever it is, except the terminator: the list then
  // ends instead of being read past its end.
  for (const uchar* r = records; *r;) {
    const uint64_t key = masks[*r++];
    if (!*r) break;
    do halfs[*r++] |= key;
    while (*r);
    ++r;
  }
  return 0;
}

// --- Positional measures ---------------------------------------------------------------------

int TeraTokenWord::count(const uchar* text, ModelFunc f, int options) const {
  if (!text || positions < 0) return -1;
  const bool trans = options & TeraWordOption::TRANSPOSE;
  TextCursor cur{text};
  uint64_t m, prev = 0;
  int n = 0, k = 0;
  while (n < 64 && cur.next(masks, m)) {
    const uint64_t e = trans ? swap_mask(m, prev) : m;
    k += static_cast<int>((e >> n) & 1);
    prev = m;
    ++n;
  }
  return f ? f(positions, k, n) : k;
}

const char* TeraTokenWord::count_mark(const uchar* text, int options, AceAttach* arena) const {
  if (!text || positions < 0 || !arena) return "";
  const bool trans = options & TeraWordOption::TRANSPOSE;
  char* out = static_cast<char*>(arena->alloc(65));
  TextCursor cur{text};
  uint64_t m, prev = 0;
  int n = 0;
  while (n < 64 && cur.next(masks, m)) {
    const uint64_t bit = uint64_t{1} << n;
    if (m & bit) {
      out[n] = '=';
    } else if (trans && ((m << 1) & prev & bit)) {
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

int TeraTokenWord::app_count(const uchar* text, ModelFunc f) const {
  if (!text || positions < 0) return -1;
  // Bits at and above the word's length are no word positions, even for a text token 250.
  const uint64_t rows = low_mask(positions);
  TextCursor cur{text};
  uint64_t m, found = 0;
  int n = 0;
  while (n < 64 && cur.next(masks, m)) {
    const uint64_t window = n == 0 ? 3 : uint64_t{7} << (n - 1);
    found |= m & window & rows;
    ++n;
  }
  const int k = bits(found);
  if (k == 0) return 0;
  return f ? f(positions, k, n) : k;
}

int TeraTokenWord::match(const uchar* text) const {
  return count(text, nullptr, 0);
}

int TeraTokenWord::wildcard(const uchar* text) const {
  if (!text || positions < 0) return -1;
  TextCursor cur{text};
  uint64_t d = 1, m;
  while (d && cur.next(masks, m)) d = (d & masks[TeraToken::kAnySeq]) | ((d & m) << 1);
  return static_cast<int>((d >> positions) & 1);
}

// --- Subsequence measures ----------------------------------------------------------------------

namespace {

// One step of the subsequence state: bits(v) is the longest common subsequence so far.
inline uint64_t lcs_step(uint64_t v, uint64_t m) {
  return (v | m) & (v - (m & ~v));
}

}  // namespace

int TeraTokenWord::lcs(const uchar* text, ModelFunc f) const {
  if (!text || positions < 0) return -1;
  const uint64_t rows = low_mask(positions);
  TextCursor cur{text};
  uint64_t v = 0, m;
  int n = 0;
  while (cur.next(masks, m)) {
    ++n;
    if ((m &= rows)) v = lcs_step(v, m);
  }
  const int k = bits(v);
  return f ? f(positions, k, n) : k;
}

namespace {

// Writes a gap of x text and y word positions in front of `w` (moving towards the start):
// the surplus first, then the pairs.
char* put_gap(char* w, int x, int y) {
  for (int i = 0; i < (x < y ? x : y); ++i) *--w = 'o';
  for (int i = 0; i < (x > y ? x - y : y - x); ++i) *--w = x > y ? 'x' : '+';
  return w;
}

}  // namespace

const char* TeraTokenWord::lcs_mark(const uchar* text, AceAttach* arena) const {
  if (!text || positions < 0 || !arena) return "";
  const int m = positions;
  const int n = text_positions(text);
  AceAttach local;
  uint64_t* state = local.alloc_array<uint64_t>(n > 0 ? n : 1);
  const uint64_t rows = low_mask(m);
  TextCursor cur{text};
  uint64_t v = 0, mask;
  for (int j = 0; cur.next(masks, mask); ++j) {
    if ((mask &= rows)) v = lcs_step(v, mask);
    state[j] = v;
  }
  char* out = static_cast<char*>(arena->alloc(m + n + 1));
  char* w = out + m + n;
  *w = 0;
  int j = n - 1, p = m - 1;
  while (j >= 0 && p >= 0) {
    int gap_word = 0;
    while (p >= 0 && !((state[j] >> p) & 1)) --p, ++gap_word;
    if (p < 0) {
      w = put_gap(w, j + 1, gap_word);
      j = -1;
      break;
    }
    // The state keeps bit p from the text position where it was first set.
    int gap_text = 0;
    while (j - gap_text - 1 >= 0 && ((state[j - gap_text - 1] >> p) & 1)) ++gap_text;
    w = put_gap(w, gap_text, gap_word);
    *--w = '=';
    j -= gap_text + 1;
    --p;
  }
  w = put_gap(w, j + 1, p + 1);
  if (w != out) std::memmove(out, w, std::strlen(w) + 1);
  return out;
}

int TeraTokenWord::biseq(const uchar* text, ModelFunc f) const {
  if (!text || positions < 0) return -1;
  const uint64_t rows = low_mask(positions);
  TextCursor cur{text};
  uint64_t v1 = 0, v2 = 0, m, prev = 0;
  int n = 0;
  while (cur.next(masks, m)) {
    m &= rows;
    const uint64_t pair = n == 0 ? m : m & (prev << 1);
    if (m) v1 = lcs_step(v1, m);
    if (pair) v2 = lcs_step(v2, pair);
    prev = m;
    ++n;
  }
  const int k = bits(v1) + bits(v2);
  if (k == 0) return 0;
  return f ? f(2 * positions, k, 2 * n) : k;
}

int TeraTokenWord::bigrams(const uchar* text, ModelFunc f, int options) const {
  if (!text || positions < 0) return -1;
  const bool trans = options & TeraWordOption::TRANSPOSE;
  const bool free_start = options & TeraWordOption::DELETE_PREFIX;
  const bool free_end = options & TeraWordOption::DELETE_SUFFIX;
  uint64_t expect = free_start ? 0 : (trans ? 3 : 1);
  uint64_t prev = free_start ? 0 : 1;
  uint64_t found = 0, m;
  int n = 0, hits = 0;
  TextCursor cur{text};
  while (cur.next(masks, m)) {
    ++n;
    if (m & expect) ++hits;
    found |= m & expect;
    if (trans) {
      const uint64_t x = m | prev;
      expect = (x << 1) | (x << 2);
      prev = m;
    } else {
      expect = m << 1;
    }
  }
  if (!free_end) {
    const uint64_t end = expect & (uint64_t{1} << positions);
    found |= end;
    if (end) ++hits;
  }
  const int k = bits(found) < hits ? bits(found) : hits;
  const int a = 1 - (free_start ? 1 : 0) - (free_end ? 1 : 0);
  if (!f || k == 0) return k;
  return f(n + a, k, positions + a);
}

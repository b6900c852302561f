// Agreement kernels: positional counts, the longest common subsequence over tokens and over
// tokens with their bigrams, and the greedy bigram claims. All leave one mark word per position
// in help0 and return how many words to count.

#include <algorithm>

#include "kernel/tera/bits/tera_tableau.h"
#include "kernel/tera/bits/tera_tableau_multi.h"
#include "kernel/tera/bits/tera_tableau_reach.h"

namespace {

constexpr uint64_t kAll = ~uint64_t{0};

// One LCS cell on words: h the column's step L[k][x+1] - L[k][x], v the row's step carried
// from the left, m the match word. t = L[k+1][x+1] - L[k][x] is 1 on a match, else max(h, v);
// the column keeps t - v, the row carries t - h. Both steps are 0 or 1.
inline __attribute__((always_inline)) void lcs_cell(uint64_t m, uint64_t& h, uint64_t& v) {
  const uint64_t t = m | h | v;
  const uint64_t nh = t & ~v;
  v = t & ~h;
  h = nh;
}

// Rows r0 and r1 (r1 below r0) over len columns; kTop: r0 is the first row, every column
// step still 0 (help0 is not read).
template <bool kTop>
inline void lcs_pass2(int len, const uint64_t* __restrict r0, const uint64_t* __restrict r1,
                      uint64_t* __restrict steps) {
  uint64_t v0 = 0, v1 = 0;
#pragma GCC unroll 6
  for (int x = 0; x < len; ++x) {
    uint64_t h = kTop ? 0 : steps[x];
    lcs_cell(r0[x], h, v0);
    lcs_cell(r1[x], h, v1);
    steps[x] = h;
  }
}

template <bool kTop>
inline void lcs_pass1(int len, const uint64_t* __restrict r0, uint64_t* __restrict steps) {
  uint64_t v0 = 0;
#pragma GCC unroll 6
  for (int x = 0; x < len; ++x) {
    uint64_t h = kTop ? 0 : steps[x];
    lcs_cell(r0[x], h, v0);
    steps[x] = h;
  }
}

// One pass of the doubled sequences: the query's token row k (match words tk) and, with
// kBigram, its bigram row (k, k+1) (match words tk[x] & tb[x + 1]) below it, over the entry's
// elements token 0, bigram 0, token 1, ..., token len-1. Token steps live at steps[x], bigram
// steps at steps[len + 1 + x]. A token never matches a bigram.
template <bool kTop, bool kBigram>
inline void biseq_pass(int len, const uint64_t* __restrict tk, const uint64_t* __restrict tb,
                       uint64_t* __restrict steps) {
  uint64_t* big = steps + len + 1;
  uint64_t v0 = 0, v1 = 0;
  for (int x = 0; x < len; ++x) {
    const uint64_t m = tk[x];
    uint64_t h = kTop ? 0 : steps[x];
    lcs_cell(m, h, v0);
    if constexpr (kBigram) lcs_cell(0, h, v1);
    steps[x] = h;
    if (x + 1 < len) {
      uint64_t g = kTop ? 0 : big[x];
      lcs_cell(0, g, v0);
      if constexpr (kBigram) lcs_cell(m & tb[x + 1], g, v1);
      big[x] = g;
    }
  }
}

// Claims of rows k and k+1 (r1 null when k+1 is past the query): each row takes the first
// position that it matches in context and that no earlier row took. up1 and up2 are the rows
// one and two above k (null when absent); the context of (k, x) is either of them matching at
// x-1 or x-2. kFirst: rows 0 and 1, whose positions 0 and 1 need no context. Row k+1 sees row
// k's claim at the same position first, which gives the same claims as one row after the
// other: a row claims one position, so the later row never takes a position the earlier one
// still reaches.
template <bool kFirst>
inline void bigram_pass(int len, const uint64_t* __restrict up2, const uint64_t* __restrict up1,
                        const uint64_t* __restrict r0, const uint64_t* __restrict r1,
                        uint64_t* __restrict claimed) {
  uint64_t done0 = 0, done1 = 0;
  // Context words at x-1 and x-2: for row k the OR of rows k-1 and k-2, for row k+1 of rows k
  // and k-1.
  uint64_t c0a = 0, c0b = 0, c1a = 0, c1b = 0;
  for (int x = 0; x < len; ++x) {
    const uint64_t m0 = r0[x];
    const uint64_t m1 = r1 ? r1[x] : 0;
    const uint64_t a1 = up1 ? up1[x] : 0;
    const uint64_t a2 = up2 ? up2[x] : 0;
    uint64_t ctx0 = c0a | c0b, ctx1 = c1a | c1b;
    if (kFirst && x <= 1) ctx0 = ctx1 = kAll;
    uint64_t cl = kFirst ? 0 : claimed[x];
    const uint64_t t0 = m0 & ctx0 & ~cl & ~done0;
    cl |= t0;
    done0 |= t0;
    const uint64_t t1 = m1 & ctx1 & ~cl & ~done1;
    cl |= t1;
    done1 |= t1;
    claimed[x] = cl;
    c0b = c0a;
    c0a = a1 | a2;
    c1b = c1a;
    c1a = m0 | a1;
  }
}

}  // namespace

int TeraTableau::count_pos(int col, int len, int query_len, const uint64_t* const* module,
                           uint64_t* help0, uint64_t*, uint64_t*, uint64_t*) {
  const int n = std::min(len, query_len);
  for (int i = 0; i < n; ++i) help0[i] = module[i][col + i];
  return n;
}

int TeraTableau::count_pos_trans(int col, int len, int query_len, const uint64_t* const* module,
                                 uint64_t* help0, uint64_t*, uint64_t*, uint64_t*) {
  const int n = std::min(len, query_len);
  for (int i = 0; i < n; ++i) {
    uint64_t w = module[i][col + i];
    // Position i closes a swap when entry i holds query i-1 and entry i-1 holds query i.
    if (i > 0) w |= module[i][col + i - 1] & module[i - 1][col + i];
    help0[i] = w;
  }
  return n;
}

int TeraTableau::count_bipos(int col, int len, int query_len, const uint64_t* const* module,
                             uint64_t* help0, uint64_t*, uint64_t*, uint64_t*) {
  // A query position past len has no entry position within one step.
  const int n = std::min(query_len, len + 1);
  for (int i = 0; i < n; ++i) {
    const uint64_t* row = module[i] + col;
    uint64_t w = 0;
    if (i > 0) w |= row[i - 1];
    if (i < len) w |= row[i];
    if (i + 1 < len) w |= row[i + 1];
    help0[i] = w;
  }
  return n;
}

int TeraTableau::edit_sequence(int col, int len, int query_len, const uint64_t* const* module,
                               uint64_t* help0, uint64_t*, uint64_t*, uint64_t*) {
  if (query_len <= 0) {
    std::fill(help0, help0 + len, 0);
    return len;
  }
  int k;
  if (query_len >= 2) {
    lcs_pass2<true>(len, module[0] + col, module[1] + col, help0);
    k = 2;
  } else {
    lcs_pass1<true>(len, module[0] + col, help0);
    k = 1;
  }
  for (; k + 1 < query_len; k += 2)
    lcs_pass2<false>(len, module[k] + col, module[k + 1] + col, help0);
  if (k < query_len) lcs_pass1<false>(len, module[k] + col, help0);
  return len;
}

int TeraTableau::edit_bisequence(int col, int len, int query_len, const uint64_t* const* module,
                                 uint64_t* help0, uint64_t*, uint64_t*, uint64_t*) {
  if (query_len <= 0) {
    std::fill(help0, help0 + 2 * len, 0);
  } else if (query_len == 1) {
    biseq_pass<true, false>(len, module[0] + col, nullptr, help0);
  } else {
    biseq_pass<true, true>(len, module[0] + col, module[1] + col, help0);
    for (int k = 1; k + 1 < query_len; ++k)
      biseq_pass<false, true>(len, module[k] + col, module[k + 1] + col, help0);
    biseq_pass<false, false>(len, module[query_len - 1] + col, nullptr, help0);
  }
  // The separator word: every entry counts one more, so a full match of n tokens gives 2 n.
  help0[len] = kAll;
  return 2 * len;
}

int TeraTableau::edit_bigrams(int col, int len, int query_len, const uint64_t* const* module,
                              uint64_t* help0, uint64_t*, uint64_t*, uint64_t*) {
  if (query_len <= 0) {
    std::fill(help0, help0 + len, 0);
    return len;
  }
  auto row = [&](int k) { return k >= 0 && k < query_len ? module[k] + col : nullptr; };
  bigram_pass<true>(len, nullptr, nullptr, row(0), row(1), help0);
  for (int k = 2; k < query_len; k += 2)
    bigram_pass<false>(len, row(k - 2), row(k - 1), row(k), row(k + 1), help0);
  return len;
}

uint64_t TeraTableau::edit_leven_reach(int col, int len, int query_len,
                                       const uint64_t* const* module, int max_dist, bool trans,
                                       uint64_t keep) {
  if (max_dist < 0) return 0;
  if (max_dist >= kMaxReach || (max_dist >= len && max_dist >= query_len)) return keep;
  const uint64_t* rows[256];
  if (query_len > 256) return keep;
  for (int k = 0; k < query_len; ++k) rows[k] = module[k] + col;
  return tera_reach::reach<uint64_t>(len, query_len, rows, max_dist, trans, 1, 8 * int64_t{len},
                                     keep);
}

namespace {

// edit_leven_tally for `allowed` unpaired query positions, sections at .. at + n - 1.
template <int A>
void tally_sections(int n, int tokens, const int* times, const uint64_t* const* once,
                    const uint64_t* const* twice, int64_t at, uint64_t* out) {
  // over[i][b]: the lanes of section b with more than i unpaired positions so far.
  uint64_t over[A + 1][TeraTableau::kMaxTally] = {};
  auto miss = [&](const uint64_t* have) {
    for (int b = 0; b < n; ++b) {
      const uint64_t m = ~have[b];
      for (int i = A; i >= 1; --i) over[i][b] |= over[i - 1][b] & m;
      over[0][b] |= m;
    }
  };
  for (int t = 0; t < tokens; ++t) {
    // A lane without t leaves all times[t] unpaired, one with t once all but one.
    miss(once[t] + at);
    for (int r = 1; r < times[t]; ++r) miss(twice[t] + at);
  }
  for (int b = 0; b < n; ++b) out[b] = ~over[A][b];
}

}  // namespace

void TeraTableau::edit_leven_tally(int len, int query_len, int tokens, const int* times,
                                   const uint64_t* const* once, const uint64_t* const* twice,
                                   int64_t at, int n, int max_dist, uint64_t* out) {
  n = std::clamp(n, 0, kMaxTally);
  // The unpaired positions the query may still have.
  const int allowed = max_dist - std::max(0, len - query_len);
  if (max_dist >= kMaxReach || allowed < 0) {
    std::fill(out, out + n, max_dist >= kMaxReach ? kAll : 0);
    return;
  }
#if defined(__x86_64__)
  // The vector sources on the path of the multi-block runs (the same lane-wise logic).
  using M = TeraTableauMulti;
  const M::Path path = M::setting();
  if (path >= M::Path::kAvx512)
    return tera_tally_avx512(std::min(allowed, 7), n, tokens, times, once, twice, at, out);
  if (path >= M::Path::kAvx2)
    return tera_tally_avx2(std::min(allowed, 7), n, tokens, times, once, twice, at, out);
#endif
  switch (allowed) {
    case 0:
      return tally_sections<0>(n, tokens, times, once, twice, at, out);
    case 1:
      return tally_sections<1>(n, tokens, times, once, twice, at, out);
    case 2:
      return tally_sections<2>(n, tokens, times, once, twice, at, out);
    case 3:
      return tally_sections<3>(n, tokens, times, once, twice, at, out);
    case 4:
      return tally_sections<4>(n, tokens, times, once, twice, at, out);
    case 5:
      return tally_sections<5>(n, tokens, times, once, twice, at, out);
    case 6:
      return tally_sections<6>(n, tokens, times, once, twice, at, out);
    default:
      return tally_sections<7>(n, tokens, times, once, twice, at, out);
  }
}

void TeraTableau::tally_row(const uint64_t* row, int len, uint64_t* once, uint64_t* twice) {
  uint64_t one = 0, two = 0;
  for (int x = 0; x < len; ++x) {
    two |= one & row[x];
    one |= row[x];
  }
  *once = one;
  *twice = two;
}

void TeraTableau::edit_leven_reach_lanes(int lanes, int len, int query_len,
                                         const uint64_t* const* rows, int64_t step, int max_dist,
                                         bool trans, uint64_t* out, const uint64_t* keep,
                                         int64_t ahead) {
  const bool all = max_dist >= kMaxReach || (max_dist >= len && max_dist >= query_len) ||
                   query_len > 256 || (lanes != 4 && lanes != 8) || step % lanes != 0;
  if (max_dist < 0 || all) {
    for (int l = 0; l < lanes; ++l) out[l] = max_dist < 0 ? 0 : keep ? keep[l] : kAll;
    return;
  }
#if defined(__x86_64__)
  // The vector sources on the path of the multi-block runs (the same lane-wise logic).
  using M = TeraTableauMulti;
  const M::Path path = M::setting();
  if (lanes == 8 && path >= M::Path::kAvx512)
    return tera_reach_avx512(len, query_len, rows, step, max_dist, trans, keep, out, ahead);
  if (lanes == 4 && path >= M::Path::kAvx2)
    return tera_reach_avx2(len, query_len, rows, step, max_dist, trans, keep, out, ahead);
#endif
  // Block by block: word x of block l at rows[k][x * step + l].
  for (int l = 0; l < lanes; ++l) {
    const uint64_t* v[256];
    for (int k = 0; k < query_len; ++k) v[k] = rows[k] + l;
    out[l] = tera_reach::reach<uint64_t>(len, query_len, v, max_dist, trans, step, 0,
                                         keep ? keep[l] : kAll);
  }
}

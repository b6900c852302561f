#pragma once
// The bounds of TeraTableau::edit_leven_reach and edit_leven_tally over a word type: one block
// (uint64_t) or several blocks side by side (a vector of words), lane-wise logic only. The
// portable source and the sources compiled for one instruction set each instantiate them; they
// live in an unnamed namespace so that no copy compiled for a wider unit stands in for another
// source's code.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <type_traits>

#if defined(__AVX2__) || defined(__AVX512F__)
#include <immintrin.h>
#endif

// Entry points of the instruction-set sources (4 and 8 blocks): TeraTableau::
// edit_leven_reach_lanes for 0 <= max_dist < TeraTableau::kMaxReach and query_len <= 256.
void tera_reach_avx2(int len, int query_len, const uint64_t* const* rows, int64_t step,
                     int max_dist, bool trans, const uint64_t* keep, uint64_t* out, int64_t ahead);
void tera_reach_avx512(int len, int query_len, const uint64_t* const* rows, int64_t step,
                       int max_dist, bool trans, const uint64_t* keep, uint64_t* out,
                       int64_t ahead);
// And of TeraTableau::edit_leven_tally for 0 <= allowed unpaired positions, n <= kMaxTally.
void tera_tally_avx2(int allowed, int n, int tokens, const int* times, const uint64_t* const* once,
                     const uint64_t* const* twice, int64_t at, uint64_t* out);
void tera_tally_avx512(int allowed, int n, int tokens, const int* times,
                       const uint64_t* const* once, const uint64_t* const* twice, int64_t at,
                       uint64_t* out);

namespace tera_reach {
namespace {

// edit_leven_reach for a bound of D edits and a window of B positions before each position
// (and D after it),
// over W: one block (uint64_t) or a group of blocks side by side (a vector of words); word x of
// row k at rows[k][x * step]. `ahead`: how many W past each word read to prefetch. Only the
// lanes of `keep` are looked at (the others count as out of reach from the start, so that the
// reads end as soon as the kept ones are out).
template <int D, int B, class W>
W reach(int len, int query_len, const W* const* rows, int64_t step, int64_t ahead, W keep) {
  W none{};
  const W all = ~none;
  auto dead = [&](W v) {
    if constexpr (std::is_same_v<W, uint64_t>) {
      return v == all;
#if defined(__AVX512F__)
    } else if constexpr (sizeof(W) == 64) {
      const __m512i t = reinterpret_cast<__m512i>(~v);
      return _mm512_test_epi64_mask(t, t) == 0;
#endif
#if defined(__AVX2__)
    } else if constexpr (sizeof(W) == 32) {
      const __m256i t = reinterpret_cast<__m256i>(~v);
      return _mm256_testz_si256(t, t) != 0;
#endif
    } else {
      W t = ~v;
      uint64_t any = 0;
      for (size_t l = 0; l < sizeof(W) / sizeof(uint64_t); ++l) any |= t[l];
      return any == 0;
    }
  };
  // over[i]: the lanes with more than i unmatched positions so far (saturating planes).
  W over[D + 1];
  for (int i = 0; i <= D; ++i) over[i] = ~keep;
  if (dead(over[D])) return none;
  auto miss = [&](W m) {
    for (int i = D; i >= 1; --i) over[i] |= over[i - 1] & m;
    over[0] |= m;
  };
  // Entry side first: most blocks lose every lane on it.
  for (int x = 0; x < len; ++x) {
    W near = none;
    const int hi = std::min(query_len - 1, x + D);
    for (int k = std::max(0, x - B); k <= hi; ++k) {
      const W* at = rows[k] + x * step;
      near |= *at;
      // The words a later call reads: only a band of each row is, which the hardware does
      // not foresee.
      __builtin_prefetch(
          reinterpret_cast<const char*>(reinterpret_cast<uintptr_t>(at) + ahead * sizeof(W)));
    }
    miss(~near);
    // In position order a word not read is a line not fetched.
    if (dead(over[D])) return none;
  }
  const W alive = ~over[D];
  for (int i = 0; i <= D; ++i) over[i] = over[D];
  for (int k = 0; k < query_len; ++k) {
    const W* row = rows[k];
    W near = none;
    const int hi = std::min(len - 1, k + D);
    for (int x = std::max(0, k - B); x <= hi; ++x) near |= row[x * step];
    miss(~near);
    if (dead(over[D])) return none;
  }
  return alive & ~over[D];
}

// A swap matches an entry position with the query position one before the cell's. Where
// matching is transitive (plain tokens) that leaves the band only on a path whose every edit
// is an insertion (a deletion for the query side) ahead of it, and such a path has a twin of
// the same cost matching those positions inside the band; `wide` (a position that matches
// more than one token) widens the window before each position by one instead.
template <class W>
W reach(int len, int query_len, const W* const* rows, int max_dist, bool wide, int64_t step,
        int64_t ahead, W keep) {
  switch (max_dist * 2 + (wide ? 1 : 0)) {
    case 0:
      return reach<0, 0>(len, query_len, rows, step, ahead, keep);
    case 1:
      return reach<0, 1>(len, query_len, rows, step, ahead, keep);
    case 2:
      return reach<1, 1>(len, query_len, rows, step, ahead, keep);
    case 3:
      return reach<1, 2>(len, query_len, rows, step, ahead, keep);
    case 4:
      return reach<2, 2>(len, query_len, rows, step, ahead, keep);
    case 5:
      return reach<2, 3>(len, query_len, rows, step, ahead, keep);
    case 6:
      return reach<3, 3>(len, query_len, rows, step, ahead, keep);
    case 7:
      return reach<3, 4>(len, query_len, rows, step, ahead, keep);
    case 8:
      return reach<4, 4>(len, query_len, rows, step, ahead, keep);
    case 9:
      return reach<4, 5>(len, query_len, rows, step, ahead, keep);
    case 10:
      return reach<5, 5>(len, query_len, rows, step, ahead, keep);
    case 11:
      return reach<5, 6>(len, query_len, rows, step, ahead, keep);
    case 12:
      return reach<6, 6>(len, query_len, rows, step, ahead, keep);
    case 13:
      return reach<6, 7>(len, query_len, rows, step, ahead, keep);
    case 14:
      return reach<7, 7>(len, query_len, rows, step, ahead, keep);
    default:
      return reach<7, 8>(len, query_len, rows, step, ahead, keep);
  }
}

// The vector form over rows of plain words: word x of block l of row k at rows[k][x * step + l].
// Block l's lanes of keep[l] only (all lanes without keep). `ahead_words`: how far past each
// read to prefetch, as TeraTableau::edit_leven_reach_lanes takes it.
template <class V>
void reach_blocks(int len, int query_len, const uint64_t* const* rows, int64_t step, int max_dist,
                  bool trans, const uint64_t* keep, uint64_t* out, int64_t ahead_words) {
  constexpr int kLanes = sizeof(V) / sizeof(uint64_t);
  const V* v[256];
  for (int k = 0; k < query_len; ++k) v[k] = reinterpret_cast<const V*>(rows[k]);
  // In lane order the next group follows the whole block, in position order each word.
  const int64_t vstep = step / kLanes;
  const int64_t ahead = ahead_words >= 0 ? ahead_words / kLanes : vstep == 1 ? 4 * int64_t{len} : 8;
  V kept;
  for (int l = 0; l < kLanes; ++l) kept[l] = keep ? keep[l] : ~uint64_t{0};
  const V r = reach<V>(len, query_len, v, max_dist, trans, vstep, ahead, kept);
  for (int l = 0; l < kLanes; ++l) out[l] = r[l];
}

// edit_leven_tally for A unpaired query positions over V, a vector of words: the sections
// at .. at + n - 1 a vector at a time, every plane in a register. Words past n are not read.
template <int A, class V>
void tally_vector(int n, int tokens, const int* times, const uint64_t* const* once,
                  const uint64_t* const* twice, int64_t at, uint64_t* out) {
  constexpr int kLanes = sizeof(V) / sizeof(uint64_t);
  auto load = [](const uint64_t* from, int m) {
    V v{};
    if (m == kLanes)
      std::memcpy(&v, from, sizeof(V));
    else
      for (int l = 0; l < m; ++l) v[l] = from[l];
    return v;
  };
  for (int c = 0; c < n; c += kLanes) {
    const int m = std::min(kLanes, n - c);
    // over[i]: the lanes with more than i unpaired positions so far.
    V over[A + 1];
    for (int i = 0; i <= A; ++i) over[i] = V{};
    auto miss = [&](V have) {
      const V lost = ~have;
      for (int i = A; i >= 1; --i) over[i] |= over[i - 1] & lost;
      over[0] |= lost;
    };
    for (int t = 0; t < tokens; ++t) {
      miss(load(once[t] + at + c, m));
      if (times[t] > 1) {
        const V two = load(twice[t] + at + c, m);
        for (int r = 1; r < times[t]; ++r) miss(two);
      }
    }
    const V kept = ~over[A];
    if (m == kLanes)
      std::memcpy(out + c, &kept, sizeof(V));
    else
      for (int l = 0; l < m; ++l) out[c + l] = kept[l];
  }
}

template <class V>
void tally_blocks(int allowed, int n, int tokens, const int* times, const uint64_t* const* once,
                  const uint64_t* const* twice, int64_t at, uint64_t* out) {
  switch (allowed) {
    case 0:
      return tally_vector<0, V>(n, tokens, times, once, twice, at, out);
    case 1:
      return tally_vector<1, V>(n, tokens, times, once, twice, at, out);
    case 2:
      return tally_vector<2, V>(n, tokens, times, once, twice, at, out);
    case 3:
      return tally_vector<3, V>(n, tokens, times, once, twice, at, out);
    case 4:
      return tally_vector<4, V>(n, tokens, times, once, twice, at, out);
    case 5:
      return tally_vector<5, V>(n, tokens, times, once, twice, at, out);
    case 6:
      return tally_vector<6, V>(n, tokens, times, once, twice, at, out);
    default:
      return tally_vector<7, V>(n, tokens, times, once, twice, at, out);
  }
}

}  // namespace
}  // namespace tera_reach

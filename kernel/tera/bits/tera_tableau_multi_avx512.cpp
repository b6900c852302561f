// Distance tables over 8 blocks per instruction. This source alone is compiled for AVX-512F; the
// dispatcher calls it only on processors that have it.

// Every function below is compiled for AVX-512F, whichever target builds this source (the
// kernel library, or a copy of its sources); nothing here is inline-shared with other sources.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#pragma GCC target("avx512f")
// g++ 12's AVX-512 header leaves its "undefined" vectors uninitialised on purpose and warns of
// them wherever they are inlined: the header comes first, inside a region without that warning.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop
#endif

#include "kernel/tera/bits/tera_tableau_multi_impl.h"
#include "kernel/tera/bits/tera_tableau_reach.h"

#if defined(__x86_64__)

#include <immintrin.h>

namespace {

// No may_alias: the kernels take the type as a template argument, which drops the attribute;
// words of other types are loaded and stored through __m512i, which has it.
typedef uint64_t Vec8 __attribute__((vector_size(64)));

}  // namespace

// NOT (a OR b) OR c in one three-input logic instruction (truth table 0xAB over a, b, c).
template <>
struct TeraTableauOps<Vec8> {
  static constexpr bool kComplementUp = false;
  static Vec8 nor_or(Vec8 a, Vec8 b, Vec8 c) {
    return reinterpret_cast<Vec8>(_mm512_ternarylogic_epi64(reinterpret_cast<__m512i>(a),
                                                            reinterpret_cast<__m512i>(b),
                                                            reinterpret_cast<__m512i>(c), 0xAB));
  }
};

namespace {

// An 8 x 8 word tile transposed in registers in three shuffle stages (word pairs, 128-bit
// lanes twice): word j of o[b] is word b of r[j].
inline void transpose8(const __m512i* r, __m512i* o) {
  __m512i t[8];
  for (int p = 0; p < 4; ++p) {
    t[2 * p] = _mm512_unpacklo_epi64(r[2 * p], r[2 * p + 1]);      // even words
    t[2 * p + 1] = _mm512_unpackhi_epi64(r[2 * p], r[2 * p + 1]);  // odd words
  }
  for (int odd = 0; odd < 2; ++odd) {
    const __m512i u0 = _mm512_shuffle_i64x2(t[odd], t[2 + odd], 0x88);  // words 0, 4
    const __m512i u1 = _mm512_shuffle_i64x2(t[odd], t[2 + odd], 0xDD);  // words 2, 6
    const __m512i u2 = _mm512_shuffle_i64x2(t[4 + odd], t[6 + odd], 0x88);
    const __m512i u3 = _mm512_shuffle_i64x2(t[4 + odd], t[6 + odd], 0xDD);
    o[odd] = _mm512_shuffle_i64x2(u0, u2, 0x88);
    o[4 + odd] = _mm512_shuffle_i64x2(u0, u2, 0xDD);
    o[2 + odd] = _mm512_shuffle_i64x2(u1, u3, 0x88);
    o[6 + odd] = _mm512_shuffle_i64x2(u1, u3, 0xDD);
  }
}

inline __mmask8 tile_mask(int x, int len) {
  return x + 8 <= len ? 0xFF : static_cast<__mmask8>((1u << (len - x)) - 1);
}

// Tiles of 8 words of every block; the last partial tile is read with a mask, so no word past
// len is touched.
void interleave8(const uint64_t* const* src, int len, Vec8* dst) {
  __m512i* out = reinterpret_cast<__m512i*>(dst);
  for (int x = 0; x < len; x += 8) {
    const __mmask8 mask = tile_mask(x, len);
    __m512i r[8], o[8];
    for (int b = 0; b < 8; ++b) r[b] = _mm512_maskz_loadu_epi64(mask, src[b] + x);
    transpose8(r, o);
    for (int j = 0; j < 8; ++j) _mm512_store_si512(out + x + j, o[j]);
  }
}

// The inverse; the last partial tile is written with a mask, so no word past n is touched.
void deinterleave8(const Vec8* src, int n, uint64_t* const* dst) {
  const __m512i* in = reinterpret_cast<const __m512i*>(src);
  for (int i = 0; i < n; i += 8) {
    const __mmask8 mask = tile_mask(i, n);
    __m512i r[8], o[8];
    for (int j = 0; j < 8; ++j)
      r[j] = i + j < n ? _mm512_load_si512(in + i + j) : _mm512_setzero_si512();
    transpose8(r, o);
    for (int b = 0; b < 8; ++b) _mm512_mask_storeu_epi64(dst[b] + i, mask, o[b]);
  }
}

}  // namespace

int tera_multi_avx512(const TeraMultiJob& job) {
  tera_multi_vector<Vec8, 8>(job, interleave8, deinterleave8);
  return 0;
}

void tera_reach_avx512(int len, int query_len, const uint64_t* const* rows, int64_t step,
                       int max_dist, bool trans, const uint64_t* keep, uint64_t* out,
                       int64_t ahead) {
  tera_reach::reach_blocks<Vec8>(len, query_len, rows, step, max_dist, trans, keep, out, ahead);
}

void tera_tally_avx512(int allowed, int n, int tokens, const int* times,
                       const uint64_t* const* once, const uint64_t* const* twice, int64_t at,
                       uint64_t* out) {
  tera_reach::tally_blocks<Vec8>(allowed, n, tokens, times, once, twice, at, out);
}

#endif

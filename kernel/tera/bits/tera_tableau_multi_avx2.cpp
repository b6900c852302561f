// Distance tables over 4 blocks per instruction. This source alone is compiled for AVX2; the
// dispatcher calls it only on processors that have it.

// Every function below is compiled for AVX2, whichever target builds this source (the
// kernel library, or a copy of its sources); nothing here is inline-shared with other sources.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#pragma GCC target("avx2")
#endif

#include "kernel/tera/bits/tera_tableau_multi_impl.h"
#include "kernel/tera/bits/tera_tableau_reach.h"

#if defined(__x86_64__)

#include <immintrin.h>

namespace {

// No may_alias: the kernels take the type as a template argument, which drops the attribute;
// words of other types are loaded and stored through __m256i, which has it.
typedef uint64_t Vec4 __attribute__((vector_size(32)));

}  // namespace

// AND-NOT is one instruction here, NOT is not: keep the up steps complemented.
template <>
struct TeraTableauOps<Vec4> {
  static constexpr bool kComplementUp = true;
  static Vec4 and_not(Vec4 a, Vec4 b) {
    return reinterpret_cast<Vec4>(
        _mm256_andnot_si256(reinterpret_cast<__m256i>(a), reinterpret_cast<__m256i>(b)));
  }
};

namespace {

// 4 x 4 word tiles transposed in registers: one load of 4 words per block, then an unpack and
// a 128-bit lane permute per vector (fewer load operations than pairing 128-bit halves). The
// last partial tile is read with a mask, so no word past len is touched.
void interleave4(const uint64_t* const* src, int len, Vec4* dst) {
  __m256i* out = reinterpret_cast<__m256i*>(dst);
  auto tile = [&](int x, const __m256i* r) {
    const __m256i t0 = _mm256_unpacklo_epi64(r[0], r[1]);  // blocks 0 1 at x, x+2
    const __m256i t1 = _mm256_unpackhi_epi64(r[0], r[1]);  // blocks 0 1 at x+1, x+3
    const __m256i t2 = _mm256_unpacklo_epi64(r[2], r[3]);
    const __m256i t3 = _mm256_unpackhi_epi64(r[2], r[3]);
    _mm256_store_si256(out + x, _mm256_permute2x128_si256(t0, t2, 0x20));
    _mm256_store_si256(out + x + 1, _mm256_permute2x128_si256(t1, t3, 0x20));
    _mm256_store_si256(out + x + 2, _mm256_permute2x128_si256(t0, t2, 0x31));
    _mm256_store_si256(out + x + 3, _mm256_permute2x128_si256(t1, t3, 0x31));
  };
  int x = 0;
  for (; x + 4 <= len; x += 4) {
    __m256i r[4];
    for (int b = 0; b < 4; ++b)
      r[b] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src[b] + x));
    tile(x, r);
  }
  if (x < len) {
    const __m256i mask =
        _mm256_cmpgt_epi64(_mm256_set1_epi64x(len - x), _mm256_setr_epi64x(0, 1, 2, 3));
    __m256i r[4];
    for (int b = 0; b < 4; ++b)
      r[b] = _mm256_maskload_epi64(reinterpret_cast<const long long*>(src[b] + x), mask);
    tile(x, r);
  }
}

// The inverse, 4 x 4 tiles again: one unpack per vector gives each block two words per
// 128-bit half, stored as they are; no word past n is written.
void deinterleave4(const Vec4* src, int n, uint64_t* const* dst) {
  const __m256i* in = reinterpret_cast<const __m256i*>(src);
  auto put = [](uint64_t* p, __m256i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm256_castsi256_si128(v));
  };
  auto put_high = [](uint64_t* p, __m256i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm256_extracti128_si256(v, 1));
  };
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m256i a = _mm256_load_si256(in + i), b = _mm256_load_si256(in + i + 1);
    const __m256i c = _mm256_load_si256(in + i + 2), d = _mm256_load_si256(in + i + 3);
    const __m256i ab0 = _mm256_unpacklo_epi64(a, b);  // blocks 0 and 2 at i, i+1
    const __m256i ab1 = _mm256_unpackhi_epi64(a, b);  // blocks 1 and 3
    const __m256i cd0 = _mm256_unpacklo_epi64(c, d);
    const __m256i cd1 = _mm256_unpackhi_epi64(c, d);
    put(dst[0] + i, ab0), put(dst[0] + i + 2, cd0);
    put(dst[1] + i, ab1), put(dst[1] + i + 2, cd1);
    put_high(dst[2] + i, ab0), put_high(dst[2] + i + 2, cd0);
    put_high(dst[3] + i, ab1), put_high(dst[3] + i + 2, cd1);
  }
  if (i < n) {
    // A last partial tile: the vectors past n read as zero, each block's words stored under
    // a mask.
    __m256i r[4];
    for (int k = 0; k < 4; ++k)
      r[k] = i + k < n ? _mm256_load_si256(in + i + k) : _mm256_setzero_si256();
    const __m256i mask =
        _mm256_cmpgt_epi64(_mm256_set1_epi64x(n - i), _mm256_setr_epi64x(0, 1, 2, 3));
    const __m256i t0 = _mm256_unpacklo_epi64(r[0], r[1]);  // blocks 0 and 2 at i, i+1
    const __m256i t1 = _mm256_unpackhi_epi64(r[0], r[1]);  // blocks 1 and 3
    const __m256i t2 = _mm256_unpacklo_epi64(r[2], r[3]);
    const __m256i t3 = _mm256_unpackhi_epi64(r[2], r[3]);
    const __m256i block[4] = {
        _mm256_permute2x128_si256(t0, t2, 0x20), _mm256_permute2x128_si256(t1, t3, 0x20),
        _mm256_permute2x128_si256(t0, t2, 0x31), _mm256_permute2x128_si256(t1, t3, 0x31)};
    for (int b = 0; b < 4; ++b)
      _mm256_maskstore_epi64(reinterpret_cast<long long*>(dst[b] + i), mask, block[b]);
  }
}

}  // namespace

int tera_multi_avx2(const TeraMultiJob& job) {
  tera_multi_vector<Vec4, 4>(job, interleave4, deinterleave4);
  return 0;
}

void tera_reach_avx2(int len, int query_len, const uint64_t* const* rows, int64_t step,
                     int max_dist, bool trans, const uint64_t* keep, uint64_t* out, int64_t ahead) {
  tera_reach::reach_blocks<Vec4>(len, query_len, rows, step, max_dist, trans, keep, out, ahead);
}

void tera_tally_avx2(int allowed, int n, int tokens, const int* times, const uint64_t* const* once,
                     const uint64_t* const* twice, int64_t at, uint64_t* out) {
  tera_reach::tally_blocks<Vec4>(allowed, n, tokens, times, once, twice, at, out);
}

#endif

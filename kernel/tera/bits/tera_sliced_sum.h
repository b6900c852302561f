#pragma once
// Per-lane sums of bit rows as bit-sliced values: level k of a sum holds bit k of every lane's
// sum. The same steps serve one 64-bit word and a vector of words (GCC vector types), since each
// is lane-wise logic: a vector of four words gives each word the bits the scalar form gives it.
// The counters of TeraProc and the multi-block kernels, which sum in lane order before the words
// are split back to their blocks, share them.
//
// Everything is in an unnamed namespace: the vector sources are compiled for wider units, and no
// copy compiled there may stand in for the one of a portable source.

#include <algorithm>

namespace tera_sliced {
namespace {

template <class W>
inline void full_add(W a, W b, W c, W& sum, W& carry) {
  const W t = a ^ b;
  sum = t ^ c;
  carry = (a & b) | (c & t);
}

template <class W>
inline void half_add(W a, W b, W& sum, W& carry) {
  sum = a ^ b;
  carry = a & b;
}

// The 4-bit sum (0 to 8) of up to eight words; missing words count as zero.
template <class W>
inline void sum8(const W* w, int k, W* out) {
  W x[8];
  for (int j = 0; j < 8; ++j) x[j] = j < k ? w[j] : W{};
  W s1, s2, s3, c1, c2, c3, c4, t, d1, d2;
  full_add(x[0], x[1], x[2], s1, c1);
  full_add(x[3], x[4], x[5], s2, c2);
  half_add(x[6], x[7], s3, c3);
  full_add(s1, s2, s3, out[0], c4);
  full_add(c1, c2, c3, t, d1);
  half_add(t, c4, out[1], d2);
  half_add(d1, d2, out[2], out[3]);
}

// Bits needed to write v >= 0.
inline int width_of(long long v) {
  int w = 0;
  while (v > 0) {
    ++w;
    v >>= 1;
  }
  return w;
}

// Width of the sum of n rows as column_sum leaves it.
inline int sum_width(int n) {
  return n <= 8 ? 4 : width_of(n);
}

// Width of the difference of two sums of n rows as column_diff leaves it (one bit for the sign
// on top, cleared before it is returned).
inline int diff_width(int n) {
  return sum_width(n) + 1;
}

// Per-lane number of set bits over w[0 .. n) into acc; its width, sum_width(n).
template <class W>
inline int column_sum(int n, const W* w, W* acc) {
  if (n <= 8) {
    sum8(w, n, acc);
    return 4;
  }
  const int width = width_of(n);
  std::fill(acc, acc + width, W{});
  W part[4];
  for (int at = 0; at < n; at += 8) {
    sum8(w + at, std::min(8, n - at), part);
    W carry{};
    for (int k = 0; k < width; ++k) {
      if (k < 4)
        full_add(acc[k], part[k], carry, acc[k], carry);
      else
        half_add(acc[k], carry, acc[k], carry);
    }
  }
  return width;
}

// a - b over `width` bits in two's complement, then lanes whose result went below zero
// cleared: max(0, a - b) per lane, in place of a.
template <class W>
inline void subtract_clamped(W* a, const W* b, int wb, int width) {
  W borrow{};
  for (int k = 0; k < width; ++k) {
    const W x = a[k];
    const W y = k < wb ? b[k] : W{};
    a[k] = x ^ y ^ borrow;
    borrow = (~x & y) | (~(x ^ y) & borrow);
  }
  for (int k = 0; k < width; ++k) a[k] &= ~borrow;
}

// max(0, sum plus[i] - sum minus[i]) per lane over i < n into out; its width, diff_width(n).
template <class W>
inline int column_diff(int n, const W* plus, const W* minus, W* out) {
  W m[40];
  const int wp = column_sum(n, plus, out);
  const int wm = column_sum(n, minus, m);
  out[wp] = W{};
  const int width = std::max(wp + 1, wm);
  for (int k = wp + 1; k < width; ++k) out[k] = W{};
  subtract_clamped(out, m, wm, width);
  return width;
}

// The store rule of a counter column over a word or a vector of words: store(k, level k of the
// value) for every level k below `levels`, a value past the top level setting every level (it
// saturates, never wraps). The lanes that saturated.
template <class W, class Store>
inline W store_levels(const W* value, int width, int levels, Store&& store) {
  W over{};
  for (int k = levels; k < width; ++k) over |= value[k];
  for (int k = 0; k < levels; ++k) store(k, (k < width ? value[k] : W{}) | over);
  return over;
}

}  // namespace
}  // namespace tera_sliced

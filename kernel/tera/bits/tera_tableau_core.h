#pragma once
// Inner loops shared by the edit kernels: the word-wide cell rule of the distance table, row
// passes over one block, and the record extraction that turns border steps into record marks.
// Only the kernel sources include this; callers use TeraTableau.
//
// The cell rule and the row passes are written over the word type W: uint64_t for one block, or
// a vector of such words for several blocks side by side (lane-wise logic only, no carries).

#include <cstdint>
#include <type_traits>

// The compound operations of the cell rule for one word type. A vector source may specialise
// it before instantiating the core: with a three-input logic instruction, or with kComplementUp,
// which keeps the column's up steps complemented inside the passes so that every NOT folds into
// an AND-NOT (8 operations per cell instead of 10 where AND-NOT is one instruction).
template <class W>
struct TeraTableauOps {
  static constexpr bool kComplementUp = false;
  static W nor_or(W a, W b, W c) { return ~(a | b) | c; }  // NOT (a OR b) OR c
  static W and_not(W a, W b) { return ~a & b; }            // NOT a AND b
};

struct TeraTableauCore {
  // How the left column D[k][0] enters each row: +1 per row, 0 per row (free), or the caller's
  // steps in the last-column arrays (read before that row's result overwrites them).
  enum class Left { kStandard, kFree, kGiven };

  // One cell of 64 tables. (dn, up): the column's horizontal step D[k][x+1] - D[k][x] as
  // down/up words; (vd, vu): the vertical step D[k+1][x] - D[k][x] carried from the left;
  // m: the match word. With t = min(h + 1, v + 1, 1 - m) the new horizontal step is t - v and
  // the step carried right is t - h; all stay in {-1, 0, +1}, so no carries cross lanes.
  // Under TeraTableauOps<W>::kComplementUp, `up` holds NOT up on entry and on return.
  template <class W>
  static inline __attribute__((always_inline)) void cell(W m, W& dn, W& up, W& vd, W& vu) {
    using Ops = TeraTableauOps<W>;
    const W a = vd | m;
    const W x = a | dn;
    const W ndn = vu & x;
    if constexpr (Ops::kComplementUp) {
      const W nup = Ops::and_not(vd, vu | x);
      const W nvd = Ops::and_not(up, x);
      const W nvu = Ops::and_not(a, up) | dn;
      up = nup;
      vd = nvd;
      vu = nvu;
    } else {
      const W nup = Ops::nor_or(vu, x, vd);
      const W nvd = x & up;
      const W nvu = Ops::nor_or(a, up, dn);
      up = nup;
      vd = nvd;
      vu = nvu;
    }
    dn = ndn;
  }

  // Rows r0 and r1 (r1 directly below r0) over positions 0..len-1. rp is the row above r0 for
  // the swap term; kTop: r0 is the table's first row, its column state comes from the top
  // border (down 0, up top_up) and there is no row above. The swap term of cell (k, x) is
  // row[k][x-1] AND row[k-1][x]; the previous words start at 0, so position -1 is never read.
  template <bool kTrans, bool kTop, class W>
  static inline __attribute__((always_inline)) void pass2(
      int len, const std::type_identity_t<W>* __restrict rp, const W* __restrict r0,
      const W* __restrict r1, W* __restrict cdn, W* __restrict cup, W top_up, W& vd0_io, W& vu0_io,
      W& vd1_io, W& vu1_io) {
    W vd0 = vd0_io, vu0 = vu0_io, vd1 = vd1_io, vu1 = vu1_io;
    W p0{}, p1{};
#pragma GCC unroll 6
    for (int x = 0; x < len; ++x) {
      W dn, up;
      if constexpr (kTop) {
        dn = W{};
        up = top_up;
      } else {
        dn = cdn[x];
        up = cup[x];
      }
      const W m0 = r0[x];
      const W m1 = r1[x];
      W w0 = m0, w1 = m1;
      if constexpr (kTrans) {
        if constexpr (!kTop) w0 |= p0 & rp[x];
        w1 |= p1 & m0;
        p0 = m0;
        p1 = m1;
      }
      cell(w0, dn, up, vd0, vu0);
      cell(w1, dn, up, vd1, vu1);
      cdn[x] = dn;
      cup[x] = up;
    }
    vd0_io = vd0;
    vu0_io = vu0;
    vd1_io = vd1;
    vu1_io = vu1;
  }

  // One row r0, as pass2.
  template <bool kTrans, bool kTop, class W>
  static inline __attribute__((always_inline)) void pass1(
      int len, const std::type_identity_t<W>* __restrict rp, const W* __restrict r0,
      W* __restrict cdn, W* __restrict cup, W top_up, W& vd_io, W& vu_io) {
    W vd = vd_io, vu = vu_io;
    W p0{};
#pragma GCC unroll 6
    for (int x = 0; x < len; ++x) {
      W dn, up;
      if constexpr (kTop) {
        dn = W{};
        up = top_up;
      } else {
        dn = cdn[x];
        up = cup[x];
      }
      const W m0 = r0[x];
      W w0 = m0;
      if constexpr (kTrans && !kTop) {
        w0 |= p0 & rp[x];
        p0 = m0;
      }
      cell(w0, dn, up, vd, vu);
      cdn[x] = dn;
      cup[x] = up;
    }
    vd_io = vd;
    vu_io = vu;
  }

  // The whole table of q rows against len positions starting at word `col`. On return
  // (cdn, cup)[x] hold the last row's horizontal steps; with kStoreLast, (ldn, lup)[k] hold the
  // last column's vertical steps D[k+1][len] - D[k][len]. kFreeTop: D[0][x] = 0 instead of x.
  // W is deduced from the rows; the step arrays may be null where the variant does not use them.
  template <bool kTrans, Left kLeft, bool kFreeTop, bool kStoreLast, class W>
  static inline void run(int col, int len, int q, const W* const* rows,
                         std::type_identity_t<W>* ldn, std::type_identity_t<W>* lup,
                         std::type_identity_t<W>* cdn, std::type_identity_t<W>* cup) {
    W top_up{};
    if constexpr (!kFreeTop) top_up = ~top_up;
    auto left = [&](int k, W& vd, W& vu) {
      if constexpr (kLeft == Left::kStandard) {
        vd = W{};
        vu = ~W{};
      } else if constexpr (kLeft == Left::kFree) {
        vd = W{};
        vu = W{};
      } else {
        vd = ldn[k];
        vu = lup[k];
      }
    };
    auto store = [&](int k, W vd, W vu) {
      if constexpr (kStoreLast) {
        ldn[k] = vd;
        lup[k] = vu;
      }
    };
    if (q <= 0 || len <= 0) {
      // Nothing to compare: the last column is the left border itself, and the last row the
      // top border (an empty query), so callers read defined steps whatever the arrays held.
      for (int k = 0; k < q; ++k) {
        W vd, vu;
        left(k, vd, vu);
        store(k, vd, vu);
      }
      for (int x = 0; x < len; ++x) {
        cdn[x] = W{};
        cup[x] = top_up;
      }
      return;
    }
    // The passes keep the column's up steps complemented where the word type asks for it.
    constexpr bool kNotUp = TeraTableauOps<W>::kComplementUp;
    if constexpr (kNotUp) top_up = ~top_up;
    int k;
    if (q >= 2) {
      W vd0, vu0, vd1, vu1;
      left(0, vd0, vu0);
      left(1, vd1, vu1);
      pass2<kTrans, true, W>(len, nullptr, rows[0] + col, rows[1] + col, cdn, cup, top_up, vd0, vu0,
                             vd1, vu1);
      store(0, vd0, vu0);
      store(1, vd1, vu1);
      k = 2;
    } else {
      W vd, vu;
      left(0, vd, vu);
      pass1<kTrans, true, W>(len, nullptr, rows[0] + col, cdn, cup, top_up, vd, vu);
      store(0, vd, vu);
      k = 1;
    }
    for (; k + 1 < q; k += 2) {
      W vd0, vu0, vd1, vu1;
      left(k, vd0, vu0);
      left(k + 1, vd1, vu1);
      pass2<kTrans, false, W>(len, kTrans ? rows[k - 1] + col : nullptr, rows[k] + col,
                              rows[k + 1] + col, cdn, cup, top_up, vd0, vu0, vd1, vu1);
      store(k, vd0, vu0);
      store(k + 1, vd1, vu1);
    }
    if (k < q) {
      W vd, vu;
      left(k, vd, vu);
      pass1<kTrans, false, W>(len, kTrans ? rows[k - 1] + col : nullptr, rows[k] + col, cdn, cup,
                              top_up, vd, vu);
      store(k, vd, vu);
    }
    if constexpr (kNotUp)
      for (int x = 0; x < len; ++x) cup[x] = ~cup[x];
  }

  // Turns n step pairs (dn: the running value rises, up: it falls) into record marks in dn:
  // bit j of dn[i] is set when step i takes entry j's running value above every earlier one.
  // The gap best - current is kept in two bit planes (0, 1, 2). A fall at gap 2 leaves an
  // overflow mark in up instead; each overflow unit is one missing unit of gap, so it cancels
  // the first record mark behind it, which the saturated gap reached too early. Passes with a
  // one-bit carry cancel one pair per overflow run until no overflow mark is left; the usual
  // case needs none. Overflow marks with no record mark behind them cancel nothing and are
  // dropped before each pass, so a long fall at the end costs no passes. Leaves up all zero.
  static inline void records(uint64_t* __restrict dn, uint64_t* __restrict up, int n) {
    cancel_records(dn, up, n, mark_records<uint64_t>(dn, up, n));
  }

  // The first half of `records`, lane-wise (so W may be a vector of words): the saturated
  // marks in dn, the overflow marks in up; returns the OR of the overflow marks.
  template <class W>
  static inline W mark_records(W* __restrict dn, W* __restrict up, int n) {
    W g0{}, g1{}, any{};  // gap 1: g0, gap 2: g1
    for (int i = 0; i < n; ++i) {
      const W d = dn[i], u = up[i];
      const W zero = ~(g0 | g1);
      const W keep = ~(d | u);
      const W ovf = u & g1;
      dn[i] = d & zero;
      up[i] = ovf;
      any |= ovf;
      const W n0 = (d & g1) | (u & zero) | (keep & g0);
      const W n1 = (u & (g0 | g1)) | (keep & g1);
      g0 = n0;
      g1 = n1;
    }
    return any;
  }

  // The second half: the cancelling passes over one block, `any` the OR of its overflow marks.
  static inline void cancel_records(uint64_t* __restrict dn, uint64_t* __restrict up, int n,
                                    uint64_t any) {
    while (any) {
      uint64_t later = 0;
      any = 0;
      for (int i = n - 1; i >= 0; --i) {
        const uint64_t o = up[i] & later;
        up[i] = o;
        any |= o;
        later |= dn[i];
      }
      if (!any) break;
      uint64_t c = 0;
      any = 0;
      for (int i = 0; i < n; ++i) {
        const uint64_t r = dn[i], o = up[i];  // never both at one step
        dn[i] = r & ~c;
        up[i] = o & c;
        any |= o & c;
        c = (c & ~r) | (~c & o);
      }
    }
  }
};

// Segment kernels: the distance table of a query with free gaps and two-way alternatives
// against the 64 entries of a block, kept as the falls and rises of its current last row
// (help0/help1, one pair per entry position), and the cancellation that turns such steps into
// the largest rise of the running value.

#include "kernel/tera/bits/tera_tableau.h"
#include "kernel/tera/bits/tera_tableau_core.h"
#include "kernel/tera/text/tera_token.h"

using Core = TeraTableauCore;

namespace {

constexpr uint64_t kAll = ~uint64_t{0};

// The row of an alternative from the row D above it: R = min(S, P2), with S the row through
// the single token (match words r1) and P2 the row through the pair (r2, then r3, via P1).
// Per column x three cells run on the step words: S and P1 from D's horizontal step, P2 from
// P1's. Their carries give the vertical differences a = S[x] - D[x], v1 = P1[x] - D[x] and
// v2 = P2[x] - P1[x], each in {-1, 0, +1}, so c = R[x] - D[x] = min(a, v1 + v2) lies in
// {-2 .. +1}. R's horizontal step is D's plus c[x+1] - c[x]; it is again in {-1, 0, +1}, so it
// is computed modulo 4 on two bit planes, with c held as c + 2 (u0 the low plane, u1 the high).
template <bool kTop>
inline void alt_pass(int len, const uint64_t* __restrict r1, const uint64_t* __restrict r2,
                     const uint64_t* __restrict r3, uint64_t* __restrict cdn,
                     uint64_t* __restrict cup, uint64_t top_up) {
  // The left column: every row one more than the row above, so a = v1 = v2 = +1 and c = +1.
  uint64_t ad = 0, au = kAll, bd = 0, bu = kAll, pd = 0, pu = kAll;
  uint64_t u0 = kAll, u1 = kAll;
  for (int x = 0; x < len; ++x) {
    const uint64_t hd = kTop ? 0 : cdn[x];
    const uint64_t hu = kTop ? top_up : cup[x];
    uint64_t sdn = hd, sup = hu;
    Core::cell(r1[x], sdn, sup, ad, au);
    uint64_t pdn = hd, pup = hu;
    Core::cell(r2[x], pdn, pup, bd, bu);
    Core::cell(r3[x], pdn, pup, pd, pu);
    // c from a = (ad, au), v1 = (bd, bu), v2 = (pd, pu).
    const uint64_t minus2 = bd & pd;
    const uint64_t b_minus1 = (bd & ~pd & ~pu) | (pd & ~bd & ~bu);
    const uint64_t minus1 = (ad & ~minus2) | b_minus1;
    const uint64_t plus1 = au & ((bu & ~pd) | (pu & ~bd));
    const uint64_t n0 = minus1 | plus1;
    const uint64_t n1 = ~(minus2 | minus1);
    // (n - u + h) mod 4 with h = -1 as 3 (planes 1, 1) and +1 as 1 (planes 1, 0).
    const uint64_t s0 = n0 ^ u0;
    const uint64_t s1 = n1 ^ u1 ^ (~n0 & u0);
    const uint64_t h0 = hd | hu;
    const uint64_t t0 = s0 ^ h0;
    const uint64_t t1 = s1 ^ hd ^ (s0 & h0);
    cdn[x] = t0 & t1;
    cup[x] = t0 & ~t1;
    u0 = n0;
    u1 = n1;
  }
}

// Walks the segment list and leaves the last row's steps in help0/help1. The top row is
// D[0][x] = x, or 0 with kFreeTop; every row adds 1 to the left column. Returns false for an
// empty query. A gap replaces the row before the next position (or, trailing, the last row)
// by its running minimum from the left: only the falls to a new minimum stay, which are the
// record marks of the falls.
template <bool kFreeTop>
bool segment_table(int col, int len, const uint64_t* const* rows, const int* segments,
                   uint64_t* help0, uint64_t* help1) {
  if (segments[0] == 0) return false;
  const uint64_t top_up = kFreeTop ? 0 : kAll;
  bool top = true, gap = false;
  auto materialize = [&] {
    if (!top) return;
    for (int x = 0; x < len; ++x) {
      help0[x] = 0;
      help1[x] = top_up;
    }
    top = false;
  };
  int k = 0;
  for (const int* s = segments;; ++s) {
    const int what = *s;
    if (what == -1) {
      gap = true;
      continue;
    }
    if (what != 1 && what != 2 && what != -2) break;  // 0 ends the list
    if (gap) {
      materialize();
      Core::records(help0, help1, len);
      gap = false;
    }
    uint64_t vd0 = 0, vu0 = kAll, vd1 = 0, vu1 = kAll;
    if (what == 1) {
      if (top)
        Core::pass1<false, true>(len, nullptr, rows[k] + col, help0, help1, top_up, vd0, vu0);
      else
        Core::pass1<false, false>(len, nullptr, rows[k] + col, help0, help1, top_up, vd0, vu0);
      k += 1;
    } else if (what == 2) {
      if (top)
        Core::pass2<false, true>(len, nullptr, rows[k] + col, rows[k + 1] + col, help0, help1,
                                 top_up, vd0, vu0, vd1, vu1);
      else
        Core::pass2<false, false>(len, nullptr, rows[k] + col, rows[k + 1] + col, help0, help1,
                                  top_up, vd0, vu0, vd1, vu1);
      k += 2;
    } else {
      if (top)
        alt_pass<true>(len, rows[k] + col, rows[k + 1] + col, rows[k + 2] + col, help0, help1,
                       top_up);
      else
        alt_pass<false>(len, rows[k] + col, rows[k + 1] + col, rows[k + 2] + col, help0, help1,
                        top_up);
      k += 3;
    }
    top = false;
  }
  materialize();  // a list of gaps only
  if (gap) Core::records(help0, help1, len);
  return true;
}

}  // namespace

int TeraTableau::edit_leven_segment(int col, int len, const uint64_t* const* rows,
                                    const int* segments, uint64_t* help0, uint64_t* help1) {
  return segment_table<false>(col, len, rows, segments, help0, help1) ? -len : 0;
}

int TeraTableau::edit_suffix_segment(int col, int len, const uint64_t* const* rows,
                                     const int* segments, uint64_t* help0, uint64_t* help1) {
  return segment_table<true>(col, len, rows, segments, help0, help1) ? -len : 0;
}

// The best column is the largest rise of Q - D[Q][x] along the last row: the falls that no
// earlier rise cancels.
int TeraTableau::edit_prefix_segment(int col, int len, const uint64_t* const* rows,
                                     const int* segments, uint64_t* help0, uint64_t* help1) {
  if (!segment_table<false>(col, len, rows, segments, help0, help1)) return 0;
  cleanse_for_max(len, help1, help0);
  return len;
}

int TeraTableau::edit_factor_segment(int col, int len, const uint64_t* const* rows,
                                     const int* segments, uint64_t* help0, uint64_t* help1) {
  if (!segment_table<true>(col, len, rows, segments, help0, help1)) return 0;
  cleanse_for_max(len, help1, help0);
  return len;
}

// The unmatched falls are exactly the steps at which the running value first exceeds every
// earlier one, which the record extraction of the anchored kernels computes.
void TeraTableau::cleanse_for_max(int n, uint64_t* up, uint64_t* down) {
  Core::records(down, up, n);
}

int TeraTableau::count_segments(const unsigned char* tokens) {
  if (!tokens) return -1;
  // c counts the positions since the last alternative; after "!" it is -2 while the
  // alternative's two trailing tokens follow, which add no position.
  int c = 0, positions = 0;
  for (const unsigned char* p = tokens;; ++p) {
    switch (*p) {
      case 0:
        return positions;
      case TeraToken::kAltOpen:
        do {
          ++p;
          if (*p == 0) return -1;
        } while (*p != TeraToken::kAltClose);
        if (c >= 0) ++positions;
        ++c;
        break;
      case TeraToken::kSegmentSep:
        if (c < 1) return -1;
        c = -2;
        break;
      case TeraToken::kAnySeq:
        if (c < 1) return -1;
        break;
      default:
        if (c >= 0) ++positions;
        ++c;
        break;
    }
  }
}

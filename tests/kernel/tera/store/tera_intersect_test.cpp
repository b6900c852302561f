/*
 * Checks the intersection and union of ascending id lists against simple reference versions. A
 * list is given as single ids, as half-open from-to pairs, or as references, each picking two
 * neighbouring values of a table; a base is added to the stored values. Some calls also take
 * marked range lists, which carry a leading 0 that is no id. Fixed cases pin down the edges, then
 * seeded random lists are stored under varying bases, run through the calls and compared with the
 * `ref_` functions. A last test runs each operation on a fresh arena and checks that its result
 * stays within the size expected for it.
 */
#include "kernel/tera/store/tera_intersect.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "kernel/ace/ace_alloc.h"
#include "kernel/ace/ace_attach.h"
#include "testing/capture_reporter.h"

#if defined(__SANITIZE_ADDRESS__)
// GCC announces the sanitizer by this macro and Clang through `__has_feature`. The second test is
// nested because a preprocessor without `__has_feature` could not parse it in a joint condition.
#define PL_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PL_TEST_ASAN 1
#endif
#endif
#ifdef PL_TEST_ASAN
// The sanitizer runtime's own count of the bytes a live allocation was asked for.
extern "C" size_t __sanitizer_get_allocated_size(const volatile void* p);
#endif

namespace {

using Ids = std::vector<uint32_t>;
using Range = std::pair<uint32_t, uint32_t>;
using Ranges = std::vector<Range>;

Ids words(uint32_t** out, int count) {
  // An empty result comes with a null pointer and a refusal with -1, so nothing is read in either
  // case.
  if (count <= 0) return {};
  return Ids(*out, *out + count);
}

// Result of a call as a vector; checks the null pointer of an empty result.
struct Call {
  // Owns the result blocks, so `out` is valid as long as this object lives.
  AceAttach arena;
  // Starts as a non-null value that is never read through, so an empty first result must really
  // write the null pointer.
  uint32_t* out = reinterpret_cast<uint32_t*>(1);
  Ids get(int count) {
    EXPECT_GE(count, 0);
    if (count == 0) {
      EXPECT_EQ(out, nullptr);
    }
    return words(&out, count);
  }
};

Ranges pairs(const Ids& w) {
  Ranges r;
  // Written as `i + 1 < size` so that an empty list does not wrap the unsigned bound; an odd last
  // word would be dropped.
  for (size_t i = 0; i + 1 < w.size(); i += 2) r.push_back({w[i], w[i + 1]});
  return r;
}

// The inverse of `pairs`: ranges to the flat from, to, from, to words that the calls take.
Ids flat(const Ranges& r) {
  Ids w;
  for (auto [f, t] : r) {
    w.push_back(f);
    w.push_back(t);
  }
  return w;
}

// The end of a range is not included, so [4, 7) gives 4, 5, 6. The result is ascending and free of
// repeats only when the ranges are in order and do not overlap.
Ids expand(const Ranges& r) {
  Ids ids;
  for (auto [f, t] : r)
    for (uint32_t x = f; x < t; ++x) ids.push_back(x);
  return ids;
}

// Stored form of a list of ids under `base` (stored value v stands for base + v).
Ids stored(Ids ids, uint32_t base) {
  // Unsigned arithmetic wraps, so a base of 2^32 - 5 stores v as v + 5, and adding the base brings
  // v back.
  for (auto& v : ids) v -= base;
  return ids;
}

// ---- the plain references

Ids ref_cut(const Ids& a, const Ids& b) {
  // Both lists must be ascending, for the standard algorithm as for the code under test.
  Ids r;
  std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(r));
  return r;
}

Ids ref_uni(const Ids& a, const Ids& b) {
  Ids r;
  std::set_union(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(r));
  return r;
}

// Every pairwise overlap, in order: what a boundary sweep writes.
Ranges ref_cut_ranges(const Ranges& a, const Ranges& b) {
  Ranges r;
  for (auto [af, at] : a)
    for (auto [bf, bt] : b) {
      uint32_t f = std::max(af, bf);
      uint32_t t = std::min(at, bt);
      // Ranges that only touch have f equal to t and give no overlap. [1, 3) and [3, 5) yield f =
      // 3 and t = 3.
      if (f < t) r.push_back({f, t});
    }
  std::sort(r.begin(), r.end());
  return r;
}

// Maximal stretches of the covered ids.
Ranges ref_uni_ranges(const Ranges& a, const Ranges& b) {
  Ranges all = a;
  all.insert(all.end(), b.begin(), b.end());
  std::sort(all.begin(), all.end());
  Ranges r;
  for (auto [f, t] : all) {
    // `<=` joins touching ranges as well as overlapping ones: [1, 3) and [3, 5) become [1, 5).
    // Sorting first ensures that only the last stretch can still grow.
    if (!r.empty() && f <= r.back().second)
      r.back().second = std::max(r.back().second, t);
    else
      r.push_back({f, t});
  }
  return r;
}

// ---- the fixed cases

TEST(TeraIntersect, SingleSingleAddsBases) {
  const Ids a = {1, 5, 9};
  struct Case {
    Ids b;
    uint32_t bbase;
  };
  // Both cases stand for the ids 5, 9, 12; the second stores them as 1, 5, 8 under base 4.
  const Case cases[] = {{{5, 9, 12}, 0}, {{1, 5, 8}, 4}};
  for (const auto& c : cases) {
    Call call;
    int n = TeraIntersect::cut_single_single(&call.out, 3, a.data(), 0, 3, c.b.data(), c.bbase,
                                             &call.arena);
    EXPECT_EQ(call.get(n), (Ids{5, 9})) << c.bbase;
  }
}

// The shorter list wholly inside the longer one, which goes on past it: every length from
// the plain merge through the comparable-length merge to the median split.
TEST(TeraIntersect, ShorterListInsideLonger) {
  for (int n : {1, 19, 20, 50, 100, 400}) {
    Ids b;
    for (uint32_t x = 1; x <= 1000; ++x) b.push_back(x);
    Ids a;
    // The step keeps the short list inside 1 to 1000: n = 400 has step 2 and ends at 799, n = 19
    // has step 47 and ends at 847.
    for (int i = 0; i < n; ++i) a.push_back(static_cast<uint32_t>(1 + i * (900 / n)));
    Call call;
    int count =
        TeraIntersect::cut_single_single(&call.out, n, a.data(), 0, 1000, b.data(), 0, &call.arena);
    EXPECT_EQ(call.get(count), a) << n;
    // The same two lists with the sides swapped, as the shorter one may be given first or second.
    count =
        TeraIntersect::cut_single_single(&call.out, 1000, b.data(), 0, n, a.data(), 0, &call.arena);
    EXPECT_EQ(call.get(count), a) << n;
  }
}

TEST(TeraIntersect, RangesAreHalfOpen) {
  {
    const Ids a = {3, 4, 5};
    const Ids r = {4, 5};
    Call call;
    int n =
        TeraIntersect::cut_single_fromto(&call.out, 3, a.data(), 0, 2, r.data(), 0, &call.arena);
    EXPECT_EQ(call.get(n), (Ids{4}));
  }
  const Ids x = {1, 3};
  const Ids y = {3, 5};
  {
    Call call;
    int n =
        TeraIntersect::cut_fromto_fromto(&call.out, 2, x.data(), 0, 2, y.data(), 0, &call.arena);
    // Id 3 ends the first range without being in it, so the two share nothing.
    EXPECT_EQ(call.get(n), Ids{});
  }
  {
    Call call;
    int n =
        TeraIntersect::uni_fromto_fromto(&call.out, 2, x.data(), 0, 2, y.data(), 0, &call.arena);
    // The union of the same ranges has no gap between them and must come back as one pair, not
    // two.
    EXPECT_EQ(call.get(n), (Ids{1, 5}));
  }
}

TEST(TeraIntersect, UnionExpandsRangesIntoIds) {
  const Ids a = {2, 9};
  const Ids r = {4, 7};
  Call call;
  int n = TeraIntersect::uni_single_fromto(&call.out, 2, a.data(), 0, 2, r.data(), 0, &call.arena);
  // The result is a list of ids, so [4, 7) is written out as 4, 5, 6 between the single ids 2 and
  // 9.
  EXPECT_EQ(call.get(n), (Ids{2, 4, 5, 6, 9}));
}

TEST(TeraIntersect, EmptySingleListGivesNothing) {
  const Ids r = {1, 4, 6, 9};
  const Ids ids = {1, 2, 3};
  const Ids refs = {0, 2};
  const Ids table = {1, 4, 6, 9};
  Call call;
  // A null list is accepted as long as its count is 0; with a positive count it is refused, as the
  // test of malformed input shows.
  EXPECT_EQ(
      TeraIntersect::cut_single_single(&call.out, 0, nullptr, 0, 3, ids.data(), 0, &call.arena), 0);
  EXPECT_EQ(call.out, nullptr);
  // Set back to non-null, because the call before has just cleared it and the next check would
  // otherwise prove nothing.
  call.out = reinterpret_cast<uint32_t*>(1);
  EXPECT_EQ(TeraIntersect::cut_single_fromto(&call.out, 0, nullptr, 0, 4, r.data(), 0, &call.arena),
            0);
  EXPECT_EQ(call.out, nullptr);
  EXPECT_EQ(TeraIntersect::cut_single_reference(&call.out, 0, nullptr, 0, 2, refs.data(),
                                                table.data(), 0, &call.arena),
            0);
  EXPECT_EQ(TeraIntersect::uni_single_single(&call.out, 0, nullptr, 0, 0, nullptr, 0, &call.arena),
            0);
  EXPECT_EQ(TeraIntersect::has_intersection_single_single(0, nullptr, 0, 3, ids.data(), 0), 0);
}

TEST(TeraIntersect, MarkedRangeLists) {
  // The leading 0 is the marker and not part of a range: these lists hold [1, 10) and [5, 20). The
  // flag at the end of the call says so, and the odd count of 3 is then valid.
  const Ids a = {0, 1, 10};
  const Ids b = {0, 5, 20};
  Call call;
  int n = TeraIntersect::cut_fromto_fromto(&call.out, 3, a.data(), 0, 3, b.data(), 0, &call.arena,
                                           true);
  EXPECT_EQ(call.get(n), (Ids{0, 5, 10}));
  // Nothing in common: count 0, no lone marker.
  const Ids c = {0, 30, 40};
  // The output needs care here: a marker written before the first overlap is found must not be
  // counted when none follows.
  n = TeraIntersect::cut_fromto_fromto(&call.out, 3, a.data(), 0, 3, c.data(), 0, &call.arena,
                                       true);
  EXPECT_EQ(call.get(n), Ids{});
  // Against a reference list, and a single list whose result carries no marker.
  const Ids refs = {1};
  // The 0 in this table is an ordinary value, not a marker. Reference 1 picks [8, 12), and only
  // the range list of the call is marked.
  const Ids table = {0, 8, 12};
  n = TeraIntersect::cut_fromto_reference(&call.out, 3, a.data(), 0, 1, refs.data(), table.data(),
                                          0, &call.arena, true);
  EXPECT_EQ(call.get(n), (Ids{0, 8, 10}));
  const Ids ids = {3, 12};
  n = TeraIntersect::cut_single_fromto(&call.out, 2, ids.data(), 0, 3, b.data(), 0, &call.arena,
                                       true);
  // Id 3 lies before [5, 20) and 12 inside it; single ids are written without the marker even
  // though the range list has one.
  EXPECT_EQ(call.get(n), (Ids{12}));
}

TEST(TeraIntersect, HasIntersection) {
  struct Case {
    Ids a, b;
    uint32_t bbase;
    int expected;
  };
  // In the third case the stored 3 under base 4 is id 7, which the first list holds.
  const Case cases[] = {
      {{1, 2}, {3}, 0, 0}, {{1, 7}, {7}, 0, 1}, {{1, 7}, {3}, 4, 1}, {{1, 7}, {}, 0, 0}};
  for (const auto& c : cases)
    EXPECT_EQ(TeraIntersect::has_intersection_single_single(
                  static_cast<int>(c.a.size()), c.a.data(), 0, static_cast<int>(c.b.size()),
                  c.b.data(), c.bbase),
              c.expected);
}

TEST(TeraIntersect, OneReferenceIsCutLikeOneRange) {
  const Ids table = {0, 10, 20, 30};
  const Ids refs = {1};  // [10, 20) + base 100
  const Ids fromto = {110, 120};
  // The ids sit around both ends of [110, 120): 110 is kept and 120 is not.
  const Ids ids = {5, 105, 110, 111, 119, 120, 121};
  const Ids ranges = {100, 112, 115, 125};
  Call a;
  Call b;
  int n = TeraIntersect::cut_single_reference(&a.out, 7, ids.data(), 0, 1, refs.data(),
                                              table.data(), 100, &a.arena);
  int m = TeraIntersect::cut_single_fromto(&b.out, 7, ids.data(), 0, 2, fromto.data(), 0, &b.arena);
  EXPECT_EQ(a.get(n), (Ids{110, 111, 119}));
  EXPECT_EQ(a.get(n), b.get(m));
  n = TeraIntersect::cut_fromto_reference(&a.out, 4, ranges.data(), 0, 1, refs.data(), table.data(),
                                          100, &a.arena);
  m = TeraIntersect::cut_fromto_fromto(&b.out, 4, ranges.data(), 0, 2, fromto.data(), 0, &b.arena);
  // [100, 112) is clipped to [110, 112) and [115, 125) to [115, 120).
  EXPECT_EQ(a.get(n), (Ids{110, 112, 115, 120}));
  EXPECT_EQ(a.get(n), b.get(m));
}

TEST(TeraIntersect, ConvertReferences) {
  const Ids table = {3, 5, 9, 14};
  const Ids refs = {0, 2};
  Call call;
  int n = TeraIntersect::convert_reference_fromto(&call.out, 2, refs.data(), table.data(), 1,
                                                  &call.arena);
  // References 0 and 2 pick [3, 5) and [9, 14); the base of 1 moves each end, giving 4, 6 and 10,
  // 15.
  EXPECT_EQ(call.get(n), (Ids{4, 6, 10, 15}));
}

// A range that begins below the list's base: clipping in the list's stored numbering would
// wrap and lose the ids.
TEST(TeraIntersect, RangeBelowTheListBase) {
  const Ids ids = {0, 10, 60, 70};  // base 100: ids 100, 110, 160, 170
  // Rebased to the list, the start would be 50 - 100, which wraps to 4294967246 in 32 bits and
  // lies above each stored id.
  const Ids r = {50, 150};
  Call call;
  int n =
      TeraIntersect::cut_single_fromto(&call.out, 4, ids.data(), 100, 2, r.data(), 0, &call.arena);
  EXPECT_EQ(call.get(n), (Ids{100, 110}));
  const Ids lr = {0, 20, 40, 80};  // base 100: [100, 120) [140, 180)
  n = TeraIntersect::cut_fromto_fromto(&call.out, 4, lr.data(), 100, 2, r.data(), 0, &call.arena);
  // [50, 150) covers the first range whole and cuts the second, [140, 180), at 150.
  EXPECT_EQ(call.get(n), (Ids{100, 120, 140, 150}));
}

TEST(TeraIntersect, MalformedInputIsRefused) {
  CaptureDefault capture;
  // Three words without a marker leave a range without an end.
  const Ids odd = {1, 2, 3};
  // Passed as marked, but the first word is 4 and not 0, so the list is refused.
  const Ids unmarked = {4, 5, 9};
  const Ids ids = {1, 2};
  Call call;
  EXPECT_EQ(
      TeraIntersect::cut_fromto_fromto(&call.out, 3, odd.data(), 0, 2, ids.data(), 0, &call.arena),
      -1);
  EXPECT_EQ(call.out, nullptr);
  EXPECT_EQ(TeraIntersect::cut_fromto_fromto(&call.out, 3, unmarked.data(), 0, 3, unmarked.data(),
                                             0, &call.arena, true),
            -1);
  EXPECT_EQ(
      TeraIntersect::uni_single_single(&call.out, -1, ids.data(), 0, 2, ids.data(), 0, &call.arena),
      -1);
  EXPECT_EQ(
      TeraIntersect::cut_single_single(&call.out, 2, nullptr, 0, 2, ids.data(), 0, &call.arena),
      -1);
  EXPECT_EQ(TeraIntersect::has_intersection_single_single(-3, ids.data(), 0, 2, ids.data(), 0), -1);
  // The five refused calls above report one line each; a second message for one of them would fail
  // here.
  EXPECT_EQ(capture.lines.size(), 5u);
  EXPECT_NE(capture.all().find("ERROR in"), std::string::npos);
  // A union whose expansion cannot be counted in an int.
  const Ids huge = {0, 0x7FFFFFF0u, 0x80000000u, 0xFFFFFFF0u};
  capture.clear();
  EXPECT_EQ(
      TeraIntersect::uni_single_fromto(&call.out, 2, ids.data(), 0, 4, huge.data(), 0, &call.arena),
      -1);
  EXPECT_EQ(call.out, nullptr);
  EXPECT_EQ(capture.lines.size(), 1u);
}

// ---- seeded oracle

struct Gen {
  std::mt19937 rng;
  explicit Gen(uint32_t seed) : rng(seed) {}
  // A bound of 0 gives 0 rather than a division by zero.
  uint32_t below(uint32_t n) { return n ? static_cast<uint32_t>(rng() % n) : 0; }

  // `n` distinct ascending ids from [lo, lo + span).
  Ids single(int n, uint32_t lo, uint32_t span) {
    // There must be at least n different values to draw from, or the loop below would not end.
    span = std::max<uint32_t>(span, static_cast<uint32_t>(n));
    std::vector<char> taken(span, 0);
    Ids ids;
    // Draws again on a repeat. When the span equals n, the result is the whole unbroken stretch.
    while (static_cast<int>(ids.size()) < n) {
      uint32_t x = below(span);
      if (!taken[x]) {
        taken[x] = 1;
        ids.push_back(lo + x);
      }
    }
    std::sort(ids.begin(), ids.end());
    return ids;
  }
  // `k` ascending ranges from about `lo`, short gaps (0: touching) and lengths up to `len`.
  Ranges ranges(int k, uint32_t lo, uint32_t gap, uint32_t len) {
    Ranges r;
    uint32_t x = lo + below(gap + 1);
    for (int i = 0; i < k; ++i) {
      // A range holds at least one id: the length runs from 1 to `len`, and for `len` 0 it is 1.
      uint32_t t = x + 1 + below(len);
      r.push_back({x, t});
      x = t + below(gap + 1);
    }
    return r;
  }
  // A base that keeps the stored values ascending: 0, a small positive one at most `low`, or
  // a "negative" one that wraps the stored values back down.
  uint32_t base(uint32_t low) {
    // In the second case the base is no larger than the smallest id, so no stored value goes below
    // 0 and wraps. The third adds up to 1000 to the stored values, which stay ascending for ids as
    // small as those used here.
    switch (below(3)) {
      case 0:
        return 0;
      case 1:
        return below(low + 1);
      default:
        // Written as a subtraction from unsigned zero, which is well defined: 0u - 5 is 2^32 - 5
        // and acts as a base of -5.
        return 0u - (1 + below(1000));
    }
  }
};

// A reference list over ascending table values whose chosen references give `want` ranges.
struct RefList {
  Ids table;
  Ids refs;
  uint32_t base = 0;
  Ranges ranges() const {
    Ranges r;
    // Reads the value after the chosen one, so a reference must never be the last index of the
    // table.
    for (auto x : refs) r.push_back({table[x] + base, table[x + 1] + base});
    return r;
  }
};

RefList make_refs(Gen& g, int k, uint32_t lo, uint32_t gap, uint32_t len) {
  RefList l;
  // Table of 2k + 1 strictly ascending values; references pick distinct ascending indexes.
  int size = 2 * k + 1;
  uint32_t x = lo;
  for (int i = 0; i < size; ++i) {
    l.table.push_back(x);
    // The step is at least 1, so no picked range is empty and the table ascends strictly.
    x += 1 + g.below(i % 2 ? gap + 1 : len);
  }
  // Each index is taken on a coin toss, or for certain once the indexes left are no more than the
  // references still needed. With k = 1 there are indexes 0 and 1; if 0 is passed over, 1 is
  // taken. So exactly k references come out.
  for (int i = 0; i + 1 < size && static_cast<int>(l.refs.size()) < k; ++i)
    if (g.below(2) || size - 1 - i <= k - static_cast<int>(l.refs.size()))
      l.refs.push_back(static_cast<uint32_t>(i));
  // `lo` is the first table value, so a base up to `lo` leaves the stored table without a wrap.
  l.base = g.base(lo);
  for (auto& v : l.table) v -= l.base;
  return l;
}

struct Lens {
  int a, b;
};
// Empty, equal, nearly equal and very unequal lengths, some in both orders, so that the different
// ways of merging and splitting are reached.
const Lens kLens[] = {{0, 0},       {0, 7},       {1, 1},       {1, 10000}, {10000, 1}, {2, 19},
                      {5, 10000},   {10, 11},     {19, 19},     {19, 20},   {20, 20},   {21, 400},
                      {100, 10000}, {1000, 1000}, {3000, 3000}, {7, 3}};

TEST(TeraIntersectOracle, SingleLists) {
  Gen g(11);
  for (int round = 0; round < 6; ++round)
    for (const auto& len : kLens) {
      // A span about three times the longer list leaves both shared ids and gaps.
      uint32_t span = 3 * static_cast<uint32_t>(std::max(len.a, len.b)) + 4;
      Ids a = g.single(len.a, 1000, span);
      Ids b = g.single(len.b, 1000, span);
      // The two bases are drawn separately, so an equal id is often stored as different words on
      // the two sides, and comparing stored values without their bases would fail.
      uint32_t abase = g.base(1000);
      uint32_t bbase = g.base(1000);
      Ids sa = stored(a, abase);
      Ids sb = stored(b, bbase);
      std::string where =
          std::to_string(len.a) + " x " + std::to_string(len.b) + " round " + std::to_string(round);
      Call call;
      int n = TeraIntersect::cut_single_single(&call.out, len.a, sa.data(), abase, len.b, sb.data(),
                                               bbase, &call.arena);
      Ids expected = ref_cut(a, b);
      ASSERT_EQ(call.get(n), expected) << where;
      // The yes-or-no call has its own path and must agree with whether the cut is empty.
      ASSERT_EQ(TeraIntersect::has_intersection_single_single(len.a, sa.data(), abase, len.b,
                                                              sb.data(), bbase),
                expected.empty() ? 0 : 1)
          << where;
      n = TeraIntersect::uni_single_single(&call.out, len.a, sa.data(), abase, len.b, sb.data(),
                                           bbase, &call.arena);
      ASSERT_EQ(call.get(n), ref_uni(a, b)) << where;
    }
}

// Single lists of every length against range and reference lists of few and many ranges, one
// range included (the clipping shortcut) and marked forms.
TEST(TeraIntersectOracle, SingleAgainstRanges) {
  Gen g(23);
  const int range_counts[] = {0, 1, 2, 5, 300};
  for (int round = 0; round < 4; ++round)
    for (const auto& len : kLens)
      for (int k : range_counts) {
        uint32_t span = 2 * static_cast<uint32_t>(len.a) + 40;
        Ids a = g.single(len.a, 1000, span);
        uint32_t abase = g.base(1000);
        Ids sa = stored(a, abase);
        // The range length shrinks as the number of ranges grows, so the ranges cover a stretch
        // like that of the ids. With 100 ids the span is 240, and 5 ranges get lengths up to 24.
        uint32_t rlen = std::max<uint32_t>(1, span / (2 * std::max(k, 1)));
        Ranges r = g.ranges(k, 1000 + g.below(span / 4), rlen, rlen);
        // The ranges start at 1000 or above, so with a base of at most 900 the stored words are at
        // least 100, and the 0 put in front cannot be mistaken for a range start.
        uint32_t rbase = g.base(900);
        Ids sr = stored(flat(r), rbase);
        Ids marked = sr;
        marked.insert(marked.begin(), 0);
        RefList refs = make_refs(g, k, 1000 + g.below(span / 4), rlen, rlen);
        std::string where = std::to_string(len.a) + " ids, " + std::to_string(k) +
                            " ranges, round " + std::to_string(round);
        int rn = static_cast<int>(sr.size());
        Call call;

        Ids ids = expand(r);
        int n = TeraIntersect::cut_single_fromto(&call.out, len.a, sa.data(), abase, rn, sr.data(),
                                                 rbase, &call.arena);
        ASSERT_EQ(call.get(n), ref_cut(a, ids)) << where;
        // The count includes the marker. With no ranges at all the list is the marker alone, which
        // must act as an empty list.
        n = TeraIntersect::cut_single_fromto(&call.out, len.a, sa.data(), abase, rn + 1,
                                             marked.data(), rbase, &call.arena, true);
        ASSERT_EQ(call.get(n), ref_cut(a, ids)) << where << " marked";
        n = TeraIntersect::uni_single_fromto(&call.out, len.a, sa.data(), abase, rn, sr.data(),
                                             rbase, &call.arena);
        ASSERT_EQ(call.get(n), ref_uni(a, ids)) << where;

        // The reference list is checked by writing out the ids it stands for, so the same plain
        // set functions serve for it.
        Ids rids = expand(refs.ranges());
        n = TeraIntersect::cut_single_reference(&call.out, len.a, sa.data(), abase, k,
                                                refs.refs.data(), refs.table.data(), refs.base,
                                                &call.arena);
        ASSERT_EQ(call.get(n), ref_cut(a, rids)) << where << " refs";
        n = TeraIntersect::uni_single_reference(&call.out, len.a, sa.data(), abase, k,
                                                refs.refs.data(), refs.table.data(), refs.base,
                                                &call.arena);
        ASSERT_EQ(call.get(n), ref_uni(a, rids)) << where << " refs";
      }
}

TEST(TeraIntersectOracle, RangesAgainstRanges) {
  Gen g(37);
  const Lens counts[] = {{0, 0}, {0, 3},   {1, 1},    {1, 50},   {50, 1},   {2, 2},
                         {3, 7}, {20, 20}, {1, 2000}, {2000, 5}, {300, 300}};
  for (int round = 0; round < 12; ++round)
    for (const auto& c : counts) {
      uint32_t gap = 1 + g.below(8);
      uint32_t len = 1 + g.below(8);
      Ranges ra = g.ranges(c.a, 1000, gap, len);
      // The list with fewer ranges gets wider gaps and ranges, so that both cover a similar
      // stretch. For 2000 against 5 ranges, a gap of 4 becomes 4 * 2001 / 6 + 1 = 1335.
      Ranges rb =
          g.ranges(c.b, 1000, gap * (c.a + 1) / (c.b + 1) + 1, len * (c.a + 1) / (c.b + 1) + 1);
      // A single range is replaced by a wide one that meets many ranges of the other list. Its
      // start is below 1200 and its end at least 1200, so it is never empty.
      if (c.a == 1) ra = {{1000 + g.below(200), 1200 + g.below(3000)}};
      uint32_t abase = g.base(900);
      uint32_t bbase = g.base(900);
      Ids sa = stored(flat(ra), abase);
      Ids sb = stored(flat(rb), bbase);
      Ids ma = sa;
      Ids mb = sb;
      ma.insert(ma.begin(), 0);
      mb.insert(mb.begin(), 0);
      RefList fa = make_refs(g, c.a, 1000, gap, len);
      RefList fb =
          make_refs(g, c.b, 1000, gap * (c.a + 1) / (c.b + 1) + 1, len * (c.a + 1) / (c.b + 1) + 1);
      int an = static_cast<int>(sa.size());
      int bn = static_cast<int>(sb.size());
      std::string where =
          std::to_string(c.a) + " x " + std::to_string(c.b) + " round " + std::to_string(round);
      Call call;

      Ranges cut = ref_cut_ranges(ra, rb);
      int n = TeraIntersect::cut_fromto_fromto(&call.out, an, sa.data(), abase, bn, sb.data(),
                                               bbase, &call.arena);
      Ids got = call.get(n);
      // Compares the exact pieces, so a result that joined neighbouring pieces would fail although
      // it covers the same ids.
      ASSERT_EQ(pairs(got), cut) << where;
      // The second comparison goes through the single ids and so does not depend on
      // `ref_cut_ranges` being right.
      ASSERT_EQ(expand(pairs(got)), ref_cut(expand(ra), expand(rb))) << where;
      n = TeraIntersect::cut_fromto_fromto(&call.out, an + 1, ma.data(), abase, bn + 1, mb.data(),
                                           bbase, &call.arena, true);
      Ids expected_marked = flat(cut);
      // The marker is expected only in front of a real result; an empty cut has count 0.
      if (!expected_marked.empty()) expected_marked.insert(expected_marked.begin(), 0);
      ASSERT_EQ(call.get(n), expected_marked) << where << " marked";
      n = TeraIntersect::uni_fromto_fromto(&call.out, an, sa.data(), abase, bn, sb.data(), bbase,
                                           &call.arena);
      // The union, unlike the cut, joins touching pieces, so it is compared with the merged
      // stretches.
      ASSERT_EQ(pairs(call.get(n)), ref_uni_ranges(ra, rb)) << where;

      Ranges fbr = fb.ranges();
      Ranges cut_ref = ref_cut_ranges(ra, fbr);
      n = TeraIntersect::cut_fromto_reference(&call.out, an, sa.data(), abase, c.b, fb.refs.data(),
                                              fb.table.data(), fb.base, &call.arena);
      ASSERT_EQ(pairs(call.get(n)), cut_ref) << where << " fromto-reference";
      n = TeraIntersect::cut_fromto_reference(&call.out, an + 1, ma.data(), abase, c.b,
                                              fb.refs.data(), fb.table.data(), fb.base, &call.arena,
                                              true);
      expected_marked = flat(cut_ref);
      if (!expected_marked.empty()) expected_marked.insert(expected_marked.begin(), 0);
      ASSERT_EQ(call.get(n), expected_marked) << where << " fromto-reference marked";
      n = TeraIntersect::uni_fromto_reference(&call.out, an, sa.data(), abase, c.b, fb.refs.data(),
                                              fb.table.data(), fb.base, &call.arena);
      ASSERT_EQ(pairs(call.get(n)), ref_uni_ranges(ra, fbr)) << where << " fromto-reference";

      Ranges far = fa.ranges();
      n = TeraIntersect::cut_reference_reference(&call.out, c.a, fa.refs.data(), fa.table.data(),
                                                 fa.base, c.b, fb.refs.data(), fb.table.data(),
                                                 fb.base, &call.arena);
      ASSERT_EQ(pairs(call.get(n)), ref_cut_ranges(far, fbr)) << where << " reference x2";
      n = TeraIntersect::uni_reference_reference(&call.out, c.a, fa.refs.data(), fa.table.data(),
                                                 fa.base, c.b, fb.refs.data(), fb.table.data(),
                                                 fb.base, &call.arena);
      ASSERT_EQ(pairs(call.get(n)), ref_uni_ranges(far, fbr)) << where << " reference x2";
      n = TeraIntersect::convert_reference_fromto(&call.out, c.a, fa.refs.data(), fa.table.data(),
                                                  fa.base, &call.arena);
      // Conversion only looks up and adds the base: touching ranges stay apart and keep their
      // order.
      ASSERT_EQ(pairs(call.get(n)), far) << where;
    }
}

// ---- results in buffers of the reserved size

// What one operation did with its arena: the count and the words of its result block.
struct Guarded {
  int count = 0;
  int64_t allocated = -1;  // payload words of the result block; -1 when it cannot be told
  bool header_intact = true;
};

// Runs `call` on a fresh arena. The result block comes from the system allocator (the size
// classes are off), so its payload ends exactly at the words the operation reserved, where
// the sanitizer's guard zone begins: one word written past the reservation fails the build
// with sanitizers. The 16-byte block header guards the front: a word written before the start
// would change it.
template <class Call>
Guarded guarded(const Call& call) {
  Guarded g;
  // A fresh arena for each run, so the first block in its chain can only come from this operation.
  AceAttach arena;
  uint32_t* out = nullptr;
  g.count = call(&out, &arena);
  AceBlock* block = arena.chain;
  // No block means that nothing was reserved; the defaults then report an intact header and an
  // unknown size.
  if (!block) return g;
  if (g.count > 0) {
    // The result must begin where the payload begins, or the guard zone behind the block would not
    // sit at the end of the reserved words.
    EXPECT_EQ(static_cast<void*>(out), block->payload());
  }
  // A null link also shows that the operation took a single block and left no second one for
  // working space.
  g.header_intact = block->link == nullptr && block->chunk == nullptr;
#ifdef PL_TEST_ASAN
  // Only a block without a chunk was allocated on its own, so only then does its size tell what
  // was reserved. Header bytes are taken off and the rest is counted in words of 4 bytes.
  if (block->chunk == nullptr)
    g.allocated =
        static_cast<int64_t>(__sanitizer_get_allocated_size(block) - sizeof(AceBlock)) / 4;
#endif
  return g;
}

// Inputs chosen so that results fill their reservation: equal lists (a cut keeps all), lists
// apart (a union keeps all), ranges cut into many pieces, touching ranges, one range alone.
TEST(TeraIntersectGuarded, ResultsFitTheReservedSizes) {
  using TI = TeraIntersect;
  Gen g(53);
  for (int round = 0; round < 40; ++round) {
    const int na = static_cast<int>(g.below(60)), nb = static_cast<int>(g.below(60));
    // In odd rounds the span equals the count, so the list is an unbroken run of ids.
    Ids a = g.single(na, 1000, round % 2 ? na : 3 * na + 4);
    // Every fourth round repeats `a`, so the cut reaches its bound of min(n, m). Starts at 5000
    // lie past the end of `a`, which stays below 1200, so the union then reaches n + m.
    Ids b = round % 4 == 0 ? a : g.single(nb, round % 3 ? 1000 : 5000, 3 * nb + 4);
    const int k = round % 5 == 0 ? 1 : static_cast<int>(g.below(30));
    // A gap of 0 in odd rounds makes the ranges touch, so a union joins them while its reservation
    // still counts each one.
    Ranges ra = g.ranges(k, 990, round % 2 ? 0 : 3, 5);
    Ranges rb = g.ranges(static_cast<int>(g.below(30)) + (round % 7 == 0 ? 0 : 1), 990, 2, 4);
    RefList fa = make_refs(g, static_cast<int>(g.below(20)), 990, 3, 4);
    RefList fb = make_refs(g, round % 3 == 0 ? 1 : static_cast<int>(g.below(20)), 990, 2, 5);
    Ids wa = flat(ra), wb = flat(rb);
    Ids ma = wa, mb = wb;
    ma.insert(ma.begin(), 0);
    mb.insert(mb.begin(), 0);
    // Taken from the lists themselves: when `b` is a copy of `a`, its length is not `nb`.
    const int n = static_cast<int>(a.size()), m = static_cast<int>(b.size());
    const int wn = static_cast<int>(wa.size()), wm = static_cast<int>(wb.size());
    const int fan = static_cast<int>(fa.refs.size()), fbn = static_cast<int>(fb.refs.size());
    // A union of ids with ranges writes out each id of the ranges, so its bound counts covered ids
    // and not range words.
    const int64_t span_a = static_cast<int64_t>(expand(ra).size());
    const int64_t span_fb = static_cast<int64_t>(expand(fb.ranges()).size());
    // One range alone is clipped: its bound is the candidates plus 2.
    auto single_vs = [&](int ranges, int64_t words) { return ranges == 1 ? words + 2 : words; };

    struct Row {
      const char* name;
      // The most words the operation may reserve for its result, including a marker if there is
      // one.
      int64_t reserved;
      // The lambdas refer to the lists of this round, so the rows must be used before the round
      // ends.
      std::function<int(uint32_t**, AceAttach*)> call;
    };
    // A cut of ids holds at most the shorter list. In a cut of ranges, each piece starts at a
    // start and ends at an end of the inputs, so the words of both lists together are enough. A
    // union of ranges cannot have more ranges than went in.
    const Row rows[] = {
        {"cut_single_single", std::min(n, m),
         [&](uint32_t** o, AceAttach* r) {
           return TI::cut_single_single(o, n, a.data(), 0, m, b.data(), 0, r);
         }},
        {"cut_single_fromto", single_vs(wn / 2, n),
         [&](uint32_t** o, AceAttach* r) {
           return TI::cut_single_fromto(o, n, a.data(), 0, wn, wa.data(), 0, r);
         }},
        {"cut_single_fromto marked", single_vs(wn / 2, n),
         [&](uint32_t** o, AceAttach* r) {
           return TI::cut_single_fromto(o, n, a.data(), 0, wn + 1, ma.data(), 0, r, true);
         }},
        {"cut_single_reference", single_vs(fbn, n),
         [&](uint32_t** o, AceAttach* r) {
           return TI::cut_single_reference(o, n, a.data(), 0, fbn, fb.refs.data(), fb.table.data(),
                                           fb.base, r);
         }},
        {"cut_fromto_fromto", single_vs(wm / 2, wn + wm),
         [&](uint32_t** o, AceAttach* r) {
           return TI::cut_fromto_fromto(o, wn, wa.data(), 0, wm, wb.data(), 0, r);
         }},
        {"cut_fromto_fromto marked", single_vs(wm / 2, wn + wm + 2),
         [&](uint32_t** o, AceAttach* r) {
           return TI::cut_fromto_fromto(o, wn + 1, ma.data(), 0, wm + 1, mb.data(), 0, r, true);
         }},
        {"cut_fromto_reference", single_vs(fbn, wn + 2 * fbn),
         [&](uint32_t** o, AceAttach* r) {
           return TI::cut_fromto_reference(o, wn, wa.data(), 0, fbn, fb.refs.data(),
                                           fb.table.data(), fb.base, r);
         }},
        {"cut_fromto_reference marked", single_vs(fbn, wn + 1 + 2 * fbn),
         [&](uint32_t** o, AceAttach* r) {
           return TI::cut_fromto_reference(o, wn + 1, ma.data(), 0, fbn, fb.refs.data(),
                                           fb.table.data(), fb.base, r, true);
         }},
        {"cut_reference_reference", 2 * (fan + fbn),
         [&](uint32_t** o, AceAttach* r) {
           return TI::cut_reference_reference(o, fan, fa.refs.data(), fa.table.data(), fa.base, fbn,
                                              fb.refs.data(), fb.table.data(), fb.base, r);
         }},
        {"uni_single_single", n + m,
         [&](uint32_t** o, AceAttach* r) {
           return TI::uni_single_single(o, n, a.data(), 0, m, b.data(), 0, r);
         }},
        {"uni_single_fromto", n + span_a,
         [&](uint32_t** o, AceAttach* r) {
           return TI::uni_single_fromto(o, n, a.data(), 0, wn, wa.data(), 0, r);
         }},
        {"uni_single_reference", n + span_fb,
         [&](uint32_t** o, AceAttach* r) {
           return TI::uni_single_reference(o, n, a.data(), 0, fbn, fb.refs.data(), fb.table.data(),
                                           fb.base, r);
         }},
        {"uni_fromto_fromto", wn + wm,
         [&](uint32_t** o, AceAttach* r) {
           return TI::uni_fromto_fromto(o, wn, wa.data(), 0, wm, wb.data(), 0, r);
         }},
        {"uni_fromto_reference", wn + 2 * fbn,
         [&](uint32_t** o, AceAttach* r) {
           return TI::uni_fromto_reference(o, wn, wa.data(), 0, fbn, fb.refs.data(),
                                           fb.table.data(), fb.base, r);
         }},
        {"uni_reference_reference", 2 * (fan + fbn),
         [&](uint32_t** o, AceAttach* r) {
           return TI::uni_reference_reference(o, fan, fa.refs.data(), fa.table.data(), fa.base, fbn,
                                              fb.refs.data(), fb.table.data(), fb.base, r);
         }},
        {"convert_reference_fromto", 2 * fan,
         [&](uint32_t** o, AceAttach* r) {
           return TI::convert_reference_fromto(o, fan, fa.refs.data(), fa.table.data(), fa.base, r);
         }},
    };
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(row.name) + " round " + std::to_string(round));
      const Guarded got = guarded(row.call);
      ASSERT_GE(got.count, 0);
      EXPECT_LE(got.count, row.reserved);
      EXPECT_TRUE(got.header_intact);
      if (got.allocated >= 0) {
        // The reservation is held between two limits: no larger than the stated bound, and large
        // enough for the words reported. It can be read only in builds with the address sanitizer,
        // and is -1 otherwise.
        EXPECT_LE(got.allocated, row.reserved);
        EXPECT_GE(got.allocated, got.count);
      }
    }
  }
}

}  // namespace

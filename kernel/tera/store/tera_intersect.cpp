/*
 * Intersects and unites ascending lists of 32-bit ids that come in three forms: single ids, pairs
 * of bounds, and references into a table of bounds. Each public call checks its inputs and wraps
 * them in views that add the list's base; templates let both range forms share the same
 * algorithms. Results go to an arena buffer reserved up front at an upper bound. They hold final
 * ids, so a result used as input again takes base 0. Calls that build a list return its word
 * count, 0 with a null pointer when it is empty, or -1 on an error.
 */
#include "kernel/tera/store/tera_intersect.h"

#include <algorithm>
#include <cassert>
#include <climits>
#include <cstdint>
#include <utility>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_search.h"

namespace {

// Views over the three list forms. Every accessor adds the base, so all comparisons happen on
// ids: re-expressing one list's bounds in the other's stored numbering would wrap whenever a
// bound lies below the other list's base.
struct Single {
  // The ids must ascend, since the merges and searches below rely on it. A stored 3 with base 1000
  // is the id 1003.
  const uint32_t* w;
  int n;
  uint32_t base;
  uint32_t id(int i) const { return w[i] + base; }
};

// Pairs of bounds, each range half-open: the words 2, 5, 9, 10 with base 0 are two ranges holding
// the ids 2, 3, 4 and 9. The searches need the ranges in ascending order and apart from each
// other.
struct Fromto {
  const uint32_t* w;
  int n;  // ranges, not words
  uint32_t base;
  uint32_t from(int i) const { return w[2 * i] + base; }
  uint32_t to(int i) const { return w[2 * i + 1] + base; }
};

// Each reference k names the range from table[k] up to, but not including, table[k + 1], so the
// table needs one entry behind the largest reference. With the table 0, 4, 9 the reference 1 is
// [4, 9). The base is added to the bounds, not to the reference.
struct Refs {
  const uint32_t* refs;
  const uint32_t* table;
  int n;
  uint32_t base;
  uint32_t from(int i) const { return table[refs[i]] + base; }
  uint32_t to(int i) const { return table[refs[i] + 1] + base; }
};

// Validation of the inputs; each returns false after reporting.
bool check_single(int n, const uint32_t* w) {
  // Only count and pointer are checked; the ascending order is left to the caller.
  if (n < 0 || (n > 0 && w == nullptr)) {
    ACE_ERROR("n >= 0 && (n == 0 || ids != nullptr)", n, -1);
    return false;
  }
  return true;
}

// Turns a word list into a view of n / 2 ranges. A marked list carries an extra 0 in front, which
// is checked and skipped before the count is tested for being even: 0, 5, 8 is the one range [5,
// 8). An empty marked list has no marker, which matches what Result::finish returns for an empty
// result.
bool make_fromto(int n, const uint32_t* w, uint32_t base, bool marked, Fromto* view) {
  if (n < 0 || (n > 0 && w == nullptr)) {
    ACE_ERROR("n >= 0 && (n == 0 || words != nullptr)", n, -1);
    return false;
  }
  if (marked && n > 0) {
    if (w[0] != 0) {
      ACE_ERROR("marked range list begins with 0", static_cast<int>(w[0]), -1);
      return false;
    }
    ++w;
    --n;
  }
  if (n % 2 != 0) {
    ACE_ERROR("range-list word count is even", n, -1);
    return false;
  }
  *view = Fromto{w, n / 2, base};
  return true;
}

// The table's length is not passed in, so the references cannot be checked against it; the caller
// has to guarantee that they fit.
bool make_refs(int n, const uint32_t* refs, const uint32_t* table, uint32_t base, Refs* view) {
  if (n < 0 || (n > 0 && (refs == nullptr || table == nullptr))) {
    ACE_ERROR("n >= 0 && (n == 0 || (refs && table))", n, -1);
    return false;
  }
  *view = Refs{refs, table, n, base};
  return true;
}

// Common exit of failed calls, so that no pointer goes out along with the -1.
int fail(uint32_t** out) {
  *out = nullptr;
  return -1;
}

// A result buffer of `reserved` words in the arena, plus a leading marker when asked.
class Result {
 public:
  // Clears the caller's pointer at once; only finish() sets it, so every early return leaves it
  // null.
  Result(uint32_t** out, AceAttach* arena) : out_(out), arena_(arena) { *out_ = nullptr; }

  // False (after reporting) when the size does not fit or there is no arena.
  bool reserve(int64_t words, bool marked) {
    // `words` is an upper bound that the writers below do not test again. It comes in 64 bits so
    // that a sum of two int counts can be compared with INT_MAX, the limit set by the int that
    // finish() returns.
    if (marked) ++words;
    if (words > INT_MAX) {
      ACE_ERROR("result size fits an int", -1, -1);
      return false;
    }
    // Nothing to write needs no arena. All three pointers stay null and finish() then counts 0
    // words.
    if (words == 0) return true;
    if (arena_ == nullptr) {
      ACE_ERROR("arena", -1, -1);
      return false;
    }
    start_ = arena_->alloc_array<uint32_t>(words);
    end_ = start_ + words;
    w_ = start_;
    if (marked) *w_++ = 0;
    marked_ = marked;
    return true;
  }
  // Hands out a reference, so a writer that advances it moves the position finish() counts from.
  uint32_t*& w() { return w_; }
  // Returns the words written, marker included, which may be fewer than were reserved. A result of
  // nothing but the marker counts as empty: 0 and a null pointer.
  int finish() {
    assert(w_ <= end_);
    int count = static_cast<int>(w_ - start_);
    if (count <= (marked_ ? 1 : 0)) return 0;
    *out_ = start_;
    return count;
  }

 private:
  uint32_t** out_;
  AceAttach* arena_;
  uint32_t* start_ = nullptr;
  uint32_t* end_ = nullptr;
  uint32_t* w_ = nullptr;
  bool marked_ = false;
};

// ---- single against single

uint32_t* merge_cut(Single a, Single b, uint32_t* w) {
  // `a` has to be the shorter list, which split_cut sees to by swapping.
  if (a.n >= 20) {
    // Without branches on the data. The unconditional store stays inside the buffer: while
    // both lists go on, an id of the shorter input is still ahead, so fewer than min(n, m)
    // words are written yet.
    int i = 0;
    int j = 0;
    while (i < a.n && j < b.n) {
      // Each comparison adds 0 or 1 to a position. For x = 4 and y = 7 only i moves and the next
      // store overwrites the 4; for x == y all three move, which keeps the id.
      uint32_t x = a.id(i);
      uint32_t y = b.id(j);
      *w = x;
      w += x == y;
      i += x <= y;
      j += y <= x;
    }
    return w;
  }
  int j = 0;
  // For a short `a`, j only moves forward through `b`, as the keys ascend.
  for (int i = 0; i < a.n; ++i) {
    uint32_t key = a.id(i);
    while (j < b.n && b.id(j) < key) ++j;
    if (j == b.n) break;
    if (b.id(j) == key) {
      *w++ = key;
      ++j;
    }
  }
  return w;
}

// Lists of comparable length are merged (the linear pass beats the searches there); otherwise
// splits the shorter list at its median, finds the median in the longer one, recurses on the
// left halves and loops on the right ones, so the depth stays log k.
uint32_t* split_cut(Single a, Single b, uint32_t* w) {
  for (;;) {
    // Either list may become the shorter one after a split, so this is settled anew in each round;
    // an intersection does not depend on the order of its inputs.
    if (a.n > b.n) std::swap(a, b);
    if (a.n == 0) return w;
    // With 100 ids in the longer list, 100 / 8 = 12: a shorter list of 12 or more is merged, one
    // of 3 is split.
    if (b.n < 20 || b.n / 8 <= a.n) return merge_cut(a, b, w);
    int k = a.n / 2;
    uint32_t key = a.id(k);
    // p is the number of ids in `b` below the median, so b[0, p) can only match the left half of
    // `a` and the rest only the median or the right half.
    int p = ace_lower(0, b.n, [&](int i) { return b.id(i) < key; });
    // Left half, median, right half: this order keeps the output ascending, as all parts write
    // through the same position w.
    if (k > 0) w = split_cut(Single{a.w, k, a.base}, Single{b.w, p, b.base}, w);
    if (p < b.n && b.id(p) == key) {
      *w++ = key;
      ++p;
    }
    // The median is dropped from `a`, and its match, if there was one, from `b`, so it cannot be
    // written twice.
    a = Single{a.w + k + 1, a.n - k - 1, a.base};
    b = Single{b.w + p, b.n - p, b.base};
  }
}

// ---- single against ranges

// A single list clipped to one range [from, to) by two binary searches.
int clip_single(uint32_t** out, Single a, uint32_t from, uint32_t to, AceAttach* arena) {
  *out = nullptr;
  // lo is the first id not below `from` and hi the first not below `to`. hi - lo is therefore the
  // exact size, and no hit means no allocation.
  int lo = ace_lower(0, a.n, [&](int i) { return a.id(i) < from; });
  int hi = ace_lower(lo, a.n, [&](int i) { return a.id(i) < to; });
  Result r(out, arena);
  if (!r.reserve(hi - lo, false)) return -1;
  for (int i = lo; i < hi; ++i) *r.w()++ = a.id(i);
  return r.finish();
}

template <class R>
int cut_single_ranges(uint32_t** out, Single a, R b, AceAttach* arena) {
  *out = nullptr;
  // Every id of `a` is written at most once, so a.n words are enough however many ranges there
  // are.
  if (a.n == 0 || b.n == 0) return 0;
  if (b.n == 1) return clip_single(out, a, b.from(0), b.to(0), arena);
  Result res(out, arena);
  if (!res.reserve(a.n, false)) return -1;
  uint32_t*& w = res.w();
  int i = 0;
  int r = 0;
  // Gallops in whichever list lags behind. The ids 1, 6, 7, 20 against [5, 8) and [15, 18): 1 lies
  // below 5, so i jumps to 6; 6 and 7 are written; 20 is past both ends, so r runs out and the
  // loop stops. After a hit r stays, because the next id may fall into the same range.
  while (i < a.n && r < b.n) {
    uint32_t id = a.id(i);
    if (b.to(r) <= id) {
      r = ace_gallop(r, b.n, [&](int x) { return b.to(x) <= id; });
      continue;
    }
    uint32_t from = b.from(r);
    if (id < from) {
      i = ace_gallop(i, a.n, [&](int x) { return a.id(x) < from; });
      continue;
    }
    *w++ = id;
    ++i;
  }
  return res.finish();
}

// ---- ranges against ranges

// A range view clipped to one range [from, to): the ranges that overlap it, the first and the
// last cut to its bounds.
template <class R>
int clip_ranges(uint32_t** out, R a, uint32_t from, uint32_t to, AceAttach* arena, bool marked) {
  *out = nullptr;
  // lo is the first range that ends after `from`, hi the first that starts at or after `to`.
  // Clipping [1, 4), [6, 9), [12, 15) to [3, 7) gives lo = 0 and hi = 2, and so [3, 4) and [6, 7).
  int lo = ace_lower(0, a.n, [&](int i) { return a.to(i) <= from; });
  int hi = ace_lower(lo, a.n, [&](int i) { return a.from(i) < to; });
  if (lo >= hi) return 0;
  Result res(out, arena);
  if (!res.reserve(2 * static_cast<int64_t>(hi - lo), marked)) return -1;
  uint32_t*& w = res.w();
  for (int i = lo; i < hi; ++i) {
    *w++ = std::max(a.from(i), from);
    *w++ = std::min(a.to(i), to);
  }
  return res.finish();
}

// Every overlap of a range of `a` with a range of `b`, in order; touching results stay apart.
template <class A, class B>
int cut_ranges(uint32_t** out, A a, B b, int64_t reserved, AceAttach* arena, bool marked) {
  *out = nullptr;
  // No overlap gives a null result without a marker, in marked mode too.
  if (a.n == 0 || b.n == 0) return 0;
  if (b.n == 1) return clip_ranges(out, a, b.from(0), b.to(0), arena, marked);
  if (a.n == 1) return clip_ranges(out, b, a.from(0), a.to(0), arena, marked);
  Result res(out, arena);
  if (!res.reserve(reserved, marked)) return -1;
  uint32_t*& w = res.w();
  int i = 0;
  int j = 0;
  // Each overlap written moves one list on, so there are fewer overlaps than ranges in both lists
  // together; callers reserve two words for each of those. For [0, 5), [8, 12) against [3, 9),
  // [10, 11) the output is [3, 5), [8, 9), [10, 11).
  while (i < a.n && j < b.n) {
    uint32_t at = a.to(i);
    uint32_t bt = b.to(j);
    if (at <= b.from(j)) {
      i = ace_gallop(i, a.n, [&](int x) { return a.to(x) <= b.from(j); });
      continue;
    }
    if (bt <= a.from(i)) {
      j = ace_gallop(j, b.n, [&](int x) { return b.to(x) <= a.from(i); });
      continue;
    }
    *w++ = std::max(a.from(i), b.from(j));
    *w++ = std::min(at, bt);
    // The range that ends first can meet nothing more and is left behind; the other may still
    // overlap the next one.
    if (at <= bt)
      ++i;
    else
      ++j;
  }
  return res.finish();
}

// Merges two range views by their starts into maximal ranges.
template <class A, class B>
int uni_ranges(uint32_t** out, A a, B b, int64_t reserved, AceAttach* arena) {
  *out = nullptr;
  // The last range is written without a test after the loop, so at least one range has to exist.
  if (a.n == 0 && b.n == 0) return 0;
  Result res(out, arena);
  if (!res.reserve(reserved, false)) return -1;
  uint32_t*& w = res.w();
  int i = 0;
  int j = 0;
  bool open = false;
  uint32_t s = 0;
  uint32_t t = 0;
  while (i < a.n || j < b.n) {
    uint32_t f;
    uint32_t e;
    // Takes the range with the smaller start; on equal starts `a` goes first, which does not
    // change the result.
    if (j == b.n || (i < a.n && a.from(i) <= b.from(j))) {
      f = a.from(i);
      e = a.to(i);
      ++i;
    } else {
      f = b.from(j);
      e = b.to(j);
      ++j;
    }
    // `<=` also joins ranges that only touch: [1, 3) and [3, 5) become [1, 5). The max keeps the
    // end when the new range lies inside the open one, as [2, 4) does in [0, 10).
    if (open && f <= t) {
      t = std::max(t, e);
      continue;
    }
    if (open) {
      *w++ = s;
      *w++ = t;
    }
    s = f;
    t = e;
    open = true;
  }
  *w++ = s;
  *w++ = t;
  return res.finish();
}

// Total number of ids in the ranges, for the union with a single list.
template <class R>
int64_t span(R b) {
  // Summed in 64 bits, so a total too large for an int reaches the check in Result::reserve
  // instead of wrapping.
  int64_t total = 0;
  for (int i = 0; i < b.n; ++i) total += static_cast<int64_t>(b.to(i) - b.from(i));
  return total;
}

// Writes the union as single ids, spelling out each range. The singles 2, 5, 9 and the range [4,
// 7) give 2, 4, 5, 6, 9, with 3 + 3 = 6 words reserved. Ranges that overlap each other would put
// ids out twice.
template <class R>
int uni_single_ranges(uint32_t** out, Single a, R b, AceAttach* arena) {
  *out = nullptr;
  Result res(out, arena);
  if (!res.reserve(a.n + span(b), false)) return -1;
  uint32_t*& w = res.w();
  int i = 0;
  for (int r = 0; r < b.n; ++r) {
    uint32_t from = b.from(r);
    uint32_t to = b.to(r);
    while (i < a.n && a.id(i) < from) *w++ = a.id(i++);
    // Stops on equality only, so each range needs from <= to.
    for (uint32_t x = from; x != to; ++x) *w++ = x;
    // Skips the singles that the range has just covered; without this they would follow a second
    // time.
    i = ace_gallop(i, a.n, [&](int x) { return a.id(x) < to; });
  }
  while (i < a.n) *w++ = a.id(i++);
  return res.finish();
}

}  // namespace

// The result cannot be longer than the shorter input, which is the size reserved.
int TeraIntersect::cut_single_single(uint32_t** out, int n, const uint32_t* a, uint32_t abase,
                                     int m, const uint32_t* b, uint32_t bbase, AceAttach* arena) {
  *out = nullptr;
  if (!check_single(n, a) || !check_single(m, b)) return fail(out);
  if (n == 0 || m == 0) return 0;
  Result res(out, arena);
  if (!res.reserve(std::min(n, m), false)) return fail(out);
  // split_cut gets a copy of the position and returns the new one. It has to be stored back, or
  // finish() would count nothing.
  res.w() = split_cut(Single{a, n, abase}, Single{b, m, bbase}, res.w());
  return res.finish();
}

// `marked` concerns only `b`; the result is a list of single ids and never has a marker.
int TeraIntersect::cut_single_fromto(uint32_t** out, int n, const uint32_t* a, uint32_t abase,
                                     int m, const uint32_t* b, uint32_t bbase, AceAttach* arena,
                                     bool marked) {
  *out = nullptr;
  Fromto bv{};
  if (!check_single(n, a) || !make_fromto(m, b, bbase, marked, &bv)) return fail(out);
  return cut_single_ranges(out, Single{a, n, abase}, bv, arena);
}

int TeraIntersect::cut_single_reference(uint32_t** out, int n, const uint32_t* a, uint32_t abase,
                                        int m, const uint32_t* refs, const uint32_t* table,
                                        uint32_t bbase, AceAttach* arena) {
  *out = nullptr;
  Refs bv{};
  if (!check_single(n, a) || !make_refs(m, refs, table, bbase, &bv)) return fail(out);
  return cut_single_ranges(out, Single{a, n, abase}, bv, arena);
}

// `marked` holds for both inputs and for the result, so marked lists can be cut again with the
// same flag.
int TeraIntersect::cut_fromto_fromto(uint32_t** out, int n, const uint32_t* a, uint32_t abase,
                                     int m, const uint32_t* b, uint32_t bbase, AceAttach* arena,
                                     bool marked) {
  *out = nullptr;
  Fromto av{};
  Fromto bv{};
  if (!make_fromto(n, a, abase, marked, &av) || !make_fromto(m, b, bbase, marked, &bv))
    return fail(out);
  return cut_ranges(out, av, bv, 2 * static_cast<int64_t>(av.n + bv.n), arena, marked);
}

// `marked` holds for `a` and the result; a reference list has no marker.
int TeraIntersect::cut_fromto_reference(uint32_t** out, int n, const uint32_t* a, uint32_t abase,
                                        int m, const uint32_t* refs, const uint32_t* table,
                                        uint32_t bbase, AceAttach* arena, bool marked) {
  *out = nullptr;
  Fromto av{};
  Refs bv{};
  if (!make_fromto(n, a, abase, marked, &av) || !make_refs(m, refs, table, bbase, &bv))
    return fail(out);
  return cut_ranges(out, av, bv, 2 * static_cast<int64_t>(av.n + bv.n), arena, marked);
}

int TeraIntersect::cut_reference_reference(uint32_t** out, int n, const uint32_t* arefs,
                                           const uint32_t* atable, uint32_t abase, int m,
                                           const uint32_t* brefs, const uint32_t* btable,
                                           uint32_t bbase, AceAttach* arena) {
  *out = nullptr;
  Refs av{};
  Refs bv{};
  if (!make_refs(n, arefs, atable, abase, &av) || !make_refs(m, brefs, btable, bbase, &bv))
    return fail(out);
  return cut_ranges(out, av, bv, 2 * static_cast<int64_t>(av.n + bv.n), arena, false);
}

// Merges both lists and writes an id found in both once, moving on in each: 1, 4 and 4, 6 give 1,
// 4, 6 in a buffer of four words.
int TeraIntersect::uni_single_single(uint32_t** out, int n, const uint32_t* a, uint32_t abase,
                                     int m, const uint32_t* b, uint32_t bbase, AceAttach* arena) {
  *out = nullptr;
  if (!check_single(n, a) || !check_single(m, b)) return fail(out);
  if (n == 0 && m == 0) return 0;
  Result res(out, arena);
  // Widened before the addition, as n + m may exceed an int.
  if (!res.reserve(static_cast<int64_t>(n) + m, false)) return fail(out);
  uint32_t*& w = res.w();
  Single av{a, n, abase};
  Single bv{b, m, bbase};
  int i = 0;
  int j = 0;
  while (i < n && j < m) {
    uint32_t x = av.id(i);
    uint32_t y = bv.id(j);
    if (x < y) {
      *w++ = x;
      ++i;
    } else if (y < x) {
      *w++ = y;
      ++j;
    } else {
      *w++ = x;
      ++i;
      ++j;
    }
  }
  while (i < n) *w++ = av.id(i++);
  while (j < m) *w++ = bv.id(j++);
  return res.finish();
}

// The result is a list of single ids, so its size grows with the width of the ranges and not with
// their number.
int TeraIntersect::uni_single_fromto(uint32_t** out, int n, const uint32_t* a, uint32_t abase,
                                     int m, const uint32_t* b, uint32_t bbase, AceAttach* arena) {
  *out = nullptr;
  Fromto bv{};
  if (!check_single(n, a) || !make_fromto(m, b, bbase, false, &bv)) return fail(out);
  int count = uni_single_ranges(out, Single{a, n, abase}, bv, arena);
  return count < 0 ? fail(out) : count;
}

int TeraIntersect::uni_single_reference(uint32_t** out, int n, const uint32_t* a, uint32_t abase,
                                        int m, const uint32_t* refs, const uint32_t* table,
                                        uint32_t bbase, AceAttach* arena) {
  *out = nullptr;
  Refs bv{};
  if (!check_single(n, a) || !make_refs(m, refs, table, bbase, &bv)) return fail(out);
  int count = uni_single_ranges(out, Single{a, n, abase}, bv, arena);
  return count < 0 ? fail(out) : count;
}

// The unions read their range lists as unmarked and write no marker.
int TeraIntersect::uni_fromto_fromto(uint32_t** out, int n, const uint32_t* a, uint32_t abase,
                                     int m, const uint32_t* b, uint32_t bbase, AceAttach* arena) {
  *out = nullptr;
  Fromto av{};
  Fromto bv{};
  if (!make_fromto(n, a, abase, false, &av) || !make_fromto(m, b, bbase, false, &bv))
    return fail(out);
  return uni_ranges(out, av, bv, 2 * static_cast<int64_t>(av.n + bv.n), arena);
}

int TeraIntersect::uni_fromto_reference(uint32_t** out, int n, const uint32_t* a, uint32_t abase,
                                        int m, const uint32_t* refs, const uint32_t* table,
                                        uint32_t bbase, AceAttach* arena) {
  *out = nullptr;
  Fromto av{};
  Refs bv{};
  if (!make_fromto(n, a, abase, false, &av) || !make_refs(m, refs, table, bbase, &bv))
    return fail(out);
  return uni_ranges(out, av, bv, 2 * static_cast<int64_t>(av.n + bv.n), arena);
}

int TeraIntersect::uni_reference_reference(uint32_t** out, int n, const uint32_t* arefs,
                                           const uint32_t* atable, uint32_t abase, int m,
                                           const uint32_t* brefs, const uint32_t* btable,
                                           uint32_t bbase, AceAttach* arena) {
  *out = nullptr;
  Refs av{};
  Refs bv{};
  if (!make_refs(n, arefs, atable, abase, &av) || !make_refs(m, brefs, btable, bbase, &bv))
    return fail(out);
  return uni_ranges(out, av, bv, 2 * static_cast<int64_t>(av.n + bv.n), arena);
}

// Writes one pair for each reference, exactly 2 * n words, with the base added. Neighbours are not
// joined: the references 0, 1 into the table 0, 4, 9 give 0, 4, 4, 9.
int TeraIntersect::convert_reference_fromto(uint32_t** out, int n, const uint32_t* refs,
                                            const uint32_t* table, uint32_t base,
                                            AceAttach* arena) {
  *out = nullptr;
  Refs v{};
  if (!make_refs(n, refs, table, base, &v)) return fail(out);
  if (n == 0) return 0;
  Result res(out, arena);
  if (!res.reserve(2 * static_cast<int64_t>(n), false)) return fail(out);
  uint32_t*& w = res.w();
  for (int i = 0; i < n; ++i) {
    *w++ = v.from(i);
    *w++ = v.to(i);
  }
  return res.finish();
}

// Returns 1 at the first common id, 0 if there is none and -1 for bad input, so a plain test for
// non-zero would take an error for a hit. It needs no arena.
int TeraIntersect::has_intersection_single_single(int n, const uint32_t* a, uint32_t abase, int m,
                                                  const uint32_t* b, uint32_t bbase) {
  if (!check_single(n, a) || !check_single(m, b)) return -1;
  Single av{a, n, abase};
  Single bv{b, m, bbase};
  if (av.n > bv.n) std::swap(av, bv);
  // Galloping through the longer list keeps a short list against a long one logarithmic.
  int j = 0;
  for (int i = 0; i < av.n && j < bv.n; ++i) {
    uint32_t key = av.id(i);
    // The search goes on from the last position, which is enough because the keys ascend.
    j = ace_gallop(j, bv.n, [&](int x) { return bv.id(x) < key; });
    if (j < bv.n && bv.id(j) == key) return 1;
  }
  return 0;
}

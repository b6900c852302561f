#pragma once
// The recall plan of the methods over ordered keys (DIRECT, DOUBLE): keys at dense positions
// 0..n-1 in ascending order, a query range whose keys lie at p_lo..p_hi (p_hi < p_lo when none
// does). In order: the perfect candidates on one side (above the range for COMPLETE, below it
// for DETECT), the perfect matches, then the approximate candidates walking outward from the
// range, each walk ending at the first negative quality or the first one the result refuses.
// More than the result's biggest group of perfect candidates in one of the first two steps
// give one placeholder "..." instead, and the plan ends there.
//
// `Keys` answers `has_hits(p)` (a position with records), `add(p, q)` (false when refused),
// `below(p)` and `above(p)` (the quality of a key below or above the range, negative when too
// far).

#include <algorithm>
#include <cstdint>

#include "kernel/ace/ace_time_analysis.h"
#include "kernel/dime/frame/dime_method_kit.h"
#include "kernel/tera/result/tera_result.h"

enum DimeRangeSides {
  kDimePerfectHigher = 1,
  kDimePerfectLower = 2,
  kDimeApproxBelow = 4,
  kDimeApproxAbove = 8,
};

// The sides of an evaluation that scores keys below and above the range as given (255 for
// perfect, approximate, or 0 for nothing).
inline int dime_range_sides(bool below_perfect, bool below_approx, bool above_perfect,
                            bool above_approx) {
  return (above_perfect ? kDimePerfectHigher : 0) | (below_perfect ? kDimePerfectLower : 0) |
         (below_approx ? kDimeApproxBelow : 0) | (above_approx ? kDimeApproxAbove : 0);
}

template <class Keys>
void dime_range_recall(TeraResult* result, int n, int p_lo, int p_hi, int sides, Keys& keys) {
  const auto note = [](const char* text) { time_analysis_message(text, 0, 0, kTimeMessage, 1, 0); };
  const int64_t limit = std::max<int32_t>(result->biggest_group, 0);
  const auto too_many = [&](int from, int to, int step) {
    int64_t found = 0;
    for (int p = from; step > 0 ? p <= to : p >= to; p += step)
      if (keys.has_hits(p) && ++found > limit) return true;
    return false;
  };
  const auto produce = [&](int from, int to, int step) {
    for (int p = from; step > 0 ? p <= to : p >= to; p += step) {
      if (!keys.has_hits(p)) continue;
      if (!result->accept(255) || !keys.add(p, 255)) break;
    }
  };
  // One side of perfect candidates or the matches: false when the placeholder stands for them.
  const auto perfect = [&](int from, int to, int step, const char* skip, const char* take) {
    if (too_many(from, to, step)) {
      note(skip);
      dime_add_placeholder(result);
      return false;
    }
    note(take);
    produce(from, to, step);
    return true;
  };
  if (n <= 0) return;
  if ((sides & kDimePerfectHigher) && !perfect(p_hi + 1, n - 1, 1, "Skip perfect higher candidates",
                                               "Produce perfect higher candidates"))
    return;
  if ((sides & kDimePerfectLower) && !perfect(p_lo - 1, 0, -1, "Skip perfect lower candidates",
                                              "Produce perfect lower candidates"))
    return;
  if (p_hi >= p_lo &&
      !perfect(p_lo, p_hi, 1, "Skip perfect candidates", "Produce perfect match candidates"))
    return;
  const auto approx = [&](int from, int to, int step, bool below) {
    for (int p = from; step > 0 ? p <= to : p >= to; p += step) {
      if (!keys.has_hits(p)) continue;
      const int64_t q = below ? keys.below(p) : keys.above(p);
      if (q < 0 || !result->accept(static_cast<int>(q)) || !keys.add(p, static_cast<int>(q))) break;
    }
  };
  if (sides & kDimeApproxBelow) {
    note("Produce approx higher candidates");
    approx(p_lo - 1, 0, -1, true);
  }
  if (sides & kDimeApproxAbove) {
    note("Produce approx lower candidates");
    approx(p_hi + 1, n - 1, 1, false);
  }
}

// Region limits, padding and separation of free-form regions as tables.
#include <gtest/gtest.h>

#include <vector>

#include "kernel/dare/flex/dare_flex_region.h"

namespace {

TEST(DareFlexRegionLimits, FromTheTraceValues) {
  struct Case {
    int size, padding, fed_max, config_regions;
    int want_size, want_padding, want_regions;
  };
  // A size of 0 becomes 20 and one above 64 becomes 64. The padding gets at most what is left on
  // each side, so size 60 with padding 5 gives (64 - 60) / 2 = 2. A non-zero fed_max wins over
  // config_regions, even -1; with both at 0 there is 1 region.
  const Case cases[] = {
      {0, 0, 0, 0, 20, 0, 1},    {100, 0, 0, 0, 64, 0, 1},  {60, 5, 0, 0, 60, 2, 1},
      {20, 22, 0, 0, 20, 22, 1}, {20, 23, 0, 0, 20, 22, 1}, {64, 1, 0, 0, 64, 0, 1},
      {10, 3, 0, 3, 10, 3, 3},   {10, 3, 0, 1, 10, 3, 1},   {10, 3, 2, 5, 10, 3, 2},
      {10, 3, -1, 5, 10, 3, -1}, {10, -4, 0, 0, 10, 0, 1},
  };
  for (const Case& c : cases) {
    const DareFlexRegionLimits l =
        DareFlexRegionLimits::of(c.size, c.padding, c.fed_max, c.config_regions);
    EXPECT_EQ(l.max_size, c.want_size) << c.size << " " << c.padding;
    EXPECT_EQ(l.padding, c.want_padding) << c.size << " " << c.padding;
    EXPECT_EQ(l.regions, c.want_regions) << c.fed_max << " " << c.config_regions;
    EXPECT_LE(l.max_size + 2 * l.padding, 64);
  }
}

TEST(DareFlexRegion, PaddingStaysInsideTheQuery) {
  struct Case {
    int from, to, padding, parts, want_from, want_to;
  };
  // Both ends are inclusive, so with 100 parts the last index is 99: 98 + 3 stops there, and 1 - 3
  // stops at 0.
  const Case cases[] = {{10, 14, 2, 100, 8, 16},
                        {1, 4, 3, 100, 0, 7},
                        {95, 98, 3, 100, 92, 99},
                        {0, 99, 5, 100, 0, 99},
                        {10, 14, 0, 100, 10, 14}};
  for (const Case& c : cases) {
    DareFlexRegion r(c.from, c.to, 7, 1);
    r.add_padding(c.padding, c.parts);
    EXPECT_EQ(r.from, c.want_from) << c.from;
    EXPECT_EQ(r.to, c.want_to) << c.from;
  }
}

TEST(DareFlexRegion, SeparateCutsTheEndsAndDropsSplitRegions) {
  struct Case {
    int from, to;
    std::vector<int> used;
    int want_from, want_to, want_cut;
  };
  const Case cases[] = {
      {2, 6, {}, 2, 6, 0},               // free: unchanged
      {2, 6, {2, 3}, 4, 6, 2},           // front cut
      {2, 6, {6}, 2, 5, 1},              // back cut
      {2, 6, {2, 6}, 3, 5, 2},           // both ends
      {2, 6, {4}, 2, 1, 1},              // split in the middle: empty
      {2, 6, {2, 4}, 3, 2, 2},           // front cut, then split
      {2, 6, {2, 3, 4, 5, 6}, 7, 6, 5},  // all used
  };
  for (const Case& c : cases) {
    std::vector<bool> used(10, false);
    for (int p : c.used) used[p] = true;
    DareFlexRegion r(c.from, c.to, 50, 3);
    // Used parts are trimmed from the ends inward, and one left inside empties the region by
    // putting its end just before its start: {2, 4} moves from to 3, then to to 2.
    EXPECT_EQ(r.separate(used), c.want_cut);
    EXPECT_EQ(r.from, c.want_from);
    EXPECT_EQ(r.to, c.want_to);
    // Any cut voids the score, even if a usable region remains: with {2, 3} used, 4 to 6 stays but
    // 50 becomes -1.
    EXPECT_EQ(r.score, c.want_cut ? -1 : 50);
    EXPECT_EQ(r.empty(), c.want_to < c.want_from);
  }
}

}  // namespace

/*
 * Reads and writes the table of detect levels through its free functions. Values that were set
 * must show both in the getters and in the pair loaded from the level's entry. The table outlives
 * a test, so a changed level is set back to its default.
 */
#include "kernel/dime/geo/dime_geo_levels.h"

#include <gtest/gtest.h>

#include "testing/succeeded.h"

TEST(DimeGeoLevels, DefaultsAndRefusedIndexes) {
  const int half[] = {1, 2, 5, 10, 20, 50, 100, 200, 500, 1000};
  for (int i = 0; i < kDimeGeoDetectLevels; ++i) {
    EXPECT_EQ(get_geo_detect_half_dist(i), half[i]) << i;
    EXPECT_EQ(get_geo_detect_hit_circle(i), 0) << i;
    ASSERT_NE(get_geo_detect_hit(i), nullptr);
    DimeGeoDetectHit hit = get_geo_detect_hit(i)->load();
    EXPECT_EQ(hit.half_dist, half[i]);
    EXPECT_EQ(hit.hit_circle, 0);
  }
  for (int index : {-1, 10, 1000}) {
    EXPECT_EQ(set_geo_detect_half_dist(index, 5), -1) << index;
    EXPECT_EQ(set_geo_detect_hit_circle(index, 5), -1) << index;
    EXPECT_EQ(get_geo_detect_hit(index), nullptr) << index;
    EXPECT_EQ(get_geo_detect_half_dist(index), -1) << index;
    EXPECT_EQ(get_geo_detect_hit_circle(index), -1) << index;
  }
  // A refused index must not be clamped to a near level: 10 taken as 9 would leave 5 there instead
  // of 1000.
  for (int i = 0; i < kDimeGeoDetectLevels; ++i) EXPECT_EQ(get_geo_detect_half_dist(i), half[i]);
}

TEST(DimeGeoLevels, SetValuesAreSeenAndKeptApart) {
  ASSERT_EQ(set_geo_detect_half_dist(4, 33), 0);
  ASSERT_EQ(set_geo_detect_hit_circle(4, 7), 0);
  EXPECT_EQ(get_geo_detect_half_dist(4), 33);
  EXPECT_EQ(get_geo_detect_hit_circle(4), 7);
  // The levels on both sides keep their defaults.
  EXPECT_EQ(get_geo_detect_half_dist(3), 10);
  EXPECT_EQ(get_geo_detect_half_dist(5), 50);
  DimeGeoDetectHit hit = get_geo_detect_hit(4)->load();
  EXPECT_EQ(hit.half_dist, 33);
  EXPECT_EQ(hit.hit_circle, 7);
  EXPECT_SETUP(set_geo_detect_half_dist(4, 20));
  set_geo_detect_hit_circle(4, 0);
  EXPECT_EQ(get_geo_detect_half_dist(4), 20);
}

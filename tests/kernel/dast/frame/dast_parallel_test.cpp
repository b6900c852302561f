/*
 * Checks the static thread and part settings of DastParallelResource. They are shared by the tests
 * here, so each test that changes them puts the start values back, on which StartValues relies.
 */
#include "kernel/dast/frame/dast_parallel.h"

#include <gtest/gtest.h>

using P = DastParallelResource;

TEST(DastParallelResource, StartValues) {
  EXPECT_EQ(P::get_build_worker_threads(), 1);
  EXPECT_EQ(P::get_multifield_collect_parts(), 1);
  EXPECT_EQ(P::get_multifield_eval_parts(), 1);
  EXPECT_EQ(P::get_flexform_collect_parts(), 1);
  EXPECT_EQ(P::get_flexform_eval_parts(), 1);
  EXPECT_EQ(P::get_single_field_parallel(), 0);
  EXPECT_EQ(P::get_flex_region_parallel(), 0);
}

TEST(DastParallelResource, PartCountsAreClamped) {
  struct Setter {
    int (*set)(int);
    int (*get)();
  };
  const Setter setters[] = {{P::set_build_worker_threads, P::get_build_worker_threads},
                            {P::set_multifield_collect_parts, P::get_multifield_collect_parts},
                            {P::set_multifield_eval_parts, P::get_multifield_eval_parts},
                            {P::set_flexform_collect_parts, P::get_flexform_collect_parts},
                            {P::set_flexform_eval_parts, P::get_flexform_eval_parts}};
  // Counts are held within 1 to 64, so -5 becomes 1 and 100 becomes 64. The setter returns the
  // value kept, not the one given.
  const int cases[][2] = {{0, 1}, {-5, 1}, {1, 1}, {7, 7}, {64, 64}, {100, 64}};
  for (const Setter& s : setters) {
    for (const auto& c : cases) {
      EXPECT_EQ(s.set(c[0]), c[1]) << c[0];
      EXPECT_EQ(s.get(), c[1]) << c[0];
    }
    s.set(1);
  }
}

// With the flex-region switch above 1 the flexform parts read 1; back at 0 the stored values
// show again. The other counts do not depend on it.
TEST(DastParallelResource, FlexRegionParallelHidesFlexformParts) {
  P::set_flexform_collect_parts(8);
  P::set_flexform_eval_parts(5);
  P::set_multifield_eval_parts(3);
  // The order matters: 1 does not hide the parts yet, 2 does, and the final 0 shows that 8 and 5
  // were kept meanwhile. It also leaves the switch at its start value.
  for (int region : {1, 2, 0}) {
    EXPECT_EQ(P::set_flex_region_parallel(region), region);
    EXPECT_EQ(P::get_flex_region_parallel(), region);
    EXPECT_EQ(P::get_flexform_collect_parts(), region > 1 ? 1 : 8) << region;
    EXPECT_EQ(P::get_flexform_eval_parts(), region > 1 ? 1 : 5) << region;
    EXPECT_EQ(P::get_multifield_eval_parts(), 3);
  }
  // Unlike the part counts, this setting is stored as given, even when negative.
  EXPECT_EQ(P::set_single_field_parallel(-3), -3);
  EXPECT_EQ(P::get_single_field_parallel(), -3);
  P::set_single_field_parallel(0);
  P::set_flexform_collect_parts(1);
  P::set_flexform_eval_parts(1);
  P::set_multifield_eval_parts(1);
}

/*
 * Builds a quadtree method over 3000 generated points, saves it and loads it back in mapped mode,
 * then lets four threads query that one loaded method. The threads share it, and any mismatch the
 * driver counts fails the test. The fixed seed repeats the same points and queries on every run.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "kernel/dime/geo/dime_geo_levels.h"
#include "kernel/dime/geo/dime_quadtree_method.h"
#include "testing/method_driver.h"

namespace {

constexpr DastOptions::Call kCalls[] = {DastOptions::EXACT,   DastOptions::COMPLETE,
                                        DastOptions::APPROX,  DastOptions::DETECT,
                                        DastOptions::DETECT3, DastOptions::DETECT8};

TEST(DimeQuadTreeMethodThreads, FourThreadsOnOneMappedMethod) {
  std::mt19937 rng(115);
  std::vector<std::string> texts;
  for (int i = 0; i < 3000; ++i) {
    // Towns: clusters of points around a few centres.
    const int town = static_cast<int>(rng() % 12);
    // Both axes use the town number, so the towns lie on a diagonal: town 3 spans 15000 to 15799
    // by 9000 to 9799.
    texts.push_back(std::to_string(town * 5000 + static_cast<int>(rng() % 800)) + "," +
                    std::to_string(town * 3000 + static_cast<int>(rng() % 800)));
  }
  auto b = method_test::build("quadtree", "-xunit 10 -yunit 10", "-num_cands 300 -half_approx 20",
                              method_test::numbered(texts));
  ASSERT_EQ(b.made, 0);
  method_test::Loaded l = method_test::round_trip(*b.method, method_test::kMapped);
  ASSERT_EQ(l.rc, 0);
  std::vector<std::string> queries;
  for (int i = 0; i < 30; ++i) queries.push_back(texts[rng() % texts.size()]);
  queries.push_back(texts[0] + ";" + texts[1]);
  EXPECT_EQ(method_test::mismatches_on_threads(*l.method, queries, kCalls, 4), 0);
}

}  // namespace

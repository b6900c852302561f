/*
 * Stores 1000 generated colour texts in one method, loads it back in mapped form, and expects no
 * mismatches when four threads share that one loaded object. The call kinds in kCalls are all
 * tried on a fixed query list, and the seeded generator keeps texts and queries the same on each
 * run.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "kernel/dime/typed/dime_color_method.h"
#include "testing/method_driver.h"

namespace {

constexpr DastOptions::Call kCalls[] = {DastOptions::EXACT,   DastOptions::COMPLETE,
                                        DastOptions::APPROX,  DastOptions::DETECT,
                                        DastOptions::DETECT3, DastOptions::DETECT9};

TEST(DimeColorMethodThreads, FourThreadsOnOneMappedMethod) {
  std::mt19937 rng(117);
  std::vector<std::string> texts;
  for (int i = 0; i < 1000; ++i) {
    char text[16];
    // A few hues with every shade: many colours share their neighbourhoods.
    const unsigned base = (rng() % 6) * 0x2A0000u;
    // The final mask keeps six digits: the largest sum, 0xD20000 + 0x3F3F3F = 0x1113F3F, wraps to
    // 0x113F3F.
    std::snprintf(text, sizeof text, "#%06x",
                  static_cast<unsigned>((base + (rng() & 0x3F3F3F)) & 0xFFFFFF));
    texts.push_back(text);
  }
  auto b = method_test::build("color", "", "-num_cands 300 -min_value 120",
                              method_test::numbered(texts));
  ASSERT_GT(b.made, 0);
  method_test::Loaded l = method_test::round_trip(*b.method, method_test::kMapped);
  ASSERT_EQ(l.rc, 0);
  std::vector<std::string> queries = {"blurple", "^200,40,40"};
  for (int i = 0; i < 8; ++i) queries.push_back(texts[rng() % texts.size()]);
  EXPECT_EQ(method_test::mismatches_on_threads(*l.method, queries, kCalls, 4), 0);
}

}  // namespace

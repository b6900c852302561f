/*
 * Builds a postcode method from 2000 seeded codes, loads it back mapped, and has four threads run
 * the same queries on that one object through six kinds of call, expecting no mismatch.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "kernel/dime/dime_postcode_method.h"
#include "testing/method_driver.h"

namespace {

constexpr DastOptions::Call kCalls[] = {DastOptions::EXACT,  DastOptions::COMPLETE,
                                        DastOptions::APPROX, DastOptions::DETECT,
                                        DastOptions::DETECT2, DastOptions::FS_DETECT};

TEST(DimePostCodeThreads, FourThreadsOnOneMappedMethod) {
  std::mt19937 rng(113);
  std::vector<std::string> codes;
  for (int i = 0; i < 2000; ++i) {
    // About a third of the codes are made to start with 0, so leading zeros are well represented.
    std::string code = rng() % 3 == 0 ? "0" : "";
    while (code.size() < 5) code += static_cast<char>('0' + rng() % 10);
    codes.push_back(code);
  }
  auto b = method_test::build("postcode", "", "-num_cands 500", method_test::numbered(codes));
  ASSERT_GT(b.made, 0);
  method_test::Loaded l = method_test::round_trip(*b.method, method_test::kMapped);
  ASSERT_EQ(l.rc, b.made);
  std::vector<std::string> queries;
  for (int i = 0; i < 25; ++i) {
    std::string q = codes[rng() % codes.size()];
    // One digit is redrawn, which may leave the code as it was, so exact hits can occur among the
    // near misses.
    q[rng() % q.size()] = static_cast<char>('0' + rng() % 10);
    queries.push_back(q);
  }
  queries.push_back(codes[0].substr(1));
  queries.push_back("to " + codes[1] + " now");
  EXPECT_EQ(method_test::mismatches_on_threads(*l.method, queries, kCalls, 4), 0);
}

}  // namespace

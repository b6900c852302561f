#include "support/vesk/vesk_stop_cond.h"

#include <gtest/gtest.h>

#include <chrono>

#include "testing/eventually.h"

using Clock = std::chrono::steady_clock;

static long elapsed_ms(Clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
}

TEST(VeskStopCond, WaitForTimesOutOnAnUnsetCondition) {
  VeskStopCond stop;
  auto start = Clock::now();
  EXPECT_FALSE(stop.wait_for(100));
  EXPECT_GE(elapsed_ms(start), 95);
  EXPECT_EQ(stop.get(), 0);
}

TEST(VeskStopCond, SetWakesEveryKindOfWait) {
  VeskStopCond stop;
  std::atomic<int> woken{0};
  auto far = std::chrono::time_point_cast<std::chrono::microseconds>(
      std::chrono::system_clock::now() + std::chrono::hours(1));
  Background a([&] { woken += stop.wait_for(600000) ? 1 : 0; });
  Background b([&] { woken += stop.wait_until(far) ? 1 : 0; });
  Background c([&] {
    stop.wait();
    ++woken;
  });
  EXPECT_TRUE(a.blocked_for(50));
  // Woken by the set, not by their limits of ten minutes and an hour.
  stop.set();
  ASSERT_TRUE(eventually([&] { return woken.load() == 3; }));
  EXPECT_EQ(stop.get(), 1);
  // Once set, every wait returns at once.
  EXPECT_TRUE(stop.wait_for(600000));
  stop.wait();
}

TEST(VeskStopCond, WaitUntilThePastReturnsTheFlagAtOnce) {
  auto past = std::chrono::time_point_cast<std::chrono::microseconds>(
      std::chrono::system_clock::now() - std::chrono::hours(1));
  // A wait that took the distance to the past for a limit would hold the test for an hour,
  // far past ctest's time limit.
  VeskStopCond stop;
  EXPECT_FALSE(stop.wait_until(past));
  stop.set();
  EXPECT_TRUE(stop.wait_until(past));
}

/*
 * Checks the session timer's arithmetic on a clock the test sets by hand. A reset at a level turns
 * the run time into a budget, limit_time narrows that budget to a share of what is left, and the
 * usable and remaining times are then read at chosen moments. Apart from the last test, time moves
 * just when a test assigns the clock value, so whole milliseconds can be compared exactly.
 */
#include "kernel/dare/model/dare_timer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace {

// A timer whose clock reads `now` seconds.
struct TimerAt {
  double now = 0;
  DareTimer timer;
  explicit TimerAt(int run_time) : timer("session", run_time) {
    // The reading captures this, so a copied TimerAt would still read the clock of the one it was
    // copied from.
    timer.set_reading([this](const AceTimer&) { return now; });
  }
};

TEST(DareTimer, BudgetByLevel) {
  struct Case {
    int run_time, level, budget;
  };
  // The level is held to 0 to 9 and the budget is (run_time / 10) * (level + 1), dividing first:
  // 15 at level 5 gives 1 * 6 = 6, not 9, and 9 at level 9 gives 0.
  const Case cases[] = {
      {10000, -3, 1000}, {10000, 0, 1000}, {10000, 4, 5000}, {10000, 9, 10000}, {10000, 25, 10000},
      {15, 0, 1},        {15, 5, 6},       {15, 9, 10},      {15, -1, 1},       {9, 9, 0},
  };
  for (const Case& c : cases) {
    TimerAt t(c.run_time);
    EXPECT_EQ(t.timer.reset_timer(c.level), 0);
    EXPECT_EQ(t.timer.budget(), c.budget) << c.run_time << " level " << c.level;
    EXPECT_EQ(t.timer.usable_limit(), c.budget);
    EXPECT_EQ(t.timer.get_usable_time(), c.budget);
    EXPECT_EQ(t.timer.get_remaining_time(), c.budget);
  }
}

TEST(DareTimer, NewTimerIsNotRunning) {
  TimerAt t(10000);
  EXPECT_FALSE(t.timer.is_running());
  EXPECT_EQ(t.timer.budget(), 0);
  EXPECT_EQ(t.timer.get_usable_time(), 0);
  t.timer.reset_timer(0);
  EXPECT_TRUE(t.timer.is_running());
  EXPECT_STREQ(t.timer.name(), "session");
}

TEST(DareTimer, LimitTimeTakesShareOfWhatIsLeft) {
  struct Case {
    double elapsed_sec, percent;
    int limit, usable, remaining;
  };
  const Case cases[] = {
      {0, 50, 2500, 2500, 5000},       // right after reset_timer(4)
      {1.0, 50, 3000, 2000, 4000},     // 1000 + 4000 / 2
      {1.0, 100, 5000, 4000, 4000},    // the whole budget again
      {1.0, 0, 1000, 0, 4000},         // no further time
      {1.0, 250, 5000, 4000, 4000},    // never above the budget
      {1.0, -20, 1000, 0, 4000},       // nor below the elapsed time
      {6.0, 50, 5000, 0, 0},           // past the budget
      {0.0015, 50, 2500, 2499, 4999},  // integer part of 1.5 + 4998.5 / 2 and of 1.5 ms
  };
  for (const Case& c : cases) {
    TimerAt t(10000);
    t.timer.reset_timer(4);
    t.now = c.elapsed_sec;
    EXPECT_EQ(t.timer.limit_time(c.percent), 0);
    EXPECT_EQ(t.timer.usable_limit(), c.limit) << c.elapsed_sec << " " << c.percent;
    EXPECT_EQ(t.timer.get_usable_time(), c.usable) << c.elapsed_sec << " " << c.percent;
    EXPECT_EQ(t.timer.get_remaining_time(), c.remaining) << c.elapsed_sec << " " << c.percent;
  }
  TimerAt t(10000);
  t.timer.reset_timer(4);
  // No share can be computed from a NaN, and the expected limit is then 0 rather than the old
  // budget.
  t.timer.limit_time(std::numeric_limits<double>::quiet_NaN());
  EXPECT_EQ(t.timer.usable_limit(), 0);
}

TEST(DareTimer, LimitIsTakenFromTheBudgetNotTheLastLimit) {
  TimerAt t(10000);
  t.timer.reset_timer(4);
  // 10 % of 5000 is 500. The next call must give 2500, which a limit counted from the last one
  // could not reach.
  t.timer.limit_time(10);
  EXPECT_EQ(t.timer.usable_limit(), 500);
  t.timer.limit_time(50);
  EXPECT_EQ(t.timer.usable_limit(), 2500);
}

TEST(DareTimer, UsableTimePastTheLimitIsZero) {
  TimerAt t(10000);
  t.timer.reset_timer(0);
  t.timer.limit_time(50);
  for (double sec : {0.499, 0.5, 0.75, 1.0, 2.0, 3600.0}) {
    t.now = sec;
    int usable = t.timer.get_usable_time();
    // The limit is half of the level 0 budget of 1000, so 0.499 s leaves 1 ms and 0.75 s leaves 0,
    // not -250.
    EXPECT_EQ(usable, std::max(0, 500 - static_cast<int>(sec * 1000))) << sec;
    EXPECT_GE(t.timer.get_remaining_time(), 0) << sec;
  }
}

// A timer keeps the run time it was made with; a session making a new one gets the new one.
TEST(DareTimer, RunTimeIsFixedAtConstruction) {
  int run_time = 10000;
  TimerAt t(run_time);
  run_time = 20000;
  t.timer.reset_timer(9);
  EXPECT_EQ(t.timer.budget(), 10000);
  EXPECT_EQ(t.timer.run_time(), 10000);
}

// The real clock: a restart begins from zero again.
TEST(DareTimer, RealClockRestarts) {
  DareTimer timer("session", 10000);
  timer.reset_timer(0);
  AceTimer::sleep(0.002);
  EXPECT_LT(timer.get_usable_time(), 1000);
  timer.reset_timer(9);
  EXPECT_TRUE(timer.is_running());
  EXPECT_GT(timer.get_remaining_time(), 9000);
  EXPECT_LE(timer.get_remaining_time(), 10000);
}

}  // namespace

#include "kernel/ace/ace_timer.h"

#include <gtest/gtest.h>

#include <string>

#include "kernel/ace/ace_tracer.h"

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

TEST(AceTimer, StartTwiceStopWithoutStart) {
  AceTimer t;
  CaptureStdout();
  t.start();
  t.start();
  EXPECT_EQ(GetCapturedStdout(), "");  // quiet without the verbose switches
  EXPECT_EQ(t.starts, 1);
  AceTracer::set("VERBOSE_TIMER", 1);
  CaptureStdout();
  t.start();
  EXPECT_EQ(GetCapturedStdout(), "Timer running");
  AceTracer::set("VERBOSE_TIMER", 0);
  t.stop();
  EXPECT_EQ(t.state, 1);
  AceTimer never;
  never.stop();
  EXPECT_EQ(never.state, 1);
  EXPECT_EQ(never.starts, 0);
  EXPECT_EQ(never.get_tics(), 0);
}

TEST(AceTimer, CalibrationSubtractsTheCostOfTimerCalls) {
  AceTimer::calibrate(0);
  AceTimer t;
  t.start();
  AceTimer::sleep(0.002);
  AceTimer inner;
  for (int i = 0; i < 1000; ++i) {
    inner.start();
    inner.stop();
  }
  t.stop();
  EXPECT_EQ(t.get_tics(), t.total);  // no costs known yet: the raw sum
  EXPECT_GE(t.total, 2000);
  AceTimer::calibrate(10000);
  // Calibration resets registered timers only; this one keeps its runs and is now corrected
  // for its own start and the 1000 starts and stops inside it.
  EXPECT_LE(t.get_tics(), t.total);
  AceTimer::calibrate(0);
  EXPECT_EQ(t.get_tics(), t.total);
}

TEST(AceTimer, NamedTimersAndTheReportTable) {
  AceTimer::remove_all();
  AceTimer* a = AceTimer::get("alpha");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(AceTimer::get("alpha", 1), a);  // first clock stays
  EXPECT_EQ(a->clock, 0);
  EXPECT_EQ(AceTimer::get(std::string(481, 'n').c_str()), nullptr);
  AceTimer* b = AceTimer::get_started("beta");
  b->stop();
  a->start();
  a->stop();
  AceTimer::get("gamma");  // never started
  // The enabled field follows its trace expression.
  EXPECT_EQ(a->enabled, 0);
  AceTracer::set("TIMER_alpha", 1);
  EXPECT_EQ(a->enabled, 1);
  AceTracer::set("ALL_TIMERS", 1);
  EXPECT_EQ(a->enabled, 2);
  AceTracer::set("ALL_TIMERS TIMER_alpha", 0);
  CaptureStdout();
  AceTimer::timers();
  std::string out = GetCapturedStdout();
  EXPECT_NE(out.find("|-                         alpha | "), std::string::npos) << out;
  EXPECT_NE(out.find("|-                          beta | "), std::string::npos) << out;
  EXPECT_EQ(out.find("gamma"), std::string::npos);
  // The name with 481 characters is registered without a timer and not counted.
  EXPECT_NE(out.find("|   Number of timers reported                3             |\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(AceTimer::time("beta"), b->get_sec());
  EXPECT_EQ(AceTimer::remove_all(), 4);
}

TEST(AceTimer, ElapsedTimeAndLimits) {
  int64_t s, us;
  AceTimer::get_absolute_time(&s, &us);
  // 1.5 s ago.
  int64_t past_s = s - 1, past_us = us - 500000;
  if (past_us < 0) past_us += 1000000, past_s -= 1;
  int64_t elapsed = AceTimer::get_elapsed_time(past_s, past_us);
  EXPECT_GE(elapsed, 1500);
  EXPECT_LT(elapsed, 1600);
  EXPECT_EQ(AceTimer::get_elapsed_time(s + 100, us), 0);
  EXPECT_EQ(AceTimer::time_limit_exceeded(s, us - 2000 < 0 ? 0 : us - 2000, 0), 1);
  EXPECT_EQ(AceTimer::time_limit_exceeded(s + 100, us, 0), 0);
  EXPECT_EQ(AceTimer::time_limit_exceeded(s + 100, us, -1), 1);
}

TEST(AceTimer, ListElement) {
  char buffer[128];
  AceTimer t(0, "x");
  t.list_elem("lbl", buffer, sizeof buffer);
  EXPECT_STREQ(buffer, "");
  AceTracer::set("ALL_TIMERS", 1);
  t.list_elem("lbl", buffer, sizeof buffer);
  EXPECT_EQ(std::string(buffer), " - 0 0.000 " + std::to_string(t.sequence) + " 0 lbl ");
  AceTracer::set("ALL_TIMERS", 0);
  t.start();
  t.stop();
  t.list_elem("lbl", buffer, sizeof buffer);
  EXPECT_EQ(std::string(buffer).rfind(" -    1 ", 0), 0u) << buffer;
}

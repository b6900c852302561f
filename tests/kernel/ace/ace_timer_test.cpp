#include "kernel/ace/ace_timer.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "kernel/ace/ace_mem_point.h"
#include "kernel/ace/ace_time_analysis.h"
#include "kernel/ace/ace_tracer.h"
#include "testing/capture_reporter.h"

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

TEST(AceTimer, StartTwiceStopWithoutStart) {
  AceTimer t;
  CaptureStderr();
  t.start();
  t.start();
  EXPECT_EQ(GetCapturedStderr(), "");  // quiet without the verbose switches
  EXPECT_EQ(t.starts, 1);
  // Either switch makes a second start say so; the start count stays.
  for (const char* name : {"VERBOSE_TIMER", "VERBOSE_ERRORS"}) {
    AceTracer::set(name, 1);
    CaptureStderr();
    t.start();
    EXPECT_EQ(GetCapturedStderr(), "Timer running") << name;
    AceTracer::set(name, 0);
  }
  EXPECT_EQ(t.starts, 1);
  t.stop();
  EXPECT_EQ(t.state, 1);
  AceTimer never;
  never.stop();
  EXPECT_EQ(never.state, 1);
  EXPECT_EQ(never.starts, 0);
  EXPECT_EQ(never.get_tics(), 0);
}

// What calibration guarantees whatever the machine's load: costs are never negative, so a
// corrected time never exceeds the raw one, and a cost is measured: the start/stop pairs it
// times sum to at least one microsecond, so a timer with twice as many starts as calibration
// rounds is corrected by at least one tic.
TEST(AceTimer, CalibrationSubtractsTheCostOfTimerCalls) {
  constexpr int kRounds = 10000;
  AceTimer::calibrate(0);
  AceTimer outer, busy;
  outer.start();
  AceTimer::sleep(0.002);
  AceTimer inner;
  for (int i = 0; i < 1000; ++i) {
    inner.start();
    inner.stop();
  }
  outer.stop();
  for (int i = 0; i < 2 * kRounds; ++i) {
    busy.start();
    busy.stop();
  }
  EXPECT_EQ(outer.get_tics(), outer.total);  // no costs known yet: the raw sum
  EXPECT_GE(outer.total, 2000);
  EXPECT_EQ(busy.get_tics(), busy.total);
  for (int pass = 0; pass < 5; ++pass) {
    AceTimer::calibrate(kRounds);
    // Calibration resets registered timers only; these keep their runs and are now corrected
    // for their own starts and, for `outer`, the 2000 calls inside it.
    EXPECT_LE(outer.get_tics(), outer.total) << pass;
    EXPECT_LE(inner.get_tics(), inner.total) << pass;
    EXPECT_LT(busy.get_tics(), busy.total) << "calibration measured no cost, pass " << pass;
  }
  AceTimer::calibrate(0);
  EXPECT_EQ(outer.get_tics(), outer.total);
  EXPECT_EQ(busy.get_tics(), busy.total);
}

TEST(AceTimer, CalibrationRefusesRoundsBeyondItsBound) {
  CaptureDefault capture;
  for (int rounds : {AceTimer::kMaxCalibration + 1, 2147483647})
    EXPECT_EQ(AceTimer::calibrate(rounds), -1) << rounds;
  for (int rounds : {0, -1, -2147483647 - 1}) EXPECT_EQ(AceTimer::calibrate(rounds), 0) << rounds;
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
  CaptureStderr();
  AceTimer::timers();
  std::string out = GetCapturedStderr();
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

namespace {
// `ms` milliseconds before the given time of day.
void before(int64_t s, int64_t us, int64_t ms, int64_t* out_s, int64_t* out_us) {
  int64_t total = s * 1000000 + us - ms * 1000;
  *out_s = total / 1000000;
  *out_us = total % 1000000;
}
}  // namespace

TEST(AceTimer, ElapsedTimeAndLimits) {
  int64_t s, us;
  AceTimer::get_absolute_time(&s, &us);
  int64_t past_s, past_us;
  before(s, us, 1500, &past_s, &past_us);
  int64_t elapsed = AceTimer::get_elapsed_time(past_s, past_us);
  // Bounded by readings taken before and after, so a loaded machine cannot fail it.
  int64_t s2, us2;
  AceTimer::get_absolute_time(&s2, &us2);
  EXPECT_GE(elapsed, 1500);
  EXPECT_LE(elapsed, (s2 - past_s) * 1000 + (us2 - past_us) / 1000);
  EXPECT_EQ(AceTimer::get_elapsed_time(s + 100, us), 0);
  int64_t ago_s, ago_us;
  before(s, us, 2, &ago_s, &ago_us);
  EXPECT_EQ(AceTimer::time_limit_exceeded(ago_s, ago_us, 0), 1);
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

TEST(AceTimer, ReportLineOfOneTimer) {
  AceTimer t(0, "x");
  CaptureStderr();
  t.report("never");  // never started: no line
  EXPECT_EQ(GetCapturedStderr(), "");
  t.start();
  CaptureStderr();
  t.report("lbl");
  std::string running = GetCapturedStderr();
  t.stop();
  CaptureStderr();
  t.report(nullptr);
  std::string stopped = GetCapturedStderr();
  // "|%c%30s | %10.6f | %10d |": state, right-aligned label, seconds, starts.
  EXPECT_EQ(running.rfind("|+" + std::string(27, ' ') + "lbl | ", 0), 0u) << running;
  EXPECT_EQ(stopped.rfind("|-" + std::string(30, ' ') + " | ", 0), 0u) << stopped;
  for (const std::string& line : {running, stopped}) {
    EXPECT_EQ(line.size(), 2u + 30 + 3 + 10 + 3 + 10 + 3) << line;
    EXPECT_EQ(line.substr(line.size() - 13), std::string(9, ' ') + "1 |\n") << line;
  }
}

TEST(AceTimer, LineNamedTimers) {
  AceTimer::remove_all();
  AceTimer* t = AceTimer::get_line("src/a.cpp", 42);
  ASSERT_NE(t, nullptr);
  EXPECT_STREQ(t->name, "src/a.cpp:42");
  EXPECT_EQ(AceTimer::get("src/a.cpp:42"), t);
  EXPECT_EQ(AceTimer::get_line("src/a.cpp", 42, 1), t);
  // The name is cut to 511 characters, and a name above 480 gets no timer.
  EXPECT_NE(AceTimer::get_line(std::string(477, 'f').c_str(), 12), nullptr);  // 480 characters
  EXPECT_EQ(AceTimer::get_line(std::string(478, 'f').c_str(), 12), nullptr);
  EXPECT_EQ(AceTimer::get_line(std::string(600, 'f').c_str(), 1), nullptr);
  AceTimer::remove_all();
}

TEST(AceTimer, WalkOverTheRegisteredTimers) {
  AceTimer::remove_all();
  for (const char* name : {"beta", "alpha", "gamma"}) AceTimer::get(name);
  AceTimer::get(std::string(481, 'n').c_str());  // an entry without a timer is passed over
  std::vector<std::string> names;
  EXPECT_EQ(AceTimer::for_all_timers([&](const char* name, AceTimer* t) {
              EXPECT_STREQ(t->name, name);
              names.push_back(name);
              return 2;
            }),
            6);
  EXPECT_EQ(names, (std::vector<std::string>{"alpha", "beta", "gamma"}));
  CaptureDefault capture;
  int calls = 0;
  EXPECT_EQ(AceTimer::for_all_timers([&](const char*, AceTimer*) {
              ++calls;
              return -1;
            }),
            -1);
  EXPECT_EQ(calls, 1) << "a negative result ends the walk";
  EXPECT_NE(capture.all().find("ERROR in"), std::string::npos) << capture.all();
  AceTimer::remove_all();
}

TEST(AceTimer, AnalyzeRecordsTheStampOnItsClock) {
  auto fetch = [] {
    std::vector<std::tuple<std::string, int, int64_t>> out;
    AceMemPoint* chain = time_analysis_fetch(0);
    for (AceMemPoint* p = chain; p; p = p->link(0)) out.emplace_back(p->label, p->kind, p->value);
    AceMemPoint::remove(chain);
    return out;
  };
  AceTimer t(0, "sect");
  t.analyze(1);  // the analysis is off: nothing
  time_analysis_reset(0);
  time_analysis_switch(1, 0);
  fetch();  // drop the START note
  // Stamps set by hand, far from any clock reading: the record must carry them.
  t.stamp = 11;
  t.analyze(1);  // never started: its name, opening
  t.start();
  t.stamp = 22;
  t.analyze(0);  // running: its name, a message
  t.stop();
  t.stamp = 33;
  t.analyze(1);  // stopped: the end, closing
  t.analyze(0);
  using Row = std::tuple<std::string, int, int64_t>;
  EXPECT_EQ(fetch(),
            (std::vector<Row>{
                {"sect", 1, 11}, {"sect", 0, 22}, {"---END---", -1, 33}, {"---END---", 0, 33}}));
  // A processor-clock timer records on the processor clock only.
  AceTimer proc(1, "proc");
  proc.analyze(1);
  EXPECT_TRUE(fetch().empty());
  time_analysis_switch(0, 0);
  time_analysis_reset(0);
}

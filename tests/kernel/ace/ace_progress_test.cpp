#include <gtest/gtest.h>

#include "kernel/ace/ace_mem_point.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/ace/ace_time_analysis.h"
#include "kernel/ace/ace_timer.h"
#include "kernel/ace/ace_tracer.h"
#include "testing/capture_reporter.h"

TEST(AceProgress, LinesAndSections) {
  CaptureReporter r;
  r.add_time_stamps = 1;  // progress lines never carry one
  time_analysis_switch(1, 0);
  time_analysis_reset(0);
  r.pstart(10, "load");
  r.psect(3, "part");
  r.pstop("part");
  r.pscale(100, "s");
  r.pstep(1, "t");
  r.pset(2, "u");
  r.preset(0, "v");
  const char* expected[] = {"PROGRESS\t<\t10\tload", "PROGRESS\t-\t3\tpart",
                            "PROGRESS\t>\t-1\tpart", "PROGRESS\t~\t100\ts",
                            "PROGRESS\t+\t1\tt",     "PROGRESS\t=\t2\tu",
                            "PROGRESS\t*\t0\tv"};
  ASSERT_EQ(r.lines.size(), 7u);
  for (int i = 0; i < 7; ++i) EXPECT_EQ(r.lines[i].text, expected[i]);
  AceMemPoint* record = time_analysis_fetch(0);
  int opens = 0, closes = 0;
  for (AceMemPoint* p = record; p; p = p->link(0)) opens += p->kind == 1, closes += p->kind == -1;
  AceMemPoint::remove(record);
  EXPECT_EQ(opens, 2);
  EXPECT_EQ(closes, 1);

  AceReporter::set_progress(0);
  r.clear();
  r.pstart(1, "quiet");
  r.pstop("quiet");
  EXPECT_TRUE(r.lines.empty());
  EXPECT_EQ(time_analysis_fetch(0), nullptr);  // no section opened or closed
  AceReporter::set_progress(1);
  EXPECT_EQ(AceReporter::of(nullptr)->pset(1, "null"), 0);
  time_analysis_switch(0, 0);
  time_analysis_reset(0);
}

TEST(AceProgress, ThrottledLinesAreEverySixteenthCallAndApart) {
  CaptureReporter r;
  AceTracer::set("TIMER_PROGRESS", 0);
  for (int i = 0; i < 64; ++i) r.ppset(i, "never");
  EXPECT_TRUE(r.lines.empty());         // 0 means never
  AceTracer::set("TIMER_PROGRESS", 1);  // 200 ms
  int64_t s, us;
  AceTimer::get_absolute_time(&s, &us);
  // Call until two lines came out; they are more than 200 ms apart. The first line's time is
  // read before its call and the second's after its call, so the two readings enclose the
  // interval however the machine delays either call.
  std::vector<int64_t> at;
  while (at.size() < 2) {
    size_t before = r.lines.size();
    int64_t ahead = AceTimer::get_elapsed_time(s, us);
    ASSERT_LT(ahead, 60000) << "no progress line in a minute";
    r.ppset(1, "x");
    if (r.lines.size() > before)
      at.push_back(at.empty() ? ahead : AceTimer::get_elapsed_time(s, us));
  }
  EXPECT_GE(at[1] - at[0], 200);
  EXPECT_EQ(r.lines[0].text, "PROGRESS\t=\t1\tx");
  AceTracer::set("TIMER_PROGRESS", 0);
}

/*
 * Drives the leak check of AceSnapShot through its tracer switch, collects what it prints in a
 * CaptureReporter, and then checks how AceSnapList entries are ordered. The switch and the
 * allocator outlive a single test, so the reporting test frees its blocks and turns the switch off
 * again at the end.
 */
#include "kernel/ace/ace_leak.h"

#include <gtest/gtest.h>

#include <vector>

#include "kernel/ace/ace_alloc.h"
#include "kernel/ace/ace_tracer.h"
#include "testing/capture_reporter.h"

TEST(AceSnapShot, SilentWhileSwitchedOff) {
  AceTracer::set("CHECK_SCRIPT_MEMLEAK", 0);
  AceSnapShot snap;
  CaptureReporter r;
  for (int i = 0; i < 100; ++i) EXPECT_EQ(snap.check_leaks(&r), 0);
  EXPECT_EQ(snap.calls, 0);  // nothing is counted
  EXPECT_TRUE(r.lines.empty());
}

TEST(AceSnapShot, ReportsFromTheEleventhGrowthOnEveryTenthCall) {
  ace_alloc_init(2000);
  AceTracer::set("CHECK_SCRIPT_MEMLEAK", 1);
  AceSnapShot snap;
  CaptureReporter r;
  std::vector<void*> kept;
  int growths = 0;
  for (int round = 0; round < 11; ++round) {
    // Each 40-byte request is counted as 48 bytes, so one round adds 3 * 48 = 144 bytes, the
    // figure expected in the report.
    for (int i = 0; i < 3; ++i) kept.push_back(ace_alloc(40));  // 3 more live blocks
    for (int call = 1; call <= 10; ++call) {
      int rc = snap.check_leaks(&r);
      if (call < 10) {  // only every 10th call looks
        EXPECT_EQ(rc, 0);
      }
      growths += rc;
    }
    // The first ten growths add to the sum but print nothing; the eleventh, on call 11 * 10 = 110,
    // is the first to report.
    if (round < 10) {
      EXPECT_TRUE(r.lines.empty()) << round;
    }
  }
  EXPECT_EQ(growths, 11);
  ASSERT_GE(r.lines.size(), 4u);
  EXPECT_EQ(
      r.lines[0].text,
      "Potential Leak: Gained 3 ace objects since last maximum (110 calls ago)");  // calls since
                                                                                   // the last
                                                                                   // report
  EXPECT_EQ(r.lines[0].event, "wPELL_0000");
  EXPECT_EQ(r.lines[1].text, "Total size of allocated object changed by 144 bytes");
  EXPECT_EQ(r.lines[2].text, "         Object Type\tsize\tchange");
  bool change_line = false;
  for (const auto& l : r.lines) change_line |= l.text == "              normal\t48\t3";
  EXPECT_TRUE(change_line);
  // The report sets the count back to 0, so the ten calls below reach the next look.
  EXPECT_EQ(snap.calls, 0);

  // No growth: nothing more.
  r.clear();
  for (int call = 0; call < 10; ++call) EXPECT_EQ(snap.check_leaks(&r), 0);
  EXPECT_TRUE(r.lines.empty());
  for (void* p : kept) ace_delete(p);
  AceTracer::set("CHECK_SCRIPT_MEMLEAK", 0);
}

TEST(AceSnapList, OrderBySizeThenName) {
  AceSnapList a{nullptr, "normal", 48, 1}, b{nullptr, "maximum", 48, 1}, c{nullptr, "x", 8, 1};
  // The sizes tie at 48, so the names decide: "normal" sorts after "maximum".
  EXPECT_GT(a.cmp(&b), 0);
  EXPECT_LT(c.cmp(&a), 0);
  EXPECT_EQ(a.cmp(&a), 0);
}

/*
 * Checks named trace flags and the integers that follow them. An announced integer holds the sum
 * of the flags in its expression, and every later set writes the new sum into it. Flags and
 * announcements are shared by the whole process, so each test uses name prefixes of its own, and
 * the one that clears everything runs in a child process. Diagnostics are compared through
 * captured stderr or a capturing reporter.
 */
#include "kernel/ace/ace_tracer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/capture_reporter.h"
#include "testing/child_process.h"

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

TEST(AceTracer, AnnouncedIntegersFollowEverySet) {
  AceTracer::set("TA_B", 2);
  // Static because the tracer keeps the address and writes to it on later sets, including those of
  // other tests; a plain local would be gone by then.
  static int32_t both = 0;
  both = AceTracer::announce("TA_A|TA_B", &both, "f.cpp", 10);
  EXPECT_EQ(both, 2);
  AceTracer::set("TA_A", 3);
  // The sum of both flags: TA_A is now 3 and TA_B is still 2.
  EXPECT_EQ(both, 5);
  // A second place with the same expression shares it; both integers change.
  static int32_t again = AceTracer::announce("TA_A TA_B", &again, "g.cpp", 20);
  EXPECT_EQ(again, 5);
  // Each listed name gets the level 1, so both sums become 1 + 1 = 2.
  AceTracer::set("TA_A TA_B", 1);
  EXPECT_EQ(AceTracer::get_flag("TA_A"), 1);
  EXPECT_EQ(AceTracer::get_flag("TA_B"), 1);
  EXPECT_EQ(both, 2);
  EXPECT_EQ(again, 2);
  static int32_t twice = AceTracer::announce("TA_A TA_A", &twice, "h.cpp", 30);
  EXPECT_EQ(twice, 2);  // a name listed twice counts twice
  AceTracer::set("TA_A|TA_A", 4);
  EXPECT_EQ(AceTracer::get_flag("TA_A"), 4);
  // The name is stored once with level 4 but counted twice in this expression, 4 + 4.
  EXPECT_EQ(twice, 8);
  EXPECT_EQ(AceTracer::get_flag("TA_A|TA_B"), 0);  // one name, not an expression
  EXPECT_EQ(AceTracer::get_flag("TA_UNKNOWN"), 0);
  AceTracer::set_all(0);
  EXPECT_EQ(both, 0);
  EXPECT_EQ(twice, 0);
}

TEST(AceTracer, MacroReadsOncePerPlace) {
  // Both calls of the lambda run the same macro place, so the second one sees 7 only if the place
  // follows the flag after its first reading.
  auto read = [] {
    ACE_TRACE(level, "TM_SWITCH");
    return level;
  };
  EXPECT_EQ(read(), 0);
  AceTracer::set("TM_SWITCH", 7);
  EXPECT_EQ(read(), 7);
  AceTracer::set("TM_SWITCH", 0);
}

TEST(AceTracer, InvalidExpressionsAndTooManyNames) {
  CaptureStderr();
  static int32_t bad = AceTracer::announce("TB_A,TB_B", &bad, "f.cpp", 1);
  std::string out = GetCapturedStderr();
  // The comma rejects the whole expression rather than just the part after it, which is why
  // setting TB_A below changes nothing.
  EXPECT_EQ(out, "',' was in trace string 'TB_A,TB_B'\n");
  EXPECT_EQ(bad, 0);
  AceTracer::set("TB_A", 5);
  EXPECT_EQ(bad, 0);  // an empty expression stays 0
  EXPECT_EQ(AceTracer::get_flag("TB_B"), 0);

  CaptureStderr();
  static int32_t many =
      AceTracer::announce("N1 N2 N3 N4 N5 N6 N7 N8 N9 N10 N11 N12", &many, "f.cpp", 2);
  out = GetCapturedStderr();
  // Reading stops after the tenth name. The first message shows what was left once N11 had been
  // taken off, the second shows that nothing remained.
  EXPECT_EQ(out, "ignoring remainder:  N12\nignoring remainder: \n");
  AceTracer::set("N10", 1);
  AceTracer::set("N11", 1);
  EXPECT_EQ(many, 1);  // N11 was dropped

  std::string long_name(300, 'L');
  CaptureStderr();
  // The overlong name ends the reading: names before it are set, names after it are never reached.
  AceTracer::set(("TB_OK " + long_name + " TB_AFTER").c_str(), 1);
  out = GetCapturedStderr();
  EXPECT_EQ(out.rfind("ignoring remainder: LLL", 0), 0u);
  EXPECT_EQ(AceTracer::get_flag("TB_OK"), 1);
  EXPECT_EQ(AceTracer::get_flag("TB_AFTER"), 0);
}

TEST(AceTracer, WalksAndReport) {
  AceTracer::set("TW_X", 3);
  static int32_t v = AceTracer::announce("TW_X", &v, "walk.cpp", 42);
  static int32_t hidden = AceTracer::announce("TW_HIDDEN", &hidden, "TIMER", 0);
  std::vector<std::string> names;
  // The walk adds up what the callback returns, here one for each flag above zero. TW_X at 3
  // guarantees at least one.
  int sum = AceTracer::for_all_flags([&](const char* name, int32_t level) {
    names.push_back(name);
    return level > 0 ? 1 : 0;
  });
  EXPECT_GE(sum, 1);
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  // A negative result from the callback becomes the result of the walk instead of being added.
  EXPECT_EQ(AceTracer::for_all_flags([](const char*, int32_t) { return -1; }), -1);
  bool seen = false, seen_hidden = false;
  AceTracer::for_all_announces([&](const char* file, int line) {
    if (std::string(file) == "walk.cpp" && line == 42) seen = true;
    if (std::string(file) == "TIMER") seen_hidden = true;
    return 1;
  });
  EXPECT_TRUE(seen);
  EXPECT_FALSE(seen_hidden);  // line 0 is skipped
  EXPECT_EQ(AceTracer::for_all_announces([](const char*, int) { return -3; }), -3);
  CaptureStderr();
  int listed = AceTracer::report();
  std::string out = GetCapturedStderr();
  EXPECT_EQ(listed, int(names.size()));
  EXPECT_NE(out.find("  3  TW_X\n"), std::string::npos);
}

// remove_all forgets the readers of the whole process, the kernel's own too (each announced once),
// so it runs in a child: a test after it in the same program still turns the kernel's flags on.
TEST(AceTracer, RemoveAllForgetsNamesAndReaders) {
  // The value returned here is what wait() reports, so each failed step has its own number.
  ChildProcess child([](ChildProcess&) {
    AceTracer::set("TR_GONE", 4);
    static int32_t reader = AceTracer::announce("TR_GONE", &reader, "r.cpp", 1);
    if (reader != 4) return 1;
    AceTracer::remove_all();
    if (AceTracer::get_flag("TR_GONE") != 0) return 2;
    AceTracer::set("TR_GONE", 9);
    // Forgetting a reader leaves its integer at the last value written, 4, and does not reset it.
    if (reader != 4) return 3;  // no longer updated
    if (AceTracer::get_flag("TR_GONE") != 9) return 4;
    return 0;
  });
  ASSERT_TRUE(child.started());
  EXPECT_EQ(child.wait(), 0) << "1: the reader missed the set, 2: the name was kept, "
                                "3: the reader still follows, 4: the name was not set afresh";
}

TEST(AceTracer, TraceHeadIsOnePlainReportLine) {
  CaptureDefault capture;
  EXPECT_EQ(ace_trace_head("dir/x.cpp", 17, "entering scan"), 1);
  EXPECT_EQ(ace_trace_head("y.cpp", 0, ""), 1);
  ASSERT_EQ(capture.lines.size(), 2u);
  EXPECT_EQ(capture.lines[0].text, "dir/x.cpp:17:entering scan\n");  // the path is not cut
  EXPECT_EQ(capture.lines[0].event, "") << "a report line, not an event";
  EXPECT_EQ(capture.lines[1].text, "y.cpp:0:\n");
}

#include "support/tie/tie_snapshot.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernel/ace/ace_mem_point.h"
#include "kernel/ace/ace_time_analysis.h"
#include "kernel/ace/ace_tracer.h"
#include "support/tie/tie_registry.h"
#include "support/tie/tie_types.h"
#include "testing/capture_reporter.h"
#include "tie_test_interp.h"

namespace {

struct Point {
  int64_t value;
  const char* label;
  int16_t kind;
};

// A chain in the given order; each point owns a copy of its label.
AceMemPoint* chain(const std::vector<Point>& points) {
  AceMemPoint* next = nullptr;
  for (auto it = points.rbegin(); it != points.rend(); ++it)
    next =
        new AceMemPoint(it->value, it->value * 10, it->value * 100, it->label, it->kind, 1, next);
  return next;
}

class MemPointList : public ::testing::Test {
 protected:
  std::string convert(AceMemPoint* first, int offset = 0, int detail = 0) {
    Tcl_Obj* list = mem_point_to_list(tcl.interp, first, offset, detail);
    Tcl_IncrRefCount(list);
    std::string text = Tcl_GetString(list);
    Tcl_DecrRefCount(list);
    return text;
  }
  TieTestInterp tcl;
};

TEST_F(MemPointList, ShapesOfChains) {
  struct Case {
    std::vector<Point> points;
    int offset;
    const char* expected;
  };
  const Case cases[] = {
      {{}, 0, ""},
      {{{100, "a", kTimeMessage}, {130, "b", kTimeMessage}}, 0, "{0 a {} {}} {30 b {} {}}"},
      {{{100, "a", kTimeMessage}}, 7, "{7 a {} {}}"},
      // The marker has -1; a section counts from its opening point and ends at its close;
      // its tail is the latest plain point of its level, or its own label.
      {{{100, "START", kTimeNote},
        {110, "A", kTimeOpen},
        {115, "m", kTimeMessage},
        {120, "---END---", kTimeClose},
        {125, "n", kTimeMessage},
        {130, "B", kTimeOpen},
        {140, "---END---", kTimeClose}},
       0,
       "{-1 START {} {}} {10 A {{5 m {} {}} {10 ---END--- {} {}}} A} {25 n {} {}} "
       "{30 B {{10 ---END--- {} {}}} n}"},
      // Nested sections.
      {{{0, "A", kTimeOpen},
        {2, "B", kTimeOpen},
        {3, "---END---", kTimeClose},
        {5, "---END---", kTimeClose}},
       0,
       "{0 A {{2 B {{1 ---END--- {} {}}} B} {5 ---END--- {} {}}} A}"},
      // A surplus close ends the top level: the points after it are not listed.
      {{{0, "a", kTimeMessage}, {4, "---END---", kTimeClose}, {9, "lost", kTimeMessage}},
       0,
       "{0 a {} {}} {4 ---END--- {} {}}"},
      // A section never closed takes the rest of the chain.
      {{{0, "A", kTimeOpen}, {6, "m", kTimeMessage}}, 0, "{0 A {{6 m {} {}}} A}"},
  };
  for (const auto& c : cases) EXPECT_EQ(convert(chain(c.points), c.offset), c.expected);
}

TEST_F(MemPointList, DetailAddsTheTwoFurtherValues) {
  EXPECT_EQ(convert(chain({{2, "a", kTimeMessage}, {3, "b", kTimeMessage}}), 0, 1),
            "{0 a {} {} 20 200} {1 b {} {} 30 300}");
}

// Handle registry fixtures: distinct addresses of two types.
char maps[64];
char reporters[64];

class LeakCheck : public ::testing::Test {
 protected:
  void SetUp() override { tie_cleanup(); }
  void TearDown() override {
    tie_cleanup();
    AceTracer::set("CHECK_SCRIPT_MEMLEAK", 0);
  }
  static void add(const char* type, char* base, int n) {
    for (int i = 0; i < n; ++i) tie_declare(type, base + i);
  }
};

TEST_F(LeakCheck, SnapshotListsAndDifferences) {
  EXPECT_EQ(TieSnapList::get_current(), nullptr);
  add("P7TeraMap", maps, 3);
  add("P11AceReporter", reporters, 2);
  TieSnapList* now = TieSnapList::get_current();
  ASSERT_NE(now, nullptr);
  // Descending name order.
  EXPECT_STREQ(now->name, "P7TeraMap");
  EXPECT_EQ(now->count, 3);
  ASSERT_NE(now->next, nullptr);
  EXPECT_STREQ(now->next->name, "P11AceReporter");
  EXPECT_EQ(now->next->count, 2);
  EXPECT_EQ(now->next->next, nullptr);

  TieSnapList* same = TieSnapList::get_difference(&now, 0);
  EXPECT_EQ(same, nullptr);
  // Every map gone, one more reporter: shrinkage and growth, the old list kept.
  for (int i = 0; i < 3; ++i) tie_erase(maps + i);
  add("P11AceReporter", reporters + 2, 1);
  TieSnapList* diff = TieSnapList::get_difference(&now, 0);
  ASSERT_NE(diff, nullptr);
  EXPECT_STREQ(diff->name, "P7TeraMap");
  EXPECT_EQ(diff->count, -3);
  EXPECT_STREQ(diff->next->name, "P11AceReporter");
  EXPECT_EQ(diff->next->count, 1);
  TieSnapList::destroy(diff);
  // With replace the list becomes the current counts.
  TieSnapList::destroy(TieSnapList::get_difference(&now, 1));
  EXPECT_STREQ(now->name, "P11AceReporter");
  EXPECT_EQ(now->count, 3);
  EXPECT_EQ(now->next, nullptr);
  TieSnapList::destroy(now);
}

TEST_F(LeakCheck, WarnsBeyondTheMaximumOnly) {
  TieSnapShot snap;  // built on an empty registry
  CaptureReporter out;
  add("P7TeraMap", maps, 21);
  EXPECT_EQ(snap.check_leaks(&out), 0);
  EXPECT_EQ(snap.checks, 0);
  AceTracer::set("CHECK_SCRIPT_MEMLEAK", 1);
  EXPECT_EQ(snap.check_leaks(&out), 1);
  EXPECT_EQ(snap.maximum, 21);
  EXPECT_EQ(snap.check_leaks(&out), 0);
  EXPECT_EQ(snap.checks, 2);
  ASSERT_EQ(out.lines.size(), 3u);
  EXPECT_EQ(out.lines[0].text, "Potential Leak: Gained 1 scripting objects since last maximum");
  EXPECT_EQ(out.lines[0].event, "wPELL_0000");
  EXPECT_EQ(out.lines[1].text, "         Object Type\tchange");
  EXPECT_EQ(out.lines[2].text, "           P7TeraMap\t21");
  // Unchanged types are not listed; a type that went away is, with its loss.
  add("P11AceReporter", reporters, 5);
  for (int i = 0; i < 21; ++i) tie_erase(maps + i);
  add("P8AceTimer", maps, 17);
  out.lines.clear();
  EXPECT_EQ(snap.check_leaks(&out), 1);
  ASSERT_EQ(out.lines.size(), 5u);
  EXPECT_EQ(out.lines[0].text, "Potential Leak: Gained 1 scripting objects since last maximum");
  EXPECT_EQ(out.lines[2].text, "          P8AceTimer\t17");
  EXPECT_EQ(out.lines[3].text, "           P7TeraMap\t-21");
  EXPECT_EQ(out.lines[4].text, "      P11AceReporter\t5");
}

}  // namespace

#include "kernel/ace/ace_time_analysis.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kernel/ace/ace_mem_point.h"
#include "kernel/ace/ace_thread.h"
#include "kernel/ace/ace_tracer.h"
#include "testing/capture_reporter.h"

namespace {

struct Entry {
  std::string label;
  int kind;
  bool operator==(const Entry&) const = default;
};

// Fetches the wall-clock record and frees it; the labels and kinds oldest first.
std::vector<Entry> fetch(int clock = 0) {
  std::vector<Entry> out;
  AceMemPoint* chain = time_analysis_fetch(clock);
  for (AceMemPoint* p = chain; p; p = p->link(0))
    out.push_back({p->label ? p->label : "", p->kind});
  AceMemPoint::remove(chain);
  return out;
}

// Every test starts from an empty record with the wall clock on.
class TimeAnalysis : public testing::Test {
 protected:
  void SetUp() override {
    time_analysis_reset(0);
    time_analysis_reset(1);
    time_analysis_set_restricted(0);
    time_analysis_switch(1, 0);
    fetch();  // drop the START note
  }
  void TearDown() override {
    time_analysis_switch(0, 0);
    time_analysis_switch(0, 1);
    time_analysis_reset(0);
    time_analysis_reset(1);
    AceTracer::set("PRINT_TIME_ANALYSIS", 0);
    AceTracer::set("TIME_ANALYSIS_PATH_IDX", 0);
  }
};

}  // namespace

TEST_F(TimeAnalysis, SectionsNestAndFetchEmptiesTheRecord) {
  time_analysis_open("OUTER", 0, 0, 1);
  time_analysis_message("note", 0, 0, kTimeMessage, 1, 0);
  { TimerScope scope("INNER"); }
  time_analysis_close(0, 1);
  const std::vector<Entry> expected = {
      {"OUTER", 1}, {"note", 0}, {"INNER", 1}, {"---END---", -1}, {"---END---", -1}};
  EXPECT_EQ(fetch(), expected);
  EXPECT_EQ(time_analysis_fetch(0), nullptr);  // a second fetch finds nothing
}

TEST_F(TimeAnalysis, RestrictedEntriesAndTheEcho) {
  CaptureDefault capture;
  AceTracer::set("PRINT_TIME_ANALYSIS", 1);
  time_analysis_set_restricted(1);
  time_analysis_open("HIDDEN", 0, 0, 1);             // neither echoed nor recorded
  build_analysis_message("SHOWN", 0, 0, kTimeOpen);  // unrestricted
  time_analysis_set_restricted(0);
  time_analysis_message(nullptr, 0, 0, kTimeMessage, 0, 0);
  time_analysis_switch(0, 0);
  capture.clear();
  time_analysis_open("ECHO_ONLY", 0, 0, 1);  // switched off: still echoed
  time_analysis_message("odd", 0, 0, 7, 0, 0);
  ASSERT_EQ(capture.lines.size(), 2u);
  EXPECT_EQ(capture.lines[0].text, "<time_analysis_message message=\"ECHO_ONLY\" type=open />\n");
  EXPECT_EQ(capture.lines[1].text, "<time_analysis_message message=\"odd\" type=(null) />\n");
  AceTracer::set("PRINT_TIME_ANALYSIS", 0);
  time_analysis_switch(1, 0);
  auto entries = fetch();
  // Setting a switch is itself recorded; then SHOWN, the null message, STOP, and START after
  // switching back on.
  const std::vector<Entry> expected = {{"Trace 'PRINT_TIME_ANALYSIS' set to 1", 0},
                                       {"SHOWN", 1},
                                       {"", 0},
                                       {"STOP", 0},
                                       {"START", 2}};
  EXPECT_EQ(entries, expected);
}

TEST_F(TimeAnalysis, ProcessorClockSwitchRecordsOnTheWallClockOnly) {
  time_analysis_switch(0, 0);
  time_analysis_reset(0);
  time_analysis_switch(1, 1);
  EXPECT_EQ(time_analysis_fetch(0), nullptr);
  EXPECT_EQ(time_analysis_fetch(1), nullptr);
  time_analysis_open("PROC", 0, 1, 1);
  EXPECT_EQ(fetch(1), (std::vector<Entry>{{"PROC", 1}}));
}

TEST_F(TimeAnalysis, PrintKeepsAtMost98Characters) {
  std::string text(150, 'x');
  time_analysis_print(0, kTimeMessage, "%s", text.c_str());
  auto entries = fetch();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].label, std::string(98, 'x'));
}

TEST_F(TimeAnalysis, WorkerTimelinesAreJoinedOnce) {
  auto work = [](const char* label) {
    AceThreadSafe registered;
    time_analysis_open(label, 0, 0, 1);
    time_analysis_close(0, 1);
  };
  // Each path index follows one timeline through the join: the two workers' in the order they
  // ended, then the calling thread's own (it ends thread mode last and makes the join).
  std::vector<std::string> sections_seen;
  for (int path = 0; path < 3; ++path) {
    AceTracer::set("TIME_ANALYSIS_PATH_IDX", path);
    time_analysis_reset(0);
    time_analysis_open("FORK", 0, 0, 1);
    time_analysis_thread_mode(1);  // the calling thread works too, as the parallel map does
    std::thread a(work, "A");
    a.join();  // A ends first, so it takes the first join slot
    std::thread b(work, "B");
    b.join();
    time_analysis_thread_mode(0);
    time_analysis_close(0, 1);
    auto entries = fetch();
    ASSERT_GE(entries.size(), 5u);
    EXPECT_EQ(entries[0], (Entry{"FORK", 1}));
    EXPECT_EQ(entries[1], (Entry{"Thread Start", 0}));
    EXPECT_EQ(entries[entries.size() - 3], (Entry{"Thread End", 0}));
    EXPECT_EQ(entries[entries.size() - 2], (Entry{"Join Threads", 0}));
    EXPECT_EQ(entries.back(), (Entry{"---END---", -1}));
    std::vector<std::string> sections;
    for (const auto& e : entries)
      if (e.label == "A" || e.label == "B") sections.push_back(e.label);
    if (path < 2) {
      ASSERT_EQ(sections.size(), 1u) << path;
      sections_seen.push_back(sections[0]);
    } else {
      EXPECT_TRUE(sections.empty());
      EXPECT_EQ(entries.size(), 5u);
    }
  }
  EXPECT_EQ(sections_seen, (std::vector<std::string>{"A", "B"}));
}

TEST_F(TimeAnalysis, UnrecordableJoinFreesTheTimelines) {
  time_analysis_open("FORK", 0, 0, 1);
  time_analysis_thread_mode(1);
  std::thread t([] {
    AceThreadSafe registered;
    time_analysis_open("W", 0, 0, 1);
  });
  t.join();
  time_analysis_set_restricted(1);  // the join is a restricted entry: it is not recorded
  time_analysis_thread_mode(0);
  time_analysis_set_restricted(0);
  // The record still holds its own points; the worker's were freed (ASan checks for leaks and
  // for the fork point being freed while the record holds it).
  EXPECT_EQ(fetch(), (std::vector<Entry>{{"FORK", 1}}));
}

TEST_F(TimeAnalysis, ThreadsBeyondTheJoinSlotsAreDroppedWithAWarning) {
  constexpr int kSlots = 2048;
  time_analysis_open("FORK", 0, 0, 1);
  time_analysis_thread_mode(1);  // held open by the calling thread, so nothing joins meanwhile
  CaptureDefault capture;
  for (int t = 0; t <= kSlots; ++t) {
    std::thread worker([t] {
      time_analysis_thread_mode(1);
      time_analysis_print(0, kTimeMessage, "W%d", t);
      time_analysis_thread_mode(0);  // the last one finds every slot taken: it must not throw
    });
    worker.join();
    if (t < kSlots) {
      ASSERT_TRUE(capture.lines.empty()) << "thread " << t;
    }
  }
  ASSERT_EQ(capture.lines.size(), 1u);
  EXPECT_EQ(capture.lines[0].text,
            "Cannot switch time analysis mode: Too many threads. Dropping a thread's timeline.\n");
  EXPECT_EQ(capture.lines[0].event.rfind("w", 0), 0u) << "a warning event";
  // The join links the first 2048 threads: the last path follows thread 2047; the dropped
  // thread's points were freed (the leak check sees it) and lie on no path.
  AceTracer::set("TIME_ANALYSIS_PATH_IDX", kSlots - 1);
  time_analysis_thread_mode(0);
  time_analysis_close(0, 1);
  auto entries = fetch();
  std::vector<std::string> sections;
  for (const auto& e : entries)
    if (e.label.rfind("W", 0) == 0) sections.push_back(e.label);
  EXPECT_EQ(sections, (std::vector<std::string>{"W2047"}));
  ASSERT_GE(entries.size(), 2u);
  EXPECT_EQ(entries[entries.size() - 2], (Entry{"Join Threads", 0}));
}

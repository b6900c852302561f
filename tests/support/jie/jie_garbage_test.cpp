// The deferred-deletion list, the wrapper counters and the leak watch.
#include "support/jie/jie_garbage.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "kernel/ace/ace_tracer.h"
#include "testing/capture_reporter.h"

namespace {

// Tests a list of deferred callbacks, an atomic counter and a watch that suspects leaks from
// successive object counts. The callbacks leave their evidence in file-level state, record in ran
// and count_deletion in deleted, so a test resets that state before it queues. The concurrent test
// uses the process-wide list and counter and therefore measures against a starting value. The leak
// tests feed counts to check_leaks under trace switches that the JieLeakWatch fixture sets.
std::vector<intptr_t> ran;
void record(void* object) {
  ran.push_back(reinterpret_cast<intptr_t>(object));
}

TEST(JieGarbageCollector, DrainRunsNewestFirstAndCounts) {
  JieGarbageCollector list;
  ran.clear();
  EXPECT_EQ(list.drain(), 0);
  for (intptr_t i = 1; i <= 7; ++i) list.queue(&record, reinterpret_cast<void*>(i));
  EXPECT_EQ(list.waiting(), 7);
  EXPECT_EQ(list.drain(), 7);
  EXPECT_EQ(ran, (std::vector<intptr_t>{7, 6, 5, 4, 3, 2, 1}));
  EXPECT_EQ(list.waiting(), 0);
  EXPECT_EQ(list.drain(), 0);
}

TEST(JieGarbageCollector, UnloadRunsWhatIsStillQueued) {
  ran.clear();
  {
    // The inner block destroys the list with two entries waiting, and they run in the same
    // newest-first order as in a drain.
    JieGarbageCollector list;
    list.queue(&record, reinterpret_cast<void*>(1));
    list.queue(&record, reinterpret_cast<void*>(2));
  }
  EXPECT_EQ(ran, (std::vector<intptr_t>{2, 1}));
}

std::atomic<int> deleted{0};
void count_deletion(void*) {
  deleted.fetch_add(1, std::memory_order_relaxed);
}

// Queuers and drainers at once: every entry runs exactly once and the queued counter ends
// equal to what still waits.
TEST(JieGarbageCollector, ConcurrentQueueAndDrainLoseNothing) {
  // Emptying the shared list before deleted and base are set keeps leftover entries out of both,
  // so the totals cover just the 20000 queued here.
  jie_garbage_collector.drain();
  deleted = 0;
  int32_t base = jie_statistics.queued;
  constexpr int kThreads = 4, kEach = 5000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kEach; ++i) {
        // Counted before it is queued, because another thread may drain the entry at once and take
        // it off the counter again.
        JieStatistics::add(&jie_statistics.queued, 1);
        jie_garbage_collector.queue(&count_deletion, nullptr);
        if ((i + t) % 97 == 0) jie_garbage_collector.drain();
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(jie_statistics.queued - base, jie_garbage_collector.waiting());
  jie_garbage_collector.drain();
  EXPECT_EQ(deleted.load(), kThreads * kEach);
  EXPECT_EQ(jie_statistics.queued, base);
}

TEST(JieStatistics, AddIsAtomicAcrossThreads) {
  int32_t counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&counter, t] {
      // Threads 0 and 2 add 3, threads 1 and 3 add -1: 60000 - 20000 = 40000.
      for (int i = 0; i < 10000; ++i) JieStatistics::add(&counter, t % 2 ? -1 : 3);
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, 2 * 10000 * 3 - 2 * 10000);
}

class JieLeakWatch : public ::testing::Test {
 protected:
  // Sets all three switches, so a value changed by one test does not reach the next. A maximum of
  // 0 does not suppress warnings.
  void SetUp() override {
    AceTracer::set("CHECK_SCRIPT_MEMLEAK", 1);
    AceTracer::set("MAX_JIE_LEAK_WARNINGS", 0);
    AceTracer::set("JIE_NO_LEAK_WARNING", 0);
  }
  void TearDown() override {
    AceTracer::set("CHECK_SCRIPT_MEMLEAK", 0);
    AceTracer::set("MAX_JIE_LEAK_WARNINGS", 0);
  }
};

TEST_F(JieLeakWatch, SuspectsRisingLowPointsAndWarnsAtNewLows) {
  JieSnapShot watch(0);
  CaptureReporter reporter;
  struct Step {
    int32_t owned;
    int result;
    std::vector<std::string> lines;
  };
  // After the restart at 15, the low of 25 is 10 above both the start and the previous low. The
  // low of 35 is 20 above the start and 10 above 25. The rise to 40 is still suspected but is no
  // new low, so nothing is written.
  const Step steps[] = {
      {10, 0, {}},
      {20, 0, {}},
      {15, 0, {}},  // the first drop restarts the watch
      {30, 0, {}},
      {25,
       1,
       {"Potential Leak: Gained 10 scripting objects since beginning and 10 since last (assumed) "
        "garbage collection.\n",
        "Average value of scripting objects increased to 15 scripting objects\n",
        "Potential Leak: New maximum of 25 scripting objects reached\n"}},
      {40, 1, {}},
      {35,
       1,
       {"Potential Leak: Gained 20 scripting objects since beginning and 10 since last (assumed) "
        "garbage collection.\n",
        "Average value of scripting objects increased to 15 scripting objects\n",
        "Potential Leak: New maximum of 35 scripting objects reached\n"}},
  };
  for (const Step& s : steps) {
    reporter.clear();
    EXPECT_EQ(watch.check_leaks(s.owned, &reporter), s.result) << s.owned;
    std::vector<std::string> lines;
    for (const auto& l : reporter.lines) {
      lines.push_back(l.text);
      EXPECT_EQ(l.event, AceReporter::kWarningEvent);
    }
    EXPECT_EQ(lines, s.lines) << s.owned;
    if (s.owned == 15) {
      EXPECT_EQ(watch.first, 15);
    }
  }
  EXPECT_EQ(watch.warnings, 2);
}

TEST_F(JieLeakWatch, WarningGroupsStopAtTheLimitButLeaksStillReport) {
  AceTracer::set("MAX_JIE_LEAK_WARNINGS", 2);
  JieSnapShot watch(0);
  CaptureReporter reporter;
  // A drop, then ever higher lows: every check from the third drop on suspects a leak.
  int32_t owned[] = {10, 5, 20, 15, 30, 25, 40, 35, 50, 45};
  // The lows 15, 25, 35 and 45 each exceed the one before, yet only two groups are written: the
  // limit holds back text, not the result.
  int groups = 0, suspected = 0;
  for (int32_t n : owned) {
    size_t before = reporter.lines.size();
    suspected += watch.check_leaks(n, &reporter);
    if (reporter.lines.size() > before) ++groups;
  }
  EXPECT_EQ(groups, 2);
  EXPECT_EQ(watch.warnings, 2);
  EXPECT_EQ(suspected, 7);  // from the second drop on (15) every check
}

TEST_F(JieLeakWatch, SilentFormsStillMoveTheWatch) {
  // The last count is a suspicious low, 25 after a restart at 15. Without a reporter the warning
  // still counts; under JIE_NO_LEAK_WARNING it does not. Either way warned_average catches up with
  // average.
  const int32_t owned[] = {10, 20, 15, 30, 25};
  {
    JieSnapShot watch(0);  // no reporter: nothing written, the group counted
    for (int32_t n : owned) watch.check_leaks(n, nullptr);
    EXPECT_EQ(watch.warnings, 1);
    EXPECT_EQ(watch.warned_average, watch.average);
  }
  {
    AceTracer::set("JIE_NO_LEAK_WARNING", 1);
    JieSnapShot watch(0);
    CaptureReporter reporter;
    int last = 0;
    for (int32_t n : owned) last = watch.check_leaks(n, &reporter);
    EXPECT_EQ(last, 1);
    EXPECT_TRUE(reporter.lines.empty());
    EXPECT_EQ(watch.warnings, 0);
    EXPECT_EQ(watch.warned_average, watch.average);
  }
}

TEST_F(JieLeakWatch, SwitchedOffChangesNothing) {
  AceTracer::set("CHECK_SCRIPT_MEMLEAK", 0);
  JieSnapShot watch(3);
  for (int32_t n : {10, 1, 50, 2, 90}) EXPECT_EQ(watch.check_leaks(n, nullptr), 0);
  const int32_t values[] = {watch.first,   watch.low,  watch.previous_low, watch.maximum,
                            watch.drops,   watch.last, watch.average,      watch.warned_average,
                            watch.warnings};
  // The state the constructor builds from 3. Both averages are kept at 100 times the count, hence
  // 300.
  const int32_t expected[] = {3, 3, 3, 3, 0, 3, 300, 300, 0};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(values[i], expected[i]) << i;
}

TEST_F(JieLeakWatch, LargeCountsDoNotOverflowTheAverage) {
  JieSnapShot watch(0);
  // The scaled average approaches 100000000, so an intermediate product of merely 22 times that
  // would exceed the 32-bit maximum of 2147483647.
  for (int i = 0; i < 2000; ++i) watch.check_leaks(1000000, nullptr);
  // The average converges to 100 times the count from below.
  EXPECT_GT(watch.average, 99000000);
  EXPECT_LE(watch.average, 100000000);
}

}  // namespace

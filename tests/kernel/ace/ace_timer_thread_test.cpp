// Timers on several threads: each thread's timer calls correct only the timers of that thread,
// so one session's calls never shorten another session's time, and no count is shared.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "kernel/ace/ace_timer.h"

namespace {

// Start/stop pairs of a timer of the calling thread.
void busy_calls(int pairs) {
  AceTimer t;
  for (int i = 0; i < pairs; ++i) {
    t.start();
    t.stop();
  }
}

}  // namespace

// A timer is corrected for the timer calls made while it runs: those of its own thread, never
// those of another thread (another session's searches).
TEST(AceTimerThreads, CallsOfAnotherThreadDoNotCountAgainstATimer) {
  AceTimer outer;
  outer.start();
  busy_calls(3);
  std::thread other([] { busy_calls(20000); });
  other.join();
  outer.stop();
  EXPECT_EQ(outer.other_starts, 3);
  EXPECT_EQ(outer.other_stops, 3);
  // A second run adds its own calls only.
  outer.start();
  std::thread again([] { busy_calls(500); });
  busy_calls(2);
  again.join();
  outer.stop();
  EXPECT_EQ(outer.other_starts, 5);
  EXPECT_EQ(outer.other_stops, 5);
  EXPECT_EQ(outer.starts, 2);
}

TEST(AceTimerThreads, TimersOnManyThreadsAtOnce) {
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  std::vector<AceTimer> timers(4);
  for (size_t k = 0; k < timers.size(); ++k)
    threads.emplace_back([&, k] {
      while (!go.load()) {
      }
      AceTimer& mine = timers[k];
      mine.start();
      busy_calls(5000);
      mine.stop();
    });
  go = true;
  for (auto& th : threads) th.join();
  for (const AceTimer& t : timers) {
    EXPECT_EQ(t.state, 1);
    EXPECT_EQ(t.starts, 1);
    EXPECT_GE(t.get_tics(), 0);
  }
}

/*
 * Calls dare_run_part_tasks with one, two and seven parts, with no failure and then with the first
 * or the last part throwing, and checks the counters the parts share, the result codes, the report
 * and the thread count.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "kernel/ace/ace_thread.h"
#include "kernel/dare/model/dare_part_tasks.h"
#include "testing/capture_reporter.h"

namespace {

// Every part runs once, side by side and registered; a part that throws is reported and
// answers -1, but only after every other part has ended.
TEST(DarePartTasks, EveryPartRunsOnceAndFailuresWaitForTheRest) {
  for (int n : {1, 2, 7}) {
    for (int failing : {-1, 0, n - 1}) {
      std::vector<std::atomic<int>> runs(static_cast<size_t>(n));
      std::atomic<int> ended{0};
      std::atomic<int> unregistered{0};
      const int before = ace_num_threads();
      CaptureDefault rep;
      std::vector<int> rc;
      const int all = dare_run_part_tasks(
          n,
          [&](int p) {
            ++runs[p];
            // The last part is exempt, so it may run without raising the count; with n = 1 nothing
            // is checked here.
            if (p + 1 < n && ace_num_threads() <= before) ++unregistered;
            // Throws before the sleep, so returning early would leave ended short: n = 7 with one
            // failure must reach 6.
            if (p == failing) throw std::runtime_error("bad part");
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            ++ended;
            return p;
          },
          &rc);
      ASSERT_EQ(rc.size(), static_cast<size_t>(n));
      for (int p = 0; p < n; ++p) {
        EXPECT_EQ(runs[p].load(), 1) << n << " " << p;
        EXPECT_EQ(rc[p], p == failing ? -1 : p);
      }
      EXPECT_EQ(ended.load(), n - (failing >= 0 ? 1 : 0));
      EXPECT_EQ(all, failing >= 0 ? -1 : 0);
      EXPECT_EQ(unregistered.load(), 0);
      EXPECT_EQ(rep.all().find("bad part") != std::string::npos, failing >= 0) << rep.all();
      EXPECT_EQ(ace_num_threads(), before);
    }
  }
}

}  // namespace

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "kernel/dime/geo/dime_geo_levels.h"
#include "testing/succeeded.h"

// Faces set the levels while recall threads read them: every value read is one that was set,
// and the race checker sees no plain access.
TEST(DimeGeoLevelsThreads, ReadersSeeOnlyValuesThatWereSet) {
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int i = 0; i < 20000; ++i) {
      EXPECT_SETUP(set_geo_detect_half_dist(8, i % 2 ? 500 : 64));
      set_geo_detect_hit_circle(8, i % 2 ? 0 : 3);
    }
    stop = true;
  });
  std::vector<std::thread> readers;
  std::atomic<int> bad{0};
  for (int r = 0; r < 3; ++r)
    readers.emplace_back([&] {
      while (!stop) {
        DimeGeoDetectHit hit = get_geo_detect_hit(8)->load();
        if ((hit.half_dist != 500 && hit.half_dist != 64) ||
            (hit.hit_circle != 0 && hit.hit_circle != 3))
          ++bad;
      }
    });
  writer.join();
  for (auto& t : readers) t.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_SETUP(set_geo_detect_half_dist(8, 500));
  set_geo_detect_hit_circle(8, 0);
  EXPECT_EQ(get_geo_detect_half_dist(8), 500);
}

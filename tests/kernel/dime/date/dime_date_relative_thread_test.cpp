// The reference day of relative phrases changed by one thread while others search: each
// search counts both ends of a range from one reference, never from two.

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "kernel/dime/date/dime_date_method.h"
#include "testing/date_fixture.h"
#include "testing/method_driver.h"
#include "testing/succeeded.h"
#include "testing/temp_dir.h"

namespace {

// The two days give ranges that do not overlap, 3 to 10 March and 13 to 20 March. A search that
// took its ends from different days would span 3 to 20 or 13 to 10 March and match neither stored
// answer.
TEST(DimeDateRelativeThreads, EachSearchReadsTheReferenceOnce) {
  date_test::ScopedZone tz(date_test::kZones[1]);
  TempDir dir;
  const std::string path = dir.file("dates.txt");
  std::ofstream(path) << "this week\t<DAY-7>;<DAY>\n";
  std::vector<std::string> values;
  for (int day = 1; day <= 28; ++day) values.push_back(std::to_string(day) + ".3.2024");
  const std::string options = "-mode OFFICIAL_EUR -dates_file " + path;
  method_test::Built built =
      method_test::build("date", options.c_str(), "-min_value 200 -smth TIME",
                         method_test::numbered(values), DastDetectorInterface::kKeepStrings);
  ASSERT_GT(built.made, 0);
  DastBaseMethod& m = *built.method;
  const char* const days[] = {"2024-03-10", "2024-03-20"};
  std::vector<method_test::Found> expected;
  for (const char* day : days) {
    ASSERT_EQ(DimeDateMethod::set_ref_date(day, nullptr), 0);
    expected.push_back(method_test::lookup(m, "this week", DastOptions::APPROX));
  }
  // If both answers were equal, a mixed one could not be told from them.
  ASSERT_NE(expected[0], expected[1]);
  std::atomic<bool> stop{false};
  // Switches between the two days without pause until told to stop, so changes can fall inside a
  // running search.
  std::thread setter([&] {
    for (int i = 0; !stop.load(); ++i)
      EXPECT_SETUP(DimeDateMethod::set_ref_date(days[i % 2], nullptr));
  });
  std::vector<std::thread> readers;
  std::atomic<int> mixed{0};
  for (int t = 0; t < 3; ++t)
    readers.emplace_back([&] {
      for (int i = 0; i < 150; ++i) {
        const method_test::Found f = method_test::lookup(m, "this week", DastOptions::APPROX);
        if (f != expected[0] && f != expected[1]) ++mixed;
      }
    });
  // The readers are joined first, so the day keeps changing until the last search is done.
  for (std::thread& r : readers) r.join();
  stop = true;
  setter.join();
  EXPECT_EQ(mixed.load(), 0);
  // The reference day is static and outlives this test, so it is set back.
  EXPECT_SETUP(DimeDateMethod::set_ref_date("", nullptr));
}

}  // namespace

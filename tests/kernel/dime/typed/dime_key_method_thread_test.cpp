// The integer and floating-point key methods on several threads: lookups on one mapped method,
// and the detect levels of DOUBLE set by a face while recall threads read them.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "kernel/dime/frame/dime_detect_mode.h"
#include "kernel/dime/typed/dime_direct.h"
#include "kernel/dime/typed/dime_double.h"
#include "testing/method_driver.h"
#include "testing/quiet_reporter.h"
#include "testing/succeeded.h"

namespace {

using Levels = DetectModeResource<DimeDoubleRecallOptions>;

constexpr DastOptions::Call kAllCalls[] = {
    DastOptions::EMPTY,   DastOptions::ARRAYOP,   DastOptions::EXACT,      DastOptions::COMPLETE,
    DastOptions::APPROX,  DastOptions::DETECT,    DastOptions::DETECT0,    DastOptions::DETECT5,
    DastOptions::DETECT9, DastOptions::FS_DETECT, DastOptions::FS_COMPLETE};

// Runs of keys with gaps and a few far ones, several records on some; queries near them.
struct Keys {
  std::vector<std::string> values, queries;
};

// Keys rise by 1 to 4 at a time, with about one step in 50 jumping 5000 further. Each key is
// pushed once or twice, so some have two records.
Keys direct_keys(std::mt19937& rng) {
  Keys k;
  long long key = 1000;
  for (int i = 0; i < 200; ++i) {
    key += 1 + rng() % 4;
    if (rng() % 50 == 0) key += 5000;
    for (int r = 1 + static_cast<int>(rng() % 2); r > 0; --r)
      k.values.push_back(std::to_string(key));
  }
  for (int i = 0; i < 20; ++i) {
    // Starts at 900, below the smallest possible key of 1001, and reaches up to 99 past the
    // largest, so queries can fall off both ends. Every third one becomes a range 0 to 39 wide.
    const long long a = 900 + static_cast<long long>(rng() % (key - 800));
    k.queries.push_back(i % 3 ? std::to_string(a)
                              : std::to_string(a) + ";" + std::to_string(a + rng() % 40));
  }
  // Digits followed by a letter: whatever a lookup makes of this text, it has to be the same on
  // each thread.
  k.queries.push_back("12x");
  return k;
}

// Values run from 1.00 to 500.99 and may repeat; queries run from 0.00 to 509.99. Every third
// query carries a second part after a semicolon, and the last holds no number at all.
Keys double_keys(std::mt19937& rng) {
  Keys k;
  char text[32];
  for (int i = 0; i < 200; ++i) {
    std::snprintf(text, sizeof text, "%.2f", 1 + static_cast<double>(rng() % 50000) / 100.0);
    k.values.push_back(text);
  }
  for (int i = 0; i < 20; ++i) {
    std::snprintf(text, sizeof text, i % 3 ? "%.2f" : "%.2f ; 3",
                  static_cast<double>(rng() % 51000) / 100.0);
    k.queries.push_back(text);
  }
  k.queries.push_back("abc");
  return k;
}

TEST(DimeKeyMethodThreads, FourThreadsOnOneMappedDirectMethod) {
  std::mt19937 rng(4);
  const Keys k = direct_keys(rng);
  auto b = method_test::build("direct", "", "-factor 200", method_test::numbered(k.values));
  // A method without keys could pass the thread comparison with nothing but empty answers.
  ASSERT_GT(b.made, 0);
  method_test::Loaded l = method_test::round_trip(*b.method, method_test::kMapped);
  ASSERT_EQ(l.rc, 0);
  EXPECT_EQ(method_test::mismatches_on_threads(*l.method, k.queries, kAllCalls, 4), 0);
}

TEST(DimeKeyMethodThreads, FourThreadsOnOneMappedDoubleMethod) {
  std::mt19937 rng(5);
  const Keys k = double_keys(rng);
  auto b = method_test::build("double", "", "-factor 2000", method_test::numbered(k.values));
  ASSERT_GT(b.made, 0);
  method_test::Loaded l = method_test::round_trip(*b.method, method_test::kMapped);
  ASSERT_EQ(l.rc, 0);
  EXPECT_EQ(method_test::mismatches_on_threads(*l.method, k.queries, kAllCalls, 4), 0);
}

class DimeKeyMethodLevelThreads : public ::testing::Test {
 protected:
  // Detect levels are static state, shared by all tests of the process. This also runs after a
  // failed ASSERT, so a changed level does not leak into the next test.
  void TearDown() override { Levels::reset(); }
};

// Readers copy a level while a setter changes it: every copy is one of the records set.
TEST_F(DimeKeyMethodLevelThreads, ReadersSeeWholeRecords) {
  QuietReporter quiet;
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  // The two settings differ in both values, which makes a mixture of them recognisable.
  std::thread writer([&] {
    for (int i = 0; i < 2000; ++i)
      EXPECT_SETUP(
          Levels::set_custom_opts(DastOptions::DETECT1, i % 2 ? "-min_value 201 -num_cands 7"
                                                              : "-min_value 202 -num_cands 8"));
    stop = true;
  });
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r)
    readers.emplace_back([&] {
      while (!stop) {
        // Both values are read from one copy. Allowed pairs are 190 with 2500 before the first
        // change, then 201 with 7 or 202 with 8; 201 with 8 would be a copy taken halfway through
        // a change.
        const DimeDoubleRecallOptions o = Levels::get_detect_opts(1);
        const int m = o.primaryOptions.min_value, n = o.primaryOptions.num_cands;
        if (!((m == 190 && n == 2500) || (m == 201 && n == 7) || (m == 202 && n == 8))) ++torn;
      }
    });
  // The writer is joined first because readers leave their loop only once it has set `stop`. All
  // joins must come before the return, since the threads use locals by reference.
  writer.join();
  for (auto& t : readers) t.join();
  EXPECT_EQ(torn, 0);
}

// Recall threads of a detect level while a face switches the level between two settings: every
// answer is the one of a whole setting.
TEST_F(DimeKeyMethodLevelThreads, LookupsWhileAFaceSetsTheLevel) {
  QuietReporter quiet;
  std::mt19937 rng(6);
  const Keys k = double_keys(rng);
  auto b = method_test::build("double", "", nullptr, method_test::numbered(k.values));
  ASSERT_GT(b.made, 0);
  const char* settings[] = {"-min_value 150 -factor 1000", "-min_value 230 -num_cands 3"};
  std::vector<method_test::Found> answers[2];
  // Collects the answers of each setting while nothing else runs; answers[s][i] belongs to
  // queries[i]. The level is left on settings[1], so recall threads meet a known setting even
  // before the face's first change.
  for (int s = 0; s < 2; ++s) {
    ASSERT_EQ(Levels::set_custom_opts(DastOptions::DETECT3, settings[s]), 3);
    for (const auto& q : k.queries)
      answers[s].push_back(method_test::lookup(*b.method, q.c_str(), DastOptions::DETECT3));
  }
  // If both settings gave the same answers, the check in the recall threads could not tell them
  // apart.
  ASSERT_NE(answers[0], answers[1]);
  std::atomic<bool> stop{false};
  std::atomic<int> mixed{0};
  std::thread face([&] {
    for (int i = 0; i < 400; ++i)
      EXPECT_SETUP(Levels::set_custom_opts(DastOptions::DETECT3, settings[i % 2]));
    stop = true;
  });
  std::vector<std::thread> recall;
  for (int t = 0; t < 3; ++t)
    recall.emplace_back([&] {
      while (!stop)
        for (size_t i = 0; i < k.queries.size(); ++i) {
          const method_test::Found f =
              method_test::lookup(*b.method, k.queries[i].c_str(), DastOptions::DETECT3);
          // The level may switch between two queries of one pass, so each answer is judged alone
          // and may match either setting.
          if (f != answers[0][i] && f != answers[1][i]) ++mixed;
        }
    });
  face.join();
  for (auto& t : recall) t.join();
  EXPECT_EQ(mixed, 0);
}

}  // namespace

// The statistics pass in several threads: the same statistics as one thread, spilled sets that
// merge to the same contents, distinct spill files per thread, and a bad line read by a worker
// that reaches the caller as an exception instead of ending the process.

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "kernel/ace/ace_exception.h"
#include "kernel/dast/field/dast_build_stats.h"
#include "kernel/tera/multi/tera_sort.h"
#include "tests/testing/quiet_reporter.h"
#include "tests/testing/stats_fixture.h"
#include "tests/testing/temp_dir.h"

namespace {

using namespace stats_testing;

// The presorted order as line offsets.
std::vector<int64_t> sorted_order(DastBaseStats* stats, const std::string& path) {
  AceFile file;
  if (file.prep(path.c_str(), nullptr) < 0) return {};
  std::unique_ptr<SortHead> head = stats->sort(&file, 60);
  std::vector<int64_t> order;
  if (!head) return order;
  for (SortRecord* r = head->next_record(head->start_record()); r; r = head->next_record(r))
    order.push_back(head->get_old_index(r));
  return order;
}

class DastBuildStatsThreads : public ::testing::Test {
 protected:
  // Spilling sets say so on the default reporter.
  QuietReporter quiet_;
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    write_lines(dir_->file("data"), generate_lines(kLines, 2024));
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static constexpr size_t kLines = 30000;
  static TempDir* dir_;
};
TempDir* DastBuildStatsThreads::dir_ = nullptr;

TEST_F(DastBuildStatsThreads, AnyThreadCountGivesTheSameStatisticsAndOrder) {
  auto base = make_base(standard_fields());
  const std::string data = dir_->file("data");
  auto single = collect(*base, data, dir_->file("one"), 1, 100000);
  const StatsSnapshot expected = snapshot(*single);
  ASSERT_EQ(expected.records, static_cast<long long>(kLines));
  const std::vector<int64_t> expected_order = sorted_order(single.get(), data);
  ASSERT_EQ(expected_order.size(), kLines);
  for (int threads : {2, 4, 8}) {
    // Small chunks, so that every thread takes many and they interleave.
    auto stats = collect(*base, data, dir_->file("t" + std::to_string(threads)), threads, 1000);
    EXPECT_TRUE(snapshot(*stats) == expected) << threads;
    EXPECT_EQ(sorted_order(stats.get(), data), expected_order) << threads;
  }
}

TEST_F(DastBuildStatsThreads, SpilledSetsMergeToTheSameContents) {
  auto base = make_base(standard_fields());
  const std::string data = dir_->file("data");
  const StatsSnapshot expected = snapshot(*collect(*base, data, dir_->file("plain"), 1, 100000));
  for (int threads : {1, 4}) {
    // A limit of 0 spills the largest set after every chunk.
    auto stats =
        collect(*base, data, dir_->file("spill" + std::to_string(threads)), threads, 5000, 0);
    long long dumped = 0;
    for (int i = 0; i < stats->num_fields(); ++i)
      if (stats->field(i)->aliases) dumped += stats->field(i)->aliases->get_dumped_mem();
    EXPECT_GT(dumped, 0) << threads;
    EXPECT_TRUE(snapshot(*stats) == expected) << threads;
  }
}

TEST_F(DastBuildStatsThreads, LongStemKeepsEachThreadsSpillFileApart) {
  auto base = make_base(standard_fields());
  // A stem of 300 characters: the directory, then a long file name.
  std::string stem = dir_->file("");
  stem += std::string(300 - stem.size(), 's');
  DastBaseStats master(base.get(), DastBaseStats::kAliasSets, stem.c_str(), nullptr, nullptr);
  std::set<std::string> names;
  for (int j = 0; j < 3; ++j) {
    const std::string suffix = "thread_" + std::to_string(j);
    DastBaseStats copy(&master, suffix.c_str(), 4);
    const std::string name = copy.spill_name(1);
    EXPECT_LE(name.size(), DastBaseStats::kMaxSpillName);
    EXPECT_TRUE(name.ends_with(".CITY.aliases." + suffix)) << name;
    EXPECT_TRUE(name.starts_with(stem.substr(0, 100))) << name;
    names.insert(name);
  }
  EXPECT_EQ(names.size(), 3u);

  // And they spill side by side to the same contents as one thread.
  const std::string data = dir_->file("data");
  const StatsSnapshot expected = snapshot(*collect(*base, data, dir_->file("ref"), 1, 100000));
  auto stats = collect(*base, data, stem, 4, 5000, 0);
  EXPECT_TRUE(snapshot(*stats) == expected);
}

TEST_F(DastBuildStatsThreads, BadLineInAWorkersChunkIsThrownOnTheCaller) {
  TempDir dir;
  auto base = make_base(standard_fields());
  std::vector<std::string> lines = generate_lines(30000, 5);
  const size_t bad = 23321;
  lines[bad] = "a\tb";
  write_lines(dir.file("data"), lines);
  for (int round = 0; round < 2; ++round) {
    try {
      collect(*base, dir.file("data"), dir.file("base"), 4, 1000);
      FAIL() << "no exception";
    } catch (const AceException& e) {
      EXPECT_NE(message_of(e).find("Wrong number of fields in line " + std::to_string(bad)),
                std::string::npos)
          << message_of(e);
    }
  }
  // Nothing of the failed passes keeps running or holds files.
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    EXPECT_EQ(entry.path().filename(), "data");
}

}  // namespace

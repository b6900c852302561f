// The statistics pass over build data and the presort head built from it.

#include "kernel/dast/field/dast_build_stats.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_tracer.h"
#include "kernel/tera/multi/tera_sort.h"
#include "kernel/tera/store/tera_reader.h"
#include "tests/testing/capture_reporter.h"
#include "tests/testing/stats_fixture.h"
#include "tests/testing/temp_dir.h"

namespace {

using namespace stats_testing;

// The tests push small hand-made records, and generated files, through the statistics pass and
// compare its counts, limits and presort terms with values worked out by hand or by brute force.
// The later tests go on to the sort: the frequency trees filled by the pass yield a sort head, and
// reading the data file again attaches one sort record per line to that head. The statistics must
// therefore be complete before a term is looked up or a head is created. ScopedTuning sets a
// process-wide tuning value for one block, so a test declares it before the object that has to see
// it.
class ScopedTuning {
 public:
  ScopedTuning(const char* name, int value) : name_(name) { AceTracer::set(name, value); }
  // Resets to 0 and not to the value found at construction, so a nested scope on the same name
  // would wipe out the outer setting.
  ~ScopedTuning() { AceTracer::set(name_, 0); }

 private:
  // The pointer is kept without copying the text, so the name must outlive the object; the tests
  // pass string literals.
  const char* name_;
};

TEST(DastBuildStats, BoundedSetLimitFromTuningValue) {
  auto base = make_base(standard_fields());
  struct Row {
    int gib;
    long long limit;
    long long per_copy_of_four;
  };
  // Tuning 0 gives 2^32 - 1 bytes, and 2 gives 2 * 2^30 = 2147483648. A quarter of the first is
  // 1073741823.75, which integer division cuts to 1073741823.
  for (const Row& row : {Row{0, 4294967295LL, 1073741823LL}, Row{2, 2147483648LL, 536870912LL}}) {
    ScopedTuning tuning("BOUNDED_SET_LIMIT", row.gib);
    DastBaseStats stats(base.get(), DastBaseStats::kAliasSets, "stem", nullptr, nullptr);
    EXPECT_EQ(stats.memory_limit(), row.limit) << row.gib;
    // A per-thread copy made for 4 threads gets a quarter of the limit, so the copies together
    // stay within the limit of the original.
    DastBaseStats copy(&stats, "thread_0", 4);
    EXPECT_EQ(copy.memory_limit(), row.per_copy_of_four) << row.gib;
  }
}

TEST(DastBuildStats, ValueCountsSeparatorsAndMaxima) {
  auto base = make_base({{"A", "advanced|changing|full|original"}});
  DastBaseStats stats(base.get(), DastBaseStats::kAliasSets, "stem", nullptr, nullptr);
  struct Row {
    const char* value;
    uint32_t values, separators, multi;
    // Stays at the largest number seen so far, starting from 0, which is why -40 leaves 300 in
    // place while still counting as a value.
    int64_t max;
  };
  // Running totals after each value.
  const Row rows[] = {{"a|b|c", 3, 2, 1, 0},
                      {"17", 4, 2, 1, 17},
                      {"5|300|x", 7, 4, 2, 300},
                      {"", 8, 4, 2, 300},
                      {"-40", 9, 4, 2, 300}};
  for (const Row& row : rows) {
    const char* values[] = {row.value};
    // Each record adds one value plus one per separator, so after five records with four
    // separators num_values is 5 + 4 = 9. num_multi grows by one per record that holds a
    // separator, however many it holds.
    stats.process_fields(values);
    const DastBaseStats::Field& f = *stats.field(0);
    EXPECT_EQ(f.num_values, row.values) << row.value;
    EXPECT_EQ(f.num_separators, row.separators) << row.value;
    EXPECT_EQ(f.num_multi, row.multi) << row.value;
    EXPECT_EQ(f.max_numeric, row.max) << row.value;
  }
  EXPECT_EQ(stats.num_records(), 5);
  auto contents = set_contents(stats.field(0)->aliases.get());
  EXPECT_EQ(contents["a"], 1u);
  EXPECT_EQ(contents["300"], 1u);
  EXPECT_EQ(contents[""], 1u);  // the empty value counts as a value
}

TEST(DastBuildStats, StructuresFollowFlagsAndTypes) {
  auto base = make_base(standard_fields());
  struct Row {
    int flags;
    bool tree[4], set[4];
  };
  // Bit 0x1 alone brings the frequency trees: 0x43 has them and 0x42, which lacks only that bit,
  // does not. Even with the bit set, only fields 0 and 2 get a tree, and field 3 gets neither
  // structure under any of these flags.
  const Row rows[] = {{0x43, {true, false, true, false}, {true, true, true, false}},
                      {0x42, {false, false, false, false}, {true, true, true, false}},
                      {0x1, {true, false, true, false}, {false, false, false, false}}};
  for (const Row& row : rows) {
    DastBaseStats stats(base.get(), row.flags, "stem", nullptr, nullptr);
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(stats.field(i)->freq != nullptr, row.tree[i]) << row.flags << " " << i;
      EXPECT_EQ(stats.field(i)->aliases != nullptr, row.set[i]) << row.flags << " " << i;
    }
  }
}

// The only field is "changing" and none is "optimized", so frequency trees would have nothing to
// sort by and the constructor refuses the base.
TEST(DastBuildStats, NoSortFieldThrows) {
  auto base = make_base({{"A", "advanced|changing|full|original"}});
  try {
    DastBaseStats stats(base.get(), DastBaseStats::kFreqTrees, "stem", nullptr, nullptr);
    FAIL() << "no exception";
  } catch (const AceException& e) {
    EXPECT_NE(message_of(e).find("Error: No sort field specified!"), std::string::npos);
  }
  // Without the tree flag the same base is fine.
  EXPECT_NO_THROW(DastBaseStats(base.get(), DastBaseStats::kAliasSets, "s", nullptr, nullptr));
}

TEST(DastBuildStats, ShortLineThrowsWithItsLineNumber) {
  TempDir dir;
  auto base = make_base(standard_fields());
  std::vector<std::string> lines = generate_lines(50, 3);
  // Two fields where the base has four. Index 37 counts from zero, and the message is expected to
  // use the same numbering.
  lines[37] = "only\ttwo";
  write_lines(dir.file("data"), lines);
  try {
    collect(*base, dir.file("data"), dir.file("base"), 1, 10);
    FAIL() << "no exception";
  } catch (const AceException& e) {
    EXPECT_NE(message_of(e).find("Wrong number of fields in line 37"), std::string::npos)
        << message_of(e);
  }
}

TEST(DastBuildStats, TabsBeyondTheLastFieldStayInIt) {
  auto base = make_base(
      {{"A", "advanced|optimized|full|original"}, {"B", "advanced|changing|full|original"}});
  DastBaseStats stats(base.get(), 0x41, "stem", nullptr, nullptr);
  TempDir dir;
  // Two fields need only the first TAB as a delimiter, so A becomes "x" and B keeps the rest,
  // "y\tz", as a single value.
  write_lines(dir.file("d"), {"x\ty\tz"});
  FileChunkProvider provider(open_file(dir.file("d")));
  stats.process_input(&provider);
  EXPECT_EQ(set_contents(stats.field(1)->aliases.get()).count("y\tz"), 1u);
}

// Feeds one OPTIMIZED field the values v0, v1, ... with the given counts (and one more
// field so that a line has a TAB).
std::unique_ptr<DastBaseStats> stats_with_counts(const DastBase& base,
                                                 const std::vector<int>& counts, AceReporter* rep) {
  auto stats =
      std::make_unique<DastBaseStats>(&base, DastBaseStats::kFreqTrees, "stem", nullptr, rep);
  // The number of records is the sum of the counts, and that sum sets the one-third limit for
  // presort terms. A count of 0 would leave its value unseen.
  for (size_t v = 0; v < counts.size(); ++v)
    for (int c = 0; c < counts[v]; ++c) {
      // The string must stay alive until process_fields returns, because the array below holds
      // only a pointer into it.
      std::string value = "v" + std::to_string(v);
      const char* values[] = {value.c_str(), "x"};
      stats->process_fields(values);
    }
  return stats;
}

TEST(DastBuildStats, PresortTermNeedsACountBelowAThirdAndAtLeastTwo) {
  auto base = make_base(
      {{"K", "advanced|optimized|full|original"}, {"O", "advanced|changing|full|original"}});
  // Ten records: v0 three times (10 / 3 = 3, not below), v1 twice, v2 once, v3 four times.
  auto stats = stats_with_counts(*base, {3, 2, 1, 4}, nullptr);
  ASSERT_EQ(stats->num_records(), 10);
  EXPECT_EQ(stats->find_best_term("v0\tx"), -1);
  EXPECT_GE(stats->find_best_term("v1\tx"), 0);
  // The second field is not a sort key, so changing it from "x" to "other" must not change the
  // term.
  EXPECT_EQ(stats->find_best_term("v1\tx"), stats->find_best_term("v1\tother"));
  EXPECT_EQ(stats->find_best_term("v2\tx"), -1);
  EXPECT_EQ(stats->find_best_term("v3\tx"), -1);
  // An empty key value yields no term, and neither does a value that the pass never counted.
  EXPECT_EQ(stats->find_best_term("\tx"), -1);
  EXPECT_EQ(stats->find_best_term("unseen\tx"), -1);
}

TEST(DastBuildStats, PartialHeadTakesCountsOfFiveAndMore) {
  auto base = make_base(
      {{"K", "advanced|optimized|full|original"}, {"O", "advanced|changing|full|original"}});
  struct Row {
    int level;
    // Level 60 drops the values counted 1 and 3, leaving 5 + 6 + 9 = 20 elements; level 100 keeps
    // all 24. The number of descriptors in the message includes the closing one, hence 4 and 6.
    std::vector<int> descriptors;  // frequencies, closing descriptor last
    const char* message;
  };
  const Row rows[] = {
      {60, {5, 6, 9, 0}, "Preparing to sort 20 elements by the 4 most frequent descriptors\n"},
      {100,
       {1, 3, 5, 6, 9, 0},
       "Preparing to sort 24 elements by the 6 most frequent descriptors\n"}};
  for (const Row& row : rows) {
    CaptureReporter rep;
    auto stats = stats_with_counts(*base, {1, 3, 5, 6, 9}, &rep);
    std::unique_ptr<SortHead> head = stats->create_sort_head(row.level);
    ASSERT_TRUE(head);
    std::vector<int> freqs;
    // Descriptors are expected in ascending order of frequency, with the closing one of frequency
    // 0 after them, so its position and not its frequency marks the end.
    for (int i = 0; i < head->descriptor_count(); ++i)
      freqs.push_back(head->descriptor(i)->frequency);
    EXPECT_EQ(freqs, row.descriptors) << row.level;
    EXPECT_NE(rep.all().find(row.message), std::string::npos) << rep.all();
    EXPECT_STREQ(head->descriptor(head->descriptor_count() - 1)->text, "<TERM>");
  }
}

TEST(DastBuildStats, BasePriorityIsRecordsTimesRankTimesThree) {
  auto base = make_base(
      {{"K", "advanced|optimized|full|original"}, {"O", "advanced|changing|full|original"}});
  // One rank per field, in field order: 2 for K, the sort key, and 0 for O.
  const int ranks[] = {2, 0};
  DastBaseStats stats(base.get(), DastBaseStats::kFreqTrees, "stem", ranks, nullptr);
  for (int i = 0; i < 7; ++i) {
    const char* values[] = {"a", "x"};
    stats.process_fields(values);
  }
  std::unique_ptr<SortHead> head = stats.create_sort_head(100);
  ASSERT_TRUE(head);
  // One descriptor for the value "a" and the closing one. The first then has priority 42 + 3 = 45,
  // as 350 / 100 is cut to 3.
  ASSERT_EQ(head->descriptor_count(), 2);
  // priority = base priority + frequency * weight / 100, weight 50.
  EXPECT_EQ(head->descriptor(0)->priority, 7 * 2 * 3 + 7 * 50 / 100);
}

// Brute force of the best presort term: the (field, value) of the highest count below a third
// of the records, the earlier field on a tie; none below 2.
std::pair<int, std::string> brute_term(const std::vector<std::vector<std::string>>& rows,
                                       const std::vector<std::map<std::string, long long>>& counts,
                                       size_t line, const std::vector<int>& keys) {
  // Integer division, as in the ten-record test: 3000 rows give a limit of 1000, and a count of
  // exactly 1000 is already too frequent.
  const long long limit = static_cast<long long>(rows.size()) / 3;
  long long best = -1;
  std::pair<int, std::string> term{-1, ""};
  for (int f : keys) {
    const std::string& v = rows[line][static_cast<size_t>(f)];
    if (v.empty()) continue;
    // at() throws on a missing value, so counts must come from the same rows that are being
    // checked.
    const long long c = counts[static_cast<size_t>(f)].at(v);
    // The strict comparison with best lets the earlier key win a tie, so the order of keys
    // matters.
    if (c < limit && c > best) {
      best = c;
      term = {f, v};
    }
  }
  // Also catches a row without any candidate, since best is then still -1.
  if (best < 2) return {-1, ""};
  return term;
}

std::vector<std::string> split_tabs(const std::string& line) {
  // Starting with one empty part keeps empty fields: "a\t\tb" gives three parts, and an empty line
  // gives one.
  std::vector<std::string> parts(1);
  for (char c : line) {
    if (c == '\t')
      parts.emplace_back();
    else
      parts.back() += c;
  }
  return parts;
}

TEST(DastBuildStats, TermsAndSortRecordsAgainstBruteForce) {
  TempDir dir;
  auto base = make_base(standard_fields());
  const std::vector<std::string> lines = generate_lines(3000, 11);
  write_lines(dir.file("data"), lines);
  auto stats = collect(*base, dir.file("data"), dir.file("base"), 1, 500);
  std::vector<std::vector<std::string>> rows;
  std::vector<std::map<std::string, long long>> counts(4);
  for (const auto& l : lines) {
    rows.push_back(split_tabs(l));
    // Counts are kept per field, so the same text in two fields is not added up.
    for (size_t f = 0; f < 4; ++f) ++counts[f][rows.back()[f]];
  }
  // The two fields that get a frequency tree, in the order that decides ties.
  const std::vector<int> keys = {0, 2};
  // Terms are equal exactly when the brute-force (field, value) pairs are.
  std::map<int64_t, std::pair<int, std::string>> seen;
  for (size_t i = 0; i < lines.size(); ++i) {
    const int64_t term = stats->find_best_term(lines[i].c_str());
    const auto expected = brute_term(rows, counts, i, keys);
    if (expected.first < 0) {
      EXPECT_EQ(term, -1) << lines[i];
      continue;
    }
    ASSERT_GE(term, 0) << lines[i];
    // emplace keeps the first pair stored under a term, so a term shared by two different pairs
    // fails the comparison below.
    auto [it, fresh] = seen.emplace(term, expected);
    EXPECT_EQ(it->second, expected) << lines[i];
  }
  // Covers the opposite direction: if one pair had received two terms, the set would be smaller
  // than the map.
  std::set<std::pair<int, std::string>> distinct;
  for (const auto& [term, pair] : seen) distinct.insert(pair);
  EXPECT_EQ(distinct.size(), seen.size());

  // Every record references the descriptors of its non-empty key values, each once.
  std::unique_ptr<SortHead> head = stats->create_sort_head(100);
  ASSERT_TRUE(head);
  AceFile file;
  ASSERT_EQ(file.prep(dir.file("data").c_str(), nullptr), 0);
  ASSERT_EQ(stats->build_sort_records(&file, head.get(), stats->num_records(), nullptr), 0);
  long long refs = 0;
  // Equal text in both key fields leads to a single descriptor, so it counts once: ("x", "y")
  // gives 2, ("x", "x") gives 1 and ("", "y") gives 1.
  for (const auto& r : rows) refs += (!r[0].empty()) + (!r[2].empty() && r[2] != r[0] ? 1 : 0);
  EXPECT_EQ(head->reference_count(), refs);
  EXPECT_EQ(head->check_list(), 0);
  EXPECT_EQ(head->check_refs(), 0);
  // Stops before the last descriptor, the closing one, which stands for no value.
  for (int i = 0; i + 1 < head->descriptor_count(); ++i) {
    const SortDesc* d = head->descriptor(i);
    const long long expected = counts[0].count(d->text) ? counts[0][d->text] : 0;
    const long long expected_zip = counts[2].count(d->text) ? counts[2][d->text] : 0;
    // The same text can occur in both key fields with different counts, and the descriptor carries
    // the count of one of them, so either is accepted.
    EXPECT_TRUE(d->frequency == expected || d->frequency == expected_zip) << d->text;
    // The records attached from the file must match the frequency found by the statistics pass.
    EXPECT_EQ(d->count, d->frequency) << d->text;
  }
}

TEST(DastBuildStats, SortGathersRecordsOfTheMostFrequentValue) {
  TempDir dir;
  auto base = make_base(
      {{"K", "advanced|optimized|full|original"}, {"O", "advanced|changing|full|original"}});
  // Value a occurs three times and b twice, while the fourth line has an empty key and so gets no
  // descriptor.
  write_lines(dir.file("d"), {"a\t1", "b\t2", "a\t3", "\t4", "b\t5", "a\t6"});
  DastBaseStats stats(base.get(), DastBaseStats::kFreqTrees, "stem", nullptr, nullptr);
  FileChunkProvider provider(open_file(dir.file("d")));
  ASSERT_EQ(stats.collect_word_stat(&provider), 6);
  AceFile file;
  ASSERT_EQ(file.prep(dir.file("d").c_str(), nullptr), 0);
  std::unique_ptr<SortHead> head = stats.sort(&file, 100);
  ASSERT_TRUE(head);
  // Offsets of the lines in the file.
  const std::map<int64_t, std::string> by_offset = {{0, "a1"}, {4, "b2"},  {8, "a3"},
                                                    {12, "4"}, {15, "b5"}, {19, "a6"}};
  std::string order;
  // The start record is a list head without data, so the walk begins at its successor. Within a
  // group the records come out in reverse file order, a6 a3 a1, and the b group, gathered after a,
  // stands in front of it.
  for (SortRecord* r = head->next_record(head->start_record()); r; r = head->next_record(r))
    order += by_offset.at(head->get_old_index(r)) + " ";
  // The group gathered last comes first; records without a descriptor come last.
  EXPECT_EQ(order, "b5 b2 a6 a3 a1 4 ");
  EXPECT_EQ(stats.field(0)->freq, nullptr);  // freed by the sort
}

TEST(DastBuildStats, SortRecordsFailOnAShortLineReportingOnlyWhenVerbose) {
  TempDir dir;
  auto base = make_base(standard_fields());
  write_lines(dir.file("d"), {"a\tb\tc\t1", "a\tb\tc\t2", "short"});
  for (int verbose : {0, 1}) {
    ScopedTuning tuning("VERBOSE_ERRORS", verbose);
    DastBaseStats stats(base.get(), DastBaseStats::kFreqTrees, "stem", nullptr, nullptr);
    // The statistics are fed by hand with three complete records, so a head exists although the
    // third line of the file is too short; the failure then comes from reading the file.
    for (int i = 0; i < 3; ++i) {
      const char* values[] = {"a", "b", "c", "1"};
      stats.process_fields(values);
    }
    std::unique_ptr<SortHead> head = stats.create_sort_head(100);
    ASSERT_TRUE(head);
    AceFile file;
    ASSERT_EQ(file.prep(dir.file("d").c_str(), nullptr), 0);
    CaptureReporter rep;
    EXPECT_EQ(stats.build_sort_records(&file, head.get(), 3, &rep), -1);
    const bool said = rep.all().find(
                          "ERROR:Line 2 has incorrect format for data build (incorrect number of "
                          "fields)") != std::string::npos;
    EXPECT_EQ(said, verbose == 1) << rep.all();
  }
}

TEST(DastBuildStats, AliasListCountsNewStringsOnce) {
  auto base = make_base({{"A", "advanced|changing|full|original"}});
  DastBaseStats stats(base.get(), DastBaseStats::kAliasSets, "stem", nullptr, nullptr);
  for (const char* v : {"bob", "ann"}) {
    const char* values[] = {v};
    stats.process_fields(values);
  }
  TempDir dir;
  // Strings are split at both | and TAB. "robert" stands in two lines but must end with a count of
  // 1, and "bob" and "ann" are already in the set from the records.
  write_lines(dir.file("aliases"), {"robert|bob\t900", "robert\tbob", "ann|anne"});
  TeraAliasFileReader reader(dir.file("aliases").c_str());
  ASSERT_EQ(stats.prepare_alias_file(stats.field(0), &reader), 0);
  auto contents = set_contents(stats.field(0)->aliases.get());
  EXPECT_EQ(contents["bob"], 1u);  // known before: not added again
  EXPECT_EQ(contents["ann"], 1u);
  EXPECT_EQ(contents["robert"], 1u);
  EXPECT_EQ(contents["anne"], 1u);
  EXPECT_EQ(contents["900"], 1u);
  // Alias strings take part in the numeric maximum too: the records held no number, so 900 can
  // only come from the alias file.
  EXPECT_EQ(stats.field(0)->max_numeric, 900);
}

}  // namespace

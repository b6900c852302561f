/*
 * Feeds small texts to DamoStatistic, writes the statistics file and checks its keys, its exact
 * layout and its failures, then checks the counting table DamoCountTable on its own. The key tests
 * go through the real file: stats_of counts one text, writes it to a temporary path, and keys_of
 * turns the lines read back into a map. Counting must come before write_file, which leaves the
 * counters as they were, so one object can be written again.
 */
#include "kernel/damo/damo_statistic.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <random>
#include <sstream>
#include <string>

#include "kernel/ace/ace_exception.h"
#include "testing/capture_reporter.h"
#include "testing/read_text.h"
#include "testing/temp_dir.h"

namespace {

// The key/value lines of a statistics file (comments and empty lines left out).
std::map<std::string, long long> keys_of(const std::string& text) {
  std::map<std::string, long long> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    // Skips the '#' headings and the blank lines between sections, neither of which has a tab and
    // a number to split.
    if (line.empty() || line[0] == '#') continue;
    size_t tab = line.find('\t');
    // The value of FIELD_NAMES is a list such as {A B}, on which std::stoll would throw.
    if (line.compare(0, 11, "FIELD_NAMES") == 0) continue;
    out[line.substr(0, tab)] = std::stoll(line.substr(tab + 1));
  }
  return out;
}

// The result is what a reader of the file would see, not the counters in memory. At most three
// fields fit, since names has three entries.
std::map<std::string, long long> stats_of(int fields, int utf, const std::string& text) {
  static const char* names[] = {"A", "B", "C"};
  DamoStatistic stat(fields, utf, '\t', names);
  stat.add_line(text.c_str());
  TempDir dir;
  std::string path = dir.file("stats.txt");
  EXPECT_EQ(stat.write_file(path.c_str()), 0);
  return keys_of(read_text(path));
}

}  // namespace

TEST(DamoStatistic, Keys) {
  struct Case {
    int fields;
    int utf;
    const char* text;
    std::map<std::string, long long> expected;  // each of these keys with its value
    std::vector<std::string> absent;
  };
  // A newline at the end starts one more, empty line: "a\n" counts 2 lines, which is an empty
  // value with one field but a bad line with two. Intervals are runs of equal values and empty
  // values form none, so x, x, empty, y, x gives 3. An empty alias still counts: "a||b" has 3
  // aliases, one of length 0, each with one word. With utf set, the bytes C3 A9 are the single
  // character 233; without it they are two characters, 195 and 169.
  const Case cases[] = {
      {2, 0, "a\tb\nc", {{"NUM_LINES", 2}, {"NUM_BAD_LINES", 1}, {"A.NUM_INTERVALS", 1}}, {}},
      {1, 0, "a\n", {{"NUM_LINES", 2}, {"NUM_BAD_LINES", 0}, {"A.NUM_EMPTY", 1}}, {}},
      {2, 0, "a\tb\n", {{"NUM_LINES", 2}, {"NUM_BAD_LINES", 1}}, {}},
      {1, 0, "x\nx\n\ny\nx", {{"A.NUM_INTERVALS", 3}, {"A.NUM_EMPTY", 1}}, {}},
      {1, 0, "a|b|c", {{"A.ALIAS_DISTR.3", 1}, {"A.NUM_ALIASES", 3}}, {"A.ALIAS_DISTR.1"}},
      {1, 0, "abc", {{"A.ALIAS_DISTR.1", 1}, {"A.NUM_ALIASES", 1}, {"A.STRLEN_DISTR.3", 1}}, {}},
      {1, 0, "New York", {{"A.WORDS_DISTR.2", 1}}, {"A.WORDS_DISTR.1"}},
      {1, 0, "a&b&c", {{"A.FLAGS_DISTR.3", 1}, {"A.WORDS_DISTR.1", 1}}, {}},
      {1,
       0,
       "a||b",
       {{"A.STRLEN_DISTR.0", 1},
        {"A.STRLEN_DISTR.1", 2},
        {"A.WORDS_DISTR.1", 3},
        {"A.NUM_ALIASES", 3}},
       {}},
      {1,
       1,
       "\xC3\xA9",
       {{"A.CHARACTER_DISTR.233", 1}, {"A.STRLEN_DISTR.1", 1}},
       {"A.CHARACTER_DISTR.195"}},
      {1,
       0,
       "\xC3\xA9",
       {{"A.CHARACTER_DISTR.195", 1}, {"A.CHARACTER_DISTR.169", 1}, {"A.STRLEN_DISTR.2", 1}},
       {"A.CHARACTER_DISTR.233"}},
      {1, 1, "\xF0\x9F\x98\x80", {{"A.CHARACTER_DISTR.128512", 1}}, {}},
      {2,
       0,
       "ab\t\nab\tc",
       {{"A.NUM_INTERVALS", 1}, {"B.NUM_EMPTY", 1}, {"B.NUM_INTERVALS", 1}},
       {}},
  };
  for (const Case& c : cases) {
    auto got = stats_of(c.fields, c.utf, c.text);
    for (const auto& [key, value] : c.expected) {
      // The key must be known to exist before got[key] is used: operator[] would insert a missing
      // key with value 0, and the loop over the counters below would trip on it.
      ASSERT_TRUE(got.count(key)) << c.text << ": " << key;
      EXPECT_EQ(got[key], value) << c.text << ": " << key;
    }
    for (const auto& key : c.absent) EXPECT_FALSE(got.count(key)) << c.text << ": " << key;
    // Zero counters are never written.
    for (const auto& [key, value] : got) {
      // Plain totals such as NUM_BAD_LINES and NUM_EMPTY are written even when 0, so just the
      // distribution keys are held to this.
      if (key.find("_DISTR.") == std::string::npos) continue;
      EXPECT_GT(value, 0) << key;
    }
  }
}

TEST(DamoStatistic, FileLayout) {
  const char* names[] = {"A", "B"};
  DamoStatistic stat(2, 0, '\t', names);
  stat.add_line("x\ty");
  // Neither null nor an empty text adds a line, so NUM_LINES stays 1 in the layout below.
  stat.add_line(nullptr);
  stat.add_line("");
  TempDir dir;
  std::string path = dir.file("s.txt");
  ASSERT_EQ(stat.write_file(path.c_str()), 0);
  EXPECT_EQ(read_text(path),
            "# General statistics\nNUM_LINES\t1\nNUM_BAD_LINES\t0\n\n"
            "# List of build field names\nFIELD_NAMES\t{A B}\n\n"
            "# Statistics for field no. 0 (A)\nA.NUM_EMPTY\t0\nA.NUM_INTERVALS\t1\n"
            "A.NUM_ALIASES\t1\nA.STRLEN_DISTR.1\t1\nA.WORDS_DISTR.1\t1\nA.FLAGS_DISTR.1\t1\n"
            "A.ALIAS_DISTR.1\t1\nA.CHARACTER_DISTR.120\t1\n\n"
            "# Statistics for field no. 1 (B)\nB.NUM_EMPTY\t0\nB.NUM_INTERVALS\t1\n"
            "B.NUM_ALIASES\t1\nB.STRLEN_DISTR.1\t1\nB.WORDS_DISTR.1\t1\nB.FLAGS_DISTR.1\t1\n"
            "B.ALIAS_DISTR.1\t1\nB.CHARACTER_DISTR.121\t1\n\n");
  // Writing again changes nothing.
  ASSERT_EQ(stat.write_file(path.c_str()), 0);
  EXPECT_EQ(keys_of(read_text(path))["NUM_LINES"], 1);
}

TEST(DamoStatistic, WriteFailures) {
  const char* names[] = {"A"};
  DamoStatistic stat(1, 0, '\t', names);
  // A null or empty path counts as success and gives 0, unlike a path that can't be opened.
  EXPECT_EQ(stat.write_file(nullptr), 0);
  EXPECT_EQ(stat.write_file(""), 0);
  // Must be in place before the failing write, so that its report lands here and can be searched
  // for ERROR.
  CaptureDefault capture;
  EXPECT_EQ(stat.write_file("/nonexistent/dir/stats.txt"), -1);
  EXPECT_NE(capture.all().find("ERROR"), std::string::npos);
  // A device that refuses the bytes: the failure is reported and the device stays.
  if (std::filesystem::exists("/dev/full")) {
    // Opening this device works and writing to it fails for lack of space, so the error comes
    // later than with the missing directory above.
    EXPECT_EQ(stat.write_file("/dev/full"), -1);
    EXPECT_TRUE(std::filesystem::exists("/dev/full"));
  }
}

TEST(DamoStatistic, BadUtf8Throws) {
  const char* names[] = {"A"};
  DamoStatistic stat(1, 1, '\t', names);
  EXPECT_THROW(stat.add_line("ab\xFF"), AceException);
  // C3 opens a two-byte sequence, and '|' is not a continuation byte, so the alias separator can't
  // complete it.
  EXPECT_THROW(stat.add_line("\xC3|x"), AceException);
}

// Counts of randomly placed keys against a plain map, over the whole key range.
TEST(DamoCountTable, MatchesPlainMap) {
  // The fixed seed gives the same keys on every run, so a failure can be repeated.
  std::mt19937_64 rng(11);
  DamoCountTable table(DamoStatistic::kMaxChar);
  std::map<int64_t, int64_t> reference;
  for (int i = 0; i < 20000; ++i) {
    // Every third key falls in 0 to 299, where keys repeat and counts grow; the others spread over
    // 0 to kMaxChar, mostly far apart.
    int64_t key = i % 3 == 0 ? static_cast<int64_t>(rng() % 300)
                             : static_cast<int64_t>(rng() % (DamoStatistic::kMaxChar + 1));
    table.count(key);
    ++reference[key];
  }
  // Both ends of the range are counted explicitly, as random keys may miss them. kMaxChar itself
  // is a valid key.
  table.count(0);
  ++reference[0];
  table.count(DamoStatistic::kMaxChar);
  ++reference[DamoStatistic::kMaxChar];
  std::map<int64_t, int64_t> walked;
  // Starts below the smallest key, 0, so the first comparison holds. The strict comparison also
  // means that no key is visited twice.
  int64_t previous = -1;
  table.for_each([&](int64_t key, int64_t count) {
    EXPECT_GT(key, previous);
    previous = key;
    walked[key] = count;
  });
  // The reference holds counted keys only, so a walk that also visited keys with a zero count
  // would fail here.
  EXPECT_EQ(walked, reference);
  for (const auto& [key, count] : reference) EXPECT_EQ(table.get(key), count);
  EXPECT_EQ(table.get(1), reference.count(1) ? reference[1] : 0);
}

#include "kernel/tera/measure/tera_correct.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "kernel/ace/ace_exception.h"
#include "kernel/tera/measure/tera_word.h"
#include "testing/child_process.h"
#include "testing/quiet_reporter.h"
#include "testing/succeeded.h"
#include "tests/testing/temp_dir.h"
#include "tests/testing/tera_maps.h"

namespace {

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class TeraCorrectTest : public ::testing::Test {
 protected:
  std::unique_ptr<TeraMap> map = tera_test::letters_map();
  TeraCorrect learner{map.get()};
};

TEST_F(TeraCorrectTest, CountsEachDifferenceWithItsNeighbours) {
  struct Case {
    const char* query;
    const char* cand;
    long long freq;
    int result;
    const char* pattern;  // counted with freq (not at all for a refused pair), or null
  };
  const Case cases[] = {
      {"bacd", "abcd", 1, -1, nullptr},  // a swap has no pattern
      {"abd", "abc", 3, 0, "odbc_"},
      {"ab", "abc", 1, 0, "+bc_"},
      {"abcx", "abc", 1, 0, "xcx_"},
      // Aligned "o===><": the substitution before the swap is not counted either.
      {"xbcdfe", "abcdef", 1, -1, "ox_ab"},
  };
  for (const auto& c : cases) {
    const long long before = learner.total_freq();
    EXPECT_EQ(learner.enter(c.query, c.cand, c.freq), c.result) << c.query;
    if (c.result < 0) {
      EXPECT_EQ(learner.total_freq(), before) << c.query;
      if (c.pattern) {
        EXPECT_EQ(learner.count_of(c.pattern), 0) << c.query;
      }
    } else if (c.pattern) {
      EXPECT_EQ(learner.count_of(c.pattern), c.freq) << c.query;
    }
  }
  EXPECT_EQ(learner.size() - 1, 3);  // the tree's empty key besides the three patterns
  EXPECT_EQ(learner.total_freq(), 5);
  EXPECT_EQ(learner.max_freq(), 3);
  EXPECT_EQ(learner.enter("abd", "abc", 2), 0);
  EXPECT_EQ(learner.count_of("odbc_"), 5);
  EXPECT_EQ(learner.max_freq(), 5);
  EXPECT_EQ(learner.enter("[ab]", "abc", 1), 0);  // a group is one position
  EXPECT_EQ(learner.enter("[ab", "abc", 1), -1);
}

TEST_F(TeraCorrectTest, ImproveGivesCreditForFrequentPatterns) {
  const TeraEval::ModelFunc f = TeraEval::get_model_func(TeraEval::QUERY, 0);
  const TeraWord word("abc", map.get(), true);
  const int k = word.sequence("abd", nullptr, 2, nullptr, nullptr);
  const int plain = f(255 * 3, 255 * k, 255 * 3);
  EXPECT_EQ(learner.improve("abd", "abc", TeraEval::QUERY), plain);
  EXPECT_SETUP(learner.enter("abd", "abc", 4));
  EXPECT_SETUP(learner.enter("ab", "abc", 2));
  // The substitution is the most frequent pattern: a full 254 of credit.
  EXPECT_EQ(learner.improve("abd", "abc", TeraEval::QUERY), f(255 * 3, 255 * k + 254, 255 * 3));
  const int k2 = word.sequence("ab", nullptr, 2, nullptr, nullptr);
  EXPECT_EQ(learner.improve("ab", "abc", TeraEval::QUERY), f(255 * 2, 255 * k2 + 127, 255 * 3));
  EXPECT_EQ(learner.improve("abd", "abc", static_cast<TeraEval::Model>(21)), -1);
  EXPECT_EQ(learner.improve("bacd", "abcd", TeraEval::QUERY), -1);
  EXPECT_EQ(learner.improve("xbcdfe", "abcdef", TeraEval::QUERY), -1);
}

TEST_F(TeraCorrectTest, WritesAndReadsPatternsInByteOrder) {
  EXPECT_SETUP(learner.enter("abd", "abc", 3));
  EXPECT_SETUP(learner.enter("ab", "abc", 1));
  EXPECT_SETUP(learner.enter("abcx", "abc", 1));
  TempDir dir;
  const std::string path = dir.file("patterns.txt");
  ASSERT_EQ(learner.write(path.c_str()), 0);
  EXPECT_EQ(slurp(path),
            "# Pattern total freq: 5\n# Pattern max freq: 3\n"
            "1\t+bc_\n3\todbc_\n1\txcx_\n");
  TeraCorrect again(map.get());
  ASSERT_EQ(again.read(path.c_str()), 0);
  EXPECT_EQ(again.total_freq(), 5);
  EXPECT_EQ(again.max_freq(), 3);
  EXPECT_EQ(again.count_of("odbc_"), 3);
  EXPECT_EQ(again.improve("abd", "abc", TeraEval::QUERY),
            learner.improve("abd", "abc", TeraEval::QUERY));
  EXPECT_EQ(again.clean(), 0);
  EXPECT_EQ(again.count_of("odbc_"), 0);
  EXPECT_EQ(again.total_freq(), 0);
}

TEST_F(TeraCorrectTest, ReadSkipsMalformedLinesAndKeepsLargeCounts) {
  TempDir dir;
  const std::string path = dir.file("patterns.txt");
  std::ofstream(path) << "# Pattern total freq: 99\n"
                         "7 oabcd\n"            // kept
                         "5\toabc\n"            // an o pattern must have 5 bytes
                         "0\t+abc\n"            // no count
                         "-4\txabc\n"           // no count
                         "abc\n"                // no number
                         "8589934593\t+xyz\n";  // beyond 31 bits, kept whole
  ASSERT_EQ(learner.read(path.c_str()), 0);
  EXPECT_EQ(learner.count_of("oabcd"), 7);
  EXPECT_EQ(learner.count_of("oabc"), 0);
  EXPECT_EQ(learner.count_of("+abc"), 0);
  EXPECT_EQ(learner.count_of("xabc"), 0);
  EXPECT_EQ(learner.count_of("+xyz"), 8589934593LL);
  EXPECT_EQ(learner.total_freq(), 7 + 8589934593LL);
  EXPECT_EQ(learner.max_freq(), 8589934593LL);
  const std::string again = dir.file("again.txt");
  ASSERT_EQ(learner.write(again.c_str()), 0);
  TeraCorrect copy(map.get());
  copy.read(again.c_str());
  EXPECT_EQ(copy.count_of("+xyz"), 8589934593LL);
  EXPECT_THROW(learner.read(dir.file("missing").c_str()), AceException);
}

TEST_F(TeraCorrectTest, WriteFailureLeavesNoFile) {
  TempDir dir;
  EXPECT_SETUP(learner.enter("abd", "abc", 1));
  const std::string path = dir.file("no/such/dir/patterns.txt");
  EXPECT_EQ(learner.write(path.c_str()), -1);
  EXPECT_FALSE(std::ifstream(path).good());
  // A target that cannot take the finished file keeps what it had, and no partial file stays.
  const std::string blocked = dir.file("blocked");
  std::filesystem::create_directories(blocked + "/inside");
  EXPECT_EQ(learner.write(blocked.c_str()), -1);
  EXPECT_TRUE(std::filesystem::is_directory(blocked + "/inside"));
  EXPECT_FALSE(std::filesystem::exists(blocked + ".partial"));
}

// A write that fails in the middle of the file (here: the file size limit of the process is
// reached) fails the call, leaves the old file as it was and no partial file behind.
TEST_F(TeraCorrectTest, WriteFailingMidFileKeepsTheOldFile) {
  for (int i = 0; i < 400; ++i) {
    const std::string q = "ab" + std::string(1, static_cast<char>('a' + i % 26)) +
                          std::string(1, static_cast<char>('a' + i / 26 % 26)) + "d";
    // Some of these pairs align as swaps and are refused; the rest fill the table.
    (void)learner.enter(q.c_str(), "abcde", 1 + i);
  }
  TempDir dir;
  const std::string whole = dir.file("whole.txt");
  ASSERT_EQ(learner.write(whole.c_str()), 0);
  const rlim_t half = std::filesystem::file_size(whole) / 2;
  ASSERT_GT(half, 64u);
  const std::string path = dir.file("patterns.txt");
  std::ofstream(path) << "old\n";
  ChildProcess child([&](ChildProcess&) {
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{half, half};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 2;
    QuietReporter quiet;
    return learner.write(path.c_str()) == -1 ? 0 : 1;
  });
  ASSERT_TRUE(child.started());
  EXPECT_EQ(child.wait(), 0);
  EXPECT_EQ(slurp(path), "old\n");
  EXPECT_FALSE(std::filesystem::exists(path + ".partial"));
}

TEST(TeraCorrect, NeedsAMap) {
  TeraCorrect learner(nullptr);
  EXPECT_THROW((void)learner.enter("a", "b", 1), AceException);
  EXPECT_THROW((void)learner.improve("a", "b", TeraEval::QUERY), AceException);
}

}  // namespace

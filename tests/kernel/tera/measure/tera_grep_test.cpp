/*
 * Runs an approximate line search over small temporary files and checks hit lines, similarity
 * values and printed output. A similarity is the pattern length minus the least edit distance to a
 * stretch of text ending at the current byte, so an exact "hello" scores 5. Some tests go through
 * a scanner object or the printing front end. Others drive the per-byte step directly and sum its
 * changes, to compare it with a quadratic distance table and with an external approximate grep. In
 * those, the bit masks, the column and the running sum belong together and must start fresh for
 * each text.
 */
#include "kernel/tera/measure/tera_grep.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/testing/temp_dir.h"

namespace {

// Lines count from 1. The equality lets EXPECT_EQ compare whole vectors of hits, so a wrong order
// or an extra hit fails as well.
struct Hit {
  int line;
  int value;
  bool operator==(const Hit& o) const { return line == o.line && value == o.value; }
};

// The name is fixed, so a second call with the same directory replaces the first text. Binary mode
// keeps bytes such as \xff and the line feeds as given, and the temporary stream closes at the end
// of its statement, so the text is on disk before the path is returned.
std::string write_file(const TempDir& dir, const std::string& text) {
  const std::string path = dir.file("input.txt");
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

// Hits of tgrep's loop (each at least as good as the one before), without printing.
std::vector<Hit> hits_of(const std::string& pattern, const std::string& text, int min,
                         int transpose = 0) {
  // Declared before the scanner, so it is destroyed after it and the directory object outlives the
  // reading of its file.
  TempDir dir;
  FILE* file = fopen(write_file(dir, text).c_str(), "rb");
  TGrep grep(pattern.c_str(), file, true, min);
  std::vector<Hit> hits;
  int threshold = min;
  // The value returned becomes the next threshold, so the values collected cannot fall. Both 0 at
  // the end of input and -1 from a scanner without input end the loop, and the caller sees no
  // difference between them.
  for (int c; (c = grep.get(threshold, transpose)) > 0; threshold = c)
    hits.push_back({grep.hit_line(), c});
  return hits;
}

// The stream was just written to, and C requires a repositioning between writing and reading;
// rewind does that and goes back to the start. The result of getc stays an int until it is
// compared, so a byte 0xff is not taken for EOF.
std::string read_all(FILE* f) {
  std::string s;
  rewind(f);
  for (int c; (c = getc(f)) != EOF;) s += static_cast<char>(c);
  return s;
}

std::string tgrep_output(const std::string& pattern, const std::string& path, int min, int* hits) {
  FILE* out = tmpfile();
  *hits = tgrep(pattern.c_str(), path.c_str(), min, 0, out);
  // Must come before fclose, since a tmpfile is deleted when it is closed.
  std::string s = read_all(out);
  fclose(out);
  return s;
}

// A maximum is reported when a later byte lowers the similarity, which is why the inputs differ in
// whether something follows the match. "hallo" is one substitution away from "hello", and "helo"
// lacks one letter, so both score 5 - 1 = 4.
TEST(TGrep, HitsAtLocalMaximaUnderARisingThreshold) {
  struct Case {
    const char* pattern;
    const char* text;
    int min;
    std::vector<Hit> hits;
  };
  const Case cases[] = {
      // The second hit is found at the line feed of line 3 and belongs to that line.
      {"hello", "xx hallo world\nnothing here\nhelo\n", 3, {{1, 4}, {3, 4}}},
      // Line 1 reaches 1, but its line feed does not lower it; line 3 is below the raised 2.
      {"bab", " b\nb baab\nb a\n", 1, {{2, 2}}},
      // After the first hit the threshold is 5, so hallo (4) is passed over.
      {"hello", "hello\nhallo\nhello\n", 4, {{1, 5}, {3, 5}}},
      {"hello", "hallo\nhello\nhallo\n", 4, {{1, 4}, {2, 5}}},
      // No byte follows the maximum at the end of an input without a final line feed.
      {"hello", "xx hello", 3, {}},
      {"hello", "xx hello\n", 3, {{1, 5}}},
      // Bytes at the top of the range are ordinary bytes, not wildcards of the token level.
      {"a\xff"
       "b",
       "xa\xff"
       "by\n",
       3,
       {{1, 3}}},
      {"abc", "\xfa\xfa\xfa\xfd\xff\n", 1, {}},
      {"[ab]", "x[ab]y\n", 4, {{1, 4}}},
  };
  for (const auto& c : cases) EXPECT_EQ(hits_of(c.pattern, c.text, c.min), c.hits) << c.text;
}

// "hlelo" needs two plain edits to become "hello", so it scores 3 and misses the minimum of 4. As
// one swap of neighbours it costs 1 and scores 4.
TEST(TGrep, TranspositionCountsASwapAsOneEdit) {
  EXPECT_EQ(hits_of("hello", "hlelo\n", 4, 1), (std::vector<Hit>{{1, 4}}));
  EXPECT_EQ(hits_of("hello", "hlelo\n", 4, 0), std::vector<Hit>{});
  // Bytes between the two do not make a swap.
  EXPECT_EQ(hits_of("aba", "acb\n", 2, 1), std::vector<Hit>{});
}

TEST(TGrep, LongLinesKeepScanningWithABoundedLine) {
  std::string line(700, 'z');
  line += "hello";
  line += std::string(300, 'z');
  TempDir dir;
  FILE* file = fopen(write_file(dir, "nothing\n" + line + "\nhello\n").c_str(), "rb");
  TGrep grep("hello", file, true, 4);
  ASSERT_EQ(grep.get(0, 0), 5);
  EXPECT_EQ(grep.hit_line(), 2);
  const std::string shown = grep.hit_text();
  EXPECT_LE(shown.size(), static_cast<size_t>(TGrep::kLineLimit));
  EXPECT_NE(shown.find("hello"), std::string::npos);
  ASSERT_EQ(grep.get(0, 0), 5);
  EXPECT_EQ(grep.hit_line(), 3);
  EXPECT_EQ(grep.get(0, 0), 0);
}

TEST(TGrep, PrintsPrefixShownLineAndMarks) {
  TempDir dir;
  const std::string path = write_file(dir, "xx hallo world\nnothing here\nhelo\n");
  int hits = 0;
  const std::string out = tgrep_output("hello", path, 3, &hits);
  EXPECT_EQ(hits, 2);
  // The prefix is path, line, column and similarity. The column is that of the byte that ended the
  // rise: in "xx hallo world" the match ends at byte 8 and the blank after it is byte 9; in "helo"
  // it is the line feed, byte 5.
  const std::string p1 = path + ":1:9:4:";
  const std::string p3 = path + ":3:5:4:";
  // In the marks, o is a substituted letter and + a pattern letter the text lacks. The shown line
  // gets a blank at that place, "hel o", so that the marks below stay aligned with their letters.
  EXPECT_EQ(out, p1 + "xx hallo world\n" + p1 + "   =o===       \n" +  //
                     p3 + "hel o\n" + p3 + "===+= \n");
}

TEST(TGrep, ReportWithoutMarksPrintsTheLine) {
  TempDir dir;
  FILE* file = fopen(write_file(dir, "a\nxabcx\n").c_str(), "rb");
  TGrep grep("abc", file, true, 3);
  ASSERT_EQ(grep.get(0, 0), 3);
  FILE* out = tmpfile();
  EXPECT_EQ(grep.report("n", 1 | 2 | 8, 0, out), 0);
  EXPECT_EQ(read_all(out), "n:2:3:xabcx\n");
  fclose(out);
}

TEST(TGrep, RefusesWhatItCannotScan) {
  TempDir dir;
  const std::string path = write_file(dir, "abc\n");
  FILE* out = tmpfile();
  // One letter more than the longest accepted pattern, which is 63. An unusable pattern gives -1,
  // while a missing input file further down counts as 0 hits.
  EXPECT_EQ(tgrep(std::string(64, 'a').c_str(), path.c_str(), 1, 0, out), -1);
  EXPECT_EQ(tgrep("", path.c_str(), 1, 0, out), -1);
  EXPECT_EQ(tgrep(nullptr, path.c_str(), 1, 0, out), -1);
  EXPECT_EQ(tgrep("abc", dir.file("missing").c_str(), 1, 0, out), 0);
  // Accepted, but without a hit: the a of "abc" scores 63 - 62 = 1, and b, c and the line feed
  // merely stand in for further pattern letters. The similarity stays at 1 to the end, and without
  // a fall nothing is reported.
  EXPECT_EQ(tgrep(std::string(63, 'a').c_str(), path.c_str(), 1, 0, out), 0);
  EXPECT_EQ(read_all(out), "");
  fclose(out);
  TGrep no_input("abc", nullptr, false, 1);
  EXPECT_EQ(no_input.get(1, 0), -1);
}

// Least distance of the pattern to a stretch of the text ending at each byte (free start).
std::vector<int> reference_distances(const std::string& p, const std::string& t, bool transpose) {
  const size_t m = p.size();
  std::vector<std::vector<int>> d(t.size() + 1, std::vector<int>(m + 1));
  std::vector<int> out;
  // Before any text, a pattern prefix of length i costs i missing letters.
  for (size_t i = 0; i <= m; ++i) d[0][i] = static_cast<int>(i);
  for (size_t j = 1; j <= t.size(); ++j) {
    // The empty prefix costs nothing at any byte, which lets a match start anywhere in the text.
    d[j][0] = 0;
    for (size_t i = 1; i <= m; ++i) {
      int best = std::min(d[j - 1][i], d[j][i - 1]) + 1;
      best = std::min(best, d[j - 1][i - 1] + (p[i - 1] == t[j - 1] ? 0 : 1));
      // The two letters must be neighbours in both strings. The cost is added to the cell two back
      // in both directions, so a swapped pair is not edited a second time.
      if (transpose && i > 1 && j > 1 && p[i - 1] == t[j - 2] && p[i - 2] == t[j - 1])
        best = std::min(best, d[j - 2][i - 2] + 1);
      d[j][i] = best;
    }
    out.push_back(d[j][m]);
  }
  return out;
}

// The fixed seed makes a failure repeatable. Alphabets of two to four letters make partial matches
// and swaps frequent, which random text over many letters would seldom give.
TEST(TGrep, SimilarityFollowsThePlainDistanceAfterEveryByte) {
  std::mt19937 rng(20261215);
  for (int round = 0; round < 3000; ++round) {
    const int alphabet = 2 + round % 3;
    auto random_string = [&](int n) {
      std::string s;
      for (int i = 0; i < n; ++i) s += static_cast<char>('a' + rng() % alphabet);
      return s;
    };
    // Every fiftieth round takes the longest accepted pattern, 63 letters, where the top of the
    // 64-bit masks comes into use.
    const int m = round % 50 == 0 ? 63 : 1 + static_cast<int>(rng() % 12);
    const std::string pattern = random_string(m);
    const std::string text = random_string(1 + rng() % 80);
    uint64_t masks[256] = {};
    // Bit k is set in the mask of the byte at pattern position k: for "aba" the mask of a is
    // binary 101 and that of b is 010.
    for (int k = 0; k < m; ++k) masks[static_cast<unsigned char>(pattern[k])] |= uint64_t{1} << k;
    for (const bool transpose : {false, true}) {
      TGrep::Column column;
      int similarity = 0;
      const std::vector<int> want = reference_distances(pattern, text, transpose);
      for (size_t j = 0; j < text.size(); ++j) {
        // The step returns the change in similarity, not the value, so it is summed from 0, the
        // score of a pattern against no text at all.
        similarity += TGrep::step(masks, m, column, static_cast<unsigned char>(text[j]), transpose);
        ASSERT_EQ(similarity, m - want[j])
            << pattern << " / " << text << " at " << j << " transpose " << transpose;
      }
    }
  }
}

// Where both tools agree (literal small-letter pattern, unit costs, no transposition), the
// lines reported by the reference tool at K edits are those whose best similarity reaches
// m - K.
TEST(TGrep, LinesAgreeWithTheReferenceTool) {
  if (system("command -v tre-agrep >/dev/null 2>&1") != 0) GTEST_SKIP() << "tre-agrep missing";
  std::mt19937 rng(7);
  TempDir dir;
  for (int round = 0; round < 20; ++round) {
    std::string text;
    for (int l = 0; l < 40; ++l) {
      const int n = static_cast<int>(rng() % 30);
      for (int i = 0; i < n; ++i) text += static_cast<char>('a' + rng() % 4);
      text += '\n';
    }
    std::string pattern;
    const int m = 3 + static_cast<int>(rng() % 5);
    for (int i = 0; i < m; ++i) pattern += static_cast<char>('a' + rng() % 4);
    const int k = static_cast<int>(rng() % 2);
    const std::string path = write_file(dir, text);
    // Lines whose best similarity reaches m - k, by the scan itself.
    std::vector<int> ours;
    // getline drops the line feed, so the scan below sees the letters alone. Lines may be empty,
    // and they still count towards the number.
    std::istringstream lines(text);
    std::string line;
    for (int number = 1; std::getline(lines, line); ++number) {
      uint64_t masks[256] = {};
      for (int i = 0; i < m; ++i) masks[static_cast<unsigned char>(pattern[i])] |= uint64_t{1} << i;
      // A new column for each line keeps a match from running across a line end.
      TGrep::Column column;
      int similarity = 0, best = 0;
      for (char c : line) {
        similarity += TGrep::step(masks, m, column, static_cast<unsigned char>(c), false);
        best = std::max(best, similarity);
      }
      // The best value over the line decides, with no need for a later fall. With m = 5 and k = 1,
      // a line counts from similarity 4 on.
      if (best >= m - k) ours.push_back(number);
    }
    const std::string command =
        "LC_ALL=C tre-agrep -k -n -E " + std::to_string(k) + " " + pattern + " " + path;
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::vector<int> theirs;
    // A reported line is at most two digits, a colon, 29 letters and a line feed, so one fgets
    // takes it whole, and atoi stops at the colon.
    char buffer[256];
    while (fgets(buffer, sizeof buffer, pipe)) theirs.push_back(atoi(buffer));
    pclose(pipe);
    EXPECT_EQ(ours, theirs) << pattern << " k=" << k;
  }
}

}  // namespace

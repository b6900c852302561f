/*
 * Tests the two-word bit form of the edit distance, the longest common subsequence and the
 * position count, which holds words of up to 127 positions. Small fixed cases come first, then
 * random words are compared with plain tables and with the short form. The measures need a built
 * word; when a callback is passed, its value is returned and the arguments it received are left in
 * g_call.
 */
#include "kernel/tera/tera_quad_word.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "kernel/tera/tera_token_word.h"
#include "kernel/tera/tera_word_option.h"
#include "testing/word_fixture.h"
#include "testing/word_reference.h"

namespace {

using Opt = TeraWordOption;

constexpr int IP = Opt::INSERT_PREFIX, IS = Opt::INSERT_SUFFIX, DP = Opt::DELETE_PREFIX,
              TR = Opt::TRANSPOSE;

// Rows stand for word positions and columns for text positions, so the last column holds the cost
// of the whole text against each beginning of the word; its minimum leaves the rest of the word
// free.
int min_last_column(const std::vector<std::vector<int>>& t) {
  int best = t[0].back();
  for (const auto& row : t) best = std::min(best, row.back());
  return best;
}

TEST(QuadBit, CarriesBetweenWords) {
  const QuadBit top{uint64_t{1} << 63, 0};
  EXPECT_EQ(top.shl1(), (QuadBit{0, 1}));
  // Adding 0 makes a plain value, so EXPECT_EQ binds no reference to the static member.
  EXPECT_EQ(QuadBit::kOnes.lo + 0, ~uint64_t{0});
  EXPECT_EQ((QuadBit{~uint64_t{0}, 0} + QuadBit{1, 0}), (QuadBit{0, 1}));
  EXPECT_EQ((QuadBit{0, 1} - QuadBit{1, 0}), (QuadBit{~uint64_t{0}, 0}));
  EXPECT_TRUE((QuadBit{0, 1} > QuadBit{~uint64_t{0}, 0}));
  EXPECT_EQ(QuadBit::low(64), (QuadBit{~uint64_t{0}, 0}));
  EXPECT_EQ(QuadBit::low(65), (QuadBit{~uint64_t{0}, 1}));
  EXPECT_EQ(QuadBit::bit(100), (QuadBit{0, uint64_t{1} << 36}));
}

TEST(TeraQuadWord, BuildCutsAt127Positions) {
  TeraQuadWord w;
  EXPECT_EQ(w.build(u(std::string(64, 'a'))), 64);
  EXPECT_EQ(w.length(), 64);
  EXPECT_EQ(w.build(u(std::string(150, 'a'))), 127);
  // The distance is taken against the first 127 positions.
  EXPECT_EQ(w.leven(u(std::string(127, 'a')), nullptr, 0), 0);
  // 150 - 127 = 23 surplus positions, each one edit.
  EXPECT_EQ(w.leven(u(std::string(150, 'a')), nullptr, 0), 23);
  EXPECT_EQ(w.build(nullptr), -1);
  EXPECT_EQ(w.leven(u("a"), nullptr, 0), -1);
  TeraQuadWord v;
  v.build(u("ab"));
  EXPECT_EQ(v.leven(nullptr, nullptr, 0), -1);
  EXPECT_EQ(v.lcs(nullptr, nullptr), -1);
  EXPECT_EQ(v.count(nullptr, nullptr, 0), -1);
  // x and y lie outside "ab", and both ends may be dropped free of cost.
  EXPECT_EQ(v.leven(u("xaby"), nullptr, Opt::DELETE_SUFFIX | DP), 0);
}

TEST(TeraQuadWord, CountReads128Positions) {
  TeraQuadWord w;
  w.build(u(std::string(100, 'a')));
  // record returns 1000 plus the matches it is given, so 1100 stands for 100 matches; the text is
  // cut from 129 to 128.
  EXPECT_EQ(w.count(u(std::string(129, 'a')), record, 0), 1100);
  EXPECT_EQ(g_call.q, 100);
  EXPECT_EQ(g_call.e, 128);
  // Positions 100..127 of the text meet no word position.
  EXPECT_EQ(g_call.k, 100);
}

// Words of 64..127 positions against texts of 0..140 positions, checked against plain tables.
TEST(TeraQuadWordOracle, LevenLcsCount) {
  std::mt19937_64 rng(161);
  const int option_sets[] = {0, IP, IS, DP, IP | IS, IP | DP};
  for (int round = 0; round < 150; ++round) {
    const int alphabet = 2 + static_cast<int>(rng() % 3);
    // Rounds divisible by 8 take the longest word, 127, and the other multiples of 4 the shortest,
    // 64, so both limits are sure to be hit.
    const int m = round % 4 == 0 ? (round % 8 ? 64 : 127) : 64 + static_cast<int>(rng() % 64);
    const int n = round % 13 == 0 ? 0 : static_cast<int>(rng() % 141);
    const bool glob = rng() % 2;
    const std::string word = word_ref_random(rng, m, alphabet, glob);
    const std::string text = word_ref_random(rng, n, alphabet, glob);
    TeraQuadWord w;
    ASSERT_EQ(w.build(u(word)), m);
    const WordRefMatches mt = word_ref_matches(word, text);
    const std::string what = std::to_string(round);
    for (int base : option_sets) {
      for (bool trans : {false, true}) {
        const int options = base | (trans ? TR : 0);
        const auto t = word_ref_table(mt, trans, base & DP, base & IP);
        int d, k;
        // The table gets no flag for a free suffix, so that option is applied when the result is
        // read.
        if (base & IS) {
          d = min_last_column(t);
          k = n - d;
        } else {
          d = t[m][n];
          // k is a length less the distance: with m = 64, n = 70 and d = 10 it is 60 without
          // options and 54 with DP alone.
          k = (base & IP) && (base & DP) ? std::min(m, n) - d
              : (base & IP)              ? n - d
              : (base & DP)              ? m - d
                                         : std::max(m, n) - d;
        }
        ASSERT_EQ(w.leven(u(text), nullptr, options), d) << what << " options " << options;
        ASSERT_EQ(w.leven(u(text), record, options), 1000 + k) << what;
        // g_call holds the arguments of the last callback, so it is read before another measure
        // runs.
        ASSERT_EQ(g_call.q, m);
        ASSERT_EQ(g_call.e, n);
      }
    }
    ASSERT_EQ(w.lcs(u(text), nullptr), word_ref_lcs(mt.eq, m, n)) << what;
    if (!glob) {
      int hits = 0;
      for (int i = 0; i < std::min({m, n, 128}); ++i) hits += mt.eq[i][i] ? 1 : 0;
      ASSERT_EQ(w.count(u(text), nullptr, 0), hits) << what;
    }
  }
}

// On words that fit both forms the long form gives the short form's values.
TEST(TeraQuadWordOracle, AgreesWithShortForm) {
  std::mt19937_64 rng(1610);
  const int option_sets[] = {0, IP, IS, DP, IP | IS, IP | DP, TR, IS | TR, Opt::NO_GLOB};
  for (int round = 0; round < 300; ++round) {
    const int alphabet = 2 + static_cast<int>(rng() % 3);
    // Word lengths stay at 63 or below, the range both forms accept, and 63 itself comes up at
    // least every fifth round.
    const int m = round % 5 == 0 ? 63 : static_cast<int>(rng() % 64);
    const int n = static_cast<int>(rng() % 80);
    const bool glob = rng() % 2;
    const std::string word = word_ref_random(rng, m, alphabet, glob);
    const std::string text = word_ref_random(rng, n, alphabet, glob);
    TeraTokenWord s;
    TeraQuadWord q;
    ASSERT_EQ(s.build(u(word)), m);
    ASSERT_EQ(q.build(u(word)), m);
    for (int options : option_sets) {
      ASSERT_EQ(q.leven(u(text), nullptr, options), s.leven(u(text), nullptr, options))
          << round << " options " << options;
      // The short form reads 64 text positions, the long form 128.
      if (n <= 64)
        ASSERT_EQ(q.count(u(text), nullptr, options), s.count(u(text), nullptr, options)) << round;
    }
    ASSERT_EQ(q.lcs(u(text), nullptr), s.lcs(u(text), nullptr)) << round;
  }
}

}  // namespace

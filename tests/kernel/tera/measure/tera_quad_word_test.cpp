/*
 * Checks a 128-bit number made of two 64-bit halves, and the word matcher that uses it for words
 * of up to 127 positions. The number is compared with the compiler's own 128-bit integers, mostly
 * where a carry, borrow or shift crosses bit 63 or 64. The matcher's distance, common subsequence
 * and count are compared with plain reference tables, and, for words that also fit the 64-bit
 * form, with that form's results. Random inputs come from fixed seeds, so a failing round can be
 * repeated.
 */
#include "kernel/tera/measure/tera_quad_word.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <random>
#include <string>
#include <vector>

#include "kernel/tera/measure/tera_token_word.h"
#include "kernel/tera/measure/tera_token_word_core.h"
#include "kernel/tera/measure/tera_word_option.h"
#include "testing/word_fixture.h"
#include "testing/word_oracle.h"
#include "testing/word_reference.h"

namespace {

using Opt = TeraWordOption;

constexpr int IP = Opt::INSERT_PREFIX, IS = Opt::INSERT_SUFFIX, DP = Opt::DELETE_PREFIX,
              TR = Opt::TRANSPOSE;

// The low half comes first in the braces, so {0, 1} is 2 to the power 64. Bit 100 is bit 36 of the
// high half, since 100 - 64 = 36.
TEST(QuadBit, CarriesBetweenWords) {
  const QuadBit top{uint64_t{1} << 63, 0};
  EXPECT_EQ(top.shl1(), (QuadBit{0, 1}));
  EXPECT_EQ(QuadBit::kOnes.lo + 0, ~uint64_t{0});
  EXPECT_EQ((QuadBit{~uint64_t{0}, 0} + QuadBit{1, 0}), (QuadBit{0, 1}));
  EXPECT_EQ((QuadBit{0, 1} - QuadBit{1, 0}), (QuadBit{~uint64_t{0}, 0}));
  // The high half decides, although the low half of the smaller number is full.
  EXPECT_TRUE((QuadBit{0, 1} > QuadBit{~uint64_t{0}, 0}));
  EXPECT_EQ(QuadBit::low(64), (QuadBit{~uint64_t{0}, 0}));
  EXPECT_EQ(QuadBit::low(65), (QuadBit{~uint64_t{0}, 1}));
  EXPECT_EQ(QuadBit::bit(100), (QuadBit{0, uint64_t{1} << 36}));
}

// The keyword keeps pedantic builds from warning about the non-standard 128-bit type.
__extension__ typedef unsigned __int128 Wide;
Wide wide(QuadBit q) {
  // Widened before the shift, because shifting a 64-bit value by 64 is undefined.
  return (Wide{q.hi} << 64) | q.lo;
}

// Shifts, carries, borrows and comparisons against the compiler's 128-bit numbers, with the
// values that cross the two words (bit 63, bit 64, bit 127) and random ones.
TEST(QuadBit, AgreesWithWideNumbers) {
  std::mt19937_64 rng(128);
  std::vector<QuadBit> values = {
      QuadBit::kZero,           QuadBit::kOnes,           QuadBit{1, 0},
      QuadBit::bit(63),         QuadBit::bit(64),         QuadBit::bit(127),
      QuadBit{~uint64_t{0}, 0}, QuadBit{0, ~uint64_t{0}}, QuadBit::bit(127) | QuadBit{1, 0}};
  // About a third of the values get an empty high half, so numbers that fit one word are covered
  // too. A braced list is evaluated left to right, so the low half is drawn first and the sequence
  // stays the same from run to run.
  for (int i = 0; i < 200; ++i) values.push_back({rng(), rng() % 3 ? rng() : 0});
  for (QuadBit a : values) {
    for (int s : {0, 1, 2, 63, 64, 65, 127}) {
      ASSERT_EQ(wide(a << s), wide(a) << s) << s;
      ASSERT_EQ(wide(a >> s), wide(a) >> s) << s;
    }
    // Kept out of the loop above because shifting the compiler's 128-bit type by 128 is undefined,
    // so there is nothing to compare with; the expected result is stated directly.
    ASSERT_EQ(a << 128, QuadBit::kZero);
    ASSERT_EQ(a >> 128, QuadBit::kZero);
    ASSERT_EQ(a.shl1(), a << 1);
    // The fixed partners are 0, 1, bit 64, bit 127, and bit 127 together with bit 0; the last is a
    // random value.
    for (QuadBit b : {values[0], values[2], values[4], values[5], values[8], values.back()}) {
      ASSERT_EQ(wide(a + b), wide(a) + wide(b));
      ASSERT_EQ(wide(a - b), wide(a) - wide(b));  // borrows from hi, wrapping past bit 127
      ASSERT_EQ(a > b, wide(a) > wide(b));
      ASSERT_EQ(a >= b, wide(a) >= wide(b));
      ASSERT_EQ(a == b, wide(a) == wide(b));
    }
    ASSERT_EQ(static_cast<bool>(a), wide(a) != 0);
    ASSERT_EQ(tera_word_core::bits(a), std::popcount(a.lo) + std::popcount(a.hi));
    // Zero has no highest or lowest bit, and the two searches below would never find one and would
    // run out of the valid shift range.
    if (a) {
      const Wide w = wide(a);
      int hi = 127, lo = 0;
      while (!((w >> hi) & 1)) --hi;
      while (!((w >> lo) & 1)) ++lo;
      ASSERT_EQ(tera_word_core::highest_index(a), hi);
      ASSERT_EQ(tera_word_core::lowest_index(a), lo);
      ASSERT_EQ(tera_word_core::highest(a), QuadBit::bit(hi));
      ASSERT_EQ(tera_word_core::lowest(a), QuadBit::bit(lo));
    }
  }
  // The borrow of 0 - 1 reaches bit 127; the mask helpers at the word boundaries.
  EXPECT_EQ((QuadBit::kZero - QuadBit{1, 0}), QuadBit::kOnes);
  EXPECT_EQ((tera_word_core::low_mask<QuadBit>(128)), QuadBit::kOnes);
  EXPECT_EQ((tera_word_core::low_mask<QuadBit>(127)), QuadBit::kOnes >> 1);
  EXPECT_EQ(tera_word_core::top_bit<QuadBit>(128), QuadBit::bit(127));
  // The argument is a width, not an index: 65 positions have their top at bit 64, the lowest bit
  // of the high half.
  EXPECT_EQ(tera_word_core::top_bit<QuadBit>(65), QuadBit::bit(64));
  EXPECT_TRUE(tera_word_core::test(QuadBit::bit(127), 127));
  // An index past the last bit reads as unset, even with every bit set.
  EXPECT_FALSE(tera_word_core::test(QuadBit::kOnes, 128));
}

TEST(TeraQuadWord, BuildCutsAt127Positions) {
  TeraQuadWord w;
  EXPECT_EQ(w.build(u(std::string(64, 'a'))), 64);
  EXPECT_EQ(w.length(), 64);
  // A longer word is cut, not refused, and the return value tells how many positions were kept.
  EXPECT_EQ(w.build(u(std::string(150, 'a'))), 127);
  // The distance is taken against the first 127 positions.
  EXPECT_EQ(w.leven(u(std::string(127, 'a')), nullptr, 0), 0);
  // All 127 kept positions match, and the other 150 - 127 = 23 characters of the text cost one
  // each.
  EXPECT_EQ(w.leven(u(std::string(150, 'a')), nullptr, 0), 23);
  EXPECT_EQ(w.build(nullptr), -1);
  // After the failed build there is no word to compare with, so even a valid text gives -1. The
  // second object has a valid word, so there the null text causes the -1.
  EXPECT_EQ(w.leven(u("a"), nullptr, 0), -1);
  TeraQuadWord v;
  v.build(u("ab"));
  EXPECT_EQ(v.leven(nullptr, nullptr, 0), -1);
  EXPECT_EQ(v.lcs(nullptr, nullptr), -1);
  EXPECT_EQ(v.count(nullptr, nullptr, 0), -1);
  // x and y lie outside the match, and these options make dropping them free at both ends.
  EXPECT_EQ(v.leven(u("xaby"), nullptr, Opt::DELETE_SUFFIX | DP), 0);
}

TEST(TeraQuadWord, CountReads128Positions) {
  TeraQuadWord w;
  w.build(u(std::string(100, 'a')));
  // The text is one position longer than the 128 that are read, so its last character must not
  // show up in the recorded values.
  EXPECT_EQ(w.count(u(std::string(129, 'a')), record, 0), 1100);
  EXPECT_EQ(g_call.q, 100);
  EXPECT_EQ(g_call.e, 128);
  // Positions 100..127 of the text meet no word position.
  EXPECT_EQ(g_call.k, 100);
}

// Words of 64..127 positions against texts of 0..140 positions, checked against plain tables.
TEST(TeraQuadWordOracle, LevenLcsCount) {
  std::mt19937_64 rng(161);
  for (int round = 0; round < 150; ++round) {
    const int alphabet = 2 + static_cast<int>(rng() % 3);
    // Every fourth round takes an end of the range, 64 or 127 by turns; the others draw from 64 to
    // 127.
    const int m = round % 4 == 0 ? (round % 8 ? 64 : 127) : 64 + static_cast<int>(rng() % 64);
    // Every thirteenth round uses an empty text; the rest go up to 140, past the 128 positions the
    // count reads.
    const int n = round % 13 == 0 ? 0 : static_cast<int>(rng() % 141);
    const bool glob = rng() % 2;
    const std::string word = word_ref_random(rng, m, alphabet, glob);
    const std::string text = word_ref_random(rng, n, alphabet, glob);
    TeraQuadWord w;
    ASSERT_EQ(w.build(u(word)), m);
    // A fatal failure inside the helper leaves just the helper; this wrapper makes it end the test
    // as well.
    ASSERT_NO_FATAL_FAILURE(expect_leven_and_factor(w, Sample{word, text, m, n}));
    const WordRefMatches mt = word_ref_matches(word, text);
    const std::string what = std::to_string(round);
    ASSERT_EQ(w.lcs(u(text), nullptr), word_ref_lcs(mt.eq, m, n)) << what;
    if (!glob) {
      int hits = 0;
      // The count compares equal positions, so it is the sum of the table's diagonal: "abc" with
      // "abd" gives 2.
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
    // Every fifth round uses 63 positions, the longest word taken for both forms here. Length 0
    // can be drawn as well.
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
      if (n <= 64) {
        ASSERT_EQ(q.count(u(text), nullptr, options), s.count(u(text), nullptr, options)) << round;
      }
    }
    // Takes no options, so one comparison per pair is enough. It runs for texts of any drawn
    // length, unlike the count.
    ASSERT_EQ(q.lcs(u(text), nullptr), s.lcs(u(text), nullptr)) << round;
  }
}

}  // namespace

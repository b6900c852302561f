/*
 * Checks a counter with one small number per bit lane against the same arithmetic done on plain
 * integers. Helpers build random rows, add them up lane by lane, or load chosen values into a
 * counter, and the tests compare the two sides through value(), the level words and the filters.
 * Candidate extraction has a slow model of its own, plain_cands, which fills a second result with
 * the same settings; describe() turns both results into text, so order and qualities must match
 * too. Rows are added first, then finish() is called, and the counter is read after that. Random
 * engines have fixed seeds, so a failing round can be repeated.
 */
#include "kernel/tera/bits/tera_proc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/score/tera_eval.h"
#include "testing/quiet_reporter.h"
#include "testing/succeeded.h"

namespace {

using Word = TeraProc::Word;
using Rows = std::vector<std::vector<Word>>;

// Highest value that fits in `levels` bits: 3 levels give 7, 4 give 15. The shift is on int, so
// `levels` must stay at 30 or below.
int max_of(int levels) {
  return (1 << levels) - 1;
}

// Rows of `words` words with each bit set with probability `density` / 8.
Rows random_rows(std::mt19937_64& rng, int count, int words, int density) {
  Rows rows(count, std::vector<Word>(words));
  for (auto& row : rows)
    for (Word& w : row) {
      // Each AND with a fresh random word halves the share of set bits. Density 8 draws nothing
      // and keeps all ones, 7 leaves about half the bits, 6 about a quarter.
      w = ~Word{0};
      for (int i = density; i < 8; ++i) w &= rng();
      // Eight ANDs would still leave about one bit in 256, so density 0 is forced to truly empty
      // words.
      if (density == 0) w = 0;
    }
  return rows;
}

// Lane 70 is bit 6 of word 1. The row must have a word for the lane, as nothing is checked here.
bool bit(const std::vector<Word>& row, int lane) {
  return (row[lane / 64] >> (lane % 64)) & 1;
}

// Every lane's counter as the plain sum of its row bits, saturated at the top.
std::vector<int> plain_counts(const Rows& rows, int lanes, int levels) {
  std::vector<int> out(lanes, 0);
  for (const auto& row : rows)
    for (int l = 0; l < lanes; ++l) out[l] += bit(row, l);
  // One clamp after the whole sum gives the same as a counter that sticks at its top, because rows
  // only add.
  for (int& v : out) v = std::min(v, max_of(levels));
  return out;
}

std::vector<int> counts_of(const TeraProc& proc, int lanes) {
  std::vector<int> out(lanes);
  for (int l = 0; l < lanes; ++l) out[l] = proc.value(l);
  return out;
}

// A counter over `values.size()` lanes holding those values, filled row by row.
std::unique_ptr<TeraProc> proc_of(const std::vector<int>& values, int levels) {
  // Values are written in unary: lane l is set in rows 0 to values[l] - 1, so a value of 3 sets
  // the lane in rows 0, 1 and 2. The values must fit in `levels`, or the counter saturates and no
  // longer holds them.
  int lanes = static_cast<int>(values.size());
  auto proc = std::make_unique<TeraProc>(levels, lanes);
  // The row count is the largest value. An empty vector has no largest element to dereference,
  // hence the guard.
  int top = values.empty() ? 0 : *std::max_element(values.begin(), values.end());
  Rows rows(top, std::vector<Word>((lanes + 63) / 64, 0));
  for (int l = 0; l < lanes; ++l)
    for (int r = 0; r < values[l]; ++r) rows[r][l / 64] |= Word{1} << (l % 64);
  for (const auto& row : rows) proc->add(row.data());
  proc->finish();
  return proc;
}

TEST(TeraProc, RowsAddUpToPlainCountsInEveryLane) {
  std::mt19937_64 rng(11);
  // Lane counts sit on both sides of a word boundary, and the row counts below sit on both sides
  // of 8 and 16.
  for (int lanes : {1, 63, 64, 65, 200, 1000})
    for (int levels : {3, 4, 5, 9, 17})
      for (int count : {0, 1, 7, 8, 9, 15, 16, 17, 300}) {
        SCOPED_TRACE(testing::Message()
                     << lanes << " lanes, " << levels << " levels, " << count << " rows");
        int words = (lanes + 63) / 64;
        Rows rows = random_rows(rng, count, words, static_cast<int>(rng() % 9));
        TeraProc proc(levels, lanes);
        // Null rows count as added and change nothing.
        for (size_t r = 0; r < rows.size(); ++r) {
          proc.add(rows[r].data());
          if (r % 5 == 2) proc.add(nullptr);
        }
        // Saturation is not a failure here: finish() still returns 0 and overflowed() reports it.
        ASSERT_EQ(proc.finish(), 0);
        // Null rows follow rows 2, 7, 12 and so on, which makes (count + 2) / 5 of them. With 8
        // rows they follow rows 2 and 7, so 10 rows are expected.
        EXPECT_EQ(proc.rows_added(), count + (count + 2) / 5);
        std::vector<int> want = plain_counts(rows, lanes, levels);
        ASSERT_EQ(counts_of(proc, lanes), want);
        // Thirty levels act as no ceiling at all, as at most 300 rows are added.
        std::vector<int> unsaturated = plain_counts(rows, lanes, 30);
        // Only lanes inside the counter are examined, although the random rows also have bits set
        // past the last lane. Those bits must not raise the overflow flag.
        bool over = std::any_of(unsaturated.begin(), unsaturated.end(),
                                [&](int v) { return v > max_of(levels); });
        EXPECT_EQ(proc.overflowed(), over);
        // Each level must have words to read, even a high one that no carry ever reached.
        for (int k = 0; k < levels; ++k) EXPECT_NE(proc.level(k), nullptr) << k;

        proc.half();
        // Halving applies to the saturated value and rounds down: a lane stuck at 7 becomes 3,
        // whatever its true sum was.
        for (int& v : want) v /= 2;
        EXPECT_EQ(counts_of(proc, lanes), want);
      }
}

TEST(TeraProc, SmallCasesOfRowCounting) {
  // No row at all: zero levels 0 to 2.
  TeraProc none(3, 100);
  none.finish();
  for (int k = 0; k < 3; ++k) {
    ASSERT_NE(none.level(k), nullptr);
    // 100 lanes take two words, so both are checked.
    EXPECT_TRUE(TeraProc::is_empty(2, none.level(k)));
  }
  // Eight full rows on four levels reach 8, which needs level 3.
  std::vector<Word> ones(2, ~Word{0});
  TeraProc eight(4, 128);
  for (int i = 0; i < 8; ++i) eight.add(ones.data());
  eight.finish();
  // First and last lane of each of the two words.
  for (int lane : {0, 63, 64, 127}) EXPECT_EQ(eight.value(lane), 8);
  EXPECT_FALSE(eight.overflowed());
  // The same on three levels saturates at 7.
  TeraProc small(3, 128);
  for (int i = 0; i < 8; ++i) small.add(ones.data());
  small.finish();
  EXPECT_EQ(small.value(5), 7);
  EXPECT_TRUE(small.overflowed());
}

TEST(TeraProc, SetFillsEveryCounterAndMinusOneKeepsContents) {
  TeraProc proc(4, 100);
  proc.set(5);
  // The second word holds lanes 64 to 99, which is 36 lanes, so only its low 36 bits may be set.
  const Word all = ~Word{0}, tail = (Word{1} << 36) - 1;
  // 5 is binary 0101: levels 0 and 2 are full, levels 1 and 3 are empty.
  EXPECT_EQ(proc.level(0)[0], all);
  EXPECT_EQ(proc.level(0)[1], tail);  // lanes past 100 stay 0
  EXPECT_EQ(proc.level(1)[0], 0u);
  EXPECT_EQ(proc.level(2)[0], all);
  EXPECT_EQ(proc.level(3)[1], 0u);
  for (int lane : {0, 50, 99}) EXPECT_EQ(proc.value(lane), 5);
  // Lane 100 lies in the last word but outside the counter, so it must read 0 rather than 5.
  EXPECT_EQ(proc.value(100), 0);
  proc.set(-1);
  EXPECT_EQ(proc.value(42), 5);
  proc.set(99);  // does not fit in four levels
  EXPECT_EQ(proc.value(42), 15);
}

TEST(TeraProc, ReduceLimitsTheWordsAndResetRestoresThem) {
  TeraProc proc(4, 640);
  proc.set(0);
  // 130 lanes round up to three words, (130 + 63) / 64 = 3.
  EXPECT_EQ(proc.reduce(130), 3);
  EXPECT_EQ(proc.reduce(1000), 3);  // never raised
  proc.set(9);
  // After the cut to three words, set() reaches lanes 0 to 191 and lane 192 reads 0.
  EXPECT_EQ(proc.value(191), 9);
  EXPECT_EQ(proc.value(192), 0);
  Word out[10];
  EXPECT_SETUP(proc.filter(out, 1, 0, 10));
  EXPECT_EQ(out[2], ~Word{0});
  // Word 3 is past the reduced length, yet the filter has to write it. `out` starts uninitialised,
  // so a skipped word would show up as garbage.
  EXPECT_EQ(out[3], 0u);
  // Unlike set(), reset() brings back all ten words before it fills them, so the last lane holds 2
  // again.
  proc.reset(2);
  EXPECT_EQ(proc.word_len(), 10);
  EXPECT_EQ(proc.value(639), 2);
}

TEST(TeraProc, ColumnSumsMatchPlainCounts) {
  std::mt19937_64 rng(12);
  for (int n : {0, 1, 5, 6, 7, 8, 9, 15, 16, 63, 64, 65, 200, 1000})
    for (int levels : {3, 6, 7, 10, 17}) {
      SCOPED_TRACE(testing::Message() << n << " words, " << levels << " levels");
      Rows words = random_rows(rng, 1, n, static_cast<int>(rng() % 9));
      TeraProc proc(levels, 4 * 64);
      // A known value in all four columns shows two things at once: the sum replaces the 3 in
      // column 2 instead of adding to it, and the neighbouring column keeps its 3.
      proc.set(3);
      ASSERT_EQ(proc.add_array(2, n, words[0].data()), 0);
      for (int lane = 0; lane < 64; ++lane) {
        // Each input word is one row for the 64 lanes of the column, so a lane's sum is the number
        // of words with its bit set.
        int want = 0;
        for (int i = 0; i < n; ++i) want += (words[0][i] >> lane) & 1;
        ASSERT_EQ(proc.value(128 + lane), std::min(want, max_of(levels))) << lane;
        ASSERT_EQ(proc.value(64 + lane), 3);  // other columns untouched
      }
      // add_64 takes at most 63 words and needs six levels, which is just enough for a sum of 63.
      // With fewer levels it must return -1.
      if (n < 64) {
        int out[64];
        TeraProc col(levels, 64);
        col.set(0);
        ASSERT_EQ(col.add_64(0, n, words[0].data(), levels < 6 ? nullptr : out),
                  levels < 6 ? -1 : 0);
        if (levels < 6) continue;
        // The second call adds the same words without an output array. The column must still hold
        // a single sum, so a call replaces the contents and does not accumulate.
        ASSERT_EQ(col.add_64(0, n, words[0].data(), nullptr), 0);
        for (int lane = 0; lane < 64; ++lane) {
          EXPECT_EQ(out[lane], proc.value(128 + lane));
          EXPECT_EQ(col.value(lane), proc.value(128 + lane));
        }
      }
    }
}

TEST(TeraProc, ColumnOperationsRefuseColumnsOutside) {
  QuietReporter quiet;
  TeraProc proc(6, 128);
  proc.set(0);
  Word w[2] = {1, 2};
  // 128 lanes make columns 0 and 1, so column 2 is the first one outside.
  EXPECT_EQ(proc.add_array(2, 2, w), -1);
  EXPECT_EQ(proc.add_array(-1, 2, w), -1);
  EXPECT_EQ(proc.diff_array(2, 1, w, w, 0), -1);
  // One word too many for the 63 that add_64 accepts; the next line has one level too few.
  EXPECT_EQ(proc.add_64(0, 64, w, nullptr), -1);
  EXPECT_EQ(TeraProc(5, 64).add_64(0, 2, w, nullptr), -1);
  // The column is valid here. The refusal is for the third argument, the amount to add, which must
  // not be negative.
  EXPECT_EQ(proc.copy_value(0, &proc, -1), -1);
}

TEST(TeraProc, DifferencesMatchPlainArithmetic) {
  std::mt19937_64 rng(13);
  struct Case {
    int n, start, levels;
  };
  // Each case is a number of pairs, a start value and a level count. A start of -1 continues from
  // the column's own counters, and some starts lie above what the levels hold, such as 1000 on
  // nine levels, whose top is 511.
  const Case cases[] = {{0, 3, 4},   {0, 0, 4},   {3, 0, 3},    {6, 0, 4},   {7, 0, 4},
                        {8, 0, 6},   {20, 0, 6},  {5, -1, 4},   {9, -1, 5},  {70, -1, 8},
                        {4, 2, 3},   {9, 11, 5},  {16, 40, 6},  {100, 7, 7}, {300, 200, 8},
                        {8, 100, 6}, {64, 63, 6}, {2, 1000, 9}, {33, 5, 4},  {1, -1, 3}};
  for (const Case& c : cases)
    for (int round = 0; round < 4; ++round) {
      SCOPED_TRACE(testing::Message() << c.n << " pairs, start " << c.start << ", " << c.levels
                                      << " levels, round " << round);
      Rows plus = random_rows(rng, 1, c.n, static_cast<int>(rng() % 9));
      Rows minus = random_rows(rng, 1, c.n, static_cast<int>(rng() % 9));
      std::vector<int> before(64);
      for (int& v : before) v = static_cast<int>(rng() % (max_of(c.levels) + 1));
      auto proc = proc_of(before, c.levels);
      ASSERT_EQ(proc->diff_array(0, c.n, plus[0].data(), minus[0].data(), c.start), 0);
      for (int lane = 0; lane < 64; ++lane) {
        long long want = c.start < 0 ? before[lane] : c.start;
        // Bits become int before the subtraction, so a lane with only its minus bit set gives -1
        // and does not wrap.
        for (int i = 0; i < c.n; ++i)
          want += static_cast<int>((plus[0][i] >> lane) & 1) -
                  static_cast<int>((minus[0][i] >> lane) & 1);
        // The limits apply to the final sum, not to each step. Starting at 100 with 8 pairs on six
        // levels, the true result is between 92 and 108, so every lane must read 63.
        want = std::clamp<long long>(want, 0, max_of(c.levels));
        ASSERT_EQ(proc->value(lane), want) << lane;
      }
    }
}

TEST(TeraProc, CopyValueAddsAndReportsSaturation) {
  std::mt19937_64 rng(14);
  for (int src_levels : {3, 5, 8})
    for (int levels : {3, 5, 8})
      for (int add : {0, 1, 6, 40}) {
        SCOPED_TRACE(testing::Message() << src_levels << " -> " << levels << " levels, +" << add);
        std::vector<int> values(128);
        // Source values are kept within what both counters can hold, so any saturation comes from
        // the added amount.
        for (int& v : values)
          v = static_cast<int>(rng() % (max_of(std::min(src_levels, levels)) + 1));
        auto src = proc_of(values, src_levels);
        TeraProc dst(levels, 128);
        // The 1 in every lane shows that column 1 is overwritten, not added to, and that column 0
        // is left alone.
        dst.set(1);
        int rc = dst.copy_value(1, src.get(), add);
        bool over = false;
        for (int lane = 0; lane < 64; ++lane) {
          int sum = values[64 + lane] + add;
          over |= sum > max_of(levels);
          ASSERT_EQ(dst.value(64 + lane), std::min(sum, max_of(levels))) << lane;
          ASSERT_EQ(dst.value(lane), 1);
        }
        // A return of 1 means at least one lane was cut to the top. On three levels, 5 + 6 = 11 is
        // stored as 7 and reported.
        EXPECT_EQ(rc, over ? 1 : 0);
      }
}

TEST(TeraProc, FiltersMarkCountersAtTheThreshold) {
  std::mt19937_64 rng(15);
  for (int levels : {3, 4, 6}) {
    std::vector<int> values(300);
    for (int& v : values) v = static_cast<int>(rng() % (max_of(levels) + 1));
    auto proc = proc_of(values, levels);
    for (int threshold = 0; threshold <= max_of(levels); ++threshold) {
      // The fill pattern reveals stray writes: the call covers three words starting at word 1, so
      // words 0 and 4 must keep it.
      std::vector<Word> out(5, 0x5555);
      ASSERT_EQ(proc->filter(out.data(), threshold, 1, 3), 0);
      EXPECT_EQ(out[0], 0x5555u);
      EXPECT_EQ(out[4], 0x5555u);
      // Threshold 0 marks every lane, including those whose counter is 0.
      for (int lane = 64; lane < 256; ++lane)
        ASSERT_EQ(bit(out, lane), values[lane] >= threshold) << threshold << " " << lane;
      Word mini = 0;
      ASSERT_EQ(proc->mini_filter(&mini, threshold), 0);
      for (int lane = 0; lane < 64; ++lane)
        ASSERT_EQ((mini >> lane) & 1, values[lane] >= threshold ? 1u : 0u);
    }
    std::vector<Word> out(5, 7);
    // A threshold no counter can reach is refused with -1 and leaves the output as it was, instead
    // of clearing it.
    EXPECT_EQ(proc->filter(out.data(), max_of(levels) + 1, 0, 5), -1);
    EXPECT_EQ(out, std::vector<Word>(5, 7));
    Word mini = 7;
    EXPECT_EQ(proc->mini_filter(&mini, 1 << levels), -1);
    EXPECT_EQ(mini, 7u);
  }
}

TEST(TeraProc, MostAndBestFindTheLargestCounter) {
  std::mt19937_64 rng(16);
  for (int round = 0; round < 200; ++round) {
    int lanes = 1 + static_cast<int>(rng() % 700);
    int levels = 3 + static_cast<int>(rng() % 6);
    // The largest possible value varies from round to round, so the upper levels are often unused
    // and the search must start lower.
    int spread = 1 + static_cast<int>(rng() % max_of(levels));
    std::vector<int> values(lanes);
    for (int& v : values) v = rng() % 3 ? 0 : static_cast<int>(rng() % (spread + 1));
    auto proc = proc_of(values, levels);
    int words = (lanes + 63) / 64;
    std::vector<Word> mask(words, 0);
    for (int l = 0; l < lanes; ++l)
      if (rng() % 4 == 0) mask[l / 64] |= Word{1} << (l % 64);
    SCOPED_TRACE(round);

    int best = *std::max_element(values.begin(), values.end());
    // most() is the index of the highest level in use: a best value of 5 has three bits and gives
    // 2. Best values 0 and 1 both give 0, so a 0 does not prove the counter is empty.
    EXPECT_EQ(proc->most(), best >= 2 ? std::bit_width(static_cast<unsigned>(best)) - 1 : 0);
    for (bool masked : {false, true})
      for (int random : {0, 1}) {
        int top = 0, lowest = -1;
        for (int l = 0; l < lanes; ++l) {
          if (masked && !bit(mask, l)) continue;
          // Strictly greater keeps the lowest lane among equals, which is the lane expected when
          // `random` is 0.
          if (values[l] > top) top = values[l], lowest = l;
        }
        // No counter can hold -7, so a best value that was never written is noticed.
        int value = -7;
        int lane = proc->get_best(&value, masked ? mask.data() : nullptr, random);
        // Without any nonzero counter among the permitted lanes there is no best lane, even when
        // the mask itself has bits set.
        if (lowest < 0) {
          EXPECT_EQ(lane, -1);
          continue;
        }
        EXPECT_EQ(value, top);
        ASSERT_GE(lane, 0);
        // With `random` set, any lane that ties for the top is accepted; the lowest one is
        // required only further down.
        EXPECT_EQ(values[lane], top);
        if (masked) {
          EXPECT_TRUE(bit(mask, lane));
        }
        if (!random) {
          EXPECT_EQ(lane, lowest);
        }
      }
  }
  TeraProc zero(4, 100);
  zero.finish();
  int value = 0;
  EXPECT_EQ(zero.get_best(&value, nullptr, 0), -1);
  EXPECT_EQ(zero.most(), 0);
}

TEST(TeraProc, WordHelpersMatchPlainLoops) {
  std::mt19937_64 rng(17);
  for (int n : {0, 1, 5, 8, 13, 40}) {
    Rows r = random_rows(rng, 2, n, static_cast<int>(rng() % 9));
    const Word* a = r[0].data();
    const Word* b = r[1].data();
    std::vector<Word> out(n), want(n);
    // Runs the operation word by word into `want` and returns a copy, so the expected vector is
    // rebuilt for each comparison.
    auto each = [&](auto f) {
      for (int i = 0; i < n; ++i) want[i] = f(a[i], b[i]);
      return want;
    };
    TeraProc::bit_not(n, a, out.data());
    EXPECT_EQ(out, each([](Word x, Word) { return ~x; }));
    TeraProc::bit_or(n, a, b, out.data());
    EXPECT_EQ(out, each([](Word x, Word y) { return x | y; }));
    TeraProc::bit_or_not(n, a, b, out.data());
    EXPECT_EQ(out, each([](Word x, Word y) { return x | ~y; }));
    TeraProc::bit_and(n, a, b, out.data());
    EXPECT_EQ(out, each([](Word x, Word y) { return x & y; }));
    TeraProc::bit_and_not(n, a, b, out.data());
    EXPECT_EQ(out, each([](Word x, Word y) { return x & ~y; }));

    // Filled in ascending order, which gives the expected order for get_bits(), the expected
    // first() and the sorted range that binary_search needs.
    std::vector<int> set_bits;
    int and_bits = 0;
    for (int l = 0; l < n * 64; ++l) {
      if (bit(r[0], l)) set_bits.push_back(l);
      and_bits += bit(r[0], l) && bit(r[1], l);
    }
    EXPECT_EQ(TeraProc::is_empty(n, a), set_bits.empty() ? 1 : 0);
    EXPECT_EQ(TeraProc::num_bits(n, a), static_cast<int>(set_bits.size()));
    EXPECT_EQ(TeraProc::num_and_bits(n, a, b), and_bits);
    EXPECT_EQ(TeraProc::first(n, a), set_bits.empty() ? -1 : set_bits[0]);
    int any = TeraProc::any(n, a);
    if (set_bits.empty())
      EXPECT_EQ(any, -1);
    else
      EXPECT_TRUE(std::binary_search(set_bits.begin(), set_bits.end(), any));
    std::vector<int> listed(set_bits.size() + 1, -1);
    // The limit is often below the number of set bits, to exercise the cut: 10 bits give a limit
    // of 6. With no bits it is 1 and nothing may be listed.
    int max = static_cast<int>(set_bits.size()) / 2 + 1;
    int got = TeraProc::get_bits(n, a, listed.data(), max);
    ASSERT_EQ(got, std::min<int>(max, static_cast<int>(set_bits.size())));
    for (int i = 0; i < got; ++i) EXPECT_EQ(listed[i], set_bits[i]);

    std::vector<Word> zero(n), one(n), from(r[0]), to(n);
    // init_select splits the lanes in two: `one` receives the words of `a`, `zero` their
    // complement, and the return value is the number of set bits.
    EXPECT_EQ(TeraProc::init_select(n, zero.data(), one.data(), a),
              static_cast<int>(set_bits.size()));
    EXPECT_EQ(one, r[0]);
    TeraProc::bit_not(n, a, out.data());
    EXPECT_EQ(zero, out);
    // select moves the lanes marked in `b` out of `from` into `to` and returns how many moved, so
    // no lane ends up in both.
    EXPECT_EQ(TeraProc::select(n, from.data(), to.data(), b), and_bits);
    EXPECT_EQ(to, each([](Word x, Word y) { return x & y; }));
    EXPECT_EQ(from, each([](Word x, Word y) { return x & ~y; }));
  }
  Word w[8];
  for (Word& x : w) x = rng();
  int out[64];
  // The eight words are the bit planes of 64 bytes: word k supplies bit k of each output. A lane
  // set in words 0 and 3 only comes out as 9.
  TeraProc::transpose_byte(w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7], out);
  int out32[32];
  // The 32-bit overload sees the low half of the same words, so its results must equal the first
  // 32 of the wide form.
  TeraProc::transpose_byte(uint32_t(w[0]), uint32_t(w[1]), uint32_t(w[2]), uint32_t(w[3]),
                           uint32_t(w[4]), uint32_t(w[5]), uint32_t(w[6]), uint32_t(w[7]), out32);
  for (int l = 0; l < 64; ++l) {
    int want = 0;
    for (int k = 0; k < 8; ++k) want += static_cast<int>((w[k] >> l) & 1) << k;
    EXPECT_EQ(out[l], want);
    if (l < 32) {
      EXPECT_EQ(out32[l], want);
    }
  }
}

TEST(TeraProc, ExactFormAndsEveryRowIntoTheTarget) {
  std::mt19937_64 rng(18);
  for (int count : {0, 1, 8, 9, 17}) {
    Rows rows = random_rows(rng, count, 3, 7);
    std::vector<Word> target(3, ~Word{0}), want(3, ~Word{0});
    // 138 lanes are two full words and 10 bits, so the last word starts with only its valid lanes
    // set.
    target[2] = want[2] = (Word{1} << 10) - 1;
    for (const auto& row : rows)
      for (int i = 0; i < 3; ++i) want[i] &= row[i];
    // This form works on the caller's own words: `target` is the starting set and holds the result
    // after finish(), so it must outlive the counter's use.
    TeraProc exact(target.data(), 138);
    for (const auto& row : rows) exact.add(row.data());
    exact.finish();
    EXPECT_EQ(target, want) << count;
    EXPECT_EQ(exact.most(), 0);

    // The limit of three candidates is well below the usual number of set lanes, yet all of them
    // must arrive.
    TeraResult result("q", 0, 3, 255, nullptr);
    int set = TeraProc::num_bits(3, want.data());
    // Without counters no model is needed, so the function pointer is null. Here the return value
    // is the number of lanes delivered, not the 0 that the counting form returns on success.
    EXPECT_EQ(exact.get_cands(1000, 0, nullptr, 4, nullptr, 0, &result, 0), set);
    // Every set lane at 255 (one group is never cut by the candidate limit), highest first.
    std::vector<uint32_t> ids;
    for (TeraCandGroup* g = result.groups; g; g = g->next) {
      EXPECT_EQ(g->qual, 255);
      for (TeraCand* c = g->cands; c; c = c->next) ids.push_back(c->info);
    }
    std::vector<uint32_t> all;
    for (int l = 0; l < 138; ++l)
      if (bit(want, l)) all.push_back(1000 + l);
    // The order of ids within the group is not part of this check.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, all);
  }
}

// --- Candidate extraction against a plain reading of the counts ------------------------------

// What get_cands must add, read from plain per-lane counters in the same order.
void plain_cands(const std::vector<int>& values, int base, int max_len, const int* len_sum,
                 int query_len, TeraEval::ModelFunc raw_model, int biseq, TeraResult* result,
                 int as_groups) {
  const int lanes = static_cast<int>(values.size());
  const int words = (lanes + 63) / 64;
  // BISEQ counters run in half units, so the query length doubles to match; the entry classes are
  // doubled in the same way by `cls` below.
  const int q2 = biseq ? 2 * query_len : query_len;
  // A quality is 0..255 whatever the model makes of a value above the length it divides by.
  auto model = [&](int q, int v, int len) { return std::clamp(raw_model(q, v, len), 0, 255); };
  int best = *std::max_element(values.begin(), values.end());
  int top = best >= 2 ? std::bit_width(static_cast<unsigned>(best)) - 1 : 0;
  // One past the highest value the levels in use can express. A best value of 5 gives top 2 and n
  // 8, so scans start at 7.
  const int n = 2 << top;
  // Lanes in the first `w` words whose counter is exactly `v`, in ascending order.
  auto lanes_of = [&](int v, int w) {
    std::vector<int> out;
    for (int l = 0; l < std::min(lanes, 64 * w); ++l)
      if (values[l] == v) out.push_back(l);
    return out;
  };
  std::vector<uint32_t> group;
  // Hands the collected ids over as a single candidate. They are copied into the result's arena
  // because `group` is cleared and reused for the next value.
  auto flush = [&](int q) {
    if (group.empty()) return;
    auto* ids = result->arena.arena.alloc_array<uint32_t>(static_cast<int64_t>(group.size()));
    std::copy(group.begin(), group.end(), ids);
    result->add(q, new TeraCand(static_cast<int>(group.size()), ids, nullptr));
    group.clear();
  };
  // When the quality depends on the value alone, all lanes of a value score alike and the lowest
  // value worth visiting can be found from lane totals.
  if (!TeraEval::needs_entry_length(raw_model)) {
    int low = 0;
    long long sum = 0;
    for (int v = n - 1; v >= 0; --v) {
      sum += static_cast<long long>(lanes_of(v, words).size());
      // The value that reaches the limit is itself still scanned. With three lanes of 5, one of 4
      // and a limit of 4, the totals are 3 and then 4, so `low` is 4 and the 3s are not visited.
      if (sum >= result->num_cands || model(q2, v, 0) < result->min_value) {
        low = v;
        break;
      }
    }
    // Value 0 is never a candidate, even if `low` stayed at 0 because neither stop condition was
    // met.
    for (int v = n - 1; v >= std::max(low, 1); --v) {
      int h = model(q2, v, 0);
      std::vector<int> ls = lanes_of(v, words);
      // Lanes go from highest to lowest here, while the entry-length branch goes upwards. The
      // comparison is sensitive to order, so this has to stay as it is. Acceptance is asked again
      // before every lane, as earlier additions can change the answer.
      for (auto it = ls.rbegin(); it != ls.rend() && result->accept(h); ++it) {
        if (as_groups)
          group.push_back(static_cast<uint32_t>(base + *it));
        else
          result->add(h, base + *it);
      }
      flush(h);
    }
    return;
  }
  auto cls = [&](int c) { return biseq ? 2 * c : c; };
  // For each value, the number of leading words that can hold a lane good enough for the minimum
  // quality.
  std::vector<int> look(n, 0);
  // `c` is the longest class that still reaches the minimum. It is not reset between values, since
  // a smaller value cannot make a longer class acceptable.
  int stop = 0, c = max_len;
  for (int v = n - 1; v >= 1; --v) {
    while (c >= 0 && model(q2, v, cls(c)) < result->min_value) --c;
    // No class is left that could qualify, so this value and all lower ones are dropped; the
    // second loop stops just above `stop`.
    if (c < 0 || len_sum[c] < base) {
      stop = v;
      break;
    }
    // Rounded up to whole words: a class ending 70 lanes after `base` needs two. The last word may
    // thus include lanes of longer classes, which the accept check below turns away.
    look[v] = std::min(words, (len_sum[c] - base + 63) / 64);
  }
  for (int v = n - 1; v > stop; --v) {
    // A lane that counts v normally has at least length v, so smaller classes need no look. In
    // half units value 5 starts at class 3. The cap covers values above the longest class.
    int j = std::min(biseq ? (v + 1) / 2 : v, max_len);
    int last = -1;
    for (int lane : lanes_of(v, look[v])) {
      int id = base + lane;
      while (j <= max_len && id >= len_sum[j]) ++j;
      // The lane lies beyond the end of the last class and so has no length to score with.
      if (j > max_len) break;
      int h = model(q2, v, cls(j));
      // Ids ascend and so do their classes, so the later lanes of this value are no shorter and
      // the first refusal ends it.
      if (!result->accept(h)) break;
      // A group takes the quality of its last accepted lane, not that of the lane which was
      // refused.
      last = h;
      if (as_groups)
        group.push_back(static_cast<uint32_t>(id));
      else
        result->add(h, id);
    }
    flush(last);
  }
}

// Writes the minimum, the best rejected quality and the groups in list order, for example " [255]
// 17 {3,40}" for a single id followed by an id group. Two results match only if all of this
// agrees.
std::string describe(const TeraResult& r) {
  std::string out =
      "min " + std::to_string(r.min_value) + " rejected " + std::to_string(r.best_rejected) + ":";
  for (TeraCandGroup* g = r.groups; g; g = g->next) {
    out += " [" + std::to_string(g->qual) + "]";
    for (TeraCand* c = g->cands; c; c = c->next) {
      const uint32_t* ids = nullptr;
      int n = c->get(&ids);
      // A null id pointer marks a single candidate, and get() has then returned the id itself
      // rather than a count.
      if (!ids) {
        out += " " + std::to_string(n);
        continue;
      }
      out += " {";
      for (int i = 0; i < n; ++i) out += std::to_string(ids[i]) + (i + 1 < n ? "," : "");
      out += "}";
    }
  }
  return out;
}

TEST(TeraProc, CandidatesMatchAPlainExtraction) {
  std::mt19937_64 rng(19);
  const TeraEval::Model models[] = {TeraEval::QUERY,   TeraEval::MAXIMUM, TeraEval::ENTRY,
                                    TeraEval::LONG,    TeraEval::MEAN,    TeraEval::SHORT,
                                    TeraEval::PARTIAL, TeraEval::UNION};
  for (int round = 0; round < 600; ++round) {
    const TeraEval::Model model = models[round % std::size(models)];
    // BISEQ changes every 8 rounds and grouping every 24, slower than the model, so each of the
    // eight models meets every combination within 48 rounds.
    const int biseq = (round / 8) % 3 == 2;
    const int groups = (round / 24) % 2;
    const int max_len = 2 + static_cast<int>(rng() % 14);
    const int query_len = 1 + static_cast<int>(rng() % 12);
    const int base = 64 * static_cast<int>(rng() % 3);
    // Lanes sorted by length class; a lane of class c counts at most c and the query length
    // (both doubled in BISEQ), as the kernels guarantee. Only the entry-length models read the
    // class from the value: under QUERY a value may pass the query length (an entry's tokens
    // found in a shorter query), which scores as a full match.
    const bool by_query = !TeraEval::needs_entry_length(TeraEval::get_model_func(model, 0));
    std::vector<int> class_size(max_len + 1, 0);
    // Class 0 stays empty, and sizes up to 89 let classes begin and end in the middle of a word.
    for (int c = 1; c <= max_len; ++c) class_size[c] = static_cast<int>(rng() % 90);
    std::vector<int> len_sum(max_len + 1, base);
    std::vector<int> values;
    for (int c = 0; c <= max_len; ++c) {
      for (int i = 0; i < class_size[c]; ++i) {
        int cap = by_query ? (biseq ? 2 * c : c)
                           : std::min(biseq ? 2 * c : c, biseq ? 2 * query_len : query_len);
        values.push_back(rng() % 3 ? static_cast<int>(rng() % (cap + 1)) : 0);
      }
      // The table holds ids, not lanes: len_sum[c] is one past the last id of class c, with `base`
      // already included.
      len_sum[c] = base + static_cast<int>(values.size());
    }
    // If every class came out empty, one lane keeps max_element valid; it then lies outside all
    // classes.
    if (values.empty()) values.push_back(1);
    const int num_cands = std::array<int, 4>{1, 5, 40, 100000}[rng() % 4];
    const int min_value = std::array<int, 4>{0, 100, 180, 230}[rng() % 4];
    const int max_dist = rng() % 2 ? 255 : 25;
    SCOPED_TRACE(testing::Message() << "round " << round << " model " << model << " biseq " << biseq
                                    << " groups " << groups << " cands " << num_cands << " min "
                                    << min_value << " dist " << max_dist);
    const int top = *std::max_element(values.begin(), values.end());
    // Just enough levels for the largest value, with a minimum of three: 9 takes four.
    const int levels = std::max(3, static_cast<int>(std::bit_width(static_cast<unsigned>(top))));
    auto proc = proc_of(values, levels);
    auto func = TeraEval::get_model_func(model, 0);
    TeraResult got("q", min_value, num_cands, max_dist, nullptr);
    // Both results need identical settings, because limit, minimum quality and distance decide
    // what is accepted along the way.
    TeraResult want("q", min_value, num_cands, max_dist, nullptr);
    ASSERT_EQ(proc->get_cands(base, max_len, len_sum.data(), query_len, func, biseq, &got, groups),
              0);
    plain_cands(values, base, max_len, len_sum.data(), query_len, func, biseq, &want, groups);
    ASSERT_EQ(describe(got), describe(want));
  }
}

TEST(TeraProc, QueryModelStillTakesTheValueThatFillsTheResult) {
  // Three lanes of 5, one of 4, three of 3; a limit of four candidates.
  std::vector<int> values = {5, 0, 5, 3, 4, 3, 5, 3};
  auto proc = proc_of(values, 4);
  auto query = TeraEval::get_model_func(TeraEval::QUERY, 0);
  TeraResult result("q", 0, 4, 255, nullptr);
  // The class table may be null for this model, which does not read entry lengths.
  ASSERT_EQ(proc->get_cands(0, 0, nullptr, 5, query, 0, &result, 0), 0);
  EXPECT_EQ(result.get_num_cands(), 4);
  ASSERT_NE(result.get_cand(nullptr, query(5, 4, 0)), nullptr);
  EXPECT_EQ(result.get_cand(nullptr, query(5, 3, 0)), nullptr);
  // Not even offered: the scan stopped at value 4.
  EXPECT_LT(result.best_rejected, query(5, 3, 0));
}

TEST(TeraProc, CandidatesCornerCases) {
  auto query = TeraEval::get_model_func(TeraEval::QUERY, 0);
  auto maximum = TeraEval::get_model_func(TeraEval::MAXIMUM, 0);
  // Classes 0 and 1 are empty, so all 64 lanes belong to class 2.
  int len_sum[3] = {0, 0, 64};
  // All zero: nothing.
  auto zero = proc_of(std::vector<int>(64, 0), 3);
  TeraResult none("q", 0, 100, 255, nullptr);
  // Finding nothing is a success and returns 0; -1 is kept for missing arguments, as at the end of
  // this test.
  EXPECT_EQ(zero->get_cands(0, 2, len_sum, 1, query, 0, &none, 0), 0);
  EXPECT_EQ(none.get_num_cands(), 0);
  // A lane of value 1 is a candidate when the model accepts it.
  std::vector<int> one(64, 0);
  one[17] = 1;
  auto single = proc_of(one, 3);
  TeraResult taken("q", 0, 100, 255, nullptr);
  EXPECT_EQ(single->get_cands(0, 2, len_sum, 1, query, 0, &taken, 0), 0);
  ASSERT_EQ(taken.get_num_cands(), 1);
  EXPECT_EQ(taken.groups->cands->num, 17);
  EXPECT_EQ(taken.groups->qual, query(1, 1, 0));
  // An entry-length model needs its function and the classes.
  EXPECT_EQ(single->get_cands(0, 2, len_sum, 1, nullptr, 0, &taken, 0), -1);
  EXPECT_EQ(single->get_cands(0, 2, nullptr, 1, maximum, 0, &taken, 0), -1);
}

TEST(TeraProc, AGroupKeepsItsAcceptedLanesWhenALaterLaneIsRefused) {
  // Value 2 in lane 3 (class 2) and lane 40 (class 6), one word: the longer entry scores below
  // the minimum and ends the value, the group still holds lane 3 at its quality.
  std::vector<int> values(64, 0);
  values[3] = 2;
  values[40] = 2;
  auto proc = proc_of(values, 3);
  // Class 2 ends at lane 10, classes 3 to 5 are empty and class 6 takes lanes 10 to 63. That puts
  // lane 3 in class 2 and lane 40 in class 6.
  int len_sum[7] = {0, 0, 10, 10, 10, 10, 64};
  auto model = TeraEval::get_model_func(TeraEval::MAXIMUM, 0);
  // The case rests on this: if the longer entry reached 200, no lane would be refused and the test
  // would show nothing.
  ASSERT_LT(model(2, 2, 6), 200);
  TeraResult result("q", 200, 10, 255, nullptr);
  ASSERT_EQ(proc->get_cands(0, 6, len_sum, 2, model, 0, &result, 1), 0);
  ASSERT_NE(result.groups, nullptr);
  EXPECT_EQ(result.groups->qual, model(2, 2, 2));
  const uint32_t* ids = nullptr;
  ASSERT_EQ(result.groups->cands->get(&ids), 1);
  EXPECT_EQ(ids[0], 3u);
}

TEST(TeraProc, BiseqScoresAValueFirstWithHalfItsClass) {
  // One lane of value 5 in class 3 (the classes 0..3 hold lanes 0, 0, 0, 64): half units.
  std::vector<int> values(64, 0);
  values[9] = 5;
  auto proc = proc_of(values, 4);
  int len_sum[4] = {0, 0, 0, 64};
  auto model = TeraEval::get_model_func(TeraEval::MAXIMUM, 0);
  TeraResult result("q", 0, 10, 255, nullptr);
  ASSERT_EQ(proc->get_cands(0, 3, len_sum, 3, model, 1, &result, 0), 0);
  ASSERT_EQ(result.get_num_cands(), 1);
  // The query length 3 and class 3 both double to 6, while the value 5 is in half units already
  // and is passed unchanged.
  EXPECT_EQ(result.groups->qual, model(6, 5, 6));
}

}  // namespace

namespace {

// Values above the length the model divides by, as the chain and neighbour kernels count
// them: a lane is still a candidate, at the full quality, under both kinds of model.
TEST(TeraProc, AValueAboveItsLengthScoresAsAFullMatch) {
  std::vector<int> values(64, 0);
  values[5] = 3;  // three entry tokens found in a query of two
  values[6] = 2;
  auto proc = proc_of(values, 3);
  int len_sum[2] = {0, 64};  // one class: every lane has length 1
  for (TeraEval::Model model : {TeraEval::QUERY, TeraEval::ENTRY, TeraEval::MEAN}) {
    auto func = TeraEval::get_model_func(model, 0);
    // Confirms that the raw model really exceeds 255 here, so the 255 expected below comes from
    // the limit.
    ASSERT_GT(func(2, 3, 1), 255) << model;
    TeraResult result("q", 200, 10, 255, nullptr);
    ASSERT_EQ(proc->get_cands(0, 1, len_sum, 2, func, 0, &result, 0), 0) << model;
    std::map<int, int> got;
    for (const TeraCandGroup& g : result.group_list())
      for (const TeraCand& c : g) got[c.num] = g.qual;
    EXPECT_EQ(got[5], 255) << model;
    // Lane 6 counts 2, a plain full match for the query length but again above the entry length of
    // 1, so the expected quality needs the same clamp.
    EXPECT_EQ(got[6], std::clamp(func(2, 2, 1), 0, 255)) << model;
  }
}

}  // namespace

// A counter filled by columns after open_columns: most columns are never written, as in a
// recall whose sections out of reach never run. Their vectors are not cleared (the sanitizer's
// fill shows any read of them), yet the read-out and every other reader see 0 there.
TEST(TeraProc, ColumnsNeverWrittenReadAsZero) {
  std::mt19937_64 rng(23);
  const TeraEval::Model models[] = {TeraEval::QUERY, TeraEval::MAXIMUM, TeraEval::ENTRY};
  for (int round = 0; round < 300; ++round) {
    const TeraEval::Model model = models[round % std::size(models)];
    const auto func = TeraEval::get_model_func(model, 0);
    const int words = 1 + static_cast<int>(rng() % 40);
    // In about half the rounds the last column is 17 lanes short, so one word may give 47 lanes
    // instead of 64.
    const int lanes = 64 * words - static_cast<int>(rng() % 2) * 17;
    const int query_len = 4 + static_cast<int>(rng() % 8);
    // Classes 1 .. max_len in lane order, each lane's value at most its class and the query.
    const int max_len = 12;
    std::vector<int> len_sum(max_len + 1, 0);
    // Class ends never decrease and the last class takes all remaining lanes, so each lane has a
    // class.
    for (int c = 1; c <= max_len; ++c)
      len_sum[c] =
          c == max_len
              ? lanes
              : std::min(lanes, len_sum[c - 1] + static_cast<int>(rng() % (lanes / 6 + 1)));
    auto class_of = [&](int lane) {
      int c = 0;
      while (c < max_len && lane >= len_sum[c]) ++c;
      return c;
    };
    std::vector<int> values(static_cast<size_t>(lanes), 0);
    // A column is filled with a chance of one in `every`: 1 fills them all, 8 leaves most of them
    // unwritten.
    const int every = 1 + static_cast<int>(rng() % 8);
    TeraProc proc(5, lanes);
    ASSERT_EQ(proc.open_columns(), 0);
    for (int col = 0; col < words; ++col) {
      if (rng() % every) continue;
      // The same values in two encodings: `sliced` has bit k of each value in word k, for
      // set_column, while `plus` has as many set words as the value, for diff_array. 31 rows match
      // the top of five levels, and `minus` stays empty.
      std::vector<Word> sliced(5, 0), plus(31, 0), minus(31, 0);
      for (int l = 64 * col; l < std::min(lanes, 64 * col + 64); ++l) {
        // At most 11, the longest query, so every value fits in five levels without saturating.
        const int cap = std::min(class_of(l), query_len);
        const int v = rng() % 3 ? 0 : static_cast<int>(rng() % (cap + 1));
        values[l] = v;
        for (int k = 0; k < 5; ++k) sliced[k] |= Word{(v >> k) & 1u} << (l % 64);
        for (int i = 0; i < v; ++i) plus[i] |= Word{1} << (l % 64);
      }
      // A difference that starts from the column's own counters starts from 0 here.
      if (col % 2)
        ASSERT_EQ(proc.diff_array(col, 31, plus.data(), minus.data(), -1), 0);
      else
        ASSERT_EQ(proc.set_column(col, sliced.data(), 5), 0);
    }
    SCOPED_TRACE(testing::Message() << "round " << round << " words " << words << " every " << every
                                    << " model " << model);
    TeraResult got("q", 180, 5, 255, nullptr);
    TeraResult want("q", 180, 5, 255, nullptr);
    ASSERT_EQ(proc.get_cands(0, max_len, len_sum.data(), query_len, func, 0, &got, 0), 0);
    plain_cands(values, 0, max_len, len_sum.data(), query_len, func, 0, &want, 0);
    ASSERT_EQ(describe(got), describe(want));
    // Read after the extraction, which must have left the counters unchanged. In unwritten columns
    // `values` still has its initial zeros.
    ASSERT_EQ(counts_of(proc, lanes), values);
  }
}

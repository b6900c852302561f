/*
 * Checks the edit-distance measures, which compare a word with a text while options free a prefix
 * or suffix of either side. Hand-written cases come first; random samples are then held against
 * reference distance tables, and returned edit marks are replayed to see that they are valid and
 * cost no more than the minimum. Typed suites run on each word form, and words around 64 tokens
 * cross into the long form. The order is build, then measure, with half_lev also needing add_halfs
 * in between.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/tera/measure/tera_token_word.h"
#include "kernel/tera/measure/tera_word_option.h"
#include "kernel/tera/measure/tera_word_result.h"
#include "testing/capture_reporter.h"
#include "testing/edit_reference.h"
#include "testing/word_fixture.h"
#include "testing/word_oracle.h"
#include "testing/word_reference.h"

namespace {

using Opt = TeraWordOption;

// The INSERT options free tokens that only the word has, the DELETE options those that only the
// text has: word xyzabc and text abc cost 0 with IP, the reverse pair 0 with DP. TR lets two
// swapped neighbours cost 1 and not 2.
constexpr int IP = Opt::INSERT_PREFIX, IS = Opt::INSERT_SUFFIX, DP = Opt::DELETE_PREFIX,
              DS = Opt::DELETE_SUFFIX, TR = Opt::TRANSPOSE;

template <class W>
class TeraTokenWordLeven : public ::testing::Test {};
TYPED_TEST_SUITE(TeraTokenWordLeven, WordForms, WordFormNames);

TYPED_TEST(TeraTokenWordLeven, Cases) {
  using Word = WordOf<TypeParam>;
  struct Case {
    const char* word;
    const char* text;
    int options;
    int distance;
  };
  const Case cases[] = {
      {"abcdef", "azcdefg", 0, 2},
      {"ab", "ba", 0, 2},
      {"ab", "ba", TR, 1},
      {"xyzabc", "abc", IP, 0},
      {"abcxyz", "abc", IS, 0},
      {"abc", "xyzabc", DP, 0},
      {"abc", "", 0, 3},
      {"abc", "", IP, 0},
      {"", "abcd", 0, 4},
      {"", "abcd", DP, 0},
      {"abc", "abcxyz", DS, 0},
      {"abc", "xxabcyy", DP | DS, 0},
      {"abcxyz", "abc", IS | DS, 0},
      {"abc", "axc", DS, 1},
      {"", "", 0, 0},
      {"abcd", "badc", TR, 2},
      {"a[bc]d", "acd", 0, 0},
      {"a?d", "axd", 0, 0},
      {"ad", "a[xd]", 0, 0},
      {"a", "??", 0, 1},
      {"ab", "a?b", 0, 1},
  };
  for (const auto& c : cases) {
    Word w(c.word);
    EXPECT_EQ(w.w.leven(u(edit_tokens(c.text)), nullptr, c.options), c.distance)
        << c.word << " / " << c.text << " options " << std::hex << c.options;
    // factor is leven's placement branch, and leven itself without DELETE_SUFFIX.
    EXPECT_EQ(w.w.factor(u(edit_tokens(c.text)), nullptr, c.options), c.distance)
        << c.word << " / " << c.text << " options " << std::hex << c.options;
  }
  Word w("abcdef");
  // With a callback the value is the longer length less the distance, 7 - 2 = 5, and record adds
  // 1000. With both text ends free, as below, it is the word length less the distance, 3 - 0 = 3.
  EXPECT_EQ(w.w.leven(u("azcdefg"), record, 0), 1005);
  EXPECT_EQ(g_call.q, 6);
  EXPECT_EQ(g_call.e, 7);
  Word abc("abc");
  EXPECT_EQ(abc.w.leven(u("xxabcyy"), record, DP | DS), 1003);
  EXPECT_EQ(g_call.q, 3);
  EXPECT_EQ(g_call.e, 7);
  EXPECT_EQ(abc.w.leven(nullptr, nullptr, 0), -1);
  // NO_GLOB reads every byte as a token: the group is four positions then.
  Word a("a");
  const std::string group = edit_tokens("[ab]");
  EXPECT_EQ(a.w.leven(u(group), nullptr, 0), 0);
  // Read as four bytes, the group leaves three extra tokens beside a. Freeing the suffix leaves
  // only the leading bracket to pay for, and freeing both ends leaves nothing.
  EXPECT_EQ(a.w.leven(u(group), nullptr, Opt::NO_GLOB), 3);
  EXPECT_EQ(a.w.factor(u(group), nullptr, Opt::NO_GLOB | DS), 1);
  EXPECT_EQ(a.w.factor(u(group), nullptr, Opt::NO_GLOB | DP | DS), 0);
}

TEST(TeraTokenWordHalfLev, Cases) {
  Word w("abc");
  // half_lev is refused until add_halfs has supplied the table of half-equal pairs.
  EXPECT_EQ(w.w.half_lev(u("abc"), nullptr, 0), -1);
  // The braces keep the two zero bytes in the string; built from a literal, it would end at the
  // first of them.
  const std::string records = {'a', 'x', 0, 0};
  ASSERT_EQ(w.w.add_halfs(reinterpret_cast<const uchar*>(records.data())), 0);
  // Costs are doubled so that half a step stays an integer: 2 * 3 = 6 for a full match, 5 when x
  // stands for a as the table allows, 4 for the unlisted y. The callback therefore gets 6 and 6 as
  // lengths.
  EXPECT_EQ(w.w.half_lev(u("abc"), nullptr, 0), 6);
  EXPECT_EQ(w.w.half_lev(u("xbc"), nullptr, 0), 5);
  EXPECT_EQ(w.w.half_lev(u("ybc"), nullptr, 0), 4);
  EXPECT_EQ(w.w.half_lev(u("xbc"), record, 0), 1005);
  EXPECT_EQ(g_call.q, 6);
  EXPECT_EQ(g_call.e, 6);
  EXPECT_EQ(w.w.half_lev(nullptr, nullptr, 0), -1);
}

template <class W>
class TeraTokenWordSequence : public ::testing::Test {};
TYPED_TEST_SUITE(TeraTokenWordSequence, WordForms, WordFormNames);

TYPED_TEST(TeraTokenWordSequence, PlainMarks) {
  using Word = WordOf<TypeParam>;
  struct Case {
    const char* word;
    const char* text;
    int options;
    const char* marks;
    int value;
  };
  // = is a match, o a replacement, x a text token the word lacks, + a word token the text lacks,
  // and >< a swap. The value is the longer length less the cost: =o====x costs 2 out of 7 and
  // gives 5. With IS or IP the free + marks cost nothing and the text length is the base, so
  // ===+++ gives 3.
  const Case cases[] = {
      {"abc", "abc", 0, "===", 3},
      {"abcdef", "azcdefg", 0, "=o====x", 5},
      {"abcd", "ac", 0, "=+=+", 2},
      {"abcd", "bacd", 0, "x=+==", 2},
      {"abcd", "bacd", TR, "><==", 3},
      {"abcxyz", "abc", IS, "===+++", 3},
      {"xyzabc", "abc", IP, "+++===", 3},
      {"abc", "", 0, "+++", 0},
      {"", "ab", 0, "xx", 0},
  };
  AceAttach arena;
  for (const auto& c : cases) {
    Word w(c.word);
    char* out = nullptr;
    EXPECT_EQ(w.w.sequence(u(c.text), nullptr, c.options, &out, &arena), c.value) << c.word;
    ASSERT_NE(out, nullptr);
    EXPECT_STREQ(out, c.marks) << c.word << " / " << c.text;
  }
  Word abc("abc");
  g_call = {};
  // A value of 0 skips the callback, so q keeps its -1. Without marks neither the output pointer
  // nor the arena is needed.
  EXPECT_EQ(abc.w.sequence(u("xyz"), record, 0, nullptr, nullptr), 0);
  EXPECT_EQ(g_call.q, -1);
  EXPECT_EQ(abc.w.sequence(u("abx"), record, 0, nullptr, nullptr), 1002);
  EXPECT_EQ(abc.w.sequence(nullptr, record, 0, nullptr, nullptr), -1);
}

TYPED_TEST(TeraTokenWordSequence, Tables) {
  using Word = WordOf<TypeParam>;
  AceAttach arena;
  Word w("abcdef");
  char* out = nullptr;
  w.w.sequence(u("azcdefg"), nullptr, Opt::SHORTTAB, &out, &arena);
  // One line per text token and one column per word position: X is a match, a backslash a
  // replacement. The last line has only dots because g is an extra text token.
  EXPECT_STREQ(out,
               "X.....\n"
               ".\\....\n"
               "..X...\n"
               "...X..\n"
               "....X.\n"
               ".....X\n"
               "......\n");
  Word abcd("abcd");
  abcd.w.sequence(u("abd"), nullptr, Opt::TABLEAU, &out, &arena);
  EXPECT_STREQ(out,
               "    ' ' ' ' '\n"
               "____ X       \n"
               "    ' ' ' ' '\n"
               "____   X     \n"
               "    ' ' '-' '\n"
               "____       X \n"
               "    ' ' ' ' '");
  // Each of the 2 * 3 + 1 lines takes 13 characters and a newline, 14 in all, and the terminating
  // zero takes the place of the last newline. That makes 98 bytes.
  EXPECT_EQ(std::string(out).size() + 1, static_cast<size_t>((2 * 4 + 6) * (2 * 3 + 1)));
  // Off-path cells show the other matches; a skipped text token is marked in its line.
  abcd.w.sequence(u("axbcd"), nullptr, Opt::TABLEAU, &out, &arena);
  EXPECT_NE(std::string(out).find("|"), std::string::npos) << out;
}

template <class W>
class TeraTokenWordLocalize : public ::testing::Test {};
TYPED_TEST_SUITE(TeraTokenWordLocalize, WordForms, WordFormNames);

TYPED_TEST(TeraTokenWordLocalize, Cases) {
  using Word = WordOf<TypeParam>;
  struct Case {
    const char* word;
    const char* text;
    int options;
    int raw, quality, prefix, suffix;
    const char* seq;
  };
  // delete_prefix and delete_suffix bound the text stretch used, the second being an end position
  // and not a length: abc in xxabcyy is 2 to 5. Quality is 255 * raw / base, so 2 of 3 gives 170.
  // For abxabx the earlier of two equally good ends wins, while LONGEST takes the later. In xabyab
  // the leading x must be paid for because only the suffix is free, leaving 1 of 2.
  const Case cases[] = {
      {"abc", "xxabcyy", DP | DS, 3, 255, 2, 5, "==="},
      {"ab", "abyab", DS, 2, 255, 0, 2, "=="},
      {"ab", "xyabab", DP | DS, 2, 255, 2, 4, "=="},
      {"ab", "xyabab", DP | DS | Opt::MATCH_LAST, 2, 255, 2, 4, "=="},
      {"ab", "xabyab", DS, 1, 127, 0, 3, "x=="},
      {"abc", "abxabx", DS, 2, 170, 0, 2, "==+"},
      {"abc", "abxabx", DS | Opt::LONGEST, 2, 170, 0, 3, "==o"},
      {"abc", "abc", 0, 3, 255, 0, 3, "==="},
      {"abc", "axc", 0, 2, 170, 0, 3, "=o="},
      {"xyzabc", "abc", IP, 3, 255, 0, 3, "==="},
      {"abc", "xyzabc", DP, 3, 255, 3, 6, "==="},
      {"abcxyz", "abc", IS, 3, 255, 0, 3, "==="},
      {"ab", "ba", TR, 1, 127, 0, 2, "><"},
  };
  for (const auto& c : cases) {
    Word w(c.word);
    TeraWordResult r;
    EXPECT_EQ(w.w.localize(u(c.text), c.options | Opt::EDIT_SEQ, &r), c.raw) << c.word;
    EXPECT_EQ(r.raw_value, c.raw) << c.word << " / " << c.text;
    EXPECT_EQ(r.norm_quality, c.quality) << c.word << " / " << c.text;
    EXPECT_EQ(r.delete_prefix, c.prefix) << c.word << " / " << c.text;
    EXPECT_EQ(r.delete_suffix, c.suffix) << c.word << " / " << c.text;
    ASSERT_NE(r.edit_seq, nullptr);
    EXPECT_STREQ(r.edit_seq, c.seq) << c.word << " / " << c.text;
  }
  // The free word prefix is counted in positions; the free suffix ends at the last match.
  Word xyzabc("xyzabc");
  TeraWordResult r;
  xyzabc.w.localize(u("abc"), IP, &r);
  // Three word positions were skipped, and without a free suffix insert_suffix is simply the word
  // length, 6. With IS below it is the index of the last matched position, 2, not one past it.
  EXPECT_EQ(r.insert_prefix, 3);
  EXPECT_EQ(r.insert_suffix, 6);
  EXPECT_EQ(r.edit_seq, nullptr);
  Word abcxyz("abcxyz");
  TeraWordResult s;
  abcxyz.w.localize(u("abc"), IS, &s);
  EXPECT_EQ(s.insert_suffix, 2);
  EXPECT_EQ(s.insert_prefix, 0);
  // Unsupported option sets: no value, the positions as usual.
  Word abc("abc");
  TeraWordResult t;
  EXPECT_EQ(abc.w.localize(u("xabc"), IP | DS, &t), 0);
  EXPECT_EQ(t.norm_quality, 0);
  EXPECT_EQ(t.raw_value, 0);
  // Failures leave the record as it was.
  TeraWordResult v;
  v.raw_value = 77;
  EXPECT_EQ(abc.w.localize(nullptr, 0, &v), -1);
  EXPECT_EQ(v.raw_value, 77);
  EXPECT_EQ(abc.w.localize(u("abc"), 0, nullptr), -1);
  TypeParam unbuilt;
  unbuilt.build(nullptr);
  EXPECT_EQ(unbuilt.localize(u("abc"), 0, &v), -1);
}

template <class W>
class TeraTokenWordScan : public ::testing::Test {};
TYPED_TEST_SUITE(TeraTokenWordScan, WordForms, WordFormNames);

TYPED_TEST(TeraTokenWordScan, Cases) {
  using Word = WordOf<TypeParam>;
  Word abc("abc");
  int start = 0, end = 0;
  // The array gives the end of each text word in positions, separators left out, and start and end
  // receive the best stretch. Without a callback the return value is 0 even on success, so the
  // result is in those two.
  const int one[] = {3};
  EXPECT_EQ(abc.w.scan(u("abc"), nullptr, 0, 3, one, start, end), 0);
  EXPECT_EQ(start, 0);
  EXPECT_EQ(end, 3);
  start = end = 0;
  EXPECT_EQ(abc.w.scan(u("abc"), record, 0, 3, one, start, end), 1003);
  EXPECT_EQ(g_call.e, 3);
  // The best stretch ends at the end of the word that holds it.
  const std::string text = edit_tokens("xyz|abc|pq");
  const int bounds[] = {3, 6, 8};
  start = end = 0;
  EXPECT_EQ(abc.w.scan(u(text), nullptr, 0, 8, bounds, start, end), 0);
  EXPECT_EQ(end, 6);
  EXPECT_EQ(start, 3);
  // Nothing improves on 0: start and end stay 0.
  start = end = 0;
  const int two[] = {2};
  // Unlike sequence, scan calls the callback for a value of 0 too, with an empty stretch as its
  // length.
  EXPECT_EQ(abc.w.scan(u("xy"), record, 0, 2, two, start, end), 1000);
  EXPECT_EQ(start, 0);
  EXPECT_EQ(end, 0);
  EXPECT_EQ(g_call.e, 0);
  // An empty word finds nothing.
  Word empty("");
  start = end = 0;
  EXPECT_EQ(empty.w.scan(u("abc"), nullptr, 0, 3, one, start, end), 0);
  // A position count that does not fit the text is refused.
  CaptureDefault capture;
  EXPECT_EQ(abc.w.scan(u("abcd"), nullptr, 0, 3, one, start, end), -1);
  EXPECT_EQ(abc.w.scan(nullptr, nullptr, 0, 3, one, start, end), -1);
}

// `extra` positions more for the long form's words, and for two texts in three.
Sample random_sample(std::mt19937_64& rng, int round, int extra) {
  const int alphabet = 2 + static_cast<int>(rng() % 3);
  // Every fifth round the word has 62 or 63 tokens plus `extra`, which without `extra` is just
  // short of the hand-over; the others are spread from 0 to 63. Every eleventh text is empty.
  const int m =
      extra + (round % 5 == 0 ? 63 - static_cast<int>(rng() % 2) : static_cast<int>(rng() % 64));
  int n = static_cast<int>(rng() % 72) + (round % 3 ? extra : 0);
  if (round % 11 == 0) n = 0;
  const bool glob = rng() % 2;
  return {word_ref_random(rng, m, alphabet, glob), word_ref_random(rng, n, alphabet, glob), m, n};
}

template <class W>
class TeraTokenWordEditOracle : public ::testing::Test {};
TYPED_TEST_SUITE(TeraTokenWordEditOracle, WordForms, WordFormNames);

TYPED_TEST(TeraTokenWordEditOracle, LevenAndFactor) {
  using Traits = FormTraits<TypeParam>;
  std::mt19937_64 rng(162);
  for (int round = 0; round < 600; ++round) {
    const Sample s = random_sample(rng, round, Traits::kExtra);
    TypeParam w;
    ASSERT_EQ(w.build(u(s.word)), s.m);
    ASSERT_NO_FATAL_FAILURE(expect_leven_and_factor(w, s));
  }
}

// Words and texts of 56 to 72 positions through the token word, which hands the words of 64
// and more to the long form: both sides of the boundary give the references' values.
TEST(TeraTokenWordHandOver, LevenAndFactorAcrossTheBoundary) {
  std::mt19937_64 rng(1627);
  for (int round = 0; round < 400; ++round) {
    const int m = 56 + static_cast<int>(rng() % 17), n = 56 + static_cast<int>(rng() % 17);
    const int alphabet = 2 + static_cast<int>(rng() % 3);
    const bool glob = rng() % 2;
    const Sample s{word_ref_random(rng, m, alphabet, glob), word_ref_random(rng, n, alphabet, glob),
                   m, n};
    TeraTokenWord w;
    ASSERT_EQ(w.build(u(s.word)), m);
    ASSERT_EQ(w.quad != nullptr, m >= 64);
    ASSERT_NO_FATAL_FAILURE(expect_leven_and_factor(w, s));
  }
}

TYPED_TEST(TeraTokenWordEditOracle, SequenceAlignments) {
  using Traits = FormTraits<TypeParam>;
  std::mt19937_64 rng(1621);
  AceAttach arena;
  for (int round = 0; round < 600; ++round) {
    const Sample s = random_sample(rng, round, Traits::kExtra);
    TypeParam w;
    ASSERT_EQ(w.build(u(s.word)), s.m);
    const WordRefMatches mt = word_ref_matches(s.word, s.text);
    Tables tables(mt);
    const int m = s.m, n = s.n;
    for (int base : {0, IP, IS, IP | IS}) {
      for (bool trans : {false, true}) {
        const int options = base | (trans ? TR : 0);
        // The reference table is indexed by word position, then text position; its flags are
        // transposition, free text prefix and free word prefix. A free word suffix lets the
        // alignment stop at any word position once the text is used up, hence the minimum over the
        // last column.
        const auto& t = tables.get(trans, false, base & IP);
        const int d = base & IS ? table_min_last_column(t) : t[m][n];
        // This is the longer length less the cost, or the text length less the cost when a word
        // end is free. Word abcd and text ac have cost 2: 2 - 2 + (4 - 2) = 2.
        const int k = base & IS ? n - d : n - d + (n < m && !(base & IP) ? m - n : 0);
        const std::string what = edit_readable(s.word) + " / " + edit_readable(s.text) +
                                 " options " + std::to_string(options);
        char* out = nullptr;
        ASSERT_EQ(w.sequence(u(s.text), nullptr, options, &out, &arena), k) << what;
        int words = 0, texts = 0;
        // Several alignments can share the minimal cost, so the marks are not compared with one
        // expected string. Replaying them must cost d and use up exactly m word and n text tokens;
        // the last argument says whether a word prefix (1) or suffix (2) is free.
        const int cost = word_ref_replay(mt, out, 0, 0, trans, &words, &texts,
                                         (base & IP ? 1 : 0) | (base & IS ? 2 : 0));
        ASSERT_EQ(cost, d) << what << " marks " << out;
        ASSERT_EQ(words, m) << what;
        ASSERT_EQ(texts, n) << what;
      }
    }
    if (round % 16 == 0) arena.release();
  }
}

TYPED_TEST(TeraTokenWordEditOracle, Localize) {
  using Traits = FormTraits<TypeParam>;
  std::mt19937_64 rng(1622);
  for (int round = 0; round < 600; ++round) {
    const Sample s = random_sample(rng, round, Traits::kExtra);
    TypeParam w;
    ASSERT_EQ(w.build(u(s.word)), s.m);
    const WordRefMatches mt = word_ref_matches(s.word, s.text);
    Tables tables(mt);
    const int m = s.m, n = s.n;
    for (int base : {0, IP, DP, IP | DP, DS, DP | DS, IS, IP | IS, IS | DS}) {
      const bool trans = rng() % 2;
      const int extra = (rng() % 4 == 0 ? Opt::MATCH_LAST : 0);
      const int options = base | (trans ? TR : 0) | extra | Opt::EDIT_SEQ;
      const auto& t = tables.get(trans, base & DP, base & IP);
      const int suffix_count = t[0][n] - table_min_last_column(t);
      const int best = m - table_min_last_row(t);
      int raw = 0, divisor = 0, cost = -1;
      // The divisor is the largest value the option set can reach: the longer length with both
      // ends fixed, the word or text length when the other side has a free end, the shorter when
      // both have one. With m = n = 3 and distance 1 the quality is 255 * 2 / 3 = 170. cost stays
      // -1 for IS | DS, where either side may win.
      switch (base) {
        case 0:
          raw = std::max(m, n) - t[m][n], divisor = std::max(m, n), cost = t[m][n];
          break;
        case IP:
          raw = n - t[m][n], divisor = n, cost = t[m][n];
          break;
        case DP:
          raw = m - t[m][n], divisor = m, cost = t[m][n];
          break;
        case IP | DP:
          raw = std::min(m, n) - t[m][n], divisor = std::min(m, n), cost = t[m][n];
          break;
        case DS:
        case DP | DS:
          raw = best, divisor = m, cost = m - best;
          break;
        case IS:
        case IP | IS:
          raw = suffix_count, divisor = n, cost = n - suffix_count;
          break;
        case IS | DS:
          raw = std::max(suffix_count, best), divisor = std::min(m, n);
          break;
      }
      const std::string what = edit_readable(s.word) + " / " + edit_readable(s.text) + " options " +
                               std::to_string(options);
      TeraWordResult r;
      ASSERT_EQ(w.localize(u(s.text), options, &r), raw) << what;
      ASSERT_EQ(r.norm_quality, divisor ? 255 * raw / divisor : 0) << what;
      if (base & DS) {
        // The end is the first text position of the best placement, or with MATCH_LAST the
        // last one reached by a fall of the distance; reading stops at the first complete
        // match.
        std::vector<int> ends;
        // A position counts where the distance falls to its minimum, not where it merely stays
        // there.
        for (int j = 0; j <= n; ++j)
          if (t[m][j] == m - best && (j == 0 || t[m][j] < t[m][j - 1])) ends.push_back(j);
        const int expected = ends.empty() ? 0 : best < m && extra ? ends.back() : ends.front();
        if (!(base & IS)) {
          ASSERT_EQ(r.delete_suffix, m == 0 ? 0 : expected) << what;
        }
      } else {
        ASSERT_EQ(r.delete_suffix, n) << what;
      }
      // With a free word suffix the trace starts at the last word position matched.
      const int word_end = base & IS ? r.insert_suffix + 1 : m;
      int words = 0, texts = 0;
      // The replay starts where the skipped prefixes end, so only the free suffix has to be told
      // to it.
      const int got = word_ref_replay(mt, r.edit_seq, r.insert_prefix, r.delete_prefix, trans,
                                      &words, &texts, base & IS ? 2 : 0);
      ASSERT_GE(got, 0) << what << " marks " << r.edit_seq;
      if (base == (IS | DS)) continue;
      ASSERT_EQ(r.insert_prefix + words, word_end) << what << " marks " << r.edit_seq;
      ASSERT_EQ(r.delete_prefix + texts, r.delete_suffix) << what << " marks " << r.edit_seq;
      if (cost >= 0) {
        ASSERT_EQ(got, cost) << what << " marks " << r.edit_seq;
      }
    }
  }
}

}  // namespace

namespace {

// The half-cost recurrence is the weighted distance wherever no half-equal pair is in play
// (the table holds one for a token the words never use), under the full length range.
TEST(TeraTokenWordHalfLev, Oracle) {
  std::mt19937_64 rng(1623);
  const std::string records = {'d', 'b', 0, 0};
  for (int round = 0; round < 3000; ++round) {
    const int m = round % 9 == 0 ? 63 : static_cast<int>(rng() % 64);
    const int n = static_cast<int>(rng() % 72);
    const std::string word = word_ref_random(rng, m, 3, false);
    const std::string text = word_ref_random(rng, n, 3, false);
    TeraTokenWord w;
    ASSERT_EQ(w.build(u(word)), m);
    ASSERT_EQ(w.add_halfs(u(records)), 0);
    // The doubled longer length is the score of a full match, and the reference's half-cost
    // distance is taken off it: lengths of 3 with one unrelated letter give 6 - 2 = 4.
    const int expected = 2 * std::max(m, n) - word_ref_half_distance(word, text, 'd', 'b');
    ASSERT_EQ(w.half_lev(u(text), nullptr, 0), expected) << word << " / " << text;
  }
}

}  // namespace

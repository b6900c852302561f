#include "kernel/tera/measure/tera_token_word.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/tera/measure/tera_word_option.h"
#include "testing/capture_reporter.h"
#include "testing/edit_reference.h"
#include "testing/word_fixture.h"
#include "testing/word_reference.h"

namespace {

using Opt = TeraWordOption;

uint64_t bits(std::initializer_list<int> list) {
  uint64_t v = 0;
  for (int b : list) v |= uint64_t{1} << b;
  return v;
}

TEST(TeraTokenWordBuild, MasksOfGlobsGroupsAndSeparators) {
  const std::string s = {1, char(250), char(253), char(251), 3, 5, char(252), char(255), 4};
  TeraTokenWord w;
  EXPECT_EQ(w.build(u(s)), 4);
  EXPECT_EQ(w.length(), 4);
  EXPECT_EQ(w.word_count, 2);
  EXPECT_EQ(w.masks[1], bits({0, 1}));
  EXPECT_EQ(w.masks[3], bits({1, 2}));
  EXPECT_EQ(w.masks[5], bits({1, 2}));
  EXPECT_EQ(w.masks[4], bits({1, 3}));
  EXPECT_EQ(w.masks[2], bits({1}));  // "?" reaches every ordinary token
  EXPECT_EQ(w.masks[253], bits({0, 2, 4}));
  EXPECT_EQ(w.masks[255], bits({3}));
  EXPECT_EQ(w.masks[250], ~uint64_t{0});
  EXPECT_EQ(w.masks[251], 0u);
  EXPECT_EQ(w.masks[252], 0u);
}

TEST(TeraTokenWordBuild, NullAndMalformedStrings) {
  TeraTokenWord null_word;
  EXPECT_EQ(null_word.build(nullptr), -1);
  EXPECT_EQ(null_word.length(), -1);
  const std::string text = "abc";
  EXPECT_EQ(null_word.count(u(text), nullptr, 0), -1);
  AceAttach arena;
  EXPECT_STREQ(null_word.lcs_mark(u(text), &arena), "");
  EXPECT_STREQ(null_word.count_mark(u(text), 0, &arena), "");

  // An empty group takes a position nothing matches; a group cut off by the end adds its
  // members without a position.
  Word empty_group("a[]b");
  EXPECT_EQ(empty_group.w.length(), 3);
  EXPECT_EQ(empty_group.w.masks['b'], bits({2}));
  Word open_group("ab[cd");
  EXPECT_EQ(open_group.w.length(), 2);
  EXPECT_EQ(open_group.w.masks['c'], bits({2}));
  EXPECT_EQ(open_group.w.masks[253], bits({0, 2}));
}

TEST(TeraTokenWordBuild, LengthLimit) {
  for (int len : {62, 63}) {
    Word w(std::string(len, 'a'));
    EXPECT_EQ(w.w.length(), len);
    EXPECT_EQ(w.w.masks[253], (uint64_t{1} << len) | 1);
  }
  // Separators take no position: 60 positions in three words fit.
  Word separated(std::string(20, 'a') + "|" + std::string(20, 'b') + "|" + std::string(20, 'c') +
                 "*");
  EXPECT_EQ(separated.w.length(), 60);
  EXPECT_EQ(separated.w.word_count, 3);
  EXPECT_EQ(separated.w.quad, nullptr);
  // The long form takes a string of 64 or more tokens (separators and "*" count), and a
  // malformed string whose positions pass the short masks, instead of overflowing them.
  struct Case {
    std::string word;
    int length;
    bool quad;
  };
  const Case cases[] = {
      {std::string(63, 'a'), 63, false},         {std::string(64, 'a'), 64, true},
      {std::string(62, 'a') + "|*", 62, true},   {std::string(70, 'a') + "[xy", 70, true},
      {std::string(63, 'a') + "[xy", 63, false}, {std::string(150, 'a'), 127, true},
  };
  for (const auto& c : cases) {
    CaptureDefault capture;
    Word w(c.word);
    EXPECT_EQ(w.w.length(), c.length) << c.word;
    EXPECT_EQ(w.w.quad != nullptr, c.quad) << c.word;
    EXPECT_EQ(capture.all(), "") << c.word;
    EXPECT_EQ(w.w.count(u(std::string(c.length, 'a')), nullptr, 0), c.length) << c.word;
    EXPECT_EQ(w.w.leven(u(std::string(c.length, 'a')), nullptr, 0), 0) << c.word;
  }
  // A rebuilt word leaves the long form and the old half table.
  Word w(std::string(64, 'a'));
  const std::string records = {'a', 'b', 0, 0};
  ASSERT_EQ(w.w.add_halfs(u(records)), 0);
  EXPECT_EQ(w.w.build(u("ab")), 2);
  EXPECT_EQ(w.w.quad, nullptr);
  EXPECT_EQ(w.w.leven(u("ab"), nullptr, 0), 0);
  EXPECT_EQ(w.w.half_lev(u("ab"), nullptr, 0), -1);
  ASSERT_EQ(w.w.add_halfs(u(records)), 0);
  EXPECT_EQ(w.w.half_lev(u("bb"), nullptr, 0), 3);  // b half-matches a
}

TEST(TeraTokenWordBuild, HalfTable) {
  Word w("abc");
  EXPECT_EQ(w.w.add_halfs(nullptr), -1);
  const std::string records = {'a', 'x', 'y', 0, 'c', 'z', 0, 0};
  EXPECT_EQ(w.w.add_halfs(reinterpret_cast<const uchar*>(records.data())), 0);
  ASSERT_NE(w.w.halfs, nullptr);
  EXPECT_EQ(w.w.halfs['x'], bits({0}));
  EXPECT_EQ(w.w.halfs['y'], bits({0}));
  EXPECT_EQ(w.w.halfs['z'], bits({2}));
  EXPECT_EQ(w.w.halfs['a'], bits({0}));  // one direction only
  EXPECT_EQ(w.w.halfs['c'], bits({2}));
  // A second table is not built; a record without members ends the list at its terminator.
  const std::string other = {'b', 'x', 0, 0};
  EXPECT_EQ(w.w.add_halfs(reinterpret_cast<const uchar*>(other.data())), 0);
  EXPECT_EQ(w.w.halfs['x'], bits({0}));
  Word v("ab");
  const std::string cut = {'a', 0};
  EXPECT_EQ(v.w.add_halfs(reinterpret_cast<const uchar*>(cut.data())), 0);
  EXPECT_EQ(v.w.halfs[0], v.w.masks[0]);
}

template <class W>
class TeraTokenWordCount : public ::testing::Test {};
TYPED_TEST_SUITE(TeraTokenWordCount, WordForms, WordFormNames);

TYPED_TEST(TeraTokenWordCount, Cases) {
  using Word = WordOf<TypeParam>;
  using Traits = FormTraits<TypeParam>;
  const std::string word = {1, 2, 3, 4};
  TypeParam w;
  w.build(u(word));
  if constexpr (!Traits::kLong) {
    EXPECT_EQ(w.masks[253], bits({0, 4}));
  }
  EXPECT_EQ(w.count(u(std::string{1, 3, 3, 4, 5}), record, 0), 1003);
  EXPECT_EQ(g_call.q, 4);
  EXPECT_EQ(g_call.k, 3);
  EXPECT_EQ(g_call.e, 5);
  EXPECT_EQ(w.count(u(std::string{2, 1, 3, 4}), nullptr, Opt::TRANSPOSE), 3);
  EXPECT_EQ(w.count(u(std::string{2, 1, 3, 4}), nullptr, 0), 2);
  EXPECT_EQ(w.count(u(""), record, 0), 1000);
  EXPECT_EQ(g_call.e, 0);
  // 250 matches every bit, also past the word.
  Word one("a");
  EXPECT_EQ(one.w.count(u(edit_tokens("???")), nullptr, 0), 3);
  // count reads at most 64 text positions (128 in the long form); lcs reads them all.
  Word long_word(std::string(63, 'a'));
  EXPECT_EQ(long_word.w.count(u(std::string(80, 'a')), record, 0), 1063);
  EXPECT_EQ(g_call.e, std::min(80, Traits::kWindow));
  if constexpr (!Traits::kLong) {
    EXPECT_EQ(long_word.w.match(u(std::string(80, 'a'))), 63);
    EXPECT_EQ(long_word.w.match(u(std::string(80, 'a') + edit_tokens("?"))), 63);
  }
  EXPECT_EQ(long_word.w.lcs(u(std::string(80, 'a')), record), 1063);
  EXPECT_EQ(g_call.e, 80);
}

TYPED_TEST(TeraTokenWordCount, Marks) {
  using Word = WordOf<TypeParam>;
  AceAttach arena;
  Word w("abcd");
  EXPECT_STREQ(w.w.count_mark(u("abxd"), 0, &arena), "==o=");
  EXPECT_STREQ(w.w.count_mark(u("bacd"), 0, &arena), "oo==");
  EXPECT_STREQ(w.w.count_mark(u("bacd"), Opt::TRANSPOSE, &arena), "><==");
  EXPECT_STREQ(w.w.count_mark(u(""), 0, &arena), "");
  EXPECT_STREQ(w.w.count_mark(nullptr, 0, &arena), "");
}

TYPED_TEST(TeraTokenWordCount, Neighbours) {
  using Word = WordOf<TypeParam>;
  Word w("abc");
  EXPECT_EQ(w.w.app_count(u("bac"), record), 1003);
  EXPECT_EQ(g_call.q, 3);
  EXPECT_EQ(g_call.e, 3);
  g_call = {};
  EXPECT_EQ(w.w.app_count(u("xyz"), record), 0);
  EXPECT_EQ(g_call.q, -1);  // nothing found: no scoring call
  EXPECT_EQ(w.w.app_count(u("xxxa"), nullptr), 0);
  EXPECT_EQ(w.w.app_count(u("xab"), nullptr), 2);
  // 250 finds only the word's own positions.
  EXPECT_EQ(w.w.app_count(u(edit_tokens("????")), nullptr), 3);
}

template <class W>
class TeraTokenWordPattern : public ::testing::Test {};
TYPED_TEST_SUITE(TeraTokenWordPattern, WordForms, WordFormNames);

TYPED_TEST(TeraTokenWordPattern, Wildcard) {
  using Word = WordOf<TypeParam>;
  struct Case {
    const char* word;
    const char* text;
    int expected;
  };
  const Case cases[] = {
      {"ab*", "abxyz", 1}, {"ab*", "ab", 1},      {"a*b", "ab", 1},    {"a*b", "axxb", 1},
      {"a*b", "axx", 0},   {"", "", 1},           {"a", "", 0},        {"", "a", 0},
      {"*a", "xxa", 1},    {"a?c", "abc", 1},     {"a?c", "ac", 0},    {"[xy]b", "yb", 1},
      {"a|b", "ab", 1},    {"a*b*c", "aXbYc", 1}, {"a*b*c", "acb", 0},
  };
  for (const auto& c : cases) {
    Word w(c.word);
    EXPECT_EQ(w.w.wildcard(u(edit_tokens(c.text))), c.expected) << c.word << " / " << c.text;
  }
}

template <class W>
class TeraTokenWordSubsequence : public ::testing::Test {};
TYPED_TEST_SUITE(TeraTokenWordSubsequence, WordForms, WordFormNames);

TYPED_TEST(TeraTokenWordSubsequence, MarksAndScores) {
  using Word = WordOf<TypeParam>;
  struct Case {
    const char* word;
    const char* text;
    const char* marks;
  };
  const Case cases[] = {
      {"abc", "axc", "=o="},       {"abcd", "ac", "=+=+"},    {"ac", "abcd", "=x=x"},
      {"abcdef", "bcd", "+===++"}, {"aXYZb", "aPb", "=++o="}, {"abc", "cba", "xx=++"},
      {"XYab", "PQRab", "xoo=="},  {"", "ab", "xx"},          {"ab", "", "++"},
  };
  AceAttach arena;
  for (const auto& c : cases) {
    Word w(c.word);
    EXPECT_STREQ(w.w.lcs_mark(u(c.text), &arena), c.marks) << c.word << " / " << c.text;
  }
  Word abc("abc");
  EXPECT_EQ(abc.w.biseq(u("abc"), record), 1006);
  EXPECT_EQ(g_call.q, 6);
  EXPECT_EQ(g_call.e, 6);
  g_call = {};
  EXPECT_EQ(abc.w.biseq(u("xyz"), record), 0);
  EXPECT_EQ(g_call.q, -1);
  EXPECT_EQ(abc.w.biseq(u("ab"), nullptr), 4);
  EXPECT_EQ(abc.w.lcs(u("xbyc"), record), 1002);
  EXPECT_EQ(g_call.e, 4);
  // A text of wildcards finds each word position once.
  EXPECT_EQ(abc.w.lcs(u(edit_tokens("?????")), nullptr), 3);
}

TEST(TeraTokenWordBigrams, Anchors) {
  Word abc("abc");
  EXPECT_EQ(abc.w.bigrams(u("abc"), record, 0), 1004);
  EXPECT_EQ(g_call.q, 4);
  EXPECT_EQ(g_call.e, 4);
  EXPECT_EQ(abc.w.bigrams(u("abc"), record, Opt::DELETE_PREFIX | Opt::DELETE_SUFFIX), 1002);
  EXPECT_EQ(g_call.q, 2);
  EXPECT_EQ(g_call.e, 2);
  // The text's pair count stands first.
  EXPECT_EQ(abc.w.bigrams(u("abcab"), record, 0), 1003);
  EXPECT_EQ(g_call.q, 6);
  EXPECT_EQ(g_call.e, 4);
  EXPECT_EQ(abc.w.bigrams(u("bac"), nullptr, 0), 1);
  EXPECT_EQ(abc.w.bigrams(u("bac"), nullptr, Opt::TRANSPOSE), 3);
  EXPECT_EQ(abc.w.bigrams(u("xyz"), record, 0), 0);
  // INSERT_PREFIX changes nothing.
  EXPECT_EQ(abc.w.bigrams(u("bc"), nullptr, 0x1001), abc.w.bigrams(u("bc"), nullptr, 0x1));
}

// count, app_count, lcs, biseq and lcs_mark of one pair against the references; `window` the
// text positions count and app_count read.
template <class W>
void expect_positional(const W& w, const std::string& word, const std::string& text, int m, int n,
                       int window, AceAttach& arena) {
  const WordRefMatches mt = word_ref_matches(word, text);
  ASSERT_EQ(mt.n, n);
  const auto txt = word_ref_text_positions(text);
  const std::string what = edit_readable(word) + " / " + edit_readable(text);

  // count: text position i against word position i.
  for (bool trans : {false, true}) {
    int hits = 0;
    for (int i = 0; i < n && i < window; ++i)
      // Past the word only 250 hits, or a swap whose previous text token is 250.
      hits += (i < m && mt.match(i, i, trans)) || (i >= m && txt[i].any) ||
                      (trans && i == m && m > 0 && mt.eq[m - 1][i] && txt[i - 1].any)
                  ? 1
                  : 0;
    ASSERT_EQ(w.count(u(text), nullptr, trans ? Opt::TRANSPOSE : 0), hits) << what;
  }
  // app_count: distinct word positions at the same or a neighbouring text position.
  int found = 0;
  for (int p = 0; p < m; ++p) {
    bool hit = false;
    for (int i = std::max(0, p - 1); i <= p + 1 && i < n && i < window; ++i) hit |= mt.eq[p][i];
    found += hit;
  }
  ASSERT_EQ(w.app_count(u(text), nullptr), found) << what;
  const int lcs = word_ref_lcs(mt.eq, m, n);
  ASSERT_EQ(w.lcs(u(text), nullptr), lcs) << what;
  const int pairs = word_ref_lcs(word_ref_pairs(mt), m, n);
  ASSERT_EQ(w.biseq(u(text), nullptr), lcs + pairs) << what;
  // The alignment replays on the relation, uses every position and has lcs matches.
  const std::string marks = w.lcs_mark(u(text), &arena);
  int words = 0, texts = 0;
  ASSERT_GE(word_ref_replay(mt, marks, 0, 0, false, &words, &texts), 0) << what << " " << marks;
  ASSERT_EQ(words, m) << what;
  ASSERT_EQ(texts, n) << what;
  ASSERT_EQ(static_cast<int>(std::count(marks.begin(), marks.end(), '=')), lcs) << what;
}

// Random words and texts over small alphabets, with "?" and groups in the word and groups and
// 250 in the text, checked against the plain references.
template <class W>
class TeraTokenWordOracle : public ::testing::Test {};
TYPED_TEST_SUITE(TeraTokenWordOracle, WordForms, WordFormNames);

TYPED_TEST(TeraTokenWordOracle, PositionalAndSubsequenceMeasures) {
  using Traits = FormTraits<TypeParam>;
  std::mt19937_64 rng(160);
  AceAttach arena;
  for (int round = 0; round < 3000; ++round) {
    const int alphabet = 2 + static_cast<int>(rng() % 3);
    const int m = Traits::kExtra + (round % 7 == 0 ? 63 - static_cast<int>(rng() % 2)
                                                   : static_cast<int>(rng() % 64));
    const int n = static_cast<int>(rng() % 72) + (round % 3 ? Traits::kExtra : 0);
    const bool glob = rng() % 2;
    const std::string word = word_ref_random(rng, m, alphabet, glob);
    const std::string text = word_ref_random(rng, n, alphabet, glob);
    TypeParam w;
    ASSERT_EQ(w.build(u(word)), m);
    ASSERT_NO_FATAL_FAILURE(expect_positional(w, word, text, m, n, Traits::kWindow, arena));
    if (round % 8 == 0) arena.release();
  }
}

// Words and texts of 56 to 72 positions through the token word, which hands the words of 64
// and more to the long form: both sides of the boundary give the references' values.
TEST(TeraTokenWordHandOver, PositionalAcrossTheBoundary) {
  std::mt19937_64 rng(1607);
  AceAttach arena;
  for (int round = 0; round < 400; ++round) {
    const int m = 56 + static_cast<int>(rng() % 17), n = 56 + static_cast<int>(rng() % 17);
    const int alphabet = 2 + static_cast<int>(rng() % 3);
    const bool glob = rng() % 2;
    const std::string word = word_ref_random(rng, m, alphabet, glob);
    const std::string text = word_ref_random(rng, n, alphabet, glob);
    TeraTokenWord w;
    ASSERT_EQ(w.build(u(word)), m);
    ASSERT_EQ(w.quad != nullptr, m >= 64);
    ASSERT_NO_FATAL_FAILURE(expect_positional(w, word, text, m, n, m >= 64 ? 128 : 64, arena));
    if (round % 8 == 0) arena.release();
  }
}

TYPED_TEST(TeraTokenWordOracle, Wildcard) {
  using Traits = FormTraits<TypeParam>;
  std::mt19937_64 rng(1602);
  for (int round = 0; round < 3000; ++round) {
    // Words of a few letters, "?" and "*" against texts over two letters (in the long form
    // behind a common run of 64 tokens of a third letter).
    std::string word(Traits::kExtra, 'c');
    const int len = static_cast<int>(rng() % 8);
    for (int i = 0; i < len; ++i) {
      const int r = static_cast<int>(rng() % 6);
      word += r == 0 ? char(255) : r == 1 ? char(250) : char('a' + rng() % 2);
    }
    const std::string text = std::string(Traits::kExtra, 'c') +
                             word_ref_random(rng, static_cast<int>(rng() % 9), 2, false);
    TypeParam w;
    ASSERT_GE(w.build(u(word)), 0);
    ASSERT_EQ(w.wildcard(u(text)), word_ref_wildcard(word, text) ? 1 : 0)
        << edit_readable(word) << " / " << text;
  }
}

}  // namespace

namespace {

// Through the token word, a long word gives every measure's value: the long form's, and for
// the measures it has none of (match, bigrams, half_lev) the same recurrence on its masks.
TEST(TeraTokenWordHandOver, LongWordCases) {
  Word w(std::string(100, 'a'));
  ASSERT_NE(w.w.quad, nullptr);
  EXPECT_EQ(w.w.count(u(std::string(129, 'a')), record, 0), 1100);
  EXPECT_EQ(g_call.q, 100);
  EXPECT_EQ(g_call.e, 128);
  EXPECT_EQ(w.w.match(u(std::string(129, 'a'))), 100);
  EXPECT_EQ(w.w.match(u(edit_tokens("??????????"))), 10);
  // A text that is one rejected word: its last token's offset is the start, the end keeps the
  // 0 written first.
  int start = -3, end = -3;
  EXPECT_EQ(w.w.wordMatch(u("xyz"), &start, &end, 0, nullptr, nullptr), 0);
  EXPECT_EQ(start, 2);
  EXPECT_EQ(end, 0);
  // Distinct tokens: the start anchor, m - 1 pairs and the end anchor.
  for (int m : {40, 70}) {
    std::string tokens;
    for (int t = 1; t <= m; ++t) tokens += static_cast<char>(t);
    TeraTokenWord d;
    ASSERT_EQ(d.build(u(tokens)), m);
    EXPECT_EQ(d.bigrams(u(tokens), record, 0), 1000 + m + 1) << m;
    EXPECT_EQ(g_call.q, m + 1);
    EXPECT_EQ(g_call.e, m + 1);
    EXPECT_EQ(d.bigrams(u(tokens), nullptr, Opt::DELETE_PREFIX | Opt::DELETE_SUFFIX), m - 1);
  }
  EXPECT_EQ(w.w.half_lev(u("a"), nullptr, 0), -1);  // no table yet
}

// The half-cost distance of long words, through their half table in 128-bit masks.
TEST(TeraTokenWordHandOver, HalfLevOfLongWords) {
  std::mt19937_64 rng(1624);
  const std::string records = {'d', 'b', 0, 0};
  for (int round = 0; round < 300; ++round) {
    const int m = 64 + static_cast<int>(rng() % 64);
    const int n = static_cast<int>(rng() % 140);
    const std::string word = word_ref_random(rng, m, 3, false);
    const std::string text = word_ref_random(rng, n, 3, false);
    TeraTokenWord w;
    ASSERT_EQ(w.build(u(word)), m);
    ASSERT_EQ(w.add_halfs(u(records)), 0);
    ASSERT_EQ(w.add_halfs(u(records)), 0);  // kept as it is
    const int expected = 2 * std::max(m, n) - word_ref_half_distance(word, text, 'd', 'b');
    ASSERT_EQ(w.half_lev(u(text), nullptr, 0), expected) << word << " / " << text;
  }
}

}  // namespace

/*
 * Checks the chain measures, which score how far a word's tokens are found in order in a text, and
 * the marks that show where. Typed tests run the same cases on each form a word can be held in.
 * Fixed cases pin values, marks and the lengths handed to the scoring callback; random words are
 * then compared with plain reference chains through expect_chains, also around 64 tokens, where a
 * token word passes to its long form. A word must be built before it is measured, and the arena
 * must outlive the marks.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <type_traits>

#include "kernel/ace/ace_attach.h"
#include "kernel/tera/measure/tera_token_word.h"
#include "kernel/tera/measure/tera_word_option.h"
#include "kernel/tera/text/tera_token.h"
#include "testing/chain_reference.h"
#include "testing/edit_reference.h"
#include "testing/word_fixture.h"

namespace {

using Opt = TeraWordOption;

// A plain function, so that a case table can hold a pointer to it. Calls through such a pointer
// get no default argument, hence the options in each case.
template <class W>
int subset(const char* word, const char* text, int options = 0) {
  WordOf<W> w(word);
  return w.w.subset(u(edit_tokens(text)), nullptr, options);
}
template <class W>
int superset(const char* word, const char* text, int options = 0) {
  WordOf<W> w(word);
  return w.w.superset(u(edit_tokens(text)), nullptr, options);
}
template <class W>
int subword(const char* word, const char* text, int options = 0) {
  WordOf<W> w(word);
  return w.w.subword(u(edit_tokens(text)), nullptr, options);
}

template <class W>
class TeraTokenWordChain : public ::testing::Test {};
TYPED_TEST_SUITE(TeraTokenWordChain, WordForms, WordFormNames);

TYPED_TEST(TeraTokenWordChain, SubsetSupersetSubwordCases) {
  struct Case {
    int (*measure)(const char*, const char*, int);
    const char *word, *text;
    int options, want;
  };
  // Swapped neighbours count 1 under TRANSPOSE, so bacd gives 1 + 2 = 3 for abcd. superset lets
  // text around the word go free, as in xabcx, but tokens between the letters lower it: abxc gives
  // 2 and xaybzc 1. For ab|cd, subword counts 2 for the complete word cd but 0 for c alone.
  const Case cases[] = {
      {subset<TypeParam>, "abc", "abc", 0, 3},
      {subset<TypeParam>, "abc", "axc", 0, 2},
      {subset<TypeParam>, "abc", "a|b*c", 0, 3},
      {subset<TypeParam>, "abc", "", 0, 0},
      {subset<TypeParam>, "", "abc", 0, 0},
      {subset<TypeParam>, "a", "???", 0, 1},  // "?" finds no word position beyond the word
      {subset<TypeParam>, "ab", "ba", 0, 1},
      {subset<TypeParam>, "abcd", "bacd", Opt::TRANSPOSE, 3},
      {subset<TypeParam>, "abc", "[xa]bc", 0, 3},
      {superset<TypeParam>, "abc", "xabcx", 0, 3},
      {superset<TypeParam>, "abc", "abxc", 0, 2},
      {superset<TypeParam>, "abc", "xaybzc", 0, 1},
      {superset<TypeParam>, "", "abc", 0, 0},
      {superset<TypeParam>, "abc", "", 0, 0},
      {superset<TypeParam>, "abc", "a?c", 0, 3},
      {subword<TypeParam>, "ab|cd", "cd", 0, 2},
      {subword<TypeParam>, "ab|cd", "c", 0, 0},
      {subword<TypeParam>, "ab|cd", "ab|cd", 0, 4},
      {subword<TypeParam>, "ab|cd", "a*cd", 0, 3},
      {subword<TypeParam>, "ab|cd", "", 0, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.measure(c.word, c.text, c.options), c.want)
        << c.word << " / " << c.text << " options " << c.options;
}

TYPED_TEST(TeraTokenWordChain, ScoringLengths) {
  using Word = WordOf<TypeParam>;
  Word w("abc");
  // The callback record answers 1000 plus the value it is given and keeps the two lengths in
  // g_call: q for the word, e for the text.
  EXPECT_EQ(w.w.superset(u("xabcx"), record, 0), 1003);
  EXPECT_EQ(g_call.q, 3);
  EXPECT_EQ(g_call.e, 5);
  // 253 and 255 are not counted as text positions of subset.
  EXPECT_EQ(w.w.subset(u(edit_tokens("a|b*cx")), record, 0), 1003);
  EXPECT_EQ(g_call.e, 4);
  g_call = {};
  EXPECT_EQ(w.w.subset(u("xyz"), record, 0), 0);  // nothing found: no scoring call
  EXPECT_EQ(g_call.q, -1);
  Word sw("ab|cd");
  EXPECT_EQ(sw.w.subword(u(edit_tokens("ab|cd")), record, 0), 1004);
  EXPECT_EQ(g_call.q, 4);
  EXPECT_EQ(g_call.e, 4);
}

TYPED_TEST(TeraTokenWordChain, EvalHitsAndEditBuffer) {
  using Traits = FormTraits<TypeParam>;
  using Entry = std::conditional_t<Traits::kLong, QuadBit, uint64_t>;
  const Entry entries[] = {Entry{1}, Entry{2}, Entry{8}, Entry{16}};
  EXPECT_EQ(TypeParam::subset_eval_hits(entries, nullptr, 0, 5), 0);
  EXPECT_EQ(TypeParam::subset_eval_hits(entries, nullptr, 2, 5), 2);
  // The word length passed on is the third argument, 4, although the value is 3; the fourth
  // argument goes through unchanged as the text length.
  EXPECT_EQ(TypeParam::subset_eval_hits(entries, record, 4, 9), 1003);
  EXPECT_EQ(g_call.q, 4);
  EXPECT_EQ(g_call.e, 9);
  AceAttach arena;
  // edit_buffer returns the end of the buffer, already zero-terminated, so it can be filled
  // backwards from there. Length 3 and extra 2 give 2 * 3 + 2 + 12 = 20 bytes, which makes
  // end[-19] the first one.
  char* end = TeraTokenWord::edit_buffer(3, 2, &arena);
  ASSERT_NE(end, nullptr);
  EXPECT_EQ(*end, 0);
  end[-19] = 'x';  // the whole 2 len + extra + 12 bytes are writable
  EXPECT_EQ(TeraTokenWord::edit_buffer(3, 2, nullptr), nullptr);
  EXPECT_EQ(TeraTokenWord::edit_buffer(-1, 2, &arena), nullptr);
}

TYPED_TEST(TeraTokenWordChain, Failures) {
  using Word = WordOf<TypeParam>;
  TypeParam bad;
  bad.build(nullptr);
  Word w("abc");
  AceAttach arena;
  int s = -5, e = -5;
  const char* marks = "unset";
  EXPECT_EQ(bad.subset(u("abc"), nullptr, 0), -1);
  EXPECT_EQ(bad.superset(u("abc"), nullptr, 0), -1);
  EXPECT_EQ(bad.subword(u("abc"), nullptr, 0), -1);
  // A refused subset_mark gives an empty string and not a null pointer, whereas the counts give -1
  // to stand apart from a true 0.
  EXPECT_STREQ(bad.subset_mark(u("abc"), 0, &arena), "");
  EXPECT_EQ(bad.wordMatch(u("abc"), &s, &e, 0, &marks, &arena), -1);
  EXPECT_STREQ(marks, "unset");
  EXPECT_EQ(w.w.subset(nullptr, nullptr, 0), -1);
  EXPECT_EQ(w.w.superset(nullptr, nullptr, 0), -1);
  EXPECT_EQ(w.w.subword(nullptr, nullptr, 0), -1);
  EXPECT_STREQ(w.w.subset_mark(nullptr, 0, &arena), "");
  EXPECT_EQ(w.w.wordMatch(nullptr, &s, &e, 0, &marks, &arena), -1);
  EXPECT_EQ(w.w.wordMatch(u("abc"), nullptr, &e, 0, nullptr, nullptr), -1);
  EXPECT_EQ(w.w.wordMatch(u("abc"), &s, &e, 0, &marks, nullptr), -1);
  EXPECT_EQ(s, -5);
  EXPECT_EQ(e, -5);
}

TYPED_TEST(TeraTokenWordChain, SubsetMarks) {
  using Word = WordOf<TypeParam>;
  struct Case {
    const char *word, *text;
    int options;
    const char* want;
  };
  // Each word position gets one mark, = where it matched. APPEND_MATCH adds a comma and a second
  // part, which stays empty when nothing matched, so even an empty word and text give a lone
  // comma.
  const Case cases[] = {
      {"abc", "abc", 0, "==="},
      {"abc", "abc", Opt::APPEND_MATCH, "===,==="},
      {"abc", "axc", 0, "=o="},
      {"abc", "ab", 0, "==/"},
      {"abc", "xbc", 0, "o=="},
      {"abc", "", Opt::APPEND_MATCH, "ooo,"},  // the untouched chain still reaches the end
      {"", "", Opt::APPEND_MATCH, ","},
  };
  AceAttach arena;
  for (const Case& c : cases) {
    Word w(c.word);
    EXPECT_STREQ(w.w.subset_mark(u(edit_tokens(c.text)), c.options, &arena), c.want)
        << c.word << " / " << c.text;
  }
}

TYPED_TEST(TeraTokenWordChain, WordMatchRunOfWords) {
  using Word = WordOf<TypeParam>;
  using Traits = FormTraits<TypeParam>;
  Word w("ab|cd");
  AceAttach arena;
  int start = -3, end = -3;
  const char* marks = nullptr;
  const std::string text = edit_tokens("ab|xyz|cd");
  // Four of the seven text tokens match, separators not counted. The first word is accepted, so
  // start keeps its value, or becomes 0 in the long form. end is the index of the last token, 8,
  // with separators counted.
  EXPECT_EQ(w.w.wordMatch(u(text), &start, &end, 0, &marks, &arena), 145);  // 255 * 4 / 7
  EXPECT_EQ(start, Traits::unset(-3));
  EXPECT_EQ(end, 8);
  EXPECT_STREQ(marks, "==|xoo==");
  // Without marks the same quality and ends.
  start = end = -3;
  EXPECT_EQ(w.w.wordMatch(u(text), &start, &end, 0, nullptr, nullptr), 145);
  EXPECT_EQ(end, 8);
  // A rejected first word moves the start to its separator; an empty text writes the end -1.
  start = end = -3;
  // The separator is at index 3 and d at 5. Quality covers only the kept word, 2 of 2 tokens,
  // hence 255.
  EXPECT_EQ(w.w.wordMatch(u(edit_tokens("xyz|cd")), &start, &end, 0, nullptr, nullptr), 255);
  EXPECT_EQ(start, 3);
  EXPECT_EQ(end, 5);
  start = end = -3;
  EXPECT_EQ(w.w.wordMatch(u(""), &start, &end, 0, nullptr, nullptr), 0);
  EXPECT_EQ(end, -1);
}

TEST(TeraTokenWordMatch, AcceptanceRule) {
  struct Case {
    int d, d2;
    bool ok;
  };
  // The number of missed tokens allowed grows with the word: none at 2, one at 3, still fewer than
  // two at 8, two at 9.
  const Case cases[] = {{0, 0, true},  {2, 2, true},  {2, 1, false}, {3, 2, true},
                        {3, 1, false}, {8, 6, false}, {9, 7, true},  {9, 6, false}};
  for (const Case& c : cases) EXPECT_EQ(TeraTokenWord::Match::accepts(c.d, c.d2), c.ok) << c.d;
  int start = -1, end = -1;
  TeraTokenWord::Match run(&start, &end);
  // The first two arguments are running totals, not counts for the single word: going from (2, 2)
  // to (2, 5) is a word of 3 tokens with 0 matched.
  run.update(2, 2, 10);  // accepted
  run.update(2, 5, 20);  // rejected, pending
  EXPECT_EQ(run.pending_span, 3);
  // This word adds 2 matched of 2, so span becomes 2 + 3 pending + 2 = 7. start stays -1 because
  // no word was rejected before the first accepted one.
  run.update(4, 7, 30);  // accepted, merges the pending word
  EXPECT_EQ(run.span, 7);
  EXPECT_EQ(run.matched, 4);
  EXPECT_EQ(run.pending_span, 0);
  EXPECT_EQ(end, 30);
  EXPECT_EQ(start, -1);
  EXPECT_EQ(run.last_value, 30);
}

// The chain measures of one pair against the plain chains; `long_form`: the word is held in
// the long form, which writes 0 to wordMatch's start and end first.
template <class W>
void expect_chains(const W& w, const std::string& word, const std::string& text, bool long_form,
                   AceAttach& arena) {
  for (bool trans : {false, true}) {
    const int opt = trans ? Opt::TRANSPOSE : 0;
    const std::string where =
        edit_readable(word) + " / " + edit_readable(text) + (trans ? " T" : "");
    EXPECT_EQ(w.subset(u(text), nullptr, opt), chain_ref_subset(word, text, trans).value) << where;
    EXPECT_EQ(w.superset(u(text), nullptr, opt), chain_ref_superset(word, text, trans).value)
        << where;
    EXPECT_EQ(w.subword(u(text), nullptr, opt), chain_ref_subword(word, text, trans).value)
        << where;
    const ChainRefResult want = chain_ref_word_match(word, text, trans);
    int start = -7, end = -7;
    const char* marks = nullptr;
    const int q = w.wordMatch(u(text), &start, &end, opt, &marks, &arena);
    // With marks requested, -1 is tolerated as well as the reference value; the call without marks
    // below must give the exact value.
    EXPECT_TRUE(q == want.value || q == -1) << where;
    // The long form (a word of 64 or more tokens) writes 0 to both first.
    const int unset = long_form ? 0 : -7;
    EXPECT_EQ(start, want.start == -7 ? unset : want.start) << where;
    EXPECT_EQ(end, want.end == -7 ? unset : want.end) << where;
    EXPECT_EQ(w.wordMatch(u(text), &start, &end, opt, nullptr, nullptr), want.value) << where;
    ASSERT_NE(marks, nullptr);
    const char* sm = w.subset_mark(u(text), opt | Opt::APPEND_MATCH, &arena);
    ASSERT_NE(sm, nullptr);
  }
}

// The fast measures against the plain chains on random words and texts of a small alphabet.
TYPED_TEST(TeraTokenWordChain, OracleAgainstPlainChains) {
  using Traits = FormTraits<TypeParam>;
  std::mt19937_64 rng(0x5eed163);
  AceAttach arena;
  for (int round = 0; round < 1500; ++round) {
    // Two to four letters keep matches frequent. Most words have up to 11 tokens beyond kExtra,
    // those of every eleventh round 55 to 63. The fixed seed makes a failing round repeatable.
    const int alphabet = 2 + round % 3;
    const int m = Traits::kExtra + (round % 11 == 0 ? 55 + static_cast<int>(rng() % 9)
                                                    : static_cast<int>(rng() % 12));
    const int n =
        (round % 13 == 0 ? 60 + static_cast<int>(rng() % 90) : static_cast<int>(rng() % 16)) +
        (round % 3 ? Traits::kExtra : 0);
    const std::string word = chain_ref_random(rng, m, alphabet, false);
    const std::string text = chain_ref_random(rng, n, alphabet, true);
    TypeParam w;
    ASSERT_GE(w.build(u(word)), 0);
    // A fatal assertion ends only expect_chains, so this wrapper is needed to stop the test too.
    ASSERT_NO_FATAL_FAILURE(expect_chains(w, word, text, in_long_form(w), arena));
  }
}

// Words and texts of 56 to 72 positions through the token word, which hands the words of 64
// and more tokens to the long form: both sides of the boundary give the references' values.
TEST(TeraTokenWordHandOver, ChainsAcrossTheBoundary) {
  std::mt19937_64 rng(1637);
  AceAttach arena;
  for (int round = 0; round < 400; ++round) {
    const int m = 56 + static_cast<int>(rng() % 17), n = 56 + static_cast<int>(rng() % 17);
    const int alphabet = 2 + static_cast<int>(rng() % 3);
    const std::string word = chain_ref_random(rng, m, alphabet, false);
    const std::string text = chain_ref_random(rng, n, alphabet, true);
    TeraTokenWord w;
    ASSERT_EQ(w.build(u(word)), m);
    // The hand-over goes by alt_len, not by the count build returns: quad is set from 64 on.
    ASSERT_EQ(w.quad != nullptr, TeraToken::alt_len(u(word)) >= 64);
    ASSERT_NO_FATAL_FAILURE(expect_chains(w, word, text, w.quad != nullptr, arena));
    if (round % 8 == 0) arena.release();
  }
}

}  // namespace

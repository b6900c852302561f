// Comparing, locating and cutting text through a map.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/tera/text/tera_map.h"
#include "testing/capture_reporter.h"
#include "testing/tera_maps.h"

using tera_test::letters_map;
using tera_test::pack;
using tera_test::tokens_of;
using Tokens = std::vector<int>;
using Strings = std::vector<std::string>;

namespace {

// compare() returns token differences such as 24, so only its sign can be set against the -1, 0 or
// 1 of a key comparison.
int sign(int v) {
  return (v > 0) - (v < 0);
}

}  // namespace

TEST(TeraMapText, CompareTexts) {
  auto map = letters_map();
  struct Case {
    const char *a, *b;
    int expected;
  };
  // The first differing token decides, and the result is the difference: 'az' against 'ab' gives
  // 26 - 2 = 24. When one text is a prefix of the other, the result is just 1 or -1. '-' has no
  // token, so 'a-b' equals 'ab'.
  const Case cases[] = {
      {"abc", "abd", -1}, {"abc", "ab", 1}, {"ab", "abc", -1}, {"a?c", "abc", 0}, {"ABC", "abc", 0},
      {"", "", 0},        {"b", "a", 1},    {"abc", "a?c", 0}, {"a-b", "ab", 0},  {"az", "ab", 24},
  };
  for (const auto& c : cases) EXPECT_EQ(map->compare(c.a, c.b, false), c.expected) << c.a;
  EXPECT_EQ(map->compare("a?c", "abc", true), 1);  // the '?' is dropped: 'ac' against 'abc'
  EXPECT_EQ(map->compare("a?c", "abx", true), 1);
  // With globbing off, '?' is a token that matches the 'b', so the first difference is 'c' against
  // 'x', 3 - 24.
  EXPECT_EQ(TeraMap::compare_static(map.get(), "a?c", "abx", false), 3 - 24);
  EXPECT_GT(TeraMap::compare_static(nullptr, "b", "a", false), 0);
  EXPECT_EQ(TeraMap::compare_static(nullptr, "ab", "ab", false), 0);
  EXPECT_LT(TeraMap::compare_static(nullptr, "a", "\xE4", false), 0);  // unsigned bytes

  // A ready token string on the left: only its 250 matches anything.
  struct TokenCase {
    Tokens a;
    const char* b;
    int expected;
  };
  // A 250 on the right is an ordinary value here, hence 2 - 250 for 'b' against '?'. A 251 on the
  // left is not expanded either and simply enters the difference.
  const TokenCase token_cases[] = {
      {{1, 250, 3}, "abc", 0},     {{1, 2}, "abc", -1},      {{1, 2, 3}, "ab", 1},
      {{1, 2, 3}, "a?c", 2 - 250}, {{251, 1}, "b", 251 - 2}, {{}, "", 0},
  };
  for (const auto& c : token_cases) {
    std::vector<unsigned char> a(c.a.begin(), c.a.end());
    a.push_back(0);
    EXPECT_EQ(map->compare(a.data(), c.b, false), c.expected) << c.b;
  }
}

TEST(TeraMapText, EqualityAndPatterns) {
  auto map = letters_map();
  EXPECT_TRUE(map->strings_are_equal("AB-c", "abc"));
  EXPECT_TRUE(map->strings_are_equal("a?b", "ab"));  // NO_GLOB: the '?' is no token
  EXPECT_FALSE(map->strings_are_equal("ab", "abc"));
  struct Case {
    const char *text, *pattern;
    int expected;
  };
  // Only the pattern may hold wildcards, and it must cover the whole text. '*' does not stand for
  // a run, the empty set matches nothing, and an unclosed set gives -1, so the result cannot be
  // read as a plain boolean.
  const Case cases[] = {
      {"abc", "a?c", 1},  {"abc", "a[xb]c", 1}, {"abc", "a[xy]c", 0}, {"abc", "ab", 0},
      {"abc", "a[b", -1}, {"abc", "a*", 0},     {"ab", "abc", 0},     {"a?c", "abc", 0},
      {"ab", "a[]b", 0},  {"", "", 1},          {"ABc", "abc", 1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(map->is_equal(c.text, c.pattern), c.expected) << c.text << " / " << c.pattern;
}

TEST(TeraMapText, SortKeys) {
  auto map = letters_map();
  struct Case {
    const char* text;
    uint64_t expected;
  };
  // The first token sits in the top five bits and each further one five bits lower: 1 << 59, 2 <<
  // 54 and 3 << 49 add up to 0x0886000000000000. Unused slots stay zero, which puts a prefix
  // before its longer texts.
  const Case cases[] = {
      {"abc", 0x0886000000000000ull},
      {"b", 0x1000000000000000ull},
      {"", 0},
      {"--", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(map->sort_key(c.text, false), c.expected) << c.text;
  EXPECT_EQ(map->sort_key(nullptr, false), 0u);
  EXPECT_EQ(map->sort_key("a?b", false), map->sort_key("ab", false));
  // Of a set only the first member enters the key, so '[xb]' counts as 'x'.
  EXPECT_EQ(map->sort_key("[xb]c", false), map->sort_key("xc", false));
  EXPECT_EQ(map->sort_key("a*|b", false), map->sort_key("ab", false));
  // Twelve slots of five bits: the thirteenth letter no longer counts.
  EXPECT_EQ(map->sort_key("abcdefghijklm", false), map->sort_key("abcdefghijklz", false));
  // The twelfth letter fills the last slot and must still make a difference.
  EXPECT_NE(map->sort_key("abcdefghijkl", false), map->sort_key("abcdefghijkz", false));
  // The identity map: nine bits per token, seven slots.
  EXPECT_EQ(TeraMap::get_ident_map()->sort_key("a", false), uint64_t{'a'} << 55);

  // Keys order texts as their leading tokens do, and a text sorts before its continuations.
  AceAttach arena;
  std::mt19937 rng(4);
  for (int round = 0; round < 2000; ++round) {
    std::string a, b;
    // At most seven letters fit into the twelve slots, so no key is truncated and key order must
    // equal text order exactly. Three letters make shared prefixes, and equal texts, frequent.
    for (int i = rng() % 8; i > 0; --i) a.push_back(static_cast<char>('a' + rng() % 3));
    for (int i = rng() % 8; i > 0; --i) b.push_back(static_cast<char>('a' + rng() % 3));
    int order = sign(map->compare(a.c_str(), b.c_str(), true));
    uint64_t ka = map->sort_key(a.c_str(), true), kb = map->sort_key(b.c_str(), true);
    // The keys are unsigned, so a subtraction would wrap instead of going negative.
    int key_order = (ka > kb) - (ka < kb);
    ASSERT_EQ(key_order, order) << a << " / " << b;
    ASSERT_EQ(map->sort_key(map->normalize(a.c_str(), true, &arena), true), ka);
  }
}

TEST(TeraMapText, ContainsAndLocalize) {
  auto map = letters_map();
  struct Case {
    const char *needle, *haystack;
    int expected;
  };
  // An empty needle counts as not found. For 'aab' in 'aaab' the first attempt fails at its third
  // token, and the search has to resume one token on, not behind the mismatch.
  const Case cases[] = {
      {"bc", "abcd", 1},     {"bd", "abcd", 0},   {"", "abc", 0},    {"abcde", "abc", 0},
      {"abab", "aababc", 1}, {"B-C", "a bcd", 1}, {"cd", "abcd", 1}, {"aab", "aaab", 1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(map->contains(c.needle, c.haystack, true), c.expected) << c.needle;

  // Neither 7 is a possible result, so a position left unwritten would show.
  int start = 7, end = 7;
  // The return value is the number of tokens matched, while start and end count tokens of the text
  // with end exclusive. The blank has no token, so 'b' is at token 3 although it is byte 4.
  EXPECT_EQ(map->localize("xx abc", "BC", &start, &end), 2);
  EXPECT_EQ(start, 3);
  EXPECT_EQ(end, 5);
  EXPECT_EQ(map->localize("abc", "d", &start, &end), 0);
  EXPECT_EQ(start, -1);
  EXPECT_EQ(end, -1);
  EXPECT_EQ(map->localize("abc", "", &start, &end), 0);
  EXPECT_EQ(map->localize(nullptr, "a", &start, &end), 0);
  EXPECT_EQ(map->localize("a?c", "?c", &start, &end), 2);  // plain byte search of the tokens
  EXPECT_EQ(start, 1);

  struct Fix {
    const char *text, *part;
    int expected;
  };
  // The result is a byte offset behind the prefix and behind any unmapped bytes that follow it:
  // 'ab-cd' gives 3, not 2. Failure is -1, also for an empty part.
  const Fix prefixes[] = {
      {"ab-cd", "ab", 3}, {"ab  cd", "AB", 4}, {"ab", "abc", -1}, {"xab", "ab", -1},
      {"ab", "", -1},     {"", "ab", -1},      {"ab", "ab", 2},
  };
  for (const auto& c : prefixes)
    EXPECT_EQ(map->localize_prefix(c.text, c.part), c.expected) << c.text << " / " << c.part;
  EXPECT_EQ(map->localize_prefix(nullptr, "a"), -1);
  // Here the offset is where the suffix begins, taking in unmapped bytes just before it. 'cd' in
  // 'ab-cd' therefore starts at 2, on the '-'.
  const Fix suffixes[] = {
      {"abcd", "cd", 2}, {"ab-cd", "cd", 2}, {"abcd", "x", -1}, {"abcd", "", -1},
      {"cd", "cd", 0},   {"", "cd", -1},     {"a", "ab", -1},   {"-cd", "c-d", 0},
  };
  for (const auto& c : suffixes)
    EXPECT_EQ(map->localize_suffix(c.text, c.part), c.expected) << c.text << " / " << c.part;

  // A character with two tokens cannot be split by a suffix.
  map->token_map['x'] = pack({24, 19});
  // 'abx' is now 1, 2, 24, 19, and 's' is 19. The tokens do end in 19, but that is the second half
  // of 'x', where no byte offset exists.
  EXPECT_EQ(map->localize_suffix("abx", "s"), -1);
  EXPECT_EQ(map->localize_suffix("abx", "x"), 2);
  map->token_map['Y'] = 24;
  // The same rule from the front: 'Y' matches only the 24 of 'x', so the prefix would end inside a
  // character.
  EXPECT_EQ(map->localize_prefix("xab", "Y"), -1);
  EXPECT_EQ(map->localize_prefix("xab", "x"), 1);
}

TEST(TeraMapText, FindPositions) {
  auto map = letters_map();
  const char* text = "ab cd";
  struct Case {
    int n;
    int offset;
  };
  // Counting stops directly behind the n-th token, before any unmapped bytes: two tokens give
  // offset 2 and three give 4. Negative counts stay at the start, and counts that are too large
  // stop at the end.
  const Case cases[] = {{2, 2}, {3, 4}, {0, 0}, {-1, 0}, {9, 5}, {1, 1}};
  for (const auto& c : cases) EXPECT_EQ(map->find(text, c.n) - text, c.offset) << c.n;
  EXPECT_EQ(map->find("ab", 5) - "ab", 2);
  const char* t2 = "ab  cd";
  // Given a pointer, find() moves forward to the next token boundary. The boundaries are 0, 1, 2,
  // 5 and 6, so a pointer between the two blanks goes on to 5, while one already on a boundary
  // stays.
  EXPECT_EQ(map->find(t2, t2 + 3) - t2, 5);
  EXPECT_EQ(map->find(t2, t2 + 2) - t2, 2);
  EXPECT_EQ(map->find(t2, t2) - t2, 0);
  EXPECT_EQ(map->find(t2, t2 + 6) - t2, 6);
  // In UTF-8 text the boundaries fall on character starts.
  auto umap = tera_test::utf8_map();
  // The literal is split because 'b' is a hex digit and would otherwise be read as part of the
  // \xBC escape.
  const char* u =
      "a\xC3\xBC"
      "b";
  EXPECT_EQ(umap->find(u, u + 2) - u, 3);
  EXPECT_EQ(umap->find(u, 2) - u, 3);
}

TEST(TeraMapText, CutTextAtTokenBoundaries) {
  auto map = letters_map();
  AceAttach arena;
  struct Case {
    int f, e;
    bool flag;
    Strings expected;
  };
  // f and e are token positions, e exclusive. The flag decides who gets the unmapped bytes around
  // the middle: the outer parts when false, the middle when true. An end before the start gives an
  // empty middle at f, and positions past the last token fall on the end of the text.
  const Case cases[] = {
      {2, 4, false, {"ab--", "cd", "--ef"}}, {2, 4, true, {"ab", "--cd--", "ef"}},
      {0, 2, false, {"", "ab", "--cd--ef"}}, {3, 2, false, {"ab--c", "", "d--ef"}},
      {0, 9, false, {"", "ab--cd--ef", ""}}, {9, 9, false, {"ab--cd--ef", "", ""}},
  };
  for (const auto& c : cases) {
    char *prefix, *middle, *rest;
    EXPECT_EQ(map->cut("ab--cd--ef", c.f, c.e, &arena, &prefix, &middle, &rest, c.flag), 0);
    EXPECT_EQ((Strings{prefix, middle, rest}), c.expected) << c.f << " " << c.e << " " << c.flag;
  }
  char* middle = nullptr;
  // Null may be passed for the parts that are not wanted.
  EXPECT_EQ(map->cut("abc", 1, 2, &arena, nullptr, &middle, nullptr, false), 0);
  EXPECT_STREQ(middle, "b");
  // Malformed UTF-8 ends the tokens; the bytes behind stay in the rest.
  auto umap = tera_test::utf8_map();
  CaptureDefault quiet;
  char *p, *m, *r;
  // \xC3 needs a continuation byte and '(' is none, so only two tokens exist and the range 1 to 5
  // yields just 'b'.
  umap->cut("ab\xC3(cd", 1, 5, &arena, &p, &m, &r, false);
  EXPECT_EQ((Strings{p, m, r}), (Strings{"a", "b", "\xC3(cd"}));
}

TEST(TeraMapText, TokenPositionsAndCuts) {
  std::vector<unsigned char> s = {1, 251, 5, 6, 252, 255, 3, 0};
  struct Case {
    int n;
    int offset;
  };
  // The run from 251 to 252 counts as one position: position 1 is at offset 1 and position 2
  // already at 5. The 255 takes no position, so the third ends at 7.
  const Case cases[] = {{2, 5}, {9, 7}, {0, 0}, {-2, 0}, {1, 1}, {3, 7}};
  for (const auto& c : cases) EXPECT_EQ(TeraMap::get_pos(s.data(), c.n) - s.data(), c.offset);
  std::vector<unsigned char> lead = {255, 253, 1, 0};
  EXPECT_EQ(TeraMap::get_pos(lead.data(), 1) - lead.data(), 3);
  std::vector<unsigned char> open = {1, 251, 5, 0};
  // The 251 is never closed, so there is no position behind it. Position 1 lies before it and can
  // still be given.
  EXPECT_EQ(TeraMap::get_pos(open.data(), 2), nullptr);
  EXPECT_EQ(TeraMap::get_pos(open.data(), 1) - open.data(), 1);

  std::vector<unsigned char> t = {1, 2, 3, 4, 0};
  // The cut happens in place: the result points into the buffer, and a zero replaces the token at
  // the end position, here the 4.
  unsigned char* p = TeraMap::cut_token(t.data(), 1, 3);
  EXPECT_EQ(p, t.data() + 1);
  EXPECT_EQ(tokens_of(p), (Tokens{2, 3}));
  std::vector<unsigned char> t2 = {1, 2, 3, 0};
  EXPECT_EQ(tokens_of(TeraMap::cut_token(t2.data(), 2, 1)), Tokens{});
  std::vector<unsigned char> t3 = {1, 251, 2, 0};
  EXPECT_EQ(TeraMap::cut_token(t3.data(), 0, 2), nullptr);
  EXPECT_EQ(t3, (std::vector<unsigned char>{1, 251, 2, 0}));  // nothing written
}

TEST(TeraMapText, DecomposeByTokens) {
  auto map = letters_map();
  // decompose() accepts only a separator that has a token, and the blank has none in this map.
  map->token_map[' '] = 30;
  AceAttach arena;
  char* parts[8];
  struct Case {
    const char* text;
    char sep;
    bool quotes;
    Strings expected;
  };
  // Repeated, leading and trailing separators yield no empty parts. An unmapped '-' is kept in
  // front of a part but dropped behind it. With quotes on, a blank inside them does not separate,
  // and an open quote runs to the end of the text.
  const Case cases[] = {
      {"ab cd ef", ' ', false, {"ab", "cd", "ef"}},
      {"ab \"cd ef\" gh", ' ', true, {"ab", "cd ef", "gh"}},
      {"ab \"cd\"ef", ' ', true, {"ab", "cd", "\"ef"}},
      {"ab \"cd ef\" gh", ' ', false, {"ab", "\"cd", "ef", "gh"}},
      {"  ab  -cd- ", ' ', false, {"ab", "-cd"}},
      {"ab \"cd ef", ' ', true, {"ab", "cd ef"}},
  };
  for (const auto& c : cases) {
    int n = map->decompose(c.text, parts, 8, c.sep, false, false, c.quotes, &arena, nullptr);
    // A negative count would make the range below run backwards, so the test has to stop here.
    ASSERT_GE(n, 0) << c.text;
    EXPECT_EQ(Strings(parts, parts + n), c.expected) << c.text;
  }
  map->token_map[','] = 31;
  int n = map->decompose("xy,-abcd", parts, 8, ',', false, false, false, &arena, nullptr);
  EXPECT_EQ(Strings(parts, parts + n), (Strings{"xy", "-abcd"}));
  // The two flags put the separator before and after each part, even where the text has none, as
  // in front of 'ab'. Two slots allow two parts, and 'ef' is dropped without an error.
  n = map->decompose("ab,cd,ef", parts, 2, ',', true, true, false, &arena, nullptr);
  EXPECT_EQ(Strings(parts, parts + n), (Strings{",ab,", ",cd,"}));

  CaptureReporter out;
  EXPECT_EQ(map->decompose("a;b", parts, 8, ';', false, false, false, &arena, &out), -1);
  EXPECT_EQ(out.all(), "ERROR: Decomposition of string failed. Separator char must be mapped!\n");
}

TEST(TeraMapText, WordMarks) {
  auto map = letters_map();
  unsigned char tokens[16];
  unsigned char marks[16];
  // The preset high bits show how marks are written: the first byte keeps them and becomes 0xF1,
  // while the later ones are overwritten with 0 or 1. A 1 stands at each word start and at the
  // terminator.
  memset(marks, 0xF0, sizeof marks);
  EXPECT_EQ(map->convert_sep("ab cd", tokens, 16, ' ', marks, true), 4);
  EXPECT_EQ(tokens_of(tokens), (Tokens{1, 2, 3, 4}));
  EXPECT_EQ(std::vector<int>(marks, marks + 5), (std::vector<int>{0xF1, 0, 1, 0, 1}));

  map->token_map[' '] = 30;
  memset(marks, 0, sizeof marks);
  // A mapped separator becomes a token with a mark of its own, and the word behind it is marked as
  // well.
  EXPECT_EQ(map->convert_sep("ab cd", tokens, 16, ' ', marks, true), 5);
  EXPECT_EQ(tokens_of(tokens), (Tokens{1, 2, 30, 3, 4}));
  EXPECT_EQ(std::vector<int>(marks, marks + 6), (std::vector<int>{1, 0, 1, 1, 0, 1}));

  memset(marks, 0, sizeof marks);
  // The size includes the terminating zero, so three bytes hold two tokens and one byte holds
  // none.
  EXPECT_EQ(map->convert_sep("ab cd", tokens, 3, ' ', marks, true), 2);
  EXPECT_EQ(tokens_of(tokens), (Tokens{1, 2}));
  EXPECT_EQ(map->convert_sep("ab cd", tokens, 1, ' ', marks, true), 0);
  EXPECT_EQ(tokens[0], 0);
  EXPECT_EQ(map->convert_sep("ab", tokens, 8, ' ', nullptr, true), -1);
}

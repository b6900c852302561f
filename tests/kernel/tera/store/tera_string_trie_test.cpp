#include "kernel/tera/store/tera_string_trie.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>

namespace {

struct Answers {
  int exact, prefix, extension, part;
};

Answers ask(const StringTrie& trie, const char* probe) {
  return {trie.is_exact(probe), trie.is_prefix(probe), trie.is_extension(probe),
          trie.is_part(probe)};
}

// The depth-first pattern of a set: shared beginnings written once, each child closed by "<".
std::string trie_pattern(const std::set<std::string>& stored, const std::string& prefix) {
  std::string out;
  std::set<char> next;
  for (const auto& s : stored)
    if (s.size() > prefix.size() && s.compare(0, prefix.size(), prefix) == 0)
      next.insert(s[prefix.size()]);
  for (char c : next) out += c + trie_pattern(stored, prefix + c) + "<";
  return out;
}

}  // namespace

TEST(StringTrie, FourTestsOverAbcAndX) {
  StringTrie trie("abc<<<x");
  struct Case {
    const char* probe;
    Answers expected;
  };
  const Case cases[] = {
      {"abc", {3, 3, 3, 3}}, {"ab", {0, 2, 0, 2}},  {"abcd", {0, 0, 3, 3}},
      {"xyz", {0, 0, 1, 1}}, {"x", {1, 1, 1, 1}},   {"q", {0, 0, 0, 0}},
      {"", {0, 0, 0, 0}},    {"abx", {0, 0, 0, 0}}, {"xa", {0, 0, 1, 1}},
  };
  for (const auto& c : cases) {
    Answers got = ask(trie, c.probe);
    EXPECT_EQ(got.exact, c.expected.exact) << c.probe;
    EXPECT_EQ(got.prefix, c.expected.prefix) << c.probe;
    EXPECT_EQ(got.extension, c.expected.extension) << c.probe;
    EXPECT_EQ(got.part, c.expected.part) << c.probe;
  }
  Answers none = ask(trie, nullptr);
  EXPECT_EQ(none.exact + none.prefix + none.extension + none.part, 0);
}

TEST(StringTrie, PatternTextClimbsBackWithLessThan) {
  StringTrie trie("abc<d<<<x");
  for (const char* s : {"abc", "abd", "x"}) EXPECT_EQ(trie.is_exact(s), 3 - 2 * (s[0] == 'x')) << s;
  EXPECT_EQ(trie.is_exact("ab"), 0);
  EXPECT_EQ(trie.is_exact("abe"), 0);
  // Surplus "<" above the root and an empty pattern are harmless.
  StringTrie extra("ab<<<<<c");
  EXPECT_EQ(extra.is_exact("ab"), 2);
  EXPECT_EQ(extra.is_exact("c"), 1);
  StringTrie empty("");
  EXPECT_EQ(empty.is_exact("a"), 0);
  EXPECT_EQ(empty.is_prefix(""), 0);
  StringTrie null_pattern(nullptr);
  EXPECT_EQ(null_pattern.is_part("a"), 0);
}

TEST(StringTrie, QuestionMarkNodeTakesAnyCharacter) {
  StringTrie trie("a?c");
  for (const char* s : {"abc", "azc", "a?c", "a c"}) EXPECT_EQ(trie.is_exact(s), 3) << s;
  EXPECT_EQ(trie.is_exact("ac"), 0);
  EXPECT_EQ(trie.is_exact("abd"), 0);
  // The probe's own "?" is an ordinary character.
  StringTrie plain("abc");
  EXPECT_EQ(plain.is_exact("a?c"), 0);
}

// Against a plain reference over random sets of strings of which none is a beginning of
// another (the trie cannot tell those apart).
TEST(StringTrie, MatchesReferenceOnRandomSets) {
  std::mt19937 rng(11);
  auto word = [&](int max_len) {
    std::string s;
    int n = 1 + static_cast<int>(rng() % max_len);
    for (int i = 0; i < n; ++i) s += static_cast<char>('a' + rng() % 3);
    return s;
  };
  for (int round = 0; round < 300; ++round) {
    std::set<std::string> stored;
    for (int i = 0; i < 6; ++i) {
      std::string w = word(5);
      bool clash = false;
      for (const auto& s : stored)
        if (s.compare(0, w.size(), w) == 0 || w.compare(0, s.size(), s) == 0) clash = true;
      if (!clash) stored.insert(w);
    }
    std::string pattern = trie_pattern(stored, "");
    StringTrie trie(pattern.c_str());
    for (int probe_round = 0; probe_round < 40; ++probe_round) {
      std::string p = word(7);
      int exact = stored.count(p) ? static_cast<int>(p.size()) : 0;
      int prefix = 0, extension = 0;
      for (const auto& s : stored) {
        if (s.compare(0, p.size(), p) == 0) prefix = static_cast<int>(p.size());
        if (p.compare(0, s.size(), s) == 0) extension = static_cast<int>(s.size());
      }
      ASSERT_EQ(trie.is_exact(p.c_str()), exact) << pattern << " " << p;
      ASSERT_EQ(trie.is_prefix(p.c_str()), prefix) << pattern << " " << p;
      ASSERT_EQ(trie.is_extension(p.c_str()), extension) << pattern << " " << p;
      ASSERT_EQ(trie.is_part(p.c_str()), prefix ? prefix : extension) << pattern << " " << p;
    }
  }
}

TEST(StringTrie, LongPatternBuildsWithoutDeepRecursion) {
  std::string deep(200000, 'a');
  StringTrie trie(deep.c_str());
  EXPECT_EQ(trie.is_exact(deep.c_str()), 200000);
  EXPECT_EQ(trie.is_prefix("aaa"), 3);
}

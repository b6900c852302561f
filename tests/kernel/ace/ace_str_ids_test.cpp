/*
 * Checks a table from byte strings to 32-bit ids, first with near-miss texts and then beside a
 * std::map on 50000 random ones. insert reports whether the text was new and keeps the first id;
 * find gives the id, or -1 for an unknown text. Texts are passed as pointer and length, so a NUL
 * byte is part of the text.
 */
#include "kernel/ace/ace_str_ids.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

TEST(AceStrIds, FindsWhatWasInsertedAndNothingElse) {
  struct Case {
    std::string text;
    bool known;
  };
  // Texts around the 16 bytes a slot holds, the empty text, and texts that differ from a known
  // one only in their length or their last byte.
  std::vector<std::string> known = {"",
                                    "a",
                                    "abcdefghijklmno",
                                    "abcdefghijklmnop",
                                    "abcdefghijklmnopq",
                                    std::string(40, 'x') + "end",
                                    std::string("nul\0inside", 10)};
  AceStrIds ids;
  // Ids start at 7, so a plain index or a zero returned by mistake does not pass for the right id.
  for (size_t k = 0; k < known.size(); ++k)
    EXPECT_TRUE(ids.insert(known[k].data(), known[k].size(), static_cast<uint32_t>(k + 7)));
  const Case cases[] = {
      {"", true},
      {"a", true},
      {"b", false},
      {"abcdefghijklmnop", true},
      {"abcdefghijklmnoq", false},
      {"abcdefghijklmnopq", true},
      {"abcdefghijklmnopr", false},
      {std::string(40, 'x') + "end", true},
      {std::string(40, 'x') + "enD", false},
      {std::string(40, 'x'), false},
      {std::string("nul\0inside", 10), true},
      {"nul", false},
  };
  for (const Case& c : cases) {
    const int64_t id = ids.find(c.text.data(), c.text.size());
    if (!c.known) {
      EXPECT_EQ(id, -1) << c.text;
      continue;
    }
    // The search has no bound: a case marked known must also stand in `known`, or the loop runs
    // off the end.
    size_t at = 0;
    while (known[at] != c.text) ++at;
    EXPECT_EQ(id, static_cast<int64_t>(at + 7)) << c.text;
  }
  EXPECT_EQ(ids.size(), known.size());
}

TEST(AceStrIds, KeepsTheFirstIdThroughGrowthAgainstAPlainMap) {
  // Seeded texts of 0 to 40 letters over a small alphabet, so that many share long prefixes;
  // every text inserted twice, the second time under another id.
  std::mt19937 rng(3);
  std::vector<std::string> texts;
  for (int k = 0; k < 50000; ++k) {
    std::string t(rng() % 41, 'a');
    for (char& c : t) c = static_cast<char>('a' + rng() % 3);
    texts.push_back(t);
  }
  AceStrIds ids;
  std::map<std::string, uint32_t> oracle;
  for (uint32_t k = 0; k < texts.size(); ++k) {
    // emplace leaves an existing entry alone, so its flag and the stored id are just what insert
    // has to match.
    const bool fresh = oracle.emplace(texts[k], k).second;
    ASSERT_EQ(ids.insert(texts[k].data(), texts[k].size(), k), fresh) << k;
  }
  // These ids lie far above the first ones, so an overwrite would show in the lookups below.
  for (uint32_t k = 0; k < texts.size(); ++k)
    ASSERT_FALSE(ids.insert(texts[k].data(), texts[k].size(), k + 1000000));
  EXPECT_EQ(ids.size(), oracle.size());
  for (const auto& [text, id] : oracle) ASSERT_EQ(ids.find(text.data(), text.size()), id) << text;
  for (int k = 0; k < 20000; ++k) {
    std::string t(rng() % 41, 'a');
    // A fourth letter joins in, so lookups mix hits with misses.
    for (char& c : t) c = static_cast<char>('a' + rng() % 4);
    auto it = oracle.find(t);
    ASSERT_EQ(ids.find(t.data(), t.size()), it == oracle.end() ? -1 : int64_t{it->second}) << t;
  }
  AceStrIds empty;
  EXPECT_EQ(empty.find("a", 1), -1);
  EXPECT_TRUE(empty.empty());
}

}  // namespace

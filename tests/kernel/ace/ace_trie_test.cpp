/*
 * Checks a trie whose nodes carry string labels, each node holding an array of children and, once
 * there are enough of them, an index table. Insert splits a label where strings part, and search
 * must find the same values before and after sort. Two further lookups return linked lists built
 * in an arena: localize finds stored strings inside a text, and sequence finds those whose
 * characters occur in order in a query. The last test compares the trie with a std::map on random
 * strings.
 */
#include "kernel/ace/ace_trie.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "testing/succeeded.h"

namespace {

// Turns a number into a distinct pointer that is compared but never dereferenced. Values start at
// 1, because tag(0) would be null and look like a failed search.
void* tag(intptr_t n) {
  return reinterpret_cast<void*>(n);
}

// One entry per byte value, with only the blank set. The index is cast to unsigned char so that a
// char above 127 cannot give a negative index.
unsigned char blank_table[256] = {};
const unsigned char* blanks() {
  blank_table[static_cast<unsigned char>(' ')] = 1;
  return blank_table;
}

TEST(AceVTrie, SplitsALabelWhereAShorterStringEnds) {
  AceVTrie trie;
  EXPECT_EQ(trie.insert("abc", tag(1)), 0);
  EXPECT_EQ(trie.insert("ab", tag(2)), 0);
  EXPECT_EQ(trie.entry_count, 2);
  ASSERT_EQ(trie.root->count, 1);
  // "abc" was a single leaf; inserting "ab" cut it into "ab" with the child "c", and the old value
  // moved down to the child.
  AceVTrie::Node* ab = trie.root->children[0];
  EXPECT_STREQ(ab->label, "ab");
  EXPECT_EQ(ab->value, tag(2));
  ASSERT_EQ(ab->count, 1);
  EXPECT_STREQ(ab->children[0]->label, "c");
  EXPECT_EQ(ab->children[0]->value, tag(1));
  EXPECT_EQ(trie.search("abc"), tag(1));
  EXPECT_EQ(trie.search("ab"), tag(2));
  // "a" ends in the middle of the label "ab", and "abcd" runs on past the last node, so neither is
  // a stored string.
  EXPECT_EQ(trie.search("a"), nullptr);
  EXPECT_EQ(trie.search("abcd"), nullptr);
}

TEST(AceVTrie, EntryCountRules) {
  struct Case {
    std::vector<const char*> strings;
    int count;
  };
  const Case cases[] = {
      {{"abc", "abd"}, 2},                   // the split at "ab" does not end a string
      {{"abc", "abd", "ab"}, 2},             // "ab" ends at a node that exists already
      {{"abc", "ab"}, 2},                    // split exactly where "ab" ends
      {{"abc", "abc"}, 1},       {{""}, 0},  // the root
  };
  for (const Case& c : cases) {
    AceVTrie trie;
    // No value is passed, and then repeating "abc" succeeds without being counted again.
    for (const char* s : c.strings) EXPECT_TRUE(succeeded(trie.insert(s)));
    EXPECT_EQ(trie.entry_count, c.count) << c.strings.size();
  }
}

TEST(AceVTrie, EmptyStringAndRepeatedValues) {
  AceVTrie trie;
  EXPECT_EQ(trie.search(""), nullptr);
  EXPECT_EQ(trie.sort(), 0);
  EXPECT_EQ(trie.insert("", tag(7)), 0);
  EXPECT_EQ(trie.root->value, tag(7));
  EXPECT_EQ(trie.search(""), tag(7));
  EXPECT_EQ(trie.insert("x", tag(1)), 0);
  // A second value for a stored string is refused and the first one stays.
  EXPECT_EQ(trie.insert("x", tag(2)), -1);
  EXPECT_EQ(trie.search("x"), tag(1));
}

TEST(AceVTrie, Localize) {
  AceVTrie trie;
  EXPECT_TRUE(succeeded(trie.insert("york", tag(1))));
  EXPECT_TRUE(succeeded(trie.insert("york city", tag(2))));
  AceAttach arena;
  int count = -1;
  // Hits cover the half-open range from start to end: "york" is 4 to 8 and "york city" is 4 to 13.
  // The blank at 3 allows the start, and a hit may end before a blank or at the end of the text.
  // The longer hit comes first in the list.
  AceVTrie::Match* hits = trie.localize("new york city", &arena, blanks(), blanks(), &count);
  EXPECT_EQ(count, 2);
  ASSERT_NE(hits, nullptr);
  EXPECT_EQ(hits->value, tag(2));
  EXPECT_EQ(hits->start, 4);
  EXPECT_EQ(hits->end, 13);
  ASSERT_NE(hits->next, nullptr);
  EXPECT_EQ(hits->next->value, tag(1));
  EXPECT_EQ(hits->next->start, 4);
  EXPECT_EQ(hits->next->end, 8);
  EXPECT_EQ(hits->next->next, nullptr);

  // Without tables every position starts and ends a hit; inside a word too.
  EXPECT_TRUE(succeeded(trie.insert("or", tag(3))));
  hits = trie.localize("new york city", &arena, nullptr, nullptr, &count);
  EXPECT_EQ(count, 3);
  // "or" starts at 5, later than the other two hits, and heads the list.
  EXPECT_EQ(hits->value, tag(3));
  EXPECT_EQ(hits->start, 5);
  // With the tables "or" is inside a word and no hit.
  trie.localize("new york city", &arena, blanks(), blanks(), &count);
  EXPECT_EQ(count, 2);

  // An empty or null text returns before the count is written, so the 5 survives. An empty trie
  // does write it, as 0.
  count = 5;
  EXPECT_EQ(trie.localize("", &arena, nullptr, nullptr, &count), nullptr);
  EXPECT_EQ(count, 5);
  EXPECT_EQ(trie.localize(nullptr, &arena, nullptr, nullptr, &count), nullptr);
  EXPECT_EQ(count, 5);
  AceVTrie empty;
  EXPECT_EQ(empty.localize("york", &arena, nullptr, nullptr, &count), nullptr);
  EXPECT_EQ(count, 0);
}

TEST(AceVTrie, Sequence) {
  AceVTrie trie;
  EXPECT_TRUE(succeeded(trie.insert("ace", tag(1))));
  AceAttach arena;
  struct Case {
    const char* text;
    int prefix;
    bool found;
    int score;
    int query_length;
  };
  // A string of n characters has length 2n - 1, so "abcde" gives 9 and "ace" gives 5. The score is
  // one per matched character plus one per adjacent pair: "ace" in "acex" scores 3 + 2 = 5, in
  // "abcde" only 3. The first prefix characters must agree exactly, so "abcde" with prefix 2 fails
  // on "ab" against "ac". In "aacce" the earliest characters are taken, at 0, 2 and 4, which
  // leaves no adjacent pair.
  const Case cases[] = {
      {"abcde", 0, true, 3, 9}, {"abcde", 2, false, 0, 9}, {"acex", 2, true, 5, 7},
      {"xace", 0, true, 5, 7},  {"xace", 1, false, 0, 7},  {"ac", 0, false, 0, 3},
      {"aacce", 0, true, 3, 9}, {"", 0, false, 0, 0},
  };
  for (const Case& c : cases) {
    int query = -1;
    AceVTrie::Candidate* hits = trie.sequence(c.text, c.prefix, &arena, &query);
    EXPECT_EQ(query, c.query_length) << c.text;
    if (!c.found) {
      EXPECT_EQ(hits, nullptr) << c.text << " " << c.prefix;
      continue;
    }
    ASSERT_NE(hits, nullptr) << c.text;
    EXPECT_STREQ(hits->key, "ace");
    EXPECT_EQ(hits->value, tag(1));
    EXPECT_EQ(hits->entry_length, 5);
    EXPECT_EQ(hits->score, c.score) << c.text << " " << c.prefix;
    EXPECT_EQ(hits->next, nullptr);
  }
  // Every stored string along the way is a candidate, found in depth-first order.
  EXPECT_TRUE(succeeded(trie.insert("ac", tag(2))));
  EXPECT_TRUE(succeeded(trie.insert("b", tag(3))));
  AceVTrie::Candidate* hits = trie.sequence("abcde", 0, &arena, nullptr);
  std::vector<std::string> keys;
  for (; hits; hits = hits->next) keys.push_back(hits->key);
  // Each new candidate goes to the front, so the list is the reverse of the order found: "ac",
  // "ace", "b".
  EXPECT_EQ(keys, (std::vector<std::string>{"b", "ace", "ac"}));
}

TEST(AceVTrie, IndexTableFromTheNinthChild) {
  AceVTrie trie;
  const char firsts[] = "ihgfedcba";
  for (int k = 0; k < 8; ++k)
    EXPECT_TRUE(succeeded(trie.insert(std::string(1, firsts[k]).append("x").c_str(), tag(k + 1))));
  EXPECT_EQ(trie.root->index, nullptr);
  EXPECT_EQ(trie.root->capacity, 8);
  EXPECT_TRUE(succeeded(trie.insert("ax", tag(9))));
  ASSERT_NE(trie.root->index, nullptr);
  EXPECT_EQ(trie.root->capacity, 16);
  // With an index table in place sort still reports success but does not reorder the children.
  EXPECT_EQ(trie.sort(), 1);
  EXPECT_STREQ(trie.root->children[0]->label, "ix");  // left in insertion order
  for (int k = 0; k < 9; ++k)
    EXPECT_EQ(trie.search(std::string(1, firsts[k]).append("x").c_str()), tag(k + 1));
  EXPECT_EQ(trie.search("jx"), nullptr);

  AceVTrie small(8);
  for (int k = 0; k < 5; ++k)
    EXPECT_TRUE(succeeded(small.insert(std::string(1, firsts[k]).c_str())));
  // With the argument 8 the table is there after five children, while the trie above had none
  // after eight.
  EXPECT_NE(small.root->index, nullptr);
}

// Every non-NUL first byte under one node: the children array must hold all 255.
TEST(AceVTrie, AllPossibleChildrenOfANode) {
  // The threshold 1000 lies beyond the 255 children a node can have, so both a low and an
  // unreachable threshold are tried.
  for (int threshold : {16, 1000}) {
    AceVTrie trie(threshold);
    // Inserting in descending order gives sort something to reorder before the second pass.
    for (int c = 255; c >= 1; --c) {
      char s[3] = {static_cast<char>(c), 'z', 0};
      ASSERT_EQ(trie.insert(s, tag(c)), 0) << c;
    }
    EXPECT_EQ(trie.root->count, 255);
    // The capacity stops at 255 instead of doubling to 256, since a zero byte ends a string and
    // cannot begin a label.
    EXPECT_EQ(trie.root->capacity, 255);
    for (int pass = 0; pass < 2; ++pass) {
      for (int c = 1; c <= 255; ++c) {
        char s[3] = {static_cast<char>(c), 'z', 0};
        ASSERT_EQ(trie.search(s), tag(c)) << c << " pass " << pass << " threshold " << threshold;
      }
      trie.sort();
    }
  }
}

// Against a plain map, unsorted and sorted, with small alphabets so labels split often.
TEST(AceVTrie, MatchesAMapOnRandomStrings) {
  // The fixed seed makes every run use the same strings.
  std::mt19937 rng(17);
  for (int round = 0; round < 20; ++round) {
    AceVTrie trie(round % 2 ? 16 : 4);
    std::map<std::string, intptr_t> reference;
    const int alphabet = 2 + round % 6;
    auto random_string = [&] {
      // Lengths run from 0 to 6, so the empty string and many repeats turn up.
      std::string s(rng() % 7, 'a');
      // Every third round starts the alphabet at -100, which gives bytes above 127 and never a
      // zero.
      for (char& ch : s) ch = static_cast<char>((round % 3 ? 'a' : -100) + rng() % alphabet);
      return s;
    };
    for (int k = 0; k < 400; ++k) {
      std::string s = random_string();
      intptr_t v = k + 1;
      int expected = reference.count(s) ? -1 : 0;
      ASSERT_EQ(trie.insert(s.c_str(), tag(v)), expected) << s;
      // Like the trie, emplace keeps the first value when the string is already there.
      reference.emplace(s, v);
    }
    for (int pass = 0; pass < 2; ++pass) {
      for (const auto& [s, v] : reference) ASSERT_EQ(trie.search(s.c_str()), tag(v)) << s;
      // Fresh random strings also probe for strings that were never inserted.
      for (int k = 0; k < 200; ++k) {
        std::string s = random_string();
        auto it = reference.find(s);
        ASSERT_EQ(trie.search(s.c_str()), it == reference.end() ? nullptr : tag(it->second));
      }
      trie.sort();
    }
  }
}

}  // namespace

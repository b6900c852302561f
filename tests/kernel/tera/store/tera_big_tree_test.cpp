/*
 * Checks the ordered tree against small hand-written cases and a large random one. Each test
 * builds a tree over the letters map, or over none, and works on it through `insert`, `search`,
 * `destroy` and `action`. With the letters map, spellings that differ in case lead to one slot,
 * and the walk reports the spelling inserted first. The tree holds an empty key that no test
 * inserts, so walks begin with "" and `size` counts it. `keys_of` and `folded` turn a walk and a
 * key into plain strings that can be compared.
 */
#include "kernel/tera/store/tera_big_tree.h"

#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "kernel/ace/ace_bulk.h"
#include "testing/succeeded.h"
#include "testing/tera_maps.h"

using tera_test::letters_map;

namespace {

// Copies the keys during the walk, in the order the tree visits them. The callback returns 0 at
// each entry, and the walk goes on to the last key.
template <class T>
std::vector<std::string> keys_of(TeraBigTree<T>& tree) {
  std::vector<std::string> keys;
  tree.action([&](const char* key, T*) {
    keys.emplace_back(key);
    return 0LL;
  });
  return keys;
}

std::string folded(const std::string& s) {
  std::string out;
  // The cast to unsigned char matters: `tolower` is undefined for negative values, which a plain
  // char may hold.
  for (char c : s) out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Every node below `node` is of the tree's node class with its map and mode.
template <class T>
int count_foreign_nodes(AceBigSet<T>* node, const TeraMap* map, int mode) {
  // A node of another class gives null here and counts as foreign; the `||` chain then stops
  // before `own` is read.
  auto* own = dynamic_cast<TeraBigSet<T>*>(node);
  int foreign = (!own || own->map != map || own->mode != mode) ? 1 : 0;
  if (!node->leaf)
    for (int i = 0; i < node->count; ++i)
      foreign += count_foreign_nodes(node->entries()[i].child, map, mode);
  return foreign;
}

}  // namespace

TEST(TeraBigTree, CaseVariantsShareOneKeyAndSlot) {
  auto map = letters_map();
  TeraBigTree<long long> tree(map.get(), 0);
  long long* first = tree.insert("ABC");
  ASSERT_NE(first, nullptr);
  *first = 7;
  // The slot address is compared, not just the value, so a second entry for "abc" would show.
  EXPECT_EQ(tree.insert("abc"), first);
  EXPECT_EQ(tree.search("aBc"), first);
  EXPECT_EQ(keys_of(tree), (std::vector<std::string>{"", "ABC"}));
  EXPECT_EQ(*tree.search("abc"), 7);
}

TEST(TeraBigTree, NullAndEmptyKeys) {
  auto map = letters_map();
  TeraBigTree<long long> tree(map.get(), 1);
  *tree.insert("word") = 3;
  EXPECT_EQ(tree.search(nullptr), nullptr);
  EXPECT_EQ(tree.insert(nullptr), nullptr);
  EXPECT_EQ(tree.search("other"), nullptr);
  // Empty, null and token-less keys remove nothing.
  for (const char* key : {"", static_cast<const char*>(nullptr), "?*[]", "123"})
    EXPECT_EQ(tree.destroy(key), 0) << (key ? key : "null");
  // "word" and the built-in empty key make two; once "word" is destroyed, one is left.
  EXPECT_EQ(tree.size(), 2);
  EXPECT_NE(tree.search("WORD"), nullptr);
  EXPECT_SETUP(tree.destroy("WoRd"));
  EXPECT_EQ(tree.search("word"), nullptr);
  EXPECT_EQ(tree.size(), 1);
}

TEST(TeraBigTree, NonzeroModeComparesStoredTextsWithoutSpecials) {
  auto map = letters_map();
  TeraBigTree<long long> tree(map.get(), 1);
  long long* slot = tree.insert("a?c");
  // With '?' left out of the comparison and case folded, "a?c" and "AC" are the same key. The walk
  // below still reports the text as first stored.
  EXPECT_EQ(tree.insert("AC"), slot);
  EXPECT_EQ(keys_of(tree), (std::vector<std::string>{"", "a?c"}));
}

TEST(TeraBigTree, WithoutMapKeysAreBytes) {
  TeraBigTree<long long> tree(nullptr, 0);
  long long* upper = tree.insert("ABC");
  EXPECT_NE(tree.insert("abc"), upper);
  tree.insert("B");
  tree.insert("\xe9t\xe9");
  // Byte order as unsigned values: 'A' (0x41), 'B' (0x42), 'a' (0x61), then 0xe9, which would come
  // first if chars were compared as signed.
  EXPECT_EQ(keys_of(tree), (std::vector<std::string>{"", "ABC", "B", "abc", "\xe9t\xe9"}));
  EXPECT_EQ(tree.destroy(""), 0);
  EXPECT_EQ(tree.search("Abc"), nullptr);
}

// Many mixed-case keys, enough for splits on several levels: one key per folded text, the
// first spelling kept, the walk in token (here: folded alphabetical) order, every node of
// the tree's class with its map and mode.
TEST(TeraBigTree, MatchesFoldedReferenceAcrossSplits) {
  auto map = letters_map();
  const int mode = 1;
  TeraBigTree<long long> tree(map.get(), mode);
  std::map<std::string, std::pair<std::string, long long>> reference;  // folded -> first, count
  std::mt19937 rng(5);
  for (int i = 0; i < 60000; ++i) {
    std::string key;
    int n = 1 + static_cast<int>(rng() % 9);
    for (int k = 0; k < n; ++k) {
      char c = static_cast<char>('a' + rng() % 6);
      key += (rng() & 1) ? static_cast<char>(std::toupper(c)) : c;
    }
    // Relies on a new slot starting at zero, as the reference count does.
    ++*tree.insert(key.c_str());
    // `try_emplace` leaves an existing entry alone, so the first spelling stays, as in the tree.
    auto [it, added] = reference.try_emplace(folded(key), key, 0);
    ++it->second.second;
  }
  ASSERT_GT(reference.size(), 4000u);
  ASSERT_FALSE(tree.root->leaf);
  EXPECT_EQ(count_foreign_nodes(tree.root, map.get(), mode), 0);

  std::vector<std::pair<std::string, long long>> walked;
  tree.action([&](const char* key, long long* value) {
    // The reference has no empty key, since random keys have at least one letter, so the tree's
    // own is skipped.
    if (*key) walked.emplace_back(key, *value);
    return 0LL;
  });
  std::vector<std::pair<std::string, long long>> expected;
  for (const auto& [fold, entry] : reference) expected.push_back(entry);
  ASSERT_EQ(walked, expected);

  // Removal of every other key through another spelling.
  int i = 0;
  for (const auto& [fold, entry] : reference) {
    // Even positions are destroyed and odd ones kept; the second loop counts the same way to tell
    // them apart.
    if (i++ % 2) continue;
    std::string upper = fold;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_SETUP(tree.destroy(upper.c_str()));
  }
  i = 0;
  for (const auto& [fold, entry] : reference) {
    long long* slot = tree.search(fold.c_str());
    if (i++ % 2) {
      ASSERT_NE(slot, nullptr) << fold;
      EXPECT_EQ(*slot, entry.second) << fold;
    } else {
      EXPECT_EQ(slot, nullptr) << fold;
    }
  }
}

// The index builds' use: one id list per token string.
TEST(TeraBigTree, GathersIdListsPerTokenString) {
  auto map = letters_map();
  AceBulk bulk(0);
  TeraBigTree<AceBulk::List*> tree(map.get(), 0);
  const char* entries[] = {"Flour", "salt", "FLOUR", "Salt", "flour"};
  // `insert` hands back the slot of the list pointer, so `inc` can extend the list found there.
  // Ids 0, 2 and 4 share the slot of "Flour", 1 and 3 that of "salt".
  for (uint32_t id = 0; id < 5; ++id) EXPECT_SETUP(bulk.inc(tree.insert(entries[id]), id));
  AceBulk::List* flour = *tree.search("flOUR");
  ASSERT_NE(flour, nullptr);
  EXPECT_EQ(std::vector<uint32_t>(flour->ids(), flour->ids() + flour->count),
            (std::vector<uint32_t>{0, 2, 4}));
  EXPECT_EQ((*tree.search("SALT"))->count, 2);
  EXPECT_EQ(keys_of(tree), (std::vector<std::string>{"", "Flour", "salt"}));
}

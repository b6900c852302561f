/*
 * Checks AceStringTrie as a map from text keys to text values that can be written to a file and
 * read back. Tests fill a trie with add, list its pairs through save, write it with dump and
 * reload it with load in both the kRead and kMap modes, or through AceWrap::factory. Whole files
 * must give back the same pairs and replace those held before. Files cut at any length, and a
 * block with another tag, must fail by return value.
 */
#include "kernel/ace/ace_string_trie.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "testing/capture_reporter.h"
#include "testing/succeeded.h"
#include "testing/temp_dir.h"

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Lists the pairs in the order the trie visits them. The callback has no captures, so it can be
// passed as a plain function, and the result vector reaches it through the user pointer. Keys and
// values are copied into std::string and outlive the arena.
Pairs pairs_of(const AceStringTrie& trie) {
  Pairs out;
  AceAttach arena;
  trie.save(
      [](const char* key, const char* value, void* user) {
        static_cast<Pairs*>(user)->push_back({key, value});
      },
      trie.root, "", &arena, &out);
  return out;
}

TEST(AceStringTrie, SavesInPreOrderAndReloads) {
  AceStringTrie trie;
  EXPECT_EQ(trie.add("abc", "1"), 0);
  EXPECT_EQ(trie.add("abd", "2"), 0);
  // This key is a prefix of both earlier ones, yet it is new and is accepted. The second attempt
  // returns -1 and the value stays "3".
  EXPECT_EQ(trie.add("ab", "3"), 0);
  EXPECT_EQ(trie.add("ab", "4"), -1);
  // A node comes before its children, so "ab" is listed ahead of the longer keys although it was
  // added last.
  const Pairs expected = {{"ab", "3"}, {"abc", "1"}, {"abd", "2"}};
  EXPECT_EQ(pairs_of(trie), expected);

  TempDir dir;
  std::string path = dir.file("trie.bin");
  ASSERT_EQ(trie.dump(path.c_str(), nullptr), 0);
  for (int mode : {AceWrap::kRead, AceWrap::kMap}) {
    AceStringTrie copy;
    ASSERT_EQ(copy.load(path.c_str(), mode, nullptr), 0) << mode;
    EXPECT_EQ(pairs_of(copy), expected) << mode;
    EXPECT_STREQ(static_cast<const char*>(copy.search("abd")), "2");
  }
}

TEST(AceStringTrie, FactoryFindsTheClassByItsTag) {
  AceStringTrie trie;
  EXPECT_TRUE(succeeded(trie.add("", "root")));
  EXPECT_TRUE(succeeded(trie.add("york", "Y")));
  EXPECT_TRUE(succeeded(trie.add("york city", "YC")));
  // Sorting before the dump matters: the loaded trie is expected to carry the sorted flag from the
  // file.
  trie.sort();
  TempDir dir;
  std::string path = dir.file("t.bin");
  ASSERT_EQ(trie.dump(path.c_str(), nullptr), 0);
  // The tag has the form the Itanium C++ ABI uses for a pointer to a class, with 13 as the length
  // of the name. The caller owns the object returned.
  std::unique_ptr<AceWrap> object(AceWrap::factory(path.c_str(), "P13AceStringTrie"));
  auto* loaded = dynamic_cast<AceStringTrie*>(object.get());
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(loaded->sorted, 1);
  EXPECT_EQ(loaded->index_threshold, 16);
  EXPECT_STREQ(static_cast<const char*>(loaded->search("")), "root");
  EXPECT_STREQ(static_cast<const char*>(loaded->search("york city")), "YC");
  // A tag that does not fit the file gives null, not an object of some other class.
  EXPECT_EQ(AceWrap::factory(path.c_str(), "P9TeraIndex"), nullptr);
}

TEST(AceStringTrie, RandomRoundTripAndCopy) {
  std::mt19937 rng(23);
  AceStringTrie trie;
  for (int k = 0; k < 2000; ++k) {
    // Up to 8 letters from an alphabet of 4 give many shared prefixes, repeated keys and some
    // empty ones.
    std::string key(rng() % 9, 'a');
    for (char& c : key) c = static_cast<char>('a' + rng() % 4);
    (void)trie.add(key.c_str(), std::to_string(k).c_str());  // a repeated key keeps its first value
  }
  Pairs before = pairs_of(trie);
  TempDir dir;
  std::string path = dir.file("r.bin");
  ASSERT_EQ(trie.dump(path.c_str(), nullptr), 0);
  AceStringTrie copy;
  ASSERT_EQ(copy.load(path.c_str(), AceWrap::kMap, nullptr), 0);
  EXPECT_EQ(pairs_of(copy), before);
  // Keys that end at split nodes, and the empty key at the root, count as keys.
  EXPECT_EQ(trie.num_keys(), static_cast<int32_t>(before.size()));
  EXPECT_EQ(copy.num_keys(), static_cast<int32_t>(before.size()));

  AceStringTrie merged;
  EXPECT_TRUE(succeeded(merged.add("aaa", "mine")));
  AceStringTrie empty;
  EXPECT_EQ(merged.copy(&empty), 0);
  EXPECT_EQ(pairs_of(merged).size(), 1u);
  // Copying adds the pairs of the other trie but does not overwrite: "aaa" keeps "mine", which is
  // why the loop below leaves that key out.
  merged.copy(&trie);
  EXPECT_EQ(merged.num_keys(), static_cast<int32_t>(pairs_of(merged).size()));
  EXPECT_STREQ(static_cast<const char*>(merged.search("aaa")), "mine");
  for (const auto& [key, value] : before) {
    if (key != "aaa") {
      EXPECT_STREQ(static_cast<const char*>(merged.search(key.c_str())), value.c_str());
    }
  }
}

// A trie file cut anywhere: the factory gives null and `load` a negative value, neither throws,
// and the trie that tried keeps nothing, neither its old pairs nor part of the file's.
TEST(AceStringTrie, EveryCutFileFailsByValueAndKeepsNothing) {
  AceStringTrie trie;
  // Nested keys, separate branches and the empty key give the file a varied structure to be cut
  // through.
  for (const char* key : {"", "a", "ab", "abc", "b", "bcd", "york", "york city"})
    EXPECT_TRUE(succeeded(trie.add(key, (std::string("v-") + key).c_str())));
  TempDir dir;
  std::string path = dir.file("t.bin");
  ASSERT_EQ(trie.dump(path.c_str(), nullptr), 0);
  std::string good;
  {
    std::ifstream in(path, std::ios::binary);
    good.assign(std::istreambuf_iterator<char>(in), {});
  }
  CaptureDefault quiet;
  for (size_t length = 0; length < good.size(); ++length) {
    // The temporary stream is closed at the end of the statement, so the shortened file is
    // complete on disk before it is opened again.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << good.substr(0, length);
    AceWrap* object = nullptr;
    EXPECT_NO_THROW(object = AceWrap::factory(path.c_str(), nullptr)) << length;
    EXPECT_EQ(object, nullptr) << length;
    // Deleting null does nothing; this releases the object should the check above fail.
    delete object;
    for (int mode : {AceWrap::kRead, AceWrap::kMap}) {
      AceStringTrie loaded;
      EXPECT_TRUE(succeeded(loaded.add("old", "pair")));
      int rc = 0;
      EXPECT_NO_THROW(rc = loaded.load(path.c_str(), mode, nullptr)) << length;
      EXPECT_LT(rc, 0) << length;
      // The cut file is tried on a fresh trie first: this one keeps what it held.
      EXPECT_EQ(pairs_of(loaded), (Pairs{{"old", "pair"}})) << length << " / " << mode;
    }
  }
}

TEST(AceStringTrie, LoadingReplacesThePairsHeld) {
  AceStringTrie trie;
  EXPECT_TRUE(succeeded(trie.add("abc", "1")));
  EXPECT_TRUE(succeeded(trie.add("x", "2")));
  TempDir dir;
  std::string path = dir.file("t.bin");
  ASSERT_EQ(trie.dump(path.c_str(), nullptr), 0);
  for (int mode : {AceWrap::kRead, AceWrap::kMap}) {
    AceStringTrie held;
    // The same key with another value and a key absent from the file: neither may remain after the
    // load.
    EXPECT_TRUE(succeeded(held.add("abc", "mine")));
    EXPECT_TRUE(succeeded(held.add("zzz", "gone")));
    ASSERT_EQ(held.load(path.c_str(), mode, nullptr), 0);
    EXPECT_EQ(pairs_of(held), pairs_of(trie)) << mode;
    // The same file twice: still the file's pairs, once each.
    ASSERT_EQ(held.load(path.c_str(), mode, nullptr), 0);
    EXPECT_EQ(pairs_of(held), pairs_of(trie)) << mode;
    // A loaded trie still accepts new keys, in the mapped mode too.
    EXPECT_EQ(held.add("new", "3"), 0);
  }
}

TEST(AceStringTrie, ReadRefusesAnotherBlock) {
  std::vector<char> bytes(64, 0);
  AceFile out;
  // The file works on memory here: a block with a foreign tag is written into the array, then the
  // same bytes are opened for reading.
  out.init_write(bytes.data(), 64);
  EXPECT_TRUE(succeeded(out.put_magic("THUFF")));
  out.put_int(0);
  CaptureDefault errors;
  AceFile in;
  EXPECT_TRUE(succeeded(in.init_read(bytes.data(), 64)));
  AceStringTrie trie;
  // The tag is compared before any content is used, and the report names the tag that was
  // expected.
  EXPECT_EQ(trie.read(&in), -1);
  EXPECT_NE(errors.all().find("ERROR in file->get_magic(\"ATRIE\")"), std::string::npos);
}

}  // namespace

#include "kernel/tera/index/tera_note_chains.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "kernel/tera/index/tera_auto_recall_basic.h"

namespace {

// Seeded adds and questions, interleaved so that the chains are linked, kept up and linked
// afresh (wider) while the table grows, against a plain scan of everything noted. Few distinct
// hashes and keys make long chains and many notes that share a hash but not the key.
TEST(TeraNoteChains, FirstMatchAgreesWithAScan) {
  std::mt19937 rng(219);
  for (int round = 0; round < 40; ++round) {
    const uint32_t hashes = 1 + rng() % (round < 20 ? 8 : 5000);
    const int keys = 1 + static_cast<int>(rng() % 64);
    const int asks_every = 1 + static_cast<int>(rng() % 50);
    TeraNoteChains chains;
    std::vector<uint32_t> hash_of;
    std::vector<int> key_of;
    auto scan = [&](uint32_t hash, int key) {
      for (size_t i = 0; i < hash_of.size(); ++i)
        if (hash_of[i] == hash && key_of[i] == key) return static_cast<int64_t>(i);
      return int64_t{-1};
    };
    auto ask = [&] {
      const uint32_t hash = rng() % hashes;
      const int key = static_cast<int>(rng() % static_cast<uint32_t>(keys));
      const int64_t got = chains.find_first(hash, [&](size_t i) { return key_of[i] == key; });
      ASSERT_EQ(got, scan(hash, key)) << "round " << round << " notes " << hash_of.size();
    };
    ask();  // an empty table
    for (int n = 0; n < 3000; ++n) {
      hash_of.push_back(static_cast<uint32_t>(rng() % hashes));
      key_of.push_back(static_cast<int>(rng() % static_cast<uint32_t>(keys)));
      chains.add(hash_of.back());
      if (n % asks_every == 0) ask();
    }
    for (int q = 0; q < 200; ++q) ask();
    chains.clear();
    hash_of.clear();
    key_of.clear();
    ask();
  }
}

// The held paths give the tokens noted first for a path at a quality, or at any quality for 0
// (and -1); a null token string notes nothing.
TEST(TeraHeldPaths, FirstNotedTokensByPathAndQuality) {
  static const unsigned char kA[] = "a", kB[] = "b", kC[] = "c", kD[] = "d";
  TeraHeldPaths held;
  EXPECT_TRUE(held.empty());
  EXPECT_EQ(held.find(5, 0), nullptr);
  held.add(5, 200, kA);
  held.add(5, 180, kB);
  held.add(5, 200, kC);
  held.add(9, 0, kD);
  held.add(7, 200, nullptr);
  EXPECT_FALSE(held.empty());
  struct Case {
    int path, quality;
    const unsigned char* expected;
  };
  const Case cases[] = {{5, 200, kA},      {5, 180, kB},    {5, 0, kA},      {5, -1, kA},
                        {5, 100, nullptr}, {9, 0, kD},      {9, 1, nullptr}, {7, 200, nullptr},
                        {7, 0, nullptr},   {6, 0, nullptr}, {-1, 0, nullptr}};
  for (const Case& c : cases)
    EXPECT_EQ(held.find(c.path, c.quality), c.expected) << c.path << " at " << c.quality;
  // Notes after the first question are found as well, the first noted still first.
  held.add(6, 50, kB);
  held.add(5, 180, kD);
  EXPECT_EQ(held.find(6, 0), kB);
  EXPECT_EQ(held.find(5, 180), kB);
}

// Many paths, the table growing past its first links, against a scan.
TEST(TeraHeldPaths, AgreesWithAScanWhileGrowing) {
  std::mt19937 rng(7);
  static const unsigned char kTokens[8][2] = {"a", "b", "c", "d", "e", "f", "g", "h"};
  struct Note {
    int num, quality;
    const unsigned char* tokens;
  };
  std::vector<Note> notes;
  TeraHeldPaths held;
  held.reserve(16);
  auto scan = [&](int path, int quality) -> const unsigned char* {
    for (const Note& n : notes)
      if (n.num == path && (quality == 0 || quality == -1 || n.quality == quality)) return n.tokens;
    return nullptr;
  };
  for (int i = 0; i < 5000; ++i) {
    const Note n{static_cast<int>(rng() % 1500), static_cast<int>(rng() % 4) * 60,
                 kTokens[rng() % 8]};
    notes.push_back(n);
    held.add(n.num, n.quality, n.tokens);
    if (i % 97 == 0 || i > 4900) {
      const int path = static_cast<int>(rng() % 1600);
      // One draw a line: the operands of '-' are unsequenced, and both compilers must ask
      // the same questions.
      const int step = static_cast<int>(rng() % 5) * 60;
      const int quality = step - (rng() % 7 == 0 ? 1 : 0);
      ASSERT_EQ(held.find(path, quality), scan(path, quality)) << path << " at " << quality;
    }
  }
}

}  // namespace

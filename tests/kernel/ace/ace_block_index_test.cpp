/*
 * Tests a block index that maps ascending 32-bit keys to positions and back, stored in a direct,
 * runs or list form. Keys pass through counting, prepare, inserting and finish; lookups are then
 * held against hand-worked tables or a std::set. Indexes are also copied, saved, and read back
 * both through prep and through map. Hand-written blocks with contradictory contents must be
 * refused with a report and leave the index empty. Random key sets come from fixed seeds, so a
 * failure repeats.
 */
#include "kernel/ace/ace_block_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "kernel/ace/ace_file.h"
#include "testing/capture_reporter.h"
#include "testing/temp_dir.h"

namespace {

// Builds an index over `keys` (ascending); the position of every key in `got`.
int build(BlockIndex* index, const std::vector<uint32_t>& keys, std::vector<int>* got) {
  // Two passes over the same keys: the first counts them, prepare returns the number of positions,
  // and the second hands the positions out. in_order_count refuses a repeated or lower key with
  // -1, so keys must be strictly ascending.
  for (uint32_t k : keys) EXPECT_EQ(index->in_order_count(k), 0);
  int n = index->prepare();
  got->clear();
  for (uint32_t k : keys) got->push_back(index->in_order_insert(k));
  index->finish();
  return n;
}

enum class Form { kDirect, kRuns, kList };

// key_count is tested first because a direct index has both counts at 0. A list has keys but no
// offsets; runs have one offset more than they have keys. An empty index counts as direct.
Form form_of(const BlockIndex& index) {
  return index.key_count == 0 ? Form::kDirect : index.offset_count == 0 ? Form::kList : Form::kRuns;
}

}  // namespace

TEST(BlockIndex, ChoosesTheSmallestForm) {
  std::vector<uint32_t> hundred(100);
  for (uint32_t i = 0; i < 100; ++i) hundred[i] = i;
  struct Case {
    std::vector<uint32_t> keys;
    int positions;
    Form form;
    uint32_t key_count, offset_count;
  };
  // {0, 1, 2, 10, 11, 12} makes two runs with first keys 0 and 10 and offsets 0, 3 and 6. {0, 4,
  // 8, 12} has no neighbouring keys, so its four keys are listed. {100, 101, 103, 104} becomes the
  // single run 100..104: the missing 102 takes a position too, which gives 5 positions for 4 keys.
  const Case cases[] = {
      {hundred, 100, Form::kDirect, 0, 0},   {{0, 1, 2, 10, 11, 12}, 6, Form::kRuns, 2, 3},
      {{0, 4, 8, 12}, 4, Form::kList, 4, 0}, {{100, 101, 103, 104}, 5, Form::kRuns, 1, 2},
      {{}, 0, Form::kDirect, 0, 0},
  };
  for (const auto& c : cases) {
    BlockIndex index;
    std::vector<int> got;
    EXPECT_EQ(build(&index, c.keys, &got), c.positions);
    EXPECT_EQ(index.size(), c.positions);
    EXPECT_EQ(form_of(index), c.form) << c.keys.size();
    EXPECT_EQ(index.key_count, c.key_count);
    EXPECT_EQ(index.offset_count, c.offset_count);
    for (size_t i = 0; i < c.keys.size(); ++i) {
      EXPECT_EQ(index.get_key(c.keys[i]), got[i]);
      EXPECT_EQ(index.get_orig(got[i]), c.keys[i]);
    }
  }
}

TEST(BlockIndex, LookupsInsideAndOutsideRuns) {
  BlockIndex direct, runs, list, gap;
  std::vector<int> got;
  std::vector<uint32_t> hundred(100);
  for (uint32_t i = 0; i < 100; ++i) hundred[i] = i;
  build(&direct, hundred, &got);
  build(&runs, {0, 1, 2, 10, 11, 12}, &got);
  build(&list, {0, 4, 8, 12}, &got);
  build(&gap, {100, 101, 103, 104}, &got);
  struct Case {
    const BlockIndex* index;
    uint32_t key;
    int get_key, upper, lower;
  };
  // get_pos with true gives the position at or above the key, or size() if there is none; with
  // false, the position at or below it, or -1. For 5 in the runs index, the next key 10 is at 3
  // and the previous key 2 is at 2. In gap, 102 was not counted but still has position 2.
  const Case cases[] = {
      {&direct, 57, 57, 57, 57}, {&direct, 100, -1, 100, 99}, {&runs, 11, 4, 4, 4},
      {&runs, 5, -1, 3, 2},  // inside the gap 3..9
      {&runs, 13, -1, 6, 5},     {&runs, 2, 2, 2, 2},         {&list, 8, 2, 2, 2},
      {&list, 9, -1, 3, 2},      {&list, 13, -1, 4, 3},       {&gap, 102, 2, 2, 2},
      {&gap, 99, -1, 0, -1},     {&gap, 105, -1, 5, 4},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.index->get_key(c.key), c.get_key) << c.key;
    EXPECT_EQ(c.index->get_pos(c.key, true), c.upper) << c.key;
    EXPECT_EQ(c.index->get_pos(c.key, false), c.lower) << c.key;
  }
  EXPECT_EQ(runs.get_orig(4), 11u);
  EXPECT_EQ(runs.get_orig(6), static_cast<uint32_t>(-1));
  EXPECT_EQ(list.get_orig(4), static_cast<uint32_t>(-1));
  EXPECT_EQ(gap.get_orig(2), 102u);

  BlockIndex counting;
  EXPECT_EQ(counting.in_order_count(5), 0);
  // A repeated key and a lower one are both refused, and neither changes key_count or last_key.
  EXPECT_EQ(counting.in_order_count(5), -1);
  EXPECT_EQ(counting.in_order_count(4), -1);
  EXPECT_EQ(counting.key_count, 1u);
  EXPECT_EQ(counting.last_key, 5u);
}

// Random key sets: every key finds its own distinct position, get_pos brackets every probe
// as a sorted set would, and a copy and a saved-and-read index agree.
TEST(BlockIndex, RandomKeySetsAgreeWithASet) {
  std::mt19937 rng(2108);
  TempDir dir;
  std::string path = dir.file("index.bin");
  for (int round = 0; round < 200; ++round) {
    std::set<uint32_t> set;
    uint32_t spread = 1 + rng() % 3000;
    for (int i = rng() % 200; i > 0; --i) set.insert(rng() % spread);
    std::vector<uint32_t> keys(set.begin(), set.end());
    BlockIndex index;
    std::vector<int> got;
    int n = build(&index, keys, &got);
    std::set<int> seen;
    for (size_t i = 0; i < keys.size(); ++i) {
      ASSERT_GE(got[i], 0);
      ASSERT_LT(got[i], n);
      ASSERT_TRUE(seen.insert(got[i]).second);
      ASSERT_EQ(index.get_key(keys[i]), got[i]);
      ASSERT_EQ(index.get_orig(got[i]), keys[i]);
    }
    for (uint32_t probe = 0; probe < spread + 8; ++probe) {
      int p = index.get_key(probe);
      // A position does not prove that the key was counted, since a run may cover a gap. Only the
      // reverse holds: without a position, the key is not in the set.
      if (p >= 0) {
        ASSERT_EQ(index.get_pos(probe, true), p);
        ASSERT_EQ(index.get_pos(probe, false), p);
        continue;
      }
      ASSERT_FALSE(set.count(probe));
      auto next = set.upper_bound(probe);
      int upper = next == set.end() ? n : index.get_key(*next);
      int lower = next == set.begin() ? -1 : index.get_key(*std::prev(next));
      ASSERT_EQ(index.get_pos(probe, true), upper) << probe;
      if (lower >= 0) {
        // The previous key's run may reach past it: the run's last position.
        int expected = index.get_pos(probe, false);
        ASSERT_GE(expected, lower);
        ASSERT_LT(expected, upper);
      } else {
        ASSERT_EQ(index.get_pos(probe, false), -1);
      }
    }
    BlockIndex copy;
    ASSERT_EQ(copy.copy(index), n);
    {
      AceFile f;
      ASSERT_EQ(f.build(path.c_str(), nullptr), 0);
      // One byte ahead of the block keeps it from starting at offset 0; the reader below has to
      // take this byte before it calls read.
      f.put_char('x');
      ASSERT_EQ(index.save(&f), 0);
      ASSERT_EQ(f.close(), 0);
    }
    for (bool map : {false, true}) {
      AceFile f;
      ASSERT_EQ(map ? f.map(path.c_str(), nullptr, nullptr, 0, nullptr, nullptr)
                    : f.prep(path.c_str(), nullptr),
                0);
      f.get_char();
      BlockIndex back;
      ASSERT_EQ(back.read(&f), 0);
      EXPECT_EQ(back.mapped(), map && index.block_keys != nullptr);  // a direct index has no arrays
      ASSERT_EQ(back.size(), n);
      ASSERT_EQ(back.prepare(), -1);  // a read index is finished
      for (uint32_t probe = 0; probe < spread + 8; probe += 1 + rng() % 5) {
        ASSERT_EQ(back.get_key(probe), index.get_key(probe));
        ASSERT_EQ(copy.get_key(probe), index.get_key(probe));
        ASSERT_EQ(back.get_pos(probe, true), index.get_pos(probe, true));
      }
    }
  }
}

TEST(BlockIndex, CorruptBlocksAreRefused) {
  TempDir dir;
  std::string path = dir.file("bad.bin");
  struct Case {
    const char* what;
    uint32_t keys, offsets, positions, last;
    std::vector<uint32_t> key_words, offset_words;
  };
  // A list needs as many positions as keys, and runs need one more offset than keys. Offsets start
  // at 0, never descend and end at the number of positions. Runs may not overlap: with keys {0, 2}
  // and offsets {0, 3, 6} the first run covers 0..2 and so reaches the second. A run of 5 from
  // 0xFFFFFFFE would pass the greatest 32-bit key after two. The last block claims 1000 keys but
  // holds two.
  const Case cases[] = {
      {"offsets without keys", 0, 2, 4, 3, {}, {0, 4}},
      {"list positions differ", 2, 0, 3, 5, {1, 5}, {}},
      {"runs offsets count", 2, 2, 6, 12, {0, 10}, {0, 3}},
      {"keys descend", 2, 3, 6, 12, {10, 0}, {0, 3, 6}},
      {"offsets descend", 2, 3, 6, 12, {0, 10}, {0, 7, 6}},
      {"offsets end elsewhere", 2, 3, 9, 12, {0, 10}, {0, 3, 6}},
      {"offsets start elsewhere", 2, 3, 6, 12, {0, 10}, {1, 3, 6}},
      {"runs overlap", 2, 3, 6, 12, {0, 2}, {0, 3, 6}},
      {"run past 2^32", 1, 2, 5, 3, {0xFFFFFFFE}, {0, 5}},
      {"arrays past the file", 1000, 0, 1000, 0, {1, 2}, {}},
  };
  for (const auto& c : cases) {
    {
      AceFile f;
      ASSERT_EQ(f.build(path.c_str(), nullptr), 0);
      for (uint32_t v : {c.keys, c.offsets, c.positions, c.last}) f.put_int(v);
      if (!c.key_words.empty()) f.write(c.key_words.size() * 4, c.key_words.data(), 8);
      if (!c.offset_words.empty()) f.write(c.offset_words.size() * 4, c.offset_words.data(), 8);
      ASSERT_EQ(f.close(), 0);
    }
    for (bool map : {false, true}) {
      // A new capture for each read, so the check for lines below proves that this very read
      // reported the refusal.
      CaptureDefault capture;
      AceFile f;
      ASSERT_EQ(map ? f.map(path.c_str(), nullptr, nullptr, 0, nullptr, nullptr)
                    : f.prep(path.c_str(), nullptr),
                0);
      BlockIndex back;
      EXPECT_EQ(back.read(&f), -1) << c.what << (map ? " mapped" : "");
      EXPECT_EQ(back.size(), 0);
      EXPECT_EQ(back.block_keys, nullptr);
      EXPECT_FALSE(capture.lines.empty());
    }
  }
}

// A gapless index gives no position to a key it did not count, in any form, and its block
// reads back as any other.
TEST(BlockIndex, GaplessIndexHasAPositionPerCountedKey) {
  std::mt19937 rng(147);
  TempDir dir;
  const std::string path = dir.file("gapless.bin");
  std::vector<std::vector<uint32_t>> sets = {
      {0, 1, 2, 3}, {1, 2, 3, 5, 6, 7}, {0, 1, 2, 10, 11, 12}};
  for (int round = 0; round < 100; ++round) {
    std::set<uint32_t> set;
    const uint32_t spread = 1 + rng() % 400;
    for (int i = rng() % 150; i > 0; --i) set.insert(rng() % spread);
    sets.emplace_back(set.begin(), set.end());
  }
  std::set<Form> forms;
  for (const auto& keys : sets) {
    BlockIndex index;
    // Set before any key is counted. Without it a run may bridge a small gap, as 100..104 does
    // over 102 in the tests above, and 4 in the second set could then get a position.
    index.set_gapless();
    std::vector<int> got;
    ASSERT_EQ(build(&index, keys, &got), static_cast<int>(keys.size()));
    forms.insert(form_of(index));
    for (size_t i = 0; i < keys.size(); ++i) ASSERT_EQ(got[i], static_cast<int>(i));
    const std::set<uint32_t> counted(keys.begin(), keys.end());
    // Probes go three past the last key. An empty set has no back() to call, so it gets the fixed
    // range 0..3.
    const uint32_t top = keys.empty() ? 4 : keys.back() + 4;
    for (uint32_t k = 0; k < top; ++k) ASSERT_EQ(index.get_key(k) >= 0, counted.count(k) > 0) << k;
    {
      AceFile f;
      ASSERT_EQ(f.build(path.c_str(), nullptr), 0);
      ASSERT_EQ(index.save(&f), 0);
      ASSERT_EQ(f.close(), 0);
    }
    AceFile f;
    ASSERT_EQ(f.prep(path.c_str(), nullptr), 0);
    BlockIndex back;
    ASSERT_EQ(back.read(&f), 0);
    for (int p = 0; p < static_cast<int>(keys.size()); ++p) ASSERT_EQ(back.get_orig(p), keys[p]);
    ASSERT_EQ(back.size(), static_cast<int>(keys.size()));
  }
  EXPECT_EQ(forms.size(), 3u);  // direct, runs and list all occur
}

/*
 * Checks an index that maps uint32_t keys to slot numbers and back. An index is filled in two
 * passes over the same ascending keys, counting first and inserting second, with prepare() between
 * the passes and finish() after them. One test pins the stored form and the slots for chosen key
 * sets; the other compares random sets with std::set and with a copy of the index.
 */
#include "kernel/tera/text/tera_uni_index.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <vector>

namespace {

// Builds an index over `keys` (ascending); the slot of every key in `slots`.
int build(TeraUniIndex* index, const std::vector<uint32_t>& keys, std::vector<int>* slots) {
  for (uint32_t k : keys) EXPECT_EQ(index->in_order_count(k), 0);
  int n = index->prepare();
  slots->clear();
  for (uint32_t k : keys) slots->push_back(index->in_order_insert(k));
  index->finish();
  return n;
}

}  // namespace

TEST(TeraUniIndex, ChoosesTheSmallestForm) {
  struct Case {
    std::vector<uint32_t> keys;
    int slots;
    uint32_t key_count, offset_count;  // 0/0 direct, n/0 list, runs otherwise
  };
  const Case cases[] = {
      {{0, 1, 2, 3}, 4, 0, 0},
      {{0, 1, 2, 10, 11, 12}, 6, 2, 3},
      {{0, 4, 8, 12}, 4, 4, 0},
      {{100, 101, 103, 104}, 5, 1, 2},
      {{}, 0, 0, 0},
  };
  // Slots can outnumber keys: 100, 101, 103, 104 form one run of five slots, so 104 gets slot 4
  // and prepare() returns 5.
  for (const auto& c : cases) {
    TeraUniIndex index;
    std::vector<int> slots;
    EXPECT_EQ(build(&index, c.keys, &slots), c.slots);
    EXPECT_EQ(index.size(), c.slots);
    EXPECT_EQ(index.key_count, c.key_count);
    EXPECT_EQ(index.offset_count, c.offset_count);
    for (size_t i = 0; i < c.keys.size(); ++i) {
      EXPECT_EQ(index.get_key(c.keys[i]), slots[i]);
      EXPECT_EQ(index.get_orig(slots[i]), c.keys[i]);
    }
  }
  TeraUniIndex runs;
  std::vector<int> slots;
  build(&runs, {0, 1, 2, 10, 11, 12}, &slots);
  // The second run starts with key 10 at slot 3, so 11 has slot 4. Key 5 lies between the runs and
  // 13 behind them.
  EXPECT_EQ(runs.get_key(11), 4);
  EXPECT_EQ(runs.get_key(5), -1);
  EXPECT_EQ(runs.get_key(13), -1);
  EXPECT_EQ(runs.get_orig(4), 11u);
  EXPECT_EQ(runs.get_orig(6), static_cast<uint32_t>(-1));
  TeraUniIndex gap;
  build(&gap, {100, 101, 103, 104}, &slots);
  EXPECT_EQ(gap.get_key(102), 2);  // inside a run, though never counted
  EXPECT_EQ(gap.get_key(99), -1);
  TeraUniIndex counting;
  EXPECT_EQ(counting.in_order_count(5), 0);
  // Counting the same key again is refused with -1.
  EXPECT_EQ(counting.in_order_count(5), -1);
}

// Random key sets: every key finds its own slot, slots are distinct, and a copy agrees.
TEST(TeraUniIndex, RandomKeySetsAgreeWithASet) {
  std::mt19937 rng(17);
  for (int round = 0; round < 300; ++round) {
    std::set<uint32_t> set;
    uint32_t spread = 1 + rng() % 5000;
    for (int i = rng() % 200; i > 0; --i) set.insert(rng() % spread);
    std::vector<uint32_t> keys(set.begin(), set.end());
    TeraUniIndex index;
    std::vector<int> slots;
    int n = build(&index, keys, &slots);
    std::set<int> seen;
    // Since n may exceed the number of keys, slots are checked for range and distinctness, not for
    // being consecutive.
    for (size_t i = 0; i < keys.size(); ++i) {
      ASSERT_GE(slots[i], 0);
      ASSERT_LT(slots[i], n);
      ASSERT_TRUE(seen.insert(slots[i]).second);
      ASSERT_EQ(index.get_key(keys[i]), slots[i]);
      ASSERT_EQ(index.get_orig(slots[i]), keys[i]);
    }
    TeraUniIndex copy;
    ASSERT_EQ(copy.copy(index), n);
    for (uint32_t probe = 0; probe < spread + 8; probe += 1 + rng() % 7)
      ASSERT_EQ(copy.get_key(probe), index.get_key(probe));
  }
}

/*
 * Checks two relations from 32-bit keys to lists of values kept in a file mapping: the single one
 * links the values themselves, the multi one links separate items. The tests append pairs through
 * one handle and read them back through forward(), in part from a second handle on the same base
 * path. A handle attaches arrays in the order they were created, so load() calls must repeat the
 * order of the create() calls. Chains run from newest to oldest, yet lists come back oldest first.
 */
#include "kernel/ace/ace_file_map_info.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "testing/capture_reporter.h"
#include "testing/succeeded.h"
#include "testing/temp_dir.h"

namespace {

constexpr uint32_t kNone = 0xFFFFFFFFu;

class FileMapInfo : public ::testing::Test {
 protected:
  std::string base() const { return dir.file("info"); }
  TempDir dir;
};

// Copies the values into a vector because the arena they may live in ends with this call. For an
// absent key get_forward returns 0 and leaves the pointer null, so the result is an empty vector.
template <class Info>
std::vector<uint32_t> forward(Info& info, uint32_t key) {
  AceAttach arena;
  uint32_t* values = nullptr;
  uint32_t n = info.get_forward(key, &values, &arena);
  return n ? std::vector<uint32_t>(values, values + n) : std::vector<uint32_t>{};
}

TEST_F(FileMapInfo, SingleRelationKeepsValuesOldestFirst) {
  for (bool reverse : {true, false}) {
    // A fresh directory per pass, so the second create() does not meet the first pass's mapping.
    TempDir local;
    AceFileMapMem mem(local.file("m").c_str(), 1u << 12);
    AceFileMapSingleInfo info(&mem, reverse);
    ASSERT_EQ(info.create(), 0);
    ASSERT_EQ(mem.commit(), 0);
    for (uint32_t v : {7u, 9u, 12u}) ASSERT_EQ(info.append(3, v), 0);
    EXPECT_EQ(forward(info, 3), (std::vector<uint32_t>{7, 9, 12})) << reverse;
    // Without the reverse flag the lookup answers kNone even for a value that was appended.
    EXPECT_EQ(info.get_reverse(9), reverse ? 3u : kNone);
    EXPECT_EQ(info.get_reverse(8), kNone);
    AceAttach arena;
    // An absent key must leave the caller's pointer untouched; only the returned count says that
    // nothing was found.
    uint32_t sentinel = 0;
    uint32_t* values = &sentinel;
    EXPECT_EQ(info.get_forward(4, &values, &arena), 0u);
    EXPECT_EQ(values, &sentinel);
  }
}

TEST_F(FileMapInfo, MultiRelationChainsItemsPerKey) {
  AceFileMapMem mem(base().c_str(), 1u << 12);
  AceFileMapMultiInfo info(&mem);
  ASSERT_EQ(info.create(), 0);
  ASSERT_EQ(mem.commit(), 0);
  ASSERT_EQ(info.append(5, 100), 0);
  ASSERT_EQ(info.append(6, 101), 0);
  ASSERT_EQ(info.append(5, 102), 0);
  EXPECT_EQ(forward(info, 5), (std::vector<uint32_t>{100, 102}));
  EXPECT_EQ(forward(info, 6), (std::vector<uint32_t>{101}));
  AceAttach arena;
  uint32_t sentinel = 0;
  uint32_t* values = &sentinel;
  EXPECT_EQ(info.get_forward(7, &values, &arena), 0u);
  EXPECT_EQ(values, &sentinel);

  AceFileMapMem other(base().c_str(), 1u << 12);
  AceFileMapMultiInfo reader(&other);
  ASSERT_EQ(reader.load(), 0);
  EXPECT_EQ(forward(reader, 5), (std::vector<uint32_t>{100, 102}));
}

// Seeded random appends against std::multimap, in the writer and in a second handle.
TEST_F(FileMapInfo, BothRelationsMatchAMultimap) {
  std::mt19937 rng(1182);
  AceFileMapMem mem(base().c_str(), 1u << 12);
  AceFileMapSingleInfo single(&mem, true);
  AceFileMapMultiInfo multi(&mem);
  ASSERT_EQ(single.create(), 0);
  ASSERT_EQ(multi.create(), 0);
  ASSERT_EQ(mem.commit(), 0);
  std::multimap<uint32_t, uint32_t> expected_single, expected_multi;
  std::vector<uint32_t> values(30000);
  for (uint32_t i = 0; i < values.size(); ++i) values[i] = i;
  std::shuffle(values.begin(), values.end(), rng);  // each value once, in any order
  // The single relation has one link slot per value, so a value can be in only one chain. The
  // multi relation makes an item per append, so its random values may repeat.
  for (uint32_t v : values) {
    uint32_t key = rng() % 3000;
    ASSERT_EQ(single.append(key, v), 0);
    expected_single.emplace(key, v);
    uint32_t mkey = rng() % 2000, mvalue = rng();
    ASSERT_EQ(multi.append(mkey, mvalue), 0);
    expected_multi.emplace(mkey, mvalue);
  }
  AceFileMapMem other(base().c_str(), 1u << 12);
  AceFileMapSingleInfo single_reader(&other, true);
  AceFileMapMultiInfo multi_reader(&other);
  ASSERT_EQ(single_reader.load(), 0);
  ASSERT_EQ(multi_reader.load(), 0);
  auto values_of = [](const std::multimap<uint32_t, uint32_t>& m, uint32_t key) {
    std::vector<uint32_t> out;
    // A multimap keeps equal keys in insertion order, which is the oldest-first order expected of
    // both relations.
    auto [from, to] = m.equal_range(key);
    for (auto it = from; it != to; ++it) out.push_back(it->second);
    return out;
  };
  // Key 3000 was never drawn for the single relation, nor keys from 2000 up for the multi one, so
  // absent keys are compared too.
  for (uint32_t key = 0; key < 3001; ++key) {
    auto want = values_of(expected_single, key);
    ASSERT_EQ(forward(single, key), want) << key;
    ASSERT_EQ(forward(single_reader, key), want) << key;
    for (uint32_t v : want) ASSERT_EQ(single_reader.get_reverse(v), key);
    auto mwant = values_of(expected_multi, key);
    ASSERT_EQ(forward(multi, key), mwant) << key;
    ASSERT_EQ(forward(multi_reader, key), mwant) << key;
  }
}

// Corrupt links end a chain instead of leading outside the items or round in a circle.
TEST_F(FileMapInfo, CorruptLinksReadAsAbsent) {
  AceFileMapMem mem(base().c_str(), 1u << 12);
  AceFileMapMultiInfo multi(&mem);
  AceFileMapSingleInfo single(&mem, false);
  ASSERT_EQ(multi.create(), 0);
  ASSERT_EQ(single.create(), 0);
  ASSERT_EQ(mem.commit(), 0);
  for (uint32_t i = 0; i < 4; ++i) ASSERT_EQ(multi.append(1, 10 + i), 0);
  for (uint32_t v = 0; v < 4; ++v) ASSERT_EQ(single.append(1, v), 0);

  AceFileMapMem other(base().c_str(), 1u << 12);
  AceFileMapMultiInfo multi_reader(&other);
  AceFileMapSingleInfo single_reader(&other, false);
  ASSERT_EQ(multi_reader.load(), 0);
  ASSERT_EQ(single_reader.load(), 0);
  // Item 2 now links forward to item 3 (a circle), value 1's link back to value 3.
  AceFileMapMem raw(base().c_str(), 1u << 12);
  AceFileMapArray<AceFileMapMultiInfo::Item> multi_items(&raw, 1024, {kNone, kNone});
  AceFileMapArray<unsigned int> single_links(&raw, 1024, kNone);
  ASSERT_EQ(multi_items.load(), 0);
  // Steps past one array root; without it single_links would attach to multi's start array instead
  // of the single relation's links.
  EXPECT_TRUE(succeeded(raw.attach_item<FileMapArrayRoot>()));  // multi's start array
  ASSERT_EQ(single_links.load(), 0);
  multi_items.get_ref(2)->next = 3;
  ASSERT_EQ(single_links.set(1, 3), 0);
  // The walk goes from item 3 to item 2, whose link to 3 does not lead to an older item, so it
  // stops with 13 and 12, returned oldest first.
  EXPECT_EQ(forward(multi_reader, 1), (std::vector<uint32_t>{12, 13}));
  // A circle in the single relation: the key reads as absent, not as repeated values.
  EXPECT_EQ(forward(single_reader, 1), std::vector<uint32_t>{});
  uint32_t* values = nullptr;
  AceAttach arena;
  EXPECT_EQ(single_reader.get_forward(1, &values, &arena), 0u);
  EXPECT_EQ(values, nullptr);
  // Mended, the chain reads whole again.
  ASSERT_EQ(single_links.set(1, 0), 0);
  EXPECT_EQ(forward(single_reader, 1), (std::vector<uint32_t>{0, 1, 2, 3}));
}

TEST_F(FileMapInfo, LoadNamesTheFailingArray) {
  {
    AceFileMapMem mem(base().c_str(), 1u << 12);
    AceFileMapArray<unsigned int> only(&mem, 1024, kNone);
    // One array is enough for the single relation's first load, so the failure falls on its
    // second, startArray.
    ASSERT_EQ(only.create(), 0);
    ASSERT_EQ(mem.commit(), 0);
  }
  CaptureDefault capture;
  AceFileMapMem mem(base().c_str(), 1u << 12);
  AceFileMapSingleInfo single(&mem, true);
  EXPECT_EQ(single.load(), -1);
  EXPECT_NE(capture.all().find("ace_filemap_struct:311: ERROR in startArray.load()"),
            std::string::npos)
      << capture.all();
  AceFileMapMem again(base().c_str(), 1u << 12);
  AceFileMapMultiInfo multi(&again);
  EXPECT_EQ(multi.load(), -1);
  // The multi relation already fails on its first array, infoList. The capture still holds the
  // earlier messages, so the array's name tells the two failures apart.
  EXPECT_NE(capture.all().find("ERROR in infoList.load()"), std::string::npos) << capture.all();
}

}  // namespace

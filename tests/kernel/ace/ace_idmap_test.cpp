#include "kernel/ace/ace_idmap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "kernel/ace/ace_bits.h"
#include "kernel/ace/ace_block_index.h"
#include "kernel/ace/ace_file.h"
#include "kernel/ace/ace_mem_point.h"
#include "testing/capture_reporter.h"
#include "testing/succeeded.h"
#include "testing/temp_dir.h"

namespace {

using Oracle = std::map<uint32_t, std::vector<uint32_t>>;

// Id lists grown in the build pool, one `inc` per id.
class ListStore {
 public:
  AceBulk::List* add(const std::vector<uint32_t>& ids) {
    if (ids.empty()) return bulk_.get(0);
    AceBulk::List* list = nullptr;
    for (uint32_t id : ids) EXPECT_TRUE(succeeded(bulk_.inc(&list, id)));
    return list;
  }

 private:
  AceBulk bulk_{100000};
};

// Lists indexed by key, with their store; keys without an entry stay null.
struct Lists {
  ListStore store;
  std::vector<AceBulk::List*> by_key;
  Oracle oracle;

  void set(uint32_t key, const std::vector<uint32_t>& ids) {
    if (by_key.size() <= key) by_key.resize(key + 1, nullptr);
    by_key[key] = store.add(ids);
    if (ids.empty())
      oracle.erase(key);
    else
      oracle[key] = ids;
  }
  int build(AceIdMap* map) const {
    return map->build(static_cast<int64_t>(by_key.size()), by_key.data(), nullptr);
  }
};

std::vector<uint32_t> ids_of(const AceIdMap& map, uint32_t key) {
  AceIdMap::Ids r = map.get(key);
  if (r.count == 0) return {};
  return std::vector<uint32_t>(r.ids, r.ids + r.count);
}

// Every lookup of `map` against the oracle: get, get_first, get_array(_copy) for every key of
// the space and a few beyond, the slot walk, and get_index when `reverse` holds the id -> key map.
void expect_matches(const AceIdMap& map, const Oracle& oracle, const std::string& what,
                    const std::map<uint32_t, uint32_t>* reverse = nullptr) {
  uint32_t space = oracle.empty() ? 0 : oracle.rbegin()->first + 1;
  ASSERT_EQ(map.numKeys, space) << what;
  std::vector<uint32_t> buffer;
  for (uint32_t key = 0; key < space + 3; ++key) {
    auto it = oracle.find(key);
    const std::vector<uint32_t> expected =
        it == oracle.end() ? std::vector<uint32_t>{} : it->second;
    AceIdMap::Ids r = map.get(key);
    ASSERT_EQ(r.count, static_cast<int>(expected.size())) << what << " key " << key;
    // The word read ahead: nothing beyond the keys; a single id of the plain mixed layout is
    // its own primary entry.
    const uint32_t word = map.first_word(key);
    if (key >= space) ASSERT_EQ(word, 0u) << what << " key " << key;
    if (r.count == 1 && map.primary_entries && !map.dedup_entries && !map.tiny_dedup_entries &&
        !map.sparse_keys)
      ASSERT_EQ(word, r.ids[0]) << what << " key " << key;
    if (r.count == 0) {
      ASSERT_EQ(r.ids, nullptr) << what << " key " << key;
      ASSERT_EQ(map.get_first(key), AceIdMap::kNone);
      continue;
    }
    ASSERT_TRUE(std::equal(expected.begin(), expected.end(), r.ids)) << what << " key " << key;
    ASSERT_EQ(map.get_first(key), expected[0]);
    const uint32_t* out = nullptr;
    ASSERT_EQ(map.get_array(key, &out), r.count);
    ASSERT_EQ(out, r.ids);
    buffer.assign(expected.size(), 0);
    ASSERT_EQ(map.get_array_copy(key, buffer.data(), static_cast<int>(buffer.size())), r.count);
    ASSERT_EQ(buffer, expected);
  }
  // The slot walk visits every key with ids once, in ascending key order.
  Oracle walked;
  uint32_t slots = map.num_slots();
  for (uint32_t s = 0; s < slots; ++s) {
    uint32_t key = 0;
    const uint32_t* ids = nullptr;
    int c = map.get_by_index(s, &key, &ids);
    ASSERT_GE(c, 0) << what;
    ASSERT_EQ(map.get_key(s), key);
    ASSERT_EQ(map.find_key_index(key), static_cast<int64_t>(s)) << what;
    if (c > 0) walked[key] = std::vector<uint32_t>(ids, ids + c);
  }
  ASSERT_EQ(map.get_by_index(slots, nullptr, nullptr), -1);
  ASSERT_EQ(map.get_key(slots), AceIdMap::kNone);
  ASSERT_EQ(walked, oracle) << what;
  if (reverse) {
    for (uint64_t i = 0; i <= uint64_t{map.maxValue} + 2; ++i) {
      uint32_t id = static_cast<uint32_t>(i);
      auto it = reverse->find(id);
      uint32_t expected = it == reverse->end() ? AceIdMap::kNone : it->second;
      ASSERT_EQ(map.get_index(id), expected) << what << " id " << id;
    }
  }
}

// The block alone (no version stamp), written at position 0 of a buffer.
std::vector<uint8_t> block_of(const AceIdMap& map) {
  AceFile measure;
  measure.scan("idmap");
  EXPECT_EQ(map.save(&measure), 0);
  int64_t n = measure.get_position();
  measure.close();
  std::vector<uint8_t> bytes(static_cast<size_t>(n));
  AceFile out;
  out.init_write(bytes.data(), n);
  EXPECT_EQ(map.save(&out), 0);
  out.close();
  return bytes;
}

// Reads a block from a private 8-aligned copy of `bytes` (memory mode: arrays in place).
struct BufferRead {
  std::vector<uint64_t> storage;
  AceFile file;
  int rc = 0;
  BufferRead(const std::vector<uint8_t>& bytes, AceIdMap* map)
      : storage((bytes.size() + 7) / 8 + 1, 0) {
    std::memcpy(storage.data(), bytes.data(), bytes.size());
    EXPECT_TRUE(succeeded(file.init_read(storage.data(), static_cast<int64_t>(bytes.size()))));
    rc = map->read(&file);
  }
  const char* begin() const { return reinterpret_cast<const char*>(storage.data()); }
  const char* end() const { return begin() + storage.size() * 8; }
};

// Reads a block through a stream (arrays copied).
int stream_read(const std::vector<uint8_t>& bytes, AceIdMap* map, const TempDir& dir) {
  std::string path = dir.file("block.bin");
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return -100;
  if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
  AceFile file;
  if (file.prep(path.c_str(), nullptr) < 0) return -100;
  return map->read(&file);
}

// ---------------------------------------------------------------------------------------------
// The layout choice.

TEST(AceIdMap, SingleIdsGiveTheMixedLayoutWithoutValues) {
  Lists lists;
  for (uint32_t k = 0; k < 10; ++k) lists.set(k, {100 + k});
  AceIdMap map;
  ASSERT_EQ(lists.build(&map), 0);
  EXPECT_EQ(map.layout(), AceIdMap::kMixed);
  EXPECT_EQ(map.flags, AceIdMap::kPrimary);
  EXPECT_EQ(map.offset_entries, nullptr);
  EXPECT_EQ(map.values, nullptr);
  EXPECT_EQ(map.totalValues, 0);
  EXPECT_EQ(map.numSideKeys, 0u);
  EXPECT_EQ(map.sideThreshold, 0xFFFFFFFFu);
  for (uint32_t k = 0; k < 10; ++k) {
    AceIdMap::Ids r = map.get(k);
    ASSERT_EQ(r.count, 1);
    EXPECT_EQ(r.ids, map.primary_entries + k);  // the entry itself is the id
    EXPECT_EQ(*r.ids, 100 + k);
  }
}

TEST(AceIdMap, TwoDistantKeysGiveTheSparseLayout) {
  Lists lists;
  std::vector<uint32_t> a(10), b(10);
  std::iota(a.begin(), a.end(), 5);
  std::iota(b.begin(), b.end(), 50);
  lists.set(0, a);
  lists.set(1000000, b);
  AceIdMap map;
  ASSERT_EQ(lists.build(&map), 0);
  EXPECT_EQ(map.layout(), AceIdMap::kSparse);
  EXPECT_EQ(map.arraySize, 2u);
  EXPECT_EQ(map.numKeys, 1000001u);
  EXPECT_EQ(map.sparse_keys[0], 0u);
  EXPECT_EQ(map.sparse_keys[1], 1000000u);
  EXPECT_EQ(ids_of(map, 1000000), b);
  EXPECT_EQ(map.get(999999).count, 0);
  EXPECT_EQ(map.find_key_index(1000000), 1);
  EXPECT_EQ(map.find_key_index(7), -1);
  EXPECT_EQ(map.get_key(1), 1000000u);
  EXPECT_EQ(map.get_key(2), AceIdMap::kNone);
}

// Estimates in words (dense T+N, sparse T+2J, mixed T1+M1+N, sparse-mixed T1+M1+2J) and the
// strict comparisons between them: a tie keeps the layout tried first.
TEST(AceIdMap, LayoutChoiceComparesStrictly) {
  struct Case {
    const char* name;
    std::map<uint32_t, std::vector<uint32_t>> lists;
    AceIdMap::Layout expected;
  };
  const Case cases[] = {
      // dense 3+2 = mixed 2+1+2: dense.
      {"mixed ties dense", {{0, {5}}, {1, {1, 2}}}, AceIdMap::kDense},
      // dense 4+3 > mixed 2+1+3.
      {"mixed below dense", {{0, {5}}, {1, {6}}, {2, {1, 2}}}, AceIdMap::kMixed},
      // 2J = N keeps sparse keys out; sparse-mixed 4 ties mixed 4: mixed.
      {"sparse-mixed ties mixed", {{0, {1}}, {3, {2}}}, AceIdMap::kMixed},
      // 2J < N: sparse 2+4, mixed 5, sparse-mixed 4.
      {"sparse-mixed below all", {{0, {1}}, {4, {2}}}, AceIdMap::kSparseMixed},
      // sparse 6+4 = 10 < dense 6+5; mixed 6+2+5, sparse-mixed 6+2+4.
      {"sparse", {{0, {1, 2, 3}}, {4, {4, 5, 6}}}, AceIdMap::kSparse},
      // every key has two ids: dense.
      {"dense", {{0, {1, 2}}, {1, {3, 4}}, {2, {5, 6}}}, AceIdMap::kDense},
  };
  for (const Case& c : cases) {
    Lists lists;
    for (const auto& [key, ids] : c.lists) lists.set(key, ids);
    AceIdMap map;
    ASSERT_EQ(lists.build(&map), 0) << c.name;
    EXPECT_EQ(map.layout(), c.expected) << c.name;
    expect_matches(map, lists.oracle, c.name);
  }
}

TEST(AceIdMap, AnIdThatCouldReadAsASideCodeForbidsMixedLayouts) {
  // Ten single ids and one side list: mixed (10 + 2 + 1 + 11 words) beats dense (12 + 11).
  Lists lists;
  for (uint32_t k = 0; k < 10; ++k) lists.set(k, {k});
  lists.set(10, {1, 2});
  AceIdMap plain;
  ASSERT_EQ(lists.build(&plain), 0);
  EXPECT_EQ(plain.layout(), AceIdMap::kMixed);
  EXPECT_EQ(plain.sideThreshold, 0xFFFFFFFEu);

  // 0xFFFFFFFE is the code of side list 0.
  lists.set(3, {0xFFFFFFFEu});
  AceIdMap map;
  ASSERT_EQ(lists.build(&map), 0);
  EXPECT_TRUE(map.layout() == AceIdMap::kDense || map.layout() == AceIdMap::kSparse);
  EXPECT_EQ(map.maxValue, 0xFFFFFFFEu);
  expect_matches(map, lists.oracle, "high id");

  // 0xFFFFFFFF, the "none" entry, the same even without side lists.
  Lists singles;
  singles.set(0, {0xFFFFFFFFu});
  singles.set(1, {4});
  AceIdMap top;
  ASSERT_EQ(singles.build(&top), 0);
  EXPECT_EQ(top.layout(), AceIdMap::kDense);
  expect_matches(top, singles.oracle, "all-ones id");
}

// ---------------------------------------------------------------------------------------------
// Deduplication.

TEST(AceIdMap, KeysSharingOneListGetATinyDedupTable) {
  Lists lists;
  std::vector<uint32_t> shared(50);
  for (uint32_t i = 0; i < 50; ++i) shared[i] = 1000 - 7 * i;  // given order, not sorted
  for (uint32_t k = 0; k < 100000; ++k) lists.set(k, shared);
  AceIdMap map;
  ASSERT_EQ(lists.build(&map), 0);
  EXPECT_EQ(map.flags, AceIdMap::kOffsets | AceIdMap::kTinyDedup);
  EXPECT_EQ(map.layout(), AceIdMap::kDense);
  EXPECT_EQ(map.arraySize, 2u);  // slot 0 none, slot 1 the list
  EXPECT_EQ(map.totalValues, 50);
  EXPECT_EQ(map.numKeys, 100000u);
  for (uint32_t k : {0u, 1u, 54321u, 99999u}) EXPECT_EQ(ids_of(map, k), shared) << k;
  EXPECT_EQ(map.get(100000).count, 0);
  CaptureDefault quiet;
  EXPECT_EQ(map.build_reverse(), -1);  // every id is under every key
}

TEST(AceIdMap, DedupNumbersShorterListsFirstAndKeepsKeysWithoutLists) {
  // 300 distinct lists (more than the tiny table holds) over 70,000 keys, every 7th key none.
  Lists lists;
  std::mt19937 rng(11);
  std::vector<std::vector<uint32_t>> distinct;
  for (int d = 0; d < 300; ++d) {
    std::vector<uint32_t> ids(1 + d % 4);
    for (auto& id : ids) id = rng() % 5000;
    distinct.push_back(ids);
  }
  for (uint32_t k = 0; k < 70000; ++k)
    if (k % 7 != 3) lists.set(k, distinct[rng() % distinct.size()]);
  AceIdMap map;
  ASSERT_EQ(lists.build(&map), 0);
  EXPECT_NE(map.dedup_entries, nullptr);
  EXPECT_EQ(map.tiny_dedup_entries, nullptr);
  ASSERT_LE(map.arraySize, 301u);
  // Keys without a list get slot 0, which holds none; the numbered lists ascend by length.
  EXPECT_EQ(map.dedup_entries[3], 0);
  EXPECT_EQ(map.get(3).count, 0);
  expect_matches(map, lists.oracle, "dedup16");
  ASSERT_EQ(map.layout(), AceIdMap::kDense);
  for (uint32_t s = 2; s < map.arraySize; ++s)
    EXPECT_LE(map.offset_entries[s] - map.offset_entries[s - 1],
              map.offset_entries[s + 1] - map.offset_entries[s])
        << s;
}

TEST(AceIdMap, DedupNumbersListsOfOneLengthIdByIdUpToTheDistinctLimit) {
  // Two-id lists {d / 256, d % 256 * 7} for d below `distinct`, each under four keys given in a
  // shuffled order; number d + 1 is the d-th list in id order. 65,534 distinct lists still get
  // a table, one more does not.
  for (uint32_t distinct : {65534u, 65535u}) {
    std::vector<uint32_t> keys(4 * distinct);
    std::iota(keys.begin(), keys.end(), 0u);
    std::shuffle(keys.begin(), keys.end(), std::mt19937(5));
    Lists lists;
    for (uint32_t k = 0; k < keys.size(); ++k)
      lists.set(k, {keys[k] % distinct / 256, keys[k] % distinct % 256 * 7});
    AceIdMap map;
    ASSERT_EQ(lists.build(&map), 0);
    expect_matches(map, lists.oracle, "distinct " + std::to_string(distinct));
    if (distinct == 65535u) {
      EXPECT_EQ(map.dedup_entries, nullptr);
      continue;
    }
    ASSERT_NE(map.dedup_entries, nullptr);
    EXPECT_EQ(map.arraySize, distinct + 1);
    for (uint32_t k = 0; k < keys.size(); k += 97)
      ASSERT_EQ(map.dedup_entries[k], keys[k] % distinct + 1) << k;
  }
}

TEST(AceIdMap, DedupOverSingleIdsKeepsTheMixedLayout) {
  Lists lists;
  for (uint32_t k = 0; k < 70000; ++k) lists.set(k, {k % 10 * 3});
  AceIdMap map;
  ASSERT_EQ(lists.build(&map), 0);
  EXPECT_EQ(map.layout(), AceIdMap::kMixed);
  EXPECT_NE(map.tiny_dedup_entries, nullptr);
  EXPECT_EQ(map.arraySize, 11u);
  EXPECT_EQ(map.offset_entries, nullptr);
  expect_matches(map, lists.oracle, "tiny mixed");
}

TEST(AceIdMap, SparseLayoutsAreNeverDeduplicated) {
  // Every 4th key of 200,000 holds the same five ids: sparse (T + 2J), although a dedup table
  // would be smaller still; it cannot address the sparse slots.
  Lists lists;
  for (uint32_t k = 0; k < 200000; k += 4) lists.set(k, {9, 8, 7, 6, 5});
  AceIdMap map;
  ASSERT_EQ(lists.build(&map), 0);
  EXPECT_EQ(map.layout(), AceIdMap::kSparse);
  EXPECT_EQ(map.dedup_entries, nullptr);
  EXPECT_EQ(map.tiny_dedup_entries, nullptr);
  EXPECT_EQ(map.arraySize, 50000u);
  expect_matches(map, lists.oracle, "sparse shared");
}

// ---------------------------------------------------------------------------------------------
// Lookups, arguments and results.

TEST(AceIdMap, LookupsOutsideTheKeysAndWithoutIds) {
  Lists lists;
  lists.set(0, {1, 2});
  lists.set(1, {});
  lists.set(3, {4, 5, 6});
  AceIdMap map;
  ASSERT_EQ(lists.build(&map), 0);
  ASSERT_EQ(map.layout(), AceIdMap::kDense);
  EXPECT_EQ(map.numKeys, 4u);
  for (uint32_t key : {1u, 2u, 4u, 5u, 0xFFFFFFFFu}) {
    AceIdMap::Ids r = map.get(key);
    EXPECT_EQ(r.count, 0) << key;
    EXPECT_EQ(r.ids, nullptr) << key;
    EXPECT_EQ(map.get_first(key), AceIdMap::kNone) << key;
    uint32_t out[1];
    EXPECT_EQ(map.get_array_copy(key, out, 0), 0) << key;
  }
  uint32_t small[2];
  {
    CaptureDefault capture;
    EXPECT_EQ(map.get_array_copy(3, small, 2), -1);
    EXPECT_NE(capture.all().find("ERROR"), std::string::npos);
  }
  EXPECT_EQ(map.get_first(3), 4u);
}

TEST(AceIdMap, BuildArgumentsAndEmptyMaps) {
  CaptureDefault capture;
  AceIdMap map;
  EXPECT_EQ(map.build(3, nullptr, nullptr), -1);
  EXPECT_EQ(map.build(-1, nullptr, nullptr), -1);
  EXPECT_EQ(map.build(0, nullptr, nullptr), 0);
  EXPECT_EQ(map.layout(), AceIdMap::kEmpty);
  Lists empty;
  empty.set(0, {});
  empty.set(5, {});
  EXPECT_EQ(empty.build(&map), 0);
  EXPECT_EQ(map.layout(), AceIdMap::kEmpty);
  EXPECT_EQ(map.numKeys, 0u);
  EXPECT_EQ(map.get(0).count, 0);
  EXPECT_EQ(map.num_slots(), 0u);

  // A negative count is no list of the pool: refused, the map left empty.
  Lists bad;
  bad.set(0, {1, 2});
  bad.set(1, {3});
  reinterpret_cast<int32_t*>(bad.by_key[1])[0] = -2;
  EXPECT_EQ(bad.build(&map), -1);
  EXPECT_EQ(map.numKeys, 0u);
}

TEST(AceIdMap, BuildReportsProgressAtTheEnd) {
  CaptureReporter reporter;
  int was = AceReporter::is_progress();
  AceReporter::set_progress(1);
  Lists lists;
  lists.set(2, {7});
  AceIdMap map;
  ASSERT_EQ(map.build(static_cast<int64_t>(lists.by_key.size()), lists.by_key.data(), &reporter),
            0);
  AceReporter::set_progress(was);
  EXPECT_NE(reporter.all().find("PROGRESS\t=\t100"), std::string::npos) << reporter.all();
}

TEST(AceIdMap, PrintShowsTheSixFields) {
  Lists lists;
  lists.set(0, {3});
  lists.set(1, {4, 9});
  lists.set(2, {5});
  AceIdMap map;
  ASSERT_EQ(lists.build(&map), 0);
  ASSERT_EQ(map.layout(), AceIdMap::kMixed);
  CaptureReporter reporter;
  map.print(&reporter);
  EXPECT_EQ(reporter.all(),
            "numKeys       =3\n"
            "arraySize     =3\n"
            "maxValue      =9\n"
            "totalValues   =2\n"
            "numSideKeys   =1\n"
            "sideThreshold =-2\n");
}

TEST(AceIdMap, BuildFromAMapUsesTheSparseLayout) {
  ListStore store;
  BMap<AceBulk::List*> tree;
  Oracle oracle;
  std::mt19937 rng(5);
  for (int i = 0; i < 3000; ++i) {
    uint32_t key = rng() % 100000;
    std::vector<uint32_t> ids(rng() % 4);
    for (auto& id : ids) id = rng();
    *tree.insert(key) = store.add(ids);
    if (ids.empty())
      oracle.erase(key);
    else
      oracle[key] = ids;
  }
  *tree.insert(100001) = nullptr;  // a key without a list has no slot
  AceIdMap map;
  ASSERT_EQ(map.build(&tree, nullptr), 0);
  EXPECT_EQ(map.layout(), AceIdMap::kSparse);
  EXPECT_EQ(map.arraySize, oracle.size());
  expect_matches(map, oracle, "from map");

  CaptureDefault capture;
  EXPECT_EQ(map.build(static_cast<BMap<AceBulk::List*>*>(nullptr), nullptr), -1);
  BMap<AceBulk::List*> empty;
  EXPECT_EQ(map.build(&empty, nullptr), -1);
  // Keys are stored in 32 bits: one that does not fit is refused, not cut.
  *tree.insert(0x100000005ll) = store.add({1});
  EXPECT_EQ(map.build(&tree, nullptr), -1);
  EXPECT_EQ(map.numKeys, 0u);
}

// ---------------------------------------------------------------------------------------------
// The reverse map.

TEST(AceIdMap, ReverseMapRefusesAnIdUnderTwoKeys) {
  Lists lists;
  lists.set(0, {1, 7});
  lists.set(2, {3, 4, 7});
  AceIdMap map;
  ASSERT_EQ(lists.build(&map), 0);
  {
    CaptureDefault capture;
    EXPECT_EQ(map.build_reverse(), -1);
    EXPECT_NE(capture.all().find("ERROR"), std::string::npos);
  }
  EXPECT_EQ(map.reverse_mapping, nullptr);
  EXPECT_EQ(map.get_index(7), AceIdMap::kNone);
  expect_matches(map, lists.oracle, "after refused reverse");
}

TEST(AceIdMap, ReverseMapOfIdsFromZeroToMaxHasNoBlockIndex) {
  Lists lists;
  lists.set(0, {3, 0});
  lists.set(1, {2});
  lists.set(4, {1, 4, 5});
  AceIdMap map;
  ASSERT_EQ(lists.build(&map), 0);
  ASSERT_EQ(map.build_reverse(), 0);
  EXPECT_NE(map.reverse_mapping, nullptr);
  EXPECT_EQ(map.reverse_index, nullptr);
  const std::map<uint32_t, uint32_t> reverse = {{0, 0}, {1, 4}, {2, 1}, {3, 0}, {4, 4}, {5, 4}};
  expect_matches(map, lists.oracle, "reverse", &reverse);
  EXPECT_EQ(map.get_index(6), AceIdMap::kNone);
}

TEST(AceIdMap, ReverseMapOfScatteredIdsGoesThroughABlockIndex) {
  Lists lists;
  lists.set(0, {100, 5000});
  lists.set(1, {101, 102, 104});  // a run with a gap at 103
  lists.set(3, {0});
  AceIdMap map;
  ASSERT_EQ(lists.build(&map), 0);
  ASSERT_EQ(map.build_reverse(), 0);
  ASSERT_NE(map.reverse_index, nullptr);
  const std::map<uint32_t, uint32_t> reverse = {{0, 3},   {100, 0}, {101, 1},
                                                {102, 1}, {104, 1}, {5000, 0}};
  expect_matches(map, lists.oracle, "scattered reverse", &reverse);
  EXPECT_EQ(map.get_index(103), AceIdMap::kNone);
  EXPECT_EQ(map.get_index(0xFFFFFFFFu), AceIdMap::kNone);
}

// A few ids under a very large one: the reverse map follows the ids held (a handful of
// positions), never the largest id (once a walk and a bit array over two billion ids).
TEST(AceIdMap, ReverseMapOfFewIdsUnderAVeryLargeOneFollowsTheIds) {
  for (uint32_t largest : {2000000000u, 0xFFFFFFFEu}) {
    Lists lists;
    const std::vector<uint32_t> ids = {7, 1, 3, 2, 5, largest};
    for (uint32_t k = 0; k < ids.size(); ++k) lists.set(k, {ids[k]});
    AceIdMap map;
    ASSERT_EQ(lists.build(&map), 0);
    ASSERT_EQ(map.maxValue, largest);
    ASSERT_EQ(map.build_reverse(), 0);
    ASSERT_NE(map.reverse_index, nullptr);
    EXPECT_LE(map.reverse_mapping->count, 12);
    expect_matches(map, lists.oracle, "few under " + std::to_string(largest));
    // The ids held and their neighbours (a walk over every id would be the work avoided).
    for (uint32_t k = 0; k < ids.size(); ++k) {
      EXPECT_EQ(map.get_index(ids[k]), k) << ids[k];
      if (k + 1 < ids.size()) EXPECT_EQ(map.get_index(ids[k] + 1000), AceIdMap::kNone);
    }
    for (uint32_t id : {0u, 4u, 6u, 8u, largest - 1, largest + 1})
      EXPECT_EQ(map.get_index(id), AceIdMap::kNone) << id;
  }
  // The same refusal as the walk over every id: an id under two keys.
  Lists twice;
  twice.set(0, {9, 2000000000u});
  twice.set(1, {2000000000u});
  AceIdMap map;
  ASSERT_EQ(twice.build(&map), 0);
  CaptureDefault capture;
  EXPECT_EQ(map.build_reverse(), -1);
  EXPECT_NE(capture.all().find("id under one key only"), std::string::npos);
  EXPECT_EQ(map.reverse_mapping, nullptr);
}

// ---------------------------------------------------------------------------------------------
// Sections.

TEST(AceIdMap, SectionArithmetic) {
  constexpr int64_t k32 = int64_t{1} << 32;
  struct Case {
    int64_t entries, total;
    uint32_t count, shift;
  };
  const Case cases[] = {
      {1000, k32 - 1, 0, 0},        // below 2^32: none
      {8, k32, 2, 2},               // b = 33: 2 sections, shift log2(8) - 1
      {1024, k32 + 5, 2, 9},        //
      {1024, 3 * k32, 4, 8},        // b = 34: 4 sections
      {5, k32, 3, 1},               // 5 entries: the last one needs a third section
      {1000, k32, 4, 8},            // floor(log2 1000) = 9: 999 >> 8 needs four sections
      {3, int64_t{1} << 35, 3, 0},  // fewer entries than sections: one entry each
  };
  for (const Case& c : cases) {
    AceIdMap map;
    ASSERT_EQ(map.prepare_sections(c.entries, c.total), 0) << c.entries << " " << c.total;
    EXPECT_EQ(map.section_count, c.count) << c.entries << " " << c.total;
    EXPECT_EQ(map.section_shift, c.shift) << c.entries << " " << c.total;
    if (c.count) {
      EXPECT_EQ((c.entries - 1) >> map.section_shift, c.count - 1);
    }
  }
}

TEST(AceIdMap, SectionsHalveUntilNoneSpans2To32Ids) {
  constexpr int64_t k32 = int64_t{1} << 32;
  // 16 entries over 2^32 + 1 ids: the formula's shift 3 puts entries 0 .. 7 in one section,
  // but entry 7 starts 2^32 + 1 past entry 6's start... each halving fails until shift 0.
  std::vector<int64_t> starts(16, k32 + 1);
  for (int i = 0; i < 7; ++i) starts[i] = 0;
  AceIdMap map;
  ASSERT_EQ(map.prepare_sections(16, k32 + 1, starts.data()), 0);
  EXPECT_EQ(map.section_shift, 0u);
  EXPECT_EQ(map.section_count, 16u);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(map.section_bases[i], starts[i]);

  // Evenly spread starts fit the formula's shift; bases are the starts of each section's first
  // entry, and every entry lies less than 2^32 beyond its base.
  std::vector<int64_t> even(16);
  for (int i = 0; i < 16; ++i) even[i] = i * ((k32 + 1) / 15);
  even[15] = k32 + 1;
  ASSERT_EQ(map.prepare_sections(16, k32 + 1, even.data()), 0);
  EXPECT_EQ(map.section_shift, 3u);
  EXPECT_EQ(map.section_count, 2u);
  EXPECT_EQ(map.section_bases[0], 0);
  EXPECT_EQ(map.section_bases[1], even[8]);

  ASSERT_EQ(map.prepare_sections(16, 100, even.data()), 0);
  EXPECT_EQ(map.section_count, 0u);
  EXPECT_EQ(map.section_bases, nullptr);
  CaptureDefault capture;
  EXPECT_EQ(map.prepare_sections(1, k32, nullptr), -1);
}

// ---------------------------------------------------------------------------------------------
// Randomized: every layout against a std::map, then through save and read, map and buffer.

struct Shape {
  const char* name;
  uint32_t space;
  double present;  // share of keys with a list
  double singles;  // share of those with exactly one id
  int longest;     // longest other list
  int distinct;    // > 0: lists drawn from this many
  AceIdMap::Layout layout;
  uint32_t dedup_flag;  // kDedup, kTinyDedup or 0
  bool unique_ids;      // ids drawn without repetition (reverse map possible)
  bool dense_ids;       // ... and exactly 0 .. T - 1
};

const Shape kShapes[] = {
    {"dense", 3000, 1.0, 0.0, 4, 0, AceIdMap::kDense, 0, true, false},
    {"dense ids 0..max", 3000, 0.9, 0.1, 3, 0, AceIdMap::kDense, 0, true, true},
    {"mixed", 3000, 1.0, 0.9, 6, 0, AceIdMap::kMixed, 0, true, false},
    {"sparse", 30000, 0.1, 0.0, 6, 0, AceIdMap::kSparse, 0, true, false},
    {"sparse-mixed", 30000, 0.1, 0.9, 5, 0, AceIdMap::kSparseMixed, 0, true, true},
    {"tiny dedup", 70000, 0.95, 0.0, 6, 40, AceIdMap::kDense, AceIdMap::kTinyDedup, false, false},
    {"tiny dedup mixed", 70000, 1.0, 0.95, 6, 100, AceIdMap::kMixed, AceIdMap::kTinyDedup, false,
     false},
    {"dedup", 70000, 0.9, 0.3, 8, 2000, AceIdMap::kDense, AceIdMap::kDedup, false, false},
};

struct Generated {
  Lists lists;
  std::map<uint32_t, uint32_t> reverse;
};

void generate(const Shape& shape, std::mt19937& rng, Generated* out) {
  std::uniform_real_distribution<double> unit(0, 1);
  auto length = [&] {
    if (unit(rng) < shape.singles) return 1;
    return 2 + static_cast<int>(rng() % (shape.longest - 1));
  };
  std::vector<std::vector<uint32_t>> pool;
  for (int d = 0; d < shape.distinct; ++d) {
    std::vector<uint32_t> ids(length());
    for (auto& id : ids) id = rng() % 100000;
    pool.push_back(ids);
  }
  std::vector<std::vector<uint32_t>> chosen(shape.space);
  uint64_t total = 0;
  for (uint32_t k = 0; k < shape.space; ++k) {
    if (unit(rng) >= shape.present && k + 1 != shape.space) continue;
    if (!pool.empty()) {
      chosen[k] = pool[rng() % pool.size()];
    } else {
      chosen[k].resize(length());
    }
    total += chosen[k].size();
  }
  if (shape.unique_ids) {
    // A shuffled run of distinct ids, dealt out list after list.
    std::vector<uint32_t> ids(total);
    if (shape.dense_ids) {
      std::iota(ids.begin(), ids.end(), 0);
    } else {
      uint32_t at = 0;
      for (auto& id : ids) id = at += 1 + rng() % 9;
    }
    std::shuffle(ids.begin(), ids.end(), rng);
    size_t next = 0;
    for (uint32_t k = 0; k < shape.space; ++k)
      for (auto& id : chosen[k]) {
        id = ids[next++];
        out->reverse[id] = k;
      }
  } else if (shape.distinct == 0) {
    for (auto& list : chosen)
      for (auto& id : list) id = rng();
  }
  for (uint32_t k = 0; k < shape.space; ++k)
    if (!chosen[k].empty() || rng() % 8 == 0) out->lists.set(k, chosen[k]);
}

void expect_layout(const AceIdMap& map, const Shape& shape) {
  EXPECT_EQ(map.layout(), shape.layout) << shape.name;
  EXPECT_EQ(map.flags & (AceIdMap::kDedup | AceIdMap::kTinyDedup), shape.dedup_flag) << shape.name;
}

class AceIdMapRandom : public ::testing::TestWithParam<int> {};

TEST_P(AceIdMapRandom, MatchesAPlainMapThroughEveryLoad) {
  const Shape& shape = kShapes[GetParam()];
  std::mt19937 rng(2024 + GetParam());
  TempDir dir;
  {
    Generated g;
    generate(shape, rng, &g);
    AceIdMap map;
    ASSERT_EQ(g.lists.build(&map), 0) << shape.name;
    expect_layout(map, shape);
    const std::map<uint32_t, uint32_t>* reverse = nullptr;
    if (shape.unique_ids) {
      ASSERT_EQ(map.build_reverse(), 0) << shape.name;
      EXPECT_EQ(map.reverse_index == nullptr, shape.dense_ids) << shape.name;
      reverse = &g.reverse;
    } else {
      CaptureDefault quiet;
      EXPECT_EQ(map.build_reverse(), -1) << shape.name;
    }
    expect_matches(map, g.lists.oracle, shape.name, reverse);

    // Read back through a stream, from a buffer in place, and loaded by mapping.
    std::vector<uint8_t> bytes = block_of(map);
    AceIdMap streamed;
    ASSERT_EQ(stream_read(bytes, &streamed, dir), 0) << shape.name;
    EXPECT_FALSE(streamed.mapped());
    expect_layout(streamed, shape);
    expect_matches(streamed, g.lists.oracle, std::string(shape.name) + " streamed", reverse);

    AceIdMap in_place;
    BufferRead buffer(bytes, &in_place);
    ASSERT_EQ(buffer.rc, 0) << shape.name;
    EXPECT_TRUE(in_place.mapped());
    expect_matches(in_place, g.lists.oracle, std::string(shape.name) + " in place", reverse);

    std::string path = dir.file("map.bin");
    ASSERT_EQ(map.dump(path.c_str(), nullptr), 0);
    AceIdMap loaded;
    ASSERT_EQ(loaded.load(path.c_str(), AceWrap::kMap, nullptr), 0) << shape.name;
    EXPECT_TRUE(loaded.mapped());
    expect_matches(loaded, g.lists.oracle, std::string(shape.name) + " mapped", reverse);
    // The same bytes again: saving is deterministic.
    EXPECT_EQ(block_of(loaded), bytes) << shape.name;
  }
}

INSTANTIATE_TEST_SUITE_P(EveryLayout, AceIdMapRandom,
                         ::testing::Range(0, static_cast<int>(std::size(kShapes))),
                         [](const ::testing::TestParamInfo<int>& info) {
                           std::string name = kShapes[info.param].name;
                           for (char& ch : name)
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return name;
                         });

// Random damage to valid blocks: a block is refused or, when it still passes the checks, every
// lookup stays inside the data (the sanitizer watches the reads).
TEST(AceIdMap, RandomlyDamagedBlocksNeverReadOutside) {
  std::mt19937 rng(99);
  std::vector<std::vector<uint8_t>> blocks;
  for (const Shape& shape : {kShapes[0], kShapes[2], kShapes[4]}) {
    Shape small = shape;
    if (small.distinct == 0) small.space /= 10;
    Generated g;
    generate(small, rng, &g);
    AceIdMap map;
    ASSERT_EQ(g.lists.build(&map), 0);
    if (small.unique_ids) {
      ASSERT_EQ(map.build_reverse(), 0);
    }
    blocks.push_back(block_of(map));
  }
  CaptureDefault quiet;
  int refused = 0, accepted = 0;
  for (int round = 0; round < 600; ++round) {
    std::vector<uint8_t> bytes = blocks[round % blocks.size()];
    // Damage the header and the first arrays most, where the counts live.
    int hits = 1 + static_cast<int>(rng() % 4);
    for (int h = 0; h < hits; ++h) {
      size_t span = std::min<size_t>(bytes.size(), rng() % 2 ? 64 : bytes.size());
      bytes[rng() % span] ^= static_cast<uint8_t>(1u << (rng() % 8));
    }
    if (rng() % 10 == 0) bytes.resize(rng() % bytes.size());
    // Exactly the block's bytes, so a read past them is an overflow.
    std::unique_ptr<uint64_t[]> storage(new uint64_t[(bytes.size() + 7) / 8 + 1]);
    std::memcpy(storage.get(), bytes.data(), bytes.size());
    AceFile file;
    EXPECT_TRUE(succeeded(file.init_read(storage.get(), static_cast<int64_t>(bytes.size()))));
    AceIdMap map;
    if (map.read(&file) < 0) {
      ++refused;
      ASSERT_EQ(map.layout(), AceIdMap::kEmpty);
      continue;
    }
    ++accepted;
    uint64_t sum = 0;
    for (uint32_t k = 0; k < std::min<uint32_t>(map.numKeys, 400000u); ++k) {
      AceIdMap::Ids r = map.get(k);
      for (int i = 0; i < r.count; ++i) sum += r.ids[i];
    }
    for (uint32_t s = 0; s < std::min<uint32_t>(map.num_slots(), 400000u); ++s)
      sum += static_cast<uint64_t>(map.get_by_index(s, nullptr, nullptr));
    for (uint32_t id = 0; id < std::min<uint32_t>(map.maxValue, 400000u); ++id)
      sum += map.get_index(id);
    (void)sum;
  }
  EXPECT_GT(refused, 0);
  EXPECT_GT(accepted, 0);  // damage to the values alone leaves a consistent map
}

TEST(AceIdMap, CleanOnAMappedMapFreesNothingOfTheMapping) {
  Lists lists;
  lists.set(0, {1, 2, 3});
  lists.set(2, {4});
  lists.set(3, {5, 6});
  AceIdMap map;
  ASSERT_EQ(lists.build(&map), 0);
  ASSERT_EQ(map.build_reverse(), 0);
  std::vector<uint8_t> bytes = block_of(map);

  AceIdMap in_place;
  BufferRead buffer(bytes, &in_place);
  ASSERT_EQ(buffer.rc, 0);
  ASSERT_TRUE(in_place.mapped());
  // Every array points into the buffer, none is a copy.
  for (const void* p : {static_cast<const void*>(in_place.primary_entries),
                        static_cast<const void*>(in_place.offset_entries),
                        static_cast<const void*>(in_place.values),
                        static_cast<const void*>(in_place.reverse_mapping->data)}) {
    if (!p) continue;
    EXPECT_GE(static_cast<const char*>(p), buffer.begin());
    EXPECT_LT(static_cast<const char*>(p), buffer.end());
  }
  {
    CaptureDefault capture;  // a mapping's sections are not rebuilt in place
    EXPECT_EQ(in_place.prepare_sections(8, int64_t{1} << 32), -1);
  }
  std::vector<uint64_t> before = buffer.storage;
  in_place.clean();  // a free of a pointer into the buffer would trip the sanitizer
  EXPECT_EQ(buffer.storage, before);
  EXPECT_EQ(in_place.numKeys, 0u);
  EXPECT_EQ(in_place.values, nullptr);
  EXPECT_EQ(in_place.get(0).count, 0);

  // A map loaded by mapping keeps its file; cleaning it and reading the mapping again works.
  TempDir dir;
  std::string path = dir.file("m.bin");
  ASSERT_EQ(map.dump(path.c_str(), nullptr), 0);
  AceIdMap loaded;
  ASSERT_EQ(loaded.load(path.c_str(), AceWrap::kMap, nullptr), 0);
  ASSERT_TRUE(loaded.mapped());
  const uint32_t* values = loaded.values;
  std::vector<uint32_t> kept(values, values + loaded.totalValues);
  loaded.clean();
  EXPECT_TRUE(std::equal(kept.begin(), kept.end(), values));  // the mapping is still there
}

TEST(AceIdMap, FactoryRecognisesTheTag) {
  Lists lists;
  lists.set(1, {8, 9});
  AceIdMap map;
  ASSERT_EQ(lists.build(&map), 0);
  TempDir dir;
  std::string path = dir.file("f.bin");
  ASSERT_EQ(map.dump(path.c_str(), nullptr), 0);
  std::unique_ptr<AceWrap> object(AceWrap::factory(path.c_str(), nullptr));
  auto* loaded = dynamic_cast<AceIdMap*>(object.get());
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(ids_of(*loaded, 1), (std::vector<uint32_t>{8, 9}));
}

TEST(AceIdMap, ReadGivesAnotherTagBack) {
  std::vector<uint64_t> storage(2, 0);
  uint32_t other = 0x2ACC5223u;  // "ATRIE"
  std::memcpy(storage.data(), &other, 4);
  AceFile file;
  EXPECT_TRUE(succeeded(file.init_read(storage.data(), 16)));
  AceIdMap map;
  EXPECT_EQ(map.read(&file), -1);
  EXPECT_EQ(file.get_position(), 0);
  EXPECT_EQ(static_cast<uint32_t>(file.get_int()), other);
}

// ---------------------------------------------------------------------------------------------
// Corrupted blocks: each is refused with an error line, in place and through a stream, and
// leaves an empty map.

// Positions in a block without stamp: the header, then the arrays from 32.
constexpr size_t kFlags = 4, kNumKeys = 8, kArraySize = 12, kMaxValue = 16, kNumSideKeys = 20,
                 kTotal = 24, kArrays = 32;

template <class T>
void poke(std::vector<uint8_t>& b, size_t at, T v) {
  std::memcpy(b.data() + at, &v, sizeof v);
}
template <class T>
T peek(const std::vector<uint8_t>& b, size_t at) {
  T v;
  std::memcpy(&v, b.data() + at, sizeof v);
  return v;
}

std::vector<uint8_t> dense_block() {
  // Dense over 4 keys: offsets {0, 2, 3, 3, 6} at 32, section count at 52, values at 56,
  // the reverse flag at 80.
  Lists lists;
  lists.set(0, {1, 2});
  lists.set(1, {3});
  lists.set(2, {});
  lists.set(3, {4, 5, 6});
  AceIdMap map;
  EXPECT_EQ(lists.build(&map), 0);
  EXPECT_EQ(map.layout(), AceIdMap::kDense);
  return block_of(map);
}

std::vector<uint8_t> sparse_block() {
  // Sparse keys {2, 9, 20} at 32, offsets at 48.
  Lists lists;
  lists.set(2, {1, 2, 3});
  lists.set(9, {4, 5, 6});
  lists.set(20, {7, 8, 9});
  AceIdMap map;
  EXPECT_EQ(lists.build(&map), 0);
  EXPECT_EQ(map.layout(), AceIdMap::kSparse);
  return block_of(map);
}

std::vector<uint8_t> mixed_block() {
  // Mixed over 3 keys with one side list: primary {3, 0xFFFFFFFE, 5} at 32, offsets {0, 2}.
  Lists lists;
  lists.set(0, {3});
  lists.set(1, {4, 9});
  lists.set(2, {5});
  AceIdMap map;
  EXPECT_EQ(lists.build(&map), 0);
  EXPECT_EQ(map.layout(), AceIdMap::kMixed);
  return block_of(map);
}

std::vector<uint8_t> tiny_block() {
  // 65,536 keys over one list: tiny dedup entries after the values.
  Lists lists;
  for (uint32_t k = 0; k < 65536; ++k) lists.set(k, {1, 2});
  AceIdMap map;
  EXPECT_EQ(lists.build(&map), 0);
  EXPECT_NE(map.tiny_dedup_entries, nullptr);
  return block_of(map);
}

std::vector<uint8_t> reverse_block() {
  Lists lists;
  lists.set(0, {1, 2});
  lists.set(1, {0, 3});
  AceIdMap map;
  EXPECT_EQ(lists.build(&map), 0);
  EXPECT_EQ(map.build_reverse(), 0);
  return block_of(map);
}

TEST(AceIdMap, CorruptedBlocksAreRefused) {
  struct Case {
    const char* name;
    std::function<std::vector<uint8_t>()> make;
    std::function<void(std::vector<uint8_t>&)> damage;
  };
  const Case cases[] = {
      {"unknown flag", dense_block, [](auto& b) { poke<uint32_t>(b, kFlags, 4 | 32); }},
      {"both dedup tables", tiny_block, [](auto& b) { poke<uint32_t>(b, kFlags, 4 | 8 | 16); }},
      {"dedup on sparse keys", sparse_block,
       [](auto& b) { poke<uint32_t>(b, kFlags, 1 | 4 | 16); }},
      {"no offsets nor primary", dense_block, [](auto& b) { poke<uint32_t>(b, kFlags, 0); }},
      {"empty map with arrays", dense_block, [](auto& b) { poke<uint32_t>(b, kNumKeys, 0); }},
      {"arraySize not numKeys", dense_block, [](auto& b) { poke<uint32_t>(b, kArraySize, 5); }},
      {"side keys without primary", dense_block,
       [](auto& b) { poke<uint32_t>(b, kNumSideKeys, 1); }},
      {"offsets not from 0", dense_block, [](auto& b) { poke<uint32_t>(b, kArrays, 1); }},
      {"offsets descending", dense_block, [](auto& b) { poke<uint32_t>(b, kArrays + 8, 1); }},
      {"offsets past the end", dense_block, [](auto& b) { poke<uint32_t>(b, kArrays + 16, 7); }},
      {"totalValues beyond the offsets", dense_block, [](auto& b) { poke<int64_t>(b, kTotal, 5); }},
      {"values past the file", dense_block,
       [](auto& b) { poke<int64_t>(b, kTotal, int64_t{1} << 40); }},
      {"negative totalValues", dense_block, [](auto& b) { poke<int64_t>(b, kTotal, -6); }},
      {"sections below 2^32 ids", dense_block, [](auto& b) { poke<uint32_t>(b, 52, 1); }},
      {"reverse flag neither 0 nor 1", dense_block, [](auto& b) { poke<uint32_t>(b, 80, 2); }},
      {"sparse keys not ascending", sparse_block,
       [](auto& b) { poke<uint32_t>(b, kArrays + 4, 2); }},
      {"sparse key beyond numKeys", sparse_block, [](auto& b) { poke<uint32_t>(b, kNumKeys, 20); }},
      {"sparse slots beyond numKeys", sparse_block,
       [](auto& b) { poke<uint32_t>(b, kNumKeys, 2); }},
      {"side keys beyond slots", mixed_block, [](auto& b) { poke<uint32_t>(b, kNumSideKeys, 4); }},
      {"offsets without side lists", mixed_block,
       [](auto& b) { poke<uint32_t>(b, kNumSideKeys, 0); }},
      {"side lists without offsets", mixed_block, [](auto& b) { poke<uint32_t>(b, kFlags, 2); }},
      {"tiny dedup entry beyond the slots", tiny_block,
       [](auto& b) {
         // The table is the last 65,536 bytes before the reverse flag (4 bytes, padded to 8).
         poke<uint8_t>(b, b.size() - 8 - 100, 2);
       }},
      {"tiny dedup with too many slots", tiny_block,
       [](auto& b) { poke<uint32_t>(b, kArraySize, 256); }},
      {"reverse map of the wrong size", reverse_block,
       [](auto& b) {
         // The reverse flag then the bit array's width (32-bit) and count (64-bit).
         size_t at = b.size() - 4;  // no block index: the last value is its flag 0
         ASSERT_EQ(peek<uint32_t>(b, at), 0u);
         // width at at - 8 - 8 - 8 - 4 for a one-word array: find it by its count 4.
         for (size_t p = kArrays; p + 8 <= b.size(); p += 8)
           if (peek<int64_t>(b, p) == 4 && peek<int64_t>(b, p + 8) == 1) {
             poke<int64_t>(b, p, 3);
             return;
           }
         FAIL() << "bit array header not found";
       }},
      // The largest id is kept as it was built: a larger claim would size the reverse map.
      {"maxValue above the largest id", dense_block,
       [](auto& b) { poke<uint32_t>(b, kMaxValue, 0x80000000u); }},
      {"maxValue all ones", mixed_block, [](auto& b) { poke<uint32_t>(b, kMaxValue, ~0u); }},
      {"maxValue below the largest id", dense_block,
       [](auto& b) { poke<uint32_t>(b, kMaxValue, 5); }},
      {"truncated", dense_block, [](auto& b) { b.resize(44); }},
      {"truncated in the reverse map", reverse_block, [](auto& b) { b.resize(b.size() - 12); }},
  };
  TempDir dir;
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = c.make();
    {
      AceIdMap intact;
      BufferRead ok(bytes, &intact);
      ASSERT_EQ(ok.rc, 0) << c.name << ": the undamaged block reads";
    }
    c.damage(bytes);
    for (bool in_place : {true, false}) {
      CaptureDefault capture;
      AceIdMap map;
      int rc = 0;
      if (in_place) {
        BufferRead read(bytes, &map);
        rc = read.rc;
      } else {
        rc = stream_read(bytes, &map, dir);
      }
      EXPECT_EQ(rc, -1) << c.name << (in_place ? " in place" : " streamed");
      EXPECT_NE(capture.all().find("ERROR"), std::string::npos) << c.name;
      EXPECT_EQ(map.numKeys, 0u) << c.name;
      EXPECT_EQ(map.layout(), AceIdMap::kEmpty) << c.name;
      EXPECT_EQ(map.get(0).count, 0) << c.name;
      EXPECT_EQ(map.reverse_mapping, nullptr) << c.name;
    }
  }
}

}  // namespace

// Measuring a map names its arrays with their sizes, inside one "AceIdMap" section.
TEST(AceIdMap, MemoryUsageNamesTheArrays) {
  Lists lists;
  lists.set(0, {4, 5, 6});
  lists.set(1, {7});
  lists.set(2, {8, 9});
  AceIdMap map;
  ASSERT_EQ(lists.build(&map), 0);
  ASSERT_EQ(map.build_reverse(), 0);
  AceMemPoint* first = map.memory_usage("ids");
  ASSERT_NE(first, nullptr);
  std::vector<std::pair<int, std::string>> labels;
  int64_t last = -1;
  for (AceMemPoint* p = first; p; p = p->link(0)) {
    labels.emplace_back(p->kind, p->label ? p->label : "");
    last = p->value;
  }
  AceMemPoint::remove(first);
  auto has = [&](int kind, const std::string& label) {
    for (const auto& l : labels)
      if (l.first == kind && l.second == label) return true;
    return false;
  };
  EXPECT_TRUE(has(1, "AceIdMap"));
  EXPECT_TRUE(has(0, "4 offset entries")) << map.layout();
  EXPECT_TRUE(has(0, "6 values"));
  EXPECT_TRUE(has(2, "reverse mapping"));
  EXPECT_EQ(labels.back().second, "END_OF_OBJECT");
  EXPECT_EQ(last, map.size());
}

/*
 * Checks a relation that appends values to the list of a key, and the pair of such relations that
 * answers lookups in both directions. Two limits shape what a reader sees: an active snapshot
 * hides items appended after it, and the value limit hides values below it. The tests set these
 * limits alone and combined and compare the visible lists, first values, key counts and cached
 * maximum with hand-written or randomly built references. Further tests join instant values with a
 * static id map, read the memory from a second process and load a memory with the wrong contents.
 */
#include "kernel/ace/ace_inst_info.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "kernel/ace/ace_bulk.h"
#include "kernel/ace/ace_idmap.h"
#include "kernel/ace/ace_tracer.h"
#include "testing/capture_reporter.h"
#include "testing/child_process.h"
#include "testing/succeeded.h"
#include "testing/temp_dir.h"

namespace {

// Stands for no value and no key in the answers, and for an unset limit or an empty cache in the
// limits and verbose lines.
constexpr uint32_t kNone = 0xFFFFFFFFu;

// Copies the values into a vector because the array may belong to the arena, which ends with this
// function. Both 0 and -1 become an empty list, so tests that must tell an empty list from a
// refused key call get_forward directly.
std::vector<uint32_t> forward(AceInstMultiInfo& info, uint32_t key) {
  AceAttach arena;
  uint32_t* values = nullptr;
  int n = info.get_forward(key, &values, &arena);
  return n > 0 ? std::vector<uint32_t>(values, values + n) : std::vector<uint32_t>{};
}

// A relation in a fresh memory, created and committed.
struct Fixture {
  explicit Fixture(uint32_t key_offset = 0)
      : mem(dir.file("rel").c_str(), 1u << 14), info(&mem, key_offset) {
    EXPECT_EQ(info.create(), 0);
    EXPECT_EQ(mem.commit(), 0);
  }
  // The limits of now, as a snapshot of the relation.
  std::unique_ptr<Snapshot> snap() {
    // Two words: how many items exist and how many key slots are in use.
    auto s = std::make_unique<Snapshot>(info.snapshot_len());
    SnapshotIter it(s.get());
    EXPECT_EQ(info.create_snapshot(&it), 2);
    return s;
  }
  void activate(Snapshot* s) {
    SnapshotIter it(s);
    EXPECT_EQ(info.activate_snapshot(&it), 2);
  }
  TempDir dir;
  AceFileMapMem mem;
  AceInstMultiInfo info;
};

TEST(InstMultiInfo, ValueLimitHidesTheOldestValues) {
  Fixture f;
  for (uint32_t v : {5u, 9u, 12u}) ASSERT_EQ(f.info.append(3, v), 0);
  uint32_t buffer[3] = {0, 0, 0};
  // The capacity cuts from the end: one slot receives the oldest value, 5, and the rest of the
  // buffer stays untouched.
  EXPECT_EQ(f.info.copy_forward(3, buffer, 1), 1);
  EXPECT_EQ(buffer[0], 5u);
  EXPECT_EQ(buffer[1], 0u);
  EXPECT_EQ(f.info.copy_forward(3, buffer, 3), 3);
  EXPECT_EQ(std::vector<uint32_t>(buffer, buffer + 3), (std::vector<uint32_t>{5, 9, 12}));

  // The limit is inclusive: 9 stays visible and 5 goes.
  EXPECT_EQ(f.info.set_from_limit(9), 9u);
  EXPECT_EQ(f.info.get_size(3), 2);
  EXPECT_EQ(forward(f.info, 3), (std::vector<uint32_t>{9, 12}));
  EXPECT_EQ(f.info.get_first(3), 9u);
  // Above the largest value the list is empty but the key still exists, so get_size gives 0 and
  // not -1. get_max_info never falls below the limit and answers 13 although the largest stored
  // value is 12.
  EXPECT_EQ(f.info.set_from_limit(13), 13u);
  EXPECT_EQ(f.info.get_size(3), 0);
  EXPECT_EQ(f.info.get_first(3), kNone);
  EXPECT_EQ(f.info.get_max_info(), 13u);
}

TEST(InstMultiInfo, AbsentKeysAndTheNoItemFlag) {
  Fixture f(100);
  ASSERT_EQ(f.info.append(101, 7), 0);
  auto before = f.snap();
  ASSERT_EQ(f.info.append(102, 8), 0);
  ASSERT_EQ(f.info.append(101, 9), 0);
  EXPECT_EQ(f.info.append(99, 1), -1) << "below the key offset";
  f.activate(before.get());

  struct Case {
    uint32_t key;
    int count;
    bool no_item;
  };
  // The flag tells whether the key has items at all, whatever the snapshot hides. Key 102 shows 0
  // items with the flag false, as its item was appended after the snapshot; key 103 shows 0 with
  // the flag true.
  const Case cases[] = {
      {101, 1, false},                 // its newer item follows the snapshot
      {102, 0, false},                 // every item follows the snapshot
      {103, 0, true},                  // never appended
      {100, 0, true},  {99, 0, true},  // below the key offset reads as absent
      {0, 0, true},
  };
  for (const auto& c : cases) {
    // Starts with the opposite of the expected answer, so a call that left the flag alone would
    // fail.
    bool flag = !c.no_item;
    EXPECT_EQ(f.info.get_size(c.key, &flag), c.count) << c.key;
    EXPECT_EQ(flag, c.no_item) << c.key;
  }
  uint32_t sentinel = 0;
  // Starts as a non-null pointer to show that a refused key also clears the output.
  uint32_t* values = &sentinel;
  AceAttach arena;
  EXPECT_EQ(f.info.get_forward(kNone, &values, &arena), -1);
  EXPECT_EQ(values, nullptr);
  uint32_t pos;
  EXPECT_EQ(f.info.get_size_and_pos(kNone, &pos), -1);
  EXPECT_EQ(f.info.copy_forward(kNone, &pos, 1), -1);
  EXPECT_EQ(f.info.get_first(kNone), kNone);
  EXPECT_EQ(forward(f.info, 101), (std::vector<uint32_t>{7}));
  // The number of keys is the largest visible key plus one with the offset included, 101 + 1 =
  // 102, and not the number of keys that hold items.
  EXPECT_EQ(f.info.get_num_keys(), 102u);
  EXPECT_EQ(f.info.get_max_key(), 101u);
  EXPECT_EQ(f.info.get_num_items(false), 2u);
  EXPECT_EQ(f.info.get_num_items(true), 3u);

  EXPECT_EQ(f.info.release_snapshot(), 0);
  EXPECT_EQ(forward(f.info, 101), (std::vector<uint32_t>{7, 9}));
  EXPECT_EQ(forward(f.info, 102), (std::vector<uint32_t>{8}));
  EXPECT_EQ(f.info.get_num_keys(), 103u);
}

// Id lists built in the pool the id maps are built from.
struct StaticLists {
  // Keys may be set in any order: the table grows as needed, and keys in the gaps stay null and
  // count as empty lists.
  void set(uint32_t key, const std::vector<uint32_t>& ids) {
    if (by_key.size() <= key) by_key.resize(key + 1, nullptr);
    // inc takes the address of the list head, and the first id turns the null head into a list.
    // The lists live in the pool, so bulk has to exist for as long as by_key is used.
    AceBulk::List* list = nullptr;
    for (uint32_t id : ids) EXPECT_TRUE(succeeded(bulk.inc(&list, id)));
    by_key[key] = list;
  }
  int build(AceIdMap* map) {
    return map->build(static_cast<int64_t>(by_key.size()), by_key.data(), nullptr);
  }
  AceBulk bulk{100000};
  std::vector<AceBulk::List*> by_key;
};

TEST(InstMultiInfo, JoinsTheStaticListFirst) {
  Fixture f;
  StaticLists lists;
  lists.set(2, {20, 21, 22});
  lists.set(4, {40, 41, 42});
  AceIdMap map;
  ASSERT_EQ(lists.build(&map), 0);
  ASSERT_EQ(f.info.append(4, 50), 0);
  ASSERT_EQ(f.info.append(4, 51), 0);
  ASSERT_EQ(f.info.append(6, 60), 0);

  AceAttach arena;
  const uint32_t* values = nullptr;
  // Key 2 has no instant values, so nothing has to be joined and the caller receives a pointer
  // into the map instead of a copy.
  EXPECT_EQ(f.info.get_forward(2, &map, &values, &arena), 3);
  EXPECT_EQ(values, map.get(2).ids) << "the map's own array";
  // Key 4 has ids on both sides, three static and two instant, which are joined into one array of
  // 5 with the static ids in front.
  EXPECT_EQ(f.info.get_forward(4, &map, &values, &arena), 5);
  EXPECT_EQ(std::vector<uint32_t>(values, values + 5), (std::vector<uint32_t>{40, 41, 42, 50, 51}));
  // The map was built for keys 0 to 4, so key 6 lies beyond it and its instant value is returned
  // alone, just as with a null map.
  EXPECT_EQ(f.info.get_forward(6, &map, &values, &arena), 1);
  EXPECT_EQ(values[0], 60u);
  EXPECT_EQ(f.info.get_forward(6, nullptr, &values, &arena), 1);
  // Key 5 is in neither source: an ordinary empty answer of 0 with a null pointer, unlike the -1
  // for an invalid key.
  EXPECT_EQ(f.info.get_forward(5, &map, &values, &arena), 0);
  EXPECT_EQ(values, nullptr);
  EXPECT_EQ(f.info.get_forward(kNone, &map, &values, &arena), -1);
}

TEST(InstMultiInfo, CachedMaximumFollowsTheLimits) {
  Fixture f;
  ASSERT_EQ(f.info.append(0, 3), 0);
  ASSERT_EQ(f.info.append(1, 8), 0);
  auto s = f.snap();
  ASSERT_EQ(f.info.append(2, 20), 0);
  // get_max_info computes the maximum and caches it, while max_info merely reads the cache. The
  // pair lets the test see when the cache is dropped.
  EXPECT_EQ(f.info.get_max_info(), 20u);
  f.activate(s.get());
  EXPECT_EQ(f.info.max_info(), kNone) << "a new snapshot drops the cache";
  EXPECT_EQ(f.info.get_max_info(), 8u);
  f.activate(s.get());
  EXPECT_EQ(f.info.max_info(), 8u) << "the same limits keep it";
  EXPECT_EQ(f.info.set_from_limit(0), 0u);
  EXPECT_EQ(f.info.max_info(), 8u) << "an unchanged value limit keeps it";
  // The limit changes from 0 to 10 and drops the cached 8. The next call computes the larger of
  // the limit and the visible maximum, max(10, 8) = 10.
  EXPECT_EQ(f.info.set_from_limit(10), 10u);
  EXPECT_EQ(f.info.max_info(), kNone);
  EXPECT_EQ(f.info.get_max_info(), 10u);
  EXPECT_EQ(f.info.activate_snapshot(nullptr), 0);
  EXPECT_EQ(f.info.state_to(), 2u) << "a null cursor keeps the limits";
  // The item with value 20, appended after the snapshot, counts again.
  f.info.release_snapshot();
  EXPECT_EQ(f.info.get_max_info(), 20u);
}

// Items appended at random with increasing values per key, snapshots taken between them; each
// snapshot activated later must show exactly the items that existed when it was taken.
TEST(InstMultiInfo, SnapshotsMatchAReferenceOfTheirMoment) {
  for (uint32_t seed = 1; seed <= 6; ++seed) {
    std::mt19937 rng(seed);
    // Odd seeds run without a key offset and even seeds with 500, so both cases get three runs.
    const uint32_t offset = seed % 2 ? 0 : 500;
    Fixture f(offset);
    struct Entry {
      uint32_t item, value;
    };
    std::map<uint32_t, std::vector<Entry>> reference;
    // The next value of each key grows by 1 to 5, so the lists are strictly increasing and the
    // value limit cuts a prefix.
    std::vector<uint32_t> next_value(40, 0);
    std::vector<std::pair<std::unique_ptr<Snapshot>, uint32_t>> snaps;  // with item count
    uint32_t items = 0;
    for (int step = 0; step < 3000; ++step) {
      uint32_t key = rng() % 40;
      next_value[key] += 1 + rng() % 5;
      ASSERT_EQ(f.info.append(key + offset, next_value[key]), 0);
      // Items are numbered across all keys in order of arrival. A snapshot is therefore described
      // by one number: an item is visible when its number is below the count at that moment.
      reference[key].push_back({items++, next_value[key]});
      if (rng() % 200 == 0) snaps.emplace_back(f.snap(), items);
    }
    snaps.emplace_back(nullptr, kNone);  // no snapshot: everything
    for (auto& [snap, limit] : snaps) {
      if (snap)
        f.activate(snap.get());
      else
        f.info.release_snapshot();
      // Half of the rounds on average use no value limit, the others one from 0 to 59. With about
      // 75 appends per key and an average growth of 3, lists reach roughly 225, so such a limit
      // hides the early values and leaves later ones.
      uint32_t value_limit = rng() % 2 ? 0 : rng() % 60;
      f.info.set_from_limit(value_limit);
      uint32_t expected_max = value_limit, expected_keys = 0;
      // Keys 40 and 41 were never appended and test the answers past the last key.
      for (uint32_t key = 0; key < 42; ++key) {
        std::vector<uint32_t> visible;
        auto found = reference.find(key);
        bool any = found != reference.end();
        for (const auto& e : any ? found->second : std::vector<Entry>{}) {
          if (e.item < limit && e.value >= value_limit) visible.push_back(e.value);
          // The key count ignores the value limit, and a hidden value cannot raise the maximum
          // because that starts at the limit. Both are therefore collected under the snapshot
          // condition alone.
          if (e.item < limit) {
            expected_max = std::max(expected_max, e.value);
            expected_keys = std::max(expected_keys, key + 1);
          }
        }
        bool flag = false;
        ASSERT_EQ(f.info.get_size(key + offset, &flag), static_cast<int>(visible.size()))
            << seed << " key " << key << " limit " << limit;
        EXPECT_EQ(flag, !any);
        ASSERT_EQ(forward(f.info, key + offset), visible);
        EXPECT_EQ(f.info.get_first(key + offset), visible.empty() ? kNone : visible[0]);
        int capacity = static_cast<int>(rng() % 6);
        // The buffer has one slot more than the capacity, filled with 77, so an extra write shows
        // at index m. The slot also covers a capacity of 0.
        std::vector<uint32_t> buffer(capacity + 1, 77);
        int written = f.info.copy_forward(key + offset, buffer.data(), capacity);
        size_t m = std::min<size_t>(visible.size(), capacity);
        ASSERT_EQ(written, static_cast<int>(m));
        EXPECT_TRUE(std::equal(visible.begin(), visible.begin() + m, buffer.begin()));
        EXPECT_EQ(buffer[m], 77u) << "nothing beyond what was written";
      }
      EXPECT_EQ(f.info.get_max_info(), expected_max) << seed;
      EXPECT_EQ(f.info.get_num_keys() - offset, expected_keys) << seed;
    }
  }
}

TEST(InstMultiInfo, VerboseLinesOfEachWord) {
  Fixture f;
  ASSERT_EQ(f.info.append(0, 4), 0);
  auto s = std::make_unique<Snapshot>(2);
  CaptureDefault capture;
  AceTracer::set("INSTANT_UPDATE_VERBOSE", 1);
  {
    SnapshotIter it(s.get());
    EXPECT_EQ(f.info.create_snapshot(&it), 2);
  }
  f.activate(s.get());
  // Fills the cache with 4 and prints nothing, so the Blend line with 4294967295 below shows that
  // the new limit has emptied it.
  f.info.get_max_info();
  f.info.set_from_limit(2);
  f.info.release_snapshot();
  {
    SnapshotIter it(s.get());
    EXPECT_EQ(f.info.clean_snapshot(&it), 2);
  }
  AceTracer::set("INSTANT_UPDATE_VERBOSE", 0);
  // Tracing is off here, so this change must add no line; a fifteenth would fail the size check.
  f.info.set_from_limit(3);
  const char* expected[] = {
      "[IU_VERBOSE] Create AceInstMultiInfo::stateTo = 1\n",
      "[IU_VERBOSE] Create AceInstMultiInfo::itemsTo = 1\n",
      "[IU_VERBOSE] Create AceInstMultiInfo::maxInfo = 4294967295\n",
      "[IU_VERBOSE] Activate AceInstMultiInfo::stateTo = 1\n",
      "[IU_VERBOSE] Activate AceInstMultiInfo::itemsTo = 1\n",
      "[IU_VERBOSE] Activate AceInstMultiInfo::maxInfo = 4294967295\n",
      "[IU_VERBOSE] Blend AceInstMultiInfo::valueLimit = 2\n",
      "[IU_VERBOSE] Blend AceInstMultiInfo::maxInfo = 4294967295\n",
      "[IU_VERBOSE] Release AceInstMultiInfo::stateTo = 4294967295\n",
      "[IU_VERBOSE] Release AceInstMultiInfo::itemsTo = 4294967295\n",
      "[IU_VERBOSE] Release AceInstMultiInfo::maxInfo = 4294967295\n",
      "[IU_VERBOSE] Clean AceInstMultiInfo::stateTo = 4294967295\n",
      "[IU_VERBOSE] Clean AceInstMultiInfo::itemsTo = 4294967295\n",
      "[IU_VERBOSE] Clean AceInstMultiInfo::maxInfo = 4294967295\n",
  };
  // Must stop the test on a mismatch, as the loop below indexes the captured lines by the expected
  // count.
  ASSERT_EQ(capture.lines.size(), std::size(expected)) << capture.all();
  for (size_t i = 0; i < std::size(expected); ++i) EXPECT_EQ(capture.lines[i].text, expected[i]);
}

TEST(InstantInfo, ForwardThenReverseWords) {
  TempDir dir;
  AceFileMapMem mem(dir.file("info").c_str(), 1u << 14);
  AceInstantInfo info(&mem, 10);
  ASSERT_EQ(info.create(), 0);
  ASSERT_EQ(mem.commit(), 0);
  // put stores the pair both ways: 30 is added to the forward list of key 10, and 10 to the
  // reverse list of key 30.
  ASSERT_EQ(info.put(10, 30), 0);
  ASSERT_EQ(info.put(10, 31), 0);
  ASSERT_EQ(info.put(11, 31), 0);
  EXPECT_EQ(info.snapshot_len(), 4u);
  Snapshot s(4);
  SnapshotIter it(&s);
  // In each relation the second word counts slots from the offset 10 up to the largest key.
  // Forward ends at key 11, 12 - 10 = 2; reverse ends at key 31, 32 - 10 = 22, although just two
  // of its keys hold items.
  EXPECT_EQ(info.create_snapshot(&it), 4);
  // Forward: 3 items over keys 10, 11; reverse: 3 items over keys 30, 31.
  EXPECT_EQ(std::vector<uint32_t>(s.items, s.items + 4), (std::vector<uint32_t>{3, 2, 3, 22}));
  ASSERT_EQ(info.put(12, 32), 0);
  SnapshotIter at(&s);
  EXPECT_EQ(info.activate_snapshot(&at), 4);
  AceAttach arena;
  uint32_t* values = nullptr;
  EXPECT_EQ(info.get_forward(10, &values, &arena), 2);
  EXPECT_EQ(info.get_reverse(31, &values, &arena), 2);
  EXPECT_EQ(std::vector<uint32_t>(values, values + 2), (std::vector<uint32_t>{10, 11}));
  EXPECT_EQ(info.get_forward(12, &values, &arena), 0);
  EXPECT_EQ(info.get_num_keys(), 12u);
  // The value limit acts on the forward relation alone: key 10 loses 30 and starts at 31, while
  // the reverse relation keeps limit 0, as its values are the forward keys.
  EXPECT_EQ(info.set_from_limit(31), 31u);
  EXPECT_EQ(info.get_first_forward(10), 31u);
  EXPECT_EQ(info.reverse().value_limit(), 0u);
  EXPECT_EQ(info.release_snapshot(), 0);
  EXPECT_EQ(info.get_forward(12, &values, &arena), 1);
  SnapshotIter clean(&s);
  EXPECT_EQ(info.clean_snapshot(&clean), 4);
}

TEST(InstantInfo, SecondProcessReadsWhatTheWriterStored) {
  TempDir dir;
  const std::string base = dir.file("info");
  {
    AceFileMapMem mem(base.c_str(), 1u << 14);
    AceInstantInfo info(&mem, 0);
    ASSERT_EQ(info.create(), 0);
    ASSERT_EQ(mem.commit(), 0);
    for (uint32_t i = 0; i < 5000; ++i) ASSERT_EQ(info.put(i % 97, i), 0);
  }
  ChildProcess child([&](ChildProcess&) {
    AceFileMapMem mem(base.c_str(), 1u << 14);
    AceInstantInfo info(&mem, 0);
    if (!mem.attached() || info.load() != 0 || mem.commit() != 0) return 1;
    AceAttach arena;
    for (uint32_t key = 0; key < 97; ++key) {
      uint32_t* values = nullptr;
      int n = info.get_forward(key, &values, &arena);
      // The division rounds up (5000 - key) / 97. As 5000 = 51 * 97 + 53, keys 0 to 52 hold 52
      // values and keys 53 to 96 hold 51.
      if (n != static_cast<int>((5000 - key + 96) / 97)) return 2;
      for (int k = 0; k < n; ++k)
        if (values[k] != key + 97u * k) return 3;
    }
    for (uint32_t v = 0; v < 5000; ++v) {
      uint32_t* keys = nullptr;
      // Each value was stored once, so its reverse list holds exactly the key v % 97.
      if (info.get_reverse(v, &keys, &arena) != 1 || keys[0] != v % 97) return 4;
    }
    return 0;
  });
  EXPECT_EQ(child.wait(), 0);
}

TEST(InstantInfo, LoadRefusesOtherItems) {
  TempDir dir;
  const std::string base = dir.file("info");
  {
    AceFileMapMem mem(base.c_str(), 1u << 14);
    // The forward relation will load from these items, and the array of doubles stands where the
    // reverse relation is expected, so the load gets past its first part and fails in the second.
    AceInstMultiInfo one(&mem, 0);  // only the forward relation's items
    ASSERT_EQ(one.create(), 0);
    AceFileMapArray<double> other(&mem, 1024, 0.0);
    ASSERT_EQ(other.create(), 0);
    ASSERT_EQ(mem.commit(), 0);
  }
  CaptureDefault capture;
  AceFileMapMem mem(base.c_str(), 1u << 14);
  AceInstantInfo info(&mem, 0);
  EXPECT_EQ(info.load(), -1);
  // The message has to name both the structure and the step that failed, which tells the two
  // relations apart.
  EXPECT_NE(capture.all().find("ace_instant_info"), std::string::npos) << capture.all();
  EXPECT_NE(capture.all().find("reverseInfo.load()"), std::string::npos) << capture.all();
}

}  // namespace

#include "kernel/tera/index/tera_instant_trie.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_tracer.h"
#include "testing/capture_reporter.h"
#include "testing/succeeded.h"
#include "testing/temp_dir.h"

namespace {

struct Fixture {
  Fixture() : mem(dir.file("trie").c_str(), 1u << 16), trie(&mem) {
    EXPECT_EQ(trie.create(), 0);
    EXPECT_EQ(mem.commit(), 0);
  }
  // A record of the trie's limits now.
  std::unique_ptr<Snapshot> record() {
    auto s = std::make_unique<Snapshot>(trie.snapshot_len());
    SnapshotIter it(s.get());
    EXPECT_EQ(trie.create_snapshot(&it), 5);
    return s;
  }
  void activate(Snapshot* s) {
    SnapshotIter it(s);
    EXPECT_EQ(trie.activate_snapshot(&it), 5);
  }
  std::vector<uint32_t> ids(const char* s) {
    AceAttach arena;
    int node = trie.get_node_index(s);
    if (node < 0) return {};
    uint32_t n = 77;
    uint32_t* values = trie.get_id_array(static_cast<uint32_t>(node), &n, &arena);
    return values ? std::vector<uint32_t>(values, values + n) : std::vector<uint32_t>();
  }
  int rank(const char* s) {
    int id = trie.get_data_by_string(s);
    return id < 0 ? -2 : trie.get_internal_id(static_cast<uint32_t>(id));
  }
  TempDir dir;
  AceFileMapMem mem;
  TeraInstantTrie trie;
};

TEST(TeraInstantTrie, FreshTrieHoldsTheEmptyEntry) {
  Fixture f;
  EXPECT_EQ(f.trie.get_node_index(""), 0);
  EXPECT_EQ(f.trie.get_internal_id(0), 0);
  EXPECT_EQ(f.trie.get_num_accepting_nodes(), 1u);
  EXPECT_EQ(f.trie.get_array_size(), 1u);
  EXPECT_EQ(f.trie.get_node_index(nullptr), -1);
  EXPECT_EQ(f.trie.get_node_index("a"), -1);
  EXPECT_EQ(f.ids(""), std::vector<uint32_t>{0});
}

TEST(TeraInstantTrie, RanksFollowTokenOrder) {
  Fixture f;
  // Inserted out of order on purpose: ranks count entries before, not insertions.
  ASSERT_NE(f.trie.insert("b", 3), TeraInstantTrie::kNone);
  ASSERT_NE(f.trie.insert("ab", 2), TeraInstantTrie::kNone);
  ASSERT_NE(f.trie.insert("a", 1), TeraInstantTrie::kNone);
  struct Case {
    const char* s;
    int rank;
  };
  for (const Case& c : {Case{"", 0}, Case{"a", 1}, Case{"ab", 2}, Case{"b", 3}})
    EXPECT_EQ(f.rank(c.s), c.rank) << c.s;
  EXPECT_EQ(f.trie.get_num_accepting_nodes(), 4u);
  EXPECT_EQ(f.trie.get_longest_path(), 2u);
  EXPECT_EQ(f.trie.get_level(static_cast<uint32_t>(f.trie.get_node_index("ab")), 0), 3);
}

TEST(TeraInstantTrie, AnOlderRecordHidesLaterEntriesAndIds) {
  Fixture f;
  EXPECT_SETUP(f.trie.insert("m", 1));
  EXPECT_SETUP(f.trie.insert("x", 2));
  auto early = f.record();
  uint32_t size = f.trie.get_array_size();
  // After the record: an entry before "m", a longer one through "m", and two ids of "x".
  EXPECT_SETUP(f.trie.insert("c", 3));
  EXPECT_SETUP(f.trie.insert("mo", 4));
  EXPECT_SETUP(f.trie.insert("x", 5));
  EXPECT_SETUP(f.trie.insert("x", 6));
  auto late = f.record();

  f.activate(early.get());
  EXPECT_EQ(f.trie.get_node_index("c"), -1);
  EXPECT_EQ(f.trie.get_node_index("mo"), -1);
  EXPECT_EQ(f.trie.get_array_size(), size);
  EXPECT_EQ(f.trie.get_num_accepting_nodes(), 3u);
  EXPECT_EQ(f.rank("x"), 2);
  EXPECT_EQ(f.ids("x"), std::vector<uint32_t>{2});
  EXPECT_EQ(f.trie.get_node_index_by_id(5), -1);
  EXPECT_EQ(f.trie.get_data_by_string("x"), 2);

  f.activate(late.get());
  EXPECT_EQ(f.rank("x"), 4);
  EXPECT_EQ(f.ids("x"), (std::vector<uint32_t>{2, 5, 6}));

  EXPECT_EQ(f.trie.release_snapshot(), 0);
  EXPECT_EQ(f.ids("x"), (std::vector<uint32_t>{2, 5, 6}));
  EXPECT_EQ(f.trie.get_array_size(), f.trie.get_max_leaf_index() + 1);
}

TEST(TeraInstantTrie, LowerIdBoundHidesIdsWithAndWithoutRecord) {
  Fixture f;
  EXPECT_SETUP(f.trie.insert("a", 50));
  EXPECT_SETUP(f.trie.insert("b", 100));
  EXPECT_SETUP(f.trie.insert("a", 120));
  auto record = f.record();
  for (bool with_record : {false, true}) {
    if (with_record) f.activate(record.get());
    EXPECT_EQ(f.trie.set_from_limit(100), 0);
    EXPECT_EQ(f.ids("a"), std::vector<uint32_t>{120}) << with_record;
    EXPECT_EQ(f.trie.get_node_index_by_id(50), -1);
    EXPECT_EQ(f.trie.get_internal_id(50), -1);
    EXPECT_EQ(f.trie.get_internal_id(100), 2);
    std::vector<uint32_t> newest_first;
    EXPECT_EQ(f.trie.get_data_array_by_string("a", &newest_first), 1u);
    f.trie.set_from_limit(0);
    EXPECT_EQ(f.trie.get_data_array_by_string("a", &newest_first), 2u);
    EXPECT_EQ(newest_first, (std::vector<uint32_t>{120, 120, 50}));
  }
  // An entry whose ids are all hidden stays an entry with an empty list.
  f.trie.set_from_limit(200);
  uint32_t n = 9;
  AceAttach arena;
  EXPECT_EQ(f.trie.get_id_array(static_cast<uint32_t>(f.trie.get_node_index("b")), &n, &arena),
            nullptr);
  EXPECT_EQ(n, 0u);
}

// Ranks and entry texts against a plain ordered set under every record of a random history.
TEST(TeraInstantTrie, RanksMatchAnOrderedSetUnderEveryRecord) {
  Fixture f;
  std::mt19937 rng(43);
  std::map<std::string, uint32_t> first_id;
  std::vector<std::unique_ptr<Snapshot>> records;
  std::vector<std::map<std::string, uint32_t>> seen;
  uint32_t id = 1;
  for (int batch = 0; batch < 8; ++batch) {
    for (int k = 0; k < 40; ++k) {
      std::string w;
      for (int l = 1 + static_cast<int>(rng() % 5); l > 0; --l)
        w += static_cast<char>('a' + rng() % 4);
      ASSERT_NE(f.trie.insert(w.c_str(), id), TeraInstantTrie::kNone) << w;
      first_id.emplace(w, id);
      ++id;
    }
    records.push_back(f.record());
    seen.push_back(first_id);
  }
  for (size_t r = 0; r < records.size(); ++r) {
    f.activate(records[r].get());
    std::set<std::string> entries{""};
    for (const auto& [w, unused] : seen[r]) entries.insert(w);
    ASSERT_EQ(f.trie.get_num_accepting_nodes(), entries.size());
    int expected = 0;
    for (const std::string& w : entries) {
      int node = f.trie.get_node_index(w.c_str());
      ASSERT_GE(node, 0) << w;
      int data = f.trie.get_data_by_index(static_cast<uint32_t>(node));
      ASSERT_GE(data, 0) << w;
      EXPECT_EQ(f.trie.get_internal_id(static_cast<uint32_t>(data)), expected) << w << " r" << r;
      AceAttach arena;
      const char* text =
          f.trie.get_entry_by_node_index(static_cast<uint32_t>(node), nullptr, &arena);
      EXPECT_STREQ(text, w.c_str());
      ++expected;
    }
    for (const auto& [w, unused] : first_id)
      if (!seen[r].count(w)) {
        EXPECT_EQ(f.trie.get_node_index(w.c_str()), -1) << w;
      }
  }
}

// The transitions of a state: one slot per visible child at its token, counters summing the
// entries of the siblings before.
TEST(TeraInstantTrie, TransitionSlotsCountEarlierSiblings) {
  Fixture f;
  for (const char* w : {"a", "ab", "ac", "b", "ba", "c"})
    EXPECT_SETUP(f.trie.insert(w, 1 + (w[0] - 'a') * 10 + (w[1] ? w[1] - 'a' + 1 : 0)));
  std::vector<TeraAutoTrans> block(256, TeraAutoTrans{0, 0, 0, 0});
  uint16_t overflow_count = 0;
  std::vector<uint32_t> overflow(TeraInstantTrie::kOverflowCapacity);
  uint8_t token = 99;
  int start = f.trie.get_transition_start_node(0, &token);
  ASSERT_EQ(start, 0);
  EXPECT_EQ(token, 0);
  TeraAutoTrans* last = f.trie.create_trans(0, block.data(), &overflow_count, overflow.data());
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(last, &block['c']);
  struct Expect {
    int token, next, counter;
  };
  for (const Expect& e :
       {Expect{0, 'a', 0}, Expect{'a', 'b', 1}, Expect{'b', 'c', 4}, Expect{'c', 0, 6}}) {
    EXPECT_EQ(block[e.token].token, e.token);
    EXPECT_EQ(block[e.token].nextToken, e.next) << e.token;
    EXPECT_EQ(block[e.token].counter, e.counter) << e.token;
  }
  EXPECT_EQ(block[0].nextState, 0u);
  EXPECT_EQ(overflow_count, 0);
}

TEST(TeraInstantTrie, LargeCountersGoToTheOverflowTableUntilItIsFull) {
  Fixture f;
  f.trie.overflow_start = 3;
  f.trie.overflow_capacity = 2;
  for (const char* w : {"a", "b", "c", "d", "e", "f"})
    EXPECT_SETUP(f.trie.insert(w, static_cast<uint32_t>(w[0])));
  std::vector<TeraAutoTrans> block(256, TeraAutoTrans{0, 0, 0, 0});
  uint16_t count = 0;
  uint32_t overflow[8] = {};
  // Counters "", a, b, c, d, e, f: 0 1 2 then 3 and 4 go to the table, 5 finds it full.
  EXPECT_EQ(f.trie.create_trans(0, block.data(), &count, overflow), nullptr);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(block['c'].counter, 3u);
  EXPECT_EQ(overflow[0], 3u);
  EXPECT_EQ(block['d'].counter, 4u);
  EXPECT_EQ(overflow[1], 4u);

  f.trie.overflow_capacity = 5;
  count = 0;
  ASSERT_NE(f.trie.create_trans(0, block.data(), &count, overflow), nullptr);
  EXPECT_EQ(count, 4);
}

// The record's five words in their order, each from a different value, and activation giving
// each back to its own limit.
TEST(TeraInstantTrie, RecordHoldsTheFiveLimitsInOrder) {
  Fixture f;
  // "abcde" takes nodes 1-6 (five tokens and its terminal) with a count version each after the
  // root's 0; "abx" nodes 7 and 8 with versions 7 and 8, and new versions 9 and 10 for "a" and
  // "b" on its path. The last id 9 is neither a node index nor a length.
  ASSERT_NE(f.trie.insert("abcde", 40), TeraInstantTrie::kNone);
  ASSERT_NE(f.trie.insert("abx", 9), TeraInstantTrie::kNone);
  struct Word {
    const char* name;
    uint32_t expected;
    uint32_t TeraInstantTrie::*limit;
  };
  const Word words[5] = {{"last node", 8, &TeraInstantTrie::nodeLimitTo},
                         {"last count version", 10, &TeraInstantTrie::suffixLimitTo},
                         {"last id", 9, &TeraInstantTrie::idLimitTo},
                         {"longest length", 5, &TeraInstantTrie::maxBranchLengthTo},
                         {"entries", 3, &TeraInstantTrie::numAcceptingNodes}};
  std::set<uint32_t> distinct;
  for (const Word& w : words) distinct.insert(w.expected);
  ASSERT_EQ(distinct.size(), 5u) << "the words must differ to pin their order";

  auto s = f.record();
  ASSERT_EQ(s->num, 5u);
  for (int k = 0; k < 5; ++k) EXPECT_EQ(s->items[k], words[k].expected) << words[k].name;
  f.activate(s.get());
  for (const Word& w : words) EXPECT_EQ(f.trie.*w.limit, w.expected) << w.name;
}

TEST(TeraInstantTrie, VerboseLinesNameEveryLimit) {
  Fixture f;
  EXPECT_SETUP(f.trie.insert("ab", 4));
  AceTracer::set("INSTANT_UPDATE_VERBOSE", 1);
  CaptureDefault capture;
  auto s = f.record();
  f.activate(s.get());
  f.trie.set_from_limit(2);
  EXPECT_EQ(f.trie.release_snapshot(), 0);
  {
    SnapshotIter it(s.get());
    EXPECT_EQ(f.trie.clean_snapshot(&it), 5);
  }
  AceTracer::set("INSTANT_UPDATE_VERBOSE", 0);
  // Every step names all five limits with their values, in this order; the blend its one.
  const char* names[] = {"nodeLimitTo", "suffixLimitTo", "idLimitTo", "maxBranchLengthTo",
                         "numAcceptingNodes"};
  ASSERT_EQ(s->num, 5u);
  std::string want;
  auto step = [&](const char* op, bool recorded) {
    for (int k = 0; k < 5; ++k)
      want += std::string("[IU_VERBOSE] ") + op + " TeraInstantTrie::" + names[k] + " = " +
              std::to_string(recorded ? s->items[k] : 0xFFFFFFFFu) + "\n";
  };
  step("Create", true);
  step("Activate", true);
  want += "[IU_VERBOSE] Blend TeraInstantTrie::idLimitFrom = 2\n";
  step("Release", false);
  step("Clean", false);
  // The trie's own lines, without those of the snapshot record.
  std::string got;
  std::istringstream lines(capture.all());
  for (std::string line; std::getline(lines, line);)
    if (line.find("TeraInstantTrie::") != std::string::npos) got += line + "\n";
  EXPECT_EQ(got, want);
  EXPECT_EQ(s->items[0], 3u);
  EXPECT_EQ(s->items[2], 4u);
}

// Links pointing past the published arrays are treated as absent.
TEST(TeraInstantTrie, DamagedIndexesCountAsAbsent) {
  Fixture f;
  EXPECT_SETUP(f.trie.insert("ab", 1));
  EXPECT_SETUP(f.trie.insert("b", 2));
  uint32_t ab = static_cast<uint32_t>(f.trie.get_node_index("ab"));
  auto* terminal = f.trie.nodes().get_ref(ab);
  terminal->fc = 999999;  // newest id out of the id array
  EXPECT_EQ(f.trie.get_data_by_index(ab), -1);
  uint32_t n = 5;
  AceAttach arena;
  EXPECT_EQ(f.trie.get_id_array(ab, &n, &arena), nullptr);
  terminal->fc = 1;
  terminal->sn = 123456;  // count version out of its array
  EXPECT_EQ(f.trie.visible_count(ab), 0u);
  auto* b = f.trie.nodes().get_ref(static_cast<uint32_t>(f.trie.get_node_index("b")));
  b->parent = 7777777;  // parent out of the node array
  EXPECT_EQ(f.trie.get_internal_id(2), -1);
  auto* top = f.trie.nodes().get_ref(0);
  top->ns = 5555555;  // sibling out of the node array
  std::vector<TeraAutoTrans> block(256, TeraAutoTrans{0, 0, 0, 0});
  uint16_t count = 0;
  uint32_t overflow[4];
  TeraAutoTrans* last = f.trie.create_trans(0, block.data(), &count, overflow);
  EXPECT_EQ(last, &block[0]);
  EXPECT_EQ(block[0].nextToken, 0);
}

}  // namespace

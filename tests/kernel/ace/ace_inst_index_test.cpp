/*
 * Checks an append-only string index whose ids start at a given offset, first alone and then
 * beside a sort tree, a relation and a trie in one shared memory. Strings enter through
 * append_string, create_snapshot stores the current limits in a Snapshot, and activate_snapshot
 * makes lookups stop at those limits until release_snapshot lifts them. Expected answers come from
 * plain containers filled alongside, or from words computed from a step number. Checks across
 * processes run in a ChildProcess that reports through its exit code, and the memory must be
 * created and committed before that child opens the same base name.
 */
#include "kernel/ace/ace_inst_index.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "kernel/ace/ace_file_map_trie.h"
#include "kernel/ace/ace_inst_info.h"
#include "kernel/ace/ace_inst_sort_tree.h"
#include "kernel/ace/ace_tracer.h"
#include "testing/capture_reporter.h"
#include "testing/child_process.h"
#include "testing/succeeded.h"
#include "testing/temp_dir.h"

namespace {

// All 32 bits set: the answer for an absent or hidden entry, and also the value a released limit
// prints as, 4294967295.
constexpr uint32_t kNone = 0xFFFFFFFFu;

struct Fixture {
  explicit Fixture(uint32_t offset) : mem(dir.file("idx").c_str(), 1u << 14), index(&mem, offset) {
    EXPECT_EQ(index.create(), 0);
    EXPECT_EQ(mem.commit(), 0);
  }
  std::unique_ptr<Snapshot> snap() {
    auto s = std::make_unique<Snapshot>(1);
    SnapshotIter it(s.get());
    EXPECT_EQ(index.create_snapshot(&it), 1);
    return s;
  }
  void activate(Snapshot* s) {
    SnapshotIter it(s);
    EXPECT_EQ(index.activate_snapshot(&it), 1);
  }
  // Declaration order matters: mem opens a file inside dir and index points to mem, so destruction
  // in reverse order ends with the directory.
  TempDir dir;
  AceFileMapMem mem;
  AceInstantIndex index;
};

TEST(InstantIndex, IdsContinueAfterTheStaticPart) {
  Fixture f(1000);
  // The empty string is an ordinary entry with its own id, while null is refused and uses up no
  // id: the size is still 2 further down.
  EXPECT_EQ(f.index.append_string("kiwi"), 1000u);
  EXPECT_EQ(f.index.append_string(""), 1001u);
  EXPECT_EQ(f.index.append_string(nullptr), kNone);
  AceAttach arena;
  struct Case {
    uint32_t id;
    const char* text;  // null: not visible
  };
  // With offset 1000 and two strings the valid ids are 1000 and 1001, so 999 and 1002 probe just
  // outside both ends.
  const Case cases[] = {{999, nullptr}, {0, nullptr},    {1000, "kiwi"},
                        {1001, ""},     {1002, nullptr}, {kNone, nullptr}};
  for (const auto& c : cases) {
    const char* got = f.index.get_string(c.id, &arena);
    char* copy = f.index.get_string_copy(c.id, &arena);
    if (!c.text) {
      EXPECT_EQ(got, nullptr) << c.id;
      EXPECT_EQ(copy, nullptr) << c.id;
    } else {
      ASSERT_NE(got, nullptr) << c.id;
      EXPECT_STREQ(got, c.text);
      ASSERT_NE(copy, nullptr);
      EXPECT_STREQ(copy, c.text);
    }
  }
  EXPECT_EQ(f.index.get_id("kiwi"), 1000u);
  EXPECT_EQ(f.index.get_id(""), 1001u);
  EXPECT_EQ(f.index.get_id("fig"), kNone);
  EXPECT_EQ(f.index.get_id(nullptr), kNone);
  EXPECT_FALSE(f.index.contains(nullptr));
  EXPECT_EQ(f.index.get_size(), 2u);
  EXPECT_EQ(f.index.set_from_limit(77), 77u);
}

TEST(InstantIndex, SnapshotHidesLaterStrings) {
  Fixture f(10);
  EXPECT_TRUE(succeeded(f.index.append_string("a")));
  auto one = f.snap();
  EXPECT_TRUE(succeeded(f.index.append_string("b")));
  auto two = f.snap();
  EXPECT_TRUE(succeeded(f.index.append_string("c")));
  // Snapshot one was taken with one string stored, so id 10 is visible and ids 11 and 12 read as
  // absent although both strings are already in memory.
  f.activate(one.get());
  EXPECT_EQ(f.index.get_size(), 1u);
  EXPECT_EQ(f.index.get_id("b"), kNone);
  EXPECT_FALSE(f.index.contains("b"));
  AceAttach arena;
  EXPECT_EQ(f.index.get_string(11, &arena), nullptr);
  f.activate(two.get());
  EXPECT_EQ(f.index.get_id("b"), 11u);
  EXPECT_EQ(f.index.get_id("c"), kNone);
  // A null cursor reads no words, hence the 0, and leaves the limit of snapshot two in force.
  EXPECT_EQ(f.index.activate_snapshot(nullptr), 0);
  EXPECT_EQ(f.index.to_base_id(), 2u);

  CaptureDefault capture;
  f.index.print();
  EXPECT_EQ(capture.all(),
            "AceInstantIndex\nnumber of strings 2\nstring 0 +offset 10 a\nstring 1 +offset 11 b\n");
  // Releasing lifts the limit without touching the strings: "c" has had id 10 + 2 = 12 since it
  // was appended.
  EXPECT_EQ(f.index.release_snapshot(), 0);
  EXPECT_EQ(f.index.get_id("c"), 12u);
  EXPECT_EQ(f.index.get_size(), 3u);
}

TEST(InstantIndex, VerboseLines) {
  Fixture f(0);
  EXPECT_TRUE(succeeded(f.index.append_string("a")));
  EXPECT_TRUE(succeeded(f.index.append_string("b")));
  Snapshot s(1);
  CaptureDefault capture;
  AceTracer::set("INSTANT_UPDATE_VERBOSE", 1);
  // Every pass over the snapshot takes a new cursor, because a cursor moves on as words are
  // written or read and each pass has to start at the first word.
  SnapshotIter c(&s);
  f.index.create_snapshot(&c);
  SnapshotIter a(&s);
  f.index.activate_snapshot(&a);
  f.index.release_snapshot();
  SnapshotIter d(&s);
  EXPECT_EQ(f.index.clean_snapshot(&d), 1);
  // The switch is set through a static call and not on the index, so it is put back before the
  // test ends.
  AceTracer::set("INSTANT_UPDATE_VERBOSE", 0);
  EXPECT_EQ(capture.all(),
            "[IU_VERBOSE] Create AceInstantIndex::toBaseId = 2\n"
            "[IU_VERBOSE] Activate AceInstantIndex::toBaseId = 2\n"
            "[IU_VERBOSE] Release AceInstantIndex::toBaseId = 4294967295\n"
            "[IU_VERBOSE] Clean AceInstantIndex::toBaseId = 4294967295\n");
}

// Random words with repeats; every snapshot shows exactly the words appended before it, each at
// its first position.
TEST(InstantIndex, SnapshotsMatchAReferenceOfTheirMoment) {
  std::mt19937 rng(21);
  Fixture f(500);
  std::vector<std::string> words;
  std::vector<std::pair<std::unique_ptr<Snapshot>, uint32_t>> snaps;
  for (int i = 0; i < 4000; ++i) {
    std::string w;
    // One to six letters out of four: the one-letter draws alone pick among just 4 words, so
    // repeats are certain over 4000 appends.
    for (int k = 0, n = 1 + rng() % 6; k < n; ++k) w += static_cast<char>('a' + rng() % 4);
    words.push_back(w);
    ASSERT_EQ(f.index.append_string(w.c_str()), 500u + i);
    if (rng() % 500 == 0) snaps.emplace_back(f.snap(), static_cast<uint32_t>(words.size()));
  }
  // The null entry stands for the released state, in which all the words are visible.
  snaps.emplace_back(nullptr, static_cast<uint32_t>(words.size()));
  for (auto& [snap, limit] : snaps) {
    if (snap)
      f.activate(snap.get());
    else
      f.index.release_snapshot();
    // emplace leaves an existing key alone, so a repeated word keeps its first position, which is
    // the id get_id has to return.
    std::map<std::string, uint32_t> first;
    for (uint32_t p = 0; p < limit; ++p) first.emplace(words[p], p);
    // Positions past the limit are tried too. With limit 600, a word at position 700 that equals
    // the one at 20 is still found as id 520, while get_string(1200) gives null.
    for (uint32_t p = 0; p < words.size(); ++p) {
      auto it = first.find(words[p]);
      ASSERT_EQ(f.index.get_id(words[p].c_str()), it == first.end() ? kNone : it->second + 500)
          << words[p] << " limit " << limit;
      AceAttach arena;
      const char* s = f.index.get_string(p + 500, &arena);
      if (p < limit) {
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s, words[p]);
      } else {
        EXPECT_EQ(s, nullptr);
      }
    }
  }
}

TEST(InstantIndex, ReopenedMemoryGivesTheSameAnswers) {
  TempDir dir;
  const std::string base = dir.file("idx");
  std::vector<std::string> words;
  // 3001 is prime, so i * 7919 % 3001 differs for each i below 3000: w0, w1917, w833 and so on.
  // The unique words make every id predictable as i + 40, and "w3001" cannot occur, as a remainder
  // stays below 3001.
  for (int i = 0; i < 3000; ++i) words.push_back("w" + std::to_string(i * 7919 % 3001));
  {
    AceFileMapMem mem(base.c_str(), 1u << 14);
    AceInstantIndex index(&mem, 40);
    ASSERT_EQ(index.create(), 0);
    ASSERT_EQ(mem.commit(), 0);
    for (const auto& w : words) EXPECT_TRUE(succeeded(index.append_string(w.c_str())));
  }
  // A failed expectation inside the child would not count in this process, so each check returns
  // its own number and wait() hands it to the test.
  ChildProcess child([&](ChildProcess&) {
    AceFileMapMem mem(base.c_str(), 1u << 14);
    AceInstantIndex index(&mem, 40);
    if (!mem.attached() || index.load() != 0 || mem.commit() != 0) return 1;
    if (index.get_size() != words.size()) return 2;
    AceAttach arena;
    for (uint32_t i = 0; i < words.size(); ++i) {
      if (index.get_id(words[i].c_str()) != i + 40) return 3;
      const char* s = index.get_string(i + 40, &arena);
      if (!s || words[i] != s) return 4;
    }
    return index.get_id("w3001") == kNone ? 0 : 5;
  });
  EXPECT_EQ(child.wait(), 0);
}

}  // namespace

namespace {

// Every instant structure in one memory, as one snapshot of eight words: the index's string
// count, the sort tree's root and node count, the relation's item and key counts, and the
// trie's limits.
struct Instant : AceSnapshotInterface {
  // Index and tree get the same offset, so one step yields the same id in both. The relation
  // starts at key 0.
  static constexpr uint32_t kOffset = 100;
  // The first process to open the base name creates the structures; later ones find the memory
  // attached and load them in the order they were created. The index must be declared before the
  // tree, which takes a reference to its strings.
  explicit Instant(const std::string& base)
      : mem(base.c_str(), 1u << 16),
        index(&mem, kOffset),
        tree(&mem, &index.strings(), kOffset, 4),
        relation(&mem, 0),
        trie(&mem) {
    if (mem.attached())
      ok = index.load() == 0 && tree.load() == 0 && relation.load() == 0 && trie.load() == 0 &&
           share.load(&mem, this) == 0;
    else
      ok = index.create() == 0 && tree.create() == 0 && relation.create() == 0 &&
           trie.create() == 0 && share.create(&mem, this) == 0;
    // commit stands on the left of && so that it also runs when a create or load has failed.
    ok = mem.commit() == 0 && ok;
  }
  // 100003 is prime, so the words of the steps used here are all different; step 13 gives 102947 %
  // 100003, "w2944". check() relies on this when it expects word(n) to be absent after n steps.
  static std::string word(uint32_t i) { return "w" + std::to_string(i * 7919u % 100003u); }
  // One whole step of the writer.
  bool add(uint32_t i) {
    // The lock is held until the function returns, so the four inserts of a step happen under one
    // hold, and publishing comes after it.
    AceFileMapWriterLock lock(&mem);
    std::string w = word(i);
    // Step i leaves id i + 100 in index and tree, value i under key i % 50 in the relation, and i
    // + 1 as the trie's data. check() computes its expectations from these formulas.
    return lock.status() == 0 && index.append_string(w.c_str()) == i + kOffset &&
           tree.insert(i % 7, w.c_str()) == i + kOffset && relation.append(i % 50, i) == 0 &&
           trie.insert(w.c_str(), i + 1) != AceFileMapTrie::kNone;
  }

  // One word for the index, two each for tree and relation, three for the trie.
  uint32_t snapshot_len() const override { return 8; }
  int create_snapshot(SnapshotIter* it) const override {
    int n = index.create_snapshot(it) + tree.create_snapshot(it) + relation.create_snapshot(it);
    // The trie keeps no active limits of its own here: they travel as a View that is passed to
    // each lookup, so its three words are written and read by hand.
    AceFileMapTrie::View v = trie.view();
    it->append(v.max_leaf);
    it->append(v.max_suffix);
    it->append(v.id_count);
    return n + 3;
  }
  int activate_snapshot(SnapshotIter* it) override {
    int n =
        index.activate_snapshot(it) + tree.activate_snapshot(it) + relation.activate_snapshot(it);
    view.max_leaf = it->fetch();
    view.max_suffix = it->fetch();
    view.id_count = it->fetch();
    return n + 3;
  }
  int release_snapshot() override {
    index.release_snapshot();
    tree.release_snapshot();
    relation.release_snapshot();
    view = AceFileMapTrie::View();
    return 0;
  }
  int clean_snapshot(SnapshotIter* it) override {
    int n = index.clean_snapshot(it) + tree.clean_snapshot(it) + relation.clean_snapshot(it);
    // The trie has nothing to clean, but its three words are still consumed so that the cursor
    // passes all eight.
    for (int k = 0; k < 3; ++k) it->fetch();
    return n + 3;
  }

  // What an active snapshot of n whole steps must show, while the writer goes on: 0 when it
  // holds, else the number of the first check that failed.
  int check(uint32_t n) {
    if (index.get_size() != n) return 1;
    if (n > 0 && index.get_id(word(n - 1).c_str()) != n - 1 + kOffset) return 2;
    // In the lockstep readers this word is already stored, since the writer is 100 steps ahead, so
    // the check shows that it is hidden and not merely missing.
    if (index.get_id(word(n).c_str()) != kNone) return 3;
    AceAttach arena;
    std::string previous;
    uint32_t walked = 0;
    // Distinct words must grow strictly along the walk. Together with the count of n below, this
    // shows that no visible node is skipped or met twice.
    for (uint32_t id = tree.first_in_order(); id != kNone; id = tree.next_in_order(), ++walked) {
      const char* s = index.get_string(id, &arena);
      if (!s || (walked > 0 && previous >= s)) return 4;
      previous = s;
    }
    if (walked != n) return 5;
    int values = 0;
    for (uint32_t key = 0; key < 50; ++key) {
      uint32_t* v = nullptr;
      int m = relation.get_forward(key, &v, &arena);
      for (int k = 0; k < m; ++k)
        if (v[k] % 50 != key || v[k] >= n) return 6;
      values += m;
    }
    if (values != static_cast<int>(n)) return 7;
    if (n > 0 && relation.get_max_info() != n - 1) return 8;
    // The trie's id count is one above the number of steps, so a snapshot of 1000 steps carries
    // 1001.
    if (view.id_count != n + 1) return 9;
    if (n > 0 && trie.get_data_by_string(word(n - 1).c_str(), view) != n) return 10;
    if (trie.get_index(word(n).c_str(), view) != kNone) return 11;
    return 0;
  }

  AceFileMapMem mem;
  AceInstantIndex index;
  AceInstantSortTree<AceFileMapIndex, const char*> tree;
  AceInstMultiInfo relation;
  AceFileMapTrie trie;
  AceFileMapTrie::View view;
  AceSnapshotShare share;
  bool ok = false;
};

// The writer (this process) stops at checkpoints with 100 unpublished steps beyond its last
// publication while two readers check that snapshot; a third reader checks whatever snapshot it
// meets while the writer runs.
TEST(InstantStructures, ReadersSeeExactlyTheirSnapshotWhileTheWriterGoesOn) {
  TempDir dir;
  const std::string base = dir.file("instant");
  constexpr uint32_t kSteps = 6000, kCheckpoint = 1000, kAhead = 100;
  Instant w(base);
  ASSERT_TRUE(w.ok);
  std::vector<std::unique_ptr<ChildProcess>> lockstep;
  for (int r = 0; r < 2; ++r)
    lockstep.push_back(std::make_unique<ChildProcess>([&](ChildProcess& self) {
      Instant reader(base);
      if (!reader.ok) return 100;
      // Six rounds, for 1000 to 6000 steps, matching the six times the writer stops.
      for (uint32_t expected = kCheckpoint; expected <= kSteps; expected += kCheckpoint) {
        if (!self.wait_for_parent()) return 98;
        Snapshot* s = reader.share.copy();
        reader.share.activate(s);
        // Codes 1 to 11 come from check(), 98 means the parent's signal failed, 99 a snapshot of
        // the wrong size and 100 a failed setup.
        int fault = reader.index.get_size() == expected ? reader.check(expected) : 99;
        reader.share.release();
        reader.share.discard(s);
        if (fault) return fault;
        self.signal_parent();
      }
      return 0;
    }));
  ChildProcess running([&](ChildProcess&) {
    Instant reader(base);
    if (!reader.ok) return 100;
    // Ends once the snapshot of 6000 steps is met. The writer publishes nothing after it, so the
    // loop cannot miss its end value.
    for (uint32_t seen = 0; seen < kSteps;) {
      Snapshot* s = reader.share.copy();
      reader.share.activate(s);
      seen = reader.index.get_size();
      int fault = reader.check(seen);
      reader.share.release();
      reader.share.discard(s);
      if (fault) return fault;
    }
    return 0;
  });
  for (uint32_t i = 0; i < kSteps + kAhead; ++i) {
    ASSERT_TRUE(w.add(i)) << i;
    // No publication falls in the first 100 steps after a checkpoint: i = 1036 is skipped, i =
    // 1110 publishes. Otherwise the lockstep readers could copy a snapshot of 1037 steps where
    // they expect 1000 and return 99.
    if (i + 1 < kSteps && i % 37 == 0 && i % kCheckpoint >= kAhead) w.share.publish();
    if ((i + 1) % kCheckpoint == 0) w.share.publish();
    // The readers look while the live structures hold 100 steps more than the snapshot.
    if (i % kCheckpoint == kAhead - 1 && i > kAhead) {
      // Stops at i = 1099, 2099 and so on to 6099; i = 99 is left out because no checkpoint has
      // been published by then. Both readers are signalled before either is awaited, so they check
      // side by side while the writer stands still.
      for (auto& r : lockstep) r->signal_child();
      for (auto& r : lockstep) ASSERT_TRUE(r->wait_for_child());
    }
  }
  EXPECT_EQ(running.wait(), 0);
  for (auto& r : lockstep) EXPECT_EQ(r->wait(), 0);
}

}  // namespace

/*
 * Checks a binary tree that keeps appended strings in sorted order, numbers its nodes like the ids
 * of the string index beside it, and derives sort keys from an anchor and a rank. Each string is
 * appended to the index and then inserted into the tree; walks and sort keys are read afterwards,
 * freely or under a snapshot of root and node count. Sort keys come from a cache that covers the
 * nodes visible when it was made, so the tests drop it before they expect newer nodes. References
 * are hand-traced trees and stable sorts, and two tests write wrong words into the shared memory.
 */
#include "kernel/ace/ace_inst_sort_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "kernel/ace/ace_inst_index.h"
#include "kernel/ace/ace_tracer.h"
#include "testing/capture_reporter.h"
#include "testing/child_process.h"
#include "testing/succeeded.h"
#include "testing/temp_dir.h"

namespace {

// Ends a walk, marks a node without a sort key and is the answer of a refused insert.
constexpr uint32_t kNone = 0xFFFFFFFFu;
using Tree = AceInstantSortTree<AceFileMapIndex, const char*>;

// An instant index and its sort tree, created or loaded in the same order.
struct Sorted {
  Sorted(const std::string& base, uint32_t offset, uint32_t step)
      : mem(base.c_str(), 1u << 16),
        index(&mem, offset),
        tree(&mem, &index.strings(), offset, step) {
    // An attached memory already holds the structures, so they are loaded; a new one gets them
    // created. The index comes first in both branches, since the tree works on its strings.
    if (mem.attached()) {
      loaded = index.load() == 0 && tree.load() == 0;
    } else {
      loaded = index.create() == 0 && tree.create() == 0;
    }
    committed = mem.commit() == 0;
  }
  // Both calls must happen once per string and in this order. Index and tree count their entries
  // separately, and the equal ids hold just because neither ever skips a string.
  uint32_t add(const std::string& s, uint32_t anchor = 0) {
    uint32_t id = index.append_string(s.c_str());
    uint32_t node_id = tree.insert(anchor, s.c_str());
    EXPECT_EQ(node_id, id) << s;
    return node_id;
  }
  // first_in_order starts a new walk and next_in_order continues it. The position is kept inside
  // the tree, so two walks on one object cannot be interleaved.
  std::vector<uint32_t> walk() {
    std::vector<uint32_t> ids;
    for (uint32_t id = tree.first_in_order(); id != kNone; id = tree.next_in_order())
      ids.push_back(id);
    return ids;
  }
  // Covers the tree alone: the limits of the index are not stored or changed by it.
  std::unique_ptr<Snapshot> snap() {
    auto s = std::make_unique<Snapshot>(2);
    SnapshotIter it(s.get());
    EXPECT_EQ(tree.create_snapshot(&it), 2);
    return s;
  }
  void activate(Snapshot* s) {
    SnapshotIter it(s);
    EXPECT_EQ(tree.activate_snapshot(&it), 2);
  }
  AceFileMapMem mem;
  AceInstantIndex index;
  Tree tree;
  bool loaded = false, committed = false;
};

TEST(InstantSortTree, RunsAppendAtTheExtremeNodes) {
  TempDir dir;
  Sorted t(dir.file("t"), 0, 10);
  struct Step {
    const char* s;
    uint32_t mode, first, last;
  };
  // Mode 1 means that the last string went behind the last node, mode 2 that it went before the
  // first, and 0 that there is no run. Node numbers follow arrival: b 0, c 1, d 2, a 3.
  const Step steps[] = {
      {"b", 0, 0, 0},
      {"c", 1, 0, 1},
      {"d", 1, 0, 2},
      {"a", 2, 3, 2},  // goes left of the root "b", the first node
  };
  for (const auto& s : steps) {
    t.add(s.s);
    EXPECT_EQ(t.tree.mode(), s.mode) << s.s;
    EXPECT_EQ(t.tree.first_node(), s.first) << s.s;
    EXPECT_EQ(t.tree.last_node(), s.last) << s.s;
  }
  // Appending at the ends leaves the root where it is: after four strings it is still "b".
  EXPECT_EQ(t.tree.live_root(), 0u);
  EXPECT_EQ(t.tree.node(0).left, 3u);
  EXPECT_EQ(t.tree.node(0).right, 1u);
  EXPECT_EQ(t.tree.node(1).right, 2u) << "a right-leaning chain";
  EXPECT_EQ(t.walk(), (std::vector<uint32_t>{3, 0, 1, 2}));
  t.add("0");  // below "a": the descending run continues
  EXPECT_EQ(t.tree.node(3).left, 4u);
  EXPECT_EQ(t.tree.mode(), 2u);
  t.add("bb");  // inside: no run
  // "bb" falls between "b" and "c" and extends neither end, so the run is over. The walk then
  // reads 0, a, b, bb, c, d, which are the nodes 4, 3, 0, 5, 1, 2.
  EXPECT_EQ(t.tree.mode(), 0u);
  EXPECT_EQ(t.walk(), (std::vector<uint32_t>{4, 3, 0, 5, 1, 2}));
}

TEST(InstantSortTree, SortKeysRankStringsOfOneAnchor) {
  TempDir dir;
  Sorted t(dir.file("t"), 100, 10);
  t.add("m", 4);
  t.add("z", 7);
  t.add("n", 4);
  // A sort key is step * anchor + rank, with ranks from 1 within one anchor. "m" and "n" share
  // anchor 4 and get 41 and 42, while "z" is the first at anchor 7 and gets 71. This first call
  // also creates the cache.
  EXPECT_EQ(t.tree.get_sort_key(100), 41u);
  EXPECT_EQ(t.tree.get_sort_key(102), 42u);
  EXPECT_EQ(t.tree.get_sort_key(101), 71u);
  EXPECT_EQ(t.tree.get_sort_key(99), kNone);
  EXPECT_EQ(t.tree.get_sort_key(kNone), kNone);
  EXPECT_EQ(t.tree.get_sort_key(0), kNone);

  auto s = t.snap();
  t.add("a", 1);
  // The cache was made for three nodes, so id 103 has no key yet even though no snapshot is
  // active.
  EXPECT_EQ(t.tree.get_sort_key(103), kNone) << "appended after the cache was made";
  EXPECT_EQ(t.tree.get_sort_key(100), 41u);
  EXPECT_EQ(t.tree.release_snapshot(), 0);
  EXPECT_NE(t.tree.sort_key_cache(), nullptr) << "release keeps the cache";
  EXPECT_EQ(t.tree.get_sort_key(103), kNone);
  // A null cursor drops the cache and keeps the limits.
  t.activate(s.get());
  EXPECT_EQ(t.tree.get_sort_key(103), kNone) << "the snapshot does not cover it";
  // Unlike the index and the relation, the tree returns its two words for a null cursor as well.
  EXPECT_EQ(t.tree.activate_snapshot(nullptr), 2);
  EXPECT_EQ(t.tree.sort_key_cache(), nullptr);
  EXPECT_EQ(t.tree.node_limit(), 3u);
  EXPECT_EQ(t.tree.root_index(), 0u);
  // Both calls are needed: release lifts the limit of three nodes and the null cursor drops the
  // cache. The next request then covers four nodes, and "a" at anchor 1 gets 11.
  t.tree.release_snapshot();
  t.tree.activate_snapshot(nullptr);
  EXPECT_EQ(t.tree.get_sort_key(103), 11u);
  EXPECT_EQ(t.tree.get_sort_key(100), 41u);
}

TEST(InstantSortTree, ForeignModeWordIsRefused) {
  TempDir dir;
  Sorted t(dir.file("t"), 0, 10);
  t.add("b");
  t.add("c");
  auto* root = reinterpret_cast<uint32_t*>(t.mem.address_of(t.mem.current_item(), 24, 4));
  ASSERT_NE(root, nullptr);
  root[5] = 3;  // the mode word
  CaptureDefault capture;
  // The string goes into the index as usual, so "d" is stored there when the tree refuses it.
  EXPECT_TRUE(succeeded(t.index.append_string("d")));
  EXPECT_EQ(t.tree.insert(0, "d"), kNone);
  EXPECT_EQ(t.tree.node_count(), 2u) << "nothing appended";
  EXPECT_NE(capture.all().find("STRER mode <= 2"), std::string::npos) << capture.all();
  // With the valid mode back, the same insert gets id 2: the refused attempt used up no number,
  // and index and tree agree again.
  root[5] = 1;
  EXPECT_EQ(t.tree.insert(0, "d"), 2u);
}

// In-order walks and sort keys against a stable sort of the strings, for random, ascending and
// descending arrivals, under snapshots taken along the way.
TEST(InstantSortTree, InOrderWalkIsTheStableSort) {
  enum Order { kRandom, kAscending, kDescending, kFewDistinct };
  for (Order order : {kRandom, kAscending, kDescending, kFewDistinct}) {
    std::mt19937 rng(40 + order);
    TempDir dir;
    const uint32_t offset = 1000, step = 16;
    Sorted t(dir.file("t"), offset, step);
    // The static part: sorted words whose positions anchor the instant ones.
    std::vector<std::string> fixed;
    for (int i = 0; i < 50; ++i) fixed.push_back(std::to_string(rng() % 100000));
    std::sort(fixed.begin(), fixed.end());
    const int n = order == kRandom ? 3000 : 8000;
    std::vector<std::string> words;
    for (int i = 0; i < n; ++i) {
      // Three one-letter words over 8000 arrivals give long groups of equal strings, where the
      // order of arrival decides.
      std::string w = order == kFewDistinct ? std::string(1, static_cast<char>('a' + rng() % 3))
                                            : std::to_string(rng() % 100000);
      words.push_back(w);
    }
    // These are decimal numbers compared as strings, so "10" comes before "9". The tree and the
    // reference both use this order.
    if (order == kAscending) std::sort(words.begin(), words.end());
    if (order == kDescending) std::sort(words.rbegin(), words.rend());
    std::vector<uint32_t> anchors;
    std::vector<std::pair<std::unique_ptr<Snapshot>, uint32_t>> snaps;
    for (int i = 0; i < n; ++i) {
      // The anchor is the number of static words that sort before the new one, from 0 to 50. It
      // never decreases along the sorted order, so strings with the same anchor stand next to each
      // other and can be ranked in one pass.
      anchors.push_back(static_cast<uint32_t>(
          std::lower_bound(fixed.begin(), fixed.end(), words[i]) - fixed.begin()));
      ASSERT_EQ(t.add(words[i], anchors.back()), offset + i);
      if (rng() % 1000 == 0) snaps.emplace_back(t.snap(), i + 1);
    }
    if (order == kAscending) {
      EXPECT_EQ(t.tree.mode(), 1u);
    }
    if (order == kDescending) {
      EXPECT_EQ(t.tree.mode(), 2u);
    }
    snaps.emplace_back(nullptr, n);
    for (auto& [snap, limit] : snaps) {
      if (snap)
        t.activate(snap.get());
      else {
        // Sort keys read in an earlier round leave a cache that release keeps, so the null cursor
        // has to drop it before all the nodes can get keys.
        t.tree.release_snapshot();
        t.tree.activate_snapshot(nullptr);
      }
      std::vector<uint32_t> expected(limit);
      std::iota(expected.begin(), expected.end(), 0);
      // Stability matters: equal strings must stay in order of arrival, which is the order of
      // their ids.
      std::stable_sort(expected.begin(), expected.end(),
                       [&](uint32_t a, uint32_t b) { return words[a] < words[b]; });
      std::vector<uint32_t> got = t.walk();
      ASSERT_EQ(got.size(), expected.size()) << order << " limit " << limit;
      for (uint32_t k = 0; k < limit; ++k) ASSERT_EQ(got[k], expected[k] + offset) << order << k;
      uint32_t rank = 0;
      for (uint32_t k = 0; k < limit; ++k) {
        uint32_t p = expected[k];
        // The rank goes up while the anchor stays the same and restarts at 1 when it changes.
        // Anchors 4, 4, 7 with step 16 give the keys 65, 66 and 113.
        rank = k > 0 && anchors[expected[k - 1]] == anchors[p] ? rank + 1 : 1;
        ASSERT_EQ(t.tree.get_sort_key(p + offset), step * anchors[p] + rank) << order << k;
      }
      if (limit < static_cast<uint32_t>(n)) {
        // This id is the first one behind the snapshot, the nearest place where an off-by-one
        // limit would show.
        EXPECT_EQ(t.tree.get_sort_key(offset + limit), kNone);
      }
    }
  }
}

// Links damaged in the shared memory: walks, sort keys and inserts stay within the nodes there
// are instead of circling.
TEST(InstantSortTree, DamagedLinksEndTheWalks) {
  struct Damage {
    const char* what;
    uint32_t node, word, value;  // word 0 anchor, 1 left, 2 right
  };
  const Damage damages[] = {
      {"left circle", 3, 1, 0},
      {"right circle", 2, 2, 0},
      {"left out of range", 0, 1, 999},
      {"right to itself", 1, 2, 1},
  };
  for (const auto& d : damages) {
    TempDir dir;
    Sorted t(dir.file("t"), 0, 10);
    for (const char* s : {"m", "t", "z", "c", "p"}) t.add(s, 1);
    // Writes straight into the node. The words m, t, z, c, p are nodes 0 to 4, so the first row
    // points the left link of "c" back to "m", and 999 lies far beyond the five nodes.
    reinterpret_cast<uint32_t*>(t.tree.nodes().get_ref(d.node))[d.word] = d.value;
    CaptureDefault capture;
    EXPECT_LE(t.walk().size(), t.tree.node_count()) << d.what;
    // The keys are not compared, as a damaged tree has no right answer; the calls just have to
    // return. Id 5 does not exist yet.
    for (uint32_t id = 0; id < 6; ++id) t.tree.get_sort_key(id);
    EXPECT_TRUE(succeeded(t.index.append_string("q")));
    // An insert into the damaged tree still has to succeed, and the walk after it may not yield
    // more ids than there are nodes.
    EXPECT_TRUE(succeeded(t.tree.insert(1, "q")));
    EXPECT_LE(t.walk().size(), t.tree.node_count()) << d.what;
  }
}

TEST(InstantSortTree, VerboseLines) {
  TempDir dir;
  Sorted t(dir.file("t"), 0, 10);
  t.add("a");
  Snapshot s(2);
  CaptureDefault capture;
  AceTracer::set("INSTANT_UPDATE_VERBOSE", 1);
  SnapshotIter c(&s);
  t.tree.create_snapshot(&c);
  SnapshotIter a(&s);
  t.tree.activate_snapshot(&a);
  // Creates the cache between Activate and Release, which is why the first two groups of lines
  // show a null pointer and the last two the address.
  t.tree.get_sort_key(0);
  t.tree.release_snapshot();
  SnapshotIter d(&s);
  EXPECT_EQ(t.tree.clean_snapshot(&d), 2);
  AceTracer::set("INSTANT_UPDATE_VERBOSE", 0);
  char cache[32];
  // The text that %p produces differs between C libraries, so the expected strings are made with
  // the same format. The address can be read this late because release and clean keep the cache.
  std::snprintf(cache, sizeof cache, "%p", static_cast<const void*>(t.tree.sort_key_cache()));
  char none[32];
  std::snprintf(none, sizeof none, "%p", static_cast<const void*>(nullptr));
  std::string expected;
  const struct {
    const char* op;
    const char* root;
    const char* limit;
    const char* cache;
  } rows[] = {{"Create", "0", "1", none},
              {"Activate", "0", "1", none},
              {"Release", "4294967295", "4294967295", cache},
              {"Clean", "4294967295", "4294967295", cache}};
  for (const auto& r : rows) {
    expected +=
        std::string("[IU_VERBOSE] ") + r.op + " AceInstantSortTree::rootIndex = " + r.root + "\n";
    expected +=
        std::string("[IU_VERBOSE] ") + r.op + " AceInstantSortTree::nodeLimit = " + r.limit + "\n";
    expected += std::string("[IU_VERBOSE] ") + r.op +
                " AceInstantSortTree::sortKeyCache = " + r.cache + "\n";
  }
  EXPECT_EQ(capture.all(), expected);
}

TEST(InstantSortTree, SecondProcessWalksTheSameOrderAndContinuesTheRun) {
  TempDir dir;
  const std::string base = dir.file("t");
  std::vector<std::string> words;
  // 2003 is prime, so all 2000 words differ, and their ids and order are the same in both
  // processes.
  for (int i = 0; i < 2000; ++i) words.push_back(std::to_string(i * 7919 % 2003));
  {
    Sorted t(base, 5, 3);
    ASSERT_TRUE(t.loaded && t.committed);
    for (const auto& w : words) t.add(w, 1);
    t.add("zz1", 2);  // starts an ascending run
    ASSERT_EQ(t.tree.mode(), 1u);
  }
  // Leaves out "zz1", which sorts behind all the digits; the child accounts for it by expecting
  // one id more than there are words.
  std::vector<uint32_t> expected(words.size());
  std::iota(expected.begin(), expected.end(), 0);
  std::stable_sort(expected.begin(), expected.end(),
                   [&](uint32_t a, uint32_t b) { return words[a] < words[b]; });
  ChildProcess child([&](ChildProcess&) {
    Sorted t(base, 5, 3);
    if (!t.mem.attached() || !t.loaded || !t.committed) return 1;
    std::vector<uint32_t> got = t.walk();
    if (got.size() != words.size() + 1) return 2;
    for (size_t k = 0; k < expected.size(); ++k)
      if (got[k] != expected[k] + 5) return 3;
    // The run goes on where the first writer left it.
    AceFileMapWriterLock lock(&t.mem);
    // "zz1" is node 2000 and "zz2" becomes node 2001, so its id is 2001 + 5 = words.size() + 6.
    // Mode 1 in this process shows that the run is kept in the shared memory and not in the
    // writer's object.
    if (t.add("zz2", 2) != words.size() + 6 || t.tree.mode() != 1) return 4;
    // The appended node hangs to the right of the former last node, as it would have in the first
    // process.
    if (t.tree.node(static_cast<uint32_t>(words.size())).right != words.size() + 1) return 5;
    return 0;
  });
  EXPECT_EQ(child.wait(), 0);
}

TEST(InstantSortTree, LoadReportsTheMissingItem) {
  TempDir dir;
  const std::string base = dir.file("t");
  {
    AceFileMapMem mem(base.c_str(), 1u << 14);
    AceInstantIndex index(&mem, 0);
    ASSERT_EQ(index.create(), 0);
    ASSERT_EQ(mem.commit(), 0);
  }
  CaptureDefault capture;
  AceFileMapMem mem(base.c_str(), 1u << 14);
  AceInstantIndex index(&mem, 0);
  Tree tree(&mem, &index.strings(), 0, 1);
  // The index must load first and succeed, which shows that the failure that follows comes from
  // the tree, whose items were never created in this memory.
  ASSERT_EQ(index.load(), 0);
  EXPECT_EQ(tree.load(), -1);
  EXPECT_NE(capture.all().find("ace_instant_sort_tree"), std::string::npos) << capture.all();
  EXPECT_NE(capture.all().find("nodeArray.load()"), std::string::npos) << capture.all();
}

}  // namespace

#include "kernel/ace/ace_file_map_tree.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "kernel/ace/ace_file_map_array.h"
#include "kernel/ace/ace_file_map_mem.h"
#include "kernel/ace/ace_magic.h"
#include "testing/capture_reporter.h"
#include "testing/child_process.h"
#include "testing/succeeded.h"
#include "testing/temp_dir.h"

namespace {

constexpr uint32_t kNone = AceFileMapTreeBase::kNone;

template <class T>
using ValueTree = AceFileMapTree<AceFileMapValueCompare<T>, T>;

// The keys of a test: values in a shared array, id = position; the tree orders the positions.
template <class T>
struct Keyed {
  explicit Keyed(AceFileMapMem* mem) : values(mem, 1024, T{}), order(&values), tree(mem, &order) {}
  int create() { return values.create() == 0 && tree.create() == 0 ? 0 : -1; }
  // The values first, then the tree: the order in which every process finds the items.
  int load() { return values.load() == 0 && tree.load() == 0 ? 0 : -1; }
  // Appends the value and inserts its id.
  uint32_t add(T v) {
    uint32_t id = values.append(v);
    return tree.insert(v, id);
  }
  std::vector<uint32_t> walk() {
    std::vector<uint32_t> ids;
    EXPECT_GE(tree.walk([&](uint32_t id) {
      ids.push_back(id);
      return 1;
    }),
              0);
    return ids;
  }

  AceFileMapArray<T> values;
  AceFileMapValueCompare<T> order;
  ValueTree<T> tree;
};

// Checks the live tree from its root: heights as stored, balance within one, keys strictly
// inside the bounds of their ancestors. The number of nodes reached, or -1.
template <class T>
int64_t check_avl(Keyed<T>& k, uint32_t r, const T* lo, const T* hi, int32_t* height) {
  if (r == kNone) {
    *height = 0;
    return 0;
  }
  AceFileMapTreeNode* n = k.tree.node(r);
  if (!n) return -1;
  T key = k.values.get(n->id);
  if ((lo && !(*lo < key)) || (hi && !(key < *hi))) return -1;
  int32_t hl = 0, hr = 0;
  int64_t nl = check_avl(k, n->left, lo, &key, &hl);
  int64_t nr = check_avl(k, n->right, &key, hi, &hr);
  if (nl < 0 || nr < 0) return -1;
  if (n->height != 1 + std::max(hl, hr) || hl - hr > 1 || hr - hl > 1) return -1;
  *height = n->height;
  return nl + nr + 1;
}
template <class T>
int64_t check_avl(Keyed<T>& k) {
  int32_t h = 0;
  return check_avl<T>(k, k.tree.root(), nullptr, nullptr, &h);
}

class FileMapTree : public ::testing::Test {
 protected:
  std::string base() const { return dir.file("tree"); }
  TempDir dir;
};

TEST_F(FileMapTree, CreateLaysOutArrayRootThenTreeRoot) {
  AceFileMapMem mem(base().c_str(), 1024);
  Keyed<uint32_t> k(&mem);
  ASSERT_EQ(k.create(), 0);
  AceFileMapTreeRoot* root = k.tree.shared_root();
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->signature, static_cast<uint32_t>(magic_number("TREER")));
  EXPECT_EQ(root->root, kNone);
  EXPECT_EQ(k.tree.nodes().root()->type, static_cast<uint32_t>(magic_number("ARRAE")));
  EXPECT_EQ(k.tree.root(), kNone);
  EXPECT_EQ(k.tree.lookup(5), kNone);
  EXPECT_TRUE(k.walk().empty());
  // The fill node reads as no node at all.
  AceFileMapTreeNode fill = k.tree.nodes().fill_value();
  EXPECT_EQ(fill.id, kNone);
  EXPECT_EQ(fill.height, 0);
  EXPECT_EQ(fill.left, kNone);
  EXPECT_EQ(fill.right, kNone);
}

// 1, 2, 3: the third insert rotates at the root, appending one copy of node 1.
TEST_F(FileMapTree, RotationAppendsOneCopy) {
  AceFileMapMem mem(base().c_str(), 1024);
  Keyed<uint32_t> k(&mem);
  ASSERT_EQ(k.create(), 0);
  EXPECT_EQ(k.add(1), 0u);
  EXPECT_EQ(k.add(2), 0u);
  uint32_t old_root = k.tree.root();
  EXPECT_EQ(k.add(3), 1u);
  EXPECT_EQ(k.tree.node_count(), 4u);
  AceFileMapTreeNode* r = k.tree.node(k.tree.root());
  EXPECT_EQ(k.values.get(r->id), 2u);
  EXPECT_EQ(r->height, 2);
  EXPECT_EQ(r->left, 3u);  // the copy
  EXPECT_EQ(k.tree.node(r->left)->id, 0u);
  EXPECT_EQ(k.tree.node(r->left)->height, 1);
  EXPECT_EQ(k.tree.node(r->right)->id, 2u);
  // The moved-down node is left as it was: still linking node 1.
  AceFileMapTreeNode* old = k.tree.node(old_root);
  EXPECT_EQ(old->id, 0u);
  EXPECT_EQ(old->left, kNone);
  EXPECT_EQ(old->right, 1u);
  // A reader that took the root before the rotation still finds every key, and walks them once
  // each in order.
  for (uint32_t v : {1u, 2u, 3u}) EXPECT_EQ(k.tree.lookup_from(v, old_root), v - 1) << v;
  std::vector<uint32_t> ids;
  k.tree.walk_subtree(old_root, [&](uint32_t id) {
    ids.push_back(id);
    return 0;
  });
  EXPECT_EQ(ids, (std::vector<uint32_t>{0, 1, 2}));
  EXPECT_EQ(k.walk(), (std::vector<uint32_t>{0, 1, 2}));
}

TEST_F(FileMapTree, PresentKeyKeepsItsFirstIdAndAddsNoNode) {
  AceFileMapMem mem(base().c_str(), 1024);
  Keyed<uint32_t> k(&mem);
  ASSERT_EQ(k.create(), 0);
  for (uint32_t v : {5u, 3u, 8u}) k.add(v);
  uint32_t root = k.tree.root();
  uint32_t nodes = k.tree.node_count();
  EXPECT_EQ(k.add(3), root);  // id 3 carries value 3 again
  EXPECT_EQ(k.tree.node_count(), nodes);
  EXPECT_EQ(k.tree.lookup(3), 1u);
  EXPECT_EQ(k.tree.lookup(4), kNone);
}

TEST_F(FileMapTree, WalkSumsAndStopsAtANegativeResult) {
  AceFileMapMem mem(base().c_str(), 1024);
  Keyed<uint32_t> k(&mem);
  ASSERT_EQ(k.create(), 0);
  for (uint32_t v = 1; v <= 10; ++v) k.add(v * 10);
  EXPECT_EQ(k.tree.walk([](uint32_t) { return 2; }), 20);
  std::vector<uint32_t> seen;
  EXPECT_EQ(k.tree.walk([&](uint32_t id) {
    seen.push_back(id);
    return id == 3 ? -7 : 1;
  }),
            -7);
  EXPECT_EQ(seen, (std::vector<uint32_t>{0, 1, 2, 3}));
}

// Random keys with repeats, in random order: the walk and every lookup agree with std::map
// (first id per key), and the tree from the root is a balanced search tree. Both instances:
// unsigned 32-bit keys compare unsigned, signed 64-bit keys compare signed.
template <class T>
void random_against_map(AceFileMapMem* mem, std::mt19937_64& rng, uint32_t n, T lo, T hi) {
  Keyed<T> k(mem);
  ASSERT_EQ(k.create(), 0);
  std::uniform_int_distribution<T> dist(lo, hi);
  std::map<T, uint32_t> oracle;
  for (uint32_t i = 0; i < n; ++i) {
    T v = dist(rng);
    oracle.emplace(v, i);
    ASSERT_NE(k.add(v), kNone);
  }
  std::vector<uint32_t> expected;
  for (const auto& [v, id] : oracle) expected.push_back(id);
  EXPECT_EQ(k.walk(), expected);
  for (const auto& [v, id] : oracle) ASSERT_EQ(k.tree.lookup(v), id) << v;
  for (int probe = 0; probe < 2000; ++probe) {
    T v = dist(rng);
    auto it = oracle.find(v);
    ASSERT_EQ(k.tree.lookup(v), it == oracle.end() ? kNone : it->second) << v;
  }
  EXPECT_EQ(check_avl(k), static_cast<int64_t>(oracle.size()));
  // Every node beyond the keys is the copy of one rotation.
  EXPECT_GE(k.tree.node_count(), oracle.size());
}

TEST_F(FileMapTree, RandomInsertsMatchStdMap) {
  std::mt19937_64 rng(11);
  AceFileMapMem mem(base().c_str(), 1u << 16);
  // Few distinct keys: many repeats; the full range: unsigned order matters past 2^31.
  random_against_map<uint32_t>(&mem, rng, 3000, 0, 500);
  random_against_map<uint32_t>(&mem, rng, 20000, 0, 0xFFFFFFFFu);
  random_against_map<int64_t>(&mem, rng, 20000, INT64_MIN, INT64_MAX);
  random_against_map<int64_t>(&mem, rng, 5000, -50, 50);
}

// A writer killed inside inserts leaves nodes linked with stale heights: here two new keys
// hang below the largest one and no height above them was updated. The next writer's repair
// restores heights and balance on that path, and every key is still found.
TEST_F(FileMapTree, RepairAfterAnInterruptedInsertRestoresBalance) {
  for (uint32_t keys : {1u, 2u, 7u, 100u}) {
    TempDir local;
    AceFileMapMem mem(local.file("m").c_str(), 1u << 16);
    Keyed<uint32_t> k(&mem);
    ASSERT_EQ(k.create(), 0);
    for (uint32_t v = 1; v <= keys; ++v) ASSERT_NE(k.add(v * 10), kNone);
    ASSERT_EQ(check_avl(k), keys);
    uint32_t rightmost = k.tree.root();
    while (k.tree.node(rightmost)->right != kNone) rightmost = k.tree.node(rightmost)->right;
    uint32_t a = k.values.append(100000), b = k.values.append(100001);
    uint32_t nb = k.tree.nodes().append(AceFileMapTreeNode{b, 1, kNone, kNone});
    uint32_t na = k.tree.nodes().append(AceFileMapTreeNode{a, 1, kNone, nb});  // stale: 1
    k.tree.node(rightmost)->right = na;
    EXPECT_EQ(check_avl(k), -1) << keys;
    k.tree.repair(100001);
    EXPECT_EQ(check_avl(k), keys + 2) << keys;
    for (uint32_t v = 1; v <= keys; ++v) EXPECT_EQ(k.tree.lookup(v * 10), v - 1) << keys;
    EXPECT_EQ(k.tree.lookup(100000), a);
    EXPECT_EQ(k.tree.lookup(100001), b);
    // A repair of a sound tree changes nothing.
    uint32_t nodes = k.tree.node_count(), root = k.tree.root();
    k.tree.repair(100001);
    EXPECT_EQ(k.tree.node_count(), nodes);
    EXPECT_EQ(k.tree.root(), root);
  }
}

// Every root once published still finds every key present when it was published, however
// many inserts and rotations came after.
TEST_F(FileMapTree, EveryPublishedRootKeepsItsKeys) {
  std::mt19937 rng(122);
  AceFileMapMem mem(base().c_str(), 1u << 16);
  Keyed<uint32_t> k(&mem);
  ASSERT_EQ(k.create(), 0);
  std::set<uint32_t> present;
  std::vector<std::pair<uint32_t, std::vector<uint32_t>>> published;  // root, keys then
  for (uint32_t i = 0; i < 3000; ++i) {
    uint32_t v = rng() % 5000;
    k.add(v);
    present.insert(v);
    if (i % 50 == 49) {
      published.emplace_back(k.tree.root(), std::vector<uint32_t>(present.begin(), present.end()));
      for (const auto& [root, keys] : published)
        for (uint32_t key : keys) ASSERT_NE(k.tree.lookup_from(key, root), kNone) << key;
    }
  }
}

TEST_F(FileMapTree, AscendingAndDescendingRunsStayBalanced) {
  AceFileMapMem mem(base().c_str(), 1u << 16);
  Keyed<uint32_t> up(&mem);
  Keyed<uint32_t> down(&mem);
  ASSERT_EQ(up.create(), 0);
  ASSERT_EQ(down.create(), 0);
  for (uint32_t i = 0; i < 4095; ++i) {
    up.add(i);
    down.add(4094 - i);
  }
  EXPECT_EQ(check_avl(up), 4095);
  EXPECT_EQ(check_avl(down), 4095);
  // Perfectly balanced: 2^12 - 1 keys, height 12.
  EXPECT_EQ(up.tree.height(up.tree.root()), 12);
  EXPECT_EQ(down.tree.height(down.tree.root()), 12);
  std::vector<uint32_t> ids = down.walk();
  ASSERT_EQ(ids.size(), 4095u);
  for (uint32_t i = 0; i < 4095; ++i) ASSERT_EQ(ids[i], 4094 - i);
}

// A comparator may change the order: here the reverse one.
class Reverse : public AceFileMapValueCompare<uint32_t> {
 public:
  using AceFileMapValueCompare<uint32_t>::AceFileMapValueCompare;
  int cmp(uint32_t key, uint32_t id) override { return -AceFileMapValueCompare::cmp(key, id); }
};

TEST_F(FileMapTree, DerivedComparatorOrdersTheTree) {
  AceFileMapMem mem(base().c_str(), 1024);
  AceFileMapArray<uint32_t> values(&mem, 1024, 0);
  Reverse order(&values);
  AceFileMapTree<Reverse, uint32_t> tree(&mem, &order);
  ASSERT_EQ(values.create(), 0);
  ASSERT_EQ(tree.create(), 0);
  for (uint32_t v : {4u, 9u, 1u, 7u, 3u}) EXPECT_TRUE(succeeded(tree.insert(v, values.append(v))));
  std::vector<uint32_t> keys;
  tree.walk([&](uint32_t id) {
    keys.push_back(values.get(id));
    return 0;
  });
  EXPECT_EQ(keys, (std::vector<uint32_t>{9, 7, 4, 3, 1}));
  EXPECT_EQ(tree.lookup(7), 3u);
}

// Opening the memory again finds the same tree; the new handle can go on inserting.
TEST_F(FileMapTree, ReopenedMemoryGivesTheSameTree) {
  std::mt19937_64 rng(5);
  std::vector<int64_t> keys(3000);
  for (auto& v : keys) v = static_cast<int64_t>(rng());
  std::vector<uint32_t> walked;
  uint32_t root = kNone, nodes = 0;
  {
    AceFileMapMem mem(base().c_str(), 1u << 14);
    Keyed<int64_t> k(&mem);
    ASSERT_EQ(k.create(), 0);
    ASSERT_EQ(mem.commit(), 0);
    for (int64_t v : keys) k.add(v);
    walked = k.walk();
    root = k.tree.root();
    nodes = k.tree.node_count();
  }
  {
    AceFileMapMem mem(base().c_str(), 1u << 14);
    ASSERT_EQ(mem.attached(), 1u);
    Keyed<int64_t> k(&mem);
    ASSERT_EQ(k.load(), 0);
    ASSERT_EQ(mem.commit(), 0);
    EXPECT_EQ(k.tree.root(), root);
    EXPECT_EQ(k.tree.node_count(), nodes);
    EXPECT_EQ(k.walk(), walked);
    for (uint32_t i = 0; i < keys.size(); ++i) ASSERT_EQ(k.tree.lookup(keys[i]), i);
    EXPECT_EQ(check_avl(k), 3000);
    k.add(-1);
    k.add(1);
  }
  AceFileMapMem mem(base().c_str(), 1u << 14);
  Keyed<int64_t> k(&mem);
  ASSERT_EQ(k.load(), 0);
  EXPECT_EQ(k.tree.lookup(-1), 3000u);
  EXPECT_EQ(k.tree.lookup(1), 3001u);
  EXPECT_EQ(check_avl(k), 3002);
}

TEST_F(FileMapTree, LoadReportsWhichItemIsMissing) {
  {
    AceFileMapMem mem(base().c_str(), 1024);
    AceFileMapArray<AceFileMapTreeNode> nodes(&mem, 1024, AceFileMapTreeNode{});
    ASSERT_EQ(nodes.create(), 0);  // a node array with no root item behind it
    ASSERT_EQ(mem.commit(), 0);
  }
  {
    AceFileMapMem mem(base().c_str(), 1024);
    AceFileMapArray<uint32_t> values(&mem, 1024, 0);
    AceFileMapValueCompare<uint32_t> order(&values);
    ValueTree<uint32_t> tree(&mem, &order);
    CaptureDefault capture;
    EXPECT_EQ(tree.load(), -1);
    EXPECT_NE(capture.all().find("ace_filemap_struct:99: ERROR in sharedRoot = "
                                 "mapMem->attach_item<AceFileMapTreeRoot>(), error code -1\n"),
              std::string::npos)
        << capture.all();
    EXPECT_EQ(tree.insert(1, 0), kNone);
  }
  {
    // The first item is no node array at all.
    const std::string other = dir.file("values");
    {
      AceFileMapMem mem(other.c_str(), 1024);
      AceFileMapArray<uint32_t> values(&mem, 1024, 0);
      ASSERT_EQ(values.create(), 0);
      ASSERT_EQ(mem.commit(), 0);
    }
    AceFileMapMem mem(other.c_str(), 1024);
    AceFileMapArray<uint32_t> values(&mem, 1024, 0);
    AceFileMapValueCompare<uint32_t> order(&values);
    ValueTree<uint32_t> tree(&mem, &order);
    CaptureDefault capture;
    EXPECT_EQ(tree.load(), -1);
    EXPECT_NE(capture.all().find("ace_filemap_struct:98: ERROR in treeArr.load(), error code -1\n"),
              std::string::npos)
        << capture.all();
  }
}

// Links in shared memory are never trusted: a link past the nodes or a cycle ends lookups and
// walks with an error line instead of reading outside the memory or running forever.
TEST_F(FileMapTree, DamagedLinksEndSearchesAndWalks) {
  AceFileMapMem mem(base().c_str(), 1024);
  Keyed<uint32_t> k(&mem);
  ASSERT_EQ(k.create(), 0);
  for (uint32_t v = 0; v < 100; ++v) k.add(v * 2);
  AceFileMapTreeNode* r = k.tree.node(k.tree.root());
  uint32_t right = r->right;
  CaptureDefault capture;
  r->right = 5000000;  // past the count
  EXPECT_EQ(k.tree.lookup(190), kNone);
  EXPECT_LT(k.tree.walk([](uint32_t) { return 0; }), 0);
  EXPECT_EQ(k.tree.insert(191, 0), kNone);
  // A cycle: a node that leads back to itself.
  r->right = right;
  AceFileMapTreeNode* n = k.tree.node(right);
  n->left = k.tree.root();
  n->right = right;
  EXPECT_EQ(k.tree.lookup(1000), kNone);
  EXPECT_LT(k.tree.walk([](uint32_t) { return 0; }), 0);
  EXPECT_EQ(k.tree.insert(1001, 0), kNone);
  EXPECT_NE(capture.all().find("ERROR in link < treeArr.count()"), std::string::npos);
}

// When the memory runs out, an insert reports and the tree stays ordered with what it has.
TEST_F(FileMapTree, ExhaustedMemoryLeavesAnOrderedTree) {
  AceFileMapMem mem(base().c_str(), 1024);
  Keyed<uint32_t> k(&mem);
  ASSERT_EQ(k.create(), 0);
  uint32_t v = 0;
  while (k.tree.node_count() < 1023) k.add(v++);
  // Take every remaining offset (chunk 21 is only reserved, not mapped): the second block of
  // nodes cannot be had.
  ASSERT_NE(mem.alloc_bytes(((1ull << 31) - 1) * 4, 4), kNone);
  ASSERT_EQ(mem.alloc_bytes(4, 4), kNone);
  CaptureDefault capture;
  uint32_t failed = 0;
  std::vector<uint32_t> inserted;
  for (uint32_t i = 0; i < v; ++i) inserted.push_back(i);
  for (int tries = 0; tries < 8; ++tries, ++v) {
    if (k.add(v) == kNone)
      ++failed;
    else
      inserted.push_back(v);
  }
  EXPECT_GT(failed, 0u);
  EXPECT_NE(capture.all().find("ERROR in treeArr.append(node)"), std::string::npos);
  for (uint32_t i : inserted) ASSERT_EQ(k.tree.lookup(i), i);
  std::vector<uint32_t> ids = k.walk();
  EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
  EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end());
  EXPECT_LE(k.tree.node_count(), 1024u);
}

// A reader in another process walks and searches while the writer inserts: every walk is
// strictly ordered, holds every key inserted before it started and only keys that exist.
TEST_F(FileMapTree, ReaderInAnotherProcessAlwaysSeesAnOrderedTree) {
  constexpr uint32_t kKeys = 20000;
  std::vector<uint32_t> keys(kKeys);
  for (uint32_t i = 0; i < kKeys; ++i) keys[i] = i * 2654435761u;  // distinct, scattered
  AceFileMapMem mem(base().c_str(), 1u << 16);
  Keyed<uint32_t> k(&mem);
  AceFileMapArray<uint32_t> done(&mem, 1024, 0);  // one element per finished insert
  ASSERT_EQ(k.create(), 0);
  ASSERT_EQ(done.create(), 0);
  ASSERT_EQ(mem.commit(), 0);
  const std::string b = base();
  ChildProcess child([&](ChildProcess& self) {
    int rc = 0;
    {
      AceFileMapMem child_mem(b.c_str(), 1u << 16);
      Keyed<uint32_t> r(&child_mem);
      AceFileMapArray<uint32_t> finished(&child_mem, 1024, 0);
      if (child_mem.attached() != 1 || r.load() != 0 || finished.load() != 0) return 2;
      self.signal_parent();
      auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(300);  // hang guard
      uint32_t before = 0, walks = 0;
      std::vector<char> present(kKeys);
      while (before < kKeys && rc == 0) {
        if (std::chrono::steady_clock::now() > deadline) return 4;
        before = finished.count();
        std::fill(present.begin(), present.end(), 0);
        uint32_t previous = 0, n = 0;
        int64_t w = r.tree.walk([&](uint32_t id) -> int {
          if (id >= kKeys || present[id]) return -100;
          uint32_t key = r.values.get(id);
          if (key != keys[id] || (n > 0 && key <= previous)) return -101;
          present[id] = 1;
          previous = key;
          ++n;
          return 1;
        });
        if (w < 0) rc = w == -100 ? 5 : w == -101 ? 6 : 7;
        for (uint32_t id = 0; id < before && rc == 0; ++id)
          if (!present[id]) rc = 8;
        // Searches for a spread of the keys inserted before the walk.
        for (uint32_t id = walks % 97; id < before && rc == 0; id += 97)
          if (r.tree.lookup(keys[id]) != id) rc = 9;
        ++walks;
      }
    }
    return rc;
  });
  ASSERT_TRUE(child.wait_for_child());
  for (uint32_t i = 0; i < kKeys; ++i) {
    ASSERT_NE(k.add(keys[i]), kNone);
    EXPECT_TRUE(succeeded(done.append(1)));
  }
  EXPECT_EQ(child.wait(), 0);
  EXPECT_EQ(check_avl(k), kKeys);
}

}  // namespace

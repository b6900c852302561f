/*
 * Tests a B-tree in two kinds: BTree, which takes a compare function and a minimal key that is
 * always an entry, and BMap, which takes neither and starts empty. insert returns a pointer to the
 * key's value, 0 for a new key, and search returns that pointer or null. Small cases fix the split
 * point and the walk orders; larger ones check the node structure and compare contents with
 * std::map.
 */
#include "kernel/ace/ace_btree.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <map>
#include <random>
#include <vector>

namespace {

using Map = BMap<long long>;
using Keys = std::vector<long long>;

Keys walk(Map::Node* root, bool backwards) {
  Keys keys;
  auto f = [&](long long k, long long*) -> long long {
    keys.push_back(k);
    return 1;
  };
  if (root) backwards ? root->back(f) : root->action(f);
  return keys;
}

// Every leaf at the same depth, and every inner key equal to its child's first key.
int check_node(BSet<long long, long long>* n, int depth, int* leaf_depth) {
  // leaf_depth must start at -1: the first leaf reached sets it and later ones are compared with
  // it. The result is the number of entries in the leaves, which the caller checks against the
  // number of keys inserted.
  if (n->leaf) {
    if (*leaf_depth < 0) *leaf_depth = depth;
    EXPECT_EQ(*leaf_depth, depth);
    return n->count;
  }
  int total = 0;
  for (int i = 0; i < n->count; ++i) {
    EXPECT_EQ(n->entries[i].key, n->entries[i].child->entries[0].key);
    total += check_node(n->entries[i].child, depth + 1, leaf_depth);
  }
  return total;
}

TEST(BTree, NewTreesAndTheMinimalKey) {
  BTree<double, long long>::Compare cmp = [](double a, double b) {
    return a < b ? -1 : (a > b ? 1 : 0);
  };
  BTree<double, long long> tree(&cmp, -DBL_MAX);
  EXPECT_EQ(tree.size(), 1);
  ASSERT_NE(tree.search(-DBL_MAX), nullptr);
  EXPECT_EQ(*tree.search(-DBL_MAX), 0);
  auto* const again = tree.insert(-DBL_MAX);
  EXPECT_EQ(again, tree.search(-DBL_MAX));
  // The minimal key is a real entry: walks see it first.
  *tree.insert(2.5) = 7;
  std::vector<double> seen;
  tree.root->action([&](double k, long long*) -> long long {
    seen.push_back(k);
    return 0;
  });
  EXPECT_EQ(seen, (std::vector<double>{-DBL_MAX, 2.5}));
  tree.clear();
  EXPECT_EQ(tree.size(), 1);
  EXPECT_EQ(tree.search(2.5), nullptr);

  Map map;
  EXPECT_EQ(map.size(), 0);
  EXPECT_EQ(map.search(0), nullptr);
  long long* slot = map.insert(5);
  ASSERT_NE(map.root, nullptr);
  EXPECT_EQ(map.root->count, 1);
  EXPECT_EQ(*slot, 0);
  *slot = 9;
  EXPECT_EQ(map.insert(5), slot);  // an insert never replaces a value
  EXPECT_EQ(*slot, 9);
  EXPECT_EQ(map.size(), 1);
}

TEST(BMap, SignedOrderAndWalks) {
  Map map;
  for (long long k : {3LL, 1LL, 2LL, LLONG_MAX, -1LL, 0LL, LLONG_MIN}) map.insert(k);
  // Both ends of the range are in: comparing keys by subtraction would overflow here and could
  // misplace them.
  Keys up = {LLONG_MIN, -1, 0, 1, 2, 3, LLONG_MAX};
  EXPECT_EQ(walk(map.root, false), up);
  EXPECT_EQ(walk(map.root, true), Keys(up.rbegin(), up.rend()));
  // Walks add up every result, negative ones included.
  EXPECT_EQ(map.root->action([](long long, long long*) -> long long { return -2; }), -14);
}

TEST(BMap, RootSplitsAtAThousandEntries) {
  Map map;
  for (long long k = 0; k < 1000; ++k) map.insert(k);
  EXPECT_EQ(map.root->leaf, 1);
  EXPECT_EQ(map.root->count, 1000);
  // A full leaf holds 1000 entries. This insert splits it into 500 and 500 under a new root, and
  // the new key, being the greatest, goes to the right half and makes it 501.
  map.insert(1000);
  EXPECT_EQ(map.root->leaf, 0);
  ASSERT_EQ(map.root->count, 2);
  EXPECT_EQ(map.root->entries[0].child->count, 500);
  EXPECT_EQ(map.root->entries[1].child->count, 501);
  EXPECT_EQ(map.size(), 1001);
}

TEST(BMap, DescendingInsertsLowerTheFirstKeys) {
  Map map;
  for (long long k = 5000; k > 0; --k) {
    *map.insert(k) = -k;
    // Each key is below all earlier ones, so the insert has to lower the first key at every level
    // on its way down, the root included.
    ASSERT_EQ(map.root->entries[0].key, k);
  }
  int depth = -1;
  EXPECT_EQ(check_node(map.root, 0, &depth), 5000);
  for (long long k = 1; k <= 5000; ++k) {
    ASSERT_NE(map.search(k), nullptr) << k;
    EXPECT_EQ(*map.search(k), -k);
  }
  EXPECT_EQ(map.search(0), nullptr);
  EXPECT_EQ(map.search(5001), nullptr);
}

TEST(BMap, RemoveWalksLeavesFromTheLast) {
  Map map;
  for (long long k = 1; k <= 1501; ++k) map.insert(k);
  // Ascending inserts split the last leaf at 1001 and again at 1501, leaving 1..500, 501..1000 and
  // 1001..1501.
  ASSERT_EQ(map.root->count, 3);
  Keys order;
  long long sum = map.root->remove([&](long long k, long long*) -> long long {
    order.push_back(k);
    return 1;
  });
  EXPECT_EQ(sum, 1501);
  Keys expected;
  // Leaves come last to first, but the keys within each leaf ascend.
  for (long long k = 1001; k <= 1501; ++k) expected.push_back(k);
  for (long long k = 501; k <= 1000; ++k) expected.push_back(k);
  for (long long k = 1; k <= 500; ++k) expected.push_back(k);
  EXPECT_EQ(order, expected);
  // The children are freed; the clear that must follow frees nothing twice.
  map.clear();
  EXPECT_EQ(map.size(), 0);
  map.insert(4);
  EXPECT_EQ(map.size(), 1);
}

// Inserts, lookups and both walks against std::map on seeded random keys, over several tree
// heights; after a clear the map is used again.
TEST(BMap, MatchesStdMap) {
  std::mt19937_64 rng(5);
  for (int round = 0; round < 6; ++round) {
    Map map;
    std::map<long long, long long> model;
    int n = round < 3 ? 3000 : 40000;
    long long range = round % 2 ? 1000 : LLONG_MAX;
    for (int i = 0; i < n; ++i) {
      // The remainder keeps the sign, so keys can be negative. A range of 1000 allows just 1999
      // different keys and so brings many repeats.
      long long k = static_cast<long long>(rng()) % range;
      long long* slot = map.insert(k);
      *slot += 1;
      model[k] += 1;
      long long probe = static_cast<long long>(rng()) % range;
      long long* found = map.search(probe);
      ASSERT_EQ(found != nullptr, model.count(probe) == 1);
      if (found) {
        // model[probe] would insert a missing key, so it is used only after count has shown that
        // the key is there.
        ASSERT_EQ(*found, model[probe]);
      }
    }
    ASSERT_EQ(map.size(), (int)model.size());
    Keys keys;
    for (auto& [k, v] : model) keys.push_back(k);
    EXPECT_EQ(walk(map.root, false), keys);
    EXPECT_EQ(walk(map.root, true), Keys(keys.rbegin(), keys.rend()));
    int depth = -1;
    EXPECT_EQ(check_node(map.root, 0, &depth), (int)model.size());
    for (auto& [k, v] : model) ASSERT_EQ(*map.search(k), v);
    map.clear();
    EXPECT_EQ(map.size(), 0);
    *map.insert(1) = 2;
    EXPECT_EQ(*map.search(1), 2);
  }
}

TEST(BTree, PointerKeysByTheCallersOrder) {
  // Keys are pointers to caller objects, ordered by what they point to.
  std::vector<int> values(3000);
  // 7919 and 3000 have no common factor, so this gives each value from 0 to 2999 once, out of
  // order.
  for (int i = 0; i < 3000; ++i) values[i] = (i * 7919) % 3000;
  BTree<const int*, long long>::Compare cmp = [](const int* a, const int* b) {
    // The null pointer is this tree's minimal key, so it is ordered below the rest before anything
    // is dereferenced.
    if (!a || !b) return a == b ? 0 : (a ? 1 : -1);
    return *a < *b ? -1 : (*a > *b ? 1 : 0);
  };
  BTree<const int*, long long> tree(&cmp, nullptr);
  for (int i = 0; i < 3000; ++i) *tree.insert(&values[i]) = values[i];
  EXPECT_EQ(tree.size(), 3001);
  // -1 stands for the null key, which the walk meets first with value 0; then come 0 to 2999,
  // leaving 3000.
  int expected = -1;
  tree.root->action([&](const int* k, long long* v) -> long long {
    if (expected >= 0) {
      EXPECT_EQ(*k, expected);
    }
    EXPECT_EQ(k ? *k : 0, *v);
    ++expected;
    return 0;
  });
  EXPECT_EQ(expected, 3000);
  // A different object with an equal value: search goes by the compare function, not by address.
  int probe = 1234;
  EXPECT_EQ(*tree.search(&probe), 1234);
}

}  // namespace

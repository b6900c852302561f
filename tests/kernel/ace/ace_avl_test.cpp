/*
 * Checks the AVL trees, sets, maps and string-keyed tree of ace_avl.h, partly with hand-worked
 * cases and partly with long random runs against std::map and std::set. The random runs apply the
 * same operation to the container and to its model, compare the results, then pass the root, the
 * count and the model's sorted keys to `valid_tree`. That helper walks the nodes through
 * `check_subtree`, so a wrong link, balance code or key shows up at the operation that caused it.
 * The generators have fixed seeds, so a failing operation number can be reproduced. The remaining
 * tests pin down the cursor, the return values of walks, stopping by a negative callback result,
 * and who owns the key storage.
 */
#include "kernel/ace/ace_avl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "testing/capture_reporter.h"

namespace {

// Three-way comparison by `<` and `>` rather than by subtraction, which could overflow for distant
// keys and give the wrong sign.
int32_t cmp_ll(long long a, long long b) {
  return a < b ? -1 : a > b ? 1 : 0;
}

// Shared by every use of `counting_cmp` and never reset by it, so a test must zero it right before
// the access it measures.
int compare_calls = 0;
int32_t counting_cmp(long long a, long long b) {
  ++compare_calls;
  return cmp_ll(a, b);
}

// Walks a subtree checking parent links, child order and that every balance code states the
// real height difference; collects the keys in order. Returns the height, -1 on a fault.
template <class Node, class Less>
int check_subtree(const Node* n, const Node* parent, Less less, std::vector<decltype(n->key)>* keys,
                  std::string* fault) {
  // An absent subtree has height 0 and a leaf height 1, which leaves -1 free as the fault value.
  if (!n) return 0;
  if (n->parent != parent) *fault = "parent link";
  // Order is checked only against the direct children here. A key misplaced deeper down is caught
  // in `valid_tree`, where the in-order key list must equal the sorted expected keys.
  if (n->left && !less(n->left->key, n->key)) *fault = "left child order";
  if (n->right && !less(n->key, n->right->key)) *fault = "right child order";
  int hl = check_subtree(n->left, n, less, keys, fault);
  keys->push_back(n->key);
  int hr = check_subtree(n->right, n, less, keys, fault);
  // The balance check below needs two real heights, so a -1 from either side goes straight up with
  // the fault text already set.
  if (hl < 0 || hr < 0) return -1;
  // The code is 2 plus right height minus left height: 1 means the left side is one deeper, 2
  // even, 3 the right side one deeper. With a left height of 2 and a right height of 1 it must be
  // 1.
  if (n->balance != 2 + hr - hl)
    *fault = "balance code " + std::to_string(n->balance) + " for heights " + std::to_string(hl) +
             "/" + std::to_string(hr);
  // `fault` is shared by the whole recursion, so once it is set, the nodes finished afterwards
  // return -1 as well and the root call cannot report a height.
  if (!fault->empty()) return -1;
  return 1 + std::max(hl, hr);
}

// The tree under `root` is a valid AVL tree holding exactly `expected` (sorted) keys.
template <class Node, class Key, class Less>
testing::AssertionResult valid_tree(const Node* root, int32_t count,
                                    const std::vector<Key>& expected, Less less) {
  // An empty tree passes with a null root, count 0 and no expected keys: the walk then returns
  // height 0 and collects nothing.
  std::vector<decltype(root->key)> keys;
  std::string fault;
  if (root && root->parent) return testing::AssertionFailure() << "root has a parent";
  int height = check_subtree(root, static_cast<const Node*>(nullptr), less, &keys, &fault);
  if (height < 0) return testing::AssertionFailure() << fault;
  // The stored count and the number of nodes reached are checked separately, so a count that
  // drifted is told apart from a node that was lost.
  if (count != static_cast<int32_t>(expected.size()))
    return testing::AssertionFailure() << "count " << count << ", expected " << expected.size();
  if (keys.size() != expected.size())
    return testing::AssertionFailure() << keys.size() << " nodes, expected " << expected.size();
  // Keys are equal when neither is less than the other. For string keys this compares the text
  // through `less`, where `==` would compare the pointers.
  for (size_t i = 0; i < keys.size(); ++i)
    if (less(keys[i], expected[i]) || less(expected[i], keys[i]))
      return testing::AssertionFailure() << "key " << i << " differs";
  return testing::AssertionSuccess();
}

auto num_less = [](long long a, long long b) { return a < b; };

std::vector<long long> keys_of(const std::map<long long, int>& model) {
  std::vector<long long> keys;
  for (const auto& [k, v] : model) keys.push_back(k);
  return keys;
}

using Tree = AVLTree<long long, int>;

void fill(Tree& tree, const std::vector<long long>& keys) {
  for (long long k : keys) tree.insert(k);
}

}  // namespace

// The default 7 goes only into a newly made node. The repeated insert of 5 must return the
// existing node with its value 9 and leave the balance at 1, which it has because 4 hangs on its
// left.
TEST(AvlTree, FirstInsertMakesAnEvenRootAndRepeatsChangeNothing) {
  Tree tree(cmp_ll, 7);
  auto* node = tree.insert(5);
  EXPECT_EQ(tree.root, node);
  EXPECT_EQ(node->balance, 2);
  EXPECT_EQ(node->value, 7);
  EXPECT_EQ(tree.count, 1);
  node->value = 9;
  tree.insert(4);
  auto* left = tree.root->left;
  EXPECT_EQ(tree.insert(5), node);
  EXPECT_EQ(tree.count, 2);
  EXPECT_EQ(node->value, 9);
  EXPECT_EQ(tree.root, node);
  EXPECT_EQ(tree.root->left, left);
  EXPECT_EQ(node->balance, 1);
}

// The two longer orders rotate at a root whose children have subtrees. In 5,3,8,1,4,2 the last key
// makes the left side of 5 height 3 against 1; 3 moves up and 5 takes over 4 as its left child. In
// 5,3,8,7,9,6 the heavy right child 8 leans left, so a double rotation lifts 7, giving 6 to 5 and
// leaving 9 under 8.
TEST(AvlTree, RotationsOnInsertion) {
  struct Case {
    std::vector<long long> order;
    long long root;
  };
  // Single rotations (1,2,3 and 3,2,1) and double rotations (3,1,2 and 1,3,2).
  const Case cases[] = {{{1, 2, 3}, 2}, {{3, 2, 1}, 2},          {{3, 1, 2}, 2},
                        {{1, 3, 2}, 2}, {{5, 3, 8, 1, 4, 2}, 3}, {{5, 3, 8, 7, 9, 6}, 7}};
  for (const auto& c : cases) {
    Tree tree(cmp_ll);
    fill(tree, c.order);
    std::vector<long long> sorted = c.order;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_TRUE(valid_tree(tree.root, tree.count, sorted, num_less));
    ASSERT_NE(tree.root, nullptr);
    EXPECT_EQ(tree.root->key, c.root);
    EXPECT_EQ(tree.root->balance, 2);
  }
}

// A node with two children is replaced by its in-order predecessor: erasing 4 from the full tree
// of 1 to 7 brings 3 to the root and leaves 2 with only its left child, balance 1. Under a
// balanced sibling a single rotation keeps the height: erasing 1 from 2,1,4,3,5 gives root 4 with
// code 1 and child 2 with code 3, holding 3 on its right.
TEST(AvlTree, DeletionCases) {
  struct Case {
    const char* what;
    std::vector<long long> order;
    long long erased;
    long long root;  // -1: empty tree
    int32_t root_balance;
    long long child;  // a child of the root to check, 0 for none
    int32_t child_balance;
  };
  // The insertion orders build the wanted shape without any rotation, so a rotation can only come
  // from the erase.
  const Case cases[] = {
      {"only node", {1}, 1, -1, 0, 0, 0},
      {"root of three, predecessor is its own left child", {2, 1, 3}, 2, 1, 3, 3, 2},
      {"predecessor deeper in the left subtree", {4, 2, 6, 1, 3, 5, 7}, 4, 3, 2, 2, 1},
      {"leaf without rebalancing", {2, 1, 3}, 3, 2, 1, 1, 2},
      {"left side shortened under a balanced sibling", {2, 1, 4, 3, 5}, 1, 4, 1, 2, 3},
      {"right side shortened under a balanced sibling", {4, 5, 2, 1, 3}, 5, 2, 3, 4, 1},
      {"double rotation on the right", {2, 1, 4, 3}, 1, 3, 2, 4, 2},
      {"double rotation on the left", {3, 4, 1, 2}, 4, 2, 2, 1, 2},
      {"single rotation that shortens", {2, 1, 3, 4}, 1, 3, 2, 2, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Tree tree(cmp_ll);
    fill(tree, c.order);
    EXPECT_EQ(tree.erase(c.erased), 0);
    std::vector<long long> rest;
    for (long long k : c.order)
      if (k != c.erased) rest.push_back(k);
    std::sort(rest.begin(), rest.end());
    EXPECT_TRUE(valid_tree(tree.root, tree.count, rest, num_less));
    if (c.root < 0) {
      EXPECT_EQ(tree.root, nullptr);
      continue;
    }
    ASSERT_NE(tree.root, nullptr);
    EXPECT_EQ(tree.root->key, c.root);
    EXPECT_EQ(tree.root->balance, c.root_balance);
    if (c.child) {
      // Picks the left child if it has the wanted key, otherwise the right one; the key check
      // below then fails if neither matches.
      auto* child =
          tree.root->left && tree.root->left->key == c.child ? tree.root->left : tree.root->right;
      ASSERT_NE(child, nullptr);
      EXPECT_EQ(child->key, c.child);
      EXPECT_EQ(child->balance, c.child_balance);
    }
  }
}

// The cursor remembers the node of the last successful lookup. A failed `get` or `erase` sets it
// to null, and so does a successful `erase`, since it would otherwise point at a freed node.
TEST(AvlTree, MissingKeysAndTheCursor) {
  Tree tree(cmp_ll, -1);
  fill(tree, {10, 20, 30});
  EXPECT_EQ(tree.get(15), -1);
  EXPECT_EQ(tree.cursor, nullptr);
  EXPECT_EQ(tree.count, 3);
  tree[20] = 5;
  EXPECT_EQ(tree.get(20), 5);
  ASSERT_NE(tree.cursor, nullptr);
  EXPECT_EQ(tree.cursor->key, 20);
  EXPECT_EQ(tree.erase(99), -1);
  EXPECT_EQ(tree.cursor, nullptr);
  // `operator[]` inserts a missing key with the default value, unlike `get`, which returns the
  // default and leaves the count alone.
  EXPECT_EQ(tree[40], -1);  // inserted with the default
  EXPECT_EQ(tree.count, 4);
  EXPECT_EQ(tree.erase(40), 0);
  EXPECT_EQ(tree.cursor, nullptr);

  Tree without;  // no comparison function: lookups find nothing
  CaptureDefault capture;
  EXPECT_EQ(without.get(1), 0);
  EXPECT_EQ(without.erase(1), -1);
  EXPECT_EQ(without.insert(1), nullptr);
  // The three failed calls above produce one reported line between them.
  EXPECT_EQ(capture.lines.size(), 1u);
  // `operator[]` has to return a reference to a value, so with no node to refer to it throws
  // instead of returning an error value.
  EXPECT_THROW(without[1] = 2, AceException);
  EXPECT_EQ(without.count, 0);
}

TEST(AvlTree, RepeatedAccessCostsOneComparison) {
  Tree tree(counting_cmp);
  // 7 and 1000 share no factor, so `k * 7 % 1000` gives each of 0 to 999 once, in scattered order.
  // A tree of 1000 nodes is at least 10 levels deep, so a single comparison shows that the search
  // from the root was skipped.
  for (long long k = 0; k < 1000; ++k) tree.insert(k * 7 % 1000);
  // Puts the cursor on 123; both measured accesses then need only the comparison with the cursor's
  // key.
  tree[123] = 1;
  compare_calls = 0;
  tree[123] += 1;
  EXPECT_EQ(compare_calls, 1);
  compare_calls = 0;
  EXPECT_EQ(tree.get(123), 2);
  EXPECT_EQ(compare_calls, 1);
}

TEST(AvlTree, MatchesStdMapWithValidShapeAfterEveryOperation) {
  std::mt19937 rng(11);
  Tree tree(cmp_ll, -1);
  std::map<long long, int> model;
  for (int op = 0; op < 6000; ++op) {
    // The draw is unsigned, so it is cast before 200 is subtracted; keys run from -200 to 199. The
    // narrow range makes repeated inserts and successful erases frequent.
    long long key = static_cast<long long>(rng() % 400) - 200;
    switch (rng() % 5) {
      case 0:
      case 1: {
        auto* node = tree.insert(key);
        // A key already present must keep its value, so the model gets the default only when the
        // key is new.
        if (!model.count(key)) model[key] = -1;
        EXPECT_EQ(node->value, model[key]);
        EXPECT_EQ(tree.cursor, node);
        int v = static_cast<int>(rng() % 1000);
        node->value = v;
        model[key] = v;
        break;
      }
      case 2: {
        auto it = model.find(key);
        int expected = it == model.end() ? -1 : it->second;
        ASSERT_EQ(tree.get(key), expected);
        if (it == model.end())
          EXPECT_EQ(tree.cursor, nullptr);
        else
          EXPECT_EQ(tree.cursor->key, key);
        break;
      }
      case 3:
        ASSERT_EQ(tree.erase(key), model.erase(key) ? 0 : -1);
        break;
      case 4:
        tree[key] += 1;
        // `emplace` leaves an existing entry alone and otherwise starts from the default, as
        // `tree[key]` does: a new key ends at -1 + 1 = 0.
        model.emplace(key, -1).first->second += 1;
        break;
    }
    ASSERT_TRUE(valid_tree(tree.root, tree.count, keys_of(model), num_less)) << "op " << op;
  }
  std::vector<std::pair<long long, int>> walked;
  tree.for_each([&](long long k, int v) {
    walked.emplace_back(k, v);
    return 0;
  });
  EXPECT_EQ(walked, (std::vector<std::pair<long long, int>>(model.begin(), model.end())));
}

// A walk returns the sum of its callback's results, so a callback returning 1 counts the nodes and
// an empty tree gives 0. `modify` with a plain value stores it in every node and returns the
// number of nodes.
TEST(AvlTree, WalksSumAndDirections) {
  Tree tree(cmp_ll);
  EXPECT_EQ(tree.for_each([](long long, int) { return 1; }), 0);
  fill(tree, {5, 1, 9, 3, 7});
  EXPECT_EQ(tree.for_each([](long long, int) { return 1; }), 5);
  std::vector<long long> up, down;
  tree.for_each([&](long long k, int) {
    up.push_back(k);
    return 0;
  });
  tree.back([&](long long k, int) {
    down.push_back(k);
    return 0;
  });
  EXPECT_EQ(up, (std::vector<long long>{1, 3, 5, 7, 9}));
  EXPECT_EQ(down, (std::vector<long long>{9, 7, 5, 3, 1}));

  EXPECT_EQ(tree.modify(4), 5);
  EXPECT_EQ(tree.get(7), 4);
  // The callback gets the value by reference and writes through it; its results still add up, 5
  // nodes times 2 giving 10.
  EXPECT_EQ(tree.modify([](long long k, int& v) {
    v = static_cast<int>(k) * 10;
    return 2;
  }),
            10);
  EXPECT_EQ(tree.get(9), 90);

  // A callable passed by pointer keeps its state with the caller.
  struct Counter {
    int calls = 0;
    int operator()(long long, int) { return ++calls; }
  } counter;
  EXPECT_EQ(tree.for_each(&counter), 1 + 2 + 3 + 4 + 5);
  EXPECT_EQ(counter.calls, 5);
}

// A negative callback result ends the walk at once. `for_each` and `back` report it in one line
// and return -1, while `modify` and `remove` return the callback's own code and report nothing.
TEST(AvlTree, StoppedWalksAreReportedAndRemoveStillEmpties) {
  struct Case {
    const char* walk;
    const char* text;  // empty: the walk reports nothing
  };
  const Case cases[] = {{"for_each", "rc = rootNode->action(&int_func)"},
                        {"back", "rc = rootNode->back(&int_func)"},
                        {"modify", ""},
                        {"remove", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.walk);
    Tree tree(cmp_ll);
    for (long long k = 1; k <= 40; ++k) tree.insert(k);
    int calls = 0;
    // The counter is captured by reference, so the count reaches the test even if a walk works on
    // a copy of the callable.
    auto stop_at_third = [&calls](long long, int) { return ++calls == 3 ? -5 : 1; };
    CaptureDefault capture;
    std::string walk = c.walk;
    int rc = walk == "for_each" ? tree.for_each(stop_at_third)
             : walk == "back"   ? tree.back(stop_at_third)
             : walk == "modify"
                 ? tree.modify([&](long long k, int&) { return stop_at_third(k, 0); })
                 : tree.remove(stop_at_third);
    EXPECT_EQ(calls, 3);
    if (*c.text) {
      EXPECT_EQ(rc, -1);
      ASSERT_EQ(capture.lines.size(), 1u);
      EXPECT_NE(capture.lines[0].text.find("ace_avl.h:"), std::string::npos);
      EXPECT_NE(capture.lines[0].text.find(std::string("ERROR in ") + c.text + ", error code -5\n"),
                std::string::npos)
          << capture.lines[0].text;
    } else {
      EXPECT_EQ(rc, -5);
      EXPECT_TRUE(capture.lines.empty());
    }
    if (walk == "remove") {
      // Every node, reached or not, is freed (the leak check of the sanitizer build sees it).
      EXPECT_EQ(tree.root, nullptr);
      // Count and cursor have to be reset together with the root, or the insert below would start
      // from stale state.
      EXPECT_EQ(tree.count, 0);
      EXPECT_EQ(tree.cursor, nullptr);
      tree.insert(1);
      EXPECT_EQ(tree.count, 1);
    } else {
      EXPECT_EQ(tree.count, 40);
    }
  }
}

// Keys 1 to 31 inserted in ascending order form a full tree of five levels. The walk is ascending,
// so stopping at key k means exactly k calls: `seen` would be longer if the callback still ran
// while the remaining nodes are freed.
TEST(AvlTree, RemoveStoppingAnywhereFreesEverything) {
  // A stop in the left subtree, at a node, and in the right subtree of every level.
  for (int stop = 1; stop <= 31; ++stop) {
    Tree tree(cmp_ll);
    for (long long k = 1; k <= 31; ++k) tree.insert(k);
    std::vector<long long> seen;
    int rc = tree.remove([&](long long k, int) {
      seen.push_back(k);
      return k == stop ? -2 : 1;
    });
    EXPECT_EQ(rc, -2);
    EXPECT_EQ(static_cast<int>(seen.size()), stop);
    EXPECT_EQ(tree.root, nullptr);
  }
}

TEST(AvlSet, MatchesStdSetWithValidShape) {
  std::mt19937 rng(5);
  AVLSet<long long> set(cmp_ll);
  std::set<long long> model;
  for (int op = 0; op < 5000; ++op) {
    // Keys start at 1 because `find` returns 0 for a missing key; a member 0 could not be told
    // from a miss.
    long long key = 1 + static_cast<long long>(rng() % 300);
    switch (rng() % 3) {
      case 0: {
        auto* node = set.insert(key);
        model.insert(key);
        EXPECT_EQ(node->key, key);
        EXPECT_EQ(node->value, 0);
        EXPECT_EQ(set.cursor, node);
        break;
      }
      case 1:
        ASSERT_EQ(set.has(key), model.count(key) == 1);
        ASSERT_EQ(set.find(key), model.count(key) ? key : 0);
        break;
      case 2:
        ASSERT_EQ(set.erase(key), model.erase(key) ? 0 : -1);
        // The cursor is null after an erase whether or not the key was there.
        EXPECT_EQ(set.cursor, nullptr);
        break;
    }
    ASSERT_TRUE(valid_tree(set.root, set.count, std::vector<long long>(model.begin(), model.end()),
                           num_less))
        << "op " << op;
  }
  std::vector<long long> walked;
  EXPECT_EQ(set.for_each([&](long long k) {
    walked.push_back(k);
    return 0;
  }),
            0);
  EXPECT_EQ(walked, std::vector<long long>(model.begin(), model.end()));
  int calls = 0;
  EXPECT_EQ(set.remove([&](long long) { return ++calls == 2 ? -3 : 0; }), -3);
  EXPECT_EQ(set.root, nullptr);
  EXPECT_EQ(set.count, 0);
}

// Inserted out of order, the pointers must come back in array order, because the addresses of
// array elements rise with the index.
TEST(AvlSet, PointerSetByAddress) {
  int items[4];
  AVLSet<int*> set(avl_cmp_ptr<int>);
  for (int i : {2, 0, 3, 1}) set.insert(&items[i]);
  EXPECT_TRUE(set.has(&items[3]));
  EXPECT_FALSE(set.has(nullptr));
  std::vector<int*> walked;
  set.for_each([&](int* p) {
    walked.push_back(p);
    return 0;
  });
  EXPECT_EQ(walked, (std::vector<int*>{&items[0], &items[1], &items[2], &items[3]}));

  // Addresses compare unsigned: the top half of the address space sorts last.
  auto* low = reinterpret_cast<const char*>(uintptr_t{0x10});
  // Needs a 64-bit `uintptr_t`. As a signed number this address would be negative and sort before
  // `low`.
  auto* high = reinterpret_cast<const char*>(uintptr_t{1} << 63);
  EXPECT_EQ(avl_cmp_ptr(low, high), -1);
  EXPECT_EQ(avl_cmp_ptr(high, low), 1);
  EXPECT_EQ(avl_cmp_ptr(low, low), 0);
}

// `AVLMap` takes no comparison function, only the default value, and orders its keys as signed
// 64-bit numbers.
TEST(AvlMap, MatchesStdMapWithValidShape) {
  std::mt19937_64 rng(3);
  AVLMap<int> map(-1);
  std::map<long long, int> model;
  // Keys around zero and near both ends of the signed range.
  auto pick = [&rng]() -> long long {
    // `small` runs from -100 to 99, so the low band spans INT64_MIN to INT64_MIN + 199 and the
    // high band INT64_MAX - 200 to INT64_MAX - 1. Neither sum overflows, yet the difference of
    // keys from opposite bands would, so an ordering by subtraction fails here.
    long long small = static_cast<long long>(rng() % 200) - 100;
    switch (rng() % 3) {
      case 0:
        return small;
      case 1:
        return INT64_MIN + 100 + small;
      default:
        return INT64_MAX - 100 + small;
    }
  };
  for (int op = 0; op < 6000; ++op) {
    long long key = pick();
    switch (rng() % 4) {
      case 0:
        map[key] = static_cast<int>(op);
        model[key] = static_cast<int>(op);
        break;
      case 1: {
        // Saved beforehand because `has` must leave the cursor where it was, whether the key is
        // found or not.
        auto* cursor = map.cursor;
        ASSERT_EQ(map.has(key), static_cast<int>(model.count(key)));
        EXPECT_EQ(map.cursor, cursor);  // `has` writes nothing
        break;
      }
      case 2: {
        auto it = model.find(key);
        ASSERT_EQ(map.get(key), it == model.end() ? -1 : it->second);
        break;
      }
      case 3:
        ASSERT_EQ(map.erase(key), model.erase(key) ? 0 : -1);
        break;
    }
    ASSERT_TRUE(valid_tree(map.root, map.count, keys_of(model), num_less)) << "op " << op;
  }
}

// Unlike `AVLTree::back`, `back` on this map walks in ascending order, the same as `for_each`.
// Callers may depend on that order, so it is fixed here.
TEST(AvlMap, SignedKeysDefaultsAndAscendingBack) {
  AVLMap<int> map(-1);
  for (long long k : {1LL << 62, 0LL, -1LL, 2LL}) map.insert(k);
  std::vector<long long> up, back;
  map.for_each([&](long long k, int) {
    up.push_back(k);
    return 0;
  });
  map.back([&](long long k, int) {
    back.push_back(k);
    return 0;
  });
  const std::vector<long long> ascending = {-1, 0, 2, 1LL << 62};
  EXPECT_EQ(up, ascending);
  EXPECT_EQ(back, ascending);
  EXPECT_EQ(map[7], -1);
  EXPECT_EQ(map.has(7), 1);
  EXPECT_EQ(map.count, 5);

  CaptureDefault capture;
  int calls = 0;
  // A stopped `back` returns -1 and reports one line, and the text names `action`, not `back`.
  EXPECT_EQ(map.back([&](long long, int) { return ++calls == 3 ? -5 : 1; }), -1);
  ASSERT_EQ(capture.lines.size(), 1u);
  EXPECT_NE(capture.lines[0].text.find("rc = rootNode->action(&int_func), error code -5"),
            std::string::npos);

  // Through the membership interface.
  const AvlBaseSet& members = map;
  EXPECT_EQ(members.has(-1), 1);
  EXPECT_EQ(members.has(3), 0);
  AvlBaseSet* owned = new AVLMap<double>(0.5);
  static_cast<AVLMap<double>*>(owned)->insert(4);
  EXPECT_EQ(owned->has(4), 1);
  delete owned;  // frees the nodes through the virtual destructor

  calls = 0;
  EXPECT_EQ(map.remove([&](long long, int) { return ++calls == 2 ? -7 : 0; }), -7);
  EXPECT_EQ(map.root, nullptr);
  EXPECT_EQ(map.count, 0);
}

TEST(AvlIntSet, MatchesStdSetWithValidShape) {
  std::mt19937_64 rng(9);
  AvlIntSet set;
  std::set<long long> model;
  for (int op = 0; op < 4000; ++op) {
    long long key = static_cast<long long>(rng() % 500) - 250;
    if (rng() % 2) {
      set.insert(key);
      model.insert(key);
    } else {
      ASSERT_EQ(set.has(key), static_cast<int>(model.count(key)));
    }
    ASSERT_TRUE(valid_tree(set.root, set.count, std::vector<long long>(model.begin(), model.end()),
                           num_less))
        << "op " << op;
  }
}

// Members are ordered by their full 64-bit value, but `fill` writes only the low 32 bits, so the
// output need not be sorted. The shared member 7 is counted once by the merge: 3 + 2 - 1 = 4, and
// `b` keeps its two.
TEST(AvlIntSet, FillWritesLowWordsInOrderAndMergeAddsMembers) {
  AvlIntSet a;
  for (long long k : {(1LL << 32) + 5, 3LL, 7LL}) a.insert(k);
  AvlIntSet b;
  for (long long k : {4LL, 7LL}) b.insert(k);
  a.merge_with(b);
  EXPECT_EQ(a.count, 4);
  EXPECT_EQ(b.count, 2);

  struct Case {
    int mode;
    bool kept;
  };
  // The keeping mode must run first, since the emptying one leaves nothing for a later round to
  // fill.
  for (const Case& c : {Case{AvlIntSet::kKeep, true}, Case{AvlIntSet::kEmpty, false}}) {
    // `fill` gets no length, so the buffer is sized from the count before the call, which may
    // reset that count to 0.
    std::vector<uint32_t> out(a.count);
    EXPECT_EQ(a.fill(out.data(), c.mode), 4);
    EXPECT_EQ(out, (std::vector<uint32_t>{3, 4, 7, 5}));  // 2^32 + 5 sorts last, written as 5
    EXPECT_EQ(a.root != nullptr, c.kept);
    EXPECT_EQ(a.count, c.kept ? 4 : 0);
  }
  uint32_t none = 0;
  // After the emptying round there are no members, so nothing is written and the result is 0.
  EXPECT_EQ(a.fill(&none, AvlIntSet::kKeep), 0);
}

TEST(StrAvlTree, MatchesStdMapAndOwnsItsKeys) {
  std::mt19937 rng(2);
  StrAvlTree<int> tree(-1);
  std::map<std::string, int> model;
  auto str_less = [](const char* a, const char* b) { return std::strcmp(a, b) < 0; };
  for (int op = 0; op < 4000; ++op) {
    // The caller's buffer is reused for every key: the tree must keep its own copies.
    char key[16];
    std::snprintf(key, sizeof key, "k%u", static_cast<unsigned>(rng() % 300));
    switch (rng() % 4) {
      case 0:
      case 1:
        tree[key] = op;
        model[key] = op;
        break;
      case 2: {
        auto it = model.find(key);
        ASSERT_EQ(tree.get(key), it == model.end() ? -1 : it->second);
        break;
      }
      case 3: {
        // An arbitrary marker that shows whether `erase` wrote to it: the old value is handed out
        // only when the key was found.
        int old = 12345;
        auto it = model.find(key);
        int rc = tree.erase(key, &old);
        if (it == model.end()) {
          ASSERT_EQ(rc, -1);
          EXPECT_EQ(old, 12345);
        } else {
          ASSERT_EQ(rc, 0);
          EXPECT_EQ(old, it->second);
          model.erase(it);
        }
        break;
      }
    }
    // Overwrites the buffer after the operation; a node that had kept the caller's pointer would
    // now read as a run of x and fail the comparison below.
    std::memset(key, 'x', sizeof key - 1);
    std::vector<std::string> expected;
    for (const auto& [k, v] : model) expected.push_back(k);
    // The pointers are taken only after `expected` is complete, because a growing vector may move
    // its strings and leave earlier pointers dangling.
    std::vector<const char*> expected_ptrs;
    for (const auto& k : expected) expected_ptrs.push_back(k.c_str());
    ASSERT_TRUE(valid_tree(tree.root, tree.count, expected_ptrs, str_less)) << "op " << op;
  }
  // The longest key, such as "k299", takes 5 bytes with its terminator, so even 4000 copies need
  // only 20000 of the block's 65520 bytes, whether or not erased keys give theirs back.
  EXPECT_EQ(tree.blocks->next, nullptr);  // small keys share one block
}

// Keys are laid down from the end of the block towards its start, and `room` is the number of
// bytes still free in front of them, so the newest key sits at `block + room`. A 10-character key
// takes 11 bytes and leaves 65509; one of 65520 characters needs 65521, gets a block of 131040 and
// leaves 65519.
TEST(StrAvlTree, KeyBlocksAreSizedForTheKey) {
  struct Case {
    size_t length;
    int64_t room_after;
  };
  // 65519 characters and the terminator fill a fresh block exactly; one more doubles it.
  const Case cases[] = {{65519, 0}, {65520, 131040 - 65521}, {10, 65520 - 11}};
  for (const auto& c : cases) {
    StrAvlTree<int> tree;
    std::string key(c.length, 'q');
    auto* node = tree.insert(key.c_str());
    EXPECT_NE(node->key, key.c_str());
    EXPECT_EQ(tree.room, c.room_after) << c.length;
    EXPECT_EQ(node->key, tree.block + tree.room);
    EXPECT_EQ(std::string(node->key), key);
  }
}

TEST(StrAvlTree, RemoveAndClearReleaseTheStore) {
  StrAvlTree<int> tree(0);
  tree.insert("b");
  tree.insert("a");
  auto* first_block = tree.blocks;
  std::vector<std::string> seen;
  EXPECT_EQ(tree.remove([&](const char* k, int) {
    // The key is copied into a std::string inside the callback, because its bytes go away with the
    // store before `remove` returns.
    seen.push_back(k);
    return 1;
  }),
            2);
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "b"}));
  // The block list, the current block and the room must be reset together: leftover room would
  // make the next insert write into a freed block.
  EXPECT_EQ(tree.blocks, nullptr);
  EXPECT_EQ(tree.block, nullptr);
  EXPECT_EQ(tree.room, 0);
  EXPECT_EQ(tree.count, 0);
  auto* node = tree.insert("c");
  ASSERT_NE(tree.blocks, nullptr);
  // "c" and its terminator take the last 2 bytes of a fresh block, which shows that the store
  // started over.
  EXPECT_EQ(node->key, tree.block + 65520 - 2);
  (void)first_block;

  int calls = 0;
  tree.insert("d");
  // A stopped `remove` still releases the key blocks along with the nodes.
  EXPECT_EQ(tree.remove([&](const char*, int) { return ++calls == 1 ? -4 : 0; }), -4);
  EXPECT_EQ(tree.blocks, nullptr);
  EXPECT_EQ(tree.root, nullptr);

  int old = 3;
  EXPECT_EQ(tree.erase("x", &old), -1);  // empty tree
  EXPECT_EQ(old, 3);
  tree.insert("x");
  // `clear` empties the tree and its key store without a callback; a later `get` then returns the
  // default 0.
  tree.clear();
  EXPECT_EQ(tree.blocks, nullptr);
  EXPECT_EQ(tree.count, 0);
  EXPECT_EQ(tree.get("x"), 0);
}

/*
 * Checks a string-keyed tree of fixed 16040-byte nodes both by what its calls return and by the
 * raw contents of its nodes. The expected byte counts rest on one budget: a node has 16000 bytes
 * of area, an entry takes 16 of them, and a key shorter than 1000 characters also puts its text
 * and terminator there. check_tree descends through check_node and yields the leaf depth, while
 * walk turns either traversal into a key list to compare with a vector or a std::map. A new tree
 * already holds the empty key, so sizes, key lists and models count it too.
 */
#include "kernel/ace/ace_bigtree.h"

#include <gtest/gtest.h>
#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_file.h"
#include "testing/succeeded.h"
#include "testing/temp_dir.h"

namespace {

using Tree = AceBigTree<long long>;
using Node = Tree::Node;
using Strings = std::vector<std::string>;

// The callback copies each key text into a std::string, so the list stays valid after later
// changes to the tree.
Strings walk(Tree& tree, bool backwards) {
  Strings keys;
  auto f = [&](const char* k, long long*) -> long long {
    keys.push_back(k);
    return 1;
  };
  backwards ? tree.root->back(f) : tree.action(f);
  return keys;
}

int count_nodes(const Node* n) {
  if (n->leaf) return 1;
  int total = 1;
  for (int i = 0; i < n->count; ++i) total += count_nodes(n->entries()[i].child);
  return total;
}

// Leaves at one depth, every key text inside its node, the gap as the node's bytes say, and
// every inner key at or before the keys of its child.
void check_node(const Node* n, int depth, int* leaf_depth, const char* floor) {
  // Text bytes of the keys still present in this node. Removed keys can leave dead bytes behind,
  // so the gap may be smaller than the count and this sum suggest; that is why it is checked
  // against an upper bound and not for equality.
  int64_t packed = 0;
  for (int i = 0; i < n->count; ++i) {
    const char* key = n->entries()[i].key;
    size_t length = std::strlen(key);
    if (length < 1000) {
      ASSERT_TRUE(n->is_packed(key)) << key;
      packed += length + 1;
    } else {
      ASSERT_FALSE(n->is_packed(key));
    }
    if (floor) {
      // The floor is the parent's key for this node. Comparing with the direct parent is enough,
      // because the parent's own keys were checked against the floor above it.
      ASSERT_LE(std::strcmp(floor, key), 0);
    }
    if (i > 0) {
      // Strictly rising, so duplicates fail as well. The order is that of strcmp, which makes this
      // check unfit for a tree with another comparison.
      ASSERT_LT(std::strcmp(n->entries()[i - 1].key, key), 0);
    }
  }
  ASSERT_GE(n->gap(), 0);
  ASSERT_LE(n->gap(), Node::kArea - 16 * n->count - packed);
  if (n->leaf) {
    // The first leaf reached sets the depth, -1 meaning that none was seen yet; later leaves must
    // match it.
    if (*leaf_depth < 0) *leaf_depth = depth;
    ASSERT_EQ(*leaf_depth, depth);
    return;
  }
  for (int i = 0; i < n->count; ++i) {
    // An emptied child must have been unlinked from its parent. A failed ASSERT in the recursive
    // call leaves just that call, so the siblings are still checked.
    ASSERT_GE(n->entries()[i].child->count, 1);
    check_node(n->entries()[i].child, depth + 1, leaf_depth, n->entries()[i].key);
  }
}

// The depth of the leaves.
int check_tree(const Tree& tree) {
  int depth = -1;
  check_node(tree.root, 0, &depth, nullptr);
  // EXPECT and not ASSERT, because ASSERT can return only from a void function.
  EXPECT_STREQ(tree.root->entries()[0].key, "");
  return depth;
}

// Zero padding makes text order equal to numeric order for values below a million. Each key costs
// a node 24 bytes: 7 characters, the terminator and a 16-byte entry.
std::string key7(int i) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "k%06d", i);
  return buffer;
}

TEST(AceBigTree, NewTree) {
  Tree tree;
  EXPECT_EQ(tree.size(), 1);
  EXPECT_EQ(tree.memory, 16040);
  ASSERT_NE(tree.search(""), nullptr);
  EXPECT_EQ(*tree.search(""), 0);
  int calls = 0;
  // The callback searches the tree during the walk, which must work and give the same slot. A
  // result of 1 shows that a single key was visited.
  EXPECT_EQ(tree.action([&](const char* k, long long* v) -> long long {
    EXPECT_STREQ(k, "");
    EXPECT_EQ(v, tree.search(""));
    return ++calls;
  }),
            1);
  EXPECT_EQ(tree.busy, 0);
  EXPECT_EQ(sizeof(Node), 16040u);
}

TEST(AceBigTree, InsertKeepsSlotsAndTheEmptyKey) {
  Tree tree;
  long long* slot = tree.insert("alpha");
  *slot = 42;
  int64_t memory = tree.memory;
  EXPECT_EQ(tree.insert("alpha"), slot);
  EXPECT_EQ(*slot, 42);
  EXPECT_EQ(tree.memory, memory);
  // Inserting the empty key gives back the slot it already has, and neither destroy nor erase
  // removes it: both return 0 and the size stays 2, for the empty key and "alpha".
  long long* const empty = tree.insert("");
  EXPECT_EQ(tree.search(""), empty);
  EXPECT_EQ(tree.destroy(""), 0);
  EXPECT_EQ(tree.size(), 2);
  EXPECT_EQ(tree.erase(""), 0);
  EXPECT_EQ(tree.erase("alpha"), 1);
  EXPECT_EQ(tree.erase("alpha"), 0);
  // The tree keeps copies: the caller's text may change.
  char text[] = "beta";
  *tree.insert(text) = 1;
  text[0] = 'z';
  EXPECT_NE(tree.search("beta"), nullptr);
  EXPECT_EQ(tree.search("zeta"), nullptr);
}

TEST(AceBigTree, RootSplitOfSevenCharacterKeys) {
  Tree tree;
  std::mt19937 rng(3);
  std::vector<int> order(665);
  for (int i = 0; i < 665; ++i) order[i] = i * 2;
  std::shuffle(order.begin(), order.end(), rng);
  for (int i : order) tree.insert(key7(i).c_str());
  EXPECT_EQ(tree.root->leaf, 1);
  // 666 entries take 10656 bytes, 665 texts of 8 bytes take 5320 and the empty text takes 1, so
  // 16000 - 15977 = 23. The next key needs 24 and forces the split.
  EXPECT_EQ(tree.root->gap(), 23);
  EXPECT_EQ(tree.memory, 16040);
  tree.insert(key7(2000).c_str());
  EXPECT_EQ(tree.root->leaf, 0);
  EXPECT_EQ(count_nodes(tree.root), 3);
  EXPECT_EQ(tree.memory, 48120);
  // The 666 old entries are cut after 334: the empty key and keys 0 to 664 stay left, keys 666 to
  // 1328 go right. Key 2000 then joins the right half, making 333.
  ASSERT_EQ(tree.root->count, 2);
  EXPECT_STREQ(tree.root->entries()[0].key, "");
  EXPECT_STREQ(tree.root->entries()[1].key, key7(333 * 2).c_str());  // the 334th earlier key
  EXPECT_EQ(tree.root->entries()[0].child->count, 334);
  EXPECT_EQ(tree.root->entries()[1].child->count, 333);
  EXPECT_EQ(tree.size(), 667);
  check_tree(tree);
  // A missing key: -1 only while the root is a leaf.
  EXPECT_EQ(tree.destroy("missing"), 0);
  Tree small;
  // In a tree whose root is a leaf, destroy returns -1 for a missing key and otherwise the number
  // of entries left in the root, here 1 for the empty key.
  EXPECT_EQ(small.destroy("missing"), -1);
  small.insert("x");
  EXPECT_EQ(small.destroy("x"), 1);
}

TEST(AceBigTree, LongKeysGoToTheArena) {
  struct Case {
    size_t length;
    int64_t memory;  // after 625 keys of 7 characters leave a gap of 983 bytes
  };
  // 999 characters need 1016 bytes, more than the gap of 983, so the root splits into three nodes
  // of 16040. The 1000-character key is expected to split the root too, although its text ends up
  // outside the node. From 1001 on the node needs just the 16-byte entry, and memory grows by the
  // text and its terminator.
  const Case cases[] = {{999, 48120}, {1000, 48120}, {1001, 16040 + 1002}, {5000, 16040 + 5001}};
  for (const auto& c : cases) {
    Tree tree;
    for (int i = 0; i < 625; ++i) tree.insert(key7(i).c_str());
    ASSERT_EQ(tree.root->gap(), 983);
    std::string key(c.length, 'x');
    *tree.insert(key.c_str()) = 5;
    EXPECT_EQ(tree.memory, c.memory) << c.length;
    const char* stored = nullptr;
    // The key of x characters sorts after all the k keys, so following the last child at each
    // level reaches its leaf whether or not the root has split.
    Node* holder = tree.root;
    while (!holder->leaf) holder = holder->entries()[holder->count - 1].child;
    ASSERT_NE(holder->search(key.c_str(), &stored), nullptr);
    EXPECT_EQ(stored, holder->entries()[holder->count - 1].key);
    EXPECT_EQ(holder->is_packed(stored), c.length < 1000) << c.length;
    EXPECT_EQ(*tree.search(key.c_str()), 5);
    check_tree(tree);
  }
}

TEST(AceBigTree, DestroyFreesEmptiedLeaves) {
  Tree tree;
  for (int i = 0; i < 2000; ++i) tree.insert(key7(i).c_str());
  ASSERT_EQ(tree.root->leaf, 0);
  int leaves = tree.root->count;
  // With three leaves or more, the root still has several children after losing one.
  ASSERT_GE(leaves, 3);
  int64_t memory = tree.memory;
  // Every key of the last leaf: the leaf goes, and with it 16040 bytes.
  Node* last = tree.root->entries()[leaves - 1].child;
  Strings keys;
  // Copies are needed: removals change the entries, and the last one frees the node itself, so the
  // pointer to it must not be used after the loop.
  for (int i = 0; i < last->count; ++i) keys.push_back(last->entries()[i].key);
  for (size_t i = 0; i < keys.size(); ++i) {
    // Below an inner root, destroy returns 0 until a leaf runs empty; the call that drops the leaf
    // returns the number of children the root has left.
    int r = tree.destroy(keys[i].c_str());
    EXPECT_EQ(r, i + 1 == keys.size() ? leaves - 1 : 0);
  }
  EXPECT_EQ(tree.root->count, leaves - 1);
  EXPECT_EQ(tree.memory, memory - 16040);
  EXPECT_EQ(tree.search(keys[0].c_str()), nullptr);
  *tree.insert(keys[0].c_str()) = 3;
  EXPECT_EQ(*tree.search(keys[0].c_str()), 3);
  check_tree(tree);
}

// Keys removed from the front of a node leave the query before every key of that node; it
// still finds, adds and removes.
TEST(AceBigTree, KeysBeforeANodesFirstKeyAfterRemovals) {
  Tree tree;
  for (int i = 0; i < 2000; ++i) tree.insert(key7(i).c_str());
  Node* second = tree.root->entries()[1].child;
  std::string first = second->entries()[0].key;
  std::string next = second->entries()[1].key;
  EXPECT_EQ(tree.destroy(first.c_str()), 0);
  EXPECT_EQ(tree.search(first.c_str()), nullptr);
  EXPECT_NE(tree.search(next.c_str()), nullptr);
  *tree.insert(first.c_str()) = 11;
  // The key returns to the node it came from and not to the end of the node before it, so the root
  // must still lead this key to the second child.
  EXPECT_EQ(second->entries()[0].key, std::string(first));
  EXPECT_EQ(*tree.search(first.c_str()), 11);
  EXPECT_EQ(tree.destroy(first.c_str()), 0);
  EXPECT_EQ(tree.search(first.c_str()), nullptr);
  check_tree(tree);
}

// A node whose area is mostly dead bytes still splits into two non-empty halves, or packs
// again when it has a single entry left.
TEST(AceBigTree, DeadBytesNeverLeaveAnEmptyHalf) {
  auto long_key = [](char fill, int i) {
    char number[16];
    std::snprintf(number, sizeof number, "%03d", i % 1000);
    return std::string(996, fill) + number;  // 999 characters: packed, 1016 bytes of room
  };
  // Keeping none leaves one entry, the empty key, which cannot be split in two; keeping one or two
  // leaves two or three entries to divide.
  for (int keep : {0, 1, 2}) {
    Tree tree;
    Strings keys;
    // Fifteen keys take 15240 bytes and the empty key 17, leaving a gap of 743, so the root is
    // full for keys of this size but has not split.
    for (int i = 0; i < 15; ++i) keys.push_back(long_key(static_cast<char>('a' + i), i));
    for (const auto& k : keys) tree.insert(k.c_str());
    ASSERT_EQ(tree.root->leaf, 1);
    for (size_t i = keep; i < keys.size(); ++i)
      EXPECT_TRUE(succeeded(tree.destroy(keys[i].c_str())));
    ASSERT_EQ(tree.size(), keep + 1);
    // Even with the 16 bytes of all fifteen entries given back, the gap would be 743 + 240 = 983,
    // still too small for the next key unless the text bytes are reclaimed.
    ASSERT_LT(tree.root->gap(), 1016);  // the area is full of dead bytes
    Strings added;
    for (int i = 0; i < 40; ++i) added.push_back(long_key('z', i));
    for (const auto& k : added) *tree.insert(k.c_str()) = 1;
    EXPECT_EQ(tree.size(), keep + 1 + 40);
    for (const auto& k : added) ASSERT_NE(tree.search(k.c_str()), nullptr);
    for (int i = 0; i < keep; ++i) ASSERT_NE(tree.search(keys[i].c_str()), nullptr);
    check_tree(tree);
  }
}

TEST(AceBigTree, WalksAndDrains) {
  Tree tree;
  Strings keys = {""};
  for (int i = 0; i < 3000; ++i) keys.push_back(key7(i));
  for (size_t i = 1; i < keys.size(); ++i) *tree.insert(keys[i].c_str()) = 1;
  EXPECT_EQ(walk(tree, false), keys);
  EXPECT_EQ(walk(tree, true), Strings(keys.rbegin(), keys.rend()));
  // The empty key holds 0 and contributes -1; the others hold 1 and contribute 0.
  EXPECT_EQ(tree.root->const_action([](const char*, const long long* v) { return *v - 1; }), -1);
  Strings drained;
  // The results are summed: 3000 keys holding 1, plus 0 for the empty key. Unlike destroy, this
  // drain hands over the empty key too.
  long long sum = tree.root->back_remove([&](const char* k, long long* v) -> long long {
    drained.push_back(k);
    return *v;
  });
  EXPECT_EQ(sum, 3000);
  EXPECT_EQ(drained, Strings(keys.rbegin(), keys.rend()));
  // The drain worked on the root node directly; clear brings the tree back to one node with the
  // empty key, ready for the inserts below.
  tree.clear();
  EXPECT_EQ(tree.size(), 1);
  EXPECT_EQ(tree.memory, 16040);
  for (size_t i = 1; i < keys.size(); ++i) tree.insert(keys[i].c_str());
  drained.clear();
  tree.root->remove([&](const char* k, long long*) -> long long {
    drained.push_back(k);
    return 0;
  });
  EXPECT_EQ(drained, keys);
  tree.clear();
  EXPECT_EQ(walk(tree, false), Strings{""});
}

TEST(AceBigTree, ThrowingWalkLowersBusy) {
  Tree tree;
  tree.insert("a");
  // The callback throws on its first call, so action has to lower busy while the exception passes
  // through it.
  EXPECT_THROW(tree.action([](const char*, long long*) -> long long { throw 1; }), int);
  EXPECT_EQ(tree.busy, 0);
}

// Inserts, removals, lookups and both walks against std::map, with keys of all lengths
// (long ones make small nodes and so deep trees).
TEST(AceBigTree, MatchesStdMap) {
  std::mt19937 rng(17);
  int max_depth = 0;
  for (int round = 0; round < 8; ++round) {
    Tree tree;
    std::map<std::string, long long> model = {{"", 0}};
    // Odd rounds use long keys and fewer steps, even rounds keys of at most 12 characters. The
    // three-letter alphabet of the first four rounds makes short keys repeat often.
    int max_length = round % 2 ? 1200 : 12;
    int alphabet = round < 4 ? 3 : 26;
    int steps = round % 2 ? 5000 : 20000;
    auto random_key = [&]() {
      // Long keys: a few per node, so the tree gets deep.
      size_t length = max_length > 100 && rng() % 8 ? 300 + rng() % 700 : rng() % (max_length + 1);
      // In odd rounds seven draws of eight give 300 to 999 characters, which are packed; the rest
      // give 0 to 1200, which brings in the empty key and texts kept outside the node.
      std::string k(length, 'a');
      for (auto& c : k) c = static_cast<char>('a' + rng() % alphabet);
      return k;
    };
    for (int step = 0; step < steps; ++step) {
      std::string k = random_key();
      unsigned op = rng() % 10;
      if (op < 6) {
        *tree.insert(k.c_str()) += 1;
        // The map starts a new key at 0, so a fresh slot in the tree must be zero as well for the
        // counts to agree.
        model[k] += 1;
      } else if (op < 9) {
        // Remove a present key most of the time.
        if (model.size() > 1 && rng() % 4) {
          // The empty key sorts first in the map, and the 1 added here skips it. With two pairs, 1
          // + rng() % 1 picks the one real key.
          auto it = model.begin();
          std::advance(it, 1 + rng() % (model.size() - 1));
          k = it->first;
        }
        // Read before the removal, because the meaning of the result depends on the root's state
        // at the time of the call.
        bool was_leaf = tree.root->leaf;
        int r = tree.destroy(k.c_str());
        if (k.empty()) {
          EXPECT_EQ(r, 0);
        } else if (was_leaf) {
          EXPECT_EQ(r, model.count(k) ? tree.root->count : -1);
        }
        // The model is updated after the result was checked, since that check asks whether the key
        // was present.
        if (!k.empty()) model.erase(k);
      } else {
        long long* found = tree.search(k.c_str());
        ASSERT_EQ(found != nullptr, model.count(k) == 1) << k;
        if (found) {
          // Indexing the model here adds nothing, because the key was just shown to be in it.
          ASSERT_EQ(*found, model[k]);
        }
      }
    }
    ASSERT_EQ(tree.size(), (int)model.size());
    Strings keys;
    for (auto& [k, v] : model) keys.push_back(k);
    EXPECT_EQ(walk(tree, false), keys);
    EXPECT_EQ(walk(tree, true), Strings(keys.rbegin(), keys.rend()));
    for (auto& [k, v] : model) ASSERT_EQ(*tree.search(k.c_str()), v);
    max_depth = std::max(max_depth, check_tree(tree));
  }
  // Removals below inner nodes that are not the root were exercised.
  EXPECT_GE(max_depth, 2);
}

// A derived tree: its own node class through `create_new_set`, its own comparison.
struct TaggedNode : Node {
  TaggedNode(int is_leaf, Compare* cmp) : Node(is_leaf, cmp) {}
  // The new node takes over the leaf flag of the node it is asked of, so siblings stay of one
  // kind.
  Node* create_new_set(Compare* cmp) override { return new TaggedNode(leaf, cmp); }
};

struct CaselessTree : Tree {
  // The root is built before the body sets compare, so it is given nullptr here.
  CaselessTree() : Tree(new TaggedNode(1, nullptr)) {
    compare = [](const char* a, const char* b) { return strcasecmp(a, b); };
  }
};

bool all_tagged(const Node* n) {
  if (!dynamic_cast<const TaggedNode*>(n)) return false;
  if (n->leaf) return true;
  for (int i = 0; i < n->count; ++i)
    if (!all_tagged(n->entries()[i].child)) return false;
  return true;
}

TEST(AceBigTree, DerivedNodesAndComparison) {
  CaselessTree tree;
  for (int i = 0; i < 5000; ++i) *tree.insert(key7(i).c_str()) = i;
  // A leaf holds at most 666 of these keys, so 5000 need at least eight leaves. Node creation is
  // thus tested well past the first root split.
  EXPECT_GT(count_nodes(tree.root), 3);
  EXPECT_TRUE(all_tagged(tree.root));
  std::string upper = key7(4321);
  upper[0] = 'K';
  ASSERT_NE(tree.search(upper.c_str()), nullptr);
  EXPECT_EQ(*tree.search(upper.c_str()), 4321);
  // Differs from a stored key just in the case of its first letter, so insert must return the
  // existing slot and not add a pair.
  long long* const again = tree.insert(upper.c_str());
  EXPECT_EQ(again, tree.search(key7(4321).c_str()));
  tree.clear();
  EXPECT_TRUE(all_tagged(tree.root));
}

TEST(AceBigTree, SaveOfANewTree) {
  Tree tree;
  unsigned char buffer[64] = {};
  AceFile file;
  file.init_write(buffer, sizeof buffer);
  tree.save(&file);
  // The buffer has room for 64 bytes, so a longer block would show in the position.
  EXPECT_EQ(file.get_position(), 24);
  const unsigned char expected[24] = {1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0,
                                      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(buffer, expected, 24), 0);
}

TEST(AceBigTree, SaveAndReadRoundTrip) {
  TempDir dir;
  std::string path = dir.file("tree.bin");
  Tree tree;
  std::mt19937 rng(2);
  for (int i = 0; i < 4000; ++i) {
    // About one key in 1100 gets 1500 more characters, so the block also carries texts too long to
    // be packed. The values run from -2^31 to 2^31 - 1, negative ones included.
    std::string k = key7(rng() % 100000) + std::string(rng() % 1100 == 0 ? 1500 : 0, 'L');
    *tree.insert(k.c_str()) = static_cast<long long>(rng()) - (1LL << 31);
  }
  *tree.search("") = -5;
  {
    AceFile out;
    ASSERT_EQ(out.build(path.c_str(), nullptr), 0);
    tree.save(&out);
    out.close();
  }
  for (int mapped : {0, 1}) {
    AceFile in;
    if (mapped)
      ASSERT_EQ(in.map(path.c_str(), nullptr, nullptr, 0, nullptr, nullptr), 0);
    else
      ASSERT_EQ(in.prep(path.c_str(), nullptr), 0);
    Tree back;
    EXPECT_EQ(back.read(&in), tree.size());
    // Pairs are compared in walk order. The empty key already exists in the new tree with value 0,
    // so reading must overwrite it with -5.
    std::vector<std::pair<std::string, long long>> a, b;
    tree.action([&](const char* k, long long* v) -> long long {
      a.emplace_back(k, *v);
      return 0;
    });
    back.action([&](const char* k, long long* v) -> long long {
      b.emplace_back(k, *v);
      return 0;
    });
    EXPECT_EQ(a, b);
  }
}

// A block cut anywhere is refused by exception and adds none of its pairs, to an empty tree
// or to one that holds pairs already.
TEST(AceBigTree, CutBlockAddsNothing) {
  Tree source;
  for (const char* k : {"apple", "banana", "cherry", "date"}) *source.insert(k) = 7;
  std::vector<unsigned char> bytes(1024);
  AceFile out;
  out.init_write(bytes.data(), static_cast<int64_t>(bytes.size()));
  source.save(&out);
  const int64_t whole = out.get_position();
  for (int64_t length = 4; length < whole; ++length) {
    for (bool filled : {false, true}) {
      Tree tree;
      if (filled) *tree.insert("kept") = 1;
      AceFile in;
      EXPECT_TRUE(succeeded(in.init_read(bytes.data(), length)));
      EXPECT_THROW(tree.read(&in), AceException) << length;
      EXPECT_EQ(tree.size(), filled ? 2 : 1) << length;  // the empty key is always there
      // "apple" sorts first among the real keys, so it would be the first to show if pairs were
      // added before the whole block had been accepted.
      EXPECT_EQ(tree.search("apple"), nullptr) << length;
    }
  }
}

}  // namespace

#pragma once
// B+-trees over scalar keys (64-bit integers, doubles, pointers to caller objects), each key
// with one 8-byte value slot. `BSet` is the node; `BTree` orders any key type by a comparison
// the caller owns and starts with one entry holding a minimal key; `BMap` maps signed 64-bit
// keys numerically and starts empty. Keys are only ever added; a tree is emptied as a whole.
// Walks take a callback (key, value slot) -> long long and sum its results; they never stop.

#include <cstdint>
#include <cstring>
#include <functional>
#include <type_traits>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_sort.h"

template <class K, class V>
class BSet {
  static_assert(std::is_trivially_copyable_v<K> && std::is_trivially_copyable_v<V>,
                "B-tree keys and values are plain data");
  static_assert(sizeof(K) <= 8 && sizeof(V) <= 8, "B-tree keys and values take 8 bytes");

 public:
  static constexpr int kCapacity = 1000;
  using Compare = std::function<int(K, K)>;

  struct Entry {
    K key;
    union {
      V value;      // in a leaf
      BSet* child;  // in an inner node
    };
  };

  // Adds `key` when it is new (value zero) and returns its slot, or returns the existing
  // key's slot. When this node split, `left` and `right` hold its halves and the caller
  // frees it (or, for the root, rewrites it); the caller sets `right` to null beforehand.
  [[nodiscard]] V* insert(K key, BSet** left, BSet** right, Compare* cmp) {
    int p = position(key, cmp);
    if (!leaf) {
      if (p < 0) {
        // The new smallest key of the first child lowers this node's first key.
        entries[0].key = key;
        p = 0;
      }
      V* slot = entries[p].child->insert(key, left, right, cmp);
      if (!*right) return slot;
      BSet* cl = *left;
      BSet* cr = *right;
      free_node(entries[p].child);
      entries[p].child = cl;
      Entry added{};
      added.key = cr->entries[0].key;
      added.child = cr;
      if (count < kCapacity) {
        put(p + 1, added);
        *right = nullptr;
        return slot;
      }
      split(left, right);
      place(p + 1, added, *left, *right);
      return slot;
    }
    if (p >= 0 && (*cmp)(key, entries[p].key) == 0) return &entries[p].value;
    Entry added{};
    added.key = key;
    if (count < kCapacity) {
      put(p + 1, added);
      return &entries[p + 1].value;
    }
    split(left, right);
    return &place(p + 1, added, *left, *right)->value;
  }

  // The slot of `key` below this node, or null.
  [[nodiscard]] V* search(K key, Compare* cmp) {
    BSet* n = this;
    for (;;) {
      int p = n->position(key, cmp);
      if (p < 0) return nullptr;
      if (n->leaf) return (*cmp)(key, n->entries[p].key) == 0 ? &n->entries[p].value : nullptr;
      n = n->entries[p].child;
    }
  }

  // Leaf entries below this node.
  int size() const {
    if (leaf) return count;
    int n = 0;
    for (int i = 0; i < count; ++i) n += entries[i].child->size();
    return n;
  }

  // Every leaf entry in ascending order.
  template <class F>
  long long action(F&& callback) {
    long long sum = 0;
    if (leaf) {
      for (int i = 0; i < count; ++i) sum += callback(entries[i].key, &entries[i].value);
    } else {
      for (int i = 0; i < count; ++i) sum += entries[i].child->action(callback);
    }
    return sum;
  }

  // Every leaf entry in descending order.
  template <class F>
  long long back(F&& callback) {
    long long sum = 0;
    if (leaf) {
      for (int i = count - 1; i >= 0; --i) sum += callback(entries[i].key, &entries[i].value);
    } else {
      for (int i = count - 1; i >= 0; --i) sum += entries[i].child->back(callback);
    }
    return sum;
  }

  // Frees every node below this one; this node's entries stay, their child pointers become
  // null (a freed child is never freed twice), and the owner clears it before other use.
  int remove() {
    if (leaf) return 1;
    for (int i = 0; i < count; ++i) {
      if (!entries[i].child) continue;
      entries[i].child->remove();
      free_node(entries[i].child);
      entries[i].child = nullptr;
    }
    return 1;
  }

  // Children from last to first, each leaf's entries from first to last, every child freed
  // right after its walk (its pointer set to null, so the owner's clear that must follow is
  // safe).
  template <class F>
  long long remove(F&& callback) {
    long long sum = 0;
    if (leaf) {
      for (int i = 0; i < count; ++i) sum += callback(entries[i].key, &entries[i].value);
      return sum;
    }
    for (int i = count - 1; i >= 0; --i) {
      if (!entries[i].child) continue;
      sum += entries[i].child->remove(callback);
      free_node(entries[i].child);
      entries[i].child = nullptr;
    }
    return sum;
  }

  // Turns this node (the root) into an inner node over two halves.
  void root_split(BSet* l, BSet* r) {
    leaf = 0;
    count = 2;
    entries[0].key = l->entries[0].key;
    entries[0].child = l;
    entries[1].key = r->entries[0].key;
    entries[1].child = r;
  }

  static BSet* new_node(int is_leaf) {
    BSet* n = new BSet();
    n->leaf = is_leaf;
    return n;
  }
  static void free_node(BSet* n) {
    n->arena.release();
    delete n;
  }

  AceAttach arena;
  int32_t leaf = 1;
  int32_t count = 0;
  Entry entries[kCapacity];

 private:
  // Index of the equal key, else of the last key before `key`; -1 before every key.
  [[nodiscard]] int position(K key, Compare* cmp) const {
    return static_cast<int>(
        ace_bin_search_by(0, count, [&](int64_t i) { return (*cmp)(key, entries[i].key); }));
  }

  void put(int at, const Entry& e) {
    std::memmove(&entries[at + 1], &entries[at], sizeof(Entry) * (count - at));
    entries[at] = e;
    ++count;
  }

  // Halves of 500 entries each; this node is left as it is.
  void split(BSet** left, BSet** right) const {
    BSet* l = new_node(leaf);
    BSet* r = new_node(leaf);
    int k = count / 2;
    std::memcpy(l->entries, entries, sizeof(Entry) * k);
    l->count = k;
    std::memcpy(r->entries, entries + k, sizeof(Entry) * (count - k));
    r->count = count - k;
    *left = l;
    *right = r;
  }

  // Puts `e` at index `at` of the entries this node had, now spread over the halves.
  static Entry* place(int at, const Entry& e, BSet* l, BSet* r) {
    if (at <= l->count) {
      l->put(at, e);
      return &l->entries[at];
    }
    r->put(at - l->count, e);
    return &r->entries[at - l->count];
  }
};

// Ordered map over any scalar key type by the caller's comparison (kept alive by the caller
// as long as the tree). The root always exists; its first entry is `min_key` with value 0 in a
// new or cleared tree. Keys that sort before `min_key` are not refused.
template <class K, class V>
class BTree {
 public:
  using Node = BSet<K, V>;
  using Compare = typename Node::Compare;

  BTree(Compare* compare, K min_key) : compare(compare), min_key(min_key) { reset_root(); }
  ~BTree() {
    clear();
    Node::free_node(root);
  }
  BTree(const BTree&) = delete;
  BTree& operator=(const BTree&) = delete;

  V* insert(K key) {
    Node* left = nullptr;
    Node* right = nullptr;
    V* slot = root->insert(key, &left, &right, compare);
    if (right) root->root_split(left, right);
    return slot;
  }
  V* search(K key) { return root->search(key, compare); }
  int size() const { return root->size(); }
  // Frees every node but the root, which holds (`min_key`, 0) again.
  void clear() {
    root->remove();
    reset_root();
  }

  Node* root = nullptr;
  Compare* compare;
  K min_key;

 private:
  void reset_root() {
    if (!root) root = Node::new_node(1);
    root->leaf = 1;
    root->count = 1;
    root->entries[0] = typename Node::Entry{};
    root->entries[0].key = min_key;
  }
};

// Ordered map from signed 64-bit keys, compared numerically by the map's own comparison. No
// root while empty.
template <class V>
class BMap {
 public:
  using Node = BSet<long long, V>;
  using Compare = typename Node::Compare;

  BMap() : compare([](long long a, long long b) { return a == b ? 0 : (a > b ? 1 : -1); }) {}
  ~BMap() { clear(); }
  BMap(const BMap&) = delete;
  BMap& operator=(const BMap&) = delete;

  V* insert(long long key) {
    if (!root) {
      root = Node::new_node(1);
      root->count = 1;
      root->entries[0].key = key;
      return &root->entries[0].value;
    }
    Node* left = nullptr;
    Node* right = nullptr;
    V* slot = root->insert(key, &left, &right, &compare);
    if (right) root->root_split(left, right);
    return slot;
  }
  V* search(long long key) { return root ? root->search(key, &compare) : nullptr; }
  int size() const { return root ? root->size() : 0; }
  void clear() {
    if (!root) return;
    root->remove();
    Node::free_node(root);
    root = nullptr;
  }

  Node* root = nullptr;
  Compare compare;
};

#pragma once
// Height-balanced (AVL) tree of ids in file-mapped shared memory. One writer inserts; readers
// in any process search and walk without locks. The tree holds only nodes; the keys live in
// the indexed structure Idx, which compares a key with the key of an id:
//
//   int Idx::cmp(const Key& k, uint32_t id)   // < 0: k is smaller, 0: equal, > 0: greater
//   Key Idx::key_of(uint32_t id)              // only for walk
//
// Nodes are appended, never moved or removed. A rotation does not rewrite the node that moves
// down: it appends a copy and links that, so a reader standing on the old node still reaches
// every key below it. Only child links and heights change in place, and a link is stored only
// after everything it leads to is complete.

#include <atomic>
#include <cstdint>
#include <type_traits>

#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_file_map_array.h"
#include "kernel/ace/ace_file_map_mem.h"

// One node, 16 bytes. `id` never changes once appended; the other fields are read and written
// through atomic references because the writer updates them while readers look.
struct AceFileMapTreeNode {
  static constexpr const char* kArrayTag = "ARRAE";
  uint32_t id;
  int32_t height;  // of the subtree; a leaf has 1, a missing child counts 0
  uint32_t left;   // node index of the smaller keys; 0xFFFFFFFF none
  uint32_t right;  // node index of the greater keys
};
static_assert(sizeof(AceFileMapTreeNode) == 16 && std::is_trivially_copyable_v<AceFileMapTreeNode>);

// The "TREER" item: the node index of the root, 0xFFFFFFFF while the tree is empty.
struct AceFileMapTreeRoot : FileMapItem {
  static constexpr const char* kTag = "TREER";
  uint32_t root;
};
static_assert(sizeof(AceFileMapTreeRoot) == file_map_item_size("TREER"));

// Orders ids by the values that a file-mapped array holds at their positions (natural order of
// T: unsigned for unsigned T, signed for signed T). Derived comparators may change the order.
template <class T>
class AceFileMapValueCompare {
 public:
  explicit AceFileMapValueCompare(AceFileMapArray<T>* values) : values_(values) {}
  virtual ~AceFileMapValueCompare() = default;

  // -1, 0 or 1 as `key` is smaller than, equal to or greater than the value at `id`.
  [[nodiscard]] virtual int cmp(T key, uint32_t id) {
    T value = values_->get(id);
    return key < value ? -1 : (value < key ? 1 : 0);
  }
  T key_of(uint32_t id) { return values_->get(id); }

 protected:
  AceFileMapArray<T>* values_;
};

// What does not depend on the keys: the shared items, node access and the rotations.
class AceFileMapTreeBase {
 public:
  static constexpr uint32_t kNone = 0xFFFFFFFFu;
  static constexpr uint32_t kBlockSize = 1024;
  // An AVL tree of 2^32 nodes is less than 47 high, and a reader on nodes that a rotation left
  // behind meets at most a copy more per level: a longer path means damaged links.
  static constexpr uint32_t kMaxDepth = 128;

  // Touches no shared memory.
  explicit AceFileMapTreeBase(AceFileMapMem* memory);
  AceFileMapTreeBase(const AceFileMapTreeBase&) = delete;
  AceFileMapTreeBase& operator=(const AceFileMapTreeBase&) = delete;

  // The node array's root item, then the "TREER" item with an empty tree. 0, or -1.
  [[nodiscard]] int create();
  // Attaches both items in the same order. 0, or -1 with an error line.
  [[nodiscard]] int load();

  // Rotations of the insertion (writer only): each appends one copy of node a and returns the
  // index of the subtree's new root; a when a has no child on that side or the copy could not
  // be stored (an error line then; the tree stays ordered, only less balanced).
  [[nodiscard]] uint32_t rotate_left(uint32_t a);
  [[nodiscard]] uint32_t rotate_right(uint32_t a);

  // Restores the balance of node a from its children's heights (the rotations of an insert,
  // chosen by height instead of by key); the subtree's new root.
  [[nodiscard]] uint32_t rebalance(uint32_t a);

  // The published root; kNone while empty or before create or load.
  uint32_t root() const { return shared_root_ ? load_link(shared_root_->root) : kNone; }
  // Nodes in the array, copies included.
  uint32_t node_count() const { return tree_arr_.count(); }
  // Node i in shared memory, or null when i is none or not below the published count.
  [[nodiscard]] AceFileMapTreeNode* node(uint32_t i) {
    return i == kNone ? nullptr : tree_arr_.get_ref(i);
  }
  // Height of the subtree at i; 0 for none.
  int32_t height(uint32_t i);
  AceFileMapArray<AceFileMapTreeNode>& nodes() { return tree_arr_; }
  AceFileMapTreeRoot* shared_root() const { return shared_root_; }

  static uint32_t load_link(const uint32_t& word) {
    return std::atomic_ref<uint32_t>(const_cast<uint32_t&>(word)).load(std::memory_order_acquire);
  }
  static void store_link(uint32_t& word, uint32_t value) {
    std::atomic_ref<uint32_t>(word).store(value, std::memory_order_release);
  }
  static int32_t load_height(const int32_t& h) {
    return std::atomic_ref<int32_t>(const_cast<int32_t&>(h)).load(std::memory_order_relaxed);
  }
  static void store_height(int32_t& h, int32_t value) {
    std::atomic_ref<int32_t>(h).store(value, std::memory_order_relaxed);
  }

 protected:
  // Appends a complete node; its index, or kNone (with an error line).
  [[nodiscard]] uint32_t append_node(uint32_t id, int32_t height, uint32_t left, uint32_t right);
  // Error line for a link that leads outside the nodes or too deep; returns `value`.
  uint32_t broken_link(uint32_t value);

  AceFileMapMem* map_mem_;
  bool failed_ = false;   // set by a failure during the current insert
  bool damaged_ = false;  // a damaged link was met: the insert stops rebuilding
  AceFileMapArray<AceFileMapTreeNode> tree_arr_;
  AceFileMapTreeRoot* shared_root_ = nullptr;
};

template <class Idx, class Key>
class AceFileMapTree : public AceFileMapTreeBase {
 public:
  // The tree does not own `index`.
  AceFileMapTree(AceFileMapMem* memory, Idx* index) : AceFileMapTreeBase(memory), index_(index) {}

  // Inserts `id` under `k` into the published tree and publishes the new root. The new root,
  // or kNone when a node could not be stored or a damaged link was met (error lines; the tree
  // stays ordered, and holds the key unless its own node failed). A key already present keeps
  // its first id and adds no node.
  [[nodiscard]] uint32_t insert(const Key& k, uint32_t id) {
    if (!shared_root_) return ACE_ERROR("sharedRoot != nullptr", -1, kNone);
    uint32_t before = root();
    uint32_t r = insert(k, id, before);
    if (r != before && r != kNone) store_link(shared_root_->root, r);
    return failed_ ? kNone : r;
  }

  // Inserts `id` under `k` into the subtree at r; the subtree's new root index.
  [[nodiscard]] uint32_t insert(const Key& k, uint32_t id, uint32_t r) {
    failed_ = damaged_ = false;
    return insert_at(k, id, r, 0);
  }

  // After a writer died inside an insert, nodes on its path may carry stale heights (the order
  // is intact: links are stored only to complete nodes). Recomputes the heights on the path to
  // `k` from the bottom up, rotating where the path is out of balance, and publishes the new
  // root. The writer that takes over calls it with the key of the newest node. The root.
  uint32_t repair(const Key& k) {
    if (!shared_root_) return ACE_ERROR("sharedRoot != nullptr", -1, kNone);
    failed_ = damaged_ = false;
    uint32_t path[kMaxDepth];
    uint32_t depth = 0;
    for (uint32_t r = root(); r != kNone && depth < kMaxDepth;) {
      AceFileMapTreeNode* n = node(r);
      if (!n) return broken_link(kNone);
      path[depth++] = r;
      int c = index_->cmp(k, n->id);
      if (c == 0) break;
      r = load_link(c < 0 ? n->left : n->right);
    }
    uint32_t top = kNone;
    for (uint32_t i = depth; i-- > 0;) {
      AceFileMapTreeNode* n = node(path[i]);
      if (i + 1 < depth && top != path[i + 1]) {
        uint32_t& side = load_link(n->left) == path[i + 1] ? n->left : n->right;
        store_link(side, top);
      }
      int32_t hl = height(load_link(n->left)), hr = height(load_link(n->right));
      store_height(n->height, 1 + (hl > hr ? hl : hr));
      top = rebalance(path[i]);
    }
    if (depth > 0 && top != path[0]) store_link(shared_root_->root, top);
    return root();
  }

  // The id stored under `k`, or kNone. Bounded by the node count: damaged links end the
  // search with an error line.
  [[nodiscard]] uint32_t lookup(const Key& k) { return lookup_from(k, root()); }
  // The same from node r, as a reader that took r earlier does.
  uint32_t lookup_from(const Key& k, uint32_t r) {
    for (uint32_t steps = 0, limit = node_count(); r != kNone; ++steps) {
      AceFileMapTreeNode* n = node(r);
      if (!n || steps > limit) return broken_link(kNone);
      int c = index_->cmp(k, n->id);
      if (c == 0) return n->id;
      r = load_link(c < 0 ? n->left : n->right);
    }
    return kNone;
  }

  // f(id) for every id in key order; the sum of the results, or the first negative one, at
  // which the walk stops. Each node is taken only between the keys of the nodes above it, so a
  // walk that a rotation overtakes never meets a key twice or out of order. -1 with an error
  // line for damaged links.
  template <class F>
  int64_t walk(F&& f) {
    return walk_subtree(root(), f);
  }
  // The same over the subtree at r.
  template <class F>
  int64_t walk_subtree(uint32_t r, F&& f) {
    int64_t sum = 0;
    int64_t rc = walk_from(r, kNone, kNone, 0, f, sum);
    return rc < 0 ? rc : sum;
  }

  Idx* index() const { return index_; }

 private:
  uint32_t insert_at(const Key& k, uint32_t id, uint32_t r, uint32_t depth) {
    if (r == kNone) return append_node(id, 1, kNone, kNone);
    AceFileMapTreeNode* n = node(r);
    if (!n || depth >= kMaxDepth) return broken_link(r);
    int c = index_->cmp(k, n->id);
    if (c == 0) return r;
    uint32_t& side = c < 0 ? n->left : n->right;
    uint32_t child = insert_at(k, id, load_link(side), depth + 1);
    // Nothing is rebuilt on top of damaged links.
    if (damaged_) return r;
    if (child != load_link(side)) store_link(side, child);
    uint32_t left = load_link(n->left), right = load_link(n->right);
    int32_t hl = height(left), hr = height(right);
    store_height(n->height, 1 + (hl > hr ? hl : hr));
    if (hl - hr > 1) {
      AceFileMapTreeNode* l = node(left);
      if (l && index_->cmp(k, l->id) > 0) store_link(n->left, rotate_left(left));
      return rotate_right(r);
    }
    if (hr - hl > 1) {
      AceFileMapTreeNode* g = node(right);
      if (g && index_->cmp(k, g->id) < 0) store_link(n->right, rotate_right(right));
      return rotate_left(r);
    }
    return r;
  }

  // Emits the ids of the subtree at r whose keys lie strictly between those of `lo` and `hi`
  // (kNone: unbounded).
  template <class F>
  [[nodiscard]] int64_t walk_from(uint32_t r, uint32_t lo, uint32_t hi, uint32_t depth, F& f,
                                  int64_t& sum) {
    while (r != kNone) {
      AceFileMapTreeNode* n = node(r);
      if (!n || depth >= kMaxDepth) {
        broken_link(kNone);
        return -1;
      }
      uint32_t id = n->id;
      uint32_t left = load_link(n->left), right = load_link(n->right);
      Key key = index_->key_of(id);
      bool above_lo = lo == kNone || index_->cmp(key, lo) > 0;
      bool below_hi = hi == kNone || index_->cmp(key, hi) < 0;
      if (above_lo && below_hi) {
        if (int64_t rc = walk_from(left, lo, id, depth + 1, f, sum); rc < 0) return rc;
        int64_t v = f(id);
        if (v < 0) return v;
        sum += v;
        lo = id;
        r = right;
      } else {
        // Below the range everything on the left is smaller still, above it everything on the
        // right is greater: only one side can hold keys of the range.
        r = above_lo ? left : right;
      }
      ++depth;
    }
    return 0;
  }

  Idx* index_;
};

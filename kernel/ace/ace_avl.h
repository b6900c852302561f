#pragma once
// The kernel's small ordered containers: height-balanced binary search trees over 8-byte keys
// (pointers, strings, 64-bit numbers) with values of at most 8 bytes. All of them share one node
// type; nodes come from the size-class allocator. Each tree keeps a cursor on the node it last
// found or inserted, so a repeated access to the same key costs one comparison. No locks: every
// lookup but `has` writes the cursor, so even reading needs exclusive use.
//
// Walks take a callback returning an int and add up its results; they stop at the first negative
// result and return it. A callback is any callable, or a pointer to one.

#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

#include "kernel/ace/ace_alloc.h"
#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_exception.h"

namespace avl_detail {

template <class F>
constexpr bool is_callable_pointer =
    std::is_pointer_v<F> && !std::is_function_v<std::remove_pointer_t<F>>;

// True when `F` can be called (directly or through a pointer) with `A...`.
template <class F, class... A>
concept Callback = std::is_invocable_v < std::remove_reference_t<F>
&, A... > || (is_callable_pointer<std::remove_cvref_t<F>> &&
              std::is_invocable_v<std::remove_pointer_t<std::remove_cvref_t<F>>&, A...>);

template <class F, class... A>
inline int32_t call(F& f, A&&... a) {
  if constexpr (is_callable_pointer<std::remove_cvref_t<F>>)
    return static_cast<int32_t>((*f)(std::forward<A>(a)...));
  else
    return static_cast<int32_t>(f(std::forward<A>(a)...));
}

// Sums wrap as signed 32-bit numbers do in the walks' callers.
inline int32_t add(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

// A walk over f(key, value) from `root`, descending or ascending; a stop is reported with an
// error line and gives -1.
template <bool kDescending, class N, class F>
[[nodiscard]] int walk_reported(const N* root, F& f) {
  if (!root) return 0;
  auto int_func = [&f](const N* n) { return call(f, n->key, n->value); };
  int32_t rc = kDescending ? root->back(int_func) : root->action(int_func);
  if (rc < 0) {
    return ace_error(
        __FILE__, __LINE__,
        kDescending ? "rc = rootNode->back(&int_func)" : "rc = rootNode->action(&int_func)", rc,
        -1);
  }
  return rc;
}

}  // namespace avl_detail

// One tree node. `balance` is 1 when the left subtree is one level higher, 2 when both have the
// same height, 3 when the right one is higher; 0 only in a new node not yet settled.
template <class K, class V = int64_t>
struct AVLNode {
  static_assert(std::is_trivially_copyable_v<K> && sizeof(K) <= 8,
                "AVL keys are plain data of at most 8 bytes");
  static_assert(std::is_trivially_copyable_v<V> && sizeof(V) <= 8,
                "AVL values are plain data of at most 8 bytes");

  static constexpr int32_t kLeftHigh = 1;
  static constexpr int32_t kEven = 2;
  static constexpr int32_t kRightHigh = 3;
  using Compare = int32_t (*)(K, K);

  K key;
  V value;
  AVLNode* left;
  AVLNode* right;
  AVLNode* parent;
  int32_t balance;

  // A zeroed node holding `key`, from the size-class allocator.
  static AVLNode* make(K key) {
    auto* node = new (ace_alloc(sizeof(AVLNode))) AVLNode{};  // value-initialised: all zero
    node->key = key;
    return node;
  }

  // The node of `key` below `*root`, or a new node linked where the key belongs, with balance 0
  // and no rebalancing done yet (see `settle`). `after(stored, key)` > 0 goes left, < 0 right.
  template <class After>
  static AVLNode* find_or_link(AVLNode** root, K key, After&& after) {
    AVLNode* node = *root;
    if (!node) {
      node = make(key);
      *root = node;
      return node;
    }
    for (;;) {
      int32_t c = after(node->key, key);
      if (c == 0) return node;
      AVLNode** slot = c > 0 ? &node->left : &node->right;
      if (!*slot) {
        AVLNode* fresh = make(key);  // may throw: nothing is linked yet
        fresh->parent = node;
        *slot = fresh;
        return fresh;
      }
      node = *slot;
    }
  }

  // Makes a node from `find_or_link` a balanced member of the tree.
  void settle(AVLNode** root) {
    balance = kEven;
    if (parent) rebal(root);
  }

  // The node whose key `order(key, stored)` finds equal, or null; negative goes left.
  template <class Order>
  [[nodiscard]] static AVLNode* search(AVLNode* node, K key, Order&& order) {
    while (node) {
      int32_t c = order(key, node->key);
      if (c == 0) return node;
      node = c < 0 ? node->left : node->right;
    }
    return nullptr;
  }

  // Set insertion: finds `key` or links a new node (value zero), adds 1 to `*counter` for a new
  // node and rebalances.
  static AVLNode* insert(AVLNode** root, K key, Compare compare, int32_t* counter) {
    AVLNode* node = find_or_link(root, key, compare);
    if (node->balance == 0) {
      node->settle(root);
      ++*counter;
    }
    return node;
  }

  // Restores balance upward from this newly linked node.
  int rebal(AVLNode** root) {
    AVLNode* child = this;
    AVLNode* node = parent;
    while (node) {
      if (child == node->left) {
        if (node->balance == kRightHigh) {
          node->balance = kEven;
          return 0;
        }
        if (node->balance == kEven) {
          node->balance = kLeftHigh;
          child = node;
          node = node->parent;
          continue;
        }
        if (child->balance == kLeftHigh) {
          rotate_right(root, node);
          node->balance = child->balance = kEven;
        } else {
          AVLNode* g = child->right;
          int32_t gb = g->balance;
          rotate_left(root, child);
          rotate_right(root, node);
          node->balance = gb == kLeftHigh ? kRightHigh : kEven;
          child->balance = gb == kRightHigh ? kLeftHigh : kEven;
          g->balance = kEven;
        }
        return 0;
      }
      if (node->balance == kLeftHigh) {
        node->balance = kEven;
        return 0;
      }
      if (node->balance == kEven) {
        node->balance = kRightHigh;
        child = node;
        node = node->parent;
        continue;
      }
      if (child->balance == kRightHigh) {
        rotate_left(root, node);
        node->balance = child->balance = kEven;
      } else {
        AVLNode* g = child->left;
        int32_t gb = g->balance;
        rotate_right(root, child);
        rotate_left(root, node);
        node->balance = gb == kRightHigh ? kLeftHigh : kEven;
        child->balance = gb == kLeftHigh ? kRightHigh : kEven;
        g->balance = kEven;
      }
      return 0;
    }
    return 0;
  }

  // Unlinks `node`, rebalances upward and frees it; -1 for no node. Count and cursor are the
  // caller's.
  [[nodiscard]] static int del(AVLNode** root, AVLNode* node) {
    if (!node) return -1;
    AVLNode* up = node->parent;
    AVLNode* retrace_at;
    bool left_side;
    if (node->left) {
      // The predecessor takes the node's place.
      AVLNode* pred = node->left;
      while (pred->right) pred = pred->right;
      if (pred == node->left) {
        retrace_at = pred;
        left_side = true;
      } else {
        AVLNode* q = pred->parent;
        q->right = pred->left;
        if (pred->left) pred->left->parent = q;
        pred->left = node->left;
        node->left->parent = pred;
        retrace_at = q;
        left_side = false;
      }
      pred->right = node->right;
      if (node->right) node->right->parent = pred;
      pred->balance = node->balance;
      pred->parent = up;
      replace_child(root, up, node, pred);
    } else {
      AVLNode* sub = node->right;
      if (sub) sub->parent = up;
      if (!up) {
        *root = sub;
        ace_delete(node);
        return 0;
      }
      left_side = up->left == node;
      replace_child(root, up, node, sub);
      retrace_at = up;
    }
    ace_delete(node);
    retrace(root, retrace_at, left_side);
    return 0;
  }

  // Frees this node and its whole subtree.
  void remove() {
    if (left) left->remove();
    if (right) right->remove();
    ace_delete(this);
  }

  // In-order walk that frees each node after its right subtree is done, so `f` always sees a
  // live node. After a stop the nodes not reached are freed too, without further calls.
  template <class F>
  int32_t remove(F&& f) {
    int32_t sum = 0;
    if (left) {
      int32_t rc = left->remove(f);
      if (rc < 0) return drop_rest(right, rc);
      sum = avl_detail::add(sum, rc);
    }
    int32_t rc = avl_detail::call(f, this);
    if (rc < 0) return drop_rest(right, rc);
    sum = avl_detail::add(sum, rc);
    if (right) {
      rc = right->remove(f);
      if (rc < 0) return drop_rest(nullptr, rc);
      sum = avl_detail::add(sum, rc);
    }
    ace_delete(this);
    return sum;
  }

  // Ascending walk: left subtree, node, right subtree.
  template <class F>
  int32_t action(F&& f) const {
    return walk<false>(this, f);
  }
  template <class F>
  int32_t action(F&& f) {
    return walk<false>(this, f);
  }
  // Descending walk: right subtree, node, left subtree.
  template <class F>
  int32_t back(F&& f) const {
    return walk<true>(this, f);
  }
  // Ascending walk calling f(key, value&), so the callback may change every value.
  template <class F>
  int32_t modify(F&& f) {
    auto node_func = [&f](AVLNode* n) { return avl_detail::call(f, n->key, n->value); };
    return walk<false>(this, node_func);
  }

 private:
  template <bool kDescending, class N, class F>
  static int32_t walk(N* node, F& f) {
    int32_t sum = 0;
    N* first = kDescending ? node->right : node->left;
    N* second = kDescending ? node->left : node->right;
    if (first) {
      int32_t rc = walk<kDescending>(first, f);
      if (rc < 0) return rc;
      sum = avl_detail::add(sum, rc);
    }
    int32_t rc = avl_detail::call(f, node);
    if (rc < 0) return rc;
    sum = avl_detail::add(sum, rc);
    if (second) {
      rc = walk<kDescending>(second, f);
      if (rc < 0) return rc;
      sum = avl_detail::add(sum, rc);
    }
    return sum;
  }

  int32_t drop_rest(AVLNode* subtree, int32_t rc) {
    if (subtree) subtree->remove();
    ace_delete(this);
    return rc;
  }

  static void replace_child(AVLNode** root, AVLNode* up, AVLNode* old_child, AVLNode* child) {
    if (!up)
      *root = child;
    else if (up->left == old_child)
      up->left = child;
    else
      up->right = child;
  }

  // `node`'s right child takes its place; `node` becomes its left child.
  static void rotate_left(AVLNode** root, AVLNode* node) {
    AVLNode* r = node->right;
    node->right = r->left;
    if (r->left) r->left->parent = node;
    r->parent = node->parent;
    replace_child(root, node->parent, node, r);
    r->left = node;
    node->parent = r;
  }

  static void rotate_right(AVLNode** root, AVLNode* node) {
    AVLNode* l = node->left;
    node->left = l->right;
    if (l->right) l->right->parent = node;
    l->parent = node->parent;
    replace_child(root, node->parent, node, l);
    l->right = node;
    node->parent = l;
  }

  // `node`'s side `left_side` lost one level; walks up while the subtree it heads got lower.
  static void retrace(AVLNode** root, AVLNode* node, bool left_side) {
    while (node) {
      AVLNode* top;
      if (left_side) {
        if (node->balance == kLeftHigh) {
          node->balance = kEven;
          top = node;
        } else if (node->balance == kEven) {
          node->balance = kRightHigh;
          return;
        } else {
          AVLNode* s = node->right;
          if (s->balance == kRightHigh) {
            rotate_left(root, node);
            node->balance = s->balance = kEven;
            top = s;
          } else if (s->balance == kEven) {
            rotate_left(root, node);
            node->balance = kRightHigh;
            s->balance = kLeftHigh;
            return;
          } else {
            AVLNode* g = s->left;
            int32_t gb = g->balance;
            rotate_right(root, s);
            rotate_left(root, node);
            node->balance = gb == kRightHigh ? kLeftHigh : kEven;
            s->balance = gb == kLeftHigh ? kRightHigh : kEven;
            g->balance = kEven;
            top = g;
          }
        }
      } else {
        if (node->balance == kRightHigh) {
          node->balance = kEven;
          top = node;
        } else if (node->balance == kEven) {
          node->balance = kLeftHigh;
          return;
        } else {
          AVLNode* s = node->left;
          if (s->balance == kLeftHigh) {
            rotate_right(root, node);
            node->balance = s->balance = kEven;
            top = s;
          } else if (s->balance == kEven) {
            rotate_right(root, node);
            node->balance = kLeftHigh;
            s->balance = kRightHigh;
            return;
          } else {
            AVLNode* g = s->right;
            int32_t gb = g->balance;
            rotate_left(root, s);
            rotate_right(root, node);
            node->balance = gb == kLeftHigh ? kRightHigh : kEven;
            s->balance = gb == kRightHigh ? kLeftHigh : kEven;
            g->balance = kEven;
            top = g;
          }
        }
      }
      AVLNode* up = top->parent;
      if (!up) return;
      left_side = up->left == top;
      node = up;
    }
  }
};

// Ordered map from 8-byte keys under a comparison function to one value per key.
template <class K, class V>
// Throws: operator[] without a comparison function, and what making a node throws; the rest fails
// by value.
class AVLTree {
 public:
  using Node = AVLNode<K, V>;
  using Compare = typename Node::Compare;

  explicit AVLTree(Compare compare = nullptr, V default_value = V{})
      : default_value(default_value), compare(compare) {}
  ~AVLTree() { clear(); }
  AVLTree(const AVLTree&) = delete;
  AVLTree& operator=(const AVLTree&) = delete;

  // The node of `key`, new ones holding `default_value`; the cursor is left on it. Null (with an
  // error line) when the tree has no comparison function.
  Node* insert(K key) {
    if (!compare) return ACE_ERROR("compare", -1, nullptr);
    Node* node = Node::find_or_link(&root, key, compare);
    if (node->balance == 0) {
      node->settle(&root);
      node->value = default_value;
      ++count;
    }
    cursor = node;
    return node;
  }

  // The value of `key`, or `default_value`; the cursor is set to the node or cleared.
  V get(K key) {
    Node* node = find(key);
    return node ? node->value : default_value;
  }

  // The value of `key`, inserting it with `default_value` when missing.
  V& operator[](K key) {
    if (cursor && compare(cursor->key, key) == 0) return cursor->value;
    Node* node = insert(key);
    if (!node) throw AceException("AVLTree::operator[]", "tree without comparison function");
    return node->value;
  }

  // 0, or -1 when the key is missing; the cursor is cleared either way.
  int erase(K key) {
    Node* node = compare ? Node::search(root, key, compare) : nullptr;
    cursor = nullptr;
    if (!node) return -1;
    (void)Node::del(&root, node);  // `node` was found, so there is one to unlink
    --count;
    return 0;
  }

  // Ascending walk over f(key, value); a stop is reported and gives -1.
  template <class F>
  int for_each(F&& f) const {
    return avl_detail::walk_reported<false>(root, f);
  }

  // Descending walk over f(key, value); a stop is reported and gives -1.
  template <class F>
  int back(F&& f) const {
    return avl_detail::walk_reported<true>(root, f);
  }

  // Ascending walk over f(key, value&); a stop is returned, not reported.
  template <class F>
  requires avl_detail::Callback<F, K, V&>
  int modify(F&& f) { return root ? root->modify(f) : 0; }

  // Sets every value to `value`; the number of nodes.
  int modify(const V& value) {
    if (!root) return 0;
    V v = value;
    return root->modify([v](K, V& slot) {
      slot = v;
      return 1;
    });
  }

  // Empties the tree in ascending order, calling f(key, value) before each node is freed. The
  // tree is empty afterwards whatever the result.
  template <class F>
  int remove(F&& f) {
    int32_t rc = 0;
    if (root) {
      auto int_func = [&f](Node* n) { return avl_detail::call(f, n->key, n->value); };
      rc = root->remove(int_func);
    }
    root = cursor = nullptr;
    count = 0;
    return rc;
  }

  // Frees every node; the tree can be filled again.
  void clear() {
    if (root) root->remove();
    root = cursor = nullptr;
    count = 0;
  }

  int32_t count = 0;
  Node* root = nullptr;
  Node* cursor = nullptr;  // the node last found or inserted
  V default_value;
  Compare compare;

 protected:
  // The node of `key` (cursor first), setting or clearing the cursor.
  Node* find(K key) {
    if (!compare) return cursor = nullptr;
    if (cursor && compare(cursor->key, key) == 0) return cursor;
    return cursor = Node::search(root, key, compare);
  }
};

// Ordered map from text keys in strcmp order. The tree copies every new key into large blocks
// of its own (at least 65520 bytes, filled from the end towards the front) and frees them all
// at once when it is emptied.
template <class V>
class StrAvlTree : public AVLTree<const char*, V> {
  using Base = AVLTree<const char*, V>;

 public:
  using Node = typename Base::Node;
  static constexpr int64_t kBlockSize = 65520;

  // A record of the chain of key blocks.
  struct Block {
    Block* next;
    char* data;
  };

  explicit StrAvlTree(V value = V{}) : Base(&StrAvlTree::cmp, value), miss_value(value) {}
  ~StrAvlTree() { clear(); }

  static int32_t cmp(const char* a, const char* b) { return std::strcmp(a, b); }

  // The node of `key`; a new node's key is a copy in the tree's blocks.
  Node* insert(const char* key) {
    int32_t before = this->count;
    Node* node = Base::insert(key);
    if (!node || this->count == before) return node;
    int64_t length = static_cast<int64_t>(std::strlen(key));
    if (room <= length) {
      try {
        new_block(length);
      } catch (...) {
        Base::erase(key);  // leave no node pointing at the caller's text
        throw;
      }
    }
    room -= length + 1;
    std::memcpy(block + room, key, static_cast<size_t>(length) + 1);
    node->key = block + room;
    return node;
  }

  // The value of `key`, or `miss_value`.
  V get(const char* key) {
    Node* node = this->find(key);
    return node ? node->value : miss_value;
  }

  V& operator[](const char* key) {
    if (this->cursor && cmp(this->cursor->key, key) == 0) return this->cursor->value;
    return insert(key)->value;
  }

  // Removes `key`, storing its value through `old_value` (when not null); -1 when the tree is
  // empty, has no comparison function or lacks the key. The key's copy stays in its block.
  int erase(const char* key, V* old_value) {
    if (!this->root || !this->compare) return -1;
    Node* node = this->find(key);
    if (!node) return -1;
    if (old_value) *old_value = node->value;
    return Base::erase(key);
  }

  template <class F>
  int remove(F&& f) {
    int rc = Base::remove(f);
    free_blocks();
    return rc;
  }

  void clear() {
    free_blocks();
    Base::clear();
  }

  Block* blocks = nullptr;  // newest first
  char* block = nullptr;    // the block keys are copied into
  int64_t room = 0;         // free bytes at the front of `block`
  V miss_value;

 private:
  void new_block(int64_t length) {
    int64_t size = kBlockSize;
    while (size <= length) size *= 2;
    char* data = static_cast<char*>(ace_alloc(static_cast<unsigned long>(size)));
    Block* record;
    try {
      record = static_cast<Block*>(ace_alloc(sizeof(Block)));
    } catch (...) {
      ace_delete(data);
      throw;
    }
    record->next = blocks;
    record->data = data;
    blocks = record;
    block = data;
    room = size;
  }

  void free_blocks() {
    while (blocks) {
      Block* next = blocks->next;
      ace_delete(blocks->data);
      ace_delete(blocks);
      blocks = next;
    }
    block = nullptr;
    room = 0;
  }
};

// Compares two pointers as unsigned addresses: -1, 0 or 1.
template <class T>
[[nodiscard]] int32_t avl_cmp_ptr(T* a, T* b) {
  auto x = reinterpret_cast<uintptr_t>(a);
  auto y = reinterpret_cast<uintptr_t>(b);
  return x < y ? -1 : x > y ? 1 : 0;
}

// Ordered set of 8-byte keys under a comparison function. A zero key counts as absent for
// `has`, so sets hold pointers or non-zero numbers.
template <class K>
class AVLSet {
 public:
  using Node = AVLNode<K, int64_t>;
  using Compare = typename Node::Compare;

  explicit AVLSet(Compare compare = nullptr) : compare(compare) {}
  ~AVLSet() { clear(); }
  AVLSet(const AVLSet&) = delete;
  AVLSet& operator=(const AVLSet&) = delete;

  // The node of `key`, linked when missing; the cursor is left on it. Null (with an error line)
  // without a comparison function.
  Node* insert(K key) {
    if (!compare) return ACE_ERROR("compare", -1, nullptr);
    return cursor = Node::insert(&root, key, compare, &count);
  }

  // The stored key equal to `key`, or a zero key.
  K find(K key) {
    if (!compare) {
      cursor = nullptr;
      return K{};
    }
    if (!cursor || compare(cursor->key, key) != 0) cursor = Node::search(root, key, compare);
    return cursor ? cursor->key : K{};
  }

  bool has(K key) {
    K found = find(key);
    static const unsigned char zero[sizeof(K)] = {};
    return std::memcmp(&found, zero, sizeof(K)) != 0;
  }

  // 0, or -1 when the key is missing; the cursor is cleared either way.
  int erase(K key) {
    Node* node = compare ? Node::search(root, key, compare) : nullptr;
    cursor = nullptr;
    if (!node) return -1;
    (void)Node::del(&root, node);  // `node` was found, so there is one to unlink
    --count;
    return 0;
  }

  // Ascending walk over f(key); a stop is returned, not reported.
  template <class F>
  int for_each(F&& f) const {
    if (!root) return 0;
    return root->action([&f](const Node* n) { return avl_detail::call(f, n->key); });
  }

  // Empties the set in ascending order, calling f(key) before each node is freed.
  template <class F>
  int remove(F&& f) {
    int32_t rc = 0;
    if (root) rc = root->remove([&f](Node* n) { return avl_detail::call(f, n->key); });
    root = cursor = nullptr;
    count = 0;
    return rc;
  }

  void clear() {
    if (root) root->remove();
    root = cursor = nullptr;
    count = 0;
  }

  int32_t count = 0;
  Node* root = nullptr;
  Node* cursor = nullptr;
  Compare compare;
};

// Membership of signed 64-bit numbers.
class AvlBaseSet {
 public:
  virtual int has(long long key) const = 0;
  virtual ~AvlBaseSet() = default;
};

namespace avl_detail {
inline int32_t numeric(long long a, long long b) {
  return a < b ? -1 : a > b ? 1 : 0;
}
}  // namespace avl_detail

// Ordered map from signed 64-bit numbers to one value per key.
template <class V>
class AVLMap : public AvlBaseSet {
 public:
  using Node = AVLNode<long long, V>;

  explicit AVLMap(V default_value = V{}) : default_value(default_value) {}
  ~AVLMap() override { clear(); }
  AVLMap(const AVLMap&) = delete;
  AVLMap& operator=(const AVLMap&) = delete;

  // The node of `key`, new ones holding `default_value`; the cursor is left on it.
  Node* insert(long long key) {
    Node* node = Node::find_or_link(&root, key, avl_detail::numeric);
    if (node->balance == 0) {
      node->settle(&root);
      node->value = default_value;
      ++count;
    }
    return cursor = node;
  }

  // 1 when present; reads only, so threads may share it while nobody changes the map.
  int has(long long key) const override {
    return Node::search(root, key, avl_detail::numeric) ? 1 : 0;
  }

  V& operator[](long long key) {
    if (cursor && cursor->key == key) return cursor->value;
    return insert(key)->value;
  }

  // The value of `key`, or `default_value`; the cursor is set to the node or cleared.
  V get(long long key) {
    if (!cursor || cursor->key != key) cursor = Node::search(root, key, avl_detail::numeric);
    return cursor ? cursor->value : default_value;
  }

  // 0, or -1 when the key is missing; the cursor is cleared either way.
  int erase(long long key) {
    Node* node = Node::search(root, key, avl_detail::numeric);
    cursor = nullptr;
    if (!node) return -1;
    (void)Node::del(&root, node);  // `node` was found, so there is one to unlink
    --count;
    return 0;
  }

  // Ascending walk over f(key, value); a stop is reported and gives -1.
  template <class F>
  int for_each(F&& f) const {
    return avl_detail::walk_reported<false>(root, f);
  }

  // The same ascending walk as `for_each` (unlike `AVLTree::back`).
  template <class F>
  int back(F&& f) const {
    return avl_detail::walk_reported<false>(root, f);
  }

  // Empties the map in ascending order, calling f(key, value) before each node is freed.
  template <class F>
  int remove(F&& f) {
    int32_t rc = 0;
    if (root) {
      auto int_func = [&f](Node* n) { return avl_detail::call(f, n->key, n->value); };
      rc = root->remove(int_func);
    }
    root = cursor = nullptr;
    count = 0;
    return rc;
  }

  void clear() {
    if (root) root->remove();
    root = cursor = nullptr;
    count = 0;
  }

  int32_t count = 0;
  Node* root = nullptr;
  Node* cursor = nullptr;
  V default_value;
};

// Ordered set of signed 64-bit numbers, without cursor.
class AvlIntSet : public AvlBaseSet {
 public:
  using Node = AVLNode<long long, int64_t>;
  // Modes of `fill`.
  static constexpr int kKeep = 0;
  static constexpr int kEmpty = 1;

  AvlIntSet() = default;
  ~AvlIntSet() override;
  AvlIntSet(const AvlIntSet&) = delete;
  AvlIntSet& operator=(const AvlIntSet&) = delete;

  int has(long long key) const override;
  // Adds `key` when missing.
  void insert(long long key);
  // Writes every member's low 32 bits in ascending order into `out`, which holds `count`
  // entries; the number written. `kKeep` keeps the set; any other mode frees each node as it is
  // written and leaves the set empty.
  int fill(uint32_t* out, int mode);
  // Inserts every member of `other`; `other` is unchanged.
  void merge_with(const AvlIntSet& other);

  Node* root = nullptr;
  int32_t count = 0;
};

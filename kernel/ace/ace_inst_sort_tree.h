#pragma once
// A sorted view over the strings of an instant string index, in file-mapped shared memory: an
// unbalanced binary tree whose node n stands for the string at position n of the index (id
// n + idOffset). The caller appends a string to its index and then inserts it here, so both
// grow in step. The strings stay in the index, which the tree asks to compare:
//
//   int Idx::cmp(const Key& s, uint32_t position)   // < 0, 0, > 0 as s sorts before, with, after
//
// Each string gets a sort key that interleaves with the static part's keys (sortStep * anchor +
// rank among the strings of one anchor), and an in-order cursor walks the strings.
//
// Strings that arrive in order cost one comparison: the shared run mode (1 ascending, 2
// descending) appends at the last or first node directly. The tree then degenerates into one
// chain of all its nodes, so nothing here recurses: every walk uses an explicit stack and is
// bounded by the node count it may look at.
//
// One writer inserts. A node is complete before a link points to it, so readers in any process
// follow valid links; a reader under a snapshot starts at its root and ignores nodes at or
// beyond its node count. Shared items, in chain order: the node array's root ("ARRAQ" nodes of
// 12 bytes) and "STRER".

#include <cstdint>
#include <memory>

#include "kernel/ace/ace_dyn.h"
#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_file_map_array.h"
#include "kernel/ace/ace_file_map_mem.h"
#include "kernel/ace/ace_snapshot.h"

struct AceInstantSortTreeNode {
  static constexpr const char* kArrayTag = "ARRAQ";
  uint32_t anchor;  // the caller's sort position among the static part's entries
  uint32_t left;    // kNone: none
  uint32_t right;
};
static_assert(sizeof(AceInstantSortTreeNode) == 12);

// The "STRER" item.
// The state of one in-order walk that its caller holds.
struct AceInstantSortCursor {
  DynStack<uint32_t> stack;
  uint32_t steps = 0;  // nodes taken since the walk began
};

struct AceInstantSortTreeRoot : FileMapItem {
  static constexpr const char* kTag = "STRER";
  uint32_t root;   // kNone while empty
  uint32_t first;  // the node of the smallest string
  uint32_t last;   // the node of the greatest string
  uint32_t mode;   // 0 none, 1 ascending run, 2 descending run
};
static_assert(sizeof(AceInstantSortTreeRoot) == file_map_item_size("STRER"));

// What does not depend on the indexed structure: the shared items, the walks, the sort keys and
// the snapshot words.
class AceInstantSortTreeBase : public AceSnapshotInterface {
 public:
  static constexpr uint32_t kNone = 0xFFFFFFFFu;
  static constexpr uint32_t kBlock = 1024;
  static constexpr uint32_t kStackSize = 1024;
  enum Mode : uint32_t { kNoRun = 0, kAscending = 1, kDescending = 2 };

  // Touches no shared memory; no snapshot, no cache.
  AceInstantSortTreeBase(AceFileMapMem* memory, uint32_t id_offset, uint32_t sort_step);

  // The node array's root, then "STRER" with an empty tree: 0, or -1 with an error line.
  [[nodiscard]] int create();
  // Attaches both: 0, or -1 with an error line.
  [[nodiscard]] int load();

  // The sort key of `id`: sortStep * anchor + rank, the rank counting from 1 among in-order
  // neighbours of one anchor. kNone for kNone, for the id just below the offset and for ids
  // whose node lies outside the cache; the cache covers the nodes visible when it was made and
  // lives until the next activate_snapshot.
  uint32_t get_sort_key(uint32_t id);

  // Pushes `node` and its chain of left descendants below the node limit; the last node
  // pushed, or kNone when `node` is at or beyond the limit (kNone included: nothing pushed).
  uint32_t stack_left_branch(uint32_t node, DynStack<uint32_t>* stack);
  // The in-order cursor: the smallest (then the next) visible string's id, its anchor through
  // `anchor` when given; kNone after the last. Damaged links end the walk.
  uint32_t first_in_order(uint32_t* anchor = nullptr);
  uint32_t next_in_order(uint32_t* anchor = nullptr);
  // The same walk on the caller's cursor: readers on several threads walk at once.
  uint32_t first_in_order(AceInstantSortCursor* walk, uint32_t* anchor);
  uint32_t next_in_order(AceInstantSortCursor* walk, uint32_t* anchor);

  // Two words: the live root and the published node count.
  uint32_t snapshot_len() const override { return 2; }
  int create_snapshot(SnapshotIter* iter) const override;
  // With a cursor the snapshot's root and node count become the limits; with or without one
  // the cache is dropped. 2.
  int activate_snapshot(SnapshotIter* iter) override;
  // The limits back to kNone; the cache stays. 0.
  int release_snapshot() override;
  int clean_snapshot(SnapshotIter* iter) override;

  // The shared words as they stand now.
  uint32_t live_root() const;
  uint32_t first_node() const;
  uint32_t last_node() const;
  uint32_t mode() const;
  uint32_t node_count() const { return nodeArray.count(); }
  AceInstantSortTreeNode node(uint32_t i);
  uint32_t root_index() const { return rootIndex; }
  uint32_t node_limit() const { return nodeLimit; }
  uint32_t id_offset() const { return idOffset; }
  const uint32_t* sort_key_cache() const { return sortKeyCache.get(); }
  AceFileMapArray<AceInstantSortTreeNode>& nodes() { return nodeArray; }

 protected:
  // Appends a leaf {anchor} and links it below `parent` (kNone: as the root); its index, or
  // kNone with an error line. Then updates first, last and mode for `to_left`/`to_right` of
  // the extreme nodes.
  [[nodiscard]] uint32_t add_leaf(uint32_t anchor, uint32_t parent, bool left);
  // The child link of node i (left or right), read once.
  uint32_t child(uint32_t i, bool left);
  // How many nodes the reader may look at, and where it starts.
  uint32_t visible_nodes() const;
  uint32_t start_node() const;
  void store_word(uint32_t& word, uint32_t value);
  static uint32_t load_word(const uint32_t& word);
  void trace(const char* operation, uint32_t root, uint32_t limit) const;
  uint32_t next_from_stack(uint32_t* anchor);

  AceFileMapMem* mapMem;
  AceFileMapArray<AceInstantSortTreeNode> nodeArray;
  AceInstantSortTreeRoot* rootItem = nullptr;
  uint32_t rootIndex = kNone;
  uint32_t nodeLimit = kNone;
  uint32_t idOffset;
  uint32_t sortStep;
  DynStack<uint32_t> cursor;
  uint32_t cursorSteps = 0;  // nodes the cursor has taken since first_in_order
  std::unique_ptr<uint32_t[]> sortKeyCache;
  uint32_t cacheSize = 0;
};

template <class Idx, class Key>
class AceInstantSortTree : public AceInstantSortTreeBase {
 public:
  // The tree does not own `index`.
  AceInstantSortTree(AceFileMapMem* memory, Idx* index, uint32_t id_offset, uint32_t sort_step)
      : AceInstantSortTreeBase(memory, id_offset, sort_step), index_(index) {}

  // Appends the node of the string `s` that the caller has just appended to its index; the
  // string's id, or kNone (with an error line) for a mode word other than 0, 1 and 2, for
  // damaged links or when the memory is exhausted. Equal strings go right, after the older.
  [[nodiscard]] uint32_t insert(uint32_t anchor, const Key& s) {
    if (!rootItem) return ACE_ERROR("rootItem != nullptr", -1, kNone);
    uint32_t m = mode();
    if (m > kDescending) return ACE_ERROR("STRER mode <= 2", -1, kNone);
    uint32_t root = live_root(), n = node_count();
    if (root == kNone) return id_of(add_leaf(anchor, kNone, false));
    // The runs append beside the extreme node, which has no child on that side.
    if (m == kAscending) {
      uint32_t last = last_node();
      if (last < n && child(last, false) == kNone && index_->cmp(s, last) >= 0)
        return id_of(add_leaf(anchor, last, false));
    } else if (m == kDescending) {
      uint32_t first = first_node();
      if (first < n && child(first, true) == kNone && index_->cmp(s, first) < 0)
        return id_of(add_leaf(anchor, first, true));
    }
    if (m != kNoRun) store_word(rootItem->mode, kNoRun);
    // At most one step per node: a longer path means damaged links.
    uint32_t at = root;
    for (uint32_t steps = 0; at < n && steps <= n; ++steps) {
      bool left = index_->cmp(s, at) < 0;
      uint32_t next = child(at, left);
      if (next == kNone) return id_of(add_leaf(anchor, at, left));
      at = next;
    }
    return ACE_ERROR("sort tree links below the node count", -1, kNone);
  }

  Idx* index() const { return index_; }

 private:
  uint32_t id_of(uint32_t node) const { return node == kNone ? kNone : node + idOffset; }

  Idx* index_;
};

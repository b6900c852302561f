/*
 * Keeps an unbalanced binary tree in shared memory that one writer extends while readers walk it.
 * A leaf is filled in first and linked afterwards by a release store, and links are loaded with
 * acquire order, so a followed link leads to a complete node. Walks take their root and node limit
 * from an active snapshot, else from the live words, and hold the ancestors still to be visited on
 * a stack. Sort keys come from one full walk whose result is cached. Inserting needs a create or
 * load that succeeded.
 */
#include "kernel/ace/ace_inst_sort_tree.h"

#include <atomic>

#include "kernel/ace/ace_inst_trace.h"
#include "kernel/ace/ace_magic.h"
#include "kernel/ace/ace_reporter.h"

namespace {

constexpr const char* kSource = "kernel/ace/ace_instant_sort_tree";

}  // namespace

AceInstantSortTreeBase::AceInstantSortTreeBase(AceFileMapMem* memory, uint32_t id_offset,
                                               uint32_t sort_step)
    : mapMem(memory),
      nodeArray(memory, kBlock, AceInstantSortTreeNode{kNone, kNone, kNone}),
      idOffset(id_offset),
      sortStep(sort_step) {
  cursor.storage.resize(kStackSize);
}

// The cast only satisfies atomic_ref, since the word is loaded and not written. The acquire pairs
// with the release in store_word: a reader that sees a new link also sees the node contents stored
// before it.
uint32_t AceInstantSortTreeBase::load_word(const uint32_t& word) {
  return std::atomic_ref<uint32_t>(const_cast<uint32_t&>(word)).load(std::memory_order_acquire);
}

void AceInstantSortTreeBase::store_word(uint32_t& word, uint32_t value) {
  std::atomic_ref<uint32_t>(word).store(value, std::memory_order_release);
}

// The node array is created before the root item because load attaches them in this same order.
int AceInstantSortTreeBase::create() {
  if (nodeArray.create() != 0) return ACE_ERROR("nodeArray.create()", -1, -1);
  auto* item = mapMem->create_item<AceInstantSortTreeRoot>();
  if (!item) return ACE_ERROR("rootItem = mapMem->create_item<AceInstantSortTreeRoot>()", -1, -1);
  item->root = item->first = item->last = kNone;
  item->mode = kNoRun;
  // The signature goes in last, with release order, so a process that sees it also sees the four
  // initialised words above.
  store_word(item->signature, static_cast<uint32_t>(magic_number(AceInstantSortTreeRoot::kTag)));
  rootItem = item;
  return 0;
}

int AceInstantSortTreeBase::load() {
  if (nodeArray.load() != 0) return ace_error(kSource, 302, "nodeArray.load()", -1, -1);
  rootItem = mapMem->attach_item<AceInstantSortTreeRoot>();
  if (!rootItem)
    return ace_error(kSource, 303, "rootItem = mapMem->attach_item<AceInstantSortTreeRoot>()", -1,
                     -1);
  return 0;
}

// Until create or load has set rootItem, the four accessors answer as for an empty tree with no
// run.
uint32_t AceInstantSortTreeBase::live_root() const {
  return rootItem ? load_word(rootItem->root) : kNone;
}
uint32_t AceInstantSortTreeBase::first_node() const {
  return rootItem ? load_word(rootItem->first) : kNone;
}
uint32_t AceInstantSortTreeBase::last_node() const {
  return rootItem ? load_word(rootItem->last) : kNone;
}
uint32_t AceInstantSortTreeBase::mode() const {
  return rootItem ? load_word(rootItem->mode) : kNoRun;
}

AceInstantSortTreeNode AceInstantSortTreeBase::node(uint32_t i) {
  AceInstantSortTreeNode* n = i == kNone ? nullptr : nodeArray.get_ref(i);
  if (!n) return nodeArray.fill_value();
  // The anchor is read plainly because it is written before the node gets linked; the links can
  // still change from kNone under a reader.
  return {n->anchor, load_word(n->left), load_word(n->right)};
}

uint32_t AceInstantSortTreeBase::child(uint32_t i, bool left) {
  AceInstantSortTreeNode* n = nodeArray.get_ref(i);
  return n ? load_word(left ? n->left : n->right) : kNone;
}

uint32_t AceInstantSortTreeBase::add_leaf(uint32_t anchor, uint32_t parent, bool left) {
  uint32_t i = nodeArray.append(AceInstantSortTreeNode{anchor, kNone, kNone});
  if (i == kNone) return ACE_ERROR("nodeArray.append(node)", -1, kNone);
  // The first node: its extremes are stored before the root, so a reader that finds a root finds
  // them too. The mode stays kNoRun, as one node shows no direction.
  if (parent == kNone) {
    store_word(rootItem->first, i);
    store_word(rootItem->last, i);
    store_word(rootItem->root, i);
    return i;
  }
  AceInstantSortTreeNode* p = nodeArray.get_ref(parent);
  store_word(left ? p->left : p->right, i);
  // The leaf extends an end of the tree only if its parent was the extreme node until now.
  // Inserting b, then c, links c right of the last node and sets kAscending, so d can be tried
  // directly beside c. A leaf elsewhere leaves the mode alone; insert has reset it by then.
  if (left && parent == first_node()) {
    store_word(rootItem->first, i);
    store_word(rootItem->mode, kDescending);
  } else if (!left && parent == last_node()) {
    store_word(rootItem->last, i);
    store_word(rootItem->mode, kAscending);
  }
  return i;
}

// Without a snapshot nodeLimit is kNone, the largest value, so the published count applies.
uint32_t AceInstantSortTreeBase::visible_nodes() const {
  uint32_t n = nodeArray.count();
  return nodeLimit < n ? nodeLimit : n;
}

// A snapshot of an empty tree also has the root kNone and falls back to the live root; its node
// limit of 0 then hides whatever was added since.
uint32_t AceInstantSortTreeBase::start_node() const {
  return rootIndex != kNone ? rootIndex : live_root();
}

uint32_t AceInstantSortTreeBase::stack_left_branch(uint32_t node, DynStack<uint32_t>* stack) {
  uint32_t limit = visible_nodes();
  if (node >= limit) return kNone;
  uint32_t last = kNone;
  // A valid walk never stacks more nodes than there are: more means links in a circle, and
  // the bound keeps a damaged walk linear in time and space.
  while (node < limit && stack->count < limit) {
    stack->push(node);
    last = node;
    node = child(node, true);
  }
  return last;
}

// The top of the stack is the next node in order. Its right subtree's left branch is stacked
// before returning, so that subtree comes before the remaining ancestors. With root 0, left child
// 1 and right child 2, the stack starts as 0, 1 and the walk yields 1, 0, 2.
uint32_t AceInstantSortTreeBase::next_from_stack(uint32_t* anchor) {
  // A walk that takes more nodes than are visible follows damaged links.
  if (cursor.count == 0 || cursorSteps >= visible_nodes()) {
    cursor.count = 0;
    return kNone;
  }
  ++cursorSteps;
  uint32_t at = cursor.pop();
  stack_left_branch(child(at, false), &cursor);
  if (anchor) *anchor = node(at).anchor;
  return at + idOffset;
}

uint32_t AceInstantSortTreeBase::first_in_order(uint32_t* anchor) {
  cursor.count = 0;
  cursorSteps = 0;
  stack_left_branch(start_node(), &cursor);
  return next_from_stack(anchor);
}

uint32_t AceInstantSortTreeBase::next_in_order(uint32_t* anchor) {
  return next_from_stack(anchor);
}

uint32_t AceInstantSortTreeBase::first_in_order(AceInstantSortCursor* walk, uint32_t* anchor) {
  walk->stack.count = 0;
  walk->steps = 0;
  stack_left_branch(start_node(), &walk->stack);
  return next_in_order(walk, anchor);
}

uint32_t AceInstantSortTreeBase::next_in_order(AceInstantSortCursor* walk, uint32_t* anchor) {
  // As the own cursor: more nodes than are visible means damaged links.
  if (walk->stack.count == 0 || walk->steps >= visible_nodes()) {
    walk->stack.count = 0;
    return kNone;
  }
  ++walk->steps;
  const uint32_t at = walk->stack.pop();
  stack_left_branch(child(at, false), &walk->stack);
  if (anchor) *anchor = node(at).anchor;
  return at + idOffset;
}

// Fills the cache on first use by walking all visible nodes. With sortStep 1000, three neighbours
// whose anchors are 3, 3 and 4 get 3001, 3002 and 4001. Nodes inserted later have no key until
// activate_snapshot drops the cache.
uint32_t AceInstantSortTreeBase::get_sort_key(uint32_t id) {
  if (id == kNone || id - idOffset == kNone) return kNone;
  if (!sortKeyCache) {
    uint32_t n = visible_nodes();
    std::unique_ptr<uint32_t[]> keys(new uint32_t[n ? n : 1]);
    // Nodes the walk does not reach keep kNone.
    for (uint32_t i = 0; i < n; ++i) keys[i] = kNone;
    DynStack<uint32_t> stack;
    stack_left_branch(start_node(), &stack);
    uint32_t rank = 0, previous = kNone;
    for (uint32_t taken = 0; stack.count > 0 && taken < n; ++taken) {
      uint32_t at = stack.pop();
      stack_left_branch(child(at, false), &stack);
      uint32_t anchor = node(at).anchor;
      // Testing taken first keeps the initial kNone in previous from matching a real anchor.
      rank = taken > 0 && anchor == previous ? rank + 1 : 1;
      previous = anchor;
      keys[at] = sortStep * anchor + rank;
    }
    sortKeyCache = std::move(keys);
    cacheSize = n;
  }
  // An id below the offset wraps round to a large index and fails the range check.
  uint32_t i = id - idOffset;
  return i < cacheSize ? sortKeyCache[i] : kNone;
}

void AceInstantSortTreeBase::trace(const char* operation, uint32_t root, uint32_t limit) const {
  if (!ace_instant_verbose()) return;
  AceReporter* r = AceReporter::use_default();
  r->printf("[IU_VERBOSE] %s AceInstantSortTree::rootIndex = %u\n", operation, root);
  r->printf("[IU_VERBOSE] %s AceInstantSortTree::nodeLimit = %u\n", operation, limit);
  r->printf("[IU_VERBOSE] %s AceInstantSortTree::sortKeyCache = %p\n", operation,
            static_cast<const void*>(sortKeyCache.get()));
}

int AceInstantSortTreeBase::create_snapshot(SnapshotIter* iter) const {
  // The root is read before the count, so the count includes the root node.
  uint32_t root = live_root(), n = nodeArray.count();
  iter->append(root);
  iter->append(n);
  trace("Create", root, n);
  return 2;
}

int AceInstantSortTreeBase::activate_snapshot(SnapshotIter* iter) {
  // The words are fetched in the order create_snapshot appended them. A null iter keeps the
  // present limits.
  if (iter) {
    rootIndex = iter->fetch();
    nodeLimit = iter->fetch();
  }
  sortKeyCache.reset();
  cacheSize = 0;
  trace("Activate", rootIndex, nodeLimit);
  return 2;
}

int AceInstantSortTreeBase::release_snapshot() {
  rootIndex = nodeLimit = kNone;
  trace("Release", rootIndex, nodeLimit);
  return 0;
}

// Skips this tree's two words so that the iterator stands at the next structure's words; the
// limits stay as they are.
int AceInstantSortTreeBase::clean_snapshot(SnapshotIter* iter) {
  iter->fetch();
  iter->fetch();
  trace("Clean", rootIndex, nodeLimit);
  return 2;
}

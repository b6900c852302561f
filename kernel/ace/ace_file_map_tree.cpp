/*
 * Sets up the two shared items of the tree and supplies the appends and rotations with which
 * insert and repair keep it balanced. A rotation changes nodes below the link it was reached by,
 * but never that link: it returns the subtree's new root, and the caller must store it in the
 * parent or the shared root. Failures are collected in failed_ and damaged_, which an insert
 * clears at its start.
 */
#include "kernel/ace/ace_file_map_tree.h"

#include "kernel/ace/ace_magic.h"

AceFileMapTreeBase::AceFileMapTreeBase(AceFileMapMem* memory)
    : map_mem_(memory), tree_arr_(memory, kBlockSize, AceFileMapTreeNode{kNone, 0, kNone, kNone}) {}

int AceFileMapTreeBase::create() {
  if (tree_arr_.create() != 0) return ACE_ERROR("treeArr.create()", -1, -1);
  auto* root = map_mem_->create_item<AceFileMapTreeRoot>();
  if (!root) return ACE_ERROR("sharedRoot = mapMem->create_item<AceFileMapTreeRoot>()", -1, -1);
  root->root = kNone;
  // Stored after root, with release order: whoever acquires this signature also sees the empty
  // tree.
  std::atomic_ref<uint32_t>(root->signature)
      .store(static_cast<uint32_t>(magic_number(AceFileMapTreeRoot::kTag)),
             std::memory_order_release);
  shared_root_ = root;
  return 0;
}

int AceFileMapTreeBase::load() {
  // The source and lines that the instant structures have always reported their loads under.
  if (tree_arr_.load() != 0)
    return ace_error("kernel/ace/ace_filemap_struct", 98, "treeArr.load()", -1, -1);
  shared_root_ = map_mem_->attach_item<AceFileMapTreeRoot>();
  if (!shared_root_)
    return ace_error("kernel/ace/ace_filemap_struct", 99,
                     "sharedRoot = mapMem->attach_item<AceFileMapTreeRoot>()", -1, -1);
  return 0;
}

int32_t AceFileMapTreeBase::height(uint32_t i) {
  AceFileMapTreeNode* n = node(i);
  return n ? load_height(n->height) : 0;
}

uint32_t AceFileMapTreeBase::append_node(uint32_t id, int32_t height, uint32_t left,
                                         uint32_t right) {
  // The array stores the whole node before it raises the count; the caller links it after.
  uint32_t i = tree_arr_.append(AceFileMapTreeNode{id, height, left, right});
  if (i == kNone) {
    // A rotation that gets kNone here still returns a usable index, so only this flag lets insert
    // report the failure.
    failed_ = true;
    return ACE_ERROR("treeArr.append(node)", -1, kNone);
  }
  return i;
}

uint32_t AceFileMapTreeBase::broken_link(uint32_t value) {
  // damaged_ keeps insert_at from storing links or heights on its way back up.
  failed_ = damaged_ = true;
  return ACE_ERROR("link < treeArr.count()", -1, value);
}

// Example: a has no left child, r has no left child and a right one of height 1. Then h is 0, the
// copy gets height 1 and r gets 2.
uint32_t AceFileMapTreeBase::rotate_left(uint32_t a) {
  AceFileMapTreeNode* na = node(a);
  if (!na) return broken_link(a);
  uint32_t r = load_link(na->right);
  AceFileMapTreeNode* nr = node(r);
  if (!nr) return r == kNone ? a : broken_link(a);
  uint32_t a_left = load_link(na->left), r_left = load_link(nr->left);
  int32_t hl = height(a_left), hrl = height(r_left);
  int32_t h = hl > hrl ? hl : hrl;
  // a itself stays as it is: a reader on it still reaches r and everything below.
  uint32_t copy = append_node(na->id, h + 1, a_left, r_left);
  if (copy == kNone) return a;
  // From the old a, the path through r now meets a's id again in the copy; walk_from drops the
  // repeat by its bounds.
  store_link(nr->left, copy);
  int32_t hrr = height(load_link(nr->right));
  store_height(nr->height, 1 + (h + 1 > hrr ? h + 1 : hrr));
  return r;
}

uint32_t AceFileMapTreeBase::rotate_right(uint32_t a) {
  AceFileMapTreeNode* na = node(a);
  if (!na) return broken_link(a);
  uint32_t l = load_link(na->left);
  AceFileMapTreeNode* nl = node(l);
  if (!nl) return l == kNone ? a : broken_link(a);
  uint32_t l_right = load_link(nl->right), a_right = load_link(na->right);
  int32_t hlr = height(l_right), hr = height(a_right);
  int32_t h = hlr > hr ? hlr : hr;
  uint32_t copy = append_node(na->id, h + 1, l_right, a_right);
  if (copy == kNone) return a;
  store_link(nl->right, copy);
  int32_t hll = height(load_link(nl->left));
  store_height(nl->height, 1 + (h + 1 > hll ? h + 1 : hll));
  return l;
}

// Reads only the children's heights, so they must be right already; repair therefore works from
// the bottom up.
uint32_t AceFileMapTreeBase::rebalance(uint32_t a) {
  AceFileMapTreeNode* na = node(a);
  if (!na) return broken_link(a);
  uint32_t left = load_link(na->left), right = load_link(na->right);
  int32_t hl = height(left), hr = height(right);
  if (hl - hr > 1) {
    AceFileMapTreeNode* l = node(left);
    // A tie takes the single rotation: with 2 and 2 under l and 1 on the right, the copy gets 3
    // and l gets 4, in balance.
    if (l && height(load_link(l->left)) < height(load_link(l->right)))
      store_link(na->left, rotate_left(left));
    // Reads na->left again and so picks up the child just stored.
    return rotate_right(a);
  }
  if (hr - hl > 1) {
    AceFileMapTreeNode* r = node(right);
    if (r && height(load_link(r->right)) < height(load_link(r->left)))
      store_link(na->right, rotate_right(right));
    return rotate_left(a);
  }
  return a;
}

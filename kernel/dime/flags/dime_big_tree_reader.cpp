/*
 * Walks the tree without recursion: stack_ holds the inner nodes above the current leaf with the
 * child taken on each, and leafLine_ is the entry within the leaf. get_line first hands out ids
 * still pending for the current name and calls step when none is left.
 */
#include "kernel/dime/flags/dime_big_tree_reader.h"

BigTreeReader::BigTreeReader(AceBigTree<long long>* tree, const std::vector<int32_t>* same_name)
    : sameName_(same_name) {
  if (tree && tree->root) descend(tree->root);
}

void BigTreeReader::descend(Node* node) {
  while (node && !node->leaf) {
    if (node->count <= 0) {
      node = nullptr;
      break;
    }
    stack_.emplace_back(node, 0);
    node = node->entries()[0].child;
  }
  leaf_ = node;
  // One before the first entry, since step increments before it looks.
  leafLine_ = -1;
}

bool BigTreeReader::step() {
  while (leaf_) {
    if (++leafLine_ < leaf_->count) return true;
    // The leaf is done: on to the next child of the nearest inner node that has one.
    leaf_ = nullptr;
    while (!stack_.empty()) {
      auto& [node, child] = stack_.back();
      if (++child < node->count) {
        // Fetched before descend runs, because descend may grow stack_ and so invalidate the
        // references node and child.
        Node* next = node->entries()[child].child;
        descend(next);
        break;
      }
      stack_.pop_back();
    }
  }
  return false;
}

int BigTreeReader::get_line(const char** string, uint32_t* id, long long* position) {
  // The walk has not moved since the name was first handed over, so leafLine_ still points at its
  // key. With 7 in the tree, same_name[7] = 3 and same_name[3] = 0, the name goes out with 7 and
  // then with 3.
  if (pendingId_ > 0 && leaf_) {
    const int32_t current = pendingId_;
    pendingId_ = sameName_ && static_cast<size_t>(current) < sameName_->size()
                     ? (*sameName_)[static_cast<size_t>(current)]
                     : 0;
    *string = leaf_->entries()[leafLine_].key;
    *id = static_cast<uint32_t>(current);
    *position = lineNumber_++;
    return 1;
  }
  while (step()) {
    const Node::Entry& e = leaf_->entries()[leafLine_];
    if (!e.key || !*e.key || e.value <= 0) continue;
    const int32_t current = static_cast<int32_t>(e.value);
    pendingId_ = sameName_ && static_cast<size_t>(current) < sameName_->size()
                     ? (*sameName_)[static_cast<size_t>(current)]
                     : 0;
    *string = e.key;
    *id = static_cast<uint32_t>(current);
    *position = lineNumber_++;
    return 1;
  }
  return 0;
}

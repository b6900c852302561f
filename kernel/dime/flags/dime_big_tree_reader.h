#pragma once
// The reader that feeds the flag-name index: it walks the ordered tree of flag names that
// compilation fills (flag name -> the flag id given last) leaf by leaf in key order and hands
// over each name with its flag id, the running line number as position.
//
//   BigTreeReader reader(&name_tree, &helper.same_name);
//   flagNames->make(&reader, nullptr, 100, TeraAuto::REVERSE, rep, nullptr, nullptr);
//
// A name that several domains share holds only its latest id in the tree; with the chain of
// earlier ids of the same name (`OffsetHelper::same_name`) the name is handed over once per
// id. The tree's empty first key is no name and is skipped. `rewind` and `get_estimate` are
// the defaults: the index reads its input once. The tree must not change during the walk.

#include <cstdint>
#include <utility>
#include <vector>

#include "kernel/ace/ace_bigtree.h"
#include "kernel/tera/store/tera_reader.h"

// Nothing throws but allocation.
class BigTreeReader : public TeraReader {
 public:
  // `same_name` (may be null): per flag id the earlier id of the same name, 0 at the end.
  explicit BigTreeReader(AceBigTree<long long>* tree,
                         const std::vector<int32_t>* same_name = nullptr);

  // 1 with the next name and one of its flag ids; 0 after the last.
  [[nodiscard]] int get_line(const char** string, uint32_t* id, long long* position) override;

 private:
  using Node = AceBigSet<long long>;
  // Steps to the next leaf entry; false at the end of the tree.
  bool step();
  // Goes down the first children from `node` to a leaf.
  void descend(Node* node);

  const std::vector<int32_t>* sameName_;
  int leafLine_ = -1;  // entry of the current leaf
  Node* leaf_ = nullptr;
  std::vector<std::pair<Node*, int>> stack_;  // inner nodes with the child taken on each
  long long lineNumber_ = 0;
  int32_t pendingId_ = 0;  // the next id of the current name's chain, 0 for none
};

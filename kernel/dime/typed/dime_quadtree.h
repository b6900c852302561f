#pragma once
// Persistent point quadtree with a best-first distance search. Built once from the sorted cell
// indexes of all points on one level (dime_cord.h), saved as a "QTRE1" block and used in place
// after a mapped load. `find` answers a query box with the points ordered by distance, each
// scored by `DimeCord::dist2cred`, and stops at the first quality the result refuses, so its
// cost follows the accepted candidates, not the size of the tree.
//
// Layout: the leaf indexes ascending (equal ones for points sharing a cell), and the inner
// nodes {cell, representative} in strictly descending cell order with the root last. A cell's
// representative is the cell itself when two or more leaf entries or child cells lie directly
// below it (a branching cell), else its only child's representative; a leaf represents itself.
// Only the root and the inner cells whose parent branches are listed: chains of single
// children are compressed into the representatives, and a walker always stands on one.
//
//   DimeQuadTree tree;
//   tree.make(indexes, n);                          // ascending, all on one level
//   TeraResult result(query, 190, 100, 255, nullptr);
//   tree.find(&result, DimeBox("10,10;20,20"), DimeCord::half_dist_sigma(5), 0, zero, unit);
//
// Candidates are unresolved: entry number = position in the leaf array, string = the raw
// point "x,y"; the caller resolves positions to records.

#include <cstdint>
#include <functional>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_owned_array.h"
#include "kernel/ace/ace_wrap.h"
#include "kernel/dime/typed/dime_cord.h"

class TeraResult;

// Throws: save passes on what writing throws; the rest fails by value.
class DimeQuadTree : public AceWrap, public AceAttach {
 public:
  struct QuadNode {
    int64_t index;  // the cell
    int64_t repr;   // its representative
    // 1 when a's index is smaller, -1 when larger: the order of the descending node list.
    static int cmp(const QuadNode& a, const QuadNode& b) {
      return a.index < b.index ? 1 : a.index > b.index ? -1 : 0;
    }
  };
  // One entry of the search heap.
  struct QuadWalker {
    int64_t index;  // a representative cell
    int64_t sep;    // its squared separation from the query box
    // Smallest separation first.
    static int cmp(QuadWalker a, QuadWalker b) {
      return a.sep > b.sep ? 1 : a.sep < b.sep ? -1 : 0;
    }
  };

  DimeQuadTree() = default;
  ~DimeQuadTree() override;

  // Builds from `count` cell indexes, ascending and all on one level of at most
  // DimeCord::kMaxLevel; the leaf count. 0 and no change for a count of 0; -1 after an error
  // line, and no change, for indexes that are not ascending, negative or of mixed levels.
  [[nodiscard]] int make(const int64_t* indexes, int count);
  // Adds the points near the raw query box to `result`, best first: the query is normalised
  // with `zero` and `unit` (as the tree's points were) and every leaf whose own cell scores at
  // or above the result's threshold is added once with that quality. Returns 0.
  int find(TeraResult* result, const DimeBox& query, double sigma, int hit_circle,
           const DimeCord& zero, const DimeCord& unit) const;
  // The same walk for a caller that keeps its own candidates: every leaf position whose cell's
  // quality `accept` takes goes to `visit` with that quality; the walk ends at the first
  // quality of a subtree that `accept` refuses. Returns 0.
  [[nodiscard]] int find_each(const DimeBox& query, double sigma, int hit_circle,
                              const DimeCord& zero, const DimeCord& unit,
                              const std::function<bool(int)>& accept,
                              const std::function<void(int64_t, int)>& visit) const;

  [[nodiscard]] int save(AceFile* file) const override;
  // The block, checked before use; -1 after an error line for a wrong tag or a block that is
  // no consistent tree, and the tree is then as after construction.
  [[nodiscard]] int read(AceFile* file) override;
  // Frees both arrays (nothing of a mapping) and zeroes the counts.
  void clean();
  // The arrays point into a loaded file.
  bool mapped() const { return leaves.borrowed() || inner.borrowed(); }

  // The level of the points plus 1; 0 for an empty tree.
  int32_t depth = 0;
  // First index of the leaf level: below it a cell is inner, from it on a leaf.
  int64_t first_leaf = 0;
  int32_t num_inner = 0;
  int32_t num_leaves = 0;
  AceOwnedArray<int64_t> leaves;
  AceOwnedArray<QuadNode> inner;

 private:
  [[nodiscard]] int read_block(AceFile* file);
  [[nodiscard]] int check_loaded() const;
  // Fills `level_begin_` from the node list.
  void find_levels();

  // Where each level's run of the node list begins; [k - 1] is where level k's run ends (the
  // root, level 0, stands alone at the end). Kept beside the arrays, not saved.
  int32_t level_begin_[DimeCord::kMaxLevel + 2] = {};
};

#include "kernel/dime/typed/dime_quadtree.h"

#include <algorithm>
#include <functional>
#include <iterator>
#include <vector>

#include "kernel/ace/ace_dyn.h"
#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_file.h"
#include "kernel/tera/result/tera_result.h"

static_assert(sizeof(DimeQuadTree::QuadNode) == 16, "inner nodes are saved as two int64");
static_assert(sizeof(DimeQuadTree::QuadWalker) == 16, "walkers are 16-byte heap entries");

namespace {

struct WalkerOrder {
  int operator()(DimeQuadTree::QuadWalker a, DimeQuadTree::QuadWalker b) const {
    return DimeQuadTree::QuadWalker::cmp(a, b);
  }
};

// Squared separation between a cell of a tree of leaf level `level` and a grid box.
int64_t cell_sep(int64_t cell, int level, const DimeBox& box) {
  int64_t cx, cy;
  int shift = level - dime_cell::decode(cell, &cx, &cy);
  const int64_t x0 = cx << shift, y0 = cy << shift, side = int64_t{1} << shift;
  return dime_cell::sqrd(dime_cell::gap(x0, x0 + side, box.x0, box.x1),
                         dime_cell::gap(y0, y0 + side, box.y0, box.y1));
}

// The first position in [0, n) whose key is not `before` the target (keys ordered so that
// `before` holds for a prefix), branch-free: the halving steps do not depend on the outcomes,
// so the probes of the next two steps are fetched while the current one loads. Both arrays of
// a large tree miss the cache in the last steps of every lookup.
template <class T, class Before>
int64_t first_not_before(const T* base, int64_t n, Before before) {
  if (n <= 0) return 0;
  const T* at = base;
  while (n > 1) {
    const int64_t half = n >> 1;
    __builtin_prefetch(at + (half >> 1));
    __builtin_prefetch(at + half + (half >> 1));
    at = before(at[half - 1]) ? at + half : at;
    n -= half;
  }
  return (at - base) + (before(*at) ? 1 : 0);
}

// The same, searched outward from `finger` (a position found before) and then bisected: the
// search expands cells near each other one after the other, so the next position is mostly
// close to the last one, in lines the cache still holds.
template <class T, class Before>
int64_t first_not_before_from(const T* base, int64_t n, int64_t finger, Before before) {
  if (finger < 0 || finger > n) return first_not_before(base, n, before);
  // The answer lies in (lo, hi].
  int64_t lo, hi;
  if (finger < n && before(base[finger])) {
    lo = finger;
    for (int64_t step = 1;; step *= 2) {
      hi = lo + step;
      if (hi >= n) {
        hi = n;
        break;
      }
      if (!before(base[hi])) break;
      lo = hi;
    }
  } else {
    hi = finger;
    for (int64_t step = 1;; step *= 2) {
      lo = hi - step;
      if (lo < 0) {
        lo = -1;
        break;
      }
      if (before(base[lo])) break;
      hi = lo;
    }
  }
  return lo + 1 + first_not_before(base + lo + 1, hi - lo - 1, before);
}

// Groups the pairs of one level (descending by cell) by parent into the next level. A group of
// one passes its representative up; a larger group makes the parent branch, and its pairs go to
// the node list.
void merge_level(const std::vector<DimeQuadTree::QuadNode>& level,
                 std::vector<DimeQuadTree::QuadNode>* next,
                 std::vector<DimeQuadTree::QuadNode>* nodes) {
  next->clear();
  for (size_t i = 0; i < level.size();) {
    const int64_t parent = dime_cell::parent(level[i].index);
    size_t end = i + 1;
    while (end < level.size() && dime_cell::parent(level[end].index) == parent) ++end;
    if (end - i == 1) {
      next->push_back({parent, level[i].repr});
    } else {
      next->push_back({parent, parent});
      nodes->insert(nodes->end(), level.begin() + static_cast<std::ptrdiff_t>(i),
                    level.begin() + static_cast<std::ptrdiff_t>(end));
    }
    i = end;
  }
}

}  // namespace

DimeQuadTree::~DimeQuadTree() {
  clean();
}

void DimeQuadTree::clean() {
  std::fill(std::begin(level_begin_), std::end(level_begin_), 0);
  leaves.reset();
  inner.reset();
  depth = 0;
  first_leaf = 0;
  num_inner = 0;
  num_leaves = 0;
}

int DimeQuadTree::make(const int64_t* indexes, int count) {
  if (count <= 0) return 0;
  if (!indexes) return ACE_ERROR("indexes", -1, -1);
  const int level = dime_cell::level_of(indexes[count - 1]);
  if (indexes[0] < 0 || level > DimeCord::kMaxLevel)
    return ACE_ERROR("cell indexes of a level 0..31", level, -1);
  // Indexes of one level, ascending: the bisections of `find` and the level merge rely on it.
  const int64_t first = dime_cell::first_of_level(level);
  for (int i = 0; i < count; ++i)
    if (indexes[i] < first || (i > 0 && indexes[i] < indexes[i - 1]))
      return ACE_ERROR("cell indexes ascending on one level", i, -1);

  // The leaf level's parents, walked from the largest index down; equal indexes count apart.
  std::vector<QuadNode> current, next, nodes;
  for (int i = count - 1; i >= 0;) {
    const int64_t parent = dime_cell::parent(indexes[i]);
    int j = i;
    while (j > 0 && dime_cell::parent(indexes[j - 1]) == parent) --j;
    current.push_back({parent, i == j ? indexes[i] : parent});
    i = j - 1;
  }
  // Every step climbs one level, so at most `level` steps reach the root's single pair.
  while (current.size() >= 2) {
    merge_level(current, &next, &nodes);
    current.swap(next);
  }
  nodes.push_back({0, current[0].repr});

  clean();
  leaves.assign(indexes, count);
  inner.assign(nodes.data(), static_cast<int64_t>(nodes.size()));
  depth = level + 1;
  first_leaf = first;
  num_leaves = count;
  num_inner = static_cast<int32_t>(nodes.size());
  find_levels();
  return count;
}

int DimeQuadTree::find(TeraResult* result, const DimeBox& query, double sigma, int hit_circle,
                       const DimeCord& zero, const DimeCord& unit) const {
  if (num_leaves <= 0 || !result) return 0;
  const int64_t* leaf = leaves;
  return find_each(
      query, sigma, hit_circle, zero, unit,
      [result](int quality) { return result->accept(quality); },
      [&](int64_t position, int quality) {
        DimeCord point;
        point.set(leaf[position]);
        point.scale(zero, unit);
        TeraCand* cand = TeraCand::create_entry_cand(static_cast<int>(position));
        cand->string = point.print(&result->arena.arena);
        result->add(quality, cand);
      });
}

int DimeQuadTree::find_each(const DimeBox& query, double sigma, int hit_circle,
                            const DimeCord& zero, const DimeCord& unit,
                            const std::function<bool(int)>& accept,
                            const std::function<void(int64_t, int)>& visit) const {
  if (num_leaves <= 0) return 0;
  DimeBox box = query;
  box.normalize(zero, unit);
  const int level = depth - 1;
  const int64_t* leaf = leaves;
  const QuadNode* node = inner;

  // The last positions found: of a leaf, and of a node per level.
  int64_t leaf_finger = -1;
  int64_t node_finger[DimeCord::kMaxLevel + 2];
  std::fill(std::begin(node_finger), std::end(node_finger), -1);

  DynHeap<QuadWalker, WalkerOrder> heap(WalkerOrder{}, 2);
  const int64_t root = node[num_inner - 1].repr;
  heap.insert({root, cell_sep(root, level, box)});
  while (heap.count > 0) {
    const QuadWalker walker = heap.fetch_min();
    const int quality = DimeCord::dist2cred(static_cast<double>(walker.sep), sigma, hit_circle);
    // Every walker left is at least as far away: none can be accepted either.
    if (!accept(quality)) break;
    const int64_t cell = walker.index;
    if (cell >= first_leaf) {
      // A leaf represents itself; all entries of a shared cell come back (only a tree of
      // level 0 can hold equal leaves under a leaf representative).
      int64_t at =
          first_not_before_from(leaf, num_leaves, leaf_finger, [&](int64_t v) { return v < cell; });
      leaf_finger = at;
      for (; at < num_leaves && leaf[at] == cell; ++at) visit(at, quality);
    } else if (4 * cell + 1 < first_leaf) {
      // The listed children stand together in the descending list, just before the first node
      // below 4 * cell + 1.
      const int64_t lowest = 4 * cell + 1;
      // Only the nodes of the children's level: the upper levels' short runs stay in the cache.
      const int child_level = dime_cell::level_of(lowest);
      const int64_t from = level_begin_[child_level];
      const int64_t count = level_begin_[child_level - 1] - from;
      int64_t& finger = node_finger[child_level];
      int64_t at = from + first_not_before_from(node + from, count, finger, [&](const QuadNode& n) {
                     return n.index >= lowest;
                   });
      finger = at - from;
      for (--at; at >= from && dime_cell::parent(node[at].index) == cell; --at)
        heap.insert({node[at].repr, cell_sep(node[at].repr, level, box)});
    } else {
      const int64_t lowest = 4 * cell + 1;
      int64_t at = first_not_before_from(leaf, num_leaves, leaf_finger,
                                         [&](int64_t v) { return v < lowest; });
      leaf_finger = at;
      for (; at < num_leaves && dime_cell::parent(leaf[at]) == cell; ++at) {
        const int q = DimeCord::dist2cred(static_cast<double>(cell_sep(leaf[at], level, box)),
                                          sigma, hit_circle);
        if (accept(q)) visit(at, q);
      }
    }
  }
  return 0;
}

int DimeQuadTree::save(AceFile* file) const {
  if (file->put_magic("QTRE1") < 0) return ACE_ERROR("file->put_magic(\"QTRE1\")", -1, -1);
  file->put_int(depth);
  file->put_huge(static_cast<long long>(first_leaf));
  file->put_int(num_leaves);
  file->put_int(num_inner);
  if (num_leaves > 0) {
    file->mem_point("Leave Nodes");
    file->write(int64_t{num_leaves} * 8, leaves.get(), 8);
  }
  if (num_inner > 0) {
    file->mem_point("Inner Nodes");
    file->write(int64_t{num_inner} * 16, inner.get(), 8);
  }
  return 0;
}

int DimeQuadTree::read(AceFile* file) {
  clean();
  try {
    if (file->get_magic("QTRE1") < 0) return ACE_ERROR("file->get_magic(\"QTRE1\")", -1, -1);
  } catch (const AceException&) {
    return ACE_ERROR("file->get_magic(\"QTRE1\")", -1, -1);
  }
  int rc;
  try {
    rc = read_block(file);
  } catch (const AceException&) {
    rc = ACE_ERROR("QTRE1 block within the file", -1, -1);
  }
  if (rc < 0) {
    clean();
    return ACE_ERROR("read_block(file)", rc, -1);
  }
  return 0;
}

// The header first: counts that fit the depth are checked before any array is sized.
int DimeQuadTree::read_block(AceFile* file) {
  const int d = file->get_int();
  const long long first = file->get_huge();
  const int n = file->get_int();
  const int m = file->get_int();
  if (d < 0 || d > DimeCord::kMaxLevel + 1) return ACE_ERROR("depth 0..32", d, -1);
  if (d == 0) {
    if (first != 0 || n != 0 || m != 0) return ACE_ERROR("empty tree without nodes", -1, -1);
    return 0;
  }
  if (first != dime_cell::first_of_level(d - 1)) return ACE_ERROR("first leaf of the depth", d, -1);
  // Listed nodes have distinct representatives: branching cells (fewer than n) or single leaves.
  if (n < 1 || m < 1 || m > 2 * static_cast<int64_t>(n) - 1)
    return ACE_ERROR("leaf and inner node counts", m, -1);
  file->mem_point("Leave Nodes");
  if (leaves.read(file, n) < 0) return ACE_ERROR("leaves.read(file, n)", n, -1);
  file->mem_point("Inner Nodes");
  if (inner.read(file, m) < 0) return ACE_ERROR("inner.read(file, m)", m, -1);
  depth = d;
  first_leaf = first;
  num_leaves = n;
  num_inner = m;
  if (check_loaded() < 0) return -1;
  find_levels();
  return 0;
}

void DimeQuadTree::find_levels() {
  // Deeper levels come first; level k runs from level_begin_[k] up to level_begin_[k - 1].
  const QuadNode* begin = inner.get();
  level_begin_[0] = num_inner - 1;
  for (int k = 1; k <= DimeCord::kMaxLevel; ++k) {
    const int64_t above = dime_cell::first_of_level(k + 1);
    level_begin_[k] = static_cast<int32_t>(
        std::partition_point(begin, begin + num_inner,
                             [&](const QuadNode& n) { return n.index >= above; }) -
        begin);
  }
}

// What `find` relies on: leaves ascending on the leaf level (bisection), nodes strictly
// descending with the root last (child lookup), and every representative the node's own cell
// or a cell below it on a level of the tree, so that walkers only ever descend.
int DimeQuadTree::check_loaded() const {
  const int level = depth - 1;
  const int64_t last_leaf = dime_cell::first_of_level(level + 1) - 1;
  auto listed = [&](int64_t cell) {
    const QuadNode* begin = inner.get();
    const QuadNode* end = begin + num_inner;
    const QuadNode* at =
        std::partition_point(begin, end, [&](const QuadNode& node) { return node.index > cell; });
    return at != end && at->index == cell;
  };
  for (int i = 0; i < num_leaves; ++i)
    if (leaves[i] < first_leaf || leaves[i] > last_leaf || (i > 0 && leaves[i] < leaves[i - 1]))
      return ACE_ERROR("leaf indexes ascending on the leaf level", i, -1);
  if (inner[num_inner - 1].index != 0) return ACE_ERROR("root node last", num_inner, -1);
  for (int i = 0; i + 1 < num_inner; ++i)
    if (inner[i].index >= first_leaf || inner[i].index <= inner[i + 1].index)
      return ACE_ERROR("inner nodes strictly descending above the leaves", i, -1);
  for (int i = 0; i < num_inner; ++i) {
    const QuadNode& n = inner[i];
    if (n.repr < n.index || n.repr > last_leaf)
      return ACE_ERROR("representative within the tree", i, -1);
    // The chain from the node down to its representative holds no other listed node: then
    // no two nodes share a representative, every cell is walked at most once and a search
    // costs at most the nodes and leaves of the tree.
    int64_t up = n.repr;
    for (int steps = dime_cell::level_of(n.repr) - dime_cell::level_of(n.index); steps > 0;
         --steps) {
      if (up < first_leaf && listed(up)) return ACE_ERROR("representative not listed", i, -1);
      up = dime_cell::parent(up);
    }
    if (up != n.index) return ACE_ERROR("representative below its node", i, -1);
  }
  return 0;
}

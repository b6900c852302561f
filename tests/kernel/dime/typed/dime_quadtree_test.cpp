/*
 * Checks the quadtree by computing answers a second, slower way: a plain tree built with maps
 * stands against make(), and a scan over all leaves stands against find(). Points go through a
 * Grid to sorted cell indexes, make() turns these into a tree, and run_find() brings the search
 * result into a sorted list that can be compared directly. Trees are also saved and loaded by
 * stream, buffer and mapping. Refused input is tested for its after-effects: a refused make()
 * keeps the old tree, while a refused load empties it. Fixed seeds make a failing round
 * repeatable.
 */
#include "kernel/dime/typed/dime_quadtree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "kernel/ace/ace_file.h"
#include "kernel/ace/ace_wrap.h"
#include "kernel/tera/result/tera_result.h"
#include "testing/quiet_reporter.h"
#include "testing/succeeded.h"
#include "testing/temp_dir.h"

namespace {

using Node = DimeQuadTree::QuadNode;

// One candidate as the result holds it: quality, leaf position, raw point.
using Found = std::tuple<int, int, std::string>;

// The order of the linked groups and candidates depends on the search, so the list is sorted
// before it is compared. Duplicates stay in, so a leaf reported twice shows up as a difference. A
// std::string cannot be built from null, hence the "<null>" text.
std::vector<Found> found_in(const TeraResult& result) {
  std::vector<Found> out;
  for (TeraCandGroup* g = result.groups; g; g = g->next)
    for (TeraCand* c = g->cands; c; c = c->next)
      out.emplace_back(g->qual, c->num, c->string ? c->string : "<null>");
  std::sort(out.begin(), out.end());
  return out;
}

struct Grid {
  DimeCord zero{0, 0};
  DimeCord unit{1, 1};
};

// Sorted cell indexes of raw points on the level the largest grid point needs.
std::vector<int64_t> indexes_of(const std::vector<DimeCord>& raw, const Grid& grid) {
  // Two passes are needed: a cell's index depends on the level, and the level is known only after
  // all points have been seen. Points that share a cell give equal indexes, which are kept as
  // separate leaves.
  int level = 0;
  std::vector<DimeCord> cells;
  for (DimeCord p : raw) {
    p.normalize(grid.zero, grid.unit);
    level = std::max(level, p.min_level());
    cells.push_back(p);
  }
  std::vector<int64_t> out;
  for (const DimeCord& p : cells) out.push_back(p.get_index(level));
  std::sort(out.begin(), out.end());
  return out;
}

// The plain quadtree: every cell that holds points with its children, single-child chains
// then removed by moving representatives up.
std::vector<Node> reference_nodes(const std::vector<int64_t>& leaves) {
  // Needs at least one leaf, and all of them on one level, so the last one speaks for the rest. On
  // level 0 the root is itself the leaf cell.
  const int level = dime_cell::level_of(leaves.back());
  if (level == 0) return {{0, 0}};
  std::map<int64_t, std::set<int64_t>> children;  // inner cell -> child cells
  std::map<int64_t, int> entries;                 // leaf-parent cell -> leaf entries
  for (int64_t leaf : leaves) {
    // `entries` counts equal leaves separately, while the set in `children` holds a cell once. Two
    // points in one cell must count as a branch just above the leaves, which the set alone would
    // miss.
    ++entries[dime_cell::parent(leaf)];
    children[dime_cell::parent(leaf)].insert(leaf);
    // Links each ancestor to its parent and stops at cell 0, the root. Leaf 20, for example, adds
    // 4 to the children of 0.
    for (int64_t c = dime_cell::parent(leaf); c > 0; c = dime_cell::parent(c))
      children[dime_cell::parent(c)].insert(c);
  }
  auto branches = [&](int64_t cell) {
    return dime_cell::level_of(cell) == level - 1 ? entries[cell] >= 2 : children[cell].size() >= 2;
  };
  // Walks down past cells with one child to the first cell that branches, or to a leaf. With
  // leaves 5 and 20, cells 1 and 4 hold one leaf each, so their representatives are 5 and 20, and
  // the list becomes {4,20}, {1,5}, {0,0}.
  std::function<int64_t(int64_t)> repr = [&](int64_t cell) -> int64_t {
    if (dime_cell::level_of(cell) == level) return cell;
    return branches(cell) ? cell : repr(*children[cell].begin());
  };
  std::vector<Node> out;
  // A cell is listed only if its parent branches; otherwise a representative further up already
  // reaches past it. Leaf cells are not keys of `children`, so they get no node.
  for (const auto& [cell, kids] : children)
    if (cell != 0 && branches(dime_cell::parent(cell))) out.push_back({cell, repr(cell)});
  std::sort(out.begin(), out.end(), [](const Node& a, const Node& b) { return a.index > b.index; });
  // The root is listed even when it does not branch: a lone leaf 7 gives just {0,7}. Index 0 is
  // the smallest, so adding it last keeps the descending order.
  out.push_back({0, repr(0)});
  return out;
}

std::vector<Node> nodes_of(const DimeQuadTree& tree) {
  return std::vector<Node>(tree.inner.get(), tree.inner.get() + tree.num_inner);
}

bool same_nodes(const std::vector<Node>& a, const std::vector<Node>& b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](const Node& x, const Node& y) {
           return x.index == y.index && x.repr == y.repr;
         });
}

std::string describe(const std::vector<Node>& nodes) {
  std::string s;
  for (const Node& n : nodes)
    s += "{" + std::to_string(n.index) + "," + std::to_string(n.repr) + "}";
  return s;
}

// `box` is in raw coordinates. `num_cands` and `max_dist` can lift the final threshold above
// `min_value`; the tests pass 1000000 and 255 where no such limit is wanted.
struct Query {
  DimeBox box;
  double sigma;
  int hit;
  int min_value;
  int num_cands;
  int max_dist;
};

std::vector<Found> run_find(const DimeQuadTree& tree, const Query& q, const Grid& grid,
                            int* final_min = nullptr) {
  // Each search gets a new result, because result.min_value may rise during find(); `final_min`
  // hands out the last value for the brute-force comparison.
  TeraResult result("query", q.min_value, q.num_cands, q.max_dist, nullptr);
  EXPECT_EQ(tree.find(&result, q.box, q.sigma, q.hit, grid.zero, grid.unit), 0);
  if (final_min) *final_min = result.min_value;
  return found_in(result);
}

// Every leaf scored on its own cell against the normalised query, kept at `min_value` or above.
std::vector<Found> brute_force(const std::vector<int64_t>& leaves, const Query& q, const Grid& grid,
                               int min_value) {
  DimeBox box = q.box;
  box.normalize(grid.zero, grid.unit);
  std::vector<Found> out;
  for (size_t i = 0; i < leaves.size(); ++i) {
    DimeCord p;
    p.set(leaves[i]);
    // A leaf counts as a whole cell, one unit wide, not as a point. Cell 5,5 reaches to 6,6, so it
    // touches a box that starts at 6,6 and has distance 0.
    DimeBox cell(p.x, p.y, p.x + 1, p.y + 1);
    int quality = DimeCord::dist2cred(static_cast<double>(cell.sep_sqrd(box)), q.sigma, q.hit);
    if (quality < min_value) continue;
    // Must come after the scoring, which works in grid units. Since p is rebuilt from the index
    // alone, the text shows the cell's corner and not the place inside the cell where the point
    // once lay.
    p.scale(grid.zero, grid.unit);
    char text[DimeCord::kPrintSize];
    p.print_to(text);
    out.emplace_back(quality, static_cast<int>(i), text);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Raw points of one shape on a grid, all at non-negative grid coordinates.
std::vector<DimeCord> random_points(std::mt19937& rng, int shape, const Grid& grid) {
  // Puts a raw point somewhere inside cell gx,gy. With zero 100 and unit 10, gx 3 gives 130 to
  // 139, and all of these belong to cell 3.
  auto raw = [&](int64_t gx, int64_t gy) {
    const int32_t jitter_x = grid.unit.x > 1 ? static_cast<int32_t>(rng() % grid.unit.x) : 0;
    const int32_t jitter_y = grid.unit.y > 1 ? static_cast<int32_t>(rng() % grid.unit.y) : 0;
    return DimeCord(static_cast<int32_t>(grid.zero.x + gx * grid.unit.x + jitter_x),
                    static_cast<int32_t>(grid.zero.y + gy * grid.unit.y + jitter_y));
  };
  std::vector<DimeCord> out;
  const int span = 1 << (1 + rng() % 10);
  switch (shape) {
    case 0: {  // towns: clusters of varying spread
      const int towns = 1 + static_cast<int>(rng() % 6);
      for (int t = 0; t < towns; ++t) {
        std::normal_distribution<double> spread(0, 1 + rng() % 8);
        const int cx = static_cast<int>(rng() % span), cy = static_cast<int>(rng() % span);
        for (int i = 0, n = 1 + static_cast<int>(rng() % 40); i < n; ++i)
          out.push_back(raw(std::max(0, cx + static_cast<int>(spread(rng))),
                            std::max(0, cy + static_cast<int>(spread(rng)))));
      }
      break;
    }
    case 1: {  // several points in one cell, next to a few others
      const int cx = static_cast<int>(rng() % span), cy = static_cast<int>(rng() % span);
      for (int i = 0, n = 2 + static_cast<int>(rng() % 5); i < n; ++i) out.push_back(raw(cx, cy));
      for (int i = 0, n = static_cast<int>(rng() % 4); i < n; ++i)
        out.push_back(raw(rng() % span, rng() % span));
      break;
    }
    case 2:  // one point
      out.push_back(raw(rng() % span, rng() % span));
      break;
    case 3: {  // all on one line
      const int y = static_cast<int>(rng() % span);
      for (int i = 0, n = 2 + static_cast<int>(rng() % 30); i < n; ++i)
        out.push_back(raw(rng() % span, y));
      break;
    }
    default: {  // a full grid of 2^k by 2^k
      // The side is 1, 2, 4 or 8. Side 1 gives the lone cell 0,0 and so a tree of level 0; larger
      // sides fill every level, so there are no single-child chains to remove.
      const int side = 1 << (rng() % 4);
      for (int x = 0; x < side; ++x)
        for (int y = 0; y < side; ++y) out.push_back(raw(x, y));
      break;
    }
  }
  return out;
}

Query random_query(std::mt19937& rng, const Grid& grid) {
  // Coordinates move in half cells from 512 cells below the grid's zero to about 3583 above it, so
  // queries can fall before, among and beyond the points.
  const int reach = 1 << 12;
  auto coord = [&](int32_t zero, int32_t unit) {
    return static_cast<int32_t>(zero +
                                (static_cast<int>(rng() % (2 * reach)) - reach / 4) * unit / 2);
  };
  DimeCord a(coord(grid.zero.x, grid.unit.x), coord(grid.zero.y, grid.unit.y));
  DimeCord b =
      rng() % 3 ? a : DimeCord(coord(grid.zero.x, grid.unit.x), coord(grid.zero.y, grid.unit.y));
  const int half[] = {0, 1, 3, 10, 50, 400};
  const int mins[] = {0, 1, 50, 127, 200, 250, 254, 255};
  // Braced initialisers are evaluated left to right, so the rng draws keep a fixed order. About
  // one query in four gets a limit of 1 to 12 candidates, and one in four a max_dist below 60.
  Query q{DimeBox(a, b),
          DimeCord::half_dist_sigma(half[rng() % 6]),
          static_cast<int>(rng() % 3) * 2,
          mins[rng() % 8],
          rng() % 4 ? 1000000 : 1 + static_cast<int>(rng() % 12),
          rng() % 4 ? 255 : static_cast<int>(rng() % 60)};
  return q;
}

Grid random_grid(std::mt19937& rng) {
  Grid g;
  if (rng() % 2) {
    g.zero = DimeCord(static_cast<int32_t>(rng() % 20000) - 10000,
                      static_cast<int32_t>(rng() % 20000) - 10000);
    g.unit = DimeCord(1 + static_cast<int32_t>(rng() % 100), 1 + static_cast<int32_t>(rng() % 100));
  }
  return g;
}

}  // namespace

// The compressed node list equals the plain quadtree's with single-child chains removed.
TEST(DimeQuadTree, NodesMatchPlainQuadtree) {
  std::mt19937 rng(1150);
  for (int round = 0; round < 400; ++round) {
    Grid grid = random_grid(rng);
    std::vector<int64_t> leaves = indexes_of(random_points(rng, round % 5, grid), grid);
    DimeQuadTree tree;
    ASSERT_EQ(tree.make(leaves.data(), static_cast<int>(leaves.size())),
              static_cast<int>(leaves.size()));
    std::vector<Node> expected = reference_nodes(leaves);
    ASSERT_TRUE(same_nodes(nodes_of(tree), expected))
        << "round " << round << "\n got " << describe(nodes_of(tree)) << "\nwant "
        << describe(expected);
    // Depth counts levels with the root included: leaves between 5 and 20 are on level 2, so depth
    // is 3 and first_leaf is 5.
    ASSERT_EQ(tree.depth, dime_cell::level_of(leaves.back()) + 1);
    ASSERT_EQ(tree.first_leaf, dime_cell::first_of_level(tree.depth - 1));
    ASSERT_TRUE(std::equal(leaves.begin(), leaves.end(), tree.leaves.get()));
    ASSERT_LE(tree.num_inner, 2 * tree.num_leaves - 1);
  }
}

// The best-first search against scoring every leaf: the same leaves, each once, at the same
// quality, above the threshold the result ends with.
TEST(DimeQuadTree, FindMatchesBruteForce) {
  std::mt19937 rng(7);
  int nonempty = 0;
  for (int round = 0; round < 600; ++round) {
    Grid grid = random_grid(rng);
    std::vector<int64_t> leaves = indexes_of(random_points(rng, round % 5, grid), grid);
    DimeQuadTree tree;
    EXPECT_SETUP(tree.make(leaves.data(), static_cast<int>(leaves.size())));
    for (int k = 0; k < 8; ++k) {
      Query q = random_query(rng, grid);
      int final_min = 0;
      std::vector<Found> got = run_find(tree, q, grid, &final_min);
      std::vector<Found> want = brute_force(leaves, q, grid, final_min);
      ASSERT_EQ(got, want) << "round " << round << " query " << q.box.x0 << "," << q.box.y0 << ";"
                           << q.box.x1 << "," << q.box.y1 << " min " << q.min_value << " cands "
                           << q.num_cands;
      // Without limits the answer must also be complete down to the query's own min_value.
      // Otherwise a search that raised its threshold too far could hide lost leaves from the check
      // above.
      if (q.num_cands >= 1000000 && q.max_dist == 255)
        ASSERT_EQ(got, brute_force(leaves, q, grid, q.min_value)) << "round " << round;
      nonempty += !got.empty();
    }
  }
  EXPECT_GT(nonempty, 500);  // the sweep exercises real answers, not only empty ones
}

TEST(DimeQuadTree, SmallCases) {
  struct Case {
    const char* what;
    std::vector<DimeCord> points;  // grid points (zero 0, unit 1)
    DimeBox query;
    int half_dist, hit, min_value;
    std::vector<std::pair<int, int>> expected;  // (position, quality), positions sorted by index
  };
  // dist2cred takes the squared distance. The first case has its cell start at 10,10 and its query
  // at 0,0, so the value is 10 * 10 + 10 * 10 = 200.
  const double s5 = DimeCord::half_dist_sigma(5);
  const int far = DimeCord::dist2cred(200, s5, 0);  // gaps 10 and 10
  // A point at x 9 fills its cell up to 10 and so lies 2 from a query at 12, squared 4. Its two
  // entries have positions 1 and 2, as cell 1,1 sorts first. With hit 3, the gap from 7 to 10
  // still scores 255.
  const Case cases[] = {
      {"one point scores its real distance", {{10, 10}}, {0, 0, 0, 0}, 5, 0, 0, {{0, far}}},
      {"a point inside the box", {{3, 3}, {40, 40}}, {0, 0, 5, 5}, 5, 0, 200, {{0, 255}}},
      {"a point on the border", {{5, 5}, {40, 40}}, {6, 6, 8, 8}, 5, 0, 200, {{0, 255}}},
      {"three units outside a hit circle of 3",
       {{10, 4}, {40, 40}},
       {0, 0, 7, 7},
       5,
       3,
       250,
       {{0, 255}}},
      {"two points in one cell",
       {{9, 2}, {9, 2}, {1, 1}},
       {12, 2, 12, 2},
       5,
       0,
       100,
       {{1, DimeCord::dist2cred(4, s5, 0)}, {2, DimeCord::dist2cred(4, s5, 0)}}},
      {"two points of a tree of level 0",
       {{0, 0}, {0, 0}},
       {3, 0, 3, 0},
       5,
       0,
       0,
       {{0, DimeCord::dist2cred(4, s5, 0)}, {1, DimeCord::dist2cred(4, s5, 0)}}},
      {"a refused best walker", {{10, 10}, {11, 11}}, {0, 0, 0, 0}, 5, 0, 255, {}},
      {"sigma 0", {{2, 2}, {20, 20}}, {0, 0, 3, 3}, 0, 0, 1, {{0, 255}}},
  };
  for (const Case& c : cases) {
    Grid grid;
    std::vector<int64_t> leaves = indexes_of(c.points, grid);
    DimeQuadTree tree;
    EXPECT_SETUP(tree.make(leaves.data(), static_cast<int>(leaves.size())));
    Query q{c.query, DimeCord::half_dist_sigma(c.half_dist), c.hit, c.min_value, 1000000, 255};
    std::vector<Found> got = run_find(tree, q, grid);
    std::vector<std::pair<int, int>> pairs;
    for (const Found& f : got) pairs.emplace_back(std::get<1>(f), std::get<0>(f));
    std::sort(pairs.begin(), pairs.end());
    EXPECT_EQ(pairs, c.expected) << c.what;
  }
}

// Candidates carry the raw point, printed whole even at the ends of the int32 range.
TEST(DimeQuadTree, CandidatesCarryRawPoints) {
  // With the grid starting at the smallest int32, the two points are cells 0,0 and 3,1, and
  // scaling has to bring back numbers of 11 characters each.
  Grid grid{{INT32_MIN, INT32_MIN}, {1, 1}};
  std::vector<DimeCord> raw = {{INT32_MIN, INT32_MIN}, {INT32_MIN + 3, INT32_MIN + 1}};
  std::vector<int64_t> leaves = indexes_of(raw, grid);
  DimeQuadTree tree;
  EXPECT_SETUP(tree.make(leaves.data(), 2));
  Query q{DimeBox(raw[0], raw[0]), DimeCord::half_dist_sigma(10), 0, 0, 100, 255};
  std::vector<Found> got = run_find(tree, q, grid);
  ASSERT_EQ(got.size(), 2u);
  std::set<std::string> texts{std::get<2>(got[0]), std::get<2>(got[1])};
  EXPECT_EQ(texts, (std::set<std::string>{"-2147483648,-2147483648", "-2147483645,-2147483647"}));
}

// Indexes that are not ascending on one level are refused before anything changes; the level
// merge could otherwise meet the root, or the fixed point -1, with pairs still open.
TEST(DimeQuadTree, MakeRefusesMixedInput) {
  // Level 0 is index 0, level 1 is 1 to 4, level 2 is 5 to 20, and level 3 starts at 21. So {1,5},
  // {0,6} and {5,6,21} ascend but mix levels, while {6,5} stays on one level but descends.
  const std::vector<std::vector<int64_t>> bad = {{1, 5}, {5, 1}, {-1, 5},     {-3, -1},
                                                 {0, 6}, {6, 5}, {INT64_MAX}, {5, 6, 21}};
  for (const auto& indexes : bad) {
    DimeQuadTree tree;
    const int64_t good[] = {5, 6, 20};
    ASSERT_EQ(tree.make(good, 3), 3);
    QuietReporter quiet;
    EXPECT_EQ(tree.make(indexes.data(), static_cast<int>(indexes.size())), -1) << indexes[0];
    EXPECT_EQ(tree.num_leaves, 3);
    EXPECT_EQ(tree.leaves[2], 20);
  }
  // Having no leaves is valid input, unlike the cases above: make() returns 0 and a search
  // succeeds with an empty result.
  DimeQuadTree tree;
  EXPECT_EQ(tree.make(nullptr, 0), 0);
  EXPECT_EQ(tree.num_leaves, 0);
  TeraResult result("q", 0, 10, 255, nullptr);
  EXPECT_EQ(tree.find(&result, DimeBox(0, 0, 1, 1), 1, 0, {0, 0}, {1, 1}), 0);
  EXPECT_EQ(result.groups, nullptr);
}

// Saved, then read from a stream, from a buffer and by mapping: the same tree and the same
// answers; the mapped tree uses the file in place.
TEST(DimeQuadTree, RoundTripInEveryMode) {
  std::mt19937 rng(99);
  TempDir dir;
  for (int round = 0; round < 25; ++round) {
    Grid grid = random_grid(rng);
    std::vector<int64_t> leaves = indexes_of(random_points(rng, round % 5, grid), grid);
    DimeQuadTree tree;
    EXPECT_SETUP(tree.make(leaves.data(), static_cast<int>(leaves.size())));
    const std::string path = dir.file("tree" + std::to_string(round));
    ASSERT_EQ(tree.dump(path.c_str(), nullptr), 0);
    std::vector<char> buffer(static_cast<size_t>(tree.size()) + 1);
    ASSERT_GT(tree.collect(buffer.data(), static_cast<int64_t>(buffer.size())), 0);

    DimeQuadTree streamed, mapped, buffered;
    ASSERT_EQ(streamed.load(path.c_str(), AceWrap::kRead, nullptr), 0);
    ASSERT_EQ(mapped.load(path.c_str(), AceWrap::kMap, nullptr), 0);
    ASSERT_EQ(buffered.read_with_magic(buffer.data(), static_cast<int64_t>(buffer.size()) - 1), 0);
    EXPECT_FALSE(streamed.mapped());
    EXPECT_TRUE(mapped.leaves.borrowed());
    EXPECT_TRUE(mapped.inner.borrowed());
    for (const DimeQuadTree* loaded : {&streamed, &mapped, &buffered}) {
      ASSERT_EQ(loaded->depth, tree.depth);
      ASSERT_EQ(loaded->first_leaf, tree.first_leaf);
      ASSERT_TRUE(std::equal(leaves.begin(), leaves.end(), loaded->leaves.get()));
      ASSERT_TRUE(same_nodes(nodes_of(*loaded), nodes_of(tree)));
    }
    for (int k = 0; k < 10; ++k) {
      Query q = random_query(rng, grid);
      // The tree from make() sets the standard here; its own answers are held against the
      // brute-force scan in another test.
      std::vector<Found> want = run_find(tree, q, grid);
      EXPECT_EQ(run_find(streamed, q, grid), want);
      EXPECT_EQ(run_find(mapped, q, grid), want);
      EXPECT_EQ(run_find(buffered, q, grid), want);
    }
  }
  DimeQuadTree empty, back;
  const std::string path = dir.file("empty");
  ASSERT_EQ(empty.dump(path.c_str(), nullptr), 0);
  EXPECT_EQ(back.load(path.c_str(), AceWrap::kMap, nullptr), 0);
  EXPECT_EQ(back.depth, 0);
}

// A damaged block is refused in every mode and leaves the tree as after construction.
TEST(DimeQuadTree, DamagedBlocksAreRefused) {
  // Leaves 5, 6, 20, 20 on level 2; nodes {4,4}, {1,1}, root {0,0}.
  const int64_t good[] = {5, 6, 20, 20};
  DimeQuadTree source;
  ASSERT_EQ(source.make(good, 4), 4);
  ASSERT_TRUE(same_nodes(nodes_of(source), {{4, 4}, {1, 1}, {0, 0}}));
  // The file as a load sees it: the version stamp, then the block (aligned from the file's start).
  std::vector<uint8_t> block(256);
  AceFile writer;
  writer.init_write(block.data(), static_cast<int64_t>(block.size()));
  writer.put_int(AceFile::get_version_magic());
  ASSERT_EQ(source.save(&writer), 0);
  block.resize(static_cast<size_t>(writer.get_position()));
  // A 32-byte header that includes the stamp, four leaves of 8 bytes and three nodes of 16 give
  // 112. The offsets below rest on this layout, so a change of format has to change both.
  ASSERT_EQ(block.size(), 32u + 4 * 8 + 3 * 16);

  auto put32 = [](std::vector<uint8_t>& b, size_t at, int32_t v) { std::memcpy(&b[at], &v, 4); };
  auto put64 = [](std::vector<uint8_t>& b, size_t at, int64_t v) { std::memcpy(&b[at], &v, 8); };
  // Offsets count from the start of the stamp. A node is an index and a representative of 8 bytes
  // each: {4,4} at 64, {1,1} at 80, the root at 96. So kInner + 24 is the representative of node
  // 1.
  const size_t kTag = 4, kDepth = 8, kFirst = 16, kLeaves = 24, kInners = 28;
  const size_t kLeaf = 32, kInner = 32 + 4 * 8;
  using Damage = std::function<void(std::vector<uint8_t>&)>;
  struct Case {
    const char* what;
    Damage damage;
  };
  const Case cases[] = {
      {"intact", nullptr},
      {"wrong tag", [&](auto& b) { b[kTag] ^= 1; }},
      {"depth 33", [&](auto& b) { put32(b, kDepth, 33); }},
      {"negative depth", [&](auto& b) { put32(b, kDepth, -1); }},
      {"depth of another first leaf", [&](auto& b) { put32(b, kDepth, 2); }},
      {"first leaf off its level", [&](auto& b) { put64(b, kFirst, 6); }},
      {"no leaves under a depth", [&](auto& b) { put32(b, kLeaves, 0); }},
      {"no root", [&](auto& b) { put32(b, kInners, 0); }},
      {"more inner nodes than leaves allow", [&](auto& b) { put32(b, kInners, 8); }},
      {"more leaves than the file holds", [&](auto& b) { put32(b, kLeaves, 1000); }},
      {"empty tree with leaves",
       [&](auto& b) {
         // Depth and first leaf become 0, as in an empty tree, while the counts still say four
         // leaves and three nodes.
         put32(b, kDepth, 0);
         put64(b, kFirst, 0);
       }},
      {"leaf above the leaf level", [&](auto& b) { put64(b, kLeaf, 4); }},
      {"leaf below the leaf level", [&](auto& b) { put64(b, kLeaf + 24, 21); }},
      {"leaves not ascending", [&](auto& b) { put64(b, kLeaf, 7); }},
      {"root not last",
       [&](auto& b) {
         put64(b, kInner + 32, 2);
         put64(b, kInner + 40, 2);
       }},
      {"inner nodes not descending", [&](auto& b) { put64(b, kInner, 1); }},
      {"inner node on the leaf level",
       [&](auto& b) {
         // {5,5}, {1,1}, {0,0} still descends and ends with the root; what is wrong is that 5
         // already belongs to the leaf level.
         put64(b, kInner, 5);
         put64(b, kInner + 8, 5);
       }},
      {"representative above its node (a walk without end)",
       [&](auto& b) { put64(b, kInner + 8, 0); }},
      {"representative under another cell", [&](auto& b) { put64(b, kInner + 8, 5); }},
      {"representative shared with a listed node", [&](auto& b) { put64(b, kInner + 40, 4); }},
      {"representative past the leaf level", [&](auto& b) { put64(b, kInner + 24, 100); }},
      {"cut inside the inner nodes", [&](auto& b) { b.resize(b.size() - 8); }},
      {"cut inside the header", [&](auto& b) { b.resize(26); }},
  };
  TempDir dir;
  const std::string path = dir.file("damaged");
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = block;
    if (c.damage) c.damage(bytes);
    FILE* out = std::fopen(path.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), out);
    std::fclose(out);
    // -1 is not a load mode here: it stands for reading the bytes directly with read_checked(),
    // without the file.
    for (int mode : {AceWrap::kRead, AceWrap::kMap, -1}) {
      DimeQuadTree tree;
      const int64_t other[] = {1, 2, 3};
      // Filled first, so that the checks for an empty tree below would notice old content that
      // survives a refused load.
      EXPECT_SETUP(tree.make(other, 3));
      QuietReporter quiet;
      int rc;
      if (mode < 0) {
        AceFile file;
        EXPECT_SETUP(file.init_read(bytes.data(), static_cast<int64_t>(bytes.size())));
        file.get_int();  // the stamp
        rc = tree.read_checked(&file);
      } else {
        rc = tree.load(path.c_str(), mode, nullptr);
      }
      // The undamaged block goes through the same three ways, which shows that the refusals come
      // from the damage and not from how the bytes are read.
      if (!c.damage) {
        EXPECT_EQ(rc, 0) << c.what << " mode " << mode;
        EXPECT_TRUE(same_nodes(nodes_of(tree), nodes_of(source)));
        continue;
      }
      EXPECT_LT(rc, 0) << c.what << " mode " << mode;
      EXPECT_EQ(tree.depth, 0) << c.what;
      EXPECT_EQ(tree.first_leaf, 0) << c.what;
      EXPECT_EQ(tree.num_leaves, 0) << c.what;
      EXPECT_EQ(tree.num_inner, 0) << c.what;
      EXPECT_EQ(tree.leaves.get(), nullptr) << c.what;
      EXPECT_EQ(tree.inner.get(), nullptr) << c.what;
      // A tree emptied by a refused load must still take a search and give no candidates.
      TeraResult result("q", 0, 100, 255, nullptr);
      tree.find(&result, DimeBox(0, 0, 4, 4), 100, 0, {0, 0}, {1, 1});
      EXPECT_EQ(result.groups, nullptr) << c.what;
    }
  }
}

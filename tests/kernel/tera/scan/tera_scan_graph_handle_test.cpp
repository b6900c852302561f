#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "kernel/tera/scan/tera_scan_graph.h"
#include "testing/scan_graph_fixture.h"

namespace {

using tera_test::graph_at;
using tera_test::positions_of;
using tera_test::put;
using tera_test::seen;
using Graph = TeraScanGraph;
using Handle = TeraScanGraphHandle;

const char* kQuery = "abcdefgh";

// Every copy is a holder; the graph lives until the last handle lets go (ASan reports a leak
// or a use after free otherwise).
TEST(TeraScanGraphHandle, CopiesAreHoldersAndTheLastOneDeletes) {
  Handle first = Handle::adopt(graph_at({0, 4, 8}, kQuery));
  Graph* g = first.get();
  EXPECT_EQ(g->further_holders, 0);
  {
    Handle second = first;
    Handle third;
    third = second;
    EXPECT_EQ(g->further_holders, 2);
    Handle moved = std::move(second);
    EXPECT_FALSE(second);
    EXPECT_EQ(moved.get(), g);
    EXPECT_EQ(g->further_holders, 2);
    Handle& same = third;
    third = same;  // self-assignment keeps the hold
    EXPECT_EQ(g->further_holders, 2);
  }
  EXPECT_EQ(g->further_holders, 0);
  put(g, 0, 1, "a", 200);  // still alive
  EXPECT_EQ(first->nodes[0].num_edges, 1);
  first.reset();
  EXPECT_FALSE(first);
}

// A graph held elsewhere by hand keeps that hold when a handle shares it and goes away.
TEST(TeraScanGraphHandle, ShareAddsAHolderToAGraphHeldByHand) {
  Graph* g = graph_at({0, 8}, kQuery);
  {
    Handle shared = Handle::share(g);
    EXPECT_EQ(g->further_holders, 1);
  }
  EXPECT_EQ(g->further_holders, 0);
  Handle last = Handle::adopt(g);
  Graph* taken = last.release();
  EXPECT_FALSE(last);
  Graph::release(taken);
}

TEST(TeraScanGraphHandle, MergeGraphsOwnedUnitesIntoTheFirstOrTakesTheOther) {
  Handle a = Handle::adopt(graph_at({0, 5, 8}, kQuery));
  put(a.get(), 0, 2, "x", 200);
  Handle b = Handle::adopt(graph_at({0, 3, 8}, kQuery));
  put(b.get(), 0, 1, "y", 210);
  Graph* into = a.get();
  Handle merged = Graph::merge_graphs_owned(std::move(a), std::move(b));
  ASSERT_EQ(merged.get(), into);
  EXPECT_EQ(positions_of(merged.get()), (std::vector<int>{0, 3, 5, 8}));
  EXPECT_EQ(seen(merged.get()).size(), 2u);

  Handle only = Handle::adopt(graph_at({0, 8}, kQuery));
  Graph* other = only.get();
  EXPECT_EQ(Graph::merge_graphs_owned(nullptr, std::move(only)).get(), other);
  EXPECT_FALSE(Graph::merge_graphs_owned(nullptr, nullptr));
}

}  // namespace

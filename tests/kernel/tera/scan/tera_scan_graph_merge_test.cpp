/*
 * Checks how scan graphs are combined, edited, thinned out and flattened. A graph is a row of
 * nodes, optionally tied to character positions of the query, whose edges run to a target node
 * index and carry a result of scored candidates. The tests build small graphs, run an operation
 * and compare node positions and a list of source, target, text and quality; seen(g, true) gives
 * the ends as character positions instead of node indexes. merge_graph and merge_nodes consume
 * their argument, while merge_edges leaves it with the caller. Deduplication is checked against
 * hand-worked cases, a plain reference rule and, for shared entries, the whole pass.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "kernel/tera/result/tera_query.h"
#include "kernel/tera/scan/tera_scan_graph.h"
#include "kernel/tera/text/tera_map.h"
#include "testing/capture_reporter.h"
#include "testing/scan_graph_fixture.h"
#include "testing/succeeded.h"

namespace {

using tera_test::graph_at;
using tera_test::positions_of;
using tera_test::put;
using tera_test::Seen;
using tera_test::seen;
using Graph = TeraScanGraph;

const char* kQuery = "abcdefgh";  // eight characters: the last node of merged graphs is at 8

// Nodes are united by character position, so edges must be renumbered: "x" ran 0 to 2 (positions 0
// to 7) and runs 0 to 3 once position 3 is inserted, while "z" goes from 1-2 to 1-3. Flags and
// state bits survive only if both graphs have them, which is why ADD_LITERAL and kHighFirst are
// gone afterwards. The other graph is consumed, so g alone is deleted.
TEST(TeraScanGraphMerge, MergeGraphUnitesNodePositions) {
  Graph* g = graph_at({0, 5, 7}, kQuery, Graph::CHAR_POSITIONS | Graph::ADD_LITERAL);
  put(g, 0, 2, "x", 200);
  Graph* other = graph_at({0, 3, 7}, kQuery);
  put(other, 0, 1, "y", 210);
  put(other, 1, 2, "z", 220);
  g->state = Graph::kResolved | Graph::kHighFirst;
  other->state = Graph::kResolved;
  ASSERT_EQ(g->merge_graph(other), g);
  EXPECT_EQ(positions_of(g), (std::vector<int>{0, 3, 5, 7}));
  EXPECT_EQ(seen(g), (std::vector<Seen>{{0, 1, "y", 210}, {0, 3, "x", 200}, {1, 3, "z", 220}}));
  EXPECT_EQ(g->flags, Graph::CHAR_POSITIONS);
  EXPECT_EQ(g->state, Graph::kResolved);
  delete g;
}

// "a" and "b" sit on edges with the same source, target and origin, so they end in one result with
// two candidates. "c" has the same span but origin 5 and keeps its own edge, hence two edges at
// node 0.
TEST(TeraScanGraphMerge, EqualEdgesOfTwoGraphsEndAsOne) {
  Graph* g = graph_at({0, 3, 7}, kQuery);
  put(g, 0, 2, "a", 200);
  Graph* other = graph_at({0, 3, 7}, kQuery);
  put(other, 0, 2, "b", 230);
  other->create_edge(0, 2, "q", 5, 0, 0)->add_cand(240, new TeraCand(1u, "c"));
  g->merge_graph(other);
  ASSERT_EQ(g->nodes[0].num_edges, 2);
  Graph::Edge* joined = g->get_edge(0, 2, 0, 0, 0);
  ASSERT_NE(joined, nullptr);
  EXPECT_EQ(joined->get_result()->get_num_cands(), 2);
  EXPECT_EQ(seen(g), (std::vector<Seen>{{0, 2, "a", 200}, {0, 2, "b", 230}, {0, 2, "c", 240}}));
  delete g;
}

// A receiver without nodes has nothing to intersect with: it takes the positions, flags and state
// of the other graph as they are, although its own flags were 0.
TEST(TeraScanGraphMerge, MergeGraphIntoAGraphWithoutNodesTakesItOver) {
  Graph* g = new Graph(0, kQuery, 128, 10, 255, 0);
  Graph* other = graph_at({0, 4, 8}, kQuery, Graph::CHAR_POSITIONS | Graph::ORIGINAL_EDGES);
  put(other, 0, 2, "a", 200);
  other->state = Graph::kHighFirst;
  g->merge_graph(other);
  EXPECT_EQ(positions_of(g), (std::vector<int>{0, 4, 8}));
  EXPECT_EQ(g->flags, Graph::CHAR_POSITIONS | Graph::ORIGINAL_EDGES);
  EXPECT_EQ(g->state, Graph::kHighFirst);
  EXPECT_EQ(seen(g), (std::vector<Seen>{{0, 2, "a", 200}}));

  // A null on either side hands back the other graph unchanged. A graph without nodes is consumed
  // by the merge and adds nothing, so g still has its three nodes.
  EXPECT_EQ(Graph::merge_graphs(g, nullptr), g);
  EXPECT_EQ(Graph::merge_graphs(nullptr, g), g);
  Graph* empty = new Graph(0, kQuery, 128, 10, 255, 0);
  EXPECT_EQ(Graph::merge_graphs(g, empty), g);
  EXPECT_EQ(g->num_nodes, 3);
  delete g;
}

// further_holders counts holders beyond the first, so 1 means two holders. A merge gives up one of
// them and must not delete the graph while another remains; the release below lets go of the last.
// Both merge_graph and merge_nodes have to follow this.
TEST(TeraScanGraphMerge, ConsumedGraphWithFurtherHoldersIsKept) {
  for (int kind = 0; kind < 2; ++kind) {
    Graph* g = graph_at({0, 4, 8}, kQuery);
    Graph* other = graph_at({0, 4, 8}, kQuery);
    put(other, 0, 1, "a", 200);
    other->further_holders = 1;
    if (kind == 0)
      g->merge_graph(other);
    else
      g->merge_nodes(other);
    // Still alive (the sanitizer would see a freed graph), one holder fewer, edges handed over.
    EXPECT_EQ(other->further_holders, 0) << kind;
    EXPECT_EQ(seen(g), (std::vector<Seen>{{0, 1, "a", 200}})) << kind;
    Graph::release(other);
    delete g;
  }
}

// An edge is identified by target, origin and the two numbers after it, within its source node.
// Here nodes are matched by index, as neither graph has character positions. Both graphs live on
// the stack, so merge_edges may take the edges but must not delete the other graph, which keeps
// its two nodes.
TEST(TeraScanGraphMerge, MergeEdgesJoinsEdgesEqualInAllFourValues) {
  Graph g(0, kQuery, 128, 10, 255, 3);
  g.init(3);
  g.create_edge(0, 2, "q", 3, 1, 4)->add_cand(200, new TeraCand(1u, "a"));
  Graph other(0, kQuery, 128, 10, 255, 9);
  other.init(2);
  // This edge carries kDefaultOrigin instead of a number. The merge has to treat it as origin 3,
  // the value g was built with, and not as the 9 of the other graph; otherwise "b" would not join
  // "a" on the edge (0, 2, 3, 1, 4).
  other.nodes[0].add(
      new Graph::Edge(2, new TeraResult("q", 128, 10, 255, nullptr), Graph::kDefaultOrigin, 1, 4));
  other.nodes[0].edges->add_cand(210, new TeraCand(1u, "b"));
  other.create_edge(0, 2, "q", 3, 1, 5)->add_cand(220, new TeraCand(1u, "c"));
  ASSERT_EQ(g.merge_edges(&other), &g);
  EXPECT_EQ(g.nodes[0].num_edges, 2);
  EXPECT_EQ(g.get_edge(0, 2, 3, 1, 4)->get_result()->get_num_cands(), 2);
  EXPECT_EQ(g.get_edge(0, 2, 3, 1, 5)->get_result()->get_num_cands(), 1);
  EXPECT_EQ(other.nodes[0].edges, nullptr);
  EXPECT_EQ(other.num_nodes, 2);
}

// Unlike merge_graph, merge_nodes keeps the nodes that edges cover and adds the start and the end
// of the query. Covered are 2 and 5 in g, 4 and 6 in the other graph; with 0 and 8 added this
// makes six nodes.
TEST(TeraScanGraphMerge, MergeNodesStartsAtZeroWhenBothFirstCoveredNodesLieLater) {
  Graph* g = graph_at({0, 2, 5}, kQuery);
  put(g, 1, 2, "a", 200);
  Graph* other = graph_at({0, 4, 6}, kQuery);
  put(other, 1, 2, "b", 210);

  // The index arrays map old nodes to combined ones, with -1 for a node no edge covers. In g, node
  // 0 is uncovered, position 2 becomes node 1 and position 5 becomes node 3, because position 4 of
  // the other graph comes between them.
  int cov[3] = {}, cov_other[3] = {}, idx[3] = {}, idx_other[3] = {}, pos[8] = {};
  int n = g->get_num_combined_nodes(other, cov, cov_other, idx, idx_other, pos);
  EXPECT_EQ(std::vector<int>(pos, pos + n), (std::vector<int>{0, 2, 4, 5, 6, 8}));
  EXPECT_EQ(std::vector<int>(idx, idx + 3), (std::vector<int>{-1, 1, 3}));
  EXPECT_EQ(std::vector<int>(idx_other, idx_other + 3), (std::vector<int>{-1, 2, 4}));
  EXPECT_EQ(cov[0], 0);

  EXPECT_EQ(g->merge_nodes(other), 6);
  EXPECT_EQ(positions_of(g), (std::vector<int>{0, 2, 4, 5, 6, 8}));
  EXPECT_EQ(seen(g, true), (std::vector<Seen>{{2, 5, "a", 200}, {4, 6, "b", 210}}));
  EXPECT_EQ(g->merge_nodes(nullptr), 6);
  delete g;
}

// Node edits shift indexes, so edge targets have to move with them. Inserting position 5 as node 2
// pushes the old node 2 to 3, and "a" and "b" still end at position 7.
TEST(TeraScanGraphMerge, InsertRemoveAndMergeNodes) {
  Graph g(Graph::CHAR_POSITIONS, kQuery, 128, 10, 255, 0);
  g.init(3);
  for (int i = 0; i < 3; ++i) EXPECT_SETUP(g.set_char_pos(i, std::vector<int>{0, 3, 7}[i]));
  put(&g, 0, 2, "a", 200);
  put(&g, 1, 2, "b", 210);
  EXPECT_EQ(g.insert_node(5), 2);
  EXPECT_EQ(positions_of(&g), (std::vector<int>{0, 3, 5, 7}));
  EXPECT_EQ(seen(&g, true), (std::vector<Seen>{{0, 7, "a", 200}, {3, 7, "b", 210}}));
  put(&g, 0, 1, "c", 220);
  put(&g, 2, 3, "d", 230);

  // Node 1's edges join node 2, edges into node 1 now end at node 2.
  EXPECT_EQ(g.merge_nodes(1, 2), 3);
  EXPECT_EQ(positions_of(&g), (std::vector<int>{0, 5, 7}));
  EXPECT_EQ(seen(&g), (std::vector<Seen>{
                          {0, 1, "c", 220}, {0, 2, "a", 200}, {1, 2, "b", 210}, {1, 2, "d", 230}}));
  // "b" and "d" now share source, target and origin, so they are joined in a single edge holding
  // both candidates.
  EXPECT_EQ(g.nodes[1].num_edges, 1);
  EXPECT_EQ(g.merge_nodes(1, 1), 3);

  // Removing node 1 takes its edges and the edges into it.
  EXPECT_EQ(g.remove_node(1), 2);
  EXPECT_EQ(positions_of(&g), (std::vector<int>{0, 7}));
  EXPECT_EQ(seen(&g), (std::vector<Seen>{{0, 1, "a", 200}}));

  // Inserting needs at least one node to go after. With a single node the new one is appended at
  // index 1, and a graph without nodes answers -1.
  Graph one(0, kQuery, 128, 10, 255, 0);
  one.init(1);
  EXPECT_EQ(one.insert_node(4), 1);
  EXPECT_EQ(one.get_node(1)->char_pos, 4);
  Graph none(0, kQuery, 128, 10, 255, 0);
  EXPECT_EQ(none.insert_node(4), -1);
}

// An edge counts as empty both when its result has no candidates (0 to 1) and when it has no
// result at all (2 to 3). Even an empty edge keeps its target node from being empty, so node 1
// becomes empty only after remove_empty_edges.
TEST(TeraScanGraphMerge, EmptyEdgesAndNodes) {
  Graph g(0, kQuery, 128, 10, 255, 0);
  g.init(4);
  put(&g, 0, 2, "a", 200);
  g.create_edge(0, 1, "q", 0, 0, 0);
  g.nodes[2].add(new Graph::Edge(3, nullptr, 0, 0, 0));
  EXPECT_FALSE(g.is_empty_node(1, 0));  // targeted by the empty edge
  EXPECT_EQ(g.remove_empty_edges(), 2);
  EXPECT_EQ(g.nodes[0].num_edges, 1);
  EXPECT_EQ(g.nodes[2].num_edges, 0);
  EXPECT_TRUE(g.is_empty_node(1, 0));
  EXPECT_FALSE(g.is_empty_node(2, 0));
  EXPECT_TRUE(g.is_empty_node(3, 0));
  EXPECT_FALSE(g.is_empty_node(3, 1));
  // The target 2 lies past node 1 and is moved by 5, giving 7. The shift is not limited to the
  // four nodes of the graph.
  g.adjust_edge_target(1, 5);
  EXPECT_EQ(g.nodes[0].edges->target, 7);
}

// A node stays if an edge starts or ends there, if it is the first or last one, or if its index is
// below keep_below. With 2, the unused node at index 1 (position 2) stays and index 2 (position 3)
// goes; with 4, both stay and index 4 (position 5) still goes. Candidates must keep their
// character spans throughout.
TEST(TeraScanGraphMerge, RemoveEmptyNodesKeepsWhatEdgesNeed) {
  struct Case {
    int keep_below;
    std::vector<int> positions;
  };
  const Case cases[] = {{0, {0, 4, 6, 8}}, {2, {0, 2, 4, 6, 8}}, {4, {0, 2, 3, 4, 6, 8}}};
  for (const auto& c : cases) {
    Graph* g = graph_at({0, 2, 3, 4, 5, 6, 8}, kQuery);
    put(g, 0, 3, "a", 200);
    put(g, 3, 5, "b", 210);
    put(g, 0, 6, "c", 220);
    EXPECT_EQ(g->remove_empty_nodes(c.keep_below), static_cast<int>(c.positions.size()));
    EXPECT_EQ(positions_of(g), c.positions) << c.keep_below;
    EXPECT_EQ(seen(g, true),
              (std::vector<Seen>{{0, 4, "a", 200}, {0, 8, "c", 220}, {4, 6, "b", 210}}));
    delete g;
  }
  Graph* two = graph_at({0, 8}, kQuery);
  EXPECT_EQ(two->remove_empty_nodes(0), 2);
  EXPECT_EQ(positions_of(two), (std::vector<int>{0, 8}));
  delete two;
}

// Removing the piece that starts at 3 removes that node, and with it "y" (3 to 8) and "z" (0 to
// 3), which lose an end. "x" still ends at position 6, but its target index falls from 2 to 1.
TEST(TeraScanGraphMerge, PruneRetargetsByCharacterPosition) {
  const char* query = "ab cd ef";
  TeraSplitter::Result split(query, TeraSplitter::kBlankSeparates, TeraMap::get_nospace_map(),
                             nullptr, nullptr);
  Graph g(Graph::CHAR_POSITIONS, query, 128, 10, 255, 0);
  g.init(&split, 0, 0);
  ASSERT_EQ(positions_of(&g), (std::vector<int>{0, 3, 6, 8}));
  put(&g, 0, 2, "x", 200);
  put(&g, 1, 3, "y", 210);
  put(&g, 0, 1, "z", 220);
  put(&g, 2, 3, "w", 230);
  ASSERT_EQ(split.remove_node_data(1), 0);
  ASSERT_EQ(g.prune(&split), 0);
  EXPECT_EQ(positions_of(&g), (std::vector<int>{0, 6, 8}));
  EXPECT_EQ(seen(&g, true), (std::vector<Seen>{{0, 6, "x", 200}, {6, 8, "w", 230}}));

  // Without character positions there is nothing to match nodes by, so prune fails. An empty split
  // fails too, and must be reported and leave the graph as it was.
  Graph flat(0, query, 128, 10, 255, 0);
  flat.init(2);
  EXPECT_EQ(flat.prune(&split), -1);
  TeraSplitter::Result nothing;
  CaptureDefault capture;
  EXPECT_EQ(g.prune(&nothing), -1);
  EXPECT_NE(capture.all().find("init(split_res)"), std::string::npos);
  EXPECT_EQ(positions_of(&g), (std::vector<int>{0, 6, 8}));
}

// Candidates compete when they have the same key and their spans overlap. The better quality wins;
// prefer_longer also spares a worse candidate whose span contains the winner's and reaches beyond
// it. At equal quality the flag decides whether the longer or the shorter span stays.
TEST(TeraScanGraphMerge, DedupKeepsTheBestOverOverlappingSpans) {
  struct Hit {
    int source;
    int target;
    uint32_t key;
    int quality;
  };
  struct Case {
    const char* name;
    bool prefer_longer;
    std::vector<Hit> hits;
    std::vector<Seen> kept;
  };
  const Case cases[] = {
      {"better longer edge removes", false, {{0, 2, 7, 200}, {0, 1, 7, 180}}, {{0, 2, "7", 200}}},
      {"longer worse edge stays with prefer longer",
       true,
       {{0, 2, 7, 200}, {0, 3, 7, 180}},
       {{0, 2, "7", 200}, {0, 3, "7", 180}}},
      {"longer worse edge goes without",
       false,
       {{0, 2, 7, 200}, {0, 3, 7, 180}},
       {{0, 2, "7", 200}}},
      {"neighbouring spans do not overlap",
       false,
       {{0, 1, 7, 200}, {1, 2, 7, 200}},
       {{0, 1, "7", 200}, {1, 2, "7", 200}}},
      {"other keys never interact",
       false,
       {{0, 2, 7, 200}, {0, 1, 8, 180}},
       {{0, 1, "8", 180}, {0, 2, "7", 200}}},
      {"equal quality: the shorter span",
       false,
       {{0, 2, 7, 200}, {1, 2, 7, 200}},
       {{1, 2, "7", 200}}},
      {"equal quality: the longer span",
       true,
       {{0, 2, 7, 200}, {1, 2, 7, 200}},
       {{0, 2, "7", 200}}},
      {"the best wins across three",
       false,
       {{0, 1, 7, 180}, {1, 3, 7, 190}, {0, 3, 7, 220}},
       {{0, 3, "7", 220}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Graph g(0, kQuery, 128, 10, 255, 0);
    g.init(4);
    for (const Hit& h : c.hits)
      put(&g, h.source, h.target, std::to_string(h.key), h.quality, h.key);
    ASSERT_EQ(g.dedup_resolved(c.prefer_longer), 0);
    EXPECT_EQ(seen(&g), c.kept);
    // Whatever order the pass works in, it must leave the results low quality first.
    for (int i = 0; i < 4; ++i)
      for (Graph::Edge* e = g.nodes[i].edges; e; e = e->next)
        EXPECT_FALSE(e->get_result()->flags & TERA_RESULT_HIGH_FIRST);
  }
}

// The rule in its plain form, every candidate against every span of its key: the reference for
// graphs where one key sits on many edges.
void plain_dedup(Graph* g, bool prefer_longer) {
  struct Span {
    int source, target, quality;
  };
  // Spans that merely touch do not overlap: for r = 0-1 and the span 1-2, r.target is below 2 and
  // the source 1 is not before r.target, so the second condition rules it out.
  auto overlap = [](const Span& r, int s, int t) {
    return !((s < r.source && r.source >= t) || (r.target < t && s >= r.target));
  };
  std::map<uint32_t, std::vector<Span>> spans;  // newest last
  for (int i = 0; i < g->num_nodes; ++i)
    for (Graph::Edge* e = g->nodes[i].edges; e; e = e->next) {
      if (!e->result) continue;
      e->result->high_first();
      for (const TeraCandGroup& grp : e->result->group_list())
        for (const TeraCand& c : grp) {
          const int q = grp.qual, t = e->target;
          bool overlapped = false;
          // First pass: gather the winning spans of each key. A candidate updates every span it
          // overlaps, not just the first, and opens a new one only if it overlaps none.
          for (Span& r : spans[c.get_resolved()])
            if (overlap(r, i, t)) {
              overlapped = true;
              if (r.quality < q) {
                r = {i, t, q};
              } else if (r.quality == q) {
                // A tie widens the span to cover both with prefer_longer and otherwise narrows it
                // to their common part. For 0-2 and 1-2, both at 200, that gives 0-2 or 1-2.
                r.source = prefer_longer ? std::min(r.source, i) : std::max(r.source, i);
                r.target = prefer_longer ? std::max(r.target, t) : std::min(r.target, t);
              }
            }
          if (!overlapped) spans[c.get_resolved()].push_back({i, t, q});
        }
    }
  for (int i = 0; i < g->num_nodes; ++i)
    for (Graph::Edge* e = g->nodes[i].edges; e; e = e->next) {
      TeraResult* r = e->result;
      if (!r) continue;
      r->high_first();
      const int t = e->target;
      (void)r->move_cands_from(r, TeraMoveOrder::kListed, [&](int q, TeraCand* c) {
        const std::vector<Span>& list = spans[c->get_resolved()];
        // Second pass: the newest overlapping span of at least this quality decides. If it is
        // better, the candidate survives only as a longer span under prefer_longer: with 0-2 at
        // 200, a candidate on 0-3 at 180 is longer, since both start at 0 and 2 is below 3. At
        // equal quality the candidate must lie on exactly that span.
        for (auto x = list.rbegin(); x != list.rend(); ++x) {
          if (!overlap(*x, i, t) || x->quality < q) continue;
          const bool longer =
              (i < x->source && t >= x->target) || (x->source >= i && x->target < t);
          const bool broken =
              x->quality > q ? !(prefer_longer && longer) : !(x->source == i && x->target == t);
          return broken ? kTeraMoveDrop : q;
        }
        return q;
      });
      r->low_first();
    }
}

// Seeded graphs of a few keys over many short spans, as a query of one word repeated gives:
// the deduplication keeps what the plain rule keeps.
TEST(TeraScanGraphMerge, DedupOverManySpansOfOneKeyKeepsWhatThePlainRuleKeeps) {
  for (int seed = 0; seed < 60; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    const int nodes = 2 + static_cast<int>(rng() % 60);
    const uint32_t keys = 1 + rng() % 4;
    const bool prefer_longer = rng() % 2;
    Graph got(0, kQuery, 128, 10, 255, 0), want(0, kQuery, 128, 10, 255, 0);
    got.init(nodes);
    want.init(nodes);
    const int hits = static_cast<int>(rng() % 200);
    for (int h = 0; h < hits; ++h) {
      const int source = static_cast<int>(rng() % (nodes - 1));
      // The target is at least source + 1 and is cut off at the last node. As source is at most
      // nodes - 2, every edge still runs forward.
      const int target = std::min(nodes - 1, source + 1 + static_cast<int>(rng() % 4));
      const uint32_t key = 1 + rng() % keys;
      // Six quality steps from 150 to 250 make ties common, so the rule for equal quality is
      // exercised as well.
      const int quality = 150 + static_cast<int>(rng() % 6) * 20;
      for (Graph* g : {&got, &want}) put(g, source, target, std::to_string(key), quality, key);
    }
    ASSERT_EQ(got.dedup_resolved(prefer_longer), 0);
    plain_dedup(&want, prefer_longer);
    EXPECT_EQ(seen(&got), seen(&want));
  }
}

// Flattening needs at least two nodes and a target; otherwise it returns -1. The edge from 0 to 2
// has no candidates and adds nothing to the count of 2. merge_to_result returns null when there is
// nothing to gather, and otherwise a result the caller must delete.
TEST(TeraScanGraphMerge, FlattensIntoOneResultOrQuery) {
  Graph one(0, kQuery, 128, 10, 255, 0);
  one.init(1);
  TeraResult target("q", 0, 100, 255, nullptr);
  EXPECT_EQ(one.merge_into_result(&target), -1);
  Graph g(0, kQuery, 128, 10, 255, 0);
  g.init(3);
  EXPECT_EQ(g.merge_into_result(nullptr), -1);
  put(&g, 0, 1, "a", 200);
  put(&g, 1, 2, "b", 210);
  g.create_edge(0, 2, "q", 0, 0, 0);
  EXPECT_EQ(g.merge_into_result(&target), 2);
  EXPECT_EQ(target.get_num_cands(), 2);

  Graph h(0, kQuery, 128, 10, 255, 0);
  h.init(3);
  EXPECT_EQ(h.merge_to_result(), nullptr);
  put(&h, 0, 1, "a", 200);
  put(&h, 1, 2, "b", 210);
  put(&h, 0, 2, "c", 220);
  TeraResult* all = h.merge_to_result();
  ASSERT_NE(all, nullptr);
  EXPECT_EQ(all->get_num_cands(), 3);
  delete all;

  // No query anywhere: a query that matches nothing, held by the caller.
  {
    auto none = TeraQueryRef::adopt(g.create_merged_query());
    ASSERT_TRUE(none);
    EXPECT_EQ(none->compare("a"), 0);
    EXPECT_EQ(none->count.load(), 0);
  }
  auto own = tera_make_query<TeraFalseQuery>();
  TeraFalseQuery* own_raw = own.get();
  // The result takes over the hold on the query, which keeps own_raw valid after the move.
  // create_merged_query then returns that same query with one more hold for the caller: count
  // reads 1 inside the block and 0 after it.
  g.get_first_result()->add_query(std::move(own), 1);
  {
    auto merged = TeraQueryRef::adopt(g.create_merged_query());
    EXPECT_EQ(merged.get(), own_raw);
    EXPECT_EQ(own_raw->count.load(), 1);
  }
  EXPECT_EQ(own_raw->count.load(), 0);
  EXPECT_EQ(one.create_merged_query()->unref(), 1);
}

// Here the entry id is the key. "y" loses to the better "x" of entry 7 on an overlapping span,
// while "z" on the same edge has another entry and stays. "v" and "w" share both entry and edge,
// so the better one remains.
TEST(TeraScanGraphMerge, DedupUnresolvedKeysByEntry) {
  Graph g(0, kQuery, 128, 10, 255, 0);
  g.init(3);
  tera_test::put_entry(&g, 0, 2, 7, 220, "x");
  tera_test::put_entry(&g, 0, 1, 7, 180, "y");
  tera_test::put_entry(&g, 0, 1, 8, 180, "z");
  tera_test::put_entry(&g, 1, 2, 9, 250, "w");
  tera_test::put_entry(&g, 1, 2, 9, 200, "v");
  ASSERT_EQ(g.dedup_unresolved(false), 0);
  EXPECT_EQ(seen(&g), (std::vector<Seen>{{0, 1, "z", 180}, {0, 2, "x", 220}, {1, 2, "w", 250}}));
}

// Everything a graph's results hold, in their order: limits, groups with their counts, and
// candidates, edge after edge.
std::string ordered(const Graph& g) {
  std::string s;
  for (int i = 0; i < g.num_nodes; ++i)
    for (const Graph::Edge* e = g.nodes[i].edges; e; e = e->next) {
      s +=
          std::to_string(i) + "-" + std::to_string(e->target) + " o" + std::to_string(e->origin_id);
      if (const TeraResult* r = e->result) {
        s += " f" + std::to_string(r->flags) + " m" + std::to_string(r->min_value) + " r" +
             std::to_string(r->best_rejected);
        for (const TeraCandGroup& grp : r->group_list()) {
          s += " [" + std::to_string(grp.qual) + "/" + std::to_string(grp.num) + "/" +
               std::to_string(grp.num_better);
          for (const TeraCand& c : grp) s += " " + std::to_string(c.num) + c.shown_string();
          s += "]";
        }
      }
      s += "\n";
    }
  return s;
}

// Going through only the results that share an entry over overlapping stretches leaves every
// result as the pass over all of them does, candidate order and limits included: seeded graphs
// of few or many entries (some held twice by one result, some by resolved candidates), spans
// of several lengths, two origins, small and large result limits, entry ids close together
// and far apart (a count by id and a comparison sort order the stretches); and a graph with an
// edge that does not run forward, which takes the whole pass.
TEST(TeraScanGraphMerge, DedupOfSharedEntriesLeavesWhatTheWholePassLeaves) {
  int dropped = 0, kept_whole = 0;
  for (int seed = 0; seed < 150; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    const int nodes = 2 + static_cast<int>(rng() % 40);
    const int entries = 1 + static_cast<int>(rng() % (seed % 3 ? 200 : 6));
    // One graph in three or so gets a limit of 2 to 4, so that results overflow and their limits
    // and rejected values come into the comparison.
    const int limit = rng() % 3 ? 1000 : 2 + static_cast<int>(rng() % 3);
    const bool prefer_longer = rng() % 2;
    // Six of the 150 seeds get an edge from the last node back to node 0.
    const bool backward = seed % 25 == 24;
    // Ids far apart: more than a few times the candidates.
    const int stride = seed % 4 == 3 ? 100003 : 1;
    Graph got(0, kQuery, 128, limit, 255, 0), want(0, kQuery, 128, limit, 255, 0);
    got.init(nodes);
    want.init(nodes);
    const int hits = static_cast<int>(rng() % 120);
    for (int h = 0; h < hits; ++h) {
      const int source = static_cast<int>(rng() % (nodes - 1));
      const int span = 1 + static_cast<int>(rng() % (rng() % 3 ? 1 : 4));
      const int target = std::min(nodes - 1, source + span);
      const int origin = static_cast<int>(rng() % 5 == 0);
      const int entry = (1 + static_cast<int>(rng() % static_cast<uint32_t>(entries))) * stride;
      const int quality = 140 + static_cast<int>(rng() % 6) * 20;
      const bool resolved = rng() % 10 == 0;
      const std::string text = "t" + std::to_string(h);
      for (Graph* g : {&got, &want}) {
        // Look up the edge first, so that hits with the same ends and origin gather in one result
        // instead of on parallel edges.
        Graph::Edge* e = g->get_edge(source, target, origin, 0, 0);
        if (!e) e = g->create_edge(source, target, "q", origin, 0, 0);
        // Each graph gets a candidate of its own, because the edge it is added to takes it over.
        // Its text goes into the arena of that edge's result, as the local string ends with this
        // iteration.
        TeraCand* c =
            resolved ? tera_test::text_cand(e->get_result(), text, static_cast<uint32_t>(entry))
                     : TeraCand::create_entry_cand(entry);
        if (!resolved) c->string = e->get_result()->arena.arena.attach(text.c_str());
        e->add_cand(quality, c);
      }
    }
    if (backward)
      for (Graph* g : {&got, &want}) put(g, nodes - 1, 0, "back", 200, 3);
    const std::string before = ordered(want);
    ASSERT_EQ(want.dedup_unresolved(prefer_longer), 0);
    ASSERT_EQ(got.dedup_unresolved_shared(prefer_longer), 0);
    EXPECT_EQ(ordered(got), ordered(want));
    EXPECT_EQ(got.state, want.state);
    // Every group and candidate is written after a space, so fewer spaces than before mean that
    // something was dropped.
    const auto count = [](const std::string& s) { return std::count(s.begin(), s.end(), ' '); };
    if (count(before) > count(ordered(want)))
      ++dropped;
    else
      ++kept_whole;
  }
  // Both kinds of graph were met: some lost candidates, some kept every one.
  EXPECT_GT(dropped, 20);
  EXPECT_GT(kept_whole, 20);
}

// Resolving swaps entry ids for the ids the lookup supplies. The state bit set on the graph
// matters for later edges, whose results must be resolved from the start.
TEST(TeraScanGraphMerge, ResolvesEveryEdgeResult) {
  Graph g(0, kQuery, 128, 10, 255, 0);
  g.init(3);
  tera_test::put_entry(&g, 0, 1, 5, 200);
  tera_test::put_entry(&g, 1, 2, 7, 210);
  // The arrays are static, so pointers handed out by the lookup stay valid for the whole test. The
  // lookup returns the number of ids, or -1 for an entry it does not know.
  static const uint32_t five[] = {3, 9}, seven[] = {12};
  auto lookup = [](uint32_t entry, const uint32_t** ids) {
    if (entry == 5) return *ids = five, 2;
    if (entry == 7) return *ids = seven, 1;
    return -1;
  };
  ASSERT_EQ(g.resolve(lookup), 0);
  EXPECT_TRUE(g.state & Graph::kResolved);
  const uint32_t* ids = nullptr;
  ASSERT_EQ(g.nodes[0].edges->get_result()->groups->cands->get(&ids), 2);
  EXPECT_EQ(std::vector<uint32_t>(ids, ids + 2), (std::vector<uint32_t>{3, 9}));
  EXPECT_TRUE(g.nodes[1].edges->get_result()->flags & TERA_RESULT_RESOLVED);
  // Edges made afterwards hold resolved results.
  EXPECT_TRUE(g.create_edge(0, 2, "q", 0, 0, 0)->get_result()->flags & TERA_RESULT_RESOLVED);
  EXPECT_EQ(g.dedup_resolved(false), 0);

  // A failing entry is dropped and the failure reported, not hidden.
  Graph bad(0, kQuery, 128, 10, 255, 0);
  // Entry 5 resolves and entry 6 makes the lookup return -1, so one candidate is left and resolve
  // as a whole returns -1.
  bad.init(2);
  tera_test::put_entry(&bad, 0, 1, 5, 200);
  tera_test::put_entry(&bad, 0, 1, 6, 210);
  CaptureDefault capture;
  EXPECT_EQ(bad.resolve(lookup), -1);
  EXPECT_EQ(bad.get_num_candidates(), 1);
  EXPECT_NE(capture.all().find("ERROR"), std::string::npos);
}

TEST(TeraScanGraphMerge, PrintsEveryEdgeResult) {
  Graph g(0, kQuery, 128, 10, 255, 0);
  g.init(3);
  put(&g, 0, 1, "alpha", 200);
  put(&g, 1, 2, "beta", 210);
  CaptureReporter rep;
  ASSERT_EQ(g.print(&rep, "name"), 0);
  std::string text = rep.all();
  EXPECT_NE(text.find("alpha"), std::string::npos) << text;
  EXPECT_NE(text.find("beta"), std::string::npos) << text;
}

// A random graph over positions 0..20: strictly increasing node positions and forward edges
// whose candidates all have distinct texts.
Graph* random_graph(std::mt19937& rng, const char* query, int tag) {
  std::vector<int> positions;
  for (int p = 0; p <= 20; ++p)
    if (rng() % 3 == 0 || (p == 0 && rng() % 2)) positions.push_back(p);
  // An edge needs two nodes; with fewer, the random numbers below would be taken modulo zero or a
  // negative value.
  if (positions.size() < 2) positions = {0, 20};
  Graph* g = graph_at(positions, query);
  int n = static_cast<int>(positions.size());
  int edges = static_cast<int>(rng() % 6);
  for (int k = 0; k < edges; ++k) {
    int s = static_cast<int>(rng() % (n - 1));
    // The target lies between s + 1 and n - 1. With n = 4 and s = 2 the random part is taken
    // modulo 1, which leaves 3.
    int t = s + 1 + static_cast<int>(rng() % (n - 1 - s));
    int origin = static_cast<int>(rng() % 2);
    Graph::Edge* e = g->get_edge(s, t, origin, 0, 0);
    if (!e) e = g->create_edge(s, t, "q", origin, 0, 0);
    // The text joins the graph's tag and the edge counter, such as "2.4", so no two candidates of
    // a round can be taken for the same. With at most five per graph, a merged result holds ten at
    // most.
    e->add_cand(128 + static_cast<int>(rng() % 128),
                new TeraCand(1u, e->get_result()->arena.arena.attach(
                                     (std::to_string(tag) + "." + std::to_string(k)).c_str())));
  }
  return g;
}

TEST(TeraScanGraphMerge, RandomMergesKeepEveryCandidateOnItsCharacterSpan) {
  const char* query = "abcdefghijklmnopqrst";  // 20 characters
  std::mt19937 rng(3305);
  for (int round = 0; round < 400; ++round) {
    bool covered = round % 2 == 1;
    Graph* a = random_graph(rng, query, 1);
    Graph* b = random_graph(rng, query, 2);
    // Both lists have to be taken before the merge, which consumes b and renumbers the nodes of a.
    // They use character spans because those must not change, whereas node indexes do.
    std::vector<Seen> expected = seen(a, true);
    for (const Seen& s : seen(b, true)) expected.push_back(s);
    std::sort(expected.begin(), expected.end());
    std::set<int> union_positions;
    for (int p : positions_of(a)) union_positions.insert(p);
    for (int p : positions_of(b)) union_positions.insert(p);
    if (covered)
      a->merge_nodes(b);
    else
      a->merge_graph(b);
    ASSERT_EQ(seen(a, true), expected) << "round " << round;
    std::vector<int> pos = positions_of(a);
    for (size_t k = 1; k < pos.size(); ++k) ASSERT_LT(pos[k - 1], pos[k]) << "round " << round;
    for (int i = 0; i < a->num_nodes; ++i)
      for (Graph::Edge* e = a->nodes[i].edges; e; e = e->next) ASSERT_GT(e->target, i);
    // merge_graph keeps exactly the union of the positions. merge_nodes may drop uncovered nodes,
    // so just its ends are fixed: 0 and the query length of 20, even if neither graph had a node
    // there.
    if (!covered) {
      ASSERT_EQ(pos, std::vector<int>(union_positions.begin(), union_positions.end()));
    } else {
      ASSERT_EQ(pos.front(), 0);
      ASSERT_EQ(pos.back(), 20);
    }
    delete a;
  }
}

}  // namespace

/*
 * Checks the scan graph, whose nodes can stand at character positions of a query and whose edges
 * lead to other nodes and may hold a result with candidates. The tests build graphs from a split,
 * from one result or from another graph, look edges up, run queries and changes over all edges,
 * and merge, copy or replace what nodes and edges hold. Several expectations rest on list order: a
 * new edge goes to the head of its node's list. Edges and results given to a node or an edge
 * belong to it, so the tests delete a result only after detaching it.
 */
#include "kernel/tera/scan/tera_scan_graph.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kernel/tera/text/tera_map.h"
#include "testing/scan_graph_fixture.h"

namespace {

using tera_test::graph_at;
using tera_test::put;
using tera_test::Seen;
using tera_test::seen;
using Graph = TeraScanGraph;

TEST(TeraScanGraph, EdgeResultsNeverAcceptLessThan128) {
  struct Case {
    int asked;
    int given;
  };
  for (const Case& c : {Case{100, 128}, Case{200, 200}, Case{0, 128}, Case{128, 128}}) {
    // The arguments are flags, query, minimum, number of candidates, distance and default origin.
    // The minimum alone is raised on its way into the result: 100 arrives as 128, while 10 and 30
    // arrive unchanged.
    Graph g(0, "q", c.asked, 10, 30, 0);
    g.init(2);
    Graph::Edge* e = g.create_edge(0, 1, "q", Graph::kDefaultOrigin, 0, 0);
    EXPECT_EQ(e->get_result()->min_value, c.given) << c.asked;
    EXPECT_EQ(e->get_result()->num_cands, 10);
    EXPECT_EQ(e->get_result()->max_dist, 30);
  }
}

TEST(TeraScanGraph, InitFromSplitMakesNodesAtWordGapsAndLiteralEdges) {
  const char* query = "ab cd";
  TeraSplitter::Result split(query, TeraSplitter::kBlankSeparates, TeraMap::get_nospace_map(),
                             nullptr, nullptr);
  Graph g(Graph::ORIGINAL_EDGES, query, 200, 10, 255, 0);
  // init returns the number of nodes, one more than the words, and turns on CHAR_POSITIONS itself.
  // An inner node stands where the next word starts, so the gap gives 3 and not 2, while the edge
  // text "ab" still ends before the blank.
  ASSERT_EQ(g.init(&split, 4, 0x2), 3);
  EXPECT_TRUE(g.flags & Graph::CHAR_POSITIONS);
  EXPECT_EQ(tera_test::positions_of(&g), (std::vector<int>{0, 3, 5}));
  ASSERT_EQ(g.nodes[0].num_edges, 1);
  ASSERT_EQ(g.nodes[1].num_edges, 1);
  EXPECT_EQ(g.nodes[2].num_edges, 0);
  const Graph::Edge* e0 = g.nodes[0].edges;
  const Graph::Edge* e1 = g.nodes[1].edges;
  EXPECT_EQ(e0->target, 1);
  EXPECT_STREQ(e0->get_query(), "ab");
  EXPECT_EQ(e1->target, 2);
  EXPECT_STREQ(e1->get_query(), "cd");
  EXPECT_EQ(e0->origin_id, 4);
  EXPECT_EQ(e0->flags, 0x2);
  EXPECT_STREQ(g.get_literal_string(0, 2), "ab cd");
  EXPECT_STREQ(g.get_literal_string(1, 2), "cd");
  EXPECT_EQ(g.get_node_index(3), 1);
  // A lookup needs the exact position of a node, and 4 lies inside "cd". has_node below takes a
  // position too: 5 is the end of the query, not a node number.
  EXPECT_EQ(g.get_node_index(4), -1);
  EXPECT_TRUE(g.has_node(5));

  // Without the flag only the nodes are made.
  Graph bare(0, query, 200, 10, 255, 0);
  ASSERT_EQ(bare.init(&split, 4, 0), 3);
  EXPECT_EQ(bare.nodes[0].num_edges, 0);
}

TEST(TeraScanGraph, CreateEdgeTranslatesGraphFlagsIntoResultFlags) {
  struct Case {
    int graph_flags;
    bool resolved;
    uint32_t result_flags;
  };
  const Case cases[] = {
      {0, false, 0},
      {Graph::ALLOW_COLLECTION, false, TERA_RESULT_COMPRESS_MODE},
      {Graph::ADD_LITERAL, false, TERA_RESULT_APPEND_QUERY},
      {Graph::ARTIFICIAL_CANDS, false, TERA_RESULT_ARTIFICIAL},
      {Graph::NO_ALIAS_STRINGS, false, Graph::kNoAliasStringsBit},
      {0, true, TERA_RESULT_RESOLVED},
      {Graph::ALLOW_COLLECTION | Graph::ADD_LITERAL, true,
       TERA_RESULT_COMPRESS_MODE | TERA_RESULT_APPEND_QUERY | TERA_RESULT_RESOLVED},
  };
  for (const auto& c : cases) {
    Graph g(c.graph_flags, "q", 200, 10, 255, 0);
    g.init(2);
    // Resolved is a state bit and not a graph flag. It is read when the edge is created, so it has
    // to be set before create_edge.
    if (c.resolved) g.state |= Graph::kResolved;
    Graph::Edge* e = g.create_edge(0, 1, "q", 0, 0, 0);
    EXPECT_EQ(e->get_result()->flags, c.result_flags) << c.graph_flags << " " << c.resolved;
    EXPECT_EQ(e->get_result()->query, nullptr);
  }
}

TEST(TeraScanGraph, EdgesAreIdentifiedByTargetOriginFlagsAndMark) {
  Graph g(0, "q", 200, 10, 255, 7);
  g.init(3);
  // kDefaultOrigin stands for the graph's default, here 7, in creation and lookup alike, which is
  // why asking for either finds this edge.
  Graph::Edge* e = g.create_edge(0, 2, "q", Graph::kDefaultOrigin, 1, 5);
  EXPECT_EQ(e->origin_id, 7);
  EXPECT_EQ(g.nodes[0].num_edges, 1);
  EXPECT_EQ(g.get_edge(0, 2, Graph::kDefaultOrigin, 1, 5), e);
  EXPECT_EQ(g.get_edge(0, 2, 7, 1, 5), e);
  EXPECT_EQ(g.get_edge(0, 2, 8, 1, 5), nullptr);
  EXPECT_EQ(g.get_edge(0, 1, 7, 1, 5), nullptr);
  EXPECT_EQ(g.get_edge(0, 2, 7, 0, 5), nullptr);
  EXPECT_EQ(g.get_edge(0, 2, 7, 1, 0), nullptr);
  // The newest edge heads the list.
  Graph::Edge* f = g.create_edge(0, 1, "q", 3, 0, 0);
  EXPECT_EQ(g.nodes[0].edges, f);
  EXPECT_EQ(f->next, e);

  EXPECT_EQ(g.get_node(-1), nullptr);
  EXPECT_EQ(g.get_node(3), nullptr);
  EXPECT_NE(g.get_node(2), nullptr);
  EXPECT_EQ(g.set_char_pos(3, 4), -1);
  EXPECT_EQ(g.set_char_pos(-1, 4), -1);
  // The return value is the stored position, or -1 for a node number out of range. Storing a
  // position does not turn on CHAR_POSITIONS, so the lookup of 4 below still fails.
  EXPECT_EQ(g.set_char_pos(2, 4), 4);
  // No character positions: no lookup by position, no literal text.
  EXPECT_EQ(g.get_node_index(4), -1);
  EXPECT_EQ(g.get_literal_string(0, 2), nullptr);
}

TEST(TeraScanGraph, GraphAroundOneResult) {
  auto* r = new TeraResult("new york", 0, 5, 255, nullptr);
  r->add(230, new TeraCand(3u, "new york"));
  // One result makes two nodes, at 0 and at the length of its text, 8, joined by one edge with the
  // given origin. The result's own count of 5 is not taken over: the graph sets no minimum and
  // allows the largest int.
  Graph g(r, nullptr, 9);
  ASSERT_EQ(g.num_nodes, 2);
  EXPECT_EQ(tera_test::positions_of(&g), (std::vector<int>{0, 8}));
  EXPECT_EQ(g.get_first_result(), r);
  EXPECT_EQ(g.nodes[0].edges->origin_id, 9);
  EXPECT_EQ(g.min_value, 0);
  EXPECT_EQ(g.num_cands, 2147483647);
  EXPECT_EQ(g.max_dist, 255);
  EXPECT_STREQ(g.get_literal_string(0, 1), "new york");
  EXPECT_EQ(g.get_num_candidates(), 1);

  // The copy of the settings has the nodes and positions but no edges.
  Graph copy(&g, true);
  EXPECT_EQ(tera_test::positions_of(&copy), (std::vector<int>{0, 8}));
  EXPECT_EQ(copy.nodes[0].edges, nullptr);
  EXPECT_EQ(copy.default_origin_id, 9);
  Graph empty(&g, false);
  EXPECT_EQ(empty.num_nodes, 0);
}

TEST(TeraScanGraph, InitFromOtherRecreatesTheLiteralEdges) {
  const char* query = "ab cd";
  TeraSplitter::Result split(query, TeraSplitter::kBlankSeparates, TeraMap::get_nospace_map(),
                             nullptr, nullptr);
  Graph a(Graph::ORIGINAL_EDGES, query, 200, 10, 255, 3);
  a.init(&split, 1, 0);
  a.get_edge(0, 1, 1, 0, 0)->add_cand(250, new TeraCand(1u, "ab"));
  Graph b(0, query, 150, 10, 255, 0);
  // b takes the default origin and the flags from a but keeps its own minimum of 150. The edges
  // are made anew under the default origin 3, not under the origin 1 that they have in a, and the
  // candidate of quality 250 stays behind.
  ASSERT_EQ(b.init_from_other(&a), 3);
  EXPECT_EQ(b.default_origin_id, 3);
  EXPECT_EQ(b.flags & (Graph::ORIGINAL_EDGES | Graph::CHAR_POSITIONS),
            Graph::ORIGINAL_EDGES | Graph::CHAR_POSITIONS);
  EXPECT_EQ(tera_test::positions_of(&b), (std::vector<int>{0, 3, 5}));
  Graph::Edge* e = b.get_edge(0, 1, Graph::kDefaultOrigin, 0, 0);
  ASSERT_NE(e, nullptr);
  EXPECT_STREQ(e->get_query(), "ab");
  EXPECT_TRUE(e->is_empty());
  EXPECT_EQ(e->get_result()->min_value, 150);
  EXPECT_NE(b.get_edge(1, 2, Graph::kDefaultOrigin, 0, 0), nullptr);
}

TEST(TeraScanGraph, QueriesOverTheEdges) {
  Graph g(0, "q", 128, 10, 255, 0);
  g.init(3);
  put(&g, 0, 1, "a", 200);
  put(&g, 0, 2, "b", 240);
  put(&g, 1, 2, "c", 180);
  g.create_edge(1, 2, "q", 5, 0, 0)->add_cand(250, new TeraCand(1u, "x"));
  EXPECT_EQ(g.get_num_candidates(), 4);
  // The argument selects edges by origin: 0 sees 200, 240 and 180, 5 sees 250, and 6 matches no
  // edge and gives 0.
  EXPECT_EQ(g.get_max_value(0), 240);
  EXPECT_EQ(g.get_max_value(5), 250);
  EXPECT_EQ(g.get_max_value(6), 0);
  EXPECT_EQ(g.get_min_value(0), 128);
  EXPECT_EQ(g.get_num_infos(), 4);

  // Minima of 0 and 255 say nothing: 255.
  Graph m(0, "q", 128, 10, 255, 0);
  m.init(2);
  // The value is written into the result directly because create_edge would raise a minimum of 0
  // to 128.
  m.create_edge(0, 1, "q", 0, 0, 0)->get_result()->min_value = 0;
  m.create_edge(0, 1, "q", 0, 1, 0)->get_result()->min_value = 255;
  EXPECT_EQ(m.get_min_value(0), 255);
  m.create_edge(0, 1, "q", 0, 2, 0)->get_result()->min_value = 170;
  EXPECT_EQ(m.get_min_value(0), 170);
  EXPECT_EQ(m.get_min_value(1), 255);

  int rejected = 0;
  // The head is the newest edge, the one created with flags 2. The out parameter receives the
  // smallest of 160, 150 and 190, whereas the return value comes from frequent_max, set here on
  // one edge.
  m.nodes[0].edges->get_result()->best_rejected = 160;
  m.nodes[0].edges->next->get_result()->best_rejected = 150;
  m.nodes[0].edges->next->next->get_result()->best_rejected = 190;
  m.nodes[0].edges->get_result()->frequent_max = 210;
  EXPECT_EQ(m.get_best_frequent(&rejected), 210);
  EXPECT_EQ(rejected, 150);

  Graph one(0, "q", 128, 10, 255, 0);
  one.init(1);
  EXPECT_EQ(one.get_num_candidates(), 0);
  EXPECT_EQ(one.get_min_value(0), 255);
  EXPECT_EQ(one.get_first_result(), nullptr);
}

TEST(TeraScanGraph, HighFirstActsOnlyOnAStateChange) {
  Graph g(0, "q", 128, 10, 255, 0);
  g.init(2);
  put(&g, 0, 1, "a", 200);
  put(&g, 0, 1, "b", 220);
  TeraResult* r = g.get_first_result();
  // The call puts the highest quality first and sets kHighFirst; while that bit is set, further
  // calls leave the results alone. Code that reorders a result directly therefore needs
  // low_first() on the graph before high_first() takes effect again.
  g.high_first();
  EXPECT_EQ(r->groups->qual, 220);
  EXPECT_TRUE(g.state & Graph::kHighFirst);
  // A result turned back behind the graph's back stays so: the second call changes nothing.
  r->low_first();
  g.high_first();
  EXPECT_EQ(r->groups->qual, 200);
  g.low_first();
  EXPECT_FALSE(g.state & Graph::kHighFirst);
  g.high_first();
  EXPECT_EQ(r->groups->qual, 220);
}

TEST(TeraScanGraph, AddAndDedupMergesEdgesOfOneTargetAndOrigin) {
  Graph g(0, "q", 128, 10, 255, 0);
  g.init(3);
  put(&g, 0, 2, "a", 200);
  Graph::Node& n = g.nodes[0];
  // Target and origin decide the merge, so flags 1 and mark 9 do not keep this edge apart,
  // although get_edge does tell edges apart by them. A return of 0 means merged and 1 means added;
  // after a merge the pointer is no longer the caller's.
  auto* same = new Graph::Edge(2, new TeraResult("q", 128, 10, 255, nullptr), 0, 1, 9);
  same->add_cand(230, new TeraCand(2u, "b"));
  EXPECT_EQ(n.add_and_dedup(same), 0);
  ASSERT_EQ(n.num_edges, 1);
  EXPECT_EQ(seen(&g), (std::vector<Seen>{{0, 2, "a", 200}, {0, 2, "b", 230}}));
  // Another origin, or no result, is a new edge.
  EXPECT_EQ(
      n.add_and_dedup(new Graph::Edge(2, new TeraResult("q", 128, 10, 255, nullptr), 1, 0, 0)), 1);
  // Target 2 and origin 0 match the first edge, but without a result there is nothing to merge, so
  // the edge is added.
  EXPECT_EQ(n.add_and_dedup(new Graph::Edge(2, nullptr, 0, 0, 0)), 1);
  EXPECT_EQ(n.num_edges, 3);
}

// A node copied with `keep` owns copies: the two can be destroyed in either order (the old
// shared list was freed twice), and the survivor still reads what both listed.
TEST(TeraScanGraph, NodesCopiedWithKeepAreDestroyedInEitherOrder) {
  struct Case {
    bool keep;
    bool source_first;
  };
  const Case cases[] = {{true, true}, {true, false}, {false, true}, {false, false}};
  for (const auto& c : cases) {
    int freed = 0;
    // Counts how often the query held by the source result is destroyed, which shows when its last
    // holder lets go.
    struct Counted : TeraFalseQuery {
      explicit Counted(int* f) : f(f) {}
      ~Counted() override { ++*f; }
      int* f;
    };
    auto source = std::make_unique<Graph::Node>();
    auto copy = std::make_unique<Graph::Node>();
    source->char_pos = 4;
    // Describes a node as plain strings, one for each edge and one for each candidate, so the
    // description can still be compared after the node is gone. The candidate with three ids reads
    // "arena text 3 9 12"; one without an id list shows its number after '#'.
    const auto rows = [](const Graph::Node& n) {
      std::vector<std::string> out;
      for (const Graph::Edge* e = n.edges; e; e = e->next) {
        out.push_back("edge " + std::to_string(e->target) + " " + std::to_string(e->mark));
        if (!e->result) continue;
        for (const TeraCand& cand : *e->result) {
          const uint32_t* list = nullptr;
          const int k = cand.get(&list);
          std::string row = cand.string ? cand.string : "(entry)";
          for (int i = 0; list && i < k; ++i) row += " " + std::to_string(list[i]);
          if (!list) row += " #" + std::to_string(cand.num);
          out.push_back(row);
        }
      }
      return out;
    };
    {
      // The string and the ids lie in the source result's arena, freed with it.
      auto* r = new TeraResult("q", 128, 10, 255, tera_make_query<Counted>(&freed));
      uint32_t* ids = r->arena.arena.alloc_array<uint32_t>(3);
      ids[0] = 3, ids[1] = 9, ids[2] = 12;
      r->add(200, new TeraCand(3, ids, r->arena.arena.attach("arena text")));
      r->add(200, new TeraCand(7u, "inline"));
      r->add(230, TeraCand::create_entry_cand(5));
      r->high_first();
      source->add(new Graph::Edge(2, r, 0, 1, 0));
      source->add(new Graph::Edge(3, nullptr, 1, 0, 6));
    }
    // The copy has to drop this edge, so the count afterwards is 2 and not 3.
    copy->add(new Graph::Edge(1, new TeraResult("old", 128, 10, 255, nullptr), 0, 0, 0));
    // Taken before the copy, which empties the source when keep is false. The five rows are two
    // edges and the three candidates of the one result.
    const std::vector<std::string> want = rows(*source);
    ASSERT_EQ(want.size(), 5u);
    copy->copy(source.get(), c.keep);
    EXPECT_EQ(copy->char_pos, 4);
    EXPECT_EQ(copy->num_edges, 2);
    EXPECT_EQ(source->num_edges, c.keep ? 2 : 0);
    EXPECT_EQ(source->edges == nullptr, !c.keep);
    std::unique_ptr<Graph::Node>& first = c.source_first ? source : copy;
    // With keep, both nodes hold the query, so destroying one leaves freed at 0. Without keep the
    // edges have moved: destroying the copy frees the query at once, and destroying the emptied
    // source frees nothing.
    first.reset();
    if (!c.source_first && !c.keep) {
      EXPECT_EQ(freed, 1);  // the edges went with the copy; the emptied source is left
      EXPECT_EQ(source->edges, nullptr);
      continue;
    }
    Graph::Node& survivor = c.source_first ? *copy : *source;
    ASSERT_EQ(survivor.num_edges, 2);
    // The list order survives the copy: target 3 was added last and stays at the head. Copying by
    // adding at the head would turn the list round.
    const Graph::Edge* e = survivor.edges;
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->target, 3);
    EXPECT_EQ(e->result, nullptr);
    EXPECT_EQ(e->mark, 6);
    e = e->next;
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->next, nullptr);
    EXPECT_EQ(e->target, 2);
    EXPECT_EQ(e->flags, 1);
    ASSERT_NE(e->result, nullptr);
    EXPECT_STREQ(e->result->query_string, "q");
    EXPECT_EQ(e->result->get_num_cands(), 3);
    EXPECT_NE(e->result->query, nullptr);
    EXPECT_EQ(rows(survivor), want) << c.keep << c.source_first;
    EXPECT_EQ(freed, 0);
    (c.source_first ? copy : source).reset();
    EXPECT_EQ(freed, 1);
  }
  // Copying a node onto itself must leave its list as it is; dropping the target's edges first
  // would destroy the ones to be copied.
  Graph::Node self;
  self.add(new Graph::Edge(1, nullptr, 0, 0, 0));
  self.copy(&self, true);
  EXPECT_EQ(self.num_edges, 1);
}

TEST(TeraScanGraph, MergeEdgeListShiftsTargetsAndJoinsEqualEdges) {
  Graph g(0, "q", 128, 10, 255, 0);
  g.init(4);
  put(&g, 1, 2, "a", 200);
  put(&g, 0, 1, "b", 210);
  put(&g, 0, 2, "c", 220);
  EXPECT_EQ(g.nodes[1].merge_egde_list(&g.nodes[3], 1), 0);
  // Shifted by 1, edge 0 to 1 becomes 1 to 2 and joins the edge of "a", while 0 to 2 becomes 1 to
  // 3 and is new. The return value counts the new edges, here 1, and the source node ends up
  // empty.
  EXPECT_EQ(g.nodes[1].merge_egde_list(&g.nodes[0], 1), 1);
  EXPECT_EQ(g.nodes[0].num_edges, 0);
  EXPECT_EQ(g.nodes[1].num_edges, 2);
  EXPECT_EQ(seen(&g), (std::vector<Seen>{{1, 2, "a", 200}, {1, 2, "b", 210}, {1, 3, "c", 220}}));
}

TEST(TeraScanGraph, EdgeResultOperations) {
  // An edge may exist without a result. Operations that need one return -1 instead of creating it,
  // get_query gives null, and the edge counts as empty.
  Graph::Edge bare(1, nullptr, 0, 0, 0);
  EXPECT_EQ(bare.add_cand(200, new TeraCand(1u, "x")), -1);
  EXPECT_EQ(bare.merge_results(new TeraResult("q", 0, 1, 255, nullptr)), -1);
  EXPECT_EQ(bare.set_query("x"), -1);
  EXPECT_EQ(bare.get_query(), nullptr);
  EXPECT_TRUE(bare.is_empty());
  // The three numbers are minimum, number of candidates and distance; adjust_limits replaces 128,
  // 10 and 255 in the edge's result with them.
  TeraResult limits("q", 170, 33, 20, nullptr);
  EXPECT_EQ(bare.adjust_limits(&limits), -1);

  Graph::Edge e(1, new TeraResult("q", 128, 10, 255, nullptr), 0, 0, 0);
  EXPECT_TRUE(e.is_empty());
  e.add_cand(200, new TeraCand(1u, "x"));
  EXPECT_FALSE(e.is_empty());
  ASSERT_EQ(e.set_query("new"), 0);
  EXPECT_STREQ(e.get_query(), "new");
  ASSERT_EQ(e.adjust_limits(&limits), 0);
  EXPECT_EQ(e.get_result()->min_value, 170);
  EXPECT_EQ(e.get_result()->num_cands, 33);
  EXPECT_EQ(e.get_result()->max_dist, 20);

  // The replacement keeps the old result's arena alive: its strings stay readable.
  const char* kept = e.get_result()->groups->cands->string;
  auto* r = new TeraResult("q", 128, 10, 255, nullptr);
  // The copied candidate refers to the same text as the one it was made from, so replace_result
  // must not let that text go with the old result.
  auto* moved = new TeraCand(*e.get_result()->groups->cands);
  r->add(200, moved);
  e.replace_result(r);
  EXPECT_EQ(e.get_result(), r);
  EXPECT_STREQ(r->groups->cands->string, kept);
  // Detaching passes the result to the caller, who has to delete it.
  delete e.detach_result();
  EXPECT_TRUE(e.is_empty());
}

TEST(TeraScanGraph, OperationsOverEveryEdge) {
  Graph g(0, "q", 128, 10, 255, 0);
  g.init(3);
  put(&g, 0, 1, "a", 200);
  g.create_edge(1, 2, "q", 2, 0, 0)->add_cand(210, new TeraCand(1u, "b"));
  g.create_edge(0, 2, "q", 40, 0, 0)->add_cand(220, new TeraCand(1u, "c"));
  const unsigned offsets[] = {0, 0, 1000};
  g.set_cand_offsets(offsets, 3);
  // The table is indexed by origin, so origin 2 gets 1000. An offset of 0 then leaves that shift
  // in place, whereas the 7 set further down replaces it and does not give 1007.
  g.set_cand_offset(0);
  std::vector<uint32_t> shifts;
  // A callback that returns false sees all candidates. Node 0 comes first with its newest edge, so
  // the order is "c", "a", "b"; a callback that returns true ends the search with that candidate.
  g.find_any([&](int, const TeraCand* c) {
    shifts.push_back(c->incr_shift);
    return false;
  });
  // Origin 40 lies outside the table: untouched.
  EXPECT_EQ(shifts, (std::vector<uint32_t>{0, 0, 1000}));
  TeraCand* found = g.find_any([](int q, const TeraCand*) { return q == 210; });
  ASSERT_NE(found, nullptr);
  EXPECT_STREQ(found->string, "b");
  g.set_cand_offset(7);
  EXPECT_EQ(found->incr_shift, 7u);

  g.set_next_value(150);
  EXPECT_EQ(g.get_first_result()->best_rejected, 150);
  g.set_edge_origin(12);
  g.set_unify();
  for (int i = 0; i < 2; ++i)
    for (Graph::Edge* e = g.nodes[i].edges; e; e = e->next) {
      EXPECT_EQ(e->origin_id, 12);
      EXPECT_EQ(e->flags & Graph::kEdgeUnify, Graph::kEdgeUnify);
    }
  g.state |= Graph::kResolved;
  // State bit and result flag are set together, as they would be for an edge created in a resolved
  // graph.
  g.get_first_result()->flags |= TERA_RESULT_RESOLVED;
  EXPECT_EQ(g.clear_resolved(), 0);
  EXPECT_FALSE(g.get_first_result()->flags & TERA_RESULT_RESOLVED);
}

}  // namespace

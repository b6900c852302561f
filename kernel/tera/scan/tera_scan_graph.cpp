/*
 * Builds and maintains a graph over a query: nodes stand for query positions, and edges lead from
 * a source node to a target index and carry a result with candidates. Ownership runs downwards,
 * from the graph to its node array, from a node to its linked edge list and from an edge to its
 * result, so edges and results change hands only through the detach methods. `init` must size the
 * node array before edges are created, as edge creation indexes it unchecked. New results inherit
 * the graph's limits, flags and resolved state. Graph-wide operations walk the edge lists, and
 * `state` remembers the candidate order and the resolution.
 */
#include "kernel/tera/scan/tera_scan_graph.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_time_analysis.h"
#include "kernel/tera/scan/tera_scan_graph_core.h"

// ---------------------------------------------------------------------------------------------
// Edge

TeraScanGraph::Edge::Edge(int target, TeraResult* result, int origin_id, int flags, int mark)
    : result(result), flags(flags), target(target), origin_id(origin_id), mark(mark) {}

TeraScanGraph::Edge::~Edge() {
  delete result;
}

// Takes over `cand` even on failure: without a result it is deleted, so the caller must not touch
// it after a -1.
int TeraScanGraph::Edge::add_cand(int q, TeraCand* cand) {
  if (!result) {
    delete cand;
    return -1;
  }
  return result->add(q, cand);
}

int TeraScanGraph::Edge::merge_results(TeraResult* other) {
  if (!result) {
    delete other;
    return -1;
  }
  return tera_graph_merge_result(result, other);
}

// Takes ownership of `new_result`, which must be another object than the current one, as that is
// deleted. The old arena is merged in first because candidates moved to the new result may still
// point to strings and id lists there.
int TeraScanGraph::Edge::replace_result(TeraResult* new_result) {
  if (result) {
    new_result->arena.merge(&result->arena);
    delete result;
  }
  result = new_result;
  return 0;
}

// The caller owns the returned result. The edge stays in its list but counts as empty, and
// `add_cand` and `set_query` return -1 on it.
TeraResult* TeraScanGraph::Edge::detach_result() {
  TeraResult* r = result;
  result = nullptr;
  return r;
}

int TeraScanGraph::Edge::set_query(const char* text) {
  if (!result) return -1;
  result->query_string = result->arena.arena.attach(text);
  return 0;
}

bool TeraScanGraph::Edge::is_empty() const {
  return !result || !result->groups;
}

// Copies the limits only; candidates already in the result are not checked against them.
int TeraScanGraph::Edge::adjust_limits(const TeraResult* other) {
  if (!result || !other) return -1;
  result->max_dist = other->max_dist;
  result->num_cands = other->num_cands;
  result->min_value = other->min_value;
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Node

TeraScanGraph::Node::~Node() {
  clear();
}

void TeraScanGraph::Node::clear() {
  tera_graph_delete_edges(edges);
  edges = nullptr;
  num_edges = 0;
}

// Prepends, so the newest edge comes first in the list. Takes ownership and does not look for an
// equal edge. Returns the number of edges added.
int TeraScanGraph::Node::add(Edge* edge) {
  edge->next = edges;
  edges = edge;
  ++num_edges;
  return 1;
}

// Compares target and origin only, so edges that differ just in flags or mark count as the same
// here; `get_edge` tells them apart.
TeraScanGraph::Edge* TeraScanGraph::Node::find(int target, int origin_id) const {
  for (Edge* e = edges; e; e = e->next)
    if (e->target == target && e->origin_id == origin_id) return e;
  return nullptr;
}

// Returns 1 when the edge was added and 0 when it was folded into an equal one. In the second case
// `edge` has been deleted and the caller's pointer is dead. An edge without a result is added
// without a lookup.
int TeraScanGraph::Node::add_and_dedup(Edge* edge) {
  Edge* same = edge->result ? find(edge->target, edge->origin_id) : nullptr;
  if (!same) return add(edge);
  tera_graph_absorb_edge(same, edge);
  return 0;
}

// Moves all edges of `other` into this node and leaves `other` without edges. `offset` translates
// targets into this graph's numbering: with offset 3, an edge to node 2 becomes an edge to node 5.
// Returns 0 when there was nothing to move.
int TeraScanGraph::Node::merge_egde_list(Node* other, int offset) {
  Edge* list = other->detach_edge_list();
  if (!list) return 0;
  // Taken before the loop starts adding. If this node was empty, the lookup is skipped and equal
  // edges within the incoming list stay separate; otherwise `find` also sees edges added earlier
  // in the loop, so those are folded too.
  const bool had_edges = edges != nullptr;
  tera_graph_each_detached(list, [&](Edge* e) {
    e->target += offset;
    Edge* same = had_edges ? find(e->target, e->origin_id) : nullptr;
    if (same)
      tera_graph_absorb_edge(same, e);
    else
      add(e);
  });
  return 1;
}

namespace {

// A result that shares nothing with `r` but its query: limits, flags and every group with its
// candidates in list order, their strings and id lists copied into the new result's arena.
TeraResult* copy_result(const TeraResult& r) {
  auto* out = new TeraResult("", r);
  out->query_string = out->arena.arena.attach(r.query_string);
  out->flags = r.flags;
  out->best_rejected = r.best_rejected;
  out->frequent_max = r.frequent_max;
  out->query = r.query ? r.query->ref() : nullptr;
  // Appending through tail pointers keeps groups and candidates in their source order, which
  // prepending would reverse.
  TeraCandGroup** group_tail = &out->groups;
  for (const TeraCandGroup& g : r.group_list()) {
    auto* group = new TeraCandGroup(g.qual);
    group->num = g.num;
    group->num_better = g.num_better;
    *group_tail = group;
    group_tail = &group->next;
    TeraCand** cand_tail = &group->cands;
    for (const TeraCand& c : g) {
      auto* cand = new TeraCand(c);
      *cand_tail = cand;
      cand_tail = &cand->next;
      cand->string = out->arena.arena.attach(c.string);
      // Inline ids came along with the copied candidate; an external list still points to the
      // source's arena and needs its own copy.
      if (c.infos && !c.is_inline()) {
        // An empty list keeps a pointer of its own: without one it would read as unresolved.
        uint32_t* ids = out->arena.arena.alloc_array<uint32_t>(std::max(c.num, 1));
        std::memcpy(ids, c.infos, sizeof(uint32_t) * static_cast<size_t>(std::max(c.num, 0)));
        cand->infos = ids;
      }
    }
  }
  return out;
}

}  // namespace

// With `keep` the edges and their results are copied deeply; without it they move here and `other`
// ends up with no edges. Targets are taken unchanged, so both nodes must belong to the same
// numbering.
void TeraScanGraph::Node::copy(Node* other, bool keep) {
  // Copying onto itself must stop here, since `clear` would delete the very edges to be copied.
  if (other == this) return;
  clear();
  char_pos = other->char_pos;
  if (!keep) {
    // Read before the detach, which resets the count of `other` to 0.
    num_edges = other->num_edges;
    edges = other->detach_edge_list();
    return;
  }
  Edge** tail = &edges;
  for (const Edge* e = other->edges; e; e = e->next) {
    *tail = new Edge(e->target, e->result ? copy_result(*e->result) : nullptr, e->origin_id,
                     e->flags, e->mark);
    tail = &(*tail)->next;
  }
  num_edges = other->num_edges;
}

// The caller owns the whole chain and must delete or re-add its edges.
TeraScanGraph::Edge* TeraScanGraph::Node::detach_edge_list() {
  Edge* list = edges;
  edges = nullptr;
  num_edges = 0;
  return list;
}

// Leaves the graph's `kHighFirst` bit untouched.
void TeraScanGraph::Node::low_first() {
  for (Edge* e = edges; e; e = e->next) e->low_first();
}

// ---------------------------------------------------------------------------------------------
// Shared edge helpers

void tera_graph_delete_edges(TeraScanGraph::Edge* list) {
  while (list) {
    TeraScanGraph::Edge* next = list->next;
    delete list;
    list = next;
  }
}

void tera_graph_absorb_edge(TeraScanGraph::Edge* into, TeraScanGraph::Edge* edge) {
  // Detaching first clears the edge's pointer, so the result is deleted once here and not again by
  // the edge's destructor.
  if (TeraResult* r = edge->detach_result()) {
    if (into->result) tera_graph_merge_result(into->result, r);
    delete r;
  }
  delete edge;
}

// ---------------------------------------------------------------------------------------------
// Construction

TeraScanGraph::TeraScanGraph(int flags, const char* query, int min_value, int num_cands,
                             int max_dist, int default_origin_id)
    : flags(flags),
      query(query),
      min_value(min_value < 128 ? 128 : min_value),
      num_cands(num_cands),
      max_dist(max_dist),
      default_origin_id(default_origin_id) {}

// Wraps one result as a graph of two nodes joined by a single edge, which takes ownership of
// `result`. A query "abc" puts the nodes at positions 0 and 3. The query text is copied into the
// graph's arena, so it stays valid when the result is later replaced or detached.
TeraScanGraph::TeraScanGraph(TeraResult* result, const char* query_text, int default_origin_id)
    : flags(CHAR_POSITIONS),
      query(nullptr),
      min_value(0),
      num_cands(INT_MAX),
      max_dist(255),
      default_origin_id(default_origin_id) {
  if (!query_text && result) query_text = result->query_string;
  query = arena.arena.attach(query_text ? query_text : "");
  init(2);
  nodes[0].char_pos = 0;
  nodes[1].char_pos = static_cast<int>(std::strlen(query));
  nodes[0].add(new Edge(1, result, default_origin_id, 0, 0));
}

// Takes over the settings and, on request, the nodes with their positions, but no edges. The query
// pointer is shared rather than copied, so its text must outlive this graph too.
TeraScanGraph::TeraScanGraph(const TeraScanGraph* other, bool with_nodes)
    : flags(other->flags),
      query(other->query),
      min_value(other->min_value),
      num_cands(other->num_cands),
      max_dist(other->max_dist),
      default_origin_id(other->default_origin_id) {
  if (!with_nodes || other->num_nodes <= 0) return;
  init(other->num_nodes);
  for (int i = 0; i < num_nodes; ++i) nodes[i].char_pos = other->nodes[i].char_pos;
}

TeraScanGraph::~TeraScanGraph() = default;

// Replaces the node array, which destroys the former nodes with their edges and results. Flags and
// state stay as they are, and a negative count gives an empty graph.
int TeraScanGraph::init(int n) {
  if (n < 0) n = 0;
  nodes = std::make_unique<Node[]>(static_cast<size_t>(n));
  num_nodes = n;
  return n;
}

// With `ORIGINAL_EDGES`, neighbouring nodes are joined: 4 nodes get the edges 0-1, 1-2 and 2-3. A
// null or empty split leaves no nodes and does not set `CHAR_POSITIONS`.
int TeraScanGraph::init(const TeraSplitter::Result* split, int origin_id, int edge_flags) {
  if (!split || split->num_nodes <= 0) return init(0);
  init(split->num_nodes);
  flags |= CHAR_POSITIONS;
  for (int i = 0; i < num_nodes; ++i) nodes[i].char_pos = split->nodes[i].lit_start;
  if (flags & ORIGINAL_EDGES)
    for (int i = 0; i + 1 < num_nodes; ++i)
      create_split_edge(split, i, i + 1, origin_id, edge_flags, 0);
  return num_nodes;
}

// Rebuilds the outline of `other`: node count, positions and the edges between neighbours. The new
// edges start with fresh results under this graph's own limits; no candidates are copied.
int TeraScanGraph::init_from_other(TeraScanGraph* other) {
  init(other->num_nodes);
  default_origin_id = other->default_origin_id;
  if (other->flags & CHAR_POSITIONS) {
    flags |= CHAR_POSITIONS;
    for (int i = 0; i < num_nodes; ++i) nodes[i].char_pos = other->nodes[i].char_pos;
  }
  if (other->flags & ORIGINAL_EDGES) {
    flags |= ORIGINAL_EDGES;
    for (int i = 0; i + 1 < num_nodes; ++i)
      for (Edge* e = other->nodes[i].edges; e; e = e->next)
        if (e->target == i + 1) {
          // One edge per pair is enough, even if `other` has several of different origins; the
          // first in its list supplies the query text.
          create_edge(i, i + 1, e->get_query(), kDefaultOrigin, 0, 0);
          break;
        }
  }
  return num_nodes;
}

// ---------------------------------------------------------------------------------------------
// Edges and nodes

TeraResult* TeraScanGraph::new_edge_result(const char* query_text) const {
  // Limits and flags are read at this moment, so changing them on the graph later does not reach
  // results that already exist.
  auto* r = new TeraResult(query_text, min_value, num_cands, max_dist, nullptr);
  if (flags & ALLOW_COLLECTION) r->flags |= TERA_RESULT_COMPRESS_MODE;
  if (flags & ADD_LITERAL) r->flags |= TERA_RESULT_APPEND_QUERY;
  if (flags & ARTIFICIAL_CANDS) r->flags |= TERA_RESULT_ARTIFICIAL;
  if (flags & NO_ALIAS_STRINGS) r->flags |= kNoAliasStringsBit;
  if (state & kResolved) r->flags |= TERA_RESULT_RESOLVED;
  return r;
}

TeraScanGraph::Edge* TeraScanGraph::create_edge(int source, int target, const char* query_text,
                                                int origin_id, int edge_flags, int mark) {
  // Adds without looking for an equal edge; use `find_or_create_edge` to avoid a second one.
  // `source` must be a valid node index.
  auto* e = new Edge(target, new_edge_result(query_text), origin_of(origin_id), edge_flags, mark);
  nodes[source].add(e);
  return e;
}

TeraScanGraph::Edge* TeraScanGraph::create_split_edge(const TeraSplitter::Result* split, int source,
                                                      int target, int origin_id, int edge_flags,
                                                      int mark) {
  const char* text = nullptr;
  int length = 0;
  if (!split->get_lit_span(source, target, &text, &length))
    return create_edge(source, target, nullptr, origin_id, edge_flags, mark);
  // The result copies the text: a terminated copy on the stack for most words, and none in
  // the graph's arena.
  const std::string literal(text, static_cast<size_t>(length));
  return create_edge(source, target, literal.c_str(), origin_id, edge_flags, mark);
}

TeraScanGraph::Edge* TeraScanGraph::get_edge(int source, int target, int origin_id, int edge_flags,
                                             int mark) const {
  int origin = origin_of(origin_id);
  for (Edge* e = nodes[source].edges; e; e = e->next)
    if (e->same(target, origin, edge_flags, mark)) return e;
  return nullptr;
}

// Only an edge with the default origin, no flags and mark 0 is reused, and then `query_text` is
// ignored.
TeraScanGraph::Edge* TeraScanGraph::find_or_create_edge(int source, int target,
                                                        const char* query_text) {
  if (Edge* e = get_edge(source, target, kDefaultOrigin, 0, 0)) return e;
  return create_edge(source, target, query_text, kDefaultOrigin, 0, 0);
}

// Does not set `CHAR_POSITIONS`; without that flag `get_node_index` and the literal lookups ignore
// the positions.
int TeraScanGraph::set_char_pos(int i, int pos) {
  if (i < 0 || i >= num_nodes) return -1;
  nodes[i].char_pos = pos;
  return pos;
}

// When several nodes share a position, the lowest index wins.
int TeraScanGraph::get_node_index(int pos) const {
  if (!(flags & CHAR_POSITIONS)) return -1;
  for (int i = 0; i < num_nodes; ++i)
    if (nodes[i].char_pos == pos) return i;
  return -1;
}

int TeraScanGraph::query_len() const {
  return query ? static_cast<int>(std::strlen(query)) : 0;
}

const char* TeraScanGraph::get_literal_string(int from, int to) {
  if (!(flags & CHAR_POSITIONS)) return nullptr;
  return get_orig_query_part(from, to, &arena.arena);
}

const char* TeraScanGraph::get_orig_query_part(int from, int to, AceAttach* out) const {
  if (!(flags & CHAR_POSITIONS) || !query) return nullptr;
  const Node* a = get_node(from);
  const Node* b = get_node(to);
  // A negative end position is caught as well, since it lies before a start of at least 0.
  if (!a || !b || a->char_pos < 0 || b->char_pos < a->char_pos) return nullptr;
  int len = query_len();
  // Positions past the end of the query are cut to its length: for a query of 5 characters, nodes
  // at 2 and 9 give s = 2, t = 5 and a part of 3 characters.
  int s = std::min(a->char_pos, len), t = std::min(b->char_pos, len);
  return out->attach(query + s, t - s);
}

// ---------------------------------------------------------------------------------------------
// Operations over every edge

namespace {

// The next pointer is read after the callback, so `f` may change an edge but must not delete or
// relink it.
template <class F>
void each_edge(TeraScanGraph* g, F&& f) {
  for (int i = 0; i < g->num_nodes; ++i)
    for (TeraScanGraph::Edge* e = g->nodes[i].edges; e; e = e->next) f(e);
}

template <class F>
void each_result(TeraScanGraph* g, F&& f) {
  each_edge(g, [&](TeraScanGraph::Edge* e) {
    if (e->result) f(e->result);
  });
}

}  // namespace

// The state bit makes a repeated call do nothing. It stands for the whole graph, so a result put
// in while it is set must already be in this order.
int TeraScanGraph::high_first() {
  if (state & kHighFirst) return 0;
  each_result(this, [](TeraResult* r) { r->high_first(); });
  state |= kHighFirst;
  return 0;
}

int TeraScanGraph::low_first() {
  if (!(state & kHighFirst)) return 0;
  each_result(this, [](TeraResult* r) { r->low_first(); });
  state &= ~kHighFirst;
  return 0;
}

int TeraScanGraph::force_exact() {
  each_result(this, [](TeraResult* r) { r->force_exact(); });
  return 0;
}

int TeraScanGraph::remove_no_info_cands() {
  time_analysis_open("GRAPH_REMOVE_NO_INFO_CANDS", 0, 0, 1);
  each_result(this, [](TeraResult* r) { r->remove_no_info_cands(); });
  time_analysis_close(0, 1);
  return 0;
}

// `get_best_frequent` reads this value back; with a `q` of 0 or less it leaves its output
// unwritten.
int TeraScanGraph::set_next_value(int q) {
  each_result(this, [q](TeraResult* r) { r->best_rejected = q; });
  return 0;
}

int TeraScanGraph::set_cand_offset(unsigned offset) {
  if (offset == 0) return 0;
  each_result(this, [offset](TeraResult* r) { r->set_incr_shift(offset); });
  return 0;
}

// Offsets are indexed by origin. With offsets {0, 1000} and count 2, results of origin 1 are
// shifted by 1000, those of origin 0 stay, and origin 2 is skipped as out of range.
int TeraScanGraph::set_cand_offsets(const unsigned* offsets, int count) {
  if (!offsets) return 0;
  each_edge(this, [&](Edge* e) {
    if (!e->result || e->origin_id < 0 || e->origin_id >= count) return;
    if (unsigned off = offsets[e->origin_id]) e->result->set_incr_shift(off);
  });
  return 0;
}

// Edges that differed only in origin become equal for `find`, but they are not merged here. The
// default origin stays unchanged.
int TeraScanGraph::set_edge_origin(int id) {
  each_edge(this, [id](Edge* e) { e->origin_id = id; });
  return 0;
}

int TeraScanGraph::set_unify() {
  each_edge(this, [](Edge* e) { e->flags |= kEdgeUnify; });
  return 0;
}

// Clears the mark on the results and on the graph; with the graph's bit left set, new edges would
// still start as resolved. Returns the remaining state bits.
int TeraScanGraph::clear_resolved() {
  each_result(this,
              [](TeraResult* r) { r->flags &= ~static_cast<uint32_t>(TERA_RESULT_RESOLVED); });
  state &= ~kResolved;
  return state;
}

// ---------------------------------------------------------------------------------------------
// Queries over the edges of nodes 0..nodes-2

int TeraScanGraph::get_num_candidates() const {
  int total = 0;
  for (int i = 0; i + 1 < num_nodes; ++i)
    for (Edge* e = nodes[i].edges; e; e = e->next)
      if (e->result) total += e->result->get_num_cands();
  return total;
}

int TeraScanGraph::get_max_value(int origin_id) const {
  int origin = origin_of(origin_id), best = 0;
  for (int i = 0; i + 1 < num_nodes; ++i)
    for (Edge* e = nodes[i].edges; e; e = e->next)
      if (e->result && e->origin_id == origin) best = std::max(best, e->result->get_max_value());
  return best;
}

// The lowest limit set on the origin's results, not the lowest candidate quality. Limits of 0 and
// 255 count as unset: 0, 180 and 200 give 180, and 255 comes back when none is set.
int TeraScanGraph::get_min_value(int origin_id) const {
  int origin = origin_of(origin_id), low = 255;
  for (int i = 0; i + 1 < num_nodes; ++i)
    for (Edge* e = nodes[i].edges; e; e = e->next)
      if (e->result && e->origin_id == origin) {
        int m = e->result->min_value;
        if (m >= 1 && m <= 254) low = std::min(low, m);
      }
  return low;
}

// Returns the highest `frequent_max` and stores the lowest `best_rejected`: results with 3 and 120
// and with 7 and 90 return 7 and store 90.
int TeraScanGraph::get_best_frequent(int* out) const {
  int best = 0, rejected = INT_MAX;
  bool any = false;
  for (int i = 0; i + 1 < num_nodes; ++i)
    for (Edge* e = nodes[i].edges; e; e = e->next)
      if (e->result) {
        any = true;
        best = std::max(best, static_cast<int>(e->result->frequent_max));
        rejected = std::min(rejected, static_cast<int>(e->result->best_rejected));
      }
  // `*out` keeps its old value without any result or when the lowest rejected value is not
  // positive, so the caller must initialise it.
  if (out && any && rejected > 0) *out = rejected;
  return best;
}

// The result of the first edge in node 0's list, null if that edge has none. It stays owned by the
// edge.
TeraResult* TeraScanGraph::get_first_result() const {
  if (num_nodes < 2 || !nodes[0].edges) return nullptr;
  return nodes[0].edges->result;
}

// Includes the last node, unlike `get_num_candidates`, and sums in 64 bits so that totals above
// `INT_MAX` fit.
int64_t TeraScanGraph::get_num_infos() const {
  int64_t total = 0;
  for (int i = 0; i < num_nodes; ++i)
    for (Edge* e = nodes[i].edges; e; e = e->next)
      if (e->result) total += e->result->get_num_infos();
  return total;
}

#pragma once
// The findings of one multi-word query in one structure. Nodes are the word gaps of the split
// query (plus both ends), each with its character offset in the query text; an edge runs from
// one node to a later one, covers the words between them and holds the `TeraResult` of looking
// that stretch up, with an origin id telling which field or producer made it. Scans create the
// edges and fill them; graphs of several sources are then merged, pruned, deduplicated and
// resolved, phonetic findings are blended in, and the record layer reads the edges.
//
//   TeraScanGraph graph(TeraScanGraph::ORIGINAL_EDGES, query, 200, 50, 255, 0);
//   graph.init(&split, 0, 0);                       // one node per word gap
//   graph.create_edge(0, 2, "new york", ...)->add_cand(230, cand);
//
// A graph belongs to one thread at a time. Edges run forward (target above source); node
// character positions do not decrease with the index.

#include <climits>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_watch.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/scan/tera_scan_split.h"
#include "kernel/tera/score/tera_eval.h"

class AceReporter;
class TeraMap;
class TeraScanGraphHandle;

// Ownership: a graph owns its node array, every edge in the nodes' lists and each edge's
// result (which owns its candidates); `arena` holds the texts the graph copies. Nothing throws
// but allocation (std::bad_alloc from node arrays, edges and results).
class TeraScanGraph {
 public:
  // Graph flags (named as the graph options of the faces).
  enum Flag {
    ORIGINAL_EDGES = 0x1,     // init from a split makes an edge per pair of neighbouring nodes
    CHAR_POSITIONS = 0x2,     // nodes carry their character offset in the query
    ALLOW_COLLECTION = 0x4,   // edge results get COMPRESS_MODE
    ADD_LITERAL = 0x8,        // edge results get APPEND_QUERY
    ARTIFICIAL_CANDS = 0x10,  // edge results get ARTIFICIAL
    NO_ALIAS_STRINGS = 0x20,  // edge results get kNoAliasStringsBit
    // Bits from 0x40 up are free for the marks that callers keep on a graph.
  };
  // State bits.
  static constexpr int kResolved = 0x1;
  static constexpr int kHighFirst = 0x4;
  // Result bit that NO_ALIAS_STRINGS gives every new edge result.
  static constexpr uint32_t kNoAliasStringsBit = TERA_RESULT_NO_ALIAS_STRINGS;
  // Edge flags: 0x1 unifies multi-word hits; 0x2 marks an amortized edge.
  static constexpr int kEdgeUnify = 0x1;
  static constexpr int kEdgeAmortized = 0x2;
  // Given as an origin id, stands for the graph's default origin id.
  static constexpr int kDefaultOrigin = INT_MIN;

  // Entry id to its literal string in the arena (null when it has none).
  using StrFunc = TeraEntryString;
  using EvalFunc = TeraEval::ModelFunc;

  class Edge {
   public:
    // Takes over `result` (may be null).
    Edge(int target, TeraResult* result, int origin_id, int flags, int mark);
    Edge(const Edge&) = delete;
    Edge& operator=(const Edge&) = delete;
    ~Edge();

    // Adds to the result; without one the candidate is freed and -1 returned.
    int add_cand(int q, TeraCand* cand);
    // Merges `other` into the result by candidate string; `other` stays the caller's. Without
    // a result `other` is deleted and -1 returned.
    [[nodiscard]] int merge_results(TeraResult* other);
    // The new result takes over the old one's arena, then the old result is deleted; 0.
    int replace_result(TeraResult* result);
    TeraResult* detach_result();
    TeraResult* get_result() const { return result; }
    [[nodiscard]] int set_query(const char* text);
    const char* get_query() const { return result ? result->query_string : nullptr; }
    bool is_empty() const;
    // Copies max_dist, num_cands and min_value of `other`; -1 when either result is missing.
    [[nodiscard]] int adjust_limits(const TeraResult* other);
    int high_first() { return result ? result->high_first() : 0; }
    int low_first() { return result ? result->low_first() : 0; }
    // Same target, origin, flags and mark.
    bool same(int t, int origin, int f, int m) const {
      return target == t && origin_id == origin && flags == f && mark == m;
    }

    // Blends the phonetic findings of `phone_edge` into this edge's result and adds the entries
    // found only phonetically; 0, or -1 when the phonetic edge has no result or the entry walk
    // fails. Under `blend` (null: the limit in force when the call starts).
    [[nodiscard]] int merge_phonetic_edge(Edge* phone_edge, int orig_weight, EvalFunc eval_func,
                                          const StrFunc& str_func, const TeraMap* map,
                                          const TeraPhoneticBlend* blend = nullptr);

    Edge* next = nullptr;
    TeraResult* result;  // owned
    int flags;
    int target;
    int origin_id;
    int mark;
  };

  class Node {
   public:
    Node() = default;
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;
    ~Node();

    // At the head of the list; 1.
    int add(Edge* edge);
    // Merges into an edge with the same target and origin id (0) or adds (1).
    int add_and_dedup(Edge* edge);
    // Moves the other's edges here with `offset` added to their targets; 0 when it had none.
    int merge_egde_list(Node* other, int offset);
    // Takes over the other's position and edges (this node's own edges are deleted first).
    // Without `keep` the other node is emptied; with `keep` it keeps its edges and this node
    // gets copies of them, each result with its candidates, strings and ids (its query shared
    // by one more reference), so either node may be changed or destroyed first.
    void copy(Node* other, bool keep);
    Edge* detach_edge_list();
    void low_first();
    // Deletes every edge.
    void clear();
    [[nodiscard]] Edge* find(int target, int origin_id) const;

    int num_edges = 0;
    Edge* edges = nullptr;
    int char_pos = -1;
  };

  // A graph without nodes over the caller's query text (not copied); the minimum quality of its
  // edge results is at least 128.
  TeraScanGraph(int flags, const char* query, int min_value, int num_cands, int max_dist,
                int default_origin_id);
  // Two nodes around `result` (taken over), the query (or the result's) copied.
  TeraScanGraph(TeraResult* result, const char* query, int default_origin_id);
  // The settings of `other`; with `with_nodes` as many empty nodes, at its positions.
  TeraScanGraph(const TeraScanGraph* other, bool with_nodes);
  TeraScanGraph(const TeraScanGraph&) = delete;
  TeraScanGraph& operator=(const TeraScanGraph&) = delete;
  ~TeraScanGraph();

  // Node creation on a graph without nodes; each returns the number of nodes.
  int init(int n);
  int init(const TeraSplitter::Result* split, int origin_id, int edge_flags);
  int init_from_other(TeraScanGraph* other);

  Edge* create_edge(int source, int target, const char* query, int origin_id, int flags, int mark);
  // create_edge over the literal of `split` from node `source` to node `target` (no query where
  // the split has none), read in place: the edge's result copies it.
  Edge* create_split_edge(const TeraSplitter::Result* split, int source, int target, int origin_id,
                          int flags, int mark);
  [[nodiscard]] Edge* get_edge(int source, int target, int origin_id, int flags, int mark) const;
  // get_edge, else create_edge with no mark.
  Edge* find_or_create_edge(int source, int target, const char* query);
  Node* get_node(int i) { return i >= 0 && i < num_nodes ? &nodes[i] : nullptr; }
  const Node* get_node(int i) const { return i >= 0 && i < num_nodes ? &nodes[i] : nullptr; }
  int get_num_nodes() const { return num_nodes; }
  [[nodiscard]] int set_char_pos(int i, int pos);
  [[nodiscard]] int get_node_index(int pos) const;
  bool has_node(int pos) const { return get_node_index(pos) >= 0; }
  [[nodiscard]] const char* get_literal_string(int from, int to);
  [[nodiscard]] const char* get_orig_query_part(int from, int to, AceAttach* out) const;

  // Over every edge.
  int high_first();
  int low_first();
  int force_exact();
  int remove_no_info_cands();
  int set_next_value(int q);
  int set_cand_offset(unsigned offset);
  // offsets[origin id] per edge; origin ids outside 0..count-1 and offsets 0 are skipped.
  int set_cand_offsets(const unsigned* offsets, int count);
  int set_edge_origin(int id);
  int set_unify();
  int clear_resolved();
  template <class Test>
  TeraCand* find_any(Test test) const {
    for (int i = 0; i < num_nodes; ++i)
      for (Edge* e = nodes[i].edges; e; e = e->next)
        if (e->result)
          if (TeraCand* c = e->result->find_any(test)) return c;
    return nullptr;
  }

  // Over the edges of nodes 0..nodes-2.
  int get_num_candidates() const;
  int get_max_value(int origin_id) const;
  int get_min_value(int origin_id) const;
  int get_best_frequent(int* out) const;
  TeraResult* get_first_result() const;
  // Over every edge: the id counts of all candidates.
  int64_t get_num_infos() const;

  // Merging whole graphs.
  TeraScanGraph* merge_edges(TeraScanGraph* other);
  TeraScanGraph* merge_graph(TeraScanGraph* other);
  [[nodiscard]] static TeraScanGraph* merge_graphs(TeraScanGraph* a, TeraScanGraph* b);
  // The owning form of `merge_graphs` (defined below the handle).
  [[nodiscard]] static TeraScanGraphHandle merge_graphs_owned(TeraScanGraphHandle a,
                                                              TeraScanGraphHandle b);
  // Combines the nodes of `other` into this graph's and releases `other` (one holder fewer).
  int merge_nodes(TeraScanGraph* other);
  // The same over a handle, whose hold the merge takes: a caller that keeps the graph passes
  // `TeraScanGraphHandle::share(graph)` (defined below the handle).
  int merge_nodes(TeraScanGraphHandle other);
  int get_num_combined_nodes(const TeraScanGraph* other, int* coverage, int* other_coverage,
                             int* index, int* other_index, int* positions) const;
  // Deletes the graph unless further holders remain (then one fewer).
  static void release(TeraScanGraph* graph);

  // Reshaping nodes.
  [[nodiscard]] int insert_node(int char_pos);
  int remove_node(int i);
  int merge_nodes(int a, int b);
  int adjust_edge_target(int threshold, int delta);
  bool is_empty_node(int i, int offset) const;
  int remove_empty_edges();
  int remove_empty_nodes(int keep_below);
  [[nodiscard]] int prune(const TeraSplitter::Result* split);

  // Flattening.
  TeraResult* merge_to_result();
  [[nodiscard]] int merge_into_result(TeraResult* result);
  // One query for the whole graph, of which the caller holds a reference: a false query when
  // no edge result carries one, the one query, or a merge of all in node and list order.
  [[nodiscard]] TeraQuery* create_merged_query() const;

  // Deduplication: `key` gives a candidate's identity.
  using KeyFunc = std::function<int64_t(const TeraCand*)>;
  int dedup(const KeyFunc& key, bool prefer_longer);
  // Keyed by entry id, after each result kept one candidate per entry.
  int dedup_unresolved(bool prefer_longer);
  // The answer of `dedup_unresolved`, going through only the results holding an entry that
  // another candidate over an overlapping stretch holds too (or that they hold twice): the
  // rest are only put in the order the whole pass leaves. A scan's graph holds most entries
  // once over any stretch.
  int dedup_unresolved_shared(bool prefer_longer);
  // Keyed by the first record id plus the id offset.
  int dedup_resolved(bool prefer_longer);

  // Resolves every edge result that is not resolved yet and sets the resolved state; 0, or -1
  // when a result failed (its failing candidates are dropped with an error line each).
  [[nodiscard]] int resolve(const AceIdMap* map);
  [[nodiscard]] int resolve(TeraIdLookup lookup);
  // Every edge result of nodes 0..nodes-2; 0, or -1 when a print failed.
  [[nodiscard]] int print(AceReporter* rep, const char* fieldname) const;

  // Blends a phonetic graph over the same nodes into this literal graph; 0. Every blend of one
  // call is under `blend` (the recall's; null: the limit in force when the call starts).
  int add_phonetic(TeraScanGraph* phone_graph, const StrFunc& str_func, int orig_weight,
                   int min_value, EvalFunc eval_func, const TeraMap* map,
                   const TeraPhoneticBlend* blend = nullptr);
  // The same for a phonetic graph over other node positions: positions[j] is node j's offset
  // in the phonetic graph's query; 0, or -1 after a failed edge merge.
  [[nodiscard]] int add_phonetics(const StrFunc& str_func, TeraScanGraph* phone_graph,
                                  const int* positions, int orig_weight, int model,
                                  const TeraMap* map, const TeraPhoneticBlend* blend = nullptr);

  AceMerge arena;
  int flags;
  int num_nodes = 0;
  std::unique_ptr<Node[]> nodes;
  const char* query;
  int state = 0;
  int min_value;
  int num_cands;
  int max_dist;
  int default_origin_id;
  int further_holders = 0;

 private:
  int origin_of(int origin_id) const {
    return origin_id == kDefaultOrigin ? default_origin_id : origin_id;
  }
  // `dedup` over the edges whose number (in node and list order) `taken` marks; null: all.
  int dedup_edges(const KeyFunc& key, bool prefer_longer, const std::vector<char>* taken);
  // New edge results: limits and flag translation.
  TeraResult* new_edge_result(const char* query_text) const;
  int query_len() const;
  // Moves every edge of `from` into the node array `to` through the node map `map`; edges of a
  // node mapped to -1, or whose target maps to -1, are deleted. With `dedup` a moved edge equal
  // in target and origin to one already there is merged into it.
  void move_edges(Node* from, int from_count, const int* map, Node* to, bool dedup);
  void set_nodes(std::unique_ptr<Node[]> new_nodes, int count);
  // Keeps the nodes whose flag is set, in order; the edges' targets are the caller's concern.
  void keep_nodes(const std::vector<bool>& keep);
};

// Shares a graph over its holder count, as `further_holders` and `release` do by hand: a copy
// is one more holder, destruction or `reset` one fewer, and the last one deletes the graph.
class TeraScanGraphHandle {
 public:
  TeraScanGraphHandle() noexcept = default;
  TeraScanGraphHandle(std::nullptr_t) noexcept {}  // NOLINT: an empty handle where null was passed
  TeraScanGraphHandle(const TeraScanGraphHandle& other) noexcept : g_(other.g_) {
    if (g_) ++g_->further_holders;
  }
  TeraScanGraphHandle(TeraScanGraphHandle&& other) noexcept
      : g_(std::exchange(other.g_, nullptr)) {}
  // By value: a copy or a move made at the call, swapped in; self-assignment is harmless.
  TeraScanGraphHandle& operator=(TeraScanGraphHandle other) noexcept {
    std::swap(g_, other.g_);
    return *this;
  }
  ~TeraScanGraphHandle() { reset(); }

  // Takes over the caller's hold of `graph`.
  [[nodiscard]] static TeraScanGraphHandle adopt(TeraScanGraph* graph) noexcept {
    return TeraScanGraphHandle(graph);
  }
  // Adds a holder to `graph`.
  [[nodiscard]] static TeraScanGraphHandle share(TeraScanGraph* graph) noexcept {
    if (graph) ++graph->further_holders;
    return TeraScanGraphHandle(graph);
  }

  TeraScanGraph* get() const noexcept { return g_; }
  TeraScanGraph* operator->() const noexcept { return g_; }
  TeraScanGraph& operator*() const noexcept { return *g_; }
  explicit operator bool() const noexcept { return g_ != nullptr; }
  // The held pointer, whose hold the caller now owns; the handle is left empty.
  [[nodiscard]] TeraScanGraph* release() noexcept { return std::exchange(g_, nullptr); }
  void reset() noexcept { TeraScanGraph::release(std::exchange(g_, nullptr)); }

 private:
  explicit TeraScanGraphHandle(TeraScanGraph* graph) noexcept : g_(graph) {}
  TeraScanGraph* g_ = nullptr;
};

inline int TeraScanGraph::merge_nodes(TeraScanGraphHandle other) {
  return merge_nodes(other.release());
}

inline TeraScanGraphHandle TeraScanGraph::merge_graphs_owned(TeraScanGraphHandle a,
                                                             TeraScanGraphHandle b) {
  return TeraScanGraphHandle::adopt(TeraScanGraph::merge_graphs(a.release(), b.release()));
}

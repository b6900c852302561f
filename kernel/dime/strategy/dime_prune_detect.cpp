// Free-form detection of a PRUNE strategy that holds a filter transform: the filter method
// detects on the transformed query, and its findings are moved onto the positions of the query
// as typed, then re-evaluated there.

#include <climits>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_error.h"
#include "kernel/dime/frame/dime_held_method.h"
#include "kernel/dime/strategy/dime_prune_strategy.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/scan/tera_scan_graph.h"
#include "kernel/tera/scan/tera_scan_split.h"
#include "kernel/tera/text/tera_transform.h"

namespace {

// A query part as the alignment compares it: node positions lie at word starts, so a part
// carries the blanks before the next word, which a transform does not give back.
std::string_view trimmed(const char* text) {
  // A null part becomes an empty view, since building a view from a null pointer is undefined.
  if (!text) return {};
  std::string_view v(text);
  while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
  while (!v.empty() && v.back() == ' ') v.remove_suffix(1);
  return v;
}

}  // namespace

// The sync points of a transformed graph: for every node of it the node of the literal graph
// it stands for, -1 where none. Matches move forward only, so a word never aligns before an
// earlier one.
class DimePruneStrategy::SyncNodes {
 public:
  SyncNodes(const TeraScanGraph* literal, const TeraScanGraph* transformed,
            const TeraTransform* transform, int* sync)
      : literalGraph(literal),
        transformedGraph(transformed),
        transform_(transform),
        T(transformed->get_num_nodes()),
        L(literal->get_num_nodes()),
        sync_(sync) {}

  // Aligns greedily: the two ends are paired outright, then each inner word of the transformed
  // graph takes the first literal span whose transform equals it. Take literal words a b c d
  // (nodes 0 to 4) and a transform that turns "b c" into "x", giving a x d (nodes 0 to 3). Node 1
  // wants "x" and matches span 1 to 3, node 2 wants "d" and matches span 3 to 4, so the result is
  // {0, 1, 3, 4}.
  void get_sync_points() {
    for (int i = 0; i < T; ++i) sync_[i] = -1;
    if (T < 1 || L < 1) return;
    sync_[0] = 0;
    sync_[T - 1] = L - 1;
    for (int i = 1; i + 1 < T; ++i) {
      const std::string_view want =
          trimmed(transformedGraph->get_orig_query_part(i, i + 1, &arena_));
      // A blank part would match any span that transforms to nothing, so its node stays at -1 and
      // edges touching it are not moved.
      if (want.empty()) continue;
      bool found = false;
      // The search starts behind the last match and stops before the final literal node, which
      // belongs to the last transformed node. Inner sync points therefore rise strictly. For each
      // start the shortest span is tried first.
      for (int j = last_ + 1; j <= L - 2 && !found; ++j)
        for (int k = j + 1; k <= L - 1; ++k) {
          const char* part = literalGraph->get_orig_query_part(j, k, &arena_);
          if (trimmed(dime_transformed(transform_, part, &arena_)) == want) {
            sync_[i] = j;
            last_ = j;
            found = true;
            break;
          }
        }
    }
  }

 private:
  AceAttach arena_;
  const TeraScanGraph* literalGraph;
  const TeraScanGraph* transformedGraph;
  const TeraTransform* transform_;
  int T;
  int L;
  int* sync_;
  int last_ = 0;
};

class DimePruneStrategy::DetectTransform {
 public:
  DetectTransform(DimePruneStrategy* strategy, const char* query, DastOptions::Call call,
                  AceReporter* rep)
      : pruneStrategy(strategy),
        filterTransform(strategy->filterTransform.get()),
        filterMethod(strategy->filterMethod.get()),
        query_(query),
        aceRep(rep),
        recallMode(call) {}

  // Builds the filter's graph for the transformed query and an empty graph for the typed one,
  // aligns them, moves the results across and scores them there. The order is fixed: alignment
  // needs both graphs, and scoring needs the typed texts that the merge sets. The literal graph is
  // released to the caller only at the end, so an error on the way frees it.
  TeraScanGraph* detect() {
    transform_query();
    transformedGraph.reset(filterMethod->lookup(transformedQuery, recallMode, aceRep).release());
    if (!transformedGraph)
      return ACE_ERROR(
          "transformedGraph = filterMethod->lookup(transformedQuery, recallMode, aceRep)", -1,
          nullptr);
    TeraSplitter splitter(nullptr, nullptr, filterMethod->get_map(), TeraSplitter::kBlankSeparates);
    TeraSplitter::Result split_res;
    split_res.set_literal(query_);
    if (splitter.convert(&split_res, nullptr) < 0)
      return ACE_ERROR("splitter.convert(&split_res)", -1, nullptr);
    literalGraph = std::make_unique<TeraScanGraph>(0, nullptr, kDetectMinValue, kDetectNumCands,
                                                   kDetectMaxDist, -1);
    // The graph goes to the caller and outlives the caller's text.
    literalGraph->query = literalGraph->arena.arena.attach(query_);
    if (literalGraph->init(&split_res, -1, 0) < 0)
      return ACE_ERROR("literalGraph->init(&split_res)", -1, nullptr);
    get_sync_points();
    if (merge_graphs(&split_res) < 0) return ACE_ERROR("merge_graphs(&split_res)", -1, nullptr);
    if (evaluate() < 0) return ACE_ERROR("evaluate()", -1, nullptr);
    return literalGraph.release();
  }

 private:
  void transform_query() { transformedQuery = dime_transformed(filterTransform, query_, &arena_); }

  void get_sync_points() {
    const int n = transformedGraph->get_num_nodes();
    // One entry for each transformed node, so a node number checked against the node count can
    // index it directly.
    sync_.assign(static_cast<size_t>(n > 0 ? n : 0), -1);
    SyncNodes(literalGraph.get(), transformedGraph.get(), filterTransform, sync_.data())
        .get_sync_points();
  }

  // Moves one result to the literal edge between the sync points of its ends. With sync points {0,
  // 1, 3, 4} the edge 1 to 2 lands on 1 to 3, so its query string covers both typed words. An end
  // without a sync point, or a span that is empty or backwards, is no error: the result stays
  // where it is and 0 comes back.
  int merge_edge(TeraScanGraph::Edge* edge, int node, const TeraSplitter::Result* split_res) {
    const int literal_origin = sync_[static_cast<size_t>(node)];
    const int literal_target = sync_[static_cast<size_t>(edge->target)];
    if (literal_origin < 0 || literal_target <= literal_origin) return 0;
    // From here the result belongs to this method, so the exits before the hand-over to the
    // literal edge have to delete it.
    TeraResult* result = edge->detach_result();
    const char* literal_str =
        split_res->get_lit_string(literal_origin, literal_target, &result->arena.arena);
    if (!literal_str) {
      delete result;
      return ACE_ERROR(
          "literal_str = split_res->get_lit_string(literal_origin, literal_target, result)", -1,
          -1);
    }
    result->query_string = const_cast<char*>(literal_str);
    // An edge that already joins these nodes is used again, so of two transformed edges with the
    // same ends the later result takes the place of the earlier one.
    TeraScanGraph::Edge* literal_edge =
        literalGraph->get_edge(literal_origin, literal_target, TeraScanGraph::kDefaultOrigin, 0, 0);
    if (!literal_edge)
      literal_edge = literalGraph->create_edge(literal_origin, literal_target, literal_str,
                                               TeraScanGraph::kDefaultOrigin, 0, 0);
    if (!literal_edge) {
      delete result;
      return ACE_ERROR(
          "literal_edge = literalGraph->create_edge(literal_origin, literal_target, literal_str)",
          -1, -1);
    }
    if (literal_edge->replace_result(result) < 0)
      return ACE_ERROR("literal_edge->replace_result(result)", -1, -1);
    return 0;
  }

  int merge_graphs(const TeraSplitter::Result* split_res) {
    const int n = transformedGraph->get_num_nodes();
    for (int i = 0; i < n; ++i)
      for (TeraScanGraph::Edge* edge = transformedGraph->get_node(i)->edges; edge;
           edge = edge->next) {
        // `merge_edge` indexes the sync points with the target, so one outside the graph must not
        // reach it.
        if (edge->target < 0 || edge->target >= n) continue;
        const TeraResult* r = edge->get_result();
        // Skipping empty results also keeps literal edges from being created for them.
        if (!r || r->get_num_cands() == 0) continue;
        if (merge_edge(edge, i, split_res) < 0)
          return ACE_ERROR("merge_edge(edge, node, split_res)", -1, -1);
      }
    // Whatever the moved results point at in the transformed graph's memory lives on.
    if (literalGraph->arena.merge(&transformedGraph->arena) < 0)
      return ACE_ERROR("literalGraph->merge(transformedGraph)", -1, -1);
    return 0;
  }

  // Each moved result is scored against its query string, which `merge_edge` has set to the typed
  // text, so the scores no longer refer to the transformed query.
  int evaluate() {
    if (pruneStrategy->evaluate_graph(literalGraph.get(), recallMode, aceRep) < 0)
      return ACE_ERROR("pruneStrategy->evaluate_graph(literalGraph, recallMode, aceRep)", -1, -1);
    return 0;
  }

  // Declared before the graphs and so destroyed after them: the transformed query, which the
  // filter's graph was made from, may live here.
  AceAttach arena_;
  DimePruneStrategy* pruneStrategy;
  const TeraTransform* filterTransform;
  DastBaseMethod* filterMethod;
  const char* query_;
  const char* transformedQuery = nullptr;
  std::unique_ptr<TeraScanGraph> literalGraph;
  std::unique_ptr<TeraScanGraph> transformedGraph;
  std::vector<int> sync_;
  AceReporter* aceRep;
  DastOptions::Call recallMode;
};

// Hands the caller an owned graph, or null after an error line. Without a transform the filter's
// graph already counts positions in the query as typed, so it is scored in place. With one,
// `DetectTransform` first moves the findings to a second graph.
TeraScanGraph* DimePruneStrategy::detect(const char* query, DastOptions::Call call,
                                         AceReporter* rep) {
  if (!filterMethod || !evaluationMethod) return ACE_ERROR("held methods", -1, nullptr);
  if (filterTransform) {
    DetectTransform detector(this, query, call, rep);
    TeraScanGraph* graph = detector.detect();
    if (!graph) return ACE_ERROR("graph = detector.detect()", -1, nullptr);
    return graph;
  }
  TeraScanGraphHandle graph = filterMethod->lookup(query, call, rep);
  if (!graph) return ACE_ERROR("graph = filterMethod->lookup(query, mode, rep)", -1, nullptr);
  if (evaluate_graph(graph.get(), call, rep) < 0)
    return ACE_ERROR("evaluate_graph(graph, mode, rep)", -1, nullptr);
  return graph.release();
}

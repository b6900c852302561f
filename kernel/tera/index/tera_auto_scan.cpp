// Scanning a split query into a scan graph over the automata of one index: exactly, by
// error-tolerant walks from every word start (forward), and by walks over the backward
// automaton from every word end, whose edges are turned around and merged into the forward
// graph; then aliases, a phonetic pass per edge and resolution.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_time_analysis.h"
#include "kernel/ace/ace_tracer.h"
#include "kernel/tera/index/tera_auto_recall.h"
#include "kernel/tera/result/tera_query.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/result/tera_result_flags.h"
#include "kernel/tera/scan/tera_scan_graph.h"
#include "kernel/tera/scan/tera_scan_split.h"
#include "kernel/tera/text/tera_transform.h"
#include "kernel/tera/text/tera_utf.h"

namespace {

using Basic = TeraAutoRecallBasic;
using Split = TeraSplitter::Result;

constexpr int kFirstWordOnly = TeraAutoRecall::FIRST_WORD_ONLY;
constexpr int kTwoWayOneEdit = TeraAutoRecall::TWO_WAY_ONE_EDIT;

bool word_starts(const Split* split, int node, int* start) {
  *start = split->get_node(node).next_start;
  return *start >= 0 && *start < split->n && (split->markers[*start] & TeraSplitter::kWordStart);
}

// Near-exact matching over about half of a word of `w` positions that a walk starts in (at
// least 2 positions), never beyond the walk's length bound or the `rest` of the query.
int restriction(int w, int bound, int rest) {
  const int g = std::min(w / 2, bound);
  return std::min(g < 3 ? 2 : g, rest);
}

int restriction(const Split* split, int node, int start, int bound) {
  return restriction(split->get_node(node + 1).prev_end - start, bound, split->n - start);
}

// Options of walks over reversed queries: a match free at the end is free at the start.
int backward_options(int options) {
  int b = options & ~(Basic::ANY_END | Basic::ANY_START | Basic::COMPLETE_END);
  if (options & Basic::ANY_END) b |= Basic::ANY_START;
  if (options & Basic::ANY_START) b |= Basic::ANY_END;
  return b;
}

int splitter_flags(int options) {
  int f = (options & 0x1f) | TeraSplitter::kBlankSeparates;
  if (options & Basic::COMPLETE_END) f |= 0x80;
  if (options & TeraAutoRecall::EVERY_POSITION_WORD) f |= TeraSplitter::kEveryPosition;
  return f;
}

// Backward walks that take at most one edit in their near-exact part, as the forward walks
// do: the reference of the backward walks of two edits that match exactly there.
ACE_TRACE(g_scan_near_exact_back, "AUTO_SCAN_NEAR_EXACT_BACK");

// Walks over the backward automaton from every word start of the reversed split. At two edits
// the forward walks take every match with at most one edit in their near-exact part (their
// gates let every distance through that may give a candidate), so what they leave has both
// edits there and none in the rest of the stretch: a backward walk from a word's end then
// matches exactly over its near-exact part, cut short of the forward walks' part of the same
// word (a stretch of that one word is the shortest that ends there). What it finds beyond the
// walk with one edit there, or misses of it, the forward walks hold already, so the merged
// edges stay as they were.
int backward_scan(const TeraBidirectAuto& pair, TeraScanGraph* bgraph, const Split* split,
                  int options, int max_edit, TeraEval::ModelFunc func) {
  TimerScope section("\"BACKWARD_SCAN\"");
  Split reverse_split;
  if (int rc = reverse_split.init_rev(split); rc < 0)
    return ACE_ERROR("reverse_split.init_rev(split_res)", rc, -1);
  bgraph->init(&reverse_split, TeraScanGraph::kDefaultOrigin, 0);
  const int nodes = reverse_split.get_num_nodes();
  if (nodes < 2) return 0;
  const int boptions = backward_options(options);
  const int edits = Basic::walk_edits(max_edit);
  int c = pair.back->get_longest_path() + edits;
  // Matches free at either end, entry wildcards and completions leave the forward walks'
  // parts as they lie, and so do walks from the first word only or of one edit in each half.
  constexpr int kLoose = Basic::ANY_END | Basic::ANY_START | Basic::COMPLETE_END |
                         Basic::ENTRY_WILDCARDS | kTwoWayOneEdit | kFirstWordOnly;
  const bool exact = edits == 2 && !(options & kLoose) &&
                     !(split->all_markers & TeraSplitter::kGlob) &&
                     !AceTracer::load(g_scan_near_exact_back);
  const int forward_bound = pair.forward->get_longest_path() + edits;
  std::vector<Basic::ScanStart> starts;
  for (int node = 0; node + 1 < nodes; ++node) {
    int s;
    if (!word_starts(&reverse_split, node, &s)) continue;
    c = std::min(c, reverse_split.n - s);
    const int limit = (options & kTwoWayOneEdit) ? 0 : restriction(&reverse_split, node, s, c);
    if (exact) {
      // The forward walk from the start of this word (s + w positions before the end).
      const int w = reverse_split.get_node(node + 1).prev_end - s;
      const int ahead = restriction(w, std::min(forward_bound, s + w), s + w);
      const int head = std::min(limit, w - ahead);
      if (head >= 1) {
        starts.push_back({node, 0, head});
        continue;
      }
    }
    starts.push_back({node, limit});
  }
  if (pair.back->scan_any_edit(bgraph, &reverse_split, starts, boptions, max_edit, func) < 0)
    return ACE_ERROR(
        "back->scan_any_edit(bgraph, &reverse_split, starts, boptions, max_edit, func)", -1, -1);
  return 0;
}

// Moves the turned candidates of every backward edge onto the forward edge of the same span
// and origin, leaving out entries that edge already holds.
int merge_back_graph(const TeraBidirectAuto& pair, TeraScanGraph* graph, TeraScanGraph* bgraph) {
  TimerScope section("MERGE_GRAPHS");
  const int m = bgraph->get_num_nodes();
  int merged = 0;
  int already = 0;
  // The entries the forward edge holds, sorted; one buffer for every edge.
  std::vector<int32_t> held;
  for (int k = 0; k + 1 < m; ++k) {
    for (TeraScanGraph::Edge* e = bgraph->get_node(k)->edges; e; e = e->next) {
      TeraResult* back = e->result;
      if (!back) continue;
      pair.turn_back_cands(back);
      const int from = m - 1 - e->target;
      const int to = m - 1 - k;
      if (from < 0 || to >= graph->get_num_nodes() || from >= to) continue;
      held.clear();
      for (const TeraScanGraph::Edge* f = graph->get_node(from)->edges; f; f = f->next)
        if (f->target == to && f->origin_id == e->origin_id && f->result)
          for (const TeraCand& c : *f->result) held.push_back(c.num);
      std::sort(held.begin(), held.end());
      TeraScanGraph::Edge* forward = graph->get_edge(from, to, e->origin_id, 0, 0);
      if (!forward) forward = graph->create_edge(from, to, e->get_query(), e->origin_id, 0, 0);
      if (!forward || !forward->result) return ACE_ERROR("graph->create_edge(from, to)", -1, -1);
      // Refuses only a missing result.
      (void)forward->result->move_cands_from(back, TeraMoveOrder::kListed, [&](int q, TeraCand* c) {
        if (std::binary_search(held.begin(), held.end(), c->num)) {
          ++already;
          return kTeraMoveDrop;
        }
        ++merged;
        return q;
      });
    }
  }
  graph->arena.merge(&bgraph->arena);
  time_analysis_print(0, kTimeMessage,
                      "Merged %i candidates from backward graph into forward graph", merged);
  time_analysis_print(
      0, kTimeMessage,
      "Another %i candidates from backward graph were already part of forward graph", already);
  return 0;
}

ACE_TRACE(g_scan_whole_dedup, "AUTO_SCAN_WHOLE_DEDUP");

int scan_bidirectional(const TeraBidirectAuto& pair, TeraScanGraph* graph, const Split* split,
                       int options, int max_edit, TeraEval::ModelFunc func) {
  TimerScope section("\"SCAN_FORWARD_BACKWARD\"");
  Basic* forward = pair.forward.get();
  if (max_edit == 0) {
    if (forward->exact_scan(graph, split) < 0)
      return ACE_ERROR("forward->exact_scan(graph, split_res)", -1, -1);
    return 0;
  }
  int d = Basic::walk_edits(max_edit) + forward->get_longest_path();
  const int n = split->n;
  const int nodes = split->get_num_nodes();
  // Only a backward automaton of reversed entries (with its turner) can scan backwards.
  if (pair.has_turned_back() && (max_edit > 1 || (options & kTwoWayOneEdit))) {
    TimerScope two_way("BIDIRECT_SCAN");
    if (!((options & kTwoWayOneEdit) && !(options & kFirstWordOnly)) && nodes >= 2) {
      TimerScope fwd("\"FORWARD_SCAN\"");
      std::vector<Basic::ScanStart> starts;
      for (int node = 0; node + 1 < nodes; ++node) {
        int s;
        if (!word_starts(split, node, &s)) continue;
        int limit = 0;
        if (!(options & kFirstWordOnly)) {
          d = std::min(d, n - s);
          limit = restriction(split, node, s, d);
        }
        starts.push_back({node, limit});
        if (options & kFirstWordOnly) break;
      }
      if (forward->scan_any_edit(graph, split, starts, options, max_edit, func) < 0)
        return ACE_ERROR(
            "forward->scan_any_edit(graph, split_res, starts, options, max_edit, func)", -1, -1);
    }
    if (!((options & kFirstWordOnly) && !(options & kTwoWayOneEdit))) {
      AceAttach scratch;
      const char* turned = TeraUtf::turn(graph->query ? graph->query : "", &scratch);
      TeraScanGraph bgraph(
          graph->flags & (TeraScanGraph::ALLOW_COLLECTION | TeraScanGraph::ADD_LITERAL), turned,
          graph->min_value, graph->num_cands, graph->max_dist, graph->default_origin_id);
      if (backward_scan(pair, &bgraph, split, options, max_edit, func) < 0)
        return ACE_ERROR("backward_scan( &bgraph,split_res,options,max_edit, func)", -1, -1);
      if (merge_back_graph(pair, graph, &bgraph) < 0)
        return ACE_ERROR("merge_back_graph(graph, &bgraph)", -1, -1);
    }
  } else if (nodes >= 2) {
    TimerScope one_way("UNIDIRECT_SCAN");
    std::vector<Basic::ScanStart> starts;
    for (int node = 0; node + 1 < nodes; ++node) {
      starts.push_back({node, 0});
      if (options & kFirstWordOnly) break;
    }
    if (forward->scan_any_edit(graph, split, starts, options, max_edit, func) < 0)
      return ACE_ERROR("forward->scan_any_edit(graph, split_res, starts, options, max_edit, func)",
                       -1, -1);
  }
  if (!(options & TeraAutoRecall::KEEP_GRAPH_DUPLICATES)) {
    // The pass over every edge is the reference of the one over the edges that share an entry.
    if (AceTracer::load(g_scan_whole_dedup))
      graph->dedup_unresolved(false);
    else
      graph->dedup_unresolved_shared(false);
  }
  return 0;
}

}  // namespace

int TeraAutoRecall::create_split(Split* split, int options, const char* query,
                                 const char* separators, const char* markers, const TeraMap* map) {
  TeraSplitter splitter(separators, markers, map, splitter_flags(options));
  split->set_literal(query);
  // A failed split leaves n negative, which every scan tests.
  (void)splitter.convert(split, nullptr);
  return 0;
}

int TeraAutoRecall::scan(TeraScanGraph* graph, int model, int options, int max_edit,
                         int orig_weight, const Split* split) const {
  TimerScope section("AUTO_SCAN");
  if (!graph || !split || !mainAuto.forward || split->n <= 0 || split->get_num_nodes() < 2)
    return 0;
  graph->init(split, TeraScanGraph::kDefaultOrigin, 0);
  TeraEval::ModelFunc func = TeraEval::get_model_func(model, 0);
  if (!func) return ACE_ERROR("TeraEval::get_model_func(model)", model, -1);
  if (scan_bidirectional(mainAuto, graph, split, options, max_edit, func) < 0)
    return ACE_ERROR("mainAuto.scan_bidirectional(graph,split_res,options, max_edit, func)", -1,
                     -1);
  if (!(options & TeraEval::NO_ALIAS) && add_aliases(graph, 0) < 0)
    return ACE_ERROR("add_aliases(graph, 0)", -1, -1);

  if (orig_weight <= 99 && phoneAuto.forward && phoneAuto.transform) {
    TimerScope phonetics("AUTO_SCAN_PHONETICS");
    // One limit for every edge's blend of this scan.
    const TeraPhoneticBlend blend = TeraPhoneticBlend::read();
    const TeraAutoDataInterface* fwd = mainAuto.forward->data;
    auto entry_text = [fwd](uint32_t entry, AceAttach* arena) -> const char* {
      return fwd->get_literal_string(static_cast<int>(entry), arena);
    };
    for (int i = 0; i < graph->get_num_nodes(); ++i)
      for (TeraScanGraph::Edge* e = graph->get_node(i)->edges; e; e = e->next) {
        TeraResult* edge_result = e->result;
        if (!edge_result || !e->get_query()) continue;
        AceAttach scratch;
        char* code = phoneAuto.transform->code(e->get_query(), &scratch);
        if (!code) continue;
        if (char* bar = std::strchr(code, '|')) *bar = '\0';
        // Ten below the edge's minimum, held at the lowest int.
        const int phone_min = std::max(edge_result->min_value, INT32_MIN + 10) - 10;
        TeraResult phone_res(code, phone_min, edge_result->num_cands, edge_result->max_dist,
                             nullptr);
        if (phoneAuto.recall_forward_back(&phone_res, TeraEval::LEVENSHTEIN, model, options, 2, 0,
                                          nullptr) < 0)
          return ACE_ERROR(
              "phoneAuto.recall_forward_back(&phone_res, LEVENSHTEIN, model, options, "
              "2, 0, nullptr)",
              -1, -1);
        if (resolve_phonetic(&phone_res) < 0)
          return ACE_ERROR("resolve_phonetic(&phone_res)", -1, -1);
        if (edge_result->add_phonetic(&phone_res, orig_weight, entry_text, &blend) < 0)
          return ACE_ERROR("edge_result->add_phonetic(&phone_res, orig_weight, entry_text)", -1,
                           -1);
        if (edge_result->query) {
          TeraQueryRef plain = edge_result->take_query();
          TeraQueryRef phonetic = phone_res.take_query();
          edge_result->add_query(
              tera_make_query<TeraMixQuery>(plain.get(), phonetic.get(), orig_weight,
                                            phoneAuto.transform, blend),
              1);
        }
      }
  }
  if (!(options & TeraEval::DONT_RESOLVE) && resolve(graph) < 0)
    return ACE_ERROR("resolve(graph)", -1, -1);
  return 0;
}

int TeraAutoRecall::scan(TeraScanGraph* graph, int model, int options, int max_edit,
                         int orig_weight, const char* add_sep, const char* complete_markers) const {
  if (!graph || !mainAuto.forward) return 0;
  Split split;
  create_split(&split, options, graph->query, add_sep, complete_markers, get_tera_map());
  return scan(graph, model, options, max_edit, orig_weight, &split);
}

int TeraAutoRecall::recall_s(TeraResult* result, int model, int options, int max_edit,
                             int orig_weight, const char* add_sep,
                             const char* complete_markers) const {
  if (!result) return ACE_ERROR("result", -1, -1);
  int flags = TeraScanGraph::ORIGINAL_EDGES | TeraScanGraph::CHAR_POSITIONS;
  if (result->flags & TERA_RESULT_APPEND_QUERY) flags |= TeraScanGraph::ADD_LITERAL;
  TeraScanGraph graph(flags, result->query_string, result->min_value, result->num_cands,
                      result->max_dist, -1);
  if (scan(&graph, model, options | TeraEval::NO_ALIAS | TeraEval::DONT_RESOLVE, max_edit,
           orig_weight, add_sep, complete_markers) < 0)
    return ACE_ERROR(
        "scan(&scan_graph, model, options, max_edit, orig_weight, add_sep, "
        "complete_markers)",
        -1, -1);
  if (graph.get_num_nodes() > 1) {
    if (graph.merge_into_result(result) < 0)
      return ACE_ERROR("scan_graph.merge_into_result(result)", -1, -1);
    if (!(options & TeraEval::NO_ALIAS) && add_aliases(result, 5) < 0)
      return ACE_ERROR("add_aliases(result, 5)", -1, -1);
    std::vector<const char*> words;
    for (int i = 0; i + 1 < graph.get_num_nodes(); ++i) {
      const char* word = nullptr;
      for (const TeraScanGraph::Edge* e = graph.get_node(i)->edges; e && !word; e = e->next)
        if (e->target == i + 1) word = e->get_query();
      words.push_back(word ? word : "");
    }
    result->add_query(
        tera_make_query<TeraScanQuery>(get_tera_map(), model, static_cast<int>(words.size()),
                                       words.data(), options),
        1);
    result->arena.merge(&graph.arena);
    if (!(options & TeraEval::DONT_RESOLVE) && resolve(result) < 0)
      return ACE_ERROR("resolve(result)", -1, -1);
  } else {
    result->add_query(tera_make_query<TeraFalseQuery>(), 0);
    result->arena.merge(&graph.arena);
  }
  return 0;
}

char* TeraAutoRecall::create_phone_query(const TeraTransform* transform, const Split* split,
                                         int** offsets, AceAttach* arena) {
  char** words = nullptr;
  const int k = split->get_words(&words, arena);
  const int count = std::max(k, 0);
  int* ends = arena->calloc_array<int>(count + 1);
  std::string joined;
  for (int i = 0; i < count; ++i) {
    AceAttach scratch;
    const char* code = transform->code(words[i], &scratch);
    if (i > 0) joined += ' ';
    joined += code ? code : "";
    ends[i + 1] = static_cast<int>(joined.size());
  }
  if (offsets) *offsets = ends;
  return arena->attach(joined.c_str(), static_cast<int64_t>(joined.size()));
}

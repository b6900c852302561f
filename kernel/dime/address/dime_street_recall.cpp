// Recall and detection of the STREET method: affix candidates of the query from the affix
// automaton, stem candidates between the positions the affix scan marked, and the weighted
// combination of both per entry through the free-form coverage scorer.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/ace/ace_time_analysis.h"
#include "kernel/dime/address/dime_street_detector.h"
#include "kernel/dime/address/dime_street_method.h"
#include "kernel/dime/address/dime_street_reevaluation.h"
#include "kernel/dime/frame/dime_method_frame.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/scan/tera_flexform.h"
#include "kernel/tera/scan/tera_scan_graph.h"
#include "kernel/tera/scan/tera_scan_split.h"

namespace {

constexpr int kForwardFirstOnly = 0x8000;
constexpr int kDontResolve = 0x8;
constexpr int kCompleteEnd = 0x1000;
// Both bits together, 0x30000. scan_affixes() uses the pair without completion and only 0x20000
// with it.
constexpr int kBackward = 0x10000 | 0x20000;

// Appends to every edge result, below its lowest group, a group of the same quality holding
// the always-hits candidate: an affix found in the query never excludes an entry.
void add_always_hits(TeraScanGraph* graph) {
  // Results without groups are skipped, since there is no lowest quality to copy. For groups of
  // 255 and 200, low_first() brings 200 to the front and the new group goes before it, giving 200
  // with the always-hits candidate, 200, 255. An entry that matches no affix thus scores like the
  // weakest affix hit and no better.
  for (int i = 0; i < graph->get_num_nodes(); ++i)
    for (TeraScanGraph::Edge* e = graph->get_node(i)->edges; e; e = e->next) {
      TeraResult* r = e->get_result();
      if (!r || !r->groups) continue;
      r->low_first();
      const int lowest = r->groups->qual;
      TeraCand* always = TeraCand::create_always_hits_cand(r->query_string);
      auto* group = new TeraCandGroup(lowest);
      group->add_cand(always);
      group->num = 1;
      // The new group goes in front of the lowest one: lowest first, the same quality.
      group->next = r->groups;
      r->groups = group;
      // The list was changed by hand, so its counts have to be computed again before anyone reads
      // them.
      TeraCandGroup::recount_low_first(r->groups);
    }
}

}  // namespace

// Gives the lowest stem quality that can still reach min_value once the best affix has added its
// share. With min_value 170, affix_weight 20 and max_quality 255 this is (17000 - 5100) / 80 =
// 148, rounded down so that the bound does not cut off a borderline stem.
int DimeStreetMethod::compute_stem_min_quality(int min_value, int affix_weight, int max_quality) {
  // A weight of 100 would make the divisor below zero, and a larger one would make it negative.
  if (affix_weight >= 100) return min_value;
  // In 64 bits: the options may come from a file with any minimum.
  const int64_t s =
      std::max<int64_t>(0, int64_t{100} * min_value - int64_t{affix_weight} * max_quality) /
      (100 - affix_weight);
  // The bound is not raised above the overall minimum. With no affix found, max_quality is 0 and
  // the example gives 17000 / 80 = 212, which is cut back to 170. A strong affix can push the
  // numerator below zero, which counts as 0.
  return static_cast<int>(std::min<int64_t>(min_value, s));
}

TeraScanGraphHandle DimeStreetMethod::lookup(const char* query, DastOptions::Call call,
                                             AceReporter*) {
  if (!query || call == DastOptions::NOOP || call == DastOptions::EMPTY ||
      call == DastOptions::ARRAYOP)
    return nullptr;
  // Detection and recall are passed as callables, so neither does any work until dime_lookup()
  // calls it. The returned handle takes over the graph.
  return TeraScanGraphHandle::adopt(dime_lookup(
      query, call, [&] { return detect(call, query); }, [&] { return scan(call, query); }));
}

int DimeStreetMethod::scan_affixes(TeraScanGraph* graph, int position, int max_edits,
                                   bool complete) const {
  TimerScope section("SCAN_AFFIXES");
  // Position 1 takes affixes at the start of the query, 2 at its end, 4 at both, and 0 sets
  // neither direction. Position 4 without completion gives 0x8000 | 0x8 | 0x30000 = 0x38008;
  // position 2 with completion gives 0x8 | 0x20000 | 0x1000 = 0x21008.
  int opts = (position == 1 || position == 4) ? (kForwardFirstOnly | kDontResolve) : kDontResolve;
  if (position == 2 || position == 4) opts |= complete ? (0x20000 | kCompleteEnd) : kBackward;
  if ((position == 0 || position == 1) && complete) opts |= kCompleteEnd;
  // For a completed suffix the plain scan is left out, because scan_complete_suffixes() below
  // supplies those edges. Without forward data there is no automaton to scan and the graph simply
  // gets no affix edges.
  if (!(position == 2 && complete) && affixAuto.forward_data()) {
    if (affixAuto.scan(graph, TeraEval::REDUNDANT, opts, max_edits, 50,
                       static_cast<const char*>(nullptr), static_cast<const char*>(nullptr)) < 0)
      return ACE_ERROR("affixAuto.scan(affix_graph, TeraEval::REDUNDANT, opts, max_edit)", -1, -1);
  }
  if (complete && position != 1 && scan_complete_suffixes(graph, max_edits, opts) < 0)
    return ACE_ERROR("scan_complete_suffixes(affix_graph, max_edit, opts)", -1, -1);
  const int n = graph->get_num_nodes();
  // With no edits allowed, the place of the affix is enforced edge by edge: a suffix has to end at
  // the last node, a prefix has to start at node 0. With four nodes, position 2 drops edges whose
  // target is not 3, and position 1 drops those leaving nodes 1 and 2.
  if (max_edits == 0 && n >= 2) {
    for (int i = 0; i < n; ++i) {
      TeraScanGraph::Node* node = graph->get_node(i);
      // The loop holds the address of the pointer that leads to the current edge, so the first
      // edge and later ones are unlinked in the same way. After a drop, link stays put, because it
      // already points at the next edge.
      TeraScanGraph::Edge** link = &node->edges;
      while (TeraScanGraph::Edge* e = *link) {
        const bool drop =
            (position == 2 && e->target != n - 1) || (position == 1 && i >= 1 && i <= n - 2);
        if (drop) {
          *link = e->next;
          // Cut off before the delete, so that the rest of the list does not depend on what the
          // edge's destructor does with its successor.
          e->next = nullptr;
          delete e;
          --node->num_edges;
        } else {
          link = &e->next;
        }
      }
    }
  }
  // Edges go before nodes, since a node may become empty only once its edges are gone. Resolving
  // waits until after this pruning; the scan was told not to do it by kDontResolve.
  graph->remove_empty_edges();
  graph->remove_empty_nodes(0);
  if (affixAuto.resolve(graph) < 0) return ACE_ERROR("affixAuto.resolve(affix_graph)", -1, -1);
  graph->clear_resolved();
  // An exact lookup must match the affix too: without edits no affix stands for every entry.
  if (max_edits > 0) add_always_hits(graph);
  return 0;
}

// Tries each rest of the query as the beginning of an affix, so that a half-typed suffix is found.
// A query "main st" with three nodes is recalled as "main st" and as "st", and both edges end at
// node 2.
int DimeStreetMethod::scan_complete_suffixes(TeraScanGraph* graph, int max_edits,
                                             int options) const {
  if (!affixAuto.forward_data()) return 0;
  TeraSplitter::Result split;
  TeraAutoRecall::create_split(&split, options, graph->query, nullptr, nullptr, &autoMap);
  const int nodes = split.get_num_nodes();
  if (split.n <= 0 || nodes < 2) return 0;
  auto complete =
      std::make_unique<TeraScanGraph>(graph->flags, graph->query, graph->min_value,
                                      graph->num_cands, graph->max_dist, graph->default_origin_id);
  if (complete->init(&split, TeraScanGraph::kDefaultOrigin, 0) < 0)
    return ACE_ERROR("complete_graph.init(&split_res)", -1, -1);
  AceAttach arena;
  for (int i = 0; i + 1 < nodes; ++i) {
    const char* rest = graph->query + split.get_node(i).lit_start;
    auto result = std::make_unique<TeraResult>(rest, graph->min_value, graph->num_cands,
                                               graph->max_dist, nullptr);
    // A failed recall costs only this one rest of the query; the other start positions are still
    // tried.
    if (affixAuto.recall(result.get(), TeraEval::PREFIX, TeraEval::SHORT, options, max_edits, 0,
                         AceReporter::null(), 50) < 0)
      continue;
    if (result->get_num_cands() <= 0) continue;
    TeraScanGraph::Edge* e =
        complete->create_edge(i, nodes - 1, rest, TeraScanGraph::kDefaultOrigin, 0, 0);
    // The result is given up only when there is an edge to take it. Otherwise the unique_ptr frees
    // it at the end of the round.
    if (e) e->replace_result(result.release());
  }
  graph->merge_graph(complete.release());
  return 0;
}

int DimeStreetMethod::scan_stems(TeraScanGraph* graph, const DimeStreetRecallOptions* options,
                                 int max_quality, bool detect, bool complete) const {
  TimerScope section("SCAN_STEMS");
  const int stem_min = compute_stem_min_quality(options->primaryOptions.min_value,
                                                options->affix_weight, max_quality);
  // The stem bound can come out as 0 when the affix is strong; the graph's minimum is kept at 1 or
  // more.
  auto stem_graph = std::make_unique<TeraScanGraph>(32, graph->query, std::max(stem_min, 1),
                                                    options->primaryOptions.num_cands, 255, STEM);
  const char* text = graph->query;
  const int len = static_cast<int>(std::strlen(text));
  // Word bounds where the affix edges start and end, so that a stem glued to its affix is a
  // word of its own.
  std::vector<uint8_t> bounds(static_cast<size_t>(len) + 1, 0);
  // Both marks at once: the word before ends and the next starts there, with a node.
  const int n = graph->get_num_nodes();
  // For "mainstreet" with an affix edge from 4 to 10, bounds[4] is set and the stem scan sees
  // "main" as a word. Position 0 and the end of the text are left unmarked, as they bound a word
  // anyway. The tests on char_pos also keep the index inside the array.
  for (int i = 0; i < n; ++i) {
    const TeraScanGraph::Node* node = graph->get_node(i);
    for (const TeraScanGraph::Edge* e = node->edges; e; e = e->next) {
      if (i > 0 && node->char_pos > 0 && node->char_pos < len) bounds[node->char_pos] = 3;
      if (e->target < n - 1) {
        const int end = graph->get_node(e->target)->char_pos;
        if (end > 0 && end < len) bounds[end] = 3;
      }
    }
  }
  TeraSplitter::Result split;
  split.set_literal(text);
  TeraSplitter splitter(nullptr, nullptr, &autoMap, 32);
  // Empty text is not handed to the splitter. When the splitting fails, the method returns 0 and
  // the lookup goes on with the affix edges alone.
  if (len > 0 && splitter.convert(&split, bounds.data()) < 0) return 0;
  time_analysis_print(0, kTimeMessage, "Scanning on graph for stems with %d number of nodes",
                      split.get_num_nodes());
  const int scan_options = complete ? kCompleteEnd : 0;
  if (stemAuto.forward_data()) {
    if (detect) {
      if (stemAuto.scan(stem_graph.get(), TeraEval::REDUNDANT, scan_options, options->max_edits,
                        100, &split) < 0)
        return ACE_ERROR(
            "stemAuto.scan(&stem_graph, TeraEval::REDUNDANT, options, max_edit, 100, &split_res)",
            -1, -1);
    } else {
      if (stemAuto.scan(stem_graph.get(), TeraEval::REDUNDANT, scan_options | 0x40c,
                        options->max_edits, 100, &split) < 0)
        return ACE_ERROR(
            "stemAuto.scan(&stem_graph, TeraEval::REDUNDANT, options, max_edit, 100, &split_res)",
            -1, -1);
      // Aliases join the results before resolve(), as in the instant extension, so that a stem
      // reached through an alias is resolved like a direct hit.
      for (int i = 0; i < stem_graph->get_num_nodes(); ++i)
        for (TeraScanGraph::Edge* e = stem_graph->get_node(i)->edges; e; e = e->next)
          if (e->get_result() && stemAuto.add_aliases(e->get_result(), 0) < 0)
            return ACE_ERROR("stemAuto.add_aliases(result, 0)", -1, -1);
      if (stemAuto.resolve(stem_graph.get()) < 0)
        return ACE_ERROR("stemAuto.resolve(&stem_graph)", -1, -1);
    }
  }
  // The added stems are scanned over the same split as the built ones and merged into stem_graph
  // before the resolving below, which then turns both kinds of stem id into entries in one pass.
  if (live() &&
      live()->scan_stems(stem_graph.get(), &split, options->max_edits, detect, complete) < 0)
    return ACE_ERROR("instExt->scan_stems(&stem_graph, &split_res, max_edit, detect, complete)", -1,
                     -1);
  stem_graph->remove_empty_edges();
  // The marks from the automaton's resolve() are dropped because a second resolving follows, this
  // time from stem ids to entries.
  stem_graph->clear_resolved();
  if (resolve_stem_graph(stem_graph.get()) < 0)
    return ACE_ERROR("stem_graph.resolve(&baseIdByStem)", -1, -1);
  (void)TeraScanGraph::merge_graphs(graph, stem_graph.release());  // into `graph`, never null here
  return 0;
}

int DimeStreetMethod::evaluate_flexform(TeraResult* result, const TeraScanGraph* graph,
                                        const TeraFlexCache* cache, int affix_weight,
                                        bool complete) const {
  // The two weights add up to 100, so an affix_weight of 20 leaves 80 for the stem. Both fields
  // are mandatory; an entry with a different affix can still pass because of the always-hits
  // candidate that scan_affixes() adds when edits are allowed.
  TeraFlexConfig config;
  // A fresh configuration of the two fields named below: no setter can refuse.
  (void)config.set_num_fields(2);
  (void)config.set_field_weight(STEM, 100 - affix_weight);
  (void)config.set_field_mandatory(STEM, true);
  (void)config.set_field_weight(AFFIX, affix_weight);
  (void)config.set_field_secondary(AFFIX, true);
  (void)config.set_field_mandatory(AFFIX, true);
  (void)config.set_query_mandatory(AFFIX, true);
  config.completion = complete ? 1 : 0;
  config.min_quality = result->min_value;
  config.char_weight = 20;
  config.eval_model = TeraEval::MEAN;
  TeraFlexForm form(&config);
  // A path the form cannot be set up for adds no candidates and is not treated as an error.
  if (form.init(graph, 0) < 0) return 0;
  if (cache && form.add_cache(cache, AFFIX) < 0)
    return ACE_ERROR("form.add_cache(cache, AFFIX)", -1, -1);
  auto display = [this](uint32_t id, AceAttach* arena) -> const char* {
    return get_street_string(id, arena);
  };
  if (form.evaluate(result, display) < 0)
    return ACE_ERROR("form.evaluate(result, display)", -1, -1);
  return 0;
}

int DimeStreetMethod::evaluate_path(TeraResult* result, const TeraScanGraph* graph,
                                    const std::vector<std::pair<int, TeraScanGraph::Edge*>>& path,
                                    const TeraFlexCache* cache, int affix_weight,
                                    bool complete) const {
  // Scores a single way of cutting the query: the path's edges are set into a copy of the graph,
  // so that other edges of the original do not take part.
  TeraScanGraph copy(graph, true);
  copy.query = graph->query;
  for (const auto& [from, edge] : path) {
    TeraScanGraph::Edge* e =
        copy.create_edge(from, edge->target, nullptr, edge->origin_id, edge->flags, edge->mark);
    if (!e) continue;
    // The edge may have come with a result of its own, which would leak when the pointer is
    // overwritten.
    delete e->result;
    e->result = edge->result;  // shared for the evaluation, detached below
  }
  const int rc = evaluate_flexform(result, &copy, cache, affix_weight, complete);
  // The results still belong to the original graph. Without this step the copy's destructor would
  // free them as well, and the next path using the same edge would read freed memory. It runs
  // before rc is returned, so a failed evaluation is covered too.
  for (int i = 0; i < copy.get_num_nodes(); ++i)
    for (TeraScanGraph::Edge* e = copy.get_node(i)->edges; e; e = e->next) e->result = nullptr;
  return rc;
}

int DimeStreetMethod::evaluate(TeraResult* result, TeraScanGraph* graph, const TeraFlexCache* cache,
                               int affix_weight, bool complete) const {
  TimerScope section("STREET_EVAL");
  const int n = graph->get_num_nodes();
  if (n < 2) return 0;
  auto text_of = [](const TeraScanGraph::Edge* edge) {
    const char* q = edge->get_query();
    return q ? q : "";
  };
  // Paths start at node 0 and have one or two edges: a stem across the whole query, or a stem and
  // an affix in either order. An affix alone is not evaluated, and neither are two edges of the
  // same origin.
  for (TeraScanGraph::Edge* e = graph->get_node(0)->edges; e; e = e->next) {
    if (e->origin_id == STEM && e->target == n - 1) {
      time_analysis_print(0, kTimeMessage, "Evaluate stem only");
      evaluate_path(result, graph, {{0, e}}, cache, affix_weight, complete);
    }
    const TeraScanGraph::Node* mid = graph->get_node(e->target);
    if (!mid) continue;
    for (TeraScanGraph::Edge* f = mid->edges; f; f = f->next)
      if (f->origin_id != e->origin_id) {
        // A stem then its suffix, or a prefix then its stem: named by the affix's text.
        if (e->origin_id == STEM)
          time_analysis_print(0, kTimeMessage, "Evaluate suffix '%s'", text_of(f));
        else
          time_analysis_print(0, kTimeMessage, "Evaluate prefix '%s'", text_of(e));
        evaluate_path(result, graph, {{0, e}, {e->target, f}}, cache, affix_weight, complete);
      }
  }
  return 0;
}

TeraResult* DimeStreetMethod::scan(DastOptions::Call call, const char* query) {
  TimerScope section("STREET_RECALL");
  const DimeRecallOptions& c = recallOpts.primaryOptions;
  const bool exact = call == DastOptions::EXACT;
  const bool complete = call == DastOptions::COMPLETE;
  // An exact lookup fixes the minimum at 255 and the distance at 1 whatever the options say; other
  // calls take both from the options.
  auto result =
      exact ? std::make_unique<TeraResult>(query, 255, c.num_cands, 1, nullptr)
            : std::make_unique<TeraResult>(query, c.min_value, c.num_cands, c.max_dist, nullptr);
  const int max_edits = exact ? 0 : recallOpts.max_edits;
  // Held until the merge takes it: a malformed query throws out of the affix scan.
  auto affix_graph = std::make_unique<TeraScanGraph>(32, nullptr, 170, 250, 255, AFFIX);
  // The text is placed in the graph's own arena, so it lives as long as the graph that points to
  // it.
  affix_graph->query = affix_graph->arena.arena.attach(query);
  if (scan_affixes(affix_graph.get(), get_affix_position(), max_edits, complete) < 0)
    return ACE_ERROR("scan_affixes(&affix_graph, affix_pos, auto_max_edit, complete)", -1, nullptr);
  TeraScanGraph graph(32, nullptr, 160, 5000, 255, STEM);
  graph.query = graph.arena.arena.attach(query);
  graph.merge_nodes(affix_graph.release());
  // Without an affix hit the graph has no nodes, and a stem would have nothing to span. Two nodes
  // are made at the ends of the text, at 0 and 4 for "main", so that evaluate() can find a stem
  // edge from the first to the last.
  if (graph.get_num_nodes() == 0) {
    graph.init(2);
    // Both nodes were just made.
    (void)graph.set_char_pos(0, 0);
    (void)graph.set_char_pos(1, static_cast<int>(std::strlen(query)));
  }
  graph.query = graph.arena.arena.attach(query);
  // The changes for an exact lookup go into a local copy, so recallOpts keeps its values for the
  // next call.
  DimeStreetRecallOptions options = recallOpts;
  if (exact) options.primaryOptions.min_value = 255;
  options.max_edits = max_edits;
  if (scan_stems(&graph, &options, std::max(0, graph.get_max_value(AFFIX)), false, complete) < 0)
    return ACE_ERROR("scan_stems(&graph, &recallOpts, max_qual, false, complete)", -1, nullptr);
  // Built once for the query and shared by the paths that evaluate() tries. It groups entries by
  // affix id, one list per affix string; an entry without an affix has -1, passed on as 0xFFFFFFFF
  // so that it falls in none of the lists.
  TeraFlexCache affix_cache([this](uint32_t id) { return record_filter(id); });
  // At least one list: the size is never refused.
  (void)affix_cache.init(std::max(1, num_affix_strings()), [this](uint32_t id) {
    const int a = get_affix_id(id);
    return a < 0 ? 0xFFFFFFFFu : static_cast<uint32_t>(a);
  });
  if (complete) affix_cache.completion = [this](uint32_t id) { return get_completion_quality(id); };
  if (affix_cache.cache_graph(&graph, AFFIX) < 0)
    return ACE_ERROR("affix_cache.cache_graph(&graph, DimeStreetMethod::AFFIX)", -1, nullptr);
  if (evaluate(result.get(), &graph, &affix_cache, recallOpts.affix_weight, complete) < 0)
    return ACE_ERROR("evaluate(result, &graph, &affix_cache, affix_weight, complete)", -1, nullptr);
  // The same entry can be scored on more than one path, for example as a stem alone and as a stem
  // with its suffix, so repeats are removed once all paths are done.
  if (result->deduplicate() < 0) return ACE_ERROR("result->deduplicate()", -1, nullptr);
  if (exact) result->best_rejected = 0;
  return result.release();
}

TeraScanGraph* DimeStreetMethod::detect(DastOptions::Call call, const char* query) {
  TimerScope section("STREET_DETECT");
  // The last argument is true only for FS_COMPLETE; COMPLETE does not turn it on here.
  StreetDetector detector(this, query, &recallOpts, call == DastOptions::FS_COMPLETE);
  TeraScanGraph* graph = detector.detect();
  if (!graph) return ACE_ERROR("graph = detector.detect()", -1, nullptr);
  return graph;
}

TeraQueryRef DimeStreetMethod::eval(DastOptions::Call call, const char* query, AceReporter*) {
  TimerScope section("CREATE_STREET_QUERY");
  if (!query) return nullptr;
  const int position = get_affix_position();
  // The exact query is returned without a scan at this point. The other kind is scanned before it
  // is handed out, and a failed scan gives the caller null instead of a half-prepared query.
  if (call == DastOptions::EXACT)
    return tera_make_query<DimeStreetExactQuery>(query, &recallOpts, this, position);
  auto q = tera_make_query<DimeStreetQuery>(query, &recallOpts, this, position,
                                            call == DastOptions::COMPLETE);
  if (q->scan(recallOpts.max_edits) < 0) return nullptr;
  return q;
}

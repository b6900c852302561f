/*
 * Turns a free text into a graph of street candidates in three passes over one working graph. The
 * constructor splits the text into the nodes of `street_graph_`, `scan_affixes` adds affix edges
 * and fills `affix_cache_`, and the method's stem scan adds the stem edges. `evaluate` then
 * combines both in overlapping windows and writes its finds into `final_graph_`, which `detect`
 * prunes, deduplicates and hands over. The order is fixed, since each pass reads what the one
 * before left in the working graph.
 */
#include "kernel/dime/address/dime_street_detector.h"

#include <algorithm>
#include <memory>

#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_time_analysis.h"
#include "kernel/dime/address/dime_street_method.h"
#include "kernel/tera/scan/tera_flexform.h"

StreetDetector::StreetDetector(const DimeStreetMethod* method, const char* text,
                               const DimeStreetRecallOptions* options, bool complete_last)
    : method_(method),
      options_(options),
      complete_last_(complete_last),
      affix_cache_([method](uint32_t id) { return method->record_filter(id); }) {
  const DimeRecallOptions& c = options->primaryOptions;
  street_graph_ = std::make_unique<TeraScanGraph>(34, nullptr, c.min_value, c.num_cands, c.max_dist,
                                                  DimeStreetMethod::STEM);
  // The split below works on the text attached to the graph's arena and not on the caller's
  // pointer. A null text counts as empty.
  street_graph_->query = street_graph_->arena.arena.attach(text ? text : "");
  split_.set_literal(street_graph_->query);
  TeraSplitter splitter(nullptr, nullptr, method->get_map(), complete_last ? 0xA0 : 0x20);
  // A failed split leaves n negative: the graph then gets no nodes.
  (void)splitter.convert(&split_, nullptr);
  street_graph_->init(&split_, TeraScanGraph::kDefaultOrigin, 0);
  if (complete_last)
    affix_cache_.completion = [method](uint32_t id) { return method->get_completion_quality(id); };
}

int StreetDetector::scan_affixes() {
  TimerScope section("DETECT_AFFIXES");
  // At least one list: the size is never refused.
  (void)affix_cache_.init(std::max(1, method_->num_affix_strings()), [this](uint32_t id) {
    // The cache asks for the affix of an entry. An entry without one answers 0xFFFFFFFF, which
    // lies outside the lists.
    const int a = method_->get_affix_id(id);
    return a < 0 ? 0xFFFFFFFFu : static_cast<uint32_t>(a);
  });
  // A method without affix data is no failure. The cache is set up before this return because
  // `evaluate` passes it to the scorer in either case.
  if (!method_->affix_auto().forward_data()) return 0;
  // Held until the merge takes it: a malformed query throws out of the affix scan.
  auto affix_graph = std::make_unique<TeraScanGraph>(32 | TeraScanGraph::CHAR_POSITIONS, nullptr,
                                                     170, 5000, 255, DimeStreetMethod::AFFIX);
  affix_graph->query = street_graph_->query;
  const int options = complete_last_ ? 0x31008 : 0x30008;
  if (method_->affix_auto().scan(affix_graph.get(), TeraEval::REDUNDANT, options,
                                 options_->max_edits, 50, static_cast<const char*>(nullptr),
                                 static_cast<const char*>(nullptr)) < 0)
    return ACE_ERROR("affix_auto->scan(&affix_graph, TeraEval::REDUNDANT, options , max_edit)", -1,
                     -1);
  if (affix_graph->dedup_unresolved(false) < 0)
    return ACE_ERROR("affix_graph.dedup_unresolved()", -1, -1);
  if (method_->affix_auto().resolve(affix_graph.get()) < 0)
    return ACE_ERROR("affix_auto->resolve(&affix_graph)", -1, -1);
  // Edges go before nodes, since dropping an edge can leave a node with nothing on it.
  affix_graph->remove_empty_edges();
  affix_graph->remove_empty_nodes(0);
  // The affix edges must be in the street graph before the next two steps, which both look for
  // them there.
  street_graph_->merge_graph(affix_graph.release());
  if (cache_always_hits() < 0) return ACE_ERROR("cache_always_hits()", -1, -1);
  if (affix_cache_.cache_graph(street_graph_.get(), DimeStreetMethod::AFFIX) < 0)
    return ACE_ERROR("affixCache.cache_graph(&streetGraph, DimeStreetMethod::AFFIX)", -1, -1);
  return 0;
}

// Goes through all edges of all nodes. With 3 affix strings, an affix edge from node 2 to node 4
// adds the ids 0, 1 and 2 at position 2 with length 4 - 2 = 2 and quality 0.
int StreetDetector::cache_always_hits() {
  const int affixes = method_->num_affix_strings();
  for (int i = 0; i < street_graph_->get_num_nodes(); ++i)
    for (const TeraScanGraph::Edge* e = street_graph_->get_node(i)->edges; e; e = e->next) {
      // Stem edges and affix edges without candidates mark no affix span.
      if (e->origin_id != DimeStreetMethod::AFFIX || e->is_empty()) continue;
      for (int k = 0; k < affixes; ++k)
        if (affix_cache_.add_entry(static_cast<uint32_t>(k), i, e->target - i, 0) < 0)
          return ACE_ERROR("affixCache.add_entry(affix_id, i, len, 0)", -1, -1);
    }
  return 0;
}

int StreetDetector::evaluate() {
  TimerScope section("STREET_DETECTOR_EVALUATION");
  // Nodes only: the stem and affix edges name stem and affix ids, not entries.
  final_graph_ = std::make_unique<TeraScanGraph>(street_graph_.get(), true);
  final_graph_->flags |= TeraScanGraph::ADD_LITERAL;
  final_graph_->default_origin_id = DimeStreetMethod::STEM;
  // The two field weights add up to 100: an `affix_weight` of 20 leaves 80 for the stem.
  const int w = options_->affix_weight;
  TeraFlexConfig config;
  // A fresh configuration of the two fields named below: no setter can refuse.
  (void)config.set_num_fields(2);
  (void)config.set_field_weight(DimeStreetMethod::STEM, 100 - w);
  (void)config.set_field_mandatory(DimeStreetMethod::STEM, true);
  (void)config.set_query_mandatory(DimeStreetMethod::STEM, true);
  (void)config.set_field_weight(DimeStreetMethod::AFFIX, w);
  (void)config.set_field_secondary(DimeStreetMethod::AFFIX, true);
  (void)config.set_field_mandatory(DimeStreetMethod::AFFIX, true);
  (void)config.set_query_mandatory(DimeStreetMethod::AFFIX, true);
  config.completion = complete_last_ ? 1 : 0;
  config.min_quality = options_->primaryOptions.min_value;
  config.char_weight = 20;
  config.eval_model = TeraEval::MEAN;
  TeraScanGraph* out = final_graph_.get();
  // The shown text is attached to the arena of the output graph, because that graph goes to the
  // caller and outlives this detector.
  auto display = [this, out](uint32_t id, AceAttach* arena) -> const char* {
    const char* s = method_->show(id, arena);
    return s ? out->arena.arena.attach(s) : nullptr;
  };
  const int nodes = street_graph_->get_num_nodes();
  // Testing for offset 0 gives even a graph of one node or none its single window. With 60 nodes
  // the next offset fails (59 < 59), with 61 it passes (59 < 60) and a second window runs.
  for (int offset = 0; offset == 0 || offset < nodes - 1; offset += kWindowStep) {
    TeraFlexForm form(&config);
    // A window that can't be set up ends the loop without an error, and the finds of earlier
    // windows stay in the output graph.
    if (form.init(street_graph_.get(), offset) < 0) break;
    if (form.add_cache(&affix_cache_, DimeStreetMethod::AFFIX) < 0)
      return ACE_ERROR("form.add_cache(&affix_cache_, AFFIX)", -1, -1);
    if (form.detect(out, display) < 0) return ACE_ERROR("form.detect(out, display)", offset, -1);
  }
  return 0;
}

// Affixes come before stems because the stem scan uses the positions they mark. A failure in any
// step returns null, and the graphs stay with the detector and go with it.
TeraScanGraph* StreetDetector::detect() {
  if (scan_affixes() < 0) return ACE_ERROR("scan_affixes()", -1, nullptr);
  if (method_->scan_stems(street_graph_.get(), options_, 255, true, complete_last_) < 0)
    return ACE_ERROR("streetMethod->scan_stems(&streetGraph, recallOpts, 255, true, completeLast)",
                     -1, nullptr);
  if (evaluate() < 0) return ACE_ERROR("evaluate()", -1, nullptr);
  // Pruning is left out for a graph without nodes, so a text that gives no parts yields an empty
  // graph and no error.
  if (final_graph_->get_num_nodes() > 0 && final_graph_->prune(&split_) < 0)
    return ACE_ERROR("finalGraph->prune(&splitRes)", -1, nullptr);
  final_graph_->dedup_resolved(false);
  final_graph_->set_unify();
  // Ownership passes to the caller here, and `final_graph_` is null afterwards.
  return final_graph_.release();
}

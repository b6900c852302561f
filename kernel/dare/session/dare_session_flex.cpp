// The session's roads into the free form: `DastSession::flexform` (one free-form search over the
// session's input fields), the free-form alternatives of a control field, and the free-search
// scan of one session field against all of its base fields at once.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/ace/ace_time_analysis.h"
#include "kernel/ace/ace_tracer.h"
#include "kernel/dare/flex/dare_flex_eval.h"
#include "kernel/dare/model/dare_field.h"
#include "kernel/dare/model/dare_flex_config.h"
#include "kernel/dare/model/dare_session_field.h"
#include "kernel/dare/session/dare_session.h"
#include "kernel/dast/count/dast_multi_base.h"
#include "kernel/dast/field/dast_base.h"
#include "kernel/dast/field/dast_field.h"
#include "kernel/dast/frame/dast_options.h"
#include "kernel/dast/records/dast_flex_cache.h"
#include "kernel/dast/records/dast_info_list.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/scan/tera_scan_graph.h"

namespace {

// Lets callers pass a null reporter: the warnings in make_fields then go to the default one
// instead of being written through a null pointer.
AceReporter* out_of(AceReporter* rep) {
  return rep ? rep : AceReporter::use_default();
}

constexpr int kMaxInputs = 128;
// A query with more than 255 bars is split into its first 256 pieces only; the rest is not
// searched, although the input field still gets the whole text back as its query.
constexpr int kMaxAlternatives = 256;
// Candidate marks set by the detections: to be re-evaluated, an initial.
constexpr uint16_t kReevalCand = 0x4;
// Read in add_initials, while kReevalCand is read in make_eval_queries; they are separate bits, so
// one candidate can carry both marks.
constexpr uint16_t kInitialCand = 0x8;

}  // namespace

// --- DastSession ---------------------------------------------------------------------------------

TeraResult* DastSession::flexform(const DareFlexConfig* config, const char* query,
                                  bool create_strings, AceReporter* rep) {
  TimerScope scope("FLEXFORM");
  if (!config) return ACE_ERROR("free-form configuration", -1, nullptr);
  // Held by a unique_ptr so that each early return frees it; only release() on the two success
  // paths hands it to the caller.
  auto result = std::make_unique<TeraResult>(query ? query : "", config->minValue, config->numCands,
                                             config->maxDist, nullptr);
  // Must outlive the evaluation, because the preselection list obtained with it is passed to eval
  // as the context.
  AceAttach local;
  DastInfoList* preselect =
      get_preselect(config->contextField, &local, config->defMode, config->defString, rep);
  if (!preselect)
    return ACE_ERROR("get_preselect(contextField, arena, defMode, defString, rep)", -1, nullptr);
  // Three cases are told apart: null is a failure, an empty list means no record can match, and an
  // unrestricted list becomes a null context, meaning no filter at all.
  const bool empty_context = preselect->is_empty();
  const DastInfoList* context = preselect->is_unrestricted() ? nullptr : preselect;
  const int num_fields = base_ ? base_->get_num_fields() : 0;
  const int num_records = get_num_records();
  DareFlexEval eval(config, num_fields, num_records, base_, context, create_strings);
  // Runs even when the context is empty, so the input fields still have their queries synced and
  // processed before the null return below.
  const int inputs = make_fields(&eval, result.get(), query, rep);
  if (inputs < 0) {
    ace_error_msg(__FILE__, __LINE__, "num_inputs = make_fields(&flex_eval, result, query, rep)",
                  inputs);
    return nullptr;
  }
  // Null is returned here without an error report. evaluate_flexform_alternatives does not
  // distinguish this from a failure and answers -1 for both.
  if (empty_context || num_fields <= 0 || num_records < 2 || inputs == 0) return nullptr;
  // Region detection writes straight into the result and returns without going through
  // DareFlexData, so there are no caches to merge back.
  if (config->flags & DareFlexConfig::REGION_DETECT) {
    if (eval.evaluate_region(result.get(), rep) < 0)
      return ACE_ERROR("flex_eval.evaluate_region(result, rep)", -1, nullptr);
    return result.release();
  }
  DareFlexData data(nullptr, eval.share_config(), result.get());
  if (eval.evaluate(&data, rep) < 0)
    return ACE_ERROR("flex_eval.evaluate(&flex_data, rep)", -1, nullptr);
  // The caches belong to the local data object and would end with it, so they are merged back into
  // eval before the result is released.
  eval.merge_back_caches(data.caches.data(), data.num_caches());
  return result.release();
}

int DastSession::make_fields(DareFlexEval* eval, TeraResult* result, const char* query,
                             AceReporter* rep) {
  // Returns the number of configured inputs, 0 when there are no input or output fields, and a
  // negative value on error. flexform relies on the difference: negative is reported, 0 just
  // yields no result.
  TimerScope scope("MAKE_FLEXFORM_FIELDS");
  const DareFlexConfig* config = eval->get_config();
  int positions[kMaxInputs];
  const int n = get_ff_input_fields(positions, query, config, rep);
  if (n <= 0) return 0;
  const int outputs = eval->make_output_fields(rep);
  if (outputs < 0) return ACE_ERROR("num_outputs = flex_eval->make_output_fields()", outputs, -1);
  if (outputs == 0) return 0;
  ACE_TRACE(field_swap, "FLEXFORM_FIELD_SWAP | FLEXFORM_FIELD_SWAP_VERBOSE");
  // With the trace set, each session field that has evaluation fields is tied to the output of its
  // first one's base field, with the session field's index as the second argument.
  if (AceTracer::load(field_swap)) {
    for (int i = 0; i < config_.get_num_fields(); ++i) {
      DareSessionField* f = config_.get_session_field(i);
      if (f->get_num_eval_fields() > 0 && f->get_dare_field(0))
        // A field whose base field has no output is not shown: nothing to take.
        (void)eval->configure_output_field(f->get_dare_field(0)->get_base_field_id(), i);
    }
  }
  ACE_TRACE(verbose, "FLEXFORM_VERBOSE");
  if (const int v = AceTracer::load(verbose)) eval->set_verbose_record(static_cast<unsigned>(v));
  // Both calls need the final input count and come before the loop, which configures input i and
  // adds one filter per input.
  eval->init_input_fields(n);
  eval->eval_config().init_or_filters(n);
  std::vector<const char*> names(static_cast<size_t>(n), nullptr);
  unsigned int offset = 0;
  for (int i = 0; i < n; ++i) {
    DareSessionField* f = config_.get_session_field(positions[i]);
    if (!f) return ACE_ERROR("input session field", positions[i], -1);
    names[static_cast<size_t>(i)] = f->get_name();
    eval->eval_config().add_or_filter(f->get_filter_mask());
    const bool amortized = (f->fieldConf.flags & DareSessionFieldConfig::DETECT_SINGLE) != 0;
    // The base field that supplies amortized hits, the first evaluation field of f, may not be
    // evaluated by another input of the same form. Such a configuration is refused with -1 after
    // two warnings.
    if (amortized && f->get_num_eval_fields() > 0) {
      const int bfid = f->get_dare_field(0)->get_base_field_id();
      for (int j = 0; j < n; ++j) {
        DareSessionField* other = config_.get_session_field(positions[j]);
        // The comparison with f keeps a field from conflicting with itself, also when its position
        // is listed twice.
        if (!other || other == f || !other->get_dare_field_by_base(bfid)) continue;
        const DastBaseFieldRecall* bf = base_ ? base_->get_field(bfid) : nullptr;
        out_of(rep)->ev_wprintf(
            "Amortized Hits Fields must not be a free search field on another input field in the "
            "same FlexForm!");
        out_of(rep)->ev_wprintf(
            "Index field '%s' is configured as amortized hits field on input field '%s' and as "
            "free "
            "search field on input field '%s'",
            bf ? bf->get_name() : "", f->get_name(), other->get_name());
        return -1;
      }
    }
    // Copied into a string so that the text given to sync_field does not point at the query that
    // the field itself holds.
    std::string text = f->query ? f->query : "";
    int mode = f->mode;
    // Mode 0 means the field has no mode of its own. The configured defaults then replace both
    // text and mode, so a text already in the field is dropped; without defaults the text stays
    // and the mode remains 0.
    if (mode == 0) {
      const char* def = nullptr;
      DastOptions::Call def_mode = DastOptions::EMPTY;
      if (config->get_defaults(&def, &def_mode, positions[i]) == 0) {
        text = def ? def : "";
        mode = def_mode;
      }
    }
    sync_field(f, text.c_str(), mode, true);
    // A graph from an earlier call is reused unless the sync asked for reprocessing, so an
    // unchanged input is not scanned again.
    if ((f->run_flags & DareSessionField::kReprocess) || !f->global_graph) {
      time_analysis_print(0, kTimeMessage, "%s", f->get_name());
      if (f->process_fs_query(&history_, base_, rep) < 0)
        return ACE_ERROR("process_fs_query(history, base, rep)", -1, -1);
    }
    std::vector<DareField*> fields;
    for (int k = 0; k < f->get_num_eval_fields(); ++k) fields.push_back(f->get_dare_field(k));
    // Read only after process_fs_query, which may have just built the graph; a pointer taken
    // earlier could be null or stale.
    TeraScanGraph* graph = f->global_graph;
    if (eval->configure_input_field(i, graph, static_cast<int>(fields.size()), fields.data(),
                                    offset, static_cast<DastOptions::Call>(f->mode), positions[i],
                                    amortized, rep) < 0)
      return ACE_ERROR("flex_eval->configure_input_field(...)", -1, -1);
    const int nodes = graph ? graph->get_num_nodes() : 0;
    // Inputs are laid end to end on one position axis, a graph of N nodes covering N-1 positions.
    // Graphs with 4 and 3 nodes start at 0 and 3, and the next input starts at 5. A missing or
    // one-node graph takes no room.
    if (nodes > 1) offset += static_cast<unsigned>(nodes - 1);
  }
  if (!eval->set_query_string(result, names.data(), n))
    return ACE_ERROR("flex_eval->set_query_string(result, input_fieldnames, num_inputs)", -1, -1);
  // Comes last, once the outputs, inputs, filters and query string are all in place.
  if (eval->initialize(rep) < 0) return ACE_ERROR("flex_eval->initialize(rep)", -1, -1);
  time_analysis_print(0, kTimeMessage,
                      "Created and configured %d input fields and %d output fields", n, outputs);
  return n;
}

// Searches with the input field's query on behalf of the control field. A query without bars is
// one flexform call; otherwise each piece is searched alone and the graphs, field evaluations and
// results are merged back into both fields. Returns the number of pieces searched, or -1.
int DastSession::evaluate_flexform_alternatives(const char* control, const char* input,
                                                const char* mode_name, AceReporter* rep) {
  DareSessionField* c = field_named(control, true);
  DareSessionField* in = field_named(input, true);
  if (!c || !in || !in->query) return ACE_ERROR("control and input field with a query", -1, -1);
  const int mode = DastOptions::get_call_mode(mode_name);
  if (mode < 0) return ACE_ERROR("DastOptions::get_call_mode(mode)", -1, -1);
  c->set_mode(mode, &history_);
  // The control field's query is the name of the input field, the same string that flexform
  // receives below as its query.
  c->set_query(in->get_name(), &history_);
  // Only COMPLETE maps to free-search completion; every other valid mode runs as free-search
  // detection.
  const int input_mode =
      mode == DastOptions::COMPLETE ? DastOptions::FS_COMPLETE : DastOptions::FS_DETECT;
  const bool strings = !(c->fieldConf.flags & DareSessionFieldConfig::CONTROL_CANDS);
  // A copy is needed because the input's own query is overwritten by each alternative and must be
  // put back afterwards.
  const std::string whole = in->query;
  const DareFlexConfig* config = &c->fieldConf.flexConfig;
  if (whole.find('|') == std::string::npos) {
    sync_field(in, whole.c_str(), input_mode, true);
    TeraResult* r = flexform(config, in->get_name(), strings, rep);
    if (!r) return ACE_ERROR("flexform(config, input, strings, rep)", -1, -1);
    c->get_dare_field(0)->cache_control_result(r);
    c->set_global_graph(new TeraScanGraph(r, in->get_name(), -1), &history_);
    return 1;
  }
  std::vector<std::string> alternatives;
  // Empty pieces are kept: "a||b" gives "a", "" and "b", and a trailing bar adds a last empty
  // piece. At least one piece is always produced, which the use of results[0] further down depends
  // on.
  for (size_t at = 0; alternatives.size() < static_cast<size_t>(kMaxAlternatives);) {
    const size_t bar = whole.find('|', at);
    alternatives.push_back(
        whole.substr(at, bar == std::string::npos ? std::string::npos : bar - at));
    if (bar == std::string::npos) break;
    at = bar + 1;
  }
  std::vector<std::unique_ptr<TeraResult>> results;
  std::vector<std::unique_ptr<DareField>> control_clones;
  std::vector<TeraScanGraph*> graphs;
  std::vector<std::vector<std::unique_ptr<DareField>>> field_clones(
      static_cast<size_t>(in->get_num_eval_fields()));
  // A failed alternative still leaves the input with its whole query.
  auto fail = [&](const char* what) {
    // Graphs already detached from the input are held only as raw pointers in this list, so a
    // failure inside the loop has to release them here.
    for (TeraScanGraph* g : graphs) TeraScanGraph::release(g);
    in->set_query(whole.c_str(), &history_);
    return ACE_ERROR(what, -1, -1);
  };
  for (const std::string& alt : alternatives) {
    sync_field(in, alt.c_str(), input_mode, true);
    if ((in->run_flags & DareSessionField::kReprocess) &&
        in->process_fs_query(&history_, base_, rep) < 0)
      return fail("input->process_fs_query(history, base, rep)");
    TeraResult* r = flexform(config, in->get_name(), strings, rep);
    if (!r) return fail("flexform(config, input, strings, rep)");
    results.emplace_back(r);
    // The clone keeps this alternative's control result apart, since the next round evaluates the
    // same control field again; the clones are merged at the end.
    control_clones.emplace_back(c->get_dare_field(0)->clone());
    control_clones.back()->cache_control_result(r);
    // The graph is taken out of the input field before the next alternative is synced into it, and
    // the evaluation fields are cloned for the same reason.
    if (TeraScanGraph* g = in->detach_graph()) graphs.push_back(g);
    for (int k = 0; k < in->get_num_eval_fields(); ++k)
      field_clones[static_cast<size_t>(k)].emplace_back(in->get_dare_field(k)->clone());
  }
  // Restored before the merged graph and evaluations are installed, so that these stand for the
  // whole query and not for the last alternative.
  in->set_query(whole.c_str(), &history_);
  auto* merged = new TeraScanGraph(0, "", 128, 5000, 255, -1);
  merged->query = merged->arena.arena.attach(whole.c_str());
  // merge_graphs returns the graph to go on with, so the result must be reassigned. The merged
  // graphs are then dropped from the list without being released.
  for (TeraScanGraph* g : graphs) merged = TeraScanGraph::merge_graphs(merged, g);
  graphs.clear();
  in->set_global_graph(merged, &history_);
  for (int k = 0; k < in->get_num_eval_fields(); ++k)
    for (auto& clone : field_clones[static_cast<size_t>(k)])
      if (in->get_dare_field(k)->merge_eval(clone.get()) < 0)
        return ACE_ERROR("dare_field->merge_eval(clone)", -1, -1);
  std::vector<TeraResult*> parts;
  for (auto& r : results) parts.push_back(r.get());
  // The first result serves as the model for the combined one, which merge_by_string then fills
  // from all the parts.
  auto all = std::make_unique<TeraResult>(whole.c_str(), *results[0]);
  if (all->merge_by_string(static_cast<int>(parts.size()), parts.data()) < 0)
    return ACE_ERROR("result->merge_by_string(n, results)", -1, -1);
  results.clear();
  c->set_global_graph(new TeraScanGraph(all.release(), whole.c_str(), -1), &history_);
  for (auto& clone : control_clones)
    if (c->get_dare_field(0)->merge_eval(clone.get()) < 0)
      return ACE_ERROR("control->merge_eval(clone)", -1, -1);
  return static_cast<int>(alternatives.size());
}

// --- DareSessionField ----------------------------------------------------------------------------

DareField* DareSessionField::get_dare_field_by_base(int base_field_id) const {
  // The first match wins if two evaluation fields share a base field. Callers take null to mean
  // that this session field does not evaluate that base field, and mostly skip the edge.
  for (DareField* f : eval_fields_)
    if (f && f->get_base_field_id() == base_field_id) return f;
  return nullptr;
}

int DareSessionField::prepare_fs_cache(AceReporter*) {
  // Must run before the scan: make_eval_queries and add_initials silently pass over a field that
  // has no flex cache.
  for (DareField* f : eval_fields_)
    if (f && f->create_flex_cache() < 0) return ACE_ERROR("field->create_flex_cache()", -1, -1);
  return 0;
}

// Builds one graph from the combined detection and the per-field detections, then adds initials
// and re-evaluation queries. An empty text, no evaluation fields or an unsupported base gives an
// empty graph; null comes back only when adding the initials fails. The caller owns the graph.
TeraScanGraph* DareSessionField::fs_scan(DastBaseRecall* base, const char* text, int call,
                                         AceReporter* rep) {
  TimerScope scope("FLEX_SCAN");
  auto* graph = new TeraScanGraph(14, "", 0, 2147483647, 255, -1);
  // The graph outlives the field's query text (kept graphs of alternatives): its own copy.
  graph->query = graph->arena.arena.attach(text ? text : "");
  // Detection is asked of a base or of the combined view of a main base and its increment.
  auto* full = dynamic_cast<DastBase*>(base);
  auto* multi = full ? nullptr : dynamic_cast<DastMultiBase*>(base);
  if (!text || !*text || eval_fields_.empty() || (!full && !multi)) return graph;
  // The generic lambda is compiled for both base classes, so each detection call used through it
  // must exist with matching arguments in DastBase and DastMultiBase.
  auto detecting = [&](auto&& ask) { return full ? ask(full) : ask(multi); };
  const bool single = (fieldConf.flags & DareSessionFieldConfig::DETECT_SINGLE) != 0;
  const auto mode = static_cast<DastOptions::Call>(call);
  // One bit per base field for the combined detection. Evaluation fields 3 and 5 give 0x28; with
  // DETECT_SINGLE the first is left to single_detect and the mask is 0x20.
  uint64_t mask = 0;
  for (size_t i = 0; i < eval_fields_.size(); ++i) {
    const int id = eval_fields_[i]->get_base_field_id();
    if (id < 0 || id > 63 || (i == 0 && single)) continue;  // masks hold ids 0..63
    mask |= uint64_t{1} << id;
  }
  // Filled by detector_detect with a field mask of the same layout. It stays 0 when no combined
  // detection runs, and add_initials is then skipped.
  uint64_t initials = 0;
  if (mask)
    graph = graph->merge_graph(
        detecting([&](auto* b) { return b->detector_detect(text, mask, mode, &initials, rep); }));
  const int primary = eval_fields_[0]->get_base_field_id();
  TeraScanGraph* own = detecting([&](auto* b) {
    return single ? b->single_detect(primary, text, mode, rep)
                  : b->field_detect(primary, text, mode, rep);
  });
  if (own) {
    // The origin has to be set before merging, since afterwards it is the only link from an edge
    // to its evaluation field; add_initials, make_eval_queries and fs_resolve all look it up.
    own->set_edge_origin(primary);
    graph = graph->merge_graph(own);
  }
  // The secondary fields are not limited by the mask, so one with an id above 63 misses the
  // combined detection but is still searched here.
  for (size_t i = 1; i < eval_fields_.size(); ++i) {
    const int id = eval_fields_[i]->get_base_field_id();
    if (TeraScanGraph* g =
            detecting([&](auto* b) { return b->field_detect(id, text, mode, rep); })) {
      g->set_edge_origin(id);
      graph = graph->merge_graph(g);
    }
  }
  // Works on positions of the finished graph, so it follows all merges.
  if (initials && add_initials(base, graph, initials, rep) < 0) {
    delete graph;
    return ACE_ERROR("add_initials(base, graph, initials, rep)", -1, nullptr);
  }
  const int queries = make_eval_queries(call, graph, rep);
  time_analysis_print(0, kTimeMessage,
                      "Created Query objects for %d secondary fields, that need to be reevaluated",
                      queries);
  return graph;
}

// In a completion only the part that reaches the end of the query may be unfinished. With nodes 0
// to 3, the edge 2 to 3 is asked as COMPLETE and 0 to 1 as APPROX. Detection is always APPROX, and
// other modes pass through unchanged.
int DareSessionField::eval_query_mode(int call, bool last_edge) {
  if (call == DastOptions::FS_COMPLETE)
    return last_edge ? DastOptions::COMPLETE : DastOptions::APPROX;
  if (call == DastOptions::FS_DETECT) return DastOptions::APPROX;
  return call;
}

// Caches one query for each edge with a candidate marked for re-evaluation, provided its field has
// a flex cache. A query that cannot be cached is simply not counted; it does not fail the scan.
int DareSessionField::make_eval_queries(int call, TeraScanGraph* graph, AceReporter* rep) {
  if (!graph) return 0;
  const int nodes = graph->get_num_nodes();
  int count = 0;
  for (int i = 0; i < nodes; ++i) {
    for (TeraScanGraph::Edge* e = graph->get_node(i)->edges; e; e = e->next) {
      TeraResult* r = e->get_result();
      if (!r) continue;
      const TeraCand* mark = nullptr;
      int group_quality = 0;
      // The first group containing a marked candidate decides the quality, and later groups are
      // not looked at.
      for (const TeraCandGroup& g : r->group_list()) {
        for (const TeraCand& c : g)
          if (c.flags & kReevalCand) {
            mark = &c;
            break;
          }
        if (mark) {
          group_quality = g.qual;
          break;
        }
      }
      if (!mark) continue;
      DareField* f = get_dare_field_by_base(e->origin_id);
      if (!f || !f->get_flex_cache()) continue;
      const int mode = eval_query_mode(call, e->target == nodes - 1);
      AceAttach scratch;
      const char* text = e->get_query();
      // The second argument is the edge's length in positions, so an edge from node 1 to node 3
      // gives 2. Quality is turned into a distance: a group quality of 200 becomes 55.
      if (f->cache_query(static_cast<uint32_t>(i), e->target - i, text ? text : "",
                         255 - group_quality, static_cast<DastOptions::Call>(mode), rep) == 0)
        ++count;
    }
  }
  return count;
}

// Handles initials in both directions at each position: first initials found by the scan become
// record range queries, then write_entry_side_initial looks up the initial of the query's own
// part. It comes after the edge loop, so that loop does not see the candidates added for its
// position.
int DareSessionField::add_initials(DastBaseRecall* base, TeraScanGraph* graph, uint64_t mask,
                                   AceReporter* rep) {
  TimerScope scope("ADD_INITIALS");
  if (!graph || !base) return 0;
  const int nodes = graph->get_num_nodes();
  for (int i = 0; i < nodes; ++i) {
    for (TeraScanGraph::Edge* e = graph->get_node(i)->edges; e; e = e->next) {
      TeraResult* r = e->get_result();
      DareField* f = get_dare_field_by_base(e->origin_id);
      if (!r || !f || !f->get_flex_cache()) continue;
      const auto* field = base->get_field(e->origin_id);
      if (!field) continue;
      for (const TeraCandGroup& g : r->group_list()) {
        for (const TeraCand& c : g) {
          if (!(c.flags & kInitialCand)) continue;
          // Null and empty strings are replaced by their marker texts, and everything from the
          // first bar on is cut, so "J|x" is looked up as "J".
          std::string s = !c.string ? "%%%UNDEF%%%" : !*c.string ? "-BLANK-" : c.string;
          s = s.substr(0, s.find('|'));
          // Backs the range arrays for one candidate only; from and to must not be used beyond
          // this loop body.
          AceAttach scratch;
          uint32_t* from = nullptr;
          uint32_t* to = nullptr;
          const int n = field->get_initial_ranges(s.c_str(), &from, &to, &scratch);
          // The field's flex cache is there, so the call cannot fail; a range outside the
          // cache's ids is dropped there.
          for (int k = 0; k < n; ++k) (void)f->add_range_query(from[k], to[k], g.qual, i);
        }
      }
    }
    if (write_entry_side_initial(base, graph, i, mask, rep) < 0)
      return ACE_ERROR("write_entry_side_initial(base, graph, position, mask, rep)", -1, -1);
  }
  return 0;
}

// Adds candidates for the initial of the part that starts at this position, for each base field in
// the mask. The last node is skipped because the edge needs a following one. Having nothing to add
// counts as success.
int DareSessionField::write_entry_side_initial(DastBaseRecall* base, TeraScanGraph* graph,
                                               int position, uint64_t mask, AceReporter*) {
  if (!graph || !base) return 0;
  TeraScanGraph::Node* node = graph->get_node(position);
  if (!node || !node->edges || position + 1 >= graph->get_num_nodes()) return 0;
  // The part: leading blanks dropped, runs of blanks one blank.
  const char* raw = node->edges->get_query();
  std::string part;
  for (const char* p = raw ? raw : ""; *p; ++p) {
    // A blank run at the end also shrinks to one blank but is not removed: "  J  Smith " becomes
    // "J Smith ".
    if (*p == ' ') {
      if (!part.empty() && part.back() != ' ') part += ' ';
    } else {
      part += *p;
    }
  }
  if (part.empty()) return 0;
  ACE_TRACE(initials_quality, "INITIALS_QUALITY");
  // A trace value of 0 counts as not set and gives 250.
  const int quality = AceTracer::load(initials_quality) ? AceTracer::load(initials_quality) : 250;
  // One UTF-8 sequence.
  size_t len = 1;
  // The lead byte gives the sequence length: 0xC3 means 2 bytes, 0xE2 means 3, and plain ASCII
  // stays at 1. The clamp below keeps a cut-off sequence within the part.
  const auto lead = static_cast<unsigned char>(part[0]);
  if (lead >= 0xF0)
    len = 4;
  else if (lead >= 0xE0)
    len = 3;
  else if (lead >= 0xC0)
    len = 2;
  len = std::min(len, part.size());
  const std::string initial = part.substr(0, len);
  // Entries may be written with or without the dot, so both "J" and "J." are looked up.
  const std::string dotted = initial + ".";
  // The mask has 64 bits; the limit keeps the shift below in range, and fields with higher ids get
  // no initials here.
  const int fields = std::min(base->get_num_fields(), 64);
  for (int f = 0; f < fields; ++f) {
    if (!(mask >> f & 1)) continue;
    const DastBaseFieldRecall* field = base->get_field(f);
    DareField* dare = get_dare_field_by_base(f);
    if (!field) continue;
    // An edge already present for this field is extended; a new one is created only if there is
    // none.
    TeraScanGraph::Edge* e = graph->get_edge(position, position + 1, f, 0, 0);
    if (!e) e = graph->create_edge(position, position + 1, part.c_str(), f, 0, 0);
    if (!e) continue;
    if (!e->get_result()) e->result = new TeraResult(part.c_str(), 190, 5000, 255, nullptr);
    for (const std::string* text : {&initial, &dotted}) {
      TeraResult* r = e->get_result();
      // Allocated in the result's own arena, so the candidate lives as long as the result that
      // holds it.
      TeraCand* cand = field->get_initial_candidate(text->c_str(), part.c_str(), &r->arena.arena);
      if (!cand) continue;
      // The candidate goes into the graph even when no evaluation field belongs to this base
      // field; only the cache entry is then left out.
      const uint32_t id = cand->get_resolved();
      r->add(quality, cand);
      // Every evaluation field has its flex cache once the free-form query is prepared; an id
      // outside the cache's lists is dropped there (0).
      if (dare && dare->flex_cache_insert(id, quality, position, 1) < 0)
        return ACE_ERROR("dare->flex_cache_insert(id, quality, position, 1)", -1, -1);
    }
  }
  return 0;
}

// Needs the graph from an earlier scan and returns -1 without a report if there is none. Edges
// whose origin has no evaluation field here are passed over, and the first failing edge stops the
// walk.
int DareSessionField::fs_resolve(AceReporter*) {
  TimerScope scope("FLEXFORM_RESOLVE");
  if (!global_graph) return -1;
  for (int i = 0; i < global_graph->get_num_nodes(); ++i)
    for (TeraScanGraph::Edge* e = global_graph->get_node(i)->edges; e; e = e->next)
      if (DareField* f = get_dare_field_by_base(e->origin_id))
        if (f->flexform_resolve(e, i) < 0)
          return ACE_ERROR("dare_field->flexform_resolve(edge, position)", -1, -1);
  return 0;
}

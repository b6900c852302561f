/*
 * Resolves a detector's answer for a free-text query into candidates of single base fields.
 * DastBase::detector_detect runs detector_resolve for each detector whose mask overlaps the
 * requested fields, and merges the graphs it gets. Within one run, resolve_detect_graph must come
 * first because it empties the detector graph's edges and fills the work graph;
 * detector_field_resolve then drains the work graph by recall or evaluation, and add_initial_cands
 * adds single letters last. Candidate strings are plain pointers into arenas, so arenas are merged
 * into the surviving graph before their owners are deleted. Values and query parts travel together
 * in one string, separated by a bar.
 */
#include "kernel/dast/count/dast_multi_detect.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/ace/ace_time_analysis.h"
#include "kernel/ace/ace_tracer.h"
#include "kernel/dast/field/dast_base.h"
#include "kernel/dast/field/dast_field.h"
#include "kernel/dast/frame/dast_detector.h"
#include "kernel/tera/result/tera_query.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/text/tera_utf.h"

namespace {

int32_t resolve_verbose() {
  ACE_TRACE(value, "DETECTOR_RESOLVE_VERBOSE");
  return AceTracer::load(value);
}

int32_t show_query_strings() {
  ACE_TRACE(value, "TIME_ANALYSIS_QUERY_STRINGS");
  return AceTracer::load(value);
}

int32_t initials_quality() {
  ACE_TRACE(value, "INITIALS_QUALITY");
  return AceTracer::load(value);
}

// Query text for traces: record values are personal data, so they are shown only on request.
const char* shown(const char* text, AceAttach* arena) {
  if (!text) return "";
  // The anonymized text is built with the caller's arena, so that arena has to live until the
  // trace line is printed.
  return show_query_strings() ? text : TeraUtf::anonymize(text, arena);
}

// The bar is written even when `b` is null: "Miller" with null gives "Miller|", so split_bar still
// succeeds on the result and yields an empty second part.
const char* joined(AceAttach* arena, const std::string& a, const char* b) {
  const std::string s = a + "|" + (b ? b : "");
  return arena->attach(s.c_str(), static_cast<int64_t>(s.size()));
}

// The text before the first "|" and the one after it; false without a bar.
bool split_bar(const char* text, std::string* before, std::string* after) {
  // Only the first bar splits: "A|B|C" gives "A" and "B|C". Without a bar both outputs stay
  // untouched, and callers rely on this by setting their defaults beforehand.
  const char* bar = text ? std::strchr(text, '|') : nullptr;
  if (!bar) return false;
  before->assign(text, static_cast<size_t>(bar - text));
  after->assign(bar + 1);
  return true;
}

void set_query_text(TeraResult* r, const char* text) {
  r->query_string = r->arena.arena.attach(text ? text : "");
}

// Byte length of the first UTF-8 character of `s` (1 for a stray byte).
size_t first_char_len(const char* s) {
  const auto c = static_cast<unsigned char>(s[0]);
  // The lead byte's high bits give the length: 0x41 is 1 byte, 0xC3 (110xxxxx) 2, 0xE2 (1110xxxx)
  // 3 and 0xF0 (11110xxx) 4. A lone continuation byte such as 0x80 falls through to 1.
  size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
  // A terminating zero is not a continuation byte, so a sequence cut off by the end of the string
  // returns 1 before anything past the terminator is read.
  for (size_t k = 1; k < n; ++k)
    if ((static_cast<unsigned char>(s[k]) & 0xC0) != 0x80) return 1;
  return n;
}

}  // namespace

// Keeps the pointers without owning them; detector, base and reporter must outlive this object.
// `mask` limits which fields may receive candidates, bit f standing for field f.
DetectorResolve::DetectorResolve(DastDetector* detector, const DastBase* base, uint64_t mask,
                                 AceReporter* rep)
    : detector_(detector), base_(base), mask_(mask), rep_(rep) {}

const DastBaseField* DetectorResolve::field(int index) const {
  return base_ ? base_->get_base_field(index) : nullptr;
}

bool DetectorResolve::is_eval_field(int f) const {
  // The range test comes first because shifting a 64-bit value by a negative count or by 64 and
  // more is undefined.
  return f >= 0 && f < 64 && ((detector_->eval_fields() >> f) & 1);
}

// FS_COMPLETE survives as COMPLETE only for an edge that reaches the last node. With 4 nodes, an
// edge ending at node 3 gets COMPLETE and one ending at node 2 gets APPROX. Modes other than the
// two FS ones pass through unchanged.
DastOptions::Call DetectorResolve::eval_mode(DastOptions::Call call, int end, int nodes) {
  if (call == DastOptions::FS_DETECT) return DastOptions::APPROX;
  if (call == DastOptions::FS_COMPLETE)
    return end >= nodes - 1 ? DastOptions::COMPLETE : DastOptions::APPROX;
  return call;
}

TeraScanGraph::Edge* DetectorResolve::edge_of(TeraScanGraph* graph, int node, int end, int origin,
                                              int part, int flags, const char* query) {
  // Flags and part belong to the lookup key, so edges over the same span and field stay separate
  // when their flags differ. `query` matters only when the edge is created; an edge that is found
  // keeps its own text.
  if (TeraScanGraph::Edge* e = graph->get_edge(node, end, origin, flags, part)) return e;
  return graph->create_edge(node, end, query ? query : "", origin, flags, part);
}

int DetectorResolve::resolve_detect_graph(TeraScanGraph* graph, TeraScanGraph* work) {
  TimerScope section("RESOLVE_DETECT_GRAPH");
  // Node indexes of `graph` are used directly on `work`, so `work` needs at least as many nodes.
  if (!graph || !work || work->get_num_nodes() < graph->get_num_nodes())
    return ACE_ERROR("graph && work", -1, -1);
  for (int i = 0; i < graph->get_num_nodes(); ++i) {
    // Detaching the list first lets final edges be added to the same node during the loop without
    // being visited again as detector edges.
    TeraScanGraph::Edge* e = graph->get_node(i)->detach_edge_list();
    graph->get_node(i)->num_edges = 0;
    while (e) {
      TeraScanGraph::Edge* next = e->next;
      e->next = nullptr;
      if (TeraResult* r = e->result) {
        const char* query = r->query_string;
        for (const TeraCandGroup& g : r->group_list())
          for (const TeraCand& c : g) {
            // A frequent candidate names no field, so it is spread over every field in the mask,
            // one work edge each. kRecallText is left out, which makes the recall scan the edge's
            // query instead of the candidate's string.
            if (c.is_frequent()) {
              for (int f = 0; f < 64; ++f) {
                if (!in_mask(f)) continue;
                TeraScanGraph::Edge* w =
                    edge_of(work, i, e->target, f, e->mark, e->flags | kRecall | kEvaluate, query);
                w->add_cand(g.qual, TeraCand::create_frequent_cand(c.string));
              }
            } else {
              resolve_candidate(graph, work, i, e->target, g.qual, e->mark, &c, query);
            }
          }
        // Candidates copied from this result point into its arena.
        graph->arena.merge(&r->arena);
      }
      delete e;
      e = next;
    }
  }
  return 0;
}

int DetectorResolve::resolve_candidate(TeraScanGraph* graph, TeraScanGraph* work, int node, int end,
                                       int quality, int part, const TeraCand* cand,
                                       const char* query) {
  // The meaning of the infos depends on the detector: without kMethodIndex they are item numbers,
  // with it they are extra infos or method infos.
  if (!(detector_->options() & DastDetector::kMethodIndex))
    return resolve_pattern_infos(work, node, end, quality, part, cand, query);
  const uint32_t* infos = nullptr;
  const int n = cand->get(&infos);
  if (n <= 0 || !infos) return 0;
  const auto extra = static_cast<uint32_t>(detector_->get_num_extra_infos());
  int k = 0;
  // Only the leading run of values below `extra` is taken as extra infos. With extra = 512 and
  // infos {3, 260, 900}, the first two go to resolve_additional_info and k = 2 leaves {900} for
  // resolve_real_infos.
  for (; k < n && infos[k] < extra; ++k)
    resolve_additional_info(graph, node, end, quality, part, cand, infos[k], query);
  if (k < n)
    return resolve_real_infos(graph, work, node, end, quality, part, cand, n - k, infos + k, query);
  return 0;
}

int DetectorResolve::resolve_pattern_infos(TeraScanGraph* work, int node, int end, int quality,
                                           int part, const TeraCand* cand, const char* query) {
  const uint32_t* infos = nullptr;
  const int n = cand->get(&infos);
  int added = 0;
  for (int k = 0; k < n && infos; ++k) {
    if (infos[k] >= static_cast<uint32_t>(detector_->num_items())) continue;
    const int f = detector_->item(static_cast<int>(infos[k])).field_index;
    if (!in_mask(f)) continue;
    // Both recall flags are set for either kind of field. kEvaluate does not turn the edge into an
    // evaluation here, since detector_field_resolve tests the recall flags first; it selects how
    // detector_field_recall looks the text up.
    const int flags =
        is_eval_field(f) ? (kRecall | kRecallText | kEvaluate) : (kRecall | kRecallText);
    auto* copy = new TeraCand(*cand);
    // The copied link still points into the source group's list and must be cut before the copy
    // joins another one. The string pointer stays shared, which holds because resolve_detect_graph
    // merges the source arena into the graph.
    copy->next = nullptr;
    edge_of(work, node, end, f, part, flags, query)->add_cand(quality, copy);
    ++added;
  }
  return added;
}

int DetectorResolve::resolve_additional_info(TeraScanGraph* graph, int node, int end, int quality,
                                             int part, const TeraCand* cand, uint32_t info,
                                             const char* query) {
  const int f = detector_->get_extra_origin(info);
  // The low byte of the info is the penalty: quality 200 with info 0x110 gives 200 - 16 = 184. A
  // result of zero or less drops the candidate.
  const int q = quality - static_cast<int>(info & 0xFF);
  if (!in_mask(f) || q <= 0) return 0;
  edge_of(graph, node, end, f, part, 0, query)
      ->add_cand(q, TeraCand::create_always_hits_cand(cand->string));
  return 1;
}

int DetectorResolve::resolve_real_infos(TeraScanGraph* graph, TeraScanGraph* work, int node,
                                        int end, int quality, int part, const TeraCand* cand,
                                        int count, const uint32_t* infos, const char* query) {
  int added = 0;
  // Each item picks its own ids out of the same infos, so one detector candidate can produce
  // candidates for several fields.
  for (int k = 0; k < detector_->num_items(); ++k) {
    const int f = detector_->item(k).field_index;
    if (!in_mask(f)) continue;
    uint32_t* ids = nullptr;
    // The id list is allocated in the detector graph's arena even when the candidate goes to
    // `work`, because that graph outlives the work graph.
    const int n = detector_->get_info_list(&ids, k, count, infos, &graph->arena.arena);
    if (n <= 0 || !ids) continue;
    TeraCand* c = (cand->flags & kCollection)
                      ? TeraCand::create_collection_cand(cand->string, n, ids)
                      : new TeraCand(n, ids, cand->string);
    // Fields that want evaluation wait in `work` with kEvaluate alone, which sends them to
    // detector_field_eval. The others get a final edge at the detector's quality.
    TeraScanGraph* target = is_eval_field(f) ? work : graph;
    edge_of(target, node, end, f, part, is_eval_field(f) ? kEvaluate : 0, query)
        ->add_cand(quality, c);
    ++added;
  }
  return added;
}

int DetectorResolve::detector_field_resolve(TeraScanGraph* graph, TeraScanGraph* work,
                                            DastOptions::Call call) {
  TimerScope section("DETECTOR_FIELD_RESOLVE");
  if (!graph || !work) return ACE_ERROR("graph && work", -1, -1);
  // A failing edge is counted and the loop goes on, so the work graph is fully drained in any case
  // and -1 is reported only at the end.
  int failed = 0;
  for (int i = 0; i < work->get_num_nodes(); ++i) {
    TeraScanGraph::Edge* e = work->get_node(i)->detach_edge_list();
    work->get_node(i)->num_edges = 0;
    while (e) {
      TeraScanGraph::Edge* next = e->next;
      e->next = nullptr;
      int rc = 0;
      // Recall has precedence: an edge with flags 0x7 is recalled, and only one with kEvaluate and
      // no recall flag is evaluated.
      if (e->flags & (kRecall | kRecallText))
        rc = detector_field_recall(graph, i, e);
      else if (e->flags & kEvaluate)
        rc = detector_field_eval(graph, i, e, call);
      if (rc < 0) ++failed;
      // Done after a failure too, since final candidates made before it may already point to
      // strings of this edge.
      if (e->result) graph->arena.merge(&e->result->arena);
      delete e;
      e = next;
    }
  }
  return failed ? -1 : 0;
}

void DetectorResolve::shift_result(TeraResult* result, int group, const char* part) {
  set_query_text(result, part);
  int lowest = 255;
  for (TeraCandGroup& g : result->writable_groups()) {
    // The sum wraps at 256, so a perfect 255 takes the group's quality: 255 in group 200 gives 456
    // % 256 = 200, and 250 in group 200 gives 195.
    g.qual = static_cast<uint8_t>(shift_quality(g.qual, group));
    if (g.qual < lowest) lowest = g.qual;
  }
  // The threshold is only ever lowered, to keep it from lying above a group that was just shifted
  // down: with min_value 230 and a lowest group of 195 it becomes 195.
  if (lowest < result->min_value) result->min_value = lowest;
}

// Looks each candidate's text up in the field and puts the hits, shifted by the candidate's group
// quality, on one final edge. A candidate whose lookup finds nothing may still be kept as plain
// text, depending on the field type.
int DetectorResolve::detector_field_recall(TeraScanGraph* graph, int node,
                                           TeraScanGraph::Edge* edge) {
  const int f = edge->origin_id;
  const DastBaseField* fd = field(f);
  if (!fd) return ACE_ERROR("field(edge origin)", f, -1);
  if (!edge->result) return ACE_ERROR("edge->result", -1, -1);
  const char* query = edge->result->query_string;
  if (resolve_verbose()) {
    AceAttach arena;
    time_analysis_print(0, kTimeMessage, "Recall edge %s on Field %s", shown(query, &arena),
                        fd->get_name());
  }
  // Final edges carry flags 0 and the work edge's mark as part. The edge may exist already, from
  // resolve_real_infos or an earlier work edge, and is then extended; otherwise it is created at
  // the first hit.
  TeraScanGraph::Edge* final_edge = graph->get_edge(node, edge->target, f, 0, edge->mark);
  for (const TeraCandGroup& g : edge->result->group_list())
    for (const TeraCand& c : g) {
      const char* text = c.string ? c.string : "";
      TeraResult* r = nullptr;
      std::string part = query ? query : "";
      if (fd->has_data_loaded()) {
        if (edge->flags & kEvaluate) {
          std::string scan = query ? query : "";
          std::string before, after;
          // With kRecallText, "Miller|J" scans "Miller" and keeps "J" as the query part. Text
          // without a bar is scanned whole and the part remains the edge's query. Without
          // kRecallText the query is both scanned and kept as the part.
          if ((edge->flags & kRecallText) && split_bar(text, &before, &after)) {
            scan = before;
            part = after;
          } else if (edge->flags & kRecallText) {
            scan = text;
          }
          r = base_field_lookup(f, scan.c_str());
          if (r)
            for (TeraCand& rc : r->writable_cands())
              rc.string = joined(&r->arena.arena, rc.string ? rc.string : "", part.c_str());
        } else {
          std::string before, after;
          if (split_bar(text, &before, &after)) part = after;
          r = get_field_result_no_eval(query, text, f);
        }
        if (r && r->get_num_cands() > 0) {
          shift_result(r, g.qual, part.c_str());
          // Ownership differs between the branches: after merge_results the result is deleted
          // here, while replace_result hands it to the new edge.
          if (final_edge) {
            const int merged = final_edge->merge_results(r);
            delete r;
            if (merged < 0) return ACE_ERROR("final_edge->merge_results(r)", -1, -1);
          } else {
            final_edge = graph->create_edge(node, edge->target, part.c_str(), f, 0, edge->mark);
            final_edge->replace_result(r);
            if (graph->flags & TeraScanGraph::ADD_LITERAL) final_edge->result->flags |= kQueryParts;
          }
          continue;
        }
        delete r;
      }
      if (fd->get_type() & SCANNABLE) continue;
      if (!final_edge) final_edge = graph->create_edge(node, edge->target, query, f, 0, edge->mark);
      TeraCand* made;
      // A non-basic field with loaded data gets a frequent candidate marked kNotLookedUp; a basic
      // field or one without data gets an always-hits candidate.
      if (!fd->is_basic() && fd->has_data_loaded()) {
        made = TeraCand::create_frequent_cand(text);
        made->flags |= kNotLookedUp;
      } else {
        made = TeraCand::create_always_hits_cand(text);
      }
      final_edge->add_cand(g.qual, made);
    }
  return 0;
}

// The field parses the edge's query once, and every candidate is then scored against that one
// query object.
int DetectorResolve::detector_field_eval(TeraScanGraph* graph, int node, TeraScanGraph::Edge* edge,
                                         DastOptions::Call call) {
  const int f = edge->origin_id;
  const DastBaseField* fd = field(f);
  if (!fd) return ACE_ERROR("field(edge origin)", f, -1);
  if (!edge->result) return ACE_ERROR("edge->result", -1, -1);
  const char* query = edge->result->query_string;
  if (resolve_verbose()) {
    AceAttach arena;
    time_analysis_print(0, kTimeMessage, "Evaluate edge %s on Field %s", shown(query, &arena),
                        fd->get_name());
  }
  const DastOptions::Call mode = eval_mode(call, edge->target, graph->get_num_nodes());
  TeraQueryRef q = fd->eval(query ? query : "", mode, 0, rep_);
  if (!q) return ACE_ERROR("field->eval(edge query)", -1, -1);
  // The detector's group quality is not carried over; candidates enter the final edge with the
  // score that reevaluate_candidate computes.
  TeraScanGraph::Edge* final_edge = edge_of(graph, node, edge->target, f, edge->mark, 0, query);
  if (!final_edge->result) return ACE_ERROR("final_edge->result", -1, -1);
  for (const TeraCand& c : *edge->result)
    if (reevaluate_candidate(&c, final_edge->result, q.get(), f) < 0)
      return ACE_ERROR("reevaluate_candidate(cand, final_edge->result)", f, -1);
  return 0;
}

int DetectorResolve::reevaluate_candidate(const TeraCand* cand, TeraResult* result,
                                          const TeraQuery* query, int f) const {
  const DastBaseField* fd = field(f);
  if (!fd || !cand || !result || !query)
    return ACE_ERROR("field && cand && result && query", f, -1);
  const uint32_t* infos = nullptr;
  const int n = cand->get(&infos);
  int added = 0;
  // Strings fetched from the field may live in this arena, which ends with the call. joined copies
  // them into the result's arena before they are stored.
  AceAttach scratch;
  for (int k = 0; k < n && infos; ++k) {
    // The string is looked up with the shift applied, but the new candidate stores the unshifted
    // id together with the same incr_shift, so id and shift must stay paired.
    const uint32_t b = infos[k] + cand->incr_shift;
    const char* s = fd->get_string_by_baseid(b, &scratch);
    if (!s) continue;
    const int quality = query->compare(s);
    // Negative means no match, while 0 is kept as a hit. Scores above 255 are capped below, as in
    // 300 becoming 255.
    if (quality < 0) continue;
    auto* made = new TeraCand(infos[k], joined(&result->arena.arena, s, result->query_string));
    made->incr_shift = cand->incr_shift;
    result->add(quality > 255 ? 255 : quality, made);
    ++added;
  }
  return added;
}

TeraResult* DetectorResolve::base_field_lookup(int f, const char* string) {
  const DastBaseField* fd = field(f);
  if (!fd || !string) return nullptr;
  // Null stands for several outcomes: an unknown field, a scan that gives no graph or no results,
  // and a failed merge.
  TeraScanGraph* g = fd->full_scan(string, DastOptions::APPROX, 0, rep_);
  if (!g) return nullptr;
  std::vector<TeraResult*> results;
  for (int i = 0; i < g->get_num_nodes(); ++i)
    for (TeraScanGraph::Edge* e = g->get_node(i)->edges; e; e = e->next)
      if (e->result) results.push_back(e->result);
  TeraResult* out = nullptr;
  if (!results.empty()) {
    // The merged result takes its threshold, candidate limit and distance limit from the first
    // edge result found.
    out = new TeraResult(string, results[0]->min_value, results[0]->num_cands, results[0]->max_dist,
                         nullptr);
    if (out->merge_by_string(static_cast<int>(results.size()), results.data()) < 0) {
      delete out;
      out = nullptr;
    }
  }
  // The collected results belong to the graph's edges, so the graph can be released only after the
  // merge.
  TeraScanGraph::release(g);
  return out;
}

// Scans the part of `text` before the bar, or all of it without one, and tags every hit with the
// part after the bar or else the query: "Miller|J" may give "Millers|J".
TeraResult* DetectorResolve::get_field_result_no_eval(const char* query, const char* text, int f) {
  std::string string = text ? text : "", before, after;
  std::string part = query ? query : "";
  if (split_bar(text, &before, &after)) {
    string = before;
    part = after;
  }
  TeraResult* r = base_field_lookup(f, string.c_str());
  if (!r) return nullptr;
  const bool best_only = (detector_->options() & DastDetector::kMethodIndex) != 0;
  // Best first; with `best_only` the best group alone.
  r->high_first();
  const TeraCandGroup* best = r->get_best_group();
  // -1 equals no group quality, so it stands for a result without groups.
  const int top = best ? best->qual : -1;
  (void)r->move_cands_from(r, TeraMoveOrder::kListed, [&](int q, TeraCand* c) {
    const uint32_t* ids = nullptr;
    // Candidates without base ids are always dropped. For a method index with groups 250 and 230,
    // those at 230 are dropped as well.
    if ((best_only && q != top) || c->get(&ids) <= 0) return kTeraMoveDrop;
    c->string = joined(&r->arena.arena, c->string ? c->string : "", part.c_str());
    return q;
  });  // refuses only a missing result
  return r;
}

TeraResult* DetectorResolve::get_field_result_eval(const char* query, const char* text, int f,
                                                   int flags) {
  std::string scan = query ? query : "", before, after;
  std::string part = scan;
  // With kRecallText and a text "Miller|J" the field is scanned for "Miller" and the hits are
  // tagged "J"; in every other case the query serves as both scan text and tag.
  if ((flags & kRecallText) && split_bar(text, &before, &after)) {
    scan = before;
    part = after;
  }
  TeraResult* r = base_field_lookup(f, scan.c_str());
  if (!r) return nullptr;
  for (TeraCand& c : r->writable_cands())
    c.string = joined(&r->arena.arena, c.string ? c.string : "", part.c_str());
  set_query_text(r, part.c_str());
  return r;
}

TeraResult* DetectorResolve::get_field_result(const char* query, const char* text, int quality,
                                              int f, int flags) {
  const DastBaseField* fd = field(f);
  if (!fd || !fd->has_data_loaded()) return nullptr;
  TeraResult* r = (flags & kEvaluate) ? get_field_result_eval(query, text, f, flags)
                                      : get_field_result_no_eval(query, text, f);
  if (!r) return nullptr;
  // An empty result is freed and turned into null, so a non-null return always holds candidates.
  if (r->get_num_cands() == 0) {
    delete r;
    return nullptr;
  }
  std::string before, after;
  // The query part is the text after the bar if there is one, otherwise the whole query, matching
  // the tag the lookup put on the strings.
  shift_result(r, quality, split_bar(text, &before, &after) ? after.c_str() : query);
  return r;
}

int DetectorResolve::write_initial_cands(TeraScanGraph* graph, int node, int f, int quality,
                                         const char* text) {
  // The candidate spans node to node + 1, so the last node cannot start one.
  if (!graph || !text || !*text || node + 1 >= graph->get_num_nodes()) return 0;
  const size_t first = first_char_len(text);
  const size_t len = std::strlen(text);
  // Accepts exactly one character, optionally followed by a dot: "A", "A." and a two-byte "É"
  // pass, "AB" and "A.B" do not. "A." is stored as "A|A.", letter first and typed text after the
  // bar.
  if (!(len == first || (len == first + 1 && text[first] == '.'))) return 0;
  const char* made = joined(&graph->arena.arena, std::string(text, first), text);
  TeraCand* c = TeraCand::create_frequent_cand(made);
  c->flags |= kInitial;
  edge_of(graph, node, node + 1, f, 0, 0, text)->add_cand(quality, c);
  return 1;
}

uint64_t DetectorResolve::add_initial_cands(TeraScanGraph* graph, const TeraScanGraph* work) {
  TimerScope section("ADD_INITIAL_CANDS");
  if (!graph || !work || !graph->query) return 0;
  // A setting of 0 selects the default quality; values over 255 are capped when the candidate is
  // written.
  const int q = initials_quality() ? initials_quality() : kDefaultInitialsQuality;
  const size_t qlen = std::strlen(graph->query);
  uint64_t fields = 0;
  for (int k = 0; k < detector_->num_items(); ++k) {
    const DastDetectorItem& item = detector_->item(k);
    if (!(item.item_flags & DastDetectorItem::kInitials) || !in_mask(item.field_index)) continue;
    // Set before any segment is examined, so a bit does not mean that an initial was found. Fields
    // from 32 up still get candidates but no bit.
    if (item.field_index < 32) fields |= uint64_t{1} << item.field_index;
    for (int j = 0; j + 1 < work->get_num_nodes(); ++j) {
      // Node positions are byte offsets into the query. For "J. Smith" with nodes at 0, 3 and 8,
      // the first segment "J. " is trimmed to "J." and accepted, while "Smith" is refused by
      // write_initial_cands. The leading trim also tests for a zero byte because strchr finds the
      // terminator of its search set too.
      int from = work->get_node(j)->char_pos, to = work->get_node(j + 1)->char_pos;
      // Unset, reversed or out-of-range positions are skipped, so the trimming below stays inside
      // the query.
      if (from < 0 || to < from || static_cast<size_t>(to) > qlen) continue;
      while (from < to && std::strchr(" \n\v\f", graph->query[from]) && graph->query[from]) ++from;
      while (to > from && std::strchr(" \n\v\f", graph->query[to - 1])) --to;
      if (to <= from) continue;
      const std::string text(graph->query + from, static_cast<size_t>(to - from));
      write_initial_cands(graph, j, item.field_index, q > 255 ? 255 : q, text.c_str());
    }
  }
  return fields;
}

// --- the base's detection operations ----------------------------------------------------------

TeraScanGraph* DastBase::detector_resolve(int index, const char* query, uint64_t fields,
                                          DastOptions::Call call, uint64_t* initials,
                                          AceReporter* rep) const {
  DastDetector* det = get_detector(index);
  if (!det || !query) return ACE_ERROR("get_detector(index) && query", index, nullptr);
  // The graph is taken out of its owning handle, so every exit from here on must release it or
  // return it to the caller.
  TeraScanGraph* graph = det->lookup(query, call, rep).release();
  if (!graph) return nullptr;
  TimerScope section("DETECTOR_RESOLVE");
  DetectorResolve resolve(det, this, fields & det->fields(), rep);
  // Must be built before resolve_detect_graph moves the edges, as it takes its nodes from the
  // graph.
  auto* work = new TeraScanGraph(graph, true);
  if (resolve.resolve_detect_graph(graph, work) < 0 ||
      resolve.detector_field_resolve(graph, work, call) < 0) {
    TeraScanGraph::release(work);
    TeraScanGraph::release(graph);
    return ACE_ERROR("resolve.detector_field_resolve(graph, work, call)", index, nullptr);
  }
  const uint64_t mask = resolve.add_initial_cands(graph, work);
  if (initials) *initials = mask & 0xFFFFFFFFu;
  // Final candidates may point to strings in the work graph's arena, so it is merged before the
  // work graph is released.
  graph->arena.merge(&work->arena);
  TeraScanGraph::release(work);
  return graph;
}

TeraScanGraph* DastBase::detector_detect(const char* query, uint64_t fields, DastOptions::Call call,
                                         uint64_t* initials, AceReporter* rep) const {
  if (detectors_.empty()) return nullptr;
  TeraScanGraph* out = nullptr;
  for (int d = 0; d < get_num_detectors(); ++d) {
    // Detectors that share no field with the request are skipped; if that applies to all of them,
    // the return is null without an error.
    if (!(get_detector_mask(d) & fields)) continue;
    time_analysis_message(detectors_[static_cast<size_t>(d)]->name(), 1, 0, kTimeMessage, 1, 0);
    TeraScanGraph* g = detector_resolve(d, query, fields, call, initials, rep);
    if (!g) {
      // One failing detector fails the whole detection, and the graph gathered from earlier ones
      // is released.
      if (out) TeraScanGraph::release(out);
      return ACE_ERROR("detector_resolve(detector)", d, nullptr);
    }
    if (!out)
      out = g;
    else
      out->merge_nodes(g);
  }
  return out;
}

TeraScanGraph* DastBase::field_detect(int f, const char* query, DastOptions::Call call,
                                      AceReporter* rep) const {
  const DastBaseField* fd = get_base_field(f);
  if (!fd) return ACE_ERROR("get_base_field(field)", f, nullptr);
  // Fields covered by a detector are left to detector_detect, so null here is not a failure.
  if ((detector_mask_ >> f) & 1) return nullptr;
  return fd->detect(query, call, rep);
}

TeraScanGraph* DastBase::single_detect(int f, const char* query, DastOptions::Call call,
                                       AceReporter* rep) const {
  TimerScope section("SINGLE_WORDS_DETECT");
  const DastBaseField* fd = get_base_field(f);
  if (!fd) return ACE_ERROR("get_base_field(field)", f, nullptr);
  // A field that cannot be scanned or has no data gives null without an error report, unlike an
  // unknown field index.
  if (!(fd->get_type() & SCANNABLE) || !fd->has_data_loaded()) return nullptr;
  return fd->detect_single(query, call, rep);
}

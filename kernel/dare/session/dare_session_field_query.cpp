// The query-time side of a session field: its run state and history, query synchronisation,
// searching the query, the context status, and the query objects and record values that
// re-evaluation and result building ask of it.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/ace/ace_str.h"
#include "kernel/ace/ace_time_analysis.h"
#include "kernel/ace/ace_timer.h"
#include "kernel/ace/ace_tracer.h"
#include "kernel/dare/model/dare_context.h"
#include "kernel/dare/model/dare_field.h"
#include "kernel/dare/model/dare_field_query.h"
#include "kernel/dare/model/dare_history.h"
#include "kernel/dare/model/dare_session_field.h"
#include "kernel/dare/result/dare_result.h"
#include "kernel/dast/field/dast_base.h"
#include "kernel/dast/field/dast_field.h"
#include "kernel/dast/field/dast_field_lookup.h"
#include "kernel/dast/frame/dast_options.h"
#include "kernel/dast/records/dast_flex_cache.h"
#include "kernel/dast/records/dast_info_list.h"
#include "kernel/dast/records/dast_quality_cache.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/scan/tera_scan_graph.h"
#include "kernel/tera/text/tera_transform.h"
#include "kernel/tera/text/tera_utf.h"

namespace {

// Announced at load time, before any session thread runs.
ACE_TRACE(query_strings, "TIME_ANALYSIS_QUERY_STRINGS");
// Without this switch, fields in the modes FS_DETECT and FS_COMPLETE are reported as GREY without
// a look at their records.
ACE_TRACE(flex_context_status, "DISPLAY_FLEX_CONTEXT_STATUS");
// Sets the record count to 1 in update_status instead of counting through the context.
ACE_TRACE(no_status_count, "NO_CONTEXT_STATUS_COUNT");
// Makes get_quality ignore the free-search caches passed to it.
ACE_TRACE(disable_flex_cache_quality, "RESULT_DISABLE_FLEX_CACHE_QUALITY");
// Turns off the last resort of get_quality, which reads a record's quality from the graph's edges.
ACE_TRACE(disable_graph_quality, "RESULT_DISABLE_FLEX_GRAPH_FIELD_QUALITY");
// Makes get_quality return the reshaped value in place of the raw one.
ACE_TRACE(single_confidences, "SINGLE_FIELD_CONFIDENCES");
// With it, get_string gives a control field's entry for the record; without it a control field
// shows as empty text.
ACE_TRACE(control_sugg, "CONTROL_FIELD_SUGG | FLEXFORM_FIELD_SWAP");

// The cache lists read in get_quality end with a null pointer; this bounds the walk as well.
constexpr int kMaxCachesRead = 128;

// Queries are personal data: trace lines show them masked unless asked otherwise.
const char* shown(const char* text, AceAttach* arena) {
  // The masked text lives in the arena, so the arena has to last until the trace line has been
  // printed.
  return AceTracer::load(query_strings) ? text : TeraUtf::anonymize(text, arena);
}

AceReporter* out_of(AceReporter* rep) {
  return rep ? rep : AceReporter::use_default();
}

// Null has to be caught because strdup does not accept it. Copies made here are released with
// std::free.
char* dup_or_null(const char* s) {
  return s ? strdup(s) : nullptr;
}

// Null equals only null. No query and an empty query are therefore different, and sync_query
// treats a move from one to the other as a change.
bool same_text(const char* a, const char* b) {
  if (!a || !b) return a == b;
  return std::strcmp(a, b) == 0;
}

bool shows_one_value(int display) {
  return display == static_cast<int>(AliasDisplay::FIRST) ||
         display == static_cast<int>(AliasDisplay::BEST) ||
         display == static_cast<int>(AliasDisplay::HIT);
}

// A candidate standing for no record.
bool has_no_records(const TeraCand& c) {
  // A count of -1 alone does not decide: with an info list present the candidate still has
  // records.
  return c.num == 0 || (c.num == -1 && !c.infos);
}

// The records of a candidate: through the field's info map, or as the candidate lists them.
const DastInfoList* records_of(const DastBaseFieldRecall* field, const TeraCand& cand,
                               AceAttach* arena) {
  // With a base field the lookup goes through it. Without one the candidate's own list is used,
  // built in the arena and therefore never deleted.
  if (field) return field->get_info_list(&cand, arena);
  auto* list = static_cast<DastInfoList*>(arena->alloc(sizeof(DastInfoList)));
  return new (list) DastInfoList(cand);
}

}  // namespace

// True without a base id, and also when the id did not lead to a field object. Methods that go on
// to use the base field rely on this test.
bool DareSessionField::is_control_field() const {
  return fieldConf.baseId < 0 || !eval_fields_[0]->get_field();
}

DareField* DareSessionField::eval_field_of(int base_field_id) const {
  for (DareField* f : eval_fields_)
    if (f->get_base_field_id() == base_field_id) return f;
  return nullptr;
}

// --- Run state -----------------------------------------------------------------------------------

const char* DareSessionField::set_query(const char* text, DareHistory* history) {
  // The change is recorded while the old query still exists, since it is freed a few lines down.
  if (history) history->append(DareHistory::Elem::make_query(fieldConf.array_id, query, text));
  // The copy is made before the old query is freed, so text may point into the field's own query.
  char* next = dup_or_null(text);
  // The transformed form was derived from the old query; if it stayed, build_query would go on
  // returning it.
  clear_transformed_string();
  std::free(query);
  query = next;
  return query;
}

// As in the other setters here, a null history means the change is made without a record.
void DareSessionField::set_mode(int new_mode, DareHistory* history) {
  if (history)
    history->append(
        DareHistory::Elem::make_number(DareHistory::MODE, fieldConf.array_id, mode, new_mode));
  mode = new_mode;
}

void DareSessionField::set_free_search(bool on, DareHistory* history) {
  if (history)
    history->append(DareHistory::Elem::make_number(DareHistory::FREE_SEARCH, fieldConf.array_id,
                                                   run_flags & kFreeSearch, on ? 1 : 0));
  if (on) {
    run_flags |= kFreeSearch;
  } else {
    run_flags &= ~kFreeSearch;
  }
}

// An event above 0 makes update_status report BLACK and the two query methods return 1 on
// completion.
void DareSessionField::set_event(int new_event, DareHistory* history) {
  if (history)
    history->append(
        DareHistory::Elem::make_number(DareHistory::EVENT, fieldConf.array_id, event, new_event));
  event = new_event;
}

void DareSessionField::drop_graph() {
  // Gives up only the field's own hold on the graph.
  if (global_graph) TeraScanGraph::release(global_graph);
  global_graph = nullptr;
}

// Takes over the caller's hold; the caller must not release the graph afterwards.
void DareSessionField::take_graph(TeraScanGraph* graph) {
  // The graph the field holds already: the field keeps its one hold, the caller's goes.
  if (graph && graph == global_graph) {
    TeraScanGraph::release(graph);
    return;
  }
  // The case of the same graph has to be dealt with before this point, because dropping first
  // could destroy the graph that is about to be stored.
  drop_graph();
  global_graph = graph;
}

// Installs a graph that does not depend on the context, which the empty mask expresses. The
// history entry is made first because it notes whether a graph was held before.
int DareSessionField::set_global_graph(TeraScanGraph* graph, DareHistory* history) {
  if (history)
    history->append(DareHistory::Elem::make_number(DareHistory::RESULT, fieldConf.array_id,
                                                   global_graph ? 1 : 0, 1));
  take_graph(graph);
  graph_mask = GrandMask();
  // The primary evaluation field keeps its own pointer to the graph and has to change together
  // with global_graph. The setters, clear_field_graph and detach_graph keep the two in step.
  eval_fields_[0]->set_scan_graph(graph);
  return 0;
}

// Installs a graph found under the restrictions named in the mask. update_status relies on the
// mask to leave such a field GREEN. No history entry is made.
void DareSessionField::set_local_graph(TeraScanGraph* graph, const GrandMask& mask) {
  take_graph(graph);
  graph_mask = mask;
  eval_fields_[0]->set_scan_graph(graph);
}

// Releasing the handle passes its hold on to the raw-pointer overload.
int DareSessionField::set_global_graph(TeraScanGraphHandle graph, DareHistory* history) {
  return set_global_graph(graph.release(), history);
}

void DareSessionField::set_local_graph(TeraScanGraphHandle graph, const GrandMask& mask) {
  set_local_graph(graph.release(), mask);
}

int DareSessionField::clear_field_graph() {
  drop_graph();
  eval_fields_[0]->set_scan_graph(nullptr);
  graph_mask = GrandMask();
  return 0;
}

// Hands the graph out without releasing it, so the field's hold now belongs to the caller. Null
// comes back if there was no graph.
TeraScanGraph* DareSessionField::detach_graph() {
  TeraScanGraph* graph = global_graph;
  global_graph = nullptr;
  eval_fields_[0]->set_scan_graph(nullptr);
  graph_mask = GrandMask();
  return graph;
}

// Drops the graph and the caches of all evaluation fields, not only the primary one. Query and
// mode stay as they are.
int DareSessionField::clear_result(DareHistory* history) {
  if (history)
    history->append(DareHistory::Elem::make_number(DareHistory::RESULT, fieldConf.array_id,
                                                   global_graph ? 1 : 0, 0));
  clear_field_graph();
  for (DareField* f : eval_fields_) f->clean_cache();
  return 0;
}

int DareSessionField::clear(DareHistory* history) {
  TimerScope scope("clear");
  // Without a query there is nothing to remove, and the history is spared an entry. The mode and
  // result steps below are recorded in either case.
  if (query) set_query(nullptr, history);
  set_mode(0, history);
  clear_result(history);
  eval_fields_[0]->clean();
  context_status = 0;
  return 0;
}

void DareSessionField::clear_transformed_string() {
  std::free(transformed_query);
  transformed_query = nullptr;
}

int DareSessionField::clean_dynamic_info() {
  return eval_fields_[0]->clean();
}

namespace {
// One value for the whole process. It is read and written on its own, with no other data depending
// on it, so relaxed ordering is enough.
std::atomic<int64_t> unhit_per_value{DareSessionField::kUnhitRecordsPerValue};
}  // namespace

// Negative input becomes 0. At the cap of 2^30, a field with 2^32 distinct values still gives a
// product of 2^62.
void DareSessionField::set_unhit_records_per_value(int64_t n) {
  // Capped so that the product with a field's value count stays in 64 bits.
  unhit_per_value.store(std::clamp<int64_t>(n, 0, int64_t{1} << 30), std::memory_order_relaxed);
}
int64_t DareSessionField::unhit_records_per_value() {
  return unhit_per_value.load(std::memory_order_relaxed);
}

// Recalculates the primary field's base value and then tries to set a tighter quality for
// unmatched records. The second part is optional: its early exits return the same code as the full
// path, leaving that quality as it was.
int DareSessionField::recalculate_base_val(int scale) {
  DareField* primary = eval_fields_[0];
  const int rc = primary->recalculate_base_val(scale);
  const TeraScanGraph* graph = primary->get_scan_graph();
  const DastBaseFieldRecall* field = primary->get_field();
  // The tighter bound is tried only for an approximate, non-free search whose graph has exactly
  // two nodes. Fields evaluated by the primary alone or forced to exact matches are left out.
  if (!graph || !field || mode != DastOptions::APPROX || (run_flags & kFreeSearch) ||
      !transformed_query || graph->get_num_nodes() != 2 ||
      primary->get_reeval_mode() == DareSessionFieldConfig::PRIMARY_ONLY ||
      (fieldConf.flags & DareSessionFieldConfig::FORCE_EXACT))
    return rc;
  const TeraScanGraph::Edge* edge = graph->get_node(0)->edges;
  const TeraResult* result = edge ? edge->result : nullptr;
  // One result that listed every candidate from its minimum on (none cut by the count).
  if (!result || edge->next || result->best_rejected >= result->min_value || result->min_value < 2)
    return rc;
  // The wider recall costs about one pass over the field's distinct values (`unhit_cost`) and
  // spares re-evaluations of records. On the linkage benchmark's persons it lost at 30-120
  // records per value (0.95 ms a query for 770 re-evaluations spared) and won at 300-1,200
  // (7,600 spared). A bound left out only leaves more records to re-evaluate.
  const int64_t values = field->unhit_cost();
  // With 1,000 distinct values and a setting of 300, fields with fewer than 300,000 records stop
  // here. A setting of 0 removes the threshold.
  if (values > 0 && primary->get_num_records() < unhit_records_per_value() * values) return rc;
  const int kept = result->min_value;
  // The search for a bound starts below the result's minimum, at three quarters of it but at least
  // 1: a minimum of 200 gives 150.
  int q = field->unhit_quality(static_cast<DastOptions::Call>(mode), transformed_query, kept,
                               std::max(1, kept * 3 / 4), nullptr);
  if (q < 0) return rc;
  // What the base value takes besides the refused candidates: the frequent ones, scaled, and
  // the empty value's quality.
  int frequent = result->frequent_max;
  // The product is formed in 64 bits before the division. A frequent value of 200 at scale 128
  // becomes 100; scale 255 leaves it unchanged.
  if (scale != 255 && frequent != 0) frequent = static_cast<int>(int64_t{frequent} * scale / 255);
  // The largest of the three is taken, so that the bound does not fall below a quality that an
  // unmatched record can still receive.
  q = std::max({q, frequent, static_cast<int>(primary->get_empty_quality())});
  // A bound that does not lie under the primary field's best quality is dropped.
  if (q < primary->get_best_quality()) primary->set_unhit_quality(q);
  return rc;
}

int DareSessionField::set_eval_query(TeraQuery* q) {
  return eval_fields_[0]->set_eval_query(q);
}

// --- Queries -------------------------------------------------------------------------------------

size_t DareSessionField::cut_length(const char* text, size_t max_bytes) {
  // Returns how many bytes to keep. For "abcd" followed by a three-byte character and a limit of
  // 5, the cut moves back from 5 to 4, and the incomplete character is left out.
  const size_t n = std::strlen(text);
  if (n <= max_bytes) return n;
  // Back over the continuation bytes of a character that would cross the cut.
  size_t cut = max_bytes;
  // Three steps suffice, because a UTF-8 character has at most three continuation bytes.
  for (int k = 0; k < 3 && cut > 0 && TeraUtf::is_continue(static_cast<unsigned char>(text[cut]));
       ++k)
    --cut;
  const unsigned char lead = static_cast<unsigned char>(text[cut]);
  // If the character found ends within the limit, the bytes stepped over were stray continuations
  // that belong to no crossing character, and the full limit applies.
  if (cut + static_cast<size_t>(TeraUtf::char_size(lead)) <= max_bytes) cut = max_bytes;
  return cut;
}

// Brings query, mode and search kind to the requested state. The return value combines 1 for the
// mode, 2 for the query and 4 for the search kind; 0 means nothing changed, and the graph and
// caches stay valid.
int DareSessionField::sync_query(const char* text, int new_mode, bool free_search,
                                 DareHistory* history) {
  std::string cut;
  const char* next = nullptr;
  // Mode EMPTY discards the text, so such a field ends up without a query.
  if (text && new_mode != DastOptions::EMPTY) {
    next = text;
    const size_t n = cut_length(text, kMaxQueryBytes);
    if (text[n] != '\0') {
      // The shortened copy lives in a string declared at the top, because next points into it
      // until set_query has made its own copy.
      cut.assign(text, n);
      next = cut.c_str();
    }
    // Three dots mean the query the field already has. The comparison below then finds no
    // difference, so only mode and search kind can change.
    if (std::strcmp(next, "...") == 0) {
      next = query;
    } else if (std::strcmp(next, kTeraBlankString) == 0 && !(get_type(0) & EMPTY_INDEXED)) {
      next = nullptr;
    }
  }
  int changed = 0;
  if (!same_text(next, query)) {
    set_query(next, history);
    changed |= 2;
  }
  if (new_mode != mode) {
    set_mode(new_mode, history);
    changed |= 1;
  }
  if (free_search != ((run_flags & kFreeSearch) != 0)) {
    set_free_search(free_search, history);
    changed |= 4;
  }
  DareField* primary = eval_fields_[0];
  if (changed) {
    // A change of mode or search kind does not pass through set_query, so the transformed form has
    // to be dropped here as well. build_fs_query rewrites it in place, and the fixed form must not
    // inherit that.
    primary->clean_cache();
    clear_transformed_string();
  }
  // A free-search field, or one without mode, stays out of the fixed-form logic.
  primary->excluded = mode > 0 ? ((run_flags & kFreeSearch) != 0 ? 1 : 0) : 1;
  if (changed) {
    // The old graph no longer fits the query. The flag makes the next evaluation search again, and
    // the result is cleared so that nothing outdated is shown until then.
    run_flags |= kReprocess;
    clear_result(history);
  }
  return changed;
}

// Applies the configured transform to a query, part by part where bars separate alternatives. Null
// is returned only for null input; a transform that yields nothing gives empty text.
char* DareSessionField::query_transform(const char* text, AceAttach* arena) const {
  TimerScope scope("QUERY_TRANSFORM");
  if (!text) return nullptr;
  const TeraTransform* t = fieldConf.query_transform;
  if (!t) return arena->attach(text);
  if (!std::strchr(text, '|')) {
    char* coded = t->code(text, arena);
    return coded ? coded : arena->attach("");
  }
  // A query with too many parts becomes empty as a whole and is not shortened to the parts that
  // would fit.
  if (strcount(text, '|') + 1 >= kMaxQueryParts) return arena->attach("");
  std::string joined;
  AceAttach scratch;
  const char* part = text;
  for (;;) {
    const char* bar = std::strchr(part, '|');
    const std::string piece = bar ? std::string(part, bar) : std::string(part);
    const char* coded = t->code(piece.c_str(), &scratch);
    // A part that the transform refuses keeps its place between the bars: if the middle one of
    // three yields nothing, the outcome has the shape "a||c".
    if (coded) joined += coded;
    if (!bar) break;
    joined += '|';
    part = bar + 1;
  }
  return arena->attach(joined.c_str());
}

const char* DareSessionField::build_query() {
  if (!query) return nullptr;
  // Built on first use and kept until the query or mode changes. A failed transform is stored as
  // empty text, so null can go on meaning that nothing has been built.
  if (!transformed_query) {
    AceAttach scratch;
    const char* t = query_transform(query, &scratch);
    transformed_query = strdup(t ? t : "");
  }
  return transformed_query;
}

// A field is searched one way at a time: the free-search flag changes through `sync_query`,
// which drops the cached form.
const char* DareSessionField::build_fs_query() {
  // The bars are replaced inside the cached string, so "red|blue" becomes "red blue" for later
  // calls of build_query too.
  if (!build_query()) return nullptr;
  for (char* p = transformed_query; *p; ++p)
    if (*p == '|') *p = ' ';
  return transformed_query;
}

// --- Processing ----------------------------------------------------------------------------------

TeraScanGraph* DareSessionField::process_fixed_primary_access(const char* text, int need_cache,
                                                              AceReporter* rep) {
  // Searches the base field and returns a new graph, which the caller has to store or release. The
  // quality cache is passed only if the caller found one to be needed.
  DareField* primary = eval_fields_[0];
  const DastBaseFieldRecall* field = primary->get_field();
  if (!field) return ACE_ERROR("fieldConf.baseId", fieldConf.baseId, nullptr);
  TeraScanGraph* graph = field->full_scan_resolve(
      static_cast<DastOptions::Call>(mode), text, need_cache ? primary->get_qual_cache() : nullptr,
      (fieldConf.flags & DareSessionFieldConfig::FORCE_EXACT) ? 1 : 0, primary->get_empty_quality(),
      rep);
  if (!graph)
    return ACE_ERROR(
        "global_graph = base_field->full_scan_resolve(recallMode, query, qcache, force_exact, "
        "empty_qual, rep)",
        -1, nullptr);
  // get_quality later compares an edge's origin with this id to decide whether its hits belong to
  // the field.
  graph->set_edge_origin(fieldConf.baseId);
  return graph;
}

// Searches the field's transformed query and stores the graph. Returns 1 if an event is pending,
// otherwise 0, and -1 on error.
int DareSessionField::process_fixed_query(DastContext* context, DareHistory* history,
                                          AceReporter* rep) {
  if (is_control_field()) return ACE_ERROR("fieldConf.baseId", fieldConf.baseId, -1);
  TimerScope scope("FIELD_FIXED_QUERY");
  const char* text = mode < 0 ? nullptr : build_query();
  // Without a query there is nothing to search, and the field counts as processed.
  if (!text) {
    run_flags &= ~kReprocess;
    return 0;
  }
  {
    AceAttach scratch;
    const char* call = DastOptions::get_call_string(mode);
    time_analysis_print(0, kTimeMessage, "Querying field %s with query: '%s' (Mode: %s)",
                        get_name(), shown(text, &scratch), call ? call : "?");
  }
  DareField* primary = eval_fields_[0];
  const int need_cache = primary->create_qual_cache();
  const uint32_t type = primary->get_field()->get_type();
  // ARRAYOP does not scan: it resolves ranges against the context, so its graph is stored as local
  // together with the context's mask. Empty text qualifies only if the field indexes empty values.
  if (mode == DastOptions::ARRAYOP && (*text || (type & EMPTY_INDEXED))) {
    if (TeraScanGraph* graph = limit_context(context, text, 0)) {
      // get_unified passes this mark on to its caller through from_limit.
      graph->flags |= kGraphFromLimit;
      set_local_graph(graph, context ? context->get_node_mask() : GrandMask());
    }
  } else {
    primary->insert_empty();
    // A field that leaves evaluation to its secondary fields is not searched itself; it only gets
    // its empty values inserted.
    const bool secondary_only = fieldConf.reeval_mode == DareSessionFieldConfig::SECONDARY_ONLY;
    if (!secondary_only && (*text || (type & EMPTY_INDEXED))) {
      if (type & SCANNABLE) {
        TeraScanGraph* graph = process_fixed_primary_access(text, need_cache, rep);
        if (!graph)
          return ACE_ERROR("global_graph = process_fixed_primary_access(query, need_cache, rep)",
                           -1, -1);
        set_global_graph(graph, history);
      } else {
        primary->insert_empty();
      }
    }
  }
  // Reached only when the search went through. The error returns above leave the flag set, so a
  // later call tries again.
  run_flags &= ~kReprocess;
  return event > 0 ? 1 : 0;
}

int DareSessionField::process_fs_query(DareHistory* history, DastBaseRecall* base,
                                       AceReporter* rep) {
  if (is_control_field()) return ACE_ERROR("fieldConf.baseId", fieldConf.baseId, -1);
  TimerScope scope("FIELD_FS_QUERY");
  // The cache is prepared before the query is looked at, so even a field without a query has been
  // through this step when the method returns.
  if (prepare_fs_cache(rep) < 0) return ACE_ERROR("prepare_fs_cache()", -1, -1);
  const char* text = mode < 0 ? nullptr : build_fs_query();
  if (!text) {
    run_flags &= ~kReprocess;
    return 0;
  }
  {
    AceAttach scratch;
    const char* call = DastOptions::get_call_string(mode);
    time_analysis_print(0, kTimeMessage, "Querying field %s with query: '%s' (Mode: %s)",
                        get_name(), shown(text, &scratch), call ? call : "?");
  }
  TeraScanGraph* graph = fs_scan(base, text, mode, rep);
  if (!graph) return ACE_ERROR("flex_graph = fs_scan(base, query, recallMode, rep)", -1, -1);
  // fs_resolve gets no graph as an argument, so the graph has to be stored in the field before the
  // call.
  set_global_graph(graph, history);
  if (fs_resolve(rep) < 0) return ACE_ERROR("fs_resolve()", -1, -1);
  run_flags &= ~kReprocess;
  return event > 0 ? 1 : 0;
}

// Resolves a query of ranges or list items into a graph whose candidates are the records of those
// ranges within the context. The caller owns the graph; null means a bad index, a missing field or
// text, or a failed resolution.
TeraScanGraph* DareSessionField::limit_context(DastContext* context, const char* text, int i) {
  TimerScope scope("LIMIT_CONTEXT");
  if (i < 0 || i >= get_num_eval_fields()) return nullptr;
  const DastBaseFieldRecall* field = eval_fields_[static_cast<size_t>(i)]->get_field();
  if (!field || !text) return nullptr;
  // One timer for the process, named after the first field searched (thread-safe static).
  static AceTimer* const timer = AceTimer::get(field->get_name());
  // Run only while switched on, as every other timer place does: the timer is shared by the
  // threads searching fields.
  struct Running {
    // Whether the timer runs is decided once and kept in the member, so the destructor stops
    // exactly what was started even if the switch changes in between.
    explicit Running(AceTimer* t) : t(t && t->enabled ? t : nullptr) {
      if (this->t) this->t->start();
    }
    ~Running() {
      if (t) t->stop();
    }
    AceTimer* t;
  } running(timer);

  // Backs the limits while they are resolved and read. The candidates use the result's own arena
  // instead, because they outlive this method.
  AceAttach lat;
  LimitsContainer limits;
  limits.arena = &lat;
  const int n = field->get_limits(&limits, text, &lat);
  // Only a negative number is a failure. With 0 the method goes on and builds a graph without
  // candidates, which update_status can report as RED.
  if (n < 0) {
    ace_error_msg(__FILE__, __LINE__, "bfield->get_limits(&limits, query, &lat)", n);
    return nullptr;
  }
  auto result = std::make_unique<TeraResult>(text, 0, 100, 255, nullptr);
  DastInfoListCache* cache = context ? context->get_info_list_cache() : nullptr;
  auto add_cand = [&](const LimitStruct& item) {
    TeraCand* cand = field->limit_cand(cache, &item, &result->arena.arena);
    if (!cand) return;
    const uint32_t* ids = nullptr;
    // A range that matches no record is deleted here and not added, so a candidate in this graph
    // has at least one id.
    if (cand->get(&ids) > 0 && ids) {
      result->add(255, cand);
    } else {
      delete cand;
    }
  };
  // A single limit gets the simpler query object; the general one covers several limits and also
  // the case of none.
  if (n == 1) {
    result->add_query(new DareLimitQuery(field, limits.items[0].from_id, limits.items[0].to_id), 1);
    add_cand(limits.items[0]);
  } else {
    result->add_query(new DareMultiLimitQuery(field, n, limits.items), 1);
    for (int k = 0; k < n; ++k) {
      AceAttach scratch;
      const char* item = limits.items[k].item ? limits.items[k].item : "";
      time_analysis_print(0, kTimeMessage, "Limit: '%s'", shown(item, &scratch));
      add_cand(limits.items[k]);
    }
  }
  auto* graph = new TeraScanGraph(result.release(), text, -1);
  graph->flags |= kGraphLimitBuilt;
  return graph;
}

// --- Status and counts ---------------------------------------------------------------------------

int DareSessionField::update_status(const DastBaseRecall* base, DastContext* context, int how) {
  // The status is settled by the first rule that applies, so the order of the tests matters: an
  // event outranks a missing query, and a missing query outranks an empty result.
  if (mode == DastOptions::FS_DETECT || mode == DastOptions::FS_COMPLETE) {
    if (!AceTracer::load(flex_context_status)) {
      context_status = DastStatus::GREY;
      return 0;
    }
  }
  DareField* primary = eval_fields_[0];
  DastInfoListCache* cache = context ? context->get_info_list_cache() : nullptr;
  // The record count is refreshed before the status rules, so it is up to date even when one of
  // them returns early.
  if (AceTracer::load(no_status_count)) {
    primary->set_num_records(1);
  } else if (how != 0 && base) {
    primary->update_num_records(base, cache);
  }
  if (event > 0) {
    context_status = DastStatus::BLACK;
    return 0;
  }
  if (!query || !global_graph) {
    context_status = DastStatus::EMPTY;
    return 0;
  }
  if (global_graph->get_num_candidates() == 0) {
    context_status = DastStatus::RED;
    return 0;
  }
  // A field marked for recomputation is looked at again only where the kind of change matters:
  // with how 2 only an ORANGE field, with how 1 only a GREEN one. In the other cases status and
  // mark both stay.
  if (run_flags & kRecomputeStatus) {
    if (how == 0) return 0;
    if (how == 2 && context_status != DastStatus::ORANGE) return 0;
    if (how == 1 && context_status != DastStatus::GREEN) return 0;
    run_flags &= ~kRecomputeStatus;
  }
  // The field has candidates at this point, and without a restriction nothing can exclude them.
  if (!context || context->get_list().is_unrestricted()) {
    context_status = DastStatus::GREEN;
    return 0;
  }
  // A local graph was made under the restrictions in its mask, so a GREEN status is kept without
  // comparing record lists.
  if (graph_mask.any() && context_status == DastStatus::GREEN) return 0;
  if (global_graph->get_num_nodes() == 0) {
    context_status = DastStatus::ORANGE;
    return 0;
  }
  const DastInfoList& list = context->get_list();
  const DastBaseFieldRecall* field = primary->get_field();
  bool without_records = false;
  for (int n = 0; n < global_graph->get_num_nodes(); ++n) {
    for (TeraScanGraph::Edge* e = global_graph->get_node(n)->edges; e; e = e->next) {
      if (!e->result) continue;
      for (const TeraCand& c : *e->result) {
        // A candidate without records cannot prove or disprove a match. It is remembered and
        // decides between GREY and ORANGE if no other candidate matches.
        if (has_no_records(c)) {
          without_records = true;
          continue;
        }
        // A fresh arena for the candidate at hand, so the memory of its list is given back before
        // the next one is read.
        AceAttach scratch;
        const DastInfoList* records = records_of(field, c, &scratch);
        // One shared record is enough for GREEN, so the walk stops at the first hit.
        if (records && !records->is_empty() && records->has_intersection(list)) {
          context_status = DastStatus::GREEN;
          return 0;
        }
      }
    }
  }
  // ORANGE says that the candidates had records to compare and none lay in the context. With a
  // candidate that had none the answer stays open, hence GREY.
  context_status = without_records ? DastStatus::GREY : DastStatus::ORANGE;
  return 0;
}

int DareSessionField::fill_status(DastStatus* status, AceAttach* arena) const {
  // Name and query are copied into the arena, so the status stays readable after the field's query
  // changes.
  status->field_name = arena->attach(get_name());
  status->string = query ? arena->attach(query) : nullptr;
  status->status = context_status;
  const DareField* primary = eval_fields_[0];
  status->num_records = static_cast<unsigned>(primary->get_num_records());
  status->mode = static_cast<int8_t>(mode);
  // Control fields stop here, and best_qual is left as the caller set it.
  if (is_control_field()) return 0;
  int best = 0;
  if (const DastQualityCache* qc = primary->get_qual_cache()) {
    best = qc->get_best_quality();
  } else if (global_graph) {
    best = global_graph->get_max_value(fieldConf.baseId);
  }
  // The target has eight bits. Clamping turns 300 into 255, where a plain conversion would wrap
  // round to 44.
  status->best_qual = static_cast<uint8_t>(std::clamp(best, 0, 255));
  return 0;
}

// The quality cache of the matching evaluation field is asked first, then the graph, and without
// either the answer is 0.
int DareSessionField::get_best_cand(int base_field_id) const {
  const DareField* f = eval_field_of(base_field_id);
  if (f && f->get_qual_cache()) return f->get_qual_cache()->get_best_quality();
  return global_graph ? global_graph->get_max_value(base_field_id) : 0;
}

DastInfoList* DareSessionField::get_unified(int* from_limit) {
  if (!global_graph) return nullptr;
  if (from_limit) *from_limit = (global_graph->flags & kGraphFromLimit) ? 1 : 0;
  // The returned list lives in the graph's arena and is valid only as long as the graph. Callers
  // that need it longer or want to change it have to copy it, as get_preselect does.
  AceAttach* arena = &global_graph->arena.arena;
  const DastBaseFieldRecall* field = eval_fields_[0]->get_field();
  std::vector<DastInfoList*> lists;
  for (int n = 0; n < global_graph->get_num_nodes(); ++n) {
    for (TeraScanGraph::Edge* e = global_graph->get_node(n)->edges; e; e = e->next) {
      if (!e->result) continue;
      TeraCand* cand = e->result->get_summary_cand();
      if (!cand) continue;
      if (const DastInfoList* l = records_of(field, *cand, arena))
        lists.push_back(const_cast<DastInfoList*>(l));
    }
  }
  // The union starts from a list without entries, so a graph whose edges contribute nothing gives
  // an empty list and not an unrestricted one.
  auto* out = new (arena->alloc(sizeof(DastInfoList))) DastInfoList(0, nullptr, false);
  if (out->union_lists(static_cast<int>(lists.size()), lists.data(), arena) < 0)
    return ACE_ERROR("union_lists(lists)", -1, nullptr);
  return out;
}

int DareSessionField::get_field_cands(DastContext* context, int n, TeraResult* result,
                                      bool keep_empty, int i) {
  TimerScope scope("GET_FIELD_CANDS");
  // Misuse is reported as -1, while a missing or empty context further down is a normal case that
  // yields 0 candidates.
  if (!result || is_control_field() || i < 0 || i >= get_num_eval_fields()) return -1;
  const DastBaseFieldRecall* field = eval_fields_[static_cast<size_t>(i)]->get_field();
  if (!field) return -1;
  if (!context) return 0;
  if (context->get_list().is_empty()) return 0;
  const uint32_t type = get_type(0);
  if (type & NOT_AT_ALL) return 0;
  // The separator is passed only for fields that keep several values in one record; for the others
  // it is a null character.
  const int rc = field->get_cands(context->get_info_list_cache(), n, result, keep_empty,
                                  (type & MULTI_BASE_IDS) ? '|' : '\0');
  if (rc < 0) return ACE_ERROR("rc", rc, -1);
  return rc;
}

int64_t DareSessionField::get_total_count(const char* text, AceReporter* rep) const {
  const DastBaseFieldRecall* field = eval_fields_[0]->get_field();
  // Returns -2 so that the session's wrappers, which use -1 for an unknown field, remain
  // distinguishable.
  if (is_control_field() || !field) {
    out_of(rep)->ev_wprintf(
        "Session field '%s' is a control field but get_total_count requires an underlying base "
        "field",
        get_name());
    return -2;
  }
  return field->get_total_count(text, rep);
}

int64_t DareSessionField::get_num_entries(DastContext* context, int i) const {
  if (i < 0 || i >= get_num_eval_fields()) return -1;
  // Without a context a null cache is passed on to the evaluation field.
  return eval_fields_[static_cast<size_t>(i)]->get_num_entries(
      context ? context->get_info_list_cache() : nullptr);
}

char DareSessionField::get_mode_code() const {
  // The mode indexes a table, so values outside it are caught first and shown as a blank.
  if (mode < 0 || mode >= DastOptions::kNumCalls) return ' ';
  return DastOptions::modeCode[mode];
}

// Two fields can share a result only if they have the same base field and the same query text. No
// query and an empty query do not count as the same.
int DareSessionField::can_copy_result(const DareSessionField* other) const {
  if (!other || other->fieldConf.baseId != fieldConf.baseId) return 0;
  if (eval_fields_[0]->get_field() != other->eval_fields_[0]->get_field()) return 0;
  return same_text(query, other->query) ? 1 : 0;
}

// --- Query objects -------------------------------------------------------------------------------

TeraQuery* DareSessionField::single_eval(AceReporter* rep) {
  // Query construction may throw. The exception is printed and turned into null, which callers
  // treat like a field without a query object. A query that is returned carries a reference the
  // caller must give up or pass on.
  try {
    const char* text = build_query();
    if (!text) return nullptr;
    // Empty text is still a query: it asks for blank values in the exact and approximate modes and
    // for a completion in mode COMPLETE. The control field test comes after this, so control
    // fields can get these objects too.
    if (!*text) {
      if (mode == DastOptions::EXACT || mode == DastOptions::APPROX) return new BlankQuery();
      if (mode == DastOptions::COMPLETE) return new CompleteQuery();
      return nullptr;
    }
    if (is_control_field()) return nullptr;
    const DastBaseFieldRecall* field = eval_fields_[0]->get_field();
    if (mode == DastOptions::ARRAYOP) {
      AceAttach lat;
      LimitsContainer limits;
      limits.arena = &lat;
      const int n = field->get_limits(&limits, text, &lat);
      // Unlike limit_context, which builds an empty graph for no limits, this gives no query
      // object at all.
      if (n <= 0) return nullptr;
      if (n == 1) return new DareLimitQuery(field, limits.items[0].from_id, limits.items[0].to_id);
      return new DareMultiLimitQuery(field, n, limits.items);
    }
    const auto call = static_cast<DastOptions::Call>(mode);
    // Only bars not escaped by a backslash separate alternatives. A text whose bars are all
    // escaped goes to the field as one query.
    if (strcount_escaped(text, '|', '\\') > 0) return new DareOrQuery(text, call, field, rep);
    return field
        ->eval(text, call, (fieldConf.flags & DareSessionFieldConfig::FORCE_EXACT) ? 1 : 0, rep)
        .release();
  } catch (const AceException& e) {
    e.print(AceReporter::use_default());
    return nullptr;
  }
}

// --- Record values -------------------------------------------------------------------------------

int DareSessionField::force_exact(uint32_t entry) const {
  const DastBaseFieldRecall* field = eval_fields_[0]->get_field();
  if (!field) return 255;
  AceAttach scratch;
  const char* s = field->get_string_by_baseid(entry, &scratch);
  if (!s) return 255;
  // The comparison uses the query as entered, before its transform. For the query "Anna" the entry
  // "Anna" keeps 255 and "ANNA" gets 254. Entries whose text cannot be read keep 255 above.
  return query && std::strcmp(s, query) == 0 ? 255 : 254;
}

// Returns the best quality among the record's entries and, through best, the position of the entry
// that reached it. The return is -1 when the field is not displayed or a control field has no
// graph, and otherwise at least 0.
int DareSessionField::get_quality(uint32_t record, DastFlexCache* const* const* caches, int* best,
                                  AceAttach* arena) {
  const bool control = is_control_field();
  if (!control && fieldConf.alias_display == static_cast<int>(AliasDisplay::NONE)) return -1;
  DareField* primary = eval_fields_[0];
  int quality = -1;
  if (control) {
    if (!global_graph) return -1;
    quality = primary->get_quality(record, 0, 0);
  }
  const DastBaseFieldRecall* field = primary->get_field();
  // The outer array is indexed by base field id, so the id has to be checked before it is used.
  DastFlexCache* const* list =
      caches && field && fieldConf.baseId >= 0 ? caches[fieldConf.baseId] : nullptr;
  int read = 0;
  // Reading the entries is skipped when there is no query, graph or cache that could give them a
  // quality.
  if (field && (primary->get_eval_query() || global_graph || list)) {
    uint32_t buffer[DareField::kMaxEntries];
    const uint32_t* ids = nullptr;
    read = field->get_base_ids(record, &ids, arena, buffer, DareField::kMaxEntries, nullptr,
                               nullptr, false);
    // The number reported may exceed what fits into the buffer, so the loop is held to the
    // buffer's size.
    const int n = std::min(read, DareField::kMaxEntries);
    for (int k = 0; k < n; ++k) {
      int q = primary->get_quality(ids[k], 0, 0);
      // Only a full 255 is checked against the query text; lower qualities already say that the
      // match was not exact.
      if (q == 255 && (fieldConf.flags & DareSessionFieldConfig::FORCE_EXACT))
        q = force_exact(ids[k]);
      if (list && !AceTracer::load(disable_flex_cache_quality))
        for (int c = 0; c < kMaxCachesRead && list[c]; ++c)
          q = std::max(q, list[c]->lookup(ids[k], nullptr, -1));
      // The comparison is strict, so the first of several equal entries wins: qualities 180, 220,
      // 220 set best to 1.
      if (q > quality) {
        quality = q;
        if (best) *best = k;
      }
    }
  }
  // Last resort when no entry gave a quality: the hits stored on the graph's edges. It is used
  // only if the quality cache is missing or holds nothing positive, or if reading the entries
  // failed.
  if (!AceTracer::load(disable_graph_quality) && quality < 0 && global_graph) {
    const DastQualityCache* qc = primary->get_qual_cache();
    if (!qc || qc->get_best_quality() < 1 || read < 0) {
      for (int n = 0; n < global_graph->get_num_nodes(); ++n)
        for (TeraScanGraph::Edge* e = global_graph->get_node(n)->edges; e; e = e->next)
          if (e->result && (e->origin_id == fieldConf.baseId || e->origin_id == -1))
            quality = std::max(quality, e->result->get_hit_quality(record));
    }
  }
  if (AceTracer::load(single_confidences)) quality = primary->reshape(quality);
  // Inside the method -1 means that nothing was found, and callers see that as 0. The value -1
  // itself is reserved for the early returns.
  return std::max(quality, 0);
}

const char* DareSessionField::get_string(uint32_t record, int delayed, int best, AceAttach* arena) {
  DareField* primary = eval_fields_[0];
  if (is_control_field()) {
    if (AceTracer::load(control_sugg)) return primary->get_control_entry(record, arena);
    return arena->attach("");
  }
  const DastBaseFieldRecall* field = primary->get_field();
  const uint32_t type = field->get_type();
  const int display = fieldConf.alias_display;
  const char* s = field->get_string_by_recordid(record, nullptr, nullptr, arena, display);
  // With delayed set, the plain text is returned and its transform is left for later. A display of
  // one value cannot wait, because the alternative is picked inside result_transform.
  if (!delayed || shows_one_value(display)) {
    // The alternative to show is 0 for FIRST, the position passed in for BEST and HIT, and -1,
    // meaning all of them, for the other displays.
    const int alternative = display == static_cast<int>(AliasDisplay::FIRST) ? 0
                            : shows_one_value(display)                       ? best
                                                                             : -1;
    return result_transform(s, arena, (type & MULTI_BASE_IDS) ? 1 : 0, alternative);
  }
  return s ? arena->attach(s) : nullptr;
}

// Prepares a stored value for display: the query's display form first, then the configured
// transform, applied part by part if split is set. Apart from null input the method returns a
// string.
const char* DareSessionField::result_transform(const char* s, AceAttach* arena, int split,
                                               int best) {
  if (!s) return nullptr;
  // A position makes sense only for displays of one value; for the others it is reset, so that all
  // parts are shown.
  if (!shows_one_value(fieldConf.alias_display)) best = -1;
  TeraQueryRef display;
  if (fieldConf.flags & DareSessionFieldConfig::USE_DISPLAY) {
    if (TeraQuery* q = eval_fields_[0]->get_eval_query()) {
      // The evaluation query belongs to the primary field and is only shared here. A merged query
      // is made on the spot, so its reference is adopted and released when the method ends.
      display = TeraQueryRef::share(q);
    } else if (global_graph) {
      display = TeraQueryRef::adopt(global_graph->create_merged_query());
    }
  }
  const TeraTransform* transform = fieldConf.result_transform;
  auto show = [&](const char* value) -> const char* {
    const char* v = display ? display->display(value, arena) : value;
    if (transform && v) v = transform->code(v, arena);
    return v;
  };
  if (split && std::strchr(s, '|')) {
    std::string joined;
    int position = 0;
    // For "red|green|blue" a best of 1 gives "green" and -1 gives the whole list. Empty parts
    // count as positions but leave no gap, so "red||blue" becomes "red|blue". A position past the
    // end gives empty text.
    for (const char* part = s;; ++position) {
      const char* bar = std::strchr(part, '|');
      if (best < 0 || position == best) {
        const std::string value = bar ? std::string(part, bar) : std::string(part);
        const char* v = show(value.c_str());
        if (v && *v) {
          if (!joined.empty()) joined += '|';
          joined += v;
        }
      }
      if (!bar) break;
      part = bar + 1;
    }
    return arena->attach(joined.c_str());
  }
  if (display || transform) {
    const char* v = show(s);
    // If display and transform change nothing, the original is copied into the arena below, so the
    // returned text does not depend on the lifetime of s.
    if (v && v != s && std::strcmp(v, s) != 0) return v;
  }
  return arena->attach(s);
}

DastInfoList* DareSessionField::get_info_list(const TeraCand* cand, int base_field_id,
                                              AceAttach* arena) const {
  if (!cand) return nullptr;
  // The id -1 stands for no base field, and the records are then taken as the candidate lists
  // them. Other ids must belong to one of the evaluation fields, otherwise null is returned.
  if (base_field_id == -1) return new (arena->alloc(sizeof(DastInfoList))) DastInfoList(*cand);
  const DareField* f = eval_field_of(base_field_id);
  if (!f || !f->get_field()) return nullptr;
  return f->get_field()->get_info_list(cand, arena);
}

const char* DareSessionField::get_entry(uint32_t record, AceAttach* arena, int* best_quality,
                                        int* best_position, int i) const {
  // Control fields and indexes out of range give null, and the quality and position outputs are
  // not written then.
  if (is_control_field() || i < 0 || i >= get_num_eval_fields()) return nullptr;
  return eval_fields_[static_cast<size_t>(i)]->get_entry(record, arena, best_quality, best_position,
                                                         true);
}

int DareSessionField::compare_collation(const char* a, const char* b, int i) const {
  // An invalid index or a missing field compares as equal, so such a field has no influence on an
  // order.
  if (i < 0 || i >= get_num_eval_fields()) return 0;
  const DastBaseFieldRecall* field = eval_fields_[static_cast<size_t>(i)]->get_field();
  if (!field) return 0;
  // Null is compared as empty text, so a missing value and an empty one sort together.
  return field->compare_collation(a ? a : "", b ? b : "", 0);
}

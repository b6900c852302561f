// The session's working layer between the commands and the session fields: keeping fields in
// step with their queries, running a field's query, which fields restrict the record context,
// and the special recall of control fields (record-id lists and the context as a result).
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/ace/ace_time_analysis.h"
#include "kernel/ace/ace_tracer.h"
#include "kernel/dare/model/dare_combination.h"
#include "kernel/dare/model/dare_field.h"
#include "kernel/dare/model/dare_session_field.h"
#include "kernel/dare/result/dare_result.h"
#include "kernel/dare/session/dare_session.h"
#include "kernel/dast/field/dast_base.h"
#include "kernel/dast/frame/dast_options.h"
#include "kernel/dast/frame/dast_true_query.h"
#include "kernel/dast/records/dast_info_list.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/scan/tera_scan_graph.h"
#include "kernel/tera/store/tera_intersect.h"

namespace {

// When this switch is set, control_query skips the cache_control_result step on a fresh result.
ACE_TRACE(disable_cache_control, "RESULT_DISABLE_CACHE_CONTROL");

AceReporter* out_of(AceReporter* rep) {
  return rep ? rep : AceReporter::use_default();
}

// Clears only the kReprocess bit, so the other run flags survive.
void set_clean(DareSessionField* f) {
  f->run_flags &= ~DareSessionField::kReprocess;
}
bool is_free_search(const DareSessionField* f) {
  return (f->run_flags & DareSessionField::kFreeSearch) != 0;
}

// A graph over a control field's own result (bits from 0x100 up are free for callers).
constexpr int kControlGraph = 0x100;

// An edge result on a node before the last one holds a candidate.
bool has_inner_candidate(const TeraScanGraph* g) {
  if (!g) return false;
  // The condition n + 1 < count leaves out the last node: of three nodes 0 and 1 are searched, and
  // a graph with one node or none yields false.
  for (int n = 0; n + 1 < g->get_num_nodes(); ++n)
    for (const TeraScanGraph::Edge* e = g->get_node(n)->edges; e; e = e->next)
      if (e->result && e->result->get_num_cands() > 0) return true;
  return false;
}

}  // namespace

bool DastSession::in_progress(const DareSessionField* field) const {
  // The mark is kept per array_id, not per logic_id, so fields outside the logic (negative logic
  // id) are covered too. A null field counts as not running.
  return field && in_progress_.test(field->fieldConf.array_id);
}

void DastSession::set_in_progress(const DareSessionField* field, bool on) {
  if (on) {
    in_progress_.set(field->fieldConf.array_id);
  } else {
    in_progress_.clear(field->fieldConf.array_id);
  }
}

const DareLogicConfig* DastSession::default_logic() const {
  const DastCombination* c = config_.get_default_combination();
  return c ? &c->fixedConfig.logic : nullptr;
}

GrandMask DastSession::group_of(const DareSessionField* field) const {
  const int id = field->fieldConf.logic_id;
  // A field outside the logic gets an empty mask, which makes context_set stop without selecting
  // and context_release touch no other field's graph.
  if (id < 0) return GrandMask();
  // The logic's groups hold only the fields below an OR, PLUS or NOT; a field reached through
  // ANDs alone restricts by itself, so its own node is its group (else it could never select,
  // nor would releasing it drop the local graphs computed under its restriction).
  GrandMask group = context_.get_logic().get_select_fields(GrandMask::of(id), nullptr);
  group.set(id);
  return group;
}

int DastSession::sync_field(DareSessionField* field, const char* query, int mode,
                            bool free_search) {
  const int changed = field->sync_query(query, mode, free_search, &history_);
  // The return value is that of the release, not of the query change: a changed query on a field
  // without a selection gives 0, while one that dropped a selection gives 2.
  if (changed) return context_release(field, nullptr);
  return changed;
}

int DastSession::context_release(DareSessionField* field, GrandMask* mask) {
  if (!field || field->event == 0) return 0;
  // The event must be zeroed before the loop below. The loop recurses into every affected field,
  // this one included, and event == 0 is what ends the recursion. Each level that gets past the
  // guard clears one event, so fields that depend on each other cannot recurse forever.
  field->set_event(0, &history_);
  context_.release(field->fieldConf.logic_id);
  const GrandMask group = group_of(field);
  field->context_status = DastStatus::EMPTY;
  for (int i = 0; i < config_.get_num_fields(); ++i) {
    DareSessionField* x = config_.get_session_field(i);
    const int id = x->fieldConf.logic_id;
    if (id < 0) continue;
    // A field is affected in two ways: it belongs to the group, or its graph was computed while a
    // member of the group restricted the context. Both kinds of graph are stale once the
    // restriction is gone.
    if (!group.test(id) && !(x->graph_mask & group).any()) continue;
    x->clear_field_graph();
    // Computed again on the next use, not left to score by its bare query.
    if (x->query && *x->query && x->mode > 0) x->run_flags |= DareSessionField::kReprocess;
    // The optional mask collects the logic ids of all fields whose graphs were dropped, across all
    // recursion levels.
    if (mask) mask->set(id);
    context_release(x, mask);
  }
  return 2;
}

// Restricts the context by the whole group of the field. Returns 1 after a selection, 4 if that
// leaves the context empty, 0 if nothing was added and -1 on failure. With mark_events the chosen
// fields get new event numbers; without it their old numbers, and so their order, are kept.
int DastSession::context_set(DareSessionField* field, bool mark_events) {
  if (!field || field->fieldConf.logic_id < 0) return 0;
  GrandMask group = group_of(field);
  if (!group.any()) return 0;
  const int n = config_.get_num_fields();
  for (int i = 0; i < n; ++i) {
    DareSessionField* x = config_.get_session_field(i);
    if (!group.test(x->fieldConf.logic_id)) continue;
    // One NO_SELECT field vetoes the selection for its entire group. The test comes before the
    // mode test, so even a member without an active query can block the others.
    if (x->fieldConf.flags & DareSessionFieldConfig::NO_SELECT) return 0;
    if (x->mode == DastOptions::NOOP || x->mode == DastOptions::EMPTY)
      group.clear(x->fieldConf.logic_id);
    // A rebuild re-applies the restrictions that were made, not what the group could add now.
    if (!mark_events && x->event == 0) group.clear(x->fieldConf.logic_id);
  }
  // Fields that already restrict the context are taken out of the group, so calling this again for
  // the same field, or for another member of its group, does not apply a list twice.
  const GrandMask restricted = context_.get_node_mask();
  for (int id = 0; id < GrandMask::kBits; ++id)
    if (restricted.test(id)) group.clear(id);
  std::vector<DareSessionField*> chosen;
  for (int i = 0; i < n; ++i) {
    DareSessionField* x = config_.get_session_field(i);
    if (!group.test(x->fieldConf.logic_id)) continue;
    const DastInfoList* list = context_list_of(x);
    // A member without a list, or whose list excludes nothing, is passed over and gets no event,
    // so it does not count as selecting.
    if (!list || list->is_unrestricted()) continue;
    // With a restriction in place each list narrows it at once. Otherwise the lists are first
    // gathered by preselect and take effect together in the single select() after the loop.
    if (restricted.any()) {
      context_.narrow(x->fieldConf.logic_id, *list);
    } else if (context_.preselect(x->fieldConf.logic_id, *list) < 0) {
      return ACE_ERROR("context.preselect(logic_id, list)", -1, 0);
    }
    chosen.push_back(x);
  }
  if (chosen.empty()) return 0;
  if (!restricted.any() && context_.select() < 0) return ACE_ERROR("context.select()", -1, 0);
  for (DareSessionField* x : chosen) {
    // The counter rises with every selecting field; context_rebuild_forward sorts by these numbers
    // to replay the selections in the order they were made.
    if (mark_events) x->set_event(++event_counter_, &history_);
    x->context_status = DastStatus::BLACK;
  }
  return context_.get_node_mask().any() && context_.get_list().is_empty() ? 4 : 1;
}

const DastInfoList* DastSession::context_list_of(DareSessionField* field) {
  const DastInfoList* list = field->get_unified(nullptr);
  if (!list || list->is_unrestricted()) return list;
  // Field values list base records; a control field's graph follows the level already.
  if (field->is_control_field() || !base_ || base_->get_abstraction() == 0 ||
      !base_->get_context_map())
    return list;
  // The lifted list is allocated in the arena of the field's global graph, so it must not be used
  // after that graph is dropped.
  const DastInfoList* up = base_->abstract_context(*list, &field->global_graph->arena.arena);
  if (!up) return ACE_ERROR("base.abstract_context(list, arena)", -1, nullptr);
  return up;
}

int DastSession::clear_context() {
  // The mask has to be read before the context is cleared, since the loop below needs it to find
  // the graphs computed under the old restrictions.
  const GrandMask restricted = context_.get_node_mask();
  if (!restricted.any()) return 0;
  context_.clear();
  for (int i = 0; i < config_.get_num_fields(); ++i) {
    DareSessionField* f = config_.get_session_field(i);
    if ((f->graph_mask & restricted).any()) f->clear_field_graph();
    if (f->event == 0) continue;
    if (f->mode == DastOptions::EMPTY) {
      f->context_status = DastStatus::EMPTY;
    } else {
      // A field that had selected goes back to a status that depends on its own matches: GREEN if
      // a node before the last has a candidate, RED if not or if its graph is gone.
      f->context_status =
          has_inner_candidate(f->global_graph) ? DastStatus::GREEN : DastStatus::RED;
    }
    f->set_event(0, &history_);
  }
  return 2;
}

int DastSession::context_rebuild_forward(AceReporter* rep) {
  // Only the context is emptied here. The events stay, because they tell which fields to replay
  // and in which order.
  context_.clear();
  std::vector<DareSessionField*> order;
  for (int i = 0; i < config_.get_num_fields(); ++i)
    if (config_.get_session_field(i)->event > 0) order.push_back(config_.get_session_field(i));
  std::stable_sort(
      order.begin(), order.end(),
      [](const DareSessionField* a, const DareSessionField* b) { return a->event < b->event; });
  for (DareSessionField* f : order) {
    // Fields that still have a global graph are not evaluated again. For the others the order
    // matters: a fixed query reads the context, which at this point holds only the restrictions
    // replayed so far.
    if (!f->global_graph) {
      time_analysis_print(0, kTimeMessage, "%s", f->get_name());
      f->clear_result(&history_);
      int rc;
      if (f->is_control_field()) {
        rc = control_query(f, rep);
      } else if (is_free_search(f)) {
        rc = f->process_fs_query(&history_, base_, rep);
      } else {
        rc = f->process_fixed_query(&context_, &history_, rep);
      }
      if (rc < 0) return ACE_ERROR("process the query of a selecting field", rc, -1);
    }
    context_set(f, false);
  }
  return 1;
}

int DastSession::update_status(int change) {
  TimerScope scope("UPDATE_STATUS");
  for (int i = 0; i < config_.get_num_fields(); ++i) {
    DareSessionField* f = config_.get_session_field(i);
    time_analysis_print(0, kTimeMessage, "%s", f->get_name());
    f->update_status(base_, &context_, change);
  }
  return 0;
}

int DastSession::process_query(DareSessionField* field, AceReporter* rep) {
  time_analysis_print(0, kTimeMessage, "%s", field->get_name());
  int rc;
  if (field->is_control_field()) {
    rc = control_query(field, rep);
  } else if (is_free_search(field)) {
    rc = field->process_fs_query(&history_, base_, rep);
  } else {
    rc = field->process_fixed_query(&context_, &history_, rep);
  }
  // Positive codes are folded into 0, so the 1 that control_query returns for a selecting field
  // does not reach the caller.
  if (rc < 0) return ACE_ERROR("process_query(field, rep)", rc, -1);
  return 0;
}

int DastSession::control_query(DareSessionField* field, AceReporter* rep) {
  TimerScope scope("CONTROL_QUERY");
  // Evaluating a control field can lead back to the same field through the logic. The inner call
  // then reports and returns 0 without touching the graph. Every exit after the mark is set must
  // clear it, or the field would be refused from then on.
  if (in_progress(field)) {
    out_of(rep)->ev_wprintf(
        "Field '%s' is already being processed. Check your logic for an endless recursion",
        field->get_name());
    return 0;
  }
  const int mode = field->mode;
  if (mode == DastOptions::NOOP || mode == DastOptions::EMPTY || mode == DastOptions::FS_DETECT ||
      mode == DastOptions::FS_COMPLETE) {
    set_clean(field);
    set_in_progress(field, false);
    return 0;
  }
  set_in_progress(field, true);
  set_clean(field);
  const char* built = field->build_query();
  const std::string query = built ? built : "";
  const bool strings = !(field->fieldConf.flags & DareSessionFieldConfig::CONTROL_CANDS);
  TeraResult* result = nullptr;
  if (mode == DastOptions::ARRAYOP || mode == DastOptions::EXACT) {
    result = special_recall(mode, query.c_str());
  } else if (mode == DastOptions::APPROX) {
    const DastCombination* c = config_.get_default_combination();
    // Without any combination there is no fixed form to run; the result stays null and ends in the
    // error path below.
    result = c ? fixedform(&c->fixedConfig, query.c_str(), strings, rep) : nullptr;
  } else {
    result = flexform(&field->fieldConf.flexConfig, query.c_str(), strings, rep);
  }
  if (!result) {
    set_in_progress(field, false);
    return ACE_ERROR("the control field's evaluation", -1, -1);
  }
  if (!AceTracer::load(disable_cache_control))
    field->get_dare_field(0)->cache_control_result(result);
  if (!result->query) result->add_query(new TrueQuery(), 1);
  // The text is copied before the result is handed to the graph, as it is needed once more for
  // set_query. A result without a query string also counts as differing, but the field's query is
  // replaced only by a non-empty text.
  const std::string carried = result->query_string ? result->query_string : "";
  const bool differs = !result->query_string || carried != query;
  auto* graph = new TeraScanGraph(result, query.c_str(), -1);
  graph->flags |= kControlGraph;
  // An EXACT result is stored as the global graph even under a restriction; other modes then store
  // a local graph together with the mask of the restricting fields.
  if (mode != DastOptions::EXACT && context_.get_node_mask().any()) {
    field->set_local_graph(graph, context_.get_node_mask());
  } else {
    field->set_global_graph(graph, &history_);
  }
  if (differs && !carried.empty()) field->set_query(carried.c_str(), &history_);
  set_in_progress(field, false);
  return field->event > 0 ? 1 : 0;
}

// ARRAYOP returns the listed ids as they are. EXACT returns the current context for an empty text,
// otherwise the part of the list that lies in the context.
TeraResult* DastSession::special_recall(int mode, const char* query) {
  const uint32_t records = base_ ? base_->get_num_records() : 1;
  // At least a million ids are allowed, and a third of the base if that is more: 6,000,000 records
  // give 2,000,000, while 900,000 records give 1,000,000.
  const int64_t limit = std::max<int64_t>(1000000, records / 3);
  const char* text = query ? query : "";
  auto result = std::make_unique<TeraResult>(text, 255, 1, 1, nullptr);
  // Id lists and the candidate name go into the result's own arena, so they live exactly as long
  // as the result.
  AceAttach* arena = &result->arena.arena;
  uint32_t* parsed = nullptr;
  int n = string_to_hit_list(text, &parsed, arena, limit);
  if (n < 0) n = 0;
  uint32_t* ids = parsed;
  int count = n;
  const char* name = "RECORD_LIST";
  if (mode == DastOptions::EXACT) {
    name = *text ? text : "CONTEXT_LIST";
    uint32_t* current = nullptr;
    // The highest id is records - 1; the test for zero keeps the unsigned subtraction from
    // wrapping.
    const int m = context_.get_full_list(&current, records > 0 ? records - 1 : 0, arena, limit);
    // A text that yields no usable id, or too many for the limit, gives an empty result. Without
    // this case it would fall through to the last branch and return the entire context.
    if (*text && n == 0) {
      count = 0;
      ids = nullptr;
    } else if (n > 0) {
      uint32_t* cut = nullptr;
      const bool parsed_shorter = n <= m;
      // The shorter list is passed first: with 3 listed ids and 500 in the context, the listed ids
      // lead.
      const int k = TeraIntersect::cut_single_single(
          &cut, parsed_shorter ? n : m, parsed_shorter ? parsed : current, 0,
          parsed_shorter ? m : n, parsed_shorter ? current : parsed, 0, arena);
      count = std::max(k, 0);
      ids = k > 0 ? cut : nullptr;
    } else {
      count = std::max(m, 0);
      ids = m > 0 ? current : nullptr;
    }
  }
  auto* cand = new TeraCand(count, ids, arena->attach(name));
  result->add(255, cand);
  result->add_query(new DareHitQuery(count, ids), 1);
  return result.release();
}

// Parses ids and ranges separated by "|" into an ascending array in the arena and returns their
// number. With 10 records, "7-3|12|0-2" gives 3 to 7 and 1 to 2, sorted to 1, 2, 3, 4, 5, 6, 7; 12
// lies outside the base and is dropped.
int DastSession::string_to_hit_list(const char* text, uint32_t** out, AceAttach* arena,
                                    int64_t limit) const {
  if (!text) return -1;
  *out = nullptr;
  if (!*text) return 0;
  const uint64_t records = base_ ? base_->get_num_records() : 0;
  std::vector<std::pair<uint64_t, uint64_t>> parts;
  uint64_t total = 0;
  for (const char* part = text; part;) {
    const char* bar = std::strchr(part, '|');
    char* end = nullptr;
    uint64_t a = std::strtoull(part, &end, 10);
    uint64_t b = a;
    if (end && *end == '-') b = std::strtoull(end + 1, &end, 10);
    if (a > b) std::swap(a, b);
    // Valid ids run from 1 to records - 1. Text that is no number parses as 0 and is dropped here,
    // and with an empty base every part fails the first test, so records - 1 below cannot wrap.
    if (a < records && b != 0) {
      a = std::max<uint64_t>(a, 1);
      b = std::min<uint64_t>(b, records - 1);
      parts.emplace_back(a, b);
      // With a single record "0-5" is clamped to the range 1 to 0, which adds 0 to the total and
      // no id in the loop below.
      total += b - a + 1;
    }
    part = bar ? bar + 1 : nullptr;
  }
  // Exceeding the limit returns 0, just like a text without ids; a limit of 0 or less switches the
  // test off. The total is known before anything is allocated, so a huge range costs no memory.
  if (limit > 0 && total > static_cast<uint64_t>(limit)) return 0;
  if (total > static_cast<uint64_t>(INT32_MAX))
    return ACE_ERROR("number of listed ids fits an int", -1, -1);
  if (total == 0) return 0;
  uint32_t* ids = arena->alloc_array<uint32_t>(static_cast<size_t>(total));
  size_t k = 0;
  bool sorted = true;
  for (const auto& [a, b] : parts)
    for (uint64_t id = a; id <= b; ++id) {
      // Sorting is needed only if some id is smaller than its predecessor. Repeated ids are kept:
      // "3-5|4" gives 3, 4, 4, 5, which matches the total the array was sized for.
      if (k > 0 && id < ids[k - 1]) sorted = false;
      ids[k++] = static_cast<uint32_t>(id);
    }
  if (!sorted) std::sort(ids, ids + k);
  *out = ids;
  return static_cast<int>(k);
}

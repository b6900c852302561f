// Building the client's result of a session command: the statuses of the session fields, the
// suggested records in the template's order with the strings and qualities the result type
// asks for, and the alternatives of each field.
//
// Suggestions are built in two steps: before ordering a record carries only what the ordering
// reads (its sort keys); the remaining fields are filled only for the suggestions that reach
// the result.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/ace/ace_time_analysis.h"
#include "kernel/ace/ace_tracer.h"
#include "kernel/dare/model/dare_field.h"
#include "kernel/dare/model/dare_session_field.h"
#include "kernel/dare/result/dare_record.h"
#include "kernel/dare/result/dare_result.h"
#include "kernel/dare/result/dare_result_array.h"
#include "kernel/dare/session/dare_session.h"
#include "kernel/dare/session/dare_session_sort.h"
#include "kernel/dast/field/dast_base.h"
#include "kernel/dast/frame/dast_options.h"
#include "kernel/dast/records/dast_info_list.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/scan/tera_scan_graph.h"

namespace {

// A value above 0 caps how many records of one quality group result_build_suggs prepares for
// sorting; records of that group past the cap are left out of the result. 0 or less means no cap.
ACE_TRACE(sort_limit_trace, "RESULT_BUILD_SUGGS_SORT_LIMIT");
// A non-zero value makes list_graph give statuses without testing the candidates against the
// session's context.
ACE_TRACE(no_context_status, "NO_CONTEXT_STATUS");

// Free-form caches kept per base field.
constexpr size_t kMaxFlexCaches = 128;
// Values a sample lists at most.
constexpr int kSampleValues = 100;

// Tests field i in the sorter's 128-bit masks, two words of 64: field 70 is bit 6 of words[1]. An
// index outside 0..127 answers false, so a field beyond 127 never counts as a sort field here.
bool has_bit(const uint64_t* words, int i) {
  return i >= 0 && i < 128 && ((words[i / 64] >> (i % 64)) & 1u) != 0;
}

// Fields whose query the session does not evaluate itself: free-search fields fill them.
bool filled_by_others(const DareSessionField* f) {
  const int m = f->mode;
  return !f->query || m == DastOptions::NOOP || m == DastOptions::EMPTY ||
         m == DastOptions::FS_DETECT || m == DastOptions::FS_COMPLETE;
}

bool is_free_search_mode(int mode) {
  return mode == DastOptions::FS_DETECT || mode == DastOptions::FS_COMPLETE;
}

// True for the fields whose displayed string depends on which entry matched. Their quality lookup
// has to come before get_string, because that lookup yields the entry index to show.
bool shows_matched_value(const DareSessionField* f) {
  const int d = f->fieldConf.alias_display;
  return d == static_cast<int>(AliasDisplay::HIT) || d == static_cast<int>(AliasDisplay::BEST);
}

// The record ids of a group in the order they were added (the list is head-first).
void group_ids(const TeraCandGroup& g, std::vector<uint32_t>* out) {
  std::vector<const TeraCand*> cands;
  for (const TeraCand& c : g) cands.push_back(&c);
  for (auto it = cands.rbegin(); it != cands.rend(); ++it) {
    // group_size skips the same two kinds of candidates. The two filters have to stay equal, since
    // the paging arithmetic subtracts group_size from the rows to skip while the rows themselves
    // come from here.
    if ((*it)->is_frequent() || (*it)->is_unresolved()) continue;
    const uint32_t* ids = nullptr;
    const int n = (*it)->get(&ids);
    for (int k = 0; k < n; ++k) out->push_back(ids[k]);
  }
}

// Counts the ids group_ids would list without building the list, so that result_build_suggs can
// pass over a whole group without preparing a record. A negative count from get adds nothing.
int64_t group_size(const TeraCandGroup& g) {
  int64_t n = 0;
  for (const TeraCand& c : g) {
    if (c.is_frequent() || c.is_unresolved()) continue;
    const uint32_t* ids = nullptr;
    n += std::max(c.get(&ids), 0);
  }
  return n;
}

// Null and empty strings get different placeholders, so a list can tell an undefined value from a
// blank one.
const char* shown(const char* s) {
  if (!s) return kTeraUndefString;
  return *s ? s : kTeraBlankString;
}

// One prepared suggestion: the sort view, and per field the matched entry (-2: no lookup yet)
// and whether the string is set.
struct Prepared {
  DareSortSuggestion sugg;
  // Two runs of one int per field: best[i] is the matched entry of field i (-1 after a lookup that
  // set none), and best[n + i] is 1 once its string is set. With 5 fields, the string mark of
  // field 2 is best[7].
  std::vector<int> best;
};

}  // namespace

// --- The result ----------------------------------------------------------------------------------

std::unique_ptr<DastResult> DastSession::build_result(const TeraResult* eval, int delayed, int from,
                                                      int to) {
  // Statuses are built before the alternatives for a reason: result_build_status stores
  // input_focus_ in the result, and result_build_alts moves input_focus_ to each field it lists.
  // Swapping the two would report the last listed field as the focus.
  TimerScope scope("BUILDING_RESULT");
  const int min_conf = get_min_conf();
  const int max_dist = get_max_dist();
  const int num_suggs = get_num_suggs();
  auto result =
      std::make_unique<DastResult>(config_.get_num_fields(), min_conf, max_dist, num_suggs);
  if (result_build_status(result.get()) < 0)
    return ACE_ERROR("result_build_status(result)", -1, nullptr);
  if (result_build_suggs(result.get(), eval, num_suggs, delayed, from, to) < 0)
    return ACE_ERROR("result_build_suggs(result, eval, num_suggs, delayed, from, to)", -1, nullptr);
  // Without this flag no alternatives are listed and input_focus_ stays as it was. Fields
  // evaluated here list their own graph; the others collect what free-search fields found for
  // them.
  if (config_.get_result_type() & kResultCandidates) {
    for (int i = 0; i < config_.get_num_fields(); ++i) {
      DareSessionField* f = config_.get_session_field(i);
      const int listed = filled_by_others(f) ? add_flex_candidates(result.get(), i, f)
                                             : result_build_alts(result.get(), f, 0);
      if (listed < 0) return ACE_ERROR("the alternatives of a field", i, nullptr);
    }
  }
  // The copy covers the rows from 0 to num_suggs, while the result itself can hold one row more
  // when `to` is negative. It is made before the loop below, so those set_alt_sort calls touch
  // only the returned result.
  cache(new DastResult(*result, 0, std::max(num_suggs, 0)));
  // Every index is a field of the result: always taken.
  for (int i = 0; i < result->get_num_fields(); ++i) (void)result->set_alt_sort(i, 4);
  return result;
}

int DastSession::result_build_status(DastResult* result) {
  TimerScope scope("RESULT_BUILD_STATUS");
  const int n = config_.get_num_fields();
  DastStatus* entries = dast_array_new<DastStatus>(n);
  for (int i = 0; i < n; ++i)
    config_.get_session_field(i)->fill_status(&entries[i], result->get_arena());
  for (int i = 0; i < n; ++i) {
    const DareSessionField* f = config_.get_session_field(i);
    // Such a field has no candidates of its own to rate, so its best quality is the highest that
    // any session field found for the same base field.
    if (filled_by_others(f) && f->fieldConf.baseId >= 0) {
      int best = entries[i].best_qual;
      for (int j = 0; j < n; ++j)
        best = std::max(best, config_.get_session_field(j)->get_best_cand(f->fieldConf.baseId));
      // best_qual is stored in 8 bits, so the value is clamped first: without it, 256 would be
      // stored as 0.
      entries[i].best_qual = static_cast<uint8_t>(std::clamp(best, 0, 255));
    }
    const int w = get_field_weight(i);
    // A negative weight leaves whatever fill_status wrote, and also keeps the cast from turning -1
    // into a huge unsigned value.
    if (w >= 0) entries[i].weight = static_cast<unsigned>(w);
  }
  if (result->set_status(n, entries) < 0) {
    // After a failed set_status the entries still belong to this method and are freed here; after
    // a successful one they must not be touched.
    dast_array_delete(entries);
    return ACE_ERROR("result.set_status(n, entries)", -1, -1);
  }
  // An unrestricted context counts every id below the highest, as the faces always showed it.
  const int64_t size = get_context_size();
  result->set_size_context(static_cast<int>(std::min<int64_t>(size, INT32_MAX)));
  result->set_can_undo(history_.undo_list() ? 1 : 0);
  result->set_can_redo(history_.redo_list() ? 1 : 0);
  result->set_alt_field(input_focus_);
  return 0;
}

// --- Suggestions ---------------------------------------------------------------------------------

void DastSession::get_flex_caches(FlexCaches* caches,
                                  std::vector<DastFlexCache* const*>* table) const {
  // Builds one null-terminated cache list per base field, and in `table` a pointer to each list.
  // `table` points into `caches`, so `caches` has to outlive it and must not change afterwards.
  const int num_base = base_ ? base_->get_num_fields() : 0;
  caches->assign(static_cast<size_t>(std::max(num_base, 0)), {});
  bool any = false;
  for (int i = 0; i < config_.get_num_fields(); ++i) {
    const DareSessionField* f = config_.get_session_field(i);
    for (int k = 0; k < f->get_num_eval_fields(); ++k) {
      const DareField* part = f->get_dare_field(k);
      DastFlexCache* cache = part ? part->get_flex_cache() : nullptr;
      const int id = part ? part->get_base_field_id() : -1;
      // Base field ids index `caches` directly, so parts without a cache or with an id outside
      // 0..num_base-1 are passed over.
      if (!cache || id < 0 || id >= num_base) continue;
      auto& list = (*caches)[static_cast<size_t>(id)];
      if (list.size() < kMaxFlexCaches) list.push_back(cache);
      any = true;
    }
  }
  table->clear();
  // An empty table says that no field has a cache; result_build_suggs then hands a null pointer to
  // the quality lookups.
  if (!any) return;
  // All terminators go in before any address is taken, because push_back may move a list's storage
  // and leave an earlier data() pointer dangling. A list holding only its terminator becomes a
  // null entry, hence the test for size above 1.
  for (auto& list : *caches) list.push_back(nullptr);
  for (auto& list : *caches) table->push_back(list.size() > 1 ? list.data() : nullptr);
}

DastRecord* DastSession::make_sort_record(uint32_t id, int quality, const DareSessionSort& sorter,
                                          int delayed, DastFlexCache* const* const* caches,
                                          int* best) {
  // First step of a suggestion: looks up only the qualities and strings the sorter reads and notes
  // in `best` what was done, so make_record does not repeat it. The caller owns the returned
  // record; until the release, the unique_ptr frees it if a transform throws.
  const int n = config_.get_num_fields();
  auto record = std::make_unique<DastRecord>(n);
  (void)record->set_quality(quality);  // a group quality: within 0..255
  // Below, the indexes are the record's own fields, and a quality of -1 (none found) leaves
  // the field's quality unset.
  for (int i = 0; i < n; ++i) {
    best[i] = -2;
    best[n + i] = 0;
    const bool need_q = has_bit(sorter.quality_fields, i);
    const bool need_s = has_bit(sorter.lexical_fields, i);
    if (!need_q && !need_s) continue;
    DareSessionField* f = config_.get_session_field(i);
    // The string does not depend on the matched entry here, so the quality lookup is spared.
    // best[i] stays -2, which lets make_record still run that lookup if the result type asks for
    // qualities.
    if (!need_q && !shows_matched_value(f)) {
      (void)record->set_string_ref(i, f->get_string(id, delayed, -1, record->arena()));
      best[n + i] = 1;
      continue;
    }
    // Moves from "no lookup yet" to "looked up, nothing matched" before the call, so a lookup that
    // sets no entry is not repeated in make_record.
    best[i] = -1;
    (void)record->set_quality(i, f->get_quality(id, caches, &best[i], record->arena()));
    if (need_s) {
      (void)record->set_string_ref(i, f->get_string(id, delayed, best[i], record->arena()));
      best[n + i] = 1;
    }
  }
  return record.release();
}

int DastSession::make_record(DastRecord* record, uint32_t id, const DareSessionSort& sorter,
                             int delayed, DastFlexCache* const* const* caches, int* best) {
  // Second step: fills in what the result type asks for and the sorting did not need. It relies on
  // the `best` array that make_sort_record wrote for this same record; the array of another record
  // would skip fields or show the wrong entry.
  const int n = config_.get_num_fields();
  const int type = config_.get_result_type();
  for (int i = 0; i < n; ++i) {
    DareSessionField* f = config_.get_session_field(i);
    // A field showing its matched value needs the lookup even when qualities are not asked for,
    // since the string below is chosen by best[i].
    const bool need_q =
        (type & kResultQualities) || has_bit(sorter.quality_fields, i) || shows_matched_value(f);
    const bool need_s = (type & kResultStrings) || has_bit(sorter.lexical_fields, i);
    if (need_q && best[i] == -2) {
      best[i] = -1;
      // A quality of -1 (none found) leaves the field's quality unset.
      (void)record->set_quality(i, f->get_quality(id, caches, &best[i], record->arena()));
    }
    // Runs after the quality step so that best[i] is final. A remaining -2 is passed on as -1, the
    // value get_string is given for "no matched entry".
    if (need_s && !best[n + i]) {
      // A field of the record: always taken.
      (void)record->set_string_ref(
          i, f->get_string(id, delayed, best[i] >= 0 ? best[i] : -1, record->arena()));
      best[n + i] = 1;
    }
  }
  return 0;
}

int DastSession::result_build_suggs(DastResult* result, const TeraResult* eval, int num_suggs,
                                    int delayed, int from, int to) {
  // Walks the quality groups from best to worst, sorts inside each group, drops the first `from`
  // rows, and completes only the rows that stay. Returns the number of rows set, 0 when there is
  // nothing to show, or -1 on failure.
  TimerScope scope("RESULT_BUILD_SUGGS");
  int n = std::max(num_suggs, 0);
  time_analysis_print(0, kTimeMessage, "Number of candidates: %i", n);
  if (from > 0) {
    time_analysis_print(0, kTimeMessage, "Start candidate: %i", from);
    n = std::max(n - from, 0);
  }
  // With num_suggs 20, from 5 and to 12, n goes from 20 to 15 and then to min(15, 7) = 7 rows. A
  // `to` below `from`, such as -1 with from 0, sets no end.
  if (to >= from) {
    time_analysis_print(0, kTimeMessage, "End candidate: %i", to);
    n = std::min(n, to - std::max(from, 0));
  }
  if (n <= 0 || !eval || eval->get_num_infos() <= 0) return 0;
  result->set_delayed(delayed);

  FlexCaches caches;
  std::vector<DastFlexCache* const*> table;
  get_flex_caches(&caches, &table);
  DastFlexCache* const* const* flex = table.empty() ? nullptr : table.data();

  DareSessionSort sorter;
  config_.prepare_sorting(&sorter);
  std::vector<const TeraCandGroup*> groups;
  for (const TeraCandGroup& g : eval->group_list()) groups.push_back(&g);
  // The sorter is applied inside one group at a time, so quality always ranks first across groups.
  // The stable sort keeps groups of equal quality in the order the evaluation listed them.
  std::stable_sort(
      groups.begin(), groups.end(),
      [](const TeraCandGroup* a, const TeraCandGroup* b) { return a->qual > b->qual; });

  const bool keep_order = sorter.get_random_mode() == DareSessionSort::KEEP_ORDER;
  const int64_t sort_limit = AceTracer::load(sort_limit_trace);
  const int nf = config_.get_num_fields();
  int64_t skip = std::max(from, 0);
  std::vector<Prepared> collected;
  std::vector<uint32_t> ids;
  // Views and entry states side by side: the sorter reorders pointers into `views`.
  std::vector<DareSortSuggestion> views;
  std::vector<std::vector<int>> states;
  std::vector<Prepared> sorted;
  // Deletes the records from `start` on and shortens the list to match, so that Held does not meet
  // the deleted pointers again.
  auto free_all = [](std::vector<Prepared>* list, size_t start) {
    for (size_t k = start; k < list->size(); ++k) delete (*list)[k].sugg.record;
    list->resize(std::min(start, list->size()));
  };
  // Each record is held by one of the lists until the result takes it; a transform that throws
  // while the fields are filled in leaves them here to free.
  struct Held {
    std::vector<DareSortSuggestion>* views;
    std::vector<Prepared>* sorted;
    std::vector<Prepared>* collected;
    ~Held() {
      for (DareSortSuggestion& v : *views) delete v.record;
      for (Prepared& p : *sorted) delete p.sugg.record;
      for (Prepared& p : *collected) delete p.sugg.record;
    }
  } held{&views, &sorted, &collected};
  for (const TeraCandGroup* g : groups) {
    if (static_cast<int64_t>(collected.size()) >= n) break;
    const int64_t size = group_size(*g);
    if (size <= 0) continue;
    // The whole group lies before the first wanted row. With from 10 and groups of 6 and 8
    // records, the first group is passed over and leaves skip at 4, and the second one loses its
    // first 4 rows after sorting.
    if (skip >= size) {
      skip -= size;
      continue;
    }
    ids.clear();
    group_ids(*g, &ids);
    // Under the kept order, the records this group can still contribute, one beyond the end.
    const int64_t wanted = skip + (n - static_cast<int64_t>(collected.size())) + 1;
    views.clear();
    states.clear();
    for (uint32_t id : ids) {
      if (keep_order && static_cast<int64_t>(views.size()) >= wanted) break;
      if (sort_limit > 0 && static_cast<int64_t>(views.size()) >= sort_limit) {
        time_analysis_print(0, kTimeMessage,
                            "Reached %i suggestions, ignoring further suggestions in this group",
                            static_cast<int>(sort_limit));
        break;
      }
      states.emplace_back(static_cast<size_t>(2 * nf), 0);
      DareSortSuggestion v;
      v.id = id;
      v.record = make_sort_record(id, g->qual, sorter, delayed, flex, states.back().data());
      views.push_back(v);
    }
    time_analysis_print(0, kTimeMessage, "Prepared %i suggestions for reordering",
                        static_cast<int>(views.size()));
    std::vector<DareSortSuggestion*> order;
    order.reserve(views.size());
    for (DareSortSuggestion& v : views) order.push_back(&v);
    // The sorter gets pointers, so `views` stays in place and the index of a view still finds its
    // entry state in `states`. On failure the records are still in `views` and Held frees them.
    if (sorter.sort_suggestions(order.data(), static_cast<int>(order.size())) < 0)
      return ACE_ERROR("sorter.sort_suggestions(suggestions, n)", -1, -1);
    sorted.clear();
    sorted.reserve(order.size());
    for (DareSortSuggestion* v : order) {
      Prepared p;
      p.sugg = *v;
      v->record = nullptr;  // now held by `sorted`
      p.best.swap(states[static_cast<size_t>(v - views.data())]);
      sorted.push_back(std::move(p));
    }
    size_t start = 0;
    if (skip > 0) {
      // Rows are dropped after sorting, because only then is it known which come first. When the
      // sort limit left fewer rows than skip, the remainder is carried into the next group.
      const size_t drop =
          static_cast<size_t>(std::min<int64_t>(skip, static_cast<int64_t>(sorted.size())));
      for (size_t k = 0; k < drop; ++k) {
        delete sorted[k].sugg.record;
        sorted[k].sugg.record = nullptr;
      }
      start = drop;
      skip -= static_cast<int64_t>(drop);
    }
    for (size_t k = start; k < sorted.size(); ++k) {
      collected.push_back(std::move(sorted[k]));
      sorted[k].sugg.record = nullptr;  // now held by `collected`
    }
    sorted.clear();
  }
  const int64_t got = static_cast<int64_t>(collected.size());
  // With an open end (`to` negative) one row beyond n is kept if there is one: n = 10 and 14
  // collected rows give 11. With a fixed end exactly n rows stay.
  const int64_t count = got <= n ? got : n + (to < 0 ? 1 : 0);
  time_analysis_print(0, kTimeMessage, "Prepared %i suggestions included in final result",
                      static_cast<int>(count));
  for (int64_t k = 0; k < count; ++k) {
    Prepared& p = collected[static_cast<size_t>(k)];
    // The costly fields are filled only now, for the rows that stay. A throw here leaves all
    // records in `collected`, where Held frees them.
    make_record(p.sugg.record, p.sugg.id, sorter, delayed, flex, p.best.data());
  }
  if (got > count)
    time_analysis_print(0, kTimeMessage, "Deleted %i suggestions excluded from final result",
                        static_cast<int>(got - count));
  free_all(&collected, static_cast<size_t>(count));
  if (count == 0) return 0;
  DastSuggestion* array = dast_array_new<DastSuggestion>(count);
  for (int64_t k = 0; k < count; ++k) {
    array[k].record = collected[static_cast<size_t>(k)].sugg.record;
    array[k].record_id = collected[static_cast<size_t>(k)].sugg.id;
    array[k].delayed = delayed ? 1 : 0;
  }
  // Cleared without deleting: otherwise Held would free records that the array already holds. From
  // here on a failure has to free them through the array, as below.
  collected.clear();  // the array holds the records now
  if (result->set_current_suggs(static_cast<int>(count), array) < 0) {
    for (int64_t k = 0; k < count; ++k) delete array[k].record;
    dast_array_delete(array);
    return ACE_ERROR("result.set_current_suggs(count, array)", -1, -1);
  }
  return static_cast<int>(count);
}

// --- Alternatives --------------------------------------------------------------------------------

namespace {

// Lists every candidate of `graph` as an alternative of `f`. `local`: the graph was made under
// a context (free-form or sample), so the context decides the status only without bit 1.
// Candidates of quality 255 are listed like any other: equal representations collapse when
// the result takes the array.
int list_graph(DastResult* result, DareSessionField* f, const TeraScanGraph* graph, bool local,
               int flags, DastContext* context) {
  TimerScope scope("RESULT_BUILD_ALTS");
  const bool blank = (flags & DastSession::kAltsBlank) && !(flags & DastSession::kAltsMore);
  const bool more = (flags & DastSession::kAltsMore) != 0;
  const bool grey = (flags & DastSession::kAltsGrey) != 0;
  // Counts the entries before allocating. The loops below write one entry for each candidate on
  // the same edges, so a change to what they list needs the same change here, or the array is
  // overrun.
  int64_t slots = (blank ? 1 : 0) + (more ? 1 : 0);
  if (graph)
    for (int n = 0; n < graph->get_num_nodes(); ++n)
      for (const TeraScanGraph::Edge* e = graph->get_node(n)->edges; e; e = e->next)
        if (e->result) slots += e->result->get_num_cands();
  if (slots <= 0) return 0;
  DastCandidate* array = dast_array_new<DastCandidate>(slots);
  AceAttach* arena = result->get_arena();
  const bool ignore_context = AceTracer::load(no_context_status) != 0;
  const int own = f->fieldConf.baseId;
  int k = 0;
  if (blank) array[k++].set(255, arena->attach(kTeraBlankString), 4, 1);
  if (graph) {
    for (int n = 0; n < graph->get_num_nodes(); ++n) {
      for (const TeraScanGraph::Edge* e = graph->get_node(n)->edges; e; e = e->next) {
        if (!e->result) continue;
        // An edge without an origin belongs to the field itself. One naming another base field is
        // foreign: its candidates are listed with status 2 and 0 hits, with no test against this
        // field's context.
        const int field_id = e->origin_id >= 0 ? e->origin_id : own;
        const bool foreign = e->origin_id >= 0 && e->origin_id != own;
        for (const TeraCandGroup& g : e->result->group_list()) {
          for (const TeraCand& c : g) {
            const char* rep =
                c.string && *c.string ? f->result_transform(c.string, arena, 0, -1) : nullptr;
            // Null and empty strings skip the transform, and a transform may itself return null;
            // both cases fall back to the plain string or its placeholder.
            rep = rep ? rep : arena->attach(shown(c.string));
            AceAttach scratch;
            int status = 4;
            int hits = 0;
            if (local) {
              // When more values exist than the list shows, no info list is read: the hit count is
              // given as -1 and the status depends on the grey flag alone.
              if (more) {
                status = grey ? 2 : 4;
                hits = -1;
              } else {
                const DastInfoList* records = f->get_info_list(&c, field_id, &scratch);
                hits = records ? static_cast<int>(records->get_size()) : 0;
                if (!ignore_context)
                  status = records && context->has_intersection(*records) ? 4 : 3;
              }
            } else if (foreign) {
              status = 2;
            } else {
              const DastInfoList* records = f->get_info_list(&c, field_id, &scratch);
              const int64_t size = records ? records->get_size() : 0;
              hits = static_cast<int>(std::min<int64_t>(size, INT32_MAX));
              // This test has to come first: it also catches a null info list, which the
              // intersection test in the last branch would dereference.
              if ((more && grey) || size <= 0) {
                status = 2;
              } else if (ignore_context) {
                status = 4;
              } else if (c.is_frequent()) {
                status = 2;
                // A frequent candidate gets no context test, and for a field with a base field its
                // count is reported as 0.
                if (own >= 0) hits = 0;
              } else {
                status = context->has_intersection(*records) ? 4 : 3;
              }
            }
            array[k++].set(g.qual, rep, status, hits);
          }
        }
      }
    }
  }
  // Marks that the list was cut. It comes last, and its quality of -1 and the kMoreValues count
  // set it apart from a value that really reads "...".
  if (more) array[k++].set(-1, arena->attach("..."), 2, DastCandidate::kMoreValues);
  const int index = f->fieldConf.array_id;
  return result->set_current_alts(k, array, index, 0);
}

}  // namespace

int DastSession::result_build_alts(DastResult* result, DareSessionField* field, int flags) {
  if (!result || !field) return -1;
  const int n =
      list_graph(result, field, field->global_graph, field->graph_mask.any(), flags, &context_);
  // list_graph has to run before this only for its return value; the focus moves to the field even
  // when it listed nothing.
  input_focus_ = field->fieldConf.array_id;
  return n;
}

int DastSession::add_flex_candidates(DastResult* result, int index, DareSessionField* field) {
  // Gathers the alternatives of a field the session does not evaluate itself: every free-search
  // graph is searched for edges whose origin is this field's base field. The number of matches is
  // not known beforehand, so they go into a vector first and are then copied into the array the
  // result takes.
  if (!result || !field) return ACE_ERROR("result and field", -1, -1);
  const int own = field->fieldConf.baseId;
  std::vector<DastCandidate> found;
  AceAttach* arena = result->get_arena();
  for (int i = 0; i < config_.get_num_fields(); ++i) {
    const DareSessionField* fs = config_.get_session_field(i);
    if (!is_free_search_mode(fs->mode) || !fs->global_graph) continue;
    const TeraScanGraph* graph = fs->global_graph;
    for (int n = 0; n < graph->get_num_nodes(); ++n) {
      for (const TeraScanGraph::Edge* e = graph->get_node(n)->edges; e; e = e->next) {
        if (!e->result || e->origin_id != own) continue;
        for (const TeraCandGroup& g : e->result->group_list()) {
          for (const TeraCand& c : g) {
            const uint32_t* ids = nullptr;
            int hits = c.get(&ids);
            // A frequent word and a candidate of every record stand for one value.
            if (c.is_frequent() || (hits > 0 && ids[hits - 1] == 0xFFFFFFFFu)) hits = 1;
            DastCandidate cand;
            cand.set(g.qual, arena->attach(shown(c.string)), 2, std::max(hits, 0));
            found.push_back(cand);
          }
        }
      }
    }
  }
  // Returns before anything is set, so a field without matches keeps its alternatives and their
  // sort mode in the result unchanged.
  if (found.empty()) return 0;
  DastCandidate* array = dast_array_new<DastCandidate>(static_cast<int64_t>(found.size()));
  std::copy(found.begin(), found.end(), array);
  const int n = result->set_field_alts(static_cast<int>(found.size()), array, index, 0);
  if (n < 0) {
    dast_array_delete(array);
    return ACE_ERROR("result.set_field_alts(n, array, index, 0)", -1, -1);
  }
  (void)result->set_alt_sort(index, 0);  // the field just filled
  return n;
}

int DastSession::generate_sample(DastResult* result, DareSessionField* field) {
  if (!result || !field) return -1;
  int flags = 0;
  std::unique_ptr<TeraScanGraph, void (*)(TeraScanGraph*)> graph(nullptr, TeraScanGraph::release);
  // Control fields and fields without a base field leave this null and the flags 0; list_graph
  // then has no slots to fill and returns 0.
  if (field->fieldConf.baseId >= 0 && !field->is_control_field()) {
    auto* sample = new TeraResult("", 0, config_.get_sample_size(), 255, nullptr);
    // The sample lives in its own graph: the field keeps the graph of its query.
    graph.reset(new TeraScanGraph(sample, "", -1));
    // Fills the sample inside the graph through the pointer kept from above. The returned flags
    // say whether a blank entry or a "..." entry belongs in the list, and a negative value is an
    // error.
    flags = field->get_field_cands(&context_, kSampleValues, sample, false, 0);
    if (flags < 0)
      return ACE_ERROR("field.get_field_cands(context, 100, sample, false, 0)", -1, -1);
  }
  const int n = list_graph(result, field, graph.get(), true, flags, &context_);
  input_focus_ = field->fieldConf.array_id;
  return n;
}

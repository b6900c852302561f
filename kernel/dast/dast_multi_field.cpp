// The field view of a combined base: every call goes to the field that holds the id, with the
// ids shifted between the combined spaces and the field's own.

#include "kernel/dast/dast_multi_field.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/ace/ace_time_analysis.h"
#include "kernel/ace/ace_timer.h"
#include "kernel/ace/ace_tracer.h"
#include "kernel/dast/dast_field_lookup.h"
#include "kernel/dast/dast_info_iterator.h"
#include "kernel/dast/dast_info_list.h"
#include "kernel/dast/dast_info_map.h"
#include "kernel/dast/dast_multi_base.h"
#include "kernel/dast/dast_options.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/scan/tera_scan_graph.h"

namespace {

int32_t verbose() {
  ACE_TRACE(verbose, "INSTANT_UPDATE_VERBOSE");
  return verbose;
}

// A base id the field does not know.
bool known(int64_t id) { return id > 0 && id != 0xFFFFFFFFLL; }

}  // namespace

DastMultiBaseField::DastMultiBaseField(const DastBaseField* main, const DastBaseField* incr,
                                       uint32_t records, uint32_t min_entry_offset)
    : main_(main), incr_(incr), main_map_(main->info_map()), incr_map_(incr->info_map()) {
  if (main_map_) main_map_->retain();
  if (incr_map_) incr_map_->retain();
  update_num_ids(records, min_entry_offset);
}

DastMultiBaseField::~DastMultiBaseField() {
  if (main_map_) main_map_->release();
  if (incr_map_) incr_map_->release();
}

void DastMultiBaseField::update_num_ids(uint32_t records, uint32_t min_entry_offset) {
  base_offset_ = main_->get_all_base_ids();
  entry_offset_ = std::max(main_->get_num_entry_ids(), min_entry_offset);
  record_offset_ = records;
  if (verbose())
    AceReporter::use_default()->printf(
        "[IU_VERBOSE] Updated number of records (%u, %u, %u) for multi base field '%s'\n",
        record_offset_, entry_offset_, base_offset_, main_->get_name());
}

unsigned int DastMultiBaseField::get_num_entry_ids() const {
  return main_->get_num_entry_ids() + incr_->get_num_entry_ids() - 1;
}
unsigned int DastMultiBaseField::get_num_base_ids() const {
  return main_->get_num_base_ids() + incr_->get_num_base_ids();
}
unsigned int DastMultiBaseField::get_all_base_ids() const {
  return main_->get_all_base_ids() + incr_->get_all_base_ids();
}

bool DastMultiBaseField::is_alias_cand(uint32_t base_id) const {
  return base_id < base_offset_ ? main_->is_alias_cand(base_id)
                                : incr_->is_alias_cand(base_id - base_offset_);
}

bool DastMultiBaseField::has_data_loaded() const {
  return main_->has_data_loaded() || incr_->has_data_loaded();
}

bool DastMultiBaseField::has_global_aliases() const {
  return main_->has_global_aliases() || incr_->has_global_aliases();
}

int DastMultiBaseField::get_global_aliases(uint32_t base_id, const uint32_t** pairs) const {
  // The pairs stay the field's own: the caller adds the field's base offset to their ids.
  return base_id < base_offset_ ? main_->get_global_aliases(base_id, pairs)
                                : incr_->get_global_aliases(base_id - base_offset_, pairs);
}

int DastMultiBaseField::get_cand_record_offset(const TeraCand* cand) const {
  return cand && cand->incr_shift ? static_cast<int>(record_offset_ - 1) : 0;
}

const char* DastMultiBaseField::get_string_by_baseid(uint32_t base_id, AceAttach* arena) const {
  if (base_id == 0) return "";
  return base_id < base_offset_ ? main_->get_string_by_baseid(base_id, arena)
                                : incr_->get_string_by_baseid(base_id - base_offset_, arena);
}

int DastMultiBaseField::get_base_ids(uint32_t record, const uint32_t** ids, AceAttach* arena,
                                     uint32_t* buffer, int capacity, uint32_t* from,
                                     uint32_t* to, bool skip_artificial) const {
  if (!is_incr_record(record))
    return main_->get_base_ids(record, ids, arena, buffer, capacity, from, to, skip_artificial);
  const uint32_t* own = nullptr;
  const int n = incr_->get_base_ids(to_incr_record(record), &own, arena, buffer, capacity, from,
                                    to, skip_artificial);
  if (from) *from += record_offset_ - 1;
  if (to) *to += record_offset_ - 1;
  if (n <= 0 || !own) {
    if (ids) *ids = own;
    return n;
  }
  // The field's list may lie in its own maps: the raised ids go to the caller's buffer when it
  // is large enough, else to the arena.
  uint32_t* out = buffer && capacity >= n ? buffer : nullptr;
  if (!out) {
    if (!arena) return ACE_ERROR("arena", n, -1);
    out = arena->alloc_array<uint32_t>(static_cast<size_t>(n));
  }
  for (int i = 0; i < n; ++i) {
    const uint32_t b = own[i];
    out[i] = b == 0 || b == 0xFFFFFFFFu ? b : b + base_offset_;
  }
  if (ids) *ids = out;
  return n;
}

uint32_t DastMultiBaseField::get_entry_id_by_rec_id(uint32_t record) const {
  if (!is_incr_record(record)) return main_->get_entry_id_by_rec_id(record);
  return incr_->get_entry_id_by_rec_id(to_incr_record(record)) + entry_offset_ - 1;
}

const char* DastMultiBaseField::get_string_by_recordid(uint32_t record, uint32_t* from,
                                                       uint32_t* to, AceAttach* arena,
                                                       int display) const {
  if (!is_incr_record(record))
    return main_->get_string_by_recordid(record, from, to, arena, display);
  const char* s = incr_->get_string_by_recordid(to_incr_record(record), from, to, arena, display);
  if (from) *from += record_offset_ - 1;
  if (to) *to += record_offset_ - 1;
  return s;
}

bool DastMultiBaseField::is_empty_string(uint32_t record) const {
  return is_incr_record(record) ? incr_->is_empty_string(to_incr_record(record))
                                : main_->is_empty_string(record);
}

int64_t DastMultiBaseField::get_base_id(const char* text, AceReporter* rep) const {
  const int64_t id = main_->get_base_id(text, rep);
  if (id >= 0 && id != 0xFFFFFFFFLL) return id;
  const int64_t other = incr_->get_base_id(text, rep);
  if (other <= 0 || other == 0xFFFFFFFFLL) return other;
  return other + base_offset_;
}

TeraCand* DastMultiBaseField::get_initial_candidate(const char* text, const char* query,
                                                    AceAttach* arena) const {
  if (!text || !arena) return nullptr;
  TeraCand* first = main_->get_initial_candidate(text, query, arena);
  TeraCand* second = incr_->get_initial_candidate(text, query, arena);
  if (second) second->incr_shift = base_offset_;
  if (!first) return second;
  first->next = second;
  return first;
}

int DastMultiBaseField::get_records_by_string(const char* text, uint32_t** records,
                                              AceAttach* arena, AceReporter* rep) const {
  if (!records || !arena) return ACE_ERROR("records && arena", -1, -1);
  uint32_t* a = nullptr;
  uint32_t* b = nullptr;
  // The main field's instant records come after its built ones and before the increment.
  std::vector<uint32_t> live;
  int n;
  if (main_->instant_active()) {
    n = main_->get_records_by_string_ext(text, &live, rep);
    a = live.data();
  } else {
    n = main_->get_records_by_string(text, &a, arena, rep);
  }
  if (n < 0) return n;
  const int m = incr_->get_records_by_string(text, &b, arena, rep);
  if (m < 0) return m;
  uint32_t* out = arena->alloc_array<uint32_t>(static_cast<size_t>(n + m > 0 ? n + m : 1));
  for (int i = 0; i < n; ++i) out[i] = a[i];
  for (int i = 0; i < m; ++i) out[n + i] = from_incr_record(b[i]);
  *records = out;
  return n + m;
}

int64_t DastMultiBaseField::get_total_count(const char* query, AceReporter* rep) const {
  const int64_t a = main_->get_total_count(query, rep);
  if (a < 0) return a;
  const int64_t b = incr_->get_total_count(query, rep);
  if (b < 0) return b;
  return a + b;
}

int DastMultiBaseField::get_initial_ranges(const char* text, uint32_t** from, uint32_t** to,
                                           AceAttach* arena) const {
  if (!from || !to || !arena) return ACE_ERROR("from && to && arena", -1, -1);
  uint32_t* f = arena->alloc_array<uint32_t>(2);
  uint32_t* t = arena->alloc_array<uint32_t>(2);
  int n = 0;
  uint32_t a = 0, b = 0;
  if (main_->get_initial_range(text, &a, &b) > 0) {
    f[n] = a;
    t[n] = b;
    ++n;
  }
  if (incr_->get_initial_range(text, &a, &b) > 0) {
    f[n] = a + base_offset_;
    t[n] = b + base_offset_;
    ++n;
  }
  *from = f;
  *to = t;
  return n;
}

TeraCand DastMultiBaseField::unshifted(const TeraCand& cand) {
  TeraCand copy(cand);
  copy.incr_shift = 0;
  return TeraCand(copy);
}

TeraCand* DastMultiBaseField::get_empty_candidate(AceAttach* arena) const {
  TeraCand* first = main_->get_empty_candidate(arena);
  if (first && first->is_frequent()) return first;
  TeraCand* second = incr_->get_empty_candidate(arena);
  if (second) second->incr_shift = entry_offset_ - 1;
  if (!first) return second;
  TeraCand* tail = first;
  while (tail->next) tail = tail->next;
  tail->next = second;
  return first;
}

int DastMultiBaseField::scan_empty_string(int quality, TeraResult* result,
                                          const char* text) const {
  if (!result) return ACE_ERROR("result", -1, -1);
  result->low_first();
  const char* shown = "";
  if (result->flags & TERA_RESULT_APPEND_QUERY) {
    std::string joined = std::string(kTeraBlankString) + "|" + (text ? text : "");
    shown = result->arena.arena.attach(joined.c_str(), static_cast<int64_t>(joined.size()));
  }
  const int a = result->add(quality, new TeraCand(0u, shown));
  auto* incr = new TeraCand(0u, shown);
  incr->incr_shift = entry_offset_ - 1;
  const int b = result->add(quality, incr);
  return a < 0 || b < 0 ? -1 : a + b;
}

// --- recall -------------------------------------------------------------------------------------

TeraScanGraph* DastMultiBaseField::full_scan_resolve(DastOptions::Call call, const char* query,
                                                     DastQualityCache* cache, int force_exact,
                                                     int empty_quality,
                                                     AceReporter* rep) const {
  (void)empty_quality;
  TimerScope section("FULL_SCAN");
  AceTimer* timer = AceTimer::get(main_->get_name());
  const bool timed = timer && timer->enabled;
  if (timed) timer->start();
  std::unique_ptr<TeraScanGraph> graph(main_->full_scan(query, call, 0, rep));
  if (!graph) {
    if (timed) timer->stop();
    return ACE_ERROR("main->full_scan(query)", -1, nullptr);
  }
  std::unique_ptr<TeraScanGraph> other(incr_->full_scan(query, call, 0, rep));
  if (!other) {
    if (timed) timer->stop();
    return ACE_ERROR("incr->full_scan(query)", -1, nullptr);
  }
  if (main_->resolve(graph.get(), cache, 0) < 0 ||
      incr_->resolve(other.get(), cache, base_offset_) < 0) {
    if (timed) timer->stop();
    return ACE_ERROR("resolve(graphs)", -1, nullptr);
  }
  if (call == DastOptions::EXACT) {
    graph->set_next_value(0);
    other->set_next_value(0);
  }
  if (force_exact) {
    graph->force_exact();
    other->force_exact();
  }
  other->set_cand_offset(entry_offset_ - 1);
  DastMultiBase::merge_graphs(graph.get(), other.get(), entry_offset_ - 1);
  if (timed) timer->stop();
  return graph.release();
}

TeraScanGraph* DastMultiBaseField::detect(const char* query, DastOptions::Call call,
                                          AceReporter* rep) const {
  std::unique_ptr<TeraScanGraph> graph(main_->detect(query, call, rep));
  std::unique_ptr<TeraScanGraph> other(incr_->detect(query, call, rep));
  if (!other) return nullptr;
  other->set_cand_offset(base_offset_);
  if (!graph) return other.release();
  DastMultiBase::merge_graphs(graph.get(), other.get(), base_offset_);
  return graph.release();
}

int DastMultiBaseField::get_cands(DastInfoListCache* context, int n, TeraResult* result,
                                  bool keep_empty, char separator) const {
  if (!context || !result) return ACE_ERROR("context && result", -1, -1);
  context->set_split(record_offset_);
  if (context->cut() < 0) return ACE_ERROR("context->cut()", -1, -1);
  int flags = main_->get_cands(context->main_cache.get(), n, result, keep_empty, separator);
  if (flags < 0 || (flags & DastBaseField::kMaximumReached)) return flags;
  if (context->increment_part.is_empty()) return flags;
  auto other = std::make_unique<TeraResult>(result->query_string, *result);
  other->add_query(result->share_query().release(), 1);
  const int more =
      incr_->get_cands(context->increment_cache.get(), n, other.get(), keep_empty, separator);
  if (more < 0) return more;
  other->set_incr_shift(entry_offset_ - 1);
  if (DastMultiBase::merge_results(result, other.get(), base_offset_) < 0)
    return ACE_ERROR("merge_results(cands)", -1, -1);
  return flags | more;
}

int64_t DastMultiBaseField::get_num_entries(DastInfoListCache* context) const {
  if (!context) return ACE_ERROR("context", -1, -1);
  if (!main_map_) return context->source ? context->source->get_size() : -1;
  context->set_split(record_offset_);
  if (context->cut() < 0) return ACE_ERROR("context->cut()", -1, -1);
  const int64_t a = main_->get_num_entries(context->main_cache.get());
  if (a < 0) return a;
  if (context->increment_part.is_empty()) return a;
  const int64_t b = incr_->get_num_entries(context->increment_cache.get());
  return b < 0 ? b : a + b;
}

DastInfoList* DastMultiBaseField::get_info_list(const TeraCand* cand, AceAttach* arena) const {
  if (!arena) return ACE_ERROR("arena", -1, nullptr);
  const uint32_t* ids = nullptr;
  const int n = cand ? cand->get(&ids) : 0;
  if (n <= 0 || !ids) return new (arena) DastInfoList(0, nullptr, false);
  if (cand->incr_shift) {
    const TeraCand own = unshifted(*cand);
    DastInfoList* list = incr_->get_info_list(&own, arena);
    if (!list) return ACE_ERROR("incr->get_info_list(cand)", n, nullptr);
    if (list->apply_offset(static_cast<int32_t>(record_offset_ - 1), arena) < 0)
      return ACE_ERROR("apply_offset(records)", n, nullptr);
    return list;
  }
  return main_->get_info_list(cand, arena);
}

DastInfoIterator* DastMultiBaseField::create_info_iterator(const TeraCand* cand,
                                                           AceAttach* arena) const {
  const DastInfoList* list = get_info_list(cand, arena);
  return list ? list->create_iterator() : nullptr;
}

int DastMultiBaseField::get_limits(LimitsContainer* container, const char* query,
                                   AceAttach* arena) const {
  if (!container) return ACE_ERROR("container", -1, -1);
  const int a = main_->get_limits(container, query, arena);
  if (a < 0) return ACE_ERROR("main->get_limits(query)", a, -1);
  const int first = container->count;
  const int b = incr_->get_limits(container, query, arena);
  if (b < 0) return ACE_ERROR("incr->get_limits(query)", b, -1);
  for (int i = first; i < container->count; ++i) {
    container->items[i].from_id += base_offset_;
    container->items[i].to_id += base_offset_;
  }
  return a + b;
}

TeraCand* DastMultiBaseField::limit_cand(DastInfoListCache* context, const LimitStruct* item,
                                         AceAttach* arena) const {
  if (!context || !item) return ACE_ERROR("context && item", -1, nullptr);
  context->set_split(record_offset_);
  if (context->cut() < 0) return ACE_ERROR("context->cut()", -1, nullptr);
  TeraCand* cand;
  if (item->to_id > base_offset_) {
    LimitStruct own = *item;
    own.from_id = own.from_id > base_offset_ ? own.from_id - base_offset_ : 0;
    own.to_id -= base_offset_;
    cand = incr_->limit_cand(context->increment_cache.get(), &own, arena);
    if (cand) cand->incr_shift = entry_offset_ - 1;
  } else {
    cand = main_->limit_cand(context->main_cache.get(), item, arena);
  }
  if (!cand) return ACE_ERROR("limit_cand(item)", -1, nullptr);
  return cand;
}

// --- sorting ------------------------------------------------------------------------------------

void DastMultiBaseField::get_sort_keys(uint32_t record, uint32_t* key, uint32_t* secondary,
                                       AceAttach* arena, AceReporter* rep) const {
  *key = 0;
  *secondary = 0;
  if (!is_incr_record(record)) {
    *key = main_->get_lexicographic_sort_key(record, nullptr, nullptr, arena, rep);
    return;
  }
  const uint32_t own = to_incr_record(record);
  const char* text = incr_->get_string_by_recordid(own, nullptr, nullptr, arena,
                                                   static_cast<int>(AliasDisplay::ALL));
  if (!text) return;
  const uint32_t incr_key = incr_->get_lexicographic_sort_key(own, nullptr, nullptr, arena, rep);
  const int64_t id = main_->get_base_id(text, nullptr);
  if (known(id)) {
    const uint32_t k = main_->get_lexicographic_sort_key(static_cast<uint32_t>(id));
    if (k >= 1) {
      *key = k;
      return;
    }
  }
  *secondary = incr_key;
  const int64_t below = main_->get_limit_item(text, -1, 0);
  if (known(below)) {
    *key = main_->get_lexicographic_sort_key(static_cast<uint32_t>(below));
    if (main_->has_in_index_storage()) {
      const char* s = main_->get_string_by_baseid(static_cast<uint32_t>(below), arena);
      if (s && std::strcmp(s, text) == 0) *secondary = 0;
    }
  } else if (*text && main_->get_limit_item(text, 1, 0) < 0 && base_offset_ > 0) {
    // Past every main string.
    *key = main_->get_lexicographic_sort_key(base_offset_ - 1);
  }
  // Otherwise the string sorts before every main string but the empty one: key 0, after the
  // empty values by its own key.
}

uint64_t DastMultiBaseField::get_lexicographic_sort_key(uint32_t record, AceAttach* arena,
                                                        AceReporter* rep) const {
  uint32_t key = 0, secondary = 0;
  get_sort_keys(record, &key, &secondary, arena, rep);
  return static_cast<uint64_t>(key) << 32 | secondary;
}

int DastMultiBaseField::compare_lexicographic(uint32_t a, uint32_t b) const {
  const bool ia = is_incr_record(a), ib = is_incr_record(b);
  if (!ia && !ib) return main_->compare_lexicographic(a, b);
  if (ia && ib) return incr_->compare_lexicographic(to_incr_record(a), to_incr_record(b));
  AceAttach arena;
  const char* sa = get_string_by_recordid(a, nullptr, nullptr, &arena,
                                          static_cast<int>(AliasDisplay::ALL));
  const char* sb = get_string_by_recordid(b, nullptr, nullptr, &arena,
                                          static_cast<int>(AliasDisplay::ALL));
  const int c = main_->compare_collation(sa ? sa : "", sb ? sb : "", 0);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

// --- instant update: the main field only --------------------------------------------------------

int DastMultiBaseField::instant_extend(AceFileMapMem* map, unsigned int a, unsigned int b) {
  return const_cast<DastBaseField*>(main_)->instant_extend(map, a, b);
}
void DastMultiBaseField::instant_ext_create() {
  const_cast<DastBaseField*>(main_)->instant_ext_create();
}
int DastMultiBaseField::instant_ext_load() {
  return const_cast<DastBaseField*>(main_)->instant_ext_load();
}
int DastMultiBaseField::set_instant_enabled(bool on) {
  return const_cast<DastBaseField*>(main_)->set_instant_enabled(on);
}
int DastMultiBaseField::set_from_limit(unsigned int record) {
  return const_cast<DastBaseField*>(main_)->set_from_limit(record);
}
uint32_t DastMultiBaseField::snapshot_len() const { return main_->snapshot_len(); }
int DastMultiBaseField::create_snapshot(SnapshotIter* iter) const {
  return main_->create_snapshot(iter);
}
int DastMultiBaseField::activate_snapshot(SnapshotIter* iter) {
  return const_cast<DastBaseField*>(main_)->activate_snapshot(iter);
}
int DastMultiBaseField::release_snapshot() {
  const int rc = const_cast<DastBaseField*>(main_)->release_snapshot();
  return rc < 0 ? ACE_ERROR("main->release_snapshot()", rc, -1) : rc;
}
int DastMultiBaseField::clean_snapshot(SnapshotIter* iter) {
  return const_cast<DastBaseField*>(main_)->clean_snapshot(iter);
}

// The field view of a combined base: every call goes to the field that holds the id, with the
// ids shifted between the combined spaces and the field's own.

#include "kernel/dast/count/dast_multi_field.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kernel/ace/ace_compare.h"
#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/ace/ace_time_analysis.h"
#include "kernel/ace/ace_timer.h"
#include "kernel/ace/ace_tracer.h"
#include "kernel/dast/count/dast_context_sorter.h"
#include "kernel/dast/count/dast_multi_base.h"
#include "kernel/dast/field/dast_field_lookup.h"
#include "kernel/dast/field/dast_hitlist.h"
#include "kernel/dast/frame/dast_options.h"
#include "kernel/dast/frame/dast_sort_key.h"
#include "kernel/dast/records/dast_info_iterator.h"
#include "kernel/dast/records/dast_info_list.h"
#include "kernel/dast/records/dast_info_map.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/scan/tera_scan_graph.h"

namespace {

// The trace macro brings the returned name `verbose` into scope inside the function; the value is
// used as a switch for the message in update_num_ids.
int32_t verbose() {
  ACE_TRACE(verbose, "INSTANT_UPDATE_VERBOSE");
  return verbose;
}

// A base id the field does not know.
bool known(int64_t id) {
  // True for an id that can be used for a key lookup: zero, negative results and the all-ones
  // value are rejected. The parameter is 64 bits wide, so a signed -1 and 0xFFFFFFFF stay distinct
  // and are both caught.
  return id > 0 && id != 0xFFFFFFFFLL;
}

// Placement new into arena memory. Nothing here arranges a destructor call, so an object that
// holds resources of its own needs them handed over separately, as get_compare_function does with
// a table's `own`.
template <class T, class... Args>
T* in_arena(AceAttach* arena, Args&&... args) {
  return new (arena->alloc(static_cast<int64_t>(sizeof(T)))) T(std::forward<Args>(args)...);
}

// The record ranges of an increment candidate, raised into the combined ids. The hit list of a
// range list takes no offset, so the raised pairs are made here, in the list's own arena.
class ShiftedRangeList final : public HitListGroup {
 public:
  // The base is built with no source, because the pairs must come from its own source_arena_,
  // which exists once the base constructor has run; reset_source then installs them. The list
  // therefore does not depend on the lifetime of `set`.
  ShiftedRangeList(const DastInfoList& set, uint32_t shift, int qual, int weight, uint64_t mask,
                   int slot, int order_key, int order_key2)
      : HitListGroup(nullptr, 0, kStartEnd, qual, weight, mask, slot, order_key, order_key2) {
    uint32_t* pairs = source_arena_.alloc_array<uint32_t>(static_cast<size_t>(set.count));
    for (int i = 0; i < set.count; ++i) {
      // Ids that would reach or pass kEnd are pinned to it, since a plain addition could wrap to a
      // small record. With shift 99, id 5 becomes 104, while kEnd stays kEnd.
      const uint32_t id = set.ids[i];
      pairs[i] = id >= kEnd - shift ? kEnd : id + shift;
    }
    reset_source(pairs, set.count);
  }
};

// The always-hits candidate: the record range [1, end).
bool is_always_hits(const TeraCand& c) {
  // Infos that start with 0 are in range form, with the from and to values after it. The test is
  // exact: a range [2, end), or two ranges in one candidate, does not match.
  return c.num == 3 && c.infos && c.infos[0] == 0 && c.infos[1] == 1 && c.infos[2] == 0xFFFFFFFFu;
}

// Callback for the DastSortKey steps built in get_compare_function; `data` is the key table. A
// record outside lo..hi gets key 0. The bounds are compared in 64 bits, so a record above the
// int32 range is turned away before the cast would make it negative.
uint32_t table_key(uint32_t record, const void* data, uint32_t) {
  auto* table = const_cast<DastKeyTable*>(static_cast<const DastKeyTable*>(data));
  if (static_cast<int64_t>(record) < table->lo || static_cast<int64_t>(record) > table->hi)
    return 0;
  return table->at(static_cast<int32_t>(record));
}

}  // namespace

// --- TeraMultiAmortizedQuery --------------------------------------------------------------------

TeraMultiAmortizedQuery::TeraMultiAmortizedQuery(TeraAmortizedQuery* main, TeraAmortizedQuery* incr,
                                                 uint32_t split)
    : main_(main), incr_(incr), split_(split) {
  // The query holds its own reference on both parts, so the creator may drop its references right
  // after construction. Either part may be null.
  if (main_) main_->ref();
  if (incr_) incr_->ref();
}

TeraMultiAmortizedQuery::~TeraMultiAmortizedQuery() {
  if (main_) main_->unref();
  if (incr_) incr_->unref();
}

// Sends the id to the part that owns it. With a split of 1000, id 999 goes to the main part
// unchanged and id 1000 reaches the increment part as 0. A missing part scores 0. `values` is
// passed on untouched, as it is not indexed by the split.
int TeraMultiAmortizedQuery::get_quality(const int* values, uint32_t id, int weight) const {
  if (id < split_) return main_ ? main_->get_quality(values, id, weight) : 0;
  return incr_ ? incr_->get_quality(values, id - split_, weight) : 0;
}

// Both fields must be non-null, as they are read in the initialisers. The info maps are retained
// here and released in the destructor, but no reference is taken on the fields themselves, so they
// have to outlive this object.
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

// Sets the three offsets the class shifts by, and they are not applied alike. Base ids move by the
// full base_offset_, so the increment's base id 0 lands on it. Records and entries move by their
// offset minus one, so the increment's id 1 lands on the offset: with record_offset_ 100, own
// record 1 becomes 100 and own record 3 becomes 102.
void DastMultiBaseField::update_num_ids(uint32_t records, uint32_t min_entry_offset) {
  base_offset_ = main_->get_all_base_ids();
  // min_entry_offset can push the increment's entries further up than the main field's count, but
  // not below it, so the two entry ranges cannot overlap.
  entry_offset_ = std::max(main_->get_num_entry_ids(), min_entry_offset);
  record_offset_ = records;
  if (verbose())
    AceReporter::use_default()->printf(
        "[IU_VERBOSE] Updated number of records (%u, %u, %u) for multi base field '%s'\n",
        record_offset_, entry_offset_, base_offset_, main_->get_name());
}

unsigned int DastMultiBaseField::get_num_entry_ids() const {
  // One less than the sum, because entries shift by the offset minus one. With 50 main ids and 10
  // increment ids at entry offset 50, the increment's entries 1 to 9 become 50 to 58, which makes
  // 59 ids counting 0.
  return main_->get_num_entry_ids() + incr_->get_num_entry_ids() - 1;
}
unsigned int DastMultiBaseField::get_num_base_ids() const {
  // Base ids shift by the full offset, so these counts add up without the minus one used for
  // entries.
  return main_->get_num_base_ids() + incr_->get_num_base_ids();
}
unsigned int DastMultiBaseField::get_all_base_ids() const {
  return main_->get_all_base_ids() + incr_->get_all_base_ids();
}

bool DastMultiBaseField::is_alias_cand(uint32_t base_id) const {
  // The boundary id base_offset_ itself belongs to the increment, where it is base id 0.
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
  // incr_shift serves as a flag here. Its value may be a base or an entry offset, depending on
  // which method marked the candidate, so the record shift is taken from record_offset_ instead.
  return cand && cand->incr_shift ? static_cast<int>(record_offset_ - 1) : 0;
}

const char* DastMultiBaseField::get_string_by_baseid(uint32_t base_id, AceAttach* arena) const {
  // Id 0 is the empty string in the combined space and is answered without asking a field.
  if (base_id == 0) return "";
  return base_id < base_offset_ ? main_->get_string_by_baseid(base_id, arena)
                                : incr_->get_string_by_baseid(base_id - base_offset_, arena);
}

// Base ids of one record in combined ids. A main record is passed straight through; for an
// increment record the field is asked with its own record number, then the record range and the
// list are raised separately because they live in different spaces.
int DastMultiBaseField::get_base_ids(uint32_t record, const uint32_t** ids, AceAttach* arena,
                                     uint32_t* buffer, int capacity, uint32_t* from, uint32_t* to,
                                     bool skip_artificial) const {
  if (!is_incr_record(record))
    return main_->get_base_ids(record, ids, arena, buffer, capacity, from, to, skip_artificial);
  const uint32_t* own = nullptr;
  const int n = incr_->get_base_ids(to_incr_record(record), &own, arena, buffer, capacity, from, to,
                                    skip_artificial);
  // from and to bound records, not base ids, so they take the record shift: with record_offset_
  // 100, an own range 3..5 becomes 102..104.
  if (from) *from += record_offset_ - 1;
  if (to) *to += record_offset_ - 1;
  return raise_incr_base_ids(n, own, ids, arena, buffer, capacity);
}

int DastMultiBaseField::get_view_base_ids(uint32_t record, const uint32_t** ids, AceAttach* arena,
                                          uint32_t* buffer, int capacity,
                                          bool skip_artificial) const {
  if (!is_incr_record(record))
    return main_->get_view_base_ids(record, ids, arena, buffer, capacity, skip_artificial);
  const uint32_t* own = nullptr;
  const int n = incr_->get_view_base_ids(to_incr_record(record), &own, arena, buffer, capacity,
                                         skip_artificial);
  // The increment was offered the same buffer, so `own` may already point into it;
  // raise_incr_base_ids copes with that.
  return raise_incr_base_ids(n, own, ids, arena, buffer, capacity);
}

// Turns the increment's own base ids into combined ones and returns their count. The ids are not
// changed inside the field's list, which other readers may share.
int DastMultiBaseField::raise_incr_base_ids(int n, const uint32_t* own, const uint32_t** ids,
                                            AceAttach* arena, uint32_t* buffer,
                                            int capacity) const {
  // An empty list or a negative code goes back as it came, so callers see the same result the
  // field gave.
  if (n <= 0 || !own) {
    if (ids) *ids = own;
    return n;
  }
  // The field's list may lie in its own maps: the raised ids go to the caller's buffer when it
  // is large enough, else to the arena.
  uint32_t* out = buffer && capacity >= n ? buffer : nullptr;
  if (!out) {
    // The arena is needed just when the buffer is missing or too small; a caller with enough
    // buffer may pass null.
    if (!arena) return ACE_ERROR("arena", n, -1);
    out = arena->alloc_array<uint32_t>(static_cast<size_t>(n));
  }
  for (int i = 0; i < n; ++i) {
    // 0 and 0xFFFFFFFF are markers, not positions, and stay as they are: raising 0 would turn it
    // into the increment's first id, and the all-ones value would wrap. With base_offset_ 1000,
    // {0, 7, 0xFFFFFFFF} becomes {0, 1007, 0xFFFFFFFF}. Each slot is read before the same slot is
    // written, so `out` and `own` may be the same array.
    const uint32_t b = own[i];
    out[i] = b == 0 || b == 0xFFFFFFFFu ? b : b + base_offset_;
  }
  if (ids) *ids = out;
  return n;
}

uint32_t DastMultiBaseField::get_entry_id_by_rec_id(uint32_t record) const {
  if (!is_incr_record(record)) return main_->get_entry_id_by_rec_id(record);
  // Entries take the entry shift, not the record shift: with entry_offset_ 50, the increment's
  // entry 1 is the combined entry 50.
  return incr_->get_entry_id_by_rec_id(to_incr_record(record)) + entry_offset_ - 1;
}

const char* DastMultiBaseField::get_string_by_recordid(uint32_t record, uint32_t* from,
                                                       uint32_t* to, AceAttach* arena,
                                                       int display) const {
  if (!is_incr_record(record))
    return main_->get_string_by_recordid(record, from, to, arena, display);
  const char* s = incr_->get_string_by_recordid(to_incr_record(record), from, to, arena, display);
  // The string needs no change, but the record range reported with it is in the increment's
  // numbering and has to be raised.
  if (from) *from += record_offset_ - 1;
  if (to) *to += record_offset_ - 1;
  return s;
}

const char* DastMultiBaseField::get_view_string(uint32_t record, AceAttach* arena,
                                                int display) const {
  return is_incr_record(record) ? incr_->get_view_string(to_incr_record(record), arena, display)
                                : main_->get_view_string(record, arena, display);
}

bool DastMultiBaseField::is_empty_string(uint32_t record) const {
  return is_incr_record(record) ? incr_->is_empty_string(to_incr_record(record))
                                : main_->is_empty_string(record);
}

// The main field is asked first, so a string that both fields hold resolves to its main id. The
// increment's id is returned when the main field gives a negative or all-ones answer.
int64_t DastMultiBaseField::get_base_id(const char* text, AceReporter* rep) const {
  const int64_t id = main_->get_base_id(text, rep);
  if (id >= 0 && id != 0xFFFFFFFFLL) return id;
  const int64_t other = incr_->get_base_id(text, rep);
  // Failure codes must leave before the addition: -1 plus an offset of 1000 would read as the
  // valid main id 999. An increment id of 0 is also returned unshifted.
  if (other <= 0 || other == 0xFFFFFFFFLL) return other;
  return other + base_offset_;
}

// Builds a chain of the main candidate followed by the increment's. Either may be absent, and null
// means that neither field matched or that text or arena was missing.
TeraCand* DastMultiBaseField::get_initial_candidate(const char* text, const char* query,
                                                    AceAttach* arena) const {
  if (!text || !arena) return nullptr;
  TeraCand* first = main_->get_initial_candidate(text, query, arena);
  TeraCand* second = incr_->get_initial_candidate(text, query, arena);
  // The mark tells later steps, such as fs_resolve and get_info_list, that the infos are in the
  // increment's numbering. At this stage they are base ids, hence the base offset.
  if (second) second->incr_shift = base_offset_;
  if (!first) return second;
  first->next = second;
  return first;
}

// Copies the hits of both fields into one arena array, main records first, with the increment's
// raised to combined records. On a negative result from either field that code is returned and
// *records is left unset.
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
    // The pointer is taken after the call, because filling the vector may move its storage. It
    // stays valid until the copy below, as the vector lives to the end of the method.
    a = live.data();
  } else {
    n = main_->get_records_by_string(text, &a, arena, rep);
  }
  if (n < 0) return n;
  const int m = incr_->get_records_by_string(text, &b, arena, rep);
  if (m < 0) return m;
  // At least one slot is allocated, so the caller gets an array even when there are no hits and
  // the count is 0.
  uint32_t* out = arena->alloc_array<uint32_t>(static_cast<size_t>(n + m > 0 ? n + m : 1));
  for (int i = 0; i < n; ++i) out[i] = a[i];
  for (int i = 0; i < m; ++i) out[n + i] = from_incr_record(b[i]);
  *records = out;
  return n + m;
}

// Adds up the two counts. A negative value from either field is returned as it is, so an error is
// not hidden in the sum.
int64_t DastMultiBaseField::get_total_count(const char* query, AceReporter* rep) const {
  const int64_t a = main_->get_total_count(query, rep);
  if (a < 0) return a;
  const int64_t b = incr_->get_total_count(query, rep);
  if (b < 0) return b;
  return a + b;
}

// Yields up to two base id ranges, the main field's first, and returns how many were filled. A
// result of zero or less from a field counts as no range, so the increment's range can end up in
// slot 0.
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
    // Both bounds are base ids and take the full offset: with base_offset_ 1000, an own range 5..9
    // becomes 1005..1009.
    f[n] = a + base_offset_;
    t[n] = b + base_offset_;
    ++n;
  }
  *from = f;
  *to = t;
  return n;
}

TeraCand* DastMultiBaseField::get_empty_candidate(AceAttach* arena) const {
  TeraCand* first = main_->get_empty_candidate(arena);
  // A frequent main candidate is returned alone, without the increment's being asked for or
  // linked.
  if (first && first->is_frequent()) return first;
  TeraCand* second = incr_->get_empty_candidate(arena);
  // The empty value's candidate refers to entries, so it carries the entry shift, unlike the one
  // made in get_initial_candidate.
  if (second) second->incr_shift = entry_offset_ - 1;
  if (!first) return second;
  TeraCand* tail = first;
  while (tail->next) tail = tail->next;
  // The main field may return several linked candidates, so the increment's goes after the last
  // one and none of them is lost.
  tail->next = second;
  return first;
}

// Adds one candidate for the empty value per field, both with info 0 and the same shown text;
// incr_shift is what tells them apart. Returns the sum of the two add results, or -1 if either
// failed.
int DastMultiBaseField::scan_empty_string(int quality, TeraResult* result, const char* text) const {
  if (!result) return ACE_ERROR("result", -1, -1);
  result->low_first();
  const char* shown = "";
  if (result->flags & TERA_RESULT_APPEND_QUERY) {
    std::string joined = std::string(kTeraBlankString) + "|" + (text ? text : "");
    // The joined text is copied into the result's arena because the local string ends with this
    // block, while the candidates keep pointing at the text.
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
                                                     int empty_quality, AceReporter* rep) const {
  // Scans and resolves the query in both fields, then merges the increment's graph into the main
  // one. The order matters: resolve each graph in its field's own ids, apply the exact settings,
  // shift the increment's candidates, merge. The caller owns the returned graph.
  TimerScope section("FULL_SCAN");
  AceTimer* timer = AceTimer::get(main_->get_name());
  // The timer is stopped by hand on every path out, so a new early return added below needs its
  // own stop.
  const bool timed = timer && timer->enabled;
  if (timed) timer->start();
  std::unique_ptr<TeraScanGraph> graph(main_->full_scan(query, call, empty_quality, rep));
  if (!graph) {
    if (timed) timer->stop();
    return ACE_ERROR("main->full_scan(query)", -1, nullptr);
  }
  std::unique_ptr<TeraScanGraph> other(incr_->full_scan(query, call, empty_quality, rep));
  if (!other) {
    if (timed) timer->stop();
    return ACE_ERROR("incr->full_scan(query)", -1, nullptr);
  }
  // The main field resolves with base offset 0 and the increment with base_offset_, while both
  // share the one quality cache.
  if (main_->resolve(graph.get(), cache, 0) < 0 ||
      incr_->resolve(other.get(), cache, base_offset_) < 0) {
    if (timed) timer->stop();
    return ACE_ERROR("resolve(graphs)", -1, nullptr);
  }
  if (call == DastOptions::EXACT) {
    // Both graphs need the same settings before the merge, or the two halves of the result would
    // follow different matching rules.
    graph->set_next_value(0);
    other->set_next_value(0);
  }
  if (force_exact) {
    graph->force_exact();
    other->force_exact();
  }
  // After resolution the candidates hold entries, so the entry shift applies here; detect, which
  // does not resolve, uses the base offset.
  other->set_cand_offset(entry_offset_ - 1);
  (void)DastMultiBase::merge_graphs(graph.get(), other.get(), entry_offset_ - 1);  // both are there
  if (timed) timer->stop();
  return graph.release();
}

// Merges the unresolved detection graphs of both fields, with the increment's candidates shifted
// as base ids. Without a main graph the increment's is returned alone, already shifted; without an
// increment graph the result is null.
TeraScanGraph* DastMultiBaseField::detect(const char* query, DastOptions::Call call,
                                          AceReporter* rep) const {
  std::unique_ptr<TeraScanGraph> graph(main_->detect(query, call, rep));
  std::unique_ptr<TeraScanGraph> other(incr_->detect(query, call, rep));
  if (!other) return nullptr;
  other->set_cand_offset(base_offset_);
  if (!graph) return other.release();
  (void)DastMultiBase::merge_graphs(graph.get(), other.get(), base_offset_);  // both are there
  return graph.release();
}

// Resolves each field's candidates in that field and merges them back into *result. Increment
// candidates are recognised by a non-zero incr_shift, moved into a second result, resolved there
// in their own ids and marked again with the entry shift. *result may be replaced by the call, so
// callers must read it again afterwards.
int DastMultiBaseField::fs_resolve(TeraResult** result, DastFlexCache* flex, int start, int end,
                                   int skip_primary) const {
  if (!result || !*result) return ACE_ERROR("result && *result", -1, -1);
  TeraResult* in = *result;
  // With no increment candidate the whole result is the main field's and no second result is
  // built.
  if (!in->find_any([](int, const TeraCand* c) { return c->incr_shift != 0; }))
    return main_->fs_resolve_internal(result, flex, start, end, skip_primary, 0);
  // The increment's candidates (an id offset) into a result of their own, at their qualities,
  // each part in its group's order.
  auto other = std::make_unique<TeraResult>(in->query_string, *in);
  other->set_flags(*in);
  // The second result gets its own reference to the query, released from the holder into
  // add_query, so both results can drop theirs independently.
  if (in->query) other->add_query(in->share_query().release(), 1);
  in->clear_summary_cand();
  int moved = 0;
  // Refuses only a missing result.
  (void)in->move_cands_from(in, TeraMoveOrder::kAdded, [&](int q, TeraCand* c) {
    // Returning the quality leaves a main candidate where it is. The other two codes take the
    // candidate out of this result, either discarded or now held by `other`.
    if (!c->incr_shift) return q;
    // Tested after the shift check, so just an increment candidate that spans all records is
    // discarded; a main one stays in the result.
    if (is_always_hits(*c)) return kTeraMoveDrop;
    // The increment resolves its own ids; the offset comes back after the resolution.
    c->incr_shift = 0;
    other->add(q, c);
    ++moved;
    return kTeraMoveTaken;
  });
  // The main field may swap the object behind `result`, so `in` must not be used from here on; the
  // merge below goes through *result.
  const int a = main_->fs_resolve_internal(result, flex, start, end, skip_primary, 0);
  if (a < 0) return ACE_ERROR("main->fs_resolve(result)", a, -1);
  // Zero when the increment's candidates were all dropped as always-hits, which leaves nothing for
  // the increment to resolve.
  if (!moved) return a;
  // The increment may replace its result too, so ownership is let go for the call and taken back
  // from whatever `own` points to afterwards. This is done before the error check, so a failure
  // does not leak it.
  TeraResult* own = other.release();
  const int b = incr_->fs_resolve_internal(&own, flex, start, end, skip_primary, base_offset_);
  other.reset(own);
  if (b < 0) return ACE_ERROR("incr->fs_resolve(result)", b, -1);
  // The candidates held base ids before the resolution and hold entries now, so the mark that
  // comes back is the entry shift rather than the one they arrived with.
  other->set_incr_shift(entry_offset_ - 1);
  if (DastMultiBase::merge_results(*result, other.get(), base_offset_) < 0)
    return ACE_ERROR("merge_results(fs_resolve)", -1, -1);
  // Both values are non-negative flag sets at this point, so they are combined bit by bit and not
  // added.
  return a | b;
}

TeraQuery* DastMultiBaseField::create_amortized_query(DastOptions::Call call,
                                                      const TeraScanGraph* graph) const {
  // The holders own the two new queries. The combined query takes references of its own, so when
  // the holders let go on return it is left with one on each part.
  TeraQueryRef a = TeraQueryRef::adopt(main_->create_amortized_query(call, graph));
  TeraQueryRef b = TeraQueryRef::adopt(incr_->create_amortized_query(call, graph));
  auto* main = dynamic_cast<TeraAmortizedQuery*>(a.get());
  auto* incr = dynamic_cast<TeraAmortizedQuery*>(b.get());
  // A cast from null gives null, so this covers both a field that made no query and one that made
  // a query of another kind.
  if (!main || !incr) return nullptr;
  return new TeraMultiAmortizedQuery(main, incr, base_offset_);
}

// Counts candidates over a record set that is cut at record_offset_: the main part goes to the
// main field, the rest to the increment, whose candidates are collected separately, given the
// entry shift and merged into `result`.
int DastMultiBaseField::get_cands(DastInfoListCache* context, int n, TeraResult* result,
                                  bool keep_empty, char separator) const {
  if (!context || !result) return ACE_ERROR("context && result", -1, -1);
  // The split has to be set before cut(), which prepares the per-field caches read below.
  context->set_split(record_offset_);
  if (context->cut() < 0) return ACE_ERROR("context->cut()", -1, -1);
  int flags = main_->get_cands(context->main_cache.get(), n, result, keep_empty, separator);
  // An error or a reached maximum ends the count here, so in that case `result` holds main
  // candidates without the increment's.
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

// Adds the entry counts of the two halves of the record set. Entries of the two fields have
// separate id ranges, so none is counted twice. Without a main info map the size of the source set
// is returned, or -1 when there is no source.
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

// Records of a candidate in combined ids. Three cases: a marked candidate belongs wholly to the
// increment, an unmarked one without increment entries is left to the main field, and an unmarked
// one holding entries of both is split, read in two parts and united.
DastInfoList* DastMultiBaseField::get_info_list(const TeraCand* cand, AceAttach* arena) const {
  if (!arena) return ACE_ERROR("arena", -1, nullptr);
  const uint32_t* ids = nullptr;
  const int n = cand ? cand->get(&ids) : 0;
  // No candidate or no infos gives an empty list, not null, so callers can take null as a failure.
  if (n <= 0 || !ids) return new (arena) DastInfoList(0, nullptr, false);
  const uint32_t records = record_offset_ - 1;
  if (cand->incr_shift) {
    // The infos are the increment's own.
    DastInfoList* list = incr_->get_info_list(cand, arena);
    if (!list) return ACE_ERROR("incr->get_info_list(cand)", n, nullptr);
    if (shift_list(list, records, arena) < 0) return ACE_ERROR("shift(records)", n, nullptr);
    return list;
  }
  // Record ranges and frequent candidates as the main field reads them.
  if ((n >= 3 && ids[0] == 0) || cand->is_frequent()) return main_->get_info_list(cand, arena);
  // Entries from E0 on are the increment's (a candidate that holds both fields' entries).
  const uint32_t split = entry_offset_;
  // Counting first gives the exact size of the increment's array and shows whether a split is
  // needed at all.
  int past = 0;
  for (int i = 0; i < n; ++i) past += ids[i] >= split ? 1 : 0;
  if (!past || !main_map_ || !incr_map_) return main_->get_info_list(cand, arena);
  uint32_t* mine = arena->alloc_array<uint32_t>(static_cast<size_t>(n));
  uint32_t* theirs = arena->alloc_array<uint32_t>(static_cast<size_t>(past));
  int a = 0, b = 0;
  for (int i = 0; i < n; ++i) {
    // Entries are sorted out by owner and the increment's lowered to its own ids. With
    // entry_offset_ 50, {3, 50, 53} gives {3} for the main field and {1, 4} for the increment.
    if (ids[i] < split)
      mine[a++] = ids[i];
    else
      theirs[b++] = ids[i] - (split - 1);
  }
  // Starts empty and is filled by union, so it makes no difference when the candidate has no main
  // entries.
  auto* out = new (arena) DastInfoList(0, nullptr, false);
  if (a > 0) {
    const TeraCand part(a, mine, cand->string);
    DastInfoList* list = main_->get_info_list(&part, arena);
    if (!list || out->union_with(*list, arena) < 0)
      return ACE_ERROR("main->get_info_list(entries)", a, nullptr);
  }
  const TeraCand part(b, theirs, cand->string);
  DastInfoList* list = incr_->get_info_list(&part, arena);
  // The shift must come before the union: until then the list is in the increment's records, which
  // would be mistaken for main records of the same number.
  if (!list || shift_list(list, records, arena) < 0 || out->union_with(*list, arena) < 0)
    return ACE_ERROR("incr->get_info_list(entries)", b, nullptr);
  return out;
}

// Raises a record list to combined ids. Returns a negative value on failure.
int DastMultiBaseField::shift_list(DastInfoList* list, uint32_t shift, AceAttach* arena) {
  // A reference list is turned into one that holds its ids first. The type is read again on the
  // next line because this step may change it.
  if (list->type == DastInfoList::kReference && list->ensure_no_reference(arena) < 0) return -1;
  if (list->type != DastInfoList::kFromTo)
    return list->apply_offset(static_cast<int32_t>(shift), arena);
  // Range ends past the last id stay there.
  if (list->count <= 0) return 0;
  // The raised range goes to a new array, since list->ids may be memory that belongs to the field
  // or to a candidate. With shift 99, [1, 0xFFFFFFFF] becomes [100, 0xFFFFFFFF]; a plain addition
  // would wrap the end to 98.
  uint32_t* out = arena->alloc_array<uint32_t>(static_cast<size_t>(list->count));
  for (int i = 0; i < list->count; ++i)
    out[i] = list->ids[i] >= 0xFFFFFFFFu - shift ? 0xFFFFFFFFu : list->ids[i] + shift;
  list->ids = out;
  return 0;
}

DastInfoIterator* DastMultiBaseField::create_info_iterator(const TeraCand* cand,
                                                           AceAttach* arena) const {
  // An empty candidate still gives an iterator, over an empty list; null stands for a failed
  // lookup.
  const DastInfoList* list = get_info_list(cand, arena);
  return list ? list->create_iterator() : nullptr;
}

// Makes the hit list of one candidate in combined records. A main candidate is handed to the main
// field. For an increment candidate the form decides: ranges get a raised copy, entries are read
// through the increment's map with the record shift applied by the list.
HitList* DastMultiBaseField::create_hitlist(int* count, const TeraCand* cand, int quality,
                                            int weight, uint64_t mask, int slot, int order_key,
                                            int order_key2, int point_mode,
                                            bool force_events) const {
  if (!count) return ACE_ERROR("count", -1, nullptr);
  const uint32_t* ids = nullptr;
  const int n = cand ? cand->get(&ids) : 0;
  *count = ids ? n : 0;
  // Null with *count at 0 means that there is nothing to read, not that something failed.
  if (*count <= 0) return nullptr;
  if (!cand->incr_shift)
    return main_->create_hitlist(count, cand, quality, weight, mask, slot, order_key, order_key2,
                                 point_mode, force_events);
  const uint32_t shift = record_offset_ - 1;
  // Reads the candidate's infos as a list, to learn whether they are ranges or entries.
  const DastInfoList set(*cand);
  if (set.count <= 0) return nullptr;
  if (set.type == DastInfoList::kFromTo)
    return new ShiftedRangeList(set, shift, quality, weight, mask, slot, order_key, order_key2);
  // The increment's entries (the candidate's infos, in its own space) through its own info
  // map; it takes no instant entries. The list reads the candidate's ids in place.
  return HitList::make_hit_iterator(cand, shift, incr_map_, nullptr, quality, weight, mask, slot,
                                    order_key, order_key2, point_mode, force_events);
}

int DastMultiBaseField::get_limits(LimitsContainer* container, const char* query,
                                   AceAttach* arena) const {
  if (!container) return ACE_ERROR("container", -1, -1);
  const int a = main_->get_limits(container, query, arena);
  if (a < 0) return ACE_ERROR("main->get_limits(query)", a, -1);
  // Both fields append to the same container, so this count marks where the increment's items
  // start. The loop below raises just those; the main items keep their ids.
  const int first = container->count;
  const int b = incr_->get_limits(container, query, arena);
  if (b < 0) return ACE_ERROR("incr->get_limits(query)", b, -1);
  for (int i = first; i < container->count; ++i) {
    container->items[i].from_id += base_offset_;
    container->items[i].to_id += base_offset_;
  }
  return a + b;
}

// Counts one limit item in the field it belongs to, over that field's half of the record set.
// Items are expected in the numbering that get_limits produces.
TeraCand* DastMultiBaseField::limit_cand(DastInfoListCache* context, const LimitStruct* item,
                                         AceAttach* arena) const {
  if (!context || !item) return ACE_ERROR("context && item", -1, nullptr);
  context->set_split(record_offset_);
  if (context->cut() < 0) return ACE_ERROR("context->cut()", -1, nullptr);
  TeraCand* cand;
  // An item that ends exactly at base_offset_ is still the main field's, whose ids all lie below
  // it. Anything that ends higher goes to the increment.
  if (item->to_id > base_offset_) {
    LimitStruct own = *item;
    // A copy is lowered, so the caller's item is not changed. With base_offset_ 1000, {1000, 1005}
    // becomes {0, 5}; a start below the split is set to 0 because an unsigned subtraction would
    // wrap.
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
  // A main record sorts by its own key with secondary 0, which puts it ahead of increment strings
  // that fall just after it.
  if (!is_incr_record(record)) {
    *key = main_->get_lexicographic_sort_key(record, nullptr, nullptr, arena, rep);
    return;
  }
  const uint32_t own = to_incr_record(record);
  const char* text = incr_->get_string_by_recordid(own, nullptr, nullptr, arena,
                                                   static_cast<int>(AliasDisplay::ALL));
  // Without a string both keys stay 0.
  if (!text) return;
  const uint32_t incr_key = incr_->get_lexicographic_sort_key(own, nullptr, nullptr, arena, rep);
  // The increment's keys are not comparable with the main field's, so the string is placed among
  // the main strings and its own key serves to order it there.
  get_string_sort_keys(text, incr_key, key, secondary, arena);
}

// Gives an increment string a place in the main sort order: the main key it belongs at, plus a
// secondary that orders increment strings sharing that place. Suppose main strings "a" and "c"
// have keys 10 and 20, and "b" has increment key 4: it gets (10, 4), after "a" at (10, 0) and
// before "c" at (20, 0).
void DastMultiBaseField::get_string_sort_keys(const char* text, uint32_t incr_key, uint32_t* key,
                                              uint32_t* secondary, AceAttach* arena) const {
  *key = 0;
  *secondary = 0;
  // A string the main field also holds takes the main key with secondary 0, so equal values from
  // both fields tie and can be grouped.
  const int64_t id = main_->get_base_id(text, nullptr);
  if (known(id)) {
    const uint32_t k = main_->get_lexicographic_sort_key(static_cast<uint32_t>(id));
    // Key 0 is not taken as a hit; the string is then placed by its neighbours below.
    if (k >= 1) {
      *key = k;
      return;
    }
  }
  *secondary = incr_key;
  // Looks for the main string on the lower side of the text, whose key becomes the primary one.
  const int64_t below = main_->get_limit_item(text, -1, 0);
  if (known(below)) {
    *key = main_->get_lexicographic_sort_key(static_cast<uint32_t>(below));
    if (main_->has_in_index_storage()) {
      const char* s = main_->get_string_by_baseid(static_cast<uint32_t>(below), arena);
      // The neighbour can be the same string, in which case the secondary goes back to 0 so that
      // the two compare as equal.
      if (s && std::strcmp(s, text) == 0) *secondary = 0;
    }
  } else if (*text && main_->get_limit_item(text, 1, 0) < 0 && base_offset_ > 0) {
    // Past every main string.
    *key = main_->get_lexicographic_sort_key(base_offset_ - 1);
  }
  // Otherwise the string sorts before every main string but the empty one: key 0, after the
  // empty values by its own key.
}

// Computes one 64-bit sort key per record from its context value. The sorter is rebuilt once per
// field, with limits and filter cut to that field's ids; each record is then asked of its own
// side, and the value it yields is turned into a main key, or a main key plus secondary for the
// increment.
int DastMultiBaseField::get_context_sort_keys(const uint32_t* records, int count,
                                              const ContextSorter& sorter,
                                              const DastContextMap* main_map,
                                              const DastContextMap* incr_map, uint32_t member_split,
                                              uint64_t* keys) const {
  // The side limits live here, so they are declared before the sorters that point at them.
  std::vector<LimitStruct> items[2];
  if (sorter.limits)
    for (int i = 0; i < sorter.limits->count; ++i) {
      // Works on a copy, as the lowering must not reach the caller's limits. The split rule is the
      // same as in limit_cand.
      LimitStruct item = sorter.limits->items[i];
      // As `get_limits` gives them: the increment's items lie past B.
      if (item.to_id > base_offset_) {
        item.from_id = item.from_id > base_offset_ ? item.from_id - base_offset_ : 0;
        item.to_id -= base_offset_;
        items[1].push_back(item);
      } else {
        items[0].push_back(item);
      }
    }
  const DastBaseField* fields[2] = {main_, incr_};
  const DastContextMap* maps[2] = {main_map, incr_map};
  std::unique_ptr<ContextSorter> sides[2];
  for (int s = 0; s < 2; ++s) {
    sides[s].reset(make_sorter_like(sorter));
    if (!sides[s]) return ACE_ERROR("a context sorter of a known kind", -1, -1);
    // Each side gets its own context map, if there is one, since the two fields' records are
    // numbered separately.
    fields[s]->init_context_sorter(sides[s].get(),
                                   maps[s] ? new AbstractionsMapping(maps[s]) : nullptr);
    if (sorter.limits) {
      auto* limits = new LimitsContainer;
      limits->count = limits->capacity = static_cast<int>(items[s].size());
      // The container points into the vector's storage, so items[s] must not grow after this.
      limits->items = items[s].data();
      sides[s]->set_limits(limits);
    }
  }
  // The filter cut as the records it holds are: a limit sorter's at the split of the sorted
  // records, an abstraction sorter's (the members) at the split of the member records.
  std::unique_ptr<DastInfoListCache> filter;
  if (sorter.filter && sorter.filter->is_unrestricted()) {
    // An unrestricted filter excludes nothing on either side, so it is shared as it is instead of
    // being cut.
    sides[0]->filter = sides[1]->filter = sorter.filter;
  } else if (sorter.filter) {
    filter = std::make_unique<DastInfoListCache>(sorter.filter);
    filter->set_split(dynamic_cast<const LimitSorter*>(&sorter) ? record_offset_ : member_split);
    if (filter->cut() < 0) return ACE_ERROR("cut(sorter.filter)", -1, -1);
    // These point into `filter`, which therefore has to stay alive until the last get_key call
    // below.
    sides[0]->filter = &filter->main_part;
    sides[1]->filter = &filter->increment_part;
  }
  AceAttach scratch;
  for (int i = 0; i < count; ++i) {
    const uint32_t r = records[i];
    const bool incr = is_incr_record(r);
    // The bool picks the side: 0 for main, 1 for the increment. The record is lowered to match
    // that side's numbering.
    const uint32_t value = sides[incr]->get_key(incr ? to_incr_record(r) : r);
    if (value == ContextSorter::kNoKey) {
      // The largest possible key sends records without a context value behind those that have one
      // in ascending order.
      keys[i] = UINT64_MAX;
      continue;
    }
    uint32_t key = 0, secondary = 0;
    if (!incr) {
      key = main_->get_lexicographic_sort_key(value);
    } else {
      // The text is needed for one pass of the loop, so its memory is reused instead of growing
      // with the number of records.
      scratch.release();
      const char* text = incr_->get_string_by_baseid(value, &scratch);
      if (text)
        get_string_sort_keys(text, incr_->get_lexicographic_sort_key(value), &key, &secondary,
                             &scratch);
    }
    // The primary key fills the high half, so comparing the packed numbers compares it first and
    // the secondary on ties: key 10 with secondary 4 gives 0xA00000004.
    keys[i] = static_cast<uint64_t>(key) << 32 | secondary;
  }
  return 0;
}

uint64_t DastMultiBaseField::get_lexicographic_sort_key(uint32_t record, AceAttach* arena,
                                                        AceReporter* rep) const {
  uint32_t key = 0, secondary = 0;
  get_sort_keys(record, &key, &secondary, arena, rep);
  // Packed in the same way as the keys of get_context_sort_keys.
  return static_cast<uint64_t>(key) << 32 | secondary;
}

// Two records of one field are compared by that field. A mixed pair has no common key, so the
// strings are fetched and compared with the main field's collation, and the result is reduced to
// -1, 0 or 1. A missing string counts as empty.
int DastMultiBaseField::compare_lexicographic(uint32_t a, uint32_t b) const {
  const bool ia = is_incr_record(a), ib = is_incr_record(b);
  if (!ia && !ib) return main_->compare_lexicographic(a, b);
  if (ia && ib) return incr_->compare_lexicographic(to_incr_record(a), to_incr_record(b));
  // Holds both strings and must live until the comparison is done.
  AceAttach arena;
  const char* sa =
      get_string_by_recordid(a, nullptr, nullptr, &arena, static_cast<int>(AliasDisplay::ALL));
  const char* sb =
      get_string_by_recordid(b, nullptr, nullptr, &arena, static_cast<int>(AliasDisplay::ALL));
  const int c = main_->compare_collation(sa ? sa : "", sb ? sb : "", 0);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

// Works out the keys of the given records up front and returns a comparison that looks them up in
// two tables. It is valid for these records and for as long as the arena lives, since the tables
// and all the compare objects lie in it.
AceCompareFunction* DastMultiBaseField::get_compare_function(const uint32_t* records, int count,
                                                             AceAttach* arena, int, ContextSorter*,
                                                             const DastContextMap*,
                                                             AceReporter* rep) const {
  // Null tells the caller that there is no comparison to be had: no records, no arena, or a field
  // that cannot sort.
  if (!records || count <= 0 || !arena || !can_sort()) return nullptr;
  uint32_t lo = records[0], hi = records[0];
  for (int i = 1; i < count; ++i) {
    lo = std::min(lo, records[i]);
    hi = std::max(hi, records[i]);
  }
  // The tables are indexed by int32, so a larger record would turn into a negative index.
  if (hi > 0x7FFFFFFFu)
    return ACE_ERROR("records within a key table", static_cast<int>(hi), nullptr);
  // The table covers lo to hi, the smallest and largest record given, so the records may come in
  // any order and with gaps.
  auto table = [&]() {
    auto* t = in_arena<DastKeyTable>(arena, static_cast<int32_t>(lo), static_cast<int32_t>(hi), 0u);
    // The table was placed without a destructor call, so its own storage is registered with the
    // arena here.
    arena->acquire(&t->own);
    t->alloc_arena = arena;
    return t;
  };
  DastKeyTable* keys = table();
  DastKeyTable* secondaries = table();
  AceAttach scratch;
  for (int i = 0; i < count; ++i) {
    uint32_t key = 0, secondary = 0;
    // Strings read for increment records go to the scratch arena, as just the numbers are kept in
    // the tables. A record that is listed twice writes the same keys again.
    get_sort_keys(records[i], &key, &secondary, &scratch, rep);
    keys->at(static_cast<int32_t>(records[i])) = key;
    secondaries->at(static_cast<int32_t>(records[i])) = secondary;
  }
  // Wraps one table as a comparison step: table_key finds the record's key in the table passed as
  // data.
  auto step = [&](DastKeyTable* t) {
    auto* key = in_arena<DastSortKey>(arena);
    key->function = table_key;
    key->data = t;
    key->table = t;
    return in_arena<AceKeyWrapperCompare>(arena, key);
  };
  auto** parts = arena->alloc_array<AceCompareFunction*>(2);
  // The primary keys must come first. Increment strings share the primary key of the main string
  // below them, and the secondary table separates them.
  parts[0] = step(keys);
  parts[1] = step(secondaries);
  return in_arena<AceMultiCompare>(arena, parts, 2);
}

// --- instant update: the main field only --------------------------------------------------------

int DastMultiBaseField::instant_extend(AceFileMapMem* map, unsigned int a, unsigned int b) {
  // main_ is a pointer to const, so the calls in this section that change the field cast that
  // away. The language allows this as long as the field object itself was not created const.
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
uint32_t DastMultiBaseField::snapshot_len() const {
  return main_->snapshot_len();
}
int DastMultiBaseField::create_snapshot(SnapshotIter* iter) const {
  return main_->create_snapshot(iter);
}
int DastMultiBaseField::activate_snapshot(SnapshotIter* iter) {
  return const_cast<DastBaseField*>(main_)->activate_snapshot(iter);
}
int DastMultiBaseField::release_snapshot() {
  const int rc = const_cast<DastBaseField*>(main_)->release_snapshot();
  // A failure is reported here and becomes -1, whereas the neighbouring calls pass the main
  // field's code on unchanged.
  return rc < 0 ? ACE_ERROR("main->release_snapshot()", rc, -1) : rc;
}
int DastMultiBaseField::clean_snapshot(SnapshotIter* iter) {
  return const_cast<DastBaseField*>(main_)->clean_snapshot(iter);
}

// Sort keys of a base field: the key functions, the key table of context sorts and the
// lexicographic comparison of records and base ids.

#include <algorithm>
#include <memory>
#include <new>
#include <unordered_map>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_idmap.h"
#include "kernel/ace/ace_inst_sort_tree.h"
#include "kernel/dast/count/dast_context_sorter.h"
#include "kernel/dast/field/dast_field.h"
#include "kernel/dast/field/dast_field_ext.h"
#include "kernel/dast/frame/dast_sort_key.h"
#include "kernel/dast/records/dast_info_map.h"
#include "kernel/tera/result/tera_result.h"

namespace {

// Gives records and base ids 32-bit keys whose numeric order stands for the string order of the
// field. A sort calls `get_compare_function`, which wraps the `DastSortKey` chosen by
// `get_sort_key`: a function, the data it reads and a `third` value. Without instant update an id
// can serve as its own key; with it, new strings have ids past the built ones, so keys come from
// `instant_ext_` or from ranks made with `comp_lex_by_base_id`. 0xFFFFFFFF marks a record without
// value and, as the largest key, stands last. Keys and tables live in the caller's arena, which
// must outlast them.
constexpr uint32_t kNone = 0xFFFFFFFFu;

// Nothing here runs the destructor of `T`, so a type that holds memory of its own must hand it to
// the arena, as the key tables do through `acquire`.
template <class T, class... Args>
T* in_arena(AceAttach* arena, Args&&... args) {
  return new (arena->alloc(static_cast<int64_t>(sizeof(T)))) T(std::forward<Args>(args)...);
}

uint32_t field_key(uint32_t record, const void* data, uint32_t) {
  return static_cast<const DastBaseField*>(data)->get_lexicographic_sort_key(
      record, nullptr, nullptr, nullptr, nullptr);
}

// Takes the record number itself as the entry id, so it fits only a field without an info map.
uint32_t entry_key(uint32_t record, const void* data, uint32_t) {
  return static_cast<const AceIdMap*>(data)->get_first(record);
}

// The items may lie in the scratch arena, which dies on return, so the first one is read out by
// value. A record without items gets 0, not `kNone`.
uint32_t method_key(uint32_t record, const void* data, uint32_t) {
  auto* method = const_cast<DastBaseMethod*>(static_cast<const DastBaseMethod*>(data));
  AceAttach scratch;
  uint32_t* items = nullptr;
  const int n = method->get_items(record, &items, &scratch);
  return n > 0 && items ? items[0] : 0;
}

// The bounds are tested in 64 bits before the cast, because a record above 0x7FFFFFFF would turn
// negative as an `int32_t`. A record outside the table's span gets 0.
uint32_t step_key(uint32_t record, const void* data, uint32_t) {
  auto* table = const_cast<DastKeyTable*>(static_cast<const DastKeyTable*>(data));
  if (static_cast<int64_t>(record) < table->lo || static_cast<int64_t>(record) > table->hi)
    return 0;
  return table->at(static_cast<int32_t>(record));
}

// The first item of a method id; 0 when it has none.
uint32_t first_item(DastBaseMethod* method, uint32_t id) {
  return method ? method_key(id, method, 0) : 0;
}

// Under instant update: a key table of the records' ranks by their first base ids in the
// field's order (records ascending); null when the records do not fit a table.
DastKeyTable* instant_rank_table(const DastBaseField& field, const uint32_t* records, int count,
                                 AceAttach* arena) {
  // The span is read from the two ends, so the records must be ascending and `count` at least 1:
  // 10, 12, 40 give a table over 10 to 40.
  const uint32_t lo = records[0], hi = records[count - 1];
  if (lo > 0x7FFFFFFFu || hi > 0x7FFFFFFFu || hi < lo) return nullptr;
  std::vector<uint32_t> firsts(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i)
    firsts[static_cast<size_t>(i)] = field.get_first_base_id(records[i]);
  // Ids are made distinct by number first, so the costly string comparison runs once per id, not
  // once per record.
  std::vector<uint32_t> order(firsts);
  std::sort(order.begin(), order.end());
  order.erase(std::unique(order.begin(), order.end()), order.end());
  std::stable_sort(order.begin(), order.end(),
                   [&](uint32_t x, uint32_t y) { return field.comp_lex_by_base_id(x, y) < 0; });
  std::unordered_map<uint32_t, uint32_t> rank;
  uint32_t r = 0;
  for (size_t i = 0; i < order.size(); ++i) {
    // The rank rises only where neighbours differ, so ids that compare equal share one: for 7, 9,
    // 12 with 7 and 9 equal, the ranks are 0, 0, 1.
    if (i > 0 && field.comp_lex_by_base_id(order[i - 1], order[i]) != 0) ++r;
    // A missing id keeps `kNone` instead of a rank, so its records still read as having no value.
    rank[order[i]] = order[i] == kNone ? kNone : r;
  }
  auto* table =
      in_arena<DastKeyTable>(arena, static_cast<int32_t>(lo), static_cast<int32_t>(hi), 0u);
  arena->acquire(&table->own);
  table->alloc_arena = arena;
  for (int i = 0; i < count; ++i)
    table->at(static_cast<int32_t>(records[i])) = rank[firsts[static_cast<size_t>(i)]];
  return table;
}

}  // namespace

// Tests instant update first; there the sorter, the mode and the context map play no part.
// Otherwise, with neither sorter nor info map the key is looked up per record, and in the
// remaining cases the keys are written into a table. `records` must be ascending, since their span
// is taken from the first and the last.
DastSortKey* DastBaseField::get_sort_key(const uint32_t* records, int count, AceAttach* arena,
                                         int mode, ContextSorter* sorter,
                                         const DastContextMap* context_map,
                                         AceReporter* rep) const {
  if (count < 1 || !records || !arena || !can_sort()) return nullptr;
  auto* key = in_arena<DastSortKey>(arena);
  if (instant_active()) {
    // This per-record key is the fallback, returned when the records do not fit a rank table.
    key->function = field_key;
    key->data = this;
    // The guard keeps a field without base ids from wrapping 0 - 1 to 0xFFFFFFFF. The value stays
    // in place when the rank table takes over below.
    key->third = get_lexicographic_sort_key(num_all_base_ids_ > 0 ? num_all_base_ids_ - 1 : 0);
    // The instant keys of one gap between two built strings run into the next built string's
    // key once the gap holds 64 strings: the records get the ranks of their first base ids in
    // the field's order instead, which never collide.
    DastKeyTable* ranks = instant_rank_table(*this, records, count, arena);
    if (!ranks) return key;
    key->function = step_key;
    key->data = ranks;
    key->table = ranks;
    return key;
  }
  // Without an info map the records are entry ids already. When there is no `entry_to_base_`,
  // `method_` must be set, as it is dereferenced.
  if (!sorter && !info_map_) {
    if (entry_to_base_) {
      key->function = entry_key;
      key->data = entry_to_base_.get();
      key->third = entry_to_base_->num_slots();
    } else {
      key->function = method_key;
      key->data = method_.get();
      key->third = static_cast<uint32_t>(method_->get_num_items());
    }
    return key;
  }
  const uint32_t lo = records[0], hi = records[count - 1];
  if (lo > 0x7FFFFFFFu || hi > 0x7FFFFFFFu || hi < lo)
    return ACE_ERROR("records ascending within the id range", -1, nullptr);
  auto* table =
      in_arena<DastKeyTable>(arena, static_cast<int32_t>(lo), static_cast<int32_t>(hi), 0u);
  // The table's own blocks go to the caller's arena with its pages, so it needs no destructor.
  arena->acquire(&table->own);
  table->alloc_arena = arena;
  // `info_map_` is not null when `kind()` is called: the branch above has returned if both it and
  // the sorter were missing. Only a `kSingle` map is read directly, one entry per record; other
  // kinds need a sorter to settle on one key.
  if (sorter || info_map_->kind() != DastInfoMap::kSingle) {
    // Owns only a sorter made here, and just until its keys are in the table; a sorter passed in
    // stays the caller's.
    std::unique_ptr<ContextSorter> made;
    if (!sorter) {
      // Without a sorter and without an abstraction mode there is nothing to ask.
      made.reset(get_context_sorter(mode));
      if (!made) return nullptr;
      init_context_sorter(made.get(), new AbstractionsMapping(context_map));
      sorter = made.get();
    }
    for (int i = 0; i < count; ++i)
      table->at(static_cast<int32_t>(records[i])) = sorter->get_key(records[i]);
  } else {
    // The range starts out empty (from 1, to 0), so the first record always causes a lookup.
    uint32_t entry = kNone, from = 1, to = 0;
    for (int i = 0; i < count; ++i) {
      const uint32_t r = records[i];
      // The range is half open. If record 10 yields 10 to 20, records 12 and 19 reuse its entry
      // and 20 asks again.
      if (r < from || r >= to) {
        from = r;
        to = r + 1;
        // A failed lookup means no entry for this record alone; resetting the range makes the next
        // record ask for itself.
        if (info_map_->range(r, &entry, &from, &to) < 0) {
          entry = kNone;
          from = r;
          to = r + 1;
        }
      }
      uint32_t k = kNone;
      if (entry != kNone)
        k = entry_to_base_ ? entry_to_base_->get_first(entry) : first_item(method_.get(), entry);
      table->at(static_cast<int32_t>(r)) = k;
    }
  }
  key->function = step_key;
  key->data = table;
  key->table = table;
  key->third = entry_to_base_ ? entry_to_base_->num_slots()
                              : static_cast<uint32_t>(method_ ? method_->get_num_items() : 0);
  return key;
}

AceCompareFunction* DastBaseField::get_compare_function(const uint32_t* records, int count,
                                                        AceAttach* arena, int mode,
                                                        ContextSorter* sorter,
                                                        const DastContextMap* context_map,
                                                        AceReporter* rep) const {
  DastSortKey* key = get_sort_key(records, count, arena, mode, sorter, context_map, rep);
  if (!key) return nullptr;
  // A sort compares every record many times: a key that is looked up (through the maps or the
  // method) is read once into a key table over the records' span instead.
  if (key->function != step_key && records[0] <= 0x7FFFFFFFu && records[count - 1] <= 0x7FFFFFFFu &&
      records[0] <= records[count - 1]) {
    // Reached by keys that `get_sort_key` returned without a table. Those paths may not have
    // checked the records, hence the range tests above; records that fail them keep the direct
    // lookup.
    auto* table = in_arena<DastKeyTable>(arena, static_cast<int32_t>(records[0]),
                                         static_cast<int32_t>(records[count - 1]), 0u);
    arena->acquire(&table->own);
    table->alloc_arena = arena;
    for (int i = 0; i < count; ++i)
      table->at(static_cast<int32_t>(records[i])) = key->key(records[i]);
    auto* cached = in_arena<DastSortKey>(arena);
    cached->function = step_key;
    cached->data = table;
    cached->table = table;
    cached->third = key->third;
    key = cached;
  }
  return in_arena<AceKeyWrapperCompare>(arena, key);
}

// The caller owns the sorter. `get_sort_key` takes null to mean that the mode offers no keys.
ContextSorter* DastBaseField::get_context_sorter(int mode) const {
  return make_abstraction_sorter(mode);
}

// Callers hand over a new `mapping` and do not free it, so with no sorter to receive it, it is
// deleted here.
void DastBaseField::init_context_sorter(ContextSorter* sorter, AbstractionsMapping* mapping) const {
  if (!sorter) {
    delete mapping;
    return;
  }
  sorter->map = info_map_;
  sorter->set_mapping(mapping);
  sorter->entry_bases = entry_to_base_.get();
  sorter->method = method_.get();
}

// Without instant update the base id is its own key. `kNone` passes through unchanged, so a
// missing value never reaches the extension.
uint32_t DastBaseField::get_lexicographic_sort_key(uint32_t base_id) const {
  if (!instant_active() || base_id == kNone) return base_id;
  // Ids below `first_base_id()` are built strings, the rest instant ones. The key is formed in 64
  // bits so that an overflow can be seen before narrowing.
  const uint64_t key = base_id < instant_ext_->first_base_id()
                           ? DastInstantFieldExt::get_sort_key_from_main_bid(base_id)
                           : instant_ext_->get_lexicographic_sort_key(base_id);
  // Past the 32-bit range a key saturates: sorts read the ranks of `instant_rank_table`.
  return key >= kNone ? kNone : static_cast<uint32_t>(key);
}

// Starts the walk over the instant strings that `get_next_sort_ids` continues; both calls need the
// same position and cursor. `kNone` means the end, or that instant update is off.
uint32_t DastBaseField::get_first_sort_ids(uint32_t* main_position,
                                           AceInstantSortCursor* walk) const {
  return instant_active() ? instant_ext_->get_first_base_id_ext(main_position, walk) : kNone;
}

uint32_t DastBaseField::get_next_sort_ids(uint32_t* main_position,
                                          AceInstantSortCursor* walk) const {
  return instant_active() ? instant_ext_->get_next_base_id_ext(main_position, walk) : kNone;
}

// Adds a candidate for each base id with a positive count, in string order, and returns how many
// were added. `counts` is indexed by base id. New strings are merged into the run of built ids
// instead of sorting everything.
int DastBaseField::get_cross_count_candidates_ext(const int* counts, int n, TeraResult* result,
                                                  bool ascending, bool skip_empty) const {
  if (!counts || n <= 0 || !result || !instant_active() || !instant_ext_->string_index()) return 0;
  const uint32_t size = static_cast<uint32_t>(n);
  // The cap keeps `size - first` from wrapping: with built ids up to 99 and `n` 80, `first` is 80
  // and `walked` is empty.
  const uint32_t first = std::min(instant_ext_->first_base_id(), size);
  std::vector<uint32_t> order;
  std::vector<bool> walked(size - first, false);
  auto take = [&](uint32_t id) {
    if (id < size && counts[id] > 0) order.push_back(id);
  };
  // One walk of the instant strings: the built ids need no sort, they are in order already.
  AceInstantSortCursor walk;
  uint32_t main = 0, built = 0;
  for (uint32_t id = get_first_sort_ids(&main, &walk); id != kNone;
       id = get_next_sort_ids(&main, &walk)) {
    // Built ids up to and including `main` go before the new string, as in `comp_lex_by_base_id`.
    // With `built` 3 and `main` 4, ids 3 and 4 are taken first. `built` only moves forward, so no
    // id is taken twice.
    for (; built <= main && built < first; ++built) take(built);
    if (id < first || id >= size || walked[id - first]) continue;
    walked[id - first] = true;
    take(id);
  }
  for (; built < first; ++built) take(built);
  // New ids the walk did not reach go at the end, so their counts are not lost.
  for (uint32_t id = first; id < size; ++id)
    if (!walked[id - first]) take(id);
  if (!ascending) std::reverse(order.begin(), order.end());
  // Texts are fetched into the result's own arena so that they last as long as its candidates.
  AceAttach* arena = &result->arena.arena;
  int added = 0;
  for (uint32_t id : order) {
    const char* text = get_string_by_baseid(id, arena);
    if (skip_empty && (!text || !*text)) continue;
    result->add(255, new TeraCand(static_cast<uint32_t>(counts[id]), text));
    ++added;
  }
  return added;
}

// `from` and `to`, when given, receive the half-open record range of the entry, even if there is
// none and the key is `kNone`. `arena` and `rep` are not used.
uint32_t DastBaseField::get_lexicographic_sort_key(uint32_t record, uint32_t* from, uint32_t* to,
                                                   AceAttach* arena, AceReporter* rep) const {
  uint32_t lo = record, hi = record + 1;
  const bool instant = instant_active() && record >= instant_ext_->first_record_id();
  const uint32_t entry = instant ? instant_ext_->get_entry_id_ext(record, &lo, &hi)
                                 : entry_of_record(info_map_, record, &lo, &hi);
  if (from) *from = lo;
  if (to) *to = hi;
  if (entry == kNone) return kNone;
  if (instant) return get_lexicographic_sort_key(instant_ext_->get_first_base_id(entry));
  // The first source that applies decides: entry 5 with first base id 12 gets key 12 without
  // instant update; with neither a map nor a sortable method its key is 5.
  if (entry_to_base_) return get_lexicographic_sort_key(entry_to_base_->get_first(entry));
  if (method_ && method_->can_sort()) return first_item(method_.get(), entry);
  return entry;
}

// Without `entry_to_base_` the entry id itself serves as the base id.
uint32_t DastBaseField::get_first_base_id(uint32_t record) const {
  if (instant_active() && record >= instant_ext_->first_record_id()) {
    const uint32_t entry = instant_ext_->get_entry_id_ext(record, nullptr, nullptr);
    return entry == kNone ? kNone : instant_ext_->get_first_base_id(entry);
  }
  const uint32_t entry = get_entry_id_by_rec_id(record);
  if (entry == kNone || !entry_to_base_) return entry;
  return entry_to_base_->get_first(entry);
}

// Returns -1, 0 or 1. A missing id equals only another missing id and comes after every real one.
int DastBaseField::comp_lex_by_base_id(uint32_t b, uint32_t c) const {
  if (b == kNone || c == kNone) return b == c ? 0 : b == kNone ? 1 : -1;
  if (instant_active()) {
    DastInstantFieldExt* ext = instant_ext_.get();
    const uint32_t first = ext->first_base_id();
    // One new id is enough to compare by position. With built ids 0 to 99, new id 103 placed after
    // built 4 has position 4: it comes before built 5, while against built 4 the strings decide.
    if (b >= first || c >= first) {
      // A new string stands at the built string it was placed after; at one position the
      // strings decide (a built string sorts before the new strings placed after it).
      const int64_t pb = b >= first ? ext->get_main_index_pos(b) : b;
      const int64_t pc = c >= first ? ext->get_main_index_pos(c) : c;
      if (pb != pc) return pb < pc ? -1 : 1;
      AceAttach scratch;
      const char* sb = get_string_by_baseid(b, &scratch);
      const char* sc = get_string_by_baseid(c, &scratch);
      // A string that cannot be read counts as equal, which leaves the order to the built-first
      // rule below. Two new ids that tie here return 0 and so share a rank in
      // `instant_rank_table`.
      const int r = sb && sc ? compare_collation(sb, sc, 0) : 0;
      if (r != 0) return r < 0 ? -1 : 1;
      if ((b < first) != (c < first)) return b < first ? -1 : 1;
      return 0;
    }
  }
  // Ids of such a field are ordered by their first method item, so the items replace them before
  // the numeric comparison.
  if ((type_ & BASIC) && method_ && method_->can_sort()) {
    b = first_item(method_.get(), b);
    c = first_item(method_.get(), c);
  }
  return b < c ? -1 : b > c ? 1 : 0;
}

int DastBaseField::compare_lexicographic(uint32_t a, uint32_t b) const {
  return comp_lex_by_base_id(get_first_base_id(a), get_first_base_id(b));
}

/*
 * Finds a record's sort key by going from the record to its members through the mapping, from each
 * member to a key record, and from there to the values, of which one inside the limits is chosen.
 * The limit sorter skips the mapping and moves up from the record itself. Member ids and method
 * items share one scratch arena, and the mapping holds a cursor, so a sorter serves one get_key
 * call at a time. The factories return bare sorters: without a mapping the abstraction sorters
 * answer kNoKey for every record.
 */
#include "kernel/dast/count/dast_context_sorter.h"

#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_idmap.h"
#include "kernel/dast/field/dast_field_lookup.h"
#include "kernel/dast/frame/dast_method.h"
#include "kernel/dast/records/dast_context_map.h"
#include "kernel/dast/records/dast_info_list.h"
#include "kernel/dast/records/dast_info_map.h"

int AbstractionsMapping::get_entry_ids(uint32_t r, AceAttach* arena) {
  record = r;
  cursor = 0;
  count = 0;
  ids = nullptr;
  if (!context_map || !arena) return ACE_ERROR("context_map && arena", -1, -1);
  const DastInfoList one(1, &record, false);
  DastInfoList* members = context_map->reverse(one, arena);
  if (!members) return ACE_ERROR("context_map->reverse(record)", -1, -1);
  uint32_t* single = nullptr;
  const int n = members->get_single(&single, arena);
  if (n < 0) return ACE_ERROR("members->get_single()", n, -1);
  // Set only after both steps succeed, so after a failure the next call for a member reports the
  // end at once. The ids are valid until the arena is released.
  count = n;
  ids = single;
  return n;
}

uint32_t AbstractionsMapping::get_next_entry_id() {
  return cursor < count ? ids[cursor++] : 0xFFFFFFFFu;
}

ContextSorter::~ContextSorter() {
  delete mapping;
  delete limits;
}

void ContextSorter::clear_limits() {
  delete limits;
  limits = nullptr;
}

void ContextSorter::set_mapping(AbstractionsMapping* m) {
  // Setting the mapping already held must not delete it, or the sorter would keep a dangling
  // pointer.
  if (m == mapping) return;
  delete mapping;
  mapping = m;
}

void ContextSorter::set_limits(LimitsContainer* l) {
  if (l == limits) return;
  delete limits;
  limits = l;
}

int ContextSorter::values_of(uint32_t k, const uint32_t** values) {
  *values = nullptr;
  // A count of zero or below passes through here; callers loop up to it and so see no values.
  if (entry_bases) return entry_bases->get_array(k, values);
  if (!method) return 0;
  uint32_t* items = nullptr;
  const int n = method->get_items(k, &items, &scratch_);
  *values = items;
  return n > 0 && items ? n : 0;
}

bool ContextSorter::in_filter(uint32_t record) const {
  return !filter || filter->is_unrestricted() || filter->has(record);
}

// Null limits accept every value, but a container with no ranges accepts none. The upper end is
// exclusive: [10, 20) takes 10 and 19, not 20.
bool ContextSorter::in_limits(uint32_t value) const {
  if (!limits) return true;
  for (int i = 0; i < limits->count; ++i)
    if (limits->items[i].from_id <= value && value < limits->items[i].to_id) return true;
  return false;
}

// Takes list order, not size: values 30, 15, 12 with limits [10, 20) give 15.
uint32_t ContextSorter::first_value(uint32_t k) {
  const uint32_t* values = nullptr;
  const int n = values_of(k, &values);
  for (int i = 0; i < n; ++i)
    if (in_limits(values[i])) return values[i];
  return kNoKey;
}

uint32_t ContextSorter::key_record(uint32_t member) const {
  if (!map || map->level() == DastInfoMap::kLevelAbstraction) return member;
  return map->reverse(member);
}

uint32_t FirstAbstractionSorter::get_key(uint32_t record) {
  if (!mapping) return kNoKey;
  // Releases the previous call's ids. This must stay ahead of the member loop, which reads its ids
  // from the same arena.
  scratch_.release();
  if (mapping->get_entry_ids(record, &scratch_) < 0)
    return ACE_ERROR("mapping->get_entry_ids(record)", -1, kNoKey);
  for (uint32_t m; (m = mapping->get_next_entry_id()) != kNoKey;) {
    if (!in_filter(m)) continue;
    const uint32_t v = first_value(key_record(m));
    if (v != kNoKey) return v;
  }
  return kNoKey;
}

// An interval field's members share one entry, so there the first member in the filter
// decides.
uint32_t ContextSorter::extreme_key(uint32_t record, bool smallest) {
  if (!mapping) return kNoKey;
  scratch_.release();
  if (mapping->get_entry_ids(record, &scratch_) < 0)
    return ACE_ERROR("mapping->get_entry_ids(record)", -1, kNoKey);
  const bool first_only = map && map->level() == DastInfoMap::kLevelField;
  uint32_t best = kNoKey;
  bool found = false;
  for (uint32_t m; (m = mapping->get_next_entry_id()) != kNoKey;) {
    if (!in_filter(m)) continue;
    const uint32_t* values = nullptr;
    const int n = values_of(key_record(m), &values);
    for (int i = 0; i < n; ++i) {
      if (!in_limits(values[i])) continue;
      // The first accepted value seeds the result through found, since kNoKey is the largest
      // uint32_t and no maximum could exceed it.
      if (!found || (smallest ? values[i] < best : values[i] > best)) best = values[i];
      found = true;
    }
    // Stops even when that member had no value inside the limits; members outside the filter were
    // skipped before this.
    if (first_only) break;
  }
  return found ? best : kNoKey;
}

uint32_t MinAbstractionSorter::get_key(uint32_t record) {
  return extreme_key(record, true);
}

uint32_t MaxAbstractionSorter::get_key(uint32_t record) {
  return extreme_key(record, false);
}

uint32_t LimitSorter::get_key(uint32_t record) {
  // The filter is tested on the record as given, before it is mapped up.
  if (!in_filter(record)) return kNoKey;
  scratch_.release();
  const uint32_t k = map ? map->up(record) : record;
  return first_value(k);
}

ContextSorter* make_abstraction_sorter(int mode) {
  switch (mode) {
    case kSortFirst:
      return new FirstAbstractionSorter();
    case kSortMin:
      return new MinAbstractionSorter();
    case kSortMax:
      return new MaxAbstractionSorter();
    default:
      return nullptr;
  }
}

ContextSorter* make_level_sorter(int mode) {
  // Other bits are masked off: 5 becomes 4 (MIN) and 1 becomes 0, hence FIRST. Two mode bits
  // together, such as 6, match no case and give null.
  return make_abstraction_sorter(mode & 0xE ? mode & 0xE : kSortFirst);
}

// Only the kind carries over; sharing the mapping or limits would have two sorters delete them.
ContextSorter* make_sorter_like(const ContextSorter& sorter) {
  if (dynamic_cast<const FirstAbstractionSorter*>(&sorter)) return new FirstAbstractionSorter();
  if (dynamic_cast<const MinAbstractionSorter*>(&sorter)) return new MinAbstractionSorter();
  if (dynamic_cast<const MaxAbstractionSorter*>(&sorter)) return new MaxAbstractionSorter();
  if (dynamic_cast<const LimitSorter*>(&sorter)) return new LimitSorter();
  return nullptr;
}

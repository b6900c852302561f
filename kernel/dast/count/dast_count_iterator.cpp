/*
 * Moves the count array of one field record by record during a cross count. `create_iterator`
 * turns a query string into an array of allowed value ids and picks the iterator: one lookup per
 * record, one lookup reused over an interval of records, or a wrapper that asks the result's
 * query. `set_position` loads the record's values and tells whether one of them is allowed.
 * `increment` then adds the loaded values, so it has to follow `set_position` for the same record.
 * The array length comes from `get_count_size`, and ids beyond it are ignored.
 */
#include "kernel/dast/count/dast_count_iterator.h"

#include <algorithm>
#include <cstring>

#include "kernel/dast/count/dast_count.h"
#include "kernel/dast/field/dast_field.h"
#include "kernel/dast/field/dast_field_ext.h"
#include "kernel/dast/field/dast_field_lookup.h"
#include "kernel/dast/records/dast_info_map.h"
#include "kernel/tera/result/tera_query.h"
#include "kernel/tera/result/tera_result.h"

namespace {
// Preset before a lookup; an entry that still has this value afterwards means none was found for
// the record.
constexpr uint32_t kNone = 0xFFFFFFFFu;
constexpr int kReleaseEvery = 4096;
}  // namespace

SingleCountIterator::SingleCountIterator(const DastBaseField* field, std::vector<int> allowed)
    : counts(allowed), allowed(std::move(allowed)), field(field) {
  // Read through `this` because the parameter of the same name has just been moved from.
  size = static_cast<int32_t>(this->allowed.size());
}

// One allowed value is enough. A record without values, or with only excluded or out-of-range
// ones, gives 0.
int SingleCountIterator::passes() const {
  for (uint32_t v : values)
    if (v < static_cast<uint32_t>(size) && allowed[v] == 0) return 1;
  return 0;
}

int SingleCountIterator::set_position(uint32_t record) {
  if (++calls % kReleaseEvery == 0) arena.release();
  uint32_t entry = kNone, lo = 0, hi = 0;
  DastCount::record_values(field, record, &values, &entry, &lo, &hi);
  return passes();
}

void SingleCountIterator::increment() {
  for (uint32_t v : values) {
    if (v >= static_cast<uint32_t>(size)) continue;
    // An excluded value starts from -1, so it is set to 1 instead of being raised to 0.
    counts[v] = counts[v] < 0 ? 1 : counts[v] + 1;
  }
}

int SingleCountIterator::get_count_array(int** out) {
  *out = counts.data();
  return size;
}

IntervalCountIterator::IntervalCountIterator(const DastBaseField* field, std::vector<int> allowed)
    : SingleCountIterator(field, std::move(allowed)) {
  // Positioned on the first entry.
  uint32_t entry = kNone;
  from = to = 0;
  if (DastCount::record_values(field, 1, &values, &entry, &from, &to) >= 0 && entry != kNone)
    cached = passes();
  else
    from = to = 0;
}

int IntervalCountIterator::set_position(uint32_t record) {
  if (++calls % kReleaseEvery == 0) arena.release();
  // `values` still holds the interval's ids here, so `increment` works without a new lookup.
  if (record >= from && record < to) return cached;
  ++lookups_;
  uint32_t entry = kNone, lo = 0, hi = 0;
  DastCount::record_values(field, record, &values, &entry, &lo, &hi);
  if (entry == kNone) {
    values.clear();
    // An empty interval matches no record, so the next call looks up again.
    from = to = 0;
    cached = 0;
    return 0;
  }
  from = lo;
  // The interval covers at least the record itself. With lo 10 and hi 20, a lookup for record 12
  // also answers 13 to 19.
  to = std::max(hi, record + 1);
  cached = passes();
  return cached;
}

QueryCountIterator::QueryCountIterator(CountIterator* inner, TeraQuery* query, TeraResult* result,
                                       const DastBaseField* field)
    : inner(inner), query(query), result(result), field(field) {}

int QueryCountIterator::set_position(uint32_t record) {
  // The inner iterator must move first: it loads the values that are compared below.
  if (!inner->set_position(record)) return 0;
  for (uint32_t v : inner->current_values()) {
    int q = query->compare(v);
    // A negative answer for the id means that the text has to be compared; a value without text
    // gets quality 0.
    if (q < 0) {
      AceAttach scratch;
      const char* text = field->get_string_by_baseid(v, &scratch);
      q = text ? query->compare(text) : 0;
    }
    if (q >= 0 && result->accept(q)) return 1;
  }
  return 0;
}

// One slot more than the highest count of ids: 10 base ids and 12 in all give 13 slots, for ids 0
// to 12.
int DastBaseField::get_count_size() const {
  if (instant_active()) {
    const int64_t ext = instant_ext_->get_num_base_ids();
    return static_cast<int>(std::max<int64_t>(ext, static_cast<int64_t>(num_base_ids_) + 1));
  }
  return static_cast<int>(std::max(num_base_ids_, num_all_base_ids_) + 1);
}

// The caller owns the returned iterator. A query in `result` takes precedence and the string is
// then ignored; this field and `result` must outlive the iterator.
CountIterator* DastBaseField::create_iterator(const char* query, TeraResult* result) const {
  const int size = std::max(get_count_size(), 0);
  std::vector<int> allowed(static_cast<size_t>(size), 0);
  const bool by_query = result && result->query;
  if (!by_query && query && *query) {
    AceAttach arena;
    LimitsContainer limits;
    limits.arena = &arena;
    if (get_limits(&limits, query, &arena) > 0 && limits.count > 0) {
      // Limits turn the default round: everything is excluded, then each half-open range [from_id,
      // to_id) is allowed again, cut at the array's end.
      std::fill(allowed.begin(), allowed.end(), -1);
      for (int i = 0; i < limits.count; ++i) {
        const uint32_t lo = limits.items[i].from_id;
        const uint32_t hi = std::min<uint32_t>(limits.items[i].to_id, static_cast<uint32_t>(size));
        for (uint32_t v = lo; v < hi; ++v) allowed[v] = 0;
      }
    }
  }
  const DastInfoMap* map = info_map();
  CountIterator* it =
      map && map->level() == DastInfoMap::kLevelField
          ? static_cast<CountIterator*>(new IntervalCountIterator(this, std::move(allowed)))
          : new SingleCountIterator(this, std::move(allowed));
  if (by_query) it = new QueryCountIterator(it, result->query, result, this);
  return it;
}

int DastBaseField::get_count_aliases(uint32_t entry, const uint32_t** out, AceAttach* arena) const {
  *out = nullptr;
  if (!entry_to_base_) return 0;
  // Entries below the first instant one are answered by the built map, without a copy into
  // `arena`.
  if (!instant_active() || entry < instant_ext_->first_entry_id()) {
    const uint32_t* ids = nullptr;
    const int n = entry_to_base_->get_array(entry, &ids);
    if (n <= 0) return 0;
    *out = ids;
    return n;
  }
  std::vector<uint32_t> found;
  const int n = instant_ext_->get_base_ids(entry, &found, true);
  if (n <= 0) return 0;
  // `found` ends with this call, so the ids are copied into the caller's arena.
  uint32_t* copy = arena->alloc_array<uint32_t>(n);
  std::memcpy(copy, found.data(), sizeof(uint32_t) * n);
  *out = copy;
  return n;
}

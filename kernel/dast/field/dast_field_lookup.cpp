// A base field's lookups: between record ids, entry ids and base ids, from ids to strings, the
// values present in a context, range limits over the sorted values, widening of a context and
// the record lists and hit lists of candidates. All of them only read the field.
//
// Entries of the instant extension (ids from the built counts on) are not answered here: the
// built maps do not know them, and a lookup that meets one says so rather than drop it.

#include "kernel/dast/field/dast_field_lookup.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_bits.h"
#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_idmap.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/ace/ace_time_analysis.h"
#include "kernel/dast/field/dast_field.h"
#include "kernel/dast/field/dast_field_ext.h"
#include "kernel/dast/field/dast_hitlist.h"
#include "kernel/dast/frame/dast_options.h"
#include "kernel/dast/frame/dast_string_storage.h"
#include "kernel/dast/frame/dast_true_query.h"
#include "kernel/dast/records/dast_info_iterator.h"
#include "kernel/dast/records/dast_info_list.h"
#include "kernel/dast/records/dast_info_map.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/text/tera_collation.h"

namespace {

// Id copies use fixed buffers of this size; display and alias collection stop there.
constexpr int kIdBuffer = 256;
constexpr size_t kMaxIds = kIdBuffer;
constexpr uint32_t kNone = 0xFFFFFFFFu;
constexpr const char* kEmptyTag = "<PL_EMPTY>";

// `n` ids where the caller can keep them: its buffer when they fit, else `arena`, else the
// first `capacity` of them in the buffer. Their number.
int place_ids(const uint32_t* ids, int n, uint32_t* buffer, int capacity, AceAttach* arena,
              const uint32_t** out) {
  if (n <= 0) {
    *out = nullptr;
    return 0;
  }
  uint32_t* target = buffer;
  if (!buffer || n > capacity) {
    if (arena) {
      target = arena->alloc_array<uint32_t>(n);
    } else {
      if (!buffer || capacity <= 0) return ACE_ERROR("buffer or arena for the ids", n, -1);
      n = capacity;
    }
  }
  std::copy(ids, ids + n, target);
  *out = target;
  return n;
}

// Joins the non-null strings with "|" into `arena`; null when none is given.
const char* join_strings(const std::vector<const char*>& parts, AceAttach* arena) {
  std::string joined;
  bool any = false;
  for (const char* p : parts) {
    if (!p) continue;
    if (any) joined += '|';
    joined += p;
    any = true;
  }
  if (!any) return nullptr;
  return arena->attach(joined.c_str(), static_cast<int64_t>(joined.size()));
}

// `n` ids as an ascending list without repetition: the ids themselves when they are, else a
// sorted copy in `arena`. The new count.
int ascending_ids(const uint32_t* ids, int n, AceAttach* arena, const uint32_t** out) {
  *out = ids;
  bool sorted = true;
  for (int i = 1; i < n && sorted; ++i) sorted = ids[i - 1] < ids[i];
  if (sorted) return n;
  uint32_t* copy = arena->alloc_array<uint32_t>(n);
  std::copy(ids, ids + n, copy);
  std::sort(copy, copy + n);
  *out = copy;
  return static_cast<int>(std::unique(copy, copy + n) - copy);
}

bool is_blank_text(const char* text) {
  return !text || !*text || !std::strcmp(text, kEmptyTag) || !std::strcmp(text, kTeraBlankString);
}

// A bound read as a whole non-negative decimal number.
bool read_number(const char* text, uint64_t* value) {
  if (!text || !*text) return false;
  char* end = nullptr;
  errno = 0;
  const unsigned long long v = std::strtoull(text, &end, 10);
  if (errno || *end || *text == '-' || *text == '+') return false;
  *value = v;
  return true;
}

// The entries of a restricted context (sorted record ids, record ranges or references) as a set
// of entry ids in `arena`: the records themselves without info map, else the map's reverse,
// which visits an interval field's entry ranges once each. Null after an error line.
DastInfoList* context_entries(const DastBaseField& field, const DastInfoList& context,
                              AceAttach* arena);

// An interval field's context with instant records: the built records through the map, the
// instant ones through the extension's runs, as one ascending list of single entries.
DastInfoList* instant_context_entries(const DastBaseField& field, const DastInfoList& context,
                                      AceAttach* arena) {
  DastInstantFieldExt* ext = field.instant_ext();
  const uint32_t first = ext->first_record_id();
  // The built part keeps the context's form (ranges stay ranges), the instant records are few.
  std::vector<uint32_t> built, instant;
  const bool ranges = context.type == DastInfoList::kFromTo;
  if (ranges) {
    for (int i = 0; i + 1 < context.count; i += 2) {
      const uint32_t lo = context.ids[i], hi = context.ids[i + 1];
      if (lo < first) {
        built.push_back(lo);
        built.push_back(std::min(hi, first));
      }
      for (uint32_t r = std::max(lo, first); r < hi; ++r) instant.push_back(r);
    }
  } else {
    for (int i = 0; i < context.count; ++i)
      (context.ids[i] < first ? built : instant).push_back(context.ids[i]);
  }
  std::vector<uint32_t> entries;
  if (!built.empty()) {
    const DastInfoList part(static_cast<int>(built.size()), built.data(), ranges);
    const DastInfoList* main = context_entries(field, part, arena);
    const uint32_t* listed = nullptr;
    const int m = main ? main->get_single(&listed, arena) : -1;
    if (m < 0) return ACE_ERROR("built entries of the context", part.count, nullptr);
    entries.assign(listed, listed + m);
  }
  for (uint32_t r : instant) {
    const uint32_t e = ext->get_entry_id_ext(r, nullptr, nullptr);
    if (e != kNone && (entries.empty() || entries.back() != e)) entries.push_back(e);
  }
  uint32_t* ids = arena->alloc_array<uint32_t>(std::max<int64_t>(1, entries.size()));
  std::copy(entries.begin(), entries.end(), ids);
  return new (arena) DastInfoList(static_cast<int>(entries.size()), ids, false);
}

DastInfoList* context_entries(const DastBaseField& field, const DastInfoList& context,
                              AceAttach* arena) {
  if (const DastInfoMap* map = field.info_map()) {
    // The map knows the built records alone.
    if (field.instant_active() && map->level() == DastInfoMap::kLevelField &&
        context.type != DastInfoList::kUnrestricted && context.count > 0) {
      const uint32_t first = field.instant_ext()->first_record_id();
      const uint32_t last = context.type == DastInfoList::kFromTo
                                ? context.ids[context.count - 1] - 1
                                : context.ids[context.count - 1];
      if (context.type != DastInfoList::kReference && last >= first)
        return instant_context_entries(field, context, arena);
    }
    DastInfoList* entries = map->reverse(context, arena);
    if (!entries || entries->ensure_no_reference(arena) < 0)
      return ACE_ERROR("info_map()->reverse(context)", context.type, nullptr);
    return entries;
  }
  auto* entries = new (arena) DastInfoList(context);
  if (entries->ensure_no_reference(arena) < 0)
    return ACE_ERROR("context.ensure_no_reference()", context.type, nullptr);
  return entries;
}

// Calls `visit(entry)` for every built entry of a set of entry ids until it returns false;
// entry 0 and entries past the built ones are passed over.
template <class Visit>
void for_each_entry(const DastInfoList& entries, uint32_t built, Visit&& visit) {
  if (entries.count <= 0) return;
  if (entries.type == DastInfoList::kSingle) {
    for (int i = 0; i < entries.count; ++i)
      if (entries.ids[i] > 0 && entries.ids[i] < built && !visit(entries.ids[i])) return;
    return;
  }
  for (int i = 0; i + 1 < entries.count; i += 2) {
    const uint32_t to = std::min(entries.ids[i + 1], built);
    for (uint32_t e = std::max<uint32_t>(entries.ids[i], 1); e < to; ++e)
      if (!visit(e)) return;
  }
}

// The source of a context cache; the unrestricted set for none.
const DastInfoList& context_of(const DastInfoListCache* context) {
  static const DastInfoList every;
  return context && context->source ? *context->source : every;
}

// The text a resolved value shows: its string joined with the query part of the method's text
// (after its first "|"), or with the result's query when the text has none and the result
// carries query parts.
const char* resolved_text(const char* value, const TeraCand& cand, const TeraResult& result,
                          AceAttach* arena) {
  const char* bar = cand.string ? std::strchr(cand.string, '|') : nullptr;
  const char* part = bar                                         ? bar + 1
                     : (result.flags & TERA_RESULT_APPEND_QUERY) ? result.query_string
                                                                 : nullptr;
  if (!part) return value;
  std::string joined = std::string(value) + "|" + part;
  return arena->attach(joined.c_str(), static_cast<int64_t>(joined.size()));
}

// The values of `hit` resolved to entries: every base id once, at the best quality that hit
// it, as a candidate of its entries (a frequent one for the lone entry 0). Alias expansion
// takes no part: widening asks for the records of the values the context holds.
TeraResult* resolve_values(const DastBaseField& field, TeraResult* hit) {
  auto* out = new TeraResult(hit->query_string, *hit);
  if (hit->query) out->add_query(hit->query->ref(), 1);
  const AceIdMap* to_entry = field.base_to_entry();
  const uint32_t all = field.get_all_base_ids();
  const bool keep_text = !field.string_storage() || field.has_in_index_storage();
  AceAttach* arena = &out->arena.arena;
  std::unordered_set<uint32_t> done;
  hit->high_first();
  for (const TeraCandGroup& g : hit->group_list()) {
    for (const TeraCand& c : g) {
      const uint32_t* ids = nullptr;
      const int n = c.get(&ids);
      const bool special = n <= 0 || !ids || c.is_frequent() || (n >= 3 && ids[0] == 0);
      if (special) {
        out->add(g.qual, new TeraCand(c));
        continue;
      }
      for (int i = 0; i < n; ++i) {
        const uint32_t id = ids[i];
        if (!done.insert(id).second) continue;
        const char* text = c.string;
        if (!keep_text && !(c.flags & 0x1)) {
          const char* value = id == 0 ? kTeraBlankString : field.get_string_by_baseid(id, arena);
          text = value ? resolved_text(value, c, *hit, arena) : c.string;
        }
        const uint32_t* entries = nullptr;
        const int m = id < all ? to_entry->get_array(id, &entries) : 0;
        if (m <= 0) continue;
        TeraCand* resolved;
        if (m == 1 && entries[0] == 0)
          resolved = TeraCand::create_frequent_cand(text);
        else if (m == 1)
          resolved = new TeraCand(entries[0], text);
        else
          resolved = new TeraCand(m, entries, text);
        out->add(g.qual, resolved);
      }
    }
  }
  return out;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Ids and strings

uint32_t DastBaseField::entry_of_record(const DastInfoMap* map, uint32_t record, uint32_t* from,
                                        uint32_t* to) {
  uint32_t entry = record, lo = record, hi = record + 1;
  if (map) {
    if (map->level() == DastInfoMap::kLevelField) {
      if (map->range(record, &entry, &lo, &hi) < 0) entry = kNone;
    } else {
      entry = map->reverse(record);
    }
  }
  if (from) *from = lo;
  if (to) *to = hi;
  return entry;
}

const char* DastBaseField::get_string_by_baseid(uint32_t base_id, AceAttach* arena) const {
  if (base_id == 0) return "";
  // Instant base ids (from the extension's first one on) are the extension's to show.
  if (instant_active() && base_id >= instant_ext_->first_base_id())
    return instant_string(base_id, arena);
  if (!storage_) return nullptr;
  if ((type_ & ADVANCED) && base_id >= num_base_ids_) return nullptr;
  return storage_->get_string(base_id, arena);
}

const char* DastBaseField::get_string_by_entry_id(uint32_t entry, AceAttach* arena) const {
  uint32_t buffer[kIdBuffer];
  const uint32_t* ids = nullptr;
  // An added entry holds its generated aliases as artificial ids; a built one reaches them as
  // global aliases, which its string leaves out: so does the added entry's.
  const bool added = instant_active() && entry >= instant_ext_->first_entry_id();
  const int n = get_base_ids_by_entry_id(entry, &ids, arena, buffer, kIdBuffer, added);
  if (n <= 0) return nullptr;
  if (n == 1) return get_string_by_baseid(ids[0], arena);
  std::vector<const char*> parts;
  for (int i = 0; i < n; ++i) parts.push_back(get_string_by_baseid(ids[i], arena));
  return join_strings(parts, arena);
}

const char* DastBaseField::get_string_by_recordid(uint32_t record, uint32_t* from, uint32_t* to,
                                                  AceAttach* arena, int display) const {
  const auto shown = static_cast<AliasDisplay>(display);
  if (shown == AliasDisplay::NONE) {
    if (from && to) {
      *from = 0;
      *to = kNone;
    }
    return "";
  }
  const bool everything = shown == AliasDisplay::EVERYTHING;
  uint32_t buffer[kIdBuffer];
  const uint32_t* ids = nullptr;
  const int n = get_base_ids(record, &ids, arena, buffer, kIdBuffer, from, to, !everything);
  return get_string_by_base_ids(n, ids, arena, display);
}

const char* DastBaseField::get_string_by_base_ids(int n, const uint32_t* ids, AceAttach* arena,
                                                  int display) const {
  const auto shown = static_cast<AliasDisplay>(display);
  const bool everything = shown == AliasDisplay::EVERYTHING;
  if (n <= 0) return nullptr;
  std::vector<uint32_t> added;
  if (everything && reverse_alias_) {
    for (int i = 0; i < n && added.size() < kMaxIds; ++i) {
      const uint32_t* pairs = nullptr;
      const int words = get_global_aliases(ids[i], &pairs);
      for (int k = 0; k + 1 < words && added.size() < kMaxIds; k += 2) added.push_back(pairs[k]);
    }
  }
  if (shown == AliasDisplay::FIRST || (n == 1 && added.empty()))
    return get_string_by_baseid(ids[0], arena);
  std::vector<const char*> parts;
  for (int i = 0; i < n; ++i) parts.push_back(get_string_by_baseid(ids[i], arena));
  for (uint32_t id : added) parts.push_back(get_string_by_baseid(id, arena));
  return join_strings(parts, arena);
}

const char* DastBaseField::get_alias_string(uint32_t a, uint32_t b, AceAttach* arena) const {
  const char* target = get_string_by_baseid(b, arena);
  if (!target) return nullptr;
  const char* source = get_string_by_baseid(a, arena);
  if (!source) return target;
  std::string joined = std::string(target) + "|" + source;
  return arena->attach(joined.c_str(), static_cast<int64_t>(joined.size()));
}

const char* DastBaseField::get_base_alias_string(uint32_t base_id, AceAttach* arena) const {
  if (!is_alias_cand(base_id)) return get_string_by_baseid(base_id, arena);
  const uint32_t* pairs = nullptr;
  if (get_global_aliases(base_id, &pairs) < 2) return nullptr;
  return get_string_by_baseid(pairs[0], arena);
}

int DastBaseField::get_base_ids(uint32_t record, const uint32_t** ids, AceAttach* arena,
                                uint32_t* buffer, int capacity, uint32_t* from, uint32_t* to,
                                bool skip_artificial) const {
  *ids = nullptr;
  uint32_t lo = 0, hi = 0;
  const uint32_t entry = instant_active() && record >= instant_ext_->first_record_id()
                             ? instant_ext_->get_entry_id_ext(record, &lo, &hi)
                             : entry_of_record(info_map_, record, &lo, &hi);
  if (from && to) {
    *from = lo;
    *to = hi;
  }
  if (entry == kNone) return 0;
  return get_base_ids_by_entry_id(entry, ids, arena, buffer, capacity, skip_artificial);
}

uint32_t DastBaseField::load_base_ids(const uint32_t* records, int n) const {
  if (!(type_ & ADVANCED) || !entry_to_base_) return 0;
  // Instant records are the extension's: their entries are past the map's keys.
  const uint32_t instant = instant_active() ? instant_ext_->first_record_id() : kNone;
  uint32_t word = 0;
  for (int k = 0; k < n; ++k) {
    if (records[k] >= instant) continue;
    const uint32_t entry = entry_of_record(info_map_, records[k], nullptr, nullptr);
    if (entry != kNone) word += entry_to_base_->first_word(entry);
  }
  return word;
}

int DastBaseField::peek_base_ids(uint32_t record, const uint32_t** ids) const {
  *ids = nullptr;
  if (!(type_ & ADVANCED) || !entry_to_base_) return 0;
  if (instant_active() && record >= instant_ext_->first_record_id()) return 0;
  const uint32_t entry = entry_of_record(info_map_, record, nullptr, nullptr);
  if (entry == kNone) return 0;
  return std::max(0, entry_to_base_->get_array(entry, ids));
}

uint32_t DastBaseField::load_strings(const uint32_t* ids, int n, int step) const {
  // Instant and unknown base ids read nothing here; the callers pass built ones.
  return storage_ ? storage_->load_strings(ids, n, step) : 0;
}

uint32_t DastBaseField::get_entry_id_by_rec_id(uint32_t record) const {
  return entry_of_record(info_map_, record, nullptr, nullptr);
}

int DastBaseField::get_base_ids_by_entry_id(uint32_t entry, const uint32_t** ids, AceAttach* arena,
                                            uint32_t* buffer, int capacity,
                                            bool skip_artificial) const {
  *ids = nullptr;
  if (instant_active() && entry >= instant_ext_->first_entry_id()) {
    std::vector<uint32_t> found;
    const int n = instant_ext_->get_base_ids(entry, &found, skip_artificial);
    if (n <= 0) return 0;
    return place_ids(found.data(), n, buffer, capacity, arena, ids);
  }
  if ((type_ & ADVANCED) && entry_to_base_) {
    // Entries from the map's number of keys on are instant entries: the map lists none.
    const uint32_t* listed = nullptr;
    const int n = entry_to_base_->get_array(entry, &listed);
    if (n <= 0) return 0;
    if (skip_artificial || !artificial_) {
      *ids = listed;
      return n;
    }
    std::vector<uint32_t> combined(listed, listed + n);
    bool appended = false;
    for (int i = 0; i < n && combined.size() < kMaxIds; ++i) {
      const uint32_t* extra = nullptr;
      const int m = artificial_->get_array(listed[i], &extra);
      for (int k = 0; k < m && combined.size() < kMaxIds; ++k) {
        combined.push_back(extra[k]);
        appended = true;
      }
    }
    if (!appended) {
      *ids = listed;
      return n;
    }
    return place_ids(combined.data(), static_cast<int>(combined.size()), buffer, capacity, arena,
                     ids);
  }
  if (type_ & BASIC) {
    if (alias_mask_ && alias_array_ && entry < alias_mask_->count && alias_mask_->test(entry))
      return get_base_ids_by_entry_basic(entry, ids, capacity, buffer, arena);
    // Any other entry (an instant one included, which the extension would widen) is its own
    // base id.
    return place_ids(&entry, 1, buffer, capacity, arena, ids);
  }
  return -1;
}

int DastBaseField::get_base_ids_by_entry_basic(uint32_t entry, const uint32_t** ids, int capacity,
                                               uint32_t* buffer, AceAttach* arena) const {
  *ids = nullptr;
  if (!alias_array_ || alias_array_->count <= 0) return -1;
  // The array holds each alias's entry, ascending: the entry's aliases are one run.
  int64_t lo = 0, hi = alias_array_->count;
  while (lo < hi) {
    const int64_t mid = lo + (hi - lo) / 2;
    if (alias_array_->get(mid) < entry)
      lo = mid + 1;
    else
      hi = mid;
  }
  if (lo >= alias_array_->count || alias_array_->get(lo) != entry) return -1;
  std::vector<uint32_t> found{entry};
  for (int64_t k = lo; k < alias_array_->count && alias_array_->get(k) == entry; ++k)
    found.push_back(num_entry_ids_ + static_cast<uint32_t>(k));
  return place_ids(found.data(), static_cast<int>(found.size()), buffer, capacity, arena, ids);
}

int DastBaseField::get_base_ids_arr_basic(uint32_t entry, int n, uint32_t* array) const {
  if (n <= 0) return 0;
  const bool marked = alias_mask_ && entry < alias_mask_->count && alias_mask_->test(entry);
  if (!marked) {
    array[0] = entry;
    return 1;
  }
  const uint32_t* ids = nullptr;
  AceAttach scratch;
  const int found = get_base_ids_by_entry_basic(entry, &ids, 0, nullptr, &scratch);
  if (found < 0) return -1;
  const int kept = std::min(found, n);
  std::copy(ids, ids + kept, array);
  return kept;
}

int DastBaseField::get_base_ids_arr_int(uint32_t entry, int n, uint32_t* array) const {
  if (!entry_to_base_) return get_base_ids_arr_basic(entry, n, array);
  const uint32_t* ids = nullptr;
  const int found = entry_to_base_->get_array(entry, &ids);
  const int kept = std::max(0, std::min(found, n));
  std::copy(ids, ids + kept, array);
  return kept;
}

int DastBaseField::get_entry_ids(uint32_t base_id, const uint32_t** ids, AceAttach* arena) const {
  *ids = nullptr;
  if (base_to_entry_) return base_to_entry_->get_array(base_id, ids);
  uint32_t entry = base_id;
  if (base_id >= num_entry_ids_ && alias_array_) {
    const int64_t k = base_id - num_entry_ids_;
    if (k >= alias_array_->count) return 0;
    entry = static_cast<uint32_t>(alias_array_->get(k));
  }
  return place_ids(&entry, 1, nullptr, 0, arena, ids);
}

int DastBaseField::get_artificial_aliases(uint32_t base_id, const uint32_t** ids) const {
  *ids = nullptr;
  return artificial_ ? artificial_->get_array(base_id, ids) : 0;
}

bool DastBaseField::is_empty_string_by_entry_id(uint32_t entry) const {
  if (!storage_) return false;
  if (type_ & ADVANCED) {
    if (!entry_to_base_) return false;
    const uint32_t* ids = nullptr;
    return entry_to_base_->get_array(entry, &ids) == 1 && ids[0] == 0;
  }
  if (alias_mask_ && entry < alias_mask_->count && alias_mask_->test(entry)) return false;
  AceAttach scratch;
  const char* text = get_string_by_baseid(entry, &scratch);
  return !text || !*text;
}

bool DastBaseField::is_empty_string(uint32_t record) const {
  const uint32_t entry = get_entry_id_by_rec_id(record);
  return entry != kNone && is_empty_string_by_entry_id(entry);
}

int64_t DastBaseField::get_total_count(const char* query, AceReporter* rep) const {
  if (!base_to_entry_ || !storage_) {
    AceReporter::of(rep)->ev_wprintf(
        "Function get_total_count is only supported for advanced feature set with primary "
        "index and string storage");
    return -1;
  }
  if (!query) return ACE_ERROR("query", -1, -1);
  const int64_t id = storage_->get_id(query, 0, 0);
  if (id < 0) return 0;
  const uint32_t* entries = nullptr;
  const int n = base_to_entry_->get_array(static_cast<uint32_t>(id), &entries);
  if (n <= 0) return 0;
  if (!info_map_) return n;
  AceAttach arena;
  const uint32_t* sorted = nullptr;
  const int m = ascending_ids(entries, n, &arena, &sorted);
  const DastInfoList* records =
      info_map_->entry2abstraction(DastInfoList(m, sorted, false), &arena);
  if (!records) return ACE_ERROR("info_map_->entry2abstraction(entries)", n, -1);
  return records->get_size();
}

bool DastBaseField::can_sort() const {
  if (type_ & NOT_AT_ALL) return false;
  // With instant update on and the strings in the index, new strings have no sort position.
  if (entry_to_base_) return !(instant_enabled_ && (type_ & IN_INDEX_STORAGE));
  return method_ && method_->can_sort() != 0;
}

bool DastBaseField::can_count() const {
  return !(type_ & NOT_AT_ALL) && entry_to_base_;
}

// ---------------------------------------------------------------------------------------------
// Values of a context

int DastBaseField::add_cand(uint32_t entry, TeraResult* result, TeraQualSet* set, bool keep_empty,
                            char separator, int* flags) const {
  AceAttach scratch;
  const char* text = get_string_by_entry_id(entry, &scratch);
  if (!text) text = "";
  if (!*text && !keep_empty && !(type_ & EMPTY_INDEXED)) {
    *flags |= kEmptySkipped;
    return 0;
  }
  result->eval_alias(text, entry, set, separator);
  return 1;
}

int DastBaseField::add_base_cand(uint32_t base_id, TeraResult* result, bool keep_empty,
                                 int* flags) const {
  AceAttach scratch;
  const char* text = get_string_by_baseid(base_id, &scratch);
  if (!text) return 0;
  if (!*text && !keep_empty && !(type_ & EMPTY_INDEXED)) {
    *flags |= kEmptySkipped;
    return 0;
  }
  const char* copy = result->arena.arena.attach(text);
  return result->add(255, new TeraCand(0u, copy)) > 0 ? 1 : 0;
}

int DastBaseField::add_base_cands(int n, TeraResult* result, bool keep_empty, int flags) const {
  const uint32_t real = num_base_ids_;
  if (real > 1 && n > 0) {
    const uint32_t step = static_cast<uint32_t>(n) < real ? real / static_cast<uint32_t>(n) : 1;
    int added = 0;
    for (uint32_t id = 1; id < real && added < n && result->accept(255); id += step)
      added += add_base_cand(id, result, keep_empty, &flags);
  }
  return flags | kMaximumReached;
}

int DastBaseField::get_cands(DastInfoListCache* context, int n, TeraResult* result, bool keep_empty,
                             char separator) const {
  TimerScope section("GET_CANDS");
  const DastInfoList& set = context_of(context);
  if (!has_data_loaded()) return set.is_unrestricted() || !set.is_empty() ? kEmptySkipped : 0;
  if (!result) return ACE_ERROR("result", -1, 0);
  if (set.is_unrestricted()) return add_base_cands(n, result, keep_empty, 0);
  if (n <= 0) return kMaximumReached;
  AceAttach arena;
  const DastInfoList* entries = context_entries(*this, set, &arena);
  if (!entries) return ACE_ERROR("context_entries(context)", -1, 0);
  // An abstraction map may reach one entry from several records: each is evaluated once.
  std::unordered_set<uint32_t> seen;
  const bool repeats = info_map_ && info_map_->level() != DastInfoMap::kLevelField;
  TeraQualSet strings;
  int flags = 0, evaluated = 0;
  // With instant update on, the entries run on into the extension's.
  for_each_entry(*entries, get_num_entry_ids(), [&](uint32_t entry) {
    if (!result->accept(255)) {
      flags |= kMaximumReached;
      return false;
    }
    if (repeats && !seen.insert(entry).second) return true;
    evaluated += add_cand(entry, result, &strings, keep_empty, separator, &flags);
    if (evaluated < n) return true;
    flags |= kMaximumReached;
    return false;
  });
  return flags;
}

int64_t DastBaseField::get_num_entries(DastInfoListCache* context) const {
  TimerScope section("GET_NUM_ENTRIES");
  const DastInfoList& set = context_of(context);
  if (set.is_unrestricted()) return num_entry_ids_ > 0 ? num_entry_ids_ - 1 : 0;
  if (!info_map_) return set.get_size();
  if (instant_active() && info_map_->level() == DastInfoMap::kLevelField) {
    // Instant records count by the extension's runs, which the map does not know.
    AceAttach scratch;
    const DastInfoList* entries = context_entries(*this, set, &scratch);
    if (!entries) return ACE_ERROR("context_entries(context)", set.type, -1);
    return entries->get_size();
  }
  return info_map_->get_num_entries(set);
}

bool DastBaseField::add_hit(uint32_t* array, int* index, uint32_t entry, uint32_t from,
                            uint32_t to) const {
  uint32_t buffer[kIdBuffer];
  const uint32_t* ids = nullptr;
  AceAttach scratch;
  const int n = get_base_ids_by_entry_id(entry, &ids, &scratch, buffer, kIdBuffer, true);
  for (int i = 0; i < n; ++i)
    if (ids[i] >= from && ids[i] < to) {
      array[(*index)++] = entry;
      return true;
    }
  return false;
}

// ---------------------------------------------------------------------------------------------
// Limits

namespace {

// The item split at unescaped "-" into at most 256 parts, escapes removed: the first and the
// last part. One part gives it twice.
void split_limit(const char* item, std::string* from, std::string* to) {
  std::vector<std::string> parts(1);
  for (const char* p = item; *p; ++p) {
    if (*p == '\\' && p[1]) {
      parts.back() += *++p;
    } else if (*p == '-' && parts.size() < kMaxIds) {
      parts.emplace_back();
    } else {
      parts.back() += *p;
    }
  }
  *from = parts.front();
  *to = parts.back();
}

}  // namespace

int DastBaseField::get_limits(LimitsContainer* container, const char* query,
                              AceAttach* arena) const {
  if (!container) return ACE_ERROR("container", -1, 0);
  if (!arena) arena = container->arena;
  if (!arena) return ACE_ERROR("arena", -1, 0);
  container->arena = arena;
  if (!query || !*query) {
    if (!(type_ & EMPTY_INDEXED)) return 0;
    query = "";
  }
  std::vector<std::string> items(1);
  for (const char* p = query; *p; ++p) {
    if (*p == '|')
      items.emplace_back();
    else
      items.back() += *p;
  }
  const int n = static_cast<int>(items.size());
  if (container->count + n > container->capacity) {
    const int capacity = std::max(container->count + n, 2 * container->capacity);
    auto* grown = arena->alloc_array<LimitStruct>(capacity);
    std::copy(container->items, container->items + container->count, grown);
    container->items = grown;
    container->capacity = capacity;
  }
  for (const std::string& text : items) {
    LimitStruct& item = container->items[container->count++];
    item = LimitStruct{};
    item.item = arena->attach(text.c_str(), static_cast<int64_t>(text.size()));
    if (text == kTeraBlankString || text == kEmptyTag) {
      item.from = item.to = kTeraBlankString;
    } else {
      std::string from, to;
      split_limit(item.item, &from, &to);
      item.from = arena->attach(from.c_str(), static_cast<int64_t>(from.size()));
      item.to = arena->attach(to.c_str(), static_cast<int64_t>(to.size()));
    }
    limit_query(&item);
  }
  if (!instant_active() || !(type_ & ADVANCED)) return n;
  // The instant strings in each item's range come as items of their own (their base ids do not
  // follow the built order); the container may grow meanwhile, so each item is copied first.
  int added = 0;
  const int first = container->count - n;
  for (int i = 0; i < n; ++i) {
    const LimitStruct item = container->items[first + i];
    const int k = instant_ext_->string_index() ? instant_ext_->limit_query_string(container, &item)
                                               : instant_ext_->limit_query_method(container, &item);
    if (k < 0) return ACE_ERROR("instant_ext_->limit_query(item)", k, n + added);
    added += k;
  }
  return n + added;
}

void DastBaseField::limit_query(LimitStruct* item) const {
  if (!(type_ & ADVANCED)) return;
  const bool same = item->from && item->to && !std::strcmp(item->from, item->to);
  if (same && is_blank_text(item->from)) {
    item->from_id = 0;
    item->to_id = (type_ & EMPTY_INDEXED) ? 1 : 0;
    return;
  }
  // An empty bound is as open as a missing one: "a-" reaches to the last value.
  const char* from = item->from && *item->from ? item->from : nullptr;
  const char* to = item->to && *item->to ? item->to : nullptr;
  item->from_id = item->to_id = 0;
  if (type_ & IN_INDEX_STORAGE) {
    // Alias strings follow the real values unsorted: only the real ones are searched.
    item->to_id = num_base_ids_;
    if (!method_ || limit_interval(item, num_base_ids_, method_.get()) < 0)
      item->from_id = item->to_id = 0;
    return;
  }
  if (storage_) {
    const uint32_t count = static_cast<uint32_t>(storage_->count());
    const int64_t lo = from ? storage_->get_id(from, 1, 0) : 0;
    const int64_t hi = to ? storage_->get_id(to, -1, 1) + 1 : count;
    // A bound the storage cannot read (a word on a numeric field) holds no value.
    if (lo < 0 || hi < 0) return;
    item->from_id = static_cast<uint32_t>(std::min<int64_t>(lo, count));
    item->to_id = static_cast<uint32_t>(std::clamp<int64_t>(hi, item->from_id, count));
    return;
  }
  if (base_to_entry_) {
    const uint64_t keys = base_to_entry_->numKeys;
    uint64_t lo = 0, hi = keys;
    if ((from && !read_number(from, &lo)) || (to && !read_number(to, &hi))) return;
    if (to) hi = hi >= keys ? keys : hi + 1;
    item->from_id = static_cast<uint32_t>(std::min(lo, keys));
    item->to_id = static_cast<uint32_t>(hi);
  }
}

void DastBaseField::limit_query(const char* text, uint32_t* from, uint32_t* to) const {
  *from = *to = 0;
  if (!text) return;
  if (is_blank_text(text)) {
    *to = (type_ & EMPTY_INDEXED) ? 1 : 0;
    return;
  }
  std::string lo, hi;
  if (*text == '>') {
    lo = text + 1;
  } else if (*text == '<') {
    hi = text + 1;
  } else if (const char* dash = std::strchr(text, '-')) {
    lo.assign(text, dash);
    hi = dash + 1;
  } else {
    lo = hi = text;
  }
  LimitStruct item;
  item.item = text;
  item.from = lo.c_str();
  item.to = hi.c_str();
  limit_query(&item);
  *from = item.from_id;
  *to = item.to_id;
}

int limit_interval(LimitStruct* item, uint32_t n, const DastBaseMethod* method) {
  if (!method) return ACE_ERROR("method", -1, -1);
  AceAttach scratch;
  // The display string of `id`; null after an error line.
  auto shown = [&](uint32_t id) -> const char* {
    scratch.release();
    const char* s = method->show(id, &scratch);
    if (!s) ACE_ERROR("method->show(id)", static_cast<int>(id), 0);
    return s;
  };
  uint32_t lo = 1;
  if (item->from && *item->from) {
    uint32_t hi = n;
    while (lo < hi) {
      const uint32_t mid = lo + (hi - lo) / 2;
      const char* s = shown(mid);
      if (!s) return -1;
      const int c = std::strcmp(item->from, s);
      if (c == 0) {
        lo = mid;
        break;
      }
      if (c > 0)
        lo = mid + 1;
      else
        hi = mid;
    }
    item->from_id = lo;
  }
  if (item->to && *item->to) {
    lo = std::max<uint32_t>(item->from_id, 1);
    uint32_t hi = n;
    while (lo < hi) {
      const uint32_t mid = lo + (hi - lo) / 2;
      const char* s = shown(mid);
      if (!s) return -1;
      // Under the prefix flag a string beginning with `to` sorts below it.
      if (TeraAscii::compare(item->to, s, 1) > 0)
        lo = mid + 1;
      else
        hi = mid;
    }
    item->to_id = lo;
  }
  return 0;
}

int64_t DastBaseField::get_limit_item(const char* text, int direction, int flag) const {
  if (!storage_ || !text) return -1;
  if (storage_->kind() != DastStringStorage::METHOD) return storage_->get_id(text, direction, flag);
  AceAttach scratch;
  uint32_t lo = 1, hi = num_base_ids_;
  while (lo < hi) {
    const uint32_t mid = lo + (hi - lo) / 2;
    scratch.release();
    const char* s = storage_->get_string(mid, &scratch);
    if (!s) return ACE_ERROR("storage_->get_string(id)", static_cast<int>(mid), -1);
    const int c = storage_->compare(text, s, flag);
    if (c == 0) return mid;
    if (c > 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  // `lo` is the first id above the text.
  if (direction > 0) return lo;
  if (direction < 0) return static_cast<int64_t>(lo) - 1;
  return -1;
}

int DastBaseField::get_initial_range(const char* text, uint32_t* from, uint32_t* to) const {
  if (!text || !(type_ & ADVANCED)) return -1;
  if (type_ & IN_INDEX_STORAGE) {
    LimitStruct item;
    item.item = item.from = item.to = text;
    item.to_id = num_base_ids_;
    if (limit_interval(&item, num_base_ids_, method_.get()) < 0)
      return ACE_ERROR("limit_interval(text)", -1, -1);
    *from = item.from_id;
    *to = item.to_id;
    return 1;
  }
  if (!storage_) return 0;
  const int64_t lo = storage_->get_id(text, 1, 0);
  const int64_t hi = storage_->get_id(text, -1, 1) + 1;
  *from = static_cast<uint32_t>(std::max<int64_t>(lo, 0));
  *to = static_cast<uint32_t>(std::max<int64_t>(hi, *from));
  return 1;
}

int DastBaseField::get_initial_ranges(const char* text, uint32_t** from, uint32_t** to,
                                      AceAttach* arena) const {
  uint32_t lo = 0, hi = 0;
  const int rc = get_initial_range(text, &lo, &hi);
  if (rc != 1) return rc;
  *from = arena->alloc_array<uint32_t>(1);
  *to = arena->alloc_array<uint32_t>(1);
  **from = lo;
  **to = hi;
  return 1;
}

TeraCand* DastBaseField::limit_cand(DastInfoListCache* context, const LimitStruct* item,
                                    AceAttach* arena) const {
  if (!(type_ & ADVANCED) || !item) return nullptr;
  const DastInfoList& set = context_of(context);
  if (set.is_empty()) return nullptr;
  // With instant update on, the entries run on into the extension's.
  const uint32_t built = get_num_entry_ids();
  AceAttach scratch;
  const DastInfoList* entries = nullptr;
  DastInfoList every;
  if (set.is_unrestricted()) {
    uint32_t* range = scratch.alloc_array<uint32_t>(2);
    range[0] = 1;
    range[1] = built;
    every = DastInfoList(built > 1 ? 2 : 0, range, true);
    entries = &every;
  } else {
    entries = context_entries(*this, set, &scratch);
    if (!entries) return ACE_ERROR("context_entries(context)", set.type, nullptr);
  }
  const int64_t size = set.is_unrestricted() ? built : std::min<int64_t>(set.get_size(), built);
  std::vector<uint32_t> hits;
  hits.reserve(static_cast<size_t>(std::max<int64_t>(size, 0)));
  uint32_t one = 0;
  for_each_entry(*entries, built, [&](uint32_t entry) {
    int index = 0;
    if (add_hit(&one, &index, entry, item->from_id, item->to_id)) hits.push_back(one);
    return true;
  });
  // An abstraction map's entries come per record, not ascending.
  std::sort(hits.begin(), hits.end());
  hits.erase(std::unique(hits.begin(), hits.end()), hits.end());
  uint32_t* ids =
      hits.empty() ? nullptr : arena->alloc_array<uint32_t>(static_cast<int64_t>(hits.size()));
  std::copy(hits.begin(), hits.end(), ids);
  // The item's text lives in the caller's scratch arena; the candidate keeps its own copy.
  return new TeraCand(static_cast<int>(hits.size()), ids,
                      arena->attach(item->item ? item->item : ""));
}

// ---------------------------------------------------------------------------------------------
// Widening

int DastBaseField::widen(TeraResult* out, TeraResult* hit, int64_t entries, bool unroll) const {
  if (!base_to_entry_ || !entry_to_base_)
    throw AceException("base_to_entry_ && entry_to_base_",
                       "Widening of context doesn't work without advanced feature set and "
                       "primary index!\n");
  if (!out || !hit) return ACE_ERROR("out && hit", -1, -1);
  bool scan = false;
  const bool interval = info_map_ && info_map_->level() == DastInfoMap::kLevelField;
  if (info_map_) entries = info_map_->get_num_entries();
  AceFlags bits;
  if (!interval) {
    if (bits.init(base_to_entry_->numKeys) < 0)
      return ACE_ERROR("bits.init(base_to_entry_->numKeys)", -1, -1);
    int64_t sum = 0;
    const TeraCandGroup* best = hit->get_best_group();
    if (const TeraCand* first = best ? best->cands : nullptr) {
      const uint32_t* ids = nullptr;
      const int n = first->get(&ids);
      for (int i = 0; i < n; ++i) {
        if (ids[i] >= base_to_entry_->numKeys || bits.test(ids[i])) continue;
        bits.set(ids[i]);
        sum += base_to_entry_->get(ids[i]).count;
      }
    }
    scan = sum > 0 && sum >= entries / 10;
  }
  if (scan) {
    collect_widened_records(bits, out, num_entry_ids_);
  } else {
    TeraResult* resolved = resolve_values(*this, hit);
    const int rc = out->merge_by_string(1, &resolved);
    delete resolved;
    if (rc < 0) return ACE_ERROR("out->merge_by_string(resolved)", rc, -1);
  }
  if (unroll && interval && unroll_result(this, out) < 0)
    return ACE_ERROR("unroll_result(out)", -1, -1);
  out->add_query(new TrueQuery(), 1);
  return 0;
}

int DastBaseField::collect_widened_records(const AceFlags& bits, TeraResult* result,
                                           uint32_t limit) const {
  // Entries past the built ones (up to `limit`) are the instant extension's to test.
  const uint32_t built = std::min(limit, num_entry_ids_);
  std::vector<uint32_t> collected;
  collected.reserve(100);
  uint32_t buffer[kIdBuffer];
  for (uint32_t entry = 1; entry < built; ++entry) {
    const uint32_t* ids = nullptr;
    const int n = get_base_ids_by_entry_id(entry, &ids, nullptr, buffer, kIdBuffer, true);
    for (int i = 0; i < n; ++i)
      if (ids[i] < bits.count && bits.test(ids[i])) {
        collected.push_back(entry);
        break;
      }
  }
  const int n = static_cast<int>(collected.size());
  uint32_t* ids = n ? result->arena.arena.alloc_array<uint32_t>(n) : nullptr;
  std::copy(collected.begin(), collected.end(), ids);
  result->add(255, new TeraCand(n, ids, "WIDEN"));
  return 0;
}

int unroll_result(const DastBaseField* field, TeraResult* result) {
  if (!field || !result) return ACE_ERROR("field && result", -1, -1);
  const DastInfoMap* map = field->info_map();
  if (!map) return 0;
  AceAttach* arena = &result->arena.arena;
  int rc = 0;
  for (TeraCand& c : result->writable_cands()) {
    const uint32_t* ids = nullptr;
    const int n = c.get(&ids);
    if (n > 0 && ids && !c.is_frequent() && !(n >= 3 && ids[0] == 0)) {
      AceAttach scratch;
      const uint32_t* sorted = nullptr;
      const int m = ascending_ids(ids, n, &scratch, &sorted);
      const DastInfoList* records =
          map->entry2abstraction(DastInfoList(m, sorted, false), &scratch);
      uint32_t* out = nullptr;
      const int k = records ? records->get_single(&out, arena) : -1;
      if (k < 0) {
        rc = ACE_ERROR("entries of the candidate through the info map", n, -1);
        continue;
      }
      if (k == 1)
        c.set_info(out[0]);
      else
        c.set_info(k, out);
    }
    c.string = c.shown_string();
  }
  return rc;
}

// ---------------------------------------------------------------------------------------------
// Record lists and hit lists

DastInfoList* DastBaseField::get_info_list(const TeraCand* cand, AceAttach* arena) const {
  const uint32_t* ids = nullptr;
  const int n = cand ? cand->get(&ids) : 0;
  if (n <= 0 || !ids) return new (arena) DastInfoList(0, nullptr, false);
  // The always-hits form and other marked range lists (every pair behind the marker).
  if (n >= 3 && ids[0] == 0) return new (arena) DastInfoList(*cand);
  // A frequent candidate lists no records: its marker is passed on as it is.
  if (cand->is_frequent()) return new (arena) DastInfoList(1, ids, false);
  const uint32_t* sorted = nullptr;
  const int m = ascending_ids(ids, n, arena, &sorted);
  if (!info_map_) return new (arena) DastInfoList(m, sorted, false);
  // Entries past the built ones belong to the instant extension, which the map cannot take;
  // a list without them would lose records silently.
  if (sorted[m - 1] >= num_entry_ids_) {
    if (instant_active()) return instant_info_list(sorted, m, arena);
    return ACE_ERROR("entries of the candidate < built entries", static_cast<int>(sorted[m - 1]),
                     nullptr);
  }
  DastInfoList* records = info_map_->entry2abstraction(DastInfoList(m, sorted, false), arena);
  if (!records) return ACE_ERROR("info_map_->entry2abstraction(entries)", m, nullptr);
  return records;
}

DastInfoIterator* DastBaseField::create_info_iterator(const TeraCand* cand,
                                                      AceAttach* arena) const {
  const DastInfoList* list = get_info_list(cand, arena);
  return list ? list->create_iterator() : nullptr;
}

HitList* DastBaseField::create_hitlist(int* count, const TeraCand* cand, int quality, int weight,
                                       uint64_t mask, int slot, int order_key, int order_key2,
                                       int point_mode, bool force_events) const {
  const uint32_t* ids = nullptr;
  const int n = cand ? cand->get(&ids) : 0;
  *count = ids ? n : 0;
  if (*count <= 0) return nullptr;
  // The instant extension's entries take its ranges; it is passed only while it is on.
  DastInstantFieldExt* ext = instant_active() ? instant_ext_.get() : nullptr;
  return HitList::make_hit_iterator(cand, cand->incr_shift, info_map_, ext, quality, weight, mask,
                                    slot, order_key, order_key2, point_mode, force_events);
}

HitList* DastBaseField::create_hitlist_static(int* count, const TeraCand* cand, int quality,
                                              int weight, uint64_t mask, int slot, int order_key,
                                              int order_key2, int point_mode, bool force_events) {
  const uint32_t* ids = nullptr;
  const int n = cand ? cand->get(&ids) : 0;
  *count = ids ? n : 0;
  if (*count <= 0) return nullptr;
  return HitList::make_hit_iterator(cand, cand->incr_shift, nullptr, nullptr, quality, weight, mask,
                                    slot, order_key, order_key2, point_mode, force_events);
}

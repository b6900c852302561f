/*
 * Finds the interval list that groups records by a set of fields and builds from it a base whose
 * records are those groups. A request for a pattern looks in the cache, then composes intervals
 * from stored levels and interval fields, turns them into a level map and wraps the base's fields
 * so that a group leads to the base ids of its records. Record sets cross between records and
 * groups through the same level map, up or down. The wrapped fields hold their own map references
 * and must be dropped before the base part is torn down.
 */
#include "kernel/dast/count/dast_levels.h"

#include <algorithm>
#include <vector>

#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_idmap.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/ace/ace_time_analysis.h"
#include "kernel/ace/ace_tracer.h"
#include "kernel/dast/frame/dast_options.h"
#include "kernel/dast/records/dast_info_list.h"
#include "kernel/dast/records/dast_info_map.h"
#include "kernel/dast/records/dast_interval.h"

// --- the base's level operations ------------------------------------------------------------

DastInfoList* DastBase::abstract_context(const DastInfoList& set, AceAttach* arena) const {
  const DastInfoMap* map = get_info_map(-1);
  return map ? map->up(set, arena) : nullptr;
}

DastInfoList* DastBase::unabstract_context(const DastInfoList& set, AceAttach* arena) const {
  const DastInfoMap* map = get_info_map(-1);
  return map ? map->down(set, arena) : nullptr;
}

// Builds the interval list for the fields set in `mask`, or null when they can't be covered; the
// caller owns the result. An exact level or field is copied; otherwise pieces inside the mask are
// taken greedily, levels before fields. With mask 0111 and levels 0011 and 0110 (binary), the
// first covers two bits, the second is kept for bit 2, and the two are combined. A level 1001 is
// passed over because its top bit lies outside the mask.
DastInterval* DastBase::get_abstr_interval(uint64_t mask) const {
  TimerScope section("GET_ABSTRACTION");
  uint64_t covered = 0;
  std::vector<const DastInterval*> kept;
  for (int l = 0; l < get_num_abstractions(); ++l) {
    const DastInterval* level = levels_[static_cast<size_t>(l)].get();
    if (!level || level->count() == 0) continue;
    const uint64_t pattern = desc_.patterns[static_cast<size_t>(l)];
    if (pattern == mask) {
      time_analysis_message("Exact match", 0, 0, 0, 1, 0);
      return new DastInterval(level, true);
    }
    if (pattern && !(pattern & ~mask) && (pattern & ~covered)) {
      kept.push_back(level);
      covered |= pattern;
    }
  }
  // A pattern has 64 bits, so a field from index 64 on has no bit and can't take part; without the
  // bound the shift below would be undefined.
  for (int j = 0; j < get_num_fields() && j < 64; ++j) {
    const DastBaseField* field = fields_[static_cast<size_t>(j)].get();
    const uint64_t bit = uint64_t{1} << j;
    if (!(field->get_type() & INTERVAL) || !field->info_map()) continue;
    const DastInterval* intervals = field->info_map()->get_intervals();
    if (!intervals || intervals->count() == 0) continue;
    if (mask == bit) {
      time_analysis_message("Exact match", 0, 0, 0, 1, 0);
      return new DastInterval(intervals, true);
    }
    if ((mask & bit) && !(covered & bit)) {
      kept.push_back(intervals);
      covered |= bit;
    }
  }
  // A covered mask has at least two pieces here, since a single piece equal to the mask has
  // returned above. A partial cover is refused: its groups would mix records that differ in the
  // uncovered field.
  if (!mask || (mask & ~covered) || kept.empty()) return nullptr;
  auto made = std::make_unique<DastInterval>();
  if (made->make(static_cast<int>(kept.size()), kept.data()) < 0)
    return ACE_ERROR("DastInterval::make(levels)", -1, nullptr);
  time_analysis_message("Create new", 0, 0, 0, 1, 0);
  return made.release();
}

// Returns the cached view for `pattern` or builds and caches one, so a second request gives the
// same pointer. A failed build leaves no entry and is tried anew on the next call.
DastBaseRecall* DastBase::make_abstract_copy(uint64_t pattern) {
  TimerScope section("MAKE_ABSTRACT_BASE");
  if (!pattern) return nullptr;
  if (auto found = abstract_copies_.find(pattern); found != abstract_copies_.end())
    return found->second;
  auto* view = new DastAbstractBase(this, pattern);
  // A view without groups would map no record; none is kept for the pattern.
  if (!view->has_level()) {
    view->destroy();
    return ACE_ERROR("abstraction pattern covered by levels or interval fields", -1, nullptr);
  }
  abstract_copies_[pattern] = view;
  return view;
}

// Keeps `fields_` and the two per-field arrays of `desc_` at the same length, so one index serves
// the three; a new field starts with level -1 and rank 0.
void DastBase::adopt_field(std::unique_ptr<DastBaseField> field) {
  fields_.push_back(std::move(field));
  desc_.field_levels.push_back(-1);
  desc_.field_ranks.push_back(0);
}

void DastBase::drop_fields() {
  fields_.clear();
  own_fields_ = 0;
  desc_.field_levels.clear();
  desc_.field_ranks.clear();
}

// --- context map ----------------------------------------------------------------------------

DastInfoList* DastBaseRecallContextMap::forward(const DastInfoList& set, AceAttach* arena) const {
  return base_ ? base_->abstract_context(set, arena) : nullptr;
}

DastInfoList* DastBaseRecallContextMap::reverse(const DastInfoList& set, AceAttach* arena) const {
  return base_ ? base_->unabstract_context(set, arena) : nullptr;
}

// --- level fields ---------------------------------------------------------------------------

DastAbstractBaseField::DastAbstractBaseField(const DastBaseField* field, const DastInterval* level,
                                             DastInfoMap* level_map)
    : DastBaseField(field) {
  uint32_t type = get_type();
  const DastInfoMap* own = field->info_map();
  if (own && own->is_hierarchical_to(level)) {
    map_ = own->make_hierarchical_copy(level);
    type |= INTERVAL;
  } else if (own) {
    map_ = DastInfoMap::make_map(level, own, 0, DastInfoMap::kLevelRelation);
    type &= ~static_cast<uint32_t>(INTERVAL);
  }
  // Reached when the field has no map or when making one failed. The shared level map needs a
  // reference of its own, as the destructor releases `map_` whichever way it was obtained. The
  // interval flag is cleared again in case the hierarchical branch set it.
  if (!map_ && level_map) {
    if (own) ACE_ERROR("level map of an interval field", -1, 0);
    level_map->retain();
    map_ = level_map;
    type &= ~static_cast<uint32_t>(INTERVAL);
  }
  set_type(type | MULTI_BASE_IDS);
}

DastAbstractBaseField::DastAbstractBaseField(const DastBaseField* field, DastInfoMap* level_map)
    : DastBaseField(field) {
  if (field->info_map()) map_ = DastInfoMap::make_chained_map(field->info_map(), level_map, false);
  if (!map_ && level_map) {
    level_map->retain();
    map_ = level_map;
  }
  set_type((get_type() & ~static_cast<uint32_t>(INTERVAL)) | MULTI_BASE_IDS);
}

DastAbstractBaseField::~DastAbstractBaseField() {
  if (map_) map_->release();
}

void DastAbstractBaseField::append_entry_base_ids(uint32_t entry,
                                                  std::vector<uint32_t>* out) const {
  if (const AceIdMap* to_base = entry_to_base()) {
    const AceIdMap::Ids ids = to_base->get(entry);
    out->insert(out->end(), ids.ids, ids.ids + ids.count);
  } else {
    // Entries that are their own base ids.
    out->push_back(entry);
  }
}

// Collects the base ids of the entries the group leads to; the result goes to `arena`, the work on
// entries to a scratch arena that ends with the call. Entries with base ids {7, 2} and {7, 5} give
// 2, 5, 7, or 7, 2, 7, 5 with the trace flag on.
int DastAbstractBaseField::get_base_ids(uint32_t group, uint32_t** ids, AceAttach* arena) const {
  ACE_TRACE(no_dedupe, "NO_ABSTRACTION_ALIAS_DEDUPE");
  *ids = nullptr;
  if (!map_ || !arena) return 0;
  uint32_t* entries = nullptr;
  uint32_t from = group, to = group + 1;
  AceAttach scratch;
  const int n = map_->get_entries(group, &entries, &from, &to, &scratch);
  if (n <= 0) return 0;
  std::vector<uint32_t> collected;
  for (int i = 0; i < n; ++i) append_entry_base_ids(entries[i], &collected);
  if (n > 1 && !AceTracer::load(no_dedupe)) {
    std::sort(collected.begin(), collected.end());
    collected.erase(std::unique(collected.begin(), collected.end()), collected.end());
  }
  if (collected.empty()) return 0;
  *ids = arena->alloc_array<uint32_t>(static_cast<int64_t>(collected.size()));
  std::copy(collected.begin(), collected.end(), *ids);
  return static_cast<int>(collected.size());
}

int DastAbstractBaseField::get_view_base_ids(uint32_t group, const uint32_t** ids, AceAttach* arena,
                                             uint32_t* buffer, int capacity,
                                             bool skip_artificial) const {
  *ids = nullptr;
  // A map that isn't single can give several entries for a group, so the ids are gathered in
  // `arena`; `buffer`, `capacity` and `skip_artificial` play no part on this path.
  if (map_ && map_->kind() != DastInfoMap::kSingle) {
    uint32_t* all = nullptr;
    const int n = get_base_ids(group, &all, arena);
    *ids = all;
    return n;
  }
  const uint32_t entry = entry_of_record(map_, group, nullptr, nullptr);
  if (entry == DastInfoMap::kNone) return 0;
  return get_base_ids_by_entry_id(entry, ids, arena, buffer, capacity, skip_artificial);
}

const char* DastAbstractBaseField::get_view_string(uint32_t group, AceAttach* arena,
                                                   int display) const {
  const auto shown = static_cast<AliasDisplay>(display);
  if (shown == AliasDisplay::NONE) return "";
  // The buffer is on this stack frame and `ids` may point into it, so the string has to be built
  // before returning.
  uint32_t buffer[64];
  const uint32_t* ids = nullptr;
  const int n =
      get_view_base_ids(group, &ids, arena, buffer, 64, shown != AliasDisplay::EVERYTHING);
  return get_string_by_base_ids(n, ids, arena, display);
}

int DastAbstractBaseField::get_base_ids_arr_int(uint32_t group, int room, uint32_t* out) const {
  if (room <= 0 || !out) return 0;
  AceAttach arena;
  uint32_t* ids = nullptr;
  // Returns the number copied, so a full buffer doesn't tell whether more ids exist. With ids 2,
  // 5, 7 and room 2 it writes 2, 5 and returns 2.
  const int n = std::min(get_base_ids(group, &ids, &arena), room);
  std::copy(ids, ids + std::max(n, 0), out);
  return std::max(n, 0);
}

// --- views ----------------------------------------------------------------------------------

DastAbstractBase::DastAbstractBase(DastBase* base, uint64_t pattern)
    : DastBase(base), pattern_(pattern) {
  // The base's own count stands until a level map exists. A view that leaves at one of the returns
  // below has no fields and no context map, and `make_abstract_copy` discards it after testing
  // `has_level`.
  num_level_records_ = base->get_num_records();
  intervals_.reset(base->get_abstr_interval(pattern));
  if (!intervals_) return;
  level_map_ = DastInfoMap::make_map(intervals_.get(), nullptr, DastInfoMap::speedup(),
                                     DastInfoMap::kLevelAbstraction);
  if (!level_map_) return;
  num_level_records_ = static_cast<unsigned int>(level_map_->get_num_entries());
  context_map_ = std::make_unique<DastBaseRecallContextMap>(this);
  for (int f = 0; f < base->get_num_fields(); ++f) {
    time_analysis_message(base->get_field_name(f), 1, 0, 0, 1, 0);
    adopt_field(std::make_unique<DastAbstractBaseField>(base->get_base_field(f), intervals_.get(),
                                                        level_map_));
  }
}

DastAbstractBase::DastAbstractBase(DastBase* base, DastInfoMap* level_map) : DastBase(base) {
  num_level_records_ = base->get_num_records();
  if (level_map) {
    level_map->retain();
    level_map_ = level_map;
    num_level_records_ = static_cast<unsigned int>(level_map->get_num_entries());
    context_map_ = std::make_unique<DastBaseRecallContextMap>(this);
  }
  for (int f = 0; f < base->get_num_fields(); ++f)
    adopt_field(std::make_unique<DastAbstractBaseField>(base->get_base_field(f), level_map_));
}

DastAbstractBase::~DastAbstractBase() {
  // The level fields share the base's methods and maps: they go before the base's destructor
  // would clean them.
  drop_fields();
  context_map_.reset();
  if (level_map_) level_map_->release();
}

DastAbstractBaseField* DastAbstractBase::get_level_field(int field) const {
  // The cast holds because both constructors adopt nothing but level fields; an index without a
  // field passes null through.
  return static_cast<DastAbstractBaseField*>(get_base_field(field));
}

DastInfoMap* DastAbstractBase::get_info_map(int field) const {
  if (const DastAbstractBaseField* f = get_level_field(field)) return f->level_info_map();
  return level_map_;
}

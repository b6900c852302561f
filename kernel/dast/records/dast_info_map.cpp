/*
 * Translates ids and record sets between a lower and an upper id space, by searching interval
 * boundaries or by adding a constant. Callers get a map from the factory functions or from a
 * stored block, query it through the common base, and give it back by reference count. Set queries
 * first bring their input to single ids or ranges, then map it in ascending order into arrays of
 * the caller's arena. Maps over intervals can also carry a per-record lookup table, published once
 * through an atomic pointer. It only speeds up single id queries, because the intervals still
 * answer whatever it does not list.
 */
#include "kernel/dast/records/dast_info_map.h"

#include <algorithm>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_bulk.h"
#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_file.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/ace/ace_time_analysis.h"
#include "kernel/ace/ace_tracer.h"
#include "kernel/dast/records/dast_info_relation.h"

namespace {

// Only the small set value is placed in the arena. Its ids and table pointers are taken over as
// they are, so the arrays behind them must live as long as the result.
DastInfoList* new_set(AceAttach* arena, const DastInfoList& value) {
  return new (arena) DastInfoList(value);
}

// Appends ranges in ascending order, dropping empty ones and merging those that touch or
// overlap the last one kept.
struct RangeOut {
  // Room for two values per added range is the caller's duty, since add checks no capacity. n
  // counts boundaries, not ranges.
  uint32_t* w;
  int n = 0;
  void add(uint32_t from, uint32_t to) {
    if (from >= to) return;
    // Only the last kept range is compared, so callers must add in ascending order of starts. With
    // [3, 7) kept, adding [7, 9) gives [3, 9), while adding [5, 6) leaves [3, 7) because the
    // larger end wins.
    if (n > 0 && from <= w[n - 1]) {
      w[n - 1] = std::max(w[n - 1], to);
      return;
    }
    w[n++] = from;
    w[n++] = to;
  }
  DastInfoList* set(AceAttach* arena) const {
    // With nothing kept this is a range set of count 0, which is restricted and empty. It must not
    // turn into the unrestricted set, which stands for every record.
    return new_set(arena, DastInfoList(n, n ? w : nullptr, true));
  }
};

// A restricted set of single ids or ranges: references become ranges. False after an error
// line for the unrestricted set and unknown forms.
bool plain_form(const DastInfoList& set, DastInfoList* out, AceAttach* arena) {
  if (set.type != DastInfoList::kSingle && set.type != DastInfoList::kFromTo &&
      set.type != DastInfoList::kReference) {
    ACE_ERROR("restricted set to map", set.type, 0);
    return false;
  }
  *out = set;
  // A negative count on a restricted set is read as empty, so the loops and array sizes derived
  // from it stay valid. The conversion below works on the copy, and the caller's set keeps its
  // form.
  if (out->count < 0) out->count = 0;
  return out->ensure_no_reference(arena) >= 0;
}

}  // namespace

int32_t DastInfoMap::speedup() {
  ACE_TRACE(value, "BUILD_INTERVAL_SPEEDUP");
  return AceTracer::load(value);
}

void DastInfoMap::release() {
  // fetch_sub returns the count before the decrement, so 1 means this was the last holder. The
  // acquire-release order makes the other holders' earlier accesses happen before the delete.
  if (refcount_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

// The input array is wrapped without copying and mapped as a set. The returned number counts
// values, which are two per range when the result is in range form.
int DastInfoMap::up(int n, const uint32_t* values, uint32_t** out, bool fromto,
                    AceAttach* arena) const {
  DastInfoList* s = up(DastInfoList(n, values, fromto), arena);
  if (!s || s->ensure_no_reference(arena) < 0) return ACE_ERROR("up(set)", n, -1);
  *out = const_cast<uint32_t*>(s->ids);
  return s->count;
}

// The result can be ranges even when single ids went in. On a single map with boundaries 0, 1, 4,
// 6, group 1 becomes a reference, then the range [1, 4), so the return is 2 with the values 1 and
// 4.
int DastInfoMap::down(int n, const uint32_t* values, uint32_t** out, bool fromto,
                      AceAttach* arena) const {
  DastInfoList* s = down(DastInfoList(n, values, fromto), arena);
  if (!s || s->ensure_no_reference(arena) < 0) return ACE_ERROR("down(set)", n, -1);
  *out = const_cast<uint32_t*>(s->ids);
  return s->count;
}

// 1 when an entry goes up to its abstraction at `level`, 0 when it goes down, -1 for no level.
static int entry_goes_up(int32_t level) {
  switch (level) {
    case DastInfoMap::kLevelRelation:
    case DastInfoMap::kLevelAbstraction:
      return 1;
    case DastInfoMap::kLevelField:
      return 0;
    default:
      return -1;
  }
}

DastInfoList* DastInfoMap::entry2abstraction(const DastInfoList& set, AceAttach* arena) const {
  int way = entry_goes_up(level_);
  return way < 0 ? nullptr : way ? up(set, arena) : down(set, arena);
}

// An unknown level gives 0 here, while a known level passes on whatever up or down returns, which
// may be kNone. Callers have to tell the two apart.
uint32_t DastInfoMap::entry2abstraction(uint32_t id) const {
  int way = entry_goes_up(level_);
  return way < 0 ? 0 : way ? up(id) : down(id);
}

DastInfoList* DastInfoMap::reverse(const DastInfoList& set, AceAttach* arena) const {
  int way = entry_goes_up(level_);
  return way < 0 ? nullptr : way ? down(set, arena) : up(set, arena);
}

uint32_t DastInfoMap::reverse(uint32_t id) const {
  int way = entry_goes_up(level_);
  return way < 0 ? 0 : way ? down(id) : up(id);
}

void DastInfoMap::get_range(uint32_t id, uint32_t* first, uint32_t* from, uint32_t* to) const {
  if (level_ == kLevelRelation || level_ == kLevelAbstraction) {
    if (first) *first = id;
    if (from && to) {
      *from = id;
      *to = id + 1;
    }
  } else if (level_ == kLevelField) {
    (void)range(id, first, from, to);  // an id without range leaves the outputs untouched
  }
}

DastInfoMap* DastInfoMap::make_map(const DastInterval* list, const DastInfoMap* other,
                                   int speedup_value, int level) {
  if (!list) return ACE_ERROR("make_map(list)", 0, nullptr);
  if (other) {
    // Relating two groupings needs boundaries on both sides. Interval and offset maps keep the
    // base's null answer for their intervals, so neither can serve as the other map.
    if (!other->get_intervals()) return ACE_ERROR("other->get_intervals()", other->kind(), nullptr);
    return new DastIntervalInfoMap(list, other, level);
  }
  return new DastSingleInfoMap(list, speedup_value, level);
}

DastInfoMap* DastInfoMap::make_offset_map(int32_t offset) {
  return new DastOffsetInfoMap(offset);
}

int DastInfoMap::save_map(AceFile* file) const {
  // The level comes first and the kind's own save writes the kind next. read_map takes them in the
  // same order before it can choose a class.
  file->put_int(level_);
  if (save(file) < 0) return ACE_ERROR("save(file)", kind(), -1);
  return 0;
}

DastInfoMap* DastInfoMap::read_map(AceFile* file) {
  try {
    int level = file->get_int();
    int kind = file->get_int();
    if (level < kLevelRelation || level > kLevelAbstraction)
      return ACE_ERROR("map level 0, 1 or 2", level, nullptr);
    // The unique_ptr deletes a half-read map on every error return and when a read throws. Its
    // release at the end is the pointer's, not the map's, so the caller receives the map with its
    // reference count still 1.
    std::unique_ptr<DastInfoMap> map;
    switch (kind) {
      case kSingle:
        map = std::make_unique<DastSingleInfoMap>();
        break;
      case kInterval:
        map = std::make_unique<DastIntervalInfoMap>();
        break;
      case kOffset:
        map = std::make_unique<DastOffsetInfoMap>();
        break;
      default:
        return ACE_ERROR("map kind 1, 2 or 3", kind, nullptr);
    }
    map->level_ = level;
    if (map->read(file) < 0) return ACE_ERROR("map->read(file)", kind, nullptr);
    return map.release();
  } catch (const AceException&) {
    return ACE_ERROR("map block complete", 0, nullptr);
  }
}

// ---- single maps ----

DastSingleInfoMap::DastSingleInfoMap() : DastInfoMap(kLevelRelation) {}

// The boundaries are shared with the given list, which therefore has to outlive the map. A speedup
// other than 0 or 1 leaves the lookup to the first get_entries call at every level.
DastSingleInfoMap::DastSingleInfoMap(const DastInterval* intervals, int speedup_value, int level)
    : DastInfoMap(level), intervals_(intervals, true), speedup_(speedup_value) {
  TimerScope section("ABSTRACTION_MAP_SINGLE");
  // Built once here, ahead of the lookups.
  if (speedup_ == 1 || (speedup_ == 0 && level == kLevelAbstraction)) (void)get_entries();
}

DastSingleInfoMap::DastSingleInfoMap(DastInterval&& intervals, int speedup_value, int level)
    : DastInfoMap(level), intervals_(std::move(intervals)), speedup_(speedup_value) {
  // Built once here, ahead of the lookups.
  if (speedup_ == 1 || (speedup_ == 0 && level == kLevelAbstraction)) (void)get_entries();
}

DastSingleInfoMap::DastSingleInfoMap(const DastSingleInfoMap& single,
                                     const DastOffsetInfoMap& offset, int level)
    : DastInfoMap(level), speedup_(single.speedup_) {
  // At the field level only the boundaries move. Boundaries 0, 1, 5, 9 with offset 2 become 2, 3,
  // 7, 11, so entry 1 covers [3, 7) instead of [1, 5) and keeps its number.
  const uint32_t* b = single.intervals_.boundaries();
  const uint32_t n = single.intervals_.count();
  // A fresh list of this map's own: an append fails only past the list limit, which is reported
  // and leaves the shifted map shorter.
  if (level == kLevelField) {
    // The lower ids move: every boundary shifts, repeats kept once.
    for (uint32_t i = 0; i < n; ++i)
      (void)intervals_.add(b[i] + static_cast<uint32_t>(offset.offset()));
  } else {
    // The groups move: `offset` empty groups in front; the old group 0 stays out of the lookup.
    for (int32_t i = 0; i < offset.offset(); ++i) (void)intervals_.add(0, true);
    // Boundaries 0, 1, 5, 9 with offset 2 become 0, 0, 0, 1, 5, 9. Old group 1, [1, 5), is now
    // group 3, and old group 0 sits at number 2. Starting the lookup at 2 + 1 = 3 leaves that one
    // out.
    lookup_from_ = static_cast<uint32_t>(std::max(offset.offset(), 0)) + 1;
    for (uint32_t i = 0; i < n; ++i) (void)intervals_.add(b[i], true);
  }
  (void)get_entries();  // built once here, ahead of the lookups
}

uint32_t DastSingleInfoMap::group(uint32_t id) const {
  int g = intervals_.get_entry(id);
  return g < 0 ? kNone : static_cast<uint32_t>(g);
}

// Runs inside the call_once of get_entries, and the members it writes are mutable because lookups
// are const.
void DastSingleInfoMap::build_lookup_now() const {
  // A claim the block did not back gets no lookup at all: one saved empty would be trusted when
  // read back.
  if (lookup_beyond_block()) return;
  auto map = std::make_shared<AceIdMap>();
  const uint32_t* b = intervals_.boundaries();
  const uint32_t n = intervals_.count();
  // The lookup holds a list per record; past its bound the map answers from its intervals alone
  // (the same answers), so a block claiming billions of records costs nothing.
  if (n >= 3 && b[n - 1] <= lookup_max_records_) {
    // The last boundary is exclusive, so it is also the number of keys. Fewer than three
    // boundaries hold no real group, and the lookup is then published empty.
    const uint32_t records = b[n - 1];
    AceBulk bulk(std::max<int64_t>(records, 1));
    std::vector<AceBulk::List*> lists(records, nullptr);
    // Boundaries 0, 1, 4, 6 list ids 1 to 3 under group 1 and ids 4 and 5 under group 2. Id 0
    // keeps a null list, and up finds its group through the intervals.
    for (uint32_t g = lookup_from_; g + 1 < n; ++g)
      for (uint32_t id = b[g]; id < b[g + 1]; ++id) {
        lists[id] = bulk.get(1);
        lists[id]->ids()[0] = g;
      }
    // After a failed build the once flag is spent and no second try follows. get_entries then
    // keeps giving null, and up goes on answering from the intervals.
    if (map->build(records, lists.data(), nullptr) < 0) {
      ACE_ERROR("lookup built", static_cast<int>(records), 0);
      return;
    }
  }
  // Ownership is stored before the pointer is published. A reader that sees a non-null pointer
  // with acquire order therefore sees both the finished table and lookup_owned_, which
  // lookup_shared relies on.
  lookup_owned_ = std::move(map);
  lookup_.store(lookup_owned_.get(), std::memory_order_release);
}

bool DastSingleInfoMap::lookup_beyond_block() const {
  const uint32_t n = intervals_.count();
  if (n < 3) return false;
  const uint32_t records = intervals_.boundaries()[n - 1];
  // The cap starts out equal to kLookupMaxRecords, so this can be true only after read has lowered
  // it. Claims above kLookupMaxRecords answer false here and get an empty lookup instead of none.
  return records > lookup_max_records_ && records <= kLookupMaxRecords;
}

std::shared_ptr<const AceIdMap> DastSingleInfoMap::lookup_shared() const {
  return has_lookup() ? lookup_owned_ : nullptr;
}

const AceIdMap* DastSingleInfoMap::get_entries() const {
  // Parallel readers may ask at once: the table is built by one of them, exactly once.
  std::call_once(lookup_once_, [this] {
    // read may already have published a stored lookup without using the once flag, and this test
    // keeps that one from being replaced.
    if (!lookup_.load(std::memory_order_acquire)) build_lookup_now();
  });
  return lookup_.load(std::memory_order_acquire);
}

// Never triggers a build: without a lookup each call searches the intervals. kNone from the lookup
// means only that the id is not listed, so the intervals decide.
uint32_t DastSingleInfoMap::up(uint32_t id) const {
  if (const AceIdMap* lookup = lookup_.load(std::memory_order_acquire)) {
    uint32_t g = lookup->get_first(id);
    if (g != kNone) return g;
  }
  return group(id);
}

uint32_t DastSingleInfoMap::down(uint32_t id) const {
  int64_t first = intervals_.get_record(id);
  return first < 0 ? kNone : static_cast<uint32_t>(first);
}

int DastSingleInfoMap::range(uint32_t id, uint32_t* first, uint32_t* from, uint32_t* to) const {
  uint32_t g = up(id);
  // Nothing is written until both the group and its boundaries are known, which keeps the outputs
  // untouched on failure.
  const uint32_t* r = g == kNone ? nullptr : intervals_.get_range(g);
  if (!r) return -1;
  if (first) *first = g;
  if (from) *from = r[0];
  if (to) *to = r[1];
  return 0;
}

int64_t DastSingleInfoMap::get_num_entries() const {
  // Group 0 is included here but not in the count for a set. Boundaries 0, 1, 4, 6 give 3 here and
  // 2 for the unrestricted set.
  return intervals_.count() ? intervals_.count() - 1 : 0;
}

int64_t DastSingleInfoMap::get_num_entries(const DastInfoList& set) const {
  TimerScope section("SINGLE_MAP_GET_NUM_ENTRIES");
  const int64_t real = static_cast<int64_t>(intervals_.count()) - 2;
  if (set.type == DastInfoList::kUnrestricted) return std::max<int64_t>(real, 0);
  // The ids of a reference set are entry numbers, not records, so the loop below would look up the
  // wrong groups.
  if (set.type == DastInfoList::kReference) {
    AceReporter::use_default()->ev_wprintf(
        "Unexpected type for context list in DastSingleInfoMap::get_num_entries(context).\n");
    return -1;
  }
  if (set.type != DastInfoList::kSingle && set.type != DastInfoList::kFromTo) return -1;
  TimerScope sub(set.type == DastInfoList::kFromTo ? "Interval Context" : "Single Context");
  // Groups are counted once each: runs ascend, so the last group counted is enough.
  int64_t counted = 0;
  // Boundaries 0, 1, 4, 6 with the ranges [1, 3) and [3, 5) show why. The first range counts group
  // 1. The second spans groups 1 to 2, but its start is raised to last + 1 = 2, so only group 2 is
  // added and the total is 2.
  int64_t last = 0;
  const bool ranges = set.type == DastInfoList::kFromTo;
  for (int i = 0; i < set.count; i += ranges ? 2 : 1) {
    uint32_t from = set.ids[i];
    uint32_t to = ranges ? set.ids[i + 1] : from + 1;
    if (from >= to) continue;
    int64_t gf = group(from);
    int64_t gt = group(to - 1);
    if (gf == kNone || gt == kNone) continue;
    // The lower limit of 1 keeps group 0 out of the count, and the upper limit on the next line
    // stops at the last real group.
    gf = std::max<int64_t>({gf, last + 1, 1});
    gt = std::min<int64_t>(gt, real);
    if (gf > gt) continue;
    counted += gt - gf + 1;
    last = gt;
  }
  return counted;
}

DastInfoList* DastSingleInfoMap::up(const DastInfoList& set, AceAttach* arena) const {
  TimerScope section("SINGLE_INFOMAP_UP");
  DastInfoList in;
  if (!plain_form(set, &in, arena)) return nullptr;
  if (in.type == DastInfoList::kSingle) {
    uint32_t* out = arena->alloc_array<uint32_t>(std::max(in.count, 1));
    int n = 0;
    for (int i = 0; i < in.count; ++i) {
      uint32_t g = up(in.ids[i]);
      // Ascending ids give ascending groups, so comparing with the last one written removes all
      // repeats. With boundaries 0, 1, 4, 6 the ids 1, 2, 4 become groups 1, 2.
      if (g != kNone && (n == 0 || g != out[n - 1])) out[n++] = g;
    }
    return new_set(arena, DastInfoList(n, n ? out : nullptr, false));
  }
  // Each input range yields at most one output range, so the input's boundary count is enough
  // room.
  RangeOut out{arena->alloc_array<uint32_t>(std::max(in.count, 2))};
  for (int i = 0; i + 1 < in.count; i += 2) {
    if (in.ids[i] >= in.ids[i + 1]) continue;
    uint32_t from = up(in.ids[i]);
    // The end is exclusive, so the last record inside decides the last group. For [2, 4) over
    // boundaries 0, 1, 4, 6 record 3 is in group 1 and the result is [1, 2). Looking up 4 would
    // wrongly add group 2.
    uint32_t last = up(in.ids[i + 1] - 1);
    // No group for the last record means the whole range lies below the first boundary. When only
    // the start has none, the result begins at group 0.
    if (last == kNone) continue;
    out.add(from == kNone ? 0 : from, last + 1);
  }
  return out.set(arena);
}

DastInfoList* DastSingleInfoMap::down(const DastInfoList& set, AceAttach* arena) const {
  DastInfoList in;
  if (!plain_form(set, &in, arena)) return nullptr;
  const uint32_t groups = intervals_.count() ? intervals_.count() - 1 : 0;
  const uint32_t* b = intervals_.boundaries();
  if (in.type == DastInfoList::kSingle) {
    // Ids ascend, so checking the last covers them all. Each group g needs boundary g + 1 to exist
    // when the reference set is read.
    if (in.count > 0 && in.ids[in.count - 1] >= groups)
      return ACE_ERROR("group below the number of groups", static_cast<int>(in.ids[in.count - 1]),
                       nullptr);
    // The groups themselves index the boundaries: nothing is copied.
    return new_set(arena, DastInfoList(in.count, in.count ? in.ids : nullptr, b));
  }
  RangeOut out{arena->alloc_array<uint32_t>(std::max(in.count, 2))};
  for (int i = 0; i + 1 < in.count; i += 2) {
    if (in.ids[i] >= in.ids[i + 1]) continue;
    // The exclusive end may equal the number of groups, as that is the index of the last boundary.
    // Groups are consecutive, so one subtraction-free step maps a whole range: [1, 3) over 0, 1,
    // 4, 6 gives [1, 6).
    if (in.ids[i + 1] > groups)
      return ACE_ERROR("group range within the groups", static_cast<int>(in.ids[i + 1]), nullptr);
    out.add(b[in.ids[i]], b[in.ids[i + 1]]);
  }
  return out.set(arena);
}

DastInfoList* DastSingleInfoMap::up(uint32_t id, AceAttach* arena) const {
  uint32_t g = up(id);
  if (g == kNone) return new_set(arena, DastInfoList(0, nullptr, false));
  uint32_t* out = arena->alloc_array<uint32_t>(1);
  out[0] = g;
  return new_set(arena, DastInfoList(1, out, false));
}

DastInfoList* DastSingleInfoMap::down(uint32_t id, AceAttach* arena) const {
  // For kNone the addition wraps to 0 and would pass the first test, hence the second one.
  if (id + 1 >= intervals_.count() || id == kNone)
    return new_set(arena, DastInfoList(0, nullptr, false));
  uint32_t* out = arena->alloc_array<uint32_t>(1);
  out[0] = id;
  // The result refers to this map's boundaries, so the map has to be kept while the set is in use.
  return new_set(arena, DastInfoList(1, out, intervals_.boundaries()));
}

int DastSingleInfoMap::get_entries(uint32_t id, uint32_t** values, uint32_t* from, uint32_t* to,
                                   AceAttach* arena) const {
  // At the field level the id is a record and the answer is its one entry. At the other levels it
  // is a group and the answer is its records. A return of 0 leaves the values pointer unset in
  // both cases.
  if (level_ == kLevelField) {
    uint32_t first = 0;
    if (range(id, &first, from, to) < 0) return 0;
    uint32_t* out = arena->alloc_array<uint32_t>(1);
    out[0] = first;
    *values = out;
    return 1;
  }
  if (from) *from = id;
  if (to) *to = id + 1;
  DastInfoList* lower = down(id, arena);
  return lower ? lower->get_single(values, arena) : -1;
}

bool DastSingleInfoMap::is_hierarchical_to(const DastInterval* finer) const {
  return finer && intervals_.can_abstract(finer);
}

DastInfoMap* DastSingleInfoMap::make_hierarchical_copy(const DastInterval* finer) const {
  if (!finer) return nullptr;
  std::unique_ptr<DastInterval> abstract = intervals_.make_abstract(finer);
  if (!abstract) return ACE_ERROR("make_abstract(finer)", 0, nullptr);
  // The new map takes the computed boundaries over as its own, so it depends on neither this map
  // nor the finer list.
  return new DastSingleInfoMap(std::move(*abstract), speedup_, level_);
}

DastInfoMap* DastSingleInfoMap::make_reverse() const {
  // In the reversed map groups are the lower ids, so its forward side leads from a group to its
  // records. An existing lookup already is the record-to-group side and is shared instead of built
  // again.
  auto forward = DastInfoRelation::build(DastInfoRelation::of_groups(intervals_));
  std::shared_ptr<const AceIdMap> reverse =
      has_lookup() ? lookup_owned_
                   : DastInfoRelation::build(DastInfoRelation::of_lookup(intervals_));
  if (!forward || !reverse) return ACE_ERROR("reverse relations built", 0, nullptr);
  return new DastIntervalInfoMap(std::move(forward), std::move(reverse), kLevelRelation);
}

int DastSingleInfoMap::save(AceFile* file) const {
  file->put_int(static_cast<int>(kSingle));
  // The pointer is loaded once, so the flag and the table written after it agree even if another
  // thread publishes a lookup meanwhile.
  const AceIdMap* lookup = lookup_.load(std::memory_order_acquire);
  file->put_int(lookup ? 1 : 0);
  if (lookup && lookup->save(file) < 0) return ACE_ERROR("lookup->save(file)", 0, -1);
  if (intervals_.save(file) < 0) return ACE_ERROR("intervals_.save(file)", 0, -1);
  file->put_int(speedup_);
  return 0;
}

int DastSingleInfoMap::read(AceFile* file) {
  int has_lookup = file->get_int();
  if (has_lookup != 0 && has_lookup != 1)
    return ACE_ERROR("has-lookup flag 0 or 1", has_lookup, -1);
  // Everything is read into locals and checked first, and the members change only at the end. A
  // block that fails halfway leaves the map as it was.
  auto lookup = std::make_unique<AceIdMap>();
  if (has_lookup && lookup->read(file) < 0) return ACE_ERROR("lookup->read(file)", 0, -1);
  DastInterval intervals;
  if (intervals.read(file) < 0) return ACE_ERROR("intervals.read(file)", 0, -1);
  int32_t speedup_value = file->get_int();
  if (has_lookup) {
    // Every listed lower id must have exactly its own group.
    for (uint32_t key = 0; key < lookup->numKeys; ++key) {
      AceIdMap::Ids ids = lookup->get(key);
      if (ids.count == 0) continue;
      int g = intervals.get_entry(key);
      // A valid group is at least 1 and has an end boundary of its own. Keys without a list are
      // passed over, since up resolves those through the intervals.
      if (ids.count != 1 || g < 1 || static_cast<uint32_t>(g) + 1 >= intervals.count() ||
          ids.ids[0] != static_cast<uint32_t>(g))
        return ACE_ERROR("lookup agrees with the intervals", static_cast<int>(key), -1);
    }
  }
  // Without a stored lookup, one built on demand lists no more records than the block backs.
  if (!has_lookup) {
    // A block with 3 boundaries backs 65536 records, because 3 * 256 = 768 is less. With 1000
    // boundaries it backs 256000. The 64-bit product cannot overflow before it is capped.
    const uint64_t backed = std::max<uint64_t>(
        kReadLookupRecords, uint64_t{kReadLookupRecordsPerBoundary} * intervals.count());
    lookup_max_records_ = static_cast<uint32_t>(std::min<uint64_t>(backed, kLookupMaxRecords));
  }
  intervals_ = std::move(intervals);
  speedup_ = speedup_value;
  if (has_lookup) {
    lookup_owned_ = std::move(lookup);
    lookup_.store(lookup_owned_.get(), std::memory_order_release);
  }
  return 0;
}

// ---- offset maps ----

int DastOffsetInfoMap::range(uint32_t id, uint32_t* first, uint32_t* from, uint32_t* to) const {
  if (first) *first = down(id);
  if (from) *from = id;
  if (to) *to = id + 1;
  return 0;
}

DastInfoList* DastOffsetInfoMap::shift(const DastInfoList& set, int64_t delta,
                                       AceAttach* arena) const {
  DastInfoList in;
  if (!plain_form(set, &in, arena)) return nullptr;
  // Sums are formed in 64 bits so that leaving the id range shows as a value outside it instead of
  // wrapping. With delta -5 the ids 3, 5, 9 become -2, 0, 4, and only 4 is kept.
  auto moved = [&](uint32_t id) { return static_cast<int64_t>(id) + delta; };
  auto inside = [](int64_t v) { return v >= 1 && v < kNone; };
  if (in.type == DastInfoList::kSingle) {
    uint32_t* out = arena->alloc_array<uint32_t>(std::max(in.count, 1));
    int n = 0;
    for (int i = 0; i < in.count; ++i)
      if (inside(moved(in.ids[i]))) out[n++] = static_cast<uint32_t>(moved(in.ids[i]));
    return new_set(arena, DastInfoList(n, n ? out : nullptr, false));
  }
  RangeOut out{arena->alloc_array<uint32_t>(std::max(in.count, 2))};
  for (int i = 0; i + 1 < in.count; i += 2) {
    // Ranges are clipped, not dropped whole. With delta -5 the range [3, 9) becomes [-2, 4) and is
    // cut to [1, 4).
    int64_t from = std::max<int64_t>(moved(in.ids[i]), 1);
    int64_t to = std::min<int64_t>(moved(in.ids[i + 1]), kNone);
    if (from < to) out.add(static_cast<uint32_t>(from), static_cast<uint32_t>(to));
  }
  return out.set(arena);
}

DastInfoList* DastOffsetInfoMap::up(const DastInfoList& set, AceAttach* arena) const {
  return shift(set, offset_, arena);
}

DastInfoList* DastOffsetInfoMap::down(const DastInfoList& set, AceAttach* arena) const {
  // The offset is widened before it is negated, because the smallest 32-bit value has no 32-bit
  // negative.
  return shift(set, -static_cast<int64_t>(offset_), arena);
}

DastInfoList* DastOffsetInfoMap::up(uint32_t id, AceAttach* arena) const {
  uint32_t* out = arena->alloc_array<uint32_t>(1);
  out[0] = up(id);
  return new_set(arena, DastInfoList(1, out, false));
}

DastInfoList* DastOffsetInfoMap::down(uint32_t id, AceAttach* arena) const {
  uint32_t* out = arena->alloc_array<uint32_t>(1);
  // An id at or below the offset gives a set holding 0, not an empty set as the set form does.
  out[0] = static_cast<int64_t>(id) > offset_ ? down(id) : 0;
  return new_set(arena, DastInfoList(1, out, false));
}

int DastOffsetInfoMap::get_entries(uint32_t id, uint32_t** values, uint32_t* from, uint32_t* to,
                                   AceAttach* arena) const {
  uint32_t* out = arena->alloc_array<uint32_t>(1);
  out[0] = down(id);
  *values = out;
  if (from) *from = out[0];
  if (to) *to = out[0] + 1;
  return 1;
}

int DastOffsetInfoMap::save(AceFile* file) const {
  file->put_int(static_cast<int>(kOffset));
  file->put_int(offset_);
  return 0;
}

int DastOffsetInfoMap::read(AceFile* file) {
  // read_map has already consumed the kind that save wrote, so only the offset is left. A cut
  // block throws from here and is caught there.
  offset_ = file->get_int();
  return 0;
}

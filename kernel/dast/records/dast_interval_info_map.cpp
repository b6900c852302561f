// Interval level maps, and the composition and update of maps of every kind.

#include <algorithm>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_file.h"
#include "kernel/ace/ace_time_analysis.h"
#include "kernel/dast/records/dast_info_map.h"
#include "kernel/dast/records/dast_info_relation.h"

namespace {

using Lists = DastInfoRelation::Lists;

// Each list strictly ascending and every value below `bound`.
bool sound_lists(const AceIdMap& map, uint32_t bound) {
  for (uint32_t key = 0; key < map.numKeys; ++key) {
    AceIdMap::Ids ids = map.get(key);
    for (int i = 0; i < ids.count; ++i)
      if (ids.ids[i] >= bound || (i > 0 && ids.ids[i] <= ids.ids[i - 1])) return false;
  }
  return true;
}

// The group of every lower id of `map`: its lookup, or the same lists from its intervals when
// it builds none for a claim its block did not back.
Lists lower_groups(const DastSingleInfoMap& map) {
  if (map.lookup_beyond_block()) return DastInfoRelation::of_lookup(*map.get_intervals());
  return DastInfoRelation::of_map(*map.get_entries());
}

// The related values of every id of `set` through `map`, ascending and once each: single ids
// for a single-id set, else runs of consecutive values as ranges.
DastInfoList* relate(const AceIdMap& map, const DastInfoList& set, AceAttach* arena) {
  // set is const, so the clamp of a negative count and ensure_no_reference act on this copy. Past
  // that call, whatever is not a single-id list is read as pairs of start and end.
  DastInfoList in = set;
  if (set.type != DastInfoList::kSingle && set.type != DastInfoList::kFromTo &&
      set.type != DastInfoList::kReference)
    return ACE_ERROR("restricted set to map", set.type, nullptr);
  if (in.count < 0) in.count = 0;
  if (in.ensure_no_reference(arena) < 0) return ACE_ERROR("ensure_no_reference", 0, nullptr);
  std::vector<uint32_t> values;
  auto take = [&](uint32_t id) {
    AceIdMap::Ids ids = map.get(id);
    values.insert(values.end(), ids.ids, ids.ids + ids.count);
  };
  if (in.type == DastInfoList::kSingle) {
    for (int i = 0; i < in.count; ++i) take(in.ids[i]);
  } else {
    for (int i = 0; i + 1 < in.count; i += 2) {
      uint32_t to = std::min(in.ids[i + 1], map.numKeys);  // no key lists anything beyond
      for (uint32_t id = in.ids[i]; id < to; ++id) take(id);
    }
  }
  std::sort(values.begin(), values.end());
  values.erase(std::unique(values.begin(), values.end()), values.end());
  const int n = static_cast<int>(values.size());
  if (in.type == DastInfoList::kSingle) {
    uint32_t* out = arena->alloc_array<uint32_t>(std::max(n, 1));
    std::copy(values.begin(), values.end(), out);
    return new (arena) DastInfoList(n, n ? out : nullptr, false);
  }
  uint32_t* out = arena->alloc_array<uint32_t>(2 * std::max(n, 1));
  int m = 0;
  // The last written end is one past the previous value, so a value equal to it extends that
  // range. 3, 4, 5, 9 become 3, 6, 9, 10, and m is 4: it counts boundaries, not ranges.
  for (int i = 0; i < n; ++i) {
    if (m > 0 && out[m - 1] == values[i]) {
      ++out[m - 1];
    } else {
      out[m++] = values[i];
      out[m++] = values[i] + 1;
    }
  }
  return new (arena) DastInfoList(m, m ? out : nullptr, true);
}

DastInfoList* copy_ids(const AceIdMap& map, uint32_t id, AceAttach* arena) {
  AceIdMap::Ids ids = map.get(id);
  uint32_t* out = arena->alloc_array<uint32_t>(std::max(ids.count, 1));
  std::copy(ids.ids, ids.ids + ids.count, out);
  return new (arena) DastInfoList(ids.count, ids.count ? out : nullptr, false);
}

// The two arguments must describe the same pairs from both sides. Nothing here checks that, so
// callers derive each side from matching inputs.
DastInfoMap* interval_map(const Lists& forward, const Lists& reverse) {
  auto f = DastInfoRelation::build(forward);
  auto r = DastInfoRelation::build(reverse);
  if (!f || !r) return ACE_ERROR("relations built", 0, nullptr);
  return new DastIntervalInfoMap(std::move(f), std::move(r), DastInfoMap::kLevelRelation);
}

// The map standing for one missing partner: `map` itself (one more holder) or its reverse.
DastInfoMap* alone(DastInfoMap* map, bool reverse) {
  if (reverse) return map->make_reverse();
  map->retain();
  return map;
}

}  // namespace

// Both maps start out empty rather than null because the methods dereference them unchecked. The
// constructors that delegate here replace the two together or leave both empty.
DastIntervalInfoMap::DastIntervalInfoMap()
    : DastInfoMap(kLevelRelation),
      forward_(std::make_shared<AceIdMap>()),
      reverse_(std::make_shared<AceIdMap>()) {}

DastIntervalInfoMap::DastIntervalInfoMap(std::shared_ptr<const AceIdMap> forward,
                                         std::shared_ptr<const AceIdMap> reverse, int level)
    : DastInfoMap(level), forward_(std::move(forward)), reverse_(std::move(reverse)) {}

// Relates group d of the map's intervals to the groups b whose id range overlaps it. With p = {0,
// 1, 4, 9} and q = {0, 1, 6, 9}, group 1 [1, 4) meets only [1, 6), while group 2 [4, 9) meets [1,
// 6) and [6, 9). Forward is then 1 to {1} and 2 to {1, 2}; reverse is 1 to {1, 2} and 2 to {2}.
DastIntervalInfoMap::DastIntervalInfoMap(const DastInterval* groups, const DastInfoMap* map,
                                         int level)
    : DastIntervalInfoMap() {
  level_ = level;
  TimerScope section("ABSTRACTION_MAP_INTERVAL");
  const DastInterval* lower = map ? map->get_intervals() : nullptr;
  if (!groups || !lower) return;
  const uint32_t* p = lower->boundaries();
  const uint32_t* q = groups->boundaries();
  const uint32_t pc = lower->count();
  const uint32_t qc = groups->count();
  if (pc < 3 || qc < 2) return;
  Lists forward(pc), reverse(qc);
  auto relate_pair = [&](uint32_t d, uint32_t b) {
    forward[d].push_back(b);
    reverse[b].push_back(d);
  };
  if (qc == 2) {
    relate_pair(1, 0);  // Q has only the group below the first record
  } else {
    // b only moves forward, as the starts p[d] never decrease, and it stops at the last group, qc
    // - 2, so q[b + 1] can be read.
    uint32_t b = 1;
    for (uint32_t d = 1; d + 1 < pc; ++d) {
      const uint32_t from = p[d];
      const uint32_t to = p[d + 1];
      while (b + 2 < qc && q[b + 1] <= from) ++b;
      // An empty group overlaps nothing, so the test below would never relate it. It goes to the
      // group whose half-open range contains its position; one at the very end of q is related to
      // nothing.
      if (from == to) {
        if (q[b] <= from && from < q[b + 1]) relate_pair(d, b);  // an empty group sits in one
        continue;
      }
      // The scan leaves b alone, since the next lower group may begin inside the same upper group.
      // Groups that merely touch fail the strict comparison, and so do empty upper groups.
      for (uint32_t bb = b; bb + 1 < qc && q[bb] < to; ++bb)
        if (std::max(q[bb], from) < std::min(q[bb + 1], to)) relate_pair(d, bb);
    }
  }
  for (auto& l : reverse) std::sort(l.begin(), l.end());
  auto f = DastInfoRelation::build(forward);
  auto r = DastInfoRelation::build(reverse);
  if (f && r) {
    forward_ = std::move(f);
    reverse_ = std::move(r);
  }
}

// Moves the upper ids by offset: forward values change, reverse keys shift. With offset 2, forward
// 1 to {3} becomes 1 to {5}, and the list under reverse key 3 moves to key 5.
DastIntervalInfoMap::DastIntervalInfoMap(const DastIntervalInfoMap& map, int level, int32_t offset)
    : DastIntervalInfoMap() {
  level_ = level;
  Lists forward = DastInfoRelation::of_map(*map.forward_);
  for (auto& l : forward)
    for (uint32_t& v : l) v += static_cast<uint32_t>(offset);
  Lists old = DastInfoRelation::of_map(*map.reverse_);
  // Signed 64-bit, so a negative offset larger than the key count gives no keys instead of
  // wrapping. i - offset stays below old.size() because i stays below keys.
  const int64_t keys = static_cast<int64_t>(old.size()) + offset;
  Lists reverse(keys > 0 ? keys : 0);
  for (int64_t i = 1; i < keys; ++i)
    if (i - offset >= 0) reverse[i] = old[i - offset];
  auto f = DastInfoRelation::build(forward);
  auto r = DastInfoRelation::build(reverse);
  if (f && r) {
    forward_ = std::move(f);
    reverse_ = std::move(r);
  }
}

uint32_t DastIntervalInfoMap::up(uint32_t id) const {
  return forward_->get_first(id);
}

uint32_t DastIntervalInfoMap::down(uint32_t id) const {
  return reverse_->get_first(id);
}

DastInfoList* DastIntervalInfoMap::up(const DastInfoList& set, AceAttach* arena) const {
  TimerScope section("INTERVAL_INFOMAP_UP");
  return relate(*forward_, set, arena);
}

DastInfoList* DastIntervalInfoMap::down(const DastInfoList& set, AceAttach* arena) const {
  TimerScope section("INTERVAL_INFOMAP_DOWN");
  return relate(*reverse_, set, arena);
}

DastInfoList* DastIntervalInfoMap::up(uint32_t id, AceAttach* arena) const {
  return copy_ids(*forward_, id, arena);
}

DastInfoList* DastIntervalInfoMap::down(uint32_t id, AceAttach* arena) const {
  return copy_ids(*reverse_, id, arena);
}

int DastIntervalInfoMap::range(uint32_t id, uint32_t* first, uint32_t* from, uint32_t* to) const {
  // The list ascends, so its two ends bound all values, though ids in between need not be related:
  // {3, 7} gives from 3 and to 8. Without values the outputs are left untouched.
  AceIdMap::Ids ids = forward_->get(id);
  if (ids.count == 0) return -1;
  if (first) *first = reverse_->get_first(id);
  if (from) *from = ids.ids[0];
  if (to) *to = ids.ids[ids.count - 1] + 1;
  return 0;
}

int64_t DastIntervalInfoMap::get_num_entries() const {
  return reverse_->numKeys;
}

int DastIntervalInfoMap::get_entries(uint32_t id, uint32_t** values, uint32_t* from, uint32_t* to,
                                     AceAttach* arena) const {
  // The values are copied into the arena, so a caller writing through the pointer does not touch
  // the shared map. The pointer is null when the count is 0.
  DastInfoList* lower = copy_ids(*reverse_, id, arena);
  if (from) *from = id;
  if (to) *to = id + 1;
  *values = const_cast<uint32_t*>(lower->ids);
  return lower->count;
}

DastInfoMap* DastIntervalInfoMap::make_reverse() const {
  // Swaps the roles of the two id maps and shares them without copying. They are held as const,
  // and read installs new ones instead of altering them, so reading into one map leaves the other
  // as it was.
  return new DastIntervalInfoMap(reverse_, forward_, kLevelRelation);
}

int DastIntervalInfoMap::save(AceFile* file) const {
  // The kind goes first, while read starts at the forward map, so whoever calls read must have
  // consumed the kind already.
  file->put_int(static_cast<int>(kInterval));
  if (forward_->save(file) < 0) return ACE_ERROR("forward_->save(file)", 0, -1);
  if (reverse_->save(file) < 0) return ACE_ERROR("reverse_->save(file)", 0, -1);
  return 0;
}

int DastIntervalInfoMap::read(AceFile* file) {
  auto forward = std::make_shared<AceIdMap>();
  auto reverse = std::make_shared<AceIdMap>();
  if (forward->read(file) < 0) return ACE_ERROR("forward->read(file)", 0, -1);
  if (reverse->read(file) < 0) return ACE_ERROR("reverse->read(file)", 0, -1);
  // Up and down must stay inside the other direction's keys, and sets built from the lists
  // must ascend.
  if (!sound_lists(*forward, reverse->numKeys) || !sound_lists(*reverse, forward->numKeys))
    return ACE_ERROR("forward and reverse lists ascending within the keys", 0, -1);
  forward_ = std::move(forward);
  reverse_ = std::move(reverse);
  return 0;
}

// ---- composition and update ----

DastInfoMap* DastInfoMap::make_chained_map(DastInfoMap* first, DastInfoMap* second, bool reverse) {
  if (!first && !second) return nullptr;
  if (!first || !second) return alone(first ? first : second, reverse);
  auto* sa = dynamic_cast<DastSingleInfoMap*>(first);
  auto* sb = dynamic_cast<DastSingleInfoMap*>(second);
  auto* ia = dynamic_cast<DastIntervalInfoMap*>(first);
  auto* ib = dynamic_cast<DastIntervalInfoMap*>(second);
  auto* ob = dynamic_cast<DastOffsetInfoMap*>(second);
  if (sa && sb) {
    // A's lower ids are B's groups: A's boundaries in B's lower ids.
    const DastInterval* a = sa->get_intervals();
    const DastInterval* b = sb->get_intervals();
    DastInterval chained;
    // Each boundary of A serves as an index into B's boundaries, hence the check against
    // b->count(). A = {0, 1, 3} over B = {0, 1, 4, 9} gives {0, 1, 9}.
    for (uint32_t i = 0; i < a->count(); ++i) {
      uint32_t at = a->boundaries()[i];
      if (at >= b->count())
        return ACE_ERROR("first map's boundaries within the second's", static_cast<int>(at),
                         nullptr);
      if (chained.add(b->boundaries()[at]) < 0) return ACE_ERROR("chained.add", 0, nullptr);
    }
    auto* map = new DastSingleInfoMap(std::move(chained), 1, kLevelField);
    if (!reverse) return map;
    DastInfoMap* reversed = map->make_reverse();
    map->release();
    return reversed;
  }
  if (sa && ib) {
    // The back relation runs the opposite way, so its factors come in swapped order: if group 1
    // holds id 2 and the second map relates 2 to 7, forward goes 1, 2, 7 and back goes 7, 2, 1.
    // Here reverse turns only the single map around, exchanging groups and lookup, and not the
    // whole result.
    const Lists groups = DastInfoRelation::of_groups(*sa->get_intervals());
    const Lists lookup = lower_groups(*sa);
    const Lists forward = DastInfoRelation::of_map(*ib->forward());
    const Lists back = DastInfoRelation::of_map(*ib->reverse_map());
    return reverse ? interval_map(DastInfoRelation::compose(lookup, forward),
                                  DastInfoRelation::compose(back, groups))
                   : interval_map(DastInfoRelation::compose(groups, forward),
                                  DastInfoRelation::compose(back, lookup));
  }
  if (ia && sb) {
    // The single map is now the second factor. Without reverse, each related id is taken as a
    // group and opened into its lower ids; with reverse, it is taken as a lower id and replaced by
    // its group.
    const Lists groups = DastInfoRelation::of_groups(*sb->get_intervals());
    const Lists lookup = lower_groups(*sb);
    const Lists forward = DastInfoRelation::of_map(*ia->forward());
    const Lists back = DastInfoRelation::of_map(*ia->reverse_map());
    return reverse ? interval_map(DastInfoRelation::compose(forward, lookup),
                                  DastInfoRelation::compose(groups, back))
                   : interval_map(DastInfoRelation::compose(forward, groups),
                                  DastInfoRelation::compose(lookup, back));
  }
  // reverse is not consulted for two interval maps, nor for the offset cases below.
  if (ia && ib)
    return interval_map(DastInfoRelation::compose(DastInfoRelation::of_map(*ia->forward()),
                                                  DastInfoRelation::of_map(*ib->forward())),
                        DastInfoRelation::compose(DastInfoRelation::of_map(*ib->reverse_map()),
                                                  DastInfoRelation::of_map(*ia->reverse_map())));
  if (sa && ob && sa->level() != kLevelRelation)
    return new DastSingleInfoMap(*sa, *ob, sa->level());
  if (ia && ob) return new DastIntervalInfoMap(*ia, ia->level(), ob->offset());
  return nullptr;
}

DastInfoMap* DastInfoMap::make_updated_map(DastInfoMap* first, DastInfoMap* second, bool reverse) {
  if (!first && !second) return nullptr;
  if (!first || !second) return alone(first ? first : second, reverse);
  auto* sa = dynamic_cast<DastSingleInfoMap*>(first);
  auto* ia = dynamic_cast<DastIntervalInfoMap*>(first);
  auto* ib = dynamic_cast<DastIntervalInfoMap*>(second);
  if (!ib || !(sa || ia)) return nullptr;
  const Lists forward = DastInfoRelation::of_map(*ib->forward());
  const Lists back = DastInfoRelation::of_map(*ib->reverse_map());
  Lists old_forward, old_back;
  if (sa) {
    Lists groups = DastInfoRelation::of_groups(*sa->get_intervals());
    Lists lookup = lower_groups(*sa);
    // reverse views the single map from its lower ids, so the two sides trade places; an interval
    // map as first is taken as it stands.
    old_forward = reverse ? lookup : groups;
    old_back = reverse ? groups : lookup;
  } else {
    old_forward = DastInfoRelation::of_map(*ia->forward());
    old_back = DastInfoRelation::of_map(*ia->reverse_map());
  }
  // The two calls keep both directions in step. Take old 1 to {4, 5} and fresh 2 to {4}: forward
  // drops 4 from key 1 because back lists 2 under it, giving 1 to {5} and 2 to {4}. The other side
  // takes 4 to {2} from fresh and keeps 5 to {1} from old.
  return interval_map(DastInfoRelation::update(old_forward, forward, &back),
                      DastInfoRelation::update(old_back, back, nullptr));
}

/*
 * Walks lists of hits in record order so that a caller can merge them by position. An iterator
 * stands on a half-open interval, pos to end, and promote moves it to its next event and returns
 * the change in weight. The two factories choose a class by how the hits are stored: single ids,
 * range pairs, interval entries or entries of a level map. The constructors shown stand on the
 * first hit at once, and set_view limits the walk to a window and restarts it. Context lists
 * additionally publish the start of the next context, which other lists take as a floor to jump
 * to.
 */
#include "kernel/dast/field/dast_hitlist.h"

#include <algorithm>
#include <functional>

#include "kernel/ace/ace_alloc.h"
#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/dast/instant/dast_hitlist_instant.h"
#include "kernel/dast/records/dast_info_list.h"
#include "kernel/dast/records/dast_info_map.h"
#include "kernel/tera/result/tera_result.h"

namespace {

// The record of a raw id: `floor` given in records becomes the raw id it stands for.
uint32_t raw_floor(uint32_t floor, uint32_t offset) {
  // Unsigned subtraction would wrap for a floor below the offset: floor 10 with offset 4 gives 6,
  // while floor 3 with offset 4 gives 0.
  return floor > offset ? floor - offset : 0;
}

// The first index at or after `lo` whose value is at least `key`. Galloping: the next value is
// the usual answer, and a jump to the next context start costs log of its length.
int gallop(const uint32_t* a, int lo, int n, uint32_t key) {
  // The array must ascend, as both the probes and the final binary search rely on it. For 2, 5, 9,
  // 12, 20 with lo 0 and key 11, the probes at 1 and 2 are too small and the one at 4 is not, so
  // the search covers index 3 alone and returns 3.
  if (lo >= n || a[lo] >= key) return lo;
  int below = lo;  // a[below] < key
  int step = 1;
  int probe = lo + 1;
  while (probe < n && a[probe] < key) {
    below = probe;
    step <<= 1;
    probe = lo + step;
  }
  // The upper bound is left out of the search because it is either n or a probe already known to
  // reach the key; lower_bound returns it when nothing before it qualifies.
  return static_cast<int>(std::lower_bound(a + below + 1, a + std::min(probe, n), key) - a);
}

// Every record from 1 on, for an unrestricted context.
const uint32_t kEveryRecord[2] = {1, HitList::kContextDone};

}  // namespace

void* HitList::operator new(std::size_t size) {
  return ace_alloc(static_cast<unsigned long>(size));
}

void HitList::operator delete(void* p) noexcept {
  if (p) ace_delete(p);
}

HitList::HitList(int32_t kind_, int qual_, int weight_, uint64_t mask_, int slot_, int order_key_,
                 int order_key2_)
    : qual(qual_),
      weight(weight_),
      base_weight(weight_),
      mask(mask_),
      order_key(order_key_),
      slot(slot_),
      kind(kind_),
      order_key2(order_key2_) {}

// Two promotes pass one opening and one closing event, and the local mask keeps the caller's
// running mask untouched.
void HitList::skip(uint32_t* at) {
  uint64_t own = 0;
  promote(&own, at);
  promote(&own, at);
}

// Gives a strict total order: 0 comes back only for the same object, so two lists with equal
// fields still have a fixed order between them.
int HitList::cmp(const HitList* a, const HitList* b) {
  if (a == b) return 0;
  if (a->pos != b->pos) return a->pos < b->pos ? -1 : 1;
  // From here on the larger value sorts first.
  if (a->end != b->end) return a->end > b->end ? -1 : 1;
  if (a->kind != b->kind) return a->kind > b->kind ? -1 : 1;
  if (a->qual != b->qual) return a->qual > b->qual ? -1 : 1;
  if (a->base_weight != b->base_weight) return a->base_weight > b->base_weight ? -1 : 1;
  if (a->mask != b->mask) return a->mask > b->mask ? -1 : 1;
  if (a->order_key != b->order_key) return a->order_key > b->order_key ? -1 : 1;
  if (a->slot != b->slot) return a->slot > b->slot ? -1 : 1;
  if (a->order_key2 != b->order_key2) return a->order_key2 > b->order_key2 ? -1 : 1;
  if (a->weight != b->weight) return a->weight > b->weight ? -1 : 1;
  if (a->view_end != b->view_end) return a->view_end > b->view_end ? -1 : 1;
  if (a->seq != b->seq) return a->seq > b->seq ? -1 : 1;
  // std::greater orders unrelated pointers consistently, which the built-in operator does not
  // guarantee.
  return std::greater<const HitList*>()(a, b) ? -1 : 1;
}

// Returns a new iterator, or null both for an empty candidate and for an error, so callers must
// handle null as an ordinary result. The list classes here keep the id pointer without copying, so
// the id array has to outlive the iterator.
HitList* HitList::make_hit_iterator(const TeraCand* cand, uint32_t offset, DastInfoMap* map,
                                    DastInstantFieldExt* ext, int qual, int weight, uint64_t mask,
                                    int slot, int order_key, int order_key2, int point_mode,
                                    bool force_events) {
  if (!cand) return ACE_ERROR("cand", 0, nullptr);
  // The record-set reading of a candidate: a marked range list, or single ids; a malformed
  // one is reported there and comes back empty.
  const DastInfoList set(*cand);
  if (set.count <= 0) return nullptr;
  // Range pairs are walked as records just as they stand; neither the map nor the offset is
  // applied to them.
  if (set.type == DastInfoList::kFromTo)
    return new HitListGroup(set.ids, set.count, kStartEnd, qual, weight, mask, slot, order_key,
                            order_key2);
  // A point list reports a hit in one promote instead of an opening and a closing event;
  // force_events overrides the request for it.
  const bool points = point_mode != 0 && !force_events;
  if (!map) {
    if (points)
      return new HitListSingleNew(set.ids, set.count, offset, qual, weight, mask, slot, order_key,
                                  order_key2);
    return new HitListSingle(set.ids, set.count, offset, kStartEnd, qual, weight, mask, slot,
                             order_key, order_key2);
  }
  switch (map->level()) {
    case DastInfoMap::kLevelField: {
      const DastInterval* intervals = map->get_intervals();
      // An entry e spans boundary e to boundary e + 1, so one entry already needs two boundaries;
      // five boundaries give entries 0 to 3.
      if (!intervals || intervals->count() < 2)
        return ACE_ERROR("map->get_intervals()", map->kind(), nullptr);
      const uint32_t built = intervals->count() - 1;  // entries 0 .. built - 1
      const uint32_t first_instant = ext ? static_cast<uint32_t>(map->get_num_entries()) : kEnd;
      // The ids ascend, so checking the last one bounds them all before boundaries are indexed by
      // entry.
      const uint32_t last = set.ids[set.count - 1];
      // Instant entries take their records from the instant field extension.
      if (last >= first_instant)
        return new HitListInstantInterval(set.ids, set.count, intervals->boundaries(), built, ext,
                                          offset, qual, weight, mask, slot, order_key, order_key2);
      if (last >= built) return ACE_ERROR("entry < built", static_cast<int>(last), nullptr);
      return new HitListInterval(set.ids, set.count, intervals->boundaries(), offset, qual, weight,
                                 mask, slot, order_key, order_key2);
    }
    case DastInfoMap::kLevelRelation:
    case DastInfoMap::kLevelAbstraction:
      if (points)
        return new HitListAbstractionSingle(set.ids, set.count, map, offset, qual, weight, mask,
                                            slot, order_key, order_key2);
      return new HitListAbstraction(set.ids, set.count, map, offset, kStartEnd, qual, weight, mask,
                                    slot, order_key, order_key2);
    default:
      AceReporter::use_default()->ev_wprintf(
          "Unexpected list configuration for HitList::make_hit_iterator\n");
      return nullptr;
  }
}

HitList* HitList::make_context_list(const DastInfoList* list) {
  if (!list) return ACE_ERROR("list", 0, nullptr);
  switch (list->type) {
    case DastInfoList::kUnrestricted:
      // The pair array is static, so the list may keep pointing at it for as long as it lives.
      return new ContextListGroup(kEveryRecord, 2);
    case DastInfoList::kSingle:
      return new ContextListSingle(list->ids, std::max(list->count, 0));
    case DastInfoList::kFromTo:
      return new ContextListGroup(list->ids, std::max(list->count, 0));
    case DastInfoList::kReference:
      // References have to be turned into ranges first, and this constructor keeps the result in
      // an arena of the list's own.
      return new ContextListGroup(*list);
    default:
      return ACE_ERROR("list->type", list->type, nullptr);
  }
}

// ---- single ids

HitListSingle::HitListSingle(const uint32_t* ids_, int count_, uint32_t offset_, int kind_,
                             int qual_, int weight_, uint64_t mask_, int slot_, int order_key_,
                             int order_key2_)
    : HitList(kind_, qual_, weight_, mask_, slot_, order_key_, order_key2_),
      ids(ids_),
      offset(offset_) {
  count = count_;
  stand(0, 0);
}

// Stands on the first id, from index `from` on, whose record is at least floor. The floor is in
// records with the offset added, while the ids are raw, hence the conversion; with offset 100,
// floor 105 searches for raw id 5. Reaching view_end exhausts the list, since later ids are no
// smaller.
void HitListSingle::stand(int from, uint32_t floor) {
  const int i = gallop(ids, from, count, raw_floor(floor, offset));
  if (i >= count || ids[i] + offset >= view_end) return exhaust();
  cursor = i;
  pos = ids[i] + offset;
  end = pos + 1;
}

// Searches again from index 0, so a view may lie before the previous one. view_end must be set
// first because stand reads it.
int HitListSingle::set_view(uint32_t from, uint32_t to) {
  view_end = to;
  held_ = false;
  stand(0, from);
  return pos != kEnd;
}

int HitListSingle::promote(uint64_t* running) {
  return step(running, [this] { stand(cursor + 1, pos); });
}

int HitListSingle::promote(uint64_t* running, uint32_t* ctx) {
  // A context start ahead of pos skips the hits in between; one behind pos has no effect.
  return step(running, [this, ctx] { stand(cursor + 1, std::max(pos, *ctx)); });
}

HitListSingleNew::HitListSingleNew(const uint32_t* ids_, int count_, uint32_t offset_, int qual_,
                                   int weight_, uint64_t mask_, int slot_, int order_key_,
                                   int order_key2_)
    : HitListSingle(ids_, count_, offset_, kPoint, qual_, weight_, mask_, slot_, order_key_,
                    order_key2_) {}

int HitListSingleNew::promote(uint64_t* running) {
  if (pos == kEnd) return 0;
  const int change = take_point(running);
  // The floor pos + 1 drops repeats: with offset 0, ids 7, 7, 9 go from 7 straight to 9.
  stand(cursor + 1, pos + 1);
  return change;
}

int HitListSingleNew::promote(uint64_t* running, uint32_t* ctx) {
  if (pos == kEnd) return 0;
  const int change = take_point(running);
  stand(cursor + 1, std::max(pos + 1, *ctx));
  return change;
}

// ---- range pairs

HitListGroup::HitListGroup(const uint32_t* pairs_, int count_, int kind_, int qual_, int weight_,
                           uint64_t mask_, int slot_, int order_key_, int order_key2_)
    : HitList(kind_, qual_, weight_, mask_, slot_, order_key_, order_key2_) {
  reset_source(pairs_, count_);
}

void HitListGroup::reset_source(const uint32_t* pairs_, int count_) {
  source_ = pairs_;
  // An unpaired last value is ignored, so a count of 5 becomes 4.
  source_count_ = count_ - count_ % 2;
  pairs = source_;
  count = source_count_;
  // The cursor indexes the end of the current pair, with its start at cursor - 1, and therefore
  // moves in steps of two.
  cursor = 1;
  stand(0);
}

// Stands on the next non-empty range after clipping it to floor and view_end. With ranges 5-20 and
// 10-30, closing the first at 20 leaves 20-30 of the second; a second range 8-12 would be empty
// after clipping and is passed over. Starts must ascend, as the loop stops at the first one beyond
// the view.
void HitListGroup::stand(uint32_t floor) {
  // Ranges are clipped rather than dropped, so overlapping input loses no record.
  for (; cursor < count; cursor += 2) {
    const uint32_t from = std::max(pairs[cursor - 1], floor);
    const uint32_t to = std::min(pairs[cursor], view_end);
    if (from >= view_end) break;
    if (from < to) {
      pos = from;
      end = to;
      return;
    }
  }
  exhaust();
}

// Copies the ranges that meet the view into the arena and clips the outer two. Ranges 1-5, 8-12,
// 20-30 with view 10 to 25 give a = 1 and b = 3, and the copy becomes 10-12, 20-25. The copy is
// taken from source_, not from the previous view, so views can be set in any order.
int HitListGroup::set_view(uint32_t from, uint32_t to) {
  arena.release();
  view_end = to;
  const int ranges = source_count_ / 2;
  // The first range that ends after `from` and the first that starts at or after `to`.
  auto first = [&](auto before) {
    int lo = 0, hi = ranges;
    while (lo < hi) {
      const int mid = lo + (hi - lo) / 2;
      if (before(mid))
        lo = mid + 1;
      else
        hi = mid;
    }
    return lo;
  };
  const int a = first([&](int r) { return source_[2 * r + 1] <= from; });
  // With from beyond to, the second search can land before the first; the max keeps count from
  // going negative.
  const int b = std::max(a, first([&](int r) { return source_[2 * r] < to; }));
  count = 2 * (b - a);
  cursor = 1;
  if (count == 0 || from >= to) {
    pairs = source_;
    exhaust();
    return 0;
  }
  uint32_t* copy = arena.alloc_array<uint32_t>(count);
  std::copy(source_ + 2 * a, source_ + 2 * b, copy);
  copy[0] = std::max(copy[0], from);
  copy[count - 1] = std::min(copy[count - 1], to);
  pairs = copy;
  stand(0);
  return pos != kEnd;
}

// A range yields two events. While end is still set, the range opens: pos moves to its end, end
// becomes kEnd as the mark of an open range, and weight is returned. The next call closes it with
// -weight and moves on, using the old end as floor.
int HitListGroup::promote(uint64_t*) {
  if (pos == kEnd) return 0;
  if (end != kEnd) {
    pos = end;
    end = kEnd;
    return weight;
  }
  cursor += 2;
  stand(pos);
  return -weight;
}

// ---- interval-field entries

HitListInterval::HitListInterval(const uint32_t* entries_, int count_, const uint32_t* starts_,
                                 uint32_t offset_, int qual_, int weight_, uint64_t mask_,
                                 int slot_, int order_key_, int order_key2_)
    : HitList(kRange, qual_, weight_, mask_, slot_, order_key_, order_key2_),
      entries(entries_),
      starts(starts_),
      offset(offset_) {
  count = count_;
  stand(0, 0);
}

void HitListInterval::stand(int from, uint32_t floor) {
  // Repeated and empty entries give no interval; the view cuts the last one.
  for (int i = from; i < count; ++i) {
    const uint32_t e = entries[i];
    // With the floor at the end of the interval just left, a repeated entry has start equal to
    // stop and is passed over. For starts 0, 4, 4, 9 and offset 1, entry 1 is empty and entry 2
    // covers 5 to 10.
    const uint32_t start = std::max(starts[e] + offset, floor);
    if (start >= view_end) break;
    const uint32_t stop = std::min(starts[e + 1] + offset, view_end);
    if (start < stop) {
      cursor = i;
      pos = start;
      end = stop;
      return;
    }
  }
  exhaust();
}

// The binary search needs ascending entries, whose range ends then ascend too. An entry that began
// before `from` is kept, and stand cuts its front.
int HitListInterval::set_view(uint32_t from, uint32_t to) {
  view_end = to;
  held_ = false;
  // The first entry whose range ends after `from`.
  int lo = 0, hi = count;
  while (lo < hi) {
    const int mid = lo + (hi - lo) / 2;
    if (starts[entries[mid] + 1] + offset <= from)
      lo = mid + 1;
    else
      hi = mid;
  }
  stand(lo, from);
  return pos != kEnd;
}

int HitListInterval::promote(uint64_t* running) {
  return step(running, [this] { stand(cursor + 1, pos); });
}

// ---- level-map entries

namespace {

// The records of `entry` as ascending single ids in `arena`; their number.
int entry_records(const DastInfoMap* map, uint32_t entry, AceAttach* arena, const uint32_t** out) {
  // The arena goes to both calls, so it must stay unreleased while the returned pointer is in use.
  // A missing set or a negative result counts as no records.
  const DastInfoList* set = map->up(entry, arena);
  if (!set) return 0;
  return std::max(set->get_single(out, arena), 0);
}

}  // namespace

HitListAbstraction::HitListAbstraction(const uint32_t* entries_, int count_, DastInfoMap* map_,
                                       uint32_t offset_, int kind_, int qual_, int weight_,
                                       uint64_t mask_, int slot_, int order_key_, int order_key2_)
    : HitList(kind_, qual_, weight_, mask_, slot_, order_key_, order_key2_),
      map(map_),
      entries(entries_),
      offset(offset_) {
  count = count_;
  cursor = 0;
  fetch();
  // advance increments before it searches, so -1 makes it begin at the first record.
  rec_cursor = -1;
  advance();  // last_rec + 1 wraps to 0: any first record
}

// Loads the records of the entry at cursor and holds one entry's records at a time. Releasing the
// arena invalidates the former recs, which is why pointer and count are cleared before the early
// return.
int HitListAbstraction::fetch() {
  arena.release();
  recs = nullptr;
  rec_count = 0;
  rec_cursor = 0;
  if (cursor >= count) return 0;
  rec_count = entry_records(map, entries[cursor], &arena, &recs);
  return rec_count;
}

// Finds the next raw record at or above floor, crossing into later entries when the current one is
// spent. The same floor applies there, so shared records come once: entries with 3, 8 and 8, 11
// give 3, 8, 11, because the second is searched from 9. On false, last_rec keeps its value.
bool HitListAbstraction::next_record(uint32_t floor) {
  for (;;) {
    if (rec_cursor < rec_count) {
      rec_cursor =
          static_cast<int32_t>(std::lower_bound(recs + rec_cursor, recs + rec_count, floor) - recs);
      if (rec_cursor < rec_count) {
        const uint32_t r = recs[rec_cursor];
        if (r + offset >= view_end) return false;
        last_rec = r;
        return true;
      }
    }
    if (cursor + 1 >= count) return false;
    ++cursor;
    fetch();
  }
}

// Entries must ascend in their last records for the search to hold. Take key 50 and last records
// 10, none, 60, 90: the probe at 2 sets best to 2, the one at 1 finds no records before hi and
// only lowers hi, and the one at 0 is too small, so entry 2 is chosen.
int HitListAbstraction::set_view(uint32_t from, uint32_t to) {
  view_end = to;
  held_ = false;
  last_rec = kEnd;
  const uint32_t key = raw_floor(from, offset);
  // The first entry with a record at or after `key`; each probe fetches one entry's records
  // into a scratch arena, an entry without records defers to the next one that has some.
  int lo = 0, hi = count, best = count;
  while (lo < hi) {
    const int mid = lo + (hi - lo) / 2;
    int j = mid;
    uint32_t last = 0;
    for (; j < hi; ++j) {
      AceAttach scratch;
      const uint32_t* r = nullptr;
      const int n = entry_records(map, entries[j], &scratch, &r);
      if (n > 0) {
        // The value is copied out because the scratch arena, which may hold r, ends with this
        // pass.
        last = r[n - 1];
        break;
      }
    }
    if (j == hi) {
      hi = mid;
    } else if (last >= key) {
      // The hit may lie past mid when empty entries were skipped, so best remembers j while hi
      // still shrinks to mid.
      best = j;
      hi = mid;
    } else {
      lo = j + 1;
    }
  }
  cursor = best;
  fetch();
  // With no suitable entry, best equals count, fetch leaves no records and next_record returns
  // false.
  if (from >= to || !next_record(key)) {
    exhaust();
    return 0;
  }
  pos = recs[rec_cursor] + offset;
  end = pos + 1;
  return 1;
}

// The floor is the raw record last delivered plus one, without the offset, as recs holds raw
// records.
void HitListAbstraction::advance() {
  ++rec_cursor;
  if (next_record(last_rec + 1)) {
    pos = recs[rec_cursor] + offset;
    end = pos + 1;
  } else {
    exhaust();
  }
}

int HitListAbstraction::promote(uint64_t* running) {
  return step(running, [this] { advance(); });
}

HitListAbstractionSingle::HitListAbstractionSingle(const uint32_t* entries_, int count_,
                                                   DastInfoMap* map_, uint32_t offset_, int qual_,
                                                   int weight_, uint64_t mask_, int slot_,
                                                   int order_key_, int order_key2_)
    : HitListAbstraction(entries_, count_, map_, offset_, kPoint, qual_, weight_, mask_, slot_,
                         order_key_, order_key2_) {}

int HitListAbstractionSingle::promote(uint64_t* running) {
  if (pos == kEnd) return 0;
  // The change is taken before advance, which overwrites the position of this hit.
  const int change = take_point(running);
  advance();
  return change;
}

// ---- context lists

ContextListSingle::ContextListSingle(const uint32_t* ids_, int count_)
    : HitListSingle(ids_, count_, 0, kContext, 255, 1, 0, -1, -1, 0) {}

// Writes ctx only when a context closes; it then holds the start of the next one, or kContextDone
// after the last. Hit lists promoted with the same ctx use it as their floor and jump over records
// between contexts.
int ContextListSingle::promote(uint64_t* running, uint32_t* ctx) {
  const int change = HitListSingle::promote(running);
  if (change < 0) *ctx = get_context_start();
  return change;
}

uint32_t ContextListSingle::get_context_start() const {
  // Reads the id at the cursor rather than pos, so the answer does not depend on whether the
  // context is already open.
  return pos == kEnd ? kContextDone : ids[cursor] + offset;
}

ContextListGroup::ContextListGroup(const uint32_t* pairs_, int count_)
    : HitListGroup(pairs_, count_, kContext, 255, 1, 0, -1, -1, 0) {}

// The weight of 1 set in the constructors makes the sign tell the events apart: 1 opens a context,
// -1 closes it and updates ctx.
int ContextListGroup::promote(uint64_t* running, uint32_t* ctx) {
  const int change = HitListGroup::promote(running);
  if (change < 0) *ctx = get_context_start();
  return change;
}

// The base starts with no pairs and is thus exhausted. If the references cannot be resolved, the
// error is logged and the list stays that way, giving no contexts.
ContextListGroup::ContextListGroup(const DastInfoList& references)
    : HitListGroup(nullptr, 0, kContext, 255, 1, 0, -1, -1, 0) {
  DastInfoList ranges(references);
  // A separate arena is needed here: set_view releases `arena` but goes on reading the source
  // pairs.
  if (ranges.ensure_no_reference(&source_arena_) < 0) {
    ace_error_msg(__FILE__, __LINE__, "context references as ranges", references.count);
    return;
  }
  reset_source(ranges.ids, std::max(ranges.count, 0));
}

uint32_t ContextListGroup::get_context_start() const {
  if (pos == kEnd) return kContextDone;
  // Once the range is open, pos has moved to its end, so the start is read back from the pair.
  return end != kEnd ? pos : pairs[cursor - 1];
}

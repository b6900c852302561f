/*
 * Walks sets of record ids as alternating starts and ends of half-open intervals. Plain
 * `promote()` moves one boundary on and gives 1 when it goes from a start to its end, else -1;
 * `record_` is `kEnd` once a walk is over. `seek` goes to a start at or after a target, cutting
 * into an interval that holds it. Lists, ranges and entry ranges read borrowed tables, while union
 * and intersection own their parts and drive them through these same calls, so a part's position
 * belongs to its parent. `clone` cuts a walk to a window and shares the tables.
 */
#include "kernel/dast/records/dast_info_iterator.h"

#include <algorithm>
#include <memory>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_search.h"
#include "kernel/tera/store/tera_intersect.h"

namespace {

constexpr uint32_t kEnd = DastInfoIterator::kEnd;

// The one pair of the frequent iterator: every record.
const uint32_t kAllRecords[2] = {0, kEnd};

}  // namespace

// A target not beyond the current record still moves the walk one boundary on, so a loop over this
// call makes progress. On the start of [10, 20), `promote(10)` gives 20 and `promote(15)` gives
// 15.
uint32_t DastInfoIterator::promote(uint32_t target) {
  if (target <= record_)
    promote();
  else
    seek(target);
  return record_;
}

// Compares the bounds and not the table's address, so an equal range from elsewhere counts too.
// The checks of `first` and `last` rule out a clone that was cut to a window but still points at a
// full table. Null gives false.
bool DastInfoIterator::is_frequent(const DastInfoIterator* it) {
  auto* range = dynamic_cast<const DastInfoFromToIterator*>(it);
  return range && range->count() == 2 && range->items()[0] == 0 && range->items()[1] == kEnd &&
         range->first() == 0 && range->last() == kEnd;
}

// Lists give their exact size and ranges the largest key, since their record count is not computed
// here. A 0 therefore means null, an empty list or another kind of iterator, not necessarily an
// empty set.
uint32_t DastInfoIterator::get_sort_size(const DastInfoIterator* it) {
  if (!it) return 0;
  if (it->is_single()) return static_cast<uint32_t>(it->get_size());
  if (dynamic_cast<const DastInfoFromToIterator*>(it)) return kEnd;
  return 0;
}

DastInfoIterator* DastInfoIterator::create_empty_iterator() {
  return new DastInfoSingleIterator(nullptr, 0, 0);
}

DastInfoIterator* DastInfoIterator::create_frequent_iterator() {
  return new DastInfoFromToIterator(kAllRecords, 2);
}

// ---- single ids ----

DastInfoSingleIterator::DastInfoSingleIterator(const uint32_t* ids, int size, uint32_t offset)
    : size_(ids && size > 0 ? size : 0), ids_(ids), offset_(offset) {
  stand(0);
}

void DastInfoSingleIterator::stand(int index) {
  index_ = index;
  record_ = index < size_ ? id(index) : kEnd;
}

void DastInfoSingleIterator::reset() {
  stand(0);
}

// An id is the interval [id, id + 1). Neighbouring ids are not joined: {5, 6} gives 5, 6 as an
// end, 6 as a start, then 7.
int DastInfoSingleIterator::promote() {
  if (index_ >= size_) return -1;
  if (record_ == id(index_)) {
    record_ = id(index_) + 1;
    return 1;
  }
  stand(index_ + 1);
  return -1;
}

// Unlike the general version this never stops on an end: in {5, 9}, standing on 5, `promote(5)`
// gives 9 and not 6.
uint32_t DastInfoSingleIterator::promote(uint32_t target) {
  if (index_ >= size_) return kEnd;
  if (target > record_)
    seek(target);
  else
    stand(index_ + 1);
  return record_;
}

void DastInfoSingleIterator::seek(uint32_t target) {
  if (index_ >= size_) return;
  if (record_ == id(index_) && record_ >= target) return;
  // On an end at id + 1 a target at the id itself goes back to its start.
  stand(ace_gallop(index_, size_, [&](int i) { return id(i) < target; }));
}

// `to` is exclusive, and 0 means no upper bound. An empty list clones to an empty iterator, while
// a window without ids gives null, so callers must handle both. The clone points into the same id
// table, which must outlive it.
DastInfoIterator* DastInfoSingleIterator::clone(uint32_t from, AceAttach*, uint32_t to) const {
  if (size_ == 0) return create_empty_iterator();
  if (id(size_ - 1) < from) return nullptr;
  int lo = ace_lower(0, size_, [&](int i) { return id(i) < from; });
  int hi = to ? ace_lower(lo, size_, [&](int i) { return id(i) < to; }) : size_;
  if (lo >= hi) return nullptr;
  return new DastInfoSingleIterator(ids_ + lo, hi - lo, offset_);
}

// The united ids already include both offsets, so the own offset drops to 0. They live in `arena`,
// which must outlive this iterator. After a failure the old list and position remain. Success puts
// the walk back at the first id.
int DastInfoSingleIterator::merge(const DastInfoSingleIterator& other, AceAttach* arena) {
  uint32_t* out = nullptr;
  int n = TeraIntersect::uni_single_single(&out, size_, ids_, offset_, other.size_, other.ids_,
                                           other.offset_, arena);
  if (n < 0) return ACE_ERROR("TeraIntersect::uni_single_single", n, -1);
  ids_ = out;
  size_ = n;
  offset_ = 0;
  stand(0);
  return 0;
}

// Gives the number of ids left, which may be 0, and restarts the walk. An `other` that is neither
// a list nor a range gives -1 with nothing changed, and no error line tells this from a failed
// cut.
int DastInfoSingleIterator::intersect(const DastInfoIterator* other, AceAttach* arena) {
  uint32_t* out = nullptr;
  int n;
  if (auto* single = dynamic_cast<const DastInfoSingleIterator*>(other)) {
    n = TeraIntersect::cut_single_single(&out, size_, ids_, offset_, single->size_, single->ids_,
                                         single->offset_, arena);
  } else if (auto* range = dynamic_cast<const DastInfoFromToIterator*>(other)) {
    const uint32_t* items = range->items();
    int count = range->count();
    if (count > 0 && (range->first() != items[0] || range->last() != items[count - 1])) {
      // A clone's raised start or limit: the ranges it walks, in a copy.
      uint32_t* cut = arena->alloc_array<uint32_t>(count);
      for (int i = 0; i < count; ++i) cut[i] = range->element(i);
      cut[0] = range->first();
      items = cut;
    }
    n = TeraIntersect::cut_single_fromto(&out, size_, ids_, offset_, count, items, 0, arena);
  } else {
    return -1;
  }
  if (n < 0) return ACE_ERROR("TeraIntersect::cut_single", n, -1);
  ids_ = out;
  size_ = n;
  offset_ = 0;
  stand(0);
  return n;
}

// ---- ranges ----

DastInfoFromToIterator::DastInfoFromToIterator(const uint32_t* items, int count)
    : DastInfoFromToIterator(items, count, items && count > 0 ? items[0] : 0, 0) {}

// `first` stands in for the first start and `limit` for the last end, so a window needs no copy of
// the table; a limit of 0 means none. An odd last bound has no partner and is dropped.
DastInfoFromToIterator::DastInfoFromToIterator(const uint32_t* items, int count, uint32_t first,
                                               uint32_t limit)
    : items_(items), count_(items && count > 1 ? count & ~1 : 0), first_(first), limit_(limit) {
  reset();
}

void DastInfoFromToIterator::reset() {
  cursor_ = 0;
  record_ = count_ ? first_ : kEnd;
}

// An even cursor stands on a start and an odd one on an end, so the parity of the place just left
// gives the result.
int DastInfoFromToIterator::promote() {
  if (cursor_ >= count_) return -1;
  int left = cursor_++;
  record_ = cursor_ < count_ ? element(cursor_) : kEnd;
  return left & 1 ? -1 : 1;
}

// With [10, 20) and [30, 40): from 10, `seek(15)` stands at 15 as a start. From the end 20,
// `seek(15)` steps back into the interval at 15, and `seek(20)` goes on to 30 because ends are
// exclusive. The step back is what lets an intersection resume inside a range that outlasts the
// others.
void DastInfoFromToIterator::seek(uint32_t target) {
  if (cursor_ >= count_) return;
  if (!(cursor_ & 1)) {
    if (record_ >= target) return;
    if (element(cursor_ + 1) > target) {
      record_ = target;
      return;
    }
  } else if (record_ > target) {
    --cursor_;
    record_ = target;
    return;
  }
  int pairs = count_ / 2;
  int k = ace_gallop(cursor_ / 2 + 1, pairs, [&](int p) { return element(2 * p + 1) <= target; });
  if (k >= pairs) {
    cursor_ = count_;
    record_ = kEnd;
    return;
  }
  cursor_ = 2 * k;
  record_ = std::max(element(cursor_), target);
}

// Bounds {10, 20, 30, 40} cloned from 15 to 35 keep both pairs with first 15 and limit 35, giving
// [15, 20) and [30, 35).
DastInfoIterator* DastInfoFromToIterator::clone(uint32_t from, AceAttach*, uint32_t to) const {
  if (count_ == 0 || last() <= from) return nullptr;
  int pairs = count_ / 2;
  int k = ace_lower(0, pairs, [&](int p) { return element(2 * p + 1) <= from; });
  uint32_t first = std::max(k == 0 ? first_ : items_[2 * k], from);
  int e = pairs;
  uint32_t limit = limit_;
  if (to) {
    if (first >= to) return nullptr;
    e = ace_lower(k, pairs, [&](int p) { return (p == 0 ? first_ : items_[2 * p]) < to; });
    // The old limit belongs to the last pair; once that pair is cut off, it must not shorten an
    // earlier one.
    if (e < pairs) limit = 0;
    if (element(2 * e - 1) > to) limit = to;
  }
  if (limit) return new DastInfoLimitFromToIterator(items_ + 2 * k, 2 * (e - k), first, limit);
  return new DastInfoFromToIterator(items_ + 2 * k, 2 * (e - k), first, 0);
}

// ---- entry ranges ----

DastInfoExpandIterator::DastInfoExpandIterator(const uint32_t* entries, const uint32_t* starts,
                                               int count)
    : DastInfoExpandIterator(entries, starts, count, 0, 0) {}

DastInfoExpandIterator::DastInfoExpandIterator(const uint32_t* entries, const uint32_t* starts,
                                               int count, uint32_t first, uint32_t limit)
    : entries_(entries),
      starts_(starts),
      count_(entries && starts && count > 0 ? count : 0),
      first_(first),
      limit_(limit) {
  reset();
}

// Goes to the first entry from `i` on that still has records at or after `at`, passing over empty
// entries. A nonzero `pending_end_` means the walk is on a start; 0 means it is on an end or
// finished.
void DastInfoExpandIterator::stand(int i, uint32_t at) {
  while (i < count_ && to(i) <= std::max(from(i), at)) ++i;
  cursor_ = i;
  if (i >= count_) {
    record_ = kEnd;
    pending_end_ = 0;
    return;
  }
  record_ = std::max(from(i), at);
  pending_end_ = to(i);
}

void DastInfoExpandIterator::reset() {
  stand(0, first_);
}

int DastInfoExpandIterator::promote() {
  if (cursor_ >= count_) return -1;
  if (pending_end_) {
    record_ = pending_end_;
    pending_end_ = 0;
    return 1;
  }
  stand(cursor_ + 1, 0);
  return -1;
}

void DastInfoExpandIterator::seek(uint32_t target) {
  if (cursor_ >= count_) return;
  if (pending_end_) {
    if (record_ >= target) return;
    if (pending_end_ > target) {
      record_ = target;
      return;
    }
  } else if (record_ > target) {
    // The end just reached becomes pending again, which puts the walk back on a start inside the
    // same entry.
    pending_end_ = record_;
    record_ = target;
    return;
  }
  // The search looks at ends only and may land on an empty entry, which `stand` then skips.
  stand(ace_gallop(cursor_ + 1, count_, [&](int i) { return to(i) <= target; }), target);
}

DastInfoIterator* DastInfoExpandIterator::clone(uint32_t from, AceAttach*, uint32_t to) const {
  if (count_ == 0) return nullptr;
  int k = ace_lower(0, count_, [&](int i) { return this->to(i) <= from; });
  if (k >= count_) return nullptr;
  int e = to ? ace_lower(k, count_, [&](int i) { return this->from(i) < to; }) : count_;
  if (e <= k) return nullptr;
  uint32_t limit = e == count_ ? limit_ : 0;
  if (to && this->to(e - 1) > to) limit = to;
  std::unique_ptr<DastInfoExpandIterator> c(
      new DastInfoExpandIterator(entries_ + k, starts_, e - k, std::max(from, first_), limit));
  // The searches by bounds do not notice empty entries, so the walk may already be over or start
  // at or after `to`.
  if (c->record_ == kEnd || (to && c->record_ >= to)) return nullptr;
  return c.release();
}

// ---- union ----

DastInfoOrIterator::DastInfoOrIterator(int count, DastInfoIterator** subs)
    : subs_(subs),
      count_(subs && count > 0 ? count : 0),
      heads_(new uint32_t[count_ ? count_ : 1]) {
  read_heads();
  start_walk();
}

// Only the iterators are deleted, not the pointer array; `clone` takes that array from the arena.
DastInfoOrIterator::~DastInfoOrIterator() {
  for (int i = 0; i < count_; ++i) delete subs_[i];
}

void DastInfoOrIterator::read_heads() {
  for (int i = 0; i < count_; ++i) heads_[i] = subs_[i]->get_record();
}

int DastInfoOrIterator::smallest() const {
  int best = 0;
  for (int i = 1; i < count_; ++i)
    if (heads_[i] < heads_[best]) best = i;
  return best;
}

// Opens the next interval at the smallest head. Each part must stand on a start or be finished.
// The part that opens it is stepped at once, so the parts run ahead of `record_`.
void DastInfoOrIterator::start_walk() {
  pending_end_ = 0;
  depth_ = 0;
  int s = count_ ? smallest() : -1;
  if (s < 0 || heads_[s] == kEnd) {
    record_ = kEnd;
    on_start_ = false;
    return;
  }
  record_ = heads_[s];
  depth_ = step(s);
  on_start_ = true;
}

void DastInfoOrIterator::reset() {
  for (int i = 0; i < count_; ++i) subs_[i]->reset();
  read_heads();
  start_walk();
}

// `depth_` counts the open part intervals, and the union ends where it falls to 0. Two parts that
// both hold 7 go to depth 2, back to 1, then 0 at 8, so 7 comes out once.
int DastInfoOrIterator::promote() {
  if (!on_start_) {
    if (record_ != kEnd) start_walk();
    return -1;
  }
  on_start_ = false;
  if (pending_end_) {
    record_ = pending_end_;
    pending_end_ = 0;
    return 1;
  }
  for (;;) {
    // Ties go to the lower part index. [5, 10) before [10, 15) therefore gives two touching
    // intervals, and the reverse order gives one; the records are the same.
    int s = smallest();
    uint32_t at = heads_[s];
    if (at == kEnd) {  // a part that runs to the last record
      record_ = kEnd;
      depth_ = 0;
      return 1;
    }
    depth_ += step(s);
    if (depth_ <= 0) {
      depth_ = 0;
      record_ = at;
      return 1;
    }
  }
}

// While `pending_end_` is 0 the end of the current interval is not known yet, so the parts
// themselves must seek, even for a target inside it.
void DastInfoOrIterator::seek(uint32_t target) {
  if (on_start_) {
    if (record_ >= target) return;
    if (pending_end_ > target) {
      record_ = target;
      return;
    }
  } else {
    if (record_ == kEnd) return;
    if (record_ > target) {
      // Inside the interval just left: every part already stands beyond its end.
      pending_end_ = record_;
      record_ = target;
      on_start_ = true;
      return;
    }
  }
  for (int i = 0; i < count_; ++i) subs_[i]->seek(target);
  read_heads();
  start_walk();
}

// A part without records in the window adds nothing and is left out. Empty lists clone to non-null
// iterators, so the check for `kEnd` is still needed when parts remain.
DastInfoIterator* DastInfoOrIterator::clone(uint32_t from, AceAttach* arena, uint32_t to) const {
  auto** parts = arena->alloc_array<DastInfoIterator*>(count_ ? count_ : 1);
  int n = 0;
  for (int i = 0; i < count_; ++i)
    if (DastInfoIterator* c = subs_[i]->clone(from, arena, to)) parts[n++] = c;
  if (n == 0) return nullptr;
  std::unique_ptr<DastInfoOrIterator> u(new DastInfoOrIterator(n, parts));
  if (u->record_ < from) u->promote(from);
  if (u->record_ == kEnd) return nullptr;
  return u.release();
}

// ---- intersection ----

DastInfoAndIterator::DastInfoAndIterator(int count, DastInfoIterator** subs)
    : subs_(subs), count_(subs && count > 0 ? count : 0) {
  align(0);
}

DastInfoAndIterator::~DastInfoAndIterator() {
  for (int i = 0; i < count_; ++i) delete subs_[i];
}

// Asks the parts in turn to seek to `high`; a part that lands beyond it raises it and restarts the
// count with itself. For [10, 50) and [30, 60) from 0, `high` goes 0, 10, 30, and the first part
// then agrees on 30. One finished part ends the whole walk, and no parts at all give an empty set.
void DastInfoAndIterator::align(uint32_t target) {
  on_start_ = false;
  record_ = kEnd;
  if (count_ == 0) return;
  uint32_t high = target;
  int agreed = 0;
  for (int i = 0; agreed < count_; i = i + 1 == count_ ? 0 : i + 1) {
    subs_[i]->seek(high);
    uint32_t at = subs_[i]->get_record();
    if (at == kEnd) return;
    if (at == high) {
      ++agreed;
    } else {
      high = at;
      agreed = 1;
    }
  }
  record_ = high;
  on_start_ = true;
}

void DastInfoAndIterator::reset() {
  for (int i = 0; i < count_; ++i) subs_[i]->reset();
  align(0);
}

// On a start all parts stand on starts at the same record, so one step takes each to its end, and
// the smallest end closes the intersection.
int DastInfoAndIterator::promote() {
  if (!on_start_) {
    // Continues from the end just reported, since parts that end later may still meet the next
    // interval of the others.
    if (record_ != kEnd) align(record_);
    return -1;
  }
  uint32_t low = kEnd;
  for (int i = 0; i < count_; ++i) {
    subs_[i]->promote();
    low = std::min(low, subs_[i]->get_record());
  }
  record_ = low;
  on_start_ = false;
  return 1;
}

void DastInfoAndIterator::seek(uint32_t target) {
  if (!on_start_ && record_ == kEnd) return;
  if (on_start_ && record_ >= target) return;
  align(target);
}

DastInfoIterator* DastInfoAndIterator::clone(uint32_t from, AceAttach* arena, uint32_t to) const {
  auto** parts = arena->alloc_array<DastInfoIterator*>(count_ ? count_ : 1);
  for (int i = 0; i < count_; ++i) {
    parts[i] = subs_[i]->clone(from, arena, to);
    // One part without records empties the intersection. No iterator owns the earlier clones yet,
    // so they are deleted here.
    if (!parts[i]) {
      for (int j = 0; j < i; ++j) delete parts[j];
      return nullptr;
    }
  }
  std::unique_ptr<DastInfoAndIterator> a(new DastInfoAndIterator(count_, parts));
  if (a->record_ < from) a->promote(from);
  if (a->record_ == kEnd) return nullptr;
  return a.release();
}

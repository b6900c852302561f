/*
 * Accumulates a number per value id from (record, value) pairs and offers the accepted ones to a
 * candidate creator. Dense workers index an array by value id, sparse ones hash the values they
 * meet, and both keep `num` (values reached) and `total` in step with their slots. Wrappers own
 * another worker and filter repeated pairs, add qualities and hit lists, or present the finished
 * table in sort order. A table is prepared by `init`, then fed through `count`, then read. A
 * separate worker marks values to keep only records that bring a new one.
 */
#include "kernel/dast/count/dast_count_worker.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_time_analysis.h"
#include "kernel/dast/count/dast_count_cands.h"
#include "kernel/dast/field/dast_field.h"
#include "kernel/dast/field/dast_field_ext.h"
#include "kernel/tera/result/tera_result.h"

// The wrapped worker walks its own table with its own `accept`. A wrapper that renumbers the
// values therefore needs its own version, as `InstantGroupWorker` has.
void WrapCountWorker::create_cands(CountCandCreator* creator) {
  wrapped_->create_cands(creator);
}

int MethodCountWorker::count(uint32_t, uint32_t, int) {
  throw AceException("MethodCountWorker::count",
                     "Count function of method count worker may not be directly called");
}

const char* FieldCountWorker::get_string(int value, AceAttach* arena) {
  if (!field || value < 0) return nullptr;
  return field->get_string_by_baseid(static_cast<uint32_t>(value), arena);
}

// --- Dense tables ------------------------------------------------------------------------

int DenseCountWorker::init(int n) {
  // A refused size leaves the table and its totals as they were.
  if (n <= 0) return -1;
  TimerScope section("COUNT_WORKER_INIT");
  // Filled, not left as found: a table never enabled must not count from stale memory.
  counts.assign(static_cast<size_t>(n), empty_slot());
  size = n;
  num = total = 0;
  return n;
}

// Enabling resets the slots, so counts already in the range are lost while `num` and `total` keep
// them; it belongs before counting. The range is clipped: enable(-3, 5) touches slots 0 to 4.
void DenseCountWorker::enable(int from, int to) {
  from = std::max(from, 0);
  to = std::min(to, static_cast<int>(counts.size()));
  for (int v = from; v < to; ++v) counts[v] = empty_slot();
}

void DenseCountWorker::disable(int from, int to) {
  from = std::max(from, 0);
  to = std::min(to, static_cast<int>(counts.size()));
  // -1 in a slot makes the `count` methods drop the value, so no total changes for it.
  for (int v = from; v < to; ++v) counts[v] = -1;
}

// Goes from the highest id down, while the sparse table goes up.
void DenseCountWorker::create_cands(CountCandCreator* creator) {
  for (int v = static_cast<int>(counts.size()) - 1; v >= 0; --v)
    if (accept(counts[v])) creator->create_single_cand(static_cast<uint32_t>(v), counts[v]);
}

int DenseIncrementCountWorker::count(uint32_t, uint32_t value, int) {
  if (value >= counts.size() || counts[value] < 0) return 0;
  // A slot leaves 0 only once, so `num` is the number of different values: ids 7, 7, 9 give `num`
  // 2 and `total` 3.
  if (counts[value] == 0) ++num;
  ++counts[value];
  ++total;
  return 1;
}

int DenseAddCountWorker::count(uint32_t, uint32_t value, int weight) {
  // A weight of 0 must be dropped: the slot would stay 0 and the value would be added to `num`
  // again by its next pair.
  if (value >= counts.size() || counts[value] < 0 || weight <= 0) return 0;
  if (counts[value] == 0) ++num;
  counts[value] += weight;
  total += weight;
  return 1;
}

namespace {

// One related value folded into a relation slot; `*delta` gets the change of the total.
int32_t fold(CountRelation kind, int32_t slot, int weight, int* delta) {
  // The first weight replaces the marker; folding into -2 would keep a minimum at -2 and make a
  // sum too small by 2.
  if (slot == -2) {
    *delta = weight;
    return weight;
  }
  // The delta keeps the total equal to the sum of the reached slots. Slot 7 with weight 5 becomes
  // 5 with delta -2 for a minimum, and 12 with delta 5 for a sum.
  int32_t next = slot;
  switch (kind) {
    case CountRelation::kMin:
      next = std::min(slot, weight);
      break;
    case CountRelation::kMax:
      next = std::max(slot, weight);
      break;
    case CountRelation::kSum:
      next = slot + weight;
      break;
  }
  *delta = next - slot;
  return next;
}

int relation_update(CountRelation kind, int acc, int value) {
  switch (kind) {
    case CountRelation::kMin:
      return acc >= 1 && value >= 0 ? std::min(acc, value) : value;
    case CountRelation::kMax:
      // A negative value stands for no count and leaves `acc` alone: 4 and -2 give 4.
      return value >= 0 ? std::max(acc, value) : acc;
    case CountRelation::kSum:
      // An `acc` still at a negative marker counts as 0, so -2 and 5 give 5.
      return std::max(acc, 0) + value;
  }
  return acc;
}

}  // namespace

int DenseRelationCountWorker::count(uint32_t, uint32_t value, int weight) {
  // Only -1 is disabled here, since -2 is an enabled slot waiting for its first weight. Negative
  // weights are kept out because a stored one could be read as a marker, while 0 is a real value.
  if (value >= counts.size() || counts[value] == -1 || weight < 0) return 0;
  if (counts[value] == -2) ++num;
  int delta = 0;
  counts[value] = fold(kind_, counts[value], weight, &delta);
  total += delta;
  return 1;
}

int DenseRelationCountWorker::update(int acc, int value) {
  return relation_update(kind_, acc, value);
}

// --- Sparse tables -----------------------------------------------------------------------

int SparseCountWorker::init(int n) {
  if (n <= 0) return -1;
  size = n;
  num = total = 0;
  // The table length has to stay a power of two, because `slot_of` uses length - 1 as a bit mask.
  keys_.assign(64, kFree);
  payloads_.assign(64, 0);
  used_ = 0;
  has_last_ = false;
  sorted_.clear();
  sorted_ok_ = false;
  cursor_ = 0;
  return n;
}

// Linear probing: returns the slot that holds `value`, or the free slot where it would go. The
// loop ends because `payload` keeps at least half of the slots free. The table must not be empty.
size_t SparseCountWorker::slot_of(uint32_t value) const {
  const size_t mask = keys_.size() - 1;
  size_t i = (value * 0x9E3779B1u) & mask;
  while (keys_[i] != kFree && keys_[i] != value) i = (i + 1) & mask;
  return i;
}

void SparseCountWorker::grow() {
  std::vector<uint32_t> keys(keys_.size() * 2, kFree);
  std::vector<int32_t> payloads(keys.size(), 0);
  // After the swap the members are the larger, empty table and the locals hold the old entries, so
  // `slot_of` below probes the new layout.
  keys.swap(keys_);
  payloads.swap(payloads_);
  for (size_t k = 0; k < keys.size(); ++k) {
    if (keys[k] == kFree) continue;
    const size_t i = slot_of(keys[k]);
    keys_[i] = keys[k];
    payloads_[i] = payloads[k];
  }
  // The remembered slot number belongs to the old layout.
  has_last_ = false;
}

// The returned reference holds until the next new value, which may make the table grow and move
// the payloads.
int32_t& SparseCountWorker::payload(uint32_t value, bool* fresh) {
  *fresh = false;
  if (has_last_ && keys_[last_] == value) return payloads_[last_];
  if (keys_.empty()) (void)init(std::max(size, 1));  // a size of at least 1 is taken
  size_t i = slot_of(value);
  if (keys_[i] == kFree) {
    // Grows before the table would be more than half full: 64 slots take 32 values, and the 33rd
    // doubles them to 128. The slot is then searched again, as every key may have moved.
    if ((used_ + 1) * 2 > keys_.size()) {
      grow();
      i = slot_of(value);
    }
    keys_[i] = value;
    payloads_[i] = empty_slot();
    ++used_;
    *fresh = true;
    // The sorted list lacks the new key, so the next walk has to rebuild it.
    sorted_ok_ = false;
  }
  last_ = i;
  has_last_ = true;
  return payloads_[i];
}

const int32_t* SparseCountWorker::find(uint32_t value) const {
  // On an empty table the mask in `slot_of` would wrap round and the probe would read outside the
  // array.
  if (keys_.empty() || value == kFree) return nullptr;
  if (has_last_ && keys_[last_] == value) return &payloads_[last_];
  const size_t i = slot_of(value);
  return keys_[i] == kFree ? nullptr : &payloads_[i];
}

int SparseCountWorker::get_qual(uint32_t value) {
  const int32_t* p = find(value);
  return p && *p >= 0 ? 255 : 0;
}

int SparseCountWorker::get_count(uint32_t value) {
  const int32_t* p = find(value);
  // A plain count below 1 is reported as none; relation workers override this because 0 is a valid
  // result there.
  return p && *p >= 1 ? *p : -1;
}

void SparseCountWorker::sort_keys() {
  if (sorted_ok_) return;
  sorted_.clear();
  sorted_.reserve(used_);
  for (uint32_t k : keys_)
    if (k != kFree) sorted_.push_back(k);
  std::sort(sorted_.begin(), sorted_.end());
  sorted_ok_ = true;
  // Positions in the old list mean nothing in the new one.
  cursor_ = 0;
}

// Returns the smallest held value not below `from`. With keys 3, 8 and 20 and size 100, from 0
// gives 3, from 4 gives 8, and from 21 gives 100.
int SparseCountWorker::next_index(int from) {
  sort_keys();
  const uint32_t key = static_cast<uint32_t>(std::max(from, 0));
  // Walks go up one value at a time: the key after the last one is the usual answer.
  size_t c = cursor_;
  // The cursor can be used only if every key before it is smaller than `key`. After a step
  // backwards that fails and the search restarts at 0.
  if (c > sorted_.size() || (c > 0 && sorted_[c - 1] >= key)) c = 0;
  if (c < sorted_.size() && sorted_[c] < key)
    c = static_cast<size_t>(std::lower_bound(sorted_.begin() + c, sorted_.end(), key) -
                            sorted_.begin());
  cursor_ = c;
  if (c >= sorted_.size()) return std::max(size, from);
  return static_cast<int>(sorted_[c]);
}

void SparseCountWorker::create_cands(CountCandCreator* creator) {
  sort_keys();
  for (uint32_t value : sorted_) {
    // `find` cannot return null here: the sorted list was made from the keys of this table.
    const int32_t count = *find(value);
    if (accept(count)) creator->create_single_cand(value, count);
  }
}

int SparseIncrementCountWorker::count(uint32_t, uint32_t value, int) {
  // Compared in 64 bits, so that a size of -1 before `init` drops every value. The check also
  // keeps the free-slot key out of the table, as it exceeds any size.
  if (static_cast<int64_t>(value) >= size) return 0;
  bool fresh = false;
  int32_t& slot = payload(value, &fresh);
  if (fresh) ++num;
  ++slot;
  ++total;
  return 1;
}

int SparseAddCountWorker::count(uint32_t, uint32_t value, int weight) {
  // Weights are checked before `payload`, which would otherwise insert the value and leave an
  // empty slot behind.
  if (static_cast<int64_t>(value) >= size || weight <= 0) return 0;
  bool fresh = false;
  int32_t& slot = payload(value, &fresh);
  if (fresh) ++num;
  slot += weight;
  total += weight;
  return 1;
}

int SparseRelationCountWorker::count(uint32_t, uint32_t value, int weight) {
  if (static_cast<int64_t>(value) >= size || weight < 0) return 0;
  bool fresh = false;
  int32_t& slot = payload(value, &fresh);
  if (fresh) ++num;
  int delta = 0;
  // A fresh slot holds -2, so `fold` takes the first weight as it is.
  slot = fold(kind_, slot, weight, &delta);
  total += delta;
  return 1;
}

int SparseRelationCountWorker::update(int acc, int value) {
  return relation_update(kind_, acc, value);
}

int SparseRelationCountWorker::get_count(uint32_t value) {
  const int32_t* p = find(value);
  // The slot is returned unchanged, so a result of 0 stays distinct from a value never reached.
  return p ? *p : -2;
}

// --- Wrappers ----------------------------------------------------------------------------

int DenseDedupCountWorker::init(int n) {
  if (n > 0) {
    TimerScope section("INIT_DEDUP_WORKER");
    // The entries are 64 bits wide, so -1 differs from every 32-bit record id.
    last_.assign(static_cast<size_t>(n), -1);
  }
  return wrapped_->init(n);
}

bool DedupCountWorker::first_of_distinct(uint32_t record, uint32_t value) {
  // Value in the high half, record in the low half: value 2 with record 5 becomes
  // 0x0000000200000005, so different pairs never share a key.
  return seen_.insert((uint64_t{value} << 32) | record).second;
}

int DenseDedupCountWorker::count(uint32_t record, uint32_t value, int weight) {
  // The comparison with the last record drops direct repeats without a set lookup. The set is
  // needed only when a record can come back after another one.
  if (value >= last_.size() || last_[value] == static_cast<int64_t>(record)) return 0;
  if (distinct_ && !first_of_distinct(record, value)) return 0;
  last_[value] = record;
  return wrapped_->count(record, value, weight);
}

int SparseDedupCountWorker::count(uint32_t record, uint32_t value, int weight) {
  // A value met for the first time is stored with this record and goes on; a known one is dropped
  // only if its last record is the same.
  auto [it, fresh] = last_.try_emplace(value, record);
  if (!fresh) {
    if (it->second == record) return 0;
    it->second = record;
  }
  if (distinct_ && !first_of_distinct(record, value)) return 0;
  return wrapped_->count(record, value, weight);
}

// Takes over `primary`, which must be initialised already because the inherited `init` only
// returns -1. Qualities need a query in `result` and no method worker.
ComplexCounter::ComplexCounter(FullCountWorker* primary, TeraResult* result, bool keep_hits,
                               bool keep_first, bool method)
    : WrapCountWorker(primary),
      result_(result),
      keep_hits_(keep_hits),
      keep_first_(keep_first),
      quals_(result && result->query && !method) {}

int ComplexCounter::count(uint32_t record, uint32_t value, int weight) {
  // The size is raised to 0 before the cast, since -1 would become a huge limit. This check also
  // ensures that `entry` has a place for the value below.
  if (value >= static_cast<uint32_t>(std::max(get_size(), 0))) return 0;
  Entry* e = nullptr;
  if (quals_) {
    e = entry(value, true);
    // -1 means not compared yet, so the query is asked once per value, however many records hold
    // it.
    if (e->qual == -1) {
      int q = result_->query->compare(value);
      if (q < 0) {
        AceAttach scratch;
        const char* text = wrapped_->get_string(static_cast<int>(value), &scratch);
        q = text ? result_->query->compare(text) : 0;
      }
      // A failed comparison is stored as 0, otherwise it would be repeated for every record.
      e->qual = q < 0 ? 0 : q;
    }
  }
  if (wrapped_->is_disabled(static_cast<int>(value))) return 0;
  if (quals_ && !result_->accept(e->qual)) return 0;
  const int counted = wrapped_->count(record, value, weight);
  // Only pairs that the wrapped worker counted become hits, so a repeat dropped by a wrapped dedup
  // worker is not listed.
  if (counted > 0 && keep_hits_) {
    if (!e) e = entry(value, true);
    if (!keep_first_ || e->hits.empty()) e->hits.push_back(record);
  }
  return counted;
}

void ComplexCounter::set_primary_quality(uint32_t value, int quality) {
  if (!quals_ || value >= static_cast<uint32_t>(std::max(get_size(), 0))) return;
  Entry* e = entry(value, true);
  // The best quality wins: 80 followed by 60 stays 80. Any quality from 0 up replaces the initial
  // -1, which makes `count` skip the comparison.
  if (e && quality > e->qual) e->qual = quality;
}

int ComplexCounter::get_qual(uint32_t value) {
  if (!quals_) return wrapped_->get_qual(value);
  const Entry* e = entry(value, false);
  // A value without a comparison reports 0, never the internal -1.
  return e && e->qual >= 0 ? e->qual : 0;
}

// The hits are copied into `arena`, so the caller's list does not depend on this worker's life.
// Without hits `out` is null and the result 0.
int ComplexCounter::get_hits(uint32_t value, uint32_t** out, AceAttach* arena) {
  *out = nullptr;
  const Entry* e = keep_hits_ ? entry(value, false) : nullptr;
  if (!e || e->hits.empty()) return 0;
  const int n = static_cast<int>(e->hits.size());
  *out = arena->alloc_array<uint32_t>(n);
  std::memcpy(*out, e->hits.data(), sizeof(uint32_t) * n);
  return n;
}

// The whole list is made at the first request that may create entries, and is not resized after
// that, so entry pointers stay valid. Plain reads allocate nothing.
ComplexCounter::Entry* DenseComplexCounter::entry(uint32_t value, bool make) {
  if (entries_.empty()) {
    if (!make) return nullptr;
    TimerScope section("ALLOCATE_INFO_LIST");
    entries_.resize(static_cast<size_t>(std::max(get_size(), 0)));
  }
  return value < entries_.size() ? &entries_[value] : nullptr;
}

ComplexCounter::Entry* SparseComplexCounter::entry(uint32_t value, bool make) {
  // Creates a missing entry. Map nodes do not move, so the pointer survives later inserts.
  if (make) return &entries_[value];
  auto it = entries_.find(value);
  return it == entries_.end() ? nullptr : &it->second;
}

// --- Instant values in sort order --------------------------------------------------------

namespace {

constexpr uint32_t kNoValue = 0xFFFFFFFFu;

// The table's value ids [0, n) in the field's sort order from its sorted walk of the instant
// strings: built ids ascending, each instant id after the built ids up to its main position;
// ids of the table the walk does not give (no visible string) first, ascending, where the
// field's comparison puts them. False when the walk does not fit the table or orders two
// strings of one main position otherwise than the field's comparison (a number storage
// compares numbers, the walk the collation's texts): the caller sorts then.
bool walk_order(const DastBaseField* field, uint32_t first, uint32_t n,
                std::vector<uint32_t>* order) {
  // The table must cover all built ids; otherwise n - first would wrap round.
  if (first > n) return false;
  std::vector<std::pair<uint32_t, uint32_t>> walked;  // (main position, id)
  std::vector<bool> seen(n - first, false);
  AceInstantSortCursor walk;
  uint32_t main = 0;
  for (uint32_t id = field->get_first_sort_ids(&main, &walk); id != kNoValue;
       id = field->get_next_sort_ids(&main, &walk)) {
    // Each instant id may come once, must lie in the table and must follow an existing built id.
    if (id < first || id >= n || seen[id - first] || main >= first) return false;
    if (!walked.empty()) {
      const auto& [last_main, last] = walked.back();
      if (main < last_main) return false;
      if (main == last_main && field->comp_lex_by_base_id(last, id) > 0) return false;
    }
    seen[id - first] = true;
    walked.emplace_back(main, id);
  }
  order->clear();
  order->reserve(n);
  for (uint32_t id = first; id < n; ++id)
    if (!seen[id - first]) order->push_back(id);
  uint32_t built = 0;
  // With built ids 0 to 2, n = 6, and a walk giving (0, 4) and (1, 3), id 5 is unseen and the
  // order is 5, 0, 4, 1, 3, 2.
  for (const auto& [m, id] : walked) {
    while (built <= m) order->push_back(built++);
    order->push_back(id);
  }
  while (built < first) order->push_back(built++);
  return true;
}

}  // namespace

// Takes over the finished worker and computes the order once. The identity order filled in first
// is the final one when the field has no active instant values, and is the input of the sort when
// the walk is refused.
InstantGroupWorker::InstantGroupWorker(FullCountWorker* finished, const DastBaseField* field)
    : WrapCountWorker(finished) {
  const int n = std::max(finished->get_size(), 0);
  order_.resize(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) order_[i] = static_cast<uint32_t>(i);
  DastInstantFieldExt* ext = field ? field->instant_ext() : nullptr;
  if (!ext || !field->instant_active()) return;
  const uint32_t first = ext->first_base_id();
  // One walk of the instant strings instead of a sort that reads two strings per comparison.
  std::vector<uint32_t> walked;
  if (walk_order(field, first, static_cast<uint32_t>(n), &walked)) {
    order_.swap(walked);
    return;
  }
  // Built ids keep their own order; a new string stands after the built string it was placed
  // after, and new strings at one place sort by the field's comparison.
  std::stable_sort(order_.begin(), order_.end(), [&](uint32_t a, uint32_t b) {
    if (a < first && b < first) return a < b;
    return field->comp_lex_by_base_id(a, b) < 0;
  });
}

// The creator is given positions, not value ids; `value_id` translates them. `get_count` does the
// same for the lookup here.
void InstantGroupWorker::create_cands(CountCandCreator* creator) {
  for (int p = static_cast<int>(order_.size()) - 1; p >= 0; --p) {
    const int c = get_count(static_cast<uint32_t>(p));
    if (accept(c)) creator->create_single_cand(static_cast<uint32_t>(p), c);
  }
}

// --- Context deduplication ---------------------------------------------------------------

int MarkingCountWorker::init(int n) {
  if (n <= 0) return -1;
  marked_.assign(static_cast<size_t>(n), false);
  records_.clear();
  // The capacity only reserves memory; more records than that can be kept.
  records_.reserve(static_cast<size_t>(std::max(capacity_, 0)));
  return n;
}

int MarkingCountWorker::count(uint32_t record, uint32_t value, int) {
  // A value seen before adds nothing. If record 4 holds values 1 and 2, it is kept once, and a
  // later record 9 with only value 2 is dropped.
  if (value >= marked_.size() || marked_[value]) return 0;
  marked_[value] = true;
  // The value is marked even when its record is kept already: a later record holding only
  // values seen before adds nothing new.
  if (!records_.empty() && records_.back() == record) return 0;
  records_.push_back(record);
  return 1;
}

int MarkingCountWorker::add_candidate(TeraResult* result) {
  const int n = static_cast<int>(records_.size());
  if (n == 0) return 0;
  // The ids are placed in the result's own arena, so the candidate does not depend on this
  // worker's list.
  uint32_t* ids = result->arena.arena.alloc_array<uint32_t>(n);
  std::memcpy(ids, records_.data(), sizeof(uint32_t) * n);
  result->add(255, new TeraCand(n, ids, result->arena.arena.attach("DEDUP")));
  return n;
}

/*
 * Sweeps the records in ascending order and turns overlapping iterator hits into scored record
 * intervals. init comes first because add_iterator needs its field stacks, then iterators and
 * filters are added, then collect_intervals runs. At each step the iterator with the smallest key
 * goes, by its state, to update_leaf, add_interval or remove_interval. These maintain two running
 * states: range_ for hits that span records and leaf_ for the one record at hand. When the record
 * moves on, finish_interval scores both and stores copies of the good ones. Filters and iterators
 * share lower_bound_, below which nothing is collected.
 */
#include "kernel/dare/flex/dare_flex_heap.h"

#include <algorithm>
#include <cstring>

#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_time_analysis.h"
#include "kernel/dare/flex/dare_flex_iterator.h"
#include "kernel/dare/flex/dare_flex_stack.h"
#include "kernel/dare/flex/dare_interval_heap.h"
#include "kernel/dare/model/dare_flex_config.h"
#include "kernel/dast/field/dast_base.h"
#include "kernel/dast/field/dast_field.h"
#include "kernel/dast/records/dast_info_iterator.h"

namespace {

constexpr uint32_t kEnd = 0xFFFFFFFFu;

}  // namespace

// ---- query part lists ----

int DareFlexHeap::QueryPartHeap::insert_iterator(const DareFlexIterator* it, AceAttach* arena) {
  // The list is kept by rising weight, so its last entry is the best. The result is 1 for the
  // first entry, the new count for a new best, 0 for a lesser entry and -1 on failure. With
  // weights 10 and 30 present, inserting 20 gives 0 and inserting 40 gives 3.
  if (count == capacity) {
    const int grown = capacity ? 2 * capacity : kInitialCapacity;
    auto** fresh = arena->alloc_array<const DareFlexIterator*>(grown);
    if (!fresh) return ACE_ERROR("arena->alloc_array(grown)", grown, -1);
    if (count) std::memcpy(static_cast<void*>(fresh), iterators, sizeof(*fresh) * count);
    iterators = fresh;
    capacity = grown;
  }
  // Down past every entry at least as heavy: equal weights keep the earlier nearer the end.
  int i = count++;
  while (i > 0 && iterators[i - 1]->weight() >= it->weight()) {
    iterators[i] = iterators[i - 1];
    --i;
  }
  iterators[i] = it;
  if (count == 1) return 1;
  return i == count - 1 ? count : 0;
}

int DareFlexHeap::QueryPartHeap::get_iterator_pos(const DareFlexIterator* it) const {
  for (int i = count - 1; i >= 0; --i)
    if (iterators[i] == it) return i;
  return -1;
}

// Returns the old count, at least 1, when the best entry was removed, 0 for a lesser entry and -1
// when it was not listed; only the first case changes the running sums.
int DareFlexHeap::QueryPartHeap::remove_iterator(const DareFlexIterator* it) {
  const int pos = get_iterator_pos(it);
  if (pos < 0) return -1;
  const int old = count;
  std::memmove(static_cast<void*>(iterators + pos), iterators + pos + 1,
               sizeof(*iterators) * (count - pos - 1));
  --count;
  return pos == old - 1 ? old : 0;
}

// ---- the heap ----

uint64_t DareFlexHeap::key_of(const DareFlexIterator* it) {
  // Weights lie in 0..65535 (contributions); the key keeps 24 bits of them, states 3 bits.
  const uint32_t weight = static_cast<uint32_t>(std::clamp(it->weight(), 0, 0xFFFFFF));
  // Inverted because the smallest key is served first: state 3 becomes 4 and state 1 becomes 6, so
  // the higher state goes first at the same record.
  const uint32_t state = 7u - static_cast<uint32_t>(std::clamp(it->state(), 0, 7));
  // Record decides first, then state, then weight, again inverted so that the heavier hit comes
  // first. update_leaf depends on this when it lets the first single hit keep a part.
  return (uint64_t{it->record()} << 32) | (uint64_t{state} << 24) | (0xFFFFFFu - weight);
}

DareFlexHeap::DareFlexHeap(const DareFlexEvalConfig* config, uint32_t first_record)
    : iterators_(Order(), 64), config_(config), lower_bound_(first_record) {
  // Both states get room for kMaxParts whatever the query's length, so each part number that
  // add_iterator accepts is a valid index.
  const int64_t size = DareFlexInterval::size_for(DareFlexInterval::kMaxParts);
  range_ = static_cast<DareFlexInterval*>(arena_.alloc(size));
  leaf_ = static_cast<DareFlexInterval*>(arena_.alloc(size));
  range_->clear(DareFlexInterval::kMaxParts);
  leaf_->clear(DareFlexInterval::kMaxParts);
  num_parts_ = std::clamp(config->numQueryParts, 0, DareFlexInterval::kMaxParts);
}

DareFlexHeap::~DareFlexHeap() {
  // owned_ counts every iterator taken in, whereas the heap's own count shrinks as the sweep
  // retires spent ones.
  for (uint32_t i = 0; i < owned_; ++i) delete iterators_.storage.data[i].it;
  for (int f = 0; f < num_stacks_; ++f) delete stacks_[f];
}

// Starts range_ with nothing matched: entry_length is the sum of the missing penalties,
// query_length the sum of the part lengths. With part lengths 100 and 50 it starts at 150; a range
// hit on the first part with a maximum contribution of 90 makes it 150 - 100 + 90 = 140.
int DareFlexHeap::init(const DastBaseRecall* base) {
  if (stacks_) return ACE_ERROR("a heap is initialised once", -1, -1);
  const int fields = std::min(base ? base->get_num_fields() : config_->numFields, 64);
  const int penalties = static_cast<int>(config_->missingPenalty.size());
  const uint64_t additive = config_->additiveMask | config_->amortizedMask;
  // At least one slot is allocated even without fields, because a null stacks_ marks a heap that
  // is not initialised.
  stacks_ = arena_.calloc_array<FieldStack*>(fields > 0 ? fields : 1);
  range_->entry_length = 0;
  for (int f = 0; f < fields; ++f) {
    const DastBaseFieldRecall* field = base ? base->get_field(f) : nullptr;
    stacks_[f] = create_field_stack(field && field->has_intervals(), (additive >> f) & 1, f);
    range_->entry_length += f < penalties ? config_->missingPenalty[f] : 0;
  }
  num_stacks_ = fields;
  parts_ = arena_.calloc_array<QueryPartHeap>(num_parts_ > 0 ? num_parts_ : 1);
  const int lengths = static_cast<int>(config_->partLengths.size());
  range_->query_length = 0;
  for (int p = 0; p < num_parts_; ++p) {
    parts_[p].unassigned_length = p < lengths ? config_->partLengths[p] : 0;
    range_->query_length += parts_[p].unassigned_length;
  }
  range_->end_record = kEnd;
  return 0;
}

// The stack receives both running states by pointer, so they must keep their addresses;
// update_leaf therefore copies range_ into leaf_ and never swaps the two. A field beyond the
// penalty table has penalty 0.
DareFlexHeap::FieldStack* DareFlexHeap::create_field_stack(int has_intervals, int additive,
                                                           int field) {
  const int penalties = static_cast<int>(config_->missingPenalty.size());
  const int penalty = field >= 0 && field < penalties ? config_->missingPenalty[field] : 0;
  return FieldStack::create(has_intervals, additive, field, penalty, range_, leaf_);
}

// Takes ownership in every case: a refused iterator is deleted here and must not be used after -1.
int DareFlexHeap::add_iterator(DareFlexIterator* it) {
  const int part = it->query_part();
  int span = 1;
  if (auto* m = dynamic_cast<const DareFlexIterator::MultiIterator*>(it))
    span = m->end_part() - m->first_part();
  else if (auto* a = dynamic_cast<const DareFlexIterator::AmortizedIterator*>(it))
    span = std::max(1, a->end_part() - a->first_part());
  if (owned_ != iterators_.count) {
    delete it;  // its slot holds a spent iterator of the sweep
    return ACE_ERROR("iterators are added before the sweep", -1, -1);
  }
  // Part -1 is a hit that belongs to a field but to no query part. With 5 parts, a span of 2 is
  // accepted at part 3 and refused at part 4.
  if (!stack(it->field()) || part < -1 || (part >= 0 && part + span > num_parts_)) {
    delete it;
    return ACE_ERROR("iterator field with a stack and parts within the query", part, -1);
  }
  it->set_bound(&lower_bound_);
  iterators_.insert({key_of(it), it});
  ++owned_;
  return 0;
}

// Owns the iterator even on failure. The filter gets the address of lower_bound_, through which it
// makes the whole heap skip records.
int DareFlexHeap::add_filter(DastInfoIterator* info) {
  if (owned_ != iterators_.count) {
    delete info;
    return ACE_ERROR("filters are added before the sweep", -1, -1);
  }
  auto* filter = new DareFlexIterator::FilterIterator(info, &lower_bound_);
  iterators_.insert({key_of(filter), filter});
  ++owned_;
  return 0;
}

uint32_t* DareFlexHeap::initialize_dup_array(int number) {
  duplicates_ = arena_.calloc_array<uint32_t>(number > 0 ? number : 1);
  return duplicates_;
}

void DareFlexHeap::prepare_intersection() {
  // The steps below add to and subtract from range_, so a second sweep must not repeat them.
  if (prepared_) return;
  prepared_ = true;
  const int pots = static_cast<int>(config_->potentials.size());
  for (int p = 0; p < num_parts_ && p < pots; ++p) {
    if (!config_->potentials[p]) continue;
    potential_parts_ |= uint64_t{1} << p;
    // A part with a potential no longer counts as uncovered length. With length 100 and potential
    // 30, query_length falls by 100 and potential rises by 30; a hit of weight 20 later takes 20
    // of it back in add_share.
    range_->potential += config_->potentials[p];
    // For a part that already has a hit, add_interval has taken this length off before.
    if (!(range_->parts_mask >> p & 1)) range_->query_length -= parts_[p].unassigned_length;
    parts_[p].unassigned_length = 0;
  }
  for (int f = 0; f < num_stacks_; ++f)
    if (config_->reevalMask >> f & 1) stacks_[f]->add_frequent();
  amortized_fields_ = config_->amortizedMask;
  amortized_value_ = amortized_fields_ ? config_->amortizedQueries : 0;
  // The sweep ends before it handles kEnd, so this value matches no record and the first single
  // hit starts a fresh leaf.
  leaf_->first_record = kEnd;
  leaf_->end_record = kEnd;
}

// Counts one hit for one part. A weight of 80 with a maximum of 90 adds 80 to match_length and 90
// to both query_length and entry_length.
void DareFlexHeap::add_share(DareFlexInterval* state, const DareFlexIterator* it, int p) {
  const uint64_t b = uint64_t{1} << p;
  state->parts_mask |= b;
  if (it->is_amortized()) state->pending_amortized |= b;
  state->parts()[p] = it->get_full_contrib(p);
  if (potential_parts_ & b) state->potential -= std::min(config_->potentials[p], it->weight());
  const int w = it->get_weight(p), m = it->get_max_contrib(p);
  state->match_length += w;
  state->query_length += m;
  state->entry_length += m;
}

// Undoes add_share term by term. The two must change together, and the iterator must still report
// the weights it had when it was added, or the sums drift for the rest of the sweep.
void DareFlexHeap::remove_share(DareFlexInterval* state, const DareFlexIterator* it, int p) {
  const uint64_t b = uint64_t{1} << p;
  state->parts()[p] = 0;
  state->parts_mask &= ~b;
  if (it->is_amortized()) state->pending_amortized &= ~b;
  if (potential_parts_ & b) state->potential += std::min(config_->potentials[p], it->weight());
  const int w = it->get_weight(p), m = it->get_max_contrib(p);
  state->match_length -= w;
  state->query_length -= m;
  state->entry_length -= m;
}

int DareFlexHeap::add_interval_iterator(const DareFlexIterator* it, int part) {
  add_share(range_, it, part);
  return 1;
}

int DareFlexHeap::remove_interval_iterator(const DareFlexIterator* it, int part) {
  remove_share(range_, it, part);
  return -1;
}

// Only the leaf loses the range hit; range_ keeps it for the records that follow.
int DareFlexHeap::remove_interval_from_leaf(const DareFlexIterator* it, int part) {
  stacks_[it->field()]->remove_interval_from_leaf();
  remove_share(leaf_, it, part);
  return 1;
}

// Counts a single-record hit in leaf_, which starts as a copy of range_. A range over 5 to 20 with
// a single hit at 10 gives the stretches 5 to 10, 10 to 11 and 11 to 20, ends excluded. Ranges
// opened later at the same record do not enter the part sums of the copy, so the state order in
// the key matters.
int DareFlexHeap::update_leaf(const DareFlexIterator* it) {
  const uint32_t record = it->record();
  if (leaf_->first_record != record) {
    // Words past the query's parts are never written in either state: copy the used ones.
    std::memcpy(static_cast<void*>(leaf_), range_,
                static_cast<size_t>(DareFlexInterval::size_for(num_parts_)));
    leaf_->first_record = record;
    leaf_->end_record = record + 1;
    range_->first_record = record + 1;
    leaf_->parts_mask = 0;  // the leaf's own mask holds only single-record hits
  }
  FieldStack* mine = stacks_[it->field()];
  const int p = it->query_part();
  if (p < 0) return mine->add_single_iterator(it);
  const uint64_t b = uint64_t{1} << p;
  if (leaf_->parts_mask & b) return 0;  // the first, heaviest single hit keeps the part
  // The part is already covered by a range hit, which yields only to a strictly heavier single hit
  // that the field's stack accepts. The stack is asked first, so a refusal leaves the holder
  // counted.
  if (range_->parts_mask & b) {
    const DareFlexIterator* holder = parts_[p].get_best();
    if (holder && it->weight() <= holder->weight()) return 0;
    if (mine->add_single_iterator(it) == 0) return 0;
    if (holder) remove_interval_from_leaf(holder, p);
  } else {
    if (mine->add_single_iterator(it) == 0) return 0;
    // The leaf inherited the uncovered length of this part from range_; the share added below
    // takes its place.
    leaf_->query_length -= parts_[p].unassigned_length;
  }
  add_share(leaf_, it, p);
  return 1;
}

// Opens a range hit. Only the best hit of a part is in the sums and in its field's stack; lesser
// ones wait in the part's list. With weight 30 over 5 to 20 and weight 50 over 10 to 15, the
// second takes over at 10 and the first returns at 15.
int DareFlexHeap::add_interval(const DareFlexIterator* it) {
  // A range its field refuses (another range of an exclusive field, or a candidate that
  // already counted) does not count for its part either.
  if (stacks_[it->field()]->add_interval_iterator(it) <= 0) return 0;
  const int p = it->query_part();
  if (p < 0) return 1;
  QueryPartHeap& list = parts_[p];
  // Read before the insert can change the best entry; it is used only when the list already held
  // one.
  const DareFlexIterator* previous = list.get_best();
  const int placed = list.insert_iterator(it, &arena_);
  if (placed < 0) {
    stacks_[it->field()]->remove_iterator(it);
    // The return value 0 also stands for an ordinary refusal, so this flag is what tells
    // collect_intervals to stop.
    failed_ = true;
    return ACE_ERROR("list.insert_iterator(it, &arena_)", placed, 0);
  }
  if (placed == 1) {
    range_->query_length -= list.unassigned_length;
    add_interval_iterator(it, p);
    return 1;
  }
  if (placed == 0) {
    stacks_[it->field()]->remove_iterator(it);  // it does not count yet
    return 1;
  }
  // The former best leaves the stack and the sums but stays listed. The part remains covered, so
  // its unassigned length is not touched.
  stacks_[previous->field()]->remove_iterator(previous);
  remove_interval_iterator(previous, p);
  add_interval_iterator(it, p);
  return 1;
}

int DareFlexHeap::remove_interval(const DareFlexIterator* it) {
  const int p = it->query_part();
  if (p < 0) {
    stacks_[it->field()]->remove_iterator(it);
    return -1;
  }
  QueryPartHeap& list = parts_[p];
  const int was = list.remove_iterator(it);
  // A lesser entry was in neither the stack nor the sums, and an unlisted one was refused or
  // dropped earlier, so there is nothing to undo.
  if (was <= 0) return 0;
  stacks_[it->field()]->remove_iterator(it);
  remove_interval_iterator(it, p);
  // The next heaviest hit takes over if its field accepts it. A dropped one is no longer listed,
  // so its own range end later changes nothing.
  while (list.count > 0) {
    const DareFlexIterator* next = list.iterators[list.count - 1];
    if (stacks_[next->field()]->add_interval_iterator(next) > 0) {
      add_interval_iterator(next, p);
      return -1;
    }
    --list.count;  // refused on the way: dropped
  }
  // No hit is left, so the part counts as uncovered again, the reverse of the step for a first hit
  // in add_interval.
  range_->query_length += list.unassigned_length;
  return -1;
}

bool DareFlexHeap::passes(const DareFlexInterval* state) const {
  // A cheap test ahead of scoring. The comparison is strict: with a threshold of 40, a
  // match_length of 40 fails and 41 passes. Pending amortized hits pass regardless.
  return state->pending_amortized || state->match_length > config_->threshold;
}

int DareFlexHeap::score(DareFlexInterval* state) const {
  // Fine models do not clamp; a quality is a bucket index of the interval heap.
  const int q = state->calculate_score(config_->qualityFunc, amortized_value_);
  state->quality = std::clamp(q, 0, 255);
  return state->quality;
}

// Closes the stretch from record up to next_record and stores at most two intervals, the leaf and
// the range behind it. Returns how many were stored, or -1.
int DareFlexHeap::finish_interval(DareFlexIntervalHeap* heap, uint32_t record,
                                  uint32_t next_record) {
  int stored = 0;
  range_->end_record = next_record;
  // leaf_ may still describe an earlier record, which was stored in its own turn; only a leaf of
  // this record counts.
  if (leaf_->first_record == record && leaf_->end_record == record + 1 && passes(leaf_)) {
    leaf_->parts_mask |= range_->parts_mask;
    if (score(leaf_) >= config_->minValue) {
      DareFlexInterval* copy = heap->copy_interval(leaf_);
      if (!copy) return ACE_ERROR("heap->copy_interval(leaf)", -1, -1);
      if (heap->add_interval(copy) < 0) return ACE_ERROR("heap->add_interval(copy)", -1, -1);
      ++stored;
    }
  }
  // The bound may have passed the start meanwhile: a range from 11 with the bound at 15 is stored
  // from 15.
  if (range_->first_record < lower_bound_) range_->first_record = lower_bound_;
  const uint32_t records = static_cast<uint32_t>(std::max(config_->numRecords, 0));
  // A run wholly past the last record would be stored as an empty interval: skip it.
  if (range_->first_record < next_record && range_->first_record < records && passes(range_) &&
      score(range_) >= config_->minValue) {
    const uint32_t end = range_->end_record;
    // The end is clipped for the copy only and then restored. With 1000 records, a range open to
    // kEnd is stored as ending at 1000.
    if (range_->end_record > records) range_->end_record = records;
    DareFlexInterval* copy = heap->copy_interval(range_);
    range_->end_record = end;
    if (!copy) return ACE_ERROR("heap->copy_interval(range)", -1, -1);
    if (heap->add_interval(copy) < 0) return ACE_ERROR("heap->add_interval(copy)", -1, -1);
    ++stored;
  }
  range_->first_record = next_record;
  return stored;
}

int DareFlexHeap::collect_intervals(DareFlexIntervalHeap* heap) {
  TimerScope section("COLLECT_INTERVALS");
  if (!stacks_) return ACE_ERROR("init(base) before the sweep", -1, -1);
  prepare_intersection();
  if (iterators_.count == 0) return 0;
  long long stored = 0, iterations = 0;
  uint32_t a = iterators_.get_min().it->record();
  range_->first_record = a;
  for (;;) {
    DareFlexIterator* top = iterators_.get_min().it;
    const uint32_t b = top->record();
    // While b equals a, more hits of the same record may follow. When the bound has reached b, the
    // whole stretch lies below it and nothing is stored.
    if (b != a && lower_bound_ < b) {
      const int n = finish_interval(heap, a, b);
      if (n < 0) return ACE_ERROR("finish_interval(heap, a, b)", n, -1);
      stored += n;
    }
    ++iterations;
    // Tested after the stretch is finished, so that the last one, which ends at kEnd, is still
    // stored.
    if (b == kEnd || lower_bound_ == kEnd) break;
    int used;
    // One iterator may act several times at the same record: as long as promote returns more than
    // 0 its new state is handled with b unchanged.
    do {
      switch (top->state()) {
        case DareFlexIterator::SINGLE:
          used = b >= lower_bound_ ? update_leaf(top) : 0;
          break;
        case DareFlexIterator::RANGE_START:
          used = b >= lower_bound_ ? add_interval(top) : 0;
          break;
        case DareFlexIterator::RANGE_END:
          // Range ends are handled even below the bound, because a range opened earlier would
          // otherwise stay in the sums.
          used = remove_interval(top);
          break;
        default:
          used = 0;
      }
      if (failed_) return ACE_ERROR("add_interval(top)", -1, -1);
    } while (top->promote(used) > 0);
    // A spent iterator leaves the sifts (it stays past the count for the destructor); the
    // last one stays in to end the sweep.
    if (top->record() == kEnd && iterators_.count > 1) {
      iterators_.fetch_min();
    } else {
      // promote has changed the record or state, so the key is stale and must be renewed before
      // the entry sinks to its place.
      iterators_.get_min().key = key_of(top);
      iterators_.demote_min();
    }
    a = b;
  }
  time_analysis_print(0, kTimeMessage,
                      "Accepted %lld intervals, that will now be evaluated. Took %lld iterations",
                      stored, iterations);
  return 0;
}

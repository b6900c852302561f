/*
 * Decides which hits of a base field count while the heap moves through the records, and books the
 * field's penalty and mask bit in two intervals that the heap shares with its stacks. The factory
 * picks one of four stacks; a range that starts to count marks the range state, a single hit marks
 * the leaf, and the last range reference to go unmarks the range state. Nothing is reset when a
 * new leaf begins: old singles and displaced counts are recognised by comparing their record with
 * the leaf's first record, so that must be set before the calls.
 */
#include "kernel/dare/flex/dare_flex_stack.h"

#include <algorithm>

#include "kernel/dare/flex/dare_flex_iterator.h"
#include "kernel/dare/flex/dare_interval_heap.h"
#include "kernel/dare/model/dare_flex_config.h"

namespace {

// Registered lists start with room for this many, the common most; more grow the list.
constexpr size_t kInitialRegistered = 64;

// Whether the iterator's candidate was used at or after `record`; never without a slot.
bool counted_since(const DareFlexIterator* it, uint32_t record) {
  // For a run begun at record 100, a slot holding 120 means the candidate was counted, 80 that it
  // was not.
  return it->duplicate_slot() && *it->duplicate_slot() >= record;
}

}  // namespace

using Stack = DareFlexHeap::FieldStack;

// The stack is allocated with `new` and belongs to the caller; the two states are only pointed to
// and must outlive it.
Stack* Stack::create(int has_intervals, int additive, int field, int penalty,
                     DareFlexInterval* range_state, DareFlexInterval* leaf_state) {
  if (has_intervals) {
    if (additive) return new AdditiveIntervalFieldStack(field, penalty, range_state, leaf_state);
    return new ExclusiveIntervalFieldStack(field, penalty, range_state, leaf_state);
  }
  if (additive) return new AdditiveSingleFieldStack(field, penalty, range_state, leaf_state);
  return new ExclusiveSingleFieldStack(field, penalty, range_state, leaf_state);
}

Stack::FieldStack(int field, int penalty, DareFlexInterval* range_state,
                  DareFlexInterval* leaf_state)
    : penalty_(penalty),
      bit_(DareFlexEvalConfig::bit(field)),
      range_(range_state),
      leaf_(leaf_state) {}

// The bit guards the subtraction: with penalty 30 an entry length of 100 becomes 70 once, however
// many hits follow.
void Stack::mark(DareFlexInterval* state) {
  if (state->fields_mask & bit_) return;
  state->entry_length -= penalty_;
  state->fields_mask |= bit_;
}

void Stack::unmark(DareFlexInterval* state) {
  if (!(state->fields_mask & bit_)) return;
  state->entry_length += penalty_;
  state->fields_mask &= ~bit_;
}

// An unmarked range state of length 100 with penalty 30 drops to 70; later marks and unmarks move
// only the bit, and a second call subtracts 0.
void Stack::add_frequent() {
  // While marked the penalty is already off the entry length; unmarking now gives back 0.
  if (!(range_->fields_mask & bit_)) range_->entry_length -= penalty_;
  penalty_ = 0;
}

// Two range hits with one displaced leave 1, so the leaf stays marked; a second displacement
// leaves 0 and unmarks it unless a single hit counts there. A displaced count from another record
// is dropped first.
void Stack::settle_leaf() {
  if (displaced_record_ != leaf_->first_record) displaced_ = 0;
  if (range_hits() - displaced_ > 0 || single_at_leaf())
    mark(leaf_);
  else
    unmark(leaf_);
}

// Only the displaced count changes, not the range's references, because the range goes on counting
// at later records.
void Stack::remove_interval_from_leaf() {
  if (displaced_record_ != leaf_->first_record) {
    displaced_record_ = leaf_->first_record;
    displaced_ = 0;
  }
  ++displaced_;
  settle_leaf();
}

// ---- additive, intervals ----

DareFlexHeap::AdditiveIntervalFieldStack::AdditiveIntervalFieldStack(int field, int penalty,
                                                                     DareFlexInterval* range_state,
                                                                     DareFlexInterval* leaf_state)
    : FieldStack(field, penalty, range_state, leaf_state) {
  registered_.reserve(kInitialRegistered);
}

bool DareFlexHeap::AdditiveIntervalFieldStack::is_registered(const DareFlexIterator* it) const {
  return std::find(registered_.begin(), registered_.end(), it) != registered_.end();
}

int DareFlexHeap::AdditiveIntervalFieldStack::add_interval_iterator(const DareFlexIterator* it) {
  if (registered_.empty()) {
    registered_.push_back(it);
    references_ = 1;
    first_record_ = it->record();
    mark(range_);
    return 1;
  }
  // Tested before the duplicate check, as the slot may already show this range's own use, which
  // would refuse its further parts.
  if (is_registered(it)) return ++references_;
  if (counted_since(it, first_record_)) return 0;
  registered_.push_back(it);
  if (references_++ == 0) mark(range_);
  return references_;
}

// References are counted for the run as a whole. With A added twice and B once, removing A twice
// leaves 1 and A still listed; removing B then clears the list and unmarks the range state.
int DareFlexHeap::AdditiveIntervalFieldStack::remove_iterator(const DareFlexIterator* it) {
  if (references_ <= 0 || !is_registered(it)) return 0;
  if (--references_ == 0) {
    registered_.clear();
    unmark(range_);
  }
  return 0;
}

// ---- exclusive, intervals ----

int DareFlexHeap::ExclusiveIntervalFieldStack::add_interval_iterator(const DareFlexIterator* it) {
  if (!registered_) {
    registered_ = it;
    count_ = 1;
    mark(range_);
    return 1;
  }
  return registered_ == it ? ++count_ : -1;
}

int DareFlexHeap::ExclusiveIntervalFieldStack::remove_iterator(const DareFlexIterator* it) {
  if (!registered_ || registered_ != it) return -1;
  if (--count_ > 0) return count_;
  registered_ = nullptr;
  count_ = 0;
  unmark(range_);
  return 0;
}

// ---- additive, no intervals ----

DareFlexHeap::AdditiveSingleFieldStack::AdditiveSingleFieldStack(int field, int penalty,
                                                                 DareFlexInterval* range_state,
                                                                 DareFlexInterval* leaf_state)
    : FieldStack(field, penalty, range_state, leaf_state) {
  singles_.reserve(kInitialRegistered);
}

// The singles of an earlier record stay listed until the next single arrives, so the record has to
// match too.
bool DareFlexHeap::AdditiveSingleFieldStack::single_at_leaf() const {
  return !singles_.empty() && current_ == leaf_->first_record;
}

int DareFlexHeap::AdditiveSingleFieldStack::add_single_iterator(const DareFlexIterator* it) {
  if (!singles_.empty() && it->record() == current_) {
    if (std::find(singles_.begin(), singles_.end(), it) != singles_.end()) return 1;
    if (counted_since(it, current_)) return 0;
    singles_.push_back(it);
    mark(leaf_);
    return 1;
  }
  // The first single of a new record replaces the old list and counts without a duplicate check.
  singles_.clear();
  singles_.push_back(it);
  current_ = it->record();
  mark(leaf_);
  return 1;
}

// Ranges are counted without regard to the iterator and never refused, so each add needs its own
// removal before the range state is unmarked.
int DareFlexHeap::AdditiveSingleFieldStack::add_interval_iterator(const DareFlexIterator*) {
  if (range_references_++ == 0) mark(range_);
  return range_references_;
}

int DareFlexHeap::AdditiveSingleFieldStack::remove_iterator(const DareFlexIterator*) {
  if (range_references_ <= 0) return 0;
  if (--range_references_ == 0) unmark(range_);
  return range_references_;
}

// ---- exclusive, no intervals ----

bool DareFlexHeap::ExclusiveSingleFieldStack::single_at_leaf() const {
  return single_it_ && current_ == leaf_->first_record;
}

int DareFlexHeap::ExclusiveSingleFieldStack::add_single_iterator(const DareFlexIterator* it) {
  // Within one record the first single keeps the place; a single at another record takes it over
  // without any removal.
  if (single_it_ && current_ == it->record()) return single_it_ == it ? 1 : 0;
  single_it_ = it;
  current_ = it->record();
  mark(leaf_);
  return 1;
}

int DareFlexHeap::ExclusiveSingleFieldStack::add_interval_iterator(const DareFlexIterator* it) {
  if (range_it_) {
    if (range_it_ != it) return 0;
    ++range_count_;
    return 1;
  }
  range_it_ = it;
  range_count_ = 1;
  mark(range_);
  return 1;
}

int DareFlexHeap::ExclusiveSingleFieldStack::remove_iterator(const DareFlexIterator* it) {
  if (!range_it_ || range_it_ != it) return -1;
  // Repeated adds of the registered range each need a removal; until the last one, other ranges
  // are refused.
  if (--range_count_ > 0) return range_count_;
  range_it_ = nullptr;
  range_count_ = 0;
  unmark(range_);
  return 0;
}

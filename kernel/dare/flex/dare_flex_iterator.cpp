/*
 * Builds the iterators of the sweep and moves them from record to record. The factories check that
 * the values fit a packed word, then pick a kind; the constructed iterator owns its record
 * iterator and stands on the first record. After that a heap drives it: each promote either stays
 * on the record for the next query part or goes through single_step, which reads the heap's lower
 * bound, writes the duplicate slot and tracks range starts and ends. The filter works the other
 * way round and writes the bound that the others read.
 */
#include "kernel/dare/flex/dare_flex_iterator.h"

#include <memory>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_error.h"
#include "kernel/dast/records/dast_info_iterator.h"

namespace {

// The arithmetic is unsigned and the three fields must not overlap, so callers check the ranges
// first. Contribution 300, confidence 200 and field 5 give 83886080 + 13107200 + 300 = 96993580.
int packed_word(int contribution, int confidence, int field) {
  return static_cast<int>((static_cast<uint32_t>(field) << 24) +
                          (static_cast<uint32_t>(confidence) << 16) +
                          static_cast<uint32_t>(contribution));
}

// The bounds every packed word relies on; 0, or -1 after an error line.
int check_packing(int contribution, int first_part, int number_of_parts, int field) {
  if (contribution < 0 || contribution > DareFlexIterator::kMaxContribution)
    return ACE_ERROR("contribution in 0..65535", contribution, -1);
  // A field up to 63 keeps the top bits of the word clear, so the cast to int stays positive.
  if (field < 0 || field > 63) return ACE_ERROR("field id in 0..63", field, -1);
  // A first part of -1 stands for no query part and skips the range test. Otherwise the exclusive
  // end may reach 64: first part 60 with 4 parts passes, with 5 it fails.
  if (first_part < -1 || (first_part >= 0 && first_part + number_of_parts > 64))
    return ACE_ERROR("query parts within the 64 of a query", first_part, -1);
  return 0;
}

}  // namespace

DareFlexIterator* DareFlexIterator::create_flex_iterator(DastInfoIterator* info, int contribution,
                                                         int maximum, int confidence,
                                                         int first_part, int number_of_parts,
                                                         int field, int amortized,
                                                         AceAttach* arena) {
  // Held from the first line, so each error return below deletes info; release() hands it on only
  // in the constructor calls.
  std::unique_ptr<DastInfoIterator> owned(info);
  // A count of 0 or less is taken as one part.
  const int n = number_of_parts < 1 ? 1 : number_of_parts;
  if (check_packing(contribution, first_part, n, field) < 0)
    return ACE_ERROR("check_packing(contribution, first_part, n, field)", -1, nullptr);
  if (confidence < 0 || confidence > 255)
    return ACE_ERROR("confidence in 0..255", confidence, nullptr);
  const int packed = packed_word(contribution, confidence, field);
  // Tested before the part count, so an estimate over several parts keeps one undivided word.
  if (amortized)
    return new AmortizedIterator(owned.release(), contribution, maximum, packed, field, first_part,
                                 first_part + n);
  if (n > 1) {
    if (first_part < 0) return ACE_ERROR("first_part >= 0", first_part, nullptr);
    // One block holds the three arrays of n ints. The iterator and its clones keep pointers into
    // it, so the arena must outlive them all.
    int* weights = arena->alloc_array<int>(3 * n);
    int* maximums = weights + n;
    int* words = maximums + n;
    for (int i = 0; i < n; ++i) {
      weights[i] = contribution / n;
      maximums[i] = maximum / n;
    }
    // The division drops a remainder, and the first part takes it so that the parts add up to the
    // whole. Contribution 1000 over 3 parts gives 334, 333, 333.
    weights[0] += contribution % n;
    maximums[0] += maximum % n;
    // Packed after the remainder is placed, so that each word carries the final share of its part.
    for (int i = 0; i < n; ++i) words[i] = packed_word(weights[i], confidence, field);
    return new MultiIterator(owned.release(), contribution, maximum, field, first_part,
                             first_part + n, weights, maximums, words);
  }
  return new SingleIterator(owned.release(), contribution, maximum, packed, field, first_part);
}

DareFlexIterator* DareFlexIterator::create_multi_iterator(DastInfoIterator* info, int contribution,
                                                          int maximum, int first_part,
                                                          int number_of_parts, const int* weights,
                                                          const int* maximums, const int* packed,
                                                          int field) {
  std::unique_ptr<DastInfoIterator> owned(info);
  if (number_of_parts < 1 || first_part < 0 || !weights || !maximums || !packed)
    return ACE_ERROR("parts and their arrays", number_of_parts, nullptr);
  if (check_packing(contribution, first_part, number_of_parts, field) < 0)
    return ACE_ERROR("check_packing(contribution, first_part, number_of_parts, field)", -1,
                     nullptr);
  for (int i = 0; i < number_of_parts; ++i)
    if (weights[i] < 0 || weights[i] > kMaxContribution || (packed[i] & 0xFFFF) != weights[i])
      return ACE_ERROR("part contribution in 0..65535 and packed with it", weights[i], nullptr);
  return new MultiIterator(owned.release(), contribution, maximum, field, first_part,
                           first_part + number_of_parts, weights, maximums, packed);
}

DareFlexIterator::DareFlexIterator(DastInfoIterator* info, int weight, int maximum, int field,
                                   uint32_t* duplicate_slot, int part)
    : info_(info),
      state_(info && info->is_single() ? SINGLE : RANGE_START),
      record_(info ? info->get_record() : kEnd),
      weight_(weight),
      max_contrib_(maximum),
      field_(field),
      duplicate_slot_(duplicate_slot),
      part_(part) {}

DareFlexIterator::DareFlexIterator(const DareFlexIterator* source, uint32_t from, AceAttach* arena)
    : info_(source->info_ ? source->info_->clone(from, arena, 0) : nullptr),
      state_(source->state_ == RANGE_END ? RANGE_START : source->state_),
      record_(info_ ? info_->get_record() : kEnd),
      weight_(source->weight_),
      max_contrib_(source->max_contrib_),
      field_(source->field_),
      duplicate_slot_(source->duplicate_slot_),
      part_(source->part_),
      label_(source->label_) {}

// Each clone made its own record iterator, so this delete touches no other iterator.
DareFlexIterator::~DareFlexIterator() {
  delete info_;
}

int DareFlexIterator::get_full_contrib(int) const {
  return 0;
}
int DareFlexIterator::get_weight(int) const {
  return weight_;
}
int DareFlexIterator::get_max_contrib(int) const {
  return max_contrib_;
}

// Steps without a bound, and leaves the state and the duplicate slot as they are.
uint32_t DareFlexIterator::get_next_record() {
  if (!info_) return record_ = kEnd;
  info_->promote();
  return record_ = info_->get_record();
}

uint32_t DareFlexIterator::get_next_record(int used) {
  single_step(used);
  return record_;
}

// Moves on by one record, or over a whole range. With ranges 10-20 and 30-40 and a bound of 0, a
// use at 10 writes 10 to the slot and stops at 20 in state 3; the next call returns to state 2 and
// stops at 30. Without a use at 10, two promotes lead straight to 30.
int DareFlexIterator::single_step(int used) {
  // The old state is kept because the next line turns a range end back into a start, and the test
  // below must not take that end for a start.
  const int was = state_;
  if (state_ == RANGE_END) state_ = RANGE_START;
  const uint32_t at = bound();
  if (!info_) {
    record_ = kEnd;
    return 0;
  }
  // A start below the bound is not treated as a visit to its range: the state stays 2 and one
  // bounded promote follows.
  if (was == RANGE_START && record_ >= at) {
    if (used) {
      state_ = RANGE_END;
      if (duplicate_slot_) *duplicate_slot_ = record_;
    } else {
      info_->promote(at);  // past the range's end: an unused range is not visited again
    }
  } else if (used && duplicate_slot_) {
    *duplicate_slot_ = record_;
  }
  record_ = info_->promote(at);
  return 0;
}

// ---- clones ----

DareFlexIterator* DareFlexIterator::SingleIterator::clone(uint32_t from, AceAttach* arena) const {
  return new SingleIterator(this, from, arena);
}

DareFlexIterator::AmortizedIterator::AmortizedIterator(const AmortizedIterator* source,
                                                       uint32_t from, AceAttach* arena)
    : DareFlexIterator(source, from, arena),
      packed_(source->packed_),
      first_(source->first_),
      end_(source->end_) {
  // The base copies the source's current part, which may be in the middle of a record. A clone
  // begins its record afresh, so it goes back to the first part.
  part_ = first_;
}

DareFlexIterator* DareFlexIterator::AmortizedIterator::clone(uint32_t from,
                                                             AceAttach* arena) const {
  return new AmortizedIterator(this, from, arena);
}

DareFlexIterator::MultiIterator::MultiIterator(const MultiIterator* source, uint32_t from,
                                               AceAttach* arena)
    : DareFlexIterator(source, from, arena),
      first_(source->first_),
      end_(source->end_),
      weights_(source->weights_),
      maximums_(source->maximums_),
      packed_(source->packed_) {
  // As for the amortized clone, part steps begin again at the first part; the per-part arrays stay
  // shared.
  part_ = first_;
}

DareFlexIterator* DareFlexIterator::MultiIterator::clone(uint32_t from, AceAttach* arena) const {
  return new MultiIterator(this, from, arena);
}

// ---- part steps ----

int DareFlexIterator::MultiIterator::promote(int used) {
  // With parts 4 to 6 (first 4, end 7) the first two calls return 1 on the same record, and the
  // third resets to part 4 and moves on. The `used` given with that last call is the one
  // single_step sees, so it decides whether a range's end is visited.
  if (++part_ < end_) {
    if (used && duplicate_slot_) *duplicate_slot_ = record_;
    return 1;
  }
  part_ = first_;
  return single_step(used);
}

int DareFlexIterator::AmortizedIterator::promote(int used) {
  if (++part_ < end_) return 1;
  part_ = first_;
  return single_step(used);
}

// ---- filter ----

DareFlexIterator::FilterIterator::FilterIterator(DastInfoIterator* info, uint32_t* lower_bound)
    : DareFlexIterator(info, 0, 0, 0, nullptr, -1), lower_bound_(lower_bound) {
  // Replaces the state the base took from the record iterator. FILTER is the highest state, so at
  // equal records the filter comes before the other kinds and updates the bound first.
  state_ = FILTER;
  bound_ = lower_bound;
  const uint32_t first = info_ ? info_->get_record() : kEnd;
  *lower_bound_ = first;
  // An empty or null record iterator leaves the bound at kEnd and the filter exhausted; the
  // promote below is then not reached.
  if (first == kEnd) {
    record_ = kEnd;
    return;
  }
  info_->promote();
  record_ = info_->get_record();
}

int DareFlexIterator::FilterIterator::promote(int) {
  // Once exhausted, further calls repeat the end values and leave the record iterator alone.
  if (!info_ || record_ == kEnd) {
    *lower_bound_ = kEnd;
    record_ = kEnd;
    return 0;
  }
  // Leaves the end of the finished range for the next start. With ranges 100-199 and 500-599 the
  // pair of bound and record runs 100/199, 500/599, kEnd/kEnd.
  info_->promote();
  const uint32_t start = info_->get_record();
  *lower_bound_ = start;
  if (start == kEnd) {
    record_ = kEnd;
    return 0;
  }
  info_->promote();
  record_ = info_->get_record();
  return 0;
}

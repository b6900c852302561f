#pragma once
// Record streams of the free-form sweep. A `DareFlexIterator` wraps the record iterator of one
// candidate that a base field found for a stretch of the query, and carries what the
// candidate is worth there: the query part(s), the base field, the contribution to the match
// length (weight, also the heap order) and to the query and entry lengths (maximum).
//
// Kinds: `SingleIterator` (one query part), `MultiIterator` (several consecutive parts; the
// same record is handled once per part), `AmortizedIterator` (an estimate refined later) and
// `FilterIterator` (moves the collection heap's lower record bound over allowed ranges).
//
// States: 1 single records, 2 at the start of a record range, 3 at its end, 4 filter. Heap
// order (`compare`): lower record first (exhausted, kEnd, last), then the higher state, then
// the heavier iterator. A range that was used at its start is visited again at its end
// (state 3); one that was not is skipped. `promote(used)` returns 1 while a multi-part
// iterator still has parts to handle at the same record, else 0 after moving on.
//
// Packed contribution words use the interval layout (see dare_interval_heap.h): field in bits
// 24-31, confidence in 16-23, contribution in 0-15. Contributions above 65535 are refused at
// creation, so the confidence byte is never overwritten.
//
// Nothing here allocates per hit; creation takes the per-part arrays of a multi-part iterator
// from the caller's arena, and clones share them.

#include <cstdint>

class AceAttach;
class DastInfoIterator;

// Nothing throws but allocation; failures come back by value.
class DareFlexIterator {
 public:
  static constexpr uint32_t kEnd = 0xFFFFFFFFu;
  static constexpr int kMaxContribution = 0xFFFF;
  enum State : int { SINGLE = 1, RANGE_START = 2, RANGE_END = 3, FILTER = 4 };
  static constexpr const char* kMandatoryLabel = "MANDATORY_ITERATOR";

  class SingleIterator;
  class MultiIterator;
  class AmortizedIterator;
  class FilterIterator;

  // The iterator of one candidate; takes `info` in every case. Null after an error line for
  // a contribution outside 0..65535, a confidence outside 0..255, a field outside 0..63 or
  // parts beyond the 64 of a query.
  [[nodiscard]] static DareFlexIterator* create_flex_iterator(DastInfoIterator* info,
                                                              int contribution, int maximum,
                                                              int confidence, int first_part,
                                                              int number_of_parts, int field,
                                                              int amortized, AceAttach* arena);
  // A multi-part iterator over the caller's arrays (indexed by part - first_part, read only
  // and shared by clones); takes `info`. Null after an error line under the same bounds.
  [[nodiscard]] static DareFlexIterator* create_multi_iterator(
      DastInfoIterator* info, int contribution, int maximum, int first_part, int number_of_parts,
      const int* weights, const int* maximums, const int* packed, int field);
  // Negative when a comes first in the heap, positive when b does, 0 when equal. Inline: the
  // sweep's heap calls it on every sift step.
  static int compare(const DareFlexIterator* a, const DareFlexIterator* b) {
    if (a->record_ != b->record_) return a->record_ < b->record_ ? -1 : 1;
    if (a->state_ != b->state_) return a->state_ > b->state_ ? -1 : 1;
    if (a->weight_ != b->weight_) return a->weight_ > b->weight_ ? -1 : 1;
    return 0;
  }

  DareFlexIterator(DastInfoIterator* info, int weight, int maximum, int field,
                   uint32_t* duplicate_slot, int part);
  virtual ~DareFlexIterator();
  DareFlexIterator(const DareFlexIterator&) = delete;
  DareFlexIterator& operator=(const DareFlexIterator&) = delete;

  // A copy for another heap standing at or after `from`; exhausted when the candidate has no
  // record there. Null for a filter.
  [[nodiscard]] virtual DareFlexIterator* clone(uint32_t from, AceAttach* arena) const = 0;
  // Assignment word of `part`.
  virtual int get_full_contrib(int part) const;
  virtual int promote(int used) = 0;
  virtual int is_amortized() const { return 0; }
  // Match-length share on `part`.
  virtual int get_weight(int part) const;
  // Query and entry share on `part`.
  virtual int get_max_contrib(int part) const;

  // One plain step of the record iterator; the new record.
  uint32_t get_next_record();
  // The single step: see `promote`.
  uint32_t get_next_record(int used);

  // Set when the iterator joins a heap.
  void set_bound(const uint32_t* bound) { bound_ = bound; }
  void set_duplicate_slot(uint32_t* slot) { duplicate_slot_ = slot; }
  void set_label(const char* label) { label_ = label; }

  DastInfoIterator* info() const { return info_; }
  int state() const { return state_; }
  uint32_t record() const { return record_; }
  int weight() const { return weight_; }
  int max_contrib() const { return max_contrib_; }
  int field() const { return field_; }
  uint32_t* duplicate_slot() const { return duplicate_slot_; }
  // The last record at which the candidate was used; 0 without a slot.
  uint32_t duplicate_record() const { return duplicate_slot_ ? *duplicate_slot_ : 0; }
  // The (current) query part; -1 for none.
  [[nodiscard]] int query_part() const { return part_; }
  const char* label() const { return label_; }
  bool exhausted() const { return record_ == kEnd; }

 protected:
  // The copy a clone starts from: everything but the bound; the record iterator is cloned
  // from `from`. A clone stands on a start, so a source at a range end gives state 2.
  DareFlexIterator(const DareFlexIterator* source, uint32_t from, AceAttach* arena);
  int single_step(int used);
  uint32_t bound() const { return bound_ ? *bound_ : 0; }

  DastInfoIterator* info_;
  const uint32_t* bound_ = nullptr;
  int state_;
  uint32_t record_;
  int weight_;
  int max_contrib_;
  int field_;
  uint32_t* duplicate_slot_;
  int part_;
  const char* label_ = nullptr;
};

// Nothing throws but allocation; failures come back by value.
class DareFlexIterator::SingleIterator : public DareFlexIterator {
 public:
  SingleIterator(DastInfoIterator* info, int weight, int maximum, int packed, int field, int part)
      : DareFlexIterator(info, weight, maximum, field, nullptr, part), packed_(packed) {}
  [[nodiscard]] DareFlexIterator* clone(uint32_t from, AceAttach* arena) const override;
  int get_full_contrib(int) const override { return packed_; }
  int promote(int used) override { return single_step(used); }

 private:
  SingleIterator(const SingleIterator* source, uint32_t from, AceAttach* arena)
      : DareFlexIterator(source, from, arena), packed_(source->packed_) {}
  int packed_;
};

// Nothing throws but allocation; failures come back by value.
class DareFlexIterator::AmortizedIterator : public DareFlexIterator {
 public:
  AmortizedIterator(DastInfoIterator* info, int weight, int maximum, int packed, int field,
                    int first_part, int end_part)
      : DareFlexIterator(info, weight, maximum, field, nullptr, first_part),
        packed_(packed),
        first_(first_part),
        end_(end_part) {}
  [[nodiscard]] DareFlexIterator* clone(uint32_t from, AceAttach* arena) const override;
  int get_full_contrib(int) const override { return packed_; }
  // Part steps write no duplicate slot: the estimate is not a use of the candidate.
  int promote(int used) override;
  int is_amortized() const override { return 1; }
  int get_weight(int) const override { return 0; }
  int get_max_contrib(int) const override { return 0; }
  int first_part() const { return first_; }
  int end_part() const { return end_; }

 private:
  AmortizedIterator(const AmortizedIterator* source, uint32_t from, AceAttach* arena);
  int packed_;
  int first_;
  int end_;
};

// Nothing throws but allocation; failures come back by value.
class DareFlexIterator::MultiIterator : public DareFlexIterator {
 public:
  MultiIterator(DastInfoIterator* info, int weight, int maximum, int field, int first_part,
                int end_part, const int* weights, const int* maximums, const int* packed)
      : DareFlexIterator(info, weight, maximum, field, nullptr, first_part),
        first_(first_part),
        end_(end_part),
        weights_(weights),
        maximums_(maximums),
        packed_(packed) {}
  [[nodiscard]] DareFlexIterator* clone(uint32_t from, AceAttach* arena) const override;
  int get_full_contrib(int part) const override { return packed_[part - first_]; }
  int promote(int used) override;
  int get_weight(int part) const override { return weights_[part - first_]; }
  int get_max_contrib(int part) const override { return maximums_[part - first_]; }
  int first_part() const { return first_; }
  int end_part() const { return end_; }

 private:
  MultiIterator(const MultiIterator* source, uint32_t from, AceAttach* arena);
  int first_;
  int end_;
  const int* weights_;
  const int* maximums_;
  const int* packed_;
};

// Reads its record iterator as pairs (start, end) of allowed ranges. Construction sets
// *lower_bound to the first start and waits at that range's end; each step then moves the
// bound to the next start (kEnd when none is left, which ends the sweep) and waits at its end.
// Nothing throws but allocation; failures come back by value.
class DareFlexIterator::FilterIterator : public DareFlexIterator {
 public:
  FilterIterator(DastInfoIterator* info, uint32_t* lower_bound);
  [[nodiscard]] DareFlexIterator* clone(uint32_t, AceAttach*) const override { return nullptr; }
  int promote(int used) override;

 private:
  uint32_t* lower_bound_;
};

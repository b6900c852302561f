#pragma once
// The collection heap of a free-form evaluation: one ascending sweep over the records that the
// candidates' iterators reach, for one part of the record range. Per query part it keeps the
// best hit that currently covers the part; per base field a field stack decides whether
// another hit of that field may count (dare_flex_stack.h). Two running intervals carry the
// model's three lengths: the range state (the run of records since the last change) and the
// leaf state (the current record: the range state plus that record's single-record hits).
// Whenever the sweep moves on, what it has is scored with the configuration's quality
// function; records and runs that reach the minimum value go into a `DareFlexIntervalHeap`
// for re-evaluation. Scores here are optimistic: frequent hits enter as potentials and
// amortized hits as a fixed estimate.
//
//   DareFlexHeap heap(&config, first_record);
//   heap.init(base);
//   heap.add_iterator(it) ... heap.add_filter(info) ...
//   heap.collect_intervals(&intervals);
//
// One thread sweeps one heap; the configuration is only read, so several heaps sweep at once
// on one configuration. The heap owns every iterator added to it.

#include <cstdint>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_dyn.h"

class DareFlexEvalConfig;
class DareFlexInterval;
class DareFlexIntervalHeap;
class DareFlexIterator;
class DastBaseRecall;
class DastInfoIterator;

// Nothing throws but allocation; failures come back by value.
class DareFlexHeap {
 public:
  class FieldStack;
  class AdditiveIntervalFieldStack;
  class ExclusiveIntervalFieldStack;
  class AdditiveSingleFieldStack;
  class ExclusiveSingleFieldStack;

  // The range iterators that currently cover one query part, lightest first (the best is
  // the last; of equal weights the earlier stays nearer the end).
  class QueryPartHeap {
   public:
    static constexpr int kInitialCapacity = 64;
    // 1 for the first entry, the new count when it is the new best, else 0; -1 after an
    // error line when the list cannot grow.
    [[nodiscard]] int insert_iterator(const DareFlexIterator* it, AceAttach* arena);
    // The old count when it was the best, 0 when it was below, -1 when absent.
    int remove_iterator(const DareFlexIterator* it);
    [[nodiscard]] int get_iterator_pos(const DareFlexIterator* it) const;
    const DareFlexIterator* get_best() const { return count ? iterators[count - 1] : nullptr; }

    const DareFlexIterator** iterators = nullptr;
    int capacity = 0;
    int count = 0;
    int unassigned_length = 0;  // the part's length, 0 while it counts with a potential
  };

  DareFlexHeap(const DareFlexEvalConfig* config, uint32_t first_record);
  ~DareFlexHeap();
  DareFlexHeap(const DareFlexHeap&) = delete;
  DareFlexHeap& operator=(const DareFlexHeap&) = delete;

  // One field stack per base field (without a base: the configuration's number of fields,
  // none with record ranges), the query part lists and the states' lengths: 0, or -1 after an
  // error line.
  [[nodiscard]] int init(const DastBaseRecall* base);
  // The stack of a field of that kind with the field's missing-field penalty and this heap's
  // two states (owned by the caller).
  FieldStack* create_field_stack(int has_intervals, int additive, int field);
  // Takes the iterator and points it at this heap's lower record bound: 0, or -1 after an
  // error line (the iterator deleted) for a field without stack, parts beyond the query, or
  // once the sweep has taken spent iterators out.
  [[nodiscard]] int add_iterator(DareFlexIterator* it);
  // Restricts the sweep to the ranges of `info` (taken; deleted when refused as above).
  [[nodiscard]] int add_filter(DastInfoIterator* info);
  // `number` zeroed duplicate slots, shared by the iterators of duplicate candidates.
  uint32_t* initialize_dup_array(int number);
  // Potentials, frequent fields and the amortized estimate, once before the sweep.
  void prepare_intersection();
  // The sweep: 0, or -1 after an error line. A range that its field's stack refuses (a
  // result of 0 or less) is skipped with its end and takes no query part.
  [[nodiscard]] int collect_intervals(DareFlexIntervalHeap* heap);
  // Scores the leaf of `record` and the run up to `next_record`; the number of intervals
  // stored (0, 1 or 2), or -1 after an error line.
  [[nodiscard]] int finish_interval(DareFlexIntervalHeap* heap, uint32_t record,
                                    uint32_t next_record);

  // The handling of one popped iterator by its state: a single-record hit, a range start, a
  // range end. Non-zero when the hit was used.
  int update_leaf(const DareFlexIterator* it);
  int add_interval(const DareFlexIterator* it);
  int remove_interval(const DareFlexIterator* it);
  int add_interval_iterator(const DareFlexIterator* it, int part);
  int remove_interval_iterator(const DareFlexIterator* it, int part);
  int remove_interval_from_leaf(const DareFlexIterator* it, int part);

  uint32_t lower_bound() const { return lower_bound_; }
  int num_iterators() const { return static_cast<int>(iterators_.count); }
  // The i-th iterator the heap owns (0 <= i < num_iterators()), for inspection before the sweep.
  const DareFlexIterator* iterator_at(int i) const { return iterators_.storage.data[i].it; }
  const DareFlexInterval* range_state() const { return range_; }
  const DareFlexInterval* leaf_state() const { return leaf_; }
  const QueryPartHeap* part(int p) const { return parts_ + p; }
  FieldStack* stack(int field) const {
    return field >= 0 && field < num_stacks_ ? stacks_[field] : nullptr;
  }

 private:
  // A heap slot: the iterator with its place in `DareFlexIterator::compare`'s order as one
  // number (record, then the state descending, then the weight descending), so that the sift
  // steps compare keys in the slots instead of reading the iterators. Only the top iterator
  // moves, and the sweep renews its key before it sinks.
  struct Entry {
    uint64_t key;
    DareFlexIterator* it;
  };
  struct Order {
    int operator()(const Entry& a, const Entry& b) const {
      return a.key < b.key ? -1 : a.key > b.key ? 1 : 0;
    }
  };
  static uint64_t key_of(const DareFlexIterator* it);
  void add_share(DareFlexInterval* state, const DareFlexIterator* it, int part);
  void remove_share(DareFlexInterval* state, const DareFlexIterator* it, int part);
  bool passes(const DareFlexInterval* state) const;
  int score(DareFlexInterval* state) const;

  AceAttach arena_;
  DynHeap<Entry, Order> iterators_;
  uint32_t owned_ = 0;  // iterators in the heap's storage; spent ones sit past its count
  QueryPartHeap* parts_ = nullptr;
  FieldStack** stacks_ = nullptr;
  int num_stacks_ = 0;
  const DareFlexEvalConfig* config_;
  int num_parts_ = 0;
  uint64_t potential_parts_ = 0;
  uint64_t amortized_fields_ = 0;
  int amortized_value_ = 0;
  DareFlexInterval* range_ = nullptr;
  DareFlexInterval* leaf_ = nullptr;
  uint32_t lower_bound_;
  uint32_t* duplicates_ = nullptr;
  bool prepared_ = false;
  bool failed_ = false;  // a query part list could not grow
};

#pragma once
// Field stacks of the collection heap: one per base field, deciding whether another hit of
// that field may count at the current record, and keeping the field's missing-field penalty
// and its bit in the fields mask of the heap's two running intervals up to date: the range
// state (records since the last change) and the leaf state (the current record).
//
// To mark the field in a state is to take the penalty off its entry length and set the
// field's bit; to unmark it is the reverse. Both are idempotent: a state is marked exactly
// while some hit of the field counts in it, whatever order the hits arrive and leave in.
//
// Additive fields may be hit by several query parts at once, exclusive fields by one hit only.
// Fields whose values map to record ranges get the interval stacks, the others the single
// stacks:
//
//   additive, intervals      AdditiveIntervalFieldStack   every range whose candidate did not
//                                                         already count since the run began
//   exclusive, intervals     ExclusiveIntervalFieldStack  the first registered range
//   additive, no intervals   AdditiveSingleFieldStack     every single hit of a record unless
//                                                         its candidate already counted there
//   exclusive, no intervals  ExclusiveSingleFieldStack    the first range, the first single
//
// Results of the `add_` calls: above 0 the hit counts; 0 refused; -1 refused (or not a kind
// this stack takes). A run of an additive interval stack begins when its first range is
// registered and ends when the last registered range is removed; its registered list grows
// as needed (no fixed cap).
//
// `remove_interval_from_leaf` is called when a single hit of another field takes a query part
// from one of this field's ranges at the current record: the leaf stays marked while another
// range part or a single hit of this field still counts there. The leaf is told apart by its
// first record, which the heap sets whenever a new leaf begins.

#include <cstdint>
#include <vector>

#include "kernel/dare/flex/dare_flex_heap.h"

class DareFlexInterval;
class DareFlexIterator;

// Nothing throws but allocation; failures come back by value.
class DareFlexHeap::FieldStack {
 public:
  // The stack for a field of that kind, with its penalty and the heap's two states.
  static FieldStack* create(int has_intervals, int additive, int field, int penalty,
                            DareFlexInterval* range_state, DareFlexInterval* leaf_state);

  virtual ~FieldStack() = default;
  FieldStack(const FieldStack&) = delete;
  FieldStack& operator=(const FieldStack&) = delete;

  // The penalty leaves the range state for good (the re-evaluation decides it).
  virtual void add_frequent();
  virtual void remove_interval_from_leaf();
  virtual int add_single_iterator(const DareFlexIterator* it) = 0;
  virtual int add_interval_iterator(const DareFlexIterator* it) = 0;
  virtual int remove_iterator(const DareFlexIterator* it) = 0;

  int penalty() const { return penalty_; }
  uint64_t bit() const { return bit_; }

 protected:
  FieldStack(int field, int penalty, DareFlexInterval* range_state, DareFlexInterval* leaf_state);

  void mark(DareFlexInterval* state);
  void unmark(DareFlexInterval* state);
  // Range part hits that count now (each part of a multi-part range counts once).
  virtual int range_hits() const = 0;
  // Whether a single hit of the field counts at the leaf's record.
  virtual bool single_at_leaf() const { return false; }
  // Marks or unmarks the leaf by whether any hit of the field counts there.
  void settle_leaf();

  int penalty_;
  uint64_t bit_;
  DareFlexInterval* range_;
  DareFlexInterval* leaf_;

 private:
  uint32_t displaced_record_ = 0xFFFFFFFFu;
  int displaced_ = 0;  // range parts taken from the leaf at displaced_record_
};

// Nothing throws but allocation; failures come back by value.
class DareFlexHeap::AdditiveIntervalFieldStack : public DareFlexHeap::FieldStack {
 public:
  AdditiveIntervalFieldStack(int field, int penalty, DareFlexInterval* range_state,
                             DareFlexInterval* leaf_state);
  int add_single_iterator(const DareFlexIterator*) override { return -1; }
  // 1 for the first of a run, the new reference count for a registered one or a new one;
  // 0 when its candidate already counted since the run began.
  int add_interval_iterator(const DareFlexIterator* it) override;
  // 0; a range this stack did not register gives nothing back.
  int remove_iterator(const DareFlexIterator* it) override;
  int references() const { return references_; }
  int registered() const { return static_cast<int>(registered_.size()); }

 protected:
  int range_hits() const override { return references_; }

 private:
  bool is_registered(const DareFlexIterator* it) const;
  std::vector<const DareFlexIterator*> registered_;
  int references_ = 0;
  uint32_t first_record_ = 0;
};

// Nothing throws but allocation; failures come back by value.
class DareFlexHeap::ExclusiveIntervalFieldStack : public DareFlexHeap::FieldStack {
 public:
  using FieldStack::FieldStack;
  int add_single_iterator(const DareFlexIterator*) override { return -1; }
  // 1 for the first, the new count for the registered one again, -1 for another.
  int add_interval_iterator(const DareFlexIterator* it) override;
  // 0 when the last reference went, else the count left; -1 for an unregistered iterator.
  int remove_iterator(const DareFlexIterator* it) override;

 protected:
  int range_hits() const override { return count_; }

 private:
  const DareFlexIterator* registered_ = nullptr;
  int count_ = 0;
};

// Nothing throws but allocation; failures come back by value.
class DareFlexHeap::AdditiveSingleFieldStack : public DareFlexHeap::FieldStack {
 public:
  AdditiveSingleFieldStack(int field, int penalty, DareFlexInterval* range_state,
                           DareFlexInterval* leaf_state);
  // 1 when it counts; 0 when its candidate already counted at this record.
  int add_single_iterator(const DareFlexIterator* it) override;
  // The new range reference count.
  int add_interval_iterator(const DareFlexIterator* it) override;
  int remove_iterator(const DareFlexIterator* it) override;
  int registered() const { return static_cast<int>(singles_.size()); }

 protected:
  int range_hits() const override { return range_references_; }
  bool single_at_leaf() const override;

 private:
  std::vector<const DareFlexIterator*> singles_;  // of `current_`
  int range_references_ = 0;
  uint32_t current_ = 0xFFFFFFFFu;
};

// Nothing throws but allocation; failures come back by value.
class DareFlexHeap::ExclusiveSingleFieldStack : public DareFlexHeap::FieldStack {
 public:
  using FieldStack::FieldStack;
  // 1 for the first single of its record (and that one again), 0 for another.
  int add_single_iterator(const DareFlexIterator* it) override;
  // 1 for the first range (and that one again), 0 for another.
  int add_interval_iterator(const DareFlexIterator* it) override;
  // 0 when the registered range's last reference went (it is unregistered), else its count;
  // -1 for any other iterator.
  int remove_iterator(const DareFlexIterator* it) override;

 protected:
  int range_hits() const override { return range_count_; }
  bool single_at_leaf() const override;

 private:
  const DareFlexIterator* range_it_ = nullptr;
  int range_count_ = 0;
  const DareFlexIterator* single_it_ = nullptr;
  uint32_t current_ = 0xFFFFFFFFu;
};

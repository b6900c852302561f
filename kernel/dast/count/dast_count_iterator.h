#pragma once
// Count iterators of a cross count: one per field, all moved record by record over a context.
// `set_position` tells whether the record passes the field's own restriction; when every other
// field's iterator passes, the record's values are added to this field's count array
// (`increment`). Made by `DastBaseField::create_iterator`.
//
//   std::unique_ptr<CountIterator> a(field_a->create_iterator("x-y", nullptr)), b(...);
//   for (uint32_t r : context) {
//     const int pa = a->set_position(r), pb = b->set_position(r);
//     if (pb) a->increment();
//     if (pa) b->increment();
//   }
//
// Arrays are indexed by value id. `allowed` holds 0 for an allowed value and -1 for an
// excluded one; the counts start as a copy of it, so a counted excluded value starts at 1.
// Positions arrive in ascending order.

#include <cstdint>
#include <memory>
#include <vector>

#include "kernel/ace/ace_attach.h"

class DastBaseField;
class TeraQuery;
class TeraResult;

class CountIterator {
 public:
  virtual ~CountIterator() = default;
  // 1 when the record passes the restriction, else 0.
  virtual int set_position(uint32_t record) = 0;
  // Adds the current record's values to the counts.
  virtual void increment() = 0;
  // The count array through `out`; its length.
  virtual int get_count_array(int** out) = 0;
  // The current record's value ids.
  virtual const std::vector<uint32_t>& current_values() const = 0;
};

class SingleCountIterator : public CountIterator {
 public:
  // `allowed` of `size` entries (copied).
  SingleCountIterator(const DastBaseField* field, std::vector<int> allowed);
  int set_position(uint32_t record) override;
  void increment() override;
  int get_count_array(int** out) override;
  const std::vector<uint32_t>& current_values() const override { return values; }

 protected:
  int passes() const;

 public:
  AceAttach arena;
  std::vector<int> counts;
  std::vector<int> allowed;
  std::vector<uint32_t> values;
  int32_t size;
  int32_t calls = 0;
  const DastBaseField* field;
};

// An interval field: the answer is computed once per entry and reused for its records.
class IntervalCountIterator : public SingleCountIterator {
 public:
  IntervalCountIterator(const DastBaseField* field, std::vector<int> allowed);
  int set_position(uint32_t record) override;
  // Entry lookups made so far.
  int lookups() const { return lookups_; }

  uint32_t from = 0, to = 0;
  int32_t cached = 0;

 private:
  int lookups_ = 0;
};

// The records whose values the result's query accepts, over an inner iterator (owned).
class QueryCountIterator : public CountIterator {
 public:
  QueryCountIterator(CountIterator* inner, TeraQuery* query, TeraResult* result,
                     const DastBaseField* field);
  int set_position(uint32_t record) override;
  void increment() override { inner->increment(); }
  int get_count_array(int** out) override { return inner->get_count_array(out); }
  const std::vector<uint32_t>& current_values() const override { return inner->current_values(); }

  AceAttach arena;
  std::unique_ptr<CountIterator> inner;
  TeraQuery* query;
  TeraResult* result;
  const DastBaseField* field;
};

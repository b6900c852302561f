#pragma once
// Record iterators: walkers over a set of record ids seen as ascending half-open intervals, one
// event at a time. An iterator stands either on the start of an interval (`get_record` is its
// first record) or on its end (the first record after it); `promote()` moves to the next event
// and returns 1 when it left a start, -1 when it left an end or is exhausted. A record of
// kEnd means exhausted.
//
//   for (uint32_t from = it->get_record(); from != kEnd; from = it->get_record()) {
//     it->promote();                       // now on the end
//     visit(from, it->get_record());       // the records [from, end)
//     it->promote();                       // on the next start
//   }
//
// Record sets make the basic iterators; evaluation combines them with the union and
// intersection iterators into filters, and cuts a filter into one clone per parallel part.
// Single-id and range iterators never own their arrays, so clones share them; the arrays must
// outlive every iterator over them. Union and intersection iterators own their sub-iterators
// but not the array of pointers to them, which lives in the arena of whoever built it.

#include <cstdint>
#include <memory>

class AceAttach;

// Nothing throws but allocation; failures come back by value.
class DastInfoIterator {
 public:
  static constexpr uint32_t kEnd = 0xFFFFFFFFu;

  virtual ~DastInfoIterator() = default;
  DastInfoIterator(const DastInfoIterator&) = delete;
  DastInfoIterator& operator=(const DastInfoIterator&) = delete;

  // A new iterator (owned by the caller) over this iterator's records in [from, to), standing
  // on its first start; to = 0 means no upper limit. Null when the range holds nothing. The
  // clone does not depend on where this iterator stands; arrays are shared, not copied.
  [[nodiscard]] virtual DastInfoIterator* clone(uint32_t from, AceAttach* arena,
                                                uint32_t to) const = 0;
  // Back to the first start.
  virtual void reset() = 0;
  virtual bool is_single() const { return false; }
  // Number of ids of a single-id iterator; -1 for every other kind.
  [[nodiscard]] virtual int get_size() const { return -1; }
  uint32_t get_record() const { return record_; }
  // The next event: 1 when a start was left, -1 when an end was left or nothing is left.
  virtual int promote() = 0;
  // Consumes the current event and every event before `target`; the new record. A target
  // inside an interval leaves the iterator on a start at the target whose next event is that
  // interval's end. Without a target above the record, one `promote()`.
  virtual uint32_t promote(uint32_t target);

  // Stands on a start at the first record at or after `target`; a target inside an interval
  // gives a start at the target. `target` must not lie below the last start reported. This is
  // what combinations use to position their parts; `promote(target)` builds on it.
  virtual void seek(uint32_t target) = 0;

  // True exactly for the iterator `create_frequent_iterator` gives; false for null.
  static bool is_frequent(const DastInfoIterator* it);
  // The key that orders iterators before they are combined, smallest first: the size of a
  // single-id iterator, kEnd for a range iterator, 0 for any other and for null.
  [[nodiscard]] static uint32_t get_sort_size(const DastInfoIterator* it);
  // A single-id iterator without ids.
  static DastInfoIterator* create_empty_iterator();
  // A range iterator over the one process-wide pair [0, kEnd), which stands for all records.
  static DastInfoIterator* create_frequent_iterator();

 protected:
  DastInfoIterator() = default;
  uint32_t record_ = kEnd;
};

// The unit intervals [id, id + 1) of ascending ids, each id shifted by `offset`.
// Nothing throws but allocation; failures come back by value.
class DastInfoSingleIterator : public DastInfoIterator {
 public:
  DastInfoSingleIterator(const uint32_t* ids, int size, uint32_t offset);

  [[nodiscard]] DastInfoIterator* clone(uint32_t from, AceAttach* arena,
                                        uint32_t to) const override;
  void reset() override;
  bool is_single() const override { return true; }
  [[nodiscard]] int get_size() const override { return size_; }
  int promote() override;
  // Never stops on an end: without a target above the record it moves to the next id's start.
  uint32_t promote(uint32_t target) override;
  void seek(uint32_t target) override;

  // Replaces the ids by the union of both iterators' ids (each with its offset), made in
  // `arena`, with offset 0, standing on the first id. 0, or -1 after an error line.
  [[nodiscard]] int merge(const DastInfoSingleIterator& other, AceAttach* arena);
  // Keeps the ids that also lie in `other`, a single-id or range iterator (the records it
  // would walk from its first start), with offset 0, standing on the first id. The new size;
  // -1 for any other kind of iterator or null, which leaves this one unchanged.
  [[nodiscard]] int intersect(const DastInfoIterator* other, AceAttach* arena);

  const uint32_t* ids() const { return ids_; }
  uint32_t offset() const { return offset_; }

 private:
  uint32_t id(int i) const { return ids_[i] + offset_; }
  void stand(int index);

  int size_;
  const uint32_t* ids_;
  int index_ = 0;
  uint32_t offset_;
};

// The ranges [from, to) of an array of from, to elements. A clone may start its first range
// above the first element; `first` keeps that start so `reset` returns to it.
// Nothing throws but allocation; failures come back by value.
class DastInfoFromToIterator : public DastInfoIterator {
 public:
  // `count` elements (two per range).
  DastInfoFromToIterator(const uint32_t* items, int count);

  [[nodiscard]] DastInfoIterator* clone(uint32_t from, AceAttach* arena,
                                        uint32_t to) const override;
  void reset() override;
  using DastInfoIterator::promote;
  int promote() override;
  void seek(uint32_t target) override;

  const uint32_t* items() const { return items_; }
  int count() const { return count_; }
  // The first record: the first element, or above it in a clone.
  uint32_t first() const { return first_; }
  // The end of the last range: the last element, or the limit of a limited iterator.
  uint32_t last() const { return count_ ? element(count_ - 1) : 0; }
  uint32_t element(int i) const { return limit_ && i == count_ - 1 ? limit_ : items_[i]; }

 protected:
  DastInfoFromToIterator(const uint32_t* items, int count, uint32_t first, uint32_t limit);

  const uint32_t* items_;
  int count_;
  int cursor_ = 0;  // the element `record_` came from (its start may be raised)
  uint32_t first_;
  uint32_t limit_;  // 0: the last element ends the last range
};

// A range iterator whose last range ends at `limit` instead of the last element: what a clone
// cut at an upper bound inside a range gives.
class DastInfoLimitFromToIterator : public DastInfoFromToIterator {
 public:
  DastInfoLimitFromToIterator(const uint32_t* items, int count, uint32_t first, uint32_t limit)
      : DastInfoFromToIterator(items, count, first, limit) {}
  uint32_t limit() const { return limit_; }
};

// The record range [starts[e], starts[e + 1]) of each of ascending entry ids in turn; empty
// ranges are passed over. A clone may start above the first range and end below the last.
// Nothing throws but allocation; failures come back by value.
class DastInfoExpandIterator : public DastInfoIterator {
 public:
  DastInfoExpandIterator(const uint32_t* entries, const uint32_t* starts, int count);

  [[nodiscard]] DastInfoIterator* clone(uint32_t from, AceAttach* arena,
                                        uint32_t to) const override;
  void reset() override;
  using DastInfoIterator::promote;
  int promote() override;
  void seek(uint32_t target) override;

 private:
  DastInfoExpandIterator(const uint32_t* entries, const uint32_t* starts, int count, uint32_t first,
                         uint32_t limit);
  uint32_t from(int i) const { return starts_[entries_[i]]; }
  uint32_t to(int i) const { return limit_ && i == count_ - 1 ? limit_ : starts_[entries_[i] + 1]; }
  // Stands on the start of the first non-empty range from entry i on, at `at` or above.
  void stand(int i, uint32_t at);

  const uint32_t* entries_;
  const uint32_t* starts_;
  int count_;
  int cursor_ = 0;
  uint32_t pending_end_ = 0;  // the end still to come while on a start, else 0
  uint32_t first_;
  uint32_t limit_;
};

// The union of its sub-iterators (owned; the pointer array is not).
// Nothing throws but allocation; failures come back by value.
class DastInfoOrIterator : public DastInfoIterator {
 public:
  DastInfoOrIterator(int count, DastInfoIterator** subs);
  ~DastInfoOrIterator() override;

  [[nodiscard]] DastInfoIterator* clone(uint32_t from, AceAttach* arena,
                                        uint32_t to) const override;
  void reset() override;
  using DastInfoIterator::promote;
  int promote() override;
  void seek(uint32_t target) override;

  int count() const { return count_; }
  DastInfoIterator* const* subs() const { return subs_; }

 private:
  // The index of the part with the smallest record, the first on a tie.
  int smallest() const;
  // Promotes part i, keeping its head; the part's result.
  int step(int i) {
    int moved = subs_[i]->promote();
    heads_[i] = subs_[i]->get_record();
    return moved;
  }
  void read_heads();
  // From outside every interval (all parts on starts) to the next start of the union.
  void start_walk();

  DastInfoIterator** subs_;
  int count_;
  // The parts' records side by side: the walk scans these, not the parts.
  std::unique_ptr<uint32_t[]> heads_;
  int depth_ = 0;  // parts inside an interval
  bool on_start_ = false;
  uint32_t pending_end_ = 0;  // a start made by `seek` inside an interval: its end, else 0
};

// The intersection of its sub-iterators (owned; the pointer array is not). On a start every
// part stands on a start at the same record; on an end every part stands on an end at or
// after it.
// Nothing throws but allocation; failures come back by value.
class DastInfoAndIterator : public DastInfoIterator {
 public:
  DastInfoAndIterator(int count, DastInfoIterator** subs);
  ~DastInfoAndIterator() override;

  [[nodiscard]] DastInfoIterator* clone(uint32_t from, AceAttach* arena,
                                        uint32_t to) const override;
  void reset() override;
  using DastInfoIterator::promote;
  int promote() override;
  void seek(uint32_t target) override;

  int count() const { return count_; }

 private:
  // Seeks every part to `target` and on until all stand on one start (leapfrog).
  void align(uint32_t target);

  DastInfoIterator** subs_;
  int count_;
  bool on_start_ = false;
};

#pragma once
// Count workers: for every value id of one field, a number accumulated over the records of a
// context (how many records hold the value, or the minimum, maximum or sum of a related
// numeric field). Context counting makes a worker, feeds it one `count` per (record, value),
// then lets `CountCandCreator` turn its table into candidates.
//
//   DenseIncrementCountWorker w(field);
//   w.init(n);                       // every slot enabled
//   w.count(record, value, 1);
//   CountCandCreator(result, field, &w, config).generate_cands();
//
// Tables are dense (one i32 per value id) or sparse (an ordered map of the values seen). Slot
// values: -1 is a disabled dense slot; relation workers mark a value never reached with -2.
// Wrappers own what they wrap. A worker belongs to the thread that counts.

#include <cstdint>
#include <map>
#include <memory>
#include <unordered_set>
#include <vector>

class AceAttach;
class CountCandCreator;
class DastBaseField;
class TeraResult;

// Nothing throws but allocation; failures come back by value.
class MinimalCountWorker {
 public:
  virtual ~MinimalCountWorker() = default;
  // Prepares the table for `size` value ids: `size`, or -1 for a size of 0 or less.
  [[nodiscard]] virtual int init(int size) = 0;
  // One (record, value) pair; 1 when counted, 0 when dropped.
  virtual int count(uint32_t record, uint32_t value, int weight) = 0;
  virtual int get_num() const = 0;    // values counted
  virtual int get_size() const = 0;   // value ids
  virtual int get_total() const = 0;  // sum of all counts
};

// Nothing throws but allocation; failures come back by value.
class FullCountWorker : public MinimalCountWorker {
 public:
  // Two counts combined.
  virtual int update(int acc, int value) = 0;
  virtual int get_qual(uint32_t value) = 0;
  // The value's hit records in `arena`; their number.
  virtual int get_hits(uint32_t value, uint32_t** out, AceAttach* arena) = 0;
  // The count, -1 for none (relation workers: -2 for a value never reached).
  [[nodiscard]] virtual int get_count(uint32_t value) = 0;
  virtual bool accept(int count) = 0;
  virtual bool is_disabled(int value) = 0;
  virtual void create_cands(CountCandCreator* creator) = 0;
  [[nodiscard]] virtual const char* get_string(int value, AceAttach* arena) = 0;
  // The first table index from `from` on that may have a count (`get_size` when none):
  // sparse tables skip the values they never saw.
  virtual int next_index(int from) { return from; }
  // The value id that a table index stands for: the index itself, except where a wrapper
  // presents the values in another order.
  virtual uint32_t value_id(uint32_t index) { return index; }
};

// Forwards everything to the worker it owns.
// Nothing throws but allocation; failures come back by value.
class WrapCountWorker : public FullCountWorker {
 public:
  explicit WrapCountWorker(FullCountWorker* wrapped) : wrapped_(wrapped) {}
  [[nodiscard]] int init(int) override { return -1; }
  int count(uint32_t record, uint32_t value, int weight) override {
    return wrapped_->count(record, value, weight);
  }
  int get_num() const override { return wrapped_->get_num(); }
  int get_size() const override { return wrapped_->get_size(); }
  int get_total() const override { return wrapped_->get_total(); }
  int update(int acc, int value) override { return wrapped_->update(acc, value); }
  int get_qual(uint32_t value) override { return wrapped_->get_qual(value); }
  int get_hits(uint32_t value, uint32_t** out, AceAttach* arena) override {
    return wrapped_->get_hits(value, out, arena);
  }
  [[nodiscard]] int get_count(uint32_t value) override { return wrapped_->get_count(value); }
  bool accept(int c) override { return wrapped_->accept(c); }
  bool is_disabled(int value) override { return wrapped_->is_disabled(value); }
  void create_cands(CountCandCreator* creator) override;
  [[nodiscard]] const char* get_string(int value, AceAttach* arena) override {
    return wrapped_->get_string(value, arena);
  }
  uint32_t value_id(uint32_t index) override { return wrapped_->value_id(index); }
  int next_index(int from) override { return wrapped_->next_index(from); }
  FullCountWorker* wrapped() const { return wrapped_.get(); }

 protected:
  std::unique_ptr<FullCountWorker> wrapped_;
};

// A matching method's worker, which fills a primary worker from the method's own index.
class MethodCountWorker : public WrapCountWorker {
 public:
  MethodCountWorker() : WrapCountWorker(nullptr) {}
  // Takes `worker`, which holds the counts of the method's entries; by default it also holds
  // the method's counts (a method with a counter of its own keeps the two apart).
  virtual void set_primary_worker(FullCountWorker* worker) { wrapped_.reset(worker); }
  virtual int count_items() = 0;
  // Throws: counting goes through `count_items` (a DEDUP relation's worker overrides this).
  int count(uint32_t record, uint32_t value, int weight) override;
};

// The field's text of a value id, shared by the tables.
// Nothing throws but allocation; failures come back by value.
class FieldCountWorker : public FullCountWorker {
 public:
  explicit FieldCountWorker(const DastBaseField* field) : field(field) {}
  int get_num() const override { return num; }
  int get_size() const override { return size; }
  int get_total() const override { return total; }
  int get_hits(uint32_t, uint32_t** out, AceAttach*) override {
    *out = nullptr;
    return 0;
  }
  [[nodiscard]] const char* get_string(int value, AceAttach* arena) override;

  int32_t size = -1;
  int32_t num = 0;
  int32_t total = 0;
  const DastBaseField* field;
};

// One i32 per value id. `init` sets every slot to the worker's empty value (enabled).
// Nothing throws but allocation; failures come back by value.
class DenseCountWorker : public FieldCountWorker {
 public:
  using FieldCountWorker::FieldCountWorker;
  [[nodiscard]] int init(int size) override;
  int update(int acc, int value) override { return acc < 0 || value < 0 ? acc : acc + value; }
  int get_qual(uint32_t value) override { return slot(value) < 0 ? 0 : 255; }
  [[nodiscard]] int get_count(uint32_t value) override {
    return slot(value) < 0 ? -1 : slot(value);
  }
  bool accept(int c) override { return c > 0; }
  bool is_disabled(int value) override { return slot(value) == -1; }
  void create_cands(CountCandCreator* creator) override;
  // [from, to) clipped to the table.
  virtual void enable(int from, int to);
  void disable(int from, int to);
  void enable(int value) { enable(value, value + 1); }
  void disable(int value) { disable(value, value + 1); }
  virtual int empty_slot() const { return 0; }

  std::vector<int32_t> counts;

 protected:
  int32_t slot(uint32_t value) const { return value < counts.size() ? counts[value] : -1; }
};

// The values seen, in an open-addressing table (small contexts touch few values, so a node
// per value would cost more than the counting); the ascending order is made once, when a walk
// first asks for it. The last value is remembered for repeated calls.
// Nothing throws but allocation; failures come back by value.
class SparseCountWorker : public FieldCountWorker {
 public:
  using FieldCountWorker::FieldCountWorker;
  [[nodiscard]] int init(int size) override;
  int update(int acc, int value) override { return acc >= 0 ? acc + (value > 0 ? value : 0) : acc; }
  int get_qual(uint32_t value) override;
  [[nodiscard]] int get_count(uint32_t value) override;
  bool accept(int c) override { return c > 0; }
  bool is_disabled(int) override { return false; }
  void create_cands(CountCandCreator* creator) override;
  int next_index(int from) override;
  virtual int empty_slot() const { return 0; }
  // The number of values held.
  int held() const { return static_cast<int>(used_); }

 protected:
  // The payload of `value`, made with the empty slot when new.
  int32_t& payload(uint32_t value, bool* fresh);
  [[nodiscard]] const int32_t* find(uint32_t value) const;

 private:
  static constexpr uint32_t kFree = 0xFFFFFFFFu;
  size_t slot_of(uint32_t value) const;
  void grow();
  void sort_keys();

  std::vector<uint32_t> keys_;
  std::vector<int32_t> payloads_;
  size_t used_ = 0;
  size_t last_ = 0;  // slot of the last value asked for, when `has_last_`
  bool has_last_ = false;
  std::vector<uint32_t> sorted_;  // the keys ascending, valid while `sorted_ok_`
  bool sorted_ok_ = false;
  size_t cursor_ = 0;  // position in `sorted_` of the last `next_index`
};

class DenseIncrementCountWorker : public DenseCountWorker {
 public:
  using DenseCountWorker::DenseCountWorker;
  int count(uint32_t record, uint32_t value, int weight) override;
  // `count` for a record's whole list, without a call per value.
  void count_list(const uint32_t* values, int n) {
    int32_t* slots = counts.data();
    const uint32_t end = static_cast<uint32_t>(counts.size());
    // Locals: the members would alias the slots and be reloaded every step.
    int32_t added = 0, fresh = 0;
    if (n == 1) {
      // Most records hold one value.
      const uint32_t v = values[0];
      if (v < end && slots[v] >= 0) {
        fresh = slots[v]++ == 0;
        added = 1;
      }
    } else {
      for (int i = 0; i < n; ++i) {
        const uint32_t v = values[i];
        if (v >= end || slots[v] < 0) continue;
        fresh += slots[v]++ == 0;
        ++added;
      }
    }
    num += fresh;
    total += added;
  }
};
class DenseAddCountWorker : public DenseCountWorker {
 public:
  using DenseCountWorker::DenseCountWorker;
  int count(uint32_t record, uint32_t value, int weight) override;
};
class SparseIncrementCountWorker : public SparseCountWorker {
 public:
  using SparseCountWorker::SparseCountWorker;
  int count(uint32_t record, uint32_t value, int weight) override;
};
class SparseAddCountWorker : public SparseCountWorker {
 public:
  using SparseCountWorker::SparseCountWorker;
  int count(uint32_t record, uint32_t value, int weight) override;
};

// Relation workers hold the minimum, maximum or sum of the related values of each value's
// records. A negative weight (a record without related value) folds nothing in.
enum class CountRelation { kMin, kMax, kSum };

// Nothing throws but allocation; failures come back by value.
class DenseRelationCountWorker : public DenseCountWorker {
 public:
  DenseRelationCountWorker(const DastBaseField* field, CountRelation kind)
      : DenseCountWorker(field), kind_(kind) {}
  int count(uint32_t record, uint32_t value, int weight) override;
  int update(int acc, int value) override;
  [[nodiscard]] int get_count(uint32_t value) override { return slot(value); }
  bool accept(int c) override { return c >= 0; }
  int empty_slot() const override { return -2; }

 private:
  CountRelation kind_;
};
// Nothing throws but allocation; failures come back by value.
class SparseRelationCountWorker : public SparseCountWorker {
 public:
  SparseRelationCountWorker(const DastBaseField* field, CountRelation kind)
      : SparseCountWorker(field), kind_(kind) {}
  int count(uint32_t record, uint32_t value, int weight) override;
  int update(int acc, int value) override;
  [[nodiscard]] int get_count(uint32_t value) override;
  bool accept(int c) override { return c >= 0; }
  int empty_slot() const override { return -2; }

 private:
  CountRelation kind_;
};

struct DenseMinRelationCountWorker : DenseRelationCountWorker {
  explicit DenseMinRelationCountWorker(const DastBaseField* f)
      : DenseRelationCountWorker(f, CountRelation::kMin) {}
};
struct DenseMaxRelationCountWorker : DenseRelationCountWorker {
  explicit DenseMaxRelationCountWorker(const DastBaseField* f)
      : DenseRelationCountWorker(f, CountRelation::kMax) {}
};
struct DenseSumRelationCountWorker : DenseRelationCountWorker {
  explicit DenseSumRelationCountWorker(const DastBaseField* f)
      : DenseRelationCountWorker(f, CountRelation::kSum) {}
};
struct SparseMinRelationCountWorker : SparseRelationCountWorker {
  explicit SparseMinRelationCountWorker(const DastBaseField* f)
      : SparseRelationCountWorker(f, CountRelation::kMin) {}
};
struct SparseMaxRelationCountWorker : SparseRelationCountWorker {
  explicit SparseMaxRelationCountWorker(const DastBaseField* f)
      : SparseRelationCountWorker(f, CountRelation::kMax) {}
};
struct SparseSumRelationCountWorker : SparseRelationCountWorker {
  explicit SparseSumRelationCountWorker(const DastBaseField* f)
      : SparseRelationCountWorker(f, CountRelation::kSum) {}
};

// Counts a (record, value) pair once: a call whose record equals the value's last one is
// dropped, which suffices for records in ascending order. With `distinct` every pair seen is
// kept, for keys in any order (the related values of a DEDUP relation).
// Nothing throws but allocation; failures come back by value.
class DedupCountWorker : public WrapCountWorker {
 public:
  DedupCountWorker(FullCountWorker* wrapped, bool distinct)
      : WrapCountWorker(wrapped), distinct_(distinct) {}
  [[nodiscard]] int init(int size) override { return wrapped_->init(size); }

 protected:
  // False when the pair was seen.
  bool first_of_distinct(uint32_t record, uint32_t value);
  bool distinct_;

 private:
  std::unordered_set<uint64_t> seen_;
};
// Nothing throws but allocation; failures come back by value.
class DenseDedupCountWorker : public DedupCountWorker {
 public:
  explicit DenseDedupCountWorker(FullCountWorker* wrapped, bool distinct = false)
      : DedupCountWorker(wrapped, distinct) {}
  [[nodiscard]] int init(int size) override;
  int count(uint32_t record, uint32_t value, int weight) override;

 private:
  std::vector<int64_t> last_;
};
class SparseDedupCountWorker : public DedupCountWorker {
 public:
  explicit SparseDedupCountWorker(FullCountWorker* wrapped, bool distinct = false)
      : DedupCountWorker(wrapped, distinct) {}
  int count(uint32_t record, uint32_t value, int weight) override;

 private:
  std::map<uint32_t, uint32_t> last_;
};

// Qualities of the values against the caller's result's query, and hit lists of records.
// Nothing throws but allocation; failures come back by value.
class ComplexCounter : public WrapCountWorker {
 public:
  // `keep_hits`: per-value record lists; `keep_first`: only the first record of each.
  // `result` (not owned) gives the query and its acceptance; `method`: a method worker is
  // present (no qualities then).
  ComplexCounter(FullCountWorker* primary, TeraResult* result, bool keep_hits, bool keep_first,
                 bool method);
  int count(uint32_t record, uint32_t value, int weight) override;
  int get_qual(uint32_t value) override;
  int get_hits(uint32_t value, uint32_t** out, AceAttach* arena) override;
  // A value that the primary search found at `quality`: kept as its quality (the best of
  // several) when qualities are kept, so that the query does not compare it again.
  void set_primary_quality(uint32_t value, int quality);

 protected:
  struct Entry {
    int32_t qual = -1;
    std::vector<uint32_t> hits;
  };
  [[nodiscard]] virtual Entry* entry(uint32_t value, bool make) = 0;

 private:
  TeraResult* result_;
  bool keep_hits_;
  bool keep_first_;
  bool quals_;
};

// Nothing throws but allocation; failures come back by value.
class DenseComplexCounter : public ComplexCounter {
 public:
  using ComplexCounter::ComplexCounter;

 protected:
  [[nodiscard]] Entry* entry(uint32_t value, bool make) override;

 private:
  std::vector<Entry> entries_;
};
// Nothing throws but allocation; failures come back by value.
class SparseComplexCounter : public ComplexCounter {
 public:
  using ComplexCounter::ComplexCounter;

 protected:
  [[nodiscard]] Entry* entry(uint32_t value, bool make) override;

 private:
  std::map<uint32_t, Entry> entries_;
};

// Presents the values of a field with instant-update values in the field's sort order: table
// index p stands for the value id at position p. Queries take positions; candidates made from
// them carry the value id (`value_id`).
// Nothing throws but allocation; failures come back by value.
class InstantGroupWorker : public WrapCountWorker {
 public:
  InstantGroupWorker(FullCountWorker* finished, const DastBaseField* field);
  [[nodiscard]] int init(int) override { return -1; }
  int count(uint32_t, uint32_t, int) override { return -1; }
  int get_qual(uint32_t pos) override { return wrapped_->get_qual(at(pos)); }
  int get_hits(uint32_t pos, uint32_t** out, AceAttach* arena) override {
    return wrapped_->get_hits(at(pos), out, arena);
  }
  [[nodiscard]] int get_count(uint32_t pos) override { return wrapped_->get_count(at(pos)); }
  bool is_disabled(int pos) override { return wrapped_->is_disabled(static_cast<int>(at(pos))); }
  [[nodiscard]] const char* get_string(int pos, AceAttach* arena) override {
    return wrapped_->get_string(static_cast<int>(at(pos)), arena);
  }
  void create_cands(CountCandCreator* creator) override;
  uint32_t value_id(uint32_t pos) override { return at(pos); }
  int next_index(int from) override { return from; }

 private:
  uint32_t at(uint32_t pos) const { return pos < order_.size() ? order_[pos] : pos; }
  std::vector<uint32_t> order_;
};

// Context deduplication: keeps, for every value, the first record that holds it.
// Nothing throws but allocation; failures come back by value.
class MarkingCountWorker : public MinimalCountWorker {
 public:
  explicit MarkingCountWorker(int capacity) : capacity_(capacity) {}
  [[nodiscard]] int init(int size) override;
  int count(uint32_t record, uint32_t value, int weight) override;
  int get_num() const override { return static_cast<int>(records_.size()); }
  int get_size() const override { return static_cast<int>(marked_.size()); }
  int get_total() const override { return 0; }
  // One candidate "DEDUP" at 255 with the kept records; their number.
  int add_candidate(TeraResult* result);
  const std::vector<uint32_t>& records() const { return records_; }

 private:
  int capacity_;
  std::vector<bool> marked_;
  std::vector<uint32_t> records_;
};

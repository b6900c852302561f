#pragma once
// Candidate intervals of the fixed-form evaluation and the heap that hands them out best first.
//
// A `HitSlots` is a plain block: a link, a record range [from, to) and the evaluator's values
// (one per slot and the marker word, `DareLogicEval::num_values`). Blocks are copied with one
// memory copy into a block store and never freed alone.
//
// `HitSlotsHeap::IntersectedHeap` buckets sets by their exact total value: pages of 256 buckets
// made on first use, each bucket a chain of blocks of up to 1024 sets, and a small heap of the
// totals that have a bucket. `take_best` gives one whole block of the best total. One part
// owns one heap; after collection the parts' heaps are merged into the first.
//
// `HitSlotsHeap` adds the walk that turns hit lists into intervals and the pending stack:
// while parts re-evaluate in parallel they return sets without the mutex (a lock-free push);
// the taker drains the whole stack at once under the mutex, so no node is ever popped alone
// and the stack has no ABA hazard.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "kernel/ace/ace_bulk.h"
#include "kernel/ace/ace_dyn.h"
#include "kernel/dare/fixed/dare_logic_eval.h"

class AceReporter;
class HitList;

struct HitSlots {
  using Value = DareLogicEval::Value;

  // Bytes of a set with `num_values` values.
  static int64_t size_for(int num_values) {
    return static_cast<int64_t>(sizeof(HitSlots)) +
           num_values * static_cast<int64_t>(sizeof(Value));
  }
  Value* values() { return reinterpret_cast<Value*>(this + 1); }
  const Value* values() const { return reinterpret_cast<const Value*>(this + 1); }
  // No record to score: an empty range, or record 0 alone (there is no record 0).
  bool holds_no_record() const { return from >= to || (from == 0 && to == 1); }

  HitSlots* next;
  uint32_t from;
  uint32_t to;  // one past the last record
};
static_assert(sizeof(HitSlots) == 16, "values follow the header 8-aligned");

// Nothing throws but allocation; failures come back by value.
class HitSlotsHeap {
 public:
  using Value = DareLogicEval::Value;
  static constexpr int kBlockSets = 1024;
  static constexpr int kPageBuckets = 256;

  class IntersectedHeap {
   public:
    // Buckets for the totals [min_total, max_total]; totals outside are clamped to them.
    IntersectedHeap(Value min_total, Value max_total, int64_t set_size);
    IntersectedHeap(const IntersectedHeap&) = delete;
    IntersectedHeap& operator=(const IntersectedHeap&) = delete;

    // The page directory: 0, or -1 when already initialised.
    [[nodiscard]] int init();
    // A copy of `set` into the block store unless `keep`, then onto its total's bucket. 0, or
    // -1 when the store cannot grow.
    [[nodiscard]] int add(HitSlots* set, Value total, bool keep);
    // The whole first block of the best total as a chain linked by `next`, its total in
    // `*total`; null when no bucket is filled or the best total is below 1.
    [[nodiscard]] HitSlots* take_best(Value* total);
    // The other's blocks of every total go in front of this heap's. The sets stay in the
    // other's store: it must outlive every read of them. The other is left empty.
    void merge(IntersectedHeap* other);
    // "For value %i slot count %i" per filled bucket, best first.
    void print_analysis(AceReporter* rep) const;

    // A block of this heap's set size, contents undefined; null when the store cannot grow.
    [[nodiscard]] HitSlots* new_set() { return static_cast<HitSlots*>(store_.get(set_size_)); }
    int64_t set_size() const { return set_size_; }
    bool empty() const { return values_.count == 0; }
    // Sets of the bucket's first block at `total` (0 for none); for reports and tests.
    int first_block_count(Value total) const;

   private:
    struct Block {
      HitSlots* head;
      Block* next;
      Block* last;  // kept in the first block of a chain
      int32_t count;
    };
    static int cmp_desc(Value a, Value b) { return a > b ? -1 : a < b ? 1 : 0; }
    int64_t index_of(Value total) const;
    [[nodiscard]] Block** bucket(int64_t index, bool make);
    [[nodiscard]] Block* new_block();

    AceContainer store_{10000};
    DynHeap<Value> values_{cmp_desc, 16};
    std::vector<Block**> pages_;
    Block* free_blocks_ = nullptr;
    int64_t set_size_;
    Value min_total_;
    Value max_total_;
    bool initialised_ = false;
  };

  // `parts` heaps (at least one) over [min_total, max_total] for sets of the evaluator's
  // values. Single fields need no mask here: their hit lists are point lists, which the walk
  // takes back when it leaves their record.
  HitSlotsHeap(Value min_total, Value max_total, int parts, const DareLogicEval* eval);
  ~HitSlotsHeap();
  HitSlotsHeap(const HitSlotsHeap&) = delete;
  HitSlotsHeap& operator=(const HitSlotsHeap&) = delete;

  int64_t set_size() const { return set_size_; }
  int parts() const { return static_cast<int>(heaps_.size()); }
  IntersectedHeap* heap(int part) { return heaps_[part]; }

  // The walk of one part's hit lists (freed as they are exhausted, the vector emptied) into
  // the part's heap; `context` is the part's context list among `lists`, or null. Intervals
  // whose total reaches `threshold` and that lie in the context are stored. `scratch` holds
  // the part's start values (filter leaves applied) and is used for the walk. 0, or -1 when
  // the store cannot grow.
  [[nodiscard]] int collect_intervals_worker(int part, std::vector<HitList*>* lists,
                                             HitList* context, Value threshold, HitSlots* scratch);
  // Every part's walk (one thread per part with lists when there are several), then the
  // heaps 2..n merged into the first. 0, or -1 when a walk failed.
  [[nodiscard]] int collect_intervals(std::vector<std::vector<HitList*>>* lists,
                                      const std::vector<HitList*>& contexts, Value threshold,
                                      std::vector<HitSlots*>* scratch);

  // The best block of the first heap; with `parallel`, under the mutex and after the pending
  // sets joined it.
  [[nodiscard]] HitSlots* take_best(bool parallel, Value* total = nullptr);
  // Returns a set from a parallel part: copied into `store` (the part's own), then pushed on
  // the pending stack without the mutex. 0, or -1 when the store cannot grow.
  [[nodiscard]] int push_pending(const HitSlots* set, Value total, AceContainer* store);

 private:
  struct Pending {
    Pending* next;
    HitSlots* set;
    Value total;
  };

  const DareLogicEval* eval_;
  int64_t set_size_;
  std::vector<IntersectedHeap*> heaps_;
  std::atomic<Pending*> pending_{nullptr};
  std::mutex mutex_;
};

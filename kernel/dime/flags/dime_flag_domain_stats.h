#pragma once
// What the domain optimiser does to domains of the flag model: a label co-occurrence matrix
// (`CorrMatrix`), the record index of a domain that merges sweep (`DomainRecords`), and the
// pre-split of a large label set into buckets optimised one by one (`FlagBucket`). Splitting
// and merging themselves are members of `FlagDomain` (dime_flag_model.h).
//
// Every operation keeps, for every record, at most one combination per domain (exactly one
// where the record has a flag of that domain), and the union of its combinations equal to its
// flags. Record lists stay sorted ascending, which the merge's sweep relies on.
//
//   int32_t labels, values, combinations;
//   d->assign_ids(&labels, &values, &combinations);
//   CorrMatrix corr;  corr.size(labels);  d->fill_correlation(&corr);
//   FlagDomain** one = d->create_sub_domains(&arena, &bulk, rep);  // one domain per label
//   FlagDomain* ab = one[0]->merge(one[1], &bulk);                  // exact merge, new domain

#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/dime/flags/dime_flag_model.h"

class AceBulk;

// Symmetric co-occurrence counts of labels by id (the diagonal is 0) and a count per label.
// Row r holds the r counts of columns 0 .. r-1.
class CorrMatrix {
 public:
  // Grows to at least n labels: the capacity becomes n + 10 when n reaches it; new rows and
  // counts are zero and the old ones are kept.
  void size(int32_t n);
  int32_t get_size() const { return size_; }
  int32_t get_capacity() const { return capacity_; }
  // corr(a, b); 0 for a == b.
  int32_t get(int32_t a, int32_t b) const {
    if (a == b) return 0;
    return cells_[a > b ? at(a, b) : at(b, a)];
  }
  void set(int32_t a, int32_t b, int32_t value) {
    if (a != b) cells_[a > b ? at(a, b) : at(b, a)] = value;
  }
  void add(int32_t a, int32_t b) {
    if (a != b) ++cells_[a > b ? at(a, b) : at(b, a)];
  }
  double count(int32_t label) const { return counts_[label]; }
  void set_count(int32_t label, double value) { counts_[label] = value; }
  void add_count(int32_t label, double value) { counts_[label] += value; }

 private:
  // Rows follow each other in one array, row r from r (r - 1) / 2 on: growing appends rows
  // and leaves the old ones where they are.
  static size_t at(int32_t row, int32_t column) {
    return static_cast<size_t>(row) * static_cast<size_t>(row - 1) / 2 +
           static_cast<size_t>(column);
  }
  int32_t capacity_ = 0;
  int32_t size_ = 0;
  std::vector<int32_t> cells_;
  std::vector<double> counts_;
};

// Leaves the elements a vector grows by unset: an index sized for a merge is then written in
// full, and setting it first cost as much as writing it.
template <class T>
struct UnsetAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = UnsetAllocator<U>;
  };
  UnsetAllocator() = default;
  template <class U>
  UnsetAllocator(const UnsetAllocator<U>&) noexcept {}
  template <class U>
  void construct(U* at) noexcept {
    ::new (static_cast<void*>(at)) U;
  }
  template <class U, class... Args>
  void construct(U* at, Args&&... args) {
    ::new (static_cast<void*>(at)) U(std::forward<Args>(args)...);
  }
};

// A domain's records in ascending order, each with the index of its combination: the form a
// merge sweeps. Built once per domain that takes part in many merges.
// Nothing throws but allocation; failures come back by value.
struct DomainRecords {
  // The combinations by index, in the domain's set order.
  std::vector<FlagRef*> combinations;
  // record << 32 | combination index, ascending.
  using Entries = std::vector<uint64_t, UnsetAllocator<uint64_t>>;
  Entries entries;
  // Per combination index i, the value slots of its elements (with repeats) at
  // value_slots[value_offsets[i] .. value_offsets[i + 1]); slots number the distinct values.
  std::vector<uint32_t> value_offsets;
  std::vector<uint32_t> value_slots;
  uint32_t num_slots = 0;
  // What a merge count needs of the combinations no record of the other side touches, so that
  // it costs the shared records only: the record count per index, the indexes by descending
  // record count, per slot the combinations with records that hold it (with repeats), the
  // slots by descending such count, and the number of combinations with records.
  std::vector<int32_t> hits;
  std::vector<uint32_t> by_hits;
  std::vector<int32_t> slot_holders;
  std::vector<uint32_t> slots_by_holders;
  int32_t live = 0;
  static constexpr size_t kHitsHead = 64;  // indexes kept in `by_hits`
  // For a domain with at least one entry per 64 record ids: its records as a bitmap and the
  // set bits before each word (else both empty). Entry k holds the record of the k-th set bit,
  // so the other side of a merge count finds a record's entry in O(1) instead of sweeping.
  std::vector<uint64_t> bits;
  std::vector<uint32_t> rank;

  // The entry index of `record`, or -1 (needs `bits`).
  [[nodiscard]] int64_t find(uint32_t record) const {
    const size_t w = record >> 6;
    if (w >= bits.size()) return -1;
    const uint64_t at = uint64_t{1} << (record & 63);
    if (!(bits[w] & at)) return -1;
    return rank[w] + __builtin_popcountll(bits[w] & (at - 1));
  }

  // Fills the value slots and the counts above from `combinations`, and the bitmap from
  // `entries`: `index_combinations` then `index_bits`.
  void index_values();
  void index_combinations();
  void index_bits();

  // The index of `domain`; unsorted record lists are sorted first.
  static DomainRecords of(FlagDomain* domain);
  static uint32_t record(uint64_t entry) { return static_cast<uint32_t>(entry >> 32); }
  static uint32_t combination(uint64_t entry) { return static_cast<uint32_t>(entry); }
};

// What an exact merge of two domains would hold, counted without building it.
struct MergeMeasure {
  int32_t combinations = 0;
  int32_t longest_global = -1;
  int32_t longest_local = -1;
};

// Working memory of `measure_merge`, kept from one merge to the next. The per-index and
// per-slot arrays are all zero between merges; a merge clears what it touched.
struct MergeScratch {
  std::vector<int32_t> dense;  // counts by pair of combinations when both sides are small
  std::vector<uint64_t> keys;  // open addressing otherwise (0: free)
  std::vector<int32_t> key_counts;
  std::vector<uint64_t> touched;   // pairs (dense) or slots seen, to count and to clear
  std::vector<int32_t> per_first;  // distinct keys per combination of each side
  std::vector<int32_t> per_second;
  std::vector<int32_t> shared_first;  // records shared with the other side, per combination
  std::vector<int32_t> shared_second;
  std::vector<uint32_t> touched_first;  // combinations with shared records
  std::vector<uint32_t> touched_second;
  std::vector<int32_t> slot_extra;  // keys beyond one per holding combination, per slot
  std::vector<uint8_t> slot_seen;
  std::vector<uint32_t> touched_slots;
  std::vector<uint64_t> marks;  // records of one side, where neither has a bitmap
};

// Model operations that reach into a domain's private parts; shared by the merge and the
// optimiser.
struct FlagDomainEdit {
  // The exact merge of `a` and `b` from their record indexes (`merge` builds them); the side
  // with the larger id goes first. `out`, when given, receives the merged domain's index.
  // `measured`, when given, is `measure_merge` of the same two: the merged domain takes its
  // longest hit lists from it instead of counting them again.
  static FlagDomain* merge(FlagDomain* a, const DomainRecords& ra, FlagDomain* b,
                           const DomainRecords& rb, AceBulk* bulk, DomainRecords* out,
                           const MergeMeasure* measured = nullptr);
  // The combinations, longest global and longest local hit list the merge of `a` and `b`
  // (disjoint labels) would have, from their record indexes.
  static MergeMeasure measure_merge(const DomainRecords& ra, const DomainRecords& rb,
                                    MergeScratch* scratch);
  // Longest global and local hit lists without ordering the combinations.
  static void compute_hitlists(FlagDomain* d);
  // f(FlagRef* head) for every combination, ordered or not yet.
  template <class F>
  static void for_each_unordered(FlagDomain* d, F&& f);
  // Drops one reference; at the last, hands the record lists back to `bulk` first.
  static void release(FlagDomain* d, AceBulk* bulk);
  // The label in `d` without a reference of its own and without changing its domain field.
  static void adopt_label(FlagDomain* d, FlagLabel* label);
};

// Pre-split of one large domain's labels into bucket domains.
class FlagBucket {
 public:
  enum Type { FREQUENCY = 1, COOCCURRENCE = 2, RANDOM = 4 };

  // `buckets` active lists B (2B lists are kept), `labels` N, threshold T, `type`.
  FlagBucket(int32_t buckets, int32_t labels, int32_t threshold, int32_t type);
  FlagBucket(const FlagBucket&) = delete;
  FlagBucket& operator=(const FlagBucket&) = delete;

  // Distributes the labels of `domain` over new bucket domains (their array, from the bulk's
  // arena, in `*out`, each domain with one reference for the caller) and folds the domain's
  // combinations into them; the number of bucket domains.
  int32_t bucket(FlagDomain* domain, FlagDomain*** out, AceBulk* bulk);

  // The list each label went to, by label order (for reports and tests).
  const std::vector<std::vector<FlagLabel*>>& get_lists() const { return lists_; }
  int32_t get_active() const { return active_; }
  // The probe stride of COOCCURRENCE: coprime with B, so every bucket can be probed.
  static int32_t probe_stride(int32_t buckets);

 private:
  void fill_random(FlagDomain* domain);
  void fill_cooccurrence(FlagDomain* domain);
  void fill_frequency(FlagDomain* domain);

  int32_t type_;
  int32_t active_;
  int32_t list_count_;
  std::vector<std::vector<FlagLabel*>> lists_;
  int32_t threshold_;
  int32_t current_ = 0;
  CorrMatrix matrix_;
  int32_t combinations_ = 0;
  int32_t labels_;
};

template <class F>
void FlagDomainEdit::for_each_unordered(FlagDomain* d, F&& f) {
  // Slots are a quarter to a half full: this many ahead is some ten chains.
  constexpr size_t kAhead = 32;
  const size_t n = d->intake_.size();
  for (size_t i = 0, ahead = 0; i < n; ++i) {
    for (; ahead < n && ahead < i + kAhead; ++ahead)
      if (d->intake_[ahead].chain) FlagRef::prefetch(d->intake_[ahead].chain);
    if (FlagRef* c = d->intake_[i].chain) f(c);
  }
  d->combinations.for_each([&f](FlagRef* c) {
    f(c);
    return 0;
  });
}

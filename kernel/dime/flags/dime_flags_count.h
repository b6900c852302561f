#pragma once
// Facet counting of a FLAGS field. The record layer counts the context's entries in its primary
// worker (entry -> count) and hands that worker to the method's worker, which turns entry
// counts into flag counts: an item is one flag (flag id, text "label=value"), so a record with
// colour=red&size=L counts once for each. Made by `DimeFlagsMethod::create_method_count_worker`.
//
//   FlagsCountWorker           every flag (EMPTY), or only the flags a query names
//   FlagsCrossCountWorker      faceted search: each label's counts over the entries that meet
//                              every other label's selection (DETECT0)
//   FlagsDecomposeCountWorker  fed record by record, splits each entry into its flags (the
//                              record layer's distinct counting)
//
// Counts are read through the worker's own counter (`get_count`, `create_cands`); added
// (instant) entries count beside the built ones while instant update is enabled.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "kernel/dast/count/dast_count_worker.h"

class DimeFlagsMethod;
class FlagsDomain;
class FlagsDomainExt;

class FlagsCountWorker : public MethodCountWorker {
 public:
  // `filtered`: only the flags in `filter` count.
  FlagsCountWorker(DimeFlagsMethod* method, bool filtered, std::vector<int32_t> filter);
  void set_primary_worker(FullCountWorker* worker) override { primary_.reset(worker); }
  const char* get_string(int value, AceAttach* arena) override;
  // Every flag's sum of the primary counts of the entries that carry it; 0.
  int count_items() override;
  const std::vector<int32_t>& filter() const { return filter_; }
  bool filtered() const { return filtered_; }

 private:
  DimeFlagsMethod* method_;
  DenseAddCountWorker* counter_;  // the wrapped worker
  bool filtered_;
  std::vector<int32_t> filter_;  // ascending
  std::unique_ptr<FullCountWorker> primary_;
};

class FlagsCrossCountWorker : public MethodCountWorker {
 public:
  FlagsCrossCountWorker(DimeFlagsMethod* method, const char* query);
  void set_primary_worker(FullCountWorker* worker) override { primary_.reset(worker); }
  const char* get_string(int value, AceAttach* arena) override;
  // `cross_count` of the query: the labels used, 0 for none, -1 when it does not parse.
  int count_items() override;

 private:
  DimeFlagsMethod* method_;
  std::string query_;
  DenseAddCountWorker* counter_;  // the wrapped worker
  std::unique_ptr<FullCountWorker> primary_;
};

// Nothing throws but allocation; failures come back by value.
class FlagsDecomposeCountWorker : public MethodCountWorker {
 public:
  explicit FlagsDecomposeCountWorker(DimeFlagsMethod* method);
  [[nodiscard]] int init(int size) override { return wrapped_ ? wrapped_->init(size) : -1; }
  // Counts (record, flag, weight) for every flag of the entry; the number of flags.
  int count(uint32_t record, uint32_t entry, int weight) override;
  int get_size() const override;
  const char* get_string(int value, AceAttach* arena) override;
  // Nothing to do after the record layer's counting: -1.
  int count_items() override { return -1; }

 private:
  DimeFlagsMethod* method_;
};

// One named query label of a cross count, over the domain that holds the label's flags. For one
// entry at a time it knows the label's hits, the positions among the label's flags that the
// entry's combination carries, and whether the label's selection passes: a label without
// selection always passes, one with selection when a hit is selected. A static entry's
// combination comes from the domain's plain entry array (`FlagsDomain::entry_combinations`,
// kept across counts); a static combination's hits are read from the domain's bit columns when
// an entry first has it and kept for the entries after it; an added row is read each time.
// Made by `FlagsDomain::create_cross_count_iterator`.
// Nothing throws but allocation.
class FlagsCrossCountIterator {
 public:
  // The label's flags are the ids [first, end) of `domain`; `selection`: positions among them,
  // ascending and unique; `counter`: the table the hits are counted into.
  FlagsCrossCountIterator(const FlagsDomain* domain, int32_t first, int32_t end,
                          std::vector<int> selection, FullCountWorker* counter);

  // A static entry: its combination from the domain's entry array. Whether the label passes.
  bool update(uint32_t entry);
  // Takes each entry's combination from `leader`, an iterator over the same domain updated
  // before this one for every entry (the handler's query order), instead of looking it up.
  void share_lookup(const FlagsCrossCountIterator* leader);
  // A combination of the static matrix (AceIdMap::kNone: the entry has none here).
  bool set_combination(uint32_t combination);
  // A row of the domain's added bit index (an instant combination).
  bool set_row(FlagsDomainExt* ext, uint32_t row);
  bool passes() const { return passes_; }
  // Counts every hit of the current entry into the counter with `weight`.
  void count(int weight);
  // The hits of the current entry, positions among the label's flags, ascending.
  const std::vector<int>& hits();

  const FlagsDomain* domain() const { return domain_; }
  int32_t first_flag() const { return first_; }
  int num_flags() const { return static_cast<int>(columns_.size()); }
  const std::vector<int>& selection() const { return selection_; }

 private:
  bool carries(int position) const;
  // Reads a static combination's hits and whether it passes into the memo; its memo word.
  [[gnu::noinline]] uint32_t learn(uint32_t combination);

  const FlagsDomain* domain_;
  int32_t first_;                         // flag id of position 0
  std::vector<const uint64_t*> columns_;  // per position its static bit column, or null
  std::vector<int> selection_;
  FullCountWorker* counter_;
  std::span<const uint32_t> combinations_;  // the domain's, by entry
  uint32_t lookedUp_ = 0xFFFFFFFFu;         // the last entry's combination (none), for followers
  const FlagsCrossCountIterator* leader_ = nullptr;
  // The current entry's combination: static, an added row (of `ext_`), or none.
  enum class Kind { kNone, kStatic, kRow } kind_ = Kind::kNone;
  uint32_t current_ = 0;
  FlagsDomainExt* ext_ = nullptr;
  bool passes_ = true;
  // Per static combination, once it was seen: its place in `pool_` (where its hit count and
  // its hits follow each other) shifted left by one, and whether it passes in bit 0; an
  // entry's test then reads one word.
  static constexpr uint32_t kUnknown = 0xFFFFFFFFu;
  std::vector<uint32_t> memo_;
  std::vector<uint32_t> pool_;
  std::vector<int> hits_;
};

// The instant form of a cross-count iterator: finds an added entry's combination through the
// domain's extension and lets the static iterator it extends read a static combination from
// the bit columns and an added one from the extension's rows.
// Nothing throws but allocation.
class FlagsInstantCrossCountIterator {
 public:
  FlagsInstantCrossCountIterator(FlagsCrossCountIterator* iterator, FlagsDomainExt* ext,
                                 int static_combinations);
  // A visible instant entry: its combination in the domain, static or added. Whether the
  // label passes.
  bool update_combination(uint32_t entry);
  FlagsCrossCountIterator* iterator() const { return iterator_; }

 private:
  FlagsCrossCountIterator* iterator_;
  FlagsDomainExt* ext_;
  uint32_t staticCombinations_;
};

// The entry test of a cross count for one entry with primary count `weight` (<= 0: nothing is
// counted), the iterators in query order: each iterator finds its hits, a second iterator that
// does not pass ends the test; when all pass every iterator counts its hits, when exactly one
// fails only that one does. `cross_count_handler` takes a static entry,
// `cross_count_handler_instant` a visible instant one.
void cross_count_handler(uint32_t entry, int weight,
                         const std::vector<FlagsCrossCountIterator*>& iterators);
void cross_count_handler_instant(uint32_t entry, int weight,
                                 std::vector<FlagsInstantCrossCountIterator>& iterators);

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
#include <string>
#include <vector>

#include "kernel/dast/count/dast_count_worker.h"

class DimeFlagsMethod;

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

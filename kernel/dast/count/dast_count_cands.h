#pragma once
// Turns a finished count worker's table into candidates of the caller's result: one per value
// (text, count, optionally hit records or the value id), limited to the most frequent values,
// or groups of values (fixed ranges from a limit string, numeric or equidistant ranges,
// alphabetical ranges of strings, collapsed runs), or one "COMBINED" candidate listing the
// value ids. Lives for one count.
//
// A quality group keeps its candidates in the reverse order of adding, so candidates made
// from the highest value id down stand in ascending value-id order (the field's sort order).
// Value ids are table indices of the worker; `FullCountWorker::value_id` names the value id an
// index stands for, which is what value-id candidates and "COMBINED" carry.

#include <cstdint>
#include <string>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/dast/count/dast_count.h"

class DastBaseField;
class FullCountWorker;
class TeraResult;

struct FreqStruct {
  int32_t value;
  int32_t count;
  static int min_cmp(const FreqStruct& a, const FreqStruct& b) { return a.count - b.count; }
  static int min_id_cmp(const FreqStruct& a, const FreqStruct& b) {
    return a.value < b.value ? -1 : a.value > b.value ? 1 : 0;
  }
};

class CountCandCreator {
 public:
  // `field` may be null for tables without a field (no collation, not numeric).
  CountCandCreator(TeraResult* result, const DastBaseField* field, FullCountWorker* worker,
                   const DastCount::Config* config);

  // The worker's number of values counted, or the number of groups made.
  int generate_cands();
  // One candidate for the table index `value`; 1 when its quality is accepted.
  int create_single_cand(uint32_t value, int count);
  int sparse_create_func(uint32_t value, int count) { return create_single_cand(value, count); }

  void single_cands();
  void fill_result();
  void fill_result(std::vector<FreqStruct>* heap);
  // The `limit` most frequent values below `size`, a min-heap on count.
  void build_freq_heap(std::vector<FreqStruct>* heap, int limit, int size);
  int group_cands();
  int group_collapse();
  int group_fixed();
  int group_equidistant(int target, int groups);
  int group_numeric(int target, int groups);
  int group_strings(int target, int groups, bool utf8);
  int add_combined();

 private:
  // The worker's text of a table index; "" for none.
  std::string text_of(int value);
  int add_group(int count, const std::string& label);
  bool has(uint32_t flag) const { return (config_->flags & flag) != 0; }

  TeraResult* result_;
  const DastBaseField* field_;
  FullCountWorker* worker_;
  const DastCount::Config* config_;
  bool collect_ = false;
  std::vector<uint32_t> combined_;
  AceAttach scratch_;  // texts read for grouping
  int texts_made_ = 0;
};

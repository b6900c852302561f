/*
 * Answers a record base's questions from two vectors and a number. Fields and names are set
 * separately and are tied only by position, so the index found for a name leads to the matching
 * field when both lists have the same order. The remaining answers are constants.
 */
#pragma once
// A record base that holds only what a test gives it: built fields by index (null for a field
// without one), field names found by `get_field_index`, and a record count; every other question
// gets "none". Header only.
//
//   StubBase base({&first, &second}, 1000);
//   StubBase named;  named.set_names({"B_NAME", "B_CITY"});

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "kernel/dast/field/dast_base.h"
#include "kernel/dast/field/dast_field.h"

class StubBase : public DastBaseRecall {
 public:
  // The field pointers are kept but never deleted here, so the fields must outlive the stub's use
  // of them.
  explicit StubBase(std::vector<DastBaseField*> fields = {}, unsigned int records = 0)
      : fields_(std::move(fields)), records_(records) {}
  void set_names(std::vector<std::string> names) { names_ = std::move(names); }

  uint64_t get_abstraction() const override { return 0; }
  uint64_t get_all_abstraction() const override { return 0; }
  const char* get_base_name() const override { return "stub"; }
  const char* get_encoding() const override { return "utf-8"; }
  int get_num_abstractions() const override { return 0; }
  int get_num_detectors() const override { return 0; }
  // The longer list decides: two fields and three names give 3, and index 2 then has a name while
  // `get_field(2)` is null.
  int get_num_fields() const override {
    return static_cast<int>(std::max(fields_.size(), names_.size()));
  }
  int get_num_hierarchies() const override { return 0; }
  unsigned int get_num_orig_records() const override { return records_; }
  unsigned int get_num_records() const override { return records_; }
  bool is_utf() const override { return true; }
  int get_record_ranges(int, unsigned int*) const override { return -1; }
  uint64_t get_detector_mask() const override { return 0; }
  // The comparison is exact, case included, and the first of two equal names wins. A null name
  // skips the loop and gives -1.
  int get_field_index(const char* name) const override {
    for (size_t i = 0; name && i < names_.size(); ++i)
      if (names_[i] == name) return static_cast<int>(i);
    return -1;
  }
  int get_field_num_unique(int) const override { return -1; }
  int get_field_type(int) const override { return -1; }
  uint64_t get_abstraction(int) const override { return 0; }
  const DastContextMap* get_context_map() const override { return nullptr; }
  // Indexes outside the vector, negative ones included, give null instead of reading past it.
  DastBaseFieldRecall* get_field(int f) const override {
    return f >= 0 && f < static_cast<int>(fields_.size()) ? fields_[f] : nullptr;
  }
  long long get_to_block_id() const override { return 0; }
  DastInfoList* abstract_context(const DastInfoList&, AceAttach*) const override { return nullptr; }
  DastInfoList* unabstract_context(const DastInfoList&, AceAttach*) const override {
    return nullptr;
  }
  DastBaseRecall* make_abstract_copy(uint64_t) override { return nullptr; }
  bool has_instant_loaded() const override { return false; }
  bool get_instant_enabled() const override { return false; }

 private:
  std::vector<DastBaseField*> fields_;
  std::vector<std::string> names_;
  unsigned int records_;
};

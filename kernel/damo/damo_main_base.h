#pragma once
// The lookups the table completer makes in a main record base built from earlier completed
// tables. The record bases sit above the data preparation tools, so the completer sees a base
// only through this interface; `DastMainBase` (kernel/dast/build) adapts a built base to it. Field
// numbers are base fields: the master from 0, the relation from `num_master` - 1, the slave
// from `num_master` + `num_relation` - 2. Holders share an adapter by reference count.

#include <cstdint>
#include <string>
#include <vector>

class AceReporter;

class DamoMainBase {
 public:
  virtual ~DamoMainBase() = default;

  // The texts of fields first .. first + count - 1 of the first record whose field
  // first + key_pos holds `key` and whose id is not in `excluded` (ascending); false for none.
  [[nodiscard]] virtual bool subentry_by_id(int key_pos, const char* key, int first, int count,
                                            const std::vector<uint32_t>& excluded,
                                            std::vector<std::string>* out, AceReporter* rep) = 0;
  // Fields first .. first + count - 1 and the id of every record whose `field` holds `value`,
  // less `excluded`, in record order. The number of rows, -1 on a failed lookup.
  [[nodiscard]] virtual int affected_relations(int field, const char* value, int first, int count,
                                               const std::vector<uint32_t>& excluded,
                                               std::vector<std::vector<std::string>>* rows,
                                               std::vector<uint32_t>* ids, AceReporter* rep) = 0;
  // The ids of the records whose `field` holds `value`; -1 on a failed lookup.
  [[nodiscard]] virtual int records_by_id(int field, const char* value, std::vector<uint32_t>* ids,
                                          AceReporter* rep) = 0;
  // The id of the first record whose fields first + offsets[i] hold values[i]; 0 for none, -1
  // on failure.
  [[nodiscard]] virtual long long unrolled_record_id(int first, const char* const* values, int n,
                                                     const int* offsets, AceReporter* rep) = 0;

  void retain() { ++refs_; }
  // Drops one reference; the last one deletes the adapter.
  void release() {
    if (--refs_ <= 0) delete this;
  }

 private:
  int refs_ = 1;
};

#pragma once
// A built multi-table base seen through the completer's lookups. The adapter holds one reference
// of the base for its own life.
//
//   DamoMainBase* main = new DastMainBase(base);   // base retained
//   completer.set_main_base(main);                 // the completer takes its own reference
//   main->release();

#include "kernel/damo/damo_main_base.h"

class DastBase;

class DastMainBase : public DamoMainBase {
 public:
  explicit DastMainBase(DastBase* base);
  ~DastMainBase() override;

  bool subentry_by_id(int key_pos, const char* key, int first, int count,
                      const std::vector<uint32_t>& excluded, std::vector<std::string>* out,
                      AceReporter* rep) override;
  int affected_relations(int field, const char* value, int first, int count,
                         const std::vector<uint32_t>& excluded,
                         std::vector<std::vector<std::string>>* rows, std::vector<uint32_t>* ids,
                         AceReporter* rep) override;
  int records_by_id(int field, const char* value, std::vector<uint32_t>* ids,
                    AceReporter* rep) override;
  long long unrolled_record_id(int first, const char* const* values, int n, const int* offsets,
                               AceReporter* rep) override;

 private:
  DastBase* base_;
};

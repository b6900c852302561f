/*
 * Forwards the completer's lookups to a built base and copies the answers into standard
 * containers. The lookups that return lists work in an arena local to the call, so their results
 * must be copied before it ends.
 */
#include "kernel/dast/build/dast_main_base.h"

#include "kernel/ace/ace_attach.h"
#include "kernel/dast/field/dast_base.h"

// The reference taken here is given back in the destructor; `base` must not be null.
DastMainBase::DastMainBase(DastBase* base) : base_(base) {
  base_->retain();
}

DastMainBase::~DastMainBase() {
  base_->destroy();
}

bool DastMainBase::subentry_by_id(int key_pos, const char* key, int first, int count,
                                  const std::vector<uint32_t>& excluded,
                                  std::vector<std::string>* out, AceReporter* rep) {
  AceAttach arena;
  const char** texts = base_->get_subentry_by_id(key_pos, key, first, count, excluded.data(),
                                                 static_cast<int>(excluded.size()), &arena, rep);
  if (!texts) return false;
  // Reached on success only, so a failed lookup leaves `out` as it was.
  out->assign(texts, texts + count);
  return true;
}

// rows[i] and ids[i] describe the same record. A negative result skips the loop, so both outputs
// are empty after a failure.
int DastMainBase::affected_relations(int field, const char* value, int first, int count,
                                     const std::vector<uint32_t>& excluded,
                                     std::vector<std::vector<std::string>>* rows,
                                     std::vector<uint32_t>* ids, AceReporter* rep) {
  AceAttach arena;
  const char*** found = nullptr;
  uint32_t* found_ids = nullptr;
  int n =
      base_->get_affected_relations(field, value, first, count, &found, &found_ids, excluded.data(),
                                    static_cast<int>(excluded.size()), &arena, rep);
  rows->clear();
  ids->clear();
  for (int i = 0; i < n; ++i) {
    rows->emplace_back(found[i], found[i] + count);
    ids->push_back(found_ids[i]);
  }
  return n;
}

// Hands on the ids as the base lists them, neither sorted nor freed of the 0 that marks a frequent
// value.
int DastMainBase::records_by_id(int field, const char* value, std::vector<uint32_t>* ids,
                                AceReporter* rep) {
  AceAttach arena;
  uint32_t* found = nullptr;
  int n = base_->get_records_by_id(field, value, &found, &arena, rep);
  ids->clear();
  if (n > 0) ids->assign(found, found + n);
  return n;
}

long long DastMainBase::unrolled_record_id(int first, const char* const* values, int n,
                                           const int* offsets, AceReporter* rep) {
  return base_->get_unrolled_record_id(first, values, n, offsets, rep);
}

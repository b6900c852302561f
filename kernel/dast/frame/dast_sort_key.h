#pragma once
// Sort keys of a base field: per record an unsigned number whose order is the order of the
// record's value in the field's collation. A key is a function, the data it reads and a third
// value (the number of keys, or for instant keys the key of the last main base id); the field
// makes it in the caller's arena (`DastBaseField::get_sort_key`) and a sort compares records by
// it through `AceKeyWrapperCompare`.
//
//   AceCompareFunction* cmp = field->get_compare_function(ids, n, &arena, 0, nullptr, nullptr,
//                                                         rep);
//   std::stable_sort(ids, ids + n, [&](uint32_t a, uint32_t b) { return cmp->cmp(a, b) < 0; });

#include <cstdint>

#include "kernel/ace/ace_compare.h"
#include "kernel/ace/ace_two_step_array.h"

// The key table of a step key: the keys of the records from the first to the last one sorted,
// in pages of 256 made when first written or read (a read page is all zeros).
using DastKeyTable = TwoStepArray<uint32_t>;

struct DastSortKey {
  using Function = uint32_t (*)(uint32_t record, const void* data, uint32_t third);

  // A step key reads its table in place: sorts call this for every comparison.
  uint32_t key(uint32_t record) const {
    if (!table) return function(record, data, third);
    const int64_t offset = static_cast<int64_t>(record) - table->lo;
    if (offset < 0 || record > static_cast<uint32_t>(table->hi)) return 0;
    const uint32_t* page = table->pages[offset >> DastKeyTable::kPageShift];
    return page ? page[offset & (DastKeyTable::kPageSize - 1)] : 0;
  }

  Function function = nullptr;
  const void* data = nullptr;
  uint32_t third = 0;
  const DastKeyTable* table = nullptr;  // set for a step key (then `data` too)
};

// Compares two records by their keys, each capped at 0x7FFFFFFF so that "no key" (0xFFFFFFFF)
// and every key past the cap tie at the end.
class AceKeyWrapperCompare final : public AceCompareFunction {
 public:
  static constexpr uint32_t kCap = 0x7FFFFFFFu;

  explicit AceKeyWrapperCompare(const DastSortKey* key) : key_(key) {}
  int cmp(uint32_t a, uint32_t b) override {
    uint32_t ka = key_->key(a), kb = key_->key(b);
    if (ka > kCap) ka = kCap;
    if (kb > kCap) kb = kCap;
    return kb < ka ? 1 : ka < kb ? -1 : 0;
  }
  const DastSortKey* key() const { return key_; }

 private:
  const DastSortKey* key_;
};

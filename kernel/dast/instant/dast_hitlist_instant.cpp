/*
 * Works out the record ranges of all entries in the constructor and passes them to the
 * HitListGroup base, which does the walking. The base starts with a null source because the ranges
 * exist only after the loop; reset_source then supplies them.
 */
#include "kernel/dast/instant/dast_hitlist_instant.h"

#include <vector>

#include "kernel/dast/field/dast_field_ext.h"

HitListInstantInterval::HitListInstantInterval(const uint32_t* entries, int n,
                                               const uint32_t* boundaries, uint32_t built,
                                               DastInstantFieldExt* ext, uint32_t offset, int qual,
                                               int weight, uint64_t mask, int slot, int order_key,
                                               int order_key2)
    : HitListGroup(nullptr, 0, kStartEnd, qual, weight, mask, slot, order_key, order_key2) {
  std::vector<uint32_t> bounds;
  for (int i = 0; i < n; ++i) {
    uint32_t lo, hi;
    if (entries[i] < built) {
      lo = boundaries[entries[i]];
      // An entry ends where the next begins, so boundaries needs built + 1 values.
      hi = boundaries[entries[i] + 1];
    } else {
      lo = ext->get_start_record_id(entries[i]);
      hi = ext->get_end_record_id(entries[i]);
      if (lo == DastInstantFieldExt::kNone || hi == DastInstantFieldExt::kNone) continue;
    }
    if (lo >= hi) continue;
    lo += offset;
    hi += offset;
    // Neighbouring entries make one range.
    if (!bounds.empty() && bounds.back() >= lo) {
      // The end only ever grows: after [10, 20), a range [12, 15) changes nothing, while [20, 25)
      // extends it to [10, 25).
      if (hi > bounds.back()) bounds.back() = hi;
      continue;
    }
    bounds.push_back(lo);
    bounds.push_back(hi);
  }
  // The source arena: `arena` is the views' and is released by each.
  uint32_t* pairs = source_arena_.alloc_array<uint32_t>(static_cast<int64_t>(bounds.size()) + 1);
  for (size_t i = 0; i < bounds.size(); ++i) pairs[i] = bounds[i];
  reset_source(pairs, static_cast<int>(bounds.size()));
}

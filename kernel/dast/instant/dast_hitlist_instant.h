#pragma once
// The hit list of an interval field's candidate whose entries run on into the instant field
// extension: built entries take their records from the field's boundaries, instant entries
// from the extension's record ranges (clamped to the activated snapshot and from-limit). The
// ranges are made once, in the list's own arena, and walked as a range group: every range.

#include <cstdint>

#include "kernel/dast/field/dast_hitlist.h"

class DastInstantFieldExt;

class HitListInstantInterval : public HitListGroup {
 public:
  // `entries` ascending; those below `built` index `boundaries`, the others the extension.
  // Every record is moved by `offset`.
  HitListInstantInterval(const uint32_t* entries, int n, const uint32_t* boundaries, uint32_t built,
                         DastInstantFieldExt* ext, uint32_t offset, int qual, int weight,
                         uint64_t mask, int slot, int order_key, int order_key2);
};

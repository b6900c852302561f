#pragma once
// A stretch of query parts that a free-form evaluation treats on its own: region detection
// lists the candidates, the evaluation of one region numbers its parts from `from`. While
// regions are being detected `to` is the last part (inclusive); once a region is accepted it
// is the first part after it.

#include <cstdint>

struct DareFlexRegion {
  DareFlexRegion(int from, int to, int score, uint64_t mask)
      : from(from), to(to), score(score), hit_mask(mask) {}
  // The four values of `other`, unlinked.
  explicit DareFlexRegion(const DareFlexRegion* other)
      : from(other->from), to(other->to), score(other->score), hit_mask(other->hit_mask) {}

  DareFlexRegion* next = nullptr;
  int from;
  int to;
  int score;          // -1 while it must be recomputed
  uint64_t hit_mask;  // base field ids (modulo 64) with a non-zero quality in the region
};

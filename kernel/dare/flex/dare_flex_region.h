#pragma once
// A stretch of query parts that a free-form evaluation treats on its own: region detection
// lists the candidates, the evaluation of one region numbers its parts from `from`. While
// regions are being detected `to` is the last part (inclusive); once a region is accepted it
// is the first part after it.

#include <algorithm>
#include <cstdint>
#include <vector>

struct DareFlexRegion {
  DareFlexRegion(int from, int to, int score, uint64_t mask)
      : from(from), to(to), score(score), hit_mask(mask) {}
  // The four values of `other`, unlinked.
  explicit DareFlexRegion(const DareFlexRegion* other)
      : from(other->from), to(other->to), score(other->score), hit_mask(other->hit_mask) {}

  // Widens the (inclusive) region by `padding` parts on both sides within the query.
  void add_padding(int padding, int num_parts) {
    from = std::max(0, from - padding);
    to = std::min(to + padding, num_parts - 1);
  }
  // Cuts used parts off both ends; a used part left inside empties the region (to = from - 1).
  // The parts cut plus the used parts inside; the score is to be recomputed when not 0.
  int separate(const std::vector<bool>& used) {
    int cut = 0;
    while (from <= to && used[static_cast<size_t>(from)]) ++from, ++cut;
    while (to >= from && used[static_cast<size_t>(to)]) --to, ++cut;
    int inside = 0;
    for (int p = from; p <= to; ++p) inside += used[static_cast<size_t>(p)] ? 1 : 0;
    if (inside) to = from - 1;
    if (cut + inside) score = -1;
    return cut + inside;
  }
  bool empty() const { return to < from; }

  DareFlexRegion* next = nullptr;
  int from;
  int to;
  int score;          // -1 while it must be recomputed
  uint64_t hit_mask;  // base field ids (modulo 64) with a non-zero quality in the region
};

// The limits of one region detection, taken from the trace values for that detection only.
struct DareFlexRegionLimits {
  static constexpr int kMaxParts = 64;
  // MAX_REGION_SIZE (0: 20, at most 64), REGION_PADDING (cut so that a padded region spans at
  // most 64 parts) and FED_MAX_REGION (0: the configuration's number of regions, 1 for 0 or 1;
  // negative: no limit) as given; nothing is written back.
  static DareFlexRegionLimits of(int max_size, int padding, int max_regions, int config_regions) {
    DareFlexRegionLimits l;
    l.max_size = max_size == 0 ? 20 : std::min(max_size, kMaxParts);
    l.padding = std::max(padding, 0);
    if (l.max_size + 2 * l.padding > kMaxParts)
      l.padding = std::max(0, (kMaxParts - l.max_size) / 2);
    l.regions = max_regions != 0 ? max_regions : config_regions > 1 ? config_regions : 1;
    return l;
  }
  int max_size = 20;
  int padding = 0;
  int regions = 1;  // negative: no limit
};

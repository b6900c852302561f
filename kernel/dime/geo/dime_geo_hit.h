#pragma once
// The score settings of one call mode that the GEOMETRIC and QUADTREE methods share: the hit
// circle (a distance that still scores 255) and the half distance (the distance that scores
// 127), their option rows and the pair a call mode takes.

#include <array>
#include <cstdint>

#include "kernel/dast/frame/dast_options.h"
#include "kernel/dime/frame/dime_option_table.h"
#include "kernel/dime/geo/dime_geo_levels.h"

struct DimeGeoHit {
  int32_t hit_circle = 0;
  int32_t half_dist = 0;
  bool operator==(const DimeGeoHit&) const = default;
};

// The settings of `call` in options `o` (DimeGeoHit members approx, complete, detect, exact):
// EXACT, COMPLETE and DETECT their own, DETECT0..DETECT9 the process-wide level of their
// number (read once, as one pair), any other mode approx's.
template <class O>
DimeGeoHit dime_geo_hit_of(const O& o, DastOptions::Call call) {
  switch (call) {
    case DastOptions::EXACT:
      return o.exact;
    case DastOptions::COMPLETE:
      return o.complete;
    case DastOptions::DETECT:
      return o.detect;
    default:
      break;
  }
  const int level = static_cast<int>(call) - static_cast<int>(DastOptions::DETECT0);
  if (level >= 0 && level < kDimeGeoDetectLevels) {
    const DimeGeoDetectHit hit = get_geo_detect_hit(level)->load();
    return {hit.hit_circle, hit.half_dist};
  }
  return o.approx;
}

// The option rows of the approx, complete and detect pairs of `O`, in the order of the saved
// block (half distance, then hit circle, of each); on the parser the three half distances
// stand at `first`..`first + 2`, the hit circles after them.
template <class O>
constexpr std::array<DimeOptionField, 6> dime_geo_hit_rows(int first) {
  using Hit = DimeGeoHit;
  return {
      dime_int<&O::approx, &Hit::half_dist>("half_approx", 100,
                                            "Half distance in units to use in approx mode")
          .at_place(first),
      dime_int<&O::approx, &Hit::hit_circle>(
          "hitcircle_approx", 0, "Distance in units that is still a perfect hit in approx mode")
          .at_place(first + 3),
      dime_int<&O::complete, &Hit::half_dist>("half_complete", 500,
                                              "Half distance in units to use in complete mode")
          .at_place(first + 1),
      dime_int<&O::complete, &Hit::hit_circle>(
          "hitcircle_complete", 0, "Distance in units that is still a perfect hit in complete mode")
          .at_place(first + 4),
      dime_int<&O::detect, &Hit::half_dist>("half_detect", 1000,
                                            "Half distance in units to use in detect mode")
          .at_place(first + 2),
      dime_int<&O::detect, &Hit::hit_circle>(
          "hitcircle_detect", 0, "Distance in units that is still a perfect hit in detect mode")
          .at_place(first + 5),
  };
}

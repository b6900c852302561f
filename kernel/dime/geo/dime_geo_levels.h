#pragma once
// The process-wide geo detection levels: ten pairs {hit circle, half distance} in grid units
// that the custom detection modes DETECT0 .. DETECT9 of the geometric and grid methods use.
// The faces set them while recall threads may read them, so every value is read and written
// atomically; a recall takes a level's pair once (`DimeGeoDetectHit::load`) and uses those
// two values throughout, so one evaluation never mixes two settings of one value.

#include <cstdint>

struct DimeGeoDetectHit {
  int32_t hit_circle;
  int32_t half_dist;
  // Both values, each read atomically.
  DimeGeoDetectHit load() const;
};

inline constexpr int kDimeGeoDetectLevels = 10;

// Sets the half distance (hit circle) of level `index`; 0, or -1 and no change for an index
// outside 0..9.
[[nodiscard]] int set_geo_detect_half_dist(int index, int value);
int set_geo_detect_hit_circle(int index, int value);
// The entry of level `index`, null for an index outside 0..9. Read it through `load`.
[[nodiscard]] const DimeGeoDetectHit* get_geo_detect_hit(int index);
// The value, -1 for an index outside 0..9.
[[nodiscard]] int get_geo_detect_half_dist(int index);
int get_geo_detect_hit_circle(int index);

/*
 * Keeps the table of detection levels in one process-wide array and passes its reads and writes
 * through two small helpers with relaxed atomic access. The setters differ only in the member
 * pointer they hand over, and the getters turn the null of an unknown index into -1.
 */
#include "kernel/dime/geo/dime_geo_levels.h"

#include <atomic>

namespace {

// Constant-initialised: readable from any static initialiser.
DimeGeoDetectHit geo_detect_hits[kDimeGeoDetectLevels] = {
    {0, 1}, {0, 2}, {0, 5}, {0, 10}, {0, 20}, {0, 50}, {0, 100}, {0, 200}, {0, 500}, {0, 1000}};

// `atomic_ref<int32_t>` needs a non-const reference, hence the cast; nothing is written. Relaxed
// order is enough because no other data is published through these values.
int32_t load_value(const int32_t& value) {
  return std::atomic_ref<int32_t>(const_cast<int32_t&>(value)).load(std::memory_order_relaxed);
}

int store_value(int index, int32_t DimeGeoDetectHit::*member, int value) {
  if (index < 0 || index >= kDimeGeoDetectLevels) return -1;
  std::atomic_ref<int32_t>(geo_detect_hits[index].*member).store(value, std::memory_order_relaxed);
  return 0;
}

}  // namespace

DimeGeoDetectHit DimeGeoDetectHit::load() const {
  return {load_value(hit_circle), load_value(half_dist)};
}

int set_geo_detect_half_dist(int index, int value) {
  return store_value(index, &DimeGeoDetectHit::half_dist, value);
}

int set_geo_detect_hit_circle(int index, int value) {
  return store_value(index, &DimeGeoDetectHit::hit_circle, value);
}

const DimeGeoDetectHit* get_geo_detect_hit(int index) {
  if (index < 0 || index >= kDimeGeoDetectLevels) return nullptr;
  return &geo_detect_hits[index];
}

int get_geo_detect_half_dist(int index) {
  const DimeGeoDetectHit* hit = get_geo_detect_hit(index);
  return hit ? load_value(hit->half_dist) : -1;
}

int get_geo_detect_hit_circle(int index) {
  const DimeGeoDetectHit* hit = get_geo_detect_hit(index);
  return hit ? load_value(hit->hit_circle) : -1;
}

#pragma once
// Level maps and interval lists for tests: a map held by one test reference, and an interval
// list from its boundaries.

#include <cstdint>
#include <memory>
#include <vector>

#include "kernel/dast/records/dast_info_map.h"
#include "kernel/dast/records/dast_interval.h"
#include "testing/succeeded.h"

namespace dast_maps {

// Releases the test's reference at scope end.
struct MapDeleter {
  void operator()(DastInfoMap* m) const {
    if (m) m->release();
  }
};
using MapPtr = std::unique_ptr<DastInfoMap, MapDeleter>;

// Every boundary kept, repeats too.
inline DastInterval interval_of(const std::vector<uint32_t>& boundaries) {
  DastInterval list;
  for (uint32_t b : boundaries) EXPECT_SETUP(list.add(b, true));
  return list;
}

}  // namespace dast_maps

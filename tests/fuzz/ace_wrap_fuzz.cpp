// libFuzzer target: arbitrary bytes loaded as a persisted object by reading, by mapping, from a
// buffer and through the read factories; once as they are and once behind a valid version
// stamp, so the object's own blocks get fuzzed too.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "testing/persisted_sample.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  load_arbitrary_bytes(data, size);
  std::vector<uint8_t> stamped(size + 4);
  const uint8_t stamp[4] = {0x5A, 0x00, 0x08, 0xFF};
  std::memcpy(stamped.data(), stamp, 4);
  if (size) std::memcpy(stamped.data() + 4, data, size);
  load_arbitrary_bytes(stamped.data(), stamped.size());
  return 0;
}

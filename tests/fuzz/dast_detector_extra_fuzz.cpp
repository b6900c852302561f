// libFuzzer target for detector extra files: the input is the file (see
// testing/detector_extra_fuzz.h). The seeds in corpus/dast_detector_extra_fuzz hold plain lines,
// lines of other fields, bars in entries, CR line ends and malformed lines.

#include <cstddef>
#include <cstdint>

#include "testing/detector_extra_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  detector_extra_fuzz::run(data, size);
  return 0;
}

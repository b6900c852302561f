// libFuzzer target for assessment rule files: the input is the file (see
// testing/assess_rules_fuzz.h). The seeds in corpus/dare_assess_rules_fuzz hold a file of each
// format, one with entities, and refused ones.

#include <cstddef>
#include <cstdint>

#include "testing/assess_rules_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  assess_rules_fuzz::run(data, size);
  return 0;
}

// libFuzzer target for session template texts: the input is the text (see
// testing/session_template_fuzz.h). The seeds in corpus/dare_session_config_fuzz hold the
// templates of the tests: fields, combinations, sort blocks, and refused ones.

#include <cstddef>
#include <cstdint>

#include "testing/session_template_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  session_template_fuzz::run(data, size);
  return 0;
}

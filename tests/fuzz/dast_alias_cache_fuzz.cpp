// libFuzzer target for alias cache files of scripted alias generators: the input is the file
// (see testing/alias_cache_fuzz.h). The seeds in corpus/dast_alias_cache_fuzz hold plain lines,
// strings without aliases, a line of 256 aliases, CR line ends and malformed lines.

#include <cstddef>
#include <cstdint>

#include "testing/alias_cache_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  alias_cache_fuzz::run(data, size);
  return 0;
}

// libFuzzer target: the input is a packed shared memory (see testing/file_map_sample.h), unpacked
// into chunk files in a fresh folder, attached with every structure and read within everything
// it publishes; a broken promise aborts like a crash. The seeds in corpus/ace_file_map_fuzz are
// memories made by the real writers (scripts/dev.sh corpus writes them).

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "testing/file_map_sample.h"
#include "testing/temp_dir.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TempDir dir;
  std::string base = dir.file("m");
  if (file_map_sample::unpack(data, size, base) == 0) return 0;
  file_map_sample::Outcome outcome = file_map_sample::read_all(base);
  if (!outcome.fault.empty()) {
    std::fprintf(stderr, "shared memory: %s\n", outcome.fault.c_str());
    std::abort();
  }
  return 0;
}

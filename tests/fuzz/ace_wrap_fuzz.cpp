// libFuzzer target: the first byte picks a saved format (see testing/saved_formats.h), the rest
// is loaded as that format by stream, from a buffer and by mapping, then used; a broken promise
// of the reader aborts like a crash. The seeds in corpus/ace_wrap_fuzz hold one valid file of
// every format (scripts/dev.sh corpus writes them).

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "testing/saved_formats.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const saved_formats::Format* format = saved_formats::format_of(data[0]);
  if (!format) return 0;
  const char* path = saved_formats::scratch_path();
  if (!saved_formats::write_file(path, data + 1, size - 1)) return 0;
  saved_formats::Outcome outcome = format->load(data + 1, size - 1, path);
  if (!outcome.fault.empty()) {
    std::fprintf(stderr, "%s: %s\n", format->name, outcome.fault.c_str());
    std::abort();
  }
  return 0;
}

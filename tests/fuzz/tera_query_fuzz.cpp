// libFuzzer target for queries of the word indexes: the first byte picks the recall mode, the
// rest is the query text (see testing/query_fuzz.h). The seeds in corpus/tera_query_fuzz hold
// plain words, typos and patterns with sets and many stars.

#include <cstddef>
#include <cstdint>

#include "testing/query_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  query_fuzz::run(data, size);
  return 0;
}

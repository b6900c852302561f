// Distance tables over 8 blocks per instruction. This source alone is compiled for AVX-512F; the
// dispatcher calls it only on processors that have it.

#include "kernel/tera/tera_tableau_multi_impl.h"

#if defined(__x86_64__)

namespace {
typedef uint64_t Vec8 __attribute__((vector_size(64), may_alias));
}  // namespace

int tera_multi_avx512(const TeraMultiJob& job) {
  tera_multi_vector<Vec8, 8>(job);
  return 0;
}

#endif

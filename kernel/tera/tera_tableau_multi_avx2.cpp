// Distance tables over 4 blocks per instruction. This source alone is compiled for AVX2; the
// dispatcher calls it only on processors that have it.

#include "kernel/tera/tera_tableau_multi_impl.h"

#if defined(__x86_64__)

namespace {
typedef uint64_t Vec4 __attribute__((vector_size(32), may_alias));
}  // namespace

int tera_multi_avx2(const TeraMultiJob& job) {
  tera_multi_vector<Vec4, 4>(job);
  return 0;
}

#endif

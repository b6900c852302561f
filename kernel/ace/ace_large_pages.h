#pragma once
// A hint that a large table read at random should sit on large pages, where the system gives
// them on request: with small pages a probe into hundreds of megabytes misses the address
// cache as well as the data cache, a cost that grows with the table. Only whole large pages
// inside the block are asked for, and only before the block is first written (pages already
// touched keep their size). Elsewhere, or where the system refuses, the block works as it is.
//
//   std::unique_ptr<uint64_t[]> words(new uint64_t[n]);   // not yet written
//   ace_advise_large_pages(words.get(), n * sizeof(uint64_t));
//   std::fill(words.get(), words.get() + n, 0);

#include <cstddef>
#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#endif

inline void ace_advise_large_pages(void* data, size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  constexpr uintptr_t kLarge = uintptr_t{1} << 21;
  if (!data || bytes < 2 * kLarge) return;
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + kLarge - 1) & ~(kLarge - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + bytes) & ~(kLarge - 1);
  if (end > begin) (void)madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)data;
  (void)bytes;
#endif
}

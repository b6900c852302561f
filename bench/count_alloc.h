#pragma once
// Counts the heap allocations of the process: malloc, calloc, realloc and aligned allocation
// are taken over here and passed on to the C library's own, so every operator new and every
// system block of the kernel allocator is counted. Include in exactly one translation unit of
// a benchmark program; read `alloc_count()` before and after the code measured.

#include <malloc.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);
}

inline std::atomic<uint64_t> g_alloc_count{0};

inline uint64_t alloc_count() {
  return g_alloc_count.load(std::memory_order_relaxed);
}

extern "C" {
void* malloc(size_t n) {
  g_alloc_count.fetch_add(1, std::memory_order_relaxed);
  return __libc_malloc(n);
}
void* calloc(size_t n, size_t size) {
  g_alloc_count.fetch_add(1, std::memory_order_relaxed);
  return __libc_calloc(n, size);
}
void* realloc(void* p, size_t n) {
  g_alloc_count.fetch_add(1, std::memory_order_relaxed);
  return __libc_realloc(p, n);
}
void* memalign(size_t align, size_t n) {
  g_alloc_count.fetch_add(1, std::memory_order_relaxed);
  return __libc_memalign(align, n);
}
void* aligned_alloc(size_t align, size_t n) {
  return memalign(align, n);
}
int posix_memalign(void** out, size_t align, size_t n) {
  void* p = memalign(align, n);
  if (!p) return 12;  // ENOMEM
  *out = p;
  return 0;
}
void free(void* p) {
  __libc_free(p);
}
}

#pragma once
// Bytes of heap in use now: the sanitizer allocator's own count when a sanitizer runtime is
// linked (its allocator bypasses malloc's statistics), else malloc's. For tests that check what
// a structure keeps, by the difference of two readings.

#include <malloc.h>

#include <cstddef>

extern "C" size_t __sanitizer_get_current_allocated_bytes() __attribute__((weak));

inline size_t heap_bytes_in_use() {
  if (__sanitizer_get_current_allocated_bytes) return __sanitizer_get_current_allocated_bytes();
  const struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
}

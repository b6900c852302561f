#pragma once
// The stable sort of session results: a merge sort that takes the left element whenever the
// comparison is not positive, so equal elements keep their order. Results are re-sorted key
// after key by clients (a sort by collation, then by frequency), which only works when ties
// keep the order of the previous pass.

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "kernel/ace/ace_attach.h"

template <class T, class Cmp>
void dast_stable_sort(T* array, int64_t count, Cmp cmp) {
  static_assert(std::is_trivially_copyable_v<T>);
  if (count < 2) return;
  AceAttach scratch;
  T* buffer = scratch.alloc_array<T>(count);
  // Bottom-up: runs of width w are merged pairwise from `from` into `to`, then swapped.
  T* from = array;
  T* to = buffer;
  for (int64_t width = 1; width < count; width *= 2) {
    for (int64_t lo = 0; lo < count; lo += 2 * width) {
      int64_t mid = lo + width < count ? lo + width : count;
      int64_t hi = lo + 2 * width < count ? lo + 2 * width : count;
      int64_t i = lo, j = mid, k = lo;
      while (i < mid && j < hi) to[k++] = cmp(&from[i], &from[j]) <= 0 ? from[i++] : from[j++];
      while (i < mid) to[k++] = from[i++];
      while (j < hi) to[k++] = from[j++];
    }
    T* t = from;
    from = to;
    to = t;
  }
  if (from != array)
    std::memcpy(static_cast<void*>(array), from, static_cast<size_t>(count) * sizeof(T));
}

#pragma once
// Counted arrays of the general allocator: the candidate and suggestion arrays of a session
// result. The array records its element count in a header before the first element, so an
// array handed from one owner to another is freed without being told its length. Elements are
// trivially copyable and start as a default-constructed entry (a fresh status, an empty
// candidate, a suggestion without record).
//
//   DastCandidate* cands = dast_array_new<DastCandidate>(n);
//   ...
//   result->set_field_alts(n, cands, field, 0);  // the result owns it now

#include <cstdint>
#include <new>
#include <type_traits>

#include "kernel/ace/ace_alloc.h"

struct DastArrayHeader {
  int64_t count;
  int64_t size;  // bytes of one element
};
static_assert(sizeof(DastArrayHeader) % 8 == 0);

// `count` default-constructed elements; null for a count of 0 or less.
template <class T>
[[nodiscard]] T* dast_array_new(int64_t count) {
  static_assert(std::is_trivially_copyable_v<T>);
  if (count <= 0) return nullptr;
  auto* head = static_cast<DastArrayHeader*>(
      ace_alloc(sizeof(DastArrayHeader) + static_cast<unsigned long>(count) * sizeof(T), 0));
  head->count = count;
  head->size = static_cast<int64_t>(sizeof(T));
  T* array = reinterpret_cast<T*>(head + 1);
  for (int64_t i = 0; i < count; ++i) new (array + i) T();
  return array;
}

// The element count recorded for `array` (0 for null).
template <class T>
int64_t dast_array_count(const T* array) {
  return array ? reinterpret_cast<const DastArrayHeader*>(array)[-1].count : 0;
}

// Frees the array itself (not what its elements point to); null does nothing.
template <class T>
void dast_array_delete(T* array) {
  if (array) ace_delete(reinterpret_cast<DastArrayHeader*>(array) - 1);
}

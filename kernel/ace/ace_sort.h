#pragma once
// The library's own sorting and searching: quicksorts that differ in what they sort and in how
// they treat equal keys, a counting bucket sort, an MSB-first radix sort over several keys with
// a partial-sort limit, binary searches that report the insertion point, union-find over
// integer arrays and the removal of duplicates from sorted id lists. None of the sorts is
// stable. The quicksorts allocate nothing and recurse on one part only, so equal keys and
// sorted input cannot make them quadratic in depth.

#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

#include "kernel/ace/ace_attach.h"

// Comparators return <0, 0 or >0 when the first argument sorts before, with or after the second.
using AcePtrCmp = int (*)(const void* a, const void* b);
using AcePtrCtxCmp = int (*)(const void* a, const void* b, void* context);

// Sorts an array of pointers; the pivot is the element at 1346245787 mod count.
int qsortp(void** array, unsigned count, AcePtrCmp cmp);
int qsorta(void** array, unsigned count, AcePtrCtxCmp cmp, void* context);

namespace ace_sort_detail {

// Insertion sort of 2 to 6 elements: each new element moves left past every element that does
// not sort strictly before it, so equal elements end in reverse order.
template <class T, class Before>
void insertion(T* a, int64_t n, Before before) {
  for (int64_t k = 1; k < n; ++k) {
    T x = a[k];
    int64_t pos = k;
    while (pos > 0 && !before(a[pos - 1], x)) {
      a[pos] = a[pos - 1];
      --pos;
    }
    a[pos] = x;
  }
}

// One partition around the element at `pivot_index`: returns the end of the left part in `*i`
// and the start of the right part (behind the run of equal elements) in `*k`. `stays_left`
// decides for one element; `equal` finds the run after the pivot.
template <class T, class StaysLeft, class Equal>
void partition(T* a, int64_t n, int64_t pivot_index, StaysLeft stays_left, Equal equal,
               int64_t* left_end, int64_t* right_start) {
  const int64_t last = n - 1;
  T pivot = a[pivot_index];
  a[pivot_index] = a[last];
  int64_t i = 0, j = last;
  while (i < j) {
    if (stays_left(a[i], pivot)) {
      ++i;
    } else {
      --j;
      std::swap(a[i], a[j]);
    }
  }
  a[last] = a[i];
  a[i] = pivot;
  int64_t k = i + 1;
  while (k < n && equal(a[k], pivot)) ++k;
  *left_end = i;
  *right_start = k;
}

}  // namespace ace_sort_detail

// Sorts values by cmp(a, b, context); the pivot is the middle element.
template <class T, class C>
int qsortta(T* array, unsigned count, int (*cmp)(T, T, const C*), const C* context) {
  static_assert(std::is_trivially_copyable_v<T>);
  int64_t n = count;
  auto before = [&](const T& x, const T& y) { return cmp(x, y, context) < 0; };
  auto equal = [&](const T& x, const T& y) { return cmp(x, y, context) == 0; };
  while (n > 6) {
    int64_t i, k;
    ace_sort_detail::partition(array, n, n / 2, before, equal, &i, &k);
    qsortta(array, static_cast<unsigned>(i), cmp, context);  // left recursively
    array += k;                                              // right iteratively
    n -= k;
  }
  if (n >= 2) ace_sort_detail::insertion(array, n, before);
  return 0;
}

// Sorts elements of any size by cmp(&a, &b, context). Equal keys alternate sides level by
// level: while `flag` is set an element equal to the pivot stays left.
template <class T>
int qsortsa(T* array, int64_t count, int (*cmp)(T*, T*, void*), void* context, int flag = 0) {
  static_assert(std::is_trivially_copyable_v<T>);
  auto before = [&](T& x, T& y) { return cmp(&x, &y, context) < 0; };
  if (count <= 6) {
    if (count >= 2) ace_sort_detail::insertion(array, count, before);
    return 0;
  }
  auto stays_left = [&](T& x, T& y) { return cmp(&x, &y, context) < (flag ? 1 : 0); };
  auto equal = [&](T& x, T& y) { return cmp(&x, &y, context) == 0; };
  int64_t i, k;
  ace_sort_detail::partition(array, count, count / 2, stays_left, equal, &i, &k);
  qsortsa(array, i, cmp, context, !flag);
  qsortsa(array + k, count - k, cmp, context, !flag);
  return 0;
}

// Callback of AceSearch::qsort: positions (base + i, base + j) were exchanged.
using AceExchange = void (*)(int64_t i, int64_t j, void* context);

class AceSearch {
 public:
  // Sorts values by their own "<", reporting every exchange to `exchange` so the caller can
  // apply it to a parallel array. Pivot: median of first, middle and last. When a partition
  // comes out lopsided (left part at most a sixteenth) every value equal to the pivot is
  // gathered and leaves the sort, so runs of equal keys cannot make it quadratic.
  template <class T>
  static void qsort(T* a, int64_t count, int64_t base, AceExchange exchange, void* context,
                    int flag = 0) {
    static_assert(std::is_trivially_copyable_v<T>);
    auto swap_at = [&](int64_t i, int64_t j) {
      std::swap(a[i], a[j]);
      if (exchange) exchange(base + i, base + j, context);
    };
    while (count > 2) {
      T x = a[0], y = a[count / 2], z = a[count - 1];
      T pivot = x < y ? (y < z ? y : (x < z ? z : x)) : (x < z ? x : (y < z ? z : y));
      auto equal = [&](const T& v) { return !(v < pivot) && !(pivot < v); };
      int64_t i = 0, j = count;
      while (i < j) {
        bool left = flag ? !(pivot < a[i]) : a[i] < pivot;
        if (left) {
          ++i;
        } else {
          --j;
          if (i != j) swap_at(i, j);
        }
      }
      int64_t rest = i;  // start of the part still to sort on the right
      if (i > count / 16) {
        while (rest < count && equal(a[rest])) ++rest;
      } else {
        while (rest < count && equal(a[rest])) ++rest;
        for (int64_t e = count - 1; e > rest; --e) {
          if (!equal(a[e])) continue;
          swap_at(rest, e);
          ++rest;
          while (rest < e && equal(a[rest])) ++rest;
        }
      }
      flag = !flag;
      qsort(a, i, base, exchange, context, flag);
      a += rest;
      base += rest;
      count -= rest;
    }
    if (count == 2 && a[1] < a[0]) swap_at(0, 1);
  }

  // The standard exchange callback: swaps two elements of the array passed as context.
  template <class T>
  static void lswap(int64_t i, int64_t j, void* context) {
    T* array = static_cast<T*>(context);
    std::swap(array[i], array[j]);
  }
};

// Three-way comparisons: 1, -1 or 0.
template <class T>
[[nodiscard]] int cmpI(T a, T b) {
  return a > b ? 1 : (a < b ? -1 : 0);
}
template <class T>
int qsort_cmp_int(const void* a, const void* b) {
  T x, y;
  std::memcpy(&x, a, sizeof x);
  std::memcpy(&y, b, sizeof y);
  return cmpI(x, y);
}

// Reorders by ascending key 0..n; -1 with the array unchanged when a key lies outside.
[[nodiscard]] int ace_bucket_sort(void** array, int64_t count, int64_t n, int (*key)(void*));

// Binary searches over ascending ranges: the index of an equal element, else of the last element
// below the key (lo - 1 when the key is below the whole range).
int64_t ace_bin_search(int64_t key, const int64_t* array, int64_t count);
int ace_bin_search(const char* key, char** array, int lo, int hi);
int64_t ace_bin_search(const void* key, void** array, unsigned lo, unsigned hi,
                       int (*cmp)(const void* key, const void* element));
int64_t ace_bin_search(const void* key, const void* base, unsigned lo, unsigned hi,
                       unsigned element_size, int (*cmp)(const void* key, const void* element));
// The same over [lo, hi) with compare(index) giving the key against the element at `index`
// (negative, 0 or positive).
template <class Compare>
int64_t ace_bin_search_by(int64_t lo, int64_t hi, const Compare& compare) {
  while (lo < hi) {
    int64_t mid = (lo + hi) / 2;
    int c = compare(mid);
    if (c > 0)
      lo = mid + 1;
    else if (c < 0)
      hi = mid;
    else
      return mid;
  }
  return lo - 1;
}

// A key of the radix sort: key(id, context) in 0..largest.
struct SortKey {
  int32_t (*key)(int32_t id, void* context);
  void* context;
  int32_t largest;
};

// One key of a radix sort; phases chain in key order, the first key most significant.
class RadixSortPhase {
 public:
  RadixSortPhase(int32_t (*key)(int32_t, void*), void* context, int32_t largest, int descending);
  RadixSortPhase(const SortKey& key, int descending);
  // A copy of `other` and its whole chain in `arena`, each descending flag XOR `descending`.
  RadixSortPhase(const RadixSortPhase& other, int descending, AceAttach* arena);

  static int32_t calculate_init_shift(int32_t largest);
  int add_key(const SortKey& key, int descending, AceAttach* arena);
  int add_key_chain(const RadixSortPhase& other, int descending, AceAttach* arena);
  int64_t int_sort(int32_t* ids, int64_t count, int64_t lo, int64_t hi, int32_t shift,
                   int32_t* scratch, int depth) const;

  int32_t shift;
  int32_t descending;
  int32_t (*key)(int32_t id, void* context);
  void* context;
  RadixSortPhase* next = nullptr;
};

// MSB-first radix sort of ids over a chain of keys; owns its phases and scratch arrays.
class RadixSort {
 public:
  int add_key(const SortKey& key, int descending);
  // Appends a copy of `other`'s chain; nothing when it has none.
  int add_key_chain(const RadixSort& other, int descending);
  // Afterwards positions lo..hi-1 hold, in order, exactly the ids a full sort puts there.
  int64_t lim_sort(int32_t* ids, int64_t count, int64_t lo, int64_t hi);
  const RadixSortPhase* first() const { return first_; }

 private:
  AceAttach arena_;
  RadixSortPhase* first_ = nullptr;
};

// Union-find over a caller's array cleared to 0: an entry of 0 marks a root; any other entry
// is one more than the element's parent, so element 0 can be a root as well.
int us_find(int32_t* array, int32_t element);
int us_union(int32_t* array, int32_t a, int32_t b);

// Weighted union-find: a negative entry marks a root and holds minus the set's weight; the
// smaller index becomes the root of a union. The array comes from ace_alloc (free with
// ace_delete), every entry -1.
[[nodiscard]] int32_t* us_init(int32_t n);
int32_t us_find_count(int32_t* array, int32_t element);
int us_union_count(int32_t* array, int32_t a, int32_t b, int32_t weight);

// Removes ids equal to the one kept just before them; the new count.
int dedup(uint32_t* ids, int count);
// Merges two ascending lists into `dest`; an id in both is written once. The dest count.
int dedup_merge(uint32_t* dest, int count_a, const uint32_t* a, int count_b, const uint32_t* b);

#pragma once
// Sparse array over an index range [lo, hi] (hi inclusive), in pages of 256 entries that are
// made on their first access, a read included, as copies of a page of default values. Serves
// ranges of hundreds of thousands of ids when few are touched; every page lives in the array's
// own arena and is freed at once with it. Entries are plain data, copied byte for byte. Pages
// are cut from runs taken at once, each run twice the last: a walk that touches pages at
// random makes a few allocations, not one per page.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "kernel/ace/ace_attach.h"

template <class T>
class TwoStepArray {
  static_assert(std::is_trivially_copyable_v<T>, "containers hold plain data");

 public:
  static constexpr int kPageShift = 8;
  static constexpr int kPageSize = 1 << kPageShift;

  TwoStepArray(int32_t lo, int32_t hi, const T& default_value) : lo(lo), hi(hi) {
    init(default_value);
  }

  // Same range and default; a copy of every page `other` has made, the others still missing.
  TwoStepArray(const TwoStepArray& other) : lo(other.lo), hi(other.hi) {
    init(other.default_page[0]);
    for (int64_t p = 0; p < num_pages; ++p)
      if (other.pages[p]) pages[p] = copy_page(other.pages[p]);
  }
  TwoStepArray& operator=(const TwoStepArray&) = delete;

  // Entry i, for reading and writing; the caller keeps i within [lo, hi].
  T& at(int32_t i) {
    int64_t offset = static_cast<int64_t>(i) - lo;
    T*& page = pages[offset >> kPageShift];
    if (!page) page = copy_page(default_page);
    return page[offset & (kPageSize - 1)];
  }

  // Combines `other` into this array entry by entry: entry = fn(entry, other's entry, default).
  // Pages that only `other` has are copied whole without calling fn; pages it lacks are
  // skipped. -1, changing nothing, when the ranges differ.
  template <class Fn>
  [[nodiscard]] int merge(const TwoStepArray& other, Fn&& fn) {
    if (lo != other.lo || hi != other.hi) return -1;
    const T fallback = default_page[0];
    for (int64_t p = 0; p < num_pages; ++p) {
      const T* theirs = other.pages[p];
      if (!theirs) continue;
      if (!pages[p]) {
        pages[p] = copy_page(theirs);
        continue;
      }
      T* mine = pages[p];
      for (int k = 0; k < kPageSize; ++k) mine[k] = fn(mine[k], theirs[k], fallback);
    }
    return 0;
  }

  T** pages = nullptr;  // ((hi - lo) >> 8) + 1 pointers, null until a page is made
  int64_t num_pages = 0;
  int32_t lo;
  int32_t hi;
  T* default_page = nullptr;
  AceAttach own;                  // page table, default page and every page
  AceAttach* alloc_arena = &own;  // where pages are made

 private:
  void init(const T& default_value) {
    int64_t span = static_cast<int64_t>(hi) - lo;
    num_pages = span < 0 ? 0 : (span >> kPageShift) + 1;
    pages = own.calloc_array<T*>(num_pages);
    default_page = own.alloc_array<T>(kPageSize);
    for (int k = 0; k < kPageSize; ++k) default_page[k] = default_value;
  }

  static constexpr int64_t kFirstRun = 4;
  static constexpr int64_t kLongestRun = 256;

  T* copy_page(const T* from) {
    if (run_left_ == 0) {
      // Never more pages than the range has left to make.
      run_pages_ = std::min(run_pages_ ? std::min(run_pages_ * 2, kLongestRun) : kFirstRun,
                            std::max<int64_t>(num_pages - pages_made_, 1));
      run_next_ = alloc_arena->alloc_array<T>(run_pages_ * kPageSize);
      run_left_ = run_pages_;
    }
    T* page = run_next_;
    run_next_ += kPageSize;
    --run_left_;
    ++pages_made_;
    std::memcpy(static_cast<void*>(page), from, sizeof(T) * kPageSize);
    return page;
  }

  T* run_next_ = nullptr;  // the next page of the current run
  int64_t run_left_ = 0;   // pages left in it
  int64_t run_pages_ = 0;  // the length of the current run
  int64_t pages_made_ = 0;
};

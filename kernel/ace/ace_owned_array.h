#pragma once
// The array of a loaded block: either owned (from ace_alloc, freed with the holder) or
// borrowed (pointing into a mapped file or a caller's buffer, which outlives the holder and is
// never freed here). Every block that a mapped load uses in place holds its arrays this way, so
// whether to free is decided in one place and a failed or repeated load cannot leak or free
// memory it does not own.
//
// It reads as the pointer it holds (indexing, arithmetic, comparison with null); changing what
// it holds always goes through a call that says who owns the memory:
//
//   AceOwnedArray<uint32_t> keys;
//   if (keys.read(file, n) < 0) return -1;  // in place when mapped, else a copy
//   uint32_t first = keys[0];

#include <cstdint>
#include <cstring>

#include "kernel/ace/ace_alloc.h"
#include "kernel/ace/ace_file.h"

template <class T>
class AceOwnedArray {
 public:
  AceOwnedArray() = default;
  ~AceOwnedArray() { reset(); }
  AceOwnedArray(const AceOwnedArray&) = delete;
  AceOwnedArray& operator=(const AceOwnedArray&) = delete;
  AceOwnedArray(AceOwnedArray&& other) noexcept : data_(other.data_), owned_(other.owned_) {
    other.data_ = nullptr;
    other.owned_ = false;
  }
  AceOwnedArray& operator=(AceOwnedArray&& other) noexcept {
    if (this != &other) {
      reset();
      data_ = other.data_;
      owned_ = other.owned_;
      other.data_ = nullptr;
      other.owned_ = false;
    }
    return *this;
  }

  operator T*() const { return data_; }
  T* get() const { return data_; }
  // True while the memory belongs to someone else (a mapping or a caller's buffer).
  bool borrowed() const { return data_ != nullptr && !owned_; }

  // Frees an owned array; empty afterwards.
  void reset() {
    if (owned_ && data_) ace_delete(data_);
    data_ = nullptr;
    owned_ = false;
  }
  // Replaces the contents by `n` owned elements, zeroed when `zero` is set (a large zeroed
  // array takes memory only where it is written); null for n <= 0.
  T* allocate(int64_t n, bool zero = false) {
    reset();
    if (n <= 0) return nullptr;
    auto bytes = static_cast<unsigned long>(static_cast<size_t>(n) * sizeof(T));
    data_ = static_cast<T*>(zero ? ace_alloc(bytes, 0) : ace_alloc(bytes));
    owned_ = true;
    return data_;
  }
  // Replaces the contents by an owned copy of `n` elements of `source`.
  T* assign(const T* source, int64_t n) {
    T* to = allocate(n);
    if (to) std::memcpy(static_cast<void*>(to), source, static_cast<size_t>(n) * sizeof(T));
    return to;
  }
  // Replaces the contents by memory someone else owns.
  void borrow(T* data) {
    reset();
    data_ = data;
  }
  // Exchanges contents and ownership.
  void swap(AceOwnedArray& other) noexcept {
    T* d = data_;
    bool o = owned_;
    data_ = other.data_;
    owned_ = other.owned_;
    other.data_ = d;
    other.owned_ = o;
  }

  // Replaces the contents by `n` elements from the next multiple of 8 of `file`: borrowed from
  // a mapped file or buffer, an owned copy from a stream. 0, or -1 when the data holds fewer
  // (checked before anything is allocated; the array is then empty). n == 0 gives an empty
  // array and reads nothing.
  [[nodiscard]] int read(AceFile* file, int64_t n) {
    reset();
    if (n == 0) return 0;
    if (n < 0 || n > INT64_MAX / static_cast<int64_t>(sizeof(T))) return -1;
    int64_t bytes = n * static_cast<int64_t>(sizeof(T));
    int64_t at = (file->get_position() + 7) / 8 * 8;
    int64_t size = file->get_size();
    if (at > size || bytes > size - at) return -1;
    if (file->is_mapped()) {
      T* in_place = reinterpret_cast<T*>(file->read(bytes, 8));
      if (!in_place) return -1;
      borrow(in_place);
      return 0;
    }
    AceOwnedArray copy;
    copy.allocate(n);
    if (file->copy(bytes, copy.data_, 8) != bytes) return -1;
    swap(copy);
    return 0;
  }

 private:
  T* data_ = nullptr;
  bool owned_ = false;
};

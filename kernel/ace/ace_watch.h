#pragma once
// Owning scope guards: each deletes what it holds when its scope ends. A user keeps the object
// by setting the guard's pointer to null (or calling `release`) before then. These are the only
// helpers of the working-storage family that run destructors.

#include <cstdint>

// Deletes one object.
template <class T>
class AceWatch {
 public:
  explicit AceWatch(T* ptr = nullptr) : ptr(ptr) {}
  ~AceWatch() { delete ptr; }
  AceWatch(const AceWatch&) = delete;
  AceWatch& operator=(const AceWatch&) = delete;

  // Gives the object up; the guard then deletes nothing.
  T* release() {
    T* held = ptr;
    ptr = nullptr;
    return held;
  }

  T* ptr;
};

// Deletes every non-null object of an array of pointers, in index order; the array itself
// belongs to an arena or to the caller and is not freed.
template <class T>
class AceArrWatch {
 public:
  AceArrWatch(T** arr, int32_t count) : arr(arr), count(count) {}
  ~AceArrWatch() {
    if (!arr) return;
    for (int32_t i = 0; i < count; ++i) delete arr[i];
  }
  AceArrWatch(const AceArrWatch&) = delete;
  AceArrWatch& operator=(const AceArrWatch&) = delete;

  T** arr;
  int32_t count;
};

// Deletes an array of objects made with new[].
template <class T>
class AceObjArrWatch {
 public:
  explicit AceObjArrWatch(T* arr = nullptr) : arr(arr) {}
  ~AceObjArrWatch() { delete[] arr; }
  AceObjArrWatch(const AceObjArrWatch&) = delete;
  AceObjArrWatch& operator=(const AceObjArrWatch&) = delete;

  T* release() {
    T* held = arr;
    arr = nullptr;
    return held;
  }

  T* arr;
};

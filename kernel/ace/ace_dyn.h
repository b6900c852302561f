#pragma once
// Working storage of the kernel: a growable array, a stack, a ring queue and two binary heaps.
// They hold plain data: elements move by byte copies, new slots are zero-filled, and no element
// constructor or destructor ever runs. Storage comes from the size-class allocator and only
// grows, doubling (or jumping to the size needed) so appends are amortised constant time.
// Nothing locks; index bounds and fetching from an empty container are the caller's to respect.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "kernel/ace/ace_alloc.h"
#include "kernel/ace/ace_attach.h"

// Growable array; every slot below `length` has been written or zero-filled.
template <class T>
class DynArray {
  static_assert(std::is_trivially_copyable_v<T>, "containers hold plain data");

 public:
  DynArray() = default;
  explicit DynArray(uint32_t n) { resize(n); }
  ~DynArray() { ace_delete(data); }
  DynArray(const DynArray&) = delete;
  DynArray& operator=(const DynArray&) = delete;

  // Makes `length` at least n; never shrinks. Slots gained read as zero. Throws (changing
  // nothing) when storage cannot be had.
  void resize(uint32_t n) {
    if (length >= n) return;
    if (capacity < n) {
      uint64_t grown = std::max<uint64_t>(2 * static_cast<uint64_t>(capacity), n);
      if (grown > UINT32_MAX) grown = UINT32_MAX;
      T* fresh = static_cast<T*>(ace_alloc(static_cast<unsigned long>(grown * sizeof(T))));
      if (length) std::memcpy(static_cast<void*>(fresh), data, length * sizeof(T));
      ace_delete(data);
      data = fresh;
      capacity = static_cast<uint32_t>(grown);
    }
    std::memset(static_cast<void*>(data + length), 0, (n - length) * sizeof(T));
    length = n;
  }

  // Grows to i + 1 slots when needed, then writes slot i.
  void set(uint32_t i, const T& value) {
    T copy = value;  // `value` may live in the storage that resize moves
    resize(i + 1);
    data[i] = copy;
  }

  T& get(uint32_t i) { return data[i]; }
  const T& get(uint32_t i) const { return data[i]; }
  T& operator[](uint32_t i) { return data[i]; }
  const T& operator[](uint32_t i) const { return data[i]; }

  uint32_t capacity = 0;
  uint32_t length = 0;
  T* data = nullptr;
};

// Stack over a growable array; the top is slot `count` - 1.
template <class T>
class DynStack {
 public:
  void push(const T& value) {
    T copy = value;
    storage.resize(count + 1);
    storage.data[count++] = copy;
  }
  // The caller checks `count` first.
  T pop() { return storage.data[--count]; }

  DynArray<T> storage;
  uint32_t count = 0;
};

// Ring-buffer queue; empty when `head` equals `tail`. The ring doubles when an append fills it,
// so a queue built with n slots grows on the n-th append without a fetch.
template <class T>
class DynQueue {
 public:
  // A ring of n slots (at least 1).
  explicit DynQueue(uint32_t n = 2) { ring.resize(n ? n : 1); }

  // Always 0.
  int append(const T& value) {
    T copy = value;
    uint32_t size = ring.capacity;
    uint32_t next = tail + 1 == size ? 0 : tail + 1;
    if (next == head) ring.resize(2 * size);  // grow first, so a failure changes nothing
    ring.data[tail] = copy;
    tail = next;
    ++count;
    if (tail == head) {
      // The slots that wrapped to the front follow the old end, so `head` stays valid.
      std::memcpy(static_cast<void*>(ring.data + size), ring.data, tail * sizeof(T));
      tail += size;
    }
    return 0;
  }

  // The oldest element; the caller checks that the queue is not empty.
  T fetch() {
    T value = ring.data[head];
    if (++head == ring.capacity) head = 0;
    --count;
    return value;
  }

  bool empty() const { return head == tail; }

  DynArray<T> ring;
  uint32_t tail = 0;   // the slot the next append writes
  uint32_t head = 0;   // the slot the next fetch reads
  uint32_t count = 0;  // queued elements
};

// Binary heap with the smallest element by `comparison` on top (slot 0); the children of slot
// i are 2i+1 and 2i+2. Equal elements never pass each other. `Compare` defaults to a function
// pointer; a merge loop may give an inline comparator type instead.
template <class T, class Compare = int (*)(T, T)>
class DynHeap {
 public:
  explicit DynHeap(Compare comparison, uint32_t n = 0) : comparison(comparison) {
    if (n > 0) storage.resize(n);
  }

  // 1 when the new element rose at least one level, else 0.
  int insert(const T& value) {
    T v = value;
    storage.resize(count + 1);
    T* data = storage.data;
    uint32_t i = count++;
    data[i] = v;
    if (i == 0 || comparison(data[(i - 1) / 2], v) <= 0) return 0;
    while (i > 0) {
      uint32_t p = (i - 1) / 2;
      if (comparison(data[p], v) <= 0) break;
      data[i] = data[p];
      i = p;
    }
    data[i] = v;
    return 1;
  }

  // Restores the order after the caller made the top element larger; -1 on an empty heap.
  int demote_min() {
    if (count == 0) return -1;
    if (count > 1) sift_down(storage.data[0], count);
    return 0;
  }

  // The top element, with `value` put into the heap in the same step (one sift-down); on an
  // empty heap `value` itself, and the heap stays empty.
  T replace_min(const T& value) {
    if (count == 0) return value;
    T top = storage.data[0];
    sift_down(value, count);
    return top;
  }

  // The caller checks `count` first.
  T& get_min() { return storage.data[0]; }

  // Removes the top element; the caller checks `count` first. The old top is left in slot
  // `count` afterwards.
  T fetch_min() {
    T* data = storage.data;
    T top = data[0];
    T last = data[count - 1];
    data[count - 1] = top;
    sift_down(last, count - 1);
    --count;
    return top;
  }

  AceAttach arena;  // the owner's to use; released with the heap
  DynArray<T> storage;
  uint32_t count = 0;
  Compare comparison;

 private:
  // Puts `x` into the hole at slot 0 of the first n slots and sinks it; on a tie between the
  // children the left one is taken, and `x` stops above an equal child.
  void sift_down(T x, uint32_t n) {
    T* data = storage.data;
    uint32_t hole = 0;
    uint32_t c = 1;
    while (c < n) {
      if (c + 1 < n && comparison(data[c], data[c + 1]) > 0) ++c;
      if (comparison(x, data[c]) <= 0) break;
      data[hole] = data[c];
      hole = c;
      c = 2 * hole + 1;
    }
    data[hole] = x;
  }
};

// Base of the elements of an `IndexHeap`: each element knows its slot.
class HeapEntry {
 public:
  // True when this element may stand above `other`.
  virtual bool less(const HeapEntry* other) const = 0;
  virtual ~HeapEntry() = default;

  int64_t heap_pos = -1;  // slot in the heap, -1 while in none
};

// Binary heap of pointers to elements derived from `HeapEntry`, ordered by `less`; elements can
// be re-ordered after their key changed, or removed, through their `heap_pos`.
template <class T>
class IndexHeap {
  static_assert(std::is_base_of_v<HeapEntry, T>, "IndexHeap elements derive from HeapEntry");

 public:
  // Inserts an element that is in no heap (1 when it rose, else 0), or re-orders one of this
  // heap (0). -1, changing nothing, when `heap_pos` names no slot of this heap holding it.
  int push(T* element) {
    if (element->heap_pos == -1) {
      storage.resize(count + 1);
      uint32_t i = count++;
      storage.data[i] = element;
      element->heap_pos = i;
      if (i == 0 || storage.data[(i - 1) / 2]->less(element)) return 0;
      rise(i);
      return 1;
    }
    if (!holds(element)) return -1;
    reorder(static_cast<uint32_t>(element->heap_pos));
    return 0;
  }

  // Removes `element`; -1, changing nothing, when it is not in this heap.
  int erase(T* element) {
    if (count == 0 || !holds(element)) return -1;
    auto pos = static_cast<uint32_t>(element->heap_pos);
    element->heap_pos = -1;
    --count;
    if (pos == count) return 0;
    T* last = storage.data[count];
    storage.data[pos] = last;
    last->heap_pos = pos;
    reorder(pos);
    return 0;
  }

  // The top element; the caller checks `count` first.
  T* top() const { return storage.data[0]; }

  DynArray<T*> storage;
  uint32_t count = 0;

 private:
  bool holds(const T* element) const {
    int64_t pos = element->heap_pos;
    return pos >= 0 && pos < count && storage.data[pos] == element;
  }

  void place(uint32_t i, T* element) {
    storage.data[i] = element;
    element->heap_pos = i;
  }

  void rise(uint32_t i) {
    T* element = storage.data[i];
    while (i > 0) {
      uint32_t p = (i - 1) / 2;
      if (storage.data[p]->less(element)) break;
      place(i, storage.data[p]);
      i = p;
    }
    place(i, element);
  }

  void sink(uint32_t i) {
    T* element = storage.data[i];
    for (;;) {
      uint32_t c = 2 * i + 1;
      if (c >= count) break;
      if (c + 1 < count && !storage.data[c]->less(storage.data[c + 1])) ++c;
      if (element->less(storage.data[c])) break;
      place(i, storage.data[c]);
      i = c;
    }
    place(i, element);
  }

  void reorder(uint32_t i) {
    if (i > 0 && !storage.data[(i - 1) / 2]->less(storage.data[i]))
      rise(i);
    else
      sink(i);
  }
};

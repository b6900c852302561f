#pragma once
// Arenas: the ownership unit of the kernel's small memory. An arena is the head of a chain of
// allocator blocks, newest first, linked through their `link` words; one `release` frees them
// all. A mark is an empty block in such a chain, so the part allocated after it (or before it)
// can be released alone. `AceMerge` also knows its oldest block, so whole chains of other merge
// arenas are appended in constant time (results of parallel parts are gathered this way).

#include <cstddef>
#include <cstdint>

#include "kernel/ace/ace_alloc.h"

struct AceHead;

// An empty block in a chain, handed out by its header.
struct AceMark : AceBlock {};

class AceAttach {
 public:
  AceAttach() = default;
  ~AceAttach() { release(); }
  AceAttach(const AceAttach&) = delete;
  AceAttach& operator=(const AceAttach&) = delete;

  [[nodiscard]] void* alloc(int64_t size);
  [[nodiscard]] void* calloc(int64_t size);
  [[nodiscard]] void* alloc(AceHead* head);
  // Clears the class's whole payload.
  [[nodiscard]] void* calloc(AceHead* head);
  // Copy of `length` bytes of `text` (strlen for a negative length) and a NUL; null for null.
  [[nodiscard]] char* attach(const char* text, int64_t length = -1);
  // Copies of `count` texts in one block, with the pointer array in a second; null for a null
  // array or a negative count. `lengths` may be null (strlen of each).
  [[nodiscard]] char** attach_arr(const char* const* texts, int count,
                                  const int* lengths = nullptr);
  template <class T>
  T* alloc_array(int64_t count) {
    return static_cast<T*>(alloc(count * static_cast<int64_t>(sizeof(T))));
  }
  template <class T>
  T* calloc_array(int64_t count) {
    return static_cast<T*>(calloc(count * static_cast<int64_t>(sizeof(T))));
  }
  AceMark* mark();
  // Frees the whole chain, newest block first.
  void release();
  // Frees the blocks after `from` (the front when null) up to and including `to` (to the end
  // when null) and joins the chain around them.
  int release_between(AceMark* from, AceMark* to);
  // Moves every block of `other` onto this chain (their order reversed); `other` ends empty.
  void acquire(AceAttach* other);
  int verify() const { return 1; }
  bool empty() const { return chain == nullptr; }

  AceBlock* chain = nullptr;

 private:
  void push(AceBlock* block) {
    block->link = chain;
    chain = block;
  }
};

// An arena whose chain starts with a mark that is also its oldest block (`tail`).
class AceMerge {
 public:
  AceMerge();
  ~AceMerge();
  AceMerge(const AceMerge&) = delete;
  AceMerge& operator=(const AceMerge&) = delete;

  // Appends `other`'s whole chain behind this one; `other` gets one fresh mark and can be used
  // and merged again.
  int merge(AceMerge* other);

  AceAttach arena;
  AceMark* tail = nullptr;
};

// Mark operations on chains.
// A new mark in no chain.
[[nodiscard]] AceMark* ace_alloc();
// A new mark right after `after` (in no chain when null).
[[nodiscard]] AceMark* ace_alloc(AceMark* after);
// A block of `size` bytes right after `after`.
[[nodiscard]] void* ace_alloc(unsigned long size, AceMark* after);
[[nodiscard]] void* ace_alloc(unsigned long size, AceMark* after, int fill);
// Frees the blocks after `a` up to and including `b` (to the end when null); nothing for null a.
void ace_delete(AceMark* a, AceMark* b);
// Moves the part after `b` up to and including `c` right behind `a`. `a` must lie outside it.
void ace_move(AceMark* a, AceMark* b, AceMark* c);

// Placement in an arena; the matching delete runs only when a constructor throws.
void* operator new(size_t size, AceAttach* arena);
void* operator new[](size_t size, AceAttach* arena);
void operator delete(void* p, AceAttach* arena);
void operator delete[](void* p, AceAttach* arena);

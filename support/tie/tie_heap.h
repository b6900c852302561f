#pragma once
// A priority queue of integer elements for scripts: every element is pushed with a signed
// 32-bit priority and the smallest priority comes out first. Each element is a record of its
// own, owned by the heap from its push until its fetch. Elements of equal priority do not come
// out in the order they were pushed: a pushed record never passes an equal parent, and a
// record moving down takes the left of two equal children and stops above an equal one.
//
//   HandleHeap heap;
//   heap.push(7, 5); heap.push(8, 3); heap.push(9, 4);   // 0, 1, 0
//   heap.fetch();                                        // 8
//
// The Tcl commands of module "tie_heap" hand heaps to scripts as "P10HandleHeap" handles.

#include <cstdint>
#include <cstdio>

#include "kernel/ace/ace_dyn.h"
#include "support/tie/tie_types.h"

struct HandlePrio {
  int32_t prio;
  int32_t elem;
};

// Orders by `prio` as signed values: negative when a comes first, 0 for equal, else positive.
// Never a subtraction, which would overflow between the ends of the range.
int hp_cmp(HandlePrio* a, HandlePrio* b);

// Nothing throws but allocation; an empty heap answers -1.
class HandleHeap : public DynHeap<HandlePrio*> {
 public:
  // Room made at creation; it doubles when a push does not fit.
  static constexpr uint32_t kInitialRoom = 100;

  HandleHeap() : DynHeap(hp_cmp, kInitialRoom) {}
  // Frees the record of every element still held.
  ~HandleHeap();
  HandleHeap(const HandleHeap&) = delete;
  HandleHeap& operator=(const HandleHeap&) = delete;

  // 1 when the new element rose at least one level, else 0.
  int push(int elem, int prio);
  // The top takes `elem` and `prio` and moves down; the former top's element. On an empty heap
  // the element is pushed and the result is -1.
  int substitute(int elem, int prio);
  // The top takes `prio` and moves down; its element, -1 on an empty heap.
  int demote(int prio);
  // Removes the top; its element, -1 on an empty heap.
  int fetch();
  // The top's element, -1 on an empty heap.
  int minimum() const;
  bool empty() const { return count == 0; }
  // Slots the heap has room for.
  uint32_t room() const { return storage.capacity; }
};

// Creates "<dir>/<name>.<number>.tmp" (without a directory "<name>.<number>.tmp"; the number
// zero-padded to three digits) and opens it with `mode`. Writing and appending modes create
// the file exclusively, readable by the owner only, and never follow a symbolic link: a file
// already there, planted by another user of a shared directory, is refused. Reading modes open
// an existing file. Throws AceException "Cannot open temporary file" with the path.
FILE* open_tmp_file(const char* dir, const char* name, long long number, const char* mode);

/*
 * Hands out counted lists of 32-bit ids and raw blocks of bytes from large chunks, reusing what is
 * given back through free lists whose links sit inside the freed memory itself. `AceBulk` rounds a
 * list up to a capacity class, looked up by count in `table`, and moves it to a bigger block only
 * when it outgrows its class. `AceContainer` carves blocks downwards from a chain of chunks, and
 * `AceTypeContainer` puts a free list on top of it for objects of one size.
 */
#include "kernel/ace/ace_bulk.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "kernel/ace/ace_alloc.h"
#include "kernel/ace/ace_error.h"

namespace {

constexpr int64_t kMinChunk = 10000;
// AceContainer stops doubling above this many bytes.
constexpr int64_t kDoubleLimit = 9999999;

// Free blocks may sit at any 4-byte boundary, so their link is copied, not dereferenced.
void* link_of(const void* block) {
  void* next;
  std::memcpy(&next, block, sizeof next);
  return next;
}
void set_link(void* block, void* next) {
  std::memcpy(block, &next, sizeof next);
}

}  // namespace

AceBulk::AceBulk(int64_t chunk_ints) {
  // Capacities past 2^31 - 1 cannot be counts; they stay at the largest count.
  int64_t c[kClasses] = {1, 2, 3};
  // Gives 1, 2, 3, 4, 6, 8, 12, 16 and so on, so neighbouring classes differ by a half or a third.
  for (int i = 3; i < kClasses; ++i) c[i] = 2 * c[i - 2];
  for (int i = 0; i < kClasses; ++i)
    capacity[i] = static_cast<int32_t>(std::min<int64_t>(c[i], kMaxCount));

  table =
      static_cast<int32_t*>(ace_alloc(static_cast<unsigned long>(extent + 2) * sizeof(int32_t)));
  // `table[i]` is the smallest class that holds i ids: counts 5 and 6 both give class 4, whose
  // capacity is 6.
  int k = 0;
  for (int32_t i = 0; i <= extent; ++i) {
    while (capacity[k] < i) ++k;
    table[i] = k;
  }
  // One entry past the extent lets `inc` read `table[count + 1]` for a list of `extent` ids.
  table[extent + 1] = 0;

  // `used` counts ints of one chunk in 32 bits.
  chunk_size = std::clamp<int64_t>(chunk_ints, kMinChunk, kMaxCount);
  chunk = arena.alloc_array<int32_t>(chunk_size);
  allocated = chunk_size;
}

AceBulk::~AceBulk() {
  clean();
}

void AceBulk::clean() {
  ace_delete(table);
  table = nullptr;
}

// Grows the table to the full capacity of the class that holds `n`, so later counts of that class
// need no further growth.
int AceBulk::extend(int32_t n) {
  int k = table[extent];
  while (capacity[k] < n) ++k;
  const int32_t c = capacity[k];
  const auto entries = static_cast<unsigned long>(static_cast<int64_t>(c) + 2);
  auto* grown = static_cast<int32_t*>(ace_alloc(entries * sizeof(int32_t)));
  std::memcpy(grown, table, static_cast<size_t>(extent + 1) * sizeof(int32_t));
  k = table[extent];
  for (int64_t i = static_cast<int64_t>(extent) + 1; i <= c; ++i) {
    while (capacity[k] < i) ++k;
    grown[i] = k;
  }
  grown[static_cast<int64_t>(c) + 1] = 0;
  ace_delete(table);
  table = grown;
  extent = c;
  return 0;
}

// The ids are left unset: `get` clears them and `inc` writes them all.
AceBulk::List* AceBulk::take(int32_t n) {
  if (n > extent) extend(n);
  const int k = table[n];
  void* block = free_list[k];
  if (block) {
    free_list[k] = link_of(block);
  } else {
    // The extra int holds the count. Even class 0 thus takes two ints, the 8 bytes a free-list
    // link needs.
    const int64_t ints = static_cast<int64_t>(capacity[k]) + 1;
    if (n < kDirect) {
      // What is left of the old chunk is abandoned, not put on a free list.
      if (chunk_size - used < ints) {
        chunk = arena.alloc_array<int32_t>(chunk_size);
        allocated += chunk_size;
        used = 0;
      }
      block = chunk + used;
      used += static_cast<int32_t>(ints);
    } else {
      block = arena.alloc_array<int32_t>(ints);
      allocated += ints;
    }
  }
  auto* list = static_cast<List*>(block);
  list->count = n;
  total += n;
  return list;
}

AceBulk::List* AceBulk::get(int32_t n) {
  if (!table) return ACE_ERROR("table", -1, nullptr);
  if (n < 0) return ACE_ERROR("n >= 0", -1, nullptr);
  List* list = take(n);
  std::memset(list->ids(), 0, static_cast<size_t>(n) * sizeof(uint32_t));
  return list;
}

int AceBulk::put(List** list) {
  if (!list || !*list) return 0;
  if (!table) return ACE_ERROR("table", -1, -1);
  List* l = *list;
  // The link overwrites the count.
  const int32_t count = l->count;
  // The class is found from the count alone, so a list's count must always map to the class its
  // block was taken from.
  const int k = table[count];
  set_link(l, free_list[k]);
  free_list[k] = l;
  total -= count;
  *list = nullptr;
  return 0;
}

AceBulk::List* AceBulk::inc(List** slot, uint32_t id) {
  if (!slot) return ACE_ERROR("slot", -1, nullptr);
  if (!table) return ACE_ERROR("table", -1, nullptr);
  List* list = *slot;
  if (!list) {
    list = take(1);
    list->ids()[0] = id;
    *slot = list;
    return list;
  }
  const int32_t count = list->count;
  if (count == kMaxCount) return ACE_ERROR("count < kMaxCount", -1, nullptr);
  // Same class means there is room: 5 ids grow to 6 in place, while going from 4 to 5 changes
  // class and moves the list, so old pointers to it go stale.
  if (table[count] == table[count + 1]) {
    list->ids()[count] = id;
    list->count = count + 1;
    ++total;
    return list;
  }
  List* moved = take(count + 1);
  std::memcpy(moved->ids(), list->ids(), static_cast<size_t>(count) * sizeof(uint32_t));
  moved->ids()[count] = id;
  // Comes after the copy because the link written here overwrites the start of the old block.
  put(&list);
  *slot = moved;
  return moved;
}

AceContainer::AceContainer(int64_t size) {
  // Rounds up to a multiple of 8 and adds 8 bytes for the link: 20 becomes 32.
  chunk_size = (size + 15) & ~int64_t{7};
  initial_ = chunk_size;
}

AceContainer::~AceContainer() {
  release();
}

// `free` is the offset of the lowest byte handed out; the first 8 bytes of a chunk stay reserved
// for the link to the older chunk. With no chunk yet, `free` is 0 and the first request falls
// through to the allocation.
void* AceContainer::get(int64_t n) {
  if (n < 0) return ACE_ERROR("n >= 0", -1, nullptr);
  const int64_t a = (n + 7) & ~int64_t{7};
  free -= a;
  if (free >= 8) return chunk + free;
  free += a;
  if (a > chunk_size) return nullptr;
  int64_t size = chunk_size <= kDoubleLimit ? 2 * chunk_size : chunk_size;
  // Without doubling, a block of (almost) the whole chunk would cover the link.
  if (size - a < 8) return nullptr;
  auto* fresh = static_cast<char*>(ace_alloc(static_cast<unsigned long>(size)));
  std::memcpy(fresh, &chunk, sizeof chunk);
  chunk = fresh;
  chunk_size = size;
  free = size - a;
  return chunk + free;
}

// Moves the offset back by size alone, so blocks must be returned newest first and with the size
// they were requested with.
int AceContainer::unget(int64_t n) {
  const int64_t a = (n + 7) & ~int64_t{7};
  if (!chunk || a < 0 || free + a >= chunk_size) return -1;
  free += a;
  return 0;
}

int64_t AceContainer::used_mem() const {
  if (!chunk) return 0;
  int64_t bytes = chunk_size - free;
  int64_t size = chunk_size;
  char* older;
  std::memcpy(&older, chunk, sizeof older);
  while (older) {
    size /= 2;
    bytes += size;
    std::memcpy(&older, static_cast<const void*>(older), sizeof older);
  }
  return bytes;
}

int64_t AceContainer::release() {
  if (!chunk) return 0;
  int64_t bytes = chunk_size - free;
  while (chunk) {
    char* older;
    std::memcpy(&older, chunk, sizeof older);
    ace_delete(chunk);
    chunk = older;
    chunk_size /= 2;
    bytes += chunk_size;
  }
  chunk_size = std::max(chunk_size, initial_);
  free = 0;
  return bytes;
}

void* AceTypeContainer::get(int64_t size) {
  void* object = free_list;
  if (object) {
    free_list = link_of(object);
  } else {
    // At least 8 bytes, so that a freed object can hold the link.
    object = container.get(std::max<int64_t>(size, 8));
    if (!object) return nullptr;
  }
  ++in_use;
  return object;
}

void AceTypeContainer::put(void* object) {
  if (!object) return;
  // Overwrites the object's first bytes, and a later `get` returns it without clearing them.
  set_link(object, free_list);
  free_list = object;
  --in_use;
}

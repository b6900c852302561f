#pragma once
// Pools for index builds. `AceBulk` keeps millions of growing id lists in one arena, each in a
// block of a size class, moving a list to the next class when it fills its block. The chunked
// byte pools `AceContainer` and `AceTypeContainer` live here too.

#include <cstdint>

#include "kernel/ace/ace_attach.h"

// Throws only std::bad_alloc; get, inc and put fail by value with an error line.
class AceBulk {
 public:
  // One list: a count followed by that many ids. The block's capacity follows from the count's
  // size class and is never stored.
  struct List {
    int32_t count;

    uint32_t* ids() { return reinterpret_cast<uint32_t*>(this + 1); }
    const uint32_t* ids() const { return reinterpret_cast<const uint32_t*>(this + 1); }

    // By the first differing id among a's count of ids (unsigned); b holds at least as many.
    static int cmp(const List* a, const List* b) {
      const uint32_t* x = a->ids();
      const uint32_t* y = b->ids();
      for (int32_t i = 0; i < a->count; ++i)
        if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
      return 0;
    }
    // Shorter lists first, lists of equal count id by id.
    static int cmp_len(const List* a, const List* b) {
      if (a->count != b->count) return a->count < b->count ? -1 : 1;
      return cmp(a, b);
    }
  };
  static_assert(sizeof(List) == 4, "ids follow the count directly");

  // Capacities 1, 2, 3, 4, 6, 8, 12, ...: c(i+3) = 2 c(i+1), held at the largest count.
  static constexpr int kClasses = 64;
  // Lists of fewer ids are carved from chunks; larger ones get an arena block of their own.
  static constexpr int kDirect = 2049;
  static constexpr int32_t kMaxCount = INT32_MAX;

  // Chunks of max(chunk_size, 10000) ints; the first is allocated here.
  explicit AceBulk(int64_t chunk_size);
  ~AceBulk();
  AceBulk(const AceBulk&) = delete;
  AceBulk& operator=(const AceBulk&) = delete;

  // A block for a list of n ids with the count set and the ids zeroed; null after an error line
  // for a negative n or after `clean`.
  [[nodiscard]] List* get(int32_t n);
  // Gives the list's block to the free list of its class and nulls the slot (null: nothing).
  int put(List** list);
  int put(List*& list) { return put(&list); }
  // Appends `id`, moving the list to a block of the next class when its block is full; a null
  // slot starts a list of one. The list, also stored in the slot; null after an error line
  // (after `clean`, or a list already at kMaxCount) with the slot unchanged.
  [[nodiscard]] List* inc(List** list, uint32_t id);
  [[nodiscard]] List* inc(List*& list, uint32_t id) { return inc(&list, id); }
  // Frees the class table. The lists stay valid; no `get`, `put` or `inc` may follow.
  void clean();

  // Class of a list of `count` ids (count 0..extent).
  int class_of(int32_t count) const { return table[count]; }

  AceAttach arena;           // every chunk and every large block
  int32_t extent = 2048;     // largest count the class table covers
  int32_t used = 0;          // ints carved from the current chunk
  int64_t chunk_size = 0;    // ints per chunk
  int64_t allocated = 0;     // ints taken from the arena
  int64_t total = 0;         // ids in all lists handed out and not put back
  int32_t* chunk = nullptr;  // where small blocks are carved
  // Class index for every count 0..extent; entry extent + 1 is 0, so a list at the extent
  // always moves (and its move extends the table).
  int32_t* table = nullptr;
  int32_t capacity[kClasses] = {};
  // Per class, blocks given back; a free block's first 8 bytes hold the next.
  void* free_list[kClasses] = {};

 private:
  // The block with only the count set.
  List* take(int32_t n);
  int extend(int32_t n);
};

// Bump allocator of bytes over chunks that double up to about 10 MB. Memory lives until
// `release` or the destructor; each chunk's first 8 bytes link to the previous one.
class AceContainer {
 public:
  // Chunk size: `chunk_size` plus 8, rounded up to a multiple of 8. No chunk yet.
  explicit AceContainer(int64_t chunk_size);
  ~AceContainer();
  AceContainer(const AceContainer&) = delete;
  AceContainer& operator=(const AceContainer&) = delete;

  // n bytes rounded up to 8, 8-aligned, from the top of the current chunk's free part (a new,
  // doubled chunk when it has no room); null when that is larger than the chunk size.
  [[nodiscard]] void* get(int64_t n);
  // Undoes the latest `get(n)`: 0, or -1 (nothing changes) when there is no chunk or the free
  // part would reach the chunk's link.
  [[nodiscard]] int unget(int64_t n);
  // Bytes in use: the current chunk's used part plus half the next newer chunk's size for
  // every older one.
  int64_t used_mem() const;
  // Frees every chunk, halving the chunk size per chunk (not below the constructor's), and
  // returns the byte count of `used_mem` with one further halved term; 0 when empty.
  int64_t release();

  int64_t chunk_size = 0;  // bytes of the current chunk; the next one doubles it
  int64_t free = 0;        // bytes still free at the low end of the current chunk
  char* chunk = nullptr;   // newest chunk

 private:
  int64_t initial_ = 0;
};

// Pool of equally sized objects (at least 8 bytes) with a free list linked through each
// object's first 8 bytes, over an `AceContainer`.
class AceTypeContainer {
 public:
  explicit AceTypeContainer(int64_t chunk_size) : container(chunk_size) {}
  ~AceTypeContainer() = default;
  AceTypeContainer(const AceTypeContainer&) = delete;
  AceTypeContainer& operator=(const AceTypeContainer&) = delete;

  // An object of `size` bytes: a given-back one, else a new one from the container.
  [[nodiscard]] void* get(int64_t size);
  // Gives an object back to the free list (null: nothing).
  void put(void* object);

  AceContainer container;
  void* free_list = nullptr;
  int64_t in_use = 0;  // objects handed out and not given back
};

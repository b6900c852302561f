#pragma once
// Size-class allocator. Blocks up to a limit come from size classes carved out of 64 KB slabs;
// larger blocks come from the system allocator behind the same 16-byte header, so one free
// handles both. Each registered thread has an allocator state of its own; a block freed by
// another thread goes onto its owner's remote-free stack. Switched off (the state at load),
// every block comes from the system allocator. Allocation never returns null for lack of
// memory: it throws std::bad_alloc.

#include <cstdint>

class AceReporter;
struct AceChunk;
struct AceHead;

// Header before every payload. Marks (empty blocks in an arena chain) are handed out by it.
struct AceBlock {
  AceBlock* link;   // next block of an arena chain or free list; 0 from plain ace_alloc
  AceChunk* chunk;  // the slab holding the block; null for a system block
  void* payload() { return this + 1; }
  static AceBlock* of(void* payload) { return static_cast<AceBlock*>(payload) - 1; }
};
static_assert(sizeof(AceBlock) == 16);

// The allocator state of one thread.
class AceAdmin {
 public:
  // The calling thread's state.
  static AceAdmin* current();
  // A block header for `size` payload bytes; `link` is not set.
  AceBlock* get(int64_t size);
  // Frees every block of a chain linked through `link`, starting at `chain` (null ignored).
  void mput(AceBlock* chain);
};

// Set-up and statistics, on the calling thread's state.
int ace_alloc_init(int n);
int64_t ace_alloc_warning(int64_t limit);
int ace_alloc_debug(int count);
void ace_alloc_show(AceReporter* reporter);
int ace_alloc_clean();
int ace_set_array_mem_check(int flag);
int ace_set_type_mem_check(int flag);
int ace_is_array_mem_check();
int ace_is_type_mem_check();

// Allocation and release.
void* ace_alloc(unsigned long size);
void* ace_alloc(unsigned long size, int fill);
// A named class of its own for payloads of `size` bytes; null when size >= the limit.
AceHead* ace_head(const char* name, int64_t size);
void* ace_alloc(AceHead* head);
void* ace_alloc(AceHead* head, int fill);
// Null for a block of an arena chain.
void* ace_realloc(void* payload, int64_t size);
void ace_delete(void* payload);
int ace_alloc_check(void* payload);

// Thread registration.
int ace_alloc_thread_local();
void ace_alloc_terminate_thread();
void ace_release_thread_local_mem();

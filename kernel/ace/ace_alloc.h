#pragma once
// Size-class allocator. Blocks up to a limit come from size classes carved out of 64 KB slabs;
// larger blocks come from the system allocator behind the same 16-byte header, so one free
// handles both. Each registered thread has an allocator state of its own; a block freed by
// another thread goes onto its owner's remote-free stack. Switched off (the state at load),
// every block comes from the system allocator. Allocation never returns null for lack of
// memory: it throws std::bad_alloc.
//
// Threads that never registered share one state (`global_admin`); a lock serialises them, so
// several unregistered host threads may allocate at once. Registered threads take no lock.
// Every payload is 8-byte aligned.

#include <cstdint>
#include <mutex>

class AceReporter;
struct AceChunk;
struct AceHead;
class AceAdmin;

// Header before every payload. Marks (empty blocks in an arena chain) are handed out by it.
struct AceBlock {
  AceBlock* link;   // next block of an arena chain or free list; 0 from plain ace_alloc
  AceChunk* chunk;  // the slab holding the block; null for a system block
  void* payload() { return this + 1; }
  static AceBlock* of(void* payload) { return static_cast<AceBlock*>(payload) - 1; }
};
static_assert(sizeof(AceBlock) == 16);

// A slab: one system allocation carved by one size class from the top of its data area down.
// At any time a slab is in exactly one place: its class's list of slabs with room, full (in no
// list), or its admin's list of empty slabs. Its class changes only while it is empty.
struct AceChunk {
  static constexpr int kUnits = 16000;  // 4-byte units of the data area

  AceBlock* free_list;     // freed blocks, linked through `link`
  AceChunk* next_chunk;    // next slab of the same admin
  AceChunk* next_in_head;  // class list; `full()` when full; the empty list while parked
  AceChunk* prev_in_head;  // previous slab of the class list, null for the first
  AceHead* head;           // the class carving this slab
  int64_t reserved;        // -1 from creation; unused
  int32_t offset;          // units not yet carved; blocks start at data + 4 * offset
  int32_t in_use;          // blocks handed out and not freed
  unsigned char data[kUnits * 4];

  // The `next_in_head` value of a full slab.
  static AceChunk* full() { return reinterpret_cast<AceChunk*>(~uintptr_t{0}); }
  // Debugging aid: walks the free list and checks that each free block lies on a block
  // boundary of this slab's class, belongs to this slab, appears once, and that the free
  // blocks account exactly for the carved units not in use.
  bool is_consistent();
};
static_assert(sizeof(AceChunk) == 64056);

// One size class.
struct AceHead {
  AceChunk* current;   // first slab of the list of slabs with room; allocation takes from it
  AceHead* next;       // next class of the same admin
  int32_t units;       // block size in 4-byte units, header included
  AceAdmin* admin;     // owner
  int32_t snap_count;  // scratch of `AceAdmin::show`
  const char* name;    // not owned unless `owns_name`
  int32_t count;       // blocks handed out and not yet freed
  int32_t max;         // the highest `count` seen
  bool owns_name;      // "debug" classes own their name (a system block)

  // Payload bytes of a block of this class.
  int payload_size() const { return units * 4 - 16; }
  // A block header of this class; `link` is not set.
  AceBlock* get();
};

// The allocator state of one thread.
class AceAdmin {
 public:
  // Largest limit whose class still fits a slab.
  static constexpr int kMaxLimit = 63976;

  constexpr AceAdmin() = default;
  AceAdmin(const AceAdmin&) = delete;
  AceAdmin& operator=(const AceAdmin&) = delete;

  // The calling thread's state.
  static AceAdmin* current();
  // Switches on with a limit of max(n, 64) (n <= 0 switches off; on again keeps the first
  // limit and classes).
  int init(int n);
  // A block header for `size` payload bytes; `link` is not set.
  AceBlock* get(int64_t size);
  // Frees every block of a chain linked through `link`, starting at `chain` (null ignored).
  // Blocks of this admin's slabs go back to them; blocks of other admins go to their owners'
  // remote-free stacks.
  void mput(AceBlock* chain);
  // One block, whatever its `link` holds.
  void put(AceBlock* block);
  // A named class of its own; null when size >= the limit (also when switched off). An
  // existing class with the same name and block size is returned instead.
  [[nodiscard]] AceHead* head(const char* name, int64_t size);
  // "HEAD", "SYSTEM" and "ACEMEM" lines; resets the per-class scratch counters.
  void show(AceReporter* reporter);
  // Exact classes for the sizes below `count`, so `show` lists use per size.
  int add_debug(int count);
  // Gives every slab with no block in use back to the system.
  int clean();
  // Returns the blocks other threads freed into this admin's slabs (the owner only, or the
  // pool while the admin is idle).
  void take_remote_frees();
  // Gives back every class and slab. Only for an admin no thread uses and of which no block
  // is still held (a standalone admin, or an idle one with no slabs).
  void dispose();

  AceAdmin* next = nullptr;  // link in the stack of idle admins
  // n, the largest payload served by classes; -1 never on, -n switched off after being on.
  int32_t max_size = -1;
  AceHead** heads = nullptr;  // heads[s] serves payload size s, 0 <= s <= n
  AceHead* head_list = nullptr;
  AceChunk* chunks = nullptr;
  AceChunk* free_chunks = nullptr;  // slabs with no block in use, parked for reuse
  int32_t mallocs = 0;              // blocks taken from the system allocator
  int32_t frees = 0;                // system blocks given back
  int64_t malloc_bytes = 0;         // payload bytes of large system blocks
  int64_t warning_limit = 0;        // >= 1: larger system blocks are warned about
  void* remote_free = nullptr;      // blocks freed by other threads; atomic access only
  int32_t active = 1;               // 1 while a thread uses this admin
  int32_t array_mem_check = 0;
  int32_t type_mem_check = 0;
  uint8_t check_generation = 255;  // of `AceChunk::is_consistent`
  uint8_t check_marks[AceChunk::kUnits] = {};
};

// The pool of admins of ended worker threads.
struct ThreadAdminStack {
  int32_t created = 0;        // admins created for threads
  int32_t idle = 0;           // admins on the stack
  AceAdmin* stack = nullptr;  // linked through `next`
  std::mutex mutex;           // guards the three fields above

  // The one pool of the process.
  static ThreadAdminStack& instance();
  // An idle admin, or a new one switched on exactly when `global_admin` is on, with its limit.
  AceAdmin* get();
  // Returns every idle admin's remote frees and gives back its empty slabs; also returns the
  // remote frees of `global_admin` when no registered worker runs.
  void release_thread_mem();
  // Process exit: deletes the idle admins that hold no slabs, once no worker runs (10 tries,
  // 0.1 s apart).
  void teardown();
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
[[nodiscard]] void* ace_alloc(unsigned long size);
// Every byte set to `fill`; a large zeroed block takes memory only where it is written.
[[nodiscard]] void* ace_alloc(unsigned long size, int fill);
// A named class of its own for payloads of `size` bytes; null when size >= the limit.
[[nodiscard]] AceHead* ace_head(const char* name, int64_t size);
[[nodiscard]] void* ace_alloc(AceHead* head);
// Sets the class's whole payload to `fill`.
[[nodiscard]] void* ace_alloc(AceHead* head, int fill);
// Null for a block of an arena chain.
[[nodiscard]] void* ace_realloc(void* payload, int64_t size);
void ace_delete(void* payload);
int ace_alloc_check(void* payload);

// Thread registration. A thread registered twice keeps its admin until the second end.
// After the end it shares `global_admin` again, as an unregistered thread, rather than having
// no admin: a host thread that registers per call, and its thread-local destructors, may still
// free kernel blocks after its registration ended.
int ace_alloc_thread_local();
void ace_alloc_terminate_thread();
// Called after parallel phases: returns the blocks that crossed threads.
void ace_release_thread_local_mem();

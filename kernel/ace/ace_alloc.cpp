#include "kernel/ace/ace_alloc.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_lock.h"
#include "kernel/ace/ace_poison.h"
#include "kernel/ace/ace_reporter.h"

namespace {

// The state of every thread that has not registered.
constinit AceAdmin global_admin;

// Starts at `global_admin` in every thread; a registered thread's own admin.
thread_local AceAdmin* thread_admin = &global_admin;
// Registrations of this thread not yet ended.
thread_local int registrations = 0;

constinit ThreadAdminStack thread_admins;

// Serialises every change of `global_admin`, which threads that never registered share.
// Recursive: code that runs while it is held (a reporter, say) may allocate again.
class SharedLock {
 public:
  void lock() {
    const void* me = &registrations;
    if (owner_.load(std::memory_order_relaxed) == me) {
      ++depth_;
      return;
    }
    for (int spins = 0;; ++spins) {
      const void* expected = nullptr;
      if (owner_.compare_exchange_weak(expected, me, std::memory_order_acquire,
                                       std::memory_order_relaxed))
        break;
      if (spins >= 64) sched_yield();
    }
    depth_ = 1;
  }
  void unlock() {
    if (--depth_ == 0) owner_.store(nullptr, std::memory_order_release);
  }

 private:
  std::atomic<const void*> owner_{nullptr};  // address of the holder's thread-local
  int depth_ = 0;
};
constinit SharedLock shared_lock;

// Holds `shared_lock` for the scope when `admin` is the shared one.
class AdminGuard {
 public:
  explicit AdminGuard(AceAdmin* admin) : locked_(admin == &global_admin) {
    if (locked_) shared_lock.lock();
  }
  ~AdminGuard() {
    if (locked_) shared_lock.unlock();
  }
  AdminGuard(const AdminGuard&) = delete;
  AdminGuard& operator=(const AdminGuard&) = delete;

 private:
  bool locked_;
};

// Block size in 4-byte units, header included. The payload is rounded up to a multiple of 8
// (not 4): blocks are carved back to back, so an odd unit count would leave every other
// payload misaligned for pointers, doubles and 8-byte atomics.
int32_t units_for(int64_t size) {
  return static_cast<int32_t>((size + 23) / 8 * 2);
}

unsigned char* block_bytes(AceBlock* b) {
  return reinterpret_cast<unsigned char*>(b);
}

void poison_payload(AceBlock* b, const AceHead* h) {
  ASAN_POISON_MEMORY_REGION(b->payload(), static_cast<size_t>(h->payload_size()));
  (void)b;
  (void)h;
}

AceHead* new_head(AceAdmin* admin, const char* name, int64_t size, bool owns_name) {
  auto* h = new AceHead{};
  h->units = units_for(size);
  h->admin = admin;
  h->name = name;
  h->owns_name = owns_name;
  h->next = admin->head_list;
  admin->head_list = h;
  return h;
}

// Takes `c` out of its class's list of slabs with room.
void unlink_from_head(AceChunk* c) {
  AceHead* h = c->head;
  if (c->prev_in_head)
    c->prev_in_head->next_in_head = c->next_in_head;
  else
    h->current = c->next_in_head;
  if (c->next_in_head) c->next_in_head->prev_in_head = c->prev_in_head;
  c->next_in_head = nullptr;
  c->prev_in_head = nullptr;
}

// The class-carving step; the caller holds the admin's lock where one is needed.
AceBlock* carve(AceHead* h) {
  AceAdmin* a = h->admin;
  for (;;) {
    AceChunk* c = h->current;
    if (!c) {
      c = a->free_chunks;
      if (c) {
        a->free_chunks = c->next_in_head;
      } else {
        c = static_cast<AceChunk*>(std::malloc(sizeof(AceChunk)));
        if (!c) throw std::bad_alloc();
        c->free_list = nullptr;
        c->head = nullptr;
        c->reserved = -1;
        c->offset = AceChunk::kUnits;
        c->in_use = 0;
        c->next_chunk = a->chunks;
        a->chunks = c;
      }
      c->next_in_head = nullptr;
      c->prev_in_head = nullptr;
      if (c->head != h) {
        // A slab that served another class starts over; one that comes back to the class
        // that carved it keeps its free list and offset.
        c->free_list = nullptr;
        c->head = h;
        c->offset = AceChunk::kUnits;
        c->in_use = 0;
        ASAN_POISON_MEMORY_REGION(c->data, sizeof c->data);
      }
      h->current = c;
    }
    AceBlock* b = c->free_list;
    if (b) {
      c->free_list = b->link;
    } else if (c->offset - h->units > 0) {
      // Strictly greater: the first unit of the data area is never used.
      c->offset -= h->units;
      b = reinterpret_cast<AceBlock*>(c->data + 4 * c->offset);
      ASAN_UNPOISON_MEMORY_REGION(b, sizeof(AceBlock));
      b->chunk = c;
    } else {
      h->current = c->next_in_head;
      if (h->current) h->current->prev_in_head = nullptr;
      c->next_in_head = AceChunk::full();
      c->prev_in_head = nullptr;
      continue;
    }
    ++c->in_use;
    if (++h->count > h->max) h->max = h->count;
    ASAN_UNPOISON_MEMORY_REGION(b->payload(), static_cast<size_t>(h->payload_size()));
    return b;
  }
}

// Frees a block of one of `a`'s own slabs; the caller holds the admin's lock where needed.
void free_local(AceAdmin* a, AceBlock* b) {
  AceChunk* c = b->chunk;
  AceHead* h = c->head;
  poison_payload(b, h);
  b->link = c->free_list;
  c->free_list = b;
  --c->in_use;
  --h->count;
  if (c->next_in_head == AceChunk::full()) {
    c->prev_in_head = nullptr;
    c->next_in_head = h->current;
    if (h->current) h->current->prev_in_head = c;
    h->current = c;
  }
  if (c->in_use == 0) {
    // Parked: it keeps its class, free list and offset for a later return to the class.
    unlink_from_head(c);
    c->next_in_head = a->free_chunks;
    a->free_chunks = c;
  }
}

void free_system(AceAdmin* a, AceBlock* b) {
  std::free(b);
  ++a->frees;
}

// Pushes the run `first`..`last` (linked through `link`) onto `owner`'s remote-free stack.
void push_remote(AceAdmin* owner, AceBlock* first, AceBlock* last) {
  void* seen = std::atomic_ref<void*>(owner->remote_free).load(std::memory_order_relaxed);
  for (;;) {
    last->link = static_cast<AceBlock*>(seen);
    void* found = ace_compare_and_swap(&owner->remote_free, first, seen);
    if (found == seen) return;
    seen = found;
  }
}

// Takes `a`'s whole remote-free stack.
AceBlock* take_remote(AceAdmin* a) {
  void* seen = std::atomic_ref<void*>(a->remote_free).load(std::memory_order_relaxed);
  while (seen) {
    void* found = ace_compare_and_swap(&a->remote_free, nullptr, seen);
    if (found == seen) break;
    seen = found;
  }
  return static_cast<AceBlock*>(seen);
}

// Gives back every slab of `a` with no block in use. Each leaves every list first, so a slab
// given back is never left as its class's current slab.
void release_empty_slabs(AceAdmin* a) {
  a->free_chunks = nullptr;
  for (AceHead* h = a->head_list; h; h = h->next) {
    for (AceChunk* c = h->current; c;) {
      AceChunk* next = c->next_in_head;
      if (c->in_use == 0) unlink_from_head(c);
      c = next;
    }
  }
  AceChunk** link = &a->chunks;
  while (AceChunk* c = *link) {
    if (c->in_use == 0) {
      *link = c->next_chunk;
      ASAN_UNPOISON_MEMORY_REGION(c, sizeof(AceChunk));
      std::free(c);
    } else {
      link = &c->next_chunk;
    }
  }
}

int64_t checked_size(unsigned long size) {
  if (size > static_cast<unsigned long>(INT64_MAX)) throw std::bad_alloc();
  return static_cast<int64_t>(size);
}

// The hot paths, with internal linkage so the public entry points inline them.

// A system block; counted, and warned about above the warning limit. A zeroed one comes from
// calloc, which takes fresh pages from the system untouched: a large sparse array then costs
// memory only where it is written.
__attribute__((noinline)) AceBlock* get_system_block(AceAdmin* a, int64_t size,
                                                     bool zeroed = false) {
  if (size < 0) {
    ace_error_msg(__FILE__, __LINE__, "size >= 0", -1);
    throw std::bad_alloc();
  }
  int64_t limit;
  {
    AdminGuard guard(a);
    limit = a->warning_limit;
    ++a->mallocs;
    a->malloc_bytes += size;
  }
  // Outside the lock: the reporter is the host's code.
  if (limit >= 1 && size > limit)
    AceReporter::use_default()->ev_wprintf(
        "Allocation of %lld bytes crossing limit of %lld bytes!\n", static_cast<long long>(size),
        static_cast<long long>(limit));
  size_t bytes = static_cast<size_t>(size) + sizeof(AceBlock);
  auto* b = static_cast<AceBlock*>(zeroed ? std::calloc(1, bytes) : std::malloc(bytes));
  if (!b) throw std::bad_alloc();
  b->chunk = nullptr;
  return b;
}

inline AceBlock* get_block(AceAdmin* a, int64_t size) {
  if (size >= 0) {
    AdminGuard guard(a);
    if (size <= a->max_size) return carve(a->heads[size]);
  }
  return get_system_block(a, size);
}

inline void put_block(AceAdmin* a, AceBlock* b) {
  AceChunk* c = b->chunk;
  AdminGuard guard(a);
  if (!c) {
    free_system(a, b);
  } else if (AceAdmin* owner = c->head->admin; owner != a) {
    poison_payload(b, c->head);
    push_remote(owner, b, b);
  } else {
    free_local(a, b);
  }
}

inline AceAdmin* current_admin() {
  return thread_admin;
}

// Gives the pool back at process exit, when no worker runs any more.
struct PoolTeardown {
  ~PoolTeardown() { thread_admins.teardown(); }
} pool_teardown;

}  // namespace

AceAdmin* AceAdmin::current() {
  return thread_admin;
}

int AceAdmin::init(int count) {
  if (count > kMaxLimit) {
    ace_error_msg(__FILE__, __LINE__, "n <= AceAdmin::kMaxLimit", count);
    count = kMaxLimit;
  }
  AdminGuard guard(this);
  if (count <= 0) {
    if (max_size > 0) max_size = -max_size;
    return 0;
  }
  if (max_size > 0) return 0;
  if (heads) {
    max_size = -max_size;
    return 0;
  }
  const int n = std::max(count, 64);
  AceHead** table = new AceHead*[n + 1]();
  auto add = [&](const char* name, int64_t size) {
    table[size] = new_head(this, name, size, false);
  };
  add("marks", 0);
  add("normal", 8);
  add("normal", 16);
  // Then 16 * 2^k and 24 * 2^k in increasing order, while below n.
  for (int64_t a = 16, b = 24;; a *= 2, b *= 2) {
    if (a >= n) break;
    if (a > 16) add("normal", a);
    if (b >= n) break;
    add("normal", b);
  }
  add("maximum", n);
  for (int s = n - 1; s >= 1; --s)
    if (!table[s]) table[s] = table[s + 1];
  heads = table;
  max_size = n;
  return 0;
}

AceBlock* AceAdmin::get(int64_t size) {
  return get_block(this, size);
}

AceBlock* AceHead::get() {
  AdminGuard guard(admin);
  return carve(this);
}

void AceAdmin::put(AceBlock* b) {
  put_block(this, b);
}

void AceAdmin::mput(AceBlock* chain) {
  if (!chain) return;
  AdminGuard guard(this);
  // Consecutive blocks of one other admin go onto its stack with one compare-and-swap.
  AceAdmin* run_owner = nullptr;
  AceBlock* run_first = nullptr;
  AceBlock* run_last = nullptr;
  while (chain) {
    AceBlock* next = chain->link;
    AceChunk* c = chain->chunk;
    if (!c) {
      free_system(this, chain);
    } else if (AceAdmin* owner = c->head->admin; owner == this) {
      free_local(this, chain);
    } else {
      poison_payload(chain, c->head);
      if (owner == run_owner) {
        run_last->link = chain;
        run_last = chain;
      } else {
        if (run_owner) push_remote(run_owner, run_first, run_last);
        run_owner = owner;
        run_first = run_last = chain;
      }
    }
    chain = next;
  }
  if (run_owner) push_remote(run_owner, run_first, run_last);
}

AceHead* AceAdmin::head(const char* name, int64_t size) {
  AdminGuard guard(this);
  if (!name || size < 0 || size >= max_size) return nullptr;
  const int32_t units = units_for(size);
  for (AceHead* h = head_list; h; h = h->next)
    if (h->units == units && std::strcmp(h->name, name) == 0) return h;
  return new_head(this, name, size, false);
}

void AceAdmin::show(AceReporter* reporter) {
  // The lines are made under the lock and written after it: the reporter is the host's code.
  std::vector<std::string> lines;
  {
    AdminGuard guard(this);
    int all = 0, used = 0;
    for (AceChunk* c = chunks; c; c = c->next_chunk) {
      ++all;
      if (c->in_use > 0) {
        ++used;
        c->head->snap_count += c->in_use;
      }
    }
    char line[512];
    for (AceHead* h = head_list; h; h = h->next) {
      if (h->snap_count < 1) continue;
      std::snprintf(line, sizeof line, "HEAD\t%s\tsize:\t%d\tin use:\t%d\tmax:\t%d\n", h->name,
                    h->payload_size(), h->snap_count, h->max);
      lines.emplace_back(line);
      h->snap_count = 0;
    }
    std::snprintf(line, sizeof line, "SYSTEM\t%lld\tbytes\t%d\tmallocs\t%d\tfrees\t(%d resident)\n",
                  static_cast<long long>(malloc_bytes), mallocs, frees, mallocs - frees);
    lines.emplace_back(line);
    std::snprintf(line, sizeof line, "ACEMEM\t%d\tbytes in use\t%d\tblocks out of\t%d\ttotal\n", 0,
                  used, all);
    lines.emplace_back(line);
  }
  AceReporter* out = AceReporter::of(reporter);
  for (const std::string& l : lines) out->printf("%s", l.c_str());
}

int AceAdmin::add_debug(int count) {
  AdminGuard guard(this);
  const int n = max_size;
  if (count < 2 || n < 3) return 0;
  for (int s = 1; s + 1 < count && s + 1 < n - 1; ++s) {
    if (heads[s] != heads[s + 1]) continue;
    char* name = static_cast<char*>(std::malloc(17));
    if (!name) throw std::bad_alloc();
    std::snprintf(name, 17, "debug%04d", s);
    heads[s] = new_head(this, name, s, true);
  }
  return 0;
}

int AceAdmin::clean() {
  AdminGuard guard(this);
  release_empty_slabs(this);
  return 0;
}

void AceAdmin::take_remote_frees() {
  AdminGuard guard(this);
  mput(take_remote(this));
}

void AceAdmin::dispose() {
  AdminGuard guard(this);
  while (AceChunk* c = chunks) {
    chunks = c->next_chunk;
    ASAN_UNPOISON_MEMORY_REGION(c, sizeof(AceChunk));
    std::free(c);
  }
  free_chunks = nullptr;
  while (AceHead* h = head_list) {
    head_list = h->next;
    if (h->owns_name) std::free(const_cast<char*>(h->name));
    delete h;
  }
  delete[] heads;
  heads = nullptr;
  max_size = -1;
}

bool AceChunk::is_consistent() {
  if (!head) return free_list == nullptr && in_use == 0;
  AceAdmin* a = head->admin;
  AdminGuard guard(a);
  if (a->check_generation == 255) {
    std::memset(a->check_marks, 0, sizeof a->check_marks);
    a->check_generation = 1;
  } else {
    ++a->check_generation;
  }
  const uint8_t generation = a->check_generation;
  const int32_t units = head->units;
  int64_t expected = static_cast<int64_t>(kUnits) - offset - static_cast<int64_t>(in_use) * units;
  for (AceBlock* b = free_list; b; b = b->link) {
    const unsigned char* at = block_bytes(b);
    if (at < data || at >= data + sizeof data) return false;
    const int64_t unit = (at - data) / 4;
    if ((at - data) % 4 != 0 || unit < offset || (kUnits - unit) % units != 0) return false;
    if (b->chunk != this) return false;
    if (a->check_marks[unit] == generation) return false;  // met twice: a cycle
    a->check_marks[unit] = generation;
    expected -= units;
  }
  return expected == 0;
}

ThreadAdminStack& ThreadAdminStack::instance() {
  return thread_admins;
}

AceAdmin* ThreadAdminStack::get() {
  {
    std::lock_guard<std::mutex> held(mutex);
    if (AceAdmin* a = stack) {
      stack = a->next;
      a->next = nullptr;
      --idle;
      a->active = 1;
      return a;
    }
  }
  int limit;
  {
    AdminGuard guard(&global_admin);
    limit = global_admin.max_size;
  }
  auto* a = new AceAdmin();
  try {
    a->init(limit);
  } catch (...) {
    a->dispose();
    delete a;
    throw;
  }
  std::lock_guard<std::mutex> held(mutex);
  ++created;
  return a;
}

void ThreadAdminStack::release_thread_mem() {
  std::lock_guard<std::mutex> held(mutex);
  for (AceAdmin* a = stack; a; a = a->next) {
    a->mput(take_remote(a));
    release_empty_slabs(a);
  }
  if (created == idle) global_admin.take_remote_frees();
}

void ThreadAdminStack::teardown() {
  for (int attempt = 0; attempt < 10; ++attempt) {
    if (attempt > 0) usleep(100000);
    std::lock_guard<std::mutex> held(mutex);
    if (created != idle) continue;
    // Admins whose slabs still hold blocks stay: those blocks may yet be freed.
    AceAdmin** link = &stack;
    while (AceAdmin* a = *link) {
      a->mput(take_remote(a));
      release_empty_slabs(a);
      if (a->chunks) {
        link = &a->next;
        continue;
      }
      *link = a->next;
      a->dispose();
      delete a;
      --created;
      --idle;
    }
    return;
  }
}

int ace_alloc_init(int n) {
  return AceAdmin::current()->init(n);
}

int64_t ace_alloc_warning(int64_t limit) {
  AceAdmin* a = AceAdmin::current();
  AdminGuard guard(a);
  return a->warning_limit = limit;
}

int ace_alloc_debug(int count) {
  return AceAdmin::current()->add_debug(count);
}

void ace_alloc_show(AceReporter* reporter) {
  AceReporter::of(reporter)->printf("No debug info for malloc ready\n");
  AceAdmin::current()->show(reporter);
}

int ace_alloc_clean() {
  return AceAdmin::current()->clean();
}

int ace_set_array_mem_check(int flag) {
  AceAdmin* a = AceAdmin::current();
  AdminGuard guard(a);
  a->array_mem_check = flag;
  return 0;
}

int ace_set_type_mem_check(int flag) {
  AceAdmin* a = AceAdmin::current();
  AdminGuard guard(a);
  a->type_mem_check = flag;
  return 0;
}

int ace_is_array_mem_check() {
  AceAdmin* a = AceAdmin::current();
  AdminGuard guard(a);
  return a->array_mem_check;
}

int ace_is_type_mem_check() {
  AceAdmin* a = AceAdmin::current();
  AdminGuard guard(a);
  return a->type_mem_check;
}

void* ace_alloc(unsigned long size) {
  AceBlock* b = get_block(current_admin(), checked_size(size));
  b->link = nullptr;
  return b->payload();
}

void* ace_alloc(unsigned long size, int fill) {
  if ((fill & 0xFF) == 0) {
    AceAdmin* a = current_admin();
    int64_t n = checked_size(size);
    bool pooled;
    {
      AdminGuard guard(a);
      pooled = n <= a->max_size;
    }
    if (!pooled) {
      AceBlock* b = get_system_block(a, n, true);
      b->link = nullptr;
      return b->payload();
    }
  }
  void* p = ace_alloc(size);
  std::memset(p, fill & 0xFF, size);
  return p;
}

AceHead* ace_head(const char* name, int64_t size) {
  return AceAdmin::current()->head(name, size);
}

void* ace_alloc(AceHead* head) {
  if (!head) return nullptr;
  AceBlock* b = head->get();
  b->link = nullptr;
  return b->payload();
}

void* ace_alloc(AceHead* head, int fill) {
  void* p = ace_alloc(head);
  if (p) std::memset(p, fill & 0xFF, static_cast<size_t>(head->payload_size()));
  return p;
}

void* ace_realloc(void* payload, int64_t size) {
  if (size < 0) return ACE_ERROR("size >= 0", -1, nullptr);
  if (!payload) return ace_alloc(static_cast<unsigned long>(size));
  AceBlock* b = AceBlock::of(payload);
  if (b->link) return nullptr;
  if (!b->chunk) {
    auto* grown =
        static_cast<AceBlock*>(std::realloc(b, static_cast<size_t>(size) + sizeof(AceBlock)));
    return grown ? grown->payload() : nullptr;
  }
  AceAdmin* a = AceAdmin::current();
  const AceHead* old_head = b->chunk->head;
  {
    AdminGuard guard(a);
    if (size <= a->max_size && a->heads[size]->units <= old_head->units) return payload;
  }
  AceBlock* grown = a->get(size);
  grown->link = nullptr;
  // The old class's whole payload, as far as the new block holds it (a system block for a
  // smaller size is taken while switched off).
  const int64_t room = grown->chunk ? grown->chunk->head->payload_size() : size;
  std::memcpy(grown->payload(), payload,
              static_cast<size_t>(std::min<int64_t>(old_head->payload_size(), room)));
  a->put(b);
  return grown->payload();
}

void ace_delete(void* payload) {
  if (payload) put_block(current_admin(), AceBlock::of(payload));
}

int ace_alloc_check(void*) {
  return 1;
}

int ace_alloc_thread_local() {
  if (registrations == 0) thread_admin = thread_admins.get();
  ++registrations;
  return 0;
}

void ace_alloc_terminate_thread() {
  // A thread that never registered shares `global_admin`: there is nothing to end.
  if (registrations == 0) return;
  if (--registrations > 0) return;
  AceAdmin* a = thread_admin;
  a->mput(take_remote(a));
  release_empty_slabs(a);
  {
    std::lock_guard<std::mutex> held(thread_admins.mutex);
    a->active = 0;
    a->next = thread_admins.stack;
    thread_admins.stack = a;
    ++thread_admins.idle;
  }
  thread_admin = &global_admin;
}

void ace_release_thread_local_mem() {
  thread_admins.release_thread_mem();
}

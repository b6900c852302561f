// Interim allocator: the switched-off path only (every block from the system allocator).
#include "kernel/ace/ace_alloc.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "kernel/ace/ace_reporter.h"

namespace {
AceAdmin global_admin;
int64_t warning_limit = 0;
}  // namespace

AceAdmin* AceAdmin::current() { return &global_admin; }

AceBlock* AceAdmin::get(int64_t size) {
  if (warning_limit >= 1 && size > warning_limit)
    AceReporter::use_default()->ev_wprintf("Allocation of %lld bytes crossing limit of %lld bytes!\n",
                                           static_cast<long long>(size),
                                           static_cast<long long>(warning_limit));
  auto* block = static_cast<AceBlock*>(std::malloc(static_cast<size_t>(size) + sizeof(AceBlock)));
  if (!block) throw std::bad_alloc();
  block->chunk = nullptr;
  return block;
}

void AceAdmin::mput(AceBlock* chain) {
  while (chain) {
    AceBlock* next = chain->link;
    std::free(chain);
    chain = next;
  }
}

int ace_alloc_init(int) { return 0; }
int64_t ace_alloc_warning(int64_t limit) { return warning_limit = limit; }
int ace_alloc_debug(int) { return 0; }
void ace_alloc_show(AceReporter* reporter) {
  AceReporter::of(reporter)->printf("No debug info for malloc ready\n");
}
int ace_alloc_clean() { return 0; }
int ace_set_array_mem_check(int) { return 0; }
int ace_set_type_mem_check(int) { return 0; }
int ace_is_array_mem_check() { return 0; }
int ace_is_type_mem_check() { return 0; }

void* ace_alloc(unsigned long size) {
  AceBlock* block = AceAdmin::current()->get(static_cast<int64_t>(size));
  block->link = nullptr;
  return block->payload();
}

void* ace_alloc(unsigned long size, int fill) {
  void* p = ace_alloc(size);
  std::memset(p, fill & 0xFF, size);
  return p;
}

AceHead* ace_head(const char*, int64_t) { return nullptr; }
void* ace_alloc(AceHead*) { return nullptr; }
void* ace_alloc(AceHead*, int) { return nullptr; }

void* ace_realloc(void* payload, int64_t size) {
  if (!payload) return ace_alloc(static_cast<unsigned long>(size));
  AceBlock* block = AceBlock::of(payload);
  if (block->link) return nullptr;
  auto* grown =
      static_cast<AceBlock*>(std::realloc(block, static_cast<size_t>(size) + sizeof(AceBlock)));
  return grown ? grown->payload() : nullptr;
}

void ace_delete(void* payload) {
  if (payload) std::free(AceBlock::of(payload));
}

int ace_alloc_check(void*) { return 1; }
int ace_alloc_thread_local() { return 0; }
void ace_alloc_terminate_thread() {}
void ace_release_thread_local_mem() {}

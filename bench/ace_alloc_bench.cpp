// Size-class allocator and arenas: alloc/free pairs on the shared (locked) state of
// unregistered threads and on a registered thread's own state, against the system allocator;
// arena fill and release; frees of another thread's arena.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <random>
#include <thread>
#include <vector>

#include "kernel/ace/ace_alloc.h"
#include "kernel/ace/ace_attach.h"

namespace {

// Registers the calling thread for the scope.
struct Registered {
  Registered() {
    ace_alloc_thread_local();
    ace_alloc_init(2000);
  }
  ~Registered() { ace_alloc_terminate_thread(); }
};

std::vector<unsigned> mixed_sizes(int n) {
  std::mt19937 rng(11);
  std::vector<unsigned> sizes(n);
  for (auto& s : sizes) s = rng() % 8 == 0 ? 200 + rng() % 1800 : rng() % 120;
  return sizes;
}

void pairs(benchmark::State& state) {
  const auto size = static_cast<unsigned long>(state.range(0));
  for (auto _ : state) {
    void* p = ace_alloc(size);
    benchmark::DoNotOptimize(p);
    ace_delete(p);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_AllocFreePairShared(benchmark::State& state) {
  ace_alloc_init(2000);
  pairs(state);
}
BENCHMARK(BM_AllocFreePairShared)->Arg(16)->Arg(200)->Arg(2000);

void BM_AllocFreePairRegistered(benchmark::State& state) {
  Registered registered;
  pairs(state);
}
BENCHMARK(BM_AllocFreePairRegistered)->Arg(16)->Arg(200)->Arg(2000);

void BM_AllocFreePairSystem(benchmark::State& state) {
  const auto size = static_cast<size_t>(state.range(0));
  for (auto _ : state) {
    void* p = std::malloc(size);
    benchmark::DoNotOptimize(p);
    std::free(p);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AllocFreePairSystem)->Arg(16)->Arg(200)->Arg(2000);

// 1000 blocks of mixed sizes held at once, then freed in allocation order.
void BM_AllocThenFreeBatch(benchmark::State& state) {
  Registered registered;
  const auto sizes = mixed_sizes(1000);
  std::vector<void*> held(sizes.size());
  for (auto _ : state) {
    for (size_t i = 0; i < sizes.size(); ++i) held[i] = ace_alloc(sizes[i]);
    for (void* p : held) ace_delete(p);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(sizes.size()));
}
BENCHMARK(BM_AllocThenFreeBatch);

void BM_MallocThenFreeBatch(benchmark::State& state) {
  const auto sizes = mixed_sizes(1000);
  std::vector<void*> held(sizes.size());
  for (auto _ : state) {
    for (size_t i = 0; i < sizes.size(); ++i) held[i] = std::malloc(sizes[i]);
    for (void* p : held) std::free(p);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(sizes.size()));
}
BENCHMARK(BM_MallocThenFreeBatch);

// Items: blocks allocated into an arena, released in one go.
void BM_ArenaAllocRelease(benchmark::State& state) {
  Registered registered;
  const auto sizes = mixed_sizes(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    AceAttach arena;
    for (unsigned s : sizes) benchmark::DoNotOptimize(arena.alloc(s));
    arena.release();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(sizes.size()));
}
BENCHMARK(BM_ArenaAllocRelease)->Arg(100)->Arg(10000);

// Items: blocks of an arena filled by a worker and released by this thread, i.e. pushed onto
// the worker's remote-free stack. Returning them to the slabs afterwards is not timed: it gives
// the emptied slabs back to the system, which costs what the system charges for that.
void BM_ArenaReleasedByAnotherThread(benchmark::State& state) {
  ace_alloc_init(2000);
  const auto sizes = mixed_sizes(10000);
  for (auto _ : state) {
    state.PauseTiming();
    AceAttach arena;
    bool filled = true;
    std::thread worker([&] {
      Registered registered;
      for (unsigned s : sizes) filled = filled && arena.alloc(s) != nullptr;
    });
    worker.join();
    if (!filled) {
      state.SkipWithError("alloc failed");
      break;
    }
    state.ResumeTiming();
    arena.release();
    state.PauseTiming();
    ace_release_thread_local_mem();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(sizes.size()));
}
BENCHMARK(BM_ArenaReleasedByAnotherThread);

}  // namespace

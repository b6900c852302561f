// Sorting 32-bit ids: the library's quicksorts and radix sort against std::sort.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <vector>

#include "kernel/ace/ace_sort.h"

namespace {

// The comparison sorts all start from the same seeded values, so their times can be set side by
// side. Each iteration sorts a new copy made while the clock is stopped; without it, later
// iterations would get input that is already sorted. The radix benchmark instead reorders a list
// of ids by keys held in a separate array, so its time includes the key callback.
std::vector<uint32_t> random_ids(int64_t n) {
  std::mt19937 rng(42);
  std::vector<uint32_t> ids(n);
  for (auto& id : ids) id = rng();
  return ids;
}

// The third parameter is the caller's context; it is not used here, which is why the benchmark can
// pass a null pointer.
int cmp_ids(uint32_t a, uint32_t b, const int*) {
  return cmpI(a, b);
}

// The id is used directly as an index, so ids must stay within 0..n-1, as the benchmark's fill
// loop ensures.
int32_t id_key(int32_t id, void* keys) {
  return static_cast<int32_t*>(keys)[id];
}

void BM_StdSort(benchmark::State& state) {
  auto base = random_ids(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    auto ids = base;
    state.ResumeTiming();
    std::sort(ids.begin(), ids.end());
    benchmark::DoNotOptimize(ids.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_Qsortta(benchmark::State& state) {
  auto base = random_ids(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    auto ids = base;
    state.ResumeTiming();
    qsortta(ids.data(), static_cast<unsigned>(ids.size()), cmp_ids,
            static_cast<const int*>(nullptr));
    benchmark::DoNotOptimize(ids.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_AceSearchQsort(benchmark::State& state) {
  auto base = random_ids(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    auto ids = base;
    state.ResumeTiming();
    AceSearch::qsort(ids.data(), int64_t(ids.size()), 0, nullptr, nullptr);
    benchmark::DoNotOptimize(ids.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Radix sort of ids 0..n-1 by a random 31-bit key per id.
void BM_RadixSort(benchmark::State& state) {
  int64_t n = state.range(0);
  auto raw = random_ids(n);
  std::vector<int32_t> keys(n);
  // Dropping the lowest bit keeps the key non-negative as int32_t and within the 0x7FFFFFFF given
  // to add_key: 0xFFFFFFFF becomes 0x7FFFFFFF, and 5 becomes 2.
  for (int64_t i = 0; i < n; ++i) keys[i] = int32_t(raw[i] >> 1);
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<int32_t> ids(n);
    for (int64_t i = 0; i < n; ++i) ids[i] = int32_t(i);
    // The sorter and its key are set up anew before the clock resumes, so only lim_sort is timed.
    RadixSort sorter;
    sorter.add_key({id_key, keys.data(), 0x7FFFFFFF}, 0);
    state.ResumeTiming();
    sorter.lim_sort(ids.data(), n, 0, n);
    benchmark::DoNotOptimize(ids.data());
  }
  state.SetItemsProcessed(state.iterations() * n);
}

}  // namespace

BENCHMARK(BM_StdSort)->Arg(10'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Qsortta)->Arg(10'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AceSearchQsort)->Arg(10'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RadixSort)->Arg(10'000'000)->Unit(benchmark::kMillisecond);

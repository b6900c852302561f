// Insert and lookup of 64-bit keys in the kernel's AVL map against std::map, and the k-way
// merge step of the heaps (replace the smallest) against std::priority_queue.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <functional>
#include <map>
#include <queue>
#include <random>
#include <vector>

#include "kernel/ace/ace_avl.h"
#include "kernel/ace/ace_dyn.h"

namespace {

constexpr int kKeys = 1 << 20;

const std::vector<long long>& random_keys() {
  static const std::vector<long long> keys = [] {
    std::mt19937_64 rng(42);
    std::vector<long long> v(kKeys);
    for (auto& k : v) k = static_cast<long long>(rng());
    return v;
  }();
  return keys;
}

void BM_AvlMapInsert(benchmark::State& state) {
  const auto& keys = random_keys();
  for (auto _ : state) {
    AVLMap<int> map(0);
    for (long long k : keys) map.insert(k);
    benchmark::DoNotOptimize(map.count);
  }
  state.SetItemsProcessed(state.iterations() * kKeys);
}

void BM_StdMapInsert(benchmark::State& state) {
  const auto& keys = random_keys();
  for (auto _ : state) {
    std::map<long long, int> map;
    for (long long k : keys) map.emplace(k, 0);
    benchmark::DoNotOptimize(map.size());
  }
  state.SetItemsProcessed(state.iterations() * kKeys);
}

void BM_AvlMapLookup(benchmark::State& state) {
  const auto& keys = random_keys();
  AVLMap<int> map(0);
  for (long long k : keys) map[k] = 1;
  std::vector<long long> probes(keys.rbegin(), keys.rend());
  for (auto _ : state) {
    long long hits = 0;
    for (long long k : probes) hits += map.has(k);
    benchmark::DoNotOptimize(hits);
  }
  state.SetItemsProcessed(state.iterations() * kKeys);
}

void BM_StdMapLookup(benchmark::State& state) {
  const auto& keys = random_keys();
  std::map<long long, int> map;
  for (long long k : keys) map.emplace(k, 1);
  std::vector<long long> probes(keys.rbegin(), keys.rend());
  for (auto _ : state) {
    long long hits = 0;
    for (long long k : probes) hits += map.count(k);
    benchmark::DoNotOptimize(hits);
  }
  state.SetItemsProcessed(state.iterations() * kKeys);
}

// Counting per key where the same key comes in runs: the cursor answers repeats with one
// comparison.
void BM_AvlMapCountRuns(benchmark::State& state) {
  const auto& keys = random_keys();
  for (auto _ : state) {
    AVLMap<int> map(0);
    for (int i = 0; i < kKeys; ++i) map[keys[i / 8]] += 1;
    benchmark::DoNotOptimize(map.count);
  }
  state.SetItemsProcessed(state.iterations() * kKeys);
}

void BM_StdMapCountRuns(benchmark::State& state) {
  const auto& keys = random_keys();
  for (auto _ : state) {
    std::map<long long, int> map;
    for (int i = 0; i < kKeys; ++i) map[keys[i / 8]] += 1;
    benchmark::DoNotOptimize(map.size());
  }
  state.SetItemsProcessed(state.iterations() * kKeys);
}

// Merging `streams` sorted runs: every step advances the smallest stream.
constexpr int kSteps = 1 << 20;

void BM_DynHeapReplaceMin(benchmark::State& state) {
  const int streams = static_cast<int>(state.range(0));
  const auto& keys = random_keys();
  auto cmp = [](uint64_t a, uint64_t b) { return a < b ? -1 : a > b ? 1 : 0; };
  for (auto _ : state) {
    DynHeap<uint64_t, decltype(cmp)> heap(cmp, static_cast<uint32_t>(streams));
    for (int s = 0; s < streams; ++s) heap.insert(static_cast<uint64_t>(keys[s]) >> 20);
    uint64_t sum = 0;
    for (int i = 0; i < kSteps; ++i) {
      uint64_t top = heap.get_min();
      sum += top;
      heap.replace_min(top + (static_cast<uint64_t>(keys[i]) & 0xFFFF));
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kSteps);
}

void BM_PriorityQueuePopPush(benchmark::State& state) {
  const int streams = static_cast<int>(state.range(0));
  const auto& keys = random_keys();
  for (auto _ : state) {
    std::priority_queue<uint64_t, std::vector<uint64_t>, std::greater<>> heap;
    for (int s = 0; s < streams; ++s) heap.push(static_cast<uint64_t>(keys[s]) >> 20);
    uint64_t sum = 0;
    for (int i = 0; i < kSteps; ++i) {
      uint64_t top = heap.top();
      sum += top;
      heap.pop();
      heap.push(top + (static_cast<uint64_t>(keys[i]) & 0xFFFF));
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kSteps);
}

}  // namespace

BENCHMARK(BM_AvlMapInsert)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdMapInsert)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AvlMapLookup)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdMapLookup)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AvlMapCountRuns)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdMapCountRuns)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DynHeapReplaceMin)->Arg(16)->Arg(1024)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PriorityQueuePopPush)->Arg(16)->Arg(1024)->Unit(benchmark::kMillisecond);

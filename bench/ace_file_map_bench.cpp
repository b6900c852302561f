// Appends to and reads from a file-mapped shared array (the hot paths of every instant-update
// reader), against a std::vector as the floor.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "kernel/ace/ace_file_map_array.h"
#include "kernel/ace/ace_file_map_mem.h"
#include "scratch_mem.h"

namespace {

constexpr uint32_t kElements = 10000000;

const std::vector<uint32_t>& random_indexes() {
  static const std::vector<uint32_t> v = [] {
    std::mt19937 rng(117);
    std::vector<uint32_t> out(kElements);
    for (auto& i : out) i = rng() % kElements;
    return out;
  }();
  return v;
}

// Sequential (argument 0) or random (1) read order over all elements.
const std::vector<uint32_t>& read_order(int64_t random) {
  static const std::vector<uint32_t> sequential = [] {
    std::vector<uint32_t> out(kElements);
    for (uint32_t i = 0; i < kElements; ++i) out[i] = i;
    return out;
  }();
  return random ? random_indexes() : sequential;
}

void BM_FileMapArrayAppend(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    ScratchMem scratch;
    AceFileMapArray<unsigned int> array(scratch.mem, 1024, 0);
    if (array.create() < 0) return state.SkipWithError("create failed");
    state.ResumeTiming();
    bool ok = true;
    for (uint32_t i = 0; i < kElements; ++i) ok &= array.append(i) != array.kNone;
    if (!ok) return state.SkipWithError("append failed");
    benchmark::DoNotOptimize(array.count());
  }
  state.SetItemsProcessed(state.iterations() * kElements);
}

void BM_FileMapArrayGet(benchmark::State& state) {
  ScratchMem scratch;
  AceFileMapArray<unsigned int> array(scratch.mem, 1024, 0);
  if (array.create() < 0) return state.SkipWithError("create failed");
  for (uint32_t i = 0; i < kElements; ++i)
    if (array.append(i) == array.kNone) return state.SkipWithError("append failed");
  const auto& indexes = read_order(state.range(0));
  for (auto _ : state) {
    uint64_t sum = 0;
    for (uint32_t i : indexes) sum += array.get(i);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kElements);
}

void BM_VectorGet(benchmark::State& state) {
  std::vector<unsigned int> v(kElements);
  for (uint32_t i = 0; i < kElements; ++i) v[i] = i;
  const auto& indexes = read_order(state.range(0));
  for (auto _ : state) {
    uint64_t sum = 0;
    for (uint32_t i : indexes) sum += v[i];
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kElements);
}

}  // namespace

BENCHMARK(BM_FileMapArrayAppend)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FileMapArrayGet)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VectorGet)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

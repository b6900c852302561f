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

namespace {

constexpr uint32_t kElements = 1 << 20;

// A fresh memory in its own temporary directory, removed at scope end.
struct ScratchMem {
  ScratchMem() {
    std::string pattern = (std::filesystem::temp_directory_path() / "plbench-XXXXXX").string();
    dir = mkdtemp(pattern.data()) ? pattern : std::string();
    mem = new AceFileMapMem((dir + "/m").c_str(), 1u << 20);
  }
  ~ScratchMem() {
    delete mem;
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  std::string dir;
  AceFileMapMem* mem;
};

const std::vector<uint32_t>& random_indexes() {
  static const std::vector<uint32_t> v = [] {
    std::mt19937 rng(117);
    std::vector<uint32_t> out(kElements);
    for (auto& i : out) i = rng() % kElements;
    return out;
  }();
  return v;
}

void BM_FileMapArrayAppend(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    ScratchMem scratch;
    AceFileMapArray<unsigned int> array(scratch.mem, 1024, 0);
    array.create();
    state.ResumeTiming();
    for (uint32_t i = 0; i < kElements; ++i) array.append(i);
    benchmark::DoNotOptimize(array.count());
  }
  state.SetItemsProcessed(state.iterations() * kElements);
}

void BM_FileMapArrayGet(benchmark::State& state) {
  ScratchMem scratch;
  AceFileMapArray<unsigned int> array(scratch.mem, 1024, 0);
  array.create();
  for (uint32_t i = 0; i < kElements; ++i) array.append(i);
  const auto& indexes = random_indexes();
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
  const auto& indexes = random_indexes();
  for (auto _ : state) {
    uint64_t sum = 0;
    for (uint32_t i : indexes) sum += v[i];
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kElements);
}

}  // namespace

BENCHMARK(BM_FileMapArrayAppend)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FileMapArrayGet)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VectorGet)->Unit(benchmark::kMillisecond);

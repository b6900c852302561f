// Appends to and searches in the file-mapped string index over a million strings: the lookup
// of every instant word and name.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "kernel/ace/ace_file_map_index.h"
#include "kernel/ace/ace_file_map_mem.h"
#include "scratch_mem.h"

namespace {

constexpr uint32_t kStrings = 1000000;

const std::vector<std::string>& words() {
  static const std::vector<std::string> v = [] {
    std::mt19937 rng(118);
    std::vector<std::string> out(kStrings);
    for (auto& w : out) {
      size_t n = 4 + rng() % 9;
      for (size_t k = 0; k < n; ++k) w += static_cast<char>('a' + rng() % 26);
    }
    return out;
  }();
  return v;
}

void BM_FileMapIndexAppend(benchmark::State& state) {
  const auto& w = words();
  for (auto _ : state) {
    state.PauseTiming();
    ScratchMem scratch(1u << 22);
    AceFileMapIndex index(scratch.mem);
    if (index.create() < 0) return state.SkipWithError("create failed");
    state.ResumeTiming();
    bool ok = true;
    for (const auto& s : w) ok &= index.append(s.c_str()) != AceFileMapIndex::kNone;
    if (!ok) return state.SkipWithError("append failed");
    benchmark::DoNotOptimize(index.count());
  }
  state.SetItemsProcessed(state.iterations() * kStrings);
}

void BM_FileMapIndexSearch(benchmark::State& state) {
  const auto& w = words();
  ScratchMem scratch(1u << 22);
  AceFileMapIndex index(scratch.mem);
  if (index.create() < 0) return state.SkipWithError("create failed");
  for (const auto& s : w)
    if (index.append(s.c_str()) == AceFileMapIndex::kNone)
      return state.SkipWithError("append failed");
  std::mt19937 rng(7);
  std::vector<uint32_t> order(kStrings);
  for (auto& i : order) i = rng() % kStrings;
  for (auto _ : state) {
    uint64_t sum = 0;
    for (uint32_t i : order) sum += index.search(w[i].c_str());
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kStrings);
}

}  // namespace

BENCHMARK(BM_FileMapIndexAppend)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_FileMapIndexSearch)->Unit(benchmark::kMillisecond);

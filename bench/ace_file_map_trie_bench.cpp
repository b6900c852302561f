// Inserts into and looks up in the file-mapped trie over a million words: the storage of the
// instant automaton index.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "kernel/ace/ace_file_map_trie.h"
#include "scratch_mem.h"

namespace {

constexpr uint32_t kWords = 1000000;

const std::vector<std::string>& words() {
  static const std::vector<std::string> v = [] {
    std::mt19937 rng(120);
    std::vector<std::string> out(kWords);
    for (auto& w : out) {
      size_t n = 4 + rng() % 9;
      for (size_t k = 0; k < n; ++k) w += static_cast<char>('a' + rng() % 26);
    }
    return out;
  }();
  return v;
}

void BM_FileMapTrieInsert(benchmark::State& state) {
  const auto& w = words();
  for (auto _ : state) {
    state.PauseTiming();
    ScratchMem scratch(1u << 22);
    AceFileMapTrie trie(scratch.mem);
    trie.create();
    state.ResumeTiming();
    for (uint32_t i = 0; i < kWords; ++i) trie.insert(w[i].c_str(), i + 1);
    benchmark::DoNotOptimize(trie.node_count());
  }
  state.SetItemsProcessed(state.iterations() * kWords);
}

void BM_FileMapTrieGetIndex(benchmark::State& state) {
  const auto& w = words();
  ScratchMem scratch(1u << 22);
  AceFileMapTrie trie(scratch.mem);
  trie.create();
  for (uint32_t i = 0; i < kWords; ++i) trie.insert(w[i].c_str(), i + 1);
  std::mt19937 rng(7);
  std::vector<uint32_t> order(kWords);
  for (auto& i : order) i = rng() % kWords;
  for (auto _ : state) {
    uint64_t sum = 0;
    for (uint32_t i : order) sum += trie.get_index(w[i].c_str());
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kWords);
}

BENCHMARK(BM_FileMapTrieInsert)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FileMapTrieGetIndex)->Unit(benchmark::kMillisecond);

}  // namespace

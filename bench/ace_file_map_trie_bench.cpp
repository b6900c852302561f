// Inserts into and looks up in the file-mapped trie over a million words: the storage of the
// instant automaton index.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "installed_words.h"
#include "kernel/ace/ace_file_map_trie.h"
#include "scratch_mem.h"

namespace {

constexpr uint32_t kWords = 1000000;

// state.range(0): 0 a million random words of 4 to 12 letters, 1 the installed word lists
// (about 700k real words) in random order.
const std::vector<std::string>& random_words() {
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

const std::vector<std::string>& real_words() {
  static const std::vector<std::string> v = [] {
    std::vector<std::string> out = installed_words();
    std::shuffle(out.begin(), out.end(), std::mt19937(121));
    return out;
  }();
  return v;
}

const std::vector<std::string>& words(const benchmark::State& state) {
  return state.range(0) ? real_words() : random_words();
}

void BM_FileMapTrieInsert(benchmark::State& state) {
  const auto& w = words(state);
  const uint32_t n = static_cast<uint32_t>(w.size());
  for (auto _ : state) {
    state.PauseTiming();
    ScratchMem scratch(1u << 22);
    AceFileMapTrie trie(scratch.mem);
    if (trie.create() < 0) return state.SkipWithError("create failed");
    state.ResumeTiming();
    bool ok = true;
    for (uint32_t i = 0; i < n; ++i) ok &= trie.insert(w[i].c_str(), i + 1) != trie.kNone;
    if (!ok) return state.SkipWithError("insert failed");
    benchmark::DoNotOptimize(trie.node_count());
  }
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_FileMapTrieGetIndex(benchmark::State& state) {
  const auto& w = words(state);
  const uint32_t n = static_cast<uint32_t>(w.size());
  ScratchMem scratch(1u << 22);
  AceFileMapTrie trie(scratch.mem);
  if (trie.create() < 0) return state.SkipWithError("create failed");
  for (uint32_t i = 0; i < n; ++i)
    if (trie.insert(w[i].c_str(), i + 1) == trie.kNone) return state.SkipWithError("insert failed");
  std::mt19937 rng(7);
  std::vector<uint32_t> order(n);
  for (auto& i : order) i = rng() % n;
  for (auto _ : state) {
    uint64_t sum = 0;
    for (uint32_t i : order) sum += trie.get_index(w[i].c_str());
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * n);
}

BENCHMARK(BM_FileMapTrieInsert)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FileMapTrieGetIndex)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

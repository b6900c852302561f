// Inserts into the instant sort tree: one comparison per string on sorted input (the runs), a
// walk down the unbalanced tree on random input.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "kernel/ace/ace_file_map_index.h"
#include "kernel/ace/ace_inst_sort_tree.h"
#include "scratch_mem.h"

namespace {

constexpr uint32_t kStrings = 1000000;

std::vector<std::string> make_words(bool sorted) {
  std::mt19937 rng(127);
  std::vector<std::string> out(kStrings);
  for (auto& w : out) {
    size_t n = 4 + rng() % 9;
    for (size_t k = 0; k < n; ++k) w += static_cast<char>('a' + rng() % 26);
  }
  if (sorted) std::sort(out.begin(), out.end());
  return out;
}

// state.range(0): 1 sorted, 0 random arrival.
void BM_InstantSortTreeInsert(benchmark::State& state) {
  const std::vector<std::string> w = make_words(state.range(0) != 0);
  for (auto _ : state) {
    state.PauseTiming();
    ScratchMem scratch(1u << 22);
    AceFileMapIndex index(scratch.mem);
    if (index.create() < 0) return state.SkipWithError("index create failed");
    AceInstantSortTree<AceFileMapIndex, const char*> tree(scratch.mem, &index, 0, 16);
    if (tree.create() < 0) return state.SkipWithError("tree create failed");
    for (const auto& s : w)
      if (index.append(s.c_str()) == AceFileMapIndex::kNone)
        return state.SkipWithError("append failed");
    state.ResumeTiming();
    bool ok = true;
    for (uint32_t i = 0; i < kStrings; ++i) ok &= tree.insert(i, w[i].c_str()) != tree.kNone;
    if (!ok) return state.SkipWithError("insert failed");
    benchmark::DoNotOptimize(tree.node_count());
  }
  state.SetItemsProcessed(state.iterations() * kStrings);
}

BENCHMARK(BM_InstantSortTreeInsert)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

}  // namespace

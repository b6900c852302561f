// Gathering a word list by token string: inserts per second into a TeraBigTree under a
// case-folding letters map, against the same tree comparing bytes. Reads the installed
// Debian word lists (wamerican-huge, wngerman: about 700k words together).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/installed_words.h"
#include "kernel/tera/store/tera_big_tree.h"
#include "kernel/tera/text/tera_map.h"

namespace {

// The lists as installed are sorted, the easy case for a B-tree.
const std::vector<std::string>& words(bool shuffled) {
  if (!shuffled) return installed_words();
  static const std::vector<std::string> mixed = [] {
    std::vector<std::string> out = installed_words();
    std::shuffle(out.begin(), out.end(), std::mt19937(1));
    return out;
  }();
  return mixed;
}

// a..z in both cases as tokens 1..26, digits and the apostrophe after them.
std::unique_ptr<TeraMap> folding_map() {
  auto map = std::make_unique<TeraMap>();
  map->num_tokens = 38;
  for (int i = 0; i < 26; ++i) {
    map->token_map['a' + i] = map->token_map['A' + i] = static_cast<uint32_t>(i + 1);
    map->token_list[i + 1] = static_cast<uint32_t>('a' + i);
  }
  for (int i = 0; i < 10; ++i) {
    map->token_map['0' + i] = static_cast<uint32_t>(27 + i);
    map->token_list[27 + i] = static_cast<uint32_t>('0' + i);
  }
  map->token_map['\''] = 37;
  map->token_list[37] = '\'';
  return map;
}

void run(benchmark::State& state, const TeraMap* map) {
  const auto& list = words(state.range(0) != 0);
  if (list.empty()) {
    state.SkipWithError("no word list installed (wamerican-huge)");
    return;
  }
  size_t keys = 0;
  for (auto _ : state) {
    TeraBigTree<long long> tree(map, 1);
    for (const auto& w : list) ++*tree.insert(w.c_str());
    keys = static_cast<size_t>(tree.size());
    benchmark::DoNotOptimize(keys);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * list.size()));
  state.counters["words"] = static_cast<double>(list.size());
  state.counters["keys"] = static_cast<double>(keys);
}

void BM_BigTreeInsertFolded(benchmark::State& state) {
  auto map = folding_map();
  run(state, map.get());
}
BENCHMARK(BM_BigTreeInsertFolded)
    ->ArgName("shuffled")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond);

void BM_BigTreeInsertBytes(benchmark::State& state) {
  run(state, nullptr);
}
BENCHMARK(BM_BigTreeInsertBytes)
    ->ArgName("shuffled")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

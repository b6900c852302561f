// Entries per second of the flag index's counting match over 16 value arrays and of an exact
// query over 8 codes, on 1M entries with random flags.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

#include "kernel/tera/bits/tera_count.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/score/tera_eval.h"

namespace {

constexpr int kEntries = 1 << 20;
constexpr int kValues = 64;

const TeraCount& index() {
  static const std::unique_ptr<TeraCount> c = [] {
    auto count = std::make_unique<TeraCount>(kEntries, kValues, nullptr);
    std::mt19937_64 rng(1);
    std::vector<uint64_t> array((kEntries + 63) / 64);
    for (int v = 0; v < kValues; ++v) {
      // Densities from 1/2 down to 1/16.
      for (auto& w : array) {
        w = rng();
        for (int k = v % 4; k > 0; --k) w &= rng();
      }
      // Fixed sizes: a refused column leaves nothing to count.
      if (count->set_flags_vertical(v, array.data()) < 0) std::abort();
    }
    count->enable_all();
    return count;
  }();
  return *c;
}

void BM_CountMatch16(benchmark::State& state) {
  const TeraCount& c = index();
  std::vector<const uint64_t*> arrays;
  for (int v = 0; v < 16; ++v) arrays.push_back(c.value_array(v * 3));
  for (auto _ : state) {
    TeraResult result("q", 0, 100, 255, nullptr);
    benchmark::DoNotOptimize(c.match(&result, 16, arrays.data(), TeraEval::QUERY));
  }
  state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(BM_CountMatch16)->Unit(benchmark::kMillisecond);

void BM_CountExact8(benchmark::State& state) {
  const TeraCount& c = index();
  const int codes[] = {0, 5, ~9, 14, 20, ~33, 41, 60};
  for (auto _ : state) {
    AceAttach arena;
    benchmark::DoNotOptimize(c.get_exact(8, codes, &arena));
  }
  state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(BM_CountExact8)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

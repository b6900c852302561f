// Adding candidates to a lookup result: ns per add of 10M random qualities, once with a
// candidate limit of 100 (most candidates are refused early) and once with the largest limits.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "kernel/tera/tera_result.h"

namespace {

const std::vector<uint8_t>& qualities() {
  static const std::vector<uint8_t> q = [] {
    std::vector<uint8_t> out(10000000);
    std::mt19937 rng(7);
    for (auto& v : out) v = static_cast<uint8_t>(rng());
    return out;
  }();
  return q;
}

void BM_ResultAdd(benchmark::State& state) {
  const auto& q = qualities();
  const int num_cands = static_cast<int>(state.range(0));
  for (auto _ : state) {
    TeraResult r("q", 0, num_cands, -1, nullptr);
    if (num_cands == 1000000) r.flags |= TERA_RESULT_COMPRESS_MODE;
    for (size_t i = 0; i < q.size(); i++) r.add(q[i], static_cast<int>(i));
    benchmark::DoNotOptimize(r.get_num_cands());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * q.size()));
}

}  // namespace

// 1,000,000 (the largest candidate limit) with COMPRESS_MODE and no distance limit: every
// group keeps growing until the candidate limit starts to free the lowest groups.
BENCHMARK(BM_ResultAdd)->Arg(100)->Arg(1000000)->Unit(benchmark::kMillisecond);

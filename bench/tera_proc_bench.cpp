// Bit-sliced counters: lanes per second of the column sums and differences that follow every
// kernel call (n = 8 words per 64-lane column), of adding 64 rows over 1M lanes, and of reading
// the best candidates of 1M lanes into a result.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "kernel/tera/bits/tera_proc.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/score/tera_eval.h"

namespace {

using Word = TeraProc::Word;
constexpr int kLanes = 1 << 20;
constexpr int kColumns = kLanes / 64;

std::vector<Word> random_words(size_t n, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::vector<Word> out(n);
  for (Word& w : out) w = rng() & rng();
  return out;
}

void BM_AddArray(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  TeraProc proc(6, kLanes);
  proc.set(-1);
  auto planes = random_words(static_cast<size_t>(n) * 256, 1);
  for (auto _ : state) {
    // Gathered without a branch per column, so that the loop stays what it measures.
    bool failed = false;
    for (int col = 0; col < kColumns; ++col)
      failed |= proc.add_array(col, n, planes.data() + (col % 256) * n) < 0;
    if (failed) return state.SkipWithError("add_array");
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kLanes);
}

void BM_DiffArray(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  TeraProc proc(6, kLanes);
  proc.set(-1);
  auto plus = random_words(static_cast<size_t>(n) * 256, 2);
  auto minus = random_words(static_cast<size_t>(n) * 256, 3);
  for (auto _ : state) {
    bool failed = false;
    for (int col = 0; col < kColumns; ++col)
      failed |= proc.diff_array(col, n, plus.data() + (col % 256) * n,
                                minus.data() + (col % 256) * n, state.range(1)) < 0;
    if (failed) return state.SkipWithError("diff_array");
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kLanes);
}

void BM_AddRows(benchmark::State& state) {
  auto rows = random_words(static_cast<size_t>(64) * kColumns, 4);
  for (auto _ : state) {
    TeraProc proc(7, kLanes);
    for (int r = 0; r < 64; ++r) proc.add(rows.data() + static_cast<size_t>(r) * kColumns);
    proc.finish();
    benchmark::DoNotOptimize(proc.level(0));
  }
  state.SetItemsProcessed(state.iterations() * kLanes);
}

// Counts as an edit-index recall leaves them: most lanes low, a few near the query length.
void BM_GetCands(benchmark::State& state) {
  const int model_id = static_cast<int>(state.range(0));
  std::mt19937_64 rng(5);
  TeraProc proc(5, kLanes);
  proc.set(0);
  const int query_len = 12;
  std::vector<Word> planes(8);
  for (int col = 0; col < kColumns; ++col) {
    for (Word& w : planes) w = rng() & rng() & rng();
    planes[0] = planes[1] = ~Word{0};
    if (proc.add_array(col, 8, planes.data()) < 0) return state.SkipWithError("add_array");
  }
  const int max_len = 20;
  std::vector<int> len_sum(max_len + 1);
  for (int c = 0; c <= max_len; ++c) len_sum[c] = kLanes / max_len * c;
  len_sum[max_len] = kLanes;
  auto model = TeraEval::get_model_func(model_id, 0);
  int cands = 0;
  for (auto _ : state) {
    TeraResult result("q", 0, 1000, 255, nullptr);
    if (proc.get_cands(0, max_len, len_sum.data(), query_len, model, 0, &result, 0) < 0)
      return state.SkipWithError("get_cands");
    cands = result.get_num_cands();
    benchmark::DoNotOptimize(cands);
  }
  state.counters["cands"] = cands;
  state.SetItemsProcessed(state.iterations() * kLanes);
}

}  // namespace

BENCHMARK(BM_AddArray)->Arg(8)->Arg(64)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DiffArray)->Args({8, 0})->Args({8, -1})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AddRows)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetCands)->Arg(TeraEval::QUERY)->Arg(TeraEval::MAXIMUM)->Unit(benchmark::kMillisecond);

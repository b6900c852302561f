// Entries compared per second when the word index scans many blocks of one length: the
// one-block kernels block by block, against the multi-block runs on the portable path (the same
// loop behind the dispatcher), AVX2 (4 blocks per instruction) and AVX-512 (8). "Scan" adds the
// counters that take every block's result block by block; "sums" takes them through run_sums as
// the index's full evaluation does, "lanes" the same with the rows read from a lane-order copy
// (TeraLaneForm), "columns" the same with the values stored straight into the counter's columns
// (TeraColumns), as the index now takes them.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/lane_blocks.h"
#include "bench/random_blocks.h"
#include "kernel/tera/bits/tera_proc.h"
#include "kernel/tera/bits/tera_tableau.h"
#include "kernel/tera/bits/tera_tableau_multi.h"

namespace {

using M = TeraTableauMulti;

// path < 0: the one-block kernel called block by block; else a forced multi-block path.
// sums 1: the counters through run_sums and set_column; 2: the same with the rows in lane order;
// 3: lane order and the values into the counter's columns by run_sums itself.
void scan(benchmark::State& state, int mode, int path, bool counters, int sums = 0) {
  const bool laned = sums >= 2;
  const int q = static_cast<int>(state.range(0));
  const int len = static_cast<int>(state.range(1));
  const M::Path want = static_cast<M::Path>(std::max(path, 0));
  if (path >= 0 && want > M::supported()) {
    state.SkipWithError("the processor lacks this vector unit");
    return;
  }
  const M::Path before = M::force_path(want);
  auto skip = [&](const char* why) {
    M::force_path(before);
    state.SkipWithError(why);
  };
  const TeraTableau::Kernel kernel = kernel_of(mode);
  if (!kernel) return skip("no kernel for the mode");
  const RandomBlocks index(q, len);
  const int stride = std::max(q, len) + 1;
  std::vector<uint64_t> help(4 * static_cast<size_t>(stride) * kRun);
  TeraProc proc(8, kBlocks * 64);
  proc.set(-1);
  M multi;
  // The token vectors as modules of kBlocks sections of len words, and their lane-order copy.
  std::unique_ptr<LaneBlocks> form;
  if (laned) form = std::make_unique<LaneBlocks>(index, M::lanes(want));
  // True when the counter refuses the column.
  auto take = [&](int column, int r, const uint64_t* h) {
    if (!counters) return false;
    const int rc =
        r < 0 ? proc.diff_array(column, -r, h, h + stride, 0) : proc.add_array(column, r, h);
    return rc < 0;
  };
  for (auto _ : state) {
    // Refusals gathered without a branch per block, so that the loop stays what it measures.
    bool failed = false;
    if (path < 0) {
      uint64_t* h = help.data();
      for (int b = 0; b < kBlocks; ++b) {
        const int r = kernel(b * len, len, q, index.rows.data(), h, h + stride, h + 2 * stride,
                             h + 3 * stride);
        failed |= take(b, r, h);
        benchmark::DoNotOptimize(h[0]);
      }
    } else {
      if (sums == 3) {
        if (!run_columns(&multi, kernel, index, *form, M::lanes(want), &proc, help.data(), stride))
          return skip("columns");
        benchmark::ClobberMemory();
        continue;
      }
      for (int b0 = 0; b0 < kBlocks; b0 += kRun) {
        if (sums) {
          const TeraLaneRows lane{M::lanes(want), laned ? form->rows.data() : nullptr, b0};
          int width = 0;
          multi.run_sums(kernel, kRun, b0 * len, len, q, index.rows.data(), help.data(), stride,
                         &width, laned ? &lane : nullptr);
          failed |= width == 0;  // a failed run leaves it unset
          for (int b = 0; b < kRun; ++b)
            failed |= proc.set_column(b0 + b, help.data() + 4 * stride * b, width) < 0;
          benchmark::DoNotOptimize(help[0]);
          continue;
        }
        const int r =
            multi.run(kernel, kRun, b0 * len, len, q, index.rows.data(), help.data(), stride);
        for (int b = 0; b < kRun; ++b) failed |= take(b0 + b, r, help.data() + 4 * stride * b);
        benchmark::DoNotOptimize(help[0]);
      }
    }
    if (failed) return skip("counters");
    benchmark::ClobberMemory();
  }
  M::force_path(before);
  state.SetItemsProcessed(state.iterations() * kBlocks * 64);
}

void Args(benchmark::internal::Benchmark* b) {
  for (auto [q, len] : {std::pair{8, 8}, {12, 12}, {16, 16}, {20, 20}, {6, 10}}) b->Args({q, len});
}

#define PL_SCAN_BENCH(name, mode)                   \
  void name##_one_block(benchmark::State& s) {      \
    scan(s, mode, -1, false);                       \
  }                                                 \
  void name##_portable(benchmark::State& s) {       \
    scan(s, mode, 0, false);                        \
  }                                                 \
  void name##_avx2(benchmark::State& s) {           \
    scan(s, mode, 1, false);                        \
  }                                                 \
  void name##_avx512(benchmark::State& s) {         \
    scan(s, mode, 2, false);                        \
  }                                                 \
  void name##_scan_one_block(benchmark::State& s) { \
    scan(s, mode, -1, true);                        \
  }                                                 \
  void name##_scan_avx2(benchmark::State& s) {      \
    scan(s, mode, 1, true);                         \
  }                                                 \
  void name##_scan_avx512(benchmark::State& s) {    \
    scan(s, mode, 2, true);                         \
  }                                                 \
  void name##_sums_avx2(benchmark::State& s) {      \
    scan(s, mode, 1, true, 1);                      \
  }                                                 \
  void name##_sums_avx512(benchmark::State& s) {    \
    scan(s, mode, 2, true, 1);                      \
  }                                                 \
  void name##_lanes_avx2(benchmark::State& s) {     \
    scan(s, mode, 1, true, 2);                      \
  }                                                 \
  void name##_lanes_avx512(benchmark::State& s) {   \
    scan(s, mode, 2, true, 2);                      \
  }                                                 \
  void name##_columns_avx2(benchmark::State& s) {   \
    scan(s, mode, 1, true, 3);                      \
  }                                                 \
  void name##_columns_avx512(benchmark::State& s) { \
    scan(s, mode, 2, true, 3);                      \
  }                                                 \
  BENCHMARK(name##_one_block)->Apply(Args);         \
  BENCHMARK(name##_portable)->Apply(Args);          \
  BENCHMARK(name##_avx2)->Apply(Args);              \
  BENCHMARK(name##_avx512)->Apply(Args);            \
  BENCHMARK(name##_scan_one_block)->Apply(Args);    \
  BENCHMARK(name##_scan_avx2)->Apply(Args);         \
  BENCHMARK(name##_scan_avx512)->Apply(Args);       \
  BENCHMARK(name##_sums_avx2)->Apply(Args);         \
  BENCHMARK(name##_sums_avx512)->Apply(Args);       \
  BENCHMARK(name##_lanes_avx2)->Apply(Args);        \
  BENCHMARK(name##_lanes_avx512)->Apply(Args);      \
  BENCHMARK(name##_columns_avx2)->Apply(Args);      \
  BENCHMARK(name##_columns_avx512)->Apply(Args)

PL_SCAN_BENCH(Leven, TeraEval::LEVENSHTEIN);
PL_SCAN_BENCH(Prefix, TeraEval::PREFIX);

}  // namespace

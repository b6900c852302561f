// Our edit kernel beside a peer's one-query-against-many Levenshtein scorer, rapidfuzz's
// experimental::MultiLevenshtein on AVX2, in one run over the same 16384 random words of one
// length (8, 12, 20) and the same query (bench/random_blocks.h). Per length, in this order:
//   peer_avx2     the peer's scorer over all words;
//   kernel_avx2   our multi-block kernel alone on AVX2, each run interleaving its rows
//                 (tera_tableau_multi_bench's Leven_avx2);
//   lanes_avx2    the kernel alone reading its rows in lane order (TeraLaneForm);
//   index_avx2    the kernel through the index path with the counters recall uses: rows in
//                 lane order, every block's value stored straight into the counter's columns
//                 (Leven_columns_avx2);
//   index_avx512  the same on AVX-512, the path the index takes by default where it exists.
// items_per_second counts words. On a busy machine separate runs drift apart, so each of ours
// also runs the peer's scorer between its own passes (16 of each in turn, untimed by the
// framework, both on this thread's processor time): x_peer is the peer's time per pass over
// ours, the ratio to compare. Before timing, each benchmark checks that its distances equal a
// plain single-pair reference for every word (and so each other's), else it fails.
//
// Built only when the peer's single header is at hand (it is no Debian package):
//   cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DPL_TESTS=OFF
//         -DPL_BENCH=ON -DPL_RAPIDFUZZ_DIR=/dir/holding/rapidfuzz_amalgamated.hpp
//   cmake --build build/release -j 3 --target tera_peer_leven_bench
//   taskset -c 2 build/release/bench/tera_peer_leven_bench --benchmark_repetitions=5
//         --benchmark_report_aggregates_only=true
// Only bench/peer_leven.cpp sees the peer's header and is compiled with -mavx2.

#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench/lane_blocks.h"
#include "bench/pair_leven.h"
#include "bench/peer_leven.h"
#include "bench/random_blocks.h"
#include "kernel/tera/bits/tera_proc.h"
#include "kernel/tera/bits/tera_tableau.h"
#include "kernel/tera/bits/tera_tableau_multi.h"
#include "kernel/tera/score/tera_eval.h"

namespace {

using M = TeraTableauMulti;

constexpr int kEntries = kBlocks * 64;
constexpr int kTurn = 16;  // passes of ours, then of the peer's, in turn

// This thread's processor time: preemption on a loaded machine does not count.
double thread_ns() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
}

// The first entry whose distance differs from the reference's, -1 when none; says which.
int first_mismatch(const char* what, const RandomBlocks& index, const std::vector<int>& got) {
  const PairLeven ref(index.query.data(), static_cast<int>(index.query.size()));
  for (int j = 0; j < kEntries; ++j) {
    const std::string& w = index.words[j];
    const int want = ref.distance(w.data(), w.size());
    if (got[j] != want) {
      std::fprintf(stderr, "%s: entry %d (%s against %s) has distance %d, the reference %d\n", what,
                   j, w.c_str(), index.query.c_str(), got[j], want);
      return j;
    }
  }
  return -1;
}

// The whole-word kernel's value is max(len, query_len) - distance.
int distance_of(const RandomBlocks& index, int value) {
  return std::max(index.len, static_cast<int>(index.query.size())) - value;
}

void peer(benchmark::State& state, int len) {
  if (!__builtin_cpu_supports("avx2")) return state.SkipWithError("the processor lacks AVX2");
  const RandomBlocks index(len, len);
  const PeerLeven scorer(index.words);
  std::vector<size_t> out(scorer.result_count());
  scorer.distances(index.query, out.data());
  if (first_mismatch("peer", index, std::vector<int>(out.begin(), out.begin() + kEntries)) >= 0)
    return state.SkipWithError("the peer's distances differ from the reference");
  for (auto _ : state) {
    scorer.distances(index.query, out.data());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kEntries);
}

enum class Way { kInterleaved, kLaned, kIndex };

// kInterleaved, kLaned: multi-block runs alone, their results left in the work arrays; kIndex:
// the index path into a counter.
void ours(benchmark::State& state, int len, M::Path path, Way way) {
  const bool index_path = way == Way::kIndex;
  if (path > M::supported()) return state.SkipWithError("the processor lacks this vector unit");
  const M::Path before = M::force_path(path);
  auto skip = [&](const char* why) {
    M::force_path(before);
    state.SkipWithError(why);
  };
  const TeraTableau::Kernel kernel = kernel_of(TeraEval::LEVENSHTEIN);
  if (!kernel) return skip("no kernel for the mode");
  const RandomBlocks index(len, len);
  const int q = len;
  const int stride = len + 1;
  std::vector<uint64_t> help(4 * static_cast<size_t>(stride) * kRun);
  TeraProc proc(8, kEntries);
  proc.set(-1);
  M multi;
  const LaneBlocks laned(index, M::lanes(path));
  // Runs over all blocks; `check` gathers every entry's distance (the kernel alone: from each
  // block's work arrays, as the counter would sum them). False when a run or the counter fails.
  auto pass = [&](std::vector<int>* check) {
    if (index_path) {
      if (!run_columns(&multi, kernel, index, laned, M::lanes(path), &proc, help.data(), stride))
        return false;
      if (check)
        for (int j = 0; j < kEntries; ++j) (*check)[j] = distance_of(index, proc.value(j));
      return true;
    }
    for (int b0 = 0; b0 < kBlocks; b0 += kRun) {
      const TeraLaneRows lane{M::lanes(path), laned.rows.data(), b0};
      const int r = multi.run(kernel, kRun, b0 * len, len, q, index.rows.data(), help.data(),
                              stride, way == Way::kLaned ? &lane : nullptr);
      if (r != -q) return false;  // the whole-word kernel's result for equal lengths
      if (!check) continue;
      for (int b = 0; b < kRun; ++b) {
        const uint64_t* h = help.data() + 4 * static_cast<size_t>(stride) * b;
        for (int l = 0; l < 64; ++l) {
          int value = 0;
          for (int i = 0; i < q; ++i)
            value += static_cast<int>((h[i] >> l) & 1) - static_cast<int>((h[stride + i] >> l) & 1);
          (*check)[(b0 + b) * 64 + l] = distance_of(index, std::max(value, 0));
        }
      }
    }
    return true;
  };
  std::vector<int> got(kEntries);
  if (!pass(&got)) return skip("run");
  if (first_mismatch(index_path ? "index" : "kernel", index, got) >= 0)
    return skip("distances differ from the reference");
  std::unique_ptr<PeerLeven> other;
  std::vector<size_t> other_out;
  if (__builtin_cpu_supports("avx2")) {
    other = std::make_unique<PeerLeven>(index.words);
    other_out.resize(other->result_count());
  }
  double our_ns = 0, peer_ns = 0;
  int64_t our_passes = 0, peer_passes = 0;
  int turn = 0;
  double start = thread_ns();
  for (auto _ : state) {
    if (!pass(nullptr)) return skip("run");
    benchmark::DoNotOptimize(help.data());
    benchmark::ClobberMemory();
    if (++turn < kTurn) continue;
    our_ns += thread_ns() - start;
    our_passes += turn;
    turn = 0;
    if (other) {
      state.PauseTiming();
      const double t = thread_ns();
      for (int i = 0; i < kTurn; ++i) {
        other->distances(index.query, other_out.data());
        benchmark::DoNotOptimize(other_out.data());
        benchmark::ClobberMemory();
      }
      peer_ns += thread_ns() - t;
      peer_passes += kTurn;
      state.ResumeTiming();
    }
    start = thread_ns();
  }
  M::force_path(before);
  state.SetItemsProcessed(state.iterations() * kEntries);
  if (our_passes > 0 && peer_passes > 0 && our_ns > 0)
    state.counters["x_peer"] =
        (peer_ns / static_cast<double>(peer_passes)) / (our_ns / static_cast<double>(our_passes));
}

// Registered length by length, so that the runs of one length follow each other.
[[maybe_unused]] const bool registered = [] {
  auto name = [](const char* what, int len) {
    std::string s(what);
    s += '/';
    s += std::to_string(len);
    return s;
  };
  for (int len : {8, 12, 20}) {
    benchmark::RegisterBenchmark(name("peer_avx2", len).c_str(),
                                 [len](benchmark::State& s) { peer(s, len); });
    benchmark::RegisterBenchmark(name("kernel_avx2", len).c_str(), [len](benchmark::State& s) {
      ours(s, len, M::Path::kAvx2, Way::kInterleaved);
    });
    benchmark::RegisterBenchmark(name("lanes_avx2", len).c_str(), [len](benchmark::State& s) {
      ours(s, len, M::Path::kAvx2, Way::kLaned);
    });
    benchmark::RegisterBenchmark(name("index_avx2", len).c_str(), [len](benchmark::State& s) {
      ours(s, len, M::Path::kAvx2, Way::kIndex);
    });
    benchmark::RegisterBenchmark(name("index_avx512", len).c_str(), [len](benchmark::State& s) {
      ours(s, len, M::Path::kAvx512, Way::kIndex);
    });
  }
  return true;
}();

}  // namespace

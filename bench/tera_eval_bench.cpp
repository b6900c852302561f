// Scoring speed: every model function over a batch of lengths, as a scan scores its candidates,
// and the assignment solver on the matrix sizes of phrase comparisons and clustering.

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "kernel/tera/bits/tera_bipartite.h"
#include "kernel/tera/score/tera_eval.h"

namespace {

// Times the scoring functions over one batch of 4096 length triples per benchmark, with the
// benchmark argument choosing the model, and times the assignment solver on random square
// matrices. Inputs are built before the timed loops, so their cost stays out of the results.
struct Lengths {
  int q, m, e;
};

std::vector<Lengths> make_lengths(int scale) {
  // The fixed seed gives every model run at the same scale identical triples, so their rates can
  // be compared.
  std::mt19937 rng(3);
  std::vector<Lengths> v(4096);
  for (auto& l : v) {
    // Scale 1 gives lengths 1 to 20; scale 255 gives 1, 256, 511 and so on up to 4846.
    l.q = 1 + static_cast<int>(rng() % 20) * scale;
    l.e = 1 + static_cast<int>(rng() % 20) * scale;
    // m never exceeds the shorter length: q = 3 and e = 5 give 0 to 3.
    l.m = static_cast<int>(rng() % (std::min(l.q, l.e) + 1));
  }
  return v;
}

void score(benchmark::State& state, TeraEval::ModelFunc f, int scale) {
  auto lengths = make_lengths(scale);
  for (auto _ : state) {
    int sum = 0;
    for (const auto& l : lengths) sum += f(l.q, l.m, l.e);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(lengths.size()));
  // The label reads argument 0, so callers must register the model index there.
  state.SetLabel(TeraEval::get_model_name(static_cast<int>(state.range(0))));
}

void BM_TeraEvalModel(benchmark::State& state) {
  score(state, TeraEval::get_model_func(static_cast<int>(state.range(0)), 0), 1);
}
BENCHMARK(BM_TeraEvalModel)->DenseRange(0, TeraEval::kNumModels - 1);

void BM_TeraEvalNegatedModel(benchmark::State& state) {
  score(state, TeraEval::get_model_func(static_cast<int>(state.range(0)), 1), 1);
}
BENCHMARK(BM_TeraEvalNegatedModel)->DenseRange(0, TeraEval::kNumModels - 1);

void BM_TeraEvalFineModel(benchmark::State& state) {
  score(state,
        TeraEval::fine_model_func(TeraEval::get_model_func(static_cast<int>(state.range(0)), 0)),
        255);
}
BENCHMARK(BM_TeraEvalFineModel)->DenseRange(0, TeraEval::kNumModels - 1);

void BM_TeraBipartite(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  std::mt19937 rng(9);
  std::vector<std::vector<int>> m(n, std::vector<int>(n));
  std::vector<int*> rows;
  for (auto& row : m) {
    for (int& v : row) v = static_cast<int>(rng() % 256);
    // These pointers stay valid because m is never resized afterwards.
    rows.push_back(row.data());
  }
  std::vector<int> mates(n);
  for (auto _ : state)
    benchmark::DoNotOptimize(tera_bipartite_match(n, n, rows.data(), mates.data()));
  // One item is a whole solve, whatever n is.
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TeraBipartite)->Arg(4)->Arg(16)->Arg(64);

}  // namespace

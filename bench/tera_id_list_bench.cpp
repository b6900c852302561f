// Id-list speed: a short list against a long one (the median split), two long lists of equal
// size (one branch-free merge), a single list clipped to one range, and the union of two long
// lists. Items are the ids of both inputs. The intersections run beside std::set_intersection
// on the same lists into a buffer reserved once, the baseline their rates are compared with.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/tera/store/tera_intersect.h"

namespace {

// `n` distinct ascending ids drawn from [1, span].
std::vector<uint32_t> sample(int n, uint32_t span, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint32_t> ids;
  ids.reserve(static_cast<size_t>(n) * 2);
  while (static_cast<int>(ids.size()) < n) {
    for (int i = static_cast<int>(ids.size()); i < n; ++i) ids.push_back(1 + rng() % span);
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  }
  return ids;
}

// The two lists of an intersection run: state.range(0) and state.range(1) ids over four
// times the longer length, the same lists for every intersection measured.
struct TwoLists {
  explicit TwoLists(const benchmark::State& state)
      : n(static_cast<int>(state.range(0))),
        m(static_cast<int>(state.range(1))),
        a(sample(n, static_cast<uint32_t>(std::max(n, m)) * 4, 1)),
        b(sample(m, static_cast<uint32_t>(std::max(n, m)) * 4, 2)) {}
  void report(benchmark::State& state, int64_t found) const {
    state.SetItemsProcessed(state.iterations() * (static_cast<int64_t>(n) + m));
    state.counters["common"] = static_cast<double>(found);
  }
  int n, m;
  std::vector<uint32_t> a, b;
};

void BM_TeraIdListCutSingleSingle(benchmark::State& state) {
  const TwoLists l(state);
  int64_t found = 0;
  for (auto _ : state) {
    AceAttach arena;
    uint32_t* out;
    found = TeraIntersect::cut_single_single(&out, l.n, l.a.data(), 0, l.m, l.b.data(), 0, &arena);
    benchmark::DoNotOptimize(out);
  }
  l.report(state, found);
}
BENCHMARK(BM_TeraIdListCutSingleSingle)
    ->Args({100, 1000000})
    ->Args({1000, 1000000})
    ->Args({100000, 100000})
    ->Args({10, 1000000});

void BM_StdSetIntersection(benchmark::State& state) {
  const TwoLists l(state);
  std::vector<uint32_t> out(static_cast<size_t>(std::min(l.n, l.m)));
  int64_t found = 0;
  for (auto _ : state) {
    auto end = std::set_intersection(l.a.begin(), l.a.end(), l.b.begin(), l.b.end(), out.begin());
    found = end - out.begin();
    benchmark::DoNotOptimize(out.data());
  }
  l.report(state, found);
}
BENCHMARK(BM_StdSetIntersection)->Args({100, 1000000})->Args({100000, 100000});

void BM_TeraIdListClipOneRange(benchmark::State& state) {
  int n = static_cast<int>(state.range(0));
  auto a = sample(n, static_cast<uint32_t>(n) * 4, 3);
  const uint32_t range[2] = {static_cast<uint32_t>(n), static_cast<uint32_t>(n) + 4000};
  for (auto _ : state) {
    AceAttach arena;
    uint32_t* out;
    int c = TeraIntersect::cut_single_fromto(&out, n, a.data(), 0, 2, range, 0, &arena);
    benchmark::DoNotOptimize(c);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(n));
}
BENCHMARK(BM_TeraIdListClipOneRange)->Arg(1000000);

void BM_TeraIdListUniSingleSingle(benchmark::State& state) {
  int n = static_cast<int>(state.range(0));
  auto a = sample(n, static_cast<uint32_t>(n) * 4, 4);
  auto b = sample(n, static_cast<uint32_t>(n) * 4, 5);
  for (auto _ : state) {
    AceAttach arena;
    uint32_t* out;
    int c = TeraIntersect::uni_single_single(&out, n, a.data(), 0, n, b.data(), 0, &arena);
    benchmark::DoNotOptimize(c);
  }
  state.SetItemsProcessed(state.iterations() * 2 * static_cast<int64_t>(n));
}
BENCHMARK(BM_TeraIdListUniSingleSingle)->Arg(100000);

}  // namespace

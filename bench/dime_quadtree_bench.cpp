// Quad tree over 1M records at 200,000 distinct points clustered like towns: the build in
// records per second, and a best-first search keeping about 100 candidates against scoring
// every distinct point with a partial sort. The search reports its median and 99th percentile
// per query (thread CPU time) and the candidates it keeps as counters.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <random>
#include <vector>

#include "kernel/dime/typed/dime_cord.h"
#include "kernel/dime/typed/dime_quadtree.h"
#include "kernel/tera/result/tera_result.h"

namespace {

constexpr int kRecords = 1000000;
constexpr int kDistinct = 200000;
constexpr int kQueries = 2000;
// The recall defaults: minimum quality 190, target 2500 candidates.
constexpr int kMinValue = 190;
constexpr int kNumCands = 2500;
// Brute force keeps as many as the search accepts on average.
constexpr int kKeep = 100;
const DimeCord kZero(-500000, -500000);
const DimeCord kUnit(10, 10);

struct Data {
  std::vector<DimeCord> records;   // raw points, many records per point
  std::vector<DimeCord> distinct;  // the distinct raw points
  std::vector<DimeBox> queries;    // raw boxes near the towns
  DimeQuadTree tree;
  std::vector<int64_t> sorted;  // the tree's leaves
};

// Towns of Zipf-like sizes with Gaussian spread; records repeat points of their town.
Data* make_data() {
  static Data* data = [] {
    auto* d = new Data();
    std::mt19937 rng(2026);
    std::vector<std::pair<DimeCord, double>> towns;
    for (int t = 0; t < 2000; ++t)
      towns.push_back({DimeCord(static_cast<int32_t>(rng() % 1000000) - 500000,
                                static_cast<int32_t>(rng() % 1000000) - 500000),
                       200.0 + 5000.0 / (1 + t % 50)});
    std::vector<double> weight;
    for (int t = 0; t < 2000; ++t) weight.push_back(1.0 / (1 + t));
    std::discrete_distribution<int> pick(weight.begin(), weight.end());
    std::vector<int64_t> seen;
    while (static_cast<int>(d->distinct.size()) < kDistinct) {
      const auto& [centre, spread] = towns[pick(rng)];
      std::normal_distribution<double> off(0, spread);
      DimeCord p(centre.x + static_cast<int32_t>(off(rng)),
                 centre.y + static_cast<int32_t>(off(rng)));
      p.x = std::clamp(p.x, -499990, 499990);
      p.y = std::clamp(p.y, -499990, 499990);
      p.round(kUnit);
      d->distinct.push_back(p);
    }
    std::sort(d->distinct.begin(), d->distinct.end(), [](const DimeCord& a, const DimeCord& b) {
      return a.x != b.x ? a.x < b.x : a.y < b.y;
    });
    d->distinct.erase(
        std::unique(d->distinct.begin(), d->distinct.end(),
                    [](const DimeCord& a, const DimeCord& b) { return a.x == b.x && a.y == b.y; }),
        d->distinct.end());
    for (int r = 0; r < kRecords; ++r)
      d->records.push_back(d->distinct[rng() % d->distinct.size()]);
    for (int q = 0; q < kQueries; ++q) {
      DimeCord c = d->distinct[rng() % d->distinct.size()];
      c.shift(static_cast<int32_t>(rng() % 200) - 100, static_cast<int32_t>(rng() % 200) - 100);
      d->queries.push_back(DimeBox(c, DimeCord(c.x + 20, c.y + 20)));
    }
    return d;
  }();
  return data;
}

// What a grid method's build does: grid cells of every record, sorted, distinct, then the tree.
int build_tree(const std::vector<DimeCord>& records, DimeQuadTree* tree,
               std::vector<int64_t>* cells) {
  int level = 0;
  std::vector<DimeCord> grid(records.size());
  for (size_t i = 0; i < records.size(); ++i) {
    grid[i] = records[i];
    grid[i].normalize(kZero, kUnit);
    level = std::max(level, grid[i].min_level());
  }
  cells->resize(records.size());
  for (size_t i = 0; i < records.size(); ++i) (*cells)[i] = grid[i].get_index(level);
  std::sort(cells->begin(), cells->end());
  cells->erase(std::unique(cells->begin(), cells->end()), cells->end());
  return tree->make(cells->data(), static_cast<int>(cells->size()));
}

void BM_Build(benchmark::State& state) {
  Data* d = make_data();
  for (auto _ : state) {
    DimeQuadTree tree;
    std::vector<int64_t> cells;
    benchmark::DoNotOptimize(build_tree(d->records, &tree, &cells));
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
  state.counters["leaves"] = static_cast<double>(d->distinct.size());
}
BENCHMARK(BM_Build)->Unit(benchmark::kMillisecond);

// CPU time of this thread: the figures of one query stay apart from other work on the machine.
double thread_micros() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

// The argument is the half distance in grid units.
void BM_Find(benchmark::State& state) {
  Data* d = make_data();
  const double sigma = DimeCord::half_dist_sigma(static_cast<double>(state.range(0)));
  if (d->tree.num_leaves == 0) build_tree(d->records, &d->tree, &d->sorted);
  std::vector<double> micros;
  micros.reserve(static_cast<size_t>(kQueries) * 64);
  size_t q = 0;
  int64_t kept = 0;
  for (auto _ : state) {
    const double start = thread_micros();
    TeraResult result("q", kMinValue, kNumCands, 255, nullptr);
    d->tree.find(&result, d->queries[q], sigma, 0, kZero, kUnit);
    kept += result.get_num_cands();
    micros.push_back(thread_micros() - start);
    q = (q + 1) % d->queries.size();
  }
  std::sort(micros.begin(), micros.end());
  state.SetItemsProcessed(state.iterations());
  state.counters["median_us"] = micros[micros.size() / 2];
  state.counters["p99_us"] = micros[micros.size() * 99 / 100];
  state.counters["cands"] = static_cast<double>(kept) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_Find)->Arg(10)->Arg(40)->Arg(60)->Arg(100)->Unit(benchmark::kMicrosecond);

// Separation and quality of every distinct point, then the best 100.
void BM_BruteForce(benchmark::State& state) {
  Data* d = make_data();
  const double sigma = DimeCord::half_dist_sigma(40);
  std::vector<DimeCord> grid = d->distinct;
  for (DimeCord& p : grid) p.normalize(kZero, kUnit);
  std::vector<std::pair<int, int>> scored(grid.size());
  size_t q = 0;
  for (auto _ : state) {
    DimeBox box = d->queries[q];
    box.normalize(kZero, kUnit);
    for (size_t i = 0; i < grid.size(); ++i) {
      DimeBox cell(grid[i].x, grid[i].y, grid[i].x + 1, grid[i].y + 1);
      scored[i] = {-DimeCord::dist2cred(static_cast<double>(cell.sep_sqrd(box)), sigma, 0),
                   static_cast<int>(i)};
    }
    std::partial_sort(scored.begin(), scored.begin() + kKeep, scored.end());
    benchmark::DoNotOptimize(scored.data());
    q = (q + 1) % d->queries.size();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BruteForce)->Unit(benchmark::kMicrosecond);

}  // namespace

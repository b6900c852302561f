// Scoring of stored values by the evaluation-only methods, once per record as the record layer
// does: `DimePremiseQuery::compare` over 1M generated house numbers (numbers, extensions and
// ranges), with and without the LCS comparison, against the parse floor of the same entries
// (`strtol` of the number and `strcmp` of the rest); and `GeoQuery::compare` over 1M points
// around a box, most of them within reach of its half distance.
// Every figure is items (entries scored) per second on one core.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "kernel/dime/address/dime_premise_query.h"
#include "kernel/dime/geo/dime_geo_method.h"
#include "kernel/dime/typed/dime_cord.h"

namespace {

constexpr int kEntries = 1000000;

const std::vector<std::string>& houses() {
  static const std::vector<std::string> data = [] {
    std::mt19937 rng(116);
    std::vector<std::string> out;
    out.reserve(kEntries);
    const char* signs = "-!%*";
    for (int i = 0; i < kEntries; ++i) {
      const int n = 1 + static_cast<int>(rng() % 400);
      switch (rng() % 8) {
        case 0:
        case 1:
          out.push_back(std::to_string(n) + static_cast<char>('a' + rng() % 6));
          break;
        case 2:
          out.push_back(std::to_string(n) + " " + static_cast<char>('a' + rng() % 3) + "-" +
                        static_cast<char>('d' + rng() % 3));
          break;
        case 3:
          out.push_back(std::to_string(n) + signs[rng() % 4] + std::to_string(n + 2 + rng() % 20));
          break;
        case 4:
          out.push_back(std::to_string(n) + " bis");
          break;
        default:
          out.push_back(std::to_string(n));
      }
    }
    return out;
  }();
  return data;
}

void run_premise(benchmark::State& state, bool lcs) {
  const std::vector<std::string>& entries = houses();
  DimePremiseRecallOptions opts;
  opts.use_lcs = lcs;
  const DimePremiseQuery query("13a", opts);
  long long sum = 0;
  for (auto _ : state)
    for (const std::string& e : entries) sum += query.compare(e.c_str());
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(entries.size()));
}

void BM_PremiseCompare(benchmark::State& state) {
  run_premise(state, false);
}
void BM_PremiseCompareLcs(benchmark::State& state) {
  run_premise(state, true);
}

// The floor: read the number and compare the rest, nothing else.
void BM_PremiseParseFloor(benchmark::State& state) {
  const std::vector<std::string>& entries = houses();
  long long sum = 0;
  for (auto _ : state)
    for (const std::string& e : entries) {
      char* end = nullptr;
      sum += std::strtol(e.c_str(), &end, 10);
      sum += std::strcmp(end, "A");
    }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(entries.size()));
}

void BM_GeoCompare(benchmark::State& state) {
  static const std::vector<std::string> points = [] {
    std::mt19937 rng(2026);
    std::vector<std::string> out;
    out.reserve(kEntries);
    for (int i = 0; i < kEntries; ++i)
      out.push_back(std::to_string(static_cast<int>(rng() % 600000) - 300000) + "," +
                    std::to_string(static_cast<int>(rng() % 600000) - 300000));
    return out;
  }();
  const DimeCord unit(100, 100);
  // The detect half distance: most points within reach score above 0.
  const GeoQuery query({0, 1000}, DimeBox("-5000,-5000;5000,5000"), unit);
  long long sum = 0;
  for (auto _ : state)
    for (const std::string& p : points) sum += query.compare(p.c_str());
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(points.size()));
}

BENCHMARK(BM_PremiseParseFloor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PremiseCompare)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PremiseCompareLcs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GeoCompare)->Unit(benchmark::kMillisecond);

}  // namespace

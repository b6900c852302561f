// Sorting records by several fields on a mapped 1M-record base (a field of 10,000 values with
// skewed picks and one of 1,000 values):
//  - BM_SortRecords: `sort_records` of 100,000 random records by (VALUE descending, CITY);
//    items are records sorted;
//  - BM_StableSortKeys: the baseline in the same run, `std::stable_sort` of the same records
//    over keys precomputed into a vector.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/record_base.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/dast/field/dast_base.h"
#include "kernel/dast/field/dast_field.h"

namespace {

constexpr uint32_t kRecords = 1000000;
constexpr int kValues = 10000;
const char* const kNames[] = {"VALUE", "CITY"};
const char* const kTypes[] = {"advanced|changing|full|original", "advanced|changing|full|original"};

using record_base::BasePtr;

struct World {
  BasePtr base;
  std::vector<uint32_t> records;  // 100,000 records in random order
};

World& world() {
  static World w = [] {
    World out;
    out.base = record_base::build_skewed(record_base::fresh_dir("pl_dast_base_recall_bench"),
                                         kRecords, kValues, "c%03u", kNames, kTypes);
    if (!out.base) std::abort();
    std::mt19937 rng(11);
    for (int i = 0; i < 100000; ++i) out.records.push_back(1 + rng() % kRecords);
    return out;
  }();
  return w;
}

void BM_SortRecords(benchmark::State& state) {
  World& w = world();
  const int fields[] = {0, 1}, modes[] = {1, 0};
  std::vector<uint32_t> ids;
  for (auto _ : state) {
    ids = w.records;
    if (w.base->sort_records(2, fields, modes, ids.data(), static_cast<int>(ids.size()), nullptr,
                             AceReporter::null()) < 0)
      state.SkipWithError("sort_records failed");
    benchmark::DoNotOptimize(ids.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(w.records.size()));
}
BENCHMARK(BM_SortRecords)->Unit(benchmark::kMillisecond);

void BM_StableSortKeys(benchmark::State& state) {
  World& w = world();
  const DastBaseField* value = w.base->get_base_field(0);
  const DastBaseField* city = w.base->get_base_field(1);
  std::vector<uint64_t> keys(kRecords + 1);
  for (uint32_t r = 1; r <= kRecords; ++r)
    keys[r] = (uint64_t{~value->get_first_base_id(r)} << 32) | city->get_first_base_id(r);
  std::vector<uint32_t> ids;
  for (auto _ : state) {
    ids = w.records;
    std::stable_sort(ids.begin(), ids.end(),
                     [&](uint32_t a, uint32_t b) { return keys[a] < keys[b]; });
    benchmark::DoNotOptimize(ids.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(w.records.size()));
}
BENCHMARK(BM_StableSortKeys)->Unit(benchmark::kMillisecond);

}  // namespace

// Context counting on a mapped 1M-record base: a field of 10,000 values (skewed picks, so some
// values are frequent) and a numeric field for the SUM relation.
//  - BM_CountWhole: `count_context` over every record (dense tables), plain, grouped and with
//    a SUM relation; items are records counted;
//  - BM_CountSmall: the same over a 1,000-record context, as chosen (dense: the field has too
//    few values for sparse tables) and forced sparse;
//  - BM_PlainLoop: the baseline in the same run, a loop over the field's record-to-value lists
//    into a `std::vector<int32_t>`.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/record_base.h"
#include "kernel/ace/ace_idmap.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/ace/ace_tracer.h"
#include "kernel/dast/count/dast_count.h"
#include "kernel/dast/field/dast_base.h"
#include "kernel/dast/field/dast_field.h"
#include "kernel/dast/records/dast_info_list.h"
#include "kernel/tera/result/tera_result.h"

namespace {

constexpr uint32_t kRecords = 1000000;
constexpr int kValues = 10000;
const char* const kNames[] = {"VALUE", "NUMBER"};
const char* const kTypes[] = {"advanced|changing|full|original", "basic|changing|full|numeric"};

using record_base::BasePtr;

struct World {
  BasePtr base;
  std::vector<uint32_t> small;  // 1,000 records, ascending
};

World& world() {
  static World w = [] {
    World out;
    out.base = record_base::build_skewed(record_base::fresh_dir("pl_dast_count_bench"), kRecords,
                                         kValues, "%u", kNames, kTypes);
    if (!out.base) std::abort();
    std::mt19937 rng(5);
    std::vector<uint32_t> all;
    while (all.size() < 1000) all.push_back(1 + rng() % kRecords);
    std::sort(all.begin(), all.end());
    all.erase(std::unique(all.begin(), all.end()), all.end());
    out.small = all;
    return out;
  }();
  return w;
}

int count_once(const DastInfoList& context, bool group, bool sum) {
  World& w = world();
  const DastBaseField* field = w.base->get_base_field(0);
  const DastBaseField* related = sum ? w.base->get_base_field(1) : nullptr;
  DastCount count(field, &context, static_cast<int>(w.base->get_num_records()), false,
                  DastOptions::EXACT, group, false, false, false, false, 0, false, nullptr,
                  DastCount::SUM, sum ? 1 : -1, related);
  TeraResult result("", 0, 100, 255, nullptr);
  return count.count_context(&result, AceReporter::null());
}

// Arguments: grouping, SUM relation.
void BM_CountWhole(benchmark::State& state) {
  world();
  AceReporter* previous = AceReporter::use_default();
  AceReporter::null()->set_as_default();
  const DastInfoList all;
  for (auto _ : state) benchmark::DoNotOptimize(count_once(all, state.range(0), state.range(1)));
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kRecords));
  previous->set_as_default();
}
BENCHMARK(BM_CountWhole)->Args({0, 0})->Args({1, 0})->Args({0, 1})->Unit(benchmark::kMillisecond);

// Arguments: forced sparse, grouping, SUM relation.
void BM_CountSmall(benchmark::State& state) {
  World& w = world();
  AceReporter* previous = AceReporter::use_default();
  AceReporter::null()->set_as_default();
  AceTracer::set("SPARSE_COUNT_WORKER", static_cast<int>(state.range(0)));
  const DastInfoList context(static_cast<int>(w.small.size()), w.small.data(), false);
  for (auto _ : state)
    benchmark::DoNotOptimize(count_once(context, state.range(1), state.range(2)));
  AceTracer::set("SPARSE_COUNT_WORKER", 0);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(w.small.size()));
  previous->set_as_default();
}
BENCHMARK(BM_CountSmall)
    ->Args({0, 0, 0})
    ->Args({1, 0, 0})
    ->Args({1, 1, 0})
    ->Args({1, 0, 1})
    ->Unit(benchmark::kMicrosecond);

void BM_PlainLoop(benchmark::State& state) {
  World& w = world();
  const DastBaseField* field = w.base->get_base_field(0);
  const AceIdMap* map = field->entry_to_base();
  const uint32_t n = w.base->get_num_records();
  for (auto _ : state) {
    std::vector<int32_t> counts(field->get_num_base_ids() + 1, 0);
    for (uint32_t r = 1; r < n; ++r) {
      const uint32_t* ids = nullptr;
      const int k = map->get_array(r, &ids);
      for (int i = 0; i < k; ++i) ++counts[ids[i]];
    }
    benchmark::DoNotOptimize(counts.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kRecords));
}
BENCHMARK(BM_PlainLoop)->Unit(benchmark::kMillisecond);

}  // namespace

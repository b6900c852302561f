// Field recall over fields built from the installed word lists: `full_scan_resolve` of 1,000
// seeded misspellings at one and two edits (median and 99th percentile per query) on an
// advanced field (200k records over 60k repeating values, with aliases) and on a basic one
// (200k records, one value each), beside the bare edit-index recall over the same field's
// distinct values in the same run. The difference is what resolution to entries costs.
// Fields are built at field level (the test method over the edit index), not by a base build.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/installed_words.h"
#include "bench/misspell.h"
#include "bench/per_call_timing.h"
#include "kernel/dast/field/dast_field.h"
#include "kernel/dast/records/dast_quality_cache.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/scan/tera_scan_graph.h"
#include "tests/testing/field_fixture.h"

namespace {

constexpr size_t kRecords = 200000;
constexpr int kMinimum = 190;

std::vector<std::string> values(bool repeating) {
  const auto& words = installed_words();
  std::mt19937 rng(repeating ? 11 : 12);
  std::vector<std::string> pool;
  const size_t distinct = repeating ? 60000 : kRecords;
  while (pool.size() < distinct) {
    const std::string& w = words[rng() % words.size()];
    if (w.size() >= 4 && w.find_first_not_of("abcdefghijklmnopqrstuvwxyz") == std::string::npos)
      pool.push_back(w);
  }
  std::vector<std::string> out;
  for (size_t r = 0; r < kRecords; ++r)
    out.push_back(repeating ? pool[rng() % pool.size()] : pool[r]);
  return out;
}

field_test::Built& field(bool advanced) {
  static field_test::Built built[2];
  field_test::Built& b = built[advanced ? 1 : 0];
  if (!b.field) {
    field_test::Shape shape;
    shape.advanced = advanced;
    shape.aliases = advanced;
    shape.storage = advanced ? ORIGINAL : IN_INDEX_STORAGE;
    b = field_test::build(values(advanced), shape);
    auto* m = static_cast<TestEditMethod*>(b.field->method());
    m->configure_recall_options("-min 190 -cands 2500");
  }
  return b;
}

const std::vector<Misspelling>& misspellings(bool advanced, int edits) {
  static std::vector<Misspelling> lists[2][3];
  std::vector<Misspelling>& out = lists[advanced ? 1 : 0][edits];
  if (out.empty()) {
    std::vector<std::string> sources = values(advanced);
    out = misspellings_of(sources, 1000, edits, false, 0, [](int quality) { return quality; });
  }
  return out;
}

// Arguments: advanced (1) or basic (0), edits.
void BM_FullScanResolve(benchmark::State& state) {
  const bool advanced = state.range(0) != 0;
  const auto& queries = misspellings(advanced, static_cast<int>(state.range(1)));
  const DastBaseField& f = *field(advanced).field;
  DastQualityCache cache(f.get_all_base_ids());
  timed(state, queries.size(), [&](size_t i) {
    std::unique_ptr<TeraScanGraph> g(
        f.full_scan_resolve(DastOptions::APPROX, queries[i].text.c_str(), &cache, 0, 0, nullptr));
    benchmark::DoNotOptimize(g.get());
  });
}
BENCHMARK(BM_FullScanResolve)
    ->ArgsProduct({{0, 1}, {1, 2}})
    ->ArgNames({"advanced", "edits"})
    ->Unit(benchmark::kMillisecond);

void BM_BareEditRecall(benchmark::State& state) {
  const bool advanced = state.range(0) != 0;
  const auto& queries = misspellings(advanced, static_cast<int>(state.range(1)));
  auto* m = static_cast<TestEditMethod*>(field(advanced).field->method());
  timed(state, queries.size(), [&](size_t i) {
    auto* result = new TeraResult(queries[i].text.c_str(), kMinimum, 2500, 255, nullptr);
    if (m->index().recall(result, TeraEval::LEVENSHTEIN, TeraEval::MAXIMUM, nullptr) < 0)
      state.SkipWithError("recall failed");
    benchmark::DoNotOptimize(result->get_num_cands());
    delete result;
  });
}
BENCHMARK(BM_BareEditRecall)
    ->ArgsProduct({{0, 1}, {1, 2}})
    ->ArgNames({"advanced", "edits"})
    ->Unit(benchmark::kMillisecond);

}  // namespace

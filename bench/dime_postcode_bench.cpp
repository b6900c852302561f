// POSTCODE over 1M records at 30,000 distinct five-digit codes (a third with a leading zero):
// the build in records per second, APPROX of seeded misspellings (a digit changed, two
// swapped, the leading zero dropped) with median and 99th percentile per query, and the
// baseline of scoring every distinct code with one prepared `PostCodeQuery`.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "bench/word_reader.h"
#include "kernel/dast/frame/dast_options.h"
#include "kernel/dime/address/dime_postcode_method.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/scan/tera_scan_graph.h"
#include "per_call_timing.h"

namespace {

constexpr int kRecords = 1000000;
constexpr int kDistinct = 30000;
constexpr int kQueries = 1000;

struct Data {
  std::vector<std::string> distinct;
  std::vector<std::string> records;
  std::vector<std::string> queries;
  std::unique_ptr<DimePostCodeMethod> method;
};

Data* make_data() {
  static Data* data = [] {
    auto* d = new Data();
    std::mt19937 rng(113);
    std::set<std::string> seen;
    while (static_cast<int>(d->distinct.size()) < kDistinct) {
      std::string code =
          d->distinct.size() % 3 == 0 ? "0" : std::string(1, static_cast<char>('1' + rng() % 9));
      while (code.size() < 5) code += static_cast<char>('0' + rng() % 10);
      if (seen.insert(code).second) d->distinct.push_back(code);
    }
    for (int i = 0; i < kRecords; ++i) d->records.push_back(d->distinct[rng() % kDistinct]);
    for (int i = 0; i < kQueries; ++i) {
      std::string q = d->distinct[rng() % kDistinct];
      switch (i % 3) {
        case 0:
          q[rng() % 5] = static_cast<char>('0' + rng() % 10);
          break;
        case 1: {
          const size_t p = rng() % 4;
          std::swap(q[p], q[p + 1]);
          break;
        }
        default:
          if (q[0] == '0')
            q.erase(0, 1);
          else
            q[4] = static_cast<char>('0' + rng() % 10);
      }
      d->queries.push_back(q);
    }
    d->method = std::make_unique<DimePostCodeMethod>();
    // Fixed options and codes: an index that cannot be built leaves nothing to measure.
    if (d->method->configure_build_options("", nullptr) < 0) std::abort();
    WordReader reader(&d->records);
    if (d->method->make(&reader, 0, nullptr, "bench") < 0) std::abort();
    return d;
  }();
  return data;
}

void BM_Build(benchmark::State& state) {
  Data* d = make_data();
  for (auto _ : state) {
    DimePostCodeMethod m;
    if (m.configure_build_options("", nullptr) < 0) return state.SkipWithError("build options");
    WordReader reader(&d->records);
    benchmark::DoNotOptimize(m.make(&reader, 0, nullptr, "bench"));
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_Build)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Approx(benchmark::State& state) {
  Data* d = make_data();
  int64_t cands = 0;
  timed(state, d->queries.size(), [&](size_t i) {
    TeraScanGraphHandle graph =
        d->method->lookup(d->queries[i].c_str(), DastOptions::APPROX, nullptr);
    if (graph) cands += graph->get_num_candidates();
  });
  state.counters["cands"] =
      static_cast<double>(cands) / static_cast<double>(state.iterations() * d->queries.size());
  // What the automaton hands to the weighted re-scoring, per query.
  int64_t recalled = 0;
  for (const std::string& q : d->queries) {
    TeraResult found(q.c_str(), 128, 2500, 255, nullptr);
    if (d->method->automaton().recall_r(&found, TeraEval::TRANSPOSE, 3, 2, false, 0) < 0)
      state.SkipWithError("recall_r failed");
    recalled += found.get_num_cands();
  }
  state.counters["recalled"] =
      static_cast<double>(recalled) / static_cast<double>(d->queries.size());
}
BENCHMARK(BM_Approx)->Unit(benchmark::kMillisecond);

// Every distinct code scored by the query: what the recall avoids.
void BM_CompareAll(benchmark::State& state) {
  Data* d = make_data();
  timed(state, 100, [&](size_t i) {
    PostCodeQuery q(d->queries[i].c_str(), nullptr, DimePostCodeRecallOptions(), false);
    int kept = 0;
    for (const std::string& code : d->distinct) kept += q.compare(code.c_str()) >= 190;
    benchmark::DoNotOptimize(kept);
  });
}
BENCHMARK(BM_CompareAll)->Unit(benchmark::kMillisecond);

}  // namespace

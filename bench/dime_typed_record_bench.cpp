// The typed record search of examples/typed_record_search.cpp over 1M records (PL_TR_RECORDS to
// change) at 100,000 distinct streets: the base build (DIRECT, DATE, POSTCODE, STREET, FLAGS)
// in records per second, and 200 seeded misspelt records answered whole (four field recalls
// and the walk over their hit lists) with median and 99th percentile, beside the four bare
// recalls of the same queries without the walk.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/per_call_timing.h"
#include "bench/typed_records.h"

namespace {

using namespace typed_records;
constexpr int kQueries = 200;
constexpr unsigned kSeed = 114;

size_t num_records() {
  const char* n = std::getenv("PL_TR_RECORDS");
  return n && std::atol(n) >= 100 ? static_cast<size_t>(std::atol(n)) : 1000000;
}

struct Setup {
  std::string dir;
  std::vector<std::string> streets;
  Data data;
  BasePtr base;
  std::vector<Record> queries;
  std::vector<uint32_t> sources;
  ~Setup() {
    base.reset();
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
};

Setup* setup() {
  // Destroyed at exit, which removes the directory.
  static const std::unique_ptr<Setup> s = [] {
    auto made = std::make_unique<Setup>();
    char dir_template[] = "/tmp/typed_record_bench_XXXXXX";
    if (!mkdtemp(dir_template)) return made;
    made->dir = dir_template;
    const size_t records = num_records();
    made->streets = distinct_streets(records, kSeed);
    made->data = write(made->dir + "/data.txt", records, made->streets, kSeed);
    std::mt19937 rng(73);
    for (int q = 0; q < kQueries; ++q) {
      const uint32_t source = 1 + static_cast<uint32_t>(rng() % records);
      made->sources.push_back(source);
      made->queries.push_back(misspelt_query(record(source, made->streets, kSeed), rng));
    }
    return made;
  }();
  return s.get();
}

void BM_Build(benchmark::State& state) {
  Setup* s = setup();
  if (!s->data.ok) {
    state.SkipWithError("no record file (word lists missing?)");
    return;
  }
  for (auto _ : state) {
    BasePtr built = build(s->dir, s->data.path, AceReporter::null());
    if (!built) {
      state.SkipWithError("build failed");
      return;
    }
    state.PauseTiming();
    s->base = save_and_map(std::move(built), s->dir, AceReporter::null());
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(s->data.records));
  state.counters["streets"] = static_cast<double>(s->data.streets);
}
BENCHMARK(BM_Build)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

const DastBase* mapped_base() {
  Setup* s = setup();
  if (!s->base && s->data.ok)
    s->base =
        save_and_map(build(s->dir, s->data.path, AceReporter::null()), s->dir, AceReporter::null());
  return s->base.get();
}

void BM_Query(benchmark::State& state) {
  const DastBase* base = mapped_base();
  if (!base) {
    state.SkipWithError("no base");
    return;
  }
  Setup* s = setup();
  int64_t found = 0, answers = 0;
  timed(state, s->queries.size(), [&](size_t i) {
    Answer a;
    answer(*base, s->queries[i], &a, nullptr);
    for (const Hit& h : a.hits) found += h.record == s->sources[i];
    ++answers;
  });
  state.counters["found_share"] = static_cast<double>(found) / static_cast<double>(answers);
}
BENCHMARK(BM_Query)->Unit(benchmark::kMillisecond)->UseRealTime();

// The four field recalls alone, resolved as the query resolves them.
void BM_BareRecalls(benchmark::State& state) {
  const DastBase* base = mapped_base();
  if (!base) {
    state.SkipWithError("no base");
    return;
  }
  Setup* s = setup();
  double field_ms[kQueriedFields] = {};
  int64_t calls = 0;
  timed(state, s->queries.size(), [&](size_t i) {
    for (int k = 0; k < kQueriedFields; ++k) {
      const Field f = kQueried[k];
      const auto t = std::chrono::steady_clock::now();
      std::unique_ptr<TeraScanGraph> graph(base->get_base_field(f)->full_scan_resolve(
          DastOptions::APPROX, s->queries[i].value[f].c_str(), nullptr, 0, 0, nullptr));
      benchmark::DoNotOptimize(graph.get());
      field_ms[k] +=
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
    }
    ++calls;
  });
  // The mean share of every field's recall.
  for (int k = 0; k < kQueriedFields; ++k)
    state.counters[std::string("mean_ms_") + kNames[kQueried[k]]] =
        field_ms[k] / static_cast<double>(calls);
}
BENCHMARK(BM_BareRecalls)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

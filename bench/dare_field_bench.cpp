// Re-evaluation of records by a session's per-field state on a mapped 1M-record base (the
// seeded five-field record file with EDIT fields, as the record-layer benchmarks build it):
//  - BM_ReevaluateWarm: `DareField::reevaluate` per record with every entry's quality cached
//    (the evaluation's second phase once the field's entries were seen);
//  - BM_ReevaluateCold: the same from an empty quality cache, one query compare per entry;
//  - BM_BareCompare: the baseline in the same run, the same query's `compare` over the
//    records' strings fetched beforehand.
//  - BM_OrQuerySorted / BM_OrQueryInOrder: a query of 1,000 alternatives (distinct names) against
//    candidates that each equal one alternative, through `DareOrQuery` (sorted by length, walked
//    outward from the candidate's length) and through the same alternatives compared in order;
//    items_per_second counts candidates.
//  - BM_ProcessFixedQuery / BM_BareFullScan: one misspelt value searched through a session
//    field and by the base field's bare full scan.
// Otherwise items_per_second counts records.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "bench/bench_dir.h"
#include "bench/misspell.h"
#include "bench/record_base.h"
#include "bench/record_file.h"
#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/ace/ace_wrap.h"
#include "kernel/dare/model/dare_field.h"
#include "kernel/dare/model/dare_field_query.h"
#include "kernel/dare/model/dare_session_field.h"
#include "kernel/dast/field/dast_base.h"
#include "kernel/dast/field/dast_field.h"
#include "kernel/dast/frame/dast_method.h"
#include "kernel/dime/text/dime_edit_method.h"
#include "kernel/tera/result/tera_query.h"
#include "kernel/tera/scan/tera_scan_graph.h"
#include "kernel/tera/text/tera_map.h"

namespace {

constexpr size_t kRecords = 1000000;
constexpr int kFields = record_file::kFields;
constexpr int kField = 1;  // LAST: 80000 distinct names, skewed
// Records per cold run: the cache is rebuilt for each.
constexpr uint32_t kColdRecords = 100000;

using record_base::BasePtr;

BasePtr build(const std::string& dir) {
  return record_base::build(dir, kRecords);
}

struct World {
  std::string dir;
  BasePtr base;
  TeraQueryRef query;
  std::string misspelt;
  std::vector<std::string> strings;  // per record, index 0 unused
  std::unique_ptr<DareSessionFieldConfig> conf;
};

World& world() {
  static World w = [] {
    World out;
    out.dir = (bench_dir::run() / "pl_dare_field_bench").string();
    std::filesystem::remove_all(out.dir);
    std::filesystem::create_directories(out.dir);
    out.base = build(out.dir);
    if (!out.base) return out;
    const DastBaseField* field = out.base->get_base_field(kField);
    AceAttach arena;
    out.strings.resize(out.base->get_num_records());
    for (uint32_t r = 1; r < out.strings.size(); ++r, arena.release()) {
      const char* s = field->get_string_by_recordid(r, nullptr, nullptr, &arena, 1);
      out.strings[r] = s ? s : "";
    }
    std::mt19937 rng(89);
    const std::string text = misspell(out.strings[1 + rng() % kRecords], 1, false, rng);
    out.misspelt = text;
    out.query = field->eval(text.c_str(), DastOptions::APPROX, 0, nullptr);
    out.conf = std::make_unique<DareSessionFieldConfig>("LAST", 0, kField, -1, 1);
    return out;
  }();
  return w;
}

std::unique_ptr<DareField> make_field(World& w) {
  auto f = std::make_unique<DareField>(kField, w.base->get_field(kField), w.conf.get(), 0);
  if (f->update_rescale() < 0) std::abort();
  if (f->set_eval_query(w.query.get()) < 0) std::abort();
  return f;
}

void BM_ReevaluateWarm(benchmark::State& state) {
  World& w = world();
  if (!w.base || !w.query) return state.SkipWithError("base build failed");
  auto field = make_field(w);
  const uint32_t records = w.base->get_num_records();
  for (uint32_t r = 1; r < records; ++r) field->reevaluate(r, 0);
  int64_t sum = 0;
  for (auto _ : state) {
    for (uint32_t r = 1; r < records; ++r) sum += field->reevaluate(r, 0);
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * (records - 1));
}
BENCHMARK(BM_ReevaluateWarm)->Unit(benchmark::kMillisecond);

void BM_ReevaluateCold(benchmark::State& state) {
  World& w = world();
  if (!w.base || !w.query) return state.SkipWithError("base build failed");
  auto field = make_field(w);
  int64_t sum = 0;
  for (auto _ : state) {
    field->create_qual_cache();
    for (uint32_t r = 1; r <= kColdRecords; ++r) sum += field->reevaluate(r, 0);
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kColdRecords);
  state.counters["misses_per_record"] =
      static_cast<double>(field->get_num_misses()) /
      static_cast<double>(static_cast<int64_t>(state.iterations()) * kColdRecords);
}
BENCHMARK(BM_ReevaluateCold)->Unit(benchmark::kMillisecond);

void BM_BareCompare(benchmark::State& state) {
  World& w = world();
  if (!w.base || !w.query) return state.SkipWithError("base build failed");
  int64_t sum = 0;
  for (auto _ : state) {
    for (uint32_t r = 1; r <= kColdRecords; ++r) sum += w.query->compare(w.strings[r].c_str());
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kColdRecords);
}
BENCHMARK(BM_BareCompare)->Unit(benchmark::kMillisecond);

// 1,000 distinct names of the field, and 1,000 candidates each equal to one of them.
struct Alternatives {
  std::string joined;
  std::vector<std::string> texts;
  std::vector<std::string> candidates;
};

const Alternatives& alternatives() {
  static const Alternatives a = [] {
    Alternatives out;
    World& w = world();
    std::set<std::string> seen;
    for (size_t r = 1; r < w.strings.size() && out.texts.size() < 1000; r += 97)
      if (!w.strings[r].empty() && w.strings[r].find('|') == std::string::npos &&
          seen.insert(w.strings[r]).second)
        out.texts.push_back(w.strings[r]);
    for (const std::string& t : out.texts) out.joined += (out.joined.empty() ? "" : "|") + t;
    std::mt19937 rng(135);
    for (int i = 0; i < 1000; ++i) out.candidates.push_back(out.texts[rng() % out.texts.size()]);
    return out;
  }();
  return a;
}

void BM_OrQuerySorted(benchmark::State& state) {
  World& w = world();
  if (!w.base) return state.SkipWithError("base build failed");
  const Alternatives& a = alternatives();
  TeraQueryRef q = tera_make_query<DareOrQuery>(a.joined.c_str(), DastOptions::APPROX,
                                                w.base->get_base_field(kField), nullptr);
  int64_t sum = 0;
  for (auto _ : state)
    for (const std::string& c : a.candidates) sum += q->compare(c.c_str());
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(a.candidates.size()));
}
BENCHMARK(BM_OrQuerySorted)->Unit(benchmark::kMillisecond);

void BM_OrQueryInOrder(benchmark::State& state) {
  World& w = world();
  if (!w.base) return state.SkipWithError("base build failed");
  const Alternatives& a = alternatives();
  std::vector<TeraQueryRef> queries;
  for (const std::string& t : a.texts)
    queries.push_back(
        w.base->get_base_field(kField)->eval(t.c_str(), DastOptions::APPROX, 0, nullptr));
  int64_t sum = 0;
  for (auto _ : state)
    for (const std::string& c : a.candidates) {
      int best = -1;
      for (const TeraQueryRef& q : queries) {
        best = std::max(best, q->compare(c.c_str()));
        if (best > 254) break;
      }
      sum += best;
    }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(a.candidates.size()));
}
BENCHMARK(BM_OrQueryInOrder)->Unit(benchmark::kMillisecond);

void BM_ProcessFixedQuery(benchmark::State& state) {
  World& w = world();
  if (!w.base) return state.SkipWithError("base build failed");
  DareSessionField field("LAST", 0, kField, w.base->get_field(kField), -1);
  if (field.get_dare_field(0)->update_rescale() < 0) std::abort();
  field.sync_query(w.misspelt.c_str(), DastOptions::APPROX, false, nullptr);
  for (auto _ : state) {
    field.clear_result(nullptr);
    if (field.process_fixed_query(nullptr, nullptr, nullptr) < 0)
      return state.SkipWithError("failed");
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_ProcessFixedQuery)->Unit(benchmark::kMillisecond);

void BM_BareFullScan(benchmark::State& state) {
  World& w = world();
  if (!w.base) return state.SkipWithError("base build failed");
  const DastBaseField* field = w.base->get_base_field(kField);
  for (auto _ : state) {
    TeraScanGraph* g =
        field->full_scan_resolve(DastOptions::APPROX, w.misspelt.c_str(), nullptr, 0, 0, nullptr);
    if (!g) return state.SkipWithError("failed");
    TeraScanGraph::release(g);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_BareFullScan)->Unit(benchmark::kMillisecond);

}  // namespace

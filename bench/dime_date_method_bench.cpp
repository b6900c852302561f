// The DATE method over 1M records with dates of birth spread over 100 years (about 36,500
// distinct dates, each written in two spellings): the build in records per second without and
// with the string automaton; the approximate time recall of one date (the default 131-day
// window) beside a plain window walk over a sorted std::vector<int> with std::lower_bound and
// the same quality formula; and a bound query decided for every record through
// `DateQuery::compare(record id)`, in records per second.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "kernel/dime/date/dime_date_method.h"
#include "kernel/dime/date/dime_date_query.h"
#include "kernel/tera/result/tera_result.h"
#include "testing/vector_reader.h"

namespace {

constexpr int kRecords = 1000000;
constexpr int kYears = 100;

struct Data {
  std::vector<edit_test::Line> lines;
  std::vector<int> dates;  // the code of every record, for the queries
};

const Data& data() {
  static const Data d = [] {
    Data out;
    std::mt19937 rng(108);
    const int first = DimeDateValues::make_time(1, 1, 1920);
    char buffer[DimeDateValues::kPrintSize];
    out.lines.reserve(kRecords);
    for (uint32_t id = 1; id <= kRecords; ++id) {
      const int code = first + static_cast<int>(rng() % (kYears * 366));
      DimeDateValues::print_time(
          code, buffer, rng() % 2 ? DimeDateValues::OFFICIAL_EUR : DimeDateValues::SIMPLE_0);
      out.lines.push_back({buffer, id});
      out.dates.push_back(code);
    }
    return out;
  }();
  return d;
}

// Null when the field cannot be built.
std::unique_ptr<DimeDateMethod> build(bool strings) {
  auto m = std::make_unique<DimeDateMethod>();
  if (m->configure_build_options(
          strings ? "-mode OFFICIAL_EUR" : "-mode OFFICIAL_EUR -no_string_recall", nullptr) < 0)
    return nullptr;
  edit_test::VectorReader reader(data().lines);
  if (m->make(&reader, DastDetectorInterface::kKeepStrings, nullptr, "born") < 0) return nullptr;
  return m;
}

const DimeDateMethod& built() {
  static const std::unique_ptr<DimeDateMethod> m = build(false);
  if (!m) std::abort();  // fixed options and dates: nothing to measure without the field
  return *m;
}

void BM_Build(benchmark::State& state) {
  const bool strings = state.range(0) != 0;
  data();
  for (auto _ : state) {
    auto m = build(strings);
    if (!m) return state.SkipWithError("build failed");
    benchmark::DoNotOptimize(m->num_entries());
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_Build)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("strings")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

std::vector<std::string> queries() {
  std::vector<std::string> q;
  std::mt19937 rng(7);
  char buffer[DimeDateValues::kPrintSize];
  for (int i = 0; i < 1024; ++i) {
    DimeDateValues::print_time(data().dates[rng() % kRecords], buffer,
                               DimeDateValues::OFFICIAL_EUR);
    q.emplace_back(buffer);
  }
  return q;
}

void BM_ApproxRecall(benchmark::State& state) {
  const DimeDateMethod& m = built();
  const std::vector<std::string> q = queries();
  size_t i = 0;
  int64_t cands = 0;
  for (auto _ : state) {
    std::unique_ptr<TeraResult> r(m.scan(DastOptions::APPROX, q[i++ & 1023].c_str(), nullptr));
    cands += r->get_num_cands();
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["cands"] = static_cast<double>(cands) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ApproxRecall)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// The same window and formula over a plain sorted array, counting what a recall would keep.
void BM_ApproxBaselineVector(benchmark::State& state) {
  const DimeDateMethod& m = built();
  const std::vector<int> sorted(m.values(), m.values() + m.num_entries());
  std::vector<int> dates;
  for (const std::string& text : queries())
    dates.push_back(
        DimeDateValues::scan_time(text.c_str(), DimeDateValues::OFFICIAL_EUR, nullptr, nullptr));
  const DimeDateRecallOptions opts;
  const int64_t tol = DimeDateMethod::get_tolerance(opts);
  size_t i = 0;
  int64_t kept = 0;
  for (auto _ : state) {
    const int date = dates[i++ & 1023];
    auto it = std::lower_bound(sorted.begin(), sorted.end(), static_cast<int>(date - tol));
    for (; it != sorted.end() && *it <= date + tol; ++it) {
      const int64_t d = std::llabs(static_cast<int64_t>(*it) - date);
      if (DimeDateMethod::candidate_quality(d, opts.dist, opts.scale_factor,
                                            opts.primaryOptions.min_value) > 0)
        ++kept;
    }
    benchmark::DoNotOptimize(kept);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ApproxBaselineVector)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

void BM_BoundByRecordId(benchmark::State& state) {
  const DimeDateMethod& m = built();
  DateQuery q(DimeDateValues::make_time(5, 3, 1970), -1, &m, m.recall_options());
  int64_t hits = 0;
  for (auto _ : state) {
    for (uint32_t id = 1; id <= kRecords; ++id) hits += q.compare(id) == 255;
    benchmark::DoNotOptimize(hits);
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_BoundByRecordId)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

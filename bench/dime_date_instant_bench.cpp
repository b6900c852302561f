// The DATE method's instant update over the 1M-record date field of the method benchmark (dates
// of birth over 100 years, two spellings): adding records with the writer lock held per batch of
// 1,000, in records per second; the approximate recall of one date over 10,000 and 100,000
// instant values (distinct days) (a linear walk by design) beside the same recall on a field built
// with those records; and the recall of a relative phrase beside the plain approximate recall of
// its date.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/record_base.h"
#include "kernel/dime/date/dime_date_extension.h"
#include "kernel/dime/date/dime_date_method.h"
#include "kernel/tera/result/tera_result.h"
#include "testing/vector_reader.h"

namespace {

constexpr int kRecords = 1000000;
constexpr int kYears = 100;
constexpr int kBatch = 1000;

std::vector<edit_test::Line> dates_of_birth(int n, int years, uint32_t first_id, uint32_t seed) {
  std::vector<edit_test::Line> lines;
  std::mt19937 rng(seed);
  const int first = DimeDateValues::make_time(1, 1, 1920);
  char buffer[DimeDateValues::kPrintSize];
  lines.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    const int code = first + static_cast<int>(rng() % (years * 366));
    DimeDateValues::print_time(code, buffer,
                               rng() % 2 ? DimeDateValues::OFFICIAL_EUR : DimeDateValues::SIMPLE_0);
    lines.push_back({buffer, first_id + static_cast<uint32_t>(i)});
  }
  return lines;
}

std::unique_ptr<DimeDateMethod> build(const std::vector<edit_test::Line>& lines,
                                      const std::string& options = "-mode OFFICIAL_EUR") {
  auto m = std::make_unique<DimeDateMethod>();
  // Fixed options and generated dates: a field that cannot be built leaves nothing to measure.
  if (m->configure_build_options(options.c_str(), nullptr) < 0) std::abort();
  edit_test::VectorReader reader(lines);
  if (m->make(&reader, DastDetectorInterface::kKeepStrings, nullptr, "born") < 0) std::abort();
  return m;
}

using Extended = record_base::InstantMethod<DimeDateMethod>;

void BM_AddInstantItems(benchmark::State& state) {
  static const std::vector<edit_test::Line> statics = dates_of_birth(kRecords, kYears, 1, 108);
  const std::vector<edit_test::Line> added = dates_of_birth(200 * kBatch, kYears, kRecords + 1, 9);
  Extended x(build(statics), kRecords + 1, DastDetectorInterface::kKeepStrings);
  size_t next = 0;
  for (auto _ : state) {
    if (next + kBatch > added.size()) {
      state.SkipWithError("out of prepared records");
      break;
    }
    const int refused = x.add(added, next, kBatch);
    next += kBatch;
    if (refused != 0) {
      state.SkipWithError(refused < 0 ? "writer lock" : "add failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_AddInstantItems)->Unit(benchmark::kMillisecond)->Iterations(150);

std::vector<std::string> queries(const std::vector<edit_test::Line>& lines) {
  std::vector<std::string> q;
  std::mt19937 rng(7);
  for (int i = 0; i < 256; ++i) q.push_back(lines[rng() % lines.size()].text);
  return q;
}

// n distinct dates, a day apart from 1 January 1700 on, in random order: n instant values.
std::vector<edit_test::Line> distinct_dates(int n, uint32_t seed) {
  std::vector<int> codes;
  int day = 1, month = 1, year = 1700;
  while (static_cast<int>(codes.size()) < n) {
    codes.push_back(DimeDateValues::make_time(day, month, year));
    if (++day > 28) {
      day = 1;
      if (++month > 12) {
        month = 1;
        ++year;
      }
    }
  }
  std::mt19937 rng(seed);
  std::shuffle(codes.begin(), codes.end(), rng);
  std::vector<edit_test::Line> lines;
  char buffer[DimeDateValues::kPrintSize];
  for (size_t i = 0; i < codes.size(); ++i) {
    DimeDateValues::print_time(codes[i], buffer, DimeDateValues::OFFICIAL_EUR);
    lines.push_back({buffer, 100 + static_cast<uint32_t>(i)});
  }
  return lines;
}

const std::vector<edit_test::Line>& spread(int n) {
  static const std::vector<edit_test::Line> small = distinct_dates(10000, 31);
  static const std::vector<edit_test::Line> large = distinct_dates(100000, 32);
  return n <= 10000 ? small : large;
}

void run_recall(benchmark::State& state, DimeDateMethod& m, const std::vector<std::string>& q) {
  size_t i = 0;
  int64_t cands = 0;
  for (auto _ : state) {
    std::unique_ptr<TeraResult> r(m.scan(DastOptions::APPROX, q[i++ & 255].c_str(), nullptr));
    cands += r->get_num_cands();
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["cands"] = static_cast<double>(cands) / static_cast<double>(state.iterations());
}

void BM_ApproxOverInstantValues(benchmark::State& state) {
  const std::vector<edit_test::Line>& lines = spread(static_cast<int>(state.range(0)));
  Extended x(build({{"01.01.1900", 1}}), 100, DastDetectorInterface::kKeepStrings);
  // All the values under one writer lock.
  const int refused = x.add(lines, 0, lines.size());
  if (refused != 0) return state.SkipWithError(refused < 0 ? "writer lock" : "add failed");
  x.publish();
  if (x.method->configure_recall_options("-smth TIME") < 0)
    return state.SkipWithError("recall options");
  state.counters["values"] = x.method->get_num_items() - 1;
  run_recall(state, *x.method, queries(lines));
}
BENCHMARK(BM_ApproxOverInstantValues)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

void BM_ApproxOverBuiltValues(benchmark::State& state) {
  const std::vector<edit_test::Line>& lines = spread(static_cast<int>(state.range(0)));
  std::unique_ptr<DimeDateMethod> m = build(lines);
  if (m->configure_recall_options("-smth TIME") < 0) return state.SkipWithError("recall options");
  state.counters["values"] = m->get_num_items();
  run_recall(state, *m, queries(lines));
}
BENCHMARK(BM_ApproxOverBuiltValues)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

// A relative phrase ("yesterday") beside its date written out, on the 1M-record field.
void BM_RelativePhrase(benchmark::State& state) {
  static record_base::ScratchDir dir;
  static const std::string path = [] {
    const std::string p = dir.file("dates.txt");
    std::ofstream(p) << "today|now\t<DAY>\nyesterday\t<DAY-1>\nlast week\t<DAY-7>;<DAY>\n";
    return p;
  }();
  static const std::unique_ptr<DimeDateMethod> m = [] {
    auto made =
        build(dates_of_birth(kRecords, kYears, 1, 108), "-mode OFFICIAL_EUR -dates_file " + path);
    if (made->configure_recall_options("-smth TIME") < 0) std::abort();  // fixed options
    return made;
  }();
  if (DimeDateMethod::set_ref_date("1970-03-05", nullptr) < 0)
    return state.SkipWithError("reference date");
  const char* query = state.range(0) ? "yesterday" : "4.3.1970";
  int64_t cands = 0;
  for (auto _ : state) {
    std::unique_ptr<TeraResult> r(m->scan(DastOptions::APPROX, query, nullptr));
    cands += r->get_num_cands();
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["cands"] = static_cast<double>(cands) / static_cast<double>(state.iterations());
  (void)DimeDateMethod::set_ref_date("", nullptr);  // "now" again: the empty text is never refused
}
BENCHMARK(BM_RelativePhrase)->Arg(0)->Arg(1)->ArgName("phrase")->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

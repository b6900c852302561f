// Session commands on a mapped 1M-record base (the seeded five-field record file with EDIT
// fields, as the record-layer benchmarks build it), with a template over FIRST, LAST and CITY
// under the logic (FIRST&LAST&CITY):
//  - BM_Search/1, BM_Search/7: `search` of three misspelt values (1,000 seeded queries, one per
//    iteration) at result types 1 and 7; counters median_ms and p99_ms over the queries;
//  - BM_FixedFormOnly: the baseline in the same run, the same queries synchronised and
//    evaluated (`top_level_evaluation`) without building a result; both count the heap
//    allocations and re-evaluated records per query (allocs_per_query, reevals_per_query,
//    allocs_per_reeval, their ratio) and the least-squares slope of a query's allocations over
//    its re-evaluations (allocs_per_extra_reeval: what each further re-evaluated record adds,
//    apart from a query's fixed allocations), with the mean allocations and re-evaluations of
//    the tenth of the queries with the fewest and with the most re-evaluations
//    (allocs_fewest_reevals, reevals_fewest, allocs_most_reevals, reevals_most), the
//    re-evaluations of the 99th percentile query (reevals_p99) and the sets dropped by their
//    bound per query (dropped_per_query);
//  - BM_FullScanOnly: the three fields' `full_scan_resolve` alone on the same values;
//  - BM_UpdateAfterSearch: `update` of LAST with another misspelt value after a search;
//  - BM_SuggestFromCache: `suggest` copying the cached result;
//  - BM_SortTwoCriteria: `result_build_suggs` over 10,000 records of one group ordered by
//    LAST then FIRST; items_per_second counts suggestions.
// The timed searches also give cpu_median_ms and cpu_p99_ms, the thread's processor time.
// The session runs on one core with one evaluation part. With PL_SESSION_QUERY_DIR set, the
// record file (data.txt) and the queries (queries.txt, FIRST LAST CITY separated by tabs) are
// written there for bench/dare_session_pg_trgm.sh. PL_SESSION_RECORDS changes the number of
// records. With PL_SESSION_ANSWER_DIR set, every query's answers go there as text (search.<type>:
// the suggestions' records and qualities; evaluation: the evaluated result's groups and their
// records), so that two builds can be compared answer for answer; PL_SESSION_SLOWEST lists that
// many of the slowest searches with their re-evaluations on stderr. PL_SESSION_EXHAUSTIVE=1
// turns the evaluation's bounds off (the exhaustive walk, the figures before them);
// PL_SESSION_UNHIT=N has the fields take their unhit bounds from N records per value on (0: every
// field that can).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/count_alloc.h"
#include "bench/record_base.h"
#include "bench/record_file.h"
#include "kernel/ace/ace_attach.h"
#include "kernel/dare/fixed/dare_evaluate.h"
#include "kernel/dare/model/dare_field.h"
#include "kernel/dare/model/dare_multi_query.h"
#include "kernel/dare/model/dare_session_field.h"
#include "kernel/dare/result/dare_result.h"
#include "kernel/dare/session/dare_session.h"
#include "kernel/dast/field/dast_base.h"
#include "kernel/dast/field/dast_field.h"
#include "kernel/dast/frame/dast_options.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/scan/tera_scan_graph.h"

namespace {

// PL_SESSION_RECORDS sets another number of records (5000000 for the large base).
const size_t kRecords = [] {
  if (const char* e = std::getenv("PL_SESSION_EXHAUSTIVE")) DareEvaluate::set_bounds(*e != '1');
  if (const char* e = std::getenv("PL_SESSION_UNHIT"))
    DareSessionField::set_unhit_records_per_value(std::atoll(e));
  const char* n = std::getenv("PL_SESSION_RECORDS");
  const size_t records = n ? std::strtoull(n, nullptr, 10) : 0;
  return records > 0 ? records : size_t{1000000};
}();
constexpr int kQueries = 1000;

struct World : record_base::SessionBase {
  std::vector<std::array<std::string, 3>> queries;
  std::vector<std::string> other_last;  // a second misspelt LAST per query
};

World& world() {
  static World w = [] {
    World out;
    if (!out.open("pl_dare_session_bench", kRecords)) return out;
    std::mt19937 rng(95);
    AceAttach arena;
    for (int q = 0; q < kQueries; ++q, arena.release()) {
      const uint32_t record = 1 + rng() % kRecords;
      out.queries.push_back(record_base::misspelt_fields(*out.base, record, rng, &arena));
      const uint32_t other = 1 + rng() % kRecords;
      const int last = record_base::kSessionFields[1];
      out.other_last.push_back(record_base::misspelt_value(*out.base, last, other, rng, &arena));
    }
    if (const char* dump = std::getenv("PL_SESSION_QUERY_DIR")) {
      std::filesystem::copy_file(out.dir + "/data.txt", std::string(dump) + "/data.txt",
                                 std::filesystem::copy_options::overwrite_existing);
      std::ofstream q(std::string(dump) + "/queries.txt");
      for (const auto& v : out.queries) q << v[0] << '\t' << v[1] << '\t' << v[2] << '\n';
    }
    return out;
  }();
  return w;
}

// The thread's processor time in milliseconds: on a shared machine the wall time of a query
// also holds the waits for a core, which this leaves out.
double thread_ms() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

void report_latency(benchmark::State& state, std::vector<double>* ms,
                    std::vector<double>* cpu = nullptr) {
  if (ms->empty()) return;
  auto at = [](std::vector<double>* v, size_t per_cent) {
    return (*v)[std::min(v->size() - 1, v->size() * per_cent / 100)];
  };
  std::sort(ms->begin(), ms->end());
  state.counters["median_ms"] = at(ms, 50);
  state.counters["p99_ms"] = at(ms, 99);
  if (!cpu || cpu->empty()) return;
  std::sort(cpu->begin(), cpu->end());
  state.counters["cpu_median_ms"] = at(cpu, 50);
  state.counters["cpu_p99_ms"] = at(cpu, 99);
}

// The re-evaluations the searched fields made in the last evaluation.
int64_t reevaluations(DastSession* s) {
  int64_t n = 0;
  for (const char* name : {"FIRST", "LAST", "CITY"}) {
    const DareSessionField* f = s->get_config().get_session_field(name);
    if (!f) continue;
    for (int i = 0; i < f->get_num_eval_fields(); ++i) n += f->get_dare_field(i)->get_num_reevals();
  }
  return n;
}

// Heap allocations, re-evaluated records and sets dropped by their bound of every timed query.
// The ratio of the totals mixes a query's fixed allocations with those per record; the slope
// over the queries separates them.
struct AllocTally {
  std::vector<uint64_t> allocs;
  std::vector<int64_t> reevals;
  int64_t dropped = 0;
  AllocTally() {
    allocs.reserve(kQueries);
    reevals.reserve(kQueries);
  }
  // After the query's evaluation, on its thread (the dropped sets are the thread's last).
  void add(uint64_t query_allocs, int64_t query_reevals) {
    allocs.push_back(query_allocs);
    reevals.push_back(query_reevals);
    dropped += DareEvaluate::last_counters().dropped;
  }
  void report(benchmark::State& state) const {
    const size_t n = allocs.size();
    if (n == 0) return;
    double sum_a = 0, sum_r = 0;
    for (size_t i = 0; i < n; ++i) {
      sum_a += static_cast<double>(allocs[i]);
      sum_r += static_cast<double>(reevals[i]);
    }
    const double queries = static_cast<double>(n);
    state.counters["allocs_per_query"] = sum_a / queries;
    state.counters["reevals_per_query"] = sum_r / queries;
    std::vector<int64_t> sorted = reevals;
    std::sort(sorted.begin(), sorted.end());
    state.counters["reevals_p99"] = static_cast<double>(sorted[std::min(n - 1, n * 99 / 100)]);
    state.counters["dropped_per_query"] = static_cast<double>(dropped) / queries;
    state.counters["allocs_per_reeval"] = sum_a / std::max(sum_r, 1.0);
    // Centred sums: the totals are large beside the spread they carry.
    const double mean_a = sum_a / queries, mean_r = sum_r / queries;
    double cov = 0, var = 0;
    for (size_t i = 0; i < n; ++i) {
      const double dr = static_cast<double>(reevals[i]) - mean_r;
      cov += dr * (static_cast<double>(allocs[i]) - mean_a);
      var += dr * dr;
    }
    // Without a spread of re-evaluations there is no slope to give.
    if (var > 0) state.counters["allocs_per_extra_reeval"] = cov / var;
    std::vector<size_t> order(n);
    for (size_t i = 0; i < n; ++i) order[i] = i;
    std::sort(order.begin(), order.end(),
              [&](size_t a, size_t b) { return reevals[a] < reevals[b]; });
    const size_t tenth = std::max<size_t>(n / 10, 1);
    auto means = [&](size_t from, const char* allocs_name, const char* reevals_name) {
      double a = 0, r = 0;
      for (size_t i = from; i < from + tenth; ++i) {
        a += static_cast<double>(allocs[order[i]]);
        r += static_cast<double>(reevals[order[i]]);
      }
      state.counters[allocs_name] = a / static_cast<double>(tenth);
      state.counters[reevals_name] = r / static_cast<double>(tenth);
    };
    means(0, "allocs_fewest_reevals", "reevals_fewest");
    means(n - tenth, "allocs_most_reevals", "reevals_most");
  }
};

// The answer file `name` in PL_SESSION_ANSWER_DIR, or none.
std::unique_ptr<std::ofstream> answer_file(const std::string& name) {
  const char* dir = std::getenv("PL_SESSION_ANSWER_DIR");
  if (!dir) return nullptr;
  return std::make_unique<std::ofstream>(std::string(dir) + "/" + name);
}

void write_answers(std::ofstream* out, size_t query, const DastResult& r) {
  if (!out) return;
  *out << "query " << query << ": " << r.get_num_suggs() << '\n';
  for (int i = 0; i < r.get_num_suggs(); ++i) {
    const DastSuggestion* s = r.get_sugg(i);
    *out << ' ' << s->get_record_id() << ' ' << s->get_quality();
    for (int f = 0; f < 3; ++f) {
      const char* text = s->get_field(f);
      *out << ' ' << s->get_field_quality(f) << ' ' << (text ? text : "-");
    }
    *out << '\n';
  }
}

void write_answers(std::ofstream* out, size_t query, const TeraResult& r) {
  if (!out) return;
  *out << "query " << query << '\n';
  for (const TeraCandGroup& g : r.group_list()) {
    *out << ' ' << g.qual << ':';
    for (const TeraCand& c : g) {
      const uint32_t* ids = nullptr;
      const int n = c.get(&ids);
      for (int k = 0; k < n; ++k) *out << ' ' << ids[k];
    }
    *out << '\n';
  }
}

// PL_SESSION_SLOWEST: the slowest searches with their processor time and re-evaluations.
void report_slowest(const std::vector<double>& cpu, const std::vector<int64_t>& reevals,
                    const char* label) {
  const char* n = std::getenv("PL_SESSION_SLOWEST");
  const size_t count = n ? std::strtoull(n, nullptr, 10) : 0;
  if (count == 0 || cpu.size() != reevals.size()) return;
  std::vector<size_t> order(cpu.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return cpu[a] > cpu[b]; });
  for (size_t i = 0; i < std::min(count, order.size()); ++i)
    std::fprintf(stderr, "%s query %zu: cpu %.2f ms, %lld re-evaluations\n", label, order[i],
                 cpu[order[i]], static_cast<long long>(reevals[order[i]]));
}

double since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

void BM_Search(benchmark::State& state) {
  World& w = world();
  if (!w.tmpl) return state.SkipWithError("base or template failed");
  std::unique_ptr<DastSession> s(w.tmpl->clone(false, nullptr));
  s->set_result_type(static_cast<int>(state.range(0)));
  std::vector<double> ms;
  size_t q = 0;
  int64_t suggestions = 0;
  AllocTally tally;
  std::vector<double> cpu;
  ms.reserve(kQueries);
  cpu.reserve(kQueries);
  auto answers = answer_file("search." + std::to_string(state.range(0)));
  for (auto _ : state) {
    const size_t at = q++ % w.queries.size();
    auto query = record_base::session_query(w.queries[at]);
    const uint64_t before = alloc_count();
    const double c0 = thread_ms();
    const auto t0 = std::chrono::steady_clock::now();
    std::unique_ptr<DastResult> r(s->search(query.get(), 0, nullptr));
    ms.push_back(since(t0));
    cpu.push_back(thread_ms() - c0);
    tally.add(alloc_count() - before, reevaluations(s.get()));
    if (!r) return state.SkipWithError("search failed");
    suggestions += r->get_num_suggs();
    write_answers(answers.get(), at, *r);
  }
  report_slowest(cpu, tally.reevals, state.range(0) == 1 ? "search/1" : "search/7");
  report_latency(state, &ms, &cpu);
  tally.report(state);
  state.counters["suggestions"] = static_cast<double>(suggestions) /
                                  static_cast<double>(std::max<int64_t>(state.iterations(), 1));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_Search)->Arg(1)->Arg(7)->Iterations(kQueries)->Unit(benchmark::kMillisecond);

void BM_FixedFormOnly(benchmark::State& state) {
  World& w = world();
  if (!w.tmpl) return state.SkipWithError("base or template failed");
  std::unique_ptr<DastSession> s(w.tmpl->clone(false, nullptr));
  std::vector<double> ms, cpu;
  ms.reserve(kQueries);
  cpu.reserve(kQueries);
  size_t q = 0;
  AllocTally tally;
  auto answers = answer_file("evaluation");
  for (auto _ : state) {
    const size_t at = q++ % w.queries.size();
    auto query = record_base::session_query(w.queries[at]);
    const uint64_t before = alloc_count();
    const double c0 = thread_ms();
    const auto t0 = std::chrono::steady_clock::now();
    s->synchronize_fields(query.get());
    std::unique_ptr<TeraResult> r(s->top_level_evaluation(nullptr, nullptr));
    ms.push_back(since(t0));
    cpu.push_back(thread_ms() - c0);
    tally.add(alloc_count() - before, reevaluations(s.get()));
    if (!r) return state.SkipWithError("evaluation failed");
    write_answers(answers.get(), at, *r);
  }
  report_latency(state, &ms, &cpu);
  tally.report(state);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_FixedFormOnly)->Iterations(kQueries)->Unit(benchmark::kMillisecond);

void BM_FullScanOnly(benchmark::State& state) {
  World& w = world();
  if (!w.tmpl) return state.SkipWithError("base or template failed");
  std::vector<double> ms, cpu;
  size_t q = 0;
  for (auto _ : state) {
    const auto& v = w.queries[q++ % w.queries.size()];
    const double c0 = thread_ms();
    const auto t0 = std::chrono::steady_clock::now();
    for (int k = 0; k < 3; ++k) {
      const DastBaseField* f = w.base->get_base_field(record_base::kSessionFields[k]);
      TeraScanGraph* g = f->full_scan_resolve(
          DastOptions::APPROX, v[static_cast<size_t>(k)].c_str(), nullptr, 0, 0, nullptr);
      if (!g) return state.SkipWithError("scan failed");
      TeraScanGraph::release(g);
    }
    ms.push_back(since(t0));
    cpu.push_back(thread_ms() - c0);
  }
  report_latency(state, &ms, &cpu);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_FullScanOnly)->Iterations(kQueries)->Unit(benchmark::kMillisecond);

void BM_UpdateAfterSearch(benchmark::State& state) {
  World& w = world();
  if (!w.tmpl) return state.SkipWithError("base or template failed");
  std::unique_ptr<DastSession> s(w.tmpl->clone(false, nullptr));
  std::vector<double> ms;
  size_t q = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const size_t i = q++ % w.queries.size();
    auto query = record_base::session_query(w.queries[i]);
    std::unique_ptr<DastResult> r(s->search(query.get(), 0, nullptr));
    state.ResumeTiming();
    const auto t0 = std::chrono::steady_clock::now();
    if (s->update("LAST", w.other_last[i].c_str(), DastOptions::APPROX, false, nullptr) < 0)
      return state.SkipWithError("update failed");
    ms.push_back(since(t0));
  }
  report_latency(state, &ms);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_UpdateAfterSearch)->Iterations(200)->Unit(benchmark::kMillisecond);

void BM_SuggestFromCache(benchmark::State& state) {
  World& w = world();
  if (!w.tmpl) return state.SkipWithError("base or template failed");
  std::unique_ptr<DastSession> s(w.tmpl->clone(false, nullptr));
  auto query = record_base::session_query(w.queries[0]);
  std::unique_ptr<DastResult> first(s->search(query.get(), 0, nullptr));
  if (!first || !s->has_cached_result()) return state.SkipWithError("search failed");
  for (auto _ : state) {
    std::unique_ptr<DastResult> r(s->suggest(0, nullptr, 0, -1, nullptr));
    benchmark::DoNotOptimize(r->get_num_suggs());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_SuggestFromCache)->Unit(benchmark::kMicrosecond);

void BM_SortTwoCriteria(benchmark::State& state) {
  World& w = world();
  if (!w.tmpl) return state.SkipWithError("base or template failed");
  std::unique_ptr<DastSession> s(w.tmpl->clone(false, nullptr));
  s->set_random_mode("SORT");
  if (s->set_sort_order("LAST|FIRST") < 0) return state.SkipWithError("sort order");
  constexpr int kSuggs = 10000;
  TeraResult eval("", 0, 1 << 20, 255, nullptr);
  std::mt19937 rng(7);
  for (int i = 0; i < kSuggs; ++i) eval.add(200, new TeraCand(1 + rng() % kRecords, "x"));
  for (auto _ : state) {
    DastResult r(3, 0, 0, kSuggs);
    if (s->result_build_suggs(&r, &eval, kSuggs, 0, 0, -1) < 0)
      return state.SkipWithError("build failed");
    benchmark::DoNotOptimize(r.get_num_suggs());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kSuggs);
}
BENCHMARK(BM_SortTwoCriteria)->Unit(benchmark::kMillisecond);

}  // namespace

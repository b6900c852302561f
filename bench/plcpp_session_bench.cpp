// The public session classes beside the kernel calls they forward to, in one run, on the
// mapped 1M-record base of the session benchmark loaded through a load description:
//  - BM_PublicSearch/1, /7 and BM_KernelSearch/1, /7: `search` of three misspelt fields (1,000
//    seeded queries) at result types 1 and 7, then every suggestion and field status read, through
//    `PellimarSession` and the iterators or through `DastSession` and `DastResult`; counters
//    median_us and p99_us;
//  - BM_PublicSessionCycle and BM_KernelSessionCycle: create, fetch and destroy a session;
//  - BM_PublicSuggestionWalk and BM_KernelSuggestionWalk: 10,000 suggestions read through
//    `PellimarSuggestion` or by a loop over the result.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/record_base.h"
#include "interface/plcpp/pl_state.h"
#include "kernel/ace/ace_attach.h"
#include "kernel/dare/model/dare_multi_query.h"
#include "kernel/dare/result/dare_result.h"
#include "kernel/dare/result/dare_result_array.h"
#include "kernel/dare/session/dare_session.h"
#include "pellimar/pl_ace.h"
#include "pellimar/pl_datamanager.h"
#include "pellimar/pl_ldb.h"
#include "pellimar/pl_manager.h"
#include "pellimar/pl_session.h"
#include "pellimar/pl_session_result.h"

namespace {

// Runs the same work twice, once through the public classes and once through the kernel objects
// under them, so that the difference in time is the cost of the public layer. The search and
// session cases share one data set, which `world` loads on first use, and they skip with an error
// if that load failed. The walk cases need no data set: each gets its own result from
// `many_suggestions`. What is read goes into a sum that is handed to `DoNotOptimize`, so the
// compiler cannot drop the reads.
constexpr size_t kRecords = 1000000;
constexpr int kQueries = 1000;

// Members are destroyed in reverse order, so `data` goes before the `ldb` and `mgr` it was loaded
// with.
struct World : record_base::SessionBase {
  std::vector<std::array<std::string, 3>> queries;
  PellimarManager mgr;
  PellimarLdbFile ldb;
  std::unique_ptr<PellimarDataManager> data;
  bool loaded = false;
};

// Both statics are initialised once, on the first call, and `w` first because the lambda fills it.
// A failed step leaves `loaded` false for the rest of the run, with no second attempt, so callers
// must test it before using `mgr`.
World& world() {
  static World w;
  static const bool opened = [] {
    if (!w.open("pl_plcpp_session_bench", kRecords)) return false;
    // The fixed seed gives the same random sequence in every run; `1 + rng() % kRecords` keeps
    // record ids in 1 to 1,000,000.
    std::mt19937 rng(95);
    AceAttach arena;
    // The arena is emptied after each query; the stored strings own their text, so they outlive
    // it.
    for (int q = 0; q < kQueries; ++q, arena.release())
      w.queries.push_back(record_base::misspelt_fields(*w.base, 1 + rng() % kRecords, rng, &arena));
    const std::string set = w.dir + "/set";
    std::filesystem::create_directories(set);
    if (!record_base::write_load_set(w.dir, set)) return false;
    w.data = std::make_unique<PellimarDataManager>(nullptr);
    // Success is a positive count here, whereas `load` below reports success as 0.
    if (w.ldb.read_from_file("people.ldb", set.c_str(), set.c_str()) <= 0) return false;
    w.loaded = w.data->load(&w.ldb, 0, set.c_str(), 0, &w.mgr, nullptr) == 0;
    return w.loaded;
  }();
  (void)opened;
  return w;
}

double since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
}

// Sorts the caller's samples in place. With no samples it sets no counters, which also avoids
// indexing an empty vector.
void report_latency(benchmark::State& state, std::vector<double>* us) {
  if (us->empty()) return;
  std::sort(us->begin(), us->end());
  state.counters["median_us"] = (*us)[us->size() / 2];
  // With 1,000 samples the median is at index 500 and this value at index 990, so ten samples lie
  // at or after it.
  state.counters["p99_us"] = (*us)[std::min(us->size() - 1, us->size() * 99 / 100)];
}

void BM_PublicSearch(benchmark::State& state) {
  World& w = world();
  if (!w.loaded) return state.SkipWithError("data set failed");
  PellimarSession s;
  if (w.mgr.get_session(w.mgr.create_session("default", 0), &s) != 0)
    return state.SkipWithError("no session");
  s.set_result_type(static_cast<int>(state.range(0)));
  PellimarSessionResult r;
  std::vector<double> us;
  size_t q = 0;
  int64_t read = 0;
  const char* modes[] = {"APPROX", "APPROX", "APPROX"};
  for (auto _ : state) {
    // `q` starts at 0 in each run and the iteration count equals the number of queries, so a full
    // run searches each query once.
    const auto& v = w.queries[q++ % w.queries.size()];
    const char* queries[] = {v[0].c_str(), v[1].c_str(), v[2].c_str()};
    // The clock starts after the query pointers are set up and stops after the last status read,
    // so the samples cover search and reads together.
    const auto t0 = std::chrono::steady_clock::now();
    s.search(&r, 3, queries, modes, 0);
    // A negative quality marks the end of the suggestions; a quality of 0 is still read.
    for (PellimarSuggestion sg(&r); sg.get_quality() >= 0; sg.go_next())
      read += sg.get_quality() + sg.get_idx() + (sg[0] ? 1 : 0) + (sg[1] ? 1 : 0) +
              (sg[2] ? 1 : 0) + sg.get_field_quality(0);
    PellimarStatus st(&r);
    // The name is tested first because a do loop reads before it advances; a null name skips the
    // reads altogether.
    if (st.get_field_name()) do
        read += st.get_status() + st.get_mode() + st.get_best_qual();
      while (st.go_next() == 0);
    us.push_back(since(t0));
  }
  benchmark::DoNotOptimize(read);
  report_latency(state, &us);
}
BENCHMARK(BM_PublicSearch)->Arg(1)->Arg(7)->Iterations(kQueries)->Unit(benchmark::kMicrosecond);

void BM_KernelSearch(benchmark::State& state) {
  World& w = world();
  if (!w.loaded) return state.SkipWithError("data set failed");
  // Fetched from the manager inside the same `mgr`, so both search cases run against the same
  // loaded data.
  DastSession* s =
      w.mgr.get_state()->sessions.get_session(w.mgr.create_session("default", 0), nullptr);
  if (!s) return state.SkipWithError("no session");
  s->set_result_type(static_cast<int>(state.range(0)));
  std::vector<double> us;
  size_t q = 0;
  int64_t read = 0;
  const char* modes[] = {"APPROX", "APPROX", "APPROX"};
  std::unique_ptr<DastResult> r;
  for (auto _ : state) {
    const auto& v = w.queries[q++ % w.queries.size()];
    const char* queries[] = {v[0].c_str(), v[1].c_str(), v[2].c_str()};
    const auto t0 = std::chrono::steady_clock::now();
    // Built inside the timed span, since the public `search` takes the bare arrays and its time
    // covers whatever it does with them.
    const DareMultiQuery query(3, queries, modes);
    // From the second iteration on, this assignment also frees the previous result, within the
    // timed span.
    r = s->search(&query, 0, nullptr);
    // A null result adds nothing to the sum, but its time is still recorded.
    if (r) {
      for (int i = 0; i < r->get_num_suggs(); ++i) {
        const DastSuggestion* sg = r->get_sugg(i);
        read += sg->get_quality() + static_cast<int>(sg->get_record_id()) +
                (sg->get_field(0) ? 1 : 0) + (sg->get_field(1) ? 1 : 0) +
                (sg->get_field(2) ? 1 : 0) + sg->get_field_quality(0);
      }
      for (int f = 0; f < r->get_num_fields(); ++f) {
        const DastStatus* st = r->get_field_status(f);
        read += st->get_status() + st->get_mode() + st->get_best_qual();
      }
    }
    us.push_back(since(t0));
  }
  benchmark::DoNotOptimize(read);
  report_latency(state, &us);
}
BENCHMARK(BM_KernelSearch)->Arg(1)->Arg(7)->Iterations(kQueries)->Unit(benchmark::kMicrosecond);

void BM_PublicSessionCycle(benchmark::State& state) {
  World& w = world();
  if (!w.loaded) return state.SkipWithError("data set failed");
  PellimarSession s;
  for (auto _ : state) {
    const int id = w.mgr.create_session("default", 0);
    w.mgr.get_session(id, &s);
    w.mgr.destroy_session(id);
  }
}
BENCHMARK(BM_PublicSessionCycle)->Unit(benchmark::kMicrosecond);

void BM_KernelSessionCycle(benchmark::State& state) {
  World& w = world();
  if (!w.loaded) return state.SkipWithError("data set failed");
  // The manager behind the public one, so both cycle cases create sessions from the same "default"
  // entry.
  DastSessionManager& m = w.mgr.get_state()->sessions;
  for (auto _ : state) {
    const int id = m.create_session("default", false, AceReporter::use_default());
    benchmark::DoNotOptimize(m.get_session(id, nullptr));
    (void)m.destroy_session(id);  // measured, not checked
  }
}
BENCHMARK(BM_KernelSessionCycle)->Unit(benchmark::kMicrosecond);

// A result of 10,000 suggestions of three fields with field qualities.
std::unique_ptr<DastResult> many_suggestions() {
  constexpr int kSuggs = 10000;
  auto r = std::make_unique<DastResult>(3, 0, 255, kSuggs);
  DastSuggestion* array = dast_array_new<DastSuggestion>(kSuggs);
  for (int i = 0; i < kSuggs; ++i) {
    auto* record = new DastRecord(3);
    for (int f = 0; f < 3; ++f) {
      (void)record->set_string(f, "value");  // in range: cannot fail
      (void)record->set_quality(f, 200);
    }
    (void)record->set_quality(255 - i % 100);
    array[i].record = record;
    array[i].record_id = static_cast<uint32_t>(i + 1);
  }
  (void)r->set_current_suggs(kSuggs, array);  // a fresh result takes them
  return r;
}

void BM_PublicSuggestionWalk(benchmark::State& state) {
  PellimarSessionResult r;
  r.init(many_suggestions());
  int64_t read = 0;
  for (auto _ : state) {
    for (PellimarSuggestion sg(&r); sg.get_quality() >= 0; sg.go_next())
      read += sg.get_quality() + sg.get_idx() + (sg[1] ? 1 : 0) + sg.get_field_quality(2);
  }
  benchmark::DoNotOptimize(read);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 10000);
}
BENCHMARK(BM_PublicSuggestionWalk);

void BM_KernelSuggestionWalk(benchmark::State& state) {
  std::unique_ptr<DastResult> r(many_suggestions());
  int64_t read = 0;
  for (auto _ : state) {
    for (int i = 0; i < r->get_num_suggs(); ++i) {
      const DastSuggestion* sg = r->get_sugg(i);
      read += sg->get_quality() + static_cast<int>(sg->get_record_id()) +
              (sg->get_field(1) ? 1 : 0) + sg->get_field_quality(2);
    }
  }
  benchmark::DoNotOptimize(read);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 10000);
}
BENCHMARK(BM_KernelSuggestionWalk);

}  // namespace

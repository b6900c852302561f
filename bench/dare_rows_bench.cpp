// Row listing, counting and undo on a mapped 1M-record base (the seeded five-field record file
// with EDIT fields, as the record-layer benchmarks build it), one core:
//  - BM_GetRow/1, BM_GetRow/2: `get_row` of a 20-row page sorted by LAST (and FIRST) over a
//    context of 100,000 records (every tenth id, as a default context);
//  - BM_SortRecordsOnly/1, /2: the base's `sort_records` of the same ids alone;
//  - BM_Count: `count` of CITY (about 3,000 values) over the whole base;
//  - BM_CountContextOnly: the base's `count_context` of CITY alone;
//  - BM_Search and BM_UndoSearch: a search of three misspelt values, and one undo of it (with
//    the suggestions of the state before).
// items_per_second counts the records listed or counted.

#include <benchmark/benchmark.h>

#include <array>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/record_base.h"
#include "kernel/ace/ace_attach.h"
#include "kernel/dare/model/dare_field.h"
#include "kernel/dare/model/dare_multi_query.h"
#include "kernel/dare/model/dare_session_field.h"
#include "kernel/dare/result/dare_result.h"
#include "kernel/dare/session/dare_session.h"
#include "kernel/dast/field/dast_base.h"
#include "kernel/dast/field/dast_field.h"
#include "kernel/dast/frame/dast_options.h"
#include "kernel/dast/records/dast_info_list.h"
#include "kernel/tera/result/tera_result.h"

namespace {

constexpr size_t kRecords = 1000000;
constexpr uint32_t kContextStep = 10;  // every tenth record: 100,000
constexpr int kQueries = 200;

struct World : record_base::SessionBase {
  std::vector<uint32_t> context;  // the listed context's ids
  std::vector<std::array<std::string, 3>> queries;
};

World& world() {
  static World w = [] {
    World out;
    if (!out.open("pl_dare_rows_bench", kRecords)) return out;
    for (uint32_t id = 1; id <= kRecords; id += kContextStep) out.context.push_back(id);
    std::mt19937 rng(97);
    AceAttach arena;
    for (int q = 0; q < kQueries; ++q, arena.release()) {
      const uint32_t record = 1 + rng() % kRecords;
      out.queries.push_back(record_base::misspelt_fields(*out.base, record, rng, &arena));
    }
    return out;
  }();
  return w;
}

std::unique_ptr<DastSession> listing_session(World& w) {
  std::unique_ptr<DastSession> s(w.tmpl->clone(false, nullptr));
  DastInfoList list(static_cast<int>(w.context.size()), w.context.data(), false);
  s->set_default_context(&list);
  return s;
}

const char* keys_of(int n) {
  return n == 1 ? "LAST" : "LAST FIRST";
}

void BM_GetRow(benchmark::State& state) {
  World& w = world();
  if (!w.tmpl) return state.SkipWithError("base or template failed");
  auto s = listing_session(w);
  if (s->get_context_size() != static_cast<int64_t>(w.context.size()))
    return state.SkipWithError("context not set");
  for (auto _ : state) {
    std::unique_ptr<DastResult> r(
        s->get_row(nullptr, keys_of(static_cast<int>(state.range(0))), 0, 20, false, 0));
    if (!r || r->get_num_suggs() != 20) return state.SkipWithError("get_row failed");
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(w.context.size()));
}
BENCHMARK(BM_GetRow)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_SortRecordsOnly(benchmark::State& state) {
  World& w = world();
  if (!w.tmpl) return state.SkipWithError("base or template failed");
  const int n = static_cast<int>(state.range(0));
  const int fields[2] = {1, 0};  // LAST, FIRST
  const int modes[2] = {0, 0};
  std::vector<uint32_t> ids;
  for (auto _ : state) {
    state.PauseTiming();
    ids = w.context;
    state.ResumeTiming();
    if (w.base->sort_records(n, fields, modes, ids.data(), static_cast<int>(ids.size()), nullptr,
                             nullptr) < 0)
      return state.SkipWithError("sort_records failed");
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(w.context.size()));
}
BENCHMARK(BM_SortRecordsOnly)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_Count(benchmark::State& state) {
  World& w = world();
  if (!w.tmpl) return state.SkipWithError("base or template failed");
  std::unique_ptr<DastSession> s(w.tmpl->clone(false, nullptr));
  DastSession::CountRequest request;
  request.max_alt = 100000;
  for (auto _ : state) {
    std::unique_ptr<DastResult> r(s->count("CITY", request, AceReporter::null()));
    if (!r || r->get_num_alts(2) == 0) return state.SkipWithError("count failed");
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kRecords));
}
BENCHMARK(BM_Count)->Unit(benchmark::kMillisecond);

void BM_CountContextOnly(benchmark::State& state) {
  World& w = world();
  if (!w.tmpl) return state.SkipWithError("base or template failed");
  std::unique_ptr<DastSession> s(w.tmpl->clone(false, nullptr));
  for (auto _ : state) {
    TeraResult r("", 0, 100000, 255, nullptr);
    if (w.base->count_context(3, &r, s->get_context().get_info_list_cache(), DastOptions::EMPTY, 0,
                              0, 0, 0, 0, 0, 0, nullptr, 0, -1, AceReporter::null()) < 0)
      return state.SkipWithError("count_context failed");
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kRecords));
}
BENCHMARK(BM_CountContextOnly)->Unit(benchmark::kMillisecond);

void BM_Search(benchmark::State& state) {
  World& w = world();
  if (!w.tmpl) return state.SkipWithError("base or template failed");
  std::unique_ptr<DastSession> s(w.tmpl->clone(false, nullptr));
  size_t q = 0;
  for (auto _ : state) {
    auto query = record_base::session_query(w.queries[q++ % w.queries.size()]);
    std::unique_ptr<DastResult> r(s->search(query.get(), 0, nullptr));
    if (!r) return state.SkipWithError("search failed");
  }
}
BENCHMARK(BM_Search)->Unit(benchmark::kMillisecond);

void BM_UndoSearch(benchmark::State& state) {
  World& w = world();
  if (!w.tmpl) return state.SkipWithError("base or template failed");
  std::unique_ptr<DastSession> s(w.tmpl->clone(false, nullptr));
  size_t q = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto query = record_base::session_query(w.queries[q++ % w.queries.size()]);
    std::unique_ptr<DastResult> searched(s->search(query.get(), 0, nullptr));
    state.ResumeTiming();
    std::unique_ptr<DastResult> r(s->undo(true));
    if (!searched || !r) return state.SkipWithError("search or undo failed");
  }
}
BENCHMARK(BM_UndoSearch)->Unit(benchmark::kMillisecond);

}  // namespace

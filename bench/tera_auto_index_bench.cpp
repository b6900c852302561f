// The automaton word index over the installed dictionary (about 700k words): `make` from a
// word reader (words per second), and seeded sets of 1000 queries, each timed alone: exact
// lookups of words, prefix intervals and PREFIX recall at 0 edits of 3-5 characters, and recall
// of words with 1 and 2 random edits at k = 1, 2, 10 answers each (the sets of
// bench/auto_query_sets.h, which PL_AUTO_QUERY_DIR writes out for bench/tera_auto_pg_trgm.sh).
// Counters: p50 and p99 in microseconds, and how many of the answers lie within k edits of the
// query. The 2-edit set also runs with room for 1000 answers (BM_RecallFull), and short queries
// with room for 1000 and for 10 (BM_RecallShort, BM_RecallShortTop). Each recall set times its
// 2-5-byte and longer queries apart and holds every answer to the full walks' (counters
// `full_best_*`: the same queries with the walks' bounds off, every distance walked). The edit
// index answers the same sets beside it (k = 1, 2 with model RAW; the main example's top-5 call),
// with its processor-time percentiles and heap allocations per recall; and once more with its bit
// modules coded (size of both forms, recall from the coded one).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench/auto_query_sets.h"
#include "bench/count_alloc.h"
#include "bench/installed_words.h"
#include "bench/word_reader.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/ace/ace_tracer.h"
#include "kernel/tera/bits/tera_lane_form.h"
#include "kernel/tera/index/tera_auto.h"
#include "kernel/tera/index/tera_auto_recall_basic.h"
#include "kernel/tera/index/tera_edit.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/score/tera_eval.h"
#include "tests/testing/levenshtein.h"

namespace {

// Heap allocations of a set of recalls, per recall and per answer; the result's own
// construction and destruction included.
struct Allocations {
  uint64_t count = 0;
  uint64_t recalls = 0;
  uint64_t answers = 0;
  void add(uint64_t n, const TeraResult& r) {
    count += n;
    ++recalls;
    for (TeraCandGroup* g = r.groups; g; g = g->next)
      for (TeraCand* c = g->cands; c; c = c->next) ++answers;
  }
  void report(benchmark::State& state) const {
    if (recalls == 0) return;
    state.counters["allocs_per_recall"] = static_cast<double>(count) / static_cast<double>(recalls);
    if (answers > 0)
      state.counters["allocs_per_answer"] =
          static_cast<double>(count) / static_cast<double>(answers);
  }
};

// Each answer of a result: the group's quality and the entry, in the order given.
std::vector<std::pair<int, int>> answer_list(const TeraResult& r) {
  std::vector<std::pair<int, int>> out;
  for (TeraCandGroup* g = r.groups; g; g = g->next)
    for (TeraCand* c = g->cands; c; c = c->next) out.emplace_back(g->qual, c->num);
  return out;
}

TeraAuto& index() {
  static TeraAuto* built = [] {
    auto* a = new TeraAuto();
    WordReader reader;
    // The lookup benches have nothing to measure without their index.
    if (a->make(&reader, nullptr, 70, TeraAuto::BIDIRECT, nullptr, nullptr, nullptr) < 0)
      std::abort();
    return a;
  }();
  return *built;
}

void BM_Make(benchmark::State& state) {
  const auto& words = installed_words();
  for (auto _ : state) {
    TeraAuto a;
    WordReader reader;
    benchmark::DoNotOptimize(a.make(&reader, nullptr, 70, 0, nullptr, nullptr, nullptr));
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(words.size()));
}
BENCHMARK(BM_Make)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_Exact(benchmark::State& state) {
  const TeraAuto& a = index();
  std::vector<double> micros;
  for (auto _ : state) {
    micros.clear();
    for (const std::string& w : auto_queries().words) {
      QueryClock clock;
      int count = 0;
      const uint32_t* ids = nullptr;
      benchmark::DoNotOptimize(a.get_infos(w.c_str(), &count, &ids));
      micros.push_back(clock.micros());
    }
  }
  report_latency(state, &micros, 0, -1);
}
BENCHMARK(BM_Exact);

void BM_Prefix(benchmark::State& state) {
  const TeraAuto& a = index();
  std::vector<double> micros;
  long long answers = 0;
  for (auto _ : state) {
    micros.clear();
    answers = 0;
    for (const std::string& p : auto_queries().prefixes) {
      QueryClock clock;
      TeraResult r(p.c_str(), 0, 10, 255, nullptr);
      r.biggest_group = 10;
      a.interval(&r, TeraEval::NO_ALIAS, false);
      micros.push_back(clock.micros());
      for (TeraCandGroup* g = r.groups; g; g = g->next)
        for (TeraCand* c = g->cands; c; c = c->next) ++answers;
    }
  }
  report_latency(state, &micros, 0, answers);
}
BENCHMARK(BM_Prefix);

// The same prefixes through PREFIX recall at 0 edits; within_k counts answers that begin with
// their prefix.
void BM_PrefixRecall(benchmark::State& state) {
  const TeraAuto& a = index();
  std::vector<double> micros;
  long long within = 0, answers = 0;
  AceAttach arena;
  Allocations allocs;
  for (auto _ : state) {
    micros.clear();
    within = answers = 0;
    allocs = {};
    for (const std::string& p : auto_queries().prefixes) {
      const uint64_t before = alloc_count();
      QueryClock clock;
      TeraResult r(p.c_str(), 0, 10, 255, nullptr);
      if (a.recall(&r, TeraEval::PREFIX, TeraEval::REDUNDANT, TeraEval::DONT_RESOLVE, 0, -1,
                   nullptr, 100) < 0)
        return state.SkipWithError("recall");
      micros.push_back(clock.micros());
      allocs.add(alloc_count() - before, r);
      judge_answers(
          r, 10,
          [&](uint32_t num) {
            const char* entry = a.get_entry(num, &arena);
            return entry && std::string(entry).compare(0, p.size(), p) == 0;
          },
          &answers, &within);
      arena.release();
    }
  }
  report_latency(state, &micros, within, answers);
  allocs.report(state);
}
BENCHMARK(BM_PrefixRecall);

// Processor-time p50 and p99 of every query, of the queries of 2-5 bytes and of those of 6 or
// more (counters after `prefix`, then `_2to5` and `_6up`), from times in query order.
void report_classes(benchmark::State& state, const std::vector<std::string>& set,
                    const std::vector<double>& cpu, const std::string& prefix) {
  std::vector<double> all_cpu, short_cpu, long_cpu;
  for (size_t i = 0; i < set.size() && i < cpu.size(); ++i) {
    all_cpu.push_back(cpu[i]);
    (set[i].size() <= 5 ? short_cpu : long_cpu).push_back(cpu[i]);
  }
  for (auto* list : {&all_cpu, &short_cpu, &long_cpu}) {
    if (list->empty()) continue;
    std::sort(list->begin(), list->end());
    const std::string tail = list == &all_cpu ? "" : list == &short_cpu ? "_2to5" : "_6up";
    state.counters[prefix + "p50_cpu_us" + tail] = (*list)[list->size() / 2];
    state.counters[prefix + "p99_cpu_us" + tail] = (*list)[list->size() * 99 / 100];
  }
}

// One query set at k edits with room for `wanted` answers, each query timed alone. Before each
// timed recall an untimed one with full walks (`TeraAutoRecallBasic::set_bounded(false)`, every
// distance walked) gives the answers the timed one must repeat answer for answer, in order and
// at the same qualities. Counters `best_*` and `full_best_*`: per query the least processor
// time over the passes (which a busy machine disturbs least), bounded and full, p50 and p99 of
// the 2-5-byte and of the longer queries apart. With PL_BENCH_SLOWEST set, the queries of the last
// pass that took the most processor time go to standard error with their wall time and the walk's
// node count, for profiling the tail.
void recall_set(benchmark::State& state, const std::vector<std::string>& set, int k, int wanted) {
  const TeraAuto& a = index();
  std::vector<double> micros, cpu;
  std::vector<int64_t> nodes;
  long long within = 0, answers = 0;
  AceAttach arena;
  Allocations allocs;
  auto recall = [&](TeraResult* r) {
    return a.recall(r, TeraEval::LEVENSHTEIN, TeraEval::REDUNDANT, TeraEval::DONT_RESOLVE, k, -1,
                    nullptr, 100);
  };
  // Per query the least processor time over the passes, bounded and full walks.
  std::vector<double> best(set.size(), 1e300), full_best(set.size(), 1e300);
  std::vector<std::pair<int, int>> expected;
  auto full_recall = [&](const std::string& q) {
    TeraAutoRecallBasic::set_bounded(false);
    // And the two-way recall's forward pass over every match with one edit in its first half.
    AceTracer::set("AUTO_TWO_WAY_OVERLAP", 1);
    // And the dedup that moves every answer through the result's `add`.
    AceTracer::set("RESULT_DEDUP_BY_MOVES", 1);
    // And the last distance's rows made whole, then cut to the states that go on.
    AceTracer::set("AUTO_CUT_LAST_ROWS", 1);
    QueryClock clock;
    TeraResult r(q.c_str(), 0, wanted, 255, nullptr);
    const int rc = recall(&r);
    const double took = clock.cpu_micros();
    AceTracer::set("AUTO_TWO_WAY_OVERLAP", 0);
    AceTracer::set("RESULT_DEDUP_BY_MOVES", 0);
    AceTracer::set("AUTO_CUT_LAST_ROWS", 0);
    TeraAutoRecallBasic::set_bounded(true);
    expected = answer_list(r);
    return rc < 0 ? -1.0 : took;
  };
  for (auto _ : state) {
    micros.clear();
    cpu.clear();
    nodes.clear();
    within = answers = 0;
    allocs = {};
    for (size_t i = 0; i < set.size(); ++i) {
      const std::string& q = set[i];
      state.PauseTiming();
      const double full = full_recall(q);
      state.ResumeTiming();
      if (full < 0) return state.SkipWithError("recall");
      full_best[i] = std::min(full_best[i], full);
      const uint64_t before = alloc_count();
      QueryClock clock;
      TeraResult r(q.c_str(), 0, wanted, 255, nullptr);
      if (recall(&r) < 0) return state.SkipWithError("recall");
      cpu.push_back(clock.cpu_micros());
      micros.push_back(clock.micros());
      best[i] = std::min(best[i], cpu.back());
      if (answer_list(r) != expected)
        return state.SkipWithError("answers differ from the full walk's");
      allocs.add(alloc_count() - before, r);
      nodes.push_back(TeraAutoRecallBasic::last_walk_nodes());
      judge_answers(
          r, wanted,
          [&](uint32_t num) {
            const char* entry = a.get_entry(num, &arena);
            return entry && levenshtein(entry, q) <= k;
          },
          &answers, &within);
      arena.release();
    }
  }
  if (std::getenv("PL_BENCH_SLOWEST")) {
    std::vector<size_t> order(micros.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](size_t x, size_t y) { return cpu[x] > cpu[y]; });
    for (size_t i = 0; i < std::min<size_t>(order.size(), 25); ++i)
      std::fprintf(stderr, "k=%d cpu %9.1f us  wall %9.1f us  nodes %8lld  '%s'\n", k,
                   cpu[order[i]], micros[order[i]], static_cast<long long>(nodes[order[i]]),
                   set[order[i]].c_str());
  }
  report_classes(state, set, best, "best_");
  report_classes(state, set, full_best, "full_best_");
  report_latency(state, &micros, within, answers);
  report_cpu_latency(state, &cpu);
  allocs.report(state);
}

void BM_Recall(benchmark::State& state) {
  const int k = static_cast<int>(state.range(0));
  recall_set(state, k == 1 ? auto_queries().edit1 : auto_queries().edit2, k, 10);
}
BENCHMARK(BM_Recall)->Arg(1)->Arg(2);

// The edit-2 set with room for 1000 answers: the full recall, whose short queries nearly fill
// it, beside the longer queries of the same set.
void BM_RecallFull(benchmark::State& state) {
  recall_set(state, auto_queries().edit2, 2, 1000);
}
BENCHMARK(BM_RecallFull);

// Short queries (2-5 letters) at k = 2 with room for 1000 answers, which they nearly fill: the
// time should follow the answers, and allocations should not grow with them.
void BM_RecallShort(benchmark::State& state) {
  recall_set(state, short_queries(), 2, 1000);
}
BENCHMARK(BM_RecallShort);

// The same short queries with room for the best 10, as the example and the sessions ask.
void BM_RecallShortTop(benchmark::State& state) {
  recall_set(state, short_queries(), 2, 10);
}
BENCHMARK(BM_RecallShortTop);

TeraEdit* new_edit_index() {
  auto* e = new TeraEdit();
  WordReader reader;
  // The recall benches have nothing to measure without their index.
  if (e->make(&reader, &folding_map(), 0, 0, 0, 0, AceReporter::null(), nullptr) < 0) std::abort();
  return e;
}

const TeraEdit& edit_index() {
  static const TeraEdit* built = new_edit_index();
  return *built;
}

// A second copy for the runs without the modules in lane order (its recalls run with no room
// in the bound, so it never makes them).
const TeraEdit& edit_index_plain() {
  static const TeraEdit* built = new_edit_index();
  return *built;
}

void BM_EditMake(benchmark::State& state) {
  const auto& words = installed_words();
  for (auto _ : state) {
    TeraEdit e;
    WordReader reader;
    benchmark::DoNotOptimize(
        e.make(&reader, &folding_map(), 0, 0, 0, 0, AceReporter::null(), nullptr));
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(words.size()));
}
BENCHMARK(BM_EditMake)->Unit(benchmark::kMillisecond)->Iterations(2);

// Arg 1, 2: the edit sets at k edits (model RAW, minimum 255 - k, 10 answers, no swaps, so
// that within_k judges by plain Levenshtein); arg 5: the edit-2 set through the main example's
// call (MAXIMUM with swaps, minimum 180, top 5). Second arg 1: with the modules in lane order
// (made by a pass over the set before the timed ones), 0: without.
void BM_EditRecall(benchmark::State& state) {
  const int arg = static_cast<int>(state.range(0));
  const bool laned = state.range(1) != 0;
  const int k = arg == 5 ? 2 : arg;
  const TeraEdit& e = laned ? edit_index() : edit_index_plain();
  const int64_t limit = TeraLaneForm::limit();
  if (!laned) TeraLaneForm::set_limit(0);
  const std::vector<std::string>& set = k == 1 ? auto_queries().edit1 : auto_queries().edit2;
  std::vector<double> micros, cpu;
  long long within = 0, answers = 0;
  uint64_t allocs = 0;
  AceAttach arena;
  auto recall = [&](TeraResult* r) {
    if (arg == 5)
      return e.recall(r, TeraEval::LEVENSHTEIN, TeraEval::MAXIMUM, 0, 0,
                      TeraEval::TRANSPOSE | TeraEval::DONT_RESOLVE, 100, nullptr);
    return e.recall(r, TeraEval::LEVENSHTEIN, TeraEval::RAW, 0, 0, TeraEval::DONT_RESOLVE, 100,
                    nullptr);
  };
  auto skip = [&] {
    TeraLaneForm::set_limit(limit);
    state.SkipWithError("recall");
  };
  for (const std::string& q : set) {
    TeraResult r(q.c_str(), arg == 5 ? 180 : 255 - k, arg == 5 ? 5 : 10, 255, nullptr);
    if (recall(&r) < 0) return skip();
  }
  for (auto _ : state) {
    micros.clear();
    cpu.clear();
    within = answers = 0;
    allocs = 0;
    for (const std::string& q : set) {
      const uint64_t before = alloc_count();
      QueryClock clock;
      TeraResult r(q.c_str(), arg == 5 ? 180 : 255 - k, arg == 5 ? 5 : 10, 255, nullptr);
      if (recall(&r) < 0) return skip();
      cpu.push_back(clock.cpu_micros());
      micros.push_back(clock.micros());
      allocs += alloc_count() - before;
      judge_answers(
          r, arg == 5 ? 5 : 10,
          [&](uint32_t num) {
            const char* entry = e.get_entry(num, &arena);
            return entry && levenshtein(entry, q) <= k;
          },
          &answers, &within);
      arena.release();
    }
  }
  report_latency(state, &micros, within, answers);
  report_cpu_latency(state, &cpu);
  // The result's own construction and destruction included.
  state.counters["allocs_per_recall"] =
      static_cast<double>(allocs) / static_cast<double>(set.size());
  state.counters["lane_form_MiB"] = static_cast<double>(e.lane_form_bytes()) / (1 << 20);
  state.SetLabel(std::string(arg == 5 ? "top-5, MAXIMUM, minimum 180" : "RAW, minimum 255 - k") +
                 (laned ? ", lane order" : ", interleaved"));
  TeraLaneForm::set_limit(limit);
}
BENCHMARK(BM_EditRecall)->ArgsProduct({{1, 2, 5}, {0, 1}});

// The edit index with its bit modules coded (`code_modules`): the bytes of the saved index and
// of its modules in both forms, and recall from the coded modules, which decode every module a
// query needs (arg 1: k = 2 RAW as BM_EditRecall; arg 5: the top-5 call), without and with the
// lane order (made from the decoded modules once, then read as for plain ones), and once
// without the process's cache of decoded modules. Every coded answer is checked against the
// plain index's.
const TeraEdit& edit_index_coded() {
  static const TeraEdit* built = [] {
    TeraEdit* e = new_edit_index();
    if (e->code_modules() < 0) std::abort();
    return e;
  }();
  return *built;
}

// Bytes of the modules in their stored form (the four integers and the padded arrays).
int64_t module_bytes(const TeraEdit& e) {
  int64_t bytes = 0;
  for (const TeraModule& m : e.bitModule)
    bytes += 16 + (m.stream_len + 7) / 8 * 8 + (int64_t{4} * m.raw_count + 7) / 8 * 8;
  return bytes;
}

void BM_EditCodeModules(benchmark::State& state) {
  int coded = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::unique_ptr<TeraEdit> e(new_edit_index());
    state.ResumeTiming();
    coded = e->code_modules();
  }
  const TeraEdit& plain = edit_index_plain();
  const TeraEdit& packed = edit_index_coded();
  state.counters["coded_modules"] = coded;
  state.counters["index_MB"] = static_cast<double>(plain.size()) / 1e6;
  state.counters["index_coded_MB"] = static_cast<double>(packed.size()) / 1e6;
  state.counters["modules_MB"] = static_cast<double>(module_bytes(plain)) / 1e6;
  state.counters["modules_coded_MB"] = static_cast<double>(module_bytes(packed)) / 1e6;
}
BENCHMARK(BM_EditCodeModules)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_EditCodedRecall(benchmark::State& state) {
  const bool top5 = state.range(0) == 5;
  const bool laned = state.range(1) != 0;
  const bool coded = state.range(2) != 0;
  // Fourth arg 0: no cache of decoded modules, every recall decodes what it reads.
  const bool cached = state.range(3) != 0;
  const int64_t decoded_limit = TeraModule::decoded_limit();
  if (!cached) TeraModule::set_decoded_limit(0);
  const TeraEdit& e = coded ? edit_index_coded() : edit_index_plain();
  const int64_t limit = TeraLaneForm::limit();
  TeraLaneForm::set_limit(laned ? limit : 0);
  const std::vector<std::string>& set = auto_queries().edit2;
  std::vector<double> cpu;
  long long answers = 0;
  // The answers through *list, or -1 for a failed recall.
  auto recall_in = [&](const TeraEdit& index, const std::string& q,
                       std::vector<std::pair<int, int>>* list) {
    TeraResult r(q.c_str(), top5 ? 180 : 253, top5 ? 5 : 10, 255, nullptr);
    const int rc = top5 ? index.recall(&r, TeraEval::LEVENSHTEIN, TeraEval::MAXIMUM, 0, 0,
                                       TeraEval::TRANSPOSE | TeraEval::DONT_RESOLVE, 100, nullptr)
                        : index.recall(&r, TeraEval::LEVENSHTEIN, TeraEval::RAW, 0, 0,
                                       TeraEval::DONT_RESOLVE, 100, nullptr);
    if (list) *list = answer_list(r);
    return rc < 0 ? -1 : r.get_num_cands();
  };
  auto skip = [&](const char* why) {
    TeraLaneForm::set_limit(limit);
    TeraModule::set_decoded_limit(decoded_limit);
    state.SkipWithError(why);
  };
  // The coded modules answer exactly as the plain ones, answer for answer.
  std::vector<std::vector<std::pair<int, int>>> expected(set.size());
  std::vector<std::pair<int, int>> got;
  if (coded)
    for (size_t i = 0; i < set.size(); ++i)
      if (recall_in(edit_index_plain(), set[i], &expected[i]) < 0) return skip("recall");
  // The untimed first pass makes the lane order, and for coded modules fills the cache of
  // decoded modules (its processor time is `first_pass_ms`); the timed pass then reads them.
  QueryClock first_pass;
  if (laned || coded)
    for (size_t i = 0; i < set.size(); ++i) {
      if (recall_in(e, set[i], coded ? &got : nullptr) < 0) return skip("recall");
      if (coded && got != expected[i]) return skip("coded answers differ from the plain ones");
    }
  state.counters["first_pass_ms"] = first_pass.cpu_micros() / 1000;
  for (auto _ : state) {
    cpu.clear();
    answers = 0;
    for (size_t i = 0; i < set.size(); ++i) {
      QueryClock clock;
      const int found = recall_in(e, set[i], coded ? &got : nullptr);
      cpu.push_back(clock.cpu_micros());
      if (found < 0) return skip("recall");
      if (coded && got != expected[i]) return skip("coded answers differ from the plain ones");
      answers += found;
    }
  }
  report_cpu_latency(state, &cpu);
  state.counters["answers"] = static_cast<double>(answers);
  state.counters["decoded_MB"] = static_cast<double>(TeraModule::decoded_in_use()) / 1e6;
  state.SetLabel(std::string(top5 ? "top-5" : "k = 2 RAW") + (coded ? ", coded" : ", plain") +
                 (laned ? ", lane order" : ", no lane order") +
                 (cached ? "" : ", no decoded cache"));
  TeraLaneForm::set_limit(limit);
  TeraModule::set_decoded_limit(decoded_limit);
}
BENCHMARK(BM_EditCodedRecall)
    ->ArgsProduct({{2, 5}, {0, 1}, {0, 1}, {1}})
    ->Args({2, 0, 1, 0})
    ->Iterations(1);

}  // namespace

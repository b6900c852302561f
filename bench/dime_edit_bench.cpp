// The EDIT method over the installed word lists (about 700k words) beside the bare edit index
// it wraps, with the same settings: the build from a reader, APPROX lookups of 1,000 seeded
// misspellings at one and two edits (median and 99th percentile per query), and FS_DETECT of
// three-word queries beside the bare scan of the split query. The difference is what the
// method frame costs: option getters, the result's graph, the query copy.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/installed_words.h"
#include "bench/misspell.h"
#include "bench/per_call_timing.h"
#include "bench/word_reader.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/dime/text/dime_edit_method.h"
#include "kernel/tera/index/tera_edit.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/result/tera_result_flags.h"
#include "kernel/tera/scan/tera_scan_graph.h"
#include "kernel/tera/scan/tera_scan_split.h"

namespace {

// The method's defaults in APPROX and FS_DETECT: LEVENSHTEIN / REDUNDANT, minimum 190,
// distance 255, 2500 candidates, transpositions.
constexpr int kOptions = TeraEval::TRANSPOSE;
constexpr int kKeep = DastDetectorInterface::kKeepStrings;

DimeEditMethod& method() {
  static const std::unique_ptr<DimeEditMethod> built = [] {
    auto m = std::make_unique<DimeEditMethod>();
    // Fixed options and word list: an index that cannot be built leaves nothing to measure.
    if (m->configure_build_options("", &folding_map()) < 0) std::abort();
    WordReader reader(&installed_words());
    if (m->make(&reader, kKeep, AceReporter::null(), "words") < 0) std::abort();
    return m;
  }();
  return *built;
}

const TeraEdit& bare() {
  static const std::unique_ptr<TeraEdit> built = [] {
    auto e = std::make_unique<TeraEdit>(&folding_map(), nullptr);
    WordReader reader(&installed_words());
    if (e->make(&reader, nullptr, DimeEditMethod::kFilter, DimeEditMethod::kRefine, kKeep, 0,
                AceReporter::null(), nullptr) < 0)
      std::abort();  // no index to measure
    return e;
  }();
  return *built;
}

const std::vector<Misspelling>& misspellings(int edits) {
  static std::vector<Misspelling> lists[3];
  std::vector<Misspelling>& out = lists[edits];
  if (out.empty())
    out = misspellings_of(installed_words(), 1000, edits, true, kOptions,
                          [](int quality) { return quality; });
  return out;
}

// 200 queries of three misspelt words (one edit each).
const std::vector<std::string>& phrases() {
  static const std::vector<std::string> out = [] {
    const auto& words = misspellings(1);
    std::vector<std::string> p;
    for (size_t i = 0; i + 2 < words.size() && p.size() < 200; i += 3)
      p.push_back(words[i].text + " " + words[i + 1].text + " " + words[i + 2].text);
    return p;
  }();
  return out;
}

}  // namespace

void BM_EditMethodMake(benchmark::State& state) {
  const auto& words = installed_words();
  for (auto _ : state) {
    DimeEditMethod m;
    if (m.configure_build_options("", &folding_map()) < 0)
      return state.SkipWithError("build options");
    WordReader reader(&words);
    benchmark::DoNotOptimize(m.make(&reader, kKeep, AceReporter::null(), "words"));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(words.size()));
}
BENCHMARK(BM_EditMethodMake)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_BareEditMake(benchmark::State& state) {
  const auto& words = installed_words();
  for (auto _ : state) {
    TeraEdit e(&folding_map(), nullptr);
    WordReader reader(&words);
    benchmark::DoNotOptimize(e.make(&reader, nullptr, DimeEditMethod::kFilter,
                                    DimeEditMethod::kRefine, kKeep, 0, AceReporter::null(),
                                    nullptr));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(words.size()));
}
BENCHMARK(BM_BareEditMake)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_EditMethodApprox(benchmark::State& state) {
  const auto& queries = misspellings(static_cast<int>(state.range(0)));
  DimeEditMethod& m = method();
  timed(state, queries.size(), [&](size_t i) {
    TeraScanGraphHandle g = m.lookup(queries[i].text.c_str(), DastOptions::APPROX, nullptr);
    benchmark::DoNotOptimize(g.get());
  });
}
BENCHMARK(BM_EditMethodApprox)->Arg(1)->Arg(2)->ArgName("edits")->Unit(benchmark::kMillisecond);

void BM_BareEditRecall(benchmark::State& state) {
  const auto& queries = misspellings(static_cast<int>(state.range(0)));
  const TeraEdit& e = bare();
  timed(state, queries.size(), [&](size_t i) {
    auto* result = new TeraResult(queries[i].text.c_str(), 190, 2500, 255, nullptr);
    result->flags |= TERA_RESULT_COMPRESS_MODE;
    if (e.recall(result, TeraEval::LEVENSHTEIN, TeraEval::REDUNDANT, 0, 0, kOptions, 50, nullptr) <
        0)
      state.SkipWithError("recall failed");
    benchmark::DoNotOptimize(result->get_num_cands());
    delete result;
  });
}
BENCHMARK(BM_BareEditRecall)->Arg(1)->Arg(2)->ArgName("edits")->Unit(benchmark::kMillisecond);

void BM_EditMethodFsDetect(benchmark::State& state) {
  const auto& queries = phrases();
  DimeEditMethod& m = method();
  timed(state, queries.size(), [&](size_t i) {
    TeraScanGraphHandle g = m.lookup(queries[i].c_str(), DastOptions::FS_DETECT, nullptr);
    benchmark::DoNotOptimize(g.get());
  });
}
BENCHMARK(BM_EditMethodFsDetect)->Unit(benchmark::kMillisecond);

void BM_BareEditScan(benchmark::State& state) {
  const auto& queries = phrases();
  const TeraEdit& e = bare();
  timed(state, queries.size(), [&](size_t i) {
    const char* q = queries[i].c_str();
    TeraScanGraph graph(DimeEditMethod::kGraphFlags, q, 190, 2500, 255, -1);
    TeraSplitter::Result split(q, TeraSplitter::flags_from_options(kOptions), &e.mapConfig, nullptr,
                               nullptr);
    if (e.scan(&graph, TeraEval::REDUNDANT, kOptions, &split, 50, nullptr) < 0)
      state.SkipWithError("scan failed");
    benchmark::DoNotOptimize(graph.get_num_nodes());
  });
}
BENCHMARK(BM_BareEditScan)->Unit(benchmark::kMillisecond);

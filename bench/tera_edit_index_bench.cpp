// The edit index over the installed word lists (about 700k words): build speed, recall latency
// (median and 99th percentile) over seeded misspellings at edit distance 1 and 2 with the
// minimum set so that the source word is found, the four words of the main example, and a full
// scan with a single-pair bit-parallel Levenshtein loop over the same words as the baseline.
// Recall runs with the multi-block kernels on the widest vector path and on the portable one.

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
#include "bench/pair_leven.h"
#include "bench/word_reader.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/tera/bits/tera_tableau_multi.h"
#include "kernel/tera/index/tera_edit.h"
#include "kernel/tera/result/tera_query.h"
#include "kernel/tera/result/tera_result.h"

namespace {

constexpr int kOptions = TeraEval::TRANSPOSE;

const TeraEdit& index() {
  static const std::unique_ptr<TeraEdit> built = [] {
    auto e = std::make_unique<TeraEdit>();
    WordReader reader(&installed_words());
    // Fixed words: the recall benches have nothing to measure without the index.
    if (e->make(&reader, &folding_map(), 0, 0, 0, 0, AceReporter::null(), nullptr) < 0)
      std::abort();
    return e;
  }();
  return *built;
}

using Query = Misspelling;

// 1000 words, each with `edits` random edits; the minimum is the quality the source word gets,
// so that it must be found.
const std::vector<Query>& misspellings(int edits) {
  static std::vector<Query> lists[3];
  std::vector<Query>& out = lists[edits];
  if (out.empty())
    out = misspellings_of(installed_words(), 1000, edits, true, kOptions,
                          [](int quality) { return std::max(1, quality); });
  return out;
}

// The answers, or -1 for a failed recall.
int recall(const Query& q) {
  TeraResult result(q.text.c_str(), q.min_value, 10, 255, nullptr);
  if (index().recall(&result, TeraEval::LEVENSHTEIN, TeraEval::MAXIMUM, 0, 0, kOptions, 100,
                     nullptr) < 0)
    return -1;
  return result.get_num_cands();
}

void with_path(benchmark::State& state) {
  TeraTableauMulti::force_path(state.range(1) ? TeraTableauMulti::supported()
                                              : TeraTableauMulti::Path::kPortable);
  state.SetLabel(TeraTableauMulti::path_name(TeraTableauMulti::path()));
}

void skip_recall(benchmark::State& state) {
  TeraTableauMulti::force_path(TeraTableauMulti::supported());
  state.SkipWithError("recall");
}

}  // namespace

void BM_EditIndexBuild(benchmark::State& state) {
  const auto& words = installed_words();
  for (auto _ : state) {
    TeraEdit e;
    WordReader reader(&words);
    benchmark::DoNotOptimize(
        e.make(&reader, &folding_map(), 0, 0, 0, 0, AceReporter::null(), nullptr));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(words.size()));
}
BENCHMARK(BM_EditIndexBuild)->Unit(benchmark::kMillisecond)->Iterations(3);

// Each iteration answers all 1000 misspellings; the latency counters are per query.
void BM_EditRecallMisspelt(benchmark::State& state) {
  with_path(state);
  const auto& queries = misspellings(static_cast<int>(state.range(0)));
  index();
  std::vector<double> micros;
  for (auto _ : state) {
    for (const Query& q : queries) {
      auto t = std::chrono::steady_clock::now();
      const int found = recall(q);
      if (found < 0) return skip_recall(state);
      benchmark::DoNotOptimize(found);
      micros.push_back(
          std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t).count());
    }
  }
  std::sort(micros.begin(), micros.end());
  state.counters["median_us"] = micros[micros.size() / 2];
  state.counters["p99_us"] = micros[micros.size() * 99 / 100];
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(queries.size()));
  TeraTableauMulti::force_path(TeraTableauMulti::supported());
}
BENCHMARK(BM_EditRecallMisspelt)
    ->ArgsProduct({{1, 2}, {0, 1}})
    ->ArgNames({"edits", "vector"})
    ->Unit(benchmark::kMillisecond);

void BM_EditRecallExampleWords(benchmark::State& state) {
  with_path(state);
  static const char* const kWords[] = {"acommodation", "definately", "strassenbahn", "Mueller"};
  const Query q{kWords[state.range(0)], 180};
  index();
  for (auto _ : state) {
    const int found = recall(q);
    if (found < 0) return skip_recall(state);
    benchmark::DoNotOptimize(found);
  }
  state.SetLabel(std::string(kWords[state.range(0)]) + " " +
                 TeraTableauMulti::path_name(TeraTableauMulti::path()));
  TeraTableauMulti::force_path(TeraTableauMulti::supported());
}
BENCHMARK(BM_EditRecallExampleWords)
    ->ArgsProduct({{0, 1, 2, 3}, {0, 1}})
    ->ArgNames({"word", "vector"})
    ->Unit(benchmark::kMicrosecond);

// Baseline: one query against every word, one pair at a time (Myers' bit-vector Levenshtein,
// the query in one machine word), keeping the words within distance 2.
void BM_FullScanLevenshtein(benchmark::State& state) {
  static const char* const kWords[] = {"acommodation", "definately", "strassenbahn", "mueller"};
  const std::string query = kWords[state.range(0)];
  const auto& words = installed_words();
  const PairLeven pair(query.data(), static_cast<int>(query.size()));
  const auto fold = [](uint8_t c) -> uint8_t { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; };
  for (auto _ : state) {
    int hits = 0;
    for (const std::string& w : words) hits += pair.distance(w.data(), w.size(), fold) <= 2;
    benchmark::DoNotOptimize(hits);
  }
  state.SetLabel(query);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(words.size()));
}
BENCHMARK(BM_FullScanLevenshtein)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

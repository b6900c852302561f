// The filtered edit index (filter blocks of 8 slots) over the installed word lists: build speed
// with the clustering on 1, 2, 4 and 8 threads, recall latency (median and 99th percentile) over
// seeded misspellings at edit distance 1 and 2 with the minimum set so that the source word is
// found, the scan of three-word queries into a scan graph, and the scan of long queries (tens
// to thousands of words) for the cost of each query word.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/installed_words.h"
#include "bench/misspell.h"
#include "bench/word_reader.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/ace/ace_tracer.h"
#include "kernel/tera/index/tera_edit.h"
#include "kernel/tera/result/tera_query.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/scan/tera_scan_graph.h"

namespace {

constexpr int kFilter = 3;
constexpr int kFine = 20;
constexpr int kOptions = TeraEval::TRANSPOSE;

// Null when the build fails.
std::unique_ptr<TeraEdit> build(int threads) {
  AceTracer::set("NUM_THREADS_EDIT_MAKE", threads);
  auto e = std::make_unique<TeraEdit>();
  WordReader reader(&installed_words());
  const int rc =
      e->make(&reader, &folding_map(), kFilter, kFine, 0, 0, AceReporter::null(), nullptr);
  AceTracer::set("NUM_THREADS_EDIT_MAKE", 0);
  if (rc < 0) e.reset();
  return e;
}

const TeraEdit& index() {
  static const std::unique_ptr<TeraEdit> built = build(2);
  // Fixed words and filter: the recall benches have nothing to measure without the index.
  if (!built) std::abort();
  return *built;
}

using Query = Misspelling;

// 1000 words with `edits` random edits; the minimum is the quality of the source word, and only
// sources reaching the filtered index's 128 are kept.
const std::vector<Query>& misspellings(int edits) {
  static std::vector<Query> lists[3];
  std::vector<Query>& out = lists[edits];
  if (out.empty())
    out = misspellings_of(installed_words(), 1000, edits, true, kOptions,
                          [](int quality) { return quality < 128 ? -1 : quality; });
  return out;
}

}  // namespace

void BM_FilteredBuild(benchmark::State& state) {
  const auto& words = installed_words();
  for (auto _ : state) {
    auto e = build(static_cast<int>(state.range(0)));
    if (!e) return state.SkipWithError("make");
    benchmark::DoNotOptimize(e);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(words.size()));
}
BENCHMARK(BM_FilteredBuild)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

void BM_FilteredRecallMisspelt(benchmark::State& state) {
  const auto& queries = misspellings(static_cast<int>(state.range(0)));
  index();
  std::vector<double> micros;
  for (auto _ : state) {
    for (const Query& q : queries) {
      auto t = std::chrono::steady_clock::now();
      TeraResult result(q.text.c_str(), q.min_value, 10, 255, nullptr);
      if (index().recall(&result, TeraEval::LEVENSHTEIN, TeraEval::MAXIMUM, 0, 0, kOptions, 100,
                         nullptr) < 0)
        return state.SkipWithError("recall");
      benchmark::DoNotOptimize(result.get_num_cands());
      micros.push_back(
          std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t).count());
    }
  }
  std::sort(micros.begin(), micros.end());
  state.counters["median_us"] = micros[micros.size() / 2];
  state.counters["p99_us"] = micros[micros.size() * 99 / 100];
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(queries.size()));
}
BENCHMARK(BM_FilteredRecallMisspelt)
    ->ArgName("edits")
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond);

// Three words of the lists, one of them misspelt, scanned into a graph at minimum 180.
void BM_FilteredScanThreeWords(benchmark::State& state) {
  const auto& words = installed_words();
  std::mt19937 rng(7);
  std::vector<std::string> texts;
  while (texts.size() < 200) {
    std::string t;
    for (int k = 0; k < 3; ++k) {
      std::string w = words[rng() % words.size()];
      if (k == 1 && w.size() > 3) w[rng() % w.size()] = static_cast<char>('a' + rng() % 26);
      t += (k ? " " : "") + w;
    }
    texts.push_back(t);
  }
  index();
  std::vector<double> micros;
  for (auto _ : state) {
    for (const std::string& t : texts) {
      auto start = std::chrono::steady_clock::now();
      TeraScanGraph graph(0, t.c_str(), 180, 10, 255, 0);
      index().scan_sep(&graph, TeraEval::MAXIMUM, kOptions, " ", 100, nullptr);
      benchmark::DoNotOptimize(graph.get_num_candidates());
      micros.push_back(
          std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
              .count());
    }
  }
  std::sort(micros.begin(), micros.end());
  state.counters["median_us"] = micros[micros.size() / 2];
  state.counters["p99_us"] = micros[micros.size() * 99 / 100];
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(texts.size()));
}
BENCHMARK(BM_FilteredScanThreeWords)->Unit(benchmark::kMillisecond);

// Queries of `words` words of the lists, every third one misspelt, scanned into a graph at
// minimum 180: the cost of one more query word, which the pre-filter and the re-evaluation
// pay for every length in reach.
void BM_FilteredScanManyWords(benchmark::State& state) {
  const auto& words = installed_words();
  const int n = static_cast<int>(state.range(0));
  std::mt19937 rng(11);
  std::vector<std::string> texts;
  const int count = std::max(1, 300 / n);
  while (static_cast<int>(texts.size()) < count) {
    std::string t;
    for (int k = 0; k < n; ++k) {
      std::string w = words[rng() % words.size()];
      if (k % 3 == 1 && w.size() > 3) w[rng() % w.size()] = static_cast<char>('a' + rng() % 26);
      t += (k ? " " : "") + w;
    }
    texts.push_back(t);
  }
  index();
  for (auto _ : state) {
    for (const std::string& t : texts) {
      TeraScanGraph graph(0, t.c_str(), 180, 10, 255, 0);
      if (index().scan_sep(&graph, TeraEval::MAXIMUM, kOptions, " ", 100, nullptr) < 0)
        return state.SkipWithError("scan");
      benchmark::DoNotOptimize(graph.get_num_candidates());
    }
  }
  const double total_words = static_cast<double>(state.iterations()) * count * n;
  // Seconds per query word.
  state.counters["per_word"] =
      benchmark::Counter(total_words, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.SetItemsProcessed(state.iterations() * count * n);
}
BENCHMARK(BM_FilteredScanManyWords)
    ->ArgName("words")
    ->Arg(10)
    ->Arg(100)
    ->Arg(1000)
    ->Unit(benchmark::kMillisecond);

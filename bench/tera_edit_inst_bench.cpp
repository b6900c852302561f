// The instant edit index over 10k, 100k and 700k items of the installed word lists, beside the
// built edit index of the same words: appends per second, and recall latency (median and 99th
// percentile) of seeded misspellings at edit distance 1 and 2, the minimum set so that the
// source word is found. Instant recall re-scores every item of the lengths in reach, so its
// latency grows with the item count; the built index is the reference.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/installed_words.h"
#include "bench/misspell.h"
#include "bench/scratch_mem.h"
#include "bench/word_reader.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/tera/index/tera_edit.h"
#include "kernel/tera/index/tera_edit_inst.h"
#include "kernel/tera/result/tera_query.h"
#include "kernel/tera/result/tera_result.h"
#include "tests/testing/vector_reader.h"

namespace {

constexpr int kQueries = 200;

// The first n words of a seeded shuffle of the installed lists.
std::vector<std::string> sample(size_t n) {
  std::vector<std::string> words = installed_words();
  std::mt19937 rng(44);
  std::shuffle(words.begin(), words.end(), rng);
  words.resize(std::min(n, words.size()));
  return words;
}

// Both indexes over the same n words, made once per size.
struct Pair {
  std::vector<std::string> words;
  std::unique_ptr<ScratchMem> scratch;
  std::unique_ptr<TeraInstEdit> instant;
  std::unique_ptr<TeraEdit> built;
};

Pair& indexes(size_t n) {
  static std::map<size_t, std::unique_ptr<Pair>> made;
  auto& slot = made[n];
  if (slot) return *slot;
  slot = std::make_unique<Pair>();
  slot->words = sample(n);
  slot->scratch = std::make_unique<ScratchMem>(1u << 22);
  slot->instant = std::make_unique<TeraInstEdit>(slot->scratch->mem, &folding_map(), 0, nullptr);
  // Fixed sample sizes: indexes that cannot be made leave nothing to compare.
  if (slot->instant->ext_create() < 0 || slot->scratch->mem->commit() < 0) std::abort();
  for (size_t i = 0; i < slot->words.size(); ++i)
    if (slot->instant->append_entry(static_cast<unsigned>(i + 1), slot->words[i].c_str()) ==
        TeraInstEdit::kNone)
      std::abort();
  slot->built = std::make_unique<TeraEdit>();
  std::vector<edit_test::Line> lines;
  for (size_t i = 0; i < slot->words.size(); ++i)
    lines.push_back({slot->words[i], static_cast<uint32_t>(i + 1)});
  edit_test::VectorReader reader(std::move(lines));
  if (slot->built->make(&reader, &folding_map(), 0, 0, 0, 0, AceReporter::null(), nullptr) < 0)
    std::abort();
  return *slot;
}

using Query = Misspelling;

std::vector<Query> misspellings(const std::vector<std::string>& words, int edits) {
  return misspellings_of(words, kQueries, edits, false, 0,
                         [](int quality) { return std::max(128, quality); });
}

void latencies(benchmark::State& state, bool instant) {
  const size_t n = static_cast<size_t>(state.range(0));
  Pair& p = indexes(n);
  const auto queries = misspellings(p.words, static_cast<int>(state.range(1)));
  std::vector<double> micros;
  for (auto _ : state)
    for (const Query& q : queries) {
      TeraResult result(q.text.c_str(), q.min_value, 10, 255, nullptr);
      auto t = std::chrono::steady_clock::now();
      const int rc = instant ? p.instant->recall(&result, TeraEval::LEVENSHTEIN, TeraEval::MAXIMUM,
                                                 0, 100, nullptr)
                             : p.built->recall(&result, TeraEval::LEVENSHTEIN, TeraEval::MAXIMUM, 0,
                                               0, 0, 100, nullptr);
      if (rc < 0) return state.SkipWithError("recall");
      micros.push_back(
          std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t).count());
      benchmark::DoNotOptimize(result.get_num_cands());
    }
  std::sort(micros.begin(), micros.end());
  state.counters["median_us"] = micros[micros.size() / 2];
  state.counters["p99_us"] = micros[micros.size() * 99 / 100];
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(queries.size()));
}

}  // namespace

void BM_InstEditRecall(benchmark::State& state) {
  latencies(state, true);
}
void BM_BuiltEditRecall(benchmark::State& state) {
  latencies(state, false);
}
// 20k to 50k: where the median passes 1 ms.
BENCHMARK(BM_InstEditRecall)
    ->ArgsProduct({{10000, 20000, 30000, 50000, 100000, 700000}, {1, 2}})
    ->ArgNames({"items", "edits"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_BuiltEditRecall)
    ->ArgsProduct({{10000, 100000, 700000}, {1, 2}})
    ->ArgNames({"items", "edits"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// Appends of distinct words into a fresh memory.
void BM_InstEditAppend(benchmark::State& state) {
  const auto words = sample(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    ScratchMem scratch(1u << 22);
    TeraInstEdit edit(scratch.mem, &folding_map(), 0, nullptr);
    if (edit.ext_create() < 0 || scratch.mem->commit() < 0)
      return state.SkipWithError("ext_create");
    for (size_t i = 0; i < words.size(); ++i)
      benchmark::DoNotOptimize(edit.append_entry(static_cast<unsigned>(i + 1), words[i].c_str()));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(words.size()));
}
BENCHMARK(BM_InstEditAppend)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(2);

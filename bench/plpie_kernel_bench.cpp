// The kernel calls behind the Python module's timed calls (bench/plpie_bench.py), on the same
// inputs, so the face's cost per call reads as the difference. Run together by the plpie_bench
// target.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_tracer.h"
#include "kernel/tera/measure/tera_word.h"
#include "kernel/tera/score/tera_eval.h"
#include "kernel/tera/text/tera_map.h"
#include "kernel/tera/text/tera_map_config.h"

namespace {

// The word list of bench/plpie_bench.py (the same generator).
std::vector<std::string> seeded_words(int n, unsigned long long seed = 169) {
  unsigned long long x = seed;
  std::vector<std::string> words;
  for (int i = 0; i < n; ++i) {
    x = (x * 1103515245 + 12345) % (1ULL << 31);
    int length = 4 + static_cast<int>(x % 9);
    std::string word;
    for (int k = 0; k < length; ++k) {
      x = (x * 1103515245 + 12345) % (1ULL << 31);
      word += "abcdefgh"[x % 8];
    }
    words.push_back(word);
  }
  return words;
}

// The map of the Python bench: ASCII tokens, upper-cased.
const TeraMap* upper_map() {
  static std::unique_ptr<TeraMap> map = [] {
    TeraMapConfig config("utf-8");
    config.set_tokens(nullptr);
    config.map_upper();
    return std::unique_ptr<TeraMap>(config.compile());
  }();
  return map.get();
}

// TeraWord.leven of 10,000 prepared words against their partners, MAXIMUM model.
void BM_WordLeven(benchmark::State& state) {
  std::vector<std::string> words = seeded_words(20000);
  std::vector<std::unique_ptr<TeraWord>> compiled;
  for (int i = 0; i < 10000; ++i)
    compiled.push_back(std::make_unique<TeraWord>(words[i].c_str(), upper_map(), false));
  TeraEval::ModelFunc f = TeraEval::get_model_func(TeraEval::MAXIMUM, 0);
  for (auto _ : state)
    for (int i = 0; i < 10000; ++i)
      benchmark::DoNotOptimize(compiled[i]->leven(words[10000 + i].c_str(), f, 0));
  state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_WordLeven);

// TeraMap.normalize of 10,000 words, each into a fresh arena as the face's call has.
void BM_MapNormalize(benchmark::State& state) {
  std::vector<std::string> words = seeded_words(10000);
  for (auto _ : state)
    for (const std::string& w : words) {
      AceAttach arena;
      benchmark::DoNotOptimize(upper_map()->normalize(w.c_str(), false, &arena));
    }
  state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_MapNormalize);

// plpie.get_trace_flag("X").
void BM_TracerGetFlag(benchmark::State& state) {
  AceTracer::set("X", 1);
  for (auto _ : state) benchmark::DoNotOptimize(AceTracer::get_flag("X"));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TracerGetFlag);

}  // namespace

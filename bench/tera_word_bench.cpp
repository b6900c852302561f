// Levenshtein comparisons of one prepared token word against many texts, as a scoring query
// walks its candidates: 8- and 20-token words against 30-token texts, plain, with a model
// function, with swaps and with the free text suffix of the placement measure.

#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "kernel/tera/measure/tera_token_word.h"
#include "kernel/tera/measure/tera_word_option.h"
#include "kernel/tera/score/tera_eval.h"

namespace {

std::string random_tokens(std::mt19937& rng, int len) {
  std::string s;
  for (int i = 0; i < len; ++i) s += static_cast<char>('a' + rng() % 20);
  return s;
}

void BM_TeraTokenWordLeven(benchmark::State& state) {
  const int word_len = static_cast<int>(state.range(0));
  const int options = static_cast<int>(state.range(1));
  const bool scored = state.range(2) != 0;
  std::mt19937 rng(160);
  const std::string word = random_tokens(rng, word_len);
  std::vector<std::string> texts(4096);
  for (auto& t : texts) t = random_tokens(rng, 30);
  TeraTokenWord w;
  w.build(reinterpret_cast<const unsigned char*>(word.c_str()));
  const TeraEval::ModelFunc f = scored ? TeraEval::get_model_func(TeraEval::MAXIMUM, 0) : nullptr;
  for (auto _ : state) {
    int sum = 0;
    for (const auto& t : texts)
      sum += w.leven(reinterpret_cast<const unsigned char*>(t.c_str()), f, options);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(texts.size()));
}

BENCHMARK(BM_TeraTokenWordLeven)
    ->ArgNames({"word", "options", "scored"})
    ->Args({8, 0, 0})
    ->Args({20, 0, 0})
    ->Args({8, 0, 1})
    ->Args({20, 0, 1})
    ->Args({8, TeraWordOption::TRANSPOSE, 0})
    ->Args({20, TeraWordOption::TRANSPOSE, 0})
    ->Args({8, TeraWordOption::NO_GLOB, 0})
    ->Args({20, TeraWordOption::NO_GLOB, 0})
    ->Args({8, TeraWordOption::DELETE_PREFIX | TeraWordOption::DELETE_SUFFIX, 0})
    ->Args({20, TeraWordOption::DELETE_PREFIX | TeraWordOption::DELETE_SUFFIX, 0});

}  // namespace

// The chain measures of one prepared token word against many texts, as the subset and
// superset modes walk their candidates: 8- and 20-token words against 30-token texts.

#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "kernel/tera/measure/tera_token_word.h"

namespace {

std::string random_tokens(std::mt19937& rng, int len) {
  std::string s;
  for (int i = 0; i < len; ++i) s += static_cast<char>('a' + rng() % 20);
  return s;
}

void BM_TeraTokenWordChain(benchmark::State& state) {
  const int word_len = static_cast<int>(state.range(0));
  const int which = static_cast<int>(state.range(1));
  std::mt19937 rng(163);
  const std::string word = random_tokens(rng, word_len);
  std::vector<std::string> texts(4096);
  for (auto& t : texts) t = random_tokens(rng, 30);
  TeraTokenWord w;
  w.build(reinterpret_cast<const unsigned char*>(word.c_str()));
  for (auto _ : state) {
    int sum = 0;
    for (const auto& t : texts) {
      const auto* text = reinterpret_cast<const unsigned char*>(t.c_str());
      sum += which == 0   ? w.subset(text, nullptr, 0)
             : which == 1 ? w.superset(text, nullptr, 0)
                          : w.subword(text, nullptr, 0);
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(texts.size()));
}

// which: 0 subset, 1 superset, 2 subword.
BENCHMARK(BM_TeraTokenWordChain)
    ->ArgNames({"word", "which"})
    ->Args({8, 0})
    ->Args({20, 0})
    ->Args({8, 1})
    ->Args({20, 1})
    ->Args({8, 2})
    ->Args({20, 2});

}  // namespace

// Prepared words against UTF-8 texts through a case-folding map: one word's Levenshtein (with
// the token level alone for the cost of the conversion), a 5-word phrase against five single
// words, and teasers of 1 KB texts.

#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/tera/measure/tera_word.h"
#include "kernel/tera/measure/tera_words.h"
#include "kernel/tera/score/tera_eval.h"
#include "kernel/tera/text/tera_map.h"

namespace {

// Letters folded onto 1..26 (both cases); the blank has no token.
std::unique_ptr<TeraMap> folding_map() {
  auto map = std::make_unique<TeraMap>();
  // Letters take tokens 1 to 26, so 27 makes room for 0 as well, which no letter uses.
  map->num_tokens = 27;
  for (int i = 0; i < 26; ++i) {
    // Both cases share a token, 'b' and 'B' both giving 2, while token_list leads back to the
    // lower-case letter only.
    map->token_map['a' + i] = map->token_map['A' + i] = static_cast<uint32_t>(i + 1);
    map->token_list[i + 1] = static_cast<uint32_t>('a' + i);
  }
  return map;
}

std::string random_word(std::mt19937& rng, int len) {
  std::string s;
  // About a third of the letters are capitals, so the folding has work to do; only the first 20
  // letters of the alphabet occur.
  for (int i = 0; i < len; ++i) s += static_cast<char>((rng() % 3 ? 'a' : 'A') + rng() % 20);
  return s;
}

std::vector<std::string> texts_of(std::mt19937& rng, int n, int len) {
  std::vector<std::string> texts(static_cast<size_t>(n));
  for (auto& t : texts) t = random_word(rng, len);
  return texts;
}

void BM_WordLevenThroughMap(benchmark::State& state) {
  auto map = folding_map();
  // The token-level benchmark below uses the same seed and draws in the same order, so both see
  // the same word and texts, and their difference is the cost of the conversion.
  std::mt19937 rng(142);
  TeraWord word(random_word(rng, 8).c_str(), map.get(), false);
  auto texts = texts_of(rng, 1024, 8);
  auto f = TeraEval::get_model_func(TeraEval::QUERY, 0);
  size_t i = 0;
  // The mask wraps the index because there are 1024 texts, a power of two: 1024 & 1023 is 0.
  // Another number of texts needs another mask.
  for (auto _ : state) benchmark::DoNotOptimize(word.leven(texts[i++ & 1023].c_str(), f, 0));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WordLevenThroughMap);

void BM_WordLevenTokenLevel(benchmark::State& state) {
  auto map = folding_map();
  std::mt19937 rng(142);
  TeraWord word(random_word(rng, 8).c_str(), map.get(), false);
  auto texts = texts_of(rng, 1024, 8);
  // Holds the converted texts, so it has to live as long as the loop reads tokens.
  AceAttach at;
  std::vector<const unsigned char*> tokens;
  // Converted ahead of the loop to keep this work out of the timing.
  for (const auto& t : texts) tokens.push_back(map->convert(t.c_str(), false, &at));
  auto f = TeraEval::get_model_func(TeraEval::QUERY, 0);
  size_t i = 0;
  // Calls the inner token word directly, past the map.
  for (auto _ : state) benchmark::DoNotOptimize(word.word.leven(tokens[i++ & 1023], f, 0));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WordLevenTokenLevel);

void BM_PhraseLevenFiveWords(benchmark::State& state) {
  auto map = folding_map();
  // Seed and order of draws match BM_FiveSingleWords, so the phrase and the single words meet the
  // same five words and texts.
  std::mt19937 rng(143);
  std::vector<std::string> words = texts_of(rng, 5, 8);
  const char* strings[5];
  // These pointers lead into words, which must not change while they are in use.
  for (int k = 0; k < 5; ++k) strings[k] = words[static_cast<size_t>(k)].c_str();
  TeraWords phrase(5, strings, map.get(), false);
  auto texts = texts_of(rng, 1024, 8);
  auto f = TeraEval::get_model_func(TeraEval::QUERY, 0);
  int values[5];
  size_t i = 0;
  for (auto _ : state)
    benchmark::DoNotOptimize(phrase.leven(texts[i++ & 1023].c_str(), f, 0, values, 1));
  // One item is one text against all five words, as in BM_FiveSingleWords, so the rates compare
  // directly.
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PhraseLevenFiveWords);

void BM_FiveSingleWords(benchmark::State& state) {
  auto map = folding_map();
  std::mt19937 rng(143);
  std::vector<std::unique_ptr<TeraWord>> words;
  for (const auto& w : texts_of(rng, 5, 8))
    words.push_back(std::make_unique<TeraWord>(w.c_str(), map.get(), false));
  // Drawn after the words, as in the phrase benchmark; swapping the two would give different data.
  auto texts = texts_of(rng, 1024, 8);
  auto f = TeraEval::get_model_func(TeraEval::QUERY, 0);
  size_t i = 0;
  for (auto _ : state) {
    const char* t = texts[i++ & 1023].c_str();
    int best = 0;
    // Keeps the best of the five values, starting from 0, so that each word's result is used.
    for (const auto& w : words) best = std::max(best, w->leven(t, f, 0));
    benchmark::DoNotOptimize(best);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FiveSingleWords);

void BM_TeaserOf1K(benchmark::State& state) {
  auto map = folding_map();
  std::mt19937 rng(144);
  std::string text;
  while (text.size() < 1024) text += random_word(rng, 3 + static_cast<int>(rng() % 8)) + " ";
  const char* query[] = {"search", "kernel"};
  // Six characters replace six, so the length and the later position stay as they are. Both places
  // lie within the 1024 characters that the loop guarantees.
  text.replace(300, 6, "search");
  text.replace(700, 6, "kernel");
  for (auto _ : state) {
    // A new arena for each teaser keeps memory from growing with the number of iterations.
    AceAttach at;
    benchmark::DoNotOptimize(
        TeraWord::make_teaser(text.c_str(), 2, query, map.get(), "<b>", "</b>", 200, 10, &at));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TeaserOf1K);

}  // namespace

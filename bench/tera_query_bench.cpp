// Scoring candidates through queries: compares per second of the standard query on words of
// 8 letters (LEVENSHTEIN plain and transposing, EXACT), beside the word measure it calls, and
// of a mixed and a merge query over two standard queries.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "kernel/tera/measure/tera_word.h"
#include "kernel/tera/result/tera_query.h"
#include "kernel/tera/text/tera_map.h"

namespace {

// Must stay a power of two: run() wraps its index with the mask kTexts - 1, so 4095 + 1 = 4096
// becomes 0.
constexpr int kTexts = 4096;

std::string random_word(std::mt19937& rng, int len) {
  std::string s(static_cast<size_t>(len), 'a');
  // Drawing from 'a' to 'h' gives the candidates the same eight letters as the queries below, so
  // letters match often, though mostly at other positions.
  for (char& c : s) c = static_cast<char>('a' + rng() % 8);
  return s;
}

const std::vector<std::string>& candidates() {
  // Built once, on the first call, from a fixed seed: every benchmark scores the same words in the
  // same order, and the c_str() pointers taken in run() stay valid.
  static const std::vector<std::string> texts = [] {
    std::mt19937 rng(8);
    std::vector<std::string> out;
    for (int i = 0; i < kTexts; ++i) out.push_back(random_word(rng, 8));
    return out;
  }();
  return texts;
}

template <class Score>
void run(benchmark::State& state, Score score) {
  const auto& texts = candidates();
  size_t i = 0;
  for (auto _ : state) {
    // One score per iteration, so the iteration count is also the number of compares reported.
    benchmark::DoNotOptimize(score(texts[i].c_str()));
    i = (i + 1) & (kTexts - 1);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void BM_StandardCompare(benchmark::State& state) {
  const int mode = static_cast<int>(state.range(0));
  const int options = static_cast<int>(state.range(1));
  TeraStandardQuery q("abcdefgh", mode, TeraEval::MAXIMUM, TeraMap::get_ident_map(), options);
  // The label names the mode only; the two LEVENSHTEIN runs share it and differ in the second
  // argument of the benchmark's name.
  state.SetLabel(TeraEval::get_mode_name(mode));
  run(state, [&](const char* t) { return q.compare(t); });
}

void BM_WordLeven(benchmark::State& state) {
  TeraWord w("abcdefgh", TeraMap::get_ident_map(), false);
  // Fetched before the loop, so that looking up the model is not part of the measured call.
  TeraEval::ModelFunc f = TeraEval::get_model_func(TeraEval::MAXIMUM, 0);
  run(state, [&](const char* t) { return w.leven(t, f, 1); });
}

void BM_MixCompare(benchmark::State& state) {
  const TeraMap* map = TeraMap::get_ident_map();
  auto* plain = new TeraStandardQuery("abcdefgh", TeraEval::LEVENSHTEIN, TeraEval::MAXIMUM, map, 0);
  auto* phon = new TeraStandardQuery("abcdefhg", TeraEval::LEVENSHTEIN, TeraEval::MAXIMUM, map, 0);
  auto* mix = new TeraMixQuery(plain, phon, 50, nullptr);
  // Drops the creator's references once the mix query exists. The compares below therefore rely on
  // the mix query holding its own, and the final unref of mix ends its use.
  plain->unref();
  phon->unref();
  run(state, [&](const char* t) { return mix->compare(t); });
  mix->unref();
}

void BM_MergeCompare(benchmark::State& state) {
  const TeraMap* map = TeraMap::get_ident_map();
  // The second query is the first one reversed, so one candidate rarely scores alike on both. As
  // in BM_MixCompare, both are released right after the merge query is made.
  TeraQuery* qs[] = {
      new TeraStandardQuery("abcdefgh", TeraEval::LEVENSHTEIN, TeraEval::MAXIMUM, map, 0),
      new TeraStandardQuery("hgfedcba", TeraEval::LEVENSHTEIN, TeraEval::MAXIMUM, map, 0)};
  TeraQuery* merge = TeraQuery::create_merge_query(2, qs);
  qs[0]->unref();
  qs[1]->unref();
  run(state, [&](const char* t) { return merge->compare(t); });
  merge->unref();
}

}  // namespace

// Each pair is the mode, read as range(0), and the option flags, read as range(1).
BENCHMARK(BM_StandardCompare)
    ->Args({TeraEval::LEVENSHTEIN, 0})
    ->Args({TeraEval::LEVENSHTEIN, TeraEval::TRANSPOSE})
    ->Args({TeraEval::EXACT, 0})
    ->Args({TeraEval::MID, 0});
BENCHMARK(BM_WordLeven);
BENCHMARK(BM_MixCompare);
BENCHMARK(BM_MergeCompare);

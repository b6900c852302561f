// Calls per second of the token word's measures, one prepared word against many texts of the
// word's length: the rates a word index's candidate loop sees. The second set compares the
// short form (64-bit masks) with the long form (128-bit masks) on the same words, and gives
// the long form's rate for a word only it can hold. Every benchmark also reports the heap
// allocations per call (counted by the global operator new of this program): the measures
// below must make none.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "kernel/tera/measure/tera_quad_word.h"
#include "kernel/tera/measure/tera_token_word.h"
#include "kernel/tera/measure/tera_word_option.h"

namespace {
std::atomic<long> g_allocations{0};
}  // namespace

// The replaced pair allocates with malloc and frees with free; the compiler cannot see that
// they belong together.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}

namespace {

using uchar = unsigned char;
using Opt = TeraWordOption;

std::string random_tokens(std::mt19937& rng, int len) {
  std::string s;
  for (int i = 0; i < len; ++i) s += static_cast<char>('a' + rng() % 20);
  return s;
}

// Texts of `len` tokens, a third of them a lightly edited copy of the word so that the
// recurrences see matches as well as noise.
std::vector<std::string> texts_for(std::mt19937& rng, const std::string& word, int len) {
  std::vector<std::string> texts(1024);
  for (size_t i = 0; i < texts.size(); ++i) {
    if (i % 3 == 0) {
      std::string t = word.substr(0, len);
      while (static_cast<int>(t.size()) < len) t += 'a';
      t[rng() % t.size()] = static_cast<char>('a' + rng() % 20);
      texts[i] = t;
    } else {
      texts[i] = random_tokens(rng, len);
    }
  }
  return texts;
}

enum Measure { kLeven, kFactor, kLcs, kCount, kSubset, kSuperset, kWordMatch };

template <class W>
int call(const W& w, Measure which, const uchar* text) {
  switch (which) {
    case kLeven:
      return w.leven(text, nullptr, 0);
    case kFactor:
      return w.factor(text, nullptr, Opt::DELETE_PREFIX | Opt::DELETE_SUFFIX);
    case kLcs:
      return w.lcs(text, nullptr);
    case kCount:
      return w.count(text, nullptr, 0);
    case kSubset:
      return w.subset(text, nullptr, 0);
    case kSuperset:
      return w.superset(text, nullptr, 0);
    case kWordMatch: {
      int start = 0, end = 0;
      return w.wordMatch(text, &start, &end, 0, nullptr, nullptr);
    }
  }
  return 0;
}

template <class W>
void run(benchmark::State& state, const W& w, Measure which,
         const std::vector<std::string>& texts) {
  std::vector<const uchar*> ptrs;
  for (const auto& t : texts) ptrs.push_back(reinterpret_cast<const uchar*>(t.c_str()));
  const long before = g_allocations.load();
  int64_t calls = 0;
  for (auto _ : state) {
    int sum = 0;
    for (const uchar* t : ptrs) sum += call(w, which, t);
    benchmark::DoNotOptimize(sum);
    calls += static_cast<int64_t>(ptrs.size());
  }
  state.SetItemsProcessed(calls);
  state.counters["allocs_per_call"] =
      calls ? static_cast<double>(g_allocations.load() - before) / static_cast<double>(calls) : 0;
}

// Word and texts of the same length: leven, factor, lcs and count of the short form.
void BM_TokenWordMeasure(benchmark::State& state) {
  const auto which = static_cast<Measure>(state.range(0));
  const int len = static_cast<int>(state.range(1));
  std::mt19937 rng(160 + len);
  const std::string word = random_tokens(rng, len);
  const auto texts = texts_for(rng, word, len);
  TeraTokenWord w;
  w.build(reinterpret_cast<const uchar*>(word.c_str()));
  run(state, w, which, texts);
}

void measure_args(benchmark::internal::Benchmark* b) {
  b->ArgNames({"measure", "len"});
  for (int m : {kLeven, kFactor, kLcs, kCount})
    for (int len : {4, 8, 16, 32, 63}) b->Args({m, len});
}
BENCHMARK(BM_TokenWordMeasure)->Apply(measure_args);

// The same word in either form: long 0 the short form (up to 63 positions), 1 the long form.
void BM_TokenWordWidth(benchmark::State& state) {
  const auto which = static_cast<Measure>(state.range(0));
  const int len = static_cast<int>(state.range(1));
  const bool long_form = state.range(2) != 0;
  std::mt19937 rng(161 + len);
  const std::string word = random_tokens(rng, len);
  const auto texts = texts_for(rng, word, len);
  const auto* s = reinterpret_cast<const uchar*>(word.c_str());
  if (long_form) {
    TeraQuadWord q;
    q.build(s);
    run(state, q, which, texts);
  } else {
    TeraTokenWord w;
    w.build(s);
    run(state, w, which, texts);
  }
}

void width_args(benchmark::internal::Benchmark* b) {
  b->ArgNames({"measure", "len", "long"});
  for (int m : {kLeven, kLcs, kSubset, kSuperset, kWordMatch}) {
    for (int len : {8, 32}) {
      b->Args({m, len, 0});
      b->Args({m, len, 1});
    }
    b->Args({m, 100, 1});
  }
}
BENCHMARK(BM_TokenWordWidth)->Apply(width_args);

}  // namespace

// String-table speed over the system word lists (English and German, about 700k words): array
// builds plain and compressed (one string per block and blocks of 32), random `get_line`, bulk
// `get_block` in MB/s, and the heap's bytes per string as a counter.

#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "bench/installed_words.h"
#include "kernel/ace/ace_attach.h"
#include "kernel/tera/store/tera_index.h"

namespace {

// The pointers borrow the characters of the installed words, so they hold only while that list
// stays alive and unchanged. Word i of the list becomes entry i of the table.
std::vector<const char*> pointers() {
  std::vector<const char*> p;
  for (const auto& s : installed_words()) p.push_back(s.c_str());
  return p;
}

// range(0): 0 plain, 1 compressed; range(1): block shift.
void BM_TeraIndexMake(benchmark::State& state) {
  auto p = pointers();
  if (p.empty()) return state.SkipWithError("no word list");
  // Kept outside the loop so that the size of the last build can still be read once the timing
  // ends.
  TeraIndex t;
  for (auto _ : state)
    benchmark::DoNotOptimize(t.make(static_cast<int>(p.size()), p.data(),
                                    static_cast<int>(state.range(0)),
                                    static_cast<int>(state.range(1)), nullptr));
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(p.size()));
  state.counters["bytes_per_string"] = static_cast<double>(t.bufferUsed) / p.size();
}
BENCHMARK(BM_TeraIndexMake)
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({1, 5})
    ->Unit(benchmark::kMillisecond);

void BM_TeraIndexGetLine(benchmark::State& state) {
  auto p = pointers();
  if (p.empty()) return state.SkipWithError("no word list");
  TeraIndex t;
  if (t.make(static_cast<int>(p.size()), p.data(), static_cast<int>(state.range(0)),
             static_cast<int>(state.range(1)), nullptr) < 0)
    return state.SkipWithError("make");
  // The ids are drawn before the loop so that the random generator is not timed; the fixed seed
  // asks every configuration for the same lines.
  std::mt19937 rng(5);
  std::vector<uint32_t> ids(4096);
  for (auto& id : ids) id = rng() % p.size();
  AceAttach arena;
  size_t k = 0;
  for (auto _ : state) {
    // The mask works because 4096 is a power of two: k = 4096 reads ids[0] again.
    benchmark::DoNotOptimize(t.get_line(ids[k++ & 4095], &arena));
    // k is already incremented here, so the arena is emptied after every 1024th lookup. This
    // bounds its growth and spreads the cost of release; no returned line is used afterwards.
    if ((k & 1023) == 0) arena.release();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TeraIndexGetLine)->Args({0, 0})->Args({1, 0})->Args({1, 5});

void BM_TeraIndexGetBlock(benchmark::State& state) {
  auto p = pointers();
  if (p.empty()) return state.SkipWithError("no word list");
  TeraIndex t;
  if (t.make(static_cast<int>(p.size()), p.data(), static_cast<int>(state.range(0)),
             static_cast<int>(state.range(1)), nullptr) < 0)
    return state.SkipWithError("make");
  int64_t bytes = 0;
  // The extra byte per word counts its terminating zero.
  for (const auto& s : installed_words()) bytes += static_cast<int64_t>(s.size()) + 1;
  // The room beyond the 1024 strings asked for equals one block at shift 5, which is 32 strings.
  std::vector<const char*> out(1024 + 32);
  AceAttach arena;
  for (auto _ : state) {
    // The count passed stays 1024 for the last request too: with 2500 entries the starts are 0,
    // 1024 and 2048, and only 452 strings remain for the third.
    for (uint32_t start = 0; start < t.numEntry; start += 1024) {
      benchmark::DoNotOptimize(t.get_block(start, out.data(), 1024, &arena));
      arena.release();
    }
  }
  state.SetBytesProcessed(state.iterations() * bytes);
}
BENCHMARK(BM_TeraIndexGetBlock)
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({1, 5})
    ->Unit(benchmark::kMillisecond);

}  // namespace

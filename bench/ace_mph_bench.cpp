// Perfect hash tables: recall of 1M integer keys and of 1M short texts in a shuffled order,
// and the build of a 1M-key integer table.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "kernel/ace/ace_alloc.h"
#include "kernel/ace/ace_mph.h"

namespace {

// Both recall benchmarks hold their table in a function-local static, so it is built once, outside
// the timed loop, however often the library calls the function. The loop then looks up stored keys
// in a second shuffled order and starts over at the end. The build benchmark draws the same
// integer keys but makes and frees a table in each iteration.
constexpr int kKeys = 1000000;

const void* int_key(int index, void* user) {
  return static_cast<const uint32_t*>(user) + index;
}

std::vector<uint32_t> distinct_ints() {
  std::mt19937 rng(17);
  std::vector<uint32_t> keys(kKeys);
  for (auto& k : keys) k = static_cast<uint32_t>(rng());
  std::sort(keys.begin(), keys.end());
  // Random 32-bit draws repeat a few values among a million. Those are dropped and made up for by
  // counting on from the largest key, which is last only while the list is sorted, so the shuffle
  // comes after.
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  while (static_cast<int>(keys.size()) < kKeys) keys.push_back(keys.back() + 1);
  std::shuffle(keys.begin(), keys.end(), rng);
  return keys;
}

struct IntTable {
  IntTable() : keys(distinct_ints()) {
    n = mph_build(kKeys, int_key, keys.data(), mph_int_hash, &table, 0, nullptr, 0);
    order = keys;
    std::shuffle(order.begin(), order.end(), std::mt19937(5));
  }
  ~IntTable() { ace_delete(table); }
  std::vector<uint32_t> keys, order;
  int* table = nullptr;
  int n = 0;
};

struct TextTable {
  TextTable() {
    texts.reserve(kKeys);
    for (int k = 0; k < kKeys; ++k) texts.push_back("w" + std::to_string(k * 7 + 3));
    // Taken only once `texts` is complete: short texts sit inside the string objects, so moving
    // those would leave these pointers dangling.
    for (const auto& t : texts) keys.push_back(t.c_str());
    n = mph_build(kKeys, keys.data(), mph_string_hash, &table, 0, nullptr, 0);
    order = keys;
    std::shuffle(order.begin(), order.end(), std::mt19937(6));
  }
  ~TextTable() { ace_delete(table); }
  std::vector<std::string> texts;
  std::vector<const void*> keys, order;
  int* table = nullptr;
  int n = 0;
};

void BM_MphRecallInt(benchmark::State& state) {
  static IntTable t;
  // After SkipWithError the timed loop runs no iteration, so a failed table is not looked up.
  if (t.n <= 0) state.SkipWithError("build failed");
  size_t j = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(mph_recall(&t.order[j], mph_int_hash, t.table, t.n));
    if (++j == t.order.size()) j = 0;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MphRecallInt);

void BM_MphRecallText(benchmark::State& state) {
  static TextTable t;
  if (t.n <= 0) state.SkipWithError("build failed");
  size_t j = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(mph_recall(t.order[j], mph_string_hash, t.table, t.n));
    if (++j == t.order.size()) j = 0;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MphRecallText);

void BM_MphBuildInt(benchmark::State& state) {
  const std::vector<uint32_t> keys = distinct_ints();
  for (auto _ : state) {
    int* table = nullptr;
    const int n = mph_build(kKeys, int_key, const_cast<uint32_t*>(keys.data()), mph_int_hash,
                            &table, 0, nullptr, 0);
    if (n <= 0) state.SkipWithError("build failed");
    ace_delete(table);
  }
  // Items are keys, not tables: one iteration counts as 1,000,000.
  state.SetItemsProcessed(state.iterations() * kKeys);
}
BENCHMARK(BM_MphBuildInt)->Unit(benchmark::kMillisecond);

}  // namespace

// The quality cache's stores against a plain std::vector<int32_t> of the same ids, measured in
// the same run: inserts of random ids (the raise rule on both halves) and lookups of random
// ids. Items are ids inserted or looked up. The paged store is measured with every page touched
// and with few pages touched (what a selective query leaves); the map store with few ids.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "kernel/dast/records/dast_quality_cache.h"

namespace {

constexpr uint32_t kPlainIds = 40000;
constexpr uint32_t kPagedIds = 1000000;
constexpr int kBatch = 4096;

// Random ids below `num_ids`, all of them within `pages` pages of 256 when that is not 0.
std::vector<uint32_t> random_ids(uint32_t num_ids, uint32_t pages, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint32_t> page_of;
  for (uint32_t p = 0; p < pages; ++p) page_of.push_back(rng() % (num_ids / 256));
  std::vector<uint32_t> ids(kBatch);
  for (auto& id : ids) id = pages ? page_of[rng() % pages] * 256 + rng() % 256 : rng() % num_ids;
  return ids;
}

std::vector<int> random_qualities(uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<int> q(kBatch);
  for (auto& x : q) x = static_cast<int>(rng() % 256);
  return q;
}

// The plain form: one word per id under the same rule, both halves raised, an unset value
// never written.
struct VectorStore {
  explicit VectorStore(uint32_t num_ids) : words(num_ids, -1) {}
  void insert(uint32_t id, int q, int o) {
    int32_t& word = words[id];
    int lo = static_cast<int16_t>(word & 0xFFFF);
    int hi = static_cast<int16_t>(static_cast<uint32_t>(word) >> 16);
    if (q >= 0 && (lo < 0 || q > lo)) lo = q;
    if (o >= 0 && (hi < 0 || o > hi)) hi = o;
    word = static_cast<int32_t>(static_cast<uint16_t>(lo) |
                                (static_cast<uint32_t>(static_cast<uint16_t>(hi)) << 16));
  }
  int lookup(uint32_t id) const { return static_cast<int16_t>(words[id] & 0xFFFF); }
  std::vector<int32_t> words;
};

// Arguments: store (0 plain, 1 paged, 2 map; 3 and 4 the vector over the plain and the paged
// ids), pages touched (0: ids anywhere).
constexpr int kVectorOfPlain = 3;
constexpr int kVectorOfPaged = 4;

uint32_t num_ids_of(int store) {
  switch (store) {
    case DastQualityCache::kPlain:
    case kVectorOfPlain:
      return kPlainIds;
    case DastQualityCache::kPaged:
    case kVectorOfPaged:
      return kPagedIds;
    default:
      return DastQualityCache::kUnknownIds;
  }
}

template <class Store>
void run_insert(benchmark::State& state, Store& store, const std::vector<uint32_t>& ids) {
  const auto qs = random_qualities(2);
  for (auto _ : state) {
    for (int k = 0; k < kBatch; ++k) store.insert(ids[k], qs[k], qs[(k + 1) & (kBatch - 1)]);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

template <class Store>
void run_lookup(benchmark::State& state, Store& store, const std::vector<uint32_t>& ids) {
  const auto qs = random_qualities(2);
  for (int k = 0; k < kBatch; k += 2) store.insert(ids[k], qs[k], qs[k]);  // half the ids set
  for (auto _ : state) {
    int64_t sum = 0;
    for (int k = 0; k < kBatch; ++k) sum += store.lookup(ids[k]);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

template <bool kLookup>
void BM_QualityCache(benchmark::State& state) {
  const int store = static_cast<int>(state.range(0));
  const uint32_t num_ids = num_ids_of(store);
  const auto ids = random_ids(num_ids == DastQualityCache::kUnknownIds ? kPagedIds : num_ids,
                              static_cast<uint32_t>(state.range(1)), 1);
  if (store >= kVectorOfPlain) {
    VectorStore words(num_ids);
    kLookup ? run_lookup(state, words, ids) : run_insert(state, words, ids);
  } else {
    DastQualityCache cache(num_ids);
    kLookup ? run_lookup(state, cache, ids) : run_insert(state, cache, ids);
  }
}
void BM_QualityCacheInsert(benchmark::State& state) {
  BM_QualityCache<false>(state);
}
void BM_QualityCacheLookup(benchmark::State& state) {
  BM_QualityCache<true>(state);
}

// Plain over 40,000 ids; paged over 1,000,000 ids anywhere and within 16 pages; the map over
// the ids of 16 pages; the vector beside the plain and the paged stores.
void StoreArgs(benchmark::internal::Benchmark* b) {
  b->Args({DastQualityCache::kPlain, 0});
  b->Args({kVectorOfPlain, 0});
  b->Args({DastQualityCache::kPaged, 0});
  b->Args({kVectorOfPaged, 0});
  b->Args({DastQualityCache::kPaged, 16});
  b->Args({kVectorOfPaged, 16});
  b->Args({DastQualityCache::kMap, 16});
}

BENCHMARK(BM_QualityCacheInsert)->Apply(StoreArgs);
BENCHMARK(BM_QualityCacheLookup)->Apply(StoreArgs);

}  // namespace

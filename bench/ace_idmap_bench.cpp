// Id-map lookups per second for 10M keys with ids in every layout, against the packed bit
// array read; counters give the stored bytes per key beside a plain CSR layout (an offset per
// key of the key space plus the ids).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "kernel/ace/ace_bits.h"
#include "kernel/ace/ace_bulk.h"
#include "kernel/ace/ace_idmap.h"

namespace {

constexpr uint32_t kKeys = 10000000;
constexpr int kProbes = 1 << 20;

struct Shape {
  uint32_t space;  // key space; kKeys of its keys have ids
  double singles;  // share of lists with one id
  int distinct;    // > 0: lists drawn from this many
};

struct Built {
  AceIdMap map;
  std::vector<uint32_t> probes;  // keys with ids, in random order
  double csr_bytes = 0;
};

// Lists in the pool's layout, count then ids, packed in one array.
Built* build(const Shape& shape) {
  auto* b = new Built();
  std::mt19937 rng(42);
  std::vector<uint32_t> arena;
  arena.reserve(static_cast<size_t>(kKeys) * 4);
  std::vector<size_t> at(shape.space, SIZE_MAX);
  std::vector<std::vector<uint32_t>> pool;
  auto length = [&] {
    return std::uniform_real_distribution<double>(0, 1)(rng) < shape.singles
               ? 1
               : 2 + static_cast<int>(rng() % 3);
  };
  for (int d = 0; d < shape.distinct; ++d) {
    std::vector<uint32_t> ids(length());
    for (auto& id : ids) id = rng() % 50000000;
    pool.push_back(ids);
  }
  uint32_t step = shape.space / kKeys;
  uint64_t total = 0;
  for (uint32_t i = 0; i < kKeys; ++i) {
    uint32_t key = i * step + (step > 1 ? rng() % step : 0);
    at[key] = arena.size();
    std::vector<uint32_t> ids;
    if (!pool.empty()) {
      ids = pool[rng() % pool.size()];
    } else {
      ids.resize(length());
      for (auto& id : ids) id = rng() % 50000000;
    }
    arena.push_back(static_cast<uint32_t>(ids.size()));
    arena.insert(arena.end(), ids.begin(), ids.end());
    total += ids.size();
    b->probes.push_back(key);
  }
  std::vector<AceBulk::List*> lists(shape.space, nullptr);
  for (uint32_t k = 0; k < shape.space; ++k)
    if (at[k] != SIZE_MAX) lists[k] = reinterpret_cast<AceBulk::List*>(arena.data() + at[k]);
  // Fixed shapes that every layout takes: a map that cannot be built has nothing to measure.
  if (b->map.build(shape.space, lists.data(), nullptr) < 0) std::abort();
  std::shuffle(b->probes.begin(), b->probes.end(), rng);
  b->probes.resize(kProbes);
  b->csr_bytes = (static_cast<double>(b->map.numKeys) + 1 + static_cast<double>(total)) * 4;
  return b;
}

const Shape kShapes[] = {
    {kKeys, 0.0, 0},      // dense
    {kKeys, 0.9, 0},      // mixed
    {4 * kKeys, 0.0, 0},  // sparse
    {4 * kKeys, 0.9, 0},  // sparse-mixed
    {kKeys, 0.3, 100},    // tiny dedup
    {kKeys, 0.3, 5000},   // dedup
};
const char* kNames[] = {"dense", "mixed", "sparse", "sparse-mixed", "tiny dedup", "dedup"};

Built* shape(int i) {
  static std::map<int, std::unique_ptr<Built>> cache;
  auto& slot = cache[i];
  if (!slot) slot.reset(build(kShapes[i]));
  return slot.get();
}

void BM_AceIdMapGet(benchmark::State& state) {
  Built* b = shape(static_cast<int>(state.range(0)));
  const AceIdMap& map = b->map;
  size_t i = 0;
  uint64_t sum = 0;
  for (auto _ : state) {
    AceIdMap::Ids r = map.get(b->probes[i]);
    sum += static_cast<uint64_t>(r.count) + r.ids[0];
    i = (i + 1) & (kProbes - 1);
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(kNames[state.range(0)]);
  static const char* layouts[] = {"empty", "dense", "mixed", "sparse", "sparse-mixed"};
  state.counters["layout_" + std::string(layouts[map.layout()])] = 1;
  state.counters["dedup"] = (map.flags & (AceIdMap::kDedup | AceIdMap::kTinyDedup)) ? 1 : 0;
  state.counters["bytes_per_key"] = static_cast<double>(map.size()) / kKeys;
  state.counters["csr_bytes_per_key"] = b->csr_bytes / kKeys;
}
BENCHMARK(BM_AceIdMapGet)->DenseRange(0, 5);

void BM_AceBitsGet(benchmark::State& state) {
  static AceBits bits;
  int width = static_cast<int>(state.range(0));
  if (bits.width != width || bits.count != kKeys) {
    if (bits.prepare(width, kKeys) < 0) return state.SkipWithError("prepare failed");
    std::mt19937_64 rng(7);
    for (int64_t i = 0; i < kKeys; ++i)
      if (bits.set(i, rng() & bits.mask) < 0) return state.SkipWithError("set failed");
  }
  std::vector<int64_t> probes(kProbes);
  std::mt19937 rng(9);
  for (auto& p : probes) p = rng() % kKeys;
  size_t i = 0;
  uint64_t sum = 0;
  for (auto _ : state) {
    sum += bits.get(probes[i]);
    i = (i + 1) & (kProbes - 1);
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AceBitsGet)->Arg(23)->Arg(32);

// The plain CSR lookup over the same dense data, for scale.
void BM_CsrGet(benchmark::State& state) {
  static std::vector<uint32_t> offsets, ids;
  if (offsets.empty()) {
    std::mt19937 rng(42);
    offsets.push_back(0);
    for (uint32_t k = 0; k < kKeys; ++k) {
      int c = 2 + static_cast<int>(rng() % 3);
      for (int j = 0; j < c; ++j) ids.push_back(rng() % 50000000);
      offsets.push_back(static_cast<uint32_t>(ids.size()));
    }
  }
  std::vector<uint32_t> probes(kProbes);
  std::mt19937 rng(9);
  for (auto& p : probes) p = rng() % kKeys;
  size_t i = 0;
  uint64_t sum = 0;
  for (auto _ : state) {
    uint32_t k = probes[i];
    sum += offsets[k + 1] - offsets[k] + ids[offsets[k]];
    i = (i + 1) & (kProbes - 1);
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CsrGet);

}  // namespace

// Adding candidates to a lookup result: ns per add of 10M random qualities, once with a
// candidate limit of 100 (most candidates are refused early) and once with the largest limits.
// Then the k-way unions of record ids below.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <queue>
#include <random>
#include <utility>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/tera/result/tera_result.h"

namespace {

const std::vector<uint8_t>& qualities() {
  static const std::vector<uint8_t> q = [] {
    std::vector<uint8_t> out(10000000);
    std::mt19937 rng(7);
    for (auto& v : out) v = static_cast<uint8_t>(rng());
    return out;
  }();
  return q;
}

void BM_ResultAdd(benchmark::State& state) {
  const auto& q = qualities();
  const int num_cands = static_cast<int>(state.range(0));
  for (auto _ : state) {
    TeraResult r("q", 0, num_cands, -1, nullptr);
    if (num_cands == 1000000) r.flags |= TERA_RESULT_COMPRESS_MODE;
    for (size_t i = 0; i < q.size(); i++) r.add(q[i], static_cast<int>(i));
    benchmark::DoNotOptimize(r.get_num_cands());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * q.size()));
}

}  // namespace

// 1,000,000 (the largest candidate limit) with COMPRESS_MODE and no distance limit: every
// group keeps growing until the candidate limit starts to free the lowest groups.
BENCHMARK(BM_ResultAdd)->Arg(100)->Arg(1000000)->Unit(benchmark::kMillisecond);

// Unions of 1,000 ascending lists of 10,000 ids (ids per second of input): the summary of a
// result of 1,000 candidates, the record-filter heap, and a std::priority_queue merge beside
// them as the plain reference.
namespace {

constexpr int kLists = 1000;
constexpr int kIdsPerList = 10000;

const std::vector<std::vector<uint32_t>>& sorted_lists() {
  static const std::vector<std::vector<uint32_t>> lists = [] {
    std::vector<std::vector<uint32_t>> out(kLists);
    std::mt19937 rng(9);
    for (auto& l : out) {
      l.resize(kIdsPerList);
      for (auto& id : l) id = 1 + rng() % 20000000;
      std::sort(l.begin(), l.end());
    }
    return out;
  }();
  return lists;
}

void BM_SummaryOfCandidates(benchmark::State& state) {
  const auto& lists = sorted_lists();
  for (auto _ : state) {
    state.PauseTiming();
    auto r = std::make_unique<TeraResult>("q", 0, 1000000, -1, nullptr);
    r->flags |= TERA_RESULT_RESOLVED;
    for (int i = 0; i < kLists; i++)
      r->add(100 + i % 150, new TeraCand(kIdsPerList, lists[i].data(), "c"));
    state.ResumeTiming();
    const uint32_t* ids = nullptr;
    const uint8_t* quals = nullptr;
    benchmark::DoNotOptimize(r->get_summary(&ids, &quals));
    state.PauseTiming();
    r.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * int64_t{kLists} * kIdsPerList);
}

void BM_InfoListHeapMerge(benchmark::State& state) {
  const auto& lists = sorted_lists();
  for (auto _ : state) {
    AceAttach arena;
    TeraInfoListHeap heap;
    for (const auto& l : lists) heap.push(l.data(), kIdsPerList, 0);
    const uint32_t* out = nullptr;
    benchmark::DoNotOptimize(heap.merge(&out, &arena));
  }
  state.SetItemsProcessed(state.iterations() * int64_t{kLists} * kIdsPerList);
}

void BM_PriorityQueueMerge(benchmark::State& state) {
  const auto& lists = sorted_lists();
  using Head = std::pair<uint32_t, uint32_t>;  // value, list
  for (auto _ : state) {
    std::priority_queue<Head, std::vector<Head>, std::greater<Head>> queue;
    std::vector<uint32_t> pos(lists.size(), 0);
    std::vector<uint32_t> out;
    out.reserve(int64_t{kLists} * kIdsPerList);
    for (uint32_t i = 0; i < lists.size(); i++) queue.emplace(lists[i][0], i);
    while (!queue.empty()) {
      auto [v, i] = queue.top();
      queue.pop();
      if (out.empty() || out.back() != v) out.push_back(v);
      if (++pos[i] < lists[i].size()) queue.emplace(lists[i][pos[i]], i);
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * int64_t{kLists} * kIdsPerList);
}

}  // namespace

BENCHMARK(BM_SummaryOfCandidates)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InfoListHeapMerge)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PriorityQueueMerge)->Unit(benchmark::kMillisecond);

// Record-set algebra, union iterators and level-map lookups against the plain forms measured in
// the same run: std::set_intersection / std::set_union over sorted vectors and a
// std::priority_queue k-way merge. Items are input records (ids for the map lookups).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <queue>
#include <random>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/dast/records/dast_info_iterator.h"
#include "kernel/dast/records/dast_info_list.h"
#include "kernel/dast/records/dast_info_map.h"
#include "kernel/dast/records/dast_interval.h"

namespace {

// Seeded random inputs are built before the timed loops, and each benchmark then repeats one set
// operation, merge or map lookup over them. The two Forms objects feed both the DastInfoList
// algebra and the standard algorithms, so a plain row and a kSingle row work on identical id
// arrays. The eight lists serve both merges in the same way. The inputs sit in function-local
// statics, so they are built once, on first use, and stay alive for the lists, iterators and maps
// that are handed pointers to them.
constexpr uint32_t kRecords = 1u << 20;  // every set holds about this many records

// One set per form over ids below 2 * kRecords, with the arrays it points into.
struct Forms {
  // All four arrays draw from one generator in turn, so a seed fixes them only as long as the
  // order of draws stays. An extra draw in one loop changes every array filled after it.
  explicit Forms(uint32_t seed) {
    std::mt19937 rng(seed);
    for (uint32_t id = 1; id < 2 * kRecords; ++id)
      if (rng() % 2) single.push_back(id);
    for (uint32_t at = 1; at < 2 * kRecords;) {
      // Lengths and gaps both run from 1 to 64, so about half the ids are covered. With draws of 0
      // and 0 from at = 1, the pair is 1, 2 and the next range starts at 3: neighbours never
      // touch. The cap still leaves to above at, because at is below 2 * kRecords.
      uint32_t to = std::min(2 * kRecords, at + 1 + static_cast<uint32_t>(rng() % 64));
      ranges.push_back(at);
      ranges.push_back(to);
      at = to + 1 + rng() % 64;
    }
    table.push_back(0);
    for (uint32_t at = 1; at < 2 * kRecords; at += 1 + rng() % 32) table.push_back(at);
    table.push_back(2 * kRecords);
    // A reference v stands for the ids from table[v] up to table[v + 1], so the bound keeps v + 1
    // inside the table. Starting at 1 leaves out the stretch that begins at id 0.
    for (uint32_t v = 1; v + 1 < table.size(); ++v)
      if (rng() % 2) refs.push_back(v);
  }
  // The count is the number of array entries, not of records or ranges: a kFromTo list of 10
  // ranges passes 20. A form value other than the two named ones falls through to the references.
  DastInfoList get(int form) const {
    switch (form) {
      case DastInfoList::kSingle:
        return DastInfoList(static_cast<int>(single.size()), single.data(), false);
      case DastInfoList::kFromTo:
        return DastInfoList(static_cast<int>(ranges.size()), ranges.data(), true);
      default:
        return DastInfoList(static_cast<int>(refs.size()), refs.data(), table.data());
    }
  }
  std::vector<uint32_t> single, ranges, table, refs;
};

const Forms& forms(int which) {
  static const Forms a(1), b(2);
  return which ? b : a;
}

// The set operations change their left operand in place, so each pass starts from a new copy of a;
// reusing x would combine an already combined set. The arena is new for each pass too, which puts
// its setup and teardown inside the measured time.
void combine(benchmark::State& state, bool cut) {
  const DastInfoList a = forms(0).get(static_cast<int>(state.range(0)));
  const DastInfoList b = forms(1).get(static_cast<int>(state.range(1)));
  for (auto _ : state) {
    AceAttach arena;
    DastInfoList x = a;
    if ((cut ? x.intersect_with(b, &arena) : x.union_with(b, &arena)) < 0)
      return state.SkipWithError("combine failed");
    benchmark::DoNotOptimize(x.count);
  }
  state.SetItemsProcessed(state.iterations() * (a.get_size() + b.get_size()));
}

void BM_Intersect(benchmark::State& state) {
  combine(state, true);
}
void BM_Union(benchmark::State& state) {
  combine(state, false);
}

// Makes nine ordered pairs for get(). Both (1, 2) and (2, 1) run, with the first number choosing
// the form of the operand that is overwritten.
void form_pairs(benchmark::internal::Benchmark* b) {
  for (int x = 1; x <= 3; ++x)
    for (int y = 1; y <= 3; ++y) b->Args({x, y});
}
BENCHMARK(BM_Intersect)->Apply(form_pairs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Union)->Apply(form_pairs)->Unit(benchmark::kMillisecond);

void BM_StdSetIntersection(benchmark::State& state) {
  const auto& a = forms(0).single;
  const auto& b = forms(1).single;
  for (auto _ : state) {
    // An intersection cannot outgrow its smaller input, so this room is enough. The allocation is
    // timed, as the arena is in combine().
    std::vector<uint32_t> out(std::min(a.size(), b.size()));
    auto end = std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), out.begin());
    benchmark::DoNotOptimize(end);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(a.size() + b.size()));
}
BENCHMARK(BM_StdSetIntersection)->Unit(benchmark::kMillisecond);

void BM_StdSetUnion(benchmark::State& state) {
  const auto& a = forms(0).single;
  const auto& b = forms(1).single;
  for (auto _ : state) {
    // Worst case is two disjoint inputs, where every id of both is written.
    std::vector<uint32_t> out(a.size() + b.size());
    auto end = std::set_union(a.begin(), a.end(), b.begin(), b.end(), out.begin());
    benchmark::DoNotOptimize(end);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(a.size() + b.size()));
}
BENCHMARK(BM_StdSetUnion)->Unit(benchmark::kMillisecond);

// Eight single-id lists of kRecords / 8 ids each, interleaved at random.
const std::vector<std::vector<uint32_t>>& eight_lists() {
  static const std::vector<std::vector<uint32_t>> lists = [] {
    std::mt19937 rng(5);
    std::vector<std::vector<uint32_t>> out(8);
    // Ids are dealt out in rising order, so each list is sorted without a sort, and no id lands in
    // two lists.
    for (uint32_t id = 1; id <= kRecords; ++id) out[rng() % 8].push_back(id);
    return out;
  }();
  return lists;
}

void BM_UnionIteratorOfEight(benchmark::State& state) {
  const auto& lists = eight_lists();
  for (auto _ : state) {
    AceAttach arena;
    auto** subs = arena.alloc_array<DastInfoIterator*>(8);
    for (int i = 0; i < 8; ++i)
      subs[i] = new DastInfoSingleIterator(lists[i].data(), static_cast<int>(lists[i].size()), 0);
    DastInfoOrIterator u(8, subs);
    uint64_t records = 0;
    // The iterator stops alternately at the start of a range and at its end, so two promotes
    // consume one range. A range holding ids 5, 6 and 7 is seen as 5, then 8, and adds 3. The end
    // test belongs at a start position only.
    while (u.get_record() != DastInfoIterator::kEnd) {
      uint32_t from = u.get_record();
      u.promote();
      records += u.get_record() - from;
      u.promote();
    }
    benchmark::DoNotOptimize(records);
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_UnionIteratorOfEight)->Unit(benchmark::kMillisecond);

void BM_PriorityQueueMergeOfEight(benchmark::State& state) {
  const auto& lists = eight_lists();
  using Head = std::pair<uint32_t, int>;
  for (auto _ : state) {
    // std::greater turns the queue into a min-heap, so the smallest id comes out first and equal
    // ids come out by list index.
    std::priority_queue<Head, std::vector<Head>, std::greater<Head>> heap;
    std::vector<size_t> at(8, 0);
    for (int i = 0; i < 8; ++i)
      if (!lists[i].empty()) heap.push({lists[i][0], i});
    uint64_t records = 0;
    uint32_t last = 0;
    while (!heap.empty()) {
      // The head is copied out before pop() destroys it; a reference here would dangle.
      auto [id, i] = heap.top();
      heap.pop();
      // Starting last at 0 works because ids begin at 1.
      if (id != last) ++records;
      last = id;
      if (++at[i] < lists[i].size()) heap.push({lists[i][at[i]], i});
    }
    benchmark::DoNotOptimize(records);
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_PriorityQueueMergeOfEight)->Unit(benchmark::kMillisecond);

// Single-map `up` per id, with the lookup table (1) and by search in the boundaries (2).
void BM_SingleMapUp(benchmark::State& state) {
  static const DastInterval list = [] {
    DastInterval l;
    std::mt19937 rng(9);
    // Rising boundaries well within the list's room: a list refusing them has nothing to map.
    if (l.add(0) < 0) std::abort();
    for (uint32_t at = 1; at < kRecords; at += 1 + rng() % 16)
      if (l.add(at) < 0) std::abort();
    if (l.add(kRecords) < 0) std::abort();
    return l;
  }();
  DastInfoMap* map = DastInfoMap::make_map(&list, nullptr, static_cast<int>(state.range(0)),
                                           DastInfoMap::kLevelField);
  std::mt19937 rng(3);
  std::vector<uint32_t> ids(4096);
  // Ids stay in 1 to kRecords - 1, strictly between the outer boundaries 0 and kRecords.
  for (uint32_t& id : ids) id = 1 + rng() % (kRecords - 1);
  for (auto _ : state) {
    uint64_t sum = 0;
    for (uint32_t id : ids) sum += map->up(id);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(ids.size()));
  map->release();
}
BENCHMARK(BM_SingleMapUp)->Arg(1)->Arg(2);

}  // namespace

// The innermost structures of the free-form sweep, per operation: an interval `update` of one
// query part beside the plain recomputation of the three lengths from all part words (what
// the tests' model does), `add_interval` and `get_best` of the interval heap, and one field
// stack decision per hit. Items are operations; for the synthetic collection sweep at the end
// they are iterator events (single records and range boundaries). The "allocs" counter is the number of heap
// allocations made inside the timed loops (none are expected once the first block exists).

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "bench/count_alloc.h"
#include "kernel/ace/ace_attach.h"
#include "kernel/dare/dare_flex_config.h"
#include "kernel/dare/dare_flex_heap.h"
#include "kernel/dare/dare_flex_iterator.h"
#include "kernel/dare/dare_flex_stack.h"
#include "kernel/dare/dare_interval_heap.h"
#include "kernel/dast/dast_info_iterator.h"

namespace {

constexpr int kParts = 16;

// An interval with every part assigned, as re-evaluation sees it.
DareFlexInterval* filled(DareFlexIntervalHeap& heap, std::mt19937& rng) {
  DareFlexInterval* i = heap.clean_interval(1);
  for (int p = 0; p < kParts; ++p)
    i->update(uint64_t{1} << p, 50 + static_cast<int>(rng() % 20000), 1 + rng() % 255,
              static_cast<int>(rng() % 8));
  return i;
}

void BM_IntervalUpdateOnePart(benchmark::State& state) {
  DareFlexIntervalHeap heap;
  std::mt19937 rng(1);
  DareFlexInterval* i = filled(heap, rng);
  std::vector<int> totals(1024), confs(1024), fields(1024);
  for (int k = 0; k < 1024; ++k) {
    totals[k] = static_cast<int>(rng() % 65000);
    confs[k] = 1 + static_cast<int>(rng() % 255);
    fields[k] = static_cast<int>(rng() % 8);
  }
  const uint64_t before = alloc_count();
  unsigned k = 0;
  for (auto _ : state) {
    const unsigned n = k++ & 1023;
    i->update(uint64_t{1} << (n % kParts), totals[n], confs[n], fields[n]);
    benchmark::DoNotOptimize(i->match_length);
  }
  state.counters["allocs"] = static_cast<double>(alloc_count() - before);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_IntervalUpdateOnePart);

// The plain way: the three lengths summed again from every part word.
void BM_PlainLengthRecompute(benchmark::State& state) {
  DareFlexIntervalHeap heap;
  std::mt19937 rng(1);
  DareFlexInterval* i = filled(heap, rng);
  for (auto _ : state) {
    long q = 0, m = 0, e = 0;
    for (int p = 0; p < kParts; ++p) {
      const int32_t w = i->parts()[p];
      if (w <= 0) continue;
      const int c = DareFlexInterval::confidence(w);
      const int share = c ? DareFlexInterval::contribution(w) * 255 / c : 0;
      q += share;
      m += DareFlexInterval::contribution(w);
      e += share;
    }
    benchmark::DoNotOptimize(q + m + e);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PlainLengthRecompute);

void BM_AddInterval(benchmark::State& state) {
  constexpr int kBatch = 4096;
  DareFlexIntervalHeap heap;
  std::mt19937 rng(2);
  std::vector<DareFlexInterval*> blocks;
  for (int n = 0; n < kBatch; ++n) {
    blocks.push_back(heap.clean_interval(static_cast<uint32_t>(n)));
    blocks.back()->quality = 1 + static_cast<int>(rng() % 255);
  }
  const uint64_t before = alloc_count();
  for (auto _ : state) {
    for (DareFlexInterval* b : blocks) heap.add_interval(b);
    state.PauseTiming();
    while (heap.get_best()) {
    }
    state.ResumeTiming();
  }
  state.counters["allocs"] = static_cast<double>(alloc_count() - before);
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_AddInterval);

// One quality group per call: every bucket holds one interval.
void BM_GetBest(benchmark::State& state) {
  DareFlexIntervalHeap heap;
  std::vector<DareFlexInterval*> blocks;
  for (int q = 1; q < DareFlexIntervalHeap::kBuckets; ++q) {
    blocks.push_back(heap.clean_interval(static_cast<uint32_t>(q)));
    blocks.back()->quality = q;
  }
  const uint64_t before = alloc_count();
  for (auto _ : state) {
    state.PauseTiming();
    for (DareFlexInterval* b : blocks) heap.add_interval(b);
    state.ResumeTiming();
    while (DareFlexInterval* g = heap.get_best()) benchmark::DoNotOptimize(g);
  }
  state.counters["allocs"] = static_cast<double>(alloc_count() - before);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(blocks.size()));
}
BENCHMARK(BM_GetBest);

class Probe : public DareFlexIterator {
 public:
  explicit Probe(uint32_t* slot) : DareFlexIterator(nullptr, 1, 255, 3, slot, 0) {}
  DareFlexIterator* clone(uint32_t, AceAttach*) const override { return nullptr; }
  int promote(int) override { return 0; }
  void at(uint32_t record) { record_ = record; }
};

// Decisions per hit over a sweep of records with eight hits each: single hits on an additive
// field (arg 0) or ranges starting and ending on an additive interval field (arg 1).
void BM_StackDecision(benchmark::State& state) {
  const bool ranges = state.range(0) == 1;
  DareFlexIntervalHeap heap;
  DareFlexInterval* range = heap.clean_interval(0);
  DareFlexInterval* leaf = heap.clean_interval(0);
  range->entry_length = 1 << 20;
  std::unique_ptr<DareFlexHeap::FieldStack> stack(
      DareFlexHeap::FieldStack::create(ranges, 1, 3, 2550, range, leaf));
  std::vector<uint32_t> slots(4, 0);
  std::vector<std::unique_ptr<Probe>> probes;
  for (int n = 0; n < 8; ++n) probes.push_back(std::make_unique<Probe>(&slots[n % 4]));
  const uint64_t before = alloc_count();
  uint32_t record = 1;
  int64_t decisions = 0;
  for (auto _ : state) {
    leaf->first_record = record;
    for (auto& p : probes) {
      p->at(record);
      if (ranges) {
        if (stack->add_interval_iterator(p.get()) > 0) stack->remove_iterator(p.get());
        decisions += 2;
      } else {
        if (stack->add_single_iterator(p.get()) > 0) *p->duplicate_slot() = record;
        ++decisions;
      }
    }
    ++record;
    benchmark::DoNotOptimize(leaf->fields_mask);
  }
  state.counters["allocs"] = static_cast<double>(alloc_count() - before);
  state.SetItemsProcessed(decisions);
}
BENCHMARK(BM_StackDecision)->Arg(0)->Arg(1);

// A whole collection sweep over synthetic candidates: four query parts, three fields (one
// additive), 240 iterators of single records and ranges over 200,000 records.
void BM_CollectIntervals(benchmark::State& state) {
  constexpr uint32_t kRecords = 200000;
  DareFlexConfig flex(120, 65, 2500, -1);
  DareFlexEvalConfig config(3, kRecords, &flex);
  config.numQueryParts = 4;
  config.initialize(1);
  config.partLengths = {1275, 2550, 1530, 2040};
  config.additiveMask = 0b100;
  config.threshold = 20000;
  std::mt19937 rng(4);
  std::vector<std::vector<uint32_t>> lists;
  std::vector<bool> is_range;
  int64_t events = 0;
  for (int n = 0; n < 240; ++n) {
    const bool range = n % 3 == 0;
    std::vector<uint32_t> v;
    for (uint32_t at = rng() % 500; at < kRecords;) {
      v.push_back(at);
      if (range) {
        v.push_back(at + 1 + rng() % 40);
        at = v.back() + 1 + rng() % 4000;
      } else {
        at += 1 + rng() % 1500;
      }
    }
    events += static_cast<int64_t>(v.size());
    lists.push_back(std::move(v));
    is_range.push_back(range);
  }
  for (auto _ : state) {
    AceAttach arena;
    DareFlexHeap heap(&config, 0);
    heap.init(nullptr);
    for (size_t n = 0; n < lists.size(); ++n) {
      const std::vector<uint32_t>& v = lists[n];
      DastInfoIterator* info =
          is_range[n] ? static_cast<DastInfoIterator*>(
                            new DastInfoFromToIterator(v.data(), static_cast<int>(v.size())))
                      : new DastInfoSingleIterator(v.data(), static_cast<int>(v.size()), 0);
      const int field = static_cast<int>(n % 3);
      const int confidence = 150 + static_cast<int>(n % 100);
      const int part = static_cast<int>(n % 4);
      const int parts = part == 3 ? 1 : 1 + static_cast<int>(n % 2);
      heap.add_iterator(DareFlexIterator::create_flex_iterator(
          info, confidence * 100, 25500, confidence, part, parts, field, 0, &arena));
    }
    DareFlexIntervalHeap out;
    out.set_num_parts(4);  // as the evaluation sizes it for its query
    heap.collect_intervals(&out);
    benchmark::DoNotOptimize(out.best_bucket());
  }
  state.SetItemsProcessed(state.iterations() * events);
}
BENCHMARK(BM_CollectIntervals)->Unit(benchmark::kMillisecond);

}  // namespace

// The innermost structures of the free-form sweep, per operation: an interval `update` of one
// query part beside the plain recomputation of the three lengths from all part words (what
// the tests' model does), `add_interval` and `get_best` of the interval heap, and one field
// stack decision per hit. Items are operations; for the synthetic collection sweep at the end
// they are iterator events (single records and range boundaries). The "allocs" counter is the
// number of heap allocations made inside the timed loops (none are expected once the first block
// exists). On a mapped 1M-record base: the sweep over the hits of four-word queries beside the
// plain per-record sweep over the same hits (items are iterator steps; one iteration runs the eight
// queries, so the time per query is the iteration's time / 8), and an
// output's record lookup with warm caches (items are records).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_dir.h"
#include "bench/count_alloc.h"
#include "bench/record_base.h"
#include "kernel/ace/ace_attach.h"
#include "kernel/dare/flex/dare_flex_heap.h"
#include "kernel/dare/flex/dare_flex_iterator.h"
#include "kernel/dare/flex/dare_flex_output.h"
#include "kernel/dare/flex/dare_flex_stack.h"
#include "kernel/dare/flex/dare_interval_heap.h"
#include "kernel/dare/model/dare_field.h"
#include "kernel/dare/model/dare_flex_config.h"
#include "kernel/dare/model/dare_session_field.h"
#include "kernel/dast/field/dast_field.h"
#include "kernel/dast/records/dast_info_iterator.h"
#include "kernel/tera/result/tera_query.h"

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
    for (DareFlexInterval* b : blocks) (void)heap.add_interval(b);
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
    for (DareFlexInterval* b : blocks) (void)heap.add_interval(b);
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
    if (heap.init(nullptr) < 0) std::abort();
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
      if (heap.add_iterator(DareFlexIterator::create_flex_iterator(
              info, confidence * 100, 25500, confidence, part, parts, field, 0, &arena)) < 0)
        std::abort();
    }
    DareFlexIntervalHeap out;
    out.set_num_parts(4);  // as the evaluation sizes it for its query
    if (heap.collect_intervals(&out) < 0) std::abort();
    benchmark::DoNotOptimize(out.best_bucket());
  }
  state.SetItemsProcessed(state.iterations() * events);
}
BENCHMARK(BM_CollectIntervals)->Unit(benchmark::kMillisecond);

// ---- the sweep over real hits, beside the plain per-record sweep, and record lookups ----

// A mapped 1M-record base (the seeded five-field record file). A four-word free-text query
// takes the first name, last name, street and city of a record; each word's candidates are
// the records of the values its field's lookup finds for it (the value itself and up to 40
// more values of the same first letter, as an approximate lookup offers), so frequent names
// give long lists as in real queries. Each candidate becomes a single-record iterator on its word's
// query part.
struct RealWorld {
  std::string dir;
  record_base::BasePtr base;
  uint32_t records = 0;
  struct Hit {
    std::vector<uint32_t> items;
    int part, field, confidence;
  };
  std::vector<std::vector<Hit>> queries;
};

RealWorld& real_world() {
  static RealWorld w = [] {
    RealWorld out;
    out.dir = (bench_dir::run() / "pl_dare_flexform_bench").string();
    std::filesystem::remove_all(out.dir);
    std::filesystem::create_directories(out.dir);
    out.base = record_base::build(out.dir, 1000000);
    if (!out.base) return out;
    out.records = out.base->get_num_records();
    std::mt19937 rng(20);
    AceAttach arena;
    auto value_of = [&](int f, uint32_t r) {
      const char* s =
          out.base->get_base_field(f)->get_string_by_recordid(r, nullptr, nullptr, &arena, 1);
      std::string v = s ? s : "";
      return v.substr(0, v.find('|'));
    };
    for (int q = 0; q < 8; ++q) {
      const uint32_t record = 1 + rng() % (out.records - 1);
      std::vector<RealWorld::Hit> hits;
      for (int f = 0; f < 4; ++f) {
        const DastBaseField* field = out.base->get_base_field(f);
        const std::string word = value_of(f, record);
        std::vector<std::string> values{word};
        for (int tries = 0; tries < 4000 && values.size() < 41; ++tries) {
          const std::string v = value_of(f, 1 + rng() % (out.records - 1));
          if (!v.empty() && !word.empty() && v[0] == word[0] &&
              std::find(values.begin(), values.end(), v) == values.end())
            values.push_back(v);
        }
        for (size_t k = 0; k < values.size(); ++k) {
          uint32_t* ids = nullptr;
          const int n = field->get_records_by_string(values[k].c_str(), &ids, &arena, nullptr);
          if (n <= 0) continue;
          RealWorld::Hit h;
          h.items.assign(ids, ids + n);
          std::sort(h.items.begin(), h.items.end());
          h.items.erase(std::unique(h.items.begin(), h.items.end()), h.items.end());
          h.part = f;
          h.field = f;
          h.confidence = k == 0 ? 255 : 180 + static_cast<int>(rng() % 60);
          hits.push_back(std::move(h));
        }
        arena.release();
      }
      out.queries.push_back(std::move(hits));
    }
    return out;
  }();
  return w;
}

DareFlexEvalConfig real_config(uint32_t records) {
  static DareFlexConfig flex(60, 65, 2500, -1);
  DareFlexEvalConfig config(5, static_cast<int>(records), &flex);
  config.numQueryParts = 4;
  config.initialize(1);
  config.partLengths = {1530, 1785, 2550, 1275};
  // A record needs two words hit before it is scored, as the evaluation sets it.
  config.threshold = 30000;
  config.minValue = 60;
  return config;
}

int64_t steps_of(const std::vector<RealWorld::Hit>& hits) {
  int64_t n = 0;
  for (const auto& h : hits) n += static_cast<int64_t>(h.items.size());
  return n;
}

void BM_CollectIntervalsRealHits(benchmark::State& state) {
  RealWorld& w = real_world();
  if (!w.base) return state.SkipWithError("base build failed");
  const DareFlexEvalConfig config = real_config(w.records);
  int64_t steps = 0, queries = 0, stored = 0;
  for (auto _ : state) {
    for (const auto& hits : w.queries) {
      AceAttach arena;
      DareFlexHeap heap(&config, 0);
      if (heap.init(nullptr) < 0) std::abort();
      for (const auto& h : hits)
        if (heap.add_iterator(DareFlexIterator::create_flex_iterator(
                new DastInfoSingleIterator(h.items.data(), static_cast<int>(h.items.size()), 0),
                h.confidence * 100, 25500, h.confidence, h.part, 1, h.field, 0, &arena)) < 0)
          std::abort();
      DareFlexIntervalHeap out;
      out.set_num_parts(4);
      if (heap.collect_intervals(&out) < 0) std::abort();
      stored += out.best_bucket();
      steps += steps_of(hits);
      ++queries;
    }
  }
  benchmark::DoNotOptimize(stored);
  state.SetItemsProcessed(steps);
  state.counters["queries"] = static_cast<double>(queries);
}
BENCHMARK(BM_CollectIntervalsRealHits)->Unit(benchmark::kMillisecond);

// The plain way over the same hits: for every record that any list reaches, per part the
// heaviest hit there, scored with the same quality function (a cursor per list).
void BM_PlainSweepRealHits(benchmark::State& state) {
  RealWorld& w = real_world();
  if (!w.base) return state.SkipWithError("base build failed");
  const DareFlexEvalConfig config = real_config(w.records);
  int64_t steps = 0, queries = 0, kept = 0;
  for (auto _ : state) {
    for (const auto& hits : w.queries) {
      std::vector<size_t> cursor(hits.size(), 0);
      for (;;) {
        uint32_t r = 0xFFFFFFFFu;
        for (size_t i = 0; i < hits.size(); ++i)
          if (cursor[i] < hits[i].items.size()) r = std::min(r, hits[i].items[cursor[i]]);
        if (r == 0xFFFFFFFFu) break;
        int best[4] = {-1, -1, -1, -1};
        for (size_t i = 0; i < hits.size(); ++i)
          if (cursor[i] < hits[i].items.size() && hits[i].items[cursor[i]] == r) {
            const int weight = hits[i].confidence * 100;
            best[hits[i].part] = std::max(best[hits[i].part], weight);
            ++cursor[i];
          }
        int64_t q = 0, m = 0, e = 0;
        for (int p = 0; p < 4; ++p) {
          if (best[p] < 0) {
            q += config.partLengths[p];
            continue;
          }
          const int conf = best[p] / 100;
          m += best[p];
          q += best[p] * 255 / conf;
          e += best[p] * 255 / conf;
        }
        if (m <= config.threshold) continue;
        kept += config.qualityFunc(static_cast<int>(q), static_cast<int>(m), static_cast<int>(e)) >=
                config.minValue;
      }
      steps += steps_of(hits);
      ++queries;
    }
  }
  benchmark::DoNotOptimize(kept);
  state.SetItemsProcessed(steps);
  state.counters["queries"] = static_cast<double>(queries);
}
BENCHMARK(BM_PlainSweepRealHits)->Unit(benchmark::kMillisecond);

// Re-evaluation of one record by an output on LAST reached by two inputs, with warm flex
// caches: every last name holds its quality against a misspelt name (three query parts in
// all, the second input from part 1), and the intervals hold the sweep's assignments of
// other fields. Items are records.
void BM_CacheLookup(benchmark::State& state) {
  RealWorld& w = real_world();
  if (!w.base) return state.SkipWithError("base build failed");
  const int additive = static_cast<int>(state.range(0));
  constexpr int kLast = 1;
  DastBaseField* last = w.base->get_base_field(kLast);
  DareSessionFieldConfig conf("LAST", 0, kLast, -1, 1);
  DareField first(kLast, last, &conf, 0), second(kLast, last, &conf, 0);
  if (first.create_flex_cache() < 0) std::abort();
  if (second.create_flex_cache() < 0) std::abort();
  AceAttach arena;
  const char* probe = last->get_string_by_recordid(17, nullptr, nullptr, &arena, 1);
  std::string text = probe ? probe : "miller";
  text = text.substr(0, text.find('|'));
  if (text.size() > 2) std::swap(text[1], text[2]);
  TeraQueryRef query = last->eval(text.c_str(), DastOptions::APPROX, 0, nullptr);
  if (!query) return state.SkipWithError("no query");
  std::mt19937 rng(8);
  for (uint32_t id = 1; id < last->get_all_base_ids(); ++id, arena.release()) {
    const char* s = last->get_string_by_baseid(id, &arena);
    if (!s) continue;
    const int q = query->compare(s);
    if (q > 0) (void)first.flex_cache_insert(id, q, 0, 1);
    if (rng() % 4 == 0) (void)second.flex_cache_insert(id, 100 + rng() % 150, 0, 2);
  }
  DareFlexOutputField out;
  out.init_input_arrays(2);
  out.configure_field(kLast, 100);
  if (out.set_input(0, &first) < 0) std::abort();
  if (out.set_input(1, &second) < 0) std::abort();
  std::unique_ptr<DareFlexOutputCache> cache(out.create_dyn_cache(~uint64_t{0}, 3));
  std::vector<uint64_t> block((DareFlexInterval::size_for(3) + 7) / 8);
  auto* interval = reinterpret_cast<DareFlexInterval*>(block.data());
  const uint32_t records = w.records;
  int64_t sum = 0;
  uint32_t r = 1;
  for (auto _ : state) {
    interval->clear(3);
    interval->parts()[2] = static_cast<int32_t>((3u << 24) | (200u << 16) | 9000u);
    interval->first_record = r;
    interval->end_record = r + 1;
    sum += out.cache_lookup(interval, additive, cache.get());
    r = r + 1 < records ? r + 1 : 1;
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CacheLookup)->Arg(0)->Arg(1);

}  // namespace

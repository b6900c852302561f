// The instant automaton over the installed dictionary (about 700k words): appends per second,
// and lookups under a record, exact and within one edit, with a cold transition cache (a fresh
// record per round) and a warm one, beside the automaton built from the same words. Per-lookup
// p50 and p99 in ns go into the counters.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/installed_words.h"
#include "bench/scratch_mem.h"
#include "kernel/ace/ace_bulk.h"
#include "kernel/tera/tera_auto_data.h"
#include "kernel/tera/tera_auto_instant.h"
#include "kernel/tera/tera_auto_recall_basic.h"
#include "kernel/tera/tera_eval.h"
#include "kernel/tera/tera_result.h"

namespace {

struct Loaded {
  ScratchMem scratch{1u << 22};
  std::unique_ptr<TeraAutoInstant> index;
  TeraAutoData built;
  std::vector<const std::string*> queries;
  Loaded() {
    index = std::make_unique<TeraAutoInstant>(nullptr, scratch.mem, 0);
    index->ext_create();
    scratch.mem->commit();
    AceBulk bulk(100000);
    TeraAutoData::Tree tree;
    uint32_t id = 1;
    for (const std::string& w : installed_words()) {
      index->append_entry(id, w.c_str());
      bulk.inc(tree.insert(w.c_str()), id++);
    }
    built.make(&tree, nullptr, 70, false, false, false, 0, nullptr, nullptr);
    std::mt19937 rng(7);
    const auto& words = installed_words();
    for (int k = 0; k < 2000; ++k) queries.push_back(&words[rng() % words.size()]);
  }
};
Loaded& loaded() {
  static Loaded l;
  return l;
}

std::unique_ptr<Snapshot> record(const AceSnapshotInterface& s) {
  auto r = std::make_unique<Snapshot>(s.snapshot_len());
  SnapshotIter it(r.get());
  s.create_snapshot(&it);
  return r;
}

enum Kind { kExact, kOneEdit };

// Runs every query once through `walker`; per-lookup times into `ns`.
void run_queries(TeraAutoRecallBasic& walker, Kind kind, std::vector<double>* ns) {
  const auto model = TeraEval::get_model_func(TeraEval::MAXIMUM, 0);
  for (const std::string* q : loaded().queries) {
    auto start = std::chrono::steady_clock::now();
    TeraResult r(q->c_str(), 0, 100, 255, nullptr);
    const auto* t = reinterpret_cast<const unsigned char*>(q->c_str());
    if (kind == kExact) {
      walker.get_exact(&r, t);
    } else {
      std::vector<const unsigned char*> pos;
      for (size_t k = 0; k < q->size(); ++k) pos.push_back(t + k);
      walker.get_one_edit(&r, pos.data(), static_cast<int>(pos.size()), 0, model);
    }
    benchmark::DoNotOptimize(r.groups);
    ns->push_back(std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count());
  }
}

void report(benchmark::State& state, std::vector<double>& ns) {
  std::sort(ns.begin(), ns.end());
  if (ns.empty()) return;
  state.counters["p50_ns"] = ns[ns.size() / 2];
  state.counters["p99_ns"] = ns[ns.size() * 99 / 100];
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(loaded().queries.size()));
}

void BM_InstantAppend(benchmark::State& state) {
  const auto& words = installed_words();
  for (auto _ : state) {
    ScratchMem scratch(1u << 22);
    TeraAutoInstant index(nullptr, scratch.mem, 0);
    index.ext_create();
    scratch.mem->commit();
    uint32_t id = 1;
    for (const std::string& w : words) index.append_entry(id++, w.c_str());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(words.size()));
}
BENCHMARK(BM_InstantAppend)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_InstantLookup(benchmark::State& state) {
  Loaded& l = loaded();
  const Kind kind = static_cast<Kind>(state.range(0));
  const bool cold = state.range(1) != 0;
  std::vector<double> ns;
  auto warm_record = record(*l.index);
  {
    SnapshotIter it(warm_record.get());
    l.index->activate_snapshot(&it);
  }
  for (auto _ : state) {
    std::unique_ptr<Snapshot> fresh;
    if (cold) {
      state.PauseTiming();
      fresh = record(*l.index);
      SnapshotIter it(fresh.get());
      l.index->activate_snapshot(&it);
      state.ResumeTiming();
    }
    run_queries(*l.index->forward_walker(), kind, &ns);
    if (cold) {
      state.PauseTiming();
      SnapshotIter it(fresh.get());
      l.index->clean_snapshot(&it);
      state.ResumeTiming();
    }
  }
  SnapshotIter it(warm_record.get());
  l.index->clean_snapshot(&it);
  report(state, ns);
}
BENCHMARK(BM_InstantLookup)
    ->ArgNames({"one_edit", "cold"})
    ->Args({kExact, 1})
    ->Args({kExact, 0})
    ->Args({kOneEdit, 1})
    ->Args({kOneEdit, 0})
    ->Unit(benchmark::kMillisecond);

void BM_BuiltLookup(benchmark::State& state) {
  Loaded& l = loaded();
  TeraAutoRecallBasic walker(&l.built);
  walker.compile_state_cache();
  std::vector<double> ns;
  for (auto _ : state) run_queries(walker, static_cast<Kind>(state.range(0)), &ns);
  report(state, ns);
}
BENCHMARK(BM_BuiltLookup)->ArgNames({"one_edit"})->Arg(kExact)->Arg(kOneEdit)->Unit(benchmark::kMillisecond);

}  // namespace



// The instant automaton over the installed dictionary (about 700k words): appends per second,
// and lookups under a record, exact and within one edit, with a cold transition cache (a fresh
// record per round) and a warm one, beside the automaton built from the same words.
//
// Then the query sets of the automaton index (bench/auto_query_sets.h) through the index's
// lookups: words exact, prefix intervals and PREFIX recall at 0 edits of 3-5 characters, and
// recall of words with 1 and 2 random edits at k = 1, 2, 10 answers each. Cold, every query runs
// under a fresh record of its own, so it meets an empty transition cache (record and activation
// are left off its clock); warm, all run under one record after an untimed pass over the set.
//
// Counters: per-lookup p50 and p99 in microseconds, and for the sets how many of the answers
// begin with their prefix or lie within k edits of the query.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/auto_query_sets.h"
#include "bench/installed_words.h"
#include "bench/scratch_mem.h"
#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_bulk.h"
#include "kernel/tera/index/tera_auto_data.h"
#include "kernel/tera/index/tera_auto_instant.h"
#include "kernel/tera/index/tera_auto_recall_basic.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/score/tera_eval.h"
#include "tests/testing/levenshtein.h"

namespace {

// A set-up or lookup that fails makes every figure meaningless: the run stops.
int must(int rc, const char* what) {
  if (rc < 0) {
    std::fprintf(stderr, "%s failed\n", what);
    std::abort();
  }
  return rc;
}

// Bidirectional like the automaton index of bench/tera_auto_index_bench.cpp, so that recall
// splits its edits the same way.
struct Loaded {
  ScratchMem scratch{1u << 22};
  std::unique_ptr<TeraAutoInstant> index;
  TeraAutoData built;
  std::vector<const std::string*> queries;
  Loaded() {
    index = std::make_unique<TeraAutoInstant>(nullptr, scratch.mem, TeraAutoInstant::kBidirect);
    must(index->ext_create(), "ext_create");
    must(scratch.mem->commit(), "commit");
    AceBulk bulk(100000);
    TeraAutoData::Tree tree;
    uint32_t id = 1;
    for (const std::string& w : installed_words()) {
      must(index->append_entry(id, w.c_str()), "append_entry");
      if (!bulk.inc(tree.insert(w.c_str()), id++)) must(-1, "inc");
    }
    must(built.make(&tree, nullptr, {70, false, false, false, 0}, nullptr, nullptr), "make");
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

// Runs every query once through `walker`; per-lookup times into `micros`.
void run_queries(TeraAutoRecallBasic& walker, Kind kind, std::vector<double>* micros) {
  const auto model = TeraEval::get_model_func(TeraEval::MAXIMUM, 0);
  micros->clear();
  for (const std::string* q : loaded().queries) {
    QueryClock clock;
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
    micros->push_back(clock.micros());
  }
}

void BM_InstantAppend(benchmark::State& state) {
  const auto& words = installed_words();
  for (auto _ : state) {
    ScratchMem scratch(1u << 22);
    TeraAutoInstant index(nullptr, scratch.mem, 0);
    must(index.ext_create(), "ext_create");
    must(scratch.mem->commit(), "commit");
    uint32_t id = 1;
    for (const std::string& w : words) must(index.append_entry(id++, w.c_str()), "append_entry");
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(words.size()));
}
BENCHMARK(BM_InstantAppend)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_InstantLookup(benchmark::State& state) {
  Loaded& l = loaded();
  const Kind kind = static_cast<Kind>(state.range(0));
  const bool cold = state.range(1) != 0;
  std::vector<double> micros;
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
    run_queries(*l.index->forward_walker(), kind, &micros);
    if (cold) {
      state.PauseTiming();
      SnapshotIter it(fresh.get());
      l.index->clean_snapshot(&it);
      state.ResumeTiming();
    }
  }
  SnapshotIter it(warm_record.get());
  l.index->clean_snapshot(&it);
  report_latency(state, &micros, 0, -1);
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
  std::vector<double> micros;
  for (auto _ : state) run_queries(walker, static_cast<Kind>(state.range(0)), &micros);
  report_latency(state, &micros, 0, -1);
}
BENCHMARK(BM_BuiltLookup)
    ->ArgNames({"one_edit"})
    ->Arg(kExact)
    ->Arg(kOneEdit)
    ->Unit(benchmark::kMillisecond);

enum QuerySet { kWords, kPrefixes, kPrefixRecall, kEdit1, kEdit2 };

const std::vector<std::string>& query_set(QuerySet set) {
  const AutoQueries& q = auto_queries();
  switch (set) {
    case kWords:
      return q.words;
    case kPrefixes:
    case kPrefixRecall:
      return q.prefixes;
    case kEdit1:
      return q.edit1;
    default:
      return q.edit2;
  }
}

// One query of `set` under the active record, the calls of the automaton index's benchmark: its
// time; its answers judged after the clock stopped (none counted for exact lookups).
double run_query(TeraAutoInstant& index, QuerySet set, const std::string& q, long long* answers,
                 long long* within) {
  AceAttach arena;
  double micros = 0;
  if (set == kWords) {
    QueryClock clock;
    int count = 0;
    uint32_t* ids = nullptr;
    benchmark::DoNotOptimize(index.get_infos(q.c_str(), &count, &ids, &arena));
    return clock.micros();
  }
  if (set == kPrefixes) {
    QueryClock clock;
    TeraResult r(q.c_str(), 0, 10, 255, nullptr);
    r.biggest_group = 10;
    must(index.interval(&r, TeraEval::NO_ALIAS, false), "interval");
    micros = clock.micros();
    for (TeraCandGroup* g = r.groups; g; g = g->next)
      for (TeraCand* c = g->cands; c; c = c->next) ++*answers;
    return micros;
  }
  // Unresolved recall candidates carry terminal nodes.
  const int k = set == kPrefixRecall ? 0 : set == kEdit1 ? 1 : 2;
  QueryClock clock;
  TeraResult r(q.c_str(), 0, 10, 255, nullptr);
  must(index.recall(&r, set == kPrefixRecall ? TeraEval::PREFIX : TeraEval::LEVENSHTEIN,
                    TeraEval::REDUNDANT, TeraEval::DONT_RESOLVE, k, -1, nullptr, 100),
       "recall");
  micros = clock.micros();
  judge_answers(
      r, 10,
      [&](uint32_t node) {
        const char* entry = index.forward()->get_string_by_index(node, &arena);
        if (!entry) return false;
        return set == kPrefixRecall ? std::string(entry).compare(0, q.size(), q) == 0
                                    : levenshtein(entry, q) <= k;
      },
      answers, within);
  return micros;
}

void BM_InstantQuerySet(benchmark::State& state) {
  Loaded& l = loaded();
  const auto set = static_cast<QuerySet>(state.range(0));
  const bool cold = state.range(1) != 0;
  const std::vector<std::string>& queries = query_set(set);
  std::vector<double> micros;
  long long answers = 0, within = 0;
  auto warm_record = record(*l.index);
  if (!cold) {
    SnapshotIter it(warm_record.get());
    l.index->activate_snapshot(&it);
    for (const std::string& q : queries) run_query(*l.index, set, q, &answers, &within);
  }
  for (auto _ : state) {
    micros.clear();
    answers = within = 0;
    for (const std::string& q : queries) {
      std::unique_ptr<Snapshot> fresh;
      if (cold) {
        fresh = record(*l.index);
        SnapshotIter it(fresh.get());
        l.index->activate_snapshot(&it);
      }
      micros.push_back(run_query(*l.index, set, q, &answers, &within));
      if (cold) {
        SnapshotIter it(fresh.get());
        l.index->clean_snapshot(&it);
      }
    }
  }
  SnapshotIter it(warm_record.get());
  l.index->clean_snapshot(&it);
  report_latency(state, &micros, within, set == kWords ? -1 : answers);
}
BENCHMARK(BM_InstantQuerySet)
    ->ArgNames({"set", "cold"})
    ->ArgsProduct({{kWords, kPrefixes, kPrefixRecall, kEdit1, kEdit2}, {1, 0}});

}  // namespace

// The record walk over hit lists on a mapped 1M-record base (the seeded five-field record file,
// every field on the EDIT method): 200 queries of a first and a last name, each misspelt once.
//  - BM_AndWalk: the AND walk over the hit lists of both fields' recall candidates (lists made
//    once, rewound by `set_view` per round): input record ids per second (items), promote
//    events per second and time per query;
//  - BM_SetIntersection: the baseline in the same run, `std::set_intersection` of the two
//    fields' record-id vectors (each the sorted union of its candidates' records, expanded
//    before timing), in input record ids per second;
//  - BM_ListsAndWalk and BM_ExpandAndIntersect: both again from the candidates, the lists'
//    making and the vectors' expansion timed too;
//  - BM_TwoFieldQuery: the whole query, both recalls, the lists and the walk, per call.
// Walk and intersection must find the same records; a mismatch aborts the setup.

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
#include "bench/misspell.h"
#include "bench/per_call_timing.h"
#include "bench/record_base.h"
#include "bench/record_file.h"
#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/ace/ace_wrap.h"
#include "kernel/dast/build/dast_base_build.h"
#include "kernel/dast/field/dast_base.h"
#include "kernel/dast/field/dast_field.h"
#include "kernel/dast/field/dast_hitlist.h"
#include "kernel/dast/frame/dast_method.h"
#include "kernel/dime/text/dime_edit_method.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/scan/tera_scan_graph.h"
#include "kernel/tera/text/tera_map.h"

namespace {

constexpr size_t kRecords = 1000000;
constexpr int kQueries = 200;
constexpr int kFields = record_file::kFields;

using record_base::BasePtr;
struct ListRelease {
  void operator()(HitList* l) const { delete l; }
};
using ListPtr = std::unique_ptr<HitList, ListRelease>;

// The AND of two fields' hit lists: a heap per field, a mask bit per field taken by the best
// list of a record. While one field holds nothing, the other cannot match before that field's
// next event: its lists standing on a start skip to it, and its single-id lists get it as
// context start at their ends, so both fields leapfrog over records that cannot match.
class AndWalk {
 public:
  struct Hit {
    uint32_t record;
    int qual[2];
  };

  // Empties both sides, keeping the heaps' storage.
  void clear() {
    for (Side& s : side_) {
      s.heap.clear();
      s.mask = 0;
      s.held = 0;
    }
  }
  void add(int field, HitList* list) { side_[field].heap.push_back({key_of(list), list}); }

  // The records both fields hit into `hits`; the number of promote calls.
  int64_t run(std::vector<Hit>* hits) {
    int64_t events = 0;
    for (Side& s : side_) std::make_heap(s.heap.begin(), s.heap.end(), later);
    for (;;) {
      const uint32_t at = std::min(side_[0].top(), side_[1].top());
      if (at == HitList::kEnd) break;
      for (int f = 0; f < 2; ++f) events += step(side_[f], side_[1 - f], at);
      if (side_[0].held > 0 && side_[1].held > 0) {
        // Both stay held until the next event; an end is pending while a side holds.
        const uint32_t next = std::min(side_[0].top(), side_[1].top());
        for (uint32_t r = at; r < next; ++r) hits->push_back({r, {side_[0].qual, side_[1].qual}});
      }
    }
    return events;
  }

 private:
  // A heap entry keeps the list's first two sort keys beside it, so that the heap's
  // comparisons rarely reach into the lists.
  struct Node {
    uint64_t key;
    HitList* list;
  };
  struct Side {
    std::vector<Node> heap;
    uint64_t mask = 0;
    int held = 0;
    int qual = 0;
    uint32_t top() const { return heap.empty() ? HitList::kEnd : heap.front().list->pos; }
  };

  // `pos` ascending, then `end` descending (ends before starts), as `HitList::cmp` begins.
  static uint64_t key_of(const HitList* l) {
    return static_cast<uint64_t>(l->pos) << 32 | static_cast<uint32_t>(~l->end);
  }
  // `HitList::cmp`'s order.
  static bool later(const Node& a, const Node& b) {
    if (a.key != b.key) return a.key > b.key;
    return HitList::cmp(a.list, b.list) > 0;
  }

  // Moves the top of `heap` down to its place: one pass instead of a pop and a push.
  static void sift_top(std::vector<Node>& heap) {
    const size_t n = heap.size();
    const Node moving = heap[0];
    size_t i = 0;
    for (size_t child; (child = 2 * i + 1) < n; i = child) {
      if (child + 1 < n && later(heap[child], heap[child + 1])) ++child;
      if (!later(moving, heap[child])) break;
      heap[i] = heap[child];
    }
    heap[i] = moving;
  }

  static int64_t step(Side& me, const Side& other, uint32_t at) {
    int64_t events = 0;
    const uint32_t next = other.top();
    while (!me.heap.empty() && me.heap.front().list->pos == at) {
      HitList* list = me.heap.front().list;
      if (other.held == 0 && next > at && list->end != HitList::kEnd) {
        uint32_t to = next;
        list->skip(&to);
        events += 2;
      } else {
        uint32_t ctx = other.held > 0 ? at : next;
        const int change = list->promote(&me.mask, &ctx);
        ++events;
        me.held += change;
        if (change > 0) me.qual = list->qual;
      }
      if (list->pos == HitList::kEnd) {
        me.heap.front() = me.heap.back();
        me.heap.pop_back();
        if (me.heap.empty()) break;
      } else {
        me.heap.front().key = key_of(list);
      }
      sift_top(me.heap);
    }
    return events;
  }

  Side side_[2];
};

struct Query {
  std::string text[2];
  std::unique_ptr<TeraScanGraph> graph[2];
  // The candidates' lists, field 0 first; `split` of them belong to field 0.
  std::vector<ListPtr> lists;
  size_t split = 0;
  std::vector<uint32_t> records[2];  // each field's sorted union of its candidates' records
  size_t matches = 0;
};

struct World {
  std::string dir;
  BasePtr base;
  std::vector<Query> queries;
  size_t input_ids = 0;  // record ids of every query's candidates, both fields
};

BasePtr build(const std::string& dir) {
  return record_base::build(dir, kRecords);
}

// Calls `take(cand, quality)` for every listed candidate of the graph.
template <class Take>
void each_cand(const TeraScanGraph& g, Take take) {
  for (int n = 0; n < g.get_num_nodes(); ++n)
    for (const TeraScanGraph::Edge* e = g.get_node(n)->edges; e; e = e->next)
      for (const TeraCandGroup* group = e->result ? e->result->groups : nullptr; group;
           group = group->next)
        for (const TeraCand* c = group->cands; c; c = c->next)
          if (!c->is_frequent()) take(c, group->qual);
}

// The hit lists of both fields' candidates into `lists` (field 0 first) and the walk over
// them: the number of promote calls.
int64_t walk(const DastBase& base, TeraScanGraph* const graph[2], std::vector<ListPtr>* lists,
             std::vector<AndWalk::Hit>* hits) {
  AndWalk w;
  for (int f = 0; f < 2; ++f) {
    const DastBaseField& field = *base.get_base_field(f);
    each_cand(*graph[f], [&](const TeraCand* c, int qual) {
      int count = 0;
      ListPtr l(field.create_hitlist(&count, c, qual, 1, 1, f, 0, 0));
      if (!l) return;
      l->seq = static_cast<uint32_t>(lists->size() + 1);
      w.add(f, l.get());
      lists->push_back(std::move(l));
    });
  }
  return w.run(hits);
}

// The records of one field's candidates, sorted and distinct.
std::vector<uint32_t> expand(const TeraScanGraph& g) {
  std::vector<uint32_t> out;
  each_cand(g, [&](const TeraCand* c, int) {
    const uint32_t* ids = nullptr;
    const int n = c->get(&ids);
    for (int i = 0; ids && i < n; ++i) out.push_back(ids[i] + c->incr_shift);
  });
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

World& world() {
  static World w = [] {
    World out;
    out.dir = (bench_dir::run() / "pl_dast_hitlist_bench").string();
    std::filesystem::remove_all(out.dir);
    std::filesystem::create_directories(out.dir);
    out.base = build(out.dir);
    if (!out.base) return out;
    std::mt19937 rng(73);
    AceAttach arena;
    while (out.queries.size() < kQueries) {
      const uint32_t source = 1 + static_cast<uint32_t>(rng() % kRecords);
      Query q;
      bool ok = true;
      for (int f = 0; f < 2 && ok; ++f, arena.release()) {
        const char* s = out.base->get_base_field(f)->get_string_by_recordid(
            source, nullptr, nullptr, &arena, static_cast<int>(AliasDisplay::ALL));
        std::string v = s ? s : "";
        v = v.substr(0, v.find('|'));
        ok = v.size() >= 5;
        if (ok) q.text[f] = misspell(v, 1, false, rng);
      }
      if (!ok) continue;
      for (int f = 0; f < 2; ++f) {
        q.graph[f].reset(out.base->get_base_field(f)->full_scan_resolve(
            DastOptions::APPROX, q.text[f].c_str(), nullptr, 0, 0, nullptr));
        if (!q.graph[f]) std::abort();
        q.records[f] = expand(*q.graph[f]);
      }
      TeraScanGraph* graphs[2] = {q.graph[0].get(), q.graph[1].get()};
      std::vector<AndWalk::Hit> hits;
      walk(*out.base, graphs, &q.lists, &hits);
      for (const ListPtr& l : q.lists) q.split += l->slot == 0;
      std::vector<uint32_t> both;
      std::set_intersection(q.records[0].begin(), q.records[0].end(), q.records[1].begin(),
                            q.records[1].end(), std::back_inserter(both));
      if (both.size() != hits.size()) std::abort();
      for (size_t i = 0; i < hits.size(); ++i)
        if (hits[i].record != both[i]) std::abort();
      q.matches = both.size();
      out.input_ids += q.records[0].size() + q.records[1].size();
      out.queries.push_back(std::move(q));
    }
    return out;
  }();
  return w;
}

void BM_AndWalk(benchmark::State& state) {
  World& w = world();
  if (!w.base) return state.SkipWithError("base build failed");
  std::vector<AndWalk::Hit> hits;
  AndWalk walker;
  int64_t events = 0;
  size_t matches = 0;
  for (auto _ : state) {
    for (Query& q : w.queries) {
      hits.clear();
      walker.clear();
      for (size_t i = 0; i < q.lists.size(); ++i) {
        q.lists[i]->set_view(0, HitList::kEnd);
        walker.add(i < q.split ? 0 : 1, q.lists[i].get());
      }
      events += walker.run(&hits);
      matches += hits.size();
    }
  }
  benchmark::DoNotOptimize(matches);
  const double rounds = static_cast<double>(state.iterations());
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(w.input_ids));
  state.counters["events_per_s"] =
      benchmark::Counter(static_cast<double>(events), benchmark::Counter::kIsRate);
  state.counters["events_per_query"] = static_cast<double>(events) / rounds / kQueries;
  state.counters["time_per_query"] = benchmark::Counter(
      rounds * kQueries, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["ids_per_query"] = static_cast<double>(w.input_ids) / kQueries;
  state.counters["matches_per_query"] = static_cast<double>(matches) / rounds / kQueries;
}
BENCHMARK(BM_AndWalk)->Unit(benchmark::kMillisecond);

// Input ids per second, and the time of one query of the set.
void count_queries(benchmark::State& state, const World& w) {
  const double rounds = static_cast<double>(state.iterations());
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(w.input_ids));
  state.counters["time_per_query"] = benchmark::Counter(
      rounds * kQueries, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_ListsAndWalk(benchmark::State& state) {
  World& w = world();
  if (!w.base) return state.SkipWithError("base build failed");
  std::vector<AndWalk::Hit> hits;
  std::vector<ListPtr> lists;
  size_t matches = 0;
  for (auto _ : state)
    for (const Query& q : w.queries) {
      TeraScanGraph* graphs[2] = {q.graph[0].get(), q.graph[1].get()};
      hits.clear();
      lists.clear();
      walk(*w.base, graphs, &lists, &hits);
      matches += hits.size();
    }
  benchmark::DoNotOptimize(matches);
  count_queries(state, w);
}
BENCHMARK(BM_ListsAndWalk)->Unit(benchmark::kMillisecond);

void BM_SetIntersection(benchmark::State& state) {
  World& w = world();
  if (!w.base) return state.SkipWithError("base build failed");
  std::vector<uint32_t> both;
  size_t matches = 0;
  for (auto _ : state)
    for (const Query& q : w.queries) {
      both.clear();
      std::set_intersection(q.records[0].begin(), q.records[0].end(), q.records[1].begin(),
                            q.records[1].end(), std::back_inserter(both));
      matches += both.size();
    }
  benchmark::DoNotOptimize(matches);
  count_queries(state, w);
}
BENCHMARK(BM_SetIntersection)->Unit(benchmark::kMillisecond);

void BM_ExpandAndIntersect(benchmark::State& state) {
  World& w = world();
  if (!w.base) return state.SkipWithError("base build failed");
  std::vector<uint32_t> both;
  size_t matches = 0;
  for (auto _ : state)
    for (const Query& q : w.queries) {
      const std::vector<uint32_t> a = expand(*q.graph[0]), b = expand(*q.graph[1]);
      both.clear();
      std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(both));
      matches += both.size();
    }
  benchmark::DoNotOptimize(matches);
  count_queries(state, w);
}
BENCHMARK(BM_ExpandAndIntersect)->Unit(benchmark::kMillisecond);

// The whole two-field query: both recalls, the lists and the walk.
void BM_TwoFieldQuery(benchmark::State& state) {
  World& w = world();
  if (!w.base) return state.SkipWithError("base build failed");
  std::vector<AndWalk::Hit> hits;
  timed(state, w.queries.size(), [&](size_t i) {
    const Query& q = w.queries[i];
    std::unique_ptr<TeraScanGraph> g[2];
    for (int f = 0; f < 2; ++f)
      g[f].reset(w.base->get_base_field(f)->full_scan_resolve(
          DastOptions::APPROX, q.text[f].c_str(), nullptr, 0, 0, nullptr));
    TeraScanGraph* graphs[2] = {g[0].get(), g[1].get()};
    std::vector<ListPtr> lists;
    hits.clear();
    walk(*w.base, graphs, &lists, &hits);
    benchmark::DoNotOptimize(hits.size());
  });
}
BENCHMARK(BM_TwoFieldQuery)->Unit(benchmark::kMillisecond);

}  // namespace

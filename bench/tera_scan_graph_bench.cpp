// Per-query work around scans: splitting a twelve-word query, deduplicating a graph over it
// (every span of up to three words holding 50 candidates drawn from 200 record ids) and the
// covered union of two such graphs.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>

#include "kernel/tera/scan/tera_scan_graph.h"
#include "kernel/tera/scan/tera_scan_split.h"
#include "kernel/tera/text/tera_map.h"

namespace {

// Passed to the splitter and to each graph's constructor, so both work on the same text. Its word
// count sets how many edges make_graph builds.
const char* kQuery = "main street north twelve west park lane old town hall square east";

void BM_SplitQuery(benchmark::State& state) {
  const TeraMap* map = TeraMap::get_nospace_map();
  for (auto _ : state) {
    // Constructed anew in each iteration, so the time covers building and destroying the result;
    // one item is one whole query.
    TeraSplitter::Result split(kQuery, TeraSplitter::kBlankSeparates, map, nullptr, nullptr);
    benchmark::DoNotOptimize(split.num_nodes);
  }
  state.SetItemsProcessed(state.iterations());
}

// A graph over the query's word gaps; `seed` varies the candidates.
TeraScanGraph* make_graph(const TeraSplitter::Result& split, unsigned seed, int* cands) {
  // The caller owns the returned graph. The count in cands restarts at zero on each call, so it
  // describes one graph however many iterations build one.
  auto* g = new TeraScanGraph(0, kQuery, 128, 100000, 255, 0);
  g->init(&split, 0, 0);
  std::mt19937 rng(seed);
  *cands = 0;
  // An edge from s to t spans t - s words, at most three, and fewer near the end. With 13 nodes
  // that makes 12 + 11 + 10 = 33 edges and 33 * 50 = 1650 candidates.
  for (int s = 0; s + 1 < g->num_nodes; ++s)
    for (int t = s + 1; t < g->num_nodes && t <= s + 3; ++t) {
      TeraScanGraph::Edge* e = g->create_edge(s, t, "q", 0, 0, 0);
      // With 50 draws from only 200 ids, ids repeat across overlapping edges and often within one,
      // which gives deduplication real work. Qualities fall in 128 to 255.
      for (int k = 0; k < 50; ++k, ++*cands)
        e->add_cand(128 + static_cast<int>(rng() % 128),
                    new TeraCand(static_cast<uint32_t>(rng() % 200), "c"));
    }
  return g;
}

void BM_GraphDedup(benchmark::State& state) {
  TeraSplitter::Result split(kQuery, TeraSplitter::kBlankSeparates, TeraMap::get_nospace_map(),
                             nullptr, nullptr);
  int cands = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Deduplication changes the graph, so each iteration needs a fresh one, built off the clock.
    // The fixed seed makes them all alike, and the last count holds for every iteration.
    TeraScanGraph* g = make_graph(split, 5, &cands);
    state.ResumeTiming();
    g->dedup_resolved(state.range(0) != 0);
    benchmark::DoNotOptimize(g->get_num_candidates());
    state.PauseTiming();
    delete g;
    // Resumed before the body ends, because the benchmark loop stops the timer itself on leaving
    // and expects it to be running.
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * cands);
}

void BM_GraphMergeNodes(benchmark::State& state) {
  TeraSplitter::Result split(kQuery, TeraSplitter::kBlankSeparates, TeraMap::get_nospace_map(),
                             nullptr, nullptr);
  int cands = 0, more = 0;
  for (auto _ : state) {
    state.PauseTiming();
    TeraScanGraph* a = make_graph(split, 5, &cands);
    // Same split but another seed: the two graphs have the same spans and differ in their
    // candidates.
    TeraScanGraph* b = make_graph(split, 6, &more);
    state.ResumeTiming();
    a->merge_nodes(b);
    benchmark::DoNotOptimize(a->num_nodes);
    state.PauseTiming();
    delete a;
    state.ResumeTiming();
  }
  // Input candidates of both graphs count as items, not those left after the union.
  state.SetItemsProcessed(state.iterations() * (cands + more));
}

}  // namespace

BENCHMARK(BM_SplitQuery);
// 0: plain deduplication, 1: longer spans preferred.
BENCHMARK(BM_GraphDedup)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GraphMergeNodes)->Unit(benchmark::kMicrosecond);

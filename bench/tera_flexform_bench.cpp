// Free-form evaluation of a six-word query against three fields: every span of up to two words
// of every field holds 20 candidates of 50 records each (out of 100,000), a tenth of them as
// ranges; the third field is cached and secondary. Items are record events of the sweep.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "kernel/tera/scan/tera_flexform.h"
#include "kernel/tera/scan/tera_scan_graph.h"

namespace {

const char* kQuery = "main street north twelve west park";
const int kPositions[] = {0, 5, 12, 18, 25, 30, 34};

struct Setup {
  Setup() : graph(TeraScanGraph::CHAR_POSITIONS, kQuery, 128, 100000, 255, 9) {
    graph.init(7);
    // Fixed query and fields: a setup they refuse leaves nothing to evaluate.
    bool ok = true;
    for (int i = 0; i < 7; ++i) ok = ok && graph.set_char_pos(i, kPositions[i]) >= 0;
    ok = ok && config.set_num_fields(3) >= 0;
    for (int f = 0; f < 3; ++f) ok = ok && config.set_field_weight(f, 10 - 3 * f) >= 0;
    ok = ok && config.set_field_mandatory(0, true) >= 0 &&
         config.set_field_secondary(2, true) >= 0 && config.set_field_mandatory(2, true) >= 0 &&
         cache.init(100000) >= 0;
    if (!ok) std::abort();
    std::mt19937 rng(11);
    for (int s = 0; s < 6; ++s)
      for (int t = s + 1; t <= s + 2 && t <= 6; ++t)
        for (int f = 0; f < 3; ++f) {
          TeraScanGraph::Edge* e = graph.create_edge(s, t, "q", f, 0, 0);
          TeraResult* r = e->get_result();
          for (int k = 0; k < 20; ++k) {
            std::vector<uint32_t> ids;
            if (k % 10 == 0) {
              auto a = static_cast<uint32_t>(rng() % 99000);
              ids = {0, a, a + 1 + static_cast<uint32_t>(rng() % 1000)};
              events += 2;
            } else {
              std::set<uint32_t> set;
              while (set.size() < 50) set.insert(static_cast<uint32_t>(rng() % 100000));
              ids.assign(set.begin(), set.end());
              events += 50;
            }
            auto* copy = r->arena.arena.alloc_array<uint32_t>(static_cast<int64_t>(ids.size()));
            std::copy(ids.begin(), ids.end(), copy);
            e->add_cand(128 + static_cast<int>(rng() % 128),
                        new TeraCand(static_cast<int>(ids.size()), copy, "c"));
          }
        }
    if (cache.cache_graph(&graph, 2) < 0) std::abort();
  }
  TeraScanGraph graph;
  TeraFlexConfig config;
  TeraFlexCache cache;
  int64_t events = 0;
};

const char* name(uint32_t, AceAttach*) {
  return "r";
}

void BM_FlexEvaluate(benchmark::State& state) {
  Setup setup;
  auto hook = [](uint32_t r, AceAttach* a) { return name(r, a); };
  for (auto _ : state) {
    TeraFlexForm form(&setup.config);
    if (form.init(&setup.graph, 0) < 0) return state.SkipWithError("init");
    if (state.range(0) && form.add_cache(&setup.cache, 2) < 0)
      return state.SkipWithError("add_cache");
    TeraResult result("q", 1, 100, 255, nullptr);
    benchmark::DoNotOptimize(form.evaluate(&result, hook));
  }
  state.SetItemsProcessed(state.iterations() * setup.events);
}
BENCHMARK(BM_FlexEvaluate)->Arg(0)->Arg(1);

}  // namespace

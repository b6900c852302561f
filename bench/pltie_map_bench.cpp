// Per-call cost of the map commands: `TeraMap::compare` and `TeraMap::normalize` of seeded word
// pairs from the installed word lists through Tcl_EvalObjv (words prepared once) beside the
// direct `TeraMap` calls on the same map in the same run. The map is the debug map, the one
// the scripts' fixtures use.
#include <benchmark/benchmark.h>
#include <tcl.h>

#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/pltie_bench_interp.h"
#include "installed_words.h"
#include "interface/pltie/pltie_init.h"
#include "interface/pltie/tie_map.h"
#include "kernel/ace/ace_attach.h"
#include "kernel/tera/text/tera_map.h"
#include "support/tie/tie_interp.h"

namespace {

using pltie_bench::package_interp;

// Number of pairs prepared. The loops wrap around after the last, so the iteration count need not
// match it.
constexpr int kPairs = 1024;

struct Pair {
  std::string a, b;
};

// Built once and shared by the four benchmarks, so the commands and the direct calls see the same
// words in the same order. The word list must not be empty, as its size is the divisor of the
// draws. A word can occur in several pairs, or twice in one.
const std::vector<Pair>& pairs() {
  static const std::vector<Pair> p = [] {
    const std::vector<std::string>& words = installed_words();
    std::mt19937 rng(152);
    std::vector<Pair> out;
    for (int i = 0; i < kPairs; ++i)
      out.push_back({words[rng() % words.size()], words[rng() % words.size()]});
    return out;
  }();
  return p;
}

// One prepared command per pair: name, map handle and the words.
struct Commands {
  // Without two, the second word is left out, as normalize takes a single one.
  Commands(const char* name, bool two) {
    Tcl_Interp* in = package_interp();
    if (Tcl_Eval(in, "get_debug_map") != TCL_OK) throw std::runtime_error("no debug map");
    // The handle is copied, because the interpreter's result is overwritten by the next command.
    std::string handle = Tcl_GetStringResult(in);
    for (const Pair& p : pairs()) {
      std::vector<Tcl_Obj*> objv = {Tcl_NewStringObj(name, -1),
                                    Tcl_NewStringObj(handle.c_str(), -1),
                                    Tcl_NewStringObj(p.a.c_str(), -1)};
      if (two) objv.push_back(Tcl_NewStringObj(p.b.c_str(), -1));
      // A new Tcl object starts with a count of zero. This reference keeps the word alive when an
      // evaluation drops its own, so the same objects serve on each pass.
      for (Tcl_Obj* o : objv) Tcl_IncrRefCount(o);
      calls.push_back(objv);
    }
  }
  std::vector<std::vector<Tcl_Obj*>> calls;
};

void eval_loop(benchmark::State& state, const Commands& commands) {
  Tcl_Interp* interp = package_interp();
  size_t i = 0;
  for (auto _ : state) {
    const std::vector<Tcl_Obj*>& objv = commands.calls[i++ % commands.calls.size()];
    if (Tcl_EvalObjv(interp, static_cast<int>(objv.size()), objv.data(), 0) != TCL_OK) {
      state.SkipWithError(Tcl_GetStringResult(interp));
      // SkipWithError does not leave the loop by itself, so the break is needed.
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_PltieCompare(benchmark::State& state) {
  // Static, so the words are prepared once even when the library calls this function several times
  // to settle the iteration count.
  static const Commands commands("TeraMap::compare", true);
  eval_loop(state, commands);
}

void BM_DirectCompare(benchmark::State& state) {
  const TeraMap* map = tie_debug_map();
  const std::vector<Pair>& p = pairs();
  size_t i = 0;
  for (auto _ : state) {
    const Pair& pair = p[i++ % p.size()];
    benchmark::DoNotOptimize(map->compare(pair.a.c_str(), pair.b.c_str(), false));
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_PltieNormalize(benchmark::State& state) {
  static const Commands commands("TeraMap::normalize", false);
  eval_loop(state, commands);
}

void BM_DirectNormalize(benchmark::State& state) {
  const TeraMap* map = tie_debug_map();
  const std::vector<Pair>& p = pairs();
  size_t i = 0;
  for (auto _ : state) {
    // A new arena per call frees the normalized text at the end of the iteration, and its
    // construction and release are part of the measured time.
    AceAttach arena;
    benchmark::DoNotOptimize(map->normalize(p[i++ % p.size()].a.c_str(), false, &arena));
  }
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_PltieCompare);
BENCHMARK(BM_DirectCompare);
BENCHMARK(BM_PltieNormalize);
BENCHMARK(BM_DirectNormalize);

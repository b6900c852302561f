// Per-call cost of the Tcl package's commands: `TeraResult::num_cands` through the command
// anatomy (table row, handle, registry check, timer, result) beside the direct kernel call and a
// bare object command doing the same registry lookup; the registry lookup with 100,000 live
// handles; and `TeraResult::list` of a 1,000-candidate result beside a hand-written loop building
// the same list; a combination's `DastCombination::get_sum_weights` and a free-form
// configuration's `DareFlexConfig::set_output_weight` and the process-wide
// `DastParallelResource::get_multifield_eval_parts` beside the direct reads and calls. The
// interpreter comes from tie_create_interp and every call goes through Tcl_EvalObjv with words
// prepared once.
#include <benchmark/benchmark.h>
#include <tcl.h>

#include <cstdint>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/pltie_bench_interp.h"
#include "interface/pltie/pltie_init.h"
#include "interface/pltie/tie_combination.h"
#include "interface/pltie/tie_flexform.h"
#include "interface/pltie/tie_result.h"
#include "kernel/ace/ace_input.h"
#include "kernel/dare/model/dare_combination.h"
#include "kernel/dare/model/dare_flex_config.h"
#include "kernel/dast/field/dast_base.h"
#include "kernel/dast/frame/dast_parallel.h"
#include "kernel/tera/result/tera_result.h"
#include "support/tie/tie_interp.h"
#include "support/tie/tie_registry.h"
#include "support/tie/tie_types.h"

namespace {

using pltie_bench::package_interp;

// Prepared words, one reference each (the stub table must be started: package_interp).
struct Words {
  explicit Words(std::vector<std::string> texts) {
    package_interp();
    for (const std::string& t : texts) {
      objv.push_back(Tcl_NewStringObj(t.c_str(), -1));
      Tcl_IncrRefCount(objv.back());
    }
  }
  ~Words() {
    for (Tcl_Obj* o : objv) Tcl_DecrRefCount(o);
  }
  std::vector<Tcl_Obj*> objv;
};

std::string handle_of(const void* p) {
  return std::to_string(tie_handle_of(p));
}

// The same lookup and answer without the anatomy.
int bare_num_cands(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  Tcl_WideInt handle;
  if (objc != 2 || Tcl_GetWideIntFromObj(interp, objv[1], &handle) != TCL_OK) return TCL_ERROR;
  auto* r = static_cast<TeraResult*>(tie_lookup(handle, tie_type_name<TeraResult*>()));
  if (!r) return TCL_ERROR;
  Tcl_SetObjResult(interp, Tcl_NewIntObj(r->get_num_cands()));
  return TCL_OK;
}

TeraResult* filled(int n) {
  auto* r = new TeraResult("bench", 0, n, 255, nullptr);
  for (int i = 0; i < n; ++i) {
    const char* text = r->arena.arena.attach(("cand" + std::to_string(i)).c_str());
    r->add(100 + i % 50, new TeraCand(static_cast<uint32_t>(i), text));
  }
  return r;
}

void eval_loop(benchmark::State& state, Words& words) {
  Tcl_Interp* interp = package_interp();
  for (auto _ : state) {
    if (Tcl_EvalObjv(interp, static_cast<int>(words.objv.size()), words.objv.data(), 0) != TCL_OK) {
      state.SkipWithError(Tcl_GetStringResult(interp));
      break;
    }
    benchmark::DoNotOptimize(Tcl_GetObjResult(interp));
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_PltieNumCands(benchmark::State& state) {
  std::unique_ptr<TeraResult> r(filled(10));
  tie_declare(tie_type_name<TeraResult*>(), r.get());
  Words words({"TeraResult::num_cands", handle_of(r.get())});
  eval_loop(state, words);
  tie_erase(r.get());
}

void BM_BareNumCands(benchmark::State& state) {
  Tcl_CreateObjCommand(package_interp(), "bare_num_cands", bare_num_cands, nullptr, nullptr);
  std::unique_ptr<TeraResult> r(filled(10));
  tie_declare(tie_type_name<TeraResult*>(), r.get());
  Words words({"bare_num_cands", handle_of(r.get())});
  eval_loop(state, words);
  tie_erase(r.get());
}

void BM_DirectNumCands(benchmark::State& state) {
  std::unique_ptr<TeraResult> r(filled(10));
  for (auto _ : state) benchmark::DoNotOptimize(r->get_num_cands());
  state.SetItemsProcessed(state.iterations());
}

// tie_lookup of random handles among `state.range(0)` live ones.
void BM_HandleLookup(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  std::vector<char> objects(static_cast<size_t>(n) * 16);
  std::vector<int64_t> handles;
  for (int i = 0; i < n; ++i) {
    tie_declare(tie_type_name<TeraResult*>(), &objects[static_cast<size_t>(i) * 16]);
    handles.push_back(tie_handle_of(&objects[static_cast<size_t>(i) * 16]));
  }
  std::shuffle(handles.begin(), handles.end(), std::mt19937(3));
  size_t at = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(tie_lookup(handles[at], "P10TeraResult"));
    if (++at == handles.size()) at = 0;
  }
  state.SetItemsProcessed(state.iterations());
  for (int64_t h : handles) tie_erase(tie_object(h));
}

void BM_PltieList(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  Tcl_Interp* interp = package_interp();
  for (auto _ : state) {
    state.PauseTiming();
    TeraResult* r = filled(n);
    tie_declare(tie_type_name<TeraResult*>(), r);
    Words words({"TeraResult::list", handle_of(r)});
    state.ResumeTiming();
    if (Tcl_EvalObjv(interp, 2, words.objv.data(), 0) != TCL_OK) {
      state.SkipWithError(Tcl_GetStringResult(interp));
      break;
    }
    Tcl_ResetResult(interp);
  }
  state.SetItemsProcessed(state.iterations() * n);
}

// The same list built by a plain loop, and the result deleted, without any command.
void BM_HandList(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  Tcl_Interp* interp = package_interp();
  for (auto _ : state) {
    state.PauseTiming();
    TeraResult* r = filled(n);
    state.ResumeTiming();
    r->high_first();
    Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
    for (const TeraCandGroup& g : r->group_list())
      for (const TeraCand& c : g) {
        Tcl_Obj* info = Tcl_NewWideIntObj(c.info);
        Tcl_Obj* items[3] = {Tcl_NewStringObj(c.shown_string(), -1), Tcl_NewIntObj(g.qual),
                             Tcl_NewListObj(1, &info)};
        Tcl_ListObjAppendElement(nullptr, list, Tcl_NewListObj(3, items));
      }
    delete r;
    Tcl_SetObjResult(interp, list);
    Tcl_ResetResult(interp);
  }
  state.SetItemsProcessed(state.iterations() * n);
}

// A combination of three weighted fields.
std::unique_ptr<DastCombination> three_fields() {
  const int weights[] = {100, 50, 0};
  return std::make_unique<DastCombination>(7, 3, weights, 190, 50, 100, -1, -1);
}

void BM_PltieSumWeights(benchmark::State& state) {
  std::unique_ptr<DastCombination> c = three_fields();
  tie_declare(tie_type_name<DastCombination*>(), c.get());
  Words words({"DastCombination::get_sum_weights", handle_of(c.get())});
  eval_loop(state, words);
  tie_erase(c.get());
}

// What the command reads: the fixed-form part's sum, -1 in free form.
void BM_DirectSumWeights(benchmark::State& state) {
  std::unique_ptr<DastCombination> c = three_fields();
  for (auto _ : state) {
    benchmark::DoNotOptimize(c.get());
    benchmark::DoNotOptimize(c->type == DastCombination::FLEX_FORM ? -1
                                                                   : c->fixedConfig.totalWeight);
  }
  state.SetItemsProcessed(state.iterations());
}

// A free-form configuration whose second output field is B_CITY, read from a template block.
std::unique_ptr<DareFlexConfig> two_outputs() {
  const char* names[] = {"B_NAME", "B_CITY"};
  static DastBase base(2, names, nullptr, nullptr, nullptr, "utf-8", 0, 0, nullptr, 0, 0);
  char block[] = "FF_FIELDS\t{\nB_NAME\t{}\nB_CITY\t{}\n}\n";
  AceBufferInput input(block);
  auto f = std::make_unique<DareFlexConfig>(190, 65, 2500, -1);
  if (f->configure(&input, &base, nullptr, nullptr) < 0) throw std::runtime_error("block");
  return f;
}

void BM_PltieSetOutputWeight(benchmark::State& state) {
  std::unique_ptr<DareFlexConfig> f = two_outputs();
  tie_declare(tie_type_name<DareFlexConfig*>(), f.get());
  Words words({"DareFlexConfig::set_output_weight", handle_of(f.get()), "B_CITY", "40"});
  eval_loop(state, words);
  tie_erase(f.get());
}

void BM_DirectSetOutputWeight(benchmark::State& state) {
  std::unique_ptr<DareFlexConfig> f = two_outputs();
  for (auto _ : state) benchmark::DoNotOptimize(f->set_output_weight("B_CITY", 40));
  state.SetItemsProcessed(state.iterations());
}

// A getter without object: the anatomy alone around one atomic read.
void BM_PltieGetEvalParts(benchmark::State& state) {
  Words words({"DastParallelResource::get_multifield_eval_parts"});
  eval_loop(state, words);
}

void BM_DirectGetEvalParts(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(DastParallelResource::get_multifield_eval_parts());
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_PltieNumCands);
BENCHMARK(BM_BareNumCands);
BENCHMARK(BM_DirectNumCands);
BENCHMARK(BM_HandleLookup)->Arg(100000);
BENCHMARK(BM_PltieList)->Arg(1000);
BENCHMARK(BM_HandList)->Arg(1000);
BENCHMARK(BM_PltieSumWeights);
BENCHMARK(BM_DirectSumWeights);
BENCHMARK(BM_PltieSetOutputWeight);
BENCHMARK(BM_DirectSetOutputWeight);
BENCHMARK(BM_PltieGetEvalParts);
BENCHMARK(BM_DirectGetEvalParts);

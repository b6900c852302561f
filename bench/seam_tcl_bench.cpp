// Per-call cost of a Tcl session hook through the engine (query lists built, session declared,
// the hook's answer looked up and erased, leak check) against a bare Tcl_EvalObjv of the same
// four words with lists built once, in the same run. The hook returns a prepared result's
// handle both times; the difference is the engine's own overhead.
#include <benchmark/benchmark.h>
#include <tcl.h>

#include <cstdint>

#include "kernel/dare/dare_multi_query.h"
#include "kernel/dare/dare_result.h"
#include "support/seam/tie_engine.h"
#include "support/tie/tie_registry.h"
#include "support/tie/tie_types.h"

namespace {

DastResult prepared(4, 0, 0, 10);

// bench_result: the prepared result's handle, entered again (the engine erases it each call).
int cmd_result(ClientData, Tcl_Interp* interp, int, Tcl_Obj* const[]) {
  tie_declare(tie_type_name<DastResult*>(), &prepared);
  Tcl_SetObjResult(interp, Tcl_NewWideIntObj(reinterpret_cast<intptr_t>(&prepared)));
  return TCL_OK;
}

struct Setup {
  Setup() : interp(TieEngine::create_interp()) {
    Tcl_InitStubs(interp, "8.6", 0);
    Tcl_CreateObjCommand(interp, "bench_result", cmd_result, nullptr, nullptr);
    Tcl_EvalEx(interp,
               "proc hook {session queries modes} { bench_result }",
               -1, TCL_EVAL_GLOBAL);
  }
  Tcl_Interp* interp;
};

Setup& setup() {
  static Setup s;
  return s;
}

const char* queries[] = {"john", "smith", "main street", "berlin"};
const char* modes[] = {"approx", "exact", "approx", "detect3"};
char session_object = 0;  // the engine only registers the session's address

void BM_TieSessionHook(benchmark::State& state) {
  TieEngine engine(setup().interp);
  DareMultiQuery query(4, queries, modes);
  auto* session = reinterpret_cast<DastSession*>(&session_object);
  for (auto _ : state) {
    DastResult* r = engine.session_hook(session, &query, "hook");
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_TieBareEvalObjv(benchmark::State& state) {
  Tcl_Interp* interp = setup().interp;
  Tcl_Obj* q = Tcl_NewListObj(0, nullptr);
  Tcl_Obj* m = Tcl_NewListObj(0, nullptr);
  for (int i = 0; i < 4; ++i) {
    Tcl_ListObjAppendElement(nullptr, q, Tcl_NewStringObj(queries[i], -1));
    Tcl_ListObjAppendElement(nullptr, m, Tcl_NewStringObj(modes[i], -1));
  }
  Tcl_Obj* objv[4] = {Tcl_NewStringObj("hook", -1),
                      Tcl_NewWideIntObj(reinterpret_cast<intptr_t>(&session_object)), q, m};
  for (Tcl_Obj* o : objv) Tcl_IncrRefCount(o);
  for (auto _ : state) {
    if (Tcl_EvalObjv(interp, 4, objv, TCL_EVAL_GLOBAL | TCL_EVAL_INVOKE) != TCL_OK) {
      state.SkipWithError(Tcl_GetStringResult(interp));
      break;
    }
    Tcl_WideInt handle = 0;
    Tcl_GetWideIntFromObj(nullptr, Tcl_GetObjResult(interp), &handle);
    benchmark::DoNotOptimize(handle);
  }
  for (Tcl_Obj* o : objv) Tcl_DecrRefCount(o);
  tie_erase(&prepared);
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_TieSessionHook);
BENCHMARK(BM_TieBareEvalObjv);

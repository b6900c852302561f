// The public scripting host beside the engine it forwards to, in one run: a Tcl session hook
// that answers a new result (a bare procedure over a command of the benchmark's) called through
// `PellimarScripting::session_hook` into a public result object, and through
// `TieEngine::session_hook` on the same interpreter and session, its result deleted likewise;
// and `init_engine` of a Tcl engine (median over the repetitions).

#include <benchmark/benchmark.h>
#include <tcl.h>

#include <memory>

#include "bench/record_base.h"
#include "interface/plcpp/pl_state.h"
#include "kernel/dare/model/dare_multi_query.h"
#include "kernel/dare/result/dare_result.h"
#include "kernel/dare/session/dare_session.h"
#include "pellimar/pl_manager.h"
#include "pellimar/pl_script.h"
#include "pellimar/pl_session.h"
#include "pellimar/pl_session_result.h"
#include "support/seam/tie_engine.h"
#include "support/tie/tie_registry.h"
#include "support/tie/tie_types.h"

namespace {

// bench_result: a new result's handle, as a hook that searched would answer.
int cmd_result(ClientData, Tcl_Interp* interp, int, Tcl_Obj* const[]) {
  auto* result = new DastResult(3, 0, 0, 10);
  tie_declare(tie_type_name<DastResult*>(), result);
  Tcl_SetObjResult(interp, Tcl_NewWideIntObj(tie_handle_of(result)));
  return TCL_OK;
}

struct World : record_base::SessionBase {
  PellimarScripting scripting;
  PellimarManager mgr;
  PellimarSession session;
  bool ready = false;
};

World& world() {
  static World w;
  static const bool opened = [] {
    if (!w.open("pl_plcpp_script_bench", 2000)) return false;
    if (w.scripting.init(nullptr, nullptr) != 0) return false;
    Tcl_Interp* interp = w.scripting.get_interp();
    Tcl_InitStubs(interp, "8.6", 0);
    Tcl_CreateObjCommand(interp, "bench_result", cmd_result, nullptr, nullptr);
    Tcl_EvalEx(interp, "proc hook {session queries modes} { bench_result }", -1, TCL_EVAL_GLOBAL);
    if (w.scripting.init_engine(nullptr, 0, "/opt/s/bin/k/libpellimar.so", "/tmp", nullptr, 0, 0,
                                nullptr, nullptr, nullptr) != 0)
      return false;
    if (w.mgr.get_state()->sessions.add_template("t", w.tmpl->clone(false, nullptr).release(),
                                                 false) < 1)
      return false;
    w.ready = w.mgr.get_session(w.mgr.create_session("t", 0), &w.session) == 0;
    return w.ready;
  }();
  (void)opened;
  return w;
}

const char* queries[] = {"john", "smith", "berlin"};
const char* modes[] = {"approx", "exact", "approx"};

void BM_PublicSessionHook(benchmark::State& state) {
  World& w = world();
  if (!w.ready) return state.SkipWithError("setup failed");
  PellimarSessionResult r;
  for (auto _ : state) {
    if (w.scripting.session_hook(&w.session, 3, queries, modes, &r, "hook") != 0)
      return state.SkipWithError("hook failed");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PublicSessionHook);

void BM_EngineSessionHook(benchmark::State& state) {
  World& w = world();
  if (!w.ready) return state.SkipWithError("setup failed");
  TieEngine engine(w.scripting.get_interp());
  DastSession* session = w.session.get_session();
  std::unique_ptr<DastResult> held;
  for (auto _ : state) {
    const DareMultiQuery query(3, queries, modes);
    held.reset(engine.session_hook(session, &query, "hook"));
    if (!held) return state.SkipWithError("hook failed");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EngineSessionHook);

void BM_InitTclEngine(benchmark::State& state) {
  World& w = world();
  if (!w.ready) return state.SkipWithError("setup failed");
  PellimarScripting other;
  if (other.init(nullptr, nullptr) != 0) return state.SkipWithError("no interpreter");
  for (auto _ : state) {
    if (other.init_engine(nullptr, 0, "/opt/s/bin/k/libpellimar.so", "/tmp", nullptr, 0, 0, nullptr,
                          nullptr, nullptr) != 0)
      return state.SkipWithError("init_engine failed");
    state.PauseTiming();
    other.close_engine();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_InitTclEngine)->Iterations(100)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

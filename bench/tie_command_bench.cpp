// Per-call cost of a Tcl command with three arguments and two options run through the command
// framework (handle, option reset, conversions, result) against a bare object command doing
// the same conversions by hand. Both are called through Tcl_EvalObjv with prepared words.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "bench/tie_bare_command.h"
#include "support/tie/tie_command.h"
#include "tests/support/tie/tie_test_interp.h"

namespace {

// The command, the option targets and the options are statics: the first call constructs them,
// later calls pay only for the call itself. For the words of `run` the sum is 7 + 2 + 3 + 4 + 3 =
// 19 (2.5 truncated to 2, then the lengths of "text" and "abc"), the same value `bare_cmd`
// returns.
int framework_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  static TieCommand command("bench_framework");
  return tie_run(command, cd, interp, objc, objv, [&](TieHandle& h) {
    static int count = 15;
    static TypeOption<int> count_opt(15, &count, "-count", &command.options);
    h.opt("-count", &count_opt);
    static const char* label = "none";
    static TypeOption<const char*> label_opt("none", &label, "-label", &command.options);
    h.opt("-label", &label_opt);
    int a = h.arg("a", TieHandle::kRequired, 0);
    double b = h.arg("b", TieHandle::kRequired, 0.0);
    const char* c = h.arg("c", TieHandle::kRequired, static_cast<const char*>(nullptr));
    // Has to come before the sum: the default of c is null, and std::strlen must not be given it.
    if (h.done()) return h.error;
    return h.result(a + static_cast<int>(b) + count +
                    static_cast<int>(std::strlen(c) + std::strlen(label)));
  });
}

void run(benchmark::State& state, const char* name, Tcl_ObjCmdProc* proc) {
  TieTestInterp tcl;
  Tcl_CreateObjCommand(tcl.interp, name, proc, nullptr, nullptr);
  // The first word is the name just registered, since Tcl_EvalObjv looks the command up by it.
  const char* words[] = {name, "-count", "3", "7", "2.5", "text", "-label", "abc"};
  std::vector<Tcl_Obj*> objv;
  for (const char* w : words) {
    Tcl_Obj* o = Tcl_NewStringObj(w, -1);
    // A new object has a reference count of zero, so an evaluation could free it; this reference
    // keeps one set of words alive for all iterations.
    Tcl_IncrRefCount(o);
    objv.push_back(o);
  }
  for (auto _ : state) {
    if (Tcl_EvalObjv(tcl.interp, static_cast<int>(objv.size()), objv.data(), 0) != TCL_OK) {
      state.SkipWithError(Tcl_GetStringResult(tcl.interp));
      break;
    }
    benchmark::DoNotOptimize(Tcl_GetObjResult(tcl.interp));
  }
  state.SetItemsProcessed(state.iterations());
  // Also reached after a failed call, because the loop is left with break.
  for (Tcl_Obj* o : objv) Tcl_DecrRefCount(o);
}

void BM_TieFrameworkCommand(benchmark::State& state) {
  run(state, "bench_framework", framework_cmd);
}
void BM_TieBareCommand(benchmark::State& state) {
  run(state, "bench_bare", tie_bench::bare_cmd);
}

}  // namespace

BENCHMARK(BM_TieFrameworkCommand);
BENCHMARK(BM_TieBareCommand);

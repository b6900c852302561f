// Per-call cost of a Tcl session hook through the engine (query lists built, session declared,
// the hook's answer looked up and erased, leak check) against a bare Tcl_EvalObjv of the same
// four words with lists built once, in the same run. The hook returns a prepared result's
// handle both times; the difference is the engine's own overhead. Likewise a Tcl transform's
// `code` (one-line procedure) against a bare evaluation of the same two words. A TIE query's
// `compare` with a one-line cmp procedure against a bare evaluation of the same five words
// (the candidate set per call in both) and the kernel's own scorer on the same candidates; a
// Tcl alias generator's call against a bare evaluation of its four words.
#include <benchmark/benchmark.h>
#include <tcl.h>

#include <cstdint>

#include "kernel/ace/ace_attach.h"
#include "kernel/dare/model/dare_multi_query.h"
#include "kernel/dare/result/dare_result.h"
#include "kernel/dast/alias/dast_alias_gen.h"
#include "kernel/dast/frame/dast_options.h"
#include "kernel/dast/instant/dast_instant_aliases.h"
#include "kernel/tera/result/tera_query.h"
#include "kernel/tera/score/tera_eval.h"
#include "kernel/tera/text/tera_map.h"
#include "support/seam/tie_alias_gen.h"
#include "support/seam/tie_engine.h"
#include "support/seam/tie_method.h"
#include "support/seam/tie_transform.h"
#include "support/tie/tie_registry.h"
#include "support/tie/tie_types.h"

namespace {

// Static, so the hook benchmarks must not delete the result they get back, and one object serves
// every call.
DastResult prepared(4, 0, 0, 10);

// bench_result: the prepared result's handle, entered again (the engine erases it each call).
int cmd_result(ClientData, Tcl_Interp* interp, int, Tcl_Obj* const[]) {
  // Also runs in the bare loop, where nothing erases the entry between calls; BM_TieBareEvalObjv
  // therefore erases it once at its end.
  tie_declare(tie_type_name<DastResult*>(), &prepared);
  Tcl_SetObjResult(interp, Tcl_NewWideIntObj(tie_handle_of(&prepared)));
  return TCL_OK;
}

// Holds the one interpreter in which the command and the four procedures are defined; they exist
// only after the constructor has run.
struct Setup {
  Setup() : interp(TieEngine::create_interp()) {
    // In a build with Tcl stubs this fills the table that later Tcl calls go through, so it has to
    // come before Tcl_CreateObjCommand.
    Tcl_InitStubs(interp, "8.6", 0);
    Tcl_CreateObjCommand(interp, "bench_result", cmd_result, nullptr, nullptr);
    // The bodies do next to nothing, so the time measured is mostly the call. A procedure returns
    // its last command's result: hook hands on the handle from bench_result, and cmp gives 3 for
    // "Bob".
    Tcl_EvalEx(interp,
               "proc hook {session queries modes} { bench_result }\n"
               "proc upper {text} { string toupper $text }\n"
               "proc cmp {mode map q c} { string length $c }\n"
               "proc nick {result name} { return 0 }",
               -1, TCL_EVAL_GLOBAL);
  }
  Tcl_Interp* interp;
};

// Built at the first call and shared afterwards. Benchmarks that ignore the return value call it
// just to have the procedures defined.
Setup& setup() {
  static Setup s;
  return s;
}

// Paired by index with modes; both need the four entries that the query and the list loop below
// count on.
const char* queries[] = {"john", "smith", "main street", "berlin"};
const char* modes[] = {"approx", "exact", "approx", "detect3"};
char session_object = 0;  // the engine only registers the session's address

void BM_TieSessionHook(benchmark::State& state) {
  TieEngine engine(setup().interp);
  DareMultiQuery query(4, queries, modes);
  // One char lies behind this pointer, so it may be passed on as an address but not dereferenced.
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
  // New Tcl objects start with a count of zero; without a reference of our own, an evaluation
  // could free the words before the next iteration uses them.
  for (Tcl_Obj* o : objv) Tcl_IncrRefCount(o);
  for (auto _ : state) {
    if (Tcl_EvalObjv(interp, 4, objv, TCL_EVAL_GLOBAL | TCL_EVAL_INVOKE) != TCL_OK) {
      state.SkipWithError(Tcl_GetStringResult(interp));
      // SkipWithError does not leave the loop by itself; breaking out instead of returning still
      // releases the words below.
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

const char* words[] = {"Robert", "main street", "Mueller", "berlin"};

void BM_TieTransformCode(benchmark::State& state) {
  setup();
  TieTransform transform("upper");
  transform.init();
  AceAttach arena;
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(transform.code(words[i++ & 3], &arena));
    // i is already incremented here, so the arena is emptied after calls 1024, 2048 and so on,
    // which bounds its growth at little cost per call.
    if ((i & 1023) == 0) arena.release();
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_TieBareTransformEval(benchmark::State& state) {
  Tcl_Interp* interp = setup().interp;
  AceAttach arena;
  Tcl_Obj* command = Tcl_NewStringObj("upper", -1);
  // Held for the whole loop, which lets Tcl keep the resolved command cached in this object.
  Tcl_IncrRefCount(command);
  size_t i = 0;
  for (auto _ : state) {
    Tcl_Obj* input = Tcl_NewStringObj(words[i++ & 3], -1);
    Tcl_IncrRefCount(input);
    Tcl_Obj* objv[2] = {command, input};
    Tcl_EvalObjv(interp, 2, objv, TCL_EVAL_GLOBAL);
    Tcl_DecrRefCount(input);
    // The string belongs to the interpreter's result and lasts only until the next evaluation
    // replaces it, so it is taken within the same iteration.
    benchmark::DoNotOptimize(arena.attach(Tcl_GetStringResult(interp)));
    if ((i & 1023) == 0) arena.release();
  }
  Tcl_DecrRefCount(command);
  state.SetItemsProcessed(state.iterations());
}

const char* candidates[] = {"Robert", "Roberta", "Bob", "Rupert"};

void BM_TieQueryCompare(benchmark::State& state) {
  setup();
  TieMethod method;
  method.init(TeraMap::get_nospace_map());
  if (method.configure_recall_options("-cmp cmp") < 0) return state.SkipWithError("options");
  // Made once outside the loop so that only compare is timed; declared after method, it is also
  // destroyed before it.
  TeraQueryRef q = method.eval(DastOptions::APPROX, "Robert", nullptr);
  size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(q->compare(candidates[i++ & 3]));
  state.SetItemsProcessed(state.iterations());
}

void BM_TieBareCompareEval(benchmark::State& state) {
  Tcl_Interp* interp = setup().interp;
  // The words follow cmp's parameters mode, map, q and c. The procedure reads only c, so any mode
  // word will do. Slot 4 is filled per call, which is why the reference loops stop at 4.
  Tcl_Obj* objv[5] = {Tcl_NewStringObj("cmp", -1), Tcl_NewStringObj("?", -1),
                      Tcl_NewWideIntObj(reinterpret_cast<intptr_t>(TeraMap::get_nospace_map())),
                      Tcl_NewStringObj("Robert", -1), nullptr};
  for (int k = 0; k < 4; ++k) Tcl_IncrRefCount(objv[k]);
  size_t i = 0;
  for (auto _ : state) {
    objv[4] = Tcl_NewStringObj(candidates[i++ & 3], -1);
    Tcl_IncrRefCount(objv[4]);
    Tcl_EvalObjv(interp, 5, objv, TCL_EVAL_GLOBAL);
    Tcl_DecrRefCount(objv[4]);
    int value = 0;
    Tcl_GetIntFromObj(nullptr, Tcl_GetObjResult(interp), &value);
    benchmark::DoNotOptimize(value);
  }
  for (int k = 0; k < 4; ++k) Tcl_DecrRefCount(objv[k]);
  state.SetItemsProcessed(state.iterations());
}

// Needs no setup(), since no Tcl is involved.
void BM_StandardQueryCompare(benchmark::State& state) {
  TeraStandardQuery q("Robert", TeraEval::LEVENSHTEIN, TeraEval::MAXIMUM,
                      TeraMap::get_nospace_map(), 0);
  size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(q.compare(candidates[i++ & 3]));
  state.SetItemsProcessed(state.iterations());
}

void BM_TieGenerateAliases(benchmark::State& state) {
  setup();
  auto gen = DastAliasScriptingGenerator::factory("", "nick");
  if (!gen) {
    state.SkipWithError("no Tcl generator");
    return;
  }
  size_t i = 0;
  for (auto _ : state) {
    // A new result per call keeps one call's aliases out of the next; its construction is part of
    // the measured time.
    DastAliasResult result;
    benchmark::DoNotOptimize(gen->generate_aliases(candidates[i++ & 3], &result, nullptr));
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_TieBareGenerateEval(benchmark::State& state) {
  Tcl_Interp* interp = setup().interp;
  DastAliasResult result;
  Tcl_Obj* objv[3] = {Tcl_NewStringObj("nick", -1), nullptr, nullptr};
  Tcl_IncrRefCount(objv[0]);
  size_t i = 0;
  for (auto _ : state) {
    // The address travels as an integer; nick ignores it and returns 0, so one result can serve
    // the whole loop.
    objv[1] = Tcl_NewWideIntObj(reinterpret_cast<intptr_t>(&result));
    objv[2] = Tcl_NewStringObj(candidates[i++ & 3], -1);
    Tcl_IncrRefCount(objv[1]);
    Tcl_IncrRefCount(objv[2]);
    Tcl_EvalObjv(interp, 3, objv, TCL_EVAL_GLOBAL);
    Tcl_DecrRefCount(objv[1]);
    Tcl_DecrRefCount(objv[2]);
  }
  Tcl_DecrRefCount(objv[0]);
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

// Benchmarks run in the order registered here, but a filter can make any of them the first, so
// each one that needs the procedures calls setup() itself.
BENCHMARK(BM_TieQueryCompare);
BENCHMARK(BM_TieBareCompareEval);
BENCHMARK(BM_StandardQueryCompare);
BENCHMARK(BM_TieGenerateAliases);
BENCHMARK(BM_TieBareGenerateEval);
BENCHMARK(BM_TieSessionHook);
BENCHMARK(BM_TieBareEvalObjv);
BENCHMARK(BM_TieTransformCode);
BENCHMARK(BM_TieBareTransformEval);

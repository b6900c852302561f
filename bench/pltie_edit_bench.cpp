// Per-call cost of the edit index commands over the installed word lists: `TeraEdit::recall` of
// 1000 seeded misspellings at 1 and 2 edits followed by `TeraResult::list`, through
// Tcl_EvalObjv (words prepared once), beside the direct `TeraEdit::recall` on the same index in
// the same run (median and 99th percentile per query); and `TeraEdit::make` from the word-list
// file beside the direct build from the same file. The map is the debug map.
#include <benchmark/benchmark.h>
#include <tcl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/installed_words.h"
#include "bench/misspell.h"
#include "bench/per_call_timing.h"
#include "bench/pltie_bench_interp.h"
#include "interface/pltie/pltie_init.h"
#include "interface/pltie/tie_map.h"
#include "interface/pltie/tie_result.h"
#include "kernel/ace/ace_input.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/tera/index/tera_edit.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/store/tera_reader.h"
#include "support/tie/tie_interp.h"
#include "support/tie/tie_registry.h"

namespace {

using pltie_bench::eval;
using pltie_bench::package_interp;
using pltie_bench::word_file;

constexpr int kOptions = TeraEval::TRANSPOSE;

// The index the script builds, and the kernel object behind its handle.
struct Index {
  Index() {
    handle = eval("TeraEdit [get_debug_map]");
    eval("TeraEdit::make " + handle + " " + word_file());
    kernel = static_cast<const TeraEdit*>(tie_lookup(std::stoll(handle), "P8TeraEdit"));
    if (!kernel) throw std::runtime_error("no index");
  }
  std::string handle;
  const TeraEdit* kernel;
};

const Index& index() {
  static const Index built;
  return built;
}

const std::vector<Misspelling>& misspellings(int edits) {
  static std::vector<Misspelling> lists[3];
  std::vector<Misspelling>& out = lists[edits];
  if (out.empty())
    out = misspellings_of(installed_words(), 1000, edits, true, kOptions,
                          [](int quality) { return std::max(1, quality); });
  return out;
}

// One prepared recall per misspelling: the command's words and the list command's name.
struct Recalls {
  explicit Recalls(int edits) {
    for (const Misspelling& m : misspellings(edits)) {
      std::vector<Tcl_Obj*> objv;
      for (const std::string& w :
           {std::string("TeraEdit::recall"), index().handle, std::string("-model"),
            std::string("MAXIMUM"), std::string("-transpose"), std::string("-min_value"),
            std::to_string(m.min_value), m.text}) {
        objv.push_back(Tcl_NewStringObj(w.data(), static_cast<int>(w.size())));
        Tcl_IncrRefCount(objv.back());
      }
      calls.push_back(objv);
    }
    list = Tcl_NewStringObj("TeraResult::list", -1);
    Tcl_IncrRefCount(list);
  }
  std::vector<std::vector<Tcl_Obj*>> calls;
  Tcl_Obj* list;
};

const Recalls& recalls(int edits) {
  static std::unique_ptr<Recalls> made[3];
  if (!made[edits]) made[edits] = std::make_unique<Recalls>(edits);
  return *made[edits];
}

}  // namespace

// Recall and list through the package.
void BM_PltieEditRecall(benchmark::State& state) {
  const Recalls& r = recalls(static_cast<int>(state.range(0)));
  Tcl_Interp* in = package_interp();
  bool failed = false;
  timed(state, r.calls.size(), [&](size_t i) {
    const std::vector<Tcl_Obj*>& objv = r.calls[i];
    if (Tcl_EvalObjv(in, static_cast<int>(objv.size()), objv.data(), 0) != TCL_OK) {
      failed = true;
      return;
    }
    Tcl_Obj* list[2] = {r.list, Tcl_GetObjResult(in)};
    Tcl_IncrRefCount(list[1]);
    if (Tcl_EvalObjv(in, 2, list, 0) != TCL_OK) failed = true;
    Tcl_DecrRefCount(list[1]);
  });
  if (failed) state.SkipWithError(Tcl_GetStringResult(in));
}
BENCHMARK(BM_PltieEditRecall)->DenseRange(1, 2)->ArgName("edits")->Unit(benchmark::kMillisecond);

// The same recalls straight on the index, with the command's limits.
void BM_DirectEditRecall(benchmark::State& state) {
  const std::vector<Misspelling>& queries = misspellings(static_cast<int>(state.range(0)));
  const TeraEdit* e = index().kernel;
  bool failed = false;
  timed(state, queries.size(), [&](size_t i) {
    TeraResult result(queries[i].text.c_str(), queries[i].min_value, 250, 100, nullptr);
    if (e->recall(&result, TeraEval::LEVENSHTEIN, TeraEval::MAXIMUM, 0, 0, kOptions, 50, nullptr) <
        0)
      failed = true;
    benchmark::DoNotOptimize(result.get_num_cands());
  });
  if (failed) state.SkipWithError("recall");
}
BENCHMARK(BM_DirectEditRecall)->DenseRange(1, 2)->ArgName("edits")->Unit(benchmark::kMillisecond);

// The direct recalls turned into the list form as `TeraResult::list` does: what of the
// package's figure is the list, not the command.
void BM_DirectEditRecallListed(benchmark::State& state) {
  const std::vector<Misspelling>& queries = misspellings(static_cast<int>(state.range(0)));
  const TeraEdit* e = index().kernel;
  bool failed = false;
  timed(state, queries.size(), [&](size_t i) {
    auto* result = new TeraResult(queries[i].text.c_str(), queries[i].min_value, 250, 100, nullptr);
    if (e->recall(result, TeraEval::LEVENSHTEIN, TeraEval::MAXIMUM, 0, 0, kOptions, 50, nullptr) <
        0)
      failed = true;
    Tcl_Obj* list = result2list(result, 0);
    Tcl_IncrRefCount(list);
    Tcl_DecrRefCount(list);
  });
  if (failed) state.SkipWithError("recall");
}
BENCHMARK(BM_DirectEditRecallListed)
    ->DenseRange(1, 2)
    ->ArgName("edits")
    ->Unit(benchmark::kMillisecond);

// The build from the word-list file through the package.
void BM_PltieEditMake(benchmark::State& state) {
  const std::string handle = eval("TeraEdit [get_debug_map]");
  const std::string make = "TeraEdit::make " + handle + " " + word_file();
  for (auto _ : state) eval(make);
  eval("~TeraEdit " + handle);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(installed_words().size()));
}
BENCHMARK(BM_PltieEditMake)->Unit(benchmark::kMillisecond)->Iterations(3);

// The same build straight from the file, into one index as the command's loop does.
void BM_DirectEditMake(benchmark::State& state) {
  TeraEdit e(tie_debug_map(), nullptr);
  for (auto _ : state) {
    AceFileInput input(word_file().c_str(), 100000);
    TeraStandardReader reader(&input, 16);
    if (e.make(&reader, nullptr, 0, 0, 0, 0, nullptr, nullptr) < 0) state.SkipWithError("make");
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(installed_words().size()));
}
BENCHMARK(BM_DirectEditMake)->Unit(benchmark::kMillisecond)->Iterations(3);

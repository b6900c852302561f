// The session commands of the Tcl package beside the kernel calls they make, in one run, on the
// mapped 1M-record base of the session benchmarks loaded through a load description by
// `DareDataManager::load`:
//  - BM_TclSearchList and BM_KernelSearchWalk: `DastSession::search` + `DastResult::list` of
//    three misspelt fields (1,000 seeded queries) through Tcl_EvalObjv with words prepared once,
//    beside `DastSession::search` and a C++ walk copying every value of the result; counters
//    median_us and p99_us;
//  - BM_TclList and BM_KernelCopyWalk: `DastResult::list` alone of a result of 100 suggestions of
//    5 fields and 50 alternatives beside a walk that copies the same strings (BM_KernelCopyWalkEnd:
//    and then deletes the result, as the list command does);
//  - BM_TclSessionCycle and BM_KernelSessionCycle: `create_session` + `destroy_session`;
//  - BM_TclCount and BM_KernelCount: `DastSession::count` of CITY over the whole context (arg 0)
//    and after a select of FIRST (arg 1), the result freed;
//  - BM_TclGetRow and BM_KernelGetRow: `DastSession::get_row` of a 100-record page of the
//    context sorted by LAST and CITY, the result freed;
//  - BM_TclCountList and BM_KernelCountWalk: `DastResult::list` alone of a count result of every
//    value of LAST (arg 0), of 250 candidates (arg 1) and of a cached copy of the latter (arg 2),
//    beside a walk that copies the same values and deletes the result; counter ns_per_value;
//  - BM_TclAccessorWalk: the same 100-suggestion result as BM_TclList read through the
//    accessors (every suggestion, its five field strings, the 50 alternatives and their
//    strings), per accessor call (compare BM_TieFrameworkCommand of tie_command_bench);
//  - BM_TclGroupSuggs/BM_KernelGroupSuggs and BM_TclDedupSuggs/BM_KernelDedupSuggs: the
//    commands on 10,000 suggestions of 100 values of field 0, the result copied and freed
//    outside the timing;
//  - BM_TclTeaserGenerate and BM_KernelTeaserGenerate: a teaser of a 300-byte text with 5
//    registered words;
//  - BM_TclThinCommand and BM_KernelThinCall: `get_field_weight` (arg 0),
//    `get_field_properties` (arg 1) and `set_min_conf` (arg 2) per call, beside
//    BM_TclBareCommand, the bare three-argument command of tie_command_bench, in the same
//    interpreter and run;
//  - BM_TclSetGlobals20 and BM_KernelSetGlobals20: `set_globals` with a 20-field weight list.

#include <benchmark/benchmark.h>
#include <tcl.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/pltie_bench_interp.h"
#include "bench/record_base.h"
#include "bench/tie_bare_command.h"
#include "interface/pltie/tie_map.h"
#include "kernel/ace/ace_attach.h"
#include "kernel/dare/model/dare_multi_query.h"
#include "kernel/dare/result/dare_record.h"
#include "kernel/dare/result/dare_result.h"
#include "kernel/dare/result/dare_result_array.h"
#include "kernel/dare/session/dare_session.h"
#include "kernel/dare/session/dare_session_manager.h"
#include "kernel/dast/frame/dast_options.h"
#include "kernel/tera/scan/tera_teaser.h"
#include "support/tie/tie_registry.h"

namespace {

using pltie_bench::eval;
using pltie_bench::package_interp;

constexpr size_t kRecords = 1000000;
constexpr int kQueries = 1000;

struct World : record_base::SessionBase {
  std::vector<std::array<std::string, 3>> queries;
  DastSessionManager* manager = nullptr;  // the script's, through its handle
  std::string manager_handle;
  bool loaded = false;
};

World& world() {
  static World w;
  static const bool opened = [] {
    if (!w.open("pl_pltie_session_bench", kRecords)) return false;
    std::mt19937 rng(95);
    AceAttach arena;
    for (int q = 0; q < kQueries; ++q, arena.release())
      w.queries.push_back(record_base::misspelt_fields(*w.base, 1 + rng() % kRecords, rng, &arena));
    const std::string set = w.dir + "/set";
    std::filesystem::create_directories(set);
    if (!record_base::write_load_set(w.dir, set)) return false;
    eval("set dm [DareDataManager -rep [AceReporter -handler list]]");
    w.manager_handle = eval("set sm [DastSessionManager -timeout 60]");
    if (eval("DareDataManager::load $dm people.ldb {" + set + "} {" + set + "} 0 $sm 0") != "0")
      return false;
    w.manager = static_cast<DastSessionManager*>(
        tie_lookup(std::stoll(w.manager_handle), "P18DastSessionManager"));
    w.loaded = w.manager != nullptr;
    return w.loaded;
  }();
  (void)opened;
  return w;
}

double since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
}

void report_latency(benchmark::State& state, std::vector<double>* us) {
  if (us->empty()) return;
  std::sort(us->begin(), us->end());
  state.counters["median_us"] = (*us)[us->size() / 2];
  state.counters["p99_us"] = (*us)[std::min(us->size() - 1, us->size() * 99 / 100)];
}

// A command's words, one reference each.
struct Words {
  explicit Words(std::vector<Tcl_Obj*> words) : objv(std::move(words)) {
    for (Tcl_Obj* o : objv) Tcl_IncrRefCount(o);
  }
  ~Words() {
    for (Tcl_Obj* o : objv) Tcl_DecrRefCount(o);
  }
  int run() {
    return Tcl_EvalObjv(package_interp(), static_cast<int>(objv.size()), objv.data(),
                        TCL_EVAL_GLOBAL);
  }
  std::vector<Tcl_Obj*> objv;
};

Tcl_Obj* word(const std::string& text) {
  return Tcl_NewStringObj(text.c_str(), static_cast<int>(text.size()));
}

Tcl_Obj* three(const std::array<std::string, 3>& v) {
  Tcl_Obj* items[3] = {word(v[0]), word(v[1]), word(v[2])};
  return Tcl_NewListObj(3, items);
}

// Every value of the result copied out, as a host program reads it.
int64_t copy_walk(const DastResult* r, std::vector<std::string>* out) {
  out->clear();
  int64_t n = r->get_size_context() + r->get_alt_field() + r->get_category();
  out->emplace_back(r->get_reason());
  out->emplace_back(r->get_rule());
  for (int f = 0; f < r->get_num_fields(); ++f) {
    const DastStatus* st = r->get_field_status(f);
    out->emplace_back(st->get_field_name());
    out->emplace_back(st->get_string());
    n += st->get_status() + st->get_mode() + st->get_best_qual() + st->get_num_records();
    for (int k = 0; k < r->get_num_alts(f); ++k) {
      const DastCandidate* c = r->get_alt(f, k);
      out->emplace_back(c->get_rep());
      n += c->get_quality() + c->get_status() + c->get_num_hits();
    }
  }
  for (int k = 0; k < r->get_num_suggs(); ++k) {
    const DastSuggestion* s = r->get_sugg(k);
    const DastRecord* rec = s->get_record();
    n += s->get_record_id() + s->get_quality();
    out->emplace_back(s->get_record_info() ? s->get_record_info() : "");
    for (int i = 0; rec && i < rec->get_num_fields(); ++i) {
      out->emplace_back(rec->get_field(i) ? rec->get_field(i) : "");
      n += rec->get_field_quality(i);
    }
  }
  return n + static_cast<int64_t>(out->size());
}

void BM_TclSearchList(benchmark::State& state) {
  World& w = world();
  if (!w.loaded) return state.SkipWithError("data set failed");
  const std::string handle = eval(
      "DastSessionManager::get_session $sm [DastSessionManager::create_session $sm default 0]");
  std::vector<std::unique_ptr<Words>> searches;
  for (const auto& q : w.queries)
    searches.push_back(std::make_unique<Words>(
        std::vector<Tcl_Obj*>{word("DastSession::search"), word(handle), three(q),
                              three({"APPROX", "APPROX", "APPROX"})}));
  Tcl_Interp* in = package_interp();
  std::vector<double> us;
  size_t q = 0;
  int64_t read = 0;
  for (auto _ : state) {
    Words& search = *searches[q++ % searches.size()];
    const auto t0 = std::chrono::steady_clock::now();
    if (search.run() != TCL_OK) return state.SkipWithError(Tcl_GetStringResult(in));
    Words list({word("DastResult::list"), Tcl_GetObjResult(in)});
    if (list.run() != TCL_OK) return state.SkipWithError(Tcl_GetStringResult(in));
    int n = 0;
    Tcl_ListObjLength(nullptr, Tcl_GetObjResult(in), &n);
    read += n;
    us.push_back(since(t0));
  }
  benchmark::DoNotOptimize(read);
  report_latency(state, &us);
}
BENCHMARK(BM_TclSearchList)->Iterations(kQueries)->Unit(benchmark::kMicrosecond);

void BM_KernelSearchWalk(benchmark::State& state) {
  World& w = world();
  if (!w.loaded) return state.SkipWithError("data set failed");
  DastSession* s =
      w.manager->get_session(w.manager->create_session("default", false, nullptr), nullptr);
  if (!s) return state.SkipWithError("no session");
  std::vector<double> us;
  std::vector<std::string> copied;
  size_t q = 0;
  int64_t read = 0;
  const char* modes[] = {"APPROX", "APPROX", "APPROX"};
  for (auto _ : state) {
    const auto& v = w.queries[q++ % w.queries.size()];
    const char* queries[] = {v[0].c_str(), v[1].c_str(), v[2].c_str()};
    const auto t0 = std::chrono::steady_clock::now();
    const DareMultiQuery query(3, queries, modes);
    std::unique_ptr<DastResult> r = s->search(&query, 0, nullptr);
    if (r) read += copy_walk(r.get(), &copied);
    us.push_back(since(t0));
  }
  benchmark::DoNotOptimize(read);
  report_latency(state, &us);
}
BENCHMARK(BM_KernelSearchWalk)->Iterations(kQueries)->Unit(benchmark::kMicrosecond);

// A result of 100 suggestions of 5 fields with field qualities and 50 alternatives of field 0.
std::unique_ptr<DastResult> big_result() {
  auto r = std::make_unique<DastResult>(5, 0, 255, 100);
  DastSuggestion* suggs = dast_array_new<DastSuggestion>(100);
  for (int i = 0; i < 100; ++i) {
    auto* record = new DastRecord(5);
    for (int f = 0; f < 5; ++f) {
      (void)record->set_string(f, "a value of a field");  // in range: cannot fail
      (void)record->set_quality(f, 200);
    }
    (void)record->set_quality(255 - i);
    suggs[i].record = record;
    suggs[i].record_id = static_cast<uint32_t>(i + 1);
  }
  (void)r->set_current_suggs(100, suggs);
  DastCandidate* alts = dast_array_new<DastCandidate>(50);
  for (int i = 0; i < 50; ++i) alts[i].set(250 - i, "candidate", DastStatus::GREEN, i);
  (void)r->set_field_alts(50, alts, 0, 1);
  return r;
}

void BM_TclList(benchmark::State& state) {
  Tcl_Interp* in = package_interp();
  const std::unique_ptr<DastResult> model = big_result();
  int64_t read = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto* r = new DastResult(*model, 0, -1);
    tie_declare("P10DastResult", r);
    Words list({word("DastResult::list"), word(std::to_string(tie_handle_of(r)))});
    state.ResumeTiming();
    if (list.run() != TCL_OK) return state.SkipWithError(Tcl_GetStringResult(in));
    int n = 0;
    Tcl_ListObjLength(nullptr, Tcl_GetObjResult(in), &n);
    read += n;
    state.PauseTiming();
    Tcl_ResetResult(in);
    state.ResumeTiming();
  }
  benchmark::DoNotOptimize(read);
}
BENCHMARK(BM_TclList)->Unit(benchmark::kMicrosecond);

void BM_KernelCopyWalk(benchmark::State& state) {
  const std::unique_ptr<DastResult> r = big_result();
  std::vector<std::string> copied;
  int64_t read = 0;
  for (auto _ : state) read += copy_walk(r.get(), &copied);
  benchmark::DoNotOptimize(read);
}
BENCHMARK(BM_KernelCopyWalk)->Unit(benchmark::kMicrosecond);

// The same walk followed by the result's deletion, which `DastResult::list` does too.
void BM_KernelCopyWalkEnd(benchmark::State& state) {
  const std::unique_ptr<DastResult> model = big_result();
  std::vector<std::string> copied;
  int64_t read = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto* r = new DastResult(*model, 0, -1);
    state.ResumeTiming();
    read += copy_walk(r, &copied);
    delete r;
  }
  benchmark::DoNotOptimize(read);
}
BENCHMARK(BM_KernelCopyWalkEnd)->Unit(benchmark::kMicrosecond);

void BM_TclSessionCycle(benchmark::State& state) {
  World& w = world();
  if (!w.loaded) return state.SkipWithError("data set failed");
  Tcl_Interp* in = package_interp();
  Words create({word("DastSessionManager::create_session"), word(w.manager_handle), word("default"),
                word("0")});
  for (auto _ : state) {
    if (create.run() != TCL_OK) return state.SkipWithError(Tcl_GetStringResult(in));
    Words destroy({word("DastSessionManager::destroy_session"), word(w.manager_handle),
                   Tcl_GetObjResult(in)});
    if (destroy.run() != TCL_OK) return state.SkipWithError(Tcl_GetStringResult(in));
  }
}
BENCHMARK(BM_TclSessionCycle)->Unit(benchmark::kMicrosecond);

void BM_KernelSessionCycle(benchmark::State& state) {
  World& w = world();
  if (!w.loaded) return state.SkipWithError("data set failed");
  for (auto _ : state) {
    const int id = w.manager->create_session("default", false, AceReporter::use_default());
    (void)w.manager->destroy_session(id);  // measured, not checked
  }
}
BENCHMARK(BM_KernelSessionCycle)->Unit(benchmark::kMicrosecond);

// A new session of the manager: its handle, and its object for the kernel side. With `select`
// its context is narrowed to the records of one FIRST prefix.
std::string bench_session(World& w, bool select, DastSession** object) {
  const std::string handle = eval(
      "DastSessionManager::get_session $sm [DastSessionManager::create_session $sm default 0]");
  *object = static_cast<DastSession*>(tie_lookup(std::stoll(handle), "P11DastSession"));
  if (select) {
    const std::string prefix = w.queries[0][0].substr(0, 2);
    eval("DastSession::update " + handle + " FIRST {" + prefix + "} COMPLETE");
    eval("DastSession::select " + handle + " FIRST");
  }
  return handle;
}

// Runs `words` (a command that returns a result) and frees the result; false on an error.
bool run_and_free(Words* words) {
  Tcl_Interp* in = package_interp();
  if (words->run() != TCL_OK) return false;
  Words end({word("~DastResult"), Tcl_GetObjResult(in)});
  return end.run() == TCL_OK;
}

void BM_TclCount(benchmark::State& state) {
  World& w = world();
  if (!w.loaded) return state.SkipWithError("data set failed");
  DastSession* s = nullptr;
  const std::string handle = bench_session(w, state.range(0) != 0, &s);
  Words count({word("DastSession::count"), word(handle), word("CITY"), word(""), word("EMPTY")});
  for (auto _ : state)
    if (!run_and_free(&count)) return state.SkipWithError(Tcl_GetStringResult(package_interp()));
}
BENCHMARK(BM_TclCount)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_KernelCount(benchmark::State& state) {
  World& w = world();
  if (!w.loaded) return state.SkipWithError("data set failed");
  DastSession* s = nullptr;
  bench_session(w, state.range(0) != 0, &s);
  if (!s) return state.SkipWithError("no session");
  DastSession::CountRequest request;
  request.query = "";
  request.mode = DastOptions::EMPTY;
  request.relation = "SUM";
  request.enforce_groups = -1;
  request.remove_empty = true;
  for (auto _ : state)
    if (!s->count("CITY", request, nullptr)) return state.SkipWithError("count failed");
}
BENCHMARK(BM_KernelCount)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_TclGetRow(benchmark::State& state) {
  World& w = world();
  if (!w.loaded) return state.SkipWithError("data set failed");
  DastSession* s = nullptr;
  const std::string handle = bench_session(w, false, &s);
  Words rows({word("DastSession::get_row"), word(handle), word(""), word("-sort_field"),
              word("LAST CITY"), word("-to"), word("100")});
  for (auto _ : state)
    if (!run_and_free(&rows)) return state.SkipWithError(Tcl_GetStringResult(package_interp()));
}
BENCHMARK(BM_TclGetRow)->Unit(benchmark::kMicrosecond);

void BM_KernelGetRow(benchmark::State& state) {
  World& w = world();
  if (!w.loaded) return state.SkipWithError("data set failed");
  DastSession* s = nullptr;
  bench_session(w, false, &s);
  if (!s) return state.SkipWithError("no session");
  for (auto _ : state)
    if (!s->get_row("", "LAST CITY", 0, 100, false, 2, nullptr))
      return state.SkipWithError("get_row failed");
}
BENCHMARK(BM_KernelGetRow)->Unit(benchmark::kMicrosecond);

// The count results whose list form is timed. Arg 0: every value of LAST (a count in mode EMPTY
// puts all of them in one quality group, which `-num_cands` never splits); arg 1: the LAST values
// completing "ba" cut to 250 candidates (the cut falls at the end of a quality group). Both are
// fresh from the face's `count` for every run, as a script lists them (the count itself outside
// the timing). Arg 2: a copy of the arg 1 result made just before the run, so that the result
// and the interpreter's memory are in the caches: the list form's own cost.
class CountRun {
 public:
  explicit CountRun(int64_t arg) : copy_(arg == 2) {
    World& w = world();
    if (!w.loaded) return;
    DastSession* s = nullptr;
    const std::string handle = bench_session(w, false, &s);
    const bool all = arg == 0;
    count_ = std::make_unique<Words>(std::vector<Tcl_Obj*>{
        word("DastSession::count"), word(handle), word("LAST"), word(all ? "" : "ba"),
        word(all ? "EMPTY" : "COMPLETE"), word("-num_cands"), word("250")});
    if (copy_) model_.reset(counted());
    if (model_) tie_erase(model_.get());
  }

  // A new result of the script, its handle the interpreter's result; null on a failure.
  DastResult* next() {
    if (!copy_) return counted();
    if (!model_) return nullptr;
    auto* r = new DastResult(*model_, 0, -1);
    tie_declare("P10DastResult", r);
    Tcl_SetObjResult(package_interp(), Tcl_NewWideIntObj(tie_handle_of(r)));
    return r;
  }

  void report(benchmark::State& state) const {
    state.counters["values"] = static_cast<double>(values_);
    state.counters["ns_per_value"] = benchmark::Counter(
        static_cast<double>(values_) * static_cast<double>(state.iterations()) * 1e-9,
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  }

 private:
  DastResult* counted() {
    Tcl_Interp* in = package_interp();
    if (!count_ || count_->run() != TCL_OK) return nullptr;
    auto* r =
        static_cast<DastResult*>(tie_lookup(std::stoll(Tcl_GetStringResult(in)), "P10DastResult"));
    if (r) {
      values_ = 0;
      for (int f = 0; f < r->get_num_fields(); ++f) values_ += r->get_num_alts(f);
    }
    return r;
  }

  bool copy_;
  std::unique_ptr<Words> count_;
  std::unique_ptr<DastResult> model_;
  int64_t values_ = 0;
};

void BM_TclCountList(benchmark::State& state) {
  CountRun run(state.range(0));
  Tcl_Interp* in = package_interp();
  // The command word is made once, as a script's compiled literal is.
  Words list({word("DastResult::list"), word("0")});
  for (auto _ : state) {
    state.PauseTiming();
    if (!run.next()) return state.SkipWithError(Tcl_GetStringResult(in));
    Tcl_Obj* handle = Tcl_GetObjResult(in);
    Tcl_IncrRefCount(handle);
    Tcl_DecrRefCount(list.objv[1]);
    list.objv[1] = handle;
    state.ResumeTiming();
    if (list.run() != TCL_OK) return state.SkipWithError(Tcl_GetStringResult(in));
    state.PauseTiming();
    Tcl_ResetResult(in);
    state.ResumeTiming();
  }
  run.report(state);
}
BENCHMARK(BM_TclCountList)->Arg(0)->Iterations(100)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TclCountList)->Arg(1)->Iterations(200)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TclCountList)->Arg(2)->Unit(benchmark::kMicrosecond);

// The same results read by the kernel: every value copied out and the result deleted, as the
// list command does.
void BM_KernelCountWalk(benchmark::State& state) {
  CountRun run(state.range(0));
  std::vector<std::string> copied;
  int64_t read = 0;
  for (auto _ : state) {
    state.PauseTiming();
    DastResult* r = run.next();
    if (!r) return state.SkipWithError("count failed");
    tie_erase(r);
    state.ResumeTiming();
    read += copy_walk(r, &copied);
    delete r;
  }
  benchmark::DoNotOptimize(read);
  run.report(state);
}
BENCHMARK(BM_KernelCountWalk)->Arg(0)->Iterations(100)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_KernelCountWalk)->Arg(1)->Iterations(200)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_KernelCountWalk)->Arg(2)->Unit(benchmark::kMicrosecond);

// The handle text of a kernel object declared to the registry under `type`.
std::string declared(const char* type, void* object) {
  tie_declare(type, object);
  return std::to_string(tie_handle_of(object));
}

void BM_TclAccessorWalk(benchmark::State& state) {
  Tcl_Interp* in = package_interp();
  auto* r = big_result().release();
  const std::string rh = declared("P10DastResult", r);
  // The handles the accessors lend are the result's own parts: taken once, then every call
  // of the walk is one prepared command.
  std::vector<std::unique_ptr<Words>> calls;
  for (int i = 0; i < 100; ++i) {
    Words get({word("DastResult::get_sugg"), word(rh), word(std::to_string(i))});
    if (get.run() != TCL_OK) return state.SkipWithError(Tcl_GetStringResult(in));
    const std::string sh = Tcl_GetStringResult(in);
    calls.push_back(std::make_unique<Words>(
        std::vector<Tcl_Obj*>{word("DastResult::get_sugg"), word(rh), word(std::to_string(i))}));
    for (int f = 0; f < 5; ++f)
      calls.push_back(std::make_unique<Words>(std::vector<Tcl_Obj*>{
          word("DastSuggestion::get_field_rep"), word(sh), word(std::to_string(f))}));
  }
  for (int k = 0; k < 50; ++k) {
    Words get({word("DastResult::get_alt"), word(rh), word(std::to_string(k))});
    if (get.run() != TCL_OK) return state.SkipWithError(Tcl_GetStringResult(in));
    const std::string ch = Tcl_GetStringResult(in);
    calls.push_back(std::make_unique<Words>(
        std::vector<Tcl_Obj*>{word("DastResult::get_alt"), word(rh), word(std::to_string(k))}));
    calls.push_back(
        std::make_unique<Words>(std::vector<Tcl_Obj*>{word("DastCandidate::get_rep"), word(ch)}));
  }
  for (auto _ : state)
    for (auto& call : calls)
      if (call->run() != TCL_OK) return state.SkipWithError(Tcl_GetStringResult(in));
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(calls.size()));
  state.counters["calls"] = static_cast<double>(calls.size());
  eval("~DastResult " + rh);
}
BENCHMARK(BM_TclAccessorWalk)->Unit(benchmark::kMicrosecond);

// 10,000 suggestions of 3 fields; field 0 takes 100 values, so both commands fold and drop.
std::unique_ptr<DastResult> many_suggestions() {
  constexpr int kSuggs = 10000;
  auto r = std::make_unique<DastResult>(3, 0, 255, kSuggs);
  DastSuggestion* suggs = dast_array_new<DastSuggestion>(kSuggs);
  std::mt19937 rng(31);
  for (int i = 0; i < kSuggs; ++i) {
    auto* record = new DastRecord(3);
    (void)record->set_string(0, ("value " + std::to_string(rng() % 100)).c_str());
    (void)record->set_string(1, ("other " + std::to_string(i)).c_str());
    (void)record->set_string(2, "third");
    (void)record->set_quality(static_cast<int>(rng() % 256));
    suggs[i].record = record;
    suggs[i].record_id = static_cast<uint32_t>(i + 1);
  }
  (void)r->set_current_suggs(kSuggs, suggs);
  return r;
}

void tcl_edit(benchmark::State& state, const char* command) {
  Tcl_Interp* in = package_interp();
  const std::unique_ptr<DastResult> model = many_suggestions();
  for (auto _ : state) {
    state.PauseTiming();
    auto* r = new DastResult(*model, 0, -1);
    const std::string rh = declared("P10DastResult", r);
    Words edit({word(command), word(rh), word("0")});
    state.ResumeTiming();
    if (edit.run() != TCL_OK) return state.SkipWithError(Tcl_GetStringResult(in));
    state.PauseTiming();
    eval("~DastResult " + rh);
    state.ResumeTiming();
  }
}

void kernel_edit(benchmark::State& state, int (DastResult::*edit)(int)) {
  const std::unique_ptr<DastResult> model = many_suggestions();
  for (auto _ : state) {
    state.PauseTiming();
    auto r = std::make_unique<DastResult>(*model, 0, -1);
    state.ResumeTiming();
    benchmark::DoNotOptimize(((*r).*edit)(0));
    state.PauseTiming();
    r.reset();
    state.ResumeTiming();
  }
}

void BM_TclGroupSuggs(benchmark::State& state) {
  tcl_edit(state, "DastResult::group_suggs");
}
void BM_KernelGroupSuggs(benchmark::State& state) {
  kernel_edit(state, &DastResult::group_suggs);
}
void BM_TclDedupSuggs(benchmark::State& state) {
  tcl_edit(state, "DastResult::dedup_suggs");
}
void BM_KernelDedupSuggs(benchmark::State& state) {
  kernel_edit(state, &DastResult::dedup_suggs);
}
BENCHMARK(BM_TclGroupSuggs)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_KernelGroupSuggs)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TclDedupSuggs)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_KernelDedupSuggs)->Unit(benchmark::kMicrosecond);

// A 300-byte text in which the five registered words stand now and then.
const char* const kTeaserWords[] = {"garden", "river", "stone", "market", "bridge"};
std::string teaser_text() {
  std::string text;
  const char* const filler[] = {"the", "old", "town", "has", "a", "quiet", "street", "near"};
  for (int i = 0; text.size() < 300; ++i) {
    text += i % 7 == 3 ? kTeaserWords[(i / 7) % 5] : filler[i % 8];
    text += ' ';
  }
  text.resize(300);
  return text;
}

void BM_TclTeaserGenerate(benchmark::State& state) {
  Tcl_Interp* in = package_interp();
  const std::string t = eval("DastTeaser [get_debug_map]");
  eval("DastTeaser::add_query_matches " + t + " {garden river stone market bridge} query");
  Words generate({word("DastTeaser::generate"), word(t), word(teaser_text())});
  for (auto _ : state)
    if (generate.run() != TCL_OK) return state.SkipWithError(Tcl_GetStringResult(in));
  eval("~DastTeaser " + t);
}
BENCHMARK(BM_TclTeaserGenerate);

void BM_KernelTeaserGenerate(benchmark::State& state) {
  TeraTeaser teaser(tie_debug_map(), "<b>", "</b>", 150);
  const char* words[5];
  std::copy(std::begin(kTeaserWords), std::end(kTeaserWords), words);
  if (teaser.add_query_matches(5, words, "query", -1) < 0) return state.SkipWithError("no match");
  const std::string text = teaser_text();
  AceAttach arena;
  for (auto _ : state) {
    benchmark::DoNotOptimize(teaser.generate(text.c_str(), &arena, false, false, -1));
    arena.release();
  }
}
BENCHMARK(BM_KernelTeaserGenerate);

// ---- thin configuration commands against their kernel calls and the bare command

// A session of `fields` session fields over the base's three fields in turn (F0 on FIRST, F1 on
// LAST, ...) under one logic; the script's handle.
std::string wide_session(int fields) {
  const char* const kBound[] = {"FIRST", "LAST", "CITY"};
  std::string text = "FIELDS\t{\n", logic;
  for (int i = 0; i < fields; ++i) {
    const std::string name = "F" + std::to_string(i);
    text += "\t" + name + "\t{\n\t\tBUILD_FIELD\t" + kBound[i % 3] + "\n\t}\n";
    logic += (i ? "&" : "") + name;
  }
  text += "}\nCOMBINATIONS\t{\n\tdefault\t{\n\t\tFIXED_CONFIG\t{\n\t\t\tLOGIC\t(" + logic +
          ")\n\t\t}\n\t}\n}\n";
  const std::string s = eval("DastSession [DastSessionManager::get_base_recall $sm default] 0");
  Words config({word("DastSession::config_session"), word(s), word(text)});
  if (config.run() != TCL_OK) throw std::runtime_error(Tcl_GetStringResult(package_interp()));
  return s;
}

// Arg 0 get_field_weight, 1 get_field_properties, 2 set_min_conf.
const char* const kThinCommands[] = {"DastSession::get_field_weight",
                                     "DastSession::get_field_properties",
                                     "DastSession::set_min_conf"};

void BM_TclThinCommand(benchmark::State& state) {
  World& w = world();
  if (!w.loaded) return state.SkipWithError("data set failed");
  const std::string s = eval(
      "DastSessionManager::get_session $sm [DastSessionManager::create_session $sm default 0]");
  const int which = static_cast<int>(state.range(0));
  Words call({word(kThinCommands[which]), word(s), word(which == 2 ? "120" : "LAST")});
  for (auto _ : state)
    if (call.run() != TCL_OK) return state.SkipWithError(Tcl_GetStringResult(package_interp()));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TclThinCommand)->Arg(0)->Arg(1)->Arg(2);

void BM_KernelThinCall(benchmark::State& state) {
  World& w = world();
  if (!w.loaded) return state.SkipWithError("data set failed");
  DastSession* s =
      w.manager->get_session(w.manager->create_session("default", false, nullptr), nullptr);
  if (!s) return state.SkipWithError("no session");
  const int which = static_cast<int>(state.range(0));
  for (auto _ : state) {
    switch (which) {
      case 0:
        benchmark::DoNotOptimize(s->get_field_weight("LAST"));
        break;
      case 1:
        benchmark::DoNotOptimize(s->get_config().get_field_properties("LAST"));
        break;
      default:
        benchmark::DoNotOptimize(s->set_min_conf(120));
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_KernelThinCall)->Arg(0)->Arg(1)->Arg(2);

// The framework's yardstick in the same interpreter and run (tie_command_bench).
void BM_TclBareCommand(benchmark::State& state) {
  Tcl_CreateObjCommand(package_interp(), "bench_bare", tie_bench::bare_cmd, nullptr, nullptr);
  std::vector<Tcl_Obj*> words = {word("bench_bare")};
  for (const char* w : tie_bench::kBareWords) words.push_back(word(w));
  Words call(std::move(words));
  for (auto _ : state)
    if (call.run() != TCL_OK) return state.SkipWithError(Tcl_GetStringResult(package_interp()));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TclBareCommand);

// `set_globals` with a weight list of 20 fields.
void BM_TclSetGlobals20(benchmark::State& state) {
  World& w = world();
  if (!w.loaded) return state.SkipWithError("data set failed");
  const std::string s = wide_session(20);
  std::vector<Tcl_Obj*> weights;
  for (int i = 0; i < 20; ++i) weights.push_back(Tcl_NewIntObj(10 + i * 10));
  Words call({word("DastSession::set_globals"), word(s), word("default"),
              Tcl_NewListObj(20, weights.data()), word("150"), word("-1"), word("20")});
  for (auto _ : state)
    if (call.run() != TCL_OK) return state.SkipWithError(Tcl_GetStringResult(package_interp()));
  state.SetItemsProcessed(state.iterations());
  eval("~DastSession " + s);
}
BENCHMARK(BM_TclSetGlobals20);

void BM_KernelSetGlobals20(benchmark::State& state) {
  World& w = world();
  if (!w.loaded) return state.SkipWithError("data set failed");
  const std::string s = wide_session(20);
  auto* session = static_cast<DastSession*>(tie_lookup(std::stoll(s), "P11DastSession"));
  int weights[20];
  for (int i = 0; i < 20; ++i) weights[i] = 10 + i * 10;
  for (auto _ : state)
    benchmark::DoNotOptimize(session->set_globals("default", weights, 150, -1, 20));
  state.SetItemsProcessed(state.iterations());
  eval("~DastSession " + s);
}
BENCHMARK(BM_KernelSetGlobals20);

}  // namespace

// The base queries beside the direct kernel calls, in the same run, over the seeded 1M-record
// file of the record-layer benchmarks built once in C++ (every field stored, none indexed, so
// the build is short) and handed to the package by its handle: `DastBase::get_record` of random
// records through `Tcl_EvalObjv` beside `DastBase::get_line`, and `__tsv_base_dump` of the whole
// base beside a C++ loop writing the same text.
#include <benchmark/benchmark.h>
#include <tcl.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench_dir.h"
#include "bench/pltie_bench_interp.h"
#include "bench/record_file.h"
#include "interface/pltie/pltie_init.h"
#include "kernel/ace/ace_attach.h"
#include "kernel/dast/field/dast_base.h"
#include "kernel/dast/frame/dast_parallel.h"
#include "support/tie/tie_interp.h"
#include "support/tie/tie_registry.h"
#include "support/tie/tie_types.h"

namespace {

using pltie_bench::package_interp;

constexpr size_t kRecords = 1000000;

struct Data {
  std::string dir;
  // One base serves all four benchmarks, the commands through its handle and the direct loops
  // through this pointer. It is not destroyed here, so both stay usable until the process ends.
  DastBase* base = nullptr;
  std::string handle;
};

const Data& data() {
  // The order of steps matters: the directory before the record file, the file before the build,
  // and the finished base before it is declared to the package. A failure throws, and since the
  // static is then not initialised, the next call would try again.
  static const Data d = [] {
    Data out;
    out.dir = (bench_dir::run() / "pl_pltie_base_query_bench").string();
    std::filesystem::create_directories(out.dir);
    const std::string file = out.dir + "/data.txt";
    if (!record_file::write(file, kRecords, 71)) throw std::runtime_error("no record file");
    const std::string stem = out.dir + "/base";
    out.base = new DastBase(record_file::kFields, record_file::kNames, nullptr, stem.c_str(),
                            out.dir.c_str(), "utf-8", 0, 0, nullptr, 0, 0);
    for (const char* name : record_file::kNames)
      if (out.base->assign(name, "basic|changing|none|original", static_cast<unsigned int>(-1),
                           nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                           -1, nullptr, false) < 0)
        throw std::runtime_error("assign");
    if (out.base->make(file.c_str(), "NONE", nullptr, stem.c_str(), nullptr, nullptr) < 0)
      throw std::runtime_error("make");
    // Called for its effect alone: the interpreter exists and the package is loaded before the
    // base is declared.
    package_interp();
    // Registers the C++-built pointer under its type name, after which a handle can be obtained
    // for it. The handle is kept as decimal text because scripts and prepared words pass it as a
    // string.
    tie_declare(tie_type_name<DastBase*>(), out.base);
    out.handle = std::to_string(tie_handle_of(out.base));
    return out;
  }();
  return d;
}

// Draws record numbers from 1 up to the count minus one, leaving out record 0 as the dump loop
// does. With a count of 5, the remainder is 0 to 3 and the result 1 to 4. The fixed seed gives the
// command and the direct benchmark the same records in the same order.
std::vector<uint32_t> random_records(size_t n) {
  std::mt19937 rng(158);
  std::vector<uint32_t> out;
  const uint32_t records = data().base->get_num_records();
  for (size_t i = 0; i < n; ++i) out.push_back(1 + rng() % (records - 1));
  return out;
}

void BM_GetRecordByCommand(benchmark::State& state) {
  const Data& d = data();
  Tcl_Interp* in = package_interp();
  const std::vector<uint32_t> records = random_records(4096);
  // The command name and the handle are reused for every call, which lets Tcl keep what it has
  // cached on them; only the third word changes.
  Tcl_Obj* words[3] = {Tcl_NewStringObj("DastBase::get_record", -1),
                       Tcl_NewStringObj(d.handle.c_str(), -1), nullptr};
  Tcl_IncrRefCount(words[0]);
  Tcl_IncrRefCount(words[1]);
  size_t i = 0;
  for (auto _ : state) {
    // The mask wraps the index, so call 4096 reads entry 0 again. It works only because the list
    // length is a power of two, and the two numbers must be changed together. Creating the number
    // object is part of the measured call.
    words[2] = Tcl_NewIntObj(static_cast<int>(records[i++ & 4095]));
    // Holding a reference keeps the object alive through the evaluation, until the matching
    // release at the end of the iteration.
    Tcl_IncrRefCount(words[2]);
    if (Tcl_EvalObjv(in, 3, words, TCL_EVAL_GLOBAL) != TCL_OK) {
      state.SkipWithError(Tcl_GetStringResult(in));
      break;
    }
    benchmark::DoNotOptimize(Tcl_GetObjResult(in));
    Tcl_DecrRefCount(words[2]);
  }
  Tcl_DecrRefCount(words[0]);
  Tcl_DecrRefCount(words[1]);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_GetRecordByCommand);

void BM_GetRecordDirect(benchmark::State& state) {
  const DastBase* base = data().base;
  const std::vector<uint32_t> records = random_records(4096);
  int lengths[record_file::kFields];
  const char* strings[record_file::kFields];
  // The arena is reused across iterations rather than built for each record, so its construction
  // is not measured.
  AceAttach arena;
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(base->get_line(records[i++ & 4095], lengths, strings, &arena));
    benchmark::DoNotOptimize(strings[0]);
    // Released only after the string pointer has been consumed, since the strings may live in the
    // arena. Without it, memory would pile up over the iterations.
    arena.release();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_GetRecordDirect);

void BM_TsvDumpByCommand(benchmark::State& state) {
  const Data& d = data();
  // Put together once before the loop, so the timing covers evaluating the script and not
  // composing it. Every iteration writes to the same path.
  const std::string script = "__tsv_base_dump " + d.handle + " {" + d.dir + "/command.tsv}";
  for (auto _ : state)
    if (Tcl_EvalEx(package_interp(), script.c_str(), -1, TCL_EVAL_GLOBAL) != TCL_OK) {
      state.SkipWithError(Tcl_GetStringResult(package_interp()));
      break;
    }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kRecords));
}
BENCHMARK(BM_TsvDumpByCommand)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

// The same text written by a plain loop over the records.
void BM_TsvDumpDirect(benchmark::State& state) {
  const Data& d = data();
  const DastBase* base = d.base;
  const std::string path = d.dir + "/direct.tsv";
  for (auto _ : state) {
    // Opening for writing truncates the file, so each repetition writes the full text from the
    // start.
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (!out) {
      state.SkipWithError("open");
      break;
    }
    const int n = base->get_num_fields();
    for (int f = 0; f < n; ++f) {
      // A tab goes before every field but the first, so five fields give four tabs and no trailing
      // one.
      if (f) std::fputc('\t', out);
      std::fputs(base->get_field_name(f), out);
    }
    std::fputc('\n', out);
    int lengths[record_file::kFields];
    const char* strings[record_file::kFields];
    AceAttach arena;
    // Records are numbered from 1, and the count itself is the exclusive bound.
    for (uint32_t r = 1; r < base->get_num_records(); ++r) {
      // Clears the pointers left from the previous record, so a field that get_line does not set
      // comes out empty instead of repeating an old value.
      for (int f = 0; f < n; ++f) strings[f] = nullptr;
      (void)base->get_line(r, lengths, strings, &arena);
      for (int f = 0; f < n; ++f) {
        if (f) std::fputc('\t', out);
        // A null string writes nothing, but its tab is already out, so the columns stay aligned.
        if (strings[f]) std::fwrite(strings[f], 1, std::strlen(strings[f]), out);
      }
      std::fputc('\n', out);
      // Must come after the row is written, because the strings may point into the arena;
      // releasing per record keeps memory flat over a million rows.
      arena.release();
    }
    // Closing inside the loop puts the final flush of buffered output into the measured time.
    std::fclose(out);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kRecords));
}
BENCHMARK(BM_TsvDumpDirect)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

}  // namespace

BENCHMARK_MAIN();

// The record-base commands beside the direct kernel calls, in the same run: `DastBase::make`
// of the seeded 1M-record file of the record-layer benchmarks (three EDIT fields, the street
// and the number stored unindexed) configured and built through the commands and in C++, and
// `DastBase::load` of the saved base in map mode through the command and directly. The
// command side pays the configuration commands too; they are a few dozen calls.
#include <benchmark/benchmark.h>
#include <tcl.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "bench/bench_dir.h"
#include "bench/pltie_bench_interp.h"
#include "bench/record_file.h"
#include "interface/pltie/pltie_init.h"
#include "kernel/ace/ace_wrap.h"
#include "kernel/dast/field/dast_base.h"
#include "kernel/dast/frame/dast_method.h"
#include "kernel/dast/frame/dast_parallel.h"
#include "kernel/tera/text/tera_map.h"
#include "kernel/tera/text/tera_map_config.h"
#include "support/tie/tie_interp.h"

namespace {

using pltie_bench::eval;
using pltie_bench::package_interp;

constexpr size_t kRecords = 1000000;
// Field settings by position, given unchanged to both the command and the direct build so that the
// two do the same work. The entries must stay in step with kEdit and record_file::kNames.
const char* const kTypes[record_file::kFields] = {
    "advanced|changing|full|original", "advanced|changing|full|original",
    "basic|changing|none|original", "advanced|changing|full|original",
    "basic|changing|none|original"};
// Marks the fields that get an EDIT method. The two left out, at positions 2 and 4, are those
// whose type string has "none" in its third part.
const bool kEdit[record_file::kFields] = {true, true, false, true, false};

struct Data {
  std::string dir, file;
};

// Writes the record file on first use; later calls return the same paths. The benchmarks call this
// before their timed loops, so writing the million records is not measured.
const Data& data() {
  static const Data d = [] {
    Data out;
    out.dir = (bench_dir::run() / "pl_pltie_base_bench").string();
    std::filesystem::create_directories(out.dir);
    out.file = out.dir + "/data.txt";
    if (!record_file::write(out.file, kRecords, 71)) throw std::runtime_error("no record file");
    return out;
  }();
  return d;
}

// The base through the commands, configured and built in `stem`'s directory; its handle.
std::string make_by_commands(const std::string& stem) {
  const Data& d = data();
  // The five names are spelled out here, whereas the loop below takes them from
  // record_file::kNames, so both must agree in spelling and order. The braces keep a path with
  // spaces as one Tcl word.
  std::string b = eval("DastBase {FIRST LAST STREET CITY NUMBER} -filename {" + stem +
                       "} -access_dir {" + d.dir + "}");
  for (int f = 0; f < record_file::kFields; ++f) {
    const std::string name = record_file::kNames[f];
    eval("DastBase::assign " + b + " " + name + " " + kTypes[f]);
    if (!kEdit[f]) continue;
    // All three commands go in one script because they share the variable m, which Tcl fills with
    // the new method's handle before the later commands use it. Each field gets its own method.
    eval(
        "set m [create_base_method EDIT]; DastBaseMethod::configure_build_options $m {} "
        "{{-tokens a-z} {-map_glob_chars}}; DastBase::configure_field " +
        b + " " + name + " $m");
  }
  eval("DastBase::make " + b + " {" + d.file + "} -outfiles {" + stem + "}");
  return b;
}

// Repeats the command build step by step with the same types, token set and glob setting. The
// caller receives the base and must call destroy() on it; a negative return from a kernel call
// becomes an exception.
DastBase* make_direct(const std::string& stem) {
  const Data& d = data();
  auto* base = new DastBase(record_file::kFields, record_file::kNames, nullptr, stem.c_str(),
                            d.dir.c_str(), "utf-8", 0, 0, nullptr, 0, 0);
  for (int f = 0; f < record_file::kFields; ++f) {
    const char* name = record_file::kNames[f];
    if (base->assign(name, kTypes[f], static_cast<unsigned int>(-1), nullptr, nullptr, nullptr,
                     nullptr, nullptr, nullptr, nullptr, nullptr, -1, nullptr, false) < 0)
      throw std::runtime_error("assign");
    if (!kEdit[f]) continue;
    DastBaseMethod* m = MagicConstructor<DastBaseMethod>::create("EDIT");
    TeraMapConfig config("utf-8");
    config.set_tokens("a-z");
    config.map_glob_chars(true);
    TeraMap map;
    // The order matters: the map has to be compiled before the method takes it, and the method
    // configured before it is attached to the field. The chain stops at the first negative return.
    if (config.compile_map(&map) < 0 || m->configure_build_options("", &map) < 0 ||
        base->configure_field(name, m) < 0)
      throw std::runtime_error("configure");
  }
  if (base->make(d.file.c_str(), "NONE", nullptr, stem.c_str(), nullptr, nullptr) < 0)
    throw std::runtime_error("make");
  return base;
}

void BM_MakeByCommands(benchmark::State& state) {
  // The two builds use different stems, so neither overwrites the other's output in the shared
  // directory.
  const std::string stem = data().dir + "/commands";
  for (auto _ : state) {
    const std::string b = make_by_commands(stem);
    // Tearing the base down is kept off the clock; only configuring and building are measured.
    state.PauseTiming();
    eval("~DastBase " + b);
    state.ResumeTiming();
  }
  // Counting records rather than builds makes the reported rate records per second.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kRecords));
}
// A single build is long enough to time by itself, so the iteration count is fixed at one, and
// three repetitions show the spread.
BENCHMARK(BM_MakeByCommands)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

void BM_MakeDirect(benchmark::State& state) {
  const std::string stem = data().dir + "/direct";
  for (auto _ : state) {
    DastBase* base = make_direct(stem);
    state.PauseTiming();
    base->destroy();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kRecords));
}
BENCHMARK(BM_MakeDirect)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

// The saved base, made once by the direct build.
const std::string& saved_base() {
  // Builds and dumps once, then destroys the base in memory, so that both load benchmarks start
  // from the same file and only the path is kept.
  static const std::string file = [] {
    const std::string path = data().dir + "/saved.base";
    DastBase* base = make_direct(data().dir + "/saved");
    if (base->dump(path.c_str(), nullptr) < 0) throw std::runtime_error("dump");
    base->destroy();
    return path;
  }();
  return file;
}

void BM_LoadMappedByCommand(benchmark::State& state) {
  // Fetched before the loop because the first call may trigger a full build, which would otherwise
  // be counted as loading time.
  const std::string& file = saved_base();
  for (auto _ : state) {
    // The closing `set b` makes the handle the script's result, whatever the load command returns.
    // The timing therefore covers creating the base, loading it and parsing this short script,
    // against construction and load in the direct version.
    const std::string b = eval("set b [DastBase]; DastBase::load $b -map 1 {" + file + "}; set b");
    state.PauseTiming();
    eval("~DastBase " + b);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LoadMappedByCommand)->Unit(benchmark::kMillisecond);

void BM_LoadMappedDirect(benchmark::State& state) {
  const std::string& file = saved_base();
  for (auto _ : state) {
    auto* base = new DastBase();
    // SkipWithError only marks the run as failed and does not leave the loop, so the break is
    // needed.
    if (base->load(file.c_str(), AceWrap::kMap, nullptr) < 0) {
      state.SkipWithError("load");
      break;
    }
    state.PauseTiming();
    // Destroyed with the clock stopped, matching the command version, so unmapping and freeing do
    // not enter the load time.
    base->destroy();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LoadMappedDirect)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

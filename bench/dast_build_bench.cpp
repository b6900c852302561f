// The base build over a seeded 1M-record, five-field file made from the installed word lists
// (first and last names, streets, cities, numbers): statistics + entry + termination at 1 and
// at 4 build threads (records/s, peak resident memory), the five test-method index builds
// from the word lists apart, and the mapped load of the base and access files. Baselines in
// the same run: reading and splitting the file's lines (the I/O floor) and the five bare edit
// index builds over the fields' distinct values alone. BM_BuildEdit builds the same 1M records
// (or PL_BUILD_RECORDS) with the EDIT method as the session benchmarks do, sorted, saved with
// every access file and mapped back, at 1, 2, 4 and 8 build threads, each in a child process
// so that peak_MiB is that build's own peak; BM_EditPhases times the same build step by step,
// wall and processor seconds each, to show where a parallel build still runs on one thread.

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "bench/bench_dir.h"
#include "bench/record_base.h"
#include "bench/record_file.h"
#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_file.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/ace/ace_wrap.h"
#include "kernel/dast/build/dast_base_build.h"
#include "kernel/dast/field/dast_base.h"
#include "kernel/dast/field/dast_build_stats.h"
#include "kernel/dast/field/dast_field.h"
#include "kernel/dast/field/dast_field_build.h"
#include "kernel/dast/frame/dast_parallel.h"
#include "tests/testing/test_edit_method.h"
#include "tests/testing/vector_reader.h"

namespace {

constexpr size_t kRecords = 1000000;
const char* const* const kNames = record_file::kNames;
const char* const kTypes[] = {"advanced|changing|full|original", "advanced|changing|full|original",
                              "advanced|changing|full|original", "advanced|changing|full|original",
                              "basic|changing|full|numeric"};

struct Data {
  std::string dir;
  std::string file;
  std::vector<std::set<std::string>> distinct{5};
};

const Data& data() {
  static const Data d = [] {
    Data out;
    out.dir = (bench_dir::run() / "pl_dast_build_bench").string();
    std::filesystem::create_directories(out.dir);
    out.file = out.dir + "/data.txt";
    if (!record_file::write(out.file, kRecords, 71, &out.distinct)) std::abort();
    return out;
  }();
  return d;
}

DastBase* configured() {
  const Data& d = data();
  const std::string stem = d.dir + "/base";
  auto* base =
      new DastBase(5, kNames, nullptr, stem.c_str(), d.dir.c_str(), "utf-8", 0, 0, "b", 0, 0);
  // Fixed fields: without them there is nothing to build.
  for (int f = 0; f < 5; ++f) {
    if (base->assign(kNames[f], kTypes[f], 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                     nullptr, nullptr, -1, AceReporter::null(), false) < 0)
      std::abort();
    if (base->configure_field(kNames[f], new TestEditMethod()) < 0) std::abort();
  }
  return base;
}

long peak_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

size_t edit_records() {
  const char* n = std::getenv("PL_BUILD_RECORDS");
  return n ? std::strtoull(n, nullptr, 10) : kRecords;
}

// Runs `body` in a forked child, so that its peak memory is its own, and hands back the `size`
// bytes it wrote to `out` through a pipe. True when the child succeeded and handed them all;
// `*peak_kib` gets the child's peak resident memory.
bool run_in_child(const std::function<bool(void* out)>& body, void* out, size_t size,
                  long* peak_kib) {
  int fds[2];
  if (pipe(fds) != 0) return false;
  const pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    std::vector<char> bytes(size);
    const bool ok = body(bytes.data());
    const ssize_t written = ok ? write(fds[1], bytes.data(), size) : 0;
    _exit(written == static_cast<ssize_t>(size) ? 0 : 1);
  }
  close(fds[1]);
  const bool got = child > 0 && read(fds[0], out, size) == static_cast<ssize_t>(size);
  close(fds[0]);
  int rc = 0;
  rusage usage{};
  if (child > 0) wait4(child, &rc, 0, &usage);
  *peak_kib = usage.ru_maxrss;
  return got && rc == 0;
}

// The folder of the EDIT builds' record file (data.txt), written once; "" when it failed.
const std::string& edit_dir() {
  static const std::string dir = [] {
    const std::string d = record_base::fresh_dir("pl_dast_build_edit_bench");
    return record_file::write(d + "/data.txt", edit_records()) ? d : std::string();
  }();
  return dir;
}

// The steps of `make_sorted` over `file` one by one: `lap(-1)` once the iterator and writers are
// ready, then `lap(k)` after statistics (0), record entry (1) and termination (2, with the
// intervals, frequent aliases and word lists before it). False when a step failed.
bool sorted_build_steps(DastBase* base, const std::string& file, const std::string& stem,
                        const std::function<void(int)>& lap) {
  base->set_filename(stem.c_str());
  const char* files[] = {file.c_str()};
  MultiFileRecordIterator iter;
  bool ok = iter.open(files, 1, nullptr) >= 0;
  DastBaseStats stats(base, 0x42, stem.c_str(), nullptr, AceReporter::null());
  DastBaseEntryStats entry(5);
  std::vector<FieldWriter> writers(5);
  AceAttach names;
  for (int f = 0; f < 5 && ok; ++f)
    ok = writers[static_cast<size_t>(f)].init(base->get_field_type(f),
                                              base->get_field_tera_name(f, &names)) >= 0;
  lap(-1);
  ok = ok && base->build_stats(&iter, &stats, &entry, nullptr, AceReporter::null(), -1, 0) > 0;
  lap(0);
  ok = ok && base->enter_records(&entry, writers.data(), &iter, 0, AceReporter::null()) == 0;
  lap(1);
  ok = ok && base->make_abstract_intervals(&entry) == 0 &&
       base->make_freq_alias(&entry, AceReporter::null()) == 0;
  for (int f = 0; f < 5 && ok; ++f)
    ok = base->get_base_field(f)->dump_tera_file(&writers[static_cast<size_t>(f)]) >= 0;
  ok = ok && base->make_fields(writers.data(), &entry, AceReporter::null(), 0) == 0;
  lap(2);
  return ok;
}

void BM_BuildEdit(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  const size_t records = edit_records();
  const std::string& dir = edit_dir();
  if (dir.empty()) return state.SkipWithError("record file failed");
  double seconds = 0;
  long peak = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    char status = 0;
    long child_peak = 0;
    const bool ok = run_in_child(
        [&](void* out) {
          DastParallelResource::set_build_worker_threads(threads);
          *static_cast<char*>(out) = 1;
          return record_base::build_records(dir, dir + "/data.txt") != nullptr;
        },
        &status, 1, &child_peak);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    peak = std::max(peak, child_peak);
    if (!ok || status != 1) return state.SkipWithError("build failed");
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["records_per_s"] = static_cast<double>(records) * n / seconds;
  state.counters["peak_MiB"] = static_cast<double>(peak) / 1024.0;
}
BENCHMARK(BM_BuildEdit)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

// The steps of BM_BuildEdit one by one in a child process, each with its wall seconds (<step>_s)
// and the processor seconds of all threads (<step>_cpu): statistics, record entry, termination
// (with the intervals, frequent aliases and word lists before it), the methods, the save of base
// and access files, the mapped load; "total" from the configured base on.
void BM_EditPhases(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  const std::string& dir = edit_dir();
  if (dir.empty()) return state.SkipWithError("record file failed");
  constexpr int kPhases = 7;
  static const char* const kPhase[kPhases] = {"stats", "entry", "terminate", "methods",
                                              "save",  "map",   "total"};
  double sums[2 * kPhases] = {};
  long peak = 0;
  for (auto _ : state) {
    double got[2 * kPhases] = {};
    long child_peak = 0;
    const auto phases = [&](void* bytes) {
      DastParallelResource::set_build_worker_threads(threads);
      double* out = static_cast<double*>(bytes);
      using Clock = std::chrono::steady_clock;
      auto cpu = [] {
        rusage u{};
        getrusage(RUSAGE_SELF, &u);
        return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
               static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
      };
      Clock::time_point t = Clock::now();
      const Clock::time_point start = t;
      double c = cpu();
      const double c0 = c;
      auto lap = [&](int phase) {
        const Clock::time_point now = Clock::now();
        const double cn = cpu();
        out[2 * phase] += std::chrono::duration<double>(now - t).count();
        out[2 * phase + 1] += cn - c;
        t = now;
        c = cn;
      };
      DimeEditMethod_init();
      TeraMap map(TeraMap::get_nospace_map());
      for (int ch = 'A'; ch <= 'Z'; ++ch) map.token_map[ch] = static_cast<uint32_t>(ch - 'A' + 'a');
      const std::string stem = dir + "/base";
      record_base::BasePtr base(
          new DastBase(5, kNames, nullptr, stem.c_str(), dir.c_str(), "utf-8", 0, 0, "v1", 0, 0));
      bool ok = true;
      for (int f = 0; f < 5 && ok; ++f) {
        std::unique_ptr<DastBaseMethod> m(MagicConstructor<DastBaseMethod>::create("EDIT"));
        ok =
            base->assign(kNames[f], record_base::kTypes[f], 0, nullptr, nullptr, nullptr, nullptr,
                         nullptr, nullptr, nullptr, nullptr, -1, AceReporter::null(), false) >= 0 &&
            m && m->configure_build_options("", &map) >= 0 &&
            base->configure_field(kNames[f], m.get()) >= 0;
        if (ok) m.release();
      }
      ok = ok && sorted_build_steps(base.get(), dir + "/data.txt", stem, [&](int step) {
             if (step < 0) {
               t = Clock::now();
               c = cpu();
             } else {
               lap(step);
             }
           });
      ok = ok && base->make_all_access(AceReporter::null()) >= 0;
      lap(3);
      const std::string base_file = dir + "/base.bin";
      ok = ok && base->dump(base_file.c_str(), nullptr) >= 0;
      for (int f = 0; f < 5 && ok; ++f)
        ok = base->dump_access(f, (dir + "/" + kNames[f] + ".acc").c_str(), nullptr) >= 0;
      base.reset();
      lap(4);
      record_base::BasePtr loaded(new DastBase());
      ok = ok && loaded->load(base_file.c_str(), AceWrap::kMap, nullptr) >= 0;
      for (int f = 0; f < 5 && ok; ++f)
        ok = loaded->load_field_access(kNames[f], (dir + "/" + kNames[f] + ".acc").c_str(),
                                       AceWrap::kMap, nullptr) >= 0;
      lap(5);
      out[12] = std::chrono::duration<double>(Clock::now() - start).count();
      out[13] = cpu() - c0;
      return ok;
    };
    const bool ok = run_in_child(phases, got, sizeof got, &child_peak);
    peak = std::max(peak, child_peak);
    if (!ok) return state.SkipWithError("build failed");
    for (int k = 0; k < 2 * kPhases; ++k) sums[k] += got[k];
  }
  const double n = static_cast<double>(state.iterations());
  for (int p = 0; p < kPhases; ++p) {
    state.counters[std::string(kPhase[p]) + "_s"] = sums[2 * p] / n;
    state.counters[std::string(kPhase[p]) + "_cpu"] = sums[2 * p + 1] / n;
  }
  state.counters["peak_MiB"] = static_cast<double>(peak) / 1024.0;
}
BENCHMARK(BM_EditPhases)
    ->Arg(1)
    ->Arg(4)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

void BM_IoFloor(benchmark::State& state) {
  const Data& d = data();
  for (auto _ : state) {
    AceFile file;
    if (file.prep(d.file.c_str(), nullptr) < 0) return state.SkipWithError("prep failed");
    AceAttach arena;
    char* line = nullptr;
    size_t fields = 0;
    while (file.get_line(&line, &arena) >= 0) {
      for (char* c = line; *c; ++c) fields += *c == '\t';
      arena.release();
    }
    benchmark::DoNotOptimize(fields);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kRecords));
}
BENCHMARK(BM_IoFloor)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_Build(benchmark::State& state) {
  const Data& d = data();
  const int threads = static_cast<int>(state.range(0));
  DastParallelResource::set_build_worker_threads(threads);
  const std::string stem = d.dir + "/base";
  double seconds[3] = {0, 0, 0};
  using Clock = std::chrono::steady_clock;
  auto since = [](Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
  };
  for (auto _ : state) {
    DastBase* base = configured();
    Clock::time_point t = Clock::now();
    const bool ok = sorted_build_steps(base, d.file, stem, [&](int step) {
      if (step >= 0) seconds[step] += since(t);
      t = Clock::now();
    });
    if (!ok) state.SkipWithError("build failed");
    state.PauseTiming();
    base->destroy();
    state.ResumeTiming();
  }
  DastParallelResource::set_build_worker_threads(1);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kRecords));
  const double n = static_cast<double>(state.iterations());
  state.counters["stats_s"] = seconds[0] / n;
  state.counters["entry_s"] = seconds[1] / n;
  state.counters["finish_s"] = seconds[2] / n;
  state.counters["peak_MiB"] = static_cast<double>(peak_kib()) / 1024.0;
}
BENCHMARK(BM_Build)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// The five index builds from the word lists a build wrote, and the mapped load afterwards.
void BM_MakeAccessAndLoad(benchmark::State& state) {
  const Data& d = data();
  const std::string stem = d.dir + "/base";
  DastBase* base = configured();
  const char* files[] = {d.file.c_str()};
  if (base->make_sorted(files, 1, stem.c_str(), nullptr, AceReporter::null()) < 0) {
    base->destroy();
    return state.SkipWithError("build failed");
  }
  double load_ms = 0;
  for (auto _ : state) {
    if (base->make_all_access(AceReporter::null()) < 0) state.SkipWithError("access failed");
  }
  const std::string base_file = d.dir + "/base.bin";
  bool saved = base->dump(base_file.c_str(), nullptr) >= 0;
  for (int f = 0; f < 5 && saved; ++f)
    saved = base->dump_access(f, (d.dir + "/" + kNames[f] + ".acc").c_str(), nullptr) >= 0;
  base->destroy();
  if (!saved) return state.SkipWithError("dump failed");
  const auto start = std::chrono::steady_clock::now();
  auto* loaded = new DastBase();
  bool ok = loaded->load(base_file.c_str(), AceWrap::kMap, nullptr) >= 0;
  for (int f = 0; f < 5 && ok; ++f)
    ok = loaded->load_field_access(kNames[f], (d.dir + "/" + kNames[f] + ".acc").c_str(),
                                   AceWrap::kMap, nullptr) >= 0;
  load_ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  loaded->destroy();
  if (!ok) return state.SkipWithError("load failed");
  state.counters["mapped_load_ms"] = load_ms;
}
BENCHMARK(BM_MakeAccessAndLoad)->Unit(benchmark::kMillisecond)->Iterations(1);

// Baseline: the same five edit index builds over the distinct values alone.
void BM_EditDistinct(benchmark::State& state) {
  const Data& d = data();
  std::vector<std::vector<edit_test::Line>> lists(5);
  size_t total = 0;
  for (int f = 0; f < 5; ++f) {
    uint32_t id = 1;
    for (const auto& s : d.distinct[static_cast<size_t>(f)])
      lists[static_cast<size_t>(f)].push_back({s, id++});
    total += lists[static_cast<size_t>(f)].size();
  }
  for (auto _ : state) {
    for (auto& list : lists) {
      edit_test::VectorReader reader(list);
      TestEditMethod method;
      method.make(&reader, 0, AceReporter::null(), "bench");
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * total));
}
BENCHMARK(BM_EditDistinct)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

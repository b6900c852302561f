// The multi-table build of seeded tables (200k masters, 1M relation lines in shuffled order,
// 100k slaves) on one build thread, in relation records per second, beside the single-file
// build of the same records pre-joined in master order (the baseline in the same run). Then
// the profiling wizard over the 1M-record file of the build benchmark: its frequency pass in
// MB/s, the frequency output, and the correlation pass over four fields.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_dir.h"
#include "bench/record_file.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/dast/build/dast_base_wizard.h"
#include "kernel/dast/field/dast_base.h"
#include "kernel/dast/frame/dast_parallel.h"
#include "tests/testing/test_edit_method.h"

namespace {

// Two data sets are written to disk once per process by function-local statics, and the benchmarks
// then read them by path. `tables()` feeds the two build benchmarks, which in each iteration get a
// newly configured base from `configured()`, build into a directory of their own and destroy the
// base. `profiled()` feeds the wizard benchmarks, where the calls on one wizard follow a fixed
// order: frequencies are collected, then dumped, and the correlation calls come after both.
// Failing to write the data aborts the process, while a failing measured call marks just its own
// benchmark with an error.
constexpr int kMasters = 200000;
constexpr int kRelations = 1000000;
constexpr int kSlaves = 100000;
const char* const kFields[] = {"NAME", "MID", "ROLE", "SID", "CITY", "CODE"};

struct Tables {
  std::string dir, master, relation, slave, joined;
};

// Draws with repetition, so a pool smaller than the number of draws gives shared values: 200000
// names out of 50000 words means about four masters per name.
std::string word(std::mt19937& rng, int pool) {
  return "w" + std::to_string(rng() % static_cast<unsigned>(pool));
}

const Tables& tables() {
  // Runs on the first call only, so both build benchmarks read the same files. All draws come from
  // one generator with a fixed seed, so an added, removed or moved draw changes the data that
  // follows it.
  static const Tables t = [] {
    Tables out;
    out.dir = (bench_dir::run() / "pl_dast_multi_table_bench").string();
    std::filesystem::create_directories(out.dir);
    out.master = out.dir + "/master.txt";
    out.relation = out.dir + "/relation.txt";
    out.slave = out.dir + "/slave.txt";
    out.joined = out.dir + "/joined.txt";
    std::mt19937 rng(83);
    std::vector<std::string> names(kMasters), cities(kSlaves), codes(kSlaves);
    for (auto& n : names) n = word(rng, 50000);
    for (int s = 0; s < kSlaves; ++s) {
      cities[static_cast<size_t>(s)] = word(rng, 3000);
      codes[static_cast<size_t>(s)] = std::to_string(rng() % 100000);
    }
    // Every master gets one relation line, the rest go to random masters.
    std::vector<int> owner(kRelations);
    // Relation 5 belongs to master 5, and from relation 200000 on the owner is random. A master
    // without a relation would have no line in the joined file, and the two builds would no longer
    // cover the same data.
    for (int r = 0; r < kRelations; ++r)
      owner[static_cast<size_t>(r)] = r < kMasters ? r : static_cast<int>(rng() % kMasters);
    std::vector<std::string> roles(kRelations);
    std::vector<int> slave_of(kRelations);
    for (int r = 0; r < kRelations; ++r) {
      roles[static_cast<size_t>(r)] = word(rng, 20000);
      slave_of[static_cast<size_t>(r)] = static_cast<int>(rng() % kSlaves);
    }
    std::vector<int> order(kRelations);
    for (int r = 0; r < kRelations; ++r) order[static_cast<size_t>(r)] = r;
    // Only the file order is shuffled; `owner`, `roles` and `slave_of` stay indexed by relation
    // number, so the writers below can look up a record by `r`.
    std::shuffle(order.begin(), order.end(), rng);
    FILE* m = std::fopen(out.master.c_str(), "wb");
    FILE* rel = std::fopen(out.relation.c_str(), "wb");
    FILE* s = std::fopen(out.slave.c_str(), "wb");
    FILE* j = std::fopen(out.joined.c_str(), "wb");
    if (!m || !rel || !s || !j) std::abort();
    for (int k = 0; k < kMasters; ++k)
      std::fprintf(m, "%s\tm%d\n", names[static_cast<size_t>(k)].c_str(), k);
    for (int r : order)
      std::fprintf(rel, "m%d\t%s\ts%d\n", owner[static_cast<size_t>(r)],
                   roles[static_cast<size_t>(r)].c_str(), slave_of[static_cast<size_t>(r)]);
    // Slaves are written from s99999 down to s0, so this file isn't in ascending key order either.
    for (int k = kSlaves; k-- > 0;)
      std::fprintf(s, "s%d\t%s\t%s\n", k, cities[static_cast<size_t>(k)].c_str(),
                   codes[static_cast<size_t>(k)].c_str());
    // Joined in master order, the lines of a master in relation file order.
    std::vector<std::vector<int>> by_master(kMasters);
    for (int r : order) by_master[static_cast<size_t>(owner[static_cast<size_t>(r)])].push_back(r);
    for (int k = 0; k < kMasters; ++k)
      for (int r : by_master[static_cast<size_t>(k)]) {
        const int sl = slave_of[static_cast<size_t>(r)];
        // The six columns must follow the order of `kFields`. A slave used by several relations
        // has its city and code repeated on each of their lines.
        std::fprintf(j, "%s\tm%d\t%s\ts%d\t%s\t%s\n", names[static_cast<size_t>(k)].c_str(), k,
                     roles[static_cast<size_t>(r)].c_str(), sl,
                     cities[static_cast<size_t>(sl)].c_str(),
                     codes[static_cast<size_t>(sl)].c_str());
      }
    // Buffered output is flushed here, so a write error may show up only now. The builds open the
    // files by path and need them complete.
    if (std::fclose(m) || std::fclose(rel) || std::fclose(s) || std::fclose(j)) std::abort();
    return out;
  }();
  return t;
}

// Returns a new base on each call, which the caller ends with `destroy()`. Each field is assigned
// first and then given a method object of its own.
DastBase* configured(const std::string& dir) {
  std::filesystem::create_directories(dir);
  const std::string stem = dir + "/base";
  auto* base =
      new DastBase(6, kFields, nullptr, stem.c_str(), dir.c_str(), "utf-8", 0, 0, "b", 0, 0);
  // Fixed fields: without them there is nothing to build.
  for (const char* f : kFields) {
    if (base->assign(f, "advanced|changing|full|original", 0, nullptr, nullptr, nullptr, nullptr,
                     nullptr, nullptr, nullptr, nullptr, -1, AceReporter::null(), false) < 0)
      std::abort();
    if (base->configure_field(f, new TestEditMethod()) < 0) std::abort();
  }
  return base;
}

void BM_MultiTableBuild(benchmark::State& state) {
  const Tables& t = tables();
  DastParallelResource::set_build_worker_threads(1);
  for (auto _ : state) {
    // Configuring the base is timed, here and in the joined build alike, so it weighs on both
    // sides.
    DastBase* base = configured(t.dir + "/multi");
    const std::string stem = t.dir + "/multi/base";
    // The counts 2, 3 and 3 match the columns written to the master, relation and slave files. MID
    // is in the first two and SID in the last two, so these 8 columns give the 6 fields of the
    // base.
    if (base->make_multi_table("MID", 2, t.relation.c_str(), 3, "SID", t.slave.c_str(), 3,
                               t.master.c_str(), "NONE", stem.c_str(), nullptr,
                               AceReporter::null()) < 0)
      state.SkipWithError("make_multi_table failed");
    // `SkipWithError` doesn't leave the loop body, so the base is destroyed after a failed build
    // too.
    base->destroy();
  }
  // The 200000 masters and 100000 slaves aren't counted, which keeps the rate comparable with that
  // of the joined file's 1000000 lines.
  state.SetItemsProcessed(state.iterations() * kRelations);
}
BENCHMARK(BM_MultiTableBuild)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_JoinedFileBuild(benchmark::State& state) {
  const Tables& t = tables();
  DastParallelResource::set_build_worker_threads(1);
  for (auto _ : state) {
    // A separate directory keeps this build's output apart from that of the multi-table build.
    DastBase* base = configured(t.dir + "/single");
    const std::string stem = t.dir + "/single/base";
    const char* files[] = {t.joined.c_str()};
    if (base->make_sorted(files, 1, stem.c_str(), nullptr, AceReporter::null()) < 0)
      state.SkipWithError("make_sorted failed");
    base->destroy();
  }
  state.SetItemsProcessed(state.iterations() * kRelations);
}
BENCHMARK(BM_JoinedFileBuild)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// The wizard over the build benchmark's record file.
struct Profiled {
  std::string dir, file;
  long long bytes = 0;
};

const Profiled& profiled() {
  static const Profiled p = [] {
    Profiled out;
    out.dir = (bench_dir::run() / "pl_dast_wizard_bench").string();
    std::filesystem::create_directories(out.dir);
    out.file = out.dir + "/data.txt";
    if (!record_file::write(out.file, 1000000, 71)) std::abort();
    out.bytes = static_cast<long long>(std::filesystem::file_size(out.file));
    return out;
  }();
  return p;
}

// Gives all five fields the same flags. The correlation benchmark needs another value for one
// field and so constructs its wizard itself.
std::unique_ptr<DastBaseWizard> wizard(int flags) {
  const Profiled& p = profiled();
  const int all[] = {flags, flags, flags, flags, flags};
  const std::string stats = p.dir + "/stats.txt";
  return std::make_unique<DastBaseWizard>(p.file.c_str(), false, true, '\t', 5, record_file::kNames,
                                          all, stats.c_str(), p.dir.c_str(), AceReporter::null());
}

void BM_WizardFrequencyPass(benchmark::State& state) {
  profiled();  // the file is written before the clock runs
  for (auto _ : state) {
    auto w = wizard(DastBaseWizard::kFrequency);
    // The result is compared with the number of records written, so a pass that loses lines is
    // reported as an error and not as a fast run.
    if (w->collect_frequency_stats() != 1000000) state.SkipWithError("frequency pass");
  }
  state.SetBytesProcessed(state.iterations() * profiled().bytes);
  state.SetItemsProcessed(state.iterations() * 1000000);
}
BENCHMARK(BM_WizardFrequencyPass)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_WizardFrequencyOutput(benchmark::State& state) {
  for (auto _ : state) {
    // The output needs the counts collected first, so that pass runs with the clock stopped. So
    // does writing the data file, if no earlier benchmark has done it.
    state.PauseTiming();
    auto w = wizard(DastBaseWizard::kFrequency);
    w->collect_frequency_stats();
    state.ResumeTiming();
    if (w->dump_frequency_stats() != 0) state.SkipWithError("frequency output");
  }
}
BENCHMARK(BM_WizardFrequencyOutput)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// Four correlation fields (the number field is left out): six pairs.
void BM_WizardCorrelationPass(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    const Profiled& p = profiled();
    const int flags[] = {3, 3, 3, 3, 0};
    const std::string stats = p.dir + "/stats.txt";
    DastBaseWizard w(p.file.c_str(), false, true, '\t', 5, record_file::kNames, flags,
                     stats.c_str(), p.dir.c_str(), AceReporter::null());
    w.collect_frequency_stats();
    if (w.dump_frequency_stats() != 0) return state.SkipWithError("frequency output");
    state.ResumeTiming();
    // `||` fixes the order: correlations are collected first and dumped only if the pass returned
    // 1000000. Both steps are timed.
    if (w.collect_correlation_stats() != 1000000 || w.dump_correlation_stats() != 0)
      state.SkipWithError("correlation pass");
  }
  state.SetBytesProcessed(state.iterations() * profiled().bytes);
  state.SetItemsProcessed(state.iterations() * 1000000);
}
BENCHMARK(BM_WizardCorrelationPass)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

// A relation table of 1,000,000 lines over 200,000 masters (and 100,000 slaves), its main base
// from the multi-table build, and 10,000 master deletions cascaded into the relation run as
// wildcard lines, which the applier resolves through the base. Beside it main's plain DamoDiff
// applying the same deletions as explicit relation lines. Figures: items_per_second (data lines
// streamed by `update`), wildcards_per_second (wildcard lines read, base lookups included),
// update_lines_per_second and peak_rss_kb.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_dir.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/damo/cascade/damo_relation_diff.h"
#include "kernel/damo/damo_diff.h"
#include "kernel/dast/build/dast_multi_table.h"
#include "kernel/dast/field/dast_base.h"
#include "kernel/dast/frame/dast_parallel.h"
#include "tests/testing/test_edit_method.h"

namespace {

// Both benchmarks draw on one lazily built Setup: the generated files, the base and the number of
// relation lines that have to disappear. Each iteration creates a fresh applier, reads the
// deletions in one timed step and streams the relation file in a second, which gives each phase
// its own rate. After the loop the output is counted against the same expected total, so the
// wildcard and the explicit route are held to the same result.
constexpr int kMasters = 200000;
constexpr int kRelations = 1000000;
constexpr int kSlaves = 100000;
constexpr int kDeleted = 10000;
// The columns of the three files joined, with the shared keys named once: master lines hold NAME
// and MID, relation lines MID, ROLE and SID, slave lines SID and CITY.
const char* const kFields[] = {"NAME", "MID", "ROLE", "SID", "CITY"};

struct Setup {
  std::string dir, master, relation, slave, cascade, explicit_dif;
  DastBase* base = nullptr;
  long long removed = 0;  // relation lines of the deleted masters
};

// On Linux ru_maxrss is in kB and is the high-water mark of the whole process. It never falls, so
// it includes the setup and any benchmark run earlier.
long long peak_rss_kb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

const Setup& setup() {
  static const Setup s = [] {
    Setup out;
    out.dir = (bench_dir::run() / "pl_damo_relation_diff_bench").string();
    std::filesystem::create_directories(out.dir);
    out.master = out.dir + "/master.txt";
    out.relation = out.dir + "/relation.txt";
    out.slave = out.dir + "/slave.txt";
    out.cascade = out.dir + "/master.cascade";
    out.explicit_dif = out.dir + "/explicit.dif";
    std::mt19937 rng(91);
    std::vector<int> owner(kRelations), slave_of(kRelations);
    for (int r = 0; r < kRelations; ++r) {
      // The first 200,000 relations take one master each, so no master is without a line; the
      // other 800,000 pick at random. That makes five lines per master on average, and about
      // 50,000 for the 10,000 deleted ones.
      owner[static_cast<size_t>(r)] = r < kMasters ? r : static_cast<int>(rng() % kMasters);
      slave_of[static_cast<size_t>(r)] = static_cast<int>(rng() % kSlaves);
    }
    std::vector<int> order(kRelations);
    for (int r = 0; r < kRelations; ++r) order[static_cast<size_t>(r)] = r;
    std::shuffle(order.begin(), order.end(), rng);
    std::vector<int> masters(kMasters);
    for (int m = 0; m < kMasters; ++m) masters[static_cast<size_t>(m)] = m;
    // The first kDeleted entries of this permutation are the deleted masters, so they are distinct
    // and in random order. The flags below and the cascade file must both use this same prefix.
    std::shuffle(masters.begin(), masters.end(), rng);
    std::vector<char> deleted(kMasters, 0);
    for (int i = 0; i < kDeleted; ++i)
      deleted[static_cast<size_t>(masters[static_cast<size_t>(i)])] = 1;
    FILE* m = std::fopen(out.master.c_str(), "wb");
    FILE* rel = std::fopen(out.relation.c_str(), "wb");
    FILE* sl = std::fopen(out.slave.c_str(), "wb");
    FILE* cas = std::fopen(out.cascade.c_str(), "wb");
    FILE* ex = std::fopen(out.explicit_dif.c_str(), "wb");
    if (!m || !rel || !sl || !cas || !ex) std::abort();
    for (int k = 0; k < kMasters; ++k)
      std::fprintf(m, "n%u\tm%d\n", static_cast<unsigned>(rng() % 50000), k);
    // Writing in shuffled order scatters the lines of a master over the whole file.
    for (int r : order) {
      const int o = owner[static_cast<size_t>(r)], v = slave_of[static_cast<size_t>(r)];
      std::fprintf(rel, "m%d\tw%u\ts%d\n", o, static_cast<unsigned>(rng() % 20000), v);
      // One explicit line is written for every relation line of a deleted master. A master and
      // slave pair that occurs twice is written and counted twice, because removed has to match
      // lines in the output, not distinct pairs.
      if (deleted[static_cast<size_t>(o)]) {
        std::fprintf(ex, "m%d\t\ts%d\n", o, v);
        ++out.removed;
      }
    }
    for (int k = 0; k < kSlaves; ++k)
      std::fprintf(sl, "s%d\tc%u\n", k, static_cast<unsigned>(rng() % 3000));
    // One wildcard line per deleted master: the role stays empty and '*' takes the place of the
    // slave id.
    for (int i = 0; i < kDeleted; ++i)
      std::fprintf(cas, "m%d\t\t*\n", masters[static_cast<size_t>(i)]);
    // Buffered data is written out at the latest by fclose, so a full disk may show up only here.
    // The files must also be closed before the base is built from them below.
    if (std::fclose(m) || std::fclose(rel) || std::fclose(sl) || std::fclose(cas) ||
        std::fclose(ex))
      std::abort();
    DastParallelResource::set_build_worker_threads(1);
    const std::string stem = out.dir + "/base";
    auto* base =
        new DastBase(5, kFields, nullptr, stem.c_str(), out.dir.c_str(), "utf-8", 0, 0, "b", 0, 0);
    for (const char* f : kFields) {
      if (base->assign(f, "advanced|changing|full|original", 0, nullptr, nullptr, nullptr, nullptr,
                       nullptr, nullptr, nullptr, nullptr, -1, AceReporter::null(), false) < 0)
        std::abort();
      if (base->configure_field(f, new TestEditMethod()) < 0) std::abort();
    }
    // The access structures are made only once the table build has succeeded; a failure of either
    // ends the process, as no figure would mean anything without the base.
    if (base->make_multi_table("MID", 2, out.relation.c_str(), 3, "SID", out.slave.c_str(), 3,
                               out.master.c_str(), "NONE", stem.c_str(), nullptr,
                               AceReporter::null()) < 0 ||
        base->make_all_access(AceReporter::null()) < 0)
      std::abort();
    out.base = base;
    return out;
  }();
  return s;
}

// Counts newline characters, so a last line without one is left out. A file that cannot be opened
// gives 0, which the callers then report as a wrong number of lines.
long long lines_of(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  long long n = 0;
  for (int c; f && (c = std::fgetc(f)) != EOF;) n += c == '\n';
  if (f) std::fclose(f);
  return n;
}

using Clock = std::chrono::steady_clock;

void BM_CascadingRelationRun(benchmark::State& state) {
  const Setup& s = setup();
  // Columns 0 and 2 of the three-column relation line are the master and slave ids. The role in
  // column 1 is not among them, which fits the deletion lines leaving it empty.
  const int32_t ids[] = {0, 2};
  NullReporter quiet;
  double read_seconds = 0, update_seconds = 0;
  const std::string out = s.dir + "/cascading.out";
  for (auto _ : state) {
    DamoRelationDiff diff(ids, 2, 3, 0, 1);
    // The base has to be attached before add_diff, since the wildcard lines are resolved through
    // it.
    if (diff.init(s.base, 1, 0, 2, 3) < 0) std::abort();
    diff.set_debug_file((s.dir + "/cascading.debug").c_str());
    diff.add_file(s.relation.c_str(), out.c_str());
    diff.set_del_file((s.dir + "/cascading.del").c_str());
    // These clock readings leave out construction, init and closing the debug file, whereas the
    // benchmark's own time covers the whole loop body.
    auto t0 = Clock::now();
    diff.add_diff(s.cascade.c_str(), &quiet);
    auto t1 = Clock::now();
    diff.update(&quiet);
    auto t2 = Clock::now();
    diff.close_debug_file();
    read_seconds += std::chrono::duration<double>(t1 - t0).count();
    update_seconds += std::chrono::duration<double>(t2 - t1).count();
  }
  // Checks the output left by the last iteration. With 50,000 removed lines, for example, 950,000
  // must remain.
  if (lines_of(out) != kRelations - s.removed) state.SkipWithError("wrong number of lines kept");
  state.SetItemsProcessed(state.iterations() * kRelations);
  // read_seconds is a sum over the iterations, so the line count is multiplied by them too: three
  // iterations give 30,000 wildcards over the total time.
  state.counters["wildcards_per_second"] = state.iterations() * kDeleted / read_seconds;
  state.counters["update_lines_per_second"] = state.iterations() * kRelations / update_seconds;
  state.counters["peak_rss_kb"] = static_cast<double>(peak_rss_kb());
}
BENCHMARK(BM_CascadingRelationRun)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_ExplicitRelationRun(benchmark::State& state) {
  const Setup& s = setup();
  const int32_t ids[] = {0, 2};
  NullReporter quiet;
  double read_seconds = 0, update_seconds = 0;
  const std::string out = s.dir + "/explicit.out";
  for (auto _ : state) {
    DamoDiff diff(ids, 2, 3, 0, 1);
    diff.add_file(s.relation.c_str(), out.c_str());
    diff.set_del_file((s.dir + "/explicit.del").c_str());
    auto t0 = Clock::now();
    diff.add_diff(s.explicit_dif.c_str(), &quiet);
    auto t1 = Clock::now();
    diff.update(&quiet);
    auto t2 = Clock::now();
    read_seconds += std::chrono::duration<double>(t1 - t0).count();
    update_seconds += std::chrono::duration<double>(t2 - t1).count();
  }
  if (lines_of(out) != kRelations - s.removed) state.SkipWithError("wrong number of lines kept");
  state.SetItemsProcessed(state.iterations() * kRelations);
  // The numerator is the number of explicit lines, several times kDeleted, so this rate does not
  // compare line for line with wildcards_per_second although both delete the same masters.
  state.counters["diff_lines_per_second"] = state.iterations() * s.removed / read_seconds;
  state.counters["update_lines_per_second"] = state.iterations() * kRelations / update_seconds;
  // setup() builds the base for this benchmark as well, so the peak is not that of the plain
  // applier alone.
  state.counters["peak_rss_kb"] = static_cast<double>(peak_rss_kb());
}
BENCHMARK(BM_ExplicitRelationRun)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

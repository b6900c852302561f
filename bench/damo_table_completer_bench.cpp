// Full runs of the table completer over generated tables: 200k masters, 1M relations, 100k
// slaves. Items are relation lines; on the fly the relations stream through, in tree mode they
// are held and ordered first. Beside them the tests' plain reference completer over the same
// tables held in memory, and an incremental run of 1% changes against the 1M-record base built
// from a full run, with the full run's time measured in the same benchmark.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_dir.h"
#include "bench/multi_tables.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/ace/ace_wrap.h"
#include "kernel/damo/damo_table_completer.h"
#include "kernel/dast/build/dast_main_base.h"
#include "kernel/dast/field/dast_base.h"
#include "kernel/dast/field/dast_field.h"
#include "tests/testing/reference_table_completer.h"
#include "tests/testing/test_edit_method.h"

namespace {

// Everything here starts from the tables that tables() generates once per process. The completer
// and the reference run over them directly. The incremental benchmark first needs increment(),
// which completes the tables, builds a base from the result, dumps it and maps it back, then
// writes a change set drawn from the original tables. Each incremental iteration applies that set
// through a new completer against the shared base, and one full run timed afterwards gives the
// comparison.
constexpr int kMasters = multi_tables::kCompleterMasters,
              kRelations = multi_tables::kCompleterRelations,
              kSlaves = multi_tables::kCompleterSlaves;

struct Tables {
  std::string dir, master, relation, slave;
  long long bytes = 0;
  Tables() {
    const multi_tables::Shape shape =
        multi_tables::completer_shape((bench_dir::run() / "damo_tc_bench").string());
    const multi_tables::Files files = multi_tables::write(shape);
    dir = shape.dir;
    master = files.master;
    relation = files.relation;
    slave = files.slave;
    bytes = files.bytes;
  }
};

const Tables& tables() {
  static Tables t;
  return t;
}

// A kB figure of /proc/self/status ("VmHWM", "VmRSS"); 0 when it cannot be read.
long status_kb(const char* name) {
  std::ifstream in("/proc/self/status");
  // The colon makes the whole field name match, not just the start of a longer one.
  const std::string prefix = std::string(name) + ":";
  // atol skips the blanks after the colon and stops at the unit, so "VmRSS:   5120 kB" gives 5120.
  for (std::string line; std::getline(in, line);)
    if (line.compare(0, prefix.size(), prefix) == 0) return std::atol(line.c_str() + prefix.size());
  return 0;
}

void run_completer(benchmark::State& state, int consolidate) {
  const Tables& t = tables();
  NullReporter quiet;
  quiet.set_as_default();
  // The peak of this run alone: the high-water mark reset, the resident set before it kept.
  { std::ofstream("/proc/self/clear_refs") << "5"; }
  const long before_kb = status_kb("VmRSS");
  for (auto _ : state) {
    // The master id is column 2 of the master table and column 0 of the relation; the slave id is
    // column 2 of the relation and column 0 of the slave table. The arguments 2, 0, 2, 0 follow
    // that layout, and the three 3s the column counts.
    DamoTableCompleter tc(t.master.c_str(), t.relation.c_str(), t.slave.c_str(), 2, 0, 2, 0, 3, 3,
                          3, "full_outer", nullptr, 0, nullptr, consolidate);
    if (tc.run(&quiet) != 0) state.SkipWithError("run failed");
  }
  // quiet is a local object, so it must stop being the default before this function returns.
  AceReporter::clear_default();
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.SetItemsProcessed(state.iterations() * kRelations);
  // ru_maxrss is in kB and bytes is in bytes, hence the 1024: a peak of 200,000 kB over tables of
  // 40,960,000 bytes gives 5.0.
  state.counters["peak_rss_over_tables"] =
      static_cast<double>(usage.ru_maxrss) * 1024.0 / static_cast<double>(t.bytes);
  // What the run itself adds to the process (its code and earlier runs left out).
  const long peak_kb = status_kb("VmHWM");
  // A 0 means that the figure could not be read; the counter is then left out rather than shown
  // with a false value.
  if (peak_kb > 0 && before_kb > 0)
    state.counters["run_peak_over_tables"] =
        static_cast<double>(peak_kb - before_kb) * 1024.0 / static_cast<double>(t.bytes);
}

void BM_CompleteOnTheFly(benchmark::State& state) {
  run_completer(state, 0);
}
void BM_CompleteTree(benchmark::State& state) {
  run_completer(state, 1);
}

BENCHMARK(BM_CompleteOnTheFly)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_CompleteTree)->Unit(benchmark::kMillisecond)->Iterations(2);

completer_reference::Table read_table(const std::string& path) {
  completer_reference::Table t;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> row;
    size_t start = 0;
    // Each tab closes one field and the rest of the line is added after the loop, so empty fields
    // survive: "a\t\tb" gives three fields, "a\t" gives two, and an empty line gives a row with
    // one empty field.
    for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
      row.push_back(line.substr(start, tab - start));
    row.push_back(line.substr(start));
    t.push_back(std::move(row));
  }
  return t;
}

// The reference over the tables read into memory beforehand: its maps, no file output.
void run_reference(benchmark::State& state, bool tree) {
  const Tables& t = tables();
  // Parsing stays outside the timed loop, so the reference is measured without reading its input,
  // whereas the completer is given file names.
  const auto master = read_table(t.master), relation = read_table(t.relation),
             slave = read_table(t.slave);
  for (auto _ : state) {
    completer_reference::ReferenceCompleter ref;
    ref.lay.num_master = ref.lay.num_relation = ref.lay.num_slave = 3;
    ref.lay.master_key = 2;
    ref.lay.join = 3;
    ref.lay.tree = tree;
    ref.run(master, relation, slave, t.relation);
    benchmark::DoNotOptimize(ref.relation_out.data());
  }
  state.SetItemsProcessed(state.iterations() * kRelations);
}

void BM_ReferenceOnTheFly(benchmark::State& state) {
  run_reference(state, false);
}
void BM_ReferenceTree(benchmark::State& state) {
  run_reference(state, true);
}
BENCHMARK(BM_ReferenceOnTheFly)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ReferenceTree)->Unit(benchmark::kMillisecond)->Iterations(1);

// Run 1's completed tables as a mapped base (FIRST LAST MID | ROLE SID | CITY CODE), and a
// change set of 1%: 2,000 masters with a new last name, 1,000 slaves with a new city, 10,000
// new relations, 200 masters and 1,000 relations deleted.
struct BaseRelease {
  // Makes the unique_ptr end the base through destroy() instead of delete.
  void operator()(DastBase* b) const { b->destroy(); }
};

// ok stays false on every early return of increment(), so the benchmark can tell an incomplete
// setup and skip. The base belongs to this object and is lent to each incremental run.
struct Increment {
  std::string dir, master, relation, slave, master_del, relation_del, delset;
  std::unique_ptr<DastBase, BaseRelease> base;
  bool ok = false;
};

// Runs once, on first use, and its cost falls outside the timed loop. A field that cannot be
// configured aborts the process; later failures return the partly filled object with ok still
// false.
const Increment& increment() {
  static const Increment inc = [] {
    const Tables& t = tables();
    Increment out;
    out.dir = t.dir + "/increment";
    std::filesystem::create_directories(out.dir);
    NullReporter quiet;
    DamoTableCompleter full(t.master.c_str(), t.relation.c_str(), t.slave.c_str(), 2, 0, 2, 0, 3, 3,
                            3, "full_outer", nullptr, 0, nullptr, 0);
    if (full.run(&quiet) != 0) return out;
    const char* fields[] = {"FIRST", "LAST", "MID", "ROLE", "SID", "CITY", "CODE"};
    const std::string stem = out.dir + "/base";
    auto* built =
        new DastBase(7, fields, nullptr, stem.c_str(), out.dir.c_str(), "utf-8", 0, 0, "b", 0, 0);
    for (const char* f : fields) {
      if (built->assign(f, "advanced|changing|full|original", 0, nullptr, nullptr, nullptr, nullptr,
                        nullptr, nullptr, nullptr, nullptr, -1, &quiet, false) < 0)
        std::abort();
      if (built->configure_field(f, new TestEditMethod()) < 0) std::abort();
    }
    const std::string base_file = out.dir + "/base.bin";
    // The base is built from the completed tables of the full run, not from the generated ones.
    // The chain fixes the order: build, access structures, then dump, each only if the step before
    // succeeded.
    if (built->make_multi_table("MID", 3, full.get_relation_comp().c_str(), 3, "SID",
                                full.get_slave_comp().c_str(), 4, full.get_master_comp().c_str(),
                                "NONE", stem.c_str(), nullptr, &quiet) < 0 ||
        built->make_all_access(&quiet) < 0 || built->dump(base_file.c_str(), nullptr) < 0) {
      built->destroy();
      return out;
    }
    auto access = [&](int f) { return out.dir + "/" + fields[f] + ".acc"; };
    // Only scannable fields get an access file. The loading loop below applies the same test, so
    // it asks for exactly the files written here; the two conditions must stay alike.
    for (int f = 0; f < 7; ++f)
      if ((built->get_field_type(f) & SCANNABLE) &&
          built->dump_access(f, access(f).c_str(), &quiet) < 0)
        return out;
    // The built base is given up before the dump is mapped, so the two are not held at the same
    // time.
    built->destroy();
    out.base.reset(new DastBase());
    if (out.base->load(base_file.c_str(), AceWrap::kMap, &quiet) < 0) return out;
    for (int f = 0; f < 7; ++f)
      if ((out.base->get_field_type(f) & SCANNABLE) &&
          out.base->load_field_access(fields[f], access(f).c_str(), AceWrap::kMap, &quiet) < 0)
        return out;

    const auto masters = read_table(t.master), relations = read_table(t.relation);
    // The fixed seed repeats the same draws in every process. Adding or reordering draws below
    // changes all the records that follow.
    std::mt19937 rng(1250);
    out.master = out.dir + "/master.txt";
    out.relation = out.dir + "/relation.txt";
    out.slave = out.dir + "/slave.txt";
    out.master_del = out.dir + "/master.del";
    out.relation_del = out.dir + "/relation.del";
    out.delset = out.dir + "/base.delset";
    std::ofstream m(out.master), r(out.relation), s(out.slave), md(out.master_del),
        rd(out.relation_del);
    // The first name and the id are kept and only the last name changes, so these lines refer to
    // existing masters. Draws may repeat, so 2,000 lines can name somewhat fewer distinct masters.
    for (int i = 0; i < kMasters / 100; ++i) {
      const auto& row = masters[rng() % masters.size()];
      m << row[0] << "\tNew" << i << '\t' << row[2] << '\n';
    }
    // The id is drawn from the existing range, and the code always has five digits, from 10000 to
    // 99999.
    for (int i = 0; i < kSlaves / 100; ++i)
      s << 'S' << rng() % kSlaves << "\tNewCity" << i % 50 << '\t' << 10000 + rng() % 90000 << '\n';
    for (int i = 0; i < kRelations / 100; ++i)
      r << 'M' << rng() % kMasters << "\tnew" << i % 9 << "\tS" << rng() % kSlaves << '\n';
    // A master deletion line is the id alone, taken from column 2.
    for (int i = 0; i < kMasters / 1000; ++i) md << masters[rng() % masters.size()][2] << '\n';
    // A relation deletion line is the master id and the slave id; the role is left out.
    for (int i = 0; i < kRelations / 1000; ++i) {
      const auto& row = relations[rng() % relations.size()];
      rd << row[0] << '\t' << row[2] << '\n';
    }
    out.ok = m.good() && r.good() && s.good() && md.good() && rd.good();
    return out;
  }();
  return inc;
}

// The phases of one incremental run, in ms: deletion files, run, deletion set.
struct Phases {
  double deletions = 0, run = 0, delset = 0;
  double total() const { return deletions + run + delset; }
};

// The order matters: the base is attached first, then the deletions are read, then the tables run,
// and the deletion set is dumped last. A failing step returns at once, before its time is added to
// the phases.
bool run_incremental(const Increment& inc, NullReporter* quiet, Phases* phases) {
  using Clock = std::chrono::steady_clock;
  auto since = [](Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
  };
  DamoTableCompleter tc(inc.master.c_str(), inc.relation.c_str(), inc.slave.c_str(), 2, 0, 2, 0, 3,
                        3, 3, "full_outer", nullptr, 0, nullptr, 0);
  auto* main = new DastMainBase(inc.base.get());
  tc.set_main_base(main);
  // The local pointer is not used after this; the completer has been handed the wrapper, while the
  // base inside remains the property of inc and serves the next iteration too.
  main->release();
  auto t = Clock::now();
  if (tc.delete_entries(inc.master_del.c_str(), inc.relation_del.c_str(), nullptr, quiet) != 0)
    return false;
  phases->deletions += since(t);
  t = Clock::now();
  if (tc.run(quiet) != 0) return false;
  phases->run += since(t);
  t = Clock::now();
  // Unlike the two calls before it, which must return 0, this one fails only on a negative result.
  if (tc.dump_delset(inc.delset.c_str(), quiet) < 0) return false;
  phases->delset += since(t);
  return true;
}

void BM_IncrementalOnePercent(benchmark::State& state) {
  const Increment& inc = increment();
  if (!inc.ok) {
    state.SkipWithError("no base or change set");
    return;
  }
  NullReporter quiet;
  quiet.set_as_default();
  Phases phases;
  for (auto _ : state)
    if (!run_incremental(inc, &quiet, &phases)) state.SkipWithError("incremental run failed");
  // The full run over the whole tables, in the same benchmark.
  const Tables& t = tables();
  // Timed by hand and after the loop, so the full run does not count towards the benchmark's own
  // time.
  const auto start = std::chrono::steady_clock::now();
  DamoTableCompleter full(t.master.c_str(), t.relation.c_str(), t.slave.c_str(), 2, 0, 2, 0, 3, 3,
                          3, "full_outer", nullptr, 0, nullptr, 0);
  if (full.run(&quiet) != 0) state.SkipWithError("full run failed");
  const double full_ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  AceReporter::clear_default();
  const double runs = static_cast<double>(state.iterations());
  // The phases hold sums over all iterations. A total of 600 ms in three runs gives 200 ms, and
  // against a full run of 4,000 ms a share of 0.05.
  const double incremental_ms = phases.total() / runs;
  state.counters["incremental_ms"] = incremental_ms;
  state.counters["deletions_ms"] = phases.deletions / runs;
  state.counters["run_ms"] = phases.run / runs;
  state.counters["delset_ms"] = phases.delset / runs;
  state.counters["full_run_ms"] = full_ms;
  state.counters["share_of_full"] = incremental_ms / full_ms;
  // Items are the 10,000 new relation lines of each iteration; changed masters and slaves and the
  // deletions are not counted.
  state.SetItemsProcessed(state.iterations() * (kRelations / 100));
}
BENCHMARK(BM_IncrementalOnePercent)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

// Full runs of the table completer over generated tables: 200k masters, 1M relations, 100k
// slaves. Items are relation lines; on the fly the relations stream through, in tree mode they
// are held and ordered first.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "kernel/ace/ace_reporter.h"
#include "kernel/damo/damo_table_completer.h"

namespace {

constexpr int kMasters = 200000, kRelations = 1000000, kSlaves = 100000;

struct Tables {
  std::string dir, master, relation, slave;
  long long bytes = 0;
  Tables() {
    dir = (std::filesystem::temp_directory_path() / "damo_tc_bench").string();
    std::filesystem::create_directories(dir);
    master = dir + "/master.txt";
    relation = dir + "/relation.txt";
    slave = dir + "/slave.txt";
    std::mt19937 rng(115);
    const char* first[] = {"Anna", "Ben", "Carla", "David", "Eva", "Frank", "Greta", "Hans"};
    const char* last[] = {"Lopez", "Meier", "Schmidt", "Novak", "Rossi", "Berg", "Klein"};
    const char* city[] = {"Berlin", "Hamburg", "Lyon", "Porto", "Graz", "Bern", "Turin"};
    std::ofstream m(master), r(relation), s(slave);
    for (int i = 0; i < kMasters; ++i)
      m << first[rng() % 8] << '\t' << last[rng() % 7] << "\tM" << i << '\n';
    for (int i = 0; i < kRelations; ++i)
      r << 'M' << rng() % (kMasters + 1000) << "\trole" << rng() % 9 << "\tS" << rng() % kSlaves
        << '\n';
    for (int i = 0; i < kSlaves; ++i)
      s << 'S' << i << '\t' << city[rng() % 7] << "\t" << 10000 + rng() % 90000 << '\n';
    m.close();
    r.close();
    s.close();
    for (const auto& p : {master, relation, slave}) bytes += std::filesystem::file_size(p);
  }
};

const Tables& tables() {
  static Tables t;
  return t;
}

void run_completer(benchmark::State& state, int consolidate) {
  const Tables& t = tables();
  NullReporter quiet;
  quiet.set_as_default();
  for (auto _ : state) {
    DamoTableCompleter tc(t.master.c_str(), t.relation.c_str(), t.slave.c_str(), 2, 0, 2, 0, 3,
                          3, 3, "full_outer", nullptr, 0, nullptr, consolidate);
    if (tc.run(&quiet) != 0) state.SkipWithError("run failed");
  }
  AceReporter::clear_default();
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.SetItemsProcessed(state.iterations() * kRelations);
  state.counters["peak_rss_over_tables"] =
      static_cast<double>(usage.ru_maxrss) * 1024.0 / static_cast<double>(t.bytes);
}

void BM_CompleteOnTheFly(benchmark::State& state) { run_completer(state, 0); }
void BM_CompleteTree(benchmark::State& state) { run_completer(state, 1); }

BENCHMARK(BM_CompleteOnTheFly)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_CompleteTree)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

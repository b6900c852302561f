// Instant update of a loaded base over a seeded 1M-record, three-field base (an id, a name and
// a city): one diff per lock and publication, diffs published every 1,000, getting and
// activating a snapshot, and exact recall on the name field with 100k instant records beside
// the recall of the built-only base. Baseline in the same run: rebuilding the base with the
// added records.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_dir.h"
#include "kernel/ace/ace_file_map_mem.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/ace/ace_snapshot.h"
#include "kernel/ace/ace_wrap.h"
#include "kernel/dast/field/dast_base.h"
#include "kernel/dast/field/dast_field.h"
#include "kernel/dast/instant/dast_instant_update.h"
#include "kernel/tera/scan/tera_scan_graph.h"
#include "tests/testing/test_edit_method.h"

namespace {

// A seeded text file is built into a base, and the benchmarks then apply diffs to it, publish and
// activate snapshots, or recall names from it. Loaded hands out the one built base after loading
// an instant extension under the caller's map name. Rows from diff_rows go through apply, which
// either publishes each diff or leaves locking and publishing to the caller. Recall needs an
// activated snapshot first, and the reference taken for it is given back afterwards. The rebuild
// benchmark works on files of its own and destroys what it builds.
constexpr size_t kRecords = 1000000;
constexpr size_t kInstant = 100000;
// Names and types are matched by index, and the same order is the column order in write_records
// and diff_rows. Reordering them also moves the field that recall() picks by number.
const char* const kNames[] = {"ID", "NAME", "CITY"};
const char* const kTypes[] = {"advanced|changing|full|original", "advanced|changing|full|original",
                              "basic|changing|full|original"};

std::string dir() {
  static const std::string d = [] {
    auto p = bench_dir::run() / "pl_dast_instant_update_bench";
    std::filesystem::create_directories(p);
    return p.string();
  }();
  return d;
}

// Three picks out of ten syllables give 1,000 possible names, so in a million records one name is
// shared by about 1,000. Queries drawn from here therefore match many records.
std::string name_of(std::mt19937& rng) {
  static const char* syllables[] = {"an", "ber", "cor", "da", "el", "fi", "gu", "ha", "in", "jo"};
  std::string s;
  for (int k = 0; k < 3; ++k) s += syllables[rng() % 10];
  return s;
}

// Writes `n` records with ids from `first` to `path` (or appends).
void write_records(const std::string& path, size_t first, size_t n, const char* mode) {
  // The seed depends on the first id, so a second block appended to the same file gets its own
  // sequence of names instead of repeating the first.
  std::mt19937 rng(static_cast<uint32_t>(first) + 76);
  FILE* f = std::fopen(path.c_str(), mode);
  for (size_t i = first; i < first + n; ++i)
    std::fprintf(f, "id%zu\t%s\tc%u\n", i, name_of(rng).c_str(),
                 static_cast<unsigned>(rng() % 500));
  std::fclose(f);
}

// Fields are assigned and configured before the sorted data is made, and the access structures
// follow it. The caller owns the result and ends it with destroy(). A failed build is destroyed
// here and gives null.
DastBase* build(const std::string& data, const std::string& stem) {
  auto* base =
      new DastBase(3, kNames, nullptr, stem.c_str(), dir().c_str(), "utf-8", 0, 0, "b", 0, 0);
  // Fixed fields: without them there is nothing to build.
  for (int f = 0; f < 3; ++f) {
    if (base->assign(kNames[f], kTypes[f], 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                     nullptr, nullptr, -1, AceReporter::null(), false) < 0)
      std::abort();
    if (base->configure_field(kNames[f], new TestEditMethod()) < 0) std::abort();
  }
  const char* files[] = {data.c_str()};
  if (base->make_sorted(files, 1, stem.c_str(), nullptr, AceReporter::null()) < 0 ||
      base->make_all_access(AceReporter::null()) < 0) {
    base->destroy();
    return nullptr;
  }
  // Field 0, the id, is the only primary index field.
  const int primary[] = {0};
  if (base->set_index_fields(primary, 1, nullptr, 0) < 0) std::abort();
  return base;
}

// The built base with a fresh map of its own.
struct Loaded {
  DastBase* base = nullptr;
  explicit Loaded(const char* map_name) {
    // One static serves every Loaded, so the data file is written and built a single time, and a
    // failed build stays null for all of them. The extensions are thus loaded onto the same base
    // object, under different map names.
    static DastBase* built = [] {
      const std::string data = dir() + "/data.txt";
      write_records(data, 0, kRecords, "wb");
      return build(data, dir() + "/base");
    }();
    base = built;
    if (!base) return;
    const std::string map = dir() + "/" + map_name;
    // Removes numbered map files left by an earlier run, so old diffs are not picked up when the
    // extension loads.
    for (uint32_t k = 0; k < 8; ++k)
      std::filesystem::remove(map + "#" + std::to_string(k) + ".pls");
    // Only this object's pointer is cleared on failure; the shared base stays for the next Loaded.
    // Callers test base before using it.
    if (base->load_instant_extension(map.c_str(), false, AceReporter::null()) < 0) base = nullptr;
  }
};

// These ids start with "n" while the built ones start with "id", so a row never carries the id of
// a built record. The callers' ranges start at 0, 100000 and 500000 and do not overlap.
std::vector<std::string> diff_rows(size_t first, size_t n) {
  std::mt19937 rng(static_cast<uint32_t>(first));
  std::vector<std::string> out;
  for (size_t i = first; i < first + n; ++i)
    out.push_back("n" + std::to_string(i) + "\t" + name_of(rng) + "\tc" +
                  std::to_string(rng() % 500));
  return out;
}

// Cuts a row into C strings in place: "x0\tanna\tc1" becomes x0, anna and c1. The pointers lead
// into copy, which must keep its size and live until the call returns. With snapshotted false, the
// caller holds the writer lock and publishes, as BM_ApplyBatched does.
int apply(DastBase* base, const std::string& row, bool snapshotted) {
  std::string copy = row;
  std::vector<const char*> strings;
  size_t start = 0;
  for (size_t tab; (tab = copy.find('\t', start)) != std::string::npos; start = tab + 1) {
    copy[tab] = '\0';
    strings.push_back(copy.c_str() + start);
  }
  // The last column has no tab after it, so the loop leaves it to be added here.
  strings.push_back(copy.c_str() + start);
  return snapshotted ? base->apply_instant_diff_snapshotted(strings.data(), 1, AceReporter::null())
                     : base->apply_instant_diff(strings.data(), 1, AceReporter::null());
}

// Target: at least 20,000 diffs/s, each with the lock and a publication.
void BM_ApplySnapshotted(benchmark::State& state) {
  static Loaded loaded("snapshotted");
  if (!loaded.base) return state.SkipWithError("no base");
  const std::vector<std::string> rows = diff_rows(0, 20000);
  size_t i = 0;
  for (auto _ : state)
    if (apply(loaded.base, rows[i++ % rows.size()], true) < 0) state.SkipWithError("diff failed");
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_ApplySnapshotted)->Iterations(20000);

// Target: at least 100,000 records/s, published every 1,000.
void BM_ApplyBatched(benchmark::State& state) {
  static Loaded loaded("batched");
  if (!loaded.base) return state.SkipWithError("no base");
  // All 20 iterations apply these same 1,000 rows, so from the second one on their ids have been
  // applied before.
  const std::vector<std::string> rows = diff_rows(100000, 1000);
  DastInstantUpdate* iu = loaded.base->instant();
  for (auto _ : state) {
    // The lock spans opening the snapshot environment, all the diffs and the publication, and is
    // released at the end of the pass. Its cost is thus spread over 1,000 records.
    AceFileMapWriterLock lock(iu->map());
    if (iu->set_open_snapshot_environment() < 0) state.SkipWithError("open failed");
    for (const std::string& row : rows)
      if (apply(loaded.base, row, false) < 0) state.SkipWithError("diff failed");
    if (loaded.base->create_and_publish_snapshot() < 0) state.SkipWithError("publish failed");
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * rows.size()));
}
BENCHMARK(BM_ApplyBatched)->Iterations(20)->Unit(benchmark::kMillisecond);

// Target: at most 20 µs for a new publication's copy and its activation.
void BM_GetAndActivate(benchmark::State& state) {
  static Loaded loaded("activate");
  if (!loaded.base) return state.SkipWithError("no base");
  apply(loaded.base, "x0\tanna\tc1", true);
  for (auto _ : state) {
    state.PauseTiming();
    // Publishing anew, with the clock stopped, gives every pass a publication it has not copied
    // yet. Only getting, activating and releasing are measured.
    loaded.base->create_and_publish_snapshot();
    state.ResumeTiming();
    Snapshot* s = loaded.base->get_instant_snapshot();
    loaded.base->activate_instant_snapshot(true, s, 0);
    loaded.base->decr_instant_snapshot_ref_count(s);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_GetAndActivate)->Iterations(5000)->Unit(benchmark::kMicrosecond);

// Target: recall with 100k instant records within 1.5x of the built-only base's.
void recall(benchmark::State& state, DastBase* base) {
  // The fixed seed gives both recall benchmarks the same 64 queries, so their times differ by the
  // base's contents and not by the names asked for. The caller activates a snapshot before the
  // call and drops its reference after it.
  std::mt19937 rng(3);
  std::vector<std::string> queries;
  for (int i = 0; i < 64; ++i) queries.push_back(name_of(rng));
  size_t i = 0;
  const DastBaseField* field = base->get_base_field(1);
  for (auto _ : state) {
    // The graph belongs to the caller of full_scan_resolve, so freeing it at the end of each pass
    // is part of the measured time.
    std::unique_ptr<TeraScanGraph> graph(field->full_scan_resolve(
        DastOptions::EXACT, queries[i++ % queries.size()].c_str(), nullptr, 0, 0, nullptr));
    benchmark::DoNotOptimize(graph.get());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void BM_RecallBuiltOnly(benchmark::State& state) {
  static Loaded loaded("built_only");
  if (!loaded.base) return state.SkipWithError("no base");
  loaded.base->set_open_snapshot_environment();
  Snapshot* s = loaded.base->get_instant_snapshot();
  loaded.base->activate_instant_snapshot(true, s, 0);
  recall(state, loaded.base);
  loaded.base->decr_instant_snapshot_ref_count(s);
}
BENCHMARK(BM_RecallBuiltOnly)->Unit(benchmark::kMicrosecond);

void BM_RecallWithInstant(benchmark::State& state) {
  static Loaded loaded("with_instant");
  if (!loaded.base) return state.SkipWithError("no base");
  DastInstantUpdate* iu = loaded.base->instant();
  // The benchmark library may call this more than once: the records go in once.
  static bool filled = false;
  if (!filled) {
    AceFileMapWriterLock lock(iu->map());
    if (iu->set_open_snapshot_environment() < 0)
      return state.SkipWithError("open snapshot environment");
    // Set after the environment opens but before the rows go in: a failed open is tried again on
    // the next call, while rows are never added twice.
    filled = true;
    for (const std::string& row : diff_rows(500000, kInstant)) apply(loaded.base, row, false);
    loaded.base->create_and_publish_snapshot();
  }
  Snapshot* s = loaded.base->get_instant_snapshot();
  loaded.base->activate_instant_snapshot(true, s, 0);
  recall(state, loaded.base);
  loaded.base->decr_instant_snapshot_ref_count(s);
}
BENCHMARK(BM_RecallWithInstant)->Unit(benchmark::kMicrosecond);

// Baseline: the same records as a rebuild.
void BM_RebuildWithAdded(benchmark::State& state) {
  const std::string data = dir() + "/rebuild.txt";
  write_records(data, 0, kRecords, "wb");
  // Appends to the file just written, continuing its ids at id1000000, so the rebuild covers
  // 1,100,000 records. Both writes happen before the timed loop.
  write_records(data, kRecords, kInstant, "ab");
  for (auto _ : state) {
    DastBase* base = build(data, dir() + "/rebuilt");
    if (!base) state.SkipWithError("build failed");
    // Destroying the base is kept out of the time, so the row shows the build alone.
    state.PauseTiming();
    if (base) base->destroy();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * (kRecords + kInstant)));
}
BENCHMARK(BM_RebuildWithAdded)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

// Serving a data set: a load description loaded in map mode beside the base's own mapped load,
// a session of a 20-field template created and destroyed, and instant-update lines applied in
// batches of 1,000 through the data manager beside the bare per-record apply with one
// publication per batch. The base is the seeded record file's (PL_SERVICE_RECORDS records,
// 1,000,000 by default), built once into a temporary directory.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/record_base.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/ace/ace_wrap.h"
#include "kernel/dare/data/dare_data_manager.h"
#include "kernel/dare/data/dare_load_description.h"
#include "kernel/dare/session/dare_session_manager.h"
#include "kernel/dast/field/dast_base.h"

namespace {

// Shared fixture for the benchmarks below. The constructor returns early at a failed step and
// leaves `ok` false, so each benchmark tests `ok` before it uses the paths. The directory holds
// the base, the access files under two names, the template and both load descriptions.
struct Service {
  std::string run;
  bool ok = false;
  std::string ldb_name = "set.ldb";
  std::string ldb_instant = "instant.ldb";
  std::string template_text;

  Service() {
    char tmpl[] = "/tmp/dare_service_bench-XXXXXX";
    // mkdtemp writes the final name over the X's, so `tmpl` has to be a writable array. On failure
    // `run` stays empty, and the destructor then removes nothing.
    if (!mkdtemp(tmpl)) return;
    run = tmpl;
    const char* env = std::getenv("PL_SERVICE_RECORDS");
    const size_t records = env ? std::strtoull(env, nullptr, 10) : 1000000;
    if (!record_base::build(run, records)) return;
    std::string plfs = "main_plfs";
    for (const char* f : record_file::kNames) {
      const std::string late = std::string("base.") + f + ".tera.bin";
      // Each access file gets a second name: the bare loads open `<field>.acc`, the descriptions
      // list `base.<field>.tera.bin`. Both lead to the same data, so the compared loads map the
      // same bytes.
      std::filesystem::create_symlink(run + "/" + f + ".acc", run + "/" + late);
      plfs += "\t" + late;
    }
    // Twenty session fields over the five build fields.
    template_text = "FIELDS\t{\n";
    // The modulo spreads the fields evenly, four session fields to each build field: S2, S7, S12
    // and S17 all take kNames[2].
    for (int i = 0; i < 20; ++i)
      template_text += "\tS" + std::to_string(i) + "\t{\n\t\tBUILD_FIELD\t" +
                       record_file::kNames[i % 5] + "\n\t}\n";
    // The logic names S0 and S1 alone; the other eighteen fields are there to give a session its
    // size.
    template_text +=
        "}\nCOMBINATIONS\t{\n\tdefault\t{\n\t\tFIXED_CONFIG\t{\n\t\t\tLOGIC\t((S0|S1))"
        "\n\t\t}\n\t}\n}\n";
    write(run + "/t.ses", template_text);
    write(run + "/" + ldb_name, "main_pld\tbase.bin\n" + plfs + "\nses\tt.ses\n");
    // Differs from the first description by the main_pls line, whose file name carries the
    // `shared#` prefix that fresh_extension deletes.
    write(run + "/" + ldb_instant,
          "main_pld\tbase.bin\n" + plfs + "\nmain_pls\tshared#0.pls\nses\tt.ses\n");
    ok = true;
  }
  ~Service() {
    // The error_code overload keeps a failed removal from throwing out of a destructor.
    std::error_code ec;
    if (!run.empty()) std::filesystem::remove_all(run, ec);
  }
  static void write(const std::string& path, const std::string& text) {
    FILE* f = std::fopen(path.c_str(), "w");
    if (!f) return;
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }
};

Service& service() {
  // Built at the first call, before that benchmark's timed loop starts, and destroyed at program
  // exit, which is when the directory goes.
  static Service s;
  return s;
}

void BM_MappedBaseLoad(benchmark::State& state) {
  Service& s = service();
  if (!s.ok) return state.SkipWithError("no base");
  for (auto _ : state) {
    auto* base = new DastBase();
    if (base->load((s.run + "/base.bin").c_str(), AceWrap::kMap, AceReporter::null()) < 0)
      return state.SkipWithError("load");
    for (const char* f : record_file::kNames)
      if (base->load_field_access(f, (s.run + "/" + f + ".acc").c_str(), AceWrap::kMap,
                                  AceReporter::null()) < 0)
        return state.SkipWithError("access");
    // Inside the timed loop, so the figure covers the teardown as well as the load.
    base->destroy();
  }
}
BENCHMARK(BM_MappedBaseLoad)->Unit(benchmark::kMillisecond);

// The same base through the data manager: description, late access files, one template.
void BM_LoadDescription(benchmark::State& state) {
  Service& s = service();
  if (!s.ok) return state.SkipWithError("no base");
  for (auto _ : state) {
    // All three objects live for one iteration, so their destruction is timed too. `sessions` is
    // declared after `data` and is therefore destroyed before it.
    DareDataManager data(AceReporter::null());
    DastSessionManager sessions(30, AceReporter::null());
    DareLdbFile ldb;
    if (ldb.read_from_file(s.ldb_name.c_str(), nullptr, s.run.c_str()) < 0 ||
        data.load(&ldb, AceWrap::kMap, s.run.c_str(), false, &sessions, nullptr) < 0)
      return state.SkipWithError("load");
  }
}
BENCHMARK(BM_LoadDescription)->Unit(benchmark::kMillisecond);

void BM_CreateDestroySession(benchmark::State& state) {
  Service& s = service();
  if (!s.ok) return state.SkipWithError("no base");
  DareDataManager data(AceReporter::null());
  DastSessionManager sessions(30, AceReporter::null());
  DareLdbFile ldb;
  if (ldb.read_from_file(s.ldb_name.c_str(), nullptr, s.run.c_str()) < 0 ||
      data.load(&ldb, AceWrap::kMap, s.run.c_str(), false, &sessions, nullptr) < 0)
    return state.SkipWithError("load");
  // The data set is loaded once above, outside the timing. Destroying each session in the
  // iteration that made it keeps at most one alive, so the work does not grow with the iterations.
  for (auto _ : state) {
    const int id = sessions.create_session("t", false, nullptr);
    if (id < 0) return state.SkipWithError("create");
    if (sessions.destroy_session(id) < 0) return state.SkipWithError("destroy");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CreateDestroySession)->Unit(benchmark::kMicrosecond);

// A thousand tab-separated lines, each a number and five field values. Round 2, k 57 gives number
// 3, first2057, last2057, "street 2057 str", city7 and 57. The number is the same throughout a
// batch and rises by one per round; names never repeat between rounds, while the cities cycle
// through 50 values.
std::string batch(int round) {
  std::string lines;
  for (int k = 0; k < 1000; ++k) {
    const std::string n = std::to_string(round * 1000 + k);
    lines += std::to_string(1 + round) + "\tfirst" + n + "\tlast" + n + "\tstreet " + n +
             " str\tcity" + std::to_string(k % 50) + "\t" + std::to_string(k) + "\n";
  }
  return lines;
}

// One extension per benchmark: each starts from an empty map.
void fresh_extension(const Service& s) {
  for (const auto& e : std::filesystem::directory_iterator(s.run))
    if (e.path().filename().string().rfind("shared#", 0) == 0) std::filesystem::remove(e.path());
}

void BM_DiffBatch(benchmark::State& state) {
  Service& s = service();
  if (!s.ok) return state.SkipWithError("no base");
  // Has to come before the load, which would otherwise find the lines an earlier benchmark
  // applied.
  fresh_extension(s);
  DareDataManager data(AceReporter::null());
  DastSessionManager sessions(30, AceReporter::null());
  DareLdbFile ldb;
  if (ldb.read_from_file(s.ldb_instant.c_str(), nullptr, s.run.c_str()) < 0 ||
      data.load(&ldb, AceWrap::kMap, s.run.c_str(), true, &sessions, nullptr) < 0)
    return state.SkipWithError("load");
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string lines = batch(round++);
    state.ResumeTiming();
    int applied = 0;
    // A zero return is not enough: the count must also show that the whole batch was applied.
    if (data.diff(lines.c_str(), nullptr, nullptr, &applied, nullptr, nullptr, nullptr, nullptr) !=
            0 ||
        applied != 1000)
      return state.SkipWithError("diff");
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}
// The fixed count gives this benchmark and the bare one the same work, rounds 0 to 29 or 30,000
// lines, applied to an extension that started empty.
BENCHMARK(BM_DiffBatch)->Iterations(30)->Unit(benchmark::kMillisecond);

// The base's own apply of the same lines, split beforehand, and one publication per batch.
void BM_BareApplyInstantDiff(benchmark::State& state) {
  Service& s = service();
  if (!s.ok) return state.SkipWithError("no base");
  fresh_extension(s);
  auto* base = new DastBase();
  if (base->load((s.run + "/base.bin").c_str(), AceWrap::kMap, AceReporter::null()) < 0)
    return state.SkipWithError("load");
  for (const char* f : record_file::kNames)
    if (base->load_field_access(f, (s.run + "/" + f + ".acc").c_str(), AceWrap::kMap,
                                AceReporter::null()) < 0)
      return state.SkipWithError("access");
  if (base->load_instant_extension((s.run + "/shared").c_str(), false, AceReporter::null()) < 0)
    return state.SkipWithError("extension");
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<std::vector<std::string>> rows;
    const std::string lines = batch(round++);
    size_t at = 0;
    while (at < lines.size()) {
      const size_t end = lines.find('\n', at);
      std::vector<std::string> parts;
      size_t from = at;
      for (;;) {
        const size_t tab = lines.find('\t', from);
        // A tab beyond `end` belongs to the next line, and the last line has none left; in both
        // cases the rest up to the newline is the final part.
        if (tab == std::string::npos || tab > end) {
          parts.push_back(lines.substr(from, end - from));
          break;
        }
        parts.push_back(lines.substr(from, tab - from));
        from = tab + 1;
      }
      rows.push_back(parts);
      // Every line from batch() ends in a newline, so `end` is always found and this steps to the
      // next line or to the end of the text.
      at = end + 1;
    }
    state.ResumeTiming();
    // Opened once before the thousand records and published once after them, so the cost of
    // publication is spread over the batch.
    base->set_open_snapshot_environment();
    for (const auto& row : rows) {
      std::vector<const char*> strings;
      // Part 0 is the line's number, passed separately below; parts 1 to 5 are the field values.
      // The pointers borrow from `rows`, which outlives the call.
      for (size_t k = 1; k < row.size(); ++k) strings.push_back(row[k].c_str());
      if (base->apply_instant_diff(strings.data(), std::stoll(row[0]), AceReporter::null()) < 0)
        return state.SkipWithError("apply");
    }
    base->create_and_publish_snapshot();
  }
  state.SetItemsProcessed(state.iterations() * 1000);
  base->destroy();
}
BENCHMARK(BM_BareApplyInstantDiff)->Iterations(30)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

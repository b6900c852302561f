// The combined view of a main base and its increment beside one base of the same records: the
// seeded record file (PL_MULTI_RECORDS records, 1,000,000 by default) split 9:1 into a main base
// and an increment, and built whole as a third base. Recall of misspelt last names through the
// combined field view against the whole base's field, and counting the cities of a context of
// every tenth record through both; each base's share alone (its scan, its part of the context)
// beside them, the bound of what the view adds.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/misspell.h"
#include "bench/record_base.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/dast/count/dast_count.h"
#include "kernel/dast/count/dast_multi_base.h"
#include "kernel/dast/count/dast_multi_field.h"
#include "kernel/dast/field/dast_base.h"
#include "kernel/dast/field/dast_field.h"
#include "kernel/dast/records/dast_info_list.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/scan/tera_scan_graph.h"

namespace {

struct Bases {
  std::string dir;
  record_base::BasePtr main, incr, whole;
  DastMultiBase* view = nullptr;
  std::vector<std::string> queries;
  std::vector<uint32_t> context;

  Bases() {
    char tmpl[] = "/tmp/dast_multi_base_bench-XXXXXX";
    if (!mkdtemp(tmpl)) return;
    dir = tmpl;
    const char* env = std::getenv("PL_MULTI_RECORDS");
    const size_t records = env ? std::strtoull(env, nullptr, 10) : 1000000;
    const std::string all = dir + "/all.txt";
    if (!record_file::write(all, records)) return;
    const size_t split = records / 10 * 9;
    std::ifstream in(all);
    std::ofstream a(dir + "/main.txt"), b(dir + "/incr.txt");
    std::string line;
    std::vector<std::string> last;
    for (size_t r = 0; std::getline(in, line); ++r) {
      (r < split ? a : b) << line << "\n";
      if (r % 997 == 0)
        last.push_back(line.substr(line.find('\t') + 1,
                                   line.find('\t', line.find('\t') + 1) - line.find('\t') - 1));
    }
    a.close();
    b.close();
    TeraMap map(TeraMap::get_nospace_map());
    for (int c = 'A'; c <= 'Z'; ++c) map.token_map[c] = static_cast<uint32_t>(c - 'A' + 'a');
    auto build = [&](const std::string& name, const std::string& data) {
      std::filesystem::create_directories(dir + "/" + name);
      return record_base::build_file(dir + "/" + name, data, record_file::kFields,
                                     record_file::kNames, record_base::kTypes, &map);
    };
    main = build("main", dir + "/main.txt");
    incr = build("incr", dir + "/incr.txt");
    whole = build("whole", all);
    if (!main || !incr || !whole) return;
    view = new DastMultiBase(main.get(), incr.get());
    std::mt19937 rng(5);
    for (size_t i = 0; i < 50 && i < last.size(); ++i)
      queries.push_back(misspell(last[i], 1, false, rng));
    for (uint32_t r = 1; r < whole->get_num_records(); r += 10) context.push_back(r);
  }
  ~Bases() {
    if (view) view->destroy();
    main.reset();
    incr.reset();
    whole.reset();
    std::error_code ec;
    if (!dir.empty()) std::filesystem::remove_all(dir, ec);
  }
};

Bases& bases() {
  static Bases b;
  return b;
}

template <class Field>
void recall(benchmark::State& state, const Field* field) {
  const auto& q = bases().queries;
  size_t i = 0;
  for (auto _ : state) {
    std::unique_ptr<TeraScanGraph> g(field->full_scan_resolve(
        DastOptions::APPROX, q[i++ % q.size()].c_str(), nullptr, 0, 0, nullptr));
    benchmark::DoNotOptimize(g.get());
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_RecallOneBase(benchmark::State& state) {
  if (!bases().view) return state.SkipWithError("no bases");
  recall(state, bases().whole->get_base_field(1));
}
BENCHMARK(BM_RecallOneBase)->Unit(benchmark::kMicrosecond);

void BM_RecallCombined(benchmark::State& state) {
  if (!bases().view) return state.SkipWithError("no bases");
  recall(state, bases().view->get_multi_field(1));
}
BENCHMARK(BM_RecallCombined)->Unit(benchmark::kMicrosecond);

// The bound of the combined recall: each of its two scans alone, on the same queries.
void BM_RecallMainPart(benchmark::State& state) {
  if (!bases().view) return state.SkipWithError("no bases");
  recall(state, bases().main->get_base_field(1));
}
BENCHMARK(BM_RecallMainPart)->Unit(benchmark::kMicrosecond);

void BM_RecallIncrPart(benchmark::State& state) {
  if (!bases().view) return state.SkipWithError("no bases");
  recall(state, bases().incr->get_base_field(1));
}
BENCHMARK(BM_RecallIncrPart)->Unit(benchmark::kMicrosecond);

void count_ids(benchmark::State& state, const DastBaseRecall* base,
               const std::vector<uint32_t>& ids) {
  DastInfoList list(static_cast<int>(ids.size()), ids.data(), false);
  for (auto _ : state) {
    DastInfoListCache context(&list);
    TeraResult r("", 0, 100000, 255, nullptr);
    benchmark::DoNotOptimize(base->count_context(3, &r, &context, DastOptions::EXACT, 0, 0, 0, 0, 0,
                                                 0, 0, nullptr, DastCount::SUM, -1,
                                                 AceReporter::null()));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(ids.size()));
}

void count(benchmark::State& state, const DastBaseRecall* base) {
  count_ids(state, base, bases().context);
}

void BM_CountOneBase(benchmark::State& state) {
  if (!bases().view) return state.SkipWithError("no bases");
  count(state, bases().whole.get());
}
BENCHMARK(BM_CountOneBase)->Unit(benchmark::kMillisecond);

void BM_CountCombined(benchmark::State& state) {
  if (!bases().view) return state.SkipWithError("no bases");
  count(state, bases().view);
}
BENCHMARK(BM_CountCombined)->Unit(benchmark::kMillisecond);

// The bound of the combined count: each base counting its own part of the context alone.
void BM_CountMainPart(benchmark::State& state) {
  if (!bases().view) return state.SkipWithError("no bases");
  std::vector<uint32_t> ids;
  for (uint32_t r : bases().context)
    if (r < bases().view->split()) ids.push_back(r);
  count_ids(state, bases().main.get(), ids);
}
BENCHMARK(BM_CountMainPart)->Unit(benchmark::kMillisecond);

void BM_CountIncrPart(benchmark::State& state) {
  if (!bases().view) return state.SkipWithError("no bases");
  std::vector<uint32_t> ids;
  for (uint32_t r : bases().context)
    if (r >= bases().view->split()) ids.push_back(r - bases().view->split() + 1);
  count_ids(state, bases().incr.get(), ids);
}
BENCHMARK(BM_CountIncrPart)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

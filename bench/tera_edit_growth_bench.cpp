// The edit index as its word list grows: about 100k words (every seventh of the installed
// list), the installed 700k (wamerican-huge, wngerman), and about 2.7M (those with the distinct
// words of wfrench, wdutch, wportuguese, wcatalan and wdanish). At each size: the bytes of the
// index in its plain and its coded form, and k = 2 recall (model RAW, minimum 253, top 10, the
// modules in lane order as in tera_auto_index_bench's BM_EditRecall/2/1) over the same 1000
// queries of bench/auto_query_sets.h, so that cost and size can be set beside the answers. With
// PL_GROWTH_DIR set each list is also written there (words_<size>.txt) for
// bench/tera_edit_growth_pg_trgm.sh, which runs pg_trgm over the same lists and queries.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/auto_query_sets.h"
#include "bench/installed_words.h"
#include "bench/word_reader.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/tera/index/tera_edit.h"
#include "kernel/tera/result/tera_result.h"

namespace {

// The list of size class 0, 1 or 2, sorted, each word once.
std::vector<std::string> growth_words(int size) {
  const std::vector<std::string>& installed = installed_words();
  std::vector<std::string> out;
  for (size_t i = 0; i < installed.size(); i += size == 0 ? 7 : 1) out.push_back(installed[i]);
  if (size == 2)
    for (const char* name : {"french", "dutch", "portuguese", "catalan", "danish"}) {
      std::ifstream in(std::string("/usr/share/dict/") + name);
      for (std::string line; std::getline(in, line);)
        if (!line.empty()) out.push_back(line);
    }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  if (const char* dir = std::getenv("PL_GROWTH_DIR")) {
    std::ofstream f(std::string(dir) + "/words_" + std::to_string(size) + ".txt");
    for (const std::string& w : out) f << w << "\n";
  }
  return out;
}

void BM_EditGrowth(benchmark::State& state) {
  const int size = static_cast<int>(state.range(0));
  const std::vector<std::string> words = growth_words(size);
  if (size == 2 && words.size() < 2000000) return state.SkipWithError("the Debian word lists are missing");
  auto e = std::make_unique<TeraEdit>();
  WordReader reader(&words);
  QueryClock build;
  if (e->make(&reader, &folding_map(), 0, 0, 0, 0, AceReporter::null(), nullptr) < 0)
    return state.SkipWithError("make");
  state.counters["make_s"] = build.micros() / 1e6;
  state.counters["words"] = static_cast<double>(words.size());
  state.counters["index_MB"] = static_cast<double>(e->size()) / 1e6;
  const std::vector<std::string>& set = auto_queries().edit2;
  auto recall = [&](const std::string& q, long long* answers) {
    TeraResult r(q.c_str(), 253, 10, 255, nullptr);
    const int rc = e->recall(&r, TeraEval::LEVENSHTEIN, TeraEval::RAW, 0, 0, TeraEval::DONT_RESOLVE,
                             100, nullptr);
    *answers += r.get_num_cands();
    return rc;
  };
  long long answers = 0;
  // The untimed pass makes the lane order.
  for (const std::string& q : set)
    if (recall(q, &answers) < 0) return state.SkipWithError("recall");
  std::vector<double> micros, cpu;
  for (auto _ : state) {
    micros.clear();
    cpu.clear();
    answers = 0;
    for (const std::string& q : set) {
      QueryClock clock;
      if (recall(q, &answers) < 0) return state.SkipWithError("recall");
      cpu.push_back(clock.cpu_micros());
      micros.push_back(clock.micros());
    }
  }
  report_latency(state, &micros, 0, answers);
  report_cpu_latency(state, &cpu);
  state.counters.erase("within_k");
  if (e->code_modules() < 0) return state.SkipWithError("code_modules");
  state.counters["index_coded_MB"] = static_cast<double>(e->size()) / 1e6;
}
BENCHMARK(BM_EditGrowth)->DenseRange(0, 2)->Iterations(2)->Unit(benchmark::kMillisecond);

}  // namespace

// The edit index as its word list grows: about 100k words (every seventh of the installed
// list), the installed 700k (wamerican-huge, wngerman), and about 2.7M (those with the distinct
// words of wfrench, wdutch, wportuguese, wcatalan and wdanish). At each size: the bytes of the
// index as built (modules coded) and with kPlainModules, and k = 2 recall (model RAW, minimum 253,
// top 10, the modules in lane order as in tera_auto_index_bench's BM_EditRecall/2/1) over the same
// 1000 queries of bench/auto_query_sets.h, so that cost and size can be set beside the answers.
// With PL_GROWTH_DIR set each list is also written there (words_<size>.txt) for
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
  if (size == 2 && words.size() < 2000000)
    return state.SkipWithError("the Debian word lists are missing");
  // The plain modules' bytes beside the default (coded) build's, whose recalls are timed; the
  // two indexes answer alike, query by query.
  auto plain = std::make_unique<TeraEdit>();
  WordReader plain_reader(&words);
  if (plain->make(&plain_reader, &folding_map(), 0, 0, TeraEdit::kPlainModules, 0,
                  AceReporter::null(), nullptr) < 0)
    return state.SkipWithError("make");
  state.counters["index_plain_MB"] = static_cast<double>(plain->size()) / 1e6;
  auto e = std::make_unique<TeraEdit>();
  WordReader reader(&words);
  QueryClock build;
  if (e->make(&reader, &folding_map(), 0, 0, 0, 0, AceReporter::null(), nullptr) < 0)
    return state.SkipWithError("make");
  state.counters["make_s"] = build.micros() / 1e6;
  state.counters["words"] = static_cast<double>(words.size());
  state.counters["index_MB"] = static_cast<double>(e->size()) / 1e6;
  const std::vector<std::string>& set = auto_queries().edit2;
  // The answer: qualities and slots in order.
  auto answer_of = [](const TeraResult& r) {
    std::vector<std::pair<int, int64_t>> out;
    for (const TeraCandGroup& g : r.group_list())
      for (const TeraCand& c : g) out.emplace_back(g.qual, c.num);
    return out;
  };
  auto recall_in = [&](const TeraEdit& index, const std::string& q, long long* answers,
                       std::vector<std::pair<int, int64_t>>* got) {
    TeraResult r(q.c_str(), 253, 10, 255, nullptr);
    const int rc = index.recall(&r, TeraEval::LEVENSHTEIN, TeraEval::RAW, 0, 0,
                                TeraEval::DONT_RESOLVE, 100, nullptr);
    *answers += r.get_num_cands();
    if (got) *got = answer_of(r);
    return rc;
  };
  auto recall = [&](const std::string& q, long long* answers) {
    return recall_in(*e, q, answers, nullptr);
  };
  long long answers = 0;
  // The untimed pass makes the lane order and holds every answer to the plain index's.
  for (const std::string& q : set) {
    std::vector<std::pair<int, int64_t>> want, got;
    if (recall_in(*plain, q, &answers, &want) < 0 || recall_in(*e, q, &answers, &got) < 0)
      return state.SkipWithError("recall");
    if (got != want) return state.SkipWithError(("another answer for " + q).c_str());
  }
  plain.reset();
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
}
BENCHMARK(BM_EditGrowth)->DenseRange(0, 2)->Iterations(2)->Unit(benchmark::kMillisecond);

}  // namespace

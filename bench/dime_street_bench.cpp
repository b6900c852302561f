// STREET over 1M records at 100,000 distinct streets (seeded stems of the installed German word
// list, the shipped German street types and grammar): the build in records per second, APPROX
// of 1,000 seeded misspellings (an edit in the stem; the street type misspelt, abbreviated,
// missing or another one) with median and 99th percentile per query, the baseline of scoring
// every distinct street with one prepared Levenshtein query at the same minimum, and detection
// of a street in a 12-word text.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "bench/word_reader.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/dast/frame/dast_options.h"
#include "kernel/dime/address/dime_street_method.h"
#include "kernel/tera/result/tera_query.h"
#include "kernel/tera/scan/tera_scan_graph.h"
#include "kernel/tera/text/tera_map_config.h"
#include "per_call_timing.h"

namespace {

constexpr int kRecords = 1000000;
constexpr int kDistinct = 100000;
constexpr int kQueries = 1000;
const std::string kResources = std::string(PL_SOURCE_DIR) + "/resources/de/";
const char* const kTypes[] = {"strasse", "weg", "platz", "allee", "gasse", "ring", "damm", "ufer"};

struct Data {
  TeraMap map;
  std::vector<std::string> distinct;
  std::vector<std::string> records;
  std::vector<std::string> queries;
  std::unique_ptr<DimeStreetMethod> method;
};

std::string options() {
  return "-affix_file " + kResources + "street_suffixes.txt -grammar_file " + kResources +
         "street_grammar.txt";
}

// Null when the index cannot be built.
std::unique_ptr<DimeStreetMethod> build(Data* d) {
  auto m = std::make_unique<DimeStreetMethod>();
  if (m->configure_build_options(options().c_str(), &d->map) < 0) return nullptr;
  WordReader reader(&d->records);
  if (m->make(&reader, 0, AceReporter::null(), "bench") < 0) return nullptr;
  return m;
}

Data* make_data() {
  static Data* data = [] {
    auto* d = new Data();
    TeraMapConfig config("utf-8");
    config.set_tokens("0-9A-Z");
    config.map_upper();
    config.expand_umlauts();
    config.compile_map(&d->map);
    std::ifstream in("/usr/share/dict/ngerman");
    std::vector<std::string> stems;
    for (std::string w; std::getline(in, w);)
      if (w.size() >= 5 && w.size() <= 12 && std::isupper(static_cast<unsigned char>(w[0])) &&
          std::all_of(w.begin(), w.end(),
                      [](char c) { return std::isalpha(static_cast<unsigned char>(c)); }))
        stems.push_back(w);
    std::mt19937 rng(114);
    std::shuffle(stems.begin(), stems.end(), rng);
    std::set<std::string> seen;
    std::vector<std::pair<std::string, std::string>> parts;
    for (size_t i = 0; i < stems.size() && static_cast<int>(d->distinct.size()) < kDistinct; ++i) {
      const std::string type = kTypes[rng() % 8];
      const std::string street = stems[i] + type;
      if (seen.insert(street).second) {
        d->distinct.push_back(street);
        parts.emplace_back(stems[i], type);
      }
    }
    for (int i = 0; i < kRecords; ++i)
      d->records.push_back(d->distinct[rng() % d->distinct.size()]);
    for (int i = 0; i < kQueries; ++i) {
      auto [stem, type] = parts[rng() % parts.size()];
      const size_t at = 1 + rng() % (stem.size() - 1);
      stem[at] = stem[at] == 'e' ? 'a' : 'e';
      switch (i % 5) {
        case 0:
          break;
        case 1:
          type = type.size() > 3 ? type.substr(0, type.size() - 1) : type + "e";
          break;
        case 2:
          type = type == "strasse" ? "str." : type.substr(0, 2);
          break;
        case 3:
          type.clear();
          break;
        default:
          type = kTypes[rng() % 8];
      }
      d->queries.push_back(stem + type);
    }
    d->method = build(d);
    if (!d->method) std::abort();  // fixed files and records: nothing to measure without it
    return d;
  }();
  return data;
}

void BM_Build(benchmark::State& state) {
  Data* d = make_data();
  for (auto _ : state) {
    std::unique_ptr<DimeStreetMethod> m = build(d);
    if (!m) return state.SkipWithError("build failed");
    benchmark::DoNotOptimize(m.get());
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_Build)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_Recall(benchmark::State& state) {
  Data* d = make_data();
  int64_t cands = 0;
  timed(state, d->queries.size(), [&](size_t i) {
    TeraScanGraphHandle graph =
        d->method->lookup(d->queries[i].c_str(), DastOptions::APPROX, nullptr);
    if (graph) cands += graph->get_num_candidates();
  });
  state.counters["cands"] =
      static_cast<double>(cands) / static_cast<double>(state.iterations() * d->queries.size());
}
BENCHMARK(BM_Recall)->Unit(benchmark::kMillisecond);

// Every distinct street scored by a Levenshtein query at the same minimum: what recall avoids.
void BM_CompareAll(benchmark::State& state) {
  Data* d = make_data();
  const int min_value = d->method->recall_options().primaryOptions.min_value;
  timed(state, 20, [&](size_t i) {
    TeraStandardQuery q(d->queries[i].c_str(), TeraEval::LEVENSHTEIN, TeraEval::REDUNDANT,
                        d->method->get_map(), 0);
    int kept = 0;
    for (const std::string& s : d->distinct) kept += q.compare(s.c_str()) >= min_value;
    benchmark::DoNotOptimize(kept);
  });
}
BENCHMARK(BM_CompareAll)->Unit(benchmark::kMillisecond);

void BM_Detect(benchmark::State& state) {
  Data* d = make_data();
  const std::string text = "please deliver the parcel to " + d->distinct[7] +
                           " 12 before noon on friday or leave it next door";
  timed(state, 20, [&](size_t) {
    TeraScanGraphHandle graph = d->method->lookup(text.c_str(), DastOptions::FS_DETECT, nullptr);
    benchmark::DoNotOptimize(graph.get());
  });
}
BENCHMARK(BM_Detect)->Unit(benchmark::kMillisecond);

}  // namespace

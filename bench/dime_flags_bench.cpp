// Building flag sets, 1M seeded flag strings of 3 to 8 groups over 40 labels with 2 to 20
// values each, one of them numeric: decomposing every string and entering it into the build
// model (strings per second, heap blocks per string), beside splitting the same strings at '&'
// and '=' into a std::map of label -> values per record as the baseline; and compiling the
// resulting model (ids, names, bit vectors, count matrices) reported apart.

#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/count_alloc.h"
#include "kernel/ace/ace_bulk.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/dime/flags/dime_flag_compile.h"
#include "kernel/dime/flags/dime_flag_model.h"
#include "kernel/dime/flags/dime_flag_string.h"
#include "kernel/tera/bits/tera_count.h"
#include "kernel/tera/store/tera_index.h"
#include "kernel/tera/text/tera_map.h"

namespace {

constexpr int kStrings = 1000000;
constexpr int kLabels = 40;

const std::vector<std::string>& strings() {
  static const std::vector<std::string> all = [] {
    std::mt19937 rng(1090);
    std::vector<int> values(kLabels);
    for (int& v : values) v = 2 + static_cast<int>(rng() % 19);
    std::vector<std::string> out;
    out.reserve(kStrings);
    for (int i = 0; i < kStrings; ++i) {
      int groups = 3 + static_cast<int>(rng() % 6);
      std::string s;
      for (int g = 0; g < groups; ++g) {
        int label = static_cast<int>(rng() % kLabels);
        if (g) s += '&';
        if (label == 0) {
          s += "n=" + std::to_string(rng() % 5000);
        } else {
          s += "label" + std::to_string(label) + "=value" + std::to_string(rng() % values[label]);
        }
      }
      out.push_back(std::move(s));
    }
    return out;
  }();
  return all;
}

// The model of every string, built once per run.
struct Build {
  Build() : stats(TeraMap::get_ident_map()), bulk(100000) {
    const char* names[] = {"n"};
    numeric.make(1, names, 0, 0, AceReporter::null());
    parser = std::make_unique<FlagsDecomposeBuild>(&stats, 0, 0, nullptr, nullptr, &numeric, bits);
  }
  long long run(size_t count = kStrings) {
    long long flags = 0;
    uint32_t record = 1;
    for (size_t i = 0; i < count; ++i) {
      const std::string& s = strings()[i];
      int n = parser->decompose_string(s.c_str(), nullptr);
      if (n < 0) continue;
      flags += n;
      FlagStats::add_record(parser->take_chain(), record++, &bulk);
    }
    return flags;
  }
  FlagStats stats;
  AceBulk bulk;
  TeraIndex numeric;
  int32_t bits[1] = {0};
  std::unique_ptr<FlagsDecomposeBuild> parser;
};

// Argument: the number of strings (the model grows with it: nearly every record is a
// combination of its own).
void BM_DecomposeIntoModel(benchmark::State& state) {
  strings();
  const auto count = static_cast<size_t>(state.range(0));
  long long flags = 0;
  uint64_t allocations = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto build = std::make_unique<Build>();
    uint64_t before = alloc_count();
    state.ResumeTiming();
    flags += build->run(count);
    state.PauseTiming();
    allocations += alloc_count() - before;
    build.reset();
    state.ResumeTiming();
  }
  const double strings_run = static_cast<double>(state.iterations()) * static_cast<double>(count);
  state.SetItemsProcessed(static_cast<int64_t>(strings_run));
  state.counters["flags/string"] = static_cast<double>(flags) / strings_run;
  state.counters["allocs/string"] = static_cast<double>(allocations) / strings_run;
}
BENCHMARK(BM_DecomposeIntoModel)->Unit(benchmark::kMillisecond)->Iterations(3)->Arg(kStrings)->Arg(100000)->Arg(10000);

void BM_SplitIntoStdMap(benchmark::State& state) {
  strings();
  long long flags = 0;
  for (auto _ : state) {
    for (const auto& s : strings()) {
      std::map<std::string, std::vector<std::string>> record;
      size_t start = 0;
      while (start <= s.size()) {
        size_t end = s.find('&', start);
        if (end == std::string::npos) end = s.size();
        size_t eq = s.find('=', start);
        if (eq != std::string::npos && eq < end)
          record[s.substr(start, eq - start)].push_back(s.substr(eq + 1, end - eq - 1));
        else
          record[s.substr(start, end - start)].push_back(s.substr(start, end - start));
        start = end + 1;
      }
      flags += static_cast<long long>(record.size());
      benchmark::DoNotOptimize(record);
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kStrings);
  state.counters["labels/string"] = static_cast<double>(flags) / (state.iterations() * double(kStrings));
}
BENCHMARK(BM_SplitIntoStdMap)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_CompileModel(benchmark::State& state) {
  strings();
  long long combinations = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto build = std::make_unique<Build>();
    build->run();
    state.ResumeTiming();
    AceAttach arena;
    FlagDomain** domains = nullptr;
    int n = build->stats.get_build_domains(&domains, &arena);
    int labels = 0;
    for (int i = 0; i < n; ++i) {
      labels += domains[i]->get_label_count();
      domains[i]->choose_rep_strings(&arena);
    }
    TeraIndex names;
    AceBigTree<long long> tree;
    OffsetHelper helper;
    helper.init(labels, &names, &tree, &arena);
    for (int i = 0; i < n; ++i) domains[i]->compile(&helper);
    for (int i = 0; i < n; ++i) {
      FlagDomain* d = domains[i];
      d->combinations_to_bits();
      TeraCount count(d->get_num_combinations(), d->get_num_values(), d->get_histo());
      d->fill_matrix(&count);
      std::vector<AceBulk::List*> lists(d->get_num_combinations());
      d->get_info_lists(lists.data());
      combinations += d->get_num_combinations();
    }
    state.PauseTiming();
    build.reset();
    state.ResumeTiming();
  }
  state.counters["combinations"] = static_cast<double>(combinations) / state.iterations();
}
BENCHMARK(BM_CompileModel)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

// Building flag sets, 1M seeded flag strings of 3 to 8 groups over 40 labels with 2 to 20
// values each, one of them numeric: decomposing every string and entering it into the build
// model (strings per second, heap blocks per string), beside splitting the same strings at '&'
// and '=' into a std::map of label -> values per record as the baseline; and compiling the
// resulting model (ids, names, bit vectors, count matrices) reported apart.
//
// The domain optimiser over a default domain of 1,000 labels from 1M seeded records (labels of
// Zipf-like frequency, 3 to 8 per record, a few strongly correlated groups) at every level: the
// seconds of the pre-split and the optimisation, and the resulting domains and combinations.
// NOT_AT_ALL is the baseline: the default domain indexed as it is.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/count_alloc.h"
#include "kernel/ace/ace_bulk.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/dime/flags/dime_flag_compile.h"
#include "kernel/dime/flags/dime_flag_domain_stats.h"
#include "kernel/dime/flags/dime_flag_model.h"
#include "kernel/dime/flags/dime_flag_optimizer.h"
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

constexpr int kOptRecords = 1000000;
constexpr int kOptLabels = 1000;

// The default domain of the optimiser runs: label l drawn with weight 1 / (l + 1); every tenth
// record starts with one of five groups of six labels that always come together.
struct OptModel {
  OptModel() : stats(nullptr), bulk(100000) {
    std::mt19937 rng(1103);
    std::vector<double> weight(kOptLabels);
    for (int l = 0; l < kOptLabels; ++l) weight[l] = 1.0 / (l + 1);
    std::discrete_distribution<int> pick(weight.begin(), weight.end());
    std::vector<std::string> labels(kOptLabels);
    std::vector<int> values(kOptLabels);
    for (int l = 0; l < kOptLabels; ++l) {
      labels[l] = "label" + std::to_string(l);
      values[l] = 1 + static_cast<int>(rng() % 6);
    }
    std::vector<int> chosen;
    for (uint32_t r = 1; r <= kOptRecords; ++r) {
      chosen.clear();
      int n = 3 + static_cast<int>(rng() % 6);
      if (r % 10 == 0) {
        int group = static_cast<int>(rng() % 5);
        for (int k = 0; k < 6 && static_cast<int>(chosen.size()) < n; ++k) chosen.push_back(100 + group * 6 + k);
      }
      while (static_cast<int>(chosen.size()) < n) {
        int l = pick(rng);
        if (std::find(chosen.begin(), chosen.end(), l) == chosen.end()) chosen.push_back(l);
      }
      FlagRef* chain = nullptr;
      for (int l : chosen) {
        std::string value = "v" + std::to_string(rng() % values[l]);
        chain = FlagRef::enter(stats.get("", labels[l].c_str(), value.c_str()), 0, chain);
      }
      FlagStats::add_record(chain, r, &bulk);
    }
  }
  FlagStats stats;
  AceBulk bulk;
};

struct OptResult {
  double bucket_seconds = 0.0;
  double statistics_seconds = 0.0;
  double optimise_seconds = 0.0;
  int domains = 0;
  long long combinations = 0;
  long long merges = 0;
};

// What the method does with its default domain at one level (pre-split, then one optimiser per
// bucket with combinations).
OptResult optimise(OptModel& m, const FlagOptiConfig& config) {
  OptResult out;
  auto now = [] { return std::chrono::steady_clock::now(); };
  auto since = [&now](auto start) { return std::chrono::duration<double>(now() - start).count(); };
  auto start = now();
  FlagDomain* d = m.stats.get_domain("");
  if (config.enabled) {
    const int n = d->get_label_count();
    std::vector<FlagDomain*> parts;
    if (config.pre_split > 0 && config.pre_split < n) {
      FlagBucket bucket(n / config.pre_split + 1, n, config.pre_split, config.bucket_type);
      FlagDomain** out_domains = nullptr;
      int k = bucket.bucket(d, &out_domains, &m.bulk);
      parts.assign(out_domains, out_domains + k);
      m.stats.remove_domain("");
      out.bucket_seconds = since(start);
    } else {
      d->add_ref();
      parts.push_back(d);
    }
    for (FlagDomain* part : parts) {
      if (part->get_num_combinations() > 0) {
        FlagOptimizer opt(&config);
        start = now();
        opt.collect_statistics(part, AceReporter::null());
        out.statistics_seconds += since(start);
        start = now();
        opt.optimize_clustering(part, &m.bulk, AceReporter::null());
        out.optimise_seconds += since(start);
        out.merges += opt.get_num_merges();
        opt.save_domains(&m.stats);
      }
      part->release();
    }
    m.stats.remove_domain("");
  }
  m.stats.domains.for_each([&out](const char*, FlagDomain* x) {
    ++out.domains;
    out.combinations += x->get_num_combinations();
    return 0;
  });
  return out;
}

// Argument: the level (FlagOptiConfig::Level).
void BM_OptimiseDomains(benchmark::State& state) {
  static const char* const kNames[] = {"NOT_AT_ALL", "FAVOR_QUALITY", "BALANCED", "FAVOR_SPEED",
                                       "STRONGLY_FAVOR_SPEED"};
  const char* level = kNames[state.range(0)];
  state.SetLabel(level);
  FlagOptiConfig config;
  config.init(level);
  OptResult result;
  for (auto _ : state) {
    state.PauseTiming();
    auto m = std::make_unique<OptModel>();
    state.ResumeTiming();
    result = optimise(*m, config);
    state.PauseTiming();
    m.reset();
    state.ResumeTiming();
  }
  state.counters["domains"] = result.domains;
  state.counters["combinations"] = static_cast<double>(result.combinations);
  state.counters["exact_merges"] = static_cast<double>(result.merges);
  state.counters["bucket_s"] = result.bucket_seconds;
  state.counters["statistics_s"] = result.statistics_seconds;
  state.counters["optimise_s"] = result.optimise_seconds;
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kOptLabels);
}
BENCHMARK(BM_OptimiseDomains)
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->Arg(FlagOptiConfig::NOT_AT_ALL)
    ->Arg(FlagOptiConfig::STRONGLY_FAVOR_SPEED)
    ->Arg(FlagOptiConfig::FAVOR_SPEED)
    ->Arg(FlagOptiConfig::BALANCED);

}  // namespace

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
//
// The FLAGS method over 1M seeded records (40 labels of 2 to 20 values in the default domain,
// one configured domain of two labels and a numeric label): the build at BALANCED in records
// per second, and the median of APPROX queries of two or three labels whose values each about
// 1 % or 10 % of the records hold, and of EXACT queries at 1 %, beside a plain loop over
// per-record sorted flag-id vectors that computes the same scores.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "bench/bench_dir.h"
#include "bench/count_alloc.h"
#include "kernel/ace/ace_bulk.h"
#include "kernel/ace/ace_file_map_mem.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/dast/count/dast_count_worker.h"
#include "kernel/dime/flags/dime_flag_compile.h"
#include "kernel/dime/flags/dime_flag_domain_stats.h"
#include "kernel/dime/flags/dime_flag_model.h"
#include "kernel/dime/flags/dime_flag_optimizer.h"
#include "kernel/dime/flags/dime_flag_string.h"
#include "kernel/dime/flags/dime_flags_method.h"
#include "kernel/tera/bits/tera_count.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/score/tera_eval.h"
#include "kernel/tera/store/tera_index.h"
#include "kernel/tera/store/tera_reader.h"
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
    if (numeric.make(1, names, 0, 0, AceReporter::null()) < 0) std::abort();  // nothing to build on
    parser = std::make_unique<FlagsDecomposeBuild>(&stats, 0, 0, nullptr, nullptr, &numeric, bits);
  }
  long long run(size_t count = kStrings) {
    long long flags = 0;
    uint32_t record = 1;
    // The method passes its reader's estimate the same way.
    stats.expect_records(static_cast<int64_t>(count));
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
BENCHMARK(BM_DecomposeIntoModel)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->Arg(kStrings)
    ->Arg(100000)
    ->Arg(10000);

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
  state.counters["labels/string"] =
      static_cast<double>(flags) / (state.iterations() * double(kStrings));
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
    bool ok = true;
    for (int i = 0; i < n && ok; ++i) ok = domains[i]->compile(&helper) >= 0;
    for (int i = 0; i < n && ok; ++i) {
      FlagDomain* d = domains[i];
      d->combinations_to_bits();
      TeraCount count(d->get_num_combinations(), d->get_num_values(), d->get_histo());
      ok = d->fill_matrix(&count) >= 0;
      std::vector<AceBulk::List*> lists(d->get_num_combinations());
      d->get_info_lists(lists.data());
      combinations += d->get_num_combinations();
    }
    if (!ok) {
      state.SkipWithError("compile failed");
      break;
    }
    state.PauseTiming();
    build.reset();
    state.ResumeTiming();
  }
  state.counters["combinations"] = static_cast<double>(combinations) / state.iterations();
}
BENCHMARK(BM_CompileModel)->Unit(benchmark::kMillisecond)->Iterations(1);

// The names of FlagOptiConfig::Level, in its order.
const char* const kLevelNames[] = {"NOT_AT_ALL", "FAVOR_QUALITY", "BALANCED", "FAVOR_SPEED",
                                   "STRONGLY_FAVOR_SPEED"};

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
        for (int k = 0; k < 6 && static_cast<int>(chosen.size()) < n; ++k)
          chosen.push_back(100 + group * 6 + k);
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
  const char* level = kLevelNames[state.range(0)];
  state.SetLabel(level);
  FlagOptiConfig config;
  if (config.init(level) < 0) return state.SkipWithError("level");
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

// ---- the FLAGS method ---------------------------------------------------------------------------

constexpr int kRecords = 1000000;

// Labels 1..3: 20 values, on a fifth of the records (each value on about 1 %); labels 4..6:
// 10 values on every record (10 %); the other labels 2 to 20 values, 3 to 6 of them a record.
const std::vector<std::string>& method_strings() {
  static const std::vector<std::string> all = [] {
    std::mt19937 rng(1105);
    std::vector<int> values(kLabels);
    for (int i = 0; i < kLabels; ++i)
      values[static_cast<size_t>(i)] = i <= 3 ? 20 : i <= 6 ? 10 : 2 + static_cast<int>(rng() % 19);
    std::vector<std::string> out;
    out.reserve(kRecords);
    for (int r = 0; r < kRecords; ++r) {
      std::vector<int> labels;
      for (int l = 1; l <= 3; ++l)
        if (rng() % 5 == 0) labels.push_back(l);
      for (int l = 4; l <= 6; ++l) labels.push_back(l);
      const int more = 3 + static_cast<int>(rng() % 4);
      for (int k = 0; k < more; ++k) labels.push_back(7 + static_cast<int>(rng() % (kLabels - 7)));
      std::sort(labels.begin(), labels.end());
      labels.erase(std::unique(labels.begin(), labels.end()), labels.end());
      std::string s;
      for (int l : labels)
        s += (s.empty() ? "" : "&") + ("label" + std::to_string(l)) + "=value" +
             std::to_string(rng() % static_cast<unsigned>(values[static_cast<size_t>(l)]));
      if (rng() % 2) s += "&shop_a=s" + std::to_string(rng() % 5);
      if (rng() % 3 == 0) s += "&shop_b=t" + std::to_string(rng() % 3);
      s += "&visits=" + std::to_string(rng() % 200);
      out.push_back(std::move(s));
    }
    return out;
  }();
  return all;
}

class StringsReader : public TeraReader {
 public:
  int get_line(const char** s, uint32_t* id, long long* pos) override {
    if (next_ >= method_strings().size()) return 0;
    *s = method_strings()[next_].c_str();
    *id = static_cast<uint32_t>(next_ + 1);
    *pos = static_cast<long long>(next_++);
    return 1;
  }
  int rewind() override {
    next_ = 0;
    return 0;
  }
  long long get_estimate() override { return static_cast<long long>(method_strings().size()); }

 private:
  size_t next_ = 0;
};

std::unique_ptr<DimeFlagsMethod> make_method(double* seconds, const char* level = "BALANCED") {
  static const std::string domains = [] {
    std::string path = (bench_dir::run() / "dime_flags_bench_domains.txt").string();
    std::ofstream(path) << "shop_a\tshop\nshop_b\tshop\n";
    return path;
  }();
  static const std::string numeric = [] {
    std::string path = (bench_dir::run() / "dime_flags_bench_numeric.txt").string();
    std::ofstream(path) << "visits\n";
    return path;
  }();
  auto m = std::make_unique<DimeFlagsMethod>();
  const std::string options = std::string("-optimization ") + level + " -domain_file " + domains +
                              " -numeric_labels " + numeric;
  // Fixed options and records: a field that cannot be built leaves nothing to measure.
  if (m->configure_build_options(options.c_str(), nullptr) < 0) std::abort();
  // Records hold about 9 labels: two query labels of 2 score 255 * 2 / 9 under UNION.
  if (m->configure_recall_options("-num_cands 1000000 -min_value 40") < 0) std::abort();
  method_strings();
  StringsReader reader;
  const auto start = std::chrono::steady_clock::now();
  if (m->make(&reader, 0, AceReporter::null(), "status") < 0) std::abort();
  *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return m;
}

// The method built at `level` (FlagOptiConfig::Level), once per level; `seconds` its build time.
DimeFlagsMethod& method(int level = FlagOptiConfig::BALANCED, double* seconds = nullptr) {
  static std::unique_ptr<DimeFlagsMethod> built[5];
  static double took[5] = {};
  if (!built[level]) built[level] = make_method(&took[level], kLevelNames[level]);
  if (seconds) *seconds = took[level];
  return *built[level];
}

// Argument: the optimisation level (BALANCED as asked; NOT_AT_ALL shows the optimiser's share).
void BM_FlagsMethodBuild(benchmark::State& state) {
  double seconds = 0;
  int domains = 0;
  const char* level = state.range(0) == FlagOptiConfig::BALANCED ? "BALANCED" : "NOT_AT_ALL";
  state.SetLabel(level);
  for (auto _ : state) {
    std::unique_ptr<DimeFlagsMethod> m = make_method(&seconds, level);
    state.SetIterationTime(seconds);
    domains = m->num_domains();
  }
  state.counters["domains"] = domains;
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kRecords);
}
BENCHMARK(BM_FlagsMethodBuild)
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseManualTime()
    ->Arg(FlagOptiConfig::BALANCED)
    ->Arg(FlagOptiConfig::NOT_AT_ALL);

// Queries over labels 1..3 (1 %) or 4..6 (10 %), values drawn at random.
std::vector<std::string> queries(bool rare, int labels) {
  std::mt19937 rng(rare ? 11 : 17);
  std::vector<std::string> out;
  for (int i = 0; i < 21; ++i) {
    std::string q;
    for (int l = 0; l < labels; ++l)
      q += (q.empty() ? "" : "&") + ("label" + std::to_string((rare ? 1 : 4) + l)) + "=value" +
           std::to_string(rng() % (rare ? 20 : 10));
    out.push_back(q);
  }
  return out;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Arguments: 1 for the 1 % values, else 10 %; the number of labels; the call (APPROX or EXACT);
// the optimisation level the method was built at, so build time stands beside query time.
void BM_FlagsMethodQuery(benchmark::State& state) {
  const int level = static_cast<int>(state.range(3));
  double build_seconds = 0;
  DimeFlagsMethod& m = method(level, &build_seconds);
  state.SetLabel(kLevelNames[level]);
  const bool rare = state.range(0) == 1;
  const auto call = static_cast<DastOptions::Call>(state.range(2));
  const std::vector<std::string> qs = queries(rare, static_cast<int>(state.range(1)));
  std::vector<double> times;
  int64_t found = 0;
  for (auto _ : state) {
    for (const auto& q : qs) {
      const auto start = std::chrono::steady_clock::now();
      TeraResult* r = m.scan(q.c_str(), call, nullptr);
      times.push_back(
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
              .count());
      found += r ? r->get_num_infos() : 0;
      delete r;
    }
  }
  state.counters["median_ms"] = median(times);
  state.counters["entries/query"] = static_cast<double>(found) / static_cast<double>(times.size());
  state.counters["build_s"] = build_seconds;
  state.counters["domains"] = m.num_domains();
  state.SetItemsProcessed(static_cast<int64_t>(times.size()));
}
BENCHMARK(BM_FlagsMethodQuery)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Args({1, 2, DastOptions::APPROX, FlagOptiConfig::BALANCED})
    ->Args({1, 3, DastOptions::APPROX, FlagOptiConfig::BALANCED})
    ->Args({10, 2, DastOptions::APPROX, FlagOptiConfig::BALANCED})
    ->Args({10, 3, DastOptions::APPROX, FlagOptiConfig::BALANCED})
    ->Args({1, 2, DastOptions::EXACT, FlagOptiConfig::BALANCED})
    ->Args({10, 2, DastOptions::APPROX, FlagOptiConfig::NOT_AT_ALL})
    ->Args({10, 2, DastOptions::APPROX, FlagOptiConfig::STRONGLY_FAVOR_SPEED})
    ->Args({10, 2, DastOptions::APPROX, FlagOptiConfig::FAVOR_SPEED})
    ->Args({10, 2, DastOptions::APPROX, FlagOptiConfig::FAVOR_QUALITY});

// The baseline: every record's sorted flag ids, each query label a sorted list of its ids, the
// satisfied labels counted by binary search and scored with UNION.
void BM_FlagsPlainLoop(benchmark::State& state) {
  DimeFlagsMethod& m = method();
  static const std::vector<std::vector<uint32_t>> records = [&] {
    std::vector<std::vector<uint32_t>> out(kRecords);
    AceAttach arena;
    for (uint32_t e = 1; e <= static_cast<uint32_t>(kRecords); ++e) {
      uint32_t* items = nullptr;
      const int n = m.get_items(e, &items, &arena);
      out[e - 1].assign(items, items + std::max(n, 0));
      if (e % 65536 == 0) arena.release();
    }
    return out;
  }();
  const bool rare = state.range(0) == 1;
  const std::vector<std::string> qs = queries(rare, static_cast<int>(state.range(1)));
  const TeraEval::ModelFunc f = TeraEval::get_model_func(TeraEval::UNION, 0);
  std::vector<double> times;
  int64_t found = 0;
  for (auto _ : state) {
    for (const auto& q : qs) {
      std::vector<std::vector<int32_t>> labels;
      size_t start = 0;
      while (start < q.size()) {
        size_t end = q.find('&', start);
        if (end == std::string::npos) end = q.size();
        std::vector<int32_t> ids;
        m.get_flag_index(q.substr(start, end - start).c_str(), &ids);
        std::sort(ids.begin(), ids.end());
        labels.push_back(ids);
        start = end + 1;
      }
      const auto t0 = std::chrono::steady_clock::now();
      const int ql = static_cast<int>(labels.size());
      for (size_t e = 0; e < records.size(); ++e) {
        const auto& r = records[e];
        int v = 0;
        for (const auto& l : labels)
          for (int32_t id : l)
            if (std::binary_search(r.begin(), r.end(), static_cast<uint32_t>(id))) {
              ++v;
              break;
            }
        if (v > 0 && f(ql, v, m.get_entry_length(static_cast<uint32_t>(e + 1))) >= 40) ++found;
      }
      times.push_back(
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
  }
  state.counters["median_ms"] = median(times);
  state.counters["entries/query"] = static_cast<double>(found) / static_cast<double>(times.size());
  state.SetItemsProcessed(static_cast<int64_t>(times.size()));
}
BENCHMARK(BM_FlagsPlainLoop)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Args({1, 2})
    ->Args({10, 2});

}  // namespace

// ---- counting and instant update ----------------------------------------------------------------
//
// Facet counts of the 1M-record method: EMPTY over the whole base and over a 10,000-record
// context (the primary table of entry counts filled beforehand, as the record layer fills it),
// a cross count with two selections and a facet (also through the per-call arrays it used
// before its iterators), beside a plain loop that adds every record's flag ids into a
// std::vector<int64_t>. Adding flag strings through instant update with the
// writer lock held per batch of 1,000 (items per second), and APPROX recall with 100k added
// entries beside recall over the built entries only.

namespace {

// Every record's flag ids, for the plain loop.
const std::vector<std::vector<uint32_t>>& record_flags() {
  static const std::vector<std::vector<uint32_t>> out = [] {
    DimeFlagsMethod& m = method();
    std::vector<std::vector<uint32_t>> all(kRecords);
    AceAttach arena;
    for (uint32_t e = 1; e <= static_cast<uint32_t>(kRecords); ++e) {
      uint32_t* items = nullptr;
      const int n = m.get_items(e, &items, &arena);
      all[e - 1].assign(items, items + std::max(n, 0));
      if (e % 65536 == 0) arena.release();
    }
    return all;
  }();
  return out;
}

// The entry counts of a context: every record, or `size` seeded ones.
std::vector<int32_t> context_counts(int size) {
  std::vector<int32_t> counts(kRecords + 1, size > 0 ? 0 : 1);
  counts[0] = 0;
  std::mt19937 rng(1107);
  for (int i = 0; i < size; ++i) counts[1 + rng() % kRecords] = 1;
  return counts;
}

// Null when the table cannot be sized.
FullCountWorker* primary_table(const std::vector<int32_t>& counts) {
  auto w = std::make_unique<DenseIncrementCountWorker>(nullptr);
  if (w->init(static_cast<int>(counts.size())) < 0) return nullptr;
  w->counts = counts;
  return w.release();
}

// Argument: the context size (0: the whole base).
void BM_FlagsCountContext(benchmark::State& state) {
  DimeFlagsMethod& m = method();
  const std::vector<int32_t> counts = context_counts(static_cast<int>(state.range(0)));
  int64_t total = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::unique_ptr<MethodCountWorker> w(
        m.create_method_count_worker("", DastOptions::EMPTY, false));
    FullCountWorker* table = primary_table(counts);
    if (!table) {
      state.SkipWithError("count table");
      break;
    }
    w->set_primary_worker(table);
    state.ResumeTiming();
    w->count_items();
    total = w->get_total();
  }
  state.counters["flags_counted"] = static_cast<double>(total);
  state.counters["domains"] = m.num_domains();
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kRecords);
}
BENCHMARK(BM_FlagsCountContext)->Unit(benchmark::kMillisecond)->Iterations(5)->Arg(0)->Arg(10000);

constexpr const char* kCrossQuery = "label4=value1&label5=value2,value3&label1=";

// Two selections (10 % labels) and one facet over the whole base.
void BM_FlagsCrossCount(benchmark::State& state) {
  DimeFlagsMethod& m = method();
  const std::vector<int32_t> counts = context_counts(0);
  int64_t total = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::unique_ptr<MethodCountWorker> w(
        m.create_method_count_worker(kCrossQuery, DastOptions::DETECT0, false));
    FullCountWorker* table = primary_table(counts);
    if (!table) {
      state.SkipWithError("count table");
      break;
    }
    w->set_primary_worker(table);
    state.ResumeTiming();
    w->count_items();
    total = w->get_total();
  }
  state.counters["flags_counted"] = static_cast<double>(total);
  // The domains the query's labels lie in: one lookup of an entry's combination per domain.
  std::set<int> domains;
  for (const char* label : {"label4", "label5", "label1"})
    if (const int l = m.find_label(label); l >= 0)
      domains.insert(m.domain_of(m.label_first_flag(l)));
  state.counters["label_domains"] = static_cast<double>(domains.size());
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kRecords);
}
BENCHMARK(BM_FlagsCrossCount)->Unit(benchmark::kMillisecond)->Iterations(5);

// The cross count as it was made before the iterators: per call, a plain entry -> combination
// array of every domain a label uses, and per combination the label's hits and whether it
// passes; each entry then reads them. The same counts as the method's `cross_count`.
int arrays_cross_count(const DimeFlagsMethod& m, const char* query,
                       const std::vector<int32_t>& counts, FullCountWorker* counter) {
  struct CrossLabel {
    int domain = 0;
    int32_t first = 0;
    std::vector<int> selection;
    std::vector<uint32_t> start;
    std::vector<uint16_t> hits;
    std::vector<uint8_t> passes;
    bool none_passes = true;
  };
  std::vector<CrossLabel> labels;
  FlagsDecomposeRecall parser(&m, false, false);
  if (parser.decompose_string(query, AceReporter::null()) < 0) return -1;
  std::unique_ptr<FlagsRecall> q = parser.take_result();
  if (!q || q->labels.empty()) return 0;
  for (const auto& ql : q->labels) {
    if (ql->numeric_index >= 0 || !ql->has_name) continue;
    const int l = m.find_label(ql->name.c_str());
    if (l < 0) continue;
    const int32_t first = m.label_first_flag(l), end = m.label_end_flag(l);
    if (first >= end || end - first > 65535) continue;
    const int d = m.domain_of(first);
    const FlagsDomain& dom = *m.domain(d);
    if (first < dom.offset || end > dom.offset + dom.value_count) continue;
    CrossLabel cl;
    cl.domain = d;
    cl.first = first;
    for (const auto& v : ql->values)
      if (v->flag >= first && v->flag < end) cl.selection.push_back(v->flag - first);
    std::sort(cl.selection.begin(), cl.selection.end());
    cl.selection.erase(std::unique(cl.selection.begin(), cl.selection.end()), cl.selection.end());
    cl.none_passes = cl.selection.empty();
    const uint32_t total = static_cast<uint32_t>(dom.combination_count);
    for (uint32_t c = 0; c < total; ++c) {
      cl.start.push_back(static_cast<uint32_t>(cl.hits.size()));
      bool pass = cl.selection.empty();
      size_t k = 0;
      for (int32_t p = 0; p < end - first; ++p) {
        if (!dom.carries(c, first - dom.offset + p)) continue;
        cl.hits.push_back(static_cast<uint16_t>(p));
        while (k < cl.selection.size() && cl.selection[k] < p) ++k;
        if (k < cl.selection.size() && cl.selection[k] == p) pass = true;
      }
      cl.passes.push_back(pass);
    }
    cl.start.push_back(static_cast<uint32_t>(cl.hits.size()));
    labels.push_back(std::move(cl));
  }
  if (labels.empty()) return 0;
  const size_t n = labels.size();
  const uint32_t end_entry = m.num_combinations();
  std::vector<int> slot(n);
  std::vector<std::vector<uint32_t>> combination_of;
  std::vector<int> domain_slot(static_cast<size_t>(m.num_domains()), -1);
  for (size_t i = 0; i < n; ++i) {
    int& ds = domain_slot[static_cast<size_t>(labels[i].domain)];
    if (ds < 0) {
      ds = static_cast<int>(combination_of.size());
      combination_of.emplace_back(end_entry, AceIdMap::kNone);
      const FlagsDomain& dom = *m.domain(labels[i].domain);
      auto& map = combination_of.back();
      for (int c = 0; c < dom.combination_count && dom.infoHandle; ++c) {
        const AceIdMap::Ids ids = dom.infoHandle->get(static_cast<uint32_t>(c));
        for (int k = 0; k < ids.count; ++k)
          if (ids.ids[k] < end_entry) map[ids.ids[k]] = static_cast<uint32_t>(c);
      }
    }
    slot[i] = ds;
  }
  std::vector<uint32_t> combis(n);
  for (uint32_t e = 1; e < end_entry; ++e) {
    const int c = e < counts.size() ? counts[e] : 0;
    if (c <= 0) continue;
    for (size_t i = 0; i < n; ++i) combis[i] = combination_of[static_cast<size_t>(slot[i])][e];
    int failing = -1;
    bool second = false;
    for (size_t i = 0; i < n && !second; ++i) {
      const CrossLabel& cl = labels[i];
      if (combis[i] == AceIdMap::kNone ? cl.none_passes : cl.passes[combis[i]] != 0) continue;
      if (failing >= 0) second = true;
      failing = static_cast<int>(i);
    }
    if (second) continue;
    for (size_t i = 0; i < n; ++i) {
      if (failing >= 0 && static_cast<int>(i) != failing) continue;
      const CrossLabel& cl = labels[i];
      if (combis[i] == AceIdMap::kNone) continue;
      for (uint32_t h = cl.start[combis[i]]; h < cl.start[combis[i] + 1]; ++h)
        counter->count(0, static_cast<uint32_t>(cl.first + cl.hits[h]), c);
    }
  }
  return static_cast<int>(n);
}

// The same cross count through the per-call arrays (the figure before the iterators); fails
// when the counts differ from the method's.
void BM_FlagsCrossCountArrays(benchmark::State& state) {
  DimeFlagsMethod& m = method();
  const std::vector<int32_t> counts = context_counts(0);
  DenseAddCountWorker want(nullptr);
  {
    std::unique_ptr<MethodCountWorker> w(
        m.create_method_count_worker(kCrossQuery, DastOptions::DETECT0, false));
    FullCountWorker* table = primary_table(counts);
    if (!table || want.init(m.get_num_items()) < 0) {
      state.SkipWithError("count table");
      return;
    }
    w->set_primary_worker(table);
    w->count_items();
    for (uint32_t f = 0; f < static_cast<uint32_t>(m.get_num_items()); ++f)
      want.count(0, f, w->get_count(f));
  }
  int64_t total = 0;
  for (auto _ : state) {
    DenseAddCountWorker counter(nullptr);
    if (counter.init(m.get_num_items()) < 0) {
      state.SkipWithError("count table");
      break;
    }
    arrays_cross_count(m, kCrossQuery, counts, &counter);
    total = counter.get_total();
    state.PauseTiming();
    for (uint32_t f = 0; f < static_cast<uint32_t>(m.get_num_items()); ++f)
      if (counter.get_count(f) != want.get_count(f)) {
        state.SkipWithError("counts differ from the method's");
        break;
      }
    state.ResumeTiming();
  }
  state.counters["flags_counted"] = static_cast<double>(total);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kRecords);
}
BENCHMARK(BM_FlagsCrossCountArrays)->Unit(benchmark::kMillisecond)->Iterations(5);

// The baseline of both counts: every record's flags added into a plain table.
void BM_FlagsCountPlainLoop(benchmark::State& state) {
  DimeFlagsMethod& m = method();
  const auto& records = record_flags();
  const std::vector<int32_t> counts = context_counts(static_cast<int>(state.range(0)));
  int64_t total = 0;
  for (auto _ : state) {
    std::vector<int64_t> table(static_cast<size_t>(m.get_num_items()), 0);
    for (size_t e = 0; e < records.size(); ++e) {
      const int32_t c = counts[e + 1];
      if (c <= 0) continue;
      for (uint32_t f : records[e]) table[f] += c;
    }
    total = 0;
    for (int64_t t : table) total += t;
    benchmark::DoNotOptimize(table.data());
  }
  state.counters["flags_counted"] = static_cast<double>(total);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kRecords);
}
BENCHMARK(BM_FlagsCountPlainLoop)->Unit(benchmark::kMillisecond)->Iterations(5)->Arg(0)->Arg(10000);

// The method extended over a fresh shared memory (once per run).
struct Instant {
  Instant() {
    // In this run's own folder: no chunk of an earlier run to clear.
    mem = std::make_unique<AceFileMapMem>(
        (bench_dir::run() / "dime_flags_bench_mem").string().c_str(), 1u << 24);
    DimeFlagsMethod& m = method();
    // Nothing to add to or recall from without the extension.
    if (m.instant_extend(mem.get(), 0, 0) < 0) std::abort();
    m.instant_ext_create();
    if (mem->commit() < 0 || m.set_instant_enabled(true) < 0) std::abort();
    next = m.num_combinations();
    // The first item makes the process's exact-lookup tables of the static combinations.
    const auto start = std::chrono::steady_clock::now();
    add(1);
    first_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  }
  // Adds `n` items (the texts of seeded records), the lock taken per batch of 1,000.
  int64_t add(int n) {
    DimeFlagsMethod& m = method();
    int64_t added = 0;
    std::mt19937 rng(next);
    for (int i = 0; i < n; i += 1000) {
      AceFileMapWriterLock lock(mem.get());
      for (int k = i; k < std::min(n, i + 1000); ++k)
        added += m.add_instant_item(next++, method_strings()[rng() % kRecords].c_str(),
                                    AceReporter::null()) >= 0;
    }
    return added;
  }
  std::unique_ptr<AceFileMapMem> mem;
  uint32_t next = 0;
  double first_ms = 0;
};

Instant& instant() {
  static Instant i;
  return i;
}

void BM_FlagsAddInstant(benchmark::State& state) {
  method();
  Instant& x = instant();
  int64_t added = 0;
  for (auto _ : state) added += x.add(static_cast<int>(state.range(0)));
  state.counters["refused"] = static_cast<double>(state.iterations() * state.range(0) - added);
  state.counters["first_item_ms"] = x.first_ms;
  state.SetItemsProcessed(added);
}
BENCHMARK(BM_FlagsAddInstant)->Unit(benchmark::kMillisecond)->Iterations(1)->Arg(100000);

// APPROX queries of two 1 % labels: argument 1 with every added entry (at least 100k), 0 over
// the built entries only (instant update switched off).
void BM_FlagsRecallWithInstant(benchmark::State& state) {
  DimeFlagsMethod& m = method();
  Instant& x = instant();
  if (x.next < m.num_combinations() + 100000)
    x.add(static_cast<int>(m.num_combinations() + 100000 - x.next));
  if (m.set_instant_enabled(state.range(0) == 1) < 0) return state.SkipWithError("instant switch");
  const std::vector<std::string> qs = queries(true, 2);
  std::vector<double> times;
  int64_t found = 0;
  for (auto _ : state) {
    for (const auto& q : qs) {
      const auto start = std::chrono::steady_clock::now();
      TeraResult* r = m.scan(q.c_str(), DastOptions::APPROX, nullptr);
      times.push_back(
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
              .count());
      found += r ? r->get_num_infos() : 0;
      delete r;
    }
  }
  // Back on for the runs after this one.
  if (m.set_instant_enabled(true) < 0) return state.SkipWithError("instant switch");
  state.counters["median_ms"] = median(times);
  state.counters["entries/query"] = static_cast<double>(found) / static_cast<double>(times.size());
  state.counters["instant_entries"] = static_cast<double>(x.next - m.num_combinations());
  state.SetItemsProcessed(static_cast<int64_t>(times.size()));
}
BENCHMARK(BM_FlagsRecallWithInstant)->Unit(benchmark::kMillisecond)->Iterations(1)->Arg(0)->Arg(1);

}  // namespace

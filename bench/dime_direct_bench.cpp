// The integer and floating-point key methods over a seeded word list of 1M lines with 200k
// distinct keys (every key once, the rest drawn Zipf-like): `make` in lines per second beside
// sorting the parsed (key, record) pairs and grouping them; an APPROX lookup of a stored key
// with about 100 candidates (median and p99 of single calls) beside std::lower_bound and the
// same outward walk over a plain std::vector; and the evaluation query's `compare` over the 1M
// key texts beside a bare strtoul (strtod) loop. Targets: make >= 2M lines/s, lookup <= 15 us
// and within 3x of the plain walk.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "bench/per_call_timing.h"
#include "bench/word_reader.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/dime/typed/dime_direct.h"
#include "kernel/dime/typed/dime_double.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/scan/tera_scan_graph.h"

namespace {

constexpr int kLines = 1000000;
constexpr int kKeys = 200000;
constexpr int kQueries = 1000;
// Keys lie about 10 apart (DIRECT) or 0.1 apart (DOUBLE); these factors keep the 65 quality
// points above the default minimum for about 500 (5.0) on each side: about 100 candidates.
constexpr const char* kDirectRecall = "-factor 13 -num_cands 100000";
constexpr const char* kDoubleRecall = "-factor 1300 -num_cands 100000";
constexpr int32_t kDirectFactor = 13;
constexpr double kDoubleFactor = 13.0;

// Key indexes of the lines: every key once, the others Zipf-like (weight 1 / (i + 1)^0.8), in
// a seeded shuffled order.
std::vector<int> key_of_lines() {
  std::mt19937 rng(106);
  std::vector<double> cdf(kKeys);
  double sum = 0;
  for (int i = 0; i < kKeys; ++i) cdf[i] = sum += 1.0 / std::pow(i + 1.0, 0.8);
  std::vector<int> out(kLines);
  for (int i = 0; i < kKeys; ++i) out[i] = i;
  std::uniform_real_distribution<double> u(0, sum);
  for (int i = kKeys; i < kLines; ++i)
    out[i] = static_cast<int>(std::lower_bound(cdf.begin(), cdf.end(), u(rng)) - cdf.begin());
  // The Zipf rank is not the key order: ranks map to keys through a permutation.
  std::vector<int> perm(kKeys);
  for (int i = 0; i < kKeys; ++i) perm[i] = i;
  std::shuffle(perm.begin(), perm.end(), rng);
  for (int& k : out) k = perm[k];
  std::shuffle(out.begin(), out.end(), rng);
  return out;
}

// Distinct ascending keys, gaps 1..19 (about 10 apart).
template <class T>
std::vector<T> distinct_keys(T first, T step) {
  std::mt19937 rng(7);
  std::vector<T> keys(kKeys);
  long long units = 0;
  for (int i = 0; i < kKeys; ++i) {
    units += 1 + static_cast<long long>(rng() % 19);
    keys[i] = first + static_cast<T>(units) * step;
  }
  return keys;
}

struct Data {
  std::vector<int64_t> direct_keys;
  std::vector<double> double_keys;
  std::vector<std::string> direct_lines, double_lines;
  std::vector<int> queries;  // key indexes
};

const Data& data() {
  static const Data d = [] {
    Data out;
    // The DOUBLE keys are hundredths (exact in their texts) about 0.1 apart.
    const std::vector<long long> cents = distinct_keys<long long>(100, 1);
    out.direct_keys.assign(cents.begin(), cents.end());
    for (long long c : cents) out.double_keys.push_back(static_cast<double>(c) / 100.0);
    const std::vector<int> lines = key_of_lines();
    char buffer[32];
    out.direct_lines.reserve(kLines);
    out.double_lines.reserve(kLines);
    for (int k : lines) {
      out.direct_lines.push_back(std::to_string(out.direct_keys[k]));
      std::snprintf(buffer, sizeof buffer, "%.2f", out.double_keys[k]);
      out.double_lines.emplace_back(buffer);
    }
    std::mt19937 rng(3);
    for (int i = 0; i < kQueries; ++i) out.queries.push_back(static_cast<int>(rng() % kKeys));
    return out;
  }();
  return d;
}

template <class M>
std::unique_ptr<M> build(const std::vector<std::string>& lines, const char* recall) {
  auto m = std::make_unique<M>();
  // Fixed options and keys: nothing to measure without the field.
  if (m->configure_build_options("", nullptr) < 0) std::abort();
  WordReader reader(&lines);
  if (m->make(&reader, 0, AceReporter::null(), "bench") != kKeys) std::abort();
  if (m->configure_recall_options(recall) < 0) std::abort();
  return m;
}

const DimeDirectMethod& built_direct() {
  static const auto m = build<DimeDirectMethod>(data().direct_lines, kDirectRecall);
  return *m;
}
const DimeDoubleMethod& built_double() {
  static const auto m = build<DimeDoubleMethod>(data().double_lines, kDoubleRecall);
  return *m;
}

// --- make ----------------------------------------------------------------------------------------

template <class M>
void make_bench(benchmark::State& state, const std::vector<std::string>& lines) {
  for (auto _ : state) {
    auto m = build<M>(lines, "");
    benchmark::DoNotOptimize(m.get());
  }
  state.SetItemsProcessed(state.iterations() * kLines);
}

void BM_DirectMake(benchmark::State& state) {
  make_bench<DimeDirectMethod>(state, data().direct_lines);
}
void BM_DoubleMake(benchmark::State& state) {
  make_bench<DimeDoubleMethod>(state, data().double_lines);
}

// The plain build: parse every line, sort (key, record) pairs, group the records per key.
template <class Key, class Parse>
void sort_group_bench(benchmark::State& state, const std::vector<std::string>& lines, Parse parse) {
  std::vector<std::pair<Key, uint32_t>> pairs(kLines);
  std::vector<Key> keys;
  std::vector<uint32_t> starts, records(kLines);
  for (auto _ : state) {
    for (int i = 0; i < kLines; ++i)
      pairs[i] = {parse(lines[i].c_str()), static_cast<uint32_t>(i + 1)};
    std::sort(pairs.begin(), pairs.end());
    keys.clear();
    starts.clear();
    for (int i = 0; i < kLines; ++i) {
      if (keys.empty() || keys.back() != pairs[i].first) {
        keys.push_back(pairs[i].first);
        starts.push_back(static_cast<uint32_t>(i));
      }
      records[i] = pairs[i].second;
    }
    benchmark::DoNotOptimize(keys.data());
    benchmark::DoNotOptimize(records.data());
  }
  state.SetItemsProcessed(state.iterations() * kLines);
}

void BM_DirectSortGroupBaseline(benchmark::State& state) {
  sort_group_bench<int64_t>(state, data().direct_lines, [](const char* s) {
    return static_cast<int64_t>(std::strtol(s, nullptr, 10));
  });
}
void BM_DoubleSortGroupBaseline(benchmark::State& state) {
  sort_group_bench<double>(state, data().double_lines,
                           [](const char* s) { return std::strtod(s, nullptr); });
}

BENCHMARK(BM_DirectMake)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_DirectSortGroupBaseline)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_DoubleMake)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_DoubleSortGroupBaseline)->Unit(benchmark::kMillisecond)->Iterations(3);

// --- APPROX lookup -------------------------------------------------------------------------------

template <class M>
void lookup_bench(benchmark::State& state, const M& m, const std::vector<std::string>& texts) {
  auto& method = const_cast<M&>(m);
  int64_t cands = 0, calls = 0;
  timed(state, texts.size(), [&](size_t i) {
    TeraScanGraphHandle graph = method.lookup(texts[i].c_str(), DastOptions::APPROX, nullptr);
    cands += graph->get_node(0)->edges->get_result()->get_num_cands();
    ++calls;
  });
  state.counters["cands"] = static_cast<double>(cands) / static_cast<double>(calls);
}

void BM_DirectApproxLookup(benchmark::State& state) {
  std::vector<std::string> texts;
  for (int k : data().queries) texts.push_back(std::to_string(data().direct_keys[k]));
  lookup_bench(state, built_direct(), texts);
}
void BM_DoubleApproxLookup(benchmark::State& state) {
  std::vector<std::string> texts;
  char buffer[32];
  for (int k : data().queries) {
    std::snprintf(buffer, sizeof buffer, "%.2f", data().double_keys[k]);
    texts.emplace_back(buffer);
  }
  lookup_bench(state, built_double(), texts);
}

// std::lower_bound, then outward from the key while the quality holds the minimum, keeping
// (position, quality) as a recall would.
template <class Key, class Quality>
void walk_bench(benchmark::State& state, const std::vector<Key>& keys,
                const std::vector<Key>& queries, Quality quality) {
  std::vector<std::pair<int, int>> kept;
  int64_t found = 0, calls = 0;
  timed(state, queries.size(), [&](size_t i) {
    const Key q = queries[i];
    kept.clear();
    const auto at = std::lower_bound(keys.begin(), keys.end(), q);
    const int p = static_cast<int>(at - keys.begin());
    int hi = p;
    for (; hi < static_cast<int>(keys.size()) && keys[hi] == q; ++hi) kept.push_back({hi, 255});
    for (int lo = p - 1; lo >= 0; --lo) {
      const int s = quality(q, keys[lo]);
      if (s < 190) break;
      kept.push_back({lo, s});
    }
    for (; hi < static_cast<int>(keys.size()); ++hi) {
      const int s = quality(q, keys[hi]);
      if (s < 190) break;
      kept.push_back({hi, s});
    }
    benchmark::DoNotOptimize(kept.data());
    found += static_cast<int64_t>(kept.size());
    ++calls;
  });
  state.counters["cands"] = static_cast<double>(found) / static_cast<double>(calls);
}

void BM_DirectApproxBaselineVector(benchmark::State& state) {
  const std::vector<uint32_t> keys(data().direct_keys.begin(), data().direct_keys.end());
  std::vector<uint32_t> queries;
  for (int k : data().queries) queries.push_back(keys[k]);
  walk_bench(state, keys, queries, [](uint32_t q, uint32_t k) {
    const int64_t sq = DimeDirectMethod::scale(q, kDirectFactor, 0);
    const int64_t sk = DimeDirectMethod::scale(k, kDirectFactor, 0);
    return static_cast<int>(255 - (sk > sq ? sk - sq : sq - sk));
  });
}
void BM_DoubleApproxBaselineVector(benchmark::State& state) {
  const std::vector<double>& keys = data().double_keys;
  std::vector<double> queries;
  for (int k : data().queries) queries.push_back(keys[k]);
  walk_bench(state, keys, queries, [](double q, double k) {
    const double s = 255 - std::fabs(q - k) * kDoubleFactor;
    return s <= 0 ? 0 : static_cast<int>(s);
  });
}

BENCHMARK(BM_DirectApproxLookup)->Unit(benchmark::kMicrosecond)->Iterations(5);
BENCHMARK(BM_DirectApproxBaselineVector)->Unit(benchmark::kMicrosecond)->Iterations(5);
BENCHMARK(BM_DoubleApproxLookup)->Unit(benchmark::kMicrosecond)->Iterations(5);
BENCHMARK(BM_DoubleApproxBaselineVector)->Unit(benchmark::kMicrosecond)->Iterations(5);

// --- compare -------------------------------------------------------------------------------------

void BM_DirectQueryCompare(benchmark::State& state) {
  TeraQueryRef q =
      const_cast<DimeDirectMethod&>(built_direct()).eval(DastOptions::APPROX, "1000000", nullptr);
  int64_t sum = 0;
  for (auto _ : state) {
    for (const std::string& s : data().direct_lines) sum += q->compare(s.c_str());
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kLines);
}
void BM_DirectStrtoulBaseline(benchmark::State& state) {
  uint64_t sum = 0;
  for (auto _ : state) {
    for (const std::string& s : data().direct_lines) sum += std::strtoul(s.c_str(), nullptr, 10);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kLines);
}
void BM_DoubleQueryCompare(benchmark::State& state) {
  TeraQueryRef q =
      const_cast<DimeDoubleMethod&>(built_double()).eval(DastOptions::APPROX, "10000", nullptr);
  int64_t sum = 0;
  for (auto _ : state) {
    for (const std::string& s : data().double_lines) sum += q->compare(s.c_str());
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kLines);
}
void BM_DoubleStrtodBaseline(benchmark::State& state) {
  double sum = 0;
  for (auto _ : state) {
    for (const std::string& s : data().double_lines) sum += std::strtod(s.c_str(), nullptr);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kLines);
}

BENCHMARK(BM_DirectQueryCompare)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_DirectStrtoulBaseline)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_DoubleQueryCompare)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_DoubleStrtodBaseline)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

// The record sorter over generated records with three descriptor fields of Zipf-like value
// frequencies, in references per second, beside std::stable_sort of the same records by their
// most frequent descriptor (the cheapest order that brings equal frequent values together).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "kernel/ace/ace_reporter.h"
#include "kernel/tera/multi/tera_sort.h"

namespace {

struct Data {
  std::vector<int32_t> frequency;  // per descriptor
  std::vector<int32_t> refs;       // three descriptors per record, -1 for a value kept out
  int64_t records = 0;
  int64_t references = 0;
};

// Field f has 10^(f+3) values drawn with weight 1/rank; values seen once get no descriptor,
// as a presort leaves rare values out.
const Data& data(int64_t records) {
  static Data d;
  if (d.records == records) return d;
  d = Data();
  d.records = records;
  std::mt19937_64 rng(103);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<int32_t> value(records * 3);
  int32_t first = 0;
  std::vector<int32_t> firsts;
  for (int field = 0; field < 3; ++field) {
    auto size = static_cast<int32_t>(std::pow(10.0, field + 3));
    std::vector<double> cdf(size);
    double sum = 0;
    for (int32_t i = 0; i < size; ++i) cdf[i] = sum += 1.0 / (i + 1);
    for (int64_t r = 0; r < records; ++r) {
      double u = unit(rng) * sum;
      auto at = static_cast<int32_t>(std::lower_bound(cdf.begin(), cdf.end(), u) - cdf.begin());
      value[r * 3 + field] = first + std::min(at, size - 1);
    }
    firsts.push_back(first);
    first += size;
  }
  std::vector<int32_t> count(first, 0);
  for (int32_t v : value) ++count[v];
  std::vector<int32_t> desc(first, -1);
  for (int32_t v = 0; v < first; ++v) {
    if (count[v] < 2) continue;
    desc[v] = static_cast<int32_t>(d.frequency.size());
    d.frequency.push_back(count[v]);
  }
  d.refs.resize(value.size());
  for (size_t i = 0; i < value.size(); ++i) {
    d.refs[i] = desc[value[i]];
    if (d.refs[i] >= 0) ++d.references;
  }
  return d;
}

void BM_SortHead(benchmark::State& state) {
  const Data& d = data(state.range(0));
  auto n = static_cast<int32_t>(d.frequency.size());
  for (auto _ : state) {
    SortHead head(d.records, nullptr, 50);
    head.init(d.references, n, d.records);
    std::vector<SortDesc*> descs(n);
    for (int32_t i = 0; i < n; ++i) descs[i] = head.make_desc(d.frequency[i], nullptr, 0);
    head.make_desc(0, "<TERM>", 0);
    for (int64_t r = 0; r < d.records; ++r) {
      head.begin_record(r);
      for (int k = 0; k < 3; ++k)
        if (int32_t x = d.refs[r * 3 + k]; x >= 0) head.add_rec_ref(descs[x]);
      head.finish_record();
    }
    head.finish_build();
    if (head.sort(AceReporter::null()) != 0) state.SkipWithError("sort failed");
    head.clean_temp();
    benchmark::DoNotOptimize(head.next_record(head.start_record()));
  }
  state.SetItemsProcessed(state.iterations() * d.references);
  state.counters["records"] = static_cast<double>(d.records);
  state.counters["descriptors"] = n;
}

void BM_StableSortByMostFrequent(benchmark::State& state) {
  const Data& d = data(state.range(0));
  for (auto _ : state) {
    std::vector<int64_t> key(d.records);
    for (int64_t r = 0; r < d.records; ++r) {
      int64_t best = -1;
      for (int k = 0; k < 3; ++k) {
        int32_t x = d.refs[r * 3 + k];
        if (x < 0) continue;
        // Larger frequency first, then the descriptor, so equal values lie together.
        int64_t mine = (int64_t{d.frequency[x]} << 32) | (0xFFFFFFFF - static_cast<uint32_t>(x));
        best = std::max(best, mine);
      }
      key[r] = best;
    }
    std::vector<int64_t> order(d.records);
    for (int64_t r = 0; r < d.records; ++r) order[r] = r;
    std::stable_sort(order.begin(), order.end(),
                     [&](int64_t a, int64_t b) { return key[a] > key[b]; });
    benchmark::DoNotOptimize(order.data());
  }
  state.SetItemsProcessed(state.iterations() * d.references);
  state.counters["records"] = static_cast<double>(d.records);
}

}  // namespace

BENCHMARK(BM_SortHead)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StableSortByMostFrequent)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

// The count's order of a field's values when instant update added strings: the sorted walk of
// the instant strings merged with the built ids, against the sort by the field's comparison
// that it replaces (two strings read per comparison). A 200k-record base whose name field has
// about 100k distinct built strings, 20k and 100k records added with new strings among them.
// Items: the table's value ids put in order. Then the cross count's candidates of such a
// table (every third value counted): the field's own sorted walk against the sort by the ids'
// sort keys that it replaces; items: the table's value ids.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "bench/bench_dir.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/ace/ace_snapshot.h"
#include "kernel/dast/count/dast_count_worker.h"
#include "kernel/dast/field/dast_base.h"
#include "kernel/dast/field/dast_field.h"
#include "kernel/dast/field/dast_field_ext.h"
#include "kernel/tera/result/tera_result.h"
#include "tests/testing/test_edit_method.h"

namespace {

constexpr size_t kRecords = 200000;
const char* const kNames[] = {"ID", "NAME"};

std::string dir() {
  static const std::string d = [] {
    auto p = bench_dir::run() / "pl_dast_sorted_walk_bench";
    std::filesystem::remove_all(p);
    std::filesystem::create_directories(p);
    return p.string();
  }();
  return d;
}

// Five syllables of ten: about 100k names; added records draw from eleven syllables, so that
// most of their names are new and fall between built ones.
std::string name_of(std::mt19937& rng, int syllables) {
  static const char* s[] = {"an", "ber", "cor", "da", "el", "fi", "gu", "ha", "in", "jo", "ka"};
  std::string out;
  for (int k = 0; k < 5; ++k) out += s[rng() % syllables];
  return out;
}

struct Extended {
  DastBase* base = nullptr;
  Snapshot* snapshot = nullptr;
  explicit Extended(size_t added) {
    const std::string stem = dir() + "/base" + std::to_string(added);
    const std::string data = stem + ".txt";
    std::mt19937 rng(104);
    FILE* f = std::fopen(data.c_str(), "wb");
    for (size_t i = 0; i < kRecords; ++i)
      std::fprintf(f, "id%zu\t%s\n", i, name_of(rng, 10).c_str());
    std::fclose(f);
    base = new DastBase(2, kNames, nullptr, stem.c_str(), dir().c_str(), "utf-8", 0, 0, "b", 0, 0);
    for (int k = 0; k < 2; ++k) {
      if (base->assign(kNames[k], "advanced|changing|full|original", 0, nullptr, nullptr, nullptr,
                       nullptr, nullptr, nullptr, nullptr, nullptr, -1, AceReporter::null(),
                       false) < 0 ||
          base->configure_field(kNames[k], new TestEditMethod()) < 0)
        std::abort();
    }
    const char* files[] = {data.c_str()};
    const int primary[] = {0};
    if (base->make_sorted(files, 1, stem.c_str(), nullptr, AceReporter::null()) < 0 ||
        base->make_all_access(AceReporter::null()) < 0 ||
        base->set_index_fields(primary, 1, nullptr, 0) < 0 ||
        base->load_instant_extension((stem + ".map").c_str(), false, AceReporter::null()) < 0)
      std::abort();
    for (size_t i = 0; i < added; ++i) {
      const std::string id = "n" + std::to_string(i), name = name_of(rng, 11);
      const char* row[] = {id.c_str(), name.c_str()};
      if (base->apply_instant_diff(row, 1, AceReporter::null()) < 0) std::abort();
    }
    if (base->create_and_publish_snapshot() < 0) std::abort();
    snapshot = base->get_instant_snapshot();
    if (base->activate_instant_snapshot(true, snapshot, 0) < 0) std::abort();
  }
  const DastBaseField* field() const { return base->get_base_field(1); }
  int table() const {
    const DastBaseField* f = field();
    return static_cast<int>(
        std::max<int64_t>(f->instant_ext()->get_num_base_ids(), f->get_all_base_ids()) + 1);
  }
};

Extended& extended(size_t added) {
  static Extended small(20000), large(100000);
  return added == 20000 ? small : large;
}

// What the count does now: one walk of the instant strings, merged with the built ids.
void BM_OrderBySortedWalk(benchmark::State& state) {
  Extended& x = extended(static_cast<size_t>(state.range(0)));
  const int n = x.table();
  for (auto _ : state) {
    auto* counts = new DenseIncrementCountWorker(x.field());
    if (counts->init(n) != n) state.SkipWithError("init failed");
    InstantGroupWorker ordered(counts, x.field());
    benchmark::DoNotOptimize(ordered.get_count(0));
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * n);
  state.counters["added"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_OrderBySortedWalk)->Arg(20000)->Arg(100000)->Unit(benchmark::kMillisecond);

// What it replaces: the table's ids sorted by the field's comparison of base ids.
void BM_OrderBySortingIds(benchmark::State& state) {
  Extended& x = extended(static_cast<size_t>(state.range(0)));
  const int n = x.table();
  const DastBaseField* field = x.field();
  const uint32_t first = field->instant_ext()->first_base_id();
  for (auto _ : state) {
    auto* counts = new DenseIncrementCountWorker(field);
    if (counts->init(n) != n) state.SkipWithError("init failed");
    std::unique_ptr<DenseIncrementCountWorker> owned(counts);
    std::vector<uint32_t> order(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) order[i] = static_cast<uint32_t>(i);
    std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
      if (a < first && b < first) return a < b;
      return field->comp_lex_by_base_id(a, b) < 0;
    });
    benchmark::DoNotOptimize(order.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * n);
  state.counters["added"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_OrderBySortingIds)->Arg(20000)->Arg(100000)->Unit(benchmark::kMillisecond);

// Every third value counted, as a cross count's count array.
std::vector<int> cross_counts(int n) {
  std::vector<int> counts(static_cast<size_t>(n), 0);
  for (int i = 0; i < n; i += 3) counts[static_cast<size_t>(i)] = 1 + i % 7;
  return counts;
}

// What the cross count does now: the field walks its instant strings among the built ids.
void BM_CrossCandidatesBySortedWalk(benchmark::State& state) {
  Extended& x = extended(static_cast<size_t>(state.range(0)));
  const int n = x.table();
  const std::vector<int> counts = cross_counts(n);
  for (auto _ : state) {
    TeraResult result("", 0, 1 << 30, 255, nullptr);
    benchmark::DoNotOptimize(
        x.field()->get_cross_count_candidates_ext(counts.data(), n, &result, true, false));
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * n);
  state.counters["added"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_CrossCandidatesBySortedWalk)->Arg(20000)->Arg(100000)->Unit(benchmark::kMillisecond);

// What it replaces: the counted ids sorted by their sort keys (a built id's from its id, an
// instant one's from the string index), then the same candidates.
void BM_CrossCandidatesBySortKeys(benchmark::State& state) {
  Extended& x = extended(static_cast<size_t>(state.range(0)));
  const int n = x.table();
  const std::vector<int> counts = cross_counts(n);
  const DastBaseField* field = x.field();
  DastInstantFieldExt* ext = field->instant_ext();
  for (auto _ : state) {
    TeraResult result("", 0, 1 << 30, 255, nullptr);
    std::vector<std::pair<uint64_t, uint32_t>> order;
    for (int id = 0; id < n; ++id) {
      if (counts[static_cast<size_t>(id)] <= 0) continue;
      const uint32_t b = static_cast<uint32_t>(id);
      order.emplace_back(b < ext->first_base_id()
                             ? DastInstantFieldExt::get_sort_key_from_main_bid(b)
                             : ext->get_lexicographic_sort_key(b),
                         b);
    }
    std::stable_sort(order.begin(), order.end());
    for (const auto& [key, b] : order)
      result.add(255, new TeraCand(static_cast<uint32_t>(counts[b]),
                                   field->get_string_by_baseid(b, &result.arena.arena)));
    benchmark::DoNotOptimize(result.get_num_cands());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * n);
  state.counters["added"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_CrossCandidatesBySortKeys)->Arg(20000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

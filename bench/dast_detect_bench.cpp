// Multi-field detection and sort keys on a seeded 1M-record base of first names, last names and
// cities from the installed word lists, with a words detector (the test method over the three
// fields' word lists). `detector_detect` of 200 free texts, each a misspelt first name, last
// name and city, beside the three single-field recalls of the same words in the same run; and
// `get_compare_function` plus the stable sort of 100k records by the first name beside
// `std::stable_sort` of the same records by their strings.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_dir.h"
#include "bench/installed_words.h"
#include "bench/per_call_timing.h"
#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/dast/field/dast_base.h"
#include "kernel/dast/field/dast_field.h"
#include "kernel/dast/frame/dast_detector.h"
#include "kernel/dast/frame/dast_sort_key.h"
#include "kernel/dast/records/dast_quality_cache.h"
#include "kernel/tera/scan/tera_scan_graph.h"
#include "tests/testing/test_edit_method.h"
#include "tests/testing/words_edit_detector.h"

namespace {

constexpr size_t kRecords = 1000000;
const char* const kNames[] = {"FIRST", "LAST", "CITY"};

// Filled once by data() and only read afterwards. A null base means the build failed, and every
// benchmark here checks for that before touching the rest.
struct Data {
  std::string dir;
  std::vector<std::string> values[3];  // by record id, 0 unused
  DastBase* base = nullptr;
  std::vector<std::string> queries;
  std::vector<std::vector<std::string>> words;  // the query's three words
};

// Overwrites one letter past the first: 'e' becomes 'a', anything else 'e', so the result always
// differs from the input at the same length. With position 1, "maria" gives "meria". The word
// needs at least two letters, because the modulus is size minus one.
std::string misspelt(std::string s, std::mt19937& rng) {
  const size_t at = 1 + rng() % (s.size() - 1);
  s[at] = s[at] == 'e' ? 'a' : 'e';
  return s;
}

// One generator with a fixed seed feeds the pools, then the records, then the queries, in that
// order. An extra draw anywhere shifts everything after it and changes the measured data.
const Data& data() {
  static const Data d = [] {
    Data out;
    out.dir = (bench_dir::run() / "pl_dast_detect_bench").string();
    std::filesystem::create_directories(out.dir);
    std::vector<std::string> letters;
    // Lowercase ASCII words only, so no value can contain the tab or newline that separates the
    // data file's columns and rows. Five letters also leave misspelt() room to work.
    for (const auto& w : installed_words())
      if (w.size() >= 5 && w.find_first_not_of("abcdefghijklmnopqrstuvwxyz") == std::string::npos)
        letters.push_back(w);
    std::mt19937 rng(74);
    // Draws with replacement, so a pool can repeat a word and hold fewer distinct values than n.
    auto pool = [&](size_t n) {
      std::vector<std::string> p;
      for (size_t i = 0; i < n; ++i) p.push_back(letters[rng() % letters.size()]);
      return p;
    };
    const std::vector<std::string> pools[3] = {pool(5000), pool(80000), pool(3000)};
    const std::string file = out.dir + "/data.txt";
    FILE* f = std::fopen(file.c_str(), "wb");
    // Record ids start at 1. The empty string takes slot 0, so values[k][r] is the value of record
    // r without an offset.
    for (int k = 0; k < 3; ++k) out.values[k].push_back("");
    for (size_t r = 0; r < kRecords; ++r)
      for (int k = 0; k < 3; ++k) {
        // Squaring x skews the picks towards the front of the pool. In the pool of 5000, x = 0.5
        // gives index 1250, so half of the draws land in the first quarter. As x stays below 1,
        // the index stays inside the pool.
        const double x = std::uniform_real_distribution<double>(0, 1)(rng);
        const auto& p = pools[k];
        out.values[k].push_back(p[static_cast<size_t>(static_cast<double>(p.size()) * x * x)]);
        std::fputs(out.values[k].back().c_str(), f);
        std::fputc(k < 2 ? '\t' : '\n', f);
      }
    // Closing flushes the buffered rows, which make() needs on disk when it reads the file by name
    // below.
    std::fclose(f);
    const std::string stem = out.dir + "/base";
    auto* base =
        new DastBase(3, kNames, nullptr, stem.c_str(), out.dir.c_str(), "utf-8", 0, 0, "b", 0, 0);
    // Fixed fields and detector: without them there is nothing to build.
    for (int k = 0; k < 3; ++k) {
      if (base->assign(kNames[k], "advanced|changing|full|original", 0, nullptr, nullptr, nullptr,
                       nullptr, nullptr, nullptr, nullptr, nullptr, -1, AceReporter::null(),
                       false) < 0)
        std::abort();
      if (base->configure_field(kNames[k], new TestEditMethod()) < 0) std::abort();
    }
    if (base->assign_detector("people", DastBase::kIndexDetector, nullptr, 3, kNames, 0, nullptr,
                              nullptr, false, nullptr) < 0 ||
        base->configure_detector(0, new WordsEditDetector()) < 0)
      std::abort();
    // The short-circuit runs the three steps in order and stops at the first negative result.
    // Unlike the aborts above, a failure here returns with out.base still null, so the benchmarks
    // report an error instead of ending the process.
    if (base->make(file.c_str(), "NONE", nullptr, stem.c_str(), nullptr, AceReporter::null()) < 0 ||
        base->make_all_access(AceReporter::null()) < 0 ||
        base->make_detector(0, AceReporter::null()) < 0) {
      base->destroy();
      return out;
    }
    // The fields and the detector get the same recall options, so that detection and the
    // three-field baseline run under equal settings. The static_cast relies on the TestEditMethod
    // given to each field above.
    for (int k = 0; k < 3; ++k)
      static_cast<TestEditMethod*>(base->get_method(k))->configure_recall_options("-min 190");
    if (auto* m = dynamic_cast<TestEditMethod*>(base->get_detector(0)->impl()))
      m->configure_recall_options("-min 190");
    out.base = base;
    for (int q = 0; q < 200; ++q) {
      // Picking a record rather than a pool entry makes the three words come from one row, and
      // makes frequent values frequent in the queries too.
      const size_t r = 1 + rng() % kRecords;
      std::vector<std::string> w;
      for (int k = 0; k < 3; ++k) w.push_back(misspelt(out.values[k][r], rng));
      // queries[i] and words[i] carry the same misspellings, which lets the baseline search
      // exactly what the detector is given.
      out.queries.push_back(w[0] + " " + w[1] + " " + w[2]);
      out.words.push_back(w);
    }
    return out;
  }();
  return d;
}

void BM_DetectorDetect(benchmark::State& state) {
  const Data& d = data();
  if (!d.base) return state.SkipWithError("build failed");
  timed(state, d.queries.size(), [&](size_t i) {
    TeraScanGraph* g = d.base->detector_detect(d.queries[i].c_str(), 0x7, DastOptions::DETECT,
                                               nullptr, AceReporter::null());
    benchmark::DoNotOptimize(g);
    TeraScanGraph::release(g);
  });
}
BENCHMARK(BM_DetectorDetect)->Unit(benchmark::kMillisecond)->Iterations(1);

// Where detection spends its time: the detector's own lookup of the free text alone.
void BM_DetectorLookupOnly(benchmark::State& state) {
  const Data& d = data();
  if (!d.base) return state.SkipWithError("build failed");
  timed(state, d.queries.size(), [&](size_t i) {
    // release() gives up the handle's ownership, so the graph has to be freed by hand below.
    TeraScanGraph* g = d.base->get_detector(0)
                           ->lookup(d.queries[i].c_str(), DastOptions::DETECT, AceReporter::null())
                           .release();
    benchmark::DoNotOptimize(g);
    TeraScanGraph::release(g);
  });
}
BENCHMARK(BM_DetectorLookupOnly)->Unit(benchmark::kMillisecond)->Iterations(1);

// The baseline: each of the query's three words recalled and resolved in its own field.
void BM_ThreeFieldRecalls(benchmark::State& state) {
  const Data& d = data();
  if (!d.base) return state.SkipWithError("build failed");
  // One cache per field, sized by that field's ids and made before the timed calls, so allocating
  // them is not measured. Each is reused for all queries.
  std::vector<std::unique_ptr<DastQualityCache>> caches;
  for (int k = 0; k < 3; ++k)
    caches.push_back(
        std::make_unique<DastQualityCache>(d.base->get_base_field(k)->get_all_base_ids()));
  timed(state, d.queries.size(), [&](size_t i) {
    // All three recalls form one call, so its time compares directly with one detector_detect of
    // the same text.
    for (int k = 0; k < 3; ++k) {
      TeraScanGraph* g = d.base->get_base_field(k)->full_scan_resolve(
          DastOptions::APPROX, d.words[i][static_cast<size_t>(k)].c_str(), caches[k].get(), 0, 0,
          AceReporter::null());
      benchmark::DoNotOptimize(g);
      TeraScanGraph::release(g);
    }
  });
}
BENCHMARK(BM_ThreeFieldRecalls)->Unit(benchmark::kMillisecond)->Iterations(1);

// Keeps about one record in ten, in ascending order. The fixed seed hands both sort benchmarks the
// same records.
std::vector<uint32_t> sample_records() {
  std::mt19937 rng(5);
  std::vector<uint32_t> ids;
  for (uint32_t r = 1; r <= kRecords; ++r)
    if (rng() % 10 == 0) ids.push_back(r);
  // The min lets resize only cut. Without it, a short sample would be padded with id 0, which is
  // no record.
  ids.resize(std::min<size_t>(ids.size(), 100000));
  return ids;
}

void BM_SortByFieldKeys(benchmark::State& state) {
  const Data& d = data();
  if (!d.base) return state.SkipWithError("build failed");
  const std::vector<uint32_t> ids = sample_records();
  const DastBaseField* field = d.base->get_base_field(0);
  for (auto _ : state) {
    state.PauseTiming();
    // The sort works in place, so each round needs a fresh unsorted copy; the copying is kept out
    // of the time.
    std::vector<uint32_t> work = ids;
    state.ResumeTiming();
    // Declared after timing resumes, so making the compare function and tearing down the arena
    // both count. The arena outlives the sort that uses the function.
    AceAttach arena;
    AceCompareFunction* cmp = field->get_compare_function(
        work.data(), static_cast<int>(work.size()), &arena, 0, nullptr, nullptr, nullptr);
    // Strictly below zero, as the sort needs a strict order: equal records compare false both ways
    // and keep their ascending id order.
    std::stable_sort(work.begin(), work.end(),
                     [&](uint32_t a, uint32_t b) { return cmp->cmp(a, b) < 0; });
    benchmark::DoNotOptimize(work.data());
  }
  // Uses the real sample size, which may fall short of 100,000.
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(ids.size()));
}
BENCHMARK(BM_SortByFieldKeys)->Unit(benchmark::kMillisecond);

// The baseline: the same records sorted by their strings.
void BM_StableSortByStrings(benchmark::State& state) {
  const Data& d = data();
  if (!d.base) return state.SkipWithError("build failed");
  const std::vector<uint32_t> ids = sample_records();
  // A reference, as a copy would duplicate a million strings.
  const std::vector<std::string>& values = d.values[0];
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<uint32_t> work = ids;
    state.ResumeTiming();
    std::stable_sort(work.begin(), work.end(),
                     [&](uint32_t a, uint32_t b) { return values[a] < values[b]; });
    benchmark::DoNotOptimize(work.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(ids.size()));
}
BENCHMARK(BM_StableSortByStrings)->Unit(benchmark::kMillisecond);

}  // namespace

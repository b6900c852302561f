// The pattern side of the text methods: the regular-expression detector's `lookup` on 200-byte
// free texts with five patterns beside a bare execution loop of the same compiled patterns
// (what the detector adds: hit queue, node numbering, the graph and its candidates), and the
// per-candidate `compare` of the REGEXP and CATEGORY queries, with the heap allocations per
// call counted (both should allocate nothing).

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/count_alloc.h"
#include "kernel/dast/dast_options.h"
#include "kernel/dime/dime_regex_detector.h"
#include "kernel/dime/dime_regexp_query.h"
#include "kernel/tera/scan/tera_scan_graph.h"
#include "kernel/tera/text/tera_regex.h"

namespace {

const char* const kPatterns[] = {"\\b\\d{5}\\b", "\\b(\\d{1,2})\\.\\d{1,2}\\.\\d{2,4}\\b",
                                 "[A-Z]{1,3}-[A-Z]{1,2} ?\\d{1,4}", "\\+?\\d{2,4}[ /-]\\d{3,9}",
                                 "\\b[A-Za-z.]+@[A-Za-z.]+\\b"};
constexpr int kNumPatterns = 5;

// Seeded free texts of 200 bytes: words, numbers, dates, plates, phones, mails.
const std::vector<std::string>& texts() {
  static const std::vector<std::string> made = [] {
    std::mt19937 rng(3);
    const char* pieces[] = {"meet",      "at",         "10115",      "Berlin",   "on",
                            "12.03.2024", "car",        "B-AB 123",   "call",     "+49 30123456",
                            "or",        "ann@ex.org", "the",        "old",      "harbour"};
    std::vector<std::string> out;
    for (int i = 0; i < 256; ++i) {
      std::string t;
      while (t.size() < 200) {
        t += pieces[rng() % 15];
        t += ' ';
      }
      t.resize(200);
      out.push_back(t);
    }
    return out;
  }();
  return made;
}

DimeRegexDetector& detector() {
  static const std::unique_ptr<DimeRegexDetector> made = [] {
    const int penalties[kNumPatterns] = {0, 10, 20, 30, 40};
    auto d = std::make_unique<DimeRegexDetector>(kNumPatterns, kPatterns, penalties, nullptr);
    d->make(nullptr, 0, nullptr, nullptr);
    return d;
  }();
  return *made;
}

void BM_DetectorLookup(benchmark::State& state) {
  DimeRegexDetector& det = detector();
  const auto& all = texts();
  size_t i = 0;
  for (auto _ : state) {
    std::unique_ptr<TeraScanGraph> g(det.lookup(all[i++ % all.size()].c_str(), DastOptions::FS_DETECT, nullptr));
    benchmark::DoNotOptimize(g.get());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DetectorLookup);

// The same patterns in a bare loop: search each text to its end, one hit after another.
void BM_BareExecLoop(benchmark::State& state) {
  std::vector<TeraRegex> compiled(kNumPatterns);
  for (int p = 0; p < kNumPatterns; ++p) compiled[p].compile(kPatterns[p], 0);
  const auto& all = texts();
  size_t i = 0;
  int pairs[6];
  for (auto _ : state) {
    const std::string& t = all[i++ % all.size()];
    const int len = static_cast<int>(t.size());
    int hits = 0;
    for (const TeraRegex& re : compiled) {
      int pos = 0;
      while (pos < len && re.exec(t.data(), len, pos, TeraRegex::kNotEmpty, pairs, 6) > 0) {
        ++hits;
        pos = pairs[1] > pos ? pairs[1] : pos + 1;
      }
    }
    benchmark::DoNotOptimize(hits);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BareExecLoop);

template <class Make>
void compare_loop(benchmark::State& state, Make make) {
  TeraQueryRef q = TeraQueryRef::adopt(make());
  const char* candidates[] = {"mayer", "meyer", "schmidt", "maier", "mayr", "abc", "abcdef", "x"};
  size_t i = 0;
  int sum = 0;
  const uint64_t before = alloc_count();
  for (auto _ : state) sum += q->compare(candidates[i++ % 8]);
  benchmark::DoNotOptimize(sum);
  state.counters["allocs_per_call"] = benchmark::Counter(
      static_cast<double>(alloc_count() - before) / static_cast<double>(state.iterations()));
  state.SetItemsProcessed(state.iterations());
}

void BM_RegexpQueryCompare(benchmark::State& state) {
  compare_loop(state, [] { return new RegexpQuery(DastOptions::APPROX, "m[ae][iy]e?r", 0); });
}
BENCHMARK(BM_RegexpQueryCompare);

void BM_CategoryQueryCompare(benchmark::State& state) {
  compare_loop(state, [] { return new CategoryQuery("abc<d<<<may?r<<<<x", DastOptions::COMPLETE); });
}
BENCHMARK(BM_CategoryQueryCompare);

}  // namespace

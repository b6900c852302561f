// The UUID method over 1M records with random UUIDs: build, and exact lookup with and without
// "sorted", beside std::equal_range over a sorted std::vector of the same values.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "kernel/dast/frame/dast_method.h"
#include "kernel/dast/frame/dast_options.h"
#include "kernel/dime/typed/dime_uuid_method.h"
#include "kernel/tera/result/tera_result.h"
#include "testing/vector_reader.h"

namespace {

constexpr int kRecords = 1000000;

const std::vector<edit_test::Line>& lines() {
  static const std::vector<edit_test::Line> made = [] {
    std::mt19937_64 rng(114);
    std::vector<edit_test::Line> out;
    out.reserve(kRecords);
    for (uint32_t i = 0; i < kRecords; ++i) {
      const uint64_t a = rng(), b = rng();
      char text[40];
      std::snprintf(text, sizeof text, "%08llx-%04llx-4%03llx-%04llx-%012llx",
                    static_cast<unsigned long long>(a >> 32),
                    static_cast<unsigned long long>(a >> 16 & 0xFFFF),
                    static_cast<unsigned long long>(a & 0xFFF),
                    static_cast<unsigned long long>(b >> 48),
                    static_cast<unsigned long long>(b & 0xFFFFFFFFFFFFull));
      out.push_back({text, i * 2 + 1});
    }
    return out;
  }();
  return made;
}

std::unique_ptr<DimeUuidMethod> built(const char* options) {
  auto m = std::make_unique<DimeUuidMethod>();
  // Fixed options and ids: an index that cannot be built leaves nothing to measure.
  if (m->configure_build_options(options, nullptr) < 0) std::abort();
  edit_test::VectorReader reader(lines());
  if (m->make(&reader, 0, nullptr, "id") < 0) std::abort();
  return m;
}

void BM_UuidBuild(benchmark::State& state) {
  lines();
  for (auto _ : state) {
    // The reader's copy of the lines is not the method's work.
    state.PauseTiming();
    edit_test::VectorReader reader(lines());
    DimeUuidMethod m;
    if (m.configure_build_options("-sorted", nullptr) < 0)
      return state.SkipWithError("build options");
    state.ResumeTiming();
    benchmark::DoNotOptimize(m.make(&reader, 0, nullptr, "id"));
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_UuidBuild)->Unit(benchmark::kMillisecond)->Iterations(2);

void lookups(benchmark::State& state, const DimeUuidMethod& m) {
  std::mt19937 rng(7);
  for (auto _ : state) {
    const auto& line = lines()[rng() % kRecords];
    std::unique_ptr<TeraResult> r(m.scan(line.text.c_str()));
    benchmark::DoNotOptimize(r.get());
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_UuidLookupSorted(benchmark::State& state) {
  static const auto m = built("-sorted");
  lookups(state, *m);
}
BENCHMARK(BM_UuidLookupSorted);

void BM_UuidLookupUnsorted(benchmark::State& state) {
  static const auto m = built("");
  lookups(state, *m);
}
BENCHMARK(BM_UuidLookupUnsorted)->Iterations(200);

// The peer: parse the query the same way, then equal_range over sorted values.
void BM_SortedVectorEqualRange(benchmark::State& state) {
  static const std::vector<Uuid> sorted = [] {
    std::vector<Uuid> v;
    for (const auto& l : lines()) {
      Uuid u;
      if (u.init(l.text.c_str(), true) < 0) std::abort();  // the ids are generated well formed
      v.push_back(u);
    }
    std::sort(v.begin(), v.end(), [](const Uuid& a, const Uuid& b) { return a.compare(b) < 0; });
    return v;
  }();
  std::mt19937 rng(7);
  for (auto _ : state) {
    Uuid q;
    if (q.init(lines()[rng() % kRecords].text.c_str(), true) < 0) {
      state.SkipWithError("bad id");
      break;
    }
    auto range = std::equal_range(sorted.begin(), sorted.end(), q,
                                  [](const Uuid& a, const Uuid& b) { return a.compare(b) < 0; });
    benchmark::DoNotOptimize(range);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SortedVectorEqualRange);

}  // namespace

// Reading date texts into date codes, 1M seeded texts per case, in texts per second: the
// numeric day-first form (OFFICIAL_EUR), month names from the built-in spellings (LONG_US),
// misspelt month names that go to the month finder (LONG_US), and strptime with the matching
// format over the same numeric and named texts as the baseline. `allocs` counts the heap blocks
// taken per text read.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "bench/count_alloc.h"
#include "kernel/dime/date/dime_date.h"
#include "kernel/tera/result/tera_result.h"

namespace {

constexpr int kTexts = 1000000;
constexpr int kMisspelt = 20000;

class BenchDates : public DimeDateValues {
 public:
  // Misspelt months go to the finder: nothing to measure without it.
  BenchDates() {
    if (make_month_finder(nullptr) < 0) std::abort();
  }
  int exact_query_internal(TeraResult*, int, int, int) const override { return 0; }
};

const BenchDates& dates() {
  static const BenchDates values;
  return values;
}

struct Texts {
  std::vector<std::string> numeric;   // "05.03.2001"
  std::vector<std::string> named;     // "March 5th 2001"
  std::vector<std::string> misspelt;  // "Mrach 5th 2001"
};

const Texts& texts() {
  static const Texts all = [] {
    Texts t;
    std::mt19937 rng(42);
    char buffer[DimeDateValues::kPrintSize];
    for (int i = 0; i < kTexts; ++i) {
      const int code = DimeDateValues::make_time(1 + static_cast<int>(rng() % 28),
                                                 1 + static_cast<int>(rng() % 12),
                                                 1900 + static_cast<int>(rng() % 201));
      DimeDateValues::print_time(code, buffer, DimeDateValues::OFFICIAL_EUR_0);
      t.numeric.emplace_back(buffer);
      DimeDateValues::print_time(code, buffer, DimeDateValues::LONG_US);
      t.named.emplace_back(buffer);
      if (i < kMisspelt) {
        std::string text = buffer;
        std::swap(text[1], text[2]);  // "March" -> "Mrach"
        t.misspelt.push_back(text);
      }
    }
    return t;
  }();
  return all;
}

void read_all(benchmark::State& state, const std::vector<std::string>& input, int mode,
              const TeraEdit* finder) {
  long long found = 0;
  const uint64_t allocations = alloc_count();
  for (auto _ : state) {
    for (const auto& text : input) {
      int day = 0, month = -1, year = 0;
      found +=
          DimeDateValues::read_time(text.c_str(), mode, finder, &day, &month, &year, nullptr) != 0;
    }
  }
  benchmark::DoNotOptimize(found);
  state.counters["dates"] = static_cast<double>(found) / state.iterations();
  // Heap blocks per text read: 0 on the numbers and the built-in names.
  state.counters["allocs"] = static_cast<double>(alloc_count() - allocations) /
                             (static_cast<double>(state.iterations()) * input.size());
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(input.size()));
}

void strptime_all(benchmark::State& state, const std::vector<std::string>& input,
                  const char* format) {
  long long found = 0;
  for (auto _ : state) {
    for (const auto& text : input) {
      std::tm tm{};
      found += strptime(text.c_str(), format, &tm) != nullptr;
    }
  }
  benchmark::DoNotOptimize(found);
  state.counters["dates"] = static_cast<double>(found) / state.iterations();
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(input.size()));
}

void BM_ReadNumeric(benchmark::State& state) {
  read_all(state, texts().numeric, DimeDateValues::OFFICIAL_EUR, &dates().monthFinder);
}
void BM_StrptimeNumeric(benchmark::State& state) {
  strptime_all(state, texts().numeric, "%d.%m.%Y");
}
void BM_ReadNamed(benchmark::State& state) {
  read_all(state, texts().named, DimeDateValues::LONG_US, &dates().monthFinder);
}
// "%B %dth %Y" cannot take the other suffixes; strptime reads the name and the day, which is
// the part worth comparing.
void BM_StrptimeNamed(benchmark::State& state) {
  strptime_all(state, texts().named, "%B %d");
}
void BM_ReadMisspelt(benchmark::State& state) {
  read_all(state, texts().misspelt, DimeDateValues::LONG_US, &dates().monthFinder);
}

BENCHMARK(BM_ReadNumeric)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StrptimeNumeric)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadNamed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StrptimeNamed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadMisspelt)->Unit(benchmark::kMillisecond);

}  // namespace

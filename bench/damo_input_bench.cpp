// Reading a generated 100 MB file through the separated and CSV inputs, against a plain
// std::getline + split loop over the same file. Figures: bytes_per_second and
// items_per_second (records). The file lives in the temporary directory for the run.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_dir.h"
#include "kernel/damo/damo_input.h"

namespace {

constexpr long long kTarget = 100LL * 1024 * 1024;
constexpr int kFields = 8;

struct Files {
  std::string tsv, csv;
  long long tsv_bytes = 0, csv_bytes = 0, records = 0;
};

// Records of 8 fields of words and numbers; a tenth of the CSV values is quoted, some with a
// separator or doubled quote inside.
const Files& files() {
  static Files f = [] {
    Files out;
    auto dir = bench_dir::run();
    out.tsv = (dir / "damo_bench.tsv").string();
    out.csv = (dir / "damo_bench.csv").string();
    std::ofstream tsv(out.tsv, std::ios::binary), csv(out.csv, std::ios::binary);
    std::mt19937 rng(5);
    const char* words[] = {"Main Street",    "Berlin", "Anna",    "Lopez",   "42",
                           "Rue de la Paix", "x",      "Oakland", "Schmidt", "12345"};
    std::string t, c;
    while (out.tsv_bytes < kTarget) {
      t.clear();
      c.clear();
      for (int i = 0; i < kFields; ++i) {
        std::string w = words[rng() % 10];
        t += (i ? "\t" : "") + w;
        c += i ? "," : "";
        unsigned r = rng() % 10;
        if (r == 0)
          c += "\"" + w + ", \"\"q\"\"\"";
        else
          c += w;
      }
      t += "\n";
      c += "\r\n";
      tsv << t;
      csv << c;
      out.tsv_bytes += t.size();
      out.csv_bytes += c.size();
      ++out.records;
    }
    return out;
  }();
  static const bool cleanup = [] {
    std::atexit([] {
      std::remove(files().tsv.c_str());
      std::remove(files().csv.c_str());
    });
    return true;
  }();
  (void)cleanup;
  return f;
}

void run_input(benchmark::State& state, bool csv) {
  const Files& f = files();
  for (auto _ : state) {
    std::unique_ptr<DamoInput> in(csv ? DamoCsvInput(f.csv.c_str(), ',', '"', 0, nullptr)
                                      : DamoStandardInput(f.tsv.c_str(), '\t', nullptr, 0));
    long long nr, n = 0;
    for (long long rc; (rc = in->read_line(&nr, 0)) != -1;) n += rc > 0;
    if (n != f.records) state.SkipWithError("record count differs");
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed(state.iterations() * (csv ? f.csv_bytes : f.tsv_bytes));
  state.SetItemsProcessed(state.iterations() * f.records);
}

void BM_SeparatedInput(benchmark::State& state) {
  run_input(state, false);
}
void BM_CsvInput(benchmark::State& state) {
  run_input(state, true);
}

// The plain reference: std::getline and a split into string views.
void BM_GetlineSplit(benchmark::State& state) {
  const Files& f = files();
  for (auto _ : state) {
    std::ifstream in(f.tsv, std::ios::binary);
    std::string line;
    std::vector<std::string_view> parts;
    long long n = 0;
    while (std::getline(in, line)) {
      parts.clear();
      size_t from = 0;
      for (size_t tab; (tab = line.find('\t', from)) != std::string::npos; from = tab + 1)
        parts.emplace_back(line.data() + from, tab - from);
      parts.emplace_back(line.data() + from, line.size() - from);
      n += parts.size() == kFields;
    }
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed(state.iterations() * f.tsv_bytes);
  state.SetItemsProcessed(state.iterations() * f.records);
}

BENCHMARK(BM_SeparatedInput)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CsvInput)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_GetlineSplit)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

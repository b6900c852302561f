// Bytes scanned per second by the approximate grep: 100 MB of lines of words from the installed
// word lists, a pattern that hits rarely, every hit taken (without printing).

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <random>
#include <string>

#include "bench/installed_words.h"
#include "kernel/tera/measure/tera_grep.h"

namespace {

constexpr long long kBytes = 100LL << 20;

// The text file, written once per process and removed by the destructor of the static holding
// its name: an exit handler registered while the name was being made would run after the name
// was destroyed.
struct TextFile {
  TextFile() : path("/tmp/tera_grep_bench_" + std::to_string(getpid()) + ".txt") {
    FILE* f = fopen(path.c_str(), "wb");
    const auto& words = installed_words();
    std::mt19937 rng(3);
    long long written = 0;
    while (written < kBytes) {
      std::string line;
      const int n = 4 + static_cast<int>(rng() % 10);
      for (int i = 0; i < n; ++i) {
        if (i) line += ' ';
        line += words.empty() ? std::string("word") : words[rng() % words.size()];
      }
      line += '\n';
      fwrite(line.data(), 1, line.size(), f);
      written += static_cast<long long>(line.size());
    }
    fclose(f);
  }
  ~TextFile() { std::remove(path.c_str()); }
  const std::string path;
};

const std::string& text_file() {
  static const TextFile file;
  return file.path;
}

void BM_TGrepGet(benchmark::State& state) {
  const std::string& path = text_file();
  const int min = static_cast<int>(state.range(0));
  const int transpose = static_cast<int>(state.range(1));
  long long hits = 0;
  for (auto _ : state) {
    TGrep grep("approximately", fopen(path.c_str(), "rb"), true, min);
    while (grep.get(0, transpose) > 0) ++hits;
  }
  benchmark::DoNotOptimize(hits);
  state.SetBytesProcessed(state.iterations() * kBytes);
}
// min 11 of 13 is `tre-agrep -k -E 2 approximately`.
BENCHMARK(BM_TGrepGet)->Args({11, 0})->Args({11, 1})->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

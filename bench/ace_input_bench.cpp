// Line reading, under every word list and data file: AceInput against std::getline on one
// generated file (1 GiB by default; PL_BENCH_INPUT_MB sets the size in MiB).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>

#include "kernel/ace/ace_input.h"

namespace {

struct InputFile {
  std::string path;
  long long lines = 0;
  InputFile() {
    const char* mb = std::getenv("PL_BENCH_INPUT_MB");
    long long bytes = (mb ? std::atoll(mb) : 1024) << 20;
    char pattern[] = "/tmp/pl-input-bench-XXXXXX";
    int fd = mkstemp(pattern);
    if (fd < 0) std::abort();
    close(fd);
    path = pattern;
    FILE* out = std::fopen(path.c_str(), "wb");
    std::mt19937 rng(1);
    std::string line;
    long long written = 0;
    while (written < bytes) {
      // Word-list shaped lines: a word, a TAB, a count.
      line.assign(3 + rng() % 14, 'a');
      for (auto& c : line) c = static_cast<char>('a' + rng() % 26);
      line += '\t';
      line += std::to_string(rng() % 100000);
      line += '\n';
      std::fwrite(line.data(), 1, line.size(), out);
      written += static_cast<long long>(line.size());
      ++lines;
    }
    std::fclose(out);
  }
  ~InputFile() { std::remove(path.c_str()); }
};

InputFile& input_file() {
  static InputFile file;
  return file;
}

void BM_AceInputReadLine(benchmark::State& state) {
  InputFile& file = input_file();
  long long lines = 0;
  for (auto _ : state) {
    AceInput input(file.path.c_str(), static_cast<int>(state.range(0)), 1);
    const char* text;
    long long length, sum = 0;
    while ((length = input.read_line(&text, nullptr)) >= 0) {
      sum += length;
      ++lines;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(lines);
}
BENCHMARK(BM_AceInputReadLine)
    ->Arg(100000)
    ->Arg(1 << 20)
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond);

void BM_StdGetline(benchmark::State& state) {
  InputFile& file = input_file();
  long long lines = 0;
  for (auto _ : state) {
    std::ifstream in(file.path, std::ios::binary);
    std::string line;
    long long sum = 0;
    while (std::getline(in, line)) {
      sum += static_cast<long long>(line.size());
      ++lines;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(lines);
}
BENCHMARK(BM_StdGetline)->Iterations(2)->Unit(benchmark::kMillisecond);

}  // namespace

// The hot loops of the persisted-object file: typed values read from a mapping, values written
// through a stream, and text lines read from memory and from a stream.

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "kernel/ace/ace_file.h"

namespace {

constexpr int kValues = 1 << 20;
constexpr int kLines = 100000;

// Files made once per run and removed at exit.
struct Cleanup {
  std::string paths[2];
  ~Cleanup() {
    for (const auto& p : paths)
      if (!p.empty()) std::remove(p.c_str());
  }
};
Cleanup cleanup;

std::string temp_path(const char* name) {
  const char* dir = getenv("TMPDIR");
  return std::string(dir && *dir ? dir : "/tmp") + "/pl-bench-" + std::to_string(getpid()) + "-" +
         name;
}

std::string int_file() {
  static std::string path = [] {
    std::string p = temp_path("ints.bin");
    AceFile f;
    // A temporary file the bench cannot write leaves nothing to read.
    if (f.build(p.c_str(), nullptr) < 0) std::abort();
    for (int i = 0; i < kValues; ++i) f.put_int(i);
    cleanup.paths[0] = p;
    return p;
  }();
  return path;
}

std::string line_file() {
  static std::string path = [] {
    std::string p = temp_path("lines.txt");
    AceFile f;
    // As above: the lines must all be written for the counts to hold.
    if (f.build(p.c_str(), nullptr) < 0) std::abort();
    for (int i = 0; i < kLines; ++i)
      if (f.put_line(("line number " + std::to_string(i)).c_str()) < 0) std::abort();
    cleanup.paths[1] = p;
    return p;
  }();
  return path;
}

void BM_MappedGetInt(benchmark::State& state) {
  std::string path = int_file();
  AceFile f;
  if (f.map(path.c_str(), nullptr, nullptr, 0, nullptr, nullptr) < 0)
    return state.SkipWithError("map failed");
  for (auto _ : state) {
    f.rewind();
    long long sum = 0;
    for (int i = 0; i < kValues; ++i) sum += f.get_int();
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kValues);
}
BENCHMARK(BM_MappedGetInt);

void BM_StreamPutInt(benchmark::State& state) {
  std::string path = temp_path("put.bin");
  for (auto _ : state) {
    AceFile f;
    if (f.build(path.c_str(), nullptr) < 0) {
      state.SkipWithError("build failed");
      break;
    }
    for (int i = 0; i < kValues; ++i) f.put_int(i);
    f.close();
  }
  std::remove(path.c_str());
  state.SetItemsProcessed(state.iterations() * kValues);
}
BENCHMARK(BM_StreamPutInt);

void BM_GetLine(benchmark::State& state) {
  std::string path = line_file();
  bool mapped = state.range(0) != 0;
  for (auto _ : state) {
    AceFile f;
    if ((mapped ? f.map(path.c_str(), nullptr, nullptr, 0, nullptr, nullptr)
                : f.prep(path.c_str(), nullptr)) < 0)
      return state.SkipWithError("open failed");
    AceAttach arena;
    char* line;
    int64_t n = 0;
    while (f.get_line(&line, &arena) >= 0) ++n;
    benchmark::DoNotOptimize(n);
  }
  state.SetItemsProcessed(state.iterations() * kLines);
  state.SetLabel(mapped ? "mapped" : "stream");
}
BENCHMARK(BM_GetLine)->Arg(1)->Arg(0);

}  // namespace

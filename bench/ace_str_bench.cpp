// Splitting of data-file lines and appending to the string builder, the two string paths
// under every data-file reader.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "kernel/ace/ace_str.h"
#include "kernel/ace/ace_string.h"

namespace {

// Both split benchmarks cut the same line of 20 tab-separated fields, differing only in whether
// the line's length is passed along. The splitters get writable memory, so each iteration first
// restores the buffer from the intact line, and that copy is part of the measured time. The append
// benchmark uses no input line and times a builder from its construction to its destruction.
std::string tab_line(int fields) {
  std::string line;
  for (int i = 0; i < fields; ++i) {
    if (i) line += '\t';
    line += "field" + std::to_string(i * 7919 % 1000);
  }
  return line;
}

void BM_StrsplitTabLine(benchmark::State& state) {
  const std::string line = tab_line(20);
  std::vector<char> buffer(line.size() + 1);
  char* fields[32];
  for (auto _ : state) {
    // The extra byte copies the terminating zero, which the length passed to strnsplit leaves out.
    std::memcpy(buffer.data(), line.c_str(), line.size() + 1);
    int n = strsplit(buffer.data(), '\t', fields, 32);
    benchmark::DoNotOptimize(n);
    // Index 19 is the last of the 20 fields; the array's 32 slots leave room to spare.
    benchmark::DoNotOptimize(fields[19]);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(line.size()));
}
BENCHMARK(BM_StrsplitTabLine);

void BM_StrnsplitTabLine(benchmark::State& state) {
  const std::string line = tab_line(20);
  std::vector<char> buffer(line.size() + 1);
  char* fields[32];
  for (auto _ : state) {
    std::memcpy(buffer.data(), line.c_str(), line.size() + 1);
    int n = strnsplit(buffer.data(), '\t', fields, 32, static_cast<int>(line.size()));
    benchmark::DoNotOptimize(n);
    benchmark::DoNotOptimize(fields[19]);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(line.size()));
}
BENCHMARK(BM_StrnsplitTabLine);

// Appends 1000 short fields to a fresh builder per iteration; items are appends.
void BM_AceStringAppend(benchmark::State& state) {
  const char* piece = "field123\t";
  for (auto _ : state) {
    AceString s;
    // The length 9 is the 8 characters of "field123" plus the tab, so one iteration appends 9,000
    // bytes.
    for (int i = 0; i < 1000; ++i) s.append(piece, 9);
    benchmark::DoNotOptimize(s.length);
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_AceStringAppend);

}  // namespace

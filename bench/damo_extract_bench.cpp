// Extraction of a generated separated file of 1,000,000 records (8 fields) into a build data
// file: plain fields; fields combining sub-fields under a transform, with and without the
// per-value cache; and the merge of the same file by record distribution. Figures:
// bytes_per_second (source bytes) and items_per_second (records). Files live in the
// temporary directory for the run.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>

#include "bench/bench_dir.h"
#include "kernel/ace/ace_alloc.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/damo/damo_distribute.h"
#include "kernel/damo/damo_extract.h"
#include "kernel/damo/damo_field.h"
#include "kernel/damo/damo_input.h"
#include "kernel/tera/text/tera_transform.h"

namespace {

constexpr int kRecords = 1000000;
constexpr int kFields = 8;

struct Source {
  std::string path, out;
  long long bytes = 0;
};

const Source& source() {
  static Source s = [] {
    Source out;
    auto dir = bench_dir::run();
    out.path = (dir / "damo_extract_bench.tsv").string();
    out.out = (dir / "damo_extract_bench.pldata").string();
    std::ofstream file(out.path, std::ios::binary);
    std::mt19937 rng(11);
    const char* words[] = {" Main Street",   "Berlin ", "Anna",     "Lopez",   "42",
                           "Rue de la Paix", "x",       " Oakland", "Schmidt", "12345"};
    std::string line;
    for (int r = 0; r < kRecords; ++r) {
      line.clear();
      for (int i = 0; i < kFields; ++i) {
        if (i) line += '\t';
        line += words[rng() % 10];
      }
      line += '\n';
      file << line;
      out.bytes += static_cast<long long>(line.size());
    }
    return out;
  }();
  return s;
}

std::string name_of(char prefix, int i) {
  std::string name(1, prefix);
  name += std::to_string(i);
  return name;
}

DamoField* source_field(int i) {
  auto* f = new DamoField(name_of('F', i).c_str());
  f->set_source(i);
  return f;
}

// Field i joins values i and i+1 with a blank and trims the result.
DamoField* joined_field(int i, bool cache) {
  auto* f = new DamoField(name_of('J', i).c_str());
  // Two subfields are always taken: a field without them would extract nothing.
  if (f->add_subfield(source_field(i)) < 0 || f->add_subfield(source_field(i + 1)) < 0)
    std::abort();
  f->set_concat(" ");
  f->set_transform(TeraTransform::factory("TRIM_ALL"));
  if (cache) f->set_use_cache();
  return f;
}

void run(benchmark::State& state, int mode) {
  ace_alloc_init(2000);  // the size classes a host's start sets up
  const Source& s = source();
  NullReporter quiet;
  for (auto _ : state) {
    DamoExtract ex(kFields, 1, s.out.c_str(), 0, 0);
    ex.simple_file('\t', 0, s.path.c_str());
    for (int i = 0; i < kFields; ++i)
      ex.add_field(mode == 0 ? source_field(i) : joined_field(i % (kFields - 1), mode == 2));
    if (ex.extract(0, nullptr, 0, &quiet, nullptr, nullptr, 0, 1) != 0)
      state.SkipWithError("extraction failed");
  }
  state.SetBytesProcessed(state.iterations() * s.bytes);
  state.SetItemsProcessed(state.iterations() * kRecords);
}

void BM_ExtractPlainFields(benchmark::State& state) {
  run(state, 0);
}
void BM_ExtractJoinedTransformed(benchmark::State& state) {
  run(state, 1);
}
void BM_ExtractJoinedCached(benchmark::State& state) {
  run(state, 2);
}

void BM_Distribute(benchmark::State& state) {
  ace_alloc_init(2000);
  const Source& s = source();
  NullReporter quiet;
  for (auto _ : state) {
    std::unique_ptr<DamoInput> in(DamoStandardInput(s.path.c_str(), '\t', nullptr, 0));
    DamoInput* inputs[] = {in.get()};
    DamoDistribute merge(inputs, 1, s.out.c_str(), kFields);
    merge.process(&quiet);
  }
  state.SetBytesProcessed(state.iterations() * s.bytes);
  state.SetItemsProcessed(state.iterations() * kRecords);
}

}  // namespace

BENCHMARK(BM_ExtractPlainFields)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExtractJoinedTransformed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExtractJoinedCached)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Distribute)->Unit(benchmark::kMillisecond);

// Reading a generated JSON-lines file of 1,000,000 records with three field expressions (a
// member, a nested member and an array joined with '|'), and the same records as one JSON
// document through a record expression. Figures: items_per_second (records) and bytes_per_second.
// The file is left at damo_json_bench.jsonl in the temporary directory so other readers can be
// timed on the same bytes.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "bench/bench_dir.h"
#include "kernel/damo/damo_json_input.h"

namespace {

constexpr long long kRecords = 1000000;

std::string record(long long i) {
  std::string id = std::to_string(i);
  return "{\"id\": " + id + ", \"name\": \"Name " + id + "\", \"addr\": {\"city\": \"City " +
         std::to_string(i % 977) + "\", \"zip\": \"" + std::to_string(10000 + i % 89999) +
         "\"}, \"tags\": [\"t" + std::to_string(i % 13) + "\", \"u" + std::to_string(i % 7) +
         "\"], \"score\": " + std::to_string(i % 1000) +
         ".5, \"ok\": " + (i % 2 ? "true" : "false") + "}";
}

struct File {
  std::string path;
  long long bytes = 0;
};

const File& lines_file() {
  static File f = [] {
    File out;
    out.path = (bench_dir::run() / "damo_json_bench.jsonl").string();
    std::ofstream file(out.path, std::ios::binary);
    for (long long i = 0; i < kRecords; ++i) {
      std::string line = record(i) + "\n";
      out.bytes += static_cast<long long>(line.size());
      file << line;
    }
    return out;
  }();
  return f;
}

const File& document_file() {
  static File f = [] {
    File out;
    out.path = (bench_dir::run() / "damo_json_bench.json").string();
    std::ofstream file(out.path, std::ios::binary);
    std::string text = "{\"records\": [\n";
    for (long long i = 0; i < kRecords; ++i) text += (i ? ",\n" : "") + record(i);
    text += "]}\n";
    out.bytes = static_cast<long long>(text.size());
    file << text;
    return out;
  }();
  return f;
}

const char* const kFields[] = {"name", "addr.city", "tags"};

long long drain(DamoInput* in) {
  long long records = 0, nr;
  for (long long rc; (rc = in->read_line(&nr, 0)) != -1;) {
    if (rc > 0) ++records;
    benchmark::DoNotOptimize(in->fields_of_record()[2]);
  }
  return records;
}

void BM_JsonLinesInput(benchmark::State& state) {
  const File& f = lines_file();
  long long records = 0;
  for (auto _ : state) {
    std::unique_ptr<DamoInput> in(DamoJsonLinesInput(f.path.c_str(), kFields, 3, nullptr));
    records += drain(in.get());
  }
  state.SetItemsProcessed(records);
  state.SetBytesProcessed(f.bytes * static_cast<long long>(state.iterations()));
}

// Parsing the whole document is part of each iteration.
void BM_JsonInput(benchmark::State& state) {
  const File& f = document_file();
  long long records = 0;
  for (auto _ : state) {
    std::unique_ptr<DamoInput> in(DamoJsonInput(f.path.c_str(), "records", kFields, 3, nullptr));
    records += drain(in.get());
  }
  state.SetItemsProcessed(records);
  state.SetBytesProcessed(f.bytes * static_cast<long long>(state.iterations()));
}

}  // namespace

BENCHMARK(BM_JsonLinesInput)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_JsonInput)->Unit(benchmark::kMillisecond)->Iterations(2);

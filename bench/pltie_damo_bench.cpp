// The extraction and the record reads through the Tcl package beside the same work straight on
// the kernel, in one run over one seeded file of 1,000,000 records (bench/record_file.h): five
// output fields, one of them trimmed; the same through the package with the source decoded
// from ISO 8859-1; and a read of every record as a Tcl list beside the kernel's read.
// Figures: items_per_second (records).

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "bench/pltie_bench_interp.h"
#include "bench/record_file.h"
#include "kernel/ace/ace_alloc.h"
#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/damo/damo_extract.h"
#include "kernel/damo/damo_field.h"
#include "kernel/damo/damo_input.h"
#include "kernel/tera/text/tera_transform.h"

namespace {

constexpr size_t kRecords = 1000000;

struct Files {
  Files() {
    auto dir = std::filesystem::temp_directory_path();
    source = (dir / "pltie_damo_bench.tsv").string();
    out = (dir / "pltie_damo_bench.pldata").string();
    if (!record_file::write(source, kRecords)) throw std::runtime_error("no record file");
  }
  ~Files() {
    std::remove(source.c_str());
    std::remove(out.c_str());
  }
  std::string source, out;
};

const Files& files() {
  static const Files f;
  return f;
}

void BM_ExtractDirect(benchmark::State& state) {
  ace_alloc_init(2000);
  const Files& f = files();
  NullReporter quiet;
  for (auto _ : state) {
    DamoExtract ex(record_file::kFields, 1, f.out.c_str(), 0, 0);
    ex.simple_file('\t', 0, f.source.c_str());
    for (int i = 0; i < record_file::kFields; ++i) {
      auto* field = new DamoField(record_file::kNames[i]);
      field->set_source(i);
      if (i == 2) field->set_transform(TeraTransform::factory("TRIM_ALL", nullptr));
      ex.add_field(field);
    }
    if (ex.extract(0, nullptr, 0, &quiet, nullptr, nullptr, 0, 1) != 0)
      state.SkipWithError("extraction failed");
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kRecords));
}

// The same extraction configured and run by commands; `options` go to the run.
void extract_by_commands(benchmark::State& state, const std::string& options) {
  ace_alloc_init(2000);
  const Files& f = files();
  std::string setup = "set e [DamoExtract 5 {" + f.out + "} 0 -write_header]\n";
  for (int i = 0; i < record_file::kFields; ++i) {
    setup += "set f [DamoField " + std::string(record_file::kNames[i]) + "]\n";
    setup += "DamoField::set_source $f " + std::to_string(i) + "\n";
    if (i == 2) setup += "DamoField::set_transform $f TRIM_ALL\n";
    setup += "DamoExtract::add_field $e $f\n";
  }
  setup += "DamoExtract::simple_file $e \\t 0 {" + f.source + "}\n";
  const std::string run = "DamoExtract::extract $e {} {} {} {} " + options;
  for (auto _ : state) {
    state.PauseTiming();
    pltie_bench::eval(setup);
    state.ResumeTiming();
    pltie_bench::eval(run);
    state.PauseTiming();
    pltie_bench::eval("~DamoExtract $e");
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kRecords));
}

void BM_ExtractThroughPackage(benchmark::State& state) {
  extract_by_commands(state, "");
}
void BM_ExtractThroughPackageDecoded(benchmark::State& state) {
  extract_by_commands(state, "-source_encoding iso8859-1");
}

void BM_ReadRecordDirect(benchmark::State& state) {
  ace_alloc_init(2000);
  const Files& f = files();
  for (auto _ : state) {
    std::unique_ptr<DamoInput> in(DamoStandardInput(f.source.c_str(), '\t', nullptr, 0));
    AceAttach arena;
    long long nr = 0;
    size_t n = 0;
    while (in->read_line(&nr, 0) != -1) {
      char** values = nullptr;
      benchmark::DoNotOptimize(in->get_fields(&values, &arena));
      arena.release();
      ++n;
    }
    if (n != kRecords) state.SkipWithError("records lost");
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kRecords));
}

void BM_ReadRecordThroughPackage(benchmark::State& state) {
  ace_alloc_init(2000);
  const Files& f = files();
  pltie_bench::eval(
      "proc read_all {path} {\n"
      "  set i [DamoStandardInput $path \\t]\n"
      "  set n 0\n"
      "  while {[llength [DamoInput::read_record $i]]} { incr n }\n"
      "  ~DamoInput $i\n"
      "  return $n\n"
      "}");
  for (auto _ : state) {
    if (pltie_bench::eval("read_all {" + f.source + "}") != std::to_string(kRecords))
      state.SkipWithError("records lost");
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kRecords));
}

}  // namespace

BENCHMARK(BM_ExtractDirect)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExtractThroughPackage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExtractThroughPackageDecoded)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadRecordDirect)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadRecordThroughPackage)->Unit(benchmark::kMillisecond);

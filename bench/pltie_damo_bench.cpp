// The extraction and the record reads through the Tcl package beside the same work straight on
// the kernel, in one run over one seeded file of 1,000,000 records (bench/record_file.h): five
// output fields, one of them trimmed; the same through the package with the source decoded
// from ISO 8859-1; and a read of every record as a Tcl list beside the kernel's read.
// The data-maintenance commands beside the same kernel calls: 10,000 difference lines applied
// to a data file of 1,000,000 lines, the table completer over 200k masters, 1M relations and
// 100k slaves, the element structure of a 50 MB XML file, and four inputs of 250,000 lines
// distributed into one file.
// Figures: items_per_second (records, data lines, relation lines, distributed lines).

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>

#include "bench/bench_dir.h"
#include "bench/multi_tables.h"
#include "bench/pltie_bench_interp.h"
#include "bench/record_file.h"
#include "kernel/ace/ace_alloc.h"
#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/damo/damo_diff.h"
#include "kernel/damo/damo_distribute.h"
#include "kernel/damo/damo_extract.h"
#include "kernel/damo/damo_field.h"
#include "kernel/damo/damo_input.h"
#include "kernel/damo/damo_table_completer.h"
#include "kernel/damo/damo_xml.h"
#include "kernel/tera/text/tera_transform.h"

namespace {

// The source file is written with this many records, both read benchmarks compare their count with
// it, and the record rates are multiplied by it, so it can be changed here alone.
constexpr size_t kRecords = 1000000;

// Paths of the record file and of the extraction's output, both in the bench run directory. If the
// record file can't be written the constructor throws, so no benchmark goes on to measure a
// partial input.
struct Files {
  Files() {
    auto dir = bench_dir::run();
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

// Writes the record file on the first call and removes it at process exit. The callers ask for it
// before their timing loop, so the writing is not measured, and repeated calls of a benchmark by
// the library reuse the same file.
const Files& files() {
  static const Files f;
  return f;
}

// The extractor is built, given its fields, run and destroyed within each iteration, so here the
// setup counts in the time. The output path stays the same from one iteration to the next.
void BM_ExtractDirect(benchmark::State& state) {
  ace_alloc_init(2000);
  const Files& f = files();
  NullReporter quiet;
  for (auto _ : state) {
    DamoExtract ex(record_file::kFields, 1, f.out.c_str(), 0, 0);
    ex.simple_file('\t', 0, f.source.c_str());
    for (int i = 0; i < record_file::kFields; ++i) {
      auto* field = new DamoField(record_file::kNames[i]);
      // Output field i reads source column i, so the columns keep their order. The third field
      // alone, i == 2, gets the trimming transform, as in the script of extract_by_commands.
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
  // The literal 5 has to agree with record_file::kFields, because the loop below adds that many
  // fields. The braces around the path keep it one Tcl word even if it contains spaces.
  std::string setup = "set e [DamoExtract 5 {" + f.out + "} 0 -write_header]\n";
  for (int i = 0; i < record_file::kFields; ++i) {
    setup += "set f [DamoField " + std::string(record_file::kNames[i]) + "]\n";
    setup += "DamoField::set_source $f " + std::to_string(i) + "\n";
    if (i == 2) setup += "DamoField::set_transform $f TRIM_ALL\n";
    setup += "DamoExtract::add_field $e $f\n";
  }
  // The doubled backslash leaves \t in the script, and Tcl turns that unbraced word into a tab,
  // the separator the direct run passes as a character.
  setup += "DamoExtract::simple_file $e \\t 0 {" + f.source + "}\n";
  // The extractor is found through the interpreter variable e, which the setup script sets. With
  // empty options the command just ends in a blank, which Tcl ignores.
  const std::string run = "DamoExtract::extract $e {} {} {} {} " + options;
  for (auto _ : state) {
    // Setup and deletion run with the timer stopped, so the extract command alone is measured.
    // Deleting $e has to come before the next setup, which overwrites the variable and with it the
    // handle. The timer is running again before the loop tests for another pass, because the
    // library stops it itself at the end.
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
// Same file, fields and command as BM_ExtractThroughPackage, so the difference between the two
// figures is the price of the decoding option.
void BM_ExtractThroughPackageDecoded(benchmark::State& state) {
  extract_by_commands(state, "-source_encoding iso8859-1");
}

void BM_ReadRecordDirect(benchmark::State& state) {
  ace_alloc_init(2000);
  const Files& f = files();
  for (auto _ : state) {
    // Reading runs to the end of the input, so each iteration opens a new one. The unique_ptr owns
    // it and closes the iteration by deleting it.
    std::unique_ptr<DamoInput> in(DamoStandardInput(f.source.c_str(), '\t', nullptr, 0));
    AceAttach arena;
    long long nr = 0;
    size_t n = 0;
    // read_line makes the next record current and get_fields then splits it, so the two must
    // alternate in this order. A return of -1 ends the loop.
    while (in->read_line(&nr, 0) != -1) {
      char** values = nullptr;
      benchmark::DoNotOptimize(in->get_fields(&values, &arena));
      // Releasing after each record keeps the arena from growing over a million records. The
      // values must not be used past this point.
      arena.release();
      ++n;
    }
    // A reader that stops early would look fast, so a count other than kRecords turns the run into
    // an error.
    if (n != kRecords) state.SkipWithError("records lost");
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kRecords));
}

void BM_ReadRecordThroughPackage(benchmark::State& state) {
  ace_alloc_init(2000);
  const Files& f = files();
  // The procedure is defined once, outside the timing, and defining it again on a later call just
  // replaces it. Its loop ends at the first empty list from read_record, since llength is then 0
  // and the condition false. The input is deleted before the count is returned.
  pltie_bench::eval(
      "proc read_all {path} {\n"
      "  set i [DamoStandardInput $path \\t]\n"
      "  set n 0\n"
      "  while {[llength [DamoInput::read_record $i]]} { incr n }\n"
      "  ~DamoInput $i\n"
      "  return $n\n"
      "}");
  for (auto _ : state) {
    // eval gives the script's result as text, so the count is compared as the string 1000000.
    if (pltie_bench::eval("read_all {" + f.source + "}") != std::to_string(kRecords))
      state.SkipWithError("records lost");
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kRecords));
}

// ---- difference files: the data of bench/damo_diff_bench.cpp at 1,000,000 lines

constexpr long long kDiffLines = 1000000;
// Number of difference lines. The three kinds take turns, which gives 3334 of the first and 3333
// of each of the other two.
constexpr int kDiffs = 10000;

struct DiffFiles {
  DiffFiles() {
    auto dir = bench_dir::run();
    data = (dir / "pltie_damo_bench_diff.data").string();
    diff = (dir / "pltie_damo_bench_diff.diff").string();
    out = (dir / "pltie_damo_bench_diff.out").string();
    del = (dir / "pltie_damo_bench_diff.del").string();
    auto key_of = [](long long i) {
      char buf[32];
      std::snprintf(buf, sizeof buf, "K%09lld", i);
      return std::string(buf);
    };
    // Both streams are local to the constructor, so they are flushed and closed before a benchmark
    // opens the files.
    std::ofstream d(data, std::ios::binary);
    for (long long i = 0; i < kDiffLines; ++i)
      d << key_of(i * 2) << "\tMain Street " << i % 977 << "\tBerlin\t" << i % 100000 << "\n";
    std::ofstream f(diff, std::ios::binary);
    // The fixed seed gives the same difference lines on every run, so figures can be compared.
    std::mt19937_64 rng(113);
    for (int i = 0; i < kDiffs; ++i) {
      // Numbers run from 0 to 1999999 while the data holds even ones, so about half of the
      // difference lines name a key that is absent from the data. The same key may be drawn more
      // than once.
      const long long k = static_cast<long long>(rng() % (2 * kDiffLines));
      // The first kind has a key and three empty fields, the second puts a <del> mark before the
      // key, and the third carries a full set of new values.
      switch (i % 3) {
        case 0:
          f << key_of(k) << "\t\t\t\n";
          break;
        case 1:
          f << "<del>\t" << key_of(k) << "\tx\ty\tz\n";
          break;
        default:
          f << key_of(k) << "\tSide Road 1\tHamburg\t7\n";
          break;
      }
    }
  }
  ~DiffFiles() {
    for (const std::string* p : {&data, &diff, &out, &del}) std::remove(p->c_str());
  }
  std::string data, diff, out, del;
};

const DiffFiles& diff_files() {
  static const DiffFiles f;
  return f;
}

void BM_DiffUpdateDirect(benchmark::State& state) {
  const DiffFiles& f = diff_files();
  const int32_t key[] = {0};
  NullReporter quiet;
  for (auto _ : state) {
    // A new object per iteration starts without the differences of the previous one. The files and
    // the difference lines are registered first, and update comes last.
    DamoDiff d(key, 1, 4, 0, 1);
    d.add_file(f.data.c_str(), f.out.c_str());
    d.set_del_file(f.del.c_str());
    d.add_diff(f.diff.c_str(), &quiet);
    d.update(&quiet);
  }
  // The rate counts lines of the data file, not the 10,000 difference lines.
  state.SetItemsProcessed(state.iterations() * kDiffLines);
}

void BM_DiffUpdateThroughPackage(benchmark::State& state) {
  const DiffFiles& f = diff_files();
  // Both handlers are Tcl's own list command, which takes any number of arguments and has no side
  // effects. The reporter is created and deleted outside the loop, so its setup is not measured.
  pltie_bench::eval("set quiet [AceReporter -handler list -event_handler list]");
  // The script creates, fills, runs and deletes the object, so the timed part covers the same span
  // as in BM_DiffUpdateDirect.
  const std::string run =
      "set d [DamoDiff {0} 4 0]\n"
      "DamoDiff::add_file $d {" +
      f.data + "} {" + f.out +
      "}\n"
      "DamoDiff::set_del_file $d {" +
      f.del +
      "}\n"
      "DamoDiff::add_diff $d {" +
      f.diff +
      "} -rep $quiet\n"
      "DamoDiff::update $d -rep $quiet\n"
      "~DamoDiff $d";
  for (auto _ : state) pltie_bench::eval(run);
  pltie_bench::eval("~AceReporter $quiet");
  state.SetItemsProcessed(state.iterations() * kDiffLines);
}

// ---- the table completer: the tables of bench/damo_table_completer_bench.cpp

constexpr int kRelations = multi_tables::kCompleterRelations;

// Writes the three tables into a directory of their own and keeps their paths.
struct CompleterTables {
  CompleterTables() {
    const multi_tables::Shape shape =
        multi_tables::completer_shape((bench_dir::run() / "pltie_damo_bench_tc").string());
    const multi_tables::Files files = multi_tables::write(shape);
    dir = shape.dir;
    master = files.master;
    relation = files.relation;
    slave = files.slave;
  }
  // Removes the whole directory with its contents, so nothing that must outlive the benchmark may
  // be put there.
  ~CompleterTables() { std::filesystem::remove_all(dir); }
  std::string dir, master, relation, slave;
};

const CompleterTables& completer_tables() {
  static const CompleterTables t;
  return t;
}

void BM_CompleterRunDirect(benchmark::State& state) {
  const CompleterTables& t = completer_tables();
  NullReporter quiet;
  for (auto _ : state) {
    // The script in BM_CompleterRunThroughPackage names its options and leaves the others at their
    // defaults. A change to these arguments has to be made there too, or the two figures no longer
    // describe the same join.
    DamoTableCompleter tc(t.master.c_str(), t.relation.c_str(), t.slave.c_str(), 2, 0, 2, 0, 3, 3,
                          3, "full_outer", nullptr, 0, nullptr, 0);
    if (tc.run(&quiet) != 0) state.SkipWithError("run failed");
  }
  state.SetItemsProcessed(state.iterations() * kRelations);
}

void BM_CompleterRunThroughPackage(benchmark::State& state) {
  const CompleterTables& t = completer_tables();
  pltie_bench::eval("set quiet [AceReporter -handler list -event_handler list]");
  const std::string run =
      "set c [DamoTableCompleter -master_input {" + t.master + "} -relation_input {" + t.relation +
      "} -slave_input {" + t.slave +
      "} -master_master_idx 2 -slave_relation_idx 2 -num_master 3 -num_relation 3 "
      "-num_slave 3 -join_type full_outer]\n"
      "DamoTableCompleter::run $c -rep $quiet\n"
      "~DamoTableCompleter $c";
  for (auto _ : state) pltie_bench::eval(run);
  pltie_bench::eval("~AceReporter $quiet");
  state.SetItemsProcessed(state.iterations() * kRelations);
}

// ---- XML structure: the records of bench/damo_xml_bench.cpp up to 50 MB

struct XmlFile {
  XmlFile() {
    path = (bench_dir::run() / "pltie_damo_bench.xml").string();
    std::ofstream out(path, std::ios::binary);
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<list>\n";
    long long bytes = 0;
    // Item lines alone are counted and the last one is written whole, so the file ends slightly
    // above 50,000,000 bytes.
    for (long long i = 0; bytes < 50LL * 1000 * 1000; ++i) {
      const std::string id = std::to_string(i);
      // Item 1000, for example, gets City 23, t12 and u6, the remainders by 977, 13 and 7. The two
      // tag elements give every item a repeated child.
      const std::string line = "  <item id=\"" + id + "\"><name>Name " + id + "</name><city>City " +
                               std::to_string(i % 977) + "</city><tag>t" + std::to_string(i % 13) +
                               "</tag><tag>u" + std::to_string(i % 7) + "</tag></item>\n";
      out << line;
      bytes += static_cast<long long>(line.size());
    }
    out << "</list>\n";
  }
  ~XmlFile() { std::remove(path.c_str()); }
  std::string path;
};

const XmlFile& xml_file() {
  static const XmlFile f;
  return f;
}

// One reader, asked again and again: each query reads the file anew from its start.
void BM_XmlSchemaDirect(benchmark::State& state) {
  const XmlFile& f = xml_file();
  DamoXml x(f.path.c_str());
  for (auto _ : state) {
    std::unique_ptr<DamoXmlMap> map = x.get_structure(nullptr, 0);
    benchmark::DoNotOptimize(map.get());
  }
  // One item is one query over the whole file, so this rate is queries per second, unlike the
  // record and line rates above.
  state.SetItemsProcessed(state.iterations());
}

void BM_XmlSchemaThroughPackage(benchmark::State& state) {
  const XmlFile& f = xml_file();
  // The reader is created once and kept in x, so like the direct run the loop measures the queries
  // without construction.
  pltie_bench::eval("set x [DamoXml {" + f.path + "}]");
  for (auto _ : state) pltie_bench::eval("DamoXml::get_schema $x {}");
  pltie_bench::eval("~DamoXml $x");
  state.SetItemsProcessed(state.iterations());
}

// ---- distribution: four inputs of 250,000 lines

constexpr long long kPartLines = 250000;

// Four inputs of equal size. The first column joins part and line number, as in P2-1000, so no two
// lines share it, even across the files.
struct PartFiles {
  PartFiles() {
    auto dir = bench_dir::run();
    for (int p = 0; p < 4; ++p) {
      parts[p] = (dir / ("pltie_damo_bench_part" + std::to_string(p) + ".tsv")).string();
      std::ofstream out(parts[p], std::ios::binary);
      for (long long i = 0; i < kPartLines; ++i)
        out << "P" << p << "-" << i << "\tMain Street " << i % 977 << "\tBerlin\n";
    }
    out = (dir / "pltie_damo_bench_parts.out").string();
  }
  ~PartFiles() {
    for (const std::string& p : parts) std::remove(p.c_str());
    std::remove(out.c_str());
  }
  std::string parts[4];
  std::string out;
};

const PartFiles& part_files() {
  static const PartFiles f;
  return f;
}

void BM_DistributeDirect(benchmark::State& state) {
  const PartFiles& f = part_files();
  NullReporter quiet;
  for (auto _ : state) {
    // The unique_ptrs own the inputs and raw lends them to the distributor. Both arrays are
    // declared before it, so it is destroyed first and never outlives its inputs.
    std::unique_ptr<DamoInput> in[4];
    DamoInput* raw[4];
    for (int p = 0; p < 4; ++p) {
      in[p].reset(DamoStandardInput(f.parts[p].c_str(), '\t', nullptr, 0));
      raw[p] = in[p].get();
    }
    DamoDistribute d(raw, 4, f.out.c_str(), 3);
    // process is expected to return the number of inputs, and another value marks the run as
    // failed.
    if (d.process(&quiet) != 4) state.SkipWithError("inputs lost");
  }
  state.SetItemsProcessed(state.iterations() * 4 * kPartLines);
}

void BM_DistributeThroughPackage(benchmark::State& state) {
  const PartFiles& f = part_files();
  pltie_bench::eval("set quiet [AceReporter -handler list -event_handler list]");
  std::string run;
  for (int p = 0; p < 4; ++p)
    run += "set i" + std::to_string(p) + " [DamoStandardInput {" + f.parts[p] + "} \\t]\n";
  // The distributor is deleted before its inputs, the same order as in the direct run. The count
  // is stored first and read by the final set n, because a script returns the result of its last
  // command and the deletions would otherwise replace it.
  run += "set d [DamoDistribute 4 {" + f.out +
         "} 3 $i0 $i1 $i2 $i3]\n"
         "set n [DamoDistribute::process $d $quiet]\n"
         "~DamoDistribute $d\n"
         "foreach i [list $i0 $i1 $i2 $i3] { ~DamoInput $i }\n"
         "set n";
  for (auto _ : state)
    if (pltie_bench::eval(run) != "4") state.SkipWithError("inputs lost");
  pltie_bench::eval("~AceReporter $quiet");
  state.SetItemsProcessed(state.iterations() * 4 * kPartLines);
}

}  // namespace

// Each direct run is registered beside its package counterpart, which keeps the lines to be
// compared together in the report.
BENCHMARK(BM_ExtractDirect)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExtractThroughPackage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExtractThroughPackageDecoded)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadRecordDirect)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadRecordThroughPackage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DiffUpdateDirect)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DiffUpdateThroughPackage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompleterRunDirect)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompleterRunThroughPackage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_XmlSchemaDirect)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_XmlSchemaThroughPackage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DistributeDirect)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DistributeThroughPackage)->Unit(benchmark::kMillisecond);

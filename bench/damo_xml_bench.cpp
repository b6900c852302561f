// Reading a generated XML file of 100,000 records with three field paths (an attribute, a
// child and a repeated child joined with '|'): with a record path of child steps, matched on
// the element's ancestors, and with one that has a predicate, evaluated as XPath at every
// element start. The bare text reader walking every node of the same file is the floor.
// Figures: items_per_second (records) and bytes_per_second. The file is left at
// damo_xml_bench.xml in the temporary directory.

#include <benchmark/benchmark.h>
#include <libxml/xmlreader.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "bench/bench_dir.h"
#include "kernel/damo/damo_input.h"
#include "kernel/damo/damo_xml_input.h"

namespace {

constexpr long long kRecords = 100000;

struct File {
  std::string path;
  long long bytes = 0;
};

const File& xml_file() {
  static File f = [] {
    File out;
    out.path = (bench_dir::run() / "damo_xml_bench.xml").string();
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<list>\n";
    for (long long i = 0; i < kRecords; ++i) {
      std::string id = std::to_string(i);
      text += "  <item id=\"" + id + "\"><name>Name " + id + "</name><city>City " +
              std::to_string(i % 977) + "</city><tag>t" + std::to_string(i % 13) + "</tag><tag>u" +
              std::to_string(i % 7) + "</tag></item>\n";
    }
    text += "</list>\n";
    out.bytes = static_cast<long long>(text.size());
    std::ofstream(out.path, std::ios::binary) << text;
    return out;
  }();
  return f;
}

const char* const kFields[] = {"@id", "name", "tag"};

void read_records(benchmark::State& state, const char* record_path) {
  const File& f = xml_file();
  long long records = 0;
  for (auto _ : state) {
    std::unique_ptr<DamoInput> in(
        DamoXmlInput(f.path.c_str(), record_path, kFields, 3, nullptr, 0, nullptr));
    long long nr;
    for (long long rc; (rc = in->read_line(&nr, 0)) != -1;) {
      if (rc > 0) ++records;
      benchmark::DoNotOptimize(in->fields_of_record()[2]);
    }
  }
  state.SetItemsProcessed(records);
  state.SetBytesProcessed(f.bytes * static_cast<long long>(state.iterations()));
}

void BM_XmlInputChildPath(benchmark::State& state) {
  read_records(state, "/list/item");
}

void BM_XmlInputXPathRecord(benchmark::State& state) {
  read_records(state, "/list/item[@id]");
}

void BM_TextReaderWalk(benchmark::State& state) {
  const File& f = xml_file();
  long long records = 0;
  for (auto _ : state) {
    xmlTextReaderPtr reader = xmlReaderForFile(f.path.c_str(), nullptr, XML_PARSE_NONET);
    while (xmlTextReaderRead(reader) == 1)
      if (xmlTextReaderNodeType(reader) == XML_READER_TYPE_ELEMENT &&
          xmlTextReaderDepth(reader) == 1)
        ++records;
    xmlFreeTextReader(reader);
  }
  state.SetItemsProcessed(records);
  state.SetBytesProcessed(f.bytes * static_cast<long long>(state.iterations()));
}

}  // namespace

BENCHMARK(BM_XmlInputChildPath)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_XmlInputXPathRecord)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_TextReaderWalk)->Unit(benchmark::kMillisecond)->Iterations(3);

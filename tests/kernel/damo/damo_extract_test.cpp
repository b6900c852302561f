#include "kernel/damo/damo_extract.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/ace/ace_timer.h"
#include "kernel/ace/ace_tracer.h"
#include "kernel/damo/damo_field.h"
#include "kernel/damo/damo_input.h"
#include "kernel/damo/damo_statistic.h"
#include "kernel/damo/damo_storage.h"
#include "kernel/damo/damo_test_transforms.h"
#include "testing/capture_reporter.h"
#include "testing/fixture_dir.h"
#include "testing/read_text.h"
#include "testing/succeeded.h"
#include "testing/temp_dir.h"

namespace {

std::string write_file(const TempDir& dir, const std::string& name, const std::string& text) {
  std::string path = dir.file(name);
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

std::string data_file(const char* name) {
  return (fixture_dir(__FILE__) / name).string();
}

DamoField* source_field(const char* name, int source) {
  auto* f = new DamoField(name);
  f->set_source(source);
  return f;
}

DamoField* split_field(const char* name, int source) {
  DamoField* f = source_field(name, source);
  f->set_transform(new TestSplit);
  f->set_use_control();
  return f;
}

// Fields 0..n-1 taking source values 0..n-1, named F0, F1, ...
void add_plain_fields(DamoExtract* ex, int n) {
  for (int i = 0; i < n; ++i) ex->add_field(source_field(("F" + std::to_string(i)).c_str(), i));
}

bool has_line(const CaptureReporter& r, const std::string& text) {
  for (const auto& l : r.lines)
    if (l.text == text) return true;
  return false;
}

std::string message(const AceException& e) {
  return std::string(e.cond ? e.cond : "") + "|" + (e.dyn_cond ? e.dyn_cond : "");
}

// The extraction's exception as "cond|message", or "" when it returned.
template <class F>
std::string thrown(F&& f) {
  try {
    f();
  } catch (const AceException& e) {
    return message(e);
  }
  return "";
}

std::string line_of(DamoExtract* ex, std::vector<const char*> values) {
  AceAttach arena;
  return ex->extract_line(const_cast<char* const*>(values.data()), static_cast<int>(values.size()),
                          &arena);
}

// The people fixture: ID, upper-cased "first last", the city and every alias on a line.
void people_fields(DamoExtract* ex) {
  ex->add_field(source_field("ID", 0));
  auto* name = new DamoField("NAME");
  EXPECT_TRUE(succeeded(name->add_subfield(source_field("first", 1))));
  EXPECT_TRUE(succeeded(name->add_subfield(source_field("last", 2))));
  name->set_concat(" ");
  name->set_transform(new TestUpper);
  ex->add_field(name);
  ex->add_field(source_field("CITY", 3));
  ex->add_field(split_field("ALIAS", 4));
}

}  // namespace

// A CSV source with a header, quoted values holding a line end, a TAB and an escaped quote, a
// deletion record with two aliases and a record whose alias field yields nothing.
TEST(DamoExtract, CsvFileToBuildDataFile) {
  TempDir dir;
  std::string out = dir.file("people.pldata");
  DamoExtract ex(4, 1, out.c_str(), 0, 0);
  std::string source = data_file("extract_people.csv");
  ex.csv_file(source.c_str(), ',', 1, 5, '"', '\\');
  people_fields(&ex);
  CaptureReporter rep;
  DamoStatistic in_stat(5, 1, '\t', nullptr);
  DamoStatistic out_stat(4, 1, '\t', nullptr);
  ASSERT_EQ(ex.extract(0, nullptr, 0, &rep, &in_stat, &out_stat, 0, 1), 0);
  EXPECT_EQ(read_text(out), read_text(data_file("extract_people.pldata")));
  EXPECT_FALSE(std::filesystem::exists(out + ".partial"));
  EXPECT_TRUE(has_line(rep, "Source file: " + source + "\n"));
  EXPECT_TRUE(has_line(rep, "Pldata file: " + out + "\n"));
  EXPECT_TRUE(has_line(rep, "Skipping header line in data source\n"));
  EXPECT_TRUE(has_line(rep, "Header: 'id\tfirst\tlast\tcity\taliases'\n"));
  EXPECT_EQ(out_stat.get_num_lines(), 7);

  // A second run truncates and writes the same file again.
  ASSERT_EQ(ex.extract(0, nullptr, 0, &rep, nullptr, nullptr, 0, 1), 0);
  EXPECT_EQ(read_text(out), read_text(data_file("extract_people.pldata")));
}

// Field counts beyond what a record holds throw before anything is sized; counts within it (and
// the negative counts read as none) make an extraction.
TEST(DamoExtract, FieldCountsBeyondARecordAreRefused) {
  CaptureDefault capture;
  constexpr int kHigh = 2147483647;
  for (auto [out, source] : {std::pair{kHigh, 0}, {DamoInput::kMaxFields + 1, 0}, {1, kHigh}}) {
    ace_clear_failure();
    EXPECT_THROW(DamoExtract(out, 0, "x", source, 1), AceException) << out << " " << source;
    EXPECT_NE(std::string(ace_failure_message()).find("fields"), std::string::npos);
  }
  ace_clear_failure();
  for (auto [out, source] :
       {std::pair{0, 0}, {-1, -1}, {-kHigh - 1, 0}, {DamoInput::kMaxFields, DamoInput::kMaxFields}})
    EXPECT_NO_THROW(DamoExtract(out, 0, "x", source, 1)) << out << " " << source;
}

TEST(DamoExtract, SeparatedFileByteForByte) {
  TempDir dir;
  std::string in = write_file(dir, "in.txt", "k1;a;b\n<del>;k2;c;d\nk3;;e\n");
  std::string out = dir.file("out.txt");
  struct Case {
    int write_header;
    int source_header;
    const char* expected;
  };
  const Case cases[] = {
      {0, 0, "k1\tb\ta\n<del>\tk2\td\tc\nk3\te\t\n"},
      {1, 0, "F0\tF2\tF1\nk1\tb\ta\n<del>\tk2\td\tc\nk3\te\t\n"},
      {0, 1, "<del>\tk2\td\tc\nk3\te\t\n"},
      {1, 1, "F0\tF2\tF1\n<del>\tk2\td\tc\nk3\te\t\n"},
  };
  for (const auto& c : cases) {
    DamoExtract ex(3, c.write_header, out.c_str(), 0, 0);
    ex.simple_file(';', c.source_header, in.c_str());
    ex.add_field(source_field("F0", 0));
    ex.add_field(source_field("F2", 2));
    ex.add_field(source_field("F1", 1));
    CaptureReporter rep;
    ASSERT_EQ(ex.extract(0, nullptr, 0, &rep, nullptr, nullptr, 0, 1), 0);
    EXPECT_EQ(read_text(out), c.expected) << c.write_header << c.source_header;
    EXPECT_EQ(has_line(rep, "Header: 'k1\ta\tb'\n"), c.source_header != 0);
  }
}

// The output may replace its own source: the source is read to its end before the new file
// takes the name.
TEST(DamoExtract, OutputReplacesItsSource) {
  TempDir dir;
  std::string path = write_file(dir, "data.txt", "a;1\nb;2\n");
  DamoExtract ex(2, 0, path.c_str(), 0, 0);
  ex.simple_file(';', 0, path.c_str());
  ex.add_field(source_field("N", 1));
  ex.add_field(source_field("S", 0));
  ASSERT_EQ(ex.extract(0, nullptr, 0, nullptr, nullptr, nullptr, 0, 1), 0);
  EXPECT_EQ(read_text(path), "1\ta\n2\tb\n");
}

TEST(DamoExtract, FixedWidthSource) {
  TempDir dir;
  std::string in = write_file(dir, "in.txt", "abcdefghij\n0123456789\n");
  std::string out = dir.file("out.txt");
  DamoExtract ex(2, 0, out.c_str(), 0, 0);
  const int stops[] = {3, 5, 9};
  ex.fixed_width(in.c_str(), 0, stops, 3);
  ex.add_field(source_field("C", 2));
  ex.add_field(source_field("A", 0));
  ASSERT_EQ(ex.extract(0, nullptr, 0, nullptr, nullptr, nullptr, 0, 1), 0);
  EXPECT_EQ(read_text(out), "fghi\tabc\n5678\t012\n");
}

// How the field lists of one record become lines.
TEST(DamoExtract, RecordsBecomeLines) {
  struct Case {
    std::vector<const char*> record;
    const char* expected;
  };
  const Case cases[] = {
      {{"a|b", "x"}, "a\tx\nb\tx"},
      {{"a", "x|y|z"}, "a\tx\na\ty\na\tz"},
      {{"a|b", "x|y"}, "a\tx\nb\ty"},
      {{"a", ""}, "a\t"},
      {{"a|b", "!"}, ""},
      {{"!", "x"}, ""},
      {{"a\tb|c\nd", "x\ry"}, "a b\tx y\nc d\tx y"},
  };
  DamoExtract ex(2, 0, "unused", 0, 0);
  ex.add_field(split_field("A", 0));
  ex.add_field(split_field("B", 1));
  for (const auto& c : cases) EXPECT_EQ(line_of(&ex, c.record), c.expected) << c.expected;
}

// The text of `extract_line` is what a file run writes for the same records.
TEST(DamoExtract, ExtractLineMatchesFileRun) {
  TempDir dir;
  std::string out = dir.file("people.pldata");
  DamoExtract ex(4, 0, out.c_str(), 0, 0);
  std::string source = data_file("extract_people.csv");
  ex.csv_file(source.c_str(), ',', 1, 5, '"', '\\');
  people_fields(&ex);
  ASSERT_EQ(ex.extract(0, nullptr, 0, nullptr, nullptr, nullptr, 0, 1), 0);

  std::unique_ptr<DamoInput> in(DamoCsvInput(source.c_str(), ',', '"', '\\', nullptr));
  long long nr;
  EXPECT_TRUE(succeeded(in->read_header(&nr)));
  std::string expected;
  for (long long rc; (rc = in->read_line(&nr, 0)) != -1;) {
    if (rc <= 0) continue;
    AceAttach arena;
    char** values;
    int n = in->get_fields(&values, &arena);
    std::string text = ex.extract_line(values, n, &arena);
    if (text.empty()) continue;
    // Every line of a deletion record carries the mark.
    size_t start = 0;
    for (;;) {
      size_t end = text.find('\n', start);
      if (in->is_delete()) expected += "<del>\t";
      expected += text.substr(start, end == std::string::npos ? std::string::npos : end - start);
      expected += '\n';
      if (end == std::string::npos) break;
      start = end + 1;
    }
  }
  EXPECT_EQ(read_text(out), expected);
}

TEST(DamoExtract, EncodingSeesEveryValueFirst) {
  DamoExtract ex(2, 0, "unused", 0, 0);
  ex.add_field(source_field("A", 0));
  ex.add_field(split_field("B", 1));
  int calls = 0;
  ex.set_encoding(new TestUpper(&calls));
  EXPECT_EQ(line_of(&ex, {"ab", "x|y"}), "AB\tX\nAB\tY");
  EXPECT_EQ(calls, 2);
}

// 10 records in two shares: each share once, together the whole file in order.
TEST(DamoExtract, PartitionedRuns) {
  TempDir dir;
  std::string text = "name\tnumber\n";
  std::string all;
  for (int i = 0; i < 10; ++i) {
    text += "record" + std::to_string(i) + "\t" + std::to_string(i * 7) + "\n";
    all += std::to_string(i * 7) + "\trecord" + std::to_string(i) + "\n";
  }
  std::string in = write_file(dir, "in.txt", text);
  std::string joined;
  for (int part = 0; part < 2; ++part) {
    std::string out = dir.file("part" + std::to_string(part));
    DamoExtract ex(2, 0, out.c_str(), 0, 0);
    ex.simple_file('\t', 1, in.c_str());
    ex.add_field(source_field("N", 1));
    ex.add_field(source_field("R", 0));
    CaptureReporter rep;
    ASSERT_EQ(ex.extract(0, nullptr, 0, &rep, nullptr, nullptr, part, 2), 0);
    EXPECT_TRUE(has_line(
        rep, "Partitioning into 2 parts and jumping to part " + std::to_string(part) + "\n"));
    std::string written = read_text(out);
    EXPECT_FALSE(written.empty());
    EXPECT_LT(written.size(), all.size());
    joined += written;
  }
  EXPECT_EQ(joined, all);
}

TEST(DamoExtract, PartitionThatFailsStopsTheRun) {
  TempDir dir;
  std::string in = write_file(dir, "in.txt", "a\nb\n");
  std::string out = dir.file("out.txt");
  DamoExtract ex(1, 0, out.c_str(), 0, 0);
  ex.simple_file('\t', 0, in.c_str());
  add_plain_fields(&ex, 1);
  CaptureReporter rep;
  EXPECT_EQ(thrown([&] { (void)ex.extract(0, nullptr, 0, &rep, nullptr, nullptr, 5, 2); }),
            "Source cannot be partitioned, unable to perform extract|Part 5 of 2");
  EXPECT_FALSE(std::filesystem::exists(out));
}

// Without correction a short record stops the run; the lines before it stay in the partial
// file, and nothing under the final name passes for a whole file.
TEST(DamoExtract, ShortRecordWithoutCorrection) {
  TempDir dir;
  std::string in = write_file(dir, "in.txt", "h1,h2,h3\na,b,c\nd,e\nf,g,h\n");
  std::string out = write_file(dir, "out.txt", "an older run\n");
  DamoExtract ex(3, 0, out.c_str(), 0, 0);
  ex.simple_file(',', 1, in.c_str());
  add_plain_fields(&ex, 3);
  CaptureReporter rep;
  EXPECT_EQ(thrown([&] { (void)ex.extract(0, nullptr, 0, &rep, nullptr, nullptr, 0, 1); }),
            "Record has incorrect format for extraction (incorrect number of fields)|. Error "
            "record: 2. Expected 3 fields but read 2");
  std::regex first(
      R"(ERROR\[\d\d/\d\d/\d{4} \d\d:\d\d:\d\d\.000\]\[pid:\d+\] Record 2 has incorrect format )"
      R"(for extraction \(incorrect number of fields\))");
  std::regex second(
      R"(ERROR\[\d\d/\d\d/\d{4} \d\d:\d\d:\d\d\.000\]\[pid:\d+\] Expected 3 fields but read 2)");
  int found = 0;
  for (const auto& l : rep.lines)
    found += std::regex_match(l.text, first) + 2 * std::regex_match(l.text, second);
  EXPECT_EQ(found, 3) << rep.all();
  EXPECT_FALSE(std::filesystem::exists(out));
  EXPECT_EQ(read_text(out + ".partial"), "a\tb\tc\n");

  // With fill_fields the record is written with the fill text.
  ASSERT_EQ(ex.extract(DamoInput::kFillFields, "X", 0, &rep, nullptr, nullptr, 0, 1), 0);
  EXPECT_EQ(read_text(out), "a\tb\tc\nd\te\tX\nf\tg\th\n");
  EXPECT_FALSE(std::filesystem::exists(out + ".partial"));
}

TEST(DamoExtract, CorrectionCountReportedAboveTen) {
  for (int bad : {10, 11}) {
    TempDir dir;
    std::string text = "a\tb\n";
    for (int i = 0; i < bad; ++i) text += "short\n";
    std::string in = write_file(dir, "in.txt", text);
    std::string out = dir.file("out.txt");
    DamoExtract ex(2, 0, out.c_str(), 0, 0);
    ex.simple_file('\t', 0, in.c_str());
    add_plain_fields(&ex, 2);
    CaptureReporter rep;
    DamoStatistic stat(2, 0, '\t', nullptr);
    ASSERT_EQ(ex.extract(DamoInput::kFillFields, "-", 0, &rep, &stat, nullptr, 0, 1), 0);
    EXPECT_EQ(has_line(rep, "Total number of errors corrected: 11"), bad == 11) << bad;
    EXPECT_FALSE(has_line(rep, "Total number of errors corrected: 10"));
    EXPECT_EQ(stat.get_num_bad_lines(), bad);
    EXPECT_EQ(stat.get_num_lines(), bad + 1);
  }
}

TEST(DamoExtract, NoOutputStillFeedsStatistics) {
  TempDir dir;
  std::string in = write_file(dir, "in.txt", "a\tx|y\nb\t!\nc\tz\n");
  std::string out = dir.file("out.txt");
  DamoExtract ex(2, 1, out.c_str(), 0, 0);
  ex.simple_file('\t', 0, in.c_str());
  ex.add_field(source_field("A", 0));
  ex.add_field(split_field("B", 1));
  CaptureReporter rep;
  DamoStatistic in_stat(2, 0, '\t', nullptr);
  DamoStatistic out_stat(2, 0, '\t', nullptr);
  ASSERT_EQ(ex.extract(0, nullptr, 1, &rep, &in_stat, &out_stat, 0, 1), 0);
  EXPECT_FALSE(std::filesystem::exists(out));
  EXPECT_FALSE(std::filesystem::exists(out + ".partial"));
  EXPECT_EQ(in_stat.get_num_lines(), 3);
  EXPECT_EQ(out_stat.get_num_lines(), 3);  // a x, a y, c z
  for (const auto& l : rep.lines) EXPECT_EQ(l.text.find("Pldata file"), std::string::npos);
}

TEST(DamoExtract, ConfigurationErrors) {
  TempDir dir;
  std::string in = write_file(dir, "in.txt", "a\tb\n");
  std::string out = dir.file("out.txt");
  const std::string kNoFields = "There are no source fields configured, unable to perform extract|";
  {
    DamoExtract ex(2, 0, out.c_str(), 0, 0);
    ex.simple_file('\t', 0, in.c_str());
    EXPECT_EQ(thrown([&] { (void)ex.extract(0, nullptr, 0, nullptr, nullptr, nullptr, 0, 1); }),
              kNoFields);
    EXPECT_EQ(thrown([&] { line_of(&ex, {"a"}); }), kNoFields);
    // Fewer fields than declared would leave empty slots.
    ex.add_field(source_field("A", 0));
    EXPECT_EQ(thrown([&] { (void)ex.extract(0, nullptr, 0, nullptr, nullptr, nullptr, 0, 1); }),
              "Not all output fields are configured, unable to perform extract|1 of 2 fields "
              "added");
    EXPECT_EQ(thrown([&] { line_of(&ex, {"a"}); }),
              "Not all output fields are configured, unable to perform extract|1 of 2 fields "
              "added");
    ex.add_field(source_field("B", 1));
    // One more than declared is refused and stays the caller's.
    auto extra = std::make_unique<DamoField>("C");
    EXPECT_EQ(thrown([&] { ex.add_field(extra.get()); }),
              "All output fields are configured already, unable to add a field|Number of output "
              "fields: 2");
    EXPECT_EQ(ex.extract(0, nullptr, 0, nullptr, nullptr, nullptr, 0, 1), 0);
    EXPECT_EQ(read_text(out), "a\tb\n");
  }
  {
    DamoExtract ex(1, 0, out.c_str(), 0, 0);
    add_plain_fields(&ex, 1);
    EXPECT_EQ(thrown([&] { (void)ex.extract(0, nullptr, 0, nullptr, nullptr, nullptr, 0, 1); }),
              "Source type not defined (Simple Separator, Fixed Width, CSV File, ODBC "
              "Connection, XML File, JSON File, JSON lines File), unable to perform extract|");
  }
  {
    // Path counts are checked before anything is stored: the earlier kind still runs.
    DamoExtract ex(1, 0, out.c_str(), 4, 0);
    ex.simple_file('\t', 0, in.c_str());
    add_plain_fields(&ex, 1);
    const char* paths[] = {"a", "b", "c"};
    EXPECT_EQ(thrown([&] { ex.json_file("x.json", "items", paths, 3); }),
              "Number of field JMES paths differs from the number of source fields.|");
    EXPECT_EQ(thrown([&] { ex.json_lines("x.jsonl", 0, paths, 3); }),
              "Number of field JMES paths differs from the number of source fields.|");
    EXPECT_EQ(thrown([&] { ex.xml_file("/r", paths, 3, nullptr, 0, "x.xml"); }),
              "Number of field Xpaths differs from the number of source fields.|");
    // Still the separated file, whose records have 2 of the 4 values.
    EXPECT_EQ(thrown([&] { (void)ex.extract(0, nullptr, 0, nullptr, nullptr, nullptr, 0, 1); }),
              "Record has incorrect format for extraction (incorrect number of fields)|. Error "
              "record: 0. Expected 4 fields but read 2");
  }
}

// A kind without a maker refuses to run, and a missing source file throws before any output is
// opened.
TEST(DamoExtract, SourcesThatCannotBeRead) {
  TempDir dir;
  std::string out = dir.file("out.txt");
  const char* paths[] = {"a"};
  DamoExtract ex(1, 0, out.c_str(), 1, 0);
  add_plain_fields(&ex, 1);
  DamoInputMaker json = damo_set_input_maker(DamoSourceSpec::kJson, nullptr);
  ex.json_file("x.json", "items", paths, 1);
  EXPECT_EQ(thrown([&] { (void)ex.extract(0, nullptr, 0, nullptr, nullptr, nullptr, 0, 1); }),
            "Source type not available, unable to perform extract|JSON File");
  damo_set_input_maker(DamoSourceSpec::kJson, json);
  ex.simple_file('\t', 0, dir.file("missing.txt").c_str());
  EXPECT_THROW((void)ex.extract(0, nullptr, 0, nullptr, nullptr, nullptr, 0, 1), AceException);
  EXPECT_FALSE(std::filesystem::exists(out));
}

// A registered maker receives the configuration of its kind.
TEST(DamoExtract, RegisteredMakerCreatesTheInput) {
  TempDir dir;
  static std::string lines_path;
  lines_path = write_file(dir, "in.jsonl", "one\ntwo\n");
  std::string out = dir.file("out.txt");
  auto maker = +[](const DamoSourceSpec& s, AceReporter* r) -> DamoInput* {
    EXPECT_EQ(s.kind, DamoSourceSpec::kJsonLines);
    EXPECT_EQ(s.num_source_fields, 2);
    EXPECT_STREQ(s.jmespath_fields[1], "b.c");
    // Stands in for the JSON-lines input: each line as one value.
    return DamoStandardInput(s.source_file, ',', r, 0);
  };
  DamoInputMaker previous = damo_set_input_maker(DamoSourceSpec::kJsonLines, maker);
  DamoExtract ex(1, 0, out.c_str(), 0, 0);
  add_plain_fields(&ex, 1);
  const char* paths[] = {"a", "b.c"};
  // num_source_fields 0 differs from 2 paths; a second extraction with 2 accepts them.
  EXPECT_THROW(ex.json_lines(lines_path.c_str(), 0, paths, 2), AceException);
  DamoExtract ok(1, 0, out.c_str(), 2, 0);
  ok.add_field(source_field("A", 0));
  ok.json_lines(lines_path.c_str(), 0, paths, 2);
  CaptureReporter rep;
  // The stand-in has 1 value per line while 2 are expected: the run stops at the first record.
  EXPECT_NE(thrown([&] { (void)ok.extract(0, nullptr, 0, &rep, nullptr, nullptr, 0, 1); }), "");
  EXPECT_EQ(ok.extract(DamoInput::kFillFields, "", 0, &rep, nullptr, nullptr, 0, 1), 0);
  EXPECT_EQ(read_text(out), "one\ntwo\n");
  damo_set_input_maker(DamoSourceSpec::kJsonLines, previous);
}

TEST(DamoExtract, UnwritableOutputGivesMinusOne) {
  TempDir dir;
  std::string in = write_file(dir, "in.txt", "a\n");
  std::string out = dir.file("no/such/dir/out.txt");
  DamoExtract ex(1, 0, out.c_str(), 0, 0);
  ex.simple_file('\t', 0, in.c_str());
  add_plain_fields(&ex, 1);
  CaptureReporter rep;
  EXPECT_EQ(ex.extract(0, nullptr, 0, &rep, nullptr, nullptr, 0, 1), -1);
  EXPECT_TRUE(rep.lines.empty());
  // A device is written directly; a full one is a write error, not a success.
  DamoExtract full(1, 0, "/dev/full", 0, 0);
  full.simple_file('\t', 0, in.c_str());
  add_plain_fields(&full, 1);
  EXPECT_EQ(thrown([&] { (void)full.extract(0, nullptr, 0, &rep, nullptr, nullptr, 0, 1); }),
            "Cannot write output file.|Filename: /dev/full");
}

// Exceptions while a record is processed: reported with the record, then thrown on; a
// cancellation ("killed") passes silently. The progress switch and the variable storage are
// left as a finished record leaves them.
TEST(DamoExtract, ExceptionsWhileProcessing) {
  struct Case {
    TestThrow::Kind kind;
    const char* report;
    const char* exception;
  };
  const Case cases[] = {
      {TestThrow::kAce, "Internal exception occurred processing line 1\n",
       "Transform failed|value boom"},
      {TestThrow::kKilled, nullptr, "killed|"},
      {TestThrow::kOther, "Unknown exception occurred processing line 1\n", "|"},
  };
  DamoStorage* storage = DamoStorage::get_instance();
  storage->create_storage("extract_test");
  storage->declare_variable("extract_test", "v");
  for (const auto& c : cases) {
    TempDir dir;
    std::string in = write_file(dir, "in.txt", "fine\nboom\nlater\n");
    std::string out = dir.file("out.txt");
    DamoExtract ex(1, 0, out.c_str(), 0, 0);
    ex.simple_file('\t', 0, in.c_str());
    DamoField* f = source_field("F", 0);
    f->set_transform(new TestThrow(c.kind));
    ex.add_field(f);
    CaptureReporter rep;
    AceReporter::set_progress(1);
    storage->write_variable("extract_test", "v", "stale");
    EXPECT_EQ(thrown([&] { (void)ex.extract(0, nullptr, 0, &rep, nullptr, nullptr, 0, 1); }),
              c.exception);
    EXPECT_EQ(AceReporter::is_progress(), 1);
    AceReporter::set_progress(0);
    EXPECT_STREQ(storage->read_variable("extract_test", "v"), "");
    int reports = 0;
    for (const auto& l : rep.lines)
      reports += l.text.find("exception occurred") != std::string::npos;
    EXPECT_EQ(reports, c.report ? 1 : 0);
    if (c.report) {
      EXPECT_TRUE(has_line(rep, c.report)) << rep.all();
    }
    EXPECT_EQ(read_text(out + ".partial"), "fine\n");
    EXPECT_FALSE(std::filesystem::exists(out));
  }
}

// With timing on, every field's time is reported, largest first, names padded to the longest;
// a field that yields nothing or throws leaves its timer stopped.
TEST(DamoExtract, TimingReport) {
  TempDir dir;
  // The last record yields nothing: its field's timer must still stop.
  std::string in = write_file(dir, "in.txt", "a\tb|c\nd\te\n!\t!\n");
  std::string out = dir.file("out.txt");
  DamoExtract ex(3, 0, out.c_str(), 0, 1);
  ex.simple_file('\t', 0, in.c_str());
  ex.add_field(split_field("timing_first", 0));
  ex.add_field(split_field("timing_second_long_name", 1));
  ex.add_field(source_field("t3", 0));
  CaptureReporter rep;
  ASSERT_EQ(ex.extract(0, nullptr, 0, &rep, nullptr, nullptr, 0, 1), 0);
  for (const char* name : {"timing_first", "timing_second_long_name", "t3"})
    EXPECT_NE(AceTimer::get(name)->state, 2) << name << " left running";
  std::regex total(R"(Total time used for extraction: [ 0-9]{4}\d\.\d{4} sec\n)");
  std::regex row(R"(([a-z0-9_]+) +( *\d+\.\d{3}) sec \( *\d+\.\d%\)\n)");
  size_t at = 0;
  while (at < rep.lines.size() && !std::regex_match(rep.lines[at].text, total)) ++at;
  ASSERT_LT(at + 4, rep.lines.size() + 1) << rep.all();
  EXPECT_EQ(rep.lines[at + 1].text, "Timing for single fields:");
  double previous = 1e300;
  std::vector<std::string> names;
  for (size_t i = at + 2; i < at + 5; ++i) {
    const std::string& text = rep.lines[i].text;
    std::smatch m;
    ASSERT_TRUE(std::regex_match(text, m, row)) << text;
    names.push_back(m[1]);
    // The name is padded to the longest name (23), then one blank and a 10-wide number.
    EXPECT_EQ(text.find(" sec ("), 23u + 1 + 10) << text;
    double seconds = std::stod(m[2]);
    EXPECT_LE(seconds, previous);
    previous = seconds;
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"t3", "timing_first", "timing_second_long_name"}));
  // The report resets the timers.
  for (const char* name : {"timing_first", "timing_second_long_name", "t3"})
    EXPECT_EQ(AceTimer::get(name)->get_tics(), 0) << name;
  // A record dropped by its first field, and one whose field throws, stop the timers too.
  EXPECT_EQ(line_of(&ex, {"!", "x"}), "");
  EXPECT_EQ(AceTimer::get("timing_first")->state, 1);
  DamoExtract throwing(1, 0, out.c_str(), 0, 1);
  DamoField* boom = source_field("timing_throws", 0);
  boom->set_transform(new TestThrow(TestThrow::kAce));
  throwing.add_field(boom);
  EXPECT_THROW(line_of(&throwing, {"boom"}), AceException);
  EXPECT_EQ(AceTimer::get("timing_throws")->state, 1);
  // Without timing there is no report.
  DamoExtract quiet(1, 0, out.c_str(), 0, 0);
  quiet.simple_file('\t', 0, in.c_str());
  quiet.add_field(source_field("F", 0));
  rep.clear();
  ASSERT_EQ(quiet.extract(DamoInput::kFillFields, "", 0, &rep, nullptr, nullptr, 0, 1), 0);
  for (const auto& l : rep.lines) EXPECT_EQ(l.text.find("Total time"), std::string::npos);
}

// Prints a progress line of its own: the extraction switches progress off around fields.
class TestChatty : public TestTransform {
 public:
  char* code(const char* text, AceAttach* arena) const override {
    AceReporter::use_default()->pstep(1, "inside a field");
    return arena->attach(text);
  }
  TeraTransform* copy() const override { return new TestChatty; }
};

TEST(DamoExtract, ProgressOnALongExtraction) {
  TempDir dir;
  // The first record is 3000 bytes: 2 KiB when it is counted.
  std::string text = std::string(3000, 'x') + "\t0\n";
  const int kRecords = 3000;
  for (int i = 1; i < kRecords; ++i)
    text += "record" + std::to_string(i) + "\t" + std::to_string(i) + "\n";
  std::string in = write_file(dir, "in.txt", text);
  std::string out = dir.file("out.txt");
  DamoExtract ex(1, 0, out.c_str(), 0, 0);
  ex.simple_file('\t', 0, in.c_str());
  DamoField* f = source_field("N", 1);
  f->set_transform(new TestChatty);
  ex.add_field(f);

  CaptureDefault rep;
  AceTracer::set("PROGRESS", 1);
  AceReporter::set_progress(1);
  // The throttle timer shows more than 0.2 s, so the first record looked at reports.
  AceTimer* timer = AceTimer::get_started("PROGRESS");
  timer->total += 10000000;
  ASSERT_EQ(ex.extract(0, nullptr, 0, &rep, nullptr, nullptr, 0, 1), 0);
  AceReporter::set_progress(0);
  AceTracer::set("PROGRESS", 0);

  std::vector<long long> counts;
  std::vector<std::string> psets;
  for (size_t i = 0; i < rep.lines.size(); ++i) {
    const std::string& l = rep.lines[i].text;
    EXPECT_EQ(l.find("inside a field"), std::string::npos);
    if (l.rfind("NUM_RECORDS\t", 0) != 0) continue;
    counts.push_back(std::stoll(l.substr(12)));
    if (counts.size() > 1 && counts.back() == kRecords) continue;  // the closing line
    ASSERT_GT(i, 0u);
    psets.push_back(rep.lines[i - 1].text);
  }
  ASSERT_GE(counts.size(), 2u) << rep.all();
  EXPECT_EQ(counts.front(), 0);
  EXPECT_EQ(psets.front(), "PROGRESS\t=\t2\t");
  EXPECT_EQ(counts.back(), kRecords);
  for (size_t i = 1; i < counts.size(); ++i) EXPECT_LT(counts[i - 1], counts[i]);
  for (const auto& p : psets) EXPECT_EQ(p.rfind("PROGRESS\t=\t", 0), 0u) << p;
  EXPECT_TRUE(
      has_line(rep, "PROGRESS\t~\t" + std::to_string(text.size() / 1024) + "\tExtracting Data"))
      << rep.all();
}

TEST(DamoExtract, Timestamp) {
  AceAttach arena;
  std::string stamp = DamoExtract::get_timestamp(&arena);
  EXPECT_TRUE(std::regex_match(stamp, std::regex(R"(\d\d/\d\d/\d{4} \d\d:\d\d:\d\d\.000)")))
      << stamp;
}

// JSON documents and JSON lines through the extraction: records from the selected array or one
// per line, the header flag left set for documents (their input has no header to skip).
TEST(DamoExtract, JsonSources) {
  TempDir dir;
  std::string doc = write_file(
      dir, "in.json", R"({"items":[{"n":"ann","c":"Oslo"},{"n":"bob","c":"Bergen\tWest"}]})");
  std::string lines = write_file(dir, "in.jsonl",
                                 "{\"n\":\"cy\",\"c\":\"Molde\"}\n{\"n\":\"dee\",\"c\":\"Bod\"}\n");
  std::string out = dir.file("out.txt");
  const char* paths[] = {"n", "c"};
  DamoExtract ex(2, 1, out.c_str(), 2, 0);
  ex.add_field(source_field("CITY", 1));
  ex.add_field(source_field("NAME", 0));
  ex.json_file(doc.c_str(), "items", paths, 2);
  ASSERT_EQ(ex.extract(0, nullptr, 0, nullptr, nullptr, nullptr, 0, 1), 0);
  EXPECT_EQ(read_text(out), "CITY\tNAME\nOslo\tann\nBergen West\tbob\n");
  ex.json_lines(lines.c_str(), 0, paths, 2);
  ASSERT_EQ(ex.extract(0, nullptr, 0, nullptr, nullptr, nullptr, 0, 1), 0);
  EXPECT_EQ(read_text(out), "CITY\tNAME\nMolde\tcy\nBod\tdee\n");
}

// An XML file through the extraction: one record per matching element, fields by path.
TEST(DamoExtract, XmlSource) {
  TempDir dir;
  std::string xml = write_file(dir, "in.xml",
                               "<list><item id=\"1\"><n>ann</n><c>Oslo</c></item>"
                               "<item id=\"2\"><n>bob</n><c>Bergen</c></item></list>");
  std::string out = dir.file("out.txt");
  const char* paths[] = {"n", "c"};
  DamoExtract ex(2, 1, out.c_str(), 2, 0);
  ex.add_field(source_field("CITY", 1));
  ex.add_field(source_field("NAME", 0));
  ex.xml_file("/list/item", paths, 2, nullptr, 0, xml.c_str());
  ASSERT_EQ(ex.extract(0, nullptr, 0, nullptr, nullptr, nullptr, 0, 1), 0);
  EXPECT_EQ(read_text(out), "CITY\tNAME\nOslo\tann\nBergen\tbob\n");
}

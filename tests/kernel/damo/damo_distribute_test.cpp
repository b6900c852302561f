/*
 * Merges several DamoInput sources, one after the other, into a single TAB-separated file with a
 * fixed number of fields and checks the text, the counts and the reported lines. `Sources` owns
 * the inputs, while DamoDistribute gets a plain pointer array, so the owner is declared first and
 * outlives the merge. In these tests `process` returns the number of sources merged. Output is
 * collected under a ".partial" name and has its final name only after success; errors are both
 * reported and thrown.
 */
#include "kernel/damo/damo_distribute.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_tracer.h"
#include "kernel/damo/damo_input.h"
#include "kernel/damo/damo_statistic.h"
#include "testing/capture_reporter.h"
#include "testing/read_text.h"
#include "testing/temp_dir.h"

namespace {

// The file is closed before the path is returned, so the call can stand directly inside the
// creation of an input that reads it.
std::string write_file(const TempDir& dir, const std::string& name, const std::string& text) {
  std::string path = dir.file(name);
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

// Compares whole lines, so a message with extra text around it does not count.
bool has_line(const CaptureReporter& r, const std::string& text) {
  for (const auto& l : r.lines)
    if (l.text == text) return true;
  return false;
}

// `owned` frees the inputs and `inputs` offers the same pointers, in the same order, as the array
// DamoDistribute takes. `add` takes over the pointer it is given. Tests declare it after the
// TempDir, so the inputs are destroyed before the directory object.
struct Sources {
  std::vector<std::unique_ptr<DamoInput>> owned;
  std::vector<DamoInput*> inputs;
  void add(DamoInput* in) {
    owned.emplace_back(in);
    inputs.push_back(in);
  }
};

}  // namespace

TEST(DamoDistribute, MergesSourcesInOrder) {
  TempDir dir;
  Sources s;
  s.add(DamoStandardInput(write_file(dir, "a", "1\ta\tb\tc\n2\td\te\tf\n3\tg\th\ti\n").c_str(),
                          '\t', nullptr, 0));
  s.add(DamoStandardInput(write_file(dir, "b", "4\tj\tk\tl\n<del>\t5\tm\tn\to\n").c_str(), '\t',
                          nullptr, 0));
  std::string out = dir.file("all.txt");
  DamoDistribute merge(s.inputs.data(), 2, out.c_str(), 4);
  DamoStatistic stat(4, 0, '\t', nullptr);
  merge.set_statistic(&stat);
  CaptureReporter rep;
  EXPECT_EQ(merge.process(&rep), 2);
  // The deletion keeps its mark: without it the merged file would add the record.
  EXPECT_EQ(read_text(out), "1\ta\tb\tc\n2\td\te\tf\n3\tg\th\ti\n4\tj\tk\tl\n<del>\t5\tm\tn\to\n");
  // Three records and two more, one of them a deletion: deletions count as records. The "<del>"
  // mark is not one of the 4 expected fields.
  EXPECT_EQ(merge.get_num_records(), 5);
  EXPECT_EQ(stat.get_num_lines(), 5);
  EXPECT_TRUE(has_line(rep, "Distributing to output file '" + out + "'"));
  EXPECT_TRUE(has_line(rep, "Distributed 5 records to output file '" + out + "'")) << rep.all();
  EXPECT_EQ(AceTracer::get_flag("DAMO_DISTRIBUTE"), 1);
  EXPECT_FALSE(std::filesystem::exists(out + ".partial"));
}

// A CSV source: a blank line delivers no record but does not end the source, and values
// holding TABs or line ends cannot break the merged lines.
TEST(DamoDistribute, CsvValuesAndBlankLines) {
  TempDir dir;
  Sources s;
  s.add(DamoCsvInput(write_file(dir, "a.csv", "a,\"b\tc\"\n\nd,\"e\nf\"\ng,h\n").c_str(), ',', '"',
                     0, nullptr));
  std::string out = dir.file("all.txt");
  DamoDistribute merge(s.inputs.data(), 1, out.c_str(), 2);
  EXPECT_EQ(merge.process(nullptr), 1);
  // The TAB and the line end inside the quoted values have each become one blank, so every record
  // still takes one line with one separator.
  EXPECT_EQ(read_text(out), "a\tb c\nd\te f\ng\th\n");
}

TEST(DamoDistribute, WrongWidthStopsTheMerge) {
  struct Case {
    const char* second;  // the second source's text
    int correction;
    const char* message;
  };
  // Sources and lines are numbered from 0: "Input: 1, Line: 1" is the second record of the second
  // source.
  const Case cases[] = {
      // A source of 5 fields where 4 are expected fails at its first record.
      {"1\t2\t3\t4\t5\n6\t7\t8\t9\t0\n", 0, "Input: 1, Line: 0, Number of fields: 5"},
      // A record its own correction refuses: reported, not the silent end of the source.
      {"1\t2\t3\t4\n5\t6\t7\n8\t9\t0\t1\n", 0, "Input: 1, Line: 1, Number of fields: 3"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    Sources s;
    s.add(DamoStandardInput(write_file(dir, "a", "a\tb\tc\td\n").c_str(), '\t', nullptr, 0));
    s.add(DamoStandardInput(write_file(dir, "b", c.second).c_str(), '\t', nullptr, 0));
    s.inputs[1]->set_error_correction(c.correction, nullptr, nullptr);
    std::string out = dir.file("all.txt");
    DamoDistribute merge(s.inputs.data(), 2, out.c_str(), 4);
    CaptureReporter rep;
    try {
      merge.process(&rep);
      ADD_FAILURE() << "no exception for " << c.second;
    } catch (const AceException& e) {
      EXPECT_STREQ(e.cond, "Wrong number of fields in input source line.");
      EXPECT_STREQ(e.dyn_cond, c.message);
    }
    // The reporter gets the two parts of the exception joined by a blank.
    EXPECT_TRUE(
        has_line(rep, std::string("Wrong number of fields in input source line. ") + c.message))
        << rep.all();
    EXPECT_FALSE(std::filesystem::exists(out));
    std::string written = read_text(out + ".partial");
    // The first source's line is exactly 8 bytes. Only these are compared, because in the second
    // case a valid record of the second source comes before the bad one and may have been written
    // too.
    EXPECT_EQ(written.substr(0, 8), "a\tb\tc\td\n");
  }
}

TEST(DamoDistribute, OutputThatCannotBeOpened) {
  TempDir dir;
  Sources s;
  s.add(DamoStandardInput(write_file(dir, "a", "x\n").c_str(), '\t', nullptr, 0));
  // The parent directories do not exist, so opening the output must fail although the source
  // itself is readable.
  std::string out = dir.file("missing/dir/all.txt");
  DamoDistribute merge(s.inputs.data(), 1, out.c_str(), 1);
  CaptureReporter rep;
  try {
    merge.process(&rep);
    ADD_FAILURE();
  } catch (const AceException& e) {
    EXPECT_STREQ(e.cond, "Cannot open output file for writing.");
    EXPECT_EQ(std::string(e.dyn_cond), "Filename: " + out);
  }
  EXPECT_TRUE(has_line(rep, "Cannot open output file for writing. Filename: " + out));
}

TEST(DamoDistribute, NoSources) {
  TempDir dir;
  std::string out = dir.file("all.txt");
  // A null array is accepted with a count of 0, and the run still completes with an empty file
  // under the final name.
  DamoDistribute merge(nullptr, 0, out.c_str(), 3);
  EXPECT_EQ(merge.process(nullptr), 0);
  EXPECT_EQ(read_text(out), "");
  // Needed beside the text check, because `read_text` returns an empty string for a missing file
  // as well.
  EXPECT_TRUE(std::filesystem::exists(out));
}

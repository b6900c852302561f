#include "kernel/damo/damo_json_input.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "kernel/ace/ace_exception.h"
#include "testing/capture_reporter.h"
#include "testing/damo_reads.h"
#include "testing/damo_values.h"
#include "testing/temp_dir.h"

namespace {

using Values = std::vector<std::string>;

using damo_reads::Read;
using damo_reads::read_all;
using damo_reads::write_file;
using damo_test::message;
using damo_test::values;

const char* const kPeopleFields[] = {"name", "age", "ok"};

constexpr const char* kPeople =
    "{\"people\": [{\"name\": \"Ann\", \"age\": 42, \"ok\": true},\n"
    "              {\"name\": \"Bob\", \"age\": 7.5, \"ok\": false},\n"
    "              {\"name\": \"Cy\", \"age\": 1, \"ok\": true}], \"other\": 1}";

}  // namespace

// The people example: three records in array order, numbers in their short form, truth as 1/0.
TEST(DamoJsonInput, ReadsTheSelectedRecords) {
  TempDir dir;
  std::string path = write_file(dir, "people.json", kPeople);
  std::unique_ptr<DamoInput> in(DamoJsonInput(path.c_str(), "people", kPeopleFields, 3, nullptr));
  EXPECT_EQ(in->get_num_fields(), 3);
  EXPECT_STREQ(in->get_source_name(), path.c_str());
  EXPECT_EQ(in->read_header(nullptr), -1);
  EXPECT_FALSE(in->eof());
  std::vector<Read> want = {
      {1, 1, {"Ann", "42", "1"}}, {1, 2, {"Bob", "7.5", "0"}}, {1, 3, {"Cy", "1", "1"}}};
  EXPECT_EQ(read_all(in.get()), want);
  EXPECT_TRUE(in->eof());
  long long nr = 0;
  EXPECT_EQ(in->read_line(&nr, 0), -1);
  EXPECT_EQ(nr, 3);
}

// What each field expression makes of one record; `corrected` marks values that go to error
// correction (no correction here, so the record is refused with -2).
TEST(DamoJsonInput, ValueStrings) {
  TempDir dir;
  std::string path = write_file(
      dir, "one.json",
      "[{\"tags\": [\"a\", \"b\"], \"none\": [], \"obj\": {\"z\": 1, \"a\": {\"y\": [2, null], "
      "\"b\": \"t\"}},"
      " \"mixed\": [1, \"x\", true, false, [2, {\"k\": 3}], {\"b\": 1, \"a\": 2}], \"holes\": "
      "[\"a\", null, \"c\"],"
      " \"big\": 1e100, \"neg\": -0.5, \"int\": 12345678901234, \"empty\": \"\", \"nul\": null,"
      " \"uni\": \"\\u00e9\\t|\"}]");
  struct Case {
    const char* expression;
    const char* value;  // "<null>" for none
    bool corrected;
  };
  const Case cases[] = {
      {"tags", "a|b", false},
      {"none", "", false},
      {"obj", "{\"a\":{\"b\":\"t\",\"y\":[2,null]},\"z\":1}", false},
      {"obj.a.y", "2|", true},
      {"mixed", "1|x|1|0|[2,{\"k\":3}]|{\"a\":2,\"b\":1}", false},
      {"holes", "a||c", true},
      {"big", "1e+100", false},
      {"neg", "-0.5", false},
      {"int", "12345678901234", false},
      {"empty", "", false},
      {"nul", "<null>", true},
      {"missing", "<null>", true},
      {"uni", "\xc3\xa9\t|", false},
      {"tags[0]", "a", false},
      {"length(tags)", "2", false},
      {"`true`", "1", false},
      {"keys(obj)", "a|z", false},
      {"abs(empty)", "<null>", true},  // fails while evaluating
      {"tags[", "<null>", true},       // does not compile
  };
  for (const auto& c : cases) {
    const char* fields[] = {c.expression};
    std::unique_ptr<DamoInput> in(DamoJsonInput(path.c_str(), "@", fields, 1, nullptr));
    long long nr;
    long long rc = in->read_line(&nr, 0);
    EXPECT_EQ(rc == -2, c.corrected) << c.expression << " rc " << rc;
    const char* v = in->fields_of_record()[0];
    EXPECT_EQ(v ? std::string(v) : "<null>", c.value) << c.expression;
    // A delivered record counts its value bytes, and at least one.
    if (rc > 0) {
      EXPECT_EQ(rc, std::max<long long>(1, std::string(c.value).size())) << c.expression;
    }
  }
}

// Faults found while the input is made, each with its own second text.
// A string longer than any value may be (escapes counted) is refused as it is read: the file
// past it is not read, and the document is not parsed. A string within the bound reads, and a
// value over the value limit is then refused per record.
TEST(DamoJsonInput, RefusesAStringNoValueCanHoldWhileReading) {
  TempDir dir;
  const long long bound = 6LL * (DamoInput::kMaxValueBytes + 1);
  const std::string huge = write_file(
      dir, "huge.json", "{\"people\": [{\"name\": \"" + std::string(bound + 1, 'a') + "\"}]}");
  const char* fields[] = {"name"};
  try {
    std::unique_ptr<DamoInput> in(DamoJsonInput(huge.c_str(), "people", fields, 1, nullptr));
    ADD_FAILURE() << "the string was taken";
  } catch (const AceException& e) {
    EXPECT_NE(std::string(e.dyn_cond).find("String too long"), std::string::npos) << e.dyn_cond;
  }
  // Escaped quotes and backslashes stay inside their string.
  const std::string escaped = write_file(
      dir, "escaped.json", "{\"people\": [{\"name\": \"a\\\"b\\\\\"}, {\"name\": \"c\"}]}");
  std::unique_ptr<DamoInput> in(DamoJsonInput(escaped.c_str(), "people", fields, 1, nullptr));
  long long nr = 0;
  ASSERT_GT(in->read_line(&nr, 0), 0);
  EXPECT_STREQ(in->fields_of_record()[0], "a\"b\\");
}

TEST(DamoJsonInput, RefusesBadSetups) {
  TempDir dir;
  std::string good = write_file(dir, "good.json", kPeople);
  std::string bad =
      write_file(dir, "bad.json", "{\"people\": [{\"name\": \"Ann\"},\n  {\"name\": }]}");
  std::string deep = write_file(
      dir, "deep.json", "{\"people\": " + std::string(1024, '[') + std::string(1024, ']') + "}");
  std::string cut = write_file(dir, "cut.json", "{\"people\": [{\"name\": \"Ann\"}");
  const char* empty_first[] = {"", "age"};
  struct Case {
    const char* path;
    const char* record;
    const char* const* fields;
    int num_fields;
    std::string text;  // the start of the second text
  };
  const std::string init = "Failed to initialize DamoInput for json source.|";
  const Case cases[] = {
      {nullptr, "people", kPeopleFields, 3, "Filename (null) does not exist."},
      {"", "people", kPeopleFields, 3, "Filename  does not exist."},
      {"/nonexistent/x.json", "people", kPeopleFields, 3,
       "Filename /nonexistent/x.json does not exist."},
      {dir.path().c_str(), "people", kPeopleFields, 3,
       "Filename " + dir.path().string() + " is a directory, not a file."},
      {"/dev/null", "people", kPeopleFields, 3,
       "Filename /dev/null is a character device, not a file."},
      {good.c_str(), "people", kPeopleFields, 0, "No source fields are defined."},
      {good.c_str(), "", kPeopleFields, 3, "No record JMESPath defined."},
      {good.c_str(), nullptr, kPeopleFields, 3, "No record JMESPath defined."},
      {good.c_str(), "people", nullptr, 3, "No field JMESPaths are defined."},
      {good.c_str(), "people", empty_first, 2, "No field JMESPaths are defined."},
      {good.c_str(), "people[0].name", kPeopleFields, 3,
       "Internal Exception: Not an array: the record expression selects a value of type string"},
      {good.c_str(), "missing", kPeopleFields, 3, "Internal Exception: Not an array"},
      {good.c_str(), "people[", kPeopleFields, 3, "Internal Exception: JMESPath syntax error"},
      {bad.c_str(), "people", kPeopleFields, 3,
       "Internal Exception: Invalid JSON: at byte 40: parse error at line 2, column 12"},
      {cut.c_str(), "people", kPeopleFields, 3,
       "Internal Exception: Invalid JSON: at byte 27: parse error at line 1, column 28"},
      {deep.c_str(), "people", kPeopleFields, 3,
       "Internal Exception: Invalid JSON: nesting deeper than 1024 levels"},
  };
  for (const auto& c : cases) {
    try {
      std::unique_ptr<DamoInput> in(
          DamoJsonInput(c.path, c.record, c.fields, c.num_fields, nullptr));
      ADD_FAILURE() << c.text << ": no exception";
    } catch (const AceException& e) {
      EXPECT_EQ(message(e).rfind(init + c.text, 0), 0u) << message(e);
    }
  }
}

// Shares of a partitioned input are runs of the record array that together give every record
// once, each numbered from 1; a share that cannot exist is refused.
TEST(DamoJsonInput, PartitionsTheRecordArray) {
  TempDir dir;
  std::string text = "[";
  for (int i = 0; i < 10; ++i)
    text += (i ? "," : "") + std::string("{\"k\": ") + std::to_string(i) + "}";
  std::string path = write_file(dir, "ten.json", text + "]");
  const char* fields[] = {"k"};
  for (int parts : {1, 2, 3, 4, 10, 13}) {
    std::vector<std::string> seen;
    for (int part = 0; part < parts; ++part) {
      std::unique_ptr<DamoInput> in(DamoJsonInput(path.c_str(), "@", fields, 1, nullptr));
      ASSERT_EQ(in->partition(part, parts), 0);
      long long expected = 1;
      for (const Read& r : read_all(in.get())) {
        EXPECT_EQ(r.nr, expected++);
        seen.push_back(r.fields[0]);
      }
      EXPECT_TRUE(in->eof());
    }
    ASSERT_EQ(seen.size(), 10u) << parts;
    for (int i = 0; i < 10; ++i) EXPECT_EQ(seen[i], std::to_string(i)) << parts;
  }
  std::unique_ptr<DamoInput> in(DamoJsonInput(path.c_str(), "@", fields, 1, nullptr));
  EXPECT_EQ(in->partition(2, 2), -1);
  EXPECT_EQ(in->partition(0, 0), -1);
  EXPECT_EQ(in->partition(-1, 2), -1);
}

// ---- JSON lines

// A header array names the fields and is record 1; data lines follow from record 2.
TEST(DamoJsonLinesInput, HeaderThenRecords) {
  TempDir dir;
  std::string line2 = "{\"id\": 1, \"name\": \"Ann\", \"tags\": [\"x\", \"y\"]}";
  std::string path = write_file(dir, "h.jsonl",
                                "[\"id\", \"name\", \"tags\"]\n" + line2 +
                                    "\n{\"id\": 2.5, \"name\": \"Bob\", \"tags\": []}\n");
  const char* fields[] = {"id", "name", "tags"};
  std::unique_ptr<DamoInput> in(DamoJsonLinesInput(path.c_str(), fields, 3, nullptr));
  long long nr = 0;
  EXPECT_EQ(in->read_header(&nr), 3);
  EXPECT_EQ(nr, 1);
  EXPECT_EQ(in->get_num_fields(), 3);
  EXPECT_EQ(values(*in), (Values{"id", "name", "tags"}));
  EXPECT_EQ(in->read_line(&nr, 0), static_cast<long long>(line2.size()));
  EXPECT_EQ(nr, 2);
  EXPECT_EQ(values(*in), (Values{"1", "Ann", "x|y"}));
  EXPECT_GT(in->read_line(&nr, 0), 0);
  EXPECT_EQ(nr, 3);
  EXPECT_EQ(values(*in), (Values{"2.5", "Bob", ""}));
  EXPECT_EQ(in->read_line(&nr, 0), -1);
  EXPECT_TRUE(in->eof());
  EXPECT_EQ(in->read_line(&nr, 0), -1);
}

// A header that narrows the record leaves a slot for every expression: the width may be set
// back up to them.
TEST(DamoJsonLinesInput, WidthBackUpAfterANarrowHeader) {
  TempDir dir;
  std::string path =
      write_file(dir, "n.jsonl", "[\"id\"]\n{\"id\": 1, \"name\": \"Ann\", \"x\": 2}\n");
  const char* fields[] = {"id", "name", "x"};
  std::unique_ptr<DamoInput> in(DamoJsonLinesInput(path.c_str(), fields, 3, nullptr));
  long long nr = 0;
  EXPECT_EQ(in->read_header(&nr), 1);
  EXPECT_EQ(in->get_num_fields(), 1);
  in->set_num_fields(3);
  EXPECT_GT(in->read_line(&nr, 0), 0);
  EXPECT_EQ(values(*in), (Values{"1", "Ann", "2"}));
}

// Header lines: a shorter array narrows the record, a non-array changes nothing, an array
// longer than the field expressions is refused (it would read fields without an expression),
// and a header that is not JSON is an error with its place.
TEST(DamoJsonLinesInput, HeaderLines) {
  TempDir dir;
  const char* fields[] = {"a", "b"};
  struct Case {
    const char* first_line;
    long long rc;  // or -100 for an exception
    int num_fields;
    const char* error;
  };
  const Case cases[] = {
      {"[\"only\"]", 1, 1, nullptr},
      {"{\"a\": 1}", 0, 2, nullptr},
      {"\"text\"", 0, 2, nullptr},
      {"[]", 0, 0, nullptr},
      {"[\"a\", \"b\", \"c\"]", -100, 2, "JSON Lines header longer than the field list|3 names"},
      {"[\"a\", ", -100, 2, "Invalid JSON|at byte 6: parse error at line 1, column 7"},
  };
  for (const auto& c : cases) {
    std::string path =
        write_file(dir, "h.jsonl", std::string(c.first_line) + "\n{\"a\": 1, \"b\": 2}\n");
    std::unique_ptr<DamoInput> in(DamoJsonLinesInput(path.c_str(), fields, 2, nullptr));
    long long nr = 0;
    try {
      EXPECT_EQ(in->read_header(&nr), c.rc) << c.first_line;
      EXPECT_EQ(c.error, nullptr) << c.first_line;
    } catch (const AceException& e) {
      ASSERT_NE(c.error, nullptr) << c.first_line << ": " << message(e);
      EXPECT_EQ(message(e).rfind(c.error, 0), 0u) << message(e);
    }
    EXPECT_EQ(in->get_num_fields(), c.num_fields) << c.first_line;
    if (!c.error) {
      EXPECT_GT(in->read_line(&nr, 0), 0) << c.first_line;
      EXPECT_EQ(nr, 2);
    }
  }
}

// Faulty records under each correction mode, in both inputs: a missing member and a null
// value are filled, dropped or refused; a JSON line that does not parse cannot be filled, so
// it is refused (-2) or dropped. The records after a fault are read on, and the place of a
// parse fault is reported.
TEST(DamoJsonInputs, FaultyRecordsAreCorrected) {
  TempDir dir;
  std::string document = write_file(dir, "gaps.json",
                                    "{\"r\": [{\"a\": \"1\", \"b\": \"2\"}, {\"a\": \"3\"}, "
                                    "{\"b\": null}, {\"a\": \"5\", \"b\": \"6\"}]}");
  std::string lines = write_file(dir, "bad.jsonl",
                                 "{\"a\": \"1\", \"b\": \"2\"}\n"
                                 "{\"a\": \"3\", \"b\": }\n"
                                 "{\"b\": null}\n"
                                 "{\"a\": \"5\", \"b\": \"6\"}\n");
  const char* fields[] = {"a", "b"};
  struct Case {
    bool json_lines;
    int mode;
    std::vector<Read> reads;
  };
  const Case cases[] = {
      {false, 0, {{1, 1, {"1", "2"}}, {-2, 2, {}}, {-2, 3, {}}, {1, 4, {"5", "6"}}}},
      {false,
       DamoInput::kFillFields,
       {{1, 1, {"1", "2"}}, {1, 2, {"3", "N"}}, {1, 3, {"N", "N"}}, {1, 4, {"5", "6"}}}},
      {false, DamoInput::kIgnoreLine, {{1, 1, {"1", "2"}}, {1, 4, {"5", "6"}}}},
      {true, 0, {{1, 1, {"1", "2"}}, {-2, 2, {}}, {-2, 3, {}}, {1, 4, {"5", "6"}}}},
      {true,
       DamoInput::kFillFields,
       {{1, 1, {"1", "2"}}, {-2, 2, {}}, {1, 3, {"N", "N"}}, {1, 4, {"5", "6"}}}},
      {true, DamoInput::kIgnoreLine, {{1, 1, {"1", "2"}}, {1, 4, {"5", "6"}}}},
  };
  for (const auto& c : cases) {
    CaptureReporter reporter;
    std::unique_ptr<DamoInput> in(c.json_lines
                                      ? DamoJsonLinesInput(lines.c_str(), fields, 2, &reporter)
                                      : DamoJsonInput(document.c_str(), "r", fields, 2, &reporter));
    in->set_error_correction(c.mode, "N", nullptr);
    EXPECT_EQ(read_all(in.get()), c.reads) << c.json_lines << " " << c.mode;
    bool reported = reporter.all().find(
                        "Invalid JSON in record 2: Invalid JSON: at byte 16: "
                        "parse error at line 1, column 17") != std::string::npos;
    EXPECT_EQ(reported, c.json_lines) << reporter.all();
  }
}

// Empty lines hold no record. The line reader folds runs of line ends (so a file of line ends
// ends at once); a line of blanks gives 0, and the lines after it still come.
// An empty first line ends the source at once (0, then the end), with a warning that says
// so; a line of blanks is no JSON value and goes to error correction like any other.
TEST(DamoJsonLinesInput, EmptyLines) {
  TempDir dir;
  const char* fields[] = {"a"};
  struct Case {
    const char* text;
    std::vector<Read> reads;
    bool warned;
  };
  const Case cases[] = {
      {"\n", {{0, -7, {}}}, true},
      {"\r\n{\"a\": 1}\n", {{0, -7, {}}}, true},
      {"", {}, false},
      {" \n", {{-2, 1, {}}}, false},
      {"\n{\"a\": 1}\n", {{0, -7, {}}}, true},
      {" \n{\"a\": 1}\n", {{-2, 1, {}}, {1, 2, {"1"}}}, false},
      {"{\"a\": 1}\n\n\n{\"a\": 2}", {{1, 1, {"1"}}, {1, 2, {"2"}}}, false},
      {"{\"a\": 1}\r\n \t\r\n{\"a\": 2}\r\n", {{1, 1, {"1"}}, {-2, 2, {}}, {1, 3, {"2"}}}, false},
  };
  for (const auto& c : cases) {
    std::string path = write_file(dir, "e.jsonl", c.text);
    CaptureReporter reporter;
    std::unique_ptr<DamoInput> in(DamoJsonLinesInput(path.c_str(), fields, 1, &reporter));
    EXPECT_EQ(read_all(in.get()), c.reads) << testing::PrintToString(std::string(c.text));
    EXPECT_TRUE(in->eof());
    long long nr;
    EXPECT_EQ(in->read_line(&nr, 0), -1);
    bool warned = false;
    for (const auto& l : reporter.lines)
      warned |= l.text.find("starts with an empty line: no records are read") != std::string::npos;
    EXPECT_EQ(warned, c.warned) << testing::PrintToString(std::string(c.text));
  }
  // A header read first meets the same end.
  std::string path = write_file(dir, "h.jsonl", "\n[\"a\"]\n{\"a\": 1}\n");
  std::unique_ptr<DamoInput> in(DamoJsonLinesInput(path.c_str(), fields, 1, nullptr));
  long long nr;
  EXPECT_EQ(in->read_header(&nr), 0);
  EXPECT_EQ(in->read_line(&nr, 0), 0);
  EXPECT_EQ(in->read_line(&nr, 0), -1);
}

// Integers beyond 64 bits keep their digits exactly, as values and inside compact texts;
// other numbers keep their short forms.
TEST(DamoJsonLinesInput, IntegersBeyond64Bits) {
  TempDir dir;
  const char* fields[] = {"a", "b", "c", "d"};
  std::string path = write_file(dir, "big.jsonl",
                                "{\"a\": 18446744073709551616, \"b\": -9223372036854775809, "
                                "\"c\": [18446744073709551615, 123456789012345678901234567890], "
                                "\"d\": {\"x\": -99999999999999999999999, \"y\": 1.5e300}}\n");
  std::unique_ptr<DamoInput> in(DamoJsonLinesInput(path.c_str(), fields, 4, nullptr));
  EXPECT_EQ(read_all(in.get()),
            (std::vector<Read>{{1,
                                1,
                                {"18446744073709551616", "-9223372036854775809",
                                 "18446744073709551615|123456789012345678901234567890",
                                 "{\"x\":-99999999999999999999999,\"y\":1.5e+300}"}}}));
}

// Shares of a partitioned file give every line once, each share numbered from 1.
TEST(DamoJsonLinesInput, PartitionsCoverTheFileOnce) {
  TempDir dir;
  std::string text;
  for (int i = 0; i < 100; ++i)
    text +=
        "{\"k\": \"k" + std::to_string(i) + "\", \"pad\": \"" + std::string(i % 7, 'x') + "\"}\n";
  std::string path = write_file(dir, "p.jsonl", text);
  const char* fields[] = {"k"};
  for (int parts : {1, 2, 3, 7}) {
    std::vector<std::string> seen;
    for (int part = 0; part < parts; ++part) {
      std::unique_ptr<DamoInput> in(DamoJsonLinesInput(path.c_str(), fields, 1, nullptr));
      ASSERT_EQ(in->partition(part, parts), 0);
      long long expected = 1;
      for (const Read& r : read_all(in.get())) {
        ASSERT_EQ(r.rc, 1);
        EXPECT_EQ(r.nr, expected++);
        seen.push_back(r.fields[0]);
      }
    }
    ASSERT_EQ(seen.size(), 100u) << parts;
    for (int i = 0; i < 100; ++i) EXPECT_EQ(seen[i], "k" + std::to_string(i));
  }
}

// Values stay valid until the next read, and records are independent of each other: a long
// run of lines keeps giving its own values (memory is released per record).
TEST(DamoJsonLinesInput, ManyLinesKeepTheirOwnValues) {
  TempDir dir;
  std::string text;
  for (int i = 0; i < 3000; ++i)
    text += "{\"v\": \"" + std::to_string(i) + std::string(200, 'x') +
            "\", \"n\": " + std::to_string(i) + "}\n";
  std::string path = write_file(dir, "many.jsonl", text);
  const char* fields[] = {"n", "v"};
  std::unique_ptr<DamoInput> in(DamoJsonLinesInput(path.c_str(), fields, 2, nullptr));
  long long nr;
  for (int i = 0; i < 3000; ++i) {
    ASSERT_GT(in->read_line(&nr, 0), 0);
    ASSERT_EQ(values(*in), (Values{std::to_string(i), std::to_string(i) + std::string(200, 'x')}));
  }
  EXPECT_EQ(in->read_line(&nr, 0), -1);
}

// No path, or a file that cannot be opened: a warning event, then the factory's exception.
TEST(DamoJsonLinesInput, FactoryFailures) {
  const char* fields[] = {"a"};
  struct Case {
    const char* path;
    const char* warning;
  };
  const Case cases[] = {
      {nullptr, "Failed to initialize DamoInput for JSON Lines source. No input file defined"},
      {"", "Failed to initialize DamoInput for JSON Lines source. No input file defined"},
      {"/nonexistent/x.jsonl",
       "Failed to initialize DamoInput for JSON Lines source. Error while trying to open input "
       "file."},
      {"/tmp",
       "Failed to initialize DamoInput for JSON Lines source. Error while trying to open "
       "input file."},
  };
  for (const auto& c : cases) {
    CaptureDefault reporter;
    try {
      std::unique_ptr<DamoInput> in(DamoJsonLinesInput(c.path, fields, 1, nullptr));
      ADD_FAILURE() << c.warning;
    } catch (const AceException& e) {
      // The reason follows the Part's text: a missing file, or a directory named as such.
      std::string why = !c.path || !*c.path ? ""
                        : std::string(c.path) == "/tmp"
                            ? "Cannot read source: /tmp is a directory, not a file"
                            : std::string("File not found: ") + c.path;
      EXPECT_EQ(message(e), "Failed to create reader for JSON Lines input file.|" + why);
    }
    ASSERT_FALSE(reporter.lines.empty());
    EXPECT_NE(reporter.lines[0].text.find(c.warning), std::string::npos) << reporter.lines[0].text;
    EXPECT_FALSE(reporter.lines[0].event.empty());
  }
}

// An expression that does not compile is named once when the input is made, and its field
// fails in every record (here filled).
TEST(DamoJsonInputs, BrokenExpressionIsNamedOnce) {
  TempDir dir;
  std::string path = write_file(dir, "people.json", kPeople);
  const char* fields[] = {"name", "age[?"};
  CaptureReporter reporter;
  std::unique_ptr<DamoInput> in(DamoJsonInput(path.c_str(), "people", fields, 2, &reporter));
  in->set_error_correction(DamoInput::kFillFields, "N", nullptr);
  std::vector<Read> want = {{1, 1, {"Ann", "N"}}, {1, 2, {"Bob", "N"}}, {1, 3, {"Cy", "N"}}};
  EXPECT_EQ(read_all(in.get()), want);
  int named = 0;
  for (const auto& line : reporter.lines)
    named += line.text.find("Field expression 2 fails in every record: JMESPath syntax error") !=
             std::string::npos;
  EXPECT_EQ(named, 1) << reporter.all();
}

namespace {

// A seeded record with members of every kind, and the value strings a plain reading of the
// rules gives for the fields s, n, x.y, list and flag.
struct Generated {
  std::string json;
  Values expected;  // "<null>" where the value is missing
};

Generated generate(std::mt19937* rng) {
  auto pick = [rng](int n) { return static_cast<int>((*rng)() % static_cast<unsigned>(n)); };
  const char* texts[] = {"plain",      "",        "with \\\"quote\\\"",
                         "tab\\there", "pipe|in", "\\u00e9t\\u00e9"};
  const char* values[] = {"plain",     "",        "with \"quote\"",
                          "tab\there", "pipe|in", "\xc3\xa9t\xc3\xa9"};
  Generated g;
  Values& e = g.expected;
  std::string members;
  auto add = [&members](const std::string& m) { members += (members.empty() ? "" : ", ") + m; };
  int t = pick(6);
  if (pick(5)) {
    add("\"s\": \"" + std::string(texts[t]) + "\"");
    e.push_back(values[t]);
  } else {
    e.push_back("<null>");
  }
  int n = pick(2000) - 1000;
  if (pick(2)) {
    add("\"n\": " + std::to_string(n));
    e.push_back(std::to_string(n));
  } else {
    add("\"n\": " + std::to_string(n) + ".5");
    e.push_back(std::to_string(n) + ".5");
  }
  switch (pick(3)) {
    case 0:
      add("\"x\": {\"y\": true, \"z\": 1}");
      e.push_back("1");
      break;
    case 1:
      add("\"x\": {\"y\": {\"b\": 2, \"a\": [null]}}");
      e.push_back("{\"a\":[null],\"b\":2}");
      break;
    default:
      add("\"x\": {\"z\": 1}");
      e.push_back("<null>");
  }
  int count = pick(4);
  std::string list, joined;
  for (int i = 0; i < count; ++i) {
    int k = pick(6);
    list += (i ? ", " : "") + std::string("\"") + texts[k] + "\"";
    joined += (i ? "|" : "") + std::string(values[k]);
  }
  add("\"list\": [" + list + "]");
  e.push_back(joined);
  bool flag = pick(2);
  add(std::string("\"flag\": ") + (flag ? "true" : "false"));
  e.push_back(flag ? "1" : "0");
  g.json = "{" + members + "}";
  return g;
}

}  // namespace

// Seeded records written as one document and as JSON lines: both inputs give every record the
// values a plain reading of the rules gives, missing ones filled with "N".
TEST(DamoJsonInputs, BothFormsGiveTheReferenceValues) {
  TempDir dir;
  std::mt19937 rng(52);
  std::vector<Generated> records;
  std::string document = "[", lines;
  for (int i = 0; i < 500; ++i) {
    records.push_back(generate(&rng));
    document += (i ? ",\n" : "") + records.back().json;
    lines += records.back().json + "\n";
  }
  std::string doc_path = write_file(dir, "r.json", document + "]");
  std::string lines_path = write_file(dir, "r.jsonl", lines);
  const char* fields[] = {"s", "n", "x.y", "list", "flag"};
  for (bool json_lines : {false, true}) {
    std::unique_ptr<DamoInput> in(json_lines
                                      ? DamoJsonLinesInput(lines_path.c_str(), fields, 5, nullptr)
                                      : DamoJsonInput(doc_path.c_str(), "@", fields, 5, nullptr));
    in->set_error_correction(DamoInput::kFillFields, "N", nullptr);
    std::vector<Read> got = read_all(in.get());
    ASSERT_EQ(got.size(), records.size()) << json_lines;
    for (size_t i = 0; i < records.size(); ++i) {
      Values want = records[i].expected;
      for (auto& v : want)
        if (v == "<null>") v = "N";
      EXPECT_EQ(got[i], (Read{1, static_cast<long long>(i + 1), want})) << records[i].json;
    }
  }
}

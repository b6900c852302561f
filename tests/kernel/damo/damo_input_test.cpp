#include "kernel/damo/damo_input.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "kernel/ace/ace_exception.h"
#include "kernel/damo/damo_json_input.h"
#include "kernel/damo/damo_statistic.h"
#include "testing/capture_reporter.h"
#include "testing/damo_reads.h"
#include "testing/damo_values.h"
#include "testing/succeeded.h"
#include "testing/temp_dir.h"

namespace {

using damo_reads::write_file;

using damo_test::values;

using damo_test::message;

using Values = std::vector<std::string>;

}  // namespace

// One separated file read under each correction mode: what comes out per line.
TEST(DamoStandardInput, ErrorCorrectionModes) {
  TempDir dir;
  // 4 fields from the first line; then a short line (3), a long line (6), a short one (2).
  std::string path = write_file(dir, "in.tsv", "a\tb\tc\td\ne\tf\tg\nh\ti\tj\tk\tl\tm\nn\to\n");
  struct Step {
    long long rc_sign;  // 1 delivered, -2 refused
    Values fields;
    int error_num_fields;
  };
  struct Case {
    int mode;
    const char* fill;
    std::vector<Step> steps;
    std::vector<std::string> messages;
  };
  const Case cases[] = {
      {0, nullptr, {{1, {"a", "b", "c", "d"}, -1}, {-2, {}, 3}, {-2, {}, 6}, {-2, {}, 2}}, {}},
      {DamoInput::kFillFields,
       "X",
       {{1, {"a", "b", "c", "d"}, -1},
        {1, {"e", "f", "g", "X"}, 3},
        {-2, {}, 6},
        {1, {"n", "o", "X", "X"}, 2}},
       {"Error correction: Filling missing field(s) in record 1\n",
        "Error correction: Filling missing field(s) in record 3\n"}},
      {DamoInput::kIgnoreFields,
       nullptr,
       {{1, {"a", "b", "c", "d"}, -1}, {-2, {}, 3}, {1, {"h", "i", "j", "k"}, 6}, {-2, {}, 2}},
       {"Error correction: Ignoring superfluous field(s) in record 2\n"}},
      // Without a fill string, filling gives empty values.
      {DamoInput::kFillFields | DamoInput::kIgnoreFields,
       nullptr,
       {{1, {"a", "b", "c", "d"}, -1},
        {1, {"e", "f", "g", ""}, 3},
        {1, {"h", "i", "j", "k"}, 6},
        {1, {"n", "o", "", ""}, 2}},
       {"Error correction: Filling missing field(s) in record 1\n",
        "Error correction: Ignoring superfluous field(s) in record 2\n",
        "Error correction: Filling missing field(s) in record 3\n"}},
  };
  for (const Case& c : cases) {
    CaptureReporter reporter;
    std::unique_ptr<DamoInput> in(DamoStandardInput(path.c_str(), '\t', &reporter, 0));
    in->set_error_correction(c.mode, c.fill, nullptr);
    for (size_t s = 0; s < c.steps.size(); ++s) {
      long long nr = -5;
      long long rc = in->read_line(&nr, 0);
      const Step& step = c.steps[s];
      SCOPED_TRACE("mode " + std::to_string(c.mode) + " step " + std::to_string(s));
      if (step.rc_sign > 0) {
        ASSERT_GT(rc, 0);
        EXPECT_EQ(nr, static_cast<long long>(s));
        EXPECT_EQ(values(*in), step.fields);
      } else {
        EXPECT_EQ(rc, step.rc_sign);
      }
      EXPECT_EQ(in->get_error_num_fields(), step.error_num_fields);
    }
    long long nr;
    EXPECT_EQ(in->read_line(&nr, 0), -1);
    EXPECT_TRUE(in->eof());
    std::vector<std::string> got;
    for (const auto& l : reporter.lines) got.push_back(l.text);
    EXPECT_EQ(got, c.messages) << "mode " << c.mode;
  }
}

// Ignoring lines drops them (filling is never tried); ten messages, one closing line, silence.
TEST(DamoStandardInput, IgnoreLineLimitsMessages) {
  TempDir dir;
  std::string text = "a\tb\n";
  for (int i = 0; i < 12; ++i) text += "bad\n";
  text += "c\td\n";
  std::string path = write_file(dir, "in.tsv", text);
  CaptureReporter reporter;
  const char* names[] = {"A", "B"};
  DamoStatistic stat(2, 0, '\t', names);
  std::unique_ptr<DamoInput> in(DamoStandardInput(path.c_str(), '\t', &reporter, 0));
  in->set_error_correction(DamoInput::kIgnoreLine | DamoInput::kFillFields, "X", &stat);
  long long nr;
  ASSERT_GT(in->read_line(&nr, 0), 0);
  ASSERT_GT(in->read_line(&nr, 0), 0);
  EXPECT_EQ(values(*in), (Values{"c", "d"}));
  EXPECT_EQ(nr, 13);
  EXPECT_EQ(in->read_line(&nr, 0), -1);
  ASSERT_EQ(reporter.lines.size(), 11u);
  for (int i = 0; i < 10; ++i)
    EXPECT_EQ(reporter.lines[i].text,
              "Error correction: Ignoring record " + std::to_string(i + 1) + "\n");
  EXPECT_EQ(reporter.lines[10].text, "Error correction: More errors found.");
  EXPECT_EQ(in->get_error_count(), 12);
  EXPECT_EQ(stat.get_num_bad_lines(), 12);
}

TEST(DamoStandardInput, ExplicitDeletion) {
  TempDir dir;
  std::string path = write_file(dir, "in.tsv", "k\tv\n<del>\ta\tb\n<del>\nx\ty\n");
  std::unique_ptr<DamoInput> in(DamoStandardInput(path.c_str(), '\t', nullptr, 2));
  long long nr;
  ASSERT_GT(in->read_line(&nr, 0), 0);
  EXPECT_FALSE(in->is_delete());
  ASSERT_GT(in->read_line(&nr, 0), 0);
  EXPECT_EQ(values(*in), (Values{"a", "b"}));
  EXPECT_TRUE(in->is_delete());
  // "<del>" alone is a deletion of 0 fields.
  EXPECT_EQ(in->read_line(&nr, 0), -2);
  EXPECT_EQ(in->get_error_num_fields(), 0);
  ASSERT_GT(in->read_line(&nr, 0), 0);
  EXPECT_FALSE(in->is_delete());
  EXPECT_EQ(values(*in), (Values{"x", "y"}));
}

// Records wider than the value slots are refused or go to correction; nothing is cut silently.
TEST(DamoStandardInput, MoreValuesThanSlots) {
  TempDir dir;
  auto line = [](int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += (i ? "\t" : "") + std::to_string(i);
    return s + "\n";
  };
  std::string wide = write_file(dir, "wide.tsv", line(257));
  try {
    std::unique_ptr<DamoInput> in(DamoStandardInput(wide.c_str(), '\t', nullptr, 0));
    long long nr;
    EXPECT_TRUE(succeeded(in->read_line(&nr, 0)));
    FAIL() << "a first line of 257 fields was accepted";
  } catch (const AceException& e) {
    EXPECT_EQ(std::string(e.cond), "Too many fields in a record");
  }
  EXPECT_THROW((void)DamoStandardInput(wide.c_str(), '\t', nullptr, 300), AceException);

  std::string later = write_file(dir, "later.tsv", line(10) + line(300) + line(10));
  std::unique_ptr<DamoInput> in(DamoStandardInput(later.c_str(), '\t', nullptr, 0));
  long long nr;
  ASSERT_GT(in->read_line(&nr, 0), 0);
  EXPECT_EQ(in->read_line(&nr, 0), -2);
  EXPECT_EQ(in->get_error_num_fields(), 257);
  ASSERT_GT(in->read_line(&nr, 0), 0);

  std::unique_ptr<DamoInput> cut(DamoStandardInput(later.c_str(), '\t', nullptr, 0));
  cut->set_error_correction(DamoInput::kIgnoreFields, nullptr, nullptr);
  ASSERT_GT(cut->read_line(&nr, 0), 0);
  ASSERT_GT(cut->read_line(&nr, 0), 0);
  EXPECT_EQ(values(*cut), (Values{"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"}));
  EXPECT_EQ(cut->get_error_num_fields(), 257);
  EXPECT_THROW(cut->set_num_fields(257), AceException);
}

TEST(DamoStandardInput, ClosedInputEndsAtOnce) {
  TempDir dir;
  std::string path = write_file(dir, "in.tsv", "a\tb\nc\td\n");
  std::unique_ptr<DamoInput> in(DamoStandardInput(path.c_str(), '\t', nullptr, 0));
  in->set_num_fields(-1);
  long long nr = -5;
  EXPECT_EQ(in->read_line(&nr, 0), -1);
  EXPECT_EQ(nr, 0);
  EXPECT_EQ(in->read_header(&nr), -1);
}

TEST(DamoStandardInput, MissingFileThrows) {
  try {
    EXPECT_TRUE(succeeded(DamoStandardInput("/nonexistent/dir/x.tsv", '\t', nullptr, 0)));
    FAIL();
  } catch (const AceException& e) {
    EXPECT_EQ(std::string(e.cond), "File not found");
  }
}

// Every share of a partitioned file restarts the record numbers at 0, and the shares together
// give each line exactly once.
TEST(DamoFileInput, PartitionsCoverTheFileOnce) {
  TempDir dir;
  std::string text;
  for (int i = 0; i < 100; ++i) text += "k" + std::to_string(i) + "\tv\n";
  std::string path = write_file(dir, "in.tsv", text);
  // The CSV input numbers records from 1 and reads raw lines; the shares must agree as well.
  for (bool csv : {false, true}) {
    for (int parts : {1, 2, 3, 7}) {
      std::vector<std::string> seen;
      long long kib = 0;
      for (int part = 0; part < parts; ++part) {
        std::unique_ptr<DamoInput> in(csv ? DamoCsvInput(path.c_str(), '\t', '"', 0, nullptr)
                                          : DamoStandardInput(path.c_str(), '\t', nullptr, 2));
        ASSERT_EQ(in->partition(part, parts), 0);
        EXPECT_STREQ(in->get_source_name(), path.c_str());
        kib += in->get_size();
        long long nr, expected = csv ? 1 : 0;
        while (in->read_line(&nr, 0) > 0) {
          EXPECT_EQ(nr, expected++);
          seen.push_back(in->fields_of_record()[0]);
        }
        EXPECT_TRUE(in->eof());
      }
      ASSERT_EQ(seen.size(), 100u) << parts << (csv ? " csv" : "");
      for (int i = 0; i < 100; ++i) EXPECT_EQ(seen[i], "k" + std::to_string(i));
      EXPECT_LE(kib, static_cast<long long>(text.size()) / 1024);
    }
  }
  std::unique_ptr<DamoInput> in(DamoStandardInput(path.c_str(), '\t', nullptr, 2));
  EXPECT_EQ(in->partition(2, 2), -1);
}

TEST(DamoInput, GetStringAndFields) {
  std::unique_ptr<DamoInput> in(DamoLineInput('\t', 3, nullptr));
  in->set_error_correction(DamoInput::kFillFields, nullptr, nullptr);
  ASSERT_EQ(in->put_line("a\t\tc"), 3);
  AceAttach arena;
  EXPECT_STREQ(in->get_string('|', &arena, -1), "a||c");
  EXPECT_STREQ(in->get_string('|', &arena, 2), "a|");
  EXPECT_STREQ(in->get_string('|', &arena, 0), "");
  char** out = nullptr;
  ASSERT_EQ(in->get_fields(&out, &arena), 3);
  EXPECT_STREQ(out[2], "c");
}

TEST(DamoFixedInput, CutsAtStops) {
  TempDir dir;
  std::string path = write_file(dir, "in.txt", "abcdefghij\nabcdef\n");
  const int stops[] = {3, 5, 9};
  std::unique_ptr<DamoInput> in(DamoFixedInput(path.c_str(), 3, stops, nullptr));
  EXPECT_EQ(in->get_num_fields(), 3);
  long long nr;
  EXPECT_EQ(in->read_line(&nr, 0), 10);
  EXPECT_EQ(values(*in), (Values{"abc", "de", "fghi"}));
  EXPECT_EQ(in->read_line(&nr, 0), -2);
  EXPECT_EQ(in->get_error_num_fields(), 2);

  std::unique_ptr<DamoInput> filled(DamoFixedInput(path.c_str(), 3, stops, nullptr));
  filled->set_error_correction(DamoInput::kFillFields, "?", nullptr);
  EXPECT_TRUE(succeeded(filled->read_line(&nr, 0)));
  EXPECT_EQ(filled->read_line(&nr, 0), 6);
  EXPECT_EQ(values(*filled), (Values{"abc", "de", "?"}));
  EXPECT_EQ(nr, 1);
}

// A record width set past the stops: the missing values are filled into slots the input holds.
TEST(DamoFixedInput, WidthPastTheStopsIsFilled) {
  TempDir dir;
  std::string path = write_file(dir, "in.txt", "abcdefghij\n");
  const int stops[] = {3, 5, 9};
  std::unique_ptr<DamoInput> in(DamoFixedInput(path.c_str(), 3, stops, nullptr));
  in->set_error_correction(DamoInput::kFillFields, "?", nullptr);
  in->set_num_fields(DamoInput::kMaxFields);
  long long nr;
  EXPECT_EQ(in->read_line(&nr, 0), 10);
  Values expected(DamoInput::kMaxFields, "?");
  expected[0] = "abc";
  expected[1] = "de";
  expected[2] = "fghi";
  EXPECT_EQ(values(*in), expected);
}

TEST(DamoFixedInput, RefusesBadStops) {
  TempDir dir;
  std::string path = write_file(dir, "in.txt", "abc\n");
  struct Case {
    std::vector<int> stops;
    const char* cond;
    const char* detail;
  };
  const Case cases[] = {
      {{},
       "Can't have fixed width input reader with zero or negative number of tab stops\n",
       "Tab Stops = 0\n"},
      {{3, 3}, "Tab stops out of order\n", "Position = 2, previous = 3, current = 3\n"},
      {{2, 5, 4}, "Tab stops out of order\n", "Position = 3, previous = 5, current = 4\n"},
  };
  for (const Case& c : cases) {
    try {
      delete DamoFixedInput(path.c_str(), static_cast<int>(c.stops.size()), c.stops.data(),
                            nullptr);
      ADD_FAILURE() << "accepted";
    } catch (const AceException& e) {
      EXPECT_EQ(message(e), std::string(c.cond) + "|" + c.detail);
    }
  }
}

TEST(DamoLineInput, PutLine) {
  CaptureReporter reporter;
  std::unique_ptr<DamoInput> in(DamoLineInput('\t', 2, &reporter));
  EXPECT_EQ(in->get_record_nr(), 1);
  EXPECT_EQ(in->put_line("a\tb"), 2);
  EXPECT_EQ(in->get_record_nr(), 2);
  // Uncorrected: the raw count, the record number stays.
  EXPECT_EQ(in->put_line("a\tb\tc"), 3);
  EXPECT_EQ(in->get_record_nr(), 2);
  in->set_error_correction(DamoInput::kIgnoreLine, nullptr, nullptr);
  EXPECT_EQ(in->put_line("a"), -1);
  EXPECT_EQ(in->get_record_nr(), 3);
  EXPECT_EQ(in->put_line("<del>\tx\ty"), 2);
  EXPECT_TRUE(in->is_delete());
  EXPECT_EQ(values(*in), (Values{"x", "y"}));
  EXPECT_EQ(reporter.all(), "Error correction: Ignoring record 2\n");
  // Values of the current line survive the periodic release of older lines.
  for (int i = 0; i < 3000; ++i) {
    std::string line = "k" + std::to_string(i) + "\tv";
    ASSERT_EQ(in->put_line(line.c_str()), 2);
    ASSERT_EQ(values(*in), (Values{"k" + std::to_string(i), "v"}));
  }
}

// Every input holds its values to the CSV input's limit: a value of 999,999 bytes is delivered
// whole, a longer one makes its record malformed with the CSV input's warning (refused without
// correction, never filled), and the next record reads as usual.
TEST(DamoInputs, ValuesLongerThanTheLimitMakeTheirRecordMalformed) {
  TempDir dir;
  const std::string fits(DamoInput::kMaxValueBytes, 'x');
  const std::string big(5000000, 'y');
  struct Case {
    const char* name;
    std::function<std::string()> file;
    std::function<DamoInput*(const std::string&, AceReporter*)> open;
    int line;  // as the input numbers its lines: those before it, or its record number
  };
  const char* field[] = {"v"};
  const Case cases[] = {
      {"tab-separated",
       [&] { return write_file(dir, "in.tsv", fits + "\tb\n" + big + "\tb\nc\td\n"); },
       [](const std::string& p, AceReporter* r) {
         return DamoStandardInput(p.c_str(), '\t', r, 2);
       },
       1},
      {"JSON Lines",
       [&] {
         return write_file(dir, "in.jsonl",
                           "{\"v\": \"" + fits + "\"}\n{\"v\": \"" + big + "\"}\n{\"v\": \"c\"}\n");
       },
       [&](const std::string& p, AceReporter* r) {
         return DamoJsonLinesInput(p.c_str(), field, 1, r);
       },
       2},
      {"JSON",
       [&] {
         return write_file(dir, "in.json",
                           "[{\"v\": \"" + fits + "\"}, {\"v\": \"" + big + "\"}, {\"v\": \"c\"}]");
       },
       [&](const std::string& p, AceReporter* r) {
         return DamoJsonInput(p.c_str(), "@", field, 1, r);
       },
       2},
  };
  for (const Case& c : cases) {
    CaptureReporter reporter;
    std::unique_ptr<DamoInput> in(c.open(c.file(), &reporter));
    long long nr = 0;
    ASSERT_GT(in->read_line(&nr, 0), 0) << c.name;
    EXPECT_EQ(std::string(in->fields_of_record()[0]), fits) << c.name;
    EXPECT_EQ(in->read_line(&nr, 0), -2) << c.name;
    ASSERT_FALSE(reporter.lines.empty()) << c.name;
    EXPECT_EQ(reporter.lines.back().text,
              "Field 0 on line " + std::to_string(c.line) + " is longer than 999999 bytes\n")
        << c.name;
    ASSERT_GT(in->read_line(&nr, 0), 0) << c.name;
    EXPECT_STREQ(in->fields_of_record()[0], "c") << c.name;
  }
}

namespace {

// A source that never ends its line, fed through a pipe: `start`, then bytes of 'x' up to
// `limit` in all, until the reader lets go. What the writer got written.
class EndlessLine {
 public:
  EndlessLine(std::string start, long long limit) {
    int ends[2];
    if (pipe(ends) != 0) throw std::runtime_error("pipe");
    read_end_ = ends[0];
    path_ = "/dev/fd/" + std::to_string(ends[0]);
    writer_ = std::thread([this, start = std::move(start), limit, fd = ends[1]] {
      std::string chunk = start;
      while (written_ < limit) {
        chunk.resize(std::min<long long>(1 << 20, limit - written_), 'x');
        const ssize_t n = ::write(fd, chunk.data(), chunk.size());
        if (n <= 0) break;  // the reader is gone
        written_ += n;
        chunk.clear();
      }
      ::close(fd);
    });
  }
  ~EndlessLine() {
    let_go();
    writer_.join();
  }
  const char* path() const { return path_.c_str(); }
  // Once the input opened its own descriptor: when it closes, the writer stops.
  void let_go() {
    if (read_end_ >= 0) ::close(read_end_);
    read_end_ = -1;
  }
  long long written() {
    let_go();
    writer_.join();
    writer_ = std::thread([] {});
    return written_;
  }

 private:
  int read_end_ = -1;
  std::string path_;
  std::thread writer_;
  long long written_ = 0;
};

long long resident_bytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stoll(line.substr(6)) * 1024;
  return 0;
}

}  // namespace

// A line of 80 MiB whose value no record takes (TSV, fixed width, JSON Lines), and a JSON
// document with one such string, fed through a stream: refused where the value outgrows what
// the reader holds, without the rest of the line being read or held.
TEST(DamoFileInput, OverlongValuesAreRefusedWithoutHoldingTheLine) {
  struct sigaction ignore = {}, before = {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &before);
  constexpr long long kLine = 80LL << 20;
  const int stops[] = {5, 10};
  const char* fields[] = {"name"};
  struct Case {
    const char* name;
    std::string start;
    std::function<DamoInput*(const char*)> make;
    const char* cond;
  };
  const Case cases[] = {
      {"tsv", "a\tb\t", [](const char* p) { return DamoStandardInput(p, '\t', nullptr, 0); },
       "Line too long"},
      {"fixed", "", [&](const char* p) { return DamoFixedInput(p, 2, stops, nullptr); },
       "Line too long"},
      {"json lines", "{\"name\": \"",
       [&](const char* p) { return DamoJsonLinesInput(p, fields, 1, nullptr); }, "Line too long"},
  };
  // What a call of `make` on `path` answers, and by how much it grew the process meanwhile.
  auto refusal = [](const std::function<DamoInput*(const char*)>& make, const char* path,
                    EndlessLine* source, long long* grown) {
    const long long resident = resident_bytes();
    std::string refused;
    try {
      std::unique_ptr<DamoInput> in(make(path));
      if (source) source->let_go();
      long long nr = 0;
      while (in->read_line(&nr, 0) >= 0) {
      }
    } catch (const AceException& e) {
      refused = std::string(e.cond ? e.cond : "") + ": " + (e.dyn_cond ? e.dyn_cond : "");
    }
    *grown = resident_bytes() - resident;
    return refused;
  };
  for (const Case& c : cases) {
    EndlessLine source(c.start, kLine);
    long long grown = 0;
    const std::string refused = refusal(c.make, source.path(), &source, &grown);
    EXPECT_NE(refused.find(c.cond), std::string::npos) << c.name << ": " << refused;
    // The reader stopped within twice its buffer: the line's remaining 48 MiB were never read.
    EXPECT_LT(source.written(), 2LL * DamoFileInput::kBufferSize + (2 << 20)) << c.name;
    EXPECT_LT(grown, 96LL << 20) << c.name;
  }
  sigaction(SIGPIPE, &before, nullptr);
  // A JSON document is read from a file only: one string of 80 MiB (a sparse file of NULs).
  TempDir dir;
  const std::string path = write_file(dir, "huge.json", "{\"people\": [{\"name\": \"");
  ASSERT_EQ(truncate(path.c_str(), kLine), 0);
  long long grown = 0;
  const std::string refused =
      refusal([&](const char* p) { return DamoJsonInput(p, "people", fields, 1, nullptr); },
              path.c_str(), nullptr, &grown);
  EXPECT_NE(refused.find("String too long"), std::string::npos) << refused;
  EXPECT_LT(grown, 48LL << 20);
}

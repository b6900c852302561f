#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "kernel/ace/ace_exception.h"
#include "kernel/damo/damo_input.h"
#include "kernel/damo/damo_raw_lines.h"
#include "testing/capture_reporter.h"
#include "testing/fixture_dir.h"
#include "testing/read_text.h"
#include "testing/succeeded.h"
#include "testing/temp_dir.h"

namespace {

using Values = std::vector<std::string>;

std::string write_file(const TempDir& dir, const std::string& text) {
  std::string path = dir.file("in.csv");
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

Values values(const DamoInput& in) {
  Values out;
  for (int i = 0; i < in.get_num_fields(); ++i) out.push_back(in.fields_of_record()[i]);
  return out;
}

// Q and E in the texts stand for the quote and the escape character.
std::string qe(std::string s) {
  for (char& c : s) c = c == 'Q' ? '"' : c == 'E' ? '\\' : c;
  return s;
}

// The first record of `text`, parsed with quote '"' and escape '\'.
Values first_record(const std::string& text, int raw, long long* rc = nullptr) {
  TempDir dir;
  std::string path = write_file(dir, text);
  std::unique_ptr<DamoInput> in(DamoCsvInput(path.c_str(), ',', '"', '\\', nullptr));
  long long nr;
  long long r = in->read_line(&nr, raw);
  if (rc) *rc = r;
  if (r <= 0) return {"<rc " + std::to_string(r) + ">"};
  return values(*in);
}

}  // namespace

TEST(DamoCsvInput, QuotesAndEscapes) {
  struct Case {
    const char* line;
    Values plain;
    Values raw;
  };
  const Case cases[] = {
      {"QaQ,b", {"a", "b"}, {"QaQ", "b"}},
      {"Qa,bQ,c", {"a,b", "c"}, {"Qa,bQ", "c"}},
      {"QaQQbQ", {"aQb"}, {"QaQQbQ"}},
      {"QaEQbQ", {"aQb"}, {"QaEQbQ"}},
      {"QaEEbQ", {"aEb"}, {"QaEEbQ"}},
      {"QaExbQ", {"aExb"}, {"QaExbQ"}},
      {"aEQb,c", {"aQb", "c"}, {"aEQb", "c"}},
      {"aE,b", {"a,b"}, {"aE,b"}},
      {"aEE,b", {"a,b"}, {"aEE,b"}},
      {"aEEE,b", {"a,b"}, {"aEEE,b"}},
      {"aE", {"a"}, {"aE"}},
      {" QaQ,b", {" QaQ", "b"}, {" QaQ", "b"}},
      {"aQb,c", {"aQb", "c"}, {"aQb", "c"}},
      {"a,", {"a", ""}, {"a", ""}},
      {",", {"", ""}, {"", ""}},
      {"QQ,QQQQ", {"", "Q"}, {"QQ", "QQQQ"}},
      {"a,b\r", {"a", "b"}, {"a", "b"}},
  };
  for (const Case& c : cases) {
    Values plain, raw;
    for (const auto& v : c.plain) plain.push_back(qe(v));
    for (const auto& v : c.raw) raw.push_back(qe(v));
    EXPECT_EQ(first_record(qe(c.line) + "\n", 0), plain) << c.line;
    EXPECT_EQ(first_record(qe(c.line) + "\n", 1), raw) << c.line << " raw";
  }
}

TEST(DamoCsvInput, QuoteAndEscapeCanBeOff) {
  TempDir dir;
  std::string path = write_file(dir, qe("QaQ,bEc\n"));
  std::unique_ptr<DamoInput> in(DamoCsvInput(path.c_str(), ',', 0, 0, nullptr));
  long long nr;
  ASSERT_GT(in->read_line(&nr, 0), 0);
  EXPECT_EQ(values(*in), (Values{qe("QaQ"), qe("bEc")}));
}

// Quoted values span lines; empty lines and CRs inside them are kept.
TEST(DamoCsvInput, MultiLineValues) {
  long long rc = 0;
  EXPECT_EQ(first_record(qe("Qa\nbQ,c\n"), 0, &rc), (Values{"a\nb", "c"}));
  EXPECT_EQ(rc, 6);
  EXPECT_EQ(first_record(qe("Qa\n\n\nbQ\n"), 0), (Values{"a\n\n\nb"}));
  EXPECT_EQ(first_record(qe("Qa\r\nbQ\r\n"), 0), (Values{"a\r\nb"}));
  EXPECT_EQ(first_record(qe("Qa\rbQ\n"), 0), (Values{"a\rb"}));
  try {
    first_record(qe("x,Qa\nb\n"), 0);
    FAIL() << "an open quote at the end was accepted";
  } catch (const AceException& e) {
    EXPECT_STREQ(e.cond,
                 "Unterminated string found (delimiter missing) when processing line in "
                 "extraction");
  }
}

TEST(DamoCsvInput, RecordsAndEmptyLines) {
  TempDir dir;
  std::string path = write_file(dir, qe("\na,b\n\nQc\n\nQ,d\n<del>,e,f\n"));
  std::unique_ptr<DamoInput> in(DamoCsvInput(path.c_str(), ',', '"', '\\', nullptr));
  long long nr = -5;
  EXPECT_EQ(in->read_line(&nr, 0), 0);
  EXPECT_EQ(nr, -5);
  ASSERT_GT(in->read_line(&nr, 0), 0);
  EXPECT_EQ(nr, 1);
  EXPECT_EQ(in->read_line(&nr, 0), 0);
  ASSERT_GT(in->read_line(&nr, 0), 0);
  EXPECT_EQ(nr, 2);
  EXPECT_EQ(values(*in), (Values{"c\n\n", "d"}));
  ASSERT_GT(in->read_line(&nr, 0), 0);
  EXPECT_TRUE(in->is_delete());
  EXPECT_EQ(values(*in), (Values{"e", "f"}));
  EXPECT_EQ(in->read_line(&nr, 0), -1);
  EXPECT_TRUE(in->eof());
}

// Text after a closing quote is kept in the value and the record counts as malformed.
TEST(DamoCsvInput, TextAfterClosingQuote) {
  TempDir dir;
  std::string path = write_file(dir, qe("a,b\nQaQx,b\nc,d\n"));
  struct Case {
    int mode;
    long long second_rc;
    Values third;
  };
  const Case cases[] = {
      {0, -2, {"c", "d"}},
      {DamoInput::kFillFields, -2, {"c", "d"}},
      {DamoInput::kIgnoreLine, 1, {"c", "d"}},  // dropped: the next read gives c, d
  };
  for (const Case& c : cases) {
    std::unique_ptr<DamoInput> in(DamoCsvInput(path.c_str(), ',', '"', '\\', nullptr));
    in->set_error_correction(c.mode, nullptr, nullptr);
    long long nr;
    ASSERT_GT(in->read_line(&nr, 0), 0);
    long long rc = in->read_line(&nr, 0);
    if (c.second_rc < 0) {
      EXPECT_EQ(rc, c.second_rc) << c.mode;
      EXPECT_EQ(in->get_error_num_fields(), 2);
      EXPECT_STREQ(in->fields_of_record()[0], "ax");
      ASSERT_GT(in->read_line(&nr, 0), 0);
    } else {
      ASSERT_GT(rc, 0);
    }
    EXPECT_EQ(values(*in), c.third) << c.mode;
  }
}

TEST(DamoCsvInput, MoreThan256Values) {
  TempDir dir;
  std::string wide;
  for (int i = 0; i < 300; ++i) wide += (i ? "," : "") + std::to_string(i);
  std::string narrow = "0,1,2,3,4,5,6,7,8,9";
  std::string path = write_file(dir, narrow + "\n" + wide + "\n" + "<del>," + wide + "\n");
  std::unique_ptr<DamoInput> in(DamoCsvInput(path.c_str(), ',', '"', '\\', nullptr));
  long long nr;
  ASSERT_GT(in->read_line(&nr, 0), 0);
  EXPECT_EQ(in->read_line(&nr, 0), -2);
  EXPECT_EQ(in->get_error_num_fields(), 257);
  EXPECT_EQ(in->read_line(&nr, 0), -2);
  EXPECT_EQ(in->get_error_num_fields(), 257);

  std::unique_ptr<DamoInput> cut(DamoCsvInput(path.c_str(), ',', '"', '\\', nullptr));
  cut->set_error_correction(DamoInput::kIgnoreFields, nullptr, nullptr);
  ASSERT_GT(cut->read_line(&nr, 0), 0);
  ASSERT_GT(cut->read_line(&nr, 0), 0);
  EXPECT_EQ(values(*cut), (Values{"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"}));
  ASSERT_GT(cut->read_line(&nr, 0), 0);
  EXPECT_TRUE(cut->is_delete());
  EXPECT_EQ(values(*cut), (Values{"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"}));

  // A first record that wide cannot set the record width.
  std::string first = write_file(dir, wide + "\n");
  std::unique_ptr<DamoInput> refused(DamoCsvInput(first.c_str(), ',', '"', '\\', nullptr));
  EXPECT_THROW((void)refused->read_line(&nr, 0), AceException);
}

// A value grows its buffer up to the limit; one longer than that is never delivered cut: its
// record goes to error correction as a malformed one, and the next record reads as usual.
TEST(DamoCsvInput, LongValueGrowsToTheLimit) {
  TempDir dir;
  std::string limit(999999, 'x');
  std::string big(2000000, 'x');
  std::string path =
      write_file(dir, "a,b\n" + limit + ",fits\n" + big + ",after\nc,d\n" + big + ",e\nf,g\n");
  CaptureReporter reporter;
  std::unique_ptr<DamoInput> in(DamoCsvInput(path.c_str(), ',', '"', '\\', &reporter));
  long long nr;
  ASSERT_GT(in->read_line(&nr, 0), 0);
  EXPECT_EQ(in->read_line(&nr, 0), 1000004);
  EXPECT_EQ(std::string(in->fields_of_record()[0]), limit);
  EXPECT_STREQ(in->fields_of_record()[1], "fits");
  std::vector<std::string> expected;
  for (int size = 2048; size <= 524288; size *= 2)
    expected.push_back("Increasing line buffer for field 0 to " + std::to_string(size) +
                       " bytes on line 1\n");
  expected.push_back("Maximum field size of 1000000 reached for field 0 on line 1\n");
  expected.push_back("Increasing line buffer for field 0 to 1000000 bytes on line 1\n");
  std::vector<std::string> got;
  for (const auto& l : reporter.lines) got.push_back(l.text);
  EXPECT_EQ(got, expected);
  // Without correction the caller is told; the value is not passed on as if whole.
  EXPECT_EQ(in->read_line(&nr, 0), -2);
  ASSERT_EQ(reporter.lines.size(), expected.size() + 1);
  EXPECT_EQ(reporter.lines.back().text, "Field 0 on line 2 is longer than 999999 bytes\n");
  ASSERT_GT(in->read_line(&nr, 0), 0);
  EXPECT_EQ(values(*in), (Values{"c", "d"}));
  // Filling cannot mend it either; dropping the line can.
  in->set_error_correction(DamoInput::kFillFields | DamoInput::kIgnoreFields, "", nullptr);
  EXPECT_EQ(in->read_line(&nr, 0), -2);
  ASSERT_GT(in->read_line(&nr, 0), 0);
  EXPECT_EQ(values(*in), (Values{"f", "g"}));
  std::string again = write_file(dir, big + ",e\nf,g\n");
  std::unique_ptr<DamoInput> dropping(DamoCsvInput(again.c_str(), ',', '"', '\\', nullptr));
  dropping->set_error_correction(DamoInput::kIgnoreLine, nullptr, nullptr);
  dropping->set_num_fields(2);
  ASSERT_GT(dropping->read_line(&nr, 0), 0);
  EXPECT_EQ(values(*dropping), (Values{"f", "g"}));
  EXPECT_EQ(dropping->get_error_count(), 1);
}

// Files written with each line-end style read as the same records; a quoted value keeps the
// line ends it spans as written, and shares of a file cover its records once.
TEST(DamoCsvInput, EveryLineEndStyle) {
  TempDir dir;
  for (const char* eol : {"\n", "\r\n", "\r"}) {
    std::string e = eol;
    std::string text = "a,b" + e + qe("Qx") + e + qe("yQ,c") + e + e + "d,e" + e + "f,g";
    std::string path = write_file(dir, text);
    std::unique_ptr<DamoInput> in(DamoCsvInput(path.c_str(), ',', '"', '\\', nullptr));
    std::vector<Values> got;
    long long nr;
    for (long long rc; (rc = in->read_line(&nr, 0)) != -1;)
      if (rc > 0) got.push_back(values(*in));
    EXPECT_EQ(got, (std::vector<Values>{{"a", "b"}, {"x" + e + "y", "c"}, {"d", "e"}, {"f", "g"}}))
        << testing::PrintToString(e);
    // Many records in shares: each once.
    std::string many;
    for (int i = 0; i < 200; ++i) many += "k" + std::to_string(i) + ",v" + e;
    std::string big = write_file(dir, many);
    std::vector<std::string> keys;
    for (int part = 0; part < 3; ++part) {
      std::unique_ptr<DamoInput> share(DamoCsvInput(big.c_str(), ',', '"', '\\', nullptr));
      ASSERT_EQ(share->partition(part, 3), 0);
      for (long long rc; (rc = share->read_line(&nr, 0)) != -1;)
        if (rc > 0) keys.push_back(share->fields_of_record()[0]);
    }
    ASSERT_EQ(keys.size(), 200u) << testing::PrintToString(e);
    for (int i = 0; i < 200; ++i) EXPECT_EQ(keys[i], "k" + std::to_string(i));
  }
}

namespace {
std::string from_hex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}
}  // namespace

// Rows written by Python's csv module read back to exactly the values written.
TEST(DamoCsvInput, ReadsPythonCsvExactly) {
  std::filesystem::path data = fixture_dir(__FILE__);
  std::vector<Values> expected;
  std::istringstream hex(read_text((data / "python_rows.hex").string()));
  for (std::string line; std::getline(hex, line);) {
    Values row;
    std::string cell;
    std::istringstream cells(line);
    while (std::getline(cells, cell, '\t')) row.push_back(from_hex(cell));
    if (!line.empty() && line.back() == '\t') row.push_back("");
    expected.push_back(row);
  }
  ASSERT_EQ(expected.size(), 9u);
  std::string csv = (data / "python_rows.csv").string();
  std::unique_ptr<DamoInput> in(DamoCsvInput(csv.c_str(), ',', '"', 0, nullptr));
  std::vector<Values> got;
  long long nr;
  for (long long rc; (rc = in->read_line(&nr, 0)) != -1;) {
    ASSERT_GT(rc, 0);
    got.push_back(values(*in));
  }
  EXPECT_EQ(got, expected);
}

// A directory is no source: the line-per-record inputs say what the path is instead of
// reading it as an empty source.
TEST(DamoCsvInput, DirectoryIsNamed) {
  TempDir dir;
  const std::string path = dir.path().string();
  const int stops[] = {2, 4};
  const std::function<DamoInput*()> makers[] = {
      [&] { return DamoCsvInput(path.c_str(), ',', '"', 0, nullptr); },
      [&] { return DamoStandardInput(path.c_str(), '\t', nullptr, 0); },
      [&] { return DamoFixedInput(path.c_str(), 2, stops, nullptr); },
  };
  for (const auto& make : makers) {
    try {
      std::unique_ptr<DamoInput> in(make());
      ADD_FAILURE() << "a directory was opened";
    } catch (const AceException& e) {
      EXPECT_STREQ(e.cond, "Cannot read source");
      EXPECT_EQ(std::string(e.dyn_cond), path + " is a directory, not a file");
    }
  }
}

// A line longer than the reader's bound is refused with "Line too long" instead of growing
// without end: on a device that never ends a line, and on a file; lines up to the bound read,
// in every line-end style.
TEST(DamoRawLines, LinesAreBounded) {
  try {
    DamoRawLines zeros("/dev/zero", 64, 4096);
    char* line;
    EXPECT_TRUE(succeeded(zeros.read_line(&line, nullptr)));
    ADD_FAILURE() << "an endless line was read";
  } catch (const AceException& e) {
    EXPECT_STREQ(e.cond, "Line too long");
    EXPECT_EQ(std::string(e.dyn_cond), "/dev/zero: a line of more than 4096 bytes");
  }
  TempDir dir;
  for (const char* eol : {"\n", "\r\n", "\r"}) {
    std::string path = write_file(
        dir, std::string(4096, 'a') + eol + "b" + eol + std::string(5000, 'c') + eol + "d");
    DamoRawLines lines(path.c_str(), 16, 4096);
    char* line;
    long long nr;
    EXPECT_EQ(lines.read_line(&line, &nr), 4096);
    EXPECT_STREQ(lines.eol(), eol);
    EXPECT_EQ(lines.read_line(&line, &nr), 1);
    EXPECT_EQ(nr, 1);
    EXPECT_THROW((void)lines.read_line(&line, &nr), AceException);
  }
  // The system's bound: that of the other line readers.
  EXPECT_EQ(DamoRawLines::kMaxLine, 1LL << 30);
}

// A line taken in windows ends at the window bound: a source that never ends a line (a device)
// stops there instead of being read forever; a line within it is taken whole.
TEST(DamoRawLines, WindowedLinesStopAtTheirBound) {
  DamoRawLines zeros("/dev/zero", 64, 4096);
  zeros.set_max_window_line(100000);
  long long taken = 0;
  try {
    for (;;) {
      char* view;
      bool whole = false;
      const long long n = zeros.peek_line(&view, 999, &whole);
      ASSERT_GT(n, 0);
      zeros.advance(n);
      taken += n;
      ASSERT_LE(taken, 100000 + 999 * 2) << "read past the bound";
    }
  } catch (const AceException& e) {
    EXPECT_STREQ(e.cond, "Line too long");
    EXPECT_EQ(std::string(e.dyn_cond), "/dev/zero: a line of more than 100000 bytes");
  }
  TempDir dir;
  std::string path = write_file(dir, std::string(99999, 'a') + "\n" + std::string(99999, 'b'));
  DamoRawLines lines(path.c_str(), 16, 4096);
  lines.set_max_window_line(100000);
  for (char c : {'a', 'b'}) {
    std::string text;
    char* view;
    bool whole = false;
    for (long long n = lines.peek_line(&view, 999, &whole);;
         n = lines.peek_line(&view, 999, &whole)) {
      ASSERT_GE(n, 0);
      text.append(view, static_cast<size_t>(n));
      lines.advance(n);
      if (whole) break;
    }
    lines.end_line();
    EXPECT_EQ(text, std::string(99999, c));
  }
}

// Read a window at a time, a line far past the reader's bound is taken whole without the
// reader ever holding it, in every line-end style, a CR LF split across reads included; the
// last line may lack its line end.
TEST(DamoRawLines, WindowsTakeLinesPastTheBound) {
  TempDir dir;
  const std::string long_line = std::string(100000, 'a') + "z";
  for (const char* eol : {"\n", "\r\n", "\r"}) {
    SCOPED_TRACE(testing::PrintToString(eol));
    std::string path = write_file(dir, long_line + eol + eol + "b" + eol + std::string(5000, 'c'));
    DamoRawLines lines(path.c_str(), 16, 4096);
    std::vector<std::string> got;
    std::vector<std::string> ends;
    for (;;) {
      std::string text;
      char* view;
      bool whole = false;
      const long long first = lines.peek_line(&view, 999, &whole);
      if (first < 0) break;
      EXPECT_EQ(lines.lines_read(), static_cast<long long>(got.size()));
      for (long long n = first;; n = lines.peek_line(&view, 999, &whole)) {
        ASSERT_GE(n, 0);
        text.append(view, static_cast<size_t>(n));
        lines.advance(n);
        if (whole) break;
      }
      lines.end_line();
      got.push_back(text);
      ends.push_back(lines.eol());
    }
    EXPECT_EQ(got, (std::vector<std::string>{long_line, "", "b", std::string(5000, 'c')}));
    EXPECT_EQ(ends, (std::vector<std::string>{eol, eol, eol, ""}));
  }
}

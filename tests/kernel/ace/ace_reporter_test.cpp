#include "kernel/ace/ace_reporter.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "testing/capture_reporter.h"
#include "testing/temp_dir.h"

TEST(AceReporter, NullAndDefault) {
  EXPECT_TRUE(is_null(nullptr));
  EXPECT_FALSE(is_null(AceReporter::null()));
  EXPECT_EQ(AceReporter::of(nullptr), AceReporter::null());
  EXPECT_EQ(AceReporter::of(nullptr)->printf("dropped %d\n", 1), 0);
  CaptureReporter capture;
  EXPECT_EQ(AceReporter::of(&capture), &capture);
}

TEST(AceReporter, TimeStampPrefixOnlyOnPrintfAndPrint) {
  CaptureReporter r;
  r.add_time_stamps = 1;
  r.printf("a%d\n", 1);
  r.print("b\n");
  r.printf_no_time("c\n");
  r.ev_iprintf("d\n");
  r.ev_wprintf("e\n");
  ASSERT_EQ(r.lines.size(), 5u);
  const std::regex stamp(R"(^INFO \[\d\d/\d\d/\d\d \d\d:\d\d:\d\d\.\d{3}\] )");
  EXPECT_TRUE(std::regex_search(r.lines[0].text, stamp)) << r.lines[0].text;
  EXPECT_TRUE(std::regex_search(r.lines[1].text, stamp)) << r.lines[1].text;
  EXPECT_EQ(r.lines[0].text.substr(r.lines[0].text.size() - 3), "a1\n");
  EXPECT_EQ(r.lines[2].text, "c\n");
  EXPECT_EQ(r.lines[3].text, "d\n");
  EXPECT_EQ(r.lines[3].event, "iPELL_0000");
  EXPECT_EQ(r.lines[4].event, "wPELL_0000");
}

namespace {
int send(AceReporter& r, const char* code, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  int rc = r.vprintf(fmt, args, code, 1);
  va_end(args);
  return rc;
}
}  // namespace

TEST(AceReporter, EventCodeChoosesTheSink) {
  CaptureReporter r;
  send(r, "", "plain %d\n", 1);
  send(r, nullptr, "plain %d\n", 2);
  send(r, "X1", "event %d\n", 3);
  ASSERT_EQ(r.lines.size(), 3u);
  EXPECT_EQ(r.lines[0].event, "");
  EXPECT_EQ(r.lines[1].event, "");
  EXPECT_EQ(r.lines[2].text, "event 3\n");
  EXPECT_EQ(r.lines[2].event, "X1");
}

TEST(AceReporter, LongLinesAreCut) {
  CaptureReporter r;
  std::string big(12000, 'x');
  r.printf("%s", big.c_str());
  EXPECT_EQ(r.lines.back().text.size(), 9998u);
  r.print(big.c_str());  // no time stamps: unchanged
  EXPECT_EQ(r.lines.back().text.size(), 12000u);
  r.add_time_stamps = 1;
  r.print(big.c_str());
  EXPECT_EQ(r.lines.back().text.size(), 9999u);
}

TEST(AceReporter, ConfigurationEchoLimit) {
  int saved = AceReporter::get_num_conf_opt_limit();
  CaptureReporter r;
  AceReporter::set_num_conf_opt_limit(-1);
  for (int i = 0; i < 20; ++i) r.print_conf_opt("-a %d\n", i);
  ASSERT_EQ(r.lines.size(), 20u);  // a negative limit never drops
  EXPECT_EQ(r.lines[3].text, "[CONFOPT] -a 3\n");

  // The count of echo lines is process-wide and never reset; a dropped line does not count.
  // Raise the limit until a line gets through: then the count equals the limit.
  int count = 0;
  for (;; ++count) {
    AceReporter::set_num_conf_opt_limit(count + 1);
    r.clear();
    r.print_conf_opt("probe\n");
    if (!r.lines.empty()) break;
  }
  ++count;
  AceReporter::set_num_conf_opt_limit(count + 2);
  r.clear();
  for (int i = 0; i < 4; ++i) r.print_conf_opt("line %d\n", i);
  ASSERT_EQ(r.lines.size(), 2u);  // the third and later lines are dropped
  EXPECT_EQ(r.lines[1].text, "[CONFOPT] line 1\n");
  AceReporter::set_num_conf_opt_limit(count + 3);
  AceReporter::null()->print_conf_opt("counted\n");  // counts on the null reporter too
  r.clear();
  r.print_conf_opt("dropped\n");
  EXPECT_TRUE(r.lines.empty());
  AceReporter::set_num_conf_opt_limit(saved);
}

TEST(AceReporter, FileReporterWritesLines) {
  TempDir dir;
  std::string path = dir.file("log.txt");
  {
    FileReporter f(path.c_str());
    ASSERT_TRUE(f.is_open());
    f.printf("one %d\n", 1);
    f.ev_wprintf("two\n");
  }
  FILE* in = std::fopen(path.c_str(), "r");
  ASSERT_NE(in, nullptr);
  char buf[64] = {};
  size_t n = std::fread(buf, 1, sizeof buf - 1, in);
  std::fclose(in);
  EXPECT_EQ(std::string(buf, n), "one 1\ntwo\n");
  FileReporter missing((dir.file("no/such/dir/x")).c_str());
  EXPECT_FALSE(missing.is_open());
  EXPECT_EQ(missing.printf("ignored\n"), 0);
}

// A progress record carries no line end (a capturing reporter sees the record's bytes as they
// are), but the printing reporters end its line, so the next output starts a line of its own.
TEST(AceReporter, PrintingReportersEndProgressLines) {
  const int was = AceReporter::is_progress();
  AceReporter::set_progress(1);
  auto speak = [](AceReporter* r) {
    (void)r->psect(20, "Reading entries");
    (void)r->pstop("Reading entries");
    r->printf("done\n");
    r->print("PROGRESS\tended\n");  // already ended: no second line end
    r->printf("%s", "partial ");    // other text keeps its own line ends
    r->printf("line\n");
  };
  const std::string want =
      "PROGRESS\t-\t20\tReading entries\nPROGRESS\t>\t-1\tReading entries\ndone\n"
      "PROGRESS\tended\npartial line\n";
  CaptureReporter capture;
  speak(&capture);
  EXPECT_EQ(capture.all(),
            "PROGRESS\t-\t20\tReading entriesPROGRESS\t>\t-1\tReading entries"
            "done\nPROGRESS\tended\npartial line\n");
  // The standard reporter writes to standard error, never to the host's standard output.
  AceReporter standard;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  speak(&standard);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), want);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  TempDir dir;
  const std::string path = dir.file("log.txt");
  {
    FileReporter file(path.c_str());
    ASSERT_TRUE(file.is_open());
    speak(&file);
  }
  FILE* in = std::fopen(path.c_str(), "r");
  ASSERT_NE(in, nullptr);
  char buf[256] = {};
  const size_t n = std::fread(buf, 1, sizeof buf - 1, in);
  std::fclose(in);
  EXPECT_EQ(std::string(buf, n), want);
  AceReporter::set_progress(was);
}

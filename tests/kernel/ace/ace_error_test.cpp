#include "kernel/ace/ace_error.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "kernel/ace/ace_call_scope.h"
#include "kernel/ace/ace_file.h"
#include "kernel/ace/ace_refuse_on.h"
#include "testing/capture_reporter.h"

TEST(AceError, ErrorLineCutsDirectoriesAndReturnsTheValue) {
  struct Case {
    const char* file;
    const char* printed;
  };
  const Case cases[] = {{"dir/sub/file.cpp", "file.cpp"}, {"file.cpp", "file.cpp"}, {"dir/", ""}};
  for (const auto& c : cases) {
    CaptureDefault capture;
    EXPECT_EQ(ace_error(c.file, 42, "rc", -3, -1), -1);
    ASSERT_EQ(capture.lines.size(), 1u);
    EXPECT_EQ(capture.lines[0].text, std::string(c.printed) + ":42: ERROR in rc, error code -3\n");
    EXPECT_EQ(capture.lines[0].event, "");
  }
}

TEST(AceError, OverloadsReturnTheirLastArgument) {
  CaptureDefault capture;
  int x = 0;
  EXPECT_EQ(ace_error("a.cpp", 1, "p", -1, static_cast<void*>(&x)), &x);
  EXPECT_EQ(ace_error("a.cpp", 1, "p", -1, nullptr), nullptr);
  EXPECT_EQ(ace_error("a.cpp", 1, "u", -1, 7u), 7u);
  EXPECT_EQ(ace_error("a.cpp", 1, "i", -1, 1), 1);
  EXPECT_EQ(capture.lines.size(), 4u);
}

TEST(AceError, ReportKeepsThePathAndIsAWarningEvent) {
  CaptureDefault capture;
  EXPECT_EQ(ace_report("dir/sub/file.cpp", 42, "open(x)", -2), 0);
  ASSERT_EQ(capture.lines.size(), 1u);
  EXPECT_EQ(capture.lines[0].text, "dir/sub/file.cpp:42: WARNING in open(x), error code -2\n");
  EXPECT_EQ(capture.lines[0].event, "wPELL_0000");
}

TEST(AceError, ErrorLineCarriesTimeStampWhenTheDefaultHasThem) {
  CaptureDefault capture;
  capture.add_time_stamps = 1;
  ace_error_msg("x/y.cpp", 3, "f()", -1);
  ASSERT_EQ(capture.lines.size(), 1u);
  EXPECT_EQ(capture.lines[0].text.rfind("INFO [", 0), 0u);
  EXPECT_NE(capture.lines[0].text.find("] y.cpp:3: ERROR in f(), error code -1\n"),
            std::string::npos);
}

TEST(AceError, LinesVanishWithoutDefault) {
  AceReporter* previous = AceReporter::use_default();
  AceReporter::clear_default();
  EXPECT_EQ(AceReporter::use_default(), AceReporter::null());
  EXPECT_EQ(ace_error("f.cpp", 1, "x", -1, -4), -4);
  previous->set_as_default();
}

TEST(AceError, GetFilename) {
  EXPECT_EQ(AceFile::get_filename(nullptr), nullptr);
  EXPECT_STREQ(AceFile::get_filename(""), "");
  EXPECT_STREQ(AceFile::get_filename("/a/b"), "b");
  const char* path = "x/y";
  EXPECT_EQ(AceFile::get_filename(path), path + 2);  // no copy
}

TEST(AceError, StrerrorFillsTheBuffer) {
  char buffer[128];
  EXPECT_EQ(ace_strerror(2, buffer, sizeof buffer), buffer);
  EXPECT_STRNE(buffer, "");
  char tiny[8];
  ace_strerror(2, tiny, sizeof tiny);
  EXPECT_LT(std::strlen(tiny), sizeof tiny);  // cut, always terminated
}

TEST(AceFailure, KeepsTheCauseOfAChainUntilCleared) {
  CaptureDefault capture;
  ace_clear_failure();
  EXPECT_EQ(ace_failure_code(), 0);
  EXPECT_STREQ(ace_failure_message(), "");
  EXPECT_EQ(ACE_REFUSE(-2, "Cannot open '%s'", "missing.idx"), -2);
  EXPECT_EQ(ace_error("caller.cpp", 9, "load(path)", -2, -1), -1);
  EXPECT_EQ(ace_failure_code(), -2);
  EXPECT_STREQ(ace_failure_message(), "Cannot open 'missing.idx'");
  EXPECT_STREQ(ace_failure_reason(), "Cannot open 'missing.idx'");
  ASSERT_EQ(capture.lines.size(), 2u);
  EXPECT_NE(capture.lines[0].text.find(": ERROR: Cannot open 'missing.idx'\n"), std::string::npos);
  ace_clear_failure();
  ace_error("dir/f.cpp", 3, "g()", -5, -1);
  EXPECT_EQ(ace_failure_code(), -5);
  EXPECT_STREQ(ace_failure_message(), "f.cpp:3: ERROR in g(), error code -5");
  // An error line names a source place, no reason for a host; a refusal after it (a caller
  // that knows its input) outranks it, and a second refusal then adds nothing.
  EXPECT_STREQ(ace_failure_reason(), "");
  ace_refuse("f.cpp", 4, -1, "Too big");
  EXPECT_STREQ(ace_failure_reason(), "Too big");
  EXPECT_EQ(ace_failure_code(), -1);
  ace_refuse("f.cpp", 5, -4, "Too small");
  ace_error("f.cpp", 6, "h()", -6, -1);
  EXPECT_STREQ(ace_failure_message(), "Too big");
  ace_clear_failure();
  ace_note_failure(-3, "Unknown model '%s'", "BOGUS");
  EXPECT_STREQ(ace_failure_reason(), "Unknown model 'BOGUS'");
  ace_clear_failure();
  EXPECT_STREQ(ace_failure_reason(), "");
}

// A refusal said on a reader's reporter: the reporter gets the text as the site wrote it, as a
// warning event (the default one for no reporter); the reason kept has no line end and outranks
// an error line kept before it, and a cause kept before it stands.
TEST(AceFailure, RefusalOnAReporterKeepsItsReason) {
  CaptureDefault def;
  CaptureReporter rep;
  ace_clear_failure();
  ace_error("f.cpp", 3, "g()", -5, -1);
  EXPECT_EQ(ace_refuse_on(&rep, -1, "Unknown shape '%s'\n", "ROUND"), -1);
  EXPECT_EQ(rep.all(), "Unknown shape 'ROUND'\n");
  EXPECT_STREQ(ace_failure_reason(), "Unknown shape 'ROUND'");
  EXPECT_EQ(ace_failure_code(), -1);
  EXPECT_EQ(ace_refuse_on(nullptr, -2, "Invalid keyword '%s'", "X"), -2);
  ASSERT_FALSE(def.lines.empty());
  EXPECT_EQ(def.lines.back().text, "Invalid keyword 'X'");
  EXPECT_EQ(def.lines.back().event, "wPELL_0000");
  EXPECT_STREQ(ace_failure_reason(), "Unknown shape 'ROUND'");
  ace_clear_failure();
}

TEST(AceFailure, EachThreadHasItsOwnAndLongReasonsAreCut) {
  CaptureDefault capture;
  ace_clear_failure();
  const std::string huge(100000, 'x');
  ACE_REFUSE(-1, "Too long: %s", huge.c_str());
  EXPECT_EQ(std::strlen(ace_failure_message()), static_cast<size_t>(kFailureMessage - 1));
  std::string other = "unset";
  std::thread([&] { other = ace_failure_message(); }).join();
  EXPECT_EQ(other, "");
  ace_clear_failure();
}

// A host call's span: the outermost clears the failure left before it, spans within it keep
// the cause the outer call met first, and a later outermost span starts afresh.
TEST(AceFailure, OnlyTheOutermostCallScopeClears) {
  ace_note_failure(-9, "before the call");
  {
    const AceCallScope outer;
    EXPECT_STREQ(ace_failure_message(), "");
    ace_note_failure(-1, "the outer call's cause");
    {
      const AceCallScope inner;
      ace_note_failure(-2, "an inner call's");
      EXPECT_STREQ(ace_failure_message(), "the outer call's cause");
    }
    EXPECT_EQ(ace_failure_code(), -1);
  }
  // Left for the host after the call; the next call clears it.
  EXPECT_STREQ(ace_failure_message(), "the outer call's cause");
  { const AceCallScope next; }
  EXPECT_STREQ(ace_failure_message(), "");
}

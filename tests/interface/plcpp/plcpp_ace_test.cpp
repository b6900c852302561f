// The entry points and runtime holders as a host sees them. Library output is stood in for by
// lines sent to the process default reporter, which is what every kernel call without a
// reporter of its own uses.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernel/ace/ace_reporter.h"
#include "kernel/tera/text/tera_transform.h"
#include "pellimar/pl_ace.h"

namespace {

std::vector<std::string>& reports() {
  static std::vector<std::string> lines;
  return lines;
}
std::vector<std::string>& events() {
  static std::vector<std::string> lines;
  return lines;
}
int on_report(const char* text) {
  reports().push_back(text);
  return 0;
}
int on_event(const char* text, const char* code) {
  events().push_back(std::string(code) + ":" + text);
  return 0;
}

// What the library does when it has something to say and no reporter of its own.
void library_says(const char* text, const char* code = nullptr) {
  if (code) {
    AceReporter::use_default()->vprintf("%s", nullptr, code, 1);
  }
  AceReporter::use_default()->printf_no_time("%s", text);
}

class PlcppAce : public ::testing::Test {
 protected:
  void SetUp() override {
    reports().clear();
    events().clear();
    AceReporter::clear_default();
  }
  void TearDown() override { AceReporter::clear_default(); }
};

TEST_F(PlcppAce, EntryPointsAnswerAsHostsExpect) {
  EXPECT_EQ(pl_init(), 0);
  EXPECT_EQ(pl_make_threadsafe(), 0);
  EXPECT_EQ(pl_terminate_thread(), 0);
  EXPECT_EQ(pl_signal_handler(), 0);
  EXPECT_EQ(pl_trace_on("PLCPP_TEST_SWITCH", 1), 0);
  EXPECT_EQ(pl_trace_on(nullptr, 1), -1);

  EXPECT_EQ(pl_set_resources_path("/first/resources"), 0);
  EXPECT_EQ(pl_set_resources_path("/second/resources"), 0);
  EXPECT_STREQ(TeraTransform::resource_path(), "/second/resources");
  // A null path is refused and the previous one stays.
  EXPECT_EQ(pl_set_resources_path(nullptr), -1);
  EXPECT_STREQ(TeraTransform::resource_path(), "/second/resources");
}

TEST_F(PlcppAce, ReporterRoutesReportsAndEvents) {
  {
    PellimarReporter with_events(on_report, on_event);
    ASSERT_EQ(with_events.set_as_default(), 0);
    AceReporter::use_default()->ev_wprintf("careful\n");
    library_says("plain\n");
    EXPECT_EQ(events(),
              (std::vector<std::string>{std::string(AceReporter::kWarningEvent) + ":careful\n"}));
    EXPECT_EQ(reports(), (std::vector<std::string>{"plain\n"}));
  }
  reports().clear();
  events().clear();
  // Without an event callback the events still arrive, as text, at the report callback.
  PellimarReporter plain(on_report);
  ASSERT_EQ(plain.set_as_default(), 0);
  AceReporter::use_default()->ev_iprintf("loaded\n");
  EXPECT_EQ(reports(), (std::vector<std::string>{"loaded\n"}));
  EXPECT_TRUE(events().empty());

  // Cleared, the library's output goes nowhere.
  ASSERT_EQ(plain.clear_default(), 0);
  library_says("unheard\n");
  EXPECT_EQ(reports().size(), 1u);
}

TEST_F(PlcppAce, DeletedReporterIsNeverLeftAsTheDefault) {
  // ASan reports a use after free here if the default outlives its holder.
  {
    PellimarReporter rep(on_report);
    ASSERT_EQ(rep.set_as_default(), 0);
  }
  library_says("after the holder\n");
  EXPECT_TRUE(reports().empty());

  PellimarReporter rep(on_report);
  ASSERT_EQ(rep.set_as_default(), 0);
  ASSERT_EQ(rep.init(on_report, on_event), 0);  // replaces the default's reporter
  library_says("after init\n");
  EXPECT_TRUE(reports().empty());

  // Another reporter as the default is left alone.
  PellimarReporter other(on_report);
  ASSERT_EQ(other.set_as_default(), 0);
  { PellimarReporter gone(on_report, on_event); }
  library_says("still routed\n");
  EXPECT_EQ(reports(), (std::vector<std::string>{"still routed\n"}));
}

TEST_F(PlcppAce, ReporterWithoutReportCallbackHoldsNothing) {
  PellimarReporter none(nullptr, on_event);
  EXPECT_EQ(none.get_reporter(), nullptr);
  EXPECT_EQ(none.set_as_default(), -1);
  EXPECT_EQ(none.clear_default(), -1);
  EXPECT_EQ(none.init(nullptr), -1);
  EXPECT_EQ(none.init(on_report), 0);
  EXPECT_NE(none.get_reporter(), nullptr);
}

TEST_F(PlcppAce, TimersOfOneNameShareTimeAndStarts) {
  PellimarTimer a("plcpp_shared_timer");
  PellimarTimer b("plcpp_shared_timer", 1);  // an existing timer keeps its kind
  ASSERT_EQ(a.reset(), 0);
  ASSERT_EQ(a.start(), 0);
  ASSERT_EQ(a.stop(), 0);
  ASSERT_EQ(b.start(), 0);
  ASSERT_EQ(b.stop(), 0);
  double sa = -1, sb = -2;
  EXPECT_EQ(a.get_seconds(&sa), 2);
  EXPECT_EQ(b.get_seconds(&sb), 2);
  EXPECT_EQ(sa, sb);
  EXPECT_GE(sa, 0.0);
  EXPECT_EQ(b.get_seconds(nullptr), 2);

  // The registry refuses long names: such a holder answers -1 to everything.
  const std::string long_name(481, 't');
  PellimarTimer refused(long_name.c_str());
  double untouched = 7;
  EXPECT_EQ(refused.start(), -1);
  EXPECT_EQ(refused.stop(), -1);
  EXPECT_EQ(refused.reset(), -1);
  EXPECT_EQ(refused.get_seconds(&untouched), -1);
  EXPECT_EQ(untouched, 7);
  PellimarTimer unnamed(nullptr);
  EXPECT_EQ(unnamed.start(), -1);
}

TEST_F(PlcppAce, ContainKeepsItsBlocksUntilDestroyed) {
  PellimarContain arena;
  ASSERT_NE(arena.at(), nullptr);
  auto* first = static_cast<char*>(arena.alloc(16));
  auto* second = static_cast<char*>(arena.alloc(100000));
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  std::fill(first, first + 16, 'a');
  std::fill(second, second + 100000, 'b');
  EXPECT_EQ(first[15], 'a');
  EXPECT_EQ(second[99999], 'b');
  EXPECT_EQ(arena.alloc(-1), nullptr);
}

}  // namespace

// The assess command over a real session: rules searching with the session's combinations.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>

#include "kernel/dare/model/dare_multi_query.h"
#include "kernel/dare/result/dare_result.h"
#include "kernel/dare/session/dare_session.h"
#include "kernel/dast/frame/dast_options.h"
#include "testing/assess_rules.h"
#include "testing/capture_reporter.h"
#include "testing/dare_session_fixture.h"
#include "testing/succeeded.h"
#include "testing/temp_dir.h"

namespace {

using dare_session_test::kNumBound;
using dare_session_test::make_session;
using dare_session_test::template_text;
using dare_test::current_rules;
using dare_test::rule_element;

const char kFilters[] = "<filters><filter name=\"all\"/></filters>";

// Returns a clone of a fixture session; an empty `rules` skips the loading, so the clone has no
// assess logic. Any setup failure gives nullptr, which the tests catch with ASSERT_TRUE before
// using the session.
std::unique_ptr<DastSession> with_rules(const TempDir& dir, const std::string& rules) {
  auto tmpl = make_session(template_text("(NAME&CITY&KEY)"));
  if (!tmpl) return nullptr;
  if (!rules.empty()) {
    const std::string path = dir.file("rules.xml");
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before load_assess_logic opens it by path.
    std::ofstream(path, std::ios::binary) << rules;
    CaptureReporter rep;
    if (tmpl->get_config().load_assess_logic(path.c_str(), &rep) < 0) {
      ADD_FAILURE() << rep.all();
      return nullptr;
    }
  }
  // The rules go into the template's configuration before the clone is taken; the template itself
  // is destroyed on return, so the tests work on the clone alone.
  return std::unique_ptr<DastSession>(tmpl->clone(false, nullptr));
}

// One misspelt value for each of the first three fields; the others stay unset. The size has to
// equal the session's field count, since a search refuses a query of another size.
std::unique_ptr<DareMultiQuery> misspelt() {
  auto q = std::make_unique<DareMultiQuery>(kNumBound + 1);
  const char* texts[] = {"mayre", "berlni", "alpah"};
  for (int i = 0; i < 3; ++i) {
    EXPECT_SETUP(q->set_query(i, texts[i]));
    EXPECT_SETUP(q->set_mode(i, DastOptions::APPROX));
  }
  return q;
}

// Record ids in result order, so records 7 and 3 give "7,3,". A null result gives the same empty
// string as one without suggestions.
std::string ids(const DastResult* r) {
  std::string out;
  for (int i = 0; r && i < r->get_num_suggs(); ++i)
    out += std::to_string(r->get_sugg(i)->get_record_id()) + ",";
  return out;
}

TEST(DastSessionAssess, WithoutRulesAnEmptyResultWithStatuses) {
  TempDir dir;
  auto s = with_rules(dir, "");
  ASSERT_TRUE(s);
  auto q = misspelt();
  std::unique_ptr<DastResult> r(s->assess(q.get()));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->get_num_suggs(), 0);
  EXPECT_EQ(r->get_num_fields(), s->get_config().get_num_fields());
  EXPECT_TRUE(r->get_field_status(0));
  EXPECT_EQ(s->get_config().get_result_type(), 1);
}

TEST(DastSessionAssess, RulesDecideOverTheSessionsSearch) {
  TempDir dir;
  // "many" stands first and asks for 999 records; the test expects it to be passed over and
  // "found", which has an empty acceptance, to decide.
  const std::string rules = current_rules(
      kFilters, rule_element("many",
                             "<input>default()</input><filter>all</filter>"
                             "<acceptance class=\"has_num_records\">999</acceptance>") +
                    rule_element("found",
                                 "<input>default()</input><filter>all</filter>"
                                 "<acceptance/><decision>match</decision>"));
  auto s = with_rules(dir, rules);
  ASSERT_TRUE(s);
  ASSERT_EQ(s->set_result_type(1), 1);
  auto q = misspelt();
  std::unique_ptr<DastResult> r(s->assess(q.get()));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->get_category(), DastResult::MATCH);
  EXPECT_STREQ(r->get_rule(), "found");
  // The same records as a plain search; the run asked for every part of them.
  auto plain = with_rules(dir, "");
  std::unique_ptr<DastResult> searched(plain->search(q.get(), 0, nullptr));
  ASSERT_TRUE(searched);
  // Two empty lists would compare equal below, so the plain search must find something first.
  ASSERT_GT(searched->get_num_suggs(), 0);
  EXPECT_EQ(ids(r.get()), ids(searched.get()));
  EXPECT_GT(r->get_sugg(0)->get_field_quality(0), 0) << "field qualities were built";
  EXPECT_EQ(s->get_config().get_result_type(), 1) << "restored after success";
}

TEST(DastSessionAssess, AFailedRunGivesNoneAndRestoresTheResultType) {
  TempDir dir;
  // A rule without input ends the run as a failure.
  const std::string rules = current_rules(
      kFilters,
      rule_element("open", "<filter>all</filter><acceptance/><decision>match</decision>"));
  auto s = with_rules(dir, rules);
  ASSERT_TRUE(s);
  // The first test reads 1 without setting a type; with 3, a run that merely fell back to that
  // value would not pass for a restored one.
  ASSERT_EQ(s->set_result_type(3), 3);
  auto q = misspelt();
  CaptureReporter rep;
  std::unique_ptr<DastResult> failed(s->assess(q.get(), &rep));
  EXPECT_EQ(failed, nullptr);
  EXPECT_EQ(s->get_config().get_result_type(), 3) << "restored after failure";
  // The session goes on.
  std::unique_ptr<DastResult> after(s->search(q.get(), 0, nullptr));
  EXPECT_TRUE(after);
}

}  // namespace

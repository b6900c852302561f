// Selecting by one field restricts the context under every logic shape, also where the field
// is not below any OR or NOT (a field reached only through ANDs is a group of its own).
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

#include "kernel/dare/model/dare_session_field.h"
#include "kernel/dare/session/dare_session.h"
#include "kernel/dast/frame/dast_options.h"
#include "testing/dare_session_fixture.h"

namespace {

using dare_session_test::ids_of;
using dare_session_test::make_session;
using dare_session_test::show;
using dare_session_test::template_text;

std::unique_ptr<DastSession> live(const std::string& logic) {
  auto tmpl = make_session(template_text(logic));
  if (!tmpl) return nullptr;
  return std::unique_ptr<DastSession>(tmpl->clone(false, nullptr));
}

TEST(DastSessionSelect, EveryLogicShapeRestrictsTheContextToTheFieldsRecords) {
  struct Case {
    const char* logic;
    const char* field;
    const char* query;
  };
  const Case cases[] = {
      {"(NAME&CITY&KEY)", "NAME", "mayer"},  {"(NAME&CITY&KEY)", "CITY", "berlin"},
      {"((NAME|KEY)&CITY)", "CITY", "bonn"}, {"((NAME|KEY)&CITY)", "NAME", "anna"},
      {"(NAME&(CITY&KEY))", "KEY", "alpha"}, {"NAME", "NAME", "bob"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.logic) + " " + c.field);
    auto s = live(c.logic);
    ASSERT_TRUE(s);
    ASSERT_EQ(s->update(c.field, c.query, DastOptions::APPROX, false, nullptr), 0);
    DareSessionField* f = s->get_config().get_session_field(c.field);
    const std::set<uint32_t> want = ids_of(f->get_unified(nullptr));
    ASSERT_FALSE(want.empty());
    ASSERT_EQ(s->select(c.field), 0);
    EXPECT_GT(f->event, 0);
    EXPECT_EQ(show(ids_of(&s->get_context().get_list())), show(want));
  }
}

}  // namespace

// Switching the session to a level of folded records and back: the context, the fields' base
// fields, the masks from names, and the steps it leaves for undo.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

#include "kernel/dare/model/dare_field.h"
#include "kernel/dare/model/dare_session_field.h"
#include "kernel/dare/result/dare_result.h"
#include "kernel/dare/session/dare_session.h"
#include "kernel/dast/field/dast_base.h"
#include "kernel/dast/frame/dast_options.h"
#include "testing/dare_session_fixture.h"

namespace {

using dare_session_test::ids_of;
using dare_session_test::make_session;
using dare_session_test::show;
using dare_session_test::template_text;

// Hands each test its own clone of one template session, which is built on first use and kept in a
// static; if that build fails, later calls return null as well. The tests switch a clone to the
// level folded by CITY and compare its base, record count, fields and context with what they were
// before. Record sets are turned into text with ids_of and show, so a set taken before a switch
// can be compared after it. A level is a bit mask over base fields, given directly, as an array of
// names or as one string joined with '&'.
std::unique_ptr<DastSession> live() {
  static std::unique_ptr<DastSession> tmpl = make_session(template_text("((NAME|KEY)&CITY)"));
  if (!tmpl) return nullptr;
  return std::unique_ptr<DastSession>(tmpl->clone(false, nullptr));
}

// Fields a level can fold by (CITY, base field 1).
constexpr uint64_t kCity = 0x2;

TEST(DastSessionAbstraction, MasksFromNames) {
  ASSERT_EQ(dare_session_test::fixture().rc, 0);
  // CITY is the only field that can fold here, so "all foldable fields" and kCity are the same
  // mask in the cases below.
  ASSERT_EQ(dare_session_test::base()->get_all_abstraction(), kCity);
  struct Case {
    const char* level;
    int rc;
    uint64_t mask;
  };
  // Fields that cannot fold are dropped as long as one that can remains: "NAME&CITY" gives kCity,
  // while "NAME" alone fails. An empty or null level stands for all foldable fields.
  const Case cases[] = {
      {"CITY", 0, kCity}, {"NAME&CITY", 0, kCity}, {"", 0, kCity},  {nullptr, 0, kCity},
      {"NAME", -1, 0},    {"NOPE&KEY", -1, 0},     {"CTRL", -1, 0},
  };
  for (const auto& c : cases) {
    // A new clone for each case, so the mask 0 after a refused level is the starting value and not
    // left from the case before.
    auto s = live();
    EXPECT_EQ(s->set_abstraction_level(c.level), c.rc) << (c.level ? c.level : "null");
    EXPECT_EQ(s->get_abstraction(), c.mask) << (c.level ? c.level : "null");
  }
  auto s = live();
  const char* names[] = {"KEY", "CITY"};
  EXPECT_EQ(s->get_config().get_abstraction_pattern(2, names), kCity);
  // The count limits what is read: with 1 only "KEY" is seen, and the pattern is 0.
  EXPECT_EQ(s->get_config().get_abstraction_pattern(1, names), 0u);
  EXPECT_EQ(s->get_config().get_abstraction_pattern(0, nullptr), kCity);
  EXPECT_EQ(s->get_abstraction(), 0u) << "computing a pattern applies nothing";
  EXPECT_EQ(s->set_abstraction(2, names), 0);
  EXPECT_EQ(s->get_abstraction(), kCity);
  EXPECT_EQ(s->set_abstraction(1, names), -1) << "KEY cannot fold";
  // A refused switch leaves the level set before in force.
  EXPECT_EQ(s->get_abstraction(), kCity);
  EXPECT_EQ(s->set_abstraction(0, nullptr), 0);
}

TEST(DastSessionAbstraction, TheSessionWorksOnTheLevelAndComesBack) {
  auto s = live();
  ASSERT_TRUE(s);
  const unsigned full = s->get_num_records();
  ASSERT_EQ(s->update("NAME", "mayer", DastOptions::APPROX, false, nullptr), 0);
  ASSERT_EQ(s->select("NAME"), 0);
  const std::string selected = show(ids_of(&s->get_context().get_list()));
  ASSERT_FALSE(selected.empty());
  // Made before the switch to have something to compare with. The session must end up on this very
  // object, so the base has to hand out the same view for the same mask.
  DastBaseRecall* view = dare_session_test::base()->make_abstract_copy(kCity);
  ASSERT_TRUE(view);
  ASSERT_EQ(s->set_abstraction(kCity), 0);
  EXPECT_EQ(s->get_base(), view);
  EXPECT_EQ(s->get_num_records(), static_cast<int>(view->get_num_records()));
  EXPECT_LT(s->get_num_records(), static_cast<int>(full));
  for (int i = 0; i < s->get_config().get_num_fields(); ++i) {
    const DareSessionField* f = s->get_config().get_session_field(i);
    if (f->is_control_field()) continue;
    const DareField* d = f->get_dare_field(0);
    // The field ids stay the same on the level; only the base field behind each must now be the
    // view's. One left pointing at the full base would read records that do not match the folded
    // ids.
    EXPECT_EQ(d->get_base_field(), view->get_field(d->get_base_field_id())) << f->get_name();
  }
  // The context holds the folded records of the selected ones.
  const std::string folded = show(ids_of(&s->get_context().get_list()));
  EXPECT_FALSE(folded.empty());
  EXPECT_NE(folded, selected);
  std::unique_ptr<DastResult> rows(s->get_row(nullptr, nullptr, -1, -1, false, kSortFirst));
  ASSERT_TRUE(rows);
  // One row comes back for each folded record in the context.
  EXPECT_EQ(rows->get_num_suggs(), static_cast<int>(s->get_context_size()));
  // The mask in force: only the stamp and the cached result.
  std::unique_ptr<DastResult> cached(s->suggest(0, nullptr, 0, -1, nullptr));
  // Counted after the suggest call, so that only what set_abstraction adds is measured: at most
  // one step.
  const int steps = s->get_history().count();
  EXPECT_EQ(s->set_abstraction(kCity), 0);
  EXPECT_FALSE(s->has_cached_result());
  EXPECT_EQ(show(ids_of(&s->get_context().get_list())), folded);
  EXPECT_LE(s->get_history().count(), steps + 1);
  // Back to the records: the selection as it was.
  ASSERT_EQ(s->clear_abstraction(), 0);
  EXPECT_EQ(s->get_abstraction(), 0u);
  EXPECT_EQ(s->get_base(), s->get_config().get_base());
  EXPECT_EQ(s->get_num_records(), static_cast<int>(full));
  // Compared with the ids chosen before folding. Getting back all the records behind the folded
  // ones would not be enough, as that set can be larger.
  EXPECT_EQ(show(ids_of(&s->get_context().get_list())), selected);
  // Undo takes the switch back, redo applies it again.
  std::unique_ptr<DastResult> undone(s->undo(false));
  // The last step was clear_abstraction, so undoing it puts the session back on the CITY level,
  // and the redo below leaves it again.
  EXPECT_EQ(s->get_abstraction(), kCity);
  std::unique_ptr<DastResult> redone(s->redo(false));
  EXPECT_EQ(s->get_abstraction(), 0u);
  EXPECT_EQ(show(ids_of(&s->get_context().get_list())), selected);
}

// Selecting on the level restricts to folded records, the same set whichever way it was made.
TEST(DastSessionAbstraction, SelectionsOnTheLevelAreFoldedRecords) {
  // One session selects and then folds, the other folds and then selects; both have to arrive at
  // the same context.
  auto before = live();
  auto after = live();
  ASSERT_TRUE(before && after);
  ASSERT_EQ(before->update("NAME", "mayer", DastOptions::APPROX, false, nullptr), 0);
  ASSERT_EQ(before->select("NAME"), 0);
  ASSERT_EQ(before->set_abstraction(kCity), 0);
  ASSERT_EQ(after->set_abstraction(kCity), 0);
  ASSERT_EQ(after->update("NAME", "mayer", DastOptions::APPROX, false, nullptr), 0);
  ASSERT_EQ(after->select("NAME"), 0);
  const std::set<uint32_t> folded = ids_of(&after->get_context().get_list());
  // Needed before the next check, since rbegin() of an empty set must not be dereferenced.
  ASSERT_FALSE(folded.empty());
  // Ids on the level count folded records from 0, so even the largest lies below their number. An
  // id of the full base could exceed it.
  EXPECT_LT(*folded.rbegin(), static_cast<uint32_t>(after->get_num_records()));
  EXPECT_EQ(show(folded), show(ids_of(&before->get_context().get_list())));
}

}  // namespace

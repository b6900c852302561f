// A session keeps its per-field results, which point into its base's id maps and access
// structures, from one search to the next. Every call that would replace those is refused while
// the session holds the base, with a reason and nothing changed; once the session is gone the
// same calls run.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "kernel/ace/ace_error.h"
#include "kernel/dare/model/dare_multi_query.h"
#include "kernel/dare/result/dare_result.h"
#include "kernel/dare/session/dare_session.h"
#include "kernel/dast/frame/dast_method.h"
#include "kernel/dast/frame/dast_options.h"
#include "testing/dare_session_fixture.h"
#include "testing/succeeded.h"

namespace {

// Size of the context and the number of suggestions of a few searches.
std::string searches(DastSession* s) {
  return dare_session_test::search_rounds(s);
}

std::unique_ptr<DastSession> session_on(DastBase* base) {
  auto s = std::make_unique<DastSession>(base, false);
  if (s->config_session(dare_session_test::template_text("(NAME&CITY)").c_str(), nullptr) < 0)
    return nullptr;
  return s;
}

// The loaded fixture base read again with its access files, as the fixture loads it.
int reload(const built_base::Built& b) {
  DastBase* base = b.loaded.get();
  if (base->load(b.base_file.c_str(), AceWrap::kMap, nullptr) < 0) return -1;
  for (int f = 0; f < base->get_num_fields(); ++f)
    if ((base->get_field_type(f) & SCANNABLE) &&
        base->load_field_access(base->get_field_name(f), b.access_file(f).c_str(), AceWrap::kMap,
                                nullptr) < 0)
      return -1;
  return 0;
}

struct Replacing {
  const char* call;
  std::function<int(DastBase*, const built_base::Built&)> run;
};

const Replacing kReplacing[] = {
    {"load",
     [](DastBase* base, const built_base::Built& b) {
       return base->load(b.base_file.c_str(), AceWrap::kMap, nullptr);
     }},
    {"read_with_magic",
     [](DastBase* base, const built_base::Built& b) {
       const std::string bytes = built_base::read_file(b.base_file);
       return base->read_with_magic(bytes.data(), static_cast<int64_t>(bytes.size()));
     }},
    {"make",
     [](DastBase* base, const built_base::Built& b) {
       return base->make(b.data_file.c_str(), "NONE", nullptr, nullptr, nullptr, nullptr);
     }},
    {"make_sorted",
     [](DastBase* base, const built_base::Built& b) {
       const char* files[] = {b.data_file.c_str()};
       return base->make_sorted(files, 1, nullptr, nullptr, nullptr);
     }},
    {"make_multi_table",
     [](DastBase* base, const built_base::Built& b) {
       return base->make_multi_table("NAME", 1, b.data_file.c_str(), 2, nullptr, nullptr, 0,
                                     b.data_file.c_str(), "NONE", nullptr, nullptr, nullptr);
     }},
    {"make_access",
     [](DastBase* base, const built_base::Built&) { return base->make_access(0, nullptr); }},
    {"make_all_access",
     [](DastBase* base, const built_base::Built&) { return base->make_all_access(nullptr); }},
    {"load_field_access",
     [](DastBase* base, const built_base::Built& b) {
       return base->load_field_access("NAME", b.access_file(0).c_str(), AceWrap::kMap, nullptr);
     }},
    {"make_detector",
     [](DastBase* base, const built_base::Built&) { return base->make_detector(0, nullptr); }},
    {"load_detector",
     [](DastBase* base, const built_base::Built& b) {
       return base->load_detector(0, b.access_file(0).c_str(), AceWrap::kMap, nullptr);
     }},
    {"load_detector_access",
     [](DastBase* base, const built_base::Built& b) {
       return base->load_detector_access("NAME", b.access_file(0).c_str(), AceWrap::kMap, nullptr);
     }},
    {"add_abstract",
     [](DastBase* base, const built_base::Built&) {
       const char* names[] = {"CITY"};
       return base->add_abstract(0, 1, names);
     }},
    {"assign",
     [](DastBase* base, const built_base::Built&) {
       return base->assign("CITY", "basic|changing|full|original", 0, nullptr, nullptr, nullptr,
                           nullptr, nullptr, nullptr, nullptr, nullptr, -1, nullptr, false);
     }},
    {"configure_field",
     [](DastBase* base, const built_base::Built&) {
       // Refused, the method stays the caller's.
       std::unique_ptr<DastBaseMethod> method(MagicConstructor<DastBaseMethod>::create("Edit"));
       return base->configure_field("CITY", method.get());
     }},
    {"configure_detector",
     [](DastBase* base, const built_base::Built&) { return base->configure_detector(0, nullptr); }},
    {"del_access", [](DastBase* base, const built_base::Built&) { return base->del_access(0); }},
    {"del_detector",
     [](DastBase* base, const built_base::Built&) { return base->del_detector(0); }},
};

}  // namespace

TEST(DareSessionReload, ReplacingCallsAreRefusedWhileASessionHoldsTheBase) {
  const built_base::Built b = dare_field_test::build_fixture();
  ASSERT_EQ(b.rc, 0);
  DastBase* base = b.loaded.get();
  auto session = session_on(base);
  ASSERT_TRUE(session);
  const std::string before = searches(session.get());
  ASSERT_EQ(before.find("failed"), std::string::npos) << before;
  ASSERT_NE(before, " 0:0 0:0 0:0");
  for (const Replacing& r : kReplacing) {
    SCOPED_TRACE(r.call);
    ace_clear_failure();
    EXPECT_EQ(r.run(base, b), -1);
    EXPECT_EQ(std::string(ace_failure_reason()),
              std::string(r.call) +
                  ": the base is shared by 1 session(s) or other holder(s), whose state points "
                  "into it; delete them first, or load into a new base");
    // Nothing changed: the session searches on as before (freed maps would show under ASan).
    EXPECT_EQ(searches(session.get()), before);
  }
  EXPECT_EQ(base->get_num_fields(), dare_field_test::kNumFields);
  // Once the session is gone the base is its owner's alone again and reads anew; a new session
  // answers as the first did.
  session.reset();
  ace_clear_failure();
  ASSERT_EQ(reload(b), 0) << ace_failure_message();
  session = session_on(base);
  ASSERT_TRUE(session);
  EXPECT_EQ(searches(session.get()), before);
}

TEST(DareSessionReload, ACloneOrTemplateHoldsTheBaseAsTheSessionDoes) {
  const built_base::Built b = dare_field_test::build_fixture();
  ASSERT_EQ(b.rc, 0);
  DastBase* base = b.loaded.get();
  auto tmpl = session_on(base);
  ASSERT_TRUE(tmpl);
  std::unique_ptr<DastSession> clone = tmpl->clone(false, nullptr);
  ASSERT_TRUE(clone);
  const std::string before = searches(clone.get());
  tmpl.reset();
  // The clone alone still holds it.
  ace_clear_failure();
  EXPECT_EQ(base->load(b.base_file.c_str(), AceWrap::kMap, nullptr), -1);
  EXPECT_NE(std::string(ace_failure_reason()).find("shared by 1 session"), std::string::npos);
  EXPECT_EQ(searches(clone.get()), before);
  clone.reset();
  EXPECT_EQ(reload(b), 0);
}

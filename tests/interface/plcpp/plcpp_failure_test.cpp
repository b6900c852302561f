// The reason a host reads after a refused call: what the kernel kept (or the public classes'
// own refusal) is the calling thread's failure of that call, and the next call clears it.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "interface/plcpp/pl_translate.h"
#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_wrap.h"
#include "kernel/dare/model/dare_multi_query.h"
#include "kernel/dare/result/dare_result.h"
#include "kernel/dare/session/dare_session.h"
#include "kernel/dast/field/dast_base.h"
#include "kernel/dast/frame/dast_options.h"
#include "pellimar/pl_ace.h"
#include "pellimar/pl_datamanager.h"
#include "pellimar/pl_error.h"
#include "pellimar/pl_ldb.h"
#include "pellimar/pl_manager.h"
#include "pellimar/pl_session.h"
#include "pellimar/pl_session_result.h"
#include "testing/people_data_set.h"

namespace {

// Swallows the library's text. A function is needed even so: a reporter built without a report
// callback holds nothing and answers -1 to set_as_default.
int quiet(const char*) {
  return 0;
}

// The order of the fields matters: data is built with the address of rep, so rep stands before it.
// Destruction runs backwards, so the session goes first and the run directory last, after
// everything that read files from it.
class PlcppFailure : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal assertion here keeps the test body from running, so the tests can take the loaded
    // data and the bound session for granted.
    ASSERT_EQ(people_data_set::write(&run), 0);
    path_ = run.path();
    ASSERT_EQ(rep.set_as_default(), 0);
    ASSERT_EQ(ldb.read_from_file("people.ldb", dir(), dir()), 3);
    ASSERT_EQ(data.load(&ldb, 0, dir(), 0, &mgr, nullptr), 0);
    ASSERT_EQ(mgr.get_session(mgr.create_session("default", 0), &session), 0);
  }
  // Takes the reporter out of the default's place while rep is still alive.
  void TearDown() override { rep.clear_default(); }
  // The pointer leads into path_, so it holds only while path_ is left unchanged after SetUp.
  const char* dir() const { return path_.c_str(); }

  RunDir run;
  std::string path_;
  PellimarReporter rep{quiet};
  PellimarManager mgr;
  PellimarLdbFile ldb;
  PellimarDataManager data{&rep};
  PellimarSession session;
};

// Each refused call leaves its cause, in the host's terms, as the thread's failure; the next
// successful call leaves none.
TEST_F(PlcppFailure, RefusedCallsLeaveTheirCauseUntilTheNextCall) {
  // Never passed to get_session, so its search is refused for the handle, although the queries and
  // modes are those of a search that succeeds elsewhere.
  PellimarSession unbound;
  PellimarSessionResult r;
  const char* q[] = {"John", "Doe", ""};
  const char* m[] = {"?", "?", "-"};
  PellimarLdbFile missing;
  PellimarLdbFile no_base;
  // The description itself is readable, so read_from_file succeeds; only the load, which follows
  // main_pld to a file that was not written, is refused.
  ASSERT_TRUE(run.write("nobase.ldb", "main_pld\tabsent.pld\nses\tdefault.ses\n"));
  ASSERT_GT(no_base.read_from_file("nobase.ldb", dir(), dir()), 0);
  // Takes the refused load, so that mgr, from which the session came, is not handed to it.
  PellimarManager other;
  // The answer and the failure's code are kept apart because they can differ: the missing base
  // file is answered with -18 while its failure carries -2.
  struct Case {
    const char* name;
    std::function<int()> call;
    int answer;
    int code;
    const char* reason;  // a part of the message
  };
  // The lambdas hold references to the locals above and to the fixture, so nothing is called until
  // the loop below runs them.
  const std::vector<Case> cases = {
      {"missing description", [&] { return missing.read_from_file("none.ldb", dir(), dir()); }, -1,
       -1, "Cannot open ldb file 'none.ldb'. File does not exist"},
      // The load answers its own code; the failure is the cause, the file that did not open.
      {"missing base file", [&] { return data.load(&no_base, 0, dir(), 0, &other, nullptr); }, -18,
       -2, "absent.pld': No such file or directory"},
      {"unknown session field", [&] { return session.select("NOSUCH"); }, -1, -1,
       "Unrecognized session field: NOSUCH"},
      {"unknown field in update", [&] { return session.update(nullptr, "NOSUCH", "x", "?"); }, -1,
       -1, "Unrecognized session field: NOSUCH"},
      {"unknown search mode", [&] { return session.update(nullptr, "FIRST", "x", "NOSUCHMODE"); },
       -1, -1, "Unknown search mode 'NOSUCHMODE'"},
      {"unknown template", [&] { return mgr.create_session("nosuch", 0); }, -2, -2,
       "Cannot instantiate session template 'nosuch': template could not be found"},
      {"unbound handle", [&] { return unbound.search(&r, 3, q, m, 0); }, -1, -1,
       "PellimarSession::search: the handle is bound to no session"},
      {"no result object", [&] { return session.get_row(nullptr, "1", nullptr, 0, -1, 0); }, -1, -1,
       "PellimarSession::get_row: a null argument"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.call(), c.answer);
    // Read before any other public call, since that call would clear the failure.
    const pellimar::Failure f = pellimar::last_failure();
    EXPECT_TRUE(f.failed());
    EXPECT_TRUE(f.reason) << f.message;
    EXPECT_EQ(f.code, c.code) << f.message;
    // A part is enough: the base file's message, for one, quotes a name of which only the end,
    // "absent.pld'", is the same in every run.
    EXPECT_NE(f.message.find(c.reason), std::string::npos) << f.message;
    // Reading it changes nothing.
    EXPECT_EQ(pellimar::last_failure().message, f.message);
    // Also shows that the session still works after each refusal, the refused load on its own data
    // manager included.
    EXPECT_EQ(session.select("FIRST"), 0);
    EXPECT_FALSE(pellimar::last_failure().failed()) << pellimar::last_failure().message;
    EXPECT_EQ(pellimar::last_failure().code, 0);
  }
}

// A host holding the kernel's classes cannot replace a base under a session: the call is
// refused with the kernel's reason (read as the public classes read a failure), and the
// session answers as before.
TEST_F(PlcppFailure, ABaseIsNotReplacedUnderItsSession) {
  const std::string pld = path_ + "/people.pld";
  DastBase* base = new DastBase();
  // A failed ASSERT returns from the test at once, so the base needs a guard that calls destroy().
  // It is declared before kernel_session, and so runs after the session that points into the base
  // is gone.
  struct Release {
    DastBase* b;
    ~Release() { b->destroy(); }
  } release{base};
  ASSERT_EQ(base->load(pld.c_str(), AceWrap::kMap, nullptr), 0);
  // The accesses must be loaded before the session exists; afterwards the same call is refused, as
  // the third case below shows.
  for (const char* field : {"ID", "FIRST", "LAST", "CITY"})
    ASSERT_EQ(base->load_field_access(field, (path_ + "/people." + field + ".tera.bin").c_str(),
                                      AceWrap::kMap, nullptr),
              0);
  auto kernel_session = std::make_unique<DastSession>(base, false);
  ASSERT_EQ(kernel_session->config_session(people_data_set::kTemplate, nullptr), 0);
  // Sums up a search as "<context size>:<suggestions>". The two error texts hold no colon, which
  // lets the check below tell them from an answer.
  auto answer = [&] {
    DareMultiQuery q(3);
    const char* queries[] = {"Jonh", "Doe", "Berlin"};
    for (int i = 0; i < 3; ++i)
      if (q.set_query(i, queries[i]) < 0 || q.set_mode(i, DastOptions::APPROX) < 0)
        return std::string("no query");
    // The result is freed when the lambda returns, so none is alive when the refused calls count
    // the base's holders.
    std::unique_ptr<DastResult> r(kernel_session->search(&q, 0, nullptr));
    if (!r) return std::string("failed");
    return std::to_string(r->get_size_context()) + ":" + std::to_string(r->get_num_suggs());
  };
  const std::string before = answer();
  ASSERT_NE(before.find(':'), std::string::npos) << before;
  // An answer such as "3:0" would be cut to ":0" and fail here: comparing empty results later
  // would prove little.
  ASSERT_NE(before.substr(before.find(':')), ":0") << before;
  // The names are more than labels: each is also the start of the expected message, as in "load:
  // the base is shared by 1 session(s)".
  const std::vector<std::pair<const char*, std::function<int()>>> calls = {
      {"load", [&] { return base->load(pld.c_str(), AceWrap::kMap, nullptr); }},
      {"make_all_access", [&] { return base->make_all_access(nullptr); }},
      {"load_field_access",
       [&] {
         return base->load_field_access("FIRST", (path_ + "/people.FIRST.tera.bin").c_str(),
                                        AceWrap::kMap, nullptr);
       }},
  };
  for (const auto& [name, call] : calls) {
    SCOPED_TRACE(name);
    // These calls go straight to the kernel, without a public call to clear first, so an earlier
    // round's failure could otherwise pass for this one's.
    ace_clear_failure();
    EXPECT_EQ(call(), -1);
    const pellimar::Failure f = pellimar::last_failure();
    EXPECT_TRUE(f.reason) << f.message;
    EXPECT_EQ(f.code, -1);
    EXPECT_EQ(f.message, std::string(name) +
                             ": the base is shared by 1 session(s) or other holder(s), whose "
                             "state points into it; delete them first, or load into a new base");
    EXPECT_EQ(answer(), before);
  }
  // With the only session gone the load refused above succeeds with the same arguments, so it was
  // the holder that stood in its way.
  kernel_session.reset();
  EXPECT_EQ(base->load(pld.c_str(), AceWrap::kMap, nullptr), 0);
}

// Every public call clears a failure left before it, also when it answers without kernel work:
// a host reads the failure of the call it made last, never an older one.
TEST_F(PlcppFailure, EveryPublicCallStartsWithoutAFailure) {
  PellimarSessionResult r;
  const char* q[] = {"John", "Doe", ""};
  const char* m[] = {"?", "?", "-"};
  PellimarTimer timer("plcpp failure");
  PellimarContain arena;
  const char** names = nullptr;
  // The answers are dropped, as only the failure state counts. The arguments are ones that leave
  // no failure of their own, which would look like the old one staying.
  const std::vector<std::pair<const char*, std::function<void()>>> calls = {
      {"pl_trace_on", [] { (void)pl_trace_on("PLCPP_FAILURE", 0); }},
      {"PellimarReporter::set_as_default", [&] { (void)rep.set_as_default(); }},
      {"PellimarTimer::start", [&] { (void)timer.start(); }},
      {"PellimarTimer::get_seconds", [&] { (void)timer.get_seconds(nullptr); }},
      {"PellimarContain::alloc", [&] { (void)arena.alloc(8); }},
      {"PellimarLdbFile::get_main_pld", [&] { (void)ldb.get_main_pld(); }},
      {"PellimarLdbFile::get_file_list", [&] { (void)ldb.get_file_list(nullptr); }},
      {"PellimarDataManager::get_num_records", [&] { (void)data.get_num_records(); }},
      {"PellimarDataManager::maintenance", [&] { (void)data.maintenance(); }},
      {"PellimarManager::get_num_sessions", [&] { (void)mgr.get_num_sessions(); }},
      {"PellimarManager::get_template_names", [&] { (void)mgr.get_template_names(&names); }},
      {"PellimarSession::get_num_fields", [&] { (void)session.get_num_fields(); }},
      {"PellimarSession::get_field_index", [&] { (void)session.get_field_index("LAST"); }},
      {"PellimarSession::is_bound", [&] { (void)session.is_bound(); }},
      {"PellimarSession::set_result_type", [&] { (void)session.set_result_type(1); }},
      {"PellimarSession::search", [&] { (void)session.search(&r, 3, q, m, 0); }},
      {"PellimarSession::suggest", [&] { (void)session.suggest(&r, 0, nullptr); }},
      {"PellimarSession::get_row", [&] { (void)session.get_row(&r, "1", nullptr, 0, -1, 0); }},
  };
  for (const auto& [name, call] : calls) {
    SCOPED_TRACE(name);
    (void)ace_note_failure(-7, "an older failure");
    // Makes sure the planted failure can be seen; without it the check after the call would pass
    // even if nothing had been cleared.
    ASSERT_TRUE(pellimar::last_failure().failed());
    call();
    EXPECT_FALSE(pellimar::last_failure().failed()) << pellimar::last_failure().message;
  }
}

// A public call made within another (a script calling back, one public call using another)
// leaves the outer call's cause alone; the outermost starts afresh.
TEST_F(PlcppFailure, InnerCallsLeaveTheOuterCallsCause) {
  {
    // Stands for a public call in progress until the closing brace. The cause is noted after it is
    // built, because an outermost call clears what was there before.
    const PlCall outer;
    (void)ace_note_failure(-3, "the outer call's cause");
    EXPECT_EQ(session.get_num_fields(), 3);
    // A refused inner call still gives its answer, but its reason does not replace the outer one:
    // the code read next is -3, not -1.
    EXPECT_EQ(session.select("NOSUCH"), -1);
    const pellimar::Failure f = pellimar::last_failure();
    EXPECT_EQ(f.code, -3);
    EXPECT_EQ(f.message, "the outer call's cause");
  }
  // The same call is now the outermost, so its own reason is kept.
  EXPECT_EQ(session.select("NOSUCH"), -1);
  EXPECT_NE(pellimar::last_failure().message.find("NOSUCH"), std::string::npos);
}

// Each thread reads its own calls' failure.
TEST_F(PlcppFailure, ThreadsKeepTheirOwnFailure) {
  EXPECT_EQ(session.select("NOSUCH"), -1);
  std::string seen = "unset";
  // Joined within the same statement, so seen is written before it is read below and needs no
  // lock.
  std::thread([&] {
    seen = pellimar::last_failure().message;
    PellimarLdbFile missing;
    (void)missing.read_from_file("other.ldb", nullptr, nullptr);
  }).join();
  // The new thread had made no call yet, so it reads an empty message although the main thread's
  // failure is set.
  EXPECT_EQ(seen, "");
  // The read attempted in the other thread after that has left this thread's reason as it was.
  EXPECT_NE(pellimar::last_failure().message.find("Unrecognized session field: NOSUCH"),
            std::string::npos);
}

}  // namespace

// The load description, the data manager and the session manager as a host drives them, over a
// small data set written into a run directory; and the binding of session handles, which never
// reach a session its manager has destroyed.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "pellimar/pl_ace.h"
#include "pellimar/pl_datamanager.h"
#include "pellimar/pl_error.h"
#include "pellimar/pl_ldb.h"
#include "pellimar/pl_manager.h"
#include "pellimar/pl_session.h"
#include "pellimar/pl_session_result.h"
#include "testing/people_data_set.h"

namespace {

std::string& captured() {
  static std::string text;
  return text;
}
int capture(const char* text) {
  captured() += text;
  captured() += '\n';
  return 0;
}

class PlcppManager : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(people_data_set::write(&run), 0);
    captured().clear();
    ASSERT_EQ(rep.set_as_default(), 0);
  }
  // A description read and loaded into `mgr`; the load's result.
  int load(PellimarLdbFile* ldb, PellimarManager* mgr, PellimarDataManager* data) {
    if (ldb->read_from_file("people.ldb", dir().c_str(), dir().c_str()) <= 0) return -100;
    return data->load(ldb, 0, dir().c_str(), 0, mgr, nullptr);
  }
  std::string dir() const { return run.path(); }

  RunDir run;
  PellimarReporter rep{capture};
};

TEST_F(PlcppManager, LoadsTheDescriptionAndCreatesSessionsByTemplateName) {
  PellimarManager mgr;
  PellimarLdbFile ldb;
  PellimarDataManager data(&rep);
  ASSERT_EQ(load(&ldb, &mgr, &data), 0) << captured();
  EXPECT_NE(captured().find("Loading ldb file"), std::string::npos) << captured();
  EXPECT_NE(captured().find("Successfully loaded"), std::string::npos) << captured();
  EXPECT_EQ(data.has_recall_base(), 1);
  EXPECT_EQ(data.get_num_records(), 40);
  EXPECT_NE(data.get_base_encoding(), nullptr);
  EXPECT_EQ(data.has_instant_loaded(), 0);
  EXPECT_EQ(data.check_instant_consistency(), 1);

  const char** names = nullptr;
  ASSERT_EQ(mgr.get_template_names(&names), 1);
  EXPECT_STREQ(names[0], "default");

  const int id = mgr.create_session("default", 0);
  ASSERT_GT(id, 0);
  EXPECT_EQ(mgr.get_num_sessions(), 1);
  PellimarSession s;
  EXPECT_EQ(s.is_bound(), 0);
  ASSERT_EQ(mgr.get_session(id, &s), 0);
  EXPECT_EQ(s.is_bound(), 1);
  EXPECT_NE(s.get_session(), nullptr);
}

TEST_F(PlcppManager, DescriptionGettersAndRefusals) {
  PellimarLdbFile ldb;
  EXPECT_EQ(ldb.get_ldb(), nullptr);
  EXPECT_EQ(ldb.get_main_pld(), nullptr);
  ASSERT_EQ(ldb.read_from_file("people.ldb", dir().c_str(), dir().c_str()), 3);
  EXPECT_STREQ(ldb.get_ldb(), "people.ldb");
  EXPECT_STREQ(ldb.get_main_pld(), "people.pld");
  EXPECT_EQ(ldb.get_num_sss_files(), 0);
  EXPECT_EQ(ldb.get_sss_file(-1), nullptr);
  EXPECT_EQ(ldb.get_sss_file(0), nullptr);
  EXPECT_EQ(ldb.get_num_sss_dependencies(), 0);
  EXPECT_EQ(ldb.get_sss_dependencies(), nullptr);

  const char** first = nullptr;
  const char** second = nullptr;
  const int n = ldb.get_file_list(&first);
  ASSERT_EQ(n, 7);  // the description, the base, four field files, the template
  EXPECT_EQ(ldb.get_file_list(&second), n);
  EXPECT_EQ(first, second);
  const std::vector<std::string> files(first, first + n);
  EXPECT_NE(files[0].find("people.ldb"), std::string::npos);
  EXPECT_NE(files[1].find("people.pld"), std::string::npos);
  EXPECT_NE(files[6].find("default.ses"), std::string::npos);

  // Read once only.
  EXPECT_EQ(ldb.read_from_file("people.ldb", dir().c_str(), dir().c_str()), -1);
  PellimarLdbFile missing;
  captured().clear();
  EXPECT_EQ(missing.read_from_file("absent.ldb", dir().c_str(), dir().c_str()), -1);
  EXPECT_NE(captured().find("Cannot open ldb file"), std::string::npos) << captured();
}

TEST_F(PlcppManager, ManagerAndDataManagerFailuresAsATable) {
  PellimarManager empty;
  captured().clear();
  EXPECT_EQ(empty.create_session(nullptr, 0), -1);
  EXPECT_EQ(empty.create_session("default", 0), -1);
  EXPECT_NE(captured().find("Cannot instantiate session template 'default': no sessions "
                            "configured"),
            std::string::npos)
      << captured();

  PellimarManager mgr;
  PellimarLdbFile ldb;
  PellimarDataManager data(&rep);
  EXPECT_EQ(data.load(&ldb, 0, dir().c_str(), 0, nullptr, nullptr), -1);  // no manager
  ASSERT_EQ(load(&ldb, &mgr, &data), 0) << captured();
  captured().clear();
  EXPECT_EQ(mgr.create_session("nosuch", 0), -2);
  EXPECT_NE(captured().find("Cannot instantiate session template 'nosuch': template could not "
                            "be found"),
            std::string::npos)
      << captured();
  EXPECT_EQ(mgr.create_session(nullptr, 1), -1);
  EXPECT_EQ(mgr.get_num_sessions(), 0);

  PellimarSession s;
  EXPECT_EQ(mgr.get_session(12345, &s), -1);
  EXPECT_EQ(s.is_bound(), 0);
  EXPECT_EQ(mgr.get_session(12345, nullptr), -1);
  EXPECT_EQ(mgr.destroy_timedout_sessions(0), 0);

  // A description without a main data file.
  ASSERT_TRUE(run.write("bare.ldb", "ses\tdefault.ses\n"));
  PellimarLdbFile bare;
  ASSERT_GT(bare.read_from_file("bare.ldb", dir().c_str(), dir().c_str()), 0);
  PellimarManager other;
  EXPECT_EQ(data.load(&bare, 0, dir().c_str(), 0, &other, nullptr), -11);
  EXPECT_EQ(data.lock(&bare, 0, dir().c_str()), -11);
  EXPECT_EQ(data.unlock(&bare, dir().c_str()), -11);

  PellimarContain arena;
  EXPECT_EQ(
      data.diff("p1\tx\ty\tz\n", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
      -1);
  int micros = -1, applied = -1, warnings = -1;
  uint64_t memory = 7;
  const char* wtext = nullptr;
  const char* etext = nullptr;
  // Without an instant-update extension the kernel refuses the lines.
  EXPECT_LT(
      data.diff("p1\tx\ty\tz\n", &micros, &memory, &applied, &warnings, &wtext, &etext, &arena), 0);
}

TEST_F(PlcppManager, LockedBaseOutlivesMaintenanceUntilTheLastUnlock) {
  PellimarManager mgr;
  PellimarLdbFile ldb;
  PellimarDataManager data(&rep);
  ASSERT_EQ(load(&ldb, &mgr, &data), 0) << captured();
  ASSERT_EQ(data.lock(&ldb, 0, dir().c_str()), 0);
  ASSERT_EQ(data.lock(&ldb, 0, dir().c_str()), 0);
  ASSERT_EQ(data.unlock(&ldb, dir().c_str()), 0);
  EXPECT_EQ(data.maintenance(), 0);
  EXPECT_EQ(data.has_recall_base(), 1);
  EXPECT_EQ(data.get_num_records(), 40);
  ASSERT_EQ(data.unlock(&ldb, dir().c_str()), 0);
  EXPECT_EQ(data.maintenance(), 0);
}

TEST_F(PlcppManager, UnlockWithoutLockIsRefusedAndChangesNothing) {
  // Under ASan a refused unlock that still dropped a reference frees the base that the recall
  // base holds: maintenance, a search or the manager's end then reads freed memory.
  struct Case {
    const char* what;
    int locks;    // taken first
    int unlocks;  // then, each answering 0 while a lock is left and -1 after
  };
  const Case cases[] = {{"never locked", 0, 2}, {"locked once", 1, 3}, {"locked twice", 2, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PellimarManager mgr;
    PellimarLdbFile ldb;
    PellimarDataManager data(&rep);
    ASSERT_EQ(load(&ldb, &mgr, &data), 0) << captured();
    for (int i = 0; i < c.locks; ++i) ASSERT_EQ(data.lock(&ldb, 0, dir().c_str()), 0);
    for (int i = 0; i < c.unlocks; ++i) {
      captured().clear();
      EXPECT_EQ(data.unlock(&ldb, dir().c_str()), i < c.locks ? 0 : -1) << "unlock " << i;
      if (i >= c.locks) {
        EXPECT_NE(captured().find("cannot be unlocked"), std::string::npos) << captured();
        // The reason is the host's too, not only the log's.
        EXPECT_NE(pellimar::last_failure().message.find("cannot be unlocked: no lock holds it"),
                  std::string::npos)
            << pellimar::last_failure().message;
      }
      EXPECT_EQ(data.maintenance(), 0);
      EXPECT_EQ(data.has_recall_base(), 1);
      EXPECT_EQ(data.get_num_records(), 40);
    }
    PellimarSession s;
    ASSERT_EQ(mgr.get_session(mgr.create_session("default", 0), &s), 0);
    PellimarSessionResult r;
    const char* queries[] = {"John", "Doe", ""};
    const char* modes[] = {"APPROX", "APPROX", "EMPTY"};
    ASSERT_EQ(s.search(&r, 3, queries, modes, 0), 1);
    EXPECT_GT(r.get_num_suggs(), 0);
  }
}

TEST_F(PlcppManager, LocksLeftByTheHostGoWithTheDataManager) {
  // LSan reports the base that an unlocked lock would keep.
  PellimarManager mgr;
  PellimarLdbFile ldb;
  {
    PellimarDataManager data(&rep);
    ASSERT_EQ(load(&ldb, &mgr, &data), 0) << captured();
    ASSERT_EQ(data.lock(&ldb, 0, dir().c_str()), 0);
    ASSERT_EQ(data.lock(&ldb, 0, dir().c_str()), 0);
    mgr.clean_all_templates();
  }
}

namespace {
std::string& second_lines() {
  static std::string text;
  return text;
}
int capture_second(const char* text) {
  second_lines() += text;
  return 0;
}
}  // namespace

TEST_F(PlcppManager, DataManagerReportsToTheHoldersCurrentReporter) {
  // Under ASan a data manager that kept the first reporter calls it after `init` freed it.
  PellimarReporter holder(capture);
  PellimarManager mgr;
  PellimarLdbFile ldb;
  PellimarDataManager data(&holder);
  ASSERT_EQ(load(&ldb, &mgr, &data), 0) << captured();
  second_lines().clear();
  ASSERT_EQ(holder.init(capture_second), 0);  // the first reporter is deleted here
  ASSERT_EQ(data.lock(&ldb, 0, dir().c_str()), 0);
  EXPECT_NE(second_lines().find("Successfully locked file"), std::string::npos) << second_lines();
  ASSERT_EQ(data.unlock(&ldb, dir().c_str()), 0);
  PellimarLdbFile again;
  ASSERT_GT(again.read_from_file("people.ldb", dir().c_str(), dir().c_str()), 0);
  ASSERT_EQ(data.load(&again, 0, dir().c_str(), 0, &mgr, nullptr), 0);
  EXPECT_NE(second_lines().find("Successfully loaded"), std::string::npos) << second_lines();
  // A holder left without a reporter: the lines go to the process default.
  EXPECT_EQ(holder.init(nullptr), -1);
  captured().clear();
  ASSERT_EQ(data.lock(&ldb, 0, dir().c_str()), 0);
  EXPECT_NE(captured().find("Successfully locked file"), std::string::npos) << captured();
  ASSERT_EQ(data.unlock(&ldb, dir().c_str()), 0);
}

TEST_F(PlcppManager, ManagersHandlesAndDataManagersMove) {
  static_assert(std::is_nothrow_move_constructible_v<PellimarSession>);
  PellimarManager first;
  PellimarLdbFile ldb;
  PellimarDataManager loading(&rep);
  ASSERT_EQ(load(&ldb, &first, &loading), 0) << captured();
  PellimarDataManager data(std::move(loading));
  EXPECT_EQ(data.get_num_records(), 40);
  EXPECT_EQ(loading.get_num_records(), 0);  // NOLINT(bugprone-use-after-move): as new
  const int id = first.create_session("default", 0);
  PellimarSession s;
  ASSERT_EQ(first.get_session(id, &s), 0);

  // Handles in a container follow their moves; the moved-from one is unbound.
  std::vector<PellimarSession> handles;
  handles.push_back(std::move(s));
  EXPECT_EQ(s.is_bound(), 0);                           // NOLINT(bugprone-use-after-move)
  for (int i = 0; i < 10; ++i) handles.emplace_back();  // grown: the bound one moves again
  EXPECT_EQ(handles[0].is_bound(), 1);
  EXPECT_EQ(handles[0].get_num_fields(), 3);

  // The manager moves with its sessions; its handles point at the new one, and when that goes
  // they are unbound (under ASan a handle left pointing at the old one reads freed memory).
  auto moved = std::make_unique<PellimarManager>(std::move(first));
  EXPECT_EQ(first.get_num_sessions(), 0);  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(moved->get_num_sessions(), 1);
  EXPECT_EQ(handles[0].is_bound(), 1);
  PellimarSession other;
  ASSERT_EQ(moved->get_session(id, &other), 0);
  moved.reset();
  EXPECT_EQ(handles[0].is_bound(), 0);
  EXPECT_EQ(other.is_bound(), 0);
  handles.clear();
}

TEST_F(PlcppManager, HandlesNeverReachADestroyedSession) {
  // Under ASan a handle that kept the raw session would read freed memory here.
  PellimarManager mgr;
  PellimarLdbFile ldb;
  PellimarDataManager data(&rep);
  ASSERT_EQ(load(&ldb, &mgr, &data), 0) << captured();
  const int a = mgr.create_session("default", 0);
  const int b = mgr.create_session("default", 0);
  ASSERT_GT(a, 0);
  ASSERT_GT(b, 0);
  PellimarSession sa, sb, again;
  ASSERT_EQ(mgr.get_session(a, &sa), 0);
  ASSERT_EQ(mgr.get_session(b, &sb), 0);
  ASSERT_EQ(mgr.get_session(a, &again), 0);

  // A copy is the handle's own and survives its source's destruction.
  PellimarSession copy(&sa);
  EXPECT_EQ(copy.is_bound(), 1);
  EXPECT_NE(copy.get_session(), sa.get_session());

  ASSERT_EQ(mgr.destroy_session(a), 0);
  EXPECT_EQ(sa.is_bound(), 0);
  EXPECT_EQ(sa.get_session(), nullptr);
  EXPECT_EQ(again.is_bound(), 0);
  EXPECT_EQ(sb.is_bound(), 1);
  EXPECT_EQ(copy.is_bound(), 1);

  // Expired: every session idle longer than 1 ms (idle times are kept in whole seconds).
  const int c = mgr.create_session("default", 0);
  ASSERT_GT(c, 0);
  PellimarSession sc;
  ASSERT_EQ(mgr.get_session(c, &sc), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  ASSERT_EQ(mgr.destroy_timedout_sessions(1), 0);
  EXPECT_EQ(sb.is_bound(), 0);
  EXPECT_EQ(sc.is_bound(), 0);
  EXPECT_EQ(copy.is_bound(), 1);

  // An unbound handle copies to an unbound handle; rebinding a copy deletes it (LSan).
  PellimarSession none(&sa);
  EXPECT_EQ(none.is_bound(), 0);
  const int d = mgr.create_session("default", 0);
  ASSERT_EQ(mgr.get_session(d, &copy), 0);
  EXPECT_EQ(copy.is_bound(), 1);
  EXPECT_EQ(copy.clean(), 0);
  EXPECT_EQ(copy.is_bound(), 0);
}

TEST_F(PlcppManager, HandlesOutliveTheirManagerUnbound) {
  PellimarSession s;
  PellimarLdbFile ldb;
  PellimarDataManager data(&rep);
  {
    PellimarManager mgr;
    ASSERT_EQ(load(&ldb, &mgr, &data), 0) << captured();
    const int id = mgr.create_session("default", 0);
    ASSERT_EQ(mgr.get_session(id, &s), 0);
  }
  EXPECT_EQ(s.is_bound(), 0);
  EXPECT_EQ(s.clean(), 0);
}

}  // namespace

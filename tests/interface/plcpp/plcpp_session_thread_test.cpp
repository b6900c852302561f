// Sessions of one manager on threads of their own, as a served host runs them: each thread
// creates its session, binds its own handle and searches, while another thread expires idle
// sessions and counts them. Every call on a handle touches the manager's ring of last use, so
// under ThreadSanitizer an unguarded ring is reported here; under ASan a ring torn by two
// threads reads freed or wrong links, and the answers are compared with one thread's.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "pellimar/pl_ace.h"
#include "pellimar/pl_datamanager.h"
#include "pellimar/pl_ldb.h"
#include "pellimar/pl_manager.h"
#include "pellimar/pl_session.h"
#include "pellimar/pl_session_result.h"
#include "testing/people_data_set.h"

namespace {

std::mutex lines_lock;
std::string lines;

// The library's lines arrive from every thread.
int collect(const char* text) {
  std::lock_guard<std::mutex> hold(lines_lock);
  lines += text;
  return 0;
}

struct Query {
  const char* first;
  const char* last;
};
const Query kQueries[] = {{"John", "Doe"},    {"Ana", "Miler"},   {"Petr", "Schmid"},
                          {"Maria", "Novak"}, {"Lukas", "Keler"}, {"Sofia", "Brwn"}};

// The best record of each query, searched `rounds` times through `handle`; -2 for a search that
// did not answer 1.
std::vector<int> search_all(PellimarSession* handle, int rounds) {
  std::vector<int> best;
  PellimarSessionResult r;
  const char* modes[] = {"APPROX", "APPROX", "EMPTY"};
  for (int round = 0; round < rounds; ++round)
    for (const Query& q : kQueries) {
      const char* queries[] = {q.first, q.last, ""};
      if (handle->search(&r, 3, queries, modes, 0) != 1) {
        best.push_back(-2);
        continue;
      }
      best.push_back(PellimarSuggestion(&r).get_idx());
    }
  return best;
}

TEST(PlcppSessionThreads, SessionsOfOneManagerServeTwoThreadsAtOnce) {
  // No pl_init: its timer calibration is process-wide, and this program times other threads.
  RunDir run;
  ASSERT_EQ(people_data_set::write(&run), 0);
  PellimarReporter rep(collect);
  ASSERT_EQ(rep.set_as_default(), 0);
  PellimarManager mgr;
  PellimarLdbFile ldb;
  PellimarDataManager data(&rep);
  ASSERT_GT(ldb.read_from_file("people.ldb", run.path().c_str(), run.path().c_str()), 0);
  ASSERT_EQ(data.load(&ldb, 0, run.path().c_str(), 0, &mgr, nullptr), 0) << lines;

  constexpr int kRounds = 8;
  std::vector<int> expected;
  {
    PellimarSession alone;
    ASSERT_EQ(mgr.get_session(mgr.create_session("default", 0), &alone), 0);
    expected = search_all(&alone, kRounds);
  }
  ASSERT_NE(expected.front(), -2);

  std::atomic<bool> done{false};
  std::vector<int> answers[2];
  int bound[2] = {-1, -1};
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t)
    threads.emplace_back([&, t] {
      PellimarSession mine;
      const int id = mgr.create_session("default", 0);
      bound[t] = mgr.get_session(id, &mine);
      if (bound[t] != 0) return;
      answers[t] = search_all(&mine, kRounds);
      (void)mgr.destroy_session(id);
    });
  // The expiry walks the ring the searches touch; nothing is idle long enough to go.
  std::thread expiry([&] {
    while (!done.load()) {
      (void)mgr.destroy_timedout_sessions(60 * 60 * 1000);
      (void)mgr.get_num_sessions();
    }
  });
  for (std::thread& t : threads) t.join();
  done = true;
  expiry.join();

  for (int t = 0; t < 2; ++t) {
    ASSERT_EQ(bound[t], 0) << "thread " << t;
    EXPECT_EQ(answers[t], expected) << "thread " << t;
  }
  EXPECT_EQ(mgr.get_num_sessions(), 1);  // the one made before the threads
  rep.clear_default();
}

}  // namespace

#include "support/vesk/vesk_thread_pool.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_thread.h"
#include "support/vesk/vesk_log.h"
#include "testing/eventually.h"
#include "testing/process_log.h"
#include "testing/read_text.h"
#include "testing/succeeded.h"
#include "testing/temp_dir.h"

using State = VeskThreadControl::VeskThreadState;

namespace {

struct Job {
  std::atomic<int> runs{0};
  std::atomic<bool> hold{false};  // the job waits while set
  std::atomic<int> registered{-1};
  std::atomic<pthread_t> thread{};
};
int run_job(void* arg) {
  auto* job = static_cast<Job*>(arg);
  job->registered = ace_num_threads();
  job->thread = pthread_self();
  while (job->hold) usleep(1000);
  ++job->runs;
  return 0;
}
int throw_ace(void*) {
  throw AceException("Bad chunk", "record %d", 17);
}
int throw_other(void*) {
  throw std::string("odd");
}

std::atomic<int> exits{0};
int count_exit(void*) {
  ++exits;
  return 0;
}

class PoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(VeskLog::instance()->init(logs.file("process.log").c_str(), 0), 0);
    exits = 0;
  }
  void TearDown() override {
    drain(pool);
    reset_process_log();
  }
  // Stops every idle worker and frees them all, without cancelling anything.
  static void drain(VeskThreadPool& pool) {
    ASSERT_TRUE(eventually([&] {
      pool.clean(-1.0);
      return pool.size() == 0;
    }));
  }
  std::string log_text() const { return read_text(logs.file("process.log")); }
  // A worker of `pool` that has run one job and is idle again.
  VeskThreadControl* idle_worker(Job* job) {
    VeskThreadControl* worker = pool.create_worker(count_exit, nullptr);
    EXPECT_EQ(worker->dispatch(run_job, job), 0);
    EXPECT_TRUE(eventually([&] { return job->runs > 0 && worker->idle_seconds() > 0; }));
    return worker;
  }

  TempDir logs;
  VeskThreadPool pool;
};

}  // namespace

TEST_F(PoolTest, SetStateFollowsTheTransitionTable) {
  const State R = State::RUNNING, S = State::STOP_REQUESTED, T = State::RETURNING,
              X = State::TERMINATED;
  const State currents[] = {R, S, T, X};
  struct Row {
    int requested;
    State result[4];  // for current RUNNING, STOP_REQUESTED, RETURNING, TERMINATED
  };
  const Row rows[] = {{R, {R, S, R, X}},
                      {S, {S, S, X, X}},
                      {T, {T, X, T, X}},
                      {X, {X, X, X, X}},
                      {9, {R, S, T, X}}};
  for (const auto& row : rows) {
    for (int i = 0; i < 4; ++i) {
      // The worker's thread is inside a held job meanwhile, so only the table moves the state.
      Job job;
      job.hold = true;
      VeskThreadControl worker(nullptr, nullptr, nullptr);
      ASSERT_EQ(worker.dispatch(run_job, &job), 0);
      ASSERT_TRUE(eventually([&] { return job.registered >= 0; }));
      // Reach the current state from RUNNING through the table's direct steps.
      if (currents[i] != R) worker.setState(currents[i]);
      ASSERT_EQ(worker.getState(), currents[i]);
      EXPECT_EQ(worker.setState(row.requested), 0);
      EXPECT_EQ(worker.getState(), row.result[i])
          << "requested " << row.requested << " on " << currents[i];
      worker.setState(State::TERMINATED);
      job.hold = false;  // the job ends and the thread with it
      ASSERT_TRUE(eventually([&] { return job.runs == 1; }));
    }
  }
}

TEST_F(PoolTest, WorkersRunJobsAndComeBackIdle) {
  int baseline = ace_num_threads();
  Job job;
  VeskThreadControl* worker = pool.create_worker();
  EXPECT_EQ(pool.size(), 1);
  // Once its thread runs, a worker without a job waits: it passes no round of its loop (which
  // would end in the idle list with an idle time) before its first dispatch.
  ASSERT_TRUE(eventually([&] { return ace_num_threads() == baseline + 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(pool.idle_count(), 0) << "a new worker is the creator's, not idle";
  EXPECT_EQ(worker->idle_seconds(), 0.0) << "a worker ran a round before its first dispatch";
  EXPECT_EQ(worker->getState(), State::RUNNING);
  EXPECT_EQ(pool.take_idle(), nullptr);
  EXPECT_EQ(job.runs.load(), 0);
  ASSERT_EQ(worker->dispatch(run_job, &job), 0);
  ASSERT_TRUE(eventually([&] { return pool.idle_count() == 1; }));
  EXPECT_EQ(job.runs.load(), 1);
  EXPECT_EQ(job.registered.load(), baseline + 1) << "the worker runs unregistered";
  // The worker enters the idle list while still RETURNING and turns RUNNING right after.
  EXPECT_TRUE(eventually([&] { return worker->getState() == State::RUNNING; }))
      << worker->getState();
  pthread_t first_thread = job.thread;

  // The same worker serves the next job.
  VeskThreadControl* again = pool.take_idle();
  ASSERT_EQ(again, worker);
  EXPECT_EQ(pool.idle_count(), 0);
  EXPECT_GT(again->idle_seconds(), 0.0);
  job.hold = true;
  ASSERT_EQ(again->dispatch(run_job, &job), 0);
  EXPECT_EQ(again->idle_seconds(), 0.0) << "a dispatch resets the idle time";
  job.hold = false;
  ASSERT_TRUE(eventually([&] { return pool.idle_count() == 1; }));
  EXPECT_EQ(job.runs.load(), 2);
  EXPECT_TRUE(pthread_equal(job.thread, first_thread));
  EXPECT_EQ(exits.load(), 0);
}

TEST_F(PoolTest, DispatchIsRefusedWhileBusyOrStopping) {
  Job job;
  job.hold = true;
  VeskThreadControl* worker = pool.create_worker(count_exit, nullptr);
  ASSERT_EQ(worker->dispatch(run_job, &job), 0);
  EXPECT_EQ(worker->dispatch(run_job, &job), -1) << "a busy worker took a second job";
  ASSERT_TRUE(eventually([&] { return job.registered >= 0; }));  // the job has started
  // A stop request on a busy worker: the job finishes, the exit function does not run.
  EXPECT_EQ(worker->shutdown(), 0);
  EXPECT_EQ(worker->getState(), State::STOP_REQUESTED);
  EXPECT_EQ(worker->dispatch(run_job, &job), -1);
  job.hold = false;
  ASSERT_TRUE(eventually([&] { return worker->getState() == State::TERMINATED; }));
  EXPECT_EQ(job.runs.load(), 1);
  EXPECT_EQ(exits.load(), 0);
  EXPECT_EQ(pool.take_idle(), nullptr) << "a stopped worker was handed out";
}

TEST_F(PoolTest, ReturningToAPoolWithoutListEndsNothing) {
  // A worker without a pool, and a pool that does not know the worker: the worker just goes on.
  Job job;
  VeskThreadControl loose(nullptr, nullptr, nullptr);
  ASSERT_EQ(loose.dispatch(run_job, &job), 0);
  ASSERT_TRUE(eventually([&] { return job.runs == 1 && loose.idle_seconds() > 0; }));
  EXPECT_EQ(loose.getState(), State::RUNNING);
  VeskThreadPool empty;
  EXPECT_EQ(empty.return_thread(&loose), -1);
  EXPECT_EQ(empty.size(), 0);
  ASSERT_EQ(loose.dispatch(run_job, &job), 0);
  ASSERT_TRUE(eventually([&] { return job.runs == 2; }));
  loose.shutdown();
  ASSERT_TRUE(eventually([&] { return loose.getState() == State::TERMINATED; }));
}

TEST_F(PoolTest, CleanStopsOnlyWorkersIdleLongerThanTheLimit) {
  Job old_job, new_job;
  VeskThreadControl* old_worker = idle_worker(&old_job);
  usleep(1000000);
  VeskThreadControl* new_worker = idle_worker(&new_job);
  ASSERT_EQ(pool.size(), 2);
  EXPECT_EQ(pool.clean(60.0), 0);
  EXPECT_EQ(pool.size(), 2);
  EXPECT_EQ(exits.load(), 0);

  // A limit halfway between the two idle times: the old worker has been idle a second longer
  // however slowly the new one came back.
  double limit = (old_worker->idle_seconds() + new_worker->idle_seconds()) / 2;
  EXPECT_EQ(pool.clean(limit), 0);
  // The stopped worker runs its exit function once and is freed by a later clean.
  ASSERT_TRUE(eventually([&] {
    pool.clean(60.0);
    return pool.size() == 1;
  }));
  EXPECT_EQ(exits.load(), 1);
  EXPECT_EQ(new_worker->getState(), State::RUNNING);
  EXPECT_EQ(pool.take_idle(), new_worker);
  (void)old_worker;  // freed by the pool
  EXPECT_SETUP(pool.return_thread(new_worker));
}

TEST_F(PoolTest, ThrowingJobEndsTheWorkerRegistrationIncluded) {
  struct Case {
    VeskThreadControl::Function job;
    const char* lines;
  };
  const Case cases[] = {
      {throw_ace, "Caught exception from thread!\n"},
      {throw_other, "Caught unknown exception from thread!\n"},
  };
  for (const auto& c : cases) {
    int baseline = ace_num_threads();
    VeskThreadControl* worker = pool.create_worker(count_exit, nullptr);
    ASSERT_TRUE(eventually([&] { return ace_num_threads() == baseline + 1; }));
    ASSERT_EQ(worker->dispatch(c.job, nullptr), 0);
    ASSERT_TRUE(eventually([&] { return worker->getState() == State::TERMINATED; }));
    EXPECT_TRUE(eventually([&] { return ace_num_threads() == baseline; }))
        << "the worker's registration outlived it";
    EXPECT_NE(log_text().find(c.lines), std::string::npos) << log_text();
    pool.clean(60.0);
    EXPECT_EQ(pool.size(), 0);
  }
  std::string log = log_text();
  EXPECT_NE(log.find("Bad chunk\n"), std::string::npos);
  EXPECT_NE(log.find("record 17\n"), std::string::npos);
  EXPECT_EQ(exits.load(), 0);
}

TEST_F(PoolTest, DestroyingARunningWorkerCancelsIt) {
  int baseline = ace_num_threads();
  Job job;
  job.hold = true;
  VeskThreadControl* worker = pool.create_worker();
  ASSERT_EQ(worker->dispatch(run_job, &job), 0);
  ASSERT_TRUE(eventually([&] { return job.registered >= 0; }));
  delete worker;  // leaves the pool; the job waits at a cancellation point
  EXPECT_EQ(pool.size(), 0);
  EXPECT_TRUE(eventually([&] { return ace_num_threads() == baseline; }));
  EXPECT_NE(log_text().find("is not responding, will be destroyed\n"), std::string::npos);
  EXPECT_EQ(job.runs.load(), 0);
}

TEST(VeskThreadPool, DispatchStartsADetachedRegisteredThread) {
  int baseline = ace_num_threads();
  Job job;
  job.hold = true;
  pthread_t handle = VeskThreadPool::dispatch(run_job, &job, 0);
  EXPECT_EQ(VeskThread::is_running(handle), 1);
  ASSERT_TRUE(eventually([&] { return job.registered >= 0; }));
  EXPECT_EQ(job.registered.load(), baseline + 1);
  job.hold = false;
  EXPECT_EQ(VeskThread::wait(handle), 0);
  EXPECT_EQ(job.runs.load(), 1);
  EXPECT_EQ(VeskThreadPool::globalInstance(), VeskThreadPool::globalInstance());
}

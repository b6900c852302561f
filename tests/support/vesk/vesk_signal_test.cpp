/*
 * Starts child processes that register shutdown functions or pool workers, trigger a shutdown by
 * call or by signal, and then inspect counters, thread counts and the process log. Inside a child
 * the order matters: open the log, create the pool, register functions or start jobs, request the
 * shutdown, and only then let the pool's wait return before reading results. The callbacks report
 * through file-level atomics, since they run on other threads. The last two tests look at the
 * signal layer alone, without a pool.
 */
#include "support/vesk/vesk_signal.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>

#include "support/vesk/vesk_log.h"
#include "support/vesk/vesk_thread_pool.h"
#include "testing/eventually.h"
#include "testing/read_text.h"
#include "testing/temp_dir.h"

// The shutdown request is process-wide and final, and signals reach the whole process, so each
// scenario runs in a child process of its own. The child exits 0 when every check held, else it
// names the failed check on standard error and exits 1.

namespace {

// Ends the child with _exit, which runs no destructors or exit handlers, so a failed check cannot
// hang on a pool whose threads are still running. The parent sees exit code 1 and its
// ExitedWithCode(0) expectation fails.
#define CHILD_CHECK(cond)                                      \
  do {                                                         \
    if (!(cond)) {                                             \
      std::fprintf(stderr, "child check failed: %s\n", #cond); \
      std::fflush(stderr);                                     \
      _exit(1);                                                \
    }                                                          \
  } while (0)

// Set only inside children, so these begin at zero or false in each scenario and need no reset.
std::atomic<int> shutdown_runs{0};
std::atomic<bool> request_from_function{false};
std::atomic<int> slow_ms{0};
std::atomic<bool> slow_done{false};

// With slow_ms at 800 it sleeps 800000 microseconds before counting itself, so a wait that
// returned early would find shutdown_runs too low. With request_from_function set, the function
// makes the shutdown request itself, for the scenario where nothing but a signal starts the
// shutdown.
int on_shutdown(void*) {
  if (slow_ms > 0) {
    usleep(slow_ms * 1000);
    slow_done = true;
  }
  ++shutdown_runs;
  if (request_from_function) VeskThreadPool::shutdown();
  return 0;
}

// The directory is created on the first call and kept, so the path given to the log and the path
// read back later are the same within one process.
std::string log_path() {
  static TempDir dir;
  return dir.file("process.log");
}

void child_setup() {
  CHILD_CHECK(VeskLog::instance()->init(log_path().c_str(), 0) == 0);
}

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Tells a worker that ended by itself while waiting from one that was busy or cancelled.
std::atomic<int> exits{0};
int count_exit(void*) {
  ++exits;
  return 0;
}
// The flag lets a test hold back the shutdown until the job is running; the 300 ms then keep the
// worker busy while the request arrives.
std::atomic<bool> job_started{false};
int short_job(void*) {
  job_started = true;
  usleep(300000);
  return 0;
}

std::atomic<bool> endless_started{false};
int endless_job(void*) {
  endless_started = true;
  for (;;) usleep(10000);
}

class SignalTest : public ::testing::Test {
 protected:
  // The threadsafe style runs the test binary afresh for each child instead of continuing in a
  // bare fork, which would copy only the calling thread.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

}  // namespace

// The 100 ms pause gives a function that failed to wait for the request time to run, so the zero
// count after it means something.
TEST_F(SignalTest, ShutdownRequestRunsTheFunctionWithoutSignalLine) {
  EXPECT_EXIT(
      {
        child_setup();
        VeskThreadPool pool;
        CHILD_CHECK(!vesk_shutdown_requested());
        VeskThreadPool::dispatch_on_shutdown("test", on_shutdown, nullptr, 0);
        CHILD_CHECK(vesk_shutdown_threads() == 1);
        usleep(100000);
        CHILD_CHECK(shutdown_runs == 0);
        CHILD_CHECK(VeskThreadPool::shutdown() == 0);
        CHILD_CHECK(vesk_shutdown_requested());
        CHILD_CHECK(pool.wait(0.01) == 0);
        CHILD_CHECK(shutdown_runs == 1);
        CHILD_CHECK(vesk_shutdown_threads() == 0);
        std::string log = read_text(log_path());
        CHILD_CHECK(!has(log, "Signaled shutdown"));
        CHILD_CHECK(has(log, "Notifying all threads to shutdown gracefully\n"));
        _exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// The presence of the line is checked before its level: if it were missing, find would return npos
// and rfind would search the whole log for the level.
TEST_F(SignalTest, TerminationSignalsRunTheFunctionWithTheirNumber) {
  const int signals[] = {SIGTERM, SIGINT};
  for (int number : signals) {
    EXPECT_EXIT(
        {
          child_setup();
          request_from_function = true;
          VeskThreadPool pool;
          VeskThreadPool::dispatch_on_shutdown("test", on_shutdown, nullptr, 0);
          // Delivered to the process, not to one thread; the layer's handler takes it.
          CHILD_CHECK(kill(getpid(), number) == 0);
          CHILD_CHECK(pool.wait(0.01) == 0);
          CHILD_CHECK(shutdown_runs == 1);
          CHILD_CHECK(vesk_signal_value() == number);
          std::string log = read_text(log_path());
          std::string line = "Signaled shutdown (" + std::to_string(number) + ")\n";
          CHILD_CHECK(has(log, line));
          CHILD_CHECK(log.rfind("INFO ", log.find(line)) != std::string::npos);
          _exit(0);
        },
        ::testing::ExitedWithCode(0), "")
        << "signal " << number;
  }
}

// Both functions sleep, so a count of 2 right after the wait shows that it did not return after
// the first.
TEST_F(SignalTest, PoolWaitWaitsForEveryShutdownThread) {
  EXPECT_EXIT(
      {
        child_setup();
        slow_ms = 800;
        VeskThreadPool pool;
        VeskThreadPool::dispatch_on_shutdown("slow", on_shutdown, nullptr, 0);
        VeskThreadPool::dispatch_on_shutdown("slow too", on_shutdown, nullptr, 0);
        CHILD_CHECK(vesk_shutdown_threads() == 2);
        VeskThreadPool::shutdown();
        pool.wait(0.01);
        CHILD_CHECK(slow_done);
        CHILD_CHECK(shutdown_runs == 2);
        _exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// Waiting for job_started matters: of three workers exactly one must be inside a job at the
// request, which leaves two to run count_exit.
TEST_F(SignalTest, PoolWaitStopsPooledWorkers) {
  EXPECT_EXIT(
      {
        child_setup();
        VeskThreadPool pool;
        VeskThreadControl* idle_a = pool.create_worker(count_exit, nullptr);
        VeskThreadControl* idle_b = pool.create_worker(count_exit, nullptr);
        VeskThreadControl* busy = pool.create_worker(count_exit, nullptr);
        CHILD_CHECK(busy->dispatch(short_job, nullptr) == 0);
        CHILD_CHECK(eventually([] { return job_started.load(); }));
        (void)idle_a;
        (void)idle_b;
        // No shutdown thread: wait returns once the request is set and the workers are gone.
        VeskThreadPool::shutdown();
        pool.wait(0.01);
        CHILD_CHECK(pool.size() == 0);
        CHILD_CHECK(exits == 2);  // the waiting workers ran their exit function; the busy one not
        std::string log = read_text(log_path());
        CHILD_CHECK(!has(log, "forcing exit"));
        _exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(SignalTest, PoolWaitForcesOutAWorkerThatDoesNotEnd) {
  EXPECT_EXIT(
      {
        child_setup();
        VeskThreadPool pool;
        pool.create_worker(count_exit, nullptr);
        VeskThreadControl* stuck = pool.create_worker(count_exit, nullptr);
        // The job never returns by itself; it waits at a cancellation point.
        CHILD_CHECK(stuck->dispatch(endless_job, nullptr) == 0);
        CHILD_CHECK(eventually([] { return endless_started.load(); }));
        VeskThreadPool::shutdown();
        CHILD_CHECK(pool.wait(0.01) == 0);
        CHILD_CHECK(pool.size() == 0);
        CHILD_CHECK(exits == 1);  // the waiting worker ended by itself, the stuck one was cancelled
        std::string log = read_text(log_path());
        CHILD_CHECK(has(log, "Some threads exit too slowly, forcing exit\n"));
        CHILD_CHECK(log.rfind("ERROR", log.find("forcing exit")) != std::string::npos);
        CHILD_CHECK(has(log, "is not responding, will be destroyed\n"));
        _exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// Two different signals are used so that the second check cannot pass on the value left by the
// first. The raised one needs no waiting, because raise returns only after the handler has run.
TEST_F(SignalTest, HandlerRecordsTheNumber) {
  EXPECT_EXIT(
      {
        CHILD_CHECK(vesk_signal_value() == 0);
        signal_handler(SIGTERM);
        CHILD_CHECK(vesk_signal_value() == SIGTERM);
        // Installed through the layer, a raised signal only records its number.
        CHILD_CHECK(vesk_configure_signals(signal_handler) == 0);
        raise(SIGINT);
        CHILD_CHECK(vesk_signal_value() == SIGINT);
        struct sigaction current;
        sigaction(SIGTERM, nullptr, &current);
        CHILD_CHECK(current.sa_handler == signal_handler);
        CHILD_CHECK(current.sa_flags & SA_RESTART);
        _exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// This one runs in the test process itself, so the calling thread's mask is saved first and put
// back at the end; otherwise later tests, and threads they start, would inherit the change.
TEST(VeskSignals, SignalHandlerEntryUnblocksBothSignals) {
  sigset_t before;
  pthread_sigmask(SIG_SETMASK, nullptr, &before);
  ASSERT_EQ(vesk_block_signals(), 0);
  sigset_t now;
  pthread_sigmask(SIG_SETMASK, nullptr, &now);
  EXPECT_TRUE(sigismember(&now, SIGINT));
  EXPECT_TRUE(sigismember(&now, SIGTERM));
  EXPECT_EQ(vesk_signal_handler(), 0);
  pthread_sigmask(SIG_SETMASK, nullptr, &now);
  EXPECT_FALSE(sigismember(&now, SIGINT));
  EXPECT_FALSE(sigismember(&now, SIGTERM));
  vesk_suppress_errors();
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

/*
 * Checks the thread layer: how requested thread counts are limited, and how worker threads are
 * started, counted and joined. Most tests compare ace_num_threads with a value read at their own
 * start, since the count is shared by the whole process. Worker callables capture locals by
 * reference, so each test that starts workers joins them before those locals go out of scope.
 */
#include "kernel/ace/ace_thread.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <stdexcept>

#include "kernel/ace/ace_attach.h"
#include "testing/succeeded.h"

TEST(AceThread, CountsClamp) {
  struct Case {
    int request, stored;
  };
  const Case defaults[] = {{0, 1}, {-5, 1}, {5000, 2048}, {2048, 2048}, {7, 7}};
  for (const auto& c : defaults) EXPECT_EQ(ace_set_default_num_threads(c.request), c.stored);
  ace_set_default_num_threads(1);
  // A request of 0 yields the stored default, so the answer moves from 1 to 3 along with it.
  EXPECT_EQ(ace_get_trace_num_threads(0), 1);
  ace_set_default_num_threads(3);
  EXPECT_EQ(ace_get_trace_num_threads(0), 3);
  EXPECT_EQ(ace_get_default_num_threads(), 3);
  ace_set_default_num_threads(1);
  // An explicit request ignores the default of 1 and is only capped: 4096 becomes 2048, while 5
  // stays 5.
  EXPECT_EQ(ace_get_trace_num_threads(4096), 2048);
  EXPECT_EQ(ace_get_trace_num_threads(5), 5);
  long online = sysconf(_SC_NPROCESSORS_ONLN);
  // A negative request means one thread more than the processors online, so 8 processors give 9.
  EXPECT_EQ(ace_get_trace_num_threads(-1), std::min<long>(online + 1, 2048));
  EXPECT_EQ(ace_get_system_num_threads(), std::min<long>(online + 1, 2048));
}

TEST(AceThread, RegisteredWorkersAreCountedWhileTheyRun) {
  const int before = ace_num_threads();
  std::atomic<int> arrived{0};
  std::atomic<bool> go{false};
  std::atomic<int> seen_on_worker{0};
  std::atomic<int> main_on_worker{0};
  AceAttach arena;
  pthread_t handles[2];
  for (auto& h : handles) {
    ASSERT_EQ(ace_create_thread(
                  &h,
                  [&] {
                    arrived.fetch_add(1);
                    while (!go.load()) sched_yield();
                    // Both still run here: neither ends before both have looked.
                    if (ace_num_threads() == before + 2) seen_on_worker.fetch_add(1);
                    main_on_worker.fetch_add(ace_is_main_thread());
                    // The second increment takes the counter from 2 towards 4. Waiting for 4 keeps
                    // each worker registered until the other has read the count.
                    arrived.fetch_add(1);
                    while (arrived.load() < 4) sched_yield();
                    AceAttach local;  // registered workers may allocate
                    EXPECT_TRUE(succeeded(local.attach("x")));
                  },
                  0, &arena),
              0);
  }
  while (arrived.load() < 2) sched_yield();
  EXPECT_EQ(ace_num_threads(), before + 2);
  go.store(true);
  ace_join_threads(2, handles);
  EXPECT_EQ(seen_on_worker.load(), 2);
  EXPECT_EQ(main_on_worker.load(), 0);
  EXPECT_EQ(ace_num_threads(), before);
  EXPECT_TRUE(ace_is_main_thread());
}

TEST(AceThread, RegistrationEndsWhenTheWorkThrows) {
  const int before = ace_num_threads();
  // The start routine run in place: the registration is undone while the exception passes.
  AceAttach arena;
  auto* work = new (&arena) std::function<void()>([&] {
    EXPECT_EQ(ace_num_threads(), before + 1);
    throw std::runtime_error("work failed");
  });
  // Called directly on this thread, so the exception can reach the test.
  EXPECT_THROW((void)init_thread_wrap(work), std::runtime_error);
  EXPECT_EQ(ace_num_threads(), before);
}

TEST(AceThread, EmptyCallableIsRefusedBeforeAnyThreadStarts) {
  AceAttach arena;
  pthread_t handle;
  EXPECT_THROW((void)ace_create_thread(&handle, std::function<void()>(), 0, &arena),
               std::bad_function_call);
}

TEST(AceThread, StackSizeIsApplied) {
  AceAttach arena;
  pthread_t handle;
  size_t seen = 0;
  ASSERT_EQ(ace_create_thread(
                &handle,
                [&] {
                  pthread_attr_t attr;
                  pthread_getattr_np(pthread_self(), &attr);
                  pthread_attr_getstacksize(&attr, &seen);
                  pthread_attr_destroy(&attr);
                },
                1 << 22, &arena),
            0);
  ace_join_threads(1, &handle);
  // At least, not exactly, because the system may provide more than the 4 MiB requested.
  EXPECT_GE(seen, size_t{1} << 22);
}

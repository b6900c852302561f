/*
 * Checks the compare-and-swap overloads, the recursive lock and the build-once guard, first by
 * their return values and then with several threads at work. The threaded tests join their threads
 * before reading the final counts, so those reads need no lock of their own.
 */
#include "kernel/ace/ace_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <thread>
#include <vector>

TEST(AceCompareAndSwap, SwapsOnlyOnExpectedValue) {
  // The arguments are the address, the new value and the expected value. The call returns the
  // value it found, so a result equal to the third argument means the swap took place.
  int32_t i32 = 5;
  EXPECT_EQ(ace_compare_and_swap(&i32, 9, 4), 5);
  EXPECT_EQ(i32, 5);
  EXPECT_EQ(ace_compare_and_swap(&i32, 9, 5), 5);
  EXPECT_EQ(i32, 9);
  uint64_t u64 = ~0ull;
  EXPECT_EQ(ace_compare_and_swap(&u64, 1ull, ~0ull), ~0ull);
  EXPECT_EQ(u64, 1u);
  int x, y;
  void* p = &x;
  EXPECT_EQ(ace_compare_and_swap(&p, &y, &y), &x);
  EXPECT_EQ(ace_compare_and_swap(&p, &y, &x), &x);
  EXPECT_EQ(p, &y);
}

TEST(AceCompareAndSwap, CounterLoopsLoseNoIncrement) {
  int64_t counter = 0;
  uint32_t ucounter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        int64_t seen;
        // The load goes through atomic_ref because a plain read beside the other threads' swaps
        // would be a data race. A result other than seen means another thread changed the counter
        // in between, so the loop reads again.
        do seen = std::atomic_ref<int64_t>(counter).load();
        while (ace_compare_and_swap(&counter, seen + 1, seen) != seen);
        uint32_t useen;
        do useen = std::atomic_ref<uint32_t>(ucounter).load();
        while (ace_compare_and_swap(&ucounter, useen + 1, useen) != useen);
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, 80000);
  EXPECT_EQ(ucounter, 80000u);
}

TEST(AceLock, RecursiveNeedsAsManyUnlocks) {
  AceLock lock;
  ASSERT_EQ(lock.lock(), 0);
  ASSERT_EQ(lock.lock(), 0);
  // The probe runs in a thread of its own, since the owner of a recursive lock could simply take
  // it once more.
  auto other_gets_it = [&] {
    int rc = -1;
    std::thread t([&] {
      rc = lock.trylock();
      if (rc == 0) lock.unlock();
    });
    t.join();
    return rc == 0;
  };
  lock.unlock();
  EXPECT_FALSE(other_gets_it());
  lock.unlock();
  EXPECT_TRUE(other_gets_it());
}

TEST(AceGuard, BuildsOnceUnderConcurrentFirstUse) {
  constexpr int kThreads = 8;
  static AceGuard guard;
  static std::atomic<int> builds{0};
  static std::atomic<int> arrived{0};
  static int table[256];
  std::atomic<int> wrong{0};
  std::barrier start(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      start.arrive_and_wait();
      // The count must rise before once() is entered: the building thread waits inside until it
      // reaches 8, and would spin forever if threads counted themselves afterwards.
      arrived.fetch_add(1);
      guard.once([] {
        // The build lasts until every thread has come to its first use, so all of them meet
        // the guard while the table is unbuilt.
        while (arrived.load() < kThreads) std::this_thread::yield();
        for (int i = 0; i < 256; ++i) table[i] = i * i;
        builds.fetch_add(1);
      });
      // The table is read straight after once() returns, so a thread let through before the build
      // had finished could find wrong entries.
      for (int i = 0; i < 256; ++i)
        if (table[i] != i * i) wrong.fetch_add(1);
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(builds.load(), 1);
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(guard.done.load(), 1);
}

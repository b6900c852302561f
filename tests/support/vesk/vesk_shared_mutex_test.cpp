#include "support/vesk/vesk_shared_mutex.h"

#include <gtest/gtest.h>

#include <atomic>

#include "testing/eventually.h"

namespace {
// True once an exclusive locker holds or waits: new shared lockers are turned away.
bool door_shut(VeskSharedMutex& mutex) {
  if (!mutex.try_lock_shared()) return true;
  mutex.unlock_shared();
  return false;
}
}  // namespace

TEST(VeskSharedMutex, ReadersShareAndTheWriterWaitsForThem) {
  VeskSharedMutex mutex;
  std::atomic<int> readers_in{0};  // counted by the readers while they hold the mutex
  std::atomic<int> saw_both{0};
  std::atomic<bool> release_readers{false};
  auto reader = [&] {
    mutex.lock_shared();
    ++readers_in;
    // Each reader waits inside until it sees the other one inside too.
    if (eventually([&] { return readers_in.load() == 2; })) ++saw_both;
    while (!release_readers) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    --readers_in;
    mutex.unlock_shared();
  };
  Background r1(reader), r2(reader);
  ASSERT_TRUE(eventually([&] { return saw_both.load() == 2; })) << "the readers did not share";
  EXPECT_FALSE(door_shut(mutex)) << "readers alone turned a reader away";

  std::atomic<int> readers_seen_by_writer{-1};
  std::atomic<bool> release_w{false};
  Background w([&] {
    mutex.lock();
    readers_seen_by_writer = readers_in.load();
    while (!release_w) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    mutex.unlock();
  });
  // The writer waits for the readers and shuts the door on new ones meanwhile.
  ASSERT_TRUE(eventually([&] { return door_shut(mutex); }));
  std::atomic<bool> r3_in{false};
  Background r3([&] {
    mutex.lock_shared();
    r3_in = true;
    mutex.unlock_shared();
  });
  EXPECT_TRUE(r3.blocked_for(50)) << "a reader passed the waiting writer";
  EXPECT_EQ(readers_seen_by_writer.load(), -1) << "the writer entered beside two readers";
  release_readers = true;
  ASSERT_TRUE(eventually([&] { return readers_seen_by_writer.load() >= 0; }));
  EXPECT_EQ(readers_seen_by_writer.load(), 0) << "the writer entered before the last reader left";
  EXPECT_TRUE(r3.blocked_for(50)) << "a reader entered beside the writer";
  EXPECT_FALSE(r3_in.load());
  release_w = true;
  EXPECT_TRUE(r3.finishes());
  EXPECT_TRUE(w.finishes());
  EXPECT_FALSE(door_shut(mutex));
}

TEST(VeskSharedMutex, WritersExcludeEveryone) {
  VeskSharedMutex mutex;
  long value = 0;  // written only under lock(); readers check it is never seen half-updated
  std::atomic<int> torn{0};
  auto writer = [&] {
    for (int i = 0; i < 3000; ++i) {
      mutex.lock();
      value += 1;
      value += 1;
      mutex.unlock();
    }
  };
  auto reader = [&] {
    for (int i = 0; i < 3000; ++i) {
      mutex.lock_shared();
      if (value % 2 != 0) ++torn;
      mutex.unlock_shared();
    }
  };
  { Background a(writer), b(writer), c(reader), d(reader); }
  EXPECT_EQ(value, 4 * 3000);
  EXPECT_EQ(torn.load(), 0);
}

#include "support/vesk/vesk_shared_mutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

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

// Every holder counts itself in while it holds the lock and checks who else is inside. A
// writer stays inside across a few yields, so a reader that did not wait for it would meet it
// there within the first few rounds.
TEST(VeskSharedMutex, WritersExcludeEveryone) {
  VeskSharedMutex mutex;
  std::atomic<int> writers_in{0}, readers_in{0};
  std::atomic<int> writer_met_someone{0}, reader_met_writer{0};
  auto writer = [&] {
    for (int i = 0; i < 2000; ++i) {
      mutex.lock();
      if (++writers_in != 1 || readers_in.load() != 0) ++writer_met_someone;
      for (int k = 0; k < 3; ++k) std::this_thread::yield();
      if (readers_in.load() != 0) ++writer_met_someone;
      --writers_in;
      mutex.unlock();
    }
  };
  auto reader = [&] {
    for (int i = 0; i < 2000; ++i) {
      mutex.lock_shared();
      ++readers_in;
      if (writers_in.load() != 0) ++reader_met_writer;
      std::this_thread::yield();
      if (writers_in.load() != 0) ++reader_met_writer;
      --readers_in;
      mutex.unlock_shared();
    }
  };
  { Background a(writer), b(writer), c(reader), d(reader); }
  EXPECT_EQ(writer_met_someone.load(), 0) << "a writer held the lock beside another holder";
  EXPECT_EQ(reader_met_writer.load(), 0) << "a reader held the lock beside a writer";
}

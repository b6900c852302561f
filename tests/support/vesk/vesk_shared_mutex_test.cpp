#include "support/vesk/vesk_shared_mutex.h"

#include <gtest/gtest.h>

#include <atomic>

#include "testing/eventually.h"

TEST(VeskSharedMutex, ReadersShareAndTheWriterWaitsForThem) {
  VeskSharedMutex mutex;
  std::atomic<bool> release_r2{false};
  mutex.lock_shared();  // reader 1
  Background r2([&] {
    mutex.lock_shared();
    while (!release_r2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    mutex.unlock_shared();
  });
  std::atomic<bool> writer_in{false}, release_w{false};
  Background w([&] {
    mutex.lock();
    writer_in = true;
    while (!release_w) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    mutex.unlock();
  });
  EXPECT_TRUE(w.blocked_for());
  // A third reader arriving behind the writer waits for the writer.
  Background r3([&] {
    mutex.lock_shared();
    mutex.unlock_shared();
  });
  EXPECT_TRUE(r3.blocked_for(50));
  mutex.unlock_shared();
  EXPECT_TRUE(w.blocked_for(50)) << "writer entered while reader 2 holds the mutex";
  release_r2 = true;
  ASSERT_TRUE(eventually([&] { return writer_in.load(); }));
  EXPECT_TRUE(r3.blocked_for(50)) << "reader entered beside the writer";
  release_w = true;
  EXPECT_TRUE(r3.finishes());
  EXPECT_TRUE(w.finishes());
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

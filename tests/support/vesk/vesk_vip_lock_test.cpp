#include "support/vesk/vesk_vip_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <random>
#include <vector>

#include "testing/eventually.h"

TEST(VeskVipLock, FreshLockAdmitsOneOrdinaryLocker) {
  VeskVipLock lock;
  lock.lock();
  Background b([&] {
    lock.lock();
    lock.unlock();
  });
  EXPECT_TRUE(b.blocked_for());
  lock.unlock();
  EXPECT_TRUE(b.finishes());
}

TEST(VeskVipLock, VipUnlockKeepsOrdinaryLockersOutUntilAVipPassed) {
  VeskVipLock lock;
  lock.lock();  // thread A
  lock.vip_unlock();
  Background b([&] {
    lock.lock();
    lock.unlock();
  });
  EXPECT_TRUE(b.blocked_for());
  {
    Background c([&] { lock.vip_lock(); });
    EXPECT_TRUE(c.finishes()) << "vip_lock did not take the hand-over";
  }
  EXPECT_TRUE(b.blocked_for(50)) << "the vip caller still holds the lock";
  lock.unlock();  // C leaves
  EXPECT_TRUE(b.finishes());
}

TEST(VeskVipLock, VipLockOnOpenLockLeavesOneSlotAfterUnlock) {
  VeskVipLock lock;
  lock.vip_lock();
  Background b([&] { lock.lock(); });
  EXPECT_TRUE(b.blocked_for());
  lock.unlock();
  ASSERT_TRUE(b.finishes());
  // B holds the lock now; had the unlock opened it twice, a second locker would pass.
  Background d([&] {
    lock.lock();
    lock.unlock();
  });
  EXPECT_TRUE(d.blocked_for());
  lock.unlock();
  EXPECT_TRUE(d.finishes());
}

TEST(VeskVipLock, UnlockPrefersTheWaitingVipCaller) {
  VeskVipLock lock;
  std::atomic<int> order{0};
  std::atomic<int> b_at{0}, c_at{0};
  lock.lock();  // thread A
  Background b([&] {
    lock.lock();
    b_at = ++order;
    lock.unlock();
  });
  ASSERT_TRUE(b.blocked_for(50));
  std::atomic<bool> c_release{false};
  Background c([&] {
    lock.vip_lock();
    c_at = ++order;
    while (!c_release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    lock.unlock();
  });
  // C must be waiting inside vip_lock before A leaves, or A's unlock has no vip caller to
  // prefer; then it must stay there while A holds the lock.
  ASSERT_TRUE(eventually([&] { return lock.vip_waiting() == 1 || c_at.load() != 0; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(c_at.load(), 0) << "vip_lock passed a held lock";
  EXPECT_EQ(b_at.load(), 0) << "lock passed a held lock";
  lock.unlock();  // A leaves: the lock goes to C, not B
  ASSERT_TRUE(eventually([&] { return c_at.load() != 0; }));
  EXPECT_TRUE(b.blocked_for(50));
  c_release = true;
  ASSERT_TRUE(b.finishes());
  EXPECT_EQ(c_at.load(), 1);
  EXPECT_EQ(b_at.load(), 2);
}

// Mixed callers hammer the lock: it must exclude, and no vip caller may be left waiting on a
// lock that is free (the process would hang here).
TEST(VeskVipLock, MixedCallersExcludeAndNeverHang) {
  VeskVipLock lock;
  int inside = 0, max_inside = 0;
  long counter = 0;
  auto worker = [&](int seed) {
    std::mt19937 rng(seed);
    for (int i = 0; i < 3000; ++i) {
      bool vip = rng() % 3 == 0;
      if (vip) {
        lock.vip_lock();
      } else {
        lock.lock();
      }
      ++inside;
      if (inside > max_inside) max_inside = inside;
      ++counter;
      --inside;
      // An ordinary holder sometimes leaves by hand-over; a vip caller must then follow.
      if (!vip && rng() % 7 == 0) {
        lock.vip_unlock();
        lock.vip_lock();
        lock.unlock();
      } else {
        lock.unlock();
      }
    }
  };
  auto all = std::async(std::launch::async, [&] {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) threads.emplace_back(worker, t + 1);
    for (auto& t : threads) t.join();
  });
  if (all.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    ADD_FAILURE() << "callers hang on the lock";
    std::abort();
  }
  EXPECT_EQ(max_inside, 1);
  EXPECT_EQ(counter, 4 * 3000);
}

// The call lock of a wrapped object without a VM: lookups (shared) of several threads inside
// one object at once, a change (exclusive) alone, a waiting change ahead of later lookups, and
// the calls a callback makes on the thread that is inside already.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "support/jie/jie_wrap.h"

namespace {

using Lock = JieCallLock;

// Runs `body` on a thread of its own: another caller than the test's thread.
template <class Body>
void on_other_thread(Body body) {
  std::thread other(body);
  other.join();
}

// What another thread's try_enter answers while the test's thread is inside in `held`, and
// what the test's thread itself (a callback's call) answers.
TEST(JieCallLock, WhoGetsInBesideAHolder) {
  struct Case {
    Lock::Mode held;
    Lock::Mode asked;
    Lock::Try other;   // another thread, without waiting
    Lock::Try nested;  // the holding thread again
  };
  const Case cases[] = {
      {Lock::kShared, Lock::kShared, Lock::kTaken, Lock::kInside},
      {Lock::kShared, Lock::kExclusive, Lock::kBusy, Lock::kReading},
      {Lock::kExclusive, Lock::kShared, Lock::kBusy, Lock::kInside},
      {Lock::kExclusive, Lock::kExclusive, Lock::kBusy, Lock::kInside},
  };
  for (const Case& c : cases) {
    Lock lock;
    ASSERT_EQ(lock.enter(c.held), Lock::kTaken);
    Lock::Try other = Lock::kInside;
    on_other_thread([&] {
      other = lock.try_enter(c.asked);
      if (other == Lock::kTaken) lock.leave(c.asked);
    });
    EXPECT_EQ(other, c.other) << c.held << " then " << c.asked;
    EXPECT_EQ(lock.try_enter(c.asked), c.nested) << c.held << " then " << c.asked;
    EXPECT_EQ(lock.enter(c.asked), c.nested) << c.held << " then " << c.asked;
    lock.leave(c.held);
    // Free again, for either mode and any thread.
    on_other_thread([&] {
      other = lock.try_enter(Lock::kExclusive);
      if (other == Lock::kTaken) lock.leave(Lock::kExclusive);
    });
    EXPECT_EQ(other, Lock::kTaken) << c.held << " left";
  }
}

// A change waiting for a lookup keeps later lookups of other threads out (it is not starved),
// while the thread inside still reads on (a callback's lookup); once the lookup ends the change
// goes in, and after it the lookups.
TEST(JieCallLock, AWaitingChangeComesBeforeLaterLookups) {
  Lock lock;
  ASSERT_EQ(lock.enter(Lock::kShared), Lock::kTaken);
  std::atomic<bool> changed{false};
  std::thread writer([&] {
    EXPECT_EQ(lock.enter(Lock::kExclusive), Lock::kTaken);
    changed = true;
    lock.leave(Lock::kExclusive);
  });
  // Another thread's lookups get in until the writer waits, then not (a lock that let them
  // in past it would never end this loop: the ctest entry's time limit is the guard).
  Lock::Try got = Lock::kTaken;
  on_other_thread([&] {
    while (got == Lock::kTaken) {
      got = lock.try_enter(Lock::kShared);
      if (got == Lock::kTaken) lock.leave(Lock::kShared);
    }
  });
  EXPECT_EQ(got, Lock::kBusy);
  EXPECT_FALSE(changed);
  EXPECT_EQ(lock.enter(Lock::kShared), Lock::kInside);
  lock.leave(Lock::kShared);
  writer.join();
  EXPECT_TRUE(changed);
  on_other_thread([&] {
    got = lock.try_enter(Lock::kShared);
    if (got == Lock::kTaken) lock.leave(Lock::kShared);
  });
  EXPECT_EQ(got, Lock::kTaken);
}

// Threads taking one lock in seeded turns of both modes: a writer is always alone and readers
// never meet a writer.
TEST(JieCallLock, AWriterIsAlone) {
  constexpr int kThreads = 6;
  constexpr int kTurns = 20000;
  Lock lock;
  std::atomic<int> readers{0};
  std::atomic<int> writers{0};
  std::atomic<int> faults{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      uint32_t seed = 2166136261u ^ static_cast<uint32_t>(t);
      for (int turn = 0; turn < kTurns; ++turn) {
        seed = seed * 1664525u + 1013904223u;
        if ((seed >> 28) == 0) {  // one turn in sixteen changes
          lock.enter(Lock::kExclusive);
          if (writers.fetch_add(1) != 0 || readers.load() != 0) faults.fetch_add(1);
          writers.fetch_sub(1);
          lock.leave(Lock::kExclusive);
        } else {
          lock.enter(Lock::kShared);
          readers.fetch_add(1);
          if (writers.load() != 0) faults.fetch_add(1);
          readers.fetch_sub(1);
          lock.leave(Lock::kShared);
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(faults.load(), 0);
  EXPECT_EQ(readers.load(), 0);
  EXPECT_EQ(writers.load(), 0);
}

}  // namespace

/*
 * A map over index positions is checked here: it cuts them into contiguous ranges, gives each
 * range its own state and works the ranges on several threads, the caller among them. Init and
 * cleanup run on the calling thread, while work runs concurrently, so the callables guard whatever
 * they share across ranges with a mutex or atomics. A replacement for pthread_create lets a test
 * refuse thread starts. The last case reads the time analysis record that a map leaves behind.
 */
#include "kernel/ace/ace_parallel.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "kernel/ace/ace_mem_point.h"

namespace {

// Thread starts to refuse; the library's calls of pthread_create come here first, so a test can
// make a thread fail to start.
std::atomic<int> refuse_starts{0};

// The state of one range. A first of -1 means that no position has been worked yet, and last is
// inclusive.
struct Range {
  int64_t first = -1, last = -1;
  int count = 0;
};

using Map = AceParallel<int, int, Range>;

}  // namespace

// The dynamic linker finds this definition in the executable before the one in the system library,
// so std::thread ends up here too. RTLD_NEXT then looks up the next definition, the real one.
extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*),
                              void* arg) noexcept {
  using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  static const auto real = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
  // Each refused start takes one off the counter. A failed exchange reloads left, so threads
  // racing here cannot push the counter below zero. With 2 set, two calls return EAGAIN and the
  // third goes through.
  for (int left = refuse_starts.load(); left > 0;)
    if (refuse_starts.compare_exchange_weak(left, left - 1)) return EAGAIN;
  return real(thread, attr, start, arg);
}

TEST(AceParallel, SplitsIntoEvenRangesWithOneStateEach) {
  struct Case {
    int64_t n;
    int threads;
    std::vector<std::pair<int64_t, int64_t>> ranges;
  };
  // The bounds match n * r / threads rounded down: 10 over 3 gives 0, 3, 6 and 10. Two positions
  // for eight threads make only two ranges, so no range is empty.
  const Case cases[] = {
      {10, 3, {{0, 3}, {3, 6}, {6, 10}}},
      {2, 8, {{0, 1}, {1, 2}}},
      {7, 1, {{0, 7}}},
      {5, 0, {{0, 5}}},  // the default count, 1
  };
  // A thread count of 0 asks for the default, which is fixed at 1 here so that the last case has a
  // known result.
  ace_set_default_num_threads(1);
  for (const auto& c : cases) {
    // The factors 2 and 3 make swapped arrays or a wrong element visible in work.
    std::vector<int> first(c.n), second(c.n);
    for (int64_t i = 0; i < c.n; ++i) first[i] = int(i) * 2, second[i] = int(i) * 3;
    std::vector<Range*> inits, cleanups;
    std::mutex mu;
    std::vector<std::pair<std::thread::id, int64_t>> order;
    Map::Init init = [&](Range* r) {
      *r = Range{};
      inits.push_back(r);
      EXPECT_TRUE(ace_is_main_thread());
    };
    Map::Init cleanup = [&](Range* r) { cleanups.push_back(r); };
    // A state belongs to one range and needs no lock, but the order vector is shared by all the
    // ranges.
    Map::Work work = [&](int* a, int* b, Range* r, int64_t i) {
      EXPECT_EQ(*a, int(i) * 2);
      EXPECT_EQ(*b, int(i) * 3);
      if (r->first < 0) r->first = i;
      // For the range 3 to 6, position 3 sets first while count is 0, and position 4 must then
      // meet a count of 1.
      EXPECT_EQ(i, r->first + r->count);  // increasing order within a range
      r->last = i;
      ++r->count;
      std::lock_guard<std::mutex> hold(mu);
      order.push_back({std::this_thread::get_id(), i});
    };
    std::vector<Range> seen;
    Map::Init keep = [&](Range* r) { seen.push_back(*r); };
    // Cleanup both records the order and copies the final states out.
    Map::Init both = [&](Range* r) {
      cleanup(r);
      keep(r);
    };
    Map::map(first.data(), second.data(), c.n, &init, &both, &work, c.threads, nullptr);
    ASSERT_EQ(seen.size(), c.ranges.size()) << "n=" << c.n;
    EXPECT_EQ(inits, cleanups);  // states in order, on the calling thread
    for (size_t r = 0; r < c.ranges.size(); ++r) {
      EXPECT_EQ(seen[r].first, c.ranges[r].first) << "n=" << c.n << " range " << r;
      // The expected end is exclusive and last is inclusive, hence the added one.
      EXPECT_EQ(seen[r].last + 1, c.ranges[r].second) << "n=" << c.n << " range " << r;
    }
    // A single range has to run on the calling thread itself, in index order. With more ranges the
    // order between threads is not fixed, so it is not checked.
    if (c.ranges.size() == 1) {
      for (size_t i = 0; i < order.size(); ++i) {
        EXPECT_EQ(order[i].first, std::this_thread::get_id());
        EXPECT_EQ(order[i].second, int64_t(i));
      }
    }
  }
}

TEST(AceParallel, NothingRunsForAnEmptyRangeAndNullCallablesAreSkipped) {
  int calls = 0;
  Map::Init init = [&](Range*) { ++calls; };
  Map::Work work = [&](int*, int*, Range*, int64_t) { ++calls; };
  Map::map(nullptr, nullptr, 0, &init, &init, &work, 4, nullptr);
  // A negative count is treated like an empty range: not even init or cleanup is called.
  Map::map(nullptr, nullptr, -3, &init, &init, &work, 4, nullptr);
  EXPECT_EQ(calls, 0);
  int64_t sum = 0;
  std::mutex mu;
  Map::Work add = [&](int* a, int* b, Range*, int64_t i) {
    EXPECT_EQ(a, nullptr);  // null arrays stay null: work by index alone
    EXPECT_EQ(b, nullptr);
    std::lock_guard<std::mutex> hold(mu);
    sum += i;
  };
  Map::map(nullptr, nullptr, 1000, nullptr, nullptr, &add, 4, nullptr);
  EXPECT_EQ(sum, 999 * 1000 / 2);
}

// Four positions on four threads give one position per range. Position 0 throws at once, and the
// others must still finish, since they use variables on this stack frame.
TEST(AceParallel, WorkersAreRegisteredAndTheCallerJoinsBeforeAFailurePasses) {
  const int before = ace_num_threads();
  std::atomic<int> finished{0};
  std::atomic<int> max_registered{0};
  Map::Work work = [&](int*, int*, Range*, int64_t i) {
    if (i == 0) throw std::runtime_error("range 0 failed");
    int now = ace_num_threads();
    int seen = max_registered.load();
    // Raises the maximum atomically: a failed exchange reloads seen, and the loop ends once
    // another thread has stored a value at least as large.
    while (now > seen && !max_registered.compare_exchange_weak(seen, now)) {
    }
    // The delay keeps the other ranges busy while range 0 fails, so a caller that did not wait
    // would probably count fewer than three.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    finished.fetch_add(1);
  };
  EXPECT_THROW(Map::map(nullptr, nullptr, 4, nullptr, nullptr, &work, 4, nullptr),
               std::runtime_error);
  EXPECT_EQ(finished.load(), 3);  // the other ranges ran to their end before the throw passed
  EXPECT_GE(max_registered.load(), before + 1);
  EXPECT_EQ(ace_num_threads(), before);
  // The pointer to the callable is not null, but the function in it is empty, so calling it throws
  // std::bad_function_call.
  Map::Work empty;
  EXPECT_THROW(Map::map(nullptr, nullptr, 4, nullptr, nullptr, &empty, 2, nullptr),
               std::bad_function_call);
}

TEST(AceParallel, RangesWhoseThreadDidNotStartRunOnTheCaller) {
  const std::thread::id caller = std::this_thread::get_id();
  for (int refused : {1, 2, 3}) {
    constexpr int64_t n = 40;
    // Counting runs per position shows both a lost range and one worked twice, by a thread and
    // again by the caller.
    std::vector<std::atomic<int>> runs(n);
    std::vector<std::thread::id> ran_on(n);
    Map::Work work = [&](int*, int*, Range* r, int64_t i) {
      ++runs[i];
      ran_on[i] = std::this_thread::get_id();
      ++r->count;
    };
    std::vector<int> counts;
    Map::Init init = [](Range* r) { *r = Range{}; };
    Map::Init keep = [&](Range* r) { counts.push_back(r->count); };
    refuse_starts = refused;  // the first `refused` of the three thread starts fail
    Map::map(nullptr, nullptr, n, &init, &keep, &work, 4, nullptr);
    // All the refusals must be used up, or later thread starts would fail as well.
    EXPECT_EQ(refuse_starts.load(), 0);
    for (int64_t i = 0; i < n; ++i) EXPECT_EQ(runs[i].load(), 1) << "position " << i;
    // Ranges 1 to `refused` ([10, 20), ...) were worked by the caller with their own states.
    for (int64_t i = 0; i < n; ++i)
      EXPECT_EQ(ran_on[i] == caller, i < 10 * (refused + 1)) << "position " << i;
    // Although the caller works several ranges, each state counts only its own ten positions.
    EXPECT_EQ(counts, (std::vector<int>{10, 10, 10, 10})) << refused;
  }
}

TEST(AceParallel, TheSectionOpensAndClosesAlsoForNoPositions) {
  time_analysis_reset(0);
  time_analysis_switch(1, 0);
  // Taking this note out first leaves only the entries of the map in the next fetch.
  AceMemPoint::remove(time_analysis_fetch(0));  // the START note
  Map::Work work = [](int*, int*, Range*, int64_t) {};
  Map::map(nullptr, nullptr, 0, nullptr, nullptr, &work, 4, nullptr);
  std::vector<std::pair<std::string, int>> entries;
  AceMemPoint* chain = time_analysis_fetch(0);
  for (AceMemPoint* p = chain; p; p = p->link(0)) entries.emplace_back(p->label, p->kind);
  // The labels have been copied into strings, so the fetched chain can be released. Switching off
  // and resetting before the check leaves nothing recorded for later tests, even if the check
  // fails.
  AceMemPoint::remove(chain);
  time_analysis_switch(0, 0);
  time_analysis_reset(0);
  EXPECT_EQ(entries,
            (std::vector<std::pair<std::string, int>>{{"PARALLEL_MAP", 1}, {"---END---", -1}}));
}

// Field-state clones of parallel evaluation parts take and drop references on one flex cache
// at once; the cache must go exactly once, after the last holder.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "kernel/dast/records/dast_flex_cache.h"

namespace {

// Counts its deletion, which happens with the cache's.
class CountingFetcher : public CacheStrFetcher {
 public:
  explicit CountingFetcher(std::atomic<int>* deleted) : deleted_(deleted) {}
  ~CountingFetcher() override { deleted_->fetch_add(1); }
  const char* get_str(uint32_t, AceAttach*) override { return nullptr; }

 private:
  std::atomic<int>* deleted_;
};

TEST(DastFlexCacheThreads, ReferencesFromManyThreadsDeleteOnce) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 20000;
  for (int trial = 0; trial < 5; ++trial) {
    std::atomic<int> deleted{0};
    auto* cache = new DastFlexCache(1000);
    cache->set_str_fetcher(new CountingFetcher(&deleted));
    cache->insert(3, 200, 0, 1);
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      // Each part starts with a reference of its own, as a cloned field state does.
      DastFlexCache* mine = cache->reference();
      threads.emplace_back([mine, &go] {
        while (!go.load(std::memory_order_acquire)) std::this_thread::yield();
        for (int k = 0; k < kRounds; ++k) {
          DastFlexCache* clone = mine->reference();
          if (clone->lookup(3, nullptr, 0) != 200) std::abort();
          clone->destroy();
        }
        mine->destroy();
      });
    }
    go.store(true, std::memory_order_release);
    for (auto& t : threads) t.join();
    EXPECT_EQ(deleted.load(), 0) << "trial " << trial;
    EXPECT_EQ(cache->get_ref_count(), 1) << "trial " << trial;
    EXPECT_EQ(cache->destroy(), 0);
    EXPECT_EQ(deleted.load(), 1) << "trial " << trial;
  }
}

}  // namespace

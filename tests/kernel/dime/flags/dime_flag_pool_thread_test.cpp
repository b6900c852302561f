// The element pool is shared by every build of the process: chains copied and freed on
// several threads at once keep their elements and the pool's count.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "kernel/dime/flags/dime_flag_model.h"
#include "kernel/dime/flags/dime_flag_string.h"
#include "kernel/tera/text/tera_map.h"

namespace {

std::vector<FlagValue*> values_of(const FlagRef* chain) {
  std::vector<FlagValue*> out;
  for (const FlagRef* r = chain; r; r = r->get_next()) out.push_back(r->get_value());
  return out;
}

// One build's model on its own thread: records parsed into chains, copies of whole chains,
// of their first half and of every second element, freed chain by chain. The number of
// copies that came out wrong.
int copy_and_free(unsigned seed) {
  FlagStats stats(TeraMap::get_ident_map());
  FlagsDecomposeBuild parser(&stats, 0, 0, nullptr, nullptr, nullptr, nullptr);
  std::mt19937 rng(seed);
  int wrong = 0;
  std::vector<FlagRef*> kept;
  for (int round = 0; round < 400; ++round) {
    std::string s;
    const int n = 1 + static_cast<int>(rng() % 6);
    for (int i = 0; i < n; ++i)
      s += (i ? "&l" : "l") + std::to_string(rng() % 9) + "=" + std::to_string(rng() % 3);
    if (parser.decompose_string(s.c_str(), nullptr) < 0) return -1;
    FlagRef* chain = parser.take_chain();
    const std::vector<FlagValue*> all = values_of(chain);
    const FlagRef* half = chain;
    for (size_t i = 0; i < all.size() / 2; ++i) half = half->get_next();
    FlagRef* tail = nullptr;
    FlagRef* whole = FlagRef::copy_where(
        chain, nullptr, round, [](const FlagRef*) { return true; }, &tail);
    if (values_of(whole) != all || tail->get_next() || tail->get_id() != round) ++wrong;
    FlagRef* front = FlagRef::copy_where(
        chain, half, round, [](const FlagRef*) { return true; }, &tail);
    if (values_of(front) != std::vector<FlagValue*>(all.begin(), all.begin() + all.size() / 2))
      ++wrong;
    std::vector<const FlagRef*> second;
    std::vector<FlagValue*> second_values;
    int k = 0;
    for (const FlagRef* r = chain; r; r = r->get_next())
      if (k++ % 2 == 0) {
        second.push_back(r);
        second_values.push_back(r->get_value());
      }
    FlagRef* every_second = FlagRef::copy_where(
        chain, nullptr, round,
        [&second](const FlagRef* r) {
          return std::find(second.begin(), second.end(), r) != second.end();
        },
        &tail);
    if (values_of(every_second) != second_values) ++wrong;
    FlagRef::delete_chain(front);
    FlagRef::delete_chain(every_second);
    kept.push_back(whole);
    if (round % 3 == 0) {
      for (FlagRef* c : kept) FlagRef::delete_chain(c);
      kept.clear();
    }
    FlagRef::delete_chain(chain);
  }
  for (FlagRef* c : kept) FlagRef::delete_chain(c);
  return wrong;
}

TEST(FlagPoolThreads, ChainsCopiedAndFreedOnSeveralThreadsStayIntact) {
  const int64_t before = FlagRef::pooled();
  constexpr int kThreads = 4;
  std::vector<int> wrong(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&wrong, t] { wrong[t] = copy_and_free(static_cast<unsigned>(t) + 1); });
  for (std::thread& t : threads) t.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(wrong[t], 0) << "thread " << t;
  EXPECT_EQ(FlagRef::pooled(), before);
}

TEST(FlagPoolThreads, ReservedElementsOutliveTheirReserveOnAnotherThread) {
  // Each thread enters its chains from a reserve of its own and copies them from it, past
  // several refills and with copies longer than one refill; the chains are freed on this
  // thread after the reserves are gone, and nothing stays pooled.
  const int64_t before = FlagRef::pooled();
  FlagStats stats(TeraMap::get_ident_map());
  std::vector<FlagValue*> values;
  for (int v = 0; v < 100; ++v)
    values.push_back(stats.get("", "l", std::to_string(1000 + v).c_str()));
  constexpr int kThreads = 4;
  constexpr int kChains = 60;
  auto length = [&values](int t, int c) {
    return c % 10 == 9 ? values.size() : static_cast<size_t>(c + t) % 7 + 1;
  };
  std::vector<std::vector<FlagRef*>> chains(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&chains, &values, &length, t] {
      FlagRef::Reserve reserve;
      for (int c = 0; c < kChains; ++c) {
        FlagRef* chain = nullptr;
        for (size_t k = 0; k < length(t, c); ++k)
          chain = FlagRef::enter(values[k], 0, chain, &reserve);
        FlagRef* tail = nullptr;
        FlagRef* copy = FlagRef::copy_where(
            chain, nullptr, c, [](const FlagRef*) { return true; }, &tail, &reserve);
        chains[static_cast<size_t>(t)].push_back(chain);
        chains[static_cast<size_t>(t)].push_back(copy);
      }
    });
  for (std::thread& t : threads) t.join();
  for (int t = 0; t < kThreads; ++t)
    for (size_t k = 0; k < chains[static_cast<size_t>(t)].size(); ++k) {
      FlagRef* chain = chains[static_cast<size_t>(t)][k];
      const size_t n = length(t, static_cast<int>(k / 2));
      // Entered in ascending value order: the chain holds them descending.
      std::vector<FlagValue*> expected(values.rbegin() + static_cast<long>(values.size() - n),
                                       values.rend());
      EXPECT_EQ(values_of(chain), expected) << "thread " << t << " chain " << k;
    }
  // One thread's chains one by one, the others' in one call (a null head among them).
  for (FlagRef* chain : chains[0]) FlagRef::delete_chain(chain);
  std::vector<FlagRef*> rest = {nullptr};
  for (int t = 1; t < kThreads; ++t)
    rest.insert(rest.end(), chains[static_cast<size_t>(t)].begin(),
                chains[static_cast<size_t>(t)].end());
  FlagRef::delete_chains(rest.data(), rest.size());
  EXPECT_EQ(FlagRef::pooled(), before);
}

}  // namespace

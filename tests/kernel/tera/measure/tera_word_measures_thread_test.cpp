#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "kernel/tera/measure/tera_word.h"
#include "kernel/tera/measure/tera_word_measures.h"
#include "kernel/tera/text/tera_map.h"
#include "testing/tera_maps.h"

namespace {

// Threads asking for the same words made on first use all get one word per slot, and it
// measures as a word made directly.
TEST(TeraWordMeasuresThreads, WordsMadeOnFirstUseAreKeptOnce) {
  const auto map = tera_test::letters_map();
  TeraWordMeasures m(map.get(), false);
  std::vector<std::string> words;
  for (int i = 0; i < 300; ++i) {
    std::string w;
    for (int v = i; v > 0 || w.empty(); v /= 26) w += static_cast<char>('a' + v % 26);
    words.push_back(w);
    ASSERT_EQ(m.add(w.c_str()), i);
  }
  constexpr int kThreads = 4;
  const int n = m.size();
  // Each thread walks every slot from its own start, so that they meet on the same slots.
  std::vector<std::vector<const TeraWord*>> seen(kThreads, std::vector<const TeraWord*>(n));
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int k = 0; k < n; ++k) {
        const int slot = (k + t * n / kThreads) % n;
        seen[t][static_cast<size_t>(slot)] = m.get(slot);
      }
    });
  for (auto& th : threads) th.join();
  const auto f = TeraEval::get_model_func(TeraEval::QUERY, 0);
  for (int i = 0; i < n; ++i) {
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(seen[t][static_cast<size_t>(i)], m.get(i)) << i;
    const std::string& w = words[static_cast<size_t>(i)];
    EXPECT_EQ(m.get(i)->leven("abc", f, 0),
              TeraWord(w.c_str(), map.get(), false).leven("abc", f, 0))
        << w;
  }
}

}  // namespace

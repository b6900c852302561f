#include "kernel/tera/measure/tera_word_measures.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "kernel/tera/measure/tera_word.h"
#include "kernel/tera/text/tera_map.h"
#include "testing/tera_maps.h"

namespace {

// Seeded words over a small alphabet, so that many repeat, some with "*" (kept or dropped by
// NO_GLOB), some past the short masks' 63 positions.
std::vector<std::string> seeded_words(int n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) {
    const int len =
        rng() % 10 == 0 ? 60 + static_cast<int>(rng() % 20) : 1 + static_cast<int>(rng() % 3);
    std::string w;
    for (int k = 0; k < len; ++k) w += rng() % 8 == 0 ? '*' : static_cast<char>('a' + rng() % 3);
    out.push_back(w);
  }
  return out;
}

// Every slot's word measures as a word made directly, for slots whose word was kept on adding
// and for those made on first use; equal texts share a slot and no other texts do.
TEST(TeraWordMeasures, SlotsMeasureAsWordsMadeDirectly) {
  const auto map = tera_test::letters_map();
  const auto f = TeraEval::get_model_func(TeraEval::QUERY, 0);
  const std::vector<std::string> texts = seeded_words(40, 9);
  for (const bool no_glob : {false, true}) {
    SCOPED_TRACE(no_glob ? "no glob" : "glob");
    TeraWordMeasures m(map.get(), no_glob);
    const std::vector<std::string> words = seeded_words(600, 5);
    std::vector<int> slots;
    for (const std::string& w : words) slots.push_back(m.add(w.c_str()));
    ASSERT_GT(m.size(), 64);  // some slots are made on first use
    for (size_t i = 0; i < words.size(); ++i)
      for (size_t j = 0; j < i; ++j)
        ASSERT_EQ(slots[i] == slots[j], words[i] == words[j]) << words[i] << " / " << words[j];
    for (size_t i = 0; i < words.size(); ++i) {
      const TeraWord direct(words[i].c_str(), map.get(), no_glob);
      const TeraWord* got = m.get(slots[i]);
      ASSERT_NE(got, nullptr) << words[i];
      EXPECT_EQ(got, m.get(slots[i]));
      EXPECT_EQ(m.length(slots[i]), direct.length()) << words[i];
      for (const std::string& t : texts)
        ASSERT_EQ(got->leven(t.c_str(), f, 0), direct.leven(t.c_str(), f, 0))
            << words[i] << " / " << t;
    }
  }
}

TEST(TeraWordMeasures, EdgesAndReset) {
  const auto map = tera_test::letters_map();
  TeraWordMeasures none(nullptr, false);
  const int slot = none.add("abc");
  EXPECT_EQ(slot, 0);
  EXPECT_EQ(none.get(slot), nullptr);
  EXPECT_EQ(none.length(slot), 0);
  TeraWordMeasures m(map.get(), false);
  EXPECT_EQ(m.add(nullptr), -1);
  for (const int bad : {-1, 0, 1}) {
    EXPECT_EQ(m.get(bad), nullptr) << bad;
    EXPECT_EQ(m.length(bad), 0) << bad;
  }
  EXPECT_EQ(m.add(""), 0);
  EXPECT_EQ(m.add("abc"), 1);
  EXPECT_EQ(m.length(1), 3);
  m.reset(map.get(), true);
  EXPECT_EQ(m.size(), 0);
  EXPECT_EQ(m.get(1), nullptr);
  EXPECT_EQ(m.add("a*c"), 0);
  EXPECT_EQ(m.length(0), TeraWord("a*c", map.get(), true).length());
}

}  // namespace

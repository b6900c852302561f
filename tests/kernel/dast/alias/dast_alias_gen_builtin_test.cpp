// The alias strings of the built-in generators: carved from shared chunks, long ones in blocks
// of their own, every string intact while the arena lives.

#include "kernel/dast/alias/dast_alias_gen_builtin.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

TEST(DastAliasStrings, EveryStringKeepsItsBytes) {
  AceAttach arena;
  DastAliasStrings strings(&arena);
  std::mt19937 rng(82);
  std::vector<std::string> expected;
  std::vector<const char*> made;
  for (int i = 0; i < 5000; ++i) {
    // Mostly short, now and then longer than a quarter chunk or a whole chunk.
    const size_t n = rng() % 50 == 0 ? rng() % (2 * DastAliasStrings::kChunk) : rng() % 40;
    std::string s(n, 'a');
    for (char& c : s) c = static_cast<char>('a' + rng() % 26);
    switch (i % 3) {
      case 0:
        made.push_back(strings.copy(s.c_str()));
        break;
      case 1:
        made.push_back(strings.copy(s.data(), static_cast<int64_t>(n)));
        break;
      default: {
        const size_t a = n / 3, b = n / 2 - n / 3;
        made.push_back(strings.join(s.data(), a, s.data() + a, b, s.data() + a + b, n - a - b));
      }
    }
    expected.push_back(s);
  }
  for (size_t i = 0; i < made.size(); ++i) ASSERT_EQ(made[i], expected[i]) << i;
}

}  // namespace

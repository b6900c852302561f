#include "kernel/ace/ace_text_blocks.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

int blocks_in(const AceAttach& arena) {
  int n = 0;
  for (const AceBlock* b = arena.chain; b; b = b->link) ++n;
  return n;
}

// Texts of two arenas placed in turn, short ones and a few past an eighth of a block: every
// text keeps its bytes, each arena holds its own, and the short ones share a few blocks.
TEST(AceTextBlocks, ManyTextsShareFewBlocksAndKeepTheirBytes) {
  std::mt19937 rng(62);
  AceAttach a, b;
  AceTextBlocks texts;
  struct Placed {
    const AceAttach* arena;
    char* at;
    std::string text;
  };
  std::vector<Placed> placed;
  int long_ones = 0;
  for (int i = 0; i < 3000; ++i) {
    AceAttach* arena = (i / 7) % 2 ? &a : &b;
    const bool is_long = i % 500 == 0;
    long_ones += is_long;
    std::string text(is_long ? 1500 : 1 + rng() % 20, static_cast<char>('a' + i % 26));
    char* at = texts.room(arena, static_cast<int64_t>(text.size()) + 1);
    std::memcpy(at, text.c_str(), text.size() + 1);
    placed.push_back({arena, at, text});
  }
  for (const Placed& p : placed) ASSERT_EQ(std::string(p.at), p.text);
  // About 33 KB of short texts in 8 KB blocks, a new block at every switch of arena (every 7th
  // text), and one block per long text.
  EXPECT_LE(blocks_in(a) + blocks_in(b), 3000 / 7 + 2 + long_ones);
  AceTextBlocks one;
  AceAttach c;
  for (int i = 0; i < 1000; ++i) ASSERT_NE(one.room(&c, 12), nullptr);
  EXPECT_LE(blocks_in(c), 2);
}

}  // namespace

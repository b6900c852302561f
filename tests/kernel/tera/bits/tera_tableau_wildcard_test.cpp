#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "kernel/tera/bits/tera_tableau.h"
#include "testing/edit_match_reference.h"
#include "testing/edit_reference.h"

namespace {

using T = TeraTableau;

// Segment rows laid out in arrays of `total` words with the block at `col`, and a scratch
// array with guard words around the part the kernel may write (the words just below the end
// pointer).
struct WildcardCall {
  EditRows rows;
  int col, width;
  std::vector<uint64_t> scratch;
  static constexpr uint64_t kCanary = 0x5a5a5a5a5a5a5a5aULL;

  WildcardCall(const std::vector<std::vector<uint64_t>>& bits, int width_, std::mt19937_64& rng)
      : col(3), width(width_) {
    // Foreign words around the block.
    for (const auto& b : bits) {
      std::vector<uint64_t> w(col + width + 3);
      for (auto& x : w) x = rng();
      std::copy_n(b.begin(), std::min<size_t>(width, b.size()), w.begin() + col);
      rows.words.push_back(std::move(w));
    }
    for (const auto& w : rows.words) rows.pointers.push_back(w.data());
  }

  // The entries the kernel finds, with row s readable only at its window and the scratch
  // writes checked to stay below the end pointer.
  uint64_t run() {
    const int nrows = rows.query_len();
    const int window = std::max(0, width - nrows + 1);
    std::vector<std::pair<int, int>> ranges;
    for (int s = 0; s < nrows; ++s) ranges.push_back({col + s, col + s + window});
    scratch.assign(window + 8, kCanary);
    uint64_t* end = scratch.data() + window + 4;
    uint64_t mask;
    {
      EditReadGuard guard(rows, ranges);
      mask = T::edit_wildcard(col, width, nrows, rows.data(), end);
    }
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(scratch[i], kCanary) << "wrote below the scratch area";
      EXPECT_EQ(end[i], kCanary) << "wrote at or above the end pointer";
    }
    return mask;
  }
};

// Rows given as the indices at which lane 0 is set.
uint64_t lane0(const std::vector<std::vector<int>>& at, int width) {
  std::vector<std::vector<uint64_t>> bits;
  for (const auto& row : at) {
    std::vector<uint64_t> w(width, 0);
    for (int i : row) w.at(i) |= 1;
    bits.push_back(w);
  }
  std::mt19937_64 rng(1);
  WildcardCall call(bits, width, rng);
  return call.run() & 1;
}

TEST(TeraTableauWildcard, NamedCases) {
  struct Case {
    std::vector<std::vector<int>> at;
    int width;
    bool hit;
  };
  const Case cases[] = {
      {{{5}}, 6, true},
      {{{}}, 6, false},
      // The same index does not make an order.
      {{{3}, {3}}, 8, false},
      {{{3}, {4}}, 8, true},
      {{{4}, {3}}, 8, false},
      // A later occurrence of the first row does not help; an earlier one does.
      {{{4, 6}, {5}}, 8, true},
      {{{1, 4}, {3}}, 8, true},
      {{{2}, {}, {5}}, 8, false},
      // Width equal to the number of rows: each row at exactly its own index.
      {{{0}, {1}, {2}}, 3, true},
      {{{0}, {2}, {2}}, 3, false},
      {{{1}, {1}}, 2, false},
      // Windows: row 0 can stand at 0..width-nrows only.
      {{{7}, {7}}, 8, false},
      {{{0, 1}, {0, 1}}, 2, true},
  };
  for (const auto& c : cases) EXPECT_EQ(lane0(c.at, c.width) != 0, c.hit) << c.width;
}

TEST(TeraTableauWildcard, OneRowIsTheOrOverTheWidth) {
  std::mt19937_64 rng(4);
  std::vector<uint64_t> row(9);
  uint64_t any = 0;
  for (auto& w : row) any |= (w = rng() & rng() & rng());
  WildcardCall call({row}, 9, rng);
  EXPECT_EQ(call.run(), any);
}

TEST(TeraTableauWildcard, EmptyWindowsGiveNothing) {
  std::mt19937_64 rng(6);
  const std::vector<uint64_t> full(4, ~uint64_t{0});
  struct Case {
    int nrows, width;
  };
  for (const Case c : {Case{3, 2}, Case{1, 0}, Case{2, 1}, Case{4, 0}}) {
    WildcardCall call(std::vector<std::vector<uint64_t>>(c.nrows, full), c.width, rng);
    EXPECT_EQ(call.run(), 0u) << c.nrows << " rows, width " << c.width;
  }
}

TEST(TeraTableauWildcard, PatternOfSingleTokenSegments) {
  // a*b*c with one token per segment: the token rows themselves, no shift.
  std::mt19937_64 rng(5);
  const std::vector<std::string> entries = {"xaybzc", "abcxxx", "cbaxxx", "aaaaaa", "acbcab"};
  EditRowBuilder builder;
  const int col = builder.add_block(entries);
  const EditRows rows = builder.rows("abc");
  std::vector<uint64_t> scratch(8);
  const uint64_t mask = T::edit_wildcard(col, 6, 3, rows.data(), scratch.data() + 8);
  EXPECT_EQ(mask, 0b10011u);
}

// Random rows of varied density against the ordered-segment test, every lane.
TEST(TeraTableauWildcard, MatchesOrderedReference) {
  std::mt19937_64 rng(20240614);
  for (int round = 0; round < 400; ++round) {
    const int nrows = 1 + static_cast<int>(rng() % 6);
    const int width = static_cast<int>(rng() % 22);
    const int sparsity = static_cast<int>(rng() % 4);
    std::vector<std::vector<uint64_t>> bits(nrows, std::vector<uint64_t>(width));
    for (auto& row : bits)
      for (auto& w : row) {
        w = rng();
        for (int i = 0; i < sparsity; ++i) w &= rng();
      }
    WildcardCall call(bits, width, rng);
    const uint64_t mask = call.run();
    for (int lane = 0; lane < 64; ++lane) {
      std::vector<std::vector<bool>> lane_bits(nrows, std::vector<bool>(width));
      for (int s = 0; s < nrows; ++s)
        for (int i = 0; i < width; ++i) lane_bits[s][i] = (bits[s][i] >> lane) & 1;
      ASSERT_EQ(((mask >> lane) & 1) != 0, edit_ref_ordered(lane_bits))
          << "round " << round << " lane " << lane << " rows " << nrows << " width " << width;
    }
  }
}

}  // namespace

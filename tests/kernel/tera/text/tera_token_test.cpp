/*
 * Checks the token-string helpers on zero-terminated byte strings, where a position is one byte or
 * a whole group from 251 to 252. Hand-written tables fix the results for well-formed and malformed
 * strings. The random test then holds the helpers against one another: the position count, both
 * walks, the reversal and the member sort have to agree on the same string. Strings are byte
 * vectors that carry their own terminator, and results from the arena are turned into such vectors
 * before they are compared. The last test does the same kind of checks on 32-bit token strings,
 * where the test frees the copies itself.
 */
#include "kernel/tera/text/tera_token.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "kernel/ace/ace_alloc.h"
#include "kernel/ace/ace_attach.h"

namespace {

using Bytes = std::vector<unsigned char>;

// A token string with its terminator.
Bytes ts(std::initializer_list<int> codes) {
  Bytes b;
  for (int c : codes) b.push_back(static_cast<unsigned char>(c));
  // ts({}) is therefore one zero byte, a valid empty string, and not a vector without storage.
  b.push_back(0);
  return b;
}

// Copies a result up to and including its zero. Null gives a vector of no bytes, which equals no
// ts() value, so a refused call shows up as a mismatch instead of a crash.
Bytes of(const unsigned char* s) {
  Bytes b;
  if (!s) return b;
  while (*s) b.push_back(*s++);
  b.push_back(0);
  return b;
}

// A well-formed random token string over a few codes, with groups of one to three members.
Bytes random_string(std::mt19937& rng) {
  Bytes b;
  // Zero to seven positions, so the empty string is drawn too.
  int positions = rng() % 8;
  for (int i = 0; i < positions; ++i) {
    if (rng() % 4 == 0) {
      b.push_back(TeraToken::kAltOpen);
      int members = 1 + rng() % 3;
      // Members may repeat and come unsorted, which gives sort_alt real work.
      for (int m = 0; m < members; ++m) b.push_back(static_cast<unsigned char>(1 + rng() % 9));
      b.push_back(TeraToken::kAltClose);
    } else {
      // 251 and 252 are left out on purpose: a lone 251 is malformed, and a stray 252 counts for
      // alt_len but is refused by token_pos_reverse, so the walks could not agree.
      const unsigned char pick[] = {1, 2, 3, 4, 250, 253, 254, 255};
      b.push_back(pick[rng() % 8]);
    }
  }
  b.push_back(0);
  return b;
}

}  // namespace

TEST(TeraToken, AltLenCountsGroupsOnceAndRefusesMalformedOnes) {
  struct Case {
    Bytes s;
    int expected;
  };
  // In the first row 1, the group and 3 make three positions. An empty or unclosed group gives -1,
  // while a 252 with no group open counts as an ordinary position.
  const Case cases[] = {
      {ts({1, 251, 5, 6, 252, 3}), 3}, {ts({1, 251, 252}), -1}, {ts({1, 251, 5}), -1}, {ts({}), 0},
      {ts({253, 255, 1}), 3},          {ts({1, 252, 2}), 3},
  };
  for (const auto& c : cases) EXPECT_EQ(TeraToken::alt_len(c.s.data()), c.expected);
  EXPECT_EQ(TeraToken::alt_len(nullptr), -1);
}

TEST(TeraToken, NdifferExactAndWithWildcards) {
  struct Case {
    Bytes s, p;
    int n;
    bool exact;
    int expected;
  };
  // The result is the number of leading positions that agree, capped at n, with n of 0 or less
  // giving 0. Without exact, 250 in the second string matches any token; with exact it is compared
  // as a plain code, so the last row stops at 0. An unclosed group gives -1.
  const Case cases[] = {
      {ts({1, 2, 3}), ts({1, 2, 4}), 5, true, 2},
      {ts({1, 2, 3}), ts({1, 2, 3}), 2, true, 2},
      {ts({1, 2, 3}), ts({1, 2, 3}), 0, true, 0},
      {ts({1, 2, 3}), ts({1, 2, 3}), -3, false, 0},
      {ts({1, 2, 3}), ts({250, 2, 3}), 5, false, 3},
      {ts({1, 2, 3}), ts({1, 251, 2, 252}), 5, false, 1},
      {ts({1, 2, 3}), ts({1, 251}), 5, false, -1},
      {ts({1, 2, 3}), ts({1}), 5, false, 1},
      {ts({1, 2}), ts({1, 2, 3}), 5, false, 2},
      {ts({1, 2, 3}), ts({250, 250, 250}), 2, false, 2},
      {ts({1, 2, 3}), ts({250, 2, 3}), 5, true, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TeraToken::ndiffer(c.s.data(), c.p.data(), c.n, c.exact), c.expected)
        << "n=" << c.n << " exact=" << c.exact;
}

TEST(TeraToken, HasGlob) {
  EXPECT_EQ(TeraToken::has_glob(ts({1, 250}).data()), 1);
  EXPECT_EQ(TeraToken::has_glob(ts({251, 1, 252}).data()), 1);
  EXPECT_EQ(TeraToken::has_glob(ts({1, 255}).data()), 1);
  // A closing mark without its opening one does not make a glob, and neither do 253 and 254.
  EXPECT_EQ(TeraToken::has_glob(ts({1, 252, 253, 254}).data()), 0);
  EXPECT_EQ(TeraToken::has_glob(ts({}).data()), 0);
}

TEST(TeraToken, TurnReversesPositionsAndKeepsGroupsWhole) {
  AceAttach arena;
  struct Case {
    Bytes s, expected;
  };
  // Only the order of positions is reversed: the group 5, 6 keeps its marks and its inner order.
  const Case cases[] = {
      {ts({1, 251, 5, 6, 252, 3}), ts({3, 251, 5, 6, 252, 1})},
      {ts({}), ts({})},
      {ts({1, 2, 3}), ts({3, 2, 1})},
      {ts({251, 1, 2, 252, 251, 3, 252}), ts({251, 3, 252, 251, 1, 2, 252})},
  };
  for (const auto& c : cases) EXPECT_EQ(of(TeraToken::turn(c.s.data(), &arena)), c.expected);
}

TEST(TeraToken, SortAltSortsMembersInPlace) {
  struct Case {
    Bytes s, expected;
    int result;
  };
  const Case cases[] = {
      {ts({251, 9, 4, 7, 252, 2}), ts({251, 4, 7, 9, 252, 2}), 2},
      {ts({3, 1}), ts({3, 1}), 2},
      {ts({251, 5, 252, 251, 3, 2, 1, 252}), ts({251, 5, 252, 251, 1, 2, 3, 252}), 2},
      {ts({1, 251, 252}), ts({1, 251, 252}), -1},
      {ts({251, 3, 2}), ts({251, 3, 2}), -1},
  };
  // Taken by value because sort_alt writes into the string it is given and the table is const.
  for (auto c : cases) {
    EXPECT_EQ(TeraToken::sort_alt(c.s.data()), c.result);
    // After a refusal only the result is checked, not what the bytes hold.
    if (c.result >= 0) {
      EXPECT_EQ(c.s, c.expected);
    }
  }
  EXPECT_EQ(TeraToken::sort_alt(nullptr), -1);
}

TEST(TeraToken, PositionWalksForwardAndBackward) {
  // Byte offsets: 1 at 0, the group at 1 to 4, 255 at 5, 3 at 6 and the terminator at 7. That
  // makes four positions.
  Bytes s = ts({1, 251, 5, 6, 252, 255, 3});
  const unsigned char* pos[8];
  ASSERT_EQ(TeraToken::token_pos(s.data(), pos), 4);
  EXPECT_EQ(pos[0], &s[0]);
  EXPECT_EQ(pos[1], &s[1]);
  EXPECT_EQ(pos[2], &s[5]);
  EXPECT_EQ(pos[3], &s[6]);
  ASSERT_EQ(TeraToken::token_pos_reverse(s.data(), pos), 4);
  EXPECT_EQ(pos[0], &s[6]);
  EXPECT_EQ(pos[1], &s[5]);
  EXPECT_EQ(pos[2], &s[4]);  // the 252 of the group
  EXPECT_EQ(pos[3], &s[0]);

  // From the opening mark at offset 1 the step passes the whole group and lands on offset 5.
  EXPECT_EQ(TeraToken::next_pos(&s[1]), &s[5]);
  EXPECT_EQ(TeraToken::next_pos(&s[0]), &s[1]);
  EXPECT_EQ(TeraToken::next_pos(&s[7]), &s[8]);  // steps past the terminator

  struct Bad {
    Bytes s;
  };
  // Read from the end, these are an empty group, a group without its end, an end without its
  // start, and a second 252 right behind a complete group.
  const Bad bad[] = {
      {ts({1, 251, 252})}, {ts({1, 251, 5})}, {ts({1, 5, 252})}, {ts({251, 1, 252, 252})}};
  for (const auto& b : bad) {
    EXPECT_EQ(TeraToken::token_pos_reverse(b.s.data(), pos), -1);
  }
  EXPECT_EQ(TeraToken::token_pos(ts({1, 251, 5}).data(), pos), -1);
  EXPECT_EQ(TeraToken::token_pos(ts({251, 252}).data(), pos), -1);
  EXPECT_EQ(TeraToken::token_pos(s.data(), nullptr), -1);
  EXPECT_EQ(TeraToken::token_pos_reverse(s.data(), nullptr), -1);
  Bytes open = ts({1, 251, 5});
  EXPECT_EQ(TeraToken::next_pos(&open[1]), nullptr);
}

// Random well-formed strings: the walks agree with one another and with a reversal twice.
TEST(TeraToken, WalksAgreeOnRandomStrings) {
  std::mt19937 rng(11);
  AceAttach arena;
  for (int round = 0; round < 2000; ++round) {
    Bytes s = random_string(rng);
    int n = TeraToken::alt_len(s.data());
    ASSERT_GE(n, 0);
    // The extra element matters for n of 0: an empty vector may return a null data(), and the
    // walks answer -1 for a null output.
    std::vector<const unsigned char*> fwd(n + 1), back(n + 1);
    ASSERT_EQ(TeraToken::token_pos(s.data(), fwd.data()), n);
    ASSERT_EQ(TeraToken::token_pos_reverse(s.data(), back.data()), n);
    for (int i = 0; i < n; ++i) {
      // The forward walk gives the first byte of a position, the backward walk its last, counted
      // from the end. With n of 4 and i of 1 in the string of the test above, next_pos gives
      // offset 5, and 5 - 1 is the 252 held in back[2].
      ASSERT_EQ(TeraToken::next_pos(fwd[i]) - 1, back[n - 1 - i]);
    }
    unsigned char* t = TeraToken::turn(s.data(), &arena);
    ASSERT_EQ(TeraToken::alt_len(t), n);
    ASSERT_EQ(of(TeraToken::turn(t, &arena)), s);
    Bytes sorted = s;
    ASSERT_EQ(TeraToken::sort_alt(sorted.data()), n);
    // Members sorted, everything else unchanged.
    for (int i = 0; i < n; ++i) {
      const unsigned char* p = fwd[i];
      size_t at = p - s.data();
      if (*p != TeraToken::kAltOpen) {
        ASSERT_EQ(sorted[at], s[at]);
        continue;
      }
      // The offset of the closing mark, so the range copied below holds the members without either
      // mark.
      size_t end = back[n - 1 - i] - s.data();
      Bytes expect(s.begin() + at + 1, s.begin() + end);
      std::sort(expect.begin(), expect.end());
      ASSERT_TRUE(std::equal(expect.begin(), expect.end(), sorted.begin() + at + 1));
    }
  }
}

TEST(TeraToken, PrintAndReadRoundTripThroughBase64) {
  AceAttach arena;
  Bytes s = ts({1, 251, 5, 6, 252, 255, 3});
  char* text = TeraToken::print(s.data(), &arena);
  // Seven bytes are encoded, hence the two padding signs; the terminator is left out and read()
  // puts it back.
  EXPECT_STREQ(text, "AfsFBvz/Aw==");
  EXPECT_EQ(of(TeraToken::read(text, &arena)), s);
  EXPECT_STREQ(TeraToken::print(ts({}).data(), &arena), "");
  // Padding in the middle of the text is refused with null.
  EXPECT_EQ(TeraToken::read("Q=JD", &arena), nullptr);
}

TEST(TeraWideToken, LengthsCopiesAndMarks) {
  const uint32_t s[] = {300, 4, 70000, 7, 0};
  EXPECT_EQ(TeraWideToken::length(s), 4);
  EXPECT_EQ(TeraWideToken::has_alternatives(s), 1);
  EXPECT_EQ(TeraWideToken::has_ocr_classes(s), 1);
  const uint32_t plain[] = {1, 2, 3, 8, 0};
  EXPECT_EQ(TeraWideToken::has_alternatives(plain), 0);
  EXPECT_EQ(TeraWideToken::has_ocr_classes(plain), 0);

  // A limit below the length cuts the copy and still terminates it.
  uint32_t* two = TeraWideToken::attach(s, 2);
  EXPECT_EQ(TeraWideToken::length(two), 2);
  EXPECT_EQ(two[1], 4u);
  ace_delete(two);
  // A negative limit and one past the end both copy all four tokens.
  for (int n : {-1, 9}) {
    uint32_t* all = TeraWideToken::attach(s, n);
    EXPECT_EQ(TeraWideToken::length(all), 4);
    ace_delete(all);
  }
  EXPECT_EQ(TeraWideToken::attach(nullptr, 3), nullptr);
  // Filled with nines so that the zero in out[4] can only come from copy().
  uint32_t out[5] = {9, 9, 9, 9, 9};
  EXPECT_EQ(TeraWideToken::copy(out, s), 4);
  EXPECT_EQ(out[3], 7u);
  EXPECT_EQ(out[4], 0u);
}

/*
 * Checks the alignment of two short strings: its score, its edit string and the stretch of the
 * second string it covers. Listed pairs pin exact outputs, and random pairs are compared with a
 * brute-force search over a plain distance table. In an edit string, = is a matching pair, o a
 * substitution, + a character of the first string alone, x one of the second alone, and >< a swap
 * of neighbours. Because several alignments can cost the same, the random test replays the edit
 * string and compares its cost instead of its spelling.
 */
#include "kernel/tera/measure/tera_pair_edit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "kernel/ace/ace_alloc.h"

namespace {

// The defaults are values no expected result uses, so a test can tell an output left untouched
// from one written as 0 or as an empty string.
struct Outcome {
  int result = -2;
  std::string edit = "<unset>";
  int start = -2;
  int end = -2;
};

// The edit string is allocated by the call and belongs to the caller, so it is copied and then
// released with ace_delete. If the pointer stays null, the "<unset>" mark remains.
Outcome run(const std::string& first, const std::string& second, int options,
            const unsigned char* classes = nullptr) {
  Outcome o;
  char* edit = nullptr;
  o.result = tera_edit(first.c_str(), second.c_str(), classes, options, &edit, &o.start, &o.end);
  if (edit) {
    o.edit = edit;
    ace_delete(edit);
  }
  return o;
}

// Plain restricted edit distance (adjacent swaps of matching neighbours cost 1 with `trans`),
// with "?" matching anything.
bool same(char a, char b) {
  return a == '?' || b == '?' || a == b;
}

int plain_distance(const std::string& a, const std::string& b, bool trans) {
  const size_t n = a.size(), m = b.size();
  std::vector<std::vector<int>> d(n + 1, std::vector<int>(m + 1));
  // Against an empty string each character costs 1, so the borders hold the prefix lengths.
  for (size_t i = 0; i <= n; ++i) d[i][0] = static_cast<int>(i);
  for (size_t j = 0; j <= m; ++j) d[0][j] = static_cast<int>(j);
  for (size_t i = 1; i <= n; ++i) {
    for (size_t j = 1; j <= m; ++j) {
      d[i][j] = std::min(
          {d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (same(a[i - 1], b[j - 1]) ? 0 : 1)});
      // Compares crosswise: for "ab" and "ba" at i = j = 2, a meets a and b meets b, so the cost
      // is d[0][0] + 1 = 1 instead of 2.
      if (trans && i > 1 && j > 1 && same(a[i - 2], b[j - 1]) && same(a[i - 1], b[j - 2]))
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[n][m];
}

// Replays `edit` over `first` and second[start, end); the cost, or -1 when it is no alignment
// of exactly those two strings.
int replay(const std::string& edit, const std::string& first, const std::string& second, int start,
           int end) {
  // i walks the first string from its beginning, j the second from start; each edit letter moves
  // one of them or both.
  size_t i = 0;
  size_t j = start;
  int cost = 0;
  for (size_t k = 0; k < edit.size(); ++k) {
    switch (edit[k]) {
      case '=':
        if (i >= first.size() || j >= second.size() || !same(first[i], second[j])) return -1;
        ++i, ++j;
        break;
      case 'o':
        // An o on characters that match is rejected too, because it would charge for a pair that
        // costs nothing.
        if (i >= first.size() || j >= second.size() || same(first[i], second[j])) return -1;
        ++i, ++j, ++cost;
        break;
      case '+':
        if (i >= first.size()) return -1;
        ++i, ++cost;
        break;
      case 'x':
        if (j >= second.size()) return -1;
        ++j, ++cost;
        break;
      case '>':
        // A > counts only with < right behind it and two characters left in each string. A lone <
        // ends in the default branch.
        if (k + 1 >= edit.size() || edit[k + 1] != '<' || i + 1 >= first.size() ||
            j + 1 >= second.size() || !same(first[i], second[j + 1]) ||
            !same(first[i + 1], second[j]))
          return -1;
        // Steps over the < as well, so the pair costs 1 for two characters on each side.
        ++k, i += 2, j += 2, ++cost;
        break;
      default:
        return -1;
    }
  }
  // Both strings must be used up exactly: the first to its end, the second to the reported end. An
  // edit string that stops early fails here even if its letters all fitted.
  if (i != first.size() || j != static_cast<size_t>(end)) return -1;
  return cost;
}

}  // namespace

// The result is a length minus the cost: the longer string's length with both ends fixed, the
// first string's once either end is free. "abc" with "axbc" gives 4 - 1 = 3, and "b" inside "abc"
// gives 1 - 0 = 1. In the last three cases "bc" occurs twice in "abcabc": with both ends free the
// earlier one wins, with a free left end the match must reach column 6, and with a free right end
// it must start at column 0 and pay for the a.
TEST(TeraPairEdit, AlignsTheListedPairs) {
  struct Case {
    const char* first;
    const char* second;
    int options;
    int result;
    const char* edit;
    int start;
    int end;
  };
  const int lr = kPairEditLeft | kPairEditRight;
  const Case cases[] = {
      {"abc", "abc", 0, 3, "===", 0, 3},
      {"abc", "axbc", 0, 3, "=x==", 0, 4},
      {"ab", "ba", kPairEditTranspose, 1, "><", 0, 2},
      {"ab", "ba", 0, 0, "x=+", 0, 2},
      {"b", "abc", lr, 1, "=", 1, 2},
      {"[xa]c", "ac", 0, 2, "==", 0, 2},
      {"ac", "[xa]c", 0, 2, "==", 0, 2},
      {"[xy]c", "[ya]c", 0, 2, "==", 0, 2},
      {"a?c", "abc", 0, 3, "===", 0, 3},
      // A mismatching pair is a substitution, never a negative result.
      {"a", "b", 0, 0, "o", 0, 1},
      {"abc", "", 0, 0, "+++", 0, 0},
      {"", "ab", 0, 0, "xx", 0, 2},
      {"", "ab", kPairEditLeft, 0, "", 2, 2},
      // Nothing cheaper than matching nothing: the end falls back to column 0.
      {"ab", "xy", kPairEditRight, 0, "++", 0, 0},
      {"bc", "abcabc", lr, 2, "==", 1, 3},
      {"bc", "abcabc", kPairEditLeft, 2, "==", 4, 6},
      {"bc", "abcabc", kPairEditRight, 1, "x==", 0, 3},
  };
  for (const Case& c : cases) {
    Outcome o = run(c.first, c.second, c.options);
    SCOPED_TRACE(std::string(c.first) + " / " + c.second + " options " + std::to_string(c.options));
    EXPECT_EQ(o.result, c.result);
    EXPECT_EQ(o.edit, c.edit);
    EXPECT_EQ(o.start, c.start);
    EXPECT_EQ(o.end, c.end);
  }
}

TEST(TeraPairEdit, RefusesMalformedStringsWithoutWritingOutputs) {
  // An empty group and an unclosed group, each tried as the first and as the second string.
  const char* bad[][2] = {{"a[]c", "ac"}, {"ac", "a[]c"}, {"a[bc", "ab"}, {"ab", "[ab"}};
  for (const auto& pair : bad) {
    Outcome o = run(pair[0], pair[1], kPairEditLeft | kPairEditRight);
    EXPECT_EQ(o.result, -1) << pair[0] << " / " << pair[1];
    EXPECT_EQ(o.edit, "<unset>");
    EXPECT_EQ(o.start, -2);
    EXPECT_EQ(o.end, -2);
  }
  EXPECT_EQ(tera_edit(nullptr, "a", nullptr, 0, nullptr, nullptr, nullptr), -1);
  EXPECT_EQ(tera_edit("a", nullptr, nullptr, 0, nullptr, nullptr, nullptr), -1);
  // Every out pointer may be left out.
  EXPECT_EQ(tera_edit("abc", "axbc", nullptr, 0, nullptr, nullptr, nullptr), 3);
}

// With a table, two characters match when their classes are equal and not 0. In "a-b" the dash is
// therefore a substitution even against itself, and the result is 3 - 1 = 2.
TEST(TeraPairEdit, ClassTableReplacesEquality) {
  unsigned char classes[256] = {};
  for (int c = 'a'; c <= 'z'; ++c)
    classes[c] = classes[c - 'a' + 'A'] = static_cast<unsigned char>(c);
  // '-' stays in class 0: it equals nothing, not even itself.
  Outcome folded = run("AbC", "abc", 0, classes);
  EXPECT_EQ(folded.result, 3);
  EXPECT_EQ(folded.edit, "===");
  Outcome dash = run("a-b", "a-b", 0, classes);
  EXPECT_EQ(dash.result, 2);
  EXPECT_EQ(dash.edit, "=o=");
  Outcome group = run("[XY]", "y", 0, classes);
  EXPECT_EQ(group.edit, "=");
}

TEST(TeraPairEdit, CostAndAlignmentAgreeWithPlainDistance) {
  std::mt19937 rng(23);
  const char alphabet[] = "abc?";
  auto random_string = [&](int max_len) {
    // Lengths start at 0, so empty strings turn up on either side.
    std::string s(rng() % (max_len + 1), 'a');
    // About one character in ten is the wildcard; more of them would make most alignments free.
    for (char& c : s) c = alphabet[rng() % 10 == 0 ? 3 : rng() % 3];
    return s;
  };
  for (int round = 0; round < 3000; ++round) {
    const std::string first = random_string(7);
    const std::string second = random_string(9);
    const int options = round % 8;
    const bool left = options & kPairEditLeft;
    const bool right = options & kPairEditRight;
    const bool trans = options & kPairEditTranspose;
    // Least cost over the stretches [s, t) of the second string the options allow; the
    // leftmost end wins among equal costs.
    const int n = static_cast<int>(second.size());
    int best = -1;
    int best_end = -1;
    // With a fixed right end the loop runs once, for t = n; otherwise each end from 0 on is tried.
    for (int t = right ? 0 : n; t <= n; ++t) {
      int cost = -1;
      for (int s = 0; s <= (left ? t : 0); ++s) {
        int d = plain_distance(first, second.substr(s, t - s), trans);
        if (cost < 0 || d < cost) cost = d;
      }
      // The strict comparison keeps the smallest end among equal costs: "bc" in "abcabc" costs 0
      // at ends 3 and 6, and 3 stays.
      if (best < 0 || cost < best) best = cost, best_end = t;
    }
    Outcome o = run(first, second, options);
    SCOPED_TRACE(first + " / " + second + " options " + std::to_string(options));
    // With a free end, skipped characters of the second string cost nothing, so its length must
    // not raise the score: a free "bc" in "abcabc" scores 2, not 6.
    const int longer =
        (left || right || n < static_cast<int>(first.size())) ? static_cast<int>(first.size()) : n;
    ASSERT_EQ(o.result, longer - best);
    ASSERT_GE(o.result, 0);
    ASSERT_EQ(o.end, best_end);
    // With a free left end, several starts can cost the same, so the start is then checked through
    // the replay below.
    if (!left) {
      ASSERT_EQ(o.start, 0);
    }
    ASSERT_EQ(replay(o.edit, first, second, o.start, o.end), best) << o.edit;
  }
}

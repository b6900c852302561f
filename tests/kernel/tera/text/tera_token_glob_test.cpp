#include "kernel/tera/text/tera_token_glob.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

#include "kernel/tera/text/tera_token.h"

namespace {

using Bytes = std::basic_string<unsigned char>;

// Letters a.. as tokens 1.., '?' 250, '[' 251, ']' 252, '*' 255.
Bytes tokens(const std::string& s) {
  Bytes out;
  for (char c : s) {
    switch (c) {
      case '?':
        out += TeraToken::kAnyOne;
        break;
      case '[':
        out += TeraToken::kAltOpen;
        break;
      case ']':
        out += TeraToken::kAltClose;
        break;
      case '*':
        out += TeraToken::kAnySeq;
        break;
      default:
        out += static_cast<unsigned char>(c - 'a' + 1);
    }
  }
  return out;
}

// The plain backtracking reference: exponential on many stars, exact on small input.
bool reference(const unsigned char* e, const unsigned char* p) {
  if (!*p) return !*e;
  if (*p == TeraToken::kAnySeq) {
    for (const unsigned char* at = e;; at = TeraToken::next_pos(at)) {
      if (reference(at, p + 1)) return true;
      if (!*at) return false;
    }
  }
  if (!*e) return false;
  const unsigned char* np = TeraToken::next_pos(p);
  const unsigned char* ne = TeraToken::next_pos(e);
  auto span = [](const unsigned char* at, const unsigned char* end, const unsigned char** f,
                 const unsigned char** t) {
    *f = *at == TeraToken::kAltOpen ? at + 1 : at;
    *t = *at == TeraToken::kAltOpen ? end - 1 : end;
  };
  const unsigned char *pf, *pt, *ef, *et;
  span(p, np, &pf, &pt);
  span(e, ne, &ef, &et);
  bool ok = false;
  for (const unsigned char* a = pf; a < pt && !ok; ++a) {
    if (*a == TeraToken::kAnyOne) ok = true;
    for (const unsigned char* b = ef; b < et && !ok; ++b) ok = *a == *b;
  }
  return ok && reference(ne, np);
}

int glob(const std::string& entry, const std::string& pattern) {
  const Bytes e = tokens(entry), p = tokens(pattern);
  return TeraTokenGlob(p.c_str()).match(e.c_str());
}

TEST(TeraTokenGlob, HandCases) {
  struct Case {
    const char* entry;
    const char* pattern;
    int expected;
  };
  const Case cases[] = {
      {"abc", "abc", 1},    {"abc", "ab", 0},     {"ab", "abc", 0},     {"abc", "a?c", 1},
      {"abc", "a*", 1},     {"a", "a*", 1},       {"abc", "*c", 1},     {"abc", "*b*", 1},
      {"abc", "*d*", 0},    {"", "*", 1},         {"", "", 1},          {"a", "", 0},
      {"abc", "a[xb]c", 1}, {"a[xb]c", "abc", 1}, {"a[xy]c", "abc", 0}, {"a[xy]c", "a[yz]c", 1},
      {"abc", "a[?]c", 1},  {"a[]c", "a?c", 1},   {"a[]c", "abc", 0},   {"abab", "*ab", 1},
      {"aab", "*a*a*b", 1}, {"ab", "*a*a*b", 0},  {"abc", "a**c", 1},   {"abc", "a*?", 1},
      {"ab", "a*??", 0},    {"a[bc", "a*", 0},    {"abc", "a[bc", 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(glob(c.entry, c.pattern), c.expected) << c.entry << " ~ " << c.pattern;
  EXPECT_EQ(TeraTokenGlob(nullptr).match(tokens("a").c_str()), 0);
  EXPECT_EQ(TeraTokenGlob(tokens("a").c_str()).match(nullptr), 0);
}

// Random entries and patterns over three letters, sets and wildcards, against the reference;
// patterns long enough to span several mask words.
TEST(TeraTokenGlob, AgreesWithTheBacktrackingReference) {
  std::mt19937 rng(61);
  auto piece = [&](bool pattern) {
    const unsigned r = rng() % 10;
    if (r == 0)
      return std::string("[") + static_cast<char>('a' + rng() % 3) +
             static_cast<char>('a' + rng() % 3) + "]";
    if (pattern && r == 1) return std::string("?");
    if (pattern && r <= 3) return std::string("*");
    return std::string(1, static_cast<char>('a' + rng() % 3));
  };
  for (int round = 0; round < 4000; ++round) {
    const int long_pattern = round % 10 == 0 ? 70 : 0;
    std::string e, p;
    for (int k = static_cast<int>(rng() % 9) + long_pattern; k > 0; --k) e += piece(false);
    // Long patterns (past one mask word) keep few stars, or the reference would take long.
    for (int k = static_cast<int>(rng() % 7); k > 0; --k) p += piece(true);
    for (int k = long_pattern; k > 0; --k) p += piece(false);
    if (long_pattern) p += "*" + piece(false);
    if (round % 3 == 0) p = e;  // a match now and then, in long forms too
    const Bytes eb = tokens(e), pb = tokens(p);
    ASSERT_EQ(TeraTokenGlob(pb.c_str()).match(eb.c_str()),
              reference(eb.c_str(), pb.c_str()) ? 1 : 0)
        << e << " ~ " << p;
  }
}

// A pattern with many stars costs one step per entry position and mask word: (*a)^k b against
// an entry of a's, where backtracking tries every way of spreading the a's over the stars.
TEST(TeraTokenGlob, ManyStarsCostOneStepPerPosition) {
  for (int k : {2, 7, 30, 100}) {
    std::string pattern;
    for (int i = 0; i < k; ++i) pattern += "*a";
    pattern += "b";
    const std::string entry(40, 'a');
    const Bytes p = tokens(pattern), e = tokens(entry);
    TeraTokenGlob glob(p.c_str());
    const int64_t before = TeraTokenGlob::steps();
    EXPECT_EQ(glob.match(e.c_str()), 0) << k;
    const int64_t words = glob.positions() / 64 + 1;
    EXPECT_LE(TeraTokenGlob::steps() - before, 40 * words) << k;
    EXPECT_EQ(glob.match(tokens(entry + "b").c_str()), k <= 40 ? 1 : 0) << k;
  }
}

}  // namespace

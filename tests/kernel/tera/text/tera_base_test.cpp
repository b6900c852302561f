/*
 * Exercises the text helpers of tera_base: building and folding 256-entry token tables, measuring
 * patterns, splitting texts, filtering, random numbers, hex and base64. Most tests run a table of
 * cases through one function and print the input on a mismatch. The token table tests are
 * sequential instead: each call works on the table left by the one before, so reordering lines
 * changes the expected values. CaptureDefault collects the reports, which shows the difference
 * between failures that are reported and those that only return -1.
 */
#include "kernel/tera/text/tera_base.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "testing/capture_reporter.h"

namespace {

// Copies the first n parts into owned strings so they compare by content; n of 0 or less gives an
// empty vector.
std::vector<std::string> strings(char** parts, int n) {
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.push_back(parts[i]);
  return out;
}

using Strings = std::vector<std::string>;

}  // namespace

TEST(TeraBase, TokenMapMakesEveryCharacterItsOwnToken) {
  unsigned char table[256];
  // The filler 7 makes the zero checks below meaningful: they hold only if the call itself clears
  // the bytes outside the set.
  memset(table, 7, sizeof table);
  // Five tokens: a, b and c from the range, the hex escape for 'A' and the escaped tab.
  EXPECT_EQ(tera_token_map("a-c\\x41\\t", table), 5);
  for (int b = 0; b < 256; ++b) {
    bool in = (b >= 'a' && b <= 'c') || b == 'A' || b == '\t';
    EXPECT_EQ(table[b], in ? b : 0) << b;
  }
  // A byte above 127 ends the set.
  EXPECT_EQ(tera_token_map("ab\xE4"
                           "cd",
                           table),
            2);
  // The c behind the 0xE4 byte is not reached, and its entry from the previous call is gone too.
  EXPECT_EQ(table['c'], 0);
  // A character given twice: -1, the entries before it kept, no report.
  CaptureDefault capture;
  EXPECT_EQ(tera_token_map("abca", table), -1);
  EXPECT_EQ(table['c'], 'c');
  EXPECT_TRUE(capture.lines.empty());
  // A range running backwards is reported with the failing expression.
  EXPECT_EQ(tera_token_map("z-a", table), -1);
  // One line in total: the duplicate above added none, so this report belongs to the backward
  // range.
  ASSERT_EQ(capture.lines.size(), 1u);
  EXPECT_NE(capture.all().find("tera_base"), std::string::npos);
  EXPECT_NE(capture.all().find("ERROR in num_tokens = strset(string,set), error code -1"),
            std::string::npos);
}

TEST(TeraBase, MapSetUpperLowerAndAccents) {
  unsigned char table[256];
  ASSERT_EQ(tera_token_map("a-z", table), 26);
  CaptureDefault capture;
  // Three characters now share the token 'e'. None had an entry before, so nothing is reported.
  EXPECT_EQ(tera_map_set(table, "e", "0-2"), 3);
  EXPECT_EQ(table['1'], 'e');
  EXPECT_TRUE(capture.lines.empty());
  // 'b' already had an entry from a-z. It is overwritten all the same; the report is a warning and
  // the count is still 1.
  EXPECT_EQ(tera_map_set(table, "\\x61", "b"), 1);  // escapes in the target
  EXPECT_EQ(table['b'], 'a');
  ASSERT_EQ(capture.lines.size(), 1u);
  EXPECT_EQ(capture.lines[0].text, "'b' => 'a', maps a valid token\n");
  unsigned char before[256];
  memcpy(before, table, 256);
  // An empty target and a bad range both return -1 before any entry changes, which the memcmp
  // against the copy confirms.
  EXPECT_EQ(tera_map_set(table, "", "x"), -1);
  EXPECT_EQ(tera_map_set(table, "a", "z-a"), -1);
  EXPECT_EQ(memcmp(before, table, 256), 0);

  // Each lower-case letter takes over the entry of its capital, even when that entry is 0, so 'a'
  // loses its token here. The table is rebuilt before the opposite folding is tried.
  EXPECT_EQ(tera_map_upper(table), 0);
  EXPECT_EQ(table['a'], 0);  // 'A' has no entry
  ASSERT_EQ(tera_token_map("a-z", table), 26);
  EXPECT_EQ(tera_map_lower(table), 0);
  EXPECT_EQ(table['Q'], 'q');

  capture.clear();
  EXPECT_EQ(tera_map_iso_accents(table), 0);
  EXPECT_TRUE(capture.lines.empty());
  EXPECT_EQ(table[0xC4], 'a');  // the upper-case target 'A' maps to 'a'
  EXPECT_EQ(table[0xE6], 'a');
  EXPECT_EQ(table[0xC6], 0);  // keeps its own entry
  EXPECT_EQ(table[0xF8], 'o');
  EXPECT_EQ(table[0x9C], 'o');
  EXPECT_EQ(table[0xDF], 's');
  EXPECT_EQ(table[0x83], 'f');
  EXPECT_EQ(table[0xA0], 0);  // the blank has no entry here
  // A repeated call still returns 0 and differs only in its reports.
  EXPECT_EQ(tera_map_iso_accents(table), 0);
  EXPECT_FALSE(capture.lines.empty());  // every folded byte now had an entry
}

TEST(TeraBase, RealLenCountsBracketGroupsOnce) {
  int off[8];
  // Offsets hold one more element than the length: positions start at 0, 1, 2 (the group) and 6,
  // and the last value, 7, is the end of the text.
  ASSERT_EQ(tera_real_len("ab[cd]e", off), 4);
  EXPECT_EQ(std::vector<int>(off, off + 5), (std::vector<int>{0, 1, 2, 6, 7}));
  struct Case {
    const char* pattern;
    int expected;
  };
  // An empty or unclosed group is an error, while a closing bracket without an opening one counts
  // as an ordinary character.
  const Case cases[] = {{"a[]b", -1}, {"a[bc", -1}, {"", 0}, {"a]b", 3}, {"[a]", 1}};
  for (const auto& c : cases) EXPECT_EQ(tera_real_len(c.pattern), c.expected) << c.pattern;
}

TEST(TeraBase, DecomposeAtASeparator) {
  AceAttach arena;
  char* parts[8];
  struct Case {
    const char* text;
    int n;
    bool lead, trail, quotes;
    Strings expected;
  };
  // With lead and trail set, one separator is kept on each side, so the blank between ab and cd
  // appears in both parts. A full parts array ends the split, an open quote runs to the end of the
  // text and an empty quoted part is dropped.
  const Case cases[] = {
      {"ab cd  ef", 8, false, false, false, {"ab", "cd", "ef"}},
      {"ab \"c d\" ef", 8, false, false, true, {"ab", "c d", "ef"}},
      {"ab\"c d\"ef", 8, false, false, true, {"ab", "c d", "ef"}},
      {"ab \"c d\" ef", 8, false, false, false, {"ab", "\"c", "d\"", "ef"}},
      {"  ab cd ", 8, true, true, false, {" ab ", " cd "}},
      {"ab cd ef", 2, false, false, false, {"ab", "cd"}},
      {"ab \"open end", 8, false, false, true, {"ab", "open end"}},
      {"\"\" x", 8, false, false, true, {"x"}},
      {"", 8, false, false, false, {}},
  };
  for (const auto& c : cases) {
    int n = tera_decompose(c.text, parts, c.n, ' ', c.lead, c.trail, c.quotes, &arena);
    EXPECT_EQ(strings(parts, n), c.expected) << c.text;
  }
}

TEST(TeraBase, PartitionIntoSubPhrases) {
  AceAttach arena;
  char seps[256] = {};
  seps[' '] = 1;
  struct Case {
    const char* text;
    int min;
    bool chars;
    Strings expected;
  };
  // The whole text is never a part of itself, so a single word gives nothing. The minimum counts
  // bytes unless chars is set: the two-letter UTF-8 word is 4 bytes and passes 3, but as 2
  // characters it fails.
  const Case cases[] = {
      {"a b c", 1, false, {"a", "a b", "b", "b c", "c"}},
      {"aa bb cc dd", 3, false, {"aa bb", "aa bb cc", "bb cc", "bb cc dd", "cc dd"}},
      {"abc", 1, false, {}},
      {"\xC3\xBC\xC3\xBC x", 3, false, {"\xC3\xBC\xC3\xBC"}},
      {"\xC3\xBC\xC3\xBC x", 3, true, {}},
      {"a  b", 1, false, {"a", "b"}},
  };
  for (const auto& c : cases) {
    int count = -1;
    char** parts = tera_partition(c.text, &count, seps, c.min, c.chars, &arena);
    EXPECT_EQ(strings(parts, count), c.expected) << c.text;
  }
}

TEST(TeraBase, AcceptFiltersLongAndRepetitiveTexts) {
  std::string s32(32, 'x'), s33(33, 'x');
  struct Case {
    const char* text;
    int flags;
    int expected;
  };
  // Flag 1 refuses texts longer than 32, flag 4 refuses one character repeated throughout; 5
  // applies both, and the empty text passes.
  const Case cases[] = {
      {s32.c_str(), 1, 1}, {s33.c_str(), 1, 0}, {s33.c_str(), 0, 1}, {"aaaa", 4, 0},
      {"aaab", 4, 1},      {"aaaa", 1, 1},      {"", 5, 1},
  };
  for (const auto& c : cases) EXPECT_EQ(tera_accept(c.text, c.flags), c.expected) << c.text;
}

TEST(TeraBase, RandAssemblesBitsAndShufflePermutes) {
  // Replays the three rand() calls that tera_rand makes from the same seed. Each drops its low 4
  // bits, and the pieces of 11, 11 and 10 bits fill 32.
  srand(3);
  int r1 = rand(), r2 = rand(), r3 = rand();
  uint32_t expect = ((r1 >> 4) & 0x7FF) | (((r2 >> 4) & 0x7FF) << 11) |
                    ((static_cast<uint32_t>(r3 >> 4) & 0x3FF) << 22);
  srand(3);
  EXPECT_EQ(tera_rand(0), expect);
  srand(3);
  EXPECT_EQ(tera_rand(1000), expect % 1000);

  unsigned int one[1] = {9};
  EXPECT_EQ(tera_shuffle(one, 1), 1);
  EXPECT_EQ(one[0], 9u);
  EXPECT_EQ(tera_shuffle(one, 0), 0);
  std::vector<unsigned int> a(50);
  for (unsigned i = 0; i < a.size(); ++i) a[i] = i;
  EXPECT_EQ(tera_shuffle(a.data(), 50), 50);
  // Sorting must give back 0..49, which proves that no element was lost or doubled without
  // depending on the order drawn.
  std::vector<unsigned int> sorted = a;
  std::sort(sorted.begin(), sorted.end());
  for (unsigned i = 0; i < a.size(); ++i) EXPECT_EQ(sorted[i], i);
}

TEST(TeraBase, HexDigits) {
  EXPECT_EQ(num_from_hex('0'), 0);
  EXPECT_EQ(num_from_hex('f'), 15);
  EXPECT_EQ(num_from_hex('B'), 11);
  EXPECT_EQ(num_from_hex('g'), -1);
  EXPECT_EQ(hex_from_num(10), 'a');
  for (int i = 0; i < 16; ++i) EXPECT_EQ(num_from_hex(hex_from_num(i)), i);
}

TEST(TeraBase, Base64DecodeTable) {
  struct Case {
    const char* text;
    int expected;
    const char* bytes;
  };
  // Input must come in groups of four with padding only at the end of a group. Decoding stops at
  // the first padded group, so the QUJD after QQ== is ignored, and a blank is an error, not
  // skipped.
  const Case cases[] = {
      {"QUJD", 3, "ABC"},    {"QQ==", 1, "A"},         {"QUI=", 2, "AB"},
      {"QUJ", -1, nullptr},  {"Q=JD", -1, nullptr},    {"QU=D", -1, nullptr},
      {"", 0, ""},           {"QQ==QUJD", 1, "A"},     {"QUJDQUJD", 6, "ABCABC"},
      {"QU!D", -1, nullptr}, {"QUJ\xC3", -1, nullptr}, {"QU D", -1, nullptr},
  };
  for (const auto& c : cases) {
    unsigned char out[16];
    // With this filler the string comparison below succeeds only if the decoder writes a
    // terminating zero.
    memset(out, 0x55, sizeof out);
    EXPECT_EQ(tera_b64_decode(c.text, out), c.expected) << c.text;
    if (c.bytes) {
      EXPECT_STREQ(reinterpret_cast<char*>(out), c.bytes) << c.text;
    }
  }
  unsigned char out[2] = {9, 9};
  // Null text counts as empty: the result is 0 and the terminator is still written.
  EXPECT_EQ(tera_b64_decode(nullptr, out), 0);
  EXPECT_EQ(out[0], 0);
}

// Random byte strings of every length round-trip, and the buffer sizes are exact.
TEST(TeraBase, Base64RoundTrip) {
  std::mt19937 rng(9);
  for (int n = 0; n < 40; ++n) {
    std::vector<unsigned char> bytes(n);
    for (auto& b : bytes) b = static_cast<unsigned char>(rng());
    // The encode length includes the terminating zero: one byte needs 5, four characters and the
    // zero. The resize below cuts that zero off.
    std::string text(tera_b64_encode_length(n), '#');
    int len = tera_b64_encode(n, bytes.data(), text.data());
    ASSERT_EQ(len + 1, tera_b64_encode_length(n));
    text.resize(len);
    // The extra byte leaves room for the zero the decoder puts after the data, and keeps the
    // buffer non-empty for n = 0.
    std::vector<unsigned char> back(tera_b64_decode_length(len) + 1);
    ASSERT_EQ(tera_b64_decode(text.c_str(), back.data()), n);
    ASSERT_TRUE(std::equal(bytes.begin(), bytes.end(), back.begin()));
  }
  char out[4];
  // A negative length returns 0, here even with a null source.
  EXPECT_EQ(tera_b64_encode(-1, nullptr, out), 0);
}

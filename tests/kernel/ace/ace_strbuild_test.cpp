/*
 * Checks string builders and text converters one family at a time, mostly with tables that pair an
 * input with its expected result. Builders such as strjoin, strnew and strturn are used in two
 * forms: given an AceAttach, the result is left to that arena, and without one the test releases
 * the block with ace_delete. The flags test also depends on the global warn_unknown, which it sets
 * to 0 to arm reporting. The comparisons that tolerate a few errors are tested by a table and then
 * against a computed edit distance.
 */
#include "kernel/ace/ace_strbuild.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "kernel/ace/ace_alloc.h"
#include "kernel/ace/ace_attach.h"
#include "testing/capture_reporter.h"
#include "testing/levenshtein.h"

namespace {

// Runs strset on a buffer with 8 spare bytes and a fill of 'X'. The fill makes a missing
// terminator visible: strlen would then count past size - 1 and fail the check. The return value
// of strset goes out through n when the caller passes it.
std::string set_of(const char* description, int size = 256, int* n = nullptr) {
  std::vector<char> buffer(static_cast<size_t>(size) + 8, 'X');
  int count = strset(description, buffer.data(), size);
  if (n) *n = count;
  EXPECT_LT(std::strlen(buffer.data()), static_cast<size_t>(size)) << "unterminated";
  return buffer.data();
}

}  // namespace

TEST(AceStrBuild, Joining) {
  AceAttach arena;
  EXPECT_STREQ(strjoin("a", "b", '/', &arena), "a/b");
  // A null part counts as empty text, but its separator stays.
  EXPECT_STREQ(strjoin("a", nullptr, '/', &arena), "a/");
  EXPECT_STREQ(strjoin_no_sep("ab", "cd", &arena), "abcd");

  const char* three[] = {"a", nullptr, "c"};
  char* block = strjoin(3, three, ',');
  EXPECT_STREQ(block, "a,,c");
  ace_delete(block);
  // A count of 0 still yields a block holding the empty string, not null, so it has to be released
  // like the others.
  block = strjoin(0, three, ',');
  EXPECT_STREQ(block, "");
  ace_delete(block);

  struct Case {
    int n;
    const char* sep;
    const char* joined;
  };
  // A null separator joins with nothing between the parts, so the null middle entry leaves no
  // trace and the result is "ac". With ", " the same entry shows as two separators in a row.
  const Case cases[] = {{3, ", ", "a, , c"}, {3, nullptr, "ac"}, {1, "--", "a"}, {0, "-", ""}};
  for (const auto& c : cases) EXPECT_STREQ(strjoin(c.n, three, c.sep, &arena), c.joined);
  EXPECT_STREQ(strjoin(3, three, ',', &arena), "a,,c");
  EXPECT_STREQ(strjoin_no_sep(3, three, &arena), "ac");
  EXPECT_STREQ(strjoin_no_sep(-1, three, &arena), "");
}

TEST(AceStrBuild, CopiesAndTurns) {
  AceAttach arena;
  char* copy = strnew("text");
  EXPECT_STREQ(copy, "text");
  ace_delete(copy);
  EXPECT_EQ(strnew(nullptr), nullptr);
  EXPECT_STREQ(strnew("a", "b", &arena), "ab");
  EXPECT_STREQ(strnew("a", nullptr, &arena), "a");
  // The two arguments are not symmetric: a null second text counts as empty, while a null first
  // text makes the whole result null.
  EXPECT_EQ(strnew(nullptr, "b", &arena), nullptr);

  // The number is how many characters to take from the text, and the two flags switch the mark on
  // in front and behind. With 2, 1, 1 the text "abc" gives the quoted "ab"; with 0, 1, 0 just the
  // front mark is left.
  EXPECT_STREQ(strembed("abc", 2, '"', 1, 1, &arena), "\"ab\"");
  EXPECT_STREQ(strembed("abc", 3, '|', 0, 1, &arena), "abc|");
  EXPECT_STREQ(strembed("abc", 0, '|', 1, 0, &arena), "|");

  char* turned = strturn("abc");
  EXPECT_STREQ(turned, "cba");
  ace_delete(turned);
  EXPECT_STREQ(strturn("", &arena), "");
  EXPECT_STREQ(strturn("ab", &arena), "ba");
  EXPECT_EQ(strturn(nullptr, &arena), nullptr);
}

TEST(AceStrBuild, Extensions) {
  struct Case {
    const char* path;
    const char* ext;
    const char* out;  // null: expected null
  };
  // A short ending such as "txt" or "conf" is replaced, while the six-letter "backup" is treated
  // as part of the name and kept. A dot in a directory name does not start an extension. When the
  // path already has the wanted extension the result is null, so callers must not take null for a
  // plain failure.
  const Case cases[] = {
      {"data.txt", "tera", "data.tera"},
      {"data.backup", "tera", "data.backup.tera"},
      {"data", "tera", "data.tera"},
      {"a.b.conf", "tera", "a.b.tera"},
      {"dir.d/data", "tera", "dir.d/data.tera"},
      {"data.tera", ".tera", nullptr},
      {"x.tera", "trans.tera", "x.trans.tera"},
  };
  AceAttach arena;
  for (const auto& c : cases) {
    char* out = strext(c.path, c.ext, &arena);
    if (c.out)
      EXPECT_STREQ(out, c.out) << c.path;
    else
      EXPECT_EQ(out, nullptr) << c.path;
  }
}

TEST(AceStrBuild, CharacterEscapes) {
  struct Case {
    const char* text;
    int value;
    int advance;
  };
  // Hex escapes take all the hex digits that follow and keep the low byte: \x4a4B consumes 6
  // characters and gives 0x4B. Octal \777 is 511, whose low byte is 0xFF. An x without a hex digit
  // stands for itself. A lone backslash gives 0 and moves on by 1, but the empty text gives 0 and
  // does not move, so a loop over the text must watch for its end.
  const Case cases[] = {
      {"\\x41-", 'A', 4}, {"\\x4a4Bz", 0x4B, 6}, {"\\101x", 'A', 4}, {"\\0", 0, 2},
      {"\\777", 0xFF, 4}, {"\\n", '\n', 2},      {"\\t", '\t', 2},   {"\\a", 7, 2},
      {"\\b", 8, 2},      {"\\f", 12, 2},        {"\\r", 13, 2},     {"\\v", 11, 2},
      {"\\\\", '\\', 2},  {"\\-", '-', 2},       {"\\q", 'q', 2},    {"\\xg", 'x', 2},
      {"\\", 0, 1},       {"a", 'a', 1},         {"", 0, 0},
  };
  for (const auto& c : cases) {
    const char* cursor = c.text;
    // The cast keeps 0xFF at 255; where char is signed it would compare as -1.
    EXPECT_EQ(static_cast<unsigned char>(strtochar(&cursor)), c.value) << c.text;
    EXPECT_EQ(cursor - c.text, c.advance) << c.text;
  }
  AceAttach arena;
  EXPECT_STREQ(strunescape("a\\tb\\x41\\\\", &arena), "a\tbA\\");
  // An escaped zero byte ends the result, since what comes back is a C string.
  EXPECT_STREQ(strunescape("cut\\0here", &arena), "cut");
}

TEST(AceStrBuild, CharacterSets) {
  struct Case {
    const char* set;
    const char* expanded;
    int n;
  };
  // Escapes are decoded before ranges are expanded. A dash is literal at the start, at the end,
  // and right after a finished range, so "a-c-e" gives a, b, c, then "-" and "e". Repeated
  // characters are kept, which is why "aa" counts 2. A descending range refuses the whole set with
  // -1 and leaves an empty string.
  const Case cases[] = {
      {"\\x41-\\x43", "ABC", 3},
      {"\xC0-\xC5", "\xC0\xC1\xC2\xC3\xC4\xC5", 6},
      {"a-c-e", "abc-e", 5},
      {"-a", "-a", 2},
      {"a-", "a-", 2},
      {"a-a", "a", 1},
      {"a-c0-2_", "abc012_", 7},
      {"aa", "aa", 2},
      {"", "", 0},
      {"z-a", "", -1},
      {"\xC5-\xC0", "", -1},
  };
  for (const auto& c : cases) {
    int n;
    EXPECT_EQ(set_of(c.set, 256, &n), c.expanded) << c.set;
    EXPECT_EQ(n, c.n) << c.set;
  }
  // The whole byte range fits the old 256-byte form.
  char all[256];
  // Characters 1 to 255 plus the terminator take exactly 256 bytes. The bounds must be compared as
  // unsigned bytes: as a signed char 0xFF is -1, and the range would look descending.
  EXPECT_EQ(strset("\\x01-\\xFF", all), 255);
  EXPECT_EQ(static_cast<unsigned char>(all[254]), 0xFF);
  EXPECT_EQ(all[255], '\0');
}

TEST(AceStrBuild, CharacterSetsNeverOverflow) {
  // Repeated characters may expand past the buffer: refused, and the buffer stays
  // terminated within its size.
  int n;
  // Two alphabets make 52 characters, too many for 30 bytes. Nothing of the partial expansion is
  // left behind.
  EXPECT_EQ(set_of("a-za-z", 30, &n), "");
  EXPECT_EQ(n, -1);
  // The terminator counts against the size: four letters need 5 bytes and are refused at 4, while
  // three letters fit exactly.
  EXPECT_EQ(set_of("abcd", 4, &n), "");
  EXPECT_EQ(n, -1);
  EXPECT_EQ(set_of("abc", 4, &n), "abc");
  EXPECT_EQ(n, 3);
  std::string repeated(300, 'x');
  char buffer[256];
  EXPECT_EQ(strset(repeated.c_str(), buffer), -1);
  EXPECT_EQ(buffer[0], '\0');
}

TEST(AceStrBuild, FlagsExpressions) {
  CaptureDefault capture;
  const char* names[] = {"a", "b", "c", nullptr};
  warn_unknown = 0;
  struct Case {
    const char* expr;
    uint32_t mask;
  };
  // A name sets the bit of its place in the list and a number k sets bit k - 1, so "a|3" is 1 + 4
  // = 5. Empty parts add nothing. For "2x" the leading digits decide, giving bit 1. Names are
  // case-sensitive, so "A" matches nothing.
  const Case cases[] = {{"a|3", 5},       {"|||", 0}, {"c", 4}, {"b||c", 6},
                        {"31", 1u << 30}, {"2x", 2},  {"", 0},  {"A", 0}};
  for (const auto& c : cases) EXPECT_EQ(strflags_arr(c.expr, "|", names), c.mask) << c.expr;
  EXPECT_EQ(strflags_arr(nullptr, "|", names), 0u);
  // Only the first evaluation ("a|3", all known) may report: the unknown "A" later is silent.
  EXPECT_EQ(capture.lines.size(), 0u);

  // Setting the counter back to 0 arms the reports again. Within that one evaluation every unknown
  // part is reported, so 32, 0 and zz give three lines: numbers count from 1 to 31.
  warn_unknown = 0;
  EXPECT_EQ(strflags("a|32|0|zz", "|", "a", "b", "c", nullptr), 1u);
  ASSERT_EQ(capture.lines.size(), 3u);
  EXPECT_EQ(capture.lines[0].text, "Unknown pattern [32] in flags evaluation\n");
  EXPECT_EQ(capture.lines[0].event, "wPELL_0000");
  EXPECT_EQ(capture.lines[2].text, "Unknown pattern [zz] in flags evaluation\n");
  EXPECT_EQ(warn_unknown.load(), 1);
  EXPECT_EQ(strflags("zz", "|", "a", nullptr), 0u);
  EXPECT_EQ(capture.lines.size(), 3u);  // silent from the second evaluation on

  // Names beyond the 32nd do not take part.
  std::vector<std::string> many;
  std::vector<const char*> list;
  for (int i = 0; i < 40; ++i) many.push_back("n" + std::to_string(i));
  // The pointers are collected after all names are in place, because a growing vector moves its
  // strings and would leave earlier pointers dangling.
  for (auto& s : many) list.push_back(s.c_str());
  list.push_back(nullptr);
  EXPECT_EQ(strflags_arr("n31", ",", list.data()), 1u << 31);
  EXPECT_EQ(strflags_arr("n32", ",", list.data()), 0u);
}

TEST(AceStrBuild, FewErrorComparisons) {
  struct Case {
    const char* a;
    const char* b;
    bool cmp1_zero;
    // Both counts saturate: 2 from strdiff1 means two or more edits, and 3 from strdiff2 means
    // three or more.
    int diff1, diff2;
    bool cmp2_zero;
  };
  // Swapping two neighbours costs two edits, so "abcd" and "abdc" fail strcmp1 but pass strcmp2.
  const Case cases[] = {
      {"abc", "abc", true, 0, 0, true},      {"abc", "abxc", true, 1, 1, true},
      {"abc", "axc", true, 1, 1, true},      {"abc", "ab", true, 1, 1, true},
      {"ab", "abc", true, 1, 1, true},       {"", "a", true, 1, 1, true},
      {"abcd", "abdc", false, 2, 2, true},   {"ab", "ba", false, 2, 2, true},
      {"abcde", "axcye", false, 2, 2, true}, {"abc", "xyz", false, 2, 3, false},
      {"", "abc", false, 2, 3, false},       {"kitten", "sitting", false, 2, 3, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(strcmp1(c.a, c.b) == 0, c.cmp1_zero) << c.a << " " << c.b;
    EXPECT_EQ(strdiff1(c.a, c.b), c.diff1) << c.a << " " << c.b;
    EXPECT_EQ(strdiff2(c.a, c.b), c.diff2) << c.a << " " << c.b;
    EXPECT_EQ(strcmp2(c.a, c.b) == 0, c.cmp2_zero) << c.a << " " << c.b;
  }
  // A failing comparison still orders the remainders.
  EXPECT_LT(strcmp1("axyz", "bxzz"), 0);
}

TEST(AceStrBuild, FewErrorComparisonsAgreeWithEditDistance) {
  // The greedy comparisons are never more generous than the edit distance, and find every
  // single edit.
  std::mt19937 rng(5);
  for (int round = 0; round < 3000; ++round) {
    std::string a, b;
    for (int i = static_cast<int>(rng() % 6); i > 0; --i) a += static_cast<char>('a' + rng() % 3);
    // Starting from a copy and making at most two edits keeps the distance between 0 and 2, where
    // the limits of the comparisons lie. Two independent random texts would seldom be that close.
    b = a;
    for (int e = static_cast<int>(rng() % 3); e > 0; --e) {
      // The extra position past the end allows an insertion there; the other two edits skip it.
      size_t pos = b.empty() ? 0 : rng() % (b.size() + 1);
      switch (rng() % 3) {
        case 0:
          b.insert(pos, 1, static_cast<char>('a' + rng() % 3));
          break;
        case 1:
          if (pos < b.size()) b.erase(pos, 1);
          break;
        default:
          if (pos < b.size()) b[pos] = static_cast<char>('a' + rng() % 3);
      }
    }
    int d = levenshtein(a, b);
    int d1 = strdiff1(a.c_str(), b.c_str());
    int d2 = strdiff2(a.c_str(), b.c_str());
    ASSERT_EQ(d1, std::min(d, 2)) << a << " " << b;
    // A lower bound is all that holds here: a greedy scan can commit to the wrong edit and count
    // too many, but it must not count too few.
    ASSERT_GE(d2, std::min(d, 3)) << a << " " << b;
    ASSERT_EQ(strcmp1(a.c_str(), b.c_str()) == 0, d <= 1) << a << " " << b;
    if (d2 <= 2) {
      ASSERT_EQ(strcmp2(a.c_str(), b.c_str()), 0) << a << " " << b;
    }
  }
}

TEST(AceStrBuild, NumbersToText) {
  AceAttach arena;
  struct Case {
    int64_t value;
    int base;
    const char* text;
  };
  // INT64_MIN has no positive counterpart in int64_t, so a conversion that simply negates the
  // value would overflow on it.
  const Case cases[] = {{0, 10, "0"},
                        {-42, 10, "-42"},
                        {255, 16, "FF"},
                        {35, 36, "Z"},
                        {5, 2, "101"},
                        {INT64_MAX, 16, "7FFFFFFFFFFFFFFF"},
                        {INT64_MIN, 10, "-9223372036854775808"}};
  for (const auto& c : cases) {
    EXPECT_STREQ(strfrom(c.value, c.base, &arena), c.text);
    // Base 2 is the longest case: 64 digits, a sign and the terminator need 66 bytes.
    char buffer[72];
    EXPECT_EQ(strfrom(buffer, c.value, c.base), static_cast<int>(std::strlen(c.text)));
    EXPECT_STREQ(buffer, c.text);
  }
  // Bases run from 2 to 36, the digits and letters available; outside that the result is null.
  EXPECT_EQ(strfrom(int64_t{5}, 1, &arena), nullptr);
  EXPECT_EQ(strfrom(int64_t{5}, 37, &arena), nullptr);

  struct UCase {
    uint64_t value;
    int base, upper, width;
    const char* text;
  };
  // Width is a minimum, so 1234567 is not cut to 3. Zero is not padded, and padding has a limit: 5
  // at width 9 comes out as "000005", six characters.
  const UCase ucases[] = {{5, 10, 0, 3, "005"},
                          {5, 10, 0, 9, "000005"},
                          {0, 10, 0, 5, "0"},
                          {255, 16, 1, 0, "FF"},
                          {255, 16, 0, 4, "00ff"},
                          {1234567, 10, 0, 3, "1234567"},
                          {UINT64_MAX, 16, 1, 0, "FFFFFFFFFFFFFFFF"}};
  for (const auto& c : ucases)
    EXPECT_STREQ(strfrom(c.value, c.base, c.upper, c.width, &arena), c.text) << c.value;
}

TEST(AceStrBuild, TextToNumbers) {
  struct Case {
    const char* s;
    int num;
    uint32_t large;
    int64_t v;
    int none;
  };
  // Values too large for 32 bits wrap: 12345678901 - 2 * 4294967296 = 3755744309, which read as a
  // signed int is -539222987. The default 99 is returned when no number is found. In strtonum_v a
  // result of 0 is ambiguous, and none tells the cases apart.
  const Case cases[] = {{"42", 42, 42, 42, 0},
                        {"  -7x", -7, 4294967289u, 0, 0},
                        {"+3", 3, 3, 3, 0},
                        {"abc", 99, 99, 0, 1},
                        {"", 99, 99, 0, 1},
                        {"4294967295", -1, 4294967295u, 4294967295LL, 0},
                        {"12345678901", -539222987, 3755744309u, 12345678901LL, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(strtonum(c.s, 99), c.num) << c.s;
    EXPECT_EQ(strtolarge(c.s, 99), c.large) << c.s;
    // The odd start value shows that none is written in both cases, not just when no number is
    // found.
    int none = -5;
    EXPECT_EQ(strtonum_v(c.s, &none), c.v) << c.s;
    EXPECT_EQ(none, c.none) << c.s;
  }
  EXPECT_EQ(strtonum_v("17", nullptr), 17);
}

TEST(AceStrBuild, RomanNumeralsRoundTrip) {
  for (int n = 1; n <= 21; ++n) EXPECT_EQ(rtoi(itor(n)), n) << n;
  EXPECT_STREQ(itor(4), "IV");
  EXPECT_STREQ(itor(19), "XIX");
  // Numerals exist for 1 to 21. Outside that itor returns the text "ERROR", which rtoi in turn
  // rejects with -1.
  for (int n : {0, -1, 22, 1000}) EXPECT_STREQ(itor(n), "ERROR");
  for (const char* s : {"", "ERROR", "i", "IIII", "XXII", "I "}) EXPECT_EQ(rtoi(s), -1) << s;
  EXPECT_EQ(rtoi(nullptr), -1);
}

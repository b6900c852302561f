/*
 * Puts the C string helpers through tables of inputs and expected results: case conversion,
 * searching, copying, trimming, separator maps and splitting. Helpers that change text in place
 * get a char array or a std::string, because literals must not be written to. The strsplit
 * functions put terminators over separators and return pointers into the same text, so split_copy
 * saves the fields as strings before its buffer goes away. Helpers that take an AceAttach are
 * given a local arena, which has to outlive the strings they return.
 */
#include "kernel/ace/ace_str.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "kernel/ace/ace_attach.h"

namespace {

using Fields = std::vector<std::string>;

// Runs `split` over a writable copy of `text` with room for `max` fields.
template <class Split>
Fields split_copy(const std::string& text, int max, Split split) {
  // Built from the iterators, so the whole text is copied whatever its bytes; the terminator then
  // has to be added by hand.
  std::vector<char> buffer(text.begin(), text.end());
  buffer.push_back('\0');
  // At least one slot, even when max is 0 or negative; `split` still sees the original max.
  std::vector<char*> fields(static_cast<size_t>(max > 0 ? max : 1));
  int n = split(buffer.data(), fields.data(), max);
  Fields out;
  for (int i = 0; i < n; ++i) out.emplace_back(fields[static_cast<size_t>(i)]);
  return out;
}

// The table has one entry for each byte value, zero except for the given characters, and must stay
// 256 long because it is indexed by the byte.
std::string map_of(const char* chars) {
  std::string map(256, '\0');
  strgenmap(chars, map.data(), 1);
  return map;
}

// For tests whose results depend on character classes such as white space. setlocale acts on the
// whole process, so the setting outlasts the test.
class CLocale : public testing::Test {
 protected:
  void SetUp() override { std::setlocale(LC_CTYPE, "C"); }
};

}  // namespace

TEST(AceStrCase, TablesChangeOnlyAsciiLetters) {
  for (int c = 0; c < 256; ++c) {
    int up = c >= 'a' && c <= 'z' ? c - 32 : c;
    int down = c >= 'A' && c <= 'Z' ? c + 32 : c;
    ASSERT_EQ(toupper_C(c), up) << c;
    ASSERT_EQ(tolower_C(c), down) << c;
    // Unlike toupper_C, this one returns 0 when there is nothing to change: 'a' gives 'A', but 'A'
    // and '1' give 0.
    ASSERT_EQ(to_upper_char(c), up != c ? up : 0) << c;
  }
  // Negative chars (bytes above 127) come back unchanged.
  EXPECT_EQ(toupper_C(static_cast<char>(0xE4)), static_cast<char>(0xE4));
  ace_string_init();  // may be called again at any time
  // The two high bytes are an upper and lower case pair in Latin-1, so a conversion that followed
  // such a locale would alter them. The blank after them ends the hex escape.
  char text[] = "Mixed Case \xC4\xE4 1-2";
  EXPECT_STREQ(strtoupper(text), "MIXED CASE \xC4\xE4 1-2");
  EXPECT_STREQ(strtolower(text), "mixed case \xC4\xE4 1-2");
}

// A word starts after white space only. The apostrophe in "o'NEIL" starts none, so the N becomes
// small, and "1st" keeps its small s because the digit already took first place. The result is the
// length of the text.
TEST_F(CLocale, Capitalisation) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {{"hello  WORLD", "Hello  World"},
                        {" abc", " Abc"},
                        {"", ""},
                        {"1st PLACE", "1st Place"},
                        {"a\tb\nc", "A\tB\nC"},
                        {"mcDONALD o'NEIL", "Mcdonald O'neil"}};
  for (const auto& c : cases) {
    std::string s = c.in;
    EXPECT_EQ(strcapital(s.data()), static_cast<int>(s.size()));
    EXPECT_EQ(s, c.out) << c.in;
  }
}

TEST(AceStrSearch, FindCountAndMeasure) {
  char cut[] = "key=value=x";
  // The cut is made at the first separator, so the second '=' goes with the rest. The return value
  // says whether one was found; without one the text stays as it is.
  EXPECT_EQ(strcut(cut, '='), 1);
  EXPECT_STREQ(cut, "key");
  EXPECT_EQ(strcut(cut, '#'), 0);
  EXPECT_STREQ(cut, "key");

  struct RevCase {
    const char* in;
    char c;
    int n;
    const char* out;
  };
  // Only the part before the first `c` is reversed, and its length is returned. Without a `c` that
  // part is the whole text.
  const RevCase revs[] = {{"abc.def", '.', 3, "cba.def"},
                          {"abcd", '.', 4, "dcba"},
                          {"a.b", '.', 1, "a.b"},
                          {".ab", '.', 0, ".ab"}};
  for (const auto& r : revs) {
    std::string s = r.in;
    EXPECT_EQ(strrev(s.data(), r.c), r.n) << r.in;
    EXPECT_EQ(s, r.out) << r.in;
  }

  // Gives the index of the first match, or the length of the text when there is none, so a miss is
  // 3 here and not -1.
  EXPECT_EQ(strnot("abc", 'b'), 1);
  EXPECT_EQ(strnot("abc", 'z'), 3);

  struct PosCase {
    const char* s;
    char c;
    int n;
    int pos;
  };
  // `n` limits the bytes looked at, and the terminator counts as one: in "ab" it sits at index 2,
  // so n = 5 finds it and n = 2 does not. A large n such as 100 still stops at the end of the
  // text.
  const PosCase poss[] = {{"abcabc", 'c', 6, 2}, {"abcabc", 'c', 2, -1}, {"abc", 'c', 0, -1},
                          {"abc", 'c', -1, -1},  {"ab", '\0', 5, 2},     {"ab", '\0', 2, -1},
                          {"ab", 'x', 100, -1}};
  for (const auto& p : poss) EXPECT_EQ(strpos(p.s, p.c, p.n), p.pos) << p.s << " " << p.n;

  EXPECT_EQ(strcount("a,b,,c", ','), 3);
  const char bytes[] = {'a', '\0', 'a', 'b', 'a'};
  EXPECT_EQ(strncount(bytes, 'a', 5), 3);
  EXPECT_EQ(strncount(bytes, '\0', 5), 1);
  EXPECT_EQ(strncount(bytes, 'a', 0), 0);

  // The width is that of the longest line without its newline, here the 4 of "abcd".
  EXPECT_EQ(strwidth("ab\nabcd\n\nx"), 4);
  EXPECT_EQ(strwidth(nullptr), 0);
  EXPECT_EQ(strwidth("\n"), 0);

  EXPECT_EQ(strcommon("abcd", "abxy"), 2);
  EXPECT_EQ(strcommon("abc", "abc"), 3);
  // The texts are lined up at their ends, so "bc" and "abc" share 2 characters although they
  // differ at the front.
  EXPECT_EQ(strcommonrev("bc", "abc"), 2);
  EXPECT_EQ(strcommonrev("abc", "bc"), 2);
  EXPECT_EQ(strcommonrev("", "abc"), 0);
  EXPECT_EQ(strcommonrev("xyz", "abc"), 0);

  // Tells whether a whole word occurs, not where: "red" in first place gives 1 just as "green"
  // does in second. Words are parted by single blanks, and "gree" fails because a part of a word
  // does not count.
  EXPECT_EQ(strlocate("red green  blue", "green"), 1);
  EXPECT_EQ(strlocate("red green  blue", ""), 1);  // two blanks make an empty word
  EXPECT_EQ(strlocate("red green blue", "gree"), 0);
  EXPECT_EQ(strlocate("red", "red"), 1);
  std::string many;
  // Numbering starts at w0, so w1023 is the 1024th word and the last one that is found.
  for (int i = 0; i < 1030; ++i) many += "w" + std::to_string(i) + " ";
  EXPECT_EQ(strlocate(many.c_str(), "w1023"), 1);
  EXPECT_EQ(strlocate(many.c_str(), "w1024"), 0);  // past the 1024th word

  // The nullptr ends the argument list and must not be left out. The result counts from 0.
  EXPECT_EQ(strenum("b", "a", "b", "c", nullptr), 1);
  EXPECT_EQ(strenum("z", "a", "b", nullptr), -1);
  EXPECT_EQ(hasstr(nullptr), 0);
  EXPECT_EQ(hasstr(""), 0);
  EXPECT_EQ(hasstr("x"), 1);
}

TEST(AceStrSearch, EscapedCount) {
  struct Case {
    const char* s;
    int count;
  };
  // Escapes pair up from the left. After two backslashes the comma is free and counts; after
  // three, the first two cancel and the last one covers the comma.
  const Case cases[] = {{"a,b", 1}, {"a\\,b", 0}, {"a\\\\,b", 1}, {"\\\\\\,", 0}, {",,", 2}};
  for (const auto& c : cases) EXPECT_EQ(strcount_escaped(c.s, ',', '\\'), c.count) << c.s;
}

TEST(AceStrCopy, CopyFamily) {
  char buf[16] = "untouched";
  EXPECT_EQ(strcopy(buf, nullptr), 0);
  EXPECT_STREQ(buf, "untouched");
  EXPECT_EQ(strcopy(buf, "abc"), 3);
  EXPECT_STREQ(buf, "abc");

  struct NCase {
    const char* src;
    int n;
    int len;
    const char* out;
  };
  const NCase ncases[] = {{"abcdef", 3, 3, "abc"},
                          {"ab", 5, 2, "ab"},
                          {"", 4, 0, ""},
                          {"abc", 0, 0, ""},
                          {"abc", -2, 0, ""}};
  for (const auto& c : ncases) {
    char out[8];
    std::memset(out, 'X', sizeof out);
    EXPECT_EQ(strncopy(out, c.src, c.n), c.len);
    EXPECT_STREQ(out, c.out);
    // strncpy would fill up with zeros to n; this function stops after one terminator. For "ab"
    // with n = 5 that leaves out[3] untouched. As n leaves the terminator out, n = 3 needs 4 bytes
    // of room.
    EXPECT_EQ(out[c.len + 1], 'X');  // nothing written past the terminator
  }
  std::strcpy(buf, "keep");
  EXPECT_EQ(strncopy(buf, nullptr, 3), 0);
  EXPECT_STREQ(buf, "keep");

  std::string map(256, '\0');
  // Starts at 1, so entry 0 stays zero and maps the terminator to itself.
  for (int c = 1; c < 256; ++c) map[static_cast<size_t>(c)] = static_cast<char>(tolower_C(c));
  EXPECT_EQ(strmapcopy(buf, "AbC", map.c_str()), 3);
  EXPECT_STREQ(buf, "abc");
  EXPECT_EQ(strmapcopy(buf, nullptr, map.c_str()), 0);
  EXPECT_EQ(strmapcopy(buf, "x", nullptr), 0);
  EXPECT_STREQ(buf, "abc");

  char self[] = "a-b--c-";
  // Source and destination may be the same, since removing characters never lets the writing
  // overtake the reading. The 3 is the length left, not the 4 dashes removed.
  EXPECT_EQ(strstrip(self, self, '-'), 3);
  EXPECT_STREQ(self, "abc");
  EXPECT_EQ(strstrip(nullptr, "x", '-'), 0);

  char rep[] = "a.b.c";
  // Success is 0 however many characters were replaced, here two; only the null text gives -1.
  EXPECT_EQ(strreplace(rep, '.', '/'), 0);
  EXPECT_STREQ(rep, "a/b/c");
  EXPECT_EQ(strreplace(nullptr, '.', '/'), -1);

  char seps[] = "a, b;c.";
  EXPECT_EQ(strrmsep(seps, ace_wordsepmap()), 3);
  EXPECT_STREQ(seps, "abc");
  EXPECT_EQ(strrmsep(nullptr, ace_wordsepmap()), 0);

  char clean[] = "a\tb\nc\rd";
  EXPECT_STREQ(strclean(clean), "a b c d");
  EXPECT_EQ(strclean(nullptr), nullptr);
}

TEST_F(CLocale, Trimming) {
  struct Case {
    const char* src;
    int lead, squeeze, trail, white;
    char c;
    const char* out;
  };
  // With `white` 0 only `c` is trimmed or squeezed. With 1, white space and `c` count alike, and a
  // mixed run comes out as a single `c`: "a__ _b" becomes "a_b". Squeezing also reaches leading
  // blanks that are kept, so "  a  b" turns into " a b". A text of blanks alone ends empty when
  // `trail` is set, even without `lead`.
  const Case cases[] = {
      {"  a   b  ", 1, 1, 1, 0, ' ', "a b"}, {" \t a \t\n b \n", 1, 1, 1, 1, ' ', "a b"},
      {"      ", 1, 0, 1, 0, ' ', ""},       {"      ", 0, 0, 1, 0, ' ', ""},
      {"  a  ", 0, 0, 1, 0, ' ', "  a"},     {"  a  ", 1, 0, 0, 0, ' ', "a  "},
      {"  a  b", 0, 1, 0, 0, ' ', " a b"},   {"xxaxxbxx", 1, 1, 1, 0, 'x', "axb"},
      {"a\t\tb", 0, 1, 0, 1, '_', "a_b"},    {"a__ _b", 0, 1, 0, 1, '_', "a_b"},
      {"abc", 0, 0, 0, 0, ' ', "abc"},       {"", 1, 1, 1, 0, ' ', ""},
  };
  for (const auto& c : cases) {
    // Into a separate destination and in place.
    char out[32];
    std::memset(out, 'X', sizeof out);
    int n = strtrim(out, c.src, c.lead, c.squeeze, c.trail, c.white, c.c);
    EXPECT_STREQ(out, c.out) << "[" << c.src << "]";
    EXPECT_EQ(n, static_cast<int>(std::strlen(c.out)));
    // Trimming never lengthens the text, so it can run over its own source and must give the same
    // length as before.
    std::string self = c.src;
    EXPECT_EQ(strtrim(self.data(), self.data(), c.lead, c.squeeze, c.trail, c.white, c.c), n);
    EXPECT_STREQ(self.c_str(), c.out) << "[" << c.src << "] in place";
  }
  char out[4] = "x";
  EXPECT_EQ(strtrim(nullptr, "a", 1, 1, 1, 0, ' '), 0);
  EXPECT_EQ(strtrim(out, nullptr, 1, 1, 1, 0, ' '), 0);
  EXPECT_STREQ(out, "x");
}

TEST(AceStrCopy, Unwrap) {
  struct Case {
    const char* in;
    int join;
    const char* out;
  };
  // Line breaks at both ends are dropped in either mode. With `join` the inner ones become blanks,
  // one for each character, so "\r\n" leaves two blanks between a and b.
  const Case cases[] = {
      {"\r\nline\r\n", 0, "line"}, {"\n\r\n", 0, ""},         {"", 0, ""},
      {"a\r\nb\n", 0, "a\r\nb"},   {"\na\r\nb\n", 1, "a  b"}, {"plain", 1, "plain"}};
  AceAttach arena;
  for (const auto& c : cases) EXPECT_STREQ(strunwrap(c.in, &arena, c.join), c.out) << c.in;
  EXPECT_EQ(strunwrap(nullptr, &arena, 0), nullptr);
}

TEST(AceStrMaps, BuiltInMapsAndTokens) {
  const char* line = ace_linesepmap();
  const char* word = ace_wordsepmap();
  for (int c = 0; c < 256; ++c) {
    EXPECT_EQ(line[c] != 0, c == '\n' || c == '\r') << c;
    // strchr also finds the terminator of its own string, so without the check on c byte 0 would
    // be expected in the map.
    EXPECT_EQ(word[c] != 0, std::strchr(" \t,-.;", c) != nullptr && c != 0) << c;
  }
  // The same table is handed out on repeated calls, so callers share it and must not free it.
  EXPECT_EQ(ace_linesepmap(), line);  // built once

  std::string map = map_of(",;");
  std::string more = map_of("|");
  strgenmap(",", more.data(), 1);  // adds to the map, does not clear it
  EXPECT_TRUE(more['|'] && more[',']);

  const char* text = ",,ab;c,";
  const char* start;
  const char* next;
  Fields tokens;
  // strsep skips separators in front of a token, so the loop needs both exits. From ",,ab;c," it
  // takes "ab", then "c", and is left with an empty rest, where a null `start` ends it. A token
  // that runs up to the terminator leaves `next` null instead, which stops the loop condition.
  for (const char* p = text; p;) {
    int len = strsep(p, map.c_str(), &start, &next);
    if (!start) break;
    tokens.emplace_back(start, static_cast<size_t>(len));
    p = next;
  }
  EXPECT_EQ(tokens, (Fields{"ab", "c"}));
  EXPECT_EQ(strsep(";;", map.c_str(), &start, &next), 0);
  EXPECT_EQ(start, nullptr);
  EXPECT_EQ(next, nullptr);
  EXPECT_EQ(strsep("ab", map.c_str(), &start, &next), 2);
  EXPECT_EQ(next, nullptr);  // the token ended at the terminator

  const char buf[] = {'a', '\0', 'b', ',', 'c'};
  // The length alone sets the end here, so the NUL is part of the token: 'a', NUL and 'b' make 3
  // bytes, and `next` points behind the comma. When the limit comes before a separator, `next` is
  // null.
  EXPECT_EQ(strnsep(buf, 5, map.c_str(), &next), 3);
  EXPECT_EQ(next, buf + 4);
  EXPECT_EQ(strnsep(buf, 3, map.c_str(), &next), 3);
  EXPECT_EQ(next, nullptr);
  EXPECT_EQ(strnsep(buf, 0, map.c_str(), &next), 0);
  EXPECT_EQ(next, nullptr);
}

TEST(AceStrSplit, PlainSplit) {
  struct Case {
    const char* text;
    int max;
    Fields fields;
  };
  // `max` caps the number of fields, and text past the last one is dropped, not joined to it:
  // "a,b,c" with 2 gives "a" and "b". An empty text still makes one empty field, while a max of 0
  // or less makes none.
  const Case cases[] = {
      {"a,b,c", 3, {"a", "b", "c"}},
      {"a,b,c", 2, {"a", "b"}},
      {"a,b,c", 1, {"a"}},
      {"", 4, {""}},
      {",", 4, {"", ""}},
      {"a,,c,", 9, {"a", "", "c", ""}},
      {"abc", 3, {"abc"}},
      {"a,b", 0, {}},
      {"a,b", -1, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(
        split_copy(c.text, c.max, [](char* s, char** f, int m) { return strsplit(s, ',', f, m); }),
        c.fields)
        << c.text << " max " << c.max;
  }
  // The max-th field ends at the next separator; what follows stays as it was.
  char text[] = "a,b,c,d";
  char* fields[2];
  // The comma at index 3 becomes the terminator of "b". The one at index 5 is not reached, so
  // "c,d" survives behind it.
  ASSERT_EQ(strsplit(text, ',', fields, 2), 2);
  EXPECT_STREQ(fields[1], "b");
  EXPECT_STREQ(text + 4, "c,d");
}

TEST(AceStrSplit, OffsetsIncludeTheTerminator) {
  char text[] = "ab,,cde";
  char* fields[4];
  // The -9 marks entries that were not written. After the three field starts 0, 3 and 4 comes the
  // index of the terminator, 7, so the array needs one entry more than there are fields.
  int offsets[5] = {-9, -9, -9, -9, -9};
  ASSERT_EQ(strsplit(text, ',', fields, 4, offsets), 3);
  EXPECT_EQ(std::vector<int>(offsets, offsets + 5), (std::vector<int>{0, 3, 4, 7, -9}));

  char cut[] = "a,b,c";
  int two[3] = {-9, -9, -9};
  // Here `max` ends the split before the text does, and no closing offset follows: two[2] is still
  // -9.
  ASSERT_EQ(strsplit(cut, ',', fields, 2, two), 2);
  EXPECT_EQ(std::vector<int>(two, two + 3), (std::vector<int>{0, 2, -9}));
}

TEST(AceStrSplit, MapAndNoEmptySplits) {
  std::string map = map_of(",;");
  struct Case {
    const char* text;
    int max;
    Fields plain;
    Fields noempty;
  };
  // strsplit_noempty skips empty fields, but an empty rest at the end is still returned, so
  // ",,a,,b," ends in "" and even ",;," gives one field. Skipped fields use up no slot: with max
  // 2, "a,,b,c" yields "a" and "b", where the plain split yields "a" and "".
  const Case cases[] = {
      {",,a,,b,", 9, {"", "", "a", "", "b", ""}, {"a", "b", ""}},
      {"a;b,c", 9, {"a", "b", "c"}, {"a", "b", "c"}},
      {"", 9, {""}, {""}},
      {",;,", 9, {"", "", "", ""}, {""}},
      {";a", 9, {"", "a"}, {"a"}},
      {"a,,b,c", 2, {"a", ""}, {"a", "b"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(split_copy(c.text, c.max,
                         [&](char* s, char** f, int m) { return strsplit(s, map.c_str(), f, m); }),
              c.plain)
        << c.text;
    EXPECT_EQ(split_copy(
                  c.text, c.max,
                  [&](char* s, char** f, int m) { return strsplit_noempty(s, map.c_str(), f, m); }),
              c.noempty)
        << c.text;
  }
}

TEST(AceStrSplit, LengthBoundSplit) {
  // NUL bytes inside are ordinary; the byte at n is never looked at, even when it is the
  // separator, and nothing is written there.
  char buf[] = {'a', '\0', 'b', ',', 'c', ',', 'd', '\0'};
  char* fields[8];
  ASSERT_EQ(strnsplit(buf, ',', fields, 8, 5), 2);
  EXPECT_EQ(std::string(fields[0], 3), std::string("a\0b", 3));
  // The pointer is compared and not the text, because no terminator was written at the limit; as a
  // C string this field would read on as "c,d".
  EXPECT_EQ(fields[1], buf + 4);
  EXPECT_EQ(buf[5], ',');

  char empty[] = ",";
  // A length of 0 gives one empty field, and the comma at index 0 is neither read as a separator
  // nor overwritten.
  ASSERT_EQ(strnsplit(empty, ',', fields, 8, 0), 1);
  EXPECT_EQ(empty[0], ',');
  char two[] = "a,b,c";
  ASSERT_EQ(strnsplit(two, ',', fields, 2, 5), 2);
  EXPECT_STREQ(fields[1], "b");
  EXPECT_EQ(strnsplit(two, ',', fields, 0, 5), 0);
}

TEST(AceStrSplit, EscapedSplit) {
  struct Case {
    const char* text;
    Fields fields;
  };
  // Escape characters stay in the fields, and only an odd number of them shields the comma: one
  // keeps "a\,b" together, two let it split. Callers that want the bare text have to remove them
  // afterwards.
  const Case cases[] = {
      {"a\\,b,c", {"a\\,b", "c"}},
      {"a\\\\,b", {"a\\\\", "b"}},
      {"\\\\\\,x,y", {"\\\\\\,x", "y"}},
      {"a,b", {"a", "b"}},
      {"", {""}},
      {"a\\", {"a\\"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(split_copy(c.text, 8,
                         [](char* s, char** f, int m) {
                           return strsplit_escaped(s, ',', f, m, nullptr, '\\');
                         }),
              c.fields)
        << c.text;
  }
  char text[] = "x\\,y,z";
  char* fields[4];
  int offsets[4];
  ASSERT_EQ(strsplit_escaped(text, ',', fields, 4, offsets, '\\'), 2);
  // In x\,y,z the free comma is at index 4, so the second field starts at 5. The escaped one at
  // index 2 is passed over.
  EXPECT_EQ(offsets[1], 5);
  EXPECT_EQ(strsplit_escaped(nullptr, ',', fields, 4, nullptr, '\\'), 0);
}

TEST(AceStrSplit, ProtectedSplit) {
  struct Case {
    const char* text;
    char open, close;
    Fields fields;
  };
  // The enclosing characters remain part of the field. In "(a,(b),c),d" the first ')' closes the
  // region, although two were opened, so the comma after it splits.
  const Case cases[] = {
      {"a,\"b,c\",d", '"', '"', {"a", "\"b,c\"", "d"}},
      {",a", '"', '"', {"", "a"}},
      {"(a,(b),c),d", '(', ')', {"(a,(b)", "c)", "d"}},  // regions do not nest
      {"x\"y,z", '"', '"', {"x\"y,z"}},                  // an open region runs to the end
      {"", '"', '"', {""}},
      {"a,,b", '[', ']', {"a", "", "b"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(split_copy(c.text, 8,
                         [&](char* s, char** f, int m) {
                           return strsplit_protected(s, ',', f, m, c.open, c.close);
                         }),
              c.fields)
        << c.text;
  }
  char text[] = "\"p,q\",r";
  const char* fields[2];
  ASSERT_EQ(strsplit_protected(text, ',', fields, 2, '"', '"'), 2);
  EXPECT_STREQ(fields[0], "\"p,q\"");
  EXPECT_STREQ(fields[1], "r");
}

TEST(AceStrSplit, RemoveEscapes) {
  struct Case {
    const char* in;
    const char* without_escape;   // remove_escape_char
    const char* unescaped_comma;  // remove_escaping before ','
  };
  // The second input holds two backslashes before the comma. remove_escape_char drops the first
  // and keeps the one it escaped. remove_escaping leaves both, since the comma itself is not
  // escaped. A lone escape at the end is dropped by the first function and kept by the second.
  const Case cases[] = {
      {"a\\,b", "a,b", "a,b"},     {"a\\\\,b", "a\\,b", "a\\\\,b"}, {"\\n\\,", "n,", "\\n,"},
      {"plain", "plain", "plain"}, {"end\\", "end", "end\\"},
  };
  for (const auto& c : cases) {
    std::string a = c.in, b = c.in;
    remove_escape_char(a.data(), '\\');
    remove_escaping(b.data(), '\\', ',');
    EXPECT_STREQ(a.c_str(), c.without_escape) << c.in;
    EXPECT_STREQ(b.c_str(), c.unescaped_comma) << c.in;
  }
}

TEST(AceStrSplit, FixedWidthAndFieldAccess) {
  AceAttach arena;
  char* fields[4];
  // The numbers are where the fields end, exclusive, and each field starts where the last one
  // ended: 0 to 2, then 2 to 5.
  const int ends[] = {2, 5, 9};
  ASSERT_EQ(strsplitf("abcdefgh", ends, fields, 3, &arena, 0), 2);  // 9 lies beyond the end
  EXPECT_STREQ(fields[0], "ab");
  EXPECT_STREQ(fields[1], "cde");
  // Splitting stops at the first end that is negative, falls back or lies past the text, and
  // returns the fields made so far; the 4 after the -1 is not tried.
  const int bad[] = {3, -1, 4};
  EXPECT_EQ(strsplitf("abcdefgh", bad, fields, 3, &arena, 0), 1);
  const int backwards[] = {4, 2};
  EXPECT_EQ(strsplitf("abcdefgh", backwards, fields, 2, &arena, 0), 1);
  const int whole[] = {3, 6};
  // The last argument is the length of the text to use. An end equal to it is still accepted, and
  // "-tail" is ignored. With 0, as above, the text's own length is the limit.
  ASSERT_EQ(strsplitf("abcdef-tail", whole, fields, 2, &arena, 6), 2);
  EXPECT_STREQ(fields[1], "def");

  EXPECT_STREQ(strfield("a,bc,,d", ',', 0, &arena), "a");
  EXPECT_STREQ(strfield("a,bc,,d", ',', 1, &arena), "bc");
  EXPECT_STREQ(strfield("a,bc,,d", ',', 2, &arena), "");
  EXPECT_STREQ(strfield("a,bc,,d", ',', 3, &arena), "d");
  // The text has fields 0 to 3. A number beyond them gives null, which differs from the empty
  // string returned for the empty field 2.
  EXPECT_EQ(strfield("a,bc,,d", ',', 4, &arena), nullptr);
  EXPECT_EQ(strfield("a", ',', -1, &arena), nullptr);
}

TEST(AceStrSplit, HeadAlwaysTerminates) {
  struct Case {
    const char* s;
    int n;
    const char* head;
  };
  // Takes the first character of each word, at most n of them. The terminator comes on top of n,
  // so a buffer needs n + 1 bytes; the X filling makes a missing one show up.
  const Case cases[] = {{"hello big world", 9, "hbw"},
                        {"hello big world", 2, "hb"},
                        {"  a  b ", 9, "ab"},
                        {"", 3, ""},
                        {"abc", 0, ""}};
  for (const auto& c : cases) {
    char buffer[12];
    std::memset(buffer, 'X', sizeof buffer);
    EXPECT_EQ(str_head(c.s, buffer, c.n), static_cast<int>(std::strlen(c.head)));
    EXPECT_STREQ(buffer, c.head) << c.s;
  }
}

TEST(AceStrSplit, SplitMatchesReferenceOnRandomLines) {
  // strsplit against a plain std::string reference on seeded random lines.
  std::mt19937 rng(11);
  // Tab is the separator here and the comma an ordinary character. Taking the index modulo 4 keeps
  // the array's terminating NUL out of the lines.
  const char alphabet[] = "ab,\t";
  for (int round = 0; round < 2000; ++round) {
    std::string line;
    int len = static_cast<int>(rng() % 12);
    for (int i = 0; i < len; ++i) line += alphabet[rng() % 4];
    int max = 1 + static_cast<int>(rng() % 6);
    Fields expected;
    size_t start = 0;
    for (;;) {
      size_t sep = line.find('\t', start);
      // The field that reaches `max` also ends at its next separator, so the reference drops the
      // rest just as strsplit does.
      if (static_cast<int>(expected.size()) + 1 == max || sep == std::string::npos) {
        // npos as a length means the rest of the line. After a trailing tab `start` equals the
        // line's size, which substr accepts, and the result is the empty last field.
        expected.push_back(line.substr(start, sep == std::string::npos ? sep : sep - start));
        break;
      }
      expected.push_back(line.substr(start, sep - start));
      start = sep + 1;
    }
    ASSERT_EQ(
        split_copy(line, max, [](char* s, char** f, int m) { return strsplit(s, '\t', f, m); }),
        expected)
        << "[" << line << "] max " << max;
  }
}

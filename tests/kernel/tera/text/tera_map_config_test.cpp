/*
 * Checks how token sets and character mappings become a compiled TeraMap. Tokens are numbered from
 * 1, and a map entry packs up to four of them, one per byte with the first in the lowest, so an
 * entry of 0 means no mapping. Tokens have to be set first, because set_map, the flags and the map
 * files look up the tokens of their target characters at the time of the call. The result is then
 * compiled and checked through convert. Single-byte and UTF-8 configurations differ in token
 * order, in duplicates and in overlong targets.
 */
#include "kernel/tera/text/tera_map_config.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_exception.h"
#include "kernel/tera/text/tera_map.h"
#include "kernel/tera/text/tera_pinyin_transform.h"
#include "kernel/tera/text/tera_transform.h"
#include "kernel/tera/text/tera_utf.h"
#include "testing/capture_reporter.h"
#include "testing/succeeded.h"
#include "testing/temp_dir.h"
#include "testing/tera_maps.h"

namespace {

using tera_test::pack;
using tera_test::tokens_of;

// The buffer gets no terminator; the length returned by from_uni sizes the string. Four bytes hold
// the longest UTF-8 character.
std::string utf8(uint32_t code) {
  char buf[4];
  return std::string(buf, static_cast<size_t>(TeraUtf::from_uni(code, buf)));
}

// The tokens are copied into the vector while the arena that holds the converted text is still
// alive. With no_glob set, special characters are left out of the result.
std::vector<int> convert(const TeraMap& map, const std::string& text, bool no_glob = false) {
  AceAttach arena;
  return tokens_of(map.convert(text.c_str(), no_glob, &arena));
}

// The message of the exception `f` throws; empty when it throws none.
template <class F>
std::string thrown(F&& f) {
  try {
    f();
  } catch (const AceException& e) {
    AceAttach arena;
    // The text belongs to the arena, so it is copied into the returned string before the arena is
    // destroyed. A null text gives the same empty result as no exception.
    char* what = e.what(&arena);
    return what ? what : "";
  }
  return "";
}

// The characters of `chars` hold the codes first, first + 1, ...
void expect_codes(const TeraMapConfig& config, const char* chars, uint32_t first) {
  // The cast keeps a byte above 127 from becoming a negative index.
  for (int i = 0; chars[i]; ++i)
    EXPECT_EQ(config.map[static_cast<unsigned char>(chars[i])], first + static_cast<uint32_t>(i))
        << chars[i];
}

TEST(TeraMapConfig, SingleByteTokensInByteOrder) {
  TeraMapConfig config("iso8859-1");
  ASSERT_FALSE(config.is_utf8());
  // In single-byte mode the result is the next free number: three tokens take 1 to 3, hence 4.
  // They are numbered by byte value, so a gets 1 although it is written last.
  EXPECT_EQ(config.set_tokens("cba"), 4);
  expect_codes(config, "abc", 1);
  EXPECT_EQ(config.tokens[1], static_cast<uint32_t>('a'));
  EXPECT_EQ(config.tokens[4], 0u);
  // A second set replaces the first, mappings included.
  config.set_map("a", "x");
  // The escape stands for A, so the range covers A to C and B gets 2. Both the old token of a and
  // the mapping of x are gone.
  EXPECT_EQ(config.set_tokens("\\x41-C"), 4);
  EXPECT_EQ(config.map['x'], 0u);
  EXPECT_EQ(config.map['a'], 0u);
  EXPECT_EQ(config.map['B'], 2u);
}

// A character beyond ASCII added to a UTF-8 map is its code point: "ü" tokens ü, not its lead
// byte, so a word keeps it and differs from the word without it.
TEST(TeraMapConfig, AddedUtf8CharacterIsItsCodePoint) {
  TeraMapConfig config("utf-8");
  // A null set gives the ASCII identity, which uses the numbers up to 127; the first added
  // character therefore becomes 128.
  config.set_tokens(nullptr);
  EXPECT_EQ(config.add_token("\xC3\xBC"), 0);      // ü
  EXPECT_EQ(config.add_token("\xE2\x82\xAC"), 0);  // €
  EXPECT_EQ(config.get_uni_mapping(0xFC), 128u);
  EXPECT_EQ(config.get_uni_mapping(0x20AC), 129u);
  EXPECT_EQ(config.get_uni_mapping(0xC3), 0u) << "no token for the lead byte's own code";
  std::unique_ptr<TeraMap> map(config.compile());
  EXPECT_EQ(convert(*map, "j\xC3\xBCrgen").size(), 6u);
  EXPECT_EQ(convert(*map, "\xE2\x82\xAC"), (std::vector<int>{129}));
  EXPECT_THROW(config.add_token("\xC3"), AceException);  // a lead byte without its follower
}

// Bytes above 127 in single-byte mode are bytes: no lead byte is marked, so single-byte text is
// never read as UTF-8.
TEST(TeraMapConfig, SingleByteCodesAboveAsciiStayBytes) {
  TeraMapConfig config("iso8859-1");
  config.set_tokens("a-z");
  config.add_token("\\xE9");
  // In this charset code 0xC3 is also byte 0xC3, so the mapping lands in the byte table. The next
  // code has no byte: the call succeeds but leaves no entry.
  EXPECT_SETUP(config.enter_uni_mapping(pack({1}), 0xC3));
  EXPECT_SETUP(config.enter_uni_mapping(pack({2}), 0x4E00));  // no byte for it
  for (uint32_t e : config.map) ASSERT_NE(e, TeraMap::kUnicodeLead);
  EXPECT_EQ(config.get_uni_mapping(0xE9), 27u);
  EXPECT_FALSE(config.uni_map && config.uni_map->count > 0);
  std::unique_ptr<TeraMap> map(config.compile());
  // In UTF-8, 0xC3 would start a two-byte character; here each byte is converted on its own, to 1,
  // 27 and 2.
  EXPECT_EQ(convert(*map,
                    "\xC3\xE9"
                    "b"),
            (std::vector<int>{1, 27, 2}));
}

TEST(TeraMapConfig, BadSingleByteSetsThrowAndLeaveAnEmptyConfiguration) {
  struct Case {
    const char* set;
    const char* message;
  };
  // The third set fails because b already lies inside the range a-c.
  const Case cases[] = {
      {"z-a", "Token Set: z-a"}, {"abca", "Double Token: a"}, {"a-cb", "Double Token: b"}};
  for (const auto& c : cases) {
    TeraMapConfig config("cp1252");
    // A valid set comes first, so that tokens left over from it would show up after the failure.
    config.set_tokens("a-z");
    EXPECT_NE(thrown([&] { config.set_tokens(c.set); }).find(c.message), std::string::npos)
        << c.set;
    // Number 0 is reserved, so a count of 1 means that there are no tokens.
    EXPECT_EQ(config.num_tokens, 1) << c.set;
    // Nothing of the broken set reaches a map: it compiles to the ASCII identity.
    std::unique_ptr<TeraMap> map(config.compile());
    EXPECT_EQ(map->num_tokens, 128) << c.set;
    for (int b = 0; b < 128; ++b) ASSERT_EQ(map->token_map[b], static_cast<uint32_t>(b)) << c.set;
  }
}

TEST(TeraMapConfig, Utf8TokensInWrittenOrder) {
  TeraMapConfig dash("utf-8");
  ASSERT_TRUE(dash.is_utf8());
  // A dash at the start or end is an ordinary character. The second dash is a duplicate, which
  // UTF-8 mode skips instead of throwing: three tokens, and with the reserved 0 a count of 4.
  EXPECT_EQ(dash.set_tokens("-ab-"), 0);
  expect_codes(dash, "-ab", 1);
  EXPECT_EQ(dash.num_tokens, 4);

  // An unknown charset is treated as UTF-8.
  TeraMapConfig config("no-such-charset");
  ASSERT_TRUE(config.is_utf8());
  // In UTF-8 mode a further set adds to the first: a to d take 1 to 4, x to z take 5 to 7, and the
  // next call continues with 8.
  config.set_tokens("a-dx-z");
  config.set_tokens("é");
  expect_codes(config, "abcdxyz", 1);
  EXPECT_EQ(config.get_uni_mapping(0xE9), 8u);
  // The entry of a lead byte is a marker, not tokens; the character itself is found through its
  // code point.
  EXPECT_EQ(config.map[0xC3], TeraMap::kUnicodeLead);
  EXPECT_EQ(config.tokens[8], 0xE9u);
  EXPECT_EQ(config.num_tokens, 9);

  TeraMapConfig chained("utf-8");
  // The end of one range may start the next, so this means a to f, and d is counted once: six
  // tokens and the reserved 0.
  chained.set_tokens("a-d-f");
  EXPECT_EQ(chained.num_tokens, 7);
  EXPECT_EQ(chained.map['f'], 6u);
  chained.add_token("\\x41");
  EXPECT_EQ(chained.map['A'], 7u);
  // Adding an existing token again changes neither its number nor the count.
  chained.add_token("a");
  EXPECT_EQ(chained.num_tokens, 8);
}

TEST(TeraMapConfig, TokenLimit) {
  TeraMapConfig config("utf-8");
  std::string set;
  // 249 characters fill the numbers 1 to 249. The numbers from 250 up are taken by the special
  // characters, as the SpecialCharacters test shows.
  for (uint32_t c = 0x100; c < 0x100 + 249; ++c) set += utf8(c);
  config.set_tokens(set.c_str());
  EXPECT_EQ(config.num_tokens, 250);
  // Also a character that already is a token: the limit is tested first.
  for (const char* more : {"a", "\xC4\x80"}) {
    EXPECT_EQ(thrown([&] { config.set_tokens(more); }),
              "Cannot set any more tokens. Maximal number of tokens is 250")
        << more;
    EXPECT_EQ(config.num_tokens, 250);
  }
  EXPECT_EQ(config.get_uni_mapping(0x100 + 248), 249u);
}

TEST(TeraMapConfig, EmptySetAndNoTokensGiveTheAsciiIdentity) {
  TeraMapConfig config("utf-8");
  config.set_tokens("xyz");
  // Unlike a further non-empty set, an empty one discards the earlier tokens: x goes from 1 to its
  // own code.
  EXPECT_EQ(config.set_tokens(""), 128);
  EXPECT_EQ(config.map['x'], static_cast<uint32_t>('x'));
  EXPECT_EQ(config.tokens['x'], static_cast<uint32_t>('x'));
  for (const char* charset : {"utf-8", "iso8859-1"}) {
    TeraMapConfig none(charset);
    // These mappings are entered without any token set, and compile replaces them with the
    // identity: q maps to itself and not to 5.
    none.enter_mapping(pack({5}), 'q');
    EXPECT_SETUP(none.enter_uni_mapping(pack({3, 4}), 0xE9));
    std::unique_ptr<TeraMap> map(none.compile());
    EXPECT_EQ(map->num_tokens, 128) << charset;
    EXPECT_FALSE(map->has_uni_mappings()) << charset;
    for (int b = 0; b < 256; ++b)
      ASSERT_EQ(map->token_map[b], b < 128 ? static_cast<uint32_t>(b) : 0u) << charset << b;
  }
}

TEST(TeraMapConfig, SingleByteFamilies) {
  TeraMapConfig lower("iso8859-1");
  lower.set_tokens("a-z");
  // Lower-case letters take over the entries of their capitals, including empty ones.
  lower.map_upper();
  // The capitals had no tokens, so the lower-case letters lose theirs.
  for (int c = 'a'; c <= 'z'; ++c) EXPECT_EQ(lower.map[c], 0u) << static_cast<char>(c);

  TeraMapConfig upper("iso8859-1");
  // With A as 1 and C as 3, the accented forms in both cases and plain a must all end at the
  // number of their base letter.
  upper.set_tokens("A-Z");
  upper.deaccentuate();
  upper.map_upper();
  for (int b : {0xC0, 0xC3, 0xC5, 0xE0, 0xE2, 0xE5}) EXPECT_EQ(upper.map[b], 1u) << b;
  EXPECT_EQ(upper.map['a'], 1u);
  EXPECT_EQ(upper.map[0xC7], 3u);  // Ç onto C

  TeraMapConfig umlauts("iso8859-1");
  umlauts.set_tokens("a-zA-Z");  // A..Z 1..26, a..z 27..52
  umlauts.expand_umlauts();
  // Byte 196 is Ä and becomes A and e, that is 1 and 26 + 5 = 31. Byte 223 is ß and becomes s
  // twice, 26 + 19 = 45; byte 252 is ü and becomes u and e, 47 and 31.
  EXPECT_EQ(umlauts.map[196], pack({1, 31}));
  EXPECT_EQ(umlauts.map[223], pack({45, 45}));
  EXPECT_EQ(umlauts.map[252], pack({47, 31}));

  TeraMapConfig words("cp1252");
  words.set_tokens(" a-z");
  words.map_spaces();
  words.map_whitespaces();
  // Dash, slash, backslash, underscore, tab and no-break space all share the token of the space,
  // which has to be in the set for this.
  for (int b : {0x2D, 0x2F, 0x5C, 0x5F, 0x09, 0xA0}) EXPECT_EQ(words.map[b], words.map[' ']) << b;
}

TEST(TeraMapConfig, ComplexFlagsApplyInAFixedOrder) {
  for (const char* flags : {"-map_upper -expand_umlauts", "-expand_umlauts -map_upper"}) {
    TeraMapConfig config("iso8859-1");
    config.set_tokens("A-Z");
    ASSERT_EQ(config.set_complex_flags(flags, nullptr), 0) << flags;
    // With the upper-case mapping first, "ae" has two tokens.
    EXPECT_EQ(config.map[228], pack({1, 5})) << flags;
    EXPECT_EQ(config.map['e'], 5u) << flags;
  }
  CaptureDefault capture;
  TeraMapConfig config("utf-8");
  config.set_tokens("A-Z");
  // The whole string is parsed before a flag is applied, so one unknown flag also stops the valid
  // one in front of it.
  EXPECT_EQ(config.set_complex_flags("-map_upper -no_such_flag", nullptr), -1);
  EXPECT_EQ(config.map['a'], 0u);  // nothing applied
  EXPECT_NE(capture.all().find("parser.parse(complex_flags, rep)"), std::string::npos);
  EXPECT_EQ(config.set_complex_flags("-map_accents -any_to_latin -map_upper", nullptr), 0);
  EXPECT_EQ(config.get_uni_mapping(0xE9), 5u);               // é
  EXPECT_EQ(config.get_uni_mapping(0x0431), 2u);             // б
  // One Cyrillic letter may need two Latin ones: here Z and h, where h has the token of H through
  // the upper-case mapping.
  EXPECT_EQ(config.get_uni_mapping(0x0416), pack({26, 8}));  // Ж
}

TEST(TeraMapConfig, Utf8Mappings) {
  TeraMapConfig config("utf-8");
  config.set_tokens("a-z");
  // The target comes first and the source second. The source mixes a single character with a range
  // that covers 0xC0 to 0xC2.
  config.set_map("a", "AÀ-Â");
  for (uint32_t c : {0x41u, 0xC0u, 0xC1u, 0xC2u}) EXPECT_EQ(config.get_uni_mapping(c), 1u) << c;
  EXPECT_EQ(config.get_uni_mapping(0xC3), 0u);
  config.set_map("ae", "æ");
  EXPECT_EQ(config.get_uni_mapping(0xE6), pack({1, 5}));
  // A target without tokens changes nothing.
  config.set_map("!", "b");
  EXPECT_EQ(config.map['b'], 2u);
  {
    // Longer than four tokens: cut, with one warning saying what was kept, nothing on stdout.
    CaptureDefault capture;
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(config.get_sequence("abcdef"), pack({1, 2, 3, 4}));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    ASSERT_EQ(capture.lines.size(), 1u);
    EXPECT_EQ(capture.lines[0].text,
              "Substitution sequences is longer than 4 characters:abcdef (the first 4 tokens "
              "kept, 2 characters cut)\n");
  }
  {
    // A long text: one bounded line for the whole call, cut at a character's start.
    CaptureDefault capture;
    // The text grows to a megabyte, so a warning for each surplus character or a full quotation
    // would be noticed. The literal is split to keep "e" out of the hex escape.
    std::string text = "abcd";
    while (text.size() < 1000000)
      text +=
          "\xC3\xA6"
          "e";  // æ and e
    config.set_map(text.c_str(), "\xC3\xA9");
    ASSERT_EQ(capture.lines.size(), 1u);
    EXPECT_LT(capture.lines[0].text.size(), 200u);
    EXPECT_EQ(capture.lines[0].text.rfind(
                  "Substitution sequences is longer than 4 characters:abcd\xC3\xA6"
                  "e",
                  0),
              0u);
    EXPECT_NE(capture.lines[0].text.find("e... (the first 4 tokens kept"), std::string::npos)
        << capture.lines[0].text;
  }
  config.map_digits();
  EXPECT_EQ(config.map['O'], 0u);  // digits have no tokens
  config.set_tokens("0-9");
  config.map_digits();
  EXPECT_EQ(config.map['O'], config.map['0']);
  EXPECT_EQ(config.map['g'], config.map['9']);
  // Replaces entries that hold exactly this sequence, so æ, mapped to a and e above, now gives 2.
  config.replace_sequence(pack({1, 5}), pack({2}));
  EXPECT_EQ(config.get_uni_mapping(0xE6), 2u);
  // An empty sequence is refused with -1 and not stored as a mapping to nothing.
  EXPECT_EQ(config.enter_uni_mapping(0, 0x4E00), -1);
}

TEST(TeraMapConfig, CanonicalCharacters) {
  TeraMapConfig config("utf-8");
  config.set_uni_token(0x20000);
  EXPECT_EQ(config.tokens[1], 0x20000u);
  // The array tokens keeps one character per token for the way back from tokens to text. Further
  // characters mapped to the token do not displace it.
  config.set_map(utf8(0x20000).c_str(), "xy");
  EXPECT_EQ(config.tokens[1], 0x20000u);  // a token's own character stays
  TeraMapConfig later("utf-8");
  EXPECT_SETUP(later.enter_uni_mapping(pack({7}), 0xE9));
  EXPECT_EQ(later.tokens[7], 0u);  // not a single-byte character
  // The first single-byte character mapped to a lone token becomes its character, and r, coming
  // later, does not replace q. A sequence such as 8, 9 sets none.
  later.enter_mapping(pack({7}), 'q');
  later.enter_mapping(pack({7}), 'r');
  EXPECT_EQ(later.tokens[7], static_cast<uint32_t>('q'));
  later.enter_mapping(pack({8, 9}), 's');
  EXPECT_EQ(later.tokens[8], 0u);
}

TEST(TeraMapConfig, SpecialCharacters) {
  TeraMapConfig config("utf-8");
  config.set_tokens("A-Z");
  config.map_upper();
  config.map_glob_chars(false);
  std::unique_ptr<TeraMap> map(config.compile());
  // Lower-case b shares the token of B, and the question mark becomes the special token 250.
  EXPECT_EQ(convert(*map, "Ab?c"), (std::vector<int>{1, 2, 250, 3}));
  EXPECT_EQ(convert(*map, "Ab?c", true), (std::vector<int>{1, 2, 3}));
  AceAttach arena;
  // The way back uses the one character kept per token, so the case of b is lost while the
  // question mark returns.
  EXPECT_STREQ(map->convert_reverse(map->convert("Ab?c", false, &arena), &arena), "AB?C");

  struct Case {
    int open, close;
    int rc;
    int close_char;  // the character that closes afterwards, 0 for none
  };
  // A closing character of 0 selects the partner of a round or curly bracket. An angle bracket
  // needs its partner spelled out, and a mismatched pair is refused. Two zeros succeed without
  // mapping a character.
  const Case cases[] = {{'(', 0, 0, ')'}, {'{', 0, 0, '}'},   {'(', ']', -1, 0},
                        {'<', 0, -1, 0},  {'<', '>', 0, '>'}, {0, 0, 0, 0}};
  for (const auto& c : cases) {
    TeraMapConfig s("utf-8");
    EXPECT_EQ(s.map_specials(c.open, c.close, '%', '#', '/', '+'), c.rc) << c.open;
    if (c.close_char) {
      // Special tokens sit in the second byte and leave the lowest one 0, which tells them apart
      // from an ordinary sequence.
      EXPECT_EQ(s.map[c.open], 251u << 8);
      EXPECT_EQ(s.map[c.close_char], 252u << 8);
      EXPECT_EQ(s.tokens[252], static_cast<uint32_t>(c.close_char));
      EXPECT_EQ(s.map['%'], 250u << 8);
      EXPECT_EQ(s.map['#'], 255u << 8);
      EXPECT_EQ(s.map['/'], 253u << 8);
      EXPECT_EQ(s.map['+'], 254u << 8);
    } else {
      // A refused pair leaves the whole table empty, so the other four characters are not mapped
      // either.
      for (uint32_t e : s.map) ASSERT_EQ(e, 0u) << c.open;
    }
  }
  TeraMapConfig globs("utf-8");
  globs.set_tokens("a-z?");
  globs.map['|'] = 5;
  globs.map_glob_chars(false);
  EXPECT_EQ(globs.map['?'], 27u);  // had an entry
  EXPECT_EQ(globs.map['|'], 0u);
  // With true, the special meaning replaces even an existing entry: the question mark changes from
  // token 27 to the special 250.
  globs.map_glob_chars(true);
  EXPECT_EQ(globs.map['?'], 250u << 8);
  // Naming the closing bracket also maps the opening one. A character that is no glob, here x,
  // keeps its ordinary token.
  globs.map_globs("]|!x");
  EXPECT_EQ(globs.map['['], 251u << 8);
  EXPECT_EQ(globs.map['|'], 253u << 8);
  EXPECT_EQ(globs.map['!'], 254u << 8);
  EXPECT_EQ(globs.map['x'], 24u);
}

TEST(TeraMapConfig, MapFiles) {
  TempDir dir;
  std::string good = dir.file("good.map");
  // The source characters stand in the first column and the target in the second, the reverse of
  // the argument order of set_map. A third column is ignored and blank lines are skipped, also
  // with a carriage return. Both umlauts on the first line get the sequence 1, 5.
  std::ofstream(good) << "\xC3\xA4\xC3\x84\tae\tignored\n\n\r\nxy\tb\n";
  TeraMapConfig config("utf-8");
  config.set_tokens("a-z");
  CaptureReporter rep;
  EXPECT_EQ(config.parse_map_file(good.c_str(), &rep), 0);
  EXPECT_EQ(config.get_uni_mapping(0xE4), pack({1, 5}));
  EXPECT_EQ(config.get_uni_mapping(0xC4), pack({1, 5}));
  EXPECT_EQ(config.map['x'], 2u);

  std::string bad = dir.file("bad.map");
  // The middle line has no tab and stops the reading, which shows what happens to the lines on
  // either side of it.
  std::ofstream(bad) << "\xC3\xB6\toe\nabc\nz\tq\n";
  CaptureDefault errors;
  TeraMapConfig other("utf-8");
  other.set_tokens("a-z");
  EXPECT_EQ(other.parse_map_file(bad.c_str(), &rep), -1);
  EXPECT_EQ(other.get_uni_mapping(0xF6), pack({15, 5}));  // the line before stays
  EXPECT_EQ(other.map['z'], 26u);                         // the line after is not read
  EXPECT_NE(rep.all().find("Bad formatted line in mapping file, expect lines to be tab separated "
                           "from to pairs"),
            std::string::npos);
  // The bad line is described to the reporter passed in, while the failed call shows up in the
  // default one.
  EXPECT_NE(errors.all().find("parse_map_file_line(line, rep)"), std::string::npos);
  // A file that cannot be opened throws, whereas a badly formatted one returns -1.
  EXPECT_FALSE(
      thrown([&] { (void)other.parse_map_file(dir.file("missing").c_str(), &rep); }).empty());
}

TEST(TeraMapConfig, SingleByteMapFileLines) {
  TeraMapConfig config("iso8859-1");
  config.set_tokens("a-z");
  EXPECT_EQ(config.parse_map_file_line("\\xE4\tae", nullptr), 0);
  EXPECT_EQ(config.map[0xE4], 0u);  // a byte above 127 ends a set
  // The source column may be a range: A, B and C all get the token of b.
  EXPECT_EQ(config.parse_map_file_line("A-C\tb", nullptr), 0);
  EXPECT_EQ(config.map['B'], 2u);
  // Five tokens do not fit into an entry. UTF-8 mode keeps the first four and warns; single-byte
  // mode throws and leaves q at its own 17.
  EXPECT_NE(thrown([&] {
              (void)config.parse_map_file_line("q\tabcde", nullptr);
            }).find("Sequence too long: abcde"),
            std::string::npos);
  EXPECT_EQ(config.map['q'], 17u);
}

// A refused single-byte mapping or token set quotes a bounded start of what it was given, never
// the whole text: the message of a megabyte argument stays a line.
TEST(TeraMapConfig, SingleByteRefusalsQuoteABoundedExcerpt) {
  const std::string huge(1 << 20, 'a');
  const std::string quoted = std::string(TeraMapConfig::kQuotedBytes, 'a') + "...";
  TeraMapConfig config("iso8859-1");
  config.set_tokens("a-z");
  const uint32_t before = config.map['q'];
  const std::string mapping = thrown([&] { (void)config.set_map(huge.c_str(), "q"); });
  EXPECT_NE(mapping.find("Sequence too long: " + quoted), std::string::npos) << mapping.size();
  EXPECT_LT(mapping.size(), 512u);
  EXPECT_EQ(config.map['q'], before);
  // The excerpt ends before a character it would cut; a short text is quoted whole.
  const std::string accents = "ab" + std::string(40, '\xE4') + std::string(1 << 16, 'z');
  // The first 64 bytes are two letters, the 40 bytes 0xE4 and 22 times z. In this charset each
  // byte is a character, so the cut falls exactly at the limit.
  EXPECT_NE(thrown([&] {
              (void)config.set_map(accents.c_str(), "q");
            }).find(accents.substr(0, 64) + "..."),
            std::string::npos);
  const std::string whole = thrown([&] { (void)config.set_map("abcde", "q"); });
  EXPECT_NE(whole.find("Sequence too long: abcde"), std::string::npos) << whole;
  EXPECT_EQ(whole.find("abcde..."), std::string::npos) << whole;
  const std::string bad_set = "z-a" + huge;
  const std::string set = thrown([&] { config.set_tokens(bad_set.c_str()); });
  // The quotation counts from the start of the set, so "z-a" uses three of the quoted bytes.
  EXPECT_NE(set.find("Token Set: z-a" + std::string(TeraMapConfig::kQuotedBytes - 3, 'a') + "..."),
            std::string::npos)
      << set.substr(0, 200);
  EXPECT_LT(set.size(), 512u);
}

TEST(TeraMapConfig, ScriptMaps) {
  std::unique_ptr<TeraMap> cyr(TeraMapConfig::compile_cyrillic());
  struct Case {
    uint32_t code;
    uint32_t tokens;
  };
  // A..Z are 1..26.
  const Case cases[] = {{0x0416, pack({26, 8})},  {0x0429, pack({19, 8, 3, 8})},
                        {0x0426, pack({20, 19})}, {0x0401, pack({5})},
                        {0x0436, pack({26, 8})},  {'z', pack({26})}};
  for (const auto& c : cases)
    EXPECT_EQ(cyr->get_uni_mapping(c.code), c.tokens) << std::hex << c.code;
  EXPECT_EQ(convert(*cyr, "Москва"), (std::vector<int>{13, 15, 19, 11, 22, 1}));
  for (auto* make : {&TeraMapConfig::compile_greek, &TeraMapConfig::compile_arabic,
                     &TeraMapConfig::compile_hebrew}) {
    std::unique_ptr<TeraMap> map(make());
    // 36 tokens and the reserved 0.
    EXPECT_EQ(map->num_tokens, 37);
    EXPECT_TRUE(map->has_uni_mappings());
  }
  std::unique_ptr<TeraMap> greek(TeraMapConfig::compile_greek());
  EXPECT_EQ(greek->get_uni_mapping(0x03B1), 1u);  // α
}

TEST(TeraMapConfig, KanjiMap) {
  ::testing::internal::CaptureStdout();
  std::unique_ptr<TeraMap> kanji(TeraMapConfig::compile_kanji());
  // Most readings are cut to four tokens; none of them may write to the host's output.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  ASSERT_NE(kanji, nullptr);
  // 26 lower-case letters, 26 capitals, 10 digits and 8 signs make 70 tokens, and the reserved 0
  // makes 71.
  EXPECT_EQ(kanji->num_tokens, 71);
  struct Case {
    uint32_t code;
    uint32_t tokens;
  };
  const Case cases[] = {
      {'a', pack({1})},
      {'z', pack({26})},
      {'A', pack({27})},
      {'Z', pack({52})},
      {'0', pack({53})},
      {'9', pack({62})},
      {'\\', pack({63})},
      {'<', pack({64})},
      {'>', pack({65})},
      {'{', pack({66})},
      {'}', pack({67})},
      {'^', pack({68})},
      {'#', pack({69})},
      {'~', pack({70})},
      {' ', 0},
      {0x3400, 0},
      {0x4E2D, pack({65, 70, 65, 70})},  // "zhōng zhòng": ">ō~ >ò~"
  };
  for (const auto& c : cases)
    EXPECT_EQ(kanji->get_uni_mapping(c.code), c.tokens) << std::hex << c.code;

  // Every character of the pinyin table against its normalised reading, tokens picked by hand.
  std::unique_ptr<TeraTransform> norm(TeraTransform::factory("NORM_PINYIN"));
  ASSERT_NE(norm, nullptr);
  const std::string signs = "\\<>{}^#~";
  // Rebuilds the numbering independently of the map: lower case from 1, capitals from 27, digits
  // from 53 and signs from 63 in the order of the string. A byte without a token, such as a space
  // or part of an accented vowel, gives 0.
  auto token = [&signs](char ch) -> uint32_t {
    if (ch >= 'a' && ch <= 'z') return 1 + (ch - 'a');
    if (ch >= 'A' && ch <= 'Z') return 27 + (ch - 'A');
    if (ch >= '0' && ch <= '9') return 53 + (ch - '0');
    size_t at = ch ? signs.find(ch) : std::string::npos;
    return at == std::string::npos ? 0 : static_cast<uint32_t>(63 + at);
  };
  const ConvertMap* table = get_uni_pinyin_map();
  int long_readings = 0;
  for (int i = 0; i < tera_pinyin_rows; ++i) {
    AceAttach arena;
    std::string text = norm->code(table[i].text, &arena);
    uint32_t expected = 0;
    int n = 0;
    for (char ch : text) {
      uint32_t t = token(ch);
      if (t == 0) continue;
      // Only the first four tokens fit into the expected entry, but n goes on counting so that
      // longer readings are recognised below.
      if (n < 4) expected |= t << (8 * n);
      ++n;
    }
    if (n > 4) ++long_readings;
    ASSERT_EQ(kanji->get_uni_mapping(static_cast<uint32_t>(table[i].code)), expected)
        << std::hex << table[i].code << " " << text;
  }
  // Makes sure that the table did exercise the cut to four tokens.
  EXPECT_GT(long_readings, 0);
}

// Seeded random token sets and mappings: every code point converts through the compiled map as
// the configuration says, the constructor from a configuration gives the same map, and a read
// back copy too.
TEST(TeraMapConfig, CompiledMapAgreesWithTheConfiguration) {
  // The fixed seed gives the same sequence in each run, so the round named in a failure can be
  // repeated. An added or removed draw changes all later ones.
  std::mt19937 rng(11);
  // Draws evenly from four groups: ASCII letters, codes 0xA0 to 0x1FF, 0x400 to 0x4FF, and 64
  // ideographs. One-, two- and three-byte characters are thus mixed.
  auto random_char = [&rng]() -> uint32_t {
    switch (rng() % 4) {
      case 0:
        return 'a' + rng() % 26;
      case 1:
        return 0xA0 + rng() % 0x160;
      case 2:
        return 0x400 + rng() % 0x100;
      default:
        return 0x4E00 + rng() % 64;
    }
  };
  for (int round = 0; round < 40; ++round) {
    TeraMapConfig config("utf-8");
    std::string set;
    for (int k = 0; k < 30; ++k) set += utf8(random_char());
    config.set_tokens(set.c_str());
    for (int k = 0; k < 20; ++k) {
      std::string target, source;
      // The bound is drawn anew on each pass, which still limits the target to 1 to 3 characters;
      // the source gets 1 to 4. Together they also produce targets without tokens and sequences
      // that are too long.
      for (int t = 0; t < 1 + static_cast<int>(rng() % 3); ++t) target += utf8(random_char());
      for (int s = 0; s < 1 + static_cast<int>(rng() % 4); ++s) source += utf8(random_char());
      config.set_map(target.c_str(), source.c_str());
    }
    // Only odd rounds apply the flags, so plain mappings are covered as well.
    if (round % 2)
      EXPECT_SETUP(config.set_complex_flags("-map_upper -map_accents -expand_umlauts", nullptr));
    std::unique_ptr<TeraMap> map(config.compile());
    TeraMap built(&config);
    std::vector<uint32_t> codes;
    // Starts at 1 because a zero byte would end the text given to convert. Together with the
    // ideographs added next, the list covers every code that random_char can draw.
    for (uint32_t c = 1; c < 0x600; ++c) codes.push_back(c);
    for (uint32_t c = 0x4E00; c < 0x4E40; ++c) codes.push_back(c);
    for (uint32_t c : codes) {
      uint32_t e = config.get_uni_mapping(c);
      ASSERT_EQ(map->get_uni_mapping(c), e) << round << " " << c;
      ASSERT_EQ(built.get_uni_mapping(c), e) << round << " " << c;
      if (c < 128 && (e & 0xFF) == 0) continue;  // specials and empty entries
      std::vector<int> expected;
      // Unpacks the entry from the lowest byte up and stops at the first zero: an entry of 0x0501
      // gives 1 and then 5.
      for (uint32_t v = e; v & 0xFF; v >>= 8) expected.push_back(static_cast<int>(v & 0xFF));
      ASSERT_EQ(convert(*map, utf8(c), true), expected) << round << " " << c;
    }
    EXPECT_EQ(0, memcmp(map->token_list, config.tokens, sizeof config.tokens));
    EXPECT_EQ(map->num_tokens, config.num_tokens);
  }
}

}  // namespace

namespace {

// Filling a map that held Unicode mappings leaves none of them behind.
TEST(TeraMapConfig, CompileMapReplacesAUsedMap) {
  std::unique_ptr<TeraMap> used = tera_test::utf8_map();
  ASSERT_TRUE(used->has_uni_mappings());
  TeraMapConfig config("utf-8");
  config.set_tokens("ab");
  config.compile_map(used.get());
  EXPECT_FALSE(used->has_uni_mappings());
  EXPECT_EQ(used->num_tokens, 3);
  // The old map's entries are gone, so é and z have no token and drop out, leaving a and b as 1
  // and 2.
  EXPECT_EQ(convert(*used,
                    "a\xC3\xA9z"
                    "b"),
            (std::vector<int>{1, 2}));
}

}  // namespace

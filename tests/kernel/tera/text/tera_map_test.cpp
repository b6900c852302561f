/*
 * Checks how text turns into one-byte tokens and back, first through the whole-text conversions of
 * a map, then through the scanner that hands out one token at a time. The small maps number a to z
 * as 1 to 26, and several tests change a map's tables in place to force a special case. With
 * globbing on, the characters ? [ ] * come out as 250, 251, 252 and 255; with no_glob these maps
 * drop them. Messages are captured so that a test can tell whether, and how often, a conversion
 * complained. The last test feeds random texts through the different conversion paths and demands
 * the same tokens.
 */
#include "kernel/tera/text/tera_map.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_exception.h"
#include "kernel/tera/text/tera_token.h"
#include "testing/capture_reporter.h"
#include "testing/tera_maps.h"

using tera_test::letters_map;
using tera_test::pack;
using tera_test::tokens_of;
using tera_test::utf8_map;
using Tokens = std::vector<int>;

TEST(TeraMap, ConvertsLettersWithSpecials) {
  // Built with 'A', the map has upper-case canonical characters, so the reverse conversion further
  // down gives "AB?C" for "Ab?c". Both cases of a letter still share one token.
  auto map = letters_map('A');
  AceAttach arena;
  struct Case {
    const char* text;
    bool no_glob;
    Tokens expected;
    // Length in positions, a whole group counting as one: "[ab]c" has five tokens but an alt_len
    // of 2. An unclosed or empty group gives -1, although the conversion still delivers its
    // tokens.
    int alt_len;
  };
  const Case cases[] = {
      {"Ab?c", false, {1, 2, 250, 3}, 4},
      {"Ab?c", true, {1, 2, 3}, 3},
      {"[ab]c", false, {251, 1, 2, 252, 3}, 2},
      {"[a[b]c", false, {251, 1, 2, 252, 3}, 2},  // groups do not nest
      {"a]b", false, {1, 2}, 2},                  // a stray close is dropped
      {"[ab", false, {251, 1, 2}, -1},
      {"[]x", false, {251, 252, 24}, -1},
      {"[ab]c", true, {1, 2, 3}, 3},
      {"a*b c-d", false, {1, 255, 2, 3, 4}, 5},
      {"", false, {}, 0},
      {" -- ", false, {}, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tokens_of(map->convert(c.text, c.no_glob, &arena)), c.expected) << c.text;
    EXPECT_EQ(map->alt_len(c.text, c.no_glob), c.alt_len) << c.text;
    EXPECT_EQ(map->tok_len(c.text, c.no_glob), static_cast<int>(c.expected.size())) << c.text;
  }
  EXPECT_EQ(map->convert(nullptr, false, &arena), nullptr);
  unsigned char* pattern = map->convert("Ab?c", false, &arena);
  EXPECT_STREQ(map->convert_reverse(pattern, &arena), "AB?C");
}

TEST(TeraMap, BufferConversionStopsAtTheBufferSize) {
  auto map = letters_map();
  unsigned char buf[8];
  // The filler differs from every token expected here and from the terminator, so a write past the
  // limit would show.
  memset(buf, 0x77, sizeof buf);
  // The size includes the terminating zero: 4 bytes hold the tokens 1, 2, 3 and the zero at
  // buf[3].
  EXPECT_EQ(map->convert("abcdef", buf, 4, false), 3);
  EXPECT_EQ(tokens_of(buf), (Tokens{1, 2, 3}));
  EXPECT_EQ(buf[4], 0x77);  // nothing written behind the terminator
  // A size of 1 has room for the terminator alone, so the result is empty but still terminated.
  EXPECT_EQ(map->convert("abcdef", buf, 1, false), 0);
  EXPECT_EQ(buf[0], 0);
  EXPECT_EQ(map->convert("a?b", buf, 8, true), 2);
}

TEST(TeraMap, CharacterWithSeveralTokensInsideAGroupWarns) {
  auto map = letters_map();
  map->token_map['x'] = pack({24, 19});  // x gives x s
  AceAttach arena;
  CaptureDefault capture;
  // Inside a group each token stands for one alternative, so x giving 24 and 19 turns [xa] into x,
  // s or a. The arena conversion keeps all the tokens and warns once.
  EXPECT_EQ(tokens_of(map->convert("[xa]", false, &arena)), (Tokens{251, 24, 19, 1, 252}));
  ASSERT_EQ(capture.lines.size(), 1u);
  EXPECT_EQ(capture.lines[0].text, "Character from local alternative expands to multiple tokens\n");
  // Cleared so that the final check covers just the next two conversions: x outside a group, and
  // the buffer form, which stays silent even for the group.
  capture.clear();
  EXPECT_EQ(tokens_of(map->convert("xa", false, &arena)), (Tokens{24, 19, 1}));
  unsigned char buf[8];
  EXPECT_EQ(map->convert("[xa]", buf, 8, false), 5);
  EXPECT_TRUE(capture.lines.empty());
}

TEST(TeraMap, Utf8MappingsAndMalformedText) {
  auto map = utf8_map();
  AceAttach arena;
  struct Case {
    const char* text;
    Tokens expected;
    bool reports;
  };
  const Case cases[] = {
      {"\xC3\xBC"
       "ber",
       {21, 2, 5, 18},
       false},
      {"stra\xC3\x9F"
       "e",
       {19, 20, 18, 1, 19, 19, 5},
       false},
      {"a\xE4\xB8\x80"
       "b",
       {1, 2},
       false},  // mapped lead byte, no token: dropped
      {"a\x80\xBF"
       "b",
       {1, 2},
       false},  // stray continuation bytes: dropped
      {"a\xD0\x90"
       "b",
       {1, 2},
       false},                                // lead byte without marker: dropped
      {"ab\xC3(cd", {1, 2}, true},            // ends after the tokens before it
      {"a\xF0\xA0\x80\x80", {1, 27}, false},  // beyond U+1FFFF
  };
  for (const auto& c : cases) {
    CaptureDefault capture;
    EXPECT_EQ(tokens_of(map->convert(c.text, false, &arena)), c.expected) << c.text;
    if (c.reports) {
      ASSERT_EQ(capture.lines.size(), 1u) << c.text;  // reported once, not per pass
      // rfind with position 0 can match at the very start only, so this is a prefix test that
      // leaves the rest of the message open.
      EXPECT_EQ(capture.lines[0].text.rfind("ERROR: non UTF-8 char in stream: first byte = C3", 0),
                0u);
    } else {
      EXPECT_TRUE(capture.lines.empty()) << c.text;
    }
  }
  CaptureDefault capture;
  unsigned char* t = map->convert("a\xF0\xA0\x80\x80\xC3\xBC", false, &arena);
  // The reverse way yields canonical characters, not the original text: U+20000 has its own token
  // 27 and returns as its four bytes, while u umlaut shares token 21 and returns as a plain u.
  EXPECT_STREQ(map->convert_reverse(t, &arena), "a\xF0\xA0\x80\x80u");
  EXPECT_STREQ(map->normalize("\xC3\xA9t\xC3\xA9 \xC3\x9F!", true, &arena), "etess");
  EXPECT_TRUE(map->is_utf8());
  EXPECT_FALSE(letters_map()->is_utf8());
  EXPECT_EQ(map->map_unicode(0xFC), pack({21}));
  EXPECT_EQ(map->map_unicode(0xFD), 0u);
  EXPECT_EQ(map->map_any_char('b'), 2u);
  // The argument is a code point, not a byte of UTF-8: 0xDF is sharp s and gives the token of s
  // twice.
  EXPECT_EQ(map->map_any_char(0xDF), pack({19, 19}));
  EXPECT_EQ(map->get_uni_mapping(0xE9), pack({5}));
  EXPECT_EQ(map->get_uni_mapping('c'), 3u);
  EXPECT_EQ(map->get_uni_mapping(0x410), 0u);  // lead byte 0xD0 has no marker
  char buf[4];
  EXPECT_EQ(map->token2utf(27, buf), 4);
  // The length is passed explicitly because the four bytes fill buf and leave no room for a
  // terminator.
  EXPECT_EQ(std::string(buf, 4), "\xF0\xA0\x80\x80");
}

TEST(TeraMap, IdentityMaps) {
  AceAttach arena;
  std::string all;
  // Zero is left out because it ends the text; the other 255 byte values must survive both
  // directions unchanged.
  for (int b = 1; b < 256; ++b) all.push_back(static_cast<char>(b));
  const TeraMap* ident = TeraMap::get_ident_map();
  EXPECT_EQ(ident, TeraMap::get_ident_map());
  EXPECT_EQ(ident->num_tokens, 256);
  unsigned char* t = ident->convert(all.c_str(), true, &arena);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(t)), all);  // 250..255 included, also NO_GLOB
  EXPECT_STREQ(ident->convert_reverse(t, &arena), all.c_str());
  const TeraMap* nospace = TeraMap::get_nospace_map();
  EXPECT_STREQ(reinterpret_cast<char*>(nospace->convert(" a b ", false, &arena)), "ab");
  EXPECT_EQ(nospace->get_unmapped(), ' ');
  EXPECT_EQ(ident->get_unmapped(), -1);
  TeraMap copy(nullptr);  // the identity map
  EXPECT_EQ(memcmp(copy.token_map, ident->token_map, sizeof copy.token_map), 0);
}

TEST(TeraMap, GetUnmappedSkipsTheVerticalBar) {
  auto map = letters_map();
  EXPECT_EQ(map->get_unmapped(), ' ');
  // Leaves '|' as the one printable character without a token. The search must then answer -1
  // rather than offer the bar.
  for (int b = 32; b <= 126; ++b)
    if (b != '|') map->token_map[b] = 1;
  EXPECT_EQ(map->get_unmapped(), -1);
}

TEST(TeraMap, NormalizedTexts) {
  auto map = letters_map();
  AceAttach arena;
  EXPECT_STREQ(map->normalize("Ab-C?", false, &arena), "abc?");
  EXPECT_STREQ(map->normalize("Ab-C?", true, &arena), "abc");
  {
    // A token without canonical character is left out, as the reverse conversion leaves it
    // out, on either kind of map; what follows it stays.
    auto lossy = letters_map();
    // Token 3 is c, so "abcdc" becomes 1 2 3 4 3 and both occurrences vanish from the text, giving
    // "abd".
    lossy->token_list[3] = 0;
    EXPECT_STREQ(lossy->normalize("abcdc", true, &arena), "abd");
    EXPECT_STREQ(lossy->convert_reverse(lossy->convert("abcdc", true, &arena), &arena), "abd");
    auto ulossy = utf8_map();
    // Looks the token up through a conversion instead of assuming its number.
    ulossy->token_list[ulossy->convert("b", true, &arena)[0]] = 0;
    EXPECT_STREQ(ulossy->normalize("abc", true, &arena), "ac");
  }
  struct Case {
    const char* text;
    bool expected;
  };
  // A text is normalized when each character is already its canonical form. Upper case fails, and
  // so does a space, which has no token; the glob characters pass.
  const Case cases[] = {
      {"abc", true}, {"aBc", false}, {"ab c", false}, {"a?[b]", true}, {"", true}};
  for (const auto& c : cases) EXPECT_EQ(map->is_normalized(c.text), c.expected) << c.text;
  auto umap = utf8_map();
  EXPECT_FALSE(umap->is_normalized("\xC3\xBC"));
  EXPECT_FALSE(umap->is_normalized("a\xC3("));
  EXPECT_TRUE(umap->is_normalized("a\xF0\xA0\x80\x80"));
}

TEST(TeraMap, CopyAndClean) {
  auto map = utf8_map();
  TeraMap copy(map.get());
  AceAttach arena;
  const char* text =
      "stra\xC3\x9F"
      "e \xF0\xA0\x80\x80";
  EXPECT_EQ(tokens_of(copy.convert(text, false, &arena)),
            tokens_of(map->convert(text, false, &arena)));
  map.reset();  // the copy owns its mappings
  EXPECT_EQ(copy.map_unicode(0xFC), pack({21}));
  // Copying a map onto itself must not release the mappings before they are read, which the lookup
  // after it confirms.
  EXPECT_EQ(copy.copy(&copy), 0);
  EXPECT_EQ(copy.map_unicode(0xFC), pack({21}));
  EXPECT_EQ(copy.clean(), 0);
  // Token 0, the terminator, is still counted, so an emptied map has one token and not zero.
  EXPECT_EQ(copy.num_tokens, 1);
  EXPECT_EQ(copy.map_unicode(0xFC), 0u);
  EXPECT_EQ(copy.token_map['a'], 1u);  // the tables stay
  EXPECT_EQ(copy.copy(nullptr), 0);
}

TEST(TeraMap, PrintedForm) {
  auto map = letters_map();
  map->token_map['0'] = pack({15});      // '0' as o
  map->token_map['x'] = pack({24, 19});  // x as x s
  CaptureReporter out;
  EXPECT_EQ(map->print(&out), 0);
  std::string expect =
      "NUM_TOKEN\t27\nTOKENS\t{abcdefghijklmnopqrstuvwxyz?[]*}\n"
      "MAPPING\t'0' to 'o'\n";
  // Lines follow byte order: '0', then A to Z, then x. The other lower-case letters get none, as
  // each is its own canonical character; x is listed because it gives a second token.
  for (char c = 'A'; c <= 'Z'; ++c)
    expect += std::string("MAPPING\t'") + c + "' to '" + static_cast<char>(c - 'A' + 'a') + "'\n";
  expect += "MAPPING\t'x' to 'xs'\n";
  EXPECT_EQ(out.all(), expect);

  CaptureReporter uout;
  utf8_map()->print(&uout);
  std::string u = uout.all();
  EXPECT_NE(u.find("TOKENS\t{abcdefghijklmnopqrstuvwxyz\xF0\xA0\x80\x80?[]*}\n"),
            std::string::npos);
  EXPECT_NE(u.find("MAPPING\t'\xC3\x9F' to 'ss'\n"), std::string::npos);
  EXPECT_NE(u.find("MAPPING\t'\xC3\xBC' to 'u'\n"), std::string::npos);
  EXPECT_EQ(u.find("\xE4\xB8\x80"), std::string::npos);           // no token: no line
  EXPECT_EQ(u.find("'\xF0\xA0\x80\x80' to"), std::string::npos);  // its own canonical token
}

TEST(TeraScan, PendingTokensUngetAndRewind) {
  auto map = letters_map();
  map->token_map['x'] = pack({24, 19, 1});
  TeraScan scan(map.get(), "bx-c", false);
  EXPECT_EQ(scan.get_next_token(), 2);
  EXPECT_EQ(scan.get_next_token(), 24);
  // A character is consumed as a whole. After the first of its three tokens the cursor is already
  // at offset 2, and 19 and 1 wait as pending tokens.
  EXPECT_EQ(scan.cursor - scan.start, 2);  // the tokens of x are read, the cursor is behind it
  // A returned token goes in front of those still pending, so the order becomes 7, 19, 1.
  EXPECT_EQ(scan.unget(7), 0);
  EXPECT_EQ(scan.get_next_token(), 7);
  EXPECT_EQ(scan.get_next_token(), 19);
  EXPECT_EQ(scan.get_next_token(), 1);
  EXPECT_EQ(scan.skip_no_token() - scan.start, 3);
  // The stretch from offset 2 to the cursor at 3 holds the '-'; from offset 3 it is empty.
  EXPECT_EQ(scan.check_skipped('-', scan.start + 2), 1);
  EXPECT_EQ(scan.check_skipped('-', scan.start + 3), 0);
  EXPECT_EQ(scan.get_next_token(), 3);
  EXPECT_EQ(scan.get_next_token(), 0);
  // The end is stable: asking again keeps giving 0 instead of running past the terminator.
  EXPECT_EQ(scan.get_next_token(), 0);
  // Zero means the end of the text and cannot be pushed back.
  EXPECT_EQ(scan.unget(0), -1);
  for (int t : {1, 2, 3, 4}) EXPECT_EQ(scan.unget(t), 0);
  EXPECT_EQ(scan.unget(5), -1);  // four are pending
  EXPECT_EQ(scan.rewind(), 0);
  // Token 2 comes from the b at the start. Had rewind kept the pending tokens, the 4 returned last
  // would have come first.
  EXPECT_EQ(scan.get_next_token(), 2);

  EXPECT_THROW(TeraScan(nullptr, "a", false), AceException);
  // EXPECT_THROW above proves that a null map throws; this second attempt catches the exception to
  // look at its text.
  try {
    TeraScan s(nullptr, "a", false);
  } catch (const AceException& e) {
    EXPECT_STREQ(e.cond, "no map specified!");
  }
}

TEST(TeraScan, SkipNoTokenStopsBeforeTokensAndSpecials) {
  auto map = utf8_map();
  struct Case {
    const char* text;
    bool no_glob;
    // Bytes skipped from the start. The cursor stops in front of a character, never within it: the
    // tokenless three-byte character plus '-' gives 4, while the malformed C3 sequence is left
    // unread at offset 1.
    int expected;
  };
  const Case cases[] = {
      {"--a", false, 2},       {"- ?a", false, 2},
      {"- ?a", true, 3},       {"\xE4\xB8\x80-b", false, 4},
      {"-\xC3\xBC", false, 1}, {"- ", true, 2},
      {"-\xC3(", false, 1},
  };
  for (const auto& c : cases) {
    CaptureDefault quiet;
    TeraScan scan(map.get(), c.text, c.no_glob);
    EXPECT_EQ(scan.skip_no_token() - c.text, c.expected) << c.text;
  }
}

TEST(TeraScan, OffsetsAndAltLenForms) {
  auto map = letters_map();
  map->token_map['x'] = pack({24, 19});
  unsigned char buf[16];
  int off[16];
  TeraScan scan(map.get(), "a-x[bc]", false);
  ASSERT_EQ(scan.convert_off(buf, off), 7);
  EXPECT_EQ(tokens_of(buf), (Tokens{1, 24, 19, 251, 2, 3, 252}));
  // Each offset points behind the source character of its token. Both tokens of x carry 3, since x
  // is the byte at offset 2, and the skipped '-' shows only as the jump from 1 to 3.
  EXPECT_EQ(std::vector<int>(off, off + 7), (std::vector<int>{1, 3, 3, 4, 5, 6, 7}));

  int bytes = 10;
  TeraScan glob(map.get(), "a[bc]d", false);
  EXPECT_EQ(glob.alt_len(&bytes), 3);
  // With globbing the six tokens a [ b c ] d are added to the incoming 10; without it the four
  // letters overwrite the 10.
  EXPECT_EQ(bytes, 16);                // added: 6 tokens
  EXPECT_EQ(glob.cursor, glob.start);  // rewound
  TeraScan plain(map.get(), "a[bc]d", true);
  bytes = 10;
  EXPECT_EQ(plain.alt_len(&bytes), 4);
  EXPECT_EQ(bytes, 4);  // stored
}

// Every way of converting a text gives the same tokens, on random texts over letters,
// specials, multi-token and tokenless characters and UTF-8.
TEST(TeraScan, ConversionsAgreeOnRandomTexts) {
  auto map = utf8_map();
  map->token_map['x'] = pack({24, 19});
  const char* pieces[] = {"a",
                          "B",
                          "x",
                          "?",
                          "[",
                          "]",
                          "*",
                          " ",
                          "-",
                          "\xC3\x9F",
                          "\xC3\xBC",
                          "\xE4\xB8\x80",
                          "\xF0\xA0\x80\x80",
                          "\x80"};
  // The fixed seed repeats the same texts in every run, so a failure can be reproduced.
  std::mt19937 rng(21);
  AceAttach arena;
  CaptureDefault quiet;
  for (int round = 0; round < 1000; ++round) {
    std::string text;
    int n = rng() % 10;
    for (int i = 0; i < n; ++i) text += pieces[rng() % (sizeof pieces / sizeof *pieces)];
    for (bool no_glob : {false, true}) {
      Tokens whole = tokens_of(map->convert(text.c_str(), no_glob, &arena));
      // A mapping packs at most four tokens into 32 bits, so four per input byte plus the
      // terminator is enough.
      std::vector<unsigned char> buf(text.size() * 4 + 1);
      std::vector<int> off(text.size() * 4 + 1);
      TeraScan scan(map.get(), text.c_str(), no_glob);
      ASSERT_EQ(scan.convert_off(buf.data(), off.data()), static_cast<int>(whole.size()));
      ASSERT_EQ(tokens_of(buf.data()), whole);
      ASSERT_EQ(map->tok_len(text.c_str(), no_glob), static_cast<int>(whole.size()));
      // Reuses buf, so it has to come after the full conversion in it was compared. Size 4 leaves
      // room for three tokens, or fewer if the text has fewer.
      ASSERT_EQ(map->convert(text.c_str(), buf.data(), 4, no_glob), std::min<int>(3, whole.size()));
      for (int t : whole) ASSERT_TRUE(no_glob ? t < 250 : true);
      // The token string of the scanner is well formed: no stray close, no nested open.
      bool open = false;
      // An open group at the end is accepted, because a text such as "[a" keeps its opening token
      // without a close.
      for (int t : whole) {
        if (t == 251) {
          ASSERT_FALSE(open);
          open = true;
        }
        if (t == 252) {
          ASSERT_TRUE(open);
          open = false;
        }
      }
    }
  }
}

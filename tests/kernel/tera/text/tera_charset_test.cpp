/*
 * Checks the single-byte character set tables and what is derived from them. Names, code point
 * maps and type flags are parallel arrays ended by a null pointer, so one index selects a set in
 * all three. A code of -1 means that the byte alone is no character, and its type is then 0. After
 * spot checks of lookups and single rows, the tests walk all sets for consistent flags and UTF-8
 * round trips, compare many of them with iconv, and finally rebuild from the same tables what
 * TeraUtf::get_tokenset should return.
 */
#include "kernel/tera/text/tera_charset.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/tera/text/tera_utf.h"
#include "testing/capture_reporter.h"

namespace {

// A different case, a trailing blank or a mere prefix misses, and a miss is nullptr, the same
// answer as for a null name. Callers have to pass the exact spelling and test the result.
TEST(TeraCharset, LookupIsExactAndCaseSensitive) {
  EXPECT_EQ(tera_get_charset_map("utf-8"), nullptr);
  EXPECT_EQ(tera_get_charset_map("ISO8859-1"), nullptr);
  EXPECT_EQ(tera_get_charset_map("iso8859-1 "), nullptr);
  EXPECT_EQ(tera_get_charset_map("iso8859"), nullptr);
  EXPECT_EQ(tera_get_charset_map("macroman"), nullptr);
  EXPECT_EQ(tera_get_charset_map(""), nullptr);
  EXPECT_EQ(tera_get_charset_map(nullptr), nullptr);
  EXPECT_EQ(tera_get_type_map(nullptr), nullptr);
  EXPECT_EQ(tera_get_type_map("UTF-8"), nullptr);
  // All three map each of the 256 bytes to itself, so even ascii has characters rather than -1
  // above 127.
  for (const char* name : {"iso8859-1", "identity", "ascii"}) {
    const int32_t* map = tera_get_charset_map(name);
    ASSERT_NE(map, nullptr) << name;
    for (int b = 0; b < 256; b++) ASSERT_EQ(map[b], b) << name << " byte " << b;
  }
}

TEST(TeraCharset, EveryNameFindsItsOwnTables) {
  const char* const* names = tera_all_charsets();
  ASSERT_EQ(names, tera_charsets);
  int n = 0;
  for (; names[n]; n++) {
    EXPECT_EQ(tera_get_charset_map(names[n]), tera_uni_maps[n]) << names[n];
    EXPECT_EQ(tera_get_type_map(names[n]), tera_uni_types[n]) << names[n];
    ASSERT_NE(tera_uni_maps[n], nullptr);
    ASSERT_NE(tera_uni_types[n], nullptr);
    // Strictly ascending strcmp order also rules out duplicate names. A new set has to go in at
    // its sorted place in all three arrays: macRoman, for example, stands before macRomania
    // because it is a prefix of it.
    if (n > 0) {
      EXPECT_LT(std::strcmp(names[n - 1], names[n]), 0) << names[n];
    }
  }
  // n now indexes the terminator, so kTeraCharsets does not count it, and both table arrays must
  // end at the same index.
  EXPECT_EQ(n, kTeraCharsets);
  EXPECT_EQ(tera_uni_maps[n], nullptr);
  EXPECT_EQ(tera_uni_types[n], nullptr);
  EXPECT_EQ(tera_get_charset_map("cp1252"), cp1252_to_unicode);
  EXPECT_EQ(tera_get_type_map("koi8-r"), koi8_r_types);
  EXPECT_EQ(tera_get_charset_map("macRoman"), macRoman_to_unicode);
  EXPECT_EQ(tera_get_charset_map("iso8859-1"), iso8859_1_to_unicode);
}

TEST(TeraCharset, TellingRows) {
  struct Case {
    const char* set;
    int byte;
    int32_t code;
  };
  // Three kinds of rows: real characters, undefined bytes that stand for their own value (cp1252
  // 0x81), and -1. The -1 rows of the East Asian sets are bytes that open a multi-byte character
  // and mean nothing alone.
  const Case cases[] = {
      {"cp1252", 0x80, 0x20AC},     {"cp1252", 0x81, 0x0081},      {"cp1252", 0x9F, 0x0178},
      {"macRoman", 0xF0, -1},       {"macRoman", 0xDB, 0x20AC},    {"macRoman", 0x80, 0x00C4},
      {"macGreek", 0x9C, 0x00AD},   {"macGreek", 0xFF, -1},        {"macRomania", 0xAF, 0x015E},
      {"macRomania", 0xBF, 0x015F}, {"macRomania", 0xDE, 0x0162},  {"macRomania", 0xDF, 0x0163},
      {"macRomania", 0xDB, 0x00A4}, {"macRomania", 0xF0, -1},      {"macIceland", 0xF0, -1},
      {"macTurkish", 0xF0, -1},     {"macTurkish", 0xF5, -1},      {"macCroatian", 0xD8, -1},
      {"macUkraine", 0xFF, 0x00A4}, {"macCyrillic", 0x80, 0x0410}, {"koi8-u", 0xB4, 0x0403},
      {"koi8-r", 0xC1, 0x0430},     {"gb1988", 0x24, 0x00A5},      {"gb1988", 0x7E, 0x203E},
      {"gb1988", 0x41, 0x0041},     {"gb1988", 0xA1, 0xFF61},      {"gb1988", 0xDF, 0xFF9F},
      {"jis0201", 0x7E, 0x203E},    {"jis0201", 0x5C, 0x005C},     {"jis0201", 0xA1, 0xFF61},
      {"jis0201", 0xDF, 0xFF9F},    {"ebcdic", 0x40, 0x0020},      {"ebcdic", 0x4B, 0x002E},
      {"ebcdic", 0x4A, 0x0060},     {"ebcdic", 0x5F, 0x009F},      {"iso8859-6", 0xA1, 0x00A1},
      {"iso8859-6", 0xC7, 0x0627},  {"iso8859-15", 0xA4, 0x20AC},  {"iso8859-7", 0xC1, 0x0391},
      {"cp932", 0x80, 0x0080},      {"cp932", 0xA0, 0x00A0},       {"cp932", 0x81, -1},
      {"cp932", 0x9F, -1},          {"cp932", 0xE0, -1},           {"cp932", 0x41, 0x0041},
      {"shiftjis", 0x81, -1},       {"euc-jp", 0xA4, -1},          {"euc-kr", 0xB0, -1},
      {"gb2312", 0xB0, -1},         {"euc-cn", 0xB0, -1},          {"cp936", 0x81, -1},
      {"cp949", 0x81, -1},          {"cp950", 0xA4, -1},           {"macJapan", 0x81, -1},
      {"symbol", 0x61, 0x03B1},     {"symbol", 0x41, 0x0391},      {"tis-620", 0xA1, 0x0E01},
  };
  for (const auto& c : cases) {
    const int32_t* map = tera_get_charset_map(c.set);
    ASSERT_NE(map, nullptr) << c.set;
    EXPECT_EQ(map[c.byte], c.code) << c.set << " byte " << std::hex << c.byte;
  }
  const int32_t* cp932 = tera_get_charset_map("cp932");
  // The half-width katakana form one run: 0xA1 gives U+FF61 and 0xDF, 62 further on, gives U+FF9F.
  for (int b = 0xA1; b <= 0xDF; b++) EXPECT_EQ(cp932[b], 0xFF61 + b - 0xA1) << b;
  const int32_t* ebcdic = tera_get_charset_map("ebcdic");
  // EBCDIC letters are not contiguous: a to i fill 0x81..0x89 and j does not follow directly, so
  // the loop stops after nine.
  for (int i = 0; i < 9; i++) {
    EXPECT_EQ(ebcdic[0x81 + i], 'a' + i);
    EXPECT_EQ(ebcdic[0xC1 + i], 'A' + i);
  }
  for (int i = 0; i < 10; i++) EXPECT_EQ(ebcdic[0xF0 + i], '0' + i);
}

TEST(TeraCharset, TypeFlags) {
  const unsigned char* ascii = tera_get_type_map("ascii");
  struct Case {
    int byte;
    unsigned char flags;
  };
  // Each value is a single bit, and the rows above 127 test the Latin-1 half that the ascii set
  // carries too.
  const Case cases[] = {
      {'A', 0x01},  {'a', 0x80},  {'^', 0x02},  {'`', 0x02},  {'0', 0x04},  {'!', 0x08},
      {'$', 0x10},  {' ', 0x20},  {0xA0, 0x20}, {0xAD, 0x40}, {0xAA, 0x01}, {0xBA, 0x01},
      {0xB5, 0x80}, {0xD7, 0x10}, {0xF7, 0x10}, {'_', 0x08},  {0x7F, 0x40}, {0x00, 0x40},
      {0xB2, 0x04}, {0xBC, 0x04}, {0xC0, 0x01}, {0xDF, 0x80}, {0xA9, 0x10}, {0xAB, 0x08},
  };
  for (const auto& c : cases) EXPECT_EQ(ascii[c.byte], c.flags) << "byte " << c.byte;
  EXPECT_EQ(tera_get_type_map("macRoman")[0xF0], 0);
  EXPECT_EQ(tera_get_type_map("koi8-r")[0xC1], kTeraTypeLower);
  // kTeraTypeLetter covers capitals as well as letters without case, such as the Arabic one below;
  // lower case has its own flag.
  EXPECT_EQ(tera_get_type_map("koi8-r")[0xE1], kTeraTypeLetter);
  EXPECT_EQ(tera_get_type_map("cp1252")[0x80], kTeraTypeSymbol);
  EXPECT_EQ(tera_get_type_map("iso8859-6")[0xC7], kTeraTypeLetter);
}

// A code point's flags do not depend on the set it comes from: every byte of every set has the
// flags that the Latin-1 table gives the same code point, and exactly one flag (0 for -1).
TEST(TeraCharset, TypesFollowTheCodePoint) {
  // Starts with the Latin-1 flags for codes 0..255; other code points are added as the sets bring
  // them in.
  std::map<int32_t, unsigned char> seen;
  for (int b = 0; b < 256; b++) seen[b] = tera_get_type_map("iso8859-1")[b];
  for (int i = 0; tera_charsets[i]; i++) {
    const int32_t* map = tera_uni_maps[i];
    const unsigned char* types = tera_uni_types[i];
    for (int b = 0; b < 256; b++) {
      if (map[b] < 0) {
        EXPECT_EQ(types[b], 0) << tera_charsets[i] << " byte " << b;
        continue;
      }
      EXPECT_EQ(__builtin_popcount(types[b]), 1) << tera_charsets[i] << " byte " << b;
      // emplace leaves an existing entry alone, so the first set that carries a code point fixes
      // the flags that later sets are compared with.
      auto [it, fresh] = seen.emplace(map[b], types[b]);
      EXPECT_EQ(it->second, types[b]) << tera_charsets[i] << " byte " << b;
    }
  }
}

// Every byte that stands for a character goes to Unicode, through UTF-8 and back to the same
// byte; the only bytes without a character are the ones the rules name.
TEST(TeraCharset, EveryByteRoundTrips) {
  for (int i = 0; tera_charsets[i]; i++) {
    const std::string name = tera_charsets[i];
    const int32_t* map = tera_uni_maps[i];
    std::map<int32_t, int> back;
    for (int b = 0; b < 256; b++) {
      int32_t code = map[b];
      if (code < 0) continue;
      // Codes must fit in 16 bits and lie outside the private use and surrogate ranges, so each
      // one is a plain character that UTF-8 can carry.
      ASSERT_LE(code, 0xFFFF) << name;
      EXPECT_FALSE(code >= 0xE000 && code <= 0xF8FF) << name << " private use at " << b;
      EXPECT_FALSE(code >= 0xD800 && code <= 0xDFFF) << name << " surrogate at " << b;
      char buf[8] = {};
      int n = TeraUtf::from_uni(static_cast<uint32_t>(code), buf);
      uint32_t decoded = 0;
      // For code 0 the length read back is fixed at 1 instead of the length from_uni returned.
      ASSERT_EQ(TeraUtf::to_uni(&decoded, buf), code == 0 ? 1 : n);
      EXPECT_EQ(static_cast<int32_t>(decoded), code);
      // When a code repeats, emplace keeps the lowest byte, so the lookup below can return an
      // earlier byte than the one asked for.
      back.emplace(code, b);
    }
    for (int b = 0; b < 256; b++) {
      if (map[b] < 0) continue;
      int again = back.at(map[b]);
      EXPECT_EQ(map[again], map[b]);
      // A byte the published table leaves undefined stands for its own value, which another
      // byte of the set may carry too (cp857 0xD5 and 0xE5 are both U+00D5); no other code
      // point repeats.
      if (again != b) {
        // For cp857 byte 0xE5, back holds 0xD5; since map[0xD5] is 0xD5 itself, the repeat is
        // allowed. Two bytes sharing a code that equals neither of them would fail.
        EXPECT_TRUE(map[again] == again || map[b] == b)
            << name << " byte " << b << " repeats " << again;
      }
    }
    // Bytes 0..0x7F carry ASCII in every set but the national variants and EBCDIC.
    if (name != "ebcdic" && name != "gb1988" && name != "jis0201" && name != "symbol" &&
        name.rfind("mac", 0) != 0 && name != "cp864") {
      // The condition also leaves out symbol, cp864 and every set whose name starts with mac, so
      // nothing is claimed here about their lower half.
      for (int b = 0; b < 0x80; b++) EXPECT_EQ(map[b], b) << name << " byte " << b;
    }
  }
}

TEST(TeraCharset, OnlyTheMacSetsAndSymbolLeaveSingleBytesWithoutACharacter) {
  for (int i = 0; tera_charsets[i]; i++) {
    const std::string name = tera_charsets[i];
    // The rfind at position 0 is a prefix test. macJapan satisfies both flags, so it is held to
    // the multi-byte rule below, while the other mac sets and symbol may have any number of gaps.
    const bool mac = name.rfind("mac", 0) == 0 || name == "symbol";
    const bool multi = name == "cp932" || name == "cp936" || name == "cp949" || name == "cp950" ||
                       name == "euc-cn" || name == "euc-jp" || name == "euc-kr" ||
                       name == "gb2312" || name == "macJapan" || name == "shiftjis";
    int none = 0;
    for (int b = 0; b < 256; b++) none += tera_uni_maps[i][b] < 0;
    if (!mac && !multi) {
      EXPECT_EQ(none, 0) << name;
    }
    // The lead bytes alone must leave more than 20 gaps, which catches a multi-byte set filled in
    // as if it were single-byte.
    if (multi) {
      EXPECT_GT(none, 20) << name;
    }
  }
}

// The published tables as the C library knows them agree with ours wherever it defines a byte,
// apart from the rows this system fixes otherwise.
TEST(TeraCharset, AgreesWithTheSystemConverters) {
  struct Set {
    const char* ours;
    const char* iconv;
  };
  const Set sets[] = {
      {"iso8859-2", "ISO-8859-2"},
      {"iso8859-3", "ISO-8859-3"},
      {"iso8859-4", "ISO-8859-4"},
      {"iso8859-5", "ISO-8859-5"},
      {"iso8859-6", "ISO-8859-6"},
      {"iso8859-7", "ISO-8859-7"},
      {"iso8859-8", "ISO-8859-8"},
      {"iso8859-9", "ISO-8859-9"},
      {"iso8859-10", "ISO-8859-10"},
      {"iso8859-13", "ISO-8859-13"},
      {"iso8859-14", "ISO-8859-14"},
      {"iso8859-15", "ISO-8859-15"},
      {"iso8859-16", "ISO-8859-16"},
      {"cp1250", "CP1250"},
      {"cp1251", "CP1251"},
      {"cp1252", "CP1252"},
      {"cp1253", "CP1253"},
      {"cp1254", "CP1254"},
      {"cp1255", "CP1255"},
      {"cp1256", "CP1256"},
      {"cp1257", "CP1257"},
      {"cp1258", "CP1258"},
      {"cp437", "IBM437"},
      {"cp737", "CP737"},
      {"cp775", "CP775"},
      {"cp850", "IBM850"},
      {"cp852", "IBM852"},
      {"cp855", "IBM855"},
      {"cp857", "IBM857"},
      {"cp860", "IBM860"},
      {"cp861", "IBM861"},
      {"cp862", "IBM862"},
      {"cp863", "IBM863"},
      {"cp865", "IBM865"},
      {"cp866", "IBM866"},
      {"cp869", "IBM869"},
      {"cp874", "CP874"},
      {"koi8-r", "KOI8-R"},
      {"koi8-u", "KOI8-U"},
      {"tis-620", "TIS-620"},
      {"macCyrillic", "MAC-CYRILLIC"},
  };
  // Rows where this system's table differs from the C library's on purpose.
  // (koi8-u 0xB4 as this system has always read it; the Mac Cyrillic euro of the current table.)
  const std::set<std::pair<std::string, int>> fixed = {{"koi8-u", 0xB4}, {"macCyrillic", 0xFF}};
  // Counts the bytes really compared, since the loop below skips quietly in several cases.
  int compared = 0;
  for (const auto& s : sets) {
    // UTF-32LE writes four bytes and no byte order mark, so the output can be read directly as a
    // number on a little-endian host.
    iconv_t cd = iconv_open("UTF-32LE", s.iconv);
    // A converter that the system lacks fails the test, but the remaining sets are still compared.
    if (cd == reinterpret_cast<iconv_t>(-1)) {
      ADD_FAILURE() << "no converter for " << s.iconv;
      continue;
    }
    const int32_t* map = tera_get_charset_map(s.ours);
    ASSERT_NE(map, nullptr) << s.ours;
    for (int b = 0; b < 256; b++) {
      char in[1] = {static_cast<char>(b)};
      char* inp = in;
      size_t inleft = 1;
      uint32_t code = 0;
      char* outp = reinterpret_cast<char*>(&code);
      size_t outleft = sizeof(code);
      // A call with null buffers resets the converter, so a character held back from the previous
      // byte cannot leak into this one.
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
      // Bytes that iconv does not define are skipped: our tables give them their own value or -1,
      // and there is nothing to compare with.
      if (iconv(cd, &inp, &inleft, &outp, &outleft) == static_cast<size_t>(-1)) continue;
      // Leftover room means that no complete character came out, as with converters that hold a
      // base letter back to combine it with a following mark.
      if (outleft != 0 || fixed.count({s.ours, b})) continue;
      EXPECT_EQ(map[b], static_cast<int32_t>(code)) << s.ours << " byte " << std::hex << b;
      compared++;
    }
    iconv_close(cd);
  }
  // The 41 sets have 10496 bytes in all, so this floor leaves room for undefined bytes but fails
  // if large parts were skipped.
  EXPECT_GT(compared, 9000);
}

// Expands a token-set text ("a-c" ranges) into its code points.
std::vector<uint32_t> expand_set(const char* text) {
  std::vector<uint32_t> codes;
  const char* p = text;
  while (*p) {
    uint32_t c = 0;
    p += TeraUtf::to_uni(&c, p);
    // A hyphen makes a range only between two characters; at the very end of the text it is taken
    // literally. For a-c, c is 0x61 and last 0x63, giving three codes. A backward range would add
    // none.
    if (*p == '-' && p[1]) {
      uint32_t last = 0;
      p += 1 + TeraUtf::to_uni(&last, p + 1);
      for (uint32_t x = c; x <= last; x++) codes.push_back(x);
    } else {
      codes.push_back(c);
    }
  }
  return codes;
}

TEST(TeraCharset, TokensetOfLatin1) {
  AceAttach arena;
  // The number is the lowest byte to include. The result starts with $ because the punctuation
  // before it does not qualify.
  const char* text = TeraUtf::get_tokenset("iso8859-1", &arena, 32, false, false);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::string(text).rfind("$+0-9<->A-Za-z|~", 0), 0u) << text;
  // With no_identity set, characters whose code equals their byte are dropped, which is everything
  // in Latin-1. An empty result is "", not nullptr, and so is a start beyond the last byte.
  EXPECT_STREQ(TeraUtf::get_tokenset("iso8859-1", &arena, 32, true, false), "");
  EXPECT_STREQ(TeraUtf::get_tokenset("iso8859-1", &arena, 256, false, false), "");
  EXPECT_STREQ(TeraUtf::get_tokenset("iso8859-1", &arena, 1000, false, true), "");
  // "ascii" has the Latin-1 characters above 127 too; two in a run are written singly.
  EXPECT_STREQ(TeraUtf::get_tokenset("ascii", &arena, 0xF7, false, false),
               "\xC3\xB7\xC3\xB8-\xC3\xBF");
  // Three in a row, 0xFD to 0xFF, are the shortest run written as a range.
  EXPECT_STREQ(TeraUtf::get_tokenset("ascii", &arena, 0xFD, false, false), "\xC3\xBD-\xC3\xBF");
  EXPECT_STREQ(TeraUtf::get_tokenset("ascii", &arena, 0xFE, false, false), "\xC3\xBE\xC3\xBF");
  EXPECT_STREQ(TeraUtf::get_tokenset("ascii", &arena, 0xFE, false, true), "\xC3\xBE\xC3\xBF");
  // The order is that of the bytes, not of the code points: 0xFD, 0xFE and 0xFF are U+0429, U+0427
  // and U+042A, which form no run.
  EXPECT_STREQ(TeraUtf::get_tokenset("koi8-r", &arena, 0xFD, false, false),
               "\xD0\xA9\xD0\xA7\xD0\xAA");
  EXPECT_EQ(std::string(TeraUtf::get_tokenset("ascii", &arena, 0x78, false, false))
                .rfind("x-z|~\xC2\xA2-\xC2\xA6", 0),
            0u);
  EXPECT_EQ(
      std::string(TeraUtf::get_tokenset("ascii", &arena, 0x79, false, false)).rfind("yz|~", 0), 0u);
  // With no_range set even the ten digits are spelled out.
  const char* plain = TeraUtf::get_tokenset("iso8859-1", &arena, 0x30, false, true);
  EXPECT_EQ(std::string(plain).rfind("0123456789<=>ABC", 0), 0u) << plain;
  // Latin-1 has the multiplication sign between the capitals, so the run breaks there.
  EXPECT_NE(std::string(text).find("\xC3\x80-\xC3\x96\xC3\x97\xC3\x98-\xC3\x9E"), std::string::npos)
      << text;
}

// The set text lists exactly the letters, numbers and symbols of the set, for every set,
// with and without ranges.
TEST(TeraCharset, TokensetListsTheQualifyingCharacters) {
  AceAttach arena;
  for (int i = 0; tera_charsets[i]; i++) {
    const int32_t* map = tera_uni_maps[i];
    const unsigned char* types = tera_uni_types[i];
    for (bool no_identity : {false, true}) {
      std::vector<uint32_t> want;
      // The mask 0x95 joins the flags for letters (0x01), numbers (0x04), symbols (0x10) and lower
      // case (0x80). Requiring a code above 0 drops the -1 bytes and also U+0000, which would end
      // the text.
      for (int b = 0; b < 256; b++)
        if (map[b] > 0 && (types[b] & 0x95) && !(no_identity && map[b] == b))
          want.push_back(static_cast<uint32_t>(map[b]));
      for (bool no_range : {false, true}) {
        const char* text =
            TeraUtf::get_tokenset(tera_charsets[i], &arena, 0, no_identity, no_range);
        ASSERT_NE(text, nullptr);
        // Expanding makes both notations comparable, so one list serves with and without ranges.
        // It also checks the order, and a code held by two bytes must appear twice.
        EXPECT_EQ(expand_set(text), want) << tera_charsets[i] << " " << no_identity << no_range;
      }
    }
  }
}

TEST(TeraCharset, TokensetRefusesUnknownSets) {
  AceAttach arena;
  CaptureDefault capture;
  // An unknown set gives nullptr and a report, unlike a known set with nothing to list.
  EXPECT_EQ(TeraUtf::get_tokenset("utf-8", &arena, 0, false, false), nullptr);
  EXPECT_NE(capture.all().find("No such character set: 'utf-8'"), std::string::npos)
      << capture.all();
  // Cleared between calls so that each search sees only the report of its own call.
  capture.clear();
  EXPECT_EQ(TeraUtf::get_tokenset("Latin1", &arena, 0, false, false), nullptr);
  EXPECT_NE(capture.all().find("No such character set: 'Latin1'"), std::string::npos);
  capture.clear();
  // A null name is refused in the same way; only the presence of an error is checked, not its
  // wording.
  EXPECT_EQ(TeraUtf::get_tokenset(nullptr, &arena, 0, false, false), nullptr);
  EXPECT_NE(capture.all().find("ERROR"), std::string::npos) << capture.all();
}

}  // namespace

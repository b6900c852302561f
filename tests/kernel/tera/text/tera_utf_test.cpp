/*
 * Checks the UTF-8 and UTF-16 helpers: encoding, decoding, stepping over whole characters, masking
 * text and converting between the two encodings. Known byte sequences at the limits of each length
 * come first, then malformed input, which must raise an AceException, and finally random texts
 * that have to survive the way to UTF-16 and back. Functions that build a new text take an
 * AceAttach arena.
 */
#include "kernel/tera/text/tera_utf.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_exception.h"
#include "testing/capture_reporter.h"

namespace {

std::string hex(const char* p, int n) {
  std::string out;
  char buf[4];
  for (int i = 0; i < n; ++i) {
    // Without the cast a negative char would be widened with its sign, and 0xC3 would print as
    // FFFFFFC3 on platforms where char is signed.
    snprintf(buf, sizeof buf, "%02X", static_cast<unsigned char>(p[i]));
    out += buf;
  }
  return out;
}

// The condition of the exception that `f` throws, or "" when it throws none.
template <class F>
std::string thrown(F f) {
  try {
    f();
  } catch (const AceException& e) {
    // An exception with a null condition also gives "", so it looks the same as no exception.
    // Other exception types pass through.
    return e.cond ? e.cond : "";
  }
  return "";
}

}  // namespace

TEST(TeraUtf, EncodesAtEveryLengthBoundary) {
  struct Case {
    uint32_t code;
    const char* bytes;
  };
  // The last case lies beyond U+10FFFF but fits the 21 bits of a four-byte sequence, and the
  // encoder accepts it.
  const Case cases[] = {
      {0x00, "00"},          {0x7F, "7F"},           {0x80, "C280"},         {0x7FF, "DFBF"},
      {0x800, "E0A080"},     {0xFFFF, "EFBFBF"},     {0x10000, "F0908080"},  {0x1FFFF, "F09FBFBF"},
      {0x20000, "F0A08080"}, {0x10FFFF, "F48FBFBF"}, {0x1FFFFF, "F7BFBFBF"},
  };
  for (const auto& c : cases) {
    char out[4];
    int n = TeraUtf::from_uni(c.code, out);
    EXPECT_EQ(hex(out, n), c.bytes) << std::hex << c.code;
    EXPECT_EQ(TeraUtf::uni_size(c.code), n);
    EXPECT_EQ(TeraUtf::get_first(c.code), static_cast<unsigned char>(out[0]));
    EXPECT_EQ(TeraUtf::char_size(static_cast<unsigned char>(out[0])), n);
    // Decoding gives the code point back.
    char text[5] = {};
    // A four-byte character fills `out` and leaves no room for a terminator, so the decoder gets a
    // zeroed copy.
    memcpy(text, out, n);
    uint32_t back = 99;
    EXPECT_EQ(TeraUtf::to_uni(&back, text), c.code == 0 ? 1 : n);
    EXPECT_EQ(back, c.code);
  }
}

TEST(TeraUtf, RefusesCodePointsBeyondFourBytes) {
  char out[8];
  EXPECT_EQ(thrown([&] { TeraUtf::from_uni(0x200000, out); }), "unicode is too large: ");
  // The capture starts after the from_uni call, so the two lines expected below come from uni_size
  // and get_first.
  CaptureDefault capture;
  EXPECT_EQ(thrown([] { TeraUtf::uni_size(0x200000); }),
            "Cannot handle more than 4 byte of UTF-8 values");
  EXPECT_EQ(thrown([] { TeraUtf::get_first(0x7FFFFFFF); }),
            "Cannot handle more than 4 byte of UTF-8 values");
  ASSERT_EQ(capture.lines.size(), 2u);
  EXPECT_EQ(capture.lines[0].text,
            "Cannot handle more than 4 byte of UTF-8 values: unicode = 0x200000\n");
}

TEST(TeraUtf, DecoderThrowsOnMalformedCharacters) {
  // In order: a lead byte without its follower, a stray follower, a lead byte for five bytes, and
  // characters of three and four bytes that are cut short by the terminator.
  const char* bad[] = {"\xC3(", "\x80x", "\xF8\x80\x80\x80", "\xE2\x82", "\xF0\x90\x80"};
  for (const char* text : bad) {
    uint32_t code;
    EXPECT_EQ(thrown([&] { TeraUtf::to_uni(&code, text); }), "ERROR: non UTF-8 char in stream")
        << hex(text, strlen(text));
  }
  // The message names the first byte and the text, cut after 32 bytes.
  try {
    uint32_t code;
    TeraUtf::to_uni(&code, "\xC3(abc");
    FAIL();
  } catch (const AceException& e) {
    EXPECT_STREQ(e.dyn_cond, "first byte = C3  stream ='\xC3(abc'\n");
  }
  std::string longer = "\xC3" + std::string(40, 'a');
  try {
    uint32_t code;
    TeraUtf::to_uni(&code, longer.c_str());
    FAIL();
  } catch (const AceException& e) {
    // The text has 41 bytes, so the message shows 0xC3 and 31 letters before the dots.
    EXPECT_EQ(std::string(e.dyn_cond),
              "first byte = C3  stream ='" + longer.substr(0, 32) + "...'\n");
  }
  uint32_t code = 5;
  // At the end of a text the decoder gives code 0 but still returns 1, so a loop has to test the
  // code and not the size.
  EXPECT_EQ(TeraUtf::to_uni(&code, ""), 1);
  EXPECT_EQ(code, 0u);
}

TEST(TeraUtf, StepsTurnsAndComparesWholeCharacters) {
  AceAttach arena;
  EXPECT_EQ(TeraUtf::length("M\xC3\xBCller \xE2\x82\xAC\xF0\x9F\x98\x80"), 9);
  EXPECT_EQ(TeraUtf::length("a\xE2\x82"), 2);  // a cut character never steps past the end
  // Counts the follower bytes at the start of the text. The literal is split because an 'a'
  // directly after \xAC would be read as another hex digit.
  EXPECT_EQ(TeraUtf::in_utf("\x82\xAC"
                            "a"),
            2);
  // turn() reverses the order of the characters but keeps the bytes within each one.
  EXPECT_EQ(TeraUtf::in_utf("\xE2\x82\xAC"), 0);
  EXPECT_STREQ(TeraUtf::turn("ab\xC3\xBC\xE2\x82\xAC", &arena),
               "\xE2\x82\xAC\xC3\xBC"
               "ba");
  EXPECT_STREQ(TeraUtf::turn("", &arena), "");

  struct Case {
    const char *a, *b;
    int expected;
  };
  const Case cases[] = {
      {"abc", "abd", 2},
      {"\xC3\xBC"
       "a",
       "\xC3\xBC"
       "b",
       2},
      {"\xC3\xBC", "\xC3\xBD", 0},  // same lead byte, different character
      {"abc", "abc", 3},
      {"", "abc", 0},
  };
  // The result is in bytes and covers whole characters: two texts that share one two-byte
  // character give 2.
  for (const auto& c : cases) EXPECT_EQ(TeraUtf::common(c.a, c.b), c.expected) << c.a;
  // Even identical texts are decoded, so malformed bytes throw here too.
  EXPECT_EQ(thrown([] { TeraUtf::common("a\xC3(", "a\xC3("); }), "ERROR: non UTF-8 char in stream");
}

TEST(TeraUtf, AnonymizeKeepsFirstCharacterAndBlanks) {
  AceAttach arena;
  struct Case {
    const char *text, *expected;
  };
  const Case cases[] = {
      {"M\xC3\xBCller Hans", "M***** ****"},
      {"\xC3\x9C"
       "ber  x",
       "\xC3\x9C***  *"},
      {"", ""},
      {"a", "a"},
  };
  // One star replaces one character, not one byte, and only the first character of the whole text
  // is kept, not that of each word.
  for (const auto& c : cases) EXPECT_STREQ(TeraUtf::anonymize(c.text, &arena), c.expected);
  EXPECT_EQ(TeraUtf::anonymize(nullptr, &arena), nullptr);
}

TEST(TeraUtf, Utf16UnitsAndPairs) {
  uint16_t out[2];
  // The size is returned in bytes: 2 for one unit and 4 for a pair.
  EXPECT_EQ(TeraUtf::utf16_from_uni(0xFFFF, out), 2);
  EXPECT_EQ(out[0], 0xFFFF);
  EXPECT_EQ(TeraUtf::utf16_from_uni(0x10000, out), 4);
  EXPECT_EQ(out[0], 0xD800);
  EXPECT_EQ(out[1], 0xDC00);
  EXPECT_EQ(TeraUtf::utf16_from_uni(0x10FFFF, out), 4);
  EXPECT_EQ(out[0], 0xDBFF);
  EXPECT_EQ(out[1], 0xDFFF);
  // What UTF-16 cannot carry becomes the replacement character.
  EXPECT_EQ(TeraUtf::utf16_from_uni(0xD800, out), 2);
  EXPECT_EQ(out[0], 0xFFFD);

  const uint16_t pair[] = {0xD800, 0xDC00, 0};
  uint32_t code;
  EXPECT_EQ(TeraUtf::utf16_to_uni(&code, pair), 4);
  EXPECT_EQ(code, 0x10000u);
  // A lone first half at the end does not read past the terminator.
  const uint16_t lone[] = {0x41, 0xD83D, 0};
  // Unlike the encoder above, the decoder returns a lone half as it stands.
  EXPECT_EQ(TeraUtf::utf16_to_uni(&code, lone + 1), 2);
  EXPECT_EQ(code, 0xD83Du);
  EXPECT_EQ(TeraUtf::utf16_len(lone), 4);
}

// Random code points up to U+10FFFF (surrogates excepted) survive UTF-8 -> UTF-16 -> UTF-8.
TEST(TeraUtf, Utf16RoundTripOnRandomText) {
  std::mt19937 rng(5);
  AceAttach arena;
  for (int round = 0; round < 300; ++round) {
    std::string text;
    std::vector<uint16_t> expect;
    int n = rng() % 12;
    for (int i = 0; i < n; ++i) {
      uint32_t code;
      do {
        // Picking the upper limit first makes short encodings common; a single draw up to U+10FFFF
        // would give four-byte characters most of the time. The code starts at 1 because a zero
        // would end the text.
        const uint32_t top[] = {0x80, 0x800, 0x10000, 0x110000};
        code = 1 + rng() % (top[rng() % 4] - 1);
      } while (code >= 0xD800 && code <= 0xDFFF);
      char buf[4];
      text.append(buf, TeraUtf::from_uni(code, buf));
      uint16_t units[2];
      int bytes = TeraUtf::utf16_from_uni(code, units);
      expect.insert(expect.end(), units, units + bytes / 2);
    }
    int bytes = -1;
    uint16_t* u16 = TeraUtf::utf8_to_utf16(text.c_str(), &arena, &bytes);
    // The reported size leaves out the terminator, which must still be there.
    ASSERT_EQ(bytes, static_cast<int>(2 * expect.size()));
    ASSERT_EQ(std::vector<uint16_t>(u16, u16 + expect.size()), expect);
    ASSERT_EQ(u16[expect.size()], 0);
    ASSERT_EQ(TeraUtf::utf16_to_utf8(u16, &arena), text);
  }
  EXPECT_EQ(thrown([&] { TeraUtf::utf8_to_utf16("a\xC3(", &arena, nullptr); }),
            "ERROR: non UTF-8 char in stream");
}

// The string codecs between the VM's UTF-16 units and kernel UTF-8, without a VM.
#include "support/jie/jie_string.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

std::string to_utf8(const std::vector<uint16_t>& units) {
  int64_t n = jie_utf16_to_utf8(units.data(), static_cast<int64_t>(units.size()), nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  EXPECT_EQ(jie_utf16_to_utf8(units.data(), static_cast<int64_t>(units.size()), out.data()), n);
  return out;
}

// Decodes from an exact-size heap copy, so a read past the NUL is seen by the sanitizers.
std::vector<uint16_t> to_utf16(const std::string& bytes) {
  std::vector<char> text(bytes.begin(), bytes.end());
  text.push_back('\0');
  int64_t n = jie_utf8_to_utf16(text.data(), nullptr);
  std::vector<uint16_t> out(static_cast<size_t>(n));
  EXPECT_EQ(jie_utf8_to_utf16(text.data(), out.data()), n);
  return out;
}

TEST(JieUtf16ToUtf8, Vectors) {
  struct Case {
    std::vector<uint16_t> units;
    std::string bytes;
  };
  const Case cases[] = {
      {{0xD83D, 0xDE00}, "\xF0\x9F\x98\x80"},
      {{0xDBFF, 0xDFFF}, "\xF4\x8F\xBF\xBF"},
      {{0x7F, 0x80, 0x7FF, 0x800, 0xFFFF}, "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF"},
      {{0xE000, 0xFFFD}, "\xEE\x80\x80\xEF\xBF\xBD"},
      {{}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(to_utf8(c.units), c.bytes) << c.bytes;
}

// What NUL-ended UTF-8 cannot carry unchanged is refused at its index, whether measured or
// written; nothing is replaced or cut.
TEST(JieUtf16ToUtf8, RefusesNulAndLoneSurrogates) {
  struct Case {
    std::vector<uint16_t> units;
    int64_t at;
  };
  const Case cases[] = {
      {{0x41, 0xD800, 0x42}, 1},  // high surrogate without its low one
      {{0xD800}, 0},              // ... at the end
      {{0xDC00}, 0},              // lone low surrogate
      {{0x41, 0xDFFF}, 1},
      {{0xD800, 0xD800, 0xDC00}, 0},  // the first of two highs
      {{0xD83D, 0xDE00, 0xDE00}, 2},  // a pair, then a stray low
      {{0x61, 0x0000, 0x62}, 1},      // U+0000 would end the text
      {{0x0000}, 0},
  };
  for (const Case& c : cases) {
    const int64_t n = static_cast<int64_t>(c.units.size());
    std::string out(static_cast<size_t>(4 * n + 1), '\0');
    EXPECT_EQ(jie_utf16_to_utf8(c.units.data(), n, nullptr), -1 - c.at) << c.at;
    EXPECT_EQ(jie_utf16_to_utf8(c.units.data(), n, out.data()), -1 - c.at) << c.at;
  }
}

TEST(JieUtf8ToUtf16, Vectors) {
  struct Case {
    std::string bytes;
    std::vector<uint16_t> units;
  };
  const Case cases[] = {
      {"\xF0\x9F\x98\x80", {0xD83D, 0xDE00}},
      {"\x41\x80\x42", {0x41, 0x42}},          // stray continuation byte skipped
      {std::string("\xC0\x80", 2), {0x0000}},  // overlong NUL kept as a unit
      {"\xF8\x41", {0x41}},                    // 0xF8..0xFF skipped
      {"\xFF\xFE", {}},
      {"\xED\xA0\x80", {0xD800}},  // surrogate values pass unchanged
      {"\xE2\x82\xAC", {0x20AC}},
      {"\xF0\x80\x81\x81", {0x0041}},  // four-byte form below 0x10000: one unit
      {"\xC3\x41", {0x00C1}},          // continuation bits taken unchecked
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(to_utf16(c.bytes), c.units) << c.bytes;
}

TEST(JieUtf8ToUtf16, SequenceCutShortByTheEndEndsTheConversion) {
  const std::string cases[] = {"a\xC3",         "a\xE2\x82", "a\xE2",
                               "a\xF0\x9F\x98", "a\xF0\x9F", "a\xF0"};
  for (const std::string& c : cases)
    EXPECT_EQ(to_utf16(c), (std::vector<uint16_t>{0x61})) << c.size();
}

// Any sequence of code points survives UTF-16 -> UTF-8 -> UTF-16, and the UTF-8 is the
// standard encoding.
TEST(JieStringCodec, RoundTripMatchesStandardEncoding) {
  std::mt19937 rng(11);
  std::uniform_int_distribution<int> kind(0, 3);
  for (int round = 0; round < 3000; ++round) {
    std::vector<uint16_t> units;
    std::string expected;
    int length = static_cast<int>(rng() % 12);
    for (int i = 0; i < length; ++i) {
      uint32_t cp;
      switch (kind(rng)) {
        case 0:
          cp = 1 + rng() % 0x7F;
          break;
        case 1:
          cp = 0x80 + rng() % (0x800 - 0x80);
          break;
        case 2:
          cp = 0x800 + rng() % (0x10000 - 0x800);
          if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xE000;
          break;
        default:
          cp = 0x10000 + rng() % (0x110000 - 0x10000);
          break;
      }
      if (cp < 0x10000) {
        units.push_back(static_cast<uint16_t>(cp));
      } else {
        units.push_back(static_cast<uint16_t>(0xD800 + ((cp - 0x10000) >> 10)));
        units.push_back(static_cast<uint16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
      }
      if (cp < 0x80) {
        expected += static_cast<char>(cp);
      } else if (cp < 0x800) {
        expected += static_cast<char>(0xC0 | (cp >> 6));
        expected += static_cast<char>(0x80 | (cp & 0x3F));
      } else if (cp < 0x10000) {
        expected += static_cast<char>(0xE0 | (cp >> 12));
        expected += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        expected += static_cast<char>(0x80 | (cp & 0x3F));
      } else {
        expected += static_cast<char>(0xF0 | (cp >> 18));
        expected += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        expected += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        expected += static_cast<char>(0x80 | (cp & 0x3F));
      }
    }
    std::string bytes = to_utf8(units);
    ASSERT_EQ(bytes, expected) << round;
    ASSERT_EQ(to_utf16(bytes), units) << round;
  }
}

// Arbitrary bytes decode without reading past the NUL (checked by the sanitizers).
TEST(JieUtf8ToUtf16, ArbitraryBytesStayInsideTheText) {
  std::mt19937 rng(5);
  for (int round = 0; round < 3000; ++round) {
    std::string bytes;
    int length = static_cast<int>(rng() % 9);
    for (int i = 0; i < length; ++i) bytes += static_cast<char>(1 + rng() % 255);
    std::vector<uint16_t> units = to_utf16(bytes);
    EXPECT_LE(units.size(), bytes.size());
  }
}

}  // namespace

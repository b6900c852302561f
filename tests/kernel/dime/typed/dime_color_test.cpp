#include "kernel/dime/typed/dime_color.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_file.h"
#include "kernel/dime/typed/dime_cord.h"
#include "testing/succeeded.h"

namespace {

std::string printed(uint32_t word, int space) {
  char text[DimeColor::kPrintSize];
  DimeColor::print_to(text, word, space);
  return text;
}

// The message of the exception a parse throws; "" when it does not throw.
std::string parse_error(const char* text, int space) {
  try {
    DimeColor c;
    c.init(text, space);
  } catch (const AceException& e) {
    AceAttach arena;
    return e.what(&arena);
  }
  return "";
}

TEST(DimeColor, ConversionsOfTexts) {
  struct Case {
    const char* text;
    int space;  // the internal space res_colorname converts into
    uint32_t word;
    const char* shown;
  };
  const Case cases[] = {
      {"#ff0000", DimeColor::kHsv, 0xFF80FF01, "(0,99,100)"},  // the clamp to 127: 127/128
      {"^0,100,100", DimeColor::kRgb, 0xFF020202, "#ff0202"},
      {"#00ff00", DimeColor::kHsv, 0x40EFFF01, "(120,100,100)"},
      {"#808080", DimeColor::kHsv, 0x80808001, "(0,0,50)"},
      {"#aabbccdd", DimeColor::kRgb, 0xAABBCC01, "#aabbcc"},
      {"00ff00", DimeColor::kRgb, 0x00FF0001, "#00ff00"},
      {"^120,100,100", DimeColor::kHsv, 0x40EFFF02, "(120,100,100)"},
      {"120,0,0", DimeColor::kHsv, 0x80800002, "(0,0,0)"},
      {"^360,100,100", DimeColor::kHsv, 0xFF80FF02, "(0,99,100)"},
      {"#000000", DimeColor::kYuv, 0x00000001, "#000000"},  // code 4 converts nothing
      {"^90,50,100", DimeColor::kYuv, 0x80C0FF02, "#80c0ff"},
  };
  for (const Case& c : cases) {
    const DimeColor color = DimeColor::res_colorname(c.text, nullptr, c.space);
    EXPECT_EQ(color.word, c.word) << c.text << " " << std::hex << color.word;
    EXPECT_EQ(printed(color.word, c.space), c.shown) << c.text;
  }
  // The green word back in RGB, and the tag of the input kept both ways.
  EXPECT_EQ(hsv2rgb(0x40EFFF01), 0x00FF0001u);
  EXPECT_EQ(rgb2hsv(0xFF0000AB) & 0xFF, 0xABu);
  DimeColor w(0x40EFFF01);
  w.warp(1);
  EXPECT_EQ(w.word, 0x00FF0001u);
  w.warp(0);
  EXPECT_EQ(w.word, 0x00FF0001u);
  w.warp(-1);
  EXPECT_EQ(w.word, 0x40EFFF01u);
}

TEST(DimeColor, RefusedTexts) {
  const std::string hsv_format = "\nFormat: '^HUE,SAT,VAL' (0-360, 0-100, 0-100)";
  struct Case {
    const char* text;
    int space;
    std::string message;
  };
  const Case cases[] = {
      {"^361,50,50", 1, "Can't construct coordinate.: string:'^361,50,50'" + hsv_format},
      {"^10,101,50", 1, "Can't construct coordinate.: string:'^10,101,50'" + hsv_format},
      {"^10,50", 1, "Can't construct coordinate.: string:'^10,50'" + hsv_format},
      {"^10,50,50x", 1, "Can't construct coordinate.: string:'^10,50,50x'" + hsv_format},
      {"^10,,50", 1, "Can't construct coordinate.: string:'^10,,50'" + hsv_format},
      {"^-1,50,50", 1, "Can't construct coordinate.: string:'^-1,50,50'" + hsv_format},
      {"^ 1,50,50", 1, "Can't construct coordinate.: string:'^ 1,50,50'" + hsv_format},
      {"^99999999999999999999,1,1", 1,
       "Can't construct coordinate.: string:'^99999999999999999999,1,1'" + hsv_format},
      {"00ff00", 2, "Can't construct coordinate.: string:'00ff00'" + hsv_format},
      {"#abc", 1, "Can't construct coordinate.: string:'#abc'\nFormat:'#RRGGBB' (hex)"},
      {"#abcdeg", 1, "Can't construct coordinate.: string:'#abcdeg'\nFormat:'#RRGGBB' (hex)"},
      {"", 1, "Can't construct coordinate.: string:''\nFormat:'#RRGGBB' (hex)"},
      {"red", 4, "Can't construct coordinate.: string:'red'"},
      {nullptr, 1, "No color string to parse"},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_error(c.text, c.space), c.message) << c.space;
  EXPECT_EQ(parse_error("#ABCDEF", 1), "");
  EXPECT_EQ(parse_error("^0,0,0", 2), "");
  EXPECT_EQ(parse_error("360,100,100", 2), "");
}

TEST(DimeColor, DistanceQualityAndDivisors) {
  struct Case {
    int32_t half;
    double divisor;
  };
  const Case cases[] = {{32, 1477}, {36, 1869}, {48, 3323}, {1, 1}, {0, 0}, {-32, 1477}};
  for (const Case& c : cases) EXPECT_EQ(DimeColor::divisor(c.half), c.divisor) << c.half;
  EXPECT_EQ(DimeColor::dist2cred(32 * 32, 1477, 0), 127);
  EXPECT_EQ(DimeColor::dist2cred(1, 1477, 0), 254);
  EXPECT_EQ(DimeColor::dist2cred(0, 1477, 0), 255);
  EXPECT_EQ(DimeColor::dist2cred(1, 1, 0), 93);
  EXPECT_EQ(DimeColor::dist2cred(42 * 42, 1477, 10), 127);
  EXPECT_EQ(DimeColor::dist2cred(100, 1477, 10), 255);
}

TEST(DimeColor, EncodeDecodeAndFile) {
  int b3, b2, b1, b0;
  color_decode(color_encode(0x12, 0x34, 0x56, 0x78), &b3, &b2, &b1, &b0);
  EXPECT_EQ((std::vector<int>{b3, b2, b1, b0}), (std::vector<int>{0x12, 0x34, 0x56, 0x78}));
  AceAttach arena;
  EXPECT_STREQ(DimeColor::print(&arena, 255, 128, 255, DimeColor::kHsv), "(0,99,100)");
  EXPECT_STREQ(DimeColor::print(&arena, 1, 2, 3, DimeColor::kRgb), "#010203");
  uint8_t buffer[16] = {};
  AceFile out;
  out.init_write(buffer, sizeof buffer);
  EXPECT_SETUP(DimeColor(0xDEADBE01).save(&out));
  AceFile in;
  EXPECT_SETUP(in.init_read(buffer, 4));
  DimeColor back;
  EXPECT_SETUP(back.read(&in));
  EXPECT_EQ(back.word, 0xDEADBE01u);
}

// A word in HSV form from any data prints and converts without a division by zero reaching
// the output: a value of 0 under a chroma, the extreme corners.
TEST(DimeColor, EveryHsvWordConvertsAndPrints) {
  std::mt19937 rng(11);
  for (int round = 0; round < 20000; ++round) {
    uint32_t word = rng();
    if (round % 4 == 0) word &= 0xFFFF00FF;  // value 0
    const std::string text = printed(word, DimeColor::kHsv);
    int h = -1, s = -1, v = -1;
    ASSERT_EQ(std::sscanf(text.c_str(), "(%d,%d,%d)", &h, &s, &v), 3) << text;
    ASSERT_TRUE(h >= 0 && h <= 360 && s >= 0 && s <= 100 && v >= 0 && v <= 100) << text;
    const uint32_t rgb = hsv2rgb(word);
    // The value byte stays the largest channel.
    EXPECT_EQ(std::max({rgb >> 24, rgb >> 16 & 0xFF, rgb >> 8 & 0xFF}), word >> 8 & 0xFF)
        << std::hex << word;
  }
}

// The largest channel difference after RGB -> HSV -> RGB.
int round_trip_error(uint32_t rgb) {
  const uint32_t back = hsv2rgb(rgb2hsv(rgb));
  int worst = 0;
  for (int shift : {24, 16, 8})
    worst = std::max(worst, std::abs(static_cast<int>(rgb >> shift & 0xFF) -
                                     static_cast<int>(back >> shift & 0xFF)));
  return worst;
}

TEST(DimeColor, RgbThroughHsvStaysNear) {
  // Chroma is held on a grid of 1/128 and clamped at 127/128, the hue in whole degrees, so a
  // channel may move by this much; greys go through exactly.
  constexpr int kBound = 4;
  std::mt19937 rng(2024);
  int worst = 0;
  for (int round = 0; round < 1000000; ++round) {
    const uint32_t rgb = (rng() & 0xFFFFFF00u) | 1;
    const int e = round_trip_error(rgb);
    worst = std::max(worst, e);
    ASSERT_LE(e, kBound) << std::hex << rgb;
  }
  RecordProperty("worst", worst);
  for (uint32_t g = 0; g < 256; ++g) {
    const uint32_t grey = color_encode(g, g, g, 1);
    EXPECT_EQ(rgb2hsv(grey), color_encode(128, 128, g, 1)) << g;
    EXPECT_EQ(hsv2rgb(rgb2hsv(grey)), grey) << g;
  }
  // Pure hues on the axes, where one chroma coordinate is 0.
  for (uint32_t rgb : {0x00FFFF01u, 0xFF000001u, 0x00808001u, 0x80000001u})
    EXPECT_LE(round_trip_error(rgb), 2) << std::hex << rgb;
}

#if defined(__SANITIZE_ADDRESS__)
#define PL_COLOR_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PL_COLOR_SANITIZED 1
#endif
#endif

// Every RGB colour printed and read back is itself. Sixteen million parses: a Release run
// (ctest label "long"); under the sanitizers it is skipped.
TEST(DimeColorLong, EveryRgbColourPrintsAndParsesBack) {
#ifdef PL_COLOR_SANITIZED
  GTEST_SKIP() << "a Release test";
#endif
  char text[DimeColor::kPrintSize];
  for (uint32_t c = 0; c < (1u << 24); ++c) {
    const uint32_t word = c << 8 | DimeColor::kRgb;
    DimeColor::print_to(text, word, DimeColor::kRgb);
    DimeColor back;
    back.init(text, DimeColor::kHsv);  // the '#' decides
    ASSERT_EQ(back.word, word) << text;
  }
}

}  // namespace

/*
 * Checks the packing of short tags into positive odd integers and the way back. magic_number gives
 * each of up to five characters six bits above a low bit that is set in every valid number, and
 * magic_string undoes this into a caller's buffer. Both refuse bad input, and name it only while
 * VERBOSE_ERRORS is on.
 */
#include "kernel/ace/ace_magic.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "kernel/ace/ace_tracer.h"
#include "testing/capture_reporter.h"

TEST(AceMagic, NumberOfTag) {
  struct Case {
    const char* tag;
    int expected;
  };
  // A character counts as its distance from '0', the first one in the lowest bits: 'A' is 17, so
  // "A" gives 17 * 2 + 1 = 0x23. A '0' adds nothing, hence "A0" equals "A", and a '.' ends the
  // tag.
  const Case cases[] = {{"IDMAP", 0x408BAA33},
                        {"ATRIE", 0x2ACC5223},
                        {"EDITC", 0x27232A2B},
                        {"TIDX", 0x01428CC9},
                        {"A", 0x23},
                        {"", 1},
                        {"0", 1},
                        {"A0", 0x23},
                        {"A.B", 0x23},
                        {".", 1},
                        {"IDMAPXYZ", 0x408BAA33},
                        // Characters after the fifth are not looked at, even refused ones.
                        {"IDMAP p", 0x408BAA33},
                        {"ooooo", 0x7FFFFFFF},
                        // Refused: a blank, 'p' and above, below '0'.
                        {"A B", -1},
                        {"p", -1},
                        {"Ap", -1},
                        {"/", -1},
                        {"ab\x01", -1},
                        {"\xC3\xA9", -1},
                        {nullptr, -1}};
  for (const auto& c : cases)
    EXPECT_EQ(magic_number(c.tag), c.expected) << (c.tag ? c.tag : "null");
}

TEST(AceMagic, StringOfNumber) {
  struct Case {
    int number;
    const char* expected;  // null: refused
  };
  // A trailing '0' cannot be recovered, so "TIEM0" comes back as "TIEM". 0x408BAA32 is refused
  // because its low bit is clear.
  const Case cases[] = {
      {0x408BAA33, "IDMAP"}, {magic_number("TIEM0"), "TIEM"}, {1, ""},       {0x23, "A"},
      {0x7FFFFFFF, "ooooo"}, {0x408BAA32, nullptr},           {-1, nullptr}, {0, nullptr}};
  for (const auto& c : cases) {
    // Five characters and the terminator fit exactly; the filling of 'x' would expose a terminator
    // that was not written.
    char buffer[6] = "xxxxx";
    char* result = magic_string(c.number, buffer);
    if (!c.expected) {
      EXPECT_EQ(result, nullptr) << c.number;
    } else {
      ASSERT_EQ(result, buffer) << c.number;
      EXPECT_STREQ(result, c.expected);
    }
  }
}

// Every tag of one to five characters from '1' to 'o' comes back unchanged.
TEST(AceMagic, StringInvertsNumberOnRandomTags) {
  std::mt19937 rng(7);
  // The range starts at '1' because a '0' at the end of a tag would be lost on the way back.
  std::uniform_int_distribution<int> length(1, 5), character('1', 'o');
  for (int round = 0; round < 2000; ++round) {
    std::string tag;
    for (int i = length(rng); i > 0; --i) tag += static_cast<char>(character(rng));
    int number = magic_number(tag.c_str());
    // Five characters use 30 bits and the marker one, so the sign bit stays clear.
    ASSERT_GT(number, 0) << tag;
    ASSERT_EQ(number & 1, 1);
    char buffer[6];
    ASSERT_STREQ(magic_string(number, buffer), tag.c_str());
  }
}

TEST(AceMagic, RefusalsAreNamedUnderVerboseErrors) {
  {
    CaptureDefault capture;
    EXPECT_EQ(magic_number("p"), -1);
    EXPECT_EQ(capture.all(), "");
  }
  AceTracer::set("VERBOSE_ERRORS", 1);
  {
    CaptureDefault capture;
    EXPECT_EQ(magic_number("p"), -1);
    char buffer[6];
    EXPECT_EQ(magic_string(2, buffer), nullptr);
    EXPECT_EQ(capture.all(), "'p' is not magic\n2 is not magic\n");
  }
  AceTracer::set("VERBOSE_ERRORS", 0);
}

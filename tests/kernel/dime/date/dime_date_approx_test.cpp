/*
 * Checks how a date query is turned into a date code and a second code with day and month
 * exchanged. A table of queries goes through approx_times, with a fresh values object per row
 * built for that row's mode, and the return value and both codes are compared. Further tests pass
 * null, empty and very long queries, look at what prepareMap makes of separators and letters, and
 * check get_altstring_query, which gives the exchanged date as text instead of a code.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/dime/date/dime_date.h"
#include "tests/testing/capture_reporter.h"
#include "tests/testing/date_fixture.h"

namespace {

using date_test::code_of;
using date_test::RecordingDates;
using D = DimeDateValues;

// The return value and the codes are separate answers: "13.13.2001" returns 1 though both codes
// stay 0, while "hello world" returns 0.
TEST(DimeDateApprox, QueriesReadLeniently) {
  struct Case {
    int mode;
    const char* text;
    int result;
    // Expected in dates[0]: 0 when no date was read, or a code with day or month 0 when the query
    // left that part out.
    int date;
    // Expected in dates[1]. A date with equal day and month still has a twin, so 12.12.2001
    // expects its own code twice, not 0.
    int switched;
  };
  const int march5 = code_of(5, 3, 2001);
  const int may3 = code_of(3, 5, 2001);
  const Case cases[] = {
      // Read in the mode first.
      {D::OFFICIAL_EUR, "05.03.2001", 1, march5, may3},
      {D::OFFICIAL_EUR, "13.05.2001", 1, code_of(13, 5, 2001), 0},  // no 13th month
      {D::OFFICIAL_EUR, "12.12.2001", 1, code_of(12, 12, 2001), code_of(12, 12, 2001)},
      {D::OFFICIAL_US, "05/03/2001", 1, may3, march5},
      {D::OFFICIAL_EUR, "13.13.2001", 1, 0, 0},
      // Only a full date has a twin.
      {D::OFFICIAL_EUR, "03.2001", 1, code_of(0, 3, 2001), 0},
      {D::SIMPLE, "2001", 1, code_of(0, 0, 2001), 0},
      {D::SIMPLE, "abc", 1, 0, 0},
      {D::SIMPLE, "0", 1, 0, 0},
      // Eight digits are day, month and year; year first they give no accepted year.
      {D::SIMPLE, "05032001", 1, march5, may3},
      {D::SIMPLE, "20010305", 1, 0, 0},
      {D::SIMPLE, "05031999", 1, code_of(5, 3, 1999), code_of(3, 5, 1999)},
      {D::SIMPLE, "0503200x", 1, 0, 0},  // read as sscanf reads "%2d%2d%4d": year 200
      // Numbers split at blanks and the mapped separators.
      {D::OFFICIAL_US, "05.03.2001", 1, march5, may3},
      {D::SIMPLE, "2001 03 05", 1, march5, may3},  // year first
      {D::SIMPLE, "05 03 01", 1, march5, may3},
      {D::SIMPLE, "  2001  ", 1, code_of(0, 0, 2001), 0},
      {D::SIMPLE, "03 2001", 1, code_of(1, 3, 2001), code_of(3, 1, 2001)},
      {D::SIMPLE, "03 0000", 0, 0, 0},
      {D::SIMPLE, "1 2 3 4", 1, code_of(1, 2, 3), code_of(2, 1, 3)},  // a fourth part is dropped
      {D::SIMPLE, "05 03 305", 1, 0, 0},
      {D::SIMPLE, "hello world", 0, 0, 0},
      // Month names through the finder, also where the mode has no name form.
      {D::SIMPLE, "5 March 2001", 1, march5, may3},
      {D::SIMPLE, "5. März 2001", 1, march5, may3},
      {D::SIMPLE, "5 Mrach 2001", 1, march5, may3},
      {D::SIMPLE, "5th of march, 2001", 1, march5, may3},
      {D::SIMPLE, "March 5 2001", 1, march5, may3},
      {D::SIMPLE, "March 5th 2001", 1, march5, may3},
      {D::SIMPLE, "march 52001", 1, march5, may3},
      {D::SIMPLE, "March 2001", 1, 0, 0},  // the year alone leaves the day unknown
      {D::SIMPLE, "5 March", 0, 0, 0},     // the name ends the text
      {D::SIMPLE, "March", 0, 0, 0},
      {D::SIMPLE, "40 March 2001", 0, 0, 0},
      {D::SIMPLE, "March 40 2001", 0, 0, 0},
      {D::SIMPLE, "5 March 1850", 1, 0, 0},  // years from 100 to 1899 are not taken
      {D::SIMPLE, "5 March 99", 1, code_of(5, 3, 1999), code_of(3, 5, 1999)},
  };
  for (const auto& c : cases) {
    RecordingDates values(c.mode);
    ASSERT_TRUE(values.built);
    // -7 is no expected value in any row, so a row that expects 0 fails if approx_times leaves an
    // output unwritten.
    int dates[2] = {-7, -7};
    EXPECT_EQ(values.approx_times(c.text, dates, nullptr), c.result)
        << D::get_date_format_name(c.mode) << " '" << c.text << "'";
    EXPECT_EQ(dates[0], c.date) << D::get_date_format_name(c.mode) << " '" << c.text << "'";
    EXPECT_EQ(dates[1], c.switched) << D::get_date_format_name(c.mode) << " '" << c.text << "'";
  }
}

TEST(DimeDateApprox, EmptyAndHostileQueries) {
  RecordingDates values(D::SIMPLE);
  ASSERT_TRUE(values.built);
  int dates[2] = {-7, -7};
  EXPECT_EQ(values.approx_times(nullptr, dates, nullptr), -1);
  // The -1 for a missing query does not excuse the outputs: both must be reset from -7 to 0.
  EXPECT_EQ(dates[0], 0);
  EXPECT_EQ(dates[1], 0);
  EXPECT_EQ(values.approx_times("", dates, nullptr), -1);
  // Each text strains another step: a number followed by 9997 letters, 10000 digits in a row, a
  // 9990-letter word between day and year, and 5000 blanks ahead of a readable date.
  const std::string queries[] = {"12 " + std::string(9997, 'x'), std::string(10000, '7'),
                                 "5 " + std::string(9990, 'M') + " 2001",
                                 std::string(5000, ' ') + "5 March 2001"};
  for (const auto& query : queries) {
    const int rc = values.approx_times(query.c_str(), dates, nullptr);
    // Which answer the long texts get is left open here; only the return range -1 to 1 and
    // non-negative codes are required.
    EXPECT_GE(rc, -1) << query.substr(0, 20);
    EXPECT_LE(rc, 1);
    EXPECT_GE(dates[0], 0);
    EXPECT_GE(dates[1], 0);
  }
  EXPECT_EQ(values.approx_times(queries[3].c_str(), dates, nullptr), 1);
  EXPECT_EQ(dates[0], code_of(5, 3, 2001));
}

TEST(DimeDateApprox, QueryMapKeepsDigitsLettersAndBlanks) {
  RecordingDates values;
  AceAttach arena;
  // Full stop, hyphen, slash, semicolon and apostrophe each become a blank, the comma vanishes so
  // that "e,f" joins to "EF", and the umlaut folds to a plain A.
  EXPECT_STREQ(values.prepareMap.normalize("5.März-2001 ab/c;d'e,f", true, &arena),
               "5 MARZ 2001 AB C D EF");
}

TEST(DimeDateApprox, SwitchedQueryTexts) {
  AceAttach arena;
  struct Case {
    const char* text;
    int mode;
    const char* expected;  // null for none
  };
  // The mode governs how the input is read, not how the result is written: "05/03/2001" in
  // OFFICIAL_US is 3 May, and its exchanged form comes out as "05.03.2001", day first with two
  // digits each.
  const Case cases[] = {{"05.03.2001", D::OFFICIAL_EUR, "03.05.2001"},
                        {"5.3.2001", D::OFFICIAL_EUR, "03.05.2001"},
                        {"05.03.01", D::OFFICIAL_EUR, "03.05.0001"},  // the year as read
                        {"05/03/2001", D::OFFICIAL_US, "05.03.2001"},
                        {"05.03.12345", D::OFFICIAL_EUR, "03.05.12345"},
                        {"2001-03-05", D::LONG_US, "03.05.2001"},
                        {"2001", D::OFFICIAL_EUR, nullptr},  // fewer than 5 characters
                        {"03.2001", D::OFFICIAL_EUR, nullptr},
                        {"hello", D::OFFICIAL_EUR, nullptr},
                        {nullptr, D::OFFICIAL_EUR, nullptr}};
  for (const auto& c : cases) {
    const char* alt = D::get_altstring_query(c.text, c.mode, nullptr, &arena, nullptr);
    if (c.expected)
      EXPECT_STREQ(alt, c.expected) << c.text;
    else
      EXPECT_EQ(alt, nullptr) << (c.text ? c.text : "null");
  }
}

TEST(DimeDateApprox, SwitchedTextThatDoesNotFitFails) {
  AceAttach arena;
  // Must be in place before the call, since the error text is read back from it.
  CaptureDefault capture;
  // The exchanged text "03.05.123456" has 12 characters and needs 13 bytes with its terminator,
  // one more than the limit of 12; the five-digit year in the test above just fits.
  EXPECT_EQ(D::get_altstring_query("05.03.123456", D::OFFICIAL_EUR, nullptr, &arena, nullptr),
            nullptr);
  EXPECT_NE(capture.all().find("ERROR in snprintf(alt_query, 12"), std::string::npos)
      << capture.all();
}

}  // namespace

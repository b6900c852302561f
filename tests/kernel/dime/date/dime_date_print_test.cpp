/*
 * Pins down how date codes turn into text and back, in each display mode. The first tests compare
 * printed text with literal tables, including dates that lack a day or month and parts that have
 * no form. The later ones build a code with make_time, take it apart with decompose, and print and
 * rescan it, expecting the same code again. Independent references are the std::chrono calendar
 * and strftime. Random tests use fixed seeds, so each run draws the same dates, and no state
 * passes from one test to another.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/dime/date/dime_date.h"
#include "tests/testing/date_fixture.h"

namespace {

using date_test::code_of;
using date_test::printed;
using D = DimeDateValues;

TEST(DimeDatePrint, FifthOfMarchInEveryMode) {
  // The index is the mode number, so reordering the modes means reordering this table and the one
  // in the next test.
  const char* const expected[D::kNumModes] = {
      "2001-3-5",       "5 MAR 2001",  "MAR 5 2001",     "5. March 2001",
      "March 5th 2001", "5.3.2001",    "3/5/2001",       "2001-03-05",
      "05 MAR 2001",    "MAR 05 2001", "05. March 2001", "March 05th 2001",
      "05.03.2001",     "03/05/2001",  "5 MAR 2001",     "5. Marz 2001"};
  for (int mode = 0; mode < D::kNumModes; ++mode)
    EXPECT_EQ(printed(code_of(5, 3, 2001), mode), expected[mode]) << mode;
}

TEST(DimeDatePrint, MonthPrecisionAndYearsAlone) {
  // Day 0 means that only month and year are known. The last two modes have no such form and give
  // empty text, yet they still print a year alone.
  const char* const march[D::kNumModes] = {"2001-3",     "MAR 2001", "MAR 2001",   "March 2001",
                                           "March 2001", "3.2001",   "3/2001",     "2001-03",
                                           "MAR 2001",   "MAR 2001", "March 2001", "March 2001",
                                           "03.2001",    "03/2001",  "",           ""};
  for (int mode = 0; mode < D::kNumModes; ++mode) {
    EXPECT_EQ(printed(code_of(0, 3, 2001), mode), march[mode]) << mode;
    EXPECT_EQ(printed(code_of(0, 0, 2001), mode), "2001") << mode;
    EXPECT_EQ(printed(0, mode), "---") << mode;
  }
  // A year below 1000 is printed without leading zeros.
  EXPECT_EQ(printed(code_of(5, 3, 150), D::OFFICIAL_EUR), "5.3.150");
}

// The suffix depends on the whole number, not its last digit: 11, 12 and 13 take "th", while 21,
// 22 and 23 take "st", "nd" and "rd".
TEST(DimeDatePrint, OrdinalsFollowTheWholeDay) {
  struct Case {
    int day;
    const char* text;
  };
  const Case cases[] = {{1, "March 1st 2001"},   {2, "March 2nd 2001"},   {3, "March 3rd 2001"},
                        {4, "March 4th 2001"},   {10, "March 10th 2001"}, {11, "March 11th 2001"},
                        {12, "March 12th 2001"}, {13, "March 13th 2001"}, {21, "March 21st 2001"},
                        {22, "March 22nd 2001"}, {23, "March 23rd 2001"}, {31, "March 31st 2001"}};
  for (const auto& c : cases) EXPECT_EQ(printed(code_of(c.day, 3, 2001), D::LONG_US), c.text);
  EXPECT_EQ(printed(code_of(11, 3, 2001), D::LONG_US_0), "March 11th 2001");
}

TEST(DimeDatePrint, PartsWithoutAFormPrintNothing) {
  // Filled beforehand, so the empty string checked below proves that a refused call clears the
  // buffer instead of leaving old text in it.
  char buffer[D::kPrintSize] = "untouched";
  EXPECT_EQ(D::print_date(5, 3, 2001, buffer, 16), 0);
  EXPECT_STREQ(buffer, "");
  EXPECT_EQ(D::print_date(5, 3, 2001, buffer, -1), 0);
  EXPECT_EQ(D::print_date(5, 13, 2001, buffer, D::SHORT_EUR), 0);
  EXPECT_EQ(D::print_date(5, -1, 2001, buffer, D::SHORT_EUR), 0);
  EXPECT_EQ(D::print_date(32, 3, 2001, buffer, D::SIMPLE), 0);
  EXPECT_EQ(D::print_date(0, 3, 2001, buffer, D::LONG_DE), 0);
  // The return value is the length of the text without its terminator: 4 for "2001", and 14 for
  // "March 5th 2001" below.
  EXPECT_EQ(D::print_date(0, 0, 2001, buffer, D::LONG_DE), 4);
  EXPECT_STREQ(buffer, "2001");
  EXPECT_EQ(D::print_date(5, 3, 2001, buffer, D::LONG_US), 14);
}

TEST(DimeDatePrint, NormalizedTexts) {
  AceAttach arena;
  struct Case {
    const char* text;
    int mode;
    const char* expected;
  };
  // The mode selects the output form, and the input may be in another one: "2001-03-05" is
  // accepted under LONG_US. Unreadable text gives "", whereas empty or null text gives the "---"
  // of code 0. Two-digit years get a century: 01 becomes 2001 and 45 becomes 1945.
  const Case cases[] = {{"5.3.01", D::OFFICIAL_EUR, "5.3.2001"},
                        {"05.03.2001", D::OFFICIAL_EUR_0, "05.03.2001"},
                        {"2001-03-05", D::LONG_US, "March 5th 2001"},
                        {"2001-03", D::LONG_DE, ""},  // no form for the month alone
                        {"nonsense text", D::SIMPLE, ""},
                        {"", D::SIMPLE, "---"},
                        {nullptr, D::SIMPLE, "---"},
                        {"45", D::SIMPLE, "1945"}};
  for (const auto& c : cases)
    EXPECT_STREQ(D::normalize(c.text, c.mode, nullptr, &arena, nullptr), c.expected)
        << (c.text ? c.text : "null");
}

// Every slot of 1900..2100, every month and every year alone, printed and read back in the same
// mode. Modes 14 and 15 read only year first: their rows are their own.
TEST(DimeDatePrint, PrintedDatesReadBackInTheirMode) {
  char text[D::kPrintSize];
  for (int mode = 0; mode < 14; ++mode) {
    for (int year = 1900; year <= 2100; ++year) {
      for (int month = 0; month <= 12; ++month) {
        // Neighbouring offsets differ by the length of the month. Month 0 stands for the year
        // alone and needs its own branch, as it would index -1.
        const int days = month == 0 ? 0 : D::kMonthOffset[month] - D::kMonthOffset[month - 1];
        for (int day = 0; day <= days; ++day) {
          const int code = D::make_time(day, month, year);
          // ASSERT ends the test at the first mismatch, which keeps one defect from being reported
          // across more than a million combinations.
          ASSERT_GT(code, 0);
          int y, m, d;
          D::decompose(code, &y, &m, &d);
          ASSERT_EQ(y, year);
          // Parts that were passed as 0 are not compared, only those the date really has.
          if (month > 0) ASSERT_EQ(m, month);
          if (day > 0) ASSERT_EQ(d, day);
          ASSERT_GT(D::print_time(code, text, mode), 0) << mode << " " << code;
          int rd = 0, rm = -1, ry = 0;
          ASSERT_EQ(D::read_time(text, mode, nullptr, &rd, &rm, &ry, nullptr), code)
              << D::get_date_format_name(mode) << " '" << text << "'";
        }
      }
    }
  }
  for (int mode : {D::SHORT_DE, D::LONG_DE}) {
    EXPECT_EQ(D::scan_time("2001-03-05", mode, nullptr, nullptr), code_of(5, 3, 2001));
    EXPECT_EQ(D::scan_time("2001-03", mode, nullptr, nullptr), code_of(0, 3, 2001));
    EXPECT_EQ(D::scan_time("2001", mode, nullptr, nullptr), code_of(0, 0, 2001));
    // These modes do not read their own output: the scan yields 0, which is why the loop above
    // stops before them.
    EXPECT_EQ(D::scan_time(printed(code_of(5, 3, 2001), mode).c_str(), mode, nullptr, nullptr), 0);
  }
}

// Random dates of the years 100..9999 (shorter years are read as two-digit years, longer ones
// alone are no year text) at every precision, in every mode that reads what it prints.
TEST(DimeDatePrint, RandomDatesReadBackInTheirMode) {
  std::mt19937 rng(23);
  char text[D::kPrintSize];
  for (int round = 0; round < 20000; ++round) {
    const int mode = static_cast<int>(rng() % 14);
    const int year = 100 + static_cast<int>(rng() % 9900);
    const int month = static_cast<int>(rng() % 13);
    // A day needs a month, so month 0 forces day 0. The day is not limited to the month's length,
    // so 31 with month 2 can occur; only codes are compared here, not parts.
    const int day = month == 0 ? 0 : static_cast<int>(rng() % 32);
    const int code = D::make_time(day, month, year);
    ASSERT_GT(D::print_time(code, text, mode), 0);
    ASSERT_EQ(D::scan_time(text, mode, nullptr, nullptr), code)
        << D::get_date_format_name(mode) << " '" << text << "'";
  }
}

// The slots of the 366-slot years against the civil calendar: every real day lands on its
// month's slot, decomposes back, and the codes rise with the days. Every day of 1583..2600, then
// samples of 100..32767 (below 100 the two-digit rule applies) and up to the last year a code
// can hold.
TEST(DimeDatePrint, SlotsFollowTheCivilCalendar) {
  using namespace std::chrono;
  // 2000 is a leap year, so its day offsets include 29 February. 1 March has slot 31 + 29 = 60 in
  // every year, giving 2001 * 366 + 60 = 732426 for 1 March 2001.
  const sys_days leap_start = sys_days{year{2000} / January / 1};
  int slot_of[13][32] = {};
  for (unsigned m = 1; m <= 12; ++m)
    for (unsigned d = 1; d <= 31; ++d)
      if (year_month_day ymd{year{2000}, month{m}, day{d}}; ymd.ok())
        slot_of[m][d] = static_cast<int>((sys_days{ymd} - leap_start).count());
  // A failed ASSERT in here returns from the lambda only; the calling loops carry on.
  auto check = [&](sys_days day_point, int* previous) {
    const year_month_day ymd{day_point};
    const int y = static_cast<int>(ymd.year());
    const int m = static_cast<int>(static_cast<unsigned>(ymd.month()));
    const int d = static_cast<int>(static_cast<unsigned>(ymd.day()));
    const int code = D::make_time(d, m, y);
    ASSERT_EQ(code, y * 366 + slot_of[m][d]) << y << "-" << m << "-" << d;
    ASSERT_GT(code, *previous);
    *previous = code;
    int dy, dm, dd;
    D::decompose(code, &dy, &dm, &dd);
    ASSERT_TRUE(dy == y && dm == m && dd == d) << y << "-" << m << "-" << d;
  };
  int previous = 0;
  for (sys_days day_point = sys_days{year{1583} / January / 1};
       day_point <= sys_days{year{2600} / December / 31}; day_point += days{1})
    check(day_point, &previous);
  std::mt19937 rng(3);
  const int first = (sys_days{year{100} / January / 1}).time_since_epoch().count();
  // Draws stay below this day, so the day after, checked too, is at most 30 December 32767 and
  // fits the range of std::chrono::year.
  const int last = (sys_days{year{32767} / December / 30}).time_since_epoch().count();
  for (int round = 0; round < 20000; ++round) {
    const sys_days day_point{days{first + static_cast<int>(rng() % (last - first))}};
    // Random days come in no order, so the rising check starts afresh from 0. The neighbouring day
    // is compared separately below: 28 February 2001 has slot 58 and 1 March slot 60, so codes may
    // skip but must rise.
    previous = 0;
    check(day_point, &previous);
    int next = 0;
    check(day_point + days{1}, &next);
    ASSERT_GT(next, previous);
  }
  // Years beyond std::chrono::year are checked by formula alone. Days stop at 28 because these
  // exist in every month, so no calendar is needed.
  for (int round = 0; round < 20000; ++round) {
    const int y = 10000 + static_cast<int>(rng() % (D::kMaxYear - 10000 + 1));
    const int m = 1 + static_cast<int>(rng() % 12);
    const int d = 1 + static_cast<int>(rng() % 28);
    const int code = D::make_time(d, m, y);
    ASSERT_EQ(code, y * 366 + slot_of[m][d]);
    int dy, dm, dd;
    D::decompose(code, &dy, &dm, &dd);
    ASSERT_TRUE(dy == y && dm == m && dd == d) << y << "-" << m << "-" << d;
  }
}

// What the C library writes for a day reads as that day.
TEST(DimeDatePrint, TextsOfStrftimeReadAsTheirDay) {
  struct Layout {
    const char* format;
    int mode;
  };
  const Layout layouts[] = {
      {"%d.%m.%Y", D::OFFICIAL_EUR}, {"%m/%d/%Y", D::OFFICIAL_US}, {"%Y-%m-%d", D::SIMPLE}};
  std::mt19937 rng(17);
  for (int round = 0; round < 3000; ++round) {
    std::tm tm{};
    tm.tm_year = static_cast<int>(rng() % 201);  // 1900..2100
    tm.tm_mon = static_cast<int>(rng() % 12);
    tm.tm_mday = 1 + static_cast<int>(rng() % 31);  // timegm carries a day too many over
    tm.tm_hour = 12;
    tm.tm_isdst = -1;
    std::time_t t = timegm(&tm);
    // The expected code comes from this normalized day: a drawn 31 April is 1 May here. December
    // has 31 days, so the carry never leaves the year.
    std::tm day{};
    gmtime_r(&t, &day);
    for (const auto& layout : layouts) {
      char text[64];
      // strftime returns 0 if the text does not fit. It pads day and month with zeros, so
      // OFFICIAL_EUR must also read "05.03.2001", though it prints "5.3.2001".
      ASSERT_GT(std::strftime(text, sizeof text, layout.format, &day), 0u);
      EXPECT_EQ(D::scan_time(text, layout.mode, nullptr, nullptr),
                D::make_time(day.tm_mday, day.tm_mon + 1, day.tm_year + 1900))
          << text;
    }
  }
}

}  // namespace

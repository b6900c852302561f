/*
 * Checks the date reader and its integer codes from the bottom up: first the form scanner against
 * sscanf, then parts turned into codes and back, then whole texts read under the modes, and then
 * the mode names. Read results are compared as a code together with the day, month and year left
 * behind, so a refused text must also leave the expected parts. A second reader written with
 * sscanf closes the checks: random texts go through it and through read_time from the same
 * preloaded parts. Tests that need a month finder share one dates fixture, built on first use.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "kernel/dime/date/dime_date.h"
#include "tests/testing/capture_reporter.h"
#include "tests/testing/date_fixture.h"

namespace {

using date_test::code_of;
using date_test::RecordingDates;
using D = DimeDateValues;

// The local static is built on the first call and then shared, so the month finder is made once
// per run however many tests ask for it.
const RecordingDates& dates() {
  static const RecordingDates values;
  return values;
}

// ---- The form reader against sscanf
// --------------------------------------------------------------

const char* const kForms[] = {"%d-%d-%d",        "%d %255s %d", "%255s %d %d", "%d. %255s %d",
                              "%255s %d%31s %d", "%d.%d.%d",    "%d/%d/%d",    "%255s %d",
                              "%d.%d",           "%d/%d",       "%2d%2d%4d",   "%d"};

// What sscanf reads: its count and the items as text ("%d" numbers printed).
std::string with_sscanf(const char* text, const char* format) {
  // Four slots cover the form with the most items, "%255s %d%31s %d"; shorter forms leave the
  // surplus arguments unused. 256 bytes hold a 255-character word and its terminator, and the int
  // alignment is there because "%d" stores its number in the same kind of slot.
  alignas(int) char buffers[4][256] = {};
  const int n = std::sscanf(text, format, buffers[0], buffers[1], buffers[2], buffers[3]);
  std::string out = std::to_string(n);
  int item = 0;
  // An input that ends before the first conversion makes sscanf return a negative count. The bound
  // then becomes 0, so the result is the count alone and no unwritten slot is printed.
  for (const char* f = format; *f && item < (n < 0 ? 0 : n); ++f) {
    if (*f != '%') continue;
    while (f[1] >= '0' && f[1] <= '9') ++f;
    // The digits of a width are passed by now, so this step lands on the conversion letter: the
    // 's' of "%255s" or the 'd' of "%2d".
    ++f;
    if (*f == 'd') {
      int value;
      std::memcpy(&value, buffers[item], sizeof value);
      out += "|" + std::to_string(value);
    } else {
      out += "|" + std::string(buffers[item]);
    }
    ++item;
  }
  return out;
}

// Gives the result of scan_form in the same notation as with_sscanf, so that one string comparison
// covers the count and the items. "05.03.2001" under "%d.%d.%d" becomes "3|5|3|2001" in both.
std::string with_form(const char* text, const char* format) {
  DimeDateItem items[4];
  const int n = D::scan_form(text, format, items);
  std::string out = std::to_string(n);
  int item = 0;
  for (const char* f = format; *f && item < (n < 0 ? 0 : n); ++f) {
    if (*f != '%') continue;
    while (f[1] >= '0' && f[1] <= '9') ++f;
    ++f;
    // A word is taken by pointer and length, not up to a terminator, so the length has to end the
    // copy.
    out += "|" + (*f == 'd' ? std::to_string(items[item].number)
                            : std::string(items[item].word, items[item].length));
    ++item;
  }
  return out;
}

TEST(DimeDateScanForm, ReadsAsSscanfDoes) {
  // Several texts differ only in where a blank stands. "%d" skips blanks before its number but a
  // literal '-' does not, so under "%d-%d-%d" the text "2001- 03-05" gives three items and "2001
  // -03-05" only one.
  const char* const texts[] = {"",
                               "   ",
                               "2001-03-05",
                               " 2001-03-05",
                               "2001 -03-05",
                               "2001- 03-05",
                               "2001-03-05trailing",
                               "+2001-+3--5",
                               "-",
                               "+",
                               "- 5",
                               "5-",
                               "5.March 2001",
                               "5. March 2001",
                               "5 .March 2001",
                               "March 5 2001",
                               "March 5th 2001",
                               "March 5th, 2001",
                               "March 5",
                               "\t5\nMAR\v2001",
                               "05.03.2001",
                               "05.03.2001xyz",
                               "5.3.",
                               "5..3",
                               "05/03/2001",
                               "03/2001",
                               "abc",
                               "12abc",
                               "05032001",
                               "20010305",
                               "0503200",
                               "1 2 3",
                               "5 Mar",
                               "Mar",
                               "007-08-09",
                               "-0.-0.-0"};
  // Texts are also run under forms they do not fit, because the reader depends on partial counts:
  // "5.3." under "%d.%d.%d" must stop at "2|5|3" and not fail as a whole.
  for (const char* format : kForms)
    for (const char* text : texts)
      EXPECT_EQ(with_form(text, format), with_sscanf(text, format))
          << "'" << text << "' with " << format;
}

TEST(DimeDateScanForm, RandomTextsReadAsSscanfDoes) {
  // The fixed seed gives the same texts on each run, so a reported mismatch can be repeated.
  std::mt19937 rng(11);
  const std::string alphabet = "0123456789 .-/+MaJt\t";
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    const int length = static_cast<int>(rng() % 14);
    int run = 0;
    for (int i = 0; i < length; ++i) {
      char c = alphabet[rng() % alphabet.size()];
      // Counts digits in a row. Nine of them reach at most 999999999, which fits an int; a tenth
      // is replaced by a blank and the count starts again from 0.
      run = c >= '0' && c <= '9' ? run + 1 : 0;
      if (run > 9) c = ' ';  // beyond int sscanf's result is not defined
      if (c == ' ') run = 0;
      text += c;
    }
    for (const char* format : kForms)
      ASSERT_EQ(with_form(text.c_str(), format), with_sscanf(text.c_str(), format))
          << "'" << text << "' with " << format;
  }
}

// These inputs are kept apart from the comparison because the scanner departs from sscanf here on
// purpose of its contract: a word over the width refuses the text with -2 where sscanf would cut
// it and go on, and a number beyond int stops at the nearest limit while the items after it are
// still read.
TEST(DimeDateScanForm, RefusesOverlongWordsAndSaturatesNumbers) {
  DimeDateItem items[4];
  const std::string name255(255, 'a'), name256(256, 'a');
  EXPECT_EQ(D::scan_form(("5 " + name255 + " 2001").c_str(), "%d %255s %d", items), 3);
  EXPECT_EQ(items[1].length, 255);
  EXPECT_EQ(D::scan_form(("5 " + name256 + " 2001").c_str(), "%d %255s %d", items), -2);
  EXPECT_EQ(D::scan_form("99999999999-1-1", "%d-%d-%d", items), 3);
  EXPECT_EQ(items[0].number, INT_MAX);
  EXPECT_EQ(D::scan_form("-99999999999999999999999", "%d", items), 1);
  EXPECT_EQ(items[0].number, INT_MIN);
}

// ---- Codes --------------------------------------------------------------------------------------

TEST(DimeDateCodes, PartsBecomeCodes) {
  // The parts stand in the argument order of make_time: day, month, year.
  struct Case {
    int day, month, year, code;
  };
  // A code is the year times 366 plus the day of the year counted from 0, with February given 29
  // days. 5 March is therefore 31 + 29 + 4 = 64 days after the start of its year.
  const int y2001 = 2001 * 366;
  // Code 0 stands for no date. Years below 30, negative ones included, have 2000 added and years
  // from 30 to 99 have 1900 added, so 29 becomes 2029, 30 becomes 1930 and -1999 becomes 1. A day
  // below 1 leaves a month code, and a month below 1 leaves a year code whatever the day is.
  const Case cases[] = {
      {5, 3, 2001, y2001 + 60 + 4},
      {1, 1, 2001, y2001},
      {31, 12, 2001, y2001 + 365},
      {29, 2, 2001, y2001 + 31 + 28},  // every year has a 29 February
      {30, 2, 2001, y2001 + 60},       // runs into 1 March
      {31, 2, 2001, y2001 + 61},
      {0, 3, 2001, (y2001 + 60) | D::kMonthPrecision},
      {-1, 3, 2001, (y2001 + 60) | D::kMonthPrecision},
      {5, 0, 2001, y2001 | D::kYearPrecision},
      {40, -1, 2001, y2001 | D::kYearPrecision},  // the day of a year alone is not looked at
      {5, 13, 2001, 0},
      {32, 1, 2001, 0},
      {5, 3, 1, y2001 + 64},  // two-digit years
      {5, 3, 29, 2029 * 366 + 64},
      {5, 3, 30, 1930 * 366 + 64},
      {5, 3, 99, 1999 * 366 + 64},
      {5, 3, 0, 2000 * 366 + 64},
      {5, 3, -1, 1999 * 366 + 64},
      {5, 3, -1999, 1 * 366 + 64},
      {5, 3, 100, 100 * 366 + 64},
      {1, 1, -2000, 0},  // expanded year 0 would be code 0 itself
      {5, 3, -5000, 0},  // negative day numbers have no code
      {31, 12, D::kMaxYear, D::kMaxYear * 366 + 365},
      {1, 1, D::kMaxYear + 1, 0},  // would reach the flag bits
      {0, 0, D::kMaxYear + 1, 0},
      {1, 1, INT_MAX, 0},
      {1, 1, INT_MIN, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(D::make_time(c.day, c.month, c.year), c.code)
        << c.day << "." << c.month << "." << c.year;
}

// The two precision flags share the integer with the day number, so a year that is too large must
// be refused before its product runs into them. Random parts probe that limit from both sides.
TEST(DimeDateCodes, NoCodeReachesTheHighBits) {
  std::mt19937 rng(5);
  for (int round = 0; round < 200000; ++round) {
    // The random shift spreads the values over all magnitudes: a shift of 0 keeps the full int
    // range, while a shift of 31 leaves only 0 or -1. Without it nearly all years would be far out
    // of range and the accepted ones would hardly be tried.
    const int day = static_cast<int>(rng()) >> (rng() % 32);
    // Gives months from -4 to 15, so both sides of the valid range come up often.
    const int month = static_cast<int>(rng() % 20) - 4;
    const int year = static_cast<int>(rng()) >> (rng() % 32);
    const int code = D::make_time(day, month, year);
    ASSERT_GE(code, 0) << day << "." << month << "." << year;
    ASSERT_EQ(code & 0xC0000000, 0);
    // A code is exact to the day, the month or the year; both flags at once would have no meaning.
    ASSERT_NE(code & (D::kMonthPrecision | D::kYearPrecision),
              D::kMonthPrecision | D::kYearPrecision);
  }
}

// The outputs come as year, month, day, the reverse of the arguments of make_time. A part that the
// code does not fix comes back as 1, so a month code gives the first of that month and a year code
// gives 1 January.
TEST(DimeDateCodes, DecomposeGivesOneBasedMonths) {
  int year, month, day;
  D::decompose(code_of(1, 1, 2001), &year, &month, &day);
  EXPECT_EQ(std::vector<int>({year, month, day}), std::vector<int>({2001, 1, 1}));
  D::decompose(code_of(31, 12, 2001), &year, &month, &day);
  EXPECT_EQ(std::vector<int>({year, month, day}), std::vector<int>({2001, 12, 31}));
  D::decompose(code_of(0, 3, 2001), &year, &month, &day);
  EXPECT_EQ(std::vector<int>({year, month, day}), std::vector<int>({2001, 3, 1}));
  D::decompose(code_of(0, 0, 2001), &year, &month, &day);
  EXPECT_EQ(std::vector<int>({year, month, day}), std::vector<int>({2001, 1, 1}));
  // A null pointer is accepted for a part the caller does not want. 31 February has day number 61,
  // one past 1 March at 60, and so comes back as 2 March.
  D::decompose(code_of(31, 2, 2001), nullptr, &month, &day);
  EXPECT_EQ(std::vector<int>({month, day}), std::vector<int>({3, 2}));
  // Damaged codes (a stored file is outside input) still give parts in range.
  char text[D::kPrintSize];
  // The values set the sign bit or bit 30, which make_time leaves clear, so they can only come
  // from damaged data. Their parts must still be usable as calendar numbers and their printed form
  // must fit the buffer.
  for (int code : {INT_MIN, -1, INT_MIN | 5, 0x40000000 | 77, 0x7fffffff}) {
    D::decompose(code, &year, &month, &day);
    EXPECT_TRUE(year >= 0 && month >= 1 && month <= 12 && day >= 1 && day <= 31) << code;
    EXPECT_LT(D::print_time(code, text, D::LONG_US), D::kPrintSize) << code;
  }
}

// ---- Reading ------------------------------------------------------------------------------------

struct ReadCase {
  int mode;
  const char* text;
  // 0 where no date results. The parts then tell the cases apart: -1 in all three for a text that
  // fits no form, the numbers read for a text that fits but names no valid date, such as
  // 13.13.2001.
  int code;
  int day, month, year;  // the parts left behind
};

void check_reads(const std::vector<ReadCase>& cases, const TeraEdit* finder) {
  for (const auto& c : cases) {
    // The preloaded values are part of the check. A month of -1 with day and year 0 matches
    // neither the three -1 of a refused form nor the month 0 of a year alone, so an untouched
    // month can be recognised.
    int day = 0, month = -1, year = 0;
    EXPECT_EQ(D::read_time(c.text, c.mode, finder, &day, &month, &year, nullptr), c.code)
        << D::get_date_format_name(c.mode) << " '" << c.text << "'";
    EXPECT_EQ(std::vector<int>({day, month, year}), std::vector<int>({c.day, c.month, c.year}))
        << D::get_date_format_name(c.mode) << " '" << c.text << "'";
  }
}

// A text of at most four characters is taken as a year whatever the mode. The year part stays as
// written, 1 or 45, and only the code holds the expanded 2001 or 1945.
TEST(DimeDateRead, YearsAlone) {
  std::vector<ReadCase> cases;
  for (int mode = 0; mode < D::kNumModes; ++mode) {
    cases.push_back({mode, "2001", code_of(0, 0, 2001), 0, 0, 2001});
    cases.push_back({mode, "01", code_of(0, 0, 2001), 0, 0, 1});
    cases.push_back({mode, "45", code_of(0, 0, 1945), 0, 0, 45});
    cases.push_back({mode, "-5", code_of(0, 0, 1995), 0, 0, -5});
    cases.push_back({mode, "0", 0, 0, -1, 0});  // day and month untouched
    cases.push_back({mode, "abc", 0, 0, -1, 0});
    cases.push_back({mode, "", 0, 0, -1, 0});
  }
  check_reads(cases, nullptr);
}

// The year-first form is tried before the form of the mode, and text after the third number is
// ignored.
TEST(DimeDateRead, YearFirstInEveryMode) {
  std::vector<ReadCase> cases;
  for (int mode = 0; mode < D::kNumModes; ++mode) {
    cases.push_back({mode, "2001-03-05", code_of(5, 3, 2001), 5, 3, 2001});
    cases.push_back({mode, "2001-3-5 and more", code_of(5, 3, 2001), 5, 3, 2001});
    // Only modes without a form of their own to read fall back to year and month. In the others
    // "2001-03" goes to the shorter form of the mode, such as "%d.%d", and fails there.
    const bool month_form =
        mode == D::SIMPLE || mode == D::SIMPLE_0 || mode == D::SHORT_DE || mode == D::LONG_DE;
    if (month_form)
      cases.push_back({mode, "2001-03", code_of(0, 3, 2001), 0, 3, 2001});
    else
      cases.push_back({mode, "2001-03", 0, -1, -1, -1});
  }
  check_reads(cases, nullptr);
}

TEST(DimeDateRead, TheFormsOfTheModes) {
  const int march5 = code_of(5, 3, 2001);
  const int march = code_of(0, 3, 2001);
  // The official modes differ in separator and order: "05/03/2001" is 3 May in OFFICIAL_US and is
  // refused in OFFICIAL_EUR. When the three-part form fails, a mode that has one tries its
  // two-part form, which gives a month or, with an unknown name, only the year.
  check_reads(
      {
          {D::OFFICIAL_EUR, "05.03.2001", march5, 5, 3, 2001},
          {D::OFFICIAL_EUR, "5.3.01", march5, 5, 3, 1},
          {D::OFFICIAL_EUR, "05/03/2001", 0, -1, -1, -1},
          {D::OFFICIAL_US, "05/03/2001", code_of(3, 5, 2001), 3, 5, 2001},
          {D::OFFICIAL_US, "05.03.2001", 0, -1, -1, -1},
          {D::OFFICIAL_EUR, "03.2001", march, 0, 3, 2001},
          {D::OFFICIAL_US, "03/2001", march, 0, 3, 2001},
          {D::OFFICIAL_EUR_0, "05.03.2001", march5, 5, 3, 2001},
          {D::OFFICIAL_EUR, "13.13.2001", 0, 13, 13, 2001},
          {D::OFFICIAL_EUR, "31.02.2001", code_of(2, 3, 2001), 31, 2, 2001},
          {D::OFFICIAL_EUR, "29.02.2001", code_of(29, 2, 2001), 29, 2, 2001},
          {D::OFFICIAL_EUR, "32.01.2001", 0, 32, 1, 2001},
          {D::LONG_US, "March 5th 2001", march5, 5, 3, 2001},
          {D::LONG_US, "March 5 2001", march5, 5, 3, 2001},
          {D::LONG_US, "March 5, 2001", march5, 5, 3, 2001},
          {D::LONG_US, "March 2001", march, 0, 3, 2001},
          {D::LONG_US_0, "March 05th 2001", march5, 5, 3, 2001},
          {D::SHORT_EUR, "5 Mar 2001", march5, 5, 3, 2001},
          {D::SHORT_EUR, "5 MAR 2001", march5, 5, 3, 2001},
          {D::SHORT_US, "Mar 5 2001", march5, 5, 3, 2001},
          {D::SHORT_US, "Mar 2001", march, 0, 3, 2001},
          {D::LONG_EUR, "5. March 2001", march5, 5, 3, 2001},
          {D::LONG_EUR, "5.March 2001", march5, 5, 3, 2001},
          {D::LONG_EUR, "5. Maerz 2001", march5, 5, 3, 2001},
          {D::LONG_EUR, "5. Juni 2001", code_of(5, 6, 2001), 5, 6, 2001},
          {D::SHORT_EUR, "5 Dez 2001", code_of(5, 12, 2001), 5, 12, 2001},
          // Without a finder a name outside the spellings leaves the year.
          {D::SHORT_EUR, "5 mar 2001", code_of(0, 0, 2001), 0, 0, 2001},
          {D::LONG_EUR, "5. JUNI 2001", code_of(0, 0, 2001), 0, 0, 2001},
          {D::SHORT_EUR, "5 2001", code_of(0, 0, 2001), 0, 0, 2001},  // "5" is the name
          {D::SHORT_EUR, "5 Mar", 0, -1, -1, -1},
          // Modes 14 and 15 print their own forms but read only year first.
          {D::SHORT_DE, "5 MAR 2001", 0, -1, -1, -1},
          {D::LONG_DE, "5. Marz 2001", 0, -1, -1, -1},
          {D::SIMPLE, "05.03.2001", 0, -1, -1, -1},
          {D::SIMPLE, "2001-13-05", 0, 5, 13, 2001},
      },
      nullptr);
}

TEST(DimeDateRead, ModesWithoutADayKeepThePreloadedDay) {
  // The year-first form of SHORT_DE leaves the day as the caller preloaded it.
  int day = -1, month = -1, year = -1;
  EXPECT_EQ(D::read_time("2001-03", D::SHORT_DE, nullptr, &day, &month, &year, nullptr),
            code_of(0, 3, 2001));
  // The untouched -1 still gives a month code, since a day below 1 counts as no day.
  EXPECT_EQ(day, -1);
  day = 0;
  EXPECT_EQ(D::read_time("2001-03", D::SIMPLE, nullptr, &day, &month, &year, nullptr),
            code_of(0, 3, 2001));
  EXPECT_EQ(day, 0);
}

TEST(DimeDateRead, TheFinderDecidesOtherSpellings) {
  // The finder belongs to the fixture, so nothing below means anything unless the fixture was
  // built.
  ASSERT_TRUE(dates().built);
  const TeraEdit* finder = &dates().monthFinder;
  const int march5 = code_of(5, 3, 2001);
  // With the finder, spellings outside the exact table are resolved too: other letter case,
  // "Marz", and even the swapped letters of "Mrach". A name near no month, such as "Xyzzyq", still
  // leaves the year alone.
  check_reads(
      {
          {D::LONG_EUR, "5. Juni 2001", code_of(5, 6, 2001), 5, 6, 2001},
          {D::LONG_EUR, "5. JUNI 2001", code_of(5, 6, 2001), 5, 6, 2001},
          {D::SHORT_EUR, "5 mar 2001", march5, 5, 3, 2001},
          {D::LONG_EUR, "5. Marz 2001", march5, 5, 3, 2001},
          {D::LONG_EUR, "5. Mrach 2001", march5, 5, 3, 2001},
          {D::LONG_EUR, "5. oktober 2001", code_of(5, 10, 2001), 5, 10, 2001},
          {D::LONG_EUR, "5. Xyzzyq 2001", code_of(0, 0, 2001), 0, 0, 2001},
          {D::LONG_US, "dezember 5th 2001", code_of(5, 12, 2001), 5, 12, 2001},
      },
      finder);
}

TEST(DimeDateRead, MonthNamesLookedUpExactly) {
  struct Case {
    const char* name;
    int month;
  };
  // This lookup ignores case but forgives no typing error: "Mrach" gives 0 here, although
  // read_time resolves it through the finder. Empty and null names give 0 as well.
  const Case cases[] = {{"MARCH", 3}, {"march", 3}, {"Marz", 3},     {"JANUARY", 1},
                        {"dez", 12},  {"okt", 10},  {"Mrach", 0},    {"Xyz", 0},
                        {"", 0},      {nullptr, 0}, {"SEPTEMBER", 9}};
  for (const auto& c : cases)
    EXPECT_EQ(dates().scan_month_name(c.name, nullptr), c.month) << (c.name ? c.name : "null");
}

// The length argument decides what is compared, so a name need not be terminated there. No prefix
// counts as a match: "Marc" is no month even though "Mar" is.
TEST(DimeDateRead, SpellingTableIsCaseSensitiveAndWhole) {
  EXPECT_EQ(D::month_of_spelling("Maerz", 5), 3);
  EXPECT_EQ(D::month_of_spelling("Marz", 4), 0);
  EXPECT_EQ(D::month_of_spelling("mar", 3), 0);
  EXPECT_EQ(D::month_of_spelling("March", 3), 3);  // "Mar" of "March"
  EXPECT_EQ(D::month_of_spelling("Marc", 4), 0);
  EXPECT_EQ(D::month_of_spelling("Dezember", 8), 12);
  EXPECT_EQ(D::month_of_spelling(nullptr, 0), 0);
}

TEST(DimeDateRead, HostileTextsAreRefusedWithoutHarm) {
  const TeraEdit* finder = &dates().monthFinder;
  const std::string name255(255, 'Q'), name256(256, 'Q');
  // 31 and 32 characters lie on both sides of the width of the suffix after the day, just as 255
  // and 256 do for a name.
  const std::string suffix31(31, 'h'), suffix32(32, 'h');
  const std::string digits(5000, '9');
  const std::string huge = "12 " + std::string(9997, 'x');
  const std::string one_word(10000, 'M');
  // The joined strings are temporaries that live until this call returns. The table must therefore
  // stay an argument of the call; kept in a variable of its own it would hold dangling pointers.
  check_reads(
      {
          // A name at the bound is read (and not known); one byte more refuses the text.
          {D::SHORT_EUR, ("5 " + name255 + " 2001").c_str(), code_of(0, 0, 2001), 0, 0, 2001},
          {D::SHORT_EUR, ("5 " + name256 + " 2001").c_str(), 0, -1, -1, -1},
          {D::SHORT_EUR, (name256 + " 2001").c_str(), 0, -1, -1, -1},
          {D::LONG_US, ("March 5" + suffix31 + " 2001").c_str(), code_of(5, 3, 2001), 5, 3, 2001},
          {D::LONG_US, ("March 5" + suffix32 + " 2001").c_str(), 0, -1, -1, -1},
          {D::OFFICIAL_EUR, ("5.3." + digits).c_str(), 0, 5, 3, INT_MAX},
          {D::SIMPLE, (digits + "-3-5").c_str(), 0, 5, 3, INT_MAX},
      },
      finder);
  // Both texts are 10000 characters long and hold one word far over the bound, with and without a
  // number before it. Whichever form a mode tries, the result has to be 0.
  for (int mode = 0; mode < D::kNumModes; ++mode) {
    for (const std::string* text : {&huge, &one_word}) {
      int day = 0, month = -1, year = 0;
      EXPECT_EQ(D::read_time(text->c_str(), mode, finder, &day, &month, &year, nullptr), 0)
          << D::get_date_format_name(mode);
    }
  }
}

// ---- Mode names ---------------------------------------------------------------------------------

TEST(DimeDateModes, NamesAndTheirNumbers) {
  // The position in this list is the number of the mode. Entries 7 to 13 repeat entries 0 to 6
  // with "_0" added, and the last two have no such twin.
  const char* const names[] = {"SIMPLE",         "SHORT_EUR",     "SHORT_US",    "LONG_EUR",
                               "LONG_US",        "OFFICIAL_EUR",  "OFFICIAL_US", "SIMPLE_0",
                               "SHORT_EUR_0",    "SHORT_US_0",    "LONG_EUR_0",  "LONG_US_0",
                               "OFFICIAL_EUR_0", "OFFICIAL_US_0", "SHORT_DE",    "LONG_DE"};
  for (int mode = 0; mode < D::kNumModes; ++mode) {
    EXPECT_EQ(D::get_date_format(names[mode]), mode);
    EXPECT_STREQ(D::get_date_format_name(mode), names[mode]);
  }
  // Null selects the default mode and is not an error, whereas a name that differs in case or by a
  // trailing blank gives -1.
  EXPECT_EQ(D::get_date_format(nullptr), D::SIMPLE);
  EXPECT_EQ(D::get_date_format("simple"), -1);
  EXPECT_EQ(D::get_date_format("LONG_DE "), -1);
  EXPECT_EQ(D::get_date_format_name(16), nullptr);
  EXPECT_EQ(D::get_date_format_name(-1), nullptr);
}

TEST(DimeDateModes, AnUnknownNameIsAnErrorListingTheModes) {
  // Has to exist before the call, so that the error report is collected here.
  CaptureDefault capture;
  EXPECT_EQ(D::parse_date_format("LONG_FR", nullptr), -1);
  const std::string text = capture.all();
  EXPECT_NE(text.find("Unknown date mode 'LONG_FR'"), std::string::npos) << text;
  for (int mode = 0; mode < D::kNumModes; ++mode)
    EXPECT_NE(text.find(D::get_date_format_name(mode)), std::string::npos) << mode;
  EXPECT_NE(text.find("ERROR in mode = get_date_format(name)"), std::string::npos) << text;
  // Emptied so that the check after the valid name shows that a success reports nothing.
  capture.clear();
  EXPECT_EQ(D::parse_date_format("OFFICIAL_US_0", nullptr), D::OFFICIAL_US_0);
  EXPECT_TRUE(capture.lines.empty());
}

}  // namespace

namespace {

// The reading steps written out with sscanf itself and bounded buffers: what `read_time` must
// give for every text (without a month finder).
int sscanf_read_time(const char* text, int mode, int* day, int* month, int* year) {
  // Short texts skip all forms, so even "5.3." is read as the year 5. The number is stored before
  // it is tested, which is why a text like "abc" sets the year to 0 but leaves day and month
  // alone.
  if (std::strlen(text) <= 4) {
    *year = static_cast<int>(std::strtol(text, nullptr, 10));
    if (*year == 0) return 0;
    *day = *month = 0;
    return D::make_time(0, 0, *year);
  }
  char name[256] = "", suffix[32] = "";
  // Work starts from the values of the caller because sscanf leaves unread items as they are; a
  // preloaded day can come through to the result this way.
  int d = *day, m = *month, y = *year;
  bool has_name = false;
  // The count is kept, since a 2 is needed again further down for the form with year and month
  // only.
  const int first = std::sscanf(text, "%d-%d-%d", &y, &m, &d);
  bool matched = first == 3;
  // Modes 7 to 13 read like 0 to 6, so the remainder picks the form. 14 and 15 would fall on 0 and
  // 1, hence the separate test for modes below 14.
  const int base = mode % 7;
  if (!matched && mode < 14 && base != 0) {
    int n = 0;
    switch (base) {
      case 1:
        n = std::sscanf(text, "%d %255s %d", &d, name, &y);
        break;
      case 2:
        n = std::sscanf(text, "%255s %d %d", name, &d, &y);
        break;
      case 3:
        n = std::sscanf(text, "%d. %255s %d", &d, name, &y);
        break;
      case 4:
        n = std::sscanf(text, "%255s %d%31s %d", name, &d, suffix, &y);
        // Without a suffix "%31s" swallows the year: "March 5 2001" gives three items with "2001"
        // as the suffix, and the year is read from there. "March 5th 2001" gives four at once.
        if (n == 3 && std::sscanf(suffix, "%d", &y) == 1) n = 4;
        // A 3 left at this point has a suffix that is no number and so no year. It must be cleared
        // before a 4 is turned into the 3 that means success below; in the other order good reads
        // would be dropped.
        if (n == 3) n = 0;
        if (n == 4) n = 3;
        break;
      case 5:
        n = std::sscanf(text, "%d.%d.%d", &d, &m, &y);
        break;
      case 6:
        n = std::sscanf(text, "%d/%d/%d", &m, &d, &y);
        break;
    }
    has_name = base >= 1 && base <= 4;
    matched = n == 3;
    if (!matched) {
      int two = 0;
      // Starts again from the beginning of the text, so the first word is now the name. "5 2001"
      // gives the name "5" and the year 2001, and since no month is called "5" only the year
      // remains.
      if (has_name) two = std::sscanf(text, "%255s %d", name, &y);
      if (base == 5) two = std::sscanf(text, "%d.%d", &m, &y);
      if (base == 6) two = std::sscanf(text, "%d/%d", &m, &y);
      if (two != 2) {
        *day = *month = *year = -1;
        return 0;
      }
      // The failed longer form may have stored a number here. "03.2001" first puts 3 into the day,
      // and without this reset the result would be 3 March instead of the month alone.
      d = 0;
      matched = true;
    }
  }
  if (!matched) {
    if (first != 2) {
      *day = *month = *year = -1;
      return 0;
    }
    // Modes 14 and 15 keep the day the caller passed in; the lower modes report 0.
    if (mode < 14) d = 0;
    has_name = false;
  }
  if (has_name) {
    m = D::month_of_spelling(name, static_cast<int>(std::strlen(name)));
    // The code would come out the same with the day left in, as a month of 0 gives a year code.
    // The reset matters for the parts handed back.
    if (m == 0) d = 0;
  }
  *day = d;
  *month = m;
  *year = y;
  return D::make_time(d, m, y);
}

// The reference takes month_of_spelling and make_time from the class under test, so this
// comparison covers the choice and order of forms; the tables above check those two by themselves.
TEST(DimeDateRead, RandomTextsReadAsTheStepsWithSscanf) {
  std::mt19937 rng(29);
  const char* const pieces[] = {"5",  "05",  "12",    "2001", "-",   ".",    "/",  " ",
                                "  ", "Mar", "March", "th",   "x",   "-3",   "31", "13",
                                ",",  "99",  "0",     "Juni", "Dez", "1999", "+7", "\t"};
  for (int round = 0; round < 40000; ++round) {
    std::string text;
    const int n = static_cast<int>(rng() % 7);
    for (int i = 0; i < n; ++i) text += pieces[rng() % (sizeof pieces / sizeof *pieces)];
    // Beyond int sscanf's numbers are not defined (read_time saturates them).
    size_t run = 0, longest = 0;
    for (char c : text) longest = std::max(longest, run = std::isdigit(c) ? run + 1 : 0);
    // Neighbouring pieces join, as "2001", "1999" and "12" do to ten digits, so the longest run of
    // the finished text decides whether it is used.
    if (longest > 9) continue;
    const int mode = static_cast<int>(rng() % D::kNumModes);
    // Both readers must start from equal values, because parts they leave untouched are compared
    // too.
    int d1 = 0, m1 = -1, y1 = 0, d2 = 0, m2 = -1, y2 = 0;
    const int expected = sscanf_read_time(text.c_str(), mode, &d2, &m2, &y2);
    ASSERT_EQ(D::read_time(text.c_str(), mode, nullptr, &d1, &m1, &y1, nullptr), expected)
        << D::get_date_format_name(mode) << " '" << text << "'";
    ASSERT_EQ(std::vector<int>({d1, m1, y1}), std::vector<int>({d2, m2, y2}))
        << D::get_date_format_name(mode) << " '" << text << "'";
  }
}

}  // namespace

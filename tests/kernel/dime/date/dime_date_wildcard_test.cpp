/*
 * Checks how date queries with '?' are expanded and looked up. A deliberately simple reference
 * fills every '?' with every digit and then filters by the rules of each part; the scanner's day,
 * month and year lists must equal it for every short pattern. Whole queries then run against a
 * RecordingDates, which notes each date asked for, so both the set and the order of lookups are
 * compared. A scanner must split its text before a single part can be listed, while exact_wildcard
 * goes through all the steps itself. The remaining tests cover error lines, a failing lookup and
 * the year resolver alone.
 */
#include "kernel/dime/date/dime_date_wildcard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "kernel/dime/date/dime_date.h"
#include "tests/testing/capture_reporter.h"
#include "tests/testing/date_fixture.h"

namespace {

using date_test::RecordingDates;
using date_test::Triple;
using D = DimeDateValues;
using Scanner = DimeDateValues::WildcardScanner;

// Both ends are included when the step meets them: range(1905, 1995, 10) gives ten years, 1905 to
// 1995.
std::vector<int> range(int first, int last, int step = 1) {
  std::vector<int> out;
  for (int v = first; v <= last; v += step) out.push_back(v);
  return out;
}

// ---- A plain reference: every digit at every '?', then the rules of each part
// --------------------

bool digits_or_wild(const std::string& part, size_t max) {
  // An empty part is malformed, so the callers may look at part[0] once this has passed.
  if (part.empty() || part.size() > max) return false;
  return std::all_of(part.begin(), part.end(), [](char c) { return std::isdigit(c) || c == '?'; });
}

// Every text the pattern stands for, in ascending order.
std::vector<std::string> fill(const std::string& pattern) {
  // Grows all prefixes by one character at a time, so "1?5" becomes 105, 115 and on to 195. Digits
  // are added in ascending order to prefixes already in order, which keeps the result sorted
  // without a sort.
  std::vector<std::string> out{""};
  for (char c : pattern) {
    std::vector<std::string> next;
    for (const auto& prefix : out)
      if (c == '?')
        for (char d = '0'; d <= '9'; ++d) next.push_back(prefix + d);
      else
        next.push_back(prefix + c);
    out = next;
  }
  return out;
}

// The values of a day or month part; `ok` false for a malformed one. A lone '?' stands for the
// whole part, like "??".
std::vector<int> reference_list(std::string part, int max, const char* firsts, bool* ok) {
  *ok = digits_or_wild(part, 2) && (part.size() == 1 || std::strchr(firsts, part[0]));
  // A part of two characters must also begin with one of `firsts`: "4?" is malformed as a day,
  // although it has only digits and wildcards. A single character is exempt from that test, so "4"
  // is a valid day.
  if (!*ok) return {};
  if (part.find('?') == std::string::npos) {
    const int value = std::atoi(part.c_str());
    const int lowest = max == 12 ? 0 : 1;  // month 0 asks for the year alone
    *ok = value >= lowest && value <= max;
    return *ok ? std::vector<int>{value} : std::vector<int>{};
  }
  // Without this a lone '?' would yield only 1 to 9 and miss the two-digit days and months.
  if (part == "?") part = "??";
  // Texts outside the range drop out without making the part malformed: for a day "?5" gives 5, 15
  // and 25, and 35 is left out.
  std::set<int> values;
  for (const auto& text : fill(part))
    if (int v = std::atoi(text.c_str()); v >= 1 && v <= max) values.insert(v);
  return {values.begin(), values.end()};
}

std::vector<int> reference_years(const std::string& part, bool* ok) {
  *ok = digits_or_wild(part, 4);
  if (!*ok) return {};
  if (part.find('?') == std::string::npos) {
    // A year without wildcards may be short, and expand_year then completes it: "01" becomes 2001.
    // Above 3000 it is malformed.
    const int value = std::atoi(part.c_str());
    *ok = value <= 3000;
    return *ok ? std::vector<int>{D::expand_year(value)} : std::vector<int>{};
  }
  // Wildcards alone, one to four of them, all stand for the same hundred years and not for every
  // number of that length.
  if (part.find_first_not_of('?') == std::string::npos) return range(1931, 2030);
  std::string full = part;
  if (part.size() == 3) full = "0" + part;
  // A two-character year gets its century from its first character: "?5" is read as "20?5" and
  // gives 2005 to 2095, while "5?" is read as "195?".
  if (part.size() <= 2) full = (std::strchr("012?", part[0]) ? "20" : "19") + part;
  std::vector<int> out;
  // Years below 100 are dropped, which can leave a well-formed part with no values. "0?5" becomes
  // "00?5", or 5 to 95, so the expected count is 0 and not -1.
  for (const auto& text : fill(full))
    if (int v = std::atoi(text.c_str()); v >= 100) out.push_back(v);
  return out;
}

// Every pattern of one to `max` characters over the alphabet.
std::vector<std::string> patterns(const std::string& alphabet, size_t max) {
  // Each level extends every pattern of the level before by every character. Eleven characters up
  // to length 4 make 11 + 121 + 1331 + 14641 = 16104 patterns, so a longer limit gets costly fast.
  std::vector<std::string> out, level{""};
  for (size_t n = 1; n <= max; ++n) {
    std::vector<std::string> next;
    for (const auto& p : level)
      for (char c : alphabet) next.push_back(p + c);
    out.insert(out.end(), next.begin(), next.end());
    level = next;
  }
  return out;
}

TEST(DimeDateWildcard, PartsExpandAsTheReferenceDoes) {
  RecordingDates values(D::OFFICIAL_EUR);
  // The 'x' brings in malformed parts. No separator is in the alphabet, so the text still splits
  // into three parts and a refusal can only come from the part under test.
  for (const auto& p : patterns("0123456789?x", 2)) {
    bool ok;
    const std::vector<int> days = reference_list(p, 31, "0123?", &ok);
    Scanner day_scanner((p + ".03.2001").c_str(), &values, nullptr);
    ASSERT_EQ(day_scanner.split_date(), 0) << p;
    const int n = day_scanner.get_available_days();
    if (!ok) {
      EXPECT_EQ(n, -1) << "day " << p;
    } else {
      ASSERT_EQ(n, static_cast<int>(days.size())) << "day " << p;
      EXPECT_EQ(std::vector<int>(day_scanner.days(), day_scanner.days() + n), days) << "day " << p;
    }
    const std::vector<int> months = reference_list(p, 12, "01?", &ok);
    Scanner month_scanner(("05." + p + ".2001").c_str(), &values, nullptr);
    ASSERT_EQ(month_scanner.split_date(), 0) << p;
    const int m = month_scanner.get_available_months();
    if (!ok) {
      EXPECT_EQ(m, -1) << "month " << p;
    } else {
      ASSERT_EQ(m, static_cast<int>(months.size())) << "month " << p;
      EXPECT_EQ(std::vector<int>(month_scanner.months(), month_scanner.months() + m), months)
          << "month " << p;
    }
  }
  for (const auto& p : patterns("0123456789?", 4)) {
    bool ok;
    const std::vector<int> years = reference_years(p, &ok);
    Scanner scanner(("05.03." + p).c_str(), &values, nullptr);
    ASSERT_EQ(scanner.split_date(), 0) << p;
    const int n = scanner.get_available_years();
    if (!ok) {
      ASSERT_EQ(n, -1) << "year " << p;
    } else {
      ASSERT_EQ(n, static_cast<int>(years.size())) << "year " << p;
      ASSERT_EQ(std::vector<int>(scanner.years(), scanner.years() + n), years) << "year " << p;
    }
  }
  for (const char* bad : {"", "12345", "20x1", "2 01", "-5"}) {
    Scanner scanner((std::string("05.03.") + bad).c_str(), &values, nullptr);
    // Some of these texts may already fail to split, as the blank in "2 01" can act as a
    // separator. Either refusal will do, so the year list is checked only after a successful
    // split.
    if (scanner.split_date() == 0) EXPECT_EQ(scanner.get_available_years(), -1) << bad;
  }
}

std::vector<Triple> product(const std::vector<int>& days, const std::vector<int>& months,
                            const std::vector<int>& years) {
  // The nesting is the expected order of lookups, with the day outermost and the year changing
  // fastest. A triple is day, month, year whatever order the query's format has.
  std::vector<Triple> out;
  for (int d : days)
    for (int m : months)
      for (int y : years) out.emplace_back(d, m, y);
  return out;
}

TEST(DimeDateWildcard, LooksUpEveryDateThePatternStandsFor) {
  struct Case {
    int mode;
    const char* query;
    std::vector<Triple> asked;
  };
  const std::vector<int> march{3};
  const std::vector<int> y2001{2001};
  // "?0" as a day gives 10, 20 and 30, because 00 is no day. Month 0 is kept as a value that asks
  // for the year alone, whether written "00" or reached through a name the format doesn't know as
  // a month.
  const Case cases[] = {
      {D::OFFICIAL_EUR, "?5.03.2001", product({5, 15, 25}, march, y2001)},
      {D::OFFICIAL_EUR, "1?.??.2001", product(range(10, 19), range(1, 12), y2001)},
      {D::OFFICIAL_EUR, "?0.03.2001", product({10, 20, 30}, march, y2001)},
      {D::OFFICIAL_EUR, "05.03.19?5", product({5}, march, range(1905, 1995, 10))},
      {D::OFFICIAL_EUR, "05.03.??", product({5}, march, range(1931, 2030))},
      {D::OFFICIAL_EUR, "05.03.01", product({5}, march, y2001)},
      {D::OFFICIAL_EUR, "05.?.2001", product({5}, range(1, 12), y2001)},
      {D::OFFICIAL_EUR, " 05 . ?1 . 2001 ", product({5}, {1, 11}, y2001)},
      {D::OFFICIAL_EUR, "05.03 200?", product({5}, march, range(2000, 2009))},
      {D::OFFICIAL_EUR, "05.00.2001", product({5}, {0}, y2001)},
      {D::OFFICIAL_EUR_0, "3?.12.2001", product({30, 31}, {12}, y2001)},
      {D::SIMPLE, "2001-03-??", product(range(1, 31), march, y2001)},
      {D::SIMPLE_0, "200?-1?-01", product({1}, {10, 11, 12}, range(2000, 2009))},
      {D::OFFICIAL_US, "03/?5/2001", product({5, 15, 25}, march, y2001)},
      {D::SHORT_EUR, "5 Mar 200?", product({5}, march, range(2000, 2009))},
      {D::LONG_US, "march ?5 2001", product({5, 15, 25}, march, y2001)},
      {D::SHORT_DE, "5 okt 2001", product({5}, {10}, y2001)},
      {D::SHORT_EUR, "5 Mrz 2001", product({5}, {0}, y2001)},  // not a month: the year alone
  };
  for (const auto& c : cases) {
    RecordingDates values(c.mode);
    ASSERT_TRUE(values.built);
    Scanner scanner(c.query, &values, nullptr);
    EXPECT_EQ(scanner.exact_wildcard(nullptr), 0) << c.query;
    // Compared as vectors, so a date asked twice or out of order fails as well as a missing one.
    EXPECT_EQ(values.asked, c.asked) << c.query;
  }
}

TEST(DimeDateWildcard, MalformedQueriesFailWithTheirLine) {
  struct Case {
    int mode;
    const char* query;
    const char* line;
  };
  // The expected line names the step that refused the query. "05.2?.2001" fails because no month
  // begins with 2, and "5  Mar 2001" because the doubled blank already upsets the split.
  const Case cases[] = {
      {D::OFFICIAL_EUR, "05.13.2001", "ERROR in numMonths = get_available_months()"},
      {D::OFFICIAL_EUR, "4?.03.2001", "ERROR in numDays = get_available_days()"},
      {D::OFFICIAL_EUR, "00.03.2001", "ERROR in numDays = get_available_days()"},
      {D::OFFICIAL_EUR, "32.03.2001", "ERROR in numDays = get_available_days()"},
      {D::OFFICIAL_EUR, "05..2001", "ERROR in numMonths = get_available_months()"},
      {D::OFFICIAL_EUR, "05.2?.2001", "ERROR in numMonths = get_available_months()"},
      {D::OFFICIAL_EUR, "05.03.3001", "ERROR in numYears = get_available_years()"},
      {D::OFFICIAL_EUR, "05.03.2?0?1", "ERROR in numYears = get_available_years()"},
      {D::OFFICIAL_EUR, "05.03.2001.7", "ERROR in split_date()"},
      {D::OFFICIAL_EUR, "05.03", "ERROR in split_date()"},
      {D::OFFICIAL_EUR, "", "ERROR in split_date()"},
      {D::SHORT_EUR, "5  Mar 2001", "ERROR in split_date()"},
  };
  for (const auto& c : cases) {
    RecordingDates values(c.mode);
    CaptureDefault capture;
    Scanner scanner(c.query, &values, nullptr);
    EXPECT_EQ(scanner.exact_wildcard(nullptr), -1) << c.query;
    EXPECT_NE(capture.all().find(c.line), std::string::npos) << c.query << ": " << capture.all();
    // All three parts have to be valid before the first lookup, so a malformed query leaves no
    // partial result.
    EXPECT_TRUE(values.asked.empty()) << c.query;
  }
}

TEST(DimeDateWildcard, AFailingLookupStopsTheScan) {
  RecordingDates values(D::OFFICIAL_EUR);
  values.fail_lookups = true;
  CaptureDefault capture;
  Scanner scanner("?5.03.2001", &values, nullptr);
  EXPECT_EQ(scanner.exact_wildcard(nullptr), -1);
  // The pattern stands for 5, 15 and 25 March; only the first is asked before the failure ends the
  // scan.
  EXPECT_EQ(values.asked.size(), 1u);
  EXPECT_NE(capture.all().find("ERROR in dateMethod->exact_query_internal(result, availDays[d]"),
            std::string::npos)
      << capture.all();
}

TEST(DimeDateWildcard, TheLargestPatternIsEnumeratedWhole) {
  RecordingDates values(D::OFFICIAL_EUR);
  Scanner scanner("??.??.2???", &values, nullptr);
  ASSERT_EQ(scanner.exact_wildcard(nullptr), 0);
  // That is 372000 lookups. Days and months are combined without regard to the month's length, so
  // dates such as 31 February are asked for too.
  EXPECT_EQ(values.asked.size(), 31u * 12u * 1000u);
  EXPECT_EQ(values.asked.front(), Triple(1, 1, 2000));
  EXPECT_EQ(values.asked[1], Triple(1, 1, 2001));
  EXPECT_EQ(values.asked.back(), Triple(31, 12, 2999));
}

TEST(DimeDateWildcard, YearResolverRunsLikeAnOdometer) {
  struct Case {
    const char* pattern;
    int count;
    int first, second, last;
  };
  const Case cases[] = {{"19?5", 10, 1905, 1915, 1995},  {"?5", 10, 2005, 2015, 2095},
                        {"5?", 10, 1950, 1951, 1959},    {"?0?", 100, 0, 1, 909},
                        {"1??9", 100, 1009, 1019, 1999}, {"?", 10, 2000, 2001, 2009}};
  for (const auto& c : cases) {
    YearWildcardResolver resolver(c.pattern);
    ASSERT_EQ(resolver.init(), 0) << c.pattern;
    EXPECT_EQ(resolver.numYears, c.count) << c.pattern;
    std::vector<int> years;
    for (int y; resolver.next(&y);) years.push_back(y);
    // Has to be an ASSERT, since the lines below index into the list.
    ASSERT_EQ(static_cast<int>(years.size()), c.count) << c.pattern;
    EXPECT_EQ(years[0], c.first) << c.pattern;
    EXPECT_EQ(years[1], c.second) << c.pattern;
    EXPECT_EQ(years.back(), c.last) << c.pattern;
  }
  // A year without any wildcard, "1999", is refused by init() as well, so the resolver is only for
  // patterns that hold one.
  for (const char* bad : {"1999", "", "12345", "1x?"}) {
    YearWildcardResolver resolver(bad);
    EXPECT_EQ(resolver.init(), -1) << bad;
  }
}

}  // namespace

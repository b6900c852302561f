// Relative dates: the expression language against an injected reference day, under a zone
// without and one with daylight saving, checked against a plain civil-calendar reference.

#include "kernel/dime/date/dime_date_trafo.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "kernel/dime/date/dime_date.h"
#include "kernel/dime/date/dime_date_method.h"
#include "testing/date_fixture.h"
#include "testing/quiet_reporter.h"

namespace {

using date_test::kZones;
using date_test::local_time;
using date_test::ScopedZone;
using T = DimeDateTransformation;

// Months count from 1 and days from 1, as in written dates. An empty {} in a case table is 0-0-0
// and stands where no date is expected.
struct Ymd {
  int y, m, d;
  bool operator==(const Ymd&) const = default;
};

// Dates are compared as this text, so a failing EXPECT_EQ prints both days readably. Nothing is
// padded, 5 March 2024 gives "2024-3-5", so both sides of a comparison have to come from here.
std::string show(const Ymd& v) {
  return std::to_string(v.y) + "-" + std::to_string(v.m) + "-" + std::to_string(v.d);
}

struct Local {
  Ymd day;
  int hour, minute;
};

// Uses the zone in force at the call, so a time made under a ScopedZone has to be read back before
// that zone ends. The libc counts years from 1900 and months from 0, and both are shifted here to
// the ranges of Ymd.
Local local_of(time_t t) {
  struct tm tm;
  localtime_r(&t, &tm);
  return {{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday}, tm.tm_hour, tm.tm_min};
}

// --- a plain civil calendar (proleptic Gregorian), apart from the libc ------------------------

int64_t days_from_civil(Ymd v) {
  // The year is taken to begin in March, which puts a leap day at its very end: 29 February 2024
  // belongs to shifted year 2023. No later step then needs a leap-year test.
  const int64_t y = v.m <= 2 ? v.y - 1 : v.y;
  // C++ division truncates towards zero, so a negative year is moved down first to get the floor.
  // This keeps yoe within 0 to 399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  // Day of the shifted year, 0 for 1 March. March becomes month 0 and February month 11; 5 March
  // gives (153 * 0 + 2) / 5 + 5 - 1 = 4.
  const int64_t doy = (153 * (v.m + (v.m > 2 ? -3 : 9)) + 2) / 5 + v.d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 400 Gregorian years hold 400 * 365 + 97 = 146097 days. The last constant puts day 0 on 1
  // January 1970: that date has era 4 and doe 135080, and 4 * 146097 + 135080 = 719468.
  return era * 146097 + doe - 719468;
}

// The inverse of days_from_civil, with the same March-based year and 400-year eras. Going to a day
// number, adding and coming back is how the tests step over month and year ends.
Ymd civil_from_days(int64_t z) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  // The corrections take out the leap days before dividing, so the last day of a leap cycle stays
  // in its year. For doe 146096 it is (146096 - 100 + 4 - 1) / 365 = 399; a bare division by 365
  // would give 400, one year past the era.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // January and February were counted to the year before, so the year steps on by one for them.
  return {static_cast<int>(yoe + era * 400 + (m <= 2)), m, d};
}

// Takes months from 1 to 12; the table is indexed from 0, so any other month would read outside
// it.
int month_length(int y, int m) {
  static const int k[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return m == 2 && leap ? 29 : k[m - 1];
}

Ymd add_months(Ymd v, int n) {
  // Counts whole months, so a step over a year end needs no special case. 15 January 2024 with -13
  // gives 24288 - 13 = 24275, which is 2022 * 12 + 11, hence December 2022. The division
  // truncates, so the total must not be negative.
  const int64_t total = static_cast<int64_t>(v.y) * 12 + (v.m - 1) + n;
  Ymd out{static_cast<int>(total / 12), static_cast<int>(total % 12) + 1, v.d};
  // A day the target month lacks becomes its last day and is not carried over: 31 January 2024
  // plus one month is 29 February.
  out.d = std::min(out.d, month_length(out.y, out.m));
  return out;
}

// 0 for Sunday, as strftime "%w".
int weekday(Ymd v) {
  const int64_t z = days_from_civil(v);
  // Day 0, 1 January 1970, was a Thursday: (0 + 11) % 7 = 4. The remainder z % 7 is negative
  // before 1970, down to -6, and adding 11 instead of 4 keeps the sum above zero.
  return static_cast<int>(((z % 7) + 11) % 7);
}

// The day an expression gives from the reference day, by the calendar alone.
std::optional<Ymd> oracle(const std::string& unit, int n, Ymd ref) {
  // Takes the unit in capitals without brackets. A year is counted as twelve months, so 29
  // February falls back to the 28th in a common year just as a month step does. An unknown unit
  // gives nullopt, and since the caller dereferences the result unchecked, it must pass one of
  // these four.
  if (unit == "DAY") return civil_from_days(days_from_civil(ref) + n);
  if (unit == "WEEK") return civil_from_days(days_from_civil(ref) + 7 * int64_t{n});
  if (unit == "MONTH") return add_months(ref, n);
  if (unit == "YEAR") return add_months(ref, 12 * n);
  return std::nullopt;
}

// Zero gets a plus sign too, "<DAY+0>"; for a negative offset std::to_string already brings the
// minus.
std::string token(const std::string& unit, int n) {
  return "<" + unit + (n < 0 ? "" : "+") + std::to_string(n) + ">";
}

// --- the expressions from 5 March 2024 ---------------------------------------------------------

TEST(DimeDateTrafo, ExpressionsFromTheFifthOfMarch2024) {
  struct Case {
    const char* expression;
    int rc;     // 1, 2, or -1
    Ymd start;  // when rc > 0
    Ymd end;    // when rc == 2
  };
  // 5 March 2024 is a Tuesday, so <TUE> and <NEXT=5> show that the reference day itself counts as
  // a match. <NEXT=3-4> has just missed its day and goes to 2025, and <NEXT=2-29> has to wait for
  // the next leap year, 2028.
  const Case cases[] = {
      {"<DAY-1>", 1, {2024, 3, 4}, {}},
      {"<DAY>", 1, {2024, 3, 5}, {}},
      {"<DAY+0>", 1, {2024, 3, 5}, {}},
      {"<WEEK+1>", 1, {2024, 3, 12}, {}},
      {"<MONTH-1>", 1, {2024, 2, 5}, {}},
      {"<YEAR+1>", 1, {2025, 3, 5}, {}},
      {"<MON>", 1, {2024, 3, 11}, {}},
      {"<TUE>", 1, {2024, 3, 5}, {}},
      {"<SUN>", 1, {2024, 3, 10}, {}},
      {"<SAT+3>", 1, {2024, 3, 9}, {}},  // offsets after a weekday are ignored
      {"<NEXT=1>", 1, {2024, 4, 1}, {}},
      {"<NEXT=5>", 1, {2024, 3, 5}, {}},
      {"<NEXT=31>", 1, {2024, 3, 31}, {}},
      {"<NEXT=3-4>", 1, {2025, 3, 4}, {}},
      {"<NEXT=2-29>", 1, {2028, 2, 29}, {}},
      {"<NEXT=2-30>", -1, {}, {}},
      {"next week: <WEEK+1>", 1, {2024, 3, 12}, {}},  // text before the sign is ignored
      {"2024-01-01", 1, {2024, 1, 1}, {}},
      {"<2024-12-31>", 1, {2024, 12, 31}, {}},
      {"<DAY-7>;<DAY>", 2, {2024, 2, 27}, {2024, 3, 5}},
      {"2024-01-01;2024-12-31", 2, {2024, 1, 1}, {2024, 12, 31}},
      // Outside the language: no date.
      {"<DAY-1", -1, {}, {}},
      {"<FORTNIGHT+1>", -1, {}, {}},
      {"<DAY+x>", -1, {}, {}},
      {"<DAY+>", -1, {}, {}},
      {"<DAY+1x>", -1, {}, {}},
      {"<DAY1>", -1, {}, {}},
      {"<day-1>", -1, {}, {}},
      {"<DAY=3>", -1, {}, {}},
      {"<NEXT>", -1, {}, {}},
      {"<NEXT=0>", -1, {}, {}},
      {"<NEXT=32>", -1, {}, {}},
      {"<NEXT=13-1>", -1, {}, {}},
      {"<NEXT=2-x>", -1, {}, {}},
      {"<DAY+100001>", -1, {}, {}},
      {"<DAY+99999999999999999999>", -1, {}, {}},
      {"2024-02-30", -1, {}, {}},
      {"2024-1", -1, {}, {}},
      {"2024-01-01-02", -1, {}, {}},
      {"+2024-01-01", -1, {}, {}},
      {"", -1, {}, {}},
      {"<DAY>;<FOO>", -1, {}, {}},
      {"<DAY>;", -1, {}, {}},
  };
  for (const char* zone : kZones) {
    ScopedZone tz(zone);
    // Half past midnight and half past eleven at night lie close to a day boundary, so a result
    // that is off by an hour at either end shows up as a wrong day.
    for (int hour : {0, 12, 23}) {
      const time_t ref = local_time(2024, 3, 5, hour, 30);
      for (const Case& c : cases) {
        SCOPED_TRACE(std::string(zone) + " " + std::to_string(hour) + ":30 " + c.expression);
        // A recognisable value in both outputs shows whether the call wrote to them: a refused
        // expression must leave both alone, and a single date must leave the end alone.
        const time_t sentinel = 12345;
        time_t start = sentinel, end = sentinel;
        ASSERT_EQ(T::eval_expression(c.expression, ref, &start, &end), c.rc);
        if (c.rc < 0) {
          EXPECT_EQ(start, sentinel);
          EXPECT_EQ(end, sentinel);
          continue;
        }
        EXPECT_EQ(show(local_of(start).day), show(c.start));
        // An expression without '<' is a bare calendar date. The "<20" test below catches the
        // bracketed form, such as <2024-12-31>, which is midnight as well even though it stands in
        // angle brackets.
        const bool calendar = !std::strchr(c.expression, '<');
        // Tokens keep the reference's clock time, calendar dates are midnight.
        EXPECT_EQ(local_of(start).hour, calendar || std::strstr(c.expression, "<20") ? 0 : hour);
        EXPECT_EQ(local_of(start).minute, calendar || std::strstr(c.expression, "<20") ? 0 : 30);
        // The return code is the number of dates found, so 2 means a range whose second date went
        // to `end`.
        if (c.rc == 2) {
          EXPECT_EQ(show(local_of(end).day), show(c.end));
        } else {
          EXPECT_EQ(end, sentinel);
        }
      }
    }
  }
}

TEST(DimeDateTrafo, MonthsKeepTheDayWithinTheTargetMonth) {
  struct Case {
    Ymd ref;
    const char* expression;
    Ymd expected;
  };
  // Each case but <MONTH-13> starts on a month's last or leap day. From 29 February 2024, <YEAR-1>
  // has to clamp to the 28th while <YEAR+4> keeps the 29th, because 2028 is a leap year again.
  const Case cases[] = {
      {{2024, 2, 29}, "<YEAR-1>", {2023, 2, 28}},   {{2024, 1, 31}, "<MONTH+1>", {2024, 2, 29}},
      {{2024, 2, 29}, "<YEAR+4>", {2028, 2, 29}},   {{2023, 3, 31}, "<MONTH-1>", {2023, 2, 28}},
      {{2024, 12, 31}, "<MONTH+2>", {2025, 2, 28}}, {{2024, 1, 15}, "<MONTH-13>", {2022, 12, 15}},
      {{2024, 10, 31}, "<MONTH-1>", {2024, 9, 30}},
  };
  for (const char* zone : kZones) {
    ScopedZone tz(zone);
    for (const Case& c : cases) {
      time_t t = 0;
      ASSERT_EQ(T::parse_token(c.expression, local_time(c.ref.y, c.ref.m, c.ref.d, 9), &t), 1)
          << c.expression;
      EXPECT_EQ(show(local_of(t).day), show(c.expected))
          << zone << " " << show(c.ref) << " " << c.expression;
      // Nine in the morning is outside the hours a clock change touches, so the hour has to come
      // back unchanged even when the step crosses a change, as from October back to September or
      // January to February.
      EXPECT_EQ(local_of(t).hour, 9);
    }
  }
}

// Around every daylight-saving change from 2020 to 2030, at the edges of the day, and at seeded
// references between: DAY, WEEK, MONTH and YEAR as the plain calendar counts them, the
// weekdays and NEXT as a day-by-day walk of it finds them, the clock time kept.
TEST(DimeDateTrafo, CalendarArithmeticMatchesThePlainCalendar) {
  // The seed is fixed, so each run draws the same references and offsets and a failure can be
  // repeated. Adding or removing a draw shifts the ones after it.
  std::mt19937 rng(1108);
  std::vector<Ymd> refs;
  for (int y = 2020; y <= 2030; ++y)
    for (int month : {3, 11}) {
      // Second Sunday of March, first Sunday of November.
      Ymd first{y, month, 1};
      // Date of the month's first Sunday. 1 March 2024 is a Friday, 5, so it is 1 + (7 - 5) % 7 =
      // 3, and a week later the change falls on the 10th. The remainder keeps the result at 1 when
      // the month itself opens on a Sunday.
      const int sunday = 1 + (7 - weekday(first)) % 7;
      const int change = month == 3 ? sunday + 7 : sunday;
      // The neighbours are found through the day number, since the day before may lie in another
      // month: the change of 1 November 2020 also brings in 31 October.
      for (int delta : {-1, 0, 1})
        refs.push_back(civil_from_days(days_from_civil({y, month, change}) + delta));
    }
  // Both ends are included, hence the + 1 in the draw below.
  const int64_t lo = days_from_civil({2020, 1, 1}), hi = days_from_civil({2030, 12, 31});
  for (int i = 0; i < 40; ++i)
    refs.push_back(civil_from_days(lo + static_cast<int64_t>(rng() % (hi - lo + 1))));
  static const char* const kUnits[] = {"DAY", "WEEK", "MONTH", "YEAR"};
  static const char* const kWeekdays[] = {"SUN", "MON", "TUE", "WED", "THU", "FRI", "SAT"};
  for (const char* zone : kZones) {
    ScopedZone tz(zone);
    for (const Ymd& ref : refs) {
      // None of these clock times falls between 01:00 and 03:00, where a change skips or repeats
      // an hour, so the hour and minute can be expected back exactly. The skipped hour has a test
      // of its own below.
      for (const auto& [hour, minute] : {std::pair{0, 30}, std::pair{23, 30}, std::pair{12, 0}}) {
        const time_t at = local_time(ref.y, ref.m, ref.d, hour, minute);
        const std::string where = std::string(zone) + " " + show(ref) + " " + std::to_string(hour);
        for (const char* unit : kUnits) {
          for (int k = 0; k < 6; ++k) {
            // -1, 0 and +1 (the table's offsets), then seeded ones.
            const int n = k < 3 ? k - 1 : static_cast<int>(rng() % 801) - 400;
            // Limits expected years to 2000 through 2050. The draw above is already made, so the
            // skip doesn't change the sequence the later cases see.
            if (std::strcmp(unit, "YEAR") == 0 && std::abs(n) > 20) continue;
            const std::string e = token(unit, n);
            time_t t = 0;
            ASSERT_EQ(T::parse_token(e.c_str(), at, &t), 1) << where << " " << e;
            const Local got = local_of(t);
            EXPECT_EQ(show(got.day), show(*oracle(unit, n, ref))) << where << " " << e;
            EXPECT_EQ(got.hour, hour) << where << " " << e;
            EXPECT_EQ(got.minute, minute) << where << " " << e;
          }
        }
        for (int w = 0; w < 7; ++w) {
          time_t t = 0;
          ASSERT_EQ(T::parse_token((std::string("<") + kWeekdays[w] + ">").c_str(), at, &t), 1);
          // Days to go, 0 to 6, with 0 when the reference already falls on that weekday. From
          // Tuesday, 2, to Sunday, 0, it is (0 - 2 + 7) % 7 = 5. The index w relies on kWeekdays
          // beginning with Sunday, as weekday() does.
          const int64_t ahead = (w - weekday(ref) + 7) % 7;
          EXPECT_EQ(show(local_of(t).day), show(civil_from_days(days_from_civil(ref) + ahead)))
              << where << " " << kWeekdays[w];
        }
        for (int k = 0; k < 4; ++k) {
          // NEXT=1 and NEXT=2-29 of the table, then seeded days.
          const bool day_only = k % 2 == 0;
          const int month = k == 1 ? 2 : 1 + static_cast<int>(rng() % 12);
          // Seeded days are bounded by the month's length in 2023, a common year, so a month and
          // day pair exists in every year. Only the fixed 2-29 needs a leap year.
          const int day = k == 0   ? 1
                          : k == 1 ? 29
                                   : 1 + static_cast<int>(rng() % month_length(2023, month));
          const std::string e =
              day_only ? "<NEXT=" + std::to_string(day) + ">"
                       : "<NEXT=" + std::to_string(month) + "-" + std::to_string(day) + ">";
          // The walk begins on the reference day, so a match today counts as the next one. It ends
          // because each pair drawn above is a real date; the longest way is to the next 29
          // February.
          int64_t z = days_from_civil(ref);
          while (!(civil_from_days(z).d == day && (day_only || civil_from_days(z).m == month))) ++z;
          time_t t = 0;
          ASSERT_EQ(T::parse_token(e.c_str(), at, &t), 1) << where << " " << e;
          EXPECT_EQ(show(local_of(t).day), show(civil_from_days(z))) << where << " " << e;
          EXPECT_EQ(local_of(t).hour, hour) << where << " " << e;
        }
      }
    }
  }
}

// A walk to a day of month that passes the spring change inside the skipped hour keeps the
// reference's clock time, as DAY does: only the day it lands on is made a time.
TEST(DimeDateTrafo, NextKeepsTheClockTimeAcrossTheSkippedHour) {
  ScopedZone tz(kZones[1]);  // forward on 10 March 2024 at 02:00
  struct Case {
    Ymd ref;
    const char* expression;
    Ymd expected;
  };
  // At 02:30 the reference exists on each of these days, but not on 10 March. Making a time of
  // every day passed would move the clock there and carry the shift on to the 12th. <DAY+3> gives
  // the same expected day by plain counting, and <NEXT=9> doesn't leave the reference day.
  const Case cases[] = {
      {{2024, 3, 9}, "<NEXT=12>", {2024, 3, 12}},    {{2024, 3, 9}, "<NEXT=3-12>", {2024, 3, 12}},
      {{2024, 2, 20}, "<NEXT=3-11>", {2024, 3, 11}}, {{2024, 1, 20}, "<NEXT=4-2>", {2024, 4, 2}},
      {{2024, 3, 9}, "<DAY+3>", {2024, 3, 12}},      {{2024, 3, 9}, "<NEXT=9>", {2024, 3, 9}},
  };
  for (const Case& c : cases) {
    time_t t = 0;
    ASSERT_EQ(T::parse_token(c.expression, local_time(c.ref.y, c.ref.m, c.ref.d, 2, 30), &t), 1)
        << c.expression;
    const Local got = local_of(t);
    EXPECT_EQ(show(got.day), show(c.expected)) << show(c.ref) << " " << c.expression;
    EXPECT_EQ(got.hour, 2) << show(c.ref) << " " << c.expression;
    EXPECT_EQ(got.minute, 30) << show(c.ref) << " " << c.expression;
  }
  // Landing on the change day itself, the skipped clock time is made a time as DAY makes it.
  time_t next = 0, day = 0;
  // 02:30 doesn't exist on 10 March, so no particular hour is expected. What has to hold is that
  // both expressions give the same time.
  const time_t ref = local_time(2024, 3, 9, 2, 30);
  ASSERT_EQ(T::parse_token("<NEXT=10>", ref, &next), 1);
  ASSERT_EQ(T::parse_token("<DAY+1>", ref, &day), 1);
  EXPECT_EQ(next, day);
}

// A day past the end of its month is carried into the next month, as the calendar does with
// it, in every month and year alike.
TEST(DimeDateTrafo, ReferenceDateCarriesDaysPastTheMonthEnd) {
  struct Case {
    const char* text;
    Ymd day;
  };
  // The excess over the month's length carries on: February 2013 has 28 days, so the 31st is three
  // days past its end and becomes 3 March, while in the leap year 2012 it is 2 March. This differs
  // from <MONTH+1>, which clamps.
  const Case cases[] = {
      {"2013-02-28", {2013, 2, 28}}, {"2013-02-29", {2013, 3, 1}},   {"2013-02-30", {2013, 3, 2}},
      {"2013-02-31", {2013, 3, 3}},  {"2012-02-28", {2012, 2, 28}},  {"2012-02-29", {2012, 2, 29}},
      {"2012-02-30", {2012, 3, 1}},  {"2012-02-31", {2012, 3, 2}},   {"2013-04-30", {2013, 4, 30}},
      {"2013-04-31", {2013, 5, 1}},  {"2013-06-31", {2013, 7, 1}},   {"2013-09-31", {2013, 10, 1}},
      {"2013-11-31", {2013, 12, 1}}, {"2013-12-31", {2013, 12, 31}}, {"13-02-30", {2013, 3, 2}},
  };
  for (const char* zone : kZones) {
    ScopedZone tz(zone);
    for (const Case& c : cases) {
      // The reference is state shared by all calls, so each case starts from a known other day.
      // Otherwise a call that did nothing could pass on the value left by the case before.
      ASSERT_EQ(DimeDateMethod::set_ref_date("2001-01-01", nullptr), 0);
      EXPECT_EQ(DimeDateMethod::set_ref_date(c.text, nullptr), 0) << zone << " " << c.text;
      const Local l = local_of(T::reference_time());
      EXPECT_EQ(show(l.day), show(c.day)) << zone << " " << c.text;
      EXPECT_EQ(l.hour, 0) << zone << " " << c.text;
    }
    // A day past 31 is no day of any month: refused, the reference kept.
    ASSERT_EQ(DimeDateMethod::set_ref_date("2001-01-01", nullptr), 0);
    const time_t before = T::reference_time();
    EXPECT_EQ(DimeDateMethod::set_ref_date("2013-01-32", nullptr), -1);
    EXPECT_EQ(T::reference_time(), before);
  }
  // Clears the fixed reference, so the tests that follow don't inherit a day from this one.
  EXPECT_EQ(DimeDateMethod::set_ref_date("", nullptr), 0);
}

// The reference day set from its parts and from its text: the same day, carried alike past the
// end of the month, and the same refusals.
TEST(DimeDateTrafo, ReferenceDateFromPartsAndFromTextAgree) {
  struct Case {
    int day, month, year;
    int rc;
    Ymd carried;
  };
  // Up to 31 a day is accepted for any month and carried; day 0, day 32 and months 0 and 13 are
  // refused. The end of 9999 is the last day that still fits the four-digit year of the text form.
  const Case cases[] = {
      {28, 2, 2013, 0, {2013, 2, 28}},
      {29, 2, 2013, 0, {2013, 3, 1}},
      {30, 2, 2013, 0, {2013, 3, 2}},
      {31, 2, 2013, 0, {2013, 3, 3}},
      {28, 2, 2024, 0, {2024, 2, 28}},
      {29, 2, 2024, 0, {2024, 2, 29}},
      {30, 2, 2024, 0, {2024, 3, 1}},
      {31, 2, 2024, 0, {2024, 3, 2}},
      {31, 4, 2013, 0, {2013, 5, 1}},
      {31, 11, 2013, 0, {2013, 12, 1}},
      {31, 12, 2013, 0, {2013, 12, 31}},
      {31, 12, 9999, 0, {9999, 12, 31}},
      {32, 1, 2013, -1, {}},
      {0, 1, 2013, -1, {}},
      {5, 0, 2013, -1, {}},
      {5, 13, 2013, -1, {}},
  };
  QuietReporter quiet;
  for (const char* zone : kZones) {
    ScopedZone tz(zone);
    for (const Case& c : cases) {
      char text[32];
      std::snprintf(text, sizeof text, "%04d-%02d-%02d", c.year, c.month, c.day);
      ASSERT_EQ(DimeDateMethod::set_ref_date("2001-01-01", nullptr), 0);
      const time_t before = T::reference_time();
      EXPECT_EQ(T::set_reference_date(c.day, c.month, c.year), c.rc) << zone << " " << text;
      const time_t from_parts = T::reference_time();
      // Reset between the two ways of setting it, or the text call could appear to work on the
      // value the parts left behind.
      ASSERT_EQ(DimeDateMethod::set_ref_date("2001-01-01", nullptr), 0);
      EXPECT_EQ(DimeDateMethod::set_ref_date(text, nullptr), c.rc) << zone << " " << text;
      const time_t from_text = T::reference_time();
      if (c.rc < 0) {
        EXPECT_EQ(from_parts, before) << zone << " " << text;
        EXPECT_EQ(from_text, before) << zone << " " << text;
        continue;
      }
      EXPECT_EQ(from_parts, from_text) << zone << " " << text;
      const Local l = local_of(from_parts);
      EXPECT_EQ(show(l.day), show(c.carried)) << zone << " " << text;
      EXPECT_EQ(l.hour, 0) << zone << " " << text;
    }
  }
  EXPECT_EQ(DimeDateMethod::set_ref_date("", nullptr), 0);
}

TEST(DimeDateTrafo, CalendarHelpers) {
  EXPECT_TRUE(T::is_leap_year(2024));
  EXPECT_TRUE(T::is_leap_year(2000));
  EXPECT_FALSE(T::is_leap_year(1900));
  EXPECT_FALSE(T::is_leap_year(2023));
  // This helper counts months from 0, unlike set_reference_date: 1 is February and 11 December. An
  // index outside 0 to 11 gives 0 days.
  EXPECT_EQ(T::num_days_of_month(1, 2024), 29);
  EXPECT_EQ(T::num_days_of_month(1, 2100), 28);
  EXPECT_EQ(T::num_days_of_month(11, 2023), 31);
  EXPECT_EQ(T::num_days_of_month(12, 2023), 0);
  EXPECT_EQ(T::num_days_of_month(-1, 2023), 0);
  struct Case {
    const char* format;
    int ok;
  };
  // A format is refused for an unknown conversion or one that breaks off, such as a lone '%' or an
  // 'E' with no letter after it. Text without conversions passes, even when empty, but a null
  // pointer doesn't.
  const Case cases[] = {{"%Y-%m-%d", 1}, {"%%", 1},    {"plain", 1}, {"%q", 0},
                        {"%", 0},        {"%Y %E", 0}, {"%w", 1},    {"", 1}};
  for (const Case& c : cases) EXPECT_EQ(T::check_strftime(c.format), c.ok) << c.format;
  EXPECT_EQ(T::check_strftime(nullptr), 0);
}

// The reference takes full dates only; anything else leaves it as it was.
TEST(DimeDateTrafo, ReferenceDateTakesFullDatesOnly) {
  QuietReporter quiet;
  for (const char* zone : kZones) {
    ScopedZone tz(zone);
    struct Case {
      const char* text;
      int rc;
      Ymd day;  // the reference after the call (rc 0)
    };
    const Case cases[] = {
        {"2024-03-05", 0, {2024, 3, 5}},
        {"24-07-01", 0, {2024, 7, 1}},  // two-digit year
        {"1999-12-31", 0, {1999, 12, 31}},
        {"2024", -1, {}},
        {"2024-03", -1, {}},
        {"March", -1, {}},
        {"yesterday", -1, {}},
        {"99999-01-01", -1, {}},
    };
    for (const Case& c : cases) {
      ASSERT_EQ(DimeDateMethod::set_ref_date("2001-01-01", nullptr), 0);
      const time_t before = T::reference_time();
      EXPECT_EQ(DimeDateMethod::set_ref_date(c.text, nullptr), c.rc) << zone << " " << c.text;
      if (c.rc < 0) {
        EXPECT_EQ(T::reference_time(), before) << c.text;
        continue;
      }
      const Local l = local_of(T::reference_time());
      EXPECT_EQ(show(l.day), show(c.day)) << zone << " " << c.text;
      EXPECT_EQ(l.hour, 0) << zone << " " << c.text;  // local midnight, also in summer
    }
    // 30 February is accepted because it carries to 1 March, whereas a day 0 or a month 13 has
    // nothing to carry from.
    EXPECT_EQ(T::set_reference_date(30, 2, 2024), 0);
    EXPECT_EQ(T::set_reference_date(0, 3, 2024), -1);
    EXPECT_EQ(T::set_reference_date(1, 13, 2024), -1);
    EXPECT_EQ(T::set_reference_date(29, 2, 2024), 0);
    EXPECT_EQ(show(local_of(T::reference_time()).day), show({2024, 2, 29}));
    // The empty text: now again, at every evaluation.
    EXPECT_EQ(DimeDateMethod::set_ref_date("", nullptr), 0);
    // Zero is the value for no fixed reference; handed to parse_token below, it makes the
    // evaluation start from the current time.
    EXPECT_EQ(T::reference_time(), 0);
    EXPECT_EQ(DimeDateMethod::set_ref_date(nullptr, nullptr), 0);
    time_t t = 0;
    const time_t now = time(nullptr);
    ASSERT_EQ(T::parse_token("<DAY>", T::reference_time(), &t), 1);
    // <DAY> keeps the clock time, so the result should be the present second. The few seconds of
    // slack cover the clock moving on between the two readings.
    EXPECT_LE(std::llabs(static_cast<long long>(t - now)), 5);
  }
}

}  // namespace

#pragma once
// Exact date queries with '?' wildcards in the day, month or year ("?5.03.2001", "05.03.19?5",
// "2001-03-??"). The scanner splits the query into its three parts by the display mode,
// expands each part into the values it stands for, and looks every combination up through the
// date method's `exact_query_internal`, days outermost and years innermost. One scanner per
// query, on the caller's stack; its arena holds the query copy and the value lists.
//
//   DimeDateValues::WildcardScanner scanner("?5.03.2001", &method, reporter);
//   scanner.exact_wildcard(&result);   // looks up 5, 15 and 25 March 2001
//
// Day parts: 1 or 2 characters of digits and '?', a first of two '0'..'3' or '?'. Month parts:
// the same with a first of two '0', '1' or '?', or a name of 3 or more characters (a name the
// finder does not know gives month 0, a year-precision lookup). Year parts: 1 to 4 digits and
// '?'; all wildcards stand for 1931..2030, other patterns for the years their digits allow
// (`YearWildcardResolver`), digits alone for that year (at most 3000, two digits expanded).

#include "kernel/ace/ace_attach.h"
#include "kernel/dime/date/dime_date.h"

class AceReporter;
class TeraResult;

// The years a year pattern with '?' stands for: the pattern fills four digit positions from
// the right (three characters get a thousands digit 0; one or two get the century 20 when
// they start with '0', '1', '2' or '?', else 19), and the wildcard positions run like an
// odometer, the rightmost fastest. Years below 100 are left out.
// Nothing throws but allocation; failures come back by value.
struct YearWildcardResolver {
  explicit YearWildcardResolver(const char* text) : pattern(text) {}
  // Prepares the digits from the pattern; 0, or -1 for a pattern that is not 1..4 digits and
  // '?' with at least one '?'.
  [[nodiscard]] int init();
  // The next year; false after the last step.
  bool next(int* year);

  const char* pattern;
  int numYears = 0;    // 10 to the number of wildcards: the odometer's steps
  int digits[4] = {};  // thousands, hundreds, tens, units; -1 at a wildcard before `next`
  unsigned char wild[4] = {};
  int lastWildcard = -1;  // the rightmost wildcard position
  int steps = 0;          // steps taken
};

// Nothing throws but allocation; failures come back by value.
class DimeDateValues::WildcardScanner {
 public:
  // The most values one part can stand for: 31 days, 12 months, 1000 years.
  static constexpr int kMaxDays = 31;
  static constexpr int kMaxMonths = 12;
  static constexpr int kMaxYears = 1000;

  // Copies the text; the method gives the display mode, the month finder and the lookup.
  WildcardScanner(const char* text, const DimeDateValues* method, AceReporter* reporter);
  WildcardScanner(const WildcardScanner&) = delete;
  WildcardScanner& operator=(const WildcardScanner&) = delete;

  // Splits, expands and looks up every combination; 0, or -1 after an error line for a
  // malformed part or a failing lookup ("EXACT_WILDCARD" section).
  [[nodiscard]] int exact_wildcard(TeraResult* result);
  // Every combination of the three lists through exact_query_internal; 0 or -1.
  [[nodiscard]] int scan_dates(TeraResult* result);

  // The query cut into day, month and year parts by the mode; 0, or -1 when it does not give
  // exactly three parts.
  [[nodiscard]] int split_date();
  // Re-splits the first `count` parts at blanks into at most four pieces in all (`parts`
  // holds four); the number of pieces.
  int advanced_split(int count, char** parts);
  // The separator of the mode's form: '-', '.', '/' or the blank.
  char get_sep_char() const;

  // Each fills its list and gives its length, or -1 for a malformed part.
  [[nodiscard]] int get_available_days();
  int get_available_months();
  int get_available_years();

  // The pieces the three combine; same results.
  int validate_day() const;
  int validate_month() const;
  int validate_year() const;
  int resolve_single_day();
  int resolve_entire_days();
  int resolve_first_wildcard_day();
  int resolve_second_wildcard_day();
  int resolve_single_month();
  int resolve_month_string();
  int resolve_entire_month();
  int resolve_first_wildcard_month();
  int resolve_second_wildcard_month();
  int resolve_single_year();
  int resolve_entire_year();
  int resolve_wildcard_year();

  const int* days() const { return availDays; }
  const int* months() const { return availMonths; }
  const int* years() const { return availYears; }
  int num_days() const { return numDays; }
  int num_months() const { return numMonths; }
  int num_years() const { return numYears; }

 private:
  // A list of up to n values in the arena; null after an error line.
  [[nodiscard]] int* list(int n);

  AceAttach arena;
  AceReporter* rep;
  const DimeDateValues* dateMethod;
  char* query;
  char* dayPart = nullptr;
  char* monthPart = nullptr;
  char* yearPart = nullptr;
  int* availDays;
  int* availMonths;
  int* availYears;
  int numDays = 0;
  int numMonths = 0;
  int numYears = 0;
  int singleDay = 0;
  int singleMonth = 0;
  int singleYear = 0;
};

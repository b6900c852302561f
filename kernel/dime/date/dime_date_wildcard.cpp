/*
 * Expands a date query with '?' wildcards into lists of values and looks up their combinations.
 * exact_wildcard drives the steps: split_date finds the three parts in the arena copy of the
 * query, the get_available methods trim, check and expand one part apiece, and scan_dates passes
 * the combinations to the date method. The steps share the part pointers, lists and counts held in
 * the scanner, so the split must come before the expansion and all three lists before the lookup.
 * A year that mixes digits and '?' goes through YearWildcardResolver, whose init must succeed
 * before next is called.
 */
#include "kernel/dime/date/dime_date_wildcard.h"

#include <cstdlib>
#include <cstring>

#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_str.h"
#include "kernel/ace/ace_time_analysis.h"

namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// The part without blanks at both ends, cut in place.
char* trim(char* part) {
  while (*part == ' ') ++part;
  size_t n = std::strlen(part);
  while (n > 0 && part[n - 1] == ' ') part[--n] = 0;
  return part;
}

// An empty part does not count as all wildcards: the loop passes over it and the last test gives
// false.
bool all_wild(const char* part) {
  for (const char* p = part; *p; ++p)
    if (*p != '?') return false;
  return *part != 0;
}

bool has_wild(const char* part) {
  return std::strchr(part, '?') != nullptr;
}

// Digits and '?' only, 1 .. max characters.
bool digits_or_wild(const char* part, size_t max) {
  const size_t n = std::strlen(part);
  if (n < 1 || n > max) return false;
  for (const char* p = part; *p; ++p)
    if (!is_digit(*p) && *p != '?') return false;
  return true;
}

}  // namespace

// --- YearWildcardResolver
// --------------------------------------------------------------------------

int YearWildcardResolver::init() {
  // The has_wild test makes sure that lastWildcard gets a position below; a plain "2001" is
  // refused here.
  if (!pattern || !digits_or_wild(pattern, 4) || !has_wild(pattern)) return -1;
  const int n = static_cast<int>(std::strlen(pattern));
  numYears = 1;
  for (int i = 0; i < 4; ++i) {
    digits[i] = 0;
    wild[i] = 0;
  }
  // One or two characters leave the century open, so the first one picks it: "7?" gives
  // 1970..1979, "2?" gives 2020..2029 and "?5" gives 2005..2095. The loop below then fills the
  // places from the right.
  if (n <= 2) {
    const char lead = pattern[0];
    const bool twenty = lead == '0' || lead == '1' || lead == '2' || lead == '?';
    digits[0] = twenty ? 2 : 1;
    digits[1] = twenty ? 0 : 9;
  }
  for (int i = 0; i < n; ++i) {
    const int pos = 4 - n + i;
    if (pattern[i] == '?') {
      wild[pos] = 1;
      // -1 is one step before 0, so the first advance in next lands on 0 and no year is skipped.
      digits[pos] = -1;
      numYears *= 10;
      lastWildcard = pos;
    } else {
      digits[pos] = pattern[i] - '0';
    }
  }
  // The rightmost wildcard is advanced before each year is read, the others start at 0.
  for (int pos = 0; pos < lastWildcard; ++pos)
    if (wild[pos]) digits[pos] = 0;
  steps = 0;
  return 0;
}

bool YearWildcardResolver::next(int* year) {
  if (steps >= numYears || lastWildcard < 0) return false;
  for (int pos = lastWildcard; pos >= 0; --pos) {
    if (!wild[pos]) continue;
    if (++digits[pos] <= 9) break;
    digits[pos] = 0;  // carry into the next wildcard to the left
  }
  ++steps;
  *year = digits[0] * 1000 + digits[1] * 100 + digits[2] * 10 + digits[3];
  return true;
}

// --- WildcardScanner
// -------------------------------------------------------------------------------

DimeDateValues::WildcardScanner::WildcardScanner(const char* text, const DimeDateValues* method,
                                                 AceReporter* reporter)
    : rep(reporter),
      dateMethod(method),
      query(arena.attach(text ? text : "")),
      availDays(&singleDay),
      availMonths(&singleMonth),
      availYears(&singleYear) {}

int* DimeDateValues::WildcardScanner::list(int n) {
  int* values = arena.alloc_array<int>(n);
  if (!values) return ACE_ERROR("arena.alloc_array<int>(n)", n, nullptr);
  return values;
}

char DimeDateValues::WildcardScanner::get_sep_char() const {
  switch (dateMethod->dateFormat) {
    case SIMPLE:
    case SIMPLE_0:
      return '-';
    case OFFICIAL_EUR:
    case OFFICIAL_EUR_0:
      return '.';
    case OFFICIAL_US:
    case OFFICIAL_US_0:
      return '/';
    default:
      return ' ';
  }
}

int DimeDateValues::WildcardScanner::advanced_split(int count, char** parts) {
  // The pieces are gathered apart, because writing them straight into parts could overwrite parts
  // that are still to be split.
  char* pieces[4];
  int total = 0;
  for (int i = 0; i < count && total < 4; ++i)
    total += strsplit(parts[i], ' ', pieces + total, 4 - total);
  for (int i = 0; i < total; ++i) parts[i] = pieces[i];
  return total;
}

int DimeDateValues::WildcardScanner::split_date() {
  if (!query) return -1;
  char* parts[4];
  int count = strsplit(query, get_sep_char(), parts, 4);
  // The fourth slot lets a surplus part show up as a count of 4, which is refused.
  if (count > 3 || count < 1) return -1;
  // Fewer than three parts may still hold blanks: "5.March 2001" in a '.' mode gives "5" and
  // "March 2001", then three pieces. The mode still decides which piece is the day, the month and
  // the year.
  if (count < 3 && advanced_split(count, parts) != 3) return -1;
  switch (dateMethod->dateFormat) {
    case SIMPLE:
    case SIMPLE_0:
      yearPart = parts[0];
      monthPart = parts[1];
      dayPart = parts[2];
      break;
    case SHORT_US:
    case LONG_US:
    case OFFICIAL_US:
    case SHORT_US_0:
    case LONG_US_0:
    case OFFICIAL_US_0:
      monthPart = parts[0];
      dayPart = parts[1];
      yearPart = parts[2];
      break;
    default:
      dayPart = parts[0];
      monthPart = parts[1];
      yearPart = parts[2];
      break;
  }
  return 0;
}

// --- Days ----------------------------------------------------------------------------------------

int DimeDateValues::WildcardScanner::validate_day() const {
  const size_t n = std::strlen(dayPart);
  if (!digits_or_wild(dayPart, 2)) return -1;
  // A rough test of the first digit: "45" fails here, while "39" passes and is refused by
  // resolve_single_day.
  if (n == 2 && !(dayPart[0] == '?' || (dayPart[0] >= '0' && dayPart[0] <= '3'))) return -1;
  return 0;
}

int DimeDateValues::WildcardScanner::resolve_single_day() {
  // validate_day has let nothing but digits through to this point, so atoi reads the whole part;
  // "0" and "00" fail the range check.
  const int day = std::atoi(dayPart);
  if (day < 1 || day > 31) return -1;
  singleDay = day;
  availDays = &singleDay;
  return numDays = 1;
}

int DimeDateValues::WildcardScanner::resolve_entire_days() {
  if (!(availDays = list(31))) return -1;
  for (int d = 1; d <= 31; ++d) availDays[d - 1] = d;
  return numDays = 31;
}

// Four slots are enough: "?1" gives 1, 11, 21 and 31, "?5" gives 5, 15 and 25, and "?0" gives 10,
// 20 and 30 because day 0 is skipped. The part must have two characters, which holds because
// get_available_days takes a lone "?" as all wildcards first.
int DimeDateValues::WildcardScanner::resolve_first_wildcard_day() {
  // "?d": the days ending in d.
  if (!(availDays = list(4))) return -1;
  numDays = 0;
  for (int d = dayPart[1] - '0'; d <= 31; d += 10)
    if (d != 0) availDays[numDays++] = d;
  return numDays;
}

int DimeDateValues::WildcardScanner::resolve_second_wildcard_day() {
  // "d?": the days of a decade; 0? has no day 0, 3? only 30 and 31.
  const int tens = dayPart[0] - '0';
  const int first = tens == 0 ? 1 : tens * 10;
  const int last = tens == 3 ? 31 : tens * 10 + 9;
  // The list gets 9 entries for "0?", 10 for "1?" or "2?", and 2 for "3?".
  if (!(availDays = list(last - first + 1))) return -1;
  numDays = 0;
  for (int d = first; d <= last; ++d) availDays[numDays++] = d;
  return numDays;
}

int DimeDateValues::WildcardScanner::get_available_days() {
  if (!dayPart) return -1;
  // Blanks would fail the character check, so they go first. Once the cases without wildcards and
  // with wildcards alone are gone, a digit and a '?' remain, and the first character tells which
  // comes first.
  dayPart = trim(dayPart);
  if (validate_day() < 0) return -1;
  if (!has_wild(dayPart)) return resolve_single_day();
  if (all_wild(dayPart)) return resolve_entire_days();
  if (dayPart[0] == '?') return resolve_first_wildcard_day();
  return resolve_second_wildcard_day();
}

// --- Months --------------------------------------------------------------------------------------

int DimeDateValues::WildcardScanner::validate_month() const {
  const size_t n = std::strlen(monthPart);
  if (!digits_or_wild(monthPart, 2)) return -1;
  if (n == 2 && !(monthPart[0] == '?' || monthPart[0] == '0' || monthPart[0] == '1')) return -1;
  return 0;
}

int DimeDateValues::WildcardScanner::resolve_single_month() {
  // 0 stays: the lookup then asks for the year alone.
  const int month = std::atoi(monthPart);
  if (month < 0 || month > 12) return -1;
  singleMonth = month;
  availMonths = &singleMonth;
  return numMonths = 1;
}

int DimeDateValues::WildcardScanner::resolve_month_string() {
  const int month = dateMethod->scan_month_name(monthPart, rep);
  if (month < 0) return -1;
  singleMonth = month;
  availMonths = &singleMonth;
  return numMonths = 1;
}

int DimeDateValues::WildcardScanner::resolve_entire_month() {
  if (!(availMonths = list(12))) return -1;
  for (int m = 1; m <= 12; ++m) availMonths[m - 1] = m;
  return numMonths = 12;
}

// At most two months share a last digit: "?1" gives 1 and 11, "?2" gives 2 and 12, "?0" gives just
// 10 and "?5" just 5.
int DimeDateValues::WildcardScanner::resolve_first_wildcard_month() {
  // "?m": the months ending in m.
  if (!(availMonths = list(2))) return -1;
  const int units = monthPart[1] - '0';
  numMonths = 0;
  if (units != 0) availMonths[numMonths++] = units;
  if (units <= 2) availMonths[numMonths++] = 10 + units;
  return numMonths;
}

int DimeDateValues::WildcardScanner::resolve_second_wildcard_month() {
  // "0?" the months 1..9, "1?" 10..12.
  const bool teens = monthPart[0] == '1';
  const int first = teens ? 10 : 1;
  const int last = teens ? 12 : 9;
  if (!(availMonths = list(last - first + 1))) return -1;
  numMonths = 0;
  for (int m = first; m <= last; ++m) availMonths[numMonths++] = m;
  return numMonths;
}

int DimeDateValues::WildcardScanner::get_available_months() {
  if (!monthPart) return -1;
  monthPart = trim(monthPart);
  if (!*monthPart) return -1;
  // Length decides before the digit check, since the letters of a name would fail validate_month.
  if (std::strlen(monthPart) >= 3) return resolve_month_string();
  if (validate_month() < 0) return -1;
  if (!has_wild(monthPart)) return resolve_single_month();
  if (all_wild(monthPart)) return resolve_entire_month();
  if (monthPart[0] == '?') return resolve_first_wildcard_month();
  return resolve_second_wildcard_month();
}

// --- Years ---------------------------------------------------------------------------------------

int DimeDateValues::WildcardScanner::validate_year() const {
  return digits_or_wild(yearPart, 4) ? 0 : -1;
}

int DimeDateValues::WildcardScanner::resolve_single_year() {
  const int year = std::atoi(yearPart);
  // The limit applies to the number as typed, before expand_year.
  if (year > 3000) return -1;
  singleYear = expand_year(year);
  availYears = &singleYear;
  return numYears = 1;
}

int DimeDateValues::WildcardScanner::resolve_entire_year() {
  // Any year: the hundred years around now that two-digit years stand for.
  if (!(availYears = list(100))) return -1;
  for (int i = 0; i < 100; ++i) availYears[i] = 1931 + i;
  return numYears = 100;
}

// numYears counts the years kept, which can be fewer than the list has room for: "?50" takes ten
// steps but keeps nine years, 150 to 950, because 050 is below 100. A pattern like "0?5" keeps
// none and returns 0, which is not an error; scan_dates then has nothing to look up.
int DimeDateValues::WildcardScanner::resolve_wildcard_year() {
  YearWildcardResolver resolver(yearPart);
  if (resolver.init() < 0) return -1;
  if (!(availYears = list(resolver.numYears))) return -1;
  numYears = 0;
  for (int year; resolver.next(&year);)
    if (year >= 100) availYears[numYears++] = year;
  return numYears;
}

int DimeDateValues::WildcardScanner::get_available_years() {
  if (!yearPart) return -1;
  yearPart = trim(yearPart);
  if (validate_year() < 0) return -1;
  if (all_wild(yearPart)) return resolve_entire_year();
  if (has_wild(yearPart)) return resolve_wildcard_year();
  return resolve_single_year();
}

// --- Lookup --------------------------------------------------------------------------------------

int DimeDateValues::WildcardScanner::scan_dates(TeraResult* result) {
  for (int d = 0; d < numDays; ++d)
    for (int m = 0; m < numMonths; ++m)
      for (int y = 0; y < numYears; ++y)
        if (int rc = dateMethod->exact_query_internal(result, availDays[d], availMonths[m],
                                                      availYears[y]);
            rc < 0)
          return ACE_ERROR(
              "dateMethod->exact_query_internal(result, availDays[d], availMonths[m], "
              "availYears[y])",
              rc, -1);
  return 0;
}

int DimeDateValues::WildcardScanner::exact_wildcard(TeraResult* result) {
  TimerScope section("EXACT_WILDCARD");
  if (int rc = split_date(); rc < 0) return ACE_ERROR("split_date()", rc, -1);
  if (get_available_days() < 0) return ACE_ERROR("numDays = get_available_days()", -1, -1);
  if (get_available_months() < 0) return ACE_ERROR("numMonths = get_available_months()", -1, -1);
  if (get_available_years() < 0) return ACE_ERROR("numYears = get_available_years()", -1, -1);
  return scan_dates(result);
}

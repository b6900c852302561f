#include "kernel/dime/date/dime_date.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_input.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/ace/ace_str.h"
#include "kernel/tera/measure/tera_word.h"
#include "kernel/tera/measure/tera_word_option.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/score/tera_eval.h"
#include "kernel/tera/store/tera_reader.h"
#include "kernel/tera/text/tera_map_config.h"

const int DimeDateValues::kMonthOffset[13] = {0,   31,  60,  91,  121, 152, 182,
                                              213, 244, 274, 305, 335, 366};

const char* const DimeDateValues::short_month[13] = {
    "---", "JAN", "FEB", "MAR", "APR", "MAY", "JUN", "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
const char* const DimeDateValues::long_month[13] = {
    "---",  "January", "February",  "March",   "April",    "May",     "June",
    "July", "August",  "September", "October", "November", "December"};
const char* const DimeDateValues::short_month_de[13] = {
    "---", "JAN", "FEB", "MAR", "APR", "MAI", "JUN", "JUL", "AUG", "SEP", "OKT", "NOV", "DEZ"};
const char* const DimeDateValues::long_month_de[13] = {
    "---",  "Januar", "Februar",   "Marz",    "April",    "Mai",     "Juni",
    "Juli", "August", "September", "Oktober", "November", "Dezember"};

const char DimeDateValues::kMonthList[] =
    "1\tJANUAR\n1\tJANUARY\n1\tJAN\n"
    "2\tFEBRUAR\n2\tFEBRUARY\n2\tFEB\n"
    "3\tMARCH\n3\tMAR\n3\tMARZ\n"
    "4\tAPRIL\n4\tAPR\n"
    "5\tMAY\n5\tMAI\n"
    "6\tJUNE\n6\tJUN\n6\tJUNI\n"
    "7\tJULY\n7\tJUL\n7\tJULI\n"
    "8\tAUGUST\n8\tAUG\n"
    "9\tSEPTEMBER\n9\tSEP\n"
    "10\tOCTOBER\n10\tOCT\n10\tOKTOBER\n10\tOKT\n"
    "11\tNOVEMBER\n11\tNOV\n"
    "12\tDECEMBER\n12\tDEC\n12\tDEZEMBER\n12\tDEZ\n";

namespace {

constexpr const char* kModeNames[DimeDateValues::kNumModes] = {
    "SIMPLE",         "SHORT_EUR",     "SHORT_US",    "LONG_EUR",   "LONG_US",    "OFFICIAL_EUR",
    "OFFICIAL_US",    "SIMPLE_0",      "SHORT_EUR_0", "SHORT_US_0", "LONG_EUR_0", "LONG_US_0",
    "OFFICIAL_EUR_0", "OFFICIAL_US_0", "SHORT_DE",    "LONG_DE"};

// The spellings `read_time` knows without the month finder, by month.
struct Spelling {
  const char* text;
  int length;
  int month;
};
#define DIME_SPELLING(text, month) \
  { text, sizeof(text) - 1, month }
constexpr Spelling kSpellings[] = {
    DIME_SPELLING("JAN", 1),     DIME_SPELLING("Jan", 1),      DIME_SPELLING("Januar", 1),
    DIME_SPELLING("January", 1), DIME_SPELLING("FEB", 2),      DIME_SPELLING("Feb", 2),
    DIME_SPELLING("Februar", 2), DIME_SPELLING("February", 2), DIME_SPELLING("MAR", 3),
    DIME_SPELLING("Mar", 3),     DIME_SPELLING("March", 3),    DIME_SPELLING("Maerz", 3),
    DIME_SPELLING("APR", 4),     DIME_SPELLING("Apr", 4),      DIME_SPELLING("April", 4),
    DIME_SPELLING("MAY", 5),     DIME_SPELLING("May", 5),      DIME_SPELLING("MAI", 5),
    DIME_SPELLING("Mai", 5),     DIME_SPELLING("JUN", 6),      DIME_SPELLING("Jun", 6),
    DIME_SPELLING("June", 6),    DIME_SPELLING("Juni", 6),     DIME_SPELLING("JUL", 7),
    DIME_SPELLING("Jul", 7),     DIME_SPELLING("July", 7),     DIME_SPELLING("Juli", 7),
    DIME_SPELLING("AUG", 8),     DIME_SPELLING("Aug", 8),      DIME_SPELLING("August", 8),
    DIME_SPELLING("SEP", 9),     DIME_SPELLING("Sep", 9),      DIME_SPELLING("September", 9),
    DIME_SPELLING("OCT", 10),    DIME_SPELLING("OKT", 10),     DIME_SPELLING("Oct", 10),
    DIME_SPELLING("Okt", 10),    DIME_SPELLING("October", 10), DIME_SPELLING("Oktober", 10),
    DIME_SPELLING("NOV", 11),    DIME_SPELLING("Nov", 11),     DIME_SPELLING("November", 11),
    DIME_SPELLING("DEC", 12),    DIME_SPELLING("Dec", 12),     DIME_SPELLING("December", 12),
    DIME_SPELLING("DEZ", 12),    DIME_SPELLING("Dez", 12),     DIME_SPELLING("Dezember", 12),
};
#undef DIME_SPELLING

// What an item of a date form stands for.
enum Role : signed char { kNone, kDay, kMonth, kYear, kName, kSuffix };

struct Form {
  const char* format;  // null: the mode has no such form
  Role roles[4];
};

// Three-part forms of the modes 0..6 (7..13 are their twins). The year-first form of modes 0
// and 7 is the scan every mode makes first, so it needs no second run; the numbers-only forms
// of modes 5 and 6 are read by `read_time` itself from the number the year-first scan read
// first, and their rows say what that reads.
constexpr Form kThreePart[7] = {
    {nullptr, {}},
    {"%d %255s %d", {kDay, kName, kYear}},
    {"%255s %d %d", {kName, kDay, kYear}},
    {"%d. %255s %d", {kDay, kName, kYear}},
    {"%255s %d%31s %d", {kName, kDay, kSuffix, kYear}},
    {"%d.%d.%d", {kDay, kMonth, kYear}},
    {"%d/%d/%d", {kMonth, kDay, kYear}},
};
constexpr Form kTwoPart[7] = {
    {nullptr, {}},
    {"%255s %d", {kName, kYear}},
    {"%255s %d", {kName, kYear}},
    {"%255s %d", {kName, kYear}},
    {"%255s %d", {kName, kYear}},
    {"%d.%d", {kMonth, kYear}},
    {"%d/%d", {kMonth, kYear}},
};

// The white space of the C locale, as scanf skips it.
inline bool is_white(unsigned char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}
inline bool is_digit(unsigned char c) {
  return c >= '0' && c <= '9';
}

// A "%d" of at most `width` characters (0: no limit) after the white space: 1 read, 0 no
// number here, -1 the text ended first. Values beyond int saturate.
inline __attribute__((always_inline)) int read_number(const char*& p, int width, int* value) {
  while (is_white(static_cast<unsigned char>(*p))) ++p;
  if (!*p) return -1;
  const char* q = p;
  const char* limit = width > 0 ? p + width : nullptr;
  bool negative = false;
  if (*q == '+' || *q == '-') {
    negative = *q == '-';
    ++q;
  }
  long long v = 0;
  const char* digits = q;
  while ((!limit || q < limit) && is_digit(static_cast<unsigned char>(*q))) {
    if (v <= static_cast<long long>(INT_MAX) + 1) v = v * 10 + (*q - '0');
    ++q;
  }
  if (q == digits) return 0;
  if (negative) v = -v;
  *value = v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : static_cast<int>(v);
  p = q;
  return 1;
}

// Behind a number: up to `max` more numbers, each after the plain character `sep` (not
// skipping white space before it, as a format's plain character does not). How many were read.
int numbers_after(const char*& p, char sep, int* out, int max) {
  int n = 0;
  while (n < max && *p == sep) {
    const char* q = p + 1;
    if (read_number(q, 0, &out[n]) != 1) break;
    p = q;
    ++n;
  }
  return n;
}

// Parts as the forms read them; `name` is the month-name word of a form that has one.
struct Parts {
  int day;
  int month;
  int year;
  const char* name = nullptr;
  int name_length = 0;
};

void take(const Form& form, const DimeDateItem* items, int count, Parts* parts) {
  for (int i = 0; i < count; ++i) {
    switch (form.roles[i]) {
      case kDay:
        parts->day = items[i].number;
        break;
      case kMonth:
        parts->month = items[i].number;
        break;
      case kYear:
        parts->year = items[i].number;
        break;
      case kName:
        parts->name = items[i].word;
        parts->name_length = items[i].length;
        break;
      case kSuffix:
      case kNone:
        break;
    }
  }
}

// A non-negative number in decimal, at least `width` digits (zero-padded); behind the digits.
char* put_number(char* p, int value, int width) {
  char digits[12];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0);
  while (n < width) digits[n++] = '0';
  while (n > 0) *p++ = digits[--n];
  return p;
}

// The full-date forms of the numeric modes without printf, which the recall runs once per
// candidate: `first`, `sep`, `second`, `sep`, `third`; 0 for the other modes.
int print_numeric(int day, int month, int year, char* buffer, int mode) {
  int a, b, c, wa = 0, wb = 0;
  char sep;
  switch (mode) {
    case DimeDateValues::SIMPLE:
      a = year, b = month, c = day, sep = '-';
      break;
    case DimeDateValues::SIMPLE_0:
      a = year, b = month, c = day, sep = '-', wb = 2;
      break;
    case DimeDateValues::OFFICIAL_EUR:
      a = day, b = month, c = year, sep = '.';
      break;
    case DimeDateValues::OFFICIAL_US:
      a = month, b = day, c = year, sep = '/';
      break;
    case DimeDateValues::OFFICIAL_EUR_0:
      a = day, b = month, c = year, sep = '.', wa = wb = 2;
      break;
    case DimeDateValues::OFFICIAL_US_0:
      a = month, b = day, c = year, sep = '/', wa = wb = 2;
      break;
    default:
      return 0;
  }
  if (a < 0 || c < 0) return 0;
  // SIMPLE_0 pads month and day: the second and third numbers.
  const int wc = mode == DimeDateValues::SIMPLE_0 ? 2 : 0;
  char* p = put_number(buffer, a, wa);
  *p++ = sep;
  p = put_number(p, b, wb);
  *p++ = sep;
  p = put_number(p, c, wc);
  *p = 0;
  return static_cast<int>(p - buffer);
}

int refuse(int* day, int* month, int* year) {
  *day = *month = *year = -1;
  return 0;
}

}  // namespace

DimeDateValues::DimeDateValues() = default;
DimeDateValues::~DimeDateValues() = default;

// --- Codes ---------------------------------------------------------------------------------------

int DimeDateValues::expand_year(int year) {
  if (year < 30) return year + 2000;
  if (year < 100) return year + 1900;
  return year;
}

int DimeDateValues::make_time(int day, int month, int year) {
  if (month > 12) return 0;
  if (month >= 1 && day > 31) return 0;
  // Checked before the product: a wider year would reach the flag bits or the sign.
  if (year < INT_MIN + 2000) return 0;
  const int expanded = expand_year(year);
  if (expanded < 1 || expanded > kMaxYear) return 0;
  int code = expanded * 366;
  if (month < 1) return code | kYearPrecision;
  code += kMonthOffset[month - 1];
  if (day < 1) return code | kMonthPrecision;
  return code + day - 1;
}

void DimeDateValues::decompose(int code, int* year, int* month, int* day) {
  const int value = code & kDayNumberMask;
  const int rest = value % 366;
  int index = 11;
  while (kMonthOffset[index] > rest) --index;
  if (year) *year = value / 366;
  if (month) *month = index + 1;
  if (day) *day = rest - kMonthOffset[index] + 1;
}

// --- Reading
// ---------------------------------------------------------------------------------------

int DimeDateValues::scan_form(const char* text, const char* format, DimeDateItem* items) {
  const char* p = text ? text : "";
  int done = 0;
  // scanf gives EOF when the text ends before the first conversion, else the count so far.
  auto ended = [&done] { return done ? done : -1; };
  for (const char* f = format; *f; ++f) {
    const unsigned char fc = static_cast<unsigned char>(*f);
    if (is_white(fc)) {
      while (is_white(static_cast<unsigned char>(*p))) ++p;
      continue;
    }
    if (fc != '%') {
      if (!*p) return ended();
      if (*p != *f) return done;
      ++p;
      continue;
    }
    int width = 0;
    while (is_digit(static_cast<unsigned char>(f[1]))) width = width * 10 + (*++f - '0');
    ++f;
    if (*f == 'd') {
      int value = 0;
      const int rc = read_number(p, width, &value);
      if (rc < 0) return ended();
      if (rc == 0) return done;
      items[done++].number = value;
    } else if (*f == 's') {
      while (is_white(static_cast<unsigned char>(*p))) ++p;
      if (!*p) return ended();
      const char* start = p;
      while (*p && !is_white(static_cast<unsigned char>(*p))) ++p;
      const int length = static_cast<int>(p - start);
      // Where scanf would cut the word and read on behind the cut, the text is refused.
      if (width > 0 && length > width) return -2;
      items[done].word = start;
      items[done++].length = length;
    } else {
      return done;  // not a form this reader knows
    }
  }
  return done;
}

int DimeDateValues::month_of_spelling(const char* word, int length) {
  if (!word) return 0;
  for (const Spelling& s : kSpellings)
    if (s.length == length && std::memcmp(s.text, word, static_cast<size_t>(length)) == 0)
      return s.month;
  return 0;
}

int DimeDateValues::recall_month(const TeraEdit* finder, const char* word, int length,
                                 AceReporter* rep) {
  if (!finder || !word || length <= 0 || length > kMaxNameLength) return 0;
  char name[kMaxNameLength + 1];
  std::memcpy(name, word, static_cast<size_t>(length));
  name[length] = 0;
  TeraResult result(name, 190, 1, 0, nullptr);
  result.biggest_group = 10;
  if (finder->recall(&result, TeraEval::SEQ, TeraEval::MEAN, 0, 0,
                     TeraEval::NO_GLOB | TeraEval::TRANSPOSE, 100, rep) < 0)
    return 0;
  // The best candidate names the month (the list of a filled result runs lowest first, so it
  // is also the one visited last).
  const TeraCand* best = result.get_best_cand();
  const uint32_t* ids = nullptr;
  if (!best || best->get(&ids) < 1 || !ids) return 0;
  return ids[0] >= 1 && ids[0] <= 12 ? static_cast<int>(ids[0]) : 0;
}

int DimeDateValues::read_time(const char* text, int mode, const TeraEdit* finder, int* day,
                              int* month, int* year, AceReporter* rep) {
  if (!text) text = "";
  if (!text[0] || !text[1] || !text[2] || !text[3] || !text[4]) {
    // A year alone; four characters cannot overflow.
    const int value = static_cast<int>(std::strtol(text, nullptr, 10));
    *year = value;
    if (value == 0) return 0;
    *day = 0;
    *month = 0;
    return make_time(0, 0, value);
  }
  if (mode < 0 || mode >= kNumModes) return refuse(day, month, year);

  Parts parts{*day, *month, *year};
  // The numeric forms all start with the same "%d": it is read once, and the year-first scan
  // and the day- or month-first scans go on from behind it.
  const char* behind = text;
  int numbers[3] = {0, 0, 0};
  const int lead = read_number(behind, 0, &numbers[0]);
  const char* after_lead = behind;
  const int first = lead < 1 ? lead : 1 + numbers_after(behind, '-', numbers + 1, 2);
  if (first == 3) {
    *year = numbers[0];
    *month = numbers[1];
    *day = numbers[2];
    return make_time(*day, *month, *year);
  }

  bool matched = false;
  if (mode < 14) {
    const int base = mode % 7;
    if (base == 5 || base == 6) {
      // "%d.%d.%d" or "%d/%d/%d"; their two-part forms read the first two of the same numbers.
      const char* p = after_lead;
      int values[3] = {numbers[0], 0, 0};
      const int n = lead < 1 ? 0 : 1 + numbers_after(p, base == 5 ? '.' : '/', values + 1, 2);
      if (n == 3) {
        parts.day = values[base == 5 ? 0 : 1];
        parts.month = values[base == 5 ? 1 : 0];
        parts.year = values[2];
      } else if (n == 2) {
        parts.month = values[0];
        parts.year = values[1];
        parts.day = 0;
      } else {
        return refuse(day, month, year);
      }
      matched = true;
    } else if (const Form& three = kThreePart[base]; three.format) {
      DimeDateItem items[4];
      const int n = scan_form(text, three.format, items);
      if (n == -2) return refuse(day, month, year);
      if (n == 4 || (n == 3 && three.roles[3] == kNone)) {
        take(three, items, n, &parts);
        matched = true;
      } else if (n == 3 && three.roles[2] == kSuffix) {
        // "March 5 2001": the year went into the suffix word.
        const char* p = items[2].word;
        int value = 0;
        if (read_number(p, 0, &value) == 1) {
          take(three, items, 2, &parts);
          parts.year = value;
          matched = true;
        }
      }
      if (!matched) {
        const Form& two = kTwoPart[base];
        const int m = scan_form(text, two.format, items);
        if (m != 2) return refuse(day, month, year);
        take(two, items, 2, &parts);
        parts.day = 0;
        matched = true;
      }
    }
  }
  if (!matched) {
    // Modes without a two-part form of their own take the year-first scan's two numbers.
    if (first != 2) return refuse(day, month, year);
    parts.year = numbers[0];
    parts.month = numbers[1];
    if (mode < 14) parts.day = 0;
  }
  if (parts.name) {
    int m = month_of_spelling(parts.name, parts.name_length);
    if (m == 0) m = recall_month(finder, parts.name, parts.name_length, rep);
    parts.month = m;
    if (m == 0) parts.day = 0;
  }
  *day = parts.day;
  *month = parts.month;
  *year = parts.year;
  return make_time(parts.day, parts.month, parts.year);
}

int DimeDateValues::scan_time(const char* text, int mode, const TeraEdit* finder,
                              AceReporter* rep) {
  if (!text || !*text) return 0;
  int day = 0, month = -1, year = 0;
  return read_time(text, mode, finder, &day, &month, &year, rep);
}

// --- Printing
// --------------------------------------------------------------------------------------

const char* DimeDateValues::ordinal_suffix(int day) {
  static const char* const kSuffix[10] = {"th", "st", "nd", "rd", "th",
                                          "th", "th", "th", "th", "th"};
  if (day < 0) return "th";
  if (day % 100 >= 11 && day % 100 <= 13) return "th";
  return kSuffix[day % 10];
}

int DimeDateValues::print_date(int day, int month, int year, char* buffer, int mode) {
  buffer[0] = 0;
  if (mode < 0 || mode >= kNumModes || month < 0 || month > 12 || day < 0 || day > 31) return 0;
  int n = 0;
  if (month == 0) {
    n = std::snprintf(buffer, kPrintSize, "%d", year);
  } else if (day == 0) {
    switch (mode) {
      case SIMPLE:
        n = std::snprintf(buffer, kPrintSize, "%d-%d", year, month);
        break;
      case SHORT_EUR:
      case SHORT_US:
      case SHORT_EUR_0:
      case SHORT_US_0:
        n = std::snprintf(buffer, kPrintSize, "%s %d", short_month[month], year);
        break;
      case LONG_EUR:
      case LONG_US:
      case LONG_EUR_0:
      case LONG_US_0:
        n = std::snprintf(buffer, kPrintSize, "%s %d", long_month[month], year);
        break;
      case OFFICIAL_EUR:
        n = std::snprintf(buffer, kPrintSize, "%d.%d", month, year);
        break;
      case OFFICIAL_US:
        n = std::snprintf(buffer, kPrintSize, "%d/%d", month, year);
        break;
      case SIMPLE_0:
        n = std::snprintf(buffer, kPrintSize, "%d-%02d", year, month);
        break;
      case OFFICIAL_EUR_0:
        n = std::snprintf(buffer, kPrintSize, "%02d.%d", month, year);
        break;
      case OFFICIAL_US_0:
        n = std::snprintf(buffer, kPrintSize, "%02d/%d", month, year);
        break;
      default:
        return 0;  // SHORT_DE and LONG_DE have no month-precision form
    }
  } else {
    if (const int fast = print_numeric(day, month, year, buffer, mode)) return fast;
    const char* suffix = ordinal_suffix(day);
    switch (mode) {
      case SIMPLE:
        n = std::snprintf(buffer, kPrintSize, "%d-%d-%d", year, month, day);
        break;
      case SHORT_EUR:
        n = std::snprintf(buffer, kPrintSize, "%d %s %d", day, short_month[month], year);
        break;
      case SHORT_US:
        n = std::snprintf(buffer, kPrintSize, "%s %d %d", short_month[month], day, year);
        break;
      case LONG_EUR:
        n = std::snprintf(buffer, kPrintSize, "%d. %s %d", day, long_month[month], year);
        break;
      case LONG_US:
        n = std::snprintf(buffer, kPrintSize, "%s %d%s %d", long_month[month], day, suffix, year);
        break;
      case OFFICIAL_EUR:
        n = std::snprintf(buffer, kPrintSize, "%d.%d.%d", day, month, year);
        break;
      case OFFICIAL_US:
        n = std::snprintf(buffer, kPrintSize, "%d/%d/%d", month, day, year);
        break;
      case SIMPLE_0:
        n = std::snprintf(buffer, kPrintSize, "%d-%02d-%02d", year, month, day);
        break;
      case SHORT_EUR_0:
        n = std::snprintf(buffer, kPrintSize, "%02d %s %d", day, short_month[month], year);
        break;
      case SHORT_US_0:
        n = std::snprintf(buffer, kPrintSize, "%s %02d %d", short_month[month], day, year);
        break;
      case LONG_EUR_0:
        n = std::snprintf(buffer, kPrintSize, "%02d. %s %d", day, long_month[month], year);
        break;
      case LONG_US_0:
        n = std::snprintf(buffer, kPrintSize, "%s %02d%s %d", long_month[month], day, suffix, year);
        break;
      case OFFICIAL_EUR_0:
        n = std::snprintf(buffer, kPrintSize, "%02d.%02d.%d", day, month, year);
        break;
      case OFFICIAL_US_0:
        n = std::snprintf(buffer, kPrintSize, "%02d/%02d/%d", month, day, year);
        break;
      case SHORT_DE:
        n = std::snprintf(buffer, kPrintSize, "%d %s %d", day, short_month_de[month], year);
        break;
      case LONG_DE:
        n = std::snprintf(buffer, kPrintSize, "%d. %s %d", day, long_month_de[month], year);
        break;
      default:
        return 0;
    }
  }
  if (n < 0 || n >= kPrintSize) {
    buffer[0] = 0;
    return 0;
  }
  return n;
}

int DimeDateValues::print_time(int code, char* buffer, int mode) {
  const int value = code & kDayNumberMask;
  if (value == 0) return std::snprintf(buffer, kPrintSize, "---");
  if (code & kYearPrecision) return std::snprintf(buffer, kPrintSize, "%d", value / 366);
  int year, month, day;
  decompose(code, &year, &month, &day);
  if (code & kMonthPrecision) day = 0;
  return print_date(day, month, year, buffer, mode);
}

char* DimeDateValues::normalize(const char* text, int mode, const TeraEdit* finder,
                                AceAttach* arena, AceReporter* rep) {
  if (!text || !*text) return arena->attach("---");
  int day = 0, month = -1, year = 0;
  const int code = read_time(text, mode, finder, &day, &month, &year, rep);
  if (code == 0) return arena->attach("");
  char printed[kPrintSize];
  print_time(code, printed, mode);
  return arena->attach(printed);
}

// --- Mode names
// ------------------------------------------------------------------------------------

int DimeDateValues::get_date_format(const char* name) {
  if (!name) return SIMPLE;
  for (int i = 0; i < kNumModes; ++i)
    if (std::strcmp(name, kModeNames[i]) == 0) return i;
  return -1;
}

int DimeDateValues::parse_date_format(const char* name, AceReporter* rep) {
  const int mode = get_date_format(name);
  if (mode >= 0) return mode;
  std::string known;
  for (const char* n : kModeNames) {
    if (!known.empty()) known += ", ";
    known += n;
  }
  AceReporter* out = rep ? rep : AceReporter::use_default();
  out->printf("Unknown date mode '%s'; the modes are %s\n", name, known.c_str());
  return ACE_ERROR("mode = get_date_format(name)", mode, -1);
}

const char* DimeDateValues::get_date_format_name(int mode) {
  return mode >= 0 && mode < kNumModes ? kModeNames[mode] : nullptr;
}

// --- The method's own structures
// -------------------------------------------------------------------

int DimeDateValues::make_month_finder(AceReporter* rep) {
  // Month names are looked up in any case: the finder's map upper-cases single bytes.
  TeraMapConfig config("iso8859-1");
  config.set_tokens(nullptr);
  config.map_upper();
  std::unique_ptr<TeraMap> map(config.compile());
  if (!map) return ACE_ERROR("config.compile()", -1, -1);
  constexpr int kLines = 33;
  AceAttach arena;
  char* list = arena.attach(kMonthList);
  char* lines[kLines + 1];
  const int count = strsplit(list, '\n', lines, kLines + 1);
  // The list ends with a line end, so the last field is empty.
  AceArrayReader input(lines, count > kLines ? kLines : count);
  TeraStandardReader reader(&input, 10);
  const int entries = monthFinder.make(&reader, map.get(), 0, 0, 0, 0, rep, nullptr);
  if (entries < 0)
    return ACE_ERROR("monthFinder.make(&reader, map, 0, 0, 0, 0, rep, 0)", entries, -1);
  return entries;
}

int DimeDateValues::compile_prepare_map() {
  TeraMapConfig config("utf-8");
  config.set_tokens("0-9A-Z ");
  config.map_upper();
  config.deaccentuate();
  config.set_map(" ", "./;'-");
  std::unique_ptr<TeraMap> map(config.compile());
  if (!map) return ACE_ERROR("config.compile()", -1, -1);
  prepareMap.copy(map.get());
  return 0;
}

int DimeDateValues::scan_month_name(const char* name, AceReporter* rep) const {
  if (!name || !*name) return 0;
  TeraResult result(name, 255, 1, 0, nullptr);
  const int rc = monthFinder.recall(&result, TeraEval::EXACT, TeraEval::MAXIMUM, 0, 0,
                                    TeraEval::NO_GLOB, 100, rep);
  if (rc < 0)
    return ACE_ERROR(
        "monthFinder.recall(&month_result, TeraEval::EXACT, TeraEval::MAXIMUM, 0, 0, "
        "TeraEval::NO_GLOB, 100, rep)",
        rc, -1);
  const TeraCand* best = result.get_best_cand();
  const uint32_t* ids = nullptr;
  if (!best || best->get(&ids) < 1 || !ids) return 0;
  return ids[0] >= 1 && ids[0] <= 12 ? static_cast<int>(ids[0]) : 0;
}

namespace {

// The leading number of a text as strtol reads it, saturated to int.
int leading_number(const char* text) {
  const long value = std::strtol(text, nullptr, 10);
  return value > INT_MAX ? INT_MAX : value < INT_MIN ? INT_MIN : static_cast<int>(value);
}

bool accepted_year(int year) {
  return year < 100 || year >= 1900;
}

// A date of numbers only in the normalized text of `length` bytes: DDMMYYYY, a year alone (day
// and month 0), month and year (day 1), or day, month and year (a leading four-digit year
// swapped to the end). False for none of these.
bool numeric_date(char* norm, int length, int* day, int* month, int* year) {
  char* pieces[3];
  const int count = length == 0 ? 0 : strsplit(norm, ' ', pieces, 3);
  if (count == 1 && length == 8) {
    DimeDateItem items[3];
    if (DimeDateValues::scan_form(pieces[0], "%2d%2d%4d", items) != 3) return false;
    *day = items[0].number;
    *month = items[1].number;
    *year = items[2].number;
  } else if (count == 1 && length == 4) {
    *year = leading_number(pieces[0]);
    if (*year == 0) return false;
    *day = *month = 0;
  } else if (count == 2) {
    *month = leading_number(pieces[0]);
    *year = leading_number(pieces[1]);
    if (*month == 0 || *year == 0) return false;
    *day = 1;
  } else if (count == 3) {
    *day = leading_number(pieces[0]);
    *month = leading_number(pieces[1]);
    *year = leading_number(pieces[2]);
    if (*day == 0 || *month == 0 || *year == 0) return false;
    if (*day >= 1901) std::swap(*day, *year);
  } else {
    return false;
  }
  return true;
}

// Where the month name lies in `norm`: the longest candidate string of `months` that the
// text holds, at [*start, *end). False when the text holds none.
bool locate_month(const TeraResult& months, const TeraMap* map, const char* norm, int* start,
                  int* end) {
  int longest = -1;
  for (const TeraCandGroup& g : months.group_list()) {
    for (const TeraCand& c : g) {
      if (!c.string) continue;
      const int n = static_cast<int>(std::strlen(c.string));
      if (n <= longest) continue;
      TeraWord word(c.string, map, true);
      TeraWordResult located;
      if (word.localize(norm,
                        TeraWordOption::NO_GLOB | TeraWordOption::DELETE_PREFIX |
                            TeraWordOption::DELETE_SUFFIX,
                        &located) < 0)
        continue;
      longest = n;
      *start = located.delete_prefix;
      *end = located.delete_suffix;
    }
  }
  return longest >= 0;
}

// The day and year around the month name at [start, end) of the normalized text: the day
// before and the year after it, or both after it (apart, or glued as day and four-digit year;
// a year alone leaves the day -1). False when they do not read as a date.
bool day_and_year_around(char* norm, int length, int start, int end, int* day, int* year) {
  // Widen the name to the digits around it: the day or year may be glued to it.
  while (start > 0 && !is_digit(static_cast<unsigned char>(norm[start - 1]))) --start;
  while (end < length && !is_digit(static_cast<unsigned char>(norm[end]))) ++end;
  if (end >= length) return false;  // the name ends the text
  if (start > 0) {
    *day = leading_number(norm);
    if (*day < 1 || *day > 31) return false;
    *year = leading_number(norm + end);
    return *year != 0;
  }
  char* rest = norm + end;
  char* pieces[2];
  const int count = strsplit(rest, ' ', pieces, 2);
  if (count == 2) {
    *day = leading_number(pieces[0]);
    *year = leading_number(pieces[1]);
    return !(*day < 1 || *day > 31 || *year == 0);
  }
  const int n = static_cast<int>(std::strlen(pieces[0]));
  if (n >= 5) {
    *year = leading_number(pieces[0] + n - 4);
    pieces[0][n - 4] = 0;
    *day = leading_number(pieces[0]);
    return !(*day < 1 || *day > 31);
  }
  *year = leading_number(pieces[0]);
  *day = -1;
  return true;
}

}  // namespace

int DimeDateValues::approx_times(const char* text, int dates[2], AceReporter* rep) const {
  dates[0] = dates[1] = 0;
  if (!text || !*text) return -1;
  int day = -1, month = -1, year = -1;
  dates[0] = read_time(text, dateFormat, &monthFinder, &day, &month, &year, rep);
  if (year >= 0) {
    // Only a full date has a twin with day and month exchanged.
    if (dates[0] != 0 && day >= 1 && month >= 1) dates[1] = make_time(month, day, year);
    return 1;
  }
  dates[0] = 0;

  AceAttach arena;
  const char* mapped = prepareMap.normalize(text, true, &arena);
  if (!mapped) return 0;
  const int mapped_length = static_cast<int>(std::strlen(mapped));
  char* norm = static_cast<char*>(arena.alloc(mapped_length + 1));
  if (!norm) return ACE_ERROR("arena.alloc(length + 1)", -1, -1);
  const int length = strtrim(norm, mapped, 1, 1, 1, 0, ' ');

  TeraResult month_result(norm, 170, 2, 50, nullptr);
  month_result.biggest_group = 10;
  const int rc = monthFinder.recall(&month_result, TeraEval::COVER, TeraEval::LONG, 0, 0,
                                    TeraEval::TRANSPOSE | TeraEval::NO_GLOB, 100, rep);
  if (rc < 0)
    return ACE_ERROR(
        "monthFinder.recall(&month_result, TeraEval::COVER, TeraEval::LONG, 0, 0, "
        "TeraEval::TRANSPOSE | TeraEval::NO_GLOB, 100, rep)",
        rc, -1);

  const TeraCand* best = month_result.get_best_cand();
  const uint32_t* ids = nullptr;
  if (!best || best->get(&ids) < 1 || !ids) {
    // No month name: numbers only.
    if (!numeric_date(norm, length, &day, &month, &year)) return 0;
  } else {
    month = static_cast<int>(ids[0]);
    int start = -1, end = -1;
    if (!locate_month(month_result, &prepareMap, norm, &start, &end) || start < 0 || end < start ||
        end > length)
      return 0;
    if (!day_and_year_around(norm, length, start, end, &day, &year)) return 0;
  }
  if (month >= 0 && month <= 12 && day >= 0 && day <= 31 && accepted_year(year))
    dates[0] = make_time(day, month, year);
  if (day >= 1 && day <= 12 && month >= 1 && month <= 31 && accepted_year(year))
    dates[1] = make_time(month, day, year);
  return 1;
}

char* DimeDateValues::get_altstring_query(const char* text, int mode, const TeraEdit* finder,
                                          AceAttach* arena, AceReporter* rep) {
  if (!text || std::strlen(text) < 5) return nullptr;
  int day = 0, month = -1, year = 0;
  const int code = read_time(text, mode, finder, &day, &month, &year, rep);
  if (code == 0 || (code & (kMonthPrecision | kYearPrecision))) return nullptr;
  constexpr int kSize = 12;
  auto* alt = static_cast<char*>(arena->calloc(kSize));
  if (!alt) return ACE_ERROR("arena->calloc(12)", -1, nullptr);
  const int n = std::snprintf(alt, kSize, "%02d.%02d.%04d", month, day, year);
  if (n < 0 || n >= kSize)
    return ACE_ERROR("snprintf(alt_query, 12, \"%02d.%02d.%04d\", mon, day, year)", n, nullptr);
  return alt;
}

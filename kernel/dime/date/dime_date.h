#pragma once
// The value side of date fields: every stored and every queried date text meets here as one
// 32-bit date code, so the index, the recall and the evaluation of a date field all compare
// codes. A text is read in one of sixteen display modes (`read_time`), parts become a code and
// back (`make_time`, `decompose`), a code is printed in a mode (`print_time`), spelled-out
// month names are known from a built-in table and, misspelt, through the month finder (an
// error-tolerant index over a fixed month list), and a query is read leniently into a date
// and its day/month-switched twin (`approx_times`).
//
// Date code:
//   bits 0..27  day number = expanded year * 366 + kMonthOffset[month - 1] + (day - 1); every
//               year has 366 slots (29 February exists in every year), the month part is 0
//               when the month is unknown and the day part 0 when the day is unknown
//   bit 28      month precision: the day is unknown
//   bit 29      year precision: the month (and so the day) is unknown
//   bits 30, 31 always 0
// 0 means no date. The flags sit above the day number, so sorted codes hold all full dates,
// then all month-precision codes, then all year-precision codes.
//
// Two-digit years: a year below 30 (negatives too) becomes year + 2000, 30..99 year + 1900,
// any other is kept. A day up to 31 is taken in every month and runs into the next one
// (30 February is 1 March). An expanded year outside 1..kMaxYear has no code.
//
// The date method derives from `DimeDateValues`, owns the display mode, the month finder and
// the query map through it, and answers `exact_query_internal` from its index; the wildcard
// patterns of exact queries (`WildcardScanner`, dime_date_wildcard.h) enumerate their dates
// through that hook.
//
//   DimeDateValues::read_time("05.03.2001", DimeDateValues::OFFICIAL_EUR, nullptr, &d, &m, &y,
//                             reporter);   // 5 March 2001, d 5, m 3, y 2001
//   char text[DimeDateValues::kPrintSize];
//   DimeDateValues::print_time(code, text, DimeDateValues::LONG_US);   // "March 5th 2001"
//
// Everything here only reads shared state: any number of threads may read and print at once.

#include <cstdint>

#include "kernel/tera/index/tera_edit.h"
#include "kernel/tera/text/tera_map.h"

class AceAttach;
class AceReporter;
class TeraResult;

// One item read by a date form: a number, or a word of the text (not terminated).
struct DimeDateItem {
  int number = 0;
  const char* word = nullptr;
  int length = 0;
};

// Nothing throws but allocation; failures come back by value.
class DimeDateValues {
 public:
  // Display modes; 7..13 are the zero-padded twins of 0..6.
  enum Mode : int {
    SIMPLE = 0,
    SHORT_EUR = 1,
    SHORT_US = 2,
    LONG_EUR = 3,
    LONG_US = 4,
    OFFICIAL_EUR = 5,
    OFFICIAL_US = 6,
    SIMPLE_0 = 7,
    SHORT_EUR_0 = 8,
    SHORT_US_0 = 9,
    LONG_EUR_0 = 10,
    LONG_US_0 = 11,
    OFFICIAL_EUR_0 = 12,
    OFFICIAL_US_0 = 13,
    SHORT_DE = 14,
    LONG_DE = 15,
  };
  static constexpr int kNumModes = 16;

  static constexpr int32_t kMonthPrecision = 0x10000000;
  static constexpr int32_t kYearPrecision = 0x20000000;
  // The day number of a code: clears both precision flags, and the two top bits too, so that a
  // damaged code read from a file still splits into parts inside their ranges.
  static constexpr int32_t kDayNumberMask = 0x0fffffff;
  // The largest expanded year whose last slot still fits in bits 0..27.
  static constexpr int kMaxYear = 733429;
  // Bytes of every print buffer.
  static constexpr int kPrintSize = 128;
  // Longest month-name and ordinal-suffix words a text may hold; longer ones are refused.
  static constexpr int kMaxNameLength = 255;
  static constexpr int kMaxSuffixLength = 31;

  // Cumulative month starts of a leap year, 13 entries (the last is 366).
  static const int kMonthOffset[13];
  // Month names printed by the modes; entry 0 is "---".
  static const char* const short_month[13];
  static const char* const long_month[13];
  static const char* const short_month_de[13];
  static const char* const long_month_de[13];
  // The month finder's word list: 33 lines "month TAB NAME", names upper case.
  static const char kMonthList[];

  DimeDateValues();
  virtual ~DimeDateValues();
  DimeDateValues(const DimeDateValues&) = delete;
  DimeDateValues& operator=(const DimeDateValues&) = delete;

  // --- Codes -----------------------------------------------------------------------------------
  // The code of three parts: 0 for a month above 12, a day above 31 with a month of at least 1,
  // or an expanded year outside 1..kMaxYear. A month below 1 gives year precision, a day below 1
  // (with a month) month precision. Never negative.
  [[nodiscard]] static int make_time(int day, int month, int year);
  // Day number of a code split into the expanded year, the month 1..12 and the day 1..31 (a
  // month-precision code gives day 1, a year-precision one month 1 and day 1). Each output may
  // be null.
  static void decompose(int code, int* year, int* month, int* day);
  // A two-digit year expanded as above; other years unchanged.
  static int expand_year(int year);

  // --- Reading ---------------------------------------------------------------------------------
  // Reads a text as a date in a display mode; the code (0 for no date), the parts found left in
  // day, month and year. The caller preloads the parts (0 or -1 for the day, -1 for the month,
  // 0 or -1 for the year). A text of up to 4 characters is a year. Otherwise the text is read
  // year first ("%d-%d-%d"), then with the mode's three-part form, then with its two-part form;
  // when none reads, the parts are all -1 and the code is 0. A month name is taken from the
  // built-in spellings, else recalled in `finder` (may be null), else the date keeps its year
  // only. A month-name word above kMaxNameLength or a suffix above kMaxSuffixLength bytes refuses
  // the text (parts -1, code 0). Never reports; the numbers and built-in names allocate nothing.
  [[nodiscard]] static int read_time(const char* text, int mode, const TeraEdit* finder, int* day,
                                     int* month, int* year, AceReporter* rep);
  // 0 for a null or empty text, else read_time with the parts preloaded 0, -1, 0.
  [[nodiscard]] static int scan_time(const char* text, int mode, const TeraEdit* finder,
                                     AceReporter* rep);
  // Month 1..12 of a built-in spelling (exact, case-sensitive, the whole word), else 0.
  static int month_of_spelling(const char* word, int length);
  // Month of a word by the finder's tolerant recall (minimum 190, one candidate), 0 when none.
  static int recall_month(const TeraEdit* finder, const char* word, int length, AceReporter* rep);

  // Reads `text` as sscanf reads it with `format`, which holds "%d", "%Ns" (N the largest word),
  // white space (any run of white space, none included) and plain characters. The number of
  // items read into `items`; -1 when the text ends before the first item; -2 when a word is
  // longer than its N. A number beyond the int range reads as INT_MAX or INT_MIN.
  [[nodiscard]] static int scan_form(const char* text, const char* format, DimeDateItem* items);

  // --- Printing --------------------------------------------------------------------------------
  // Prints parts in a mode into a kPrintSize buffer: the year alone for month 0, the mode's
  // month-precision form for day 0, else its full form. The number of characters; 0 (empty
  // text) when the mode has no form for the precision or a part is out of range.
  static int print_date(int day, int month, int year, char* buffer, int mode);
  // Prints a code: "---" for no date, the year for year precision, else print_date.
  static int print_time(int code, char* buffer, int mode);
  // The text's date printed in the mode, in `arena`: "---" for a null or empty text, "" for a
  // text that is no date or a date the mode cannot print. Equal outputs mean the same date.
  [[nodiscard]] static char* normalize(const char* text, int mode, const TeraEdit* finder,
                                       AceAttach* arena, AceReporter* rep);
  // The ordinal suffix of a day: "st", "nd", "rd" by the last digit, "th" for 11, 12, 13.
  static const char* ordinal_suffix(int day);

  // --- Mode names ------------------------------------------------------------------------------
  // Mode of a name compared exactly; 0 (SIMPLE) for null, -1 for a name that is none of the
  // sixteen.
  [[nodiscard]] static int get_date_format(const char* name);
  // The same; an unknown name also reports the sixteen names and an error line.
  [[nodiscard]] static int parse_date_format(const char* name, AceReporter* rep);
  // Name of a mode; null outside 0..15.
  [[nodiscard]] static const char* get_date_format_name(int mode);

  // --- The method's own structures -------------------------------------------------------------
  // Builds the month finder from kMonthList over an ISO-8859-1 upper-casing map; the finder's
  // entry count (its slots), or -1.
  [[nodiscard]] int make_month_finder(AceReporter* rep);
  // Compiles the query map: UTF-8, tokens "0-9A-Z ", upper case, accents removed, "./;'-" read
  // as blanks. 0, or -1.
  [[nodiscard]] int compile_prepare_map();

  // Month of a name by an exact lookup in the month finder (any case): 1..12, 0 when it is no
  // month name, -1 when the lookup fails.
  [[nodiscard]] int scan_month_name(const char* name, AceReporter* rep) const;
  // Lenient reading of a query into dates[0] and its day/month-switched code dates[1] (0 when
  // there is none): -1 for a null or empty text or a failing month recall, 0 when nothing could
  // be read (both 0), 1 otherwise.
  [[nodiscard]] int approx_times(const char* text, int dates[2], AceReporter* rep) const;
  // The query with day and month exchanged as "%02d.%02d.%04d" in `arena`, for the string
  // search; null for a text of fewer than 5 characters, one that is no full date, or one whose
  // parts do not fit.
  [[nodiscard]] static char* get_altstring_query(const char* text, int mode, const TeraEdit* finder,
                                                 AceAttach* arena, AceReporter* rep);

  // Looks up one date exactly (the date method's index); the wildcard patterns call it for
  // every date they stand for. 0, or -1 on failure.
  [[nodiscard]] virtual int exact_query_internal(TeraResult* result, int day, int month,
                                                 int year) const = 0;

  class WildcardScanner;

  int dateFormat = SIMPLE;
  TeraEdit monthFinder;
  TeraMap prepareMap;
};

#pragma once
// Relative dates of the DATE method: phrases such as "yesterday" or "next week" that stand for
// a day counted from a process-wide reference day. A dates file gives, per line, the phrases
// ('|' between them), a TAB and one expression; an error-tolerant automaton over the phrases
// (the string scanner, each phrase carrying its 1-based line number) finds them in queries,
// and the expression of a found phrase becomes a time, or two for a range.
//
// Expressions: a calendar date Y-M-D, or a token between '<' and '>' (text before the '<' is
// ignored); a range is two of them separated by ';'.
//   <DAY+n> <WEEK-n>        n calendar days (weeks of 7) from the reference day
//   <MONTH+n> <YEAR-n>      n calendar months (12 n), the day of month cut to the month's length
//   <MON> .. <SUN>          the next day with that weekday, the reference day included
//   <NEXT=d> <NEXT=m-d>     the next day of month d (month m), the reference day included;
//                           no date when none comes within 8 years
//   <2024-01-01>            that day (as without the signs)
// Days are counted on the local calendar (tm_mday, mktime deciding daylight saving), so a
// result lands on the right day across daylight-saving changes; the clock time of the
// reference stays. An expression outside the language gives no date.
//
// The reference time is one atomic value for the process: 0 (the start) means "now" at every
// evaluation; one evaluation reads it once, so both ends of a range count from one day.
//
// Block (inside "DATE1"): the character map, the scanner ("AUTOC"), the expression count and
// the expressions as strings, the character map once more.

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "kernel/tera/index/tera_auto.h"
#include "kernel/tera/text/tera_map.h"

class AceFile;
class AceReporter;
class TeraCand;
class TeraResult;
class TeraScanGraph;

// Throws: save passes on what writing throws; the rest fails by value.
class DimeDateTransformation {
 public:
  // Copies the map and the file name; no phrases until `make` or `read`.
  DimeDateTransformation(const TeraMap* map, const char* file_name);
  DimeDateTransformation(const DimeDateTransformation&) = delete;
  DimeDateTransformation& operator=(const DimeDateTransformation&) = delete;

  // Reads the dates file and builds the scanner: 0, or -1 (unreadable file, failed build).
  [[nodiscard]] int make(AceReporter* rep);
  [[nodiscard]] int save(AceFile* file) const;
  // 0, or -1 leaving no phrases and no expressions.
  [[nodiscard]] int read(AceFile* file);

  // The phrases near the result's query (at most 3 edits), and those in a scan graph; 0 or -1.
  [[nodiscard]] int scan(TeraResult* result) const;
  [[nodiscard]] int detect(TeraScanGraph* graph) const;

  // The times of a found phrase: 0 (no expression), 1 (start), 2 (a range: start and end),
  // -1 for an expression that gives no date.
  [[nodiscard]] int read_time(const TeraCand* cand, time_t* start, time_t* end) const;
  // The same for an expression text, from the reference `ref` (0 or less: now).
  [[nodiscard]] static int eval_expression(const char* expression, time_t ref, time_t* start,
                                           time_t* end);
  // One expression (no ';') to a time from `ref`: 1, or -1 leaving `*time` unchanged.
  [[nodiscard]] static int parse_token(const char* expression, time_t ref, time_t* time);
  // A Y-M-D text (digits only, a real calendar day) to local midnight: 1, or -1.
  [[nodiscard]] static int parse_date(const char* text, time_t* time);
  // n calendar months later (n may be negative), the day cut to the new month: 1, or -1.
  [[nodiscard]] static int include_month_offset(int n, time_t* time);
  // n calendar days later, the clock time kept: 1, or -1.
  [[nodiscard]] static int include_day_offset(int n, time_t* time);
  // The expression of a found phrase, or null.
  [[nodiscard]] const char* get_trafo_string(const TeraCand* cand) const;

  static bool is_leap_year(int year);
  // Days of month 0..11 of `year`; 0 for a month outside.
  static int num_days_of_month(int month, int year);
  // 1 when every '%' of the format is followed by a conversion strftime knows, else 0.
  static int check_strftime(const char* format);

  // Sets the reference to local midnight of a day (year 1..9999, month 1..12, day 1..31); a day
  // past the end of its month carries into the next, as mktime carries it (30 February 2024 is
  // 1 March). 0, or -1 with the reference unchanged.
  [[nodiscard]] static int set_reference_date(int day, int month, int year);
  // The reference time as set (0: now), and setting it directly (0 or less: now again).
  static time_t reference_time();
  static void set_reference_time(time_t t);
  // The local calendar day of a time as a date code; 0 when the time has no local day.
  static int code_of_time(time_t t);

  // Offsets beyond this many units are refused.
  static constexpr int kMaxOffset = 100000;
  // NEXT gives up once the local year is more than this after the start.
  static constexpr int kNextYears = 8;

  const std::string& file_name() const { return fileName; }
  int count() const { return static_cast<int>(expressions.size()); }
  const std::vector<std::string>& expression_list() const { return expressions; }
  const TeraAuto& string_scanner() const { return stringScanner; }
  const TeraMap& map() const { return mapConfig; }

 private:
  [[nodiscard]] int read_block(AceFile* file);

  std::string fileName;
  std::vector<std::string> expressions;  // entry i belongs to line i + 1
  TeraMap mapConfig;
  TeraAuto stringScanner;
};

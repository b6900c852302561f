/*
 * Turns phrases into times in two stages. `make` or `read` fills a string scanner, whose entries
 * carry a line number, and a parallel list of expressions; a candidate found by `scan` or `detect`
 * then leads through its number to an expression, which `read_time` evaluates against the
 * process-wide reference. Evaluation works on broken-down local time and goes back through mktime,
 * so steps are calendar steps and not fixed counts of seconds. The scanner and the expression list
 * must always come from the same source, since only the line number ties them together.
 */
#include "kernel/dime/date/dime_date_trafo.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <utility>

#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_file.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/dime/date/dime_date.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/scan/tera_scan_graph.h"
#include "kernel/tera/score/tera_eval.h"
#include "kernel/tera/store/tera_reader.h"

namespace {

// Shared by all instances in the process. Zero is reserved for "use the current time", so the
// epoch itself can't be a reference.
std::atomic<int64_t> g_reference{0};

// The aliases of the dates file, one entry each with its line number, in file order.
class StringsReader : public TeraReader {
 public:
  // Several aliases may carry the same line number; that is how all phrases of one line reach one
  // expression.
  struct Alias {
    std::string text;
    uint32_t line;
  };
  explicit StringsReader(std::vector<Alias> aliases) : aliases_(std::move(aliases)) {}
  // Hands out one alias per call and returns 0 once they are used up. The text pointer stays valid
  // as long as the reader does, because the vector isn't changed after construction.
  int get_line(const char** s, uint32_t* id, long long* pos) override {
    if (next_ >= aliases_.size()) return 0;
    *s = aliases_[next_].text.c_str();
    *id = aliases_[next_].line;
    *pos = static_cast<long long>(next_++);
    return 1;
  }
  int rewind() override {
    next_ = 0;
    return 0;
  }
  long long get_estimate() override { return static_cast<long long>(aliases_.size()); }

 private:
  std::vector<Alias> aliases_;
  size_t next_ = 0;
};

// Fails when the time's year can't be represented in a `struct tm`; callers then give no date.
bool local_of(time_t t, struct tm* out) {
  return localtime_r(&t, out) != nullptr;
}

// mktime with the daylight-saving flag left to the zone's rules.
bool make_local(struct tm* tm, time_t* out) {
  // -1 makes mktime work out daylight saving for the new date. Keeping the flag of the old date
  // would shift the clock by an hour when a step crosses a changeover.
  tm->tm_isdst = -1;
  // Cleared first because a successful mktime need not reset it, and a stale error would make a
  // valid -1 look like a failure.
  errno = 0;
  const time_t t = mktime(tm);
  // -1 is also one second before the epoch; mktime then leaves errno alone.
  if (t == static_cast<time_t>(-1) && errno != 0) return false;
  *out = t;
  return true;
}

// A whole signed decimal number within ±limit in [begin, end).
bool read_number(const char* begin, const char* end, bool with_sign, long limit, long* out) {
  const char* p = begin;
  bool negative = false;
  if (with_sign) {
    // With `with_sign` the sign is mandatory, so "+3" and "-3" pass and "3" is refused.
    if (p == end || (*p != '+' && *p != '-')) return false;
    negative = *p++ == '-';
  }
  // An empty range, or a sign with no digits after it, is not a number.
  if (p == end) return false;
  long v = 0;
  for (; p < end; ++p) {
    if (*p < '0' || *p > '9') return false;
    v = v * 10 + (*p - '0');
    // Testing after each digit also prevents overflow: with a limit of 100000, the largest value
    // formed before refusal is 1000009, however long the text is.
    if (v > limit) return false;
  }
  *out = negative ? -v : v;
  return true;
}

time_t now_or(time_t ref) {
  return ref > 0 ? ref : time(nullptr);
}

// Line ends are cut only at the back, blanks and tabs at both sides.
std::string trimmed(const char* text) {
  const char* b = text;
  const char* e = text + std::strlen(text);
  while (b < e && (*b == ' ' || *b == '\t')) ++b;
  while (e > b && (e[-1] == ' ' || e[-1] == '\t' || e[-1] == '\r' || e[-1] == '\n')) --e;
  return std::string(b, e);
}

}  // namespace

DimeDateTransformation::DimeDateTransformation(const TeraMap* map, const char* file_name)
    : fileName(file_name ? file_name : ""), mapConfig(map), stringScanner(map) {}

// --- Reference time -----------------------------------------------------------------------------

time_t DimeDateTransformation::reference_time() {
  return static_cast<time_t>(g_reference.load(std::memory_order_acquire));
}

void DimeDateTransformation::set_reference_time(time_t t) {
  g_reference.store(t > 0 ? static_cast<int64_t>(t) : 0, std::memory_order_release);
}

int DimeDateTransformation::set_reference_date(int day, int month, int year) {
  // Days 29 to 31 of a shorter month are left to mktime, which carries them.
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > 31) return -1;
  // Zeroed hours, minutes and seconds make this local midnight.
  struct tm tm = {};
  tm.tm_mday = day;
  tm.tm_mon = month - 1;
  tm.tm_year = year - 1900;
  time_t t;
  // A time of 0 or less is refused because storing it would mean "now"; days before the epoch
  // therefore can't be the reference.
  if (!make_local(&tm, &t) || t <= 0) return -1;
  set_reference_time(t);
  return 0;
}

int DimeDateTransformation::code_of_time(time_t t) {
  struct tm tm;
  if (!local_of(t, &tm)) return 0;
  // `struct tm` counts months from 0 and years from 1900; the date code takes the ordinary
  // numbers.
  return DimeDateValues::make_time(tm.tm_mday, tm.tm_mon + 1, tm.tm_year + 1900);
}

// --- Calendar -----------------------------------------------------------------------------------

bool DimeDateTransformation::is_leap_year(int year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int DimeDateTransformation::num_days_of_month(int month, int year) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Months count from 0 here, as in `struct tm`, so callers with a 1-based month subtract 1 first.
  if (month < 0 || month > 11) return 0;
  return month == 1 && is_leap_year(year) ? 29 : kDays[month];
}

int DimeDateTransformation::check_strftime(const char* format) {
  static const char kAccepted[] = "%ABCDFGHIMRSTUVWXYZabcdeghjmnprtuwxyz";
  if (!format) return 0;
  for (const char* p = format; *p; ++p) {
    if (*p != '%') continue;
    // Stepping onto the conversion letter makes "%%" one unit, so its second sign doesn't start
    // another conversion.
    ++p;
    // The end of the text is tested before strchr, which would otherwise find the terminating zero
    // in the list and accept a format such as "100%".
    if (!*p || !std::strchr(kAccepted, *p)) return 0;
  }
  return 1;
}

int DimeDateTransformation::include_day_offset(int n, time_t* time) {
  struct tm tm;
  if (!local_of(*time, &tm)) return -1;
  // The day may leave its month, even go negative; mktime normalises it. 31 January plus 1 becomes
  // day 32, which is 1 February.
  tm.tm_mday += n;
  return make_local(&tm, time) ? 1 : -1;
}

int DimeDateTransformation::include_month_offset(int n, time_t* time) {
  struct tm tm;
  if (!local_of(*time, &tm)) return -1;
  // Counts months from year 0 so that one addition handles year changes. January 2024 minus 2
  // gives 2024 * 12 + 0 - 2 = 24286, which splits into year 2023 and month 10, November. The wide
  // type keeps the sum from overflowing.
  const long long months = (static_cast<long long>(tm.tm_year) + 1900) * 12 + tm.tm_mon + n;
  long long year = months / 12;
  long long month = months % 12;
  // C++ division rounds towards zero, so a negative total leaves a negative remainder; this turns
  // it into month 0..11 of the year before.
  if (month < 0) {
    month += 12;
    --year;
  }
  if (year < 1 || year > 9999) return -1;
  const int length = num_days_of_month(static_cast<int>(month), static_cast<int>(year));
  // Must happen before mktime, which would carry the excess: 31 January 2024 plus one month is to
  // be 29 February, not 2 March.
  if (tm.tm_mday > length) tm.tm_mday = length;
  tm.tm_year = static_cast<int>(year) - 1900;
  tm.tm_mon = static_cast<int>(month);
  return make_local(&tm, time) ? 1 : -1;
}

int DimeDateTransformation::parse_date(const char* text, time_t* time) {
  if (!text) return -1;
  const std::string s = trimmed(text);
  long parts[3];
  size_t at = 0;
  for (int k = 0; k < 3; ++k) {
    // The last part runs to the end of the text, so a third dash lands inside it and fails as a
    // non-digit. Leading zeros are optional: "2024-1-5" and "2024-01-05" are the same day.
    const size_t dash = k < 2 ? s.find('-', at) : s.size();
    if (dash == std::string::npos) return -1;
    if (!read_number(s.data() + at, s.data() + dash, false, 99999, &parts[k])) return -1;
    at = dash + 1;
  }
  const long year = parts[0], month = parts[1], day = parts[2];
  // The day is held against the real month length, so 2023-02-29 is refused here instead of being
  // carried into March by mktime.
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 ||
      day > num_days_of_month(static_cast<int>(month) - 1, static_cast<int>(year)))
    return -1;
  struct tm tm = {};
  tm.tm_mday = static_cast<int>(day);
  tm.tm_mon = static_cast<int>(month) - 1;
  tm.tm_year = static_cast<int>(year) - 1900;
  time_t t;
  if (!make_local(&tm, &t)) return -1;
  *time = t;
  return 1;
}

// Splits the token into a unit and an optional signed offset or '=' value, checks the numbers,
// then moves a copy of the reference. `*time` is written only at the end, so failures leave it
// alone.
int DimeDateTransformation::parse_token(const char* expression, time_t ref, time_t* time) {
  if (!expression) return -1;
  const char* open = std::strchr(expression, '<');
  // Text without a '<' can only be a plain calendar date, which doesn't depend on the reference.
  if (!open) return parse_date(expression, time);
  const char* token = open + 1;
  const char* close = std::strchr(token, '>');
  if (!close) return -1;
  const char* unit_end = token;
  while (unit_end < close && *unit_end != '-' && *unit_end != '+' && *unit_end != '=') ++unit_end;
  const std::string unit(token, unit_end);
  // A calendar date between the signs.
  if (!unit.empty() && unit.find_first_not_of("0123456789") == std::string::npos &&
      unit_end < close && *unit_end == '-')
    return parse_date(std::string(token, close).c_str(), time);

  // Stays 0 for a token without an offset, so "<DAY>" is the reference day itself.
  long n = 0;
  long value_month = 0, value_day = 0;
  const bool has_value = unit_end < close && *unit_end == '=';
  if (unit_end < close && !has_value) {
    // The range starts at the sign, so "<DAY+3>" hands "+3" to `read_number`.
    if (!read_number(unit_end, close, true, kMaxOffset, &n)) return -1;
  } else if (has_value) {
    // "<NEXT=12-24>" gives month 12 and day 24. "<NEXT=13>" has no dash and leaves the month at 0,
    // which stands for any month.
    const char* v = unit_end + 1;
    const char* dash =
        static_cast<const char*>(std::memchr(v, '-', static_cast<size_t>(close - v)));
    if (dash) {
      if (!read_number(v, dash, false, 12, &value_month) || value_month < 1) return -1;
      v = dash + 1;
    }
    if (!read_number(v, close, false, 31, &value_day) || value_day < 1) return -1;
  }

  static const char* const kWeekdays[7] = {"SUN", "MON", "TUE", "WED", "THU", "FRI", "SAT"};
  time_t t = now_or(ref);
  struct tm tm;
  if (!local_of(t, &tm)) return -1;
  int rc = 1;
  if (unit == "NEXT") {
    if (!has_value) return -1;
    // The walk is on the calendar, the reference's clock time kept: a day on the way whose
    // clock time the zone skips must not move the clock of the days after it. Only the day
    // found becomes a time.
    const int start_year = tm.tm_year;
    bool moved = false;
    for (;;) {
      // Ends the walk for days that never come, such as "<NEXT=2-30>". Eight years are enough for
      // 29 February even across 2100, which is no leap year: from March 2096 the next one is in
      // 2104.
      if (tm.tm_year - start_year > kNextYears) return -1;
      if (tm.tm_mday == value_day && (value_month == 0 || tm.tm_mon + 1 == value_month)) break;
      // Towards a month more than one ahead, four weeks at a time never skip a day of it.
      int step = 1;
      if (value_month != 0) {
        // Months still to go, wrapping at the year's end: from November (10) to February (1) it is
        // (1 - 10 + 12) % 12 = 3. At 1 or 0 the walk goes day by day, since 28 days could jump
        // over the wanted day.
        const int ahead = ((static_cast<int>(value_month) - 1) - tm.tm_mon + 12) % 12;
        if (ahead > 1) step = 28;
      }
      tm.tm_mday += step;
      moved = true;
      // Carries surplus days by hand, as this walk doesn't call mktime on the way. The length is
      // looked up again for each month passed, and December rolls over into the next year.
      for (int length; tm.tm_mday > (length = num_days_of_month(tm.tm_mon, tm.tm_year + 1900));) {
        tm.tm_mday -= length;
        if (++tm.tm_mon > 11) {
          tm.tm_mon = 0;
          ++tm.tm_year;
        }
      }
    }
    // When the reference day already matches, `t` is still the reference and needs no conversion.
    if (moved && !make_local(&tm, &t)) return -1;
  } else if (has_value) {
    // A value means nothing to the other units: refused rather than ignored.
    return -1;
  } else if (unit == "DAY") {
    rc = include_day_offset(static_cast<int>(n), &t);
  } else if (unit == "WEEK") {
    // `n` is within ±`kMaxOffset`, so the products with 7 and 12 fit an int.
    rc = include_day_offset(static_cast<int>(n) * 7, &t);
  } else if (unit == "MONTH") {
    rc = include_month_offset(static_cast<int>(n), &t);
  } else if (unit == "YEAR") {
    rc = include_month_offset(static_cast<int>(n) * 12, &t);
  } else {
    // The step is the distance forward in the week, 0 to 6. From a Wednesday (3), FRI (5) gives 2,
    // MON (1) gives (1 - 3 + 7) % 7 = 5, and WED gives 0, the reference day.
    int code = -1;
    for (int k = 0; k < 7; ++k)
      if (unit == kWeekdays[k]) code = k;
    if (code < 0) return -1;
    // Offsets after a weekday are ignored.
    rc = include_day_offset((code - tm.tm_wday + 7) % 7, &t);
  }
  if (rc < 0) return -1;
  *time = t;
  return 1;
}

int DimeDateTransformation::eval_expression(const char* expression, time_t ref, time_t* start,
                                            time_t* end) {
  if (!expression) return 0;
  const char* semi = std::strchr(expression, ';');
  const std::string first = semi ? std::string(expression, semi) : std::string(expression);
  time_t a, b;
  // Both ends are parsed into locals first, so a range with a bad second half leaves `*start`
  // untouched too. `*end` is written only when 2 is returned.
  if (parse_token(first.c_str(), ref, &a) < 0) return -1;
  if (!semi) {
    *start = a;
    return 1;
  }
  if (parse_token(semi + 1, ref, &b) < 0) return -1;
  *start = a;
  *end = b;
  return 2;
}

// --- Phrases ------------------------------------------------------------------------------------

const char* DimeDateTransformation::get_trafo_string(const TeraCand* cand) const {
  if (!cand) return nullptr;
  const uint32_t* ids = nullptr;
  if (cand->get(&ids) < 1 || !ids) return nullptr;
  const uint32_t line = ids[0];
  // Line numbers start at 1. A number outside the list gives null and no access past its end. The
  // pointer returned below lasts only until `make` or `read` replaces the list.
  if (line == 0 || line > expressions.size()) return nullptr;
  return expressions[line - 1].c_str();
}

int DimeDateTransformation::read_time(const TeraCand* cand, time_t* start, time_t* end) const {
  const char* expression = get_trafo_string(cand);
  if (!expression) return 0;
  // One read of the reference for both ends.
  const int rc = eval_expression(expression, reference_time(), start, end);
  if (rc < 0) return ACE_ERROR("parse_token(trafo_string, from)", -1, -1);
  return rc;
}

int DimeDateTransformation::make(AceReporter* rep) {
  std::ifstream in(fileName, std::ios::binary);
  if (!in) return ACE_ERROR("dates file opened", -1, -1);
  std::vector<StringsReader::Alias> aliases;
  std::vector<std::string> made;
  std::string line;
  while (std::getline(in, line)) {
    const size_t tab = line.find('\t');
    // Lines without a TAB are skipped and take no number.
    if (tab == std::string::npos) continue;
    std::string expression = line.substr(tab + 1);
    while (!expression.empty() && (expression.back() == '\r' || expression.back() == '\n'))
      expression.pop_back();
    // The number this line's expression will have once pushed. It is fixed beforehand because the
    // aliases are stored first.
    const uint32_t number = static_cast<uint32_t>(made.size() + 1);
    bool any = false;
    // Walks the phrases before the TAB. For "a|b" with the TAB at 3, the first pass takes "a" up
    // to the bar at 1, the second starts at 2, finds no bar and takes "b" up to 3; `at` becomes 4
    // and the loop ends.
    for (size_t at = 0; at <= tab;) {
      size_t bar = line.find('|', at);
      // A '|' behind the TAB belongs to the expression, so the phrase is ended at the TAB.
      if (bar == std::string::npos || bar > tab) bar = tab;
      // Empty phrases, as in "a||b", are dropped.
      if (bar > at) {
        aliases.push_back({line.substr(at, bar - at), number});
        any = true;
      }
      at = bar + 1;
    }
    // A line without a phrase adds no expression, so line numbers stay those of the phrases.
    if (!any) continue;
    made.push_back(std::move(expression));
  }
  // getline also stops at the normal end of the file; only `bad` tells a real read error from
  // that.
  if (in.bad()) return ACE_ERROR("dates file read", -1, -1);
  StringsReader reader(std::move(aliases));
  if (stringScanner.make(&reader, &mapConfig, 100, 0, rep, nullptr, nullptr) < 0)
    return ACE_ERROR("stringScanner.make(reader, &mapConfig, 100, 0, rep)", -1, -1);
  // Stored only after the scanner is built, so its line numbers index this list.
  expressions = std::move(made);
  return 0;
}

int DimeDateTransformation::scan(TeraResult* result) const {
  // The 3 is the greatest number of edits between the query and a phrase.
  if (stringScanner.recall(result, TeraEval::LEVENSHTEIN, TeraEval::REDUNDANT, TeraEval::TRANSPOSE,
                           3, 0, nullptr, 50) < 0)
    return ACE_ERROR(
        "stringScanner.recall(result, TeraEval::LEVENSHTEIN, TeraEval::REDUNDANT, "
        "TeraEval::TRANSPOSE, 3, 0, nullptr)",
        -1, -1);
  return 0;
}

int DimeDateTransformation::detect(TeraScanGraph* graph) const {
  if (stringScanner.scan(graph, TeraEval::REDUNDANT, 0, 3, 50, static_cast<const char*>(nullptr),
                         nullptr) < 0)
    return ACE_ERROR("stringScanner.scan(graph, TeraEval::REDUNDANT, 0, 3)", -1, -1);
  return 0;
}

// --- Block --------------------------------------------------------------------------------------

int DimeDateTransformation::save(AceFile* file) const {
  // The order here is the block format and must match `read_block` step for step, the second copy
  // of the map at the end included.
  if (mapConfig.save(file) < 0) return ACE_ERROR("mapConfig.save(file)", -1, -1);
  if (stringScanner.save(file) < 0) return ACE_ERROR("stringScanner.save(file)", -1, -1);
  file->put_int(static_cast<int>(expressions.size()));
  for (const std::string& e : expressions) file->put_string(e.c_str());
  if (mapConfig.save(file) < 0) return ACE_ERROR("mapConfig.save(file)", -1, -1);
  return 0;
}

int DimeDateTransformation::read(AceFile* file) {
  int rc;
  // Reading past the end of the file throws; it is turned into -1 here so that `read` fails by
  // value.
  try {
    rc = read_block(file);
  } catch (const AceException&) {
    rc = ACE_ERROR("dateTrafo block within the file", -1, -1);
  }
  if (rc < 0) {
    // Both are emptied together: a scanner without its expressions, or the reverse, would leave
    // line numbers that lead nowhere.
    expressions.clear();
    stringScanner.clean();
  }
  return rc;
}

int DimeDateTransformation::read_block(AceFile* file) {
  if (mapConfig.read(file) < 0) return ACE_ERROR("mapConfig.read(file)", -1, -1);
  if (stringScanner.read(file) < 0) return ACE_ERROR("stringScanner.read(file)", -1, -1);
  const int32_t count = file->get_int();
  // Every string takes at least its 4-byte length.
  const int64_t left = file->get_size() - file->get_position();
  // Tested before the reserve, so a damaged count can't request a huge allocation. A count of 1000
  // needs at least 4000 bytes left; the product is taken in 64 bits so it can't wrap.
  if (count < 0 || static_cast<int64_t>(count) * 4 > left)
    return ACE_ERROR("expression count within the file", count, -1);
  std::vector<std::string> read;
  read.reserve(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    // A fresh arena per string; the text is copied into `read` before the arena goes out of scope.
    AceAttach arena;
    const char* s = file->get_string(&arena);
    // A null string is kept as an empty one, because dropping it would shift the line numbers of
    // all that follow.
    read.emplace_back(s ? s : "");
  }
  // The trailing copy has to be consumed even though the map was read above, or the file position
  // would be wrong for whatever comes next.
  if (mapConfig.read(file) < 0) return ACE_ERROR("mapConfig.read(file)", -1, -1);
  expressions = std::move(read);
  return 0;
}

#pragma once
// Date values with their month finder and query map built, standing in for the date method:
// its exact lookup records every (day, month, year) it is asked for instead of searching an
// index, so the wildcard patterns can be checked without one.

#include <cstdlib>
#include <ctime>
#include <string>
#include <tuple>
#include <vector>

#include "kernel/dime/date/dime_date.h"

namespace date_test {

using Triple = std::tuple<int, int, int>;

class RecordingDates : public DimeDateValues {
 public:
  explicit RecordingDates(int mode = SIMPLE) {
    dateFormat = mode;
    built = make_month_finder(nullptr) > 0 && compile_prepare_map() == 0;
  }
  int exact_query_internal(TeraResult*, int day, int month, int year) const override {
    asked.emplace_back(day, month, year);
    return fail_lookups ? -1 : 0;
  }

  bool built = false;
  bool fail_lookups = false;
  mutable std::vector<Triple> asked;
};

// The code of a date written as parts, for readable expectations.
inline int code_of(int day, int month, int year) {
  return DimeDateValues::make_time(day, month, year);
}

inline std::string printed(int code, int mode) {
  char buffer[DimeDateValues::kPrintSize];
  DimeDateValues::print_time(code, buffer, mode);
  return buffer;
}

// The local time zone set for a scope (setenv + tzset), the previous one restored after it.
class ScopedZone {
 public:
  explicit ScopedZone(const char* zone) {
    const char* old = std::getenv("TZ");
    had_ = old != nullptr;
    if (had_) old_ = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ScopedZone() {
    if (had_)
      setenv("TZ", old_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  ScopedZone(const ScopedZone&) = delete;
  ScopedZone& operator=(const ScopedZone&) = delete;

 private:
  bool had_ = false;
  std::string old_;
};

// The zones every calendar test runs under: no offset, and one with daylight saving (second
// Sunday of March to first Sunday of November, as POSIX rules need no zone database).
inline const char* const kZones[] = {"UTC0", "XST5XDT,M3.2.0,M11.1.0"};

// Local time of a calendar day and clock time, daylight saving as the zone decides.
inline time_t local_time(int year, int month, int day, int hour = 0, int minute = 0) {
  struct tm tm = {};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_isdst = -1;
  return mktime(&tm);
}

}  // namespace date_test

#pragma once
// Date values with their month finder and query map built, standing in for the date method:
// its exact lookup records every (day, month, year) it is asked for instead of searching an
// index, so the wildcard patterns can be checked without one.

#include <string>
#include <tuple>
#include <vector>

#include "kernel/dime/dime_date.h"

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

}  // namespace date_test

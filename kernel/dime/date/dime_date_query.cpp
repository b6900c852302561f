/*
 * Scores texts and record ids against a query's date or range, from 0 to 255. A text goes through
 * the method's `read_value` and a record id through its `get_date`; in the date and range queries
 * both then lose their precision flags and meet in one `score`, so either path rates a date alike.
 * The last two classes combine other queries, own a reference on each and release it when
 * destroyed.
 */
#include "kernel/dime/date/dime_date_query.h"

#include <algorithm>

#include "kernel/dime/date/dime_date_method.h"

namespace {

// A text's code with the flags stripped; 0 or less for none.
int value_of(const char* text, const DimeDateMethod* method) {
  if (!text || !*text) return 0;
  int day = 0, month = -1, year = 0;
  return method->read_value(text, &day, &month, &year, nullptr) & DimeDateValues::kDayNumberMask;
}

}  // namespace

// --- DateExact -----------------------------------------------------------------------------------

DateExact::DateExact(const char* query, const DimeDateMethod* method) : method_(method) {
  if (!query || !*query) return;
  int day = 0, month = -1, year = 0;
  const int code = method->read_value(query, &day, &month, &year, nullptr);
  char printed[DimeDateValues::kPrintSize];
  // A date the mode cannot print has no text to compare: it matches nothing.
  if (code != 0 && DimeDateValues::print_time(code, printed, method->dateFormat) > 0) code_ = code;
}

int DateExact::compare(const char* text) const {
  if (code_ == 0 || !text || !*text) return 0;
  int day = 0, month = -1, year = 0;
  // The whole code is compared, flags included, so a year-only 2001 does not match a full 1
  // January 2001.
  return method_->read_value(text, &day, &month, &year, nullptr) == code_ ? 255 : 0;
}

// --- DateQuery -----------------------------------------------------------------------------------

DateQuery::DateQuery(int date, int direction, const DimeDateMethod* method,
                     const DimeDateRecallOptions& opts)
    : date_(date > 0 ? date & DimeDateValues::kDayNumberMask : 0),
      direction_(direction),
      method_(method),
      opts_(opts) {}

int DateQuery::score(int value) const {
  // Code 0 means no date; without this test it could pass for an earlier date and score 255 in a
  // bound query.
  if (value <= 0) return 0;
  return DimeDateMethod::compare_dates(date_, value, direction_, opts_);
}

int DateQuery::compare(const char* text) const {
  if (date_ <= 0 || !text || !*text) return 0;
  return score(value_of(text, method_));
}

int DateQuery::compare(uint32_t id) const {
  const int value = method_->get_date(id);
  // Negative answers pass through unchanged, so the caller can tell -2 (no lookup by id possible)
  // from -1 (this record has no value).
  if (value < 0) return value;
  if (date_ <= 0) return 0;
  return score(value & DimeDateValues::kDayNumberMask);
}

// --- MultiDateQuery ------------------------------------------------------------------------------

MultiDateQuery::MultiDateQuery(int from, int to, const DimeDateMethod* method,
                               const DimeDateRecallOptions& opts)
    : method_(method), opts_(opts) {
  const int a = from > 0 ? from & DimeDateValues::kDayNumberMask : 0;
  const int b = to > 0 ? to & DimeDateValues::kDayNumberMask : 0;
  // A missing bound has become 0 and therefore lands in `lower_`, which is why the compare methods
  // test only that one.
  lower_ = std::min(a, b);
  upper_ = std::max(a, b);
}

int MultiDateQuery::compare_to(int value) const {
  // Meant for values outside the range: with bounds 100 and 110, 113 is measured from 110 (3 days)
  // and 95 from 100 (5 days). A value inside would be measured from the upper bound, so `score`
  // answers 255 for those first.
  const int bound = value > lower_ ? upper_ : lower_;
  const int64_t d = static_cast<int64_t>(value) - bound;
  return DimeDateMethod::approx_quality(d < 0 ? -d : d, opts_.dist, opts_.scale_factor);
}

int MultiDateQuery::score(int value) const {
  if (value <= 0) return 0;
  if (value >= lower_ && value <= upper_) return 255;
  return compare_to(value);
}

int MultiDateQuery::compare(const char* text) const {
  if (lower_ <= 0 || !text || !*text) return 0;
  return score(value_of(text, method_));
}

int MultiDateQuery::compare(uint32_t id) const {
  if (lower_ <= 0) return 0;
  const int value = method_->get_date(id);
  if (value < 0) return -1;
  return score(value & DimeDateValues::kDayNumberMask);
}

// --- PenQuery ------------------------------------------------------------------------------------

PenQuery::PenQuery(TeraQuery* primary, TeraQuery* alternative, int penalty)
    : primary_(primary), alternative_(alternative), penalty_(penalty) {}

PenQuery::~PenQuery() {
  if (primary_) primary_->unref();
  if (alternative_) alternative_->unref();
}

int PenQuery::compare(const char* text) const {
  if (!primary_ || !alternative_) return 0;
  const int r = primary_->compare(text);
  // The alternative can reach at most 255 minus the penalty, so its comparison is skipped when it
  // cannot win. With penalty 20, a primary of 240 returns at once; a primary of 200 against an
  // alternative of 250 gives 230.
  if (r >= 255 - penalty_) return r;
  return std::max(r, alternative_->compare(text) - penalty_);
}

// --- MaxQuery ------------------------------------------------------------------------------------

MaxQuery::MaxQuery(TeraQuery* first, TeraQuery* second) : first_(first), second_(second) {}

MaxQuery::~MaxQuery() {
  if (first_) first_->unref();
  if (second_) second_->unref();
}

int MaxQuery::compare(const char* text) const {
  int best = 0;
  if (first_) best = std::max(best, first_->compare(text));
  if (second_) best = std::max(best, second_->compare(text));
  return best;
}

int MaxQuery::compare(uint32_t id) const {
  if (!compare_ids_.load(std::memory_order_relaxed)) return -2;
  const int a = first_ ? first_->compare(id) : 0;
  const int b = second_ ? second_->compare(id) : 0;
  // Even a -1 for a single record without a value switches id scoring off for the life of this
  // query.
  if (a < 0 || b < 0) {
    compare_ids_.store(false, std::memory_order_relaxed);
    return -2;
  }
  return std::max(a, b);
}

const char* MaxQuery::display(const char* text, AceAttach* arena) const {
  if (first_) return first_->display(text, arena);
  if (second_) return second_->display(text, arena);
  return text;
}

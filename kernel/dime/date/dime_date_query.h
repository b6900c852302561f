#pragma once
// The evaluation queries of the DATE method: the record layer scores candidate strings, and
// records by id, with the query attached to every scan result (`DimeDateMethod::eval`).
//
//   DateExact       the same date (codes compared); a side without a printable date scores 0
//   DateQuery       the day distance to one date; direction -1 scores every earlier date 255
//                   (bound queries), +1 every later one (COMPLETE), 0 neither
//   MultiDateQuery  255 inside a range, else the distance to the nearer bound
//   PenQuery        the better of a primary query and an alternative lowered by a penalty
//   MaxQuery        the larger of two queries
//
// Qualities are the evaluation form of the method's formula: dates more than 255 days apart
// score 0. Codes are compared with their precision flags stripped. The queries refer to the
// method (its month finder, its hit lists) and must not outlive it; they copy the recall
// options they were made with.
//
// All but MaxQuery are read-only once made and may be shared between threads. MaxQuery
// remembers that a record could not be scored by id and answers -2 from then on, so it
// belongs to one evaluation: never share one between threads.

#include <atomic>
#include <cstdint>

#include "kernel/dime/date/dime_date_recall_options.h"
#include "kernel/tera/result/tera_query.h"

class DimeDateMethod;

class DateExact : public TeraQuery {
 public:
  DateExact(const char* query, const DimeDateMethod* method);
  using TeraQuery::compare;
  // 255 when the text reads as the query's date, else 0 (also when either has none).
  int compare(const char* text) const override;
  int code() const { return code_; }

 private:
  const DimeDateMethod* method_;
  int code_ = 0;  // 0: the query has no printable date
};

class DateQuery : public TeraQuery {
 public:
  // `date` a code (flags are stripped), 0 or less for none.
  DateQuery(int date, int direction, const DimeDateMethod* method,
            const DimeDateRecallOptions& opts);
  int compare(const char* text) const override;
  // The record's stored date: -2 without hit lists or their reverse map, -1 for a record
  // without a value.
  int compare(uint32_t id) const override;
  int date() const { return date_; }
  int direction() const { return direction_; }

 private:
  int score(int value) const;

  int date_;
  int direction_;
  const DimeDateMethod* method_;
  DimeDateRecallOptions opts_;
};

class MultiDateQuery : public TeraQuery {
 public:
  // The bounds in either order (codes, flags stripped); a bound of 0 or less scores all 0.
  MultiDateQuery(int from, int to, const DimeDateMethod* method, const DimeDateRecallOptions& opts);
  int compare(const char* text) const override;
  // -1 without hit lists or their reverse map and for a record without a value.
  int compare(uint32_t id) const override;
  // The quality of a value outside the range: by its distance to the nearer bound.
  int compare_to(int value) const;
  int lower() const { return lower_; }
  int upper() const { return upper_; }

 private:
  int score(int value) const;

  int lower_;
  int upper_;
  const DimeDateMethod* method_;
  DimeDateRecallOptions opts_;
};

class PenQuery : public TeraQuery {
 public:
  // Takes over the caller's reference on each query.
  PenQuery(TeraQuery* primary, TeraQuery* alternative, int penalty);
  using TeraQuery::compare;
  int compare(const char* text) const override;

 protected:
  ~PenQuery() override;

 private:
  TeraQuery* primary_;
  TeraQuery* alternative_;
  int penalty_;
};

class MaxQuery : public TeraQuery {
 public:
  // Takes over the caller's reference on each query (either may be null).
  MaxQuery(TeraQuery* first, TeraQuery* second);
  int compare(const char* text) const override;
  // The larger answer of the two; once either answers below 0, -2 for good.
  int compare(uint32_t id) const override;
  const char* display(const char* text, AceAttach* arena) const override;
  bool compares_ids() const { return compare_ids_.load(std::memory_order_relaxed); }

 protected:
  ~MaxQuery() override;

 private:
  TeraQuery* first_;
  TeraQuery* second_;
  mutable std::atomic<bool> compare_ids_{true};
};

#pragma once
// A query that accepts everything: 255 for every string and every id. Results that stand for
// all records of a set (a widened context, say) carry it, so that re-evaluating them keeps every
// candidate. Kept in the record layer because the record layer hands it out; the session layer
// uses the same class.
//
//   result->add_query(new TrueQuery(), 1);

#include <cstdint>

#include "kernel/tera/result/tera_query.h"

class TrueQuery : public TeraQuery {
 public:
  using TeraQuery::compare;
  int compare(const char*) const override { return 255; }
  int compare(uint32_t) const override { return 255; }

 protected:
  ~TrueQuery() override = default;
};

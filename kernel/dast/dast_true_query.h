#pragma once
// The query of a widened context: every string and every id is a perfect hit, so that the
// records a widening collected all pass the evaluation that follows.

#include <cstdint>

#include "kernel/tera/result/tera_query.h"

class TrueQuery : public TeraQuery {
 public:
  int compare(const char*) const override { return 255; }
  int compare(uint32_t) const override { return 255; }

 protected:
  ~TrueQuery() override = default;
};

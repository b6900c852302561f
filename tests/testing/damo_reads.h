#pragma once
// Reading a record source to its end in tests: each read's result, record number and values,
// so whole runs compare as one table.

#include <ostream>
#include <string>
#include <vector>

#include "kernel/damo/damo_input.h"

namespace damo_reads {

using Values = std::vector<std::string>;

// The current record's values, "<null>" for an empty slot.
inline Values values(const DamoInput& in) {
  Values out;
  for (int i = 0; i < in.get_num_fields(); ++i) {
    const char* v = in.fields_of_record()[i];
    out.push_back(v ? v : "<null>");
  }
  return out;
}

// One read: 1 for a delivered record (with its values), else the result itself.
struct Read {
  long long rc;
  long long nr;
  Values fields;
  bool operator==(const Read&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Read& r) {
  os << "{" << r.rc << ", " << r.nr << ", [";
  for (const auto& f : r.fields) os << f << ";";
  return os << "]}";
}

// Every read up to the end (at most `limit`).
inline std::vector<Read> read_all(DamoInput* in, int limit = 1000) {
  std::vector<Read> out;
  for (int i = 0; i < limit; ++i) {
    long long nr = -7;
    long long rc = in->read_line(&nr, 0);
    if (rc == -1) break;
    if (rc > 0)
      out.push_back({1, nr, values(*in)});
    else
      out.push_back({rc, nr, {}});
  }
  return out;
}

}  // namespace damo_reads

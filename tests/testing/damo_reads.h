#pragma once
// Helpers of the record-source tests: reading a source to its end as one table of reads
// (each read's result, record number and values), fixture files and exception texts.

#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "kernel/ace/ace_exception.h"
#include "kernel/damo/damo_input.h"
#include "testing/temp_dir.h"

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

// Writes `text` to `name` in `dir`; the path.
inline std::string write_file(const TempDir& dir, const std::string& name,
                              const std::string& text) {
  std::string path = dir.file(name);
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

// "condition|message", or the one of them that is there.
inline std::string message(const AceException& e) {
  std::string text = e.cond ? e.cond : "";
  if (e.dyn_cond) text += (text.empty() ? "" : "|") + std::string(e.dyn_cond);
  return text;
}

}  // namespace damo_reads

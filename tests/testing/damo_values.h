#pragma once
// The current record of a record input as strings (a null field as "<null>"), and the two
// texts of an exception joined by "|".

#include <string>
#include <vector>

#include "kernel/ace/ace_exception.h"
#include "kernel/damo/damo_input.h"

namespace damo_test {

inline std::vector<std::string> values(const DamoInput& in) {
  std::vector<std::string> out;
  for (int i = 0; i < in.get_num_fields(); ++i) {
    const char* v = in.fields_of_record()[i];
    out.push_back(v ? v : "<null>");
  }
  return out;
}

inline std::string message(const AceException& e) {
  return std::string(e.cond ? e.cond : "") + "|" + (e.dyn_cond ? e.dyn_cond : "");
}

}  // namespace damo_test

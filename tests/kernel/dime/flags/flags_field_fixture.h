#pragma once
// Random flag fields for the counting and instant-update tests: records of labels a..e (values
// v0..), optionally the labels p and r of a configured domain, and the numeric label n; each
// record's flag ids as a plain reference computes them from its values.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "kernel/dime/flags/dime_flags_method.h"
#include "testing/method_driver.h"
#include "testing/temp_dir.h"

namespace flags_fixture {

struct Record {
  std::map<std::string, std::set<std::string>> values;
  int number = -1;  // n, -1 without
  std::string text;
};

struct FieldSpec {
  std::vector<std::string> labels;
  std::map<std::string, int> value_counts;
  bool configured = false;
};

inline FieldSpec random_spec(std::mt19937& rng, bool configured) {
  FieldSpec s;
  s.configured = configured;
  s.labels = {"a", "b", "c", "d", "e"};
  if (configured) s.labels.insert(s.labels.end(), {"p", "r"});
  for (const auto& l : s.labels) s.value_counts[l] = 2 + static_cast<int>(rng() % 4);
  return s;
}

// A record of `spec`; `max_number` bounds n (values past the built bits test refusals).
inline Record random_record(std::mt19937& rng, const FieldSpec& spec, int max_number = 20) {
  Record r;
  for (const auto& l : spec.labels) {
    if (rng() % 3 == 0) continue;
    const int k = spec.value_counts.at(l);
    std::string v = "v" + std::to_string(rng() % static_cast<unsigned>(k));
    r.values[l].insert(v);
    std::string group = l + "=" + v;
    if (rng() % 6 == 0) {
      std::string w = "v" + std::to_string(rng() % static_cast<unsigned>(k));
      if (r.values[l].insert(w).second) group += "," + w;
    }
    r.text += (r.text.empty() ? "" : "&") + group;
  }
  if (r.text.empty() || rng() % 2 == 0) {
    r.number = static_cast<int>(rng() % static_cast<unsigned>(max_number + 1));
    r.text += (r.text.empty() ? "" : "&") + std::string("n=") + std::to_string(r.number);
  }
  return r;
}

inline std::string write_file(const TempDir& dir, const std::string& name,
                              const std::string& text) {
  const std::string path = dir.file(name);
  std::ofstream(path) << text;
  return path;
}

inline std::string build_options(const TempDir& dir, bool configured, const char* level) {
  std::string o = "-numeric_labels " + write_file(dir, "numeric.txt", "n\n");
  if (configured)
    o += " -domain_file " + write_file(dir, "domains.txt", "p\tdp\nr\tdp\n");
  return o + " -optimization " + level;
}

// A method built from `records` (record i is entry i + 1).
inline method_test::Built build(const TempDir& dir, const std::vector<Record>& records,
                                bool configured, const char* level) {
  std::vector<method_test::Line> lines;
  for (size_t i = 0; i < records.size(); ++i)
    lines.push_back({records[i].text, static_cast<uint32_t>(i + 1)});
  return method_test::build("flags", build_options(dir, configured, level).c_str(),
                            "-num_cands 1000000", lines);
}

inline DimeFlagsMethod* flags(const method_test::Built& b) {
  return dynamic_cast<DimeFlagsMethod*>(b.method.get());
}

// The flag id of "label=value" (exact name), -1 when the method does not know it.
inline int32_t flag_id(const DimeFlagsMethod& m, const std::string& label,
                       const std::string& value) {
  std::vector<int32_t> ids;
  if (m.get_flag_index((label + "=" + value).c_str(), &ids) <= 0) return -1;
  AceAttach arena;
  const char* shown = const_cast<DimeFlagsMethod&>(m).get_item(static_cast<uint32_t>(ids[0]), &arena);
  return shown && label + "=" + value == shown ? ids[0] : -1;
}

// The record's flag ids (numbers as the bits of n + 1 from the label's first bit flag).
inline std::set<int32_t> flag_ids(const DimeFlagsMethod& m, const Record& r) {
  std::set<int32_t> out;
  for (const auto& [label, vals] : r.values)
    for (const auto& v : vals) {
      const int32_t id = flag_id(m, label, v);
      EXPECT_GE(id, 1) << label << "=" << v;
      out.insert(id);
    }
  int32_t b0 = 0;
  if (r.number >= 0 && m.get_numeric_index("n", &b0) == 1)
    for (int b = 0; b < 31; ++b)
      if ((static_cast<uint32_t>(r.number) + 1) >> b & 1) out.insert(b0 + b);
  return out;
}

}  // namespace flags_fixture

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

#include "kernel/dast/count/dast_count_worker.h"
#include "kernel/dime/flags/dime_flags_method.h"
#include "testing/method_driver.h"
#include "testing/succeeded.h"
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
  if (configured) o += " -domain_file " + write_file(dir, "domains.txt", "p\tdp\nr\tdp\n");
  return o + " -optimization " + level;
}

// A method built from (text, entry) lines.
inline method_test::Built build_lines(const TempDir& dir,
                                      const std::vector<method_test::Line>& lines, bool configured,
                                      const char* level, const std::string& extra = "") {
  return method_test::build("flags", (build_options(dir, configured, level) + extra).c_str(),
                            "-num_cands 1000000", lines);
}

// A method built from `records` (record i is entry i + 1).
inline method_test::Built build(const TempDir& dir, const std::vector<Record>& records,
                                bool configured, const char* level) {
  std::vector<method_test::Line> lines;
  for (size_t i = 0; i < records.size(); ++i)
    lines.push_back({records[i].text, static_cast<uint32_t>(i + 1)});
  return build_lines(dir, lines, configured, level);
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
  const char* shown =
      const_cast<DimeFlagsMethod&>(m).get_item(static_cast<uint32_t>(ids[0]), &arena);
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

using Counts = std::map<std::string, long long>;

// A dense primary table of entry counts (-1 disables an entry).
inline FullCountWorker* primary_of(const std::vector<int>& counts) {
  auto* w = new DenseIncrementCountWorker(nullptr);
  EXPECT_SETUP(w->init(static_cast<int>(std::max<size_t>(counts.size(), 1))));
  for (size_t e = 0; e < counts.size(); ++e) w->counts[e] = counts[e];
  return w;
}

// Runs the method's count worker for `call` over the entry counts: flag text -> count.
inline Counts run(DimeFlagsMethod* m, const char* query, DastOptions::Call call,
                  const std::vector<int>& counts, int* rc = nullptr) {
  std::unique_ptr<MethodCountWorker> w(m->create_method_count_worker(query, call, false));
  EXPECT_NE(w, nullptr);
  if (!w) return {};
  w->set_primary_worker(primary_of(counts));
  const int got = w->count_items();
  if (rc) *rc = got;
  Counts out;
  AceAttach arena;
  for (int v = 0; v < w->get_size(); ++v) {
    const int c = w->get_count(static_cast<uint32_t>(v));
    if (c <= 0) continue;
    const char* t = w->get_string(v, &arena);
    out[t ? t : "<null>"] += c;
  }
  return out;
}

// A random recall query: labels with one or two values (some negated or unknown), numeric
// comparisons of n (equal, not equal, ranges).
inline std::string random_query(std::mt19937& rng, const FieldSpec& spec) {
  std::string q;
  const int n = 1 + static_cast<int>(rng() % 3);
  for (int i = 0; i < n; ++i) {
    const size_t pick = rng() % (spec.labels.size() + 1);
    std::string g;
    if (pick == spec.labels.size()) {
      const int lo = static_cast<int>(rng() % 22);
      switch (rng() % 3) {
        case 0:
          g = "n=" + std::to_string(lo);
          break;
        case 1:
          g = "n=~" + std::to_string(lo);
          break;
        default:
          g = "n=" + std::to_string(lo) + "," + std::to_string(lo + static_cast<int>(rng() % 9));
      }
    } else {
      const std::string& l = spec.labels[pick];
      g = l + "=";
      const int values = 1 + static_cast<int>(rng() % 2);
      for (int j = 0; j < values; ++j) {
        if (j) g += ",";
        if (rng() % 5 == 0) g += "~";
        g += rng() % 9 == 0
                 ? std::string("qq")
                 : "v" + std::to_string(rng() % static_cast<unsigned>(spec.value_counts.at(l)));
      }
    }
    q += (q.empty() ? "" : "&") + g;
  }
  return q;
}

// A shown flag string as a set of "label=value" parts.
inline std::set<std::string> parts_of(const char* text) {
  std::set<std::string> out;
  if (!text) return out;
  std::string s = text;
  size_t start = 0;
  while (start <= s.size()) {
    size_t end = s.find('&', start);
    if (end == std::string::npos) end = s.size();
    const std::string group = s.substr(start, end - start);
    const size_t eq = group.find('=');
    if (eq == std::string::npos) {
      if (!group.empty()) out.insert(group);
    } else {
      const std::string label = group.substr(0, eq + 1);
      size_t v = eq + 1;
      while (v <= group.size()) {
        size_t comma = group.find(',', v);
        if (comma == std::string::npos) comma = group.size();
        out.insert(label + group.substr(v, comma - v));
        v = comma + 1;
      }
    }
    start = end + 1;
  }
  return out;
}

}  // namespace flags_fixture

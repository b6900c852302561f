#pragma once
// Assessment rule files written from compact pieces and read with fixed lookups: combinations
// "default", "addr", "name" and session fields "city", "street", "zip".

#include <fstream>
#include <map>
#include <string>

#include "kernel/dare/assess/dare_assess_rules.h"
#include "testing/capture_reporter.h"
#include "testing/temp_dir.h"

namespace dare_test {

inline int combi_id(const char* name) {
  static const std::map<std::string, int> ids = {{"default", 0}, {"addr", 1}, {"name", 2}};
  auto it = ids.find(name);
  return it == ids.end() ? -1 : it->second;
}

inline int field_index(const char* name) {
  static const std::map<std::string, int> ids = {{"city", 0}, {"street", 1}, {"zip", 2}};
  auto it = ids.find(name);
  return it == ids.end() ? -1 : it->second;
}

struct LoadedRules {
  DareExreConfigRef config;
  std::string messages;
};

inline LoadedRules load_rules(const TempDir& dir, const std::string& text, int dedup = -1) {
  std::string path = dir.file("rules.xml");
  std::ofstream(path, std::ios::binary) << text;
  CaptureReporter reporter;
  LoadedRules out;
  out.config.reset(
      DareExreConfig::parse_config(path.c_str(), combi_id, field_index, dedup, &reporter));
  out.messages = reporter.all();
  return out;
}

// A current-format file of the given filters block and rule elements.
inline std::string current_rules(const std::string& filters, const std::string& rules) {
  return "<?xml version=\"1.0\"?>\n<RuleConfiguration plversion=\"90.0\">\n" + filters +
         "<rules>\n" + rules + "</rules>\n</RuleConfiguration>\n";
}

inline std::string rule_element(const std::string& name, const std::string& body) {
  return "<rule name=\"" + name + "\">" + body + "</rule>\n";
}

}  // namespace dare_test

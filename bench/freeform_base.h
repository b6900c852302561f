#pragma once
// A seeded base of NAME, STREET and CITY from the installed word lists (skewed pools of 5000,
// 40000 and 3000 words), the test method on each field and a words detector over the three, with
// a session template for free-form searches: INPUT searches NAME with STREET and CITY as
// free-search fields; the default combination is fixed form over the bound NAME, STREET and
// CITY fields, "free" is free form over INPUT. Shared by the free-form benchmark and example.

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/installed_words.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/dast/field/dast_base.h"
#include "kernel/dast/frame/dast_detector.h"
#include "testing/test_edit_method.h"
#include "testing/words_edit_detector.h"

namespace freeform_base {

inline const char* const kNames[] = {"NAME", "STREET", "CITY"};

struct Data {
  std::string dir;
  std::vector<std::string> values[3];  // by record id, 0 unused
  DastBase* base = nullptr;            // destroyed with the process
};

// One letter inside the word changed.
inline std::string misspelt(std::string s, std::mt19937& rng) {
  const size_t at = 1 + rng() % (s.size() - 1);
  s[at] = s[at] == 'e' ? 'a' : 'e';
  return s;
}

// A fresh folder "<dir_name>.XXXXXX" under the temporary directory, one per call, so that two
// runs at once (ctest's jobs, two trees) never build into each other's files; removed when the
// process ends, since the base it holds lives as long as the process. Empty when none can be made.
inline std::string fresh_folder(const std::string& dir_name) {
  struct Folders {
    std::vector<std::string> made;
    ~Folders() {
      std::error_code ec;
      for (const std::string& d : made) std::filesystem::remove_all(d, ec);
    }
  };
  static Folders folders;
  std::string pattern = (std::filesystem::temp_directory_path() / (dir_name + ".XXXXXX")).string();
  if (!mkdtemp(pattern.data())) return std::string();
  folders.made.push_back(pattern);
  return pattern;
}

inline Data build(size_t records, const std::string& dir_name) {
  Data out;
  out.dir = fresh_folder(dir_name);
  if (out.dir.empty()) return out;
  std::vector<std::string> letters;
  for (const auto& w : installed_words())
    if (w.size() >= 5 && w.find_first_not_of("abcdefghijklmnopqrstuvwxyz") == std::string::npos)
      letters.push_back(w);
  if (letters.empty()) return out;
  std::mt19937 rng(74);
  auto pool = [&](size_t n) {
    std::vector<std::string> p;
    for (size_t i = 0; i < n; ++i) p.push_back(letters[rng() % letters.size()]);
    return p;
  };
  const std::vector<std::string> pools[3] = {pool(5000), pool(40000), pool(3000)};
  const std::string file = out.dir + "/data.txt";
  FILE* f = std::fopen(file.c_str(), "wb");
  if (!f) return out;
  for (int k = 0; k < 3; ++k) out.values[k].push_back("");
  for (size_t r = 0; r < records; ++r)
    for (int k = 0; k < 3; ++k) {
      const double x = std::uniform_real_distribution<double>(0, 1)(rng);
      const auto& p = pools[k];
      out.values[k].push_back(p[static_cast<size_t>(static_cast<double>(p.size()) * x * x)]);
      std::fputs(out.values[k].back().c_str(), f);
      std::fputc(k < 2 ? '\t' : '\n', f);
    }
  std::fclose(f);
  const std::string stem = out.dir + "/base";
  auto* base =
      new DastBase(3, kNames, nullptr, stem.c_str(), out.dir.c_str(), "utf-8", 0, 0, "b", 0, 0);
  bool configured = true;
  for (int k = 0; k < 3; ++k) {
    configured = configured &&
                 base->assign(kNames[k], "advanced|changing|full|original", 0, nullptr, nullptr,
                              nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, -1,
                              AceReporter::null(), false) >= 0 &&
                 base->configure_field(kNames[k], new TestEditMethod()) >= 0;
  }
  configured = configured &&
               base->assign_detector("words", DastBase::kIndexDetector, nullptr, 3, kNames, 0,
                                     nullptr, nullptr, false, nullptr) >= 0 &&
               base->configure_detector(0, new WordsEditDetector()) >= 0;
  if (!configured ||
      base->make(file.c_str(), "NONE", nullptr, stem.c_str(), nullptr, AceReporter::null()) < 0 ||
      base->make_all_access(AceReporter::null()) < 0 ||
      base->make_detector(0, AceReporter::null()) < 0) {
    base->destroy();
    return out;
  }
  for (int k = 0; k < 3; ++k)
    static_cast<TestEditMethod*>(base->get_method(k))->configure_recall_options("-min 190");
  if (auto* m = dynamic_cast<TestEditMethod*>(base->get_detector(0)->impl()))
    m->configure_recall_options("-min 190");
  out.base = base;
  return out;
}

// The session template; `flex_lines` go into the "free" combination's FLEX_CONFIG block. With
// `control_field` the template also holds CTRL, a control field with a free-form configuration
// of its own over INPUT (the same outputs, without `flex_lines`).
inline std::string template_text(const std::string& flex_lines = "", bool control_field = false) {
  auto flex = [](const std::string& lines) {
    return "\t\tFLEX_CONFIG\t{\n" + lines +
           "\t\t\tFIELDS\t{\n\t\t\t\tINPUT\t{\n\t\t\t\t}\n\t\t\t}\n\t\t\tFF_FIELDS\t{\n"
           "\t\t\t\tNAME\t{\n\t\t\t\t}\n\t\t\t\tSTREET\t{\n\t\t\t\t}\n\t\t\t\tCITY\t{\n"
           "\t\t\t\t}\n\t\t\t}\n\t\t}\n";
  };
  std::string t = "RUNTIME\t10000\nFIELDS\t{\n";
  t += "\tINPUT\t{\n\t\tBUILD_FIELD\tNAME\n\t\tFS_FIELDS\t{\n\t\t\tSTREET\t{\n\t\t\t}"
       "\n\t\t\tCITY\t{\n"
       "\t\t\t}\n\t\t}\n\t}\n";
  for (const char* n : kNames)
    t += std::string("\t") + n + "\t{\n\t\tBUILD_FIELD\t" + n + "\n\t}\n";
  if (control_field) t += "\tCTRL\t{\n" + flex("") + "\t}\n";
  t += "}\nCOMBINATIONS\t{\n\tdefault\t{\n\t\tFIXED_CONFIG\t{\n\t\t\tLOGIC\t(NAME&STREET&CITY)\n"
       "\t\t}\n\t}\n\tfree\t{\n" +
       flex(flex_lines) + "\t}\n}\n";
  return t;
}

}  // namespace freeform_base

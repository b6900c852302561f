#pragma once
// Live search sessions over a small base of generated people, for session hooks that search
// their session: what a hook answers must equal the session's own search. `describe` turns a
// result into text (suggestions, field statuses, alternatives) for that comparison. Header
// only; the base is built once per process, in a temp dir.

#include <cstdint>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "kernel/dare/model/dare_multi_query.h"
#include "kernel/dare/result/dare_result.h"
#include "kernel/dare/session/dare_session.h"
#include "testing/built_base.h"
#include "testing/dare_results.h"
#include "testing/dime_edit_fixture.h"

namespace hook_session {

constexpr int kFields = 3;  // NAME, FIRST, CITY

struct Person {
  std::string name, first, city;
};

inline const std::vector<Person>& persons() {
  static const std::vector<Person> all = [] {
    static const char* const parts[] = {"ma", "ri", "ko", "ber", "lin", "sen", "to", "va", "ner"};
    std::mt19937 rng(126);
    auto word = [&](int syllables) {
      std::string out;
      for (int i = 0; i < syllables; ++i) out += parts[rng() % 9];
      return out;
    };
    std::vector<Person> out;
    std::set<std::string> seen;
    while (out.size() < 300) {
      Person p{word(3), word(2), word(2)};
      if (seen.insert(p.name + "|" + p.first + "|" + p.city).second) out.push_back(p);
    }
    return out;
  }();
  return all;
}

inline const built_base::Built& base() {
  static const built_base::Built b = [] {
    std::string tsv;
    for (const Person& p : persons()) tsv += p.name + "\t" + p.first + "\t" + p.city + "\n";
    std::vector<built_base::FieldSpec> specs(kFields);
    const char* names[] = {"NAME", "FIRST", "CITY"};
    for (int i = 0; i < kFields; ++i) {
      specs[static_cast<size_t>(i)].name = names[i];
      specs[static_cast<size_t>(i)].method = "Edit";
      specs[static_cast<size_t>(i)].map = dime_test::letters();
    }
    return built_base::build(tsv, specs);
  }();
  return b;
}

inline const char kTemplate[] =
    "RUNTIME\t5000\nFIELDS\t{\n\tNAME\t{\n\t\tBUILD_FIELD\tNAME\n\t}\n\tFIRST\t{\n\t\tBUILD_FIELD"
    "\tFIRST\n\t}\n\tCITY\t{\n\t\tBUILD_FIELD\tCITY\n\t}\n}\nCOMBINATIONS\t{\n\tdefault\t{\n\t\t"
    "FIXED_CONFIG\t{\n\t\t\tLOGIC\t(NAME&FIRST&CITY)\n\t\t}\n\t}\n}\n";

// A new live session whose results carry strings, qualities and alternatives (null when the
// base or the template failed).
inline std::unique_ptr<DastSession> live() {
  static DastSession* tmpl = [] {
    if (base().rc != 0) return static_cast<DastSession*>(nullptr);
    auto* t = new DastSession(base().loaded.get(), false);
    if (t->config_session(kTemplate, nullptr) < 0) {
      delete t;
      return static_cast<DastSession*>(nullptr);
    }
    return t;
  }();
  if (!tmpl) return nullptr;
  std::unique_ptr<DastSession> s(tmpl->clone(false, nullptr));
  s->set_result_type(DastSession::kResultStrings | DastSession::kResultQualities |
                     DastSession::kResultCandidates);
  return s;
}

// Queries of the sessions' three fields: misspelt, exact, partly empty.
struct Search {
  const char* queries[kFields];
  const char* modes[kFields];
};
inline std::vector<Search> searches() {
  const Person& a = persons()[17];
  const Person& b = persons()[203];
  static std::string misspelt = a.name.substr(1);
  return {
      {{misspelt.c_str(), a.first.c_str(), a.city.c_str()}, {"approx", "approx", "approx"}},
      {{b.name.c_str(), b.first.c_str(), b.city.c_str()}, {"exact", "exact", "exact"}},
      {{b.name.c_str(), nullptr, b.city.c_str()}, {"approx", "empty", "exact"}},
  };
}

inline std::string describe(const DastResult& r) {
  std::string out = dare_test::describe(dare_test::suggs_of(r)) + "\n";
  for (int f = 0; f < r.get_num_fields(); ++f) {
    const DastStatus* s = r.get_field_status(f);
    out += "field " + std::to_string(f) + ": " + (s ? std::to_string(s->get_status()) : "-") + " " +
           dare_test::describe(dare_test::cands_of(r, f)) + "\n";
  }
  return out;
}

}  // namespace hook_session

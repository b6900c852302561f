#pragma once
// Session results built from compact descriptions and read back as plain values, for tests
// that compare result operations with references over std containers.

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "kernel/dare/result/dare_result.h"
#include "kernel/dare/result/dare_result_array.h"
#include "testing/succeeded.h"

namespace dare_test {

struct Sugg {
  uint32_t id;
  int quality;
  std::vector<std::string> fields;  // "\x01" stands for a missing string
  bool operator==(const Sugg& o) const {
    return id == o.id && quality == o.quality && fields == o.fields;
  }
};

struct Cand {
  std::string rep;
  int quality;
  int status;
  int hits;
  bool operator==(const Cand& o) const {
    return rep == o.rep && quality == o.quality && status == o.status && hits == o.hits;
  }
};

inline std::ostream& operator<<(std::ostream& out, const Sugg& s) {
  out << s.id << "@" << s.quality;
  for (const std::string& f : s.fields) out << "," << f;
  return out;
}

inline std::ostream& operator<<(std::ostream& out, const Cand& c) {
  return out << c.rep << "/" << c.quality << "/" << c.status << "/" << c.hits;
}

inline const char kMissing[] = "\x01";

inline DastSuggestion* make_suggs(const std::vector<Sugg>& suggs, int num_fields) {
  DastSuggestion* array = dast_array_new<DastSuggestion>(static_cast<int64_t>(suggs.size()));
  for (size_t i = 0; i < suggs.size(); ++i) {
    auto* record = new DastRecord(num_fields);
    for (int f = 0; f < num_fields && f < static_cast<int>(suggs[i].fields.size()); ++f)
      if (suggs[i].fields[f] != kMissing)
        EXPECT_SETUP(record->set_string(f, suggs[i].fields[f].c_str()));
    EXPECT_SETUP(record->set_quality(suggs[i].quality));
    array[i].record = record;
    array[i].record_id = suggs[i].id;
  }
  return array;
}

inline std::unique_ptr<DastResult> make_result(int num_fields, const std::vector<Sugg>& suggs,
                                               int max_dist = 255, int sugg_limit = 100) {
  auto result = std::make_unique<DastResult>(num_fields, 0, max_dist, sugg_limit);
  EXPECT_SETUP(
      result->set_current_suggs(static_cast<int>(suggs.size()), make_suggs(suggs, num_fields)));
  return result;
}

// The candidates given, representations copied into the result's arena, kept in order.
inline void set_cands(DastResult* result, int field, const std::vector<Cand>& cands,
                      int keep_order = 1) {
  int n = static_cast<int>(cands.size());
  DastCandidate* array = dast_array_new<DastCandidate>(n);
  for (int i = 0; i < n; ++i)
    array[i].set(cands[i].quality, result->get_arena()->attach(cands[i].rep.c_str()),
                 cands[i].status, cands[i].hits);
  EXPECT_SETUP(result->set_field_alts(n, array, field, keep_order));
}

inline std::vector<Sugg> suggs_of(const DastResult& result) {
  std::vector<Sugg> out;
  for (int i = 0; i < result.get_num_suggs(); ++i) {
    const DastSuggestion* s = result.get_sugg(i);
    Sugg v{s->record_id, s->get_quality(), {}};
    if (s->record)
      for (int f = 0; f < s->record->get_num_fields(); ++f) {
        const char* field = s->get_field(f);
        v.fields.push_back(field ? field : "");  // a blank record has no strings at all
      }
    out.push_back(v);
  }
  return out;
}

inline std::vector<Cand> cands_of(const DastResult& result, int field) {
  std::vector<Cand> out;
  for (int i = 0; i < result.get_num_alts(field); ++i) {
    const DastCandidate* c = result.get_alt(field, i);
    out.push_back({c->get_rep(), c->quality, c->status, c->num_hits});
  }
  return out;
}

inline std::string describe(const std::vector<Sugg>& suggs) {
  std::string out;
  for (const Sugg& s : suggs) {
    out += std::to_string(s.id) + "@" + std::to_string(s.quality);
    for (const std::string& f : s.fields) out += "," + f;
    out += " ";
  }
  return out;
}

inline std::string describe(const std::vector<Cand>& cands) {
  std::string out;
  for (const Cand& c : cands)
    out += c.rep + "/" + std::to_string(c.quality) + "/" + std::to_string(c.status) + "/" +
           std::to_string(c.hits) + " ";
  return out;
}

}  // namespace dare_test

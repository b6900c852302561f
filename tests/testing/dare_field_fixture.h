#pragma once
// A small record base for the per-field evaluation tests, with EDIT fields of every kind the
// evaluation meets (several values per record, empty values, an interval field, a basic field,
// a field keeping its strings in the index, global aliases with adjustments and anti-aliases),
// and a plain reference of a field's record values and quality cache to check `DareField`
// against.

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "kernel/dast/field/dast_base.h"
#include "kernel/dast/field/dast_field.h"
#include "kernel/tera/measure/tera_rescale.h"
#include "kernel/tera/result/tera_query.h"
#include "testing/built_base.h"
#include "testing/dime_edit_fixture.h"

namespace dare_field_test {

enum Field : int { NAME = 0, CITY = 1, KEY = 2, WORD = 3, TAG = 4 };
inline constexpr int kNumFields = 5;

// Source TAB adjustment TAB target: the source's record values are offered the target's
// quality less the adjustment; anti-aliases cap it.
inline const char* kAliases =
    "anne\t3\tanna\nmair\t0\tmaier\nbob\t10\trobert\nmaier\t0\tmair\nrobert\t0\tmayer\n";
inline const char* kAntiAliases = "maier\t300\tmayer\nmeyer\t100\tmair\nrobert\t250\tmeyer\n";

// Rows of the fixture base: NAME (several values, aliases), CITY (interval), KEY (basic), WORD
// (strings in the index), TAG (basic, strings in the index).
inline std::string fixture_tsv() {
  const char* names[] = {"mayer",  "meyer", "maier",      "mair",           "anna",  "anne", "bob",
                         "robert", "",      "anna|mayer", "meyer|bob|anne", "anna|", "|bob"};
  const char* cities[] = {"berlin", "bonn", "", "bremen", "berlin"};
  const char* keys[] = {"alpha", "beta", "", "gamma", "alpha", "delta"};
  const char* words[] = {"tree", "trees", "", "street", "three", "tea"};
  const char* tags[] = {"red", "", "green", "blue", "", "reed"};
  std::mt19937 rng(89);
  std::string tsv;
  int city = 0, run = 0;
  for (int r = 0; r < 60; ++r) {
    if (run == 0) {
      city = static_cast<int>(rng() % 5);
      run = 1 + static_cast<int>(rng() % 5);
    }
    --run;
    tsv += std::string(names[rng() % 13]) + "\t" + cities[city] + "\t" + keys[rng() % 6] + "\t" +
           words[rng() % 6] + "\t" + tags[rng() % 6] + "\n";
  }
  return tsv;
}

inline built_base::Built build_fixture() {
  std::vector<built_base::FieldSpec> specs(kNumFields);
  specs[NAME].name = "NAME";
  specs[NAME].global_alias = kAliases;
  specs[NAME].anti_alias = kAntiAliases;
  specs[CITY].name = "CITY";
  specs[CITY].type = "advanced|optimized|full|original";
  specs[KEY].name = "KEY";
  specs[KEY].type = "basic|changing|full|original";
  specs[WORD].name = "WORD";
  specs[WORD].type = "advanced|changing|full|indexed";
  specs[TAG].name = "TAG";
  specs[TAG].type = "basic|changing|full|indexed";
  for (auto& s : specs) {
    s.method = "Edit";
    s.map = dime_test::letters();
  }
  return built_base::build(fixture_tsv(), specs);
}

// A query that asks for nothing, scoring as the real query it wraps.
class EmptyQuery : public TeraQuery {
 public:
  explicit EmptyQuery(TeraQuery* inner) : inner_(TeraQueryRef::share(inner)) {}
  int is_empty() const override { return 1; }
  int compare(const char* candidate) const override { return inner_->compare(candidate); }
  int compare(uint32_t id) const override { return inner_->compare(id); }

 private:
  TeraQueryRef inner_;
};

// The value rules of a field written out plainly: a map for the cache (final, own; -1 not
// set; values only rise), the record's base ids as the field lists them.
struct Reference {
  const DastBaseField* f;
  const TeraQuery* query;  // null: none
  int empty_quality = 0;
  int weight = 100;
  const TeraRescale* shape = nullptr;  // null: identity
  std::map<uint32_t, std::pair<int, int>> cache;
  int reevals = 0, misses = 0;

  static void raise(int* stored, int v) {
    if (v >= 0 && (*stored < 0 || v > *stored)) *stored = v;
  }
  void put(uint32_t id, int final_q, int own) {
    auto it = cache.emplace(id, std::make_pair(-1, -1)).first;
    raise(&it->second.first, final_q);
    raise(&it->second.second, own);
  }
  int final_of(uint32_t id) const {
    auto it = cache.find(id);
    return it == cache.end() ? -1 : it->second.first;
  }
  int own_of(uint32_t id) const {
    auto it = cache.find(id);
    return it == cache.end() ? -1 : it->second.second;
  }
  int rescaled(int q) const { return shape ? shape->get(q) : std::clamp(q, 0, 255); }
  std::string text(uint32_t id) const {
    AceAttach a;
    const char* s = f->get_string_by_baseid(id, &a);
    return s ? s : std::string("\x01");  // \x01: no string
  }
  bool aliased() const { return !f->is_basic() && f->has_global_aliases(); }

  std::vector<uint32_t> entries(uint32_t record) const {
    uint32_t buffer[256];
    const uint32_t* ids = nullptr;
    AceAttach a;
    const int n = f->get_base_ids(record, &ids, &a, buffer, 256, nullptr, nullptr, false);
    return n > 0 ? std::vector<uint32_t>(ids, ids + std::min(n, 256)) : std::vector<uint32_t>();
  }

  int own(uint32_t id) {
    if (!query) return -1;
    ++misses;
    int q = query->compare(id);
    const std::string s = text(id);
    if (q < 0 && s != "\x01" && !s.empty()) q = query->compare(s.c_str());
    q = std::min(q, 255);
    put(id, aliased() ? -1 : q, q);
    return q;
  }
  int basic_empty(uint32_t id) {
    if (!f->is_basic() || empty_quality <= 0) return -1;
    const int q0 = final_of(0);
    if (q0 <= 0) return -1;
    const std::string s = text(id);
    const bool empty = s.empty() || (s == "\x01" && f->has_in_index_storage());
    if (!empty) return -1;
    put(id, q0, q0);
    return q0;
  }
  // min(caps, best offer); -1 without offer.
  int aliases(uint32_t id, bool evaluate) {
    const uint32_t* pairs = nullptr;
    const int words = f->get_global_aliases(id, &pairs);
    int cap = 255, best = -1;
    for (int k = 0; k + 1 < words; k += 2) {
      int g = own_of(pairs[k]);
      if (g < 0 && evaluate) g = own(pairs[k]);
      if (g < 0) continue;
      const int h = static_cast<int32_t>(pairs[k + 1]);
      if (h >= 0)
        best = std::max(best, g - h);
      else
        cap = std::min({cap, 255, std::max(0, h - g + 510)});
    }
    return std::min(cap, best);
  }
  int entry(uint32_t id, bool cached_only) {
    if (final_of(id) >= 0) return final_of(id);
    const int e = basic_empty(id);
    if (e >= 0) return e;
    int q = own_of(id) >= 0 ? own_of(id) : cached_only ? -1 : own(id);
    if (!aliased()) return q;
    q = std::max(q, aliases(id, !cached_only));
    if (!cached_only && q >= 0) put(id, q, -1);
    return q;
  }
  int quality(uint32_t id, bool evaluate, bool no_aliases) {
    if (final_of(id) >= 0) return final_of(id);
    const int e = basic_empty(id);
    if (e >= 0) return e;
    int q = own_of(id) >= 0 ? own_of(id) : evaluate ? own(id) : -1;
    if (no_aliases || !aliased()) return q;
    q = std::max(q, aliases(id, evaluate));
    if (evaluate && q >= 0) put(id, q, -1);
    return q;
  }
  int record_value(uint32_t record, bool cached_only) {
    const std::vector<uint32_t> ids = entries(record);
    int best = -1;
    for (uint32_t id : ids) {
      if (id == 0) continue;
      ++reevals;
      best = std::max(best, entry(id, cached_only));
    }
    const bool none = ids.empty() || ids[0] == 0;
    int q = best;
    if (best < 1 && query && query->is_empty()) {
      bool blank = ids.empty();
      for (uint32_t id : ids) blank = blank || id == 0 || text(id) == "\x01" || text(id).empty();
      q = blank ? 255 : -1;
    }
    if (q < 0) {
      if (none) {
        if (empty_quality < 0) return weight * -1000000;
        return weight * (empty_quality > 0 ? rescaled(empty_quality) : empty_quality);
      }
      q = 0;
    }
    return weight * rescaled(q);
  }
};

}  // namespace dare_field_test

#pragma once
// Random flag models and the record-level checks of domain splits, merges, buckets and the
// optimiser: every record keeps its flags, at most one combination per domain, sorted record
// lists, and statistics equal to a brute-force count over the records.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "kernel/ace/ace_bulk.h"
#include "kernel/dime/flags/dime_flag_domain_stats.h"
#include "kernel/dime/flags/dime_flag_model.h"
#include "kernel/tera/text/tera_map.h"

namespace flag_checks {

using Flags = std::multiset<std::string>;  // "label=value"

// A default domain filled with seeded random records: record r carries flags[r]. Record ids
// are 1, 1 + step, 1 + 2 step, ...
struct RandomModel {
  RandomModel(uint32_t seed, int labels, int records, int max_chain = 6, int max_values = 4,
              uint32_t step = 1)
      : stats(TeraMap::get_ident_map()), bulk(100000) {
    std::mt19937 rng(seed);
    std::vector<int> values(static_cast<size_t>(labels));
    for (int& v : values) v = 1 + static_cast<int>(rng() % static_cast<uint32_t>(max_values));
    for (int r = 1; r <= records; ++r) {
      int chain = 1 + static_cast<int>(rng() % static_cast<uint32_t>(max_chain));
      std::set<int> picked;
      while (static_cast<int>(picked.size()) < std::min(chain, labels))
        picked.insert(static_cast<int>(rng() % static_cast<uint32_t>(labels)));
      std::vector<std::pair<std::string, std::string>> record;
      for (int l : picked) {
        std::string label = "l" + std::to_string(l);
        int v = static_cast<int>(rng() % static_cast<uint32_t>(values[static_cast<size_t>(l)]));
        record.push_back({label, "v" + std::to_string(v)});
        // Now and then a second value of the same label.
        if (values[static_cast<size_t>(l)] > 1 && rng() % 8 == 0)
          record.push_back({label, "v" + std::to_string((v + 1) % values[static_cast<size_t>(l)])});
      }
      add(1 + static_cast<uint32_t>(r - 1) * step, record);
    }
  }
  RandomModel() : stats(TeraMap::get_ident_map()), bulk(100000) {}

  void add(uint32_t record, const std::vector<std::pair<std::string, std::string>>& flags_of) {
    FlagRef* chain = nullptr;
    for (const auto& [label, value] : flags_of) {
      chain = FlagRef::enter(stats.get("", label.c_str(), value.c_str()), 0, chain);
      flags[record].insert(label + "=" + value);
    }
    FlagStats::add_record(chain, record, &bulk);
  }
  FlagDomain* domain() { return stats.get_domain(""); }

  FlagStats stats;
  AceBulk bulk;
  std::map<uint32_t, Flags> flags;
};

inline std::string flag_of(const FlagRef* r) {
  return std::string(r->value->label->name) + "=" + r->value->name;
}

inline std::vector<FlagRef*> combinations_of(FlagDomain* d) {
  std::vector<FlagRef*> out;
  d->for_each_combination([&out](FlagRef* c) {
    out.push_back(c);
    return 0;
  });
  return out;
}

inline std::set<std::string> label_names(FlagDomain* d) {
  std::set<std::string> out;
  d->for_each_label([&out](FlagLabel* l) {
    out.insert(l->name);
    return 0;
  });
  return out;
}

// Checks `domains` against the records' flags: each record has exactly one combination in each
// domain holding one of its labels and none elsewhere, the union of its combinations equals its
// flags; every combination has records, sorted, and the domain's statistics are brute-force
// counts.
inline void check_partition(const std::map<uint32_t, Flags>& flags,
                            const std::vector<FlagDomain*>& domains) {
  std::map<uint32_t, Flags> rebuilt;
  std::map<std::string, const FlagDomain*> domain_of_label;
  for (FlagDomain* d : domains)
    for (const std::string& l : label_names(d)) {
      ASSERT_EQ(domain_of_label.count(l), 0u) << "label " << l << " in two domains";
      domain_of_label[l] = d;
    }
  for (FlagDomain* d : domains) {
    std::set<uint32_t> seen;
    std::map<int, int> histogram;
    std::map<const FlagValue*, int> per_value;
    int longest = -1;
    int records = 0;
    const std::set<std::string> labels = label_names(d);
    std::set<std::string> distinct;
    for (FlagRef* c : combinations_of(d)) {
      const uint32_t* ids = nullptr;
      int n = c->get_hitlist(&ids);
      ASSERT_GT(n, 0) << "a combination no record carries";
      for (int i = 1; i < n; ++i) ASSERT_LT(ids[i - 1], ids[i]) << "record list not sorted";
      std::string text;
      std::set<std::string> chain_labels;
      for (FlagRef* r = c; r; r = r->next) {
        ASSERT_EQ(labels.count(r->value->label->name), 1u) << "element of a foreign label";
        chain_labels.insert(r->value->label->name);
        text += flag_of(r) + "&";
        ++per_value[r->value];
      }
      ASSERT_TRUE(distinct.insert(text).second) << "combination twice: " << text;
      for (int i = 0; i < n; ++i) {
        ASSERT_TRUE(seen.insert(ids[i]).second) << "record " << ids[i] << " twice in " << d->name;
        for (FlagRef* r = c; r; r = r->next) rebuilt[ids[i]].insert(flag_of(r));
      }
      histogram[static_cast<int>(chain_labels.size())] += n;
      longest = std::max(longest, n);
      records += n;
    }
    // Each record with a flag of this domain has a combination here.
    for (const auto& [record, fs] : flags) {
      bool has = false;
      for (const std::string& f : fs) has |= labels.count(f.substr(0, f.find('='))) > 0;
      ASSERT_EQ(has, seen.count(record) > 0) << "record " << record << " in " << d->name;
    }
    EXPECT_EQ(d->get_num_records(), records) << d->name;
    TeraCount::Histo* h = d->get_histo();
    for (int k = 0; k <= std::max(h->n, histogram.empty() ? 0 : histogram.rbegin()->first); ++k) {
      int stored = k <= h->n ? h->counts[k] : 0;
      EXPECT_EQ(stored, histogram.count(k) ? histogram[k] : 0) << d->name << " k=" << k;
    }
    int local = -1;
    for (const auto& [v, n] : per_value) local = std::max(local, n);
    EXPECT_EQ(d->get_longest_global_hitlist(), longest) << d->name;
    EXPECT_EQ(d->get_longest_local_hitlist(), local) << d->name;
  }
  for (const auto& [record, fs] : flags) {
    auto it = rebuilt.find(record);
    ASSERT_TRUE(it != rebuilt.end()) << "record " << record << " lost";
    ASSERT_EQ(it->second, fs) << "flags of record " << record;
  }
  ASSERT_EQ(rebuilt.size(), flags.size());
}

}  // namespace flag_checks

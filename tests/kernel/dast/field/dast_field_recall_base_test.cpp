// Field recall end to end: a record base built, saved and loaded mapped from generated records;
// `full_scan_resolve` of seeded misspellings against a plain scoring of every distinct value
// of the field with the method's own query (same mode and model), and free-form resolution of
// the method's result against the same.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/dast/field/dast_base.h"
#include "kernel/dast/field/dast_field.h"
#include "kernel/dast/records/dast_flex_cache.h"
#include "kernel/dast/records/dast_info_map.h"
#include "kernel/dast/records/dast_quality_cache.h"
#include "kernel/tera/result/tera_query.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/scan/tera_scan_graph.h"
#include "testing/built_base.h"
#include "testing/test_edit_method.h"

namespace {

constexpr int kMinimum = 180;

// A name-like word of two to four syllables.
std::string generated_name(std::mt19937& rng) {
  static const char* const kSyllables[] = {"ka", "ri",  "mo", "sen", "ta",  "lu",  "ber",
                                           "an", "do",  "vi", "nel", "so",  "gar", "mi",
                                           "ha", "tor", "el", "pe",  "rin", "us"};
  std::string s;
  const int n = 2 + static_cast<int>(rng() % 3);
  for (int k = 0; k < n; ++k) s += kSyllables[rng() % 20];
  return s;
}

std::string misspell(std::string s, std::mt19937& rng) {
  const int edits = 1 + static_cast<int>(rng() % 2);
  for (int k = 0; k < edits && !s.empty(); ++k) {
    const size_t at = rng() % s.size();
    const char c = static_cast<char>('a' + rng() % 26);
    switch (rng() % 3) {
      case 0:
        s[at] = c;
        break;
      case 1:
        s.insert(s.begin() + static_cast<long>(at), c);
        break;
      default:
        s.erase(at, 1);
    }
  }
  return s;
}

// Records 1..n: a last name from a pool and a code word from a pool half as large.
struct Records {
  std::vector<std::string> last, code;  // by record, 0 unused
  std::string tsv;
};

Records generate(size_t n, size_t pool_size, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<std::string> pool, codes;
  for (size_t k = 0; k < pool_size; ++k) pool.push_back(generated_name(rng));
  for (size_t k = 0; k < pool_size / 2; ++k)
    codes.push_back(generated_name(rng) + generated_name(rng));
  Records r;
  r.last.emplace_back();
  r.code.emplace_back();
  for (size_t i = 0; i < n; ++i) {
    r.last.push_back(pool[rng() % pool.size()]);
    r.code.push_back(codes[rng() % codes.size()]);
    r.tsv += r.last.back() + "\t" + r.code.back() + "\n";
  }
  return r;
}

// The records of the entries, through the field's info map when it has one.
std::vector<uint32_t> records_of(const DastBaseField& f, const uint32_t* entries, int n) {
  if (!f.info_map()) return std::vector<uint32_t>(entries, entries + n);
  AceAttach arena;
  uint32_t* records = nullptr;
  const int m = f.info_map()->down(n, entries, &records, false, &arena);
  return m > 0 ? std::vector<uint32_t>(records, records + m) : std::vector<uint32_t>{};
}

TEST(DastFieldRecallBase, MisspellingsAgainstPlainScoring) {
  // 100k records over 20k last names and 10k code words; the basic field's every record is an
  // entry of its own, while the plain scoring runs over its distinct words.
  const Records data = generate(100000, 20000, 72);
  std::vector<built_base::FieldSpec> specs(2);
  specs[0].name = "LAST";
  specs[1].name = "CODE";
  specs[1].type = "basic|changing|full|original";
  built_base::Built b = built_base::build(data.tsv, specs);
  ASSERT_EQ(b.rc, 0);
  ASSERT_EQ(b.loaded->get_num_records(), data.last.size());

  std::mt19937 rng(5);
  for (int field = 0; field < 2; ++field) {
    const DastBaseField& f = *b.loaded->get_base_field(field);
    SCOPED_TRACE(f.get_name());
    const bool advanced = (f.get_type() & ADVANCED) != 0;
    ASSERT_EQ(advanced, field == 0);
    const std::vector<std::string>& values = field == 0 ? data.last : data.code;
    auto* method = dynamic_cast<TestEditMethod*>(f.method());
    ASSERT_NE(method, nullptr);
    ASSERT_EQ(method->configure_recall_options("-min 180 -cands 1000000"), 0);
    // Distinct value -> its records.
    std::map<std::string, std::vector<uint32_t>> records_by_value;
    for (uint32_t r = 1; r < values.size(); ++r) records_by_value[values[r]].push_back(r);

    int reached = 0;  // rounds whose query reaches some value
    for (int round = 0; round < 12; ++round) {
      const std::string query = misspell(values[1 + rng() % (values.size() - 1)], rng);
      SCOPED_TRACE(query);
      DastQualityCache cache(f.get_all_base_ids());
      std::unique_ptr<TeraScanGraph> graph(
          f.full_scan_resolve(DastOptions::APPROX, query.c_str(), &cache, 0, 0, nullptr));
      ASSERT_NE(graph, nullptr);
      // Record -> quality, from the resolved graph; a record is listed once.
      std::map<uint32_t, int> got;
      for (int i = 0; i < graph->get_num_nodes(); ++i)
        for (const TeraScanGraph::Edge* e = graph->get_node(i)->edges; e; e = e->next)
          for (TeraCandGroup* g = e->result ? e->result->groups : nullptr; g; g = g->next)
            for (TeraCand* c = g->cands; c; c = c->next) {
              ASSERT_FALSE(c->is_frequent());
              const uint32_t* ids = nullptr;
              const int n = c->get(&ids);
              for (uint32_t r : records_of(f, ids, n))
                ASSERT_TRUE(got.emplace(r, g->qual).second) << r;
            }
      // The same from every distinct value scored by the method's own query.
      TeraStandardQuery scorer(query.c_str(), TeraEval::LEVENSHTEIN, TeraEval::MAXIMUM,
                               method->get_map(), 0);
      std::map<uint32_t, int> want;
      std::map<uint32_t, int> cached;  // base id -> quality the cache must hold
      for (const auto& [value, records] : records_by_value) {
        const int q = scorer.compare(value.c_str());
        if (q < kMinimum) continue;
        for (uint32_t r : records) want[r] = q;
        if (advanced) {
          const int64_t id = f.get_base_id(value.c_str(), nullptr);
          ASSERT_GT(id, 0) << value;
          cached[static_cast<uint32_t>(id)] = q;
        } else {
          for (uint32_t r : records) cached[r] = q;
        }
      }
      reached += !want.empty();
      EXPECT_EQ(got, want);
      // The quality cache holds exactly the base ids reached, at their qualities.
      for (uint32_t id = 1; id < f.get_num_base_ids(); ++id) {
        auto it = cached.find(id);
        ASSERT_EQ(cache.lookup(id), it == cached.end() ? -1 : it->second) << "base id " << id;
      }
      // Free-form resolution of the method's own result leaves the same qualities as hits over
      // the span it was given, and the same records.
      TeraScanGraphHandle scanned = method->lookup(query.c_str(), DastOptions::APPROX, nullptr);
      ASSERT_NE(scanned.get(), nullptr);
      TeraResult* result = scanned->get_node(0)->edges->detach_result();
      DastFlexCache* flex = new DastFlexCache(f.get_all_base_ids());
      ASSERT_EQ(f.fs_resolve(&result, flex, 2, 5, 0), 0);
      std::map<uint32_t, int> hits, free_form;
      for (uint32_t id = 0; id < flex->get_num_ids(); ++id)
        for (const CacheEntry* e = flex->get_entries(id); e; e = e->next) {
          ASSERT_EQ(e->start, 2);
          ASSERT_EQ(e->length, 3);
          ASSERT_TRUE(hits.emplace(id, e->quality).second) << id;
        }
      flex->destroy();
      for (TeraCandGroup* g = result->groups; g; g = g->next)
        for (TeraCand* c = g->cands; c; c = c->next) {
          const uint32_t* ids = nullptr;
          const int n = c->get(&ids);
          for (uint32_t r : records_of(f, ids, n)) free_form.emplace(r, g->qual);
        }
      delete result;
      EXPECT_EQ(hits, cached);
      EXPECT_EQ(free_form, want);
    }
    // Most misspellings stay close enough to their source for the oracle to bite.
    EXPECT_GE(reached, 6);
  }
}

}  // namespace

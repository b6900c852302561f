// The EDIT method inside a record base: a NAME field whose strings the index keeps, built from
// a data file by the record layer, saved, loaded mapped, and asked through the field; its
// answers must be those of an EDIT method built directly over the same names.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "kernel/dast/field/dast_base.h"
#include "kernel/dast/field/dast_field.h"
#include "kernel/dast/records/dast_info_map.h"
#include "kernel/dime/text/dime_edit_method.h"
#include "kernel/tera/scan/tera_scan_graph.h"
#include "testing/built_base.h"
#include "testing/dime_edit_fixture.h"
#include "testing/method_driver.h"
#include "testing/succeeded.h"

namespace {

const std::vector<std::string> kNames = {"mayer",  "meyer",  "maier",      "mayr",  "mair",
                                         "myer",   "moser",  "mayerhofer", "huber", "bauer",
                                         "wagner", "schmid", "schmidt",    "maurer"};

// Record -> quality over every edge of a resolved graph; a record is listed once.
std::map<uint32_t, int> records_of(const DastBaseField& f, const TeraScanGraph& graph) {
  std::map<uint32_t, int> out;
  for (int i = 0; i < graph.get_num_nodes(); ++i)
    for (const TeraScanGraph::Edge* e = graph.get_node(i)->edges; e; e = e->next)
      for (const TeraCandGroup* g = e->result ? e->result->groups : nullptr; g; g = g->next)
        for (const TeraCand* c = g->cands; c; c = c->next) {
          const uint32_t* ids = nullptr;
          const int n = c->get(&ids);
          // Without an info map the entries are the records.
          AceAttach arena;
          uint32_t* records = const_cast<uint32_t*>(ids);
          const int m = f.info_map() ? f.info_map()->down(n, ids, &records, false, &arena) : n;
          for (int k = 0; k < m; ++k) EXPECT_TRUE(out.emplace(records[k], g->qual).second);
        }
  return out;
}

// Restores detect row 3 after the test changes it.
struct Row3 {
  Row3() { EXPECT_SETUP(set_edit_detect_min(3, 150)); }
  ~Row3() { EXPECT_SETUP(set_edit_detect_min(3, -1)); }
};

TEST(DimeEditMethodBase, FieldAnswersAsTheDirectRecall) {
  // 400 records over the names, each name at least once.
  std::mt19937 rng(84);
  std::vector<std::string> by_record = {""};
  std::string tsv;
  for (int r = 0; r < 400; ++r) {
    const std::string& name =
        r < static_cast<int>(kNames.size()) ? kNames[r] : kNames[rng() % kNames.size()];
    by_record.push_back(name);
    tsv += name + "\n";
  }
  std::vector<built_base::FieldSpec> specs(1);
  specs[0].name = "NAME";
  specs[0].type = "advanced|changing|full|indexed";
  specs[0].method = "Edit";
  specs[0].map = dime_test::letters();
  built_base::Built b = built_base::build(tsv, specs);
  ASSERT_EQ(b.rc, 0);
  const DastBaseField& f = *b.loaded->get_base_field(0);
  ASSERT_TRUE(f.get_type() & IN_INDEX_STORAGE);
  auto* method = dynamic_cast<DimeEditMethod*>(f.method());
  ASSERT_NE(method, nullptr);

  std::vector<edit_test::Line> lines;
  for (size_t k = 0; k < kNames.size(); ++k)
    lines.push_back({kNames[k], static_cast<uint32_t>(k + 1)});
  auto direct = dime_test::build_method(lines, "");
  Row3 row3;
  struct Case {
    DastOptions::Call call;
    int floor;  // every quality reached at least this
  };
  const Case cases[] = {
      {DastOptions::APPROX, 0}, {DastOptions::EXACT, 255}, {DastOptions::DETECT3, 150}};
  for (const Case& c : cases) {
    SCOPED_TRACE(DastOptions::get_call_string(c.call));
    const method_test::Found want_names = method_test::lookup(*direct, "mayr", c.call);
    std::map<uint32_t, int> want;
    for (const auto& [text, cand] : want_names) {
      EXPECT_GE(cand.quality, c.floor) << text;
      for (uint32_t r = 1; r < by_record.size(); ++r)
        if (by_record[r] == text) want[r] = cand.quality;
    }
    std::unique_ptr<TeraScanGraph> graph(
        f.full_scan_resolve(c.call, "mayr", nullptr, 0, 0, nullptr));
    ASSERT_NE(graph, nullptr);
    EXPECT_EQ(records_of(f, *graph), want);
    if (c.call == DastOptions::APPROX) EXPECT_EQ(want_names.count("mayer"), 1u);
    if (c.call == DastOptions::EXACT) EXPECT_EQ(want_names.size(), 1u);
  }
}

}  // namespace

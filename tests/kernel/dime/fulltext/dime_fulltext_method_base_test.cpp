// The FULLTEXT method inside a record base: a field of document ids built by the record layer,
// saved, loaded mapped, and asked through the field; its answers must be those of the method
// built directly over the same ids.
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
#include "kernel/dime/fulltext/dime_fulltext_docs.h"
#include "kernel/dime/fulltext/dime_fulltext_method.h"
#include "kernel/tera/scan/tera_scan_graph.h"
#include "testing/built_base.h"
#include "testing/capture_reporter.h"
#include "testing/method_driver.h"
#include "testing/temp_dir.h"
#include "testing/vector_reader.h"

namespace {

// Record -> best quality over every edge of a resolved graph.
std::map<uint32_t, int> records_of(const DastBaseField& f, const TeraScanGraph& graph) {
  // An edge may carry no result, hence the null test on e->result. Each lookup of out[...] starts
  // a new record at 0, so std::max keeps the best quality of a record that several edges, groups
  // or candidates reach.
  std::map<uint32_t, int> out;
  for (int i = 0; i < graph.get_num_nodes(); ++i)
    for (const TeraScanGraph::Edge* e = graph.get_node(i)->edges; e; e = e->next)
      for (const TeraCandGroup* g = e->result ? e->result->groups : nullptr; g; g = g->next)
        for (const TeraCand* c = g->cands; c; c = c->next) {
          const uint32_t* ids = nullptr;
          const int n = c->get(&ids);
          AceAttach arena;
          uint32_t* records = const_cast<uint32_t*>(ids);
          // With an info map the candidate's ids are numbers of the base, and down() turns them
          // into records, of which there may be more than n because records can share a text.
          // Without a map the ids already are the records, and the pointer made by const_cast is
          // just read.
          const int m = f.info_map() ? f.info_map()->down(n, ids, &records, false, &arena) : n;
          for (int k = 0; k < m; ++k)
            out[records[k]] = std::max(out[records[k]], static_cast<int>(g->qual));
        }
  return out;
}

// The direct method was built from lines that carry the record numbers themselves, so no info map
// is needed here. The result has the same shape as that of the other overload, and the two maps
// can be compared whole.
std::map<uint32_t, int> records_of(const TeraResult* result) {
  std::map<uint32_t, int> out;
  for (const auto& [text, cand] : method_test::found_of(result))
    for (uint32_t r : cand.ids) out[r] = std::max(out[r], cand.quality);
  return out;
}

TEST(DimeFulltextMethodBase, FieldAnswersAsTheDirectMethod) {
  TempDir docs;
  const char* words[] = {"harbour", "lantern", "meadow", "orchard", "pebble", "quarry",
                         "rafter",  "saddle",  "timber", "valley",  "willow", "yonder"};
  std::mt19937 rng(123);
  WriteFileCache writer;
  std::string tsv;
  std::vector<edit_test::Line> lines;
  for (uint32_t r = 1; r <= 60; ++r) {
    std::string text;
    // A text has 2 to 11 words. The smaller of two draws favours the front of the list: "harbour"
    // comes up in 23 of 144 draws, "yonder" in 1 of 144, so words differ in how many documents
    // hold them.
    for (int k = 0, n = 2 + static_cast<int>(rng() % 10); k < n; ++k)
      text += std::string(words[std::min(rng() % 12, rng() % 12)]) + " ";
    // Every fifth record shares the document of the one before.
    std::string id =
        r % 5 == 0
            ? lines.back().text
            : std::string("part") + std::to_string(r % 3) + ".bin#" +
                  writer.put_string(docs.file("part" + std::to_string(r % 3) + ".bin").c_str(),
                                    text.c_str(), 0);
    lines.push_back({id, r});
    tsv += id + "\n";
  }
  writer.close();
  // Both methods get this one string; different options could change qualities and make the
  // comparison meaningless.
  const std::string options = "-store_text -skip 0 -file_loc " + docs.path().string();
  std::vector<built_base::FieldSpec> specs(1);
  specs[0].name = "TEXT";
  specs[0].type = "advanced|changing|full|original";
  specs[0].method = "FULLTEXT";
  specs[0].build_options = options;
  specs[0].configure = true;
  CaptureReporter rep;
  built_base::Options build_options;
  build_options.reporter = &rep;
  built_base::Built b = built_base::build(tsv, specs, build_options);
  ASSERT_EQ(b.rc, 0) << rep.all();
  const DastBaseField& f = *b.loaded->get_base_field(0);
  auto* method = dynamic_cast<DimeFulltextMethod*>(f.method());
  ASSERT_NE(method, nullptr);

  DimeFulltextMethod direct;
  ASSERT_EQ(direct.configure_build_options(options.c_str(), nullptr), 0);
  edit_test::VectorReader reader(lines);
  // Of the 60 records, the 12 whose number is a multiple of five repeat an id, which leaves 48
  // documents.
  ASSERT_EQ(direct.make(&reader, 0, &rep, "TEXT"), 48);
  for (const char* query : {"harbour lantern", "medow orchad", "\"pebble quarry\"",
                            "+saddle timber -valley", "willow yon"})
    for (DastOptions::Call call :
         {DastOptions::APPROX, DastOptions::COMPLETE, DastOptions::DETECT}) {
      SCOPED_TRACE(std::string(query) + " " + DastOptions::get_call_string(call));
      std::unique_ptr<TeraResult> want(direct.scan(call, query));
      ASSERT_NE(want, nullptr);
      std::unique_ptr<TeraScanGraph> graph(
          f.full_scan_resolve(call, query, nullptr, 0, 0, nullptr));
      ASSERT_NE(graph, nullptr);
      EXPECT_EQ(records_of(f, *graph), records_of(want.get()));
      // Two empty maps would also compare equal, so one query that must find something guards the
      // whole comparison.
      if (call == DastOptions::APPROX && std::string(query) == "harbour lantern")
        EXPECT_FALSE(records_of(want.get()).empty());
    }
}

}  // namespace

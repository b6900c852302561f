// The pattern queries and the regular-expression detector are read-only after construction:
// lookups and compares on several threads at once give what one thread alone gives.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kernel/dime/frame/dime_regex_detector.h"
#include "kernel/dime/text/dime_regexp_query.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/scan/tera_scan_graph.h"

namespace {

// Node positions, then per edge its end positions and candidate texts, as one string.
std::string describe(const TeraScanGraph* g) {
  // The whole graph becomes one string so that two lookups can be compared with a single test.
  // Nodes at 0 and 5 joined by one edge with candidate "x" at quality 255 give "0,5,[0>1 x@255]".
  // The graph is not checked for null, so the lookup has to return one even for the empty query.
  std::string out;
  for (int i = 0; i < g->get_num_nodes(); ++i)
    out += std::to_string(g->get_node(i)->char_pos) + ",";
  for (int i = 0; i < g->get_num_nodes(); ++i)
    for (const TeraScanGraph::Edge* e = g->get_node(i)->edges; e; e = e->next) {
      out += "[" + std::to_string(i) + ">" + std::to_string(e->target);
      for (const TeraCandGroup* grp = e->get_result()->groups; grp; grp = grp->next)
        for (const TeraCand* c = grp->cands; c; c = c->next)
          out += " " + std::string(c->string) + "@" + std::to_string(grp->qual);
      out += "]";
    }
  return out;
}

TEST(DimeRegexThreads, LookupsAndComparesAgreeAcrossThreads) {
  // The three arrays run in parallel: entry i of each belongs to expression i, and the detector is
  // given their common length, 3.
  const char* exprs[] = {"\\d{5}", "([A-Z]{2})-\\d+", "a+"};
  const int penalties[] = {0, 10, 20};
  const char* transforms[] = {nullptr, "USE_PREFIX_3", nullptr};
  DimeRegexDetector det(3, exprs, penalties, transforms);
  ASSERT_EQ(det.make(nullptr, 0, nullptr, nullptr), 0);
  TeraQueryRef regexp = TeraQueryRef::adopt(new RegexpQuery(DastOptions::APPROX, "m[ae]y?er", 0));
  TeraQueryRef category =
      TeraQueryRef::adopt(new CategoryQuery("abc<d<<<x", DastOptions::COMPLETE));
  const std::vector<std::string> queries = {"10115 aaa AB-12", "xx BE-7 aa 99999", "", "aaaa",
                                            "meyer abd 12345"};
  // The reference answers are made before any thread starts and are only read afterwards.
  std::vector<std::string> single;
  for (const auto& q : queries) {
    TeraScanGraphHandle g = det.lookup(q.c_str(), DastOptions::FS_DETECT, nullptr);
    single.push_back(describe(g.get()) + std::to_string(regexp->compare(q.c_str())) +
                     std::to_string(category->compare(q.c_str())));
  }
  // One counter per thread, so the threads share nothing they write to, and the counts are read
  // after the joins.
  std::vector<int> differ(4, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      // The detector and both queries are shared by the four threads on purpose, while each graph
      // belongs to the loop pass that asked for it.
      for (int round = 0; round < 50; ++round)
        for (size_t i = 0; i < queries.size(); ++i) {
          TeraScanGraphHandle g = det.lookup(queries[i].c_str(), DastOptions::FS_DETECT, nullptr);
          const std::string got = describe(g.get()) +
                                  std::to_string(regexp->compare(queries[i].c_str())) +
                                  std::to_string(category->compare(queries[i].c_str()));
          if (got != single[i]) ++differ[static_cast<size_t>(t)];
        }
    });
  for (auto& th : threads) th.join();
  for (int d : differ) EXPECT_EQ(d, 0);
}

}  // namespace

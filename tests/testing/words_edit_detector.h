#pragma once
// The test method as a multi-field detector over free text: the query is split at blanks and
// every word is looked up on its own, giving a graph with one node per word gap (character
// positions set) and one edge per word. Header only.

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "kernel/tera/scan/tera_scan_graph.h"
#include "testing/succeeded.h"
#include "testing/test_edit_method.h"

namespace words_detector {

// Word starts and ends of a query split at blanks.
inline std::vector<std::pair<int, int>> words_of(const char* query) {
  std::vector<std::pair<int, int>> out;
  const int n = static_cast<int>(std::strlen(query));
  for (int i = 0; i < n;) {
    while (i < n && query[i] == ' ') ++i;
    const int start = i;
    while (i < n && query[i] != ' ') ++i;
    if (i > start) out.push_back({start, i});
  }
  return out;
}

// A graph over `query` (not copied) with one node at every word's start and one at the end.
inline TeraScanGraph* word_graph(const char* query, const std::vector<std::pair<int, int>>& words) {
  auto* g = new TeraScanGraph(TeraScanGraph::CHAR_POSITIONS, query, 128, 50, 255, 0);
  g->init(static_cast<int>(words.size()) + 1);
  for (size_t i = 0; i < words.size(); ++i)
    EXPECT_SETUP(g->set_char_pos(static_cast<int>(i), words[i].first));
  EXPECT_SETUP(
      g->set_char_pos(static_cast<int>(words.size()), static_cast<int>(std::strlen(query))));
  return g;
}

}  // namespace words_detector

class WordsEditDetector : public TestEditMethod {
 public:
  [[nodiscard]] TeraScanGraphHandle lookup(const char* query, DastOptions::Call,
                                           AceReporter* rep) override {
    if (!query) return nullptr;
    const auto words = words_detector::words_of(query);
    TeraScanGraph* g = words_detector::word_graph(query, words);
    for (size_t i = 0; i < words.size(); ++i) {
      const std::string w(query + words[i].first, query + words[i].second);
      TeraScanGraph* one = TestEditMethod::lookup(w.c_str(), DastOptions::APPROX, rep).release();
      if (!one) continue;
      if (one->get_num_nodes() > 0 && one->get_node(0)->edges) {
        TeraScanGraph::Edge* e =
            g->create_edge(static_cast<int>(i), static_cast<int>(i) + 1, w.c_str(), 0, 0, 0);
        e->replace_result(one->get_node(0)->edges->detach_result());
      }
      TeraScanGraph::release(one);
    }
    return TeraScanGraphHandle::adopt(g);
  }
};

#pragma once
// Small helpers for scan-graph tests: graphs with nodes at given character positions, edges
// holding candidates by text, and a flat view of every (span, candidate, quality) of a graph.

#include <algorithm>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "kernel/tera/scan/tera_scan_graph.h"
#include "testing/succeeded.h"

namespace tera_test {

// A graph over `query` with nodes at `positions` and edge results accepting qualities from 128.
inline TeraScanGraph* graph_at(const std::vector<int>& positions, const char* query,
                               int flags = TeraScanGraph::CHAR_POSITIONS, int origin = 0) {
  auto* g = new TeraScanGraph(flags | TeraScanGraph::CHAR_POSITIONS, query, 128, 1000, 255, origin);
  g->init(static_cast<int>(positions.size()));
  for (size_t i = 0; i < positions.size(); ++i)
    EXPECT_SETUP(g->set_char_pos(static_cast<int>(i), positions[i]));
  return g;
}

// A candidate with one inline id and its text copied into the result's arena.
inline TeraCand* text_cand(TeraResult* r, const std::string& text, uint32_t id = 1) {
  return new TeraCand(id, r->arena.arena.attach(text.c_str()));
}

// Adds a candidate to the default edge source -> target (created when missing).
inline void put(TeraScanGraph* g, int source, int target, const std::string& text, int q,
                uint32_t id = 1) {
  TeraScanGraph::Edge* e = g->find_or_create_edge(source, target, "q");
  e->add_cand(q, text_cand(e->get_result(), text, id));
}

// Adds an unresolved candidate (entry id) to the default edge source -> target.
inline void put_entry(TeraScanGraph* g, int source, int target, int entry, int q,
                      const char* text = "e") {
  TeraScanGraph::Edge* e = g->find_or_create_edge(source, target, "q");
  TeraCand* c = TeraCand::create_entry_cand(entry);
  c->string = e->get_result()->arena.arena.attach(text);
  e->add_cand(q, c);
}

struct Seen {
  int from;  // character positions of the edge's ends, or node indexes
  int to;
  std::string text;
  int quality;
  bool operator<(const Seen& o) const {
    return std::tie(from, to, text, quality) < std::tie(o.from, o.to, o.text, o.quality);
  }
  bool operator==(const Seen& o) const {
    return std::tie(from, to, text, quality) == std::tie(o.from, o.to, o.text, o.quality);
  }
};

// Every candidate of the graph, sorted; spans by character position when `by_position`.
inline std::ostream& operator<<(std::ostream& os, const Seen& s) {
  return os << s.from << "->" << s.to << " '" << s.text << "' " << s.quality;
}

inline std::vector<Seen> seen(const TeraScanGraph* g, bool by_position = false) {
  std::vector<Seen> out;
  for (int i = 0; i < g->num_nodes; ++i)
    for (TeraScanGraph::Edge* e = g->nodes[i].edges; e; e = e->next) {
      if (!e->result) continue;
      int from = by_position ? g->nodes[i].char_pos : i;
      int to = by_position ? g->nodes[e->target].char_pos : e->target;
      for (const TeraCandGroup& grp : e->result->group_list())
        for (const TeraCand& c : grp) out.push_back({from, to, c.shown_string(), grp.qual});
    }
  std::sort(out.begin(), out.end());
  return out;
}

inline std::vector<int> positions_of(const TeraScanGraph* g) {
  std::vector<int> out;
  for (int i = 0; i < g->num_nodes; ++i) out.push_back(g->nodes[i].char_pos);
  return out;
}

}  // namespace tera_test

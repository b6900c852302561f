// The graph form of the alias lookup lives beside the scan graphs: the alias map itself knows
// only edges, so it stays below the graphs.
#include <vector>

#include "kernel/tera/result/tera_synonym.h"
#include "kernel/tera/scan/tera_scan_graph.h"

int TeraAliasMap::add_aliases(TeraScanGraph* graph, const TeraAliasHook* aliases,
                              const TeraStringHook* strings, int penalty) {
  std::vector<TeraAliasEdge> edges;
  for (int i = 0; i < graph->get_num_nodes(); ++i)
    for (TeraScanGraph::Edge* e = graph->get_node(i)->edges; e; e = e->next)
      if (e->result) edges.push_back({i, e->target, e->result});
  return add_aliases(edges.data(), static_cast<int>(edges.size()), aliases, strings, penalty);
}

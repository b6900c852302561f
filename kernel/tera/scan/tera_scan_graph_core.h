#pragma once
// Helpers that the scan graph's source files share: edge list disposal and the one way an edge
// result takes in another result.

#include "kernel/tera/scan/tera_scan_graph.h"

// Deletes a list of edges with their results.
void tera_graph_delete_edges(TeraScanGraph::Edge* list);

// Hands every edge of a detached list, unlinked, to `f` (which keeps or deletes it).
template <class F>
void tera_graph_each_detached(TeraScanGraph::Edge* list, F&& f) {
  while (list) {
    TeraScanGraph::Edge* e = list;
    list = e->next;
    e->next = nullptr;
    f(e);
  }
}

// Merges `edge`'s result into `into`'s (dropped when `into` has none) and deletes `edge`.
void tera_graph_absorb_edge(TeraScanGraph::Edge* into, TeraScanGraph::Edge* edge);

// Merges the candidates of `other` into `into` by candidate string; `other` is left empty and
// stays the caller's.
inline int tera_graph_merge_result(TeraResult* into, TeraResult* other) {
  return into->merge_by_string(1, &other);
}

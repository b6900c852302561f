#pragma once
// Helpers that the scan graph's source files share: edge list disposal and the one way an edge
// result takes in another result.

#include "kernel/tera/tera_scan_graph.h"

// Deletes a list of edges with their results.
void tera_graph_delete_edges(TeraScanGraph::Edge* list);

// Merges `edge`'s result into `into`'s (dropped when `into` has none) and deletes `edge`.
void tera_graph_absorb_edge(TeraScanGraph::Edge* into, TeraScanGraph::Edge* edge);

// Merges the candidates of `other` into `into` by candidate string; `other` is left empty and
// stays the caller's. The result's own merge when it has one.
template <class Result>
int tera_graph_merge_result(Result* into, Result* other) {
  if constexpr (requires(Result* r) { r->merge_by_string(1, &r); }) {
    return into->merge_by_string(1, &other);
  } else {
    // Until results merge by string themselves: every candidate moves over at its quality.
    into->flags |= other->flags & (TERA_RESULT_RESOLVED | TERA_RESULT_ARTIFICIAL |
                                   TERA_RESULT_APPEND_QUERY | TERA_RESULT_PRODUCER);
    TeraCandGroup* list = other->detach_group_list();
    while (list) {
      TeraCandGroup* g = list;
      list = g->next;
      TeraCand* c = g->detach_cand_list();
      while (c) {
        TeraCand* n = c->next;
        c->next = nullptr;
        into->add(g->qual, c);
        c = n;
      }
      delete g;
    }
    into->arena.merge(&other->arena);
    return 0;
  }
}

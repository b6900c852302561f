#pragma once
// The scan graph as the face's handles name it: the graph the script owns, and its nodes and
// edges, which are parts borrowed from it (tie_tera.cpp holds their commands, tie_auto.cpp the
// scans that make graphs).

#include "kernel/tera/scan/tera_scan_graph.h"
#include "support/tie/tie_types.h"

TIE_TYPE_NAME(TeraScanGraph, 13);
template <>
struct TieTypeName<TeraScanGraph::Node*> {
  static constexpr const char* value = "PN13TeraScanGraph4NodeE";
};
template <>
struct TieTypeName<TeraScanGraph::Edge*> {
  static constexpr const char* value = "PN13TeraScanGraph4EdgeE";
};

class TieModule;
// The module `tie_tera`; the text tools (tie_text.cpp) enter their rows in it too.
extern TieModule tie_tera_module;

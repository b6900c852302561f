#pragma once
// Adds the shortened variants of a parsed street name to its graph: for the stems before the
// last stem of every reading an ALIAS edge with the stem's initial and a full stop ("K. Marx
// Allee"), and SKIP edges that leave those stems out ("Marx Allee"), each with its penalties.
// Walking the graph afterwards gives the name, its abbreviated and its shortened forms with
// their costs. Set up for one graph, run once; its users fill the members directly.
//
//   StreetPathAbbreviator abbreviator;
//   abbreviator.graph = &graph;
//   abbreviator.abbreviation_penalty = 10;
//   abbreviator.abbreviate();

#include <cstdint>
#include <unordered_set>

#include "kernel/tera/street/tera_street_graph.h"

// Nothing throws but allocation; a walk that gives up fails by value.
class StreetPathAbbreviator {
 public:
  // Penalties from this value on switch abbreviation or skipping off.
  static constexpr int kOff = 255;

  // Walks the graph once and extends every reading of more than one edge; 0, or -1 when the
  // walk gave up (nothing added then).
  [[nodiscard]] int abbreviate();
  // The same for one reading; the number of edges handled.
  int abbreviate_path(const StreetEdgePath* path);
  // Every STEM edge before the last stem, from the one before it down to the first edge.
  int abbreviate_stem_edges(const StreetEdgePath* path);
  // One ALIAS edge from the first stem to the last stem's start, the stems abbreviated.
  int abbreviate_unified(const StreetEdgePath* path);
  // SKIP edges for the stems before the last stem (one over all with skip_whole).
  int skip_stem_edges(const StreetEdgePath* path);
  // An ALIAS edge with the edge's abbreviation; 1 for a STEM edge not yet handled, else 0.
  int abbreviate_stem_edge(StreetEdge* edge);
  // The first UTF-8 character and '.' when the text has a second character that is not '.';
  // true then, else `destination` is cleared.
  static bool abbreviate_string(const char* source, std::string* destination);

  int32_t abbreviation_penalty = 0;
  int32_t abbreviation_step_penalty = 0;
  int32_t skip_penalty = 0;
  int32_t skip_step_penalty = 0;
  bool skip_whole = false;       // one SKIP edge over all stems before the last one
  bool unified = false;          // one ALIAS edge over all stems before the last one
  bool allow_skip = false;       // passed to the walk
  StreetGraph* graph = nullptr;  // not owned
  std::unordered_set<const StreetEdge*> abbreviated;
  std::unordered_set<const StreetEdge*> skipped;
};

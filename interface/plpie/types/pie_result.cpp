// Lookup results from Python: `TeraResult` holds the kernel result of a lookup (or one filled
// by hand), `TeraCandGroup` and `TeraCand` are the views of its quality groups and candidates
// that the navigation methods hand out, one new Python object per step. `TeraScanGraph` holds a
// scan graph, `TeraScanNode` and `TeraScanEdge` are the views of its nodes and edges.
//
// A view holds its result and the result's epoch of its kind: the operations that free or move
// groups (`add`, `merge_unresolved`) or candidates (those and `expand`, `add_strings`) bump it,
// and `delete` kills the result's token, so a stale view is refused before it reads anything.
//
// A graph owns its nodes, their edge lists and each edge's result; nodes, edges and edge
// results are views that hold the graph. `detach_edge_list` takes a node's list out of the
// graph: its former head becomes an owned edge that frees the whole list, the views of its
// followers and of their results hold the head, and the graph's edge epoch moves, so views of
// that list taken before the detach are refused. The graph scores against a copy of its query
// text that it owns (the kernel keeps the query by address).

#include <Python.h>

#include <cstdint>
#include <cstdio>
#include <memory>

#include "interface/plpie/frame/pie_method.h"
#include "interface/plpie/frame/pie_reader.h"
#include "interface/plpie/frame/pie_rows.h"
#include "interface/plpie/types/pie_tera.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/scan/tera_scan_graph.h"
#include "kernel/tera/scan/tera_scan_graph_core.h"
#include "kernel/tera/store/tera_index.h"

namespace {

// The epochs of a result's views.
constexpr int kGroups = 0;
constexpr int kCands = 1;

// The result a view answers to (its owner), or `py_self` for the result itself.
PyObject* root_of(PyObject* py_self) {
  auto* object = reinterpret_cast<PieObject*>(py_self);
  return object->owner ? object->owner : py_self;
}

void moved(PyObject* py_result, bool groups) {
  auto* result = reinterpret_cast<PieObject*>(py_result);
  if (groups) pie_bump_epoch(result, kGroups);
  pie_bump_epoch(result, kCands);
}

}  // namespace

// ---- TeraResult

PIE_TYPE(TeraResult, TeraResult, PieFlags::kInstances, PieTypeInit)
PIE_REGISTER(TeraResult);

PIE_CONSTRUCTOR(TeraResult, "Creates an empty result structure for collecting candidates.") {
  const char* string = h.opt_str("string", nullptr, "Query string to store in the result");
  int min_value = h.opt_int("min_value", 50, "Minimum quality value for candidates (0-255)");
  int num_cands = h.opt_int("num_cands", 10, "Maximum number of candidates to collect");
  int max_dist = h.opt_int("max_dist", 255, "Maximum quality distance from best candidate");
  if (h.done()) return nullptr;
  return new TeraResult(string, min_value, num_cands, max_dist, nullptr);
}

PIE_DELETE(TeraResult)

PIE_METHOD(TeraResult, high_first, "Sorts candidate groups so the highest quality comes first.") {
  if (h.done()) return nullptr;
  return h.result(self->high_first());
}

PIE_METHOD(TeraResult, low_first, "Sorts candidate groups so the lowest quality comes first.") {
  if (h.done()) return nullptr;
  return h.result(self->low_first());
}

PIE_METHOD(TeraResult, get_first_group, "Returns the first candidate group.") {
  h.answers(pie_opt_object<TeraCandGroup>());
  if (h.done()) return nullptr;
  return h.wrap_view(self->groups, py_self, kGroups);
}

PIE_METHOD(TeraResult, get_string, "Returns the query string stored in the result.") {
  h.answers(kPieOptText);
  if (h.done()) return nullptr;
  return h.result(self->query_string);
}

PIE_METHOD(TeraResult, num_cands, "Returns the total number of candidates.") {
  if (h.done()) return nullptr;
  return h.result(self->get_num_cands());
}

PIE_METHOD(TeraResult, print, "Prints the result structure to stdout.") {
  if (h.done()) return nullptr;
  int printed = self->print(nullptr);
  std::fflush(stdout);
  return h.result(printed);
}

// The limits, one row each. A negative minimum value is a stored setting, not a failure.
#define PIE_RESULT_FIELD(method, field, doc) \
  PIE_METHOD(TeraResult, method, doc) {      \
    h.answers(kPieValue);                    \
    if (h.done()) return nullptr;            \
    return h.result(self->field);            \
  }
PIE_RESULT_FIELD(get_min_value, min_value, "Returns the minimum quality value.")
PIE_RESULT_FIELD(get_num_cands, num_cands, "Returns the maximum number of candidates allowed.")
PIE_RESULT_FIELD(get_max_dist, max_dist, "Returns the maximum quality distance.")
PIE_RESULT_FIELD(get_biggest, biggest_group, "Returns the biggest group size setting.")
#undef PIE_RESULT_FIELD

PIE_METHOD(TeraResult, expand, "Expands collection candidates.") {
  if (h.done()) return nullptr;
  moved(py_self, false);
  return h.result(self->expand());
}

PIE_METHOD(TeraResult, add_strings, "Adds string representations from a TeraIndex.") {
  const TeraIndex* strings = h.arg_obj<TeraIndex>("tindex", "String table (ids from 0)", false);
  if (h.done()) return nullptr;
  moved(py_self, false);
  // As the kernel's add_strings, with every string copied into the result: the table may go
  // first.
  for (TeraCand& c : self->writable_cands()) {
    if (c.string || !c.is_unresolved()) continue;
    AceAttach scratch;
    const char* line = strings->get_line(static_cast<uint32_t>(c.num), &scratch);
    c.string = line ? self->arena.arena.attach(line) : nullptr;
  }
  return h.result(0);
}

PIE_METHOD(TeraResult, add, "Adds a candidate to the result.") {
  int value = h.arg_int("value", "Quality value of the candidate (0-255)");
  long info = h.arg_long("info", "Info/entry identifier for the candidate");
  const char* string = h.opt_str("string", nullptr, "String of the candidate (default: none)");
  if (h.done()) return nullptr;
  if (!pie_fits_info(info)) return nullptr;
  // Held here until the kernel takes it: whatever throws before frees it with the guard.
  std::unique_ptr<TeraCand> cand(new TeraCand(static_cast<uint32_t>(info), nullptr));
  if (string) cand->string = self->arena.arena.attach(string);
  moved(py_self, true);
  return h.result(self->add(value, cand.release()));
}

PIE_METHOD(TeraResult, merge_unresolved, "Merges two unresolved results, removing duplicates.") {
  TeraResult* first = h.arg_obj<TeraResult>("first", "First unresolved result", false);
  TeraResult* second = h.arg_obj<TeraResult>("second", "Second unresolved result", false);
  if (h.done()) return nullptr;
  if (first == self || second == self)
    return PyErr_SetString(PyExc_ValueError,
                           "TeraResult.merge_unresolved: the result cannot merge into itself"),
           nullptr;
  moved(py_self, true);
  return h.result(self->merge_unresolved(first, second));
}

// ---- TeraCandGroup

PIE_TYPE(TeraCandGroup, TeraCandGroup, PieFlags::kNoInstances, PieTypeNoInit)
PIE_REGISTER(TeraCandGroup);

// ---- TeraCand

PIE_TYPE(TeraCand, TeraCand, PieFlags::kNoInstances, PieTypeNoInit)
PIE_REGISTER(TeraCand);

PIE_TABLE_METHOD(TeraCand, get_infos, "Returns a list of info values for this candidate.") {
  h.answers(kPieIntList);
  if (h.done()) return nullptr;
  const uint32_t* ids = nullptr;
  // An unresolved candidate names an entry and holds no list: its count is no length.
  int count = self->is_unresolved() ? 0 : self->get(&ids);
  if (!ids || count < 0) count = 0;
  PyObject* list = PyList_New(count);
  for (int i = 0; list && i < count; ++i) {
    PyObject* item = PyLong_FromUnsignedLong(ids[i]);
    if (!item) {
      Py_CLEAR(list);
      break;
    }
    PyList_SetItem(list, i, item);
  }
  return list;
}

// ---- TeraScanGraph, TeraScanNode and TeraScanEdge

namespace {

PieEnumMember scan_graph_rows[] = {
    {nullptr, "ORIGINAL_EDGES", TeraScanGraph::ORIGINAL_EDGES,
     "edges through each adjacent nodes are included in the graph (w/o candidates)"},
    {nullptr, "CHAR_POSITIONS", TeraScanGraph::CHAR_POSITIONS,
     "nodes keep track of their character position in the original string"},
    {nullptr, "ALLOW_COLLECTIONS", TeraScanGraph::ALLOW_COLLECTION,
     "collection candidates are allowed here"},
    {nullptr, "ADD_LITERAL_MATCH", TeraScanGraph::ADD_LITERAL,
     "add the literal match to candidates as an alias"},
    {nullptr, "ARTIFICIAL_CANDS", TeraScanGraph::ARTIFICIAL_CANDS,
     "all candidates on this graph are artificial candidates"},
    {nullptr, "NO_ALIAS_STRINGS", TeraScanGraph::NO_ALIAS_STRINGS,
     "do not create strings for alias hits"},
};

const PieEnumCount scan_graph_enum_count;

// The epochs of a graph's views (and of a detached head's).
constexpr int kNodes = 0;
constexpr int kEdges = 1;

// What the views of an edge answer to: a detached head (owned) itself, else the edge's owner.
PyObject* edge_root(PyObject* py_edge) {
  auto* edge = reinterpret_cast<PieObject*>(py_edge);
  return edge->destructor || !edge->owner ? py_edge : edge->owner;
}

// The destructor of a detached head: the whole list behind it, each edge with its result.
void delete_edge_list(void* head) {
  tera_graph_delete_edges(static_cast<TeraScanGraph::Edge*>(head));
}

}  // namespace

PieEnum ScanGraphOption_enum{"ScanGraphOption",
                             "Scan graph construction options (TeraScanGraph::Options)",
                             [] { return pie_chain(scan_graph_rows); }, nullptr};

// ---- TeraScanEdge

PIE_TYPE(TeraScanEdge, TeraScanGraph::Edge, PieFlags::kNoInstances, PieTypeNoInit)
PIE_REGISTER(TeraScanEdge);

// ---- TeraScanNode

PIE_TYPE(TeraScanNode, TeraScanGraph::Node, PieFlags::kNoInstances, PieTypeNoInit)
PIE_REGISTER(TeraScanNode);

// The head is wrapped as a view first, so that a failed wrap frees the list here, once.
PIE_TABLE_METHOD(TeraScanNode, detach_edge_list, "Detaches and returns the edge list.") {
  h.answers(pie_opt_object<TeraScanGraph::Edge>());
  if (h.done()) return nullptr;
  auto* graph = reinterpret_cast<PieObject*>(root_of(py_self));
  pie_bump_epoch(graph, kEdges);
  TeraScanGraph::Edge* head = self->detach_edge_list();
  if (!head) return h.result(static_cast<PyObject*>(nullptr));
  h.result_borrowed = true;
  PyObject* made = h.wrap(head);
  if (!made) return delete_edge_list(head), nullptr;
  auto* owned = reinterpret_cast<PieObject*>(made);
  owned->destructor = &delete_edge_list;
  // The detached results may point into the index that the graph answers to.
  if (graph->owner) pie_set_owner(owned, graph->owner, graph->category);
  return made;
}

// ---- TeraScanGraph

PIE_TYPE(TeraScanGraph, TeraScanGraph, PieFlags::kInstances, PieTypeInit)
PIE_REGISTER(TeraScanGraph);

PIE_CONSTRUCTOR(TeraScanGraph, "Creates a new scan graph for multi-token fuzzy matching.") {
  int options = h.arg_int("options", "Bitmask of ScanGraphOption values");
  const char* query = h.arg_str("query", "Query string to build graph from");
  int min_value = h.opt_int("min_value", 128, "Minimum quality for candidates (0-255)");
  int num_cands = h.opt_int("num_cands", 5000, "Maximum candidates per edge");
  int max_dist = h.opt_int("max_dist", 255, "Maximum quality distance from best candidate");
  int default_id = h.opt_int("default_id", -1, "Default origin ID for edges");
  if (h.done()) return nullptr;
  auto graph =
      std::make_unique<TeraScanGraph>(options, nullptr, min_value, num_cands, max_dist, default_id);
  graph->query = graph->arena.arena.attach(query);
  return graph.release();
}

PIE_DELETE(TeraScanGraph)

// The option bits, one row each.
#define PIE_GRAPH_FLAG(method, bit, doc)         \
  PIE_METHOD(TeraScanGraph, method, doc) {       \
    if (h.done()) return nullptr;                \
    return h.result((self->flags & (bit)) != 0); \
  }
PIE_GRAPH_FLAG(has_original_edges, TeraScanGraph::ORIGINAL_EDGES,
               "Returns whether the scan graph has original edges.")
PIE_GRAPH_FLAG(has_char_positions, TeraScanGraph::CHAR_POSITIONS,
               "Returns whether the scan graph keeps track of character positions.")

PIE_METHOD(TeraScanGraph, get_num_nodes, "Returns the number of nodes.") {
  if (h.done()) return nullptr;
  return h.result(self->get_num_nodes());
}

PIE_METHOD(TeraScanGraph, get_node, "Returns the node at the given position.") {
  h.answers(pie_opt_object<TeraScanGraph::Node>());
  long pos = h.arg_long("pos", "Node index (0-based)");
  if (h.done()) return nullptr;
  TeraScanGraph::Node* node =
      pos >= 0 && pos < self->get_num_nodes() ? self->get_node(static_cast<int>(pos)) : nullptr;
  return h.wrap_view(node, py_self, kNodes);
}

PIE_METHOD(TeraScanGraph, get_orig_query, "Returns the query string of the graph.") {
  h.answers(kPieText);
  if (h.done()) return nullptr;
  return h.result(self->query);
}

PIE_GRAPH_FLAG(has_literal_matches, TeraScanGraph::ADD_LITERAL,
               "Returns if the candidates on the graph have literal matches.")
PIE_GRAPH_FLAG(is_artificial_cands, TeraScanGraph::ARTIFICIAL_CANDS,
               "Returns if the graph contains artificial candidates.")
PIE_GRAPH_FLAG(does_use_collection, TeraScanGraph::ALLOW_COLLECTION,
               "Returns if the graph accepts collection candidates.")
#undef PIE_GRAPH_FLAG

// The settings, one row each. The default origin id -1 is a setting, not a failure.
#define PIE_GRAPH_FIELD(method, field, doc) \
  PIE_METHOD(TeraScanGraph, method, doc) {  \
    h.answers(kPieValue);                   \
    if (h.done()) return nullptr;           \
    return h.result(self->field);           \
  }
PIE_GRAPH_FIELD(get_default_origin_id, default_origin_id,
                "Returns the default ID assigned to the edges of the graph.")
PIE_GRAPH_FIELD(get_num_cands, num_cands,
                "Returns the maximum allowed number of candidates per edge.")
PIE_GRAPH_FIELD(get_max_dist, max_dist,
                "Returns the allowed quality spread between best and worst candidate.")
PIE_GRAPH_FIELD(get_min_value, min_value,
                "Returns the minimum quality of the candidates on the edges.")
#undef PIE_GRAPH_FIELD

PIE_METHOD(TeraScanGraph, graph_char_positions,
           "Returns a list of character positions in the externally encoded string.") {
  h.answers(kPieOptIntList);
  if (h.done()) return nullptr;
  const int n = self->get_num_nodes();
  if (!(self->flags & TeraScanGraph::CHAR_POSITIONS) || n < 1)
    return h.result_list(-1, static_cast<const int*>(nullptr));
  int* positions = h.attach.alloc_array<int>(n);
  for (int i = 0; i < n; ++i) positions[i] = self->get_node(i)->char_pos;
  return h.result_list(n, positions);
}

PIE_METHOD(TeraScanGraph, get_num_candidates,
           "Returns the total number of candidates across all edges.") {
  if (h.done()) return nullptr;
  return h.result(self->get_num_candidates());
}

// ---- TeraCandGroup: the table of its methods, in their order

using TeraCandGroupCall = PieRowCall<TeraCandGroup_pie::Self>;

constexpr PieRow<TeraCandGroup_pie::Self> kTeraCandGroupRows[] = {
    {.name = "get_first_cand",
     .doc = "Returns the first candidate in this group.",
     .call = [](TeraCandGroupCall& c) -> PieReply {
       return c.h.wrap_view(c.self->cands, root_of(c.py_self), kCands);
     },
     .answer = pie_opt_object<TeraCand>()},
    {.name = "get_next",
     .doc = "Returns the next candidate group in the linked list.",
     .call = [](TeraCandGroupCall& c) -> PieReply {
       return c.h.wrap_view(c.self->next, root_of(c.py_self), kGroups);
     },
     .answer = pie_opt_object<TeraCandGroup>()},
    {.name = "get_value",
     .doc = "Returns the quality value of this group.",
     .call = [](TeraCandGroupCall& c) -> PieReply { return static_cast<int>(c.self->qual); }},
    {.name = "get_num_cands",
     .doc = "Returns the number of candidates in this group.",
     .call = [](TeraCandGroupCall& c) -> PieReply { return static_cast<long long>(c.self->num); }},
    {.name = "get_num_better",
     .doc = "Returns the number of candidates with higher quality.",
     .call = [](TeraCandGroupCall& c) -> PieReply {
       return static_cast<long long>(c.self->num_better);
     }},
};
PIE_ROWS(TeraCandGroup, kTeraCandGroupRows);

// ---- TeraCand: the table of its methods, in their order

using TeraCandCall = PieRowCall<TeraCand_pie::Self>;

constexpr PieRow<TeraCand_pie::Self> kTeraCandRows[] = {
    {.name = "get_next",
     .doc = "Returns the next candidate in the linked list.",
     .call = [](TeraCandCall& c) -> PieReply {
       return c.h.wrap_view(c.self->next, root_of(c.py_self), kCands);
     },
     .answer = pie_opt_object<TeraCand>()},
    {.name = "represent",
     .doc = "Returns the string representation of this candidate.",
     .call = pie_member<&TeraCand_pie::Self::shown_string>,
     .answer = kPieText},
    {.name = "get_entry",
     .doc = "Returns the entry index of this candidate.",
     .call = [](TeraCandCall& c) -> PieReply { return static_cast<unsigned>(c.self->num); }},
    PIE_HAND_ROW(TeraCand, get_infos),
};
PIE_ROWS(TeraCand, kTeraCandRows);

// ---- TeraScanEdge: the table of its methods, in their order

using TeraScanEdgeCall = PieRowCall<TeraScanEdge_pie::Self>;

constexpr PieRow<TeraScanEdge_pie::Self> kTeraScanEdgeRows[] = {
    {.name = "get_next",
     .doc = "Returns the next linked edge.",
     .call = [](TeraScanEdgeCall& c) -> PieReply {
       return c.h.wrap_view(c.self->next, edge_root(c.py_self), kEdges);
     },
     .answer = pie_opt_object<TeraScanGraph::Edge>()},
    {.name = "has_next",
     .doc = "Checks whether this edge has a list successor.",
     .call = [](TeraScanEdgeCall& c) -> PieReply { return c.self->next ? 1 : 0; }},
    {.name = "get_target",
     .doc = "Returns the index of the edge target node.",
     .call = [](TeraScanEdgeCall& c) -> PieReply { return c.self->target; },
     .answer = kPieValue},
    {.name = "get_query",
     .doc = "Returns the query string of this edge.",
     .call = pie_member<&TeraScanEdge_pie::Self::get_query>,
     .answer = kPieText},
    {.name = "get_result",
     .doc = "Returns the TeraResult which holds the candidates for this edge.",
     .call = [](TeraScanEdgeCall& c) -> PieReply {
       return c.h.wrap_view(c.self->result, edge_root(c.py_self), kEdges);
     },
     .answer = pie_opt_object<TeraResult>()},
};
PIE_ROWS(TeraScanEdge, kTeraScanEdgeRows);

// ---- TeraScanNode: the table of its methods, in their order

using TeraScanNodeCall = PieRowCall<TeraScanNode_pie::Self>;

constexpr PieRow<TeraScanNode_pie::Self> kTeraScanNodeRows[] = {
    {.name = "get_num_edges",
     .doc = "Returns the number of edges originating from this node.",
     .call = [](TeraScanNodeCall& c) -> PieReply { return c.self->num_edges; }},
    {.name = "get_first_edge",
     .doc = "Returns the first of the linked edges.",
     .call = [](TeraScanNodeCall& c) -> PieReply {
       return c.h.wrap_view(c.self->edges, root_of(c.py_self), kEdges);
     },
     .answer = pie_opt_object<TeraScanGraph::Edge>()},
    PIE_HAND_ROW(TeraScanNode, detach_edge_list),
};
PIE_ROWS(TeraScanNode, kTeraScanNodeRows);

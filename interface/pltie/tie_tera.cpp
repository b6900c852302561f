// The module `tie_tera`, its scan graph commands: an empty graph with its settings, the
// settings read back, and the walk from a graph to its nodes, along a node's edges, and from an
// edge to its target, query part and result, as rows of thin commands (tie_table.h).
//
// Lifetimes. The script owns the graph; every node, edge and edge result handle is a part
// borrowed from the graph itself, so `~TeraScanGraph` takes them all from the registry with it,
// the destructors of nodes and edges only forget their handle, and destructors of results
// refuse an edge's. An edge list a node gives away (`detach_edge_list`) stays the graph's: it
// is freed with the graph.

#include "interface/pltie/tie_tera.h"

#include <tcl.h>

#include <mutex>
#include <unordered_map>
#include <vector>

#include "interface/pltie/tie_table.h"
#include "kernel/ace/ace_error.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/scan/tera_scan_graph_core.h"
#include "support/tie/tie_module.h"
#include "support/tie/tie_registry.h"

// Pairs script commands with small lambdas that read their handle and options by name and return a
// field, a count or a part of a graph; parsing, answering and error reporting are left to the row
// frame. A script builds a graph, gets a node by position, takes that node's first edge, then
// steps from edge to edge or to an edge's result. Parts are handed out with the graph as their
// registered parent, which is how later commands find the graph again from a node or an edge. The
// state shared between calls is one process-wide table of detached edge lists, filled by detaching
// and emptied by the graph's destructor.
TIE_MODULE(tie_tera_module, tie_tera);

namespace {

using Graph = TeraScanGraph;
using Node = TeraScanGraph::Node;
using Edge = TeraScanGraph::Edge;

constexpr int kOpt = TieHandle::kOptionValue;
constexpr int kRequired = TieHandle::kRequired;

// The edge lists taken out of the nodes of each graph, freed with it.
class DetachedLists {
 public:
  // Appends, since one graph can lose a list from several of its nodes. The first list of a graph
  // creates its entry.
  void keep(const Graph* graph, Edge* list) {
    std::lock_guard<std::mutex> guard(lock_);
    lists_[graph].push_back(list);
  }
  // Takes the graph's lists out of the table under the lock and deletes them after releasing it,
  // so other threads do not wait while edges are freed. A second call for the same graph finds no
  // entry and does nothing.
  void free(const Graph* graph) {
    std::vector<Edge*> lists;
    {
      std::lock_guard<std::mutex> guard(lock_);
      auto it = lists_.find(graph);
      // The ordinary case of a graph that never had a list detached.
      if (it == lists_.end()) return;
      lists = std::move(it->second);
      // The key is a bare address, and a later graph may be allocated at the same one. An entry
      // left behind would hand it pointers that are already freed.
      lists_.erase(it);
    }
    for (Edge* list : lists) tera_graph_delete_edges(list);
  }

 private:
  // Guards `lists_`, which every interpreter of the process shares, whichever thread it runs on.
  std::mutex lock_;
  // Keyed by the graph's address, which is only compared here, never dereferenced.
  std::unordered_map<const Graph*, std::vector<Edge*>> lists_;
};

// Made on first use and never destroyed, so a graph deleted while the process shuts down still
// finds the table.
DetachedLists& detached() {
  static auto* d = new DetachedLists;
  return *d;
}

// The graph a part handle is borrowed from.
const void* graph_of(const void* part) {
  // Works from the registry, not from the node or edge itself, so `part` must be a registered
  // borrowed handle.
  return tie_parent(part);
}

// A part of the graph of `part`: a borrowed handle, none for null.
TieReply lent(const void* object, const void* part) {
  // The parent is the graph, not the part the object was reached through. With graph, node and
  // edge, the edge is registered under the graph, so erasing the node's handle leaves the edge's
  // handle usable.
  return TieReply(object, graph_of(part));
}

// A row that takes just a graph and answers an integer: `answer` stays at its default, kInt. It
// serves counts and settings as well as yes/no questions, where a bool arrives as 1 or 0.
TieRow flag_row(const char* name, const char* help, TieReply (*call)(TieCall&)) {
  return {.name = name, .args = {tie_obj<Graph>("obj"), tie_help(help)}, .call = call};
}

// No row turns the error switch off, so a null object or string, or a negative integer, is
// reported as a Tcl error. The names used in a lambda must match those declared in its row; a
// mismatch shows up only when the command runs, as an exception from `TieCall::at`.
const TieRow kRows[] = {
    // The graph keeps its own copy of the query text.
    {.name = "TeraScanGraph",
     .args = {tie_flag("-original_edges", 0), tie_flag("-char_positions", 1),
              tie_flag("-allow_collection", 2), tie_flag("-add_literal", 3),
              tie_flag("-artificial_cands", 4), tie_string("-query", kOpt, nullptr),
              tie_int("-min_value", kOpt, 0), tie_int("-num_cands", kOpt, 5000),
              tie_int("-max_dist", kOpt, 255), tie_int("-default_id", kOpt, -1)},
     .answer = TieAnswer::kHandle,
     .call = [](TieCall& c) -> TieReply {
       // The flag bits declared above are the masks tested by the has_* rows below:
       // -char_positions (bit 1) with -add_literal (bit 3) arrives as 2 | 8 = 10. Changing a bit
       // means changing its mask too.
       auto* graph = new Graph(c.flags, nullptr, c.i("-min_value"), c.i("-num_cands"),
                               c.i("-max_dist"), c.i("-default_id"));
       // The option's text belongs to the script's word and may not outlive the command, hence the
       // copy in the graph's arena. The test is for null, so an empty string given as -query is
       // still stored.
       if (c.s("-query")) graph->query = graph->arena.arena.attach(c.s("-query"));
       return static_cast<const void*>(graph);
     },
     .answer_type = tie_type_name<Graph*>(),
     .timer = "TeraScanGraph_new"},
    tie_ident_row<Graph>("TeraScanGraph::ident"),
    // The handles of its nodes, edges and results go with it, its detached edge lists too.
    {.name = "~TeraScanGraph",
     .args = {tie_obj<Graph>("object", kRequired, TieHandle::kOwnedOnly)},
     .answer = TieAnswer::kEmpty,
     .call = [](TieCall& c) -> TieReply {
       Graph* graph = c.obj<Graph>("object");
       // The order matters. The handles go first, so none is left naming freed memory, and the
       // detached lists go before the graph, because once its address is released another thread's
       // new graph could take it and be mistaken for this one in the table.
       tie_erase(graph);
       detached().free(graph);
       delete graph;
       return TieReply::none();
     },
     .timer = "TeraScanGraph_del"},
    flag_row("TeraScanGraph::has_original_edges",
             "Returns whether the scan graph has original edges",
             [](TieCall& c) -> TieReply { return (c.obj<Graph>("obj")->flags & 1) != 0; }),
    flag_row("TeraScanGraph::has_char_positions",
             "Returns whether the scan graph keeps track\nof its character positions in the "
             "original string",
             [](TieCall& c) -> TieReply { return (c.obj<Graph>("obj")->flags & 2) != 0; }),
    flag_row("TeraScanGraph::does_use_collection",
             "Returns if the the graph accepts collection candidates",
             [](TieCall& c) -> TieReply { return (c.obj<Graph>("obj")->flags & 4) != 0; }),
    flag_row("TeraScanGraph::has_literal_matches",
             "Returns if the candidates on the graph have literal matches",
             [](TieCall& c) -> TieReply { return (c.obj<Graph>("obj")->flags & 8) != 0; }),
    flag_row("TeraScanGraph::is_artificial_cands",
             "Returns if the graph contains artificial candidates",
             [](TieCall& c) -> TieReply { return (c.obj<Graph>("obj")->flags & 16) != 0; }),
    flag_row("TeraScanGraph::get_num_nodes", "Returns the number of nodes",
             [](TieCall& c) -> TieReply { return c.obj<Graph>("obj")->get_num_nodes(); }),
    {.name = "TeraScanGraph::get_node",
     .args = {tie_obj<Graph>("obj"), tie_int("pos"),
              tie_help("Returns the node at the given position")},
     .answer = TieAnswer::kBorrowed,
     .call = [](TieCall& c) -> TieReply {
       Graph* graph = c.obj<Graph>("obj");
       // The graph is named as parent directly; `lent` would look up the graph's own parent
       // instead.
       return TieReply(graph->get_node(c.i("pos")), graph);
     },
     .answer_type = tie_type_name<Node*>()},
    {.name = "TeraScanGraph::get_orig_query",
     .args = {tie_obj<Graph>("obj"), tie_help("Returns the query string of the graph")},
     .answer = TieAnswer::kString,
     .call = [](TieCall& c) -> TieReply { return c.obj<Graph>("obj")->query; }},
    flag_row("TeraScanGraph::get_default_origin_id",
             "Returns the default ID that is assigned to the edges of the graph",
             [](TieCall& c) -> TieReply { return c.obj<Graph>("obj")->default_origin_id; }),
    flag_row("TeraScanGraph::get_num_cands",
             "Returns the maxmimum allowed number of candidates per edge",
             [](TieCall& c) -> TieReply { return c.obj<Graph>("obj")->num_cands; }),
    flag_row("TeraScanGraph::get_max_dist",
             "Returns the allowed quality spread between the best and the worst candidate",
             [](TieCall& c) -> TieReply { return c.obj<Graph>("obj")->max_dist; }),
    flag_row("TeraScanGraph::get_min_value",
             "Returns the minimum quality of the candidates on the edges",
             [](TieCall& c) -> TieReply { return c.obj<Graph>("obj")->min_value; }),
    // Only a graph that keeps positions and has nodes has them.
    {.name = "TeraScanGraph::graph_char_positions",
     .args = {tie_obj<Graph>("obj"),
              tie_help("Generating an array of character position in the externally encoded "
                       "string")},
     .answer = TieAnswer::kList,
     .call = [](TieCall& c) -> TieReply {
       const Graph* graph = c.obj<Graph>("obj");
       // Either condition ends in a Tcl error, not in an empty list.
       if (!(graph->flags & Graph::CHAR_POSITIONS) || graph->get_num_nodes() < 1) {
         ACE_ERROR("ext_pos = get_char_positions(graph, &lat)", -1, -1);
         // The cast selects the list constructor of TieReply; a plain nullptr would fit several of
         // them.
         return static_cast<Tcl_Obj*>(nullptr);
       }
       Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
       // One element per node in node order, so index i of the list belongs to the node at
       // position i.
       for (int i = 0; i < graph->get_num_nodes(); ++i)
         Tcl_ListObjAppendElement(nullptr, list, Tcl_NewIntObj(graph->get_node(i)->char_pos));
       return list;
     }},

    // ---- nodes
    {.name = "TeraScanNode",
     .args = {tie_help("Private constructor for TeraScanNode cannot be called")},
     .answer = TieAnswer::kHandle,
     .call = [](TieCall&) -> TieReply { return static_cast<const void*>(nullptr); },
     .answer_type = tie_type_name<Node*>(),
     .timer = "TeraScanNode_priv"},
    {.name = "TeraScanNode::ident",
     .args = {tie_obj<Node>("ident")},
     .answer = TieAnswer::kBorrowed,
     .call = [](TieCall& c) -> TieReply {
       // Passing the node as its own `part` looks up the parent it already has, so the handle
       // stays borrowed. The generic ident row would register it as owned by the script.
       return lent(c.obj<Node>("ident"), c.obj<Node>("ident"));
     },
     .answer_type = tie_type_name<Node*>()},
    {.name = "~TeraScanNode",
     .args = {tie_obj<Node>("object")},
     .answer = TieAnswer::kEmpty,
     .call = [](TieCall& c) -> TieReply {
       // The node itself is untouched, and get_node can lend it again.
       tie_erase(c.obj<Node>("object"));
       return TieReply::none();
     },
     .timer = "TeraScanNode_del"},
    {.name = "TeraScanNode::get_num_edges",
     .args = {tie_obj<Node>("obj"),
              tie_help("Returns the number of edges originating from this node")},
     .call = [](TieCall& c) -> TieReply { return c.obj<Node>("obj")->num_edges; }},
    {.name = "TeraScanNode::get_first_edge",
     .args = {tie_obj<Node>("obj"), tie_help("Returns the first of the linked edges")},
     .answer = TieAnswer::kBorrowed,
     .call = [](TieCall& c) -> TieReply {
       // A node without edges gives null here, which the script sees as an error.
       return lent(c.obj<Node>("obj")->edges, c.obj<Node>("obj"));
     },
     .answer_type = tie_type_name<Edge*>()},
    // The list leaves the node but stays the graph's.
    {.name = "TeraScanNode::detach_edge_list",
     .args = {tie_obj<Node>("obj"), tie_help("Detaches and returns the edge list")},
     .answer = TieAnswer::kBorrowed,
     .call = [](TieCall& c) -> TieReply {
       Node* node = c.obj<Node>("obj");
       Edge* list = node->detach_edge_list();
       // Recorded before the reply is built, so the list is freed with the graph even if answering
       // fails. The cast back is valid because get_node registered a Graph pointer as the parent.
       // A null list is not recorded and is answered as a missing object.
       if (list) detached().keep(static_cast<const Graph*>(graph_of(node)), list);
       return lent(list, node);
     },
     .answer_type = tie_type_name<Edge*>()},

    // ---- edges
    {.name = "TeraScanEdge",
     .args = {tie_help("Private constructor for TeraScanEdge cannot be called")},
     .answer = TieAnswer::kHandle,
     .call = [](TieCall&) -> TieReply { return static_cast<const void*>(nullptr); },
     .answer_type = tie_type_name<Edge*>(),
     .timer = "TeraScanEdge_priv"},
    {.name = "TeraScanEdge::ident",
     .args = {tie_obj<Edge>("ident")},
     .answer = TieAnswer::kBorrowed,
     .call = [](TieCall& c) -> TieReply {
       return lent(c.obj<Edge>("ident"), c.obj<Edge>("ident"));
     },
     .answer_type = tie_type_name<Edge*>()},
    {.name = "~TeraScanEdge",
     .args = {tie_obj<Edge>("object")},
     .answer = TieAnswer::kEmpty,
     .call = [](TieCall& c) -> TieReply {
       tie_erase(c.obj<Edge>("object"));
       return TieReply::none();
     },
     .timer = "TeraScanEdge_del"},
    {.name = "TeraScanEdge::get_next",
     .args = {tie_obj<Edge>("obj"), tie_help("Returns the next linked edge")},
     .answer = TieAnswer::kBorrowed,
     .call = [](TieCall& c) -> TieReply {
       // On the last edge `next` is null and the command fails, so a script's loop should ask
       // has_next first.
       return lent(c.obj<Edge>("obj")->next, c.obj<Edge>("obj"));
     },
     .answer_type = tie_type_name<Edge*>()},
    {.name = "TeraScanEdge::has_next",
     .args = {tie_obj<Edge>("obj"), tie_help("Checks whether this edge has a list successor")},
     .call = [](TieCall& c) -> TieReply { return c.obj<Edge>("obj")->next != nullptr; }},
    {.name = "TeraScanEdge::get_target",
     .args = {tie_obj<Edge>("obj"), tie_help("Returns the index of the edge target node")},
     .call = [](TieCall& c) -> TieReply { return c.obj<Edge>("obj")->target; }},
    {.name = "TeraScanEdge::get_query",
     .args = {tie_obj<Edge>("obj"), tie_help("Returns the query string of this edge")},
     .answer = TieAnswer::kString,
     .call = [](TieCall& c) -> TieReply { return c.obj<Edge>("obj")->get_query(); }},
    {.name = "TeraScanEdge::get_result",
     .args = {tie_obj<Edge>("obj"),
              tie_help("Returns the TeraResult which holds the candidates for this edge")},
     .answer = TieAnswer::kBorrowed,
     .call = [](TieCall& c) -> TieReply {
       // Borrowed from the graph too, so the result's handle survives ~TeraScanEdge on this edge.
       return lent(c.obj<Edge>("obj")->result, c.obj<Edge>("obj"));
     },
     .answer_type = tie_type_name<TeraResult*>()},
};
// Must stay below both the module and `kRows`: statics of one source file are initialized from top
// to bottom, and entering the rows reads them at once. Each row yields two commands, such as
// TeraScanGraph::get_node and Tie::TeraScanGraph::get_node, sharing one state.
TIE_ROWS(tie_tera_module, kRows);

}  // namespace

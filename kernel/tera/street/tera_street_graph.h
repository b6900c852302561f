#pragma once
// The readings of one street name as a graph over its byte positions: every edge is a tagged
// piece of the name (a stem, a street-type affix, a separator) or a variant added later (an
// alias with replacement text, a skip that leaves text out). Every path from 0 to the name's end
// that the walk rules admit is one reading; pruning with a grammar keeps the first admitted path
// of the first matching rule, so the order in which edges are added decides which reading wins.
//
//   StreetGraph graph("Hauptstrasse");
//   graph.create_edge(0, 5, StreetTag::STEM);
//   graph.create_edge(5, 12, StreetTag::AFFIX);
//   graph.create_edge(0, 12, StreetTag::STEM);
//   graph.prune(&grammar, false);                  // keeps the reading of the first rule
//   StreetEdgePath* paths;
//   int n = graph.walk(&paths, &arena, false);
//
// Edges, texts and collected paths live in arenas; a graph belongs to one thread at a time.

#include <cstdint>
#include <vector>

#include "kernel/ace/ace_attach.h"

class TeraStreetGrammar;

// The values are those of the grammar block.
enum class StreetTag : int32_t {
  NONE = 0,  // no previous tag
  STEM = 1,
  AFFIX = 2,
  SEPARATOR = 3,
  SKIP = 4,        // leaves text out
  ALIAS = 5,       // replacement text
  CONNECTION = 6,  // a stem piece without any token: neutral for walk and grammar
  END = 7,         // closes a rule
};

struct StreetEdge {
  StreetEdge(int32_t from, int32_t to, const char* text, StreetTag tag, int32_t penalty,
             int32_t step_penalty);
  // `edge`'s span and tag with another text, the penalties added to the edge's.
  StreetEdge(const StreetEdge& edge, const char* text, int32_t penalty, int32_t step_penalty);

  // By from, to, text, tag, penalty.
  static int cmp(const StreetEdge* a, const StreetEdge* b);
  // The whole text reads as a base-10 integer (the empty text counts).
  bool is_numeric() const;

  int32_t from;
  int32_t to;  // exclusive
  const char* text;
  StreetTag tag;
  int32_t penalty;       // cost as the first edge of its kind in a path
  int32_t step_penalty;  // cost as a further one
};

// The edges that start at one position, in the order they were added.
// Nothing throws but allocation.
class StreetNode {
 public:
  void add(StreetEdge* edge) { edges.push_back(edge); }
  int get_num_edges() const { return static_cast<int>(edges.size()); }

  std::vector<StreetEdge*> edges;
};

struct StreetEdgePath {
  // Index of the first STEM edge, or -1.
  [[nodiscard]] int get_first_stem() const;
  // Index (at least 1) of the last STEM edge whose text is not numeric; -1 for paths of fewer
  // than two edges or without one.
  [[nodiscard]] int get_last_stem() const;
  // No SKIP or ALIAS edge and no positive penalty: the name as written.
  bool is_orig_path() const;
  // The texts of the non-AFFIX edges, concatenated; with `up_to_last_stem` only up to and
  // including the last stem (the whole path when it has none).
  char* get_stem(AceAttach* arena, bool up_to_last_stem) const;
  // A copy of the first AFFIX edge's text, or the empty string.
  char* get_affix(AceAttach* arena) const;
  // Every edge's text, concatenated.
  char* to_string(AceAttach* arena) const;

  StreetEdge** edges;
  int32_t count;
  int32_t penalty;
};

// Penalty of a path: per kind (ALIAS, SKIP) the first edge's penalty, then step penalties.
// Nothing throws.
class PenaltyCalculator {
 public:
  PenaltyCalculator(StreetEdge* const* path, int count) : path_(path), count_(count) {}
  void add_skip_penalty(int index);
  void add_alias_penalty(int index);
  int calculate_penalty();

 private:
  StreetEdge* const* path_;
  int count_;
  bool skip_seen_ = false;
  bool alias_seen_ = false;
  int total_ = 0;
};

// Collects the walk's complete paths.
// Nothing throws but allocation.
class StreetEdgePathCollector {
 public:
  StreetEdgePathCollector(int n, bool allow_skip);
  // Puts the edge at `depth`; the depth becomes depth + 1.
  void add_edge(int depth, StreetEdge* edge);
  // The walk rules for `edge` after `previous` (the last tag that is not CONNECTION).
  bool accept_edge(const StreetEdge* edge, StreetTag previous, int depth) const;
  // Stores the current path with its penalty.
  void accept();
  // The paths, copied into `arena`; their number.
  int retrieve(StreetEdgePath** out, AceAttach* arena) const;
  int num_paths() const { return static_cast<int>(ends_.size()); }

 private:
  std::vector<StreetEdge*> current_;
  int depth_ = 0;
  // The collected paths back to back; path i ends at ends_[i].
  std::vector<StreetEdge*> edges_;
  std::vector<size_t> ends_;
  std::vector<int> penalties_;
  bool allow_skip_;
};

// Nothing throws but allocation; spans outside the name and walks that give up fail by value.
class StreetGraph {
 public:
  // A walk gives up (-1) beyond this many complete paths or this many edges tried: the number
  // of readings grows exponentially with the words, and a name is never that long.
  static constexpr int kMaxPaths = 100000;
  static constexpr int64_t kMaxSteps = 4000000;

  // Copies the name (null counts as empty); n + 1 empty nodes.
  explicit StreetGraph(const char* name);
  StreetGraph(const StreetGraph&) = delete;
  StreetGraph& operator=(const StreetGraph&) = delete;

  // An edge over bytes [from, to) with their copy as text and no penalties, appended at node
  // `from`; null unless 0 <= from < to <= n.
  StreetEdge* create_edge(int from, int to, StreetTag tag);
  // An ALIAS edge over `edge`'s span, the penalties added to the edge's.
  StreetEdge* create_alias(const StreetEdge* edge, const char* text, int penalty, int step_penalty);
  // An ALIAS edge whose penalty and step penalty are both `penalty`.
  StreetEdge* create_alias(int from, int to, const char* text, int penalty);
  // A SKIP edge with the empty text.
  StreetEdge* add_skip_edge(int from, int to, int penalty, int step_penalty);

  bool is_empty() const;
  // Edges of nodes 0 .. n - 1.
  int num_edges() const;
  // Every complete path in walk order, copied into `arena`; their number, or -1 (reported) past
  // kMaxPaths or kMaxSteps.
  [[nodiscard]] int walk(StreetEdgePath** out, AceAttach* arena, bool allow_skip) const;
  // Keeps only the first path (walk order) of the first rule that one matches; with none (or a
  // walk that gives up) every edge goes. 1 when a path was kept, 0 otherwise.
  int prune(const TeraStreetGrammar* grammar, bool allow_skip);
  // Removes every edge.
  void clear_edges();

  const char* get_name() const { return name_; }
  int get_length() const { return n_; }
  const StreetNode& get_node(int i) const { return nodes_[i]; }

 private:
  StreetEdge* add(int from, int to, const char* text, int length, StreetTag tag, int penalty,
                  int step_penalty);

  AceAttach arena_;
  char* name_;
  int32_t n_;
  std::vector<StreetNode> nodes_;
};

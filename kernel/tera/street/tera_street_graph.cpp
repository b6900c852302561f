/*
 * Keeps the edges of a name at the node of the byte where they start, lists the complete paths
 * through them and can cut the graph down to one path. The creating methods all go through add,
 * which checks the span and places edge and text in the graph's arena. walk drives a collector
 * that applies the tag rules, holds the current path and prices it when it reaches the name's end.
 * prune runs the same walk and lets the grammar choose among the results, so edge order carries
 * through to the outcome.
 */
#include "kernel/tera/street/tera_street_graph.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "kernel/ace/ace_error.h"
#include "kernel/tera/street/tera_street_grammar.h"

StreetEdge::StreetEdge(int32_t from, int32_t to, const char* text, StreetTag tag, int32_t penalty,
                       int32_t step_penalty)
    : from(from), to(to), text(text), tag(tag), penalty(penalty), step_penalty(step_penalty) {}

StreetEdge::StreetEdge(const StreetEdge& edge, const char* text, int32_t penalty,
                       int32_t step_penalty)
    : from(edge.from),
      to(edge.to),
      text(text),
      tag(edge.tag),
      penalty(edge.penalty + penalty),
      step_penalty(edge.step_penalty + step_penalty) {}

// The step penalty is not compared, so two edges that differ in it alone count as equal.
int StreetEdge::cmp(const StreetEdge* a, const StreetEdge* b) {
  if (a->from != b->from) return a->from < b->from ? -1 : 1;
  if (a->to != b->to) return a->to < b->to ? -1 : 1;
  if (int c = std::strcmp(a->text, b->text)) return c < 0 ? -1 : 1;
  if (a->tag != b->tag) return a->tag < b->tag ? -1 : 1;
  if (a->penalty != b->penalty) return a->penalty < b->penalty ? -1 : 1;
  return 0;
}

// The number must use up the whole text: "17" passes, "17a" stops at the 'a' and fails. strtol
// also takes leading blanks and a sign, and a value too large for long still passes because its
// digits are consumed.
bool StreetEdge::is_numeric() const {
  if (!*text) return true;
  char* end = nullptr;
  errno = 0;
  std::strtol(text, &end, 10);
  return end != text && *end == '\0';
}

int StreetEdgePath::get_first_stem() const {
  for (int i = 0; i < count; ++i)
    if (edges[i]->tag == StreetTag::STEM) return i;
  return -1;
}

// Index 0 is left out, so a result always has an edge before it. Numeric stems are passed over: in
// "Karl", " ", "Marx", " ", "17" the result is 2, while "Allee", " ", "17" gives -1.
int StreetEdgePath::get_last_stem() const {
  if (count < 2) return -1;
  for (int i = count - 1; i >= 1; --i)
    if (edges[i]->tag == StreetTag::STEM && !edges[i]->is_numeric()) return i;
  return -1;
}

bool StreetEdgePath::is_orig_path() const {
  for (int i = 0; i < count; ++i) {
    const StreetEdge* e = edges[i];
    if (e->tag == StreetTag::SKIP || e->tag == StreetTag::ALIAS || e->penalty > 0) return false;
  }
  return true;
}

namespace {

// The texts of edges [0, end) that `take` admits, concatenated in the arena.
template <class Take>
char* join_texts(StreetEdge* const* edges, int end, AceAttach* arena, Take take) {
  // Measured first, then filled in a second pass; `take` must answer the same for an edge both
  // times or the copy would overrun the block.
  size_t len = 0;
  for (int i = 0; i < end; ++i)
    if (take(edges[i])) len += std::strlen(edges[i]->text);
  char* out = static_cast<char*>(arena->alloc(static_cast<int64_t>(len) + 1));
  char* p = out;
  for (int i = 0; i < end; ++i)
    if (take(edges[i])) {
      const size_t l = std::strlen(edges[i]->text);
      std::memcpy(p, edges[i]->text, l);
      p += l;
    }
  *p = '\0';
  return out;
}

}  // namespace

// Separators and connections stay in the text, so "Karl Marx" keeps its blank; just the affixes
// drop out.
char* StreetEdgePath::get_stem(AceAttach* arena, bool up_to_last_stem) const {
  int end = count;
  if (up_to_last_stem) {
    const int last = get_last_stem();
    if (last >= 0) end = last + 1;
  }
  return join_texts(edges, end, arena,
                    [](const StreetEdge* e) { return e->tag != StreetTag::AFFIX; });
}

char* StreetEdgePath::get_affix(AceAttach* arena) const {
  for (int i = 0; i < count; ++i)
    if (edges[i]->tag == StreetTag::AFFIX) return arena->attach(edges[i]->text);
  return arena->attach("");
}

char* StreetEdgePath::to_string(AceAttach* arena) const {
  return join_texts(edges, count, arena, [](const StreetEdge*) { return true; });
}

// The first skip costs its full penalty and a later one its own step penalty. Aliases are counted
// apart: two aliases of 10/4 and one skip of 20/5 cost 10 + 4 + 20 = 34.
void PenaltyCalculator::add_skip_penalty(int index) {
  total_ += skip_seen_ ? path_[index]->step_penalty : path_[index]->penalty;
  skip_seen_ = true;
}

void PenaltyCalculator::add_alias_penalty(int index) {
  total_ += alias_seen_ ? path_[index]->step_penalty : path_[index]->penalty;
  alias_seen_ = true;
}

int PenaltyCalculator::calculate_penalty() {
  // Reset here so that a second call gives the same total.
  skip_seen_ = alias_seen_ = false;
  total_ = 0;
  for (int i = 0; i < count_; ++i) {
    if (path_[i]->tag == StreetTag::SKIP) add_skip_penalty(i);
    if (path_[i]->tag == StreetTag::ALIAS) add_alias_penalty(i);
  }
  return total_;
}

// Every edge covers at least one byte, so a path has at most n edges and n slots hold any depth
// the walk reaches.
StreetEdgePathCollector::StreetEdgePathCollector(int n, bool allow_skip)
    : current_(n > 0 ? n : 0), allow_skip_(allow_skip) {}

// Setting the depth back also cuts off what a deeper, earlier branch left behind in the slots.
void StreetEdgePathCollector::add_edge(int depth, StreetEdge* edge) {
  current_[depth] = edge;
  depth_ = depth + 1;
}

bool StreetEdgePathCollector::accept_edge(const StreetEdge* edge, StreetTag previous,
                                          int depth) const {
  // Two stems in a row are refused, also with a connection between them, since `previous` looks
  // through connections. The text of both would be one longer stem.
  if (edge->tag == StreetTag::STEM) return previous != StreetTag::STEM;
  if (edge->tag != StreetTag::SKIP || allow_skip_) return true;
  if (previous == StreetTag::STEM) return false;
  if (previous == StreetTag::SKIP || depth < 2) return true;
  // A skip may only lead a name: nothing kept before it but separators and affixes.
  for (int i = 0; i + 1 < depth; ++i)
    if (current_[i]->tag == StreetTag::STEM || current_[i]->tag == StreetTag::ALIAS) return false;
  return true;
}

// The path is copied because the walk goes on to overwrite current_. Paths of 3 and 2 edges leave
// ends_ at 3 and 5, so the second spans entries 3 and 4.
void StreetEdgePathCollector::accept() {
  edges_.insert(edges_.end(), current_.begin(), current_.begin() + depth_);
  ends_.push_back(edges_.size());
  penalties_.push_back(PenaltyCalculator(current_.data(), depth_).calculate_penalty());
}

// All paths share one pointer array in `arena`. The edges they point to still belong to the graph,
// so a path needs both the arena and the graph alive.
int StreetEdgePathCollector::retrieve(StreetEdgePath** out, AceAttach* arena) const {
  const int n = num_paths();
  *out = n ? arena->alloc_array<StreetEdgePath>(n) : nullptr;
  StreetEdge** all =
      n ? arena->alloc_array<StreetEdge*>(static_cast<int64_t>(edges_.size()) + 1) : nullptr;
  if (n) std::memcpy(all, edges_.data(), sizeof(StreetEdge*) * edges_.size());
  size_t begin = 0;
  for (int i = 0; i < n; ++i) {
    (*out)[i] = StreetEdgePath{all + begin, static_cast<int32_t>(ends_[i] - begin), penalties_[i]};
    begin = ends_[i];
  }
  return n;
}

StreetGraph::StreetGraph(const char* name) {
  name_ = arena_.attach(name ? name : "");
  n_ = static_cast<int32_t>(std::strlen(name_));
  // The extra node stands for the end position; no edge can start there, but positions 0 to n are
  // all valid indexes.
  nodes_.resize(static_cast<size_t>(n_) + 1);
}

StreetEdge* StreetGraph::add(int from, int to, const char* text, int length, StreetTag tag,
                             int penalty, int step_penalty) {
  // Requiring from < to makes every step of a walk move forward, so no cycle can arise.
  if (from < 0 || from >= to || to > n_) return nullptr;
  const char* copy = arena_.attach(text, length);
  auto* edge =
      new (arena_.alloc(sizeof(StreetEdge))) StreetEdge(from, to, copy, tag, penalty, step_penalty);
  nodes_[from].add(edge);
  return edge;
}

StreetEdge* StreetGraph::create_edge(int from, int to, StreetTag tag) {
  // Checked here as well as in add, because name_ + from is formed before add is entered.
  if (from < 0 || from >= to || to > n_) return nullptr;
  return add(from, to, name_ + from, to - from, tag, 0, 0);
}

// Penalties build up along a chain: an alias with 5 made from an edge with 10 costs 15.
StreetEdge* StreetGraph::create_alias(const StreetEdge* edge, const char* text, int penalty,
                                      int step_penalty) {
  if (!edge) return nullptr;
  return add(edge->from, edge->to, text ? text : "", -1, StreetTag::ALIAS, edge->penalty + penalty,
             edge->step_penalty + step_penalty);
}

StreetEdge* StreetGraph::create_alias(int from, int to, const char* text, int penalty) {
  return add(from, to, text ? text : "", -1, StreetTag::ALIAS, penalty, penalty);
}

StreetEdge* StreetGraph::add_skip_edge(int from, int to, int penalty, int step_penalty) {
  return add(from, to, "", 0, StreetTag::SKIP, penalty, step_penalty);
}

bool StreetGraph::is_empty() const {
  if (n_ <= 0) return true;
  for (const StreetNode& node : nodes_)
    if (node.get_num_edges()) return false;
  return true;
}

int StreetGraph::num_edges() const {
  int sum = 0;
  for (int i = 0; i < n_; ++i) sum += nodes_[i].get_num_edges();
  return sum;
}

// Each frame stands for a position and remembers which of its edges comes next. With STEM 0-5,
// STEM 0-12 and AFFIX 5-12, the walk yields the split reading first, then the single stem, because
// 0-5 was added before 0-12.
int StreetGraph::walk(StreetEdgePath** out, AceAttach* arena, bool allow_skip) const {
  *out = nullptr;
  if (n_ <= 0) return 0;
  StreetEdgePathCollector collector(n_, allow_skip);
  // Depth first, every node's edges in the order they were added; iterative, since a path may
  // be as deep as the name is long.
  struct Frame {
    int pos;
    StreetTag previous;
    size_t next;
  };
  std::vector<Frame> stack{{0, StreetTag::NONE, 0}};
  int64_t steps = 0;
  while (!stack.empty()) {
    const int depth = static_cast<int>(stack.size()) - 1;
    Frame& frame = stack.back();
    const std::vector<StreetEdge*>& edges = nodes_[frame.pos].edges;
    if (frame.next >= edges.size()) {
      stack.pop_back();
      continue;
    }
    // The index moves on before the branch is entered, so coming back to this frame resumes with
    // the next sibling.
    StreetEdge* edge = edges[frame.next++];
    // Refused edges count too, which bounds the time spent even where few paths are completed.
    if (++steps > kMaxSteps) return ACE_ERROR("walk: steps <= kMaxSteps", n_, -1);
    if (!collector.accept_edge(edge, frame.previous, depth)) continue;
    collector.add_edge(depth, edge);
    // A connection hands on the tag before it, so the next edge is judged as if the connection
    // were not there.
    const StreetTag previous = edge->tag == StreetTag::CONNECTION ? frame.previous : edge->tag;
    if (edge->to == n_) {
      collector.accept();
      if (collector.num_paths() > kMaxPaths)
        return ACE_ERROR("walk: collector.num_paths() <= kMaxPaths", n_, -1);
      continue;
    }
    // The push may move the stack's storage, so `frame` must not be used after it.
    stack.push_back({edge->to, previous, 0});
  }
  return collector.retrieve(out, arena);
}

// The nodes let go of their edges, but the memory stays in the arena until the graph ends.
void StreetGraph::clear_edges() {
  for (StreetNode& node : nodes_) node.edges.clear();
}

// `best` points into `scratch`, which must therefore outlive the erasing below. A walk that gave
// up returns -1 and takes the same way out as one without a match.
int StreetGraph::prune(const TeraStreetGrammar* grammar, bool allow_skip) {
  AceAttach scratch;
  StreetEdgePath* paths = nullptr;
  const int count = walk(&paths, &scratch, allow_skip);
  const StreetEdgePath* best =
      grammar && count > 0 ? grammar->get_best_path(paths, count) : nullptr;
  if (!best) {
    clear_edges();
    return 0;
  }
  // A reading is short: a linear look through it beats a set.
  const StreetEdge* const* first = best->edges;
  const StreetEdge* const* last = best->edges + best->count;
  // Edges are compared by address, and remove_if keeps the order of those that stay, so a later
  // walk finds the same reading.
  for (StreetNode& node : nodes_)
    node.edges.erase(
        std::remove_if(node.edges.begin(), node.edges.end(),
                       [&](const StreetEdge* e) { return std::find(first, last, e) == last; }),
        node.edges.end());
  return 1;
}

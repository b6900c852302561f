// Combining scan graphs of several sources, reshaping their nodes, removing duplicate
// candidates across overlapping edges and flattening a graph into one result.

#include <algorithm>
#include <climits>
#include <cstring>
#include <tuple>
#include <vector>

#include "kernel/ace/ace_avl.h"
#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_idmap.h"
#include "kernel/ace/ace_time_analysis.h"
#include "kernel/tera/scan/tera_scan_graph.h"
#include "kernel/tera/scan/tera_scan_graph_core.h"

using Edge = TeraScanGraph::Edge;
using Node = TeraScanGraph::Node;

// ---------------------------------------------------------------------------------------------
// Helpers

void TeraScanGraph::release(TeraScanGraph* graph) {
  if (!graph) return;
  if (graph->further_holders > 0)
    --graph->further_holders;
  else
    delete graph;
}

void TeraScanGraph::set_nodes(std::unique_ptr<Node[]> new_nodes, int count) {
  nodes = std::move(new_nodes);
  num_nodes = count;
}

void TeraScanGraph::keep_nodes(const std::vector<bool>& keep) {
  int count = static_cast<int>(std::count(keep.begin(), keep.end(), true));
  auto kept = std::make_unique<Node[]>(static_cast<size_t>(count));
  for (int k = 0, j = 0; k < num_nodes; ++k)
    if (keep[k]) kept[j++].copy(&nodes[k], false);
  set_nodes(std::move(kept), count);
}

void TeraScanGraph::move_edges(Node* from, int from_count, const int* map, Node* to, bool dedup) {
  for (int k = 0; k < from_count; ++k) {
    int into = map[k];
    tera_graph_each_detached(from[k].detach_edge_list(), [&](Edge* e) {
      int t = e->target >= 0 && e->target < from_count ? map[e->target] : -1;
      if (into < 0 || t < 0) {
        delete e;
        return;
      }
      e->target = t;
      if (dedup)
        to[into].add_and_dedup(e);
      else
        to[into].add(e);
    });
  }
}

// ---------------------------------------------------------------------------------------------
// Merging whole graphs

TeraScanGraph* TeraScanGraph::merge_edges(TeraScanGraph* other) {
  if (!other) return this;
  int count = other->num_nodes;
  if (count > num_nodes) {
    ace_error(__FILE__, __LINE__, "other->num_nodes <= num_nodes", count, 0);
    count = num_nodes;
  }
  for (int i = 0; i < count; ++i) {
    tera_graph_each_detached(other->nodes[i].detach_edge_list(), [&](Edge* e) {
      if (e->origin_id == kDefaultOrigin) e->origin_id = default_origin_id;
      Edge* same = nullptr;
      for (Edge* x = nodes[i].edges; x && !same; x = x->next)
        if (x->same(e->target, e->origin_id, e->flags, e->mark)) same = x;
      if (same)
        tera_graph_absorb_edge(same, e);
      else
        nodes[i].add(e);
    });
  }
  arena.merge(&other->arena);
  return this;
}

TeraScanGraph* TeraScanGraph::merge_graph(TeraScanGraph* other) {
  if (!other) return this;
  if (other->num_nodes == 0) {
    release(other);
    return this;
  }
  if (num_nodes == 0) {
    set_nodes(std::move(other->nodes), other->num_nodes);
    other->num_nodes = 0;
    flags = other->flags;
    state = other->state;
    arena.merge(&other->arena);
    release(other);
    return this;
  }
  const int na = num_nodes, nb = other->num_nodes;
  std::vector<int> map_a(na), map_b(nb), pos;
  pos.reserve(na + nb);
  int a = 0, b = 0;
  while (a < na || b < nb) {
    int pa = a < na ? nodes[a].char_pos : INT_MAX;
    int pb = b < nb ? other->nodes[b].char_pos : INT_MAX;
    int k = static_cast<int>(pos.size());
    if (a < na && (b >= nb || pa <= pb)) {
      pos.push_back(pa);
      map_a[a++] = k;
      if (b < nb && pb == pa) map_b[b++] = k;
    } else {
      pos.push_back(pb);
      map_b[b++] = k;
    }
  }
  const int count = static_cast<int>(pos.size());
  auto merged = std::make_unique<Node[]>(static_cast<size_t>(count));
  for (int k = 0; k < count; ++k) merged[k].char_pos = pos[k];
  move_edges(nodes.get(), na, map_a.data(), merged.get(), false);
  move_edges(other->nodes.get(), nb, map_b.data(), merged.get(), true);
  set_nodes(std::move(merged), count);
  flags &= other->flags;
  state &= other->state;
  arena.merge(&other->arena);
  release(other);
  return this;
}

TeraScanGraph* TeraScanGraph::merge_graphs(TeraScanGraph* a, TeraScanGraph* b) {
  if (!b) return a;
  if (!a) return b;
  return a->merge_graph(b);
}

namespace {

// One graph's side of the covered-union walk.
struct CoverWalk {
  const TeraScanGraph* g;
  int* coverage;
  int* index;
  int cur = 0;
  bool pending = false;
  int pos = 0;

  bool inside() const { return cur < g->num_nodes; }
  // Step 1: the cursor node's own position; its edges cover both ends.
  void take() {
    if (!inside() || pending) return;
    pending = true;
    pos = g->nodes[cur].char_pos;
    for (const TeraScanGraph::Edge* e = g->nodes[cur].edges; e; e = e->next) {
      ++coverage[cur];
      if (e->target >= 0 && e->target < g->num_nodes) ++coverage[e->target];
    }
  }
  // Step 2: past the nodes that nothing covers; a new cursor node's edges cover their span.
  void skip() {
    while (inside() && coverage[cur] == 0) {
      index[cur] = -1;
      ++cur;
      if (!inside()) {
        pending = false;
        return;
      }
      pending = true;
      pos = g->nodes[cur].char_pos;
      for (const TeraScanGraph::Edge* e = g->nodes[cur].edges; e; e = e->next)
        for (int k = cur; k <= e->target && k < g->num_nodes; ++k) ++coverage[k];
    }
  }
  // Position for the comparison; none counts as infinitely far.
  long long key() const { return inside() && pending ? pos : LLONG_MAX; }
  void map_to(int combined) {
    index[cur++] = combined;
    pending = false;
  }
};

}  // namespace

int TeraScanGraph::get_num_combined_nodes(const TeraScanGraph* other, int* coverage,
                                          int* other_coverage, int* index, int* other_index,
                                          int* positions) const {
  CoverWalk a{this, coverage, index};
  CoverWalk b{other, other_coverage, other_index};
  int count = 0;
  for (;;) {
    a.take();
    b.take();
    a.skip();
    b.skip();
    if (count == 0 && a.key() > 0 && b.key() > 0) positions[count++] = 0;
    if (!a.inside() && !b.inside()) break;
    long long ka = a.key(), kb = b.key();
    if (ka == LLONG_MAX && kb == LLONG_MAX) break;
    int k = count++;
    if (ka <= kb) {
      positions[k] = static_cast<int>(ka);
      a.map_to(k);
      if (kb == ka) b.map_to(k);
    } else {
      positions[k] = static_cast<int>(kb);
      b.map_to(k);
    }
  }
  int len = query_len();
  if (query && (count == 0 || positions[count - 1] < len)) positions[count++] = len;
  return count;
}

int TeraScanGraph::merge_nodes(TeraScanGraph* other) {
  if (!other) return num_nodes;
  if (num_nodes == 0 || other->num_nodes == 0) {
    if (other->num_nodes == 0) {
      arena.merge(&other->arena);
      release(other);
    } else {
      merge_graph(other);
    }
    return num_nodes;
  }
  const int na = num_nodes, nb = other->num_nodes;
  std::vector<int> cov_a(na), cov_b(nb), idx_a(na), idx_b(nb), pos(na + nb + 2);
  int count = get_num_combined_nodes(other, cov_a.data(), cov_b.data(), idx_a.data(), idx_b.data(),
                                     pos.data());
  // Only covered nodes keep their edges.
  for (int k = 0; k < na; ++k)
    if (cov_a[k] <= 0) idx_a[k] = -1;
  for (int k = 0; k < nb; ++k)
    if (cov_b[k] <= 0) idx_b[k] = -1;
  auto merged = std::make_unique<Node[]>(static_cast<size_t>(count));
  for (int k = 0; k < count; ++k) merged[k].char_pos = pos[k];
  move_edges(nodes.get(), na, idx_a.data(), merged.get(), false);
  move_edges(other->nodes.get(), nb, idx_b.data(), merged.get(), true);
  set_nodes(std::move(merged), count);
  arena.merge(&other->arena);
  release(other);
  return num_nodes;
}

// ---------------------------------------------------------------------------------------------
// Reshaping nodes

namespace {

template <class F>
void each_edge(TeraScanGraph* g, F&& f) {
  for (int i = 0; i < g->num_nodes; ++i)
    for (Edge* e = g->nodes[i].edges; e; e = e->next) f(e);
}

// Deletes the edges of `node` for which `drop` holds; the others keep their order.
template <class F>
int drop_edges(Node* node, F&& drop) {
  int gone = 0;
  for (Edge** link = &node->edges; *link;) {
    Edge* e = *link;
    if (drop(e)) {
      *link = e->next;
      delete e;
      --node->num_edges;
      ++gone;
    } else {
      link = &e->next;
    }
  }
  return gone;
}

}  // namespace

int TeraScanGraph::insert_node(int char_pos) {
  if (num_nodes < 1) return -1;
  int at = num_nodes;
  for (int i = 1; i < num_nodes; ++i)
    if (nodes[i].char_pos >= char_pos) {
      at = i;
      break;
    }
  auto grown = std::make_unique<Node[]>(static_cast<size_t>(num_nodes + 1));
  for (int i = 0, k = 0; i < num_nodes; ++i, ++k) {
    if (k == at) ++k;
    grown[k].copy(&nodes[i], false);
  }
  grown[at].char_pos = char_pos;
  set_nodes(std::move(grown), num_nodes + 1);
  each_edge(this, [at](Edge* e) {
    if (e->target >= at) ++e->target;
  });
  return at;
}

int TeraScanGraph::remove_node(int i) {
  if (i < 0 || i >= num_nodes) return num_nodes;
  for (int k = 0; k < num_nodes; ++k)
    drop_edges(&nodes[k], [i](Edge* e) { return e->target == i; });
  nodes[i].clear();
  std::vector<bool> keep(num_nodes, true);
  keep[i] = false;
  keep_nodes(keep);
  adjust_edge_target(i, -1);
  return num_nodes;
}

int TeraScanGraph::merge_nodes(int a, int b) {
  if (a == b || a < 0 || b < 0 || a >= num_nodes || b >= num_nodes) return num_nodes;
  int c = std::min(a, b), d = std::max(a, b);
  each_edge(this, [c, d](Edge* e) {
    if (e->target == c) e->target = d;
  });
  tera_graph_each_detached(nodes[c].detach_edge_list(),
                           [&](Edge* e) { nodes[d].add_and_dedup(e); });
  std::vector<bool> keep(num_nodes, true);
  keep[c] = false;
  keep_nodes(keep);
  adjust_edge_target(c, -1);
  return num_nodes;
}

int TeraScanGraph::adjust_edge_target(int threshold, int delta) {
  each_edge(this, [=](Edge* e) {
    if (e->target > threshold) e->target += delta;
  });
  return 0;
}

bool TeraScanGraph::is_empty_node(int i, int offset) const {
  if (i < 0 || i >= num_nodes) return false;
  if (nodes[i].edges) return false;
  for (int k = 0; k < i; ++k)
    for (Edge* e = nodes[k].edges; e; e = e->next)
      if (e->target == i - offset) return false;
  return true;
}

int TeraScanGraph::remove_empty_edges() {
  int gone = 0;
  for (int i = 0; i < num_nodes; ++i) {
    tera_graph_each_detached(nodes[i].detach_edge_list(), [&](Edge* e) {
      if (e->is_empty()) {
        delete e;
        ++gone;
      } else {
        nodes[i].add(e);
      }
    });
  }
  return gone;
}

int TeraScanGraph::remove_empty_nodes(int keep_below) {
  if (num_nodes < 3) return num_nodes;
  std::vector<bool> keep(num_nodes, true);
  int removed = 0;
  for (int j = 1; j < num_nodes - 1; ++j) {
    int cur = j - removed;
    if (j < keep_below || nodes[j].edges) continue;
    bool targeted = false;
    for (int k = 0; k < j && !targeted; ++k)
      for (Edge* e = nodes[k].edges; e && !targeted; e = e->next) targeted = e->target == cur;
    if (targeted) continue;
    keep[j] = false;
    ++removed;
    adjust_edge_target(cur, -1);
  }
  if (removed) keep_nodes(keep);
  return num_nodes;
}

int TeraScanGraph::prune(const TeraSplitter::Result* split) {
  if (!(flags & CHAR_POSITIONS) || num_nodes == 0) return -1;
  std::unique_ptr<Node[]> old = std::move(nodes);
  const int old_count = num_nodes;
  num_nodes = 0;
  if (init(split, kDefaultOrigin, 0) <= 0) {
    set_nodes(std::move(old), old_count);
    return ace_error(__FILE__, __LINE__, "init(split_res)", -1, -1);
  }
  for (int k = 0; k < old_count; ++k) {
    int j = get_node_index(old[k].char_pos);
    tera_graph_each_detached(old[k].detach_edge_list(), [&](Edge* e) {
      int t = j >= 0 && e->target >= 0 && e->target < old_count
                  ? get_node_index(old[e->target].char_pos)
                  : -1;
      if (t <= 0) {
        delete e;
        return;
      }
      e->target = t;
      nodes[j].add(e);
    });
  }
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Flattening

TeraResult* TeraScanGraph::merge_to_result() {
  TeraResult* into = nullptr;
  each_edge(this, [&](Edge* e) {
    if (!e->result) return;
    if (!into)
      into = e->detach_result();
    else
      tera_graph_merge_result(into, e->result);
  });
  return into;
}

int TeraScanGraph::merge_into_result(TeraResult* result) {
  if (!result || num_nodes < 2) return -1;
  int merged = 0;
  each_edge(this, [&](Edge* e) {
    if (!e->result || !e->result->groups) return;
    tera_graph_merge_result(result, e->result);
    ++merged;
  });
  return merged;
}

TeraQuery* TeraScanGraph::create_merged_query() const {
  std::vector<TeraQuery*> queries;
  if (num_nodes >= 2)
    for (int i = 0; i < num_nodes; ++i)
      for (Edge* e = nodes[i].edges; e; e = e->next)
        if (e->result && e->result->query) queries.push_back(e->result->query);
  return TeraQuery::create_merge_query(static_cast<int>(queries.size()), queries.data());
}

// ---------------------------------------------------------------------------------------------
// Deduplication

namespace {

// What one key holds over one stretch of nodes.
struct EdgeRange {
  EdgeRange* next;
  int source;
  int target;
  int quality;
  int extra;
  const char* text;

  bool has_overlap(int s, int t) const {
    return !((s < source && source >= t) || (target < t && s >= target));
  }
  bool is_longer(int s, int t) const {
    return (s < source && t >= target) || (source >= s && target < t);
  }
  void update(int q, int s, int t, bool prefer_longer) {
    if (quality < q) {
      source = s;
      target = t;
      quality = q;
    } else if (quality == q) {
      if (prefer_longer) {
        source = std::min(source, s);
        target = std::max(target, t);
      } else {
        source = std::max(source, s);
        target = std::min(target, t);
      }
    }
  }
  // Whether this range removes a candidate of quality q over [s, t].
  bool is_broken(int q, int s, int t, bool prefer_longer) const {
    if (quality > q) return !(prefer_longer && is_longer(s, t));
    return !(source == s && target == t);
  }
};

// The ranges of one candidate key in the order they were opened. Edges are visited by rising
// source node, so a range that ends before the current node is out of reach of every later edge:
// the first pass drops it from `active`, the second passes over it (`up`: the nearest range at
// or below an index that can still be reached), so a key held by many edges costs no walk over
// all of its ranges.
struct KeyRanges {
  std::vector<EdgeRange> all;
  std::vector<int> opened;  // node at which each range was opened, rising
  std::vector<int> active;
  std::vector<int> up;
};

// The nearest index at or below `j` that is still reachable, -1 for none; halves the paths.
int reachable_at_or_below(std::vector<int>* up, int j) {
  int root = j;
  while (root >= 0 && (*up)[root] != root) root = (*up)[root];
  while (j >= 0 && (*up)[j] != j) {
    const int next = (*up)[j];
    (*up)[j] = root;
    j = next;
  }
  return root;
}

}  // namespace

int TeraScanGraph::dedup(const KeyFunc& key, bool prefer_longer) {
  return dedup_edges(key, prefer_longer, nullptr);
}

int TeraScanGraph::dedup_edges(const KeyFunc& key, bool prefer_longer,
                               const std::vector<char>* taken) {
  if (num_nodes < 2) return 0;
  // Edges are numbered in the order both passes visit them.
  auto left_out = [taken](size_t edge) { return taken && !(*taken)[edge]; };
  // Ranges can only be passed over when every edge ends at or after its source.
  bool forward = true;
  for (int i = 0; i < num_nodes && forward; ++i)
    for (Edge* e = nodes[i].edges; e; e = e->next)
      if (e->target < i) forward = false;
  std::vector<KeyRanges> keys;
  AVLMap<int> index_of(-1);
  auto ranges_of = [&](int64_t k) -> KeyRanges& {
    int& at = index_of[k];
    if (at < 0) {
      at = static_cast<int>(keys.size());
      keys.emplace_back();
    }
    return keys[static_cast<size_t>(at)];
  };
  size_t edge = 0;
  for (int i = 0; i < num_nodes; ++i)
    for (Edge* e = nodes[i].edges; e; e = e->next) {
      if (left_out(edge++) || !e->result) continue;
      e->result->high_first();
      for (const TeraCandGroup& g : e->result->group_list())
        for (const TeraCand& c : g) {
          int q = g.qual;
          KeyRanges& kr = ranges_of(key(&c));
          bool overlapped = false;
          for (size_t a = 0; a < kr.active.size();) {
            EdgeRange& r = kr.all[static_cast<size_t>(kr.active[a])];
            if (forward && r.target < i) {
              kr.active[a] = kr.active.back();
              kr.active.pop_back();
              continue;
            }
            if (r.has_overlap(i, e->target)) {
              overlapped = true;
              r.update(q, i, e->target, prefer_longer);
            }
            ++a;
          }
          if (!overlapped) {
            kr.all.push_back(EdgeRange{nullptr, i, e->target, q, 0, nullptr});
            kr.opened.push_back(i);
            kr.active.push_back(static_cast<int>(kr.all.size()) - 1);
          }
        }
    }
  for (KeyRanges& kr : keys) {
    kr.active.clear();
    kr.up.resize(kr.all.size());
    for (size_t j = 0; j < kr.up.size(); ++j) kr.up[j] = static_cast<int>(j);
  }
  edge = 0;
  for (int i = 0; i < num_nodes; ++i)
    for (Edge* e = nodes[i].edges; e; e = e->next) {
      TeraResult* r = e->result;
      if (left_out(edge++) || !r) continue;
      r->high_first();
      const int t = e->target;
      // Refuses only a missing result.
      (void)r->move_cands_from(r, TeraMoveOrder::kListed, [&](int q, TeraCand* c) {
        const int at = index_of.get(key(c));
        if (at < 0) return q;
        KeyRanges& kr = keys[static_cast<size_t>(at)];
        // Newest first. Ranges opened at or after the edge's end cannot overlap it.
        const bool skip = forward && t > i;
        int j = static_cast<int>(kr.all.size()) - 1;
        if (skip)
          j = static_cast<int>(std::lower_bound(kr.opened.begin(), kr.opened.end(), t) -
                               kr.opened.begin()) -
              1;
        for (j = skip ? reachable_at_or_below(&kr.up, j) : j; j >= 0;) {
          const EdgeRange& x = kr.all[static_cast<size_t>(j)];
          if (skip && x.target < i) {
            kr.up[static_cast<size_t>(j)] = j - 1;  // out of reach of this and every later edge
            j = reachable_at_or_below(&kr.up, j - 1);
            continue;
          }
          if (x.has_overlap(i, t) && x.quality >= q)
            return x.is_broken(q, i, t, prefer_longer) ? kTeraMoveDrop : q;
          j = skip ? reachable_at_or_below(&kr.up, j - 1) : j - 1;
        }
        return q;
      });
      // Lowest first also when every candidate was dropped.
      r->low_first();
    }
  state &= ~kHighFirst;
  return 0;
}

int TeraScanGraph::dedup_resolved(bool prefer_longer) {
  return dedup([](const TeraCand* c) { return static_cast<int64_t>(c->get_resolved()); },
               prefer_longer);
}

int TeraScanGraph::dedup_unresolved(bool prefer_longer) {
  for (int i = 0; i < num_nodes; ++i)
    for (Edge* e = nodes[i].edges; e; e = e->next)
      if (e->result) e->result->dedup_unresolved();
  return dedup([](const TeraCand* c) { return static_cast<int64_t>(c->num); }, prefer_longer);
}

int TeraScanGraph::dedup_unresolved_shared(bool prefer_longer) {
  // Every candidate's entry key with its stretch and edge; any edge that does not run forward
  // takes the whole pass (the stretches below assume source < target).
  struct Held {
    int64_t key;
    int source;
    int target;
    size_t edge;
  };
  std::vector<Held> held;
  std::vector<TeraResult*> results;
  for (int i = 0; i < num_nodes; ++i)
    for (Edge* e = nodes[i].edges; e; e = e->next) {
      if (e->target <= i) return dedup_unresolved(prefer_longer);
      results.push_back(e->result);
      if (e->result)
        for (const TeraCand& c : *e->result)
          held.push_back({static_cast<int64_t>(c.num), i, e->target, results.size() - 1});
    }
  // A key's stretches in rising order: a run of them that overlap one another (each starting
  // before the furthest end so far) is where the pass may drop something; a stretch alone is
  // kept whatever the others of its key hold, and ranges of its key never reach it.
  // The list is in rising source order already. Keys are entry ids: where they span no more
  // than a few times the list, a stable counting sort by key puts each key's stretches in
  // source order without comparisons. The stretches of one key and source may then stand in
  // any order of their ends: each ends after that source, so they fall into one run whatever
  // their order, and the runs are those of the full order.
  int64_t top = -1;
  bool countable = true;
  for (const Held& h : held) {
    countable = countable && h.key >= 0;
    top = std::max(top, h.key);
  }
  if (countable && top < static_cast<int64_t>(2 * held.size() + 1024)) {
    std::vector<uint32_t> first(static_cast<size_t>(top) + 2, 0);
    for (const Held& h : held) ++first[static_cast<size_t>(h.key) + 1];
    for (size_t k = 1; k < first.size(); ++k) first[k] += first[k - 1];
    std::vector<Held> by_key(held.size());
    for (const Held& h : held) by_key[first[static_cast<size_t>(h.key)]++] = h;
    held.swap(by_key);
  } else {
    std::sort(held.begin(), held.end(), [](const Held& a, const Held& b) {
      return std::tie(a.key, a.source, a.target) < std::tie(b.key, b.source, b.target);
    });
  }
  std::vector<char> taken(results.size(), 0);
  for (size_t at = 0; at < held.size();) {
    size_t end = at + 1;
    int reach = held[at].target;
    while (end < held.size() && held[end].key == held[at].key && held[end].source < reach) {
      reach = std::max(reach, held[end].target);
      ++end;
    }
    if (end - at > 1)
      for (size_t k = at; k < end; ++k) taken[held[k].edge] = 1;
    at = end;
  }
  for (size_t k = 0; k < results.size(); ++k) {
    TeraResult* r = results[k];
    if (!r) continue;
    if (taken[k]) {
      r->dedup_unresolved();
      continue;
    }
    // What the whole pass leaves of a result it drops nothing from: moved back into itself
    // best first, lowest first after.
    r->high_first();
    r->turn_group_lists();
    r->low_first();
  }
  return dedup_edges([](const TeraCand* c) { return static_cast<int64_t>(c->num); }, prefer_longer,
                     &taken);
}

// ---------------------------------------------------------------------------------------------
// Resolution

int TeraScanGraph::resolve(const AceIdMap* map) {
  if (!map) return ACE_ERROR("map", -1, -1);
  return resolve(
      [map](uint32_t entry, const uint32_t** ids) { return map->get_array(entry, ids); });
}

int TeraScanGraph::resolve(TeraIdLookup lookup) {
  time_analysis_open("RESOLVE_GRAPH", 0, 0, 1);
  int failed = 0;
  for (int i = 0; i < num_nodes; ++i)
    for (Edge* e = nodes[i].edges; e; e = e->next)
      if (e->result && !(e->result->flags & TERA_RESULT_RESOLVED) &&
          e->result->resolve(lookup, nullptr) < 0)
        ++failed;
  state |= kResolved;
  time_analysis_close(0, 1);
  return failed ? ACE_ERROR("result->resolve(lookup, nullptr)", -1, -1) : 0;
}

int TeraScanGraph::print(AceReporter* rep, const char* fieldname) const {
  for (int i = 0; i + 1 < num_nodes; ++i)
    for (Edge* e = nodes[i].edges; e; e = e->next)
      if (e->result && e->result->print(rep, fieldname) < 0)
        return ACE_ERROR("result->print(rep, fieldname)", -1, -1);
  return 0;
}

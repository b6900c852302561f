#include "kernel/tera/index/tera_auto_recall_basic.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "kernel/ace/ace_strbuild.h"
#include "kernel/ace/ace_time_analysis.h"
#include "kernel/ace/ace_tracer.h"
#include "kernel/tera/index/tera_auto_walk_core.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/result/tera_result_flags.h"
#include "kernel/tera/scan/tera_scan_graph.h"
#include "kernel/tera/text/tera_map.h"
#include "kernel/tera/text/tera_token.h"

namespace {

// Calls fn(token) for the token of a position, or for each member of a set 251 ... 252.
template <class Fn>
void each_alt(const unsigned char* p, Fn&& fn) {
  if (*p != TeraToken::kAltOpen) {
    if (*p) fn(*p);
    return;
  }
  for (const unsigned char* q = p + 1; *q && *q != TeraToken::kAltClose; ++q) fn(*q);
}

bool position_has(const unsigned char* p, int t) {
  bool found = false;
  each_alt(p, [&](int a) { found |= a == t; });
  return found;
}

int add_index(int path, const TeraAutoDataInterface* data, const TeraAutoTrans* tr) {
  return static_cast<int>(static_cast<uint32_t>(path) +
                          static_cast<uint32_t>(data->counter_of(tr)));
}

// Keys of the two list disciplines.
struct PlainKey {
  static bool less(const EditState& a, const EditState& b) { return a.path < b.path; }
};
struct LengthKey {
  static bool less(const EditState& a, const EditState& b) {
    return a.length > b.length || (a.length == b.length && a.path < b.path);
  }
};

// Inserts (path, state, length) at the cursor unless its key is there; the node inserted or
// found, null when the pool is exhausted. A new node's chain comes from `link`; a node found
// keeps its own (its key names the same entry prefix).
template <class Key>
EditState* insert(TeraAutoOp* op, EditCursor* c, int path, uint32_t state, int length,
                  EditLink link) {
  const EditState key{nullptr, path, state, length, 0, nullptr};
  EditState** at = c->link;
  if (*at && Key::less(key, **at)) at = c->head;
  while (*at && Key::less(**at, key)) at = &(*at)->next;
  if (*at && !Key::less(key, **at)) {
    c->link = at;
    return *at;
  }
  EditState* n = op->make(path, state, length, link);
  if (!n) return nullptr;
  n->next = *at;
  *at = n;
  c->link = at;
  return n;
}

// The texts of bounded walks' answers rebuilt from their paths by walking the automaton, as
// full walks make them, instead of read off the walk's own chains: the reference.
ACE_TRACE(g_texts_by_path, "AUTO_TEXTS_BY_PATH");

}  // namespace

// ---------------------------------------------------------------------------------------------

TeraAutoOp::TeraAutoOp(const TeraAutoDataInterface* data, TeraResult* result, TeraScanGraph* graph,
                       const TeraSplitter::Result* split, int start_node)
    : data(data),
      result(result),
      graph(graph),
      split(split),
      start_node(start_node),
      bounded_(tera_walk::bounded()),
      chains_(bounded_ && data && !AceTracer::load(g_texts_by_path)),
      num_paths_(data ? data->get_num_paths() : 0),
      longest_(data ? std::max(data->get_longest_path(), 0) : 0) {}

template <class Fn>
void TeraAutoOp::each_match(const EditState* node, const unsigned char* token, bool literal_wild,
                            bool branch_wild, bool wild_only, Fn&& fn) {
  const uint32_t s = node->state;
  if (data->sequence_at(s)) {
    uint32_t next = s;
    const int t = data->seq_token(&next);
    if ((literal_wild && t == TeraToken::kAnyOne) || position_has(token, t))
      fn(node->path, next, t);
    return;
  }
  if (wild_only) {
    if (const TeraAutoTrans* any = data->transition(s, TeraToken::kAnyOne)) {
      fn(add_index(node->path, data, any), any->nextState, TeraToken::kAnyOne);
      return;
    }
  }
  each_alt(token, [&](int t) {
    if (const TeraAutoTrans* tr = data->transition(s, t))
      fn(add_index(node->path, data, tr), tr->nextState, t);
  });
  if (branch_wild && !(token[0] == TeraToken::kAnyOne && token[1] == 0))
    if (const TeraAutoTrans* any = data->transition(s, TeraToken::kAnyOne))
      fn(add_index(node->path, data, any), any->nextState, TeraToken::kAnyOne);
}

template <class Fn>
void TeraAutoOp::each_use(const EditState* node, Fn&& fn) {
  const uint32_t s = node->state;
  if (data->sequence_at(s)) {
    uint32_t next = s;
    const int t = data->seq_token(&next);
    fn(node->path, next, t);
    return;
  }
  const uint32_t origin = data->origin_of(s);
  for (int t = data->first_token(s); t;) {
    const TeraAutoTrans* tr = data->slot_at(origin + static_cast<uint32_t>(t));
    fn(add_index(node->path, data, tr), tr->nextState, t);
    t = tr->nextToken;
  }
}

int TeraAutoOp::update_match(EditState* in, EditState** out, const unsigned char* token) {
  EditCursor c(out);
  for (EditState* n = in; n; n = n->next)
    each_match(n, token, true, true, false, [&](int p, uint32_t s, int t) {
      insert<PlainKey>(this, &c, p, s, 0, EditLink::after(n, t));
    });
  return 0;
}

int TeraAutoOp::update_use(EditState* in, EditState** out) {
  EditCursor c(out);
  for (EditState* n = in; n; n = n->next)
    each_use(n, [&](int p, uint32_t s, int t) {
      insert<PlainKey>(this, &c, p, s, 0, EditLink::after(n, t));
    });
  return 0;
}

int TeraAutoOp::update_delete(EditState* in, EditState** out) {
  EditCursor c(out);
  for (EditState* n = in; n; n = n->next)
    insert<PlainKey>(this, &c, n->path, n->state, 0, EditLink::same(n));
  return 0;
}

EditState* TeraAutoOp::update_single(int path, uint32_t state, EditCursor* cursor,
                                     const unsigned char* token, EditLink link) {
  EditState* last = nullptr;
  // The node between the two tokens lives only here: a chain through it is made of nodes the
  // walk keeps (it is made in the pool only when a transition follows).
  const EditState node{nullptr, path, state, 0, link.token, link.from};
  EditState* between = nullptr;
  each_match(&node, token, false, false, false, [&](int p, uint32_t s, int t) {
    if (!between && link.from) between = make(path, state, 0, link);
    last = insert<PlainKey>(this, cursor, p, s, 0, EditLink::after(between, t));
  });
  return last;
}

int TeraAutoOp::update_double(EditState* in, EditState** out, const unsigned char* token,
                              const unsigned char* previous) {
  EditCursor c(out);
  for (EditState* n = in; n; n = n->next)
    each_match(n, token, false, false, false, [&](int p, uint32_t s, int t) {
      update_single(p, s, &c, previous, EditLink::after(n, t));
    });
  return 0;
}

int TeraAutoOp::update_clean(EditState* in, EditState** list) {
  EditState* a = in;
  for (EditState** at = list; *at;) {
    while (a && a->path < (*at)->path) a = a->next;
    if (a && a->path == (*at)->path)
      *at = (*at)->next;
    else
      at = &(*at)->next;
  }
  return 0;
}

namespace {

// Whether state `s` takes query position `next` (a literal position's token, or a transition on
// one of the position's tokens) or, with `or_ends`, ends an entry: one slot read for its final
// marker and origin, one per token of the position.
bool state_takes(const TeraAutoDataInterface* data, uint32_t s, const unsigned char* next,
                 bool or_ends) {
  if (data->sequence_at(s)) {
    uint32_t after = s;
    return position_has(next, data->seq_token(&after));
  }
  const TeraAutoTrans* at = data->slot_at(s);
  if (at->token == 0 && or_ends) return true;
  const uint32_t origin = data->origin_of(s);
  bool takes = false;
  each_alt(next, [&](int t) {
    takes = takes || data->slot_at(origin + static_cast<uint32_t>(t))->token == t;
  });
  return takes;
}

// Whether state `s` reads the `count` positions from `q` on, one after another, and then, with
// `ends`, ends an entry. Each step reads the slots `state_takes` reads; the positions' sets make
// it branch, so callers bound `count`.
bool reads_on(const TeraAutoDataInterface* data, uint32_t s, const unsigned char* const* q,
              int count, bool ends) {
  if (count == 0) return !ends || (!data->sequence_at(s) && data->slot_at(s)->token == 0);
  if (data->sequence_at(s)) {
    uint32_t after = s;
    return position_has(q[0], data->seq_token(&after)) &&
           reads_on(data, after, q + 1, count - 1, ends);
  }
  const uint32_t origin = data->origin_of(s);
  bool reads = false;
  each_alt(q[0], [&](int t) {
    if (reads) return;
    const TeraAutoTrans* tr = data->slot_at(origin + static_cast<uint32_t>(t));
    reads = tr->token == t && reads_on(data, tr->nextState, q + 1, count - 1, ends);
  });
  return reads;
}

bool ahead_keeps(const TeraAutoDataInterface* data, uint32_t s, const EditAhead& kept) {
  if (!kept.rest) return state_takes(data, s, kept.next, kept.or_ends);
  return reads_on(data, s, kept.rest, kept.rest_n, kept.ends);
}

}  // namespace

int TeraAutoOp::length_match_rule(EditState* in, EditState** out, const unsigned char* token,
                                  bool wild, const EditAhead& kept) {
  EditCursor c(out);
  int count = 0;
  for (EditState* n = in; n; n = n->next)
    each_match(n, token, wild, false, wild, [&](int p, uint32_t s, int t) {
      if (!kept || ahead_keeps(data, s, kept))
        count += insert<LengthKey>(this, &c, p, s, n->length + 1, EditLink::after(n, t)) != nullptr;
    });
  return count;
}

int TeraAutoOp::length_match(EditState* in, EditState** out, const unsigned char* token,
                             const EditAhead& kept) {
  return length_match_rule(in, out, token, false, kept);
}

int TeraAutoOp::length_match_wild_card(EditState* in, EditState** out, const unsigned char* token) {
  return length_match_rule(in, out, token, true, nullptr);
}

int TeraAutoOp::length_use(EditState* in, EditState** out) {
  EditCursor c(out);
  int count = 0;
  for (EditState* n = in; n; n = n->next)
    each_use(n, [&](int p, uint32_t s, int t) {
      count += insert<LengthKey>(this, &c, p, s, n->length + 1, EditLink::after(n, t)) != nullptr;
    });
  return count;
}

int TeraAutoOp::length_single(int path, uint32_t state, int length, EditCursor* cursor,
                              const unsigned char* token, const EditAhead& kept, EditLink link) {
  int count = 0;
  // As in update_single: the node between the two tokens is made only when a transition
  // follows, for the chain of the nodes behind it.
  const EditState node{nullptr, path, state, length - 1, link.token, link.from};
  EditState* between = nullptr;
  each_match(&node, token, false, false, false, [&](int p, uint32_t s, int t) {
    if (kept && !ahead_keeps(data, s, kept)) return;
    if (!between && link.from) between = make(path, state, length - 1, link);
    count += insert<LengthKey>(this, cursor, p, s, length, EditLink::after(between, t)) != nullptr;
  });
  return count;
}

int TeraAutoOp::length_double(EditState* in, EditState** out, const unsigned char* token,
                              const unsigned char* previous, const EditAhead& kept) {
  EditCursor c(out);
  int count = 0;
  for (EditState* n = in; n; n = n->next)
    each_match(n, token, false, false, false, [&](int p, uint32_t s, int t) {
      count += length_single(p, s, n->length + 2, &c, previous, kept, EditLink::after(n, t));
    });
  return count;
}

int TeraAutoOp::length_wild(EditState* in, EditState** out) {
  EditCursor c(out);
  int count = 0;
  for (EditState* n = in; n; n = n->next) {
    const uint32_t s = n->state;
    if (data->sequence_at(s)) {
      uint32_t next = s;
      if (data->seq_token(&next) == TeraToken::kAnySeq)
        count += insert<LengthKey>(this, &c, n->path, next, n->length,
                                   EditLink::after(n, TeraToken::kAnySeq)) != nullptr;
    } else if (const TeraAutoTrans* tr = data->transition(s, TeraToken::kAnySeq)) {
      count += insert<LengthKey>(this, &c, add_index(n->path, data, tr), tr->nextState, n->length,
                                 EditLink::after(n, TeraToken::kAnySeq)) != nullptr;
    }
  }
  return count;
}

bool TeraAutoOp::keeps(const EditState* node, const EditAhead& kept) const {
  return ahead_keeps(data, node->state, kept);
}

void TeraAutoOp::keep_ahead(EditState** row, const EditAhead& kept) const {
  for (EditState** at = row; *at;) {
    if (keeps(*at, kept))
      at = &(*at)->next;
    else
      *at = (*at)->next;
  }
}

int TeraAutoOp::length_use_kept(EditState* in, EditState** out, const unsigned char* next,
                                bool or_ends) {
  EditAhead kept(next);
  kept.or_ends = or_ends;
  return length_use_ahead(in, out, kept);
}

int TeraAutoOp::length_use_ahead(EditState* in, EditState** out, const EditAhead& kept) {
  EditCursor c(out);
  int count = 0;
  for (EditState* n = in; n; n = n->next)
    each_use(n, [&](int p, uint32_t s, int t) {
      if (ahead_keeps(data, s, kept))
        count += insert<LengthKey>(this, &c, p, s, n->length + 1, EditLink::after(n, t)) != nullptr;
    });
  return count;
}

EditState* TeraAutoOp::length_jump(int path, uint32_t state, int length, EditState** out,
                                   EditLink link) {
  EditCursor c(out);
  return insert<LengthKey>(this, &c, path, state, length, link);
}

int TeraAutoOp::length_clean_con(EditState** con, EditState** list) {
  if (!con || !list) return -1;
  if (con == list) {
    // A list against itself: everything is in con already.
    *list = nullptr;
    return 0;
  }
  int added = 0;
  EditState** c = con;
  for (EditState** l = list; *l;) {
    EditState* x = *l;
    if (*c && !LengthKey::less(*x, **c) && !LengthKey::less(**c, *x)) {
      *l = x->next;
      c = &(*c)->next;
      continue;
    }
    if (!*c || LengthKey::less(*x, **c)) {
      EditState* copy = make(x->path, x->state, x->length, EditLink::same(x));
      if (!copy) return added;
      copy->next = *c;
      *c = copy;
      c = &copy->next;
      ++added;
      l = &x->next;
      continue;
    }
    c = &(*c)->next;
  }
  return added;
}

int TeraAutoOp::get_min_value() const {
  if (graph) return graph->min_value;
  return result ? result->min_value : 0;
}

bool TeraAutoOp::accept(int quality) {
  if (graph) return quality >= graph->min_value;
  return result && result->accept(quality);
}

TeraResult* TeraAutoOp::get_result(int pos) {
  if (!graph) return result;
  if (!split || start_node < 0 || start_node >= split->get_num_nodes()) return nullptr;
  const int end = split->get_node_num(split->get_node(start_node).next_start + pos);
  if (end < 0 || end >= graph->get_num_nodes()) return nullptr;
  TeraScanGraph::Edge* edge = graph->get_edge(start_node, end, TeraScanGraph::kDefaultOrigin, 0, 0);
  if (!edge)
    edge = graph->create_split_edge(split, start_node, end, TeraScanGraph::kDefaultOrigin, 0, 0);
  return edge->get_result();
}

const unsigned char* TeraAutoOp::chain_tokens(const EditState* node) {
  if (!chains_ || node->path < 0 || node->path >= num_paths_) return nullptr;
  // Written from the end: the chain runs from the last token back to the start.
  const size_t room = static_cast<size_t>(longest_) + 1;
  if (chain_.size() < room) chain_.resize(room);
  unsigned char* buf = chain_.data();
  size_t at = room - 1;
  buf[at] = 0;
  const EditState* x = node;
  for (; x->from; x = x->from) {
    // Longer than the longest entry: no entry's chain.
    if (at == 0) return nullptr;
    buf[--at] = x->token;
  }
  // Only a chain from the root spells the whole entry.
  return x->state == 0 && x->path == 0 ? buf + at : nullptr;
}

char* TeraAutoOp::entry_text(TeraResult* to, const EditState* node) {
  // A bounded walk reads the tokens off the node's chain; where the chain does not start at the
  // root it resumes each entry's walk where the last one's path shares its prefix (a list's
  // answers come in path order). Full walks walk from the root, the reference.
  const unsigned char* tokens = chain_tokens(node);
  if (!tokens) {
    const int path = node->path;
    const bool resumed = bounded_;
    if (resumed ? !data->get_entry_tokens(path, &trail_) : !data->get_entry_tokens(path, &tokens_))
      return nullptr;
    tokens =
        reinterpret_cast<const unsigned char*>(resumed ? trail_.tokens.c_str() : tokens_.c_str());
  }
  const TeraMap* map = data->text_map();
  const int64_t size = map->reverse_size(tokens);
  // A scan spreads its answers over many edges, a few each, in turn: a shared block per edge
  // would cost far more than its texts. The first texts of a result get their own room; a
  // result that keeps taking answers carves the rest from shared blocks.
  if (to != exact_for_) {
    exact_for_ = to;
    exact_count_ = 0;
  }
  if (exact_count_ < kExactTexts) {
    ++exact_count_;
    return map->write_reverse(tokens, static_cast<char*>(to->arena.arena.alloc(size)));
  }
  // The walk adds to its results and never merges them, so their arenas stay while it runs.
  return map->write_reverse(tokens, texts_.room(&to->arena.arena, size));
}

bool TeraAutoOp::refused_at_once(TeraResult* to, int quality, bool dedupe) {
  // A duplicate the result holds is passed over without touching its limits, so only a walk
  // that does not dedupe may skip the lookup of its text.
  if (dedupe || graph || !bounded_ || !to->refuses(quality)) return false;
  to->refuse(quality);
  return true;
}

int TeraAutoOp::add_final(TeraResult* to, const EditState* node, uint32_t end, int quality,
                          bool dedupe) {
  const int path = node->path;
  const int seen = dedupe_any_quality ? 0 : quality;  // the quality a duplicate is looked up at
  if (dedupe && known_held(to, path, seen)) return 0;
  char* text = entry_text(to, node);
  if (!text) return -1;
  const uint32_t id = data->get_internal_id(path, end, text);
  const char* shown = text;
  if ((to->flags & TERA_RESULT_APPEND_QUERY) && to->query_string)
    shown = strjoin(text, to->query_string, '|', &to->arena.arena);
  if (dedupe && holds(to, shown, seen)) return 0;
  if (to->add(quality, new TeraCand(static_cast<int>(id), nullptr, shown)) > 0 && to == held_for_)
    note_held(shown, quality);
  return 1;
}

bool TeraAutoOp::known_held(const TeraResult* to, int path, int quality) const {
  // An appended query makes the texts differ from the entries': the text comparison decides
  // those. Quality 0 asks for the text at any quality, as the held paths give it.
  if (!held_paths || to != result || graph || !bounded_ || (to->flags & TERA_RESULT_APPEND_QUERY))
    return false;
  const unsigned char* tokens = held_paths->find(path, quality);
  // The path's own tokens make the path's own text; a number that names another entry (or no
  // forward path at all) proves nothing.
  return tokens && data->get_token_path_index(tokens) == path;
}

namespace {

uint32_t num_hash(int num) {
  return static_cast<uint32_t>((uint64_t{static_cast<uint32_t>(num)} * 0x9E3779B97F4A7C15ull) >>
                               32);
}

uint32_t text_hash(const char* s) {
  uint32_t h = 2166136261u;
  for (; *s; ++s) h = (h ^ static_cast<unsigned char>(*s)) * 16777619u;
  return h;
}

// Quality 0 asks for the text at any quality, as `TeraResult::get_cand` does (and -1, which no
// group has, the same).
bool any_quality(int quality) {
  return quality == 0 || quality == -1;
}

}  // namespace

void TeraHeldPaths::reserve(size_t entries) {
  notes_.reserve(entries);
  chains_.reserve(entries);
}

void TeraHeldPaths::add(int num, int quality, const unsigned char* tokens) {
  if (!tokens) return;
  notes_.push_back({tokens, num, quality});
  chains_.add(num_hash(num));
}

const unsigned char* TeraHeldPaths::find(int path, int quality) const {
  const bool any = any_quality(quality);
  const int64_t at = chains_.find_first(num_hash(path), [&](size_t i) {
    const Note& x = notes_[i];
    return x.num == path && (any || x.quality == quality);
  });
  return at < 0 ? nullptr : notes_[static_cast<size_t>(at)].tokens;
}

void TeraAutoOp::note_held(const char* text, int quality) {
  if (!text) return;
  held_.push_back({text, quality});
  held_chains_.add(text_hash(text));
}

bool TeraAutoOp::holds(TeraResult* to, const char* text, int quality) {
  // A null text asks for a null string: the plain scan.
  if (!text) return to->get_cand(text, quality) != nullptr;
  if (to != held_for_) {
    held_.clear();
    held_chains_.clear();
    held_for_ = to;
    const size_t cands = static_cast<size_t>(std::max(to->get_num_cands(), 0));
    held_.reserve(cands);
    held_chains_.reserve(cands);
    for (const TeraCandGroup& g : to->group_list())
      for (const TeraCand& c : g) note_held(c.string, static_cast<int>(g.qual));
  }
  const bool any = any_quality(quality);
  return held_chains_.find_first(text_hash(text), [&](size_t i) {
    const Held& h = held_[i];
    return (any || h.quality == quality) && std::strcmp(h.text, text) == 0;
  }) >= 0;
}

int TeraAutoOp::add_candidate(EditState* list, int quality, int pos) {
  int added = 0;
  int iterations = 0;
  TeraResult* to = nullptr;
  bool fetched = false;
  for (EditState* n = list; n; n = n->next) {
    const uint32_t s = n->state;
    if (s == 0 || data->sequence_at(s)) continue;
    ++iterations;
    if (!data->is_final(s)) continue;
    const char* refused = nullptr;
    if (quality < get_min_value()) {
      refused = "Minimum not reached by value %i";
    } else {
      if (!fetched) {
        to = get_result(pos);
        fetched = true;
      }
      if (!to || !to->accept(quality)) refused = "Result won't accept value %i";
    }
    if (refused) {
      time_analysis_print(0, kTimeMessage, "Added %i candidates after %i iterations", added,
                          iterations);
      time_analysis_print(0, kTimeMessage, refused, quality);
      return 1;
    }
    if (refused_at_once(to, quality, false)) continue;
    added += add_final(to, n, data->slot_at(s)->nextState, quality, false) > 0;
  }
  time_analysis_print(0, kTimeMessage, "Added %i candidates after %i iterations", added,
                      iterations);
  return 0;
}

void TeraAutoOp::length_candidate(EditState* list, TeraEval::ModelFunc model, int query_len,
                                  int edits, bool dedupe, int mode, int pos) {
  if (!model) return;
  int last_length = -1;
  int quality = 0;
  TeraResult* to = nullptr;
  bool fetched = false;
  for (EditState* n = list; n; n = n->next) {
    const uint32_t s = n->state;
    if (n->length <= 0 || s == 0 || data->sequence_at(s) || !data->is_final(s)) continue;
    if (n->length != last_length) {
      // Ordered by length: one evaluation per length.
      const int h = n->length;
      const int m = mode == OVERLAP_ENTRY    ? h
                    : mode == OVERLAP_LONGER ? std::max(query_len, h)
                                             : query_len;
      quality = model(query_len, m - edits, h);
      last_length = h;
    }
    if (quality < get_min_value()) continue;
    if (!fetched) {
      to = get_result(pos);
      fetched = true;
    }
    if (!to || !to->accept(quality)) continue;
    if (refused_at_once(to, quality, dedupe)) continue;
    add_final(to, n, data->slot_at(s)->nextState, quality, dedupe);
  }
}

// ---------------------------------------------------------------------------------------------

TeraAutoRecallBasic::TeraAutoRecallBasic(const TeraAutoDataInterface* data) : data(data) {}

TeraAutoRecallBasic::~TeraAutoRecallBasic() = default;

int TeraAutoRecallBasic::compile_state_cache() {
  if (!data || !data->needs_cache() || cache_ || data->get_num_paths() <= 0) return 0;
  cache_ = std::make_unique<StateCache>();
  TeraAutoOp op(data, nullptr);
  op.pool = &cache_->pool;
  EditState* root = op.make(0, 0, 0);
  op.length_use(root, &cache_->first_row);
  op.length_use(cache_->first_row, &cache_->second_row);
  return 0;
}

void TeraAutoRecallBasic::add_entry(TeraResult* result, int path, uint32_t state) {
  if (!result) return;
  char* text = data->get_entry(path, &result->arena.arena);
  if (!text) return;
  const uint32_t id = data->get_internal_id(path, data->slot_at(state)->nextState, text);
  result->add(255, new TeraCand(static_cast<int>(id), nullptr, text));
}

int TeraAutoRecallBasic::get_exact(TeraResult* result, const unsigned char* query, uint32_t state,
                                   int path, int skip) {
  if (!data || !query || get_num_paths() <= 0 || !data->is_state(state)) return 0;
  // Depth first with an explicit stack; every step takes one entry token, so no walk of a
  // sound automaton goes deeper than its longest path.
  struct Item {
    uint32_t s;
    int path;
    const unsigned char* q;
    int depth;
  };
  const int longest = get_longest_path();
  std::vector<Item> todo{{state, path, query, 0}};
  std::unordered_set<int> found;
  // The root ends the empty string, which is no entry.
  found.insert(0);
  auto push = [&](uint32_t s, int p, const unsigned char* q, int depth) {
    if (q && depth <= longest) todo.push_back({s, p, q, depth});
  };
  // An entry's 255 takes one or more query positions and leaves at least one.
  auto absorb = [&](uint32_t s, int p, const unsigned char* q, int depth) {
    for (const unsigned char* r = TeraToken::next_pos(q); r && *r; r = TeraToken::next_pos(r))
      push(s, p, r, depth);
  };
  // The real transitions, pushed last first so that they come off the stack in token order.
  auto each_transition = [&](uint32_t s, int p, const unsigned char* q, int depth) {
    const TeraAutoTrans* trs[256];
    int n = 0;
    const uint32_t origin = data->origin_of(s);
    for (int t = data->first_token(s); t; t = trs[n - 1]->nextToken)
      trs[n++] = data->slot_at(origin + static_cast<uint32_t>(t));
    while (n-- > 0) push(trs[n]->nextState, add_index(p, data, trs[n]), q, depth);
  };
  while (!todo.empty()) {
    Item it = todo.back();
    todo.pop_back();
    const unsigned char* q = it.q;
    if (skip)
      while (*q && *q == skip) ++q;
    const int c = *q;
    if (data->sequence_at(it.s)) {
      if (c == 0) continue;
      uint32_t next = it.s;
      const int t = data->seq_token(&next);
      const unsigned char* advanced = nullptr;
      if (c == TeraToken::kAnyOne)
        advanced = TeraToken::next_pos(q);
      else if (c == TeraToken::kAltOpen)
        advanced = position_has(q, t) ? TeraToken::next_pos(q) : nullptr;
      else if (c == TeraToken::kAnySeq)
        advanced = q;
      else if (c == t)
        advanced = q + 1;
      push(next, it.path, advanced, it.depth + 1);
      if (t == TeraToken::kAnySeq) absorb(next, it.path, q, it.depth + 1);
      continue;
    }
    if (c == 0) {
      if (data->is_final(it.s) && found.insert(it.path).second) add_entry(result, it.path, it.s);
      continue;
    }
    switch (c) {
      case TeraToken::kAnyOne:
        each_transition(it.s, it.path, TeraToken::next_pos(q), it.depth + 1);
        break;
      case TeraToken::kAnySeq:
        if (data->is_final(it.s) && found.insert(it.path).second) add_entry(result, it.path, it.s);
        each_transition(it.s, it.path, q, it.depth + 1);
        break;
      case TeraToken::kAltOpen: {
        const unsigned char* after = TeraToken::next_pos(q);
        if (!after) return 0;
        std::vector<const unsigned char*> members;
        for (const unsigned char* m = q + 1; *m != TeraToken::kAltClose; ++m) members.push_back(m);
        for (size_t i = members.size(); i-- > 0;)
          if (const TeraAutoTrans* tr = data->transition(it.s, *members[i]))
            push(tr->nextState, add_index(it.path, data, tr), after, it.depth + 1);
        break;
      }
      default:
        if (const TeraAutoTrans* tr = data->transition(it.s, c))
          push(tr->nextState, add_index(it.path, data, tr), q + 1, it.depth + 1);
    }
    // Taken first: the entry's own 255.
    if (const TeraAutoTrans* any = data->transition(it.s, TeraToken::kAnySeq))
      absorb(any->nextState, add_index(it.path, data, any), q, it.depth + 1);
  }
  return 0;
}

uint32_t TeraAutoRecallBasic::get_info(const char* text, int mode, uint32_t* state, int* path,
                                       int* length) {
  if (!text || !data || get_num_paths() <= 0) return 0;
  if (*state == 0) {
    *path = 0;
    *length = 0;
  }
  if (!data->is_state(*state)) return 0;
  TeraScan scan(data->text_map(), text, false);
  uint32_t s = *state;
  uint32_t remembered = 0;
  bool have = false;
  int consumed = 0;
  for (int t; (t = scan.get_next_token()) != 0;) {
    bool ok;
    if (data->sequence_at(s)) {
      ok = data->seq_token(&s) == t;
    } else {
      if (data->is_final(s) && mode != 2) {
        remembered = data->slot_at(s)->nextState;
        have = true;
        *length = consumed;
        if (mode == 0) {
          *state = s;
          return remembered;
        }
      }
      const TeraAutoTrans* tr = data->transition(s, t);
      ok = tr != nullptr;
      if (ok) {
        *path = add_index(*path, data, tr);
        s = tr->nextState;
      }
    }
    if (!ok) {
      if (!have) *length = consumed;
      *state = s;
      return 0;
    }
    consumed = static_cast<int>(scan.cursor - scan.start);
  }
  *state = s;
  if (!data->sequence_at(s) && data->is_final(s)) {
    *length = consumed;
    return data->slot_at(s)->nextState;
  }
  return mode == 1 ? remembered : 0;
}

int TeraAutoRecallBasic::complete(const char* prefix, int n, char** out) {
  if (!prefix) return 0;
  uint32_t s = 0;
  int path = 0;
  int length = 0;
  if (get_info(prefix, 2, &s, &path, &length) == 0) return 0;
  return get_strings(nullptr, s, prefix, static_cast<int64_t>(std::strlen(prefix)),
                     get_longest_path(), n, out, 0, 255);
}

int TeraAutoRecallBasic::get_strings(TeraResult* result, int64_t state, const char* prefix,
                                     int64_t prefix_len, int64_t max_depth, int budget, char** out,
                                     int path, int quality) {
  if (state < 0) state = 0;
  if (!data || state > UINT32_MAX || !data->is_state(static_cast<uint32_t>(state))) return -1;
  const uint32_t start = static_cast<uint32_t>(state);
  // The empty text at a final state is no entry to list, and nothing is handed out for it.
  if (prefix_len < 1 && !data->sequence_at(start) && data->is_final(start)) return 0;
  // Texts grow as needed: a token's character may take up to four bytes.
  std::string text(prefix ? prefix : "", prefix ? static_cast<size_t>(prefix_len) : 0);
  const TeraMap* map = data->text_map();
  TeraAutoPathCursor cursor(data);
  cursor.start(start, path, static_cast<int>(std::clamp<int64_t>(max_depth, 0, INT32_MAX)));
  int count = 0;
  char utf[8];
  for (int rc; (rc = cursor.next()) > 0;) {
    if (++count > budget) return count;
    text.resize(static_cast<size_t>(prefix ? prefix_len : 0));
    for (unsigned char t : cursor.tokens)
      text.append(utf, static_cast<size_t>(map->token2utf(t, utf)));
    if (result)
      result->add(quality, new TeraCand(cursor.path, nullptr,
                                        result->arena.arena.attach(
                                            text.c_str(), static_cast<int64_t>(text.size()))));
    else
      out[count - 1] = strdup(text.c_str());
  }
  return count;
}

int TeraAutoRecallBasic::get_interval(TeraResult* result, const unsigned char* prefix,
                                      uint32_t state, int path, int end, int budget,
                                      std::string* text, int quality) {
  if (!data || !prefix || get_num_paths() <= 0 || !data->is_state(state)) return 0;
  const TeraMap* map = data->text_map();
  char utf[8];
  uint32_t s = state;
  for (const unsigned char* p = prefix; *p; p = TeraToken::next_pos(p)) {
    if (data->sequence_at(s)) {
      const int t = data->seq_token(&s);
      if (!position_has(p, t)) return 0;
      if (text) text->append(utf, static_cast<size_t>(map->token2utf(t, utf)));
      if (*p == TeraToken::kAltOpen && !TeraToken::next_pos(p)) return 0;
      continue;
    }
    const uint32_t origin = data->origin_of(s);
    // The interval of a transition ends where its next sibling's begins.
    auto end_of = [&](const TeraAutoTrans* tr) {
      return tr->nextToken ? add_index(path, data, data->slot_at(origin + tr->nextToken)) : end;
    };
    if (*p != TeraToken::kAltOpen) {
      const TeraAutoTrans* tr = data->transition(s, *p);
      if (!tr) return 0;
      end = end_of(tr);
      path = add_index(path, data, tr);
      s = tr->nextState;
      if (text) text->append(utf, static_cast<size_t>(map->token2utf(*p, utf)));
      continue;
    }
    const unsigned char* rest = TeraToken::next_pos(p);
    if (!rest) return 0;
    int left = budget;
    for (const unsigned char* m = p + 1; *m != TeraToken::kAltClose && left > 0; ++m) {
      const TeraAutoTrans* tr = data->transition(s, *m);
      if (!tr) continue;
      std::string alt_text;
      if (text) {
        alt_text = *text;
        alt_text.append(utf, static_cast<size_t>(map->token2utf(*m, utf)));
      }
      left -= get_interval(result, rest, tr->nextState, add_index(path, data, tr), end_of(tr), left,
                           text ? &alt_text : nullptr, quality);
    }
    return budget - left;
  }
  const int64_t last = std::min<int64_t>(static_cast<int64_t>(path) + budget, end);
  if (last <= path) return 0;
  if (text) {
    // `s` is a state the walk reached: the listing cannot refuse it.
    (void)get_strings(result, s, text->c_str(), static_cast<int64_t>(text->size()),
                      get_longest_path(), budget, nullptr, path, quality);
  } else if (result) {
    for (int64_t i = path; i < last; ++i) result->add(quality, static_cast<int>(i));
  }
  return static_cast<int>(last - path);
}

int TeraAutoRecallBasic::get_substrings(TeraResult* result, const unsigned char* query,
                                        uint32_t state, int path) {
  if (!data || !query) return 0;
  if (get_num_paths() <= 0) return 0;
  if (!data->is_state(state)) return -1;
  struct Item {
    uint32_t s;
    int path;
    const unsigned char* q;
  };
  std::unordered_set<int> found;
  std::vector<Item> todo;
  // From the root a match may begin at any query position.
  for (const unsigned char* from = query; from;
       from = *from ? TeraToken::next_pos(from) : nullptr) {
    todo.push_back({state, path, from});
    while (!todo.empty()) {
      Item it = todo.back();
      todo.pop_back();
      const unsigned char* next = *it.q ? TeraToken::next_pos(it.q) : nullptr;
      if (data->sequence_at(it.s)) {
        if (!*it.q || !next) continue;
        uint32_t s = it.s;
        const int t = data->seq_token(&s);
        if (position_has(it.q, t) || (t == TeraToken::kAnyOne && *it.q != TeraToken::kAltOpen))
          todo.push_back({s, it.path, next});
        continue;
      }
      if (it.s != 0 && data->is_final(it.s) && found.insert(it.path).second)
        add_entry(result, it.path, it.s);
      if (!*it.q || !next) continue;
      each_alt(it.q, [&](int t) {
        if (const TeraAutoTrans* tr = data->transition(it.s, t))
          todo.push_back({tr->nextState, add_index(it.path, data, tr), next});
      });
    }
    if (path != 0) break;
  }
  return 0;
}

// The entry texts from their ranks, the reference of the texts from the walked tokens.
ACE_TRACE(g_exact_scan_by_rank, "AUTO_SCAN_EXACT_BY_RANK");

int TeraAutoRecallBasic::exact_scan(TeraScanGraph* graph, const TeraSplitter::Result* split) {
  if (!graph || !split) return 0;
  TimerScope section("EXACT_SCAN");
  const bool by_rank = AceTracer::load(g_exact_scan_by_rank) != 0;
  std::string walked;
  for (int i = 0; i + 1 < split->get_num_nodes(); ++i) {
    walked.clear();
    exact_sub_scan(graph, 0, 0, split, i, split->get_node(i).next_start,
                   by_rank ? nullptr : &walked);
  }
  return 0;
}

int TeraAutoRecallBasic::exact_sub_scan(TeraScanGraph* graph, uint32_t s, int path,
                                        const TeraSplitter::Result* split, int i, int k,
                                        std::string* walked) {
  if (!graph || !split || !data || get_num_paths() <= 0 || !data->is_state(s)) return 0;
  const int word_start = split->get_node(i).next_start;
  auto pass = [walked](int t) {
    if (walked) walked->push_back(static_cast<char>(t));
  };
  for (;;) {
    if (k < 0 || k > split->n) return 0;
    if (data->sequence_at(s)) {
      if (k >= split->n) return 0;
      uint32_t next = s;
      const int t = data->seq_token(&next);
      if (!position_has(split->token_start[k], t)) return 0;
      pass(t);
      s = next;
      ++k;
      continue;
    }
    if (s != 0 && k != word_start && data->is_final(s) &&
        (split->markers[k] & TeraSplitter::kWordEnd)) {
      const int end = split->node_index[k] >= 0 ? split->node_index[k] : split->get_node_num(k);
      if (end > i && end < graph->get_num_nodes()) {
        AceAttach* arena = &graph->arena.arena;
        // The walk passed the entry's tokens: no walk down its rank again.
        char* text = walked ? data->text_map()->convert_reverse(
                                  reinterpret_cast<const unsigned char*>(walked->c_str()), arena)
                            : data->get_entry(path, arena);
        if (text) {
          const uint32_t id = data->get_internal_id(path, data->slot_at(s)->nextState, text);
          TeraScanGraph::Edge* edge = graph->get_edge(i, end, TeraScanGraph::kDefaultOrigin, 0, 0);
          const char* shown = text;
          // The literal only for a text that shows it: most hits land on an edge the graph
          // made for the word, and a new edge's result copies it from the split.
          if (graph->flags & TeraScanGraph::ADD_LITERAL)
            if (const char* literal = split->get_lit_string(i, end, arena))
              shown = strjoin(text, literal, '|', arena);
          if (!edge)
            edge = graph->create_split_edge(split, i, end, TeraScanGraph::kDefaultOrigin, 0, 0);
          edge->add_cand(255, new TeraCand(static_cast<int>(id), nullptr, shown));
        }
      }
    }
    if (k >= split->n) return 0;
    const unsigned char* token = split->token_start[k];
    if (*token == TeraToken::kAltOpen) {
      const size_t depth = walked ? walked->size() : 0;
      each_alt(token, [&](int t) {
        if (const TeraAutoTrans* tr = data->transition(s, t)) {
          if (walked) walked->resize(depth);
          pass(t);
          exact_sub_scan(graph, tr->nextState, add_index(path, data, tr), split, i, k + 1, walked);
        }
      });
      return 0;
    }
    const TeraAutoTrans* tr = data->transition(s, *token);
    if (!tr) return 0;
    pass(*token);
    path = add_index(path, data, tr);
    s = tr->nextState;
    ++k;
  }
}

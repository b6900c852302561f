#pragma once
// Walks of one automaton (any `TeraAutoDataInterface`) on behalf of a recall front: exact and
// glob lookup, the path interval of a prefix, completion, the entries inside a query, the exact
// scan of a split query into a scan graph, and the state-set machinery the error-tolerant walks
// are built on (`EditState` lists advanced by `TeraAutoOp`).
//
// Query tokens: a position is one token or a set 251 t1 t2 ... 252. In `get_exact` a query 250
// matches any one entry token and 255 any continuation; inside the automaton an entry's 250
// matches any one query token and its 255 a run of at least one query position. Path indexes
// are ranks (0 is the empty string); candidates carry path indexes until they are resolved.
//
// A walker is stateless after `compile_state_cache`: walks keep their state on the caller's
// side, so any number of threads may walk one automaton.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kernel/ace/ace_bulk.h"
#include "kernel/ace/ace_text_blocks.h"
#include "kernel/tera/index/tera_auto_data_interface.h"
#include "kernel/tera/index/tera_note_chains.h"
#include "kernel/tera/scan/tera_scan_split.h"
#include "kernel/tera/score/tera_eval.h"
#include "kernel/tera/score/tera_recall_options.h"

class TeraResult;
class TeraScanGraph;

// One node of a state list; nodes come from a walk's pool and are never freed one by one.
//
// `from` and `token` spell the entry tokens that led to the node: the node it took its last
// token from and that token, up to a node without `from` (a walk's start). A copy keeps its
// original's. From a start at the root, the chain is the path's own token string, so that an
// answer's text needs no walk of the automaton; from any other start the chain is incomplete.
struct EditState {
  EditState* next;
  int32_t path;    // path index so far
  uint32_t state;  // automaton state or literal position
  int32_t length;  // entry tokens consumed; kept only by the length operations
  // The entry token taken from `from` (0 at a start). Both default to a start of its own, so
  // that a node made from its key alone claims no chain.
  uint8_t token = 0;
  const EditState* from = nullptr;
};

// Where a new node's token chain comes from: a node and the token taken from it, or (`same`)
// the chain of a node it copies.
struct EditLink {
  const EditState* from = nullptr;
  uint8_t token = 0;
  static EditLink same(const EditState* x) { return {x->from, x->token}; }
  static EditLink after(const EditState* x, int t) { return {x, static_cast<uint8_t>(t)}; }
};

// An insertion point in a list: the link of the node last inserted or found (the head at
// first). Inserting a key that sorts before that node starts again from the head.
struct EditCursor {
  explicit EditCursor(EditState** list) : head(list), link(list) {}
  EditState** head;
  EditState** link;
};

// Candidates a result holds after a backward pass, by the forward path their number names and
// their quality, each with the token string its text was written from: a forward pass that
// dedupes passes over a path it finds here once the tokens prove to be that path's own (its
// text would be the same), without making the text. A hint only: a miss or a failed proof
// leaves the text comparison to decide. Nothing throws but allocation.
class TeraHeldPaths {
 public:
  // Room for `entries` adds without growing.
  void reserve(size_t entries);
  // Notes `tokens` (not copied; they must outlive the walks that read them) for (num, quality);
  // a null `tokens` notes nothing.
  void add(int num, int quality, const unsigned char* tokens);
  // The tokens noted first for (path, quality), quality 0 (or -1) for any quality; null when
  // none. The first question links the table (one thread a table).
  const unsigned char* find(int path, int quality) const;
  bool empty() const { return notes_.empty(); }

 private:
  struct Note {
    const unsigned char* tokens;
    int32_t num;
    int32_t quality;
  };
  // A backward pass notes every answer it turns, a forward pass asks of a few: notes are
  // appended, and linked by number only when asked.
  std::vector<Note> notes_;
  TeraNoteChains chains_;
};

// What a row's states must read on to be kept. With `next` alone: they end an entry or take
// query position `next`. With `rest` too (a walk's last distance, where no edit follows): they
// take the `rest_n` positions from `rest` on (`next` the first), one after another, and then,
// with `ends`, end an entry; every other state of such a row dies on the way. Plain tokens, no
// entry wildcards.
struct EditAhead {
  EditAhead(const unsigned char* n = nullptr) : next(n) {}  // NOLINT(google-explicit-constructor)
  const unsigned char* next = nullptr;
  const unsigned char* const* rest = nullptr;
  int rest_n = 0;
  bool ends = false;
  // Without `rest`: whether a state that ends an entry is kept too.
  bool or_ends = true;
  explicit operator bool() const { return next != nullptr; }
};

// The context of one state-set walk: its pool, the automaton and where candidates go.
//
// Plain lists are ordered by path ascending, at most one node per path; length lists by length
// descending, then path ascending, at most one node per (length, path). A node whose key is
// already there is not inserted (the one there counts as found). Every producing operation
// merges into its output from an insertion cursor that moves forward while the keys it inserts
// ascend, and goes back to the head only when a key sorts before the cursor.
// Nothing throws but allocation; an exhausted pool fails by value.
class TeraAutoOp {
 public:
  // How `length_candidate` counts the matched length of an entry of h tokens against a query of
  // q tokens with e edits.
  enum OverlapMode {
    OVERLAP_ENTRY = 0,   // h - e
    OVERLAP_LONGER = 1,  // max(q, h) - e
    OVERLAP_QUERY = 2,   // q - e
  };

  // Candidates into `result`; a scanning walk gives a graph, its split and the start node.
  TeraAutoOp(const TeraAutoDataInterface* data, TeraResult* result, TeraScanGraph* graph = nullptr,
             const TeraSplitter::Result* split = nullptr, int start_node = 0);
  TeraAutoOp(const TeraAutoOp&) = delete;
  TeraAutoOp& operator=(const TeraAutoOp&) = delete;

  // A new node (not linked); null when the pool is exhausted. The pool's own bump step is
  // taken inline: a walk makes a node for every state it reaches.
  [[nodiscard]] EditState* make(int path, uint32_t state, int length, EditLink link = {}) {
    static_assert(sizeof(EditState) % 8 == 0, "nodes fill the pool's 8-byte units");
    constexpr int64_t kSize = sizeof(EditState);
    AceContainer* p = pool;
    void* at;
    if (p->free >= kSize + 8) {
      p->free -= kSize;
      at = p->chunk + p->free;
    } else {
      at = p->get(kSize);
    }
    auto* n = static_cast<EditState*>(at);
    if (n) *n = {nullptr, path, state, length, link.token, link.from};
    return n;
  }

  // Plain lists. `token` points at one query position.
  int update_match(EditState* in, EditState** out, const unsigned char* token);
  int update_use(EditState* in, EditState** out);
  int update_delete(EditState* in, EditState** out);
  int update_double(EditState* in, EditState** out, const unsigned char* token,
                    const unsigned char* previous);
  // One transition (each alternative of a set) from one state into the cursor's list; the
  // cursor moves to the last node inserted or found, which is returned (null: no transition).
  // `link`: how the walk reached (path, state), for the chains of the nodes made from it.
  EditState* update_single(int path, uint32_t state, EditCursor* cursor, const unsigned char* token,
                           EditLink link = {});
  // Unlinks from `*list` every node whose path occurs in `in`.
  int update_clean(EditState* in, EditState** list);

  // Length lists; each returns the number of nodes added or found. With `kept` (plain tokens,
  // no entry wildcards) only the states that `kept` keeps are made: the rows of a walk's last
  // distance, without the states they would drop at once.
  int length_match(EditState* in, EditState** out, const unsigned char* token,
                   const EditAhead& kept = {});
  int length_match_wild_card(EditState* in, EditState** out, const unsigned char* token);
  int length_use(EditState* in, EditState** out);
  int length_double(EditState* in, EditState** out, const unsigned char* token,
                    const unsigned char* previous, const EditAhead& kept = {});
  int length_single(int path, uint32_t state, int length, EditCursor* cursor,
                    const unsigned char* token, const EditAhead& kept = {}, EditLink link = {});
  // The states after a 255 of the entry, at the same length (the 255 consumes no query token).
  int length_wild(EditState* in, EditState** out);
  // Whether `kept` keeps a node's state (plain tokens, no entry wildcards): a state of a walk's
  // last distance that it does not keep ends there.
  bool keeps(const EditState* node, const EditAhead& kept) const;
  // length_use keeping only the states that `length_match` would take on with `next` (plain
  // tokens, no entry wildcards) and, with `or_ends`, those that end an entry; the number of
  // nodes added or found.
  int length_use_kept(EditState* in, EditState** out, const unsigned char* next, bool or_ends);
  // length_use keeping only the states `kept` keeps.
  int length_use_ahead(EditState* in, EditState** out, const EditAhead& kept);
  // Unlinks from `*row` the nodes that `kept` does not keep.
  void keep_ahead(EditState** row, const EditAhead& kept) const;
  // One node unless present; the node inserted or found. Without `link` the node starts a
  // chain of its own.
  EditState* length_jump(int path, uint32_t state, int length, EditState** out, EditLink link = {});
  // A copy of `x` at `length` (its chain kept) unless present; the node inserted or found.
  EditState* length_copy(const EditState* x, int length, EditState** out) {
    return length_jump(x->path, x->state, length, out, EditLink::same(x));
  }
  // con := con + list, list := list - what con held before; the number of nodes added to con,
  // -1 for a null head pointer.
  [[nodiscard]] int length_clean_con(EditState** con, EditState** list);

  // Candidates.
  int get_min_value() const;
  bool accept(int quality);
  // The result that takes candidates found after `pos` tokens of a scanning walk (the walk's
  // result otherwise); null when there is none.
  [[nodiscard]] TeraResult* get_result(int pos);
  // The final states of a plain list at one quality: 0, or 1 when it stopped at a quality the
  // receiver refuses (what was added stays).
  int add_candidate(EditState* list, int quality, int pos);
  // The final states of a length list, each at the quality its length gives.
  void length_candidate(EditState* list, TeraEval::ModelFunc model, int query_len, int edits,
                        bool dedupe, int mode, int pos);

  // Chunks double from 32 KiB: a walk of a short query makes a few hundred thousand nodes,
  // which from 2 KiB would take a dozen allocations.
  AceContainer own_pool{1 << 14};
  AceContainer* pool = &own_pool;  // where nodes come from; the state cache lends its own
  // What `result` is known to hold (null: nothing known); read only by bounded walks.
  const TeraHeldPaths* held_paths = nullptr;
  // A deduping add passes over a text the result holds at any quality, not only at its own.
  bool dedupe_any_quality = false;
  const TeraAutoDataInterface* data;
  TeraResult* result;
  TeraScanGraph* graph;
  const TeraSplitter::Result* split;
  int start_node;

 private:
  // length_match (plain, `kept` as there) or length_match_wild_card (`wild`).
  int length_match_rule(EditState* in, EditState** out, const unsigned char* token, bool wild,
                        const EditAhead& kept);
  // The candidate of a final state's node with end value `end`.
  int add_final(TeraResult* to, const EditState* node, uint32_t end, int quality, bool dedupe);
  // Whether `held_paths` proves that `to` holds the text of `path` at `quality`.
  bool known_held(const TeraResult* to, int path, int quality) const;
  // Whether a bounded walk's candidate at `quality` would be dropped by `to` at once: then the
  // result's limits move as that add would move them, and no text is made. False otherwise.
  bool refused_at_once(TeraResult* to, int quality, bool dedupe);
  // `tera_walk::bounded()` when the op was made: asked per answer, and a thread's flag costs a
  // call into the thread's storage each time.
  const bool bounded_;
  // Whether answers' texts come from their nodes' chains (bounded walks, unless the tracer
  // asks for the automaton walk), and what the chains are checked against.
  const bool chains_;
  const int num_paths_;
  const int longest_;
  // The entry tokens of a node's chain, null when it does not reach the root (or the op makes
  // no texts from chains). Valid until the next call.
  const unsigned char* chain_tokens(const EditState* node);
  // The text of the entry at a final state's node in `to`'s arena, null when its path has none.
  // Texts share blocks of the arena, so a walk of many answers makes a few blocks, not one per
  // answer.
  char* entry_text(TeraResult* to, const EditState* node);
  // Calls fn(path, state) for each transition a query position allows from a node. The entry's
  // 250: `literal_wild` at literal positions, `branch_wild` in addition at branching states,
  // `wild_only` instead of the query's tokens when the state has it.
  template <class Fn>
  void each_match(const EditState* node, const unsigned char* token, bool literal_wild,
                  bool branch_wild, bool wild_only, Fn&& fn);
  template <class Fn>
  void each_use(const EditState* node, Fn&& fn);

  // Whether `to` holds `text` at `quality` (0: at any): `TeraResult::get_cand` through a hash
  // set of the result's (quality, text) pairs, made at the first question and kept up by
  // `add_final`, so that a walk of many answers does not scan the result once per answer.
  // Groups the result drops need no removal: their qualities are refused from then on.
  bool holds(TeraResult* to, const char* text, int quality);
  void note_held(const char* text, int quality);

  std::string tokens_;  // the entry tokens of entry_text, kept from one answer to the next
  std::vector<unsigned char> chain_;         // the same read off a chain, written from the end
  TeraAutoDataInterface::EntryTrail trail_;  // the same for bounded walks, with their trail
  AceTextBlocks texts_;
  static constexpr int kExactTexts = 8;  // texts of a result in rooms of their own
  const TeraResult* exact_for_ = nullptr;
  int exact_count_ = 0;
  // The (text, quality) pairs of `held_for_`, by text hash.
  struct Held {
    const char* text;
    int32_t quality;
  };
  std::vector<Held> held_;
  TeraNoteChains held_chains_;
  const TeraResult* held_for_ = nullptr;
};

// Nothing throws but allocation; failures come back by value.
class TeraAutoRecallBasic {
 public:
  // Walks `data` (not owned; may be null: then there are no paths).
  explicit TeraAutoRecallBasic(const TeraAutoDataInterface* data = nullptr);
  ~TeraAutoRecallBasic();
  TeraAutoRecallBasic(const TeraAutoRecallBasic&) = delete;
  TeraAutoRecallBasic& operator=(const TeraAutoRecallBasic&) = delete;

  int get_num_paths() const { return data ? data->get_num_paths() : 0; }
  int get_longest_path() const { return data ? data->get_longest_path() : 0; }
  // Precomputes the states one and two transitions below the root when the automaton asks for
  // it; once, before any walk. 0.
  int compile_state_cache();

  // Exact and glob lookup of a token string from `state` at `path`; tokens equal to `skip`
  // (nonzero) in the query are passed over. Every match once, at 255. 0.
  int get_exact(TeraResult* result, const unsigned char* query, uint32_t state = 0, int path = 0,
                int skip = 0);
  // Walks a plain text (every token taken as a plain token). Mode 0: the end value of the
  // shortest entry that is a prefix of the text; 1: of the longest; 2: only of the whole text.
  // `length` gets the text bytes matched; `state` and `path` the place the walk reached.
  uint32_t get_info(const char* text, int mode, uint32_t* state, int* path, int* length);
  // Up to n texts of entries that continue `prefix`, which must itself be an entry (0
  // otherwise); the prefix's own text first. Copies by strdup, owned by the caller. The number
  // of entries counted, n + 1 when there are more.
  int complete(const char* prefix, int n, char** out);
  // Lists the entries below `state` in path order, at most `max_depth` tokens below it: as
  // candidates (text = `prefix` + the tokens' characters, count = path) into `result`, or as
  // strdup copies into `out`. The count as `complete` gives it; -1 for an invalid state.
  [[nodiscard]] int get_strings(TeraResult* result, int64_t state, const char* prefix,
                                int64_t prefix_len, int64_t max_depth, int budget, char** out,
                                int path, int quality);
  // The entries whose token strings start with `prefix`, from `state` with interval
  // [path, end): up to `budget` path indexes (or, with `text`, the entries listed with the
  // prefix's characters appended to *text) at `quality`. The number in the interval, capped by
  // the budget.
  int get_interval(TeraResult* result, const unsigned char* prefix, uint32_t state, int path,
                   int end, int budget, std::string* text, int quality);
  // Every entry that occurs as a contiguous part of the query, once, at 255. 0, -1 for an
  // invalid state.
  [[nodiscard]] int get_substrings(TeraResult* result, const unsigned char* query,
                                   uint32_t state = 0, int path = 0);
  // An edge (default origin) for every stretch of the split query from a node's word start to
  // a word end that is exactly an entry, holding that entry at 255. 0.
  int exact_scan(TeraScanGraph* graph, const TeraSplitter::Result* split);
  // The step of `exact_scan` from `state` at logical position k for node i. 0. With `walked`
  // (the tokens walked from the root to `state`) an entry's text is made from the tokens the
  // walk passed; without it from the entry's rank, as the reference.
  int exact_sub_scan(TeraScanGraph* graph, uint32_t state, int path,
                     const TeraSplitter::Result* split, int i, int k,
                     std::string* walked = nullptr);

  // States reached from the root by one transition (length 1) and by two (length 2); null
  // until `compile_state_cache` made them.
  const EditState* first_row() const { return cache_ ? cache_->first_row : nullptr; }
  const EditState* second_row() const { return cache_ ? cache_->second_row : nullptr; }

  // --- Error-tolerant walks ---------------------------------------------------------------
  // Each takes the n query positions (a token or a set 251 ... 252 each), adds unresolved
  // candidates to `result` and returns 0. Qualities come from `model` (query length, match
  // length, entry length); an exact match of the whole query is added at 255.

  // Walk option bits (beside TRANSPOSE of the recall options; the word's one table is
  // tera_recall_options.h).
  enum WalkOption : int {
    NO_LEADING_INSERT = kRecallNoLeadingInsert,  // no entry tokens before the first query position
    SECOND_PASS = kRecallSecondPass,  // the other direction ran first: skip 0 and 1 edits, dedupe
    ANY_END = kRecallAnyEnd,          // the entry may match a leading part of the query
    ANY_START = kRecallAnyStart,      // the match may begin at any query position
    ENTRY_WILDCARDS = kRecallEntryWildcards,  // an entry's 250 and 255 act as wildcards
    COMPLETE_END = kRecallCompleteEnd,        // entries are completed after the last query position
  };

  // At most one edit.
  int get_one_edit(TeraResult* result, const unsigned char* const* query, int n, int options,
                   TeraEval::ModelFunc model, uint32_t state = 0, int path = 0);
  // At most one edit, an entry's 255 absorbing any run of query positions (none included).
  int get_one_edit_wild(TeraResult* result, const unsigned char* const* query, int n, int options,
                        TeraEval::ModelFunc model, uint32_t state = 0, int path = 0);
  // At most two edits; the first `restrict_len` positions carry at most one. `held`: what the
  // result is known to hold, for a SECOND_PASS (see TeraHeldPaths). 0, or 1 when a first pass
  // found the result full before its two-edit rows and stopped without them.
  int get_two_edit(TeraResult* result, const unsigned char* const* query, int n, int options,
                   TeraEval::ModelFunc model, uint32_t state = 0, int path = 0,
                   int restrict_len = 0, const TeraHeldPaths* held = nullptr);
  // Entries with a prefix within `max_edit` (0 to 2) edits of the query, scored by their own
  // length. Nothing for a one-token query when the result's minimum is 0.
  int get_two_complete(TeraResult* result, const unsigned char* const* query, int n, int options,
                       int max_edit, TeraEval::ModelFunc model, uint32_t state = 0, int path = 0);
  // Entries of the query's length within substitutions (and transpositions): three levels, four
  // when `max_edit` is 4 or more.
  int get_any_subs(TeraResult* result, const unsigned char* const* query, int n, int options,
                   int max_edit, TeraEval::ModelFunc model, uint32_t state = 0, int path = 0,
                   int restrict_len = 0);
  // Up to `max_edit` edits (-1: 3, above 4: 4, never above n - 1), distance by distance, each
  // candidate scored from its own entry length; honours every walk option. `held` as in
  // `get_two_edit`.
  int get_any_edit(TeraResult* result, const unsigned char* const* query, int n, int options,
                   int max_edit, TeraEval::ModelFunc model, uint32_t state = 0, int path = 0,
                   int restrict_len = 0, const TeraHeldPaths* held = nullptr);
  // The second pass of a two-edit recall of both directions, from the root: the matches with
  // both edits behind the first `head` positions (which match exactly), each at two edits and
  // not already in `result` at any quality. The first pass, over the reversed query restricted
  // to n - head, took every other match. Plain walks only (no ANY_END, ANY_START, COMPLETE_END,
  // ENTRY_WILDCARDS: nothing then). `held` as in `get_two_edit`. The answers come as
  // `get_any_edit` orders them; with `by_length` the walk stands in for `get_two_edit`'s second
  // pass: answers longest first, then by path, and an entry token right behind the head
  // allowed (that walk's first pass leaves those to its second). Two edits also for a
  // two-token query.
  int get_tail_edit(TeraResult* result, const unsigned char* const* query, int n, int options,
                    TeraEval::ModelFunc model, int head, const TeraHeldPaths* held = nullptr,
                    bool by_length = false);
  // The edits an error-tolerant walk takes for `max_edit` (-1 or below: 3, at most 4), so the
  // bounds over the paths stay within what the walk reads and no caller's count can overflow
  // them.
  static int walk_edits(int max_edit) { return max_edit < 0 ? 3 : std::min(max_edit, 4); }
  // Whether `get_tail_edit` walks with these options.
  static bool tail_walks(int options) {
    return !(options & (ANY_END | ANY_START | COMPLETE_END | ENTRY_WILDCARDS));
  }
  // The same as a scan of the split query from `start_node` into the graph's edges: candidates
  // only where a word ends, completions only where the query carries a glob marker. With `head`
  // > 0 (and no restriction) the first `head` positions match exactly, as in `get_tail_edit`.
  int get_any_edit(TeraScanGraph* graph, const TeraSplitter::Result* split, int start_node,
                   int options, int max_edit, TeraEval::ModelFunc model, uint32_t state = 0,
                   int path = 0, int restrict_len = 0, int head = 0);
  // One start of a scan: a node of the split query and the restriction of its walk, or the
  // positions its walk matches exactly (`head`, with no restriction).
  struct ScanStart {
    int node;
    int restrict_len;
    int head = 0;
  };
  // The scanning walks of `get_any_edit` from every start, in that order, with the same answers
  // into the graph. Walks of bounded reach (no ANY_START, ANY_END or ENTRY_WILDCARDS) share the
  // states of the text they have in common: walks from starts whose texts begin alike compute
  // those positions once. 0.
  int scan_any_edit(TeraScanGraph* graph, const TeraSplitter::Result* split,
                    const std::vector<ScanStart>& starts, int options, int max_edit,
                    TeraEval::ModelFunc model);
  // States the last error-tolerant walk on this thread expanded (nodes made), for measuring.
  static int64_t last_walk_nodes();
  // Bounded walks (the default, per thread): a walk into a result stops at the distance from
  // which the result refuses every candidate (its room full of better ones), and a refused
  // candidate gets no text. Off, every distance runs in full: the reference that tests and
  // benchmarks hold the bounded walks to, answer for answer.
  static void set_bounded(bool on);
  static bool bounded();
  // --- end of error-tolerant walks --------------------------------------------------------

  const TeraAutoDataInterface* data;

 private:
  struct StateCache {
    AceContainer pool{1000};
    EditState* first_row = nullptr;
    EditState* second_row = nullptr;
  };
  // The unresolved candidate of a final state at 255.
  void add_entry(TeraResult* result, int path, uint32_t state);
  std::unique_ptr<StateCache> cache_;
};

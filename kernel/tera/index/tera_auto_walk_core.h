#pragma once
// What the error-tolerant automaton walks share: a row of state lists per query position, the
// list helpers the row formulas are written in, and the count of states a walk expanded.
//
// A row X has one list per position 0 .. n; X[j] holds the states that consumed j query
// positions with X's pattern of edits. "minus Y" (`Walk::minus`) unlinks from a list every node
// whose key a list of fewer edits already holds, so that a state lives only at its cheapest.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "kernel/tera/index/tera_auto_recall_basic.h"
#include "kernel/tera/result/tera_result.h"

namespace tera_walk {

// One row: its lists live in the walk's row store, zeroed when made; a copy names the same
// lists.
struct Row {
  EditState** cells = nullptr;
  EditState*& operator[](size_t j) const { return cells[j]; }
};

// Nodes made by the last walk on this thread (for measuring).
void note_nodes(int64_t nodes);
// Whether walks on this thread are bounded (`TeraAutoRecallBasic::set_bounded`).
bool bounded();

// One walk: the operation context and its helpers. Keeps every node in the op's pool.
struct Walk {
  Walk(const TeraAutoRecallBasic* walker, TeraResult* result)
      : op(walker->data, result), walker(walker) {}
  ~Walk() { note_nodes(made()); }
  Walk(const Walk&) = delete;
  Walk& operator=(const Walk&) = delete;

  int64_t made() const { return op.pool->used_mem() / static_cast<int64_t>(sizeof(EditState)); }
  // Rows come from a store of their own, so that a walk's dozen rows cost one allocation
  // (rows longer than its chunks, from queries of thousands of tokens, get blocks of their own).
  Row row(int size) {
    const size_t n = static_cast<size_t>(size > 0 ? size : 0);
    auto* cells = static_cast<EditState**>(rows_.get(static_cast<int64_t>(n * sizeof(EditState*))));
    if (!cells) {
      long_rows_.push_back(std::make_unique<EditState*[]>(n));
      cells = long_rows_.back().get();
    }
    std::fill(cells, cells + n, nullptr);
    return Row{cells};
  }
  EditState* start(int path, uint32_t state) { return op.make(path, state, 0); }
  // Walks that start at the root may take the rows one and two tokens below it from the cache;
  // those rows are only ever read.
  bool at_root(uint32_t state, int path) const {
    return state == 0 && path == 0 && walker->first_row() != nullptr;
  }
  EditState* first_cached() const { return const_cast<EditState*>(walker->first_row()); }
  EditState* second_cached() const { return const_cast<EditState*>(walker->second_row()); }

  // Plain-list formulas.
  void match(EditState* in, EditState** out, const unsigned char* t) {
    if (in) op.update_match(in, out, t);
  }
  void use(EditState* in, EditState** out) {
    if (in) op.update_use(in, out);
  }
  void nodes(EditState* in, EditState** out) {
    if (in) op.update_delete(in, out);
  }
  void twice(EditState* in, EditState** out, const unsigned char* t, const unsigned char* prev) {
    if (in && prev) op.update_double(in, out, t, prev);
  }
  void minus(EditState* cut, EditState** list) {
    if (cut && *list) op.update_clean(cut, list);
  }
  // Copies of a length list's nodes into another (with `kept`, only those it keeps); the number
  // added or found.
  int copy(EditState* in, EditState** out, const EditAhead& kept = {}) {
    int count = 0;
    EditState** link = out;
    for (EditState* x = in; x; x = x->next) {
      if (kept && !op.keeps(x, kept)) continue;
      // The nodes arrive in the list's own order, so the insertion point only moves forward.
      EditState* n = op.length_copy(x, x->length, link);
      if (!n) continue;
      ++count;
      while (*link != n) link = &(*link)->next;
    }
    return count;
  }
  // Removes from `*list` every node (same length and path) that `con` holds.
  static void drop_held(EditState* con, EditState** list);

  bool full() const {
    TeraResult* r = op.result;
    return r && r->get_num_cands() >= r->num_cands;
  }

  TeraAutoOp op;
  const TeraAutoRecallBasic* walker;

 private:
  AceContainer rows_{1 << 10};
  std::vector<std::unique_ptr<EditState*[]>> long_rows_;
};

// Every real transition of the states of a length list, one entry token more, into `out`; the
// number added or found. With 255s in the entries: a 255 is no token to substitute or insert
// (it matches for free), and taking it as one would give the state behind it the key of
// another state.
int use_tokens(Walk* w, EditState* in, EditState** out);

// Merges the states behind 255s (`wild`) into a length row; the number added or found. A 255
// that is its state's only transition adds neither length nor path, so the state behind it has
// the key of the state before it: the one behind it takes that node's place in the row, as the
// one that goes on (before it, only the 255 itself could follow).
int merge_behind(Walk* w, EditState* wild, EditState** row);

// Adds the final states of a plain row whose entries all have `length` tokens, each at
// model(n, max(n, length) - edits, length); with `dedupe` a text already held at that quality is
// skipped.
void add_fixed(Walk* w, EditState* list, TeraEval::ModelFunc model, int n, int length, int edits,
               bool dedupe);

}  // namespace tera_walk

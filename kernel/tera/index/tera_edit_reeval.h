#pragma once
// Re-evaluation of candidate entries that do not lie in the index's own sections: the caller
// assembles a section of up to 64 entries of one length from blocks (bit-module slices, token
// strings or plain strings), finishes it, runs the edit kernel over it into a counter column,
// and cleans for the next section.
//
//   EditReeval reeval(kernel, len_max, query_tokens, max_add, 0);
//   reeval.clean(L);
//   while (blocks left) {
//     reeval.add_token_block(strings, 8);           // entry numbers total .. total + 7
//     if (reeval.total == 64) {
//       reeval.finish_section();
//       reeval.process(0, L, query_len, &proc, column++);
//       reeval.clean(L);
//     }
//   }
//   if (reeval.total > 0) { reeval.finish_section(); reeval.process(...); }
//
// Row layout: one row of `len_max` words per token code that the query holds; word i bit b is
// set when entry b of the section has that token at position i (word length-1-i with
// `reverse`). Query positions point at these rows, so the kernel sees them without copying and
// entry tokens that the query lacks cost nothing. A query position holding a set of
// alternatives has a private row, the OR of its tokens' rows, made by `finish_section`. The
// row of the any-token code 250 is all ones, those of 253..255 all zeros; neither changes.
//
// Every row and array lives in the object's arena. Operations that fail report an error line
// and return -1.

#include <cstdint>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/tera/bits/tera_tableau.h"
#include "kernel/tera/scan/tera_scan_split.h"
#include "kernel/tera/score/tera_eval.h"

class TeraMap;
class TeraModule;
class TeraProc;
class TeraResult;

// Nothing throws but allocation; failures come back by value.
class EditReeval {
 public:
  using Word = uint64_t;
  using Kernel = TeraTableau::Kernel;
  static constexpr int kLanes = 64;

  // Rows of `len_max` words for the query token string `tokenstr`; query rows for at least
  // `max_add` positions (more when the query has more). A malformed query (unclosed or empty
  // set) leaves the object unusable: `ok()` is false and every operation returns -1.
  EditReeval(Kernel kernel, int len_max, const unsigned char* tokenstr, int max_add, int reverse);
  // Over `count` given query rows (taken in reverse order with `reverse`); blocks cannot be
  // added (total stays -1). For `process` and `process_mark`.
  EditReeval(Kernel kernel, int len_max, Word** rows, int count, int reverse);
  EditReeval(const EditReeval&) = delete;
  EditReeval& operator=(const EditReeval&) = delete;

  bool ok() const { return ok_; }

  // Starts a section of entries of `length` positions: total 0, the token and private rows
  // zeroed. -1 on an object over given rows or for a length outside 0..len_max, else 0.
  [[nodiscard]] int clean(int length);
  // Copies the `count` entries at bits shift .. shift+count-1 of the module words `word` ..
  // word+length-1 into entries total .. total+count-1, for every token with a row. `modules`
  // is indexed by token code and has `num_modules` entries (tokens beyond have no module).
  // -1 when no block can be added or the range does not fit the section or a word.
  [[nodiscard]] int add_block(const TeraModule* modules, int word, int shift, int count,
                              int num_modules = 256);
  // Entries total .. total+count-1 from token strings (null or empty: an entry without tokens).
  // Positions past the section length are not looked at. -1 for an unclosed set (entries
  // before it stay added) or when the strings do not fit the section.
  [[nodiscard]] int add_token_block(const unsigned char* const* strings, int count);
  // The same from texts, tokenised with `map` without glob characters.
  int add_string_block(const TeraMap* map, const char* const* strings, int count);
  // Makes the private rows of the query's sets; total when total is 0 or -1, else 1.
  int finish_section();
  // The kernel over words offset .. offset+length-1 of the rows with the first query_len query
  // rows, its result into counter column `column` of `proc`. 0, or -1.
  [[nodiscard]] int process(int offset, int length, int query_len, TeraProc* proc, int column);
  // Values of every query part that ends at split node `end`, one counter object per start
  // node, from one kernel run over rows held in reverse. 0, or -1.
  [[nodiscard]] int process_scan(const TeraSplitter::Result* split, TeraProc** procs, int column,
                                 int end, int length, int max_query);
  // Per split node i, marks in marks[i][index] the entries that a query part ending at node
  // i + 1 may still match with `min_value` under `model`. rows0 and rows1 hold the left border
  // steps (split->n words each). 0, or -1.
  [[nodiscard]] int process_mark(const TeraSplitter::Result* split, TeraEval::ModelFunc model,
                                 int min_value, int offset, int length, TeraProc* proc, int index,
                                 Word** marks, const Word* rows0, const Word* rows1);
  // The same for the left border of a scan (`TeraFilter::fill_scan_start_cost`, back at 0 at
  // every word start), with the kernel run only over the query rows that the parts within reach
  // of an entry of this length cover: each run starts at a word start with a fresh table, so it
  // counts the parts starting there or later. Every entry that a part ending at node i + 1
  // matches is marked, as by `process_mark`; entries that only a part too long for this length
  // would mark may be left out (the re-evaluation would drop them), never others added.
  [[nodiscard]] int process_mark_scan(const TeraSplitter::Result* split, TeraEval::ModelFunc model,
                                      int min_value, int offset, int length, TeraProc* proc,
                                      int index, Word** marks, const Word* rows0,
                                      const Word* rows1);

  // Rewrites every candidate id p of `result` (positions in the compacted re-evaluation order)
  // to blocks[p >> filter_log] | (p & (2^filter_log - 1)). Nothing when result or blocks is
  // null. The number of candidates rewritten, -1 on failure.
  [[nodiscard]] static int map_block_result(TeraResult* result, const unsigned* blocks,
                                            int filter_log);

  // The query row of position i (after `finish_section` for a set), for inspection.
  const Word* query_row(int i) const { return i >= 0 && i < num_query_ ? query_rows_[i] : nullptr; }
  int num_query_rows() const { return num_query_; }
  // Work array k (0..3), `work_len()` words each, one behind the other.
  Word* work(int k) const { return work_ + static_cast<int64_t>(k) * work_len_; }
  int work_len() const { return work_len_; }

  int32_t total = 0;
  int32_t length = 0;
  int32_t reverse = 0;
  Kernel kernel = nullptr;

 private:
  struct Pair {
    Word* token;
    Word* priv;
  };
  Word* new_row(bool cleared);
  // The token row of code t, made on first use (ordinary tokens only).
  Word* token_row(int t);
  bool add_pair(Word* token, Word* priv);
  // process_mark (one run from the query's start) and process_mark_scan (`runs`).
  int mark(const TeraSplitter::Result* split, TeraEval::ModelFunc model, int min_value, int offset,
           int length, TeraProc* proc, int index, Word** marks, const Word* rows0,
           const Word* rows1, bool runs);
  bool alloc_work(int words);
  // Sets bit `lane` at entry position `pos` in the row of token t, when it has one.
  void set_bit(int t, int pos, int lane);
  int add_tokens(const unsigned char* s, int lane);
  bool can_add(int count) const;

  AceAttach arena_;
  bool ok_ = false;
  int len_max_ = 0;
  int dirty_ = 0;  // words of the cleared rows that may hold bits
  Word* rows_[256] = {};
  const Word** query_rows_ = nullptr;
  int num_query_ = 0;
  Word** cleared_ = nullptr;
  int num_cleared_ = 0;
  Pair* pairs_ = nullptr;
  int num_pairs_ = 0;
  int cap_pairs_ = 0;
  Word* work_ = nullptr;
  int work_len_ = 0;
  // process_mark, per node: the fewest matches a part ending there needs (-1 none) and the
  // first node a part ending there may start at.
  std::vector<int> need_;
  std::vector<int> reach_;
};

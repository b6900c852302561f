#pragma once
// Learns which small edits typically separate a query from the candidate it stands for, and
// scores later pairs with partial credit for the frequent ones. Every difference of a pair's
// alignment is counted as a short pattern: the edit with its neighbours in the candidate.
//
//   "+" c(j-1) c(j) c(j+1)        a candidate position the query lacks
//   "o" q(i) c(j-1) c(j) c(j+1)   a query position standing where the candidate has another
//   "x" c(j-1) q(i) c(j)          a query position the candidate lacks
//
// q(i) and c(j) are the first bytes of positions ("[...]" counts once), "_" a missing
// neighbour. Patterns are the keys of the tree (byte order), their counts its values. The
// learned patterns are kept in a text file: two "#" header lines, then "count<TAB>pattern".

#include "kernel/tera/score/tera_eval.h"
#include "kernel/tera/store/tera_big_tree.h"

class TeraMap;

// Throws: enter and improve without a map (below); the rest fails by value.
class TeraCorrect : public TeraBigTree<long long> {
 public:
  // `map` aligns the pairs; not owned, it must outlive the object. enter and improve throw
  // AceException "no map specified!" without one.
  explicit TeraCorrect(const TeraMap* map);

  // Learns the differences of one pair with weight `freq`. 0, or -1 (nothing counted) for a
  // malformed string or an alignment holding a swap, which has no pattern.
  [[nodiscard]] int enter(const char* query, const char* cand, long long freq);
  // Quality of the pair under `model` with partial credit for learned patterns; -1 as for
  // enter and for a model outside 0..20.
  [[nodiscard]] int improve(const char* query, const char* cand, TeraEval::Model model);
  // Writes the patterns in byte order; 0, or -1 (after an error line) when the file cannot be
  // written whole. The file appears under `path` only when complete.
  [[nodiscard]] int write(const char* path) const;
  // Adds the patterns of such a file (a pattern read replaces its count); 0. Malformed lines
  // and counts of 0 or less are skipped. A missing file throws AceException "File not found".
  int read(const char* path);
  // Forgets every pattern; 0.
  int clean();

  long long total_freq() const { return total_; }
  long long max_freq() const { return max_; }
  // Count of one pattern, 0 when it was never seen.
  long long count_of(const char* pattern);

 private:
  struct Alignment;
  // Aligns the pair and checks its edit sequence; false for a pair that cannot be learned.
  bool align(const char* query, const char* cand, bool with_model, Alignment* out) const;
  // Calls `use(pattern)` for every difference of the alignment.
  template <class F>
  static void walk(const Alignment& a, F&& use);

  long long total_ = 0;
  long long max_ = 0;
  const TeraMap* map_;
};

#pragma once
// Compound splitting: the pairs of entries that a one-word query spells as a compound, a left
// entry matching the query's beginning and a right entry its end, whose joined texts come close
// enough to the whole query. It knows no index: a recall callback fills the candidates of each
// part, a merge callback receives every accepted pair and decides what it adds to the result.
//
//   TeraDecompose::decompose(result, 3, 3, TeraEval::MAXIMUM, map,
//                            [&](TeraResult* part, TeraDecompose::Direction d, int model) {...},
//                            [&](const TeraCand& l, const TeraCand& r, int q, TeraResult* res)
//                            {...});
//
// Lengths are byte lengths of the texts, a candidate's text counting up to its first '|'. Only
// left and right lengths below the query's length take part, and only pairs whose total lies in
// the window of total lengths the result could accept at all. The work is bounded: a query
// longer than the measures handle, or a pair count beyond the limit, is refused with an error
// before any pair is merged.

#include <cstdint>

#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/score/tera_eval.h"

class TeraMap;

// Nothing throws but allocation; failures come back by value.
class TeraDecompose {
 public:
  // Which part of the query a recall asks for: its prefixes or its suffixes.
  enum Direction : int { LEFT = 0, RIGHT = 1 };

  // Fills the empty `part` (the caller's query text and limits) with candidates for one part;
  // negative on failure.
  using Recall = TeraFnRef<int(TeraResult* part, Direction direction, int model)>;
  // One accepted pair with the quality of the joined texts; negative on failure. The
  // candidates live until `decompose` returns: whatever is kept must be copied.
  using Merge =
      TeraFnRef<int(const TeraCand& left, const TeraCand& right, int quality, TeraResult* result)>;

  // Most query positions a comparison measures in full, and most query bytes (characters
  // without a token take bytes but no position).
  static constexpr int kMaxPositions = 127;
  static constexpr int kMaxBytes = 1024;
  // Pair comparisons one call makes at most, unless the caller gives another limit.
  static constexpr int64_t kMaxComparisons = int64_t{1} << 22;

  // Total lengths g the result may accept: from `lower` to `upper`, both inclusive; without
  // `bounded` every total is tried; `upper` is -1 when there is no upper bound.
  struct Window {
    bool bounded = false;
    int lower = 0;
    int upper = -1;
  };

  // The result, or null (reported) for a missing result or map, an unknown model, a query that
  // cannot be converted (an open group of alternatives) or is too long to measure, a failing
  // callback, or more pair comparisons than `max_comparisons`. An empty or missing query gives
  // the result unchanged. Minimum lengths below 2 count as 1.
  [[nodiscard]] static TeraResult* decompose(TeraResult* result, int min_left, int min_right,
                                             int model, const TeraMap* map, Recall recall,
                                             Merge merge,
                                             int64_t max_comparisons = kMaxComparisons);

  // The window for a query of n bytes: the totals g from n/2 upwards scored f(n, min(g, n), g);
  // the first the result accepts opens it, the last of the accepted run closes it, a run
  // reaching 2n leaves it open above. None accepted: not bounded.
  static Window length_window(TeraResult* result, int n, TeraEval::ModelFunc f);
  // The byte length of the candidate's shown text up to its first '|'.
  static int text_length(const TeraCand& cand);
};

#pragma once
// The amortized query of the WORDS method: free-form evaluation has already scored each part
// of the query (the edges of a scan graph) and asks for the quality of a whole record from
// those part qualities, without scoring the record's text again.
//
//   WordsAmortizedQuery q(graph, &index, TeraEval::SHORT);
//   int quality = q.get_quality(part_qualities, record_id, divisor);
//
// Part i spans nodes i and i + 1 of the graph; its weight is the number of tokens the index's
// map makes of the query between the two nodes' character positions. Over the parts whose
// quality is above 0: total = sum of weight * 255, matched = sum of quality * weight / divisor
// (a divisor of 0 adds nothing); the quality is the fine twin of the model's function of
// (total, matched, the record's token length * 255), and a value above 255 becomes 254.

#include <cstdint>
#include <vector>

#include "kernel/tera/result/tera_query.h"
#include "kernel/tera/score/tera_eval.h"

class TeraMulti;
class TeraScanGraph;

class WordsAmortizedQuery : public TeraAmortizedQuery {
 public:
  // The graph and the index stay the caller's; the graph is read only here.
  WordsAmortizedQuery(const TeraScanGraph* graph, const TeraMulti* index, int model);

  int get_quality(const int* values, uint32_t id, int divisor) const override;

  int num_parts() const { return static_cast<int>(part_tokens_.size()); }
  // The token weight of part i.
  int part_tokens(int i) const { return part_tokens_[static_cast<size_t>(i)]; }

  // The quality of the parts' `values` against a record of `entry_tokens` tokens.
  int quality_of(const int* values, int entry_tokens, int divisor) const;

 protected:
  ~WordsAmortizedQuery() override = default;

 private:
  TeraEval::ModelFunc func_;
  const TeraMulti* index_;
  std::vector<int> part_tokens_;
};

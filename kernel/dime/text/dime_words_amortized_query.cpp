/*
 * Weighs each part of a query by its token count and folds ready part qualities into one record
 * quality. The constructor tokenizes the graph's query once and fills part_tokens_. After that
 * get_quality looks up the record's token length and passes it to quality_of, which reads those
 * weights and no text.
 */
#include "kernel/dime/text/dime_words_amortized_query.h"

#include "kernel/ace/ace_exception.h"
#include "kernel/tera/multi/tera_multi.h"
#include "kernel/tera/scan/tera_scan_graph.h"
#include "kernel/tera/text/tera_map.h"

WordsAmortizedQuery::WordsAmortizedQuery(const TeraScanGraph* graph, const TeraMulti* index,
                                         int model)
    : func_(TeraEval::fine_model_func(TeraEval::get_model_func(model, 0))), index_(index) {
  if (!graph || graph->get_num_nodes() < 2) return;
  const int parts = graph->get_num_nodes() - 1;
  part_tokens_.assign(static_cast<size_t>(parts), 0);
  if (!index || !index->map() || !graph->query) return;
  // Each token belongs to the part whose end position its last byte does not pass.
  TeraScan scan(index->map(), graph->query, false);
  int part = 0;
  while (scan.get_next_token(false)) {
    // With node positions 0, 5 and 11, a token whose `after` is 5 counts for part 0 and one at 8
    // for part 1.
    const int after = static_cast<int>(scan.cursor - graph->query);
    while (part < parts && after > graph->get_node(part + 1)->char_pos) ++part;
    if (part >= parts) break;
    ++part_tokens_[static_cast<size_t>(part)];
  }
}

int WordsAmortizedQuery::quality_of(const int* values, int entry_tokens, int divisor) const {
  if (!func_ || !values) return 0;
  int64_t total = 0;
  int64_t matched = 0;
  for (size_t i = 0; i < part_tokens_.size(); ++i) {
    // A part at 0 or below stays out of both sums, so it does not raise total. `values` must hold
    // num_parts() entries.
    if (values[i] <= 0) continue;
    total += static_cast<int64_t>(part_tokens_[i]) * 255;
    if (divisor != 0) matched += static_cast<int64_t>(values[i]) * part_tokens_[i] / divisor;
  }
  const int q = func_(static_cast<int>(total), static_cast<int>(matched),
                      (entry_tokens > 0 ? entry_tokens : 0) * 255);
  return q > 255 ? 254 : q;
}

int WordsAmortizedQuery::get_quality(const int* values, uint32_t id, int divisor) const {
  const int tokens = index_ ? index_->get_token_length(id) : 0;
  return quality_of(values, tokens, divisor);
}

// Scan of the edit index into a scan graph: every part of a multi-word query (the text between
// two word gaps j < w of its split) is looked up at once. Query rows are held in reverse, so one
// kernel run over a section of candidates for end node w yields the values of every start node
// j (`EditReeval::process_scan`); the candidates come from the blocks the pre-filter marks for
// the parts ending at w.

#include <algorithm>
#include <cassert>
#include <memory>
#include <vector>

#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/ace/ace_str.h"
#include "kernel/ace/ace_strbuild.h"
#include "kernel/ace/ace_time_analysis.h"
#include "kernel/tera/bits/tera_proc.h"
#include "kernel/tera/bits/tera_tableau.h"
#include "kernel/tera/index/tera_edit.h"
#include "kernel/tera/index/tera_edit_common.h"
#include "kernel/tera/index/tera_edit_reeval.h"
#include "kernel/tera/result/tera_result_flags.h"
#include "kernel/tera/scan/tera_scan_graph.h"

namespace {

using namespace tera_edit;

using Word = TeraModule::Word;

}  // namespace

int TeraEdit::scan_sep(TeraScanGraph* graph, TeraEval::Model model, int options,
                       const char* separators, int orig_weight, AceReporter* rep) const {
  if (!graph || !graph->query) return ACE_ERROR("graph && graph->query", -1, -1);
  TeraSplitter::Result split(graph->query, TeraSplitter::flags_from_options(options), &mapConfig,
                             separators, nullptr);
  if (split.n < 0) return ACE_ERROR("TeraSplitter::Result(graph->query)", -1, -1);
  if (split.get_num_nodes() <= 1) return 0;
  return scan(graph, model, options, &split, orig_weight, rep);
}

int TeraEdit::scan(TeraScanGraph* graph, TeraEval::Model model, int options,
                   TeraSplitter::Result* split, int orig_weight, AceReporter* rep) const {
  TimerScope section("EDIT_SCAN");
  if (!graph || !split) return ACE_ERROR("graph && split", -1, -1);
  const bool resolve_ids = !(options & TeraEval::DONT_RESOLVE);
  if (split->n <= 0 || split->get_num_nodes() < 2) {
    if (resolve_ids) graph->state |= TeraScanGraph::kResolved;
    return 0;
  }
  graph->init(split, TeraScanGraph::kDefaultOrigin, 0);
  if (numEntry == 0) {
    if (resolve_ids) graph->state |= TeraScanGraph::kResolved;
    return 0;
  }
  TeraEval::ModelFunc model_func = TeraEval::get_model_func(model, 0);
  if (!model_func) return ACE_ERROR("TeraEval::get_model_func(model, 0)", model, -1);
  if (full_scan(graph, split, model_func, options) < 0)
    return ACE_ERROR("full_scan(graph, split, model_func, options)", -1, -1);

  if (orig_weight <= 99 && phoneEdit && phoneCoding) {
    TimerScope phonetics("ADD_PHONETICS");
    // One limit for every edge of the scan.
    const TeraPhoneticBlend blend = TeraPhoneticBlend::read();
    for (int i = 0; i < graph->get_num_nodes(); ++i)
      for (TeraScanGraph::Edge* e = graph->get_node(i)->edges; e; e = e->next) {
        TeraResult* r = e->get_result();
        if (!r || !r->query_string) continue;
        if (add_phonetics(r, TeraEval::LEVENSHTEIN, model, graph->min_value, options, orig_weight,
                          blend, rep) < 0)
          return ACE_ERROR("add_phonetics(edge result, ...)", -1, -1);
      }
  }
  graph->dedup_unresolved(false);
  if (!(options & TeraEval::NO_ALIAS) && aliasMap) {
    TeraAliasHook aliases = aliasMap->get_alias_hook();
    TeraStringHook strings = get_string_hook();
    TeraAliasMap::add_aliases(graph, &aliases, &strings, 0);
  }
  if (resolve_ids && infoHandle && graph->resolve(infoHandle.get()) < 0)
    return ACE_ERROR("graph->resolve(infoHandle)", -1, -1);
  return 0;
}

int TeraEdit::full_scan(TeraScanGraph* graph, TeraSplitter::Result* split,
                        TeraEval::ModelFunc model_func, int options) const {
  if (!graph || !split || !model_func) return ACE_ERROR("graph && split && model_func", -1, -1);
  const int T = split->n;
  const int P = split->get_num_nodes();
  const unsigned char* tokens = split->token_string;
  if (T < 1 || P < 2 || !tokens) return ACE_ERROR("split with positions and nodes", P, -1);
  const bool literal = (graph->flags & TeraScanGraph::ADD_LITERAL) != 0;

  if (T == 1) {
    // One token: an exact lookup, quality 255 only.
    auto* result = new TeraResult(graph->query, 255, graph->num_cands, 0, nullptr);
    edge_flags(graph, result);
    if (literal) result->flags |= TERA_RESULT_APPEND_QUERY;
    if (exact(result, tokens, options | TeraEval::DONT_RESOLVE) < 0) {
      delete result;
      return ACE_ERROR("exact(result, tokStr)", -1, -1);
    }
    result->best_rejected = 0;
    if (literal) append_literal(result, graph->query);
    if (put_edge(graph, 0, 1, result) < 0)
      return ACE_ERROR("put_edge(graph, 0, 1, result)", -1, -1);
    return 0;
  }
  // Without a filter the scan has no marks to take its candidates from.
  if (!filterEdit || numSections > 0 || !stringHandle)
    return ACE_ERROR("filterEdit (scan needs a filtered index)", -1, -1);

  const int min_value = std::max(graph->min_value, 128);
  auto start = [&](int k) { return split->get_node(k).next_start; };
  auto stop = [&](int k) { return split->get_node(k).prev_end; };
  int b = T;
  for (int k = 0; k + 1 < P; ++k) b = std::min(b, stop(k + 1) - start(k));
  int len_max = maxLength - 1, len_min = 1;
  if (T < maxLength - 1) {
    len_max = 0;
    for (int L = maxLength - 1; L >= 1 && len_max == 0; --L)
      if (model_func(T, std::min(T, L), L) >= min_value) len_max = L;
  }
  if (len_max >= 2)
    while (len_min < len_max && model_func(b, std::min(b, len_min), len_min) < min_value) ++len_min;
  if (len_max < 1) return 0;

  const int bits = counter_bits(std::max(static_cast<int>(maxLength), T));
  AceAttach arena;
  Word** marks = nullptr;
  if (filterEdit->scan(bits, options, len_min, len_max, model_func, min_value, split, &marks,
                       &arena) < 0)
    return ACE_ERROR("filterEdit->scan(bits, ...)", -1, -1);

  const int log = static_cast<int>(filterLog);
  const int size = 1 << log;
  const int per_section = 64 / size;
  // The columns the marked blocks of one end node fill, at most, for every end node: the
  // counters need no more lanes than that, however many entries the lengths hold, so that
  // clearing them for each end node follows the marks and not the size of the index.
  int most_columns = 1;
  for (int w = 1; w < P; ++w) {
    int columns = 0;
    for (int L = len_min; L <= len_max; ++L) {
      const int base = filterEdit->first_section(L) - filterEdit->first_section(len_min);
      int blocks = 0;
      for (int q = 0; q < filterEdit->num_sections(L); ++q)
        blocks += __builtin_popcountll(marks[w - 1][base + q]);
      columns += (blocks + per_section - 1) / per_section;
    }
    most_columns = std::max(most_columns, columns);
  }
  const int lanes = 64 * most_columns;
  // A counter per start node, held only while a part from it can still reach an entry: a
  // part longer than every length's longest query part is never written nor read, so the work
  // and memory follow the query, not the square of its words.
  std::vector<std::unique_ptr<TeraProc>> counters(static_cast<size_t>(P - 1));
  std::vector<TeraProc*> procs(static_cast<size_t>(P - 1), nullptr);
  int released = 0;  // the counters before it are given back
  std::vector<int> longest_of(static_cast<size_t>(len_max) + 1, 0);
  TimerScope reevaluation("EDIT_REEVAL");
  const TeraTableau::Kernel kernel = (options & TeraEval::TRANSPOSE)
                                         ? &TeraTableau::edit_distance_trans
                                         : &TeraTableau::edit_distance;
  EditReeval reeval(kernel, len_max, tokens, T, 1);
  if (!reeval.ok()) return ACE_ERROR("EditReeval(edit_distance, len_max, tokStr, T, 1)", -1, -1);
  std::vector<int> len_sum_mapped(static_cast<size_t>(len_max) + 1, 0);
  std::vector<uint32_t> marked_blocks(static_cast<size_t>(lanes / size) + 1, 0);
  std::vector<const char*> strings(static_cast<size_t>(size), nullptr);

  for (int w = 1; w < P; ++w) {
    const int C = stop(w);
    // The start nodes a kernel run reaches: the last word's always, earlier ones while the part
    // from them to C is no longer than the longest query part of some length.
    int reach = 0;
    for (int L = len_min; L <= len_max; ++L) {
      longest_of[L] =
          std::max(2, std::min(C, TeraEval::get_max_query(model_func, L, min_value, C)));
      reach = std::max(reach, longest_of[L]);
    }
    int first = w - 1;
    while (first > 0 && C - start(first - 1) <= reach) --first;
    for (; released < first; ++released) {
      counters[released].reset();
      procs[released] = nullptr;
    }
    for (int j = first; j < w; ++j)
      if (!counters[j]) {
        counters[j] = std::make_unique<TeraProc>(bits, lanes);
        procs[j] = counters[j].get();
      }
    // Columns are rewritten for the start nodes a kernel run reaches; the others must read 0.
    for (int j = first; j < w; ++j) procs[j]->reset(0);
    const Word* wmarks = marks[w - 1];
    int m = 0;
    for (int L = len_min; L <= len_max; ++L) {
      const int longest = longest_of[L];
      int taken = 0;
      int failed = reeval.clean(L) < 0 ? 1 : 0;
      auto finish = [&]() {
        if (reeval.total <= 0) return;
        reeval.finish_section();
        if (reeval.process_scan(split, procs.data(), m, w, L, longest) < 0) failed = 1;
        ++m;
        taken = 0;
        if (reeval.clean(L) < 0) failed = 1;
      };
      const int base = filterEdit->first_section(L) - filterEdit->first_section(len_min);
      for (int q = 0; q < filterEdit->num_sections(L) && !failed; ++q)
        for (Word bitsw = wmarks[base + q]; bitsw && !failed; bitsw &= bitsw - 1) {
          const int64_t first = lengthSum[L - 1] + ((64LL * q + __builtin_ctzll(bitsw)) << log);
          if (first >= lengthSum[L]) break;
          AceAttach scratch;
          std::fill(strings.begin(), strings.end(), nullptr);
          if (stringHandle->get_block(static_cast<uint32_t>(first), strings.data(), size,
                                      &scratch) < 0) {
            // A block whose strings cannot be read is left out.
            ace_error(__FILE__, __LINE__, "stringHandle->get_block(first, strings, size)",
                      static_cast<int>(first), -1);
            continue;
          }
          for (int k = 0; k < size; ++k)
            if (first + k >= lengthSum[L]) strings[k] = nullptr;
          if (reeval.add_token_block(reinterpret_cast<const unsigned char* const*>(strings.data()),
                                     size) < 0)
            failed = 1;
          marked_blocks[static_cast<size_t>(m) * per_section + taken] =
              static_cast<uint32_t>(first);
          if (++taken == per_section) finish();
        }
      finish();
      if (failed) return ACE_ERROR("reeval.process_scan(split, procs, ...)", w, -1);
      len_sum_mapped[L] = 64 * m;
    }
    for (int j = first; j < w; ++j) {
      auto* result =
          new TeraResult(nullptr, graph->min_value, graph->num_cands, graph->max_dist, nullptr);
      edge_flags(graph, result);
      procs[j]->reduce(len_sum_mapped[len_max]);
      assert(!procs[j]->overflowed());
      if (m > 0 && procs[j]->get_cands(0, len_max, len_sum_mapped.data(), C - start(j), model_func,
                                       0, result, 0) < 0) {
        delete result;
        return ACE_ERROR("procs[j]->get_cands(0, len_max, ...)", j, -1);
      }
      if (!result->groups) {
        delete result;
        continue;
      }
      result->query_string = split->get_lit_string(j, w, &result->arena.arena);
      if (EditReeval::map_block_result(result, marked_blocks.data(), log) < 0) {
        delete result;
        return ACE_ERROR("EditReeval::map_block_result(result, marked_blocks)", -1, -1);
      }
      add_display_strings(result);
      if (literal) {
        append_literal(result, result->query_string);
        result->flags |= TERA_RESULT_APPEND_QUERY;
      }
      if (put_edge(graph, j, w, result) < 0)
        return ACE_ERROR("put_edge(graph, j, w, result)", -1, -1);
    }
  }
  return 0;
}

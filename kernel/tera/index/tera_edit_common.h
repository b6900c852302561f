#pragma once
// Small steps shared by the edit index's recall and scan and by the instant edit index.

#include <algorithm>
#include <cstdint>

#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/ace/ace_strbuild.h"
#include "kernel/tera/bits/tera_tableau.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/result/tera_result_flags.h"
#include "kernel/tera/scan/tera_scan_graph.h"
#include "kernel/tera/score/tera_eval.h"
#include "kernel/tera/text/tera_token.h"

namespace tera_edit {

// Significant bits of v, at least 6: the counter width that holds every kernel value.
inline int counter_bits(int v) {
  int bits = 0;
  while (v >> bits) ++bits;
  return std::max(bits, 6);
}

// The counter width for the values of `mode` over strings of at most `longest` positions:
// BISEQ counts in half units, up to twice the shorter string's length.
inline int mode_counter_bits(int mode, int longest) {
  return counter_bits(mode == TeraEval::BISEQ ? 2 * longest : longest);
}

// The kernel and model function a recall runs with: the kernel's help row count, or -1 after
// reporting when the edit structure has no kernel for the mode or the model no function.
[[nodiscard]] inline int recall_kernel(TeraEval::Mode mode, int options, TeraEval::Model model,
                                       TeraTableau::Kernel* kernel, TeraEval::ModelFunc* model_func,
                                       AceReporter* rep) {
  const int num_help = TeraTableau::select_edit_tableau(mode, options, kernel);
  if (num_help < 0) {
    AceReporter::of(rep)->printf("This recall mode is not support by current edit structure!\n");
    return -1;
  }
  *model_func = TeraEval::get_model_func(model, 0);
  if (!*model_func) return ACE_ERROR("TeraEval::get_model_func(model, 0)", model, -1);
  return num_help;
}

// The modes a compact index cannot serve (recall answers TeraEdit::kUnaligned), one bit per
// mode: COVER, CLOSE, BACK and MID.
inline constexpr uint32_t kAlignedModes =
    (uint32_t{1} << TeraEval::COVER) | (uint32_t{1} << TeraEval::CLOSE) |
    (uint32_t{1} << TeraEval::BACK) | (uint32_t{1} << TeraEval::MID);
inline bool needs_alignment(int mode) {
  return mode >= 0 && mode < 32 && ((kAlignedModes >> mode) & 1);
}

// A PREFIX or FRONT query of one position is answered by a pattern lookup after the result's
// minimum is raised to a floor. The same rule keeps two floors on purpose: the edit index's
// lookup answers at 255 only, the instant index's scores every item in reach with the query
// object, of which the floor keeps the near-exact ones. Callers read the floor back as the
// result's minimum, so neither moves to the other's.
inline constexpr int kEditPrefixFloor = 250;
inline constexpr int kInstPrefixFloor = 254;

inline bool has_glob(const unsigned char* tokens) {
  for (const unsigned char* p = tokens; *p; ++p)
    if (*p >= TeraToken::kAnyOne) return true;
  return false;
}

// Kernels whose value may pass the entry's length (positions within one step, up to len + 1;
// the query tokens a block search counts), so that the read-out, which places a value in the
// length classes it can reach, must see one length at a time.
inline bool values_exceed_length(int mode) {
  return mode == TeraEval::BIPOS || mode == TeraEval::SUBSET || mode == TeraEval::BLOCK ||
         mode == TeraEval::BISEQ;
}

// The graph's flags on a fresh edge result (APPEND_QUERY comes with the literal part).
inline void edge_flags(const TeraScanGraph* graph, TeraResult* result) {
  if (graph->flags & TeraScanGraph::ALLOW_COLLECTION) result->flags |= TERA_RESULT_COMPRESS_MODE;
  if (graph->flags & TeraScanGraph::ARTIFICIAL_CANDS) result->flags |= TERA_RESULT_ARTIFICIAL;
}

// Every candidate string becomes "entry|part".
inline void append_literal(TeraResult* result, const char* part) {
  for (TeraCandGroup* g = result->groups; g; g = g->next)
    for (TeraCand* c = g->cands; c; c = c->next)
      if (c->string && *c->string)
        c->string = strjoin(c->string, part ? part : "", '|', &result->arena.arena);
}

// The result goes onto the edge j -> w: merged into an edge that is there, else a new edge.
// 0, or -1 when the merge fails; `result` is freed or taken over either way.
[[nodiscard]] inline int put_edge(TeraScanGraph* graph, int j, int w, TeraResult* result) {
  if (TeraScanGraph::Edge* e = graph->get_edge(j, w, TeraScanGraph::kDefaultOrigin, 0, 0)) {
    // An edge without a result frees `result` itself.
    if (!e->get_result()) return e->merge_results(result);
    int rc = e->merge_results(result);
    delete result;
    return rc < 0 ? -1 : 0;
  }
  graph->get_node(j)->add(new TeraScanGraph::Edge(w, result, graph->default_origin_id, 0, 0));
  return 0;
}

}  // namespace tera_edit

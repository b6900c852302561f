#pragma once
// Multi-field detection: turns the graph a base's detector gives for a free-text query into a
// graph of per-field edges. Each final edge (flags 0) runs between two query positions, its
// origin is a base field and its candidates are that field's values (base ids) with qualities.
//
// A run goes through a work graph with the detector graph's nodes. Candidates the detector only
// recognised (frequent ones, pattern items) go to work edges flagged for recall in the field
// (0x1 / 0x2, with 0x4 when the field's own scan decides the text); method-detector infos of
// fields that want evaluation go to work edges flagged 0x4 and are scored against the field's
// query. Everything else is final at once. The work edges' arenas end in the detector graph,
// which the caller owns.
//
//   DetectorResolve resolve(detector, base, fields & detector->fields(), rep);
//   TeraScanGraph work(graph, true);
//   resolve.resolve_detect_graph(graph, &work);
//   resolve.detector_field_resolve(graph, &work, call);
//   uint64_t initials = resolve.add_initial_cands(graph, &work);

#include <cstdint>

#include "kernel/dast/frame/dast_options.h"
#include "kernel/tera/scan/tera_scan_graph.h"

class AceReporter;
class DastBase;
class DastBaseField;
class DastDetector;
class TeraCand;
class TeraQuery;
class TeraResult;

// Nothing throws but allocation; failures come back by value.
class DetectorResolve {
 public:
  // Work-edge flags.
  static constexpr int kRecall = 0x1;
  static constexpr int kRecallText = 0x2;  // recall the detected text, not the edge's query
  static constexpr int kEvaluate = 0x4;
  // Candidate flags.
  static constexpr uint16_t kCollection = 0x2;
  static constexpr uint16_t kNotLookedUp = 0x4;
  static constexpr uint16_t kInitial = 0x8;
  // Result flag of final edges that carry query parts.
  static constexpr uint32_t kQueryParts = 0x20000;
  static constexpr int kDefaultInitialsQuality = 250;

  DetectorResolve(DastDetector* detector, const DastBase* base, uint64_t mask, AceReporter* rep);

  // Moves every candidate of the detector graph onto per-field edges: work edges, or final ones.
  [[nodiscard]] int resolve_detect_graph(TeraScanGraph* graph, TeraScanGraph* work);
  int resolve_candidate(TeraScanGraph* graph, TeraScanGraph* work, int node, int end, int quality,
                        int part, const TeraCand* cand, const char* query);
  int resolve_pattern_infos(TeraScanGraph* work, int node, int end, int quality, int part,
                            const TeraCand* cand, const char* query);
  int resolve_real_infos(TeraScanGraph* graph, TeraScanGraph* work, int node, int end, int quality,
                         int part, const TeraCand* cand, int count, const uint32_t* infos,
                         const char* query);
  // One extra info as an always-hits candidate of its field at quality minus its penalty.
  int resolve_additional_info(TeraScanGraph* graph, int node, int end, int quality, int part,
                              const TeraCand* cand, uint32_t info, const char* query);
  // Recalls or evaluates every work edge into final edges of the detector graph.
  [[nodiscard]] int detector_field_resolve(TeraScanGraph* graph, TeraScanGraph* work,
                                           DastOptions::Call call);
  [[nodiscard]] int detector_field_recall(TeraScanGraph* graph, int node,
                                          TeraScanGraph::Edge* edge);
  [[nodiscard]] int detector_field_eval(TeraScanGraph* graph, int node, TeraScanGraph::Edge* edge,
                                        DastOptions::Call call);
  // Every base id of `cand` scored by `query` into `result` as "string|query text"; their
  // number, -1 for a bad field.
  [[nodiscard]] int reevaluate_candidate(const TeraCand* cand, TeraResult* result,
                                         const TeraQuery* query, int field) const;
  // The field's lookup of `text` with the quality shift of `quality`; null when it finds nothing.
  [[nodiscard]] TeraResult* get_field_result(const char* query, const char* text, int quality,
                                             int field, int flags);
  [[nodiscard]] TeraResult* get_field_result_eval(const char* query, const char* text, int field,
                                                  int flags);
  [[nodiscard]] TeraResult* get_field_result_no_eval(const char* query, const char* text,
                                                     int field);
  // The field's plain scan of `string`, every edge merged into one result; null for none.
  [[nodiscard]] TeraResult* base_field_lookup(int field, const char* string);
  // Initial candidates of single letters ("A", "A.") on the items that take them: into `graph`
  // at the nodes of `work`. The fields (0 to 31) that were visited.
  uint64_t add_initial_cands(TeraScanGraph* graph, const TeraScanGraph* work);
  static int write_initial_cands(TeraScanGraph* graph, int node, int field, int quality,
                                 const char* text);

  // The quality a field result of `q` gets in a detector group of `group`.
  static int shift_quality(int q, int group) { return (q + group + 1) % 256; }
  // The evaluation mode of an edge ending at `end` of a graph of `nodes` nodes.
  static DastOptions::Call eval_mode(DastOptions::Call call, int end, int nodes);

 private:
  const DastBaseField* field(int index) const;
  bool in_mask(int field) const { return field >= 0 && field < 64 && ((mask_ >> field) & 1); }
  bool is_eval_field(int field) const;
  // The edge node -> end of `graph` with these marks, made with `query` when missing.
  static TeraScanGraph::Edge* edge_of(TeraScanGraph* graph, int node, int end, int origin, int part,
                                      int flags, const char* query);
  // Applies the quality shift and the query part to a field result.
  static void shift_result(TeraResult* result, int group, const char* part);

  DastDetector* detector_;
  const DastBase* base_;
  uint64_t mask_;
  AceReporter* rep_;
};

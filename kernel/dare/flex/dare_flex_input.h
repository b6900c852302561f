#pragma once
// One input of a free-form evaluation: a session field whose query text was scanned into a
// graph over its query parts, with the base fields (`DareField`s) that searched it. Its parts
// are a consecutive stretch of the evaluation's query parts, from `first_part` on; part k of
// the graph (between nodes k and k + 1) is part first_part + k of the whole query.
//
//   DareFlexInputField in;
//   in.configure_field(graph, n, fields, first_part, mode, session_field);
//   in.finalize(outputs, number_of_outputs, rep);   // links the input to its outputs
//   in.set_query_part_lengths(lengths, extra_weight);
//
// The graph and the fields stay the caller's; the amortized query is the input's. During
// re-evaluation several threads call `amortize_hit` at once, each with its own dynamic cache.

#include <cstdint>

#include "kernel/ace/ace_attach.h"
#include "kernel/dast/frame/dast_options.h"
#include "kernel/tera/scan/tera_scan_graph.h"

class AceReporter;
class DareField;
class DareFlexEvalConfig;
class DareFlexInterval;
class DareFlexOutputField;
class DastDynFlexCache;
class TeraAmortizedQuery;

// Nothing throws but allocation; failures come back by value.
class DareFlexInputField {
 public:
  static constexpr int kMaxParts = 64;

  DareFlexInputField() = default;
  ~DareFlexInputField();
  DareFlexInputField(const DareFlexInputField&) = delete;
  DareFlexInputField& operator=(const DareFlexInputField&) = delete;

  // Stores the members; the weights start at 0. 0.
  int configure_field(TeraScanGraph* graph, int number_of_fields, DareField** fields,
                      unsigned first_part, DastOptions::Call mode, int session_field);
  // Every output sharing a base field with one of this input's fields takes the field and
  // this input's first part, and the field takes the output's weight (the later output's when
  // two name one base field). 0, or -1 after an error line when an output refused the input.
  [[nodiscard]] int finalize(DareFlexOutputField* outputs, int number_of_outputs,
                             AceReporter* rep = nullptr);
  // part_lengths[first part + k] = extra_weight x 255 x the characters of part k that are
  // not white space; the number of parts (0 without a graph).
  int set_query_part_lengths(int* part_lengths, int extra_weight) const;
  // matrix[first part + k][f] rises to q x q x weight of f for every edge from node i over
  // part k (i <= k < target), f the edge's base field and q its best value with a hit list.
  // 0, or -1 with a warning for an edge of a base field the input lacks.
  [[nodiscard]] int calculate_quals_matrix(int** matrix, AceReporter* rep) const;
  // The first field's amortized query over the graph (two nodes at least, at most kMaxParts
  // parts): the first weight x 255 when one was made, else 0.
  int create_amortized_query();
  // The amortized quality of the interval's first record into `cache` and the interval; see
  // the source. 0.
  int amortize_hit(DareFlexInterval* interval, int number_of_parts, DastDynFlexCache* cache,
                   const DareFlexEvalConfig* config) const;

  int get_first_base_field_id() const;
  [[nodiscard]] DareField* get_dare_field(int base_field) const;
  // Null with a warning when the input lacks the field.
  [[nodiscard]] DareField* get_dare_field_and_weight(int* weight, int base_field,
                                                     AceReporter* rep) const;
  // -1 with a warning when the input lacks the field.
  [[nodiscard]] int get_field_idx(int base_field, AceReporter* rep) const;
  // The query as typed from part `first` to part `end` (whole-query numbering), in `arena`;
  // null outside the graph.
  [[nodiscard]] const char* get_query_word(int first, int end, AceAttach* arena) const;
  // Every edge of the list (taken) into node `part` of the graph, merged into an equal edge
  // there. 0, or -1 (the edges deleted) without such a node.
  [[nodiscard]] int add_reevaluated_cands(int part, TeraScanGraph::Edge* edges);

  TeraScanGraph* get_scan_graph() const { return graph_; }
  // Parts of the graph: nodes - 1, 0 without a graph.
  int get_num_parts() const;
  int get_first_part() const { return first_part_; }
  int get_session_field() const { return session_field_; }
  DastOptions::Call get_mode() const { return mode_; }
  int get_num_fields() const { return num_fields_; }
  DareField* get_field(int i) const { return i >= 0 && i < num_fields_ ? fields_[i] : nullptr; }
  int get_weight(int i) const { return i >= 0 && i < num_fields_ ? weights_[i] : 0; }
  const TeraAmortizedQuery* get_amortized_query() const { return amortized_; }

 private:
  AceAttach arena_;
  TeraScanGraph* graph_ = nullptr;
  TeraAmortizedQuery* amortized_ = nullptr;  // one reference held
  DareField** fields_ = nullptr;
  int num_fields_ = 0;
  int* weights_ = nullptr;
  int first_part_ = 0;
  int session_field_ = -1;
  DastOptions::Call mode_ = DastOptions::EMPTY;
};

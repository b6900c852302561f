#pragma once
// Free-form evaluation: scores one free-text query against several fields of a record at once.
// The input is a scan graph whose edges are query parts, each with the field it was searched in
// (the edge's origin id) and a result of candidates carrying record lists; some fields may come
// (also) as hit caches. The form makes hit iterators from the graph, sweeps them record by
// record, completes the best records from the caches, and either fills a result with the best
// records (`evaluate`) or marks on the graph which stretches of the query match well (`detect`).
//
//   TeraFlexForm form(&config);
//   form.init(&graph, 0);
//   form.add_cache(&house_numbers, 1);
//   form.evaluate(&result, record_string);
//
// A form serves one evaluation and one thread; the caches are the caller's and must outlive
// the call. A query of more than 64 parts is evaluated in windows, one form per window.

#include <cstdint>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_avl.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/scan/tera_flexform_config.h"
#include "kernel/tera/scan/tera_flexform_iterator.h"

class TeraScanGraph;

// Nothing throws but allocation and what the string hook throws; failures come back by value.
class TeraFlexForm {
 public:
  explicit TeraFlexForm(const TeraFlexConfig* config);
  TeraFlexForm(const TeraFlexForm&) = delete;
  TeraFlexForm& operator=(const TeraFlexForm&) = delete;

  // Binds the evaluation to the graph's nodes from `offset` on; 0, or -1 without a graph.
  [[nodiscard]] int init(const TeraScanGraph* graph, int offset);
  // 0, or -1 for a field outside 0..fields-1.
  [[nodiscard]] int add_cache(const TeraFlexCache* cache, int field);
  // Fills the result with the best records, named by `hook`; the number added, -1 on failure.
  [[nodiscard]] int evaluate(TeraResult* result, TeraEntryString hook);
  // Records every good stretch of every good record as a candidate on the graph's edge of the
  // stretch (default origin); the number of candidates added, -1 on failure.
  [[nodiscard]] int detect(TeraScanGraph* graph, TeraEntryString hook);

  // Steps of the two.
  [[nodiscard]] int create_iterators();
  void evaluate_intervals();
  void evaluate_intervals_detect();
  void evaluate_interval(TeraFlexInterval* interval);
  void evaluate_completion(TeraFlexInterval* interval);
  [[nodiscard]] int fill_result(TeraResult* result, TeraEntryString hook);
  [[nodiscard]] int fill_graph(TeraScanGraph* graph, TeraEntryString hook);
  int process_interval(TeraFlexInterval* interval, TeraScanGraph* graph, TeraEntryString hook,
                       const int* default_weights);
  void get_mandatory_fields(DetectParameters* params, uint32_t record) const;
  void detect_completion(DetectParameters* params, const TeraFlexInterval* interval) const;

  AceAttach arena;
  const TeraFlexConfig* config;
  // One per field, null where the field has none.
  std::vector<const TeraFlexCache*> caches;
  TeraFlexEvalConfig eval_config;
  TeraFlexIteratorHeap iterators;
  TeraFlexIntervalHeap intervals;
};

// Makes the hit iterators of one evaluation from its graph.
// Nothing throws but allocation; failures come back by value.
class IteratorCreator {
 public:
  // Holds the duplicate key of a candidate.
  static constexpr int kKeyBuffer = 10001;

  IteratorCreator(const TeraFlexEvalConfig* config, TeraFlexIteratorHeap* heap);

  // Duplicate ids of the hit texts of additive fields that occur more than once.
  void calculate_dup_ids();
  // An iterator for every candidate of the edges of the window; the number made, -1 on failure.
  [[nodiscard]] int add_field_iterators();
  // 0 without duplicates, field + 1 for a field that is not additive, else the text's id.
  int get_dup_id(const TeraCand* cand);
  // "ff text": the field as two digits, a blank and the candidate's string up to its first "|".
  void get_dup_string(char* buffer, const TeraCand* cand) const;
  [[nodiscard]] int add_cand(const TeraCand* cand);
  int add_interval_hit(const TeraCand* cand);

  const TeraFlexEvalConfig* config;
  const TeraScanGraph* graph;
  TeraFlexIteratorHeap* heap;
  StrAvlTree<int> dup_map{-1};
  int next_dup_id = 0;
  int offset = 0;
  int number = 0;
  // The edge being read.
  int field = 0;
  int start_part = 0;
  int end_part = 0;
  int weight = 0;
  int match_weight = 0;
  int full_weight = 0;
};

#pragma once
// The free-form evaluation: the words of every input field (scan graphs whose edges carry field
// hits) scored against every output field of a record base at once, the best record intervals
// written as candidates of a `TeraResult`. All query parts of all inputs are numbered one after
// the other; iterators over the hits feed a collection sweep per part of the record range, the
// intervals that lack information are re-evaluated record by record, and the best quality groups
// become candidates ("name;street;city" with their records, or score collections).
//
//   DareFlexEval eval(config, num_fields, num_records, base, context, /*create_strings=*/true);
//   eval.make_output_fields(rep);
//   eval.init_input_fields(n);
//   for (each input i) eval.configure_input_field(i, graph, ...);
//   eval.initialize(rep);
//   DareFlexData data(nullptr, eval.share_config(), result);
//   eval.evaluate(&data, rep);                  // or eval.evaluate_region(result, rep)
//   eval.merge_back_caches(data.caches.data(), data.num_caches());
//
// A whole-query run holds at most 64 parts (the masks are 64 bits); longer queries are
// evaluated region by region (`evaluate_region`, dare_flex_regions.cpp). Base field ids are bit
// positions of those masks, so fields with an id of 64 or more are refused where they enter
// (`make_output_fields`, `configure_input_field`) instead of sharing a bit with another field.
//
// Threads: `evaluate` is const and may run for several regions at once, each run with its own
// `DareFlexData` (configuration clone, result, caches); collection and re-evaluation inside a
// run use their own parts (DastParallelResource). Setup and `merge_back_caches` need the
// evaluator to themselves.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/dare/flex/dare_flex_input.h"
#include "kernel/dare/flex/dare_flex_output.h"
#include "kernel/dare/flex/dare_flex_region.h"
#include "kernel/dare/model/dare_flex_config.h"
#include "kernel/dast/frame/dast_options.h"

class AceReporter;
class DareField;
class DareFlexInterval;
class DareFlexIntervalHeap;
class DastBaseRecall;
class TeraResult;
class TeraScanGraph;
struct DastInfoList;

// The data of one evaluation run (the whole query, or one region): the configuration it reads
// (a counted reference, dropped and deleted at 0 by the destructor), the result it writes and
// one output cache slot per output field (owned).
class DareFlexData {
 public:
  // Takes one reference on `config` (the caller raises the count first when it keeps its own).
  DareFlexData(const DareFlexRegion* region, DareFlexEvalConfig* config, TeraResult* result);
  ~DareFlexData();
  DareFlexData(const DareFlexData&) = delete;
  DareFlexData& operator=(const DareFlexData&) = delete;

  // n empty cache slots (the old caches deleted).
  void init_dyn_caches(int n);
  int num_caches() const { return static_cast<int>(caches.size()); }

  AceAttach arena;
  const DareFlexRegion* currentRegion;  // null for a whole-query run
  DareFlexEvalConfig* config;
  TeraResult* result;
  std::vector<DareFlexOutputCache*> caches;
};

// The records of one candidate while a quality group is turned into candidates.
class DareFlexInfoList {
 public:
  explicit DareFlexInfoList(int capacity) { ids.reserve(capacity > 0 ? capacity : 1); }
  void add_info(uint32_t id) { ids.push_back(id); }
  // The ids sorted ascending into one candidate of `result` at `quality` with a copy of
  // `string`; the number of ids, 0 (nothing added) for an empty string.
  static int add_candidate(TeraResult* result, const char* string, DareFlexInfoList* list,
                           int quality);

  std::vector<uint32_t> ids;
};

// Nothing throws but allocation; failures come back by value.
class DareFlexEval {
 public:
  static constexpr int kMaxParts = 64;
  // Base field ids must be bit positions of the 64-bit masks.
  static constexpr int kMaxFieldId = 63;

  DareFlexEval(const DareFlexConfig* config, int num_fields, int num_records, DastBaseRecall* base,
               const DastInfoList* context, bool create_strings);
  ~DareFlexEval();
  DareFlexEval(const DareFlexEval&) = delete;
  DareFlexEval& operator=(const DareFlexEval&) = delete;

  // One output field per configured output, masks filled: their number, or -1 with a message
  // for an output whose base field id is not below 64.
  [[nodiscard]] int make_output_fields(AceReporter* rep = nullptr);
  // n input fields, the outputs' input arrays sized for them. 0.
  int init_input_fields(int n);
  // Input i over `graph` (not owned), its parts from `part_offset` on; with `amortized` its
  // primary base field joins the amortized mask. 0, or -1 with a message for a base field id
  // not below 64 or an input index out of range.
  [[nodiscard]] int configure_input_field(int i, TeraScanGraph* graph, int num_dare_fields,
                                          DareField** fields, unsigned int part_offset,
                                          DastOptions::Call mode, int session_index, bool amortized,
                                          AceReporter* rep = nullptr);
  // The output of that base field takes the session position: its index, or -1.
  [[nodiscard]] int configure_output_field(int base_field_id, int session_index);
  // The names joined with "|" become the query string of the evaluator and of `result`; the
  // string (in the result's arena), or null without result.
  [[nodiscard]] const char* set_query_string(TeraResult* result, const char* const* names, int n);
  void set_verbose_record(unsigned int record) { config_.set_verbose_record(record); }
  // Configuration, input and output links, part lengths and mandatory penalties: 0, or -1
  // after an error line when an output refuses an input.
  [[nodiscard]] int initialize(AceReporter* rep);

  // One run: 0, or -1 after an error line.
  [[nodiscard]] int evaluate(DareFlexData* data, AceReporter* rep) const;
  [[nodiscard]] int evaluate_intervals(DareFlexData* data, DareFlexIntervalHeap* heap,
                                       const DareFlexRegion* region, AceReporter* rep) const;
  int create_flex_cands(DareFlexData* data, DareFlexIntervalHeap* heap) const;
  int create_flex_collection_cands(DareFlexData* data, DareFlexIntervalHeap* heap) const;
  // Every non-null cache (one per output, in output order) back into its output field.
  void merge_back_caches(DareFlexOutputCache* const* caches, int n);
  // Base fields of the outputs whose inputs hold cached queries.
  uint64_t get_reeval_fields_region() const;

  // --- Regions (dare_flex_regions.cpp) -----------------------------------------------------
  // The whole query when it has at most 64 parts, else its detected regions one by one, the
  // results merged into `result`: 0 or -1.
  [[nodiscard]] int evaluate_region(TeraResult* result, AceReporter* rep);
  // The accepted regions appended to `*list` (the caller deletes them): their number, or -1.
  [[nodiscard]] int detect_region(DareFlexRegion** list, AceReporter* rep) const;
  // The region's score over the quality matrix (computed when negative), hit mask set.
  [[nodiscard]] int calculate_region(DareFlexRegion* region, int* const* quals) const;
  // The configuration of one region run: a clone narrowed to the region's parts.
  DareFlexEvalConfig* region_config(const DareFlexRegion* region) const;

  // The evaluator's own configuration with one more reference, for a run's data.
  DareFlexEvalConfig* share_config() {
    config_.add_ref();
    return &config_;
  }
  DareFlexEvalConfig& eval_config() { return config_; }
  const DareFlexEvalConfig& eval_config() const { return config_; }
  const DareFlexConfig* get_config() const { return config_of_; }
  DastBaseRecall* get_base() const { return base_; }
  int num_inputs() const { return num_inputs_; }
  int num_outputs() const { return num_outputs_; }
  DareFlexInputField* input(int i) const { return inputs_.get() + i; }
  DareFlexOutputField* output(int i) const { return outputs_.get() + i; }
  const char* query_string() const { return query_string_; }
  uint64_t output_mask() const { return output_mask_; }
  bool collection_mode() const { return collection_mode_; }
  int num_query_parts() const { return config_.numQueryParts; }

 private:
  struct ReevalPart;
  [[nodiscard]] int create_iterators(class DareFlexHeap** heaps, int parts,
                                     const uint32_t* part_offsets, DareFlexData* data,
                                     AceReporter* rep, AceAttach* arena) const;
  [[nodiscard]] int reevaluate_interval(ReevalPart* part, DareFlexInterval* interval,
                                        const DareFlexEvalConfig* config) const;
  [[nodiscard]] int reevaluate_interval_region(ReevalPart* part, DareFlexInterval* interval,
                                               const DareFlexEvalConfig* config) const;
  // Per query part of the run the session field and the position of the input that owns it;
  // per base field the session position of its output (-1 for none).
  void get_session_id_arrays(const DareFlexData* data, std::vector<int>* part_sessions,
                             std::vector<int>* part_inputs, std::vector<int>* field_sessions) const;
  // `value` followed, per run of the interval's parts assigned to `field` (consecutive parts of
  // one input, from the first assigned one up to the first that is not), by "|" + the input's
  // session field + "|" + the run's words.
  std::string add_field_tag(const DareFlexData* data, const DareFlexInterval* interval,
                            const std::string& value, const std::vector<int>& part_sessions,
                            const std::vector<int>& part_inputs, int field) const;
  // The query texts of the parts, at most 64, for the verbose lines.
  void print_verbose_output(DareFlexData* data, DareFlexIntervalHeap* heap) const;

  AceAttach arena_;
  DareFlexEvalConfig config_;
  DastBaseRecall* base_;
  const DareFlexConfig* config_of_;
  std::unique_ptr<DareFlexInputField[]> inputs_;
  int num_inputs_ = 0;
  std::unique_ptr<DareFlexOutputField[]> outputs_;
  int num_outputs_ = 0;
  const char* query_string_ = nullptr;
  const DastInfoList* context_;
  uint64_t output_mask_ = 0;
  char separator_ = ';';
  bool collection_mode_;
};

#pragma once
// Free-form configuration of a session: one free text, or the texts of several session fields
// (the inputs), scored against several base fields at once (the outputs). A combination and a
// session field each own one and read it from a "FLEX_CONFIG" block of the template text
// (`configure`); the faces change it through the setters and the public members.
//
// `DareFlexEvalConfig` is the runtime companion built from a configuration for one
// evaluation: masks, penalties, potentials and thresholds. Both belong to the session layer;
// the word-level free form (`TeraFlex...`) is a different thing.
//
// Bounds: at most 128 inputs and 64 outputs (the masks of the evaluation have 64 bits); a
// block or setter that would pass them is refused with a message. Output weights lie in
// 0..255 like the fixed form's, as the evaluation packs confidence x weight into 16 bits.

#include <atomic>
#include <cstdint>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/dast/frame/dast_options.h"
#include "kernel/tera/score/tera_eval.h"

class AceInput;
class AceReporter;
class DareBlockReader;
class DastBaseRecall;

// Nothing throws but allocation; failures come back by value.
class DareFlexConfig {
 public:
  static constexpr int kMaxInputs = 128;
  static constexpr int kMaxOutputs = 64;
  enum Flag : int { COMPLETION = 1, USE_DUPLICATES = 2, REGION_DETECT = 4 };
  enum Relevance : int { OPTIONAL = 0, MANDATORY = 1, ABSOLUTE = 2 };
  enum Evaluation : int { ON_DEMAND = 0, PRIMARY = 1, SECONDARY = 2 };

  struct InputConfig {
    const char* fieldName = nullptr;  // session field name, in the arena
    int arrayId = -1;                 // session field index, -1 until resolved
    DastOptions::Call defMode = DastOptions::EMPTY;
    const char* defString = nullptr;
  };

  struct OutputConfig {
    // Upper-cases a copy of `level` and sets it: 0, or -1 with "Unkown relevance level ...".
    [[nodiscard]] int set_relevance(const char* level, AceReporter* rep);
    // The same for ON_DEMAND, PRIMARY, SECONDARY.
    [[nodiscard]] int set_evaluation(const char* type, AceReporter* rep);

    const char* name = nullptr;  // base field name, in the arena
    int bfid = -1;
    int relevance = OPTIONAL;
    int evaluation = ON_DEMAND;
    bool additive = false;
    int weight = 100;
  };

  DareFlexConfig(int min_value, int max_dist, int num_cands, int context_field);
  // A copy that owns its own arrays and strings.
  explicit DareFlexConfig(const DareFlexConfig* other);
  DareFlexConfig(const DareFlexConfig&) = delete;
  DareFlexConfig& operator=(const DareFlexConfig&) = delete;
  // Takes over every scalar and copies the arrays and strings; 0.
  int copy(const DareFlexConfig* other);

  // Reads the block up to its closing "}" (or the end of the text): 0 or -1; what was read
  // before a failure stays. Without `fieldnames` the inputs stay unresolved until `finalize`.
  [[nodiscard]] int configure(AceInput* input, const DastBaseRecall* base,
                              const char* const* fieldnames, AceReporter* rep);
  // The same on a reader standing inside the block.
  [[nodiscard]] int configure(DareBlockReader* reader, const DastBaseRecall* base,
                              const char* const* fieldnames, AceReporter* rep);
  // 0, or -1 for an unknown model name (model unchanged).
  [[nodiscard]] int set_eval_model(const char* name);
  // Resolves the inputs' arrayId and the context name against the first 128 names; 0 or -1.
  [[nodiscard]] int finalize(const char* const* fieldnames);

  // Inputs by session field index.
  [[nodiscard]] InputConfig* get_input_field(int session_index);
  [[nodiscard]] const InputConfig* get_input_field(int session_index) const;
  // Every input's arrayId into `out`; numInputs.
  int get_default_inputs(int* out) const;
  // Default string and mode of the input of that session index: 0, or -1 when none.
  [[nodiscard]] int get_defaults(const char** string, DastOptions::Call* mode,
                                 int session_index) const;
  int set_default_mode(int session_index, DastOptions::Call mode);
  int set_default_string(int session_index, const char* string);
  // By position (kept below numInputs by the caller).
  [[nodiscard]] int set_input_mode(int i, DastOptions::Call mode);
  [[nodiscard]] int set_input_string(int i, const char* string);
  // By field name: 0, or -1 with a message when no input has that name.
  [[nodiscard]] int set_input_mode(const char* name, DastOptions::Call mode,
                                   AceReporter* rep = nullptr);
  [[nodiscard]] int set_input_string(const char* name, const char* string,
                                     AceReporter* rep = nullptr);

  // Output names into `out`; numOutputs.
  int get_output_fields(const char** out) const;
  // Position of the output of that name; -1.
  [[nodiscard]] int get_index(const char* name) const;
  // "OPTIONAL", "MANDATORY" or "ABSOLUTE".
  const char* get_relevance_string(int i) const;
  // Base field ids (modulo 64) of the PRIMARY outputs.
  uint64_t get_primary_fields() const;
  // The weight, or -1 with a message (unknown name, weight outside 0..255).
  [[nodiscard]] int set_output_weight(const char* name, int weight, AceReporter* rep = nullptr);
  [[nodiscard]] int set_output_additive(const char* name, bool additive,
                                        AceReporter* rep = nullptr);
  // 0, or -1 with a message for an unknown name or an unknown level.
  [[nodiscard]] int set_output_relevance(const char* name, const char* level,
                                         AceReporter* rep = nullptr);
  // Replaces the outputs by the blank-separated base field names, each with the defaults: 0,
  // or -1 (outputs unchanged) for an unknown name, no name or more than 64.
  [[nodiscard]] int set_output_fields(char* names, const DastBaseRecall* base,
                                      AceReporter* rep = nullptr);
  // out[i] = position of the output with base field id base_field_ids[i], for every
  // non-negative id that has one.
  void fill_output_to_session(int* out, const int* base_field_ids, int n) const;

  // A copy of `value` in `arena`, without its braces when it starts with "{".
  static char* get_def_string(const char* value, AceAttach* arena);

  AceAttach arena;
  int evalModel = TeraEval::MEAN;
  int minValue;
  int maxDist;
  int numCands;
  int flags = 0;
  int numRegions = 0;
  int pessimism = 5;
  int extraWeight = 5;
  int numOutputs = 0;
  int numInputs = 0;
  OutputConfig* outputFields = nullptr;  // kMaxOutputs slots in the arena once used
  InputConfig* inputFields = nullptr;    // kMaxInputs slots in the arena once used
  const char* contextName = nullptr;
  int contextField;
  DastOptions::Call defMode = DastOptions::EMPTY;
  const char* defString = nullptr;

 private:
  [[nodiscard]] int configure_option(char* keyword, char* value, DareBlockReader* reader,
                                     const DastBaseRecall* base, const char* const* fieldnames,
                                     AceReporter* rep);
  [[nodiscard]] int configure_input(DareBlockReader* reader, const char* const* fieldnames,
                                    AceReporter* rep);
  [[nodiscard]] int configure_input_field(DareBlockReader* reader, InputConfig* field,
                                          AceReporter* rep);
  [[nodiscard]] int configure_output(DareBlockReader* reader, const DastBaseRecall* base,
                                     AceReporter* rep);
  [[nodiscard]] int configure_output_field(DareBlockReader* reader, OutputConfig* field,
                                           AceReporter* rep);
  [[nodiscard]] int configure_context(DareBlockReader* reader, const char* const* fieldnames,
                                      AceReporter* rep);
  InputConfig* input_slots();
  OutputConfig* output_slots();
  [[nodiscard]] InputConfig* input_by_name(const char* name);
  OutputConfig* output_by_name(const char* name);
};

// Runtime settings of one free-form evaluation, built from a `DareFlexConfig`. All masks are
// 64-bit sets indexed by base field id modulo 64. Shared by reference count between the
// evaluation data of the regions or parts that use it; a heap clone is deleted by the holder
// whose `drop_ref` reaches 0.
class DareFlexEvalConfig {
 public:
  DareFlexEvalConfig(int num_fields, int num_records, const DareFlexConfig* config);
  // Same scalars and masks, own arrays, reference count 1.
  DareFlexEvalConfig(const DareFlexEvalConfig& other);
  DareFlexEvalConfig& operator=(const DareFlexEvalConfig&) = delete;
  DareFlexEvalConfig* clone() const { return new DareFlexEvalConfig(*this); }

  int add_ref() { return ++refCount; }
  int drop_ref() { return --refCount; }

  // Sets the number of inputs; zeroed penalties (per base field), part lengths and
  // potentials (per query part).
  void initialize(int num_inputs);
  // An empty filter list with room for n masks.
  void init_or_filters(int n);
  // Adds a filter mask, keeping only the minimal ones: a listed subset makes the new mask
  // redundant; listed supersets are replaced by it (the first in place, the others dropped).
  // 0 is ignored. The filter union grows by the mask in every case.
  void add_or_filter(uint64_t mask);
  // Whether a record hitting `hit_mask` passes: every field of the filter union hit; with the
  // trace FF_OR_FILTERS on, every listed filter hit at least once.
  bool check_filters(uint64_t hit_mask) const;
  // Potentials of the parts in [first, end) become at least weight x (quality - pessimism);
  // the field is to be re-evaluated.
  void add_frequent_potential(int field, int first, int end, int quality, int weight);
  // Unless the field is primary: potentials in [first, end) become at least
  // weight x minimum value and the field is to be re-evaluated.
  void add_secondary_potential(int field, int first, int end, int weight);
  void set_reeval_field(int field);
  void set_threshold(int value) { threshold = value; }
  void set_verbose_record(unsigned int record) { verboseRecord = record; }
  void set_verbose_amortized_qual(int quality, int field) const;

  static uint64_t bit(int field) { return uint64_t{1} << (static_cast<unsigned>(field) % 64); }

  int extraWeight;
  int minValue;
  int pessimism;
  TeraEval::ModelFunc qualityFunc;
  int numRecords;
  int numFields;
  int numQueryParts = 0;
  std::vector<int> partLengths;
  std::vector<int> missingPenalty;
  uint64_t mandatoryMask = 0;
  uint64_t absoluteMask = 0;
  uint64_t filterUnion = 0;
  std::vector<uint64_t> orFilters;  // size is the number of used entries
  uint64_t secondaryMask = 0;
  uint64_t secondaryPotentialMask = 0;
  uint64_t primaryMask;
  uint64_t additiveMask = 0;
  uint64_t amortizedMask = 0;
  int amortizedQueries = 0;
  int numInputs = 0;
  uint64_t reevalMask = 0;
  int threshold = 0;
  std::vector<int> potentials;
  unsigned int verboseRecord = 0;
  mutable std::vector<int> verboseAmortizedQual;  // only with the trace FLEXFORM_VERBOSE
  std::atomic<int> refCount{1};                   // region runs on several threads hold references

 private:
  // The potentials of [first, end) clipped to the query parts.
  void raise_potentials(int first, int end, int value);
};

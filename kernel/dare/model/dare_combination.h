#pragma once
// A combination says how the session fields of a template are evaluated together: in the
// fixed form (each session field searched on its own, the field results combined by a logic
// with a weight per field, `DareFixedConfig`) or in the free form (`DareFlexConfig`). A
// combination always carries both parts; its type says which one is used. The whole-record
// thresholds exist in both parts and the setters write both.
//
// Read from a combination block of the template text (`configure`):
//
//   MIN_CONF<TAB>200
//   FIXED_CONFIG<TAB>{
//     LOGIC<TAB>(NAME&(STREET|POBOX))
//     FIELDS<TAB>{
//       NAME<TAB>{
//         WEIGHT<TAB>150
//         DEF_MODE<TAB>?
//       }
//     }
//     CONTEXT<TAB>{
//       FIELD<TAB>REGION
//     }
//   }
//
// The last FIXED_CONFIG or FLEX_CONFIG block decides the type. Invariant: the weight mask
// (bit i modulo 64 for a weight above 0) and the total weight follow the input fields'
// weights, whether these come from the block or from the setters; only a copy starts with an
// empty mask (its users rebuild what they need from the weights).

#include <cstdint>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/dare/model/dare_flex_config.h"
#include "kernel/dare/model/dare_logic.h"
#include "kernel/dast/frame/dast_options.h"

class AceInput;
class AceReporter;
class DareBlockReader;
class DastBaseRecall;

// Throws AceException: the constructor; the rest fails by value.
class DareFixedConfig {
 public:
  struct InputField {
    // 0, or -1 with "Cannot apply weight ..." for a weight outside 0..255.
    [[nodiscard]] int set_field_weight(int w, AceReporter* rep);

    const char* name = nullptr;  // in the config's arena
    DastOptions::Call defMode = DastOptions::EMPTY;
    const char* defString = nullptr;  // as written, braces included
    int weight = 100;
  };

  DareFixedConfig() = default;
  // Input field i is named by its position and weighs weights[i] (100 each without weights);
  // throws AceException for a weight outside 0..255.
  DareFixedConfig(int num_fields, const int* weights, int min, int max_dist, int num_suggs,
                  int context_field);
  DareFixedConfig(const DareFixedConfig&) = delete;
  DareFixedConfig& operator=(const DareFixedConfig&) = delete;
  // Takes over fields, thresholds, context settings and logic (parsed again), not the weight
  // mask; 0, or -1 when the logic does not parse again.
  [[nodiscard]] int copy(const DareFixedConfig* other, AceReporter* rep);

  // Reads the FIXED_CONFIG block: 0 or -1 (what was read before stays).
  [[nodiscard]] int configure(DareBlockReader* reader, const char* const* fieldnames,
                              AceReporter* rep);
  // Appends n input fields with weight 100 named by their position; the new number, -1 for
  // n <= 0.
  [[nodiscard]] int add_fields(int n);
  // Replaces the input fields by n new ones with the given weights and sets the thresholds:
  // 0, or -1 (nothing changed) when a weight lies outside 0..255.
  [[nodiscard]] int set(int n, const int* weights, int min, int max_dist, int num_suggs);
  // The weight, or -1 for a bad position or a weight outside 0..255.
  [[nodiscard]] int set_field_weight(int i, int w);
  // i, or -1 for a bad position.
  [[nodiscard]] int set_field_name(int i, const char* name);
  // Stores and parses (strictly) the logic: the parse result; a refused logic leaves the
  // previous string and tree.
  [[nodiscard]] int set_logic(const char* logic, AceReporter* rep);
  int set_default_mode(int i, DastOptions::Call mode);
  int set_default_string(int i, const char* string);

  [[nodiscard]] int get_field_index(const char* name) const;
  int get_field_weight(const char* name) const;
  // Default string and mode of the named input field: its position, -1 (outputs untouched).
  [[nodiscard]] int get_defaults(const char** string, DastOptions::Call* mode,
                                 const char* name) const;
  int get_logic_fields(const char** names) const { return logic.get_logic_fields(names); }

  int num_fields() const { return static_cast<int>(inputFields.size()); }

  AceAttach arena;
  std::vector<InputField> inputFields;
  uint64_t weightMask = 0;
  int minConf = 190;
  int maxDist = 50;
  int numSuggs = 100;
  int totalWeight = 0;
  const char* logicString = nullptr;
  DareLogicConfig logic;
  int contextField = -1;
  DastOptions::Call defMode = DastOptions::EMPTY;
  const char* defString = nullptr;

 private:
  // Changes a weight already checked, keeping the mask and the total in step.
  void apply_weight(int i, int w);
  [[nodiscard]] int configure_option(char* keyword, char* value, DareBlockReader* reader,
                                     const char* const* fieldnames, AceReporter* rep);
  [[nodiscard]] int configure_input(DareBlockReader* reader, AceReporter* rep);
  [[nodiscard]] int configure_input_field(DareBlockReader* reader, int i, AceReporter* rep);
  [[nodiscard]] int configure_context(DareBlockReader* reader, const char* const* fieldnames,
                                      AceReporter* rep);
};

// Throws AceException: the constructor; the rest fails by value.
class DastCombination {
 public:
  enum Type : int { FIXED_FORM = 0, FLEX_FORM = 1 };

  DastCombination();
  DastCombination(int index, int num_fields, const int* weights, int min, int max_dist,
                  int num_suggs, int collect, int context_field);
  // A default combination with the other's type, index, collect threshold and the part of its
  // type; no name.
  DastCombination(const DastCombination* other, AceReporter* rep);
  DastCombination(const DastCombination&) = delete;
  DastCombination& operator=(const DastCombination&) = delete;
  // Takes over type, collect threshold, name and the part of the other's type; the index
  // stays. 0 or the part's failure.
  [[nodiscard]] int copy(const DastCombination* other, AceReporter* rep);

  // Reads the combination's block up to its "}": 0 or -1.
  [[nodiscard]] int configure(AceInput* input, const DastBaseRecall* base,
                              const char* const* fieldnames, AceReporter* rep);
  [[nodiscard]] int configure(DareBlockReader* reader, const DastBaseRecall* base,
                              const char* const* fieldnames, AceReporter* rep);
  // Appends n input fields and names the first n after `names`; 0.
  int init_fields(int n, const char* const* names);

  int get_min_conf() const { return type == FLEX_FORM ? flexConfig.minValue : fixedConfig.minConf; }
  int get_max_dist() const { return type == FLEX_FORM ? flexConfig.maxDist : fixedConfig.maxDist; }
  int get_num_suggs() const {
    return type == FLEX_FORM ? flexConfig.numCands : fixedConfig.numSuggs;
  }
  // "FixedForm" or "FlexForm".
  const char* get_type() const { return type == FLEX_FORM ? "FlexForm" : "FixedForm"; }
  // The logic's field names (fixed form) or the output fields (free form); their number.
  int get_logic_fields(const char** names) const;
  // Default string and mode of input i of the part in use: 0, or -1 when there is none.
  [[nodiscard]] int get_defaults(const char** string, DastOptions::Call* mode, int i) const;
  // A copy of `value` in `arena`, without its braces when it starts with "{".
  static char* get_def_string(const char* value, AceAttach* arena);

  int set_min_conf(int v);
  int set_max_dist(int v);
  int set_num_suggs(int v);
  // Fixed form only (-1 otherwise): index, collect threshold, then DareFixedConfig::set.
  [[nodiscard]] int set(int index, int n, const int* weights, int min, int max_dist, int num_suggs,
                        int collect);
  [[nodiscard]] int set_field_weight(int i, int w);
  [[nodiscard]] int set_field_name(int i, const char* name);
  [[nodiscard]] int set_logic(const char* logic, AceReporter* rep);
  // The mode of a token character becomes the default mode of input i.
  int set_default_mode(int i, char token);
  int set_default_string(int i, const char* string);
  // The combination's name (copied).
  void set_name(const char* name);

  AceAttach arena;
  DareFixedConfig fixedConfig;
  DareFlexConfig flexConfig{190, 65, 2500, -1};
  int type = FIXED_FORM;
  const char* name = nullptr;
  int index = -1;
  int collectThreshold = -1;

 private:
  [[nodiscard]] int configure_option(char* keyword, char* value, DareBlockReader* reader,
                                     const DastBaseRecall* base, const char* const* fieldnames,
                                     AceReporter* rep);
};

#pragma once
// A session field: one input of a search dialogue, bound to a primary base field (or to none,
// a control field whose value steers the session) and optionally to free-search fields that
// its value is searched in too. `DareSessionFieldConfig` holds what the template's field block
// says; `DareSessionField` owns one `DareField` per base field it works on: index 0 the
// primary's (also for a control field), then the free-search fields' in configured order.
//
//   DareSessionField field("NAME", 0, -1, nullptr, -1);
//   AceInput input(text, 0);
//   field.config_session_field(&input, base, reporter);   // BUILD_FIELD, SHAPE, FS_FIELDS ...
//
// Bounds: array ids below 128; at most 64 free-search fields (the free-form masks are 64-bit
// sets of base field ids, so id masks hold ids 0..63 and leave larger ones out).

#include <cstdint>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/dare/dare_flex_config.h"
#include "kernel/dast/dast_grand_mask.h"

class AceInput;
class AceReporter;
class DareBlockReader;
class DareField;
class DastBaseFieldRecall;
class DastBaseRecall;
class TeraScanGraph;
class TeraTransform;

class DareSessionFieldConfig {
 public:
  static constexpr int kMaxArrayId = 128;
  enum ReevalMode : int { ON_DEMAND = 0, PRIMARY_ONLY = 1, SECONDARY_ONLY = 2, CACHED = 3 };
  enum Flag : int {
    NO_SELECT = 0x1,
    USE_DISPLAY = 0x8,
    FORCE_EXACT = 0x10,
    DETECT_SINGLE = 0x100,
    CONTROL_CANDS = 0x200,
  };

  // Throws AceException "Field index out of range" / "Array-ID: %i" for an array id of 128 or
  // more (or below 0).
  DareSessionFieldConfig(const char* name, int array_id, int base_id, int logic_id, int num_fields);
  // A copy: name, transforms (deep copies), modes, ids, flags and the free-form configuration.
  explicit DareSessionFieldConfig(const DareSessionFieldConfig* other);
  DareSessionFieldConfig(const DareSessionFieldConfig&) = delete;
  DareSessionFieldConfig& operator=(const DareSessionFieldConfig&) = delete;
  ~DareSessionFieldConfig();

  // The mode of a word (exact case): 0, or -1 for an unknown word (mode unchanged).
  int set_reeval_mode(const char* word);
  // The alias display; ALL for a control field.
  int get_display() const;

  AceAttach arena;
  const char* name;
  TeraTransform* query_transform = nullptr;   // owned
  TeraTransform* result_transform = nullptr;  // owned
  DareFlexConfig flexConfig;
  int reeval_mode = ON_DEMAND;
  int alias_display = 1;
  int array_id;
  int baseId;
  int logic_id;
  int flags = 0;
  int num_fields;
};

class DareSessionField {
 public:
  static constexpr int kMaxFreeSearchFields = 64;
  // Run flags.
  static constexpr int kReprocess = 0x100;
  static constexpr int kRecomputeStatus = 0x400;
  static constexpr int kFreeSearch = 0x800;

  DareSessionField(const char* name, int array_id, int base_id, DastBaseFieldRecall* base_field,
                   int logic_id);
  // The configuration copied, run flags taken over, every `DareField` copied (no caches, graph
  // or query) with its own rescale shape; no query, mode, graph or cached string.
  explicit DareSessionField(const DareSessionField* other);
  DareSessionField(const DareSessionField&) = delete;
  DareSessionField& operator=(const DareSessionField&) = delete;
  ~DareSessionField();

  // --- Configuration ---------------------------------------------------------------------------
  // The field's block up to its closing "}": 0 or -1.
  int config_session_field(AceInput* input, const DastBaseRecall* base, AceReporter* rep);
  int config_session_field(DareBlockReader* reader, const DastBaseRecall* base, AceReporter* rep);
  // One keyword line (the keyword upper-case): 0 or -1. Besides an unknown keyword or base
  // field, an unknown shape or transform name and a custom table of fewer than 256 values fail
  // the block; an unknown REEVAL word is reported and the block goes on.
  int config_field(char* keyword, char* value, DareBlockReader* reader, const DastBaseRecall* base,
                   AceReporter* rep);
  // The FS_FIELDS block: 0 or -1.
  int config_free_search(DareBlockReader* reader, const DastBaseRecall* base, AceReporter* rep);
  void set_base_field(int base_id, DastBaseFieldRecall* base_field);
  // n free-search fields by base field name: n, or -1 (the field keeps its primary only).
  int init_free_search_fields(int n, const char* const* names, const DastBaseRecall* base);
  // The field owns the new transform; the old one is deleted. 0.
  int set_query_transform(TeraTransform* transform);
  int set_result_transform(TeraTransform* transform);
  int set_reeval_mode(DareSessionFieldConfig::ReevalMode mode);
  // The primary field's rescale threshold, then its shape rebuilt: 0 or -1.
  int set_field_rescale(int threshold);
  int get_field_rescale() const;

  // --- Evaluation fields -----------------------------------------------------------------------
  DareField* get_dare_field(int i) const { return eval_fields_[static_cast<size_t>(i)]; }
  int get_num_eval_fields() const { return static_cast<int>(eval_fields_.size()); }
  int has_dyn_field(int base_id) const;
  int64_t get_num_records(int base_id) const;
  // The base field ids of all evaluation fields in a new array in `arena`; their number.
  int get_flex_fields(int** ids, AceAttach* arena) const;
  // Bits of the evaluation fields' base field ids 0..63 (larger ids left out).
  uint64_t get_flex_fields_mask() const;
  // Position of the evaluation field whose base field is named `index_field`; -1 with a
  // message.
  int get_dyn_field_index(const char* index_field, AceReporter* rep) const;
  // Bits of the base field ids 0..63 whose evaluation field's shape is FILTER.
  uint64_t get_filter_mask() const;
  // Type flags of the i-th evaluation field's base field; 0 without one.
  uint32_t get_type(int i) const;
  int is_parallelizable() const;

  DareSessionFieldConfig& get_config() { return fieldConf; }
  const DareSessionFieldConfig& get_config() const { return fieldConf; }
  const char* get_name() const { return fieldConf.name; }

  AceAttach arena;
  DareSessionFieldConfig fieldConf;

  // Run state (the query-time operations fill it); owned strings from strdup.
  char* query = nullptr;
  char* transformed_query = nullptr;
  int mode = 0;
  int event = 0;
  GrandMask graph_mask;
  TeraScanGraph* global_graph = nullptr;  // a held reference
  int run_flags = 0;
  int context_status = 0;

 private:
  int configure_free_search_field(DareField* field, DareBlockReader* reader, AceReporter* rep);
  // The evaluation fields: the primary, then `extra` in order (taken over).
  void install_fields(std::vector<DareField*>* extra);

  std::vector<DareField*> eval_fields_;  // owned
};

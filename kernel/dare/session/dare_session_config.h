#pragma once
// A session template: the session fields of a search dialogue and their binding to the record
// base, the field combinations, the order of suggestions and the time budget of a command.
// Parsed once from a template text; every session then works on its own clone.
//
//   DareSessionConfig config(base);
//   if (config.config_session(text, rep) < 0) ...;      // "RUNTIME\t5000\nFIELDS\t{\n..."
//   DareSessionConfig session_copy(&config, rep);        // per client session
//
// Top-level lines are taken as they stand ("#" starts a comment, an empty line ends the
// text); keywords are upper-cased, values keep their case. Block lines follow
// `DareBlockReader`. The clone shares the base, the rule configuration and the external
// objects by reference count (atomic where templates are destroyed on several threads) and
// copies everything else it takes.

#include <cstdint>
#include <memory>
#include <vector>

#include "kernel/ace/ace_attach.h"

class AceInput;
class AceReporter;
class DareBlockReader;
class DareExreConfig;
class DareField;
class DareHistory;
class DareSessionExternal;
class DareSessionField;
class DareSessionSort;
class DastBaseRecall;
class DastCombination;
class DastResult;
class AceWrap;
struct DastInfoList;

// Throws AceException: `config_global_keyword`; the rest fails by value.
class DareSessionConfig {
 public:
  static constexpr int kMaxFields = 128;
  // Sort criteria per template, from a block or a string.
  static constexpr int kMaxSortFields = 128;
  enum SortMode : int { SORT_LEXICAL = 2, SORT_QUALITY = 3, SORT_REVERSE = 4 };
  // Property flags of `get_field_properties`.
  enum Property : int {
    NO_SELECT = 0x01,
    NO_SUGGEST = 0x02,
    HAS_ALIAS = 0x04,
    BEST_ALIAS_ONLY = 0x08,
    IS_SECONDARY = 0x10,
    IS_VIRTUAL = 0x20,
    IS_NUMERIC = 0x40,
    IS_INTERVAL = 0x80,
    HAS_PRIMARY_INDEX = 0x100,
    HAS_PARTIAL_INDEX = 0x200,
    IN_CROSS_INDEX = 0x400,
    IS_COUNTABLE = 0x800,
    LATE_LINK = 0x1000,
    BIAS = 0x2000,
    IS_SORTABLE = 0x4000,
    IS_HIERARCHY = 0x8000,
    IS_DEFAULT_ABSTRACTION = 0x10000,
  };

  // An empty template over `base` (one reference taken).
  explicit DareSessionConfig(DastBaseRecall* base);
  // The clone of a session: see the header comment; the active combination is the first and
  // the template name is not taken.
  DareSessionConfig(const DareSessionConfig* other, AceReporter* rep);
  DareSessionConfig(const DareSessionConfig&) = delete;
  DareSessionConfig& operator=(const DareSessionConfig&) = delete;
  ~DareSessionConfig();

  // --- Building ---------------------------------------------------------------------------------
  // Parses a template text: 0 or -1 (what was read before a failure stays). Throws
  // AceException for a malformed RUNTIME and for a 129th field.
  [[nodiscard]] int config_session(const char* text, AceReporter* rep);
  // A field bound to the named base field: its index, or -1 for an unknown base field.
  [[nodiscard]] int add_session_field(const char* name, const char* index_field);
  DastCombination* add_combination(const char* name);
  [[nodiscard]] DastCombination* create_default_combination(AceReporter* rep);

  // --- Lookups ----------------------------------------------------------------------------------
  int get_num_fields() const { return numSesFields; }
  [[nodiscard]] DareSessionField* get_session_field(int index) const;
  [[nodiscard]] DareSessionField* get_session_field(const char* name) const;
  [[nodiscard]] int get_field_index(const char* name) const;
  [[nodiscard]] const char* get_field_name(int index) const;
  [[nodiscard]] int get_related_index(const char* name) const;
  [[nodiscard]] const char* get_field_method(int index) const;
  [[nodiscard]] const char* get_field_method(const char* name) const;
  [[nodiscard]] const char* get_field_query(int index) const;
  [[nodiscard]] const char* get_field_mode(int index) const;
  int get_num_combinations() const { return static_cast<int>(combinations_.size()); }
  [[nodiscard]] DastCombination* get_combination(const char* name) const;
  [[nodiscard]] DastCombination* get_combination(int index) const;
  int get_combi_id(const char* name) const;
  DastCombination* get_default_combination() const { return get_combination(0); }
  DastCombination* get_active_combination() const { return activeCombination; }
  [[nodiscard]] const char* get_logic() const;
  AceWrap* get_external_object(const char* name, const char* kind) const;
  int has_deletion(unsigned int id) const;
  // The primary evaluation field's penalty, rescale threshold, shape name ("UNKNOWN" above 6)
  // and FORCE_EXACT flag (1/0); -1 or null with a report for an unknown field.
  [[nodiscard]] int get_field_penalty(const char* name) const;
  int get_field_rescale(const char* name) const;
  const char* get_field_shape(const char* name) const;
  [[nodiscard]] int get_field_force_exact(const char* name) const;
  // The base field ids of the field's evaluation fields (primary first) in a new array in
  // `arena`; their number, or -1.
  [[nodiscard]] int get_flexform_fields(int index, int** ids, AceAttach* arena) const;
  [[nodiscard]] int get_flexform_fields(const char* name, int** ids, AceAttach* arena) const;
  // The field's evaluation field over the base field named `index_field`; null with a report.
  [[nodiscard]] DareField* get_dare_field(const char* field, const char* index_field) const;
  [[nodiscard]] const char* get_free_search_shape(const char* field, const char* index_field) const;
  [[nodiscard]] int get_free_search_rescale(const char* field, const char* index_field) const;
  [[nodiscard]] int get_field_properties(int index) const;
  [[nodiscard]] int get_field_properties(const char* name) const;
  // A new result for the fields with the first combination's thresholds; null without one.
  [[nodiscard]] std::unique_ptr<DastResult> create_empty_result() const;
  // Mode token and query of every field, joined by ".", in `arena`.
  char* get_summary(AceAttach* arena) const;

  // The base's record count as the session last saw it (instant update adds records).
  unsigned int get_num_records() const { return num_records_; }
  void set_num_records(unsigned int n) { num_records_ = n; }
  int get_run_time() const { return run_time_; }
  int get_random_mode() const { return random_mode_; }
  int get_sample_size() const { return sample_size_; }
  int get_result_type() const { return result_type_; }
  void set_result_type(int type) { result_type_ = type; }
  const char* get_rule_file() const { return rule_file_; }
  const char* get_assess_id_field() const { return assess_id_field_; }
  const char* get_script_function() const { return script_function_; }
  const char* get_template_name() const { return template_name_; }
  void set_template_name(const char* name) { template_name_ = arena.attach(name); }
  DastBaseRecall* get_base() const { return origBase; }
  DareExreConfig* get_rule_config() const { return ruleEngineConfig; }
  DareSessionExternal* get_external_objects() const { return external_; }
  uint64_t get_def_abstraction() const { return def_abstraction_; }
  int get_num_sort_fields() const { return static_cast<int>(sort_fields.size()); }
  int get_sort_field(int i) const { return sort_fields[static_cast<size_t>(i)]; }
  int get_sort_mode(int i) const { return sort_modes[static_cast<size_t>(i)]; }
  int auto_session = 0;

  // --- Setters ----------------------------------------------------------------------------------
  int set_run_time(int ms);
  int set_random_mode(const char* word);
  int set_sort_order(const char* spec);
  int set_sample_size(int n) { return sample_size_ = n; }
  int set_script_function(const char* name);
  int set_assess_id_field(const char* name);
  void set_external_objects(DareSessionExternal* objects);
  int set_logic(const char* logic, AceReporter* rep);
  [[nodiscard]] int inhibit_select(const char* field, int on);
  [[nodiscard]] int set_field_force_exact(const char* field);
  [[nodiscard]] int clear_field_force_exact(const char* field);
  // Shape by name or custom table of the primary evaluation field, then its shape rebuilt.
  int set_field_shape(const char* field, const char* shape);
  [[nodiscard]] int set_field_custom_shape(const char* field, const char* spec);
  [[nodiscard]] int set_field_rescale(const char* field, int rescale);
  // One threshold per field, in index order; stops at the first failure.
  [[nodiscard]] int set_field_rescales(const int* rescales);
  [[nodiscard]] int set_fs_shape(const char* field, const char* index_field, const char* shape);
  [[nodiscard]] int set_fs_rescale(const char* field, const char* index_field, int rescale);
  // Default abstraction from blank-separated session field names, optionally in braces: the
  // base fields among them that abstraction levels can group by (ids 0..63).
  int set_def_abstraction(const char* names);
  // The mask of the named fields' base fields whose type can fold (flag 0x200); without names
  // the base's whole abstraction. Nothing is applied.
  uint64_t get_abstraction_pattern(int n, const char* const* names) const;
  // Rearranges the fields into the order of `names`; unknown names become control fields,
  // fields not named drop out. Every combination's input fields follow.
  [[nodiscard]] int reorder(unsigned char count, const char* const* names);
  [[nodiscard]] int use_display(const char* field, int on);

  // --- Session operations -----------------------------------------------------------------------
  // -1 for a bad index (back to the first), 0 for the active one, 1 after a switch.
  [[nodiscard]] int switch_combination(int index, DareHistory* history);
  [[nodiscard]] int load_assess_logic(const char* rule_file, AceReporter* rep);
  int clear_temp_fields();
  int prepare_sorting(DareSessionSort* sorter) const;
  int prepare_sort_functions(DareSessionSort* sorter) const;

  AceAttach arena;

 private:
  [[nodiscard]] int config_global_keyword(const char* keyword, char* value, AceInput* input,
                                          AceReporter* rep);
  [[nodiscard]] int config_sort_order(AceInput* input, AceReporter* rep);
  [[nodiscard]] int configure_sort_criterion(int* field, int* mode, DareBlockReader* reader,
                                             AceReporter* rep);
  [[nodiscard]] int config_session_fields(AceInput* input, AceReporter* rep);
  [[nodiscard]] int config_combinations(AceInput* input, AceReporter* rep);
  // The 128 names of the session fields (empty beyond the count) for the combination blocks.
  void field_names(const char** names) const;
  // Weight of every field's primary from combination c (-1 for the free form).
  void apply_weights(const DastCombination* c);
  void assign_logic_ids();
  DareSessionField* new_field(const char* name, int base_id);

  DastBaseRecall* origBase;
  DastInfoList* deletions_ = nullptr;  // in the arena
  unsigned int num_records_ = 0;
  uint8_t numSesFields = 0;
  DareSessionField* fieldArr[kMaxFields] = {};  // owned
  DastCombination* activeCombination = nullptr;
  std::vector<std::unique_ptr<DastCombination>> combinations_;
  DareExreConfig* ruleEngineConfig = nullptr;  // a held reference
  const char* rule_file_ = nullptr;
  const char* assess_id_field_ = nullptr;
  int result_type_ = 1;
  int random_mode_ = 0;
  int sample_size_ = 100;
  const char* script_function_ = nullptr;
  const char* template_name_ = nullptr;
  DareSessionExternal* external_ = nullptr;  // a held reference
  std::vector<int> sort_fields;
  std::vector<int> sort_modes;
  uint64_t def_abstraction_ = 0;
  int run_time_ = 10000;
};

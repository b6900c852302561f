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

#include <cstddef>
#include <cstdint>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/dare/model/dare_flex_config.h"
#include "kernel/dast/frame/dast_grand_mask.h"

class AceInput;
class AceReporter;
class DareBlockReader;
class DareField;
class DareHistory;
class DastBaseFieldRecall;
class DastBaseRecall;
class DastContext;
class DastFlexCache;
class TeraCand;
class TeraQuery;
class TeraResult;
class TeraScanGraph;
class TeraScanGraphHandle;
class TeraTransform;
struct DastInfoList;
struct DastStatus;

// Throws AceException: the constructor; the rest fails by value.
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
  [[nodiscard]] int set_reeval_mode(const char* word);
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
  // Marks on the field's graph: built by a limit search, and taken as the field's graph from
  // one (the bits above the graph's own flags).
  static constexpr int kGraphLimitBuilt = 0x40;
  static constexpr int kGraphFromLimit = 0x80;
  // Queries are cut to this many bytes, at a character boundary.
  static constexpr int kMaxQueryBytes = 8192;
  // Parts of a query transformed one by one; a query of more parts transforms to "".
  static constexpr int kMaxQueryParts = 256;
  // Records per distinct value from which the unhit quality is worth its wider recall (the
  // default of the process-wide setting; 0 computes it for every field that allows it).
  static constexpr int64_t kUnhitRecordsPerValue = 256;
  static void set_unhit_records_per_value(int64_t n);
  static int64_t unhit_records_per_value();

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
  [[nodiscard]] int config_session_field(AceInput* input, const DastBaseRecall* base,
                                         AceReporter* rep);
  [[nodiscard]] int config_session_field(DareBlockReader* reader, const DastBaseRecall* base,
                                         AceReporter* rep);
  // One keyword line (the keyword upper-case): 0 or -1. Besides an unknown keyword or base
  // field, an unknown shape or transform name and a custom table of fewer than 256 values fail
  // the block; an unknown REEVAL word is reported and the block goes on.
  [[nodiscard]] int config_field(char* keyword, char* value, DareBlockReader* reader,
                                 const DastBaseRecall* base, AceReporter* rep);
  // The FS_FIELDS block: 0 or -1.
  [[nodiscard]] int config_free_search(DareBlockReader* reader, const DastBaseRecall* base,
                                       AceReporter* rep);
  void set_base_field(int base_id, DastBaseFieldRecall* base_field);
  // n free-search fields by base field name: n, or -1 (the field keeps its primary only).
  [[nodiscard]] int init_free_search_fields(int n, const char* const* names,
                                            const DastBaseRecall* base);
  // The field owns the new transform; the old one is deleted. 0.
  int set_query_transform(TeraTransform* transform);
  int set_result_transform(TeraTransform* transform);
  [[nodiscard]] int set_reeval_mode(DareSessionFieldConfig::ReevalMode mode);
  // The primary field's rescale threshold, then its shape rebuilt: 0 or -1.
  [[nodiscard]] int set_field_rescale(int threshold);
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
  [[nodiscard]] int get_dyn_field_index(const char* index_field, AceReporter* rep) const;
  // Bits of the base field ids 0..63 whose evaluation field's shape is FILTER.
  uint64_t get_filter_mask() const;
  // Type flags of the i-th evaluation field's base field; 0 without one.
  uint32_t get_type(int i) const;
  int is_parallelizable() const;

  // --- Run state ------------------------------------------------------------------------------
  // Each change is written to `history` as one element when a history is given; without one
  // nothing is recorded.
  const char* set_query(const char* text, DareHistory* history);
  void set_mode(int new_mode, DareHistory* history);
  void set_free_search(bool on, DareHistory* history);
  void set_event(int new_event, DareHistory* history);
  // The field takes the caller's reference on `graph`; the old graph's reference is dropped
  // (for the graph it holds already, the caller's).
  int set_global_graph(TeraScanGraph* graph, DareHistory* history);
  void set_local_graph(TeraScanGraph* graph, const GrandMask& mask);
  // The same with the hold a handle carries (a graph shared with another field).
  int set_global_graph(TeraScanGraphHandle graph, DareHistory* history);
  void set_local_graph(TeraScanGraphHandle graph, const GrandMask& mask);
  int clear_field_graph();
  // The graph with the field's reference, which the field forgets.
  TeraScanGraph* detach_graph();
  int clear_result(DareHistory* history);
  int clear(DareHistory* history);
  void clear_transformed_string();
  int clean_dynamic_info();
  // Also the field's unhit quality (DareField::set_unhit_quality), where the graph is one
  // plain result its base field can bound from below and the base holds at least
  // `unhit_records_per_value()` records per distinct value of the field.
  int recalculate_base_val(int scale);
  int set_eval_query(TeraQuery* q);

  // --- Queries and processing -----------------------------------------------------------------
  // Brings the field to the query, mode and free-search flag: bits 1 mode, 2 query, 4 flag.
  int sync_query(const char* text, int new_mode, bool free_search, DareHistory* history);
  // The byte length of `text` cut to at most `max_bytes` without splitting a UTF-8 character.
  static size_t cut_length(const char* text, size_t max_bytes);
  // The transformed query, cached; null without a query.
  [[nodiscard]] const char* build_query();
  // The same with every "|" a blank.
  [[nodiscard]] const char* build_fs_query();
  [[nodiscard]] char* query_transform(const char* text, AceAttach* arena) const;
  // 1 when the field defines the context, 0 otherwise, -1 on failure.
  [[nodiscard]] int process_fixed_query(DastContext* context, DareHistory* history,
                                        AceReporter* rep);
  [[nodiscard]] TeraScanGraph* process_fixed_primary_access(const char* text, int need_cache,
                                                            AceReporter* rep);
  [[nodiscard]] int process_fs_query(DareHistory* history, DastBaseRecall* base, AceReporter* rep);
  // The limit expression searched on evaluation field i's base field within the context: a new
  // graph (the caller's), or null.
  [[nodiscard]] TeraScanGraph* limit_context(DastContext* context, const char* text, int i);
  // Free-form search of the field. A new flex cache in every evaluation field; 0.
  int prepare_fs_cache(AceReporter* rep);
  // The query scanned against all of the field's base fields at once (joint detection, the
  // primary's own detection, every free-search field's): a new graph (the caller's); null after
  // an error line when its initials cannot be cached.
  [[nodiscard]] TeraScanGraph* fs_scan(DastBaseRecall* base, const char* text, int call,
                                       AceReporter* rep);
  // Every edge of the field's graph resolved by the evaluation field of its origin: 0, or -1
  // without graph.
  [[nodiscard]] int fs_resolve(AceReporter* rep);
  // A cache query per edge whose result holds a candidate marked for re-evaluation: their number.
  int make_eval_queries(int call, TeraScanGraph* graph, AceReporter* rep);
  // The mode of such a query: the free-search modes ask approximately, FS_COMPLETE in complete
  // mode on the edge that ends at the last position; other modes as they are.
  static int eval_query_mode(int call, bool last_edge);
  // The initial candidates of the graph's edges as range queries of the flex caches, and the
  // entry-side initials of every position. 0, or -1 after an error line.
  [[nodiscard]] int add_initials(DastBaseRecall* base, TeraScanGraph* graph, uint64_t field_mask,
                                 AceReporter* rep);
  // The first character of the part at `position` (and it with ".") as initial candidates of
  // every field in the mask, on the edge position -> position + 1, and into the field's flex
  // cache. 0, or -1 after an error line (an evaluation field in the mask without flex cache).
  [[nodiscard]] int write_entry_side_initial(DastBaseRecall* base, TeraScanGraph* graph,
                                             int position, uint64_t field_mask, AceReporter* rep);
  // The evaluation field of that base field, or null.
  [[nodiscard]] DareField* get_dare_field_by_base(int base_field_id) const;

  // --- Status and counts ----------------------------------------------------------------------
  int update_status(const DastBaseRecall* base, DastContext* context, int how);
  int fill_status(DastStatus* status, AceAttach* arena) const;
  int get_best_cand(int base_field_id) const;
  // The records of the graph's summary candidates united, in the graph's arena; null without
  // a graph.
  [[nodiscard]] DastInfoList* get_unified(int* from_limit);
  // The base field's value flags (bit 0 empty values, bit 1 more values than listed), 0 for
  // nothing to ask, -1 on failure.
  [[nodiscard]] int get_field_cands(DastContext* context, int n, TeraResult* result,
                                    bool keep_empty, int i);
  [[nodiscard]] int64_t get_total_count(const char* text, AceReporter* rep) const;
  [[nodiscard]] int64_t get_num_entries(DastContext* context, int i) const;
  char get_mode_code() const;
  int can_copy_result(const DareSessionField* other) const;

  // --- Query objects and record values --------------------------------------------------------
  // A new query object (the caller's reference) for the transformed query, or null.
  [[nodiscard]] TeraQuery* single_eval(AceReporter* rep);
  // `caches` per base field id: a null-terminated list of free-form caches. 0..255, or -1.
  [[nodiscard]] int get_quality(uint32_t record, DastFlexCache* const* const* caches, int* best,
                                AceAttach* arena);
  const char* get_string(uint32_t record, int delayed, int best, AceAttach* arena);
  [[nodiscard]] const char* result_transform(const char* s, AceAttach* arena, int split, int best);
  // 255 when the entry's string is the query (or unreadable), else 254.
  int force_exact(uint32_t entry) const;
  [[nodiscard]] DastInfoList* get_info_list(const TeraCand* cand, int base_field_id,
                                            AceAttach* arena) const;
  // A row's value in eval field `i`: the record as the session's base lists it.
  [[nodiscard]] const char* get_entry(uint32_t record, AceAttach* arena, int* best_quality,
                                      int* best_position, int i) const;
  int compare_collation(const char* a, const char* b, int i) const;

  bool is_control_field() const;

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
  [[nodiscard]] int configure_free_search_field(DareField* field, DareBlockReader* reader,
                                                AceReporter* rep);
  // The evaluation fields: the primary, then `extra` in order (taken over).
  void install_fields(std::vector<DareField*>* extra);
  void drop_graph();
  // `global_graph` becomes `graph` with the caller's hold, the old one's hold dropped; handing
  // in the graph the field holds already leaves one hold.
  void take_graph(TeraScanGraph* graph);
  [[nodiscard]] DareField* eval_field_of(int base_field_id) const;

  std::vector<DareField*> eval_fields_;  // owned
};

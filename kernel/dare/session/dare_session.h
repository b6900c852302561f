#pragma once
// One interactive multi-field search session over a record base, and the template it is cloned
// from: the same class serves both. A template is configured once from template text; every
// client works on a clone, which holds its own instant-update snapshot for its whole life.
//
//   DastSession tmpl(base, /*instant_enabled=*/true);
//   if (tmpl.config_session(text, rep) < 0) ...;
//   std::unique_ptr<DastSession> s = tmpl.clone(false, rep);   // a fresh snapshot
//   s->sync_field(s->get_config().get_session_field("NAME"), "maier", DastOptions::APPROX, false);
//   std::unique_ptr<TeraResult> r(s->top_level_evaluation(nullptr, rep));
//   std::unique_ptr<DastResult> shown = s->search(&query, 0, rep);   // the caller frees it
//   s->cache(shown.release());                                     // now the session's
//
// Who frees what: `clone` and every command that hands out a `DastResult` give the caller a
// unique_ptr. Raw `DastResult*` parameters are borrowed (`resort`, `result_build_*`), but for
// `cache`, which takes its result over.
//
// Context. The session's fields restrict its record context in logic groups of the default
// combination's logic. A field that restricts carries a select event (a number from the
// session's counter, which only grows) and state BLACK; changing a field releases its groups,
// which drops the graphs of every field in them and of every local graph computed under their
// nodes. `context_rebuild_forward` re-applies the restrictions in event order.
//
// Snapshots. The snapshot is a counted reference held in the base: taken by `initialize_instant`
// or shared by `clone` with keep, and given back by the destructor, never deleted here. A
// session is used by one thread at a time.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/dare/model/dare_context.h"
#include "kernel/dare/model/dare_history.h"
#include "kernel/dare/model/dare_timer.h"
#include "kernel/dare/session/dare_session_config.h"
#include "kernel/dast/count/dast_context_sorter.h"
#include "kernel/dast/frame/dast_grand_mask.h"
#include "kernel/tera/result/tera_query.h"

class AceReporter;
class DareField;
class DareMultiQuery;
class DareSessionSort;
class DastFlexCache;
class DastRecord;
class DareFixedConfig;
class DareFlexConfig;
class DareFlexEval;
class DareLogicConfig;
class DareSessionField;
class DastBase;
class DastBaseRecall;
class DastMultiBase;
struct DastMultiSnapshot;
class DastCombination;
class DastResult;
class Snapshot;
class TeraResult;
class TeraTeaser;
class TeraTransform;
struct DastInfoList;

// Per-session overrides of the active combination's settings; -1 defers to the combination.
struct DareSessionGlobals {
  void reset();
  int* weights = nullptr;  // one per session field in the session arena, or none
  int num_weights = 0;
  int min_conf = -1;
  int max_dist = -1;
  int num_suggs = -1;
};

// The query of a record-id list: 255 for a decimal text naming an id of the list, else 0.
class DareHitQuery : public TeraQuery {
 public:
  // The ids are copied and sorted.
  DareHitQuery(int n, const uint32_t* ids);
  using TeraQuery::compare;
  int compare(const char* candidate) const override;

 protected:
  ~DareHitQuery() override = default;

 private:
  std::vector<uint32_t> ids_;
};

// Throws AceException: `resort`; the rest fails by value.
class DastSession {
 public:
  // A template over `base` (not owned; the configuration takes its reference).
  DastSession(DastBaseRecall* base, bool instant_enabled);
  // A copy of a template for a new live session: no snapshot yet (see `clone`).
  DastSession(const DastSession* source, AceReporter* rep);
  DastSession(const DastSession&) = delete;
  DastSession& operator=(const DastSession&) = delete;
  // Gives the snapshot back to the base.
  ~DastSession();

  // A new session (the caller's): with `keep_snapshot` it shares this session's snapshot,
  // else it takes a fresh one and its default context follows the extension's additions and
  // deletions.
  [[nodiscard]] std::unique_ptr<DastSession> clone(bool keep_snapshot, AceReporter* rep);

  // --- Instant update ---------------------------------------------------------------------------
  // The base works with this session's snapshot and instant status; the base's answer (0 for a
  // base without extension).
  int activate_instant_snapshot();
  // Takes a fresh snapshot and derives the default context from `list` (the source session's
  // current list; null or unrestricted for none): 0, or -1 after an error line when the
  // context cannot be derived.
  [[nodiscard]] int initialize_instant(const DastInfoList* list);

  // --- Configuration ----------------------------------------------------------------------------
  // 0, or -1 with the failed step reported (also for a text the configuration throws on).
  [[nodiscard]] int config_session(const char* text, AceReporter* rep);
  int add_session_field(const char* name, const char* index_field);
  DastCombination* create_default_combination(AceReporter* rep);
  // A copy of `list` becomes the default context, null clears it; statuses refreshed. 0.
  int set_default_context(const DastInfoList* list);
  // The records of a deletion set are hidden from the session; an empty or missing set clears
  // the default context. 0, or -1 after an error line for a file that cannot be read or is
  // damaged, with the default context as it was.
  [[nodiscard]] int load_delset(const char* path);

  // --- Settings ---------------------------------------------------------------------------------
  int set_input_focus(int position);
  int set_result_type(int type);
  int set_random_mode(const char* name);
  int set_run_time(int ms);
  [[nodiscard]] int set_field_penalty(const char* field, int value);
  [[nodiscard]] int set_field_def_value(const char* field, int value);
  // The session field takes the transform (also when it fails).
  [[nodiscard]] int set_query_transform(const char* field, TeraTransform* transform);
  int set_result_transform(const char* field, TeraTransform* transform);
  // The transform named `name` ("A<B" chains) on the field's queries (results); null or ""
  // takes the field's away. An unknown field or name is refused with the names allowed, and the
  // field keeps the transform it had.
  [[nodiscard]] int set_query_transform_named(const char* field, const char* name);
  [[nodiscard]] int set_result_transform_named(const char* field, const char* name);
  int set_field_force_exact(const char* field);
  [[nodiscard]] int set_sort_order(const char* text);
  [[nodiscard]] int set_flexform_fields(const char* field, int n, const char* const* names);
  int set_field_shape(const char* field, const char* shape);
  int set_field_custom_shape(const char* field, const char* shape);
  [[nodiscard]] int set_alias_display(const char* field, int display);
  int set_logic(const char* logic, AceReporter* rep);
  int switch_combination(int index);
  int switch_active_combination(const char* name);
  // `weights` one per session field, or null to clear them; 0, or -1 for an unknown name.
  [[nodiscard]] int set_globals(const char* combination, const int* weights, int min_conf,
                                int max_dist, int num_suggs);
  int set_min_conf(int v) { return globals_.min_conf = v; }
  int set_max_dist(int v) { return globals_.max_dist = v; }
  int set_num_suggs(int v) { return globals_.num_suggs = v; }
  // The weight; -1 (nothing changed) for a position outside the session fields.
  [[nodiscard]] int set_field_weight(int position, int weight);

  // --- Getters ----------------------------------------------------------------------------------
  int get_min_conf() const;
  int get_max_dist() const;
  int get_num_suggs() const;
  [[nodiscard]] int get_field_weight(int position) const;
  [[nodiscard]] int get_field_weight(const char* field) const;
  int get_num_records() const;
  int64_t get_context_size();
  int get_build_index(const char* name) const;
  int get_num_build_fields() const;
  const char* get_encoding() const;
  [[nodiscard]] int get_field_type(int position) const;
  [[nodiscard]] int get_field_rescale(int position) const;
  [[nodiscard]] int get_field_num_unique(const char* field) const;
  const char* get_field_display(const char* field) const;
  // Borrowed from the field; null for a position that is no control field.
  [[nodiscard]] const DareFlexConfig* get_flex_config(int position) const;
  int get_input_focus() const { return input_focus_; }

  // --- Cached result ----------------------------------------------------------------------------
  int clear_cached_result();
  // Takes over `result` (the cached one before is freed unless it is the same).
  int cache(DastResult* result);
  // The caller's; the session holds none afterwards.
  [[nodiscard]] std::unique_ptr<DastResult> get_cached_result();
  bool has_cached_result() const { return cached_ != nullptr; }
  // The cached result, still the session's (null for none), and a number that changes whenever
  // the session drops, replaces or hands out its cached result: a host that lent the result
  // out knows by it when the loan ended.
  DastResult* cached_result() const { return cached_; }
  uint64_t cached_serial() const { return cached_serial_; }

  // --- Field synchronisation, query processing and the context ----------------------------------
  // The field's sync result, or `context_release`'s code when it changed.
  int sync_field(DareSessionField* field, const char* query, int mode, bool free_search);
  // 0 when the field did not restrict, else 2; released fields' bits are added to `mask`.
  int context_release(DareSessionField* field, GrandMask* mask);
  // 0 nothing selected, 1 restricted, 4 restricted to nothing.
  int context_set(DareSessionField* field, bool mark_events);
  int clear_context();
  // 1, or -1 when a field's query failed.
  [[nodiscard]] int context_rebuild_forward(AceReporter* rep);
  int update_status(int change);
  [[nodiscard]] int process_query(DareSessionField* field, AceReporter* rep);
  // -1 on failure, else 1 when the field restricts the context and 0 when it does not.
  [[nodiscard]] int control_query(DareSessionField* field, AceReporter* rep);
  // The record-list result of a control field in mode ARRAYOP or EXACT (the caller's).
  TeraResult* special_recall(int mode, const char* query);
  // Parses "a-b|c|..." into ascending ids in `arena`; their number, 0 above a positive
  // `limit`, -1 without text.
  [[nodiscard]] int string_to_hit_list(const char* text, uint32_t** out, AceAttach* arena,
                                       int64_t limit) const;

  // --- Evaluation -------------------------------------------------------------------------------
  // The active combination evaluated (`query`: a logic for this run only); the caller's, or
  // null after an error line.
  [[nodiscard]] TeraResult* top_level_evaluation(const char* query, AceReporter* rep);
  [[nodiscard]] TeraResult* fixedform(const DareFixedConfig* config, const char* query,
                                      bool create_strings, AceReporter* rep);
  // One free-form search over the input fields named in `query` (null or "": the
  // configuration's inputs): a new result (the caller's), or null for nothing to evaluate (empty
  // context, no field, fewer than 2 records, no input) and after an error line. Strings are the
  // records' output values joined with ";", else score collections.
  [[nodiscard]] TeraResult* flexform(const DareFlexConfig* config, const char* query,
                                     bool create_strings, AceReporter* rep);
  // The evaluator's inputs (each synchronised and, when dirty, processed) and outputs: the
  // number of inputs, 0 for nothing to evaluate, -1 after an error line.
  [[nodiscard]] int make_fields(DareFlexEval* eval, TeraResult* result, const char* query,
                                AceReporter* rep);
  // The primary fields of the logic's names into `out` (room for 128); their number, or -1.
  [[nodiscard]] int prepare_eval_fields(const DareLogicConfig* logic, DareField** out,
                                        const DareFixedConfig* config, AceReporter* rep);
  void set_field_weights(const DareFixedConfig* config);
  int field_sync_defaults(DareSessionField* field, const DareFixedConfig* config);
  // The records an evaluation is restricted to, in `arena` (unrestricted for all), or null
  // after an error line. A context field that matches nothing leaves the whole context.
  [[nodiscard]] DastInfoList* get_preselect(int context_field, AceAttach* arena, int mode,
                                            const char* text, AceReporter* rep);
  GrandMask get_filter_fields() const;
  // Positions into `out` (room for 128); their number.
  int get_ff_input_fields(int* out, const char* names, const DareFlexConfig* config,
                          AceReporter* rep);
  // The control field's free-form result over the input's "|"-separated alternatives, each
  // searched on its own and merged by string; the input keeps its whole query. The number of
  // alternatives, or -1 after an error line.
  [[nodiscard]] int evaluate_flexform_alternatives(const char* control, const char* input,
                                                   const char* mode, AceReporter* rep);

  // --- Commands (dare_session_commands.cpp) -----------------------------------------------------
  // Each command stamps the history first, so one undo step takes back exactly one command; a
  // command that changes nothing leaves no step. Unknown field names: -1 or none (`update` and
  // `select` also warn). Results handed out are the caller's, in the returned unique_ptr.
  //
  // All fields at once: a new result, or none for another field count or a failed evaluation.
  [[nodiscard]] std::unique_ptr<DastResult> search(const DareMultiQuery* query, int delayed,
                                                   AceReporter* rep);
  [[nodiscard]] std::unique_ptr<DastResult> search_combination(const DareMultiQuery* query,
                                                               const char* name, AceReporter* rep);
  int synchronize_fields(const DareMultiQuery* query);
  // 0, or -1 for an unknown name or a failed query.
  [[nodiscard]] int update(const char* name, const char* query, int mode, bool force,
                           AceReporter* rep);
  // `update`, then a result with the field's alternatives (or, mode EMPTY, its sample values).
  [[nodiscard]] std::unique_ptr<DastResult> update_result(const char* name, const char* query,
                                                          int mode, AceReporter* rep);
  [[nodiscard]] int clear(const char* name, bool reselect, AceReporter* rep);
  [[nodiscard]] int clear(DareSessionField* field, bool reselect, AceReporter* rep);
  int clear_all();
  [[nodiscard]] int select(const char* name);
  // Releases the named fields in order; an unknown name stops at once with -1.
  [[nodiscard]] int deselect(int n, const char* const* names);
  // Every field synchronised, the dirty ones processed (in parallel where allowed), then the
  // records matching all fields that have a query selected as one event.
  [[nodiscard]] int multi_select(const DareMultiQuery* query, AceReporter* rep);
  // The cached result's suggestions [from, to) (to < 0: all), else a new evaluation.
  [[nodiscard]] std::unique_ptr<DastResult> suggest(int delayed, const char* logic, int from,
                                                    int to, AceReporter* rep);
  [[nodiscard]] std::unique_ptr<DastResult> generate_sample(const char* name);
  // An empty result with the statuses filled.
  [[nodiscard]] std::unique_ptr<DastResult> result();
  [[nodiscard]] int update_focus_result(DastResult* result, const char* name);

  // --- Building a result (dare_session_result.cpp) -----------------------------------------------
  // Result type bits.
  static constexpr int kResultStrings = 1;
  static constexpr int kResultQualities = 2;
  static constexpr int kResultCandidates = 4;
  // Flags of `result_build_alts`: a leading "-BLANK-" (bit 0), a trailing "..." and unknown
  // hits (bit 1), grey statuses with bit 1 (bit 2).
  static constexpr int kAltsBlank = 1;
  static constexpr int kAltsMore = 2;
  static constexpr int kAltsGrey = 4;

  // The client's result of an evaluation (`eval` may be null: statuses only); a copy holding
  // the first suggestions becomes the cached result. `to` < 0 leaves the end open.
  [[nodiscard]] std::unique_ptr<DastResult> build_result(const TeraResult* eval, int delayed,
                                                         int from, int to);
  [[nodiscard]] int result_build_status(DastResult* result);
  // Positions [from, from + n) of the ordered suggestions, n from `num_suggs`, `from` and `to`;
  // with an open end one more. The number stored.
  [[nodiscard]] int result_build_suggs(DastResult* result, const TeraResult* eval, int num_suggs,
                                       int delayed, int from, int to);
  // The alternatives of a field's own graph (the number listed), the focus moved to it.
  [[nodiscard]] int result_build_alts(DastResult* result, DareSessionField* field, int flags);
  // Field `index`'s alternatives from the graphs of free-search fields; their number, -1
  // without result or field.
  [[nodiscard]] int add_flex_candidates(DastResult* result, int index, DareSessionField* field);
  // The field's sample values within the context as its alternatives.
  [[nodiscard]] int generate_sample(DastResult* result, DareSessionField* field);
  // Per base field id, a null-terminated list of the free-form caches of the evaluation parts.
  using FlexCaches = std::vector<std::vector<DastFlexCache*>>;
  void get_flex_caches(FlexCaches* caches, std::vector<DastFlexCache* const*>* table) const;
  // A record with what the ordering needs of each field. `best` holds two ints per field: first
  // the entries the quality lookups matched (-2: no lookup yet), then whether the string is set.
  [[nodiscard]] DastRecord* make_sort_record(uint32_t id, int quality,
                                             const DareSessionSort& sorter, int delayed,
                                             DastFlexCache* const* const* caches, int* best);
  // Completes a record for the result; `best` as `make_sort_record` left it.
  int make_record(DastRecord* record, uint32_t id, const DareSessionSort& sorter, int delayed,
                  DastFlexCache* const* const* caches, int* best);

  // --- Rows, views and sort keys (dare_session_rows.cpp) -----------------------------------------
  // The records of `list` ("a-b|c|...") or of the context, sorted by `keys` (blank-separated
  // field names; '-' descending, '<' / '>' the smallest / largest member of a folded record,
  // else `sort_mode`), positions [from, to) (-1: open), read from the end with `reverse`. A new
  // result (total: the number of ids), or none after the warning for an unsortable key.
  [[nodiscard]] std::unique_ptr<DastResult> get_row(const char* list, const char* keys, int from,
                                                    int to, bool reverse, int sort_mode,
                                                    AceReporter* rep = nullptr);
  // The ids of a "a-b|c|..." list in order, duplicates kept, within 1 .. the highest id.
  std::vector<uint32_t> get_row_records(const char* text) const;
  // Sorts the result's suggestions by `keys` (field names or "#QUALITY"): the result's resort
  // answer, 0 without keys. Throws AceException for a bad key, leaving the result unchanged.
  int resort(DastResult* result, const char* keys, bool reverse);
  // The cached result's suggestions [from, to): the cached result itself for (0, -1), which
  // the session then no longer holds; none without one.
  [[nodiscard]] std::unique_ptr<DastResult> view(int from, int to);
  // The target field takes the source's query and shares its graph. 0, or -1.
  [[nodiscard]] int copy_result(const char* source, const char* target);
  // The field's graph kept whatever the context does (a local graph becomes global). 0, -1.
  [[nodiscard]] int persist_result(const char* name);
  // Applies the result transforms a delayed build left out. 0.
  int transform_res(DastResult* result);
  // The teaser takes the matches of the field's graph (`with_alias`, `quality_bound`): its
  // answer, 0 without field or graph.
  int fill_teaser(TeraTeaser* teaser, const char* name, bool with_alias, int quality_bound);
  // Registers a context sort key (a leading '-' or '+' skipped) with the sorter of `mode`
  // (kSortFirst, kSortMin, kSortMax; another mode: none); the number of keys.
  int add_context_sort_key(const char* name, int mode);
  // Deletes every key; 1 when there were some, else 0.
  int clear_context_sort_key();
  int get_num_context_sort_keys() const { return static_cast<int>(context_sort_keys_.size()); }
  // The key's sorter, borrowed (null for none or an unknown name).
  [[nodiscard]] ContextSorter* get_context_sort_key(const char* name) const;

  // --- Counting and reshaping the context (dare_session_count.cpp) ------------------------------
  // What `count` counts and how it shows it; a negative min_value, max_alt or max_dist takes
  // the default combination's value.
  struct CountRequest {
    const char* query = nullptr;
    int mode = 0;
    bool freq_sort = false;
    bool reverse = false;
    bool group = false;
    const char* relation = nullptr;  // "SUM", "MIN", "MAX" or "DEDUP" over rel_field
    const char* rel_field = nullptr;
    bool disable_blank = false;
    bool dedup_aliases = false;
    bool group_equidistant = false;
    bool collapse = false;
    int enforce_groups = 0;
    bool remove_empty = false;
    int min_value = -1;
    int max_alt = -1;
    int max_dist = -1;
  };
  // The values of a field within the context, with their counts, as the field's alternatives
  // of a new result; none for an unknown field, relation or a failed count.
  [[nodiscard]] std::unique_ptr<DastResult> count(const char* name, const CountRequest& request,
                                                  AceReporter* rep = nullptr);
  // Counts every field with a mode in `query` against the others' selections. `freq_sort` and
  // `reverse` one flag per session field (null: none).
  [[nodiscard]] std::unique_ptr<DastResult> cross_count(const DareMultiQuery* query,
                                                        const bool* freq_sort, const bool* reverse,
                                                        int max_alt, bool no_blank,
                                                        AceReporter* rep = nullptr);
  // Keeps one record per value of the field (in `second`'s graph when named) among the records
  // the other restrictions leave (the whole base when the field's was the only one); 0, or -1.
  [[nodiscard]] int dedup_context(const char* name, bool keep_global, const char* second);
  // Drops the field's restriction and widens what the others leave to every record sharing a
  // value of the field with it (no restriction left: the whole base); 0, or -1.
  [[nodiscard]] int widen_context(const char* name, const char* second, AceReporter* rep = nullptr);
  // The field's records of the exact value `query`; -1 for an unknown field.
  [[nodiscard]] int64_t get_total_count(const char* name, const char* query);
  [[nodiscard]] int64_t get_total_count(int position, const char* query);
  // The quality through the field's rescale shape, or its empty-value confidence.
  [[nodiscard]] int reshape_quality(const char* name, int quality, bool use_empty_value);
  [[nodiscard]] int reshape_quality(int position, int quality, bool use_empty_value);

  // --- Assessment (dare_session_assess.cpp) ------------------------------------------------------
  // Runs the template's rules over searches of this session: the deciding rule's result with
  // its category and rule id, an empty result with the statuses without rules, none when the
  // run fails. The result type holds all parts during the run and is restored after it.
  [[nodiscard]] std::unique_ptr<DastResult> assess(const DareMultiQuery* query,
                                                   AceReporter* rep = nullptr);

  // --- Undo and redo (dare_session_undo.cpp) ----------------------------------------------------
  // One whole command taken back or applied again; then the fields are processed, the context
  // rebuilt when select events moved, and a result built (with suggestions when asked): the
  // caller's. With nothing to walk the result still comes, and nothing changes.
  [[nodiscard]] std::unique_ptr<DastResult> undo(bool with_suggestions, AceReporter* rep = nullptr);
  [[nodiscard]] std::unique_ptr<DastResult> redo(bool with_suggestions, AceReporter* rep = nullptr);
  bool can_undo() const { return history_.count() != 0; }
  bool can_redo() const { return history_.redo_list() != nullptr; }
  // Side DareHistory::kUndo or kRedo.
  [[nodiscard]] std::unique_ptr<DastResult> history_walk(int side, bool with_suggestions,
                                                         AceReporter* rep);
  // Applies one element (the old value when undoing); whether the context must be rebuilt.
  bool history_action(const DareHistory::Elem& elem, int side);

  // --- Command timer ----------------------------------------------------------------------------
  // The host's entry points to the session's timer, as the timer answers them.
  int reset_timer(int level) { return timer_.reset_timer(level); }
  int limit_time(double percent) { return timer_.limit_time(percent); }
  int get_usable_time() const { return timer_.get_usable_time(); }
  int get_remaining_time() const { return timer_.get_remaining_time(); }
  bool is_timer_running() const { return timer_.is_running(); }

  // --- Abstraction (dare_session_abstraction.cpp) ------------------------------------------------
  // Shows the records folded at the level of the base fields of `mask` (0: unfolded): field
  // graphs of control fields and record-level graphs, the context and every field's base field
  // move to the new view. 0.
  [[nodiscard]] int set_abstraction(uint64_t mask);
  // The mask of the named session fields whose base fields can fold (all such without names);
  // 0, or -1 for an empty mask.
  [[nodiscard]] int set_abstraction(int n, const char* const* names);
  // Names joined with '&'.
  int set_abstraction_level(const char* text);
  int clear_abstraction();
  // The pattern of the view the session works on (0 unfolded).
  uint64_t get_abstraction() const;

  // --- Parts ------------------------------------------------------------------------------------
  DareSessionConfig& get_config() { return config_; }
  const DareSessionConfig& get_config() const { return config_; }
  DastContext& get_context() { return context_; }
  DareHistory& get_history() { return history_; }
  DareTimer& get_timer() { return timer_; }
  DastBaseRecall* get_base() const { return base_; }  // borrowed
  Snapshot* get_snapshot() const { return snapshot_; }
  // Over a combined view of a main base and its increment: the pair of their snapshots.
  DastMultiSnapshot* get_multi_snapshot() const { return multi_snapshot_; }
  bool instant_enabled() const { return instant_enabled_; }
  int get_event_counter() const { return event_counter_; }
  const DareSessionGlobals& get_globals() const { return globals_; }
  // The seconds the last fixed-form evaluation was given (negative before any).
  double last_time_allowed() const { return last_time_allowed_; }

  // Whether a field is being evaluated as a control field right now (the recursion guard),
  // and its mark, also for a host that evaluates a control field itself.
  bool in_progress(const DareSessionField* field) const;
  void set_in_progress(const DareSessionField* field, bool on);

 private:
  DastBase* full_base() const;
  DastMultiBase* multi_base() const;
  // True when the base (or both bases of a combined view) holds an instant extension.
  bool base_instant_active() const;
  // Drops the session's snapshot (or snapshot pair).
  void release_snapshot();
  void drop_cached();
  DareSessionField* field_named(const char* name, bool report) const;
  int set_transform_named(const char* field, const char* name,
                          int (DareSessionField::*set)(TeraTransform*));
  // The session field position of a name; -1 with an error line.
  [[nodiscard]] int name_or_error(const char* field) const;
  // The default combination's logic and its group nodes of one field.
  const DareLogicConfig* default_logic() const;
  GrandMask group_of(const DareSessionField* field) const;
  // A field by name, or null after the warning "Unrecognized session field: %s".
  [[nodiscard]] DareSessionField* known_field(const char* name) const;
  // The boundary of a command on the undo side.
  void stamp();
  // `search` and `synchronize_fields` without their stamps, for `search_combination`.
  [[nodiscard]] std::unique_ptr<DastResult> search_fields(const DareMultiQuery* query, int delayed,
                                                          AceReporter* rep);
  int sync_all_fields(const DareMultiQuery* query);
  // The records a field restricts the context to, at the level the session shows; null for
  // none.
  [[nodiscard]] const DastInfoList* context_list_of(DareSessionField* field);
  // `set_abstraction` without its stamp, also for the undo walk.
  int apply_abstraction(uint64_t mask);
  // `clear` and `select` without their stamps, for use inside a command.
  [[nodiscard]] int clear_field(DareSessionField* field, bool reselect, AceReporter* rep);
  [[nodiscard]] int select_field(DareSessionField* field);

  AceAttach arena_;         // per-session weights
  AceAttach delset_arena_;  // deletion lists loaded for the session
  DareSessionConfig config_;
  DareSessionGlobals globals_;
  int event_counter_ = 1;
  DastBaseRecall* base_;
  DastContext context_;
  DareHistory history_;
  DastResult* cached_ = nullptr;
  uint64_t cached_serial_ = 0;
  int input_focus_ = -1;
  DareTimer timer_;
  Snapshot* snapshot_ = nullptr;
  DastMultiSnapshot* multi_snapshot_ = nullptr;  // instead of `snapshot_` over a combined view
  bool instant_enabled_;
  GrandMask in_progress_;  // session field positions
  double last_time_allowed_ = -1;
  // Context sort keys by name; a key without sorter maps to null.
  std::map<std::string, std::unique_ptr<ContextSorter>, std::less<>> context_sort_keys_;
};

#pragma once
// A host's handle on one search session. Bound by `PellimarManager::get_session` (the manager
// keeps the session; the handle borrows it) or by copying another handle (the handle owns the
// copy). A borrowed session destroyed by its manager, explicitly or by expiry, leaves the handle
// unbound: every call then answers as on an unbound handle.
//
//   PellimarSession s;
//   mgr.get_session(id, &s);
//   PellimarSession mine(&s);    // an independent copy, deleted with `mine`
//
// A handle and its session are used by one thread at a time; sessions of one manager may be used
// on different threads at once, each through its own handle. Handles move: the moved-from one is
// unbound.
//
// The commands, the settings and the copy throw pellimar::Error (pl_error.h) when the kernel
// fails by exception (a script or transform that fails, a combination that cannot be switched
// to); the template getters, `is_bound` and `clean` do not throw it.

#include <pellimar/pl_error.h>
#include <pellimar/pl_export.h>

class DastSession;
class PellimarManager;
class PellimarSessionResult;

class PELLIMAR_API PellimarSession {
 public:
  PellimarSession();
  // A copy of `source`'s session, owned by this handle; unbound when `source` is null or
  // unbound.
  explicit PellimarSession(const PellimarSession* source);
  PellimarSession(const PellimarSession& source) : PellimarSession(&source) {}
  PellimarSession& operator=(const PellimarSession&) = delete;
  // Takes over `other`'s binding (or its copy); `other` is unbound afterwards.
  PellimarSession(PellimarSession&& other) noexcept;
  PellimarSession& operator=(PellimarSession&& other) noexcept;
  // As `clean`.
  ~PellimarSession();

  // The one-character form of a call mode: ' ' for -1, '-' for 0 (EMPTY) ... '*' for 17
  // (FS_COMPLETE); -1 below -1 and above 17.
  static int get_mode_code(int mode);

  // Deletes the session when the handle owns it; the handle is unbound afterwards. 0.
  int clean();
  // 1 when the handle reaches a live session.
  int is_bound() const;
  // The bound session (borrowed), null when unbound: the way in for the public classes.
  DastSession* get_session() const;

  // --- Template: on an unbound handle null, 0 or -1 ("" for get_field_method) ---------------
  const char* get_name() const;
  const char* get_script_function() const;
  int get_num_fields() const;
  // Null (-1 for numbers) for an index outside the fields.
  const char* get_field_name(int field) const;
  int get_field_index(const char* name) const;
  // The field's matching method, "CONTEXT" for a context field.
  const char* get_field_method(int field) const;
  int get_field_properties(int field) const;
  int get_field_rescale(int field) const;
  int get_num_combi() const;
  // Null (-1 for numbers) for an unknown combination.
  const char* get_combination_name(int combi) const;
  // "FixedForm" or "FlexForm".
  const char* get_combination_type(int combi) const;
  int get_combi_min_conf(int combi) const;
  int get_combi_max_dist(int combi) const;
  int get_combi_num_suggs(int combi) const;
  // -1 for an unknown and for a free-form combination.
  int get_combi_field_weight(int field, int combi) const;
  // The values `set_globals` set where not negative, else the active combination's.
  int get_min_value() const;
  int get_max_dist() const;
  int get_num_suggs() const;
  int get_field_weight(int field) const;

  // --- Settings: on an unbound handle -1 (set_result_type, set_auto, set_abstraction_level,
  // clear_abstraction and activate_instant_snapshot 0) ---------------------------------------
  // Switches the active combination when `combination` is given, copies one weight per field
  // (none: dropped) and stores the three values; a negative value defers to the combination.
  // 0; -1 for an unknown combination.
  int set_globals(const char* combination, const int* weights, int min_value, int max_dist,
                  int num_suggs);
  // One rescale value per field. 0; -1 for a null array or a value a field refuses.
  int set_field_rescales(const int* rescales);
  // Bit 1 field strings, bit 2 field qualities. The new type.
  int set_result_type(int type);
  // The host's auto flag, kept for it. The flag.
  int set_auto(int flag);
  int get_auto() const;
  // A session field name, or names joined by "&"; null or "": the overall abstraction. 0; -1
  // when the names give no abstraction.
  int set_abstraction_level(const char* names);
  int clear_abstraction();
  // Restarts the time budget at precision level 0 to 9. 0.
  int reset_timer(int level);
  // Milliseconds left of the budget.
  int get_remaining_time() const;
  int activate_instant_snapshot();

  // --- Commands ---------------------------------------------------------------------------
  // Queries and modes hold one entry per field; a mode is a call-mode name or short form
  // ("APPROX" or "?"). A command stores its new result in `result` and answers 1 (get_row 0;
  // update, select and clear answer as below);
  // the result held before is deleted only once the command has run, so its strings may be
  // passed in as queries. A failed command stores a null result, as do null query or mode
  // arrays. An unbound handle, or a missing result object where one is needed, gives
  // -1 and touches nothing.
  int search(PellimarSessionResult* result, int num_fields, const char* const* queries,
             const char* const* modes, int delay_transform);
  int assess(PellimarSessionResult* result, int num_fields, const char* const* queries,
             const char* const* modes);
  // With a focus field, that field's alternatives and status are added.
  int suggest(PellimarSessionResult* result, int delay_transform, const char* focus_field);
  // Without a result object the field is updated and evaluated at once. The kernel's answer:
  // 0, -1 for an unknown field or a failed evaluation (with a result object: -1 when no result
  // was made, which the object then holds as null).
  int update(PellimarSessionResult* result, const char* field, const char* query, const char* mode);
  // Narrows the context to the field's hits. 0; -1 for an unknown field.
  int select(const char* field);
  // The kernel's answer: 0, or -1 for another number of fields (and for an unbound handle).
  int multi_select(int num_fields, const char* const* queries, const char* const* modes);
  // Takes over the queries and modes without evaluating. 0.
  int sync_session(int num_fields, const char* const* queries, const char* const* modes);
  // With a result object: then a sample of the field (`sample`) or the session's status. The
  // kernel's answer: 0, -1 for an unknown field.
  int clear(PellimarSessionResult* result, const char* field, int sample, int reeval_volatile);
  // How `count_field` counts. Each option with its default:
  //
  //   option             default  meaning
  //   freq_sort          false    values by falling count instead of in the field's order
  //   reverse            false    that order reversed
  //   group              false    values gathered into groups (ranges) instead of one by one
  //   relation           null     "SUM", "MIN", "MAX" or "DEDUP" over `related_field`
  //   related_field      null     the field the relation is taken over
  //   disable_blank      false    blank values are not counted
  //   dedup_aliases      false    what aliases repeat is counted once
  //   group_equidistant  false    groups of equal width
  //   collapse           false    runs of values collapsed into groups (implies `group`)
  //   min_quality        -1       the least quality of a value
  //   num_cands          -1       the most values
  //   max_dist           -1       the greatest distance of a value
  // A negative `min_quality`, `num_cands` or `max_dist` takes the default combination's value.
  struct CountOptions {
    bool freq_sort = false;
    bool reverse = false;
    bool group = false;
    const char* relation = nullptr;
    const char* related_field = nullptr;
    bool disable_blank = false;
    bool dedup_aliases = false;
    bool group_equidistant = false;
    bool collapse = false;
    int min_quality = -1;
    int num_cands = -1;
    int max_dist = -1;
  };
  // The values of a field within the context, for `query` in `mode`, with their counts. 1; -1
  // without a result object (or on an unbound handle).
  int count_field(PellimarSessionResult* result, const char* field, const char* query,
                  const char* mode, const CountOptions& options);
  // The same with every option in its place, as hosts written before CountOptions call it
  // (non-zero integers for true).
  int count_field(PellimarSessionResult* result, const char* field, const char* query,
                  const char* mode, int freq_sort, int reverse, int group, const char* relation,
                  const char* related_field, int disable_blank, int dedup_aliases,
                  int group_equidistant, int collapse, int min_quality, int num_cands,
                  int max_dist);
  int undo(PellimarSessionResult* result, int with_suggestions);
  int redo(PellimarSessionResult* result, int with_suggestions);
  // Suggestions from..to of the cached result; from <= 0 and to -1: the cached result itself,
  // which the session then no longer holds.
  int view(PellimarSessionResult* result, int from, int to);
  // Hands the result object's result to the session as its cached result and leaves the object
  // empty: the kernel's answer.
  int cache(PellimarSessionResult* result);
  // The records of `records` ("a-b|c|...") or of the context sorted by `sort_fields`.
  int get_row(PellimarSessionResult* result, const char* records, const char* sort_fields, int from,
              int to, int reverse);
  // Applies the result transformations a delayed search left out. 0.
  int transform_res(PellimarSessionResult* result);

 private:
  friend class PellimarManager;
  void unbind_from_manager();
  void take(PellimarSession& other) noexcept;

  DastSession* owned_ = nullptr;        // the copy this handle owns
  PellimarManager* manager_ = nullptr;  // the lender of a borrowed session
  int id_ = -1;                         // its id there
  int auto_flag_ = 0;
};

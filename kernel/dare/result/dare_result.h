#pragma once
// The answer of a session command: for a fixed number of session fields a status entry per
// field, the candidates (alternatives) of each field, the suggested records, and the
// result-wide values (thresholds, category, reason, assessment rule, context size, undo and
// redo availability, focus field). Every face reads it through the accessors below.
//
// Ownership: the status array, every field's candidate array and the suggestion array are
// counted arrays of the general allocator (dare_result_array.h) owned by the result; each
// suggestion owns its record; candidate representations, status strings, reason and rule live
// in the result's mergeable arena. A status entry, candidate or suggestion handed out is a view
// into the result: it is invalid once the result is deleted, and a call that rebuilds the
// array it lies in (noted below) invalidates it too.
//
// Joins (`concat`, `merge`, `add`) take over the other result's arena blocks and delete it, so
// every string the joined result took from it stays valid.

#include <cstdint>

#include "kernel/ace/ace_attach.h"
#include "kernel/dare/result/dare_record.h"

// The state of one session field in a result. A fresh entry: no name, status 0, no string,
// 0 records, mode 0, best quality 0, weight 1.
struct DastStatus {
  enum State { EMPTY = 0, RED = 1, GREY = 2, ORANGE = 3, GREEN = 4, BLACK = 5 };

  const char* get_field_name() const { return field_name ? field_name : ""; }
  int get_status() const { return status; }
  const char* get_string() const { return string ? string : ""; }
  unsigned get_num_records() const { return num_records; }
  int get_mode() const { return mode; }
  int get_best_qual() const { return best_qual; }
  unsigned get_weight() const { return weight; }

  const char* field_name = nullptr;
  int status = 0;                // relation to the context, a State
  const char* string = nullptr;  // the field's current query
  unsigned num_records = 0;      // upper estimate of distinct values within the context
  int8_t mode = 0;               // the last call mode (DastOptions::Call)
  uint8_t best_qual = 0;
  unsigned weight = 1;
};

// One alternative of a field.
// Nothing throws but allocation; failures come back by value.
struct DastCandidate {
  using Cmp = int (*)(const DastCandidate* a, const DastCandidate* b);
  // `num_hits` of the more-values entry "...".
  static constexpr int kMoreValues = -2;

  const char* get_rep() const { return rep ? rep : ""; }
  int get_status() const { return status; }
  int get_num_hits() const { return num_hits; }
  [[nodiscard]] int get_quality() const { return quality; }

  // The representation is stored as given: it must live in the result's arena (or outlive it).
  void set(int q, const char* r, int s, int hits) {
    quality = q;
    rep = r;
    status = s;
    num_hits = hits;
  }
  void set(const char* r) { rep = r; }
  void set_quality(int q) { quality = q; }
  void set(const DastCandidate& other) { *this = other; }
  // A copy with the representation copied into `arena`.
  void copy(const DastCandidate& other, AceAttach* arena);
  // Status the larger, hits the sum (-1 when either is unknown).
  void add(const DastCandidate& other);
  // Collapses adjacent candidates with equal representation into the first, adding their
  // hits; the new count.
  static int deduplicate(DastCandidate* array, int n);

  // Orders; a negative value puts `a` first. Representations compare as C strings.
  static int cmp(const DastCandidate* a, const DastCandidate* b);  // status, quality desc; rep
  static int cmp_quality(const DastCandidate* a, const DastCandidate* b);  // as cmp
  static int cmp_quality_rev(const DastCandidate* a, const DastCandidate* b);
  static int cmp_freq(const DastCandidate* a, const DastCandidate* b);  // status, quality, hits
  static int cmp_freq_rev(const DastCandidate* a, const DastCandidate* b);
  static int cmp_collation(const DastCandidate* a, const DastCandidate* b);  // rep, status, q
  static int cmp_collation_rev(const DastCandidate* a, const DastCandidate* b);
  // The order of an `alt_sort` mode: 1 freq, 2 collation, 4 quality, negated reversed, else cmp.
  static Cmp of_sort_mode(int mode);

  const char* rep = nullptr;  // the value as shown to the user
  int status = 0;             // 4 green, 3 orange, 2 grey
  int num_hits = 0;           // records behind it; -1 unknown; -2 the more-values entry
  int quality = 0;            // 0..255; -1 on the more-values entry
};

// The order of the candidate union of `DastResult::add`: quality descending, then
// representation ascending; the status does not count.
struct DastCandSet {
  static int cmp(const DastCandidate* a, const DastCandidate* b);
};

// One suggested record. A plain entry of the result's suggestion array: the result frees the
// record when it drops the suggestion.
// Nothing throws but allocation; failures come back by value.
struct DastSuggestion {
  using Cmp = int (*)(const DastSuggestion* a, const DastSuggestion* b, void* context);

  DastRecord* get_record() const { return record; }
  uint32_t get_record_id() const { return record_id; }
  int is_delayed() const { return delayed; }

  // Forwarded to the record; -1 (null for texts) without one.
  [[nodiscard]] int get_quality() const { return record ? record->get_quality() : -1; }
  [[nodiscard]] int set_quality(int q) { return record ? record->set_quality(q) : -1; }
  const char* get_field(int i) const { return record ? record->get_field(i) : nullptr; }
  int get_field_quality(int i) const { return record ? record->get_field_quality(i) : -1; }
  int set_field_quality(int i, int q) { return record ? record->set_quality(i, q) : -1; }
  const char* get_record_info() const { return record ? record->get_record_info() : nullptr; }
  int set_record_info(const char* t) { return record ? record->set_record_info(t) : -1; }
  int append_record_info(const char* t) { return record ? record->append_record_info(t) : -1; }
  bool has_record_info() const { return record && record->has_record_info(); }
  const char* get_field_info(int i) const { return record ? record->get_field_info(i) : nullptr; }
  int set_field_info(int i, const char* t) { return record ? record->set_field_info(i, t) : -1; }
  // The string of field `i`, copied into the record's arena.
  [[nodiscard]] int set_rep(int i, const char* text) {
    return record ? record->set_string(i, text) : -1;
  }
  // Frees the record; the suggestion stays without one.
  void delete_rep();
  // A deep copy of `source`'s record with its id and flag; -1 when the source has no record
  // or this suggestion holds a record of another field count.
  [[nodiscard]] int copy(const DastSuggestion* source);

  // Overall quality, descending.
  static int cmp_quality(const DastSuggestion* a, const DastSuggestion* b);

  DastRecord* record = nullptr;  // owned
  uint32_t record_id = 0;        // id in the base; 0 for a blank suggestion
  uint32_t delayed = 0;          // 1: the strings were left untransformed
};

// Throws AceException: the constructor; the rest fails by value.
class DastResult {
 public:
  // How the client is to treat the result; the values are part of every face. The rule
  // engine also stores 7 (no category decided).
  enum Category {
    NONE = 0,
    SAMPLE = 1,
    SUGGEST = 2,
    SELECT = 3,
    CONFIRM = 4,
    MATCH = 5,
    EXACT = 6
  };
  // Session fields of a result at most (the count is one byte).
  static constexpr int kMaxFields = 255;
  // Suggestions of a result, and candidates of one field, at most: the blank-entry calls refuse
  // a size beyond it before allocating (a suggestion carries a record of its own).
  static constexpr int kMaxEntries = 1000000;

  // An empty result; throws AceException for a field count outside 0..255.
  DastResult(int num_fields, int min_conf, int max_dist, int sugg_limit);
  // A deep copy of `source` with its suggestions of positions [from, to) (to -1: all).
  DastResult(const DastResult& source, int from, int to);
  DastResult(const DastResult&) = delete;
  DastResult& operator=(const DastResult&) = delete;
  ~DastResult();

  // --- Filling ---
  // Deep copies of `source`'s suggestions [from, to) replace this result's; their count, or -1
  // (with a warning) for a source of another field count.
  [[nodiscard]] int copy_suggs(const DastResult* source, int from, int to);
  // Takes a counted status array of n entries; -1 (the array stays the caller's) for n outside
  // 0..255 or a null array with n > 0. Fields beyond the new count lose their candidates.
  [[nodiscard]] int set_status(int n, DastStatus* array);
  // Takes a counted suggestion array; -1 (not taken) when the result already has suggestions.
  [[nodiscard]] int set_current_suggs(int n, DastSuggestion* array);
  // Focus on `field`, then set_field_alts.
  [[nodiscard]] int set_current_alts(int n, DastCandidate* array, int field, int keep_order);
  // Takes a counted candidate array for the field (n <= 0 drops the field's candidates); the
  // field's new count, or -1 (not taken) for a bad field. Without `keep_order` the candidates
  // are sorted by DastCandidate::cmp and equal neighbours collapse.
  [[nodiscard]] int set_field_alts(int n, DastCandidate* array, int field, int keep_order);
  // -1 for a bad field.
  [[nodiscard]] int set_status_string(int field, const char* text);

  // --- Accessors: null, -1 or 0 for a bad index ---
  [[nodiscard]] DastStatus* get_field_status(int field) const;
  [[nodiscard]] DastCandidate* get_alt(int field, int rank) const;
  [[nodiscard]] DastCandidate* get_alt(int rank) const { return get_alt(alt_field_, rank); }
  DastSuggestion* get_sugg(int rank) const;
  int get_num_alts(int field) const;
  int get_alt_sort(int field) const;
  [[nodiscard]] int set_alt_sort(int field, int mode);

  static int get_category(const char* name);
  static const char* get_category_name(int category);
  const char* get_category_name() const { return get_category_name(category_); }
  int get_category() const { return category_; }
  void set_category(int category) { category_ = category; }
  const char* get_reason() const { return reason_ ? reason_ : ""; }
  void set_reason(const char* text) { reason_ = arena_.arena.attach(text); }
  const char* get_rule() const { return rule_ ? rule_ : ""; }
  void set_rule(const char* text) { rule_ = arena_.arena.attach(text); }
  int32_t get_time_stamp() const { return time_stamp_; }
  void set_time_stamp();

  // Copies `text` into the arena as the candidate's representation.
  void set_rep(DastCandidate* cand, const char* text);
  void set_quality(DastCandidate* cand, int q) { cand->set_quality(q); }
  // -1 with a warning for a bad field or rank.
  [[nodiscard]] int set_rep(int field, int rank, const char* text);
  [[nodiscard]] int set_quality(int field, int rank, int q);

  int get_num_fields() const { return num_fields_; }
  int get_min_conf() const { return min_conf_; }
  int get_max_dist() const { return max_dist_; }
  int get_sugg_limit() const { return sugg_limit_; }
  int get_size_context() const { return size_context_; }
  void set_size_context(int n) { size_context_ = n; }
  int get_can_undo() const { return can_undo_; }
  void set_can_undo(int flag) { can_undo_ = flag; }
  int get_can_redo() const { return can_redo_; }
  void set_can_redo(int flag) { can_redo_ = flag; }
  int get_alt_field() const { return alt_field_; }
  void set_alt_field(int field) { alt_field_ = field; }
  int get_num_suggs() const { return num_suggs_; }
  // The total: the suggestion count, or the size of the whole set when the result holds a page
  // of it (a row query, a copied range).
  int get_max_suggs() const { return max_suggs_; }
  void set_total_suggs(int n) { max_suggs_ = n; }
  int is_delayed() const { return delayed_; }
  void set_delayed(int flag) { delayed_ = flag; }
  // Where the result's strings go.
  AceAttach* get_arena() { return &arena_.arena; }

  // --- Sorting ---
  // Suggestions by quality, then every field's candidates by its sort mode; stable. 0.
  int resort();
  // Suggestions by quality, stable.
  int resort_suggs();
  // Suggestions by a caller's comparison, stable (ties keep their order).
  int resort_suggs(DastSuggestion::Cmp cmp, void* context);
  // Every field: sorted by cmp, best quality taken, equal representations collapsed; with
  // `freq` then sorted by cmp_freq. 0.
  int resort_cands(int freq);

  // --- Cutting and removing ---
  // Frees the suggestions from position n on; the number removed.
  int cut(int n);
  [[nodiscard]] int cut_cands(int field, int n);
  // Keeps n suggestions (one more on a tie), then drops a tail below the first's quality minus
  // `distance`; the new count.
  [[nodiscard]] int cut_suggs(int n, int distance);
  [[nodiscard]] int remove_cand(int rank) { return remove_cand(-1, rank); }
  [[nodiscard]] int remove_cand(int field, int rank);
  [[nodiscard]] int remove_sugg(int rank);

  // --- Filtering ---
  [[nodiscard]] int filter(int field, const char* text);
  int filter_suggs(int from, uint32_t record_id);
  [[nodiscard]] int filter_alts(int from, const char* text) {
    return filter_alts(alt_field_, from, text);
  }
  [[nodiscard]] int filter_alts(int field, int from, const char* text);
  [[nodiscard]] int sum_alt_hits(int field);

  // --- Blank entries (both rebuild their array) ---
  // A count below 0, or a new size beyond kMaxEntries, is refused (-1, with a message).
  [[nodiscard]] int add_cands(int n) { return add_cands(-1, n); }
  [[nodiscard]] int add_cands(int field, int n);
  [[nodiscard]] int add_suggs(int n, int position);
  [[nodiscard]] int shuffle_suggs(int from, int to);
  int swap_suggs(int a, int b);
  int move_sugg(int from, int to);

  // --- Deduplication and grouping (field -1: the focus field) ---
  [[nodiscard]] int dedup_cands(int field);
  [[nodiscard]] int dedup_suggs(int field);
  [[nodiscard]] int group_suggs(int field);

  // --- Joins: -1 and nothing changes for another field count; else `other` is deleted ---
  [[nodiscard]] int concat(DastResult* other);
  [[nodiscard]] int merge(DastResult* other);
  [[nodiscard]] int add(DastResult* other);

 private:
  int focus(int field) const { return field < 0 ? alt_field_ : field; }
  bool valid_field(int field) const { return field >= 0 && field < num_fields_; }
  void alloc_fields(int n);
  void free_alts(int field);
  void free_suggs_from(int from);
  int joinable(const DastResult* other) const;
  void join_status(const DastResult* other);
  void take_alts(int field, DastResult* other);
  void absorb_alts(int field);
  void put_alts(int field, DastCandidate* array, int n);
  void put_suggs(DastSuggestion* array, int n);
  void finish_join(DastResult* other);

  AceMerge arena_;
  int min_conf_ = 0;
  int max_dist_ = 0;
  int sugg_limit_ = 0;
  int size_context_ = -1;
  int can_undo_ = 1;
  int can_redo_ = 1;
  int32_t time_stamp_ = 0;
  uint8_t num_fields_ = 0;
  DastStatus* field_status_ = nullptr;
  int alt_field_ = 0;
  int* num_alts_ = nullptr;
  DastCandidate** alts_ = nullptr;
  int* alt_sort_ = nullptr;
  int num_suggs_ = 0;
  int max_suggs_ = 0;
  DastSuggestion* suggs_ = nullptr;
  int category_ = NONE;
  const char* reason_ = nullptr;
  const char* rule_ = nullptr;
  int delayed_ = 0;
};

#pragma once
// The field view of a combined base (`DastMultiBase`): one field of a main base and the same
// field of its increment (a base built from newer records) answered as one field. Three id
// spaces are shifted so that the increment's ids follow the main field's:
//
//   record  combined r >= R is the increment's r - R + 1   (R: the main base's record count)
//   entry   the increment's entry e is combined e + E0 - 1  (E0: the main field's entries)
//   base id the increment's id b (not 0, not 0xFFFFFFFF) is combined b + B  (B: main base ids)
//
// A candidate of the increment keeps its infos in the increment's own space and carries the
// shift as its `incr_shift`: E0 - 1 for resolved candidates, B for base-id candidates. The view
// owns nothing but a reference on each info map; its offsets change only through
// `update_num_ids`, which the combined base calls when instant update moves the main base's
// numbers. The increment field is never extended: instant operations reach the main field.

#include <cstdint>

#include "kernel/dast/field/dast_field.h"
#include "kernel/tera/result/tera_query.h"

class DastInfoMap;

// The amortized query of a combined field: ids below the split B go to the main field's query,
// the others, lowered by B, to the increment's. Holds one reference on each.
class TeraMultiAmortizedQuery : public TeraAmortizedQuery {
 public:
  TeraMultiAmortizedQuery(TeraAmortizedQuery* main, TeraAmortizedQuery* incr, uint32_t split);
  int get_quality(const int* values, uint32_t id, int weight) const override;
  const TeraAmortizedQuery* main_query() const { return main_; }
  const TeraAmortizedQuery* incr_query() const { return incr_; }
  uint32_t split() const { return split_; }

 protected:
  ~TeraMultiAmortizedQuery() override;

 private:
  TeraAmortizedQuery* main_;
  TeraAmortizedQuery* incr_;
  uint32_t split_;
};

// Nothing throws but allocation; failures come back by value.
class DastMultiBaseField : public DastBaseFieldRecall {
 public:
  // Neither field is owned; both must outlive the view.
  DastMultiBaseField(const DastBaseField* main, const DastBaseField* incr, uint32_t records,
                     uint32_t min_entry_offset);
  ~DastMultiBaseField() override;
  DastMultiBaseField(const DastMultiBaseField&) = delete;
  DastMultiBaseField& operator=(const DastMultiBaseField&) = delete;

  // R = `records`; B = the main field's base ids; E0 = the larger of the main field's entries
  // and `min_entry_offset`.
  void update_num_ids(uint32_t records, uint32_t min_entry_offset);
  uint32_t record_offset() const { return record_offset_; }
  uint32_t entry_offset() const { return entry_offset_; }
  uint32_t base_offset() const { return base_offset_; }
  const DastBaseField* main_field() const { return main_; }
  const DastBaseField* incr_field() const { return incr_; }
  // True for a combined record id the increment holds.
  bool is_incr_record(uint32_t record) const { return record >= record_offset_; }
  uint32_t to_incr_record(uint32_t record) const { return record - record_offset_ + 1; }
  uint32_t from_incr_record(uint32_t record) const { return record + record_offset_ - 1; }

  // --- DastBaseFieldRecall ------------------------------------------------------------------
  // Entries: main + increment - 1 (both count their entry 0); base ids: the sum.
  unsigned int get_num_entry_ids() const override;
  unsigned int get_num_base_ids() const override;
  unsigned int get_all_base_ids() const override;
  const TeraMap* get_method_map() const override { return main_->get_method_map(); }
  const char* get_method_name() const override { return main_->get_method_name(); }
  bool is_alias_cand(uint32_t base_id) const override;
  const char* get_name() const override { return main_->get_name(); }
  uint32_t get_type() const override { return main_->get_type(); }
  bool has_array_reeval() const override { return main_->has_array_reeval(); }
  bool has_intervals() const override { return main_->has_intervals(); }
  bool has_data_loaded() const override;
  bool is_basic() const override { return main_->is_basic(); }
  bool has_in_index_storage() const override { return main_->has_in_index_storage(); }
  bool is_numeric() const override { return main_->is_numeric(); }
  // 0 here; the shift of one candidate is `get_cand_record_offset(cand)`.
  int get_cand_record_offset() const override { return 0; }
  // The session evaluates the view on the calling thread.
  int is_parallelizable() const override { return 0; }
  TeraCand* get_empty_candidate(AceAttach* arena) const override;
  [[nodiscard]] int scan_empty_string(int quality, TeraResult* result,
                                      const char* text) const override;
  bool has_global_aliases() const override;
  int get_global_aliases(uint32_t base_id, const uint32_t** pairs) const override;
  // The main field's candidate, then the increment's (with offset B) chained after it; null
  // when neither field knows the string.
  [[nodiscard]] TeraCand* get_initial_candidate(const char* text, const char* query,
                                                AceAttach* arena) const override;
  int64_t get_base_id(const char* text, AceReporter* rep) const override;
  int compare_collation(const char* a, const char* b, int flag) const override {
    return main_->compare_collation(a, b, flag);
  }
  // The main field's records, then the increment's raised by R - 1.
  [[nodiscard]] int get_records_by_string(const char* text, uint32_t** records, AceAttach* arena,
                                          AceReporter* rep) const override;

  // Instant update and snapshots reach the main field only.
  int instant_extend(AceFileMapMem* map, unsigned int a, unsigned int b) override;
  void instant_ext_create() override;
  int instant_ext_load() override;
  int set_instant_enabled(bool on) override;
  int set_from_limit(unsigned int record) override;
  uint32_t snapshot_len() const override;
  int create_snapshot(SnapshotIter* iter) const override;
  int activate_snapshot(SnapshotIter* iter) override;
  [[nodiscard]] int release_snapshot() override;
  int clean_snapshot(SnapshotIter* iter) override;

  // --- the main field's own answers ----------------------------------------------------------
  bool can_sort() const override { return main_->can_sort(); }
  bool can_count() const override { return main_->can_count(); }
  [[nodiscard]] TeraQueryRef eval(const char* query, DastOptions::Call call, int force_exact,
                                  AceReporter* rep) const override {
    return main_->eval(query, call, force_exact, rep);
  }
  int64_t get_limit_item(const char* text, int direction, int flag) const override {
    return main_->get_limit_item(text, direction, flag);
  }
  // A `TeraMultiAmortizedQuery` over both fields' amortized queries of `graph`, split at B;
  // null when either field gives none.
  [[nodiscard]] TeraQuery* create_amortized_query(DastOptions::Call call,
                                                  const TeraScanGraph* graph) const override;

  // --- ids mapped to the field that holds them -----------------------------------------------
  // R - 1 for a candidate of the increment (non-zero shift), else 0.
  int get_cand_record_offset(const TeraCand* cand) const;
  const char* get_string_by_baseid(uint32_t base_id, AceAttach* arena) const override;
  [[nodiscard]] int get_base_ids(uint32_t record, const uint32_t** ids, AceAttach* arena,
                                 uint32_t* buffer, int capacity, uint32_t* from, uint32_t* to,
                                 bool skip_artificial) const override;
  // A record of the view's own base: a level view's group, of the base that holds it.
  int get_view_base_ids(uint32_t record, const uint32_t** ids, AceAttach* arena, uint32_t* buffer,
                        int capacity, bool skip_artificial) const override;
  uint32_t get_entry_id_by_rec_id(uint32_t record) const override;
  const char* get_string_by_recordid(uint32_t record, uint32_t* from, uint32_t* to,
                                     AceAttach* arena, int display) const override;
  const char* get_view_string(uint32_t record, AceAttach* arena, int display) const override;
  bool is_empty_string(uint32_t record) const override;
  // Main count plus increment count; a negative count of either is returned.
  [[nodiscard]] int64_t get_total_count(const char* query, AceReporter* rep) const override;
  // The main range first when there is one, then the increment's raised by B, into two-place
  // arrays of `arena`; the number of ranges.
  [[nodiscard]] int get_initial_ranges(const char* text, uint32_t** from, uint32_t** to,
                                       AceAttach* arena) const override;

  // --- recall ----------------------------------------------------------------------------------
  // Both fields scanned and resolved (the increment's qualities at base ids + B), the
  // increment's candidates shifted by E0 - 1 and merged into the main graph; null when either
  // fails.
  [[nodiscard]] TeraScanGraph* full_scan_resolve(DastOptions::Call call, const char* query,
                                                 DastQualityCache* cache, int force_exact,
                                                 int empty_quality,
                                                 AceReporter* rep) const override;
  // Free-form resolution of one method result whose increment candidates carry an id offset
  // (as the combined base's detections give them): those candidates (an always-hits one
  // dropped) are resolved by the increment field, their base ids raised by B in `flex`, the
  // others by the main field; the increment's resolved candidates get the offset E0 - 1 and
  // are merged into the main result (`merge_results`, split B), which replaces `*result`.
  // The or of both resolutions' codes; on -1 `*result` is still a result the caller owns.
  [[nodiscard]] int fs_resolve(TeraResult** result, DastFlexCache* flex, int start, int end,
                               int skip_primary) const override;
  // Both fields' detection merged, the increment's base ids shifted by B.
  [[nodiscard]] TeraScanGraph* detect(const char* query, DastOptions::Call call,
                                      AceReporter* rep) const override;
  // The context split at R: the main field answers for its part (a full answer, flag 0x2, is
  // returned at once), the increment for the rest; flags or-ed.
  [[nodiscard]] int get_cands(DastInfoListCache* context, int n, TeraResult* result,
                              bool keep_empty, char separator) const override;
  [[nodiscard]] int64_t get_num_entries(DastInfoListCache* context) const override;
  // The candidate's combined records in `arena`.
  [[nodiscard]] DastInfoList* get_info_list(const TeraCand* cand, AceAttach* arena) const override;
  DastInfoIterator* create_info_iterator(const TeraCand* cand, AceAttach* arena) const override;
  // The candidate's hit list at combined record ids: a candidate with an id offset over the
  // increment's info map raised by R - 1 (a record range list raised the same way), any other
  // the main field's; `count` gets the number of infos, null for none.
  [[nodiscard]] HitList* create_hitlist(int* count, const TeraCand* cand, int quality, int weight,
                                        uint64_t mask, int slot, int order_key, int order_key2,
                                        int point_mode = 0,
                                        bool force_events = false) const override;
  // Items of both fields, the increment's raised by B; -1 when either fails.
  [[nodiscard]] int get_limits(LimitsContainer* container, const char* query,
                               AceAttach* arena) const override;
  // The item's candidate over its field's part of the context; an item past B is the
  // increment's (its ids lowered by B, not below 0).
  [[nodiscard]] TeraCand* limit_cand(DastInfoListCache* context, const LimitStruct* item,
                                     AceAttach* arena) const override;

  // --- sorting ---------------------------------------------------------------------------------
  // The combined order of a record as a key and a secondary key: a main record its main key and
  // 0; an increment record the main key of its string (or of the last main string below it)
  // and, unless the main field holds that very string, the increment's own key.
  void get_sort_keys(uint32_t record, uint32_t* key, uint32_t* secondary, AceAttach* arena,
                     AceReporter* rep) const;
  // key * 2^32 + secondary key; compared as whole 64-bit values.
  uint64_t get_lexicographic_sort_key(uint32_t record, AceAttach* arena, AceReporter* rep) const;
  // The combined 64-bit keys of `records` (any order) through a context sorter: each base's
  // field fills a sorter of `sorter`'s kind over that base's context map (`main_map`,
  // `incr_map`, either null) and `sorter`'s limits on its side of B; a record is keyed by its
  // own base's sorter, and the value it gives is placed in the combined order as a record's
  // string is. A record without value gets UINT64_MAX. `sorter`'s filter is cut for each base:
  // an abstraction sorter's (member records) at `member_split`, a limit sorter's at R. 0, -1
  // for a sorter of unknown kind.
  [[nodiscard]] int get_context_sort_keys(const uint32_t* records, int count,
                                          const ContextSorter& sorter,
                                          const DastContextMap* main_map,
                                          const DastContextMap* incr_map, uint32_t member_split,
                                          uint64_t* keys) const;
  // Two main records by the main field, two increment records by the increment field, a mixed
  // pair by their strings in the main field's collation.
  int compare_lexicographic(uint32_t a, uint32_t b) const override;
  // Both keys of every record into two key tables over the records' span, compared key first,
  // then secondary key (an `AceMultiCompare` of two `AceKeyWrapperCompare`s, in `arena`).
  // Mode, sorter and context map are not used; null for no records or a field that cannot
  // sort.
  [[nodiscard]] AceCompareFunction* get_compare_function(const uint32_t* records, int count,
                                                         AceAttach* arena, int mode,
                                                         ContextSorter* sorter,
                                                         const DastContextMap* context_map,
                                                         AceReporter* rep) const override;

 private:
  // The combined keys of an increment string `text` whose increment key is `incr_key`.
  void get_string_sort_keys(const char* text, uint32_t incr_key, uint32_t* key, uint32_t* secondary,
                            AceAttach* arena) const;
  // An increment record's `n` base ids `own` raised by B (0 and 0xFFFFFFFF stay) into
  // `buffer` when `capacity` suffices, else `arena`; `n`, or -1 without arena.
  int raise_incr_base_ids(int n, const uint32_t* own, const uint32_t** ids, AceAttach* arena,
                          uint32_t* buffer, int capacity) const;
  // The list's ids raised by `shift` (a range end at the last id staying there), in `arena`.
  [[nodiscard]] static int shift_list(DastInfoList* list, uint32_t shift, AceAttach* arena);

  const DastBaseField* main_;
  const DastBaseField* incr_;
  DastInfoMap* main_map_ = nullptr;  // one reference held
  DastInfoMap* incr_map_ = nullptr;  // one reference held
  uint32_t record_offset_ = 1;
  uint32_t entry_offset_ = 1;
  uint32_t base_offset_ = 0;
};

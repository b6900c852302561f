#pragma once
// A main base and its increment (a second base built from newer records with the same fields)
// shown as one base recall, so that sessions search both as one. The increment's records are
// numbered after the main base's: with M the main base's record count (record 0 of every base
// is reserved), increment record k is combined record k + M - 1, and the combined base has
// M + I - 1 records. Every record context is split at M; both bases answer for their part and
// the answers are merged: detections and results quality group by quality, counts string by
// string. Instant operations go to both bases (a full extension on the main base, a
// deletions-only one on the increment), so new records land in the main base; `update_num_ids`
// follows the main base's instant records after each snapshot activation.
//
//   auto* view = new DastMultiBase(main, incr);   // one reference on each base
//   view->count_context(f, &result, &context, ...);
//   view->destroy();

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/dast/field/dast_base.h"
#include "kernel/tera/result/tera_query.h"

class DastMultiBaseField;
class DastBaseRecallContextMap;

// The query of a merged result: a comparison goes to the main base's query or, for ids from
// the offset on, to the increment's.
class IncrementalTeraQuery : public TeraQuery {
 public:
  // A reference is taken on each query (either may be null).
  IncrementalTeraQuery(TeraQuery* main, TeraQuery* incr, uint32_t offset);
  int is_empty() const override;
  // The main query, else the increment's, else -1.
  int compare(const char* candidate) const override;
  // Ids below the offset to the main query, the others lowered by it to the increment's.
  int compare(uint32_t id) const override;
  // With both queries the main display when it changes the text, else the increment's.
  const char* display(const char* candidate, AceAttach* arena) const override;
  const TeraQuery* main_query() const { return main_.get(); }
  const TeraQuery* incr_query() const { return incr_.get(); }
  uint32_t offset() const { return offset_; }

 protected:
  ~IncrementalTeraQuery() override = default;

 private:
  TeraQueryRef main_;
  TeraQueryRef incr_;
  uint32_t offset_;
};

// The pair of snapshots the combined base hands out.
struct DastMultiSnapshot {
  Snapshot* main = nullptr;
  Snapshot* incr = nullptr;
};

// Nothing throws but allocation; failures come back by value.
class DastMultiBase : public DastBaseRecall {
 public:
  // Takes one reference on each base; both must have the same number of fields.
  DastMultiBase(DastBase* main, DastBase* incr);
  ~DastMultiBase() override;

  DastBase* main_base() const { return main_; }
  DastBase* incr_base() const { return incr_; }
  // The main base's current record count: the first combined id of the increment.
  uint32_t split() const { return main_records_; }
  // Re-reads the bases' counts and passes them to every field view.
  void update_num_ids();

  // --- description: the main base's -----------------------------------------------------------
  uint64_t get_abstraction() const override { return main_->get_abstraction(); }
  uint64_t get_all_abstraction() const override { return main_->get_all_abstraction(); }
  const char* get_base_name() const override { return main_->get_base_name(); }
  const char* get_encoding() const override { return main_->get_encoding(); }
  int get_num_abstractions() const override { return main_->get_num_abstractions(); }
  int get_num_detectors() const override { return main_->get_num_detectors(); }
  int get_num_fields() const override { return num_fields_; }
  int get_num_hierarchies() const override { return main_->get_num_hierarchies(); }
  unsigned int get_num_orig_records() const override { return num_orig_records_; }
  unsigned int get_num_records() const override { return num_records_; }
  bool is_utf() const override { return main_->is_utf(); }
  // The increment gets max(1, I * n / records) of the n parts, after the main base's.
  [[nodiscard]] int get_record_ranges(int n, unsigned int* out) const override;
  uint64_t get_detector_mask() const override { return main_->get_detector_mask(); }
  int get_field_index(const char* name) const override { return main_->get_field_index(name); }
  int get_field_num_unique(int field) const override;
  int get_field_type(int field) const override { return main_->get_field_type(field); }
  uint64_t get_abstraction(int level) const override { return main_->get_abstraction(level); }
  const DastContextMap* get_context_map() const override;
  DastBaseFieldRecall* get_field(int field) const override;
  [[nodiscard]] DastMultiBaseField* get_multi_field(int field) const;
  // The larger of the two bases' block ids.
  long long get_to_block_id() const override;
  bool has_instant_loaded() const override { return main_->has_instant_loaded(); }
  bool get_instant_enabled() const override { return main_->get_instant_enabled(); }

  DastInfoList* abstract_context(const DastInfoList& set, AceAttach* arena) const override;
  DastInfoList* unabstract_context(const DastInfoList& set, AceAttach* arena) const override;
  // Every candidate's combined records of `graph` mapped up or down through the contexts
  // above, in place; nothing without the main base's level map. Frequent candidates stay. 0,
  // -1 when a candidate's ids cannot be mapped (that candidate keeps its ids).
  [[nodiscard]] int abstract_result(TeraScanGraph* graph) const override;
  int unabstract_result(TeraScanGraph* graph) const override;
  // The combined view of both bases' level views of `pattern`, cached; null for 0 or when
  // either base has no such view.
  [[nodiscard]] DastBaseRecall* make_abstract_copy(uint64_t pattern) override;

  // --- recall --------------------------------------------------------------------------------
  [[nodiscard]] int get_line(uint32_t record, int* lengths, const char** strings,
                             AceAttach* arena) const override;
  int get_single_field(int field, uint32_t record, const char** out,
                       AceAttach* arena) const override;
  // Stable, by the field views' combined 64-bit keys; a key with a context sorter (over a level
  // always: one of the key's abstraction mode when none is given) by the values the sorter
  // gives on each record's own base (`get_context_sort_keys`).
  [[nodiscard]] int sort_records(int n, const int* fields, const int* modes, uint32_t* records,
                                 int m, ContextSorter** sorters, AceReporter* rep) const override;
  [[nodiscard]] int cross_count(int n, const int* fields, const char* const* queries,
                                TeraResult** results, DastInfoListCache* context,
                                const bool* ascending, bool skip_empty) const override;
  int count_context(int field, TeraResult* result, DastInfoListCache* context,
                    DastOptions::Call mode, int group, int disable_blank, int dedup_aliases,
                    int equidistant, int collapse, int enforce_groups, int remove_empty,
                    const char* text, int related_action, int related_field,
                    AceReporter* rep) const override;
  [[nodiscard]] int dedup_context(int field, TeraResult* result,
                                  DastInfoListCache* context) const override;
  [[nodiscard]] int widen_context(int field, TeraResult* result, DastInfoListCache* context,
                                  int option, AceReporter* rep) const override;
  [[nodiscard]] TeraQueryRef eval_field(int field, const char* query, DastOptions::Call call,
                                        int force_exact, AceReporter* rep) const override;
  // The entry ids of the exact value, as `DastBase::get_exact` gives them: the main field's,
  // then the increment's in the combined entry space (see dast_multi_field.h).
  int get_exact(int field, const char* text, const uint32_t** ids, AceAttach* arena,
                AceReporter* rep) const override;
  uint64_t get_instant_memory_usage() const override;
  uint64_t get_instant_free_memory() const override { return main_->get_instant_free_memory(); }

  // --- detection -----------------------------------------------------------------------------
  // Every detector of the main base over `fields`, resolved on both bases, the increment's
  // candidates shifted by their fields' base offsets; null without detectors or on a failure.
  [[nodiscard]] TeraScanGraph* detector_detect(const char* query, uint64_t fields,
                                               DastOptions::Call call, uint64_t* initials,
                                               AceReporter* rep) const;
  TeraScanGraph* field_detect(int field, const char* query, DastOptions::Call call,
                              AceReporter* rep) const;
  [[nodiscard]] TeraScanGraph* single_detect(int field, const char* query, DastOptions::Call call,
                                             AceReporter* rep) const;

  // --- instant update: both bases, results or-ed -----------------------------------------------
  int instant_extend(AceFileMapMem* map, unsigned int a, unsigned int b) override;
  void instant_ext_create() override;
  [[nodiscard]] int instant_ext_load() override;
  int set_instant_enabled(bool on) override;
  int set_open_snapshot_environment();
  int create_and_publish_snapshot();
  int apply_instant_diff(const char* const* strings, long long block, AceReporter* rep);
  int apply_instant_diff_snapshotted(const char* const* strings, long long block, AceReporter* rep);
  void clear_instant_new();
  // Never new: the combined view is made afresh by its holder.
  bool is_instant_new() const { return false; }
  bool is_instant_active() const;
  bool is_instant_valid();
  long long transfer_instant_records(DastBase* other, long long block, AceReporter* rep);
  // A pair of the bases' snapshots (the caller's, freed by `decr_instant_snapshot_ref_count`).
  DastMultiSnapshot* get_instant_snapshot();
  [[nodiscard]] DastMultiSnapshot* incr_instant_snapshot_ref_count(DastMultiSnapshot* pair);
  void decr_instant_snapshot_ref_count(DastMultiSnapshot* pair);
  // Both bases (the increment with block 0), then `update_num_ids`.
  [[nodiscard]] int activate_instant_snapshot(bool enabled, DastMultiSnapshot* pair,
                                              long long block);
  int apply_instant_range(DastMultiSnapshot* pair, long long block);
  // Hidden records of both bases, the increment's at combined ids.
  DastInfoList make_instant_delset(AceAttach* arena);

  // --- merging -------------------------------------------------------------------------------
  // Moves every edge of `other` into `graph`: an edge with the same target and origin as one of
  // `graph`'s node has its result merged into that edge's; `graph`'s arena takes over
  // `other`'s. `other` is left without edges (the caller deletes it).
  [[nodiscard]] static int merge_graphs(TeraScanGraph* graph, TeraScanGraph* other,
                                        uint32_t offset);
  // Merges `other` into `result` group by quality; on equal qualities `other`'s frequent and
  // range candidates whose strings `result`'s group holds are dropped. The merged query is an
  // `IncrementalTeraQuery` over both with `offset`. `other` is left empty; -1 for a null one.
  [[nodiscard]] static int merge_results(TeraResult* result, TeraResult* other, uint32_t offset);
  // The first groups of two count results merged as sorted lists in the field's collation
  // into `target`: equal strings give one candidate with the summed count. With `order` 0
  // ascending, else descending.
  [[nodiscard]] static int combine_count_results(const DastMultiBaseField* field,
                                                 TeraResult* target, TeraResult* main,
                                                 TeraResult* incr, int order);

 private:
  // The context split at M; null without context.
  [[nodiscard]] int split_context(DastInfoListCache* context) const;
  int map_result(TeraScanGraph* graph, bool up) const;

  AceAttach arena_;
  int num_fields_ = 0;
  uint32_t num_records_ = 1;
  uint32_t num_orig_records_ = 1;
  uint32_t main_records_ = 1;
  uint32_t main_orig_records_ = 1;
  DastBase* main_;
  DastBase* incr_;
  std::unique_ptr<DastBaseRecallContextMap> context_map_;
  std::map<uint64_t, DastMultiBase*> abstract_copies_;  // one reference held each
  std::vector<std::unique_ptr<DastMultiBaseField>> fields_;
};

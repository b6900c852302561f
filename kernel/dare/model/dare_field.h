#pragma once
// What a session knows about one base field while it evaluates a query: the base field it
// reads, the rescale shape that turns raw qualities into this session field's confidences, the
// field's weight and base value in the current combination, its scan graph and evaluation
// query, and the quality caches that keep per-entry qualities across commands. Every session
// field owns one for its bound base field and one per free-search field.
//
//   DareField field(bfid, base->get_field(bfid), &conf, 0);
//   field.update_rescale();
//   field.set_eval_query(query);            // or the merged query of the field's graph
//   int value = field.reevaluate(record, 0);  // weight x rescaled quality
//
// Values: a quality is 0..255 or -1 (unknown). A record value is weight x rescale(quality);
// weight x -1000000 marks a record that must not count. Weights are 0..255, so these products
// stay within int32; sums of them are the evaluation's business.
//
// A `DareField` is used by one thread at a time. A parallel evaluation gives each part a
// `clone()` (sharing the graph and query read-only, with its own quality cache) and merges the
// clones back with `merge_eval`. The pessimism table and the trace switches are process-wide;
// a field reads the switches once per evaluation (`Switches`), so an evaluation and its clones
// follow the setting it started with, whatever is switched while it runs.

#include <atomic>
#include <cstdint>
#include <memory>

#include "kernel/ace/ace_attach.h"
#include "kernel/dast/frame/dast_options.h"
#include "kernel/dast/records/dast_flex_cache.h"
#include "kernel/tera/measure/tera_rescale.h"
#include "kernel/tera/scan/tera_scan_graph.h"

class AceReporter;
class DareSessionFieldConfig;
class DastBaseFieldRecall;
class DastBaseFieldRecall;
class DastBaseRecall;
class DastInfoListCache;
class DastQualityCache;
class TeraQuery;
class TeraResult;

// Nothing throws but allocation; failures come back by value.
class DareField {
 public:
  // A record value that must not count, times the weight.
  static constexpr int kNoValue = -1000000;
  // Entries of one record read per evaluation.
  static constexpr int kMaxEntries = 256;
  // Base field ids the pessimism table and the id masks hold.
  static constexpr int kMaxPessimismFields = 64;
  static constexpr int kCreatedThreshold = 190;

  // The string source of the field's flex cache: the base field's string of a base id. Keeps
  // the texts of the queries cached with it, so they live as long as the cache.
  class StrFetcher : public CacheStrFetcher {
   public:
    explicit StrFetcher(const DastBaseFieldRecall* field) : field_(field) {}
    const char* get_str(uint32_t id, AceAttach* arena) override;
    // A copy of `text` that lives with the fetcher.
    const char* keep(const char* text) { return texts_.attach(text); }

   private:
    const DastBaseFieldRecall* field_;
    AceAttach texts_;
  };

  // The trace switches an evaluation reads, taken when the field is made and again by
  // `clean()`, where every evaluation of the field starts.
  struct Switches {
    bool no_words_warning = false;   // DISABLE_WORDS_SECONDARY_WARNING
    bool no_reeval_quality = false;  // RESULT_DISABLE_REEVALUATE_QUALITY
    bool no_alias_quality = false;   // RESULT_DISABLE_GLOBAL_ALIAS_QUALITY
    // The switches as they are set now.
    static Switches read();
  };

  DareField(int base_field_id, DastBaseFieldRecall* base_field,
            const DareSessionFieldConfig* config, int num_records);
  // Ids, base field, rescale configuration, weight, logic id, base value, best quality, number
  // of records, excluded flag, empty quality, configuration and switches; caches, graph, query
  // and shape start empty, counters at 0.
  explicit DareField(const DareField* other);
  DareField(const DareField&) = delete;
  DareField& operator=(const DareField&) = delete;
  ~DareField();

  // The scalars of the copy constructor; the rescale configuration stays.
  void copy(const DareField* other);
  // The copy plus the graph and query (one more reference), an own rescale shape, a copy of
  // the quality cache and one more reference to the flex cache. Owned by the caller.
  DareField* clone() const;
  // Counters added, the clone's quality cache merged into this one (copied when this field has
  // none), its flex cache merged when both exist and differ. 0, or -1 after an error line.
  [[nodiscard]] int merge_eval(const DareField* clone);

  // --- Setup ---------------------------------------------------------------------------------
  // A shape built from the rescale configuration: 0; -1 after an error line, the previous
  // shape kept.
  [[nodiscard]] int update_rescale();
  void set_base_field(int base_field_id, DastBaseFieldRecall* base_field);
  void update_base_field(DastBaseFieldRecall* base_field);
  // Stores `query` (one more reference), else the merged query of the graph: 0; -1 when
  // neither exists.
  [[nodiscard]] int set_eval_query(TeraQuery* query);
  // A new quality cache over all base ids, replacing the old one; 1.
  int create_qual_cache();
  // The control field's result into the cache as primary result (the cache made if needed); 0.
  int cache_control_result(const TeraResult* result);
  // A positive empty quality cached for the empty entry 0.
  void insert_empty();
  void clean_cache();
  // The start of an evaluation: base value -1, counters 0, string cache and entry strings
  // released, query released, the trace switches read anew: 1 when a query was dropped, else 0.
  int clean();
  // The base value from the graph's best frequent quality, `scale` the combination's minimum
  // quality (255: none); 1.
  int recalculate_base_val(int scale);
  // The best quality a record the scan graph does not hit can have for this query, when the
  // field's recall could tell (a wider recall of the same query): at most the base value's
  // quality, so the evaluation may count an unknown field at it instead. -1: none known (the
  // base value is the bound). `recalculate_base_val` forgets it.
  void set_unhit_quality(int quality) { unhit_quality_ = static_cast<int16_t>(quality); }
  int get_unhit_quality() const { return unhit_quality_; }
  // 0..255 kept; -1 outside.
  [[nodiscard]] int set_weight(int weight);
  void set_scan_graph(TeraScanGraph* graph) { scan_graph_ = graph; }
  void set_config(const DareSessionFieldConfig* config) { config_ = config; }
  void set_empty_quality(int quality) { empty_quality_ = static_cast<int16_t>(quality); }

  // Pessimism of the base value per base field id, percent 0..100, process-wide: 0; -1 with a
  // message for a percentage outside 0..100 or an id outside 0..63 (table unchanged).
  [[nodiscard]] static int set_field_pessimism(int base_field_id, int pessimism);
  // 0 for an id outside the table.
  static int get_field_pessimism(int base_field_id);
  static void init_pessimism();

  // --- Reading -------------------------------------------------------------------------------
  // The shape's value; the quality itself while no shape was ever built.
  int reshape(int quality) const {
    return rescale_ ? rescale_->get(quality) : quality < 0 ? 0 : quality > 255 ? 255 : quality;
  }
  int get_empty_conf() const {
    return empty_quality_ > 0 ? reshape(empty_quality_) : empty_quality_;
  }
  int get_reeval_mode() const;
  int get_array_id() const;
  const char* get_session_name() const;
  int get_display() const;

  // The field's weighted value for one record.
  int reevaluate(uint32_t record, int cached_only);
  // Reads what `reevaluate` of each of `n` records (at most kLoadRecords) soon asked for reads:
  // their base ids, the cached qualities of those and the strings no cached quality stands for,
  // one step over all records at a time, so that the records' misses overlap where each
  // record alone waits for memory (records come best first, in no order of the base). Changes
  // nothing the evaluation sees.
  static constexpr int kLoadRecords = 128;
  void load_records(const uint32_t* records, int n);
  // The quality of one entry (aliases included), -1 for none.
  [[nodiscard]] int reevaluate_entry(uint32_t entry, int cached_only);
  // The quality of one entry for result building, -1 for none.
  [[nodiscard]] int get_quality(uint32_t entry, int evaluate, int no_aliases);
  // The entry's global aliases: the least of the anti-alias caps and the best alias offer
  // (alias quality less its adjustment), -1 without offer. Alias qualities missing from the
  // cache are evaluated when `evaluate` is set. The callers cache the entry's final quality
  // once all of it was evaluated.
  [[nodiscard]] int reevaluate_aliases(uint32_t entry, int evaluate);
  // The record's string in the configured display mode, with the best cached quality of its
  // entries and the first position reaching it when asked for. A `view_record` is one the
  // session's base lists (a level view's group, `get_view_string`), any other a base record.
  const char* get_entry(uint32_t record, AceAttach* arena, int* best_quality, int* best_position,
                        bool view_record = false);
  // The string of the graph's candidate that carries `entry`, in `arena`; null for none.
  [[nodiscard]] const char* get_control_entry(uint32_t entry, AceAttach* arena) const;
  // The end of the record range sharing the cached string, fetching it only when `record` is
  // outside that range or the display differs; -1 without base field.
  [[nodiscard]] int64_t update_string_cache(uint32_t record, int display);
  // Drops the record range whose base ids are kept: called where an evaluation starts, as the
  // base may have changed since the last.
  void forget_record_ids();
  const char* get_cached_string() const { return cached_string_; }
  int get_cached_display() const { return cached_display_; }
  // The number of entries in the context (see the source); -1 for a failure.
  [[nodiscard]] int64_t get_num_entries(DastInfoListCache* cache) const;
  // Stores that count; on failure the base's number of records - 1, returning the base's
  // number of records.
  int64_t update_num_records(const DastBaseRecall* base, DastInfoListCache* cache);
  void set_num_records(int64_t n) { num_records_ = n; }

  // --- Free form ---------------------------------------------------------------------------
  // A new flex cache over all base ids (the old reference dropped); 0, -1 without base field.
  [[nodiscard]] int create_flex_cache();
  // The string as the base field's query for `call`, cached in the flex cache over positions
  // [start, start + length) with `penalty`: 0, -1 (reported).
  [[nodiscard]] int cache_query(uint32_t start, int32_t length, const char* query, int32_t penalty,
                                DastOptions::Call call, AceReporter* rep);
  [[nodiscard]] int flex_cache_insert(uint32_t id, int quality, int start, int length);
  [[nodiscard]] int add_range_query(uint32_t first, uint32_t end, int quality, int position);
  // This field's flex cache merged into `dyn`'s lists: 0, -1 without flex cache.
  [[nodiscard]] int merge_back_dyn_cache(DastDynFlexCache* dyn);
  // The result of `edge` (leaving graph position `position`) resolved through the base field
  // with the flex cache and put back on the edge: 0 (also without result), -1 (reported).
  [[nodiscard]] int flexform_resolve(TeraScanGraph::Edge* edge, int position);

  // --- Members -------------------------------------------------------------------------------
  int get_base_field_id() const { return base_field_id_; }
  DastBaseFieldRecall* get_base_field() const { return base_field_; }
  // The field's lookups: a base's own field or a combined view's.
  const DastBaseFieldRecall* get_field() const { return field_; }
  const TeraRescale* get_rescale() const { return rescale_.get(); }
  TeraRescaleConfig& rescale_config() { return rescale_config_; }
  const TeraRescaleConfig& rescale_config() const { return rescale_config_; }
  const DareSessionFieldConfig* get_config() const { return config_; }
  TeraScanGraph* get_scan_graph() const { return scan_graph_; }
  DastQualityCache* get_qual_cache() const { return qual_cache_.get(); }
  DastFlexCache* get_flex_cache() const { return flex_cache_; }
  TeraQuery* get_eval_query() const { return eval_query_; }
  int get_weight() const { return weight_; }
  int get_empty_quality() const { return empty_quality_; }
  int get_base_val() const { return base_value_; }
  int get_best_quality() const { return best_quality_; }
  int get_num_reevals() const { return num_reevals_; }
  int get_num_misses() const { return num_misses_; }
  int64_t get_num_records() const { return num_records_; }

  int excluded = 0;
  int logic_id = -1;

 private:
  void copy_rescale_config(const TeraRescaleConfig& from);
  void set_query_ref(TeraQuery* query);
  DastQualityCache* cache();
  [[nodiscard]] int reevaluate_internal(uint32_t entry);
  // The empty entry's quality for an empty entry of a basic field; -1 when the rule does not
  // apply.
  [[nodiscard]] int lookup_basic_empty(uint32_t entry);
  // The base ids of the record's entry (at most kMaxEntries), kept for the records of its range.
  int record_base_ids(uint32_t record, const uint32_t** ids);
  int weighted(int value) const;

  int base_field_id_ = -1;
  DastBaseFieldRecall* base_field_ = nullptr;
  const DastBaseFieldRecall* field_ = nullptr;  // the same field, for its lookups
  std::unique_ptr<TeraRescale> rescale_;
  int16_t empty_quality_ = 0;
  const DareSessionFieldConfig* config_ = nullptr;
  TeraRescaleConfig rescale_config_;
  TeraScanGraph* scan_graph_ = nullptr;
  std::unique_ptr<DastQualityCache> qual_cache_;
  DastFlexCache* flex_cache_ = nullptr;
  TeraQuery* eval_query_ = nullptr;
  int weight_ = 100;
  int base_value_ = -1;
  int best_quality_ = -1;
  int16_t unhit_quality_ = -1;
  uint32_t loaded_word_ = 0;  // what `load_records` read, kept so that its reads stay
  int num_reevals_ = 0;
  int num_misses_ = 0;
  int64_t num_records_ = 0;
  Switches switches_ = Switches::read();
  // The base field's method is a words method: known when the base field is set.
  bool words_method_ = false;
  bool words_warned_ = false;
  // String cache: the string of the records [cached_from_, cached_to_) in display mode
  // cached_display_.
  AceAttach string_arena_;
  const char* cached_string_ = nullptr;
  int cached_display_ = 1;
  uint32_t cached_from_ = 0;
  uint32_t cached_to_ = 0;
  // The base ids of the records [ids_from_, ids_to_).
  uint32_t ids_[kMaxEntries];
  int num_ids_ = 0;
  uint32_t ids_from_ = 0;
  uint32_t ids_to_ = 0;
};

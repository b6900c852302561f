#pragma once
// The working parts of free-form evaluation. Every candidate of a scan-graph edge becomes a hit
// iterator that walks the candidate's records in ascending order and carries the hit's field,
// query parts, quality and weights. `TeraFlexIteratorHeap` sweeps all iterators record by
// record and folds the hits of each record into a `TeraFlexInterval`, the score sheet of that
// record, which goes into a `TeraFlexIntervalHeap` when it scores well enough. Intervals that
// need it are completed later from a `TeraFlexCache`, a per-field cache of hits by record.
//
// Weights: a field of weight w is worth 255 w for a perfect hit (its full weight) and q w for a
// hit of quality q (its match weight). A query part that no field covers is worth its default
// weight times 255. The scoring model turns three sums into a quality: the query sum (what the
// query offers), the match sum and the entry sum (what the record offers). A hit that spans n
// parts splits its weights over them so that the shares add up to the whole weight exactly;
// taking a hit out of a part gives back exactly the share it brought.
//
// Record lists: a list of three or more values whose first value is 0 holds ranges, (first,
// end) pairs after the 0, each standing for the records first .. end - 1; every other list holds
// record ids one by one, ascending as resolution leaves them.

#include <cstdint>
#include <functional>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_bulk.h"
#include "kernel/ace/ace_dyn.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/scan/tera_flexform_config.h"
#include "kernel/tera/score/tera_eval.h"

class TeraScanGraph;

// The weight of a field as the sums use it: an unset (or negative) weight counts as 0.
inline int tera_flex_weight(const TeraFlexConfig* config, int field) {
  int w = config ? config->get_field_weight(field) : 0;
  return w > 0 ? w : 0;
}

// One cached hit of a field: query nodes start .. start + length with a quality.
struct CacheEntry {
  CacheEntry* next;
  uint16_t start;
  uint8_t length;
  uint8_t quality;
};

// A hit and the records it stands for. Iterators come from a chunked pool and are never
// destroyed one by one, so they own nothing.
// Nothing throws; an exhausted pool fails by value.
class TeraFlexIterator {
 public:
  // Moves to the next record event.
  virtual void promote() = 0;
  // Moves to the next query part of the same hit; false (back at the first part) after the last.
  virtual bool advance() = 0;
  // False only for range iterators.
  virtual bool is_single() const = 0;
  // True at the end event of a range.
  virtual bool is_active() const = 0;
  // The current record, -1 when exhausted.
  virtual int get_record() const { return static_cast<int>(record_); }
  // 0 or less: none.
  virtual int get_dup_id() const = 0;
  virtual int get_quality() const = 0;
  virtual int get_field_index() const = 0;
  // The match weight of the whole hit.
  virtual int get_weight() const = 0;
  virtual int get_query_index() const = 0;
  virtual int get_query_parts() const = 0;
  // The shares credited to `part`.
  virtual int get_full_weight(int part) const = 0;
  virtual int get_match_weight(int part) const = 0;
  virtual int get_first_part() const = 0;

  // The iterator of a candidate: single over a plain record list, ranged over a range list,
  // wrapped to span start_part .. end_part - 1 when that is more than one part. The outermost
  // iterator gets `id`. Null when the pool is exhausted.
  [[nodiscard]] static TeraFlexIterator* create_iterator(const TeraCand* cand, int match_weight,
                                                         int full_weight, int start_part,
                                                         int end_part, int field, int dup_id,
                                                         int id, AceContainer* pool);
  // The iterator of a cached hit (no records) of a field of weight `weight`; its part is the
  // entry's start minus `offset`.
  [[nodiscard]] static TeraFlexIterator* create_reeval_iterator(const CacheEntry* entry, int field,
                                                                int weight, int dup_id, int offset,
                                                                AceContainer* pool);
  // Order of the sweep, smallest first: lower record (-1 last), ranges before single hits,
  // heavier, more parts, lower part, lower field, lower id.
  static int cmp(TeraFlexIterator* a, TeraFlexIterator* b);

  // The record as the sweep orders it: unsigned, so -1 (exhausted) comes last. Kept in the
  // base so that the heap compares records without a virtual call.
  uint32_t record_key() const { return record_; }

  int id = -1;
  // Set by the sweep when a range's start event was used, so that its end event is used too.
  bool opened = false;

 protected:
  TeraFlexIterator() = default;
  ~TeraFlexIterator() = default;

  uint32_t record_ = 0xFFFFFFFFu;
};

// The score sheet of one record (or of the records first .. end - 1); copied by value.
// Nothing throws but allocation and what the string hook throws.
class TeraFlexInterval {
 public:
  static constexpr int kMaxParts = 64;

  // Order of the interval heap, smallest first: higher potential, higher quality, higher match
  // sum, lower first record, larger parts mask.
  static int cmp(TeraFlexInterval* a, TeraFlexInterval* b);

  bool part_hit(int part) const { return part >= 0 && part < 64 && ((parts >> part) & 1); }
  bool field_hit(int field) const { return field >= 0 && field < 64 && ((fields >> field) & 1); }
  // Whether some part other than `except` holds an iterator of `field`.
  bool holds_field(int field, int except) const;

  // Whether a cached hit may replace what the record has: it starts at or after the offset,
  // its start and end lie at most 64 parts after it, and no part it covers holds an iterator
  // heavier than weight times the entry's quality.
  bool accept_entry(const CacheEntry* entry, int weight, int offset) const;
  // Lays a cached hit of `field` over the parts it covers; a holder there gives back its share.
  [[nodiscard]] int apply_entry(const CacheEntry* entry, int field, const TeraFlexConfig* config,
                                AceContainer* pool, int offset);
  // `apply_entry` for every accepted entry of the list, in list order; the number applied.
  int reevaluate(const CacheEntry* entries, int field, const TeraFlexConfig* config,
                 AceContainer* pool, int offset);
  // Whether the last query part is hit.
  bool needs_completion(int num_parts) const { return part_hit(num_parts - 1); }
  void set_complete_quality(int quality, int field, int weight);
  // Default full weights of the parts with a potential that are not hit, to the query sum.
  void add_missing_query_penalty(const int* def_weights, const int* potentials, int num_parts);
  // Mandatory full weights of the fields of the mask that are not hit, to the entry sum (and
  // to the query sum for query-mandatory fields).
  void add_missing_fields_penalty(uint64_t mask, const int* mandatory_weights, int num_fields,
                                  const TeraFlexConfig* config);
  void add_missing_fields_potential(uint64_t mask, const int* weights, int num_fields);
  // Final: no potential, quality = model(sums), at most 255.
  void finalize(TeraEval::ModelFunc model);
  // The optimistic quality with the parts' potentials, at most 255; `potential` becomes what
  // the potentials may still add.
  int estimate_quality(int num_parts, const int* potentials, TeraEval::ModelFunc model);
  // Takes the part's iterator out of the sums; the part is no longer hit.
  void replace_query_part(int part);
  const TeraFlexIterator* get_iterator(int part) const {
    return part_hit(part) ? slots[part] : nullptr;
  }
  // Moves *pos to the next hit part after it; false when none lies below num_parts.
  bool get_next_start(int* pos, int num_parts) const;
  // From a hit part to the next part; from an unhit part over the unhit ones to the end of the
  // next run of hit parts; false when no hit part follows.
  bool get_next_end(int* pos, int num_parts) const;
  // A candidate for the records, named by the hook's string of the first record (with "|" and
  // the query string appended when the result asks for it), in the result's arena.
  [[nodiscard]] TeraCand* create_cand(TeraEntryString hook, TeraResult* result) const;

  // Adds or takes out the shares of `it` for `part`.
  void add_share(const TeraFlexIterator* it, int part);
  void remove_share(const TeraFlexIterator* it, int part);

  uint32_t first_record = 0xFFFFFFFFu;
  uint32_t end_record = 0xFFFFFFFFu;
  int query_sum = 0;
  int match_sum = 0;
  int entry_sum = 0;
  // -1 once output.
  int quality = 0;
  // What completion from caches may still add; 0 once final.
  int potential = 0;
  uint64_t fields = 0;
  uint64_t parts = 0;
  const TeraFlexIterator* slots[kMaxParts] = {};
};

// Copies of intervals in a chunked pool, best on top.
// Nothing throws but allocation; `add_interval` fails by value.
class TeraFlexIntervalHeap {
 public:
  TeraFlexIntervalHeap() : pool(10000), heap(&TeraFlexInterval::cmp, 64) {}
  TeraFlexIntervalHeap(const TeraFlexIntervalHeap&) = delete;
  TeraFlexIntervalHeap& operator=(const TeraFlexIntervalHeap&) = delete;

  // 0, or -1 when no copy could be made.
  [[nodiscard]] int add_interval(const TeraFlexInterval* interval);
  bool empty() const { return heap.count == 0; }
  TeraFlexInterval* top() { return heap.get_min(); }
  // Puts the top back in order after its keys changed.
  void reorder_top() { heap.demote_min(); }

  AceContainer pool;  // interval copies and re-evaluation iterators
  DynHeap<TeraFlexInterval*> heap;
};

// Cached hits of one field by record, newest first per record. The user fills it once per
// query and keeps it alive through the evaluation.
// Nothing throws but allocation and what the hooks throw; bad entries fail by value.
class TeraFlexCache {
 public:
  // True when the field is empty for the record.
  using RecordFilter = std::function<bool(uint32_t record)>;
  using IdMapping = std::function<uint32_t(uint32_t record)>;
  // The completion quality of a record, negative for none.
  using Completion = std::function<int(uint32_t record)>;

  explicit TeraFlexCache(RecordFilter filter = nullptr) : filter(std::move(filter)) {}
  TeraFlexCache(const TeraFlexCache&) = delete;
  TeraFlexCache& operator=(const TeraFlexCache&) = delete;

  // `size` empty lists; 0, or -1 for a negative size.
  [[nodiscard]] int init(int size, IdMapping mapping = nullptr);
  // Every plain-listed candidate of the field's edges, per id; 0 for fewer than two nodes, -1
  // after an error line when an id lies outside the cache or a span does not fit an entry.
  [[nodiscard]] int cache_graph(const TeraScanGraph* graph, int field);
  // The same for one result over nodes start .. end.
  [[nodiscard]] int cache_result(const TeraResult* result, int start, int end);
  // 0, or -1 for an id outside the cache or a start, length or quality an entry cannot hold.
  [[nodiscard]] int add_entry(uint32_t id, int start, int length, int quality);
  uint32_t get_field_id(uint32_t record) const { return mapping ? mapping(record) : record; }
  // Null when the mapped id lies outside the cache.
  [[nodiscard]] const CacheEntry* get_cached_entries(uint32_t record) const;
  bool is_empty(uint32_t record) const { return filter ? filter(record) : false; }
  int get_complete_quality(uint32_t record) const { return completion ? completion(record) : 0; }
  int size() const { return static_cast<int>(lists_.size()); }

  RecordFilter filter;
  IdMapping mapping;
  Completion completion;
  int max_quality = 0;

 private:
  [[nodiscard]] int cache_cands(const TeraResult* result, int start, int length);

  AceAttach arena_;
  std::vector<CacheEntry*> lists_;
};

// Scoring of one stretch of query parts of an interval on its own (detection mode).
struct DetectParameters {
  void add_iterator(const TeraFlexIterator* it);
  // Clears the slots that hold an iterator of the duplicate id.
  void remove_iterator(int dup_id);
  void setup_iterators(const TeraFlexInterval* interval);
  void collect_iterators(const TeraFlexInterval* interval);
  int get_quality() const;

  int start = 0;
  int end = 0;
  int num_fields = 0;
  const TeraFlexIterator* slots[TeraFlexInterval::kMaxParts] = {};
  // Per duplicate id, the number of parts of the iterator taken for it.
  std::vector<int> used;
  const int* def_weights = nullptr;
  const int* mandatory_weights = nullptr;
  int query_sum = 0;
  int match_sum = 0;
  int entry_sum = 0;
  uint64_t fields_hit = 0;
  uint64_t must_hit = 0;
  uint64_t query_mandatory = 0;
  uint64_t additive = 0;
  TeraEval::ModelFunc model = nullptr;
};

// The sweep: all hit iterators of one evaluation in one heap by record. Range hits live in a
// running interval that every record inherits; single hits are laid over it per record, and
// every record with a single hit of its own is scored and, when good enough, kept.
// Nothing throws but allocation; `init` fails by value.
class TeraFlexIteratorHeap {
 public:
  TeraFlexIteratorHeap();
  TeraFlexIteratorHeap(const TeraFlexIteratorHeap&) = delete;
  TeraFlexIteratorHeap& operator=(const TeraFlexIteratorHeap&) = delete;

  // Takes model, minimum quality, counts and cached fields; fills the weights.
  [[nodiscard]] int init(const TeraFlexEvalConfig* config);
  void init_fields();
  void init_query_parts();
  void init_stacks();
  // A duplicate table for the ids 1..n.
  void init_dup_ids(int n);
  void add_potential(int start_part, int end_part, int match_weight);
  // Detection counts uncovered parts itself.
  void prepare_detection();
  int insert(TeraFlexIterator* it) { return heap.insert(it); }

  // The sweep; with `use_dup_ids` hits of one duplicate id count once per record.
  // 0, or -1 after an error line when a kept interval cannot be copied.
  [[nodiscard]] int collect_intervals(TeraFlexIntervalHeap* out, bool use_dup_ids);
  // Closes record `record`: scores its interval and keeps a copy when good enough.
  // 0, or -1 when the copy cannot be made.
  [[nodiscard]] int insert_interval(TeraFlexIntervalHeap* out, uint32_t record);
  void update(TeraFlexIterator* it);
  void update_interval(const TeraFlexIterator* it);
  void update_single(const TeraFlexIterator* it);
  // The hit (the new top of the part's stack) laid on the running interval at `part`.
  void apply_interval_iterator(const TeraFlexIterator* it, int part);
  void remove_interval_iterator(const TeraFlexIterator* it, int part);
  // Into the part's stack; true when it landed on top (the former top is then taken out).
  bool use_interval_iterator(const TeraFlexIterator* it);
  // The position in the stack; on top when it equals the stack's size less one.
  size_t add_to_stack(int part, const TeraFlexIterator* it);
  // 1 when it was the top, 0 when below, -1 when not in the stack.
  [[nodiscard]] int remove_from_stack(int part, const TeraFlexIterator* it);
  void apply_single_iterator(const TeraFlexIterator* it);
  bool use_single_iterator(const TeraFlexIterator* it) const;
  void replace_interval_by_single(int part);
  // The field and part bookkeeping of the running interval (range hits): a field becomes hit
  // (its mandatory full weight leaves the entry sum unless it has a cache); a part takes the
  // iterator's shares (a part not hit before gives up its default full weight when it has no
  // potential, a part hit before first gives back its old iterator's shares).
  void hit_field_interval(int field);
  void hit_part_interval(const TeraFlexIterator* it, int part);
  // The field is no longer hit (its mandatory full weight comes back) unless some part still
  // holds an iterator of it; the part's iterator leaves the sums and the part gets its default
  // full weight back when it has no potential.
  void remove_field_interval(int field);
  void remove_part_interval(int part);
  // The same for the record interval (single hits); the part is also taken for this record.
  void hit_field_sinlge(int field);
  void hit_part_single(const TeraFlexIterator* it, int part);
  bool field_is_hit(int field) const { return running.holds_field(field, -1); }
  bool field_is_hit_single(int field) const { return record.holds_field(field, -1); }
  // Whether the event is passed over: a range's end event follows its start event; with
  // duplicate ids a hit of id 1 or more counts once per record.
  bool is_duplicate(TeraFlexIterator* it, uint32_t rec, bool use_dup_ids);
  void init_query_weight();

  bool has_cache(int field) const { return config && config->field_has_cache(field); }
  int field_weight(int field) const;

  AceContainer pool;
  AceAttach arena;
  DynHeap<TeraFlexIterator*> heap;
  const TeraFlexEvalConfig* config = nullptr;
  int num_parts = 0;
  int num_fields = 0;
  // Per duplicate id the last record it was used at, -1 for none yet.
  std::vector<int64_t> dup_table;
  int mandatory_weights[TeraFlexConfig::kMaxFields] = {};
  int def_weights[TeraFlexInterval::kMaxParts] = {};
  int potentials[TeraFlexInterval::kMaxParts] = {};
  TeraEval::ModelFunc model = nullptr;
  int min_quality = 0;
  uint64_t cached_fields = 0;
  TeraFlexInterval record;
  // Parts taken by single hits at the record being swept.
  uint64_t taken = 0;
  TeraFlexInterval running;
  // Per part the open ranges, heaviest last (on top).
  std::vector<const TeraFlexIterator*> stacks[TeraFlexInterval::kMaxParts];
};

#pragma once
// Scores the records of a base against all fields of a fixed-form combination at once and
// fills a `TeraResult` with the best records. Phase 1 walks the hit lists of all fields into
// intervals of constant slot values (`HitSlotsHeap`); phase 2 takes them best first,
// re-evaluates the fields still unknown for an interval, and finishes, splits, returns or drops
// it, until the result is full or the time is up.
//
//   DareEvaluate eval(result, n, fields, &logic, 0, context, filter_mask, 1);
//   eval.init_parallel_parts(base);
//   eval.do_evaluation(0.4);  // seconds
//
// Both phases run in parts over [boundary i, boundary i+1). In phase 2 every part works on
// clones of the fields, merged back at the end; additions to the result take this
// evaluation's own mutex, so evaluations of different sessions never wait for each other.
//
// Bounds. A field still unknown for a set counts at its base value, which phase 1 and the heap
// order use. Where a field knows a lower sound bound for the records its hits leave out
// (`DareField::get_unhit_quality`), phase 2 also computes the set's bounded total (every
// unknown field at that bound, or one over its base value without one) and drops the set once
// that total is under the threshold, which rises with the k-th best quality and the best minus
// MAX_DIST as records arrive. Nothing that can still reach the threshold is dropped, so the
// answers are those of the exhaustive walk. Only where the total is monotone in every field
// (no NOT, no two-step PLUS) and every base value bounds its field; elsewhere the evaluation
// stays exhaustive. Records are then only collected by quality (no strings), and the result's own
// minimum holds still until the end: the threshold comes from the qualities collected, as the
// result will take the best N of them within MAX_DIST of the best, so nothing under the N-th is
// kept. The heap's own drops (a set's total with its unknown fields at their base values) keep the
// result's minimum: a field that comes back at its base value counts one over it.
//
// Candidate walk. Where the bounds apply in one part without context or FILTER field, no
// field stores intervals (whose runs of equal strings count once) and the hits number no more
// than the part's records, phase 1 skips the heap: every record some field hit becomes a
// one-record set with its fields' best hit values, the sets that reach the heap's threshold
// are chained by falling quality of their bounded total, and phase 2 takes them as it takes
// the heap's, a batch of them at a time, field by field (`score_batch`). The walk ends where
// the collected minimum passes the bounds of all sets left, without a look at them. What is
// collected is sorted in the end, so the order of the sets changes no answer; a record no field hit
// is under the threshold in both walks.

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kernel/ace/ace_timer.h"
#include "kernel/dare/fixed/dare_hit_slots.h"
#include "kernel/dare/fixed/dare_logic_eval.h"
#include "kernel/dast/frame/dast_grand_mask.h"

class DareField;
class DareLogicConfig;
class DastBaseRecall;
struct DastInfoList;
class HitList;
class TeraResult;

// Nothing throws but allocation; failures come back by value.
class DareEvaluate {
 public:
  using Value = DareLogicEval::Value;
  // Fields and logic nodes the 128-bit masks hold.
  static constexpr int kMaxFields = 128;

  // `fields` one per FIELD of the logic, none owned; `context` restricts the records (null:
  // every record); `filter_mask` holds the session field indexes of FILTER fields. With
  // `strings` 0 records are only counted by quality (one candidate per quality).
  DareEvaluate(TeraResult* result, int num_fields, DareField** fields, const DareLogicConfig* logic,
               int abstraction, const DastInfoList* context, const GrandMask& filter_mask,
               int strings);
  ~DareEvaluate();
  DareEvaluate(const DareEvaluate&) = delete;
  DareEvaluate& operator=(const DareEvaluate&) = delete;

  // Parts from the process-wide settings, boundaries from the base.
  [[nodiscard]] int init_parallel_parts(const DastBaseRecall* base);
  // `n` parts over the given n + 1 boundaries.
  [[nodiscard]] int set_parts(int n, const uint32_t* boundaries);

  // 0, or -1 (no parts, too many fields or nodes, a failing part or merge). A negative
  // `seconds` means no time limit.
  [[nodiscard]] int do_evaluation(double seconds);

  // -1 for a part without candidate records, else the first record of its context.
  [[nodiscard]] int part_status(int part) const {
    return part < static_cast<int>(status_.size()) ? status_[part] : -1;
  }
  int64_t num_iterations() const { return iterations_; }

  // What phase 2 did, for the tests and the benchmarks.
  struct Counters {
    int64_t reevaluations = 0;  // field values read for a record
    int64_t dropped = 0;        // sets dropped by their bounded total
    int64_t walked = 0;         // records the candidate walk handed out
    int64_t batched = 0;        // sets of the candidate walk scored by batch
    bool walk = false;          // phase 1 was the candidate walk
    // With the bound report on (`set_bound_report`), what the bounds of a candidate walk left:
    int64_t scored = 0;  // walk records with every field read
    // Of those, the records under the final minimum: scored in full, though no answer needed
    // them, as no bound dropped them.
    int64_t scored_under = 0;
    // Their bounded qualities at the start less the final minimum (0 where under it), summed:
    // how far the bounds had to fall for each to drop at once.
    int64_t excess = 0;
    // Per field with an unhit bound under its base value: its bound, and over the records
    // under the minimum that scored less on it, their number and how much less (summed),
    // all in the field's quality (its value over its weight).
    struct FieldGap {
      int field = 0;     // index among the evaluation's fields
      std::string name;  // its session name
      int bound = 0;
      int64_t under = 0;
      int64_t gap = 0;
    };
    std::vector<FieldGap> gaps;
  };
  Counters counters() const { return counters_; }
  // The counters of the last evaluation that ended on this thread.
  static Counters last_counters();
  // Off, no set is dropped by a bound: the exhaustive walk the tests and benchmarks compare
  // with. Process-wide, on by default; read where an evaluation starts.
  static void set_bounds(bool on);
  static bool bounds_enabled();
  // Off, phase 1 always walks the hit lists into the heap's intervals, also where the
  // candidate walk applies. Process-wide, on by default; read where an evaluation starts.
  static void set_candidate_walk(bool on);
  static bool candidate_walk_enabled();
  // Off, the candidate walk scores its sets one by one, each through all its fields before the
  // next; on, a batch of them field by field (`score_batch`). Process-wide, on by default; read
  // where an evaluation starts.
  static void set_batch_scoring(bool on);
  static bool batch_scoring_enabled();
  // On, an evaluation that walked the candidates fills the counters' bound report: one more
  // pass over the walk's sets, for the benchmarks. Process-wide, off by default.
  static void set_bound_report(bool on);

 private:
  struct Part;
  struct Lists;
  // Hit-list sizes of one part, for the time analysis.
  struct Stats {
    int64_t lists = 0, total = 0, longest = 0;
  };
  // The steps of `do_evaluation`. The field sets: which fields are displayed, excluded,
  // re-evaluated by interval or by record, cached, of empty queries, taking part.
  void prepare_fields();
  // The logic over the taking fields with their base values, the order of re-evaluation and
  // the bounds; 0, or -1 (reported).
  [[nodiscard]] int build_logic();
  // Phase 1: every part's hit lists walked into the heap's sets; 0, or -1 (reported).
  [[nodiscard]] int collect_sets(int parts);
  // Whether phase 1 may hand out one set per hit record, best first, without the heap.
  bool walk_applies(int parts, const HitList* context) const;
  // The hits the candidate walk spells out at most: the records of the first part.
  size_t walk_limit() const;
  // Phase 1 of the candidate walk: the records of `lists` (freed) as one-record sets whose
  // total reaches `threshold`, from `start`'s values, chained into `walk_chain_` best first.
  // 0, or 1 when the lists hit more records than the part holds (nothing chained).
  [[nodiscard]] int collect_candidates(std::vector<HitList*>* lists, Value threshold,
                                       const HitSlots* start);
  // Phase 2: the parts' walks over the sets, the fields of the parts merged back.
  [[nodiscard]] int run_parts(int parts, double seconds);
  // The collected qualities into the result; the deduplication's earlier lower strings out.
  void finish_result(int dedup_min, int dedup_limit);
  [[nodiscard]] int prepare(int part, HitSlots* scratch, std::vector<HitList*>* lists,
                            HitList** context);
  // The field's hit lists limited to [from, to); for a FILTER field known only from its hits,
  // `*filter` becomes the records of its candidates. The number of record infos, or -1.
  [[nodiscard]] int push_hitlist(std::vector<HitList*>* lists, int field, uint32_t from,
                                 uint32_t to, DastInfoList** filter, Stats* stats);
  int evaluate_intervals(Part* part, double seconds);
  void simple_reeval(Part* part, HitSlots* set, int logic_id);
  // One field of a one-record set read and taken into its values: the next field to read, -1
  // when every primary field is known (the set is to be finished), kLeft when the set left
  // the walk (given back or dropped).
  static constexpr int kLeft = -2;
  int take_field(Part* part, HitSlots* set, int logic_id);
  // Sets of the candidate walk scored at most `kBatch` at a time.
  static constexpr int kBatch = 128;
  // The candidate walk's one-record sets `sets[0, n)` scored field by field in the primary
  // order: each field's records of the batch read together, in the order of the base, so
  // that their reads overlap and stay near each other. Each set reads its fields in the order
  // `simple_reeval` does and leaves where it would; the minimum only rises, so what one set
  // of the batch collects can drop another one sooner or later, never one that reaches it.
  void score_batch(Part* part, HitSlots* const* sets, int n);
  // The counters' bound report from the walk's sets as the walk left them.
  void report_bounds();
  void complex_reeval(Part* part, HitSlots* set, int logic_id, HitSlots* scratch);
  // The fields of empty queries, once per set, when no primary field is left.
  void secondary_pass(Part* part, HitSlots* set);
  void finish_interval(Part* part, HitSlots* set);
  void add_record(Part* part, uint32_t record, int q);
  // While records are only collected: the least quality the result can still take, from the
  // qualities collected (under the mutex while parts run).
  void raise_collected_min();
  Value field_value(Part* part, int field, uint32_t record);
  // Reads ahead, per field, what the first re-evaluation of each one-record set of the chain
  // from `first` on (at most DareField::kLoadRecords sets) reads; the number of sets passed.
  int load_ahead(Part* part, const HitSlots* first);
  void give_back(Part* part, HitSlots* set);
  bool is_filter(int field) const;
  // The bounds of the fields that have one, when the logic and the fields allow them.
  void init_bounds();
  // Whether the set cannot reach the result: its bounded total under the minimum.
  bool below_bound(Part* part, const Value* values);
  // The least bounded total a set must reach; the lowest value where no set may be dropped.
  Value bound_min() const;
  // The total with every unknown field at its bound, computed in `scratch`.
  Value bounded_total(const Value* values, Value* scratch) const;
  // Whether the candidate walk ends at `set`: the bounds of its quality and all after it
  // under the minimum (they count as dropped).
  bool walk_stops(Part* part, const HitSlots* set);
  void recompute_min_total();
  int quality_of(Value total) const;
  // The result's minimum quality, read under the mutex while parts run.
  int result_min();
  void lock() {
    if (parallel_) mutex_.lock();
  }
  void unlock() {
    if (parallel_) mutex_.unlock();
  }

  TeraResult* result_;
  int num_fields_;
  std::vector<DareField*> fields_;
  const DareLogicConfig* logic_;
  int abstraction_;
  const DastInfoList* context_;
  GrandMask filter_mask_;
  int strings_;

  std::vector<uint32_t> boundaries_;
  std::vector<int> status_;
  std::vector<int> field_of_logic_;
  std::vector<Value> zero_value_;
  std::vector<Value> base_value_;  // per field, before the weight
  std::unique_ptr<Lists> lists_;   // while the hit lists are prepared and walked
  GrandMask interval_, single_, reeval_only_, not_reeval_, empty_query_, cached_, taking_,
      excluded_, display_;
  DareLogicEval eval_;
  std::unique_ptr<HitSlotsHeap> heap_;
  // Fields re-evaluated by record, what they read read ahead (no allocation per evaluation).
  GrandMask read_ahead_;
  std::array<int16_t, kMaxFields> read_ahead_fields_{};
  int num_read_ahead_ = 0;
  int32_t total_weight_ = 0;
  std::atomic<Value> min_total_{0};    // parts raise it as the result fills
  std::atomic<bool> lost_set_{false};  // a set the heap could not take: the evaluation fails
  bool parallel_ = false;
  std::mutex mutex_;  // the result, the collector and the dedup tree while parts run
  std::vector<std::vector<uint32_t>> collector_;  // record ids per quality, when collecting
  bool collect_ = false;
  bool collect_bound_ = false;  // the collected qualities raise the minimum (not exhaustive)
  std::atomic<int> collected_min_{0};
  bool in_place_ = false;  // a set goes on with its next field where it would be given back
  bool falling_ = false;   // every field's base value bounds its values
  bool batch_ = false;     // the candidate walk's sets are scored by `score_batch`
  std::unique_ptr<std::map<std::string, int>> dedup_;
  // A FIELD slot and what an unknown field counts at in the bounded total.
  struct Bound {
    int32_t logic_id;
    int32_t slot;
    Value value;
  };
  std::vector<Bound> bounds_;  // empty: the exhaustive walk
  // The candidate walk's sets, best first, taken by the first part before its heap.
  int64_t hit_infos_ = 0;  // record infos of the hit lists the last `prepare` made
  std::vector<char> walk_sets_;
  std::vector<Value> walk_edges_;     // per set of the walk, a total its bounded total is under
  std::vector<uint32_t> walk_ranks_;  // per set of the walk, its place in the chain
  HitSlots* walk_chain_ = nullptr;
  Counters counters_;
  int64_t iterations_ = 0;
  AceTimer* timer_ = nullptr;
};

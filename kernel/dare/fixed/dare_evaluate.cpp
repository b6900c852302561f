#include "kernel/dare/fixed/dare_evaluate.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <limits>
#include <string>
#include <unordered_map>

#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/ace/ace_thread.h"
#include "kernel/ace/ace_time_analysis.h"
#include "kernel/ace/ace_timer.h"
#include "kernel/ace/ace_tracer.h"
#include "kernel/dare/model/dare_field.h"
#include "kernel/dare/model/dare_logic.h"
#include "kernel/dare/model/dare_part_tasks.h"
#include "kernel/dare/model/dare_session_field.h"
#include "kernel/dast/field/dast_base.h"
#include "kernel/dast/field/dast_field.h"
#include "kernel/dast/field/dast_hitlist.h"
#include "kernel/dast/frame/dast_parallel.h"
#include "kernel/dast/records/dast_info_list.h"
#include "kernel/tera/result/tera_query.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/scan/tera_scan_graph.h"

namespace {
constexpr int kNotAtAll = 0x20;  // base field storage mode: no strings kept per record
constexpr DareLogicEval::Value kNone = DareField::kNoValue;

ACE_TRACE(infinite_refinement, "INFINITE_REFINEMENT");
ACE_TRACE(disable_collector, "EVALUATE_DISABLE_QUAL_CAND_COLLECTOR");
ACE_TRACE(collector_breaks, "EVALUATE_ALLOW_COLLECTOR_BREAKS");
ACE_TRACE(print_base_values, "EVALUATE_PRINT_BASE_VALUES");

std::atomic<bool> bounds_switch{true};
std::atomic<bool> walk_switch{true};
std::atomic<bool> batch_switch{true};
std::atomic<bool> report_switch{false};
thread_local DareEvaluate::Counters last_evaluation;

// The label of a hit list: the candidate's string.
const char* label_of(const TeraCand& c) {
  return !c.string ? "%%%UNDEF%%%" : !*c.string ? "-BLANK-" : c.string;
}

// Candidate groups of a result reversed in place (adding puts a candidate first).
void reverse_candidates(TeraResult* result) {
  for (TeraCandGroup* g = result->groups; g; g = g->next) {
    TeraCand* reversed = nullptr;
    for (TeraCand* c = g->cands; c;) {
      TeraCand* next = c->next;
      c->next = reversed;
      reversed = c;
      c = next;
    }
    g->cands = reversed;
  }
}
}  // namespace

// Record lists of the preparation: they back the parts' context hit lists until the walk ends.
struct DareEvaluate::Lists {
  AceAttach arena;
  std::deque<DastInfoList> kept;
};

struct DareEvaluate::Part {
  int index = 0;
  bool stop = false;
  std::vector<DareField*> fields;
  HitSlots* chain = nullptr;
  int loaded = 0;  // sets of the chain, from the next one taken on, read ahead by `load_ahead`
  AceContainer store{10000};
  std::vector<Value> bound_scratch;  // a set's values with its unknown fields at their bounds
  Counters counters;
};

void DareEvaluate::set_bounds(bool on) {
  bounds_switch.store(on, std::memory_order_relaxed);
}
bool DareEvaluate::bounds_enabled() {
  return bounds_switch.load(std::memory_order_relaxed);
}
DareEvaluate::Counters DareEvaluate::last_counters() {
  return last_evaluation;
}
void DareEvaluate::set_candidate_walk(bool on) {
  walk_switch.store(on, std::memory_order_relaxed);
}
bool DareEvaluate::candidate_walk_enabled() {
  return walk_switch.load(std::memory_order_relaxed);
}
void DareEvaluate::set_batch_scoring(bool on) {
  batch_switch.store(on, std::memory_order_relaxed);
}
bool DareEvaluate::batch_scoring_enabled() {
  return batch_switch.load(std::memory_order_relaxed);
}
void DareEvaluate::set_bound_report(bool on) {
  report_switch.store(on, std::memory_order_relaxed);
}

DareEvaluate::DareEvaluate(TeraResult* result, int num_fields, DareField** fields,
                           const DareLogicConfig* logic, int abstraction,
                           const DastInfoList* context, const GrandMask& filter_mask, int strings)
    : result_(result),
      num_fields_(num_fields),
      fields_(fields, fields + std::max(num_fields, 0)),
      logic_(logic),
      abstraction_(abstraction),
      context_(context),
      filter_mask_(filter_mask),
      strings_(strings) {
  field_of_logic_.assign(static_cast<size_t>(std::max(logic ? logic->num_nodes() : 0, 0)) + 1, -1);
  for (int i = 0; i < num_fields_; ++i) {
    const int id = fields_[i]->logic_id;
    if (id >= 0) {
      if (static_cast<size_t>(id) >= field_of_logic_.size()) field_of_logic_.resize(id + 1, -1);
      field_of_logic_[id] = i;
    }
  }
  collect_ = strings_ == 0 && !AceTracer::load(disable_collector);
  if (collect_) collector_.resize(256);
}

DareEvaluate::~DareEvaluate() = default;

int DareEvaluate::init_parallel_parts(const DastBaseRecall* base) {
  int n = std::max(1, DastParallelResource::get_multifield_eval_parts());
  time_analysis_print(0, kTimeMessage, "Using %i parts for evaluation", n);
  std::vector<unsigned int> b(static_cast<size_t>(n) + 1);
  if (base->get_record_ranges(n, b.data()) < 0) return ACE_ERROR("get_record_ranges", -1, -1);
  std::vector<uint32_t> u(b.begin(), b.end());
  return set_parts(n, u.data());
}

int DareEvaluate::set_parts(int n, const uint32_t* boundaries) {
  if (n < 1) return -1;
  boundaries_.assign(boundaries, boundaries + n + 1);
  status_.assign(static_cast<size_t>(n), 0);
  return 0;
}

bool DareEvaluate::is_filter(int field) const {
  return filter_mask_.test(fields_[field]->get_array_id());
}

int DareEvaluate::quality_of(Value total) const {
  if (total_weight_ <= 0) return 0;
  const Value q = total / total_weight_;
  return q < 0 ? 0 : q > 255 ? 255 : static_cast<int>(q);
}

int DareEvaluate::result_min() {
  lock();
  const int m = result_->min_value;
  unlock();
  return m;
}

void DareEvaluate::recompute_min_total() {
  min_total_.store(static_cast<Value>(total_weight_) * std::max(result_min(), 0),
                   std::memory_order_relaxed);
}

int DareEvaluate::do_evaluation(double seconds) {
  if (boundaries_.size() < 2) return -1;
  if (num_fields_ > kMaxFields || (logic_ && logic_->num_nodes() > DareLogicConfig::kMaxNodes)) {
    AceReporter::use_default()->ev_wprintf(
        "Evaluation over %i fields and %i logic nodes refused: at most %i of each", num_fields_,
        logic_ ? logic_->num_nodes() : 0, kMaxFields);
    return -1;
  }
  AceTimer timer(0, "EVALUATE_LIMIT");
  if (AceTracer::load(infinite_refinement))
    seconds = -1;
  else
    timer.start();
  timer_ = &timer;

  prepare_fields();
  if (build_logic() != 0) return -1;
  if (eval_.num_slots() == 0) return 0;
  const int parts = static_cast<int>(boundaries_.size()) - 1;
  if (collect_sets(parts) != 0) return -1;

  int dedup_min = 0, dedup_limit = 0;
  if (abstraction_ && !collect_) {
    dedup_ = std::make_unique<std::map<std::string, int>>();
    dedup_min = result_->min_value;
    dedup_limit = result_->num_cands;
  }

  const int rc = run_parts(parts, seconds);
  finish_result(dedup_min, dedup_limit);
  return rc;
}

void DareEvaluate::prepare_fields() {
  for (int i = 0; i < num_fields_; ++i) {
    DareField* f = fields_[i];
    f->forget_record_ids();
    const DastBaseFieldRecall* bf = f->get_field();
    const uint32_t type = bf ? bf->get_type() : 0;
    const int mode = f->get_reeval_mode();
    if (bf) display_.set(i);
    if (f->excluded || f->logic_id < 0) excluded_.set(i);
    const int at0 = f->reshape(0);
    zero_value_.push_back(at0 < 0 ? static_cast<Value>(f->get_weight()) * kNone
                                  : static_cast<Value>(f->get_weight()) * at0);
    if (!bf || (type & kNotAtAll)) {
      single_.set(i);
      not_reeval_.set(i);
    } else {
      (bf->has_intervals() ? interval_ : single_).set(i);
      if (mode == DareSessionFieldConfig::PRIMARY_ONLY) not_reeval_.set(i);
      if (mode == DareSessionFieldConfig::CACHED) cached_.set(i);
    }
    if (!f->get_eval_query() || f->get_eval_query()->is_empty()) {
      not_reeval_.clear(i);
      empty_query_.set(i);
    }
    if (f->get_weight() > 0 && f->get_eval_query()) taking_.set(i);
  }
}

int DareEvaluate::build_logic() {
  base_value_.assign(static_cast<size_t>(std::max(num_fields_, 0)), 0);
  GrandMask ids;
  for (int i = 0; i < num_fields_; ++i)
    if (taking_.test(i) && !excluded_.test(i)) ids.set(fields_[i]->logic_id);
  if (!logic_ || eval_.build(*logic_, ids) != 0) return ACE_ERROR("eval_.build", -1, -1);
  for (int i = 0; i < num_fields_; ++i) {
    if (!taking_.test(i) || excluded_.test(i)) continue;
    DareField* f = fields_[i];
    const DastBaseFieldRecall* bf = f->get_field();
    Value base = std::max(f->get_base_val(), 0);
    if (bf && (bf->get_type() & kNotAtAll)) base = 0;
    const bool reeval_only = !f->get_scan_graph() && !not_reeval_.test(i);
    if (reeval_only) {
      reeval_only_.set(i);
      base = std::max(result_->min_value, 0);
    }
    const bool intervals = bf && bf->has_intervals();
    const bool secondary = empty_query_.test(i);
    const bool by_array = bf && bf->has_array_reeval();
    base_value_[i] = base;
    // The logic was built over these fields: each has its FIELD slot.
    (void)eval_.init_slot(f->logic_id, f->get_weight() * base, f->get_weight(),
                          secondary || reeval_only, true, intervals, cached_.test(i), by_array,
                          !(secondary || reeval_only) && !by_array, f->get_scan_graph() != nullptr,
                          secondary);
  }
  if (eval_.calc_node_weights(&total_weight_) != 0) return ACE_ERROR("calc_node_weights", -1, -1);
  for (int i = 0; i < num_fields_; ++i)
    if (taking_.test(i) && !excluded_.test(i) && !not_reeval_.test(i) && !empty_query_.test(i) &&
        fields_[i]->get_field() && eval_.slot_of(fields_[i]->logic_id) >= 0) {
      read_ahead_.set(i);
      read_ahead_fields_[num_read_ahead_++] = static_cast<int16_t>(i);
    }
  eval_.compute_reeval_order();
  collect_bound_ = collect_ && bounds_enabled() && !AceTracer::load(collector_breaks);
  // A field's base value bounds what it gives a record, so totals only fall as fields become
  // known: not for a field known only by re-evaluation (its base is the result's minimum) nor
  // under a pessimism (a base lowered on purpose).
  falling_ = !reeval_only_.any();
  for (int i = 0; i < num_fields_ && falling_; ++i)
    if (taking_.test(i) && !excluded_.test(i) &&
        DareField::get_field_pessimism(fields_[i]->get_base_field_id()) != 0)
      falling_ = false;
  init_bounds();
  return 0;
}

int DareEvaluate::collect_sets(int parts) {
  if (AceTracer::load(print_base_values))
    for (int i = 0; i < num_fields_; ++i)
      if (fields_[i]->get_base_field_id() >= 0)
        AceReporter::use_default()->printf(
            "Base value for field '%s' is %i",
            fields_[i]->get_session_name() ? fields_[i]->get_session_name() : "",
            static_cast<int>(base_value_[i]));
  lists_ = std::make_unique<Lists>();
  const int64_t set_size = HitSlots::size_for(eval_.num_values());
  std::vector<std::vector<char>> scratch_mem(static_cast<size_t>(parts),
                                             std::vector<char>(static_cast<size_t>(set_size)));
  std::vector<HitSlots*> scratch;
  std::vector<std::vector<HitList*>> lists(static_cast<size_t>(parts));
  std::vector<HitList*> contexts(static_cast<size_t>(parts), nullptr);
  for (int p = 0; p < parts; ++p) {
    scratch.push_back(reinterpret_cast<HitSlots*>(scratch_mem[p].data()));
    eval_.init_slots(scratch[p]->values());
    if (prepare(p, scratch[p], &lists[p], &contexts[p]) < 0) {
      for (auto& l : lists)
        for (HitList* h : l) delete h;
      return ACE_ERROR("prepare", -1, -1);
    }
  }
  recompute_min_total();
  std::vector<char> fresh_mem(static_cast<size_t>(set_size));
  auto* fresh = reinterpret_cast<HitSlots*>(fresh_mem.data());
  Value threshold = std::max(min_total_.load(), eval_.init_slots(fresh->values()) + 1);
  for (int p = 0; p < parts; ++p)
    threshold = std::max(threshold, eval_.get_total_value(scratch[p]->values()) + 1);
  heap_ = std::make_unique<HitSlotsHeap>(min_total_.load(), static_cast<Value>(total_weight_) * 255,
                                         parts, &eval_);
  // The record infos of the lists tell before any is walked whether the hits fit the part.
  if (walk_applies(parts, contexts[0]) && static_cast<size_t>(hit_infos_) <= walk_limit()) {
    // The heap stays empty: phase 2 takes the walk's chain, then finds nothing more.
    if (collect_candidates(&lists[0], threshold, scratch[0]) == 0) {
      lists_.reset();
      return 0;
    }
    // More hits than records in the part: the lists again, for the heap's intervals.
    eval_.init_slots(scratch[0]->values());
    if (prepare(0, scratch[0], &lists[0], &contexts[0]) < 0) {
      for (HitList* h : lists[0]) delete h;
      lists_.reset();
      return ACE_ERROR("prepare", -1, -1);
    }
  }
  const int collected = heap_->collect_intervals(&lists, contexts, threshold, &scratch);
  lists_.reset();
  if (collected != 0) return ACE_ERROR("collect_intervals", -1, -1);
  return 0;
}

bool DareEvaluate::walk_applies(int parts, const HitList* context) const {
  if (parts != 1 || context || bounds_.empty() || !walk_switch.load(std::memory_order_relaxed))
    return false;

  bool reevaluated = false;
  for (int i = 0; i < num_fields_; ++i) {
    if (!taking_.test(i) || excluded_.test(i)) continue;
    if (interval_.test(i) || is_filter(i)) return false;
    if (!not_reeval_.test(i)) reevaluated = true;
  }
  return reevaluated;
}

size_t DareEvaluate::walk_limit() const {
  return std::max<size_t>(boundaries_[1] > boundaries_[0] ? boundaries_[1] - boundaries_[0] : 0,
                          1024);
}

int DareEvaluate::collect_candidates(std::vector<HitList*>* lists, Value threshold,
                                     const HitSlots* start) {
  // Each list alone, as the heap's walk reads it: a point is its record, a start and the
  // following end are the records between them; a record's field counts its best hit. Spelled
  // out record by record, hits are held to the records of the part (ranges that overlap much
  // stay with the heap, which keeps each one interval).
  const size_t limit = walk_limit();
  struct Hit {
    uint32_t record;
    int32_t column;
    Value value;
  };
  std::vector<int32_t> column_of;  // by logic id
  std::vector<int32_t> ids;        // by column
  std::vector<Hit> hits;
  for (HitList* l : *lists) {
    const int id = l->slot;
    if (id >= 0 && eval_.slot_of(id) >= 0) {
      if (static_cast<size_t>(id) >= column_of.size()) column_of.resize(id + 1, -1);
      if (column_of[id] < 0) {
        column_of[id] = static_cast<int32_t>(ids.size());
        ids.push_back(id);
      }
      const int32_t column = column_of[id];
      const Value v = l->weight;
      uint32_t from = 0;
      while (l->pos != HitList::kEnd && hits.size() <= limit) {
        const uint32_t e = l->pos;
        const bool covering = l->kind != HitList::kPoint && l->end == HitList::kEnd;
        uint64_t mask = 0;
        (void)l->promote(&mask);
        if (l->kind == HitList::kPoint)
          hits.push_back({e, column, v});
        else if (covering)
          for (uint32_t r = from; r < e && hits.size() <= limit; ++r)
            hits.push_back({r, column, v});
        else
          from = e;
      }
    }
    delete l;
  }
  lists->clear();
  if (hits.size() > limit) return 1;

  // Rows per hit record through an open table of record -> row + 1.
  const size_t columns = std::max<size_t>(ids.size(), 1);
  size_t cap = 16;
  while (cap < 2 * hits.size()) cap *= 2;
  std::vector<uint32_t> keys(cap, 0), rows_of(cap, 0);
  std::vector<uint32_t> records;
  constexpr Value kUnhit = std::numeric_limits<Value>::min();
  std::vector<Value> best;
  for (const Hit& h : hits) {
    if (h.record == 0) continue;  // no record 0: the walk leaves it out too
    size_t k = (h.record * 0x9E3779B1u) & (cap - 1);
    while (keys[k] != 0 && keys[k] != h.record) k = (k + 1) & (cap - 1);
    if (keys[k] == 0) {
      keys[k] = h.record;
      records.push_back(h.record);
      rows_of[k] = static_cast<uint32_t>(records.size());
      best.resize(best.size() + columns, kUnhit);
    }
    Value& b = best[(rows_of[k] - 1) * columns + static_cast<size_t>(h.column)];
    b = std::max(b, h.value);
  }
  hits = {};

  // The sets that reach the threshold, stored in the order of their records and chained by
  // the quality of their bounded total: the walk takes them best bound first, so that once
  // the collected minimum passes a quality's bounds every set left is under it.
  const size_t size = static_cast<size_t>(heap_->set_size());
  const size_t values = static_cast<size_t>(eval_.num_values()) * sizeof(Value);
  std::vector<Value> bounded(static_cast<size_t>(eval_.num_values()));
  std::vector<std::vector<uint32_t>> by_quality(256);
  walk_sets_.clear();
  walk_edges_.clear();
  // A record that one field alone hits has the values of every record that field hits at the
  // same value: they are worked out once per field and value (most records hit the walk
  // through one common value), and the others copy them.
  struct Single {
    size_t at;  // its values in `single_values`
    Value total;
    int q;  // the quality of its bounded total, when the total reaches the threshold
  };
  std::vector<Single> singles;
  std::vector<Value> single_values;
  std::unordered_map<uint64_t, uint32_t> single_of;  // (column, value) -> index in `singles`
  const size_t num_values = static_cast<size_t>(eval_.num_values());
  for (size_t row = 0; row < records.size(); ++row) {
    const size_t at = walk_edges_.size();
    walk_sets_.resize((at + 1) * size);
    auto* s = reinterpret_cast<HitSlots*>(walk_sets_.data() + at * size);
    const Value* hit = &best[row * columns];
    size_t only = 0;
    int hit_columns = 0;
    for (size_t c = 0; c < ids.size(); ++c)
      if (hit[c] != kUnhit) {
        only = c;
        ++hit_columns;
      }
    int q = 0;
    if (hit_columns == 1) {
      // Field values are weighted qualities: they fit 32 bits.
      const uint64_t key = (static_cast<uint64_t>(only) << 32) | static_cast<uint32_t>(hit[only]);
      const auto [it, fresh] = single_of.try_emplace(key, static_cast<uint32_t>(singles.size()));
      if (fresh) {
        const size_t from = single_values.size();
        single_values.insert(single_values.end(), start->values(), start->values() + num_values);
        Value* v = single_values.data() + from;
        (void)eval_.update_leaf(v, ids[only], hit[only]);  // a FIELD id
        const Value total = eval_.get_total_value(v);
        singles.push_back(
            {from, total, total < threshold ? 0 : quality_of(bounded_total(v, bounded.data()))});
      }
      const Single& one = singles[it->second];
      if (one.total < threshold) continue;  // the slot is taken again
      std::memcpy(s->values(), single_values.data() + one.at, values);
      q = one.q;
    } else {
      std::memcpy(s->values(), start->values(), values);
      for (size_t c = 0; c < ids.size(); ++c)
        if (hit[c] != kUnhit) (void)eval_.update_leaf(s->values(), ids[c], hit[c]);  // a FIELD id
      if (eval_.get_total_value(s->values()) < threshold) continue;  // the slot is taken again
      q = quality_of(bounded_total(s->values(), bounded.data()));
    }
    s->from = records[row];
    s->to = records[row] + 1;
    by_quality[q].push_back(static_cast<uint32_t>(at));
    // Every bounded total of quality q is under the next quality's first total; 255 holds
    // what the clamp put there, without an edge.
    walk_edges_.push_back(q == 255 ? std::numeric_limits<Value>::max()
                                   : static_cast<Value>(q + 1) * total_weight_);
  }
  walk_sets_.resize(walk_edges_.size() * size);
  walk_ranks_.assign(walk_edges_.size(), 0);
  HitSlots** tail = &walk_chain_;
  uint32_t rank = 0;
  for (int q = 255; q >= 0; --q)
    for (uint32_t at : by_quality[q]) {
      walk_ranks_[at] = rank++;
      *tail = reinterpret_cast<HitSlots*>(walk_sets_.data() + at * size);
      tail = &(*tail)->next;
    }
  *tail = nullptr;
  const size_t kept = walk_edges_.size();
  counters_.walk = true;
  counters_.walked = static_cast<int64_t>(kept);
  return 0;
}

bool DareEvaluate::walk_stops(Part* part, const HitSlots* set) {
  const size_t at = static_cast<size_t>(reinterpret_cast<const char*>(set) - walk_sets_.data()) /
                    static_cast<size_t>(heap_->set_size());
  if (walk_edges_[at] > bound_min()) return false;
  // This set and every one after it would be dropped by its bound.
  part->counters.dropped += static_cast<int64_t>(walk_edges_.size() - walk_ranks_[at]);
  return true;
}

void DareEvaluate::report_bounds() {
  const size_t size = static_cast<size_t>(heap_->set_size());
  const int min = std::max(collected_min_.load(std::memory_order_relaxed), result_min());
  for (const Bound& b : bounds_) {
    const int f = field_of_logic_[b.logic_id];
    const int32_t w = eval_.slot(b.slot).weight;
    if (b.value < eval_.slot(b.slot).base_value && w > 0)
      counters_.gaps.push_back(
          {f, fields_[f]->get_session_name() ? fields_[f]->get_session_name() : "",
           static_cast<int>(b.value / w), 0, 0});
  }
  for (size_t at = 0; at < walk_edges_.size(); ++at) {
    const auto* set = reinterpret_cast<const HitSlots*>(walk_sets_.data() + at * size);
    const Value* values = set->values();
    if (eval_.choose_reeval_field(values) >= 0) continue;
    ++counters_.scored;
    if (quality_of(eval_.get_total_value(values)) >= min) continue;
    ++counters_.scored_under;
    // The edge is the quality after the set's bounded one, but at the top.
    const Value edge = walk_edges_[at];
    const int bounded = edge == std::numeric_limits<Value>::max()
                            ? 255
                            : static_cast<int>(edge / total_weight_) - 1;
    // One scored before the minimum rose past its bound counts 0: no bound was too loose.
    counters_.excess += std::max(bounded - min, 0);
    for (DareEvaluate::Counters::FieldGap& g : counters_.gaps) {
      const int s = eval_.slot_of(fields_[g.field]->logic_id);
      // A value that must not count reads as quality 0.
      const int q = static_cast<int>(std::max<Value>(values[s] / eval_.slot(s).weight, 0));
      if (q < g.bound) {
        ++g.under;
        g.gap += g.bound - q;
      }
    }
  }
}

int DareEvaluate::run_parts(int parts, double seconds) {
  // Phase 2. While records are only collected, the result's minimum holds still and every set
  // that stays above it ends collected, whatever the order sets are finished in: a set whose
  // field dropped goes on at once instead of a round through the heap. Not with fields of
  // empty queries (their pass takes another path) nor when a part may stop early.
  in_place_ = collect_ && !AceTracer::load(collector_breaks) && !empty_query_.any();
  // A batch scores its sets as `simple_reeval` does only where a set goes on in place and no
  // field of an empty query waits for a later pass.
  batch_ = walk_chain_ && in_place_ && batch_switch.load(std::memory_order_relaxed);
  std::vector<std::unique_ptr<Part>> data;
  for (int p = 0; p < parts; ++p) {
    data.push_back(std::make_unique<Part>());
    data.back()->index = p;
    data.back()->bound_scratch.resize(static_cast<size_t>(eval_.num_values()));
    for (int i = 0; i < num_fields_; ++i)
      data.back()->fields.push_back(parts == 1 ? fields_[i] : fields_[i]->clone());
  }
  int rc = 0;
  if (parts == 1) {
    rc = evaluate_intervals(data[0].get(), seconds);
  } else {
    parallel_ = true;
    std::vector<int> prc;
    // A field whose method must stay on its thread (a scripted one) re-evaluates there: the
    // parts then run one after another on the calling thread.
    bool serial = false;
    for (int i = 0; i < num_fields_; ++i)
      if (const DastBaseFieldRecall* f = fields_[i]->get_base_field())
        if (!f->is_parallelizable()) serial = true;
    if (serial) {
      prc.assign(static_cast<size_t>(parts), 0);
      for (int p = 0; p < parts; ++p) prc[p] = evaluate_intervals(data[p].get(), seconds);
    } else {
      // Each part's answer lands in `prc`, checked below.
      (void)dare_run_part_tasks(
          parts, [&](int p) { return evaluate_intervals(data[p].get(), seconds); }, &prc);
    }
    parallel_ = false;
    for (int p = 0; p < parts; ++p)
      if (prc[p] != 0) rc = ACE_ERROR("eval_res[part].get()", prc[p], -1);
    for (int p = 0; p < parts; ++p)
      for (int i = 0; i < num_fields_; ++i) {
        if (fields_[i]->merge_eval(data[p]->fields[i]) != 0) rc = ACE_ERROR("merge_eval", -1, -1);
        delete data[p]->fields[i];
      }
  }
  if (lost_set_.exchange(false)) rc = ACE_ERROR("heap->add(set, total)", -1, -1);
  if (counters_.walk && report_switch.load(std::memory_order_relaxed)) report_bounds();
  last_evaluation = counters_;
  return rc;
}

void DareEvaluate::finish_result(int dedup_min, int dedup_limit) {
  for (DareField* f : fields_)
    if (f->get_num_reevals() > 0)
      time_analysis_print(0, kTimeMessage, "Reevaluated %i times on field '%s'. %i cache misses.",
                          f->get_num_reevals(), f->get_session_name() ? f->get_session_name() : "",
                          f->get_num_misses());
  if (collect_) {
    for (int q = 255; q >= 0; --q) {
      auto& ids = collector_[q];
      if (ids.empty() || !result_->accept(q)) continue;
      std::sort(ids.begin(), ids.end());
      auto* copy = static_cast<uint32_t*>(
          result_->arena.arena.alloc(static_cast<int64_t>(ids.size() * sizeof(uint32_t))));
      std::memcpy(copy, ids.data(), ids.size() * sizeof(uint32_t));
      const std::string text = std::to_string(q);
      result_->add(q, new TeraCand(static_cast<int>(ids.size()), copy,
                                   result_->arena.arena.attach(text.c_str())));
    }
  }
  // A string added early at a lower quality than it reached later is dropped.
  if (dedup_) {
    result_->low_first();
    result_->allow(dedup_min, dedup_limit);
    // Refuses only a missing result.
    (void)result_->move_cands_from(result_, TeraMoveOrder::kListed, [this](int q, TeraCand* c) {
      auto it = dedup_->find(c->string ? c->string : "");
      return it != dedup_->end() && it->second == q ? q : kTeraMoveDrop;
    });
    // Visited newest first, each group came back reversed.
    reverse_candidates(result_);
  }
}

int DareEvaluate::prepare(int part, HitSlots* scratch, std::vector<HitList*>* lists,
                          HitList** context) {
  const uint32_t from = std::max<uint32_t>(boundaries_[part], 1);
  const uint32_t to = boundaries_[part + 1];
  status_[part] = static_cast<int>(from);
  auto empty = [&] {
    for (HitList* h : *lists) delete h;
    lists->clear();
    status_[part] = -1;
    return 0;
  };
  if (from >= to) return empty();
  AceAttach& arena = lists_->arena;
  // The part's range, restricted by the context, then by the filters.
  auto* range = arena.alloc_array<uint32_t>(2);
  range[0] = from;
  range[1] = to;
  DastInfoList& records = lists_->kept.emplace_back(2, range, true);
  bool restricted = false;
  if (context_) {
    if (records.intersect_with(*context_, &arena) != 0) return ACE_ERROR("intersect_with", -1, -1);
    if (records.is_empty()) return empty();
    restricted = true;
  }
  std::vector<DastInfoList*> kept{&records};
  Stats stats;
  for (int i = 0; i < num_fields_; ++i) {
    if (excluded_.test(i)) continue;
    DareField* f = fields_[i];
    // Each field has its FIELD slot (see init_slot above).
    if (is_filter(i) && f->get_best_quality() > 0 && taking_.test(i))
      (void)eval_.update_leaf(
          scratch->values(), f->logic_id,
          static_cast<Value>(f->get_weight()) * f->reshape(f->get_best_quality()));
    if (!taking_.test(i)) continue;
    DastInfoList* filter = nullptr;
    if (push_hitlist(lists, i, from, to, &filter, &stats) < 0) {
      for (HitList* h : *lists) delete h;
      lists->clear();
      return ACE_ERROR("push_hitlist", -1, -1);
    }
    if (filter) {
      if (filter->is_empty()) return empty();
      kept.push_back(filter);
      restricted = true;
    }
  }
  if (restricted) {
    DastInfoList& all = lists_->kept.emplace_back();
    if (all.intersect_lists(static_cast<int>(kept.size()), kept.data(), &arena) != 0)
      return ACE_ERROR("intersect_lists", -1, -1);
    if (all.is_empty()) return empty();
    HitList* ctx = HitList::make_context_list(&all);
    if (!ctx || ctx->set_view(from, to) == 0) {
      delete ctx;
      return empty();
    }
    status_[part] = static_cast<int>(ctx->pos);
    lists->push_back(ctx);
    *context = ctx;
  }
  hit_infos_ = stats.total;
  if (stats.lists > 0)
    time_analysis_print(0, kTimeMessage,
                        "Longest info list (global): %d, total list length: %d, average length: %d",
                        static_cast<int>(stats.longest), static_cast<int>(stats.total),
                        static_cast<int>(stats.total / stats.lists));
  else
    time_analysis_print(0, kTimeMessage, "No hit lists generated");
  return 0;
}

// A not-re-evaluated FILTER field is known only from its hits: the records it has none on can
// be left out of the walk altogether.
int DareEvaluate::push_hitlist(std::vector<HitList*>* lists, int field, uint32_t from, uint32_t to,
                               DastInfoList** filter, Stats* stats) {
  DareField* f = fields_[field];
  TeraScanGraph* graph = f->get_scan_graph();
  if (!graph || f->excluded) return 0;
  const DastBaseFieldRecall* bf = f->get_field();
  const bool filters = is_filter(field) && not_reeval_.test(field);
  AceAttach& arena = lists_->arena;
  if (filters) *filter = &lists_->kept.emplace_back(0, nullptr, false);
  int infos = 0, cands = 0, longest = 0;
  for (int n = 0; n < graph->get_num_nodes(); ++n)
    for (TeraScanGraph::Edge* e = graph->get_node(n)->edges; e; e = e->next) {
      if (!e->result) continue;
      if (filters && !(*filter)->is_unrestricted()) {
        const TeraCand* summary = e->result->get_summary_cand();
        const uint32_t* ids = nullptr;
        const int count = summary ? summary->get(&ids) : 0;
        DastInfoList hit(0, nullptr, false);
        if (count == 1 && ids[0] == 0) {
          hit.reset();  // every record
        } else if (count > 0) {
          DastInfoList* l = bf ? bf->get_info_list(summary, &arena) : nullptr;
          hit = l ? *l : DastInfoList(*summary);
        }
        if ((*filter)->union_with(hit, &arena) != 0) return ACE_ERROR("union_with", -1, -1);
      }
      for (const TeraCandGroup& g : e->result->group_list()) {
        Value v = static_cast<Value>(f->get_weight()) * f->reshape(g.qual);
        if (is_filter(field) && v <= 0) v = kNone;
        for (const TeraCand& c : g) {
          int count = 0;
          HitList* h = bf ? bf->create_hitlist(&count, &c, g.qual, static_cast<int>(v), 0,
                                               f->logic_id, -1, 0)
                          : DastBaseField::create_hitlist_static(
                                &count, &c, g.qual, static_cast<int>(v), 0, f->logic_id, -1, 0);
          if (!h) continue;
          if (h->set_view(from, to) == 0) {
            delete h;
            continue;
          }
          h->label = label_of(c);
          lists->push_back(h);
          infos += count;
          ++cands;
          longest = std::max(longest, count);
        }
      }
    }
  time_analysis_print(0, kTimeMessage, "'%s': Num Candidates = %d, Num Infos = %d",
                      f->get_session_name() ? f->get_session_name() : "", cands, infos);
  time_analysis_print(0, kTimeMessage, "Longest hit list is %d entries", longest);
  stats->lists += cands;
  stats->total += infos;
  stats->longest = std::max<int64_t>(stats->longest, longest);
  return infos;
}

int DareEvaluate::load_ahead(Part* part, const HitSlots* first) {
  constexpr int kSets = DareField::kLoadRecords;
  // The field each set re-evaluates first, -1 for none read ahead. Only the first: most sets
  // leave the walk after it.
  // The chain is walked once: its sets lie scattered over the heap's blocks, and a walk per
  // field missed the cache on every set again.
  std::array<int16_t, kSets> field;
  std::array<uint32_t, kSets> record;
  std::array<uint32_t, kSets> records;
  int sets = 0;
  for (const HitSlots* s = first; s && sets < kSets; s = s->next, ++sets) {
    field[sets] = -1;
    record[sets] = s->from;
    if (s->to - s->from != 1) continue;
    const int g = eval_.choose_reeval_field(s->values());
    const int f = g >= 0 ? field_of_logic_[g] : -1;
    if (f >= 0 && read_ahead_.test(f)) field[sets] = static_cast<int16_t>(f);
  }
  for (int k = 0; k < num_read_ahead_; ++k) {
    const int f = read_ahead_fields_[k];
    int n = 0;
    for (int i = 0; i < sets; ++i)
      if (field[i] == f) records[n++] = record[i];
    part->fields[f]->load_records(records.data(), n);
  }
  return sets;
}

void DareEvaluate::init_bounds() {
  bounds_.clear();
  // Only where the base values bound the fields and a better field never lowers the total: a
  // NOT turns a rising child into a falling total, the two-step PLUS update depends on the
  // order of the updates, and fields of empty queries are known only in a later pass.
  // Only while records are collected by quality: the collector sorts what it took, so which sets
  // were dropped on the way changes nothing of the answer. A result that takes strings keeps
  // its candidates in the order they were finished, which the heap's blocks shape: there the
  // walk stays exhaustive.
  if (!collect_bound_ || !falling_ || empty_query_.any() || eval_.two_step()) return;
  for (int s = 0; s < eval_.num_slots(); ++s)
    if (eval_.slot(s).type == DareLogicConfig::kNot) return;
  std::vector<Bound> out;
  std::vector<std::pair<int32_t, Value>> keys;  // the bound's quality, for the order
  bool tighter = false;
  for (int i = 0; i < num_fields_; ++i) {
    if (!taking_.test(i) || excluded_.test(i)) continue;
    DareField* f = fields_[i];
    const int s = eval_.slot_of(f->logic_id);
    if (s < 0 || eval_.slot(s).type != DareLogicConfig::kField) continue;
    const Value base = eval_.slot(s).base_value;
    const Value w = f->get_weight();
    if (not_reeval_.test(i)) {
      // Known from its hits alone: an unhit record gets the value at 0 or the empty quality.
      Value most = zero_value_[i];
      if (f->get_empty_conf() > 0) most = std::max(most, w * f->get_empty_conf());
      if (most > base) return;
    }
    // A value equal to the base is stored one above it.
    Value value = base + 1;
    const int q = f->get_unhit_quality();
    bool rising = true;
    for (int k = 0; k < 255 && rising; ++k) rising = f->reshape(k) <= f->reshape(k + 1);
    if (q >= 0 && rising && !not_reeval_.test(i)) {
      const Value v = w * std::max(f->reshape(q), 0);
      if (v < base) {
        value = v;
        tighter = true;
      }
    }
    out.push_back({f->logic_id, s, value});
    keys.emplace_back(f->logic_id, w > 0 ? value / w : value);
  }
  bounds_ = std::move(out);
  // The most selective field first, the one whose records without hit score lowest: on data
  // with common values the sets leave the walk soonest that way (measured on the linkage
  // benchmark: the highest bound first re-evaluates a sixth more). Without any such bound the
  // order stays.
  if (tighter) eval_.order_primary_by(keys);
}

DareEvaluate::Value DareEvaluate::bound_min() const {
  // At the result's top quality a set finished under its minimum ends the evaluation: leave
  // that to finish_interval, as the exhaustive walk does.
  const Value result = min_total_.load(std::memory_order_relaxed);
  if (result > static_cast<Value>(total_weight_) * 254) return std::numeric_limits<Value>::min();
  return std::max(
      result, static_cast<Value>(total_weight_) * collected_min_.load(std::memory_order_relaxed));
}

DareEvaluate::Value DareEvaluate::bounded_total(const Value* values, Value* scratch) const {
  std::memcpy(scratch, values, static_cast<size_t>(eval_.num_values()) * sizeof(Value));
  for (const Bound& b : bounds_)
    if (values[b.slot] == eval_.slot(b.slot).base_value) scratch[b.slot] = b.value;
  return eval_.total_from_leaves(scratch);
}

bool DareEvaluate::below_bound(Part* part, const Value* values) {
  if (bounds_.empty()) return false;
  const Value min = bound_min();
  // Where no unknown field is bounded under its base value the bounded total is at least the
  // set's own (the logic is monotone here): the stored total decides without walking the
  // logic again.
  bool lower = false;
  for (const Bound& b : bounds_)
    if (b.value < eval_.slot(b.slot).base_value && values[b.slot] == eval_.slot(b.slot).base_value)
      lower = true;
  if (!lower && eval_.get_total_value(values) >= min) return false;
  if (bounded_total(values, part->bound_scratch.data()) >= min) return false;
  ++part->counters.dropped;
  return true;
}

void DareEvaluate::give_back(Part* part, HitSlots* set) {
  const Value total = eval_.get_total_value(set->values());
  if (total < min_total_.load(std::memory_order_relaxed)) return;
  if (below_bound(part, set->values())) return;
  const int rc = parallel_ ? heap_->push_pending(set, total, &part->store)
                           : heap_->heap(0)->add(set, total, false);
  if (rc < 0) lost_set_.store(true, std::memory_order_relaxed);
}

int DareEvaluate::evaluate_intervals(Part* part, double seconds) {
  bool primary_only = total_weight_ > 0;
  for (int i = 0; i < num_fields_; ++i)
    if (taking_.test(i) && !excluded_.test(i) && !not_reeval_.test(i)) primary_only = false;
  std::vector<char> mem(static_cast<size_t>(heap_->set_size()));
  auto* scratch = reinterpret_cast<HitSlots*>(mem.data());
  eval_.init_slots(scratch->values());
  int64_t count = 0;
  bool walking = part->index == 0 && walk_chain_;
  if (walking) {
    part->chain = walk_chain_;
    walk_chain_ = nullptr;
  }
  auto out_of_time = [&] {
    if (seconds < 0 || timer_->get_sec() <= seconds) return false;
    AceReporter::use_default()->ev_wprintf(
        "Breaking evaluation of query. Time limit has been reached.");
    time_analysis_print(0, kTimeMessage, "Breaking evaluation (time limit reached)");
    return true;
  };
  std::array<HitSlots*, kBatch> batch;
  while (walking && batch_ && !part->stop) {
    int n = 0;
    for (; part->chain && n < kBatch; part->chain = part->chain->next) {
      if (walk_stops(part, part->chain)) {
        part->chain = nullptr;
        break;
      }
      batch[n++] = part->chain;
    }
    if (n == 0) break;
    score_batch(part, batch.data(), n);
    part->counters.batched += n;
    // The limit is looked at about as often as the walk one set at a time looks.
    const int64_t before = count;
    count += n;
    if (count / 1000 != before / 1000 && out_of_time()) {
      part->stop = true;
      break;
    }
  }
  if (walking && batch_) walking = false;
  while (!part->stop) {
    if (!part->chain) {
      Value total = 0;
      part->chain = heap_->take_best(parallel_, &total);
      if (!part->chain) break;
      part->loaded = 0;
      // Blocks come best first: once the result's rising minimum is above a block's total,
      // none of its sets can reach the result, and they are dropped without touching a record.
      recompute_min_total();
      if (total < min_total_.load(std::memory_order_relaxed)) {
        part->chain = nullptr;
        continue;
      }
      if (primary_only) {
        lock();
        // The group list may run either way round. A result never holds more than its limit
        // in whole groups of one quality each, so full (not over full) is the test.
        int low = -1;
        for (const TeraCandGroup& g : result_->group_list())
          if (g.cands && (low < 0 || g.qual < low)) low = g.qual;
        const bool enough = result_->get_num_cands() >= result_->num_cands && low >= 0 &&
                            total / total_weight_ < low;
        unlock();
        if (enough) {
          time_analysis_print(0, kTimeMessage,
                              "Breaking evaluation (enough candiates on primary only fields)");
          break;
        }
      }
    }
    HitSlots* set = part->chain;
    if (walking && walk_stops(part, set)) {
      part->chain = nullptr;
      walking = false;
      continue;
    }
    part->chain = set->next;
    // The chain's sets are taken one by one, their records scattered over the base: what the
    // next sets read is read for a batch of them at once, so that its misses overlap.
    if (part->loaded == 0) part->loaded = load_ahead(part, set);
    --part->loaded;
    if (++count % 1000 == 0 && out_of_time()) break;
    if (set->holds_no_record()) continue;
    int g = eval_.choose_reeval_field(set->values());
    if (g < 0 && empty_query_.any()) {
      g = eval_.get_next_sec_only(set->values());
      if (g == -1 && eval_.reset_secondary_only(set->values()))
        g = eval_.get_next_sec_only(set->values());
    }
    if (g < 0) {
      finish_interval(part, set);
      continue;
    }
    if (below_bound(part, set->values())) continue;
    if (set->to - set->from == 1)
      simple_reeval(part, set, g);
    else
      complex_reeval(part, set, g, scratch);
  }
  time_analysis_print(0, kTimeMessage, "Number of iterations: %i", static_cast<int>(count));
  lock();
  iterations_ += count;
  counters_.reevaluations += part->counters.reevaluations;
  counters_.dropped += part->counters.dropped;
  counters_.batched += part->counters.batched;
  unlock();
  return 0;
}

DareEvaluate::Value DareEvaluate::field_value(Part* part, int field, uint32_t record) {
  DareField* f = part->fields[field];
  ++part->counters.reevaluations;
  Value v;
  if (not_reeval_.test(field)) {
    v = zero_value_[field];
    // A blank value scores the field's empty quality, when it has one.
    if (f->get_empty_conf() > 0 && f->get_field()) {
      AceAttach arena;
      const char* s = f->get_field()->get_string_by_recordid(record, nullptr, nullptr, &arena, 1);
      if (s && !*s) v = static_cast<Value>(f->get_weight()) * f->get_empty_conf();
    }
  } else {
    v = f->reevaluate(record, cached_.test(field) ? 1 : 0);
  }
  if (v < 1 && is_filter(field)) v = kNone;
  return v;
}

int DareEvaluate::take_field(Part* part, HitSlots* set, int g) {
  Value* values = set->values();
  const Value v = field_value(part, field_of_logic_[g], set->from);
  (void)eval_.update_leaf(values, g, v);  // g: a FIELD slot the logic chose
  const Value base = eval_.slot(eval_.slot_of(g)).base_value;
  if (v < base / 2 && !in_place_) {
    give_back(part, set);
    return kLeft;
  }
  // Where the heap would drop it; with bounds that only fall, as soon as it cannot make it
  // (a field that comes back at its base value is stored one above it: a unit per field).
  if (in_place_) {
    const Value total = eval_.get_total_value(values);
    const Value min = min_total_.load(std::memory_order_relaxed);
    if (v < base / 2 ? total < min : falling_ && total + 2 * num_fields_ < min) return kLeft;
  }
  const int next = eval_.choose_reeval_field(values);
  return next >= 0 && below_bound(part, values) ? kLeft : next;
}

void DareEvaluate::simple_reeval(Part* part, HitSlots* set, int g) {
  while (g >= 0) g = take_field(part, set, g);
  if (g == kLeft) return;
  secondary_pass(part, set);
  finish_interval(part, set);
}

void DareEvaluate::score_batch(Part* part, HitSlots* const* sets, int n) {
  static_assert(kBatch <= DareField::kLoadRecords, "a field reads a batch's records at once");
  // The sets still in the walk, each with the field it reads next.
  std::array<HitSlots*, kBatch> alive;
  std::array<int, kBatch> next;
  int m = 0;
  for (int i = 0; i < n && !part->stop; ++i) {
    HitSlots* set = sets[i];
    if (set->holds_no_record()) continue;
    const int g = eval_.choose_reeval_field(set->values());
    if (g < 0) {
      finish_interval(part, set);
    } else if (!below_bound(part, set->values())) {
      alive[m] = set;
      next[m++] = g;
    }
  }
  // A set's next field is the first of the primary order it does not know: one pass over
  // that order reads every field of a set in the order `simple_reeval` reads them.
  std::array<HitSlots*, kBatch> reading;
  std::array<uint32_t, kBatch> records;
  for (int g : eval_.primary_order()) {
    if (g < 0 || m == 0 || part->stop) break;
    int k = 0, kept = 0;
    for (int i = 0; i < m; ++i)
      if (next[i] == g)
        reading[k++] = alive[i];
      else
        alive[kept] = alive[i], next[kept++] = next[i];
    m = kept;
    if (k == 0) continue;
    std::sort(reading.begin(), reading.begin() + k,
              [](const HitSlots* a, const HitSlots* b) { return a->from < b->from; });
    const int f = field_of_logic_[g];
    if (read_ahead_.test(f)) {
      for (int i = 0; i < k; ++i) records[i] = reading[i]->from;
      part->fields[f]->load_records(records.data(), k);
    }
    for (int i = 0; i < k && !part->stop; ++i) {
      const int after = take_field(part, reading[i], g);
      if (after == -1) {
        secondary_pass(part, reading[i]);
        finish_interval(part, reading[i]);
      } else if (after >= 0) {
        alive[m] = reading[i];
        next[m++] = after;
      }
    }
  }
  // Every set reads its next field after the one it read: none is left but after a stop.
  for (int i = 0; i < m && !part->stop; ++i) simple_reeval(part, alive[i], next[i]);
}

void DareEvaluate::secondary_pass(Part* part, HitSlots* set) {
  if (!empty_query_.any()) return;
  Value* values = set->values();
  eval_.reset_secondary_only(values);
  for (int g; (g = eval_.get_next_sec_only(values)) >= 0;) {
    const int f = field_of_logic_[g];
    // Without the cached-only restriction: these fields are known only this way.
    Value v = not_reeval_.test(f) ? zero_value_[f] : part->fields[f]->reevaluate(set->from, 0);
    if (v < 1 && is_filter(f)) v = kNone;
    (void)eval_.update_leaf(values, g, v);  // g: a FIELD slot the logic chose
  }
}

void DareEvaluate::complex_reeval(Part* part, HitSlots* set, int g, HitSlots* scratch) {
  recompute_min_total();
  const int f = field_of_logic_[g];
  const int64_t size = heap_->set_size();
  if (!part->fields[f]->get_field() || !interval_.test(f)) {
    for (uint32_t r = set->from; r < set->to && !part->stop; ++r) {
      std::memcpy(scratch, set, static_cast<size_t>(size));
      scratch->from = r;
      scratch->to = r + 1;
      (void)eval_.update_leaf(scratch->values(), g, field_value(part, f, r));  // a FIELD slot
      const Value base = eval_.slot(eval_.slot_of(g)).base_value;
      if (eval_.get_val_by_logic_id(scratch->values(), g) < base / 2) {
        give_back(part, scratch);
        continue;
      }
      int next = eval_.choose_reeval_field(scratch->values());
      if (next < 0) {
        secondary_pass(part, scratch);
        finish_interval(part, scratch);
      } else {
        simple_reeval(part, scratch, next);
      }
    }
    return;
  }
  DareField* field = part->fields[f];
  for (uint32_t r = set->from; r < set->to;) {
    int64_t end = field->update_string_cache(r, 1);
    uint32_t e = end <= r ? r + 1 : static_cast<uint32_t>(std::min<int64_t>(end, set->to));
    std::memcpy(scratch, set, static_cast<size_t>(size));
    scratch->from = r;
    scratch->to = e;
    (void)eval_.update_leaf(scratch->values(), g, field_value(part, f, r));  // a FIELD slot
    give_back(part, scratch);
    r = e;
  }
}

// The result takes the collected qualities best first, one candidate each: the best N of them
// (N its number of candidates) that reach the best less MAX_DIST. A record under the N-th best
// quality collected so far, or under the best less MAX_DIST, is never taken.
void DareEvaluate::raise_collected_min() {
  int first = -1, count = 0, nth = -1;
  for (int x = 255; x >= 0 && nth < 0; --x)
    if (!collector_[x].empty()) {
      if (first < 0) first = x;
      if (++count >= result_->num_cands) nth = x;
    }
  const int min = std::max(first - result_->max_dist, nth);
  if (min > collected_min_.load(std::memory_order_relaxed))
    collected_min_.store(min, std::memory_order_relaxed);
}

void DareEvaluate::finish_interval(Part* part, HitSlots* set) {
  const int q = quality_of(eval_.get_total_value(set->values()));
  const int min = result_min();
  if (q < min) {
    if (min > 254) {
      time_analysis_print(0, kTimeMessage,
                          "Breaking evaluation (minimum value in finish_interval)");
      part->stop = true;
    }
    return;
  }
  if (q < collected_min_.load(std::memory_order_relaxed)) return;
  // Records that show the same strings in every display field are one value: the first of
  // them stands for the run. Where the display fields' runs end at different records, every
  // record is its own. A common run that ends inside the range starts the next run there.
  // A one-record set adds its record whatever the runs are: no strings are decoded for it.
  for (uint32_t r = set->from; r < set->to && !part->stop;) {
    if (abstraction_ || set->to - set->from == 1) {
      add_record(part, r++, q);
      continue;
    }
    int64_t common = -1;
    bool one = true;
    for (int i = 0; i < num_fields_ && one; ++i) {
      if (!display_.test(i)) continue;
      const int64_t end = part->fields[i]->update_string_cache(r, 1);
      if (common < 0)
        common = end;
      else if (end != common)
        one = false;
    }
    if (!one) {
      for (; r < set->to && !part->stop; ++r) add_record(part, r, q);
      break;
    }
    add_record(part, r, q);
    if (common < 0 || common >= set->to) break;
    r = common <= r ? r + 1 : static_cast<uint32_t>(common);
  }
  if (q == 255 && collect_ && AceTracer::load(collector_breaks)) {
    lock();
    const bool enough =
        collector_[255].size() > static_cast<size_t>(std::max(result_->biggest_group, 0));
    unlock();
    if (enough) {
      time_analysis_print(0, kTimeMessage, "Breaking evaluation (collector has enough)");
      part->stop = true;
    }
  }
}

void DareEvaluate::add_record(Part* part, uint32_t record, int q) {
  if (collect_) {
    lock();
    collector_[q].push_back(record);
    if (collect_bound_ && collector_[q].size() == 1) raise_collected_min();
    unlock();
    return;
  }
  std::string text;
  AceAttach scratch;
  for (int i = 0; i < num_fields_; ++i) {
    if (i) text += ';';
    if (!strings_ || !display_.test(i)) continue;
    const char* s = part->fields[i]->get_entry(record, &scratch, nullptr, nullptr);
    if (s) text += s;
  }
  lock();
  if (result_->accept(q)) {
    bool add = true;
    if (dedup_) {
      auto it = dedup_->find(text);
      if (it != dedup_->end() && it->second >= q)
        add = false;
      else
        (*dedup_)[text] = q;
    }
    if (add) result_->add(q, new TeraCand(record, result_->arena.arena.attach(text.c_str())));
    if (result_->min_value >= 256) {
      time_analysis_print(0, kTimeMessage, "Breaking evaluation (minimum value in add_record)");
      part->stop = true;
    }
  }
  unlock();
}

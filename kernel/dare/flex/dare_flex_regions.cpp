// Region detection for free-form queries longer than one run can hold, and the evaluation of the
// detected regions one by one or side by side, their results merged into the main result.
#include <algorithm>
#include <memory>
#include <queue>
#include <string>
#include <vector>

#include "kernel/ace/ace_alloc.h"
#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/ace/ace_time_analysis.h"
#include "kernel/ace/ace_tracer.h"
#include "kernel/dare/flex/dare_flex_eval.h"
#include "kernel/dare/model/dare_part_tasks.h"
#include "kernel/dast/frame/dast_parallel.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/scan/tera_scan_graph.h"

namespace {

AceReporter* out_of(AceReporter* rep) {
  return rep ? rep : AceReporter::use_default();
}

// Best score on top; of equal scores the earlier, then the shorter region, so that the order
// of acceptance does not depend on the heap's history.
struct RegionOrder {
  // True means that `a` pops later. At equal scores 4..9 loses to 2..7 for its later start, and
  // 2..9 loses to 2..7 for its length.
  bool operator()(const DareFlexRegion& a, const DareFlexRegion& b) const {
    if (a.score != b.score) return a.score < b.score;
    if (a.from != b.from) return a.from > b.from;
    return a.to > b.to;
  }
};

constexpr int kColumns = 64;

}  // namespace

// Adds up, over the outputs, the best quality that a part of the region (`to` inclusive) reaches
// in the output's field. Qualities 5, 0, 7 for one output and 0, 3, 0 for another give 7 + 3 = 10
// and set both bits. A score of 0 or more counts as already computed, so code that moves the
// bounds must reset it to -1, as `separate` does.
int DareFlexEval::calculate_region(DareFlexRegion* region, int* const* quals) const {
  if (region->score >= 0) return region->score;
  int score = 0;
  uint64_t mask = 0;
  for (int o = 0; o < num_outputs_; ++o) {
    const int f = outputs_[static_cast<size_t>(o)].get_base_field_id();
    int best = 0;
    for (int p = region->from; p <= region->to; ++p) best = std::max(best, quals[p][f]);
    score += best;
    if (best) mask |= DareFlexEvalConfig::bit(f);
  }
  region->score = score;
  region->hit_mask = mask;
  return score;
}

// Scores windows of parts, then accepts the best ones greedily so that no two share a part before
// padding. Returns how many regions it appended to `list`, whose nodes the caller must delete, or
// -1 when an input cannot fill the matrix.
int DareFlexEval::detect_region(DareFlexRegion** list, AceReporter* rep) const {
  TimerScope scope("DETECT_REGION");
  ACE_TRACE(max_size, "MAX_REGION_SIZE");
  ACE_TRACE(padding, "REGION_PADDING");
  ACE_TRACE(max_regions, "FED_MAX_REGION");
  ACE_TRACE(print_regions, "PRINT_FLEX_REGIONS");
  // Local to this detection: a configuration never leaks into later ones through the traces.
  const DareFlexRegionLimits limits = DareFlexRegionLimits::of(
      AceTracer::load(max_size), AceTracer::load(padding), AceTracer::load(max_regions),
      config_of_ ? config_of_->numRegions : 0);
  const int n = config_.numQueryParts;
  if (n <= 0) return 0;
  std::vector<int> cells(static_cast<size_t>(n) * kColumns, 0);
  std::vector<int*> quals(static_cast<size_t>(n));
  // Rows point into one zeroed block, so a field without a hit at a part reads as 0, and `cells`
  // must not be resized while `quals` is in use.
  for (int p = 0; p < n; ++p) quals[static_cast<size_t>(p)] = cells.data() + p * kColumns;
  for (int i = 0; i < num_inputs_; ++i)
    if (inputs_[static_cast<size_t>(i)].calculate_quals_matrix(quals.data(), rep) < 0)
      return ACE_ERROR("inputFields[i].calculate_quals_matrix(quals, rep)", -1, -1);
  if (AceTracer::load(print_regions)) {
    for (int p = 0; p < n; ++p) {
      std::string row;
      char cell[24];
      for (int o = 0; o < num_outputs_; ++o) {
        std::snprintf(
            cell, sizeof cell, " %10i",
            quals[static_cast<size_t>(p)][outputs_[static_cast<size_t>(o)].get_base_field_id()]);
        row += cell;
      }
      AceReporter::use_default()->ev_iprintf("[REGION] quals(%3i) |%s|", p, row.c_str());
    }
  }
  std::priority_queue<DareFlexRegion, std::vector<DareFlexRegion>, RegionOrder> heap;
  for (int k = 0; k < n; ++k) {
    // Windows span at least three parts and at most `max_size`: with a limit of 20, start 0 tries
    // the ends 2 to 19.
    for (int m = k + 2; m < n && m - k + 1 <= limits.max_size; ++m) {
      DareFlexRegion r(k, m, -1, 0);
      if (calculate_region(&r, quals.data()) > 0 && config_.check_filters(r.hit_mask)) heap.push(r);
    }
  }
  std::vector<bool> used(static_cast<size_t>(n), false);
  // `*list` has to be null or a valid chain on entry; new regions go behind its last node, in
  // order of acceptance.
  DareFlexRegion** tail = list;
  while (*tail) tail = &(*tail)->next;
  int count = 0;
  while (!heap.empty() && (limits.regions < 0 || count < limits.regions)) {
    DareFlexRegion r = heap.top();
    heap.pop();
    // Parts may have been used since this region was pushed. After 4..9 is accepted, a popped
    // 8..14 loses parts 8 and 9, is scored again as 10..14 and goes back to compete at that score.
    // Each return makes the region shorter, so the loop ends.
    const int cut = r.separate(used);
    // Either all its parts were used, or a used part lies between free ones. It can be dropped, as
    // free stretches of three or more parts were tried as windows of their own.
    if (r.empty()) continue;
    if (cut) {
      if (calculate_region(&r, quals.data()) > 0) heap.push(r);
      continue;
    }
    if (AceTracer::load(print_regions)) {
      AceReporter* out = AceReporter::use_default();
      out->ev_iprintf("Found a region from %i to %i with quality %i and flags 0x%llX", r.from, r.to,
                      r.score, static_cast<unsigned long long>(r.hit_mask));
      AceAttach scratch;
      std::string text;
      std::vector<std::string> words;
      for (int p = r.from; p <= r.to; ++p) {
        const char* w = nullptr;
        for (int i = 0; i < num_inputs_ && !w; ++i) {
          const DareFlexInputField& in = inputs_[static_cast<size_t>(i)];
          if (p >= in.get_first_part() && p < in.get_first_part() + in.get_num_parts())
            w = in.get_query_word(p, p + 1, &scratch);
        }
        words.emplace_back(w ? w : "");
        if (p > r.from) text += ' ';
        text += words.back();
      }
      out->ev_iprintf("Query string over the region: %s", text.c_str());
      for (int p = r.from; p <= r.to; ++p) {
        long long sum = 0;
        for (int f = 0; f < kColumns; ++f) sum += quals[static_cast<size_t>(p)][f];
        out->ev_iprintf("Query Part (%i) with quality %lld: %s", p, sum,
                        words[static_cast<size_t>(p - r.from)].c_str());
      }
    }
    // Marked before padding, so padding parts stay free for other regions and padded regions may
    // overlap. With padding 2 in a long query, 10..14 marks five parts, widens to 8..16, and `to`
    // then becomes the exclusive 17.
    for (int p = r.from; p <= r.to; ++p) used[static_cast<size_t>(p)] = true;
    r.add_padding(limits.padding, n);
    r.to += 1;
    *tail = new DareFlexRegion(&r);
    tail = &(*tail)->next;
    ++count;
  }
  return count;
}

// Cuts the per-part vectors of a clone down to one accepted region (`to` exclusive), so part 0 of
// the clone is part `from` of the query. The evaluator's own configuration stays as it is.
DareFlexEvalConfig* DareFlexEval::region_config(const DareFlexRegion* region) const {
  DareFlexEvalConfig* c = config_.clone();
  const int from = std::clamp(region->from, 0, config_.numQueryParts);
  const int to = std::clamp(region->to, from, config_.numQueryParts);
  auto narrow = [&](std::vector<int>* v) {
    const int size = static_cast<int>(v->size());
    std::vector<int> kept;
    // A vector shorter than the query is filled up with 0, so both end with `to - from` entries:
    // 62 values cut to parts 60 to 65 give two values and four zeros.
    for (int p = from; p < to; ++p) kept.push_back(p < size ? (*v)[static_cast<size_t>(p)] : 0);
    *v = std::move(kept);
  };
  narrow(&c->partLengths);
  narrow(&c->potentials);
  c->numQueryParts = to - from;
  return c;
}

namespace {

// The evaluation of one long query region by region over the evaluator's configuration.
class FlexRegionEval {
 public:
  FlexRegionEval(DareFlexEval* eval, TeraResult* result) : eval_(eval), result_(result) {}
  // The list belongs to this object. The `DareFlexData` objects that are given its nodes live only
  // inside the methods below, so they are gone first.
  ~FlexRegionEval() {
    while (regions_) {
      DareFlexRegion* next = regions_->next;
      delete regions_;
      regions_ = next;
    }
  }

  int evaluate(AceReporter* rep) {
    const int parts = eval_->num_query_parts();
    if (parts <= DareFlexEval::kMaxParts) {
      time_analysis_print(
          0, kTimeMessage,
          "Query is short enough to handle it without region detection. Has only %d "
          "parts",
          parts);
      DareFlexData data(nullptr, eval_->share_config(), result_);
      if (eval_->evaluate(&data, rep) < 0)
        return ACE_ERROR("flexEval->evaluate(&flex_data, rep)", -1, -1);
      eval_->merge_back_caches(data.caches.data(), data.num_caches());
      return 0;
    }
    num_regions_ = eval_->detect_region(&regions_, rep);
    if (num_regions_ < 0)
      return ACE_ERROR("numRegions = flexEval->detect_region(&regionList, rep)", -1, -1);
    if (num_regions_ == 0) return 0;
    time_analysis_print(0, kTimeMessage, "Found %d regions that will now be evaluated",
                        num_regions_);
    if (num_regions_ > 1 && DastParallelResource::get_flex_region_parallel() != 0)
      return evaluate_parallel();
    int i = 0;
    for (const DareFlexRegion* r = regions_; r; r = r->next, ++i) {
      time_analysis_print(
          0, kTimeMessage,
          i == 0 ? "Evaluate first region from %d to %d" : "Evaluate region from %d to %d", r->from,
          r->to);
      // Later regions get a result of their own, merged after their evaluation. It is declared
      // before `data`, which is given a pointer to it, and so is destroyed after it.
      std::unique_ptr<TeraResult> own;
      if (i > 0) own = std::make_unique<TeraResult>(result_->query_string, *result_);
      DareFlexData data(r, eval_->region_config(r), i == 0 ? result_ : own.get());
      if (eval_->evaluate(&data, rep) < 0)
        return ACE_ERROR(
            i == 0 ? "flexEval->evaluate(&flex_data, rep)" : "flexEval->evaluate(&fdata, rep)", -1,
            -1);
      eval_->merge_back_caches(data.caches.data(), data.num_caches());
      if (own) merge_result(own.get());
    }
    return 0;
  }

 private:
  // Every region on its own thread with its own configuration clone, data and result (the
  // first region writes the main result, which nothing else touches before the merge).
  int evaluate_parallel() {
    std::vector<std::unique_ptr<TeraResult>> own;
    std::vector<std::unique_ptr<DareFlexData>> data;
    // All results and data are built before a task starts, since `result_` must not be read here
    // while the first region writes it. `data` is empty only for the first region, so `own` has
    // one entry fewer.
    for (const DareFlexRegion* r = regions_; r; r = r->next) {
      TeraResult* target = result_;
      if (!data.empty()) {
        own.push_back(std::make_unique<TeraResult>(result_->query_string, *result_));
        target = own.back().get();
      }
      data.push_back(std::make_unique<DareFlexData>(r, eval_->region_config(r), target));
    }
    std::vector<int> rc;
    const int all = dare_run_part_tasks(
        static_cast<int>(data.size()),
        [&](int i) {
          return eval_->evaluate(data[static_cast<size_t>(i)].get(), AceReporter::null());
        },
        &rc);
    ace_release_thread_local_mem();
    // On failure neither results nor caches are merged; what the first region wrote stays in
    // `result_`.
    if (all < 0) return ACE_ERROR("collect_rc[i].get()", -1, -1);
    // Merging waits for all tasks and follows the list, so the order in which threads finish has
    // no influence. The caches also have to wait, as merging them back needs the outputs to
    // itself.
    for (auto& r : own) merge_result(r.get());
    for (auto& d : data) eval_->merge_back_caches(d->caches.data(), d->num_caches());
    return 0;
  }

  void merge_result(TeraResult* region_result) {
    // Both refuse only a missing result.
    if (eval_->collection_mode())
      (void)result_->merge_quality_cands(region_result);
    else
      (void)result_->dedup_merge(region_result);
  }

  DareFlexEval* eval_;
  TeraResult* result_;
  DareFlexRegion* regions_ = nullptr;
  int num_regions_ = -1;
};

}  // namespace

int DareFlexEval::evaluate_region(TeraResult* result, AceReporter* rep) {
  TimerScope scope("EVALUATE_REGION_DETECT");
  FlexRegionEval regions(this, result);
  return regions.evaluate(out_of(rep));
}

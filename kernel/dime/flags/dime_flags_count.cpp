#include "kernel/dime/flags/dime_flags_count.h"

#include <algorithm>
#include <bit>
#include <memory>
#include <typeinfo>
#include <unordered_map>
#include <utility>

#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/ace/ace_time_analysis.h"
#include "kernel/dime/flags/dime_flags_method.h"

namespace {

// The primary worker's entry counts; a plain dense table is read in place.
class EntryCounts {
 public:
  explicit EntryCounts(FullCountWorker* primary)
      : primary_(primary), dense_(dynamic_cast<DenseCountWorker*>(primary)) {
    // Only the plain tables' slots are the counts; a subclass may keep other values there.
    if (dense_ && typeid(*primary) != typeid(DenseIncrementCountWorker) &&
        typeid(*primary) != typeid(DenseAddCountWorker))
      dense_ = nullptr;
    if (dense_) {
      slots_ = dense_->counts.data();
      size_ = static_cast<uint32_t>(dense_->counts.size());
    }
  }
  // The count of an entry; 0 for a disabled or uncounted one.
  int of(uint32_t e) const {
    if (dense_) return e < size_ && slots_[e] > 0 ? slots_[e] : 0;
    if (!primary_ || primary_->is_disabled(static_cast<int>(e))) return 0;
    return std::max(primary_->get_count(e), 0);
  }

 private:
  FullCountWorker* primary_;
  DenseCountWorker* dense_;
  const int32_t* slots_ = nullptr;
  uint32_t size_ = 0;
};

}  // namespace

// --- Workers ------------------------------------------------------------------------------------

FlagsCountWorker::FlagsCountWorker(DimeFlagsMethod* method, bool filtered,
                                   std::vector<int32_t> filter)
    : method_(method), counter_(new DenseAddCountWorker(nullptr)), filtered_(filtered),
      filter_(std::move(filter)) {
  wrapped_.reset(counter_);
  std::sort(filter_.begin(), filter_.end());
  filter_.erase(std::unique(filter_.begin(), filter_.end()), filter_.end());
}

const char* FlagsCountWorker::get_string(int value, AceAttach* arena) {
  return value < 0 ? nullptr : method_->get_item(static_cast<uint32_t>(value), arena);
}

int FlagsCountWorker::count_items() {
  TimerScope scope("FLAGS_COUNT");
  // No items: the worker's own table, fresh and empty, counts none.
  (void)counter_->init(method_->get_num_items());
  const EntryCounts counts(primary_.get());
  const bool instant = method_->instant_active();
  const auto [first_instant, end_instant] = method_->instant_entries();
  std::vector<int> flags;
  std::vector<uint32_t> added;
  auto count_flags = [&](const FlagsDomain& dom, uint32_t c, int64_t sum) {
    dom.flags_of(c, &flags, dom.offset);
    const int weight = static_cast<int>(std::min<int64_t>(sum, 0x7FFFFFFF));
    for (int f : flags) {
      if (filtered_ && !std::binary_search(filter_.begin(), filter_.end(), f)) continue;
      counter_->count(0, static_cast<uint32_t>(f), weight);
    }
  };
  // A small context: its entries' combinations summed, instead of a walk over every list.
  std::vector<std::pair<uint32_t, int>> context;
  const uint32_t static_end = instant ? std::min(method_->num_combinations(), first_instant)
                                      : method_->num_combinations();
  const uint64_t every = static_cast<uint64_t>(static_end) + (end_instant - first_instant);
  bool small = true;
  for (uint32_t e = 1; e < static_end && small; ++e)
    if (const int c = counts.of(e); c > 0) {
      context.emplace_back(e, c);
      small = context.size() * 16 < every;
    }
  for (uint32_t e = first_instant; e < end_instant && small; ++e)
    if (const int c = counts.of(e); c > 0) {
      context.emplace_back(e, c);
      small = context.size() * 16 < every;
    }
  if (small) {
    std::vector<std::pair<uint32_t, int64_t>> sums;
    std::vector<uint64_t> touched;
    for (int d = 0; d < method_->num_domains(); ++d) {
      const FlagsDomain& dom = *method_->domain(d);
      sums.clear();
      for (const auto& [e, c] : context) {
        const uint32_t combination = method_->combination_in(d, e);
        if (combination != AceIdMap::kNone) sums.emplace_back(combination, c);
      }
      std::sort(sums.begin(), sums.end());
      size_t kept = 0;
      for (size_t i = 0; i < sums.size(); ++i) {
        if (kept > 0 && sums[kept - 1].first == sums[i].first)
          sums[kept - 1].second += sums[i].second;
        else
          sums[kept++] = sums[i];
      }
      sums.resize(kept);
      // Added combinations by their rows; static ones by whichever reads fewer words: each
      // combination's flags, or the flag columns masked by the combinations touched.
      const uint32_t C = static_cast<uint32_t>(dom.combination_count);
      const auto split = std::lower_bound(sums.begin(), sums.end(), std::make_pair(C, int64_t{0}));
      for (auto it = split; it != sums.end(); ++it) count_flags(dom, it->first, it->second);
      const size_t statics = static_cast<size_t>(split - sums.begin());
      const size_t words = (C + 63) / 64;
      if (!dom.bitCount || statics * static_cast<size_t>(dom.value_count) <
                               words * static_cast<size_t>(dom.value_count) / 4 + statics) {
        for (auto it = sums.begin(); it != split; ++it) count_flags(dom, it->first, it->second);
        continue;
      }
      touched.assign(words, 0);
      for (auto it = sums.begin(); it != split; ++it)
        touched[it->first / 64] |= uint64_t{1} << (it->first % 64);
      for (int j = 0; j < dom.value_count; ++j) {
        const int f = dom.offset + j;
        if (filtered_ && !std::binary_search(filter_.begin(), filter_.end(), f)) continue;
        const uint64_t* column = dom.bitCount->value_array(j);
        if (!column) continue;
        int64_t sum = 0;
        for (size_t w = 0; w < words; ++w)
          for (uint64_t x = column[w] & touched[w]; x; x &= x - 1) {
            const uint32_t combination = static_cast<uint32_t>(w * 64) + static_cast<uint32_t>(std::countr_zero(x));
            sum += std::lower_bound(sums.begin(), split, std::make_pair(combination, int64_t{0}))->second;
          }
        if (sum > 0)
          counter_->count(0, static_cast<uint32_t>(f), static_cast<int>(std::min<int64_t>(sum, 0x7FFFFFFF)));
      }
    }
    return 0;
  }
  for (int d = 0; d < method_->num_domains(); ++d) {
    const FlagsDomain& dom = *method_->domain(d);
    const uint32_t rows = instant && dom.ext ? dom.ext->bits().visible_rows() : 0;
    const uint32_t total = static_cast<uint32_t>(dom.combination_count) + rows;
    for (uint32_t c = 0; c < total; ++c) {
      // The combination's entries weigh once; its flags then take the sum.
      int64_t sum = 0;
      if (c < static_cast<uint32_t>(dom.combination_count) && dom.infoHandle) {
        const AceIdMap::Ids ids = dom.infoHandle->get(c);
        for (int i = 0; i < ids.count; ++i) sum += counts.of(ids.ids[i]);
      }
      if (instant && dom.ext && dom.ext->entries_of(c, &added) > 0)
        for (uint32_t e : added)
          if (e >= first_instant && e < end_instant) sum += counts.of(e);
      if (sum > 0) count_flags(dom, c, sum);
    }
  }
  return 0;
}

FlagsCrossCountWorker::FlagsCrossCountWorker(DimeFlagsMethod* method, const char* query)
    : method_(method), query_(query ? query : ""), counter_(new DenseAddCountWorker(nullptr)) {
  wrapped_.reset(counter_);
}

const char* FlagsCrossCountWorker::get_string(int value, AceAttach* arena) {
  return value < 0 ? nullptr : method_->get_item(static_cast<uint32_t>(value), arena);
}

int FlagsCrossCountWorker::count_items() {
  // No items: the worker's own table, fresh and empty, counts none.
  (void)counter_->init(method_->get_num_items());
  return method_->cross_count(query_.c_str(), primary_.get(), counter_);
}

FlagsDecomposeCountWorker::FlagsDecomposeCountWorker(DimeFlagsMethod* method) : method_(method) {}

int FlagsDecomposeCountWorker::count(uint32_t record, uint32_t entry, int weight) {
  if (!wrapped_) return 0;
  const std::vector<int32_t> flags = method_->get_flags(entry, 0, method_->num_domains() - 1, nullptr);
  for (int32_t f : flags) wrapped_->count(record, static_cast<uint32_t>(f), weight);
  return static_cast<int>(flags.size());
}

int FlagsDecomposeCountWorker::get_size() const {
  return method_->get_num_items();
}

const char* FlagsDecomposeCountWorker::get_string(int value, AceAttach* arena) {
  return value < 0 ? nullptr : method_->get_item(static_cast<uint32_t>(value), arena);
}

// --- Method hooks -------------------------------------------------------------------------------

MethodCountWorker* DimeFlagsMethod::create_method_count_worker(const char* query,
                                                               DastOptions::Call call, bool dedup) {
  if (dedup) return new FlagsDecomposeCountWorker(this);
  switch (call) {
    case DastOptions::EMPTY:
      return new FlagsCountWorker(this, false, {});
    case DastOptions::DETECT0:
      return new FlagsCrossCountWorker(this, query);
    case DastOptions::EXACT:
    case DastOptions::COMPLETE:
    case DastOptions::APPROX:
    case DastOptions::DETECT:
    case DastOptions::DETECT1:
    case DastOptions::DETECT2:
    case DastOptions::DETECT3:
    case DastOptions::DETECT4:
    case DastOptions::DETECT5:
    case DastOptions::DETECT6:
    case DastOptions::DETECT7:
    case DastOptions::DETECT8:
    case DastOptions::DETECT9: {
      std::vector<int32_t> filter;
      bool any = false;
      if (query && *query) {
        FlagsDecomposeRecall parser(this, true, false);
        if (parser.decompose_string(query, AceReporter::null()) >= 0)
          if (std::unique_ptr<FlagsRecall> q = parser.take_result())
            for (const auto& l : q->labels) {
              if (l->values.empty()) continue;
              any = true;
              // A numeric label stands by its first bit flag; a negated value names no flag.
              if (l->numeric_index >= 0) {
                if (l->values[0]->flag > 0) filter.push_back(l->values[0]->flag);
                continue;
              }
              for (const auto& v : l->values)
                if (v->flag >= 0) filter.push_back(v->flag);
            }
      }
      return new FlagsCountWorker(this, any, std::move(filter));
    }
    default:
      return nullptr;
  }
}

namespace {

// One named query label of a cross count: its flags in one domain, the positions selected, and
// per combination the positions of the label's flags that the combination carries.
struct CrossLabel {
  int domain = 0;
  int32_t first = 0;  // flag id of position 0
  std::vector<int> selection;
  std::vector<uint32_t> start;  // per combination, into `hits`; one more at the end
  std::vector<uint16_t> hits;
  std::vector<uint8_t> passes;  // per combination; `none_passes` for an entry without one
  bool none_passes = true;
};

}  // namespace

int DimeFlagsMethod::cross_count(const char* query, FullCountWorker* primary,
                                 FullCountWorker* counter) const {
  TimerScope scope("FLAGS_CROSS_COUNT");
  std::vector<CrossLabel> labels;
  {
    TimerScope prepare("PREPARE");
    FlagsDecomposeRecall parser(this, false, false);
    if (parser.decompose_string(query ? query : "", AceReporter::null()) < 0) return -1;
    std::unique_ptr<FlagsRecall> q = parser.take_result();
    if (!q || q->labels.empty()) return 0;
    for (const auto& ql : q->labels) {
      if (ql->numeric_index >= 0 || !ql->has_name) continue;
      const int l = find_label(ql->name.c_str());
      if (l < 0) continue;
      const int32_t first = labelOffset[l], end = labelOffset[l + 1];
      if (first >= end || end - first > 65535) continue;
      const int d = domain_of(first);
      const FlagsDomain& dom = *flagDomains[static_cast<size_t>(d)];
      if (first < dom.offset || end > dom.offset + dom.value_count) continue;
      CrossLabel cl;
      cl.domain = d;
      cl.first = first;
      for (const auto& v : ql->values)
        if (v->flag >= first && v->flag < end) cl.selection.push_back(v->flag - first);
      std::sort(cl.selection.begin(), cl.selection.end());
      cl.selection.erase(std::unique(cl.selection.begin(), cl.selection.end()), cl.selection.end());
      cl.none_passes = cl.selection.empty();
      // The label's hits of every combination, once.
      const uint32_t rows = dom.instant && dom.ext ? dom.ext->bits().visible_rows() : 0;
      const uint32_t total = static_cast<uint32_t>(dom.combination_count) + rows;
      cl.start.reserve(total + 1);
      cl.passes.reserve(total);
      for (uint32_t c = 0; c < total; ++c) {
        cl.start.push_back(static_cast<uint32_t>(cl.hits.size()));
        bool pass = cl.selection.empty();
        size_t s = 0;
        for (int32_t p = 0; p < end - first; ++p) {
          if (!dom.carries(c, first - dom.offset + p)) continue;
          cl.hits.push_back(static_cast<uint16_t>(p));
          while (s < cl.selection.size() && cl.selection[s] < p) ++s;
          if (s < cl.selection.size() && cl.selection[s] == p) pass = true;
        }
        cl.passes.push_back(pass);
      }
      cl.start.push_back(static_cast<uint32_t>(cl.hits.size()));
      labels.push_back(std::move(cl));
    }
  }
  if (labels.empty()) return 0;
  TimerScope perform("PERFORM_CROSS_COUNT");
  const EntryCounts counts(primary);
  const size_t n = labels.size();
  std::vector<uint32_t> combis(n);
  const auto [first_instant, end_instant] = instant_entries();
  // Record ids start at 1 and base id 0 is the empty value: entry 0 holds nothing to count.
  const uint32_t static_end =
      instant_active() ? std::min(numCombinations, first_instant) : numCombinations;
  // Entry -> combination of every domain the labels use, read once from the entry lists: a
  // plain array is cheaper than the packed reverse map for a walk over every entry.
  std::vector<int> slot(n);
  std::vector<std::vector<uint32_t>> combination_of;
  {
    std::vector<int> domain_slot(flagDomains.size(), -1);
    for (size_t i = 0; i < n; ++i) {
      int& ds = domain_slot[static_cast<size_t>(labels[i].domain)];
      if (ds < 0) {
        ds = static_cast<int>(combination_of.size());
        combination_of.emplace_back(static_end, AceIdMap::kNone);
        const FlagsDomain& dom = *flagDomains[static_cast<size_t>(labels[i].domain)];
        auto& map = combination_of.back();
        for (int c = 0; c < dom.combination_count && dom.infoHandle; ++c) {
          const AceIdMap::Ids ids = dom.infoHandle->get(static_cast<uint32_t>(c));
          for (int k = 0; k < ids.count; ++k)
            if (ids.ids[k] < static_end) map[ids.ids[k]] = static_cast<uint32_t>(c);
        }
      }
      slot[i] = ds;
    }
  }
  auto test = [&](uint32_t e) {
    const int c = counts.of(e);
    if (c <= 0) return;
    int failing = -1;
    for (size_t i = 0; i < n; ++i) {
      const CrossLabel& cl = labels[i];
      const bool pass = combis[i] == AceIdMap::kNone ? cl.none_passes : cl.passes[combis[i]] != 0;
      if (pass) continue;
      if (failing >= 0) return;  // a second failing label: the entry counts nowhere
      failing = static_cast<int>(i);
    }
    for (size_t i = 0; i < n; ++i) {
      if (failing >= 0 && static_cast<int>(i) != failing) continue;
      const CrossLabel& cl = labels[i];
      if (combis[i] == AceIdMap::kNone) continue;
      for (uint32_t h = cl.start[combis[i]]; h < cl.start[combis[i] + 1]; ++h)
        counter->count(0, static_cast<uint32_t>(cl.first + cl.hits[h]), c);
    }
  };
  for (uint32_t e = 1; e < static_end; ++e) {
    if (counts.of(e) <= 0) continue;
    for (size_t i = 0; i < n; ++i) combis[i] = combination_of[static_cast<size_t>(slot[i])][e];
    test(e);
  }
  for (uint32_t e = first_instant; e < end_instant; ++e) {
    for (size_t i = 0; i < n; ++i) {
      const uint32_t c = combination_in(labels[i].domain, e);
      combis[i] = c != AceIdMap::kNone && c + 1 < labels[i].start.size() ? c : AceIdMap::kNone;
    }
    test(e);
  }
  return static_cast<int>(n);
}

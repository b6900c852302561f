/*
 * Turns counts per entry into counts per flag and chooses the worker for each kind of counting
 * call. In every domain an entry maps to at most one combination, the set of that domain's flags
 * it carries, so the work runs from entry to combination to flag. The two bulk workers reset their
 * own table, read the primary worker through EntryCounts and add weights under flag ids, while the
 * decomposing worker splits one record's entry at a time. Built entries are handled before instant
 * ones, and added combinations are numbered on from the domain's static ones.
 */
#include "kernel/dime/flags/dime_flags_count.h"

#include <algorithm>
#include <bit>
#include <memory>
#include <typeinfo>
#include <unordered_map>
#include <utility>

#include "kernel/ace/ace_bits.h"
#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/ace/ace_time_analysis.h"
#include "kernel/dime/flags/dime_flags_extension.h"
#include "kernel/dime/flags/dime_flags_method.h"

namespace {

// The primary worker's entry counts; a plain dense table is read in place.
class EntryCounts {
 public:
  // A null primary is accepted: the cast then yields null as well, and every entry reads as 0.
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
    // The bound check lets callers ask for entries past the end of the table. Negative slots read
    // as 0, as they do on the virtual path below.
    if (dense_) return e < size_ && slots_[e] > 0 ? slots_[e] : 0;
    if (!primary_ || primary_->is_disabled(static_cast<int>(e))) return 0;
    return std::max(primary_->get_count(e), 0);
  }

 private:
  FullCountWorker* primary_;
  DenseCountWorker* dense_;
  // Points into the primary worker's own vector, so that table must not be resized or freed while
  // this object is in use.
  const int32_t* slots_ = nullptr;
  uint32_t size_ = 0;
};

}  // namespace

// --- Workers ------------------------------------------------------------------------------------

FlagsCountWorker::FlagsCountWorker(DimeFlagsMethod* method, bool filtered,
                                   std::vector<int32_t> filter)
    : method_(method),
      counter_(new DenseAddCountWorker(nullptr)),
      filtered_(filtered),
      filter_(std::move(filter)) {
  // The wrapper owns the table from here on; counter_ stays as a plain typed pointer to the same
  // object.
  wrapped_.reset(counter_);
  // The flag tests are binary searches, so the filter must stay ascending. A flag named twice is
  // kept once: {7, 3, 7} becomes {3, 7}.
  std::sort(filter_.begin(), filter_.end());
  filter_.erase(std::unique(filter_.begin(), filter_.end()), filter_.end());
}

const char* FlagsCountWorker::get_string(int value, AceAttach* arena) {
  return value < 0 ? nullptr : method_->get_item(static_cast<uint32_t>(value), arena);
}

// There are two ways to the same sums. The counted entries are collected first; if they are few,
// only their combinations are looked up, otherwise every combination is visited and the counts of
// its entries are added. Without a primary worker all counts are 0 and the table stays empty.
int FlagsCountWorker::count_items() {
  TimerScope scope("FLAGS_COUNT");
  // No items: the worker's own table, fresh and empty, counts none.
  (void)counter_->init(method_->get_num_items());
  const EntryCounts counts(primary_.get());
  const bool instant = method_->instant_active();
  const auto [first_instant, end_instant] = method_->instant_entries();
  std::vector<int> flags;
  std::vector<uint32_t> added;
  // Adds one combination's sum to each flag it carries. The sum is kept in 64 bits because many
  // int counts can exceed an int, and it is clamped here because the counter takes an int weight.
  // Flag ids start at the domain's offset, the same numbering the filter uses.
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
  // While instant update is on, ids from first_instant upward belong to the second scan, so the
  // static range stops there and no entry is taken twice.
  const uint32_t static_end =
      instant ? std::min(method_->num_combinations(), first_instant) : method_->num_combinations();
  const uint64_t every = static_cast<uint64_t>(static_end) + (end_instant - first_instant);
  bool small = true;
  for (uint32_t e = 1; e < static_end && small; ++e)
    if (const int c = counts.of(e); c > 0) {
      context.emplace_back(e, c);
      // Small means that fewer than one entry in 16 is counted. With 1600 entries, 99 counted ones
      // still qualify (1584 < 1600); the hundredth ends both scans, and the partial list is
      // dropped in favour of the full walk.
      small = context.size() * 16 < every;
    }
  for (uint32_t e = first_instant; e < end_instant && small; ++e)
    if (const int c = counts.of(e); c > 0) {
      context.emplace_back(e, c);
      small = context.size() * 16 < every;
    }
  // A context without counted entries also takes this branch and adds nothing.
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
      // Sorting brings entries of the same combination together, and the loop then merges them in
      // place: (3,2), (3,5), (7,1) becomes (3,7), (7,1). Each combination is thus expanded into
      // flags only once.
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
      // Static ids lie below C and added ones start at C. Every sum is positive, so the probe (C,
      // 0) sorts before any real pair of combination C.
      const auto split = std::lower_bound(sums.begin(), sums.end(), std::make_pair(C, int64_t{0}));
      for (auto it = split; it != sums.end(); ++it) count_flags(dom, it->first, it->second);
      const size_t statics = static_cast<size_t>(split - sums.begin());
      const size_t words = (C + 63) / 64;
      // With C = 6400 there are 100 words per column. For 40 flags the right side is 1000 +
      // statics, so 25 touched combinations go row by row (1000 < 1025) and 26 go by column (1040
      // is not below 1026). Without bit columns the rows are the only way.
      if (!dom.bitCount || statics * static_cast<size_t>(dom.value_count) <
                               words * static_cast<size_t>(dom.value_count) / 4 + statics) {
        for (auto it = sums.begin(); it != split; ++it) count_flags(dom, it->first, it->second);
        continue;
      }
      // One bit per touched static combination, laid out like the columns: combination 70 is bit 6
      // of word 1.
      touched.assign(words, 0);
      for (auto it = sums.begin(); it != split; ++it)
        touched[it->first / 64] |= uint64_t{1} << (it->first % 64);
      for (int j = 0; j < dom.value_count; ++j) {
        const int f = dom.offset + j;
        // Testing the filter before the column is read spares the whole scan for flags that are
        // not wanted.
        if (filtered_ && !std::binary_search(filter_.begin(), filter_.end(), f)) continue;
        const uint64_t* column = dom.bitCount->value_array(j);
        if (!column) continue;
        int64_t sum = 0;
        // Each round takes the lowest set bit and clears it with x &= x - 1; bit 6 of word 1 gives
        // back 64 + 6 = 70. A bit survives the mask only if its combination is among the static
        // sums, so the search always finds its exact pair and never stops at split.
        for (size_t w = 0; w < words; ++w)
          for (uint64_t x = column[w] & touched[w]; x; x &= x - 1) {
            const uint32_t combination =
                static_cast<uint32_t>(w * 64) + static_cast<uint32_t>(std::countr_zero(x));
            sum += std::lower_bound(sums.begin(), split, std::make_pair(combination, int64_t{0}))
                       ->second;
          }
        if (sum > 0)
          counter_->count(0, static_cast<uint32_t>(f),
                          static_cast<int>(std::min<int64_t>(sum, 0x7FFFFFFF)));
      }
    }
    return 0;
  }
  // The full walk, for a context that is not small. It starts from the combinations, so its cost
  // follows the length of the entry lists and not the number of counted entries.
  for (int d = 0; d < method_->num_domains(); ++d) {
    const FlagsDomain& dom = *method_->domain(d);
    // Only rows visible in the extension are walked, and none while instant update is off. With
    // 100 static combinations and 3 visible rows, c runs from 0 to 102.
    const uint32_t rows = instant && dom.ext ? dom.ext->bits().visible_rows() : 0;
    const uint32_t total = static_cast<uint32_t>(dom.combination_count) + rows;
    for (uint32_t c = 0; c < total; ++c) {
      // The combination's entries weigh once; its flags then take the sum.
      int64_t sum = 0;
      if (c < static_cast<uint32_t>(dom.combination_count) && dom.infoHandle) {
        const AceIdMap::Ids ids = dom.infoHandle->get(c);
        for (int i = 0; i < ids.count; ++i) sum += counts.of(ids.ids[i]);
      }
      // An added entry may carry a static combination, so the extension is asked for every id and
      // not just for those past combination_count. The range test keeps out entries that are not
      // in the current instant range.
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
  // As in the plain count worker, ownership goes to the wrapper and counter_ only refers to the
  // table.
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

// Splits the entry over all domains and forwards each flag under the same record and weight, so
// the wrapped worker can tell which records it has already seen for a flag. Without a wrapped
// worker nothing is counted and the result is 0.
int FlagsDecomposeCountWorker::count(uint32_t record, uint32_t entry, int weight) {
  if (!wrapped_) return 0;
  const std::vector<int32_t> flags =
      method_->get_flags(entry, 0, method_->num_domains() - 1, nullptr);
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
  // Distinct counting takes precedence over the call type, and the query is not looked at.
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
        // If the query does not parse, any stays false and the worker counts every flag, as it
        // does for an empty query.
        if (parser.decompose_string(query, AceReporter::null()) >= 0)
          if (std::unique_ptr<FlagsRecall> q = parser.take_result())
            for (const auto& l : q->labels) {
              if (l->values.empty()) continue;
              // Set before it is known whether a value names a flag. A query whose values are all
              // negated therefore gives a filtered worker with an empty filter, which counts
              // nothing.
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

// --- Cross counting ---------------------------------------------------------------------------

FlagsCrossCountIterator::FlagsCrossCountIterator(const FlagsDomain* domain, int32_t first,
                                                 int32_t end, std::vector<int> selection,
                                                 FullCountWorker* counter)
    : domain_(domain),
      first_(first),
      selection_(std::move(selection)),
      counter_(counter),
      combinations_(domain->entry_combinations()) {
  // The columns once: every entry reads the same few.
  for (int32_t f = first; f < end; ++f)
    columns_.push_back(domain->bitCount ? domain->bitCount->value_array(f - domain->offset)
                                        : nullptr);
  // One memo word per static combination, all unknown at first. The size matters too:
  // set_combination compares against it to tell a static combination from none.
  memo_.assign(static_cast<size_t>(std::max(domain->combination_count, 0)), kUnknown);
}

// Answers for the combination last selected, so kind_ and current_ must be set first. For
// combination 70 it reads bit 6 of word 1 in the position's column; a null column means the flag
// is not carried.
bool FlagsCrossCountIterator::carries(int position) const {
  if (kind_ == Kind::kStatic) {
    const uint64_t* column = columns_[static_cast<size_t>(position)];
    return column && (column[current_ >> 6] >> (current_ & 63) & 1);
  }
  if (kind_ == Kind::kRow)
    return ext_->bits().is_set(first_ - domain_->offset + position, current_);
  return false;
}

// Inverts the lists from combination to entries: if combination 2 lists entries 5 and 9, slots 5
// and 9 both hold 2. The first caller builds the array while concurrent callers wait in call_once,
// and later calls only read it. An empty span is a valid answer, because update treats an entry
// past the end as having no combination.
std::span<const uint32_t> FlagsDomain::entry_combinations() const {
  std::call_once(entry_combinations_once_, [this] {
    // As `combination_of` answers: nothing without the reverse map, and only combinations
    // below the count. One pass over the lists in key order, each entry written once.
    const AceIdMap* lists = infoHandle.get();
    if (!lists || !lists->reverse_mapping || combination_count <= 0) return;
    entry_combinations_.assign(static_cast<size_t>(lists->maxValue) + 1, AceIdMap::kNone);
    for (uint32_t c = 0; c < static_cast<uint32_t>(combination_count); ++c) {
      const AceIdMap::Ids ids = lists->get(c);
      for (int i = 0; i < ids.count; ++i)
        if (ids.ids[i] <= lists->maxValue) entry_combinations_[ids.ids[i]] = c;
    }
  });
  return entry_combinations_;
}

bool FlagsCrossCountIterator::update(uint32_t entry) {
  // The leader must already have been updated for this same entry; its stored combination is used
  // without any check that the entries match.
  if (leader_) return set_combination(leader_->lookedUp_);
  lookedUp_ = entry < combinations_.size() ? combinations_[entry] : AceIdMap::kNone;
  return set_combination(lookedUp_);
}

// A follower never writes lookedUp_, so an iterator that follows another cannot lead: its
// followers would read an old value. When the candidate is refused, this iterator does its own
// lookup.
void FlagsCrossCountIterator::share_lookup(const FlagsCrossCountIterator* leader) {
  leader_ =
      leader && leader != this && leader->domain_ == domain_ && !leader->leader_ ? leader : nullptr;
}

bool FlagsCrossCountIterator::set_combination(uint32_t combination) {
  // An entry without a combination here has no hits, so the label passes only if nothing is
  // selected.
  if (combination >= memo_.size()) {  // none, or past the static ones
    kind_ = Kind::kNone;
    passes_ = selection_.empty();
    return passes_;
  }
  // Both fields have to be set before learn runs, since it reads the bits through carries.
  kind_ = Kind::kStatic;
  current_ = combination;
  uint32_t memo = memo_[combination];
  if (memo == kUnknown) memo = learn(combination);
  passes_ = (memo & 1) != 0;
  return passes_;
}

// With hits at positions 1 and 4 and the pool at size 10, it appends 2, 1, 4 and stores the memo
// word 20, or 21 if the label passes. The memo holds an index and not a pointer, so it stays valid
// when the pool grows.
uint32_t FlagsCrossCountIterator::learn(uint32_t combination) {
  // First seen: its hit count and its hits, kept for every later entry.
  const uint32_t at = static_cast<uint32_t>(pool_.size());
  pool_.push_back(0);
  bool pass = selection_.empty();
  size_t k = 0;
  // Positions and selection both ascend, so one forward pass over the selection is enough to find
  // a selected hit.
  for (int p = 0; p < num_flags(); ++p) {
    if (!carries(p)) continue;
    pool_.push_back(static_cast<uint32_t>(p));
    while (k < selection_.size() && selection_[k] < p) ++k;
    if (k < selection_.size() && selection_[k] == p) pass = true;
  }
  pool_[at] = static_cast<uint32_t>(pool_.size() - at - 1);
  return memo_[combination] = at << 1 | (pass ? 1u : 0u);
}

// Rows are not memoised: the selection is tested here bit by bit until one matches, and the hits
// are read again when they are counted. A null extension or a row beyond the visible ones acts
// like an entry without a combination.
bool FlagsCrossCountIterator::set_row(FlagsDomainExt* ext, uint32_t row) {
  if (!ext || row >= ext->bits().visible_rows()) {
    kind_ = Kind::kNone;
    passes_ = selection_.empty();
    return passes_;
  }
  kind_ = Kind::kRow;
  ext_ = ext;
  current_ = row;
  passes_ = selection_.empty();
  for (size_t i = 0; i < selection_.size() && !passes_; ++i) passes_ = carries(selection_[i]);
  return passes_;
}

// The returned reference is to a buffer that the next call overwrites.
const std::vector<int>& FlagsCrossCountIterator::hits() {
  hits_.clear();
  if (kind_ == Kind::kStatic) {
    const uint32_t at = memo_[current_] >> 1;
    hits_.assign(pool_.begin() + at + 1, pool_.begin() + at + 1 + pool_[at]);
  } else if (kind_ == Kind::kRow) {
    for (int p = 0; p < num_flags(); ++p)
      if (carries(p)) hits_.push_back(p);
  }
  return hits_;
}

void FlagsCrossCountIterator::count(int weight) {
  // Reads the learned hits straight from the pool, which spares the copy into hits_ for the common
  // static case.
  if (kind_ == Kind::kStatic) {
    const uint32_t at = memo_[current_] >> 1;
    const uint32_t* h = pool_.data() + at + 1;
    for (uint32_t i = 0; i < pool_[at]; ++i)
      counter_->count(0, static_cast<uint32_t>(first_) + h[i], weight);
    return;
  }
  for (int p : hits()) counter_->count(0, static_cast<uint32_t>(first_ + p), weight);
}

FlagsInstantCrossCountIterator::FlagsInstantCrossCountIterator(FlagsCrossCountIterator* iterator,
                                                               FlagsDomainExt* ext,
                                                               int static_combinations)
    : iterator_(iterator),
      ext_(ext),
      staticCombinations_(static_cast<uint32_t>(std::max(static_combinations, 0))) {}

// Ids below the static count go to the bit columns and the rest become rows: with 100 static
// combinations, id 103 is row 3. An entry unknown to the extension, or a domain without one,
// counts as having no combination.
bool FlagsInstantCrossCountIterator::update_combination(uint32_t entry) {
  const uint32_t c = ext_ ? ext_->combination_of(entry) : FlagsDomainExt::kNone;
  if (c == FlagsDomainExt::kNone) return iterator_->set_combination(AceIdMap::kNone);
  if (c < staticCombinations_) return iterator_->set_combination(c);
  return iterator_->set_row(ext_, c - staticCombinations_);
}

// Suppose the query selects colour=red and size=L. A blue L entry fails only colour, so it adds to
// colour=blue and to no size; a blue M entry fails both and adds nothing; a red L entry adds to
// both labels.
void cross_count_handler(uint32_t entry, int weight,
                         const std::vector<FlagsCrossCountIterator*>& iterators) {
  if (weight <= 0) return;
  int failing = -1;
  for (size_t i = 0; i < iterators.size(); ++i) {
    if (iterators[i]->update(entry)) continue;
    // Counting starts only after this loop, so leaving here has added nothing. Iterators not yet
    // updated are not read for this entry, and a leader always stands before its followers.
    if (failing >= 0) return;  // a second failing label: the entry counts nowhere
    failing = static_cast<int>(i);
  }
  if (failing >= 0) {
    iterators[static_cast<size_t>(failing)]->count(weight);
    return;
  }
  for (FlagsCrossCountIterator* it : iterators) it->count(weight);
}

// Applies the same rule as the static handler, but each iterator asks its own extension for the
// combination, so shared lookups play no part.
void cross_count_handler_instant(uint32_t entry, int weight,
                                 std::vector<FlagsInstantCrossCountIterator>& iterators) {
  if (weight <= 0) return;
  int failing = -1;
  for (size_t i = 0; i < iterators.size(); ++i) {
    if (iterators[i].update_combination(entry)) continue;
    if (failing >= 0) return;
    failing = static_cast<int>(i);
  }
  if (failing >= 0) {
    iterators[static_cast<size_t>(failing)].iterator()->count(weight);
    return;
  }
  for (auto& it : iterators) it.iterator()->count(weight);
}

// Returns null for an empty range or one that is not wholly inside this domain. Selected flags
// become positions within the label: with first = 20, flag 23 is position 3. Values outside the
// range are dropped, and a label left with no selection always passes.
std::unique_ptr<FlagsCrossCountIterator> FlagsDomain::create_cross_count_iterator(
    int32_t first, int32_t end, const FlagsLabel& label, FullCountWorker* counter) const {
  if (first >= end || first < offset || end > offset + value_count) return nullptr;
  std::vector<int> selection;
  for (const auto& v : label.values)
    if (v->flag >= first && v->flag < end) selection.push_back(v->flag - first);
  std::sort(selection.begin(), selection.end());
  selection.erase(std::unique(selection.begin(), selection.end()), selection.end());
  return std::make_unique<FlagsCrossCountIterator>(this, first, end, std::move(selection), counter);
}

// Builds one iterator per usable query label, then runs every entry through all of them, built
// entries first and instant ones after. The counter must already be sized for the method's flags,
// as the calling worker does.
int DimeFlagsMethod::cross_count(const char* query, FullCountWorker* primary,
                                 FullCountWorker* counter) const {
  TimerScope scope("FLAGS_CROSS_COUNT");
  std::vector<std::unique_ptr<FlagsCrossCountIterator>> owned;
  {
    TimerScope prepare("PREPARE");
    FlagsDecomposeRecall parser(this, false, false);
    if (parser.decompose_string(query ? query : "", AceReporter::null()) < 0) return -1;
    std::unique_ptr<FlagsRecall> q = parser.take_result();
    if (!q || q->labels.empty()) return 0;
    for (const auto& ql : q->labels) {
      // Numeric, unnamed and unknown labels are left out entirely: they neither receive counts nor
      // restrict the counts of other labels.
      if (ql->numeric_index >= 0 || !ql->has_name) continue;
      const int l = find_label(ql->name.c_str());
      if (l < 0) continue;
      const int32_t first = labelOffset[l], end = labelOffset[l + 1];
      if (first >= end) continue;
      const FlagsDomain& dom = *flagDomains[static_cast<size_t>(domain_of(first))];
      if (auto it = dom.create_cross_count_iterator(first, end, *ql, counter))
        owned.push_back(std::move(it));
    }
  }
  if (owned.empty()) return 0;
  TimerScope perform("PERFORM_CROSS_COUNT");
  const EntryCounts counts(primary);
  // Plain pointers in query order; owned keeps the iterators alive until the count is done.
  std::vector<FlagsCrossCountIterator*> iterators;
  for (const auto& it : owned) {
    // Labels of one domain look an entry's combination up once.
    for (FlagsCrossCountIterator* before : iterators)
      if (before->domain() == it->domain()) {
        // The search runs from the front, so the match is the first iterator of that domain, which
        // has no leader itself and is updated before this one.
        it->share_lookup(before);
        break;
      }
    iterators.push_back(it.get());
  }
  const auto [first_instant, end_instant] = instant_entries();
  // Record ids start at 1 and base id 0 is the empty value: entry 0 holds nothing to count.
  const uint32_t static_end =
      instant_active() ? std::min(numCombinations, first_instant) : numCombinations;
  for (uint32_t e = 1; e < static_end; ++e) cross_count_handler(e, counts.of(e), iterators);
  if (first_instant < end_instant) {
    // These wrap the same iterators, so instant hits land in the same counter, and combinations
    // learned from built entries are reused.
    std::vector<FlagsInstantCrossCountIterator> instant;
    for (FlagsCrossCountIterator* it : iterators)
      instant.emplace_back(it, it->domain()->ext.get(), it->domain()->combination_count);
    for (uint32_t e = first_instant; e < end_instant; ++e)
      cross_count_handler_instant(e, counts.of(e), instant);
  }
  return static_cast<int>(owned.size());
}

/*
 * Sweeps over records in ascending order and builds, for a record with single hits, an interval
 * that holds the winning hit per query part with its weight sums. Candidates become iterators in a
 * heap; open ranges live in a running state, and the first single hit at a record copies that
 * state into the record being built. Once the sweep moves past a record, its interval gets an
 * optimistic quality and is copied to the output heap if it reaches the minimum. Cached hits can
 * then be laid over an interval, and a stretch of parts can be scored separately. The sweep needs
 * init() first, then potentials and iterators, then collect_intervals().
 */
#include "kernel/tera/scan/tera_flexform_iterator.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_time_analysis.h"
#include "kernel/tera/result/tera_result_flags.h"
#include "kernel/tera/scan/tera_scan_graph.h"

namespace {

// Being the largest uint32_t, it sorts behind real records, so finished iterators sink in the heap
// and the sweep can stop as soon as this is the minimum.
constexpr uint32_t kNoRecord = 0xFFFFFFFFu;

// The index must lie in 0 .. 63, as a wider shift is undefined; callers check fields and parts
// before they get here.
inline uint64_t bit(int i) {
  return uint64_t{1} << i;
}

inline int cap255(int q) {
  return q > 255 ? 255 : q;
}

// A weight split over n parts: every other part gets W / n, the first the rest, so the shares
// add up to W.
struct Shares {
  Shares() = default;
  // The rounding loss goes to the first part: 10 over 3 parts gives other = 3 and first = 10 - 2 *
  // 3 = 4. n must not be 0.
  Shares(int whole, int n) : other(whole / n), first(whole - (n - 1) * (whole / n)) {}
  int other = 0;
  int first = 0;
};

// Whether a record list holds ranges: three or more values, the first 0.
bool is_range_list(int count, const uint32_t* ids) {
  // Three values are the least that can hold the leading 0 and one pair.
  return count >= 3 && ids && ids[0] == 0;
}

// A hit on one query part with its whole weights; the two record walks derive from it.
class OnePartIterator : public TeraFlexIterator {
 public:
  OnePartIterator(int match, int full, int part, int field, int dup)
      : match_(match), full_(full), part_(part), field_(field), dup_(dup) {
    // The full weight is 255 times a unit weight, so dividing by the unit brings the match back to
    // 0 .. 255: full 1020 and match 800 give unit 4 and quality 200. A full weight below 255 would
    // make the unit 0, hence the guard before the division.
    int unit = full / 255;
    quality_ = unit == 0 ? 0 : match / unit;
  }
  bool advance() override { return false; }
  int get_dup_id() const override { return dup_; }
  int get_quality() const override { return quality_; }
  int get_field_index() const override { return field_; }
  int get_weight() const override { return match_; }
  int get_query_index() const override { return part_; }
  int get_query_parts() const override { return 1; }
  int get_full_weight(int) const override { return full_; }
  int get_match_weight(int) const override { return match_; }
  int get_first_part() const override { return part_; }

 private:
  int match_, full_, part_, field_, dup_, quality_;
};

class TeraSingleFlexIterator final : public OnePartIterator {
 public:
  TeraSingleFlexIterator(const uint32_t* ids, int count, int match, int full, int part, int field,
                         int dup)
      : OnePartIterator(match, full, part, field, dup), ids_(ids), count_(count) {
    // An empty list starts out finished, so ids_ is not read when it is null.
    record_ = count_ > 0 ? ids_[0] : kNoRecord;
  }
  void promote() override {
    // The position stops at count_, so further calls after the end keep returning no record.
    if (pos_ < count_) ++pos_;
    record_ = pos_ < count_ ? ids_[pos_] : kNoRecord;
  }
  bool is_single() const override { return true; }
  bool is_active() const override { return false; }

 private:
  const uint32_t* ids_;
  int count_;
  int pos_ = 0;
};

// Walks (first, end) pairs in the order given. A pair is raised to start at the previous
// pair's end and skipped when that leaves it empty, so the records never go back: the sweep
// relies on every iterator moving forward.
class TeraIntervalFlexIterator final : public OnePartIterator {
 public:
  TeraIntervalFlexIterator(const uint32_t* pairs, int num_pairs, int match, int full, int part,
                           int field, int dup)
      : OnePartIterator(match, full, part, field, dup), pairs_(pairs), num_pairs_(num_pairs) {
    start_pair(0);
  }
  // A pair yields two stops, its start and then its end. Pairs (5, 9) and (7, 12) give 5, 9, 9, 12
  // and then no record, because the second pair is raised to start at 9.
  void promote() override {
    if (record_ == kNoRecord) return;
    if (!at_end_) {
      record_ = pending_end_;
      at_end_ = true;
      return;
    }
    uint32_t floor = record_;
    ++pos_;
    start_pair(floor);
  }
  bool is_single() const override { return false; }
  // True while the iterator stands on the end of a range, not while the range is open;
  // update_interval() closes the range on this value.
  bool is_active() const override { return at_end_ && record_ != kNoRecord; }

 private:
  // Finds the next pair that still has records at or above floor. The end is exclusive, so a pair
  // with end equal to first is empty and passed over.
  void start_pair(uint32_t floor) {
    at_end_ = false;
    for (; pos_ < num_pairs_; ++pos_) {
      uint32_t first = std::max(pairs_[2 * pos_], floor);
      uint32_t end = pairs_[2 * pos_ + 1];
      if (end > first) {
        record_ = first;
        pending_end_ = end;
        return;
      }
    }
    record_ = kNoRecord;
    pending_end_ = kNoRecord;
  }

  const uint32_t* pairs_;
  int num_pairs_;
  int pos_ = 0;
  uint32_t pending_end_ = kNoRecord;
  bool at_end_ = false;
};

// A hit over parts first .. end - 1 of a wrapped one-part iterator.
class TeraSpanningFlexIterator final : public TeraFlexIterator {
 public:
  // The wrapped iterator must sit on the first part of the span and carry the whole weights, which
  // are split into shares here. With full weight 1021 over two parts the first part gets 511 and
  // the other 510.
  TeraSpanningFlexIterator(TeraFlexIterator* inner, int end_part)
      : inner_(inner),
        first_(inner->get_query_index()),
        end_(end_part),
        current_(first_),
        full_(inner->get_full_weight(first_), end_part - first_),
        match_(inner->get_match_weight(first_), end_part - first_) {
    record_ = inner->record_key();
  }
  void promote() override {
    inner_->promote();
    // The key is copied after each move because the heap compares this outer object, not the
    // wrapped one.
    record_ = inner_->record_key();
  }
  // Steps through the parts for the loop in update(). After the last part it goes back to the
  // first, so the heap comparison, which reads get_query_index(), sees the same part before and
  // after a pass.
  bool advance() override {
    if (current_ + 1 < end_) {
      ++current_;
      return true;
    }
    current_ = first_;
    return false;
  }
  bool is_single() const override { return inner_->is_single(); }
  bool is_active() const override { return inner_->is_active(); }
  int get_dup_id() const override { return inner_->get_dup_id(); }
  int get_quality() const override { return inner_->get_quality(); }
  int get_field_index() const override { return inner_->get_field_index(); }
  // This is the weight of the whole hit, not the share of the current part, so a long hit competes
  // for a part with its full strength.
  int get_weight() const override { return inner_->get_weight(); }
  int get_query_index() const override { return current_; }
  int get_query_parts() const override { return end_ - first_; }
  int get_full_weight(int part) const override {
    return part == first_ ? full_.first : full_.other;
  }
  int get_match_weight(int part) const override {
    return part == first_ ? match_.first : match_.other;
  }
  int get_first_part() const override { return first_; }

 private:
  TeraFlexIterator* inner_;
  int first_, end_, current_;
  Shares full_, match_;
};

// A cached hit laid over an interval; it has no records.
class ReevalIterator : public TeraFlexIterator {
 public:
  // The entry's start counts from the beginning of the query and offset moves it to the interval's
  // numbering. Quality 200 with weight 3 gives match 600 and full 765; over two parts that is 300
  // and 300, and 383 and 382. A length of 0 is treated as one part, which keeps the split from
  // dividing by 0.
  ReevalIterator(const CacheEntry* entry, int field, int weight, int dup, int offset)
      : quality_(entry->quality),
        match_(weight * entry->quality),
        full_(255 * weight),
        part_(entry->start - offset),
        parts_(entry->length > 1 ? entry->length : 1),
        field_(field),
        dup_(dup),
        full_share_(full_, parts_),
        match_share_(match_, parts_) {}
  void promote() override {}
  bool advance() override { return false; }
  bool is_single() const override { return true; }
  bool is_active() const override { return false; }
  int get_dup_id() const override { return dup_; }
  int get_quality() const override { return quality_; }
  int get_field_index() const override { return field_; }
  int get_weight() const override { return match_; }
  int get_query_index() const override { return part_; }
  int get_query_parts() const override { return parts_; }
  int get_full_weight(int part) const override {
    return part == part_ ? full_share_.first : full_share_.other;
  }
  int get_match_weight(int part) const override {
    return part == part_ ? match_share_.first : match_share_.other;
  }
  int get_first_part() const override { return part_; }

 protected:
  // Members are initialized in declaration order, and the shares below are computed from full_,
  // match_ and parts_, so these must stay declared first.
  int quality_, match_, full_, part_, parts_, field_, dup_;
  Shares full_share_, match_share_;
};

// The same over several parts; one class serves both, the shares of one part being whole.
class SpanningReevalIterator final : public ReevalIterator {
 public:
  using ReevalIterator::ReevalIterator;
};

template <class T, class... A>
TeraFlexIterator* make(AceContainer* pool, A&&... args) {
  // The object lives in the pool's memory and nothing here runs its destructor, so types made this
  // way should not own other resources.
  void* memory = pool ? pool->get(sizeof(T)) : nullptr;
  if (!memory) return ACE_ERROR("pool->get(sizeof(T))", -1, nullptr);
  return new (memory) T(std::forward<A>(args)...);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Iterators

TeraFlexIterator* TeraFlexIterator::create_iterator(const TeraCand* cand, int match_weight,
                                                    int full_weight, int start_part, int end_part,
                                                    int field, int dup_id, int id,
                                                    AceContainer* pool) {
  if (!cand) return nullptr;
  const uint32_t* ids = nullptr;
  int count = cand->get(&ids);
  // A candidate without a record list still gets an iterator, one that starts out finished and
  // adds nothing to the sweep.
  if (!ids) count = 0;
  TeraFlexIterator* it;
  // For ranges the leading 0 is skipped and the rest is read as pairs: five values make (5 - 1) /
  // 2 = 2 pairs, and a leftover single value is ignored.
  if (is_range_list(count, ids))
    it = make<TeraIntervalFlexIterator>(pool, ids + 1, (count - 1) / 2, match_weight, full_weight,
                                        start_part, field, dup_id);
  else
    it = make<TeraSingleFlexIterator>(pool, ids, count, match_weight, full_weight, start_part,
                                      field, dup_id);
  // end_part is exclusive: parts 2 .. 3 stay a plain one-part iterator, while 2 .. 4 are wrapped
  // to cover parts 2 and 3. The id is set afterwards, since the outer iterator is the one that is
  // compared.
  if (it && start_part + 1 < end_part) it = make<TeraSpanningFlexIterator>(pool, it, end_part);
  if (it) it->id = id;
  return it;
}

TeraFlexIterator* TeraFlexIterator::create_reeval_iterator(const CacheEntry* entry, int field,
                                                           int weight, int dup_id, int offset,
                                                           AceContainer* pool) {
  if (!entry) return nullptr;
  if (entry->length > 1)
    return make<SpanningReevalIterator>(pool, entry, field, weight, dup_id, offset);
  return make<ReevalIterator>(pool, entry, field, weight, dup_id, offset);
}

// Orders the sweep. At the same record ranges come before singles, so the running state is up to
// date when the first single copies it. Heavier hits come next, which lets the first single to
// reach a part keep it and the heaviest of several duplicates win. The remaining keys, down to the
// id, only make ties repeatable.
int TeraFlexIterator::cmp(TeraFlexIterator* a, TeraFlexIterator* b) {
  uint32_t ra = a->record_key(), rb = b->record_key();
  if (ra != rb) return ra < rb ? -1 : 1;
  bool sa = a->is_single(), sb = b->is_single();
  if (sa != sb) return sa ? 1 : -1;
  int wa = a->get_weight(), wb = b->get_weight();
  if (wa != wb) return wa > wb ? -1 : 1;
  int na = a->get_query_parts(), nb = b->get_query_parts();
  if (na != nb) return na > nb ? -1 : 1;
  int pa = a->get_query_index(), pb = b->get_query_index();
  if (pa != pb) return pa < pb ? -1 : 1;
  int fa = a->get_field_index(), fb = b->get_field_index();
  if (fa != fb) return fa < fb ? -1 : 1;
  return a->id < b->id ? -1 : (a->id > b->id ? 1 : 0);
}

// ---------------------------------------------------------------------------------------------
// Intervals

int TeraFlexInterval::cmp(TeraFlexInterval* a, TeraFlexInterval* b) {
  // Larger potential sorts first, so the intervals that may still gain most are at the front;
  // after finalize() the potential is 0 and quality decides.
  if (a->potential != b->potential) return a->potential > b->potential ? -1 : 1;
  if (a->quality != b->quality) return a->quality > b->quality ? -1 : 1;
  if (a->match_sum != b->match_sum) return a->match_sum > b->match_sum ? -1 : 1;
  if (a->first_record != b->first_record) return a->first_record < b->first_record ? -1 : 1;
  if (a->parts != b->parts) return a->parts > b->parts ? -1 : 1;
  return 0;
}

bool TeraFlexInterval::holds_field(int field, int except) const {
  // Visits only the set bits, as m &= m - 1 clears the lowest one: parts 0b1010 looks at part 1,
  // then at part 3. The part given as except is left out, so a caller can ask whether a field
  // would survive losing it.
  for (uint64_t m = parts; m; m &= m - 1) {
    int p = __builtin_ctzll(m);
    if (p != except && slots[p] && slots[p]->get_field_index() == field) return true;
  }
  return false;
}

// The full share counts for both the query and the entry, as a hit covers some of each.
// remove_share() is the exact reverse and must get the same iterator and part.
void TeraFlexInterval::add_share(const TeraFlexIterator* it, int part) {
  int full = it->get_full_weight(part);
  query_sum += full;
  entry_sum += full;
  match_sum += it->get_match_weight(part);
}

void TeraFlexInterval::remove_share(const TeraFlexIterator* it, int part) {
  int full = it->get_full_weight(part);
  query_sum -= full;
  entry_sum -= full;
  match_sum -= it->get_match_weight(part);
}

// An entry is taken only if it lies within the interval's parts and no part it covers has a
// heavier hit. With weight 2 and quality 150 the value is 300: a hit of 300 gives way, one of 301
// blocks the entry.
bool TeraFlexInterval::accept_entry(const CacheEntry* entry, int weight, int offset) const {
  if (!entry || entry->start < offset) return false;
  int start = entry->start - offset;
  int end = start + entry->length;
  if (start > kMaxParts || end > kMaxParts) return false;
  int value = weight * entry->quality;
  for (int p = start; p < end; ++p)
    if (part_hit(p) && slots[p]->get_weight() > value) return false;
  return true;
}

// Puts a cached hit into the parts it covers. The shares of the hits it displaces are taken out
// part by part, then the new hit's whole weight is added once, which equals the sum of its shares
// when it fits entirely. Call accept_entry() first, as the weights are not compared here.
int TeraFlexInterval::apply_entry(const CacheEntry* entry, int field, const TeraFlexConfig* config,
                                  AceContainer* pool, int offset) {
  if (!entry || field < 0 || field >= TeraFlexConfig::kMaxFields) return -1;
  int w = tera_flex_weight(config, field);
  // Id 0 exempts a field from the duplicate check in setup_iterators(), so an additive field may
  // count several hits, while other fields share one id per field.
  int dup = config && config->get_field_additive(field) ? 0 : field + 1;
  TeraFlexIterator* it =
      TeraFlexIterator::create_reeval_iterator(entry, field, w, dup, offset, pool);
  if (!it) return ACE_ERROR("create_reeval_iterator(entry, field, w, dup, offset, pool)", -1, -1);
  int start = entry->start - offset;
  int end = std::min(start + entry->length, kMaxParts);
  for (int p = std::max(start, 0); p < end; ++p) {
    if (part_hit(p)) remove_share(slots[p], p);
    parts |= bit(p);
    slots[p] = it;
  }
  query_sum += 255 * w;
  entry_sum += 255 * w;
  match_sum += w * entry->quality;
  fields |= bit(field);
  return 0;
}

// Takes the entries greedily in list order, and an accepted entry changes what the next one has to
// beat. Since add_entry() prepends, the entry cached last is tried first. An entry that fails to
// apply is skipped and not counted.
int TeraFlexInterval::reevaluate(const CacheEntry* entries, int field, const TeraFlexConfig* config,
                                 AceContainer* pool, int offset) {
  int w = tera_flex_weight(config, field);
  int applied = 0;
  for (const CacheEntry* e = entries; e; e = e->next)
    if (accept_entry(e, w, offset) && apply_entry(e, field, config, pool, offset) == 0) ++applied;
  return applied;
}

// Counts a hit on a whole field without binding it to query parts: sums and field bit change, but
// no slot is set, so replace_query_part() cannot take it back.
void TeraFlexInterval::set_complete_quality(int q, int field, int weight) {
  query_sum += 255 * weight;
  entry_sum += 255 * weight;
  match_sum += q * weight;
  if (field >= 0 && field < 64) fields |= bit(field);
}

// Charges only missed parts that had a potential. Parts without one were already charged in
// running.query_sum by init_query_weight(), so adding them here would count them twice.
void TeraFlexInterval::add_missing_query_penalty(const int* def_weights, const int* potentials,
                                                 int num_parts) {
  for (int p = 0; p < num_parts && p < kMaxParts; ++p)
    if (potentials[p] > 0 && !part_hit(p)) query_sum += def_weights[p];
}

// A missing field in the mask always weighs on the entry side, but on the query side only if the
// configuration marks it as mandatory for the query.
void TeraFlexInterval::add_missing_fields_penalty(uint64_t mask, const int* mandatory_weights,
                                                  int num_fields, const TeraFlexConfig* config) {
  for (int f = 0; f < num_fields && f < 64; ++f) {
    if (!((mask >> f) & 1) || field_hit(f)) continue;
    entry_sum += mandatory_weights[f];
    if (config && config->get_query_mandatory(f)) query_sum += mandatory_weights[f];
  }
}

// Adds to the potential, so it has to run after estimate_quality(), which resets it.
void TeraFlexInterval::add_missing_fields_potential(uint64_t mask, const int* weights,
                                                    int num_fields) {
  for (int f = 0; f < num_fields && f < 64; ++f)
    if (((mask >> f) & 1) && !field_hit(f)) potential += weights[f];
}

// The potential is dropped because the sums are now taken as final; penalties and cached entries
// have to be added before this call.
void TeraFlexInterval::finalize(TeraEval::ModelFunc model) {
  potential = 0;
  quality = cap255(model(query_sum, match_sum, entry_sum));
}

// Computes the quality as if each part reached its potential. With potentials 600 and 400 and only
// part 0 hit at weight 450, the potential is 150 + 400 = 550, so match grows by 550 while query
// and entry grow by 400. The sums are changed in local copies, so the interval keeps its real
// ones.
int TeraFlexInterval::estimate_quality(int num_parts, const int* potentials,
                                       TeraEval::ModelFunc model) {
  potential = 0;
  int q = query_sum, m = match_sum, e = entry_sum;
  for (int p = 0; p < num_parts && p < kMaxParts; ++p) {
    int pot = potentials[p];
    if (pot <= 0) continue;
    if (part_hit(p)) {
      // A hit part already has its full weight in the query and entry sums, so only the match can
      // still grow.
      int d = pot - slots[p]->get_weight();
      if (d > 0) {
        potential += d;
        m += d;
      }
    } else {
      potential += pot;
      q += pot;
      m += pot;
      e += pot;
    }
  }
  quality = cap255(model(q, m, e));
  return quality;
}

// Only empties the part. The field bit stays, and the caller must put in a new hit or restore the
// default weight and field charge itself.
void TeraFlexInterval::replace_query_part(int part) {
  if (!part_hit(part)) return;
  remove_share(slots[part], part);
  slots[part] = nullptr;
  parts &= ~bit(part);
}

// Looks strictly after *pos, so a scan begins with -1. On false *pos is left as it was.
bool TeraFlexInterval::get_next_start(int* pos, int num_parts) const {
  int n = std::min(num_parts, kMaxParts);
  for (int p = *pos + 1; p < n; ++p)
    if (part_hit(p)) {
      *pos = p;
      return true;
    }
  return false;
}

// From a hit part the end moves on by one; from a gap it jumps behind the next run. With hits on
// parts 1 .. 3, starting at 0 gives 4, while starting at 1 gives 2, then 3, then 4. Ends are
// exclusive.
bool TeraFlexInterval::get_next_end(int* pos, int num_parts) const {
  int n = std::min(num_parts, kMaxParts);
  int p = *pos;
  if (p < 0 || p >= n) return false;
  if (part_hit(p)) {
    *pos = p + 1;
    return true;
  }
  while (p < n && !part_hit(p)) ++p;
  if (p >= n) return false;
  while (p < n && part_hit(p)) ++p;
  *pos = p;
  return true;
}

TeraCand* TeraFlexInterval::create_cand(TeraEntryString hook, TeraResult* result) const {
  if (!result) return nullptr;
  AceAttach* arena = &result->arena.arena;
  const char* text = hook ? hook(first_record, arena) : nullptr;
  if ((result->flags & TERA_RESULT_APPEND_QUERY) && result->query_string) {
    const char* shown = text ? text : kTeraUndefString;
    size_t a = std::strlen(shown), b = std::strlen(result->query_string);
    // The two extra bytes are for the separator and the terminator, which the second copy brings
    // along with its b + 1 bytes.
    char* joined = static_cast<char*>(arena->alloc(static_cast<int64_t>(a + b + 2)));
    std::memcpy(joined, shown, a);
    joined[a] = '|';
    std::memcpy(joined + a + 1, result->query_string, b + 1);
    text = joined;
  }
  // One record, or a range with no known end, is returned as its first record only. Other ranges
  // are written out record by record: first 5 and end 8 give 5, 6, 7, so the memory needed grows
  // with the range.
  if (end_record <= first_record + 1 || end_record == kNoRecord)
    return new TeraCand(first_record, text);
  uint32_t n = end_record - first_record;
  auto* ids = arena->alloc_array<uint32_t>(n);
  for (uint32_t i = 0; i < n; ++i) ids[i] = first_record + i;
  return new TeraCand(static_cast<int>(n), ids, text);
}

// Stores a copy, so the caller may pass a local interval. The slots are copied as pointers, so the
// iterators must outlive the stored interval.
int TeraFlexIntervalHeap::add_interval(const TeraFlexInterval* interval) {
  void* memory = pool.get(sizeof(TeraFlexInterval));
  if (!memory) return ACE_ERROR("pool.get(sizeof(TeraFlexInterval))", -1, -1);
  heap.insert(new (memory) TeraFlexInterval(*interval));
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Cache

int TeraFlexCache::init(int size, IdMapping map) {
  // size is the number of ids that can have entries; add_entry() refuses any id at or above it.
  if (size < 0) return ACE_ERROR("size >= 0", size, -1);
  lists_.assign(static_cast<size_t>(size), nullptr);
  mapping = std::move(map);
  return 0;
}

int TeraFlexCache::add_entry(uint32_t id, int start, int length, int quality) {
  if (id >= lists_.size()) return -1;
  // An entry keeps 16 bits of start, 8 of length and of quality: refuse what would wrap.
  if (start < 0 || start > 0xFFFF) return ACE_ERROR("0 <= start && start <= 0xFFFF", start, -1);
  if (length < 0 || length > 0xFF) return ACE_ERROR("0 <= len && len <= 0xFF", length, -1);
  if (quality < 0 || quality > 255) return ACE_ERROR("0 <= qual && qual <= 255", quality, -1);
  auto* e = static_cast<CacheEntry*>(arena_.alloc(sizeof(CacheEntry)));
  // Prepending keeps insertion constant in time and makes the list run from newest to oldest.
  e->next = lists_[id];
  e->start = static_cast<uint16_t>(start);
  e->length = static_cast<uint8_t>(length);
  e->quality = static_cast<uint8_t>(quality);
  lists_[id] = e;
  if (quality > max_quality) max_quality = quality;
  return 0;
}

// Adds one entry per listed record with the quality of its group. It stops at the first refused
// entry, and the entries added before that stay in the cache.
int TeraFlexCache::cache_cands(const TeraResult* result, int start, int len) {
  for (const TeraCandGroup& g : result->group_list())
    for (const TeraCand& c : g) {
      const uint32_t* infos = nullptr;
      int count = c.get(&infos);
      // Unresolved candidates name no records, "too many records" names none in particular.
      if (!infos || c.is_frequent() || is_range_list(count, infos)) continue;
      for (int i = 0; i < count; ++i)
        if (add_entry(infos[i], start, len, g.qual) < 0)
          return ACE_ERROR("add_entry(infos[i], start, len, qual)", -1, -1);
    }
  return 0;
}

// Caches the results on edges that belong to the given field. The node number is the start and the
// distance to the target the length, so an edge from node 2 to node 5 is stored as start 2, length
// 3.
int TeraFlexCache::cache_graph(const TeraScanGraph* graph, int field) {
  if (!graph || graph->get_num_nodes() < 2) return 0;
  for (int i = 0; i + 1 < graph->get_num_nodes(); ++i)
    for (const TeraScanGraph::Edge* e = graph->get_node(i)->edges; e; e = e->next) {
      if (e->origin_id != field || !e->result) continue;
      if (cache_cands(e->result, i, e->target - i) < 0)
        return ACE_ERROR("cache_cands(e->result, i, e->target - i)", -1, -1);
    }
  return 0;
}

int TeraFlexCache::cache_result(const TeraResult* result, int start, int end) {
  if (!result) return 0;
  return cache_cands(result, start, end - start);
}

// An id outside the table gives null, which reevaluate() reads as an empty list.
const CacheEntry* TeraFlexCache::get_cached_entries(uint32_t record) const {
  uint32_t id = get_field_id(record);
  return id < lists_.size() ? lists_[id] : nullptr;
}

// ---------------------------------------------------------------------------------------------
// Detection of stretches

void DetectParameters::add_iterator(const TeraFlexIterator* it) {
  int first = it->get_first_part();
  // Parts outside the stretch are clipped, and a hit already in a slot is overwritten.
  for (int p = std::max(first, start); p < first + it->get_query_parts() && p < end; ++p)
    slots[p] = it;
}

void DetectParameters::remove_iterator(int dup_id) {
  for (int p = start; p < end; ++p)
    if (slots[p] && slots[p]->get_dup_id() == dup_id) slots[p] = nullptr;
}

// Keeps the longest hit per duplicate id. If a one-part hit with id 3 sits on part 2 and a
// two-part hit with id 3 follows on parts 4 and 5, slot 2 is cleared and used[3] becomes 2.
void DetectParameters::setup_iterators(const TeraFlexInterval* interval) {
  for (int p = start; p < end; ++p) {
    const TeraFlexIterator* it = interval->get_iterator(p);
    if (!it) continue;
    int first = it->get_first_part();
    int n = it->get_query_parts();
    // The whole hit must lie in the stretch.
    if (first < start || first + n > end) continue;
    int dup = it->get_dup_id();
    if (dup >= 1 && dup < static_cast<int>(used.size())) {
      // Equal length is refused too, so the first of equally long hits stays, and a spanning hit
      // met again on its next part is not entered twice.
      if (used[dup] >= n) continue;
      remove_iterator(dup);
      used[dup] = n;
    }
    add_iterator(it);
  }
}

// Rebuilds sums and slots from nothing, so the object can be used for one stretch after another.
// used is only refilled, not resized: ids beyond its size are not checked for duplicates.
void DetectParameters::collect_iterators(const TeraFlexInterval* interval) {
  query_sum = match_sum = entry_sum = 0;
  fields_hit = 0;
  std::fill(used.begin(), used.end(), 0);
  std::fill(std::begin(slots), std::end(slots), nullptr);
  setup_iterators(interval);
  for (int p = start; p < end; ++p) {
    const TeraFlexIterator* it = slots[p];
    if (!it) {
      // A missed part weighs on the query only, as no text of the entry stands against it.
      query_sum += def_weights ? def_weights[p] : 0;
      continue;
    }
    int full = it->get_full_weight(p);
    query_sum += full;
    entry_sum += full;
    match_sum += it->get_match_weight(p);
    int f = it->get_field_index();
    if (f >= 0 && f < 64) fields_hit |= bit(f);
  }
}

// Needs the sums from collect_iterators(). Penalties for missing fields go into local copies, so
// repeated calls give the same value. Without a model the quality is 0.
int DetectParameters::get_quality() const {
  int q = query_sum, e = entry_sum;
  for (int f = 0; f < num_fields && f < 64; ++f) {
    if (!((must_hit >> f) & 1) || ((fields_hit >> f) & 1)) continue;
    e += mandatory_weights[f];
    if ((query_mandatory >> f) & 1) q += mandatory_weights[f];
  }
  return model ? cap255(model(q, match_sum, e)) : 0;
}

// ---------------------------------------------------------------------------------------------
// The sweep

TeraFlexIteratorHeap::TeraFlexIteratorHeap() : pool(10000), heap(&TeraFlexIterator::cmp, 64) {}

int TeraFlexIteratorHeap::field_weight(int field) const {
  return tera_flex_weight(config ? config->config : nullptr, field);
}

// The counts, the cached fields and config must be set before the init_* calls, which read them.
// Potentials are cleared here too, so add_potential() has to come after this.
int TeraFlexIteratorHeap::init(const TeraFlexEvalConfig* c) {
  if (!c || !c->config) return ACE_ERROR("config && config->config", -1, -1);
  config = c;
  TeraEval::ModelFunc plain = TeraEval::get_model_func(c->config->eval_model, 0);
  if (!plain) return ACE_ERROR("get_model_func(eval_model, 0)", c->config->eval_model, -1);
  model = TeraEval::fine_model_func(plain);
  min_quality = c->config->min_quality;
  num_parts = std::clamp(c->num_parts, 0, static_cast<int>(TeraFlexInterval::kMaxParts));
  num_fields = std::clamp(c->config->num_fields, 0, TeraFlexConfig::kMaxFields);
  cached_fields = c->cached_fields;
  init_fields();
  init_query_parts();
  init_stacks();
  return 0;
}

// Starts from the state where no field is hit: the mandatory fields without a cache are charged to
// the entry in advance and a hit takes the charge off. Weights 2 and 3 give 510 + 765 = 1275, and
// a hit in the first field brings that down to 765 before its own weight is added.
void TeraFlexIteratorHeap::init_fields() {
  const TeraFlexConfig* c = config->config;
  running.entry_sum = 0;
  for (int f = 0; f < TeraFlexConfig::kMaxFields; ++f) {
    mandatory_weights[f] = f < num_fields && c->get_field_mandatory(f) ? 255 * field_weight(f) : 0;
    if (!has_cache(f)) running.entry_sum += mandatory_weights[f];
  }
}

void TeraFlexIteratorHeap::init_query_parts() {
  for (int p = 0; p < TeraFlexInterval::kMaxParts; ++p) {
    def_weights[p] = p < num_parts ? 255 * std::max(0, config->get_def_weight(p)) : 0;
    potentials[p] = 0;
  }
}

void TeraFlexIteratorHeap::init_stacks() {
  for (auto& s : stacks) s.clear();
}

void TeraFlexIteratorHeap::init_dup_ids(int n) {
  // Slot 0 is unused, as ids count from 1. The start value -1 lies below record 0, so that record
  // is not mistaken for a duplicate.
  dup_table.assign(n > 0 ? n + 1 : 1, -1);
}

// Keeps the best weight that can reach a part, with end_part exclusive. Potentials must not change
// once the sweep runs, since whether one is 0 decides if the part's default weight is in
// running.query_sum.
void TeraFlexIteratorHeap::add_potential(int start_part, int end_part, int match_weight) {
  for (int p = std::max(start_part, 0); p < end_part && p < TeraFlexInterval::kMaxParts; ++p)
    potentials[p] = std::max(potentials[p], match_weight);
}

// With default weights of 0, missed parts cost nothing during the sweep.
void TeraFlexIteratorHeap::prepare_detection() {
  std::fill(std::begin(def_weights), std::end(def_weights), 0);
  running.query_sum = 0;
}

// Parts that no potential was given for are charged as missed from the start. The others are left
// out, because estimate_quality() assumes that they will be hit.
void TeraFlexIteratorHeap::init_query_weight() {
  for (int p = 0; p < num_parts; ++p)
    if (potentials[p] < 1) running.query_sum += def_weights[p];
}

bool TeraFlexIteratorHeap::is_duplicate(TeraFlexIterator* it, uint32_t rec, bool use_dup_ids) {
  // The end of a range counts only if its start was used. Otherwise it would close a range that
  // never entered the stacks.
  if (!it->is_single() && it->is_active()) return !it->opened;
  if (!use_dup_ids) return false;
  int dup = it->get_dup_id();
  if (dup < 1 || dup >= static_cast<int>(dup_table.size())) return false;
  // The sweep moves forward, so one last record per id is enough: after id 2 was used at record 7,
  // another hit with id 2 at 7 is dropped and one at 8 passes.
  if (static_cast<int64_t>(rec) <= dup_table[dup]) return true;
  dup_table[dup] = rec;
  return false;
}

// Handles one event per pass. A record is complete only when the heap's minimum moves on, so it is
// written out on that change, before the next event touches the state. An empty heap is no error.
int TeraFlexIteratorHeap::collect_intervals(TeraFlexIntervalHeap* out, bool use_dup_ids) {
  TimerScope section("TERA_FLEX_COLLECT");
  init_query_weight();
  if (heap.count == 0) return 0;
  uint32_t current = heap.get_min()->record_key();
  running.first_record = current;
  while (current != kNoRecord) {
    TeraFlexIterator* it = heap.get_min();
    uint32_t r = it->record_key();
    if (r != current) {
      if (insert_interval(out, current) < 0)
        return ace_error(__FILE__, __LINE__, "insert_interval(out, current)", -1, -1);
      running.first_record = r;
      if (r == kNoRecord) break;
    }
    if (!is_duplicate(it, r, use_dup_ids)) {
      if (!it->is_single()) it->opened = !it->is_active();
      update(it);
    }
    // update() reads the iterator's current record, so the move must come after it. promote()
    // changes the key of the heap's minimum in place, and demote_min() has to follow at once to
    // restore the order.
    it->promote();
    heap.demote_min();
    current = r;
  }
  return 0;
}

int TeraFlexIteratorHeap::insert_interval(TeraFlexIntervalHeap* out, uint32_t rec) {
  // record is set up only by single hits, so a position where only ranges start or end fails the
  // first test and produces nothing.
  if (record.first_record != rec || record.match_sum == 0) return 0;
  TeraFlexInterval copy = record;
  if (copy.estimate_quality(num_parts, potentials, model) < min_quality) return 0;
  // Added after the quality test, so fields with a cache raise the rank of an interval but do not
  // help it past min_quality.
  copy.add_missing_fields_potential(cached_fields, mandatory_weights, num_fields);
  return out->add_interval(&copy);
}

void TeraFlexIteratorHeap::update(TeraFlexIterator* it) {
  // A hit over several parts is entered once per part; advance() ends the loop and rewinds it.
  do {
    if (it->is_single())
      update_single(it);
    else
      update_interval(it);
  } while (it->advance());
}

void TeraFlexIteratorHeap::update_single(const TeraFlexIterator* it) {
  uint32_t r = it->record_key();
  if (r != record.first_record) {
    // Copies the hits of the open ranges, so singles compete against them in record while running
    // stays untouched and nothing has to be undone for the next record.
    record = running;
    record.first_record = r;
    record.end_record = r + 1;
    taken = 0;
  }
  if (use_single_iterator(it)) apply_single_iterator(it);
}

// Singles arrive heaviest first, so a part already taken by one is closed to the others. Against a
// range the single must be strictly heavier; at equal weight the range stays.
bool TeraFlexIteratorHeap::use_single_iterator(const TeraFlexIterator* it) const {
  int p = it->get_query_index();
  if (p < 0 || p >= TeraFlexInterval::kMaxParts || ((taken >> p) & 1)) return false;
  return !record.part_hit(p) || record.slots[p]->get_weight() < it->get_weight();
}

void TeraFlexIteratorHeap::replace_interval_by_single(int part) {
  record.replace_query_part(part);
}

void TeraFlexIteratorHeap::apply_single_iterator(const TeraFlexIterator* it) {
  int f = it->get_field_index();
  int p = it->get_query_index();
  if (p < 0 || p >= TeraFlexInterval::kMaxParts || f < 0 || f >= 64) return;
  // The old hit has to be read before hit_part_single() overwrites the slot, and its field can be
  // checked only afterwards, when the slot no longer counts for it.
  const TeraFlexIterator* old = record.get_iterator(p);
  hit_field_sinlge(f);
  hit_part_single(it, p);
  // The replaced hit's field stays hit while any part of the record still holds it.
  int of = old ? old->get_field_index() : f;
  if (of != f && of >= 0 && of < 64 && !field_is_hit_single(of)) {
    record.fields &= ~bit(of);
    // The field is missing again, so its charge comes back. If part 2 changes from field 1 to
    // field 4 and field 1 has no other part, the weight of field 1 is added and that of field 4
    // was taken off above.
    if (!has_cache(of)) record.entry_sum += mandatory_weights[of];
  }
}

void TeraFlexIteratorHeap::hit_field_sinlge(int field) {
  if (field < 0 || field >= 64 || record.field_hit(field)) return;
  // The charge for a missing field is replaced by the hit's own full weight, which add_share()
  // puts into the entry sum.
  if (!has_cache(field)) record.entry_sum -= mandatory_weights[field];
  record.fields |= bit(field);
}

void TeraFlexIteratorHeap::hit_part_single(const TeraFlexIterator* it, int part) {
  if (!it || part < 0 || part >= TeraFlexInterval::kMaxParts) return;
  taken |= bit(part);
  if (record.part_hit(part))
    replace_interval_by_single(part);
  else if (potentials[part] == 0)
    record.query_sum -= def_weights[part];
  record.add_share(it, part);
  record.parts |= bit(part);
  record.slots[part] = it;
}

void TeraFlexIteratorHeap::update_interval(const TeraFlexIterator* it) {
  int p = it->get_query_index();
  if (p < 0 || p >= TeraFlexInterval::kMaxParts) return;
  if (!it->is_active()) {
    use_interval_iterator(it);
    return;
  }
  // Only the top of a stack is in the running state. If the closed range lay below it or was not
  // found, no sums change.
  if (remove_from_stack(p, it) != 1) return;
  remove_interval_iterator(it, p);
  // The next heaviest range that is still open takes over the part.
  if (!stacks[p].empty()) apply_interval_iterator(stacks[p].back(), p);
}

// Returns whether the new range became the top. With weights 200 and 500 open, a range of 300 is
// only stored, while one of 600 pushes 500 out of the running state; 500 stays in the stack and
// returns when 600 closes.
bool TeraFlexIteratorHeap::use_interval_iterator(const TeraFlexIterator* it) {
  int p = it->get_query_index();
  size_t pos = add_to_stack(p, it);
  auto& stack = stacks[p];
  if (pos + 1 != stack.size()) return false;
  if (stack.size() > 1) remove_interval_iterator(stack[stack.size() - 2], p);
  apply_interval_iterator(it, p);
  return true;
}

size_t TeraFlexIteratorHeap::add_to_stack(int part, const TeraFlexIterator* it) {
  auto& stack = stacks[part];
  int w = it->get_weight();
  // Below every iterator that is not lighter; the stack grows as far as ranges stay open.
  auto at = std::lower_bound(stack.begin(), stack.end(), w,
                             [](const TeraFlexIterator* s, int v) { return s->get_weight() < v; });
  // Taken before the insert, which may move the storage and leave the position iterator invalid. A
  // range of equal weight goes below those already open, so the current top is not replaced
  // without need.
  auto pos = at - stack.begin();
  stack.insert(at, it);
  return static_cast<size_t>(pos);
}

// Returns 1 if the iterator was on top, 0 if it lay below and -1 if it was not there. The search
// compares pointers and starts at the top.
int TeraFlexIteratorHeap::remove_from_stack(int part, const TeraFlexIterator* it) {
  auto& stack = stacks[part];
  for (size_t i = stack.size(); i-- > 0;)
    if (stack[i] == it) {
      bool top = i + 1 == stack.size();
      stack.erase(stack.begin() + static_cast<std::ptrdiff_t>(i));
      return top ? 1 : 0;
    }
  return -1;
}

void TeraFlexIteratorHeap::apply_interval_iterator(const TeraFlexIterator* it, int p) {
  const int f = it->get_field_index();
  // Checked before any change, so a hit with an unusable field leaves both the field charge and
  // the part as they are.
  if (f < 0 || f >= 64) return;
  hit_field_interval(f);
  hit_part_interval(it, p);
}

void TeraFlexIteratorHeap::remove_interval_iterator(const TeraFlexIterator* it, int p) {
  // Does nothing unless this very iterator holds the part. The part is emptied before the field,
  // since the field may be given up only when no remaining part holds it.
  if (!running.part_hit(p) || running.slots[p] != it) return;
  remove_part_interval(p);
  remove_field_interval(it->get_field_index());
}

void TeraFlexIteratorHeap::hit_field_interval(int field) {
  if (field < 0 || field >= 64 || running.field_hit(field)) return;
  if (!has_cache(field)) running.entry_sum -= mandatory_weights[field];
  running.fields |= bit(field);
}

// Works like hit_part_single() but on running, so the change lasts until the range closes or a
// heavier one takes the part.
void TeraFlexIteratorHeap::hit_part_interval(const TeraFlexIterator* it, int part) {
  if (!it || part < 0 || part >= TeraFlexInterval::kMaxParts) return;
  if (running.part_hit(part))
    running.replace_query_part(part);
  else if (potentials[part] == 0)
    running.query_sum -= def_weights[part];
  running.add_share(it, part);
  running.parts |= bit(part);
  running.slots[part] = it;
}

void TeraFlexIteratorHeap::remove_field_interval(int field) {
  if (field < 0 || field >= 64 || !running.field_hit(field) || field_is_hit(field)) return;
  running.fields &= ~bit(field);
  if (!has_cache(field)) running.entry_sum += mandatory_weights[field];
}

void TeraFlexIteratorHeap::remove_part_interval(int part) {
  if (!running.part_hit(part)) return;
  running.replace_query_part(part);
  // Reverses what hit_part_interval() took off, under the same condition. With default weight 510
  // and potential 0, opening a range subtracts 510 and closing it adds 510 again.
  if (potentials[part] == 0) running.query_sum += def_weights[part];
}

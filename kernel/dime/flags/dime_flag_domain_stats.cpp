#include "kernel/dime/flags/dime_flag_domain_stats.h"

#include <algorithm>
#include <cstring>
#include <numeric>
#include <string>
#include <unordered_map>

#include "kernel/ace/ace_bulk.h"
#include "kernel/ace/ace_popcount.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/ace/ace_sort.h"

// ---- co-occurrence matrix ------------------------------------------------------------------

void CorrMatrix::size(int32_t n) {
  if (n < 0) n = 0;
  if (n >= capacity_) {
    int32_t grown = n + 10;
    cells_.resize(at(grown, 0), 0);
    counts_.resize(static_cast<size_t>(grown), 0.0);
    capacity_ = grown;
  }
  size_ = std::max(size_, n);
}

// ---- domain edits --------------------------------------------------------------------------

FlagDomain::FlagDomain(FlagLabel* label, int32_t domain_id, AceAttach* arena)
    : FlagDomain(arena->attach(label->name)) {
  id = domain_id;
  labels.insert(label);
}

void FlagDomainEdit::adopt_label(FlagDomain* d, FlagLabel* label) {
  int before = d->labels.count;
  d->labels.insert(label);
  if (d->labels.count != before) {
    label->add_ref();
    d->value_count = -1;
    d->hitlists_current_ = false;
  }
}

void FlagDomainEdit::release(FlagDomain* d, AceBulk* bulk) {
  if (!d) return;
  if (d->refs == 1 && bulk) {
    // Only this domain names these lists: their blocks can serve the next merge.
    for_each_unordered(d, [bulk](FlagRef* c) {
      if (c->records) bulk->put(&c->records);
    });
  }
  d->release();
}

namespace {

// A number per value object, held by the value's id while ids are unique among the values
// seen (those of `assign_ids`) and in a map for the others: a map lookup per element cost
// more than the walks that count.
class PerValue {
 public:
  int32_t& operator[](const FlagValue* v) {
    if (v->id >= 0 && v->id < kDirect) {
      const auto at = static_cast<size_t>(v->id);
      if (at >= owner_.size()) {
        owner_.resize(at + 1, nullptr);
        numbers_.resize(at + 1, 0);
      }
      if (!owner_[at]) owner_[at] = v;
      if (owner_[at] == v) return numbers_[at];
    }
    return others_[v];
  }

 private:
  static constexpr int32_t kDirect = 1 << 24;
  std::vector<const FlagValue*> owner_;
  std::vector<int32_t> numbers_;
  std::unordered_map<const FlagValue*, int32_t> others_;
};

}  // namespace

namespace {

// Hands the records of source combinations to the combinations they are cut into (a split
// or a fold): every target list is allocated once at its final size and filled in ascending
// record order, so that no list grows record by record and none needs sorting afterwards.
// Targets are named by their domain's number and their id, which the cut gives as the
// domain's combination count when it makes them.
class ListFiller {
 public:
  explicit ListFiller(size_t domains = 0) : per_(domains) {}

  // Room for that many sources and targets: the tables of a large cut then grow in one step.
  void reserve(size_t sources, size_t targets) {
    sources_.reserve(sources);
    ends_.reserve(sources);
    targets_.reserve(targets);
  }
  // The source whose records the targets named next receive.
  void source(const FlagRef* c) {
    sources_.push_back(c);
    ends_.push_back(targets_.size());
    total_ += static_cast<size_t>(c->get_num_hits());
  }
  // `stored`, a combination of domain `d`, receives the records of the latest source.
  void target(size_t d, FlagRef* stored) {
    if (d >= per_.size()) per_.resize(d + 1);
    Domain& at = per_[d];
    const int32_t id = stored->id;
    uint64_t slot = kGrow;
    if (id >= 0 && id < (1 << 24)) {
      const auto k = static_cast<size_t>(id);
      if (k >= at.stored.size()) {
        const size_t grown = std::max(k + 1, at.stored.size() * 2);
        at.stored.resize(grown, nullptr);
        at.count.resize(grown, 0);
      }
      if (!at.stored[k]) at.stored[k] = stored;
      if (at.stored[k] == stored) {
        at.count[k] += sources_.back()->get_num_hits();
        slot = uint64_t{d} << 32 | k;
      }
    }
    // An id the cut did not give: that list grows as before and is sorted at the end.
    if (slot == kGrow) {
      grown_.push_back(stored);
      at.exact = false;
    }
    targets_.push_back(slot == kGrow ? reinterpret_cast<uintptr_t>(stored) | 1 : slot << 1);
    ends_.back() = targets_.size();
  }
  // After `fill`, the longest record list of domain `d`'s targets (-1 for none) when every
  // list holds just what it was given here; else false.
  bool longest(size_t d, int32_t* out) const {
    if (d >= per_.size() || !per_[d].exact) return false;
    int32_t most = -1;
    for (size_t k = 0; k < per_[d].stored.size(); ++k)
      if (per_[d].stored[k]) most = std::max(most, per_[d].count[k]);
    *out = most;
    return true;
  }
  // Allocates and fills every target list; the sources keep theirs.
  void fill(AceBulk* bulk) {
    for (Domain& d : per_) {
      d.pos.assign(d.stored.size(), nullptr);
      for (size_t k = 0; k < d.stored.size(); ++k) {
        FlagRef* c = d.stored[k];
        if (!c || d.count[k] == 0) continue;
        if (c->records) {
          grown_.push_back(c);  // held records before: appended to and sorted
          d.exact = false;
        } else if ((c->records = bulk->get(d.count[k])) != nullptr) {
          d.pos[k] = c->records->ids();
        } else {
          d.exact = false;
        }
      }
    }
    auto give = [&](size_t source, uint32_t record) {
      for (size_t t = source ? ends_[source - 1] : 0; t < ends_[source]; ++t) {
        const uint64_t v = targets_[t];
        if (v & 1) {
          reinterpret_cast<FlagRef*>(v & ~uint64_t{1})->add_info(record, bulk);
          continue;
        }
        Domain& d = per_[v >> 33];
        const auto k = static_cast<size_t>(static_cast<uint32_t>(v >> 1));
        if (d.pos[k])
          *d.pos[k]++ = record;
        else
          d.stored[k]->add_info(record, bulk);
      }
    };
    // Ascending records through a table of each record's source, where the ids are dense
    // enough (the highest at most 4 n + 3 for n records) and no record is in two sources;
    // else source by source, sorted afterwards. One pass over the sources' lists tells both,
    // each list fetched some sources ahead.
    bool ordered = total_ > 0;
    uint32_t top = 0;
    std::vector<uint32_t> source_of;
    if (ordered) {
      const uint64_t limit = 4 * uint64_t{total_} + 3;
      source_of.assign(static_cast<size_t>(std::min<uint64_t>(limit, total_)) + 1, 0);
      constexpr size_t kAhead = 8;
      for (size_t k = 0; k < sources_.size() && ordered; ++k) {
        if (k + 2 * kAhead < sources_.size()) __builtin_prefetch(sources_[k + 2 * kAhead]);
        if (k + kAhead < sources_.size() && sources_[k + kAhead]->records)
          __builtin_prefetch(sources_[k + kAhead]->records);
        const uint32_t* ids = nullptr;
        const int n = sources_[k]->get_hitlist(&ids);
        for (int i = 0; i < n; ++i) {
          const uint32_t id = ids[i];
          if (id > limit) {
            ordered = false;
            break;
          }
          if (id >= source_of.size()) {
            const uint64_t grown = std::max<uint64_t>(id + uint64_t{1}, 2 * source_of.size());
            source_of.resize(static_cast<size_t>(std::min(limit + 1, grown)), 0);
          }
          if (source_of[id]) {
            ordered = false;
            break;
          }
          source_of[id] = static_cast<uint32_t>(k + 1);
          top = std::max(top, id);
        }
      }
    }
    if (ordered) {
      // Each record's targets lie where its source's do, anywhere: the span of the records
      // some steps ahead is fetched, then, from it, their targets.
      constexpr int kSpans = 16;
      constexpr int kTargets = 8;
      uint32_t span_at = 0;
      uint32_t target_at = 0;
      int spans = 0;    // records with a source in [r, span_at)
      int targets = 0;  // and in [r, target_at)
      for (uint32_t r = 0; r <= top; ++r) {
        if (!source_of[r]) continue;
        for (; spans < kSpans && span_at <= top; ++span_at)
          if (const uint32_t s = source_of[span_at]) {
            __builtin_prefetch(&ends_[s - 1]);
            ++spans;
          }
        for (; targets < kTargets && target_at <= top; ++target_at)
          if (const uint32_t s = source_of[target_at]) {
            __builtin_prefetch(targets_.data() + (s > 1 ? ends_[s - 2] : 0));
            ++targets;
          }
        give(source_of[r] - 1, r);
        --spans;
        --targets;
      }
    } else {
      for (size_t k = 0; k < sources_.size(); ++k) {
        const uint32_t* ids = nullptr;
        const int n = sources_[k]->get_hitlist(&ids);
        for (int i = 0; i < n; ++i) give(k, ids[i]);
      }
      for (Domain& d : per_)
        for (FlagRef* c : d.stored)
          if (c) c->sort_infos();
    }
    std::sort(grown_.begin(), grown_.end());
    grown_.erase(std::unique(grown_.begin(), grown_.end()), grown_.end());
    for (FlagRef* c : grown_) c->sort_infos();
  }

 private:
  static constexpr uint64_t kGrow = ~uint64_t{0};
  struct Domain {
    std::vector<FlagRef*> stored;  // by id
    std::vector<int32_t> count;
    std::vector<uint32_t*> pos;
    bool exact = true;  // every list of these targets made here at its size
  };
  std::vector<Domain> per_;
  std::vector<const FlagRef*> sources_;
  std::vector<size_t> ends_;       // per source, the end of its targets
  std::vector<uint64_t> targets_;  // (domain << 32 | id) << 1, or a grown target's address | 1
  std::vector<FlagRef*> grown_;
  size_t total_ = 0;  // records of all sources
};

}  // namespace

void FlagDomainEdit::compute_hitlists(FlagDomain* d) {
  int32_t global = -1;
  int32_t local = -1;
  // Counting per value object: the maxima do not depend on the order of the walk.
  PerValue per_value;
  for_each_unordered(d, [&](FlagRef* c) {
    global = std::max(global, c->get_num_hits());
    for (FlagRef* r = c; r; r = r->next) local = std::max(local, ++per_value[r->value]);
  });
  d->longest_global = global;
  d->longest_local = local;
  d->hitlists_current_ = true;
}

void FlagDomain::assign_ids(int32_t* num_labels, int32_t* num_values, int32_t* num_combinations) {
  int32_t next_label = 0;
  int32_t next_value = 0;
  labels.for_each([&](FlagLabel* l) {
    l->id = next_label++;
    l->for_each_value([&next_value](FlagValue* v) {
      v->set_id(next_value++);
      return 0;
    });
    return 0;
  });
  if (num_labels) *num_labels = next_label;
  if (num_values) *num_values = next_value;
  if (num_combinations) *num_combinations = get_num_combinations();
}

void FlagDomain::fill_correlation(CorrMatrix* matrix) {
  const int32_t n = matrix->get_size();
  auto in_range = [n](int32_t label) { return label >= 0 && label < n; };
  // The label ids of a chain read once, not once per pair.
  std::vector<int32_t> ids;
  FlagDomainEdit::for_each_unordered(this, [&](FlagRef* c) {
    if (!c->next) return;
    ids.clear();
    for (FlagRef* x = c; x; x = x->next) ids.push_back(x->value->label->id);
    for (size_t i = 0; i < ids.size(); ++i) {
      const int32_t a = ids[i];
      if (!in_range(a)) continue;
      for (size_t j = i + 1; j < ids.size(); ++j)
        if (ids[j] != a && in_range(ids[j])) matrix->add(a, ids[j]);
      matrix->add_count(a, 1.0);
    }
  });
}

FlagDomain** FlagDomain::create_sub_domains(AceAttach* arena, AceBulk* bulk,
                                            AceReporter* reporter) {
  AceReporter* rep = AceReporter::of(reporter);
  rep->printf("Splitting domain '%s' containing %i labels\n",
              name && *name ? name : "default domain", labels.count);
  rep->pscale(labels.count, "");
  const int32_t n = labels.count;
  FlagDomain** out = arena->alloc_array<FlagDomain*>(static_cast<int64_t>(n) + 1);
  // The domain of a label by its id when the ids are those of `assign_ids` (0 .. n - 1 in
  // label order), else by a map.
  std::vector<int32_t> by_id(static_cast<size_t>(n), -1);
  std::vector<const FlagLabel*> label_at(static_cast<size_t>(n), nullptr);
  std::unordered_map<const FlagLabel*, int32_t> domain_of;
  int32_t made = 0;
  labels.remove([&](FlagLabel* l) {
    auto* d = new FlagDomain(l, l->id, arena);
    if (l->id >= 0 && l->id < n && !label_at[static_cast<size_t>(l->id)]) {
      by_id[static_cast<size_t>(l->id)] = made;
      label_at[static_cast<size_t>(l->id)] = l;
    } else {
      domain_of[l] = made;
    }
    out[made++] = d;
    return 0;
  });
  // The number in `out` of a label's domain.
  auto target_of = [&](const FlagLabel* l) {
    if (l->id >= 0 && l->id < n && label_at[static_cast<size_t>(l->id)] == l)
      return by_id[static_cast<size_t>(l->id)];
    return domain_of[l];
  };
  value_count = -1;

  // In the order the combinations are held: a combination's place in its new domain does not
  // change what the domain holds (record lists are filled in record order, the set orders
  // itself), and the walk is the same from run to run.
  std::vector<FlagRef*> held;
  held.reserve(static_cast<size_t>(get_num_combinations()));
  for (const Slot& slot : intake_)
    if (slot.chain) held.push_back(slot.chain);
  std::vector<Slot>().swap(intake_);
  intake_count_ = 0;
  hitlists_current_ = false;
  combinations.remove([&held](FlagRef* c) {
    held.push_back(c);
    return 0;
  });
  // The combination of one element per value: most runs are a single flag, which then costs
  // no copy and no lookup by names. Found by value id, checked against the value.
  std::vector<FlagRef*> single;
  auto single_of = [&single](const FlagValue* v) -> FlagRef** {
    if (v->id < 0) return nullptr;
    const auto at = static_cast<size_t>(v->id);
    if (at >= single.size()) {
      if (at >= (size_t{1} << 24)) return nullptr;
      single.resize(at + 1, nullptr);
    }
    return &single[at];
  };
  ListFiller filler(static_cast<size_t>(made));
  filler.reserve(held.size(), 4 * held.size());
  std::vector<int> counted(static_cast<size_t>(made), 0);  // records per new domain
  // Chains fetched some steps ahead, their record lists (the counts read here) a few less.
  constexpr size_t kAhead = 8;
  for (size_t i = 0; i < std::min(held.size(), kAhead); ++i) FlagRef::prefetch(held[i]);
  for (size_t i = 0; i < held.size(); ++i) {
    if (i + kAhead < held.size()) FlagRef::prefetch(held[i + kAhead]);
    if (i + kAhead / 2 < held.size() && held[i + kAhead / 2]->records)
      __builtin_prefetch(held[i + kAhead / 2]->records);
    FlagRef* c = held[i];
    const int count = c->get_num_hits();
    filler.source(c);
    for (FlagRef* run = c; run;) {
      const FlagLabel* label = run->value->label;
      const int32_t number = target_of(label);
      FlagDomain* target = out[number];
      const bool alone = !run->next || run->next->value->label != label;
      FlagRef** cached = alone ? single_of(run->value) : nullptr;
      FlagRef* stored = cached && *cached && (*cached)->value == run->value ? *cached : nullptr;
      FlagRef* after = run;
      while (after && after->value->label == label) after = after->next;
      if (!stored) {
        FlagRef* tail = nullptr;
        FlagRef* head = FlagRef::copy_where(
            run, after, target->get_num_combinations(), [](const FlagRef*) { return true; }, &tail);
        stored = target->find_or_take(head);
        if (stored != head) FlagRef::delete_chain(head);
        if (cached) *cached = stored;
      }
      counted[static_cast<size_t>(number)] += count;
      filler.target(static_cast<size_t>(number), stored);
      run = after;
    }
  }
  // Each record with one combination of one label per new domain: counted once per domain.
  for (int32_t i = 0; i < made; ++i)
    if (counted[static_cast<size_t>(i)] > 0)
      out[i]->count_record(1, counted[static_cast<size_t>(i)]);
  filler.fill(bulk);
  // Given back some hundred chains at a time.
  constexpr size_t kBatch = 256;
  for (size_t i = 0; i < held.size(); ++i) {
    if (i + kAhead < held.size()) FlagRef::prefetch(held[i + kAhead]);
    if (i + kAhead / 2 < held.size() && held[i + kAhead / 2]->records)
      __builtin_prefetch(held[i + kAhead / 2]->records);
    if (held[i]->records) bulk->put(&held[i]->records);
    if ((i + 1) % kBatch == 0 || i + 1 == held.size()) {
      const size_t from = i / kBatch * kBatch;
      FlagRef::delete_chains(held.data() + from, i + 1 - from);
    }
  }
  last_ = nullptr;

  for (int32_t i = 0; i < made; ++i) {
    FlagDomainEdit::compute_hitlists(out[i]);
    rep->pstep(1, "");
  }
  return out;
}

namespace {

// The set bits before each word.
PL_POPCNT_CLONES std::vector<uint32_t> ranks_of(const std::vector<uint64_t>& bits) {
  std::vector<uint32_t> rank(bits.size());
  uint32_t before = 0;
  for (size_t w = 0; w < bits.size(); ++w) {
    rank[w] = before;
    before += static_cast<uint32_t>(__builtin_popcountll(bits[w]));
  }
  return rank;
}

// The entries of `out`'s combinations (sorted lists) in record order without a merge of the
// lists, where the records are dense enough for a bitmap and no record is in two lists: each
// record's place is the number of records below it. False (nothing written) otherwise.
PL_POPCNT_CLONES bool entries_by_rank(DomainRecords* out, size_t total) {
  uint32_t top = 0;
  for (FlagRef* c : out->combinations) {
    const uint32_t* ids = nullptr;
    const int n = c->get_hitlist(&ids);
    if (n > 0) top = std::max(top, ids[n - 1]);
  }
  const size_t words = size_t{top >> 6} + 1;
  if (total == 0 || words > total) return false;
  std::vector<uint64_t> bits(words, 0);
  for (FlagRef* c : out->combinations) {
    const uint32_t* ids = nullptr;
    const int n = c->get_hitlist(&ids);
    for (int i = 0; i < n; ++i) {
      const uint64_t at = uint64_t{1} << (ids[i] & 63);
      if (bits[ids[i] >> 6] & at) return false;
      bits[ids[i] >> 6] |= at;
    }
  }
  std::vector<uint32_t> rank = ranks_of(bits);
  out->entries.resize(total);
  for (size_t k = 0; k < out->combinations.size(); ++k) {
    const uint32_t* ids = nullptr;
    const int n = out->combinations[k]->get_hitlist(&ids);
    for (int i = 0; i < n; ++i) {
      const size_t w = ids[i] >> 6;
      const uint64_t below = bits[w] & ((uint64_t{1} << (ids[i] & 63)) - 1);
      out->entries[rank[w] + static_cast<size_t>(__builtin_popcountll(below))] =
          static_cast<uint64_t>(ids[i]) << 32 | k;
    }
  }
  // The bitmap the index keeps: one entry per record, ascending.
  out->bits = std::move(bits);
  out->rank = std::move(rank);
  return true;
}

// The entries of `out`'s combinations (sorted lists) in record order, ties by combination:
// each list is one sorted run, and runs are merged pairwise (in the order of the lists, so
// that equal entries keep it) until one is left.
void entries_by_runs(DomainRecords* out, size_t total) {
  DomainRecords::Entries from(total);
  std::vector<size_t> ends;  // per run, its end
  size_t at = 0;
  for (size_t k = 0; k < out->combinations.size(); ++k) {
    const uint32_t* ids = nullptr;
    const int n = out->combinations[k]->get_hitlist(&ids);
    if (n <= 0) continue;
    for (int i = 0; i < n; ++i) from[at++] = static_cast<uint64_t>(ids[i]) << 32 | k;
    ends.push_back(at);
  }
  DomainRecords::Entries to(ends.size() > 1 ? total : 0);
  while (ends.size() > 1) {
    size_t begin = 0;
    size_t kept = 0;
    for (size_t r = 0; r < ends.size(); r += 2) {
      if (r + 1 == ends.size()) {
        std::copy(from.begin() + static_cast<long>(begin),
                  from.begin() + static_cast<long>(ends[r]), to.begin() + static_cast<long>(begin));
      } else {
        std::merge(
            from.begin() + static_cast<long>(begin), from.begin() + static_cast<long>(ends[r]),
            from.begin() + static_cast<long>(ends[r]),
            from.begin() + static_cast<long>(ends[r + 1]), to.begin() + static_cast<long>(begin));
      }
      begin = ends[std::min(r + 1, ends.size() - 1)];
      ends[kept++] = begin;
    }
    ends.resize(kept);
    from.swap(to);
  }
  out->entries = std::move(from);
}

}  // namespace

DomainRecords DomainRecords::of(FlagDomain* domain) {
  DomainRecords out;
  size_t total = 0;
  domain->for_each_combination([&](FlagRef* c) {
    const uint32_t* ids = nullptr;
    int count = c->get_hitlist(&ids);
    if (!std::is_sorted(ids, ids + count)) c->sort_infos();
    total += static_cast<size_t>(count);
    out.combinations.push_back(c);
    return 0;
  });
  if (entries_by_rank(&out, total)) {
    out.index_combinations();
    return out;
  }
  entries_by_runs(&out, total);
  out.index_values();
  return out;
}

void DomainRecords::index_values() {
  index_combinations();
  index_bits();
}

void DomainRecords::index_combinations() {
  // Slot + 1 per value (0: none yet).
  PerValue slot_of;
  num_slots = 0;
  value_offsets.assign(1, 0);
  value_slots.clear();
  hits.clear();
  slot_holders.clear();
  live = 0;
  for (FlagRef* c : combinations) {
    const int32_t n = c->get_num_hits();
    hits.push_back(n);
    if (n > 0) ++live;
    for (FlagRef* r = c; r; r = r->next) {
      int32_t& slot = slot_of[r->value];
      if (!slot) {
        slot = static_cast<int32_t>(++num_slots);
        slot_holders.push_back(0);
      }
      value_slots.push_back(static_cast<uint32_t>(slot - 1));
      if (n > 0) ++slot_holders[static_cast<size_t>(slot - 1)];
    }
    value_offsets.push_back(static_cast<uint32_t>(value_slots.size()));
  }
  // Only the head of the order is kept: a merge count walks it past the combinations it
  // touched, and scans all of them in the rare case that it touched the whole head.
  by_hits.resize(combinations.size());
  std::iota(by_hits.begin(), by_hits.end(), 0u);
  const size_t head = std::min<size_t>(by_hits.size(), kHitsHead);
  auto more_hits = [this](uint32_t x, uint32_t y) {
    return hits[x] != hits[y] ? hits[x] > hits[y] : x < y;
  };
  std::partial_sort(by_hits.begin(), by_hits.begin() + static_cast<long>(head), by_hits.end(),
                    more_hits);
  by_hits.resize(head);
  slots_by_holders.resize(num_slots);
  std::iota(slots_by_holders.begin(), slots_by_holders.end(), 0u);
  std::sort(slots_by_holders.begin(), slots_by_holders.end(), [this](uint32_t x, uint32_t y) {
    return slot_holders[x] != slot_holders[y] ? slot_holders[x] > slot_holders[y] : x < y;
  });
}

void DomainRecords::index_bits() {
  bits.clear();
  rank.clear();
  const size_t words = entries.empty() ? 0 : (record(entries.back()) >> 6) + 1;
  if (!entries.empty() && words <= entries.size()) {
    bits.assign(words, 0);
    for (size_t k = 0; k < entries.size(); ++k) {
      const uint32_t r = record(entries[k]);
      // One entry per record, ascending: else the ranks would not count entries.
      if (k > 0 && r <= record(entries[k - 1])) {
        bits.clear();
        break;
      }
      bits[r >> 6] |= uint64_t{1} << (r & 63);
    }
    if (!bits.empty()) rank = ranks_of(bits);
  }
}

namespace {

uint64_t mix_key(uint64_t key) {
  key ^= key >> 33;
  key *= 0xff51afd7ed558ccdull;
  key ^= key >> 33;
  return key;
}

}  // namespace

namespace {

// Grows a per-index array that stays all zero between uses.
template <class T>
void zeroed(std::vector<T>* v, size_t n) {
  if (v->size() < n) v->resize(n, T{});
}

// Of the entries small[from, from + n), n at most kFindBlock, those whose record `larger` (with
// a bitmap) holds: their positions in `at_small`, the entries of `larger` in `at_large`; their
// number.
constexpr size_t kFindBlock = 1024;
PL_POPCNT_CLONES size_t find_in_bitmap(const DomainRecords& larger, const uint64_t* small,
                                       size_t from, size_t n, uint32_t* at_small,
                                       uint32_t* at_large) {
  size_t found = 0;
  for (size_t k = from; k < from + n; ++k) {
    const int64_t at = larger.find(DomainRecords::record(small[k]));
    at_small[found] = static_cast<uint32_t>(k);
    at_large[found] = static_cast<uint32_t>(at);
    found += at >= 0 ? 1 : 0;
  }
  return found;
}

// The records both `a` and `b` (each with a bitmap) hold, word by word from `*word` up to
// `words`, until fewer than a word's worth of room is left in the kFindBlock positions: their
// entries in `at_a` and `at_b`; their number, the next word in `*word`. A word-wise AND costs
// the shared records and the words, not every record of the smaller side.
PL_POPCNT_CLONES size_t find_in_both(const DomainRecords& a, const DomainRecords& b, size_t* word,
                                     size_t words, uint32_t* at_a, uint32_t* at_b) {
  size_t found = 0;
  size_t w = *word;
  const uint64_t* bits_a = a.bits.data();
  const uint64_t* bits_b = b.bits.data();
  for (; w < words && found + 64 <= kFindBlock; ++w) {
    const uint64_t wa = bits_a[w];
    const uint64_t wb = bits_b[w];
    uint64_t both = wa & wb;
    if (!both) continue;
    const uint32_t rank_a = a.rank[w];
    const uint32_t rank_b = b.rank[w];
    do {
      const uint64_t below = (both & (~both + 1)) - 1;
      at_a[found] = rank_a + static_cast<uint32_t>(__builtin_popcountll(wa & below));
      at_b[found] = rank_b + static_cast<uint32_t>(__builtin_popcountll(wb & below));
      ++found;
      both &= both - 1;
    } while (both);
  }
  *word = w;
  return found;
}

// The longest local hit list of one side after the merge: per value slot its holders, plus
// the merged combinations beyond one of each touched combination holding it.
int64_t longest_local_of_side(const DomainRecords& r, const std::vector<uint32_t>& touched,
                              const int32_t* per, MergeScratch* s) {
  s->touched_slots.clear();
  for (uint32_t c : touched) {
    const int32_t extra = per[c] - (r.hits[c] > 0 ? 1 : 0);
    for (uint32_t k = r.value_offsets[c]; k < r.value_offsets[c + 1]; ++k) {
      const uint32_t slot = r.value_slots[k];
      if (!s->slot_seen[slot]) {
        s->slot_seen[slot] = 1;
        s->touched_slots.push_back(slot);
      }
      s->slot_extra[slot] += extra;
    }
  }
  int64_t local = -1;
  for (uint32_t slot : s->touched_slots)
    local = std::max<int64_t>(local, int64_t{r.slot_holders[slot]} + s->slot_extra[slot]);
  for (uint32_t slot : r.slots_by_holders)
    if (!s->slot_seen[slot]) {
      local = std::max<int64_t>(local, r.slot_holders[slot]);
      break;
    }
  for (uint32_t slot : s->touched_slots) {
    s->slot_seen[slot] = 0;
    s->slot_extra[slot] = 0;
  }
  return local;
}

// Index of the first entry of e[from, n) whose record is not below `record`.
size_t gallop(const uint64_t* e, size_t from, size_t n, uint64_t record) {
  size_t step = 1;
  size_t lo = from;
  size_t hi = from;
  while (hi < n && (e[hi] >> 32) < record) {
    lo = hi + 1;
    hi += step;
    step <<= 1;
  }
  if (hi > n) hi = n;
  while (lo < hi) {
    size_t mid = lo + (hi - lo) / 2;
    if ((e[mid] >> 32) < record)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

// The first step of a measure: per pair of combinations (one of each side, ia * c2 + ib) the
// records both hold. Only records on both sides are counted, and only the pairs they touch
// are kept, in `s->touched`.
class SharedCounter {
 public:
  SharedCounter(const DomainRecords& ra, const DomainRecords& rb, MergeScratch* s);
  // Finds the shared records by the fastest way the two sides allow, and counts them.
  void count();
  // Calls fn(ia, ib, count) for every touched pair, leaving the counts zero again.
  template <class F>
  void drain(F&& fn);

 private:
  void bump(uint32_t ia, uint32_t ib);
  void count_block(size_t found, const uint32_t* pa, const uint32_t* pb);
  void count_by_bitmap();
  void count_by_gallop();
  void count_by_marks();
  // The entries of the smaller side (the first when `a_small`) and of the larger, with the
  // position array each side's found entries go to.
  struct Sides {
    const uint64_t* small;
    const uint64_t* large;
    size_t ns, nl;
    uint32_t* at_small;
    uint32_t* at_large;
  };
  Sides sides(bool a_small) {
    if (a_small) return {ea_, eb_, na_, nb_, at_first_, at_second_};
    return {eb_, ea_, nb_, na_, at_second_, at_first_};
  }

  const DomainRecords& ra_;
  const DomainRecords& rb_;
  MergeScratch* s_;
  const uint64_t c2_;
  const size_t na_, nb_;
  const uint64_t* ea_;
  const uint64_t* eb_;
  bool dense_ = false;
  size_t mask_ = 0;
  int32_t* counts_ = nullptr;
  // The shared records are found in blocks of their entries on either side, then counted.
  uint32_t at_first_[kFindBlock];
  uint32_t at_second_[kFindBlock];
};

SharedCounter::SharedCounter(const DomainRecords& ra, const DomainRecords& rb, MergeScratch* s)
    : ra_(ra),
      rb_(rb),
      s_(s),
      c2_(rb.combinations.size()),
      na_(ra.entries.size()),
      nb_(rb.entries.size()),
      ea_(ra.entries.data()),
      eb_(rb.entries.data()) {
  const uint64_t space = ra.combinations.size() * c2_;
  const size_t most = std::min(na_, nb_);  // shared records at most
  s->touched.clear();
  dense_ = space <= (uint64_t{1} << 22) || space <= 4 * (na_ + nb_);
  // The arrays grow by at least half at a time: domains grow merge by merge, and zeroing the
  // whole array at every small growth cost more than the counts themselves.
  if (dense_) {
    if (s->dense.size() < space)
      s->dense.assign(
          std::max<size_t>(space, std::min<size_t>(s->dense.size() * 3 / 2, size_t{1} << 22)), 0);
  } else {
    size_t n = 64;
    while (n < 2 * std::min<uint64_t>(most, space)) n <<= 1;
    if (s->keys.size() < n) {
      s->keys.assign(n, 0);
      s->key_counts.assign(n, 0);
    }
    mask_ = std::min(s->keys.size(), n) - 1;
  }
  counts_ = s->dense.data();
}

// Touched keys are kept as ia << 32 | ib (dense) or as their slot (open addressing, whose
// keys are ia << 32 | ib, plus 1 so that 0 marks a free slot).
void SharedCounter::bump(uint32_t ia, uint32_t ib) {
  const uint64_t stored = (uint64_t{ia} << 32 | ib) + 1;
  size_t at = mix_key(stored) & mask_;
  while (s_->keys[at] && s_->keys[at] != stored) at = (at + 1) & mask_;
  if (!s_->keys[at]) {
    s_->keys[at] = stored;
    s_->touched.push_back(at);
  }
  ++s_->key_counts[at];
}

void SharedCounter::count_block(size_t found, const uint32_t* pa, const uint32_t* pb) {
  if (dense_) {
    for (size_t k = 0; k < found; ++k) {
      const uint32_t ia = DomainRecords::combination(ea_[pa[k]]);
      const uint32_t ib = DomainRecords::combination(eb_[pb[k]]);
      if (counts_[uint64_t{ia} * c2_ + ib]++ == 0) s_->touched.push_back(uint64_t{ia} << 32 | ib);
    }
    return;
  }
  for (size_t k = 0; k < found; ++k)
    bump(DomainRecords::combination(ea_[pa[k]]), DomainRecords::combination(eb_[pb[k]]));
}

// With two bitmaps their AND; with the larger side's bitmap alone the smaller side's records
// looked up in it; else a gallop of the smaller through the larger, or the larger's records
// looked up in a bitmap made of the smaller's.
void SharedCounter::count() {
  const bool a_smaller = na_ <= nb_;
  const DomainRecords& larger = a_smaller ? rb_ : ra_;
  const DomainRecords& smaller = a_smaller ? ra_ : rb_;
  if (!larger.bits.empty() && !smaller.bits.empty()) {
    const size_t words = std::min(ra_.bits.size(), rb_.bits.size());
    for (size_t w = 0; w < words;)
      count_block(find_in_both(ra_, rb_, &w, words, at_first_, at_second_), at_first_, at_second_);
  } else if (!larger.bits.empty()) {
    count_by_bitmap();
  } else if (na_ * 16 < nb_ || nb_ * 16 < na_) {
    count_by_gallop();
  } else if (na_ > 0 && nb_ > 0) {
    count_by_marks();
  }
}

// The smaller side's records looked up in the larger side's bitmap.
void SharedCounter::count_by_bitmap() {
  const bool a_smaller = na_ <= nb_;
  const DomainRecords& larger = a_smaller ? rb_ : ra_;
  const uint64_t* small = a_smaller ? ea_ : eb_;
  const size_t ns = a_smaller ? na_ : nb_;
  for (size_t from = 0; from < ns; from += kFindBlock) {
    const size_t found =
        find_in_bitmap(larger, small, from, std::min(kFindBlock, ns - from), at_first_, at_second_);
    if (a_smaller)
      count_block(found, at_first_, at_second_);
    else
      count_block(found, at_second_, at_first_);
  }
}

// Sides of very different sizes: the smaller gallops through the larger.
void SharedCounter::count_by_gallop() {
  const auto [small, large, ns, nl, at_small, at_large] = sides(na_ < nb_);
  size_t found = 0;
  size_t at = 0;
  for (size_t k = 0; k < ns && at < nl; ++k) {
    const uint64_t record = small[k] >> 32;
    at = gallop(large, at, nl, record);
    if (at < nl && (large[at] >> 32) == record) {
      at_small[found] = static_cast<uint32_t>(k);
      at_large[found] = static_cast<uint32_t>(at);
      if (++found == kFindBlock) {
        count_block(found, at_first_, at_second_);
        found = 0;
      }
      ++at;
    }
  }
  count_block(found, at_first_, at_second_);
}

// Neither side has a bitmap: the smaller side's records are marked in a scratch bitmap and
// the larger side's looked up there, loads that do not wait on one another as the steps of
// a merge do; a record found is placed in the smaller side by a gallop from the last one.
void SharedCounter::count_by_marks() {
  const auto [small, large, ns, nl, at_small, at_large] = sides(na_ <= nb_);
  const size_t words = size_t{DomainRecords::record(small[ns - 1]) >> 6} + 1;
  zeroed(&s_->marks, words);
  uint64_t* marks = s_->marks.data();
  for (size_t k = 0; k < ns; ++k) {
    const uint32_t r = DomainRecords::record(small[k]);
    marks[r >> 6] |= uint64_t{1} << (r & 63);
  }
  size_t found = 0;
  size_t at = 0;
  for (size_t k = 0; k < nl; ++k) {
    const uint32_t r = DomainRecords::record(large[k]);
    const size_t w = r >> 6;
    if (w >= words || !((marks[w] >> (r & 63)) & 1)) continue;
    at = gallop(small, at, ns, r);
    if (at >= ns || DomainRecords::record(small[at]) != r) continue;
    at_small[found] = static_cast<uint32_t>(at++);
    at_large[found] = static_cast<uint32_t>(k);
    if (++found == kFindBlock) {
      count_block(found, at_first_, at_second_);
      found = 0;
    }
  }
  count_block(found, at_first_, at_second_);
  for (size_t k = 0; k < ns; ++k) marks[DomainRecords::record(small[k]) >> 6] = 0;
}

template <class F>
void SharedCounter::drain(F&& fn) {
  for (uint64_t t : s_->touched) {
    uint64_t pair;
    int32_t count;
    if (dense_) {
      pair = t;
      int32_t& at = counts_[(t >> 32) * c2_ + static_cast<uint32_t>(t)];
      count = at;
      at = 0;
    } else {
      pair = s_->keys[t] - 1;
      count = s_->key_counts[t];
      s_->keys[t] = 0;
      s_->key_counts[t] = 0;
    }
    fn(static_cast<uint32_t>(pair >> 32), static_cast<uint32_t>(pair), count);
  }
}

// One side's keys alone, and its longest local hit list: a value is in every merged
// combination of each combination that holds it, which is one for an untouched combination
// with records. Adds the side's combinations and longest global list to `out`; the longest
// local list. Leaves `shared` and `per` zero again.
int64_t measure_side(const DomainRecords& r, const std::vector<uint32_t>& touched, int32_t* shared,
                     int32_t* per, MergeScratch* s, MergeMeasure* out) {
  int32_t untouched_live = r.live;
  for (uint32_t c : touched) {
    const int32_t alone = r.hits[c] - shared[c];
    if (r.hits[c] > 0) --untouched_live;
    if (alone <= 0) continue;
    ++out->combinations;
    out->longest_global = std::max(out->longest_global, alone);
    ++per[c];
  }
  out->combinations += untouched_live;
  auto untouched_with_records = [&](uint32_t c) { return shared[c] == 0 && r.hits[c] > 0; };
  bool found = false;
  for (uint32_t c : r.by_hits) {
    if (r.hits[c] <= 0) break;
    if (untouched_with_records(c)) {
      out->longest_global = std::max(out->longest_global, r.hits[c]);
      found = true;
      break;
    }
  }
  if (!found && untouched_live > 0 && r.by_hits.size() < r.hits.size()) {
    int32_t best = -1;
    for (uint32_t c = 0; c < r.hits.size(); ++c)
      if (untouched_with_records(c)) best = std::max(best, r.hits[c]);
    out->longest_global = std::max(out->longest_global, best);
  }
  const int64_t local = longest_local_of_side(r, touched, per, s);
  for (uint32_t c : touched) {
    shared[c] = 0;
    per[c] = 0;
  }
  return local;
}

}  // namespace

MergeMeasure FlagDomainEdit::measure_merge(const DomainRecords& ra, const DomainRecords& rb,
                                           MergeScratch* s) {
  const uint64_t c1 = ra.combinations.size();
  const uint64_t c2 = rb.combinations.size();
  // The records of a combination on its side alone are its record count minus those it
  // shares, and one no shared record touches stays one merged combination with all its
  // records: only the touched combinations are visited after the shared count.
  SharedCounter counter(ra, rb, s);
  counter.count();
  zeroed(&s->per_first, c1);
  zeroed(&s->per_second, c2);
  zeroed(&s->shared_first, c1);
  zeroed(&s->shared_second, c2);
  int32_t* shared_a = s->shared_first.data();
  int32_t* shared_b = s->shared_second.data();
  s->touched_first.clear();
  s->touched_second.clear();
  MergeMeasure out;
  // Per touched pair: one merged combination, and its records shared by a combination of each
  // side.
  counter.drain([&](uint32_t ia, uint32_t ib, int32_t count) {
    ++out.combinations;
    out.longest_global = std::max(out.longest_global, count);
    ++s->per_first[ia];
    ++s->per_second[ib];
    if (shared_a[ia] == 0) s->touched_first.push_back(ia);
    shared_a[ia] += count;
    if (shared_b[ib] == 0) s->touched_second.push_back(ib);
    shared_b[ib] += count;
  });
  zeroed(&s->slot_extra, std::max(ra.num_slots, rb.num_slots));
  zeroed(&s->slot_seen, std::max(ra.num_slots, rb.num_slots));
  const int64_t local_a =
      measure_side(ra, s->touched_first, shared_a, s->per_first.data(), s, &out);
  const int64_t local_b =
      measure_side(rb, s->touched_second, shared_b, s->per_second.data(), s, &out);
  out.longest_local = static_cast<int32_t>(std::max(local_a, local_b));
  if (out.combinations == 0) out.longest_local = -1;
  return out;
}

namespace {

// Open addressing from a (first, second) key of combination indexes to the merged index.
class PairIndex {
 public:
  explicit PairIndex(size_t expected) {
    size_t n = 64;
    while (n < expected * 2) n <<= 1;
    keys_.assign(n, 0);
    values_.assign(n, -1);
  }
  // The merged index of `key` (not 0); -1 in a slot that then belongs to the key.
  int32_t& at(uint64_t key) {
    if ((used_ + 1) * 2 > keys_.size()) grow();
    const size_t mask = keys_.size() - 1;
    size_t at = mix_key(key) & mask;
    while (keys_[at] && keys_[at] != key) at = (at + 1) & mask;
    if (!keys_[at]) {
      keys_[at] = key;
      ++used_;
    }
    return values_[at];
  }

 private:
  void grow() {
    std::vector<uint64_t> keys(keys_.size() * 2, 0);
    std::vector<int32_t> values(keys.size(), -1);
    const size_t mask = keys.size() - 1;
    for (size_t k = 0; k < keys_.size(); ++k) {
      if (!keys_[k]) continue;
      size_t at = mix_key(keys_[k]) & mask;
      while (keys[at]) at = (at + 1) & mask;
      keys[at] = keys_[k];
      values[at] = values_[k];
    }
    keys_.swap(keys);
    values_.swap(values);
  }
  std::vector<uint64_t> keys_;
  std::vector<int32_t> values_;
  size_t used_ = 0;
};

// Copies of the elements of `side` (null: none) appended after `*tail`, all with `id`.
void append_copies(const FlagRef* side, int32_t id, FlagRef** head, FlagRef** tail) {
  FlagRef* last = nullptr;
  FlagRef* first = FlagRef::copy_where(
      side, nullptr, id, [](const FlagRef*) { return true; }, &last);
  if (!first) return;
  if (*tail)
    (*tail)->next = first;
  else
    *head = first;
  *tail = last;
}

// The merged domain before its combinations: named after both, with the first side's id and
// the labels of both.
FlagDomain* merged_shell(FlagDomain* first, FlagDomain* second, AceBulk* bulk) {
  std::string joined = std::string(first->name) + '|' + second->name;
  auto* merged = new FlagDomain(joined.c_str(), &bulk->arena);
  merged->id = first->id;
  first->labels.for_each([merged](FlagLabel* l) {
    FlagDomainEdit::adopt_label(merged, l);
    return 0;
  });
  second->labels.for_each([merged](FlagLabel* l) {
    FlagDomainEdit::adopt_label(merged, l);
    return 0;
  });
  return merged;
}

// Every record's merged index into index->entries, numbered as the records first meet each
// pair of combinations, and every index's record count in hits. A record of one side alone
// finds its index by its combination there, a shared one by the pair, in a table over all
// pairs when it is not much larger than the records, else by open addressing. `key_of` names
// each index by (first + 1) * width + second + 1 (width the second side's combinations plus
// one), a side's part 0 where the index has no combination there.
void number_records(const DomainRecords& rf, const DomainRecords& rs, DomainRecords* index,
                    std::vector<uint64_t>* key_of_out, std::vector<int32_t>* hits_out) {
  std::vector<uint64_t>& key_of = *key_of_out;
  std::vector<int32_t>& hits = *hits_out;
  const size_t nf = rf.entries.size();
  const size_t ns = rs.entries.size();
  const size_t cf = rf.combinations.size();
  const size_t cs = rs.combinations.size();
  const uint64_t width = cs + 1;
  std::vector<int32_t> alone(cf + cs, -1);
  int32_t* alone_first = alone.data();
  int32_t* alone_second = alone.data() + cf;
  const uint64_t space = uint64_t{cf} * cs;
  const bool dense = space <= 4 * (nf + ns) + 64;
  std::vector<int32_t> by_pair(dense ? space : 0, -1);
  PairIndex pairs(dense ? 0 : std::min<uint64_t>(std::min(nf, ns), space));
  int32_t* hit = nullptr;  // hits.data(), kept in step
  // The index of a key first met: rare, kept out of the sweep.
  auto number = [&](int32_t* at, uint64_t k1, uint64_t k2) {
    *at = static_cast<int32_t>(key_of.size());
    key_of.push_back(k1 * width + k2);
    hits.push_back(0);
    hit = hits.data();
    return *at;
  };
  constexpr uint64_t kRecord = ~uint64_t{0} << 32;
  index->entries.resize(nf + ns);
  uint64_t* to = index->entries.data();
  const uint64_t* ef = rf.entries.data();
  const uint64_t* es = rs.entries.data();
  size_t o = 0;
  size_t i = 0;
  size_t j = 0;
  auto one_side = [&](uint64_t e, int32_t* table, bool first_side) {
    const uint32_t c = DomainRecords::combination(e);
    int32_t at = table[c];
    if (at < 0)
      at = number(table + c, first_side ? c + uint64_t{1} : 0, first_side ? 0 : c + uint64_t{1});
    ++hit[at];
    to[o++] = (e & kRecord) | static_cast<uint32_t>(at);
  };
  while (i < nf && j < ns) {
    const uint64_t x = ef[i];
    const uint64_t y = es[j];
    if ((x ^ y) <= ~kRecord) {  // the same record
      const uint32_t p = DomainRecords::combination(x);
      const uint32_t q = DomainRecords::combination(y);
      const uint64_t pair = uint64_t{p} * cs + q;
      int32_t* slot = dense ? &by_pair[pair] : &pairs.at(pair + 1);
      const int32_t at = *slot >= 0 ? *slot : number(slot, p + uint64_t{1}, q + uint64_t{1});
      ++hit[at];
      to[o++] = (x & kRecord) | static_cast<uint32_t>(at);
      ++i;
      ++j;
      continue;
    }
    // Records differ: the whole entries compare as their records do. Which side goes next is
    // as good as random; chosen by masks, it costs no mispredicted branch.
    const uint64_t first_mask = uint64_t{0} - static_cast<uint64_t>(x < y);
    const uint64_t e = (x & first_mask) | (y & ~first_mask);
    const uint32_t c = DomainRecords::combination(e);
    int32_t* slot = alone_first + c + (cf & ~first_mask);
    int32_t at = *slot;
    if (at < 0)
      at = first_mask ? number(slot, c + uint64_t{1}, 0) : number(slot, 0, c + uint64_t{1});
    ++hit[at];
    to[o++] = (e & kRecord) | static_cast<uint32_t>(at);
    i += first_mask & 1;
    j += ~first_mask & 1;
  }
  for (; i < nf; ++i) one_side(ef[i], alone_first, true);
  for (; j < ns; ++j) one_side(es[j], alone_second, false);
  index->entries.resize(o);
}

// Each record into the list of its merged combination, records ascending so that every list
// comes out sorted: into the lists allocated at their size (`fill`, where the next record of
// each goes), else grown record by record.
void fill_record_lists(std::vector<uint32_t*>* fill, const DomainRecords& index, AceBulk* bulk) {
  if (std::find(fill->begin(), fill->end(), nullptr) == fill->end()) {
    uint32_t** next = fill->data();
    for (uint64_t e : index.entries)
      *next[DomainRecords::combination(e)]++ = DomainRecords::record(e);
  } else {
    for (uint64_t e : index.entries) {
      const uint32_t k = DomainRecords::combination(e);
      if ((*fill)[k])
        *(*fill)[k]++ = DomainRecords::record(e);
      else
        index.combinations[k]->add_info(DomainRecords::record(e), bulk);
    }
  }
}

// The merged index's combination numbers and record bitmap.
void index_merged(const DomainRecords& rf, const DomainRecords& rs, DomainRecords* out) {
  out->index_combinations();
  if (!rf.bits.empty() && !rs.bits.empty()) {
    // Either side holds one entry per record, so the merge does: its bitmap is their union.
    const DomainRecords& longer = rf.bits.size() >= rs.bits.size() ? rf : rs;
    const DomainRecords& shorter = &longer == &rf ? rs : rf;
    out->bits = longer.bits;
    for (size_t w = 0; w < shorter.bits.size(); ++w) out->bits[w] |= shorter.bits[w];
    out->rank = ranks_of(out->bits);
  } else {
    out->index_bits();
  }
}

}  // namespace

// First every record's merged index and every index's record count; then each merged
// combination is made once and its list allocated at its size: grown record by record, the
// lists cost more than the merge itself.
FlagDomain* FlagDomainEdit::merge(FlagDomain* a, const DomainRecords& ra, FlagDomain* b,
                                  const DomainRecords& rb, AceBulk* bulk, DomainRecords* out,
                                  const MergeMeasure* measured) {
  const bool swap = b->id > a->id;
  const DomainRecords& rf = swap ? rb : ra;
  const DomainRecords& rs = swap ? ra : rb;
  FlagDomain* merged = merged_shell(swap ? b : a, swap ? a : b, bulk);
  DomainRecords own;
  DomainRecords& index = out ? *out : own;
  index.combinations.clear();
  index.entries.clear();
  std::vector<uint64_t> key_of;
  std::vector<int32_t> hits;
  number_records(rf, rs, &index, &key_of, &hits);

  const uint64_t width = rs.combinations.size() + 1;
  const size_t made = key_of.size();
  index.combinations.resize(made);
  // Where the next record of each index goes; null where the list grows record by record.
  std::vector<uint32_t*> fill(made, nullptr);
  for (size_t k = 0; k < made; ++k) {
    const uint64_t k1 = key_of[k] / width;
    const uint64_t k2 = key_of[k] % width;
    const int32_t id = merged->get_num_combinations();
    FlagRef* head = nullptr;
    FlagRef* tail = nullptr;
    append_copies(k1 ? rf.combinations[k1 - 1] : nullptr, id, &head, &tail);
    append_copies(k2 ? rs.combinations[k2 - 1] : nullptr, id, &head, &tail);
    FlagRef* stored = merged->find_or_take(head);
    if (stored != head) FlagRef::delete_chain(head);
    // Every record counts into the record count and the histogram, not only a combination's
    // first: the histogram feeds the count matrix.
    merged->count_record(stored, hits[k]);
    index.combinations[k] = stored;
    if (!stored->records && (stored->records = bulk->get(hits[k])) != nullptr)
      fill[k] = stored->records->ids();
  }
  fill_record_lists(&fill, index, bulk);
  if (measured && measured->combinations == merged->get_num_combinations()) {
    merged->longest_global = measured->longest_global;
    merged->longest_local = measured->longest_local;
    merged->hitlists_current_ = true;
  } else {
    compute_hitlists(merged);
  }
  if (out) index_merged(rf, rs, out);
  return merged;
}

FlagDomain* FlagDomain::merge(FlagDomain* other, AceBulk* bulk) {
  DomainRecords mine = DomainRecords::of(this);
  DomainRecords theirs = DomainRecords::of(other);
  return FlagDomainEdit::merge(this, mine, other, theirs, bulk, nullptr);
}

// One fold: the combinations of a domain copied, per target domain its elements now name,
// into that domain. Its steps: the name hashes of the values, the plan of each source some
// sources ahead, the find-or-copy of a part in its target, and the targets' hit lists.
class FlagDomain::Fold {
 public:
  Fold(FlagDomain* self, bool hitlists) : self_(self), hitlists_(hitlists) {}
  void run(AceBulk* bulk);

 private:
  // Per source, the domains its elements now name (first seen first) and the chain_hash of
  // its part in each, worked out some sources ahead, so that the slot of each part in its
  // domain's intake is already being fetched when the part is looked up.
  struct Plan {
    std::vector<FlagDomain*> targets;
    std::vector<uint64_t> hash;
    std::vector<int> labels;             // count_labels of the part
    std::vector<const FlagValue*> last;  // the element of the part's label counted last
  };
  // Per target, the chain it found or took last with its hash: when that is still the
  // target's latest, a part of another hash is not it, and is not compared.
  struct Latest {
    const FlagRef* chain = nullptr;
    uint64_t hash = 0;
    FlagDomain* domain = nullptr;
    bool fresh = false;  // without combinations before the fold
    int32_t local = -1;  // the longest local hit list of what the fold gave it
  };
  static constexpr size_t kAhead = 4;

  const std::pair<uint64_t, uint64_t>& hashes(const FlagValue* v);
  void plan(const FlagRef* c, Plan* p);
  FlagRef* find_or_copy(FlagDomain* d, const FlagRef* c, uint64_t hash, Latest* latest);
  size_t number(const FlagDomain* d);
  void fold_source(FlagRef* c, const Plan& p);
  void finish_hitlists();

  FlagDomain* const self_;
  const bool hitlists_;
  // The name hashes of a value, by its id while ids are unique among the values seen, else
  // in a map: a part's hash then costs no read of names.
  std::vector<const FlagValue*> hashed_;
  std::vector<std::pair<uint64_t, uint64_t>> hash_of_;
  std::unordered_map<const FlagValue*, std::pair<uint64_t, uint64_t>> other_hashes_;
  PerValue per_value_;        // combinations made per value, for the local hit lists
  FlagRef::Reserve reserve_;  // the copies' blocks, without a lock per copy
  // The filler's number of a target domain, in first-seen order.
  std::vector<Latest> latest_;
  std::vector<const FlagDomain*> numbered_;
  std::unordered_map<const FlagDomain*, size_t> number_of_;
  ListFiller filler_;
};

const std::pair<uint64_t, uint64_t>& FlagDomain::Fold::hashes(const FlagValue* v) {
  if (v->id >= 0 && v->id < (1 << 24)) {
    const auto at = static_cast<size_t>(v->id);
    if (at >= hashed_.size()) {
      hashed_.resize(std::max(at + 1, hashed_.size() * 2), nullptr);
      hash_of_.resize(hashed_.size());
    }
    if (!hashed_[at]) {
      hashed_[at] = v;
      value_hashes(v, &hash_of_[at].first, &hash_of_[at].second);
    }
    if (hashed_[at] == v) return hash_of_[at];
  }
  auto [it, fresh] = other_hashes_.try_emplace(v);
  if (fresh) value_hashes(v, &it->second.first, &it->second.second);
  return it->second;
}

void FlagDomain::Fold::plan(const FlagRef* c, Plan* p) {
  p->targets.clear();
  p->hash.clear();
  p->labels.clear();
  p->last.clear();
  size_t t = 0;
  for (const FlagRef* r = c; r; r = r->next) {
    const FlagValue* v = r->value;
    FlagDomain* d = v->label->domain;
    if (d == self_) continue;
    // The elements of one label are adjacent: mostly the previous element's target.
    if (t >= p->targets.size() || p->targets[t] != d) {
      t = static_cast<size_t>(std::find(p->targets.begin(), p->targets.end(), d) -
                              p->targets.begin());
      if (t == p->targets.size()) {
        p->targets.push_back(d);
        p->hash.push_back(kHashSeed);
        p->labels.push_back(0);
        p->last.push_back(nullptr);
      }
    }
    const auto& [label, value] = hashes(v);
    p->hash[t] = hash_step(p->hash[t], label, value);
    // As count_labels counts them: a new label unless the one counted last, by object or
    // by name.
    const FlagValue* counted = p->last[t];
    const FlagLabel* l = v->label;
    if (!counted || (counted->label != l &&
                     (counted->label->domain != l->domain || counted->label_key != v->label_key ||
                      std::strcmp(counted->label->name, l->name) != 0))) {
      ++p->labels[t];
      p->last[t] = v;
    }
  }
  if (p->targets.empty()) return;
  if (c->records) __builtin_prefetch(c->records);
  for (size_t k = 0; k < p->targets.size(); ++k) {
    p->hash[k] = hash_finish(p->hash[k]);
    const std::vector<Slot>& intake = p->targets[k]->intake_;
    if (!intake.empty()) __builtin_prefetch(&intake[p->hash[k] & (intake.size() - 1)]);
  }
}

// What find_or_take answers for a copy of the part of `c` in `d` (hash `hash`), with the
// copy made only when `d` does not hold the part yet; the intake grows at the same calls.
FlagRef* FlagDomain::Fold::find_or_copy(FlagDomain* d, const FlagRef* c, uint64_t hash,
                                        Latest* latest) {
  auto keep = [d](const FlagRef* r) { return r->value->label->domain == d; };
  // cmp_value(stored, part) == 0.
  auto same = [&keep](const FlagRef* stored, const FlagRef* r) {
    for (; stored; stored = stored->next, r = r->next) {
      while (r && !keep(r)) r = r->next;
      if (!r) return false;
      if (stored->value != r->value && FlagValue::cmp(stored->value, r->value) != 0) return false;
    }
    while (r && !keep(r)) r = r->next;
    return r == nullptr;
  };
  auto copy = [&]() {
    FlagRef* tail = nullptr;
    return FlagRef::copy_where(c, nullptr, d->get_num_combinations(), keep, &tail, &reserve_);
  };
  if (d->last_ && (d->last_ != latest->chain || latest->hash == hash) && same(d->last_, c))
    return d->last_;
  latest->chain = nullptr;
  latest->hash = hash;
  if (d->combinations.count > 0) {
    FlagRef* head = copy();
    FlagRef* stored = d->find_or_take(head);
    if (stored != head) FlagRef::delete_chain(head);
    latest->chain = stored;
    return stored;
  }
  if (static_cast<size_t>(d->intake_count_ + 1) * 2 > d->intake_.size())
    d->resize_intake(d->next_intake_size());
  const size_t mask = d->intake_.size() - 1;
  size_t at = hash & mask;
  for (; d->intake_[at].chain; at = (at + 1) & mask) {
    if (d->intake_[at].hash == hash && same(d->intake_[at].chain, c)) {
      latest->chain = d->intake_[at].chain;
      return d->last_ = d->intake_[at].chain;
    }
  }
  FlagRef* head = copy();
  d->intake_[at] = Slot{hash, head};
  ++d->intake_count_;
  latest->chain = head;
  if (latest->fresh)
    for (const FlagRef* r = head; r; r = r->next)
      latest->local = std::max(latest->local, ++per_value_[r->value]);
  return d->last_ = head;
}

size_t FlagDomain::Fold::number(const FlagDomain* d) {
  constexpr size_t kScan = 16;
  if (numbered_.size() < kScan) {
    const auto at =
        static_cast<size_t>(std::find(numbered_.begin(), numbered_.end(), d) - numbered_.begin());
    if (at < numbered_.size()) return at;
    numbered_.push_back(d);
    if (numbered_.size() == kScan)
      for (size_t k = 0; k < kScan; ++k) number_of_.emplace(numbered_[k], k);
    return numbered_.size() - 1;
  }
  return number_of_.try_emplace(d, number_of_.size()).first->second;
}

// The parts of source `c` into the targets of its plan.
void FlagDomain::Fold::fold_source(FlagRef* c, const Plan& p) {
  filler_.source(c);
  const int count = c->get_num_hits();
  for (size_t k = 0; k < p.targets.size(); ++k) {
    FlagDomain* d = p.targets[k];
    const size_t at = number(d);
    if (at >= latest_.size()) {
      latest_.resize(at + 1);
      latest_[at].domain = d;
      latest_[at].fresh = hitlists_ && d->get_num_combinations() == 0;
    }
    FlagRef* stored = find_or_copy(d, c, p.hash[k], &latest_[at]);
    d->count_record(p.labels[k], count);
    filler_.target(at, stored);
  }
}

// A target the fold filled alone has its hit lists from the counts made on the way.
void FlagDomain::Fold::finish_hitlists() {
  for (size_t k = 0; k < latest_.size(); ++k) {
    int32_t global = -1;
    if (latest_[k].fresh && filler_.longest(k, &global)) {
      latest_[k].domain->longest_global = global;
      latest_[k].domain->longest_local = latest_[k].local;
      latest_[k].domain->hitlists_current_ = true;
    } else {
      FlagDomainEdit::compute_hitlists(latest_[k].domain);
    }
  }
}

void FlagDomain::Fold::run(AceBulk* bulk) {
  // In any order: a target's record lists are filled in record order and its set orders
  // itself, so sorting this domain's combinations first would only cost time.
  std::vector<FlagRef*> sources;
  sources.reserve(static_cast<size_t>(self_->get_num_combinations()));
  for (const Slot& slot : self_->intake_)
    if (slot.chain) sources.push_back(slot.chain);
  self_->combinations.for_each([&sources](FlagRef* c) {
    sources.push_back(c);
    return 0;
  });
  std::vector<Plan> plans(kAhead);
  const size_t n = sources.size();
  filler_.reserve(n, n + n / 2);
  for (size_t i = 0; i < std::min(n, 2 * kAhead); ++i) FlagRef::prefetch(sources[i]);
  for (size_t i = 0; i < std::min(n, kAhead); ++i) plan(sources[i], &plans[i]);
  for (size_t i = 0; i < n; ++i) {
    Plan& p = plans[i % kAhead];
    if (!p.targets.empty()) fold_source(sources[i], p);
    if (i + 2 * kAhead < n) FlagRef::prefetch(sources[i + 2 * kAhead]);
    if (i + kAhead < n) plan(sources[i + kAhead], &p);
  }
  filler_.fill(bulk);
  if (hitlists_) finish_hitlists();
}

void FlagDomain::fold_combinations(AceBulk* bulk, bool hitlists) {
  Fold(this, hitlists).run(bulk);
}

// ---- buckets -------------------------------------------------------------------------------

FlagBucket::FlagBucket(int32_t buckets, int32_t labels, int32_t threshold, int32_t type)
    : type_(type),
      active_(std::max(buckets, 1)),
      list_count_(2 * std::max(buckets, 1)),
      lists_(static_cast<size_t>(list_count_)),
      threshold_(threshold),
      labels_(labels) {}

int32_t FlagBucket::probe_stride(int32_t buckets) {
  int32_t stride = 2;
  while (std::gcd(stride, buckets) != 1) ++stride;
  return stride;
}

void FlagBucket::fill_random(FlagDomain* domain) {
  int32_t k = 0;
  domain->for_each_label([&](FlagLabel* l) {
    lists_[static_cast<size_t>(k++ % active_)].push_back(l);
    return 0;
  });
}

void FlagBucket::fill_cooccurrence(FlagDomain* domain) {
  const int32_t b = active_;
  const int32_t stride = probe_stride(b);
  const double c = static_cast<double>(combinations_);
  const double c2 = c * c;  // in double: the square of a count overflows 32 bits
  domain->for_each_label([&](FlagLabel* label) {
    const int32_t start = current_;
    int32_t chosen = -1;
    for (int32_t k = 0; k < b && chosen < 0; ++k) {
      const int32_t at = static_cast<int32_t>(
          (static_cast<int64_t>(start) + static_cast<int64_t>(stride) * k) % b);
      current_ = (current_ + 1) % b;
      const auto& list = lists_[static_cast<size_t>(at)];
      if (list.empty() || combinations_ == 0) continue;
      for (FlagLabel* other : list) {
        const double corr = matrix_.get(label->id, other->id);
        // 1.15 C² / (count(L) count(L2)) < corr, multiplied out so that a zero count refuses.
        if (1.15 * c2 < corr * matrix_.count(label->id) * matrix_.count(other->id)) {
          chosen = at;
          break;
        }
      }
    }
    if (chosen < 0) {
      chosen = 0;
      for (int32_t k = 1; k < b; ++k)
        if (lists_[static_cast<size_t>(k)].size() < lists_[static_cast<size_t>(chosen)].size())
          chosen = k;
    }
    lists_[static_cast<size_t>(chosen)].push_back(label);
    return 0;
  });
}

namespace {

struct FreqLabel {
  int64_t frequency;
  FlagLabel* label;
};

// Ascending frequency; equal frequencies by label id, so that the unstable sort cannot
// order them differently from one run to the next.
int cmp_freq_label(const void* a, const void* b) {
  const auto* x = static_cast<const FreqLabel*>(a);
  const auto* y = static_cast<const FreqLabel*>(b);
  if (x->frequency != y->frequency) return x->frequency < y->frequency ? -1 : 1;
  return x->label->id < y->label->id ? -1 : x->label->id > y->label->id ? 1 : 0;
}

}  // namespace

void FlagBucket::fill_frequency(FlagDomain* domain) {
  std::vector<FreqLabel> table;
  table.reserve(static_cast<size_t>(std::max(labels_, 0)));
  domain->for_each_label([&](FlagLabel* l) {
    table.push_back(FreqLabel{static_cast<int64_t>(matrix_.count(l->id)), l});
    return 0;
  });
  std::vector<void*> order(table.size());
  for (size_t i = 0; i < table.size(); ++i) order[i] = &table[i];
  qsortp(order.data(), static_cast<unsigned>(order.size()), &cmp_freq_label);
  int64_t sum = 0;
  for (const FreqLabel& f : table) sum += f.frequency;
  const int64_t avg = sum / active_;
  int32_t in_use = 1;
  int64_t running = 0;
  for (size_t k = order.size(); k-- > 0;) {
    const auto* f = static_cast<const FreqLabel*>(order[k]);
    auto& list = lists_[static_cast<size_t>(in_use - 1)];
    const size_t before = list.size();
    list.push_back(f->label);
    running += f->frequency;
    if (in_use < list_count_ && before >= 17 &&
        (running > avg || static_cast<int64_t>(list.size()) > threshold_)) {
      ++in_use;
      running = 0;
    }
  }
  active_ = list_count_;
}

int32_t FlagBucket::bucket(FlagDomain* domain, FlagDomain*** out, AceBulk* bulk) {
  if (type_ != RANDOM) {
    int32_t labels = 0;
    domain->assign_ids(&labels, nullptr, &combinations_);
    matrix_.size(labels);
    domain->fill_correlation(&matrix_);
  }
  switch (type_) {
    case RANDOM:
      fill_random(domain);
      break;
    case COOCCURRENCE:
      fill_cooccurrence(domain);
      break;
    case FREQUENCY:
      fill_frequency(domain);
      break;
    default:
      AceReporter::use_default()->printf("Unknown bucket type in FlagDomain::fill_buckets\n");
      fill_random(domain);
      break;
  }
  FlagDomain** domains = bulk->arena.alloc_array<FlagDomain*>(static_cast<int64_t>(active_) + 1);
  for (int32_t b = 0; b < active_; ++b) {
    domains[b] = new FlagDomain("", &bulk->arena);
    for (FlagLabel* l : lists_[static_cast<size_t>(b)]) domains[b]->add_label(l);
  }
  domain->fold_combinations(bulk, true);
  // The fold set the hit lists of the domains it gave combinations.
  for (int32_t b = 0; b < active_; ++b)
    if (domains[b]->get_num_combinations() == 0) FlagDomainEdit::compute_hitlists(domains[b]);
  *out = domains;
  return active_;
}

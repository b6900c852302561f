#include "kernel/dare/flex/dare_flex_heap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/dare/flex/dare_flex_iterator.h"
#include "kernel/dare/flex/dare_flex_stack.h"
#include "kernel/dare/flex/dare_interval_heap.h"
#include "kernel/dare/model/dare_flex_config.h"
#include "kernel/dast/field/dast_base.h"
#include "kernel/dast/field/dast_field.h"
#include "kernel/dast/records/dast_info_iterator.h"
#include "testing/capture_reporter.h"
#include "testing/dare_field_fixture.h"
#include "testing/succeeded.h"

namespace {

using It = DareFlexIterator;

// An evaluation configuration over `fields` base fields and `parts` query parts of the given
// lengths; every field single-record (no base).
struct FlexSetup {
  FlexSetup(int fields, std::vector<int> lengths, int records = 1000)
      : flex(1, 65, 2500, -1), config(fields, records, &flex) {
    config.numQueryParts = static_cast<int>(lengths.size());
    config.initialize(1);
    config.partLengths = std::move(lengths);
    config.minValue = 1;
  }
  // A candidate over single records or (with `range`) over [from, to) pairs; the arrays live
  // as long as the setup.
  It* hit(std::vector<uint32_t> items, bool range, int contribution, int part, int field,
          int parts = 1, int confidence = 200) {
    store.push_back(std::move(items));
    const std::vector<uint32_t>& v = store.back();
    DastInfoIterator* info =
        range ? static_cast<DastInfoIterator*>(
                    new DastInfoFromToIterator(v.data(), static_cast<int>(v.size())))
              : new DastInfoSingleIterator(v.data(), static_cast<int>(v.size()), 0);
    return It::create_flex_iterator(info, contribution, 255 * 100, confidence, part, parts, field,
                                    0, &arena);
  }
  DastInfoIterator* filter(std::vector<uint32_t> ids) {
    store.push_back(std::move(ids));
    return new DastInfoSingleIterator(store.back().data(), static_cast<int>(store.back().size()),
                                      0);
  }

  DareFlexConfig flex;
  DareFlexEvalConfig config;
  AceAttach arena;
  std::deque<std::vector<uint32_t>> store;
};

struct Stored {
  uint32_t first, end;
  int quality, q, m, e;
  uint64_t fields;
};

// Every stored interval, best quality first.
std::vector<Stored> drain(DareFlexIntervalHeap& heap) {
  std::vector<Stored> out;
  for (DareFlexInterval* g = heap.get_best(); g; g = heap.get_best())
    for (DareFlexInterval* i = g; i; i = i->next)
      out.push_back({i->first_record, i->end_record, i->quality, i->query_length, i->match_length,
                     i->entry_length, i->fields_mask});
  std::sort(out.begin(), out.end(),
            [](const Stored& a, const Stored& b) { return a.first < b.first; });
  return out;
}

TEST(DareFlexHeapQueryPart, InsertAndRemoveTable) {
  AceAttach arena;
  FlexSetup s(1, {255});
  std::vector<std::unique_ptr<It>> its;
  for (int w : {50, 30, 50, 70, 10}) its.emplace_back(s.hit({1}, false, w, 0, 0));
  DareFlexHeap::QueryPartHeap list;
  EXPECT_EQ(list.get_best(), nullptr);
  struct Row {
    int index, result;
  };
  // 50: first; 30: below; 50 again: below the earlier 50; 70: new best of 4; 10: below.
  const Row inserts[] = {{0, 1}, {1, 0}, {2, 0}, {3, 4}, {4, 0}};
  for (const Row& r : inserts)
    EXPECT_EQ(list.insert_iterator(its[r.index].get(), &arena), r.result);
  const std::vector<const It*> order = {its[4].get(), its[1].get(), its[2].get(), its[0].get(),
                                        its[3].get()};
  EXPECT_EQ(std::vector<const It*>(list.iterators, list.iterators + list.count), order);
  EXPECT_EQ(list.get_iterator_pos(its[2].get()), 2);
  const Row removes[] = {{1, 0}, {3, 4}, {3, -1}, {0, 3}};
  for (const Row& r : removes) EXPECT_EQ(list.remove_iterator(its[r.index].get()), r.result);
  EXPECT_EQ(list.get_best(), its[2].get());

  // Growth past the first 64 entries by doubling.
  DareFlexHeap::QueryPartHeap big;
  std::vector<std::unique_ptr<It>> many;
  for (int w = 1; w <= 200; ++w) {
    many.emplace_back(s.hit({1}, false, w, 0, 0));
    ASSERT_EQ(big.insert_iterator(many.back().get(), &arena), w == 1 ? 1 : w) << w;
  }
  EXPECT_EQ(big.capacity, 256);
  for (int i = 0; i < 200; ++i) ASSERT_EQ(big.iterators[i]->weight(), i + 1);
}

TEST(DareFlexHeap, EmptyHeapStoresNothing) {
  FlexSetup s(2, {255, 255});
  DareFlexHeap heap(&s.config, 0);
  ASSERT_EQ(heap.init(nullptr), 0);
  DareFlexIntervalHeap out;
  EXPECT_EQ(heap.collect_intervals(&out), 0);
  EXPECT_EQ(out.best_bucket(), 0);
}

TEST(DareFlexHeap, RefusesIteratorsItCannotPlace) {
  FlexSetup s(2, {255, 255});
  DareFlexHeap heap(&s.config, 0);
  EXPECT_SETUP(heap.init(nullptr));
  CaptureDefault rep;
  EXPECT_EQ(heap.add_iterator(s.hit({3}, false, 100, 0, 5)), -1) << "field without stack";
  EXPECT_EQ(heap.add_iterator(s.hit({3}, false, 100, 1, 0, 2)), -1) << "parts past the query";
  EXPECT_EQ(heap.num_iterators(), 0);
  EXPECT_EQ(heap.add_iterator(s.hit({3}, false, 100, 0, 0, 2)), 0);
  EXPECT_EQ(heap.num_iterators(), 1);
}

// The sweep takes spent iterators out of the heap and still deletes them with it; nothing is
// added once it did.
TEST(DareFlexHeap, SpentIteratorsStayOwned) {
  FlexSetup s(2, {255, 255});
  DareFlexHeap heap(&s.config, 0);
  EXPECT_SETUP(heap.init(nullptr));
  ASSERT_EQ(heap.add_iterator(s.hit({3}, false, 100, 0, 0)), 0);
  ASSERT_EQ(heap.add_iterator(s.hit({3, 8, 9}, false, 90, 1, 1)), 0);
  ASSERT_EQ(heap.add_iterator(s.hit({2, 4}, true, 80, 1, 1)), 0);
  DareFlexIntervalHeap out;
  ASSERT_EQ(heap.collect_intervals(&out), 0);
  EXPECT_EQ(heap.num_iterators(), 1);
  CaptureDefault rep;
  EXPECT_EQ(heap.add_iterator(s.hit({5}, false, 70, 0, 0)), -1);
  s.store.push_back({1, 2});
  EXPECT_EQ(heap.add_filter(new DastInfoFromToIterator(s.store.back().data(), 2)), -1);
  EXPECT_NE(rep.all().find("before the sweep"), std::string::npos);
}

// Of two single hits on one part at one record only the heavier counts.
TEST(DareFlexHeap, HeavierSingleHitKeepsThePart) {
  FlexSetup s(2, {2550, 2550});
  DareFlexHeap heap(&s.config, 0);
  EXPECT_SETUP(heap.init(nullptr));
  EXPECT_SETUP(heap.add_iterator(s.hit({5}, false, 100 * 150, 0, 0)));
  EXPECT_SETUP(heap.add_iterator(s.hit({5}, false, 100 * 200, 0, 1)));
  DareFlexIntervalHeap out;
  ASSERT_EQ(heap.collect_intervals(&out), 0);
  std::vector<Stored> got = drain(out);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].first, 5u);
  EXPECT_EQ(got[0].end, 6u);
  EXPECT_EQ(got[0].m, 20000);
  EXPECT_EQ(got[0].q, 25500 + 2550);
  EXPECT_EQ(got[0].fields, 0b10u);
}

// A single hit of the range's weight is refused; a heavier one takes the part for its record
// only, and the run around it goes on.
TEST(DareFlexHeap, SingleHitsInsideARun) {
  FlexSetup s(1, {2550});
  DareFlexHeap heap(&s.config, 0);
  EXPECT_SETUP(heap.init(nullptr));
  EXPECT_SETUP(heap.add_iterator(s.hit({10, 20}, true, 10000, 0, 0)));
  EXPECT_SETUP(heap.add_iterator(s.hit({12}, false, 10000, 0, 0)));
  EXPECT_SETUP(heap.add_iterator(s.hit({15}, false, 15000, 0, 0)));
  DareFlexIntervalHeap out;
  ASSERT_EQ(heap.collect_intervals(&out), 0);
  std::vector<Stored> got = drain(out);
  // Each record with a single hit (refused or not) is its own interval.
  std::vector<uint32_t> bounds;
  std::vector<int> match;
  for (const Stored& st : got) {
    bounds.push_back(st.first);
    bounds.push_back(st.end);
    match.push_back(st.m);
  }
  EXPECT_EQ(bounds, (std::vector<uint32_t>{10, 12, 12, 13, 13, 15, 15, 16, 16, 20}));
  EXPECT_EQ(match, (std::vector<int>{10000, 10000, 10000, 15000, 10000}))
      << "the equal single at 12 is refused, the heavier one at 15 counts for 15 only";
}

TEST(DareFlexHeap, PotentialStandsInForTheUnhitPart) {
  FlexSetup s(1, {2550, 2550, 2550, 2550});
  s.config.potentials = {0, 0, 0, 7000};
  DareFlexHeap heap(&s.config, 0);
  EXPECT_SETUP(heap.init(nullptr));
  EXPECT_SETUP(heap.add_iterator(s.hit({4}, false, 20000, 0, 0)));
  DareFlexIntervalHeap out;
  ASSERT_EQ(heap.collect_intervals(&out), 0);
  std::vector<Stored> got = drain(out);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].q, 25500 + 2 * 2550) << "part 3 counts with its potential, not its length";
  const int x = 7000;
  EXPECT_EQ(got[0].quality, s.config.qualityFunc(got[0].q + x, got[0].m + x, got[0].e + x));
}

TEST(DareFlexHeap, RunsEndAtTheLastRecord) {
  FlexSetup s(1, {2550}, 30);
  DareFlexHeap heap(&s.config, 0);
  EXPECT_SETUP(heap.init(nullptr));
  EXPECT_SETUP(heap.add_iterator(s.hit({25, 40}, true, 20000, 0, 0)));
  EXPECT_SETUP(
      heap.add_iterator(s.hit({35, 38}, true, 20000, 0, 0)));  // wholly past the last record
  DareFlexIntervalHeap out;
  ASSERT_EQ(heap.collect_intervals(&out), 0);
  std::vector<Stored> got = drain(out);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].first, 25u);
  EXPECT_EQ(got[0].end, 30u);
}

TEST(DareFlexHeap, ThresholdIsExclusive) {
  FlexSetup s(1, {2550});
  s.config.threshold = 20000;
  DareFlexHeap heap(&s.config, 0);
  EXPECT_SETUP(heap.init(nullptr));
  EXPECT_SETUP(heap.add_iterator(s.hit({4}, false, 20000, 0, 0)));
  EXPECT_SETUP(heap.add_iterator(s.hit({6}, false, 20001, 0, 0)));
  DareFlexIntervalHeap out;
  ASSERT_EQ(heap.collect_intervals(&out), 0);
  std::vector<Stored> got = drain(out);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].first, 6u);
}

// An exclusive field counts one range: a second one of the same field is skipped whole.
TEST(DareFlexHeap, ExclusiveFieldCountsOneRange) {
  FlexSetup s(1, {2550, 2550});
  DareFlexHeap heap(&s.config, 0);
  EXPECT_SETUP(heap.init(nullptr));
  EXPECT_SETUP(heap.add_iterator(s.hit({10, 20}, true, 20000, 0, 0)));
  EXPECT_SETUP(heap.add_iterator(s.hit({10, 20}, true, 15000, 1, 0)));
  DareFlexIntervalHeap out;
  ASSERT_EQ(heap.collect_intervals(&out), 0);
  std::vector<Stored> got = drain(out);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].m, 20000);
  s.config.additiveMask = 1;
  DareFlexHeap additive(&s.config, 0);
  EXPECT_SETUP(additive.init(nullptr));
  EXPECT_SETUP(additive.add_iterator(s.hit({10, 20}, true, 20000, 0, 0)));
  EXPECT_SETUP(additive.add_iterator(s.hit({10, 20}, true, 15000, 1, 0)));
  DareFlexIntervalHeap out2;
  ASSERT_EQ(additive.collect_intervals(&out2), 0);
  got = drain(out2);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].m, 35000);
}

// A filter limits the sweep to its records.
TEST(DareFlexHeap, FilterLimitsTheRecords) {
  FlexSetup s(1, {2550});
  DareFlexHeap heap(&s.config, 0);
  EXPECT_SETUP(heap.init(nullptr));
  EXPECT_SETUP(heap.add_filter(s.filter({5, 9})));
  EXPECT_EQ(heap.lower_bound(), 5u);
  EXPECT_SETUP(heap.add_iterator(s.hit({3, 5, 7, 9, 11}, false, 20000, 0, 0)));
  DareFlexIntervalHeap out;
  ASSERT_EQ(heap.collect_intervals(&out), 0);
  std::vector<uint32_t> records;
  for (const Stored& st : drain(out)) records.push_back(st.first);
  EXPECT_EQ(records, (std::vector<uint32_t>{5, 9}));
}

// ---- the sweep against a plain per-record reference ----

struct RefHit {
  bool range;
  std::vector<uint32_t> items;  // single records, or [from, to) pairs
  int weight, part, parts, field;
  bool amortized = false;  // an estimate: no lengths of its own, the part stays pending
  int dup = -1;            // duplicate slot shared with the other hits of that candidate
  bool covers(uint32_t r) const {
    if (!range) return false;
    for (size_t i = 0; i + 1 < items.size(); i += 2)
      if (items[i] <= r && r < items[i + 1]) return true;
    return false;
  }
  bool at(uint32_t r) const {
    return !range && std::find(items.begin(), items.end(), r) != items.end();
  }
  // The share on part p as the creation splits it.
  int share(int p, int total) const {
    const int n = parts;
    return total / n + (p == part ? total % n : 0);
  }
};

struct RefRecord {
  int quality;
  long q, m, e;
  uint64_t fields;
};

// For every record: per part the heaviest covering range, replaced by the heaviest single hit
// when that is heavier; an exclusive field counts the first single hit of the record only.
std::map<uint32_t, RefRecord> reference(const std::vector<RefHit>& hits, const FlexSetup& s,
                                        uint32_t records,
                                        const std::vector<uint32_t>& filter = {}) {
  const DareFlexEvalConfig& c = s.config;
  const int parts = c.numQueryParts;
  const uint64_t additive = c.additiveMask | c.amortizedMask;
  std::map<uint32_t, RefRecord> kept;
  std::vector<int> order(hits.size());
  for (size_t i = 0; i < hits.size(); ++i) order[i] = static_cast<int>(i);
  std::sort(order.begin(), order.end(),
            [&](int a, int b) { return hits[a].weight > hits[b].weight; });
  auto allowed = [&](uint32_t r) {
    if (filter.empty()) return true;
    for (size_t i = 0; i + 1 < filter.size(); i += 2)
      if (filter[i] <= r && r < filter[i + 1]) return true;
    return false;
  };
  for (uint32_t r = 0; r < records; ++r) {
    if (!allowed(r)) continue;
    std::vector<int> holder(parts, -1), final_hit(parts, -1);
    for (int i : order)
      if (hits[i].covers(r))
        for (int p = hits[i].part; p < hits[i].part + hits[i].parts; ++p)
          if (holder[p] < 0) holder[p] = i;  // heaviest first
    final_hit = holder;
    std::vector<bool> single_part(parts, false);
    std::vector<int> single_of_field(64, -1);
    std::map<int, int> dup_used;  // the hit that used the candidate at this record
    uint64_t marked = 0;
    for (int i : order) {
      const RefHit& h = hits[i];
      if (!h.at(r)) continue;
      for (int k = 0; k < std::max(1, h.parts); ++k) {
        const int p = h.part < 0 ? -1 : h.part + k;
        const bool exclusive = !(additive >> h.field & 1);
        if (p >= 0) {
          if (single_part[p]) continue;
          if (holder[p] >= 0 && h.weight <= hits[holder[p]].weight) continue;
        }
        if (exclusive && single_of_field[h.field] >= 0 && single_of_field[h.field] != i) continue;
        // A candidate seen on several edges counts once per record.
        if (h.dup >= 0 && dup_used.count(h.dup) && dup_used[h.dup] != i) continue;
        if (h.dup >= 0) dup_used[h.dup] = i;
        single_of_field[h.field] = i;
        if (p < 0) {
          marked |= uint64_t{1} << h.field;
          continue;
        }
        single_part[p] = true;
        final_hit[p] = i;
      }
    }
    long q = 0, m = 0, e = 0, potential = 0;
    bool pending = false;
    uint64_t fields = marked;
    for (int p = 0; p < parts; ++p) {
      const int pot = c.potentials[p];
      if (final_hit[p] < 0) {
        q += pot ? 0 : c.partLengths[p];
        potential += pot;
        continue;
      }
      const RefHit& h = hits[final_hit[p]];
      pending = pending || h.amortized;
      if (!h.amortized) {
        m += h.share(p, h.weight);
        q += h.share(p, 25500);
        e += h.share(p, 25500);
      }
      fields |= uint64_t{1} << h.field;
      if (pot) potential += pot - std::min(pot, h.weight);
    }
    for (int f = 0; f < c.numFields; ++f)
      if (!(fields >> f & 1) && !(c.reevalMask >> f & 1)) e += c.missingPenalty[f];
    if (m <= c.threshold && !pending) continue;
    if (pending && c.amortizedMask) potential += c.amortizedQueries;
    const int quality =
        std::clamp(c.qualityFunc(static_cast<int>(q + potential), static_cast<int>(m + potential),
                                 static_cast<int>(e + potential)),
                   0, 255);
    if (quality < c.minValue) continue;
    kept[r] = {quality, q, m, e, fields};
  }
  return kept;
}

// Random candidates over up to 220 records: single, multi-part, amortized and range hits
// (ranges on additive fields), mandatory hits, potentials, penalties and frequent fields.
struct RandomSweep {
  std::unique_ptr<FlexSetup> setup;
  std::vector<RefHit> hits;
  uint32_t records;
};

// `spread` stretches the records and the gaps between hits; with `dups` single hits of an
// additive field may share a duplicate slot in pairs (records from 1 on, as in a base).
RandomSweep random_sweep(std::mt19937& rng, uint32_t spread = 1, bool dups = false) {
  const int fields = 1 + static_cast<int>(rng() % 4);
  const int parts = 1 + static_cast<int>(rng() % 6);
  const uint32_t records = spread * (20 + rng() % 200);
  std::vector<int> lengths(parts);
  for (int& l : lengths) l = 255 * static_cast<int>(1 + rng() % 20);
  auto setup = std::make_unique<FlexSetup>(fields, lengths, static_cast<int>(records));
  FlexSetup& s = *setup;
  s.config.additiveMask = rng() & ((1u << fields) - 1);
  s.config.amortizedMask = rng() % 3 ? 0 : rng() & ((1u << fields) - 1);
  s.config.amortizedQueries = static_cast<int>(rng() % 20000);
  s.config.reevalMask = rng() % 3 ? 0 : rng() & ((1u << fields) - 1);
  s.config.threshold = static_cast<int>(rng() % 3) * 5000;
  s.config.minValue = 1 + static_cast<int>(rng() % 120);
  for (int f = 0; f < fields; ++f)
    s.config.missingPenalty[f] = rng() % 2 ? 255 * static_cast<int>(rng() % 50) : 0;
  for (int p = 0; p < parts; ++p)
    s.config.potentials[p] = rng() % 4 ? 0 : static_cast<int>(rng() % 30000);

  std::vector<RefHit> hits;
  std::vector<int> weights;
  const int count = 1 + static_cast<int>(rng() % 30);
  for (int w = 0; w < count; ++w) weights.push_back(200 + 797 * w);  // all different
  std::shuffle(weights.begin(), weights.end(), rng);
  for (int i = 0; i < count; ++i) {
    RefHit h;
    h.field = static_cast<int>(rng() % fields);
    // Ranges only on additive fields: those keep every range they are offered.
    h.range = ((s.config.additiveMask | s.config.amortizedMask) >> h.field & 1) && rng() % 2;
    h.parts = 1 + static_cast<int>(rng() % std::min(parts, 3));
    h.part = static_cast<int>(rng() % (parts - h.parts + 1));
    if (!h.range && rng() % 10 == 0) {
      h.part = -1;  // a mandatory field's empty records
      h.parts = 1;
    }
    h.weight = h.part < 0 ? 0 : weights[i];
    h.amortized = h.part >= 0 && (s.config.amortizedMask >> h.field & 1) && rng() % 2;
    uint32_t at = rng() % (10 * spread);
    const int n = 1 + static_cast<int>(rng() % (8 * spread));
    for (int k = 0; k < n && at < records + 20; ++k) {
      if (h.range) {
        const uint32_t to = at + 1 + rng() % (15 * spread);
        h.items.push_back(at);
        h.items.push_back(to);
        at = to + rng() % (10 * spread);
      } else {
        h.items.push_back(at);
        at += 1 + rng() % (12 * spread);
      }
    }
    // Single hits stay below the last record: a leaf is stored as it is.
    if (!h.range)
      h.items.erase(
          std::remove_if(h.items.begin(), h.items.end(), [&](uint32_t r) { return r >= records; }),
          h.items.end());
    hits.push_back(h);
  }
  if (dups) {
    std::map<int, int> open;  // field -> hit waiting for a partner
    int groups = 0;
    for (size_t i = 0; i < hits.size(); ++i) {
      RefHit& h = hits[i];
      if (h.range || h.amortized || h.part < 0 || !(s.config.additiveMask >> h.field & 1) ||
          rng() % 2)
        continue;
      h.items.erase(std::remove(h.items.begin(), h.items.end(), 0u), h.items.end());
      auto it = open.find(h.field);
      if (it == open.end()) {
        open[h.field] = static_cast<int>(i);
        continue;
      }
      // The same candidate on another edge: the same records.
      h.items = hits[it->second].items;
      hits[it->second].dup = h.dup = groups++;
      open.erase(it);
    }
  }
  return {std::move(setup), std::move(hits), records};
}

It* iterator_of(FlexSetup& s, const RefHit& h) {
  s.store.push_back(h.items);
  const std::vector<uint32_t>& v = s.store.back();
  DastInfoIterator* info =
      h.range ? static_cast<DastInfoIterator*>(
                    new DastInfoFromToIterator(v.data(), static_cast<int>(v.size())))
              : new DastInfoSingleIterator(v.data(), static_cast<int>(v.size()), 0);
  It* it = It::create_flex_iterator(info, h.weight, 25500, 200, h.part, h.part < 0 ? 0 : h.parts,
                                    h.field, h.amortized, &s.arena);
  if (it && h.part < 0) it->set_label(It::kMandatoryLabel);
  return it;
}

// The stored intervals record by record; no record twice, none past the last.
std::map<uint32_t, RefRecord> per_record(DareFlexIntervalHeap& heap, uint32_t records) {
  std::map<uint32_t, RefRecord> got;
  for (const Stored& st : drain(heap)) {
    EXPECT_LT(st.first, st.end);
    EXPECT_LE(st.end, records);
    for (uint32_t r = st.first; r < st.end; ++r) {
      EXPECT_FALSE(got.count(r)) << "record " << r << " stored twice";
      got[r] = {st.quality, st.q, st.m, st.e, st.fields};
    }
  }
  return got;
}

TEST(DareFlexHeap, SweepFollowsThePlainReference) {
  std::mt19937 rng(179);
  size_t kept_records = 0, kept_singles = 0, kept_amortized = 0;
  for (int round = 0; round < 300; ++round) {
    RandomSweep sweep = random_sweep(rng);
    FlexSetup& s = *sweep.setup;
    const std::vector<RefHit>& hits = sweep.hits;
    const uint32_t records = sweep.records;
    DareFlexHeap heap(&s.config, 0);
    ASSERT_EQ(heap.init(nullptr), 0);
    for (const RefHit& h : hits) {
      It* it = iterator_of(s, h);
      ASSERT_TRUE(it);
      ASSERT_EQ(heap.add_iterator(it), 0);
    }
    DareFlexIntervalHeap out;
    ASSERT_EQ(heap.collect_intervals(&out), 0);
    const std::map<uint32_t, RefRecord> want = reference(hits, s, records);
    const std::map<uint32_t, RefRecord> got = per_record(out, records);
    ASSERT_FALSE(HasFailure()) << "round " << round;
    for (const auto& [r, w] : want) {
      auto g = got.find(r);
      ASSERT_TRUE(g != got.end()) << "record " << r << " missing, round " << round;
      EXPECT_EQ(g->second.q, w.q) << "record " << r << " round " << round;
      EXPECT_EQ(g->second.m, w.m) << "record " << r << " round " << round;
      EXPECT_EQ(g->second.e, w.e) << "record " << r << " round " << round;
      EXPECT_EQ(g->second.fields, w.fields) << "record " << r << " round " << round;
      ASSERT_EQ(g->second.quality, w.quality) << "record " << r << " round " << round;
    }
    for (const auto& [r, g] : got)
      ASSERT_TRUE(want.count(r)) << "record " << r << " stored but not kept, round " << round;
    kept_records += want.size();
    for (const auto& [r, w] : want)
      for (const RefHit& h : hits) {
        kept_singles += h.at(r);
        kept_amortized += h.amortized && h.at(r);
      }
  }
  // The rounds reach both kinds of records in numbers.
  EXPECT_GT(kept_records, 5000u);
  EXPECT_GT(kept_singles, 1000u);
  EXPECT_GT(kept_amortized, 100u);
}

// A base whose field 1 keeps record ranges: its stack is an interval stack.
const DastBaseRecall* interval_base() {
  static const built_base::Built b = dare_field_test::build_fixture();
  return b.loaded.get();
}

// Field 1 of the base has intervals: when it is additive its hits are ranges only (as an
// interval field's candidates are), which its interval stack takes like the others; an
// exclusive field 1 gets no hits.
TEST(DareFlexHeap, IntervalFieldSweepFollowsThePlainReference) {
  const DastBaseRecall* base = interval_base();
  ASSERT_NE(base, nullptr);
  ASSERT_TRUE(base->get_field(dare_field_test::CITY)->has_intervals());
  ASSERT_FALSE(base->get_field(0)->has_intervals());
  std::mt19937 rng(1);
  size_t interval_hits = 0;
  for (int round = 0; round < 150; ++round) {
    RandomSweep sweep = random_sweep(rng);
    FlexSetup& s = *sweep.setup;
    const bool additive = (s.config.additiveMask | s.config.amortizedMask) >> 1 & 1;
    std::vector<RefHit> hits;
    for (RefHit& h : sweep.hits)
      if (h.field != 1 || (additive && h.range && !h.amortized)) hits.push_back(h);
    DareFlexHeap heap(&s.config, 0);
    ASSERT_EQ(heap.init(base), 0);
    if (additive)
      ASSERT_NE(dynamic_cast<DareFlexHeap::AdditiveIntervalFieldStack*>(heap.stack(1)), nullptr);
    for (const RefHit& h : hits) {
      ASSERT_EQ(heap.add_iterator(iterator_of(s, h)), 0);
      interval_hits += h.field == 1;
    }
    DareFlexIntervalHeap out;
    ASSERT_EQ(heap.collect_intervals(&out), 0);
    const std::map<uint32_t, RefRecord> want = reference(hits, s, sweep.records);
    const std::map<uint32_t, RefRecord> got = per_record(out, sweep.records);
    ASSERT_FALSE(HasFailure()) << "round " << round;
    for (const auto& [r, w] : want) {
      auto g = got.find(r);
      ASSERT_TRUE(g != got.end()) << "record " << r << " missing, round " << round;
      EXPECT_EQ(g->second.q, w.q) << "record " << r << " round " << round;
      EXPECT_EQ(g->second.m, w.m) << "record " << r << " round " << round;
      EXPECT_EQ(g->second.e, w.e) << "record " << r << " round " << round;
      EXPECT_EQ(g->second.fields, w.fields) << "record " << r << " round " << round;
      ASSERT_EQ(g->second.quality, w.quality) << "record " << r << " round " << round;
    }
    for (const auto& [r, g] : got)
      ASSERT_TRUE(want.count(r)) << "record " << r << " stored but not kept, round " << round;
  }
  EXPECT_GT(interval_hits, 50u);
}

// Up to 2,000 records, the sweep restricted by a filter to random runs of records, with
// candidates seen on two edges sharing a duplicate slot: exactly the records the reference
// keeps inside the runs, with its lengths.
TEST(DareFlexHeap, FilteredSweepFollowsThePlainReference) {
  std::mt19937 rng(2000);
  size_t kept_records = 0, dups = 0;
  for (int round = 0; round < 60; ++round) {
    RandomSweep sweep = random_sweep(rng, 10, true);
    FlexSetup& s = *sweep.setup;
    const uint32_t records = sweep.records;
    std::vector<uint32_t> filter;
    for (uint32_t at = rng() % 50; at < records;) {
      const uint32_t to = at + 1 + rng() % 300;
      filter.push_back(at);
      filter.push_back(to);
      at = to + rng() % 200;
    }
    if (filter.empty()) filter = {0, 1};
    DareFlexHeap heap(&s.config, 0);
    ASSERT_EQ(heap.init(nullptr), 0);
    s.store.push_back(filter);
    EXPECT_SETUP(heap.add_filter(new DastInfoFromToIterator(
        s.store.back().data(), static_cast<int>(s.store.back().size()))));
    EXPECT_EQ(heap.lower_bound(), filter[0]);
    uint32_t* slots = heap.initialize_dup_array(static_cast<int>(sweep.hits.size()));
    for (const RefHit& h : sweep.hits) {
      It* it = iterator_of(s, h);
      if (h.dup >= 0) it->set_duplicate_slot(slots + h.dup);
      ASSERT_EQ(heap.add_iterator(it), 0);
      dups += h.dup >= 0;
    }
    DareFlexIntervalHeap out;
    ASSERT_EQ(heap.collect_intervals(&out), 0);
    const std::map<uint32_t, RefRecord> want = reference(sweep.hits, s, records, filter);
    const std::map<uint32_t, RefRecord> got = per_record(out, records);
    ASSERT_FALSE(HasFailure()) << "round " << round;
    for (const auto& [r, w] : want) {
      auto g = got.find(r);
      ASSERT_TRUE(g != got.end()) << "record " << r << " missing, round " << round;
      EXPECT_EQ(g->second.q, w.q) << "record " << r << " round " << round;
      EXPECT_EQ(g->second.m, w.m) << "record " << r << " round " << round;
      EXPECT_EQ(g->second.e, w.e) << "record " << r << " round " << round;
      ASSERT_EQ(g->second.quality, w.quality) << "record " << r << " round " << round;
    }
    for (const auto& [r, g] : got)
      ASSERT_TRUE(want.count(r)) << "record " << r << " stored but not kept, round " << round;
    kept_records += want.size();
  }
  EXPECT_GT(kept_records, 1000u);  // the filter leaves records to compare
  EXPECT_GT(dups, 20u);            // and candidates on two edges take part
}

// The records cut into one and into four ranges, each swept by its own heap behind a filter
// with its own lower bound and clones of the iterators, the heaps collecting at once on one
// configuration, give after merging what one heap gives.
TEST(DareFlexHeap, PartsMergeToTheWholeSweep) {
  std::mt19937 rng(4);
  for (int round = 0; round < 150; ++round) {
    RandomSweep sweep = random_sweep(rng);
    FlexSetup& s = *sweep.setup;
    const uint32_t records = sweep.records;
    DareFlexHeap whole(&s.config, 0);
    EXPECT_SETUP(whole.init(nullptr));
    for (const RefHit& h : sweep.hits) ASSERT_EQ(whole.add_iterator(iterator_of(s, h)), 0);
    DareFlexIntervalHeap whole_out;
    ASSERT_EQ(whole.collect_intervals(&whole_out), 0);
    const std::map<uint32_t, RefRecord> want = per_record(whole_out, records);

    for (const int splits : {1, 4}) {
      std::vector<uint32_t> cuts;
      for (int k = 0; k <= splits; ++k) cuts.push_back(records * k / splits);
      std::vector<std::unique_ptr<DareFlexHeap>> heaps;
      std::vector<std::unique_ptr<DareFlexIntervalHeap>> outs;
      for (int k = 0; k < splits; ++k) {
        heaps.push_back(std::make_unique<DareFlexHeap>(&s.config, cuts[k]));
        EXPECT_SETUP(heaps.back()->init(nullptr));
        s.store.push_back({cuts[k], cuts[k + 1]});
        EXPECT_SETUP(
            heaps.back()->add_filter(new DastInfoFromToIterator(s.store.back().data(), 2)));
        ASSERT_EQ(heaps.back()->lower_bound(), cuts[k]);
        outs.push_back(std::make_unique<DareFlexIntervalHeap>());
      }
      for (const RefHit& h : sweep.hits) {
        std::unique_ptr<It> first(iterator_of(s, h));
        for (int k = 1; k < splits; ++k)
          ASSERT_EQ(heaps[k]->add_iterator(first->clone(cuts[k], &s.arena)), 0);
        ASSERT_EQ(heaps[0]->add_iterator(first.release()), 0);
      }
      std::vector<int> rc(splits, -2);
      std::vector<std::thread> threads;
      for (int k = 0; k < splits; ++k)
        threads.emplace_back([&, k] { rc[k] = heaps[k]->collect_intervals(outs[k].get()); });
      for (auto& t : threads) t.join();
      ASSERT_EQ(rc, std::vector<int>(splits, 0));
      for (int k = 1; k < splits; ++k) outs[0]->merge(outs[k].get());
      const std::map<uint32_t, RefRecord> got = per_record(*outs[0], records);
      ASSERT_EQ(got.size(), want.size()) << "round " << round << " splits " << splits;
      for (const auto& [r, w] : want) {
        auto g = got.find(r);
        ASSERT_TRUE(g != got.end()) << "record " << r << " round " << round;
        ASSERT_EQ(g->second.quality, w.quality) << "record " << r << " round " << round;
        ASSERT_EQ(g->second.q, w.q) << "record " << r << " round " << round;
        ASSERT_EQ(g->second.m, w.m) << "record " << r << " round " << round;
        ASSERT_EQ(g->second.e, w.e) << "record " << r << " round " << round;
      }
      // The merged intervals live in the part heaps' stores: those go last.
      outs.clear();
    }
  }
}

}  // namespace

/*
 * Runs DastQualityCache through its plain, paged and map stores and expects the same stored values
 * from them. Fixed-input tests loop over kStores and spell out the element each insert leaves. A
 * seeded random test instead replays its inserts and merges on Model, a std::map that applies the
 * raise rule by itself, and compares the two. Throughout, -1 in either half means not set, while
 * the best quality starts at 0.
 */
#include "kernel/dast/records/dast_quality_cache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <utility>

#include "kernel/tera/result/tera_result.h"

namespace {

// A cache made with this value gets the map store and has no upper bound on ids, so Model::insert
// skips its bound test for it.
constexpr uint32_t kUnknown = DastQualityCache::kUnknownIds;

// One cache of each store, with the number of ids it was made for.
struct StoreCase {
  const char* name;
  uint32_t num_ids;
};
// Tests that loop over this table with fixed ids keep them below 1000, the plain entry's bound. A
// larger id would be dropped there but kept by the other two stores.
const StoreCase kStores[] = {{"plain", 1000}, {"paged", 70000}, {"map", kUnknown}};

TEST(DastQualityCache, StoreFollowsTheNumberOfIds) {
  struct Case {
    uint32_t num_ids;
    DastQualityCache::Store store;
  };
  // The store changes between 49999 and 50000. A cache for 0 ids is plain as well, and its lookup
  // of id 0 below is already past the bound.
  const Case cases[] = {{0, DastQualityCache::kPlain},
                        {49999, DastQualityCache::kPlain},
                        {50000, DastQualityCache::kPaged},
                        {3000000, DastQualityCache::kPaged},
                        {kUnknown, DastQualityCache::kMap}};
  for (const auto& c : cases) {
    DastQualityCache cache(c.num_ids);
    EXPECT_EQ(cache.get_store(), c.store) << c.num_ids;
    EXPECT_EQ(cache.get_num_ids(), c.num_ids);
    EXPECT_EQ(cache.lookup(0), -1) << c.num_ids;
    EXPECT_EQ(cache.get_best_quality(), 0);
  }
}

TEST(DastQualityCache, ValuesOnlyRiseInEveryStore) {
  // Each row inserts into id 7 and states both halves and the best quality afterwards.
  struct Step {
    int quality, orig;
    int want_quality, want_orig, want_best;
  };
  // The halves rise independently: after {100, 90}, the step {80, 95} leaves quality at 100 and
  // lifts the original to 95. The last step does the reverse, 255 replacing 100 while 10 loses to
  // 95.
  const Step steps[] = {{100, 90, 100, 90, 100},
                        {80, 95, 100, 95, 100},
                        {-1, -1, 100, 95, 100},
                        {0, -1, 100, 95, 100},
                        {255, 10, 255, 95, 255}};
  for (const auto& s : kStores) {
    DastQualityCache cache(s.num_ids);
    for (const auto& step : steps) {
      cache.insert(7, step.quality, step.orig);
      EXPECT_EQ(cache.lookup(7), step.want_quality) << s.name << " after " << step.quality;
      EXPECT_EQ(cache.lookup_orig_qual(7), step.want_orig) << s.name << " after " << step.orig;
      EXPECT_EQ(cache.get_best_quality(), step.want_best) << s.name;
    }
    EXPECT_EQ(cache.lookup_elem(7), (DastCacheElement{255, 95})) << s.name;
    EXPECT_EQ(cache.lookup(8), -1) << s.name;
  }
}

TEST(DastQualityCache, ZeroIsSetAndNotTheBest) {
  for (const auto& s : kStores) {
    DastQualityCache cache(s.num_ids);
    // Zero replaces the unset -1, yet the best quality stays at its starting 0. A best of 0
    // therefore doesn't tell an empty cache from one holding only zeros.
    cache.insert(3, 0, 0);
    EXPECT_EQ(cache.lookup(3), 0) << s.name;
    EXPECT_EQ(cache.lookup_orig_qual(3), 0) << s.name;
    EXPECT_EQ(cache.get_best_quality(), 0) << s.name;
    cache.insert(3, -1, 40);
    EXPECT_EQ(cache.lookup_elem(3), (DastCacheElement{0, 40})) << s.name;
  }
}

// Instant update hands out base ids past the number a cache was made for: they read as not
// set and are never stored (the plain array used to be read out of bounds).
TEST(DastQualityCache, IdsBeyondTheBoundReadUnset) {
  // Two bounds for the plain store and two for the paged one; the map store is left out because it
  // has no bound.
  for (uint32_t num_ids : {0u, 49999u, 50000u, 70001u}) {
    DastQualityCache cache(num_ids);
    // With 256 ids to a page, a bound of 50000 ends inside the page 49920..50175. Ids 50000 and
    // 50001 would still fit that page, so the id itself must be tested against the bound; 50300
    // lies in a later page.
    for (uint32_t id : {num_ids, num_ids + 1, num_ids + 300, 0xFFFFFFFEu}) {
      cache.insert(id, 200, 200);
      EXPECT_EQ(cache.lookup(id), -1) << num_ids << " id " << id;
      EXPECT_EQ(cache.lookup_orig_qual(id), -1) << num_ids << " id " << id;
      EXPECT_FALSE(cache.has_page(id));
    }
    // The rejected inserts carried quality 200, so a best above 0 would mean it was raised before
    // the bound was tested.
    EXPECT_EQ(cache.get_best_quality(), 0) << num_ids;
    // With no ids there is no last valid one, and num_ids - 1 would wrap to the largest uint32_t.
    if (num_ids == 0) continue;
    cache.insert(num_ids - 1, 120, 110);
    EXPECT_EQ(cache.lookup(num_ids - 1), 120) << num_ids;
  }
}

TEST(DastQualityCache, PagedReadsNeverMakeAPage) {
  DastQualityCache cache(50000);
  // Both ends of the first page, the start of the second, and the last valid id.
  for (uint32_t id : {0u, 255u, 256u, 49999u}) {
    EXPECT_EQ(cache.lookup(id), -1);
    EXPECT_EQ(cache.lookup_orig_qual(id), -1);
    EXPECT_FALSE(cache.has_page(id)) << id;
  }
  // Id 300 falls in page 300 / 256 = 1, which covers 256..511. The checks below probe both edges
  // of that page and the ids just outside.
  cache.insert(300, 50, 40);
  EXPECT_TRUE(cache.has_page(256));
  EXPECT_TRUE(cache.has_page(511));
  EXPECT_FALSE(cache.has_page(512));
  EXPECT_FALSE(cache.has_page(255));
  EXPECT_EQ(cache.lookup(301), -1);  // the rest of a new page is the default
  EXPECT_EQ(cache.lookup(300), 50);
}

TEST(DastQualityCache, MapLookupEntersTheId) {
  DastQualityCache cache(kUnknown);
  // Stops the test here on null, since the lines below dereference the map.
  ASSERT_NE(cache.get_map(), nullptr);
  EXPECT_EQ(cache.lookup(42), -1);
  EXPECT_EQ(cache.get_map()->count, 1);
  EXPECT_EQ(cache.get_map()->has(42), 1);
  EXPECT_EQ(cache.lookup(42), -1);  // found, not entered again
  EXPECT_EQ(cache.get_map()->count, 1);
  // The count becomes 2 because id 42, entered by a mere lookup, still occupies its own entry.
  cache.insert(7, 9, 9);
  EXPECT_EQ(cache.get_map()->count, 2);
}

TEST(DastQualityCache, InsertArrayAddsTheOffset) {
  for (const auto& s : kStores) {
    DastQualityCache cache(s.num_ids);
    // The repeated 4 raises id 104 twice with the same values, which changes nothing the second
    // time.
    const uint32_t ids[] = {1, 4, 4, 9};
    cache.insert_array(ids, 4, 150, 140, 100);
    for (uint32_t id : {101u, 104u, 109u})
      EXPECT_EQ(cache.lookup_elem(id), (DastCacheElement{150, 140})) << s.name;
    for (uint32_t id : {1u, 4u, 9u, 102u}) EXPECT_EQ(cache.lookup(id), -1) << s.name;
  }
}

TEST(DastQualityCache, CacheBaseIdsTakesOnlyPositiveHalves) {
  AVLMap<DastCacheElement> resolved(DastCacheElement{0, 0});
  resolved[3] = {0, 30};
  resolved[5] = {200, 0};
  resolved[9] = {150, 140};
  resolved[11] = {0, 0};
  struct Row {
    uint32_t id;
    DastCacheElement want;
  };
  const Row rows[] = {
      {13, {-1, 30}}, {15, {200, -1}}, {19, {150, 140}}, {21, {-1, -1}}, {3, {-1, -1}}};
  for (const auto& s : kStores) {
    DastQualityCache cache(s.num_ids);
    // A 0 in the resolved map counts as no value here, unlike in insert, where 0 is stored. With
    // offset 10, entry 3 = {0, 30} arrives at id 13 as {-1, 30}, and entry 11 = {0, 0} leaves id
    // 21 unset.
    EXPECT_EQ(cache.cache_base_ids(&resolved, 10), 0);
    for (const auto& r : rows)
      EXPECT_EQ(cache.lookup_elem(r.id), r.want) << s.name << " id " << r.id;
    EXPECT_EQ(cache.get_best_quality(), 200) << s.name;
  }
}

// A result of one group per quality, its candidates over static id lists.
struct ResultFixture {
  ResultFixture() : result("q", 0, 1000, 255, nullptr) {}
  void add(int q, int n, const uint32_t* ids) {
    // A single id is passed by value; longer lists go as a count and a pointer.
    result.add(q, n == 1 ? new TeraCand(ids[0], "c") : new TeraCand(n, ids, "c"));
  }
  TeraResult result;
};

TEST(DastQualityCache, PrimaryResultSkipsRangesAndFrequentCandidates) {
  // Three ids led by 0 are treated as a range, whereas the pair {0, 30} below is an ordinary list
  // whose 0 is a real id.
  static const uint32_t range[] = {0, 10, 20};
  static const uint32_t listed[] = {10, 20};
  static const uint32_t pair_from_zero[] = {0, 30};
  static const uint32_t frequent[] = {0xFFFFFFFFu};
  static const uint32_t single[] = {40};
  // Id 20 comes back at a lower quality than in the 220 group, so its shifted id 21 must keep 220
  // while 51 gets 100.
  static const uint32_t lower[] = {20, 50};
  ResultFixture f;
  f.add(220, 3, range);
  f.add(220, 2, listed);
  f.add(220, 2, pair_from_zero);
  f.add(220, 1, frequent);
  f.add(180, 1, single);
  f.add(100, 2, lower);
  struct Row {
    uint32_t id;
    int want;
  };
  // Offset 1: ids shift by one; the range {0, 10, 20} and the frequent candidate leave nothing.
  const Row rows[] = {{11, 220}, {21, 220}, {1, 220}, {31, 220}, {41, 180},
                      {51, 100}, {10, -1},  {20, -1}, {0, -1}};
  for (const auto& s : kStores) {
    DastQualityCache cache(s.num_ids);
    // Counts ids handed over, not distinct ones: id 20 counts in both of its lists. This sum is
    // also what shows the range was skipped, because its 10 and 20 are cached anyway through the
    // other list.
    EXPECT_EQ(cache.cache_primary_result(&f.result, 1), 2 + 2 + 1 + 2);
    for (const auto& r : rows) {
      EXPECT_EQ(cache.lookup(r.id), r.want) << s.name << " id " << r.id;
      // A result has one quality per group, and both halves receive it.
      EXPECT_EQ(cache.lookup_orig_qual(r.id), r.want) << s.name << " id " << r.id;
    }
    EXPECT_EQ(cache.get_best_quality(), 220);
  }
}

// ---------------------------------------------------------------------------------------------
// Copies, merges and the map model

// What a cache should hold: the raise rule over a std::map.
struct Model {
  explicit Model(uint32_t num_ids) : num_ids(num_ids) {}
  // Negative values are dropped whatever their size, and 0 still replaces -1.
  static void raise(int& stored, int v) {
    if (v >= 0 && (stored < 0 || v > stored)) stored = v;
  }
  // The id is 64 bits wide so that a caller's id plus offset can't wrap before it meets the bound
  // test.
  void insert(uint64_t id, int q, int o) {
    if (num_ids != kUnknown && id >= num_ids) return;
    auto [it, fresh] = elems.try_emplace(id, -1, -1);
    raise(it->second.first, q);
    raise(it->second.second, o);
    // Only the quality half feeds the best value, and an id refused by the bound has already
    // returned.
    if (q > best) best = q;
  }
  std::pair<int, int> get(uint64_t id) const {
    auto it = elems.find(id);
    return it == elems.end() ? std::pair{-1, -1} : it->second;
  }
  uint32_t num_ids;
  int best = 0;
  std::map<uint64_t, std::pair<int, int>> elems;
};

int random_quality(std::mt19937& rng) {
  switch (rng() % 8) {
    case 0:
      return -1;
    case 1:
      // Yields -2 to -301. The cast comes before the minus so that the negation is done on a
      // signed value.
      return -static_cast<int>(rng() % 300) - 2;  // other negatives count as not set
    case 2:
      return 0;
    default:
      return static_cast<int>(rng() % 256);
  }
}

uint32_t random_id(std::mt19937& rng, uint32_t num_ids) {
  uint32_t span = num_ids == kUnknown ? 100000 : num_ids;
  if (rng() % 16 == 0) return span + rng() % 600;  // past the bound
  // About half of the draws are squeezed into the first 700 ids, so that inserts often hit an id
  // already set. The max keeps the modulus from being 0 when the span is.
  if (rng() % 2) return rng() % std::max<uint32_t>(1, std::min<uint32_t>(span, 700));
  return span ? rng() % span : 0;
}

void expect_same(DastQualityCache& cache, const Model& model, const std::string& where) {
  // Compares just the ids the model holds; an extra id in the cache goes unnoticed here. A failed
  // ASSERT leaves this helper but not the test that called it.
  for (const auto& [id, e] : model.elems) {
    ASSERT_EQ(cache.lookup(static_cast<uint32_t>(id)), e.first) << where << " id " << id;
    ASSERT_EQ(cache.lookup_orig_qual(static_cast<uint32_t>(id)), e.second) << where << " id " << id;
  }
  ASSERT_EQ(cache.get_best_quality(), model.best) << where;
}

TEST(DastQualityCache, MatchesMapModelInEveryStore) {
  for (const auto& s : kStores) {
    // Fixed seeds make a failure repeatable from the seed printed in its message.
    for (uint32_t seed = 1; seed <= 6; ++seed) {
      std::mt19937 rng(seed);
      DastQualityCache cache(s.num_ids);
      Model model(s.num_ids);
      std::unique_ptr<DastQualityCache> copy;
      Model copy_model(s.num_ids);
      for (int step = 0; step < 3000; ++step) {
        uint32_t id = random_id(rng, s.num_ids);
        int q = random_quality(rng), o = random_quality(rng);
        switch (rng() % 10) {
          case 0: {
            uint32_t ids[4];
            uint32_t offset = rng() % 50;
            for (auto& x : ids) x = random_id(rng, s.num_ids);
            cache.insert_array(ids, 4, q, o, offset);
            for (uint32_t x : ids) model.insert(uint64_t{x} + offset, q, o);
            break;
          }
          case 1: {
            // A read answers the model, also for ids never written.
            auto [mq, mo] = model.get(id);
            // A peek answers as a lookup in the array stores and enters nothing anywhere (the
            // map store's ids read as not set).
            const DastCacheElement peeked = cache.peek(id);
            const DastCacheElement unset{};
            if (cache.get_store() == DastQualityCache::kMap) {
              const int64_t count = cache.get_map()->count;
              ASSERT_EQ(peeked, unset) << s.name << " seed " << seed << " id " << id;
              ASSERT_EQ(cache.get_map()->count, count) << s.name << " seed " << seed;
            } else {
              const bool paged = cache.has_page(id);
              ASSERT_EQ(peeked.quality, mq) << s.name << " seed " << seed << " id " << id;
              ASSERT_EQ(peeked.orig, mo) << s.name << " seed " << seed << " id " << id;
              ASSERT_EQ(cache.has_page(id), paged) << s.name << " seed " << seed << " id " << id;
            }
            ASSERT_EQ(cache.lookup(id), mq) << s.name << " seed " << seed << " id " << id;
            ASSERT_EQ(cache.lookup_orig_qual(id), mo) << s.name << " seed " << seed;
            break;
          }
          case 2:
            // The copy is made once, before step 2000, which leaves it at least 1000 steps to
            // diverge from its source.
            if (!copy && step < 2000) {
              copy = std::make_unique<DastQualityCache>(cache);
              copy_model = model;
            }
            break;
          default:
            cache.insert(id, q, o);
            model.insert(id, q, o);
            // From then on the copy gets its own ids with the two qualities swapped, so shared
            // storage would show up as a mismatch with one of the models.
            if (copy && rng() % 2) {
              uint32_t other = random_id(rng, s.num_ids);
              copy->insert(other, o, q);
              copy_model.insert(other, o, q);
            }
        }
      }
      std::string where = std::string(s.name) + " seed " + std::to_string(seed);
      expect_same(cache, model, where);
      ASSERT_NE(copy, nullptr);
      // A copy shares nothing: each went its own way since.
      expect_same(*copy, copy_model, where + " copy");
      // Merging gives the union under the raise rule; into a copy of itself, nothing changes.
      DastQualityCache self(cache);
      EXPECT_EQ(cache.merge(self), 0);
      EXPECT_EQ(cache.merge(cache), 0);
      expect_same(cache, model, where + " self-merge");
      EXPECT_EQ(cache.merge(*copy), 0);
      // Replaying the copy's final elements is enough: raising keeps the maximum in any order, and
      // the copy's best quality is that of one of its elements or 0.
      for (const auto& [id, e] : copy_model.elems) model.insert(id, e.first, e.second);
      expect_same(cache, model, where + " merged");
      expect_same(*copy, copy_model, where + " merged from");
    }
  }
}

TEST(DastQualityCache, MergeAcrossStoresKeepsBothHalves) {
  // A part that saw only an original quality (quality unset) brings it into every store.
  for (const auto& into : kStores) {
    for (const auto& from : kStores) {
      // Covers the nine pairs of stores. In a paged target, id 12 merges into an existing page,
      // while 600 and 999 need pages 2 and 3, which the target doesn't have yet.
      DastQualityCache a(into.num_ids), b(from.num_ids);
      a.insert(12, 100, -1);
      b.insert(12, -1, 60);
      b.insert(600, 210, 200);
      b.insert(999, 90, 80);
      EXPECT_EQ(a.merge(b), 0);
      EXPECT_EQ(a.lookup_elem(12), (DastCacheElement{100, 60})) << into.name << " <- " << from.name;
      EXPECT_EQ(a.lookup_elem(600), (DastCacheElement{210, 200}))
          << into.name << " <- " << from.name;
      EXPECT_EQ(a.lookup_elem(999), (DastCacheElement{90, 80})) << into.name << " <- " << from.name;
      EXPECT_EQ(a.get_best_quality(), 210);
    }
  }
}

TEST(DastQualityCache, CopyOfPagedStoreOwnsItsPages) {
  DastQualityCache cache(60000);
  cache.insert(1000, 100, 100);
  DastQualityCache copy(cache);
  EXPECT_TRUE(copy.has_page(1000));
  EXPECT_FALSE(copy.has_page(5000));
  // Id 1000 sits in page 3, present in both caches by now. Were that page shared, the original
  // would read 200 instead of 100.
  copy.insert(1000, 200, 200);
  copy.insert(5000, 50, 50);
  EXPECT_EQ(cache.lookup(1000), 100);
  EXPECT_FALSE(cache.has_page(5000));
  EXPECT_EQ(copy.lookup(1000), 200);
  EXPECT_EQ(copy.get_best_quality(), 200);
  EXPECT_EQ(cache.get_best_quality(), 100);
}

TEST(DastCacheElement, HalvesOfTheWord) {
  struct Case {
    DastCacheElement e;
    uint32_t word;
  };
  // Quality fills the low 16 bits and the original the high 16: 100 is 0x0064 and 90 is 0x005A,
  // giving 0x005A0064. An unset half is 0xFFFF, so a zero word means two stored zeros, not an
  // empty element.
  const Case cases[] = {
      {{-1, -1}, 0xFFFFFFFFu}, {{100, 90}, 0x005A0064u}, {{-1, 30}, 0x001EFFFFu}, {{0, 0}, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(c.e.word(), c.word);
    // The way back must extend the sign, or 0xFFFF would come out as 65535 rather than -1.
    EXPECT_EQ(DastCacheElement::from_word(c.word), c.e);
  }
  EXPECT_EQ(DastCacheElement{}, (DastCacheElement{-1, -1}));
}

}  // namespace

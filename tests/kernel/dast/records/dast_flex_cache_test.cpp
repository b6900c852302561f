/*
 * Exercises the flex cache, which keeps quality hits per record id, and the dynamic cache that
 * collects further hits during lookups. Fixed tables pin down storing, merging, claims and
 * ownership first; a random test then compares lookups with a small reference model. A lookup
 * consults stored hits and ranges, then the dynamic cache, and finally the query caches, whose
 * answers are written into the dynamic cache. Lookups therefore change state, and their order
 * matters when a dynamic cache is passed. The flex cache owns its string fetcher and queries, so
 * the counters these write to must outlive it.
 */
#include "kernel/dast/records/dast_flex_cache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "kernel/dast/field/dast_field.h"
#include "kernel/dast/frame/dast_method.h"
#include "kernel/tera/measure/tera_rescale.h"
#include "kernel/tera/result/tera_query.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/scan/tera_scan_graph.h"
#include "testing/capture_reporter.h"
#include "testing/field_fixture.h"
#include "testing/quiet_reporter.h"
#include "testing/succeeded.h"

namespace {

// Gives up one reference through destroy() instead of deleting, because the cache is reference
// counted. A cache from make_flex has a single reference, so this frees it.
struct Drop {
  void operator()(DastFlexCache* c) const { c->destroy(); }
};
using FlexPtr = std::unique_ptr<DastFlexCache, Drop>;
FlexPtr make_flex(uint32_t num_ids) {
  return FlexPtr(new DastFlexCache(num_ids));
}

// Field strings of a small fake field; ids without a string give null.
class VectorFetcher : public CacheStrFetcher {
 public:
  // strings[k] belongs to id first_id + k: with first_id 599900, id 599903 reads strings[3]. The
  // optional counter records the deletion, which shows when the owning cache lets go.
  VectorFetcher(std::vector<std::string> strings, int* deleted = nullptr, uint32_t first_id = 0)
      : strings(std::move(strings)), deleted(deleted), first_id(first_id) {}
  ~VectorFetcher() override {
    if (deleted) ++*deleted;
  }
  const char* get_str(uint32_t id, AceAttach* arena) override {
    ++calls;
    // The test against first_id has to come first, since the unsigned difference would wrap for
    // smaller ids. An empty string stands for an id without a string.
    if (id < first_id || id - first_id >= strings.size() || strings[id - first_id].empty())
      return nullptr;
    return arena->attach(strings[id - first_id].c_str());
  }
  std::vector<std::string> strings;
  int* deleted;
  uint32_t first_id;
  int calls = 0;
};

// A query that answers ids from a table starting at `first_id` (-2: "ask the string") and
// strings by their first letter; it counts what it is asked and when it is freed.
struct QueryLog {
  int by_id = 0, by_string = 0, freed = 0;
};
class TableQuery : public TeraQuery {
 public:
  TableQuery(std::vector<int> id_answers, QueryLog* log, uint32_t first_id = 0)
      : id_answers_(std::move(id_answers)), log_(log), first_id_(first_id) {}
  using TeraQuery::compare;
  // Ids outside the table give -2 too, so a query built with an empty table sends every id on to
  // its string.
  int compare(uint32_t id) const override {
    ++log_->by_id;
    return id >= first_id_ && id - first_id_ < id_answers_.size() ? id_answers_[id - first_id_]
                                                                  : -2;
  }
  int compare(const char* s) const override {
    ++log_->by_string;
    return string_answer(s);
  }
  // 130..255, so that results stay above the re-evaluation graph's minimum.
  static int string_answer(const char* s) {
    // For example 'a' is 97: 97 * 37 = 3589, the remainder by 126 is 61, and the answer is 191.
    // For 'w' it is 249.
    return 130 + (static_cast<unsigned char>(s[0]) * 37) % 126;
  }

 protected:
  // Writes to the log, so the log has to be declared before the cache that holds the query.
  ~TableQuery() override { ++log_->freed; }

 private:
  std::vector<int> id_answers_;
  QueryLog* log_;
  uint32_t first_id_;
};

// Flattens a hit list into (start, length, quality) in list order. Inserted hits go to the front,
// so the newest comes first; a null list gives an empty vector.
std::vector<std::tuple<int, int, int>> hits_of(const CacheEntry* list) {
  std::vector<std::tuple<int, int, int>> out;
  for (const CacheEntry* h = list; h; h = h->next)
    out.emplace_back(h->start, h->length, h->quality);
  return out;
}
using Hits = std::vector<std::tuple<int, int, int>>;

TEST(DastFlexCache, StoreFollowsTheNumberOfIds) {
  struct Case {
    uint32_t num_ids;
    bool paged;
  };
  for (const Case c :
       {Case{0, false}, Case{499999, false}, Case{500000, true}, Case{2000000, true}}) {
    FlexPtr cache = make_flex(c.num_ids);
    EXPECT_EQ(cache->is_paged(), c.paged) << c.num_ids;
    // Without ids there is no last one: num_ids - 1 would wrap around.
    if (c.num_ids == 0) continue;
    uint32_t last = c.num_ids - 1;
    EXPECT_EQ(cache->lookup(last, nullptr, 0), -1);
    EXPECT_FALSE(cache->has_page(last));  // reading makes no page
    EXPECT_EQ(cache->insert(last, 90, 1, 2), 1);
    EXPECT_EQ(cache->lookup(last, nullptr, 0), 90);
    // Only the large store works in pages, so the first insert makes a page there and the small
    // store still reports none.
    EXPECT_EQ(cache->has_page(last), c.paged);
  }
}

TEST(DastFlexCache, RefusesWhatTheListsCannotHold) {
  for (uint32_t num_ids : {1000u, 600000u}) {
    FlexPtr cache = make_flex(num_ids);
    struct Row {
      uint32_t id;
      int quality, start, length;
      int want;
    };
    // Accepted are ids below num_ids, qualities 0..255, starts 0..65535 and lengths up to 255;
    // insert returns 0 for anything beyond. The last two rows sit on the limits themselves and
    // return 1.
    const Row rows[] = {
        {num_ids, 100, 0, 1, 0}, {num_ids + 512, 100, 0, 1, 0}, {3, 256, 0, 1, 0},
        {3, -1, 0, 1, 0},        {3, 100, 65536, 1, 0},         {3, 100, 0, 256, 0},
        {3, 100, -1, 1, 0},      {3, 255, 65535, 255, 1},       {num_ids - 1, 0, 0, 0, 1}};
    for (const auto& r : rows)
      EXPECT_EQ(cache->insert(r.id, r.quality, r.start, r.length), r.want)
          << num_ids << " id " << r.id;
    // Five of the refused rows also named id 3, so a single entry here shows that they left
    // nothing behind.
    EXPECT_EQ(hits_of(cache->get_entries(3)), (Hits{{65535, 255, 255}}));
    EXPECT_EQ(cache->get_entries(num_ids), nullptr);
    EXPECT_EQ(cache->insert_cache_entry(num_ids, cache->get_entries(3)), -1);
  }
}

TEST(DastFlexCache, MergeKeepsOneHitPerSpan) {
  for (uint32_t num_ids : {100u, 700000u}) {
    FlexPtr a = make_flex(num_ids), b = make_flex(num_ids);
    a->insert(5, 100, 2, 3);
    b->insert(5, 150, 2, 3);
    b->insert(5, 90, 2, 4);
    b->insert(6, 70, 0, 1);
    b->insert(num_ids - 1, 60, 1, 1);
    EXPECT_EQ(a->merge(b.get()), 0);
    // The span (2, 3) is in both caches and keeps its place with the higher quality, 150 instead
    // of 100. The span (2, 4) is new to this cache and goes to the front, although its quality is
    // lower.
    EXPECT_EQ(hits_of(a->get_entries(5)), (Hits{{2, 4, 90}, {2, 3, 150}})) << num_ids;
    EXPECT_EQ(hits_of(a->get_entries(6)), (Hits{{0, 1, 70}})) << num_ids;
    EXPECT_EQ(hits_of(a->get_entries(num_ids - 1)), (Hits{{1, 1, 60}})) << num_ids;
    // The other cache keeps its own hits and outlives nothing of this one.
    EXPECT_EQ(hits_of(b->get_entries(5)), (Hits{{2, 4, 90}, {2, 3, 150}}));
    // The merged hits must be copies: the lookup below still reads them after their source is
    // gone.
    b.reset();
    EXPECT_EQ(a->lookup(5, nullptr, 0), 150);
    // A lower quality of a span already held changes nothing; merging into itself neither.
    FlexPtr c = make_flex(num_ids);
    c->insert(5, 120, 2, 3);
    EXPECT_EQ(a->merge(c.get()), 0);
    EXPECT_EQ(a->merge(a.get()), 0);
    EXPECT_EQ(hits_of(a->get_entries(5)), (Hits{{2, 4, 90}, {2, 3, 150}}));
  }
}

TEST(DastFlexCache, MergeOfDifferentIdsFails) {
  // The pairs cover two small stores, two paged stores, and one of each kind. Merging needs equal
  // id counts, not merely the same kind of store.
  for (auto [x, y] :
       {std::pair{100u, 101u}, std::pair{600000u, 600256u}, std::pair{100u, 600000u}}) {
    FlexPtr a = make_flex(x), b = make_flex(y);
    b->insert(7, 200, 0, 1);
    CaptureDefault capture;
    EXPECT_EQ(a->merge(b.get()), -1);
    EXPECT_NE(capture.all().find("ERROR"), std::string::npos);
    // The refusal comes before any hit is copied.
    EXPECT_EQ(a->get_entries(7), nullptr);
  }
}

TEST(DastFlexCache, MergeEntryListUpToAnEnd) {
  FlexPtr cache = make_flex(10);
  // Built from the back, because each entry points to its successor: first, then second, then
  // third.
  CacheEntry third{nullptr, 6, 1, 40};
  CacheEntry second{&third, 4, 1, 50};
  CacheEntry first{&second, 2, 3, 200};
  cache->insert(1, 100, 2, 3);
  // A local head: the merge functions receive its address and move it when they put an entry in
  // front.
  CacheEntry* list = const_cast<CacheEntry*>(cache->get_entries(1));
  cache->merge_entry_list(&list, &first, &third);  // `third` and after are not merged
  // The first entry has the span already listed and raises it from 100 to 200 in place; the second
  // has a new span and goes to the front.
  EXPECT_EQ(hits_of(list), (Hits{{4, 1, 50}, {2, 3, 200}}));
  cache->merge_entry(&list, &third);
  EXPECT_EQ(hits_of(list), (Hits{{6, 1, 40}, {4, 1, 50}, {2, 3, 200}}));
  EXPECT_NE(list, &third);  // copies, in the cache's arena
}

TEST(DastFlexCache, CachesPrimaryResultsLikeTheQualityCache) {
  static const uint32_t range[] = {0, 10, 20};
  static const uint32_t listed[] = {10, 20};
  static const uint32_t frequent[] = {0xFFFFFFFFu};
  TeraResult result("q", 0, 1000, 255, nullptr);
  result.add(230, new TeraCand(3, range, "r"));
  result.add(230, new TeraCand(2, listed, "l"));
  result.add(230, new TeraCand(frequent[0], "f"));
  result.add(180, new TeraCand(uint32_t{3}, "s"));
  for (uint32_t num_ids : {100u, 600000u}) {
    FlexPtr cache = make_flex(num_ids);
    // Start 1 and end 3 give hits with start 1 and length 2, and the last argument shifts the ids
    // by 2: 10, 20 and 3 land on 12, 22 and 5. Two candidates name 10 and 20, yet each id gets one
    // hit.
    EXPECT_EQ(cache->cache_primary_results(&result, 1, 3, 2), 3);
    EXPECT_EQ(hits_of(cache->get_entries(12)), (Hits{{1, 2, 230}}));
    EXPECT_EQ(hits_of(cache->get_entries(22)), (Hits{{1, 2, 230}}));
    EXPECT_EQ(hits_of(cache->get_entries(5)), (Hits{{1, 2, 180}}));
    // Id 0 shifted by 2 would be here, so the leading 0 of the range array is not cached as an id.
    EXPECT_EQ(cache->get_entries(2), nullptr);

    // The first number of an element decides: 0 stores nothing even with 90 beside it, 140 is
    // stored as it is, and 300 is cut to 255. The ids shift by 50, so 8 becomes 58.
    AVLMap<DastCacheElement> resolved(DastCacheElement{0, 0});
    resolved[4] = {0, 90};
    resolved[8] = {140, -1};
    resolved[9] = {300, 300};
    EXPECT_EQ(cache->cache_primary_results(&resolved, 0, 1, 50), 2);
    EXPECT_EQ(cache->get_entries(54), nullptr);
    EXPECT_EQ(hits_of(cache->get_entries(58)), (Hits{{0, 1, 140}}));
    EXPECT_EQ(hits_of(cache->get_entries(59)), (Hits{{0, 1, 255}}));
    EXPECT_EQ(cache->exec(1, DastCacheElement{0, 200}, 0, 0, 1), 0);
    EXPECT_EQ(cache->exec(1, DastCacheElement{1, -1}, 0, 0, 1), 1);
  }
}

// ---------------------------------------------------------------------------------------------
// Lookups

// A rescale whose table maps q to `table[q]`.
std::unique_ptr<TeraRescale> make_rescale(const std::vector<std::pair<int, int>>& changes) {
  // Starts from the identity table, so qualities that are not listed in the changes stay as they
  // are.
  TeraRescaleConfig config;
  auto r = std::make_unique<TeraIdentityRescale>(config);
  for (auto [q, v] : changes) r->table[q] = v;
  return r;
}

// A claim holds a tag in its top byte and a value in its low 16 bits. A hit's rescaled quality
// times the weight is split evenly over its span, and each position gains its share minus the
// claimed value, at least 0; positions claimed under the caller's own tag gain nothing. The hit
// with the largest total wins.
TEST(DastFlexCache, ClaimingLookupRatesHitsAgainstClaims) {
  constexpr int kTag = 3;
  constexpr uint32_t kOwn = uint32_t{kTag} << 24;
  constexpr uint32_t kOther = uint32_t{5} << 24;
  auto rescale = make_rescale({{100, 200}});
  struct Row {
    const char* name;
    std::vector<std::tuple<int, int, int>> hits;  // inserted in order: the last is listed first
    std::vector<uint32_t> claims;
    int weight;
    int want;
    uint64_t want_mask;
  };
  // Quality 100 rescales to 200, so a span of 2 has a share of 100 per position. Claims of 100
  // leave no gain, while 99 and 100 leave 1, which is enough. With weight 2, quality 90 over 3
  // positions gives 60 each. In the tie, 60 on one position meets 30 + 30 on two, and the hit
  // inserted last is listed first and stays.
  const Row rows[] = {
      {"free claims", {{0, 2, 100}}, {0, 0}, 1, 200, 0x3},
      {"own tag on both positions", {{0, 2, 100}}, {kOwn | 10, kOwn | 10}, 1, -1, 0},
      {"own tag on one position", {{0, 2, 100}}, {kOwn | 10, 0}, 1, 200, 0x3},
      {"other tag's claim is subtracted", {{0, 2, 100}}, {kOther | 100, kOther | 100}, 1, -1, 0},
      {"other tag below the share", {{0, 2, 100}}, {kOther | 99, kOther | 100}, 1, 200, 0x3},
      {"weight splits over the span", {{1, 3, 90}}, {0, 0, 0, 0}, 2, 90, 0xE},
      {"larger gain wins", {{0, 1, 150}, {1, 2, 100}}, {0, 0, 0}, 1, 200, 0x6},
      {"equal gain: the first listed stays", {{0, 1, 60}, {2, 2, 60}}, {0, 0, 0, 0}, 1, 60, 0xC},
      {"length 0 never gains", {{1, 0, 200}}, {0, 0}, 1, -1, 0},
      {"no hits", {}, {0, 0}, 1, -1, 0},
  };
  for (const auto& r : rows) {
    FlexPtr cache = make_flex(10);
    for (auto [s, n, q] : r.hits) cache->insert(4, q, s, n);
    // Starts out nonzero to show that the lookup clears the mask even when it finds no answer.
    uint64_t mask = 0xDEAD;
    EXPECT_EQ(cache->lookup(4, &mask, r.claims.data(), r.weight, nullptr, rescale.get(), kTag),
              r.want)
        << r.name;
    EXPECT_EQ(mask, r.want_mask) << r.name;
  }
}

TEST(DastFlexCache, ClaimingLookupOfRanges) {
  struct Row {
    const char* name;
    uint32_t claim;
    int hit_quality;  // 0: no hit
    int want;
    uint64_t want_mask;
  };
  // A range of quality 150 on ids [10, 20) claiming position 2; hits at positions 0 and 1.
  const Row rows[] = {{"free", 0, 0, 150, 0x4},
                      {"claim below", 100, 0, 150, 0x4},
                      {"claim above", 200, 0, -1, 0},
                      {"better hit first", 0, 200, 200, 0x3},
                      {"range beats a weak hit", 0, 40, 150, 0x4}};
  for (const auto& r : rows) {
    FlexPtr cache = make_flex(100);
    cache->add_range(10, 20, 150, 2);
    if (r.hit_quality) cache->insert(15, r.hit_quality, 0, 2);
    const uint32_t claims[] = {0, 0, r.claim};
    uint64_t mask = 0;
    EXPECT_EQ(cache->lookup(15, &mask, claims, 1, nullptr, nullptr, 1), r.want) << r.name;
    EXPECT_EQ(mask, r.want_mask) << r.name;
  }
  FlexPtr cache = make_flex(100);
  cache->add_range(10, 20, 150, 2);
  const uint32_t claims[] = {0, 0, 0};
  uint64_t mask = 0;
  EXPECT_EQ(cache->lookup(20, &mask, claims, 1, nullptr, nullptr, 1), -1);  // end is exclusive
  // The first id of a range belongs to it, and a lookup without claims gives the range's quality
  // directly.
  EXPECT_EQ(cache->lookup(10, nullptr, 1), 150);
}

TEST(DastFlexCache, SimpleLookupStopsBeforeQueryCaches) {
  QueryLog log;
  FlexPtr cache = make_flex(100);
  // Strings are available for these ids, so the zero counts below mean that the query was not
  // asked at all, not that it lacked an input.
  cache->set_str_fetcher(new VectorFetcher({"a", "b", "c", "d", "e", "f", "g", "h"}));
  cache->cache_query(new TableQuery({}, &log), 0, 1, "t", 0);
  cache->insert(7, 80, 0, 1);
  cache->insert(7, 120, 1, 1);
  cache->add_range(5, 9, 100, 0);
  DastDynFlexCache dyn(100, 4);
  // Hits and ranges compete by plain maximum: 80 and 120 from the hits, 100 from the range over
  // 5..8.
  EXPECT_EQ(cache->lookup(7, &dyn, 1), 120);
  EXPECT_EQ(cache->lookup(6, &dyn, 1), 100);  // the range alone
  EXPECT_EQ(log.by_id + log.by_string, 0);
  EXPECT_EQ(dyn.get_num_listed(), 0);
  // The dynamic cache answers before the query caches too.
  dyn.insert(2, 77, 0, 1);
  EXPECT_EQ(cache->lookup(2, &dyn, 1), 77);
  EXPECT_EQ(log.by_id + log.by_string, 0);
}

TEST(DastFlexCache, QueryCachesEvaluateOnDemand) {
  struct Row {
    const char* name;
    int id_answer;  // -2: the string decides
    int penalty;
    int want;
    bool listed;
  };
  // "walker" starts with 'w', so its string answer is 249 and the penalty of 10 leaves 239.
  const int from_string = TableQuery::string_answer("walker");
  // The penalty is subtracted, and the result must stay above 0: 50 - 50 gives no answer, 250 - 20
  // gives 230. A negative penalty adds, and 200 + 100 is cut to 255.
  const Row rows[] = {{"not above the penalty", 50, 50, -1, false},
                      {"by id", 250, 20, 230, true},
                      {"by string", -2, 10, from_string - 10, true},
                      {"capped at 255", 200, -100, 255, true}};
  for (const auto& r : rows) {
    QueryLog log;
    int deleted = 0;
    {
      // Lives in an inner block, so that the cache is gone when the counters for the freed query
      // and fetcher are read.
      FlexPtr cache = make_flex(10);
      auto* fetcher = new VectorFetcher({"", "", "", "walker"}, &deleted);
      cache->set_str_fetcher(fetcher);
      cache->cache_query(new TableQuery({0, 0, 0, r.id_answer}, &log), 1, 2, "walkr", r.penalty);
      DastDynFlexCache dyn(10, 4);
      EXPECT_EQ(cache->lookup(3, &dyn, 6), r.want) << r.name;
      // The string is asked just when the id answer is negative.
      EXPECT_EQ(log.by_string, r.id_answer < 0 ? 1 : 0) << r.name;
      if (!r.listed) {
        EXPECT_EQ(dyn.lookup(3), nullptr) << r.name;
        EXPECT_EQ(dyn.get_graph()->get_edge(1, 3, 6, 0, 0), nullptr) << r.name;
        continue;
      }
      EXPECT_EQ(hits_of(dyn.lookup(3)), (Hits{{1, 2, r.want}})) << r.name;
      // The edge runs from node 1 to node 3, which is start plus length, and carries the tag 6
      // that the lookup was given.
      TeraScanGraph::Edge* edge = dyn.get_graph()->get_edge(1, 3, 6, 0, 0);
      ASSERT_NE(edge, nullptr) << r.name;
      TeraCand* cand = edge->result->get_best_cand();
      ASSERT_NE(cand, nullptr) << r.name;
      // The candidate joins the record's string and the query text with a bar.
      EXPECT_STREQ(cand->string, "walker|walkr") << r.name;
      EXPECT_TRUE(cand->is_frequent()) << r.name;
      EXPECT_EQ(edge->result->get_max_value(), r.want) << r.name;
      // A second lookup finds the dynamic hit and asks the query no more.
      int asked = log.by_id;
      EXPECT_EQ(cache->lookup(3, &dyn, 6), r.want) << r.name;
      EXPECT_EQ(log.by_id, asked) << r.name;
    }
    EXPECT_EQ(log.freed, 1) << r.name;
    EXPECT_EQ(deleted, 1) << r.name;
  }
}

TEST(DastFlexCache, ClaimingQueryCacheNeedsFreeSpan) {
  constexpr uint32_t kOther = uint32_t{9} << 24;
  struct Row {
    const char* name;
    std::vector<uint32_t> claims;
    int length;
    int want;
    uint64_t want_mask;
  };
  // The answer is 210 - 10 = 200, and each claim inside the span must be below weight times that,
  // here 200. The whole claim word is compared, so a claim with a tag is far above the limit even
  // when its value is 1. An empty span has no position to check and gives an empty mask.
  const Row rows[] = {{"free span", {0, 0, 0, 0}, 2, 200, 0x6},
                      {"claim below the limit", {0, 199, 0, 0}, 2, 200, 0x6},
                      {"claim at the limit", {0, 200, 0, 0}, 2, -1, 0},
                      {"tagged claim of a small value", {0, 0, kOther | 1, 0}, 2, -1, 0},
                      {"empty span", {0, 9999, 9999, 0}, 0, 200, 0}};
  for (const auto& r : rows) {
    QueryLog log;
    FlexPtr cache = make_flex(10);
    cache->cache_query(new TableQuery({210, 210, 210}, &log), 1, r.length, "x", 10);
    uint64_t mask = 0;
    EXPECT_EQ(cache->lookup(2, &mask, r.claims.data(), 1, nullptr, nullptr, 2), r.want) << r.name;
    EXPECT_EQ(mask, r.want_mask) << r.name;
  }
}

TEST(DastFlexCache, DestroyDeletesOnTheLastReference) {
  int deleted = 0;
  QueryLog log;
  // Held by a raw pointer because the test drops the references by hand. The new cache starts with
  // one reference, and destroy() returns how many remain.
  DastFlexCache* cache = new DastFlexCache(10);
  cache->set_str_fetcher(new VectorFetcher({}, &deleted));
  cache->cache_query(new TableQuery({}, &log), 0, 1, "a", 0);
  cache->cache_query(new TableQuery({}, &log), 0, 1, "b", 0);
  EXPECT_EQ(cache->reference(), cache);
  EXPECT_EQ(cache->get_ref_count(), 2);
  EXPECT_EQ(cache->destroy(), 1);
  EXPECT_EQ(deleted, 0);
  EXPECT_EQ(cache->destroy(), 0);
  EXPECT_EQ(deleted, 1);
  EXPECT_EQ(log.freed, 2);
}

// The strings of a built base field, as the session layer's source gives them.
class FieldFetcher : public CacheStrFetcher {
 public:
  explicit FieldFetcher(const DastBaseField* field) : field_(field) {}
  const char* get_str(uint32_t id, AceAttach* arena) override {
    // A field without a method has no strings to show, and null tells the cache so.
    return field_->method() ? field_->method()->show(id, arena) : nullptr;
  }

 private:
  const DastBaseField* field_;
};

TEST(DastFlexCache, QueryCacheOverABaseField) {
  field_test::Shape shape;
  field_test::Built built =
      field_test::build({"anna", "bert", "", "anne", "carl", "bert", "anna", "hanna"}, shape);
  // Declared after the built field, and so destroyed before it: the fetcher keeps a plain pointer
  // to the field.
  FlexPtr cache = make_flex(built.field->get_all_base_ids());
  cache->set_str_fetcher(new FieldFetcher(built.field.get()));
  constexpr int kPenalty = 5;
  // release() hands the query over to the cache, so the expected values below come from a second
  // evaluation of the same pattern.
  cache->cache_query(built.field->method()->eval(DastOptions::APPROX, "anna", nullptr).release(), 0,
                     1, "anna", kPenalty);
  TeraQueryRef plain = built.field->method()->eval(DastOptions::APPROX, "anna", nullptr);
  DastDynFlexCache dyn(cache->get_num_ids(), 2);
  int answered = 0;
  for (const auto& [text, id] : built.ids) {
    int q = plain->compare(text.c_str());
    // The same rule the cache applies: an answer has to exceed the penalty of 5, which is then
    // subtracted.
    int want = q > kPenalty ? q - kPenalty : -1;
    EXPECT_EQ(cache->lookup(id, &dyn, 1), want) << text;
    if (want < 0) {
      EXPECT_EQ(dyn.lookup(id), nullptr) << text;
      continue;
    }
    ++answered;
    EXPECT_EQ(hits_of(dyn.lookup(id)), (Hits{{0, 1, want}})) << text;
  }
  EXPECT_GE(answered, 2);  // "anna" and its misspellings at least
  // Every answer that the re-evaluation graph keeps names the record's string and the query.
  TeraScanGraph::Edge* edge = dyn.get_graph()->get_edge(0, 1, 1, 0, 0);
  ASSERT_NE(edge, nullptr);
  TeraCand* best = edge->result->get_best_cand();
  ASSERT_NE(best, nullptr);
  EXPECT_STREQ(best->string, "anna|anna");
  // The exact match has the full quality of 255, which leaves 250 after the penalty.
  EXPECT_EQ(edge->result->get_max_value(), 255 - kPenalty);
}

// ---------------------------------------------------------------------------------------------
// Dynamic caches

TEST(DastDynFlexCache, MergeMovesTheOtherLists) {
  DastDynFlexCache a(100, 4), b(100, 4);
  a.insert(1, 10, 0, 1);
  a.insert(1, 11, 1, 1);
  b.insert(1, 20, 2, 1);
  b.insert(1, 21, 3, 1);
  b.insert(9, 30, 0, 2);
  a.merge(&b);
  EXPECT_EQ(b.get_num_listed(), 0);
  EXPECT_EQ(b.lookup(1), nullptr);
  // The other cache's list is attached behind the own one as it stands, so both parts keep their
  // newest-first order and the newest hit overall need not be in front.
  EXPECT_EQ(hits_of(a.lookup(1)), (Hits{{1, 1, 11}, {0, 1, 10}, {3, 1, 21}, {2, 1, 20}}));
  EXPECT_EQ(hits_of(a.lookup(9)), (Hits{{0, 2, 30}}));
  // The other stays usable; its new hits live in its fresh arena.
  b.insert(1, 40, 0, 1);
  EXPECT_EQ(hits_of(b.lookup(1)), (Hits{{0, 1, 40}}));
  // Merging into itself must not empty the lists or tie them into a loop: ids 1 and 9 stay listed.
  a.merge(&a);
  EXPECT_EQ(a.get_num_listed(), 2);
}

TEST(DastDynFlexCache, MergeBackCopiesIntoTheFlexCache) {
  for (uint32_t num_ids : {100u, 600000u}) {
    FlexPtr cache = make_flex(num_ids);
    cache->insert(5, 100, 2, 3);
    {
      DastDynFlexCache dyn(num_ids, 4);
      // Has the span already stored in the flex cache, so it raises that hit from 100 to 150
      // instead of joining as a new one.
      dyn.insert(5, 150, 2, 3);
      dyn.insert(5, 90, 2, 4);
      dyn.insert(num_ids - 1, 30, 0, 1);
      dyn.insert(num_ids + 5, 30, 0, 1);  // past the lists: dropped
      dyn.merge_back_cache(cache.get());
      EXPECT_EQ(dyn.get_num_listed(), 0);
      dyn.insert(5, 1, 0, 1);  // still usable
    }
    // Read after the dynamic cache and its arena are gone, which holds only if the hits were
    // copied.
    EXPECT_EQ(hits_of(cache->get_entries(5)), (Hits{{2, 4, 90}, {2, 3, 150}})) << num_ids;
    EXPECT_EQ(hits_of(cache->get_entries(num_ids - 1)), (Hits{{0, 1, 30}})) << num_ids;
  }
}

TEST(DastDynFlexCache, InsertWithGraphChecksTheSpan) {
  // Three positions need four nodes, as an edge ends on the node behind its last position.
  DastDynFlexCache dyn(10, 3);  // nodes 0..3
  ASSERT_EQ(dyn.get_graph()->num_nodes, 4);
  EXPECT_EQ(dyn.get_graph()->get_node(3)->char_pos, 3);
  EXPECT_EQ(dyn.insert(1, 200, 1, 2, "rec", "q", 4), 0);
  EXPECT_EQ(dyn.insert(2, 210, 1, 2, "rec2", "q", 4), 0);  // the same edge
  EXPECT_EQ(dyn.insert(2, 220, 1, 2, "rec2", "q", 5), 0);  // another tag, another edge
  int edges = 0;
  for (auto* e = dyn.get_graph()->get_node(1)->edges; e; e = e->next) ++edges;
  // Edges are told apart by tag as well as by their ends: tag 4 has one edge with both of its
  // candidates, tag 5 has another.
  EXPECT_EQ(edges, 2);
  EXPECT_EQ(dyn.get_graph()->get_edge(1, 3, 4, 0, 0)->result->get_num_cands(), 2);
  struct Bad {
    int start, length;
  };
  // A span has to start at 0 or later, must not have a negative length and must end on node 3 at
  // the latest: 3 + 1 and 0 + 4 both reach 4.
  for (const Bad b : {Bad{3, 1}, Bad{0, 4}, Bad{-1, 1}, Bad{0, -1}, Bad{70000, 0}}) {
    CaptureDefault capture;
    EXPECT_EQ(dyn.insert(3, 200, b.start, b.length, "r", "q", 4), -1) << b.start << "+" << b.length;
    EXPECT_NE(capture.all().find("ERROR"), std::string::npos);
  }
  // The span is checked before anything is stored, so a refused insert leaves no hit either.
  EXPECT_EQ(dyn.lookup(3), nullptr);
  EXPECT_EQ(hits_of(dyn.lookup(2)), (Hits{{1, 2, 220}, {1, 2, 210}}));
}

TEST(DastDynFlexCache, MergeBackGraphMovesTheEdges) {
  DastDynFlexCache dyn(10, 3);
  ASSERT_EQ(dyn.insert(1, 200, 0, 2, "rec", "q", 4), 0);
  // Given the same positions 0..3 as the dynamic graph, so that the nodes of the two correspond.
  TeraScanGraph target(TeraScanGraph::CHAR_POSITIONS, "query", 0, 100, 255, 0);
  target.init(4);
  for (int i = 0; i < 4; ++i) EXPECT_SETUP(target.set_char_pos(i, i));
  EXPECT_EQ(dyn.merge_back_graph(&target), 0);
  // Merged nodes keep their positions (those without edges may go).
  ASSERT_NE(target.get_node(0)->edges, nullptr);
  const TeraScanGraph::Edge* moved = target.get_node(0)->edges;
  // Looked up by character position rather than by node number, since nodes may be dropped in the
  // merge.
  EXPECT_EQ(target.get_node(moved->target)->char_pos, 2);
  EXPECT_STREQ(moved->result->get_best_cand()->string, "rec|q");
  // The edges were moved, not copied; the dynamic graph keeps nodes without them.
  EXPECT_EQ(dyn.get_graph()->get_node(0)->edges, nullptr);
  EXPECT_EQ(dyn.get_graph()->further_holders, 0);
  // Into a graph without nodes: it takes them; the dynamic cache makes its own again.
  ASSERT_EQ(dyn.insert(1, 210, 1, 1, "rec", "q", 4), 0);
  TeraScanGraph empty(TeraScanGraph::CHAR_POSITIONS, "query", 0, 100, 255, 0);
  EXPECT_EQ(dyn.merge_back_graph(&empty), 0);
  // This target was not given nodes by init(), so all four come from the dynamic cache. The insert
  // below shows that the replacement nodes there are usable.
  EXPECT_EQ(empty.num_nodes, 4);
  EXPECT_EQ(dyn.get_graph()->num_nodes, 4);
  EXPECT_EQ(dyn.insert(1, 220, 2, 1, "rec", "q", 4), 0);
}

TEST(DastDynFlexCache, CloneHasTheNodesOnly) {
  DastDynFlexCache dyn(77, 5);
  ASSERT_EQ(dyn.insert(1, 200, 0, 2, "rec", "q", 4), 0);
  // The caller owns the clone. Its five positions give six nodes, while hits and edges stay with
  // the original.
  std::unique_ptr<DastDynFlexCache> clone(dyn.clone());
  EXPECT_EQ(clone->get_num_ids(), 77u);
  EXPECT_EQ(clone->get_graph()->num_nodes, 6);
  EXPECT_EQ(clone->get_graph()->get_node(5)->char_pos, 5);
  EXPECT_EQ(clone->get_graph()->get_node(0)->edges, nullptr);
  EXPECT_EQ(clone->lookup(1), nullptr);
  EXPECT_STREQ(clone->get_graph()->query, "REEVAL_GRAPH");
  // Clones merge back into their original.
  clone->insert(1, 99, 3, 1);
  dyn.merge(clone.get());
  EXPECT_EQ(hits_of(dyn.lookup(1)), (Hits{{0, 2, 200}, {3, 1, 99}}));
}

// ---------------------------------------------------------------------------------------------
// Lookups against a plain reference of the rules, over random hits, ranges, claims and queries

struct RefHit {
  int start, length, quality;
};
// Covers the ids from first up to, but not including, end, and claims one position.
struct RefRange {
  uint32_t first, end;
  int quality, position;
};
// id_answers[k] belongs to id base + k of the world, as in the table query it mirrors.
struct RefQuery {
  uint32_t start;
  int length, penalty;
  std::vector<int> id_answers;
};

constexpr int kPositions = 12;

// The model's vectors grow at the back while the cache's lists grow at the front, so loops that
// depend on list order run backwards here.
struct World {
  uint32_t base = 0;                                 // ids in use: base .. base + kIds - 1
  std::map<uint32_t, std::vector<RefHit>> hits;      // newest last
  std::map<uint32_t, std::vector<RefHit>> dyn_hits;  // newest last
  std::vector<RefRange> ranges;                      // newest last
  std::vector<RefQuery> queries;                     // newest last
  std::vector<std::string> strings;
  std::vector<int> table;  // rescale
};

// The same span keeps the higher quality, else the hit joins the list.
void ref_merge(std::vector<RefHit>& list, const std::vector<RefHit>& other) {
  // Walks the other list from its newest hit and puts each new span on top, which reverses the
  // order: A then B merged into an empty list ends as B then A, with A now the newest. Ties in
  // later lookups depend on this.
  for (auto it = other.rbegin(); it != other.rend(); ++it) {
    bool found = false;
    for (auto jt = list.rbegin(); jt != list.rend(); ++jt)
      if (jt->start == it->start && jt->length == it->length) {
        jt->quality = std::max(jt->quality, it->quality);
        found = true;
        // Inserting does not join equal spans, so a list can hold one twice; the newest of them is
        // the one raised.
        break;
      }
    if (!found) list.push_back(*it);
  }
}

// Positions outside 0..63 are left out, which also keeps the shift within the word. Start 1 with
// length 3 gives 0xE; a length of 0 or less gives 0.
uint64_t ref_bits(int start, int length) {
  uint64_t m = 0;
  for (int p = start; p < start + length; ++p)
    if (p >= 0 && p < 64) m |= uint64_t{1} << p;
  return m;
}

// A negative table entry passes the decision to the string, and an id without a string has no
// answer. Penalties can be negative: 250 with a penalty of -10 is 260 and is cut to 255.
int ref_query(const World& w, const RefQuery& q, uint32_t id) {
  int r = id - w.base < q.id_answers.size() ? q.id_answers[id - w.base] : -2;
  if (r < 0) {
    const std::string& s = w.strings[id - w.base];
    if (s.empty()) return -1;
    r = TableQuery::string_answer(s.c_str());
  }
  return r > q.penalty ? std::min(r - q.penalty, 255) : -1;
}

// Every query cache that answers, newest first; each answer joins the dynamic hits when it fits
// the re-evaluation graph.
template <class F>
void ref_queries(World& w, uint32_t id, F&& take) {
  for (auto it = w.queries.rbegin(); it != w.queries.rend(); ++it) {
    int r = ref_query(w, *it, id);
    if (r < 0) continue;
    // The end of the span may be at most node 12. An answer with length -1 is not recorded, but
    // the caller still gets to use it.
    if (it->length >= 0 && static_cast<int>(it->start) + it->length < kPositions + 1)
      w.dyn_hits[id].push_back({static_cast<int>(it->start), it->length, r});
    // Comes after recording: an answer that the caller turns down because of claims remains a
    // dynamic hit.
    take(*it, r);
  }
}

// Mirrors the lookup without claims. Hits and ranges are taken together; the dynamic hits and then
// the queries count only while the best so far is 0 or less, so a stored hit of quality 0 does not
// stop the search.
int ref_simple(World& w, uint32_t id) {
  int answer = -1;
  for (const auto& h : w.hits[id]) answer = std::max(answer, h.quality);
  for (const auto& r : w.ranges)
    if (r.first <= id && id < r.end) answer = std::max(answer, r.quality);
  if (answer <= 0)
    for (const auto& h : w.dyn_hits[id]) answer = std::max(answer, h.quality);
  // All queries are asked, even after one has answered, and each answer adds a dynamic hit.
  if (answer <= 0)
    ref_queries(w, id, [&](const RefQuery&, int r) { answer = std::max(answer, r); });
  return answer;
}

// Mirrors the lookup with claims. best holds the largest gain so far and answer the rescaled
// quality that earned it; the two can point to different orders, as a short span of high quality
// can gain less than a long one.
int ref_claiming(World& w, uint32_t id, const uint32_t* claims, int weight, int tag,
                 uint64_t* mask) {
  auto resc = [&](int q) { return w.table[q]; };
  int answer = -1, best = 0;
  *mask = 0;
  auto rate = [&](const RefHit& h) {
    int g = resc(h.quality);
    // Integer division, so a remainder is lost: 200 over 3 positions gives 66 each. Length 0 has
    // no share.
    int share = h.length ? g * weight / h.length : 0;
    int gain = 0;
    // A hit of length 0 still visits one position, but with a share of 0 it cannot gain there.
    for (int p = h.start; p < h.start + std::max(h.length, 1); ++p) {
      bool own = claims[p] != 0 && static_cast<int>(claims[p] >> 24) == tag;
      if (!own) gain += std::max(share - static_cast<int>(claims[p] & 0xFFFF), 0);
    }
    // The strict comparison keeps the hit listed first when gains are equal.
    if (gain > 0 && gain > best) {
      best = gain;
      answer = g;
      *mask = ref_bits(h.start, h.length);
    }
  };
  const auto& hits = w.hits[id];
  for (auto it = hits.rbegin(); it != hits.rend(); ++it) rate(*it);
  for (auto it = w.ranges.rbegin(); it != w.ranges.rend(); ++it) {
    // The range's quality before rescaling is compared with an answer that is already rescaled.
    if (!(it->first <= id && id < it->end) || it->quality < answer) continue;
    int g = resc(it->quality);
    if (g <= 0) continue;
    // Unlike a hit, a range sets its full weighted quality against one position, and a claim under
    // the caller's own tag is subtracted like any other.
    int gain = weight * g - static_cast<int>(claims[it->position] & 0xFFFF);
    if (gain > 0 && gain > best) {
      best = gain;
      answer = g;
      *mask = ref_bits(it->position, 1);
    }
  }
  // A positive gain needs a positive quality, so best is still 0 here and the dynamic hits start
  // afresh.
  if (answer < 1) {
    const auto& dyn = w.dyn_hits[id];
    for (auto it = dyn.rbegin(); it != dyn.rend(); ++it) rate(*it);
  }
  if (answer < 1) {
    ref_queries(w, id, [&](const RefQuery& q, int r) {
      int g = resc(r);
      // Among the queries the rescaled quality decides, not a gain, and on a tie the newer query
      // stays.
      if (g <= answer) return;
      // Compares the whole claim word. In this test the limit is at most 3 * 255 = 765, so any
      // claim with a nonzero tag blocks the position.
      for (int p = 0; p < q.length; ++p)
        if (claims[q.start + p] >= static_cast<uint32_t>(std::max(weight * g, 0))) return;
      answer = g;
      *mask = ref_bits(static_cast<int>(q.start), q.length);
    });
  }
  return answer;
}

TEST(DastFlexCache, LookupsMatchTheReferenceOverRandomWorlds) {
  QuietReporter quiet;  // query caches over spans outside the graph report each time
  constexpr uint32_t kIds = 40;
  constexpr int kTag = 2;
  for (uint32_t num_ids : {100u, 600000u}) {
    for (uint32_t seed = 1; seed <= 150; ++seed) {
      // Seeded from the loop values alone, so the world of a failing seed can be built again.
      std::mt19937 rng(seed * 7919 + num_ids);
      World w;
      w.base = num_ids > 1000 ? 599900 - kIds / 2 * (rng() % 2) : 0;  // across a page border
      for (uint32_t k = 0; k < kIds; ++k)
        w.strings.push_back(rng() % 4 ? std::string(1, static_cast<char>('a' + rng() % 26)) + "x"
                                      : "");
      // A monotone rescale with rejected low qualities now and then.
      int reject_below = rng() % 3 ? 0 : static_cast<int>(rng() % 120);
      for (int q = 0; q < 256; ++q)
        w.table.push_back(q < reject_below ? TeraRescale::kReject
                          : rng() % 3      ? q
                                           : std::min(255, q + 40));

      QueryLog log;  // outlives the cache, whose queries count into it when freed
      FlexPtr cache = make_flex(num_ids), other = make_flex(num_ids);
      std::map<uint32_t, std::vector<RefHit>> other_hits;
      auto random_hit = [&] {
        return RefHit{static_cast<int>(rng() % 8), static_cast<int>(rng() % 5),
                      static_cast<int>(rng() % 256)};
      };
      // About a third of the hits go to a second cache and arrive through merge, so the random
      // lists also cover raised spans and the reversed order.
      for (int k = 0, n = rng() % 60; k < n; ++k) {
        uint32_t id = w.base + rng() % kIds;
        RefHit h = random_hit();
        bool to_other = rng() % 3 == 0;
        (to_other ? other : cache)->insert(id, h.quality, h.start, h.length);
        (to_other ? other_hits : w.hits)[id].push_back(h);
      }
      ASSERT_EQ(cache->merge(other.get()), 0);
      for (auto& [id, list] : other_hits) ref_merge(w.hits[id], list);
      // A range may have length 0 and then covers no id.
      for (int k = 0, n = rng() % 4; k < n; ++k) {
        uint32_t first = w.base + rng() % kIds;
        RefRange r{first, first + static_cast<uint32_t>(rng() % 10), static_cast<int>(rng() % 256),
                   static_cast<int>(rng() % kPositions)};
        cache->add_range(r.first, r.end, r.quality, r.position);
        w.ranges.push_back(r);
      }
      cache->set_str_fetcher(new VectorFetcher(w.strings, nullptr, w.base));
      for (int k = 0, n = rng() % 4; k < n; ++k) {
        // Starts 0..8 with lengths -1..3 end at 11 at the latest, so among these spans just those
        // of length -1 do not fit the graph.
        RefQuery q{static_cast<uint32_t>(rng() % 9),
                   static_cast<int>(rng() % 5) - 1,
                   static_cast<int>(rng() % 80) - 10,
                   {}};
        // Around two thirds of the ids have no table answer and are decided by their string.
        for (uint32_t j = 0; j < kIds; ++j)
          q.id_answers.push_back(rng() % 3 ? -2 : static_cast<int>(rng() % 256));
        cache->cache_query(new TableQuery(q.id_answers, &log, w.base), q.start, q.length, "qc",
                           q.penalty);
        w.queries.push_back(q);
      }
      TeraRescaleConfig config;
      TeraIdentityRescale rescale(config);
      std::copy(w.table.begin(), w.table.end(), rescale.table);

      DastDynFlexCache dyn(num_ids, kPositions);
      // Dynamic hits inserted up front make some lookups stop before the query caches.
      for (int k = 0, n = rng() % 10; k < n; ++k) {
        uint32_t id = w.base + rng() % kIds;
        RefHit h = random_hit();
        dyn.insert(id, h.quality, h.start, h.length);
        w.dyn_hits[id].push_back(h);
      }
      // The steps build on each other: an answer from a query becomes a dynamic hit on both sides
      // and can decide a later lookup of the same id.
      for (int step = 0; step < 40; ++step) {
        uint32_t id = w.base + rng() % kIds;
        if (rng() % 3 == 0) {
          int want = ref_simple(w, id);
          int got = cache->lookup(id, &dyn, kTag);
          ASSERT_EQ(got, want) << "seed " << seed << " simple id " << id;
          continue;
        }
        // The highest position read is 11, from a range; the spare entries keep the spans of hits
        // and queries well inside the array.
        uint32_t claims[kPositions + 8];
        for (auto& c : claims) {
          // Two in five positions are free, one in five has the caller's tag, one has a tag from 1
          // to 5 that can also be the caller's, and one has a value without a tag.
          switch (rng() % 5) {
            case 0:
            case 1:
              c = 0;
              break;
            case 2:
              c = (uint32_t{kTag} << 24) | (rng() % 400);
              break;
            case 3:
              c = (static_cast<uint32_t>(1 + rng() % 5) << 24) | static_cast<uint32_t>(rng() % 400);
              break;
            default:
              c = rng() % 400;
          }
        }
        int weight = 1 + rng() % 3;
        uint64_t want_mask = 0, mask = 0;
        int want = ref_claiming(w, id, claims, weight, kTag, &want_mask);
        ASSERT_EQ(cache->lookup(id, &mask, claims, weight, &dyn, &rescale, kTag), want)
            << "seed " << seed << " id " << id << " step " << step;
        ASSERT_EQ(mask, want_mask) << "seed " << seed << " id " << id;
      }
      // Compares the dynamic lists of all ids in use, which catches an answer recorded too often,
      // not at all or in the wrong order even if no later lookup returned it.
      for (uint32_t k = 0; k < kIds; ++k) {
        Hits want;
        // Inserting at the front turns the model's oldest-first vector into the cache's
        // newest-first order.
        for (const auto& h : w.dyn_hits[w.base + k])
          want.insert(want.begin(), {h.start, h.length, h.quality});
        ASSERT_EQ(hits_of(dyn.lookup(w.base + k)), want) << "seed " << seed << " id " << w.base + k;
      }
    }
  }
}

}  // namespace

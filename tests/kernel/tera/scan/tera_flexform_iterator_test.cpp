#include "kernel/tera/scan/tera_flexform_iterator.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "kernel/tera/scan/tera_scan_graph.h"
#include "testing/capture_reporter.h"
#include "testing/scan_graph_fixture.h"
#include "testing/succeeded.h"

namespace {

using Records = std::vector<uint32_t>;

struct Listed {
  explicit Listed(Records r)
      : ids(std::move(r)), cand(static_cast<int>(ids.size()), ids.data(), "t") {}
  Records ids;
  TeraCand cand;
};

// Every event of an iterator: (record, is the end of a range).
std::vector<std::pair<int, bool>> events(TeraFlexIterator* it) {
  std::vector<std::pair<int, bool>> out;
  for (int guard = 0; guard < 100 && it->get_record() != -1; ++guard) {
    out.emplace_back(it->get_record(), it->is_active());
    it->promote();
  }
  out.emplace_back(it->get_record(), it->is_active());
  return out;
}

TEST(TeraFlexIterator, RecordListsAreIdsOrRanges) {
  using E = std::vector<std::pair<int, bool>>;
  struct Case {
    Records list;
    bool single;
    E expected;
  };
  const Case cases[] = {
      {{0, 5, 9}, false, {{5, false}, {9, true}, {-1, false}}},
      {{0, 5}, true, {{0, false}, {5, false}, {-1, false}}},
      {{3, 5, 9}, true, {{3, false}, {5, false}, {9, false}, {-1, false}}},
      {{7}, true, {{7, false}, {-1, false}}},
      {{}, true, {{-1, false}}},
      // Pairs in order; a pair starts no earlier than the previous one ended, empty ones go.
      {{0, 1, 3, 2, 6, 8, 8, 9, 10},
       false,
       {{1, false}, {3, true}, {3, false}, {6, true}, {9, false}, {10, true}, {-1, false}}},
      {{0, 4, 2}, false, {{-1, false}}},
      {{0, 1, 3, 7}, false, {{1, false}, {3, true}, {-1, false}}},  // an odd value is ignored
  };
  AceContainer pool(1000);
  for (const auto& c : cases) {
    Listed l(c.list);
    TeraFlexIterator* it =
        TeraFlexIterator::create_iterator(&l.cand, 500, 510, 0, 1, 0, 0, 3, &pool);
    ASSERT_NE(it, nullptr);
    EXPECT_EQ(it->is_single(), c.single) << c.list.size();
    EXPECT_EQ(it->id, 3);
    EXPECT_EQ(events(it), c.expected) << c.list.size();
  }
}

TEST(TeraFlexIterator, QualityIsTheMatchPerUnitOfFullWeight) {
  struct Case {
    int match, full, quality;
  };
  const Case cases[] = {{800, 1020, 200}, {100, 0, 0}, {100, 254, 0}, {255, 255, 255}, {7, 510, 3}};
  AceContainer pool(1000);
  Listed l({1});
  for (const auto& c : cases) {
    TeraFlexIterator* it =
        TeraFlexIterator::create_iterator(&l.cand, c.match, c.full, 0, 1, 0, 0, 0, &pool);
    EXPECT_EQ(it->get_quality(), c.quality) << c.match << "/" << c.full;
  }
}

TEST(TeraFlexIterator, SpanningHitsSplitTheirWeightsExactly) {
  AceContainer pool(1000);
  Listed l({4, 6});
  struct Case {
    int weight, start, end;
    std::vector<int> shares;
  };
  const Case cases[] = {{100, 2, 5, {34, 33, 33}},
                        {100, 0, 2, {50, 50}},
                        {5, 1, 8, {5, 0, 0, 0, 0, 0, 0}},
                        {1000, 0, 64, {}}};
  for (const auto& c : cases) {
    TeraFlexIterator* it = TeraFlexIterator::create_iterator(&l.cand, c.weight, 255 * 4, c.start,
                                                             c.end, 2, 7, 1, &pool);
    int n = c.end - c.start;
    EXPECT_EQ(it->get_query_parts(), n);
    EXPECT_EQ(it->get_first_part(), c.start);
    EXPECT_EQ(it->get_weight(), c.weight);
    EXPECT_EQ(it->get_field_index(), 2);
    EXPECT_EQ(it->get_dup_id(), 7);
    std::vector<int> parts, shares;
    int match = 0, full = 0;
    do {
      parts.push_back(it->get_query_index());
      shares.push_back(it->get_match_weight(it->get_query_index()));
      match += it->get_match_weight(it->get_query_index());
      full += it->get_full_weight(it->get_query_index());
    } while (it->advance());
    EXPECT_EQ(static_cast<int>(parts.size()), n);
    EXPECT_EQ(parts.front(), c.start);
    EXPECT_EQ(parts.back(), c.end - 1);
    EXPECT_EQ(it->get_query_index(), c.start) << "back at the first part";
    EXPECT_EQ(match, c.weight);
    EXPECT_EQ(full, 255 * 4);
    if (!c.shares.empty()) {
      EXPECT_EQ(shares, c.shares);
    }
    // The records are those of the wrapped iterator.
    EXPECT_EQ(it->get_record(), 4);
    it->promote();
    EXPECT_EQ(it->get_record(), 6);
  }
}

TEST(TeraFlexIterator, SweepOrder) {
  AceContainer pool(1000);
  Listed at3({3}), at4({4}), range3({0, 3, 9});
  auto make = [&](Listed& l, int weight, int start, int end, int field, int id) {
    return TeraFlexIterator::create_iterator(&l.cand, weight, 2550, start, end, field, 0, id,
                                             &pool);
  };
  TeraFlexIterator* base = make(at3, 100, 1, 2, 1, 5);
  struct Case {
    const char* name;
    TeraFlexIterator* other;
    int expected;  // cmp(base, other)
  };
  Listed none({});
  const Case cases[] = {
      {"lower record first", make(at4, 900, 0, 1, 0, 0), -1},
      {"exhausted last", make(none, 900, 0, 1, 0, 0), -1},
      {"ranges before single hits", make(range3, 10, 5, 6, 9, 9), 1},
      {"heavier first", make(at3, 101, 1, 2, 1, 5), 1},
      {"more parts first", make(at3, 100, 1, 3, 1, 5), 1},
      {"lower part first", make(at3, 100, 2, 3, 0, 0), -1},
      {"lower field first", make(at3, 100, 1, 2, 0, 9), 1},
      {"lower id first", make(at3, 100, 1, 2, 1, 6), -1},
      {"itself", base, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TeraFlexIterator::cmp(base, c.other), c.expected) << c.name;
    EXPECT_EQ(TeraFlexIterator::cmp(c.other, base), -c.expected) << c.name;
  }
}

TEST(TeraFlexIterator, ReevaluationIteratorsCarryTheCachedHit) {
  AceContainer pool(1000);
  CacheEntry one{nullptr, 12, 1, 200};
  CacheEntry three{nullptr, 11, 3, 100};
  TeraFlexIterator* a = TeraFlexIterator::create_reeval_iterator(&one, 2, 4, 3, 10, &pool);
  EXPECT_EQ(a->get_record(), -1);
  EXPECT_TRUE(a->is_single());
  EXPECT_EQ(a->get_query_index(), 2);
  EXPECT_EQ(a->get_query_parts(), 1);
  EXPECT_EQ(a->get_weight(), 800);
  EXPECT_EQ(a->get_full_weight(2), 1020);
  EXPECT_EQ(a->get_quality(), 200);
  EXPECT_EQ(a->get_dup_id(), 3);
  a->promote();
  EXPECT_FALSE(a->advance());
  EXPECT_EQ(a->get_record(), -1);
  TeraFlexIterator* b = TeraFlexIterator::create_reeval_iterator(&three, 2, 1, 0, 10, &pool);
  EXPECT_EQ(b->get_query_parts(), 3);
  EXPECT_EQ(b->get_match_weight(1) + b->get_match_weight(2) + b->get_match_weight(3), 100);
  EXPECT_EQ(b->get_match_weight(1), 34);
  EXPECT_EQ(b->get_full_weight(1) + 2 * b->get_full_weight(2), 255);
}

// --- Intervals --------------------------------------------------------------------------------

struct IntervalFixture {
  IntervalFixture() {
    EXPECT_SETUP(config.set_num_fields(3));
    EXPECT_SETUP(config.set_field_weight(0, 1));
    EXPECT_SETUP(config.set_field_weight(1, 2));
    EXPECT_SETUP(config.set_field_weight(2, 1));
    EXPECT_SETUP(config.set_field_additive(2, true));
  }
  // Lays a hit of `field` (weight w) with match weight m over parts start .. end - 1.
  const TeraFlexIterator* put(int m, int w, int start, int end, int field) {
    TeraFlexIterator* it =
        TeraFlexIterator::create_iterator(&rec.cand, m, 255 * w, start, end, field, 0, 0, &pool);
    do {
      int p = it->get_query_index();
      iv.add_share(it, p);
      iv.parts |= uint64_t{1} << p;
      iv.slots[p] = it;
    } while (it->advance());
    iv.fields |= uint64_t{1} << field;
    return it;
  }
  std::tuple<int, int, int> sums() const { return {iv.query_sum, iv.match_sum, iv.entry_sum}; }

  TeraFlexConfig config;
  AceContainer pool{1000};
  Listed rec{{1}};
  TeraFlexInterval iv;
};

TEST(TeraFlexInterval, CachedHitsReplaceLighterHoldersAndAreRefusedWholeByHeavierOnes) {
  IntervalFixture f;
  f.put(200, 1, 0, 1, 0);  // part 0: 200 of 255
  f.put(600, 3, 2, 4, 0);  // parts 2, 3: 300 + 300 of 383 + 382
  EXPECT_EQ(f.sums(), std::make_tuple(1020, 800, 1020));

  CacheEntry over_light{nullptr, 10, 2, 150};  // parts 0, 1 at 2 * 150 = 300 > 200
  ASSERT_TRUE(f.iv.accept_entry(&over_light, 2, 10));
  ASSERT_EQ(f.iv.apply_entry(&over_light, 1, &f.config, &f.pool, 10), 0);
  // Part 0 gives back its 255 and 200; the entry brings 510 and 300 once.
  EXPECT_EQ(f.sums(), std::make_tuple(1275, 900, 1275));
  EXPECT_EQ(f.iv.parts, 0xFull);
  EXPECT_TRUE(f.iv.field_hit(1));
  EXPECT_EQ(f.iv.get_iterator(1)->get_dup_id(), 2);  // not additive: field + 1

  CacheEntry over_heavy{nullptr, 11, 2, 255};  // parts 1, 2: 510 < 600 held on part 2
  EXPECT_FALSE(f.iv.accept_entry(&over_heavy, 2, 10));
  EXPECT_EQ(f.iv.reevaluate(&over_heavy, 1, &f.config, &f.pool, 10), 0);
  EXPECT_EQ(f.sums(), std::make_tuple(1275, 900, 1275));

  // Taking a cached hit out of one of its parts gives back exactly that part's share.
  f.iv.replace_query_part(0);
  f.iv.replace_query_part(1);
  EXPECT_EQ(f.sums(), std::make_tuple(765, 600, 765));
}

TEST(TeraFlexInterval, EntriesOutsideTheWindowAreRefused) {
  TeraFlexInterval iv;
  struct Case {
    int start, length;
    bool accepted;
  };
  const Case cases[] = {{9, 1, false}, {10, 1, true},  {10, 0, true},  {73, 1, true},
                        {74, 0, true}, {74, 1, false}, {75, 0, false}, {70, 5, false}};
  for (const auto& c : cases) {
    CacheEntry e{nullptr, static_cast<uint16_t>(c.start), static_cast<uint8_t>(c.length), 100};
    EXPECT_EQ(iv.accept_entry(&e, 1, 10), c.accepted) << c.start << "+" << c.length;
  }
}

TEST(TeraFlexInterval, ScoringSteps) {
  IntervalFixture f;
  f.put(200, 1, 0, 1, 0);
  f.put(300, 2, 1, 2, 1);
  const int def_weights[4] = {1000, 2000, 3000, 4000};
  const int potentials[4] = {300, 0, 700, 50};
  const int mandatory[3] = {255, 510, 255};
  auto mean = TeraEval::get_model_func(TeraEval::MEAN, 0);

  TeraFlexInterval est = f.iv;
  // Part 0: 300 - 200 = 100 more; parts 2 and 3 unhit: 750 on every side.
  EXPECT_EQ(est.estimate_quality(4, potentials, mean), 510 * (500 + 100 + 750) / (1515 + 1515));
  EXPECT_EQ(est.potential, 850);
  EXPECT_EQ(est.query_sum, 765) << "the sums stay";

  TeraFlexInterval pen = f.iv;
  pen.add_missing_query_penalty(def_weights, potentials, 4);
  EXPECT_EQ(pen.query_sum, 765 + 3000 + 4000);
  EXPECT_SETUP(f.config.set_query_mandatory(2, true));
  pen.add_missing_fields_penalty(0x5, mandatory, 3, &f.config);  // fields 0 and 2; 0 is hit
  EXPECT_EQ(pen.entry_sum, 765 + 255);
  EXPECT_EQ(pen.query_sum, 765 + 7000 + 255);
  pen.add_missing_fields_potential(0x7, mandatory, 3);
  EXPECT_EQ(pen.potential, 255);
  pen.set_complete_quality(100, 2, 3);
  EXPECT_TRUE(pen.field_hit(2));
  EXPECT_EQ(pen.match_sum, 500 + 300);
  pen.finalize(mean);
  EXPECT_EQ(pen.potential, 0);
  EXPECT_EQ(pen.quality, 510 * 800 / (pen.query_sum + pen.entry_sum));

  EXPECT_TRUE(f.iv.needs_completion(2));
  EXPECT_FALSE(f.iv.needs_completion(3));
  EXPECT_FALSE(f.iv.needs_completion(0));
}

TEST(TeraFlexInterval, WalkingStartsAndEndsOfHitParts) {
  TeraFlexInterval iv;
  iv.parts = 0b11011;  // parts 0, 1, 3, 4
  std::vector<int> ends;
  for (int pos = 0; iv.get_next_end(&pos, 5);) ends.push_back(pos);
  EXPECT_EQ(ends, (std::vector<int>{1, 2, 5}));
  std::vector<int> starts;
  for (int pos = -1; iv.get_next_start(&pos, 5);) starts.push_back(pos);
  EXPECT_EQ(starts, (std::vector<int>{0, 1, 3, 4}));
  starts.clear();
  for (int pos = -1; iv.get_next_start(&pos, 4);) starts.push_back(pos);
  EXPECT_EQ(starts, (std::vector<int>{0, 1, 3}));
  int pos = 2;
  iv.parts = 0b00011;
  EXPECT_FALSE(iv.get_next_end(&pos, 5)) << "no hit part follows";
}

TEST(TeraFlexInterval, HeapOrder) {
  auto make = [](int potential, int quality, int match, uint32_t first, uint64_t parts) {
    TeraFlexInterval iv;
    iv.potential = potential;
    iv.quality = quality;
    iv.match_sum = match;
    iv.first_record = first;
    iv.parts = parts;
    return iv;
  };
  TeraFlexInterval base = make(10, 100, 50, 5, 0x3);
  struct Case {
    const char* name;
    TeraFlexInterval other;
    int expected;
  };
  Case cases[] = {
      {"higher potential first", make(11, 0, 0, 9, 0), 1},
      {"then higher quality", make(10, 99, 900, 0, 0xF), -1},
      {"then higher match sum", make(10, 100, 51, 9, 0), 1},
      {"then lower first record", make(10, 100, 50, 4, 0), 1},
      {"then the larger parts mask", make(10, 100, 50, 5, 0x4), 1},
      {"equal", make(10, 100, 50, 5, 0x3), 0},
  };
  for (auto& c : cases) EXPECT_EQ(TeraFlexInterval::cmp(&base, &c.other), c.expected) << c.name;

  TeraFlexIntervalHeap heap;
  for (auto& c : cases) EXPECT_SETUP(heap.add_interval(&c.other));
  EXPECT_EQ(heap.top()->potential, 11);
  heap.top()->potential = 0;
  heap.reorder_top();
  EXPECT_EQ(heap.top()->quality, 100);
  EXPECT_EQ(heap.top()->match_sum, 51);
}

TEST(TeraFlexInterval, CandidatesNameTheRecords) {
  TeraResult result("main st", 0, 10, 255, nullptr);
  auto hook = [](uint32_t r, AceAttach* arena) -> const char* {
    return arena->attach(("rec" + std::to_string(r)).c_str());
  };
  TeraFlexInterval iv;
  iv.first_record = 7;
  iv.end_record = 8;
  TeraCand* one = iv.create_cand(hook, &result);
  EXPECT_STREQ(one->string, "rec7");
  const uint32_t* ids;
  ASSERT_EQ(one->get(&ids), 1);
  EXPECT_EQ(ids[0], 7u);
  delete one;

  result.flags |= TERA_RESULT_APPEND_QUERY;
  iv.end_record = 10;
  TeraCand* three = iv.create_cand(hook, &result);
  EXPECT_STREQ(three->string, "rec7|main st");
  ASSERT_EQ(three->get(&ids), 3);
  EXPECT_EQ(Records(ids, ids + 3), (Records{7, 8, 9}));
  delete three;
}

// --- Cache ------------------------------------------------------------------------------------

std::vector<std::tuple<int, int, int>> entries(const CacheEntry* e) {
  std::vector<std::tuple<int, int, int>> out;
  for (; e; e = e->next) out.emplace_back(e->start, e->length, e->quality);
  return out;
}

TEST(TeraFlexCache, FillsFromTheFieldsEdgesNewestFirst) {
  std::unique_ptr<TeraScanGraph> g(tera_test::graph_at({0, 3, 6, 9}, "aa bb cc"));
  auto add = [&](int from, int to, int origin, int q, Records ids) {
    TeraScanGraph::Edge* e = g->get_edge(from, to, origin, 0, 0);
    if (!e) e = g->create_edge(from, to, "q", origin, 0, 0);
    auto* copy =
        e->get_result()->arena.arena.alloc_array<uint32_t>(static_cast<int64_t>(ids.size()));
    std::copy(ids.begin(), ids.end(), copy);
    e->add_cand(q, new TeraCand(static_cast<int>(ids.size()), copy, "t"));
  };
  add(0, 2, 1, 200, {2, 4});
  add(2, 3, 1, 180, {4});
  add(1, 2, 0, 250, {4});        // another field
  add(0, 1, 1, 230, {0, 1, 3});  // ranges are not cached
  TeraScanGraph::Edge* e = g->create_edge(1, 3, "q", 1, 0, 0);
  e->add_cand(240, TeraCand::create_frequent_cand("many"));
  e->add_cand(220, TeraCand::create_entry_cand(3));

  TeraFlexCache cache;
  ASSERT_EQ(cache.init(5), 0);
  ASSERT_EQ(cache.cache_graph(g.get(), 1), 0);
  EXPECT_EQ(entries(cache.get_cached_entries(4)),
            (std::vector<std::tuple<int, int, int>>{{2, 1, 180}, {0, 2, 200}}));
  EXPECT_EQ(entries(cache.get_cached_entries(2)),
            (std::vector<std::tuple<int, int, int>>{{0, 2, 200}}));
  EXPECT_EQ(cache.get_cached_entries(1), nullptr);
  EXPECT_EQ(cache.max_quality, 200);

  TeraFlexCache small;
  EXPECT_SETUP(small.init(4));
  {
    CaptureDefault capture;
    EXPECT_EQ(small.cache_graph(g.get(), 1), -1);
    EXPECT_NE(capture.all().find("add_entry(infos[i], start, len, qual)"), std::string::npos);
  }
  std::unique_ptr<TeraScanGraph> one(tera_test::graph_at({0}, "aa"));
  EXPECT_EQ(cache.cache_graph(one.get(), 1), 0);
}

TEST(TeraFlexCache, EntriesThatDoNotFitAreRefused) {
  TeraFlexCache cache;
  EXPECT_SETUP(cache.init(3));
  CaptureDefault capture;
  struct Case {
    uint32_t id;
    int start, length, quality, rc;
  };
  const Case cases[] = {{2, 65535, 255, 255, 0}, {3, 0, 1, 1, -1},   {2, 65536, 1, 1, -1},
                        {2, -1, 1, 1, -1},       {2, 0, 256, 1, -1}, {2, 0, 1, 256, -1},
                        {0, 0, 0, 0, 0}};
  for (const auto& c : cases)
    EXPECT_EQ(cache.add_entry(c.id, c.start, c.length, c.quality), c.rc) << c.start;
  EXPECT_EQ(entries(cache.get_cached_entries(2)),
            (std::vector<std::tuple<int, int, int>>{{65535, 255, 255}}));
}

TEST(TeraFlexCache, RecordsMapToCachedIds) {
  TeraFlexCache cache([](uint32_t r) { return r == 8; });
  EXPECT_SETUP(cache.init(2, [](uint32_t r) { return r / 10; }));
  EXPECT_SETUP(cache.add_entry(1, 0, 1, 90));
  cache.completion = [](uint32_t r) { return static_cast<int>(r) + 1; };
  EXPECT_EQ(cache.get_field_id(15), 1u);
  EXPECT_EQ(entries(cache.get_cached_entries(12)),
            (std::vector<std::tuple<int, int, int>>{{0, 1, 90}}));
  EXPECT_EQ(cache.get_cached_entries(20), nullptr) << "mapped id equal to the size";
  EXPECT_TRUE(cache.is_empty(8));
  EXPECT_FALSE(cache.is_empty(9));
  EXPECT_EQ(cache.get_complete_quality(4), 5);
  TeraFlexCache plain;
  EXPECT_FALSE(plain.is_empty(1));
  EXPECT_EQ(plain.get_complete_quality(1), 0);
  EXPECT_EQ(plain.get_field_id(7), 7u);
  CaptureDefault capture;
  EXPECT_EQ(plain.init(-1), -1);
}

}  // namespace

namespace {

// The bookkeeping steps of the sweep on their own: what each does to the sums and masks of the
// running interval (range hits) and of the record interval (single hits). Three parts with
// default full weight 255 (part 2 with a potential), two fields with mandatory full weights
// 255 and 510.
struct HeapSteps {
  HeapSteps() {
    heap.num_parts = 3;
    heap.num_fields = 2;
    heap.mandatory_weights[0] = 255;
    heap.mandatory_weights[1] = 510;
    for (int p = 0; p < 3; ++p) heap.def_weights[p] = 255;
    heap.potentials[2] = 100;
  }
  // A hit of `field` with match weight m and full weight 255 on part `part`.
  const TeraFlexIterator* hit(int m, int part, int field) {
    return TeraFlexIterator::create_iterator(&rec.cand, m, 255, part, part + 1, field, 0, 0, &pool);
  }
  static std::tuple<int, int, int, uint64_t, uint64_t> of(const TeraFlexInterval& iv) {
    return {iv.query_sum, iv.match_sum, iv.entry_sum, iv.fields, iv.parts};
  }
  TeraFlexIteratorHeap heap;
  AceContainer pool{1000};
  Listed rec{{1}};
};

TEST(TeraFlexIteratorHeap, FieldAndPartBookkeepingSteps) {
  HeapSteps s;
  TeraFlexIteratorHeap& h = s.heap;
  const TeraFlexIterator* a = s.hit(200, 0, 1);
  const TeraFlexIterator* b = s.hit(250, 0, 0);
  const TeraFlexIterator* c = s.hit(100, 2, 1);
  using S = std::tuple<int, int, int, uint64_t, uint64_t>;

  // A field counts once; its mandatory weight leaves the entry sum.
  h.hit_field_interval(1);
  h.hit_field_interval(1);
  EXPECT_EQ(HeapSteps::of(h.running), (S{0, 0, -510, 2, 0}));
  // A part not hit before gives up its default weight and takes the shares.
  h.hit_part_interval(a, 0);
  EXPECT_EQ(HeapSteps::of(h.running), (S{-255 + 255, 200, -510 + 255, 2, 1}));
  // A hit part first gives back the old shares; its default weight stays given up.
  h.hit_part_interval(b, 0);
  EXPECT_EQ(HeapSteps::of(h.running), (S{0, 250, -255, 2, 1}));
  EXPECT_EQ(h.running.slots[0], b);
  // A part with a potential keeps its default weight.
  h.hit_part_interval(c, 2);
  EXPECT_EQ(HeapSteps::of(h.running), (S{255, 350, 0, 2, 5}));
  // Field 1 is still held by part 2 (c): it stays hit.
  h.remove_part_interval(0);
  EXPECT_EQ(HeapSteps::of(h.running), (S{255, 100, -255, 2, 4}));
  h.remove_field_interval(1);
  EXPECT_EQ(HeapSteps::of(h.running), (S{255, 100, -255, 2, 4}));
  h.remove_part_interval(2);
  h.remove_field_interval(1);
  EXPECT_EQ(HeapSteps::of(h.running), (S{0, 0, 0, 0, 0}));
  // Nothing to take out twice.
  h.remove_part_interval(2);
  h.remove_field_interval(1);
  EXPECT_EQ(HeapSteps::of(h.running), (S{0, 0, 0, 0, 0}));

  // The record's steps leave the running interval alone and take the part for the record.
  const S running = HeapSteps::of(h.running);
  h.hit_field_sinlge(0);
  h.hit_part_single(a, 1);
  EXPECT_EQ(HeapSteps::of(h.record), (S{0, 200, 0, 1, 2}));
  EXPECT_EQ(h.taken, 2u);
  h.hit_part_single(b, 1);
  EXPECT_EQ(HeapSteps::of(h.record), (S{0, 250, 0, 1, 2}));
  EXPECT_EQ(h.record.slots[1], b);
  EXPECT_EQ(HeapSteps::of(h.running), running);
}

}  // namespace

#include "kernel/tera/scan/tera_flexform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "kernel/tera/scan/tera_scan_graph.h"
#include "testing/capture_reporter.h"
#include "testing/scan_graph_fixture.h"
#include "testing/succeeded.h"

namespace {

using Records = std::vector<uint32_t>;
using Ranked = std::vector<std::pair<std::string, int>>;

// Names record r "r<r>".
const auto record_name = [](uint32_t r, AceAttach* arena) -> const char* {
  return arena->attach(("r" + std::to_string(r)).c_str());
};

// A candidate listing `records` (a range list when it starts with 0 and has three or more).
TeraCand* listed(TeraResult* r, const Records& records, const std::string& text) {
  auto* ids = r->arena.arena.alloc_array<uint32_t>(static_cast<int64_t>(records.size()) + 1);
  std::copy(records.begin(), records.end(), ids);
  return new TeraCand(static_cast<int>(records.size()), ids, r->arena.arena.attach(text.c_str()));
}

// Adds a hit of `field` over nodes from .. to.
void hit(TeraScanGraph* g, int from, int to, int field, int q, const Records& records,
         const std::string& text = "t") {
  TeraScanGraph::Edge* e = g->get_edge(from, to, field, 0, 0);
  if (!e) e = g->create_edge(from, to, "q", field, 0, 0);
  e->add_cand(q, listed(e->get_result(), records, text));
}

// A graph over `query` with a node at every word start and at the end.
std::unique_ptr<TeraScanGraph> words_graph(const std::string& query, int default_origin = 99) {
  std::vector<int> positions{0};
  for (size_t i = 1; i < query.size(); ++i)
    if (query[i - 1] == ' ' && query[i] != ' ') positions.push_back(static_cast<int>(i));
  positions.push_back(static_cast<int>(query.size()));
  std::unique_ptr<TeraScanGraph> g(
      tera_test::graph_at(positions, query.c_str(), TeraScanGraph::CHAR_POSITIONS, default_origin));
  g->query = g->arena.arena.attach(query.c_str());  // the graph does not copy its query
  return g;
}

// Fields by weight; flags per field from strings of "m" (mandatory), "a" (additive),
// "q" (query-mandatory), "s" (secondary).
TeraFlexConfig make_config(const std::vector<int>& weights,
                           const std::vector<std::string>& roles = {}) {
  TeraFlexConfig c;
  EXPECT_SETUP(c.set_num_fields(static_cast<int>(weights.size())));
  for (size_t f = 0; f < weights.size(); ++f) {
    int i = static_cast<int>(f);
    EXPECT_SETUP(c.set_field_weight(i, weights[f]));
    std::string r = f < roles.size() ? roles[f] : "";
    EXPECT_SETUP(c.set_field_mandatory(i, r.find('m') != std::string::npos));
    EXPECT_SETUP(c.set_field_additive(i, r.find('a') != std::string::npos));
    EXPECT_SETUP(c.set_query_mandatory(i, r.find('q') != std::string::npos));
    EXPECT_SETUP(c.set_field_secondary(i, r.find('s') != std::string::npos));
  }
  return c;
}

Ranked ranked(TeraResult* r) {
  r->high_first();
  Ranked out;
  for (TeraCandGroup* g = r->groups; g; g = g->next) {
    std::vector<std::string> names;
    for (TeraCand* c = g->cands; c; c = c->next) names.push_back(c->shown_string());
    std::sort(names.begin(), names.end());  // the order inside a group is the result's
    for (auto& n : names) out.emplace_back(n, g->qual);
  }
  return out;
}

// Runs one evaluation into a fresh result accepting every quality above 0.
Ranked evaluate(const TeraFlexConfig& config, const TeraScanGraph* g, int offset = 0,
                const std::vector<std::pair<const TeraFlexCache*, int>>& caches = {}) {
  TeraFlexForm form(&config);
  EXPECT_EQ(form.init(g, offset), 0);
  for (auto& [cache, field] : caches) EXPECT_EQ(form.add_cache(cache, field), 0);
  TeraResult result("query", 1, 100000, 255, nullptr);
  int added = form.evaluate(&result, record_name);
  Ranked out = ranked(&result);
  EXPECT_EQ(added, static_cast<int>(out.size()));
  return out;
}

// --- Duplicates --------------------------------------------------------------------------------

// Two parts "ab " and "cd" (default weight 10 each, 2550 full): a field of weight 1 hitting
// record 1 on part 0 at 250 and on part 1 at 200. Once counted the other part stays open:
// 510 * 250 / (2805 + 255) = 41; both counted: 510 * 450 / 1020 = 225.
TEST(TeraFlexFormDuplicates, HitsOfOneFieldAtOneRecordCountOnceUnlessSwitchedOff) {
  struct Case {
    const char* name;
    bool no_duplicates;
    const char* roles;
    std::string second_text;
    int expected;
  };
  const Case cases[] = {
      {"plain field, heavier hit only", false, "", "cd", 41},
      {"no-duplicates switch", true, "", "cd", 225},
      {"additive, texts seen once", false, "a", "cd", 225},
      {"additive, one text twice", false, "a", "ab", 41},
      {"additive text before its bar", false, "a", "ab|x", 41},
  };
  for (const auto& c : cases) {
    auto g = words_graph("ab cd");
    hit(g.get(), 0, 1, 0, 250, {1}, "ab");
    hit(g.get(), 1, 2, 0, 200, {1}, c.second_text);
    TeraFlexConfig config = make_config({1}, {c.roles});
    if (c.no_duplicates) config.flags |= TeraFlexConfig::kNoDuplicates;
    EXPECT_EQ(evaluate(config, g.get()), (Ranked{{"r1", c.expected}})) << c.name;
  }
}

TEST(TeraFlexFormDuplicates, HitsAtRecordZeroAreUsed) {
  auto g = words_graph("ab cd");
  hit(g.get(), 0, 1, 0, 250, {0, 4}, "ab");  // two values: plain ids
  hit(g.get(), 1, 2, 1, 250, {0}, "cd");
  TeraFlexConfig config = make_config({1, 1});
  EXPECT_EQ(evaluate(config, g.get()), (Ranked{{"r0", 250}, {"r4", 41}}));
}

// With duplicate ids a range's end event follows its start event, whatever the table says:
// two ranges of field 0 end at record 5, where a hit of field 0 itself is counted too.
TEST(TeraFlexFormDuplicates, RangeEndsAreNeverPassedOver) {
  auto g = words_graph("ab cd");
  hit(g.get(), 0, 1, 0, 250, {0, 0, 5}, "a");
  hit(g.get(), 0, 1, 0, 200, {0, 2, 5}, "b");
  hit(g.get(), 1, 2, 0, 255, {5}, "c");
  hit(g.get(), 1, 2, 1, 255, {3, 6});
  TeraFlexConfig config = make_config({1, 1});
  EXPECT_EQ(evaluate(config, g.get()), (Ranked{{"r3", 252}, {"r5", 42}, {"r6", 42}}));
}

// --- Iterator creation -------------------------------------------------------------------------

TEST(TeraFlexFormCreation, CandidatesWithoutRecordsArePassedOver) {
  auto g = words_graph("ab cd");
  TeraScanGraph::Edge* e = g->create_edge(0, 1, "ab", 0, 0, 0);
  e->add_cand(250, listed(e->get_result(), {}, "empty"));
  e->add_cand(240, TeraCand::create_frequent_cand("many"));
  e->add_cand(230, TeraCand::create_entry_cand(17));
  e->add_cand(220, listed(e->get_result(), {3}, "three"));
  hit(g.get(), 1, 2, 0, 255, {5});
  TeraFlexConfig config = make_config({1});
  config.flags |= TeraFlexConfig::kNoDuplicates;
  // 510 * 220 / (255 + 2550 + 255) = 36.
  EXPECT_EQ(evaluate(config, g.get()), (Ranked{{"r5", 42}, {"r3", 36}}));
}

TEST(TeraFlexFormCreation, GraphsWithoutPartsGiveNothing) {
  TeraFlexConfig config = make_config({1});
  std::unique_ptr<TeraScanGraph> one(tera_test::graph_at({0}, "ab"));
  EXPECT_TRUE(evaluate(config, one.get()).empty());
  auto g = words_graph("ab cd");
  hit(g.get(), 0, 1, 0, 250, {1});
  EXPECT_TRUE(evaluate(config, g.get(), 2).empty());  // the window starts at the last node
}

TEST(TeraFlexFormCreation, EdgesOfUnknownFieldsAndOutsideTheWindowAreIgnored) {
  auto g = words_graph("xx ab cd");
  hit(g.get(), 0, 2, 0, 250, {1});  // starts before the window
  hit(g.get(), 1, 2, 5, 250, {1});  // no such field
  hit(g.get(), 1, 2, 0, 200, {2});
  TeraFlexConfig config = make_config({1});
  // Window "ab cd": 510 * 200 / (255 + 2550 + 255) = 33.
  EXPECT_EQ(evaluate(config, g.get(), 1), (Ranked{{"r2", 33}}));
}

TEST(TeraFlexFormCreation, AddCacheRefusesFieldsOutsideTheConfiguration) {
  TeraFlexConfig config = make_config({1, 1});
  TeraFlexForm form(&config);
  TeraFlexCache cache;
  EXPECT_EQ(form.add_cache(&cache, 2), -1);
  EXPECT_EQ(form.add_cache(&cache, -1), -1);
  EXPECT_EQ(form.add_cache(&cache, 1), 0);
  EXPECT_EQ(form.eval_config.cached_fields, 0x2u);
}

// --- The sweep ---------------------------------------------------------------------------------

// Part 0 "ab " is held by ranges of field 0 (weight 1); single hits of field 1 (weight 1) on
// part 1 at 255 open the records. A record's quality is then (holder + 255) / 2.
TEST(TeraFlexFormSweep, TheHeaviestOpenRangeHoldsAPart) {
  auto g = words_graph("ab cd");
  hit(g.get(), 0, 1, 0, 250, {0, 0, 5}, "a");
  hit(g.get(), 0, 1, 0, 200, {0, 0, 10}, "b");
  hit(g.get(), 1, 2, 1, 255, {2, 7, 12});
  TeraFlexConfig config = make_config({1, 1});
  config.flags |= TeraFlexConfig::kNoDuplicates;  // both ranges start at record 0
  // r2: 250 holds; r7: 250 ended at 5, 200 holds; r12: nothing holds part 0.
  EXPECT_EQ(evaluate(config, g.get()), (Ranked{{"r2", 252}, {"r7", 227}, {"r12", 42}}));
}

TEST(TeraFlexFormSweep, RecordsReachedOnlyByRangesGiveNoInterval) {
  auto g = words_graph("ab cd");
  hit(g.get(), 0, 1, 0, 250, {0, 0, 5});
  hit(g.get(), 1, 2, 1, 250, {0, 2, 9});
  TeraFlexConfig config = make_config({1, 1});
  EXPECT_TRUE(evaluate(config, g.get()).empty());
}

TEST(TeraFlexFormSweep, SingleHitsOverARangeReplaceItOnlyWhenHeavierAndOnlyForTheirRecord) {
  auto g = words_graph("ab cd");
  hit(g.get(), 0, 1, 0, 250, {0, 0, 10}, "range");  // weight 250
  hit(g.get(), 0, 1, 0, 200, {3}, "light");         // 200: ignored at r3
  hit(g.get(), 0, 1, 1, 200, {4}, "heavy");         // field 1, weight 2: 400 replaces at r4
  hit(g.get(), 1, 2, 2, 255, {3, 4, 5});
  TeraFlexConfig config = make_config({1, 2, 1});
  config.flags |= TeraFlexConfig::kNoDuplicates;
  // r3, r5: (250 + 255) * 510 / 1020 = 252; r4: (400 + 255) * 510 / (765 + 765) = 218.
  EXPECT_EQ(evaluate(config, g.get()), (Ranked{{"r3", 252}, {"r5", 252}, {"r4", 218}}));
}

TEST(TeraFlexFormSweep, ReplacingAFieldsLastHitGivesItsMandatoryWeightBack) {
  auto g = words_graph("ab cd");
  hit(g.get(), 0, 1, 0, 200, {0, 0, 10}, "range");  // field 0 mandatory, only on part 0
  hit(g.get(), 0, 1, 1, 250, {4}, "heavy");
  hit(g.get(), 1, 2, 0, 255, {6});  // field 0 hit elsewhere at r6
  hit(g.get(), 0, 1, 1, 250, {6}, "heavy");
  TeraFlexConfig config = make_config({1, 1}, {"m", ""});
  // r4: field 0 lost, entry side 255 + 255: 510 * 250 / (255 + 2550 + 510) = 38.
  // r6: field 0 still hit on part 1: 510 * 505 / 1020 = 252.
  EXPECT_EQ(evaluate(config, g.get()), (Ranked{{"r6", 252}, {"r4", 38}}));
}

TEST(TeraFlexFormSweep, MoreThanSixtyFourOpenRangesOnOnePart) {
  auto g = words_graph("ab cd");
  // Range i: quality 197 - i over records 0 .. 29 + i; the heaviest ends first.
  for (int i = 0; i < 70; ++i)
    hit(g.get(), 0, 1, 0, 197 - i, {0, 0, static_cast<uint32_t>(30 + i)}, "r" + std::to_string(i));
  hit(g.get(), 1, 2, 1, 255, {20, 35, 50, 98, 99});
  TeraFlexConfig config = make_config({1, 1});
  config.flags |= TeraFlexConfig::kNoDuplicates;
  // At record r >= 30 range r - 29 holds (quality 226 - r): (226 - r + 255) / 2.
  EXPECT_EQ(evaluate(config, g.get()),
            (Ranked{{"r20", 226}, {"r35", 223}, {"r50", 215}, {"r98", 191}, {"r99", 42}}));
}

TEST(TeraFlexFormSweep, RangePairsOfOneCandidateAreWalkedInOrder) {
  auto g = words_graph("ab cd");
  hit(g.get(), 0, 1, 0, 250, {0, 2, 4, 3, 6, 9, 9, 12, 13});
  hit(g.get(), 1, 2, 1, 255, {1, 2, 3, 4, 5, 6, 9, 12, 13});
  TeraFlexConfig config = make_config({1, 1});
  std::set<std::string> held;
  for (auto& [name, q] : evaluate(config, g.get()))
    if (q == 252) held.insert(name);
  // (2, 4) and (3, 6) make 2 .. 5; (9, 9) is empty; (12, 13) is record 12.
  EXPECT_EQ(held, (std::set<std::string>{"r2", "r3", "r4", "r5", "r12"}));
}

TEST(TeraFlexFormSweep, LowEstimatesAndEmptyMatchesInsertNothing) {
  auto g = words_graph("ab cd");
  hit(g.get(), 0, 1, 0, 250, {1});
  hit(g.get(), 0, 1, 1, 250, {2});  // weight 0: a match sum of 0
  TeraFlexConfig config = make_config({1, 0});
  EXPECT_EQ(evaluate(config, g.get()), (Ranked{{"r1", 41}}));
  config.min_quality = 42;
  EXPECT_TRUE(evaluate(config, g.get()).empty());
}

// Without caches nothing is re-evaluated: an interval with a potential (part 1 is reachable by
// the secondary field 1) comes before a better one without.
TEST(TeraFlexFormSweep, WithoutCachesIntervalsComeOutInHeapOrder) {
  auto g = words_graph("ab cd");
  hit(g.get(), 0, 1, 0, 210, {1, 2});
  hit(g.get(), 1, 2, 1, 200, {7});  // secondary: potential 200 on part 1, no iterator
  hit(g.get(), 1, 2, 2, 255, {2});
  TeraFlexConfig config = make_config({1, 1, 1}, {"", "s", ""});
  // r1: 510 * 410 / 910 = 229 with potential 200; r2: 510 * 465 / 1020 = 232.
  std::vector<uint32_t> order;
  auto hook = [&order](uint32_t r, AceAttach* arena) {
    order.push_back(r);
    return record_name(r, arena);
  };
  TeraFlexForm form(&config);
  EXPECT_SETUP(form.init(g.get(), 0));
  TeraResult result("query", 1, 100, 255, nullptr);
  EXPECT_EQ(form.evaluate(&result, hook), 2);
  EXPECT_EQ(order, (std::vector<uint32_t>{1, 2}));
  EXPECT_EQ(ranked(&result), (Ranked{{"r2", 232}, {"r1", 229}}));
}

// --- Caches and completion -----------------------------------------------------------------------

TEST(TeraFlexFormCaches, CompletionCreditsOnlyMatchesReachingTheLastPart) {
  auto g = words_graph("ab cd");
  hit(g.get(), 1, 2, 0, 250, {1});
  hit(g.get(), 0, 1, 0, 250, {2});
  TeraFlexConfig config = make_config({1, 1}, {"", "m"});
  TeraFlexCache cache;
  EXPECT_SETUP(cache.init(10));
  cache.completion = [](uint32_t) { return 200; };
  config.completion = 1;
  // r1: 510 * 450 / (3060 + 510) = 64; r2 misses field 1: 510 * 250 / (2805 + 510) = 38.
  EXPECT_EQ(evaluate(config, g.get(), 0, {{&cache, 1}}), (Ranked{{"r1", 64}, {"r2", 38}}));
  config.completion = 0;
  EXPECT_EQ(evaluate(config, g.get(), 0, {{&cache, 1}}), (Ranked{{"r1", 38}, {"r2", 38}}));
  cache.completion = [](uint32_t) { return -1; };  // no completion quality
  config.completion = 1;
  EXPECT_EQ(evaluate(config, g.get(), 0, {{&cache, 1}}), (Ranked{{"r1", 38}, {"r2", 38}}));
}

// A street (weight 10, mandatory) and a house number (weight 5, cached, secondary, mandatory)
// over "main strete 12". Parts "main " (4 characters), "strete " (6) and "12" (2) at 5 per
// character: default full weights 5100, 7650, 2550. The street matches records 1, 2, 4 over the
// first two parts at 230 and record 3 as "main" alone; the house number "12" hits record 1 as a
// range; the cache knows a house number of quality 200 for record 2, none for record 4, and
// record 3 has no house numbers at all.
TEST(TeraFlexFormCaches, StreetAndHouseNumber) {
  std::unique_ptr<TeraScanGraph> g(
      tera_test::graph_at({0, 5, 12, 14}, "main strete 12", TeraScanGraph::CHAR_POSITIONS, 9));
  hit(g.get(), 0, 2, 0, 230, {1, 2, 4}, "main street");
  hit(g.get(), 0, 1, 0, 255, {3}, "main");
  hit(g.get(), 2, 3, 1, 255, {0, 1, 2}, "12");
  TeraFlexConfig config = make_config({10, 5}, {"m", "ms"});
  TeraFlexCache cache([](uint32_t r) { return r == 3; });
  EXPECT_SETUP(cache.init(10));
  ASSERT_EQ(cache.add_entry(1, 2, 1, 255), 0);
  ASSERT_EQ(cache.add_entry(2, 2, 1, 200), 0);
  // r1: street 1150 + 1150 of 2550, range 1275 of 1275 on part 2; sums 3825, 3575, 3825:
  //     510 * 3575 / 7650 = 238, final at once (no potential left).
  // r2: street 2300 of 2550; the cache adds 1000 of 1275: 510 * 3300 / 7650 = 220.
  // r4: street only; part 2 (5100 with its default) and the house number (1275) missing:
  //     510 * 2300 / (5100 + 3825) = 131.
  // r3: "main" 2550 of 2550; parts 1 and 2 open (7650 + 2550), no house number needed:
  //     510 * 2550 / (12750 + 2550) = 85.
  EXPECT_EQ(evaluate(config, g.get(), 0, {{&cache, 1}}),
            (Ranked{{"r1", 238}, {"r2", 220}, {"r4", 131}, {"r3", 85}}));
}

TEST(TeraFlexFormCaches, CachedHitsReplaceOnlyLighterHolders) {
  auto g = words_graph("ab cd");
  hit(g.get(), 0, 1, 0, 200, {1, 2});
  hit(g.get(), 1, 2, 1, 128, {9});  // secondary: potential 256 on part 1
  TeraFlexConfig config = make_config({1, 2}, {"", "s"});
  TeraFlexCache cache;
  EXPECT_SETUP(cache.init(3));
  EXPECT_SETUP(cache.add_entry(1, 0, 2, 150));  // 300 over both parts: replaces the 200 on part 0
  EXPECT_SETUP(cache.add_entry(2, 0, 2, 90));   // 180 < 200: refused whole
  EXPECT_SETUP(cache.add_entry(2, 1, 1, 100));  // then part 1 alone
  // r1: 510 * 300 / 1020 = 150; r2: 510 * (200 + 200) / (765 + 765) = 133.
  EXPECT_EQ(evaluate(config, g.get(), 0, {{&cache, 1}}), (Ranked{{"r1", 150}, {"r2", 133}}));
}

// --- Detection --------------------------------------------------------------------------------

TEST(TeraFlexFormDetect, GoodStretchesBecomeEdgesWithTheDefaultOrigin) {
  auto g = words_graph("ab cd", 7);
  hit(g.get(), 0, 1, 0, 255, {1});
  hit(g.get(), 1, 2, 1, 255, {1});
  TeraFlexConfig config = make_config({1, 1}, {"", "m"});
  config.min_quality = 200;
  TeraFlexForm form(&config);
  ASSERT_EQ(form.init(g.get(), 0), 0);
  // 0..1 misses the mandatory field 1 (170, below the minimum); 0..2 and 1..2 score 255.
  EXPECT_EQ(form.detect(g.get(), record_name), 2);
  std::vector<std::tuple<int, int, std::string, std::string, int>> found;
  for (int i = 0; i < g->num_nodes; ++i)
    for (TeraScanGraph::Edge* e = g->nodes[i].edges; e; e = e->next)
      if (e->origin_id == 7)
        for (const TeraCandGroup& grp : e->result->group_list())
          for (const TeraCand& c : grp)
            found.emplace_back(i, e->target, e->get_query(), c.shown_string(), grp.qual);
  std::sort(found.begin(), found.end());
  using T = std::tuple<int, int, std::string, std::string, int>;
  EXPECT_EQ(found, (std::vector<T>{T{0, 2, "ab cd", "r1", 255}, T{1, 2, "cd", "r1", 255}}));
}

TEST(TeraFlexFormDetect, StretchesMissingAMandatoryFieldScoreLower) {
  auto g = words_graph("ab cd", 7);
  hit(g.get(), 0, 1, 0, 255, {1});
  hit(g.get(), 1, 2, 1, 255, {1});
  TeraFlexConfig config = make_config({1, 1}, {"", "mq"});
  TeraFlexForm form(&config);
  EXPECT_SETUP(form.init(g.get(), 0));
  EXPECT_SETUP(form.detect(g.get(), record_name));
  TeraScanGraph::Edge* e = g->get_edge(0, 1, TeraScanGraph::kDefaultOrigin, 0, 0);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->get_query(), std::string("ab"));
  // Query-mandatory: 255 on both sides: 510 * 255 / (510 + 510) = 127, below the graph's 128.
  EXPECT_EQ(e->get_result()->get_num_cands(), 0);
}

// Field 1 comes only from its cache: the stretch that reaches its cached hit scores 255, the
// one that stops before misses it, unless the field is empty for the record.
TEST(TeraFlexFormDetect, CachedFieldsCompleteTheStretches) {
  for (bool empty : {false, true}) {
    auto g = words_graph("ab cd", 7);
    hit(g.get(), 0, 1, 0, 255, {1});
    TeraFlexConfig config = make_config({1, 1}, {"", "m"});
    config.min_quality = 200;
    TeraFlexCache cache([empty](uint32_t) { return empty; });
    EXPECT_SETUP(cache.init(2));
    EXPECT_SETUP(cache.add_entry(1, 1, 1, 255));
    TeraFlexForm form(&config);
    EXPECT_SETUP(form.init(g.get(), 0));
    ASSERT_EQ(form.add_cache(&cache, 1), 0);
    EXPECT_EQ(form.detect(g.get(), record_name), empty ? 3 : 2) << empty;
    TeraScanGraph::Edge* first = g->get_edge(0, 1, TeraScanGraph::kDefaultOrigin, 0, 0);
    EXPECT_EQ(first != nullptr, empty);
    for (auto [from, to] : {std::pair{0, 2}, std::pair{1, 2}}) {
      TeraScanGraph::Edge* e = g->get_edge(from, to, TeraScanGraph::kDefaultOrigin, 0, 0);
      ASSERT_NE(e, nullptr) << from << " " << to;
      EXPECT_EQ(e->get_result()->get_max_value(), 255);
    }
  }
}

// --- Oracle -----------------------------------------------------------------------------------

struct RandomHit {
  int from, to, field, quality;
  bool ranges;
  Records records;  // ids, or (first, end) pairs without the leading 0
  bool covers(uint32_t r) const {
    if (!ranges) return std::find(records.begin(), records.end(), r) != records.end();
    for (size_t i = 0; i + 1 < records.size(); i += 2)
      if (records[i] <= r && r < records[i + 1]) return true;
    return false;
  }
};

// Per record: per part the heaviest hit covering it, its share of the part; default weights
// of the open parts on the query side, mandatory weights of the missing fields on the entry
// side; only records with a single hit of their own.
std::map<std::string, int> reference(const std::vector<RandomHit>& hits, const std::string& query,
                                     const std::vector<int>& positions, int offset,
                                     const TeraFlexConfig& config) {
  int parts = static_cast<int>(positions.size()) - 1 - offset;
  auto model = TeraEval::fine_model_func(TeraEval::get_model_func(config.eval_model, 0));
  std::map<std::string, int> out;
  for (uint32_t r = 0; r < 60; ++r) {
    bool own = false;
    for (auto& h : hits)
      if (h.from >= offset && !h.ranges && h.covers(r)) own = true;
    if (!own) continue;
    int q = 0, m = 0, e = 0;
    std::set<int> fields;
    for (int p = 0; p < parts; ++p) {
      const RandomHit* best = nullptr;
      for (auto& h : hits)
        if (h.from >= offset && h.from - offset <= p && p < h.to - offset && h.covers(r) &&
            (!best || h.quality * config.get_field_weight(h.field) >
                          best->quality * config.get_field_weight(best->field)))
          best = &h;
      if (!best) {
        int chars = 0;
        for (int i = positions[offset + p]; i < positions[offset + p + 1]; ++i)
          chars += query[i] != ' ';
        q += 255 * chars * config.char_weight;
        continue;
      }
      int n = best->to - best->from;
      int w = config.get_field_weight(best->field);
      int full = 255 * w, match = best->quality * w;
      bool first = p == best->from - offset;
      int full_share = first ? full - (n - 1) * (full / n) : full / n;
      int match_share = first ? match - (n - 1) * (match / n) : match / n;
      q += full_share;
      e += full_share;
      m += match_share;
      fields.insert(best->field);
    }
    for (int f = 0; f < config.num_fields; ++f)
      if (config.get_field_mandatory(f) && !fields.count(f)) e += 255 * config.get_field_weight(f);
    if (m == 0) continue;
    int quality = std::min(255, model(q, m, e));
    if (quality < config.min_quality || quality <= 0) continue;
    out["r" + std::to_string(r)] = quality;
  }
  return out;
}

TEST(TeraFlexFormOracle, QualitiesMatchAPlainPerRecordReference) {
  std::mt19937 rng(38);
  const int models[] = {TeraEval::MEAN, TeraEval::QUERY, TeraEval::MINIMUM, TeraEval::SHORT};
  for (int round = 0; round < 1500; ++round) {
    int offset = static_cast<int>(rng() % 3);
    int parts = 1 + static_cast<int>(rng() % 8);
    std::string query;
    std::vector<int> positions;
    for (int i = 0; i < offset + parts; ++i) {
      positions.push_back(static_cast<int>(query.size()));
      query += std::string(1 + rng() % 5, static_cast<char>('a' + rng() % 26));
      query += std::string(rng() % 2 + (i + 1 < offset + parts ? 1 : 0), ' ');
    }
    positions.push_back(static_cast<int>(query.size()));
    int num_fields = 1 + static_cast<int>(rng() % 4);
    TeraFlexConfig config;
    EXPECT_SETUP(config.set_num_fields(num_fields));
    config.flags |= TeraFlexConfig::kNoDuplicates;
    config.eval_model = models[rng() % 4];
    config.min_quality = static_cast<int>(rng() % 120);
    config.char_weight = static_cast<int>(rng() % 8);
    for (int f = 0; f < num_fields; ++f) {
      EXPECT_SETUP(config.set_field_weight(f, 1 + static_cast<int>(rng() % 6)));
      EXPECT_SETUP(config.set_field_mandatory(f, rng() % 2));
      EXPECT_SETUP(config.set_field_additive(f, rng() % 2));
      EXPECT_SETUP(config.set_query_mandatory(f, rng() % 2));
    }
    std::unique_ptr<TeraScanGraph> g(
        tera_test::graph_at(positions, query.c_str(), TeraScanGraph::CHAR_POSITIONS, 0));
    std::vector<RandomHit> hits;
    std::set<int> weights;  // distinct hit weights: one heaviest per part
    int num_hits = 1 + static_cast<int>(rng() % 12);
    for (int k = 0; k < num_hits; ++k) {
      RandomHit h;
      int nodes = offset + parts + 1;
      h.from = static_cast<int>(rng() % (nodes - 1));
      h.to = h.from + 1 + static_cast<int>(rng() % std::min(3, nodes - 1 - h.from));
      h.field = static_cast<int>(rng() % num_fields);
      int w = config.get_field_weight(h.field);
      do h.quality = 128 + static_cast<int>(rng() % 128);
      while (weights.count(h.quality * w));
      weights.insert(h.quality * w);
      h.ranges = rng() % 3 == 0;
      if (h.ranges) {
        uint32_t at = rng() % 10;
        for (int pairs = 1 + static_cast<int>(rng() % 3); pairs > 0 && at < 50; --pairs) {
          uint32_t end = at + 1 + rng() % 15;
          h.records.push_back(at);
          h.records.push_back(std::min<uint32_t>(end, 50));
          at = end + rng() % 8;
        }
        Records list{0};
        list.insert(list.end(), h.records.begin(), h.records.end());
        hit(g.get(), h.from, h.to, h.field, h.quality, list, "h" + std::to_string(k));
      } else {
        std::set<uint32_t> ids;
        for (int n = 1 + static_cast<int>(rng() % 6); n > 0; --n) ids.insert(1 + rng() % 49);
        h.records.assign(ids.begin(), ids.end());
        hit(g.get(), h.from, h.to, h.field, h.quality, h.records, "h" + std::to_string(k));
      }
      hits.push_back(h);
    }
    auto expected = reference(hits, query, positions, offset, config);
    std::map<std::string, int> got;
    for (auto& [name, q] : evaluate(config, g.get(), offset)) got[name] = q;
    ASSERT_EQ(got, expected) << "round " << round << " query '" << query << "' offset " << offset;
  }
}

}  // namespace

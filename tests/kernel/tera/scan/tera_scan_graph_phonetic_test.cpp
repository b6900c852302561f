/*
 * Blends phonetic findings into a graph of literal findings and checks the qualities and edges
 * that come out. The graph tests fill a literal and a phonetic graph with candidates, run
 * add_phonetic or add_phonetics on the literal one and read it back through seen(); one test
 * merges two bare edges instead. Candidates of the two sides are paired by entry id, and the
 * string lookup serves entries that the literal side lacks. The expected numbers rest on a limit
 * of 30 between the two qualities of a blend.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "kernel/ace/ace_tracer.h"
#include "kernel/tera/measure/tera_word.h"
#include "kernel/tera/scan/tera_scan_graph.h"
#include "kernel/tera/score/tera_eval.h"
#include "testing/capture_reporter.h"
#include "testing/scan_graph_fixture.h"
#include "testing/tera_maps.h"

namespace {

using tera_test::graph_at;
using tera_test::put_entry;
using tera_test::Seen;
using tera_test::seen;
using Graph = TeraScanGraph;

const char* kQuery = "ab cd ef";  // word gaps at 0, 3, 6 and the end 8

// Entry strings of the literal index.
struct Entries {
  std::map<uint32_t, std::string> texts;
  // An id without a text gives nullptr, and the merge then adds no candidate:
  // MergePhoneticEdgeIntoOneLiteralEdge lists 0xFFFFFFFF and expects nothing for it.
  const char* operator()(uint32_t entry, AceAttach* arena) const {
    auto it = texts.find(entry);
    return it == texts.end() ? nullptr : arena->attach(it->second.c_str());
  }
};

// A phonetic finding: a candidate listing literal entry ids.
void put_phonetic(Graph* g, int source, int target, std::vector<uint32_t> ids, int q) {
  Graph::Edge* e = g->find_or_create_edge(source, target, "ph");
  TeraResult* r = e->get_result();
  // The candidate points at the id array, so the array must live in the arena of the result that
  // holds the candidate; ids itself dies when this function returns.
  uint32_t* copy = r->arena.arena.alloc_array<uint32_t>(static_cast<int64_t>(ids.size()));
  std::copy(ids.begin(), ids.end(), copy);
  e->add_cand(q, new TeraCand(static_cast<int>(ids.size()), copy, r->arena.arena.attach("ph")));
}

Graph::EvalFunc query_model() {
  return TeraEval::get_model_func(0, 0);
}

// The destructor frees both graphs. The unique_ptr member rules out copying a Fixture, which would
// otherwise free them twice.
struct Fixture {
  std::unique_ptr<TeraMap> map = tera_test::letters_map();
  Entries entries;
  Graph* literal = graph_at({0, 3, 6, 8}, kQuery);
  Graph* phone = graph_at({0, 3, 6, 8}, kQuery);
  ~Fixture() {
    delete literal;
    delete phone;
  }
  int blend(int weight, int min_value) {
    Entries& e = entries;
    return literal->add_phonetic(phone, e, weight, min_value, query_model(), map.get());
  }
};

// A literal candidate without a phonetic partner is blended as if the partner were 30 below it:
// 200 at weight 50 gives (200 + 170) / 2 = 185. Weights are clamped to 0 to 100, so -20 acts like
// 0 and 130 like 100.
TEST(TeraScanGraphPhonetic, LiteralCandidatesWithoutPhoneticSupportLoseQuality) {
  struct Case {
    int weight;
    int quality;
  };
  for (const Case c :
       {Case{50, 185}, Case{0, 170}, Case{100, 200}, Case{-20, 170}, Case{130, 200}}) {
    Fixture f;
    put_entry(f.literal, 0, 1, 5, 200, "ab");
    ASSERT_EQ(f.blend(c.weight, 128), 0);
    EXPECT_EQ(seen(f.literal), (std::vector<Seen>{{0, 1, "ab", c.quality}})) << c.weight;
  }
}

TEST(TeraScanGraphPhonetic, ConfirmedLiteralCandidatesBlendBothQualities) {
  struct Case {
    int weight;
    int phonetic;
    int quality;
  };
  // Weight 100 keeps the literal quality while the phonetic one is within 30 below it;
  // weight 0 takes the phonetic one raised to at least the literal minus 30.
  const Case cases[] = {{100, 190, 200}, {0, 190, 190},   {50, 190, 195},
                        {0, 150, 170},   {100, 240, 210}, {0, 240, 240}};
  // The limit works in both directions: at weight 100 a phonetic 240 still pulls the literal 200
  // up to 240 - 30 = 210. The entry texts stay empty because id 5 alone makes the pair.
  for (const Case& c : cases) {
    Fixture f;
    put_entry(f.literal, 0, 1, 5, 200, "ab");
    put_phonetic(f.phone, 0, 1, {5}, c.phonetic);
    ASSERT_EQ(f.blend(c.weight, 128), 0);
    EXPECT_EQ(seen(f.literal), (std::vector<Seen>{{0, 1, "ab", c.quality}}))
        << c.weight << " " << c.phonetic;
  }
}

TEST(TeraScanGraphPhonetic, PhoneticOnlyEntryIsComparedWithItsSpan) {
  auto map = tera_test::letters_map();
  TeraWord word("cd ef", map.get(), false);
  // A negative distance result counts as 0. The value must stay under 200 for the cases below:
  // "xyz" is refused at a minimum of 200 but accepted at exactly this value, so the minimum is
  // inclusive.
  const int far = TeraEval::phone_eval(std::max(0, word.leven("xyz", query_model(), 0)), 200, 50);
  ASSERT_LT(far, 200);
  struct Case {
    const char* text;
    int min_value;
    int flags;
    std::vector<Seen> expected;
  };
  const Case cases[] = {
      // Literal 255 and phonetic 200 at weight 50: 240.
      {"cd ef", 200, 0, {{1, 3, "cd ef", 240}}},
      {"cd ef", 241, 0, {}},
      {"xyz", 200, 0, {}},
      {"xyz", far, 0, {{1, 3, "xyz", far}}},
      {"cd ef", 200, Graph::ADD_LITERAL, {{1, 3, "cd ef|cd ef", 240}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Fixture f;
    // Flags and origin are set before the blend because edge 1 to 3 is created during it and takes
    // both from the graph.
    f.literal->flags |= c.flags;
    f.literal->default_origin_id = 4;
    f.entries.texts[9] = c.text;
    put_phonetic(f.phone, 1, 3, {9}, 200);
    ASSERT_EQ(f.blend(50, c.min_value), 0);
    EXPECT_EQ(seen(f.literal), c.expected);
    // Origin 4 is the graph's default. A refused entry must not leave an empty edge behind.
    Graph::Edge* e = f.literal->get_edge(1, 3, 4, 0, 0);
    EXPECT_EQ(e != nullptr, !c.expected.empty());
    if (e) {
      EXPECT_STREQ(e->get_query(), "cd ef");
      EXPECT_EQ(e->get_result()->groups->cands->num, 9);
    }
  }
}

// A tuning value set while one graph blend runs (here by the string hook) reaches none of its
// candidates: every one is blended under the limit the call started with.
TEST(TeraScanGraphPhonetic, OneBlendKeepsTheLimitItStartedWith) {
  AceTracer::set("MAX_PHONETIC_DIFF", 0);
  Fixture f;
  put_entry(f.literal, 0, 1, 5, 200, "ab");
  put_phonetic(f.phone, 1, 3, {9}, 200);
  put_phonetic(f.phone, 2, 3, {8}, 200);
  int calls = 0;
  // The limit changes at the first lookup, before either phonetic-only entry can be compared with
  // its span. Entry 5 is already on the literal side and needs no lookup, which leaves calls at 2.
  auto strings = [&](uint32_t, AceAttach* arena) -> const char* {
    if (calls++ == 0) AceTracer::set("MAX_PHONETIC_DIFF", 10);
    return arena->attach("xyz");
  };
  int rc = f.literal->add_phonetic(f.phone, strings, 50, 128, query_model(), f.map.get());
  // The reset comes before the first assertion that can return, so a failure does not carry the
  // limit into later tests, and before the expected values are computed.
  AceTracer::set("MAX_PHONETIC_DIFF", 0);
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(calls, 2);
  const TeraPhoneticBlend start;
  // With a literal part of 0, the limit 30 raises it to 170 and gives (170 + 200) / 2 = 185; the
  // limit 10 would give (190 + 200) / 2 = 195.
  auto blended = [&](const char* span, int phonetic) {
    TeraWord word(span, f.map.get(), false);
    return TeraEval::phone_eval(std::max(0, word.leven("xyz", query_model(), 0)), phonetic, 50,
                                start);
  };
  // Under the limit 10 the phonetic-only entries would come out 10 higher.
  ASSERT_NE(blended("cd ef", 200), TeraEval::phone_eval(0, 200, 50, TeraPhoneticBlend{10}));
  EXPECT_EQ(seen(f.literal), (std::vector<Seen>{{0, 1, "ab", TeraEval::phone_eval(200, 0, 50)},
                                                {1, 3, "xyz", blended("cd ef", 200)},
                                                {2, 3, "xyz", blended("ef", 200)}}));
}

// Entry 5 leaves edge 0 to 1 for the longer phonetic one and becomes (200 + 220) / 2 = 210. Entry
// 6 has no partner: (190 + 160) / 2 = 175. Entry 7 keeps 200 because the shorter phonetic edge
// still counts as its partner; without one it would drop to 185.
TEST(TeraScanGraphPhonetic, LongerPhoneticEdgeTakesTheLiteralCandidate) {
  Fixture f;
  put_entry(f.literal, 0, 1, 5, 200, "ab");
  put_entry(f.literal, 0, 1, 6, 190, "ac");
  put_phonetic(f.phone, 0, 2, {5}, 220);
  // A shorter phonetic edge does not take a candidate from a longer literal one.
  put_entry(f.literal, 1, 3, 7, 200, "cd");
  put_phonetic(f.phone, 1, 2, {7}, 200);
  // It still counts as found only phonetically on its own span.
  f.entries.texts[7] = "cd";
  // The span reaches from position 3 to 6, so it includes the blank before "ef".
  TeraWord span("cd ", f.map.get(), false);
  int alone = TeraEval::phone_eval(std::max(0, span.leven("cd", query_model(), 0)), 200, 50);
  ASSERT_EQ(f.blend(50, 128), 0);
  EXPECT_EQ(seen(f.literal),
            (std::vector<Seen>{
                {0, 1, "ac", 175}, {0, 2, "ab", 210}, {1, 2, "cd", alone}, {1, 3, "cd", 200}}));
}

// Node 257 equals 1 in its low eight bits, so matching by a truncated number would confuse edge 0
// to 257 with 0 to 1. Entry 5 has to move to target 257, while entry 6 stays at (200 + 210) / 2 =
// 205.
TEST(TeraScanGraphPhonetic, NodesBeyond255StayApart) {
  std::string query(299, 'a');
  std::vector<int> positions;
  for (int p = 0; p < 300; ++p) positions.push_back(p);
  auto map = tera_test::letters_map();
  Entries entries;
  Graph* literal = graph_at(positions, query.c_str());
  Graph* phone = graph_at(positions, query.c_str());
  put_entry(literal, 0, 1, 5, 200, "a");
  put_entry(literal, 1, 2, 6, 200, "a");
  put_phonetic(phone, 0, 257, {5}, 220);
  put_phonetic(phone, 1, 2, {6}, 210);
  ASSERT_EQ(literal->add_phonetic(phone, entries, 50, 128, query_model(), map.get()), 0);
  EXPECT_EQ(seen(literal), (std::vector<Seen>{{0, 257, "a", 210}, {1, 2, "a", 205}}));
  delete literal;
  delete phone;
}

TEST(TeraScanGraphPhonetic, MergePhoneticEdgeIntoOneLiteralEdge) {
  auto map = tera_test::letters_map();
  Entries entries;
  entries.texts[7] = "abc";
  Graph::Edge lit(1, new TeraResult("abc", 150, 100, 255, nullptr), 0, 0, 0);
  lit.get_result()->flags |= TERA_RESULT_APPEND_QUERY;
  auto entry = [&](int id, int q, const char* text) {
    TeraCand* c = TeraCand::create_entry_cand(id);
    c->string = text;
    lit.add_cand(q, c);
  };
  entry(5, 200, "abd");
  entry(6, 210, "abe");
  Graph::Edge ph(1, new TeraResult("ph", 0, 100, 255, nullptr), 0, 0, 0);
  const uint32_t five[] = {5}, seven[] = {7, 0xFFFFFFFFu};
  ph.add_cand(190, new TeraCand(1, five, "p"));
  ph.add_cand(180, new TeraCand(2, seven, "q"));
  ASSERT_EQ(lit.merge_phonetic_edge(&ph, 50, query_model(), entries, map.get()), 0);
  std::vector<std::pair<std::string, int>> got;
  for (const TeraCandGroup& g : lit.get_result()->group_list())
    for (const TeraCand& c : g) got.push_back({c.shown_string(), g.qual});
  // Sorting by text keeps the comparison independent of the order of the quality groups.
  std::sort(got.begin(), got.end());
  // 5: blend(200, 190); 6: blend(210, none); 7: literal 255 on the query, blend(255, 180).
  EXPECT_EQ(got, (std::vector<std::pair<std::string, int>>{
                     {"abc|abc", TeraEval::phone_eval(255, 180, 50)}, {"abd", 195}, {"abe", 195}}));

  Graph::Edge empty(1, nullptr, 0, 0, 0);
  CaptureDefault capture;
  EXPECT_EQ(lit.merge_phonetic_edge(&empty, 50, query_model(), entries, map.get()), -1);
  EXPECT_NE(capture.all().find("phone_result = phone_edge->get_result()"), std::string::npos);
}

TEST(TeraScanGraphPhonetic, AddPhoneticsMatchesNodesByPosition) {
  auto map = tera_test::letters_map();
  Entries entries;
  entries.texts[9] = "cd ef";
  Graph* literal = graph_at({0, 3, 6, 8}, kQuery);
  // The phonetic query is shorter: its gaps at 0, 2, 4 and 5.
  Graph* phone = graph_at({0, 2, 4, 5}, "abcdx");
  // These are the positions in the phonetic query that belong to the literal nodes in turn. The
  // phonetic edge from 2 to 5 therefore lands on 3 to 8 and carries the literal text "cd ef", not
  // "cdx".
  const int positions[] = {0, 2, 4, 5};
  put_phonetic(phone, 1, 3, {9}, 200);
  ASSERT_EQ(literal->add_phonetics(entries, phone, positions, 50, 0, map.get()), 0);
  EXPECT_EQ(seen(literal), (std::vector<Seen>{{1, 3, "cd ef", 240}}));
  EXPECT_STREQ(literal->get_edge(1, 3, 0, 0, 0)->get_query(), "cd ef");
  // An edge that met no literal node at one end changes nothing.
  const int shifted[] = {0, 1, 4, 7};
  // Phonetic nodes 1 and 3 lie at positions 2 and 5, which shifted does not contain, so neither
  // phonetic edge finds both its ends.
  put_phonetic(phone, 1, 2, {9}, 250);
  ASSERT_EQ(literal->add_phonetics(entries, phone, shifted, 50, 0, map.get()), 0);
  EXPECT_EQ(seen(literal).size(), 1u);

  phone->nodes[0].add(new Graph::Edge(1, nullptr, 0, 0, 0));
  CaptureDefault capture;
  EXPECT_EQ(literal->add_phonetics(entries, phone, positions, 50, 0, map.get()), -1);
  EXPECT_NE(capture.all().find("orig_edge->merge_phonetic_edge"), std::string::npos);
  delete literal;
  delete phone;
}

}  // namespace

// Field recall: scanning through the method and resolving its candidates to entries.
//
// Hand-made fields with a scripted method pin the resolution rules case by case; fields built
// from generated values with the edit method check the whole recall against a plain scoring of
// every distinct value.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "kernel/ace/ace_bits.h"
#include "kernel/ace/ace_idmap.h"
#include "kernel/ace/ace_tracer.h"
#include "kernel/dast/field/dast_field.h"
#include "kernel/dast/frame/dast_method_stubs.h"
#include "kernel/dast/frame/dast_true_query.h"
#include "kernel/dast/records/dast_quality_cache.h"
#include "kernel/tera/result/tera_query.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/scan/tera_scan_graph.h"
#include "testing/capture_reporter.h"
#include "testing/field_fixture.h"
#include "testing/succeeded.h"
#include "testing/test_edit_method.h"

namespace {

// One candidate a scripted lookup answers with.
struct Hit {
  int q;
  // A lone id goes into the candidate by value; any other number of ids becomes an id list. On a
  // basic field the lone id 0 comes back as a frequent value.
  std::vector<uint32_t> ids;
  std::string text;
  uint16_t flags = 0;
};

// A result over `hits` for `query`, ids and texts in its arena.
TeraResult* result_of(const char* query, const std::vector<Hit>& hits, int min_value,
                      uint32_t flags) {
  // Handed back as a raw pointer: lookup passes it straight into the new TeraScanGraph.
  auto* r = new TeraResult(query, min_value, 100000, 255, nullptr);
  r->flags |= flags;
  for (const Hit& h : hits) {
    AceAttach* arena = &r->arena.arena;
    // The hits are a local copy inside lookup and die when it returns, so the texts and id lists
    // must be copied into memory that lives as long as the result. Pointers into h would dangle by
    // the time the field resolves the graph.
    const char* text = arena->attach(h.text.c_str(), static_cast<int64_t>(h.text.size()));
    TeraCand* c;
    if (h.ids.size() == 1) {
      c = new TeraCand(h.ids[0], text);
    } else {
      // One element more than needed keeps the request above zero when a hit is scripted without
      // ids.
      uint32_t* ids = arena->alloc_array<uint32_t>(static_cast<int64_t>(h.ids.size()) + 1);
      std::copy(h.ids.begin(), h.ids.end(), ids);
      c = new TeraCand(static_cast<int>(h.ids.size()), ids, text);
    }
    // Set before add, so that the result receives a finished candidate, for example one already
    // marked as a collection.
    c->flags = h.flags;
    r->add(h.q, c);
  }
  return r;
}

// A method whose lookups a test scripts; it remembers every text it was asked.
class ScriptedMethod : public StubMethod {
 public:
  ScriptedMethod() : StubMethod("SCRIPTED", "SCRPT") {}
  // The text and the call kind are recorded first, so a test can see that a failing text was
  // asked. Then a text in `fail` gives no graph even if it is scripted, a scripted text gives its
  // hits, and any other text gives one hit at quality 200 on base id 1 with the query itself as
  // its text.
  [[nodiscard]] TeraScanGraphHandle lookup(const char* query, DastOptions::Call call,
                                           AceReporter*) override {
    asked.emplace_back(query);
    calls.push_back(call);
    if (fail.count(query)) return nullptr;
    auto it = answers.find(query);
    std::vector<Hit> hits = it == answers.end() ? std::vector<Hit>{{200, {1}, query}} : it->second;
    // min_value and result_flags are read at each lookup, so a test may change them after the
    // field has been set up.
    return TeraScanGraphHandle::adopt(
        new TeraScanGraph(result_of(query, hits, min_value, result_flags), query, 0));
  }
  // The text is ignored and everything scores 255. A score below 255 in an eval test therefore
  // comes from what the field wraps around this query.
  [[nodiscard]] TeraQueryRef eval(DastOptions::Call, const char*, AceReporter*) override {
    return tera_make_query<TrueQuery>();
  }
  // The graph leaves its handle here and belongs to the caller.
  TeraScanGraph* detect_single(const char* word, DastOptions::Call call,
                               AceReporter* rep) override {
    return lookup(word, call, rep).release();
  }

  std::vector<std::string> asked;
  // Runs parallel to `asked`: element i is the call kind of the text at element i.
  std::vector<DastOptions::Call> calls;
  std::map<std::string, std::vector<Hit>> answers;
  std::set<std::string> fail;
  int min_value = 1;
  uint32_t result_flags = 0;
};

struct Made {
  // The field takes the method over in reconfigure, so the pointer below is a view that is valid
  // as long as the field lives.
  std::unique_ptr<DastBaseField> field;
  ScriptedMethod* method;
};

// An advanced field without storage: base id b lists `entries[b]`; `aliases[b]` holds pairs of
// target and value (negative: anti-alias). Base ids from `real` on are alias strings.
Made advanced_field(const std::vector<std::vector<uint32_t>>& entries,
                    const std::map<uint32_t, std::vector<std::pair<uint32_t, int>>>& aliases = {},
                    uint32_t real = 0) {
  Made m{std::make_unique<DastBaseField>(), new ScriptedMethod()};
  DastBaseField& f = *m.field;
  EXPECT_SETUP(f.set_name("name"));
  // SCANNABLE is needed for any recall; without it the field gives no graph and does not ask the
  // method. NOT_AT_ALL matches the missing string storage.
  f.set_type(ADVANCED | SCANNABLE | NOT_AT_ALL | HAS_INDEX | HAS_DATA);
  field_test::IdLists to_entry;
  // The entry id count is the highest entry plus one. For {{}, {1}} base id 0 lists nothing, base
  // id 1 lists entry 1 and the bound becomes 2. Starting at 1 keeps entry id 0 counted when no
  // list has an entry.
  uint32_t bound = 1;
  to_entry.reserve(static_cast<uint32_t>(entries.size()));
  for (uint32_t b = 0; b < entries.size(); ++b)
    for (uint32_t e : entries[b]) {
      to_entry.add(b, e);
      bound = std::max(bound, e + 1);
    }
  f.set_num_entry_ids(bound);
  const uint32_t all = static_cast<uint32_t>(entries.size());
  // With `real` left at 0 all base ids are real ones and none is an alias string.
  f.set_num_base_ids(real ? real : all, all);
  f.set_base_to_entry(to_entry.build());
  if (!aliases.empty()) {
    field_test::IdLists pairs;
    for (const auto& [b, list] : aliases)
      for (auto [t, v] : list) {
        pairs.add(b, t);
        // Pairs lie flat, target first and value second. A negative value wraps, so -200 is stored
        // as 4294967096 and has to be read back through a signed 32-bit cast.
        pairs.add(b, static_cast<uint32_t>(v));
      }
    f.set_alias_map(pairs.build());
  }
  // This hands the method over to the field, which has none yet.
  EXPECT_SETUP(f.reconfigure(m.method));
  return m;
}

// A candidate as a test compares it.
struct Row {
  int q;
  std::vector<uint32_t> ids;  // {0xFFFFFFFF} for a frequent candidate
  std::string text;
  // Compares the ids element by element. rows_of sorts them, so expected rows must list their ids
  // in ascending order.
  bool operator==(const Row&) const = default;
  bool operator<(const Row& o) const {
    // Only the quality is swapped between the two sides, which sorts it downwards while ids and
    // text sort upwards: a row at 250 comes before one at 230.
    return std::tie(o.q, ids, text) < std::tie(q, o.ids, o.text);
  }
};

std::ostream& operator<<(std::ostream& os, const Row& r) {
  os << "{" << r.q << ", [";
  for (uint32_t id : r.ids) os << id << " ";
  return os << "], \"" << r.text << "\"}";
}

// Every candidate of every edge result, best quality first (within a quality by ids).
std::vector<Row> rows_of(const TeraScanGraph* graph) {
  std::vector<Row> out;
  // The graph must not be null; tests assert that before they come here. An edge without a result
  // adds no rows.
  for (int i = 0; i < graph->get_num_nodes(); ++i)
    for (const TeraScanGraph::Edge* e = graph->get_node(i)->edges; e; e = e->next)
      for (TeraCandGroup* g = e->result ? e->result->groups : nullptr; g; g = g->next)
        for (TeraCand* c = g->cands; c; c = c->next) {
          const uint32_t* ids = nullptr;
          int n = c->get(&ids);
          Row r{g->qual, {}, c->string ? c->string : ""};
          if (ids) r.ids.assign(ids, ids + n);
          // The order of ids inside a candidate is not part of what the tests promise. A
          // collection scripted as {2, 1} still compares equal to entries 10, 11, 20, 21.
          std::sort(r.ids.begin(), r.ids.end());
          out.push_back(r);
        }
  std::sort(out.begin(), out.end());
  return out;
}

// The field hands over a raw graph that the caller must delete, hence the unique_ptr; a null graph
// stays null. By default there is no quality cache, no forced exactness, and an empty quality of
// 0, which adds no candidate for the empty value.
std::unique_ptr<TeraScanGraph> recall(const DastBaseField& f, const char* query,
                                      DastQualityCache* cache = nullptr,
                                      DastOptions::Call call = DastOptions::APPROX,
                                      int force_exact = 0, int empty_quality = 0) {
  return std::unique_ptr<TeraScanGraph>(
      f.full_scan_resolve(call, query, cache, force_exact, empty_quality, nullptr));
}

// Sets a trace value for the life of a scope.
class TraceValue {
 public:
  // Only the pointer to the name is kept, so pass a string literal or something that outlives the
  // scope.
  TraceValue(const char* name, int value) : name_(name) { AceTracer::set(name, value); }
  // Goes back to 0 and not to the value found before, so scopes for the same name should not be
  // nested.
  ~TraceValue() { AceTracer::set(name_, 0); }

 private:
  const char* name_;
};

constexpr uint32_t kFrequent = 0xFFFFFFFFu;

// ---------------------------------------------------------------------------------------------

TEST(DastFieldRecallScan, PartsEscapesAndTheScannableBit) {
  struct Case {
    bool scannable;
    const char* query;
    std::vector<std::string> asked;
    // One more than the number of parts, because each part is an edge between two neighbouring
    // nodes.
    int nodes;  // 0: no graph
    // Offsets count the query as typed, with its escape characters. In the last case the text is
    // ab|c\|d| with 8 characters: the parts start at 0, 3 and 8, and the end node is at 8 as well
    // because the last part is empty. The list is left empty for one-part queries, whose positions
    // are not checked.
    std::vector<int> positions;
  };
  const Case cases[] = {
      {false, "abc", {}, 0, {}},
      {true, "abc", {"abc"}, 2, {}},
      {true, "a\\|b", {"a|b"}, 2, {}},
      {true, "a|b", {"a", "b"}, 3, {0, 2, 3}},
      {true, "ab|c\\|d|", {"ab", "c|d", ""}, 4, {0, 3, 8, 8}},
  };
  for (const Case& c : cases) {
    Made m = advanced_field({{}, {1}});
    // The expected list of asked texts is empty here: the missing bit stops the scan before the
    // first lookup.
    if (!c.scannable) m.field->set_type(m.field->get_type() & ~SCANNABLE);
    auto graph = recall(*m.field, c.query);
    // An escaped bar does not split the query and reaches the method without its escape character.
    // An empty last part is still looked up, as an empty text.
    EXPECT_EQ(m.method->asked, c.asked) << c.query;
    if (!c.nodes) {
      EXPECT_EQ(graph, nullptr) << c.query;
      continue;
    }
    ASSERT_NE(graph, nullptr) << c.query;
    EXPECT_EQ(graph->get_num_nodes(), c.nodes) << c.query;
    EXPECT_TRUE(graph->state & TeraScanGraph::kResolved);
    if (c.positions.empty()) continue;
    EXPECT_TRUE(graph->flags & TeraScanGraph::CHAR_POSITIONS) << c.query;
    EXPECT_STREQ(graph->query, c.query);
    for (int i = 0; i < c.nodes; ++i) {
      EXPECT_EQ(graph->get_node(i)->char_pos, c.positions[i]) << c.query << " node " << i;
      // One part result from each node to the next, resolved to base id 1's entry: every part
      // that reaches the value lists it, not only the first.
      const TeraScanGraph::Edge* e = graph->get_node(i)->edges;
      // The end node has no part left to start, so it must have no edge.
      if (i + 1 == c.nodes) {
        EXPECT_EQ(e, nullptr);
        continue;
      }
      ASSERT_NE(e, nullptr);
      EXPECT_EQ(e->target, i + 1);
      EXPECT_EQ(e->origin_id, -1);
      EXPECT_EQ(e->result->get_first_info(), 1u);
    }
  }
}

// Parts are looked up from left to right and the first failure ends the scan: with "b" failing,
// "a" has been asked and "c" is not. The graph already found for "a" must not come back as a
// partial answer.
TEST(DastFieldRecallScan, AFailingPartDeletesTheWholeGraph) {
  Made m = advanced_field({{}, {1}});
  m.method->fail = {"b"};
  // Takes in the error lines that the failing scans print.
  CaptureDefault quiet;
  EXPECT_EQ(recall(*m.field, "a|b|c"), nullptr);
  EXPECT_EQ(m.method->asked, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(recall(*m.field, "b"), nullptr);
  // A null query gives no graph either.
  EXPECT_EQ(m.field->full_scan(nullptr, DastOptions::APPROX, 0, nullptr), nullptr);
}

// A method that answers an empty query with nothing has said why; the scan and the resolution
// add no chain to it, while a failing non-empty query keeps its chain.
TEST(DastFieldRecallScan, NoAnswerToAnEmptyQueryAddsNoErrorLines) {
  Made m = advanced_field({{}, {1}});
  // Both texts fail in the same way inside the method, so a difference in the error output can
  // come only from the query being empty.
  m.method->fail = {"", "b"};
  {
    CaptureDefault errors;
    EXPECT_EQ(recall(*m.field, ""), nullptr);
    EXPECT_EQ(errors.all(), "");
  }
  CaptureDefault errors;
  EXPECT_EQ(recall(*m.field, "b"), nullptr);
  // Each level that fails adds a line naming the expression that failed, so both the lookup and
  // the scan above it must appear.
  EXPECT_NE(errors.all().find("method_->lookup(query)"), std::string::npos) << errors.all();
  EXPECT_NE(errors.all().find("full_scan(query)"), std::string::npos) << errors.all();
}

TEST(DastFieldRecallScan, EmptyValueCandidate) {
  struct Case {
    int empty_quality;
    // Becomes the minimum of the results that the method returns, and so applies to both kinds of
    // graph.
    int method_min;
    bool single;  // added on the method's graph (minimum 0)
    bool parts;   // added on a graph of parts (minimum 128)
  };
  // An edge result takes the empty value only at or above its own minimum.
  const Case cases[] = {{0, 1, false, false},     {100, 1, true, false},  {127, 1, true, false},
                        {150, 190, false, false}, {200, 190, true, true}, {128, 1, true, true}};
  // Traced: 100 passes the method's minimum of 1 but not the 128 of a graph of parts, so it shows
  // up for "x" alone. 150 passes 128 but not the method's 190, so it shows up for neither query.
  // 128 itself is accepted on both, and 0 adds nothing.
  for (const Case& c : cases) {
    // The empty value is base id 0, listed here with entry 4. No scripted hit leads to entry 4, so
    // a candidate resolved to it can only be the added one.
    Made m = advanced_field({{4}, {1}});
    m.method->min_value = c.method_min;
    // The first query is answered with the method's own graph, the second with a graph put
    // together from two parts.
    for (const char* query : {"x", "x|y"}) {
      auto graph = recall(*m.field, query, nullptr, DastOptions::APPROX, 0, c.empty_quality);
      ASSERT_NE(graph, nullptr);
      for (int i = 0; i + 1 < graph->get_num_nodes(); ++i)
        for (const TeraScanGraph::Edge* e = graph->get_node(i)->edges; e; e = e->next) {
          TeraCand* blank = e->result->find_any(
              [](int, const TeraCand* cand) { return cand->get_resolved() == 4; });
          const bool added = std::strchr(query, '|') ? c.parts : c.single;
          EXPECT_EQ(blank != nullptr, added) << c.empty_quality << " " << query;
          // Looking it up under its quality shows that it was filed at exactly the empty quality
          // asked for.
          if (blank) EXPECT_NE(e->result->get_cand(blank->string, c.empty_quality), nullptr);
        }
    }
  }
}

TEST(DastFieldRecallScan, ExactCallAndForceExact) {
  Made m = advanced_field({{}, {1}, {2}, {3}});
  // An approximate scan may have dropped anything below this minimum, so its best_rejected is
  // reported as 200 - 1 = 199. An exact call reports 0.
  m.method->min_value = 200;
  m.method->answers["anna"] = {{255, {1}, "anna"}, {255, {2}, "Anna"}, {220, {3}, "anne"}};
  {
    auto graph = recall(*m.field, "anna", nullptr, DastOptions::APPROX);
    EXPECT_EQ(graph->get_first_result()->best_rejected, 199);
    EXPECT_EQ(rows_of(graph.get()).size(), 3u);
  }
  {
    auto graph = recall(*m.field, "anna", nullptr, DastOptions::EXACT);
    EXPECT_EQ(graph->get_first_result()->best_rejected, 0);
    EXPECT_EQ(m.method->calls.back(), DastOptions::EXACT);
  }
  {
    // The last argument is force_exact. Two hits come in at 255, "anna" and "Anna", and the second
    // has to be pushed below 255.
    auto graph = recall(*m.field, "anna", nullptr, DastOptions::APPROX, 1);
    // Only the byte-equal text stays perfect.
    std::vector<Row> rows = rows_of(graph.get());
    // Rows are sorted by quality, so the one perfect row must be the first and the loop can check
    // all the others.
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows[0], (Row{255, {1}, "anna"}));
    for (size_t k = 1; k < rows.size(); ++k) EXPECT_LT(rows[k].q, 255);
  }
}

// ---------------------------------------------------------------------------------------------
// Resolution rules, row by row.

TEST(DastFieldRecallResolve, BasicAliasIdsComeFirst) {
  auto f = std::make_unique<DastBaseField>();
  auto* method = new ScriptedMethod();
  EXPECT_SETUP(f->set_name("basic"));
  f->set_type(BASIC | SCANNABLE | HAS_INDEX | HAS_DATA);
  const uint32_t entries = 10;
  f->set_num_entry_ids(entries);
  // Ids 0 to 9 are entries themselves; ids 10 to 13 are alias ids, one for each of the four array
  // slots.
  f->set_num_base_ids(entries, entries + 4);
  auto array = std::make_shared<AceBits>(AceBits::num_bits(entries), 4);
  // Slot k belongs to alias id 10 + k. Ids 11 and 12 both stand for entry 5, ids 10 and 13 for
  // entry 8, so the cases can make two aliases meet in one entry.
  for (int k = 0; k < 4; ++k) EXPECT_TRUE(succeeded(array->set(k, k == 1 || k == 2 ? 5 : 8)));
  f->set_alias_array(array);
  EXPECT_SETUP(f->reconfigure(method));
  struct Case {
    std::vector<Hit> hits;
    std::vector<Row> expected;
  };
  // Direct entries and entries found through aliases come out as separate candidates of the same
  // quality and text, except in a collection. There {3, 5, 10, 11} turns into {3, 5} with 8 and 5
  // and unites to {3, 5, 8}, the repeated 5 being kept once.
  const Case cases[] = {
      // Entries 3 and 7, alias ids E+1 and E+2 that both stand for entry 5.
      {{{240, {3, 7, entries + 1, entries + 2}, "v"}}, {{240, {3, 7}, "v"}, {240, {5}, "v"}}},
      {{{240, {entries + 2, entries + 1}, "v"}}, {{240, {5}, "v"}}},
      {{{230, {2}, "w"}}, {{230, {2}, "w"}}},
      // An alias id beyond the array stands for no entry.
      {{{230, {4, entries + 9}, "w"}}, {{230, {4}, "w"}}},
      // A collection unites its entries and its aliases' entries.
      {{{220, {3, 5, entries, entries + 1}, "c", TERA_CAND_COLLECTION}}, {{220, {3, 5, 8}, "c"}}},
      {{{220, {3, 4}, "c", TERA_CAND_COLLECTION}}, {{220, {3, 4}, "c"}}},
      {{{210, {0}, "f"}}, {{210, {kFrequent}, "f"}}},
  };
  for (const Case& c : cases) {
    method->answers["q"] = c.hits;
    auto graph = recall(*f, "q");
    ASSERT_NE(graph, nullptr);
    EXPECT_EQ(rows_of(graph.get()), c.expected) << c.hits[0].text;
  }
}

TEST(DastFieldRecallResolve, AdvancedCases) {
  using Aliases = std::map<uint32_t, std::vector<std::pair<uint32_t, int>>>;
  struct Case {
    const char* name;
    // Source base id to pairs of target and value. A hit at q on the source reaches the target at
    // q minus the value; a negative value instead caps the target at q plus the value.
    Aliases aliases;
    std::vector<Hit> hits;
    std::vector<Row> expected;
    // -1 as quality or original means that the cache has nothing of that kind for the id. A target
    // reached through an alias alone has a quality but no original.
    std::map<uint32_t, std::pair<int, int>> cached;  // base id -> quality, original
  };
  // Base id b lists entries {10 b, 10 b + 1}; base id 6 lists the lone entry 0.
  const std::vector<std::vector<uint32_t>> entries = {{},       {10, 11}, {20, 21}, {30, 31},
                                                      {40, 41}, {50, 51}, {0}};
  // A base id counts once, at the best level that reaches it. An alias with value 20 from a hit at
  // 250 gives level 230 and comes with the text "|a", unless its target has a direct hit at that
  // level or above. An anti-alias of -200 from a hit at 255 caps its target at 55, but not one
  // already reached in the same group. With -300 the level would be negative, so nothing is
  // capped.
  const Case cases[] = {
      {"twice",
       {},
       {{240, {1}, "a"}, {200, {1, 2}, "b"}},
       {{240, {10, 11}, "a"}, {200, {20, 21}, "b"}},
       {{1, {240, 240}}, {2, {200, 200}}}},
      {"alias after the direct hits of its level",
       {{1, {{2, 20}}}},
       {{250, {1}, "a"}, {230, {3}, "c"}, {200, {4}, "d"}},
       {{250, {10, 11}, "a"}, {230, {20, 21}, "|a"}, {230, {30, 31}, "c"}, {200, {40, 41}, "d"}},
       {{1, {250, 250}}, {2, {230, -1}}, {3, {230, 230}}}},
      {"alias of a target reached at its level",
       {{1, {{2, 20}}}},
       {{250, {1}, "a"}, {230, {2}, "b"}},
       {{250, {10, 11}, "a"}, {230, {20, 21}, "b"}},
       {{2, {230, 230}}}},
      {"alias of a target reached better",
       {{1, {{2, 20}}}},
       {{250, {1}, "a"}, {240, {2}, "b"}},
       {{250, {10, 11}, "a"}, {240, {20, 21}, "b"}},
       {{2, {240, 240}}}},
      {"alias below the result's minimum",
       {{1, {{2, 250}}}},
       {{250, {1}, "a"}},
       {{250, {10, 11}, "a"}},
       {{2, {-1, -1}}}},
      {"anti-alias caps a later hit",
       {{1, {{2, -200}}}},
       {{255, {1}, "a"}, {240, {2}, "b"}},
       {{255, {10, 11}, "a"}, {55, {20, 21}, "b"}},
       {{2, {-1, 55}}}},
      {"anti-alias of a target reached in its group",
       {{1, {{2, -200}}}},
       {{255, {1, 2}, "a"}},
       {{255, {10, 11}, "a"}, {255, {20, 21}, "a"}},
       {{2, {255, 255}}}},
      {"anti-alias of level 0 marks nothing",
       {{1, {{2, -300}}}},
       {{255, {1}, "a"}, {240, {2}, "b"}},
       {{255, {10, 11}, "a"}, {240, {20, 21}, "b"}},
       {{2, {240, 240}}}},
      {"anti-alias target reached through an alias",
       {{1, {{2, -200}}}, {3, {{2, 5}}}},
       {{255, {1}, "a"}, {250, {3}, "c"}},
       {{255, {10, 11}, "a"}, {250, {30, 31}, "c"}, {55, {20, 21}, "c|"}},
       {{2, {-1, -1}}}},
      {"lone entry 0 is frequent",
       {},
       {{230, {6}, "z"}},
       {{230, {kFrequent}, "z"}},
       {{6, {230, 230}}}},
      {"collection over a frequent base id",
       {},
       {{220, {1, 6, 2}, "k", TERA_CAND_COLLECTION}},
       {{220, {kFrequent}, "k"}},
       {}},
      {"collection",
       {},
       {{220, {2, 1}, "k", TERA_CAND_COLLECTION}},
       {{220, {10, 11, 20, 21}, "k"}},
       {{1, {220, 220}}, {2, {220, 220}}}},
  };
  for (const Case& c : cases) {
    Made m = advanced_field(entries, c.aliases);
    // Chosen between the levels in the cases: the cap at 55 still fits into the result, while the
    // alias at 250 - 250 = 0 does not.
    m.method->min_value = 50;
    m.method->answers["q"] = c.hits;
    // A new cache for each case, since it records the base ids reached by one recall.
    DastQualityCache cache(static_cast<uint32_t>(entries.size()));
    auto graph = recall(*m.field, "q", &cache);
    ASSERT_NE(graph, nullptr) << c.name;
    EXPECT_EQ(rows_of(graph.get()), c.expected) << c.name;
    for (const auto& [id, halves] : c.cached) {
      EXPECT_EQ(cache.lookup(id), halves.first) << c.name << " id " << id;
      EXPECT_EQ(cache.lookup_orig_qual(id), halves.second) << c.name << " id " << id;
    }
  }
}

TEST(DastFieldRecallResolve, AliasOverlapOfTheQueryPart) {
  // The overlap limit is static and shared by all results, so it is put back at the end of the
  // test.
  const int before = TeraResult::get_alias_overlap();
  EXPECT_SETUP(TeraResult::set_alias_overlap(50));
  struct Case {
    int q;
    bool alias;
  };
  // Seven letters, a bar and a three-letter query part: 300 / 7 = 42 percent.
  for (const Case& c : {Case{200, false}, Case{255, true}}) {
    // Entry 20 can be reached only through the alias, so finding it means the alias was followed.
    // At quality 200 the overlap of 42 is below the limit of 50 and stops it; a hit at 255 is
    // followed all the same.
    Made m = advanced_field({{}, {10}, {20}}, {{1, {{2, 10}}}});
    // The flag tells the field that the candidate text carries the query part behind the bar.
    m.method->result_flags = TERA_RESULT_APPEND_QUERY;
    m.method->answers["q"] = {{c.q, {1}, "abcdefg|xyz"}};
    auto graph = recall(*m.field, "q");
    bool found =
        graph->find_any([](int, const TeraCand* cand) { return cand->get_resolved() == 20; });
    EXPECT_EQ(found, c.alias) << c.q;
  }
  EXPECT_SETUP(TeraResult::set_alias_overlap(before));
}

TEST(DastFieldRecallResolve, LongEntryListsBecomeFrequent) {
  std::vector<std::vector<uint32_t>> entries = {{}, {1, 2, 3}, {4, 5}, {6, 7, 8, 9}};
  Made m = advanced_field(entries);
  m.method->answers["q"] = {{240, {1}, "a"}, {230, {2}, "b"}, {220, {3}, "c"}};
  {
    auto graph = recall(*m.field, "q");
    EXPECT_EQ(graph->get_first_result()->frequent_max, 0);
  }
  // A list of exactly two entries is kept, those with three and four turn frequent. The best
  // quality among the frequent ones, 240, is then noted in frequent_max, which was 0 without the
  // limit.
  TraceValue limit("MAX_INFO_LIST_LENGTH", 2);
  auto graph = recall(*m.field, "q");
  EXPECT_EQ(
      rows_of(graph.get()),
      (std::vector<Row>{{240, {kFrequent}, "a"}, {230, {4, 5}, "b"}, {220, {kFrequent}, "c"}}));
  EXPECT_EQ(graph->get_first_result()->frequent_max, 240);
}

TEST(DastFieldRecallResolve, ResolveTraceMasksTheQuery) {
  Made m = advanced_field({{}, {1}});
  m.method->result_flags = TERA_RESULT_APPEND_QUERY;
  // The query occurs in the candidate text as well as in the result, so masking the result's query
  // alone would still print it.
  m.method->answers["secret"] = {{240, {1}, "value|secret"}};
  TraceValue print("PRINT_FIELD_RESOLVE", 1);
  // With 0 the word must be missing from the whole trace, with 1 it must be there.
  for (int plain : {0, 1}) {
    TraceValue show("TIME_ANALYSIS_QUERY_STRINGS", plain);
    CaptureDefault out;
    auto graph = recall(*m.field, "secret");
    const std::string text = out.all();
    EXPECT_NE(text.find("source=\"name\""), std::string::npos) << text;
    EXPECT_EQ(text.find("secret") != std::string::npos, plain == 1) << text;
    // The trace leaves the result as it was.
    EXPECT_STREQ(graph->get_first_result()->query_string, "secret");
    EXPECT_EQ(rows_of(graph.get())[0].text, "value|secret");
  }
}

// ---------------------------------------------------------------------------------------------
// Detection, evaluation and the query that accepts everything.

TEST(DastFieldRecallDetect, MessagesAndQueries) {
  Made m = advanced_field({{}, {1}});
  m.method->fail = {"gone"};
  CaptureReporter rep;
  EXPECT_EQ(m.field->detect("gone", DastOptions::DETECT3, &rep), nullptr);
  EXPECT_NE(
      rep.all().find("No graph returned for detect query with mode 'detect3' on field 'name'"),
      std::string::npos)
      << rep.all();
  rep.clear();
  // An advanced field refuses single words itself; the list of asked texts checked below still
  // holds just the earlier query.
  EXPECT_EQ(m.field->detect_single("x", DastOptions::DETECT, &rep), nullptr);
  EXPECT_NE(rep.all().find("ERROR! Cannot detect single words on field name.\n"),
            std::string::npos);
  EXPECT_TRUE(m.method->asked == std::vector<std::string>{"gone"});
  // A basic field that keeps its strings in the index passes the word on.
  m.field->set_type(BASIC | IN_INDEX_STORAGE | SCANNABLE);
  // The caller owns the returned graph.
  std::unique_ptr<TeraScanGraph> single(m.field->detect_single("w", DastOptions::DETECT, &rep));
  EXPECT_NE(single, nullptr);
  EXPECT_EQ(m.method->asked.back(), "w");
  // Without the strings in the index a basic field refuses as well.
  m.field->set_type(BASIC | SCANNABLE);
  EXPECT_EQ(m.field->detect_single("w", DastOptions::DETECT, &rep), nullptr);

  TeraQueryRef plain = m.field->eval("anna", DastOptions::APPROX, 0, nullptr);
  ASSERT_NE(plain.get(), nullptr);
  // Without force_exact the method's own query comes back unwrapped, and the scripted one accepts
  // any text.
  EXPECT_EQ(dynamic_cast<TeraForceExactQuery*>(plain.get()), nullptr);
  EXPECT_EQ(plain->compare("ANNA"), 255);
  // The escape character goes before the method and the exact text see the query.
  TeraQueryRef exact = m.field->eval("an\\|na", DastOptions::APPROX, 1, nullptr);
  auto* forced = dynamic_cast<TeraForceExactQuery*>(exact.get());
  ASSERT_NE(forced, nullptr);
  EXPECT_STREQ(forced->get_exact(), "an|na");
  EXPECT_EQ(exact->compare("an|na"), 255);
  // The scripted query gives 255 to everything, so the 254 is the wrapper's doing: a text that is
  // not byte-equal loses its perfect score.
  EXPECT_EQ(exact->compare("AN|NA"), 254);

  auto* yes = new TrueQuery();
  EXPECT_EQ(yes->compare("anything"), 255);
  EXPECT_EQ(yes->compare(static_cast<const char*>(nullptr)), 255);
  EXPECT_EQ(yes->compare(7u), 255);
  EXPECT_EQ(yes->unref(), 1);
}

// ---------------------------------------------------------------------------------------------
// Oracle: the whole recall against a plain scoring of every distinct value.

std::string misspell(std::string s, std::mt19937& rng) {
  const int edits = 1 + static_cast<int>(rng() % 2);
  // An erase can use up the string; the check keeps the next modulo from dividing by zero.
  for (int k = 0; k < edits && !s.empty(); ++k) {
    size_t at = rng() % s.size();
    // The letters a to f are the ones generated_values uses, so a misspelt word often lands near
    // other values too. The letter is drawn even when the edit turns out to be an erase.
    char c = static_cast<char>('a' + rng() % 6);
    switch (rng() % 3) {
      case 0:
        s[at] = c;
        break;
      case 1:
        s.insert(s.begin() + static_cast<long>(at), c);
        break;
      default:
        s.erase(at, 1);
    }
  }
  return s;
}

// Draws n values from n / 3 words of 4 to 8 letters, so most words repeat over several records.
// Every 17th value, starting with the first, is empty. n has to be at least 3 for the pool to hold
// a word to draw from.
std::vector<std::string> generated_values(int n, std::mt19937& rng) {
  std::vector<std::string> out;
  std::vector<std::string> pool;
  for (int k = 0; k < n / 3; ++k) {
    std::string s;
    const int len = 4 + static_cast<int>(rng() % 5);
    for (int i = 0; i < len; ++i) s += static_cast<char>('a' + rng() % 6);
    pool.push_back(s);
  }
  for (int k = 0; k < n; ++k) out.push_back(k % 17 == 0 ? "" : pool[rng() % pool.size()]);
  return out;
}

TEST(DastFieldRecallOracle, ResolvedEntriesAgainstPlainScoring) {
  struct Variant {
    const char* name;
    field_test::Shape shape;
  };
  field_test::Shape advanced, interval, advanced_aliases, basic, basic_aliases;
  interval.interval = true;
  advanced_aliases.aliases = true;
  // Aliases on an advanced field are tried with the strings kept in the index, the plain advanced
  // shape with the fixture's default storage.
  advanced_aliases.storage = IN_INDEX_STORAGE;
  basic.advanced = false;
  basic.storage = IN_INDEX_STORAGE;
  basic_aliases = basic;
  basic_aliases.aliases = true;
  const Variant variants[] = {{"advanced", advanced},
                              {"interval", interval},
                              {"advanced with aliases", advanced_aliases},
                              {"basic", basic},
                              {"basic with aliases", basic_aliases}};
  // The fixed seed makes each run draw the same values and queries, so a failure can be repeated.
  std::mt19937 rng(7);
  // A field-level build of a few thousand values stands in for a whole base.
  const std::vector<std::string> values = generated_values(3000, rng);
  for (const Variant& v : variants) {
    field_test::Built built = field_test::build(values, v.shape);
    DastBaseField& f = *built.field;
    auto* method = static_cast<TestEditMethod*>(f.method());
    // 180 is the limit the plain scoring applies below, and the two must change together. The
    // large candidate count keeps the method from cutting off hits that the scoring would still
    // expect.
    ASSERT_EQ(method->configure_recall_options("-min 180 -cands 1000000"), 0);
    // Entry -> the strings that lead to it (its value, and a basic record's alias).
    std::map<uint32_t, std::vector<std::pair<std::string, uint32_t>>> strings_of;
    std::vector<std::pair<std::string, uint32_t>> distinct(built.ids.begin(), built.ids.end());
    for (int round = 0; round < 25; ++round) {
      const std::string& source = values[rng() % values.size()];
      if (source.empty()) continue;
      const std::string query = misspell(source, rng);
      // Must have room for alias strings too, since they have base ids of their own.
      DastQualityCache cache(f.get_all_base_ids());
      auto graph = recall(f, query.c_str(), &cache);
      ASSERT_NE(graph, nullptr) << query;
      // Entry -> best quality reached, from the graph.
      std::map<uint32_t, int> got;
      for (const Row& r : rows_of(graph.get())) {
        ASSERT_NE(r.ids, std::vector<uint32_t>{kFrequent}) << query;
        // An entry may appear in several candidates; its best quality is what counts. A missing
        // entry starts at 0.
        for (uint32_t e : r.ids) got[e] = std::max(got[e], r.q);
      }
      // The same from every distinct string scored by the method's query.
      TeraStandardQuery scorer(query.c_str(), TeraEval::LEVENSHTEIN, TeraEval::MAXIMUM,
                               method->get_map(), 0);
      std::map<uint32_t, int> want;
      std::map<uint32_t, int> base_quality;
      for (const auto& [text, id] : distinct) {
        if (text.empty()) continue;
        const int q = scorer.compare(text.c_str());
        if (q < 180) continue;
        std::vector<uint32_t> entries;
        if (v.shape.advanced) {
          base_quality[id] = q;
          const uint32_t* list = nullptr;
          // An advanced string leads to the entries that its base id lists.
          int n = f.base_to_entry()->get_array(id, &list);
          entries.assign(list, list + n);
        } else {
          auto owner = built.alias_owner.find(text);
          if (owner != built.alias_owner.end()) {
            // In a basic field an alias text leads to the one record that owns it.
            entries = {owner->second};
          } else {
            // Any other text of a basic field leads to every record holding it, found by plain
            // comparison. Records are numbered from 1.
            for (uint32_t r = 1; r < built.values.size(); ++r)
              if (built.values[r] == text) entries.push_back(r);
            base_quality[id] = q;
          }
        }
        for (uint32_t e : entries) want[e] = std::max(want[e], q);
      }
      // An alias of a value hit at q reaches its target at q minus the alias value, when the
      // result still takes that quality.
      if (v.shape.advanced && f.alias_map()) {
        // A copy, because the loop raises qualities in base_quality. Iterating over the copy
        // follows aliases for one step and from direct qualities alone.
        std::map<uint32_t, int> direct = base_quality;
        for (const auto& [id, q] : direct) {
          const uint32_t* pairs = nullptr;
          int n = f.alias_map()->get_array(id, &pairs);
          for (int k = 0; k + 1 < n; k += 2) {
            // A hit at 240 with an alias value of 20 reaches the target at 220; a hit at 190 would
            // give 170, which the result does not take.
            const int level = q - static_cast<int32_t>(pairs[k + 1]);
            if (level < 180) continue;
            // A target hit directly at a better quality keeps it.
            base_quality[pairs[k]] = std::max(base_quality[pairs[k]], level);
            const uint32_t* list = nullptr;
            int m = f.base_to_entry()->get_array(pairs[k], &list);
            for (int j = 0; j < m; ++j) want[list[j]] = std::max(want[list[j]], level);
          }
        }
      }
      EXPECT_EQ(got, want) << v.name << " query " << query;
      // The cache holds exactly the base ids reached.
      if (v.shape.advanced) {
        for (const auto& [text, id] : distinct) {
          auto it = base_quality.find(id);
          // Base ids that nothing reached must read -1, so a cache entry too many is noticed as
          // well as a missing one.
          EXPECT_EQ(cache.lookup(id), it == base_quality.end() ? -1 : it->second)
              << v.name << " " << query << " " << text;
        }
      } else {
        // For a basic field just the values scored above are checked, not the ids of alias texts.
        for (const auto& [id, q] : base_quality) EXPECT_EQ(cache.lookup(id), q) << v.name;
      }
    }
  }
}

}  // namespace

/*
 * Compares a scan of a whole query graph with a separate recall of the text between two nodes: the
 * same entries must come back at the same qualities. Helpers build a filtered index over a
 * dictionary full of near misses and turn edges and results into maps that compare directly. The
 * equality tests split the query with the index's own mapConfig, run init on the graph, then
 * full_scan, and check edges j -> w against recall. The other tests also call scan or scan_sep on
 * a bare graph, for literals, pruning, resolving and refusals.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "kernel/tera/index/tera_edit.h"
#include "kernel/tera/scan/tera_scan_graph.h"
#include "kernel/tera/scan/tera_scan_split.h"
#include "testing/capture_reporter.h"
#include "testing/edit_index_fixture.h"
#include "testing/tera_maps.h"

namespace {

using edit_test::Line;

// A positive filter gives the index the marks that scanning needs, and 0 leaves them out, which
// the refusal test below relies on. The reader is a local and is gone on return, so the index can
// use it during make only. A failed make is recorded with EXPECT because ASSERT cannot leave a
// function that returns a value; the index is handed back either way.
std::unique_ptr<TeraEdit> filtered(const std::vector<Line>& lines, const TeraMap* map, int filter) {
  auto index = std::make_unique<TeraEdit>();
  edit_test::VectorReader reader(lines);
  EXPECT_GE(index->make(&reader, map, filter, 20, 0, 0, nullptr, nullptr), 0);
  return index;
}

// One- and several-word entries (the blank yields no token, so "new york" is "newyork"), among
// random words.
std::vector<Line> dictionary(std::mt19937& rng, int random_words) {
  // The places in this list matter: ids count from 1, so "york" at place 1 gets id 2 and "yrok" at
  // place 8 gets id 9, and a later test looks for exactly these two ids. New words belong at the
  // end.
  std::vector<std::string> words = {"new",         "york",      "city", "newyork", "yorkcity",
                                    "new york",    "york city", "nwe",  "yrok",    "cty",
                                    "newyorkcity", "newt",      "yolk", "pity",    "ne"};
  for (int i = 0; i < random_words; ++i) {
    std::string w;
    // Lengths run from 1 to 9. The alphabet is the ten letters of "new york city" plus "s", so
    // random words often come close to the queries. Plain modulo on mt19937 with a fixed seed
    // gives the same words on each run.
    for (int k = 1 + static_cast<int>(rng() % 9); k > 0; --k)
      w += static_cast<char>("cekinorstwy"[rng() % 11]);
    words.push_back(w);
  }
  return edit_test::numbered(words);
}

// Entry (slot) -> quality of the edge j -> w, or of a result.
std::map<int64_t, int> of_result(const TeraResult* r) {
  // A missing result and a result without entries both become an empty map. A part for which the
  // graph has no edge therefore equals a recall that found nothing.
  return r ? edit_test::found(*r).quality : std::map<int64_t, int>{};
}

// Walks the linked list of edges leaving node j. Null is an ordinary answer, meaning that the
// graph holds no edge for this part, and callers pass it on as "nothing found".
const TeraScanGraph::Edge* edge(const TeraScanGraph& g, int j, int w) {
  for (const TeraScanGraph::Edge* e = g.get_node(j)->edges; e; e = e->next)
    if (e->target == w) return e;
  return nullptr;
}

}  // namespace

// Takes each combination of dictionary, filter size, query, model and transposition, and checks
// all parts of the query. "new yrok city" has 4 nodes and so 6 parts, from "new" up to the whole
// text.
TEST(TeraEditScan, EveryEdgeHoldsTheRecallOfItsLiteralPart) {
  auto map = tera_test::letters_map();
  std::mt19937 rng(77);
  const char* queries[] = {"new yrok city", "nwe york cty", "new york", "newyork city",
                           "yrok cty ne"};
  const int models[] = {TeraEval::MAXIMUM, TeraEval::MEAN, TeraEval::QUERY};
  // The generator runs on between rounds, so the second dictionary has other random words as well
  // as more of them: 415 entries in the first round, 715 in the second.
  for (int round = 0; round < 2; ++round) {
    const auto lines = dictionary(rng, 400 + 300 * round);
    for (int filter : {1, 3, 5}) {
      auto index = filtered(lines, map.get(), filter);
      for (const char* text : queries)
        for (int model : models)
          for (int options : {0, int{TeraEval::TRANSPOSE}}) {
            // The threshold moves with filter and model through 128, 153, 178 and 203. A sum of 5,
            // for instance, leaves 1 and gives 153. Graph and reference result must get the same
            // value, or entries near the limit would appear on one side only.
            const int min_value = 128 + 25 * ((filter + model) % 4);
            TeraScanGraph graph(0, text, min_value, 1000, 255, 0);
            // The split works with the mapConfig of the index that is scanned, so that query words
            // and entries go by the same token map.
            TeraSplitter::Result split(text, TeraSplitter::kBlankSeparates, &index->mapConfig,
                                       nullptr, nullptr);
            // Both full_scan and recall get these options. With DONT_RESOLVE the two sides name
            // entries by slot, which is what makes their maps comparable.
            const int opts = options | TeraEval::DONT_RESOLVE | TeraEval::NO_ALIAS;
            // The evaluation itself: `scan` then keeps each entry on one edge only.
            ASSERT_GT(graph.init(&split, TeraScanGraph::kDefaultOrigin, 0), 1);
            ASSERT_EQ(index->full_scan(&graph, &split, TeraEval::get_model_func(model, 0), opts), 0)
                << text;
            ASSERT_EQ(graph.get_num_nodes(), split.get_num_nodes());
            int found = 0;
            for (int w = 1; w < split.get_num_nodes(); ++w)
              for (int j = 0; j < w; ++j) {
                AceAttach arena;
                const char* part = split.get_lit_string(j, w, &arena);
                // The reference: the literal text of the words between j and w, looked up alone
                // with the limits the graph has.
                TeraResult want(part, min_value, 1000, 255, nullptr);
                ASSERT_EQ(
                    index->recall(&want, TeraEval::LEVENSHTEIN, static_cast<TeraEval::Model>(model),
                                  0, 0, opts, 100, nullptr),
                    0);
                const TeraScanGraph::Edge* e = edge(graph, j, w);
                const auto got = of_result(e ? e->get_result() : nullptr);
                // Whole maps are compared, so an entry too many, an entry missing and a wrong
                // quality each fail here.
                EXPECT_EQ(got, of_result(&want))
                    << "'" << part << "' in '" << text << "' filter " << filter << " model "
                    << model << " options " << options;
                found += static_cast<int>(got.size());
                if (e) {
                  EXPECT_STREQ(e->get_query(), part);
                }
              }
            // Two empty sides are equal too. Without this count the loop above would pass on a
            // scan and a recall that both find nothing.
            EXPECT_GT(found, 0) << text;
          }
    }
  }
}

// A query of many words: every part still holds the recall of its literal text, the parts too
// long to reach any entry hold nothing, and a query of thousands of words is scanned from the
// start nodes within reach only (once the square of its words in work and counters).
TEST(TeraEditScan, LongQueriesKeepEveryPartsRecall) {
  auto map = tera_test::letters_map();
  std::mt19937 rng(5);
  auto index = filtered(dictionary(rng, 300), map.get(), 3);
  const char* words[] = {"new", "yrok", "city", "nwe", "york", "cty", "ne"};
  const int opts = TeraEval::DONT_RESOLVE | TeraEval::NO_ALIAS;
  // ASSERT inside a lambda leaves only the lambda. Callers therefore wrap it in
  // ASSERT_NO_FATAL_FAILURE, which stops the test before it reads a graph that was not scanned.
  auto scan = [&](TeraScanGraph* graph, TeraSplitter::Result* split, TeraEval::Model model) {
    ASSERT_GT(graph->init(split, TeraScanGraph::kDefaultOrigin, 0), 1);
    ASSERT_EQ(index->full_scan(graph, split, TeraEval::get_model_func(model, 0), opts), 0);
  };
  std::string text;
  for (int k = 0; k < 40; ++k) text += std::string(k ? " " : "") + words[rng() % 7];
  {
    TeraScanGraph graph(0, text.c_str(), 150, 1000, 255, 0);
    TeraSplitter::Result split(text.c_str(), TeraSplitter::kBlankSeparates, &index->mapConfig,
                               nullptr, nullptr);
    ASSERT_NO_FATAL_FAILURE(scan(&graph, &split, TeraEval::MAXIMUM));
    int found = 0;
    // 40 words make 41 nodes and 820 parts, most of them far longer than the entries. For those
    // the recall is empty, and the edge must be missing or empty as well.
    for (int w = 1; w < split.get_num_nodes(); ++w)
      for (int j = 0; j < w; ++j) {
        AceAttach arena;
        const char* part = split.get_lit_string(j, w, &arena);
        TeraResult want(part, 150, 1000, 255, nullptr);
        ASSERT_EQ(index->recall(&want, TeraEval::LEVENSHTEIN, TeraEval::MAXIMUM, 0, 0, opts, 100,
                                nullptr),
                  0);
        const TeraScanGraph::Edge* e = edge(graph, j, w);
        const auto got = of_result(e ? e->get_result() : nullptr);
        ASSERT_EQ(got, of_result(&want)) << "'" << part << "'";
        found += static_cast<int>(got.size());
      }
    EXPECT_GT(found, 0);
  }
  // Thousands of words: the one-word parts as in a short query, also under models that take
  // no lengths past 255 (the text is far longer).
  std::string many;
  for (int k = 0; k < 5000; ++k) many += std::string(k ? " " : "") + words[k % 7];
  for (TeraEval::Model model : {TeraEval::MAXIMUM, TeraEval::REDUNDANT, TeraEval::VAR}) {
    TeraScanGraph graph(0, many.c_str(), 150, 1000, 255, 0);
    TeraSplitter::Result split(many.c_str(), TeraSplitter::kBlankSeparates, &index->mapConfig,
                               nullptr, nullptr);
    ASSERT_NO_FATAL_FAILURE(scan(&graph, &split, model));
    int found = 0;
    // Checking all pairs of 5001 nodes would take millions of recalls, so six one-word parts are
    // sampled, at w = 1, 998, 1995 and so on. As 997 leaves 3 when divided by 7, each sample hits
    // a different word of the cycle: "new", "nwe", "ne", "city", "cty", "yrok".
    for (int w = 1; w < split.get_num_nodes(); w += 997) {
      AceAttach arena;
      const char* part = split.get_lit_string(w - 1, w, &arena);
      TeraResult want(part, 150, 1000, 255, nullptr);
      ASSERT_EQ(index->recall(&want, TeraEval::LEVENSHTEIN, model, 0, 0, opts, 100, nullptr), 0);
      const TeraScanGraph::Edge* e = edge(graph, w - 1, w);
      const auto got = of_result(e ? e->get_result() : nullptr);
      EXPECT_EQ(got, of_result(&want)) << part << " at " << w << " model " << model;
      found += static_cast<int>(got.size());
    }
    EXPECT_GT(found, 0) << model;
  }
}

// Short words far apart among long ones: the parts that entries of a short length can match
// lie in separate stretches of the query, which the pre-filter evaluates on their own; every
// part still holds the recall of its literal text, for every filter size, model and option.
TEST(TeraEditScan, ShortWordsAmongLongOnesKeepEveryPartsRecall) {
  auto map = tera_test::letters_map();
  std::mt19937 rng(31);
  const auto lines = dictionary(rng, 500);
  const char* longer[] = {"newyorkcity", "yorkcity", "newyork", "yrokcity", "newyorkctiy"};
  const char* shorter[] = {"ne", "cty", "nwe", "yrok", "new"};
  std::vector<std::string> texts;
  for (int q = 0; q < 4; ++q) {
    std::string t;
    // Places 1, 4, 7 and 10 take a short word, the rest long ones. The first text has 9 words in
    // the pattern long, short, long, long, short and so on. The last has 12 and also starts with a
    // short word, so that a stretch of short parts begins at the first node.
    for (int k = 0; k < 9 + q; ++k) {
      const bool is_short = k % 3 == 1 || (q == 3 && k == 0);
      t += std::string(k ? " " : "") + (is_short ? shorter[rng() % 5] : longer[rng() % 5]);
    }
    texts.push_back(t);
  }
  const int opts0 = TeraEval::DONT_RESOLVE | TeraEval::NO_ALIAS;
  int found = 0;
  for (int filter : {1, 3}) {
    auto index = filtered(lines, map.get(), filter);
    for (const std::string& text : texts)
      for (int model : {TeraEval::MAXIMUM, TeraEval::MEAN})
        for (int options : {0, int{TeraEval::TRANSPOSE}}) {
          // Gives 140, 160 or 180, so that the thresholds differ between runs; recall gets the
          // same value below.
          const int min_value = 140 + 20 * ((filter + model + options) % 3);
          const int opts = options | opts0;
          TeraScanGraph graph(0, text.c_str(), min_value, 1000, 255, 0);
          TeraSplitter::Result split(text.c_str(), TeraSplitter::kBlankSeparates, &index->mapConfig,
                                     nullptr, nullptr);
          ASSERT_GT(graph.init(&split, TeraScanGraph::kDefaultOrigin, 0), 1);
          ASSERT_EQ(index->full_scan(&graph, &split, TeraEval::get_model_func(model, 0), opts), 0)
              << text;
          for (int w = 1; w < split.get_num_nodes(); ++w)
            for (int j = 0; j < w; ++j) {
              AceAttach arena;
              const char* part = split.get_lit_string(j, w, &arena);
              TeraResult want(part, min_value, 1000, 255, nullptr);
              ASSERT_EQ(
                  index->recall(&want, TeraEval::LEVENSHTEIN, static_cast<TeraEval::Model>(model),
                                0, 0, opts, 100, nullptr),
                  0);
              const TeraScanGraph::Edge* e = edge(graph, j, w);
              const auto got = of_result(e ? e->get_result() : nullptr);
              ASSERT_EQ(got, of_result(&want))
                  << "'" << part << "' in '" << text << "' filter " << filter << " model " << model
                  << " options " << options;
              found += static_cast<int>(got.size());
            }
        }
  }
  // Counted over all runs together, since a single text at a high threshold may have no match.
  EXPECT_GT(found, 0);
}

TEST(TeraEditScan, AddLiteralWritesEntryBarPart) {
  auto map = tera_test::letters_map();
  std::mt19937 rng(1);
  // The dictionary holds "newyork", which the two query words "new yrok" can reach only as one
  // joined part.
  auto index = filtered(dictionary(rng, 50), map.get(), 2);
  const char* text = "new yrok";
  TeraScanGraph graph(TeraScanGraph::ADD_LITERAL, text, 150, 1000, 255, 0);
  TeraSplitter::Result split(text, TeraSplitter::kBlankSeparates, &index->mapConfig, nullptr,
                             nullptr);
  ASSERT_EQ(index->scan(&graph, TeraEval::MAXIMUM, TeraEval::DONT_RESOLVE, &split, 100, nullptr),
            0);
  // The edge over both words, from node 0 to node 2. Its literal part is the whole query, blank
  // included.
  const TeraScanGraph::Edge* e = edge(graph, 0, 2);
  ASSERT_NE(e, nullptr);
  bool seen = false;
  // Each candidate must end in the bar and the literal part, while the entry before the bar may
  // differ. Only one of them has to be "newyork".
  for (const TeraCandGroup& g : e->get_result()->group_list())
    for (const TeraCand& c : g) {
      ASSERT_NE(c.string, nullptr);
      const std::string s = c.string;
      EXPECT_EQ(s.substr(s.find('|')), "|new yrok") << s;
      seen |= s == "newyork|new yrok";
    }
  EXPECT_TRUE(seen);
  EXPECT_TRUE(e->get_result()->flags & TERA_RESULT_APPEND_QUERY);
}

TEST(TeraEditScan, ShortQueriesAndIndexesWithoutFilter) {
  auto map = tera_test::letters_map();
  std::mt19937 rng(4);
  const auto lines = dictionary(rng, 60);
  auto index = filtered(lines, map.get(), 3);
  {
    // One node: nothing to scan, the graph stays as it was.
    TeraScanGraph graph(0, "", 150, 100, 255, 0);
    TeraSplitter::Result split("", TeraSplitter::kBlankSeparates, &index->mapConfig, nullptr,
                               nullptr);
    // The scan returns 0 before it sets up the graph, which is why the node count stays 0 rather
    // than 1.
    EXPECT_EQ(index->scan(&graph, TeraEval::MAXIMUM, TeraEval::DONT_RESOLVE, &split, 100, nullptr),
              0);
    EXPECT_EQ(graph.get_num_nodes(), 0);
    EXPECT_EQ(graph.state & TeraScanGraph::kResolved, 0);
  }
  {
    // One token: the exact path, quality 255 only.
    TeraScanGraph graph(0, "c", 150, 100, 255, 0);
    // The id 999 lies far above the 75 ids of the numbered lines, so the expected map can come
    // from this added line only.
    std::vector<Line> with_c = lines;
    with_c.push_back({"c", 999});
    auto c_index = filtered(with_c, map.get(), 3);
    TeraSplitter::Result split("c", TeraSplitter::kBlankSeparates, &c_index->mapConfig, nullptr,
                               nullptr);
    ASSERT_EQ(c_index->scan(&graph, TeraEval::MAXIMUM, 0, &split, 100, nullptr), 0);
    const TeraScanGraph::Edge* e = edge(graph, 0, 1);
    ASSERT_NE(e, nullptr);
    // Options 0 let the scan resolve its result, so the key is the id 999 and not the slot of "c".
    EXPECT_EQ(of_result(e->get_result()), (std::map<int64_t, int>{{999, 255}}));
  }
  {
    // One word of several tokens goes through the evaluation: near misses count too.
    TeraScanGraph graph(0, "yrok", 150, 100, 255, 0);
    TeraSplitter::Result split("yrok", TeraSplitter::kBlankSeparates, &index->mapConfig, nullptr,
                               nullptr);
    ASSERT_EQ(index->scan(&graph, TeraEval::MAXIMUM, TeraEval::TRANSPOSE, &split, 100, nullptr), 0);
    const TeraScanGraph::Edge* e = edge(graph, 0, 1);
    ASSERT_NE(e, nullptr);
    const auto got = of_result(e->get_result());
    EXPECT_EQ(got.count(9), 1u);  // "yrok" itself
    EXPECT_EQ(got.count(2), 1u);  // "york"
    // Swapped letters count as a near miss even with TRANSPOSE, so "york" must stay below the 255
    // of an exact match.
    EXPECT_LT(got.at(2), 255);
    EXPECT_TRUE(graph.state & TeraScanGraph::kResolved);
  }
  {
    // An index without a filter has no marks to scan with: refused, not an empty success.
    auto plain = filtered(lines, map.get(), 0);
    TeraScanGraph graph(0, "new york", 150, 100, 255, 0);
    TeraSplitter::Result split("new york", TeraSplitter::kBlankSeparates, &plain->mapConfig,
                               nullptr, nullptr);
    // The scan gets no reporter, so its message goes to the default one. The capture has to be in
    // place before the call.
    CaptureDefault out;
    EXPECT_EQ(plain->scan(&graph, TeraEval::MAXIMUM, 0, &split, 100, nullptr), -1);
    EXPECT_NE(out.all().find("filterEdit"), std::string::npos);
  }
  {
    // scan_sep splits the graph's own query.
    TeraScanGraph graph(0, "new,york", 150, 100, 255, 0);
    ASSERT_EQ(index->scan_sep(&graph, TeraEval::MAXIMUM, TeraEval::DONT_RESOLVE, ",", 100, nullptr),
              0);
    // Two words between separators make three nodes, and the edge 0 -> 2 spans "new" and "york"
    // together, which the entry "newyork" matches.
    EXPECT_EQ(graph.get_num_nodes(), 3);
    EXPECT_NE(edge(graph, 0, 2), nullptr);
  }
}

TEST(TeraEditScan, ScanKeepsEveryEntryOnceAtItsBestEdge) {
  auto map = tera_test::letters_map();
  std::mt19937 rng(13);
  auto index = filtered(dictionary(rng, 300), map.get(), 3);
  const char* text = "new yrok city";
  TeraSplitter::Result split(text, TeraSplitter::kBlankSeparates, &index->mapConfig, nullptr,
                             nullptr);
  const int opts = TeraEval::DONT_RESOLVE | TeraEval::NO_ALIAS;
  // This graph goes through full_scan, which leaves an entry on each edge where it was found. It
  // supplies the expected values for the pruned graph further down.
  TeraScanGraph all(0, text, 140, 1000, 255, 0);
  ASSERT_GT(all.init(&split, TeraScanGraph::kDefaultOrigin, 0), 1);
  ASSERT_EQ(index->full_scan(&all, &split, TeraEval::get_model_func(TeraEval::MEAN, 0), opts), 0);
  std::map<int64_t, int> best;
  for (int j = 0; j < all.get_num_nodes(); ++j)
    for (const TeraScanGraph::Edge* e = all.get_node(j)->edges; e; e = e->next)
      for (const auto& [id, q] : of_result(e->get_result())) best[id] = std::max(best[id], q);
  // A second graph with the same limits, not initialised here because scan does that itself.
  TeraScanGraph graph(0, text, 140, 1000, 255, 0);
  ASSERT_EQ(index->scan(&graph, TeraEval::MEAN, opts, &split, 100, nullptr), 0);
  std::map<int64_t, int> seen;
  for (int j = 0; j < graph.get_num_nodes(); ++j)
    for (const TeraScanGraph::Edge* e = graph.get_node(j)->edges; e; e = e->next)
      for (const auto& [id, q] : of_result(e->get_result())) {
        // An entry that turns up on a second edge fails here.
        EXPECT_EQ(seen.count(id), 0u) << id;
        seen[id] = q;
      }
  // Equality shows both that no entry was lost in pruning and that the edge kept was one with the
  // best quality.
  EXPECT_EQ(seen, best);
  EXPECT_EQ(graph.state & TeraScanGraph::kResolved, 0);
}

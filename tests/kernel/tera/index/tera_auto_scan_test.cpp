// Scanning split queries into scan graphs over an automaton index: exact scans, one-way scans
// against a plain edit-distance reference, two-way scans against the one-way answer, the
// direction options, and recall through a scan.

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <map>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "kernel/ace/ace_tracer.h"
#include "kernel/tera/index/tera_auto.h"
#include "kernel/tera/result/tera_query.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/scan/tera_scan_graph.h"
#include "kernel/tera/scan/tera_scan_split.h"
#include "kernel/tera/score/tera_eval.h"
#include "kernel/tera/text/tera_phonetic_transform.h"
#include "kernel/tera/text/tera_transform.h"
#include "testing/auto_walk_oracle.h"
#include "testing/auto_words.h"
#include "testing/quiet_reporter.h"
#include "testing/succeeded.h"

namespace {

using Lines = std::vector<std::pair<std::string, uint32_t>>;
// (start node, end node) -> entry path -> best quality.
using Edges = std::map<std::pair<int, int>, std::map<int, int>>;

constexpr int kPlain =
    TeraEval::NO_ALIAS | TeraEval::DONT_RESOLVE | TeraAutoRecall::KEEP_GRAPH_DUPLICATES;
constexpr int kModel = TeraEval::REDUNDANT;
constexpr int kMin = 128;

Lines random_lines(std::mt19937& rng, int count) {
  Lines lines;
  for (int i = 0; i < count; ++i) {
    std::string w;
    const int len = 1 + static_cast<int>(rng() % 5);
    for (int k = 0; k < len; ++k) w += static_cast<char>('a' + rng() % 3);
    lines.emplace_back(w, static_cast<uint32_t>(i + 1));
  }
  return lines;
}

std::string random_query(std::mt19937& rng) {
  std::string q;
  const int words = 1 + static_cast<int>(rng() % 3);
  for (int w = 0; w < words; ++w) {
    if (w) q += ' ';
    const int len = 1 + static_cast<int>(rng() % 4);
    for (int k = 0; k < len; ++k) q += static_cast<char>('a' + rng() % 3);
  }
  return q;
}

Edges edges_of(const TeraScanGraph& graph) {
  Edges out;
  for (int i = 0; i < graph.get_num_nodes(); ++i)
    for (const TeraScanGraph::Edge* e = graph.get_node(i)->edges; e; e = e->next) {
      if (!e->result) continue;
      for (const TeraCandGroup& g : e->result->group_list())
        for (const TeraCand& c : g) {
          int& best = out[{i, e->target}][c.num];
          best = std::max(best, static_cast<int>(g.qual));
        }
    }
  return out;
}

// Candidates per edge and entry, to see that nothing is held twice.
std::map<std::pair<int, int>, std::map<int, int>> counts_of(const TeraScanGraph& graph) {
  std::map<std::pair<int, int>, std::map<int, int>> out;
  for (int i = 0; i < graph.get_num_nodes(); ++i)
    for (const TeraScanGraph::Edge* e = graph.get_node(i)->edges; e; e = e->next)
      if (e->result)
        for (const TeraCandGroup& g : e->result->group_list())
          for (const TeraCand& c : g) ++out[{i, e->target}][c.num];
  return out;
}

Edges scan(const TeraAuto& index, const std::string& query, int options, int max_edit,
           std::map<std::pair<int, int>, std::map<int, int>>* counts = nullptr) {
  TeraScanGraph graph(0, query.c_str(), kMin, 1 << 20, 255, 0);
  EXPECT_EQ(index.scan(&graph, kModel, options, max_edit, 100, nullptr, nullptr), 0);
  if (counts) *counts = counts_of(graph);
  return edges_of(graph);
}

// What a one-way scan must hold: from every word start m, every stretch to a word end p whose
// tokens are within E = min(max_edit, N - m - 1) edits of an entry, at the walk's quality for
// its least distance d, for the distances the walk's gate lets through.
// With `uncapped` every stretch within `max_edit` edits counts, whatever the rest of the query.
Edges one_way_reference(const TeraAuto& index, const std::string& query, int max_edit,
                        bool uncapped = false) {
  TeraSplitter::Result split;
  TeraAutoRecall::create_split(&split, kPlain, query.c_str(), nullptr, nullptr, index.get_map());
  TeraEval::ModelFunc model = TeraEval::get_model_func(kModel, 0);
  const TeraAutoData* data = index.forward_data();
  std::vector<std::string> entries;
  AceAttach arena;
  for (int p = 0; p < data->get_num_paths(); ++p) entries.push_back(data->get_entry(p, &arena));
  Edges out;
  const int n_all = split.n;
  for (int node = 0; node + 1 < split.get_num_nodes(); ++node) {
    const int m = split.get_node(node).next_start;
    if (m < 0 || m >= n_all || !(split.markers[m] & TeraSplitter::kWordStart)) continue;
    const int n = n_all - m;
    const int e_max = std::min(max_edit, n - 1);
    int allowed = 0;  // the gate: distance d is walked while model(n, n, n + d) is accepted
    while (allowed < e_max && model(n, n, n + allowed + 1) >= kMin) ++allowed;
    if (uncapped) allowed = max_edit;
    for (int p = m + 1; p <= n_all; ++p) {
      if (!(split.markers[p] & TeraSplitter::kWordEnd)) continue;
      std::string span;
      for (int k = m; k < p; ++k) span += static_cast<char>(*split.token_start[k]);
      const int len = p - m;
      const int end_node = split.get_node_num(p);
      for (int path = 1; path < static_cast<int>(entries.size()); ++path) {
        const int d = walk_test::distance(span, entries[path], false);
        if (d > allowed) continue;
        const int h = static_cast<int>(entries[path].size());
        const int q = model(len, std::max(len, h) - d, h);
        if (q < kMin) continue;
        int& best = out[{node, end_node}][path];
        best = std::max(best, q);
      }
    }
  }
  return out;
}

std::string show(const Edges& edges) {
  std::string s;
  for (const auto& [span, found] : edges) {
    s += std::to_string(span.first) + "-" + std::to_string(span.second) + ":";
    for (const auto& [path, q] : found) s += " " + std::to_string(path) + "=" + std::to_string(q);
    s += "\n";
  }
  return s;
}

struct Indexes {
  TeraAuto plain;
  TeraAuto two_way;
  explicit Indexes(const Lines& lines) {
    QuietReporter quiet;
    auto_test::ListReader a(lines), b(lines);
    EXPECT_SETUP(plain.make(&a, nullptr, 70, 0, nullptr, nullptr, nullptr));
    EXPECT_SETUP(two_way.make(&b, nullptr, 70, TeraAuto::BIDIRECT, nullptr, nullptr, nullptr));
  }
};

TEST(TeraAutoScan, OneWayScanHoldsEveryEntryWithinTheWalksBound) {
  std::mt19937 rng(42);
  int with_edits = 0;
  for (int round = 0; round < 30; ++round) {
    Indexes ix(random_lines(rng, 40));
    for (int q = 0; q < 10; ++q) {
      const std::string query = random_query(rng);
      for (int max_edit : {1, 2, 3}) {
        const Edges expected = one_way_reference(ix.plain, query, max_edit);
        ASSERT_EQ(show(scan(ix.plain, query, kPlain, max_edit)), show(expected))
            << "'" << query << "' e " << max_edit;
        for (const auto& [span, found] : expected)
          if (span.second - span.first >= 1 && !found.empty()) ++with_edits;
      }
      // One edit without TWO_WAY_ONE_EDIT stays one-way on an index that could go both ways.
      EXPECT_EQ(show(scan(ix.two_way, query, kPlain, 1)), show(scan(ix.plain, query, kPlain, 1)))
          << query;
    }
  }
  EXPECT_GT(with_edits, 0);
}

TEST(TeraAutoScan, ExactScanWhateverTheOptions) {
  Indexes ix({{"new", 1}, {"york", 2}, {"new york", 3}, {"ne", 4}});
  for (int options : {kPlain, kPlain | TeraAutoRecall::TWO_WAY_ONE_EDIT,
                      kPlain | TeraAutoRecall::FIRST_WORD_ONLY}) {
    TeraScanGraph graph(0, "new york", kMin, 100, 255, 0);
    ASSERT_EQ(ix.two_way.scan(&graph, kModel, options, 0, 100, nullptr, nullptr), 0);
    TeraScanGraph exact(0, "new york", kMin, 100, 255, 0);
    TeraSplitter::Result split;
    TeraAutoRecall::create_split(&split, options, "new york", nullptr, nullptr,
                                 ix.two_way.get_map());
    exact.init(&split, TeraScanGraph::kDefaultOrigin, 0);
    ix.two_way.mainAuto.forward->exact_scan(&exact, &split);
    EXPECT_EQ(show(edges_of(graph)), show(edges_of(exact))) << options;
    const Edges found = edges_of(graph);
    EXPECT_EQ(found.at({0, 1}).count(ix.two_way.get_internal_id("new")), 1u);
    EXPECT_EQ(found.at({0, 1}).count(ix.two_way.get_internal_id("ne")), 0u);  // ends inside a word
  }
}

// Two-way scans: every candidate within the edits of its stretch at the quality of its least
// distance, each entry once per edge. Their backward walks bound the edits by the rest of the
// reversed query, so they differ from one-way scans both ways (counted, not asserted).
// FIRST_WORD_ONLY makes them one forward walk from the first word.
TEST(TeraAutoScan, TwoWayScansAgainstReferences) {
  std::mt19937 rng(9);
  int held = 0, missed = 0, extra = 0;
  for (int round = 0; round < 30; ++round) {
    Indexes ix(random_lines(rng, 40));
    for (int q = 0; q < 8; ++q) {
      const std::string query = random_query(rng);
      for (auto [options, max_edit] : {std::pair{kPlain, 2}, std::pair{kPlain, 3},
                                       std::pair{kPlain | TeraAutoRecall::TWO_WAY_ONE_EDIT, 1}}) {
        std::map<std::pair<int, int>, std::map<int, int>> counts;
        const Edges two = scan(ix.two_way, query, options, max_edit, &counts);
        const Edges one = scan(ix.plain, query, kPlain, max_edit);
        const Edges any = one_way_reference(ix.plain, query, max_edit, true);
        auto has = [](const Edges& e, const std::pair<int, int>& span, int path) {
          auto s = e.find(span);
          return s != e.end() && s->second.count(path) > 0;
        };
        for (const auto& [span, found] : two)
          for (const auto& [path, quality] : found) {
            ASSERT_TRUE(has(any, span, path))
                << "'" << query << "' " << span.first << "-" << span.second << " path " << path;
            EXPECT_EQ(quality, any.at(span).at(path)) << query;
            EXPECT_EQ(counts[span][path], 1) << query << " path " << path;
            ++held;
            if (!has(one, span, path)) ++extra;
          }
        for (const auto& [span, found] : one)
          for (const auto& [path, quality] : found)
            if (!has(two, span, path)) ++missed;
      }
      const int first_only = kPlain | TeraAutoRecall::FIRST_WORD_ONLY;
      EXPECT_EQ(show(scan(ix.two_way, query, first_only, 2)),
                show(scan(ix.plain, query, first_only, 2)))
          << query;
    }
  }
  EXPECT_GT(held, 0);
  std::printf("two-way scans held %d candidates: %d beyond the one-way answer, %d of it missed\n",
              held, extra, missed);
}

TEST(TeraAutoScan, RecallThroughAScan) {
  QuietReporter quiet;
  Indexes ix({{"new", 1}, {"york", 2}, {"new", 7}});
  TeraResult empty(" ,", 0, 100, 255, nullptr);
  ASSERT_EQ(ix.plain.recall_s(&empty, kModel, 0, 1, 100, ",", nullptr), 0);
  EXPECT_EQ(empty.groups, nullptr);
  ASSERT_NE(empty.query, nullptr);
  EXPECT_NE(dynamic_cast<TeraFalseQuery*>(empty.query), nullptr);

  TeraResult result("new yrk", 0, 100, 255, nullptr);
  ASSERT_EQ(ix.two_way.recall_s(&result, kModel, 0, 2, 100, nullptr, nullptr), 0);
  std::set<uint32_t> ids;
  for (const TeraCandGroup& g : result.group_list())
    for (const TeraCand& c : g) {
      const uint32_t* list = nullptr;
      const int n = c.get(&list);
      for (int i = 0; list && i < n; ++i) ids.insert(list[i]);
    }
  EXPECT_EQ(ids, (std::set<uint32_t>{1, 2, 7}));
  auto* query = dynamic_cast<TeraScanQuery*>(result.query);
  ASSERT_NE(query, nullptr);
  EXPECT_EQ(query->get_num_words(), 2);
}

TEST(TeraAutoScan, PhoneQueryJoinsCodesOfTheWords) {
  TeraSplitter::Result split;
  TeraAutoRecall::create_split(&split, 0, "ab cde", nullptr, nullptr, TeraMap::get_ident_map());
  struct Upper : TeraTransform {
    char* code(const char* text, AceAttach* arena) const override {
      std::string s(text);
      for (char& c : s) c = static_cast<char>(c - 32);
      return arena->attach(s.c_str(), static_cast<int64_t>(s.size()));
    }
    int magic() const override { return 1; }
    TeraTransform* make(const char*, const char*) override { return nullptr; }
    TeraTransform* copy() const override { return new Upper(); }
  } upper;
  AceAttach arena;
  int* offsets = nullptr;
  EXPECT_STREQ(TeraAutoRecall::create_phone_query(&upper, &split, &offsets, &arena), "AB CDE");
  EXPECT_EQ(offsets[0], 0);
  EXPECT_EQ(offsets[1], 2);
  EXPECT_EQ(offsets[2], 6);
}

// The phonetic pass adds, per edge, the entries whose code matches the edge's words, and mixes
// at weight 100 it does not run.
TEST(TeraAutoScan, PhoneticPassPerEdge) {
  QuietReporter quiet;
  PhoneTransform soundex(PhoneTransform::SOUNDEX_8);
  TeraAuto index(nullptr, &soundex);
  auto_test::ListReader lines({{"robert", 1}, {"rupert", 2}, {"smith", 3}});
  ASSERT_GT(index.make(&lines, nullptr, 70, 0, nullptr, nullptr, nullptr), 0);
  const int rupert = index.get_internal_id("rupert");
  for (int weight : {80, 100}) {
    TeraScanGraph graph(0, "robbert smith", kMin, 100, 255, 0);
    ASSERT_EQ(index.scan(&graph, kModel, kPlain, 1, weight, nullptr, nullptr), 0);
    const Edges found = edges_of(graph);
    ASSERT_TRUE(found.count({0, 1}));
    EXPECT_TRUE(found.at({0, 1}).count(index.get_internal_id("robert"))) << weight;
    EXPECT_EQ(found.at({0, 1}).count(rupert), weight < 100 ? 1u : 0u) << weight;
  }
}

}  // namespace

// Edit bounds at the limits of an int scan as the walk reads them (below 0: 3, above 4: 4),
// without overflowing the bounds derived from them, and minimums at the limits answer too.
TEST(TeraAutoScan, EditBoundsAndMinimumsAtTheLimits) {
  constexpr int kHigh = 2147483647, kLow = -kHigh - 1;
  Indexes ix({{"new", 1}, {"york", 2}, {"new york", 3}, {"ne", 4}});
  for (int options : {kPlain, kPlain | TeraAutoRecall::TWO_WAY_ONE_EDIT})
    for (int max_edit : {kLow, -1, 4, 5, kHigh - 1, kHigh}) {
      const int same = max_edit < 0 ? 3 : 4;
      TeraScanGraph graph(0, "nex yrk", kLow, 100, 255, 0);
      ASSERT_EQ(ix.two_way.scan(&graph, kModel, options, max_edit, 100, nullptr, nullptr), 0);
      TeraScanGraph want(0, "nex yrk", kLow, 100, 255, 0);
      ASSERT_EQ(ix.two_way.scan(&want, kModel, options, same, 100, nullptr, nullptr), 0);
      if (max_edit > 4) EXPECT_EQ(show(edges_of(graph)), show(edges_of(want))) << max_edit;
    }
}

// Models that take no lengths past 255 (REDUNDANT, VAR: 0 there) gate a walk by the lengths its
// candidates have, not by the rest of a long text: a misspelt word at the start, in the middle
// and at the end of a text of more than 255 positions is found at one and two edits, one way
// and both ways, as by a model that takes every length (UNION).
TEST(TeraAutoScan, LongTextsKeepTheirEditsUnderModelsOfBoundedLengths) {
  Indexes ix({{"robert", 1}, {"smith", 2}, {"london", 3}});
  std::string filler;
  for (int i = 0; i < 120; ++i) filler += "qq ";
  const std::vector<std::pair<const char*, std::string>> texts = {
      {"start", "robirt " + filler},
      {"middle", filler + "robirt " + filler},
      {"end", filler + "robirt"}};
  for (int model : {TeraEval::REDUNDANT, TeraEval::VAR, TeraEval::UNION})
    for (const TeraAuto* index : {&ix.plain, &ix.two_way})
      for (int max_edit : {1, 2})
        for (const auto& [where, text] : texts) {
          TeraScanGraph graph(0, text.c_str(), kMin, 100, 255, 0);
          ASSERT_EQ(index->scan(&graph, model, kPlain, max_edit, 100, nullptr, nullptr), 0);
          const int robert = index->get_internal_id("robert");
          bool found = false;
          for (const auto& [span, cands] : edges_of(graph)) found = found || cands.count(robert);
          EXPECT_TRUE(found) << "model " << model << (index == &ix.plain ? " one way" : " two ways")
                             << " e " << max_edit << " " << where;
        }
}

namespace {

// Everything a scan graph answers, in its order: per edge its span, origin and query, per
// group its quality and per candidate its entry and text.
std::string dump(const TeraScanGraph& graph) {
  std::string s;
  for (int i = 0; i < graph.get_num_nodes(); ++i)
    for (const TeraScanGraph::Edge* e = graph.get_node(i)->edges; e; e = e->next) {
      s += std::to_string(i) + "-" + std::to_string(e->target) + " o" +
           std::to_string(e->origin_id) + " '" + (e->get_query() ? e->get_query() : "") + "'";
      if (e->result)
        for (const TeraCandGroup& g : e->result->group_list()) {
          s += " [" + std::to_string(g.qual);
          for (const TeraCand& c : g)
            s += " " + std::to_string(c.num) + ":" + (c.shown_string() ? c.shown_string() : "");
          s += "]";
        }
      s += "\n";
    }
  return s;
}

std::string long_text(std::mt19937& rng, int words) {
  std::string q;
  for (int w = 0; w < words; ++w) {
    if (w) q += rng() % 7 ? " " : ", ";
    // One draw a statement: the operands of % are evaluated in no fixed order.
    const uint32_t draw = rng();
    const int len = 1 + static_cast<int>(draw % (rng() % 9 ? 5 : 14));
    for (int k = 0; k < len; ++k) q += static_cast<char>('a' + rng() % 3);
  }
  return q;
}

// Scans `text` over both indexes with every option set and edit count, once with the trace
// switch `reference` off and once on, and expects the same answers in the same order; the
// number of candidates seen. A low minimum lets more distances through the walk's gate.
int expect_same_as_reference(const char* reference, const Indexes& ix, const std::string& text,
                             int round) {
  const int option_sets[] = {
      kPlain, kPlain | TeraEval::TRANSPOSE, kPlain | TeraAutoRecall::TWO_WAY_ONE_EDIT,
      kPlain | TeraAutoRecall::FIRST_WORD_ONLY,
      kPlain | TeraEval::TRANSPOSE | TeraAutoRecall::EVERY_POSITION_WORD,
      // as the multi-word alias generator scans its entries
      TeraEval::NO_GLOB | TeraEval::DONT_RESOLVE | TeraAutoRecall::SKIP_BLANKS,
      0,  // aliases, duplicates removed and resolution
  };
  int candidates = 0;
  for (const TeraAuto* index : {&ix.plain, &ix.two_way})
    for (int options : option_sets)
      for (int max_edit = 0; max_edit <= 4; ++max_edit) {
        const int min_value = (max_edit + round) % 2 ? kMin : 40;
        std::string answers[2];
        for (int on : {0, 1}) {
          AceTracer::set(reference, on);
          TeraScanGraph graph(0, text.c_str(), min_value, 1 << 20, 255, 0);
          EXPECT_EQ(index->scan(&graph, kModel, options, max_edit, 100, nullptr, nullptr), 0);
          answers[on] = dump(graph);
        }
        AceTracer::set(reference, 0);
        EXPECT_EQ(answers[0], answers[1]) << reference << " round " << round << " options "
                                          << options << " e " << max_edit << "\n"
                                          << text;
        if (answers[0] != answers[1]) return candidates;
        candidates += static_cast<int>(std::count(answers[0].begin(), answers[0].end(), ':'));
      }
  return candidates;
}

}  // namespace

// A scanning walk's rows stop where the walk can reach (its entry's longest path and its
// edits); held to the walk over the whole rest of the text, answer for answer, on seeded long
// texts, the options that bound the walk, both directions, every edit count. (Walks that may
// start or end anywhere read the whole rest in both.)
TEST(TeraAutoScan, BoundedWalksAnswerAsWalksOverTheWholeRest) {
  std::mt19937 rng(215);
  int candidates = 0;
  for (int round = 0; round < 4; ++round) {
    Indexes ix(random_lines(rng, 60));
    const std::string text = long_text(rng, 20 + static_cast<int>(rng() % 50));
    candidates += expect_same_as_reference("AUTO_SCAN_FULL_REACH", ix, text, round);
  }
  EXPECT_GT(candidates, 1000);
}

namespace {

// Entries of `alphabet` letters, some of two words, so that walks run on past a word's end.
Lines shared_lines(std::mt19937& rng, int count, int alphabet) {
  Lines lines;
  for (int i = 0; i < count; ++i) {
    std::string w;
    const int words = rng() % 6 ? 1 : 2;
    for (int k = 0; k < words; ++k) {
      if (k) w += ' ';
      const int len = 1 + static_cast<int>(rng() % 7);
      for (int c = 0; c < len; ++c)
        w += static_cast<char>('a' + rng() % static_cast<unsigned>(alphabet));
    }
    lines.emplace_back(w, static_cast<uint32_t>(i + 1));
  }
  return lines;
}

// A text drawn from a few words (entries, entries with an edit, others), so that many walks
// begin alike; now and then a glob, a comma or a word at the very end that is cut short.
std::string shared_text(std::mt19937& rng, const Lines& lines, int words, int alphabet) {
  std::vector<std::string> pool;
  for (int i = 0; i < 12; ++i) {
    std::string w = lines[rng() % lines.size()].first;
    if (i % 3 == 1)
      w[rng() % w.size()] = static_cast<char>('a' + rng() % static_cast<unsigned>(alphabet));
    if (i % 3 == 2) w += static_cast<char>('a' + rng() % static_cast<unsigned>(alphabet));
    pool.push_back(w);
  }
  std::string t;
  for (int i = 0; i < words; ++i) {
    if (i) t += rng() % 8 ? " " : ", ";
    t += pool[rng() % pool.size()];
    if (rng() % 15 == 0) t += '*';
  }
  return t;
}

}  // namespace

// Walks that share the states of the text they begin with answer as walks from each start on
// their own, answer for answer and in the same order: seeded entries (some of two words) and
// texts whose words repeat, small and larger alphabets, as the sweep above.
TEST(TeraAutoScan, SharedWalksAnswerAsWalksFromEachStart) {
  std::mt19937 rng(2150);
  int candidates = 0;
  for (int round = 0; round < 6; ++round) {
    const int alphabet = round % 2 ? 6 : 3;
    const Lines lines = shared_lines(rng, 40 + 30 * round, alphabet);
    Indexes ix(lines);
    const std::string text = shared_text(rng, lines, 30 + 15 * round, alphabet);
    candidates += expect_same_as_reference("AUTO_SCAN_SEPARATE_WALKS", ix, text, round);
  }
  EXPECT_GT(candidates, 5000);
}

// Two-edit backward walks that match exactly over their near-exact part (cut short of the
// forward walks' part of the same word) answer as walks that take one edit there, answer for
// answer and in the same order: words of every length from one letter on (where the two parts
// meet, the walks keep their one edit), entries of two words, small alphabets, so that most
// spans have several entries at two edits; every option set and edit count (the others keep
// their walks). No glob in these texts: a text with one keeps the walks with one edit.
TEST(TeraAutoScan, ExactBackwardWalksAnswerAsWalksWithOneEditInTheirPart) {
  std::mt19937 rng(2154);
  int candidates = 0;
  for (int round = 0; round < 6; ++round) {
    const int alphabet = round % 2 ? 5 : 3;
    const Lines lines =
        round < 3 ? shared_lines(rng, 50 + 20 * round, alphabet) : random_lines(rng, 60);
    Indexes ix(lines);
    std::string text = round < 3 ? shared_text(rng, lines, 40 + 10 * round, alphabet)
                                 : long_text(rng, 30 + static_cast<int>(rng() % 40));
    text.erase(std::remove(text.begin(), text.end(), '*'), text.end());
    candidates += expect_same_as_reference("AUTO_SCAN_NEAR_EXACT_BACK", ix, text, round);
  }
  EXPECT_GT(candidates, 5000);
}

// Positions that are sets of tokens (251 ... 252) take several bytes of a walk's text, and the
// walks order and share their rows by those bytes: shared walks, walks cut short and rows of
// the last distance that keep only the states going on answer as their references on texts of
// a few words written with sets at one place, so that walks begin alike up to a set and part in
// it (a set of other tokens, the same set in another order), and under NO_GLOB, where the two
// marks are tokens of their own. (The walks' order shows in how many rows they share, not in
// the answers: the sort by keys is held here to the answers of the sort of the walks.)
TEST(TeraAutoScan, SharedWalksOverSetsOfTokens) {
  std::mt19937 rng(2153);
  int candidates = 0;
  for (int round = 0; round < 2; ++round) {
    const int alphabet = round % 2 ? 5 : 3;
    const Lines lines = shared_lines(rng, 50, alphabet);
    Indexes ix(lines);
    std::vector<std::string> pool;
    for (int i = 0; i < 4; ++i) {
      const std::string w = lines[rng() % lines.size()].first;
      const size_t at = rng() % w.size();
      const char x = static_cast<char>('a' + (w[at] - 'a' + 1) % alphabet);
      const char y = static_cast<char>('a' + (w[at] - 'a' + 2) % alphabet);
      pool.push_back(w);
      for (const std::string& set :
           {std::string{w[at], x}, std::string{x, w[at]}, std::string{w[at], y}})
        pool.push_back(w.substr(0, at) + "\xfb" + set + "\xfc" + w.substr(at + 1));
    }
    std::string text;
    for (int i = 0; i < 30; ++i) {
      if (i) text += ' ';
      text += pool[rng() % pool.size()];
    }
    for (const char* reference :
         {"AUTO_SCAN_SEPARATE_WALKS", "AUTO_SCAN_WHOLE_WALKS", "AUTO_SCAN_FULL_LAST_ROWS",
          "AUTO_SCAN_CUT_LAST_ROWS", "AUTO_SCAN_SORT_WALKS"})
      candidates += expect_same_as_reference(reference, ix, text, round);
  }
  EXPECT_GT(candidates, 1000);
}

// Shared walks that stop where no later position can give them a candidate, and whose last
// distance keeps only the states that take the next position (taking only those from every
// source rather than cutting the rows after each step), answer as walks that run on with every
// state and as rows cut after the step, answer for answer and in the same order: texts whose words
// repeat and nearly repeat (a letter changed or added, so that walks depart from each other at
// every position), entries of two words that walks run into, both indexes, every option set and
// edit count; and texts with completion markers, whose completions read every state of a row.
TEST(TeraAutoScan, WalksCutShortAnswerAsWholeWalks) {
  std::mt19937 rng(2152);
  int candidates = 0;
  for (const char* reference :
       {"AUTO_SCAN_WHOLE_WALKS", "AUTO_SCAN_FULL_LAST_ROWS", "AUTO_SCAN_CUT_LAST_ROWS"})
    for (int round = 0; round < 4; ++round) {
      const int alphabet = round % 2 ? 5 : 3;
      const Lines lines = shared_lines(rng, 50 + 20 * round, alphabet);
      Indexes ix(lines);
      const std::string text = shared_text(rng, lines, 40 + 10 * round, alphabet);
      candidates += expect_same_as_reference(reference, ix, text, round);
    }
  EXPECT_GT(candidates, 5000);
  // Completion markers after words an edit or two from entries' prefixes: the completions of
  // states that take no further position of the text.
  const Lines lines = {{"abcdefghij", 1}, {"abcdefgxyz", 2},  {"abcdeqrstu", 3},
                       {"zzzzzzzzzz", 4}, {"abcdef ghij", 5}, {"xbcdefghi", 6}};
  Indexes ix(lines);
  int completed = 0;
  for (const char* text :
       {"abcdeh* abcdef* zzzzzq*", "abcxef*, xbcdef* abcdefg* gh*", "bcdefg* abcqef* zzzzz*"})
    for (const char* reference :
         {"AUTO_SCAN_WHOLE_WALKS", "AUTO_SCAN_FULL_LAST_ROWS", "AUTO_SCAN_CUT_LAST_ROWS"})
      for (const TeraAuto* index : {&ix.plain, &ix.two_way})
        for (int max_edit = 1; max_edit <= 3; ++max_edit) {
          std::string answers[2];
          for (int on : {0, 1}) {
            AceTracer::set(reference, on);
            TeraScanGraph graph(0, text, kMin, 1 << 20, 255, 0);
            EXPECT_EQ(index->scan(&graph, kModel, kPlain, max_edit, 100, nullptr, "*"), 0);
            answers[on] = dump(graph);
          }
          AceTracer::set(reference, 0);
          EXPECT_EQ(answers[0], answers[1]) << reference << " e " << max_edit << "\n" << text;
          completed += static_cast<int>(std::count(answers[0].begin(), answers[0].end(), ':'));
        }
  EXPECT_GT(completed, 100);
}

// The duplicate pass over only the edges that share an entry answers as the pass over every
// edge, answer for answer and in the same order: texts whose words repeat and nearly repeat,
// entries of two words (so that edges overlap), both indexes, every option set and edit count;
// and the pass drops candidates there (a scan that keeps its duplicates holds more).
TEST(TeraAutoScan, DedupOfSharedEntriesAnswersAsTheWholePass) {
  std::mt19937 rng(2151);
  int candidates = 0;
  int dropped = 0;
  for (int round = 0; round < 4; ++round) {
    const int alphabet = round % 2 ? 5 : 3;
    const Lines lines = shared_lines(rng, 50 + 20 * round, alphabet);
    Indexes ix(lines);
    const std::string text = shared_text(rng, lines, 40 + 10 * round, alphabet);
    candidates += expect_same_as_reference("AUTO_SCAN_WHOLE_DEDUP", ix, text, round);
    for (int max_edit : {1, 2, 3}) {
      int held[2] = {0, 0};
      for (int keep : {0, 1}) {
        const int options = TeraEval::NO_ALIAS | TeraEval::DONT_RESOLVE |
                            (keep ? TeraAutoRecall::KEEP_GRAPH_DUPLICATES : 0);
        TeraScanGraph graph(0, text.c_str(), 40, 1 << 20, 255, 0);
        EXPECT_EQ(ix.two_way.scan(&graph, kModel, options, max_edit, 100, nullptr, nullptr), 0);
        const std::string answers = dump(graph);
        held[keep] = static_cast<int>(std::count(answers.begin(), answers.end(), ':'));
      }
      dropped += held[1] - held[0];
    }
  }
  EXPECT_GT(candidates, 5000);
  EXPECT_GT(dropped, 50);
}

// The exact scan makes each entry's text from the tokens its walk passed, and answers as its
// reference (the text from the entry's rank), answer for answer and in the same order, with the
// literal joined to the text or not: texts whose words repeat and nearly repeat, entries of two
// words (spans of several words), words with sets of tokens (walks that part inside a set) and
// letters beyond ASCII (texts that map back to more bytes than tokens), both indexes, every
// option set.
TEST(TeraAutoScan, ExactTextsFromTheWalkAnswerAsFromTheRanks) {
  std::mt19937 rng(2154);
  const int option_sets[] = {kPlain, kPlain | TeraAutoRecall::TWO_WAY_ONE_EDIT,
                             kPlain | TeraAutoRecall::FIRST_WORD_ONLY, TeraEval::NO_GLOB, 0};
  int candidates = 0;
  for (int round = 0; round < 4; ++round) {
    const int alphabet = round % 2 ? 5 : 3;
    Lines lines = shared_lines(rng, 50 + 20 * round, alphabet);
    for (const char* word : {"\xc3\xbc"
                             "ber",
                             "gr\xc3\xb6\xc3\x9f"
                             "e",
                             "a\xc3\xa9"})
      lines.emplace_back(word, static_cast<uint32_t>(lines.size() + 1));
    Indexes ix(lines);
    std::string text = shared_text(rng, lines, 40 + 10 * round, alphabet);
    text +=
        " \xc3\xbc"
        "ber gr\xc3\xb6\xc3\x9f"
        "e a\xc3\xa9 a\xfb"
        "ab\xfc";
    for (const TeraAuto* index : {&ix.plain, &ix.two_way})
      for (int options : option_sets)
        for (int flags : {0, static_cast<int>(TeraScanGraph::ADD_LITERAL)}) {
          std::string answers[2];
          for (int on : {0, 1}) {
            AceTracer::set("AUTO_SCAN_EXACT_BY_RANK", on);
            TeraScanGraph graph(flags, text.c_str(), kMin, 1 << 20, 255, 0);
            EXPECT_EQ(index->scan(&graph, kModel, options, 0, 100, nullptr, nullptr), 0);
            answers[on] = dump(graph);
          }
          AceTracer::set("AUTO_SCAN_EXACT_BY_RANK", 0);
          ASSERT_EQ(answers[0], answers[1])
              << "round " << round << " options " << options << " flags " << flags << "\n"
              << text;
          candidates += static_cast<int>(std::count(answers[0].begin(), answers[0].end(), ':'));
        }
  }
  EXPECT_GT(candidates, 1000);
}

// Every edge a scan makes, for a word, an exact hit or a walk's candidate over several words,
// carries the text's literal from its start node to its end node (commas, blanks and letters
// beyond ASCII as they stand), whichever way the scan goes.
TEST(TeraAutoScan, EdgesCarryTheLiteralOfTheirStretch) {
  Indexes ix({{"new york", 1}, {"york", 2}, {"new", 3}, {"k\xc3\xb6ln bonn", 4}, {"bonn", 5}});
  const char* text = "new  york, nex yrk k\xc3\xb6ln  bonn, k\xc3\xb6ln bon";
  TeraSplitter::Result split;
  TeraAutoRecall::create_split(&split, kPlain, text, nullptr, nullptr, ix.two_way.get_map());
  int multi_word = 0;
  for (const TeraAuto* index : {&ix.plain, &ix.two_way})
    for (int options : {kPlain, kPlain | TeraAutoRecall::TWO_WAY_ONE_EDIT})
      for (int max_edit = 0; max_edit <= 2; ++max_edit) {
        TeraScanGraph graph(TeraScanGraph::ORIGINAL_EDGES, text, 40, 1 << 20, 255, 0);
        ASSERT_EQ(index->scan(&graph, kModel, options, max_edit, 100, nullptr, nullptr), 0);
        ASSERT_EQ(graph.get_num_nodes(), split.get_num_nodes());
        for (int i = 0; i < graph.get_num_nodes(); ++i)
          for (const TeraScanGraph::Edge* e = graph.get_node(i)->edges; e; e = e->next) {
            AceAttach arena;
            const char* literal = split.get_lit_string(i, e->target, &arena);
            ASSERT_NE(literal, nullptr);
            ASSERT_NE(e->get_query(), nullptr);
            EXPECT_STREQ(e->get_query(), literal) << i << "-" << e->target << " e " << max_edit;
            multi_word += e->target - i > 1;
          }
      }
  EXPECT_GT(multi_word, 0);
}

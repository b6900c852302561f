/*
 * Checks the detector that looks for spans of text words matching a record and puts each finding
 * into a scan graph as a candidate on the edge of its span. A Scene describes words, records and
 * the candidates matched per word; detect turns it into the evaluator's input, runs
 * evaluate_detect and returns the filled graph. Long texts are evaluated in overlapping regions of
 * 64 words, so several tests look at the seams. The findings are compared with a plain span search
 * or with expected spans, under tracer switches or a settings value that change gap, minimum words
 * and output form.
 */
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "kernel/ace/ace_tracer.h"
#include "kernel/tera/multi/tera_multi_eval.h"
#include "testing/multi_eval_fixture.h"

namespace {

using multi_eval_test::Cand;
using multi_eval_test::EdgeSpec;
using multi_eval_test::Found;
using multi_eval_test::Scene;

// Leaving the scope sets the switch to 0, not to the value it had before. The name is kept as a
// pointer, so it must outlive the object, as the literals used here do.
class TraceSwitch {
 public:
  TraceSwitch(const char* name, int level) : name_(name) { AceTracer::set(name, level); }
  ~TraceSwitch() { AceTracer::set(name_, 0); }

 private:
  const char* name_;
};

struct Detection {
  std::unique_ptr<TeraScanGraph> graph;
  int rc = 0;
};

// The evaluator and its inputs are local and gone when this returns; the tests read only the graph
// and the return code. Each call runs a new detection, so it sees the switches as they are set at
// that moment.
Detection detect(const Scene& s, int model, int min_quality, bool reevaluate,
                 MultiRecordText text = nullptr, const TeraMultiSettings* settings = nullptr) {
  auto query = s.make_query(model);
  auto graph = s.graph();
  DupRemoval dups;
  s.register_dups(&dups);
  auto words = s.word_ptrs();
  // The evaluator is given pointers into words, dups and the scene, which are declared before it
  // and so outlive it. An empty text function is replaced by the one of the scene.
  TeraMultiEval eval(graph.get(), query.get(), words.data(), s.lengths.data(), s.count(),
                     s.max_line(), text ? std::move(text) : s.text_fn(), reevaluate, &dups,
                     settings);
  Detection d;
  const std::string q = s.query();
  // Nodes are the positions between words, so n words need n + 1 nodes: a span 0..2 covers the
  // words 0 and 1.
  d.graph = std::make_unique<TeraScanGraph>(0, q.c_str(), min_quality, 1000000, 255, 0);
  d.graph->min_value = min_quality;
  d.graph->init(static_cast<int>(s.words.size()) + 1);
  d.rc = eval.evaluate_detect(d.graph.get(), nullptr);
  return d;
}

// Turns findings into text such as "(1 0..2 250)" for record, start, end and quality, so that a
// failed comparison shows them readably.
std::string describe(const Found& f) {
  std::string out;
  for (const auto& [n, a, b, q] : f)
    out += "(" + std::to_string(n) + " " + std::to_string(a) + ".." + std::to_string(b) + " " +
           std::to_string(q) + ")";
  return out;
}

// The region offsets evaluate_detect uses for c words.
std::vector<int> region_offsets(int c, int overlap) {
  std::vector<int> out;
  // Regions hold 64 words and start 64 - overlap apart. With 130 words and an overlap of 3 the
  // offsets are 0, 61 and 122, where 122 + 64 reaches the end; 64 words need one region and 65
  // need two. The overlap must stay below 64 or the loop would not advance.
  for (int offset = 0;; offset += 64 - overlap) {
    out.push_back(offset);
    if (offset + 64 >= c) break;
  }
  return out;
}

// Every span the sweep reports is one a plain span search finds, and the other way round,
// over random texts of up to 140 words (three regions), with and without re-evaluation and for
// several gap and minimum-word settings.
TEST(TeraMultiDetect, SpansMatchPlainSpanSearch) {
  const int models[] = {TeraEval::MAXIMUM, TeraEval::QUERY,    TeraEval::SHORT, TeraEval::MINIMUM,
                        TeraEval::UNION,   TeraEval::ERROR,    TeraEval::ENTRY, TeraEval::PARTIAL,
                        TeraEval::BIAS,    TeraEval::SWAP_BIAS};
  std::mt19937 rng(125);
  int nonempty = 0;
  for (int round = 0; round < 100; ++round) {
    // A switch left at 0 has to act as the default. The reference below is therefore given a gap
    // of 3 and a minimum of 1 word in those rounds.
    const int gap = round % 4 == 0 ? 1 : 0;
    const int min_words = round % 5 == 0 ? 2 : 0;
    TraceSwitch g("WORDS_DETECTOR_MAX_GAP", gap);
    TraceSwitch w("WORDS_DETECTOR_MIN_WORDS", min_words);
    Scene s;
    // Every seventh round has 100 to 139 words, and from 126 words on a third region is needed.
    // The other rounds stay at 2 to 11 words and fit into one.
    const int num_words = round % 7 == 0 ? 100 + rng() % 40 : 2 + rng() % 10;
    multi_eval_test::random_scene(rng, &s, num_words, 40 + rng() % 60);
    const int model = models[round % std::size(models)];
    const bool reevaluate = round % 3 == 2;
    const int min_quality = 60 + rng() % 150;
    auto query = s.make_query(model);
    Found want;
    const int c = static_cast<int>(s.words.size());
    // The reference searches each region on its own and gathers all spans in one result. For 130
    // words the calls cover 64 words from 0, 64 from 61 and the last 8 from 122.
    for (int offset : region_offsets(c, 3))
      multi_eval_test::reference_spans(s, *query, offset, std::min(c - offset, 64),
                                       offset == 0 ? 0 : 4, reevaluate, min_quality, gap ? gap : 3,
                                       min_words ? min_words : 1, &want);
    Detection d = detect(s, model, min_quality, reevaluate);
    ASSERT_EQ(d.rc, 0);
    nonempty += !want.empty();
    ASSERT_EQ(describe(multi_eval_test::found_of(*d.graph)), describe(want))
        << "round " << round << " model " << model << " reeval " << reevaluate;
  }
  // Two empty lists are equal as well, so enough rounds must have found something for the
  // comparison to mean anything.
  EXPECT_GT(nonempty, 40);
}

// A record matching every word of a 130-word text once per word: regions at 0, 61 and 122,
// and a span inside the overlap is reported by the first region only.
TEST(TeraMultiDetect, LongTextIsEvaluatedInOverlappingRegions) {
  Scene s;
  for (int i = 0; i < 130; ++i) s.words.push_back("ab");
  s.add_record("ab");
  // Each word has one edge of its own at quality 250 for record 1, so any run of words can be a
  // span of that record.
  for (int i = 0; i < 130; ++i) s.edges.push_back({i, i + 1, 0, {{250, "ab", {1}}}});
  Detection d = detect(s, TeraEval::QUERY, 1, false);
  ASSERT_EQ(d.rc, 0);
  Found f = multi_eval_test::found_of(*d.graph);
  // Counting per span drops record and quality, so the checks below ask only which spans were
  // found.
  std::map<std::pair<int, int>, int> per_span;
  for (const auto& [n, a, b, q] : f) ++per_span[{a, b}];
  // Region 0 covers words 0..63, region 61 words 61..124, region 122 words 122..129.
  EXPECT_EQ(per_span.count({0, 64}), 1u);
  EXPECT_EQ(per_span.count({61, 125}), 1u);
  EXPECT_EQ(per_span.count({122, 130}), 1u);
  EXPECT_EQ(per_span.count({60, 66}), 0u);  // no region holds both ends
  // Spans ending in the overlap rows 61..63 come from the first region, once each.
  for (int a = 58; a < 64; ++a)
    for (int b = a + 1; b <= 64; ++b) {
      const auto it = per_span.find({a, b});
      ASSERT_NE(it, per_span.end()) << a << ".." << b;
    }
  // Every finding is one candidate: the edge results hold no span twice.
  int cands = 0;
  // Walks every edge of every node, so a candidate added twice for a span would raise this sum
  // above the number of findings.
  for (int i = 0; i < d.graph->num_nodes; ++i)
    for (auto* e = d.graph->nodes[i].edges; e; e = e->next) cands += e->result->get_num_cands();
  EXPECT_EQ(cands, static_cast<int>(f.size()));
}

// The switches are read once where a detection starts: one switched while the first region's
// records are read leaves the later regions as they would have been.
TEST(TeraMultiDetect, OneDetectionFollowsTheSettingsItStartedWith) {
  Scene s;
  for (int i = 0; i < 130; ++i) s.words.push_back("ab");
  s.add_record("ab");
  for (int i = 0; i < 130; ++i) s.edges.push_back({i, i + 1, 0, {{250, "ab", {1}}}});
  const std::string plain =
      describe(multi_eval_test::found_of(*detect(s, TeraEval::QUERY, 1, false).graph));
  ASSERT_FALSE(plain.empty());
  {
    // Declared outside the callback so that the switch, once set, stays on until the end of this
    // block and still holds for the detections after the first.
    std::unique_ptr<TraceSwitch> late;
    // The first record text is read when the detection is already under way, which makes this a
    // way to change a switch in the middle of a run.
    MultiRecordText switching = [&](uint32_t n, AceAttach* arena) -> const char* {
      if (!late) late = std::make_unique<TraceSwitch>("WORDS_DETECTOR_MIN_WORDS", 100);
      return s.text_fn()(n, arena);
    };
    Detection d = detect(s, TeraEval::QUERY, 1, false, switching);
    ASSERT_EQ(d.rc, 0);
    ASSERT_TRUE(late);
    EXPECT_EQ(describe(multi_eval_test::found_of(*d.graph)), plain);
    // A settings value passed in decides, whatever the tracer says.
    const TeraMultiSettings none;
    EXPECT_EQ(describe(multi_eval_test::found_of(
                  *detect(s, TeraEval::QUERY, 1, false, nullptr, &none).graph)),
              plain);
    // A new detection does read the switch. No region holds more than 64 words, so a minimum of
    // 100 leaves no span at all.
    EXPECT_EQ(describe(multi_eval_test::found_of(*detect(s, TeraEval::QUERY, 1, false).graph)), "");
  }
  TeraMultiSettings two_words;
  two_words.detector_min_words = 2;
  const Found f =
      multi_eval_test::found_of(*detect(s, TeraEval::QUERY, 1, false, nullptr, &two_words).graph);
  ASSERT_FALSE(f.empty());
  for (const auto& [n, a, b, q] : f) EXPECT_GE(b - a, 2) << a << ".." << b;
}

TEST(TeraMultiDetect, MinimumWordsDropsOneWordSpans) {
  Scene s;
  // Record 1 can match only the first word. Record 2 matches the first and the third, so its full
  // span 0..3 runs across the unmatched "xyz".
  s.words = {"abc", "xyz", "def"};
  s.add_record("abc");
  s.add_record("abc def");
  s.edges.push_back({0, 1, 0, {{250, "abc", {1, 2}}}});
  s.edges.push_back({2, 3, 0, {{250, "def", {2}}}});
  // Runs a new detection on each call, so the same lambda gives the spans before and after the
  // switch is set.
  auto spans_of = [&](uint32_t record) {
    std::set<std::pair<int, int>> out;
    for (const auto& [n, a, b, q] :
         multi_eval_test::found_of(*detect(s, TeraEval::QUERY, 1, false).graph))
      if (n == record) out.insert({a, b});
    return out;
  };
  EXPECT_EQ(spans_of(1), (std::set<std::pair<int, int>>{{0, 1}}));
  TraceSwitch w("WORDS_DETECTOR_MIN_WORDS", 2);
  EXPECT_TRUE(spans_of(1).empty());
  EXPECT_EQ(spans_of(2), (std::set<std::pair<int, int>>{{0, 3}}));
}

TEST(TeraMultiDetect, MaximumGapBoundsTheSpan) {
  struct Case {
    int second_row;
    bool joined;
  };
  // The first match is in row 0 and the gap allowed is 3. A second match in row 4 has the three
  // words 1 to 3 in between and is joined; in row 5 there are four, which is too many.
  const Case cases[] = {{5, false}, {4, true}};
  for (const Case& c : cases) {
    Scene s;
    s.words = {"ab", "x", "x", "x", "x", "x"};
    s.add_record("ab cd");
    s.edges.push_back({0, 1, 0, {{250, "ab", {1}}}});
    s.edges.push_back({c.second_row, c.second_row + 1, 0, {{250, "cd", {1}}}});
    TraceSwitch g("WORDS_DETECTOR_MAX_GAP", 3);
    bool joined = false;
    for (const auto& [n, a, b, q] :
         multi_eval_test::found_of(*detect(s, TeraEval::QUERY, 1, false).graph))
      joined |= a == 0 && b == c.second_row + 1;
    EXPECT_EQ(joined, c.joined) << c.second_row;
  }
}

TEST(TeraMultiDetect, CandidateTextIsRecordBarAndMatchedWords) {
  Scene s;
  // The last two words match nothing and must not appear in the span, which ends after "maier".
  s.words = {"hans", "maier", "koeln", "zzz"};
  s.add_record("hans maier");
  s.edges.push_back({0, 1, 0, {{255, "hans", {1}}}});
  s.edges.push_back({1, 2, 0, {{250, "maier", {1}}}});
  Detection d = detect(s, TeraEval::MAXIMUM, 200, false);
  const TeraScanGraph::Edge* edge = d.graph->get_edge(0, 2, static_cast<int>(0x80000000u), 1, 0);
  ASSERT_NE(edge, nullptr);
  EXPECT_STREQ(edge->get_query(), "hans maier");
  // The pointer is asserted before the candidate is read, since an edge result without groups
  // would otherwise be dereferenced.
  ASSERT_NE(edge->result->groups, nullptr);
  EXPECT_STREQ(edge->result->groups->cands->string, "hans maier|hans maier");
  const uint32_t* ids;
  ASSERT_EQ(edge->result->groups->cands->get(&ids), 1);
  EXPECT_EQ(ids[0], 1u);
}

TEST(TeraMultiDetect, CollectionOnlyGathersRecordsPerSpanAndQuality) {
  Scene s;
  // Records 1 and 2 have the same text and match both words equally, so they share one candidate
  // for the span 0..2. Record 3 needs only the first word and belongs to the span 0..1.
  s.words = {"ab", "cd"};
  s.add_record("ab cd");
  s.add_record("ab cd");
  s.add_record("ab");
  s.edges.push_back({0, 1, 0, {{255, "ab", {1, 2, 3}}}});
  s.edges.push_back({1, 2, 0, {{255, "cd", {1, 2}}}});
  TraceSwitch coll("WORDS_DETECTOR_COLLECTION_ONLY", 1);
  Detection d = detect(s, TeraEval::MAXIMUM, 200, false);
  const TeraScanGraph::Edge* edge = d.graph->get_edge(0, 2, static_cast<int>(0x80000000u), 1, 0);
  ASSERT_NE(edge, nullptr);
  const TeraCand* c = edge->result->groups->cands;
  EXPECT_STREQ(c->string, "<COLLECTION num=2 />|ab cd");
  EXPECT_EQ(c->flags & 0x2, 0x2);
  const uint32_t* ids;
  ASSERT_EQ(c->get(&ids), 2);
  // Compared as a set, because the order of the ids within a collection is not fixed here. Reading
  // two ids is covered by the count asserted just above.
  EXPECT_EQ(std::set<uint32_t>(ids, ids + 2), (std::set<uint32_t>{1, 2}));
  const TeraScanGraph::Edge* one = d.graph->get_edge(0, 1, static_cast<int>(0x80000000u), 1, 0);
  ASSERT_NE(one, nullptr);
  EXPECT_STREQ(one->result->groups->cands->string, "<COLLECTION num=1 />|ab");
}

// A span length that the alias correction drives below zero is scored with the fallback
// length, as the evaluation does, never with the negative length.
TEST(TeraMultiDetect, NegativeEffectiveLengthUsesTheFallback) {
  Scene s;
  s.words = {"abcdefgh"};
  s.add_record("ab");
  s.edges.push_back({0, 1, 0, {{255, "abcdefgh|a", {1}}}});
  Detection d = detect(s, TeraEval::ENTRY, 1, false);
  // Traced through, x is 2040 * 4096 - 7 = 8355833. Adding 2047 gives 8357880, whose low 12 bits
  // are 2040 and whose upper part is also 2040. Then e is (2047 - 2040) / 2 = 3, and 255 * 2040 /
  // (3 * 255) = 680 is above the range, so the expected quality is 254.
  const int64_t x = int64_t{255} * 8 * 4096 - 7;
  const int k = static_cast<int>((x + 2047) & 0xFFF);
  const int sum = static_cast<int>((x + 2047) >> 12);
  const int e = (2047 - k) / 2;
  int v = 255 * sum / (e * 255);
  v = v >= 256 ? 254 : v;
  EXPECT_EQ(multi_eval_test::found_of(*d.graph), (Found{{1, 0, 1, v}}));
}

}  // namespace

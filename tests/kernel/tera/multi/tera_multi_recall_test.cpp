/*
 * Builds small indexes from lists of texts and checks what the recall, the exact lookup, the
 * single-word road and the detection answer on them. Index writes the texts to a temporary file
 * and builds from it; answers() then flattens a result into (record id, quality) pairs that the
 * tests compare. Fixed cases state their expected ids directly, while the random ones, with fixed
 * seeds so that a failure repeats, compare with slow references. For the multi-word recall,
 * plain_matches scores the whole dictionary word by word, and reference_recall turns those matches
 * into a scene for the reference evaluator. A map must be in place before make(), and make() must
 * succeed before any lookup.
 */
#include "kernel/tera/multi/tera_multi_recall.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "kernel/ace/ace_idmap.h"
#include "kernel/tera/index/tera_auto.h"
#include "kernel/tera/index/tera_edit.h"
#include "kernel/tera/multi/tera_multi.h"
#include "kernel/tera/multi/tera_multi_eval.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/scan/tera_scan_graph.h"
#include "kernel/tera/text/tera_map.h"
#include "testing/capture_reporter.h"
#include "testing/levenshtein.h"
#include "testing/multi_eval_fixture.h"
#include "testing/temp_dir.h"
#include "testing/tera_maps.h"

namespace {

using Opt = MultiRecallOption;

// One index with all it needs to live. Members are destroyed in reverse order, so `multi` goes
// before the map it was given as a raw pointer and before the directory that holds its input.
struct Index {
  TempDir dir;
  std::unique_ptr<TeraMap> map = tera_test::letters_map();
  TeraMulti multi;
  CaptureReporter rep;
  std::vector<std::string> records;  // record id i + 1

  // Returns the result of TeraMulti::make, which the tests expect to be 0. The info and reverse
  // info are built whatever the caller's `options`. The map is handed over here, so a test that
  // wants another one must replace `map` before this call.
  int make(const std::vector<std::string>& texts, int options, bool use_auto = false,
           const char* add_sep = nullptr, int add_len = 0, int skip_percent = 100) {
    records = texts;
    multi.init(map.get(), ' ', nullptr, use_auto);
    std::string path = dir.file("records.txt");
    std::ofstream out(path, std::ios::binary);
    // Ids are written in hexadecimal and start at 1: the tenth text gets the line "a", a tab and
    // the text. Tests therefore name the record of texts[i] as i + 1.
    for (size_t i = 0; i < texts.size(); ++i) out << std::hex << i + 1 << "\t" << texts[i] << "\n";
    // The build opens the file by its path, so the buffered lines must have been written out
    // before it starts.
    out.close();
    return multi.make(path.c_str(), nullptr, ' ', -1, 0,
                      options | TeraMulti::kMakeInfo | TeraMulti::kReverseInfo, add_sep, add_len,
                      50, skip_percent, nullptr, nullptr, nullptr, &rep);
  }
};

// (record id, quality) of a resolved result; every id of every candidate.
std::set<std::pair<uint32_t, int>> answers(const TeraResult& r) {
  std::set<std::pair<uint32_t, int>> out;
  for (const TeraCandGroup& g : r.group_list())
    for (const TeraCand& c : g) {
      const uint32_t* ids;
      const int n = c.get(&ids);
      // Each id takes the quality of the group its candidate is in: a candidate with ids 1 and 2
      // in the group of 255 gives {1, 255} and {2, 255}. A null list adds nothing.
      for (int i = 0; i < n && ids; ++i) out.insert({ids[i], g.qual});
    }
  return out;
}

// Drops the qualities, so an id that occurs with two of them is counted once.
std::set<uint32_t> ids_of(const std::set<std::pair<uint32_t, int>>& a) {
  std::set<uint32_t> out;
  for (const auto& [id, q] : a) out.insert(id);
  return out;
}

// The pairs are ordered by id and then quality, so an id with several qualities yields its lowest.
// A missing id yields -1, which is below any real quality; a test that a record ranks lower should
// therefore also check that it was found.
int quality_of(const std::set<std::pair<uint32_t, int>>& a, uint32_t id) {
  for (const auto& [i, q] : a)
    if (i == id) return q;
  return -1;
}

// The build options vary how the index is stored, and the ranking must hold for each of them.
TEST(TeraMultiRecall, SmallDemoRanksTheRecords) {
  for (int extra : {0, TeraMulti::kUniquify, TeraMulti::kFastSingle}) {
    SCOPED_TRACE(extra);
    Index ix;
    ASSERT_EQ(ix.make({"john smith", "jane smyth", "jon smithers"}, TeraMulti::kMultiple | extra),
              0)
        << ix.rep.all();
    TeraResult result("jon smith", 100, 100, 255, nullptr);
    ASSERT_EQ(ix.multi.recall(&result, 0, TeraEval::MAXIMUM, &ix.rep, -1, 2, 100, nullptr), 0)
        << ix.rep.all();
    const auto got = answers(result);
    EXPECT_EQ(ids_of(got), (std::set<uint32_t>{1, 2, 3})) << ix.rep.all();
    // One edit in one word ranks above one edit in each of two words.
    EXPECT_GT(quality_of(got, 1), quality_of(got, 2));
    // Record 3 has "jon" exactly, but its "smithers" is three letters longer than "smith", while
    // record 1 lacks agreement in just the "h" of "john".
    EXPECT_GT(quality_of(got, 1), quality_of(got, 3));
    // 255 is the quality of a full match, which a record with an edit must not reach.
    EXPECT_LT(quality_of(got, 1), 255);
  }
}

// Minimums, floors and edit bounds at the limits of an int: the recall answers (UBSan sees any
// overflow in the floors it derives from the minimum).
TEST(TeraMultiRecall, MinimumsAndBoundsAtTheLimits) {
  // The smallest int is formed as -kHigh - 1 because 2147483648 itself does not fit an int and so
  // cannot be negated from one.
  constexpr int kHigh = 2147483647, kLow = -kHigh - 1;
  Index ix;
  ASSERT_EQ(ix.make({"john smith", "jane smyth", "jon smithers"}, TeraMulti::kMultiple), 0)
      << ix.rep.all();
  // With a single minimum of -1 the recall takes 15 less than the result's minimum. kLow + 14 is
  // the largest minimum for which a plain subtraction would leave the range: kLow + 14 - 15 is
  // kLow - 1.
  for (int min : {kLow, kLow + 14, -1, 0, 255, kHigh})
    for (int single_min : {kLow, -1, 0, kHigh})
      for (int max_edit : {kLow, -1, 0, 2, kHigh}) {
        TeraResult result("jon smith", min, 100, 255, nullptr);
        // Set again after construction, so that the recall meets exactly this minimum whatever the
        // constructor does with its argument.
        result.min_value = min;
        EXPECT_EQ(ix.multi.recall(&result, 0, TeraEval::MAXIMUM, &ix.rep, single_min, max_edit, 100,
                                  nullptr),
                  0)
            << min << " " << single_min << " " << max_edit;
      }
}

// A query without words is a success with no candidates, not an error.
TEST(TeraMultiRecall, EmptyAndBlankQueriesFindNothing) {
  Index ix;
  ASSERT_EQ(ix.make({"john smith"}, 0), 0);
  for (const char* q : {"", "   "}) {
    TeraResult result(q, 100, 100, 255, nullptr);
    EXPECT_EQ(ix.multi.recall(&result, 0, TeraEval::MAXIMUM, nullptr, -1, 2, 100, nullptr), 0);
    EXPECT_EQ(result.get_num_cands(), 0) << q;
  }
}

// Without SINGLE even one word goes through the evaluation of whole records: the record that is
// just "smith" gets 255, "john smith" is still found in spite of its extra word, and "jane" is
// not.
TEST(TeraMultiRecall, OneWordQueryIsEvaluated) {
  Index ix;
  ASSERT_EQ(ix.make({"john smith", "smith", "jane"}, 0), 0);
  TeraResult result("smith", 100, 100, 255, nullptr);
  ASSERT_EQ(ix.multi.recall(&result, 0, TeraEval::MAXIMUM, nullptr, -1, 2, 100, nullptr), 0);
  const auto got = answers(result);
  EXPECT_EQ(quality_of(got, 2), 255);
  EXPECT_TRUE(ids_of(got).count(1));
  EXPECT_FALSE(ids_of(got).count(3));
}

// The index is built without kUniquify, and the two equal records must still come back as one
// candidate that lists both ids at 255.
TEST(TeraMultiRecall, EqualTextsUnderSeveralIdsComeAsOneCandidate) {
  Index ix;
  ASSERT_EQ(ix.make({"john smith", "john smith", "jane doe"}, 0), 0);
  TeraResult result("john smith", 200, 100, 255, nullptr);
  ASSERT_EQ(ix.multi.recall(&result, 0, TeraEval::MAXIMUM, nullptr, -1, 2, 100, nullptr), 0);
  ASSERT_EQ(result.get_num_cands(), 1);
  EXPECT_EQ(answers(result), (std::set<std::pair<uint32_t, int>>{{1, 255}, {2, 255}}));
}

TEST(TeraMultiRecall, SingleWithCompleteIsAPrefixLookupEvenWithExact) {
  Index ix;
  ASSERT_EQ(ix.make({"john smithers", "jane smith", "anna smyth"}, TeraMulti::kFastSingle), 0);
  // With SINGLE the candidates' strings are the matched dictionary words, not the records, so this
  // collects words such as "smithers" and not "john smithers".
  auto words_found = [&](int options) {
    TeraResult result("smith", 200, 100, 255, nullptr);
    EXPECT_EQ(ix.multi.recall(&result, options | Opt::SINGLE, TeraEval::SHORT, nullptr, -1, 2, 100,
                              nullptr),
              0);
    std::set<std::string> texts;
    // A std::string must not be made from a null pointer, so a candidate without text counts as an
    // empty word.
    for (const TeraCand& c : result) texts.insert(c.string ? c.string : "");
    return texts;
  };
  // EXACT alone admits neither the near word "smyth" nor the longer "smithers"; adding COMPLETE
  // must bring the longer word back.
  EXPECT_EQ(words_found(Opt::EXACT), (std::set<std::string>{"smith"}));
  EXPECT_TRUE(words_found(Opt::EXACT | Opt::COMPLETE).count("smithers"));
}

TEST(TeraMultiRecall, SingleRoadListsRecordIdsOrCounts) {
  Index ix;
  ASSERT_EQ(ix.make({"john smith", "jane smith", "anna smyth", "smith"}, TeraMulti::kFastSingle),
            0);
  TeraResult result("smith", 150, 100, 255, nullptr);
  ASSERT_EQ(
      ix.multi.single_recall(&result, 0, TeraEval::LEVENSHTEIN, TeraEval::MAXIMUM, 2, 100, nullptr),
      0);
  std::map<std::string, std::set<uint32_t>> lists;
  for (const TeraCand& c : result) {
    const uint32_t* ids;
    const int n = c.get(&ids);
    // Lists of candidates with the same word are merged, so the check does not depend on whether a
    // word comes once or several times.
    lists[c.string].insert(ids, ids + n);
  }
  EXPECT_EQ(lists["smith"], (std::set<uint32_t>{1, 2, 4}));
  EXPECT_EQ(lists["smyth"], (std::set<uint32_t>{3}));

  TeraResult counted("smith", 150, 100, 255, nullptr);
  ASSERT_EQ(ix.multi.single_recall(&counted, Opt::SINGLE_COUNT_INFO, TeraEval::LEVENSHTEIN,
                                   TeraEval::MAXIMUM, 2, 100, nullptr),
            0);
  std::map<std::string, uint32_t> counts;
  // With SINGLE_COUNT_INFO the resolved value of a candidate whose lowest flag bit is set is the
  // number of its records, not an id. "smith" stands in records 1, 2 and 4, hence 3.
  for (const TeraCand& c : counted)
    if (c.flags & 1) counts[c.string] = c.get_resolved();
  EXPECT_EQ(counts["smith"], 3u);
  EXPECT_EQ(counts["smyth"], 1u);

  // Without fast lists the words come back as texts only.
  Index slow;
  // Built without kFastSingle, so there are no record lists to attach and get() must report 0 ids
  // for each word.
  ASSERT_EQ(slow.make({"john smith", "anna smyth"}, 0), 0);
  TeraResult texts("smith", 150, 100, 255, nullptr);
  ASSERT_EQ(slow.multi.single_recall(&texts, 0, TeraEval::LEVENSHTEIN, TeraEval::MAXIMUM, 2, 100,
                                     nullptr),
            0);
  std::set<std::string> words;
  for (const TeraCand& c : texts) {
    const uint32_t* ids;
    EXPECT_EQ(c.get(&ids), 0) << c.string;
    words.insert(c.string);
  }
  EXPECT_EQ(words, (std::set<std::string>{"smith", "smyth"}));
}

// With COMPLETE the last word's completions do not bring back, at a lower quality, a word that
// an earlier query word found better.
TEST(TeraMultiRecall, CompletionDropsAWordFoundBetterBefore) {
  // Uses scan_single and multi_resolve directly, since the matches of one query word can be read
  // from the graph's edges but no longer from a recall's final result.
  Index ix;
  ASSERT_EQ(ix.make({"smith jones", "smithers", "jonas"}, 0), 0);
  for (const bool complete : {false, true}) {
    const char* query = "smith smi";
    const int options = complete ? Opt::COMPLETE : 0;
    TeraScanGraph graph(TeraScanGraph::ORIGINAL_EDGES | TeraScanGraph::CHAR_POSITIONS, query, 100,
                        100, 255, -1);
    TeraSplitter::Result split(query, TeraSplitter::flags_from_options(options), ix.multi.map(),
                               nullptr, nullptr);
    // multi_resolve works on the edges that scan_single fills, so the two must run in this order
    // and with the same options.
    ASSERT_EQ(ix.multi.scan_single(&graph, &split, options, nullptr, 100, 2, 100), 0);
    ASSERT_EQ(ix.multi.multi_resolve(&graph, options, false, nullptr, nullptr), 0);
    std::set<std::string> last;
    // Node 1 to node 2 is the second query word, "smi". Without COMPLETE it reaches "smith" by two
    // edits but not "smithers", which needs five. With COMPLETE it is a prefix of both, and
    // "smith" is dropped because the first query word already found it exactly.
    for (const TeraScanGraph::Edge* e = graph.get_node(1)->edges; e; e = e->next)
      if (e->result && e->target == 2)
        for (const TeraCand& c : *e->result) last.insert(c.string);
    EXPECT_EQ(last.count("smith") > 0, !complete);  // only the completion drops it
    EXPECT_EQ(last.count("smithers") > 0, complete);
  }
}

// --- the recall oracle ---------------------------------------------------------------------

// The single-word matches of one query word by a plain scan of the dictionary: every word the
// index's own query object scores at the minimum or above (within `max_edit` edits for an
// automaton index), the last word completed as a prefix with COMPLETE.
std::map<uint32_t, int> plain_matches(const TeraMulti& m, const std::string& word, int min,
                                      bool last, int options, int max_edit) {
  const int sub = MultiRecallOption::sub_options(options);
  std::map<uint32_t, int> out;
  // Scores every dictionary word in one mode and merges the matches into `out`; it may run twice,
  // for the plain and the completed reading of the word.
  auto score = [&](int mode, int model) {
    // Exactly one of the two index kinds serves the query: where there is no edit index, the query
    // object comes from the automaton side. The reference adopts the new object and releases it.
    TeraQueryRef q = TeraQueryRef::adopt(
        m.edit() ? m.edit()->get_query(word.c_str(), static_cast<TeraEval::Mode>(mode),
                                       static_cast<TeraEval::Model>(model), sub, 100)
                 : TeraBidirectAuto::create_query(word.c_str(), mode, model, m.map(), sub));
    AceAttach arena;
    // Dictionary words are numbered from 1, so number 0 is left out.
    for (uint32_t w = 1; w < static_cast<uint32_t>(m.num_words()); ++w) {
      const char* text = m.get_line(w, &arena);
      // An automaton finds words by their number of edits, so a word that scores well enough but
      // lies further away is not a match. The distance is taken between the mapped forms, so
      // characters the map makes equal cost no edit.
      if (m.automaton() && mode == TeraEval::LEVENSHTEIN) {
        AceAttach t;
        const char* a = reinterpret_cast<const char*>(m.map()->convert(word.c_str(), true, &t));
        const char* b = reinterpret_cast<const char*>(m.map()->convert(text, true, &t));
        if (levenshtein(a, b) > max_edit) continue;
      }
      const int v = q->compare(text);
      // A word matched both by edits and as a completion keeps the better of its two qualities.
      if (v >= min) out[w] = std::max(out.count(w) ? out[w] : 0, v);
    }
  };
  score(TeraEval::LEVENSHTEIN, TeraEval::REDUNDANT);
  // Only the last query word can be unfinished, and the completion is scored here for edit indexes
  // alone.
  if (last && (options & Opt::COMPLETE) && m.edit()) score(TeraEval::PREFIX, TeraEval::SHORT);
  return out;
}

// Dictionary words of an edge's result with their qualities.
std::map<uint32_t, int> edge_words(const TeraScanGraph::Edge& e) {
  std::map<uint32_t, int> out;
  if (!e.result) return out;
  for (const TeraCandGroup& g : e.result->group_list())
    for (const TeraCand& c : g) {
      const uint32_t* ids;
      const int n = c.get(&ids);
      for (int i = 0; i < n && ids; ++i)
        out[ids[i]] = std::max(out[ids[i]], static_cast<int>(g.qual));
    }
  return out;
}

// Every record the reference evaluator scores from the matches, as (record number, quality).
// One-word runs take the plain scan's matches, which the index's scan must equal; runs of
// several words (the joined text against a dictionary word) are the edit and automaton
// indexes' own business and are taken from the index's scan.
multi_eval_test::Scored reference_recall(TeraMulti& m, const std::vector<std::string>& words,
                                         int options, int model, int min_quality, int single_min,
                                         int max_edit) {
  std::string query;
  for (const auto& w : words) query += (query.empty() ? "" : " ") + w;
  // The limit of 100000 candidates is far above the size of the test dictionaries, so no match is
  // cut off and the comparison with the plain scan can be exact.
  TeraScanGraph graph(TeraScanGraph::ORIGINAL_EDGES | TeraScanGraph::CHAR_POSITIONS, query.c_str(),
                      single_min, 100000, 255, -1);
  TeraSplitter::Result split(query.c_str(), TeraSplitter::flags_from_options(options), m.map(),
                             nullptr, nullptr);
  EXPECT_EQ(m.scan_single(&graph, &split, options, nullptr, single_min, max_edit, 100), 0);
  // Keyed by (first node, end node). The map's order matters below: for three words the run (2, 3)
  // of the last word comes after (0, 1), (0, 2), (1, 2) and (1, 3), so what the other runs found
  // is known by then.
  std::map<std::pair<int, int>, std::map<uint32_t, int>> runs;
  // Word i runs from node i to node i + 1, and there is one node more than words: of three words
  // the last has i = 2, and 2 + 2 equals the 4 nodes.
  for (int i = 0; i < graph.get_num_nodes(); ++i)
    for (const TeraScanGraph::Edge* e = graph.get_node(i)->edges; e; e = e->next)
      if (e->target > i + 1)
        runs[{i, e->target}] = edge_words(*e);
      else if (e->target == i + 1)
        EXPECT_EQ(edge_words(*e), plain_matches(m, words[static_cast<size_t>(i)], single_min,
                                                i + 2 == graph.get_num_nodes(), options, max_edit))
            << "word " << words[static_cast<size_t>(i)];
  // Every word gets its plain matches, even one for which the scan left no edge. A word that the
  // scan missed altogether is not compared in the loop above, but its records then show up as a
  // difference in the final result.
  for (size_t i = 0; i < words.size(); ++i)
    runs[{static_cast<int>(i), static_cast<int>(i + 1)}] =
        plain_matches(m, words[i], single_min, i + 1 == words.size(), options, max_edit);

  multi_eval_test::Scene scene;
  // Record numbers start at 1; the empty entry at 0 lets a number serve directly as the index into
  // `records` and `lengths`.
  scene.records.assign(1, "");
  scene.lengths.assign(1, 0);
  AceAttach arena;
  for (uint32_t n = 1; n < m.num_records(); ++n) {
    scene.records.push_back(m.get_multiword(n, &arena));
    scene.lengths.push_back(m.token_lengths()[n]);
  }
  scene.words = words;
  std::map<uint32_t, int> best_seen;
  for (const auto& [span, matches] : runs) {
    // True for the run of the last word alone. A compound that ends at the same node starts
    // earlier and is not completed.
    const bool last = span.first + 1 == static_cast<int>(words.size());
    multi_eval_test::EdgeSpec e;
    e.from = span.first;
    e.to = span.second;
    for (const auto& [w, q] : matches) {
      // A completion that another run found better before is dropped.
      const bool dropped =
          last && (options & Opt::COMPLETE) && best_seen.count(w) && q < best_seen[w];
      // Recorded for dropped matches too, which changes nothing, as a match is dropped just when
      // its quality is lower than the one already seen. An equal quality is kept.
      best_seen[w] = std::max(best_seen.count(w) ? best_seen[w] : 0, q);
      if (dropped) continue;
      const uint32_t* ids;
      const int n = m.word_records(w, false, &ids);
      // A word without records cannot support any record, so it is not handed to the evaluator.
      if (n <= 0) continue;
      multi_eval_test::Cand c;
      c.quality = q;
      c.text = m.get_line(w, &arena);
      // A list of the single number 0 is no record list but the mark of a frequent word, since no
      // record has the number 0. The candidate is then flagged and its list stays empty.
      c.frequent = n == 1 && ids[0] == 0;
      if (!c.frequent) c.list.assign(ids, ids + n);
      e.cands.push_back(c);
    }
    if (!e.cands.empty()) scene.edges.push_back(e);
  }
  auto q = scene.make_query(model, options);
  return multi_eval_test::reference_scores(scene, *q, false, min_quality, true);
}

// Random indexes and queries, compared record by record and quality by quality with the reference.
TEST(TeraMultiRecall, RecallMatchesThePlainReference) {
  std::mt19937 rng(9120);
  int found = 0;
  for (int round = 0; round < 48; ++round) {
    Index ix;
    std::vector<std::string> vocab;
    for (int i = 0; i < 12; ++i) {
      std::string w;
      const int len = 5 + rng() % 2;
      // Six letters and lengths of 5 or 6 keep the words close to each other, so one query word
      // often matches several dictionary words.
      for (int k = 0; k < len; ++k) w += static_cast<char>('a' + rng() % 6);
      vocab.push_back(w);
    }
    std::vector<std::string> texts;
    for (int r = 0; r < 80; ++r) {
      std::string t;
      const int k = 1 + rng() % 4;
      for (int i = 0; i < k; ++i) t += (i ? " " : "") + vocab[rng() % vocab.size()];
      texts.push_back(t);
    }
    // One round in four uses an automaton index. These rounds are odd, so they are built with
    // kUniquify as well; the edit index is tried both with and without it.
    const bool use_auto = round % 4 == 3;
    const int build = (round % 2 ? TeraMulti::kUniquify : 0) | TeraMulti::kMultiple;
    ASSERT_EQ(ix.make(texts, build, use_auto), 0) << ix.rep.all();
    for (int probe = 0; probe < 4; ++probe) {
      std::vector<std::string> words;
      const int k = 1 + rng() % 3;
      std::string query;
      for (int i = 0; i < k; ++i) {
        std::string w = vocab[rng() % vocab.size()];
        // The drawn letter can equal the old one, so some of these words stay correct. Erasing a
        // letter below leaves at least four of five, so a word never becomes empty.
        if (rng() % 2) w[rng() % w.size()] = static_cast<char>('a' + rng() % 6);
        if (rng() % 4 == 0) w.erase(rng() % w.size(), 1);
        words.push_back(w);
        query += (i ? " " : "") + w;
      }
      // DONT_RESOLVE leaves record numbers in the candidates, which is what the reference returns.
      // (round / 2) % 2 picks the rounds 2 and 3 of every four, and 3 is the automaton, so
      // COMPLETE is tried in rounds 2, 6, 10 and so on.
      const int options = Opt::DONT_RESOLVE | (probe % 2 ? Opt::NO_TEASER : 0) |
                          ((round / 2) % 2 && !use_auto ? Opt::COMPLETE : 0);
      const int models[] = {TeraEval::MAXIMUM, TeraEval::QUERY, TeraEval::REDUNDANT};
      const int model = models[(round + probe) % 3];
      const int min_quality = 150 + rng() % 60;
      // The floor the recall derives for itself when given -1, as in the call below: a minimum of
      // 170 admits single-word matches from 155. The reference must use the same one, or it would
      // combine other matches.
      const int single_min = min_quality - 15;
      TeraResult result(query.c_str(), min_quality, 100000, 255, nullptr);
      ASSERT_EQ(ix.multi.recall(&result, options, model, &ix.rep, -1, 1, 100, nullptr), 0)
          << ix.rep.all();
      multi_eval_test::Scored got;
      for (const TeraCandGroup& g : result.group_list())
        for (const TeraCand& c : g) {
          const uint32_t* ids;
          c.get(&ids);
          got.insert({ids[0], g.qual});
        }
      const auto want =
          reference_recall(ix.multi, words, options, model, min_quality, single_min, 1);
      found += !want.empty();
      // Both sets are ordered, so equal sets give equal strings, and a failure prints the two
      // lists in full.
      std::string a, b;
      for (const auto& [n, q] : got) a += "(" + std::to_string(n) + "," + std::to_string(q) + ")";
      for (const auto& [n, q] : want) b += "(" + std::to_string(n) + "," + std::to_string(q) + ")";
      ASSERT_EQ(a, b) << "round " << round << " query '" << query << "' auto " << use_auto
                      << " options " << options << " model " << model << " min " << min_quality;
    }
  }
  // Guards against a test that passes because nothing is ever found: of the 192 probes more than
  // 60 must have an answer.
  EXPECT_GT(found, 60);
}

// The single road: the plain single-word recall of the query, every matched word with the ids
// of the records whose keys hold it (a repeated word files its repeats under its alternative).
TEST(TeraMultiRecall, SingleRecallIsTheWordRecallWithItsRecordsListed) {
  std::mt19937 rng(9121);
  for (int round = 0; round < 20; ++round) {
    Index ix;
    std::vector<std::string> texts;
    // "anna" stands twice and so is drawn twice as often, which makes records with a repeated word
    // common.
    const char* vocab[] = {"anna", "anne", "hanna", "berg", "burg", "anna", "bergen"};
    for (int r = 0; r < 50; ++r) {
      std::string t;
      const int k = 1 + rng() % 3;
      for (int i = 0; i < k; ++i) t += (i ? " " : "") + std::string(vocab[rng() % 7]);
      texts.push_back(t);
    }
    ASSERT_EQ(ix.make(texts, TeraMulti::kFastSingle | TeraMulti::kMultiple), 0);
    const char alt = ix.multi.unmapped_char();
    std::map<std::string, std::set<uint32_t>> holders;
    for (size_t i = 0; i < texts.size(); ++i) {
      std::vector<std::string> keys;
      std::string w;
      std::istringstream in(texts[i]);
      while (in >> w) {
        while (std::find(keys.begin(), keys.end(), w) != keys.end()) w += alt;
        keys.push_back(w);
      }
      for (const auto& k : keys) holders[k].insert(static_cast<uint32_t>(i + 1));
    }
    const char* query = vocab[rng() % 7];
    TeraResult plain(query, 150, 1000, 255, nullptr);
    // DONT_RESOLVE is cleared so that the candidates give dictionary word numbers, which get_line
    // below turns into texts.
    ASSERT_EQ(ix.multi.edit()->recall(&plain, TeraEval::LEVENSHTEIN, TeraEval::MAXIMUM, 0, 0,
                                      Opt::sub_options(0) & ~TeraEval::DONT_RESOLVE, 100, nullptr),
              0);
    std::set<std::tuple<std::string, int, std::set<uint32_t>>> want, got;
    AceAttach arena;
    for (const TeraCandGroup& g : plain.group_list())
      for (const TeraCand& c : g) {
        const uint32_t* ids;
        const int n = c.get(&ids);
        for (int i = 0; i < n; ++i) {
          const std::string word = ix.multi.get_line(ids[i], &arena);
          want.insert({word, g.qual, holders[word]});
        }
      }
    TeraResult result(query, 150, 1000, 255, nullptr);
    ASSERT_EQ(ix.multi.single_recall(&result, 0, TeraEval::LEVENSHTEIN, TeraEval::MAXIMUM, 2, 100,
                                     nullptr),
              0);
    EXPECT_TRUE(result.flags & 0x10);
    for (const TeraCandGroup& g : result.group_list())
      for (const TeraCand& c : g) {
        const uint32_t* ids;
        const int n = c.get(&ids);
        got.insert({c.string, g.qual, std::set<uint32_t>(ids, ids + n)});
      }
    EXPECT_EQ(got, want) << query;
  }
}

// --- exact ---------------------------------------------------------------------------------

std::set<uint32_t> brute_exact(const Index& ix, const std::string& query) {
  MultiExactQuery q(query.c_str(), ix.multi.map());
  std::set<uint32_t> out;
  // Splits at blanks; several blanks in a row make no empty word.
  auto words = [](const std::string& t) {
    std::vector<std::string> w;
    size_t at = 0;
    while (at < t.size()) {
      size_t end = t.find(' ', at);
      if (end == std::string::npos) end = t.size();
      if (end > at) w.push_back(t.substr(at, end - at));
      at = end + 1;
    }
    return w;
  };
  // A record must have as many words as the query and also compare as equal, so equality under the
  // map is not enough by itself.
  const size_t count = words(query).size();
  // The stored texts: under UNIQUIFY a record keeps the first of the texts merged into it.
  AceAttach arena;
  for (size_t i = 0; i < ix.records.size(); ++i) {
    // An id without a stored text counts as an empty one, which has no words and so cannot match a
    // query that has some.
    const char* stored = ix.multi.show(static_cast<uint32_t>(i + 1), &arena);
    const std::string text = stored ? stored : "";
    if (words(text).size() == count && q.compare(text.c_str()) == 255)
      out.insert(static_cast<uint32_t>(i + 1));
  }
  return out;
}

TEST(TeraMultiRecall, ExactMatchesEveryRecordEqualUnderTheMap) {
  std::mt19937 rng(120);
  for (int round = 0; round < 30; ++round) {
    Index ix;
    std::vector<std::string> texts;
    const char* vocab[] = {"ab", "ba", "abc", "Ab", "c", "cab"};
    for (int i = 0; i < 40; ++i) {
      std::string t;
      const int n = 1 + rng() % 3;
      for (int k = 0; k < n; ++k) t += (k ? " " : "") + std::string(vocab[rng() % 6]);
      texts.push_back(t);
    }
    // The blank is a token here, so that equal texts under the map have equal words.
    ix.map = tera_test::phrase_map(true);
    // The kUniquify and automaton choices follow different cycles, 2 and 3 rounds, so all four
    // combinations occur.
    ASSERT_EQ(ix.make(texts, round % 2 ? TeraMulti::kUniquify : 0, round % 3 == 2), 0);
    for (int probe = 0; probe < 10; ++probe) {
      // Six probes ask for a stored text, which must be found; the other four ask for "ab ab",
      // which the records may or may not hold.
      std::string q = probe < 6 ? texts[rng() % texts.size()] : "ab ab";
      if (probe % 3 == 1) q += ".";  // no token: ignored by the map
      std::unique_ptr<TeraResult> r(ix.multi.exact(q.c_str(), 0, &ix.rep));
      ASSERT_NE(r, nullptr) << ix.rep.all();
      for (const auto& [id, quality] : answers(*r)) EXPECT_EQ(quality, 255);
      EXPECT_EQ(ids_of(answers(*r)), brute_exact(ix, q)) << q << " round " << round;
    }
  }
}

TEST(TeraMultiRecall, ExactPropagatesAFailedWordLookup) {
  Index ix;
  ASSERT_EQ(ix.make({"john smith"}, 0), 0);
  // An open group cannot be looked up: the failure must not read as "no such record".
  TeraResult* r = ix.multi.exact("john smi[th", 0, &ix.rep);
  EXPECT_EQ(r, nullptr);
  // The expectation above does not end the test, so a result returned against it is still freed;
  // deleting null does nothing.
  delete r;
}

TEST(TeraMultiRecall, ExactSkipsPartsWithoutTokens) {
  Index ix;
  ASSERT_EQ(ix.make({"john smith", "john |"}, 0), 0);
  // "|" maps to no token: it is not looked up, and the combination reads only the words that
  // were, whatever their number.
  for (const char* text : {"john |", "|", "| john smith"}) {
    std::unique_ptr<TeraResult> r(ix.multi.exact(text, 0, &ix.rep));
    ASSERT_NE(r, nullptr) << text << ix.rep.all();
  }
  std::unique_ptr<TeraResult> r(ix.multi.exact("john |", 0, &ix.rep));
  // Record 1 holds "john" too, but its "smith" has no counterpart in the query, so it must not
  // answer.
  EXPECT_EQ(ids_of(answers(*r)), (std::set<uint32_t>{2}));
}

// --- query objects ---------------------------------------------------------------------------

TEST(TeraMultiRecall, SingleQueryComparesGroupsJoinedByExtraSeparators) {
  Index ix;
  ASSERT_EQ(ix.make({"x ab-cd"}, 0, false, "-", 1), 0);
  // The index was built with "-" as an extra separator, so "ab-cd" is compared as one group. The
  // record's "ab-cd" matches it fully, while "ab cd", split by a blank, may not reach 255.
  TeraQueryRef q =
      TeraQueryRef::adopt(ix.multi.seval("ab-cd", 0, TeraEval::LEVENSHTEIN, TeraEval::MAXIMUM));
  EXPECT_EQ(q->compare("x ab-cd"), 255);
  EXPECT_LT(q->compare("x ab cd"), 255);
  // A query made from a null text equals the empty text alone.
  TeraQueryRef empty = TeraQueryRef::adopt(new SingleQuery(nullptr, &ix.multi));
  EXPECT_EQ(empty->compare(""), 255);
  EXPECT_EQ(empty->compare("x"), 0);
}

TEST(TeraMultiRecall, EvalChoosesTheQueryObject) {
  Index ix;
  ASSERT_EQ(ix.make({"john smith"}, 0), 0);
  // EXACT gives an object that tells equal from unequal: 255 for a text that differs only in case,
  // 0 for one with a single wrong letter. Without it the second object gives "jon" for "john" a
  // quality above 0.
  TeraQueryRef exact = TeraQueryRef::adopt(
      ix.multi.eval("John Smith", ix.multi.map(), ' ', Opt::EXACT, TeraEval::MAXIMUM));
  EXPECT_EQ(exact->compare("john smith"), 255);
  EXPECT_EQ(exact->compare("john smyth"), 0);
  TeraQueryRef multi =
      TeraQueryRef::adopt(ix.multi.eval("jon smith", ix.multi.map(), ' ', 0, TeraEval::MAXIMUM));
  EXPECT_GT(multi->compare(" john smith"), 0);
}

// --- detection -------------------------------------------------------------------------------

TEST(TeraMultiRecall, DetectionFindsTheRecordsInALongerText) {
  Index ix;
  ASSERT_EQ(ix.make({"john smith", "jane doe"}, TeraMulti::kFastSingle), 0);
  std::string text = "hello jon smith here";
  TeraScanGraph detect(0, text.c_str(), 150, 100, 255, 0);
  ASSERT_EQ(ix.multi.multi_detect(&detect, 0, TeraEval::MAXIMUM, &ix.rep, -1, 2, 100, nullptr), 0)
      << ix.rep.all();
  bool found = false;
  // The nodes lie between the words of "hello jon smith here", so the span from 1 to 3 is "jon
  // smith". Other spans may have results too; the test asks only that this one names record 1.
  for (int i = 0; i < detect.get_num_nodes(); ++i)
    for (const TeraScanGraph::Edge* e = detect.get_node(i)->edges; e; e = e->next)
      if (e->result && i == 1 && e->target == 3) found |= ids_of(answers(*e->result)).count(1) > 0;
  EXPECT_TRUE(found);

  TeraScanGraph single(TeraScanGraph::ORIGINAL_EDGES | TeraScanGraph::CHAR_POSITIONS, text.c_str(),
                       150, 100, 255, 0);
  ASSERT_EQ(ix.multi.single_detect(&single, 0, 2, 100, nullptr, &ix.rep), 0) << ix.rep.all();
  std::set<uint32_t> smith;
  // The edge from 2 to 3 is the word "smith" alone. With kFastSingle its result lists the records
  // that hold the word, here just record 1.
  for (const TeraScanGraph::Edge* e = single.get_node(2)->edges; e; e = e->next)
    if (e->result && e->target == 3) smith = ids_of(answers(*e->result));
  EXPECT_EQ(smith, (std::set<uint32_t>{1}));
}

// --- compound words --------------------------------------------------------------------------

TEST(TeraMultiRecall, DecomposedWordListsTheRecordsHoldingBothParts) {
  Index ix;
  ASSERT_EQ(ix.make({"abc def", "abc", "def", "abc xyz"}, TeraMulti::kFastSingle), 0);
  TeraResult result("abcdef", 200, 100, 255, nullptr);
  ASSERT_EQ(ix.multi.recall(&result, Opt::SINGLE | Opt::DECOMPOSE, TeraEval::MAXIMUM, &ix.rep, -1,
                            2, 100, nullptr),
            0)
      << ix.rep.all();
  std::map<std::string, std::set<uint32_t>> lists;
  // "abc" stands in records 1, 2 and 4 and "def" in 1 and 3. The candidate for the split word is
  // shown as "abc#def" and must list just the record common to both, which is 1.
  for (const TeraCand& c : result) {
    const uint32_t* ids;
    const int n = c.get(&ids);
    lists[c.string].insert(ids, ids + n);
  }
  ASSERT_TRUE(lists.count("abc#def")) << ix.rep.all();
  EXPECT_EQ(lists["abc#def"], (std::set<uint32_t>{1}));
}

// --- duplicate slots -------------------------------------------------------------------------

TEST(TeraMultiRecall, AWordFoundByTwoQueryWordsGetsADuplicateSlot) {
  // "smith" and "smyth" are one edit apart, so each of the two query words finds both dictionary
  // words, while "jones" is found by its own query word alone.
  Index ix;
  ASSERT_EQ(ix.make({"smith jones", "smyth"}, 0), 0);
  const char* query = "smith smyth jones";
  TeraScanGraph graph(TeraScanGraph::ORIGINAL_EDGES | TeraScanGraph::CHAR_POSITIONS, query, 150,
                      100, 255, -1);
  TeraSplitter::Result split(query, TeraSplitter::flags_from_options(0), ix.multi.map(), nullptr,
                             nullptr);
  ASSERT_EQ(ix.multi.scan_single(&graph, &split, 0, nullptr, 150, 2, 100), 0);
  DupRemoval dups;
  // The table is filled here from the edges the scan left; a word found by a single query word
  // gets no entry, and its lookup returns null.
  ASSERT_EQ(ix.multi.multi_resolve(&graph, 0, false, &dups, nullptr), 0);
  EXPECT_NE(dups.get_dedup_id_ptr("smith", 5), nullptr);  // found by "smith" and "smyth"
  EXPECT_EQ(dups.get_dedup_id_ptr("jones", 5), nullptr);  // found once
}

}  // namespace

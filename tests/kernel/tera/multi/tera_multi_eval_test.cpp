/*
 * Checks a multi-word search evaluator against slower or hand-worked answers. Most tests fill a
 * Scene with query words, records and per-row hit lists, let run() sweep it, and compare the
 * record and quality pairs that come back with reference scores or with arithmetic written out in
 * the test. Others call the minimum-weight, interval, query-weight and event-order helpers
 * directly, since an error there would show up in a sweep just as a lost or misordered record. One
 * test builds a real index on disk and compares the sweep with rescoring its texts. The last tests
 * cover MultiQuery and DupRemoval, on which the sweep relies. Random inputs use fixed seeds, so a
 * failing round can be repeated.
 */
#include "kernel/tera/multi/tera_multi_eval.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "kernel/ace/ace_idmap.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/ace/ace_tracer.h"
#include "kernel/tera/measure/tera_word.h"
#include "kernel/tera/multi/tera_multi.h"
#include "testing/capture_reporter.h"
#include "testing/multi_eval_fixture.h"
#include "testing/quiet_reporter.h"
#include "testing/temp_dir.h"

namespace {

using multi_eval_test::Cand;
using multi_eval_test::EdgeSpec;
using multi_eval_test::Scene;
using multi_eval_test::Scored;

// Sets a trace switch for the life of a scope.
class TraceSwitch {
 public:
  // Keeps the pointer, not a copy of the text, because the destructor needs the name again; pass a
  // literal or a string that outlives the scope.
  TraceSwitch(const char* name, int level) : name_(name) { AceTracer::set(name, level); }
  // Resets to 0 rather than to the level found on entry, so nesting two switches of one name turns
  // the trace off when the inner one ends.
  ~TraceSwitch() { AceTracer::set(name_, 0); }

 private:
  const char* name_;
};

// Plain copies of what a sweep produced. The evaluator, graph and query of run() are gone by the
// time a test looks at these values.
struct Outcome {
  Scored scores;
  int64_t events = 0, intervals = 0, interval_records = 0;
  int iterators = 0;
  int floor0 = 0;
};

// Builds a fresh query, graph and evaluator per call, so one Scene can be run several times with
// different settings, or extended between runs. A trace switch that affects the query must still
// be set here, because the query is made anew. The failure check is EXPECT, as gtest's ASSERT
// macros cannot be used in a function that returns a value.
Outcome run(const Scene& s, int model, int min_quality, bool reevaluate, bool dups,
            AceReporter* reporter = nullptr) {
  auto query = s.make_query(model);
  auto graph = s.graph();
  DupRemoval dup;
  // Words must be registered before the evaluator gets the table; without dups it gets a null
  // pointer, and rows that matched the same record word all count.
  if (dups) s.register_dups(&dup);
  auto words = s.word_ptrs();
  TeraMultiEval eval(graph.get(), query.get(), words.data(), s.lengths.data(), s.count(),
                     s.max_line(), s.text_fn(), reevaluate, dups ? &dup : nullptr);
  TeraResult result(s.query().c_str(), min_quality, 1000000, 255, nullptr);
  EXPECT_EQ(eval.evaluate(&result, reporter), 0);
  Outcome r;
  r.scores = multi_eval_test::scores_of(result);
  r.events = eval.num_events;
  r.intervals = eval.num_intervals;
  r.interval_records = eval.num_interval_records;
  r.iterators = eval.num_iterators;
  r.floor0 = eval.floor(0);
  return r;
}

// Turns the pairs into one string such as (1,220)(2,220), so a failed comparison prints both lists
// in readable form.
std::string describe(const Scored& s) {
  std::string out;
  for (const auto& [n, q] : s) out += "(" + std::to_string(n) + "," + std::to_string(q) + ")";
  return out;
}

// The sweep returns exactly what scoring every record one by one gives, whatever the lists,
// floors, aliases, duplicate words, re-evaluation and model.
TEST(TeraMultiEval, SweepMatchesEveryRecordScoredAlone) {
  const int models[] = {
      TeraEval::QUERY,   TeraEval::SHORT,     TeraEval::EM_QUERY, TeraEval::MEAN,
      TeraEval::LONG,    TeraEval::ENTRY,     TeraEval::UNION,    TeraEval::MAXIMUM,
      TeraEval::MINIMUM, TeraEval::PRODUCT,   TeraEval::GEO,      TeraEval::ERROR,
      TeraEval::RAW,     TeraEval::REDUNDANT, TeraEval::PARTIAL,  TeraEval::EM_ENTRY};
  std::mt19937 rng(80);
  // Counts rounds with at least one expected record. Two empty lists compare equal, so without the
  // check after the loop the test could pass having compared nothing.
  int nonempty = 0;
  for (int round = 0; round < 240; ++round) {
    Scene s;
    multi_eval_test::random_scene(rng, &s, 1 + rng() % 7, 60 + rng() % 120);
    // With 240 rounds and 16 models each model gets 15 rounds, and since 3 does not divide 16,
    // five of those use re-evaluation. Changing the round count or the list shifts this mix.
    const int model = models[round % std::size(models)];
    const bool reevaluate = round % 3 == 1;
    const bool dups = round % 2 == 0;
    const int min_quality = 60 + rng() % 190;
    auto query = s.make_query(model);
    // The reference must get the same model, floor, re-evaluation and duplicate settings as the
    // sweep; a setting passed to one side alone would show up as a false mismatch.
    const Scored want = multi_eval_test::reference_scores(s, *query, reevaluate, min_quality, dups);
    const Outcome got = run(s, model, min_quality, reevaluate, dups);
    nonempty += !want.empty();
    ASSERT_EQ(describe(got.scores), describe(want))
        << "round " << round << " model " << model << " min " << min_quality << " reeval "
        << reevaluate << " dups " << dups;
  }
  EXPECT_GT(nonempty, 100);
}

TEST(TeraMultiEval, SpecialWordsEvaluationSweepsLikeTheReference) {
  // Has to be set before make_query and stay set through run(), which makes a second query of its
  // own; otherwise reference and sweep would use different models.
  TraceSwitch special("SPECIAL_WORDS_EVAL", 1);
  std::mt19937 rng(22);
  for (int round = 0; round < 30; ++round) {
    Scene s;
    multi_eval_test::random_scene(rng, &s, 1 + rng() % 5, 80);
    auto query = s.make_query(TeraEval::MAXIMUM);
    ASSERT_EQ(query->model, MultiQuery::kSpecialModel);
    const Scored want = multi_eval_test::reference_scores(s, *query, false, 100, true);
    ASSERT_EQ(describe(run(s, TeraEval::MAXIMUM, 100, false, true).scores), describe(want))
        << round;
  }
}

// --- Minimum weights -----------------------------------------------------------------------

// No record length may be cut whose quality sum could still reach the minimum: the table
// value never exceeds the smallest e with f(Q, e, L) >= m, checked over every e below it.
TEST(TeraMultiEval, MinimumWeightNeverExceedsTheTrueMinimum) {
  std::vector<int> models;
  for (int m = 0; m < TeraEval::kNumModels; ++m) models.push_back(m);
  models.push_back(MultiQuery::kSpecialModel);
  std::mt19937 rng(23);
  for (int model : models) {
    // The special model lies outside the range that the loop over kNumModels covers, so its
    // scoring function is named directly instead of being looked up.
    TeraEval::ModelFunc f = model == MultiQuery::kSpecialModel
                                ? eval_fine_words_detect
                                : TeraEval::fine_model_func(TeraEval::get_model_func(model, 0));
    for (int round = 0; round < 160; ++round) {
      // Rounds 0, 40, 80 and 120 use long texts. There q can reach 255 * 2500, too many sums to
      // try one by one for each model.
      const bool big = round % 40 == 0;
      const int64_t q = 255 * int64_t(1 + rng() % (big ? 2500 : 30));
      const int64_t l = 255 * int64_t(1 + rng() % (big ? 65535 : 40));
      const int m = round % 16 == 0 ? 255 : 1 + rng() % 255;
      const int64_t table = TeraMultiEval::get_minimum_weight(model, f, q, l, m);
      // A table value above q, as for an unreachable minimum, is cut to q + 1, so the loops then
      // cover each sum from 0 to the complete match q.
      const int64_t upto = std::min<int64_t>(table, q + 1);
      // For long texts just the 3000 sums below the table value are tried, the place where an
      // off-by-one or rounding error would show first. The check is one-sided: a value too low
      // merely lets more intervals through to scoring, while one too high would lose records.
      for (int64_t e = std::max<int64_t>(upto - 3000, 0); e < upto; ++e)
        ASSERT_LT(f(static_cast<int>(q), static_cast<int>(e), static_cast<int>(l)), m)
            << "model " << model << " Q " << q << " L " << l << " m " << m << " table " << table
            << " e " << e;
      // Short queries have q of at most 7650, cheap enough to try each sum from 0.
      if (!big) {
        for (int64_t e = 0; e < upto; ++e)
          ASSERT_LT(f(static_cast<int>(q), static_cast<int>(e), static_cast<int>(l)), m)
              << "model " << model << " Q " << q << " L " << l << " m " << m << " e " << e;
      }
    }
  }
}

// The closed-form rows are tight (at most one below the true minimum) even where the products
// leave 32 bits: long queries against long records.
TEST(TeraMultiEval, MinimumWeightRowsStayExactForLongTexts) {
  const int exact[] = {TeraEval::QUERY,   TeraEval::EM_QUERY, TeraEval::MEAN,    TeraEval::EM_ENTRY,
                       TeraEval::ENTRY,   TeraEval::UNION,    TeraEval::MAXIMUM, TeraEval::MINIMUM,
                       TeraEval::PRODUCT, TeraEval::ERROR,    TeraEval::RAW};
  std::mt19937 rng(64);
  for (int model : exact) {
    TeraEval::ModelFunc f = TeraEval::fine_model_func(TeraEval::get_model_func(model, 0));
    for (int round = 0; round < 40; ++round) {
      // Even the smallest pair, 127500 and 255000, multiplies to about 32.5 billion, beyond 32
      // bits, so each round exercises the wide arithmetic.
      const int64_t q = 255 * int64_t(500 + rng() % 2000);
      const int64_t l = 255 * int64_t(1000 + rng() % 64000);
      const int m = 1 + rng() % 255;
      const int64_t table = TeraMultiEval::get_minimum_weight(model, f, q, l, m);
      ASSERT_GE(table, 0) << model;
      // The smallest reaching quality sum lies at table or table + 1 (or nowhere up to Q).
      int64_t truth = -1;
      // Stops at q because no match can weigh more than the whole query. With table equal to q a
      // single sum is left to try.
      for (int64_t e = std::max<int64_t>(table, 0); e <= std::min(table + 1, q); ++e)
        if (f(static_cast<int>(q), static_cast<int>(e), static_cast<int>(l)) >= m) {
          truth = e;
          break;
        }
      // Neither candidate reached m, so the minimum has to be out of reach altogether: if the
      // complete match q scored m or more, the true minimum would lie above table + 1 and the row
      // would not be tight.
      if (truth < 0) {
        EXPECT_LT(f(static_cast<int>(q), static_cast<int>(q), static_cast<int>(l)), m)
            << "model " << model << " Q " << q << " L " << l << " m " << m << " table " << table;
      }
    }
  }
}

TEST(TeraMultiEval, UnreachableMinimumLetsNoIntervalSurvive) {
  // SHORT against a record far longer than the query: even a complete match stays below 250.
  TeraEval::ModelFunc f = TeraEval::fine_model_func(TeraEval::get_model_func(TeraEval::SHORT, 0));
  EXPECT_EQ(TeraMultiEval::get_minimum_weight(TeraEval::SHORT, f, 3 * 255, 40 * 255, 250),
            TeraMultiEval::kUnreachable);
  // The record holds 43 letters against a query of 3, the same kind of mismatch as in the direct
  // call above. All five records contain the word with quality 255, so the minimum alone decides
  // whether they come back.
  Scene s;
  s.words = {"abc"};
  for (int i = 0; i < 5; ++i) s.add_record("abc bbbbbbbbbb cccccccccc dddddddddd eeeeeeeeee");
  s.edges.push_back({0, 1, 0, {{255, "abc", {1, 2, 3, 4, 5}}}});
  const Outcome r = run(s, TeraEval::SHORT, 250, false, false);
  EXPECT_EQ(r.intervals, 0);
  EXPECT_TRUE(r.scores.empty());
  // At a reachable minimum the same records come back.
  EXPECT_EQ(run(s, TeraEval::SHORT, 200, false, false).scores.size(), 5u);
}

// A quality sum just at a rounding boundary is trimmed exactly where scoring turns it away:
// (x + 2047) >> 12 in both places.
TEST(TeraMultiEval, TrimmingRoundsLikeScoring) {
  Scene s;
  s.words = {"abc"};
  s.add_record("abc");
  s.edges.push_back({0, 1, 0, {{255, "abc", {1}}}});
  auto query = s.make_query(TeraEval::QUERY);
  auto graph = s.graph();
  auto words = s.word_ptrs();
  TeraMultiEval eval(graph.get(), query.get(), words.data(), s.lengths.data(), s.count(),
                     s.max_line(), s.text_fn(), false, nullptr);
  TeraResult result("abc", 200, 10, 255, nullptr);
  // The evaluator learns the minimum of 200 through the result passed here, so this must run
  // before accept_interval is asked about single weights.
  ASSERT_EQ(eval.evaluate(&result, nullptr), 0);
  // QUERY: quality = 255 t / 765, so 200 needs t >= 600 (min weight 600).
  for (int64_t a : {599, 600}) {
    // The offsets straddle the rounding step. For 599, offset 2048 gives (x + 2047) >> 12 = 599
    // and quality 199, which is turned away, while 2049 gives 600 and quality 200, which is kept.
    // For 600 all four offsets are kept.
    for (int low : {2046, 2047, 2048, 2049}) {
      const int64_t x = a * 4096 + low;  // quality sum a, a + 1 at 2049 (a + 1 from 2048 when
                                         // rounded with 2048)
      uint32_t from = 1, to = 2;
      // The bounds are passed by pointer, so they are set anew for each weight. The range is
      // half-open: 1 to 2 is the one record 1.
      const bool kept = eval.accept_interval(&from, &to, static_cast<int32_t>(x), 1);
      const int sum = static_cast<int>((x + 2047) >> 12);
      EXPECT_EQ(kept, 255 * sum / 765 >= 200) << a << " " << low;
    }
  }
}

// The weight covers the whole span from the lowest to the highest usable mask bit, gaps included.
// Mask 0b1010 has no bit for row 2, yet the weight counts 3 + 1 + 4.
TEST(TeraMultiEval, QueryWeightOfAMask) {
  Scene s;
  s.words = {"ab", "cde", "f", "ghij"};
  auto query = s.make_query(TeraEval::QUERY);
  auto graph = s.graph();
  TeraMultiEval eval(graph.get(), query.get(), nullptr, s.lengths.data(), s.count(), s.max_line(),
                     s.text_fn(), false, nullptr);
  struct Case {
    uint64_t mask;
    int last_row, offset, first, end, weight;
  };
  // The word weights are 2, 3, 1 and 4. A last row of 2 drops bit 3, so 0b1010 shrinks to row 1
  // alone. An offset of 1 moves the weights but not the reported bounds: 0b0110 still gives 1 and
  // 3, yet weighs rows 2 and 3, 1 + 4. With no usable bit the weight and the end are 0.
  const Case cases[] = {
      {0b1, 3, 0, 0, 1, 255 * 2},    {0b1010, 3, 0, 1, 4, 255 * (3 + 1 + 4)},
      {0b1010, 2, 0, 1, 2, 255 * 3}, {0b0110, 3, 1, 1, 3, 255 * (1 + 4)},
      {0b1000, 2, 0, 3, 0, 0},       {0, 3, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    // Starting at -1 shows that both outputs are written even when the expected value is 0.
    int first = -1, end = -1;
    EXPECT_EQ(eval.get_query_weight(c.mask, c.last_row, c.offset, &first, &end), c.weight)
        << c.mask;
    EXPECT_EQ(first, c.first) << c.mask;
    EXPECT_EQ(end, c.end) << c.mask;
  }
}

// --- Edge cases ------------------------------------------------------------------------------

TEST(TeraMultiEval, LongQueryIsCutTo64WordsWithOneWarning) {
  Scene s;
  for (int i = 0; i < 70; ++i) s.words.push_back("ab");
  s.add_record("ab");
  s.edges.push_back({66, 67, 0, {{250, "ab", {1}}}});  // beyond the cut: no iterator
  CaptureReporter rep;
  Outcome r = run(s, TeraEval::QUERY, 1, false, false, &rep);
  EXPECT_EQ(r.iterators, 0);
  EXPECT_TRUE(r.scores.empty());
  int warnings = 0;
  // Counts matching lines instead of stopping at the first, so a warning repeated per row or per
  // record would fail the test.
  for (const auto& l : rep.lines)
    if (l.text.find("Query is too long for words method. Cutting off at 64 words. Use "
                    "detectors to handle longer queries.") != std::string::npos)
      ++warnings;
  EXPECT_EQ(warnings, 1);
  // Row 63 is the last one evaluated.
  s.edges.push_back({63, 64, 0, {{250, "ab", {1}}}});
  // Drops the first run's lines; the second run reports into the same object.
  rep.clear();
  r = run(s, TeraEval::QUERY, 1, false, false, &rep);
  // The edge at row 66 is still in the scene but makes no iterator. The quality is 500 / 140, cut
  // to 3: the divisor keeps the weight of all 70 words although the sweep stops after 64.
  EXPECT_EQ(r.iterators, 1);
  // 64 rows of weight 2, one matched at 250, of a query of 70 words.
  EXPECT_EQ(r.scores, (Scored{{1, 250 * 2 * 255 / (140 * 255)}}));
}

// A frequent word is not swept through its hits. Its quality becomes the floor of its row and is
// credited to each record found through another word, here also to record 2, which lacks the word.
TEST(TeraMultiEval, SkipWordMakesNoIteratorButLiftsEveryRecordByItsFloor) {
  Scene s;
  s.words = {"the", "abc"};
  s.add_record("the abc");
  s.add_record("abc");
  EdgeSpec skip{0, 1, 0, {}};
  Cand freq;
  freq.frequent = true;
  freq.quality = 200;
  freq.text = "the";
  skip.cands.push_back(freq);
  Cand marker{230, "the", {0}};  // the skip word's lone range marker: no record
  skip.cands.push_back(marker);
  s.edges.push_back(skip);
  s.edges.push_back({1, 2, 0, {{240, "abc", {1, 2}}}});
  const Outcome r = run(s, TeraEval::QUERY, 1, false, false);
  EXPECT_EQ(r.iterators, 1);
  EXPECT_EQ(r.floor0, 200);
  // (600 + 720) * 255 / 1530 = 220 for both records.
  const int q = 255 * (200 * 3 + 240 * 3) / (6 * 255);
  EXPECT_EQ(r.scores, (Scored{{1, q}, {2, q}}));
}

// Each case lets the later keys favour the other iterator, so a comparison in the wrong order
// fails. In the second case the first iterator has the better quality, weight and row, yet the end
// event goes first.
TEST(TeraMultiEval, EventsAtOneRecordOrderEndsThenQualityThenWeight) {
  // The empty braces zero the fields not set below, so before() never reads an indeterminate
  // value.
  auto it = [](uint32_t id, int at_end, int quality, int weight, int row) {
    TeraMultiIterator i{};
    i.next_id = id;
    i.at_end = at_end;
    i.quality = quality;
    i.weight = weight;
    i.row = row;
    return i;
  };
  struct Case {
    TeraMultiIterator a, b;
    bool a_first;
  };
  const Case cases[] = {
      {it(5, 0, 200, 10, 0), it(6, 1, 250, 99, 0), true},  // smaller id
      {it(5, 0, 250, 10, 0), it(5, 1, 100, 1, 3), false},  // end events first
      {it(5, 0, 250, 10, 3), it(5, 0, 200, 99, 0), true},  // then higher quality
      {it(5, 0, 200, 50, 3), it(5, 0, 200, 40, 0), true},  // then heavier weight
      {it(5, 0, 200, 50, 1), it(5, 0, 200, 50, 2), true},  // then lower row
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TeraMultiIterator::before(&c.a, &c.b), c.a_first);
    // Asking the other way round as well makes sure that two different events never both claim to
    // come first, which a heap or sort needs.
    EXPECT_EQ(TeraMultiIterator::before(&c.b, &c.a), !c.a_first);
  }
}

TEST(TeraMultiEval, RangeListWithoutSlotIsOneIntervalFromTwoEvents) {
  Scene s;
  s.words = {"abc"};
  for (int i = 1; i < 30; ++i) s.add_record("abc");
  // A 0 in a hit list announces a range: the next two numbers are its start and its exclusive end.
  // So 0, 10, 20 stands for records 10 to 19, handled by one opening and one closing event instead
  // of ten single hits.
  s.edges.push_back({0, 1, 0, {{255, "abc", {0, 10, 20}}}});
  const Outcome r = run(s, TeraEval::QUERY, 1, false, false);
  EXPECT_EQ(r.events, 2);
  EXPECT_EQ(r.intervals, 1);
  EXPECT_EQ(r.interval_records, 10);
  Scored want;
  for (uint32_t n = 10; n < 20; ++n) want.insert({n, 255});
  EXPECT_EQ(r.scores, want);
}

// An id beyond the index ends its own list only: a range still open (as the empty word's
// 0, 1, -1 is) is closed at the record count and its records are scored.
TEST(TeraMultiEval, IdsBeyondTheIndexEndOnlyTheirOwnList) {
  Scene s;
  s.words = {"abc", "abd"};
  for (int i = 1; i <= 10; ++i) s.add_record("abc abd");
  // 50 lies beyond the ten records and ends this list, but the hit on record 3 before it must
  // still be scored, at 255 * 750 / 1530 = 125.
  s.edges.push_back({0, 1, 0, {{250, "abc", {3, 50}}}});
  // The range opened at 5 has an end far beyond the index, so it runs through record 10; these
  // records score 120.
  s.edges.push_back({1, 2, 0, {{240, "abd", {0, 5, 0xFFFFFFFFu}}}});
  Scored want{{3, 255 * 250 * 3 / (6 * 255)}};
  for (uint32_t n = 5; n <= 10; ++n) want.insert({n, 255 * 240 * 3 / (6 * 255)});
  EXPECT_EQ(describe(run(s, TeraEval::QUERY, 1, false, false).scores), describe(want));
}

// Sixty-four rows of long words matched at 255 weigh more than 32 bits hold: the interval
// weight is 64-bit and such a record still scores 255.
TEST(TeraMultiEval, HeavyIntervalsKeepTheirWeight) {
  // The quality sum is 64 * 127 * 255 = 2072640, and with the 12 fraction bits an interval weight
  // carries it becomes 8489533440, about twice what 32 unsigned bits hold. All 64 rows count the
  // record's one word because duplicates are not removed.
  Scene s;
  const std::string word(127, 'a');  // the longest word a query holds
  for (int i = 0; i < 64; ++i) s.words.push_back(word);
  s.add_record(word);
  for (int i = 0; i < 64; ++i) s.edges.push_back({i, i + 1, 0, {{255, word, {1}}}});
  EXPECT_EQ(run(s, TeraEval::QUERY, 1, false, false).scores, (Scored{{1, 255}}));
}

TEST(TeraMultiEval, NonPositiveEffectiveLengthFallsBackToHalfTheLowBits) {
  Scene s;
  s.words = {"abcdefgh"};
  s.add_record("ab");  // two tokens
  // The alias stands for a word seven bytes shorter: correction -7, E = 2 - 7.
  s.edges.push_back({0, 1, 0, {{255, "abcdefgh|a", {1}}}});
  const Outcome r = run(s, TeraEval::ENTRY, 1, false, false);
  // An interval weight is the quality sum times 4096 plus the summed length correction. Adding
  // 2047 before the shift keeps the sum intact for corrections from -2047 to 2048 and leaves the
  // correction readable in the low 12 bits.
  const int64_t x = int64_t{255} * 8 * 4096 - 7;
  const int k = static_cast<int>((x + 2047) & 0xFFF);
  ASSERT_EQ(k, 2040);
  // The effective length 2 - 7 is negative and cannot be a divisor. From the low bits 2040 comes
  // (2047 - 2040) / 2 = 3 instead.
  const int e = (2047 - k) / 2;
  const int sum = static_cast<int>((x + 2047) >> 12);
  int v = 255 * sum / (e * 255);
  // 255 * 2040 / 765 = 680 is far over the scale and becomes 254, not 255, so an overshoot cannot
  // pass for a complete match.
  v = v >= 256 ? 254 : v;
  EXPECT_EQ(r.scores, (Scored{{1, v}}));
}

// A computed 255 is lowered to 254 when the effective text length, here 2, differs from the query
// weight, here 4. The cap belongs to the evaluator: the model function itself still returns 255,
// as the last check shows.
TEST(TeraMultiEval, UnionKeeps255OnlyForTheQueryLength) {
  Scene s;
  s.words = {"abc", "d"};  // W = 4
  s.add_record("abc");
  // Alias one byte shorter: E = 2, and 255 * 765 / (1020 + 510 - 765) is exactly 255.
  s.edges.push_back({0, 1, 0, {{255, "abc|ab", {1}}}});
  EXPECT_EQ(run(s, TeraEval::UNION, 1, false, false).scores, (Scored{{1, 254}}));
  // The same 255 outside UNION .. REDUNDANT stays.
  EXPECT_EQ(TeraEval::fine_model_func(TeraEval::get_model_func(TeraEval::UNION, 0))(1020, 765, 510),
            255);
}

TEST(TeraMultiEval, SpecialWordsEvaluationUsesModel22) {
  Scene s;
  s.words = {"abc"};
  {
    // The inner block ends the switch before the next query is made, which shows that the model is
    // chosen when a query is created, not fixed once per process.
    TraceSwitch special("SPECIAL_WORDS_EVAL", 1);
    auto q = s.make_query(TeraEval::SHORT);
    EXPECT_EQ(q->model, 22);
    EXPECT_EQ(q->record_func, &eval_fine_words_detect);
  }
  EXPECT_EQ(s.make_query(TeraEval::SHORT)->model, TeraEval::SHORT);
  struct Case {
    int q, m, e, want;
  };
  // Works in the same order as the function under test: m * 255 / q is an integer division, and
  // just the final product is cut to int. For q 765 and m 510 that factor is 170, scaled by the
  // root of the reduced lengths 3 over 6.
  auto expect = [](int q, int m, int e) {
    const double ratio = static_cast<double>(TeraEval::strong_reduction(q / 255)) /
                         TeraEval::strong_reduction(e / 255);
    return static_cast<int>(std::sqrt(ratio) * (m * 255 / q));
  };
  // An empty query and an empty text give 0. So does e = 100, because 100 / 255 is already 0 as a
  // whole length, which would otherwise end up as a divisor.
  const Case cases[] = {{0, 10, 10, 0},
                        {765, 765, 0, 0},
                        {765, 765, 100, 0},
                        {765, 765, 765, 255},
                        {765, 510, 1530, expect(765, 510, 1530)},
                        {2550, 2550, 765, expect(2550, 2550, 765)}};
  for (const Case& c : cases) EXPECT_EQ(eval_fine_words_detect(c.q, c.m, c.e), c.want) << c.e;
}

TEST(TeraMultiEval, OneMatchedWordCountsOnceThroughItsSlot) {
  Scene s;
  s.words = {"abc", "abd"};
  s.add_record("abc");
  // Both query words matched the record's one word "abc".
  s.edges.push_back({0, 1, 0, {{250, "abc", {1}}}});
  s.edges.push_back({1, 2, 0, {{240, "abc", {1}}}});
  // The slot keeps the better of the two matches: 255 * 750 / 1530 = 125, where the weaker one
  // would give 120. Without duplicate removal both count and the record reaches 245.
  const int once = 255 * (250 * 3) / (6 * 255);
  const int twice = 255 * (250 * 3 + 240 * 3) / (6 * 255);
  EXPECT_EQ(run(s, TeraEval::QUERY, 1, false, true).scores, (Scored{{1, once}}));
  EXPECT_EQ(run(s, TeraEval::QUERY, 1, false, false).scores, (Scored{{1, twice}}));
}

TEST(TeraMultiEval, ReevaluationScoresTheMissingWordsInTheText) {
  Scene s;
  s.words = {"abc", "dex"};
  s.add_record("abc dee");
  s.edges.push_back({0, 1, 0, {{255, "abc", {1}}}});
  auto query = s.make_query(TeraEval::QUERY);
  // The expected gain comes from match_single itself, so this test checks that the sweep adds it,
  // not how it is computed. Record ids start at 1, hence records[1] for the first record.
  const int extra = query->match_single(1, s.records[1].c_str(), 0, s.lengths[1]);
  // If the near match of dex in the text brought nothing, the runs with and without re-evaluation
  // would agree and the test would show nothing.
  EXPECT_GT(extra, 0);
  const int want = 255 * (255 * 3 + extra) / (6 * 255);
  EXPECT_EQ(run(s, TeraEval::QUERY, 1, true, false).scores, (Scored{{1, want}}));
  // Without re-evaluation the missing word counts nothing, and a minimum only re-evaluation
  // reaches is not cut before the text is read.
  EXPECT_EQ(run(s, TeraEval::QUERY, 1, false, false).scores, (Scored{{1, 127}}));
  EXPECT_EQ(run(s, TeraEval::QUERY, want, true, false).scores, (Scored{{1, want}}));
}

// On a built index, through its hit lists, token lengths and string hook: every record holding
// a query word comes back, re-evaluated, with the quality that rescoring its text with the
// query gives.
TEST(TeraMultiEval, EvaluatesABuiltIndexLikeRescoringEachRecord) {
  TempDir dir;
  auto map = tera_test::letters_map();
  std::mt19937 rng(9);
  const char* vocab[] = {"hans", "maier", "koeln", "bonn", "anna", "berg", "weg", "platz"};
  {
    // The block closes the stream, and so flushes the file, before index.make reads it.
    std::ofstream in(dir.file("in.txt"), std::ios::binary);
    for (int i = 1; i <= 400; ++i) {
      in << std::hex << i << "\t";
      const int n = 1 + rng() % 4;
      for (int w = 0; w < n; ++w) in << (w ? " " : "") << vocab[rng() % 8];
      in << "\n";
    }
  }
  TeraMulti index(map.get(), ' ', nullptr, false);
  ASSERT_EQ(index.make(dir.file("in.txt").c_str(), nullptr, ' ', 0, 0,
                       TeraMulti::kMakeInfo | TeraMulti::kOptimizeHits, nullptr, 0, 50, 0, nullptr,
                       nullptr, nullptr, AceReporter::null()),
            0);
  const std::vector<std::string> words = {"maier", "bonn", "platz"};
  std::string text = "maier bonn platz";
  TeraScanGraph graph(0, text.c_str(), 128, 1000000, 255, 0);
  graph.init(4);
  AceAttach arena;
  // Finds each query word's id by comparing texts over the whole vocabulary, then gives the graph
  // that word's hit list at quality 255. Ids start at 1. A word missing from the index would
  // simply get no edge.
  for (int i = 0; i < 3; ++i)
    for (int32_t id = 1; id < index.num_words(); ++id)
      if (words[i] == TeraMulti::get_line_static(&index, static_cast<uint32_t>(id), &arena)) {
        const uint32_t* ids;
        const int n = index.hit_lists()->get_array(static_cast<uint32_t>(id), &ids);
        graph.create_edge(i, i + 1, words[i].c_str(), TeraScanGraph::kDefaultOrigin, 0, 0)
            ->add_cand(255, new TeraCand(n, ids, words[i].c_str()));
      }
  auto* query = new MultiQuery(0, TeraEval::QUERY, ' ', map.get());
  const char* w[] = {"maier", "bonn", "platz"};
  EXPECT_SETUP(query->set_words(3, w));
  TeraMultiEval eval(&graph, query, w, index.token_lengths(), index.num_records(),
                     index.get_max_line(), index.get_string_hook(), true, nullptr);
  TeraResult result(text.c_str(), 1, 1000000, 255, nullptr);
  ASSERT_EQ(eval.evaluate(&result, nullptr), 0);
  Scored want;
  // Builds the expected result without hit lists, by reading each record's text back and scoring
  // it with the same query.
  for (uint32_t n = 1; n < index.num_records(); ++n) {
    const std::string rec = index.get_multiword(n, &arena);
    bool holds = false;
    // The added blank lets the last word match too; the first is covered because the record text
    // comes with a leading blank. Searching with blanks on both sides finds whole words, not parts
    // of longer ones.
    for (const auto& word : words) holds |= (rec + " ").find(" " + word + " ") != std::string::npos;
    if (holds) want.insert({n, query->compare(rec.c_str())});
  }
  ASSERT_FALSE(want.empty());
  EXPECT_EQ(describe(multi_eval_test::scores_of(result)), describe(want));
  // Also checks the returned texts: info holds the record id, and string is the record text
  // without its leading blank.
  for (const TeraCandGroup* g = result.groups; g; g = g->next)
    for (const TeraCand* c = g->cands; c; c = c->next)
      EXPECT_EQ(std::string(" ") + c->string, index.get_multiword(c->info, &arena));
  // The query came from new and is reference counted, so it is released here, after compare() has
  // been used for the expected scores.
  query->unref();
}

// --- MultiQuery ----------------------------------------------------------------------------

TEST(MultiQuery, CompareTable) {
  auto map = tera_test::letters_map();
  // Returns a counted query that the caller must release with unref.
  auto make = [&](std::vector<const char*> words, int model) {
    auto* q = new MultiQuery(0, model, ' ', map.get());
    EXPECT_SETUP(q->set_words(static_cast<int>(words.size()), words.data()));
    return q;
  };
  struct Case {
    std::vector<const char*> words;
    int model;
    const char* text;
    int want;  // -2: computed by hand below
  };
  // Degenerate inputs have fixed answers: an empty query against an empty text is a full match, a
  // text without tokens gives 0, and a query without any weight gives 1 instead of dividing by
  // zero. In the ENTRY case two query words match the one text word, 6 against 3, so the score
  // would be 510.
  const Case cases[] = {
      {{}, TeraEval::MAXIMUM, "", 255},
      {{"abc"}, TeraEval::MAXIMUM, "", 0},
      {{"abc"}, TeraEval::MAXIMUM, "  --  ", 0},  // no token
      {{"abc", "def"}, TeraEval::MAXIMUM, "abc def", 255},
      {{"abc", "abc"}, TeraEval::ENTRY, "abc", 254},  // 510 is capped
      {{"--"}, TeraEval::MAXIMUM, "abc", 1},          // W = 0
      {{"abc", "def"}, TeraEval::MAXIMUM, "  abc   xyz ", -2},
  };
  for (const Case& c : cases) {
    MultiQuery* q = make(c.words, c.model);
    int want = c.want;
    if (want == -2) {
      TeraWord w0("abc", map.get(), false), w1("def", map.get(), false);
      TeraWordResult r0, r1;
      // The text as compare() has to see it: one leading blank and single blanks between words.
      // Localizing in the raw text could give other results.
      const char* copy = " abc xyz";
      w0.localize(copy, 0xC000, &r0);
      w1.localize(copy, 0xC000, &r1);
      // Each word's quality is cut to an integer before it is multiplied by the word's length.
      // Scaling the sum once at the end could round differently.
      const int sum = 3 * (255 * r0.raw_value / 3) + 3 * (255 * r1.raw_value / 3);
      want = 255 * sum / (6 * 255);
    }
    EXPECT_EQ(q->compare(c.text), want) << c.text;
    q->unref();
  }
}

TEST(MultiQuery, MatchSingleTable) {
  auto map = tera_test::letters_map();
  auto* q = new MultiQuery(0, TeraEval::MAXIMUM, ' ', map.get());
  const char* words[] = {"maier", "strasse", "x"};
  ASSERT_EQ(q->set_words(3, words), 3);
  // The weight is the summed word length: 5 + 7 + 1.
  EXPECT_EQ(q->total_weight, 13);
  struct Case {
    int row;
    const char* text;
    int floor;
  };
  const Case cases[] = {{0, " hans meyer koeln", 0},
                        {0, " hans meyer koeln", 100},
                        {1, " hauptstr 5", 0},
                        {1, " strasse", 255},
                        {2, " abc", 0}};
  for (const Case& c : cases) {
    TeraWord w(words[c.row], map.get(), false);
    TeraWordResult r;
    ASSERT_EQ(w.localize(c.text, 0xC000, &r), 0);
    const int len = map->tok_len(c.text, false);
    // The result is the gain over the floor, not the full weight, since a row's floor is already
    // credited to the record. An exact match has d = 255, so with a floor of 255 it adds 0.
    const int d = 255 * r.raw_value / w.length();
    EXPECT_EQ(q->match_single(c.row, c.text, c.floor, len), w.length() * (d - c.floor)) << c.text;
  }
  q->unref();
}

TEST(MultiQuery, TeaserTakesMatchedWordsAndAliasTexts) {
  Scene s;
  s.words = {"mayr", "koln"};
  auto query = s.make_query(TeraEval::MAXIMUM);
  // Before any teaser words are added, the text comes back without markup, and no arena is needed.
  EXPECT_STREQ(query->display(" hans maier koeln", nullptr), " hans maier koeln");
  auto graph = std::make_unique<TeraScanGraph>(0, "mayr koln", 128, 100, 255, 0);
  graph->init(3);
  graph->create_edge(0, 1, "mayr", TeraScanGraph::kDefaultOrigin, 0, 0)
      ->add_cand(220, new TeraCand(0, nullptr, "maier"));
  // Static, so the ids outlive the candidate that points to them.
  static const uint32_t word_ids[] = {7};
  graph->create_edge(1, 2, "koln", TeraScanGraph::kDefaultOrigin, 0, 0)
      ->add_cand(230, new TeraCand(1, word_ids, "cologne|koeln"));
  int asked = -1;
  // Notes the id it was asked for, so the test can tell that the candidate's word id was resolved
  // through this callback and not just its text used.
  auto word_text = [&](uint32_t id, AceAttach*) -> const char* {
    asked = static_cast<int>(id);
    return "cologne";
  };
  EXPECT_EQ(query->add_teaser(graph.get(), word_text), 3);
  EXPECT_EQ(asked, 7);
  AceAttach arena;
  // The text holds neither mayr nor koln. The words highlighted are the matched texts of the
  // candidates, including koeln, which comes from the part after the bar.
  const std::string shown = query->display(" hans maier koeln", &arena);
  EXPECT_NE(shown.find("<b>maier</b>"), std::string::npos) << shown;
  EXPECT_NE(shown.find("<b>koeln</b>"), std::string::npos) << shown;
  // A word the query does not hold adds nothing.
  TeraCand other(0, nullptr, "x");
  EXPECT_EQ(query->add_matches_teaser("zzz", 200, &other, word_text), 0);
}

// Registering a word returns 0 the first time and its slot number from the second time on; more
// repeats keep that number. Slots are numbered in the order in which words are seen again, so abc
// gets 1 and xyz 2.
TEST(DupRemoval, OnlyWordsSeenTwiceGetSlots) {
  DupRemoval d;
  EXPECT_EQ(d.register_word("abc"), 0);
  EXPECT_EQ(d.register_word("xyz"), 0);
  EXPECT_EQ(d.register_word("abc"), 1);
  EXPECT_EQ(d.register_word("abc"), 1);
  EXPECT_EQ(d.register_word("xyz"), 2);
  EXPECT_EQ(d.get_dedup_id_ptr("uvw", 3), nullptr);
  // The length limits the lookup to the first three bytes, so the alias after the bar plays no
  // part and the slot is that of abc.
  uint64_t* a = d.get_dedup_id_ptr("abc|def", 3);
  uint64_t* x = d.get_dedup_id_ptr("xyz", 3);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(x, nullptr);
  EXPECT_NE(a, x);
  EXPECT_EQ(*a, 0u);
  // With length 4 the key is abcd, which was never registered; a known word as its prefix is not
  // enough.
  EXPECT_EQ(d.get_dedup_id_ptr("abcd", 4), nullptr);
}

}  // namespace

/*
 * Builds small multi-field queries from seeded random numbers, runs DareEvaluate on them and
 * compares the quality groups it returns with a slow scoring that looks at one record at a time.
 * Generated data becomes a Scene of fields and scan graphs; the evaluator walks it in one or more
 * parts, and the result is flattened into a map from quality to record ids for comparison. Parts
 * have to be set before do_evaluation, and iteration counts and part statuses are read after it.
 * Later tests put fields over a loaded base. Tracer switches, the number of parts and the time
 * analysis are process-wide, so the tests that change them put them back.
 */
#include "kernel/dare/fixed/dare_evaluate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "kernel/ace/ace_mem_point.h"
#include "kernel/ace/ace_time_analysis.h"
#include "kernel/ace/ace_tracer.h"
#include "kernel/dare/fixed/dare_logic_eval.h"
#include "kernel/dare/model/dare_field.h"
#include "kernel/dare/model/dare_logic.h"
#include "kernel/dare/model/dare_session_field.h"
#include "kernel/dast/frame/dast_parallel.h"
#include "kernel/dast/records/dast_info_list.h"
#include "kernel/tera/measure/tera_rescale.h"
#include "kernel/tera/result/tera_query.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/scan/tera_scan_graph.h"
#include "testing/capture_reporter.h"
#include "testing/dare_field_fixture.h"
#include "testing/succeeded.h"

namespace {

using Value = DareLogicEval::Value;

// Ignores the text and reports 0 for whatever it is given. Scene needs some query object for
// set_eval_query, while the scores of its fields come from the candidates in the scan graphs.
class AnyQuery : public TeraQuery {
 public:
  using TeraQuery::compare;
  int compare(const char*) const override { return 0; }
};

// A generated query over `records` records: per field a scan graph whose candidates name
// record ids directly (fields without base field), at qualities 1..255.
struct Generated {
  // One hit list: the records in ids all get quality q. Both generate and the tests that fill ids
  // by hand append them in ascending order without duplicates.
  struct Cand {
    int q;
    std::vector<uint32_t> ids;
  };
  std::string logic;
  // Highest record id, not the size of the id range: ids run from 1 to records and 0 is left
  // unused, so fields and part boundaries work with records + 1.
  int records = 0;
  std::vector<std::string> names;
  std::vector<int> weights;
  std::vector<std::vector<Cand>> cands;  // per field
};

// Depends on the seed alone, so a failure can be repeated from the seed in its message. Adding,
// removing or reordering a draw from rng changes the data that follows it for a given seed.
Generated generate(uint32_t seed, const char* logic, int fields, int records) {
  std::mt19937 rng(seed);
  Generated g;
  g.logic = logic;
  g.records = records;
  for (int f = 0; f < fields; ++f) {
    // Names are single letters counted up from A and have to match the letters used in the logic
    // string, because Scene looks up the logic id by this name.
    g.names.push_back(std::string(1, static_cast<char>('A' + f)));
    // About one field in four gets weight 0, which covers fields that take no part in the scoring.
    // The others get 20 to 219. Tests that need a field to count overwrite the weights.
    g.weights.push_back(static_cast<int>(rng() % 4 == 0 ? 0 : 20 + rng() % 200));
    std::vector<Generated::Cand> cands(5 + rng() % 20);
    for (auto& c : cands) {
      c.q = 1 + static_cast<int>(rng() % 255);
      // The set sorts the ids and drops repeated draws, so a candidate can end up with fewer than
      // n ids.
      std::set<uint32_t> ids;
      const int n = 1 + static_cast<int>(rng() % 30);
      for (int i = 0; i < n; ++i) ids.insert(1 + rng() % static_cast<uint32_t>(records));
      c.ids.assign(ids.begin(), ids.end());
    }
    g.cands.push_back(std::move(cands));
  }
  return g;
}

// The fields, graphs and configurations of one evaluation.
struct Scene {
  // The fields are handed raw pointers to the configurations and graphs. Both are declared before
  // the fields, so they are destroyed after them; keep that order when adding members.
  DareLogicConfig tree;
  std::vector<std::unique_ptr<DareSessionFieldConfig>> confs;
  std::vector<std::unique_ptr<TeraScanGraph>> graphs;
  std::vector<std::unique_ptr<DareField>> fields;
  std::vector<DareField*> ptrs;
  // One query shared by the fields of the scene, which are given it as a plain pointer.
  TeraQueryRef query = TeraQueryRef::adopt(new AnyQuery());

  explicit Scene(const Generated& g) {
    // The logic is parsed first because get_logic_id below looks the field names up in the parsed
    // tree.
    EXPECT_EQ(tree.parse(g.logic.c_str(), false, nullptr), 0) << g.logic;
    const int n = static_cast<int>(g.names.size());
    for (int f = 0; f < n; ++f) {
      confs.push_back(std::make_unique<DareSessionFieldConfig>(g.names[f].c_str(), f, f, -1, n));
      auto* result = new TeraResult("q", 1, 100000, 255, nullptr);
      for (const auto& c : g.cands[f])
        result->add(c.q, new TeraCand(static_cast<int>(c.ids.size()), c.ids.data(), "x"));
      graphs.push_back(std::make_unique<TeraScanGraph>(result, "q", 0));
      // The -1 and the null pointer make this a field without a base field, so its candidates name
      // records directly. The size is records + 1 because the highest id equals records.
      fields.push_back(std::make_unique<DareField>(-1, nullptr, confs.back().get(), g.records + 1));
      DareField* field = fields.back().get();
      EXPECT_SETUP(field->set_weight(g.weights[f]));
      // The logic id is the field's bit in the GrandMask and its slot in DareLogicEval, so it has
      // to be known before the reference scoring uses the field.
      field->logic_id = tree.get_logic_id(g.names[f].c_str());
      field->set_scan_graph(graphs.back().get());
      EXPECT_EQ(field->set_eval_query(query.get()), 0);
      ptrs.push_back(field);
    }
  }
};

// Groups of a result: quality -> record ids.
std::map<int, std::multiset<uint32_t>> groups_of(const TeraResult& r) {
  // A multiset keeps repeats, so a record added twice to a group makes a comparison fail. The
  // order inside a group is lost here; ordered() below is the variant that keeps it.
  std::map<int, std::multiset<uint32_t>> out;
  for (const TeraCandGroup& g : r.group_list())
    for (const TeraCand& c : g) {
      const uint32_t* ids = nullptr;
      const int n = c.get(&ids);
      for (int i = 0; i < n; ++i) out[g.qual].insert(ids[i]);
    }
  return out;
}

// Every record hit by any field, scored plainly: per field the best candidate covering the
// record (weight x quality), else the value at quality 0; the logic over them through a fresh
// value set; quality = total / total weight; only records that beat an unhit one.
void reference(const Generated& g, Scene* s, TeraResult* out,
               const std::set<uint32_t>* context = nullptr) {
  // Fields of weight 0 get neither a mask bit nor a slot, and the loops below skip them in the
  // same way.
  GrandMask ids;
  for (DareField* f : s->ptrs)
    if (f->get_weight() > 0) ids.set(f->logic_id);
  DareLogicEval eval;
  ASSERT_EQ(eval.build(s->tree, ids), 0);
  for (DareField* f : s->ptrs)
    if (f->get_weight() > 0)
      EXPECT_SETUP(eval.init_slot(f->logic_id, 0, f->get_weight(), false, true, false, false, false,
                                  true, true, false));
  // Node weights are calculated after the slots are set up, since init_slot is what hands over the
  // field weights.
  int32_t total_weight = 0;
  ASSERT_EQ(eval.calc_node_weights(&total_weight), 0);
  // With all weights at zero there is nothing to score and the result stays empty, as
  // AllWeightsZeroGiveAnEmptyResult expects from the evaluator too.
  if (eval.num_slots() == 0) return;
  std::map<uint32_t, std::vector<Value>> best;  // record -> per field
  const int n = static_cast<int>(g.names.size());
  for (int f = 0; f < n; ++f) {
    if (g.weights[f] == 0) continue;
    for (const auto& c : g.cands[f])
      for (uint32_t r : c.ids) {
        // -1 marks a field without a hit on this record. emplace leaves an existing entry alone,
        // so values found by earlier candidates or fields survive when the record turns up again.
        auto& v = best.emplace(r, std::vector<Value>(n, -1)).first->second;
        // Values are weight times quality, so a real hit is above 0: weight 100 at quality 200
        // gives 20000. A record in several candidates of one field keeps the highest value.
        v[f] = std::max<Value>(v[f], static_cast<Value>(g.weights[f]) * c.q);
      }
  }
  std::vector<Value> values(static_cast<size_t>(eval.num_values()));
  // A record must beat one without any hit (under a NOT a hit can score below it).
  const Value unhit = eval.init_slots(values.data());
  // The map yields records in ascending id order. With a limited result that is the order in which
  // accept below sees them.
  for (const auto& [r, v] : best) {
    // The value buffer is reused, so it is reset for each record; otherwise leaves set for the
    // previous record would leak into this total.
    eval.init_slots(values.data());
    for (int f = 0; f < n; ++f)
      if (g.weights[f] > 0)
        EXPECT_SETUP(eval.update_leaf(values.data(), s->ptrs[f]->logic_id, v[f] < 0 ? 0 : v[f]));
    const Value total = eval.get_total_value(values.data());
    if (total <= unhit || (context && !context->count(r))) continue;
    // Brings the weighted total back to the 0 to 255 scale, rounding down: a total of 20000 over a
    // total weight of 200 gives quality 100.
    const int q =
        total_weight > 0 ? static_cast<int>(std::clamp<Value>(total / total_weight, 0, 255)) : 0;
    // accept decides whether the result still takes this quality, so its minimum quality and
    // candidate limit apply here as well.
    if (out->accept(q)) out->add(q, new TeraCand(r, ";"));
  }
}

// How one evaluation runs.
struct Setting {
  // The defaults describe a plain full run in one part. A Setting can be passed to evaluate again,
  // because the output fields are overwritten by each call.
  int parts = 1;
  // Both min_value and num_cands shape only the result that evaluate creates itself; they have no
  // effect when the caller passes its own.
  int min_value = 1;
  int num_cands = 100000;
  const DastInfoList* context = nullptr;
  GrandMask filter;
  // Passed to the evaluator as its request for record strings. The collector tests set it to 0,
  // which lets records of one quality share a candidate.
  int strings = 1;
  // Runs meant to finish pass a negative value. Zero is a real limit that has run out by the first
  // check, as TimeLimitZeroStopsAtTheThousandthInterval shows.
  double seconds = -1;
  // Filled in.
  int rc = 0;
  int64_t iterations = 0;
  // One entry per part in part order; -1 stands for a part that had nothing to walk.
  std::vector<int> status;
};

// Builds a new Scene for each call, so runs over the same Generated share no field or graph state.
// Pass keep to look at the candidates afterwards; the returned map holds only qualities and record
// ids.
std::map<int, std::multiset<uint32_t>> evaluate(const Generated& g, Setting* run,
                                                TeraResult* keep = nullptr) {
  Scene s(g);
  TeraResult own("q", run->min_value, run->num_cands, 255, nullptr);
  TeraResult& result = keep ? *keep : own;
  DareEvaluate e(&result, static_cast<int>(s.ptrs.size()), s.ptrs.data(), &s.tree, 0, run->context,
                 run->filter, run->strings);
  // parts + 1 boundaries split the ids 0 to records, the last one lying one past the highest id.
  // For 2000 records in 4 parts they are 0, 500, 1000, 1500 and 2001. The product is taken in 64
  // bits so that it can't overflow before the division.
  std::vector<uint32_t> b;
  for (int p = 0; p <= run->parts; ++p)
    b.push_back(static_cast<uint32_t>((g.records + 1) * int64_t{p} / run->parts));
  EXPECT_EQ(e.set_parts(run->parts, b.data()), 0);
  run->rc = e.do_evaluation(run->seconds);
  run->iterations = e.num_iterations();
  run->status.clear();
  for (int p = 0; p < run->parts; ++p) run->status.push_back(e.part_status(p));
  return groups_of(result);
}

// Shorthand for runs that vary only the parts and the limits of the result. rc may be left null
// when the caller doesn't need the return code.
std::map<int, std::multiset<uint32_t>> evaluate(const Generated& g, int parts, int min_value,
                                                int num_cands, int* rc = nullptr) {
  Setting run;
  run.parts = parts;
  run.min_value = min_value;
  run.num_cands = num_cands;
  auto out = evaluate(g, &run);
  if (rc) *rc = run.rc;
  return out;
}

// The expected groups are computed once per limit and then compared for 1, 2 and 4 parts, so this
// also proves that splitting the records doesn't change the result.
TEST(DareEvaluate, AgreesWithPlainReferenceOverLogicsAndParts) {
  const char* logics[] = {"(A&B&C)",   "((A|B|C))", "(A&(B|C))",
                          "((A:B:C))", "(A&!B&C)",  "(A&B&C&D&E)"};
  uint32_t seed = 1;
  for (const char* logic : logics)
    for (int round = 0; round < 4; ++round) {
      const int fields = std::string(logic).find('E') != std::string::npos ? 5 : 3;
      // Each round gets its own seed, 1 to 24 over the six logics. The seed has already moved on
      // when a failure is printed, hence seed - 1 in the message.
      const Generated g = generate(seed++, logic, fields, 2000);
      Scene s(g);
      // The large limit leaves room for all 2000 records. With 40 the result fills up, so the
      // choice of which quality groups stay is compared too.
      for (int limit : {100000, 40}) {
        TeraResult want("q", 1, limit, 255, nullptr);
        reference(g, &s, &want);
        const auto expected = groups_of(want);
        for (int parts : {1, 2, 4}) {
          int rc = 0;
          EXPECT_EQ(evaluate(g, parts, 1, limit, &rc), expected)
              << logic << " seed " << seed - 1 << " parts " << parts << " limit " << limit;
          EXPECT_EQ(rc, 0);
        }
      }
    }
}

TEST(DareEvaluate, AllWeightsZeroGiveAnEmptyResult) {
  Generated g = generate(7, "(A&B&C)", 3, 500);
  for (int& w : g.weights) w = 0;
  // Starts at -1 so that the check below shows that the evaluation really returned 0.
  int rc = -1;
  EXPECT_TRUE(evaluate(g, 1, 1, 1000, &rc).empty());
  EXPECT_EQ(rc, 0);
}

TEST(DareEvaluate, RefusesMoreFieldsThanTheMasksHold) {
  Generated g = generate(8, "(A&B)", 2, 100);
  Scene s(g);
  // The count alone matters here, so one field is repeated 129 times, one more than the limit
  // named in the message.
  std::vector<DareField*> many(129, s.ptrs[0]);
  TeraResult result("q", 1, 100, 255, nullptr);
  DareEvaluate e(&result, 129, many.data(), &s.tree, 0, nullptr, GrandMask(), 1);
  const uint32_t b[] = {0, 101};
  // set_parts still succeeds with too many fields; the refusal comes from do_evaluation, which
  // returns -1, reports the limit and leaves the result empty.
  ASSERT_EQ(e.set_parts(1, b), 0);
  CaptureDefault rep;
  EXPECT_EQ(e.do_evaluation(-1), -1);
  EXPECT_NE(rep.all().find("at most 128"), std::string::npos);
  EXPECT_EQ(result.get_num_cands(), 0);
}

TEST(DareEvaluate, ContextRestrictsTheRecordsAndEmptiesParts) {
  const Generated g = generate(31, "(A&(B|C))", 3, 2000);
  Scene s(g);
  std::mt19937 rng(5);
  // Records of the first half only: the parts over the second half have nothing to walk.
  std::set<uint32_t> chosen;
  // The ids are 1 to 999. With two parts over 2001 ids the second part begins at 1000, just above
  // the highest chosen id.
  for (int i = 0; i < 400; ++i) chosen.insert(1 + rng() % 999);
  std::vector<uint32_t> ids(chosen.begin(), chosen.end());
  DastInfoList context(static_cast<int>(ids.size()), ids.data(), false);
  TeraResult want("q", 1, 100000, 255, nullptr);
  reference(g, &s, &want, &chosen);
  for (int parts : {1, 2, 4}) {
    Setting run;
    run.parts = parts;
    run.context = &context;
    EXPECT_EQ(evaluate(g, &run), groups_of(want)) << parts;
    EXPECT_EQ(run.rc, 0);
    // For 4 parts the boundaries are 0, 500, 1000, 1500 and 2001, so parts 2 and 3 start beyond
    // the chosen ids and report -1, while 0 and 1 don't. With a single part the condition is false
    // for part 0.
    for (int p = 0; p < parts; ++p)
      EXPECT_EQ(run.status[p] == -1, p * 2 >= parts) << parts << " " << p;
  }
}

TEST(DareEvaluate, TimeLimitZeroStopsAtTheThousandthInterval) {
  Generated g = generate(9, "(A&B)", 2, 3000);
  // Equal fixed weights replace the random ones, since a drawn weight of 0 would take a field out
  // of the evaluation.
  g.weights = {100, 100};
  g.cands[0].clear();
  g.cands[0].push_back({200, {}});
  // A gets one candidate over records 1 to 2500, which provides well over a thousand intervals to
  // walk before the time check.
  for (uint32_t r = 1; r <= 2500; ++r) g.cands[0].back().ids.push_back(r);
  CaptureDefault rep;
  Setting run;
  run.seconds = 0;
  const auto got = evaluate(g, &run);
  EXPECT_EQ(run.iterations, 1000);
  EXPECT_NE(rep.all().find("Breaking evaluation of query. Time limit has been reached."),
            std::string::npos);
  size_t n = 0;
  for (const auto& [q, ids] : got) n += ids.size();
  // The thousandth interval is counted as an iteration, but the stop comes before its record is
  // added, so 999 records remain.
  EXPECT_EQ(n, 999u);
}

TEST(DareEvaluate, CollectorGivesOneCandidatePerQuality) {
  const Generated g = generate(11, "(A&B&C)", 3, 2000);
  Scene s(g);
  TeraResult want("q", 1, 100000, 255, nullptr);
  reference(g, &s, &want);
  for (int parts : {1, 4}) {
    // The result belongs to the test and is passed as keep, so its candidates can be examined
    // after evaluate returns.
    TeraResult result("q", 1, 100000, 255, nullptr);
    Setting run;
    run.parts = parts;
    // Without strings and without an abstraction, records are collected by quality.
    run.strings = 0;
    EXPECT_EQ(evaluate(g, &run, &result), groups_of(want));
    for (const TeraCandGroup& grp : result.group_list()) {
      int cands = 0;
      for (const TeraCand& c : grp) {
        ++cands;
        // A collected candidate has the quality itself, written as a number, for its string. With
        // four parts there must still be one candidate per quality, with its ids in ascending
        // order.
        EXPECT_EQ(std::string(c.string), std::to_string(grp.qual));
        const uint32_t* ids = nullptr;
        const int n = c.get(&ids);
        EXPECT_TRUE(std::is_sorted(ids, ids + n));
      }
      EXPECT_EQ(cands, 1) << static_cast<int>(grp.qual);
    }
  }
}

// Fields known only from their hits: once the result is full, the first block below its
// lowest group ends the evaluation.
TEST(DareEvaluate, PrimaryOnlyFieldsStopWhenTheResultIsFull) {
  const Generated g = generate(23, "(A&B&C)", 3, 2000);
  // Same data and one part for both runs; only the room in the result differs, 100000 candidates
  // against 5.
  Setting all, few;
  few.num_cands = 5;
  evaluate(g, &all);
  const auto got = evaluate(g, &few);
  EXPECT_FALSE(got.empty());
  // The full run has to take more than four times as many iterations. Multiplying avoids the
  // rounding of an integer division.
  EXPECT_LT(few.iterations * 4, all.iterations);
}

// With an abstraction every record of an interval counts, and a record string is kept only
// at its best quality: all records here share one string.
TEST(DareEvaluate, AbstractionKeepsAStringAtItsBestQuality) {
  const Generated g = generate(21, "(A&B&C)", 3, 2000);
  Scene s(g);
  TeraResult want("q", 1, 100000, 255, nullptr);
  reference(g, &s, &want);
  const auto all = groups_of(want);
  ASSERT_FALSE(all.empty());
  for (int parts : {1, 4}) {
    Scene run(g);
    TeraResult result("q", 1, 100000, 255, nullptr);
    // The 1 after the tree turns the abstraction on. The evaluator is built directly because
    // evaluate passes 0 there.
    DareEvaluate e(&result, 3, run.ptrs.data(), &run.tree, 1, nullptr, GrandMask(), 1);
    std::vector<uint32_t> b;
    for (int p = 0; p <= parts; ++p) b.push_back(static_cast<uint32_t>(2001 * int64_t{p} / parts));
    ASSERT_EQ(e.set_parts(parts, b.data()), 0);
    ASSERT_EQ(e.do_evaluation(-1), 0);
    const auto got = groups_of(result);
    ASSERT_EQ(got.size(), 1u) << parts;
    // A single record is left, at the highest quality of the plain scoring. Which of the records
    // at that quality survives isn't fixed, so the check below only asks that it is one of them.
    EXPECT_EQ(got.begin()->first, all.rbegin()->first);
    ASSERT_EQ(got.begin()->second.size(), 1u);
    EXPECT_TRUE(all.rbegin()->second.count(*got.begin()->second.begin()));
  }
}

// A FILTER field keeps only the records its own hits let through; twelve of them that miss a
// record sum far below zero and never wrap into a winning total.
TEST(DareEvaluate, FilterFieldsRemoveRecords) {
  for (int filters : {1, 12}) {
    // One filter gives (A&B), twelve give a chain from A to M. A stays an ordinary field and the
    // rest become filters.
    std::string logic = "(A";
    for (int f = 1; f <= filters; ++f) logic += std::string("&") + static_cast<char>('A' + f);
    logic += ")";
    Generated g = generate(13, logic.c_str(), filters + 1, 1000);
    // Full weight for all fields removes the random zeros, which would switch a filter off, and
    // makes the sums as large as possible for the twelve-filter case.
    for (int& w : g.weights) w = 255;
    Scene s(g);
    GrandMask mask;
    for (int f = 1; f <= filters; ++f) {
      DareField* field = s.ptrs[f];
      field->rescale_config().shape = TeraRescaleConfig::FILTER;
      field->rescale_config().threshold = 200;
      // The shape and threshold are changed in the configuration first; update_rescale then
      // applies them, and it has to run before reshape or the evaluation uses the field.
      ASSERT_EQ(field->update_rescale(), 0);
      mask.set(f);
    }
    // Records every filter lets through.
    std::map<uint32_t, int> passed;
    // Counts for each record how many filters let it through. The set makes a filter count once
    // even when several of its candidates contain the record.
    for (int f = 1; f <= filters; ++f) {
      std::set<uint32_t> ok;
      for (const auto& c : g.cands[f])
        if (s.ptrs[f]->reshape(c.q) > 0) ok.insert(c.ids.begin(), c.ids.end());
      for (uint32_t r : ok) ++passed[r];
    }
    TeraResult result("q", 1, 100000, 255, nullptr);
    DareEvaluate e(&result, static_cast<int>(s.ptrs.size()), s.ptrs.data(), &s.tree, 0, nullptr,
                   mask, 1);
    const uint32_t b[] = {0, 1001};
    ASSERT_EQ(e.set_parts(1, b), 0);
    ASSERT_EQ(e.do_evaluation(-1), 0);
    size_t kept = 0;
    for (const auto& [q, ids] : groups_of(result))
      for (uint32_t r : ids) {
        // Indexing passed creates a 0 for a record that no filter let through, so such a record
        // fails the comparison as well.
        EXPECT_EQ(passed[r], filters) << filters << " record " << r;
        ++kept;
      }
    // Twelve independent filters may have no record in common, so a non-empty result is demanded
    // only for one filter.
    if (filters == 1) EXPECT_GT(kept, 0u);
  }
}

}  // namespace

namespace {

// Built on the first call and shared by the tests that use it, so they treat the base as common
// data. Each of them checks rc before it touches loaded.
const built_base::Built& fixture() {
  static const built_base::Built b = dare_field_test::build_fixture();
  return b;
}

// Fields over a real base (several values per record, an interval field, a basic field):
// hits come from candidates naming entries, the other records of a field are re-evaluated.
// Every record of the result carries the quality a plain scoring gives it, and the parts agree.
TEST(DareEvaluate, BaseFieldsAgreeWithPlainScoringOverParts) {
  ASSERT_EQ(fixture().rc, 0);
  // KEY's query asks for nothing: it is scored in the secondary-only pass.
  for (bool empty_key : {false, true}) {
    DastBase* base = fixture().loaded.get();
    const uint32_t records = base->get_num_records();
    // The three arrays and the loops below share one index, so KEY is index 2, which the empty_key
    // tests rely on.
    const int fields[] = {dare_field_test::NAME, dare_field_test::CITY, dare_field_test::KEY};
    const char* texts[] = {"mayer", "berlin", "alpha"};
    DareLogicConfig tree;
    ASSERT_EQ(tree.parse("(NAME&(CITY|KEY))", false, nullptr), 0);
    std::mt19937 rng(17);
    std::vector<TeraQueryRef> queries;
    std::vector<std::unique_ptr<DareSessionFieldConfig>> confs;
    std::vector<std::unique_ptr<TeraScanGraph>> graphs;
    for (int i = 0; i < 3; ++i) {
      DastBaseField* bf = base->get_base_field(fields[i]);
      queries.push_back(bf->eval(texts[i], DastOptions::APPROX, 0, nullptr));
      ASSERT_TRUE(queries.back());
      if (empty_key && i == 2)
        queries.back() = TeraQueryRef::adopt(new dare_field_test::EmptyQuery(queries.back().get()));
      confs.push_back(
          std::make_unique<DareSessionFieldConfig>(bf->get_name(), i, fields[i], -1, 3));
      auto* result = new TeraResult("q", 1, 100000, 255, nullptr);
      // The candidates name entries of the base field, not records, from id 1 upwards. About a
      // third get a random quality; records reached only through the others have to be
      // re-evaluated.
      for (uint32_t id = 1; id < bf->get_all_base_ids(); ++id)
        if (rng() % 3 == 0)
          result->add(1 + static_cast<int>(rng() % 255), new TeraCand(id, nullptr));
      graphs.push_back(std::make_unique<TeraScanGraph>(result, "q", 0));
    }
    // Makes a separate set of fields over the shared configurations, graphs and queries. The plain
    // scoring and each evaluation thus see the same hits and weights (50, 110 and 170) without
    // sharing a DareField.
    auto make = [&](std::vector<std::unique_ptr<DareField>>* out) {
      for (int i = 0; i < 3; ++i) {
        DastBaseField* bf = base->get_base_field(fields[i]);
        out->push_back(
            std::make_unique<DareField>(fields[i], bf, confs[i].get(), static_cast<int>(records)));
        DareField* f = out->back().get();
        EXPECT_SETUP(f->set_weight(50 + 60 * i));
        f->logic_id = tree.get_logic_id(bf->get_name());
        f->set_scan_graph(graphs[i].get());
        EXPECT_EQ(f->set_eval_query(queries[i].get()), 0);
      }
    };
    // The plain scoring of one record.
    std::vector<std::unique_ptr<DareField>> plain;
    make(&plain);
    GrandMask ids;
    for (auto& f : plain) ids.set(f->logic_id);
    DareLogicEval eval;
    ASSERT_EQ(eval.build(tree, ids), 0);
    for (auto& f : plain)
      EXPECT_SETUP(eval.init_slot(f->logic_id, 0, f->get_weight(), false, true, false, false, false,
                                  true, true, false));
    int32_t total_weight = 0;
    ASSERT_EQ(eval.calc_node_weights(&total_weight), 0);
    std::vector<Value> values(static_cast<size_t>(eval.num_values()));
    AceAttach arena;
    std::map<uint32_t, int> want;
    // records counts id 0 as well, so it is the exclusive end here and the last part boundary
    // below, without the + 1 used for generated data.
    for (uint32_t r = 1; r < records; ++r) {
      eval.init_slots(values.data());
      for (int i = 0; i < 3; ++i) {
        DareField* f = plain[i].get();
        // A field of an empty query is always scored on the record itself.
        Value v = -1;
        for (const TeraCandGroup& g : graphs[i]->get_node(0)->edges->result->group_list())
          for (const TeraCand& c : g) {
            // An entry can belong to several records, so its list is asked whether it contains r.
            // A null list counts as no hit.
            DastInfoList* l = f->get_field()->get_info_list(&c, &arena);
            if (l && l->has(r) && !(empty_key && i == 2))
              v = std::max<Value>(v, static_cast<Value>(f->get_weight()) * f->reshape(g.qual));
          }
        // A hit whose reshaped quality is 0 gives v = 0 and still counts as a hit. Only -1, no hit
        // at all, sends the record to reevaluate.
        EXPECT_SETUP(
            eval.update_leaf(values.data(), f->logic_id, v >= 0 ? v : f->reevaluate(r, 0)));
      }
      want[r] = static_cast<int>(eval.get_total_value(values.data()) / total_weight);
    }
    std::map<int, std::multiset<uint32_t>> first;
    for (int parts : {1, 2, 4}) {
      std::vector<std::unique_ptr<DareField>> own;
      make(&own);
      std::vector<DareField*> ptrs;
      for (auto& f : own) ptrs.push_back(f.get());
      TeraResult result("q", 1, 100000, 255, nullptr);
      DareEvaluate e(&result, 3, ptrs.data(), &tree, 0, nullptr, GrandMask(), 1);
      std::vector<uint32_t> b;
      for (int p = 0; p <= parts; ++p)
        b.push_back(static_cast<uint32_t>(records * int64_t{p} / parts));
      ASSERT_EQ(e.set_parts(parts, b.data()), 0);
      ASSERT_EQ(e.do_evaluation(-1), 0);
      const auto got = groups_of(result);
      EXPECT_FALSE(got.empty());
      // Checks in one direction: a record in the result must have its plain quality, but a record
      // left out isn't noticed here. The comparison between the parts follows below.
      for (const auto& [q, rs] : got)
        for (uint32_t r : rs) EXPECT_EQ(want[r], q) << "record " << r << " parts " << parts;
      // The one-part run comes first in the loop and sets the groups that the runs with 2 and 4
      // parts must repeat.
      if (parts == 1)
        first = got;
      else
        EXPECT_EQ(got, first) << parts;
    }
  }
}

}  // namespace

namespace {

// The parts and their boundaries come from the process-wide settings and the base.
TEST(DareEvaluate, PartsFromTheSettingsAndTheBase) {
  ASSERT_EQ(fixture().rc, 0);
  DastBase* base = fixture().loaded.get();
  // One less than the record count of the base, so the generated ids, which start at 1, stay
  // inside the range from which the part boundaries are taken.
  const Generated g = generate(41, "(A&B)", 2, static_cast<int>(base->get_num_records()) - 1);
  TeraResult want("q", 1, 100000, 255, nullptr);
  {
    Scene s(g);
    reference(g, &s, &want);
  }
  // The number of parts is a process-wide setting, so the old value is kept and put back after the
  // loop for the tests that follow.
  const int saved = DastParallelResource::get_multifield_eval_parts();
  for (int parts : {1, 3}) {
    DastParallelResource::set_multifield_eval_parts(parts);
    Scene s(g);
    TeraResult result("q", 1, 100000, 255, nullptr);
    DareEvaluate e(&result, 2, s.ptrs.data(), &s.tree, 0, nullptr, GrandMask(), 1);
    // Takes the place of set_parts. The setting must already hold the wanted number of parts when
    // this is called.
    ASSERT_EQ(e.init_parallel_parts(base), 0);
    ASSERT_EQ(e.do_evaluation(-1), 0);
    EXPECT_EQ(groups_of(result), groups_of(want)) << parts;
  }
  DastParallelResource::set_multifield_eval_parts(saved);
}

}  // namespace

namespace {

// The labels the time analysis collected since the last call.
std::string analysis_labels() {
  std::string out;
  // The fetched chain belongs to this function, which copies the labels into one string, a line
  // each, and then removes the chain. An entry without a label gives an empty line.
  AceMemPoint* chain = time_analysis_fetch(0);
  for (AceMemPoint* p = chain; p; p = p->link(0))
    out += std::string(p->label ? p->label : "") + "\n";
  AceMemPoint::remove(chain);
  return out;
}

// Switches the time analysis on for the lifetime of the object. Create it just before the
// evaluation whose labels are wanted.
struct Analysis {
  Analysis() {
    time_analysis_reset(0);
    time_analysis_set_restricted(0);
    time_analysis_switch(1, 0);
    // Fetches and drops whatever is already there, so the next call returns only labels from the
    // code under test.
    analysis_labels();
  }
  ~Analysis() {
    time_analysis_switch(0, 0);
    time_analysis_reset(0);
  }
};

// Holds a tracer switch at 1 for a scope. The destructor sets it to 0 rather than to an earlier
// value, and the name is kept as a pointer, so pass a string literal.
struct Switch {
  explicit Switch(const char* name) : name_(name) { AceTracer::set(name, 1); }
  ~Switch() { AceTracer::set(name_, 0); }
  const char* name_;
};

size_t records_in(const std::map<int, std::multiset<uint32_t>>& groups) {
  size_t n = 0;
  for (const auto& [q, ids] : groups) n += ids.size();
  return n;
}

// Every record hit by both fields at 255, so the whole result is one quality.
Generated all_best(int records) {
  // The names and logic come from generate; weights and candidates are then replaced. Ids stop at
  // records - 1, so all_best(3000) hits 2999 records, each scoring (100 * 255 + 100 * 255) / 200 =
  // 255.
  Generated g = generate(9, "(A&B)", 2, records);
  g.weights = {100, 100};
  for (auto& cands : g.cands) {
    cands.assign(1, {255, {}});
    for (uint32_t r = 1; r < static_cast<uint32_t>(records); ++r) cands[0].ids.push_back(r);
  }
  return g;
}

TEST(DareEvaluateSwitches, InfiniteRefinementIgnoresTheTimeLimit) {
  const Generated g = all_best(3000);
  Setting limited, endless;
  limited.seconds = endless.seconds = 0;
  // The limited run goes before the switch and the capture, so it stops as usual and its time
  // limit message can't end up in the text checked at the end.
  const auto cut = evaluate(g, &limited);
  Switch on("INFINITE_REFINEMENT");
  CaptureDefault rep;
  const auto all = evaluate(g, &endless);
  EXPECT_EQ(limited.iterations, 1000);
  EXPECT_GT(endless.iterations, 1000);
  EXPECT_EQ(records_in(all), 2999u);
  EXPECT_LT(records_in(cut), records_in(all));
  EXPECT_EQ(rep.all().find("Time limit has been reached"), std::string::npos);
}

// Counting by quality is the collector's job; with the collector off every record is a
// candidate of its own, at the same qualities.
TEST(DareEvaluateSwitches, DisabledCollectorAddsRecordsOneByOne) {
  // Same seed and logic as the collector test above, so the same records are compared with
  // collecting on and off.
  const Generated g = generate(11, "(A&B&C)", 3, 2000);
  Setting counted;
  counted.strings = 0;
  const auto collected = evaluate(g, &counted);
  // Set after the first run, which must still use the collector.
  Switch off("EVALUATE_DISABLE_QUAL_CAND_COLLECTOR");
  TeraResult result("q", 1, 100000, 255, nullptr);
  Setting plain;
  plain.strings = 0;
  EXPECT_EQ(evaluate(g, &plain, &result), collected);
  for (const TeraCandGroup& grp : result.group_list())
    for (const TeraCand& c : grp) {
      const uint32_t* ids = nullptr;
      EXPECT_EQ(c.get(&ids), 1);
      EXPECT_EQ(std::string(c.string), ";;");  // strings off: every field empty
    }
}

// With the switch on, collecting at 255 stops once more records than the biggest group holds
// were collected.
TEST(DareEvaluateSwitches, CollectorBreaksOnceTheBestGroupIsFull) {
  const Generated g = all_best(3000);
  for (bool allowed : {false, true}) {
    // Holds the switch only in the second round and releases it at the end of that round.
    std::unique_ptr<Switch> on(allowed ? new Switch("EVALUATE_ALLOW_COLLECTOR_BREAKS") : nullptr);
    Scene s(g);
    TeraResult result("q", 1, 100000, 255, nullptr);
    // Set by hand to a size far below the 2999 matching records. Since the stop needs more than
    // 100 collected records, the result ends up with 101.
    result.biggest_group = 100;
    DareEvaluate e(&result, 2, s.ptrs.data(), &s.tree, 0, nullptr, GrandMask(), 0);
    const uint32_t b[] = {0, 3000};
    ASSERT_EQ(e.set_parts(1, b), 0);
    // Started right before the evaluation, so the labels fetched below belong to this run.
    Analysis analysis;
    ASSERT_EQ(e.do_evaluation(-1), 0);
    const std::string labels = analysis_labels();
    const auto got = groups_of(result);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got.begin()->first, 255);
    if (allowed) {
      EXPECT_EQ(got.begin()->second.size(), 101u);
      EXPECT_NE(labels.find("Breaking evaluation (collector has enough)"), std::string::npos);
    } else {
      EXPECT_EQ(got.begin()->second.size(), 2999u);
    }
  }
}

TEST(DareEvaluateSwitches, PrintsBaseValuesOfBaseFields) {
  const Generated g = generate(12, "(A&B)", 2, 200);
  Scene s(g);
  s.ptrs[1]->set_base_field(4, nullptr);  // an id, no field: scored as before
  Switch on("EVALUATE_PRINT_BASE_VALUES");
  CaptureDefault rep;
  TeraResult result("q", 1, 100000, 255, nullptr);
  DareEvaluate e(&result, 2, s.ptrs.data(), &s.tree, 0, nullptr, GrandMask(), 1);
  const uint32_t b[] = {0, 201};
  ASSERT_EQ(e.set_parts(1, b), 0);
  ASSERT_EQ(e.do_evaluation(-1), 0);
  // A keeps the base id -1 from Scene and must not be printed, while B has an id and is reported
  // with the value 0.
  EXPECT_EQ(rep.all().find("Base value for field 'A'"), std::string::npos) << rep.all();
  EXPECT_NE(rep.all().find("Base value for field 'B' is 0"), std::string::npos) << rep.all();
}

// The time analysis counts every field's candidates and record infos per part.
TEST(DareEvaluate, ReportsHitListSizes) {
  Generated g = generate(14, "(A&B)", 2, 1000);
  g.weights = {50, 60};
  g.cands[1].clear();  // B has no candidates
  // Totals over the hit lists of A, which are the totals of the whole query because B has none.
  // For lists of 10, 4 and 6 ids the expected figures are longest 10, total 20 and average 6,
  // rounded down.
  size_t infos = 0, longest = 0;
  for (const auto& c : g.cands[0]) {
    infos += c.ids.size();
    longest = std::max(longest, c.ids.size());
  }
  Analysis analysis;
  Setting run;
  evaluate(g, &run);
  const std::string labels = analysis_labels();
  const std::string a = "'A': Num Candidates = " + std::to_string(g.cands[0].size()) +
                        ", Num Infos = " + std::to_string(infos);
  EXPECT_NE(labels.find(a), std::string::npos) << "[" << labels << "]";
  EXPECT_NE(labels.find("'B': Num Candidates = 0, Num Infos = 0"), std::string::npos) << labels;
  EXPECT_NE(labels.find("Longest hit list is " + std::to_string(longest) + " entries"),
            std::string::npos);
  EXPECT_NE(labels.find("Longest info list (global): " + std::to_string(longest) +
                        ", total list length: " + std::to_string(infos) +
                        ", average length: " + std::to_string(infos / g.cands[0].size())),
            std::string::npos)
      << labels;
  g.cands[0].clear();
  // Drops the labels that are already collected, so the last check sees only the run without
  // candidates in either field.
  analysis_labels();
  evaluate(g, &run);
  EXPECT_NE(analysis_labels().find("No hit lists generated"), std::string::npos);
}

// A FILTER field known only from its hits restricts the walk to the records it hits, also under
// an OR that would let another field carry a record; without any of its candidates in a part,
// the part has nothing to walk.
TEST(DareEvaluate, HitOnlyFilterFieldsRestrictTheRecords) {
  Generated g = generate(15, "((A|B))", 2, 2000);
  g.weights = {100, 100};
  // B's candidates lie in the first half of the records only.
  for (auto& c : g.cands[1])
    for (auto& id : c.ids) id = 1 + id % 999;
  std::set<uint32_t> passing;
  {
    Scene s(g);
    s.ptrs[1]->rescale_config().shape = TeraRescaleConfig::FILTER;
    s.ptrs[1]->rescale_config().threshold = 1;
    ASSERT_EQ(s.ptrs[1]->update_rescale(), 0);
    // B's ids can be taken without asking reshape, since candidate qualities start at 1 and the
    // threshold is 1.
    for (const auto& c : g.cands[1]) passing.insert(c.ids.begin(), c.ids.end());
  }
  for (int parts : {1, 2}) {
    Scene s(g);
    s.ptrs[1]->rescale_config().shape = TeraRescaleConfig::FILTER;
    s.ptrs[1]->rescale_config().threshold = 1;
    ASSERT_EQ(s.ptrs[1]->update_rescale(), 0);
    GrandMask mask;
    mask.set(1);
    TeraResult result("q", 1, 100000, 255, nullptr);
    DareEvaluate e(&result, 2, s.ptrs.data(), &s.tree, 0, nullptr, mask, 1);
    const uint32_t b[] = {0, 1000, 2001};
    // A single part needs its own pair of boundaries, because the first two entries of b would end
    // the walk at 1000. The temporary vector lives until the call has returned.
    ASSERT_EQ(e.set_parts(parts, parts == 1 ? std::vector<uint32_t>{0, 2001}.data() : b), 0);
    ASSERT_EQ(e.do_evaluation(-1), 0);
    const auto got = groups_of(result);
    EXPECT_FALSE(got.empty());
    for (const auto& [q, ids] : got)
      for (uint32_t r : ids) EXPECT_TRUE(passing.count(r)) << r;
    if (parts == 2) {
      // The first part holds B's candidates and is walked. The second starts at 1000, where B has
      // none, although A alone could satisfy the OR there.
      EXPECT_NE(e.part_status(0), -1);
      EXPECT_EQ(e.part_status(1), -1);
    }
  }
}

}  // namespace

namespace {

// Candidates of each group in result order, as record ids.
std::map<int, std::vector<uint32_t>> ordered(const TeraResult& r) {
  // Like groups_of, but with vectors, so the order in which the candidates were placed in a group
  // can be compared.
  std::map<int, std::vector<uint32_t>> out;
  for (const TeraCandGroup& g : r.group_list())
    for (const TeraCand& c : g) {
      const uint32_t* ids = nullptr;
      const int n = c.get(&ids);
      for (int i = 0; i < n; ++i) out[g.qual].push_back(ids[i]);
    }
  return out;
}

// Dropping the strings met again at a lower quality keeps the order of the others: single
// fields give one-record intervals, so with and without an abstraction the same records are
// finished in the same order.
TEST(DareEvaluate, DedupKeepsTheOrderInsideGroups) {
  ASSERT_EQ(fixture().rc, 0);
  DastBase* base = fixture().loaded.get();
  const uint32_t records = base->get_num_records();
  const int ids[] = {dare_field_test::NAME, dare_field_test::KEY};
  const char* texts[] = {"mayer", "alpha"};
  DareLogicConfig tree;
  ASSERT_EQ(tree.parse("(NAME&KEY)", false, nullptr), 0);
  std::mt19937 rng(29);
  std::vector<TeraQueryRef> queries;
  std::vector<std::unique_ptr<DareSessionFieldConfig>> confs;
  std::vector<std::unique_ptr<TeraScanGraph>> graphs;
  for (int i = 0; i < 2; ++i) {
    DastBaseField* bf = base->get_base_field(ids[i]);
    queries.push_back(bf->eval(texts[i], DastOptions::APPROX, 0, nullptr));
    confs.push_back(std::make_unique<DareSessionFieldConfig>(bf->get_name(), i, ids[i], -1, 2));
    auto* result = new TeraResult("q", 1, 100000, 255, nullptr);
    for (uint32_t id = 1; id < bf->get_all_base_ids(); ++id)
      if (rng() % 2 == 0)
        result->add(1 + static_cast<int>(rng() % 4) * 60, new TeraCand(id, nullptr));
    graphs.push_back(std::make_unique<TeraScanGraph>(result, "q", 0));
  }
  std::map<int, std::vector<uint32_t>> got[2];
  // The abstraction value also serves as the index into got: 0 is the run with all records, 1 the
  // one that drops repeated strings.
  for (int abstraction : {0, 1}) {
    std::vector<std::unique_ptr<DareField>> fields;
    std::vector<DareField*> ptrs;
    for (int i = 0; i < 2; ++i) {
      DastBaseField* bf = base->get_base_field(ids[i]);
      fields.push_back(
          std::make_unique<DareField>(ids[i], bf, confs[i].get(), static_cast<int>(records)));
      EXPECT_SETUP(fields.back()->set_weight(100));
      fields.back()->logic_id = tree.get_logic_id(bf->get_name());
      fields.back()->set_scan_graph(graphs[i].get());
      ASSERT_EQ(fields.back()->set_eval_query(queries[i].get()), 0);
      ptrs.push_back(fields.back().get());
    }
    TeraResult result("q", 1, 100000, 255, nullptr);
    DareEvaluate e(&result, 2, ptrs.data(), &tree, abstraction, nullptr, GrandMask(), 1);
    const uint32_t b[] = {0, records};
    ASSERT_EQ(e.set_parts(1, b), 0);
    ASSERT_EQ(e.do_evaluation(-1), 0);
    got[abstraction] = ordered(result);
  }
  size_t kept = 0, longest = 0;
  // Reduces the plain group to the records kept under the abstraction and expects the same
  // sequence. If the plain run gave 4, 9, 7, 12 and 9 and 12 were kept, the group must read 9, 12.
  for (const auto& [q, rs] : got[1]) {
    std::set<uint32_t> in(rs.begin(), rs.end());
    std::vector<uint32_t> plain;
    for (uint32_t r : got[0][q])
      if (in.count(r)) plain.push_back(r);
    EXPECT_EQ(rs, plain) << q;
    kept += rs.size();
    longest = std::max(longest, rs.size());
  }
  // At least one group must keep three or more records, or the comparison of the order would show
  // very little.
  EXPECT_GT(longest, 2u);
  size_t all = 0;
  for (const auto& [q, rs] : got[0]) all += rs.size();
  EXPECT_LT(kept, all);  // some strings were met again lower
}

}  // namespace

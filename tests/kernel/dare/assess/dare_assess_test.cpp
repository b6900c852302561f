/*
 * Checks the rule engine from three sides: fixed rule files run through the engine, single
 * acceptors judged against tables, and random rules compared with a plain reference. An engine
 * test loads a configuration, fills the tables of a fake session and starts at the configuration's
 * first rule; it then reads the returned category, rule name and suggestions, and often the call
 * counters too. The random tests draw a tree, build the real object and a simple evaluation from
 * that one tree, and demand equal outcomes. Generators run on fixed seeds. The last test switches
 * on a global trace flag and has to switch it off again.
 */
#include "kernel/dare/assess/dare_assess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "kernel/ace/ace_tracer.h"
#include "kernel/dare/model/dare_multi_query.h"
#include "testing/assess_rules.h"
#include "testing/assess_rules_fuzz.h"
#include "tests/testing/dare_results.h"

namespace {

using dare_test::current_rules;
using dare_test::rule_element;
using dare_test::Sugg;

// Session callbacks over tables: a search hands out a copy of its combination's row, a
// re-evaluation one of "reeval:<combination>", a new result is empty. Every call is counted.
struct Session {
  // A key with no row gives a result without suggestions, so a test fills in just the combinations
  // it cares about.
  std::map<std::string, std::vector<Sugg>> rows;
  std::map<std::string, int> searches;
  std::map<std::string, int> reevals;
  // Holds the suggestions each re-evaluation started from, taken as values during the call, so
  // they can still be compared after the engine is done with that result.
  std::vector<std::vector<Sugg>> reeval_inputs;
  int creates = 0;

  // Looks the key up with find, so asking for an unknown combination adds no row. The released
  // pointer passes ownership to whoever called back.
  DastResult* make(const std::string& key) {
    auto it = rows.find(key);
    return dare_test::make_result(2, it == rows.end() ? std::vector<Sugg>{} : it->second).release();
  }
  // The three callables capture this session by pointer, so it must outlive the operations object
  // and any engine that uses it. Their order is create, re-evaluate, search.
  DareFunctionOperations ops() {
    return DareFunctionOperations(
        [this] {
          ++creates;
          return make("");
        },
        [this](const DastResult* r, const char* comb) {
          ++reevals[comb];
          reeval_inputs.push_back(dare_test::suggs_of(*r));
          return make(std::string("reeval:") + comb);
        },
        [this](const DareMultiQuery*, const char* comb) {
          ++searches[comb];
          return make(comb);
        });
  }
};

struct Outcome {
  // Starts at -1, the code of a run that ends without a match, so a 0 can only have come from the
  // engine.
  int rc = -1;
  std::unique_ptr<DastResult> result;
};

// Runs the rule chain from the configuration's start rule with a two-field query. The operations
// object is declared before the engine because the engine keeps working through a pointer to it.
// The raw result is put into the unique_ptr straight away, so a test that stops at a failed
// assertion still frees it.
Outcome run(const DareExreConfig* config, Session* session) {
  DareFunctionOperations ops = session->ops();
  DareExreEngine engine(&ops, config->get_start_rule());
  DareMultiQuery query(2);
  DastResult* out = nullptr;
  Outcome r;
  r.rc = engine.run(&out, &query);
  r.result.reset(out);
  return r;
}

std::vector<int> qualities(const DastResult& r) {
  std::vector<int> q;
  for (int i = 0; i < r.get_num_suggs(); ++i) q.push_back(r.get_sugg(i)->get_quality());
  return q;
}

// "good" keeps suggestions of quality 150 or more. "all" names no class and lets everything
// through, even the quality 4 used in the penalty test.
const char kFilters[] =
    "<filters><filter name=\"good\" class=\"record_min_qual\">150</filter>"
    "<filter name=\"all\"/></filters>";

// Rule a wants exactly 99 records, gets two and rejects; it names no other target, so control
// falls to rule b. Both rules read addr(), and b must find the result a already fetched, which is
// why one search is expected. The filter of b then drops 100 (below 150) and leaves 200, and its
// acceptance without a class takes that.
TEST(DareExreEngine, SearchesOnceAndReusesTheResult) {
  TempDir dir;
  auto l = dare_test::load_rules(
      dir, current_rules(kFilters,
                         rule_element("a",
                                      "<input>addr()</input><filter>all</filter>"
                                      "<acceptance class=\"has_num_records\">99</acceptance>") +
                             rule_element("b",
                                          "<input>addr()</input><filter>good</filter>"
                                          "<acceptance/><decision>match</decision>")));
  ASSERT_TRUE(l.config) << l.messages;
  Session s;
  s.rows["addr"] = {{1, 200, {"x", "y"}}, {2, 100, {"z", "y"}}};
  Outcome r = run(l.config.get(), &s);
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(s.searches["addr"], 1);
  EXPECT_EQ(r.result->get_category(), DastResult::MATCH);
  EXPECT_STREQ(r.result->get_rule(), "b");
  EXPECT_EQ(qualities(*r.result), std::vector<int>{200});
}

// Rule a stores its filtered copy, the one suggestion of quality 200, under "hits" and then
// rejects because it wants 0 records. Rule b reads name(hits), which turns into a re-evaluation of
// that stored result instead of a new search. The recorded input therefore has to be the filtered
// list and not the two suggestions the search returned.
TEST(DareExreEngine, ReevaluatesACachedResult) {
  TempDir dir;
  auto l = dare_test::load_rules(
      dir,
      current_rules(
          kFilters,
          rule_element("a",
                       "<input>addr()</input><output>hits</output>"
                       "<filter>good</filter><acceptance class=\"has_num_records\">0</acceptance>"
                       "<decision>exact</decision>") +
              rule_element("b",
                           "<input>name(hits)</input><filter>all</filter>"
                           "<acceptance/><decision>confirm</decision>")));
  ASSERT_TRUE(l.config) << l.messages;
  Session s;
  s.rows["addr"] = {{1, 200, {"x", "y"}}, {2, 100, {"z", "y"}}};
  s.rows["reeval:name"] = {{7, 180, {"q", "r"}}};
  Outcome r = run(l.config.get(), &s);
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(s.reevals["name"], 1);
  // Neither the filtered copy nor the re-evaluated result is obtained through the create callback.
  EXPECT_EQ(s.creates, 0);
  ASSERT_EQ(s.reeval_inputs.size(), 1u);
  EXPECT_EQ(s.reeval_inputs[0], (std::vector<Sugg>{{1, 200, {"x", "y"}}}));
  EXPECT_EQ(r.result->get_category(), DastResult::CONFIRM);
  EXPECT_STREQ(r.result->get_rule(), "b");
  EXPECT_EQ(dare_test::suggs_of(*r.result), (std::vector<Sugg>{{7, 180, {"q", "r"}}}));
}

// The penalty of 10 is taken off each copy and the quality is held at 0: 200 gives 190, 15 gives
// 5, and 4 gives 0 instead of -6.
TEST(DareExreEngine, PenaltyLowersCopiesAndStopsAtZero) {
  TempDir dir;
  auto l = dare_test::load_rules(
      dir, current_rules(kFilters, rule_element("a",
                                                "<input>addr()</input><filter>all</filter>"
                                                "<relation>near</relation><penalty>10</penalty>"
                                                "<acceptance/><decision>sample</decision>")));
  ASSERT_TRUE(l.config) << l.messages;
  Session s;
  s.rows["addr"] = {{1, 200, {"x", "y"}}, {2, 15, {"z", "y"}}, {3, 4, {"z", "y"}}};
  Outcome r = run(l.config.get(), &s);
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(qualities(*r.result), (std::vector<int>{190, 5, 0}));
  for (int i = 0; i < 3; ++i) EXPECT_STREQ(r.result->get_sugg(i)->get_record_info(), "near");
}

// A rule writing into its own input text filters that result in place.
TEST(DareExreEngine, OutputNamedLikeItsInputFiltersInPlace) {
  TempDir dir;
  auto l = dare_test::load_rules(
      dir, current_rules(kFilters, rule_element("a",
                                                "<input>addr()</input><output>addr()</output>"
                                                "<filter>good</filter><relation>kept</relation>"
                                                "<acceptance/><decision>suggest</decision>")));
  ASSERT_TRUE(l.config) << l.messages;
  Session s;
  s.rows["addr"] = {{1, 200, {"x", "y"}}, {2, 100, {"z", "y"}}, {3, 160, {"w", "y"}}};
  Outcome r = run(l.config.get(), &s);
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(dare_test::suggs_of(*r.result),
            (std::vector<Sugg>{{1, 200, {"x", "y"}}, {3, 160, {"w", "y"}}}));
  EXPECT_STREQ(r.result->get_sugg(0)->get_record_info(), "kept");
}

// Older rules work on their input result itself (cached under two names) and mark its
// suggestions only when they accept.
TEST(DareExreEngine, FilterlessRuleMarksOnlyWhenItAccepts) {
  TempDir dir;
  auto l = dare_test::load_rules(
      dir,
      "<rules><rule><combination>addr</combination><relation>strict</relation>"
      "<abs-threshold>250</abs-threshold><decision>exact</decision></rule>"
      "<rule><combination>name</combination><relation>loose</relation>"
      "<abs-threshold>100</abs-threshold><diff-threshold>20</diff-threshold>"
      "<decision>match</decision></rule></rules>");
  ASSERT_TRUE(l.config) << l.messages;
  Session s;
  s.rows["addr"] = {{1, 200, {"x", "y"}}};
  s.rows["name"] = {{5, 210, {"x", "y"}}, {6, 150, {"x", "y"}}};
  Outcome r = run(l.config.get(), &s);
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(r.result->get_category(), DastResult::MATCH);
  EXPECT_STREQ(r.result->get_rule(), "R1");
  ASSERT_EQ(r.result->get_num_suggs(), 2);
  // Acceptance marks the whole list, including the second suggestion that merely served for the
  // comparison.
  EXPECT_STREQ(r.result->get_sugg(0)->get_record_info(), "loose");
  EXPECT_STREQ(r.result->get_sugg(1)->get_record_info(), "loose");
  EXPECT_EQ(s.searches["addr"], 1);
  EXPECT_EQ(s.searches["name"], 1);
}

// Builds a result whose ownership goes to the caller, as a search callback has to return it.
DastResult* rows(std::vector<Sugg> suggs) {
  return dare_test::make_result(2, suggs).release();
}

// Three ways for a rule to give no outcome, plus an engine with no rule at all. Each must return
// -1 and leave a null result.
TEST(DareExreEngine, EndsWithoutCategoryAcceptorOrInput) {
  // An "and" without members accepts anything, so in the first case the rule does accept, and the
  // run ends because the decision says continue but names no rule to continue with. Rules hold
  // plain pointers to this object; it is declared before the cases so that it outlives them.
  auto accept = std::make_unique<DareExreAndAcceptor>();
  auto make_rule = [&](const char* input, const DareExreAcceptor* acceptor,
                       DareExreRule::Target decision) {
    return std::make_unique<DareExreRule>("r", "", DareExreInput::parse(input),
                                          DareExreOutput("out"), 0, nullptr, acceptor, decision,
                                          DareExreRule::Target{});
  };
  struct Case {
    const char* label;
    std::unique_ptr<DareExreRule> rule;
  };
  Case cases[] = {
      {"continue without a rule", make_rule("addr()", accept.get(), {kDareExreContinue, nullptr})},
      {"no acceptor", make_rule("addr()", nullptr, {DastResult::EXACT, nullptr})},
      {"empty input", make_rule("", accept.get(), {DastResult::EXACT, nullptr})},
  };
  for (Case& c : cases) {
    Session s;
    // The search would deliver a good suggestion, so the -1 cannot be blamed on an empty result.
    s.rows["addr"] = {{1, 200, {"x", "y"}}};
    DareFunctionOperations ops = s.ops();
    DareExreEngine engine(&ops, c.rule.get());
    // A non-null marker that is never dereferenced. It makes the null check below prove that the
    // engine itself clears the pointer when a run fails.
    DastResult* out = reinterpret_cast<DastResult*>(1);
    EXPECT_EQ(engine.run(&out, nullptr), -1) << c.label;
    EXPECT_EQ(out, nullptr) << c.label;
  }
  // Calling any of these empty callables would throw, so this also shows that an engine without a
  // start rule returns before it asks for a result.
  DareFunctionOperations ops({}, {}, {});
  DareExreEngine none(&ops, nullptr);
  DastResult* out = nullptr;
  EXPECT_EQ(none.run(&out, nullptr), -1);
}

// Rule a gets one record, wants nine and passes control on. The input of rule b, name(a), builds
// on the result of a and needs a callable that is empty here, so std::bad_function_call comes out
// of run while the engine already holds the searched result. Whether that result is freed shows up
// when the test runs under a leak checker.
TEST(DareExreEngine, EmptyCallableThrowsAndLeaksNothing) {
  TempDir dir;
  auto l = dare_test::load_rules(
      dir,
      current_rules(
          "",
          rule_element(
              "a", "<input>addr()</input><acceptance class=\"has_num_records\">9</acceptance>") +
              rule_element("b", "<input>name(a)</input><acceptance/>")));
  ASSERT_TRUE(l.config) << l.messages;
  DareFunctionOperations ops({}, {}, [](const DareMultiQuery*, const char*) {
    return rows({{1, 200, {"x", "y"}}});
  });
  DareExreEngine engine(&ops, l.config->get_start_rule());
  DastResult* out = nullptr;
  EXPECT_THROW((void)engine.run(&out, nullptr), std::bad_function_call);
}

// Acceptors on hand-made results; the rows give (id, quality, dedup value) and the verdict.
TEST(DareExreAcceptor, VerdictsTable) {
  DareExreHasNumRecordsAcceptor has0(0), has2(2);
  DareExreMinNumRecordsAcceptor min2(2);
  DareExreMaxNumRecordsAcceptor max1(1);
  DareExreRecordMinQualAcceptor qual200(200);
  DareExreRecordMinDiffAcceptor diff30(30);
  // The second argument is the index of the field that tells duplicates apart. The rows below keep
  // that value in field 1 ("A" or "B").
  DareExreRecordMinDiffWithDedupAcceptor dedup25(25, 1), dedup40(40, 1);
  DareExreExcludeRelationAcceptor no_b("b");
  DareExreIncludeRelationAcceptor with_b("b");
  // Compounds without members follow the usual logic: "and" accepts, "or" rejects.
  DareExreAndAcceptor and_none;
  DareExreOrAcceptor or_none;
  DareExreAndAcceptor both;
  // Compounds take members by address and do not own them, which is why qual200 can sit in two of
  // them and live on the stack.
  both.add(&min2);
  both.add(&qual200);
  DareExreOrAcceptor either;
  either.add(&max1);
  either.add(&qual200);
  using S = std::vector<Sugg>;
  const S empty;
  const S one = {{1, 180, {"x", "A"}}};
  // The second suggestion shares the first one's value "A" and is skipped, so the lead is measured
  // against the third: 200 - 170 = 30, enough for 25 but not for 40. The plain difference looks at
  // the second one, 200 - 190 = 10, and fails at 30.
  const S dup = {{1, 200, {"x", "A"}}, {2, 190, {"x", "A"}}, {3, 170, {"x", "B"}}};
  // With one value throughout there is no rival to measure against, so the deduplicating acceptor
  // accepts whatever its threshold.
  const S same = {{1, 200, {"x", "A"}}, {2, 100, {"x", "A"}}};
  const S two = {{1, 240, {"x", "A"}}, {2, 210, {"x", "B"}}};
  const S low = {{1, 100, {"x", "A"}}, {2, 90, {"x", "B"}}};
  struct Case {
    const char* label;
    const DareExreAcceptor* acceptor;
    const S* suggs;  // null: no result
    // Relation texts for the first suggestions, by index. The list must not be longer than the
    // suggestions and must stay empty when there is no result. Relations match as whole words: "a
    // b" contains "b", "ab" does not.
    std::vector<std::string> infos;
    bool accepts;
  };
  // Rows sit on the edges where a change would show: a lead of exactly 30 passes a threshold of
  // 30, and a lone suggestion passes the difference test for lack of a second. A missing result
  // counts as zero records and holds no relation to exclude, yet it fails the difference test.
  const Case cases[] = {
      {"has 0 of empty", &has0, &empty, {}, true},
      {"has 0 of none", &has0, nullptr, {}, true},
      {"has 2 of one", &has2, &one, {}, false},
      {"has 2 of two", &has2, &two, {}, true},
      {"min 2 of one", &min2, &one, {}, false},
      {"min 2 of three", &min2, &dup, {}, true},
      {"max 1 of one", &max1, &one, {}, true},
      {"max 1 of two", &max1, &two, {}, false},
      {"qual 200 of 180", &qual200, &one, {}, false},
      {"qual 200 of 240", &qual200, &two, {}, true},
      {"qual of empty", &qual200, &empty, {}, false},
      {"diff of one", &diff30, &one, {}, true},
      {"diff of none", &diff30, nullptr, {}, false},
      {"diff of empty", &diff30, &empty, {}, false},
      {"diff 30 of 240-210", &diff30, &two, {}, true},
      {"diff 30 of 200-190", &diff30, &dup, {}, false},
      {"dedup 25 skips equal values", &dedup25, &dup, {}, true},
      {"dedup 40 judged by the third", &dedup40, &dup, {}, false},
      {"dedup all equal", &dedup40, &same, {}, true},
      {"dedup of one", &dedup40, &one, {}, true},
      {"dedup of empty", &dedup25, &empty, {}, false},
      {"exclude of none", &no_b, nullptr, {}, true},
      {"exclude 'a b'", &no_b, &two, {"", "a b"}, false},
      {"exclude 'ab'", &no_b, &two, {"ab", "c"}, true},
      {"include 'a b'", &with_b, &two, {"a", "a b"}, true},
      {"include 'ab'", &with_b, &two, {"ab", "bb"}, false},
      {"and of no members", &and_none, &empty, {}, true},
      {"or of no members", &or_none, &two, {}, false},
      {"and: min 2 and qual 200", &both, &two, {}, true},
      {"and: both pass", &both, &dup, {}, true},
      {"and: rejected by min", &both, &one, {}, false},
      {"or: max 1", &either, &one, {}, true},
      {"or: by quality", &either, &same, {}, true},
      {"or: neither", &either, &low, {}, false},
  };
  for (const Case& c : cases) {
    std::unique_ptr<DastResult> r;
    // Without suggestions to build from, r stays null and the acceptor is handed a null pointer on
    // purpose.
    if (c.suggs) r = dare_test::make_result(2, *c.suggs);
    for (size_t i = 0; i < c.infos.size(); ++i)
      r->get_sugg(static_cast<int>(i))->set_record_info(c.infos[i].c_str());
    EXPECT_EQ(c.acceptor->check(r.get()), c.accepts) << c.label;
  }
}

// Field conditions of the older format: status entry and first suggestion's field quality.
TEST(DareExreAcceptor, CompatFieldRows) {
  struct Case {
    const char* label;
    int field, min, max_dist, default_flag;
    int status, mode, best;  // of field 0
    int field_quality;       // of the first suggestion, -1: no suggestion
    bool accepts;
  };
  const Case cases[] = {
      {"no field", -1, 250, 0, 0, 4, 4, 255, -1, true},
      {"mandatory, empty field", 0, 250, 0, 1, 0, 4, 255, -1, true},
      {"mandatory, unsearched", 0, 250, 0, 1, 3, -1, 0, -1, true},
      {"mandatory, free-search detect", 0, 250, 0, 1, 3, 16, 0, -1, true},
      {"mandatory, searched approx", 0, 250, 0, 1, 3, 4, 0, -1, false},
      {"optional, empty field, no suggestion", 0, 0, 0, 0, 0, 0, 0, -1, false},
      {"below the minimum", 0, 200, 50, 0, 4, 4, 220, 190, false},
      {"within the distance", 0, 180, 30, 0, 4, 4, 220, 190, true},
      {"beyond the distance", 0, 180, 29, 0, 4, 4, 220, 190, false},
      {"mandatory, searched, within", 0, 180, 30, 2, 4, 4, 220, 190, true},
  };
  for (const Case& c : cases) {
    std::vector<Sugg> suggs;
    if (c.field_quality >= 0) suggs = {{1, 200, {"x", "y"}}};
    auto r = dare_test::make_result(2, suggs);
    // Points into the result itself, so the writes below are what the acceptor reads.
    DastStatus* st = r->get_field_status(0);
    ASSERT_TRUE(st);
    st->status = c.status;
    // The entry stores narrow types: mode needs a signed one for the -1 rows, and best goes up to
    // 255, the largest value its byte can hold.
    st->mode = static_cast<int8_t>(c.mode);
    st->best_qual = static_cast<uint8_t>(c.best);
    if (c.field_quality >= 0) r->get_sugg(0)->set_field_quality(0, c.field_quality);
    DareExreCompatFieldAcceptor a(c.field, c.min, c.max_dist, c.default_flag);
    EXPECT_EQ(a.check(r.get()), c.accepts) << c.label;
  }
}

}  // namespace

namespace {

// A filter or acceptor drawn at random, kept as a plain tree beside the object built from it.
struct Node {
  // Selects the class. The drawing, reference and building functions each interpret this number on
  // their own, so a new kind or a changed order has to be made in all three together. Filters and
  // acceptors number their kinds separately.
  int kind;
  // Both number and text are filled for every node; the kind decides which one is read, and
  // compounds read neither.
  int number = 0;
  std::string text;
  std::vector<Node> members;
};

struct Item {
  int id, quality, field_quality;
  std::string city, info;
};

// Draws 0 to 6 items. Ids count up from 1, so a copy can be traced to its origin. Qualities are
// not sorted, so the first item may be worse than the second and differences can be negative. The
// relation texts mix single words, lists and "ab" to catch matching by substring.
std::vector<Item> random_items(std::mt19937& rng) {
  static const char* cities[] = {"A", "B", "C"};
  static const char* infos[] = {"", "a", "b", "ab", "a b", "b c a"};
  std::vector<Item> items(rng() % 7);
  for (size_t i = 0; i < items.size(); ++i)
    items[i] = {static_cast<int>(i + 1), static_cast<int>(rng() % 256),
                static_cast<int>(rng() % 256), cities[rng() % 3], infos[rng() % 6]};
  return items;
}

// Puts the city into field 0, which the filters and the deduplicating acceptor built below refer
// to. Field quality and relation text are not part of a Sugg and are set on the finished result.
std::unique_ptr<DastResult> result_of(const std::vector<Item>& items) {
  std::vector<Sugg> suggs;
  for (const Item& it : items)
    suggs.push_back({static_cast<uint32_t>(it.id), it.quality, {it.city, "s"}});
  auto r = dare_test::make_result(2, suggs);
  for (size_t i = 0; i < items.size(); ++i) {
    r->get_sugg(static_cast<int>(i))->set_field_quality(0, items[i].field_quality);
    r->get_sugg(static_cast<int>(i))->set_record_info(items[i].info.c_str());
  }
  return r;
}

// Compares whole words separated by blanks, so "a" is found in "b c a" but not in "ab".
bool has_word(const std::string& list, const std::string& word) {
  std::istringstream in(list);
  std::string w;
  while (in >> w)
    if (w == word) return true;
  return false;
}

const char* kWords[] = {"a", "b", "c", "ab"};

// Compounds are kinds 6 and 7 and are drawn only while depth is above 0, which ends the recursion:
// a depth of 2 gives at most two nested levels. A compound gets 0 to 3 members, so empty ones
// occur as well.
Node random_filter(std::mt19937& rng, int depth) {
  Node n{static_cast<int>(rng() % (depth > 0 ? 8 : 6))};
  n.number = static_cast<int>(rng() % 256);
  // City filters may ask for "D", which no item has, so a filter that matches nothing is covered.
  // Kind 5 compares the entire text and gets a two-word list; the others look for one word.
  n.text = n.kind == 2   ? std::string(1, "ABCD"[rng() % 4])
           : n.kind == 5 ? "a b"
                         : kWords[rng() % 4];
  if (n.kind >= 6)
    for (int i = rng() % 4; i > 0; --i) n.members.push_back(random_filter(rng, depth - 1));
  return n;
}

// States the expected meaning of each filter in one line, independent of the classes under test.
// Over no members all_of is true and any_of is false, the same rule the real compounds must
// follow.
bool ref_filter(const Node& n, const Item& it) {
  switch (n.kind) {
    case 0:
      return it.quality >= n.number;
    case 1:
      return it.field_quality >= n.number;
    case 2:
      return it.city == n.text;
    case 3:
      return !has_word(it.info, n.text);
    case 4:
      return has_word(it.info, n.text);
    case 5:
      return it.info == n.text;
    case 6:
      return std::all_of(n.members.begin(), n.members.end(),
                         [&](const Node& m) { return ref_filter(m, it); });
    default:
      return std::any_of(n.members.begin(), n.members.end(),
                         [&](const Node& m) { return ref_filter(m, it); });
  }
}

// Builds the object tree bottom up. The pool owns each object, while compounds refer to their
// members by plain pointer. Those pointers survive growth of the pool, because only the
// unique_ptrs move and not the objects behind them. The pool must outlive the rule that uses the
// returned filter.
const DareExreFilter* build_filter(const Node& n,
                                   std::vector<std::unique_ptr<DareExreFilter>>* pool) {
  std::unique_ptr<DareExreFilter> f;
  switch (n.kind) {
    case 0:
      f = std::make_unique<DareExreRecordMinQualFilter>(n.number);
      break;
    case 1:
      f = std::make_unique<DareExreFieldMinQualFilter>(0, n.number);
      break;
    case 2:
      f = std::make_unique<DareExreFieldValueFilter>(0, n.text);
      break;
    case 3:
      f = std::make_unique<DareExreExcludeRelationFilter>(n.text);
      break;
    case 4:
      f = std::make_unique<DareExreIncludeRelationFilter>(n.text);
      break;
    case 5:
      f = std::make_unique<DareExreIsRelationFilter>(n.text);
      break;
    default: {
      std::unique_ptr<DareExreCompoundFilter> c;
      if (n.kind == 6)
        c = std::make_unique<DareExreAndFilter>();
      else
        c = std::make_unique<DareExreOrFilter>();
      // The recursion puts the members into the pool first. The compound follows after the loop,
      // so the last pool entry is the root when this call returns.
      for (const Node& m : n.members) c->add(build_filter(m, pool));
      f = std::move(c);
    }
  }
  pool->push_back(std::move(f));
  return pool->back().get();
}

// Works like random_filter, with kinds 8 and 9 as the compounds.
Node random_acceptor(std::mt19937& rng, int depth) {
  Node n{static_cast<int>(rng() % (depth > 0 ? 10 : 8))};
  // Record counts are drawn from 0 to 4, because with at most six items larger numbers would
  // hardly ever separate accept from reject. Quality and difference thresholds range from 0 to
  // 119.
  n.number = n.kind <= 2 ? static_cast<int>(rng() % 5) : static_cast<int>(rng() % 120);
  n.text = kWords[rng() % 4];
  if (n.kind >= 8)
    for (int i = rng() % 4; i > 0; --i) n.members.push_back(random_acceptor(rng, depth - 1));
  return n;
}

bool ref_acceptor(const Node& n, const std::vector<Item>& r) {
  int count = static_cast<int>(r.size());
  switch (n.kind) {
    case 0:
      return count == n.number;
    case 1:
      return count >= n.number;
    case 2:
      return count <= n.number;
    case 3:
      return count >= 1 && r[0].quality >= n.number;
    case 4:
      // A single item passes whatever the threshold. From two on, the first two are compared as
      // they stand, so qualities 50 and 80 give -30 and fail even a threshold of 0.
      return count == 1 || (count >= 2 && r[0].quality - r[1].quality >= n.number);
    case 5: {
      if (count == 0) return false;
      // The first item with another city decides and later ones are ignored. If the loop finds
      // none, the result is accepted, while an empty one was already turned away above.
      for (const Item& it : r)
        if (it.city != r[0].city) return r[0].quality - it.quality >= n.number;
      return true;
    }
    case 6:
      return std::none_of(r.begin(), r.end(),
                          [&](const Item& it) { return has_word(it.info, n.text); });
    case 7:
      return std::any_of(r.begin(), r.end(),
                         [&](const Item& it) { return has_word(it.info, n.text); });
    case 8:
      return std::all_of(n.members.begin(), n.members.end(),
                         [&](const Node& m) { return ref_acceptor(m, r); });
    default:
      return std::any_of(n.members.begin(), n.members.end(),
                         [&](const Node& m) { return ref_acceptor(m, r); });
  }
}

// Same ownership scheme as build_filter, with a pool of its own for acceptors.
const DareExreAcceptor* build_acceptor(const Node& n,
                                       std::vector<std::unique_ptr<DareExreAcceptor>>* pool) {
  std::unique_ptr<DareExreAcceptor> a;
  switch (n.kind) {
    case 0:
      a = std::make_unique<DareExreHasNumRecordsAcceptor>(n.number);
      break;
    case 1:
      a = std::make_unique<DareExreMinNumRecordsAcceptor>(n.number);
      break;
    case 2:
      a = std::make_unique<DareExreMaxNumRecordsAcceptor>(n.number);
      break;
    case 3:
      a = std::make_unique<DareExreRecordMinQualAcceptor>(n.number);
      break;
    case 4:
      a = std::make_unique<DareExreRecordMinDiffAcceptor>(n.number);
      break;
    case 5:
      // Field 0 holds the city in results made by result_of, unlike the hand-made rows above,
      // which keep their dedup value in field 1.
      a = std::make_unique<DareExreRecordMinDiffWithDedupAcceptor>(n.number, 0);
      break;
    case 6:
      a = std::make_unique<DareExreExcludeRelationAcceptor>(n.text);
      break;
    case 7:
      a = std::make_unique<DareExreIncludeRelationAcceptor>(n.text);
      break;
    default: {
      std::unique_ptr<DareExreCompoundAcceptor> c;
      if (n.kind == 8)
        c = std::make_unique<DareExreAndAcceptor>();
      else
        c = std::make_unique<DareExreOrAcceptor>();
      for (const Node& m : n.members) c->add(build_acceptor(m, pool));
      a = std::move(c);
    }
  }
  pool->push_back(std::move(a));
  return pool->back().get();
}

// Adds a relation the way a rule does: "a" and "b" give "a b", an empty text takes the relation
// without a leading blank, and an empty relation changes nothing. A word already present is added
// again, so "b" and "b" give "b b".
std::string appended(const std::string& info, const std::string& relation) {
  if (relation.empty()) return info;
  return info.empty() ? relation : info + " " + relation;
}

// The way back from result_of, reading a result into items so that it can be compared with the
// reference.
std::vector<Item> items_of(const DastResult& r) {
  std::vector<Item> items;
  for (int i = 0; i < r.get_num_suggs(); ++i) {
    const DastSuggestion* s = r.get_sugg(i);
    items.push_back({static_cast<int>(s->get_record_id()), s->get_quality(),
                     s->get_field_quality(0), s->get_field(0), s->get_record_info()});
  }
  return items;
}

// Position counts: the same items in another order are a mismatch, so rules must keep the order of
// their input.
bool same(const std::vector<Item>& a, const std::vector<Item>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].id != b[i].id || a[i].quality != b[i].quality ||
        a[i].field_quality != b[i].field_quality || a[i].city != b[i].city ||
        a[i].info != b[i].info)
      return false;
  return true;
}

// One rule against a plain reference: the copies, their qualities and infos, the verdict and
// the target, with and without a filter and with the output being the input itself.
TEST(DareExreRule, MatchesPlainReference) {
  // The fixed seed repeats the same rounds on each run, so the round number in a failure message
  // is enough to find the case again.
  std::mt19937 rng(90);
  // Serves only as a distinct address for the otherwise target. It is never executed, so it can do
  // without input and acceptor.
  DareExreRule accept_next("n", "", nullptr, DareExreOutput(""), 0, nullptr, nullptr, {}, {});
  for (int round = 0; round < 3000; ++round) {
    // Both pools are declared before the rule of the round, so they are destroyed after it.
    std::vector<std::unique_ptr<DareExreFilter>> filters;
    std::vector<std::unique_ptr<DareExreAcceptor>> acceptors;
    std::vector<Item> input = random_items(rng);
    Node fnode = random_filter(rng, 2);
    Node anode = random_acceptor(rng, 2);
    int mode = static_cast<int>(rng() % 3);  // 0 filter into a new result, 1 in place, 2 no filter
    // Besides ordinary values, 300 pushes any quality down to 0, and -5 raises qualities so that
    // the upper limit is tested too.
    static const int penalties[] = {0, 10, 300, -5, 60};
    int penalty = penalties[rng() % 5];
    std::string relation = rng() % 3 ? kWords[rng() % 4] : "";
    const DareExreFilter* filter = mode == 2 ? nullptr : build_filter(fnode, &filters);
    DareExreRule rule("r", relation, DareExreInput::parse("addr()"), DareExreOutput("out"), penalty,
                      filter, build_acceptor(anode, &acceptors), {DastResult::MATCH, nullptr},
                      {kDareExreContinue, &accept_next});

    // Mode 0 starts from an empty output, whereas the other modes start from the input, which is
    // also their output. With a filter, mode 1 replaces this list by the copies below.
    std::vector<Item> expected = mode == 0 ? std::vector<Item>{} : input;
    if (mode != 2) {
      std::vector<Item> copies;
      for (const Item& it : input) {
        if (!ref_filter(fnode, it)) continue;
        Item c = it;
        // Examples: 40 with penalty 60 gives 0, and 253 with penalty -5 would be 258 and stops at
        // 255.
        if (penalty != 0) c.quality = std::clamp(it.quality - penalty, 0, 255);
        // The relation is added before the verdict, so the acceptor sees it: a rule that writes
        // "b" and excludes "b" rejects as soon as one copy exists.
        c.info = appended(it.info, relation);
        copies.push_back(c);
      }
      expected = copies;
    }
    bool accepts = ref_acceptor(anode, expected);
    // Without a filter the order is reversed. The acceptor judges the texts as they were, and the
    // relation is added only after it has accepted.
    if (mode == 2 && accepts)
      for (Item& it : expected) it.info = appended(it.info, relation);

    auto in = result_of(input);
    std::unique_ptr<DastResult> fresh;
    // In modes 1 and 2 input and output are the same object, so the rule has to cope with
    // overwriting what it reads.
    DastResult* out = in.get();
    if (mode == 0) {
      fresh = std::make_unique<DastResult>(*in, 0, 0);
      out = fresh.get();
    }
    const DareExreRule* next = nullptr;
    int category = rule.execute(in.get(), out, &next);
    ASSERT_EQ(category, accepts ? DastResult::MATCH : kDareExreContinue) << "round " << round;
    // Accepting must yield the null rule of the decision target, rejecting the address given as
    // the otherwise target.
    ASSERT_EQ(next, accepts ? nullptr : &accept_next) << "round " << round;
    ASSERT_TRUE(same(items_of(*out), expected)) << "round " << round << " mode " << mode;
    // A rule with an output of its own must leave its input unchanged, since the engine keeps
    // results and later rules may read the same one.
    if (mode == 0) ASSERT_TRUE(same(items_of(*in), input)) << "round " << round;
  }
}

}  // namespace

namespace {

// Random rule files from the grammar of both formats: rules naming rules before and after
// them, categories, unknown names, every filter and acceptance class, nested inputs.
std::string random_rule_file(std::mt19937& rng) {
  auto pick = [&](std::initializer_list<const char*> words) {
    return std::string(words.begin()[rng() % words.size()]);
  };
  int num_rules = 1 + static_cast<int>(rng() % 6);
  // A quarter of the targets are empty, a quarter name a rule and half are category words. Rule
  // numbers run from 0 to num_rules inclusive, so the highest one does not exist. A rule may also
  // name itself or an earlier rule, which produces the cycles that a run has to get out of.
  auto target = [&] {
    switch (rng() % 4) {
      case 0:
        return std::string();
      case 1:
        return "r" + std::to_string(rng() % (num_rules + 1));
      default:
        return pick({"EXACT", "match", "Confirm", "select", "suggest", "sample", "none", "bogus"});
    }
  };
  std::string text;
  // One file in four uses the older format, where a rule gives a combination and thresholds in
  // place of input, filter and acceptance.
  if (rng() % 4 == 0) {
    text = "<rules>";
    for (int i = 0; i < num_rules; ++i) {
      text += "<rule><combination>" + pick({"addr", "name", "default", "moon"}) + "</combination>";
      text += "<decision>" + target() + "</decision><relation>" + pick({"", "a", "b c"}) +
              "</relation>";
      if (rng() % 2) text += "<abs-threshold>" + std::to_string(rng() % 256) + "</abs-threshold>";
      if (rng() % 2) text += "<diff-threshold>" + std::to_string(rng() % 60) + "</diff-threshold>";
      for (int c = rng() % 3; c > 0; --c)
        text += "<field-condition><name>" + pick({"city", "street", "planet"}) +
                "</name><abs-threshold>" + std::to_string(rng() % 256) +
                "</abs-threshold><pot-threshold>" + std::to_string(rng() % 40) +
                "</pot-threshold><default>" + std::to_string(rng() % 2) +
                "</default></field-condition>";
      text += "</rule>";
    }
    return text + "</rules>";
  }
  // Held in a std::function because the lambda calls itself for nested filters.
  std::function<std::string(int)> filter = [&](int depth) {
    std::string cls = pick({"record_min_qual", "field_min_qual", "field_value", "exclude_relation",
                            "include_relation", "is_relation", "and", "or", ""});
    // At depth 0 a compound class is swapped for a plain one, so nesting ends.
    if (depth == 0 && (cls == "and" || cls == "or")) cls = "record_min_qual";
    // Names come from f0 to f3 and can occur twice in a file. The rules below ask for f0 to f4, so
    // some of them refer to a filter that is not defined.
    std::string s = "<filter name=\"f" + std::to_string(rng() % 4) + "\"" +
                    (cls.empty() ? "" : " class=\"" + cls + "\"") + " fieldname=\"" +
                    pick({"city", "zip"}) + "\">";
    if (cls == "and" || cls == "or")
      for (int i = rng() % 3; i > 0; --i) s += filter(depth - 1);
    else
      s += pick({"150", "A", "a", "b c"});
    return s + "</filter>";
  };
  std::function<std::string(int)> acceptance = [&](int depth) {
    std::string cls =
        pick({"has_num_records", "min_num_records", "max_num_records", "record_min_qual",
              "record_min_diff", "exclude_relation", "include_relation", "and", "or", ""});
    // Ends the nesting of acceptances just as for filters, with a plain class as the replacement.
    if (depth == 0 && (cls == "and" || cls == "or")) cls = "min_num_records";
    std::string s =
        std::string("<acceptance") + (cls.empty() ? "" : " class=\"" + cls + "\"") + ">";
    if (cls == "and" || cls == "or")
      for (int i = rng() % 3; i > 0; --i) s += acceptance(depth - 1);
    else
      s += pick({"0", "1", "2", "200", "30", "a"});
    return s + "</acceptance>";
  };
  std::string filters = "<filters>";
  for (int i = rng() % 4; i > 0; --i) filters += filter(2);
  filters += "</filters>";
  std::string rules;
  for (int i = 0; i < num_rules; ++i) {
    std::string body =
        "<input>" +
        pick({"addr()", "name()", "addr(name())", "name(r0)", "result_0", "name(result_1)", ""}) +
        "</input>";
    // Half the rules name no output. The names offered also appear among the inputs, so rules may
    // read each other's results or write over their own input.
    if (rng() % 2) body += "<output>" + pick({"hits", "addr()", "result_1"}) + "</output>";
    if (rng() % 2) body += "<filter>f" + std::to_string(rng() % 5) + "</filter>";
    if (rng() % 2) body += "<penalty>" + std::to_string(rng() % 30) + "</penalty>";
    body += "<relation>" + pick({"", "a", "b"}) + "</relation>";
    body += "<decision>" + target() + "</decision><otherwise>" + target() + "</otherwise>";
    body += acceptance(2);
    rules += dare_test::rule_element("r" + std::to_string(i), body);
  }
  return current_rules(filters, rules);
}

// Every generated file, and damaged copies of it, reads without a broken promise and every
// run over it ends.
TEST(DareExreEngine, RunsOnGeneratedFilesEnd) {
  std::mt19937 rng(12163);
  int loaded = 0;
  for (int round = 0; round < 200; ++round) {
    std::string text = random_rule_file(rng);
    // A return value above 0 counts the file as loaded.
    loaded +=
        assess_rules_fuzz::run(reinterpret_cast<const uint8_t*>(text.data()), text.size()) > 0;
    std::string damaged = text;
    // The loop runs down to 0 inclusive and so overwrites one to four bytes, mostly with
    // characters that carry meaning in markup.
    for (int i = rng() % 4; i >= 0 && !damaged.empty(); --i)
      damaged[rng() % damaged.size()] = "<>/\"&x "[rng() % 7];
    // About a third of the copies are also cut off at a random point, possibly down to nothing.
    if (rng() % 3 == 0) damaged.resize(rng() % (damaged.size() + 1));
    // The return value is ignored: a damaged file may load or be refused, as long as the call
    // comes back.
    assess_rules_fuzz::run(reinterpret_cast<const uint8_t*>(damaged.data()), damaged.size());
  }
  // Keeps the test meaningful. If the generator drifted towards files that are refused, the runs
  // would pass without exercising the engine.
  EXPECT_GT(loaded, 60);
}

}  // namespace

namespace {

// With the trace EXRE_ACCEPTOR on, a rule announces itself, its acceptance and the analysis
// of its acceptor through the default reporter; off, it prints nothing.
TEST(DareExreRule, TracePrintsRuleAndAnalysis) {
  DareExreRecordMinQualAcceptor qual(100);
  DareExreMaxNumRecordsAcceptor max5(5);
  DareExreAndAcceptor both;
  both.add(&qual);
  both.add(&max5);
  DareExreRule rule("R7", "near", DareExreInput::parse("addr()"), DareExreOutput("addr()"), 0,
                    nullptr, &both, {DastResult::EXACT, nullptr}, {});
  auto r = dare_test::make_result(2, {{1, 200, {"x", "y"}}});
  const DareExreRule* next = nullptr;
  {
    // Lives in a block of its own, so this capture has ended before the second one starts.
    CaptureDefault quiet;
    EXPECT_EQ(rule.execute(r.get(), r.get(), &next), DastResult::EXACT);
    EXPECT_EQ(quiet.all(), "");
  }
  // The trace setting is global and is set back to 0 after the call. The checks in between are
  // EXPECTs, which do not leave the function, so the reset is reached even when one fails.
  AceTracer::set("EXRE_ACCEPTOR", 1);
  CaptureDefault traced;
  EXPECT_EQ(rule.execute(r.get(), r.get(), &next), DastResult::EXACT);
  AceTracer::set("EXRE_ACCEPTOR", 0);
  // The compound announces two members, but only the quality acceptor adds a line of analysis; the
  // record limit adds none. The blank after 100 belongs to the expected text.
  EXPECT_EQ(traced.all(),
            "Rule R7: near: Combination: addr->addr(),\n"
            "Rule R7 accepted\n"
            "AndAcceptor: 2 subacceptors\n"
            "RecordMinQualAcceptor: 100 \n");
}

}  // namespace

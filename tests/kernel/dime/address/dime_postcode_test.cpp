/*
 * Checks a postcode lookup method from two sides: its weighted comparison on its own, and whole
 * fields built, searched, saved and reloaded through it. The helpers split the same way: score()
 * compares two strings without an index, while build() and lookup() go through the method and
 * reduce its scan graph to a map from code to quality and record ids, which tests compare with ==.
 * Recall on random fields is judged by a second, independent edit distance, and by the method's
 * own evaluation query for the scores. The edit-detect table is shared by the whole process, so
 * the test that changes a row must put it back.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_option.h"
#include "kernel/dast/field/dast_field.h"
#include "kernel/dast/frame/dast_options.h"
#include "kernel/dime/address/dime_postcode_method.h"
#include "kernel/dime/frame/dime_method_kit.h"
#include "kernel/tera/scan/tera_scan_graph.h"
#include "testing/capture_reporter.h"
#include "testing/method_driver.h"
#include "testing/quiet_reporter.h"
#include "testing/succeeded.h"

namespace {

using method_test::Line;

// The cast gives null for a method of another type, and callers dereference the result unchecked,
// so pass a method created as "postcode" here.
DimePostCodeMethod* as_postcode(DastBaseMethod* m) {
  return dynamic_cast<DimePostCodeMethod*>(m);
}

// The identity map with the glob characters "?", "[", "]" and "*" as specials, as a field's
// configured map has them.
const TeraMap* glob_map() {
  // Made on the first call and kept until the process ends, so the pointer handed to a method
  // stays good for that method's whole life.
  static const std::unique_ptr<TeraMap> map = [] {
    auto made = std::make_unique<TeraMap>(TeraMap::get_ident_map());
    const struct {
      char c;
      int code;
    } specials[] = {{'?', 250}, {'[', 251}, {']', 252}, {'*', 255}};
    for (const auto& sp : specials) {
      // The token code sits above the low eight bits, so '*' with code 255 is entered as 0xFF00;
      // token_list is the way back from the code to the character. Both directions must be set
      // together.
      made->token_map[static_cast<unsigned char>(sp.c)] = static_cast<uint32_t>(sp.code) << 8;
      made->token_list[sp.code] = static_cast<uint32_t>(sp.c);
    }
    return made;
  }();
  return map.get();
}

// A POSTCODE method over the glob map, built from `lines` as the record layer does.
method_test::Built build(const char* recall, const std::vector<Line>& lines, int type = 0) {
  // The order matters: the build options bring the map that make() works under, and the recall
  // options are applied to the finished method. The checks are EXPECT because ASSERT returns
  // without a value and does not compile in a function that returns one; callers check `made`
  // themselves.
  method_test::Built b;
  b.method.reset(MagicConstructor<DastBaseMethod>::create("postcode"));
  EXPECT_EQ(b.method->configure_build_options("", glob_map()), 0);
  method_test::VectorReader reader(lines);
  b.made = b.method->make(&reader, type, nullptr, "field");
  if (recall) EXPECT_EQ(b.method->configure_recall_options(recall), 0);
  return b;
}

// Turns the three weighted lengths, a of the alignment, m of the matches and q of the entry, into
// a quality with the library's own model function. Expected values thus pin down the lengths and
// leave the model's formula to the library.
int model(int model_enum, int64_t a, int64_t m, int64_t q) {
  return TeraEval::get_model_func(model_enum, 0)(static_cast<int>(a), static_cast<int>(m),
                                                 static_cast<int>(q));
}

// Scores one pair directly, with no token map and no index, so a failure here lies in the
// comparison and not in the candidate search.
int score(const char* query, const char* entry, bool completion = false,
          const DimePostCodeRecallOptions& opts = DimePostCodeRecallOptions()) {
  PostCodeQuery q(query, nullptr, opts, completion);
  return q.compare(entry);
}

TEST(DimePostCode, RegisteredByNameAndMagic) {
  std::unique_ptr<DastBaseMethod> m(MagicConstructor<DastBaseMethod>::create("postcode"));
  ASSERT_NE(m, nullptr);
  EXPECT_STREQ(m->get_name(), "POSTCODE");
  EXPECT_EQ(m->magic(), static_cast<uint32_t>(magic_number("PCODE")));
  // The options parser is found under the upper-case name that get_name() returns, whereas the
  // constructor above is asked for in lower case.
  EXPECT_NE(dast_recall_options_parser("POSTCODE", nullptr), nullptr);
  EXPECT_EQ(DimePostCodeMethod_init(), 1);
  EXPECT_EQ(m->is_parallelizable(), 1);
  EXPECT_TRUE(m->is_extendable());
  const DimePostCodeRecallOptions& o = as_postcode(m.get())->recall_options();
  EXPECT_EQ(o.n, 5);
  // Five weights are in force, yet seven are compared: the slots beyond n hold the last weight
  // again, so longer codes still find a weight at each position.
  EXPECT_EQ(std::vector<int32_t>(o.weights, o.weights + 7),
            (std::vector<int32_t>{5, 4, 3, 2, 1, 1, 1}));
  EXPECT_EQ(o.lead_zero_pen, 20);
  EXPECT_EQ(o.restricted_length, 2);
  EXPECT_EQ(o.auto_max_edit, 3);
  EXPECT_EQ(o.eval_mode, TeraEval::LEVENSHTEIN);
}

// One edit at every position of a code with distinct digits: the walk's weighted lengths are
// those of the edit alone, written out here from the weights 5-4-3-2-1(-1...).
TEST(DimePostCode, WeightedComparisonOfOneEditAtEveryPosition) {
  const std::string entry = "13579";
  const int w[] = {5, 4, 3, 2, 1, 1};
  const int total = 15;
  // At p = 2 the weight at stake is 3. The substitution "13279" and the deletion "1379" both give
  // a = 15, m = 12, q = 15; the insertion "138579" gives a = 18, m = 15, q = 15. The digits 2 and
  // 8 do not occur in the entry, so the edit cannot be aligned with another position.
  for (int p = 0; p < 5; ++p) {
    struct Case {
      const char* kind;
      std::string query;
      int64_t a, m, q;
    };
    std::vector<Case> cases = {
        // 'o' at p: in the alignment and the entry, not matched.
        {"substitution", entry.substr(0, p) + "2" + entry.substr(p + 1), total, total - w[p],
         total},
        // 'x' at p: the query lacks an entry position.
        {"deletion", entry.substr(0, p) + entry.substr(p + 1), total, total - w[p], total},
        // '+' before position p: weight w[p] in the alignment only.
        {"insertion", entry.substr(0, p) + "8" + entry.substr(p), total + w[p], total, total},
    };
    // A swap needs a right-hand neighbour, so the last position has none.
    if (p < 4) {
      std::string swapped = entry;
      std::swap(swapped[p], swapped[p + 1]);
      // '>' at p, '<' at p + 1: the first of the pair is no match.
      cases.push_back({"transposition", swapped, total, total - w[p], total});
    }
    for (const Case& c : cases)
      EXPECT_EQ(score(c.query.c_str(), entry.c_str()), model(TeraEval::MAXIMUM, c.a, c.m, c.q))
          << c.kind << " at " << p << ": " << c.query;
  }
  // Insertion at the end: the weight of position 5, the last one repeated.
  EXPECT_EQ(score("135798", "13579"), model(TeraEval::MAXIMUM, 16, 15, 15));
  // Without transpositions a swap costs two edits, here "+=x===": the extra '3' in front weighs
  // 5, the missing '3' at position 1 weighs 4.
  DimePostCodeRecallOptions plain;
  ASSERT_EQ(plain.apply("-no_transpose"), 0);
  // The matches are positions 0, 2, 3 and 4, so m = 5 + 3 + 2 + 1 = 11, and the alignment is the
  // entry's 15 plus the extra 5.
  EXPECT_EQ(score("31579", "13579", false, plain), model(TeraEval::MAXIMUM, 20, 11, 15));
}

TEST(DimePostCode, WeightedComparisonCases) {
  struct Case {
    const char* query;
    const char* entry;
    bool completion;
    int expected;
  };
  // The lengths follow from the weights 5, 4, 3, 2, 1. The entry "0123" has four positions, 5 + 4
  // + 3 + 2 = 14, and without its zero 9 are matched. "0234" lacks the '1' at position 1, which
  // leaves 15 - 4 = 11. Completing "124" aligns four positions, 14, and matches all but the
  // skipped 3, which gives 11, against the full 15.
  const Case cases[] = {
      {"12345", "12345", false, 255},
      {"12345", "12346", false, model(TeraEval::MAXIMUM, 15, 14, 15)},  // loses weight 1
      {"12345", "22345", false, model(TeraEval::MAXIMUM, 15, 10, 15)},  // loses weight 5
      // The better of the plain comparison and the zero restored, less 20.
      {"1234", "01234", false, std::max(model(TeraEval::MAXIMUM, 15, 10, 15), 255 - 20)},
      // Not a full-length entry: no zero restored.
      {"123", "0123", false, model(TeraEval::MAXIMUM, 14, 9, 14)},
      // A query starting with '0' gets no second comparison.
      {"0234", "01234", false, model(TeraEval::MAXIMUM, 15, 11, 15)},
      // Completion: the entry positions beyond the typed prefix join the entry's length.
      {"123", "12345", true, model(TeraEval::SHORT, 12, 12, 15)},
      // "==x=": the '3' skipped, the '4' matched, the '5' beyond the prefix.
      {"124", "12345", true, model(TeraEval::SHORT, 14, 11, 15)},
      {"12345", "12345", true, 255},
      {"", "12345", false, 0},
      {"12345", "", false, 0},
      {"", "", false, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(score(c.query, c.entry, c.completion), c.expected)
        << c.query << " / " << c.entry << (c.completion ? " completion" : "");
  // One query object serves several comparisons; a null entry scores 0 through compare(), just
  // like an empty one.
  PostCodeQuery q("12345", nullptr, DimePostCodeRecallOptions(), false);
  EXPECT_EQ(q.compare(nullptr), 0);
  EXPECT_EQ(q.compare_leven("", nullptr), 255);  // the empty word against the empty entry
  // The walk itself, with an unknown character.
  PostCodeQuery::Lengths l;
  const int32_t w[32] = {5, 4, 3, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                         1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
  // Step by step: '=' matches position 0 (5), '+' adds the weight of position 1 (4) without moving
  // on, 'o' uses up position 1 (4), '>' position 2 (3), '<' position 3 (2) and 'x' position 4 (1).
  // Of the swapped pair the second counts as matched, hence m = 5 + 2.
  ASSERT_TRUE(PostCodeQuery::weigh("=+o><x", w, 5, false, &l));
  EXPECT_EQ(l.a, 5 + 4 + 4 + 3 + 2 + 1);
  EXPECT_EQ(l.m, 5 + 2);
  EXPECT_EQ(l.q, 5 + 4 + 3 + 2 + 1);
  // With completion the walk ends after two positions, 5 + 4, and the untouched ones still join q:
  // 9 + 3 + 2 + 1 = 15.
  ASSERT_TRUE(PostCodeQuery::weigh("==", w, 5, true, &l));
  EXPECT_EQ(l.q, 15);
  CaptureDefault rep;
  // An unknown edit character makes the walk fail and report, rather than count as some other
  // edit.
  EXPECT_FALSE(PostCodeQuery::weigh("==?", w, 5, false, &l));
  EXPECT_EQ(rep.all(), "Postcode leven compare: Unknown edit sequence string character ?\n");
}

// A block may hold any leading-zero penalty: the restored zero's score stays a quality.
TEST(DimePostCode, ExtremeLeadingZeroPenaltiesScoreWithinTheQualities) {
  // The score without the restored zero is the floor: however large the penalty, the result is the
  // better of the two comparisons.
  const int plain = model(TeraEval::MAXIMUM, 15, 10, 15);
  struct Case {
    int32_t penalty;
    int expected;
  };
  // The second comparison is worth 255 less the penalty, kept within 0 to 255. A penalty of -100
  // would give 355 and stays at 255; INT32_MAX drops far below zero, so the plain score wins. 255
  // - INT32_MIN does not fit in 32 bits, so this case fails if the subtraction is done in int.
  const Case cases[] = {
      {20, std::max(plain, 235)}, {0, 255},   {255, plain}, {INT32_MAX, plain}, {INT32_MIN, 255},
      {INT32_MIN + 1, 255},       {-100, 255}};
  for (const Case& c : cases) {
    DimePostCodeRecallOptions opts;
    opts.lead_zero_pen = c.penalty;
    EXPECT_EQ(score("1234", "01234", false, opts), c.expected) << c.penalty;
  }
}

TEST(DimePostCode, WeightStrings) {
  struct Case {
    const char* text;
    int n;
    std::vector<int32_t> first;  // the first weights after the call
  };
  const std::vector<int32_t> defaults{5, 4, 3, 2, 1, 1};
  std::string parts33;
  // Gives "1-2-3-...-33", one part more than the 32 slots there are.
  for (int i = 1; i <= 33; ++i) parts33 += (i > 1 ? "-" : "") + std::to_string(i);
  // An empty or unreadable part counts as weight 0 and still takes a slot, so "5--1" has three
  // weights, 5, 0 and 1. The last weight fills the remaining slots, a 0 too, as "3-" shows. A
  // weight may go up to 65535. A string that is empty, too large or all zeros gives -1 and leaves
  // the defaults.
  const Case cases[] = {
      {"5-4-3-2-1", 5, {5, 4, 3, 2, 1, 1}},
      {"0-0", -1, defaults},
      {"5--1", 3, {5, 0, 1, 1}},
      {"5-x-1", 3, {5, 0, 1, 1}},
      {"7", 1, {7, 7, 7}},
      {"3-", 2, {3, 0, 0}},
      {"", -1, defaults},
      {"65536-1", -1, defaults},
      {"99999999999999999999-1", -1, defaults},
      {"65535- 2", 2, {65535, 2, 2}},
  };
  for (const Case& c : cases) {
    DimePostCodeRecallOptions o;
    EXPECT_EQ(o.set_weights(c.text), c.n) << c.text;
    EXPECT_EQ(std::vector<int32_t>(o.weights, o.weights + c.first.size()), c.first) << c.text;
    EXPECT_EQ(o.n, c.n < 0 ? 5 : c.n) << c.text;
  }
  DimePostCodeRecallOptions o;
  // The 33rd part is dropped without an error, so the last slot holds 32.
  EXPECT_EQ(o.set_weights(parts33.c_str()), 32);
  EXPECT_EQ(o.weights[31], 32);
  EXPECT_EQ(o.set_weights(nullptr), -1);
  // Through the options: a refused weight string leaves every option as it was.
  QuietReporter quiet;
  DimePostCodeRecallOptions opts;
  ASSERT_EQ(opts.apply("-weight_str 9-1 -lead_zero_pen 5 -no_glob -eval_mode PREFIX"), 0);
  EXPECT_EQ(opts.n, 2);
  EXPECT_EQ(opts.lead_zero_pen, 5);
  EXPECT_TRUE(opts.no_glob);
  EXPECT_EQ(opts.eval_mode, TeraEval::PREFIX);
  // The copy is the yardstick for both failures below. "-lead_zero_pen 7" is valid by itself, so
  // it shows that no part of a refused string gets through.
  const DimePostCodeRecallOptions before = opts;
  EXPECT_EQ(opts.apply("-weight_str 0-0 -lead_zero_pen 7"), -1);
  EXPECT_EQ(opts.apply("-bogus 1"), -1);
  EXPECT_EQ(opts, before);
  // The options not named return to their defaults.
  ASSERT_EQ(opts.apply("-length_pen 3 -leven_comp"), 0);
  EXPECT_EQ(opts.n, 5);
  EXPECT_FALSE(opts.no_glob);
  EXPECT_EQ(opts.length_pen, 3);
  EXPECT_TRUE(opts.leven_comp);
}

// Kept and saved, but no score depends on them.
TEST(DimePostCode, LevenCompAndLengthPenChangeNothing) {
  DimePostCodeRecallOptions with;
  ASSERT_EQ(with.apply("-leven_comp -length_pen 50"), 0);
  // The pairs cover a lost leading zero, a query much shorter than the entry, one longer than it,
  // and one with the digits reversed; a length penalty or a second comparison would show in at
  // least the uneven ones.
  for (const auto& [q, e] : std::vector<std::pair<const char*, const char*>>{
           {"1234", "01234"}, {"12", "12345"}, {"123456", "12345"}, {"54321", "12345"}}) {
    EXPECT_EQ(score(q, e, false, with), score(q, e)) << q;
    EXPECT_EQ(score(q, e, true, with), score(q, e, true)) << q;
  }
  AceAttach arena;
  char** lines = nullptr;
  // The help text must tell users that these two options have no effect, since setting them
  // succeeds without a word.
  const int n = DimePostCodeRecallOptions::get_parser()->get_help_strings(&lines, &arena);
  std::string help;
  for (int i = 0; i < n; ++i) help += std::string(lines[i]) + "\n";
  EXPECT_NE(help.find("the position-weighted comparison is always used"), std::string::npos)
      << help;
  EXPECT_NE(help.find("no length penalty applies"), std::string::npos) << help;
}

TEST(DimePostCode, AliasesOfLeadingZeros) {
  using V = std::vector<std::string>;
  // One leading zero is taken off at a time and each remainder is an alias, stopping before the
  // string would become empty. "000" therefore gives "00" and "0", and a lone "0" gives none.
  EXPECT_EQ(DimePostCodeMethod::aliases_of("00123"), (V{"0123", "123"}));
  EXPECT_EQ(DimePostCodeMethod::aliases_of("7012"), V{});
  EXPECT_EQ(DimePostCodeMethod::aliases_of("000"), (V{"00", "0"}));
  EXPECT_EQ(DimePostCodeMethod::aliases_of("0"), V{});
  EXPECT_EQ(DimePostCodeMethod::aliases_of(""), V{});
  EXPECT_EQ(DimePostCodeMethod::aliases_of(nullptr), V{});
}

// Candidates by the code they stand for (their text up to '|'): quality and record ids.
struct Hit {
  int quality;
  // A set, so the order in which records are reported does not matter and a record reported twice
  // counts once.
  std::set<uint32_t> ids;
  // Compares quality and ids together, which lets whole Hits maps be checked with one EXPECT_EQ.
  bool operator==(const Hit&) const = default;
};
using Hits = std::map<std::string, Hit>;

std::string code_of(const char* text) {
  const std::string t = text ? text : "";
  // Without a '|' find() gives npos and the whole text is the code.
  return t.substr(0, t.find('|'));
}

void add_hits(const TeraResult* result, Hits* out) {
  for (TeraCandGroup* g = result ? result->groups : nullptr; g; g = g->next)
    for (TeraCand* c = g->cands; c; c = c->next) {
      const uint32_t* ids = nullptr;
      const int n = c->get(&ids);
      // A new entry starts with quality 0 because the map value-initialises it. Candidates of the
      // same code, from other edges or through an alias, merge into one entry with the best
      // quality and the union of their records.
      Hit& h = (*out)[code_of(c->string)];
      h.quality = std::max<int>(h.quality, g->qual);
      for (int k = 0; k < n && ids; ++k) h.ids.insert(ids[k]);
    }
}

// A null graph gives an empty map, so a refused lookup looks like one without hits; where the
// difference counts, the test asks for the graph itself.
Hits hits_of(const TeraScanGraph* graph) {
  Hits out;
  for (int i = 0; graph && i < graph->get_num_nodes(); ++i)
    for (const TeraScanGraph::Edge* e = graph->get_node(i)->edges; e; e = e->next)
      add_hits(e->result, &out);
  return out;
}

Hits lookup(DastBaseMethod& m, const char* query, DastOptions::Call call) {
  // The handle keeps the graph alive while hits_of copies texts and ids out of it; nothing in the
  // returned map points into the graph.
  TeraScanGraphHandle graph = m.lookup(query, call, nullptr);
  return hits_of(graph.get());
}

TEST(DimePostCode, BuildWithAliasesAndExactCalls) {
  QuietReporter quiet;
  auto b =
      build(nullptr, method_test::numbered({"00123", "01234", "12345", "12399", "7012", "01234"}),
            IN_INDEX_STORAGE);
  ASSERT_GT(b.made, 0);
  const TeraAuto& a = as_postcode(b.method.get())->automaton();
  // The shortened forms are keys of the automaton beside the codes: "0123" and "123" stand for
  // 00123, and "1234" for 01234.
  for (const char* entry : {"00123", "0123", "123", "01234", "1234", "7012"})
    EXPECT_GT(a.get_internal_id(entry), 0) << entry;
  EXPECT_EQ(a.get_internal_id("012"), 0);  // 7012 has no leading zero
  struct Case {
    const char* query;
    Hits expected;
  };
  // Records are numbered from 1 in the order given, so 7012 is record 5. "123*" finds 12345 and
  // 12399 no differently from "12*" in this table of expectations.
  const Case cases[] = {
      {"00123", {{"00123", {255, {1}}}}},
      {"7012", {{"7012", {255, {5}}}}},
      // The automaton finds the codes through their aliases, but EXACT scores the code itself.
      {"123", {}},
      {"1234", {}},
      // A prefix: the codes beginning with "12".
      {"12*", {{"12345", {255, {3}}}, {"12399", {255, {4}}}}},
      {"123*", {{"12345", {255, {3}}}, {"12399", {255, {4}}}}},
      {"99999", {}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(lookup(*b.method, c.query, DastOptions::EXACT), c.expected) << c.query;
  // A prefix of one character is refused with an error line and no graph.
  {
    CaptureDefault rep;
    // One character before the '*' is too few. The graph is null here, unlike the empty result of
    // a plain miss.
    EXPECT_EQ(b.method->lookup("1*", DastOptions::EXACT, nullptr).get(), nullptr);
    EXPECT_NE(rep.all().find("ERROR"), std::string::npos);
  }
  // With no_glob '*' is a character like any other.
  ASSERT_EQ(b.method->configure_recall_options("-no_glob"), 0);
  // The '*' now has to match literally, and "1*" is no longer refused as too short a prefix but
  // finds nothing.
  EXPECT_TRUE(lookup(*b.method, "12*", DastOptions::EXACT).empty());
  EXPECT_EQ(lookup(*b.method, "1*", DastOptions::EXACT), Hits{});
  // Accessors.
  AceAttach arena;
  EXPECT_STREQ(b.method->show(1, &arena), "00123");
  // show() goes by record id: records 2 and 6 share the code 01234, and an id that was not built
  // gives null.
  EXPECT_STREQ(b.method->show(6, &arena), "01234");
  EXPECT_EQ(b.method->show(77, &arena), nullptr);
  EXPECT_STREQ(b.method->get_item(0, &arena), "");
  // Items are the automaton's paths rather than the six records. A record leads to its item
  // through the automaton's sort key, and an unknown record gives -1.
  EXPECT_EQ(b.method->get_num_items(), a.forward_data()->get_num_paths());
  uint32_t* items = nullptr;
  EXPECT_EQ(b.method->get_items(1, &items, &arena), 1);
  EXPECT_EQ(items[0], a.get_sort_key(1));
  EXPECT_EQ(b.method->get_items(77, &items, &arena), -1);
  EXPECT_EQ(b.method->can_sort(), a.can_sort() ? 1 : 0);
}

TEST(DimePostCode, BuildOptionsAreRefused) {
  DimePostCodeMethod m;
  // No build option is accepted, and the message must quote the offending text; empty and null
  // texts both pass as no options.
  for (const char* text : {"-x 1", "anything"}) {
    CaptureDefault rep;
    EXPECT_EQ(m.configure_build_options(text, nullptr), -1) << text;
    EXPECT_NE(
        rep.all().find(std::string("Unknown build option(s) '") + text + "' for postcode method"),
        std::string::npos)
        << rep.all();
  }
  EXPECT_EQ(m.configure_build_options("", nullptr), 0);
  EXPECT_EQ(m.configure_build_options(nullptr, nullptr), 0);
}

// Random fields of five-digit codes, leading zeros common; APPROX of misspellings finds every
// code within one edit or one swap of the query (directly or through an alias), each at the
// score of the evaluation query and with all its records, and nothing scoring below the
// minimum.
struct Field {
  std::vector<Line> lines;
  // The truth to test against: each code with the ids of all its records, gathered independently
  // of the method.
  std::map<std::string, std::set<uint32_t>> records;
};

// About a third of the codes get one or two zeros in front, and each code gets one or two records.
// A code drawn twice keeps a single entry in `records`, which gathers the ids of both draws.
Field random_field(std::mt19937& rng, int codes) {
  Field f;
  uint32_t id = 1;
  for (int i = 0; i < codes; ++i) {
    std::string code;
    const int zeros = rng() % 3 == 0 ? 1 + static_cast<int>(rng() % 2) : 0;
    for (int k = 0; k < 5; ++k) code += k < zeros ? '0' : static_cast<char>('0' + rng() % 10);
    for (int r = 1 + static_cast<int>(rng() % 2); r > 0; --r) {
      f.lines.push_back({code, id});
      f.records[code].insert(id++);
    }
  }
  // Shuffled so that the build sees its lines neither in id order nor with equal codes side by
  // side.
  std::shuffle(f.lines.begin(), f.lines.end(), rng);
  return f;
}

// Applies at most one kind of error; `s` must not be empty, as its size is the divisor. The
// replaced digit may come out the same, a swap at the last position does nothing, and the default
// leaves the code alone, so exact queries occur as well.
std::string misspell(std::mt19937& rng, std::string s) {
  const size_t p = rng() % s.size();
  switch (rng() % 6) {
    case 0:
      s[p] = static_cast<char>('0' + rng() % 10);
      break;
    case 1:
      s.erase(p, 1);
      break;
    case 2:
      s.insert(p, 1, static_cast<char>('0' + rng() % 10));
      break;
    case 3:
      if (p + 1 < s.size()) std::swap(s[p], s[p + 1]);
      break;
    // All leading zeros go at once: "00417" becomes "417", two edits from the code but equal to
    // its second alias.
    case 4:
      while (s.size() > 1 && s[0] == '0') s.erase(0, 1);
      break;
    default:
      break;
  }
  return s;
}

// Edit distance with swaps of neighbours (restricted form).
int osa(const std::string& a, const std::string& b) {
  // d[i][j] is the distance between the first i characters of a and the first j of b; row and
  // column 0 are pure deletions and insertions.
  std::vector<std::vector<int>> d(a.size() + 1, std::vector<int>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = static_cast<int>(i);
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = static_cast<int>(j);
  for (size_t i = 1; i <= a.size(); ++i)
    for (size_t j = 1; j <= b.size(); ++j) {
      d[i][j] =
          std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] != b[j - 1])});
      // Two crossed neighbours count as one edit: "31579" is 1 from "13579", where the three steps
      // above alone would give 2.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  return d[a.size()][b.size()];
}

// Checks both directions: what was found must be a real code with the right score and full
// records, and what lies near must have been found. Codes further away may turn up, but are not
// demanded.
void check_recall(DastBaseMethod& m, const Field& f, const std::string& query, int min_value,
                  const std::string& label) {
  TeraQueryRef q = m.eval(DastOptions::APPROX, query.c_str(), nullptr);
  const Hits found = lookup(m, query.c_str(), DastOptions::APPROX);
  for (const auto& [code, hit] : found) {
    // Must be an ASSERT: records.at() below throws for a code that is not in the field.
    ASSERT_TRUE(f.records.count(code)) << label << " query " << query << " found " << code;
    EXPECT_EQ(hit.quality, q->compare(code.c_str())) << label << " query " << query << " " << code;
    EXPECT_GE(hit.quality, min_value) << label << " query " << query << " " << code;
    EXPECT_EQ(hit.ids, f.records.at(code)) << label << " query " << query << " " << code;
  }
  for (const auto& [code, ids] : f.records) {
    bool near = osa(code, query) <= 1;
    // An alias counts as well, since a query near "123" has to bring up 00123 even though the code
    // itself is two edits further off.
    for (const std::string& alias : DimePostCodeMethod::aliases_of(code.c_str()))
      near = near || osa(alias, query) <= 1;
    const int s = q->compare(code.c_str());
    // A near code may still score under the minimum, and leaving it out is then correct.
    if (near && s >= min_value)
      EXPECT_TRUE(found.count(code))
          << label << " query " << query << " misses " << code << " at " << s;
  }
}

TEST(DimePostCode, RecallFindsEveryNearCodeAtItsScore) {
  // The fixed seed makes a failing round repeatable; the label and query in each message tell
  // which one it was.
  std::mt19937 rng(113);
  for (int round = 0; round < 12; ++round) {
    Field f = random_field(rng, 20 + static_cast<int>(rng() % 300));
    const int restricted = round % 2 ? 0 : 2;
    const int min_value = std::vector<int>{150, 190, 220}[rng() % 3];
    // A field has at most 319 codes, so a limit of 100000 candidates cannot cut off a code whose
    // absence would then look like a recall error.
    const std::string recall = "-num_cands 100000 -restricted_length " +
                               std::to_string(restricted) + " -min_value " +
                               std::to_string(min_value);
    auto b = build(recall.c_str(), f.lines);
    ASSERT_GT(b.made, 0);
    for (int r = 0; r < 25; ++r) {
      // Steps through the distinct codes, so one with two records is no more likely to be picked.
      auto it = f.records.begin();
      std::advance(it, static_cast<long>(rng() % f.records.size()));
      check_recall(*b.method, f, misspell(rng, it->first), min_value, recall);
    }
  }
}

TEST(DimePostCode, CallModes) {
  QuietReporter quiet;
  // A minimum of 0 keeps low scores in the results, so that they can be compared with the expected
  // values.
  auto b = build("-min_value 0", method_test::numbered({"01234", "12345", "12346", "54321"}));
  // COMPLETE: a prefix recall scored with completion.
  PostCodeQuery complete("123", nullptr, DimePostCodeRecallOptions(), true);
  const Hits c = lookup(*b.method, "123", DastOptions::COMPLETE);
  ASSERT_TRUE(c.count("12345"));
  EXPECT_EQ(c.at("12345").quality, complete.compare("12345"));
  // 01234 does not begin with 123, but its alias 1234 does. at() throws if the code is missing,
  // which fails the test.
  EXPECT_EQ(c.at("01234").quality, complete.compare("01234"));
  // DETECT scans the query's words.
  const Hits d = lookup(*b.method, "12354", DastOptions::DETECT);
  ASSERT_TRUE(d.count("12345"));
  // The query swaps the digits at positions 3 and 4, which costs weight 2: 13 of 15 are matched.
  EXPECT_EQ(d.at("12345").quality, score("12354", "12345"));
  // DETECT3 takes mode, model and candidates from row 3 of the edit-detect table.
  ASSERT_EQ(b.method->configure_recall_options("-min_value 0 -restricted_length 0"), 0);
  EXPECT_TRUE(lookup(*b.method, "12347", DastOptions::DETECT3).count("12345"));
  // The table is process-wide: row 3 gets back what it had, for the tests that follow.
  int row[7];
  // Has to be read before the change below, or the old mode and model could not be restored.
  ASSERT_EQ(get_edit_detect_row(3, row), 0);
  ASSERT_EQ(set_edit_detect_algorithm_enum(3, TeraEval::EXACT, TeraEval::MAXIMUM), 0);
  // 12347 is no code of the field, so with row 3 set to exact matching nothing is left, while
  // DETECT4 still finds its neighbour.
  EXPECT_EQ(lookup(*b.method, "12347", DastOptions::DETECT3), Hits{});
  EXPECT_TRUE(lookup(*b.method, "12347", DastOptions::DETECT4).count("12345"));
  EXPECT_SETUP(set_edit_detect_algorithm_enum(3, row[0], row[1]));
}

TEST(DimePostCode, FreeTextDetection) {
  QuietReporter quiet;
  auto b = build(nullptr, method_test::numbered({"01234", "98765", "01234"}));
  for (DastOptions::Call call : {DastOptions::FS_DETECT, DastOptions::FS_COMPLETE}) {
    const char* text = "ship to 01234 Northfield";
    TeraScanGraphHandle graph = b.method->lookup(text, call, nullptr);
    ASSERT_NE(graph.get(), nullptr);
    EXPECT_EQ(graph->flags, TeraScanGraph::ALLOW_COLLECTION | TeraScanGraph::ADD_LITERAL |
                                TeraScanGraph::CHAR_POSITIONS);
    // The last node stands at the end of the text, offset 24 here.
    EXPECT_EQ(graph->get_node(graph->get_num_nodes() - 1)->char_pos,
              static_cast<int>(std::strlen(text)));
    // The postcode's word: the edge from the node at offset 8 to the next word's at 14.
    int marked = 0;
    for (int i = 0; i < graph->get_num_nodes(); ++i)
      for (const TeraScanGraph::Edge* e = graph->get_node(i)->edges; e; e = e->next) {
        // Fresh for each edge, so a hit on one edge cannot be credited to another.
        Hits h;
        add_hits(e->result, &h);
        if (graph->get_node(i)->char_pos == 8 && graph->get_node(e->target)->char_pos == 14 &&
            h.count("01234") && h.at("01234") == (Hit{255, {1, 3}}))
          ++marked;
      }
    // Exactly one edge may carry the code with both its records, 1 and 3; a second one would mark
    // the same word twice.
    EXPECT_EQ(marked, 1) << DastOptions::get_call_string(call);
  }
  // Completion marks an unfinished code.
  TeraScanGraphHandle partial =
      b.method->lookup("ship to 0123 Northfield", DastOptions::FS_COMPLETE, nullptr);
  EXPECT_TRUE(hits_of(partial.get()).count("01234"));
}

TEST(DimePostCode, RoundTripKeepsAnswers) {
  std::mt19937 rng(31);
  Field f = random_field(rng, 200);
  // The options differ from the defaults on purpose: a reload that lost them would give other
  // options and other scores.
  auto b =
      build("-num_cands 100000 -weight_str 9-7-5-3-1 -lead_zero_pen 30", f.lines, IN_INDEX_STORAGE);
  ASSERT_GT(b.made, 0);
  std::vector<std::string> queries;
  for (int i = 0; i < 30; ++i) {
    auto it = f.records.begin();
    std::advance(it, static_cast<long>(rng() % f.records.size()));
    queries.push_back(misspell(rng, it->first));
  }
  // Makes the reloaded method handle a glob prefix too.
  queries.push_back("12*");
  for (auto mode : {method_test::kBuffer, method_test::kFile, method_test::kMapped}) {
    method_test::Loaded l = method_test::round_trip(*b.method, mode);
    ASSERT_EQ(l.rc, b.made);
    EXPECT_EQ(as_postcode(l.method.get())->recall_options(),
              as_postcode(b.method.get())->recall_options());
    // Saving the reloaded method must reproduce the same bytes, which also covers state that none
    // of the queries touches.
    EXPECT_EQ(method_test::saved(*l.method), method_test::saved(*b.method));
    for (const std::string& q : queries)
      for (DastOptions::Call call : {DastOptions::EXACT, DastOptions::APPROX, DastOptions::COMPLETE,
                                     DastOptions::DETECT, DastOptions::FS_DETECT})
        EXPECT_EQ(lookup(*l.method, q.c_str(), call), lookup(*b.method, q.c_str(), call))
            << mode << " " << q << " " << call;
    AceAttach arena;
    EXPECT_STREQ(l.method->show(1, &arena), b.method->show(1, &arena));
  }
  DimePostCodeMethod other;
  // reconfigure() takes over the recall options of another postcode method and refuses a method of
  // a different type.
  ASSERT_EQ(other.reconfigure(b.method.get()), 0);
  EXPECT_EQ(other.recall_options(), as_postcode(b.method.get())->recall_options());
  QuietReporter quiet;
  std::unique_ptr<DastBaseMethod> direct(MagicConstructor<DastBaseMethod>::create("direct"));
  EXPECT_EQ(other.reconfigure(direct.get()), -1);
}

TEST(DimePostCode, DamagedBlocksLeaveTheMethodAsConstructed) {
  QuietReporter quiet;
  auto b = build("-weight_str 3-2-1", method_test::numbered({"00123", "4567"}));
  const std::vector<uint8_t> good = method_test::saved(*b.method);
  // The saved form of an untouched method: after a failed read the target must save to exactly
  // these bytes, with nothing half loaded.
  const std::vector<uint8_t> fresh = method_test::saved(DimePostCodeMethod());
  auto read_back = [](std::vector<uint8_t> bytes) {
    return method_test::read_into_fresh<DimePostCodeMethod>(std::move(bytes), "-lead_zero_pen 3");
  };
  ASSERT_GT(read_back(good).first, 0);
  // From the end: weights 128 bytes, then six ints (n last), three flag bytes aligned to 4,
  // the common options and the tag; the int 1 before the tag.
  const size_t end = good.size();
  // The weights are 32 ints, hence 128 bytes. Before them the six ints and the padded flags take
  // 24 + 4 = 28 bytes, which puts n at end - 132, the eval mode at end - 136 and the flags at end
  // - 156. These offsets must move along with any change to the saved layout.
  const size_t weights = end - 128, n_at = weights - 4, mode_at = weights - 8, flags = weights - 28;
  const size_t tag = flags - 16, one = tag - 4;
  struct Damage {
    const char* what;
    size_t at;
    uint8_t value;
  };
  const Damage damages[] = {
      {"n 0", n_at, 0},  {"n 33", n_at, 33}, {"eval mode", mode_at, 40},    {"flag", flags, 2},
      {"tag", tag, 'X'}, {"one", one, 2},    {"weights all 0", weights, 0}, {"automaton", 8, 0xFF}};
  for (const Damage& d : damages) {
    // Each damage starts from the good bytes, so that one fault is tested at a time.
    std::vector<uint8_t> bytes = good;
    bytes[d.at] = d.value;
    // Clearing one byte would leave the other weights standing; the block is refused for having no
    // positive weight at all, so the whole array is cleared.
    if (std::string(d.what) == "weights all 0")
      std::fill(bytes.begin() + static_cast<long>(weights), bytes.end(), 0);
    auto [rc, kept] = read_back(bytes);
    EXPECT_EQ(rc, -1) << d.what;
    EXPECT_EQ(kept, fresh) << d.what;
  }
  // The cuts fall near the start, in the middle and just before the last weight, so a block short
  // by a single int is refused as well.
  for (size_t cut : {size_t{6}, good.size() / 2, good.size() - 4}) {
    auto [rc, kept] = read_back(std::vector<uint8_t>(good.begin(), good.begin() + cut));
    EXPECT_EQ(rc, -1) << cut;
    EXPECT_EQ(kept, fresh) << cut;
  }
}

TEST(DimePostCode, NoExtensionYet) {
  auto b = build(nullptr, method_test::numbered({"01234"}));
  CaptureDefault rep;
  // Without an extension, switching on fails with a message, while switching off succeeds because
  // there is nothing to undo.
  EXPECT_EQ(b.method->set_instant_enabled(true), -1);
  EXPECT_EQ(rep.all(), "PostCode method has no instant extension.\n");
  EXPECT_EQ(b.method->set_instant_enabled(false), 0);
  QuietReporter quiet;
  EXPECT_EQ(b.method->add_instant_item(9, "01234", nullptr), -1);
}

// Re-evaluation scores each candidate's text up to its first '|' (empty and missing texts by
// their shown placeholders) and drops candidates without records.
TEST(DimePostCode, ReevaluationOfCandidates) {
  auto b = build("-min_value 0", method_test::numbered({"01234"}));
  DimePostCodeMethod* m = as_postcode(b.method.get());
  auto found = std::make_unique<TeraResult>("1234", 0, 100, 255, nullptr);
  // The texts are attached to the result's own arena, so they last as long as the candidates that
  // point to them.
  AceAttach* arena = &found->arena.arena;
  static const uint32_t two[] = {4, 9};
  found->add(255, new TeraCand(2, two, arena->attach("01234|1234")));
  found->add(200, new TeraCand(7u, arena->attach("")));
  found->add(200, new TeraCand(8u, nullptr));
  // Stands for an entry and carries no record ids, so it must be missing from the output in spite
  // of its quality of 250.
  found->add(250, TeraCand::create_entry_cand(3));
  found->flags |= TERA_RESULT_RESOLVED;
  std::unique_ptr<TeraResult> scored(m->reevaluate(found.get(), DastOptions::APPROX, nullptr));
  ASSERT_NE(scored, nullptr);
  EXPECT_TRUE(scored->flags & TERA_RESULT_RESOLVED);
  std::map<std::string, std::pair<int, std::vector<uint32_t>>> got;
  for (TeraCandGroup* g = scored->groups; g; g = g->next)
    for (TeraCand* c = g->cands; c; c = c->next) {
      const uint32_t* ids = nullptr;
      const int n = c->get(&ids);
      // Keyed by the shown text, which gives the empty and the missing text different names, so
      // they cannot fall together.
      got[c->shown_string()] = {g->qual, std::vector<uint32_t>(ids, ids + n)};
    }
  const auto expected = std::map<std::string, std::pair<int, std::vector<uint32_t>>>{
      {"01234|1234", {score("1234", "01234"), {4, 9}}},
      {"-BLANK-", {score("1234", "-BLANK-"), {7}}},
      {"%%%UNDEF%%%", {score("1234", "%%%UNDEF%%%"), {8}}}};
  EXPECT_EQ(got, expected);
  // The restored zero makes the query equal to the code, and 255 less the default penalty of 20 is
  // 235.
  EXPECT_EQ(score("1234", "01234"), 235);
  ASSERT_NE(scored->query, nullptr);
  // The new result carries its evaluation query, ready to score further texts in the same way.
  EXPECT_EQ(scored->query->compare("01234"), 235);
}

}  // namespace

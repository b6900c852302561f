// The SWITCH strategy: routing by category and thresholds, the build's word lists, bias array
// and pattern index, recall against the merge of each sub-method built alone, the pattern
// index choosing the sub-methods asked, the evaluation query, and the saved block.

#include "kernel/dime/strategy/dime_switch_strategy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_file.h"
#include "kernel/ace/ace_magic.h"
#include "kernel/dime/frame/dime_detect_mode.h"
#include "kernel/tera/index/tera_edit.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/scan/tera_scan_graph.h"
#include "kernel/tera/text/tera_map.h"
#include "kernel/tera/text/tera_transform.h"
#include "testing/capture_reporter.h"
#include "testing/method_driver.h"
#include "testing/strategy_fixture.h"
#include "testing/succeeded.h"
#include "testing/switch_fixture.h"
#include "testing/temp_dir.h"

namespace {

using C = DastOptions;
using edit_test::Line;
using strategy_test::Plain;
using strategy_test::ScriptCand;
using strategy_test::ScriptedMethod;
using switch_test::CategoryTransform;
using switch_test::scripted;
using switch_test::scripted_at;

// Transforms and the last argument are fixed to null here, so tests needing them construct the
// strategy directly. The map arrives as a raw pointer out of a unique_ptr the test keeps: declare
// the map before the strategy, so that it is destroyed after it.
std::unique_ptr<DimeSwitchStrategy> make_switch(int n, const int* thresholds,
                                                TeraTransform* function, int use_bias = 0,
                                                const TeraMap* map = nullptr,
                                                const char* classification = nullptr) {
  std::vector<DastBaseMethod*> subs = scripted(n);
  return std::make_unique<DimeSwitchStrategy>(n, subs.data(), thresholds, nullptr, classification,
                                              function, use_bias, map, nullptr);
}

// The chosen sub-method is the last one whose threshold the category reaches, and 0 when none is
// reached. With {0, 100, 200}, 199 stays at 1 and 200 goes to 2, so a threshold belongs to the
// range it opens; -5 reaches nothing and falls to 0.
TEST(SwitchRouting, CategoriesGoToTheirSubMethods) {
  const int three[] = {0, 100, 200};
  // t[0] has no effect with ascending thresholds: a lower first one routes the same.
  const int three_high_first[] = {-1000, 100, 200};
  auto with = make_switch(3, three, nullptr);
  auto high = make_switch(3, three_high_first, nullptr);
  // With equal thresholds of 255 the last sub-method wins as soon as one is reached: 254 goes to
  // 0, 255 goes straight to 2, and sub-method 1 gets nothing.
  auto defaults = make_switch(3, nullptr, nullptr);
  struct Case {
    long long category;
    int expected;       // thresholds {0, 100, 200}
    int expected_none;  // no thresholds: every one 255
  };
  const Case cases[] = {{50, 0, 0},  {150, 1, 0}, {250, 2, 0}, {-5, 0, 0},  {100, 1, 0},
                        {199, 1, 0}, {200, 2, 0}, {254, 2, 0}, {255, 2, 2}, {1000, 2, 2}};
  for (const Case& c : cases) {
    EXPECT_EQ(with->get_submethod(c.category), c.expected) << c.category;
    EXPECT_EQ(high->get_submethod(c.category), c.expected) << c.category;
    EXPECT_EQ(defaults->get_submethod(c.category), c.expected_none) << c.category;
  }
  // A lone sub-method takes any category, even 1000, far past its threshold of 255.
  EXPECT_EQ(make_switch(1, nullptr, nullptr)->get_submethod(1000), 0);
}

TEST(SwitchRouting, FileAndFunctionClassify) {
  TempDir dir;
  const std::string file = dir.file("classes.txt");
  {
    std::FILE* f = std::fopen(file.c_str(), "w");
    // "mayer" is listed twice on purpose: the later line wins, so its category is 120 and not 150,
    // and the reporter gets a line about it. The empty line at the end must not make the reading
    // fail.
    std::fprintf(f, "150\tmayer\n250\tschmidt\n120\tmayer\n\n");
    std::fclose(f);
  }
  // Construction does not read the file; categories are there only after read_classify_file, which
  // is why the missing file further down fails at that call and not in the constructor.
  SwitchClassify only_file(file.c_str(), nullptr);
  CaptureReporter rep;
  ASSERT_EQ(only_file.read_classify_file(&rep), 0);
  EXPECT_NE(rep.all().find("Classification for mayer specified multiple times\n"),
            std::string::npos);
  struct Case {
    const char* text;
    long long file_only;
    long long with_function;
  };
  // The function decides: an unlisted string is 0 before it, then its length.
  const Case cases[] = {{"mayer", 120, 5}, {"schmidt", 250, 7}, {"absent", 0, 6}, {"", 0, 0}};
  // CategoryTransform(0) classifies by length and replaces what the file said: "mayer" goes from
  // 120 to 5. Here the file is read with a null reporter, so the repeated entry must be tolerated
  // without one.
  SwitchClassify both(file.c_str(), new CategoryTransform(0));
  ASSERT_EQ(both.read_classify_file(nullptr), 0);
  for (const Case& c : cases) {
    EXPECT_EQ(only_file.get_category(c.text), c.file_only) << c.text;
    EXPECT_EQ(both.get_category(c.text), c.with_function) << c.text;
  }
  EXPECT_TRUE(both.is_ready());
  // A classifier with neither file nor function is not ready but can still be asked: it gives
  // category 0, which routes to the first sub-method.
  EXPECT_FALSE(SwitchClassify().is_ready());
  EXPECT_EQ(SwitchClassify().get_category("mayer"), 0);
  SwitchClassify missing(dir.file("absent.txt").c_str(), nullptr);
  EXPECT_LT(missing.read_classify_file(nullptr), 0);
}

// Sub-methods take the other strategy's options one by one; one that cannot take them fails
// the whole reconfiguration with a line, rather than answering with its own options.
TEST(SwitchRouting, ReconfigureFailsWithASubMethodThatCannotFollow) {
  // Two strategies with the same kinds of sub-methods must succeed first; this shows that the -1
  // below comes from the edit method at index 0 of the source and not from reconfigure in general.
  auto scripted_pair = make_switch(2, nullptr, nullptr);
  auto same = make_switch(2, nullptr, nullptr);
  EXPECT_EQ(scripted_pair->reconfigure(same.get()), 0);
  DastBaseMethod* mixed_subs[] = {strategy_test::edit_method(), new ScriptedMethod()};
  DimeSwitchStrategy mixed(2, mixed_subs, nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr);
  // The message goes to the default reporter, since reconfigure takes none; the capture has to be
  // in place before the failing call.
  CaptureDefault errors;
  EXPECT_EQ(scripted_pair->reconfigure(&mixed), -1);
  EXPECT_NE(errors.all().find("subMethods[i]->reconfigure(src->subMethods[i])"), std::string::npos)
      << errors.all();
}

// Pattern masks give each sub-method one bit of a 32-bit integer, so 32 sub-methods fill the mask
// and a 33rd would have no bit. The constructor refuses it, as it refuses a null entry.
TEST(SwitchRouting, AtMostThirtyTwoSubMethods) {
  EXPECT_NO_THROW(make_switch(32, nullptr, nullptr));
  EXPECT_THROW(make_switch(33, nullptr, nullptr), AceException);
  DastBaseMethod* with_null[] = {new ScriptedMethod(), nullptr};
  EXPECT_THROW(
      DimeSwitchStrategy(2, with_null, nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr),
      AceException);
}

// Lines whose length routes them: thresholds {0, 5, 7} and the length as category.
std::vector<Line> length_words() {
  // Lengths 2 and 3 go to sub-method 0, 5 and 6 to 1, 7 and 10 to 2. "abc" stands under records 2
  // and 10, so one pattern has two records, and the empty string of record 7 checks what happens
  // to a record without text.
  return {{"ab", 1},      {"abc", 2}, {"mayer", 3},  {"meyer", 4},      {"schmidt", 5},
          {"schmitt", 6}, {"", 7},    {"muller", 8}, {"mayerhofer", 9}, {"abc", 10}};
}

TEST(SwitchBuild, WritesRoutedListsBiasAndPatterns) {
  TempDir dir;
  const int t[] = {0, 5, 7};
  auto map = tera_test::letters_map();
  // The reported order of arguments matters here: category by length, bias on, and a map, without
  // which no pattern index would be built.
  auto sw = make_switch(3, t, new CategoryTransform(0), 1, map.get());
  CaptureReporter rep;
  std::vector<Line> lines = length_words();
  lines.push_back({"abc", 2});                                   // a later pair for the same record
  ASSERT_EQ(switch_test::build(*sw, dir, lines, &rep), 11 - 1);  // the empty line is dropped
  EXPECT_EQ(rep.all().find("No classification"), std::string::npos);
  // Routed as the length says, in the reader's order, empty strings dropped.
  EXPECT_EQ(strategy_test::read_file(dir.file("NAME.sub0.tera")),
            "00000001\tab\n00000002\tabc\n0000000a\tabc\n00000002\tabc\n");
  EXPECT_EQ(strategy_test::read_file(dir.file("NAME.sub1.tera")),
            "00000003\tmayer\n00000004\tmeyer\n00000008\tmuller\n");
  EXPECT_EQ(strategy_test::read_file(dir.file("NAME.sub2.tera")),
            "00000005\tschmidt\n00000006\tschmitt\n00000009\tmayerhofer\n");
  // Bias per record: its category, the array as long as the largest record + 1.
  const std::vector<uint8_t> bias = {0, 2, 3, 5, 5, 7, 7, 0, 6, 10, 3};
  // For example record 8 ("muller") holds 6 and record 10 ("abc") holds 3. Index 0 has no record
  // and record 7 had only the dropped empty string, so both stay 0, which means no bias. The
  // largest record is 10, hence 11 entries.
  EXPECT_EQ(sw->bias(), bias);
  // One line per pattern, the mask as its id; ascending order.
  const std::string patterns = strategy_test::read_file(dir.file("NAME.pattern.tera"));
  // A pattern's id is 1 shifted by its sub-method: 1 for sub-method 0, 4 for sub-method 2. "abc"
  // was read three times but gives a single line.
  EXPECT_NE(patterns.find("00000001\tab\n00000001\tabc\n"), std::string::npos) << patterns;
  EXPECT_NE(patterns.find("00000004\tmayerhofer\n"), std::string::npos) << patterns;
  EXPECT_TRUE(sw->flags() & DimeSwitchStrategy::kPatternIndexBit);
  // The second argument is the sub-method asked about: "mayer" has length 5 and lives in
  // sub-method 1 alone, so asking for 0 must say no although the pattern is in the index.
  EXPECT_EQ(sw->pattern_exists("mayer", 1, nullptr), 1);
  EXPECT_EQ(sw->pattern_exists("mayer", 0, nullptr), 0);
  EXPECT_EQ(sw->pattern_exists("absent", 0, nullptr), 0);
  // Each sub-method was built from its own list.
  EXPECT_EQ(scripted_at(*sw, 1)->built.size(), 3u);
}

TEST(SwitchBuild, PatternMasksJoinSubMethodsHoldingAPattern) {
  TempDir dir;
  const int t[] = {0, 100, 200};
  auto map = tera_test::letters_map();
  // Sub-method transforms change what is indexed, not the patterns (the strings as read).
  std::vector<DastBaseMethod*> subs = scripted(3);
  TeraTransform* transforms[] = {nullptr, TeraTransform::factory("USE_PREFIX_3"), nullptr};
  // A null transform is valid and means none, so a factory that failed would go unnoticed by the
  // strategy; this stops the test before it compares lists that were never shortened.
  ASSERT_NE(transforms[1], nullptr);
  DimeSwitchStrategy sw(3, subs.data(), t, transforms, nullptr, new CategoryTransform(1), 0,
                        map.get(), nullptr);
  ASSERT_GE(switch_test::build(sw, dir, {{"babcd", 1}, {"aabcd", 2}, {"cxyz", 3}, {"bxyz", 4}}), 0);
  // Sub-method 1 gets its words cut to three letters, "babcd" to "bab", while the pattern list
  // below keeps "babcd". Patterns are compared with the query as typed, so they must not depend on
  // a sub-method's transform.
  EXPECT_EQ(strategy_test::read_file(dir.file("NAME.sub1.tera")), "00000001\tbab\n00000004\tbxy\n");
  const std::string patterns = strategy_test::read_file(dir.file("NAME.pattern.tera"));
  EXPECT_EQ(patterns, "00000001\taabcd\n00000002\tbabcd\n00000002\tbxyz\n00000004\tcxyz\n");
}

TEST(SwitchBuild, WithoutClassificationEverythingGoesFirst) {
  TempDir dir;
  // No function and no file leaves each string at category 0, below the default thresholds of 255,
  // so both land in sub-method 0.
  auto sw = make_switch(2, nullptr, nullptr);
  CaptureReporter rep;
  ASSERT_EQ(switch_test::build(*sw, dir, {{"a", 1}, {"b", 2}}, &rep), 2);
  EXPECT_NE(rep.all().find("All entries will be placed in the first sub-method.\n"),
            std::string::npos);
  // The second list is written even though it is empty: read_file sees an empty file, and the
  // second sub-method is still built.
  EXPECT_EQ(strategy_test::read_file(dir.file("NAME.sub1.tera")), "");
  EXPECT_TRUE(sw->bias().empty());
}

// A held method that cannot be built (as an evaluation-only method).
class UnbuildableMethod : public ScriptedMethod {
 public:
  // The value differs from the -1 expected of the strategy, so the test shows that the strategy
  // returns its own failure code and does not pass this one on.
  int make(TeraReader*, int, AceReporter*, const char*) override { return -2; }
};

TEST(SwitchBuild, FailingSubMethodFailsAndRemovesItsFiles) {
  TempDir dir;
  auto map = tera_test::letters_map();
  // The good method comes first, so its list has been written and built by the time the second one
  // fails; the removal must therefore cover files of sub-methods that succeeded as well.
  DastBaseMethod* subs[] = {new ScriptedMethod(), new UnbuildableMethod()};
  DimeSwitchStrategy sw(2, subs, nullptr, nullptr, nullptr, nullptr, 0, map.get(), nullptr);
  EXPECT_EQ(switch_test::build(sw, dir, {{"a", 1}}), -1);
  for (const char* f : {"NAME.sub0.tera", "NAME.sub1.tera", "NAME.pattern.tera"})
    EXPECT_FALSE(std::filesystem::exists(dir.file(f))) << f;
  // A map was given, so a successful build would have set this bit; after a failure the strategy
  // must not claim an index it does not have.
  EXPECT_FALSE(sw.flags() & DimeSwitchStrategy::kPatternIndexBit);
  // A field name that would leave its directory writes nothing.
  edit_test::VectorReader reader({{"a", 1}});
  auto other = make_switch(2, nullptr, nullptr);
  EXPECT_EQ(other->make(&reader, 0, nullptr, (dir.path() / "..").string().c_str()), -1);
}

// A bias b lifts quality q to (q + b) * 255 / (b + 255), rounded down. Record 2 has b = 100: q =
// 200 gives 300 * 255 / 355 = 215. Record 3 has b = 255: q = 0 gives 127. A q of 255 stays 255
// whatever the bias, so results keep within the scale.
TEST(SwitchBias, RaisesQualities) {
  TempDir dir;
  auto sw = make_switch(1, nullptr, new CategoryTransform(1), 1);
  // Records 1..4 with categories 200 (by "c..."), 100, 255 (capped from 900) and none.
  ASSERT_GE(switch_test::build(*sw, dir, {{"ca", 1}, {"ba", 2}, {"ja", 3}, {"1x", 4}}), 0);
  struct Case {
    uint32_t record;
    int q;
    int expected;
  };
  // Record 4 has bias 0 and record 99 lies past the end of the bias array; both give the quality
  // back unchanged, so a record unknown to the build is no error.
  const Case cases[] = {{2, 200, 215}, {3, 0, 127},   {3, 255, 255}, {1, 255, 255},
                        {1, 0, 112},   {4, 200, 200}, {4, 0, 0},     {99, 150, 150}};
  for (const Case& c : cases) EXPECT_EQ(sw->get_bias(c.record, c.q), c.expected) << c.record;
  // The same function with the bias switched off: record 2 keeps 200 where the biased strategy
  // gives 215.
  auto unbiased = make_switch(1, nullptr, new CategoryTransform(1), 0);
  EXPECT_EQ(unbiased->get_bias(2, 200), 200);
}

// --- Recall ---------------------------------------------------------------------------------

int plain_bias(int b, int q) {
  // Written out separately from the strategy so that the recall test does not check the code
  // against itself. The multiplication comes before the division, since integer division first
  // would lose the fraction: b = 8 and q = 200 give 208 * 255 / 263 = 201.
  if (b == 0) return q;
  return q + b <= 0 ? 0 : (q + b) * 255 / (b + 255);
}

std::string random_word(std::mt19937& rng) {
  // Lengths run from 2 to 10, so the thresholds 0, 5 and 8 used with these words give work to each
  // of three sub-methods. Five letters keep random words close to one another, which makes
  // approximate hits likely. A fixed seed gives the same words on each run.
  const int len = 2 + static_cast<int>(rng() % 9);
  std::string w;
  for (int i = 0; i < len; ++i) w += static_cast<char>('a' + rng() % 5);
  return w;
}

// The central oracle: the merged result equals every sub-method's own recall (each built alone
// from its routed lines) with the record bias applied.
TEST(SwitchRecall, EqualsMergedBareLookupsWithBias) {
  TempDir dir;
  std::mt19937 rng(119);
  std::vector<Line> lines;
  for (uint32_t id = 1; id <= 120; ++id) lines.push_back({random_word(rng), id});
  const int t[] = {0, 5, 8};
  std::vector<DastBaseMethod*> subs;
  for (int i = 0; i < 3; ++i) subs.push_back(strategy_test::edit_method());
  // No map is passed, so there is no pattern index and no sub-method is skipped; only then can the
  // result equal the merge of three separate lookups.
  DimeSwitchStrategy sw(3, subs.data(), t, nullptr, nullptr, new CategoryTransform(0), 1, nullptr,
                        nullptr);
  ASSERT_GT(switch_test::build(sw, dir, lines), 0);
  // The bare sub-methods, each built from the lines the plain rule routes to it.
  std::vector<std::unique_ptr<DimeEditMethod>> bare;
  std::map<uint32_t, int> bias;
  for (int i = 0; i < 3; ++i) {
    std::vector<Line> mine;
    for (const Line& l : lines) {
      const int len = static_cast<int>(l.text.size());
      // The thresholds 5 and 8 are repeated by hand instead of calling get_submethod, so a routing
      // mistake in the strategy shows up as a difference. Change them together with t.
      const int d = len >= 8 ? 2 : len >= 5 ? 1 : 0;
      if (d == i) mine.push_back(l);
      // Set for each line before the routing matters, so the three passes write the same values;
      // the cap at 255 follows the bias array, whose entries are bytes.
      bias[l.id] = std::min(len, 255);
    }
    bare.emplace_back(strategy_test::edit_method());
    const std::string path = dir.file("bare" + std::to_string(i) + ".tera");
    strategy_test::write_word_list(path, mine);
    ASSERT_GE(bare.back()->make(path.c_str(), DastDetectorInterface::kKeepStrings, nullptr), 0);
  }
  for (int round = 0; round < 40; ++round) {
    std::string query = random_word(rng);
    // One round in three asks for a stored word, because a random word would seldom give the EXACT
    // call anything to find.
    if (round % 3 == 0) query = lines[rng() % lines.size()].text;
    for (C::Call call : {C::APPROX, C::EXACT}) {
      std::vector<Plain> expected;
      for (auto& m : bare) {
        TeraScanGraphHandle g = m->lookup(query.c_str(), call, nullptr);
        for (const Plain& p : strategy_test::plain(strategy_test::first_result(g.get()))) {
          const auto& ids = std::get<1>(p);
          // A candidate without records has no bias to look up, and ids[0] below would read past
          // the end of an empty vector.
          if (ids.empty()) continue;
          // The first record can speak for the whole candidate: the bias here is the word's
          // length, which is the same for each record listed under one text.
          expected.emplace_back(plain_bias(bias[ids[0]], std::get<0>(p)), ids, std::get<2>(p));
        }
      }
      std::unique_ptr<TeraResult> got(sw.scan(query.c_str(), call, nullptr));
      ASSERT_NE(got, nullptr);
      // Both sides are sorted because candidates of equal quality may come in a different order
      // from the merge than from the plain loop; only the contents are compared.
      EXPECT_EQ(strategy_test::sorted(strategy_test::plain(got.get())),
                strategy_test::sorted(expected))
          << query << " call " << call;
      // lookup wraps the same answer in a graph, so its first result must match scan, bias
      // included; a bias applied in one path only would fail here.
      TeraScanGraphHandle graph = sw.lookup(query.c_str(), call, nullptr);
      EXPECT_EQ(
          strategy_test::sorted(strategy_test::plain(strategy_test::first_result(graph.get()))),
          strategy_test::sorted(expected));
    }
  }
}

// Three scripted sub-methods with a pattern index over their words.
struct PatternSetup {
  // Members are destroyed in reverse order, so the strategy goes before the map it was given and
  // before the directory holding its lists. Keep sw last.
  TempDir dir;
  std::unique_ptr<TeraMap> map = tera_test::letters_map();
  std::unique_ptr<DimeSwitchStrategy> sw;
  explicit PatternSetup(bool with_patterns = true) {
    const int t[] = {0, 100, 200};
    // The bias is off so that scripted qualities such as 200 come out of a merge unchanged. First
    // letters route the words: "aalpha" to 0, "bbeta" and "balpha" to 1, "cgamma" to 2.
    sw = make_switch(3, t, new CategoryTransform(1), 0, with_patterns ? map.get() : nullptr);
    EXPECT_GE(
        switch_test::build(*sw, dir, {{"aalpha", 1}, {"bbeta", 2}, {"cgamma", 3}, {"balpha", 4}}),
        0);
    // Each sub-method answers whatever it is asked with one candidate whose record, 10 + i, tells
    // who gave it. The score for "x" also differs, 100, 150 and 200, so an evaluation shows which
    // sub-queries took part.
    for (int i = 0; i < 3; ++i) {
      ScriptedMethod* m = scripted_at(*sw, i);
      m->cands = {{200, {static_cast<uint32_t>(10 + i)}, "cand"}};
      m->scores = {{"x", 100 + 50 * i}};
    }
  }
  // A sub-method counts as asked when it has remembered a query. That holds only if forget() ran
  // before the scan, since an earlier query would still be there, and only for queries that are
  // not empty.
  std::vector<bool> asked() const {
    std::vector<bool> out;
    for (int i = 0; i < 3; ++i) out.push_back(!scripted_at(*sw, i)->last_query.empty());
    return out;
  }
  void forget() const {
    for (int i = 0; i < 3; ++i) scripted_at(*sw, i)->last_query.clear();
  }
};

TEST(SwitchRecall, PatternIndexSelectsTheSubMethodsAsked) {
  PatternSetup s;
  // At 255 only a pattern equal to the query counts, so each mask has at most one bit and the
  // table can name exactly one sub-method.
  ASSERT_EQ(s.sw->configure_recall_options("-pattern_min_value 255"), 0);
  struct Case {
    const char* query;
    std::vector<bool> asked;
    int32_t mask;
  };
  // A mask bit is 1 shifted by the sub-method: "cgamma" belongs to sub-method 2, hence 4.
  // "nothing" matches no pattern, and then no sub-method is asked at all.
  const Case cases[] = {{"aalpha", {true, false, false}, 1},
                        {"balpha", {false, true, false}, 2},
                        {"cgamma", {false, false, true}, 4},
                        {"nothing", {false, false, false}, 0}};
  for (const Case& c : cases) {
    s.forget();
    std::unique_ptr<TeraResult> r(s.sw->scan(c.query, C::APPROX, nullptr));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(s.asked(), c.asked) << c.query;
    EXPECT_EQ(static_cast<SwitchQuery*>(r->query)->mask(), c.mask) << c.query;
    // Mask 0 still gives a result object, with its limits filled in but no candidates, so callers
    // need not treat it as a failed scan, which would be null.
    if (c.mask == 0) {
      EXPECT_EQ(r->get_num_cands(), 0);
      EXPECT_EQ(r->min_value, 255);
      EXPECT_EQ(r->num_cands, 1);
    }
    // eval finds the mask on its own. For "balpha" the mask is 2, so only sub-method 1 scores "x",
    // with 150; the 200 of sub-method 2 would appear if the mask were ignored.
    TeraQueryRef q = s.sw->eval(C::APPROX, c.query, nullptr);
    // The best sub-query over the mask: sub-method i scores "x" at 100 + 50 i.
    const int expected = c.mask == 0 ? 0 : 100 + 50 * (c.mask == 4 ? 2 : c.mask == 2 ? 1 : 0);
    EXPECT_EQ(q->compare("x"), expected) << c.query;
  }
  // A looser recall finds "alpha" under both sub-methods holding it; only the best pattern
  // counts with best_pattern_only.
  ASSERT_EQ(s.sw->configure_recall_options("-pattern_min_value 100"), 0);
  AceAttach arena;
  const char* q = "aalpha";
  // Only the two low bits are looked at: "aalpha" gives bit 1 and the similar "balpha" bit 2.
  // Whether sub-method 2 also matches at this loose limit is left open.
  EXPECT_EQ(s.sw->pattern_recall(s.sw->recall_options(), &q, &arena, nullptr) & 3, 3);
  ASSERT_EQ(s.sw->configure_recall_options("-pattern_min_value 100 -best_pattern_only"), 0);
  // "aalpha" equals a pattern of sub-method 0 and so beats "balpha", one letter away; the weaker
  // match no longer adds its bit and 3 shrinks to 1.
  EXPECT_EQ(s.sw->pattern_recall(s.sw->recall_options(), &q, &arena, nullptr), 1);
}

TEST(SwitchRecall, MergesCandidatesAndRemembersTheirSubMethods) {
  PatternSetup s(false);
  // Sub-method 1 gets a candidate with two records and one without text. The merge must keep the
  // records together and show the missing text as "-BLANK-".
  scripted_at(*s.sw, 1)->cands = {{220, {20, 21}, "two"}, {180, {22}, ""}};
  std::unique_ptr<TeraResult> r(s.sw->scan("any", C::APPROX, nullptr));
  ASSERT_NE(r, nullptr);
  const std::vector<Plain> expected = {
      {220, {20, 21}, "two"}, {200, {10}, "cand"}, {200, {12}, "cand"}, {180, {22}, "-BLANK-"}};
  EXPECT_EQ(strategy_test::sorted(strategy_test::plain(r.get())), strategy_test::sorted(expected));
  auto* q = static_cast<SwitchQuery*>(r->query);
  EXPECT_EQ(q->strings().at("two"), 2u);
  // Sub-methods 0 and 2 both return "cand" and stay separate candidates, but the text keeps one
  // entry: the bit of the later sub-method, 4, and not the union 5.
  EXPECT_EQ(q->strings().at("cand"), 4u);
  // DETECT asks the sub-methods in the strategy's sub-mode.
  ASSERT_EQ(s.sw->configure_recall_options("-sub_mode exact"), 0);
  // The temporary unique_ptr frees the result at once; only the call that reached the sub-method
  // matters here.
  std::unique_ptr<TeraResult>(s.sw->scan("any", C::DETECT, nullptr));
  EXPECT_EQ(scripted_at(*s.sw, 0)->last_call, C::EXACT);
  std::unique_ptr<TeraResult>(s.sw->scan("any", C::COMPLETE, nullptr));
  // COMPLETE is passed on as it is even though the sub-mode is still exact: in a scan the sub-mode
  // replaces DETECT, not the other call tested here.
  EXPECT_EQ(scripted_at(*s.sw, 0)->last_call, C::COMPLETE);
  // Evaluation asks every sub-method in the sub-mode, whatever the call.
  TeraQueryRef evaluated(s.sw->eval(C::COMPLETE, "any", nullptr));
  for (int i = 0; i < 3; ++i) {
    ASSERT_FALSE(scripted_at(*s.sw, i)->eval_calls.empty());
    EXPECT_EQ(scripted_at(*s.sw, i)->eval_calls.back(), C::EXACT);
  }
}

// A query whose display marks the text with its tag.
class TagQuery : public TeraQuery {
 public:
  explicit TagQuery(std::string tag) : tag_(std::move(tag)) {}
  using TeraQuery::compare;
  int compare(const char*) const override { return 0; }
  const char* display(const char* text, AceAttach* arena) const override {
    // Returning the text itself, not a copy, stands for a sub-query with nothing to mark; the
    // switch query then goes on to the next one.
    if (tag_.empty()) return text;
    // The joined string is a temporary that dies with this statement, so it is copied into the
    // arena; the returned pointer is good as long as the arena lives.
    return arena->attach((tag_ + text).c_str());
  }

 private:
  std::string tag_;
};

TEST(SwitchQueryTest, DisplayAsksTheSubQueriesThatFoundTheText) {
  TeraQueryRef a = TeraQueryRef::adopt(new TagQuery(""));
  TeraQueryRef b = TeraQueryRef::adopt(new TagQuery("b:"));
  TeraQueryRef c = TeraQueryRef::adopt(new TagQuery("c:"));
  TeraQuery* queries[] = {a.get(), b.get(), c.get()};
  TeraQueryRef q = TeraQueryRef::adopt(new SwitchQuery(3, queries, {}, 7));
  auto* sq = static_cast<SwitchQuery*>(q.get());
  // The 2 is the sub-method's index, not a mask: it makes sub-query c the one to ask for this
  // text, even though b would mark it first.
  sq->note_string("found by c", 2);
  AceAttach arena;
  EXPECT_STREQ(q->display("found by c", &arena), "c:found by c");
  // A text nobody noted is tried on the sub-queries in order: a leaves it as it is, b marks it,
  // and c is not used.
  EXPECT_STREQ(q->display("unknown", &arena), "b:unknown");
  EXPECT_STREQ(q->display("", &arena), "");
}

TEST(SwitchDetect, MergesTheSubMethodsGraphs) {
  PatternSetup s;
  // Two sub-methods give one edge each, 0 to 1 and 1 to 2, and the third gives none, so the merged
  // graph has to take edges from more than one source.
  for (int i = 0; i < 2; ++i)
    scripted_at(*s.sw, i)->edges = {{i, i + 1, {{200, {static_cast<uint32_t>(30 + i)}, "w"}}}};
  TeraScanGraphHandle g = s.sw->lookup("w v", C::FS_DETECT, nullptr);
  ASSERT_NE(g.get(), nullptr);
  int edges = 0;
  for (int i = 0; i < g->get_num_nodes(); ++i)
    for (auto* e = g->get_node(i)->edges; e; e = e->next) ++edges;
  EXPECT_GE(edges, 2);
  // The sub-methods see the untransformed query.
  EXPECT_EQ(scripted_at(*s.sw, 2)->last_query, "w v");
}

// --- Saved block ----------------------------------------------------------------------------

std::vector<uint8_t> saved(const DimeSwitchStrategy& sw) {
  return strategy_test::saved_with_magic(sw);
}

std::unique_ptr<DimeSwitchStrategy> read_back(const std::vector<uint8_t>& bytes) {
  AceFile file;
  EXPECT_SETUP(file.init_read(bytes.data(), static_cast<int64_t>(bytes.size())));
  // Reading the magic number also moves the file past it, and the strategy's read expects to start
  // right behind it. Leaving this out would shift each field by four bytes.
  if (file.get_large() != static_cast<uint32_t>(magic_number("SWTCH"))) return nullptr;
  auto sw = std::make_unique<DimeSwitchStrategy>();
  if (sw->read(&file) < 0) return nullptr;
  return sw;
}

TEST(SwitchFile, RoundTripKeepsAnswers) {
  TempDir dir;
  std::mt19937 rng(7);
  std::vector<Line> lines;
  for (uint32_t id = 1; id <= 60; ++id) lines.push_back({random_word(rng), id});
  const std::string classes = dir.file("classes.txt");
  {
    std::FILE* f = std::fopen(classes.c_str(), "w");
    // The function decides the category in the end, so these entries do not alter the routing;
    // they are there so that the block has a category table to save and compare.
    std::fprintf(f, "9\t%s\n3\t%s\n", lines[0].text.c_str(), lines[1].text.c_str());
    std::fclose(f);
  }
  const int t[] = {0, 5, 8};
  auto map = tera_test::letters_map();
  std::vector<DastBaseMethod*> subs;
  for (int i = 0; i < 3; ++i) subs.push_back(strategy_test::edit_method());
  TeraTransform* transforms[] = {nullptr, nullptr, TeraTransform::factory("USE_PREFIX_3")};
  DimeSwitchStrategy sw(3, subs.data(), t, transforms, classes.c_str(), new CategoryTransform(0), 1,
                        map.get(), nullptr);
  ASSERT_GT(switch_test::build(sw, dir, lines), 0);
  // Set before saving, since the options are part of the block; with defaults, a read that skipped
  // them would pass unnoticed.
  ASSERT_EQ(sw.configure_recall_options("-pattern_min_value 150 -sub_mode exact"), 0);
  const std::vector<uint8_t> bytes = saved(sw);
  auto back = read_back(bytes);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->flags(), sw.flags());
  EXPECT_EQ(back->recall_options(), sw.recall_options());
  EXPECT_EQ(back->thresholds(), sw.thresholds());
  EXPECT_EQ(back->bias(), sw.bias());
  EXPECT_EQ(back->classify().categories(), sw.classify().categories());
  EXPECT_NE(back->transform(2), nullptr);
  EXPECT_EQ(back->transform(1), nullptr);
  // Saving the copy must give the same bytes, which also catches fields that have no accessor to
  // compare above.
  EXPECT_EQ(saved(*back), bytes);
  std::vector<std::string> queries;
  // Drawn once, outside the loop over modes, so each way of loading answers the same queries;
  // stored and random words alternate to cover hits and near misses.
  for (int round = 0; round < 20; ++round)
    queries.push_back(round % 2 ? random_word(rng) : lines[rng() % lines.size()].text);
  for (method_test::Mode mode : {method_test::kBuffer, method_test::kFile, method_test::kMapped}) {
    method_test::Loaded again = method_test::round_trip(sw, mode);
    ASSERT_EQ(again.rc, 0) << mode;
    auto* loaded = dynamic_cast<DimeSwitchStrategy*>(again.method.get());
    ASSERT_NE(loaded, nullptr);
    for (const std::string& query : queries)
      for (C::Call call : {C::APPROX, C::DETECT}) {
        std::unique_ptr<TeraResult> a(sw.scan(query.c_str(), call, nullptr));
        std::unique_ptr<TeraResult> b(loaded->scan(query.c_str(), call, nullptr));
        EXPECT_EQ(strategy_test::plain(a.get()), strategy_test::plain(b.get())) << query << mode;
      }
    // Compared after the scans, so answering queries must not change what a loaded strategy would
    // save.
    EXPECT_EQ(strategy_test::saved_with_magic(*loaded), again.bytes) << mode;
  }
}

TEST(SwitchFile, DamagedBlocksLeaveAnEmptyStrategy) {
  PatternSetup s;
  const std::vector<uint8_t> bytes = saved(*s.sw);
  // The untouched block has to load first; otherwise a null below could come from the block itself
  // and not from the damage.
  ASSERT_NE(read_back(bytes), nullptr);
  // Offsets after the magic: flags 4, SWROP 4..35, n at 36, bias length at 40.
  struct Damage {
    const char* what;
    size_t at;
    int32_t value;
  };
  // The positions count from the start of the bytes, magic included, so the count at 36 after the
  // magic is written at 40 and the bias length at 44. The setup has no bias, so a length of 8
  // contradicts the flags, and 0x7FFFFFF0 claims far more than the block holds.
  const Damage damages[] = {{"unknown flag", 4, 0x40},         {"index without map", 4, 4},
                            {"33 sub-methods", 40, 33},        {"negative count", 40, -1},
                            {"bias without bias flag", 44, 8}, {"huge bias", 44, 0x7FFFFFF0}};
  for (const Damage& d : damages) {
    std::vector<uint8_t> broken = bytes;
    std::memcpy(broken.data() + d.at, &d.value, 4);
    EXPECT_EQ(read_back(broken), nullptr) << d.what;
  }
  // A cut at 8 leaves only the magic and the flags, the half falls inside the body, and the last
  // one drops a single byte, so a read that ignores the end of the data would be noticed.
  for (size_t cut : {size_t{8}, bytes.size() / 2, bytes.size() - 1}) {
    std::vector<uint8_t> shortened(bytes.begin(), bytes.begin() + static_cast<long>(cut));
    AceFile file;
    EXPECT_SETUP(file.init_read(shortened.data(), static_cast<int64_t>(shortened.size())));
    file.get_large();
    DimeSwitchStrategy sw;
    EXPECT_LT(sw.read(&file), 0) << cut;
    // Part of the block may have been read by then; a failed read must put the object back to
    // empty, not leave flags that describe sub-methods it does not hold.
    EXPECT_EQ(sw.num_sub_methods(), 0);
    EXPECT_EQ(sw.flags(), 0);
  }
}

TEST(SwitchFile, RegisteredAsMethodAndDetector) {
  // One number serves two registries: it produces the strategy as a method and as a detector, and
  // the caller owns the new object in both cases.
  const uint32_t magic = static_cast<uint32_t>(magic_number("SWTCH"));
  std::unique_ptr<DastBaseMethod> m(MagicConstructor<DastBaseMethod>::produce(magic));
  ASSERT_NE(m, nullptr);
  EXPECT_STREQ(m->get_name(), "SWITCH");
  std::unique_ptr<DastDetectorInterface> d(MagicConstructor<DastDetectorInterface>::produce(magic));
  EXPECT_NE(d, nullptr);
  EXPECT_EQ(DimeSwitchStrategy_init(), 1);
}

TEST(SwitchOptions, ApplyAndBlockRoundTrip) {
  DimeSwitchRecallOptions o;
  EXPECT_EQ(o.pattern_mode, TeraEval::LEVENSHTEIN);
  EXPECT_EQ(o.pattern_model, TeraEval::REDUNDANT);
  EXPECT_EQ(o.sub_mode, C::APPROX);
  ASSERT_EQ(o.apply("-best_pattern_only -localize_pattern -pattern_mode PREFIX -pattern_model "
                    "MAXIMUM -sub_mode exact -pattern_min_value 200 -pattern_max_dist 20 "
                    "-pattern_num_cands 7",
                    nullptr),
            0);
  EXPECT_TRUE(o.best_pattern_only && o.localize_pattern);
  EXPECT_EQ(o.pattern_mode, 2);
  EXPECT_EQ(o.pattern_model, TeraEval::MAXIMUM);
  EXPECT_EQ(o.sub_mode, C::EXACT);
  EXPECT_EQ(o.patternOptions.min_value, 200);
  EXPECT_EQ(o.patternOptions.max_dist, 20);
  EXPECT_EQ(o.patternOptions.num_cands, 7);
  // Each refused line below must leave the options as they were, so the copy is compared once
  // after the four failures.
  DimeSwitchRecallOptions before = o;
  for (const char* bad :
       {"-pattern_mode NOSUCH", "-pattern_model NOSUCH", "-sub_mode nosuch", "-unknown 1"})
    EXPECT_LT(o.apply(bad, nullptr), 0) << bad;
  EXPECT_EQ(o, before);
  std::vector<uint8_t> buf(64);
  AceFile w;
  w.init_write(buf.data(), static_cast<int64_t>(buf.size()));
  ASSERT_EQ(o.save(&w), 0);
  AceFile r;
  // The reader gets only the bytes written, not the whole buffer, so a read that takes more than
  // save wrote fails here.
  EXPECT_SETUP(r.init_read(buf.data(), w.get_position()));
  DimeSwitchRecallOptions in;
  ASSERT_EQ(in.read(&r), 0);
  EXPECT_EQ(in, o);
  // DETECT levels take their own options.
  ASSERT_EQ(DetectModeResource<DimeSwitchRecallOptions>::set_custom_opts(C::DETECT2,
                                                                         "-best_pattern_only"),
            2);
  // The custom options apply to the DETECT2 level alone: APPROX still uses the strategy's own,
  // where best_pattern_only is off.
  DimeSwitchStrategy sw;
  EXPECT_TRUE(sw.options_of(C::DETECT2).best_pattern_only);
  EXPECT_FALSE(sw.options_of(C::APPROX).best_pattern_only);
  // The custom options belong to the class, not to this strategy; without the reset they would
  // carry over into later tests in the same process.
  DetectModeResource<DimeSwitchRecallOptions>::reset();
}

}  // namespace

namespace {

TEST(SwitchRecall, LocalizeFlagsFollowThePatternMode) {
  struct Case {
    int mode;
    int flags;
  };
  // Bit 1 is always set; PREFIX adds 0x8000, SUFFIX adds 0x4000, and FACTOR, which may lie
  // anywhere, adds both: 0x8001 | 0x4001 = 0xC001. The other modes reuse one of these four values.
  const Case cases[] = {
      {TeraEval::LEVENSHTEIN, 1}, {TeraEval::PREFIX, 0x8001},  {TeraEval::SUFFIX, 0x4001},
      {TeraEval::FACTOR, 0xC001}, {TeraEval::COVER, 0xC001},   {TeraEval::CLOSE, 0x4001},
      {TeraEval::EXTEND, 0x8001}, {TeraEval::FRONT, 0x8001},   {TeraEval::BACK, 0x4001},
      {TeraEval::MID, 0xC001},    {TeraEval::BIGRAMS, 0x8001}, {TeraEval::EXACT, 1}};
  for (const Case& c : cases)
    EXPECT_EQ(DimeSwitchStrategy::localize_flags(c.mode), c.flags) << c.mode;
}

TEST(SwitchRecall, LocalizedQueryIsTheLocatedPart) {
  PatternSetup s;
  struct Case {
    const char* options;
    const char* asked;  // what sub-method 2 and the result see
  };
  // The pattern "cgamma" sits inside "zzcgammazz", and with localization only that part goes on to
  // the sub-method. The last case leaves the option out and must get the whole query, so
  // configuring has to start afresh and not keep -localize_pattern from the case before.
  const Case cases[] = {{"-localize_pattern -pattern_mode FACTOR", "cgamma"},
                        {"-localize_pattern -pattern_mode COVER", "cgamma"},
                        {"-localize_pattern -pattern_mode MID", "cgamma"},
                        {"-pattern_mode FACTOR", "zzcgammazz"}};
  for (const Case& c : cases) {
    ASSERT_EQ(s.sw->configure_recall_options(
                  (std::string(c.options) + " -pattern_min_value 150").c_str()),
              0);
    s.forget();
    std::unique_ptr<TeraResult> r(s.sw->scan("zzcgammazz", C::APPROX, nullptr));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(scripted_at(*s.sw, 2)->last_query, c.asked) << c.options;
    // The result has to carry the same text the sub-method was asked, so its candidates and its
    // query string belong together.
    EXPECT_STREQ(r->query_string, c.asked) << c.options;
  }
}

}  // namespace

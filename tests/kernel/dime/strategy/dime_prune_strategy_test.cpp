// The PRUNE strategy: its query's mix of filter and evaluation scores, the three re-evaluation
// paths against a plain re-ranking of the bare filter's recall, the build's transformed word
// list, free-form detection mapped back onto the typed query, held methods saved and read in
// every load mode, damaged blocks, and records added by instant update.

#include "kernel/dime/strategy/dime_prune_strategy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_file.h"
#include "kernel/ace/ace_file_map_mem.h"
#include "kernel/ace/ace_magic.h"
#include "kernel/ace/ace_tracer.h"
#include "kernel/dime/frame/dime_detect_mode.h"
#include "kernel/dime/frame/dime_held_method.h"
#include "kernel/dime/strategy/dime_support_strategy.h"
#include "kernel/dime/typed/dime_direct.h"
#include "kernel/tera/store/tera_index.h"
#include "kernel/tera/text/tera_map.h"
#include "kernel/tera/text/tera_transform.h"
#include "testing/capture_reporter.h"
#include "testing/dime_edit_fixture.h"
#include "testing/method_driver.h"
#include "testing/strategy_fixture.h"
#include "testing/succeeded.h"
#include "testing/temp_dir.h"

namespace {

using C = DastOptions;
using strategy_test::Plain;
using strategy_test::ScriptCand;
using strategy_test::ScriptedMethod;
using strategy_test::TableQuery;

// "GLUE": joins a word "new" with the word after it ("a new york b" -> "a newyork b"), so two
// typed words become one transformed word. "ALT": the text, '|', and "zz": two alternatives.
// "REV": the words in reverse order, so that inner words lose their typed counterparts.
class TestTransform : public TeraTransform {
 public:
  // The kind indexes kNames and selects the branch in code(): 0 is GLUE, 1 is ALT and anything
  // else falls to REV, so only 0 to 2 are valid.
  explicit TestTransform(int kind) : kind_(kind) {}
  char* code(const char* text, AceAttach* arena) const override {
    if (!text) return nullptr;
    std::string s(text);
    if (kind_ == 0) {
      // Erasing the blank leaves the position in place, so the search goes on from the joined
      // word. "a new york b" matches at 2, follows a blank and loses index 5. In "renew york" the
      // match at 2 follows an 'e' and is stepped over; without that step the same match would be
      // found forever.
      for (size_t at = 0; (at = s.find("new ", at)) != std::string::npos;)
        if (at == 0 || s[at - 1] == ' ')
          s.erase(at + 3, 1);
        else
          at += 4;
    } else if (kind_ == 1) {
      s += "|zz";
    } else {
      std::vector<std::string> words;
      for (size_t at = 0; at <= s.size();) {
        // Without a further blank find returns npos, which min turns into the end of the text, so
        // the last word is taken too. A run of blanks gives end == at and adds no empty word.
        const size_t end = std::min(s.find(' ', at), s.size());
        if (end > at) words.push_back(s.substr(at, end - at));
        at = end + 1;
      }
      s.clear();
      // The condition lowers i before the body runs, so the unsigned index is used from size - 1
      // down to 0. The word at index 0 comes last and gets no blank after it.
      for (size_t i = words.size(); i-- > 0;) s += words[i] + (i ? " " : "");
    }
    return arena->attach(s.c_str());
  }
  // Derived from the name that make() matches, so the magic and the name cannot drift apart.
  int magic() const override { return magic_number(kNames[kind_]); }
  int read(AceFile*) override { return 0; }
  int save(AceFile*) const override { return 0; }
  // A null name gives another transform of this kind. Any other name must match exactly, and null
  // is the answer to a name that is not its own.
  TeraTransform* make(const char* name, const char*) override {
    if (!name) return new TestTransform(kind_);
    return std::strcmp(name, kNames[kind_]) == 0 ? new TestTransform(kind_) : nullptr;
  }
  TeraTransform* copy() const override { return new TestTransform(kind_); }
  int needs_map() const override { return 1; }
  int is_parallelizable() const override { return 1; }

 private:
  static constexpr const char* kNames[] = {"GLUE", "ALT", "REV"};
  int kind_;
};
// Static objects, so the three names are registered before a test asks for one, either through
// TeraTransform::factory or through the name given to a strategy.
TeraTransform::Factory glue_record(new TestTransform(0), 0);
TeraTransform::Factory rev_record(new TestTransform(2), 0);
TeraTransform::Factory alt_record(new TestTransform(1), 0);

// Scores every text the same.
class FixedQuery : public TeraQuery {
 public:
  // The counter stays with the caller and must outlive the query.
  explicit FixedQuery(int q, int* asked) : q_(q), asked_(asked) {}
  using TeraQuery::compare;
  // The method is const, so the count is raised through the pointer; a count above zero later
  // shows that the mixing query really asked this side.
  int compare(const char*) const override {
    ++*asked_;
    return q_;
  }

 private:
  int q_;
  int* asked_;
};

// The mix is (weight * evaluation + (100 - weight) * filter) / 100, so weight 60 gives (6000 +
// 8000) / 100 = 140. From weight 100 up the filter is not asked and counts as 0: 150 gives 150 *
// 100 / 100 = 150. At 0 or below the evaluation is not asked: -50 gives 150 * 200 / 100 = 300. The
// filter-only switch yields the bare 200 whatever the weight.
TEST(PruneQuery, MixesFilterAndEvaluationScoresByWeight) {
  struct Case {
    int weight;
    bool filter_only;
    int expected;
    bool asks_filter, asks_evaluation;
  };
  // Filter 200, evaluation 100.
  const Case cases[] = {
      {60, false, 140, true, true},   {100, false, 100, false, true}, {0, false, 200, true, false},
      {-50, false, 300, true, false}, {150, false, 150, false, true}, {60, true, 200, true, false},
      {100, true, 200, true, false},  {0, true, 200, true, false},
  };
  for (const Case& c : cases) {
    // The switch is global state, not part of the query, so every case sets it, to 0 as well as to
    // 1.
    AceTracer::set("PRUNE_USE_FILTER_ONLY", c.filter_only ? 1 : 0);
    int asked_f = 0, asked_e = 0;
    TeraQueryRef f = TeraQueryRef::adopt(new FixedQuery(200, &asked_f));
    TeraQueryRef e = TeraQueryRef::adopt(new FixedQuery(100, &asked_e));
    TeraQueryRef q = TeraQueryRef::adopt(new PruneQuery(f.get(), e.get(), nullptr, c.weight));
    EXPECT_EQ(q->compare("x"), c.expected) << c.weight << " " << c.filter_only;
    EXPECT_EQ(asked_f > 0, c.asks_filter) << c.weight << " " << c.filter_only;
    EXPECT_EQ(asked_e > 0, c.asks_evaluation) << c.weight << " " << c.filter_only;
  }
  // Puts the mix back for the tests that run later in the same process.
  AceTracer::set("PRUNE_USE_FILTER_ONLY", 0);
}

TEST(PruneQuery, FilterScoresTheFirstAlternativeOfTheTransformedText) {
  std::unique_ptr<TeraTransform> alt(TeraTransform::factory("ALT"));
  // ALT turns "abc" into "abc|zz". Asking the filter for "abc" gives (50 * 100 + 50 * 200) / 100 =
  // 150; asking for the whole transformed text would give (5000 + 500) / 100 = 55, so the low
  // table entry exposes a missing cut at the bar.
  TeraQueryRef f = TeraQueryRef::adopt(new TableQuery({{"abc", 200}, {"abc|zz", 10}}, nullptr));
  TeraQueryRef e = TeraQueryRef::adopt(new TableQuery({{"abc", 100}}, nullptr));
  TeraQueryRef q = TeraQueryRef::adopt(new PruneQuery(f.get(), e.get(), alt.get(), 50));
  EXPECT_EQ(q->compare("abc"), 150);
}

// A PRUNE strategy over two scripted methods, built from `lines` in a temporary directory.
struct Scripted {
  // Declared first and so destroyed last: the directory is still there while the strategy is torn
  // down.
  TempDir dir;
  // The strategy is handed both methods in the constructor. These pointers stay behind so that a
  // test can script candidates and scores and read what was asked, and they are good only while
  // the strategy lives.
  ScriptedMethod* filter = new ScriptedMethod();
  ScriptedMethod* evaluation = new ScriptedMethod();
  std::unique_ptr<DimePruneStrategy> prune;
  std::string list;
  // The recall options are set before the build. The checks are EXPECT because ASSERT returns from
  // the function, which a constructor does not allow; a failed setup therefore still runs on into
  // the test body.
  Scripted(int storage, const char* transform, const std::vector<strategy_test::Line>& lines,
           const char* options = "") {
    prune = std::make_unique<DimePruneStrategy>(filter, evaluation, storage, transform);
    EXPECT_EQ(prune->configure_recall_options(options), 0) << options;
    list = dir.file("NAME.tera");
    strategy_test::write_word_list(list, lines);
    EXPECT_GE(prune->make(list.c_str(), 0, nullptr), 0);
  }
  std::vector<Plain> scan(const char* query, C::Call call = C::APPROX) {
    std::unique_ptr<TeraResult> r(prune->scan(query, call, nullptr));
    return strategy_test::plain(r.get());
  }
};

// The ids are the ones the scripted candidates refer to. The text with a '|' serves the path that
// cuts a candidate's own string.
const std::vector<strategy_test::Line> kRecords = {{"seven", 7}, {"nine", 9},  {"one", 1},
                                                   {"two", 2},   {"three", 3}, {"ab|cd", 4}};

TEST(PruneStrategy, ReEvaluationPathsScoreRecordsAsTheirPathSays) {
  {
    SCOPED_TRACE("transform path: a repeated record is scored once");
    Scripted s(0, "USE_PREFIX_3", kRecords, "-min_value 100");
    // A scripted candidate is a quality, its ids and its string. The strategy looks up the record
    // of each id, so one candidate becomes two results: 7 scores 210 and 9 scores 220, which then
    // comes first. The second 7 costs no compare, hence two in all.
    s.filter->cands = {{230, {7, 7, 9}, "sev"}};
    s.evaluation->scores = {{"seven", 210}, {"nine", 220}};
    EXPECT_EQ(s.scan("sevn"), (std::vector<Plain>{{220, {9}, "nine"}, {210, {7}, "seven"}}));
    EXPECT_EQ(s.evaluation->compares, 2);
  }
  {
    SCOPED_TRACE("storage path: stops at the first perfect score, keeps every record");
    Scripted s(1, nullptr, kRecords, "-min_value 100");
    // The string "x" plays no part, since the stored texts of the ids are scored. "one" gives 180,
    // "two" gives 255 and ends the loop, so "three" is not scored. Its id still belongs to the
    // result, which carries the best score and that record's text.
    s.filter->cands = {{230, {1, 2, 3}, "x"}};
    s.evaluation->scores = {{"one", 180}, {"two", 255}, {"three", 200}};
    EXPECT_EQ(s.scan("q"), (std::vector<Plain>{{255, {1, 2, 3}, "two"}}));
    EXPECT_EQ(s.evaluation->compares, 2);
  }
  {
    SCOPED_TRACE("plain path: scored before a '|' that is not the first character");
    Scripted s(0, nullptr, kRecords, "-min_value 100");
    // "ab|cd" is scored as "ab" and gets 240. In "|x" the bar is at index 0, where a cut would
    // leave nothing, so the whole string is scored. Both results keep the uncut string. Id 5 has
    // no record, which does not matter on this path.
    s.filter->cands = {{230, {4}, "ab|cd"}, {220, {5}, "|x"}};
    s.evaluation->scores = {{"ab", 240}, {"|x", 200}};
    EXPECT_EQ(s.scan("q"), (std::vector<Plain>{{240, {4}, "ab|cd"}, {200, {5}, "|x"}}));
  }
  {
    SCOPED_TRACE("num_cands 1 keeps the first admitted candidate in the filter's order");
    Scripted s(1, nullptr, kRecords, "-min_value 100 -num_cands 1");
    // "one" scores 150, passes the minimum of 100 and fills the single place. "two" would score
    // 250 but comes later in the filter's order, so a better score does not displace an admitted
    // candidate.
    s.filter->cands = {{240, {1}, "a"}, {200, {2}, "b"}};
    s.evaluation->scores = {{"one", 150}, {"two", 250}};
    EXPECT_EQ(s.scan("q"), (std::vector<Plain>{{150, {1}, "one"}}));
  }
  {
    SCOPED_TRACE("max_dist is measured from the best quality admitted so far");
    Scripted s(1, nullptr, kRecords, "-min_value 100 -max_dist 20");
    // The best quality is 250, which with a distance of 20 puts the floor at 230. The 200 that
    // came before it and the 225 after it both lie below, so one result is left.
    s.filter->cands = {{240, {1}, "a"}, {230, {2}, "b"}, {220, {3}, "c"}};
    s.evaluation->scores = {{"one", 200}, {"two", 250}, {"three", 225}};
    EXPECT_EQ(s.scan("q"), (std::vector<Plain>{{250, {2}, "two"}}));
  }
  {
    SCOPED_TRACE("weight 0: the filter query alone, the evaluation never asked");
    Scripted s(0, nullptr, kRecords, "-min_value 100 -weight 0");
    // The result is 170, from the filter's query, and not the 230 that the candidate carried: even
    // with weight 0 each candidate is scored again.
    s.filter->cands = {{230, {4}, "seven"}};
    s.filter->scores = {{"seven", 170}};
    s.evaluation->scores = {{"seven", 250}};
    EXPECT_EQ(s.scan("q"), (std::vector<Plain>{{170, {4}, "seven"}}));
    EXPECT_EQ(s.evaluation->compares, 0);
  }
}

TEST(PruneStrategy, HeldMethodsAreAskedInTheSubModeOfTheCall) {
  Scripted s(0, nullptr, kRecords, "-sub_mode complete");
  // One candidate gives the evaluation something to score in each scan; the check reads
  // eval_calls.back(), which must not be called on an empty list.
  s.filter->cands = {{230, {1}, "one"}};
  struct Case {
    C::Call call, expected;
  };
  // EXACT, COMPLETE and DETECT pass through unchanged. APPROX and EMPTY take the configured sub
  // mode, here COMPLETE. DETECT3 has no options of its own yet and is asked in APPROX, not in the
  // configured mode.
  const Case cases[] = {{C::EXACT, C::EXACT},    {C::COMPLETE, C::COMPLETE},
                        {C::DETECT, C::DETECT},  {C::APPROX, C::COMPLETE},
                        {C::EMPTY, C::COMPLETE}, {C::DETECT3, C::APPROX}};
  for (const Case& c : cases) {
    std::unique_ptr<TeraResult> r(s.prune->scan("one", c.call, nullptr));
    EXPECT_EQ(s.filter->last_call, c.expected) << C::get_call_string(c.call);
    EXPECT_EQ(s.evaluation->eval_calls.back(), c.expected) << C::get_call_string(c.call);
  }
  // A detect level set by a face takes over for its call.
  ASSERT_EQ(
      DetectModeResource<DimePruneRecallOptions>::set_custom_opts(C::DETECT3, "-sub_mode exact"),
      3);
  std::unique_ptr<TeraResult> r(s.prune->scan("one", C::DETECT3, nullptr));
  EXPECT_EQ(s.filter->last_call, C::EXACT);
  // The detect levels are static and shared by all strategies of this type, so a level left set
  // would change later tests.
  DetectModeResource<DimePruneRecallOptions>::reset();
}

TEST(PruneStrategy, TransformedBuildWritesTheFirstAlternativesBesideTheWordList) {
  // Storage is passed as 0 on purpose: the flags checked below show that giving a transform turns
  // it on.
  Scripted s(0, "ALT", {{"abc", 1}, {"de", 2}});
  EXPECT_EQ(strategy_test::read_file(s.dir.file("NAME.trans.tera")),
            "00000001\tabc\n00000002\tde\n");
  ASSERT_EQ(s.filter->built.size(), 2u);
  // ALT makes "de|zz" of the second record, and the filter is built on "de" alone, the same text
  // as in the written list.
  EXPECT_EQ(s.filter->built[1].text, "de");
  s.filter->cands = {{230, {1}, "abc"}};
  std::unique_ptr<TeraResult> r(s.prune->scan("xy", C::APPROX, nullptr));
  // The query is cut like the records: "xy" becomes "xy|zz" and the filter is asked for the part
  // before the bar.
  EXPECT_EQ(s.filter->last_query, "xy");
  // A transform bit always comes with the strings.
  EXPECT_EQ(s.prune->flags(), DimePruneStrategy::kTransformBit | DimePruneStrategy::kStorageBit);
  AceAttach arena;
  EXPECT_STREQ(s.prune->show(2, &arena), "de");
}

TEST(PruneStrategy, BuildFailsWhenTheTransformedListCannotBeWritten) {
  TempDir dir;
  const std::string list = dir.file("NAME.tera");
  strategy_test::write_word_list(list, {{"abc", 1}});
  // A directory where the list would go: the build must not fall back on anything there.
  std::filesystem::create_directory(dir.file("NAME.trans.tera"));
  DimePruneStrategy prune(new ScriptedMethod(), new ScriptedMethod(), 0, "USE_PREFIX_3");
  // A file cannot be opened for writing where a directory stands, so the list cannot be written
  // and the build must report a negative result.
  EXPECT_LT(prune.make(list.c_str(), 0, nullptr), 0);
  // An earlier build's list is rewritten, not read.
  std::filesystem::remove(dir.file("NAME.trans.tera"));
  strategy_test::write_word_list(dir.file("NAME.trans.tera"), {{"stale", 9}});
  // Kept in a variable so that the built records can be read after the strategy has taken the
  // method.
  auto* filter = new ScriptedMethod();
  DimePruneStrategy again(filter, new ScriptedMethod(), 0, "USE_PREFIX_3");
  // The build returns 1, the number of records in the word list. Had the stale list been read, the
  // filter would hold "stale" under id 9 instead of "abc".
  EXPECT_EQ(again.make(list.c_str(), 0, nullptr), 1);
  ASSERT_EQ(filter->built.size(), 1u);
  EXPECT_EQ(filter->built[0].text, "abc");
}

// A kept string has a slot per id up to the largest: an id that would need more than the
// table's slots is refused at its line before anything grows, and the strategy keeps no strings.
TEST(PruneStrategy, BuildRefusesAnIdBeyondTheStringSlotsAtItsLine) {
  // The ids are the limit itself, one that still fits a signed 32-bit int, and one that does not
  // and nearly wraps when 1 is added. A check done in signed or in too narrow arithmetic would let
  // one of them pass.
  for (uint32_t id : {TeraIndex::kMaxIds, 0x3FFFFFF0u, 0xFFFFFFF0u}) {
    TempDir dir;
    const std::string list = dir.file("NAME.tera");
    strategy_test::write_word_list(list, {{"abc", 1}, {"de", 2}, {"far", id}});
    DimePruneStrategy prune(new ScriptedMethod(), new ScriptedMethod(), 1, "");
    // Must exist before the build, since the message is reported while the list is being read.
    CaptureDefault out;
    EXPECT_LT(prune.make(list.c_str(), 0, nullptr), 0) << id;
    char hex[16];
    // The message prints the id in lower-case hex without a prefix, while the slot count in it is
    // decimal.
    std::snprintf(hex, sizeof hex, "%x", id);
    // The third line: the reader's messages count the lines before.
    EXPECT_NE(out.all().find(std::string("Error reading tera file, line 2: id ") + hex +
                             " needs more than 268435456 string slots"),
              std::string::npos)
        << out.all();
  }
}

TEST(PruneStrategy, SiblingPathsStayInTheWordListsDirectory) {
  struct Case {
    const char* path;
    const char* expected;  // null: refused
  };
  // The suffix of the last path component is replaced, or added if there is none, and the
  // directory part stays as it is. A path that ends in "..", "." or a slash names no file, so it
  // gives null, as do an empty and a null path.
  const Case cases[] = {{"dir/NAME.tera", "dir/NAME.trans.tera"},
                        {"NAME.tera", "NAME.trans.tera"},
                        {"a/b/NAME", "a/b/NAME.trans.tera"},
                        {"dir/..", nullptr},
                        {"dir/.", nullptr},
                        {"dir/", nullptr},
                        {"", nullptr},
                        {nullptr, nullptr}};
  for (const Case& c : cases) {
    // The returned path is placed in this arena, so it is compared before the arena goes at the
    // end of the round.
    AceAttach arena;
    const char* got = dime_sibling_path(c.path, "trans.tera", &arena);
    if (c.expected)
      EXPECT_STREQ(got, c.expected) << c.path;
    else
      EXPECT_EQ(got, nullptr) << (c.path ? c.path : "<null>");
  }
}

TEST(PruneStrategy, ConstructorRefusesWhatItCannotHold) {
  struct Case {
    bool filter, evaluation;
    const char* transform;
    const char* message;
  };
  const Case cases[] = {
      {false, true, nullptr, "No filter method given!"},
      {true, false, nullptr, "No evaluation method given!"},
      {true, true, "NO_SUCH_TRANSFORM", "Invalid transform 'NO_SUCH_TRANSFORM' given!"}};
  for (const Case& c : cases) {
    try {
      // The object is needed only for its constructor, which has to throw. Reaching the next
      // statement means that the arguments were accepted.
      DimePruneStrategy prune(c.filter ? new ScriptedMethod() : nullptr,
                              c.evaluation ? new ScriptedMethod() : nullptr, 0, c.transform);
      ADD_FAILURE() << c.message;
    } catch (const AceException& e) {
      // Holds the text that what() builds, so it must live until the comparison is done.
      AceAttach arena;
      const char* what = e.what(&arena);
      EXPECT_STREQ(what, c.message);
    }
  }
}

// --- Oracle: the strategy against a plain re-ranking of the bare filter's recall ---------------

struct Ref {
  // One row of recall options. The test prints the same row into the option string for the
  // strategy, so both sides run under the same limits.
  int weight;
  int min_value, num_cands, max_dist;
};

// The reference: the bare filter's candidates in its order, each scored on its path by the two
// held methods' own queries and admitted by the limits.
std::vector<Plain> reference(DastBaseMethod& bare_filter, DastBaseMethod& evaluation,
                             const TeraTransform* transform, bool stored,
                             const std::map<uint32_t, std::string>& strings, const char* query,
                             const Ref& o) {
  // Takes every transformed text made here, for the query and for each scored record, and keeps
  // them until the reference returns.
  AceAttach arena;
  // The filter side sees the transformed query, the evaluation side the query as typed. Mixing
  // them up would make every score differ on the transform path.
  const char* fq = dime_transformed(transform, query, &arena);
  // The result read next belongs to this graph, so the handle has to stay in scope while the
  // candidates are walked.
  TeraScanGraphHandle g = bare_filter.lookup(fq, C::APPROX, nullptr);
  TeraResult* fr = const_cast<TeraResult*>(strategy_test::first_result(g.get()));
  std::vector<Plain> out;
  if (!fr) return out;
  TeraQueryRef F = bare_filter.eval(C::APPROX, fq, nullptr);
  TeraQueryRef E = evaluation.eval(C::APPROX, query, nullptr);
  // Integer arithmetic that truncates, as the strategy's must: with weight 60, evaluation 210 and
  // filter 201 it gives (12600 + 8040) / 100 = 206. From weight 100 up f stays 0 and the
  // evaluation alone counts.
  auto score = [&](const std::string& text) {
    const int f =
        o.weight < 100 ? F->compare(dime_transformed(transform, text.c_str(), &arena)) : 0;
    if (o.weight <= 0) return (100 - o.weight) * f / 100;
    return (o.weight * E->compare(text.c_str()) + (100 - o.weight) * f) / 100;
  };
  // Starting the best at min_value lets the first good candidate pass the distance test. With a
  // minimum of 160 and a distance of 40, once a 230 is in, 190 is still taken and 189 is refused.
  int added = 0, best = o.min_value;
  auto admit = [&](int q) {
    return q >= o.min_value && added < o.num_cands && best - q <= o.max_dist;
  };
  // To be called only after admit() agreed, since it checks nothing. It raises the best and the
  // count that the next admit() reads, so candidates must come in the filter's order.
  auto take = [&](int q, std::vector<uint32_t> ids, std::string s) {
    out.emplace_back(q, std::move(ids), std::move(s));
    best = std::max(best, q);
    ++added;
  };
  for (const Plain& c : strategy_test::plain(fr)) {
    const std::vector<uint32_t>& ids = std::get<1>(c);
    if (transform) {
      for (size_t i = 0; i < ids.size(); ++i) {
        // Looks only at the neighbour before it, so it relies on equal ids standing side by side:
        // {7, 7, 9} is scored twice, not three times.
        if (i && ids[i] == ids[i - 1]) continue;
        const std::string& s = strings.at(ids[i]);
        const int q = score(s);
        if (admit(q)) take(q, {ids[i]}, s);
      }
    } else if (stored) {
      // Starts below zero so that a score of 0 still counts, and a candidate without ids is left
      // at -1 and dropped. On a tie the earlier record's text stays, because only a higher score
      // replaces it.
      int kept = -1;
      std::string ks;
      for (uint32_t id : ids) {
        const int q = score(strings.at(id));
        if (q > kept) kept = q, ks = strings.at(id);
        // Nothing can beat a perfect 255, so the rest is skipped. The break follows the update, so
        // that the perfect score itself is kept.
        if (q > 254) break;
      }
      if (kept >= 0 && admit(kept)) take(kept, ids, ks);
    } else {
      // The ids of a candidate share its string here, so one score serves them all and no stored
      // text is looked up.
      const int q = score(std::get<2>(c));
      if (admit(q)) take(q, ids, std::get<2>(c));
    }
  }
  return out;
}

TEST(PruneStrategy, ScanEqualsPlainReRankingOfTheBareFilter) {
  std::mt19937 rng(118);
  // Read together with storages by the same index: 0 is the plain path, 1 the stored strings, 2
  // the transform.
  const char* transforms[] = {nullptr, nullptr, "USE_PREFIX_3"};
  const int storages[] = {0, 1, 0};
  // The rows are weight, min_value, num_cands and max_dist. The first uses the evaluation alone,
  // the second mixes both and cuts after 7 results, the third uses the filter alone with a tight
  // distance. A distance of 255 refuses nothing on a scale that ends at 255.
  const Ref options[] = {{100, 150, 2500, 255}, {60, 120, 7, 255}, {0, 160, 2500, 40}};
  for (int path = 0; path < 3; ++path)
    for (const Ref& o : options) {
      const auto lines = dime_test::random_field(rng, 120, 5);
      std::map<uint32_t, std::string> strings;
      for (const auto& l : lines) strings[l.id] = l.text;
      TempDir dir;
      const std::string list = dir.file("F.tera");
      strategy_test::write_word_list(list, lines);
      DimePruneStrategy prune(strategy_test::edit_method(), strategy_test::edit_method(),
                              storages[path], transforms[path]);
      const std::string opts =
          "-weight " + std::to_string(o.weight) + " -min_value " + std::to_string(o.min_value) +
          " -num_cands " + std::to_string(o.num_cands) + " -max_dist " + std::to_string(o.max_dist);
      ASSERT_EQ(prune.configure_recall_options(opts.c_str()), 0);
      // The plain path scores the string that the filter's candidate carries, so the held filter
      // has to keep its strings. The bare filter below is built with the same flag.
      ASSERT_GE(prune.make(list.c_str(), DastDetectorInterface::kKeepStrings, nullptr), 0);
      // The bare filter, built on what the strategy's filter was built on.
      std::unique_ptr<TeraTransform> t(transforms[path] ? TeraTransform::factory(transforms[path])
                                                        : nullptr);
      std::vector<strategy_test::Line> filter_lines;
      for (const auto& l : lines) {
        // Lives for one line only; the text is copied into the std::string of the new line before
        // the arena goes.
        AceAttach arena;
        filter_lines.push_back({dime_transformed(t.get(), l.text.c_str(), &arena), l.id});
      }
      std::unique_ptr<DimeEditMethod> bare(strategy_test::edit_method());
      strategy_test::VectorReader reader(filter_lines);
      ASSERT_GE(bare->make(&reader, DastDetectorInterface::kKeepStrings, nullptr, "F"), 0);
      // Configured but not built: the reference asks it for queries that score given texts, not
      // for lookups in an index.
      std::unique_ptr<DimeEditMethod> evaluation(strategy_test::edit_method());
      size_t found = 0;
      for (int k = 0; k < 12; ++k) {
        // A misspelled copy of a real record, so that most queries have something near them to
        // find.
        const std::string q = dime_test::misspell(
            rng, lines[std::uniform_int_distribution<size_t>(0, lines.size() - 1)(rng)].text, 1, 5);
        std::unique_ptr<TeraResult> got(prune.scan(q.c_str(), C::APPROX, nullptr));
        found += strategy_test::plain(got.get()).size();
        // Both sides are sorted first, so the test compares which results come back with which
        // scores and not the order among them.
        EXPECT_EQ(strategy_test::sorted(strategy_test::plain(got.get())),
                  strategy_test::sorted(reference(*bare, *evaluation, t.get(), storages[path] != 0,
                                                  strings, q.c_str(), o)))
            << "path " << path << " weight " << o.weight << " query " << q;
      }
      // Two empty answers are equal as well, so without this the comparison could pass while
      // nothing is ever found.
      EXPECT_GT(found, 0u) << "path " << path << " weight " << o.weight;
    }
}

// --- Free-form detection
// --------------------------------------------------------------------------

struct Detected {
  // Both maps are keyed by the start node and the target node of an edge.
  std::map<std::pair<int, int>, std::vector<Plain>> edges;
  std::map<std::pair<int, int>, std::string> queries;
  int nodes = 0;
};

// Flattens a graph into maps that EXPECT_EQ can compare and print. A null graph gives no nodes and
// no edges.
Detected detected(const TeraScanGraph* g) {
  Detected d;
  if (!g) return d;
  d.nodes = g->get_num_nodes();
  for (int i = 0; i < g->get_num_nodes(); ++i)
    for (const TeraScanGraph::Edge* e = g->get_node(i)->edges; e; e = e->next) {
      const TeraResult* r = e->get_result();
      // Edges without a result or without candidates are left out, so a test that cares whether
      // such an edge exists must look at the graph itself.
      if (!r || r->get_num_cands() == 0) continue;
      d.edges[{i, e->target}] = strategy_test::plain(r);
      d.queries[{i, e->target}] = r->query_string ? r->query_string : "";
    }
  return d;
}

TEST(PruneDetect, TransformedFindingsMoveOntoTheTypedQuery) {
  const std::vector<strategy_test::Line> records = {{"newyork", 1}, {"a", 2}, {"b", 3}};
  {
    SCOPED_TRACE("two typed words transformed into one align with the first");
    Scripted s(0, "GLUE", records, "-min_value 100");
    // "a new york b" -> "a newyork b": nodes 0 a 1 newyork 2 b 3.
    s.filter->edges = {{1, 2, {{240, {1}, "newyork"}}}, {2, 3, {{230, {3}, "b"}}}, {0, 1, {}}};
    // Only the two edges with candidates have scores to look up. The final qualities are these
    // values, not the 240 and 230 of the filter.
    s.evaluation->scores = {{"newyork", 250}, {"b", 200}};
    TeraScanGraphHandle g = s.prune->lookup("a new york b", C::FS_DETECT, nullptr);
    const Detected d = detected(g.get());
    // Four typed words make five nodes: 0 a 1 new 2 york 3 b 4. The transformed text has four, so
    // edge 1 to 2 moves to 1 to 3 and edge 2 to 3 moves to 3 to 4. Each string gets a bar and the
    // typed words of its span, here "newyork|new york".
    EXPECT_EQ(d.nodes, 5);
    EXPECT_EQ(d.edges,
              (std::map<std::pair<int, int>, std::vector<Plain>>{
                  {{1, 3}, {{250, {1}, "newyork|new york"}}}, {{3, 4}, {{200, {3}, "b|b"}}}}));
    // The queries of the literal graph are the text as typed.
    EXPECT_EQ(d.queries.at({1, 3}), "new york");
    EXPECT_EQ(d.queries.at({3, 4}), "b");
  }
  {
    SCOPED_TRACE("two nodes: the whole span maps onto the whole query");
    Scripted s(0, "GLUE", records, "-min_value 100");
    // The transformed text is one word with nodes 0 and 1, the typed one has nodes 0, 1 and 2. The
    // first node maps to the first and the last to the last, giving 0 to 2 with no inner word to
    // align.
    s.filter->edges = {{0, 1, {{240, {1}, "newyork"}}}};
    s.evaluation->scores = {{"newyork", 240}};
    TeraScanGraphHandle g = s.prune->lookup("new york", C::FS_DETECT, nullptr);
    const Detected d = detected(g.get());
    EXPECT_EQ(d.nodes, 3);
    EXPECT_EQ(d.edges, (std::map<std::pair<int, int>, std::vector<Plain>>{
                           {{0, 2}, {{240, {1}, "newyork|new york"}}}}));
  }
  {
    SCOPED_TRACE("an inner word no typed span gives drops the edges at its node");
    Scripted s(0, "REV", records, "-min_value 100");
    // "a b c" -> "c b a": "b" aligns with the typed "b", the "a" after it with nothing.
    s.filter->edges = {
        {0, 1, {{240, {2}, "c"}}}, {1, 2, {{240, {3}, "b"}}}, {2, 3, {{240, {2}, "a"}}}};
    s.evaluation->scores = {{"a", 250}, {"b", 250}};
    TeraScanGraphHandle g = s.prune->lookup("a b c", C::FS_DETECT, nullptr);
    const Detected d = detected(g.get());
    // Node 2, before the last transformed word, has no typed counterpart, so the edges 1 to 2 and
    // 2 to 3 go. Edge 0 to 1 stays where it is. Its text is "a" and not the candidate's "c", since
    // this path takes the text of record 2, and the part after the bar is the typed word between
    // nodes 0 and 1.
    EXPECT_EQ(d.edges,
              (std::map<std::pair<int, int>, std::vector<Plain>>{{{0, 1}, {{250, {2}, "a|a"}}}}));
  }
  {
    SCOPED_TRACE("an edge without candidates is not moved");
    Scripted s(0, "GLUE", records, "-min_value 100");
    s.filter->edges = {{0, 1, {}}};
    TeraScanGraphHandle g = s.prune->lookup("new york", C::FS_DETECT, nullptr);
    // A lookup that finds nothing still returns a graph over the typed words. This is an ASSERT
    // because the loop reads through the handle.
    ASSERT_NE(g.get(), nullptr);
    for (int i = 0; i < g->get_num_nodes(); ++i) EXPECT_EQ(g->get_node(i)->edges, nullptr) << i;
  }
}

TEST(PruneDetect, FreeCompleteEvaluatesEdgesAtTheLastNodeInComplete) {
  Scripted s(0, nullptr, {{"a", 1}}, "-min_value 100");
  s.filter->edges = {
      {0, 1, {{240, {1}, "a"}}}, {1, 2, {{240, {1}, "b"}}}, {0, 2, {{240, {1}, "ab"}}}};
  s.evaluation->scores = {{"a", 200}, {"b", 200}, {"ab", 200}};
  TeraScanGraphHandle g = s.prune->lookup("a b", C::FS_COMPLETE, nullptr);
  ASSERT_EQ(detected(g.get()).edges.size(), 3u);
  // One evaluation query per edge, in node order: 0 -> 2 and 0 -> 1 (list order), then 1 -> 2.
  std::map<C::Call, int> calls;
  for (C::Call c : s.evaluation->eval_calls) ++calls[c];
  // The edges 1 to 2 and 0 to 2 end at the last node, where the typed text may be unfinished, and
  // are evaluated in COMPLETE. Edge 0 to 1 ends before it and stays in APPROX.
  EXPECT_EQ(calls[C::COMPLETE], 2);
  EXPECT_EQ(calls[C::APPROX], 1);
  // Drops the calls of the first lookup, so that the check below sees those of the detection
  // alone.
  s.evaluation->eval_calls.clear();
  TeraScanGraphHandle d = s.prune->lookup("a b", C::FS_DETECT, nullptr);
  for (C::Call c : s.evaluation->eval_calls) EXPECT_EQ(c, C::APPROX);
}

// --- Held methods on file
// -------------------------------------------------------------------------

using Answers = std::map<std::string, method_test::Found>;

// Collects what a method finds for each query in three calls, under keys such as "12/" followed by
// the name of the call. Two methods that answer alike give equal maps, so one comparison covers
// them all.
Answers answers(DastBaseMethod& m, const std::vector<std::string>& queries) {
  Answers out;
  const C::Call calls[] = {C::APPROX, C::EXACT, C::COMPLETE};
  for (const auto& q : queries)
    for (C::Call call : calls)
      out[q + "/" + C::get_call_string(call)] = method_test::lookup(m, q.c_str(), call);
  return out;
}

std::unique_ptr<DimePruneStrategy> built_prune(DastBaseMethod* filter, DastBaseMethod* evaluation,
                                               int storage, const char* transform,
                                               const std::vector<strategy_test::Line>& lines,
                                               const char* options, TempDir& dir) {
  auto prune = std::make_unique<DimePruneStrategy>(filter, evaluation, storage, transform);
  EXPECT_EQ(prune->configure_recall_options(options), 0);
  // Every call writes its list under the same name and replaces an earlier one, so calls may share
  // a directory as long as each build is finished before the next begins.
  const std::string list = dir.file("F.tera");
  strategy_test::write_word_list(list, lines);
  EXPECT_GE(prune->make(list.c_str(), DastDetectorInterface::kKeepStrings, nullptr), 0);
  return prune;
}

TEST(PruneStrategy, HeldMethodsRoundTripInEveryLoadMode) {
  std::mt19937 rng(5);
  TempDir dir;
  const auto words = dime_test::random_field(rng, 80, 4);
  std::vector<strategy_test::Line> keys;
  // 7 and 50 have no common factor, so records 1 to 50 take each key from 0 to 49 once and records
  // 51 to 60 repeat the keys of 1 to 10. Key 7 belongs to records 1 and 51, since 51 * 7 = 357
  // leaves 7.
  for (uint32_t i = 1; i <= 60; ++i) keys.push_back({std::to_string(i * 7 % 50), i});
  // "7" has two records and "12" one, record 16. "49;51" joins a key of the list with one outside
  // it, and "100" is above the largest key.
  std::vector<std::string> word_queries, key_queries = {"7", "12", "49;51", "100"};
  for (int i = 0; i < 6; ++i) word_queries.push_back(dime_test::misspell(rng, words[i].text, 1, 4));

  struct Case {
    const char* what;
    // Called inside the loop, so each strategy is built only when its turn comes and the shared
    // list file is not rewritten too early.
    std::function<std::unique_ptr<DimePruneStrategy>()> make;
    const std::vector<std::string>* queries;
  };
  auto direct = [] {
    auto* m = MagicConstructor<DastBaseMethod>::create("direct");
    EXPECT_EQ(m->configure_build_options("", nullptr), 0);
    return m;
  };
  auto nospace_edit = [] {
    auto* m = new DimeEditMethod();
    EXPECT_EQ(m->configure_build_options("", TeraMap::get_nospace_map()), 0);
    return m;
  };
  const Case cases[] = {
      {"DIRECT filter, EDIT evaluation, stored strings",
       [&] { return built_prune(direct(), nospace_edit(), 1, nullptr, keys, "-weight 50", dir); },
       &key_queries},
      {"EDIT filter on prefixes, EDIT evaluation",
       [&] {
         return built_prune(strategy_test::edit_method(), strategy_test::edit_method(), 0,
                            "USE_PREFIX_3", words, "-weight 70 -min_value 120", dir);
       },
       &word_queries},
      {"SUPPORT over EDIT as the filter",
       [&] {
         const char* t[] = {"USE_PREFIX_3"};
         return built_prune(new DimeSupportStrategy(strategy_test::edit_method(), 1, t),
                            strategy_test::edit_method(), 0, nullptr, words, "-min_value 120", dir);
       },
       &word_queries},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<DimePruneStrategy> prune = c.make();
    const Answers before = answers(*prune, *c.queries);
    size_t found = 0;
    for (const auto& [k, v] : before) found += v.size();
    // Guards the comparisons below: a method that finds nothing would survive any round trip
    // unnoticed.
    EXPECT_GT(found, 0u);
    for (method_test::Mode mode :
         {method_test::kBuffer, method_test::kFile, method_test::kMapped}) {
      method_test::Loaded again = method_test::round_trip(*prune, mode);
      ASSERT_EQ(again.rc, 0) << mode;
      EXPECT_EQ(answers(*again.method, *c.queries), before) << mode;
      // Saving the loaded strategy must give the very bytes it was read from, which also catches
      // state that is lost without changing one of these answers.
      EXPECT_EQ(strategy_test::saved_with_magic(*again.method), again.bytes) << mode;
    }
  }
}

TEST(PruneStrategy, DamagedBlocksLeaveTheStrategyAsConstructed) {
  TempDir dir;
  auto prune = built_prune(new ScriptedMethod(), new ScriptedMethod(), 0, "USE_PREFIX_3",
                           {{"abc", 1}, {"abd", 2}}, "-weight 30", dir);
  // The magic the record layer writes, then the block.
  const std::vector<uint8_t> bytes = strategy_test::saved_with_magic(*prune);
  // The bytes come in by value because the reader gets a writable pointer to them, so no case can
  // spoil the next one's input. The magic is taken off first, as read() expects to start at the
  // block behind it.
  auto read = [](std::vector<uint8_t> b, DimePruneStrategy* into) {
    AceFile f;
    EXPECT_SETUP(f.init_read(b.data(), static_cast<int64_t>(b.size())));
    EXPECT_EQ(f.get_large(), static_cast<uint32_t>(magic_number("PRUNE")));
    return into->read(&f);
  };
  // A refused read must leave no half: no flags, no methods, no strings, no transform and default
  // options.
  auto as_constructed = [](const DimePruneStrategy& p) {
    return p.flags() == 0 && !p.filter_method() && !p.evaluation_method() && !p.orig_strings() &&
           !p.filter_transform() && p.recall_options() == DimePruneRecallOptions();
  };
  {
    DimePruneStrategy intact;
    // The undamaged bytes have to load, or the refusals below would prove nothing.
    ASSERT_EQ(read(bytes, &intact), 0);
    EXPECT_EQ(intact.recall_options().weight, 30);
  }
  // Every cut is refused.
  for (size_t n = 4; n < bytes.size(); ++n) {
    DimePruneStrategy p;
    ASSERT_EQ(read(std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<long>(n)), &p),
              -1)
        << n;
    EXPECT_TRUE(as_constructed(p)) << n;
  }
  // The filter method's magic (after the PRUNE magic, the flags and the "PSROP" block) made
  // unknown.
  std::vector<uint8_t> unknown = bytes;
  const uint32_t foreign = static_cast<uint32_t>(magic_number("NOSUC"));
  // Bytes 0 to 3 are the PRUNE magic, the flags begin at 4 and the options end at 31. A change to
  // what is saved before the filter moves this offset.
  std::memcpy(unknown.data() + 32, &foreign, 4);
  // A flags word with bits of nothing.
  std::vector<uint8_t> flags = bytes;
  flags[4] = 0x7;
  std::vector<uint8_t> transform_only = bytes;
  // The transform bit without the storage bit: a combination the build does not leave, since the
  // transform path scores the kept strings.
  transform_only[4] = 0x1;
  for (const auto* b : {&unknown, &flags, &transform_only}) {
    CaptureDefault quiet;
    DimePruneStrategy p;
    EXPECT_EQ(read(*b, &p), -1);
    EXPECT_TRUE(as_constructed(p));
  }
  {
    SCOPED_TRACE("a held method whose read throws");
    // A static switch that reaches every scripted method, including those that read() creates
    // itself. The exception has to end inside read() as -1, and the switch goes back to 0 for the
    // tests that follow.
    ScriptedMethod::throw_on_read = 1;
    DimePruneStrategy p;
    EXPECT_EQ(read(bytes, &p), -1);
    EXPECT_TRUE(as_constructed(p));
    ScriptedMethod::throw_on_read = 0;
  }
  {
    SCOPED_TRACE("a read over a filled strategy replaces it or leaves it constructed");
    auto filled =
        built_prune(new ScriptedMethod(), new ScriptedMethod(), 1, nullptr, {{"x", 1}}, "", dir);
    // The earlier content is not restored: after the failure the strategy that held strings and
    // two methods is empty.
    EXPECT_EQ(read(unknown, filled.get()), -1);
    EXPECT_TRUE(as_constructed(*filled));
  }
}

TEST(PruneStrategy, ReconfigureKeepsFlagsToWhatIsHeld) {
  TempDir a_dir, b_dir;
  auto with = built_prune(new ScriptedMethod(), new ScriptedMethod(), 0, "USE_PREFIX_3",
                          {{"abc", 1}}, "-weight 20", a_dir);
  auto without = built_prune(new ScriptedMethod(), new ScriptedMethod(), 0, nullptr, {{"abc", 1}},
                             "-weight 80", b_dir);
  // Reconfiguring takes over the weight of 80, but the flags keep describing what this strategy
  // holds, a transform and strings, though the other has neither.
  EXPECT_EQ(with->reconfigure(without.get()), 0);
  EXPECT_EQ(with->recall_options().weight, 80);
  EXPECT_EQ(with->flags(), DimePruneStrategy::kTransformBit | DimePruneStrategy::kStorageBit);
  // The weights are equal by now, so this direction tests the flags alone: taking over the
  // transform and storage bits would announce parts that are not there.
  EXPECT_EQ(without->reconfigure(with.get()), 0);
  EXPECT_EQ(without->flags(), 0);
  for (DimePruneStrategy* p : {with.get(), without.get()}) {
    // The flags are saved along with the parts, so flags that disagree with them would show up
    // here as a failed read.
    method_test::Loaded again = method_test::round_trip(*p, method_test::kBuffer);
    EXPECT_EQ(again.rc, 0);
  }
  // Another class is no PRUNE strategy: nothing changes.
  DimeDirectMethod other;
  // Returns 0 for a foreign class too, so the result does not tell whether anything was taken
  // over.
  EXPECT_EQ(with->reconfigure(&other), 0);
  EXPECT_EQ(with->recall_options().weight, 80);
}

// --- Instant update
// -------------------------------------------------------------------------------

TEST(PruneStrategy, InstantAdditionsAnswerAsARebuiltStrategy) {
  std::mt19937 rng(33);
  TempDir dir;
  auto all = dime_test::random_field(rng, 90, 5);
  // The built part: records 1..60. The added ones come out of order, with gaps between them.
  std::vector<strategy_test::Line> base(all.begin(), all.begin() + 60), added;
  for (size_t i = 60; i < all.size(); ++i) {
    // 97 is prime and there are only 30 added records, so the ids are distinct: 60 gives 286, 61
    // gives 226, 62 gives 263. All are 200 or more, which is how they are told apart from built
    // ones later. The change is made in the full list, so the rebuilt strategy uses the same ids.
    all[i].id = static_cast<uint32_t>(200 + (i * 37) % 97);
    added.push_back(all[i]);
  }
  auto make = [&](const std::vector<strategy_test::Line>& lines, const char* sub) {
    TempDir* d = new TempDir();  // freed below with the strategy's directory
    auto p = built_prune(strategy_test::edit_method(), strategy_test::edit_method(), 0,
                         "USE_PREFIX_3", lines, "-weight 80 -min_value 120", *d);
    // The strategy is used long after this, so it must not need its word list once the build is
    // done.
    delete d;
    return p;
  };
  auto live = make(base, "live");
  auto rebuilt = make(all, "rebuilt");
  AceFileMapMem mem(dir.file("shared").c_str(), 1u << 20);
  // 61 is one past the last built id. The order matters: the strategy is tied to the shared
  // memory, its parts are created there, the memory is committed and only then are instant records
  // switched on. Each step is asserted because the next one builds on it.
  ASSERT_EQ(live->instant_extend(&mem, 61, DastDetectorInterface::kKeepStrings), 0);
  ASSERT_EQ(live->create_instant_parts(), 0);
  ASSERT_EQ(mem.commit(), 0);
  ASSERT_EQ(live->set_instant_enabled(true), 0);
  // The writer lock is held over all additions and released before the first read below.
  ASSERT_EQ(mem.lock_writer(), 0);
  for (const auto& l : added)
    EXPECT_EQ(live->add_instant_item(l.id, l.text.c_str(), nullptr), static_cast<int>(l.id));
  mem.unlock_writer();
  for (const auto& l : all) {
    AceAttach a, b;
    // Covers built and added records alike, each side with an arena of its own for the text it
    // returns.
    EXPECT_STREQ(live->show(l.id, &a), rebuilt->show(l.id, &b)) << l.id;
  }
  size_t found_added = 0;
  for (int k = 0; k < 20; ++k) {
    // Every other query near an added record.
    const size_t pick = k % 2 ? 60 + static_cast<size_t>(k) % added.size()
                              : std::uniform_int_distribution<size_t>(0, 59)(rng);
    const std::string q = dime_test::misspell(rng, all[pick].text, 1, 5);
    std::unique_ptr<TeraResult> got(live->scan(q.c_str(), C::APPROX, nullptr));
    for (const Plain& p : strategy_test::plain(got.get()))
      for (uint32_t id : std::get<1>(p)) found_added += id >= 200;
    std::unique_ptr<TeraResult> want(rebuilt->scan(q.c_str(), C::APPROX, nullptr));
    // Sorted, because an index grown record by record may list equal results in another order than
    // one built at once.
    EXPECT_EQ(strategy_test::sorted(strategy_test::plain(got.get())),
              strategy_test::sorted(strategy_test::plain(want.get())))
        << q;
  }
  // Without a hit on an added id the comparison would say nothing about instant records.
  EXPECT_GT(found_added, 0u);
}

}  // namespace

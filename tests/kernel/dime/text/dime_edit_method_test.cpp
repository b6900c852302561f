/*
 * Checks the EDIT method without a record base: how it is created by name and by tag, how options
 * are parsed, copied and refused, which settings each call mode runs with, which lookups fail, and
 * how the saved block is read back. Most methods are built over the fifteen lines of names(),
 * whose numbers are the ids that answers are keyed by; build options go in before make, recall
 * options afterwards. Tests that depend on the detect rows use a fixture, because those rows live
 * outside the method. The saved-block tests read one block as a stream, a buffer and a mapped file
 * and compare settings, answers and bytes. Damaged copies of that block must leave a method equal
 * to a newly constructed one.
 */
#include "kernel/dime/text/dime_edit_method.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kernel/ace/ace_file.h"
#include "kernel/ace/ace_magic.h"
#include "kernel/ace/ace_option.h"
#include "kernel/dast/frame/dast_method.h"
#include "kernel/dast/frame/dast_options.h"
#include "kernel/dime/frame/dime_method_frame.h"
#include "kernel/dime/text/dime_edit_recall_options.h"
#include "kernel/tera/result/tera_query.h"
#include "kernel/tera/scan/tera_scan_graph.h"
#include "testing/capture_reporter.h"
#include "testing/dime_edit_fixture.h"
#include "testing/quiet_reporter.h"
#include "testing/succeeded.h"
#include "testing/temp_dir.h"
#include "testing/test_edit_method.h"

namespace {

using dime_test::build_method;
using dime_test::letters;
using edit_test::Line;
using edit_test::VectorReader;

// "mayer" stands at 1 and again at 10, so an answer is complete only with both ids. The static
// keeps the returned reference good for the whole run.
const std::vector<Line>& names() {
  static const std::vector<Line> lines = edit_test::numbered(
      {"mayer", "meyer", "maier", "mueller", "miller", "schmidt", "schmitt", "mayr", "moser",
       "mayer", "huber", "bauer", "wagner", "mayerhofer", "maurer"});
  return lines;
}

// --- Registration -------------------------------------------------------------------------------

TEST(DimeEditRegistration, NamesMagicAndParsersReachTheMethod) {
  EXPECT_EQ(DimeEditMethod_init(), 1);
  // Names are found in any of these spellings. The method is registered under both interfaces, so
  // each one is asked on its own.
  for (const char* name : {"edit", "Edit", "EDIT"}) {
    std::unique_ptr<DastBaseMethod> m(MagicConstructor<DastBaseMethod>::create(name));
    EXPECT_NE(dynamic_cast<DimeEditMethod*>(m.get()), nullptr) << name;
    std::unique_ptr<DastDetectorInterface> d(MagicConstructor<DastDetectorInterface>::create(name));
    EXPECT_NE(dynamic_cast<DimeEditMethod*>(d.get()), nullptr) << name;
  }
  const auto magic = static_cast<uint32_t>(magic_number("MEDIT"));
  // A saved block identifies its method by this number and not by its name, so producing by number
  // has to lead to the same class and magic() has to give the number back.
  std::unique_ptr<DastBaseMethod> by_magic(MagicConstructor<DastBaseMethod>::produce(magic));
  ASSERT_NE(dynamic_cast<DimeEditMethod*>(by_magic.get()), nullptr);
  EXPECT_EQ(by_magic->magic(), magic);
  EXPECT_STREQ(by_magic->get_name(), "EDIT");
  std::unique_ptr<DastDetectorInterface> det(
      MagicConstructor<DastDetectorInterface>::produce(magic));
  EXPECT_NE(dynamic_cast<DimeEditMethod*>(det.get()), nullptr);
  // The pointers themselves are compared: the lookup by name must hand out the method's own parser
  // object, not one with equal contents.
  EXPECT_EQ(dast_build_options_parser("edit", nullptr), DimeEditMethod::get_build_parser());
  EXPECT_EQ(dast_recall_options_parser("EDIT", nullptr), DimeEditRecallOptions::get_parser());
}

TEST(DimeEditRegistration, RecallHelpListsTheMethodOptionsThenTheCommonThree) {
  char** lines = nullptr;
  AceAttach arena;
  const int n = DimeEditRecallOptions::get_parser()->get_help_strings(&lines, &arena);
  std::string help;
  for (int i = 0; i < n; ++i) help += std::string(lines[i]) + "\n";
  // The whole text is compared, with order and column widths, so adding or rewording an option
  // means changing it here too. Entries split over two literals are one line, since the newline
  // comes at the end of the second.
  EXPECT_EQ(help,
            "Flag    -no_glob         Do not interpret wildcards or local alternatives\n"
            "Flag    -no_transpose    Do not use transpose operations\n"
            "Flag    -subset_cont     Use subset with completion (only available for SUBSET, "
            "SUPERSET or BLOCK)\n"
            "Flag    -allow_wildcards Flag to allow wildcard queries\n"
            "Integer -orig_weight     The weight of the literal string recall when using "
            "phonetics\n"
            "String  -eval_type       Evaluation algorithm to be used\n"
            "String  -eval_model      Evaluation model to be used\n"
            "Integer -min_value       Minimum quality for candidate in result set\n"
            "Integer -max_dist        Maximum distance from best candidate for candidate in "
            "result set\n"
            "Integer -num_cands       Target number of candidates\n");
}

// --- Recall options -----------------------------------------------------------------------------

TEST(DimeEditRecallOptions, ParseSetsEveryOptionOrChangesNothing) {
  // Every case starts from options far from the defaults.
  DimeEditRecallOptions start;
  // The order is minimum, distance, candidates: the case with -min_value 150 -max_dist 40
  // -num_cands 9 expects {150, 40, 9}.
  start.common = {100, 20, 7};
  start.no_glob = start.subset_cont = true;
  start.orig_weight = 70;
  start.eval_model = TeraEval::SHORT;
  start.eval_type = TeraEval::PREFIX;
  DimeEditRecallOptions defaults;
  // The options come in by value, so `defaults` stays as it is and each case gets a changed copy.
  auto with = [](DimeEditRecallOptions o, auto change) {
    change(o);
    return o;
  };
  struct Case {
    const char* text;
    int rc;
    DimeEditRecallOptions expected;
    const char* message;  // part of what the default reporter got, or null
  };
  // A successful parse starts from the defaults, not from the current options: "-num_cands 10"
  // gives 10 candidates and drops the minimum of 100 set above. A refused one keeps `start` whole,
  // so "-bogus 1 -num_cands 3" does not leave 3 behind. An unknown mode is reported but accepted
  // with the default mode, whereas an unknown model is refused.
  const Case cases[] = {
      {"-num_cands 10", 0, with(defaults, [](auto& o) { o.common.num_cands = 10; }), nullptr},
      {"", 0, defaults, nullptr},
      {"-no_glob -no_transpose -subset_cont -allow_wildcards -orig_weight 30 -eval_type prefix "
       "-eval_model short -min_value 150 -max_dist 40 -num_cands 9",
       0,
       with(defaults,
            [](auto& o) {
              o.no_glob = o.no_transpose = o.subset_cont = o.allow_wildcards = true;
              o.orig_weight = 30;
              o.eval_type = TeraEval::PREFIX;
              o.eval_model = TeraEval::SHORT;
              o.common = {150, 40, 9};
            }),
       nullptr},
      {"-eval_type nosuchmode", 0, defaults, "No such mode: 'nosuchmode'"},
      {"-bogus 1 -num_cands 3", -1, start, "Unregcognized option 'bogus'"},
      {"-min_value high", -1, start, "Invalid value 'high' for integer option 'min_value'"},
      {"-eval_model nosuchmodel", -1, start, "names a model"},
  };
  for (const Case& c : cases) {
    DimeEditRecallOptions o = start;
    // Must stand before apply, since it collects what reaches the default reporter while it is
    // alive. A null message in the table means that the output is not checked, not that there is
    // none.
    CaptureDefault capture;
    EXPECT_EQ(o.apply(c.text, AceReporter::use_default()), c.rc) << c.text;
    EXPECT_TRUE(o == c.expected) << c.text;
    if (c.message)
      EXPECT_NE(capture.all().find(c.message), std::string::npos)
          << c.text << ": " << capture.all();
  }
}

TEST(DimeEditRecallOptions, MethodTakesOptionsThroughStringsAndOtherMethods) {
  DimeEditMethod source, target;
  // All ten options are given, so an option that reconfigure or configure forgets to copy makes
  // the comparisons below fail.
  ASSERT_EQ(source.configure_recall_options(
                "-no_glob -no_transpose -subset_cont -allow_wildcards -orig_weight 31 "
                "-eval_type suffix -eval_model long -min_value 151 -max_dist 41 -num_cands 11"),
            0);
  // The pointer is passed as the base class, so reconfigure itself has to find out which class it
  // was given.
  ASSERT_EQ(target.reconfigure(static_cast<const DastBaseMethod*>(&source)), 0);
  EXPECT_TRUE(target.recall_options() == source.recall_options());
  DimeEditRecallOptions copied;
  ASSERT_EQ(copied.configure(&source.recall_options()), 0);
  EXPECT_TRUE(copied == source.recall_options());

  // Another class: refused, nothing changed.
  TestEditMethod other;
  CaptureDefault capture;
  EXPECT_EQ(target.reconfigure(static_cast<const DastBaseMethod*>(&other)), -1);
  // The message quotes the failing check as written in the method, so rewording that statement
  // changes what is looked for here.
  EXPECT_NE(capture.all().find("config_method = dynamic_cast<const DimeEditMethod*> (method)"),
            std::string::npos);
  EXPECT_TRUE(target.recall_options() == source.recall_options());
  EXPECT_EQ(target.configure_recall_options("-nothing"), -1);
  EXPECT_TRUE(target.recall_options() == source.recall_options());
}

TEST(DimeEditBuildOptions, NamesGivenEmptyCountAsNotGiven) {
  struct Case {
    const char* text;
    const char* alias;
    const char* phonetics;
    int32_t index_word, flags, filter, refine;
  };
  // Without options the index word is 1, the flags 0, the filter 3 and the refine value 1000.
  // -secondary turns the index word to 0, and 0 is accepted as a filter value. "{}" and "{{}}"
  // both count as no name, so the getters give null and not an empty string.
  const Case cases[] = {
      {"", nullptr, nullptr, 1, 0, 3, 1000},
      {"-alias {} -phonetics {}", nullptr, nullptr, 1, 0, 3, 1000},
      {"-alias {{}} -phonetics {{}}", nullptr, nullptr, 1, 0, 3, 1000},
      {"-alias names.txt -phonetics SOUNDEX", "names.txt", "SOUNDEX", 1, 0, 3, 1000},
      {"-secondary -compact -allow_glob -filter 0 -refine 5", nullptr, nullptr, 0,
       DimeEditMethod::kCompact | DimeEditMethod::kAllowGlob, 0, 5},
  };
  for (const Case& c : cases) {
    DimeEditMethod m;
    ASSERT_EQ(m.configure_build_options(c.text, letters()), 0) << c.text;
    EXPECT_STREQ(m.alias_file(), c.alias) << c.text;
    EXPECT_STREQ(m.phonetics(), c.phonetics) << c.text;
    EXPECT_EQ(m.index_word(), c.index_word) << c.text;
    EXPECT_EQ(m.build_flags(), c.flags) << c.text;
    EXPECT_EQ(m.filter(), c.filter) << c.text;
    EXPECT_EQ(m.refine(), c.refine) << c.text;
    // The coding is made while configuring: no make has run at this point.
    EXPECT_EQ(m.index().phoneCoding != nullptr, c.phonetics != nullptr) << c.text;
  }
  DimeEditMethod m;
  ASSERT_EQ(m.configure_build_options("-alias a.txt -filter 2", letters()), 0);
  // The three are refused for different reasons: a value that is no number, an unknown option, and
  // a well-formed option naming an unknown coding. After each one the alias "a.txt" and the filter
  // 2 from the good call must still be there.
  for (const char* bad : {"-filter x", "-unknown", "-phonetics NOSUCHCODE"}) {
    QuietReporter quiet;
    EXPECT_EQ(m.configure_build_options(bad, letters()), -1) << bad;
    EXPECT_STREQ(m.alias_file(), "a.txt") << bad;
    EXPECT_EQ(m.filter(), 2) << bad;
  }
  // The setters follow the same rule as the option string: empty text or bare braces clear the
  // name to null.
  for (const char* empty : {"", "{}"}) {
    m.assign_alias_file(empty);
    EXPECT_EQ(m.alias_file(), nullptr);
    m.assign_phonetics(empty);
    EXPECT_EQ(m.phonetics(), nullptr);
  }
}

// --- Per-call settings --------------------------------------------------------------------------

class DetectRows : public ::testing::Test {
 protected:
  // As a fixture member it is constructed before each test body and destroyed after it, also when
  // an ASSERT leaves the body early.
  dime_test::DetectRowsScope rows;
};

TEST_F(DetectRows, EveryCallModeGetsItsRow) {
  DimeEditRecallOptions o;
  ASSERT_EQ(o.apply("-eval_type suffix -eval_model entry -min_value 170 -max_dist 60 "
                    "-num_cands 33 -no_transpose",
                    nullptr),
            0);
  using S = DimeEditRecallOptions::Settings;
  using E = TeraEval;
  // The fields are mode, model, minimum, distance, candidates and transposition. These are the
  // values of the option string, with false for -no_transpose, and a call that has no case below
  // must return them unchanged.
  const S option{E::SUFFIX, E::ENTRY, 170, 60, 33, false};
  // Running over the whole range of calls makes the test notice a call mode that begins to depart
  // from the options.
  for (int call = DastOptions::NOOP; call < DastOptions::kNumCalls; ++call) {
    S expected = option;
    switch (call) {
      case DastOptions::EXACT:
        // EXACT fixes the minimum at 255 and the distance at 1; of the limits in the options just
        // the 33 candidates remain.
        expected = {E::WILDCARD, E::MAXIMUM, 255, 1, 33, false};
        break;
      case DastOptions::COMPLETE:
        // COMPLETE replaces mode and model and leaves the three limits to the options.
        expected = {E::PREFIX, E::SHORT, 170, 60, 33, false};
        break;
      case DastOptions::DETECT:
        expected = {E::COVER, E::LONG, 170, 60, 33, false};
        break;
      case DastOptions::DETECT3:
        // Transposition comes from the row here: it is on although the options say -no_transpose.
        expected = {E::EXTEND, E::LONG, 170, 60, 33, true};
        break;
      case DastOptions::DETECT4:
        // Row 4 brings limits of its own, so 200, 30 and 5 take the place of 170, 60 and 33.
        expected = {E::CLOSE, E::LONG, 200, 30, 5, false};
        break;
      case DastOptions::DETECT7:
        // The minimum is 0 although the options ask for 170, while distance and candidates stay
        // with the options.
        expected = {E::POSITION, E::MAXIMUM, 0, 60, 33, true};
        break;
      case DastOptions::DETECT8:
        // Limits are replaced one by one: this call has its own candidate count of 2 but keeps 170
        // and 60.
        expected = {E::SUBSET, E::QUERY, 170, 60, 2, true};
        break;
      default:
        // The other rows give mode, model and transposition, found in entries 0, 1 and 5, and
        // leave the limits to the options. DETECT0 is subtracted because rows are numbered from 0.
        if (call >= DastOptions::DETECT0 && call <= DastOptions::DETECT9) {
          int row[7];
          ASSERT_EQ(get_edit_detect_row(call - DastOptions::DETECT0, row), 0);
          expected = {static_cast<E::Mode>(row[0]),
                      static_cast<E::Model>(row[1]),
                      170,
                      60,
                      33,
                      row[5] != 0};
        }
    }
    const auto c = static_cast<DastOptions::Call>(call);
    // The settings as a whole and the single getters are both checked, as they must agree for
    // every call.
    EXPECT_TRUE(o.settings(c) == expected) << DastOptions::get_call_string(call);
    EXPECT_EQ(o.get_eval_algorithm(c), expected.mode);
    EXPECT_EQ(o.get_eval_model(c), expected.model);
    EXPECT_EQ(o.get_min_value(c), expected.min_value);
    EXPECT_EQ(o.get_max_dist(c), expected.max_dist);
    EXPECT_EQ(o.get_num_cands(c), expected.num_cands);
    EXPECT_EQ(o.do_transpose(c), expected.transpose);
  }
}

TEST_F(DetectRows, ExactAndDetectLevelsThroughLookup) {
  auto m = build_method(names(), "");
  AceAttach arena;
  // EXACT: quality 255 only, wildcards work unless no_glob.
  for (const char* options : {"", "-no_glob"}) {
    ASSERT_EQ(m->configure_recall_options(options), 0);
    TeraScanGraphHandle g = m->lookup("ma*er", DastOptions::EXACT, nullptr);
    ASSERT_TRUE(g) << options;
    const dime_test::Answer a = dime_test::answer_of(g->get_first_result());
    // With -no_glob the star is an ordinary character, no name contains it, and the graph comes
    // back with an empty answer.
    if (*options) {
      EXPECT_TRUE(a.quality.empty()) << options;
      continue;
    }
    // mayer (1, 10), maier (3), mayerhofer (14), maurer (15).
    const std::map<int64_t, int> expected = {{1, 255}, {3, 255}, {10, 255}, {14, 255}, {15, 255}};
    EXPECT_EQ(a.quality, expected);
  }
  // Applying an empty string takes back the -no_glob left by the loop.
  ASSERT_EQ(m->configure_recall_options(""), 0);
  TeraScanGraphHandle exact = m->lookup("mayer", DastOptions::EXACT, nullptr);
  ASSERT_TRUE(exact);
  const std::map<int64_t, int> mayer = {{1, 255}, {10, 255}};
  EXPECT_EQ(dime_test::answer_of(exact->get_first_result()).quality, mayer);
  // DETECT4 takes row 4's limits: minimum 200, distance 30, 5 candidates.
  TeraScanGraphHandle d4 = m->lookup("mayr", DastOptions::DETECT4, nullptr);
  ASSERT_TRUE(d4);
  const TeraResult* r4 = d4->get_first_result();
  // Tested as a lower bound: the result may end with a higher minimum than the 200 it was given,
  // while distance and count are expected unchanged.
  EXPECT_GE(r4->min_value, 200);
  EXPECT_EQ(r4->max_dist, 30);
  EXPECT_EQ(r4->num_cands, 5);
  TeraScanGraphHandle d3 = m->lookup("mayr", DastOptions::DETECT3, nullptr);
  ASSERT_TRUE(d3);
  // Row 3 sets no minimum, as the settings test shows by getting 170 from its options. With empty
  // options the value here is therefore the option's default.
  EXPECT_EQ(d3->get_first_result()->min_value, 190);
}

TEST(DimeEditEval, WildcardsAndTranspositionFollowTheOptions) {
  auto m = build_method(names(), "");
  struct Case {
    const char* options;
    const char* query;
    const char* entry;
    TeraEval::Mode mode;
    TeraEval::Model model;
    int word;  // recall options the query is made with
  };
  const int T = TeraEval::TRANSPOSE, G = TeraEval::NO_GLOB;
  // "myaer" becomes "mayer" by swapping two neighbours, so it depends on TRANSPOSE. A star
  // switches to WILDCARD and QUERY just when -allow_wildcards is given without -no_glob; with
  // both, "ma*" is an ordinary query with the word G. The last row has -no_glob alone and keeps
  // TRANSPOSE.
  const Case cases[] = {
      {"", "myaer", "mayer", TeraEval::LEVENSHTEIN, TeraEval::REDUNDANT, T},
      {"-no_transpose", "myaer", "mayer", TeraEval::LEVENSHTEIN, TeraEval::REDUNDANT, 0},
      // allow_wildcards drops TRANSPOSE also for a query without "*".
      {"-allow_wildcards", "myaer", "mayer", TeraEval::LEVENSHTEIN, TeraEval::REDUNDANT, 0},
      {"-allow_wildcards", "ma*", "mayer", TeraEval::WILDCARD, TeraEval::QUERY, 0},
      {"-allow_wildcards -no_glob", "ma*", "mayer", TeraEval::LEVENSHTEIN, TeraEval::REDUNDANT, G},
      {"-no_glob", "maier", "mayer", TeraEval::LEVENSHTEIN, TeraEval::REDUNDANT, G | T},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(m->configure_recall_options(c.options), 0);
    TeraQueryRef got = m->eval(DastOptions::APPROX, c.query, nullptr);
    // The expected query is made straight from the index with the mode, model and word of the
    // table. It comes as a bare pointer whose reference the test has to give back with unref,
    // whereas `got` is a handle that does so itself.
    TeraQuery* want = m->index().get_query(c.query, c.mode, c.model, c.word, 50);
    ASSERT_TRUE(got && want);
    // Two queries count as the same when they give equal scores against every name, including
    // names that neither of them matches well.
    for (const Line& l : names())
      EXPECT_EQ(got->compare(l.text.c_str()), want->compare(l.text.c_str()))
          << c.options << " " << c.query << " " << l.text;
    // The case's entry tells transposition apart where it matters.
    if (c.word & T) EXPECT_GT(got->compare(c.entry), 0) << c.options;
    want->unref();
  }
}

// --- Failure paths ------------------------------------------------------------------------------

TEST(DimeEditFailures, LookupsThatCannotAnswer) {
  auto built = build_method(names(), "");
  // Built with type 0, because a secondary method refuses a build that asks it to keep the
  // strings, as the end of this test shows.
  auto secondary = build_method(names(), "-secondary", 0);
  struct Case {
    const char* what;
    DimeEditMethod* method;
    const char* query;
    DastOptions::Call call;
    bool graph;           // a graph comes back
    const char* message;  // part of the error lines, or null for none
  };
  // Three outcomes are told apart. A null query gives no graph and no message, a one-letter free
  // search gives a graph without candidates, and the other failures give no graph and a message
  // quoting the step that failed.
  const Case cases[] = {
      {"null query", built.get(), nullptr, DastOptions::APPROX, false, nullptr},
      {"null free-search query", built.get(), nullptr, DastOptions::FS_DETECT, false, nullptr},
      {"EMPTY", built.get(), "mayer", DastOptions::EMPTY, false, "result = scan(mode, query, rep)"},
      {"secondary", secondary.get(), "mayer", DastOptions::APPROX, false,
       "result = scan(mode, query, rep)"},
      {"one position", built.get(), "m", DastOptions::FS_DETECT, true, nullptr},
      {"unclosed group", built.get(), "ma[ye", DastOptions::FS_DETECT, false,
       "graph = detect(mode, query)"},
  };
  for (const Case& c : cases) {
    CaptureDefault capture;
    TeraScanGraphHandle g = c.method->lookup(c.query, c.call, nullptr);
    EXPECT_EQ(g.get() != nullptr, c.graph) << c.what;
    if (g) {
      EXPECT_EQ(dime_test::answer_of(g.get()).size(), 0u) << c.what;
    }
    // Here a null message means that nothing at all may be reported, unlike in the option table
    // above.
    if (c.message)
      EXPECT_NE(capture.all().find(c.message), std::string::npos) << c.what << capture.all();
    else
      EXPECT_EQ(capture.all(), "") << c.what;
  }
  // A secondary method keeps no strings, so the record layer can refuse IN_FIELD.
  DimeEditMethod m;
  ASSERT_EQ(m.configure_build_options("-secondary", letters()), 0);
  VectorReader reader(names());
  // A code of its own is returned, so the caller can tell this refusal from an ordinary failure
  // such as the -1 further down.
  EXPECT_EQ(m.make(&reader, DastDetectorInterface::kKeepStrings, nullptr, "f"),
            DastBaseMethod::kCannotKeepStrings);
  // Configured without a map, the index could not tell one letter from another: refused.
  DimeEditMethod unmapped;
  // Configuring without a map is accepted; the missing map is noticed when make runs.
  ASSERT_EQ(unmapped.configure_build_options("", nullptr), 0);
  VectorReader again(names());
  CaptureDefault capture;
  EXPECT_EQ(unmapped.make(&again, DastDetectorInterface::kKeepStrings, nullptr, "f"), -1);
  EXPECT_NE(capture.all().find("character map with tokens"), std::string::npos) << capture.all();
}

TEST(DimeEditFailures, InstantUpdateNeedsAnExtension) {
  DimeEditMethod m;
  CaptureDefault capture;
  // Switching off what is not there succeeds without a message; switching it on fails and leaves
  // the state off.
  EXPECT_EQ(m.set_instant_enabled(false), 0);
  EXPECT_EQ(capture.all(), "");
  EXPECT_EQ(m.set_instant_enabled(true), -1);
  EXPECT_EQ(capture.all(), "Edit method has no instant extension.\n");
  EXPECT_FALSE(m.instant_enabled());
  EXPECT_TRUE(m.is_extendable());
  // The extension is linked in; without a file map extending fails instead of leaving a half
  // state, and nothing can be added.
  ASSERT_NE(DimeEditExtension::factory(), nullptr);
  // Each later step must fail too: after the refused extend there is nothing to add to and nothing
  // to enable.
  EXPECT_EQ(m.instant_extend(nullptr, 10, 8), -1);
  EXPECT_EQ(m.add_instant_item(10, "mayer", nullptr), -1);
  EXPECT_EQ(m.set_instant_enabled(true), -1);
}

// --- Saved block --------------------------------------------------------------------------------

// Everything a read must bring back, and what a lookup and `show` give.
void expect_same_method(const DimeEditMethod& got, const DimeEditMethod& want, const char* what) {
  EXPECT_EQ(got.index_word(), want.index_word()) << what;
  EXPECT_EQ(got.build_flags(), want.build_flags()) << what;
  EXPECT_EQ(got.filter(), want.filter()) << what;
  EXPECT_EQ(got.refine(), want.refine()) << what;
  EXPECT_STREQ(got.alias_file(), want.alias_file()) << what;
  EXPECT_TRUE(got.recall_options() == want.recall_options()) << what;
  // The name of the coding does not come back with the block, but the coding itself does, so the
  // next line compares its presence.
  EXPECT_EQ(got.phonetics(), nullptr) << what;
  EXPECT_EQ(got.index().phoneCoding != nullptr, want.index().phoneCoding != nullptr) << what;
  EXPECT_EQ(got.index().num_entries(), want.index().num_entries()) << what;
  // lookup is not const, while the getters and show are, so the cast is needed for the lookups
  // alone.
  auto& g = const_cast<DimeEditMethod&>(got);
  auto& w = const_cast<DimeEditMethod&>(want);
  for (const char* q : {"mayr", "schmit", "ma*er", "bauer"}) {
    TeraScanGraphHandle a = g.lookup(q, DastOptions::APPROX, nullptr);
    TeraScanGraphHandle b = w.lookup(q, DastOptions::APPROX, nullptr);
    ASSERT_TRUE(a && b) << what << " " << q;
    EXPECT_EQ(dime_test::answer_of(a.get()), dime_test::answer_of(b.get())) << what << " " << q;
  }
  AceAttach arena;
  // The names have the ids 1 to 15, so 0 and 16 test the ids just outside. Null is turned into a
  // text first, because a std::string cannot be made from a null pointer.
  for (uint32_t id = 0; id <= 16; ++id) {
    const char* a = got.show(id, &arena);
    const char* b = want.show(id, &arena);
    EXPECT_EQ(a ? std::string(a) : "<null>", b ? std::string(b) : "<null>") << what << id;
  }
}

class DimeEditSaved : public ::testing::Test {
 protected:
  static bool write_bytes(const std::string& file_path, const dime_test::Bytes& data) {
    FILE* f = std::fopen(file_path.c_str(), "wb");
    if (!f) return false;
    // The byte count is kept before closing, and fclose stands first in the return so that the
    // file is closed even after a short write. Its result counts as well, since buffered data may
    // fail to reach the disk only then.
    const bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
    return std::fclose(f) == 0 && ok;
  }
  void SetUp() override {
    const std::string alias = dir.file("aliases.txt");
    ASSERT_TRUE(dime_test::write_text(alias, "mayr\t-10\tmayer\nschmid\t-20\tschmidt\n"));
    // Phonetics, alias file and a refine value put optional parts into the block, and the recall
    // options below differ from those of an empty string, so a field lost on the way shows up.
    method = build_method(names(), "-phonetics SOUNDEX -refine 77 -alias " + alias);
    ASSERT_EQ(method->configure_recall_options(
                  "-no_glob -subset_cont -allow_wildcards -orig_weight 80 -eval_type prefix "
                  "-eval_model short -min_value 120 -max_dist 90 -num_cands 44"),
              0);
    // The second method covers the other shape of the block: a secondary, compact index built
    // without strings.
    compact = build_method(names(), "-filter 0 -compact -secondary", 0);
    bytes = dime_test::saved(*method);
    path = dir.file("method.block");
    ASSERT_TRUE(write_bytes(path, bytes));
  }
  // Reads `data` in the given way (0 stream from `file`, 1 buffer, 2 mapped `file`).
  static int read_in(DimeEditMethod* m, AceFile* file, int mode, const dime_test::Bytes& data,
                     const std::string& file_path) {
    // A file that cannot be opened or mapped gives -9. The damage test expects -1 from read
    // itself, so it cannot pass merely because the file was out of reach.
    switch (mode) {
      case 0:
        if (file->prep(file_path.c_str(), nullptr) < 0) return -9;
        break;
      case 1:
        EXPECT_SETUP(file->init_read(data.data(), static_cast<int64_t>(data.size())));
        break;
      default:
        if (file->map(file_path.c_str(), nullptr, nullptr, 0, nullptr, nullptr) < 0) return -9;
    }
    return m->read(file);
  }
  TempDir dir;
  std::unique_ptr<DimeEditMethod> method, compact;
  dime_test::Bytes bytes;
  std::string path;
};

TEST_F(DimeEditSaved, ReadBackInEveryModeKeepsEverything) {
  for (int mode = 0; mode < 3; ++mode) {
    // The file is declared before the method and so destroyed after it; for a buffer or a mapped
    // file this keeps the bytes in reach as long as the method lives.
    AceFile file;
    DimeEditMethod back;
    ASSERT_EQ(read_in(&back, &file, mode, bytes, path), 0) << mode;
    EXPECT_TRUE(file.is_fully_read()) << mode;
    expect_same_method(back, *method, "read back");
    // Saving the method again must give the same bytes, which also covers parts of the block that
    // have no getter.
    EXPECT_EQ(dime_test::saved(back), bytes) << mode;
  }
  const dime_test::Bytes secondary = dime_test::saved(*compact);
  AceFile file;
  DimeEditMethod back;
  EXPECT_SETUP(file.init_read(secondary.data(), static_cast<int64_t>(secondary.size())));
  ASSERT_EQ(back.read(&file), 0);
  EXPECT_EQ(back.index_word(), 0);
  EXPECT_EQ(back.build_flags(), DimeEditMethod::kCompact);
  EXPECT_EQ(dime_test::saved(back), secondary);
}

TEST_F(DimeEditSaved, DamagedBlocksLeaveTheMethodAsMade) {
  // The yardstick for every damaged read: the block of a method on which nothing was configured or
  // built.
  const dime_test::Bytes fresh = dime_test::saved(DimeEditMethod());
  // The options tag is the last "EDROP" number in the block.
  const auto tag = static_cast<uint32_t>(magic_number("EDROP"));
  // The size of the block stands for "not found" and is ruled out after the loop. The search goes
  // in steps of 4 bytes and keeps the last match, since index data further ahead could hold the
  // same number by chance.
  size_t at = bytes.size();
  for (size_t i = 0; i + 4 <= bytes.size(); i += 4)
    if (std::memcmp(&bytes[i], &tag, 4) == 0) at = i;
  ASSERT_LT(at, bytes.size());
  struct Case {
    std::string what;
    dime_test::Bytes data;
  };
  std::vector<Case> cases;
  dime_test::Bytes other_tag = bytes;
  const auto auto_tag = static_cast<uint32_t>(magic_number("AUROP"));
  std::memcpy(&other_tag[at], &auto_tag, 4);
  cases.push_back({"AUROP", other_tag});
  dime_test::Bytes bad_flag = bytes;
  // The flags follow the tag of 4 bytes and three integers of 4 bytes, which gives 4 + 12 = 16. A
  // flag byte other than 0 or 1 has to be refused.
  bad_flag[at + 16] = 7;  // no_glob
  cases.push_back({"flag byte 7", bad_flag});
  dime_test::Bytes bad_model = bytes;
  const int32_t model = 99;
  // The model is the last integer of the block, and 99 is not one of the models.
  std::memcpy(&bad_model[bytes.size() - 4], &model, 4);
  cases.push_back({"model 99", bad_model});
  // The cuts fall inside the first word, one byte ahead of the options tag, in the middle of the
  // tag, inside the third integer behind it (bytes 12 to 15), and inside the final model.
  for (size_t cut : {size_t{3}, at - 1, at + 2, at + 14, bytes.size() - 1})
    cases.push_back({"cut at " + std::to_string(cut),
                     dime_test::Bytes(bytes.begin(), bytes.begin() + static_cast<long>(cut))});
  for (const Case& c : cases) {
    const std::string file_path = dir.file("damaged");
    ASSERT_TRUE(write_bytes(file_path, c.data));
    for (int mode = 0; mode < 3; ++mode) {
      QuietReporter quiet;
      // A read replaces what the method held: a failed one leaves it as after construction.
      DimeEditMethod m;
      ASSERT_EQ(m.configure_build_options("-filter 2", letters()), 0);
      ASSERT_EQ(m.configure_recall_options("-num_cands 3"), 0);
      VectorReader reader(names());
      ASSERT_GE(m.make(&reader, DastDetectorInterface::kKeepStrings, nullptr, "f"), 0);
      m.assign_alias_file("x.txt");
      {
        // The file goes away before the method is saved and asked again. A method still pointing
        // into the buffer or mapping after a failed read would be caught using it.
        AceFile file;
        EXPECT_EQ(read_in(&m, &file, mode, c.data, file_path), -1) << c.what << " " << mode;
      }
      // Equal bytes mean that filter 2, the 3 candidates, the alias "x.txt" and the names are all
      // gone.
      EXPECT_EQ(dime_test::saved(m), fresh) << c.what << " " << mode;
      // With no index left the lookup gives a null handle, not an empty graph.
      TeraScanGraphHandle g = m.lookup("mayer", DastOptions::APPROX, nullptr);
      EXPECT_EQ(g.get(), nullptr) << c.what;
    }
  }
}

}  // namespace

/*
 * Exercises the WORDS method from option parsing to the saved block, mostly over one short list of
 * titles. Recall options become plans for lookup, eval and detection, which are compared with
 * literal expectations without running a search. Where an index is needed, the build options are
 * configured first, then the index is made, and only then is it shown, saved or damaged; equality
 * of two methods is judged by their saved bytes. The closing tests compare the amortized query's
 * quality with a plain second implementation. The detection table is shared between methods, so
 * the test that alters it also resets it.
 */
#include "kernel/dime/text/dime_words_method.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_file.h"
#include "kernel/ace/ace_magic.h"
#include "kernel/ace/ace_option.h"
#include "kernel/dast/frame/dast_options.h"
#include "kernel/dime/text/dime_words_amortized_query.h"
#include "kernel/tera/scan/tera_scan_graph.h"
#include "kernel/tera/text/tera_map.h"
#include "testing/capture_reporter.h"
#include "testing/method_driver.h"
#include "testing/quiet_reporter.h"
#include "testing/succeeded.h"
#include "testing/temp_dir.h"
#include "testing/tera_maps.h"
#include "testing/vector_reader.h"

namespace {

using C = DastOptions;
using Plan = DimeWordsMethod::Plan;
using EvalPlan = DimeWordsMethod::EvalPlan;

// The map is created on the first call and stays owned by the function's static, so the pointer
// remains valid for methods that outlive a single test. Callers must not delete it.
const TeraMap* letters() {
  static const std::unique_ptr<TeraMap> map = tera_test::letters_map();
  return map.get();
}

// Records 1 and 6 carry the same text on purpose: a duplicate must still be shown under both ids,
// even when the index is built with -unique.
const std::vector<edit_test::Line> kTitles = {
    {"the old man and the sea", 1}, {"the sea wolf", 2},       {"old yeller", 3},
    {"a farewell to arms", 4},      {"the sun also rises", 5}, {"the old man and the sea", 6},
};

// A WORDS method configured and built over `lines`, the build's scratch chunk in `dir`.
std::unique_ptr<DimeWordsMethod> built(const TempDir& dir, const char* build_options,
                                       const std::vector<edit_test::Line>& lines, int type) {
  // The checks here are EXPECT and not ASSERT because ASSERT returns without a value, which a
  // function returning a pointer cannot do. A failed build therefore still hands back the method,
  // and the calling test goes on with it.
  auto m = std::make_unique<DimeWordsMethod>();
  EXPECT_EQ(m->configure_build_options(build_options, letters()), 0) << build_options;
  edit_test::VectorReader reader(lines);
  CaptureReporter rep;
  EXPECT_EQ(m->make(&reader, type, &rep, dir.file("TITLE").c_str()), 0) << rep.all();
  return m;
}

// The method is reachable under two interfaces, by name and by magic number, and the lookups pass
// the name in both cases. The parsers are compared by address, so the registered one has to be the
// class's own parser object.
TEST(DimeWordsMethod, RegisteredWithBothParsers) {
  EXPECT_EQ(DimeWordsMethod_init(), 1);
  std::unique_ptr<DastBaseMethod> m(MagicConstructor<DastBaseMethod>::create("words"));
  EXPECT_NE(dynamic_cast<DimeWordsMethod*>(m.get()), nullptr);
  std::unique_ptr<DastDetectorInterface> d(MagicConstructor<DastDetectorInterface>::produce(
      static_cast<uint32_t>(magic_number("WORDS"))));
  EXPECT_NE(dynamic_cast<DimeWordsMethod*>(d.get()), nullptr);
  EXPECT_EQ(dast_recall_options_parser("WORDS", nullptr), DimeWordsRecallOptions::get_parser());
  EXPECT_EQ(dast_build_options_parser("words", nullptr), DimeWordsMethod::get_build_parser());
  // The method's own recall options first, the three common ones last.
  const std::string defaults = get_recall_options_defaults("WORDS");
  EXPECT_LT(defaults.find("eval_mode"), defaults.find("min_value")) << defaults;
  EXPECT_LT(defaults.find("min_value"), defaults.find("num_cands")) << defaults;
}

// One text sets every kind of field: flags, numbers, a string, model names and a mode name. The
// copy taken afterwards is the reference for the refusals, so it has to differ from the defaults
// for an accidental reset to show.
TEST(DimeWordsRecallOptions, ParseResetsAndRefusesUnknownModels) {
  DimeWordsRecallOptions o;
  ASSERT_EQ(
      o.apply("-reeval -no_teaser -split_unmapped -decompose -no_transpose -single_minqual 170 "
              "-single_maxedit 2 -orig_weight 40 -complete_markers *+ -model LONG "
              "-det_model QUERY -eval_mode prefix -num_cands 9",
              nullptr),
      0);
  EXPECT_TRUE(o.reeval && o.no_teaser && o.split_unmapped && o.decompose && o.no_transpose);
  EXPECT_EQ(o.single_minqual, 170);
  EXPECT_EQ(o.single_maxedit, 2);
  EXPECT_EQ(o.orig_weight, 40);
  EXPECT_STREQ(o.comp_markers(), "*+");
  EXPECT_EQ(o.model, TeraEval::LONG);
  EXPECT_EQ(o.det_model, TeraEval::QUERY);
  EXPECT_EQ(o.eval_mode, TeraEval::get_mode("prefix"));
  EXPECT_EQ(o.common.num_cands, 9);
  const DimeWordsRecallOptions before = o;
  QuietReporter quiet;
  // Two unknown model names, an unknown option and -skip, which belongs to the build options: the
  // recall parser refuses that one as well.
  for (const char* bad : {"-model NO_SUCH_MODEL", "-det_model NOPE", "-no_such_option", "-skip 3"})
    EXPECT_EQ(o.apply(bad, nullptr), -1) << bad;
  EXPECT_EQ(o, before);
  // The braces stand for no value. Since this text sets nothing else, the long list of settings
  // from the first parse must be gone afterwards.
  ASSERT_EQ(o.apply("-complete_markers {}", nullptr), 0);
  EXPECT_EQ(o, DimeWordsRecallOptions()) << "every parse starts from the defaults";
}

// Options that change every bit a plan can carry.
constexpr const char* kEveryOption =
    "-reeval -no_teaser -split_unmapped -decompose -no_transpose -model LONG -det_model QUERY "
    "-min_value 170 -max_dist 40 -num_cands 77";

// Plan fields are compared in the order kind, scan options, model, mode, minimum quality, maximum
// distance and number of candidates. An exact call keeps the scan bits but leaves the other fields
// at 0, and calls without an index search get the empty plan.
TEST(DimeWordsMethod, LookupPlanOfEveryCallMode) {
  DimeWordsMethod m;
  ASSERT_EQ(m.configure_recall_options(kEveryOption), 0);
  // No transposition (no_transpose), reeval, no_teaser, split_unmapped, decompose.
  const int scan = 0x40000 | 0x200000 | 16 | 0x400000;
  struct Case {
    C::Call call;
    Plan plan;
  };
  const int mode = TeraEval::LEVENSHTEIN;
  // Completion adds 0x20000 and takes the SHORT model although -model says LONG. Multi detection
  // takes -det_model, here QUERY, but its completing form goes back to SHORT. Its 0x200002 is the
  // bit 0x200000 together with 2 for transpositions.
  const Case cases[] = {
      {C::EMPTY, {}},
      {C::ARRAYOP, {}},
      {C::EXACT, {Plan::EXACT, scan, 0, 0, 0, 0, 0}},
      {C::COMPLETE, {Plan::RECALL, scan | 0x20000, TeraEval::SHORT, mode, 170, 40, 77}},
      {C::APPROX, {Plan::RECALL, scan, TeraEval::LONG, mode, 170, 40, 77}},
      // DETECT drops reeval even when it is set.
      {C::DETECT, {Plan::RECALL, scan & ~0x40000, TeraEval::LONG, mode, 170, 40, 77}},
      // Detection always transposes, whatever no_transpose says.
      {C::FS_DETECT,
       {Plan::MULTI_DETECT, 0x200002 | 16 | 0x400000, TeraEval::QUERY, mode, 170, 40, 77}},
      {C::FS_COMPLETE,
       {Plan::MULTI_DETECT, 0x200002 | 16 | 0x400000 | 0x20000, TeraEval::SHORT, mode, 170, 40,
        77}},
  };
  for (const auto& c : cases) EXPECT_EQ(m.lookup_plan(c.call), c.plan) << c.call;

  // With the defaults: transpositions in the scans, the "model" option SHORT.
  DimeWordsMethod plain;
  // With no option set, the numbers 190, 255 and 2500 are the defaults for quality, distance and
  // candidates. Bit 2 is present here and absent above, which shows that -no_transpose removes it.
  EXPECT_EQ(plain.lookup_plan(C::APPROX),
            (Plan{Plan::RECALL, 2, TeraEval::SHORT, mode, 190, 255, 2500}));
  EXPECT_EQ(plain.lookup_plan(C::EXACT), (Plan{Plan::EXACT, 2, 0, 0, 0, 0, 0}));
  EXPECT_EQ(plain.lookup_plan(C::FS_DETECT),
            (Plan{Plan::MULTI_DETECT, 0x200002, TeraEval::SHORT, mode, 190, 255, 2500}));
}

// Levels 0 to 9 read a shared table instead of the recall options, and only a negative table entry
// falls back to the option. Two rows are changed first, so that a plan built from fixed values
// would be noticed.
TEST(DimeWordsMethod, DetectLevelsTakeTheirRow) {
  DimeWordsMethod m;
  ASSERT_EQ(m.configure_recall_options("-no_transpose -min_value 170 -num_cands 77"), 0);
  ASSERT_GE(set_edit_detect_min(4, 222), 0);
  ASSERT_GE(set_edit_detect_option_transpose(6, 0), 0);
  for (int level = 0; level <= 9; ++level) {
    const auto call = static_cast<C::Call>(C::DETECT0 + level);
    int row[7];
    ASSERT_EQ(get_edit_detect_row(level, row), 0);
    // Row entries 0 and 1 are mode and model, the reverse of their order in the plan. Entries 2 to
    // 4 may be negative: the quality then comes from the option as 170, the distance from the
    // default as 255 and the count from the option as 77.
    const Plan want{Plan::SINGLE_RECALL,
                    row[5] ? 2 : 0,
                    row[1],
                    row[0],
                    row[2] >= 0 ? row[2] : 170,
                    row[3] >= 0 ? row[3] : 255,
                    row[4] >= 0 ? row[4] : 77};
    EXPECT_EQ(m.lookup_plan(call), want) << level;
    EXPECT_EQ(m.eval_plan(call), (EvalPlan{EvalPlan::SEVAL, row[5] ? 2 : 0, row[1], row[0]}))
        << level;
  }
  EXPECT_EQ(m.lookup_plan(C::DETECT4).min_value, 222);
  EXPECT_EQ(m.lookup_plan(C::DETECT6).options, 0);
  EXPECT_EQ(m.lookup_plan(C::DETECT5).options, 2) << "the row's transposition, not the option";
  // Resets both rows, since the table outlives this method and later tests in the same process
  // would read the changed values. The -1 makes level 4 use the configured minimum again.
  EXPECT_SETUP(set_edit_detect_min(4, -1));
  set_edit_detect_option_transpose(6, 1);
}

// Scoring a single text needs fewer settings than a lookup: the -decompose bit 0x400000 is absent
// from the eval plans but present in the single detection options. EXACT adds 0x10000 and COMPLETE
// 0x20000 to the transposition bit 2, and COMPLETE again ignores -model.
TEST(DimeWordsMethod, EvalPlanAndSingleDetectOptions) {
  DimeWordsMethod m;
  ASSERT_EQ(m.configure_recall_options("-model LONG -decompose"), 0);
  struct Case {
    C::Call call;
    EvalPlan plan;
  };
  const Case cases[] = {
      {C::EXACT, {EvalPlan::EVAL, 0x10002, TeraEval::LONG, 0}},
      {C::COMPLETE, {EvalPlan::EVAL, 0x20002, TeraEval::SHORT, 0}},
      {C::APPROX, {EvalPlan::EVAL, 2, TeraEval::LONG, 0}},
      {C::DETECT, {EvalPlan::EVAL, 2, TeraEval::LONG, 0}},
      {C::EMPTY, {}},
      {C::FS_DETECT, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(m.eval_plan(c.call), c.plan) << c.call;
  EXPECT_EQ(m.single_detect_options(C::FS_DETECT), 0x200002 | 0x400000);
  EXPECT_EQ(m.single_detect_options(C::FS_COMPLETE), 0x200002 | 0x400000 | 0x20000);
}

// Every word starts from 0x142 and each setting adds one bit: -unique 1, kept strings 0x20,
// -single_hits 0x80, -merge_entries 0x1000. All four together give 0x142 + 1 + 0x20 + 0x80 +
// 0x1000 = 0x11E3, the value of the last case.
TEST(DimeWordsMethod, BuildOptionsWord) {
  struct Case {
    const char* options;
    int type;
    int word;
  };
  const int keep = DastDetectorInterface::kKeepStrings;
  const Case cases[] = {
      {"", 0, 0x142},
      {"", keep, 0x162},
      {"-unique", 0, 0x143},
      {"-single_hits", keep, 0x1E2},
      {"-merge_entries", 0, 0x1142},
      {"-unique -single_hits -merge_entries", keep, 0x1163 | 0x80},
  };
  for (const auto& c : cases) {
    DimeWordsMethod m;
    ASSERT_EQ(m.configure_build_options(c.options, letters()), 0);
    EXPECT_EQ(m.build_options(c.type), c.word) << c.options << " " << c.type;
  }
}

// A value may itself be a dash or a comma, as -add and -sep show, so the parser has to take the
// word after such an option as its value. Braces leave a file name null, not empty.
TEST(DimeWordsMethod, BuildOptionParsing) {
  DimeWordsMethod m;
  ASSERT_EQ(
      m.configure_build_options("-unbound_recall -use_auto -sep , -sort 60 -skip 20 -add_len 3 "
                                "-refine 10 -filter 2 -add - -phonetics SOUNDEX "
                                "-single_alias_file a.txt -skip_export_file {} -skip_file {}",
                                letters()),
      0);
  EXPECT_TRUE(m.unbound_recall());
  EXPECT_TRUE(m.use_auto());
  EXPECT_EQ(m.sep(), ',');
  EXPECT_EQ(m.sort(), 60);
  EXPECT_EQ(m.skip(), 20);
  EXPECT_EQ(m.add_len(), 3);
  EXPECT_EQ(m.refine(), 10);
  EXPECT_EQ(m.filter(), 2);
  EXPECT_STREQ(m.add(), "-");
  EXPECT_STREQ(m.phonetics(), "SOUNDEX");
  EXPECT_STREQ(m.single_alias_file(), "a.txt");
  EXPECT_EQ(m.skip_export_file(), nullptr);
  EXPECT_EQ(m.skip_file(), nullptr);
  QuietReporter quiet;
  EXPECT_EQ(m.configure_build_options("-phonetics NO_SUCH_TRANSFORM", letters()), -1);
  EXPECT_EQ(m.sort(), 60) << "a refused configuration changes nothing";
  // -reeval is a recall option, and the build parser does not accept it.
  EXPECT_EQ(m.configure_build_options("-reeval", letters()), -1);
}

// Each refusal is checked for its return value: -1 from the calls that return a status, null from
// those that return an object. The method is configured but never built, so none of these calls
// may depend on an index.
TEST(DimeWordsMethod, FailurePathsOfTheFrame) {
  TempDir dir;
  QuietReporter quiet;
  DimeWordsMethod m;
  ASSERT_EQ(m.configure_build_options("", letters()), 0);
  edit_test::VectorReader reader(kTitles);
  EXPECT_EQ(m.make(&reader, 0, nullptr, nullptr), -1);
  EXPECT_EQ(m.make(&reader, 0, nullptr, ""), -1);
  // Without single_hits.
  CaptureReporter rep;
  EXPECT_EQ(m.detect_single("sea", C::FS_DETECT, &rep), nullptr);
  EXPECT_EQ(rep.all(), std::string(DimeWordsMethod::kNoSingleHits) + "\n");
  // Another class.
  std::unique_ptr<DastBaseMethod> edit(MagicConstructor<DastBaseMethod>::create("EDIT"));
  EXPECT_EQ(m.reconfigure(edit.get()), -1);
  DimeWordsMethod other;
  ASSERT_EQ(other.configure_recall_options("-reeval"), 0);
  // Reconfiguring accepts another object of the same class and takes over its recall options,
  // whereas the EDIT method just above is turned down.
  EXPECT_EQ(m.reconfigure(&other), 0);
  EXPECT_TRUE(m.recall_options().reeval);
  // EMPTY has no index call: null with the frame's line.
  EXPECT_EQ(m.lookup("sea", C::EMPTY, nullptr).get(), nullptr);
  EXPECT_EQ(m.lookup(nullptr, C::APPROX, nullptr).get(), nullptr);
  EXPECT_EQ(m.eval(C::FS_DETECT, "sea", nullptr).get(), nullptr);
}

TEST(DimeWordsMethod, BuildsAndShowsRecords) {
  TempDir dir;
  // Strings are kept in the index here because show has to give back the original text of a
  // record.
  auto m = built(dir, "-single_hits -unique", kTitles, DastDetectorInterface::kKeepStrings);
  EXPECT_GT(m->index().num_records(), 0u);
  AceAttach arena;
  EXPECT_STREQ(m->show(2, &arena), "the sea wolf");
  EXPECT_STREQ(m->show(6, &arena), "the old man and the sea");
  EXPECT_NE(m->get_map(), nullptr);
  EXPECT_FALSE(std::filesystem::exists(dir.file("TITLE.chunk"))) << "the scratch chunk is gone";
  // The word-list file form builds the same index.
  const std::string list = dir.file("titles.txt");
  {
    std::FILE* out = std::fopen(list.c_str(), "w");
    // The list file carries record numbers in hexadecimal, then a tab and the text. The ids 1 to 6
    // read the same in both bases, so a list with more than nine titles would be the first to show
    // a difference.
    for (const auto& l : kTitles) std::fprintf(out, "%x\t%s\n", l.id, l.text.c_str());
    std::fclose(out);
  }
  DimeWordsMethod from_file;
  ASSERT_EQ(from_file.configure_build_options("-single_hits -unique", letters()), 0);
  ASSERT_EQ(from_file.make(list.c_str(), DastDetectorInterface::kKeepStrings, nullptr), 0);
  // Comparing whole saved blocks is stricter than comparing answers: ids, order and options must
  // all agree between the reader and the file build.
  EXPECT_EQ(method_test::saved(from_file), method_test::saved(*m));
}

// Saving, reading and saving again must give identical bytes in each of the three reading modes.
// Both option sets are filled with values other than the defaults, so a field left out of the
// block would come back changed.
TEST(DimeWordsMethod, BlockRoundTrip) {
  TempDir dir;
  const std::string skip = dir.file("skip.txt");
  {
    std::FILE* out = std::fopen(skip.c_str(), "w");
    std::fputs("the\n", out);
    std::fclose(out);
  }
  auto m = built(dir, ("-single_hits -merge_entries -sort 70 -add - -skip_file " + skip).c_str(),
                 kTitles, DastDetectorInterface::kKeepStrings);
  ASSERT_EQ(
      m->configure_recall_options(std::string(kEveryOption).append(" -complete_markers *").c_str()),
      0);
  const std::vector<uint8_t> bytes = method_test::saved(*m);
  for (auto mode : {method_test::kBuffer, method_test::kFile, method_test::kMapped}) {
    method_test::Loaded l = method_test::round_trip(*m, mode);
    ASSERT_EQ(l.rc, 0) << mode;
    // A block read too short would leave the next one in a file at the wrong position, so the
    // reader must end exactly at the end of the data.
    EXPECT_TRUE(l.file->is_fully_read()) << mode;
    auto* read = dynamic_cast<DimeWordsMethod*>(l.method.get());
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->recall_options(), m->recall_options());
    EXPECT_EQ(read->build_flags(), DimeWordsMethod::kSingleHits | DimeWordsMethod::kMergeEntries);
    EXPECT_EQ(read->sort(), 70);
    EXPECT_STREQ(read->add(), "-");
    EXPECT_EQ(read->skip_file(), skip);
    AceAttach arena;
    EXPECT_STREQ(read->show(4, &arena), "a farewell to arms");
    EXPECT_EQ(method_test::saved(*read), bytes) << mode;
  }
}

// A failed read must not leave a half filled method: whatever the damage, the result has to save
// to the same bytes as a newly constructed one.
TEST(DimeWordsMethod, DamagedBlocksLeaveTheMethodEmpty) {
  TempDir dir;
  auto m = built(dir, "", kTitles, 0);
  ASSERT_EQ(m->configure_recall_options("-reeval"), 0);
  const std::vector<uint8_t> intact = method_test::saved(*m);
  const std::vector<uint8_t> empty = method_test::saved(DimeWordsMethod());
  // The WOROP tag follows the index and the build flags: find it by its number.
  const uint32_t tag = static_cast<uint32_t>(magic_number("WOROP"));
  size_t at = 0;
  // The search starts behind the leading magic number and keeps the last match, because index data
  // ahead of the tag could hold the same four bytes by chance.
  for (size_t i = 4; i + 4 <= intact.size(); ++i)
    if (std::memcmp(&intact[i], &tag, 4) == 0) at = i;
  ASSERT_GT(at, 0u);
  struct Damage {
    const char* what;
    size_t pos;
    uint8_t value;
    size_t cut;
  };
  // A position or cut of 0 means that this kind of damage is not applied, so each entry does one
  // thing. The flag byte becomes 7, which is neither 0 nor 1, and the two cuts end the data inside
  // the index and three bytes before its end.
  const Damage damages[] = {
      {"another recall tag", at, static_cast<uint8_t>(intact[at] ^ 0x55), 0},
      {"build flags", at - 4, 0x10, 0},
      {"a recall flag byte", at + 16, 7, 0},
      {"cut in the names", 0, 0, intact.size() - 3},
      {"cut in the index", 0, 0, 40},
  };
  QuietReporter quiet;
  for (const auto& d : damages) {
    std::vector<uint8_t> bytes = intact;
    if (d.cut) bytes.resize(d.cut);
    if (d.pos) bytes[d.pos] = d.value;
    AceFile file;
    EXPECT_SETUP(file.init_read(bytes.data(), static_cast<int64_t>(bytes.size())));
    file.get_large();
    DimeWordsMethod read;
    // Sets an option before the read, so that the comparison below also proves that a failure
    // clears what was configured earlier.
    ASSERT_EQ(read.configure_recall_options("-decompose"), 0);
    EXPECT_EQ(read.read(&file), -1) << d.what;
    EXPECT_EQ(method_test::saved(read), empty) << d.what;
  }
}

// The quality of the parts by the formula, written out plainly.
int reference_quality(const std::vector<int>& values, const std::vector<int>& tokens,
                      int entry_tokens, int divisor, int model) {
  long long total = 0, matched = 0;
  for (size_t i = 0; i < values.size(); ++i) {
    // A part without a positive value counts on neither side, so an unmatched part does not lower
    // the share that is matched.
    if (values[i] <= 0) continue;
    total += tokens[i] * 255LL;
    // Each part is divided and cut to a whole number before it is added. Two parts of value 255
    // with 3 tokens and divisor 2 give 382 + 382 = 764, while dividing the sum would give 765. A
    // divisor of 0 leaves the matched amount at 0.
    if (divisor) matched += values[i] * static_cast<long long>(tokens[i]) / divisor;
  }
  auto f = TeraEval::fine_model_func(TeraEval::get_model_func(model, 0));
  const int q = f(static_cast<int>(total), static_cast<int>(matched), entry_tokens * 255);
  // A result above the scale becomes 254, not 255, so it stays below a full score.
  return q > 255 ? 254 : q;
}

TEST(WordsAmortizedQuery, TokenLengthsFromNodePositions) {
  TempDir dir;
  auto m = built(dir, "", kTitles, DastDetectorInterface::kKeepStrings);
  // "the old sea": nodes at 0, 3, 7, 11 give parts of 3, 4 (" old") and 4 (" sea") bytes.
  TeraScanGraph graph(TeraScanGraph::CHAR_POSITIONS, "the old sea", 128, 10, 255, -1);
  graph.init(4);
  const int positions[] = {0, 3, 7, 11};
  for (int i = 0; i < 4; ++i) EXPECT_SETUP(graph.set_char_pos(i, positions[i]));
  // The reference takes over the new query and keeps it alive; the pointer cast from it below is
  // only borrowed.
  TeraQueryRef q = TeraQueryRef::adopt(m->create_amortized_query(C::FS_DETECT, &graph));
  auto* aq = dynamic_cast<WordsAmortizedQuery*>(q.get());
  ASSERT_NE(aq, nullptr);
  ASSERT_EQ(aq->num_parts(), 3);
  // Each part's tokens are those of its own stretch of the query.
  const std::string text = "the old sea";
  std::vector<int> tokens;
  for (int i = 0; i < 3; ++i) {
    const std::string part = text.substr(positions[i], positions[i + 1] - positions[i]);
    TeraScan scan(m->get_map(), part.c_str(), false);
    tokens.push_back(scan.tok_len());
    EXPECT_EQ(aq->part_tokens(i), tokens.back()) << part;
  }
  EXPECT_GT(tokens[0], 0);
  // One full, one partial and one unmatched part cover the three ways a part can enter the sum.
  // The last contributes nothing, so only the first two token counts matter.
  const int values[] = {255, 200, 0};
  EXPECT_EQ(
      aq->get_quality(values, 1, 1),
      reference_quality({255, 200, 0}, tokens, m->index().get_token_length(1), 1, TeraEval::SHORT));
}

// Six nodes cut the 14 characters into five parts, and 500 random rounds per model compare the two
// computations. The seed is fixed, so a failing round can be repeated.
TEST(WordsAmortizedQuery, QualityAgainstThePlainFormula) {
  TeraScanGraph graph(TeraScanGraph::CHAR_POSITIONS, "ab cd ef gh ij", 128, 10, 255, -1);
  graph.init(6);
  const int positions[] = {0, 2, 5, 8, 11, 14};
  for (int i = 0; i < 6; ++i) EXPECT_SETUP(graph.set_char_pos(i, positions[i]));
  // The index stays empty because quality_of receives the entry's token count as an argument. It
  // is declared ahead of the queries that point to it and so outlives them.
  TeraMulti index(letters(), ' ', nullptr, false);
  std::mt19937 rng(5);
  for (int model : {TeraEval::SHORT, TeraEval::LONG, TeraEval::QUERY, TeraEval::MAXIMUM}) {
    TeraQueryRef q = TeraQueryRef::adopt(new WordsAmortizedQuery(&graph, &index, model));
    auto* aq = static_cast<WordsAmortizedQuery*>(q.get());
    ASSERT_EQ(aq->num_parts(), 5);
    std::vector<int> tokens;
    for (int i = 0; i < 5; ++i) tokens.push_back(aq->part_tokens(i));
    for (int round = 0; round < 500; ++round) {
      std::vector<int> values(5);
      // Values run from -20 to 279, beyond both ends of the 0 to 255 scale. Together with entry
      // lengths from 0 and divisors from 0, this reaches the skipped parts, the zero divisor and
      // results over the limit.
      for (int& v : values) v = static_cast<int>(rng() % 300) - 20;
      const int entry = static_cast<int>(rng() % 12);
      const int divisor = static_cast<int>(rng() % 4);
      const int got = aq->quality_of(values.data(), entry, divisor);
      ASSERT_EQ(got, reference_quality(values, tokens, entry, divisor, model))
          << model << " round " << round;
      ASSERT_LE(got, 255);
    }
  }
}

}  // namespace

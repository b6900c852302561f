/*
 * Exercises DimeDateMethod from outside: fields are built from small lists of spelled dates, then
 * asked in two ways. The lookup and scan calls run the index and give candidates with qualities
 * and record numbers, while eval gives a query object that scores a text or a record number on its
 * own. The tests hold both against hand-computed numbers and against plain reference formulas, and
 * repeat the questions after saving and loading, on damaged bytes and on several threads. Result
 * maps are keyed by the printed date, so a value stored as "05.03.2001" is looked up as
 * "5.3.2001". Recall options can be changed on a built field without a new build, and several
 * tests do so between questions.
 */
#include "kernel/dime/date/dime_date_method.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_magic.h"
#include "kernel/dime/date/dime_date_query.h"
#include "kernel/dime/frame/dime_detect_mode.h"
#include "testing/capture_reporter.h"
#include "testing/date_fixture.h"
#include "testing/method_driver.h"
#include "testing/quiet_reporter.h"
#include "testing/succeeded.h"

namespace {

using date_test::code_of;
using method_test::Cand;
using method_test::Found;
using method_test::Line;
using Levels = DetectModeResource<DimeDateRecallOptions>;
using V = DimeDateValues;

// Gives null for a method of another type; most callers use the pointer at once, so they must pass
// a DATE method.
DimeDateMethod* as_date(DastBaseMethod* m) {
  return dynamic_cast<DimeDateMethod*>(m);
}

// Every edge of a graph: span text -> what its result found.
std::map<std::string, Found> detected(const TeraScanGraph* graph) {
  // Keyed by span text alone: when two edges cover the same text, the one visited later replaces
  // the earlier. A null graph and a graph without results both come out empty, so a test that
  // expects "nothing found" has to check the graph itself first.
  std::map<std::string, Found> out;
  if (!graph) return out;
  for (int i = 0; i < graph->get_num_nodes(); ++i)
    for (const TeraScanGraph::Edge* e = graph->get_node(i)->edges; e; e = e->next)
      if (const TeraResult* r = e->get_result())
        out[r->query_string ? r->query_string : ""] = method_test::found_of(r);
  return out;
}

// Prints without leading zeros, which is the form the Found maps use as keys: the code of
// 05.03.2001 becomes "5.3.2001".
std::string eur(int code) {
  return date_test::printed(code, V::OFFICIAL_EUR);
}

// A DATE field in OFFICIAL_EUR with the reverse map (records 1, 2, ...).
method_test::Built build_eur(const std::vector<std::string>& values, const char* recall = "",
                             const char* build = "-mode OFFICIAL_EUR") {
  return method_test::build("date", build, recall, method_test::numbered(values),
                            DastDetectorInterface::kKeepStrings);
}

// Plain references of the three quality forms, written apart from the method's.
float ref_y(int64_t d, int model, float s) {
  // Returns the points to take off 255, not yet cut to a whole number. LOG and SQUARED carry an
  // added half, so the later cut rounds them; LINEAR has none and is simply truncated.
  float x = s * static_cast<float>(d);
  // The guard keeps distance 0 away from the logarithm, so it stays at 0 points. Ten days at scale
  // 1 give log2(20) + 0.5 = 4.82, cut to 4, quality 251.
  if (model == DimeDateRecallOptions::LOG && x > 0.0009f) x = std::log2(2 * x) + 0.5f;
  if (model == DimeDateRecallOptions::SQUARED) return x * x + 0.5f;
  return x;
}
int ref_q(float y) {
  // The cast cuts towards zero before the subtraction, so 25.5 points cost 25 and leave 230.
  return std::clamp(255 - static_cast<int>(y), 0, 255);
}
// -1: skipped.
int ref_candidate(int64_t d, int model, float s, int min_value) {
  // The limit is tested before scale and model. Stored codes still carry their precision flags,
  // which put month and year entries far away from full dates; under LOG even such distances would
  // score well, so it is this skip that keeps them out.
  if (d > 0x7ffffe) return -1;
  if (s < 0.001f) return d == 0 ? 255 : 0;
  // The minimum is compared with the uncut points, so the added half counts. SQUARED at distance 8
  // gives 64.5: that passes a minimum of 190, where 65 points are allowed, but not one of 191,
  // where 64 are, although the cut quality would be 191.
  const float y = ref_y(d, model, s);
  return y > static_cast<float>(255 - min_value) ? 0 : ref_q(y);
}
// The form used when a query object scores a text or a record. Unlike the candidate form it knows
// no minimum, and it ends at 255 days whatever the model and scale.
int ref_eval(int64_t d, int model, float s) {
  if (s < 0.001f) return d == 0 ? 255 : 0;
  // Comes before the formula because LOG would still give 256 days a good score: log2(512) + 0.5 =
  // 9.5, quality 246, where 0 is expected.
  if (d >= (1 << 23) || d > 255) return 0;
  const float y = ref_y(d, model, s);
  return y > 255 ? 0 : ref_q(y);
}

TEST(DimeDateMethod, RegisteredAsMethodAndDetector) {
  std::unique_ptr<DastBaseMethod> m(MagicConstructor<DastBaseMethod>::create("date"));
  ASSERT_NE(m, nullptr);
  EXPECT_STREQ(m->get_name(), "DATE");
  EXPECT_EQ(m->magic(), static_cast<uint32_t>(magic_number("DATEM")));
  std::unique_ptr<DastDetectorInterface> d(MagicConstructor<DastDetectorInterface>::create("DATE"));
  ASSERT_NE(d, nullptr);
  EXPECT_NE(dynamic_cast<DimeDateMethod*>(d.get()), nullptr);
  EXPECT_NE(dast_build_options_parser("DATE", nullptr), nullptr);
  EXPECT_NE(dast_recall_options_parser("DATE", nullptr), nullptr);
  EXPECT_EQ(DimeDateMethod_init(), 1);
  const DimeDateRecallOptions& o = as_date(m.get())->recall_options();
  // Many expected numbers further down rest on these defaults: a minimum of 190 lets LINEAR reach
  // 65 days, and a penalty of 20 makes an exact hit with day and month exchanged score 235.
  EXPECT_EQ(o.primaryOptions.min_value, 190);
  EXPECT_EQ(o.switch_penalty, 20);
  EXPECT_EQ(o.edit_distance, 3);
  EXPECT_FALSE(o.switched);
  EXPECT_EQ(m->is_parallelizable(), 1);
  EXPECT_TRUE(m->is_extendable());
}

// The quality functions are static and take everything as arguments, so no field has to be built
// to check them.
TEST(DimeDateMethod, QualityForms) {
  using O = DimeDateRecallOptions;
  struct Case {
    int model;
    int64_t d;
    int candidate;  // minimum 190, scale 1
  };
  // The interesting rows lie on both sides of the minimum. LINEAR 65 leaves exactly 190 and is
  // kept, 66 falls to 0. SQUARED 8 costs 64.5 points and ends at 191, while 9 costs 81.5 and is
  // out. LOG drops so slowly that 1000 days still score 244.
  const Case cases[] = {
      {O::LINEAR, 0, 255},  {O::LINEAR, 1, 254},  {O::LINEAR, 10, 245}, {O::LINEAR, 30, 225},
      {O::LINEAR, 65, 190}, {O::LINEAR, 66, 0},   {O::LOG, 1, 254},     {O::LOG, 10, 251},
      {O::LOG, 100, 247},   {O::LOG, 365, 245},   {O::LOG, 1000, 244},  {O::SQUARED, 1, 254},
      {O::SQUARED, 2, 251}, {O::SQUARED, 5, 230}, {O::SQUARED, 8, 191}, {O::SQUARED, 9, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(DimeDateMethod::candidate_quality(c.d, c.model, 1.0f, 190), c.candidate)
        << O::dist_model[c.model] << " " << c.d;
  EXPECT_EQ(DimeDateMethod::approx_quality(100, O::LINEAR, 1.0f), 155);
  // The 255-day end of the evaluation form holds for each model and for small scales too: 256 days
  // at scale 0.1 would cost only 25 points, yet score 0, while 255 days score 230.
  EXPECT_EQ(DimeDateMethod::approx_quality(256, O::LOG, 1.0f), 0);
  EXPECT_EQ(DimeDateMethod::approx_quality(256, O::LINEAR, 0.1f), 0);
  EXPECT_EQ(DimeDateMethod::approx_quality(255, O::LINEAR, 0.1f), 230);
  // -1 means "skip this entry" and is not the same as a score of 0. With a minimum of 0 the
  // quality could not rule anything out, so the answer must come from the distance limit.
  EXPECT_EQ(DimeDateMethod::candidate_quality(0x7fffff, O::LOG, 1.0f, 0), -1);
  // Below a scale of 0.001 the formulas are not used and only the same date counts. By the LINEAR
  // formula one day would cost 0.0005 points and still score 255; it has to be 0.
  EXPECT_EQ(DimeDateMethod::approx_quality(0, O::LINEAR, 0.0005f), 255);
  EXPECT_EQ(DimeDateMethod::approx_quality(1, O::LINEAR, 0.0005f), 0);
  // The second argument is the minimum and the return value a quality. Ten days leave 245, below
  // 250, so 0; five days leave exactly 250 and are kept.
  EXPECT_EQ(DimeDateMethod::get_distance_val(10, 250, O::LINEAR, 1.0f), 0);
  EXPECT_EQ(DimeDateMethod::get_distance_val(5, 250, O::LINEAR, 1.0f), 250);

  DimeDateRecallOptions o;
  // The tolerance is the first whole distance that no longer reaches the minimum, not the last
  // that does: with 65 points to spend, LINEAR keeps 65 days and stops at 66, SQUARED keeps 8 and
  // stops at 9.
  EXPECT_EQ(DimeDateMethod::get_tolerance(o), 66);
  o.dist = O::SQUARED;
  EXPECT_EQ(DimeDateMethod::get_tolerance(o), 9);
  o.dist = O::LOG;
  // LOG would need more than 2 to the 63rd days to use up 65 points, so no distance an int can
  // hold ends the window.
  EXPECT_EQ(DimeDateMethod::get_tolerance(o), INT32_MAX);
  o.dist = O::LINEAR;
  o.scale_factor = 0;
  // Scale 0 also gives the unlimited value, not 0. The window then excludes nothing, and it is the
  // quality function that narrows the hits down to the same date.
  EXPECT_EQ(DimeDateMethod::get_tolerance(o), INT32_MAX);
}

TEST(DimeDateMethod, BuildJoinsSpellingsAndKeepsPrecisionsApart) {
  auto b = build_eur(
      {"05.03.2001", "5.3.2001", "2001-03-05", "---", "hello", "3.2001", "2001", "", "1.1.1999"});
  auto* m = as_date(b.method.get());
  // Nine records make four entries: three spellings of 5 March share one code, and "---", "hello"
  // and the empty value have none. The result of a build counts distinct dates, not records.
  ASSERT_EQ(b.made, 4);
  ASSERT_EQ(m->num_entries(), 4);
  // The codes are sorted as plain integers. The precision flags outweigh the day number, which is
  // why March 2001 and the year 2001 stand behind full dates of any year in this field.
  const int32_t* v = m->values();
  EXPECT_EQ(v[0], code_of(1, 1, 1999));
  EXPECT_EQ(v[1], code_of(5, 3, 2001));
  EXPECT_EQ(v[2], code_of(0, 3, 2001));  // month precision after the full dates
  EXPECT_EQ(v[3], code_of(0, 0, 2001));  // year precision last
  // Hit lists are addressed by entry, counted from 0, but hold record numbers, counted from 1.
  const AceIdMap::Ids ids = m->hit_lists()->get(1);
  EXPECT_EQ(std::vector<uint32_t>(ids.ids, ids.ids + ids.count), (std::vector<uint32_t>{1, 2, 3}));
  // -1 says that the record is known to hold no date; a field without the reverse map answers -2
  // instead.
  EXPECT_EQ(m->get_date(4), -1);
  EXPECT_EQ(m->get_date(2), code_of(5, 3, 2001));
  AceAttach arena;
  // The text is printed from the stored code in the mode of the field, not kept from the input:
  // record 3 was written "2001-03-05". A record without a date gives null.
  EXPECT_STREQ(m->show(3, &arena), "5.3.2001");
  EXPECT_EQ(m->show(5, &arena), nullptr);
  // Takes an entry number, not a record number. One past the last entry gives an empty string,
  // where show gives null for a record without a date.
  EXPECT_STREQ(m->get_item(2, &arena), "3.2001");
  EXPECT_STREQ(m->get_item(4, &arena), "");
  EXPECT_EQ(m->get_num_items(), 4);
  EXPECT_EQ(m->can_sort(), 1);
  uint32_t* items = nullptr;
  // The way back from record to entry: record 6 is "3.2001", which is entry 2. The return value is
  // the number of entries filled in.
  ASSERT_EQ(m->get_items(6, &items, &arena), 1);
  EXPECT_EQ(items[0], 2u);
  // String recall finds the non-date; the time search does not.
  ASSERT_EQ(m->configure_recall_options("-smth STRING"), 0);
  // Non-dates stay out of the index but are strings of the automaton.
  const Found strings = method_test::lookup(*m, "hello", DastOptions::EXACT);
  ASSERT_EQ(strings.size(), 1u);
  EXPECT_EQ(strings.begin()->second.ids, (std::vector<uint32_t>{5}));
}

// A value the mode does not read as a date finds nothing: the build says how many there are
// and shows the first. A compact "19151111" is no form of any mode.
TEST(DimeDateMethod, BuildNamesTheValuesItCannotRead) {
  const std::vector<std::string> values = {"15.11.1915", "19151111", "junk", "",
                                           "1999",       "19151112", "---",  "2.2.2002"};
  CaptureReporter rep;
  auto b = method_test::build("date", "-mode OFFICIAL_EUR", "", method_test::numbered(values),
                              DastDetectorInterface::kKeepStrings, &rep);
  // The three dates are 15.11.1915, 1999 and 2.2.2002. A year alone is readable, so "1999" is not
  // among the complaints.
  ASSERT_EQ(b.made, 3) << rep.all();
  const std::string all = rep.all();
  // Empty values count neither as dates nor as failures, hence 7 and not 8 values. "---" is the
  // fourth unreadable one and is counted but not quoted, because the message stops after three
  // examples. The record numbers are those of the input, with the empty value included.
  EXPECT_NE(all.find("[Date] 4 of 7 values are no date in mode OFFICIAL_EUR and find nothing; "
                     "first: \"19151111\" (record 2), \"junk\" (record 3), \"19151112\" "
                     "(record 6)\n"),
            std::string::npos)
      << all;
  EXPECT_TRUE(method_test::lookup(*b.method, "15.11.1915", DastOptions::EXACT).size() == 1);
  // A column the mode reads through says nothing.
  CaptureReporter clean;
  // The empty value in the middle shows that a gap alone does not set off the message.
  auto c = method_test::build("date", "-mode OFFICIAL_EUR", "",
                              method_test::numbered({"15.11.1915", "", "2.2.2002"}),
                              DastDetectorInterface::kKeepStrings, &clean);
  ASSERT_EQ(c.made, 2);
  EXPECT_EQ(clean.all().find("[Date]"), std::string::npos) << clean.all();
}

// A number with a minus sign makes no date: read as "%d" reads it, a month of -1 would give a
// year-only date and a year of -1 the year 1999, and the lenient query reading would take the
// signs for blanks ("1.-1.-1" as 1.1.2001). Such a value is unreadable at build; such a query
// finds nothing and scores nothing in every call, as a text that holds no date.
TEST(DimeDateMethod, SignedNumbersAreNoDates) {
  // What the readings of the signed texts below would meet: 1.1.2001, the years 1999 and 2001,
  // March 2001, 5 March 2001.
  const std::vector<std::string> values = {"1.1.2001", "1999",     "2001",      "3.2001",
                                           "5.3.2001", "1.1.1999", "1.-1.2001", "-5.3.2001",
                                           "5.3.-1",   "-1"};
  CaptureReporter rep;
  auto built = method_test::build("date", "-mode OFFICIAL_EUR", "", method_test::numbered(values),
                                  DastDetectorInterface::kKeepStrings, &rep);
  // Six distinct dates remain of ten records; the last four values carry a sign and must not slip
  // into one of the six entries.
  EXPECT_EQ(built.made, 6) << rep.all();
  EXPECT_NE(rep.all().find("[Date] 4 of 10 values are no date in mode OFFICIAL_EUR and find "
                           "nothing; first: \"1.-1.2001\" (record 7), \"-5.3.2001\" (record 8), "
                           "\"5.3.-1\" (record 9)\n"),
            std::string::npos)
      << rep.all();
  DimeDateMethod* m = as_date(built.method.get());
  for (uint32_t id = 7; id <= 10; ++id) EXPECT_EQ(m->get_date(id), -1) << values[id - 1];

  // Each query first as a date the field holds: the field answers it, so an empty answer below
  // is the refusal of the sign.
  struct Case {
    const char* query;
    const char* unsigned_twin;
  };
  const Case cases[] = {
      {"1.-1.-1", "1.1.1"},                    // year-only 1999 by "%d"; 1.1.2001 leniently
      {"-1.-1.-1", "-1.1.1"},                  // the bound of the same
      {"1.-1.2001", "1.1.2001"},               // year-only 2001
      {"5.-3.2001", "5.3.2001"},               // year-only 2001
      {"5.3.-1", "5.3.1"},                     // 5.3.1999 by "%d"; 5.3.2001 leniently
      {"--5.3.2001", "-5.3.2001"},             // a bound up to March 2001
      {"1 -1 -1", "1 1 1"},                    // lenient only: 1.1.2001
      {"5. March -1", "5. March 1"},           // lenient, with a month name: 5 March 2001
      {"1.1.2001;1.-1.-1", "1.1.2001;1.1.1"},  // a range up to 1.1.2001
      {"1.2.2001;5.3.-1", "1.2.2001;5.3.1"},   // a range from 1 February to 5 March 2001
  };
  const DastOptions::Call calls[] = {DastOptions::EXACT,   DastOptions::COMPLETE,
                                     DastOptions::APPROX,  DastOptions::DETECT,
                                     DastOptions::DETECT0, DastOptions::DETECT9};
  // A refused query and a query without a match look alike from outside. The unsigned twin shows
  // that the field could have answered, and it is enough that one of the six calls finds something
  // for it.
  for (const Case& c : cases) {
    bool twin_found = false;
    for (DastOptions::Call call : calls) {
      twin_found |= !method_test::lookup(*m, c.unsigned_twin, call).empty();
      EXPECT_EQ(method_test::lookup(*m, c.query, call), Found{}) << c.query << " call " << call;
      TeraQueryRef q = m->eval(call, c.query, nullptr);
      // Even a refused query yields a query object, so a caller can score with it without a null
      // check of its own.
      ASSERT_TRUE(q) << c.query << " call " << call;
      for (uint32_t id = 1; id <= values.size(); ++id) {
        EXPECT_EQ(q->compare(values[id - 1].c_str()), 0)
            << c.query << " call " << call << " " << values[id - 1];
        // By record the answer may also be negative, since records 7 to 10 hold no date; by text
        // it has to be exactly 0.
        EXPECT_LE(q->compare(id), 0) << c.query << " call " << call << " record " << id;
      }
    }
    EXPECT_TRUE(twin_found) << c.unsigned_twin;
  }
  // Free-text detection takes unsigned digits only: a signed date is no part it finds.
  for (DastOptions::Call call : {DastOptions::FS_DETECT, DastOptions::FS_COMPLETE})
    for (const char* query : {"1.-1.-1", "-1.-1.-1", "5. March -1"}) {
      TeraScanGraphHandle graph = m->lookup(query, call, nullptr);
      // Has to stand before the next check, because detected() turns a null graph into an empty
      // map and the test would then pass without having looked at anything.
      ASSERT_TRUE(graph) << query;
      EXPECT_TRUE(detected(graph.get()).empty()) << query << " call " << call;
    }
  // Dashes that are no signs: the separators of a year-first date, a dash after a word.
  for (const char* query : {"2001-03-05", "2001-3-5", "5 March-2001"})
    EXPECT_EQ(method_test::lookup(*m, query, DastOptions::APPROX)["5.3.2001"], (Cand{255, {5}}))
        << query;
}

// No date is written in more than a few dozen characters: a longer query (digits by the
// megabyte once cost seconds and hundreds of megabytes) is refused at once with a warning, finds
// nothing and scores nothing, in every call.
TEST(DimeDateMethod, QueriesLongerThanAnyDateAreRefused) {
  auto b = build_eur({"5.3.2001", "55.5.5555"});
  auto* m = as_date(b.method.get());
  const DastOptions::Call calls[] = {DastOptions::EXACT, DastOptions::COMPLETE, DastOptions::APPROX,
                                     DastOptions::DETECT};
  // 257 is the first length over the limit; the other two would show in the running time if the
  // query were read before its length is checked.
  for (size_t length : {size_t{257}, size_t{100000}, size_t{1000000}}) {
    // The second form has the mark of an upper bound in front. The dash counts as part of the
    // query, so the warning reports 258 for a length of 257.
    for (const std::string& query : {std::string(length, '5'), "-" + std::string(length, '5')}) {
      for (DastOptions::Call call : calls) {
        // Made anew for each call, so a warning from an earlier call cannot satisfy the check
        // below.
        CaptureDefault out;
        EXPECT_EQ(method_test::lookup(*m, query.c_str(), call), Found{}) << length;
        TeraQueryRef q = m->eval(call, query.c_str(), nullptr);
        ASSERT_TRUE(q);
        EXPECT_LE(q->compare("5.3.2001"), 0);
        EXPECT_LE(q->compare(1u), 0);
        EXPECT_NE(out.all().find("Date query of " + std::to_string(query.size()) +
                                 " characters refused: at most 256"),
                  std::string::npos)
            << out.all();
      }
    }
  }
  // Up to the bound a query is read as before.
  const std::string padded = "5.3.2001" + std::string(DimeDateMethod::kMaxQueryChars - 8, ' ');
  // The padded query has exactly kMaxQueryChars characters, 8 of date and the rest blanks: the
  // limit itself is still allowed, and trailing blanks do not spoil the date.
  EXPECT_EQ(method_test::lookup(*m, padded.c_str(), DastOptions::APPROX)["5.3.2001"],
            (Cand{255, {1}}));
}

TEST(DimeDateMethod, WithoutReverseMapRecordsAreNotAnswered) {
  // The build flags are left out here, so kKeepStrings is missing and the field has dates and hit
  // lists but no way from a record to its date.
  auto b =
      method_test::build("date", "-mode OFFICIAL_EUR", "", method_test::numbered({"5.3.2001"}));
  auto* m = as_date(b.method.get());
  ASSERT_EQ(b.made, 1);
  EXPECT_EQ(m->get_date(1), -2);
  TeraQueryRef q = m->eval(DastOptions::APPROX, "5.3.2001", nullptr);
  // A single date passes on the -2 of the missing map, a range answers -1. Callers therefore have
  // to take any negative value as "not answered" and not test for one of the two.
  EXPECT_EQ(q->compare(1u), -2);
  q = m->eval(DastOptions::APPROX, "1.3.2001;9.3.2001", nullptr);
  EXPECT_EQ(q->compare(1u), -1);
}

TEST(DimeDateMethod, NoStringRecallStillWritesAnEmptyAutomaton) {
  auto b = build_eur({"5.3.2001", "abc"}, "-smth STRING", "-mode OFFICIAL_EUR -no_string_recall");
  auto* m = as_date(b.method.get());
  ASSERT_EQ(b.made, 1);
  EXPECT_EQ(m->option_flags(), DimeDateMethod::kNoStringRecall);
  // With the string search chosen and no strings stored, even a date that the field holds is not
  // found: the search does not fall back on the dates.
  EXPECT_TRUE(method_test::lookup(*m, "5.3.2001", DastOptions::APPROX).empty());
  auto loaded = method_test::round_trip(*m, method_test::kBuffer);
  ASSERT_GE(loaded.rc, 0);
  auto* again = as_date(loaded.method.get());
  EXPECT_EQ(again->option_flags(), DimeDateMethod::kNoStringRecall);
  // 0 is the answer for a string the automaton does not hold. It is asked after loading, so the
  // empty automaton must have been written and read back in a usable state.
  EXPECT_EQ(again->strings().get_internal_id("ABC"), 0);
  EXPECT_TRUE(method_test::lookup(*again, "abc", DastOptions::APPROX).empty());
}

TEST(DimeDateMethod, OptionsRefusedAndNamed) {
  std::unique_ptr<DastBaseMethod> m(MagicConstructor<DastBaseMethod>::create("date"));
  QuietReporter quiet;
  EXPECT_LT(m->configure_build_options("-mode NOPE", nullptr), 0);
  // Numbers outside their range and unknown options make the call fail.
  EXPECT_LT(m->configure_recall_options("-switch_penalty 300"), 0);
  EXPECT_LT(m->configure_recall_options("-scale_factor -1"), 0);
  EXPECT_LT(m->configure_recall_options("-edit_distance 99"), 0);
  EXPECT_LT(m->configure_recall_options("-nothing 1"), 0);
  // Unknown names behind -smth and -dist are not errors: the call succeeds and the search and
  // distance take their first values, TIME and LINEAR. A misspelt model therefore goes unnoticed
  // by the return code.
  ASSERT_EQ(m->configure_recall_options("-smth NOPE -dist NOPE -switched"), 0);
  const DimeDateRecallOptions& o = as_date(m.get())->recall_options();
  EXPECT_EQ(o.search, DimeDateRecallOptions::TIME);
  EXPECT_EQ(o.dist, DimeDateRecallOptions::LINEAR);
  EXPECT_TRUE(o.switched);
  EXPECT_EQ(DimeDateRecallOptions::get_search_method("STRING_TIME"), 2);
  EXPECT_EQ(DimeDateRecallOptions::get_dist_model("SQUARED"), 2);
  EXPECT_EQ(DimeDateRecallOptions::get_dist_model(nullptr), 0);
  std::unique_ptr<DastBaseMethod> other(MagicConstructor<DastBaseMethod>::create("date"));
  // Takes over the recall options of another method of the same type.
  ASSERT_EQ(other->reconfigure(m.get()), 0);
  EXPECT_EQ(as_date(other.get())->recall_options(), o);
  std::unique_ptr<DastBaseMethod> direct(MagicConstructor<DastBaseMethod>::create("direct"));
  // The pointer is tested because the other method may not be registered in this program; if it
  // is, options of a foreign type must be refused.
  if (direct) EXPECT_LT(other->reconfigure(direct.get()), 0);
  // -1 marks a call that has no options of its own; for a detection level that has them, the
  // return value is the level number.
  EXPECT_EQ(Levels::set_custom_opts(DastOptions::FS_DETECT, "-switched"), -1);
}

// The numbers of the recall: window ends, switched dates, ranges and precisions.
TEST(DimeDateMethod, RecallCases) {
  const int base = code_of(5, 3, 2001);
  // The two values at +65 and +66 days straddle the LINEAR window, those at -8 and -9 the SQUARED
  // one. The year and month entries are there to stay out of the answers for full dates.
  const std::vector<std::string> values = {
      "05.03.2001", eur(base + 65), eur(base + 66), eur(base - 8), eur(base - 9), "15.03.2001",
      "10.04.2001", "2001",         "3.2001",       "2002",        "31.03.2001",  "1.3.2001"};
  auto b = build_eur(values);
  ASSERT_GT(b.made, 0);
  DastBaseMethod& m = *b.method;
  Found approx = method_test::lookup(m, "05.03.2001", DastOptions::APPROX);
  EXPECT_EQ(approx["5.3.2001"], (Cand{255, {1}}));
  EXPECT_EQ(approx[eur(base + 65)], (Cand{190, {2}}));
  EXPECT_EQ(approx.count(eur(base + 66)), 0u);
  EXPECT_EQ(approx.count("2001"), 0u);
  EXPECT_EQ(approx.count("3.2001"), 0u);

  ASSERT_EQ(m.configure_recall_options("-dist SQUARED"), 0);
  Found squared = method_test::lookup(m, "05.03.2001", DastOptions::APPROX);
  EXPECT_EQ(squared[eur(base - 8)].quality, 191);
  EXPECT_EQ(squared.count(eur(base - 9)), 0u);

  ASSERT_EQ(m.configure_recall_options("-dist LOG"), 0);
  Found log = method_test::lookup(m, "05.03.2001", DastOptions::APPROX);
  // Under LOG no full date is too far away, so all nine come back, and the entries of coarser
  // precision are still left out.
  EXPECT_EQ(log.size(), 9u);  // every full date, nothing else
  EXPECT_EQ(log.count("2001"), 0u);

  // Each call starts again from the defaults. Had LOG stayed in force, 5 March would be reached
  // directly from 3 May, 59 days away, with 248, which beats the 235 of the exchanged date. LINEAR
  // gives the direct way only 196.
  ASSERT_EQ(m.configure_recall_options("-switched"), 0);
  Found switched = method_test::lookup(m, "03.05.2001", DastOptions::APPROX);
  EXPECT_EQ(switched["5.3.2001"], (Cand{235, {1}}));
  // 13 is no month, so there is no exchanged date to try, and directly 5 March is 69 days away,
  // beyond the 65 of the window.
  Found no_twin = method_test::lookup(m, "13.05.2001", DastOptions::APPROX);
  EXPECT_EQ(no_twin.count("5.3.2001"), 0u);

  ASSERT_EQ(m.configure_recall_options(""), 0);
  // Inside the range the distance is 0, outside it is counted from the nearer end: 10 April lies
  // 10 days after 31 March and scores 245.
  Found range = method_test::lookup(m, "01.03.2001;31.03.2001", DastOptions::APPROX);
  EXPECT_EQ(range["1.3.2001"].quality, 255);
  EXPECT_EQ(range["15.3.2001"].quality, 255);
  EXPECT_EQ(range["31.3.2001"].quality, 255);
  EXPECT_EQ(range["10.4.2001"].quality, 245);
  EXPECT_EQ(range.count("2001"), 0u);
  // The ends may come in either order. If one of them cannot be read, the whole range finds
  // nothing; it does not become open on that side.
  EXPECT_EQ(method_test::lookup(m, "31.03.2001;01.03.2001", DastOptions::APPROX), range);
  EXPECT_TRUE(method_test::lookup(m, "abc;31.03.2001", DastOptions::APPROX).empty());

  // Precision has to match in the index: a year finds the entry of that year, not the days or
  // months within it.
  Found year = method_test::lookup(m, "2001", DastOptions::APPROX);
  EXPECT_EQ(year["2001"].quality, 255);
  EXPECT_EQ(year.count("5.3.2001"), 0u);
  EXPECT_EQ(year.count("3.2001"), 0u);

  Found exact = method_test::lookup(m, "5.3.2001", DastOptions::EXACT);
  EXPECT_EQ(exact, (Found{{"5.3.2001", {255, {1}}}}));
  // The question mark stands for one digit, so days 10 to 19 of March are asked, and the field
  // holds one of them.
  EXPECT_EQ(method_test::lookup(m, "1?.03.2001", DastOptions::EXACT).size(), 1u);  // 15 March
  EXPECT_TRUE(method_test::lookup(m, "abc", DastOptions::EXACT).empty());
  EXPECT_TRUE(method_test::lookup(m, "05.13.2001", DastOptions::APPROX).empty());
}

TEST(DimeDateMethod, EmptyAndBoundQueriesCarryTheirEvaluation) {
  auto b = build_eur({"05.03.2001", "04.03.2001", "20.03.2001"});
  DimeDateMethod* m = as_date(b.method.get());
  // An empty query still gives a result object with a query attached, so callers can tell "asked
  // and found nothing" from a failure, and can go on scoring.
  std::unique_ptr<TeraResult> empty(m->scan(DastOptions::APPROX, "", nullptr));
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->get_num_cands(), 0);
  ASSERT_NE(empty->query, nullptr);
  EXPECT_EQ(empty->query->compare("5.3.2001"), 0);

  std::unique_ptr<TeraResult> bound(m->scan(DastOptions::APPROX, "-05.03.2001", nullptr));
  ASSERT_NE(bound, nullptr);
  // A bound may cover a great part of a field, so the records are not listed one by one. A single
  // frequent candidate carries the bound as its text, and the attached query decides about each
  // record.
  ASSERT_EQ(bound->get_num_cands(), 1);
  EXPECT_TRUE(bound->groups->cands->is_frequent());
  EXPECT_STREQ(bound->groups->cands->string, "5.3.2001");
  ASSERT_NE(bound->query, nullptr);
  EXPECT_EQ(bound->query->compare(2u), 255);  // 4 March
  EXPECT_EQ(bound->query->compare(1u), 255);
  // 20 March is record 3 and lies 15 days behind the bound, so it loses 15 points. Record 9 does
  // not exist and is answered with -1.
  EXPECT_EQ(bound->query->compare(3u), 240);  // 15 days later
  EXPECT_EQ(bound->query->compare(9u), -1);
}

// Random fields against a brute-force scoring of every stored code.
TEST(DimeDateMethod, RecallMatchesBruteForce) {
  // The fixed seed makes a failure repeatable. Any change in how often rng is called below changes
  // the field and the queries after it.
  std::mt19937 rng(108);
  const int first = code_of(1, 1, 1998);
  std::vector<std::string> values;
  for (int i = 0; i < 10000; ++i) {
    // Six of twenty kinds are special: non-dates, words, month and year precision and two other
    // printed forms. The remaining fourteen are plain full dates, so many records share a code.
    const int kind = static_cast<int>(rng() % 20);
    const int day = first + static_cast<int>(rng() % 1500);
    int y, mo, d;
    V::decompose(day, &y, &mo, &d);
    if (kind == 0)
      values.push_back("---");
    else if (kind == 1)
      values.push_back("word" + std::to_string(rng() % 50));
    else if (kind == 2)
      values.push_back(std::to_string(mo) + "." + std::to_string(y));
    else if (kind == 3)
      values.push_back(std::to_string(y));
    else if (kind == 4)
      values.push_back(date_test::printed(day, V::SIMPLE_0));
    else if (kind == 5)
      values.push_back(date_test::printed(day, V::OFFICIAL_EUR_0));
    else
      values.push_back(eur(day));
  }
  auto b = build_eur(values);
  ASSERT_GT(b.made, 0);
  DimeDateMethod* m = as_date(b.method.get());
  // Stored code -> records, read as the build reads.
  std::map<int, std::vector<uint32_t>> stored;
  for (size_t i = 0; i < values.size(); ++i) {
    // Uses the month finder of the built method, so that the reference reads each value under the
    // same conditions as the index.
    const int code = V::scan_time(values[i].c_str(), V::OFFICIAL_EUR, &m->monthFinder, nullptr);
    if (code > 0) stored[code].push_back(static_cast<uint32_t>(i + 1));
  }
  // Without this equality the comparisons below could blame the search for a difference that came
  // from reading the values.
  ASSERT_EQ(static_cast<int>(stored.size()), m->num_entries());

  // Adds to the map what a search should find for the codes lo to hi. It is called once for the
  // date itself and once more, with a penalty, for the exchanged date; a single date passes the
  // same code for both ends.
  auto expect_near = [&](Found* out, int date, int penalty, int lo, int hi, int model, float s,
                         int min_value) {
    for (const auto& [v, records] : stored) {
      const int64_t d = v < lo   ? static_cast<int64_t>(lo) - v
                        : v > hi ? static_cast<int64_t>(v) - hi
                                 : 0;
      (void)date;
      // A skipped entry comes back as -1 and falls out at the next test, like a quality of 0.
      const int q = ref_candidate(d, model, s, min_value);
      // The result keeps nothing below its minimum, switched hits included.
      if (q - penalty <= 0 || q - penalty < min_value) continue;
      Cand& c = (*out)[eur(v)];
      // One entry can be reached both directly and by the exchanged date. The better score wins,
      // and the records are the same either way.
      if (q - penalty > c.quality) c = {q - penalty, records};
    }
  };
  // The first scale lies below 0.001 and so allows only the same date; the others let the formulas
  // work.
  const float scales[] = {0.0005f, 0.5f, 1.0f, 2.0f};
  const int minima[] = {150, 200, 255};
  int checked = 0;
  for (int model = 0; model < 3; ++model)
    for (float s : scales)
      for (int min_value : minima) {
        // The number of candidates is set far above the size of the field, so a cap cannot cut the
        // list, which matters most under LOG. With the minimum at 255 an exchanged date, at best
        // 255 - 30 = 225, must not appear.
        const std::string opts = "-num_cands 1000000 -switched -switch_penalty 30 -dist " +
                                 std::string(DimeDateRecallOptions::dist_model[model]) +
                                 " -scale_factor " + std::to_string(s) + " -min_value " +
                                 std::to_string(min_value);
        ASSERT_EQ(m->configure_recall_options(opts.c_str()), 0) << opts;
        for (int round = 0; round < 4; ++round) {
          const int date = first + static_cast<int>(rng() % 1500);
          int y, mo, d;
          V::decompose(date, &y, &mo, &d);
          // Single dates, with their switched twin when the day is a month.
          const std::string query = eur(date);
          Found expected;
          expect_near(&expected, date, 0, date, date, model, s, min_value);
          if (d <= 12) {
            // The month goes in as the day and the day as the month, so this needs a day of at
            // most 12. Where both are equal, as on 4 April, the twin is the date itself and adds
            // nothing.
            const int twin = code_of(mo, d, y);
            if (twin != date) expect_near(&expected, twin, 30, twin, twin, model, s, min_value);
          }
          ASSERT_EQ(method_test::lookup(*m, query.c_str(), DastOptions::APPROX), expected)
              << opts << " " << query;
          // A range and a year-only query.
          const int other = date + static_cast<int>(rng() % 40);
          const std::string range = query + ";" + eur(other);
          Found in_range;
          expect_near(&in_range, 0, 0, date, other, model, s, min_value);
          ASSERT_EQ(method_test::lookup(*m, range.c_str(), DastOptions::APPROX), in_range) << range;
          const int year = code_of(0, 0, y);
          Found years;
          expect_near(&years, year, 0, year, year, model, s, min_value);
          ASSERT_EQ(method_test::lookup(*m, std::to_string(y).c_str(), DastOptions::APPROX), years);
          ++checked;
        }
      }
  // 3 models, 4 scales, 3 minima and 4 rounds make 144. The count shows that the loops ran to the
  // end.
  EXPECT_EQ(checked, 3 * 4 * 3 * 4);

  // The evaluation queries score every stored text by the evaluation form of the same
  // distances, flags stripped.
  ASSERT_EQ(m->configure_recall_options("-dist LOG -scale_factor 0.5"), 0);
  const int date = code_of(17, 6, 1999);
  const int upper = code_of(29, 6, 1999);
  TeraQueryRef single = m->eval(DastOptions::APPROX, eur(date).c_str(), nullptr);
  TeraQueryRef multi =
      m->eval(DastOptions::APPROX, (eur(date) + ";" + eur(upper)).c_str(), nullptr);
  for (size_t i = 0; i < values.size(); i += 7) {
    // The mask takes the precision flags off, so here a month or year value is scored by its day
    // number, while the index search above keeps such entries apart.
    const int code = V::scan_time(values[i].c_str(), V::OFFICIAL_EUR, &m->monthFinder, nullptr) &
                     V::kDayNumberMask;
    const int64_t d = std::llabs(static_cast<int64_t>(code) - date);
    // Distance to the nearer end, 0 inside the range of 17 to 29 June.
    const int64_t dr = code < date ? date - code : code > upper ? code - upper : 0;
    EXPECT_EQ(single->compare(values[i].c_str()), code > 0 ? ref_eval(d, 1, 0.5f) : 0) << values[i];
    EXPECT_EQ(multi->compare(values[i].c_str()), code > 0 ? ref_eval(dr, 1, 0.5f) : 0) << values[i];
    const int by_id = single->compare(static_cast<uint32_t>(i + 1));
    // A text without a date scores 0, but a record without a date answers -1: by record, "no date"
    // is kept apart from "too far".
    EXPECT_EQ(by_id, code > 0 ? ref_eval(d, 1, 0.5f) : -1) << values[i];
  }
}

TEST(DimeDateMethod, EvaluationQueries) {
  // One value is enough, because comparing with a text reads that text and does not look into the
  // field.
  auto b = build_eur({"05.03.2001"});
  DastBaseMethod& m = *b.method;
  struct Case {
    DastOptions::Call call;
    const char* query;
    const char* text;
    int quality;
  };
  // The meaning of a single date depends on the call: DETECT takes it as the latest date allowed,
  // COMPLETE as the earliest, APPROX and DETECT0 as the date itself. From 20 February to 1 March
  // are 10 days here, also in 2001, because 29 February has a number in each year, hence 245. A
  // year alone stands at its 1 January once the flags are off, so 2 January is one day away and
  // scores 254.
  const Case cases[] = {
      {DastOptions::EXACT, "05.03.2001", "5.3.2001", 255},
      {DastOptions::EXACT, "05.03.2001", "2001-03-05", 255},
      {DastOptions::EXACT, "05.03.2001", "06.03.2001", 0},
      {DastOptions::EXACT, "abc", "xyz", 0},
      {DastOptions::EXACT, "---", "---", 0},
      {DastOptions::APPROX, "05.03.2001", "15.03.2001", 245},
      {DastOptions::APPROX, "05.03.2001", "05.03.2002", 0},
      {DastOptions::APPROX, "05.03.2001", "", 0},
      {DastOptions::APPROX, "-05.03.2001", "01.01.1990", 255},
      {DastOptions::APPROX, "-05.03.2001", "15.03.2001", 245},
      {DastOptions::DETECT, "05.03.2001", "01.01.1990", 255},
      {DastOptions::COMPLETE, "05.03.2001", "01.01.2030", 255},
      {DastOptions::COMPLETE, "05.03.2001", "25.02.2001", 246},
      {DastOptions::APPROX, "01.03.2001;31.03.2001", "17.03.2001", 255},
      {DastOptions::APPROX, "01.03.2001;31.03.2001", "10.04.2001", 245},
      {DastOptions::APPROX, "01.03.2001;31.03.2001", "20.02.2001", 245},  // 29 February is a day
      {DastOptions::APPROX, "abc;31.03.2001", "17.03.2001", 0},
      {DastOptions::DETECT0, "05.03.2001", "06.03.2001", 254},
      {DastOptions::DETECT0, "01.03.2001;31.03.2001", "17.03.2001", 255},
      {DastOptions::ARRAYOP, "05.03.2001", "05.03.2001", 0},
      {DastOptions::APPROX, "2001", "2.1.2001", 254},
  };
  for (const Case& c : cases) {
    TeraQueryRef q = m.eval(c.call, c.query, nullptr);
    ASSERT_TRUE(q);
    EXPECT_EQ(q->compare(c.text), c.quality)
        << DastOptions::get_call_string(c.call) << " " << c.query << " ~ " << c.text;
  }
  // Modes 14 and 15 print no month-precision dates: such values compare as nothing.
  auto de = build_eur({"3.2001"}, "", "-mode LONG_DE");
  TeraQueryRef q = de.method->eval(DastOptions::EXACT, "2001-03", nullptr);
  EXPECT_EQ(q->compare("2001-04"), 0);
  EXPECT_EQ(q->compare("2001-03"), 0);

  ASSERT_EQ(m.configure_recall_options("-switched"), 0);
  TeraQueryRef sw = m.eval(DastOptions::APPROX, "03.05.2001", nullptr);
  // The exchanged date hits exactly and loses the penalty of 20; the direct distance of 59 days
  // would give only 196.
  EXPECT_EQ(sw->compare("05.03.2001"), 235);
  EXPECT_EQ(sw->compare("03.05.2001"), 255);

  ASSERT_EQ(m.configure_recall_options("-smth STRING_TIME"), 0);
  TeraQueryRef st = m.eval(DastOptions::APPROX, "05.03.2001", nullptr);
  auto* max = dynamic_cast<MaxQuery*>(st.get());
  ASSERT_NE(max, nullptr);
  // The two halves of the combined query are made by hand, so that the test can compare with each
  // of them and not only with a fixed number.
  TeraQueryRef time_only = TeraQueryRef::adopt(
      new DateQuery(code_of(5, 3, 2001), 0, as_date(&m), as_date(&m)->recall_options()));
  TeraQueryRef string_only = TeraQueryRef::adopt(new TeraStandardQuery(
      "05.03.2001", TeraEval::LEVENSHTEIN, TeraEval::REDUNDANT, m.get_map(), TeraEval::TRANSPOSE));
  // The texts favour different sides: "15.03.2001" is 10 days away and good as a date,
  // "05.03.2011" is too far as a date but nearly the same string, and "xx.03.2001" is no date at
  // all, so only the string side can score it.
  for (const char* text : {"05.03.2001", "05.03.2011", "15.03.2001", "xx.03.2001", "05.03.2101"})
    EXPECT_EQ(st->compare(text), std::max(time_only->compare(text), string_only->compare(text)))
        << text;
  // One side that cannot score records spoils the answer for both, even though the date side alone
  // could give one. The refusal is lasting: compares_ids is false afterwards and the next call
  // says -2 again.
  EXPECT_EQ(st->compare(1u), -2);  // the string side cannot score ids
  EXPECT_FALSE(max->compares_ids());
  EXPECT_EQ(st->compare(1u), -2);
}

TEST(DimeDateMethod, PenAndMaxQueries) {
  // Answers with fixed numbers for any text and any record, so the combining rules can be seen
  // without dates.
  struct Fixed : TeraQuery {
    explicit Fixed(int q, int id_answer = 0) : q(q), id_answer(id_answer) {}
    int compare(const char*) const override { return q; }
    int compare(uint32_t) const override { return id_answer; }
    int q, id_answer;
  };
  struct Case {
    int primary, alternative, penalty, expected;
  };
  // The result is the larger of the first quality and the second minus the penalty, and not below
  // 0. 200 against 255 - 20 gives 235, 240 stays 240, and 10 - 20 does not push 0 under zero.
  const Case cases[] = {{240, 255, 20, 240},
                        {200, 255, 20, 235},
                        {200, 210, 20, 200},
                        {0, 10, 20, 0},
                        {235, 255, 20, 235}};
  for (const Case& c : cases) {
    TeraQueryRef q = TeraQueryRef::adopt(
        new PenQuery(new Fixed(c.primary), new Fixed(c.alternative), c.penalty));
    EXPECT_EQ(q->compare("x"), c.expected) << c.primary << " " << c.alternative;
  }
  TeraQueryRef half = TeraQueryRef::adopt(new PenQuery(new Fixed(200), nullptr, 20));
  // With one side null the answer is 0, not the quality of the side that is there.
  EXPECT_EQ(half->compare("x"), 0);
  TeraQueryRef max = TeraQueryRef::adopt(new MaxQuery(new Fixed(100, 7), new Fixed(120, 9)));
  EXPECT_EQ(max->compare("x"), 120);
  EXPECT_EQ(max->compare(3u), 9);
  TeraQueryRef turning = TeraQueryRef::adopt(new MaxQuery(new Fixed(100, 7), new Fixed(120, -1)));
  // The 7 of the first side is not used when the second answers with a negative number. Asked
  // twice, because the first refusal must not change the second answer.
  EXPECT_EQ(turning->compare(3u), -2);
  EXPECT_EQ(turning->compare(3u), -2);
  TeraQueryRef none = TeraQueryRef::adopt(new MaxQuery(nullptr, nullptr));
  EXPECT_EQ(none->compare("x"), 0);
  AceAttach arena;
  EXPECT_STREQ(none->display("x", &arena), "x");
}

TEST(DimeDateMethod, DetectLevelsTakeTheirOptions) {
  // The level options are shared by the whole process, not held by the method. They are reset here
  // and at the end, so that tests before and after do not influence each other.
  Levels::reset();
  auto b = build_eur({"05.03.2001", "25.03.2001"});
  DastBaseMethod& m = *b.method;
  EXPECT_EQ(method_test::lookup(m, "05.03.2001", DastOptions::DETECT3).size(), 2u);
  ASSERT_EQ(Levels::set_custom_opts(DastOptions::DETECT3, "-min_value 250"), 3);
  // 25 March is 20 days away and scores 235, which the new minimum of 250 removes at this level;
  // the neighbouring level keeps its own options.
  EXPECT_EQ(method_test::lookup(m, "05.03.2001", DastOptions::DETECT3).size(), 1u);
  EXPECT_EQ(method_test::lookup(m, "05.03.2001", DastOptions::DETECT4).size(), 2u);
  TeraQueryRef q = m.eval(DastOptions::DETECT3, "05.03.2001", nullptr);
  // The minimum filters candidates only. The query object of the same level still reports the
  // plain 235.
  EXPECT_EQ(q->compare("25.03.2001"), 235);
  Levels::reset();
}

TEST(DimeDateMethod, FreeTextDetection) {
  auto b = build_eur({"05.03.2001", "07.03.2001", "1.1.1970"});
  DastBaseMethod& m = *b.method;
  struct Case {
    const char* text;
    const char* span;
  };
  const Case cases[] = {
      {"born 05.03.2001 in", "05.03.2001"},
      {"born 5 March 2001 in", "5 March 2001"},
      {"born March 5th, 2001 in", "March 5th, 2001"},
      {"born 5. Maerz 2001 in", "5. Maerz 2001"},
      {"born 2001-03-05 in", "2001-03-05"},
      {"n\xC3\xA9 le 5\xC3\xA9 march 2001 \xC3\xA0 Paris", "5\xC3\xA9 march 2001"},
  };
  for (const Case& c : cases) {
    TeraScanGraphHandle graph = m.lookup(c.text, DastOptions::FS_DETECT, nullptr);
    ASSERT_NE(graph.get(), nullptr) << c.text;
    bool found = false;
    for (int i = 0; i < graph->get_num_nodes(); ++i)
      for (TeraScanGraph::Edge* e = graph->get_node(i)->edges; e; e = e->next) {
        const TeraResult* r = e->get_result();
        // A text may yield several spans, and only the edge that covers the whole date is
        // examined. That such an edge exists is checked after the loops.
        if (!r || !r->query_string || std::string(r->query_string) != c.span) continue;
        found = true;
        Found f = method_test::found_of(r);
        EXPECT_EQ(f["5.3.2001"].quality, 255) << c.text;
        EXPECT_EQ(f["7.3.2001"].quality, 253) << c.text;
        EXPECT_EQ(f.count("1.1.1970"), 0u);
        ASSERT_NE(r->query, nullptr);
        // Each span carries its own query, so records can be scored against the date found in the
        // text.
        EXPECT_EQ(r->query->compare("6.3.2001"), 254);
        // Spans end on character boundaries of the text.
        const int from = graph->get_node(i)->char_pos;
        // char_pos counts bytes. In UTF-8 the following bytes of a character look like 10xxxxxx,
        // which this mask turns into 0x80; a span must not start on one of them.
        EXPECT_NE(static_cast<unsigned char>(c.text[from]) & 0xC0, 0x80);
      }
    EXPECT_TRUE(found) << c.text;
  }
  TeraScanGraphHandle none = m.lookup("no date here", DastOptions::FS_DETECT, nullptr);
  // A text without a date still gives a graph, only without findings.
  ASSERT_NE(none.get(), nullptr);
}

TEST(DimeDateMethod, RoundTripsKeepEveryAnswer) {
  std::vector<std::string> values = {"05.03.2001", "5.3.2001", "2001-03-05", "17.11.1999",
                                     "3.2001",     "2001",     "not a date", "31.12.2030"};
  // Nearly every recall option is moved away from its default, so a value lost in saving would
  // show as a difference.
  auto b = build_eur(
      values, "-switched -switch_penalty 10 -dist SQUARED -scale_factor 0.5 -smth STRING_TIME");
  // Three spellings of 5 March 2001 make one entry; with 17.11.1999, 3.2001, 2001 and 31.12.2030
  // there are five.
  ASSERT_EQ(b.made, 5);
  const char* queries[] = {"05.03.2001", "03.05.2001",        "-1.1.2000",  "2001",
                           "5.3.201",    "1.1.1999;1.1.2002", "1?.11.1999", "not a dat"};
  const DastOptions::Call calls[] = {DastOptions::EXACT, DastOptions::APPROX, DastOptions::COMPLETE,
                                     DastOptions::DETECT5};
  for (auto mode : {method_test::kBuffer, method_test::kFile, method_test::kMapped}) {
    auto loaded = method_test::round_trip(*b.method, mode);
    ASSERT_GE(loaded.rc, 0) << mode;
    auto* m = as_date(loaded.method.get());
    auto* orig = as_date(b.method.get());
    EXPECT_EQ(m->recall_options(), orig->recall_options());
    EXPECT_EQ(m->dateFormat, V::OFFICIAL_EUR);
    ASSERT_EQ(m->num_entries(), orig->num_entries());
    EXPECT_TRUE(std::equal(m->values(), m->values() + m->num_entries(), orig->values()));
    // From a buffer or a mapping the codes are used where they lie, from a file they are copied.
    // In the first two cases the loaded bytes have to outlive the method.
    EXPECT_EQ(m->values_mapped(), mode != method_test::kFile);
    for (const char* q : queries)
      for (auto call : calls)
        EXPECT_EQ(method_test::lookup(*m, q, call), method_test::lookup(*orig, q, call))
            << mode << " " << q << " " << DastOptions::get_call_string(call);
    AceAttach arena;
    // Runs from 0 to one past the last record, so both ends outside the valid numbers are compared
    // as well.
    for (uint32_t id = 0; id <= values.size() + 1; ++id) {
      const char* a = m->show(id, &arena);
      const char* e = orig->show(id, &arena);
      EXPECT_EQ(a ? std::string(a) : "<null>", e ? std::string(e) : "<null>");
    }
    TeraScanGraphHandle g = m->lookup("on 17.11.1999 at", DastOptions::FS_DETECT, nullptr);
    EXPECT_EQ(detected(g.get())["17.11.1999"]["17.11.1999"].quality, 255);
    // Saving the loaded method gives the same bytes as saving the first one, so nothing is lost or
    // reordered on the way.
    EXPECT_EQ(method_test::saved(*m), method_test::saved(*orig));
  }
}

// A damaged block is refused and leaves the method as after construction.
TEST(DimeDateMethod, DamagedBlocksAreRefused) {
  auto b = build_eur({"05.03.2001", "17.11.1999", "2001"});
  const std::vector<uint8_t> good = method_test::saved(*b.method);
  // The saved form of a new method serves as the picture of "empty": comparing bytes covers all
  // that is saved at once.
  const std::vector<uint8_t> fresh = method_test::saved(DimeDateMethod());
  // The bytes are a copy that ends with the call, so what the method would use in place is gone
  // afterwards; after the good load below only the entry count is asked.
  auto load = [](std::vector<uint8_t> bytes, DimeDateMethod* into) {
    AceFile file;
    EXPECT_SETUP(file.init_read(bytes.data(), static_cast<int64_t>(bytes.size())));
    // read() begins behind the magic, so it has to be taken off first.
    file.get_large();  // the method's magic
    QuietReporter quiet;
    return into->read(&file);
  };
  {
    DimeDateMethod m;
    ASSERT_GE(load(good, &m), 0);
    EXPECT_EQ(m.num_entries(), 3);
  }
  // Where the codes stand: the three codes, ascending, next to each other.
  const int32_t codes[3] = {code_of(17, 11, 1999), code_of(5, 3, 2001), code_of(0, 0, 2001)};
  // Searched in steps of four bytes for all three codes in a row. 0 can serve as "not found",
  // because the block starts with the magic.
  size_t at = 0;
  for (size_t i = 0; i + 12 <= good.size(); i += 4)
    if (std::memcmp(good.data() + i, codes, 12) == 0) at = i;
  ASSERT_GT(at, 0u);
  struct Damage {
    const char* what;
    size_t offset;
    int32_t value;
  };
  // Offsets 0, 4 and 8 are the three codes. The first entry puts 6 March before 5 March, the last
  // makes two neighbours equal, so the order must be strictly ascending. The others keep to the
  // order question less and break a rule for a single code: not zero, no bit 30, and not both
  // precision flags together.
  const Damage damages[] = {
      {"descending", at, code_of(6, 3, 2001)},
      {"zero code", at, 0},
      {"bit 30", at, codes[0] | 0x40000000},
      {"both precisions", at + 8, codes[2] | V::kMonthPrecision},
      {"equal codes", at + 4, codes[0]},
  };
  for (const Damage& d : damages) {
    std::vector<uint8_t> bytes = good;
    std::memcpy(bytes.data() + d.offset, &d.value, 4);
    DimeDateMethod m;
    // A mode is set before the damaged read, so equality with a new method means that the failed
    // read also cleared the configuration.
    ASSERT_EQ(m.configure_build_options("-mode OFFICIAL_EUR", nullptr), 0);
    EXPECT_LT(load(bytes, &m), 0) << d.what;
    EXPECT_EQ(method_test::saved(m), fresh) << d.what;
  }
  // The shortest cut leaves the magic alone, the longest lacks only the last four bytes.
  for (size_t cut : {size_t{4}, good.size() / 2, good.size() - 4}) {
    DimeDateMethod m;
    EXPECT_LT(load(std::vector<uint8_t>(good.begin(), good.begin() + cut), &m), 0) << cut;
    EXPECT_EQ(method_test::saved(m), fresh) << cut;
  }
}

TEST(DimeDateMethod, ThreadsGiveTheSingleThreadAnswers) {
  std::vector<std::string> values;
  // 400 dates, three days apart, so most queries fall between entries as well as on them.
  for (int i = 0; i < 400; ++i) values.push_back(eur(code_of(1, 1, 2000) + i * 3));
  auto b = build_eur(values, "-switched -smth STRING_TIME");
  auto loaded = method_test::round_trip(*b.method, method_test::kMapped);
  ASSERT_GE(loaded.rc, 0);
  const std::vector<std::string> queries = {"05.03.2001",         "03.05.2000",
                                            "-1.6.2000",          "1.1.2000;1.2.2000",
                                            "born 4.4.2000 here", "1?.02.2000"};
  const DastOptions::Call calls[] = {DastOptions::APPROX, DastOptions::EXACT,
                                     DastOptions::FS_DETECT, DastOptions::COMPLETE};
  EXPECT_EQ(method_test::mismatches_on_threads(*loaded.method, queries, calls, 4), 0);
  // The evaluation queries too.
  std::vector<int> single;
  for (const auto& q : queries) {
    TeraQueryRef e = loaded.method->eval(DastOptions::APPROX, q.c_str(), nullptr);
    // One flat list in the order query by query, value by value; the threads below have to walk in
    // the same order for their index to fit.
    for (const auto& v : values) single.push_back(e->compare(v.c_str()));
  }
  std::vector<std::thread> threads;
  // One counter for each thread, written by that thread alone, so no lock is needed. They are read
  // only after the joins.
  std::vector<int> differ(4, 0);
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      size_t i = 0;
      for (const auto& q : queries) {
        // The query object belongs to the thread; what the threads share is the loaded method.
        TeraQueryRef e = loaded.method->eval(DastOptions::APPROX, q.c_str(), nullptr);
        for (const auto& v : values)
          if (e->compare(v.c_str()) != single[i++]) ++differ[static_cast<size_t>(t)];
      }
    });
  for (auto& th : threads) th.join();
  for (int d : differ) EXPECT_EQ(d, 0);
}

}  // namespace

namespace {

// A build whose hit lists cannot be made fails as a whole and leaves nothing half built.
TEST(DimeDateMethod, FailedHitListsFailTheBuild) {
  QuietReporter quiet;
  std::unique_ptr<DastBaseMethod> m(MagicConstructor<DastBaseMethod>::create("date"));
  ASSERT_EQ(m->configure_build_options("-mode OFFICIAL_EUR", nullptr), 0);
  // One record under two dates: no record -> entry map exists for it.
  edit_test::VectorReader twice({{"5.3.2001", 1}, {"6.3.2001", 1}, {"7.3.2001", 2}});
  // Two dates for record 1 cannot be put into a map that holds one entry for each record, and the
  // whole build fails.
  EXPECT_EQ(m->make(&twice, DastDetectorInterface::kKeepStrings, nullptr, "born"), -1);
  auto* date = as_date(m.get());
  // The codes had been readable, yet none may remain: entries without hit lists would give
  // candidates without records. A search on the emptied method still works and finds nothing.
  EXPECT_EQ(date->num_entries(), 0);
  EXPECT_EQ(date->hit_lists(), nullptr);
  EXPECT_TRUE(method_test::lookup(*m, "5.3.2001", DastOptions::APPROX).empty());
  // Without the reverse map the same lines build.
  edit_test::VectorReader again({{"5.3.2001", 1}, {"6.3.2001", 1}, {"7.3.2001", 2}});
  // The flags are 0, so no reverse map is asked for and one record may stand under two dates. It
  // also shows that the same object can be built again after a failure.
  EXPECT_EQ(m->make(&again, 0, nullptr, "born"), 3);
}

}  // namespace

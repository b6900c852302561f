/*
 * Checks the COLOR method from its options and dictionary to its index, its saved form and a
 * complete base. A colour text is resolved to a word in the chosen colour space, and the distance
 * between two words is turned into a quality by a half distance and a hit circle that depend on
 * the call. Most tests build a small method from numbered lines, then ask it in two ways, through
 * a lookup of candidates and through a query scoring one text. The final test compares a base's
 * results with a direct computation over its input.
 */
#include "kernel/dime/typed/dime_color_method.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/dast/field/dast_field.h"
#include "testing/built_base.h"
#include "testing/capture_reporter.h"
#include "testing/method_driver.h"
#include "testing/quiet_reporter.h"
#include "testing/succeeded.h"
#include "testing/temp_dir.h"

namespace {

using method_test::Cand;
using method_test::Found;
using method_test::Line;

// Gives null when the method is of another class, so a test can reach the members that only the
// COLOR method has.
DimeColorMethod* as_color(DastBaseMethod* m) {
  return dynamic_cast<DimeColorMethod*>(m);
}

// A dictionary file in a directory that lives as long as the test program.
std::string dictionary(const std::string& text) {
  static TempDir dir;
  // The counter gives each call a file of its own. That matters because a method may read its
  // dictionary again later by name, and a reused name would then hold another test's colours.
  static int n = 0;
  const std::string path = dir.file("colors" + std::to_string(n++) + ".txt");
  built_base::write_file(path, text);
  return path;
}

// The query is held by the local reference while it compares, and the score is a plain number that
// remains valid after the query is released.
int score(DastBaseMethod& m, DastOptions::Call call, const char* query, const char* text) {
  TeraQueryRef q = m.eval(call, query, nullptr);
  const int s = q->compare(text);
  return s;
}

// A newly created method has flags and space 0. Configuring with an empty text already changes
// both, to primary and HSV, and a later configuration replaces the flags instead of adding to
// them.
TEST(DimeColorMethod, RegisteredWithItsDefaults) {
  std::unique_ptr<DastBaseMethod> m(MagicConstructor<DastBaseMethod>::create("color"));
  ASSERT_NE(m, nullptr);
  EXPECT_STREQ(m->get_name(), "COLOR");
  EXPECT_EQ(m->magic(), static_cast<uint32_t>(magic_number("COLOR")));
  EXPECT_NE(dast_build_options_parser("COLOR", nullptr), nullptr);
  EXPECT_NE(dast_recall_options_parser("COLOR", nullptr), nullptr);
  EXPECT_EQ(DimeColorMethod_init(), 1);
  EXPECT_EQ(m->is_parallelizable(), 1);
  EXPECT_EQ(m->can_sort(), 0);
  EXPECT_TRUE(m->is_extendable());
  EXPECT_EQ(m->get_map(), nullptr);
  DimeColorMethod* c = as_color(m.get());
  EXPECT_EQ(c->flags(), 0);
  EXPECT_EQ(c->space(), 0);
  const DimeColorRecallOptions& o = c->recall_options();
  EXPECT_EQ(o.primaryOptions, (DimeRecallOptions{190, 65, 250}));
  EXPECT_EQ((std::vector<int>{o.lum_weight, o.half_approx, o.hitcircle_approx, o.half_complete,
                              o.hitcircle_complete, o.half_detect, o.hitcircle_detect}),
            (std::vector<int>{60, 32, 10, 36, 12, 48, 16}));
  ASSERT_EQ(m->configure_build_options("", nullptr), 0);
  EXPECT_EQ(c->flags(), DimeColorMethod::kPrimary);
  EXPECT_EQ(c->space(), DimeColor::kHsv);
  ASSERT_EQ(m->configure_build_options("-secondary", nullptr), 0);
  EXPECT_EQ(c->flags(), 0);
}

// The expected divisor is the square of the half distance over ln 2, rounded down: 36 gives 1296 /
// 0.6931 = 1869, and 20 gives 400 / 0.6931 = 577. This makes the quality fall to half at exactly
// that distance.
TEST(DimeColorMethod, CallModesAndDivisors) {
  DimeColorRecallOptions o;
  ASSERT_EQ(o.apply("-half_approx 20 -hitcircle_approx 3 -half_detect 9", nullptr), 0);
  struct Case {
    DastOptions::Call call;
    int half, circle;
    double divisor;
  };
  // DETECT and COMPLETE have options of their own, while the numbered levels and EXACT use fixed
  // distances without a hit circle. The remaining calls share the APPROX settings, here 20 and 3.
  // Options not named in the text keep their defaults, such as the hit circle 16 for DETECT.
  const Case cases[] = {
      {DastOptions::EXACT, 1, 0, 1},        {DastOptions::COMPLETE, 36, 12, 1869},
      {DastOptions::DETECT, 9, 16, 116},    {DastOptions::DETECT0, 1, 0, 1},
      {DastOptions::DETECT3, 16, 0, 369},   {DastOptions::DETECT9, 128, 0, 23637},
      {DastOptions::APPROX, 20, 3, 577},    {DastOptions::EMPTY, 20, 3, 577},
      {DastOptions::FS_DETECT, 20, 3, 577}, {DastOptions::FS_COMPLETE, 20, 3, 577},
      {DastOptions::ARRAYOP, 20, 3, 577},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(o.get_half_dist(c.call), c.half) << DastOptions::get_call_string(c.call);
    EXPECT_EQ(o.get_hit_circle(c.call), c.circle) << DastOptions::get_call_string(c.call);
    EXPECT_EQ(DimeColor::divisor(o.get_half_dist(c.call)), c.divisor)
        << DastOptions::get_call_string(c.call);
  }
  EXPECT_EQ(DimeColor::divisor(32), 1477);
  EXPECT_EQ(DimeColor::divisor(48), 3323);
  // A bad text leaves the options as they were.
  CaptureDefault quiet;
  const DimeColorRecallOptions before = o;
  EXPECT_EQ(o.apply("-half_approx x", nullptr), -1);
  EXPECT_EQ(o.apply("-no_such 1", nullptr), -1);
  EXPECT_EQ(o, before);
}

// Minimum quality 0 keeps weak candidates in the results, so a lookup can be compared with the
// score of the same pair.
TEST(DimeColorMethod, ScoresByCallMode) {
  auto b = method_test::build("color", "", "-min_value 0",
                              method_test::numbered({"#ff0000", "#00ff00", "#808080"}));
  ASSERT_EQ(b.made, 3);
  DastBaseMethod& m = *b.method;
  EXPECT_EQ(method_test::lookup(m, "#ff0000", DastOptions::APPROX)["(0,99,100)"], (Cand{255, {1}}));
  // EXACT: half distance 1, no hit circle; one unit away in the word scores 93.
  EXPECT_EQ(score(m, DastOptions::EXACT, "#ff0000", "^0,100,100"), 255);
  {
    // Stored a unit off in the chroma: X one lower.
    auto off = method_test::build("color", "-internal_cs 1", "-min_value 0",
                                  method_test::numbered({"#fe0000"}));
    // With divisor 1 a distance of one unit gives 255 * exp(-1) = 93.8, cut to 93. Lookup and
    // direct score must agree, since they reach the same formula by different ways.
    EXPECT_EQ(method_test::lookup(*off.method, "#ff0000", DastOptions::EXACT)["#fe0000"].quality,
              93);
    EXPECT_EQ(score(*off.method, DastOptions::EXACT, "#ff0000", "#fe0000"), 93);
  }
  // DETECT3: half distance 16 and no hit circle whatever the options say.
  ASSERT_EQ(m.configure_recall_options(
                "-half_detect 100 -hitcircle_detect 100 -hitcircle_approx 100 -min_value 0"),
            0);
  auto rgb = method_test::build("color", "-internal_cs 1",
                                "-half_detect 100 -hitcircle_detect 100 -min_value 0",
                                method_test::numbered({"#ff1000"}));
  // The green parts differ by 16, which is the half distance of this level: 255 * exp(-256 / 369)
  // is 127.4. Had the configured half distance of 100 been used, the score would be far higher.
  EXPECT_EQ(score(*rgb.method, DastOptions::DETECT3, "#ff0000", "#ff1000"), 127);
  EXPECT_EQ(method_test::lookup(*rgb.method, "#ff0000", DastOptions::DETECT3)["#ff1000"].quality,
            127);
  // Plain DETECT does follow the options, and its hit circle of 100 takes in the distance of 16,
  // so the pair counts as a full match.
  EXPECT_EQ(score(*rgb.method, DastOptions::DETECT, "#ff0000", "#ff1000"), 255);
  // The luminance weight is a real factor: 60 is 0.6 of a value difference.
  ASSERT_EQ(
      m.configure_recall_options("-lum_weight 60 -hitcircle_approx 0 -half_approx 32 -min_value 0"),
      0);
  // The two greys have the values 100 and 200. A weight of 0.6 turns the difference of 100 into
  // 60, squared 3600; with weight 100 it stays 100, squared 10000. The hit circle is set to 0 so
  // that it cannot hide the difference.
  EXPECT_EQ(score(m, DastOptions::APPROX, "#646464", "#c8c8c8"),
            DimeColor::dist2cred(3600, 1477, 0));
  ASSERT_EQ(m.configure_recall_options("-lum_weight 100 -hitcircle_approx 0 -min_value 0"), 0);
  EXPECT_EQ(score(m, DastOptions::APPROX, "#646464", "#c8c8c8"),
            DimeColor::dist2cred(10000, 1477, 0));
  // Texts that are no colour score 0.
  EXPECT_EQ(score(m, DastOptions::APPROX, "#646464", ""), 0);
  EXPECT_EQ(score(m, DastOptions::APPROX, "#646464", nullptr), 0);
  EXPECT_EQ(score(m, DastOptions::APPROX, "#646464", "mauve"), 0);
}

// A name that resolves to no colour is not an error: the lookup still returns a graph with an
// empty result and a query that scores 0. Null text, in contrast, gives no graph at all, and
// nothing is reported in either case.
TEST(DimeColorMethod, UnknownNamesMatchNothing) {
  CaptureDefault rep;
  auto b = method_test::build("color", "", nullptr, method_test::numbered({"#ff0000"}));
  TeraScanGraphHandle graph = b.method->lookup("blurple", DastOptions::APPROX, nullptr);
  ASSERT_NE(graph.get(), nullptr);
  const TeraResult* result = method_test::result_of(graph.get());
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->get_num_cands(), 0);
  ASSERT_NE(result->query, nullptr);
  EXPECT_EQ(result->query->compare("#ff0000"), 0);
  TeraQueryRef q = b.method->eval(DastOptions::APPROX, "blurple", nullptr);
  EXPECT_NE(dynamic_cast<FalseQuery*>(q.get()), nullptr);
  EXPECT_EQ(q->compare("blurple"), 0);
  EXPECT_EQ(q->compare(uint32_t{1}), 0);
  EXPECT_EQ(b.method->lookup(nullptr, DastOptions::APPROX, nullptr).get(), nullptr);
  EXPECT_EQ(rep.all(), "");
}

// A dictionary line is a colour, an optional number and a list of names split by bars, with tabs
// between the columns. The colour may be written with or without the hash sign, or as an HSV
// triple.
TEST(DimeColorMethod, DictionaryNames) {
  const std::string file =
      dictionary("ff0000\tred|crimson\n#00ff00\t3\tgreen\n^240,100,100\tblue\n");
  const std::string options = "-filename " + file;
  auto b = method_test::build(
      "color", options.c_str(), "-min_value 0",
      {{"red", 1}, {"crimson", 2}, {"green", 3}, {"blurple", 4}, {"#ff0000", 5}});
  // Five records give two colours: red, crimson and #ff0000 share one, green is the other, and
  // blurple is unknown and left out. The count is of colours and not of records.
  ASSERT_EQ(b.made, 2);
  DimeColorMethod* m = as_color(b.method.get());
  EXPECT_EQ(m->flags(), DimeColorMethod::kPrimary | DimeColorMethod::kHasDict);
  ASSERT_NE(m->dictionary(), nullptr);
  const Found red = method_test::lookup(*b.method, "#ff0000", DastOptions::APPROX);
  // All spellings of one colour end in one candidate, which carries the records 1, 2 and 5.
  EXPECT_EQ(red.at("(0,99,100)"), (Cand{255, {1, 2, 5}}));
  EXPECT_EQ(method_test::lookup(*b.method, "crimson", DastOptions::EXACT).at("(0,99,100)").quality,
            255);
  EXPECT_EQ(score(*b.method, DastOptions::APPROX, "red", "crimson"), 255);
  EXPECT_EQ(score(*b.method, DastOptions::APPROX, "green", "#00ff00"), 255);
  EXPECT_EQ(score(*b.method, DastOptions::APPROX, "blue", "#0000ff"), 255);
  // Names are looked up exactly: no pattern, no prefix.
  EXPECT_EQ(score(*b.method, DastOptions::APPROX, "re*", "#ff0000"), 0);
  EXPECT_EQ(score(*b.method, DastOptions::APPROX, "cri", "#ff0000"), 0);
  EXPECT_EQ(b.method->get_num_items(), 2);
}

// One bad line rejects the whole dictionary, even when the lines before it were good, and the
// method then has neither a dictionary nor the flag for one. The report names the general failure
// and the cause, with the line number in two of the cases.
TEST(DimeColorMethod, BadDictionariesFailTheConfiguration) {
  struct Case {
    std::string text;
    std::string said;
  };
  const Case cases[] = {
      {"ff0000\tred\nnotab\n", "No color string to parse"},
      {"ff0000\tred\nzz0000\tbad\n", "Error in line 2."},
      {"^400,1,1\tbad\n", "Error in line 1."},
  };
  for (const Case& c : cases) {
    CaptureDefault rep;
    std::unique_ptr<DastBaseMethod> m(MagicConstructor<DastBaseMethod>::create("COLOR"));
    const std::string options = "-filename " + dictionary(c.text);
    EXPECT_EQ(m->configure_build_options(options.c_str(), nullptr), -1) << c.text;
    const std::string all = rep.all();
    EXPECT_NE(all.find("Error building color dictionary"), std::string::npos) << all;
    EXPECT_NE(all.find(c.said), std::string::npos) << all;
    EXPECT_EQ(as_color(m.get())->dictionary(), nullptr);
    EXPECT_EQ(as_color(m.get())->flags() & DimeColorMethod::kHasDict, 0);
  }
  CaptureDefault rep;
  std::unique_ptr<DastBaseMethod> m(MagicConstructor<DastBaseMethod>::create("COLOR"));
  // A file that cannot be opened ends in the same report as one with bad content.
  EXPECT_EQ(m->configure_build_options("-filename /no/such/colors.txt", nullptr), -1);
  EXPECT_NE(rep.all().find("Error building color dictionary"), std::string::npos);
  EXPECT_EQ(m->configure_build_options("-no_such_option 1", nullptr), -1);
}

// A secondary method keeps no tree, so building answers -2 and lookups find nothing, yet it can
// still score one text against another.
TEST(DimeColorMethod, SecondaryBuildsNothing) {
  auto b = method_test::build("color", "-secondary", nullptr, method_test::numbered({"#ff0000"}));
  EXPECT_EQ(b.made, -2);
  EXPECT_EQ(b.method->get_num_items(), 0);
  EXPECT_TRUE(method_test::lookup(*b.method, "#ff0000", DastOptions::APPROX).empty());
  EXPECT_EQ(score(*b.method, DastOptions::APPROX, "#ff0000", "#ff0000"), 255);
  method_test::Loaded again = method_test::round_trip(*b.method, method_test::kBuffer);
  ASSERT_EQ(again.rc, 0);
  EXPECT_EQ(as_color(again.method.get())->flags(), 0);
  EXPECT_EQ(again.method->get_num_items(), 0);
  // Only flags, space and the options: no tree block.
  EXPECT_EQ(method_test::saved(*b.method).size(), 4u + 4u + 4u + 4u + 40u);
}

// Record 1 has two colours, record 2 only an invalid one, and record 4 comes before record 3, so
// the input is neither sorted nor complete.
TEST(DimeColorMethod, ShowAndItems) {
  auto b = method_test::build(
      "color", "-internal_cs 1", nullptr,
      {{"#ff0000", 1}, {"#00ff00", 1}, {"nope", 2}, {"#0000ff", 4}, {"#ff0000", 3}});
  DastBaseMethod& m = *b.method;
  AceAttach arena;
  EXPECT_STREQ(m.show(1, &arena), "#00ff00;#ff0000");  // colour id order
  EXPECT_STREQ(m.show(4, &arena), "#0000ff");
  // A record without a valid colour, and records outside the field, have none: never colour 0.
  for (uint32_t id : {0u, 2u, 5u, 1000u}) {
    EXPECT_EQ(m.show(id, &arena), nullptr) << id;
    uint32_t* items = nullptr;
    EXPECT_EQ(m.get_items(id, &items, &arena), 0) << id;
  }
  uint32_t* items = nullptr;
  ASSERT_EQ(m.get_items(1, &items, &arena), 2);
  // Colour ids follow the order of the colour words: 0000ff is 0, 00ff00 is 1 and ff0000 is 2.
  // Record 1 therefore has the ids 1 and 2, whatever the order of its lines.
  EXPECT_EQ(std::vector<uint32_t>(items, items + 2),
            (std::vector<uint32_t>{1, 2}));  // 0000ff < 00ff00 < ff0000
  EXPECT_EQ(m.get_num_items(), 3);
  EXPECT_STREQ(m.get_item(0, &arena), "#0000ff");
  EXPECT_STREQ(m.get_item(2, &arena), "#ff0000");
  EXPECT_EQ(m.get_item(3, &arena), nullptr);
  // Minus one becomes the largest unsigned id, which checks the upper bound at its extreme.
  EXPECT_EQ(m.get_item(static_cast<uint32_t>(-1), &arena), nullptr);
}

// Without an attached extension, switching updates on fails with a report, but switching them off
// succeeds because they are off already. Adding a colour fails as well.
TEST(DimeColorMethod, InstantUpdateNeedsAnExtension) {
  CaptureDefault rep;
  auto b = method_test::build("color", "", nullptr, method_test::numbered({"#ff0000"}));
  EXPECT_EQ(b.method->set_instant_enabled(true), -1);
  EXPECT_NE(rep.all().find("Color method has no instant extension.\n"), std::string::npos);
  EXPECT_EQ(b.method->set_instant_enabled(false), 0);
  EXPECT_EQ(b.method->add_instant_item(9, "#00ff00", nullptr), -1);
}

// Reconfiguring takes flags, space and options from the source, but the dictionary is built anew
// from the named file. The tests go through the cases where that file is known, where its name is
// missing and where it has been deleted.
TEST(DimeColorMethod, ReconfigureRebuildsTheDictionary) {
  const std::string file = dictionary("ff0000\tred\n");
  auto source = method_test::build("color", ("-filename " + file).c_str(), "-half_approx 20", {});
  auto target = method_test::build("color", "-internal_cs 1", nullptr, {});
  ASSERT_EQ(target.method->reconfigure(source.method.get()), 0);
  DimeColorMethod* t = as_color(target.method.get());
  EXPECT_EQ(t->flags(), DimeColorMethod::kPrimary | DimeColorMethod::kHasDict);
  // The target was configured for the other space, so HSV here shows that the setting was replaced
  // by the source's.
  EXPECT_EQ(t->space(), DimeColor::kHsv);
  EXPECT_EQ(t->recall_options().half_approx, 20);
  ASSERT_NE(t->dictionary(), nullptr);
  EXPECT_NE(t->dictionary(), as_color(source.method.get())->dictionary());
  // The file name is the method's own copy.
  ASSERT_NE(t->dict_file(), nullptr);
  EXPECT_NE(t->dict_file(), as_color(source.method.get())->dict_file());
  // Destroys the source before the file name and the dictionary are used, which would expose a
  // pointer shared between the two methods.
  source.method.reset();
  EXPECT_EQ(std::string(t->dict_file()), file);
  EXPECT_EQ(score(*target.method, DastOptions::APPROX, "red", "#ff0000"), 255);
  // Saved with the dictionary, read back with it.
  method_test::Loaded again = method_test::round_trip(*target.method, method_test::kBuffer);
  ASSERT_EQ(again.rc, 0);
  EXPECT_EQ(score(*again.method, DastOptions::APPROX, "red", "#ff0000"), 255);

  // A method read back has no file name: a method configured from it has no dictionary, and
  // says so, rather than a flag that promises one.
  CaptureDefault rep;
  auto third = method_test::build("color", "", nullptr, {});
  // The call succeeds although the dictionary is lost. The flag has to be dropped with it, because
  // a saved block that announces a missing dictionary could not be read back, which the round trip
  // below tries.
  ASSERT_EQ(third.method->reconfigure(again.method.get()), 0);
  EXPECT_EQ(as_color(third.method.get())->flags() & DimeColorMethod::kHasDict, 0);
  EXPECT_NE(rep.all().find("could not be rebuilt"), std::string::npos) << rep.all();
  method_test::Loaded fourth = method_test::round_trip(*third.method, method_test::kBuffer);
  EXPECT_EQ(fourth.rc, 0);
  // A dictionary file gone since: the same.
  const std::string gone = dictionary("00ff00\tgreen\n");
  auto fifth = method_test::build("color", ("-filename " + gone).c_str(), nullptr, {});
  // The fifth method has read the file already and keeps its dictionary; only the sixth one, which
  // has to read it again, notices that it is gone.
  ASSERT_EQ(std::remove(gone.c_str()), 0);
  rep.clear();
  auto sixth = method_test::build("color", "", nullptr, {});
  ASSERT_EQ(sixth.method->reconfigure(fifth.method.get()), 0);
  EXPECT_EQ(as_color(sixth.method.get())->flags(), DimeColorMethod::kPrimary);
  EXPECT_EQ(as_color(sixth.method.get())->dictionary(), nullptr);
  EXPECT_NE(rep.all().find("Error building color dictionary"), std::string::npos) << rep.all();
  EXPECT_EQ(method_test::round_trip(*sixth.method, method_test::kMapped).rc, 0);
  std::unique_ptr<DastBaseMethod> other(MagicConstructor<DastBaseMethod>::create("QUADTREE"));
  // A method of another class has no matching settings and is refused with -1, unlike the lost
  // dictionary above.
  EXPECT_EQ(third.method->reconfigure(other.get()), -1);
}

// Answers of a method, by query and call, in a comparable form.
std::vector<Found> answers(DastBaseMethod& m, const std::vector<std::string>& queries) {
  // Results are stored by position, query after query with five calls each, so two vectors can be
  // compared only if they were made from the same list of queries.
  std::vector<Found> out;
  for (const auto& q : queries)
    for (DastOptions::Call call : {DastOptions::EXACT, DastOptions::APPROX, DastOptions::COMPLETE,
                                   DastOptions::DETECT, DastOptions::DETECT5})
      out.push_back(method_test::lookup(m, q.c_str(), call));
  return out;
}

// Both spaces are saved with a dictionary and options other than the defaults, and the copy must
// agree in answers, bytes, options and shown texts for each way of reading.
TEST(DimeColorMethod, SavedAndReadInEveryMode) {
  const std::string file = dictionary("ff0000\tred\n00ff00\tgreen\n");
  std::mt19937 rng(3);
  std::vector<Line> lines;
  std::vector<std::string> queries = {"red", "green", "#808080", "nope"};
  for (uint32_t r = 1; r <= 400; ++r) {
    char text[16];
    std::snprintf(text, sizeof text, "#%06x", static_cast<unsigned>(rng() & 0xFFFFFF));
    // Every fiftieth record uses a dictionary name, which makes records 50 and 400 below cases of
    // a shared colour.
    lines.push_back({r % 50 == 0 ? "red" : text, r});
    // Ten of the random colours become queries. At 200 and 400 the record itself holds red, so
    // these two queries were drawn but not stored, and they test colours that may have no exact
    // match.
    if (r % 40 == 0) queries.push_back(text);
  }
  for (const char* space : {"-internal_cs 1", "-internal_cs 2"}) {
    const std::string options = std::string(space) + " -filename " + file;
    auto b = method_test::build("color", options.c_str(),
                                "-min_value 100 -lum_weight 80 -half_approx 40", lines);
    ASSERT_GT(b.made, 0);
    const std::vector<Found> expected = answers(*b.method, queries);
    for (method_test::Mode mode :
         {method_test::kBuffer, method_test::kFile, method_test::kMapped}) {
      method_test::Loaded again = method_test::round_trip(*b.method, mode);
      ASSERT_EQ(again.rc, 0) << mode;
      EXPECT_EQ(answers(*again.method, queries), expected) << mode;
      EXPECT_EQ(method_test::saved(*again.method), method_test::saved(*b.method)) << mode;
      EXPECT_EQ(as_color(again.method.get())->recall_options(),
                as_color(b.method.get())->recall_options());
      AceAttach arena;
      for (uint32_t r : {1u, 50u, 400u})
        EXPECT_STREQ(again.method->show(r, &arena), b.method->show(r, &arena));
    }
  }
}

// Each shortened block must fail and leave a method that saves like a new one, however much had
// been read before the end was reached.
TEST(DimeColorMethod, FailedReadsLeaveAnEmptyMethod) {
  QuietReporter quiet;
  auto b = method_test::build("color", ("-filename " + dictionary("ff0000\tred\n")).c_str(),
                              nullptr, method_test::numbered({"#ff0000", "red", "#123456"}));
  const std::vector<uint8_t> bytes = method_test::saved(*b.method);
  const std::vector<uint8_t> empty = method_test::saved(DimeColorMethod());
  // The cut begins at 4 so that the magic can still be read. The step grows with the position, 4,
  // 5, 6, 7, 8, 10, 12 and so on, which tests the small header densely and the longer data with
  // fewer reads.
  for (size_t cut = 4; cut < bytes.size(); cut += 1 + cut / 8) {
    AceFile file;
    EXPECT_SETUP(file.init_read(bytes.data(), static_cast<int64_t>(cut)));
    file.get_int();  // the magic
    DimeColorMethod m;
    // Sets a space other than the initial one, so that a read that failed without clearing the
    // method would show in the saved bytes.
    EXPECT_SETUP(m.configure_build_options("-internal_cs 1", nullptr));
    EXPECT_EQ(m.read(&file), -1) << cut;
    EXPECT_EQ(method_test::saved(m), empty) << cut;
  }
  // Unknown flag bits.
  std::vector<uint8_t> odd = bytes;
  // Byte 4 is the first one behind the four bytes of the magic, where the flags begin. An unknown
  // bit there must stop the read although the rest of the block is intact.
  odd[4] |= 0x10;
  AceFile file;
  EXPECT_SETUP(file.init_read(odd.data(), static_cast<int64_t>(odd.size())));
  file.get_int();
  DimeColorMethod m;
  EXPECT_EQ(m.read(&file), -1);
}

// Checks the whole path from a text file through a built and loaded base to the field's scan, with
// a brute force over the same colours as the reference.
TEST(DimeColorMethod, EndToEndInABuiltBase) {
  std::mt19937 rng(42);
  std::ostringstream tsv;
  std::vector<std::string> colors;
  for (int r = 0; r < 300; ++r) {
    char text[16];
    // Red and green stay between 100 and 159, close to the values in the queries, so that enough
    // colours are near for the default minimum quality. Every 29th record gets a text that is no
    // colour.
    std::snprintf(text, sizeof text, "#%02x%02x%02x", static_cast<unsigned>(100 + rng() % 60),
                  static_cast<unsigned>(100 + rng() % 60), static_cast<unsigned>(rng() % 256));
    colors.push_back(r % 29 == 0 ? "unknown" : text);
    tsv << r << "\t" << colors.back() << "\n";
  }
  built_base::FieldSpec id;
  id.name = "ID";
  built_base::FieldSpec color;
  color.name = "COLOR";
  color.method = "COLOR";
  color.build_options = "-internal_cs 2";
  built_base::Built b = built_base::build(tsv.str(), {id, color});
  ASSERT_EQ(b.rc, 0);
  const DastBaseFieldRecall* field = b.loaded->get_field(1);
  ASSERT_NE(field, nullptr);
  const auto* base_field = dynamic_cast<const DastBaseField*>(field);
  ASSERT_NE(base_field, nullptr);
  const DimeColorRecallOptions opts;
  for (const char* query : {"#808080", "#7f8a90", "^200,30,50", "#a0a0a0"}) {
    std::unique_ptr<TeraScanGraph> graph(
        base_field->full_scan_resolve(DastOptions::APPROX, query, nullptr, 0, 0, nullptr));
    ASSERT_NE(graph.get(), nullptr) << query;
    const TeraResult* result = method_test::result_of(graph.get());
    ASSERT_NE(result, nullptr);
    std::map<uint32_t, int> got;
    for (auto it = result->begin(); it != result->end(); ++it) {
      const uint32_t* ids = nullptr;
      const int n = it->get(&ids);
      // A candidate stands for one colour, so its quality is given to each of the records listed
      // under it.
      for (int i = 0; i < n; ++i) got[ids[i]] = it.group().qual;
    }
    // The brute force over the data file: record r + 1 is line r.
    const uint32_t q = DimeColor::res_colorname(query, nullptr, 2).word;
    std::map<uint32_t, int> expected;
    for (size_t r = 0; r < colors.size(); ++r) {
      uint32_t w;
      try {
        w = DimeColor::res_colorname(colors[r].c_str(), nullptr, 2).word;
      } catch (const AceException&) {
        // A text that is no colour raises an exception here and is skipped, just as the base is
        // expected to hold no colour for that record.
        continue;
      }
      // Uses the default options because the field was configured without any: half distance 32
      // gives the divisor 1477, and the luminance weight 60 is passed as 0.6.
      const int quality = DimeColorTree::quality(w, q, DimeColor::divisor(opts.half_approx),
                                                 opts.hitcircle_approx, opts.lum_weight / 100.0);
      if (quality >= result->min_value) expected[static_cast<uint32_t>(r + 1)] = quality;
    }
    // Two empty maps would also be equal, so the reference has to contain something for the next
    // comparison to mean anything.
    EXPECT_FALSE(expected.empty()) << query;
    EXPECT_EQ(got, expected) << query;
  }
}

}  // namespace

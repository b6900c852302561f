/*
 * Checks the REGEXP and CATEGORY methods through the common method interface: a method is created
 * by name, eval turns call mode and query text into a query object, and that object's compare and
 * display judge one candidate at a time. Neither method keeps strings, so the tests go through
 * eval and not through an index. Settings reach a query when it is made, so a test configures the
 * method first and then asks for the query. The later tests cover the match limits, copying
 * settings between methods, and the saved blocks, whole and damaged.
 */
#include "kernel/dime/text/dime_regexp_method.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_file.h"
#include "kernel/ace/ace_magic.h"
#include "kernel/ace/ace_option.h"
#include "kernel/ace/ace_tracer.h"
#include "kernel/dast/field/dast_field.h"
#include "kernel/dime/text/dime_regexp_query.h"
#include "testing/capture_reporter.h"
#include "testing/method_driver.h"
#include "testing/quiet_reporter.h"
#include "testing/succeeded.h"
#include "testing/temp_dir.h"

namespace {

using C = DastOptions;

// The caller owns the new method. Names are found regardless of case: the tests use both
// "Category" and "category".
std::unique_ptr<DastBaseMethod> make_method(const char* name) {
  return std::unique_ptr<DastBaseMethod>(MagicConstructor<DastBaseMethod>::create(name));
}

// Score and display of one candidate under a fresh query of `method`.
struct Scored {
  int quality;
  std::string shown;  // "<null>" for null
};

// Builds a new query per candidate, so table rows cannot influence one another. Quality -1 marks a
// missing query, which makes a test fail on the comparison and not crash. The shown text may live
// in the arena, so it is copied into the result before the arena goes. "<null>" keeps a null
// display apart from an empty one.
Scored score(DastBaseMethod& method, C::Call call, const char* query, const char* candidate) {
  TeraQueryRef q = method.eval(call, query, nullptr);
  if (!q) return {-1, "<no query>"};
  AceAttach arena;
  const char* shown = q->display(candidate, &arena);
  return {q->compare(candidate), shown ? shown : "<null>"};
}

TEST(DimeRegexpMethod, RegisteredByNameAndMagic) {
  EXPECT_EQ(DimeRegexpMethod_init(), 1);
  EXPECT_EQ(DimeCategoryMethod_init(), 1);
  auto regexp = make_method("regexp");
  auto category = make_method("Category");
  ASSERT_NE(dynamic_cast<DimeRegexpMethod*>(regexp.get()), nullptr);
  ASSERT_NE(dynamic_cast<DimeCategoryMethod*>(category.get()), nullptr);
  std::unique_ptr<DastBaseMethod> by_magic(
      MagicConstructor<DastBaseMethod>::produce(static_cast<uint32_t>(magic_number("REXM"))));
  EXPECT_NE(dynamic_cast<DimeRegexpMethod*>(by_magic.get()), nullptr);
  by_magic.reset(
      MagicConstructor<DastBaseMethod>::produce(static_cast<uint32_t>(magic_number("CATM"))));
  EXPECT_NE(dynamic_cast<DimeCategoryMethod*>(by_magic.get()), nullptr);
  // Neither is a detector; only REGEXP has recall options.
  std::unique_ptr<DastDetectorInterface> det(
      MagicConstructor<DastDetectorInterface>::create("CATEGORY"));
  EXPECT_EQ(det, nullptr);
  EXPECT_NE(dast_recall_options_parser("regexp", nullptr), nullptr);
  EXPECT_EQ(dast_recall_options_parser("category", nullptr), nullptr);
  EXPECT_STREQ(regexp->get_name(), "REGEXP");
  EXPECT_STREQ(category->get_name(), "CATEGORY");
}

TEST(DimeRegexpMethod, AnchoringByCallMode) {
  struct Case {
    C::Call call;
    const char* pattern;
    const char* anchored;
    const char* matches;
    const char* misses;
  };
  // The expected texts follow from dropping one ^ and one $ where present, then adding those the
  // mode needs: both for EXACT, ^ for COMPLETE, $ for DETECT, none for APPROX and DETECT3. For
  // "^^a$$" in EXACT that leaves "^a$" in between and ends at "^^a$$" again.
  const Case cases[] = {
      {C::APPROX, "^abc$", "abc", "xabcx", "abx"},
      {C::EXACT, "^abc$", "^abc$", "abc", "abcd"},
      {C::EXACT, "abc", "^abc$", "abc", "xabc"},
      {C::COMPLETE, "^abc", "^abc", "abcdef", "xabc"},
      {C::DETECT, "abc$", "abc$", "xxabc", "abcx"},
      {C::DETECT3, "^abc$", "abc", "zabcz", "ab"},
      {C::EXACT, "", "^$", "", "a"},
      {C::APPROX, "^", "", "anything", nullptr},
      {C::EXACT, "^^a$$", "^^a$$", "a", "^a$"},  // only one of each is dropped
  };
  auto method = make_method("regexp");
  for (const auto& c : cases) {
    EXPECT_EQ(RegexpQuery::anchor(c.call, c.pattern), c.anchored) << c.pattern;
    EXPECT_EQ(score(*method, c.call, c.pattern, c.matches).quality, 255)
        << c.pattern << " on " << c.matches;
    // The pattern that ends up empty matches any candidate, so that row has no miss to test.
    if (c.misses)
      EXPECT_EQ(score(*method, c.call, c.pattern, c.misses).quality, 0)
          << c.pattern << " on " << c.misses;
  }
}

TEST(DimeRegexpMethod, IgnoreCaseAndUtf8) {
  auto method = make_method("regexp");
  EXPECT_EQ(score(*method, C::EXACT, "abc", "ABC").quality, 0);
  ASSERT_EQ(method->configure_recall_options("-ignore_case"), 0);
  EXPECT_EQ(score(*method, C::EXACT, "abc", "ABC").quality, 255);
  // A new parse resets the flag.
  ASSERT_EQ(method->configure_recall_options(""), 0);
  EXPECT_EQ(score(*method, C::EXACT, "abc", "ABC").quality, 0);
  QuietReporter quiet;
  EXPECT_EQ(method->configure_recall_options("-no_such_option"), -1);
  // One character in UTF-8 mode, which the build configuration turns on.
  const char* umlaut = "\xC3\xA4";
  // Without UTF-8 mode "." takes one byte, and EXACT anchors both ends, so the two bytes of the
  // character do not fit.
  EXPECT_EQ(score(*method, C::EXACT, ".", umlaut).quality, 0);
  // Even an empty option string switches the mode on, and the query made after it sees the change.
  ASSERT_EQ(method->configure_build_options("", nullptr), 0);
  EXPECT_EQ(static_cast<DimeRegexpMethod&>(*method).compile_options(), 0x800);
  EXPECT_EQ(score(*method, C::EXACT, ".", umlaut).quality, 255);
}

TEST(DimeRegexpMethod, DisplayJoinsMatchAndGroups) {
  auto method = make_method("regexp");
  struct Case {
    C::Call call;
    const char* pattern;
    const char* candidate;
    int quality;
    const char* shown;
  };
  // Kept in a named string because the table below stores only its pointer.
  const std::string eleven_groups = "(a)(a)(a)(a)(a)(a)(a)(a)(a)(a)(a)";
  // The whole match comes first and the groups follow, joined by "&". A group that took no part
  // leaves an empty place: "(x)|(b)" on "ab" gives "b", nothing, "b". A plain miss shows null,
  // unlike a match without parts, which shows an empty string.
  const Case cases[] = {
      {C::APPROX, "(a)(b)", "xab", 255, "ab&a&b"},
      {C::APPROX, "b+", "abbc", 255, "bb"},
      {C::EXACT, "(a)(b)", "xab", 0, "<null>"},
      {C::APPROX, "(x)|(b)", "ab", 255, "b&&b"},
      // More groups than the pairs hold: a match without parts.
      {C::APPROX, eleven_groups.c_str(), "aaaaaaaaaaa", 255, ""},
      // An expression that does not compile matches nothing and shows candidates unchanged.
      {C::APPROX, "ab(", "ab(", 0, "ab("},
      {C::EXACT, "[", "x", 0, "x"},
      {C::APPROX, nullptr, "x", 0, "x"},  // no query matches nothing
  };
  for (const auto& c : cases) {
    const Scored s = score(*method, c.call, c.pattern, c.candidate);
    // Streaming a null char pointer is undefined, so the row without a query needs a printable
    // name.
    const char* named = c.pattern ? c.pattern : "<null>";
    EXPECT_EQ(s.quality, c.quality) << named;
    EXPECT_EQ(s.shown, c.shown) << named;
  }
}

TEST(DimeRegexpMethod, PathologicalQueryEndsAtTheLimit) {
  // Takes the place of the default reporter, where the line about the limit is written, so it has
  // to exist before the query runs.
  CaptureDefault rep;
  auto method = make_method("regexp");
  // A run of 64 a's can be divided among the nested repeats in exponentially many ways, and the
  // final "b" keeps $ from holding after any of them. A backtracking matcher would try them all.
  const std::string candidate = std::string(64, 'a') + "b";
  TeraQueryRef q = method->eval(C::DETECT, "(a+)+$", nullptr);
  // The step limit ends each call (an unlimited match would not end in a test run); the
  // answers and the line below show it, not the time taken.
  EXPECT_EQ(q->compare(candidate.c_str()), 0);
  // Asked twice so that the line count below can tell one report per query from one per compare.
  EXPECT_EQ(q->compare(candidate.c_str()), 0);
  AceAttach arena;
  try {
    // compare turns the reached limit into quality 0, but display has no such value to return and
    // throws.
    q->display(candidate.c_str(), &arena);
    ADD_FAILURE() << "no exception";
  } catch (const AceException& e) {
    EXPECT_STREQ(e.cond, RegexpQuery::kExecutionError);
    AceAttach text;
    const std::string what = e.what(&text);
    EXPECT_NE(what.find("Code -8 in '(a+)+$' when comparing to aaaa"), std::string::npos) << what;
  }
  // One line per query, not one per candidate.
  int lines = 0;
  for (const auto& l : rep.lines)
    if (l.text.find("stopped on") != std::string::npos) ++lines;
  EXPECT_EQ(lines, 1) << rep.all();
  EXPECT_NE(rep.all().find("match limit reached"), std::string::npos) << rep.all();
}

// A query scores every candidate under the limits in force when it was made: a limit tuned
// while its recall runs changes the next query only.
TEST(DimeRegexpMethod, AQueryKeepsTheLimitsItStartedWith) {
  // Sets a tracer level for one scope and puts it to 0 at the end, also when an ASSERT leaves the
  // test early. It goes back to 0, not to an earlier level, and keeps the name as a plain pointer,
  // so the name should be a literal.
  struct Tuned {
    Tuned(const char* name, int32_t level) : name(name) { AceTracer::set(name, level); }
    ~Tuned() { AceTracer::set(name, 0); }
    const char* name;
  };
  CaptureDefault rep;
  auto method = make_method("regexp");
  // The pattern "(a|b)*c" goes round its loop once per "a", 200 times here. That fits the usual
  // limit but not the limit of 50 set below.
  const std::string candidate = std::string(200, 'a') + "c";
  // The interpreted form counts its steps exactly.
  Tuned interpreted("REGEX_NO_JIT", 1);
  TeraQueryRef started = method->eval(C::EXACT, "(a|b)*c", nullptr);
  ASSERT_TRUE(started);
  EXPECT_EQ(started->compare(candidate.c_str()), 255);
  Tuned small("REGEX_MATCH_LIMIT", 50);
  // The limit is already 50 here, yet the earlier query still matches because it holds the limits
  // it was made with.
  EXPECT_EQ(started->compare(candidate.c_str()), 255);
  AceAttach arena;
  // A repeated group keeps its last pass, so the whole candidate is followed by a single "a".
  EXPECT_STREQ(started->display(candidate.c_str(), &arena), (candidate + "&a").c_str());
  TeraQueryRef later = method->eval(C::EXACT, "(a|b)*c", nullptr);
  EXPECT_EQ(later->compare(candidate.c_str()), 0);
}

TEST(DimeRegexpMethod, KeepsNoStringsSoTheFieldRefusesInField) {
  auto method = make_method("regexp");
  // The cast picks the overload that takes a reader. The result -2 says that there is nothing to
  // make, so the missing reader does no harm.
  EXPECT_EQ(method->make(static_cast<TeraReader*>(nullptr), 0, nullptr, "f"), -2);
  EXPECT_EQ(method->lookup("abc", C::APPROX, nullptr).get(), nullptr);
  EXPECT_EQ(method->get_map(), nullptr);
  EXPECT_EQ(method->get_num_items(), -1);
  for (const char* name : {"regexp", "category"}) {
    TempDir dir;
    DastBaseField field;
    EXPECT_SETUP(field.set_name("code"));
    // release() hands the method over to the field.
    EXPECT_SETUP(field.reconfigure(make_method(name).release()));
    // Without the storage flag the field passes the method's -2 on. With IN_INDEX_STORAGE it
    // depends on strings the method does not keep, so the same call throws and the report names
    // the field.
    EXPECT_EQ(field.make_method(dir.path().c_str(), 0, nullptr), -2) << name;
    CaptureReporter rep;
    EXPECT_THROW((void)field.make_method(dir.path().c_str(), IN_INDEX_STORAGE, &rep), AceException)
        << name;
    EXPECT_NE(rep.all().find("Cannot make 'code'. So IN_FIELD flag cannot be used"),
              std::string::npos);
  }
}

TEST(DimeRegexpMethod, ReconfigureTakesOnlyItsOwnClass) {
  auto a = make_method("regexp");
  auto b = make_method("regexp");
  ASSERT_EQ(b->configure_build_options("", nullptr), 0);
  ASSERT_EQ(b->configure_recall_options("-ignore_case"), 0);
  // Both halves of the configuration must come across: the compile options from the build side and
  // ignore_case from the recall side.
  ASSERT_EQ(a->reconfigure(b.get()), 0);
  auto& ra = static_cast<DimeRegexpMethod&>(*a);
  EXPECT_EQ(ra.compile_options(), 0x800);
  EXPECT_TRUE(ra.recall_options().ignore_case);
  QuietReporter quiet;
  auto category = make_method("category");
  // REGEXP refuses a method of another class, having no settings to take from it. CATEGORY accepts
  // a REGEXP method and returns 0.
  EXPECT_EQ(a->reconfigure(category.get()), -1);
  EXPECT_EQ(category->reconfigure(a.get()), 0);
}

TEST(DimeRegexpMethod, BlocksRoundTrip) {
  auto method = make_method("regexp");
  ASSERT_EQ(method->configure_build_options("", nullptr), 0);
  ASSERT_EQ(method->configure_recall_options("-ignore_case"), 0);
  for (auto mode : {method_test::kBuffer, method_test::kFile, method_test::kMapped}) {
    method_test::Loaded l = method_test::round_trip(*method, mode);
    ASSERT_EQ(l.rc, 0) << mode;
    auto* read = dynamic_cast<DimeRegexpMethod*>(l.method.get());
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->compile_options(), 0x800);
    EXPECT_TRUE(read->recall_options().ignore_case);
    // All bytes must be consumed, since a block read short would leave whatever follows it in a
    // file out of step.
    EXPECT_TRUE(l.file->is_fully_read());
    // The flag must also act: "abc" finds "ABC" only if the loaded method compiles with it.
    EXPECT_EQ(score(*read, C::EXACT, "abc", "ABC").quality, 255);
  }
  auto category = make_method("category");
  method_test::Loaded l = method_test::round_trip(*category, method_test::kMapped);
  ASSERT_EQ(l.rc, 0);
  EXPECT_NE(dynamic_cast<DimeCategoryMethod*>(l.method.get()), nullptr);
  EXPECT_TRUE(l.file->is_fully_read());
}

TEST(DimeRegexpMethod, DamagedBlocksAreRefused) {
  auto method = make_method("regexp");
  ASSERT_EQ(method->configure_build_options("", nullptr), 0);
  ASSERT_EQ(method->configure_recall_options("-ignore_case"), 0);
  const std::vector<uint8_t> intact = method_test::saved(*method);
  // magic, reserved, options, RXROP tag, flag
  ASSERT_EQ(intact.size(), 4u + 4 + 4 + 4 + 1);
  // Position 0 means that no byte is changed, so the first byte of the magic cannot be damaged
  // through this table.
  struct Damage {
    const char* what;
    size_t at;
    uint8_t value;
    size_t cut;  // bytes kept; 0 for all
  };
  // A cut at 10 ends two bytes into the options. A cut at 16 keeps everything but the flag, so the
  // failure comes at the last step, after the options were already read.
  const Damage damages[] = {
      {"intact", 0, 0, 0},
      {"compile options outside caseless and UTF-8", 8, 0x04, 0},
      {"another tag", 12, 'X', 0},
      {"flag byte 2", 16, 2, 0},
      {"cut in the options", 0, 0, 10},
      {"cut before the flag", 0, 0, 16},
  };
  QuietReporter quiet;
  for (const auto& d : damages) {
    std::vector<uint8_t> bytes = intact;
    if (d.cut) bytes.resize(d.cut);
    if (d.at) bytes[d.at] = d.value;
    AceFile file;
    EXPECT_SETUP(file.init_read(bytes.data(), static_cast<int64_t>(bytes.size())));
    // The magic is taken off first, because read starts behind it.
    file.get_large();
    DimeRegexpMethod read;
    // Switched on beforehand so that the check after a failed read proves a reset, and not just a
    // flag that was never set.
    ASSERT_EQ(read.configure_recall_options("-ignore_case"), 0);
    const int rc = read.read(&file);
    if (std::string(d.what) == "intact") {
      EXPECT_EQ(rc, 0);
      continue;
    }
    EXPECT_EQ(rc, -1) << d.what;
    // As after construction.
    EXPECT_EQ(read.compile_options(), 0) << d.what;
    EXPECT_FALSE(read.recall_options().ignore_case) << d.what;
  }
}

TEST(DimeCategoryMethod, TestsByCallMode) {
  auto method = make_method("category");
  struct Case {
    C::Call call;
    const char* query;
    const char* candidate;
    int quality;
    const char* shown;
  };
  // COMPLETE wants the query as a prefix of the candidate, DETECT the candidate as a prefix of the
  // query, and APPROX accepts either. The display is the part both share: "abc" against "abcd"
  // shows "abc". A failed test shows an empty string. In "abc<d<<<x" a "<" takes back one
  // character: "abc" less one plus "d" is "abd", and that less three plus "x" is "x".
  const Case cases[] = {
      {C::EXACT, "abc", "abc", 255, "abc"},
      {C::EXACT, "abc", "abcd", 0, ""},
      {C::EXACT, "abc", "ab", 0, ""},
      {C::COMPLETE, "abc", "abcdef", 255, "abc"},
      {C::COMPLETE, "abc", "ab", 0, ""},
      {C::DETECT, "abcdef", "abc", 255, "abc"},
      {C::DETECT, "abcdef", "abx", 0, ""},
      {C::APPROX, "abc", "ab", 255, "ab"},
      {C::APPROX, "abc", "abcd", 255, "abc"},
      {C::APPROX, "abc", "xbc", 0, ""},
      // Alternatives: "abc<d<<<x" holds abc, abd and x.
      {C::EXACT, "abc<d<<<x", "abd", 255, "abd"},
      {C::EXACT, "abc<d<<<x", "x", 255, "x"},
      {C::EXACT, "abc<d<<<x", "abe", 0, ""},
      // "?" stands for any one character.
      {C::EXACT, "a?c", "abc", 255, "abc"},
      {C::COMPLETE, "a?", "azzz", 255, "az"},
      // Modes without a test match nothing and show the candidate.
      {C::FS_DETECT, "abc", "abc", 0, "abc"},
      {C::DETECT5, "abc", "abc", 0, "abc"},
      {C::EMPTY, "abc", "abc", 0, "abc"},
  };
  for (const auto& c : cases) {
    const Scored s = score(*method, c.call, c.query, c.candidate);
    EXPECT_EQ(s.quality, c.quality) << c.query << " / " << c.candidate << " in " << c.call;
    EXPECT_EQ(s.shown, c.shown) << c.query << " / " << c.candidate << " in " << c.call;
  }
}

TEST(DimeCategoryMethod, DetectZeroAndOneAreCaselessExpressions) {
  auto method = make_method("category");
  const char* umlaut = "\xC3\xA4";
  struct Case {
    C::Call call;
    const char* query;
    const char* candidate;
    int quality;
  };
  // The two modes become regular expressions without anchors, DETECT0 over bytes and DETECT1 over
  // characters, with no build configuration needed. That is why "a.b" fails on the umlaut in
  // DETECT0 while "a..b" fits. The literals are split before "b" because a hexadecimal escape runs
  // on as long as hexadecimal digits follow, and "b" is one.
  const Case cases[] = {
      {C::DETECT0, "^A.C$", "xabcx", 255},  // unanchored, caseless
      {C::DETECT1, "a.c", "XABCD", 255},
      {C::DETECT0, "^x$", "abc", 0},
      {C::DETECT0, "^.$", umlaut, 255},  // ".": one of the two bytes
      {C::DETECT1, "^a.b$",
       "a\xC3\xA4"
       "b",
       255},  // one character in UTF-8 mode
      {C::DETECT0, "a.b",
       "a\xC3\xA4"
       "b",
       0},  // two bytes are not one "."
      {C::DETECT0, "a..b",
       "a\xC3\xA4"
       "b",
       255},
      {C::DETECT1, "a.b",
       "a\xC3\xA4"
       "b",
       255},
  };
  for (const auto& c : cases)
    EXPECT_EQ(score(*method, c.call, c.query, c.candidate).quality, c.quality)
        << c.query << " on " << c.candidate;
  TeraQueryRef q = method->eval(C::DETECT1, "abc", nullptr);
  auto* rq = dynamic_cast<RegexpQuery*>(q.get());
  ASSERT_NE(rq, nullptr);
  // The value is the 0x800 of UTF-8 mode together with the bit for caseless matching.
  EXPECT_EQ(rq->compile_options(), 0x801);
  EXPECT_EQ(rq->expression(), "abc");
}

}  // namespace

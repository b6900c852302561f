/*
 * Checks how call mode names, tokens and alias display names turn into numbers and back, how the
 * table of ten edit-detect rows is set and read, and where a multi-line comment ends. The table is
 * shared by the tests: setters change it, get_edit_detect_row reads it back, and
 * adjust_edit_detect_options copies a row to a caller. Each test that changes it therefore holds a
 * RestoreTable, since InitialTable expects the start values whatever ran before it.
 */
#include "kernel/dast/frame/dast_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_input.h"
#include "kernel/tera/score/tera_eval.h"
#include "testing/capture_reporter.h"
#include "testing/succeeded.h"

TEST(DastOptions, CallModesOfNamesAndShortForms) {
  struct Case {
    const char* text;
    int call;
  };
  // A name is taken all in lower or all in upper case, but not mixed. The digit after "detect" is
  // added to 6, so "detect7" gives 13, and only the first digit counts: "DETECT10" gives 7, the
  // same as detect1. A lone digit works the same way, "9" giving 6 + 9 = 15.
  const Case cases[] = {{"detect", 5},
                        {"DETECT", 5},
                        {"detect7", 13},
                        {"DETECT10", 7},
                        {"detect0x", 6},
                        {"Detect", -1},
                        {"detectx", -1},
                        {"!", 2},
                        {"!!", -1},
                        {"#", -1},
                        {"-", 0},
                        {"*", 17},
                        {"9", 15},
                        {"null", 0},
                        {"NULL", 0},
                        {"Null", -1},
                        {"empty", 0},
                        {"ARRAYOP", 1},
                        {"exact", 2},
                        {"COMPLETE", 3},
                        {"approx", 4},
                        {"fs_detect", 16},
                        {"FS_COMPLETE", 17},
                        {"noop", -1},
                        {"NONE", -1},
                        {"", -1},
                        {nullptr, -1},
                        {"exacT", -1},
                        {"x", -1}};
  for (const Case& c : cases) {
    EXPECT_EQ(DastOptions::get_call_mode(c.text), c.call) << (c.text ? c.text : "(null)");
    // Every name that makes a call is taken, and so are the two of no call.
    const bool no_call = c.text && (std::string(c.text) == "noop" || std::string(c.text) == "NONE");
    // get_call_mode gives -1 both for an unknown name and for "noop" or "NONE", so its result
    // alone cannot tell a refused name from a valid request for no call. is_call_mode makes that
    // difference.
    EXPECT_EQ(DastOptions::is_call_mode(c.text), c.call >= 0 || no_call)
        << (c.text ? c.text : "(null)");
    int call = -2;
    EXPECT_EQ(DastOptions::read_call_mode(c.text, &call), c.call >= 0 || no_call);
  }
}

TEST(DastOptions, TokensNamesAndTheirRoundTrip) {
  // The place of a character in modeCode is its call number, and a zero character ends the list.
  // Reordering the characters would change what each token means.
  for (int i = 0; DastOptions::modeCode[i]; ++i)
    EXPECT_EQ(DastOptions::get_call_from_token(DastOptions::modeCode[i]), i);
  // The token '#' stands for call 1 here, although get_call_mode refuses the string "#".
  EXPECT_EQ(DastOptions::get_call_from_token('#'), 1);
  EXPECT_EQ(DastOptions::get_call_from_token('x'), -1);
  EXPECT_EQ(DastOptions::get_call_from_token('\0'), -1);

  for (int call = 0; call < DastOptions::kNumCalls; ++call)
    EXPECT_EQ(DastOptions::get_call_mode(DastOptions::get_call_string(call)), call) << call;
  // The value -1 has a name of its own, "noop", while numbers outside -1 to 17 have none and give
  // null.
  EXPECT_STREQ(DastOptions::get_call_string(-1), "noop");
  EXPECT_EQ(DastOptions::get_call_string(18), nullptr);
  EXPECT_EQ(DastOptions::get_call_string(-2), nullptr);

  AceAttach arena;
  const char** names = nullptr;
  // The 19 names are "noop" followed by the 18 calls 0 to 17, so a call's name stands at its
  // number plus one.
  ASSERT_EQ(DastOptions::get_available_modes(&names, &arena), 19);
  const std::vector<std::string> expected = {
      "noop",    "empty",   "arrayop", "exact",     "complete",   "approx",  "detect",
      "detect0", "detect1", "detect2", "detect3",   "detect4",    "detect5", "detect6",
      "detect7", "detect8", "detect9", "fs_detect", "fs_complete"};
  EXPECT_EQ(std::vector<std::string>(names, names + 19), expected);
  // The listed names are the same, joined for a refusal, with or without "noop".
  std::string joined;
  for (const std::string& name : expected) joined += (joined.empty() ? "" : ", ") + name;
  EXPECT_EQ(DastOptions::call_mode_names(true), joined);
  // Leaving out "noop" also drops the separator after it, so the expected text starts at "empty".
  EXPECT_EQ(DastOptions::call_mode_names(false), joined.substr(std::string("noop, ").size()));
}

TEST(DastOptions, AliasDisplayNamesBothWays) {
  const char* names[] = {"ALL", "FIRST", "BEST", "NONE", "EVERYTHING", "HIT"};
  // Values start at 1, which leaves 0 free as the answer for an unknown or null name.
  for (int v = 1; v <= 6; ++v) {
    EXPECT_STREQ(DastOptions::get_alias_display_string(v), names[v - 1]);
    EXPECT_EQ(DastOptions::get_alias_display(names[v - 1]), v);
  }
  // Case is ignored here, even when mixed as in "Hit", unlike in the call mode names.
  EXPECT_EQ(DastOptions::get_alias_display("all"), 1);
  EXPECT_EQ(DastOptions::get_alias_display("Hit"), 6);
  EXPECT_EQ(DastOptions::get_alias_display("some"), 0);
  EXPECT_EQ(DastOptions::get_alias_display(nullptr), 0);
  EXPECT_EQ(DastOptions::get_alias_display_string(0), nullptr);
  EXPECT_EQ(DastOptions::get_alias_display_string(7), nullptr);
  EXPECT_EQ(static_cast<int>(AliasDisplay::EVERYTHING), 5);
}

namespace {

using Row = std::vector<int>;

// Reads a row as seven numbers in the order mode, model, min, dist, cands, transpose, phonetics.
// RestoreTable and the expected rows rely on this order. The level must be 0 to 9, as otherwise
// the read is refused and the check fails.
Row row(int level) {
  int values[7];
  EXPECT_EQ(get_edit_detect_row(level, values), 0);
  return Row(values, values + 7);
}

// Puts the first table back after a test that changes it.
struct RestoreTable {
  // The rows are saved on construction, so the object has to be declared before the first setter
  // call of a test.
  RestoreTable() {
    for (int level = 0; level < 10; ++level) saved.push_back(row(level));
  }
  // Runs on every way out of the test, including an early return from a failed ASSERT. Mode and
  // model go back together, the other five fields one by one.
  ~RestoreTable() {
    for (int level = 0; level < 10; ++level) {
      const Row& r = saved[level];
      EXPECT_SETUP(set_edit_detect_algorithm_enum(level, r[0], r[1]));
      EXPECT_SETUP(set_edit_detect_min(level, r[2]));
      set_edit_detect_dist(level, r[3]);
      set_edit_detect_cands(level, r[4]);
      set_edit_detect_option_transpose(level, r[5]);
      set_edit_detect_option_phonetics(level, r[6]);
    }
  }
  std::vector<Row> saved;
};

std::vector<Row> table() {
  std::vector<Row> out;
  for (int level = 0; level < 10; ++level) out.push_back(row(level));
  return out;
}

}  // namespace

TEST(DastEditDetect, InitialTable) {
  using E = TeraEval;
  // A -1 in min, dist or cands means that the row sets nothing there, and
  // adjust_edit_detect_options then leaves the caller's value alone. The two switches at the end
  // start as 1.
  const std::vector<Row> expected = {
      {E::SEQ, E::MAXIMUM, -1, -1, -1, 1, 1},  {E::BLOCK, E::PARTIAL, -1, -1, -1, 1, 1},
      {E::MID, E::PARTIAL, -1, -1, -1, 1, 1},  {E::EXTEND, E::LONG, -1, -1, -1, 1, 1},
      {E::CLOSE, E::LONG, -1, -1, -1, 1, 1},   {E::FACTOR, E::SHORT, -1, -1, -1, 1, 1},
      {E::SUFFIX, E::SHORT, -1, -1, -1, 1, 1}, {E::POSITION, E::MAXIMUM, -1, -1, -1, 1, 1},
      {E::SUBSET, E::QUERY, -1, -1, -1, 1, 1}, {E::SUPERSET, E::ENTRY, -1, -1, -1, 1, 1}};
  EXPECT_EQ(table(), expected);
  int values[7];
  EXPECT_EQ(get_edit_detect_row(10, values), -1);
}

// Refused settings leave the whole table as it was.
TEST(DastEditDetect, SettersRefuseBadLevelsAndValues) {
  RestoreTable restore;
  const std::vector<Row> before = table();
  struct Refused {
    const char* what;
    int rc;
  };
  // The setters run while this array is being filled, not in the loop below, so the one table
  // comparison afterwards covers all of them. The case with an unknown algorithm and a known model
  // shows that the good name is not applied when the other is refused.
  const Refused refused[] = {
      {"min 256", set_edit_detect_min(3, 256)},
      {"min level 10", set_edit_detect_min(10, 5)},
      {"dist 256", set_edit_detect_dist(3, 256)},
      {"dist level -1", set_edit_detect_dist(-1, 5)},
      {"cands level 10", set_edit_detect_cands(10, 5)},
      {"transpose level 10", set_edit_detect_option_transpose(10, 0)},
      {"phonetics level 10", set_edit_detect_option_phonetics(10, 0)},
      {"enum level 10", set_edit_detect_algorithm_enum(10, TeraEval::SEQ, TeraEval::QUERY)},
      {"enum mode 22", set_edit_detect_algorithm_enum(1, 22, TeraEval::QUERY)},
      {"enum model -1", set_edit_detect_algorithm_enum(1, TeraEval::SEQ, -1)},
      {"no names", set_edit_detect_algorithm(2, nullptr, nullptr)},
      {"unknown model", set_edit_detect_algorithm(2, "seq", "nosuchmodel")},
      {"unknown algorithm", set_edit_detect_algorithm(2, "nosuchmode", nullptr)},
      {"unknown algorithm, known model", set_edit_detect_algorithm(2, "nosuchmode", "query")},
      {"algorithm level 10", set_edit_detect_algorithm(10, "seq", nullptr)},
  };
  for (const Refused& r : refused) EXPECT_EQ(r.rc, -1) << r.what;
  EXPECT_EQ(table(), before);

  EXPECT_EQ(set_edit_detect_min(3, 255), 0);
  // The limit of 255 holds upwards only: 256 is refused for dist, but -7 is stored as given. For
  // cands even 100000 is accepted.
  EXPECT_EQ(set_edit_detect_dist(3, -7), 0);
  EXPECT_EQ(set_edit_detect_cands(3, 100000), 0);
  // A switch is kept as 0 or 1, so the 5 given here reads back as 1.
  EXPECT_EQ(set_edit_detect_option_transpose(3, 5), 0);
  EXPECT_EQ(set_edit_detect_option_phonetics(3, 0), 0);
  EXPECT_EQ(row(3), (Row{TeraEval::EXTEND, TeraEval::LONG, 255, -7, 100000, 1, 0}));

  // A model name alone keeps the mode; a mode name alone takes the mode's proposed model.
  EXPECT_EQ(set_edit_detect_algorithm(4, nullptr, "query"), 0);
  EXPECT_EQ(row(4)[0], TeraEval::CLOSE);
  EXPECT_EQ(row(4)[1], TeraEval::QUERY);
  // The row holds the model "query" from the call above. Naming only a mode replaces it with
  // get_default_model of the new mode, so a model that is to be kept has to be named again.
  EXPECT_EQ(set_edit_detect_algorithm(4, "prefix", nullptr), 0);
  EXPECT_EQ(row(4)[0], TeraEval::PREFIX);
  EXPECT_EQ(row(4)[1], TeraEval::get_default_model(TeraEval::PREFIX));
  // With both names given, the named model wins over the one the mode proposes.
  EXPECT_EQ(set_edit_detect_algorithm(4, "prefix", "entry"), 0);
  EXPECT_EQ(row(4)[1], TeraEval::ENTRY);
}

// A misspelt name is refused with a message listing the names taken, the row as it was.
TEST(DastEditDetect, UnknownNamesAreRefusedListingTheNames) {
  RestoreTable restore;
  CaptureDefault capture;
  const std::vector<Row> before = table();
  // The failure text outlasts the call that set it, so it is cleared first. Whatever is found
  // afterwards then comes from the next setter.
  ace_clear_failure();
  EXPECT_EQ(set_edit_detect_algorithm(2, "levenshtien", nullptr), -1);
  std::string message = ace_failure_message();
  EXPECT_NE(message.find("Unknown algorithm 'levenshtien'"), std::string::npos) << message;
  EXPECT_NE(message.find("LEVENSHTEIN"), std::string::npos) << message;
  EXPECT_NE(message.find("PREFIX"), std::string::npos) << message;
  ace_clear_failure();
  EXPECT_EQ(set_edit_detect_algorithm(2, nullptr, "maximun"), -1);
  message = ace_failure_message();
  EXPECT_NE(message.find("Unknown model 'maximun'"), std::string::npos) << message;
  EXPECT_NE(message.find("MAXIMUM"), std::string::npos) << message;
  ace_clear_failure();
  EXPECT_EQ(table(), before);
}

TEST(DastEditDetect, AdjustCopiesOnlyWhatIsSet) {
  RestoreTable restore;
  // A marker that none of the rows used here contains, so a field that was not written can be told
  // from one that was.
  const int untouched = 4242;
  int out[7];
  auto fill = [&] {
    for (int& v : out) v = untouched;
  };
  fill();
  // These calls have no row in the table, plain DETECT included, so the function returns -1 and
  // writes nothing. The int{} around the enumerators gives the braced list one element type, which
  // the loop needs.
  for (int call :
       {int{DastOptions::EXACT}, int{DastOptions::DETECT}, int{DastOptions::FS_DETECT}, -1, 99}) {
    EXPECT_EQ(adjust_edit_detect_options(call, &out[0], &out[1], &out[2], &out[3], &out[4], &out[5],
                                         &out[6]),
              -1);
    for (int v : out) EXPECT_EQ(v, untouched) << call;
  }
  EXPECT_EQ(adjust_edit_detect_options(DastOptions::DETECT5, &out[0], &out[1], &out[2], &out[3],
                                       &out[4], &out[5], &out[6]),
            0);
  EXPECT_EQ(Row(out, out + 7),
            (Row{TeraEval::FACTOR, TeraEval::SHORT, untouched, untouched, untouched, 1, 1}));

  EXPECT_SETUP(set_edit_detect_min(5, 200));
  set_edit_detect_cands(5, 7);
  fill();
  // A field is written only if its pointer is not null and the row sets it. Here model and
  // transpose stay 4242 because of the null pointers, dist because row 5 still holds -1 there,
  // while min gives 200 and cands 7.
  EXPECT_EQ(adjust_edit_detect_options(DastOptions::DETECT5, &out[0], nullptr, &out[2], &out[3],
                                       &out[4], nullptr, &out[6]),
            0);
  EXPECT_EQ(Row(out, out + 7), (Row{TeraEval::FACTOR, untouched, 200, untouched, 7, untouched, 1}));
  // Setting -1 is accepted and makes min unset again, so the 200 from before no longer reaches the
  // caller.
  EXPECT_SETUP(set_edit_detect_min(5, -1));
  fill();
  EXPECT_EQ(adjust_edit_detect_options(DastOptions::DETECT5, nullptr, nullptr, &out[2], nullptr,
                                       nullptr, nullptr, nullptr),
            0);
  EXPECT_EQ(out[2], untouched);
}

TEST(DastOptions, MultiLineCommentIsSkippedToItsClosingLine) {
  struct Case {
    const char* first;
    std::string rest;
    long long length;  // of the last line read
    std::string next;  // what the input gives afterwards ("" at its end)
  };
  // The result is the length of the line that closes the comment: 2 for "c}", or 6 for "-x {a}",
  // which closes on the first line so that nothing is read. Without a closing line it is the
  // length of the last line read, 1 for "c". A null or empty first line does not close the
  // comment, and reading goes on.
  const Case cases[] = {
      {"-x {a", "b\n\nc}\nafter\n", 2, "after"},
      {"-x {a}", "after\n", 6, "after"},
      {"-x {", "\n\n}\nafter\n", 1, "after"},
      {"-x {a", "b\nc\n", 1, ""},  // never closed: stops at the end
      {"", "}\nafter\n", 1, "after"},
      {nullptr, "x}\n", 2, ""},
  };
  for (const Case& c : cases) {
    // The input takes a writable buffer, so each case works on its own copy, which must outlive
    // the input.
    std::string text = c.rest;
    AceBufferInput input(text.data());
    EXPECT_EQ(read_tcl_multi_line_comment(&input, c.first), c.length) << c.rest;
    const char* line = nullptr;
    // Reading one more line shows that the reader stopped right behind the closing line. A
    // negative length means the end of the input and is compared as "".
    long long n = input.read_line(&line, nullptr);
    EXPECT_EQ(n < 0 ? std::string() : std::string(line), c.next) << c.rest;
  }
  // With no input there is nothing to read on from, so the length of the unclosed first line comes
  // back.
  EXPECT_EQ(read_tcl_multi_line_comment(nullptr, "{open"), 5);
}

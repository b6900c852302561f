/*
 * These tests drive an option parser through its usual order of calls: declare typed options,
 * parse one option text, then read the values through getters. Failures show on two channels. The
 * reporter handed to parse receives the warnings about bad input, while CaptureDefault collects
 * the error lines that go to the default reporter. The later cases cover the text of all defaults,
 * the padded help lines, the registry fields of a parser and the quoting of a caller's text in
 * braces.
 */
#include "kernel/ace/ace_option.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/capture_reporter.h"
#include "testing/succeeded.h"

namespace {

// The declarations most cases use: a flag, an integer, a string without default, a character.
class OptionsTest : public testing::Test {
 protected:
  // googletest builds a new fixture for each test, so every case starts with freshly declared
  // options that have not been parsed yet.
  void SetUp() override {
    parser.add_flag_option("Verbose", "Talk more");
    parser.add_int_option("num", 5, "A number");
    // The first null is the default value and the last is the default's display text. Without a
    // default the option reads back as null until a parse supplies one.
    parser.add_string_option("name", nullptr, "A name", nullptr);
    parser.add_char_option("sep", ',', "Separator");
  }
  AceOptionsParser parser;
  CaptureReporter capture_;
};

}  // namespace

TEST_F(OptionsTest, ParsesTypedValuesCaseInsensitively) {
  // The flag takes no value, so -num follows it directly. The braces keep the blank in "a b", and
  // blanks at both ends of the text are skipped.
  EXPECT_EQ(parser.parse("  -VERBOSE -num 12 -name {a b}  ", &capture_), 0);
  EXPECT_EQ(parser.get_bool_value("verbose"), 1);
  EXPECT_EQ(parser.get_int_value("num"), 12);
  EXPECT_EQ(parser.get_int_value("NUM"), 12);
  EXPECT_STREQ(parser.get_string_value("Name"), "a b");
  EXPECT_EQ(parser.get_char_value("sep"), ',');
  EXPECT_TRUE(capture_.lines.empty());
}

// One parser serves all the cases, which works because each parse resets the values: after "-sep {
// }" the next case expects the comma again.
TEST_F(OptionsTest, Values) {
  struct Case {
    const char* text;
    const char* name;  // string value expected, or null to check `num`/`sep` instead
    int num;
    char sep;
  };
  // In these C++ literals a doubled backslash is one character, so the first text is {x\}y} and
  // reads as x}y: the backslash is dropped before a brace. Balanced inner braces need no escape.
  // An empty {} for num converts to 0 and does not fall back to the default 5.
  const Case cases[] = {
      {"-name {x\\}y}", "x}y", 5, ','},
      {"-name {x\\{y}", "x{y", 5, ','},
      {"-name {a {b} c}", "a {b} c", 5, ','},
      {"-name {a\\\\}", "a\\\\", 5, ','},  // an escaped backslash does not escape the brace
      {"-name {-num 3}", "-num 3", 5, ','},
      {"-name {}", "", 5, ','},
      {"-name a\tb", "a\tb", 5, ','},  // a tab is no blank
      {"-sep { }", nullptr, 5, ' '},
      {"-num {}", nullptr, 0, ','},
      {"-num -7 -num 8", nullptr, 8, ','},   // the last value wins
      {"-num 3 - -num 9", nullptr, 3, ','},  // a lone dash ends the options
      {"-", nullptr, 5, ','},
      {"", nullptr, 5, ','},
      {"   ", nullptr, 5, ','},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    CaptureDefault errors;
    ASSERT_EQ(parser.parse(c.text, &capture_), 0);
    if (c.name) {
      EXPECT_STREQ(parser.get_string_value("name"), c.name);
    }
    EXPECT_EQ(parser.get_int_value("num"), c.num);
    EXPECT_EQ(parser.get_char_value("sep"), c.sep);
    EXPECT_TRUE(errors.lines.empty());
  }
}

// The deeper the failure, the longer the chain, innermost line first. Unreadable values, as in
// "{abc", leave three lines and no warning; a value that is read but does not convert leaves a
// warning and two lines; an unknown name leaves a warning and one line.
TEST_F(OptionsTest, FailuresWarnAndLeaveAChainOfErrorLines) {
  struct Case {
    const char* text;
    const char* warning;              // the warning event, or empty for none
    std::vector<std::string> errors;  // expressions of the error lines, in order
  };
  // These strings repeat the source text of the failing calls, because the error lines quote the
  // expression. Renaming a variable in one of those calls means changing the string here as well.
  const std::string value_error = "string_parser->get_value(&value)";
  const std::string option_error = "configOptions[i]->parse_option(string_parser, rep)";
  const std::string parse_error = "parse_option(option, &string_parser, rep)";
  const std::string syntax_error = "rc = string_parser.get_option(&option)";
  // Warnings show option names in lower case, hence 'unknown' for -UnKnown. In "-num 3 4" the 3 is
  // taken, and the 4 then fails because an option must begin with a dash.
  const Case cases[] = {
      {"-num 12abc", "Invalid value '12abc' for integer option 'num'", {option_error, parse_error}},
      {"-num 99999999999",
       "Invalid value '99999999999' for integer option 'num'",
       {option_error, parse_error}},
      {"-sep ab",
       "Invalid value 'ab' for single character option 'sep'",
       {option_error, parse_error}},
      {"-unknown 1", "Unregcognized option 'unknown'", {parse_error}},
      {"-UnKnown 1", "Unregcognized option 'unknown'", {parse_error}},
      {"-name {abc", "", {value_error, option_error, parse_error}},
      {"-num", "", {value_error, option_error, parse_error}},
      {"num 3", "", {syntax_error}},
      {"-num 3 4", "", {syntax_error}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The reporter lives as long as the fixture, so warnings of the previous case must go before
    // the count of one is checked. The errors object below is new in each round.
    capture_.clear();
    CaptureDefault errors;
    EXPECT_EQ(parser.parse(c.text, &capture_), -1);
    if (*c.warning) {
      ASSERT_EQ(capture_.lines.size(), 1u);
      EXPECT_EQ(capture_.lines[0].text, c.warning);
      EXPECT_EQ(capture_.lines[0].event, "wPELL_0000");
    } else {
      EXPECT_TRUE(capture_.lines.empty());
    }
    // The sizes must agree before the loop indexes both lists, hence ASSERT and not EXPECT.
    ASSERT_EQ(errors.lines.size(), c.errors.size());
    for (size_t i = 0; i < c.errors.size(); ++i) {
      // Searching backwards from position 0 can match only at the start, so this is a prefix test.
      // What follows the file name and colon is left open, so moving code within that file does
      // not break the test.
      EXPECT_EQ(errors.lines[i].text.rfind("ace_option.cpp:", 0), 0u) << errors.lines[i].text;
      EXPECT_NE(errors.lines[i].text.find("ERROR in " + c.errors[i] + ", error code -1\n"),
                std::string::npos)
          << errors.lines[i].text;
    }
  }
}

// Parsing stops at the first bad option: num and verbose are already set when "xx" fails as a
// single character, and -name is not reached, so it stays null.
TEST_F(OptionsTest, OptionsBeforeAFailureKeepTheirValues) {
  CaptureDefault errors;
  EXPECT_EQ(parser.parse("-num 7 -verbose -sep xx -name n", nullptr), -1);  // warnings silenced
  EXPECT_EQ(parser.get_int_value("num"), 7);
  EXPECT_EQ(parser.get_bool_value("verbose"), 1);
  EXPECT_EQ(parser.get_string_value("name"), nullptr);
  EXPECT_EQ(errors.lines.size(), 2u);  // the error lines still go to the default reporter
  // Every parse starts from the defaults.
  EXPECT_EQ(parser.parse(nullptr, nullptr), 0);
  EXPECT_EQ(parser.get_int_value("num"), 5);
  EXPECT_EQ(parser.get_bool_value("verbose"), 0);
}

// Getters do not convert between kinds. A wrong kind or an unknown name yields the fallback of the
// getter: -1 for integers, 0 for flags, characters and floating point, null for strings. An
// integer option really set to -1 therefore looks the same as a missing one.
TEST_F(OptionsTest, GettersOfUnknownNamesAndOtherKinds) {
  EXPECT_EQ(parser.get_int_value("num"), -1);  // before any parse: not yet the default
  EXPECT_EQ(parser.get_string_value("name"), nullptr);
  EXPECT_TRUE(succeeded(parser.parse("-verbose", nullptr)));
  EXPECT_EQ(parser.get_int_value("verbose"), -1);
  EXPECT_EQ(parser.get_bool_value("num"), 0);
  EXPECT_EQ(parser.get_char_value("missing"), 0);
  EXPECT_EQ(parser.get_string_value("num"), nullptr);
  EXPECT_EQ(parser.get_float_value("num"), 0.0f);
  EXPECT_EQ(parser.get_double_value(nullptr), 0.0);
}

// Names that differ only in case are both kept and counted, yet a parsed value goes to the first
// and lookups find the first.
TEST(AceOptionsParser, FloatsDoublesAndTheFirstOfTwoDeclarations) {
  AceOptionsParser parser;
  parser.add_float_option("f", 1.5f, "");
  parser.add_double_option("d", 0.25, "");
  parser.add_int_option("twice", 1, "first");
  parser.add_int_option("TWICE", 2, "second");
  CaptureReporter rep;
  EXPECT_EQ(parser.parse("-f 2.5 -d 1e-3 -twice 9", &rep), 0);
  EXPECT_FLOAT_EQ(parser.get_float_value("F"), 2.5f);
  EXPECT_DOUBLE_EQ(parser.get_double_value("d"), 1e-3);
  EXPECT_EQ(parser.get_int_value("twice"), 9);
  EXPECT_EQ(parser.num_options, 4);

  CaptureDefault errors;
  EXPECT_EQ(parser.parse("-f 1.5x", &rep), -1);
  // The same reporter gathers the warnings of both failing parses, so only the last line belongs
  // to the current one.
  EXPECT_EQ(rep.lines.back().text, "Invalid value '1.5x' for floating point option 'f'");
  EXPECT_EQ(parser.parse("-d x", &rep), -1);
  EXPECT_EQ(rep.lines.back().text, "Invalid value 'x' for double floating point option 'd'");
  // The text shows declared defaults, not current values: twice was parsed as 9 but still prints
  // 1. Floating point defaults print with three decimals.
  EXPECT_EQ(parser.get_defaults_string(), std::string("-f 1.500 -d 0.250 -twice 1 -twice 2"));
}

// The display text replaces the default only in the printed string; the option's value remains the
// default itself. Null and empty defaults both print as {}, but still read back as different
// values.
TEST(AceOptionsParser, DefaultsString) {
  struct Case {
    const char* def;
    const char* def_text;
    const char* expected;
  };
  const Case cases[] = {
      {"x y", nullptr, "-num 5 -name x y"},
      {"x y", "{x y}", "-num 5 -name {x y}"},
      {nullptr, nullptr, "-num 5 -name {}"},
      {"", nullptr, "-num 5 -name {}"},
  };
  for (const auto& c : cases) {
    AceOptionsParser parser;
    parser.add_int_option("num", 5, "");
    parser.add_string_option("name", c.def, "", c.def_text);
    EXPECT_STREQ(parser.get_defaults_string(), c.expected);
    char buffer[1024];
    EXPECT_EQ(parser.create_defaults_string(buffer), 0);
    EXPECT_STREQ(buffer, c.expected);
    EXPECT_TRUE(succeeded(parser.parse(nullptr, nullptr)));
    // EXPECT_EQ on two char pointers compares addresses, so a caller's default string has to
    // outlive the parser.
    EXPECT_EQ(parser.get_string_value("name"), c.def);  // the default is kept, not copied
  }

  AceOptionsParser flags_first;
  // With no options there is no text. This null is not remembered, since the call after the
  // declarations below builds a text.
  EXPECT_EQ(flags_first.get_defaults_string(), nullptr);
  flags_first.add_flag_option("a", "");
  flags_first.add_char_option("c", ';', "");
  flags_first.add_flag_option("b", "");
  // Flags add no text of their own, but the blanks between options stay: nothing, a blank, "-c
  // {;}", a blank, nothing.
  EXPECT_STREQ(flags_first.get_defaults_string(), " -c {;} ");
  flags_first.add_int_option("late", 1, "");
  EXPECT_STREQ(flags_first.get_defaults_string(), " -c {;} ");  // built once
}

TEST(AceOptionsParser, LongDefaultsAreWholeAndBufferedCopiesNeverOverflow) {
  // Each option alone stays under 1,024 bytes; together they run far past it.
  AceOptionsParser parser;
  std::string expected;
  std::vector<std::string> defaults;
  // Neighbouring options get different letters, so a dropped, repeated or swapped one would show
  // in the comparison.
  for (int i = 0; i < 40; ++i)
    defaults.push_back(std::string(900, static_cast<char>('a' + i % 26)));
  for (int i = 0; i < 40; ++i) {
    std::string name = "opt" + std::to_string(i);
    // The name string dies at the end of each round, so the parser must keep its own copy. The
    // defaults stay alive in their vector for the whole test.
    parser.add_string_option(name.c_str(), defaults[i].c_str(), "", nullptr);
    expected += (i ? " -" : "-") + name + " " + defaults[i];
  }
  EXPECT_EQ(parser.get_defaults_string(), expected);

  // The 16 bytes past the stated size act as a guard zone: any write beyond 1,024 would replace a
  // '#'.
  std::vector<char> buffer(1024 + 16, '#');
  CaptureDefault errors;
  // The size includes the terminating null, so a cut text holds 1,023 characters. The call reports
  // -1 but still leaves a terminated string.
  EXPECT_EQ(parser.create_defaults_string(buffer.data(), 1024), -1);
  EXPECT_EQ(errors.lines.size(), 1u);
  EXPECT_EQ(std::string(buffer.data()), expected.substr(0, 1023));
  for (size_t i = 1024; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], '#');

  std::vector<char> roomy(expected.size() + 1);
  EXPECT_EQ(parser.create_defaults_string(roomy.data(), static_cast<int>(roomy.size())), 0);
  EXPECT_EQ(std::string(roomy.data()), expected);
}

// Each column is padded to its longest entry plus one blank. "Flag" gets three blanks to reach the
// width 7 of "Integer", then the separator; a null description ends the line after the padding.
TEST(AceOptionsParser, HelpLinesArePadded) {
  AceOptionsParser parser;
  parser.add_flag_option("Verbose", "Talk more");
  parser.add_int_option("n", 5, "A number");
  parser.add_string_option("name", nullptr, nullptr, nullptr);
  EXPECT_EQ(parser.get_max_type_len(), 7);  // "Integer"
  EXPECT_EQ(parser.get_max_opt_len(), 7);   // "verbose"
  AceAttach arena;
  char** lines = nullptr;
  ASSERT_EQ(parser.get_help_strings(&lines, &arena), 3);
  EXPECT_STREQ(lines[0], "Flag    -verbose Talk more");
  EXPECT_STREQ(lines[1], "Integer -n       A number");
  EXPECT_STREQ(lines[2], "String  -name    ");

  AceOptionsParser empty;
  EXPECT_EQ(empty.get_max_type_len(), 0);
  EXPECT_EQ(empty.get_help_strings(&lines, &arena), 0);
}

// A registry links parsers through `next` and keeps their registered name in the parser's own
// declaration arena: declaring, parsing (which releases the value arena) and building the
// defaults leave both alone, and the name stays readable.
TEST(AceOptionsParser, RegistryMembersSurviveDeclarationAndParsing) {
  AceOptionsParser first, second;
  EXPECT_EQ(second.next, nullptr);
  EXPECT_EQ(second.name, nullptr);
  second.next = &first;
  second.name = second.arena.attach("FULLTEXT");
  second.add_string_option("word", "w", "A word", nullptr);
  second.add_int_option("n", 3, "A number");
  // Several parses in a row, one of them of an empty text, so a name stored among the parsed
  // values would not last until the checks below.
  for (const char* text : {"-word abc -n 7", "-word {x y}", ""})
    ASSERT_EQ(second.parse(text, nullptr), 0) << text;
  EXPECT_NE(second.get_defaults_string(), nullptr);
  EXPECT_EQ(second.next, &first);
  ASSERT_NE(second.name, nullptr);
  EXPECT_STREQ(second.name, "FULLTEXT");
  EXPECT_EQ(first.next, nullptr);
  EXPECT_EQ(first.name, nullptr);
}

// A caller's text protected for an option string reads back as that one value and nothing
// more; a text that would close the braces early or leave them open is refused.
TEST_F(OptionsTest, ProtectedCallerTextsReadBackAsOneValue) {
  struct Case {
    const char* text;
    bool taken;
  };
  // Unprotected, "x} -num {7" would end name at x and set num to 7. A trailing backslash would
  // escape the closing brace, and "a\}" would read back as "a}", losing its backslash.
  const Case cases[] = {{"", true},      {"-", true},           {"a b -num 7", true},
                        {"x{y}z", true}, {"x} -num {7", false}, {"}", false},
                        {"{", false},    {"a\\", false},        {"a\\}", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string options = "-num 3 -name ";
    ASSERT_EQ(AceStringParser::protect(c.text, &options), c.taken ? 0 : -1);
    if (!c.taken) {
      // A refusal leaves the target string as it was, with no half-written brace.
      EXPECT_EQ(options, "-num 3 -name ");
      continue;
    }
    ASSERT_EQ(parser.parse(options.c_str(), &capture_), 0);
    EXPECT_STREQ(parser.get_string_value("name"), c.text);
    // Still 3 even for the text "a b -num 7", whose option-like part stays inside the value.
    EXPECT_EQ(parser.get_int_value("num"), 3);
  }
}

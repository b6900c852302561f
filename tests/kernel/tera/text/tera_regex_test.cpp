/*
 * Compiles patterns with TeraRegex and checks what exec reports: a positive count of offset pairs,
 * 0 when the pair vector is too short, or a negative code. Tuning values set through AceTracer
 * stay in force after the call that sets them, so tests change them through a scoped guard. In the
 * limit tests the REGEX_NO_JIT guard spans just the compile call, while the limit guards span
 * exec, because the limits are taken when a match runs. A failed compile and a moved-from object
 * both leave an expression that reports itself as not compiled.
 */
#include "kernel/tera/text/tera_regex.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "kernel/ace/ace_tracer.h"

namespace {

// Sets a tuning value for one test and clears it afterwards.
struct Tuned {
  // The destructor writes 0 rather than the value found before, and 0 brings the default back. Two
  // guards for one name therefore do not nest: the inner one clears the outer one's value.
  Tuned(const char* name, int32_t level) : name(name) { AceTracer::set(name, level); }
  ~Tuned() { AceTracer::set(name, 0); }
  // Kept as a bare pointer and used again in the destructor, so the string must outlive the guard;
  // the tests pass literals.
  const char* name;
};

// Turns a result into one comparable string: the whole match first, then the groups, joined by
// "&". For "(a)(b)" on "xab" rc is 3 and the pairs are 1-3, 1-2 and 2-3, which gives "ab&a&b". A
// code of 0 or below becomes "<code>", so an empty match ("") differs from no match ("<-1>").
std::string match_of(const TeraRegex& re, const std::string& text, int start = 0, int options = 0) {
  int pairs[30];
  const int rc = re.exec(text.data(), static_cast<int>(text.size()), start, options, pairs, 30);
  if (rc <= 0) return "<" + std::to_string(rc) + ">";
  std::string out;
  for (int i = 0; i < rc; ++i) {
    if (i) out += "&";
    // An unset group has a negative start, which substr would take as a huge position and throw.
    // Its separator is already written, so later groups keep their place.
    if (pairs[2 * i] >= 0) out += text.substr(pairs[2 * i], pairs[2 * i + 1] - pairs[2 * i]);
  }
  return out;
}

TEST(TeraRegex, MatchesAndGroups) {
  struct Case {
    const char* pattern;
    int options;
    const char* text;
    const char* expected;
  };
  const Case cases[] = {
      {"(a)(b)", 0, "xab", "ab&a&b"},
      {"^abc$", 0, "abc", "abc"},
      {"^abc$", 0, "ABC", "<-1>"},
      {"^abc$", TeraRegex::kCaseless, "ABC", "ABC"},
      {"\\d+", 0, "tel 0301234", "0301234"},
      {"^.$", 0, "\xC3\xA4", "<-1>"},                     // two bytes without UTF-8 mode
      {"^.$", TeraRegex::kUtf8, "\xC3\xA4", "\xC3\xA4"},  // one character with it
      {"x", TeraRegex::kUtf8, "\xC3", "<-10>"},           // a cut character is refused
      {"(a)|(b)", 0, "b", "b&&b"},                        // an unset group in between
  };
  for (const auto& c : cases) {
    TeraRegex re;
    ASSERT_EQ(re.compile(c.pattern, c.options), 0) << c.pattern;
    EXPECT_EQ(match_of(re, c.text), c.expected) << c.pattern << " on " << c.text;
  }
}

TEST(TeraRegex, CompileFailuresNameTheFault) {
  TeraRegex re;
  std::string why;
  int at = -1;
  EXPECT_EQ(re.compile("ab(c", 0, &why, &at), -1);
  EXPECT_FALSE(re.compiled());
  EXPECT_FALSE(why.empty());
  // The missing parenthesis is noticed only at the end of the four-character pattern, hence offset
  // 4.
  EXPECT_EQ(at, 4);
  EXPECT_EQ(re.compile(nullptr, 0, &why), -1);
  EXPECT_EQ(re.compile("a", 0x4, &why), -1) << "options outside caseless and UTF-8";
  // The limit is inclusive: one character over it is refused, exactly the limit compiles.
  EXPECT_EQ(re.compile(std::string(TeraRegex::kDefaultMaxPattern + 1, 'a').c_str(), 0, &why), -1);
  EXPECT_EQ(re.compile(std::string(TeraRegex::kDefaultMaxPattern, 'a').c_str(), 0, &why), 0);
  // A failed compile leaves nothing of the expression before it.
  EXPECT_EQ(re.compile("(", 0), -1);
  EXPECT_FALSE(re.compiled());
  EXPECT_EQ(re.group_count(), -1);
  int pairs[3];
  EXPECT_LT(re.exec("a", 1, 0, 0, pairs, 3), 0);
}

TEST(TeraRegex, GroupCountAndShortVector) {
  struct Case {
    const char* pattern;
    int groups;
  };
  // A "(?:" group is not counted, while "()" is, although it captures nothing.
  const Case cases[] = {{"abc", 0}, {"(a)bc", 1}, {"(?:a)(b)", 1}, {"(a)(b)(c)", 3}, {"()", 1}};
  for (const auto& c : cases) {
    TeraRegex re;
    ASSERT_EQ(re.compile(c.pattern, 0), 0);
    EXPECT_EQ(re.group_count(), c.groups) << c.pattern;
  }
  TeraRegex re;
  ASSERT_EQ(re.compile("(a)(b)(c)", 0), 0);
  // The whole match and three groups need four pairs, that is eight ints, so six cannot hold them.
  int pairs[6];
  EXPECT_EQ(re.exec("abc", 3, 0, 0, pairs, 6), 0) << "too few pairs for every group";
}

TEST(TeraRegex, NotEmptyAndStart) {
  TeraRegex re;
  ASSERT_EQ(re.compile("a*", 0), 0);
  // "a*" matches nothing in front of the "b", which is a success with empty text; kNotEmpty makes
  // the search move on to "aa".
  EXPECT_EQ(match_of(re, "baa"), "");
  EXPECT_EQ(match_of(re, "baa", 0, TeraRegex::kNotEmpty), "aa");
  EXPECT_EQ(match_of(re, "baab", 2), "a");
}

TEST(TeraRegex, BacktrackingStopsAtTheLimit) {
  TeraRegex re;
  ASSERT_EQ(re.compile("(a+)+$", 0), 0);
  // The final "b" makes "$" fail after each way of splitting the forty letters between the two
  // nested repeats.
  const std::string text = std::string(40, 'a') + "b";
  int pairs[30];
  // Without limits this takes about 2^40 steps: the limit's code shows the count stopped it.
  const int rc = re.exec(text.data(), static_cast<int>(text.size()), 0, 0, pairs, 30);
  EXPECT_TRUE(TeraRegex::is_limit(rc)) << rc;
  EXPECT_STRNE(TeraRegex::code_text(rc), "execution error");
}

TEST(TeraRegex, LimitsFollowTheTuningValues) {
  EXPECT_EQ(TeraRegex::match_limit(), TeraRegex::kDefaultMatchLimit);
  EXPECT_EQ(TeraRegex::recursion_limit(), TeraRegex::kDefaultRecursionLimit);
  // The interpreted form counts its steps exactly; the machine-compiled one is bound by the
  // match limit too, in its own units (BacktrackingStopsAtTheLimit).
  TeraRegex re;
  {
    Tuned plain("REGEX_NO_JIT", 1);
    ASSERT_EQ(re.compile("(a|b)*c", 0), 0);
  }
  const std::string text = std::string(200, 'a') + "c";
  // The whole match has 201 characters; the "&" and the group's last "a" add two.
  EXPECT_EQ(match_of(re, text).size(), 201u + 2u);
  {
    Tuned small("REGEX_MATCH_LIMIT", 50);
    EXPECT_EQ(TeraRegex::match_limit(), 50);
    EXPECT_EQ(match_of(re, text), "<-8>");
  }
  {
    Tuned shallow("REGEX_RECURSION_LIMIT", 20);
    EXPECT_EQ(match_of(re, text), "<-21>");
  }
  {
    Tuned shorter("REGEX_MAX_PATTERN", 3);
    // The refused pattern must not spoil the object: the next compile succeeds and its expression
    // is still in use after the guard ends.
    EXPECT_EQ(re.compile("abcd", 0), -1);
    EXPECT_EQ(re.compile("abc", 0), 0);
  }
  EXPECT_EQ(match_of(re, "xabc"), "abc");
}

// Limits passed in hold whatever is tuned now; without them the limits in force apply.
TEST(TeraRegex, GivenLimitsHoldOverTheTuningValues) {
  TeraRegex re;
  {
    Tuned plain("REGEX_NO_JIT", 1);
    ASSERT_EQ(re.compile("(a|b)*c", 0), 0);
  }
  const std::string text = std::string(200, 'a') + "c";
  int pairs[30];
  auto run = [&](const TeraRegexLimits* limits) {
    return re.exec(text.data(), static_cast<int>(text.size()), 0, 0, pairs, 30, limits);
  };
  // Read before the guard below, so it holds the defaults while the tuned match limit is 50.
  const TeraRegexLimits started = TeraRegexLimits::read();
  EXPECT_EQ(started.match, TeraRegex::kDefaultMatchLimit);
  EXPECT_EQ(started.recursion, TeraRegex::kDefaultRecursionLimit);
  TeraRegexLimits small;
  small.match = 50;
  {
    Tuned tight("REGEX_MATCH_LIMIT", 50);
    EXPECT_EQ(run(&started), 2);
    EXPECT_EQ(run(nullptr), TeraRegex::kMatchLimit);
  }
  EXPECT_EQ(run(&small), TeraRegex::kMatchLimit);
  EXPECT_EQ(run(nullptr), 2);
}

// Deep backtracking on a long text ends with a limit in either form, never a crash.
TEST(TeraRegex, DeepRecursionEndsAtALimit) {
  // Without a "c" the pattern cannot match, so the engine has to back out of 200000 repeats.
  const std::string text = std::string(200000, 'a');
  for (int no_jit : {0, 1}) {
    Tuned form("REGEX_NO_JIT", no_jit);
    TeraRegex re;
    ASSERT_EQ(re.compile("(a|b)*c", 0), 0);
    int pairs[30];
    const int rc = re.exec(text.data(), static_cast<int>(text.size()), 0, 0, pairs, 30);
    EXPECT_TRUE(TeraRegex::is_limit(rc) || rc == TeraRegex::kNoMatch) << no_jit << " " << rc;
  }
}

TEST(TeraRegex, MovesKeepOneOwner) {
  TeraRegex a;
  ASSERT_EQ(a.compile("b+", 0), 0);
  TeraRegex b(std::move(a));
  EXPECT_FALSE(a.compiled());
  EXPECT_EQ(match_of(b, "abbc"), "bb");
  TeraRegex c;
  ASSERT_EQ(c.compile("c", 0), 0);
  // The target already holds an expression. Had "c" stayed in place, "abbc" would give "c" instead
  // of "bb".
  c = std::move(b);
  EXPECT_EQ(match_of(c, "abbc"), "bb");
}

}  // namespace

#include "support/seam/tie_alias_gen.h"

#include <gtest/gtest.h>
#include <tcl.h>

#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "kernel/ace/ace_exception.h"
#include "kernel/dast/alias/dast_alias_gen.h"
#include "kernel/dast/instant/dast_instant_aliases.h"
#include "support/seam/tie_context.h"
#include "support/tie/tie_registry.h"
#include "support/tie/tie_types.h"
#include "testing/capture_reporter.h"
#include "testing/succeeded.h"
#include "tie_engine_fixture.h"

namespace {

using Aliases = std::vector<std::pair<std::string, int>>;

// Aliases in the order they were generated (a result holds them newest first).
Aliases aliases_of(const DastAliasResult& r) {
  Aliases out;
  for (const GeneratedAlias* a = r.aliases; a; a = a->next)
    out.insert(out.begin(), {a->alias, a->penalty});
  return out;
}

class TieAliasGenTest : public TieEngineFixture {
 protected:
  TieAliasGenTest() {
    eval(
        "proc gen {args} { set ::called $args; set h [lindex $args end-1]\n"
        "  set ::handle $h; set ::type [test_type $h]\n"
        "  test_add_alias $h [string toupper [lindex $args end]] 5\n"
        "  test_add_alias $h x[lindex $args end] 9 }\n"
        "proc cfg {args} { set ::configured $args; return [llength $args] }\n"
        "proc boom {args} { error bang }\n"
        "proc word {args} { return abc }");
  }

  static std::unique_ptr<DastAliasScriptingGenerator> made(const char* configure,
                                                           const char* generate) {
    return DastAliasScriptingGenerator::factory(configure, generate);
  }
};

TEST_F(TieAliasGenTest, PrefixGetsTheResultHandleAndTheInput) {
  auto g = made("", "gen two");
  ASSERT_TRUE(g);
  ASSERT_TRUE(dynamic_cast<TieAliasGenerator*>(g.get()));
  EXPECT_EQ(dynamic_cast<TieAliasGenerator*>(g.get())->slot_count(), 4);
  EXPECT_FALSE(g->is_parallelizable());
  DastAliasResult result;
  result.add_alias("kept", 1);
  CaptureReporter rep;
  EXPECT_EQ(g->generate_aliases("bob", &result, &rep), 2);
  // Four words: the two of the prefix, the handle and the input.
  EXPECT_EQ(eval("llength $::called"), "3");
  EXPECT_EQ(eval("lindex $::called 0"), "two");
  EXPECT_EQ(var("type"), tie_type_name<DastAliasGenResult*>());
  // Merged behind what the result held.
  EXPECT_EQ(aliases_of(result), (Aliases{{"BOB", 5}, {"xbob", 9}, {"kept", 1}}));
  // The handle answers during the call only.
  EXPECT_EQ(tie_type(std::stoll(var("handle"))), nullptr);
  // A clone generates the same aliases.
  std::unique_ptr<DastAliasGenerator> copy = g->clone();
  ASSERT_TRUE(copy);
  DastAliasResult again;
  EXPECT_EQ(copy->generate_aliases("bob", &again, &rep), 2);
  EXPECT_EQ(aliases_of(again), (Aliases{{"BOB", 5}, {"xbob", 9}}));
}

TEST_F(TieAliasGenTest, ConfigureRunsTheCommandWithTheTextAsPlainWords) {
  struct Case {
    const char* configure;
    const char* text;
    int result;
    const char* configured;  // ::configured afterwards
    const char* printed;     // "" for nothing printed
  };
  const Case cases[] = {
      {"cfg -a", "1 2", 3, "-a 1 2", "Configure tie alias generator with command: 'cfg -a 1 2'\n"},
      {"cfg", "", 0, "", "Configure tie alias generator with command: 'cfg'\n"},
      {"cfg", nullptr, 0, "", "Configure tie alias generator with command: 'cfg'\n"},
      // Brackets and dollars in the configuration are data, never run.
      // (split by list rules: "[set", "::ran", "1]", "$x", "a b")
      {"cfg", "[set ::ran 1] $x {a b}", 5, "{[set} ::ran 1\\] {$x} {a b}",
       "Configure tie alias generator with command: 'cfg [set ::ran 1] $x {a b}'\n"},
      // A text that is no list goes in as one word.
      {"cfg", "unbalanced {", 1, "unbalanced\\ \\{", nullptr},
      {"word", "", 0, "<unset>", "Configure tie alias generator with command: 'word'\n"},
      {"", "text", 0, "<unset>", ""},
      {nullptr, "text", 0, "<unset>", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.configure ? c.configure : "<null>") + " / " +
                 (c.text ? c.text : "<null>"));
    eval("unset -nocomplain ::configured ::ran");
    auto g = made(c.configure, "gen");
    ASSERT_TRUE(g);
    CaptureReporter rep;
    EXPECT_EQ(g->configure(c.text, &rep), c.result);
    EXPECT_EQ(var("ran"), "<unset>");
    if (std::string(c.configured) == "<unset>")
      EXPECT_EQ(var("configured"), "<unset>");
    else
      EXPECT_EQ(var("configured"), c.configured);
    if (c.printed) EXPECT_EQ(rep.all(), c.printed);
  }
}

TEST_F(TieAliasGenTest, FailuresRaiseTheirConditions) {
  auto g = made("boom", "boom");
  ASSERT_TRUE(g);
  DastAliasResult result;
  try {
    EXPECT_SETUP(g->generate_aliases("bob", &result, nullptr));
    FAIL() << "generation failed silently";
  } catch (const AceException& e) {
    EXPECT_STREQ(e.cond, TieAliasGenerator::kGenerateError);
    EXPECT_EQ(message_of(e).rfind("Transforming bob with boom:\nbang", 0), 0u) << message_of(e);
  }
  EXPECT_EQ(result.count, 0);
  try {
    EXPECT_SETUP(g->configure("x", nullptr));
    FAIL() << "configuration failed silently";
  } catch (const AceException& e) {
    EXPECT_STREQ(e.cond, TieAliasGenerator::kConfigureError);
    EXPECT_EQ(message_of(e), "Executing 'boom x' Error String: 'bang'");
  }
  // No prefix, an empty one or one that is no list: nothing is made.
  EXPECT_FALSE(made("", nullptr));
  EXPECT_FALSE(made("", ""));
  EXPECT_FALSE(made("", "{unbalanced"));
  // Without method interpreter neither.
  tie_method_alive(nullptr);
  EXPECT_FALSE(made("", "gen"));
  tie_method_alive(interp);
}

TEST_F(TieAliasGenTest, OtherThreadsGetACleanFailure) {
  auto g = made("", "gen");
  ASSERT_TRUE(g);
  std::string cond;
  std::thread other([&] {
    DastAliasResult r;
    try {
      EXPECT_SETUP(g->generate_aliases("bob", &r, nullptr));
    } catch (const AceException& e) {
      cond = e.cond;
    }
  });
  other.join();
  EXPECT_EQ(cond, kTieWrongThread);
  DastAliasResult r;
  EXPECT_EQ(g->generate_aliases("bob", &r, nullptr), 2);
}

}  // namespace

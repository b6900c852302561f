/*
 * Checks transforms whose work is done by a Tcl command, made from a descriptor such as "wrap
 * left". code() appends the input to the words of the descriptor and returns the command's result
 * as text, while eval() passes the input alone and returns an integer. Making one needs the method
 * interpreter, which tie_method_alive() sets and clears. Reading a stored one back also depends on
 * the static trusted-scripts switch at the time of the read. The tests therefore put both into the
 * state they need before they make or load a transform.
 */
#include "support/seam/tie_transform.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_file.h"
#include "kernel/ace/ace_magic.h"
#include "kernel/dast/alias/dast_alias_gen.h"
#include "support/seam/tie_context.h"
#include "testing/capture_reporter.h"
#include "testing/succeeded.h"
#include "tie_engine_fixture.h"

namespace {

using Ptr = std::unique_ptr<TeraTransform>;

// The method interpreter with procedures that show how they were called.
class TieTransformTest : public TieEngineFixture {
 protected:
  // probe keeps its arguments in ::probed, so a test can see the exact words of the call, and
  // returns their number. boom puts its last argument, the input, into its error text.
  TieTransformTest() {
    eval(
        "proc probe {args} { set ::probed $args; return [llength $args] }\n"
        "proc wrap {a b} { return <$a|$b> }\n"
        "proc words {text} { split $text { } }\n"
        "proc boom {args} { error \"bad [lindex $args end]\" }\n"
        "proc word {args} { return abc }");
  }
  // The switch is static and would outlast the test; the stored-transform test ends with it on.
  ~TieTransformTest() override { DastAliasGenerator::set_trusted_scripts(false); }

  static TieTransform* tie(const Ptr& t) { return dynamic_cast<TieTransform*>(t.get()); }

  // The transform saved and read back.
  static Ptr round_trip(const TeraTransform& t) {
    // The reader is given all 256 bytes and not the length written, so reading must find the end
    // of the transform by itself. A descriptor too long for the buffer would need a larger one.
    std::vector<char> buf(256);
    AceFile out;
    out.init_write(buf.data(), static_cast<int64_t>(buf.size()));
    EXPECT_EQ(t.magic_save(&out), 0);
    AceFile in;
    EXPECT_SETUP(in.init_read(buf.data(), static_cast<int64_t>(buf.size())));
    return Ptr(TeraTransform::magic_read(&in));
  }

  AceAttach arena;
};

TEST_F(TieTransformTest, CodeEvaluatesPrefixAndInputEvalOnlyTheCommandWord) {
  Ptr t(TeraTransform::factory("probe x"));
  ASSERT_TRUE(tie(t));
  // Only the words of the descriptor count, "probe" and "x"; the input is not among them.
  EXPECT_EQ(tie(t)->word_count(), 2);
  // Three words: the two of the prefix and the input, as one word even with blanks.
  EXPECT_STREQ(t->code("in put", &arena), "2");
  // The braces are Tcl's list quoting: they show that "in put" arrived as a single argument.
  EXPECT_EQ(var("probed"), "x {in put}");
  EXPECT_EQ(t->eval("in"), 1);
  EXPECT_EQ(var("probed"), "in");
  // The prefix is whole again after an eval.
  EXPECT_STREQ(t->code("again", &arena), "2");
  EXPECT_EQ(var("probed"), "x again");
  // Neither the brackets in the prefix nor the dollar sign in the input is substituted; both reach
  // the procedure as plain text.
  Ptr w(TeraTransform::factory("wrap {a [b]}"));
  EXPECT_STREQ(w->code("$c", &arena), "<a [b]|$c>");
  EXPECT_EQ(t->code(nullptr, &arena), nullptr);
  EXPECT_EQ(t->eval(nullptr), 0);
  EXPECT_EQ(t->needs_map(), 1);
  EXPECT_EQ(t->is_parallelizable(), 0);
}

TEST_F(TieTransformTest, ResultThatIsNoIntegerEvaluatesToZero) {
  Ptr t(TeraTransform::factory("word"));
  // The command itself succeeds here, so there is no exception, unlike a script error in eval().
  EXPECT_EQ(t->eval("x"), 0);
  EXPECT_STREQ(t->code("x", &arena), "abc");
}

TEST_F(TieTransformTest, ListFormCopiesEveryElement) {
  Ptr t(TeraTransform::factory("words"));
  char** results = nullptr;
  // split cuts at blanks and gives braces no meaning, so the middle element is the five characters
  // {two}, braces included.
  ASSERT_EQ(t->code("one {two} three", &results, &arena), 3);
  // Another evaluation replaces the interpreter's result; the copies stay.
  t->code("x y", &arena);
  EXPECT_STREQ(results[0], "one");
  EXPECT_STREQ(results[1], "{two}");
  EXPECT_STREQ(results[2], "three");
  EXPECT_EQ(t->code(nullptr, &results, &arena), 0);
  EXPECT_EQ(results, nullptr);
}

TEST_F(TieTransformTest, BuiltInNamesStayBuiltInOthersBecomeTcl) {
  Ptr builtin(TeraTransform::factory("TRIM_ALL"));
  ASSERT_TRUE(builtin);
  EXPECT_FALSE(tie(builtin));
  Ptr tcl(TeraTransform::factory("wrap left"));
  ASSERT_TRUE(tie(tcl));
  EXPECT_EQ(tcl->magic(), magic_number("TIEX"));
  // In a chain too: TRIM_ALL first, then the procedure.
  Ptr chain(TeraTransform::factory("wrap left<TRIM_ALL"));
  ASSERT_TRUE(chain);
  // The right-hand part runs first: the blanks go, then wrap sees "x". The other order would give
  // "<left|  x  >".
  EXPECT_STREQ(chain->code("  x  ", &arena), "<left|x>");
}

TEST_F(TieTransformTest, NoTransformWithoutInterpreterOrCommand) {
  CaptureDefault capture;
  tie_method_alive(nullptr);
  // Without the method interpreter the factory refuses the name, naming no Tcl command.
  EXPECT_EQ(TeraTransform::factory("wrap left"), nullptr);
  EXPECT_NE(capture.all().find("Unknown transform 'wrap left'"), std::string::npos)
      << capture.all();
  EXPECT_EQ(capture.all().find("a Tcl command"), std::string::npos) << capture.all();
  // The direct call throws where the factory returns null.
  EXPECT_THROW(get_tie_transform("wrap left"), AceException);
  // The interpreter has to be back before the next checks, which expect the message that mentions
  // a Tcl command.
  tie_method_alive(interp);
  // With it, a first word that names no command is refused at once (a misspelt name).
  capture.clear();
  EXPECT_EQ(TeraTransform::factory("wrap_lfet left"), nullptr);
  EXPECT_NE(capture.all().find("Unknown transform 'wrap_lfet left'"), std::string::npos)
      << capture.all();
  EXPECT_NE(capture.all().find(", a Tcl command, "), std::string::npos) << capture.all();
  capture.clear();
  // No word: the input would take the command's place. A text that is no list.
  for (const char* descriptor : {"  ", "wrap {left"}) {
    // The prototype is called directly, so the refusal and its message come from the Tcl transform
    // and not from the factory's lookup of names.
    EXPECT_EQ(TieTransform_proto_type.make(descriptor, nullptr), nullptr) << descriptor;
  }
  EXPECT_NE(capture.all().find("names no command"), std::string::npos) << capture.all();
  EXPECT_NE(capture.all().find("is no Tcl list"), std::string::npos) << capture.all();
  // A null name: the empty transform that a read fills; it evaluates nothing.
  Ptr empty(TieTransform_proto_type.make(nullptr, nullptr));
  ASSERT_TRUE(tie(empty));
  EXPECT_FALSE(tie(empty)->has_descriptor());
  EXPECT_THROW(empty->code("x", &arena), AceException);
  EXPECT_THROW(empty->eval("x"), AceException);
}

TEST_F(TieTransformTest, ScriptFailuresRaiseTheirConditions) {
  Ptr t(TeraTransform::factory("boom"));
  struct Case {
    const char* what;
    std::function<void()> call;
    const char* cond;
    const char* message;
  };
  char** results = nullptr;
  // Conditions are compared exactly: those of code and eval end in a period and a blank, that of
  // the list form does not. The list form's message also leaves out the Tcl error.
  const Case cases[] = {
      {"code", [&] { t->code("x", &arena); }, "Error in tie transformation code. ",
       "Transforming string 'x' with function 'boom'. Error String: 'bad x'"},
      {"list", [&] { t->code("y", &results, &arena); }, "Error in tie transformation code",
       "Transforming y with boom"},
      {"eval", [&] { t->eval("z"); }, "Error in tie evaluation code. ", "Error String: 'bad z'"},
  };
  for (const Case& c : cases) {
    try {
      c.call();
      // Reached only when the call returns without throwing.
      ADD_FAILURE() << c.what;
    } catch (const AceException& e) {
      EXPECT_STREQ(e.cond, c.cond) << c.what;
      EXPECT_EQ(message_of(e), c.message) << c.what;
    }
  }
  // The interpreter must still work after three failed scripts.
  Ptr ok(TeraTransform::factory("wrap ok"));
  EXPECT_STREQ(ok->code("x", &arena), "<ok|x>");
}

TEST_F(TieTransformTest, StoredTransformRunsOnlyWhileScriptsAreTrusted) {
  Ptr t(TeraTransform::factory("wrap {a b}"));
  DastAliasGenerator::set_trusted_scripts(true);
  Ptr back = round_trip(*t);
  ASSERT_TRUE(tie(back));
  EXPECT_STREQ(tie(back)->descriptor(), "wrap {a b}");
  EXPECT_STREQ(back->code("x", &arena), t->code("x", &arena));
  Ptr copy(back->copy());
  EXPECT_STREQ(copy->code("y", &arena), "<a b|y>");

  DastAliasGenerator::set_trusted_scripts(false);
  CaptureDefault capture;
  Ptr untrusted = round_trip(*t);
  ASSERT_TRUE(tie(untrusted));
  EXPECT_EQ(capture.lines.size(), 1u);
  EXPECT_NE(capture.all().find("'wrap {a b}'"), std::string::npos) << capture.all();
  // The descriptor is kept but not split into words, so there is no command to run and code()
  // throws.
  EXPECT_EQ(tie(untrusted)->word_count(), 0);
  EXPECT_THROW(untrusted->code("x", &arena), AceException);
  // A copy does not make it runnable.
  Ptr copied(untrusted->copy());
  EXPECT_THROW(copied->code("x", &arena), AceException);
  // Saved again unchanged.
  DastAliasGenerator::set_trusted_scripts(true);
  // The untrusted transform is the one saved here. Its descriptor survived the refused load, so a
  // trusted read makes it runnable again.
  Ptr again = round_trip(*untrusted);
  EXPECT_STREQ(again->code("z", &arena), "<a b|z>");
}

}  // namespace

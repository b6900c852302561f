// The Java-scripted method, transforms and alias generators inside a real VM. As for the engine,
// every case runs its engine in a forked child (a process makes one VM).

#include <gtest/gtest.h>
#include <tcl.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_file.h"
#include "kernel/dast/alias/dast_alias_gen.h"
#include "kernel/dast/frame/dast_options.h"
#include "kernel/dast/instant/dast_instant_aliases.h"
#include "kernel/dime/frame/dime_detect_mode.h"
#include "kernel/tera/text/tera_map.h"
#include "kernel/tera/text/tera_transform.h"
#include "support/jie/jie_classes.h"
#include "support/seam/hook_session.h"
#include "support/seam/java_engine/jie_alias_gen.h"
#include "support/seam/java_engine/jie_method.h"
#include "support/seam/java_engine/jie_transform.h"
#include "support/seam/java_engine/seam_java_engine.h"
#include "support/seam/scripted_base.h"
#include "support/seam/tie_alias_gen.h"
#include "support/seam/tie_context.h"
#include "support/seam/tie_engine.h"
#include "support/seam/tie_transform.h"
#include "support/tie/tie_registry.h"
#include "support/tie/tie_types.h"
#include "testing/built_base.h"
#include "testing/capture_reporter.h"
#include "testing/child_process.h"
#include "testing/levenshtein.h"
#include "testing/method_driver.h"
#include "testing/succeeded.h"

namespace {

using Q = TeraQueryHandle<TeraQuery>;

// Lives at namespace scope so that the c_str() handed to each engine in start() stays valid for
// the whole run.
const std::string kProgram = std::string(SEAM_JIE_DIR) + "/program";

// Runs `body` in a child and carries its outcome over as an exit code. Test failures recorded in
// the child stay in that process, so the code is the parent's one sign of them: 0 for a clean run,
// 1 after a recorded failure, and a crash shows up as a non-zero wait.
void run_child(const std::function<void()>& body) {
  ChildProcess child([&](ChildProcess&) {
    try {
      body();
    } catch (const AceException& e) {
      // Turned into an ordinary test failure so that the lambda still reaches the flushes and
      // returns 1. Either text of the exception may be null, hence the empty defaults. Exceptions
      // of other types are not handled here.
      ADD_FAILURE() << "AceException: " << (e.cond ? e.cond : "") << ": "
                    << (e.dyn_cond ? e.dyn_cond : "");
    }
    // Buffered failure text is pushed out here, since a child may end without the usual stdio
    // cleanup and the parent's message points the reader to that output.
    std::fflush(stdout);
    std::fflush(stderr);
    // An ASSERT only leaves the function it stands in, so a body that stopped halfway also comes
    // through here; HasFailure counts fatal and non-fatal failures alike.
    return ::testing::Test::HasFailure() ? 1 : 0;
  });
  EXPECT_EQ(child.wait(), 0) << "the child process failed (its output is above)";
}

// Condition and message of what `body` throws.
std::string failure_of(const std::function<void()>& body) {
  // The result has the form "condition|message", with an empty part for a null one. A body that
  // returns normally gives "no failure", so a test looking for a condition fails instead of
  // passing by accident. Only AceException is caught.
  try {
    body();
  } catch (const AceException& e) {
    return std::string(e.cond ? e.cond : "") + "|" + (e.dyn_cond ? e.dyn_cond : "");
  }
  return "no failure";
}

bool contains(const std::string& text, const char* part) {
  return text.find(part) != std::string::npos;
}

// Native half of the static Java method addAlias, which is why the second parameter is a class and
// not an object. It takes the C++ result back out of its Java wrapper and adds the alias there. A
// wrapper that is missing or holds no object makes the call do nothing.
void add_alias(JNIEnv* env, jclass, jobject result, jstring alias, jint penalty) {
  auto* wrap = JieTypeWrap<DastAliasGenResult>::of(env, result, JieClass<DastAliasGenResult>::path);
  if (!wrap || !wrap->object) return;
  // The characters are borrowed from the VM, so they are used before the release below and not
  // touched after it.
  const char* chars = env->GetStringUTFChars(alias, nullptr);
  EXPECT_SETUP(wrap->object->add_alias(chars, penalty));
  env->ReleaseStringUTFChars(alias, chars);
}

// Ties JieNatives.addAlias to the function above. It has to run before Java code calls addAlias,
// because an unbound native raises UnsatisfiedLinkError. A failed ASSERT leaves only this
// function; start() carries on, and the recorded failure makes the child exit with 1.
void bind_natives(JNIEnv* env) {
  jclass cls = env->FindClass("JieNatives");
  ASSERT_NE(cls, nullptr);
  // The signature must match add_alias after its first two parameters: the wrapped result, a
  // String and an int (I), returning void (V). JNI finds the method by name and signature
  // together, so changing one side alone makes the registration fail. The casts are there because
  // the JNI struct has non-const char pointers.
  const JNINativeMethod methods[] = {
      {const_cast<char*>("addAlias"),
       const_cast<char*>("(Lcom/quorvent/jie/DastAliasGenResult;Ljava/lang/String;I)V"),
       reinterpret_cast<void*>(&add_alias)}};
  ASSERT_EQ(env->RegisterNatives(cls, methods, 1), 0);
  // This code is not called from Java, so no return to Java would free the local reference; it is
  // dropped by hand.
  env->DeleteLocalRef(cls);
}

// An engine without class; `source` binds one.
std::unique_ptr<JieEngine> start() {
  // -Xcheck:jni has the VM check the arguments and state of JNI calls, so misuse in the code under
  // test is reported and not silently passed over.
  auto engine =
      std::make_unique<JieEngine>(kProgram.c_str(), SEAM_CLASSES, 16, "-Xcheck:jni", nullptr);
  // Bound before a class is sourced, so that scripted classes find addAlias in place from their
  // first call.
  bind_natives(engine->env());
  return engine;
}

// The usual start of a case: the engine, its natives, then the class whose methods the options and
// descriptors name. The caller must keep the returned engine alive as long as Java is to answer.
std::unique_ptr<JieEngine> start_with(const char* class_file) {
  auto engine = start();
  engine->source(class_file, nullptr);
  return engine;
}

// Calls a Java method without arguments and hands back its int; the cases read the Java side's
// call counters this way.
int java_int(JieEngine& engine, const char* name) {
  return engine.exec(name, 0, nullptr);
}

// A configuration that fails is recorded, with its options as the message, but the method is still
// returned, so callers need no null check.
std::unique_ptr<JieMethod> method_with(const char* options) {
  auto m = std::make_unique<JieMethod>();
  EXPECT_EQ(m->configure_recall_options(options), 0) << options;
  return m;
}

// Evaluates a new query for each score, so configured create and destroy routines run once per
// call, not once per method. A null query is recorded as a failure and gives -1, which lies
// outside the 0 to 255 range of the expected scores.
int score(JieMethod& m, const char* query, const char* cand,
          DastOptions::Call call = DastOptions::APPROX) {
  Q q = m.eval(call, query, nullptr);
  EXPECT_TRUE(q) << query;
  return q ? q->compare(cand) : -1;
}

}  // namespace

// --- the method ----------------------------------------------------------------------------

TEST(JieMethodVm, RecallOptionsAndCalls) {
  run_child([] {
    auto engine = start_with("JieScore.class");
    // "{}" leaves compare unset: every candidate scores 0 and Java is never asked.
    {
      auto m = method_with("-compare {}");
      EXPECT_EQ(m->recall_options().name(JieRecallOptions::kCompare), nullptr);
      // Taken as a baseline, because only the difference across the score call matters, not how
      // often Java was called before.
      const int before = java_int(*engine, "callCount");
      EXPECT_EQ(score(*m, "Bob", "Bob"), 0);
      EXPECT_EQ(java_int(*engine, "callCount"), before);
    }
    // A missing create is reported by name.
    {
      JieMethod m;
      const std::string text =
          failure_of([&] { m.configure_recall_options("-create nope -compare compare"); });
      EXPECT_TRUE(contains(text, JieRecallOptions::kUnknown)) << text;
      // Without a resolved create, compare is looked up with the plain signature, which
      // JieScore lacks: both are named.
      EXPECT_EQ(text, std::string(JieRecallOptions::kUnknown) + "|nope, compare");
    }
    // With create, compare takes (Object, String); plain JieScore has no 4-argument compare.
    {
      auto m = method_with("-create create -compare compare -display display -destroy destroy");
      for (int slot = 0; slot < JieRecallOptions::kSlots; ++slot)
        EXPECT_NE(m->recall_options().id(slot), nullptr) << slot;
      // A separate object, so the lookup of compare is not influenced by the create resolved in
      // `m`.
      JieMethod plain;
      const std::string text =
          failure_of([&] { plain.configure_recall_options("-compare compare"); });
      EXPECT_TRUE(contains(text, JieRecallOptions::kUnknown)) << text;
    }
    auto m = method_with("-create create -compare compare -display display -destroy destroy");
    struct Case {
      const char* cand;
      int expected;
    };
    // "Rob" is one substitution away from "Bob": 255 - 32 = 223. The candidates with '#' show the
    // range: 17 comes back as 17, while 300 ends at 255 and -5 at 0.
    const Case cases[] = {{"Bob", 255}, {"Rob", 223}, {"#300", 255}, {"#-5", 0}, {"#17", 17}};
    for (const Case& c : cases) EXPECT_EQ(score(*m, "Bob", c.cand), c.expected) << c.cand;
    // The mode constant that reaches Java is the call mode's, for every mode (the DETECT
    // levels go through their shared sets, below).
    for (int mode = 0; mode < DastOptions::kNumCalls; ++mode) {
      // These levels do not use this method's own options, so the display routine set on `m` would
      // not be the one asked.
      if (mode >= DastOptions::DETECT0 && mode <= DastOptions::DETECT9) continue;
      const auto call = static_cast<DastOptions::Call>(mode);
      Q q = m->eval(call, "Bob", nullptr);
      ASSERT_TRUE(q) << mode;
      std::string upper = DastOptions::get_call_string(call);
      // The cast to unsigned char is needed because toupper is undefined for negative char values
      // other than EOF.
      for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      // Receives the text that display answers, so it has to outlive the comparison below.
      AceAttach arena;
      EXPECT_EQ(std::string(q->display("x", &arena)), "[" + upper + ":x]") << mode;
    }
    // Display without a method is the candidate itself.
    {
      auto bare = method_with("-create create -compare compare");
      Q q = bare->eval(DastOptions::APPROX, "Bob", nullptr);
      AceAttach arena;
      EXPECT_STREQ(q->display("Rob", &arena), "Rob");
    }
    // An exception in destroy is dropped.
    {
      // The handle is reset inside the checked expression; left to the end of the block, the
      // destroy call would run outside the check.
      Q drop = m->eval(DastOptions::APPROX, "drop", nullptr);
      EXPECT_NO_THROW(drop.reset());
    }
    // Java exceptions in create, compare and display raise their conditions.
    EXPECT_TRUE(contains(failure_of([&] { m->eval(DastOptions::APPROX, "boom", nullptr).reset(); }),
                         JieQuery::kCreateError));
    {
      // Kept across both failures and the good call at the end, since the point is that one and
      // the same query survives them. A Java exception left pending in the thread would spoil the
      // next JNI call.
      Q q = m->eval(DastOptions::APPROX, "Bob", nullptr);
      // Both parts are looked at: the condition says which step failed, the message carries the
      // text of the Java exception.
      const std::string text = failure_of([&] { q->compare("boom"); });
      EXPECT_TRUE(contains(text, JieQuery::kCompareError)) << text;
      EXPECT_TRUE(contains(text, "compare broke")) << text;
      AceAttach arena;
      EXPECT_TRUE(
          contains(failure_of([&] { q->display("boom", &arena); }), JieQuery::kDisplayError));
      // The query still works after a failure: nothing stays pending.
      EXPECT_EQ(q->compare("Bob"), 255);
    }
  });
}

TEST(JieMethodVm, DestroyReceivesThePreparedValue) {
  run_child([] {
    auto engine = start_with("JieScore.class");
    auto m = method_with("-create create -compare compare -destroy destroy");
    const char* farewell[] = {"farewell"};
    // Resetting the only handle ends the query at once, and with it goes the destroy call, so Java
    // can be asked on the next line.
    m->eval(DastOptions::APPROX, "farewell", nullptr).reset();
    EXPECT_EQ(engine->exec("destroyedWas", 1, farewell), 1);
    // Without destroy nothing is released through Java.
    auto kept = method_with("-create create -compare compare");
    const char* other[] = {"other"};
    kept->eval(DastOptions::APPROX, "other", nullptr).reset();
    // The earlier value still answers 1 and the new one 0: ending a query of `kept` did not reach
    // Java's destroy.
    EXPECT_EQ(engine->exec("destroyedWas", 1, farewell), 1);
    EXPECT_EQ(engine->exec("destroyedWas", 1, other), 0);
  });
}

TEST(JieMethodVm, PlainModeAndReconfigure) {
  run_child([] {
    auto engine = start();
    engine->source("JiePlain.class", nullptr);
    TeraMap map;
    auto m = method_with("-compare compare -display display");
    // With no create resolved, compare is called in its plain form, which gets the mode and the
    // map along with the two strings. The scores below make those arguments visible.
    EXPECT_EQ(m->recall_options().id(JieRecallOptions::kCreate), nullptr);
    // mode * 10 + map given + 100 for an equal candidate.
    EXPECT_EQ(score(*m, "Bob", "Bob", DastOptions::EXACT), 20 + 100);
    // APPROX counts as 4, so 4 * 10 = 40, with nothing added for a map or an equal candidate.
    // EXACT above counts as 2, giving 20 + 100.
    EXPECT_EQ(score(*m, "Bob", "Rob", DastOptions::APPROX), 40);
    // Hands the method a map after its recall options were set; the options stay and later calls
    // pass the map on.
    ASSERT_EQ(m->configure_build_options("", &map), 0);
    // Bit 0 of the flags says that the method has a map.
    EXPECT_EQ(m->flags() & 1, 1);
    EXPECT_EQ(score(*m, "Bob", "Rob", DastOptions::APPROX), 41);
    // COMPLETE counts as 3: 30 for the mode, 1 for the map and 100 for the equal candidate make
    // 131.
    EXPECT_EQ(score(*m, "Bob", "Bob", DastOptions::COMPLETE), 131);
    {
      Q q = m->eval(DastOptions::APPROX, "Bob", nullptr);
      AceAttach arena;
      EXPECT_STREQ(q->display("Rob", &arena), "Bob/Rob");
    }
    // An unknown build option is refused with -1.
    EXPECT_EQ(m->configure_build_options("-x 1", &map), -1);

    // Another kind gives 0 and changes nothing.
    std::unique_ptr<DastBaseMethod> other(MagicConstructor<DastBaseMethod>::create("TIE"));
    // The other kind may not be registered in this program, in which case create answers null and
    // the check is passed over.
    if (other) {
      EXPECT_EQ(m->reconfigure(other.get()), 0);
      EXPECT_NE(m->recall_options().name(JieRecallOptions::kCompare), nullptr);
    }
    // From a JIE method with a map into one without: names and flags, the map bit follows
    // this method's own map, so the block reads back.
    JieMethod bare;
    ASSERT_EQ(bare.reconfigure(m.get()), 0);
    EXPECT_FALSE(bare.has_map());
    EXPECT_EQ(bare.flags() & 1, 0);
    EXPECT_STREQ(bare.recall_options().name(JieRecallOptions::kCompare), "compare");
    // `bare` took its options from a method with a map. Had the map bit come along, the saved
    // block would announce a map that is not there; comparing the bytes of the reloaded method
    // with its own shows that flag and content agree.
    method_test::Loaded back = method_test::round_trip(bare, method_test::kBuffer);
    ASSERT_EQ(back.rc, 0);
    EXPECT_EQ(method_test::saved(*back.method), method_test::saved(bare));
  });
}

TEST(JieMethodVm, DetectLevelsUseTheSharedSets) {
  run_child([] {
    auto engine = start_with("JieScore.class");
    // The method's own set has no compare and so scores 0 for everything. A score other than 0
    // below can therefore only come from a shared set.
    auto m = method_with("-compare {}");
    // Changes the options shared for one level, outside of any single method, and answers the
    // level it set.
    ASSERT_EQ(DetectModeResource<JieRecallOptions>::set_custom_opts(
                  DastOptions::DETECT4, "-create create -compare compare -display display"),
              4);
    for (int level = 0; level < 10; ++level) {
      // Relies on the ten DETECT constants following each other without a gap.
      const auto call = static_cast<DastOptions::Call>(DastOptions::DETECT0 + level);
      // Only level 4 was given a Java compare, so the equal pair scores 255 there and 0 on the
      // other nine.
      EXPECT_EQ(score(*m, "Bob", "Bob", call), level == 4 ? 255 : 0) << level;
    }
    {
      Q q = m->eval(DastOptions::DETECT4, "Bob", nullptr);
      ASSERT_TRUE(q);
      AceAttach arena;
      EXPECT_STREQ(q->display("x", &arena), "[DETECT4:x]");
    }
    EXPECT_EQ(score(*m, "Bob", "Bob"), 0);  // the method's own set
    // For a DETECT mode the shared set is answered, not the method's own, which has no create.
    JieRecallOptions shared = m->get_recall_options(DastOptions::DETECT4);
    EXPECT_STREQ(shared.name(JieRecallOptions::kCreate), "create");
  });
}

// The Java quality against the same formula over the plain reference, on one and four threads.
TEST(JieMethodVm, JavaQualityMatchesTheReferenceOnThreads) {
  run_child([] {
    auto engine = start_with("JieScore.class");
    auto m = method_with("-create create -compare compare");
    // A fixed seed yields the same words on each run, so a mismatch can be repeated.
    std::mt19937 rng(11);
    // Words have 1 to 8 letters out of a to d. So small an alphabet makes near matches frequent,
    // which spreads the scores over the range.
    auto word = [&] {
      std::string w(1 + rng() % 8, 'a');
      for (char& c : w) c = static_cast<char>('a' + rng() % 4);
      return w;
    };
    std::vector<std::string> queries, cands;
    for (int i = 0; i < 40; ++i) queries.push_back(word());
    for (int i = 0; i < 60; ++i) cands.push_back(word());
    auto expected = [](const std::string& a, const std::string& b) {
      // One edit gives 223 and seven give 31; eight, the most these words can differ by, would
      // give -1 and is held at 0.
      return std::max(0, 255 - 32 * levenshtein(a, b));
    };
    // Scores of the single-threaded run in query order, then candidate order: 40 * 60 = 2400
    // entries. The threads walk the lists in the same order, so whole vectors can be compared.
    std::vector<int> one;
    for (const auto& q : queries) {
      Q query = m->eval(DastOptions::APPROX, q.c_str(), nullptr);
      for (const auto& c : cands) {
        one.push_back(query->compare(c.c_str()));
        ASSERT_EQ(one.back(), expected(q, c)) << q << " " << c;
      }
    }
    // Checked before `m` is shared, because the part below makes sense only for a method that
    // allows parallel use.
    ASSERT_EQ(m->is_parallelizable(), 1);
    // Sized before the first thread starts. Each thread appends to its own element only, so no
    // lock is needed.
    std::vector<std::vector<int>> per(4);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
      threads.emplace_back([&, t] {
        for (const auto& q : queries) {
          // The method is shared, but each thread makes its own queries. A null query enters -1,
          // which differs from every score in `one` and so shows up in the comparison after the
          // join.
          Q query = m->eval(DastOptions::APPROX, q.c_str(), nullptr);
          for (const auto& c : cands) per[t].push_back(query ? query->compare(c.c_str()) : -1);
        }
      });
    for (auto& th : threads) th.join();
    for (int t = 0; t < 4; ++t) EXPECT_EQ(per[t], one) << t;
  });
}

TEST(JieMethodVm, BlockRoundTripsWithAndWithoutMap) {
  run_child([] {
    auto engine = start_with("JieScore.class");
    // Names read back from a block are not run without this opt-in, and the score at the end of
    // the loop needs them to run. The setting is not tied to one method, so it is taken back at
    // the end.
    DastAliasGenerator::set_trusted_scripts(true);
    TeraMap map;
    for (bool with_map : {false, true}) {
      // The "{}" for display checks that an unset slot comes back unset and not as an empty name.
      auto m = method_with("-create create -compare compare -display {} -destroy destroy");
      if (with_map) m->configure_build_options("", &map);
      const std::vector<uint8_t> bytes = method_test::saved(*m);
      for (auto mode : {method_test::kBuffer, method_test::kFile, method_test::kMapped}) {
        method_test::Loaded back = method_test::round_trip(*m, mode);
        ASSERT_EQ(back.rc, 0) << mode;
        auto* jie = dynamic_cast<JieMethod*>(back.method.get());
        ASSERT_TRUE(jie);
        EXPECT_EQ(jie->has_map(), with_map);
        EXPECT_EQ(jie->recall_options().name(JieRecallOptions::kDisplay), nullptr);
        // Saving the reloaded method must give the very same bytes, which also covers content the
        // checks above do not name.
        EXPECT_EQ(method_test::saved(*jie), bytes);
        // Names read from a file resolve at the first eval.
        EXPECT_EQ(score(*jie, "Bob", "Rob"), 223) << mode;
      }
    }
    // A block with another tag where "JMROP" belongs is refused and leaves the options empty.
    auto m = method_with("-compare compare -create create");
    std::vector<uint8_t> bytes = method_test::saved(*m);
    // XOR with a non-zero value is sure to change the byte. The index depends on the block's
    // layout and has to move with it.
    bytes[8] ^= 0x5a;
    AceFile in;
    // The file reads from this memory, so `bytes` must stay alive and unchanged until the read is
    // over.
    EXPECT_SETUP(in.init_read(bytes.data(), static_cast<int64_t>(bytes.size())));
    in.get_int();  // the method's magic, as the record layer reads it
    JieMethod broken;
    EXPECT_EQ(broken.read(&in), -1);
    EXPECT_EQ(broken.recall_options().name(JieRecallOptions::kCompare), nullptr);
    DastAliasGenerator::set_trusted_scripts(false);
  });
}

TEST(JieMethodVm, ReadBeforeBindingAndUntrustedNames) {
  run_child([] {
    // Declared outside the block so that the saved form outlives the method that wrote it.
    std::vector<uint8_t> bytes;
    {
      JieMethod m;  // no binding: the names are taken unchecked
      ASSERT_EQ(m.configure_recall_options("-create create -compare compare"), 0);
      bytes = method_test::saved(m);
      // Without an engine an eval answers a null handle and does not throw.
      EXPECT_EQ(m.eval(DastOptions::APPROX, "Bob", nullptr).get(), nullptr);
    }
    AceFile in;
    EXPECT_SETUP(in.init_read(bytes.data(), static_cast<int64_t>(bytes.size())));
    in.get_int();  // the method's magic, as the record layer reads it
    JieMethod read;
    // Reading needs no engine: the names are only taken in here, and what becomes of them is
    // decided at eval.
    ASSERT_EQ(read.read(&in), 0);
    EXPECT_EQ(read.eval(DastOptions::APPROX, "Bob", nullptr).get(), nullptr);
    auto engine = start_with("JieScore.class");
    // Bound now, but the names came from a file: only under the trusted-scripts opt-in.
    CaptureReporter rep;
    EXPECT_EQ(read.eval(DastOptions::APPROX, "Bob", &rep).get(), nullptr);
    EXPECT_TRUE(contains(rep.all(), "'compare' read from a file is not run")) << rep.all();
    DastAliasGenerator::set_trusted_scripts(true);
    // The object refused just above now scores, so a refusal is not remembered; the opt-in counts
    // at the time of the eval.
    EXPECT_EQ(score(read, "Bob", "Bob"), 255);
    DastAliasGenerator::set_trusted_scripts(false);
  });
}

// --- transforms ----------------------------------------------------------------------------

TEST(JieTransformVm, MethodKindsArgumentsAndClasses) {
  run_child([] {
    auto engine = start_with("JieScore.class");
    struct Case {
      const char* descriptor;
      const char* input;
      const char* code;
      int items;  // of the list form
    };
    // White space around a name is dropped. After the name, the run of blanks and tabs is skipped
    // and the rest is one argument, so "tag   \tx y" calls tag with "x y". A number is answered as
    // its text, and an array is joined with '|' in the single form but gives separate items in the
    // list form, hence 3 for "abc". "JieScore.upper" names its class explicitly.
    const Case cases[] = {
        {"upper", "abc", "ABC", 1},           {"  upper\t", "abc", "ABC", 1},
        {"length", "abcd", "4", 1},           {"chars", "abc", "a|b|c", 3},
        {"tag   \tx y", "abc", "x y:abc", 1}, {"JieScore.upper", "q", "Q", 1},
    };
    for (const Case& c : cases) {
      std::unique_ptr<TeraTransform> t(TeraTransform::factory(c.descriptor));
      ASSERT_TRUE(t) << c.descriptor;
      // The factory can answer other kinds of transform too; the cast makes sure that Java is the
      // one tested.
      auto* jt = dynamic_cast<JieTransform*>(t.get());
      ASSERT_TRUE(jt) << c.descriptor;
      AceAttach arena;
      EXPECT_STREQ(t->code(c.input, &arena), c.code) << c.descriptor;
      char** items = nullptr;
      EXPECT_EQ(t->code(c.input, &items, &arena), c.items) << c.descriptor;
      // Copies and the stored form give the same answers.
      std::unique_ptr<TeraTransform> copy(t->copy());
      EXPECT_STREQ(copy->code(c.input, &arena), c.code) << c.descriptor;
    }
    std::unique_ptr<TeraTransform> number(TeraTransform::factory("length"));
    // eval wants a numeric answer. length provides one; upper, tried next, returns text and so
    // counts as having no method for this use.
    EXPECT_EQ(number->eval("abcde"), 5);
    std::unique_ptr<TeraTransform> text(TeraTransform::factory("upper"));
    const std::string missing = failure_of([&] { text->eval("x"); });
    EXPECT_TRUE(contains(missing, JieTransform::kNoMethod)) << missing;
    // A method answering null fails with the input and the method named.
    std::unique_ptr<TeraTransform> null_answer(TeraTransform::factory("nothing"));
    // Creation succeeds, because the method exists; the null shows only when it is called.
    ASSERT_TRUE(null_answer);
    AceAttach arena;
    const std::string failed = failure_of([&] { null_answer->code("in", &arena); });
    EXPECT_TRUE(contains(failed, "nullptr returned")) << failed;
    EXPECT_TRUE(contains(failed, "Transforming in with nothing")) << failed;
    // Names the class lacks pass over the Java kind: no interpreter here, so nothing makes one.
    EXPECT_EQ(TeraTransform::factory("absent"), nullptr);
    EXPECT_EQ(TeraTransform::factory("NoSuchClass.upper"), nullptr);
  });
}

TEST(JieTransformVm, WaitsForTheFirstSourceAndStoredFormRoundTrips) {
  run_child([] {
    auto engine = start();
    // Created while the engine has no class yet, so neither can look up its method. Both are put
    // on the engine's waiting list, to be tried when a class is sourced.
    JieTransform early("upper");
    JieTransform lost("NoSuchClass.upper");
    EXPECT_FALSE(early.initialised());
    EXPECT_EQ(JieEngine::waiting_count(), 2);
    engine->source("JieScore.class", nullptr);
    // The list is emptied even though one of the two can never be resolved, so a later source does
    // not try it again.
    EXPECT_EQ(JieEngine::waiting_count(), 0);
    AceAttach arena;
    // The set is walked in an order of its own: the missing class may stop the walk first.
    if (early.initialised()) EXPECT_STREQ(early.code("ab", &arena), "AB");
    EXPECT_FALSE(lost.has_class());
    // Asking again for the missing class fails once more with -1 and does not throw.
    EXPECT_EQ(jie_transform_init(&lost), -1);

    // "JIEX" save and read, trusted and not.
    JieTransform t("tag  pre");
    std::vector<uint8_t> out(256);
    AceFile file;
    file.init_write(out.data(), static_cast<int64_t>(out.size()));
    ASSERT_EQ(t.save(&file), 0);
    // Cut down from the 256 bytes of room to what was written, so that reading cannot run on into
    // unused bytes.
    out.resize(static_cast<size_t>(file.get_position()));
    for (bool trusted : {true, false}) {
      DastAliasGenerator::set_trusted_scripts(trusted);
      AceFile in;
      EXPECT_SETUP(in.init_read(out.data(), static_cast<int64_t>(out.size())));
      JieTransform back;
      ASSERT_EQ(back.read(&in), 0);
      EXPECT_STREQ(back.descriptor(), "tag  pre");
      // The opt-in is looked at during the read: with it the method is resolved at once, without
      // it the transform keeps its descriptor but cannot run.
      EXPECT_EQ(back.initialised(), trusted);
      std::unique_ptr<TeraTransform> copy(back.copy());
      if (trusted) {
        EXPECT_STREQ(back.code("x", &arena), "pre:x");
        EXPECT_STREQ(copy->code("x", &arena), "pre:x");
      } else {
        EXPECT_TRUE(contains(failure_of([&] { back.code("x", &arena); }), JieTransform::kNoMethod));
        // A copy does not get round the refusal: it is as unresolved as the transform it was made
        // from.
        EXPECT_FALSE(dynamic_cast<JieTransform*>(copy.get())->initialised());
      }
    }
    DastAliasGenerator::set_trusted_scripts(false);
    EXPECT_EQ(t.magic(), JieTransform_proto_type.magic());
  });
}

TEST(JieTransformVm, OneTransformOnFourThreads) {
  run_child([] {
    auto engine = start_with("JieScore.class");
    std::unique_ptr<TeraTransform> t(TeraTransform::factory("tag k"));
    ASSERT_TRUE(t && t->is_parallelizable());
    // One counter per thread. The elements are separate ints, so the threads can count without a
    // lock.
    std::vector<int> wrong(4, 0);
    std::vector<std::thread> threads;
    for (int n = 0; n < 4; ++n)
      threads.emplace_back([&, n] {
        // Each thread has an arena of its own for the answers, as only the transform is meant to
        // be shared.
        AceAttach arena;
        for (int i = 0; i < 300; ++i) {
          // The thread's number is part of the input, so "2-17" must give "k:2-17" and an answer
          // that strayed over from another thread would be noticed.
          const std::string in = std::to_string(n) + "-" + std::to_string(i);
          const char* got = t->code(in.c_str(), &arena);
          if (!got || std::string(got) != "k:" + in) ++wrong[n];
        }
      });
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong, std::vector<int>(4, 0));
  });
}

// --- alias generators ----------------------------------------------------------------------

TEST(JieAliasGeneratorVm, GeneratesDelegatesAndClones) {
  run_child([] {
    auto engine = start_with("JieScore.class");
    // The first argument is the configure command, the second the generating method. With no
    // configure command there is no need for a Tcl generator beside the Java one.
    auto gen = DastAliasScriptingGenerator::factory("", "nicknames");
    ASSERT_TRUE(gen);
    ASSERT_TRUE(dynamic_cast<JieAliasGenerator*>(gen.get()));
    // Collects the aliases as strings of their own, since the linked list ends with `result` on
    // return. They are sorted so that the cases do not depend on the order in which Java adds
    // them.
    auto aliases_of = [](DastAliasGenerator& g, const char* text) {
      DastAliasResult result;
      EXPECT_SETUP(g.generate_aliases(text, &result, nullptr));
      std::vector<std::string> out;
      for (auto* a = result.aliases; a; a = a->next) out.push_back(a->alias);
      std::sort(out.begin(), out.end());
      return out;
    };
    EXPECT_EQ(aliases_of(*gen, "Robert"), (std::vector<std::string>{"Bob", "Rob"}));
    EXPECT_TRUE(aliases_of(*gen, "Anna").empty());
    const std::string failed = failure_of([&] { aliases_of(*gen, "fail"); });
    EXPECT_TRUE(contains(failed, JieAliasGenerator::kGenerateError)) << failed;
    auto copy = gen->clone();
    ASSERT_TRUE(copy);
    EXPECT_EQ(aliases_of(*copy, "Robert"), aliases_of(*gen, "Robert"));
    // Generation from another thread uses that thread's own environment.
    std::vector<std::string> far;
    std::thread other([&] { far = aliases_of(*gen, "Robert"); });
    // `far` is written by the other thread and may be read only after the join.
    other.join();
    EXPECT_EQ(far, aliases_of(*gen, "Robert"));
    // Made on a worker and destroyed here, or the other way round: each call and the release
    // use the calling thread's own attachment, so the engine's thread stays attached.
    std::unique_ptr<DastAliasGenerator> made_far;
    std::thread maker([&] { made_far = gen->clone(); });
    maker.join();
    ASSERT_TRUE(made_far);
    EXPECT_EQ(aliases_of(*made_far, "Robert"), far);
    made_far.reset();
    std::thread killer([&] { copy.reset(); });
    killer.join();
    // Both the clone and the generator made from the worker are gone by now; that the original
    // still answers shows that neither took its Java references along.
    EXPECT_EQ(aliases_of(*gen, "Robert"), far);
    // No method: no Java generator (and without interpreter no Tcl one either).
    auto none = JieAliasGenerator_proto_type.make("", "absent");
    EXPECT_FALSE(none);
    // With nobody to pass the configuration to, configure answers 0.
    EXPECT_EQ(gen->configure("x", nullptr), 0);
  });
}

// --- beside the Tcl kinds ------------------------------------------------------------------

// With a method interpreter too: Java is asked first, Tcl gets what Java passes over, and a
// Java generator's configuration runs as a Tcl generator's configure command.
TEST(JieExtensionsVm, JavaKindsStandBeforeTheTclOnes) {
  run_child([] {
    auto engine = start_with("JieScore.class");
    Tcl_Interp* interp = TieEngine::create_interp();
    // In a build with Tcl stubs this fills the table that the Tcl calls below go through, so it
    // comes before them. A null answer means that the version does not fit.
    ASSERT_TRUE(Tcl_InitStubs(interp, "8.6", 0));
    ASSERT_EQ(tcl_interp(), interp);
    // The Tcl `upper` returns the word tcl, so the expected "AB" can come only from Java. `conf`
    // leaves its arguments in a global variable and returns 7, which cannot be mistaken for the 0
    // of a generator without configure command.
    const char* script =
        "proc shout {text} { string toupper $text }\n"
        "proc upper {text} { return tcl }\n"
        "proc conf {args} { set ::configured $args; return 7 }\n";
    ASSERT_EQ(Tcl_EvalEx(interp, script, -1, TCL_EVAL_GLOBAL), TCL_OK);
    struct Case {
      const char* name;
      bool java;
      const char* code;
    };
    // "upper" exists in both: the Java method wins.
    const Case cases[] = {{"upper", true, "AB"}, {"shout", false, "AB"}, {"tag x", true, "x:ab"}};
    for (const Case& c : cases) {
      std::unique_ptr<TeraTransform> t(TeraTransform::factory(c.name));
      ASSERT_TRUE(t) << c.name;
      // Together with the next line this demands exactly one of the two kinds, not merely a
      // working transform.
      EXPECT_EQ(dynamic_cast<JieTransform*>(t.get()) != nullptr, c.java) << c.name;
      EXPECT_EQ(dynamic_cast<TieTransform*>(t.get()) != nullptr, !c.java) << c.name;
      AceAttach arena;
      EXPECT_STREQ(t->code("ab", &arena), c.code) << c.name;
    }
    auto gen = DastAliasScriptingGenerator::factory("conf", "nicknames");
    ASSERT_TRUE(dynamic_cast<JieAliasGenerator*>(gen.get()));
    auto* jgen = dynamic_cast<JieAliasGenerator*>(gen.get());
    // The Java generator holds a Tcl one that runs the configure command, while the aliases
    // themselves come from Java.
    ASSERT_TRUE(dynamic_cast<const TieAliasGenerator*>(jgen->delegate()));
    EXPECT_EQ(gen->configure("a b", nullptr), 7);
    // The value shows that conf got two words: a single argument "a b" would have been stored as
    // the list "{a b}".
    EXPECT_STREQ(Tcl_GetVar2(interp, "configured", nullptr, TCL_GLOBAL_ONLY), "a b");
    // A clone keeps its delegate.
    auto copy = gen->clone();
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->configure("", nullptr), 7);
    // A generator name Java lacks goes to Tcl.
    auto tcl = DastAliasScriptingGenerator::factory("", "shout");
    EXPECT_TRUE(dynamic_cast<TieAliasGenerator*>(tcl.get()));
    // The generators go before the interpreter they refer to is deleted below.
    tcl.reset();
    copy.reset();
    gen.reset();
    Tcl_DeleteInterp(interp);
  });
}

// add_alias result alias penalty, for the Tcl procedures: the result is looked up by handle.
int tcl_add_alias(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  Tcl_WideInt handle = 0;
  int penalty = 0;
  // objv[0] is the command's own name, so three arguments make a count of 4.
  if (objc != 4 || Tcl_GetWideIntFromObj(interp, objv[1], &handle) != TCL_OK ||
      Tcl_GetIntFromObj(interp, objv[3], &penalty) != TCL_OK)
    return TCL_ERROR;
  // The lookup goes by handle and type name together. An unknown handle is answered with null and
  // ends the command with an error before anything is dereferenced.
  auto* result =
      static_cast<DastAliasGenResult*>(tie_lookup(handle, tie_type_name<DastAliasGenResult*>()));
  if (!result) return TCL_ERROR;
  Tcl_SetObjResult(interp, Tcl_NewIntObj(result->add_alias(Tcl_GetString(objv[2]), penalty)));
  return TCL_OK;
}

// The base whose first names get nicknames and whose last names are scored by Tcl procedures,
// built again with Java methods in their places: both answer every recall alike.
TEST(JieExtensionsVm, JavaScriptedBaseAnswersAsTheTclOne) {
  run_child([] {
    auto engine = start_with("ScriptedPeople.class");
    Tcl_Interp* interp = TieEngine::create_interp();
    ASSERT_TRUE(Tcl_InitStubs(interp, "8.6", 0));
    // Generation runs while the base is built, so the command has to exist before the first build.
    Tcl_CreateObjCommand(interp, "add_alias", tcl_add_alias, nullptr, nullptr);
    // Named apart from the Java methods, which the factories would ask first.
    const char* script =
        "proc tcl_nick {result name} {\n"
        "  foreach {full short} {Robert Bob William Bill Roberta Bobbie} {\n"
        "    if {$name eq $full} { add_alias $result $short 10 } } }\n"
        "proc tcl_score {mode map q c} {\n"
        "  expr {[string equal -nocase -length 3 $q $c] ? 200 + [string length $c] : 0} }\n";
    ASSERT_EQ(Tcl_EvalEx(interp, script, -1, TCL_EVAL_GLOBAL), TCL_OK);
    // One description for both bases, so that they differ only in the generator command and in the
    // method that scores the last names. A further difference would make the comparison below
    // meaningless.
    auto fields = [](bool java) {
      std::vector<built_base::FieldSpec> f(3);
      f[0].name = "ID";
      f[1].name = "FIRST";
      f[1].generate_cmd = java ? "nick" : "tcl_nick";
      f[2].name = "LAST";
      f[2].method = java ? "JIE" : "TIE";
      f[2].configure = true;
      f[2].map = TeraMap::get_nospace_map();
      return f;
    };
    {
      std::vector<std::vector<std::string>> rows;
      const std::string tsv = scripted_base::people(&rows);
      CaptureReporter rep;
      built_base::Options options;
      options.reporter = &rep;
      built_base::Built tcl = built_base::build(tsv, fields(false), options);
      built_base::Built java = built_base::build(tsv, fields(true), options);
      ASSERT_EQ(tcl.rc, 0) << rep.all();
      ASSERT_EQ(java.rc, 0) << rep.all();
      // Field 1 holds the first names. "Bob", "Bill" and "Bobbie" can be found through nicknames;
      // "Rob" is no nickname in the script, so for it the two bases merely have to agree.
      for (const char* q : {"Bob", "Bill", "Bobbie", "Anna", "Robert", "Rob"}) {
        const auto expected = scripted_base::recalled(*tcl.loaded, 1, q, DastOptions::EXACT);
        EXPECT_EQ(scripted_base::recalled(*java.loaded, 1, q, DastOptions::EXACT), expected) << q;
        if (std::string(q) != "Rob") EXPECT_FALSE(expected.empty()) << q;
      }
      // Routines read with a base run only where scripts are trusted.
      DastAliasGenerator::set_trusted_scripts(true);
      DastBaseField* tcl_last = tcl.loaded->get_base_field(2);
      DastBaseField* java_last = java.loaded->get_base_field(2);
      ASSERT_TRUE(dynamic_cast<JieMethod*>(java_last->method()));
      // The two kinds name the same slot differently: -cmp for Tcl, -compare for Java.
      ASSERT_EQ(tcl_last->method()->configure_recall_options("-cmp tcl_score"), 0);
      ASSERT_EQ(java_last->method()->configure_recall_options("-compare score"), 0);
      // The score is 200 plus the candidate's length if the first three letters agree regardless
      // of case, else 0: "mil" against a six-letter "Miller" gives 206. "BAK" tests the case rule,
      // and the lone "x" does not match a longer value that starts with it.
      for (const char* q : {"mil", "BAK", "smith", "x"}) {
        Q tq = tcl_last->eval(q, DastOptions::APPROX, 0, nullptr);
        Q jq = java_last->eval(q, DastOptions::APPROX, 0, nullptr);
        ASSERT_TRUE(tq && jq) << q;
        for (const char* value : scripted_base::kLast)
          EXPECT_EQ(jq->compare(value), tq->compare(value)) << q << " " << value;
      }
      // A session over each base: nicknames select, the scripted scores (which have no index
      // to recall from) re-evaluate.
      const char* text =
          "RUNTIME\t5000\nFIELDS\t{\n\tFIRST\t{\n\t\tBUILD_FIELD\tFIRST\n\t}\n\tLAST\t{\n"
          "\t\tBUILD_FIELD\tLAST\n\t\tREEVAL\tSECONDARY_ONLY\n\t}\n}\nCOMBINATIONS\t{\n\tdefault\t{"
          "\n\t\tFIXED_CONFIG\t{\n"
          "\t\t\tLOGIC\t(FIRST&LAST)\n\t\t}\n\t}\n}\n";
      // Sets up a template for the given base, searches with a clone of it and returns the
      // description as text, so that nothing of the session or result has to outlive the call.
      // `tmpl` is declared first and therefore destroyed after the clone and the result.
      auto search = [&](DastBase* base, const char* first, const char* last) {
        DastSession tmpl(base, false);
        if (tmpl.config_session(text, &rep) < 0) return std::string("no template");
        std::unique_ptr<DastSession> s(tmpl.clone(false, &rep));
        s->set_result_type(DastSession::kResultStrings | DastSession::kResultQualities);
        const char* queries[] = {first, last};
        // The first name is searched exactly, so a short form finds its person only through a
        // generated nickname; the last name gets its score from the scripts.
        const char* modes[] = {"exact", "approx"};
        DareMultiQuery query(2, queries, modes);
        std::unique_ptr<DastResult> r(s->search(&query, 0, &rep));
        return r ? hook_session::describe(*r) : std::string("no result");
      };
      for (const char* first : {"Bob", "Bill", "Anna"}) {
        const std::string expected = search(tcl.loaded.get(), first, "mil");
        // Guards the comparison that follows: two searches that both failed would agree as well,
        // but neither "no template" nor "no result" contains an '@'.
        EXPECT_NE(expected.find('@'), std::string::npos) << first << ": " << rep.all();
        EXPECT_EQ(search(java.loaded.get(), first, "mil"), expected) << first;
      }
      DastAliasGenerator::set_trusted_scripts(false);
      // Makes sure that the Java score really ran, and that the agreement was not reached without
      // it.
      EXPECT_GT(java_int(*engine, "scoredCount"), 0);
    }
    // The bases, with the Tcl generators and methods in them, ended with the block above, before
    // their interpreter goes.
    Tcl_DeleteInterp(interp);
  });
}

// --- the engine goes first ------------------------------------------------------------------

TEST(JieExtensionsVm, ObjectsOutlivingTheEngineMakeNoJavaCall) {
  // Each kind meets the missing engine in its own way: a new eval gives a null handle, a living
  // query and a transform throw their conditions, and the alias generator returns -1.
  run_child([] {
    auto engine = start_with("JieScore.class");
    auto m = method_with("-create create -compare compare -destroy destroy");
    Q q = m->eval(DastOptions::APPROX, "Bob", nullptr);
    std::unique_ptr<TeraTransform> t(TeraTransform::factory("upper"));
    auto gen = DastAliasScriptingGenerator::factory("", "nicknames");
    // All three must exist before the engine goes, or the checks below would say nothing about
    // objects that outlive it.
    ASSERT_TRUE(q && t && gen);
    engine.reset();
    EXPECT_EQ(m->eval(DastOptions::APPROX, "Bob", nullptr).get(), nullptr);
    EXPECT_TRUE(contains(failure_of([&] { q->compare("Bob"); }), JieQuery::kUnbound));
    AceAttach arena;
    EXPECT_TRUE(contains(failure_of([&] { t->code("x", &arena); }), JieEngine::kCondition));
    DastAliasResult result;
    EXPECT_EQ(gen->generate_aliases("Robert", &result, nullptr), -1);
    // Releasing must do without Java as well, although the query has a destroy routine. A crash
    // here would reach the parent as a failed child.
    q.reset();
    t.reset();
    gen.reset();
  });
}

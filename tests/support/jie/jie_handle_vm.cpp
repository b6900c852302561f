// The call record: results checks and the translation of every kind of failure into a Java
// exception.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

#include "jie_vm.h"
#include "support/jie/jie_handle.h"

namespace {

// Runs native call bodies against a live VM and reads back the Java exception each one leaves. A
// JieHandle carries the class and method names for the message, the raised flag and the arena,
// while jie_native runs the body, turns a C++ exception into a Java one and then returns the
// fallback value it was given. The check functions work differently: they raise the Java exception
// but still return their argument, so the body continues. take_exception must follow each failure,
// since it also clears the pending exception for the next case.
TEST(JieHandleVm, NegativeResultsRaiseUnlessSwitchedOff) {
  JNIEnv* env = jie_test_env;
  for (int check : {1, 0}) {
    JieHandle h(env, "DastResult", "concat");
    h.throw_on_negative = check;
    EXPECT_EQ(jie_native(h, jint(-1), [&] { return h.check(-3); }), -3);
    EXPECT_EQ(take_exception(env),
              check ? "com.quorvent.jie.JieException: DastResult.concat: Negative value "
                      "returned"
                    : "");
    EXPECT_EQ(h.raised, check);
  }
  struct Case {
    std::function<void(JieHandle&)> call;
    const char* text;
  };
  const Case cases[] = {
      {[](JieHandle& h) { h.check(int64_t{-1}); }, "Negative value returned"},
      {[](JieHandle& h) { h.check(static_cast<TestMap*>(nullptr)); }, "No object returned"},
      {[](JieHandle& h) { h.check_string(nullptr); }, "No string returned"},
      {[](JieHandle& h) { h.check_array(static_cast<int*>(nullptr)); }, "No array returned"},
  };
  for (const Case& c : cases) {
    JieHandle h(env, "C", "m");
    c.call(h);
    EXPECT_EQ(take_exception(env), std::string("com.quorvent.jie.JieException: C.m: ") + c.text);
  }
  // The accepted edge values: zero is not negative, and an empty string is not a missing one. Each
  // check hands its argument back unchanged.
  JieHandle h(env, "C", "m");
  EXPECT_EQ(h.check(0), 0);
  int value = 0;
  EXPECT_EQ(h.check(&value), &value);
  EXPECT_EQ(h.check_string(""), std::string(""));
  EXPECT_EQ(take_exception(env), "");
  EXPECT_EQ(h.raised, 0);
}

// A refused value carries the reason the kernel kept during the call; a handle a callback opens
// within the call leaves it, and the next call starts without it.
TEST(JieHandleVm, NegativeResultsCarryTheKernelsReason) {
  JNIEnv* env = jie_test_env;
  {
    JieHandle h(env, "TeraEdit", "load");
    EXPECT_EQ(jie_native(h, jint(-1),
                         [&] {
                           // ace_note_failure returns the code it is given, so -2 travels through
                           // check to the caller while the formatted text waits to be added to the
                           // message.
                           const int rc = ace_note_failure(-2, "Cannot open '%s'", "x.bin");
                           {
                             JieHandle inner(env, "TeraMap", "size");
                             EXPECT_EQ(inner.check(1), 1);
                           }
                           return h.check(rc);
                         }),
              -2);
    EXPECT_EQ(take_exception(env),
              "com.quorvent.jie.JieException: TeraEdit.load: Negative value returned: "
              "Cannot open 'x.bin'");
  }
  // The block above has closed the first handle, so this one starts a new call instead of nesting
  // like inner, and the old reason is gone.
  JieHandle h(env, "TeraEdit", "load");
  h.check(-2);
  EXPECT_EQ(take_exception(env),
            "com.quorvent.jie.JieException: TeraEdit.load: Negative value returned");
}

TEST(JieHandleVm, FailuresBecomeJavaExceptions) {
  JNIEnv* env = jie_test_env;
  // These two are thrown by address, so they need static storage to be still alive when the
  // handler reads their text.
  static std::bad_alloc static_oom;
  static std::runtime_error static_error("pointer boom");
  struct Case {
    std::function<void()> fail;
    std::string expected;
  };
  // The condition and the formatted text are joined by a colon, a null condition leaves the text
  // alone, and no text at all gives the unknown-exception message. In the last case 0xFF is
  // dropped, and the four-byte character comes back as two three-byte surrogates, the modified
  // UTF-8 form JNI uses.
  const Case cases[] = {
      {[] { throw AceNullpointerException("other"); }, "java.lang.NullPointerException: other"},
      {[] { throw AceException("Cond"); }, "com.quorvent.jie.JieException: Cond"},
      {[] { throw AceException(nullptr, "message %d", 5); },
       "com.quorvent.jie.JieException: message 5"},
      {[] { throw AceException("Could not get Java class ID!", "Class: '%s'", "X"); },
       "com.quorvent.jie.JieException: Could not get Java class ID!: Class: 'X'"},
      {[] { throw AceException(nullptr); },
       "com.quorvent.jie.JieException: Unknown exception occurred"},
      {[] { throw std::bad_alloc(); },
       std::string("com.quorvent.jie.JieException: ") + std::bad_alloc().what()},
      {[] { throw &static_oom; },
       std::string("com.quorvent.jie.JieException: ") + std::bad_alloc().what()},
      {[] { throw std::runtime_error("boom"); }, "com.quorvent.jie.JieException: boom"},
      {[] { throw static_cast<std::exception*>(&static_error); },
       "com.quorvent.jie.JieException: pointer boom"},
      {[] { throw std::runtime_error(""); },
       "com.quorvent.jie.JieException: Unknown exception occurred"},
      {[] { throw 42; }, "com.quorvent.jie.JieException: Unknown exception occurred"},
      // Kernel texts pass through our own decoding: any bytes, even invalid ones.
      {[] { throw AceException("Bad file", "%s", "\xC3\xA9t\xFF\xF0\x9F\x98\x80"); },
       "com.quorvent.jie.JieException: Bad file: \xC3\xA9t\xED\xA0\xBD\xED\xB8\x80"},
  };
  for (const Case& c : cases) {
    JieHandle h(env, "C", "m");
    // The fallback 7 differs from the 0 after the throw, so the result shows which path returned.
    jint result = jie_native(h, jint(7), [&] {
      (void)h.arena.alloc(100);  // only for the handle to free
      c.fail();
      return jint(0);
    });
    EXPECT_EQ(result, 7);
    EXPECT_EQ(h.raised, 1);
    EXPECT_TRUE(h.arena.empty());
    EXPECT_EQ(take_exception(env), c.expected);
  }
}

TEST(JieHandleVm, NullThisAndEmptyTexts) {
  JNIEnv* env = jie_test_env;
  JieHandle h(env, "Map", "id");
  // self throws on the null object before id is read, so the fallback -1 comes back.
  EXPECT_EQ(jie_native(h, jint(-1), [&] { return h.self<TestMap>(nullptr)->id; }), -1);
  EXPECT_EQ(take_exception(env), "java.lang.NullPointerException: jobj");
  const char* texts[] = {"", nullptr};
  for (const char* text : texts) {
    JieHandle e(env, "C", "m");
    e.exception(text);
    EXPECT_EQ(take_exception(env), "com.quorvent.jie.JieException: Unknown exception occurred");
  }
  // A void native: the arena goes on success too.
  JieHandle v(env, "C", "m");
  jie_native(v, [&] { (void)v.arena.alloc(8); });  // only for the handle to free
  EXPECT_TRUE(v.arena.empty());
  EXPECT_EQ(v.raised, 0);
}

TEST(JieHandleVm, PendingJavaExceptionStaysTheOneSeen) {
  JNIEnv* env = jie_test_env;
  jclass cls = env->FindClass("com/quorvent/jie/test/JieTestTypes");
  JieHandle h(env, "C", "m");
  jie_native(h, [&] {
    // The Java method returns with its exception still pending, and then a C++ exception leaves
    // the body. The handle must keep the first, which is the root cause, and drop the second, yet
    // raised is still 1.
    env->CallStaticVoidMethod(cls, env->GetStaticMethodID(cls, "fail", "(Ljava/lang/String;)V"),
                              env->NewStringUTF("first"));
    throw AceException("second");
  });
  EXPECT_EQ(h.raised, 1);
  EXPECT_EQ(take_exception(env), "java.lang.IllegalArgumentException: first");
  env->DeleteLocalRef(cls);
}

}  // namespace

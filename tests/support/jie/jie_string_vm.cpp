// Conversions against the VM: strings, arrays, enum constants, pending exceptions as text,
// persisted objects as byte arrays, global references.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "jie_vm.h"
#include "kernel/ace/ace_string.h"
#include "support/jie/jie_enum.h"
#include "support/jie/jie_limits.h"
#include "support/jie/jie_string.h"
#include "testing/capture_reporter.h"
#include "testing/persisted_sample.h"

namespace {

// Checks the conversions that need a live VM: text in both directions, arrays, enum constants,
// pending exceptions, persisted objects and global references. These two helpers move raw UTF-16
// units in and out of Java strings, so a test can build strings that no valid UTF-8 could express
// and compare results without using the codec under test. Converted kernel data comes from an
// AceAttach arena or a caller's scratch buffer, while Java objects are local references that the
// tests delete. Tests of failed lookups also check that no Java exception stays pending, because
// it would disturb later JNI calls.
jstring java_string(JNIEnv* env, const std::vector<uint16_t>& units) {
  return env->NewString(reinterpret_cast<const jchar*>(units.data()),
                        static_cast<jsize>(units.size()));
}

std::vector<uint16_t> units_of(JNIEnv* env, jstring string) {
  std::vector<uint16_t> units(static_cast<size_t>(env->GetStringLength(string)));
  env->GetStringRegion(string, 0, static_cast<jsize>(units.size()),
                       reinterpret_cast<jchar*>(units.data()));
  return units;
}

TEST(JieStringVm, JavaStringsToKernelText) {
  JNIEnv* env = jie_test_env;
  AceAttach arena;
  struct Case {
    std::vector<uint16_t> units;
    std::string bytes;
  };
  const Case cases[] = {
      {{0xD83D, 0xDE00}, "\xF0\x9F\x98\x80"},
      {{0x41, 0xE9, 0x4E2D}, "\x41\xC3\xA9\xE4\xB8\xAD"},
      {{}, ""},
  };
  for (const Case& c : cases) {
    jstring s = java_string(env, c.units);
    char* text = jie_get_string(env, s, &arena);
    ASSERT_NE(text, nullptr);  // the empty string too
    EXPECT_EQ(std::string(text), c.bytes);
    env->DeleteLocalRef(s);
  }
  EXPECT_EQ(jie_get_string(env, nullptr, &arena), nullptr);
}

// U+0000 and lone surrogates are refused, short (stack copy) and long (the VM's units) alike,
// with the index of the unit; the scratch space is left as it was.
TEST(JieStringVm, RefusesWhatCannotCrossWhole) {
  JNIEnv* env = jie_test_env;
  AceAttach arena;
  // The paddings give strings of 2 and 302 units, one on each side of the 256 limit. The bad unit
  // sits at index pad, and the 0x62 after it cannot complete a surrogate pair.
  for (size_t pad : {0u, 300u}) {
    for (uint16_t bad : {uint16_t{0x0000}, uint16_t{0xD800}, uint16_t{0xDC00}}) {
      std::vector<uint16_t> units(pad, 0x61);
      units.push_back(bad);
      units.push_back(0x62);
      jstring s = java_string(env, units);
      char space[64];
      JieScratch scratch{space, space + sizeof space};
      for (JieScratch* room : {static_cast<JieScratch*>(nullptr), &scratch}) {
        try {
          jie_get_string(env, s, room, &arena);
          ADD_FAILURE() << "nothing refused: " << pad << " " << bad;
        } catch (const AceException& e) {
          EXPECT_STREQ(e.cond, kJieBadArgument);
          EXPECT_NE(std::string(e.dyn_cond).find("at index " + std::to_string(pad)),
                    std::string::npos)
              << e.dyn_cond;
        }
      }
      // A refusal must not use up scratch room, even if the units before the bad one had already
      // been converted.
      EXPECT_EQ(scratch.next, space);
      env->DeleteLocalRef(s);
    }
  }
}

// A call's scratch space holds what surely fits and hands the rest to the arena: every string
// reads as the arena's copy, and one put in the scratch is not touched by the ones after it.
TEST(JieStringVm, ScratchGivesTheArenaBytes) {
  JNIEnv* env = jie_test_env;
  const uint16_t pieces[] = {0x61, 0x7A, 0xE9, 0x416, 0x4E2D, 0x20AC, 0xFFFD, 0xE000, 0x7FF, 0x800};
  std::mt19937 rng(11);
  for (int round = 0; round < 200; ++round) {
    AceAttach arena;
    // Units here take at most three bytes, so a 39-unit string may need 118 bytes with its NUL and
    // not fit even in an unused buffer.
    char space[96];
    JieScratch scratch{space, space + sizeof space};
    std::vector<std::pair<const char*, std::string>> seen;
    for (int k = 0; k < 6; ++k) {
      // Lengths on both sides of the scratch's room and of the short-string limit (256).
      size_t n = rng() % 4 == 0 ? 250 + rng() % 12 : rng() % 40;
      std::vector<uint16_t> units(n);
      // About two thirds are ASCII letters. The rest come from pieces, which has one-, two- and
      // three-byte characters but no surrogates, so no string is refused.
      for (uint16_t& u : units) u = rng() % 3 ? 0x61 + rng() % 26 : pieces[rng() % 10];
      jstring s = java_string(env, units);
      char* in_scratch = jie_get_string(env, s, &scratch, &arena);
      char* in_arena = jie_get_string(env, s, &arena);
      ASSERT_NE(in_scratch, nullptr);
      EXPECT_EQ(std::string(in_scratch), std::string(in_arena)) << round << " " << k;
      seen.emplace_back(in_scratch, in_arena);
      env->DeleteLocalRef(s);
    }
    // Compared again after all six conversions, since an overlap would show only once a later
    // string had overwritten an earlier one.
    for (const auto& [text, bytes] : seen) EXPECT_EQ(std::string(text), bytes) << round;
    EXPECT_LE(scratch.next, scratch.end);
  }
}

// Texts on both sides of the one-pass limit (256 bytes) give the units of the plain decoder.
TEST(JieStringVm, KernelTextAtTheOnePassLimit) {
  JNIEnv* env = jie_test_env;
  for (size_t bytes : {254u, 255u, 256u, 257u, 258u, 600u}) {
    for (const char* tail : {"", "\xC3\xA9", "\xF0\x9F\x98\x80", "\xE2\x82"}) {
      // The filler makes room for the tail, so the total stays at exactly the wanted byte count:
      // 256 with a four-byte tail is 252 letters plus the tail, which decodes to 254 units.
      std::string text(bytes - std::min(bytes, std::strlen(tail)), 'q');
      text += tail;
      // The first call, without a buffer, only measures; the second fills the vector of that size.
      std::vector<uint16_t> expected(static_cast<size_t>(jie_utf8_to_utf16(text.c_str(), nullptr)));
      jie_utf8_to_utf16(text.c_str(), expected.data());
      jstring s = jie_new_string(env, text.c_str());
      ASSERT_NE(s, nullptr);
      EXPECT_EQ(units_of(env, s), expected) << bytes << " " << tail;
      env->DeleteLocalRef(s);
    }
  }
}

TEST(JieStringVm, KernelTextToJavaStrings) {
  JNIEnv* env = jie_test_env;
  struct Case {
    std::string bytes;
    std::vector<uint16_t> units;
  };
  // Malformed input is decoded leniently here: stray and invalid lead bytes are skipped, a
  // sequence cut off by the end is dropped, and the overlong NUL becomes a real U+0000 unit, which
  // a Java string can hold.
  const Case cases[] = {
      {"\xF0\x9F\x98\x80", {0xD83D, 0xDE00}},
      {"\x41\x80\x42", {0x41, 0x42}},
      {"\xC0\x80", {0x0000}},
      {"\xF8\x41", {0x41}},
      {"a\xE2\x82", {0x61}},
      {"", {}},
  };
  for (const Case& c : cases) {
    jstring s = jie_new_string(env, c.bytes.c_str());
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(units_of(env, s), c.units) << c.bytes;
    env->DeleteLocalRef(s);
  }
  EXPECT_EQ(jie_new_string(env, nullptr), nullptr);
}

TEST(JieStringVm, StringArrays) {
  JNIEnv* env = jie_test_env;
  AceAttach arena;
  int count = 99;
  // A null array resets the count to 0, unlike the int and boolean readers, which leave it alone.
  EXPECT_EQ(jie_get_strings(env, nullptr, &count, &arena), nullptr);
  EXPECT_EQ(count, 0);
  // The null element and the empty string must stay distinct in both directions.
  const char* texts[] = {"eins", nullptr, "dr\xC3\xA8i", ""};
  jobjectArray array = jie_new_strings(env, 4, texts);
  ASSERT_NE(array, nullptr);
  char** back = jie_get_strings(env, array, &count, &arena);
  ASSERT_EQ(count, 4);
  EXPECT_STREQ(back[0], "eins");
  EXPECT_EQ(back[1], nullptr);
  EXPECT_STREQ(back[2], "dr\xC3\xA8i");
  EXPECT_STREQ(back[3], "");
  // A zero or negative count, or no source, gives null instead of an empty Java array.
  EXPECT_EQ(jie_new_strings(env, 0, texts), nullptr);
  EXPECT_EQ(jie_new_strings(env, -1, texts), nullptr);
  EXPECT_EQ(jie_new_strings(env, 2, nullptr), nullptr);
  env->DeleteLocalRef(array);
}

TEST(JieStringVm, IntAndBooleanArrays) {
  JNIEnv* env = jie_test_env;
  AceAttach arena;
  int count = 42;
  // A caller of these two must set the count beforehand, because a null array does not write it.
  EXPECT_EQ(jie_get_int_arr(env, nullptr, &count, &arena), nullptr);
  EXPECT_EQ(jie_get_bool_arr(env, nullptr, &count, &arena), nullptr);
  EXPECT_EQ(count, 42);  // left as the caller set it
  const int values[] = {3, -1, 2147483647};
  jintArray ints = jie_new_integers(env, 3, values);
  int* copy = jie_get_int_arr(env, ints, &count, &arena);
  ASSERT_EQ(count, 3);
  EXPECT_EQ(std::vector<int>(copy, copy + 3), std::vector<int>(values, values + 3));
  EXPECT_EQ(jie_new_integers(env, 0, values), nullptr);
  EXPECT_EQ(jie_new_integers(env, 3, nullptr), nullptr);
  jbooleanArray bools = env->NewBooleanArray(3);
  const jboolean flags[] = {JNI_TRUE, JNI_FALSE, JNI_TRUE};
  env->SetBooleanArrayRegion(bools, 0, 3, flags);
  int* bits = jie_get_bool_arr(env, bools, &count, &arena);
  ASSERT_EQ(count, 3);
  EXPECT_EQ(std::vector<int>(bits, bits + 3), (std::vector<int>{1, 0, 1}));
  jbooleanArray empty = env->NewBooleanArray(0);
  // An empty array gives a non-null pointer with count 0, so null is left to mean that there was
  // no array.
  EXPECT_NE(jie_get_bool_arr(env, empty, &count, &arena), nullptr);
  EXPECT_EQ(count, 0);
  env->DeleteLocalRef(ints);
  env->DeleteLocalRef(bools);
  env->DeleteLocalRef(empty);
}

TEST(JieEnumVm, ConstantsByNameAndValue) {
  JNIEnv* env = jie_test_env;
  AceAttach arena;
  struct Case {
    JieEnumToEnum* descriptor;
    const char* name;
    int value;
  };
  // Names are matched without regard to case. DastSession$Mode appears twice, so its second lookup
  // runs with the field id already kept.
  Case cases[] = {
      {&DastSession$Mode_enum2enum, "complete", 3},    {&DastSession$Mode_enum2enum, "NOOP", -1},
      {&DastSession$AliasDisplay_enum2enum, "Hit", 6}, {&TeraEval$Algo_enum2enum, "scan", 21},
      {&TeraEval$Model_enum2enum, "swap_bias", 19},    {&DastBase$Memory_enum2enum, "mapped", 1},
  };
  for (const Case& c : cases) {
    jobject constant = jie_enum_from_string(env, c.descriptor->class_name, c.name);
    ASSERT_NE(constant, nullptr) << c.name;
    EXPECT_EQ(c.descriptor->get(env, constant), c.value) << c.name;
    EXPECT_NE(c.descriptor->field_id, nullptr);  // kept after the first use
    std::string upper(c.name);
    for (char& ch : upper) ch = static_cast<char>(toupper(ch));
    EXPECT_EQ(std::string(jie_get_enum_string(env, constant, &arena)), upper);
    env->DeleteLocalRef(constant);
  }
  // A null constant reads as -1, the same value as NOOP, so the number alone cannot tell them
  // apart.
  EXPECT_EQ(DastSession$Mode_enum2enum.get(env, nullptr), -1);
  EXPECT_EQ(jie_get_enum_string(env, nullptr, &arena), nullptr);
  const char* missing[][2] = {{"com/quorvent/jie/DastSession$Mode", "nonsense"},
                              {"com/quorvent/jie/NoSuchEnum", "A"},
                              {"com/quorvent/jie/DastSession$Mode", ""},
                              {"com/quorvent/jie/DastSession$Mode", nullptr}};
  for (const auto& m : missing) {
    EXPECT_EQ(jie_enum_from_string(env, m[0], m[1]), nullptr) << m[0];
    // JNI leaves an exception pending when a class or field is not found, so the lookup has to
    // clear it before it returns null.
    EXPECT_EQ(take_exception(env), "");
  }
}

TEST(JieEnumVm, LookupFailuresAreRetried) {
  JNIEnv* env = jie_test_env;
  AceAttach arena;
  struct Case {
    JieEnumToEnum descriptor;
    const char* text;
  };
  Case cases[] = {
      {JieEnumToEnum("com/quorvent/jie/NoSuchEnum"),
       "Enum class not found: com/quorvent/jie/NoSuchEnum"},
      {JieEnumToEnum("com/quorvent/jie/DastSession$Mode", "value"),
       "Enum field not found: com/quorvent/jie/DastSession$Mode.value"},
  };
  // A real constant is needed: a null one would return -1 and the descriptor's own lookup would
  // not be reached.
  jobject constant = jie_enum_from_string(env, "com/quorvent/jie/DastSession$Mode", "exact");
  for (Case& c : cases) {
    for (int attempt = 0; attempt < 2; ++attempt) {
      try {
        c.descriptor.get(env, constant);
        ADD_FAILURE() << c.text;
      } catch (const AceException& e) {
        EXPECT_STREQ(e.what(&arena), c.text);
      }
      // Failure must leave no id behind; the second attempt then repeats the lookup and throws the
      // same text.
      EXPECT_EQ(c.descriptor.field_id, nullptr);
      EXPECT_EQ(take_exception(env), "");
    }
  }
  env->DeleteLocalRef(constant);
}

// Calls a static Java method that throws and returns with that exception pending. The presence of
// a message selects the signature. Deleting the local reference is one of the few JNI calls
// permitted in that state.
void throw_from_java(JNIEnv* env, const char* method, const char* message) {
  jclass cls = env->FindClass("com/quorvent/jie/test/JieTestTypes");
  if (message) {
    env->CallStaticVoidMethod(cls, env->GetStaticMethodID(cls, method, "(Ljava/lang/String;)V"),
                              env->NewStringUTF(message));
  } else {
    env->CallStaticVoidMethod(cls, env->GetStaticMethodID(cls, method, "()V"));
  }
  env->DeleteLocalRef(cls);
}

TEST(JieStringVm, PendingExceptionAsText) {
  JNIEnv* env = jie_test_env;
  AceAttach arena;
  {
    // With nothing pending the function returns 0 and leaves the text empty.
    AceString text;
    EXPECT_EQ(jie_print_exception(env, &text), 0);
    EXPECT_EQ(std::string(text.string(&arena)), "");
  }
  struct Case {
    const char* method;
    const char* message;
    std::string first_line;
  };
  const Case cases[] = {
      {"fail", "bad input", "java.lang.IllegalArgumentException: bad input\n"},
      {"failQuietly", nullptr, "java.lang.IllegalStateException\n"},
  };
  for (const Case& c : cases) {
    throw_from_java(env, c.method, c.message);
    jthrowable thrown = env->ExceptionOccurred();
    AceString text;
    // Java methods may not be called while an exception is pending, so a printer that needs them
    // must clear it and throw it again. The identity check below makes sure that the very same
    // object is back.
    EXPECT_EQ(jie_print_exception(env, &text), 1);
    EXPECT_EQ(std::string(text.string(&arena)), c.first_line);
    // Still pending, and the same exception.
    jthrowable again = env->ExceptionOccurred();
    ASSERT_NE(again, nullptr);
    EXPECT_TRUE(env->IsSameObject(thrown, again));
    AceString trace;
    EXPECT_EQ(jie_print_exception_trace(env, &trace), 1);
    std::string full = trace.string(&arena);
    // Searching backwards from position 0 matches only at the start, so this is a prefix test.
    EXPECT_EQ(full.rfind(c.first_line + "Stack trace:\n", 0), 0u) << full;
    EXPECT_NE(full.find(std::string("com.quorvent.jie.test.JieTestTypes.") + c.method),
              std::string::npos)
        << full;
    // Clears the exception, so the next case starts with none pending.
    EXPECT_NE(take_exception(env), "");
    env->DeleteLocalRef(thrown);
    env->DeleteLocalRef(again);
  }
}

TEST(JieStringVm, PersistedObjectsThroughByteArrays) {
  JNIEnv* env = jie_test_env;
  SamplePersisted sample;
  // The name has a non-ASCII character and one value has all 32 bits set. 2.5 is exact in binary,
  // so the weight can be compared with equality.
  sample.set({1, 2, 3, 0xFFFFFFFF}, "n\xC3\xA4me", 2.5);
  jbyteArray bytes = wrap_to_buffer(env, &sample);
  ASSERT_NE(bytes, nullptr);
  EXPECT_EQ(env->GetArrayLength(bytes), sample.size());
  std::unique_ptr<SamplePersisted> back(buffer_to_wrap<SamplePersisted>(env, bytes));
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->values(), sample.values());
  EXPECT_EQ(back->name(), sample.name());
  EXPECT_EQ(back->weight(), 2.5);

  // Another type, cut bytes, a damaged stamp, no bytes: no object.
  OtherPersisted other;
  other.value = 4;
  jbyteArray foreign = wrap_to_buffer(env, &other);
  EXPECT_EQ(buffer_to_wrap<SamplePersisted>(env, foreign), nullptr);
  jsize n = env->GetArrayLength(bytes);
  std::vector<jbyte> raw(static_cast<size_t>(n));
  env->GetByteArrayRegion(bytes, 0, n, raw.data());
  // The cuts range from no bytes at all to a single missing byte, where nearly the whole object
  // could still be read.
  for (jsize cut : {jsize{0}, jsize{3}, n / 2, n - 1}) {
    jbyteArray part = env->NewByteArray(cut);
    env->SetByteArrayRegion(part, 0, cut, raw.data());
    EXPECT_EQ(buffer_to_wrap<SamplePersisted>(env, part), nullptr) << cut;
    env->DeleteLocalRef(part);
  }
  // One flipped bit near the front is enough to have the whole array refused.
  raw[1] ^= 0x40;
  jbyteArray damaged = env->NewByteArray(n);
  env->SetByteArrayRegion(damaged, 0, n, raw.data());
  EXPECT_EQ(buffer_to_wrap<SamplePersisted>(env, damaged), nullptr);
  EXPECT_EQ(buffer_to_wrap<SamplePersisted>(env, nullptr), nullptr);
  EXPECT_EQ(take_exception(env), "");

  // A failed save gives no array rather than a partial one.
  sample.fail_save = true;
  EXPECT_EQ(wrap_to_buffer(env, &sample), nullptr);
  EXPECT_EQ(wrap_to_buffer(env, nullptr), nullptr);
  env->DeleteLocalRef(bytes);
  env->DeleteLocalRef(foreign);
  env->DeleteLocalRef(damaged);
}

TEST(JieStringVm, GlobalReferences) {
  JNIEnv* env = jie_test_env;
  jclass cls = env->FindClass("java/lang/String");
  jobject global = env->NewGlobalRef(cls);
  {
    // The call takes no reporter, so its message has to be caught from the default one.
    CaptureDefault reporter;
    jie_delete_global_ref(nullptr, global);
    EXPECT_EQ(reporter.all(),
              "Global reference is existing, but Java environment is not. Cannot remove "
              "reference.\n");
  }
  EXPECT_EQ(env->GetObjectRefType(global), JNIGlobalRefType);  // left alone
  // With an environment the reference is really released, and a null reference is accepted without
  // effect.
  jie_delete_global_ref(env, global);
  jie_delete_global_ref(env, nullptr);
  env->DeleteLocalRef(cls);
}

TEST(JieVm, CreationAnnouncedTheVersion) {
  // Reads the lines kept from the creation of the shared VM instead of starting a second one.
  EXPECT_EQ(jie_test_vm_lines, "Using JNI_VERSION_1_6 for Java scripting\n");
}

}  // namespace

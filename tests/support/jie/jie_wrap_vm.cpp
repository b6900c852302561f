// The ownership protocol between Java objects and wrappers, through the Java classes of the
// test types and the library's own natives.
#include <gtest/gtest.h>

#include <vector>

#include "jie_vm.h"
#include "kernel/tera/score/tera_eval.h"
#include "support/jie/jie_classes.h"
#include "support/jie/jie_garbage.h"

// A type whose Java class is given per call.
struct Missing {};
// remove does nothing because the only Missing object used is a local variable of
// LookupFailuresNameTheClass.
template <>
struct JieClass<Missing> {
  static constexpr const char* name = "Missing";
  static constexpr const char* path = "com/quorvent/jie/test/NoSuchClass";
  static void remove(Missing*) {}
};

namespace {

using MapWrap = JieTypeWrap<TestMap>;
using WordWrap = JieTypeWrap<TestWord>;
constexpr const char* kMap = "com/quorvent/jie/test/JieTestTypes$Map";
constexpr const char* kWord = "com/quorvent/jie/test/JieTestTypes$Word";

class JieWrapVm : public ::testing::Test {
 protected:
  void SetUp() override {
    env = jie_test_env;
    // Comes before the lists are cleared and the baselines read: objects left in the queue would
    // otherwise add ids and shift the counts during the test.
    jie_garbage_collector.drain();
    TestMap::deleted.clear();
    TestWord::deleted.clear();
    // The statistics cover the whole process, so tests check differences from these two values.
    live = jie_statistics.live;
    owned = jie_statistics.owned;
    map_class = env->FindClass(kMap);
    word_class = env->FindClass(kWord);
  }
  void TearDown() override {
    // An exception nobody expected fails the test here, and taking it also clears it, so the JNI
    // calls below and the next test start without one.
    EXPECT_EQ(take_exception(env), "");
    jie_garbage_collector.drain();
    env->DeleteLocalRef(map_class);
    env->DeleteLocalRef(word_class);
  }

  // Every call into Java is followed by an exception check, as checked JNI demands.
  jobject checked(jobject result) {
    // ExceptionCheck only reports; the exception stays pending, so a test can still read it with
    // take_exception.
    env->ExceptionCheck();
    return result;
  }
  jobject new_map(int id) {
    return checked(env->NewObject(map_class, env->GetMethodID(map_class, "<init>", "(I)V"), id));
  }
  jobject new_word(jobject map, int id) {
    return checked(env->NewObject(
        word_class,
        env->GetMethodID(word_class, "<init>", "(Lcom/quorvent/jie/test/JieTestTypes$Map;I)V"), map,
        id));
  }
  // The method is looked up in the object's own class, so this serves Map, Word and TeraEval
  // alike. With immediate false a kernel object that is due for deletion goes to the garbage list
  // instead.
  void destroy(jobject jobj, bool immediate) {
    jclass cls = env->GetObjectClass(jobj);
    env->CallVoidMethod(jobj, env->GetMethodID(cls, "destroy", "(Z)V"), immediate);
    env->ExceptionCheck();
    env->DeleteLocalRef(cls);
  }
  // On a closed object the value means nothing and an exception is left pending, which the caller
  // has to take.
  int id_of(jobject jobj) {
    jclass cls = env->GetObjectClass(jobj);
    int id = env->CallIntMethod(jobj, env->GetMethodID(cls, "id", "()I"));
    env->ExceptionCheck();
    env->DeleteLocalRef(cls);
    return id;
  }
  void copy(jobject into, jobject from) {
    env->CallVoidMethod(
        into,
        env->GetMethodID(map_class, "copyInstance", "(Lcom/quorvent/jie/test/JieTestTypes$Map;)V"),
        from);
    env->ExceptionCheck();
  }
  // Looks the method up in map_class, so the object must be a Map.
  jobject call_object(jobject jobj, const char* name, const char* signature) {
    return checked(env->CallObjectMethod(jobj, env->GetMethodID(map_class, name, signature)));
  }
  // The ref field links a Java object to its wrapper; 0 means it has none, as after destroy.
  jlong ref_of(jobject jobj) {
    jclass cls = env->GetObjectClass(jobj);
    jlong ref = env->GetLongField(jobj, env->GetFieldID(cls, "ref", "J"));
    env->DeleteLocalRef(cls);
    return ref;
  }

  JNIEnv* env = nullptr;
  jclass map_class = nullptr, word_class = nullptr;
  int32_t live = 0, owned = 0;
};

TEST_F(JieWrapVm, CreatedObjectIsOwnedAndCounted) {
  jobject map = new_map(1);
  EXPECT_EQ(id_of(map), 1);
  EXPECT_EQ(jie_statistics.live, live + 1);
  EXPECT_EQ(jie_statistics.owned, owned + 1);
  destroy(map, true);
  EXPECT_EQ(TestMap::deleted, (std::vector<int>{1}));
  // Resetting ref is what makes a second destroy harmless: there is no wrapper left to release.
  EXPECT_EQ(ref_of(map), 0);
  EXPECT_EQ(jie_statistics.live, live);
  EXPECT_EQ(jie_statistics.owned, owned);
  destroy(map, true);  // the second destroy finds ref 0
  EXPECT_EQ(TestMap::deleted.size(), 1u);
  // A native on an object without wrapper: it is closed.
  id_of(map);
  EXPECT_EQ(take_exception(env), "java.lang.IllegalStateException: Map is closed");
}

TEST_F(JieWrapVm, DeferredDestroyQueuesUntilDrained) {
  jobject map = new_map(2);
  int32_t queued = jie_statistics.queued;
  destroy(map, false);
  EXPECT_TRUE(TestMap::deleted.empty());
  EXPECT_EQ(jie_statistics.queued, queued + 1);
  // JieUtils.deleteCppGarbage, bound by its name in the library.
  jclass utils = env->FindClass("com/quorvent/jie/JieUtils");
  // This native is not in the tables of register_test_natives, so it resolves only because
  // load_library has loaded the library from Java.
  jmethodID drain = env->GetStaticMethodID(utils, "deleteCppGarbage", "()I");
  auto drained = [&] {
    jint n = env->CallStaticIntMethod(utils, drain);
    env->ExceptionCheck();
    return n;
  };
  EXPECT_EQ(drained(), 1);
  EXPECT_EQ(TestMap::deleted, (std::vector<int>{2}));
  EXPECT_EQ(jie_statistics.queued, queued);
  // An empty list gives 0, so the first call took everything.
  EXPECT_EQ(drained(), 0);
  for (int i = 0; i < 7; ++i) {
    jobject m = new_map(10 + i);
    destroy(m, false);
    env->DeleteLocalRef(m);
  }
  EXPECT_EQ(drained(), 7);
  // Map 2 from the first drain plus the seven from the loop, 10 to 16.
  EXPECT_EQ(TestMap::deleted.size(), 8u);
  env->DeleteLocalRef(utils);
}

TEST_F(JieWrapVm, WordKeepsItsMapAlive) {
  jobject map = new_map(3);
  jobject word = new_word(map, 30);
  // One reference belongs to the map's Java object and one to the word.
  EXPECT_EQ(MapWrap::of(env, map, kMap)->count(), 2);
  destroy(map, true);
  EXPECT_TRUE(TestMap::deleted.empty());
  EXPECT_EQ(id_of(word), 30);
  // Releasing the word takes the map's count from 1 to 0, so both objects go in this one call, 30
  // and then 3.
  destroy(word, true);
  EXPECT_EQ(TestWord::deleted, (std::vector<int>{30}));
  EXPECT_EQ(TestMap::deleted, (std::vector<int>{3}));
  // A word on a map without wrapper is refused by the argument's name.
  new_word(map, 31);
  EXPECT_EQ(take_exception(env), "java.lang.NullPointerException: map");
}

TEST_F(JieWrapVm, InnerObjectKeepsItsProducerAlive) {
  jobject map = new_map(4);
  jobject word = call_object(map, "innerWord", "(I)Lcom/quorvent/jie/test/JieTestTypes$Word;");
  ASSERT_NE(word, nullptr);
  WordWrap* inner = WordWrap::of(env, word, kWord);
  EXPECT_EQ(inner->owned, 0);
  EXPECT_EQ(MapWrap::of(env, map, kMap)->count(), 2);
  // Read before destroy, which ends the wrapper; the test needs the pointer to delete the word
  // itself.
  TestWord* kernel_word = inner->object;
  destroy(map, true);
  EXPECT_TRUE(TestMap::deleted.empty());
  destroy(word, true);
  EXPECT_TRUE(TestWord::deleted.empty());  // not owned by its Java object
  EXPECT_EQ(TestMap::deleted, (std::vector<int>{4}));
  delete kernel_word;
}

TEST_F(JieWrapVm, NativeMadeOwnedObjectKeepsNoParent) {
  jobject map = new_map(5);
  jobject clone = call_object(map, "cloneMap", "()Lcom/quorvent/jie/test/JieTestTypes$Map;");
  ASSERT_NE(clone, nullptr);
  // The clone owns its object and so takes no reference on the map that made it; the two can be
  // destroyed in either order.
  EXPECT_EQ(MapWrap::of(env, map, kMap)->count(), 1);
  EXPECT_EQ(MapWrap::of(env, clone, kMap)->parent, nullptr);
  EXPECT_EQ(id_of(clone), 1005);
  destroy(map, true);
  destroy(clone, true);
  EXPECT_EQ(TestMap::deleted, (std::vector<int>{5, 1005}));
  // No kernel object, no Java object.
  EXPECT_EQ(jie_convert_type_jobject<TestMap>(env, nullptr, 1, nullptr), nullptr);
}

TEST_F(JieWrapVm, CopyMovesOwnership) {
  // After the copy both Java objects reach map 6, but only the target owns it. Destroying the
  // target deletes 6 at once; destroying the source first deletes nothing and leaves 6 to the
  // target.
  for (bool destroy_copy_first : {false, true}) {
    TestMap::deleted.clear();
    jobject source = new_map(6);
    jobject target = new_map(7);
    copy(target, source);
    EXPECT_EQ(TestMap::deleted, (std::vector<int>{}));  // 7's wrapper released, deferred
    jie_garbage_collector.drain();
    EXPECT_EQ(TestMap::deleted, (std::vector<int>{7}));
    EXPECT_EQ(id_of(target), 6);
    // Two maps were created and one is still owned: 7 has gone and 6 is counted once, for the
    // target.
    EXPECT_EQ(jie_statistics.owned, owned + 1);
    if (destroy_copy_first) {
      destroy(target, true);
      EXPECT_EQ(TestMap::deleted, (std::vector<int>{7, 6}));
      destroy(source, true);
    } else {
      destroy(source, true);
      EXPECT_EQ(TestMap::deleted, (std::vector<int>{7}));
      destroy(target, true);
    }
    EXPECT_EQ(TestMap::deleted, (std::vector<int>{7, 6}));
    EXPECT_EQ(jie_statistics.live, live);
    EXPECT_EQ(jie_statistics.owned, owned);
  }
}

TEST_F(JieWrapVm, CopyOfAWordSharesItsParent) {
  jobject map = new_map(8);
  jobject word = new_word(map, 80);
  // The (J)V constructor gives a Word without a wrapper. The value is written as jlong because
  // variadic arguments are not converted, and a plain 0 would pass an int where 64 bits are read.
  jobject other =
      env->NewObject(word_class, env->GetMethodID(word_class, "<init>", "(J)V"), jlong{0});
  WordWrap::copy_obj(env, other, word, kWord);
  // The map's own Java object, the word and its copy hold one reference each. The three destroys
  // below take the count to 2, 1 and 0.
  EXPECT_EQ(MapWrap::of(env, map, kMap)->count(), 3);
  destroy(map, true);
  // Ownership has moved to the copy, so word 80 survives this.
  destroy(word, true);
  EXPECT_TRUE(TestWord::deleted.empty());
  EXPECT_TRUE(TestMap::deleted.empty());
  destroy(other, true);
  EXPECT_EQ(TestWord::deleted, (std::vector<int>{80}));
  EXPECT_EQ(TestMap::deleted, (std::vector<int>{8}));
}

TEST_F(JieWrapVm, CopyFromNothingRaisesInsteadOfReading) {
  jobject target = new_map(9);
  jobject empty =
      env->NewObject(map_class, env->GetMethodID(map_class, "<init>", "(J)V"), jlong{0});
  // An object without a wrapper and a null object are refused alike, under the argument's name.
  copy(target, empty);
  EXPECT_EQ(take_exception(env), "java.lang.NullPointerException: other");
  copy(target, nullptr);
  EXPECT_EQ(take_exception(env), "java.lang.NullPointerException: other");
  // The refusal must come before the target's old wrapper is released, or map 9 would be lost.
  EXPECT_EQ(id_of(target), 9);  // untouched
  destroy(target, true);
}

TEST_F(JieWrapVm, UnwrappedObjectSurvivesDestroy) {
  jobject map = new_map(10);
  // Fetched before release, because unwrap sets the wrapper's object to null.
  TestMap* kernel = MapWrap::of(env, map, kMap)->object;
  env->CallVoidMethod(map, env->GetMethodID(map_class, "release", "()V"));
  env->ExceptionCheck();
  // Ownership ends with release, but the wrapper still counts as live until destroy.
  EXPECT_EQ(jie_statistics.owned, owned);
  destroy(map, true);
  EXPECT_TRUE(TestMap::deleted.empty());
  EXPECT_EQ(jie_statistics.live, live);
  delete kernel;
}

TEST_F(JieWrapVm, LoggedObjectMayBeReplaced) {
  jclass log = env->FindClass("com/quorvent/jie/JieCallLog");
  jmethodID set_hook =
      env->GetStaticMethodID(log, "setHook", "(Ljava/util/function/UnaryOperator;)V");
  jclass replacer_class = env->FindClass("com/quorvent/jie/test/JieTestTypes$Replacer");
  jobject replacer =
      env->NewObject(replacer_class, env->GetMethodID(replacer_class, "<init>", "()V"));
  env->CallStaticVoidMethod(log, set_hook, replacer);
  env->ExceptionCheck();
  jobject map = new_map(11);
  jobject clone = call_object(map, "cloneMap", "()Lcom/quorvent/jie/test/JieTestTypes$Map;");
  // The hook is static and would outlast this test, so it is removed before the ASSERT below,
  // which returns from the test when it fails.
  env->CallStaticVoidMethod(log, set_hook, nullptr);
  env->ExceptionCheck();
  ASSERT_NE(clone, nullptr);
  jobject last =
      env->GetObjectField(replacer, env->GetFieldID(replacer_class, "last", "Ljava/lang/Object;"));
  // Two local references to one object can differ as pointers, so identity needs IsSameObject. The
  // caller must receive the object the hook returned, not the one first built.
  EXPECT_TRUE(env->IsSameObject(clone, last));
  EXPECT_EQ(id_of(clone), 1011);
  destroy(clone, true);
  destroy(map, true);
  EXPECT_EQ(TestMap::deleted, (std::vector<int>{1011, 11}));
  // Back at the baseline, so replacing the Java object left no extra wrapper behind.
  EXPECT_EQ(jie_statistics.live, live);
}

TEST_F(JieWrapVm, TableClassesBindTheirLifecycleNatives) {
  auto* eval = new TeraEval();
  // TeraEval records no deletions, so the live count and the ref field show that its destroy
  // native ran.
  jobject jeval = jie_convert_type_jobject(env, eval, 1, nullptr);
  ASSERT_NE(jeval, nullptr);
  EXPECT_EQ(jie_statistics.live, live + 1);
  destroy(jeval, true);  // Java_com_quorvent_jie_TeraEval_destroy
  EXPECT_EQ(ref_of(jeval), 0);
  EXPECT_EQ(jie_statistics.live, live);
}

TEST_F(JieWrapVm, LookupFailuresNameTheClass) {
  using MissingWrap = JieTypeWrap<Missing>;
  struct Case {
    const char* class_name;
    const char* text;
  };
  const Case cases[] = {
      {"com/quorvent/jie/test/NoSuchClass",
       "Could not get Java class ID!: Class: 'com/quorvent/jie/test/NoSuchClass'"},
      {"com/quorvent/jie/test/JieTestTypes$NoRef",
       "Could not get Java reference ID!: Class: 'com/quorvent/jie/test/JieTestTypes$NoRef'"},
  };
  for (const Case& c : cases) {
    // Class and field ids are cached per wrapper type, so they are reset for each case; otherwise
    // a class found earlier would be used in place of the one named here.
    MissingWrap::class_id = nullptr;
    MissingWrap::field_id = nullptr;
    Missing object;
    try {
      // Not owned and on the stack. The call has to throw during lookup, so reaching the next line
      // is the failure.
      MissingWrap::create_obj(env, &object, 0, nullptr, c.class_name);
      ADD_FAILURE() << c.class_name;
    } catch (const AceException& e) {
      // Holds the text that what builds, so it must live until the comparison is done.
      AceAttach arena;
      EXPECT_STREQ(e.what(&arena), c.text);
    }
    // The failed lookup raises a Java exception as well; left pending, it would make the next
    // case's JNI calls illegal.
    EXPECT_EQ(take_exception(env), "");  // described and cleared
  }
  // In the second case the class is found and only its field is missing, so a global reference can
  // remain and is given back here.
  if (MissingWrap::class_id) env->DeleteGlobalRef(MissingWrap::class_id);
  MissingWrap::class_id = nullptr;
}

}  // namespace

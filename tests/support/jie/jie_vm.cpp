// Creates the tests' Java VM through pl_create_jvm (with -Xcheck:jni), registers the natives
// of the test classes, loads the library so that its own natives bind by name, runs the tests
// and destroys the VM.
#include "jie_vm.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "support/jie/jie_classes.h"
#include "support/jie/jie_handle.h"
#include "support/jie/jie_jvm.h"
#include "testing/capture_reporter.h"

// The natives written here open a JieHandle naming their class and method, then run their body
// inside jie_native, where self or required yields the kernel object behind a Java object. main
// has to fill these globals before load_library, register_test_natives and the tests run, because
// they are used without a null check. A JNIEnv is valid only on its own thread, so test code may
// use jie_test_env only on the thread that runs main.
JavaVM* jie_test_vm = nullptr;
JNIEnv* jie_test_env = nullptr;
std::string jie_test_vm_lines;

std::string take_exception(JNIEnv* env) {
  jthrowable thrown = env->ExceptionOccurred();
  if (!thrown) return "";
  // Must be cleared before the lookups below: JNI allows only a few calls while an exception is
  // pending, and FindClass is not one of them.
  env->ExceptionClear();
  jclass cls = env->GetObjectClass(thrown);
  jclass class_class = env->FindClass("java/lang/Class");
  // getName is called on the thrown object's class, so nested classes keep their $ and packages
  // their dots.
  jstring name = static_cast<jstring>(
      env->CallObjectMethod(cls, env->GetMethodID(class_class, "getName", "()Ljava/lang/String;")));
  if (env->ExceptionCheck()) env->ExceptionClear();
  jclass throwable = env->FindClass("java/lang/Throwable");
  jstring message = static_cast<jstring>(env->CallObjectMethod(
      thrown, env->GetMethodID(throwable, "getMessage", "()Ljava/lang/String;")));
  // getMessage can be overridden and may itself throw; clearing that keeps the JNI calls below
  // legal.
  if (env->ExceptionCheck()) env->ExceptionClear();
  std::string text;
  const char* chars = env->GetStringUTFChars(name, nullptr);
  text = chars;
  env->ReleaseStringUTFChars(name, chars);
  // A throwable without a message gives null here, and the text is then the class name alone,
  // without the colon.
  if (message) {
    chars = env->GetStringUTFChars(message, nullptr);
    text += std::string(": ") + chars;
    env->ReleaseStringUTFChars(message, chars);
    env->DeleteLocalRef(message);
  }
  // Local references are dropped by hand, so a test that calls this in a loop does not fill its
  // local frame.
  env->DeleteLocalRef(name);
  env->DeleteLocalRef(throwable);
  env->DeleteLocalRef(class_class);
  env->DeleteLocalRef(cls);
  env->DeleteLocalRef(thrown);
  return text;
}

namespace {

using MapWrap = JieTypeWrap<TestMap>;

// The Java object becomes the owner of the new TestMap and has no parent, so an immediate destroy
// of an uncopied, childless map deletes it at once.
void map_create(JNIEnv* env, jobject jobj, jint id) {
  JieHandle h(env, "Map", "createInstance");
  jie_native(h, [&] {
    MapWrap::init_obj(env, jobj, new TestMap(id), 1, nullptr, 1, JieClass<TestMap>::path);
  });
}

// The -1 is what the native returns when its body fails; the Java caller sees the exception
// instead, such as "Map is closed" for a destroyed map.
jint map_id(JNIEnv* env, jobject jobj) {
  JieHandle h(env, "Map", "id");
  return jie_native(h, jint(-1), [&] { return h.self<TestMap>(jobj)->id; });
}

jobject map_inner_word(JNIEnv* env, jobject jobj, jint id) {
  JieHandle h(env, "Map", "innerWord");
  return jie_native(h, jobject(nullptr), [&] {
    TestMap* map = h.self<TestMap>(jobj);
    // A part of the map: here a word the map would own; the test deletes it itself.
    h.result_owned = 0;
    // A result that is not owned takes the wrapper of this map as its parent, so the map's object
    // lives until the word's Java object has been destroyed too.
    return h.result(new TestWord(map, id));
  });
}

jobject map_clone(JNIEnv* env, jobject jobj) {
  JieHandle h(env, "Map", "cloneMap");
  return jie_native(h, jobject(nullptr), [&] {
    TestMap* map = h.self<TestMap>(jobj);
    // The id shift tells a clone from its source: cloning map 5 gives 1005. result_owned is left
    // alone here, which makes the new Java object an owner without a parent.
    return h.result(new TestMap(map->id + 1000));
  });
}

void map_release(JNIEnv* env, jobject jobj) {
  JieHandle h(env, "Map", "release");
  jie_native(h, [&] {
    // Called for its check, not its value: it refuses a closed map before this_wrap is used on the
    // next line.
    h.self<TestMap>(jobj);
    // From here on the wrapper no longer owns the TestMap, and whoever fetched the pointer
    // beforehand has to delete it.
    h.this_wrap->unwrap();
  });
}

void word_create(JNIEnv* env, jobject jobj, jobject jmap, jint id) {
  JieHandle h(env, "Word", "createInstance");
  jie_native(h, [&] {
    // Runs before the TestWord is allocated, so a map without a wrapper raises a
    // NullPointerException carrying "map" and leaves nothing behind.
    TestMap* map = h.required<TestMap>(jmap, "map");
    // The word owns its object and still holds a reference on this wrapper; that is why a map
    // destroyed first stays alive until its last word ends.
    JieWrap* parent = MapWrap::of(env, jmap, JieClass<TestMap>::path);
    JieTypeWrap<TestWord>::init_obj(env, jobj, new TestWord(map, id), 1, parent, 1,
                                    JieClass<TestWord>::path);
  });
}

jint word_id(JNIEnv* env, jobject jobj) {
  JieHandle h(env, "Word", "id");
  return jie_native(h, jint(-1), [&] { return h.self<TestWord>(jobj)->id; });
}

void register_natives(JNIEnv* env, const char* class_name, const JNINativeMethod* methods,
                      int count) {
  jclass cls = env->FindClass(class_name);
  // RegisterNatives fails when a name or signature has no matching native method in the class.
  // Exiting here gives one clear message instead of an UnsatisfiedLinkError in the tests that
  // follow.
  if (!cls || env->RegisterNatives(cls, methods, count) != 0) {
    std::fprintf(stderr, "cannot register the natives of %s\n", class_name);
    std::exit(1);
  }
  env->DeleteLocalRef(cls);
}

void register_test_natives(JNIEnv* env) {
  // Signatures must match the Java declarations exactly: (I)V takes an int and returns nothing,
  // (Z)V takes a boolean. destroy and copyInstance use the library's templates, so the tests
  // exercise the same code paths as its own classes.
  const JNINativeMethod map_methods[] = {
      {const_cast<char*>("createInstance"), const_cast<char*>("(I)V"),
       reinterpret_cast<void*>(&map_create)},
      {const_cast<char*>("destroy"), const_cast<char*>("(Z)V"),
       reinterpret_cast<void*>(&jie_destroy_native<TestMap>)},
      {const_cast<char*>("copyInstance"),
       const_cast<char*>("(Lcom/quorvent/jie/test/JieTestTypes$Map;)V"),
       reinterpret_cast<void*>(&jie_copy_native<TestMap>)},
      {const_cast<char*>("id"), const_cast<char*>("()I"), reinterpret_cast<void*>(&map_id)},
      {const_cast<char*>("innerWord"),
       const_cast<char*>("(I)Lcom/quorvent/jie/test/JieTestTypes$Word;"),
       reinterpret_cast<void*>(&map_inner_word)},
      {const_cast<char*>("cloneMap"),
       const_cast<char*>("()Lcom/quorvent/jie/test/JieTestTypes$Map;"),
       reinterpret_cast<void*>(&map_clone)},
      {const_cast<char*>("release"), const_cast<char*>("()V"),
       reinterpret_cast<void*>(&map_release)},
  };
  register_natives(env, JieClass<TestMap>::path, map_methods,
                   sizeof map_methods / sizeof map_methods[0]);
  const JNINativeMethod word_methods[] = {
      {const_cast<char*>("createInstance"),
       const_cast<char*>("(Lcom/quorvent/jie/test/JieTestTypes$Map;I)V"),
       reinterpret_cast<void*>(&word_create)},
      {const_cast<char*>("destroy"), const_cast<char*>("(Z)V"),
       reinterpret_cast<void*>(&jie_destroy_native<TestWord>)},
      {const_cast<char*>("id"), const_cast<char*>("()I"), reinterpret_cast<void*>(&word_id)},
  };
  register_natives(env, JieClass<TestWord>::path, word_methods,
                   sizeof word_methods / sizeof word_methods[0]);
}

// System.load of the library that holds pl_create_jvm: its natives then bind by their names.
// As in the embedded engine, the classes are told first that they run inside a host, so that
// none of them loads a library of its own.
void load_library(JNIEnv* env) {
  // With no Java caller on the stack, FindClass uses the system class loader, which searches the
  // java.class.path given in main.
  jclass options = env->FindClass("com/quorvent/jie/JieJavaOptions");
  jfieldID standalone = options ? env->GetStaticFieldID(options, "isStandalone", "Z") : nullptr;
  // One check covers both failures, since the field id also stays null when the class is missing.
  if (!standalone) {
    std::fprintf(stderr, "cannot reach JieJavaOptions.isStandalone\n");
    std::exit(1);
  }
  env->SetStaticBooleanField(options, standalone, JNI_FALSE);
  env->DeleteLocalRef(options);
  Dl_info info{};
  // The library is already linked into the process, so one of its exported natives is looked up
  // and dladdr turns that address into the file to load.
  void* native = dlsym(RTLD_DEFAULT, "Java_com_quorvent_jie_JieUtils_deleteCppGarbage");
  if (!native || !dladdr(native, &info) || !info.dli_fname) {
    std::fprintf(stderr, "cannot find the library\n");
    std::exit(1);
  }
  // Loaded from Java code, so that the library belongs to the application's class loader:
  // through the face's own holder, as the engine does.
  jclass system = env->FindClass("com/quorvent/jie/JieLibrary");
  jmethodID load = env->GetStaticMethodID(system, "load", "(Ljava/lang/String;)V");
  jstring path = env->NewStringUTF(info.dli_fname);
  env->CallStaticVoidMethod(system, load, path);
  if (env->ExceptionCheck()) {
    env->ExceptionDescribe();
    std::exit(1);
  }
  env->DeleteLocalRef(path);
  env->DeleteLocalRef(system);
}

// A local frame per test, so that the references a test makes go with it.
class LocalFrames : public ::testing::EmptyTestEventListener {
  // googletest calls this before the fixture is built and OnTestEnd after it is gone, so
  // references made in SetUp fall into the frame too. 512 is a guaranteed capacity, not a hard
  // limit.
  void OnTestStart(const ::testing::TestInfo&) override { jie_test_env->PushLocalFrame(512); }
  void OnTestEnd(const ::testing::TestInfo&) override { jie_test_env->PopLocalFrame(nullptr); }
};

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  const char* jars = std::getenv("PL_JIE_JARS");
  if (!jars) {
    std::fprintf(stderr, "PL_JIE_JARS names the jars of the Java classes\n");
    return 1;
  }
  // Must outlive pl_create_jvm, because the option below points into this string's buffer.
  std::string class_path = std::string("-Djava.class.path=") + jars;
  JavaVMOption options[2];
  options[0].optionString = class_path.data();
  options[0].extraInfo = nullptr;
  options[1].optionString = const_cast<char*>("-Xcheck:jni");
  options[1].extraInfo = nullptr;
  JavaVMInitArgs args{};
  args.options = options;
  args.nOptions = 2;
  // An option the VM does not know makes creation fail rather than being skipped.
  args.ignoreUnrecognized = JNI_FALSE;
  CaptureReporter reporter;
  int rc;
  try {
    rc = pl_create_jvm(&args, &jie_test_vm, &jie_test_env, &reporter);
  } catch (const AceException& e) {
    std::fprintf(stderr, "no VM: %s\n", e.cond);
    return 1;
  }
  if (rc != 0) {
    std::fprintf(stderr, "JNI_CreateJavaVM failed: %d\n", rc);
    return 1;
  }
  // Taken right after creation, so it holds only what was reported up to then.
  jie_test_vm_lines = reporter.all();
  load_library(jie_test_env);
  register_test_natives(jie_test_env);
  ::testing::UnitTest::GetInstance()->listeners().Append(new LocalFrames);
  int result = RUN_ALL_TESTS();
  jie_test_vm->DestroyJavaVM();
  return result;
}

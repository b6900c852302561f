// The Java engine in real VMs. A process can make one VM, so every case runs its engine in a
// forked child (the parent starts none); the child's failures fail the case through its exit.

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "interface/plcpp/pl_state.h"
#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_tracer.h"
#include "kernel/dare/model/dare_multi_query.h"
#include "kernel/dare/result/dare_result.h"
#include "kernel/tera/text/tera_map.h"
#include "pellimar/pl_manager.h"
#include "pellimar/pl_script.h"
#include "pellimar/pl_session.h"
#include "pellimar/pl_session_result.h"
#include "support/jie/jie_classes.h"
#include "support/jie/jie_garbage.h"
#include "support/seam/hook_session.h"
#include "support/seam/java_engine/seam_java_engine.h"
#include "testing/capture_reporter.h"
#include "testing/child_process.h"
#include "testing/succeeded.h"

namespace {

// Both directories come in as build macros. Every path below derives from this one, so the program
// path and the archive stay in the same directory.
const std::string kJieDir = SEAM_JIE_DIR;
// The directory part is what counts: the cases expect the engine to take its library path and the
// place of jie.jar from the directory of the program it is given.
const std::string kProgram = kJieDir + "/program";
const std::string kJiePath = kJieDir + "/jie.jar";

// Runs `body` in a child; 0 when it passed.
int in_child(const std::function<void()>& body) {
  // The body runs wholly in the forked child, so the engine, the VM and changes to the globals
  // below end with it. The next child starts again from the parent's untouched values.
  ChildProcess child([&](ChildProcess&) {
    // An engine failure that no case expected is turned into a test failure here, with its
    // condition and text, so that it counts in HasFailure below like a failed expectation.
    try {
      body();
    } catch (const AceException& e) {
      ADD_FAILURE() << "AceException: " << (e.cond ? e.cond : "") << ": "
                    << (e.dyn_cond ? e.dyn_cond : "");
    }
    // The streams are flushed by hand so that failure messages still in the child's buffers are
    // written before the process ends, in whatever way it ends.
    std::fflush(stdout);
    std::fflush(stderr);
    // The parent sees nothing of the child's test state but this number, so both expectations and
    // fatal assertions have to be folded into it.
    return ::testing::Test::HasFailure() ? 1 : 0;
  });
  return child.wait();
}

// Fails the case when the child failed.
void run_child(const std::function<void()>& body) {
  EXPECT_EQ(in_child(body), 0) << "the child process failed (its output is above)";
}

// The engine's failure text: condition and message.
std::string failure_of(const std::function<void()>& body) {
  // Both parts are joined by "|", and a null part counts as empty. Exceptions of other types pass
  // through to the caller. The "no failure" text matches none of the expected texts, which begin
  // with the engine's condition, so a call that wrongly succeeds fails the comparison.
  try {
    body();
  } catch (const AceException& e) {
    return std::string(e.cond ? e.cond : "") + "|" + (e.dyn_cond ? e.dyn_cond : "");
  }
  return "no failure";
}

// The kernel session the test hands the engine, and the result its hook hands back.
DastSession* expected_session = nullptr;
// Set by `prepared` and handed to Java as owned. The engine's hook passes it on to its caller,
// which then has to delete it; this pointer is kept for comparing addresses.
DastResult* prepared_result = nullptr;
// The text Java passed to `prepared`, copied so that it outlives the JNI characters.
std::string hook_text;

// Answers 1 when the Java object has a kernel wrapper, the wrapper holds exactly the expected
// pointer, and it is marked as not owned. The session itself is not read, so a case may use the
// address of any object as its session.
jint session_matches(JNIEnv* env, jclass, jobject session) {
  auto* wrap = JieTypeWrap<DastSession>::of(env, session, JieClass<DastSession>::path);
  return wrap && wrap->object == expected_session && !wrap->owned ? 1 : 0;
}

jobject prepared(JNIEnv* env, jclass, jobject session, jstring text) {
  // On a foreign or owned session no result is made, so the hook under test comes back without one
  // and the case fails.
  if (session_matches(env, nullptr, session) != 1) return nullptr;
  const char* chars = env->GetStringUTFChars(text, nullptr);
  // The copy has to be made before the release on the next line, after which the characters are no
  // longer valid.
  hook_text = chars;
  env->ReleaseStringUTFChars(text, chars);
  // The 1 below marks the Java object as owner of this result. With 0, as in `borrowed`, the
  // engine refuses to hand the result on.
  prepared_result = new DastResult(2, 0, 0, 10);
  return jie_convert_type_jobject<DastResult>(env, prepared_result, 1, nullptr);
}

// The kernel session behind `session` when it is the one the test handed the engine, unowned.
DastSession* expected_of(JNIEnv* env, jobject session) {
  auto* wrap = JieTypeWrap<DastSession>::of(env, session, JieClass<DastSession>::path);
  return wrap && wrap->object == expected_session && !wrap->owned ? wrap->object : nullptr;
}

jint session_records(JNIEnv* env, jclass, jobject session) {
  DastSession* s = expected_of(env, session);
  // A mismatch gives -1, which cannot be confused with a record count, so a wrong session shows up
  // in the case's comparison.
  return s ? s->get_num_records() : -1;
}

// Searches the session the hook was given from inside Java's call: it rebuilds the kernel query
// from the two Java arrays, field by field, and returns the result as a Java object.
jobject search(JNIEnv* env, jclass, jobject session, jobjectArray texts, jobjectArray modes) {
  DastSession* s = expected_of(env, session);
  // Texts and modes are read in pairs by index, so arrays of different length are refused before
  // the first element is touched.
  if (!s || !texts || !modes || env->GetArrayLength(texts) != env->GetArrayLength(modes))
    return nullptr;
  const int n = env->GetArrayLength(texts);
  jclass mode_class = env->FindClass("com/quorvent/jie/DastSession$Mode");
  // The Java constant carries its kernel number in the int field `cEnum`, which spares this code a
  // table of names.
  jfieldID number = env->GetFieldID(mode_class, "cEnum", "I");
  DareMultiQuery query(n);
  for (int i = 0; i < n; ++i) {
    jobject mode = env->GetObjectArrayElement(modes, i);
    // A null mode element becomes -1, the number that the mode case below expects for NOOP.
    EXPECT_SETUP(query.set_mode(i, mode ? env->GetIntField(mode, number) : -1));
    auto text = static_cast<jstring>(env->GetObjectArrayElement(texts, i));
    // The characters are fetched for every field, also one in mode EMPTY, so Java has to pass a
    // string and not null for each of them.
    const char* chars = env->GetStringUTFChars(text, nullptr);
    // A field in mode EMPTY gets no query text. The mode is set first because this check reads it
    // back from the query.
    if (query.get_mode(i) != DastOptions::EMPTY) EXPECT_SETUP(query.set_query(i, chars));
    env->ReleaseStringUTFChars(text, chars);
    // Local references would otherwise pile up until the native returns, two for each field, while
    // JNI promises room for just 16 without a further request.
    env->DeleteLocalRef(text);
    if (mode) env->DeleteLocalRef(mode);
  }
  env->DeleteLocalRef(mode_class);
  DastResult* result = s->search(&query, 0, nullptr).release();  // the Java object owns it
  // When the search gives no result Java gets null, not an object wrapped around nothing.
  return result ? jie_convert_type_jobject<DastResult>(env, result, 1, nullptr) : nullptr;
}

// The test's own result, which the Java object does not own.
DastResult* lent_result = nullptr;
// The 0 marks the Java object as not the owner, so the result stays with the test that set
// `lent_result`.
jobject borrowed(JNIEnv* env, jclass) {
  return jie_convert_type_jobject<DastResult>(env, lent_result, 0, nullptr);
}

// The test natives, and the library's own natives bound by name.
void bind_natives(JNIEnv* env) {
  // `EngineNatives` must be on the engine's class path. An engine started with an empty class path
  // cannot come through here.
  jclass cls = env->FindClass("EngineNatives");
  ASSERT_NE(cls, nullptr);
  // Names and signatures must match the Java declarations exactly, or registration fails. The
  // casts are there because the JNI struct has plain `char*` members.
  const JNINativeMethod methods[] = {
      {const_cast<char*>("sessionMatches"), const_cast<char*>("(Lcom/quorvent/jie/DastSession;)I"),
       reinterpret_cast<void*>(&session_matches)},
      {const_cast<char*>("prepared"),
       const_cast<char*>("(Lcom/quorvent/jie/DastSession;Ljava/lang/String;)"
                         "Lcom/quorvent/jie/DastResult;"),
       reinterpret_cast<void*>(&prepared)},
      {const_cast<char*>("sessionRecords"), const_cast<char*>("(Lcom/quorvent/jie/DastSession;)I"),
       reinterpret_cast<void*>(&session_records)},
      {const_cast<char*>("search"),
       const_cast<char*>("(Lcom/quorvent/jie/DastSession;[Ljava/lang/String;"
                         "[Lcom/quorvent/jie/DastSession$Mode;)Lcom/quorvent/jie/DastResult;"),
       reinterpret_cast<void*>(&search)},
      {const_cast<char*>("borrowed"), const_cast<char*>("()Lcom/quorvent/jie/DastResult;"),
       reinterpret_cast<void*>(&borrowed)},
  };
  // The count must equal the number of entries above. A native added to the table without raising
  // it would stay unbound and fail when Java first calls it.
  ASSERT_EQ(env->RegisterNatives(cls, methods, 5), 0);
  // The file that already holds the library's symbol in this process is looked up by address, and
  // Java is told to load that very path. A path put together by hand could name another file and
  // bring in a second copy with its own statistics and deferred list.
  Dl_info info{};
  void* native = dlsym(RTLD_DEFAULT, "Java_com_quorvent_jie_JieUtils_deleteCppGarbage");
  ASSERT_TRUE(native && dladdr(native, &info) && info.dli_fname);
  jmethodID load = env->GetStaticMethodID(cls, "load", "(Ljava/lang/String;)V");
  jstring path = env->NewStringUTF(info.dli_fname);
  env->CallStaticVoidMethod(cls, load, path);
  // A failed load shows up as a pending Java exception. It has to be checked here, because most
  // JNI calls are not allowed while one is pending.
  ASSERT_FALSE(env->ExceptionCheck());
  env->DeleteLocalRef(path);
  env->DeleteLocalRef(cls);
}

// Arguments for one engine start. The defaults give a VM that finds the test classes, and a case
// changes just the members it is about. The heap is in megabytes, and -Xcheck:jni makes the VM
// check the JNI calls it receives.
struct Start {
  std::string program = kProgram;
  std::string class_path = SEAM_CLASSES;
  int heap = 16;
  std::string options = "-Xcheck:jni";
  const char* error_dir = nullptr;
};

// Makes the engine on the calling thread, which from then on is the one thread allowed to use it.
// A fatal assertion in `bind_natives` leaves that function alone, so the engine is still returned
// and the child ends as failed.
std::unique_ptr<JieEngine> start(const Start& s = Start()) {
  auto engine = std::make_unique<JieEngine>(s.program.c_str(), s.class_path.c_str(), s.heap,
                                            s.options.c_str(), s.error_dir);
  bind_natives(engine->env());
  return engine;
}

// Runs a static Java method with string arguments and returns its result as an int. The pointers
// in `values` have to stay valid until the call returns.
int call(JieEngine& engine, const char* name, std::vector<const char*> values = {}) {
  return engine.exec(name, static_cast<int>(values.size()), values.data());
}

TEST(JieEngineStart, PassesItsOptionsToTheVm) {
  run_child([] {
    // The reporter is created before the engine, because the lines checked at the end are written
    // while the VM starts.
    CaptureDefault reporter;
    Start s;
    s.heap = 6;
    s.error_dir = "/tmp/engine-crash";
    auto engine = start(s);
    EXPECT_EQ(call(*engine, "EngineProbe.hasArgument", {"-Xmx6m"}), 1);
    // %p is expected literally: it is the VM's own placeholder for the process id, which the VM
    // fills in when it writes the error file.
    for (const char* option : {"-Xrs", "-XX:+AllowUserSignalHandlers", "-XX:+UseSignalChaining",
                               "-Xcheck:jni", "-XX:ErrorFile=/tmp/engine-crash/hs_err_pid%p.log"}) {
      EXPECT_EQ(call(*engine, "EngineProbe.hasArgument", {option}), 1) << option;
    }
    std::string library = "-Djava.library.path=" + kJieDir;
    EXPECT_EQ(call(*engine, "EngineProbe.hasArgument", {library.c_str()}), 1);
    // The engine puts its archive behind the class path it was given, so test classes are searched
    // first.
    std::string path = std::string(SEAM_CLASSES) + ":" + kJiePath;
    EXPECT_EQ(call(*engine, "EngineProbe.classPathIs", {path.c_str()}), 1);
    EXPECT_EQ(call(*engine, "EngineProbe.standalone"), 0);
    std::string lines = reporter.all();
    EXPECT_NE(lines.find("Using Java Library Path: " + library), std::string::npos);
    EXPECT_NE(lines.find("Using Java Class Path: -Djava.class.path=" + path), std::string::npos);
    EXPECT_NE(lines.find("Using Java Heap Size (max): 6 MB"), std::string::npos);
    EXPECT_NE(lines.find("Writing Java error file to "
                         "'-XX:ErrorFile=/tmp/engine-crash/hs_err_pid%p.log'"),
              std::string::npos);
  });
}

// The VM ends the whole process on a heap too small to start with: smaller requests get the
// smallest that starts.
TEST(JieEngineStart, SmallHeapsAreRaisedToTheMinimum) {
  // Each heap size needs its own child, since a process can make one VM. All four requests end up
  // as -Xmx4m, both in the VM's arguments and in the reported line.
  for (int heap : {0, 1, 2, 3}) {
    run_child([heap] {
      CaptureDefault reporter;
      Start s;
      s.heap = heap;
      auto engine = start(s);
      EXPECT_EQ(call(*engine, "EngineProbe.hasArgument", {"-Xmx4m"}), 1) << heap;
      EXPECT_NE(reporter.all().find("Using Java Heap Size (max): 4 MB"), std::string::npos);
    });
  }
}

// An empty class-path entry would be the working directory: a class lying there must not
// load, and the value holds no empty entry.
TEST(JieEngineStart, ClassPathHasNoEmptyEntry) {
  run_child([] {
    ASSERT_EQ(chdir(SEAM_CWD_CLASSES), 0);
    Start s;
    // Two colons at each end would give empty entries before and after the directory. The expected
    // value is the directory, one colon and the archive.
    s.class_path = std::string("::") + SEAM_CLASSES + "::";
    auto engine = start(s);
    std::string path = std::string(SEAM_CLASSES) + ":" + kJiePath;
    EXPECT_EQ(call(*engine, "EngineProbe.classPathIs", {path.c_str()}), 1);
    // The working directory holds this class, so finding it would mean that an empty entry had
    // slipped through. The next check shows that the loader does find classes on the real path.
    EXPECT_EQ(call(*engine, "EngineProbe.loadable", {"CwdOnly"}), 0);
    EXPECT_EQ(call(*engine, "EngineProbe.loadable", {"Foo"}), 1);
  });
  run_child([] {
    ASSERT_EQ(chdir(SEAM_CWD_CLASSES), 0);
    Start s;
    s.class_path = "";
    CaptureDefault reporter;
    // The engine is made directly and not through `start`, because with an empty class path
    // `bind_natives` would not find its Java class.
    JieEngine engine(s.program.c_str(), "", 16, "-Xcheck:jni", nullptr);
    // The newline is part of the searched text: it proves that the path ends with the archive and
    // that no colon or further entry follows.
    EXPECT_NE(reporter.all().find("Using Java Class Path: -Djava.class.path=" + kJiePath + "\n"),
              std::string::npos);
    // The archive alone: the test classes are not reachable, the library's are.
    EXPECT_EQ(failure_of([&] { call(engine, "EngineProbe.zero"); }),
              std::string(JieEngine::kCondition) +
                  "|No class or invalid class given for JieEngine::exec");
  });
}

// Runs of blanks give no empty option (the VM refuses one); neither many options nor a long
// class path is cut.
TEST(JieEngineStart, UserOptionsAndLongClassPathReachTheVm) {
  run_child([] {
    Start s;
    // Two blanks lead, three stand between and two trail, so cutting at each single blank would
    // yield empty options.
    s.options = "  -Xcheck:jni   -Dseam.a=1  ";
    // 150 more options go in, p0 to p149. The check on p149 shows that the last one arrived and
    // the list was not cut short.
    for (int i = 0; i < 150; ++i) {
      s.options += " -Dseam.p" + std::to_string(i) + "=" + std::to_string(i);
    }
    // One entry has 49 characters plus the digits of its number. Over 0 to 249 that makes 12250 +
    // 640 = 12890 characters, well above the 10000 asserted. Each entry ends in a colon, so the
    // real directory can follow directly.
    std::string missing;
    for (int i = 0; i < 250; ++i)
      missing += "/no/such/directory/of/classes/" + std::to_string(i) + "/abcdefghijklmnopq:";
    ASSERT_GT(missing.size(), 10000u);
    s.class_path = missing + SEAM_CLASSES;
    auto engine = start(s);
    EXPECT_EQ(call(*engine, "EngineProbe.emptyArguments"), 0);
    EXPECT_EQ(call(*engine, "EngineProbe.hasArgument", {"-Dseam.a=1"}), 1);
    EXPECT_EQ(call(*engine, "EngineProbe.hasArgument", {"-Dseam.p149=149"}), 1);
    std::string path = missing + SEAM_CLASSES + ":" + kJiePath;
    EXPECT_EQ(call(*engine, "EngineProbe.classPathIs", {path.c_str()}), 1);
    EXPECT_EQ(call(*engine, "EngineProbe.standalone"), 0);
  });
}

TEST(JieEngineStart, ProgramDirectoryWithoutTheArchiveLeavesNoEngine) {
  run_child([] {
    // The constructor itself throws, so no engine object is left. The cause appears as a missing
    // class, since without the archive the library's Java classes cannot be found.
    std::string text = failure_of([] {
      JieEngine engine("/tmp/no-such-seam-dir/program", SEAM_CLASSES, 16, "-Xcheck:jni", nullptr);
    });
    // `rfind(prefix, 0) == 0` means "starts with". It is used wherever a Java stack trace or a
    // text chosen by the VM follows the part that is fixed.
    EXPECT_EQ(
        text.rfind(
            std::string(JieEngine::kCondition) + "|Cannot instantiate JIE_DastSession Class: ", 0),
        0u)
        << text;
    EXPECT_NE(text.find("NoClassDefFoundError"), std::string::npos) << text;
    EXPECT_EQ(jie_method_binding(), nullptr);
  });
}

TEST(JieEngineSource, MakesTheDefaultClassAndInstance) {
  run_child([] {
    auto engine = start();
    JNIEnv* env = engine->env();
    // The directory plays no part in the class name: "/somewhere/Foo.class" gives "Foo", which is
    // then found on the class path.
    EXPECT_EQ(engine->source("/somewhere/Foo.class", "/load"), 0);
    EXPECT_EQ(call(*engine, "EngineProbe.instances"), 1);
    // A name without a dot is looked up in the default class, so this call works just because
    // `source` made Foo the default.
    EXPECT_EQ(call(*engine, "fooOnly"), 11);
    ASSERT_NE(engine->default_instance(), nullptr);
    jclass foo = env->FindClass("Foo");
    EXPECT_TRUE(env->IsInstanceOf(engine->default_instance(), foo));
    const JieBinding* methods = jie_method_binding();
    const JieBinding* transforms = jie_transform_binding();
    ASSERT_NE(methods, nullptr);
    ASSERT_NE(transforms, nullptr);
    EXPECT_EQ(methods->vm, engine->vm());
    // JNI may hold several references to one class, so classes are compared with IsSameObject and
    // not by pointer.
    EXPECT_TRUE(env->IsSameObject(methods->cls, foo));
    EXPECT_TRUE(env->IsSameObject(transforms->cls, foo));

    // The core name of "a.b.class" is "b".
    EXPECT_EQ(engine->source("x.Bar.class", nullptr), 0);
    // The second `source` moves the default class to Bar, so plain names now go there, while the
    // bindings checked below still point to Foo.
    EXPECT_EQ(call(*engine, "barOnly"), 22);
    EXPECT_EQ(call(*engine, "EngineProbe.instances"), 1);
    // The bindings stay on the first class.
    EXPECT_EQ(jie_method_binding(), methods);
    EXPECT_TRUE(env->IsSameObject(jie_method_binding()->cls, foo));

    EXPECT_EQ(engine->set_default_class("Foo"), 0);
    EXPECT_EQ(call(*engine, "fooOnly"), 11);
    EXPECT_TRUE(env->IsSameObject(jie_method_binding()->cls, foo));
    // Unlike a second `source`, an explicit change of the default class takes both bindings along
    // to the new class.
    EXPECT_EQ(engine->set_default_class("Bar"), 0);
    jclass bar = env->FindClass("Bar");
    EXPECT_TRUE(env->IsSameObject(jie_method_binding()->cls, bar));
    EXPECT_TRUE(env->IsSameObject(jie_transform_binding()->cls, bar));
    EXPECT_EQ(engine->clear_default_class(), 0);
    EXPECT_EQ(engine->default_class(), nullptr);
  });
}

TEST(JieEngineSource, FailuresNameTheClassAndTheJavaText) {
  run_child([] {
    auto engine = start();
    const std::string cond = std::string(JieEngine::kCondition) + "|";
    const std::string not_found =
        "Error initializing the Java class for Scripting. Class %s not found or could not be "
        "initialized due to errors in class initialization block.: ";
    // Fills the class name into the message, so that the long text is written once for all classes
    // that cannot be found or initialised.
    auto named = [&](const char* name) {
      std::string text = not_found;
      return cond + text.replace(text.find("%s"), 2, name);
    };
    std::string text = failure_of([&] { engine->source("Nope.class", nullptr); });
    EXPECT_EQ(text.rfind(named("Nope") + "java.lang.NoClassDefFoundError: Nope\nStack trace:\n", 0),
              0u)
        << text;
    // The first use of a class whose static initialiser throws gives ExceptionInInitializerError.
    // Later uses in the same VM give NoClassDefFoundError instead, so BadInit may be tried just
    // once in this child.
    text = failure_of([&] { engine->source("BadInit.class", nullptr); });
    EXPECT_EQ(text.rfind(named("BadInit") + "java.lang.ExceptionInInitializerError", 0), 0u)
        << text;
    EXPECT_NE(text.find("\nStack trace:\n"), std::string::npos) << text;
    // Setting the default class by name fails with the same text as `source`, and as the next
    // check shows, the failures so far have left no default class behind.
    text = failure_of([&] { engine->set_default_class("Missing"); });
    EXPECT_EQ(text.rfind(named("Missing") + "java.lang.NoClassDefFoundError: Missing", 0), 0u)
        << text;
    EXPECT_EQ(engine->default_class(), nullptr);
    // Here the class loads but has no fitting constructor. The message carries the name as it was
    // given, "NoCtor.class", and not the core name used by the messages above.
    text = failure_of([&] { engine->source("NoCtor.class", nullptr); });
    EXPECT_EQ(text.rfind(cond + "Error initializing the Java class for Scripting. "
                                "Constructor for class NoCtor.class not found: "
                                "java.lang.NoSuchMethodError",
                         0),
              0u)
        << text;
    EXPECT_NE(text.find("\nStack trace:\n"), std::string::npos) << text;
    text = failure_of([&] { engine->source("BadCtor.class", nullptr); });
    EXPECT_EQ(text.rfind(cond + "Error initializing the Java class for Scripting. "
                                "Constructor for class BadCtor.class threw an error "
                                "when executing: java.lang.IllegalStateException: "
                                "constructor broke\nStack trace:\n",
                         0),
              0u)
        << text;
    EXPECT_NE(text.find("at BadCtor.<init>"), std::string::npos) << text;
    // None of the failures leaves a half-made state: there is no instance, no binding and no
    // pending Java exception that would spoil the next JNI call.
    EXPECT_EQ(engine->default_instance(), nullptr);
    EXPECT_EQ(jie_method_binding(), nullptr);
    EXPECT_FALSE(engine->env()->ExceptionCheck());
    // Still usable.
    EXPECT_EQ(engine->source("Foo.class", nullptr), 0);
    EXPECT_EQ(call(*engine, "fooOnly"), 11);
  });
}

// One initialisation that waits for the transform binding.
struct Waiter : JieDelayedInit {
  explicit Waiter(int answer) : answer(answer) {}
  // Counts its calls and gives the answer the case chose. A non-zero answer lets the walk go on
  // and 0 stops it.
  int init() override {
    ++calls;
    return answer;
  }
  int answer;
  int calls = 0;
};

TEST(JieEngineSource, InitialisesWaitingTransformsAndEmptiesTheSet) {
  run_child([] {
    auto engine = start();
    // Ordered by address: the walk stops at the first that fails.
    Waiter waiters[3] = {Waiter(1), Waiter(0), Waiter(1)};
    // Array elements lie at rising addresses, so the set's order by address is the order of the
    // array.
    for (auto& w : waiters) EXPECT_EQ(JieEngine::delayed_initalization(&w), 0);
    EXPECT_EQ(JieEngine::waiting_count(), 3);
    // Removing a waiter that is registered gives 0, and removing it again gives -1. Adding it back
    // puts it last again, because its address decides its place.
    EXPECT_EQ(JieEngine::remove_delayed_initalization(&waiters[2]), 0);
    EXPECT_EQ(JieEngine::remove_delayed_initalization(&waiters[2]), -1);
    EXPECT_EQ(JieEngine::delayed_initalization(&waiters[2]), 0);
    EXPECT_EQ(engine->source("Foo.class", nullptr), 0);
    // The walk calls waiter 0, which answers 1, then waiter 1, which answers 0 and ends it. Waiter
    // 2 is not reached, yet the set is empty afterwards, so it will not be called later either.
    EXPECT_EQ(waiters[0].calls, 1);
    EXPECT_EQ(waiters[1].calls, 1);
    EXPECT_EQ(waiters[2].calls, 0);
    EXPECT_EQ(JieEngine::waiting_count(), 0);
  });
}

TEST(JieEngineExec, CallsStaticMethodsByName) {
  run_child([] {
    auto engine = start();
    struct Case {
      const char* name;
      std::vector<const char*> values;
      int result;
    };
    // All cases run in one VM in this order, and the last one reads what the three void calls
    // before it left behind. Moving it or repeating a void call would change the 12.
    const Case cases[] = {
        {"EngineProbe.zero", {}, 7},
        {"EngineProbe.one", {"21"}, 42},
        {"EngineProbe.three", {"ab", "c", "d"}, 4},
        {"EngineProbe.one.ignored", {"4"}, 8},  // class, method, rest ignored
        {"EngineProbe.yes", {}, 1},
        {"EngineProbe.same", {"same"}, 1},
        {"EngineProbe.same", {"other"}, 0},
        {"EngineProbe.all", {"a", "a", "a"}, 1},
        {"EngineProbe.all", {"a", "b", "a"}, 0},
        {"EngineProbe.touch", {}, 0},
        {"EngineProbe.touchWith", {"5"}, 0},
        {"EngineProbe.touchAll", {"a", "bb", "ccc"}, 0},
        {"EngineProbe.touched", {}, 12},  // the void methods ran
    };
    for (const auto& c : cases) {
      EXPECT_EQ(call(*engine, c.name, c.values), c.result) << c.name;
    }
    // A null array calls the method without arguments.
    EXPECT_EQ(engine->exec("EngineProbe.zero", 2, nullptr), 7);
  });
}

// The face's classes bind to the library of the host's process, not a second copy of it: a
// map made from Java is counted by the host's wrapper statistics, and its release with
// immediate false goes to the host's deferred list, which the engine drains.
TEST(JieEngineFace, JavaMadeMapWaitsOnTheHostsList) {
  run_child([] {
    auto engine = start();
    // Deletions still waiting from the start are run first, so that they cannot lower the owned
    // count between the baseline and the checks.
    jie_garbage_collector.drain();
    const int32_t owned = jie_statistics.owned;
    EXPECT_EQ(call(*engine, "EngineProbe.keepMap"), 0);
    // The map made in Java is counted in this process's own statistics. With a second copy of the
    // library the count here would not move.
    EXPECT_EQ(jie_statistics.owned, owned + 1);
    // exec drains the deferred list after the call: the host's list held the map.
    EXPECT_EQ(call(*engine, "EngineProbe.dropMap"), 0);
    EXPECT_EQ(jie_statistics.owned, owned);
    EXPECT_EQ(jie_garbage_collector.waiting(), 0);
  });
}

TEST(JieEngineExec, FailuresSayWhatWasMissingOrThrown) {
  run_child([] {
    auto engine = start();
    const std::string cond = std::string(JieEngine::kCondition) + "|";
    // No class has been sourced yet, so a plain name has no class to be looked up in. A name with
    // an unknown class gives the same text.
    EXPECT_EQ(failure_of([&] { call(*engine, "zero"); }),
              cond + "No class or invalid class given for JieEngine::exec");
    EXPECT_EQ(failure_of([&] { call(*engine, "NoSuchClass.zero"); }),
              cond + "No class or invalid class given for JieEngine::exec");
    // An empty name and a null name are treated alike, and both are refused before a class is
    // looked for.
    EXPECT_EQ(failure_of([&] { call(*engine, ""); }),
              cond + "A method name must be given for JieEngine::exec");
    EXPECT_EQ(failure_of([&] { engine->exec(nullptr, 0, nullptr); }),
              cond + "A method name must be given for JieEngine::exec");
    EXPECT_EQ(failure_of([&] { call(*engine, "EngineProbe.nope"); }),
              cond +
                  "Static method 'EngineProbe.nope' with 0 string arguments not "
                  "found in class");
    // The number of arguments is part of the lookup: `one` exists with one string, so calling it
    // with two reports it as not found.
    EXPECT_EQ(failure_of([&] {
                call(*engine, "EngineProbe.one", {"1", "2"});
              }),
              cond +
                  "Static method 'EngineProbe.one' with 2 string arguments not "
                  "found in class");
    std::string text = failure_of([&] { call(*engine, "EngineProbe.fail"); });
    EXPECT_EQ(text.rfind(cond + "Exception thrown by method 'EngineProbe.fail': "
                                "java.lang.IllegalStateException: probe failed\n"
                                "Stack trace:\n",
                         0),
              0u)
        << text;
    EXPECT_NE(text.find("at EngineProbe.fail"), std::string::npos) << text;
    // The engine has taken the Java exception over into its own failure and cleared it. The calls
    // below depend on that.
    EXPECT_FALSE(engine->env()->ExceptionCheck());
    // The default class answers plain names once there is one.
    engine->source("Foo.class", nullptr);
    EXPECT_EQ(call(*engine, "fooOnly"), 11);
    EXPECT_EQ(failure_of([&] { call(*engine, "barOnly"); }),
              cond +
                  "Static method 'barOnly' with 0 string arguments not found in "
                  "class");
  });
}

int deletions = 0;
// Fits the collector's queue, which takes a function and its argument. The argument is ignored, so
// the cases queue null.
void count_deletion(void*) {
  ++deletions;
}

TEST(JieEngineGarbage, RunsTheCollectorOnEveryNthCall) {
  run_child([] {
    auto engine = start();
    // The argument 1 forces a collector run. With 0 the engine decides by counting calls, and the
    // return value says whether the collector ran.
    EXPECT_EQ(engine->collect_garbage(1), 1);
    // After the forced run 99 calls pass without the collector and the hundredth runs it. The loop
    // stops at the first wrong call, and the message shows which one it was.
    for (int i = 1; i < 100; ++i) ASSERT_EQ(engine->collect_garbage(0), 0) << i;
    EXPECT_EQ(engine->collect_garbage(0), 1);
    // The new interval applies at once, without a new engine: two calls without the collector,
    // then the third runs it.
    AceTracer::set("JAVA_GARBAGE_COLLECTION_INTERVAL", 3);
    EXPECT_EQ(engine->collect_garbage(0), 0);
    EXPECT_EQ(engine->collect_garbage(0), 0);
    EXPECT_EQ(engine->collect_garbage(0), 1);
    // A queued deletion runs at the next call, collector or not.
    jie_garbage_collector.queue(&count_deletion, nullptr);
    // This is the first call after a run, so the collector stays idle and the answer is 0, yet the
    // queued deletion has been carried out.
    EXPECT_EQ(engine->collect_garbage(0), 0);
    EXPECT_EQ(deletions, 1);
    EXPECT_EQ(engine->has_garbage_collection(), 1);
  });
}

TEST(JieEngineGarbage, LoopEndsWhenNothingMoves) {
  run_child([] {
    auto engine = start();
    CaptureDefault reporter;
    AceTracer::set("COLLECT_GARBAGE_LOOP", 1);
    EXPECT_EQ(engine->collect_garbage(1), 1);
    std::string lines = reporter.all();
    int passes = 0;
    // The number of passes is not returned; it is read from the line the engine reports. sscanf
    // gives 1 when the number was found.
    ASSERT_EQ(std::sscanf(lines.c_str() + lines.find("Called System.GC() "),
                          "Called System.GC() %d times", &passes),
              1)
        << lines;
    // Nine passes always count; four idle passes end it.
    EXPECT_GE(passes, 13);
    EXPECT_LE(passes, 1000);
    // The setting is switched off again while the engine still exists, which is destroyed at the
    // end of this body.
    AceTracer::set("COLLECT_GARBAGE_LOOP", 0);
  });
}

TEST(JieEngineSetters, ReachTheUtilityClassAndCallLog) {
  run_child([] {
    auto engine = start();
    EXPECT_EQ(engine->set_precision(5), 0);
    // `exec` passes strings, so the number goes to Java as "5" and is compared there.
    EXPECT_EQ(call(*engine, "EngineProbe.precisionIs", {"5"}), 1);
    EXPECT_EQ(engine->set_data_dir("/data/x"), 0);
    EXPECT_EQ(call(*engine, "EngineProbe.dataDirIs", {"/data/x"}), 1);
    EXPECT_STREQ(engine->data_dir(), "/data/x");
    EXPECT_EQ(engine->set_resources_dir("/res/y"), 0);
    EXPECT_EQ(call(*engine, "EngineProbe.resourcesDirIs", {"/res/y"}), 1);
    // A null directory is refused with -1 and changes nothing: the value set before is still in
    // Java two lines below.
    EXPECT_EQ(engine->set_data_dir(nullptr), -1);
    EXPECT_EQ(engine->set_resources_dir(nullptr), -1);
    EXPECT_EQ(call(*engine, "EngineProbe.dataDirIs", {"/data/x"}), 1);
    EXPECT_EQ(engine->set_global_variable("a", "b"), 0);
    EXPECT_EQ(engine->append_auto_path("/p"), 0);
    EXPECT_EQ(engine->log_class("com.quorvent.jie.TeraMap", "get*", "set*"), 0);
    EXPECT_EQ(call(*engine, "EngineProbe.logged", {"com.quorvent.jie.TeraMap", "get*", "set*"}), 1);
    EXPECT_EQ(engine->unlog_class("com.quorvent.jie.TeraMap"), 0);
    EXPECT_EQ(call(*engine, "EngineProbe.isLogged", {"com.quorvent.jie.TeraMap"}), 0);
  });
}

// Java keeps the map past the call: its own copy, whatever the caller does with its map.
TEST(JieEngineSetters, ExtractMappingIsJavasOwnCopy) {
  run_child([] {
    auto engine = start();
    // The map lives on the heap so that it can be deleted right after the call. If Java held the
    // caller's map and not a copy, the next check would work on freed memory.
    auto* map = new TeraMap();
    EXPECT_EQ(engine->add_extract_mapping("m", map), 0);
    delete map;
    EXPECT_EQ(call(*engine, "EngineProbe.mappingHeld", {"m"}), 1);
    // Read while Java already holds a copy under "m". Setting "m" again adds one owned copy and
    // releases the old one, so the count ends where it began.
    int32_t owned = jie_statistics.owned;
    TeraMap other;
    EXPECT_EQ(engine->add_extract_mapping("m", &other), 0);
    EXPECT_EQ(jie_statistics.owned, owned);  // the replaced copy was released
    // An empty name, a null name and a null map are each refused with -1, and the refused "n"
    // leaves no entry in Java.
    EXPECT_EQ(engine->add_extract_mapping("", &other), -1);
    EXPECT_EQ(engine->add_extract_mapping(nullptr, &other), -1);
    EXPECT_EQ(engine->add_extract_mapping("n", nullptr), -1);
    EXPECT_EQ(call(*engine, "EngineProbe.mappingHeld", {"n"}), 0);
  });
}

TEST(JieEngineSession, InitHandsJavaAnUnownedSession) {
  run_child([] {
    auto engine = start();
    const std::string cond = std::string(JieEngine::kCondition) + "|";
    // The address alone matters here: the natives compare the pointer and do not look behind it,
    // so no kernel session has to be built.
    int session_stand_in = 0;
    auto* session = reinterpret_cast<DastSession*>(&session_stand_in);
    expected_session = session;
    EXPECT_EQ(failure_of([&] { engine->session_init(session); }),
              cond +
                  "Unable to execute session initialization hook. jie server-side "
                  "script is not initialized");
    engine->source("Foo.class", nullptr);
    // Counts the live wrappers before the call. That the number is the same afterwards shows that
    // the wrapper made for the session is gone, although Java kept a reference to its object.
    int32_t live = jie_statistics.live;
    EXPECT_EQ(engine->session_init(session), 42);
    EXPECT_EQ(call(*engine, "heldUnbound"), 1);
    EXPECT_EQ(jie_statistics.live, live);
    // This makes EngineProbe the default class. It has no `sessionInit`, which gives a different
    // text from having no class at all.
    engine->source("EngineProbe.class", nullptr);
    EXPECT_EQ(failure_of([&] { engine->session_init(session); }),
              cond +
                  "Unable to execute session initialization hook. Cannot find java "
                  "method 'sessionInit'");
  });
}

TEST(JieEngineSession, HookAnswersWithTheResultJavaMade) {
  run_child([] {
    auto engine = start();
    const std::string cond = std::string(JieEngine::kCondition) + "|";
    int session_stand_in = 0;
    auto* session = reinterpret_cast<DastSession*>(&session_stand_in);
    expected_session = session;
    // The second field has no text and mode "empty". Java receives it as an empty string, so the
    // hook's text has "|EMPTY;" between "main street|EXACT;" and "x|DETECT3;".
    const char* texts[] = {"main street", nullptr, "x"};
    const char* modes[] = {"exact", "empty", "detect3"};
    DareMultiQuery query(3, texts, modes);
    // Without an instance there is nothing to call on.
    engine->set_default_class("Foo");
    EXPECT_EQ(failure_of([&] {
                engine->session_hook(session, &query, "search");
              }).rfind(cond + "Unable to execute special recall.", 0),
              0u);
    engine->source("Foo.class", nullptr);
    int32_t live = jie_statistics.live;
    // The pointer that comes back is the very result made in `prepared`, not a copy, and it now
    // belongs to this caller, which deletes it below.
    DastResult* result = engine->session_hook(session, &query, "search");
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result, prepared_result);
    EXPECT_EQ(hook_text, "main street|EXACT;|EMPTY;x|DETECT3;");
    EXPECT_EQ(jie_statistics.live, live);  // both Java objects let go
    delete result;
    EXPECT_EQ(failure_of([&] { engine->session_hook(session, &query, "missing"); }),
              cond +
                  "Session Hook: Cannot find special recall java method "
                  "'missing'\n");
    // The text ends after the colon, because this hook brings no Java exception. For "broken"
    // below, the exception and its stack trace stand in the same place.
    EXPECT_EQ(failure_of([&] { engine->session_hook(session, &query, "nothing"); }),
              cond + "Exception in session_hook of Java Kestrovane Scripting: \n");
    std::string text = failure_of([&] { engine->session_hook(session, &query, "broken"); });
    EXPECT_EQ(text.rfind(cond + "Exception in session_hook of Java Kestrovane "
                                "Scripting: java.lang.IllegalArgumentException: hook "
                                "broke\nStack trace:\n",
                         0),
              0u)
        << text;
    EXPECT_FALSE(engine->env()->ExceptionCheck());
  });
}

// On live sessions: `sessionInit` reads the kernel session it was handed, and a hook's own
// search of its session is the caller's result, equal to the direct search.
TEST(JieEngineSession, InitAndHookOnLiveSessions) {
  // Built before the child forks; the child only clones sessions.
  ASSERT_TRUE(hook_session::live());
  run_child([] {
    auto engine = start();
    engine->source("SessionHooks.class", nullptr);
    // Each call to `live` gives a session of its own, owned by the caller, so searches on one do
    // not touch another.
    std::unique_ptr<DastSession> session = hook_session::live();
    expected_session = session.get();
    const int32_t live = jie_statistics.live;
    EXPECT_EQ(engine->session_init(session.get()), session->get_num_records());
    // Without this check two counts of zero would agree and the comparison above would prove
    // nothing.
    EXPECT_GT(session->get_num_records(), 0);
    EXPECT_EQ(call(*engine, "heldUnbound"), 1);
    EXPECT_EQ(jie_statistics.live, live);
    for (const hook_session::Search& s : hook_session::searches()) {
      // The expected answer comes from a separate session, so that the direct search cannot
      // influence the session the hook searches.
      std::unique_ptr<DastSession> direct = hook_session::live();
      DareMultiQuery query(hook_session::kFields, s.queries, s.modes);
      std::unique_ptr<DastResult> expected(direct->search(&query, 0, nullptr));
      ASSERT_TRUE(expected);
      // An empty result on both sides would compare as equal, so the direct search has to find
      // something first.
      ASSERT_GT(expected->get_num_suggs(), 0);
      std::unique_ptr<DastSession> hooked = hook_session::live();
      // The natives check against this pointer, so it must be set to the new session before the
      // hook runs.
      expected_session = hooked.get();
      std::unique_ptr<DastResult> r(engine->session_hook(hooked.get(), &query, "search"));
      ASSERT_TRUE(r) << s.queries[0];
      EXPECT_EQ(hook_session::describe(*r), hook_session::describe(*expected)) << s.queries[0];
      // Neither the session nor the result stays with a Java object.
      EXPECT_EQ(jie_statistics.live, live);
    }
    // Java's collector finds nothing of the kernel's to delete: the session still searches.
    EXPECT_EQ(engine->collect_garbage(1), 1);
    const hook_session::Search s = hook_session::searches()[1];
    DareMultiQuery query(hook_session::kFields, s.queries, s.modes);
    std::unique_ptr<DastResult> again(session->search(&query, 0, nullptr));
    ASSERT_TRUE(again);
    EXPECT_GT(again->get_num_suggs(), 0);
    // A result the Java object does not own is not the hook's to give: refused, and still the
    // lender's after the collector ran.
    auto lent = std::make_unique<DastResult>(3, 0, 0, 10);
    lent_result = lent.get();
    // The loop left this pointing at a session that has since been destroyed, so it is set back to
    // the one still alive.
    expected_session = session.get();
    EXPECT_EQ(failure_of([&] { engine->session_hook(session.get(), &query, "borrowed"); }),
              std::string(JieEngine::kCondition) +
                  "|Exception in session_hook of Java Kestrovane Scripting: the result is not "
                  "the hook's own");
    EXPECT_EQ(engine->collect_garbage(1), 1);
    // Reading the result after a forced collector run shows that it still exists. If Java had
    // taken it as its own, it could have been deleted by now.
    EXPECT_EQ(lent->get_num_fields(), 3);
    lent.reset();
  });
}

// Every call mode reaches Java as the constant of its kernel number; a field in mode empty has
// the empty text.
TEST(JieEngineSession, HookGetsTheModeConstantOfEveryCallMode) {
  ASSERT_TRUE(hook_session::live());
  run_child([] {
    auto engine = start();
    engine->source("SessionHooks.class", nullptr);
    // Ordered by kernel number starting at -1, so entry i stands for mode i - 1: NOOP is -1, EMPTY
    // is 0 and FS_COMPLETE is 17.
    static const char* const kNames[] = {
        "NOOP",    "EMPTY",   "ARRAYOP", "EXACT",     "COMPLETE",   "APPROX",  "DETECT",
        "DETECT0", "DETECT1", "DETECT2", "DETECT3",   "DETECT4",    "DETECT5", "DETECT6",
        "DETECT7", "DETECT8", "DETECT9", "FS_DETECT", "FS_COMPLETE"};
    // One more than the number of calls, because NOOP at -1 counts as well. The table above needs
    // an entry for each of them, so a new call mode also needs its name there.
    const int n = DastOptions::kNumCalls + 1;
    DareMultiQuery query(n);
    std::string expected;
    for (int i = 0; i < n; ++i) {
      const int mode = i - 1;
      (void)query.set_mode(i, mode);
      // For i = 3 the mode is 2, the text is "q3" and the expected part is "q3|EXACT=2;". Numbered
      // texts show that no two fields were swapped on the way to Java.
      const std::string text = mode == DastOptions::EMPTY ? "" : "q" + std::to_string(i);
      if (mode != DastOptions::EMPTY) EXPECT_SETUP(query.set_query(i, text.c_str()));
      expected += text + "|" + kNames[i] + "=" + std::to_string(mode) + ";";
    }
    std::unique_ptr<DastSession> session = hook_session::live();
    expected_session = session.get();
    std::unique_ptr<DastResult> r(engine->session_hook(session.get(), &query, "modes"));
    ASSERT_TRUE(r);
    EXPECT_EQ(r.get(), prepared_result);
    EXPECT_EQ(hook_text, expected);
  });
}

TEST(JieEngineThreads, OperationsRefuseAnotherThread) {
  run_child([] {
    auto engine = start();
    engine->source("Foo.class", nullptr);
    std::string text;
    std::thread worker([&] { text = failure_of([&] { call(*engine, "fooOnly"); }); });
    // `text` is written by the worker and read here without a lock, which is correct because the
    // join comes first.
    worker.join();
    EXPECT_EQ(text, std::string(JieEngine::kCondition) +
                        "|The Java engine can only be used on the thread that "
                        "created it");
    // The refusal has not harmed the engine: the creating thread can go on using it.
    EXPECT_EQ(call(*engine, "fooOnly"), 11);
  });
}

// Workers attach once and leave the VM when they end; what someone else attached stays.
TEST(JieEngineThreads, EnvAttachesUnknownThreadsOnce) {
  run_child([] {
    auto engine = start();
    engine->source("Foo.class", nullptr);
    const JieBinding* binding = jie_method_binding();
    ASSERT_NE(binding, nullptr);
    {
      // On the thread that created the engine no attachment is needed, and the scope hands out the
      // engine's own environment.
      JieEnv here(binding);
      EXPECT_EQ(here.env, engine->env());
    }
    // Both baselines are taken before the worker starts. The first is the number of threads as
    // Java counts them, the second the running count of attachments, which does not fall when a
    // thread leaves.
    int threads = call(*engine, "EngineProbe.threadCount");
    int attached = JieEnv::attached_threads();
    std::atomic<int> seen_inside{0};
    std::thread worker([&] {
      // Three scopes on one thread must cost one attachment: the thread stays attached between
      // them, which the count of attached + 1 below confirms.
      for (int i = 0; i < 3; ++i) {
        JieEnv scope(binding);
        ASSERT_NE(scope.env, nullptr);
        // A JNI environment belongs to one thread, so the worker must not be given the one stored
        // with the binding.
        EXPECT_NE(scope.env, scope.binding_env);
        jclass cls = scope.env->FindClass("Foo");
        EXPECT_NE(cls, nullptr);
        // The thread stays attached after the scope, so the local reference would last until the
        // thread ends if it were not deleted here.
        scope.env->DeleteLocalRef(cls);
      }
      seen_inside = JieEnv::attached_threads();
    });
    worker.join();
    EXPECT_EQ(seen_inside.load(), attached + 1);
    // Java's thread count is back at its baseline, so the worker was detached when it ended.
    EXPECT_EQ(call(*engine, "EngineProbe.threadCount"), threads);

    // A thread its host attached keeps its attachment.
    JavaVM* vm = engine->vm();
    std::thread hosted([&] {
      void* env = nullptr;
      ASSERT_EQ(vm->AttachCurrentThread(&env, nullptr), JNI_OK);
      {
        // The inner block makes the scope end before the checks below, which look at what its end
        // leaves behind.
        JieEnv scope(binding);
        EXPECT_EQ(scope.env, env);
      }
      void* again = nullptr;
      // GetEnv gives JNI_OK just for an attached thread, so this shows that the scope did not
      // detach a thread it had not attached itself.
      EXPECT_EQ(vm->GetEnv(&again, JNI_VERSION_1_6), JNI_OK);
      EXPECT_EQ(again, env);
      vm->DetachCurrentThread();
    });
    hosted.join();
    // Still one more than the baseline: that was the first worker. The thread attached by its host
    // has not been counted.
    EXPECT_EQ(JieEnv::attached_threads(), attached + 1);
    // Without a binding there is no VM to attach to, and the environment stays null, so callers
    // have to check it.
    JieEnv none(nullptr);
    EXPECT_EQ(none.env, nullptr);
  });
}

// Ended on another thread the VM's end would wait for the creating thread for ever: the
// engine says so and leaves the VM.
TEST(JieEngineEnd, OnAnotherThreadLeavesTheVm) {
  run_child([] {
    auto engine = start();
    engine->source("Foo.class", nullptr);
    // The VM pointer is fetched beforehand, because the engine object no longer exists when the
    // last check uses it.
    JavaVM* vm = engine->vm();
    CaptureDefault reporter;
    std::thread ender([&] { engine.reset(); });
    ender.join();
    EXPECT_NE(reporter.all().find("deleted on another thread"), std::string::npos);
    EXPECT_EQ(jie_method_binding(), nullptr);
    void* env = nullptr;
    // The VM still runs and the creating thread is still attached to it, although the engine has
    // gone and the binding is cleared.
    EXPECT_EQ(vm->GetEnv(&env, JNI_VERSION_1_6), JNI_OK);
  });
}

TEST(JieEngineEnd, ClearsBindingsAndDrainsDeletions) {
  run_child([] {
    auto engine = start();
    engine->source("Foo.class", nullptr);
    ASSERT_NE(jie_method_binding(), nullptr);
    deletions = 0;
    // Nothing calls the engine after this, so the deletion can run in no other place than the
    // engine's end.
    jie_garbage_collector.queue(&count_deletion, nullptr);
    engine.reset();
    EXPECT_EQ(deletions, 1);
    EXPECT_EQ(jie_method_binding(), nullptr);
    EXPECT_EQ(jie_transform_binding(), nullptr);
    // With the binding gone, asking for a cancel gives 0 and does not reach for the VM that has
    // ended.
    EXPECT_EQ(jie_method_cancel(), 0);
  });
}

// The public scripting host's Java road: the engine made through the Java engine library's
// creator, its class path built from the host's directories, and a hook on a public session
// answering the session's own search.
TEST(JieEngineScriptingHost, HookOnAPublicSessionAnswersItsOwnSearch) {
  ASSERT_TRUE(hook_session::live());
  run_child([] {
    PellimarScripting scripting;
    ASSERT_EQ(scripting.init(nullptr, nullptr), 0);
    const char* files[] = {"SessionHooks.class"};
    ASSERT_EQ(scripting.init_engine(files, 1, kProgram.c_str(), SEAM_CLASSES, nullptr, 0, 16,
                                    "-Xcheck:jni", SEAM_CLASSES, nullptr),
              0);
    ASSERT_EQ(scripting.get_kind(), PellimarScripting::kJava);
    // The downcast relies on the kind checked just before: for kJava the host's engine is a
    // JieEngine.
    auto* engine = static_cast<JieEngine*>(scripting.get_engine());
    // The host makes the engine itself, so the natives that `start` would bind have to be bound by
    // hand before the hook's Java code calls them.
    bind_natives(engine->env());
    ASSERT_EQ(engine->source("SessionHooks.class", nullptr), 0);

    // A manager serving the hook sessions' template; the handle borrows one of its sessions.
    PellimarManager mgr;
    // `release` hands the session over to the manager's template, so it must not be deleted here.
    ASSERT_GE(
        mgr.get_state()->sessions.add_template("hooks", hook_session::live().release(), false), 1);
    PellimarSession handle;
    ASSERT_EQ(mgr.get_session(mgr.create_session("hooks", 0), &handle), 0);
    handle.set_result_type(DastSession::kResultStrings | DastSession::kResultQualities |
                           DastSession::kResultCandidates);
    const hook_session::Search s = hook_session::searches()[0];
    std::unique_ptr<DastSession> direct = hook_session::live();
    DareMultiQuery query(hook_session::kFields, s.queries, s.modes);
    std::unique_ptr<DastResult> expected(direct->search(&query, 0, nullptr));
    ASSERT_TRUE(expected);
    // The Java side sees the kernel session inside the public handle, so that pointer, and not the
    // handle's, is what the natives compare with.
    expected_session = handle.get_session();
    PellimarSessionResult r;
    ASSERT_EQ(
        scripting.session_hook(&handle, hook_session::kFields, s.queries, s.modes, &r, "search"),
        0);
    ASSERT_NE(r.get_result(), nullptr);
    // Compared by description and not by address, since the two results come from two separate
    // searches.
    EXPECT_EQ(hook_session::describe(*r.get_result()), hook_session::describe(*expected));
    EXPECT_EQ(scripting.close_engine(), 0);
  });
}

}  // namespace

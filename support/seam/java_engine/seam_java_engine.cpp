#include "support/seam/java_engine/seam_java_engine.h"

#include <dlfcn.h>
#include <pthread.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "kernel/ace/ace_alloc.h"
#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_file.h"
#include "kernel/ace/ace_memory.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/ace/ace_string.h"
#include "kernel/ace/ace_time_analysis.h"
#include "kernel/ace/ace_tracer.h"
#include "kernel/dare/model/dare_multi_query.h"
#include "kernel/dare/result/dare_result.h"
#include "kernel/dast/frame/dast_options.h"
#include "kernel/tera/text/tera_map.h"
#include "support/jie/jie_classes.h"
#include "support/jie/jie_garbage.h"
#include "support/jie/jie_jvm.h"
#include "support/jie/jie_string.h"
#include "support/jie/jie_thrown.h"
#include "support/jie/jie_wrap.h"
#include "support/vesk/vesk_signal.h"

namespace {

constexpr const char* kSessionHookSignature =
    "(Lcom/quorvent/jie/DastSession;[Ljava/lang/String;[Lcom/quorvent/jie/DastSession$Mode;)"
    "Lcom/quorvent/jie/DastResult;";

// Local references made inside an operation go with it, on every exit.
class LocalFrame {
 public:
  explicit LocalFrame(JNIEnv* env) : env_(env) { pushed_ = env_->PushLocalFrame(128) == 0; }
  ~LocalFrame() {
    if (pushed_) env_->PopLocalFrame(nullptr);
  }
  LocalFrame(const LocalFrame&) = delete;
  LocalFrame& operator=(const LocalFrame&) = delete;

 private:
  JNIEnv* env_;
  bool pushed_;
};

// One binding: the record behind an atomic pointer, records retired by a clear kept until
// the process ends so that a reader on another thread never holds a freed one.
class Binding {
 public:
  const JieBinding* get() const { return current_.load(std::memory_order_acquire); }

  int alive(JavaVM* vm, JNIEnv* env, jclass cls) {
    if (!vm && !env && !cls) return 0;  // nothing to bind
    std::lock_guard<std::mutex> held(lock_);
    if (current_.load(std::memory_order_relaxed)) return -1;
    auto record = std::make_unique<JieBinding>();
    record->vm = vm;
    record->env = env;
    if (env && cls) record->cls = static_cast<jclass>(env->NewGlobalRef(cls));
    current_.store(record.get(), std::memory_order_release);
    records_.push_back(std::move(record));
    return 0;
  }

  int cancel() {
    std::lock_guard<std::mutex> held(lock_);
    const JieBinding* record = current_.exchange(nullptr, std::memory_order_acq_rel);
    if (!record || !record->cls) return 0;
    // The calling thread's own environment; a thread the VM does not know leaves the
    // reference rather than use another thread's.
    JNIEnv* env = nullptr;
    void* current = nullptr;
    if (!record->vm) {
      env = record->env;
    } else if (record->vm->GetEnv(&current, JNI_VERSION_1_6) == JNI_OK) {
      env = static_cast<JNIEnv*>(current);
    }
    if (env) env->DeleteGlobalRef(record->cls);
    return 0;
  }

 private:
  std::mutex lock_;
  std::atomic<const JieBinding*> current_{nullptr};
  std::vector<std::unique_ptr<JieBinding>> records_;
};

Binding& method_binding() {
  static Binding* binding = new Binding;  // read by worker threads up to the process end
  return *binding;
}
Binding& transform_binding() {
  static Binding* binding = new Binding;
  return *binding;
}

struct Waiting {
  std::mutex lock;
  std::set<JieDelayedInit*> set;
};
Waiting& waiting() {
  static Waiting* queue = new Waiting;
  return *queue;
}

// The VM that the engine runs, for the thread-exit detach: none once it is destroyed.
std::atomic<JavaVM*> live_vm{nullptr};
std::atomic<int> attached_count{0};
std::atomic<int> gc_calls{0};

pthread_key_t attach_key;
pthread_once_t attach_once = PTHREAD_ONCE_INIT;

void detach_at_exit(void* vm) {
  auto* attached = static_cast<JavaVM*>(vm);
  if (attached && live_vm.load(std::memory_order_acquire) == attached) {
    attached->DetachCurrentThread();
  }
}
void make_attach_key() {
  pthread_key_create(&attach_key, &detach_at_exit);
}

[[noreturn]] void fail(const char* format, ...) __attribute__((format(printf, 1, 2)));
void fail(const char* format, ...) {
  char text[AceException::kMessageBuffer];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  AceException e(JieEngine::kCondition);
  e.set_dyn_cond(text);
  throw e;
}

void clear_pending(JNIEnv* env) {
  if (env->ExceptionCheck()) env->ExceptionClear();
}
// Hands a pending exception to the face's logger (and so clears it).
void describe_pending(JNIEnv* env) {
  jie_log_thrown(env, "A Java call of the script engine raised an exception");
}

void delete_global(JNIEnv* env, jobject* ref) {
  if (*ref && env) env->DeleteGlobalRef(*ref);
  *ref = nullptr;
}
template <class T>
void delete_global(JNIEnv* env, T** ref) {
  jobject plain = *ref;
  delete_global(env, &plain);
  *ref = nullptr;
}

std::string directory_of(const char* program) {
  AceAttach arena;
  const char* dir = AceFile::get_dirname(program ? program : "", &arena);
  return dir ? dir : "";
}

// Options split at runs of blanks; empty pieces are dropped (the VM refuses an empty one).
void split_options(const char* text, std::vector<std::string>* out) {
  if (!text) return;
  std::string piece;
  for (const char* p = text;; ++p) {
    if (*p == ' ' || *p == '\t' || *p == '\0') {
      if (!piece.empty()) out->push_back(piece);
      piece.clear();
      if (*p == '\0') break;
    } else {
      piece += *p;
    }
  }
}

// The user's entries without empty ones (an empty entry is the working directory), then
// the library's archive.
std::string class_path_value(const char* user, const std::string& dir) {
  std::string value;
  std::string entry;
  for (const char* p = user ? user : "";; ++p) {
    if (*p == ':' || *p == '\0') {
      if (!entry.empty()) value += entry + ":";
      entry.clear();
      if (*p == '\0') break;
    } else {
      entry += *p;
    }
  }
  return value + dir + "/jie.jar";
}

}  // namespace

const JieBinding* jie_method_binding() {
  return method_binding().get();
}
const JieBinding* jie_transform_binding() {
  return transform_binding().get();
}

extern "C" int jie_method_alive(JavaVM* vm, JNIEnv* env, jclass cls) {
  return method_binding().alive(vm, env, cls);
}
extern "C" int jie_method_cancel() {
  return method_binding().cancel();
}
extern "C" int jie_transform_alive(JavaVM* vm, JNIEnv* env, jclass cls) {
  return transform_binding().alive(vm, env, cls);
}
extern "C" int jie_transform_cancel() {
  return transform_binding().cancel();
}

JieEnv::JieEnv(const JieBinding* binding) {
  if (!binding || !binding->vm) return;
  vm = binding->vm;
  binding_env = binding->env;
  void* current = nullptr;
  jint rc = vm->GetEnv(&current, JNI_VERSION_1_6);
  if (rc == JNI_OK) {
    env = static_cast<JNIEnv*>(current);
    return;
  }
  if (rc != JNI_EDETACHED) return;
  pthread_once(&attach_once, &make_attach_key);
  if (vm->AttachCurrentThreadAsDaemon(&current, nullptr) != JNI_OK) return;
  env = static_cast<JNIEnv*>(current);
  pthread_setspecific(attach_key, vm);
  attached_count.fetch_add(1, std::memory_order_relaxed);
}

int JieEnv::attached_threads() {
  return attached_count.load(std::memory_order_relaxed);
}

JieEngine::JieEngine(const char* program, const char* class_path, int heap, const char* options,
                     const char* error_dir)
    : owner_(std::this_thread::get_id()) {
  try {
    init(program, class_path, heap, options, error_dir);
  } catch (...) {
    release();
    throw;
  }
}

JieEngine::~JieEngine() {
  // The VM's end waits for every other non-daemon thread to leave it, the creating thread
  // too: ended elsewhere it would hang, so the VM is left running.
  if (vm_ && std::this_thread::get_id() != owner_) {
    AceReporter::use_default()->ev_wprintf(
        "%s: the Java engine was deleted on another thread than the one that created it; its "
        "Java VM stays\n",
        kCondition);
    jie_method_cancel();
    jie_transform_cancel();
    return;
  }
  jie_method_cancel();
  jie_transform_cancel();
  if (env_) {
    delete_global(env_, &default_class_);
    delete_global(env_, &default_instance_);
    try {
      collect_garbage(1);
    } catch (const AceException& e) {
      e.print(AceReporter::use_default());
    }
  }
  release();
}

// Everything but the bindings: also what a failed start leaves to undo.
void JieEngine::release() {
  if (env_) {
    delete_global(env_, &default_class_);
    delete_global(env_, &default_instance_);
    delete_global(env_, &session_class_);
    delete_global(env_, &result_class_);
    delete_global(env_, &alias_result_class_);
    delete_global(env_, &utils_class_);
  }
  jie_garbage_collector.drain();
  if (vm_) {
    if (env_) clear_pending(env_);
    live_vm.store(nullptr, std::memory_order_release);
    vm_->DestroyJavaVM();
    jie_garbage_collector.drain();
  }
  vm_ = nullptr;
  env_ = nullptr;
  data_dir_ = nullptr;
  resources_dir_ = nullptr;
  arena_.release();
}

void JieEngine::check_thread() const {
  if (!env_) throw_result("The Java engine has no Java environment");
  if (std::this_thread::get_id() != owner_) {
    throw_result("The Java engine can only be used on the thread that created it");
  }
}

void JieEngine::init(const char* program, const char* class_path, int heap, const char* options,
                     const char* error_dir) {
  AceReporter* reporter = AceReporter::use_default();
  std::string dir = directory_of(program);
  std::vector<std::string> texts;
  texts.push_back("-Djava.library.path=" + dir);
  reporter->ev_iprintf("Using Java Library Path: %s\n", texts.back().c_str());
  texts.push_back("-Djava.class.path=" + class_path_value(class_path, dir));
  reporter->ev_iprintf("Using Java Class Path: %s\n", texts.back().c_str());
  // A heap the VM cannot start with makes it end the whole process (measured: 1 MB, and 2 MB
  // with its default collector), so smaller requests get the smallest that starts.
  int megabytes = heap < kMinHeap ? kMinHeap : heap;
  texts.push_back("-Xmx" + std::to_string(megabytes) + "m");
  reporter->ev_iprintf("Using Java Heap Size (max): %i MB\n", megabytes);
  texts.push_back("-Xrs");
  texts.push_back("-XX:+AllowUserSignalHandlers");
  texts.push_back("-XX:+UseSignalChaining");
  if (error_dir) {
    texts.push_back(std::string("-XX:ErrorFile=") + error_dir + "/hs_err_pid%p.log");
    reporter->ev_iprintf("Writing Java error file to '%s'\n", texts.back().c_str());
  }
  split_options(options, &texts);

  std::vector<JavaVMOption> list(texts.size());
  for (size_t i = 0; i < texts.size(); ++i) {
    list[i].optionString = texts[i].data();
    list[i].extraInfo = nullptr;
  }
  JavaVMInitArgs args{};
  args.nOptions = static_cast<jint>(list.size());
  args.options = list.data();
  args.ignoreUnrecognized = JNI_FALSE;
  int rc;
  try {
    rc = pl_create_jvm(&args, &vm_, &env_, reporter);
  } catch (const AceException&) {
    throw;
  } catch (...) {
    throw_result(
        "Exception creating Java VM. Wrong Java dynamic library or no java dynamic library "
        "found.");
  }
  if (rc < 0) {
    vm_ = nullptr;
    env_ = nullptr;
    fail("C++: Cannot create Java VM (Error = %d)", rc);
  }
  live_vm.store(vm_, std::memory_order_release);

  LocalFrame frame(env_);
  // Before any class of the face initialises: they then bind their natives to the library
  // already in this process instead of loading a second copy of it.
  // Without the archive the session class is what the failure names, as it always has.
  jclass java_options = env_->FindClass("com/quorvent/jie/JieJavaOptions");
  if (java_options) {
    jfieldID standalone = env_->GetStaticFieldID(java_options, "isStandalone", "Z");
    if (!standalone) check_throwable("Cannot access JieJavaOptions.isStandalone Field");
    env_->SetStaticBooleanField(java_options, standalone, JNI_FALSE);
    load_own_library();
  } else {
    env_->ExceptionClear();
  }
  session_class_ =
      find_global("com/quorvent/jie/DastSession", "Cannot instantiate JIE_DastSession Class");
  result_class_ =
      find_global("com/quorvent/jie/DastResult", "Cannot instantiate JIE_DastResult Class");
  alias_result_class_ = find_global("com/quorvent/jie/DastAliasGenResult",
                                    "Cannot instantiate JIE_DastAliasGenResult Class");
  // Under its older name, the one the engine's messages give; it extends JieUtils, whose
  // static methods are found through it.
  utils_class_ = find_global("com/quorvent/jie/PLUtils", "Cannot instantiate PLUtils Class");
  if (!java_options) {
    java_options = env_->FindClass("com/quorvent/jie/JieJavaOptions");
    if (!java_options) check_throwable("Cannot get reference to JieJavaOptions Class");
  }
  vesk_signal_handler();
  collect_garbage(0);
}

// A native of the face's library: its address names the library's file.
extern "C" JNIEXPORT jint JNICALL Java_com_quorvent_jie_JieUtils_deleteCppGarbage(JNIEnv*, jclass);

void JieEngine::load_own_library() {
  Dl_info info{};
  auto native = reinterpret_cast<void*>(&Java_com_quorvent_jie_JieUtils_deleteCppGarbage);
  if (!dladdr(native, &info) || !info.dli_fname) {
    throw_result("Cannot find the file of the Java face's library");
  }
  jclass holder = env_->FindClass("com/quorvent/jie/JieLibrary");
  if (!holder) check_throwable("Cannot get reference to JieLibrary Class");
  jmethodID load = env_->GetStaticMethodID(holder, "load", "(Ljava/lang/String;)V");
  if (!load) check_throwable("Cannot access JieLibrary.load Method");
  jstring path = jie_new_string(env_, info.dli_fname);
  env_->CallStaticVoidMethod(holder, load, path);
  if (env_->ExceptionCheck()) check_throwable("Cannot load the Java face's library");
  env_->DeleteLocalRef(path);
  env_->DeleteLocalRef(holder);
}

jclass JieEngine::find_global(const char* name, const char* failure) {
  jclass local = env_->FindClass(name);
  if (!local) check_throwable(failure);
  auto global = static_cast<jclass>(env_->NewGlobalRef(local));
  env_->DeleteLocalRef(local);
  if (!global) check_throwable(failure);
  return global;
}

// The class as a new global reference; the failure of `source` names `shown`.
jclass JieEngine::find_default(const char* class_name, const char* shown) {
  jclass local = env_->FindClass(class_name);
  if (!local) {
    // The Java text says why (not found, or its initializer failed).
    char text[AceException::kMessageBuffer];
    snprintf(text, sizeof text,
             "Error initializing the Java class for Scripting. Class %s not found or could not "
             "be initialized due to errors in class initialization block.",
             shown);
    check_throwable(text);
  }
  describe_pending(env_);
  auto global = static_cast<jclass>(env_->NewGlobalRef(local));
  env_->DeleteLocalRef(local);
  if (!global) check_throwable("Cannot hold the Java class for Scripting");
  return global;
}

int JieEngine::source(const char* path, const char* directory) {
  check_thread();
  if (!path || !*path) throw_result("A class file must be given for JieEngine::source");
  LocalFrame frame(env_);
  delete_global(env_, &default_instance_);
  delete_global(env_, &default_class_);
  AceAttach names;
  const char* core = AceFile::get_corename(path, &names);
  if (core && *core == '.') ++core;
  default_class_ = find_default(core ? core : "", core ? core : "");
  jmethodID ctor = env_->GetMethodID(default_class_, "<init>", "()V");
  if (!ctor) {
    char text[AceException::kMessageBuffer];
    snprintf(text, sizeof text,
             "Error initializing the Java class for Scripting. Constructor for class %s not "
             "found",
             path);
    check_throwable(text);
  }
  jobject instance = env_->NewObject(default_class_, ctor);
  if (!instance || env_->ExceptionCheck()) {
    if (instance) env_->DeleteLocalRef(instance);
    char text[AceException::kMessageBuffer];
    snprintf(text, sizeof text,
             "Error initializing the Java class for Scripting. Constructor for class %s threw "
             "an error when executing",
             path);
    check_throwable(text);
  }
  default_instance_ = env_->NewGlobalRef(instance);
  env_->DeleteLocalRef(instance);
  // Only the first class reaches methods and transforms; set_default_class replaces it.
  jie_method_alive(vm_, env_, default_class_);
  jie_transform_alive(vm_, env_, default_class_);

  // Walked on a copy: an initialisation may queue or remove transforms.
  std::set<JieDelayedInit*> pending;
  {
    std::lock_guard<std::mutex> held(waiting().lock);
    pending = waiting().set;
  }
  for (JieDelayedInit* transform : pending) {
    if (transform->init() <= 0) break;
  }
  {
    std::lock_guard<std::mutex> held(waiting().lock);
    waiting().set.clear();
  }
  vesk_signal_handler();
  collect_garbage(0);
  return 0;
}

int JieEngine::set_default_class(const char* class_name) {
  if (!env_) return -1;
  check_thread();
  if (!class_name || !*class_name) throw_result("A class name must be given");
  LocalFrame frame(env_);
  delete_global(env_, &default_class_);
  default_class_ = find_default(class_name, class_name);
  AceReporter* reporter = AceReporter::use_default();
  jie_method_cancel();
  if (jie_method_alive(vm_, env_, default_class_) < 0) {
    reporter->printf("Setting class %s as default class for the jie method failed.\n", class_name);
  }
  jie_transform_cancel();
  if (jie_transform_alive(vm_, env_, default_class_) < 0) {
    reporter->printf("Setting class %s as default class for transformations failed.\n", class_name);
  }
  return 0;
}

int JieEngine::clear_default_class() {
  if (!env_) return -1;
  check_thread();
  delete_global(env_, &default_class_);
  return 0;
}

int JieEngine::exec(const char* name, int count, const char* const* values) {
  check_thread();
  if (!name || !*name) throw_result("A method name must be given for JieEngine::exec");
  if (count < 0) count = 0;
  LocalFrame frame(env_);
  jclass cls = default_class_;
  std::string method = name;
  if (const char* dot = std::strchr(name, '.')) {
    std::string class_name(name, dot - name);
    const char* start = dot + 1;
    const char* end = std::strchr(start, '.');
    method = end ? std::string(start, end - start) : std::string(start);
    cls = class_name.empty() ? nullptr : env_->FindClass(class_name.c_str());
    describe_pending(env_);
  }
  clear_pending(env_);
  if (!cls) throw_result("No class or invalid class given for JieEngine::exec");
  std::string arguments = "(";
  bool given = count > 0 && values;
  if (given) {
    for (int i = 0; i < count; ++i) arguments += "Ljava/lang/String;";
  }
  arguments += ")";
  jmethodID id = nullptr;
  char kind = 0;
  for (char type : {'I', 'Z', 'V'}) {
    id = env_->GetStaticMethodID(cls, method.c_str(), (arguments + type).c_str());
    clear_pending(env_);
    if (id) {
      kind = type;
      break;
    }
  }
  int result = 0;
  bool thrown = false;
  if (id) {
    std::vector<jvalue> args(given ? count : 0);
    for (size_t i = 0; i < args.size(); ++i) {
      args[i].l = jie_new_string(env_, values[i]);
    }
    if (kind == 'I') {
      result = env_->CallStaticIntMethodA(cls, id, args.data());
    } else if (kind == 'Z') {
      result = env_->CallStaticBooleanMethodA(cls, id, args.data()) ? 1 : 0;
    } else {
      env_->CallStaticVoidMethodA(cls, id, args.data());
    }
    thrown = env_->ExceptionCheck();
  }
  if (!thrown) {
    collect_garbage(0);
    JieSnapShot::singletonObj.check_leaks(AceReporter::use_default());
  }
  if (!id) {
    clear_pending(env_);
    fail("Static method '%s' with %i string arguments not found in class", name, count);
  }
  if (thrown) {
    char text[AceException::kMessageBuffer];
    snprintf(text, sizeof text, "Exception thrown by method '%s'", name);
    check_throwable(text);
  }
  return result;
}

int JieEngine::call_utils_string(const char* method, const char* value) {
  LocalFrame frame(env_);
  jmethodID id = env_->GetStaticMethodID(utils_class_, method, "(Ljava/lang/String;)I");
  if (!id) {
    clear_pending(env_);
    return 0;
  }
  jstring text = jie_new_string(env_, value);
  env_->CallStaticIntMethod(utils_class_, id, text);
  clear_pending(env_);
  return 0;
}

int JieEngine::set_precision(int precision) {
  check_thread();
  if (!utils_class_) {
    throw_result("Cannot initialize precision level in utils class. Utils class pointer undefined");
  }
  LocalFrame frame(env_);
  jmethodID id = env_->GetStaticMethodID(utils_class_, "setPrecision", "(I)I");
  if (id) env_->CallStaticIntMethod(utils_class_, id, static_cast<jint>(precision));
  clear_pending(env_);
  return 0;
}

int JieEngine::set_data_dir(const char* directory) {
  if (!directory) return -1;
  check_thread();
  if (!utils_class_) {
    throw_result("Cannot initialize data directory in utils class. Utils class pointer undefined");
  }
  data_dir_ = arena_.attach(directory);
  return call_utils_string("setDataDir", directory);
}

int JieEngine::set_resources_dir(const char* directory) {
  if (!directory) return -1;
  check_thread();
  if (!utils_class_) {
    throw_result(
        "Cannot initialize resources directory in utils class. Utils class pointer undefined");
  }
  resources_dir_ = arena_.attach(directory);
  return call_utils_string("setResourcesDir", directory);
}

int JieEngine::add_extract_mapping(const char* name, const TeraMap* map) {
  if (!name || !*name || !map) return -1;
  check_thread();
  if (!utils_class_) throw_result(nullptr);
  LocalFrame frame(env_);
  jmethodID id = env_->GetStaticMethodID(utils_class_, "addExtractMapping",
                                         "(Ljava/lang/String;Lcom/quorvent/jie/TeraMap;)I");
  if (!id) {
    clear_pending(env_);
    return 0;
  }
  // Java keeps the map by name past this call: it gets a copy it owns, never the caller's.
  jobject jmap = jie_convert_type_jobject<TeraMap>(env_, new TeraMap(map), 1, nullptr);
  if (!jmap) check_throwable("Cannot hand the character map to Java");
  jstring jname = jie_new_string(env_, name);
  env_->CallStaticIntMethod(utils_class_, id, jname, jmap);
  clear_pending(env_);
  return 0;
}

int JieEngine::set_global_variable(const char*, const char*) {
  return 0;
}
int JieEngine::append_auto_path(const char*) {
  return 0;
}

int JieEngine::log_class(const char* class_name, const char* include, const char* exclude) {
  check_thread();
  LocalFrame frame(env_);
  jclass log = env_->FindClass("com/quorvent/jie/JieCallLog");
  if (!log) {
    clear_pending(env_);
    throw AceException("Could not find class 'JieCallLog'");
  }
  jmethodID id = env_->GetStaticMethodID(
      log, "addClass", "(Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;)V");
  if (!id) {
    clear_pending(env_);
    throw AceException("Could not find method 'addClass'");
  }
  env_->CallStaticVoidMethod(log, id, jie_new_string(env_, class_name),
                             jie_new_string(env_, include), jie_new_string(env_, exclude));
  clear_pending(env_);
  return 0;
}

int JieEngine::unlog_class(const char* class_name) {
  check_thread();
  LocalFrame frame(env_);
  jclass log = env_->FindClass("com/quorvent/jie/JieCallLog");
  if (!log) {
    clear_pending(env_);
    throw AceException("Could not find class 'JieCallLog'");
  }
  jmethodID id = env_->GetStaticMethodID(log, "removeClass", "(Ljava/lang/String;)V");
  if (!id) {
    clear_pending(env_);
    throw AceException("Could not find method 'removeClass'");
  }
  env_->CallStaticVoidMethod(log, id, jie_new_string(env_, class_name));
  clear_pending(env_);
  return 0;
}

int JieEngine::collect_garbage(int force) {
  check_thread();
  TimerScope section("COLLECT_GARBAGE");
  ACE_TRACE(interval_value, "JAVA_GARBAGE_COLLECTION_INTERVAL");
  ACE_TRACE(loop, "COLLECT_GARBAGE_LOOP");
  int interval = AceTracer::load(interval_value);
  if (interval == 0) interval = 100;
  if (!force) {
    if (gc_calls.fetch_add(1, std::memory_order_relaxed) + 1 < interval) {
      jie_garbage_collector.drain();
      return 0;
    }
  }
  gc_calls.store(0, std::memory_order_relaxed);
  LocalFrame frame(env_);
  jclass system = env_->FindClass("java/lang/System");
  if (!system) {
    clear_pending(env_);
    throw AceException("Could not find class 'java.lang.System'");
  }
  jmethodID gc = env_->GetStaticMethodID(system, "gc", "()V");
  if (!gc) {
    clear_pending(env_);
    throw AceException("Could not find method 'gc'");
  }
  if (AceTracer::load(loop) == 0) {
    env_->CallStaticVoidMethod(system, gc);
    clear_pending(env_);
    jie_garbage_collector.drain();
    return 1;
  }
  int passes = 0;
  int idle = 0;
  int64_t kept_size = 0;
  int64_t kept_resident = 0;
  while (passes < 1000) {
    ++passes;
    env_->CallStaticVoidMethod(system, gc);
    clear_pending(env_);
    int queued = jie_garbage_collector.waiting();
    jie_garbage_collector.drain();
    ace_alloc_clean();
    int64_t size = 0;
    int64_t resident = 0;
    int64_t shared = 0;
    // An unreadable status leaves the sizes 0: the loop then ends on the pass and queue counts.
    (void)ace_mem_info(&size, &resident, &shared);
    bool progress = passes < 10 || queued > 0 || size < kept_size || resident < kept_resident;
    if (progress) {
      kept_size = size;
      kept_resident = resident;
      idle = 0;
      continue;
    }
    if (++idle >= 4) break;
    usleep(500000);
  }
  AceReporter::use_default()->printf("Called System.GC() %d times\n", passes);
  return 1;
}

int JieEngine::session_init(DastSession* session) {
  check_thread();
  if (!default_class_) {
    throw_result(
        "Unable to execute session initialization hook. jie server-side script is not "
        "initialized");
  }
  if (!session_class_) {
    throw_result(
        "Unable to execute session initialization hook. jie DastSession is not initialized");
  }
  LocalFrame frame(env_);
  using SessionWrap = JieTypeWrap<DastSession>;
  const char* path = JieClass<DastSession>::path;
  jobject jsession = nullptr;
  try {
    jsession = SessionWrap::create_obj(env_, session, 0, nullptr, path);
  } catch (const AceException&) {
    jsession = nullptr;
  }
  if (!jsession) {
    check_throwable(
        "Error initializing object for JIE_DastSession.              Constructor for class "
        "JIE_DastSession threw an error when executing\n");
  }
  jmethodID id =
      env_->GetStaticMethodID(default_class_, "sessionInit", "(Lcom/quorvent/jie/DastSession;)I");
  if (!id) {
    describe_pending(env_);
    throw_result(
        "Unable to execute session initialization hook. Cannot find java method 'sessionInit'");
  }
  int result = env_->CallStaticIntMethod(default_class_, id, jsession);
  // The Java object never deletes the session, whatever the method did.
  auto detach_session = [&] {
    bool pending = env_->ExceptionCheck();
    jthrowable thrown = pending ? env_->ExceptionOccurred() : nullptr;
    if (pending) env_->ExceptionClear();
    SessionWrap::destroy(env_, jsession, 1, path);
    if (thrown) env_->Throw(thrown);
  };
  detach_session();
  if (env_->ExceptionCheck()) check_throwable("Exception thrown by session initialization hook");
  collect_garbage(0);
  JieSnapShot::singletonObj.check_leaks(AceReporter::use_default());
  return result;
}

DastResult* JieEngine::session_hook(DastSession* session, const DareMultiQuery* query,
                                    const char* name) {
  check_thread();
  time_analysis_print(0, kTimeMessage, "Session Hook: %s", name ? name : "");
  if (!session_class_) {
    throw_result("Unable to execute special recall. jie DastSession is not initialized");
  }
  // Without an instance there is nothing to call the hook on.
  if (!default_class_ || !default_instance_) {
    throw_result("Unable to execute special recall. jie server-side script has no instance");
  }
  if (!name || !*name || !query)
    throw_result("Session Hook: a hook name and a query must be given");
  LocalFrame frame(env_);
  using SessionWrap = JieTypeWrap<DastSession>;
  const char* path = JieClass<DastSession>::path;
  jobject jsession = nullptr;
  try {
    jsession = SessionWrap::create_obj(env_, session, 0, nullptr, path);
  } catch (const AceException&) {
    jsession = nullptr;
  }
  if (!jsession) {
    check_throwable(
        "Error initializing object for JIE_DastSession. Constructor for class JIE_DastSession "
        "threw an error when executing\n");
  }
  auto detach_session = [&] {
    jthrowable thrown = env_->ExceptionOccurred();
    if (thrown) env_->ExceptionClear();
    SessionWrap::destroy(env_, jsession, 1, path);
    if (thrown) env_->Throw(thrown);
  };
  int n = query->size();
  jclass string_class = env_->FindClass("java/lang/String");
  jclass mode_class = env_->FindClass("com/quorvent/jie/DastSession$Mode");
  jobjectArray texts = string_class ? env_->NewObjectArray(n, string_class, nullptr) : nullptr;
  jobjectArray modes = mode_class ? env_->NewObjectArray(n, mode_class, nullptr) : nullptr;
  if (!texts || !modes) {
    detach_session();
    check_throwable("Session Hook: cannot make the query arrays");
  }
  for (int i = 0; i < n; ++i) {
    const char* text = query->get_query(i);
    jstring jtext = jie_new_string(env_, text ? text : "");
    env_->SetObjectArrayElement(texts, i, jtext);
    env_->DeleteLocalRef(jtext);
    const char* mode_name = DastOptions::get_call_string(query->get_mode(i));
    jobject mode = mode_name
                       ? jie_enum_from_string(env_, "com/quorvent/jie/DastSession$Mode", mode_name)
                       : nullptr;
    env_->SetObjectArrayElement(modes, i, mode);
    if (mode) env_->DeleteLocalRef(mode);
  }
  jmethodID id = env_->GetMethodID(default_class_, name, kSessionHookSignature);
  describe_pending(env_);
  if (!id) {
    detach_session();
    fail("Session Hook: Cannot find special recall java method '%s'\n", name);
  }
  jobject jresult = env_->CallObjectMethod(default_instance_, id, jsession, texts, modes);
  if (!jresult || env_->ExceptionCheck()) {
    if (jresult) env_->DeleteLocalRef(jresult);
    detach_session();
    check_throwable("Exception in session_hook of Java Kestrovane Scripting");
  }
  DastResult* result = nullptr;
  using ResultWrap = JieTypeWrap<DastResult>;
  try {
    ResultWrap* wrap = ResultWrap::of(env_, jresult, JieClass<DastResult>::path);
    if (wrap && !wrap->owned) {
      // Another holder's result: handed out, the caller would delete what Java may not give.
      detach_session();
      throw_result(
          "Exception in session_hook of Java Kestrovane Scripting: the result is not the hook's "
          "own");
    }
    if (wrap) {
      result = wrap->object;
      wrap->unwrap();
      ResultWrap::destroy(env_, jresult, 1, JieClass<DastResult>::path);
    }
  } catch (...) {
    detach_session();
    throw;
  }
  detach_session();
  clear_pending(env_);
  if (!result) throw_result("Exception in session_hook of Java Kestrovane Scripting: no result");
  collect_garbage(0);
  JieSnapShot::singletonObj.check_leaks(AceReporter::use_default());
  return result;
}

void JieEngine::throw_result(const char* text) {
  AceException e(kCondition);
  if (text) e.set_dyn_cond(text);
  throw e;
}

void JieEngine::check_throwable(const char* message, JNIEnv* env) {
  std::string text = message ? std::string(message) + ": " : std::string();
  if (env && env->ExceptionCheck()) {
    // Its text and stack trace go with the failure: the caller sees them there.
    jthrowable thrown = env->ExceptionOccurred();
    env->ExceptionClear();
    AceAttach arena;
    char* shown = nullptr;
    jclass throwable = env->FindClass("java/lang/Throwable");
    jmethodID to_string =
        throwable ? env->GetMethodID(throwable, "toString", "()Ljava/lang/String;") : nullptr;
    clear_pending(env);
    if (to_string) {
      auto jtext = static_cast<jstring>(env->CallObjectMethod(thrown, to_string));
      clear_pending(env);
      shown = jie_get_string(env, jtext, &arena);
      if (jtext) env->DeleteLocalRef(jtext);
    }
    text += shown && *shown ? shown : "No further information available.";
    char* trace = get_stack_trace(thrown, env, &arena);
    if (trace) text += std::string("\nStack trace:\n") + trace;
    if (throwable) env->DeleteLocalRef(throwable);
    env->DeleteLocalRef(thrown);
    clear_pending(env);
  }
  fail("%s\n", text.c_str());
}

char* JieEngine::get_stack_trace(jthrowable throwable, JNIEnv* env, AceAttach* arena) {
  if (!throwable || !env) return nullptr;
  jclass utils = env->FindClass("com/quorvent/jie/PLUtils");
  if (!utils) {
    clear_pending(env);
    return nullptr;
  }
  jmethodID id =
      env->GetStaticMethodID(utils, "getStackTrace", "(Ljava/lang/Throwable;)Ljava/lang/String;");
  if (!id) {
    clear_pending(env);
    env->DeleteLocalRef(utils);
    return nullptr;
  }
  auto jtext = static_cast<jstring>(env->CallStaticObjectMethod(utils, id, throwable));
  char* text = nullptr;
  if (!jie_log_thrown(env, "Throwable's stack trace could not be read")) {
    text = jie_get_string(env, jtext, arena);
  }
  if (jtext) env->DeleteLocalRef(jtext);
  env->DeleteLocalRef(utils);
  return text;
}

int JieEngine::delayed_initalization(JieDelayedInit* transform) {
  std::lock_guard<std::mutex> held(waiting().lock);
  waiting().set.insert(transform);
  return 0;
}

int JieEngine::remove_delayed_initalization(JieDelayedInit* transform) {
  std::lock_guard<std::mutex> held(waiting().lock);
  return waiting().set.erase(transform) ? 0 : -1;
}

int JieEngine::waiting_count() {
  std::lock_guard<std::mutex> held(waiting().lock);
  return static_cast<int>(waiting().set.size());
}

bool jie_vm_live(const JavaVM* vm) {
  return vm && live_vm.load(std::memory_order_acquire) == vm;
}

#pragma once
// The Java script engine: one Java VM inside the host process with "jie.jar" and the user's
// class path, a user class as the default class (and, after `source`, one instance of it),
// and the script-engine operations on top. It also owns the process-wide bindings through
// which Java-scripted methods and transforms reach the VM and the default class, and the set
// of transforms that wait for such a binding.
//
// Threads: every engine operation must run on the thread that created the engine; another
// thread gets the engine's AceException instead of a foreign JNI environment (deleted on
// another thread, the engine warns and leaves its VM running: the VM's end would wait for the
// creating thread). Scripted extensions on other threads reach the VM through `JieEnv`.
//
// The error directory receives the VM's crash file, which holds process memory (texts of
// queries and records, anything the process read): give a directory only the service
// account can read.

#include <jni.h>

#include <atomic>
#include <thread>

#include "kernel/ace/ace_attach.h"
#include "support/seam/script_engine/script_engine.h"

class TeraMap;

// {VM, environment of the engine's thread, global reference to a class}. A bound record is
// never changed; re-binding publishes a new one.
struct JieBinding {
  JavaVM* vm = nullptr;
  JNIEnv* env = nullptr;
  jclass cls = nullptr;
};

// The record of the binding, or null while it is unbound. A record taken here stays readable
// for the life of the process (its class reference only until the binding is cleared).
const JieBinding* jie_method_binding();
const JieBinding* jie_transform_binding();

// Bind: -1 and nothing changed when bound already, else 0 (a new global reference is made
// when both the environment and the class are given). Cancel: drops that reference; 0.
extern "C" int jie_method_alive(JavaVM* vm, JNIEnv* env, jclass cls);
extern "C" int jie_method_cancel();
extern "C" int jie_transform_alive(JavaVM* vm, JNIEnv* env, jclass cls);
extern "C" int jie_transform_cancel();

// A Java call scope for any thread. The environment is the thread's own: a thread the VM
// already knows (the engine's, a Java thread, one its host attached) keeps its attachment,
// which this scope never ends; a thread unknown to the VM is attached once, as a daemon, and
// detached when it ends (nothing once the VM is gone), so workers do not attach per call.
class JieEnv {
 public:
  // Null `env` when the binding or its VM is missing or the thread cannot be attached.
  explicit JieEnv(const JieBinding* binding);
  ~JieEnv() = default;
  JieEnv(const JieEnv&) = delete;
  JieEnv& operator=(const JieEnv&) = delete;

  JavaVM* vm = nullptr;
  JNIEnv* binding_env = nullptr;
  JNIEnv* env = nullptr;

  // Threads this library attached so far (for tests).
  static int attached_threads();
};

// What waits in the waiting set: a Java transform whose initialisation needs the transform
// binding. `init`: 1 initialised, 2 nothing to do, 0 binding still missing, -1 class missing.
class JieDelayedInit {
 public:
  virtual ~JieDelayedInit() = default;
  virtual int init() = 0;
};

class JieEngine : public ScriptEngine {
 public:
  static constexpr const char* kCondition = "Error in Java Kestrovane Scripting";
  // The smallest maximum heap in MB; smaller requests are raised to it.
  static constexpr int kMinHeap = 4;

  // `program`: a file whose directory holds the library and "jie.jar"; `class_path`: the
  // user's entries separated by ':' (empty entries are left out); `heap`: maximum heap in MB
  // (kMinHeap at least); `options`:
  // further VM options separated by blanks (may be null); `error_dir`: where the VM writes
  // its crash file (may be null; see above). Throws AceException; the VM is gone then too.
  JieEngine(const char* program, const char* class_path, int heap, const char* options,
            const char* error_dir);
  ~JieEngine() override;

  int source(const char* path, const char* directory) override;
  // 0 (the utility class's answer is not used).
  int set_precision(int precision) override;
  int set_data_dir(const char* directory) override;
  int set_resources_dir(const char* directory) override;
  int set_global_variable(const char* name, const char* value) override;
  int append_auto_path(const char* directory) override;
  // The Java int that `sessionInit` returns.
  int session_init(DastSession* session) override;
  // The result the hook's Java object owned, now the caller's; a result the Java object does
  // not own (another holder's) is refused with kCondition, as are a missing method, null and
  // a Java exception.
  DastResult* session_hook(DastSession* session, const DareMultiQuery* query,
                           const char* name) override;
  // 1 when the Java collector ran, else 0.
  int collect_garbage(int force) override;
  int has_garbage_collection() const override { return 1; }
  int log_class(const char* class_name, const char* include, const char* exclude) override;
  int unlog_class(const char* class_name) override;

  // Makes `class_name` the default class and re-binds methods and transforms to it; the
  // default instance stays. 0, -1 without environment.
  int set_default_class(const char* class_name);
  int clear_default_class();
  // Calls the static method `name` ("Class.method", or a method of the default class) with
  // `count` String arguments; its int (boolean 1/0, void 0).
  int exec(const char* name, int count, const char* const* values);
  // Hands Java its own copy of `map` under `name`; 0, -1 for a missing name or map.
  int add_extract_mapping(const char* name, const TeraMap* map);

  [[noreturn]] static void throw_result(const char* text);
  // Throws the engine's AceException with `message` and the pending Java exception's text
  // and stack trace.
  [[noreturn]] static void check_throwable(const char* message, JNIEnv* env);
  [[noreturn]] void check_throwable(const char* message) { check_throwable(message, env_); }
  // The trace of PLUtils.getStackTrace in `arena`; null for none.
  static char* get_stack_trace(jthrowable throwable, JNIEnv* env, AceAttach* arena);

  // The waiting set: 0 on insert; 0 on removal, -1 when it is not there.
  static int delayed_initalization(JieDelayedInit* transform);
  static int remove_delayed_initalization(JieDelayedInit* transform);
  static int waiting_count();

  JavaVM* vm() const { return vm_; }
  JNIEnv* env() const { return env_; }
  jclass default_class() const { return default_class_; }
  jobject default_instance() const { return default_instance_; }
  const char* data_dir() const { return data_dir_; }
  const char* resources_dir() const { return resources_dir_; }

 private:
  void init(const char* program, const char* class_path, int heap, const char* options,
            const char* error_dir);
  void release();
  // Throws unless called on the engine's thread with its environment.
  void check_thread() const;
  jclass find_global(const char* name, const char* failure);
  // System.load, through the face's holder class, of the library file already in the process.
  void load_own_library();
  jclass find_default(const char* class_name, const char* shown);
  int call_utils_string(const char* method, const char* value);

  AceAttach arena_;
  JavaVM* vm_ = nullptr;
  JNIEnv* env_ = nullptr;
  jclass default_class_ = nullptr;
  jobject default_instance_ = nullptr;
  jclass session_class_ = nullptr;
  jclass result_class_ = nullptr;
  jclass alias_result_class_ = nullptr;
  jclass utils_class_ = nullptr;
  char* data_dir_ = nullptr;
  char* resources_dir_ = nullptr;
  std::thread::id owner_;
};

// True while `vm` is the VM of a live engine: objects that outlive the engine ask before any
// JNI call, since their references died with the VM.
bool jie_vm_live(const JavaVM* vm);

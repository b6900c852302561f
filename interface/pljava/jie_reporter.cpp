#include "interface/pljava/jie_reporter.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "kernel/ace/ace_exception.h"
#include "support/jie/jie_string.h"
#include "support/jie/jie_thrown.h"

namespace {

std::mutex parked_lock;
jobject parked[kJieParkedRefs];
int parked_count = 0;

std::atomic<int> reporters_made{0};

// A kernel thread attached to the VM for its reports, detached when the thread ends.
struct AttachedThread {
  JavaVM* vm = nullptr;
  JNIEnv* env = nullptr;
  ~AttachedThread() {
    if (vm) vm->DetachCurrentThread();
  }
};
thread_local AttachedThread attached;

// The reporting thread's environment; a thread the VM does not know is attached once. Null
// when the VM refuses.
JNIEnv* env_of_thread(JavaVM* vm) {
  void* env = nullptr;
  jint rc = vm->GetEnv(&env, JNI_VERSION_1_8);
  if (rc == JNI_OK) return static_cast<JNIEnv*>(env);
  if (rc != JNI_EDETACHED) return nullptr;
  JavaVMAttachArgs args{JNI_VERSION_1_8, const_cast<char*>("pellimar reporter"), nullptr};
  if (vm->AttachCurrentThreadAsDaemon(&env, &args) != JNI_OK) return nullptr;
  attached.vm = vm;
  attached.env = static_cast<JNIEnv*>(env);
  return attached.env;
}

}  // namespace

int jie_log_level(const char* text, const char* event_code) {
  if (!text) return 0;
  if (std::strstr(text, "ERROR")) return 3;
  // A warning event is a notice to the program (INFO); an error line is an error.
  const bool event = event_code && *event_code;
  if (event && std::strcmp(event_code, AceReporter::kWarningEvent) == 0) return 1;
  if (event && std::strcmp(event_code, AceReporter::kInfoEvent) == 0) return 1;
  return 0;
}

JieReporter::JieReporter(JNIEnv* env, jobject target, uint8_t time_stamps, Logger) : counts_(true) {
  bind(env, target, time_stamps);
  if (!target_) return;
  jclass cls = env->GetObjectClass(target_);
  log_ = env->GetMethodID(cls, "log", "(ILjava/lang/String;)V");
  env->DeleteLocalRef(cls);
  if (!log_) env->ExceptionClear();  // a logger of an older jar: print at one level
}

JieReporter::JieReporter(JNIEnv* env, jobject target, uint8_t time_stamps) {
  bind(env, target, time_stamps);
  if (!target_) return;
  char line[100];
  std::snprintf(line, sizeof line, "Initializing JieReporter, pointer: %d", ++reporters_made);
  deliver(env, line, 0);
}

void JieReporter::bind(JNIEnv* env, jobject target, uint8_t time_stamps) {
  add_time_stamps = time_stamps ? 1 : 0;
  if (env->GetJavaVM(&vm_) != JNI_OK) throw AceException("Cannot get the Java VM of a reporter");
  if (!target) return;
  jclass cls = env->GetObjectClass(target);
  jmethodID print = env->GetMethodID(cls, "print", "(Ljava/lang/String;)V");
  env->DeleteLocalRef(cls);
  if (!print) {
    env->ExceptionClear();  // the NoSuchMethodError; ours says what the target lacks
    throw AceException("The reporter object has no method void print(String)");
  }
  target_ = env->NewGlobalRef(target);
  if (!target_) throw AceException("Cannot keep the reporter object");
  print_ = print;
}

JieReporter::~JieReporter() {
  {
    std::lock_guard<std::mutex> held(parked_lock);
    if (parked_count < kJieParkedRefs) {
      parked[parked_count++] = target_;
      return;
    }
  }
  if (!target_) return;
  if (JNIEnv* env = env_of_thread(vm_)) env->DeleteGlobalRef(target_);
}

int JieReporter::report_func(const char* text) {
  return report_at(text, jie_log_level(text, nullptr));
}

int JieReporter::event_func(const char* text, const char* event_code) {
  return report_at(text, jie_log_level(text, event_code));
}

int JieReporter::report_at(const char* text, int level) {
  if (!target_) return 0;
  JNIEnv* env = env_of_thread(vm_);
  if (env) deliver(env, text, level);
  return counts_ && text ? static_cast<int>(std::strlen(text)) : 0;
}

void JieReporter::deliver(JNIEnv* env, const char* text, int level) {
  // A report may come while the reporting thread has an exception pending (a failed call
  // that reports on its way out): that exception is set aside and raised again afterwards,
  // so it stays the one its caller sees.
  jthrowable pending = env->ExceptionOccurred();
  if (pending) env->ExceptionClear();
  if (env->PushLocalFrame(4) == 0) {
    jstring line = jie_new_string(env, text ? text : "");
    if (line && log_)
      env->CallVoidMethod(target_, log_, static_cast<jint>(level), line);
    else if (line)
      env->CallVoidMethod(target_, print_, line);
    // The kernel is mid-call and cannot take a Java exception: the logger has it.
    jie_log_thrown(env, "A reporter's print raised an exception");
    env->PopLocalFrame(nullptr);
  } else {
    env->ExceptionClear();
  }
  if (pending) {
    env->Throw(pending);
    env->DeleteLocalRef(pending);
  }
}

int jie_clean_global_refs(JNIEnv* env) {
  std::lock_guard<std::mutex> held(parked_lock);
  int count = parked_count;
  for (int i = 0; i < count; ++i) {
    if (parked[i]) env->DeleteGlobalRef(parked[i]);
    parked[i] = nullptr;
  }
  parked_count = 0;
  return count;
}

int jie_parked_global_refs() {
  std::lock_guard<std::mutex> held(parked_lock);
  return parked_count;
}

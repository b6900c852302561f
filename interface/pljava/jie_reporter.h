#pragma once
// A reporter that hands every line to a Java object's `void print(String)`, so that the
// kernel's output reaches the Java side. Lines may come from any thread: the reporter keeps
// the VM, not the creating thread's environment, takes the environment of the reporting thread
// per line, and attaches a kernel thread (a worker of a build or evaluation) once, as a daemon,
// detaching it when the thread ends.
//
// The reporter owns a global reference to its target. Its destructor does not delete it (the
// deleting thread may be one the VM does not know) but parks it in a process-wide list of
// kJieParkedRefs entries, which `jie_clean_global_refs` empties on a Java thread; with the list
// full, the reference is deleted at once through the deleting thread's environment.

#include <jni.h>

#include <cstdint>

#include "kernel/ace/ace_reporter.h"

inline constexpr int kJieParkedRefs = 1000;

// The constructor throws AceException for a target without `void print(String)`; reports
// never throw (a target whose print raises has its exception passed to the face's logger).
class JieReporter : public AceReporter {
 public:
  // Announces itself to the target with "Initializing JieReporter, pointer: " and a number
  // of this process (not an address) that tells reporters apart, and answers 0 for a line.
  // A null target prints nothing.
  JieReporter(JNIEnv* env, jobject target, uint8_t time_stamps);
  // A reporter over the VM's logger (JieLog): no announcement, and a line answers its length,
  // as printf gives it (the kernel's standard reporter, which it stands for in the VM). Each
  // line goes at the level of what it says (jie_log_level).
  struct Logger {};
  JieReporter(JNIEnv* env, jobject target, uint8_t time_stamps, Logger);
  ~JieReporter() override;

  int report_func(const char* text) override;
  // The event code is dropped (it sets the logger's level): events reach the target as text.
  int event_func(const char* text, const char* event_code) override;

 private:
  int report_at(const char* text, int level);
  void deliver(JNIEnv* env, const char* text, int level);

  void bind(JNIEnv* env, jobject target, uint8_t time_stamps);

  bool counts_ = false;
  JavaVM* vm_ = nullptr;
  jobject target_ = nullptr;
  jmethodID print_ = nullptr;
  jmethodID log_ = nullptr;  // the logger's log(int, String)
};

// The logger's level of a kernel line: 3 an error (an error line, "ERROR"), 1 a warning or
// information event, else 0 (progress and other chatter).
int jie_log_level(const char* text, const char* event_code);

// Deletes every parked reference with `env`; how many were parked.
int jie_clean_global_refs(JNIEnv* env);
// The number of parked references (a snapshot).
int jie_parked_global_refs();

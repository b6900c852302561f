#pragma once
// Java value classes that natives fill field by field (TeraWord$Result, TeraWords$Result): the
// class, its "()V" constructor and its fields are looked up once and kept, the class as a
// global reference, so a call makes one object and no lookups.
//
//   static const JieValueClass<2> kind(env, "com/quorvent/jie/X", {{"a", "I"}, {"b", "[I"}});
//   JieValue value(env, kind);
//   value.set(kind.field[0], 5);
//   return value.hand_out();

#include <jni.h>

#include <cstddef>
#include <utility>

#include "kernel/ace/ace_exception.h"
#include "support/jie/jie_string.h"

template <size_t N>
struct JieValueClass {
  // Throws AceException "Could not get Java class ID!" (or the field's failure) when the class
  // or a member is missing; a function-local static then tries again on the next call.
  JieValueClass(JNIEnv* env, const char* path,
                const std::pair<const char*, const char*> (&fields)[N]) {
    jclass local = env->FindClass(path);
    if (!local) {
      env->ExceptionClear();
      throw AceException("Could not get Java class ID!", "Class: '%s'", path);
    }
    init = env->GetMethodID(local, "<init>", "()V");
    for (size_t k = 0; init && k < N; ++k) {
      field[k] = env->GetFieldID(local, fields[k].first, fields[k].second);
      if (!field[k]) init = nullptr;
    }
    if (!init) {
      env->ExceptionClear();
      env->DeleteLocalRef(local);
      throw AceException("Could not get Java reference ID!", "Class: '%s'", path);
    }
    cls = static_cast<jclass>(env->NewGlobalRef(local));
    env->DeleteLocalRef(local);
    if (!cls) throw AceException("Could not get Java class ID!", "Class: '%s'", path);
  }

  jclass cls = nullptr;
  jmethodID init = nullptr;
  jfieldID field[N] = {};
};

// One new object of a value class; its local reference is deleted unless it is handed out.
class JieValue {
 public:
  template <size_t N>
  JieValue(JNIEnv* env, const JieValueClass<N>& kind)
      : env_(env), object_(env->NewObject(kind.cls, kind.init)) {
    if (!object_) throw AceException("Could not create new object of Java class!");
  }
  ~JieValue() {
    if (object_) env_->DeleteLocalRef(object_);
  }
  JieValue(const JieValue&) = delete;
  JieValue& operator=(const JieValue&) = delete;

  void set(jfieldID field, jint value) { env_->SetIntField(object_, field, value); }
  // Left null for a null text.
  void set(jfieldID field, const char* text) {
    if (!text) return;
    jstring s = jie_new_string(env_, text);
    if (!s) throw AceException("Could not create new object of Java class!");
    env_->SetObjectField(object_, field, s);
    env_->DeleteLocalRef(s);
  }
  void set(jfieldID field, jobject value) { env_->SetObjectField(object_, field, value); }
  jobject hand_out() { return std::exchange(object_, nullptr); }

 private:
  JNIEnv* env_;
  jobject object_;
};

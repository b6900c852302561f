#pragma once
// A Java String array that a build reads line by line: refused whole when an element is null,
// so that no kernel build starts on a gap.

#include <jni.h>

#include "kernel/ace/ace_exception.h"

// Throws AceNullpointerException `name` for a null array and the API error (with the
// caller's source file and line) for a null element.
inline void jie_require_strings(JNIEnv* env, jobjectArray array, const char* name, const char* file,
                                int line) {
  if (!array) throw AceNullpointerException(name);
  jsize n = env->GetArrayLength(array);
  for (jsize i = 0; i < n; ++i) {
    jobject element = env->GetObjectArrayElement(array, i);
    if (!element) throw AceException("Error in PL Java API for  variable !", "%s:%i", file, line);
    env->DeleteLocalRef(element);
  }
}

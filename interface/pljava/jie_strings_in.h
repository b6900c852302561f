#pragma once
// A Java String array that a build reads line by line: refused whole when an element is null,
// so that no kernel build starts on a gap.

#include <jni.h>

#include <cstdio>

#include "kernel/ace/ace_exception.h"

// Throws AceNullpointerException `name` for a null array and "<name>[<i>]" for the first null
// element.
inline void jie_require_strings(JNIEnv* env, jobjectArray array, const char* name) {
  if (!array) throw AceNullpointerException(name);
  jsize n = env->GetArrayLength(array);
  for (jsize i = 0; i < n; ++i) {
    jobject element = env->GetObjectArrayElement(array, i);
    if (!element) {
      char indexed[64];
      std::snprintf(indexed, sizeof indexed, "%s[%d]", name, static_cast<int>(i));
      throw AceNullpointerException(indexed);
    }
    env->DeleteLocalRef(element);
  }
}

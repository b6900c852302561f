#include "interface/pljava/jie_multi_query.h"

#include "kernel/dast/frame/dast_options.h"
#include "support/jie/jie_string.h"

namespace {

// Element i of `array`; false (the exception described and cleared) when Java failed.
bool element(JNIEnv* env, jobjectArray array, int i, jobject* out) {
  *out = env->GetObjectArrayElement(array, i);
  if (!env->ExceptionCheck()) return true;
  env->ExceptionDescribe();
  env->ExceptionClear();
  if (*out) env->DeleteLocalRef(*out);
  *out = nullptr;
  return false;
}

// A conversion that called into Java may leave an exception behind.
bool java_failed(JNIEnv* env) {
  if (!env->ExceptionCheck()) return false;
  env->ExceptionDescribe();
  env->ExceptionClear();
  return true;
}

}  // namespace

int jie_populate_multi_query(JNIEnv* env, int n, jobjectArray queries, jobjectArray modes,
                             DareMultiQuery* query, AceAttach* arena) {
  if (!queries || !modes) return -1;
  if (env->GetArrayLength(queries) != n || env->GetArrayLength(modes) != n) return -1;
  for (int i = 0; i < n; ++i) {
    jobject constant = nullptr;
    if (!element(env, modes, i, &constant)) return -1;
    const char* name = constant ? jie_get_enum_string(env, constant, arena) : nullptr;
    if (constant) env->DeleteLocalRef(constant);
    if (java_failed(env) || !name) return -1;
    const int mode = DastOptions::get_call_mode(name);
    // -1 (no operation) is a mode like the others; the kernel decides what it does.
    (void)query->set_mode(i, mode);
    if (mode == 0) continue;
    jobject text = nullptr;
    if (!element(env, queries, i, &text)) return -1;
    const char* utf8 = text ? jie_get_string(env, static_cast<jstring>(text), arena) : nullptr;
    if (text) env->DeleteLocalRef(text);
    if (java_failed(env) || !utf8) return -1;
    (void)query->set_query(i, utf8);
  }
  return 0;
}

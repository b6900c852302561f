#include "interface/pljava/jie_multi_query.h"

#include <cstdio>

#include "kernel/dast/frame/dast_options.h"
#include "support/jie/jie_limits.h"
#include "support/jie/jie_string.h"

namespace {

// "<array>[<i>]": the name a null element is refused under.
const char* element_name(const char* array, int i, AceAttach* arena) {
  char name[48];
  std::snprintf(name, sizeof name, "%s[%d]", array, i);
  return arena->attach(name);
}

}  // namespace

int jie_populate_multi_query(JNIEnv* env, int n, jobjectArray queries, jobjectArray modes,
                             DareMultiQuery* query, AceAttach* arena) {
  if (!queries) throw AceNullpointerException("queries");
  if (!modes) throw AceNullpointerException("modes");
  jie_length(env->GetArrayLength(queries), n, "queries");
  jie_length(env->GetArrayLength(modes), n, "modes");
  for (int i = 0; i < n; ++i) {
    jobject constant = env->GetObjectArrayElement(modes, i);
    if (env->ExceptionCheck()) return -1;
    if (!constant) throw AceNullpointerException(element_name("modes", i, arena));
    const char* name = jie_get_enum_string(env, constant, arena);
    env->DeleteLocalRef(constant);
    if (env->ExceptionCheck() || !name) return -1;
    // A constant the kernel does not name would be taken as no call, silently.
    if (!DastOptions::is_call_mode(name))
      throw AceException(kJieBadArgument, "modes[%d]: no search mode %s (the names allowed are %s)",
                         i, name, DastOptions::call_mode_names(true).c_str());
    const int mode = DastOptions::get_call_mode(name);
    // -1 (no operation) is a mode like the others; the kernel decides what it does.
    (void)query->set_mode(i, mode);
    if (mode == 0) continue;
    jobject text = env->GetObjectArrayElement(queries, i);
    if (env->ExceptionCheck()) return -1;
    if (!text) throw AceNullpointerException(element_name("queries", i, arena));
    const char* utf8 = jie_get_string(env, static_cast<jstring>(text), arena);
    env->DeleteLocalRef(text);
    if (env->ExceptionCheck() || !utf8) return -1;
    (void)query->set_query(i, utf8);
  }
  return 0;
}

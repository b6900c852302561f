// Natives of com/quorvent/jie/JieUtils: the calling thread's allocator settings and checks, a
// log line on the scripting reporter, trace switches, the default number of threads and the
// managed files. All static rows of the jie_rows.h table. The drain of the deferred-deletion
// list (deleteCppGarbage) and the class's module function belong to the wrapper framework
// (support/jie/jie_natives.cpp).

#include "com_quorvent_jie_JieUtils.h"

#include "interface/pljava/jie_rows.h"
#include "kernel/ace/ace_alloc.h"
#include "kernel/ace/ace_managed.h"
#include "kernel/ace/ace_thread.h"
#include "kernel/ace/ace_tracer.h"
#include "support/seam/script_engine/script_engine.h"

namespace {

// The limit as given: a negative one (the warning off) raises.
int alloc_warning(jint limit) {
  ace_alloc_warning(limit);
  return limit;
}

int set_trace(JieHandle& h, jstring names, jint level) {
  AceTracer::set(jie_needed(h, names, "trace"), level);
  return 0;
}

int add_managed_file(JieHandle& h, jstring jpath, jstring jname) {
  const char* path = jie_needed(h, jpath, "jpath");
  return ace_add_managed_file(path, jie_needed(h, jname, "jname"));
}

}  // namespace

// clang-format off
#define JIE_UTILS_ROWS(X)                                                                         \
  X(JieUtils, aceAllocWarning, jint, (jint limit), jie_checked, alloc_warning(limit))             \
  X(JieUtils, aceAllocDebug, jint, (jint maxDebug), jie_value,                                    \
    (ace_alloc_debug(maxDebug), 0))                                                               \
  X(JieUtils, aceTypeMemCheck, jint, (jint flag), jie_value, (ace_set_type_mem_check(flag), 0))   \
  X(JieUtils, aceArrayMemCheck, jint, (jint flag), jie_value,                                     \
    (ace_set_array_mem_check(flag), 0))                                                           \
  X(JieUtils, log, jint, (jstring str), jie_checked,                                              \
    ScriptEngine::get_scripting_reporter()->print(jie_needed(h, str, "str")))                     \
  X(JieUtils, setTrace, jint, (jstring trace, jint level), jie_value, set_trace(h, trace, level)) \
  X(JieUtils, getDefaultNumThreads, jint, (), jie_checked, ace_get_default_num_threads())         \
  X(JieUtils, setDefaultNumThreads, jint, (jint num), jie_checked,                                \
    ace_set_default_num_threads(num))                                                             \
  X(JieUtils, addManagedFile, jint, (jstring jpath, jstring jname), jie_checked,                  \
    add_managed_file(h, jpath, jname))                                                            \
  X(JieUtils, getManagedFile, jstring, (jstring jname), jie_text,                                 \
    ace_get_managed_file(jie_needed(h, jname, "jname")))
// clang-format on

JIE_UTILS_ROWS(JIE_STATIC_ROW_NATIVE)

// Natives of com/quorvent/jie/DastStatus: the status entry of one field of a session result,
// or a stand-alone one from the kernel allocator. An entry of a result is checked against the
// result's status list first (support/jie/jie_result_lists.h).
// The natives of one kernel call each are rows of interface/pljava/jie_result_rows.cpp.

#include "com_quorvent_jie_DastStatus.h"

#include <new>

#include "interface/pljava/jie_walk.h"
#include "kernel/ace/ace_alloc.h"
#include "kernel/dare/result/dare_result.h"
#include "kernel/dast/frame/dast_options.h"
#include "support/jie/jie_classes.h"
#include "support/jie/jie_string.h"

extern "C" int jie_load_DastStatus_module() {
  return 0;
}

JNIEXPORT void JNICALL Java_com_quorvent_jie_DastStatus_createInstance(JNIEnv* env, jobject jobj) {
  JieHandle h(env, "DastStatus", "createInstance");
  jie_native(h, [&] {
    // From the kernel allocator, as the class table deletes it.
    DastStatus* status = new (ace_alloc(sizeof(DastStatus))) DastStatus();
    try {
      JieTypeWrap<DastStatus>::init_obj(env, jobj, status, 1, nullptr, 1,
                                        JieClass<DastStatus>::path);
    } catch (...) {
      jie_kernel_delete(status);
      throw;
    }
    if (env->ExceptionCheck()) jie_kernel_delete(status);
  });
}

JNIEXPORT jobject JNICALL Java_com_quorvent_jie_DastStatus_getMode(JNIEnv* env, jobject jobj) {
  JieHandle h(env, "DastStatus", "getMode");
  return jie_native(h, jobject(nullptr), [&] {
    const char* name = DastOptions::get_call_string(jie_walk_self<DastStatus>(h, jobj)->mode);
    if (!name) return jobject(nullptr);
    return jie_enum_from_string(env, "com/quorvent/jie/DastSession$Mode", name);
  });
}

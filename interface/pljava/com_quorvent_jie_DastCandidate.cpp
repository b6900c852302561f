// Natives of com/quorvent/jie/DastCandidate: one candidate of a field of a session result, or
// a stand-alone one from the kernel allocator. A candidate of a result is checked against the
// result's candidates first (support/jie/jie_result_lists.h).
// The natives of one kernel call each are rows of interface/pljava/jie_result_rows.cpp.

#include "com_quorvent_jie_DastCandidate.h"

#include <new>

#include "interface/pljava/jie_walk.h"
#include "kernel/ace/ace_alloc.h"
#include "kernel/dare/result/dare_result.h"
#include "support/jie/jie_classes.h"
#include "support/jie/jie_string.h"

extern "C" int jie_load_DastCandidate_module() {
  return 0;
}

JNIEXPORT void JNICALL Java_com_quorvent_jie_DastCandidate_createInstance(JNIEnv* env,
                                                                          jobject jobj) {
  JieHandle h(env, "DastCandidate", "createInstance");
  jie_native(h, [&] {
    // From the kernel allocator, as the class table deletes it.
    DastCandidate* cand = new (ace_alloc(sizeof(DastCandidate))) DastCandidate();
    try {
      JieTypeWrap<DastCandidate>::init_obj(env, jobj, cand, 1, nullptr, 1,
                                           JieClass<DastCandidate>::path);
    } catch (...) {
      jie_kernel_delete(cand);
      throw;
    }
    if (env->ExceptionCheck()) jie_kernel_delete(cand);
  });
}

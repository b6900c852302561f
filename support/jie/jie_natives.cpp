// Natives of com/quorvent/jie/PLUtils that belong to the wrapper framework.

#include <jni.h>

#include "com_quorvent_jie_PLUtils.h"
#include "support/jie/jie_garbage.h"
#include "support/jie/jie_handle.h"

// Runs every deletion waiting on the deferred list; how many ran.
extern "C" JNIEXPORT jint JNICALL Java_com_quorvent_jie_PLUtils_deleteCppGarbage(JNIEnv* env,
                                                                               jclass) {
  JieHandle h(env, "PLUtils", "deleteCppGarbage");
  return jie_native(h, jint(-1), [&] { return static_cast<jint>(jie_garbage_collector.drain()); });
}

extern "C" int jie_load_PLUtils_module() {
  return 0;
}

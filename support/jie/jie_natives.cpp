// Natives that belong to the wrapper framework: of com/quorvent/jie/JieUtils (the drain of the
// deferred list) and of com/quorvent/jie/JieObject (the Cleaner's release and budget).

#include <jni.h>

#include "com_quorvent_jie_JieObject.h"
#include "com_quorvent_jie_JieUtils.h"
#include "support/jie/jie_garbage.h"
#include "support/jie/jie_handle.h"
#include "support/jie/jie_wrap.h"

// Runs every deletion waiting on the deferred list; how many ran.
extern "C" JNIEXPORT jint JNICALL Java_com_quorvent_jie_JieUtils_deleteCppGarbage(JNIEnv* env,
                                                                                  jclass) {
  JieHandle h(env, "JieUtils", "deleteCppGarbage");
  return jie_native(h, jint(-1), [&] { return static_cast<jint>(jie_garbage_collector.drain()); });
}

extern "C" int jie_load_JieUtils_module() {
  return 0;
}

// The Cleaner's release of a Java object that was never destroyed: its reference on its
// wrapper is dropped, the owned kernel object queued on the deferred list (the Cleaner's
// thread deletes nothing that another thread may be using). Nothing when the wrapper was
// released since: its serial no longer matches.
extern "C" JNIEXPORT void JNICALL Java_com_quorvent_jie_JieObject_release(JNIEnv* env, jclass,
                                                                          jlong ref, jlong serial) {
  JieHandle h(env, "JieObject", "release");
  jie_native(h, [&] {
    JieWrap* wrap = JieWrap::live_any(ref);
    if (!JieWrap::pin(wrap, static_cast<uint64_t>(serial))) return;
    wrap->unref(0);  // the Java object's reference
    wrap->unref(0);  // the pin
  });
}

// The wrappers alive: what the Cleaner's budget watches (JieObject).
extern "C" JNIEXPORT jint JNICALL Java_com_quorvent_jie_JieObject_liveWrappers(JNIEnv*, jclass) {
  return __atomic_load_n(&jie_statistics.live, __ATOMIC_RELAXED);
}

extern "C" int jie_load_JieObject_module() {
  return 0;
}

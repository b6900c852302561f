// Natives of com/quorvent/jie/TeraCandGroup: one quality group of a lookup result, checked
// against its result's generation before every read (jie_walk.h).

#include "com_quorvent_jie_TeraCandGroup.h"

#include "interface/pljava/jie_walk.h"
#include "kernel/tera/result/tera_result.h"
#include "support/jie/jie_classes.h"

extern "C" int jie_load_TeraCandGroup_module() {
  return 0;
}

JNIEXPORT jobject JNICALL Java_com_quorvent_jie_TeraCandGroup_getFirstCand(JNIEnv* env,
                                                                           jobject jobj) {
  JieHandle h(env, "TeraCandGroup", "getFirstCand");
  return jie_native(h, jobject(nullptr), [&] {
    TeraCandGroup* group = jie_walk_self<TeraCandGroup>(h, jobj);
    return jie_walk_next(h, group->cands);
  });
}

JNIEXPORT jobject JNICALL Java_com_quorvent_jie_TeraCandGroup_getNext(JNIEnv* env, jobject jobj) {
  JieHandle h(env, "TeraCandGroup", "getNext");
  return jie_native(h, jobject(nullptr), [&] {
    TeraCandGroup* group = jie_walk_self<TeraCandGroup>(h, jobj);
    return jie_walk_next(h, group->next);
  });
}

JNIEXPORT jint JNICALL Java_com_quorvent_jie_TeraCandGroup_getValue(JNIEnv* env, jobject jobj) {
  JieHandle h(env, "TeraCandGroup", "getValue");
  return jie_native(h, jint(-1),
                    [&] { return static_cast<jint>(jie_walk_self<TeraCandGroup>(h, jobj)->qual); });
}

JNIEXPORT jint JNICALL Java_com_quorvent_jie_TeraCandGroup_getNumCands(JNIEnv* env, jobject jobj) {
  JieHandle h(env, "TeraCandGroup", "getNumCands");
  return jie_native(h, jint(-1), [&] {
    return h.check(static_cast<int>(jie_walk_self<TeraCandGroup>(h, jobj)->num));
  });
}

JNIEXPORT jint JNICALL Java_com_quorvent_jie_TeraCandGroup_getNumBetter(JNIEnv* env, jobject jobj) {
  JieHandle h(env, "TeraCandGroup", "getNumBetter");
  return jie_native(h, jint(-1), [&] {
    return h.check(static_cast<int>(jie_walk_self<TeraCandGroup>(h, jobj)->num_better));
  });
}

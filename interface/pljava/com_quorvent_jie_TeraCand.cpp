// Natives of com/quorvent/jie/TeraCand: one candidate of a lookup result, checked against its
// result's generation before every read (jie_walk.h).

#include "com_quorvent_jie_TeraCand.h"

#include "interface/pljava/jie_walk.h"
#include "kernel/tera/result/tera_result.h"
#include "support/jie/jie_classes.h"
#include "support/jie/jie_string.h"

extern "C" int jie_load_TeraCand_module() {
  return 0;
}

JNIEXPORT jobject JNICALL Java_com_quorvent_jie_TeraCand_getNext(JNIEnv* env, jobject jobj) {
  JieHandle h(env, "TeraCand", "getNext");
  return jie_native(h, jobject(nullptr), [&] {
    TeraCand* cand = jie_walk_self<TeraCand>(h, jobj);
    return jie_walk_next(h, cand->next);
  });
}

JNIEXPORT jstring JNICALL Java_com_quorvent_jie_TeraCand_represent(JNIEnv* env, jobject jobj) {
  JieHandle h(env, "TeraCand", "represent");
  return jie_native(h, jstring(nullptr), [&] {
    const char* text = jie_walk_self<TeraCand>(h, jobj)->string;
    if (!text)
      text = "%%%UNDEF%%%";
    else if (!*text)
      text = "-BLANK-";
    return jie_new_string(env, text);
  });
}

JNIEXPORT jint JNICALL Java_com_quorvent_jie_TeraCand_getEntry(JNIEnv* env, jobject jobj) {
  JieHandle h(env, "TeraCand", "getEntry");
  return jie_native(h, jint(-1), [&] {
    return h.check(static_cast<int>(jie_walk_self<TeraCand>(h, jobj)->num));
  });
}

JNIEXPORT jintArray JNICALL Java_com_quorvent_jie_TeraCand_getInfos(JNIEnv* env, jobject jobj) {
  JieHandle h(env, "TeraCand", "getInfos");
  return jie_native(h, jintArray(nullptr), [&] {
    const TeraCand* cand = jie_walk_self<TeraCand>(h, jobj);
    const uint32_t* infos = nullptr;
    int count = cand->get(&infos);
    if (!infos || count <= 0) return jintArray(nullptr);
    return jie_new_integers(env, count, reinterpret_cast<const int*>(infos));
  });
}

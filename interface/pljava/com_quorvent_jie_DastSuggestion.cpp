// Natives of com/quorvent/jie/DastSuggestion: one suggested record of a session result, read
// and edited in place. Every native first checks that the result's suggestion list has not
// changed since the object was handed out (support/jie/jie_result_lists.h).

#include "com_quorvent_jie_DastSuggestion.h"

#include <vector>

#include "interface/pljava/jie_walk.h"
#include "kernel/dare/result/dare_result.h"
#include "support/jie/jie_classes.h"
#include "support/jie/jie_string.h"

namespace {

// The record of `this`, null for a suggestion without one.
DastRecord* record_of(JieHandle& h, jobject jobj) {
  return jie_walk_self<DastSuggestion>(h, jobj)->get_record();
}

// A setter's answer: 0, or -1 for what the record refused.
int done(JieHandle& h, int rc) {
  return h.check(rc < 0 ? -1 : 0);
}

}  // namespace

extern "C" int jie_load_DastSuggestion_module() {
  return 0;
}

JNIEXPORT jint JNICALL Java_com_quorvent_jie_DastSuggestion_copy(JNIEnv* env, jobject jobj,
                                                                 jobject source) {
  JieHandle h(env, "DastSuggestion", "copy");
  return jie_native(h, jint(-1), [&] {
    DastSuggestion* sugg = jie_walk_self<DastSuggestion>(h, jobj);
    if (!source) throw AceNullpointerException("source");
    auto* wrap = JieTypeWrap<DastSuggestion>::of(env, source, JieClass<DastSuggestion>::path);
    if (!wrap || !wrap->object) throw AceNullpointerException("source");
    jie_check_generation(wrap);
    // Onto itself the kernel would free the record it copies from.
    if (wrap->object == sugg) return 0;
    return h.check(sugg->copy(wrap->object));
  });
}

JNIEXPORT jstring JNICALL Java_com_quorvent_jie_DastSuggestion_getFieldRep(JNIEnv* env,
                                                                           jobject jobj,
                                                                           jint field) {
  JieHandle h(env, "DastSuggestion", "getFieldRep");
  return jie_native(h, jstring(nullptr), [&] {
    const char* text = jie_walk_self<DastSuggestion>(h, jobj)->get_field(field);
    return jie_new_string(env, h.check_string(text));
  });
}

JNIEXPORT jintArray JNICALL Java_com_quorvent_jie_DastSuggestion_getQualities(JNIEnv* env,
                                                                              jobject jobj) {
  JieHandle h(env, "DastSuggestion", "getQualities");
  return jie_native(h, jintArray(nullptr), [&] {
    DastRecord* record = record_of(h, jobj);
    if (!record || !record->has_qualities() || record->get_num_fields() == 0)
      return h.check_array(jintArray(nullptr));
    std::vector<int> values(static_cast<size_t>(record->get_num_fields()));
    for (size_t i = 0; i < values.size(); ++i) values[i] = record->qualities()[i];
    return h.check_array(jie_new_integers(env, static_cast<int>(values.size()), values.data()));
  });
}

JNIEXPORT jint JNICALL Java_com_quorvent_jie_DastSuggestion_getQuality(JNIEnv* env, jobject jobj) {
  JieHandle h(env, "DastSuggestion", "getQuality");
  return jie_native(h, jint(-1),
                    [&] { return h.check(jie_walk_self<DastSuggestion>(h, jobj)->get_quality()); });
}

JNIEXPORT jint JNICALL Java_com_quorvent_jie_DastSuggestion_getFieldQuality(JNIEnv* env,
                                                                            jobject jobj,
                                                                            jint field) {
  JieHandle h(env, "DastSuggestion", "getFieldQuality");
  return jie_native(h, jint(-1), [&] {
    DastRecord* record = record_of(h, jobj);
    // Without qualities, and outside the record's fields, there is nothing to read.
    if (!record || !record->has_qualities()) return h.check(-1);
    return h.check(record->get_field_quality(field));
  });
}

JNIEXPORT jint JNICALL Java_com_quorvent_jie_DastSuggestion_getRecordId(JNIEnv* env, jobject jobj) {
  JieHandle h(env, "DastSuggestion", "getRecordId");
  return jie_native(h, jint(-1), [&] {
    return h.check(static_cast<int>(jie_walk_self<DastSuggestion>(h, jobj)->get_record_id()));
  });
}

JNIEXPORT jobjectArray JNICALL Java_com_quorvent_jie_DastSuggestion_getRep(JNIEnv* env,
                                                                           jobject jobj) {
  JieHandle h(env, "DastSuggestion", "getRep");
  return jie_native(h, jobjectArray(nullptr), [&] {
    DastRecord* record = record_of(h, jobj);
    if (!record || record->get_num_fields() == 0) return h.check_array(jobjectArray(nullptr));
    std::vector<const char*> texts(static_cast<size_t>(record->get_num_fields()));
    for (size_t i = 0; i < texts.size(); ++i) texts[i] = (*record)[static_cast<int>(i)];
    jclass string_class = env->FindClass("java/lang/String");
    if (!string_class) return jobjectArray(nullptr);
    jobjectArray array =
        env->NewObjectArray(static_cast<jsize>(texts.size()), string_class, nullptr);
    env->DeleteLocalRef(string_class);
    for (size_t i = 0; array && i < texts.size(); ++i) {
      if (!texts[i]) continue;
      jstring text = jie_new_string(env, texts[i]);
      if (!text) return jobjectArray(nullptr);
      env->SetObjectArrayElement(array, static_cast<jsize>(i), text);
      env->DeleteLocalRef(text);
    }
    return h.check_array(array);
  });
}

JNIEXPORT jint JNICALL Java_com_quorvent_jie_DastSuggestion_setFieldQuality(JNIEnv* env,
                                                                            jobject jobj,
                                                                            jint field,
                                                                            jint quality) {
  JieHandle h(env, "DastSuggestion", "setFieldQuality");
  return jie_native(h, jint(-1), [&] {
    return done(h, jie_walk_self<DastSuggestion>(h, jobj)->set_field_quality(field, quality));
  });
}

JNIEXPORT jint JNICALL Java_com_quorvent_jie_DastSuggestion_setQuality(JNIEnv* env, jobject jobj,
                                                                       jint quality) {
  JieHandle h(env, "DastSuggestion", "setQuality");
  return jie_native(h, jint(-1), [&] {
    return h.check(jie_walk_self<DastSuggestion>(h, jobj)->set_quality(quality));
  });
}

JNIEXPORT jint JNICALL Java_com_quorvent_jie_DastSuggestion_setRep(JNIEnv* env, jobject jobj,
                                                                   jint field, jstring rep) {
  JieHandle h(env, "DastSuggestion", "setRep");
  return jie_native(h, jint(-1), [&] {
    DastSuggestion* sugg = jie_walk_self<DastSuggestion>(h, jobj);
    if (!rep) throw AceNullpointerException("rep");
    return done(h, sugg->set_rep(field, h.string(rep)));
  });
}

JNIEXPORT jint JNICALL Java_com_quorvent_jie_DastSuggestion_setRecordInfo(JNIEnv* env, jobject jobj,
                                                                          jstring info) {
  JieHandle h(env, "DastSuggestion", "setRecordInfo");
  return jie_native(h, jint(-1), [&] {
    DastSuggestion* sugg = jie_walk_self<DastSuggestion>(h, jobj);
    if (!info) throw AceNullpointerException("info");
    return done(h, sugg->set_record_info(h.string(info)));
  });
}

JNIEXPORT jint JNICALL Java_com_quorvent_jie_DastSuggestion_appendRecordInfo(JNIEnv* env,
                                                                             jobject jobj,
                                                                             jstring info) {
  JieHandle h(env, "DastSuggestion", "appendRecordInfo");
  return jie_native(h, jint(-1), [&] {
    DastSuggestion* sugg = jie_walk_self<DastSuggestion>(h, jobj);
    if (!info) throw AceNullpointerException("info");
    return done(h, sugg->append_record_info(h.string(info)));
  });
}

JNIEXPORT jstring JNICALL Java_com_quorvent_jie_DastSuggestion_getRecordInfo(JNIEnv* env,
                                                                             jobject jobj) {
  JieHandle h(env, "DastSuggestion", "getRecordInfo");
  return jie_native(h, jstring(nullptr), [&] {
    return jie_new_string(
        env, h.check_string(jie_walk_self<DastSuggestion>(h, jobj)->get_record_info()));
  });
}

JNIEXPORT jstring JNICALL Java_com_quorvent_jie_DastSuggestion_getFieldInfo(JNIEnv* env,
                                                                            jobject jobj,
                                                                            jint field) {
  JieHandle h(env, "DastSuggestion", "getFieldInfo");
  return jie_native(h, jstring(nullptr), [&] {
    return jie_new_string(
        env, h.check_string(jie_walk_self<DastSuggestion>(h, jobj)->get_field_info(field)));
  });
}

JNIEXPORT jint JNICALL Java_com_quorvent_jie_DastSuggestion_setFieldInfo(JNIEnv* env, jobject jobj,
                                                                         jint field, jstring info) {
  JieHandle h(env, "DastSuggestion", "setFieldInfo");
  return jie_native(h, jint(-1), [&] {
    DastSuggestion* sugg = jie_walk_self<DastSuggestion>(h, jobj);
    if (!info) throw AceNullpointerException("info");
    return done(h, sugg->set_field_info(field, h.string(info)));
  });
}

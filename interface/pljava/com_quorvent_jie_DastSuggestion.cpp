// Natives of com/quorvent/jie/DastSuggestion: one suggested record of a session result, read
// and edited in place. Every native first checks that the result's suggestion list has not
// changed since the object was handed out (support/jie/jie_result_lists.h).
// The natives of one kernel call each are rows of interface/pljava/jie_result_rows.cpp.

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

JNIEXPORT jobjectArray JNICALL Java_com_quorvent_jie_DastSuggestion_getRep(JNIEnv* env,
                                                                           jobject jobj) {
  JieHandle h(env, "DastSuggestion", "getRep");
  return jie_native(h, jobjectArray(nullptr), [&] {
    DastRecord* record = record_of(h, jobj);
    if (!record || record->get_num_fields() == 0) return h.check_array(jobjectArray(nullptr));
    std::vector<const char*> texts(static_cast<size_t>(record->get_num_fields()));
    for (size_t i = 0; i < texts.size(); ++i) texts[i] = (*record)[static_cast<int>(i)];
    return h.check_array(jie_new_strings(env, static_cast<int>(texts.size()), texts.data()));
  });
}

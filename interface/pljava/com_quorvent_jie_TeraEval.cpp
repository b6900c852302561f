// Natives of com/quorvent/jie/TeraEval: the names of the matching modes and scoring models,
// lookups by name, a mode's default model and the match-reason codes. All static; the life
// cycle comes from the class table.

#include "com_quorvent_jie_TeraEval.h"

#include "kernel/tera/score/tera_eval.h"
#include "support/jie/jie_classes.h"
#include "support/jie/jie_string.h"

namespace {

// A name argument that must be there, as UTF-8 for the rest of the call.
const char* needed(JieHandle& h, jstring name, const char* parameter) {
  if (!name) throw AceNullpointerException(parameter);
  return h.string(name);
}

// A name from a table: the kernel answers null outside its range ("No string returned").
jstring name_of(JNIEnv* env, const char* method, const char* (*lookup)(int), jint number) {
  JieHandle h(env, "TeraEval", method);
  return jie_native(h, jstring(nullptr),
                    [&] { return jie_new_string(env, h.check_string(lookup(number))); });
}

}  // namespace

extern "C" int jie_load_TeraEval_module() {
  return 0;
}

JNIEXPORT jint JNICALL Java_com_quorvent_jie_TeraEval_checkFlags(JNIEnv*, jclass) {
  return 1;
}

JNIEXPORT jboolean JNICALL Java_com_quorvent_jie_TeraEval_checkReason(JNIEnv* env, jclass,
                                                                      jint reason, jchar code) {
  JieHandle h(env, "TeraEval", "checkReason");
  // The low 8 bits of the code, read as a character, against the kernel's one table.
  return static_cast<char>(code & 0xFF) == TeraEval::get_reason_code(reason) ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT jstring JNICALL Java_com_quorvent_jie_TeraEval_getModeName(JNIEnv* env, jclass,
                                                                     jint mode) {
  return name_of(env, "getModeName", &TeraEval::get_mode_name, mode);
}

JNIEXPORT jstring JNICALL Java_com_quorvent_jie_TeraEval_getModelName(JNIEnv* env, jclass,
                                                                      jint model) {
  return name_of(env, "getModelName", &TeraEval::get_model_name, model);
}

JNIEXPORT jint JNICALL Java_com_quorvent_jie_TeraEval_getEnumMode(JNIEnv* env, jclass,
                                                                  jstring strAlgo) {
  JieHandle h(env, "TeraEval", "getEnumMode");
  return jie_native(h, jint(-1), [&] {
    return h.check(static_cast<int>(TeraEval::get_mode(needed(h, strAlgo, "str_algo"))));
  });
}

JNIEXPORT jint JNICALL Java_com_quorvent_jie_TeraEval_getDefaultModel(JNIEnv* env, jclass,
                                                                      jstring strAlgo) {
  JieHandle h(env, "TeraEval", "getDefaultModel");
  return jie_native(h, jint(-1), [&] {
    TeraEval::Model model = TeraEval::MAXIMUM;
    TeraEval::get_mode(needed(h, strAlgo, "str_algo"), &model);
    return h.check(static_cast<int>(model));
  });
}

JNIEXPORT jint JNICALL Java_com_quorvent_jie_TeraEval_getEnumModel(JNIEnv* env, jclass,
                                                                   jstring strModel) {
  JieHandle h(env, "TeraEval", "getEnumModel");
  return jie_native(h, jint(-1), [&] {
    const char* name = needed(h, strModel, "str_model");
    // -1 names no model: an answer, not a failure.
    h.throw_on_negative = 0;
    return h.check(static_cast<int>(TeraEval::get_model_enum(name)));
  });
}

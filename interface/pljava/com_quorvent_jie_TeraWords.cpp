// Natives of com/quorvent/jie/TeraWords: a list of words compiled through a character map, the
// measures of a string against every word, and a phrase compared word by word, each answered
// as a TeraWords$Result value object. A list keeps its map's wrapper as parent.

#include "com_quorvent_jie_TeraWords.h"

#include <algorithm>
#include <memory>

#include "interface/pljava/jie_strings_in.h"
#include "interface/pljava/jie_value.h"
#include "kernel/ace/ace_attach.h"
#include "kernel/tera/measure/tera_words.h"
#include "kernel/tera/score/tera_eval.h"
#include "support/jie/jie_classes.h"
#include "support/jie/jie_string.h"

namespace {

using Measure = int (TeraWords::*)(const char*, TeraEval::ModelFunc, int, int*, int) const;

// The value object of a measure: the kernel's value, the first position holding it (-1 for
// none) and the per-word values.
jobject words_result(JNIEnv* env, int value, int count, const int* values) {
  static const JieValueClass<3> kind(env, "com/quorvent/jie/TeraWords$Result",
                                     {{"optValue", "I"}, {"optIndex", "I"}, {"valueArray", "[I"}});
  JieValue object(env, kind);
  jintArray array = env->NewIntArray(count);
  if (!array) throw AceException("Could not create new object of Java class!");
  int first = -1;
  for (int k = 0; k < count && first < 0; ++k)
    if (values[k] == value) first = k;
  if (count > 0) env->SetIntArrayRegion(array, 0, count, values);
  object.set(kind.field[0], value);
  object.set(kind.field[1], first);
  object.set(kind.field[2], array);
  env->DeleteLocalRef(array);
  return object.hand_out();
}

jobject measured(JNIEnv* env, jobject jobj, const char* method, jstring string, jint options,
                 jint model, Measure measure) {
  JieHandle h(env, "TeraWords", method);
  return jie_native(h, jobject(nullptr), [&] {
    const TeraWords* words = h.self<TeraWords>(jobj);
    if (!string) throw AceNullpointerException("string");
    const char* text = h.string(string);
    const int count = words->num_words();
    AceAttach second;
    int* values = second.alloc_array<int>(std::max(count, 1));
    std::fill(values, values + std::max(count, 1), 0);
    // Models outside 0..20 have no function: the kernel then gives raw values.
    const int value =
        (words->*measure)(text, TeraEval::get_model_func(model, 0), options, values, 1);
    return h.check(words_result(env, value, count, values));
  });
}

// The map of a new list: its wrapper becomes the list's parent.
JieTypeWrap<TeraMap>* map_of(JNIEnv* env, jobject map) {
  auto* wrap = JieTypeWrap<TeraMap>::of(env, map, JieClass<TeraMap>::path);
  if (!wrap || !wrap->object) throw AceNullpointerException("map");
  return wrap;
}

void keep(JNIEnv* env, jobject jobj, std::unique_ptr<TeraWords> words, JieTypeWrap<TeraMap>* map) {
  // The list reads its map on every measure: the map's wrapper stays while the list lives.
  JieTypeWrap<TeraWords>::init_obj(env, jobj, words.get(), 1, map, 1, JieClass<TeraWords>::path);
  if (!env->ExceptionCheck()) words.release();
}

}  // namespace

extern "C" int jie_load_TeraWords_module() {
  return 0;
}

JNIEXPORT void JNICALL Java_com_quorvent_jie_TeraWords_createInstance(JNIEnv* env, jobject jobj,
                                                                      jobjectArray queries,
                                                                      jobject map,
                                                                      jboolean noGlob) {
  JieHandle h(env, "TeraWords", "createInstance");
  jie_native(h, [&] {
    jie_require_strings(env, queries, "queries");
    int n = 0;
    char** texts = jie_get_strings(env, queries, &n, &h.arena);
    JieTypeWrap<TeraMap>* wrap = map_of(env, map);
    keep(env, jobj,
         std::make_unique<TeraWords>(n, const_cast<const char* const*>(texts), wrap->object,
                                     noGlob != JNI_FALSE),
         wrap);
  });
}

JNIEXPORT void JNICALL Java_com_quorvent_jie_TeraWords_altCreateInstance(JNIEnv* env, jobject jobj,
                                                                         jstring queries,
                                                                         jobject map,
                                                                         jboolean noGlob) {
  JieHandle h(env, "TeraWords", "altCreateInstance");
  jie_native(h, [&] {
    if (!queries) throw AceNullpointerException("queries");
    const char* text = h.string(queries);
    JieTypeWrap<TeraMap>* wrap = map_of(env, map);
    // Split at the map's word separator token.
    keep(env, jobj, std::make_unique<TeraWords>(text, 0, wrap->object, noGlob != JNI_FALSE), wrap);
  });
}

JNIEXPORT jobject JNICALL Java_com_quorvent_jie_TeraWords_leven(JNIEnv* env, jobject jobj,
                                                                jstring string, jint options,
                                                                jint model) {
  return measured(env, jobj, "leven", string, options, model, &TeraWords::leven);
}

JNIEXPORT jobject JNICALL Java_com_quorvent_jie_TeraWords_lcs(JNIEnv* env, jobject jobj,
                                                              jstring string, jint options,
                                                              jint model) {
  return measured(env, jobj, "lcs", string, options, model, &TeraWords::lcs);
}

JNIEXPORT jobject JNICALL Java_com_quorvent_jie_TeraWords_count(JNIEnv* env, jobject jobj,
                                                                jstring string, jint options,
                                                                jint model) {
  return measured(env, jobj, "count", string, options, model, &TeraWords::count);
}

JNIEXPORT jobject JNICALL Java_com_quorvent_jie_TeraWords_phrase(JNIEnv* env, jobject jobj,
                                                                 jobjectArray strings, jint model,
                                                                 jint useLcs, jint options) {
  JieHandle h(env, "TeraWords", "phrase");
  return jie_native(h, jobject(nullptr), [&] {
    const TeraWords* words = h.self<TeraWords>(jobj);
    jie_require_strings(env, strings, "strings");
    // Only the models 0..20 have a scoring function.
    if (model < 0 || model >= TeraEval::kNumModels) return h.check(static_cast<jobject>(nullptr));
    int n = 0;
    char** query = jie_get_strings(env, strings, &n, &h.arena);
    // The kernel writes one element per query word: room for the larger of the two counts.
    const int count = std::max(n, words->num_words());
    AceAttach second;
    int* mates = second.alloc_array<int>(std::max(count, 1));
    std::fill(mates, mates + std::max(count, 1), 0);
    const int value = words->phrase(n, const_cast<const char* const*>(query), model, useLcs,
                                    options, mates, nullptr);
    return h.check(words_result(env, value, count, mates));
  });
}

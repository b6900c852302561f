// Natives of com/quorvent/jie/TeraStandardQuery: a query rated against strings under a mode and
// a model. The life cycle comes from the class table.

#include "com_quorvent_jie_TeraStandardQuery.h"

#include <memory>

#include "kernel/tera/result/tera_query.h"
#include "support/jie/jie_classes.h"
#include "support/jie/jie_enum.h"
#include "support/jie/jie_string.h"

namespace {

const char* needed(JieHandle& h, jstring text, const char* parameter) {
  if (!text) throw AceNullpointerException(parameter);
  return h.string(text);
}

}  // namespace

extern "C" int jie_load_TeraStandardQuery_module() {
  return 0;
}

JNIEXPORT void JNICALL Java_com_quorvent_jie_TeraStandardQuery_createInstance(
    JNIEnv* env, jobject jobj, jstring query, jobject mode, jobject model, jobject map,
    jint options) {
  JieHandle h(env, "TeraStandardQuery", "createInstance");
  jie_native(h, [&] {
    const char* text = needed(h, query, "query");
    if (!mode) throw AceNullpointerException("mode");
    int algo = TeraEval$Algo_enum2enum.get(env, mode);
    if (!model) throw AceNullpointerException("model");
    int scoring = TeraEval$Model_enum2enum.get(env, model);
    // The query reads the map on every compare: the map's wrapper becomes its parent, so the
    // map stays while the query does, whichever Java object goes first.
    JieTypeWrap<TeraMap>* on = JieTypeWrap<TeraMap>::of(env, map, JieClass<TeraMap>::path);
    if (on && !on->object) on = nullptr;
    std::unique_ptr<TeraStandardQuery> made(
        new TeraStandardQuery(text, algo, scoring, on ? on->object : nullptr, options));
    JieTypeWrap<TeraStandardQuery>::init_obj(env, jobj, made.get(), 1, on, 1,
                                             JieClass<TeraStandardQuery>::path);
    if (!env->ExceptionCheck()) made.release();
  });
}

JNIEXPORT jint JNICALL Java_com_quorvent_jie_TeraStandardQuery_compare(JNIEnv* env, jobject jobj,
                                                                       jstring reference) {
  JieHandle h(env, "TeraStandardQuery", "compare");
  return jie_native(h, jint(-1), [&] {
    const TeraStandardQuery* q = h.self<TeraStandardQuery>(jobj);
    return h.check(q->compare(needed(h, reference, "reference")));
  });
}

JNIEXPORT jstring JNICALL Java_com_quorvent_jie_TeraStandardQuery_display(JNIEnv* env, jobject jobj,
                                                                          jstring reference) {
  JieHandle h(env, "TeraStandardQuery", "display");
  return jie_native(h, jstring(nullptr), [&] {
    const TeraStandardQuery* q = h.self<TeraStandardQuery>(jobj);
    const char* text = needed(h, reference, "reference");
    return jie_new_string(env, h.check_string(q->display(text, &h.arena)));
  });
}

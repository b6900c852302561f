// Natives of com/quorvent/jie/TeraTransform: transforms made from their descriptions and
// applied to texts. The life cycle comes from the class table.

#include "com_quorvent_jie_TeraTransform.h"

#include <memory>

#include "kernel/tera/text/tera_transform.h"
#include "support/jie/jie_classes.h"
#include "support/jie/jie_string.h"

namespace {

const char* needed(JieHandle& h, jstring text, const char* parameter) {
  if (!text) throw AceNullpointerException(parameter);
  return h.string(text);
}

}  // namespace

extern "C" int jie_load_TeraTransform_module() {
  return 0;
}

JNIEXPORT jobject JNICALL Java_com_quorvent_jie_TeraTransform_factory(JNIEnv* env, jclass,
                                                                      jstring description) {
  JieHandle h(env, "TeraTransform", "factory");
  return jie_native(h, jobject(nullptr), [&] {
    std::unique_ptr<TeraTransform> made =
        TeraTransform::factory_owned(needed(h, description, "description"));
    h.check(made.get());
    jobject object = h.result(made.get());
    if (object) made.release();
    return object;
  });
}

JNIEXPORT jstring JNICALL Java_com_quorvent_jie_TeraTransform_code(JNIEnv* env, jobject jobj,
                                                                   jstring query) {
  JieHandle h(env, "TeraTransform", "code");
  return jie_native(h, jstring(nullptr), [&] {
    const TeraTransform* transform = h.self<TeraTransform>(jobj);
    const char* text = needed(h, query, "query");
    return jie_new_string(env, h.check_string(transform->code(text, &h.arena)));
  });
}

JNIEXPORT jint JNICALL Java_com_quorvent_jie_TeraTransform_eval(JNIEnv* env, jobject jobj,
                                                                jstring query) {
  JieHandle h(env, "TeraTransform", "eval");
  return jie_native(h, jint(-1), [&] {
    const TeraTransform* transform = h.self<TeraTransform>(jobj);
    return h.check(transform->eval(needed(h, query, "query")));
  });
}

// Natives of com/quorvent/jie/TeraMultiAlias: the generator of decomposition aliases, which
// finds runs of single log words that together spell an entry and appends them to an alias
// file.

#include "com_quorvent_jie_TeraMultiAlias.h"

#include <memory>

#include "kernel/tera/multi/tera_multi_alias.h"
#include "support/jie/jie_classes.h"
#include "support/jie/jie_string.h"

extern "C" int jie_load_TeraMultiAlias_module() {
  return 0;
}

JNIEXPORT void JNICALL Java_com_quorvent_jie_TeraMultiAlias_createInstance(
    JNIEnv* env, jobject jobj, jobject mapObj, jstring logFile, jstring aliasFile, jint penalty,
    jstring addSeps, jint maxEdit, jint minQual) {
  JieHandle h(env, "TeraMultiAlias", "createInstance");
  jie_native(h, [&] {
    if (!mapObj) throw AceNullpointerException("mapObj");
    std::unique_ptr<TeraMultiAlias> generator(
        new TeraMultiAlias(h.object_of<TeraMap>(mapObj), h.string(logFile), h.string(aliasFile),
                           penalty, h.string(addSeps), maxEdit, minQual));
    JieTypeWrap<TeraMultiAlias>::init_obj(env, jobj, generator.get(), 1, nullptr, 1,
                                          JieClass<TeraMultiAlias>::path);
    if (!env->ExceptionCheck()) generator.release();
  });
}

JNIEXPORT jint JNICALL Java_com_quorvent_jie_TeraMultiAlias_init(JNIEnv* env, jobject jobj) {
  JieHandle h(env, "TeraMultiAlias", "init");
  return jie_native(h, jint(-1),
                    [&] { return h.check(h.self<TeraMultiAlias>(jobj)->initialize()); });
}

JNIEXPORT jint JNICALL Java_com_quorvent_jie_TeraMultiAlias_processEntry(JNIEnv* env, jobject jobj,
                                                                         jstring jline) {
  JieHandle h(env, "TeraMultiAlias", "processEntry");
  return jie_native(h, jint(-1), [&] {
    TeraMultiAlias* generator = h.self<TeraMultiAlias>(jobj);
    if (!jline) throw AceNullpointerException("jline");
    return h.check(generator->process_entry(h.string(jline)));
  });
}

JNIEXPORT jint JNICALL Java_com_quorvent_jie_TeraMultiAlias_dump(JNIEnv* env, jobject jobj,
                                                                 jint minConf) {
  JieHandle h(env, "TeraMultiAlias", "dump");
  return jie_native(h, jint(-1),
                    [&] { return h.check(h.self<TeraMultiAlias>(jobj)->dump(minConf)); });
}

// Natives of com/quorvent/jie/TeraEdit: building the error-tolerant word index from Java data,
// a string table or a word-list file, reading its entries, and recalling a word into a
// TeraResult. The persisted natives come from the class table (jie_persisted_natives.cpp).

#include "com_quorvent_jie_TeraEdit.h"

#include <memory>

#include "interface/pljava/jie_array_reader.h"
#include "interface/pljava/jie_index_natives.h"
#include "interface/pljava/jie_strings_in.h"
#include "interface/pljava/jie_watch.h"
#include "kernel/ace/ace_input.h"
#include "kernel/tera/index/tera_edit.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/store/tera_index.h"
#include "kernel/tera/store/tera_reader.h"
#include "support/jie/jie_alias_reader.h"
#include "support/jie/jie_classes.h"
#include "support/jie/jie_enum.h"
#include "support/jie/jie_generation.h"
#include "support/jie/jie_string.h"

namespace {

// The build of fromStringArray and fromTeraIndex: a new index of the reader's lines (filter 3,
// refine 1000, no options, no length limit), or "No object returned".
jobject build(JieHandle& h, TeraReader* reader, jobject cfg, jobjectArray aliases,
              jobject reporter) {
  const TeraMap* map = h.object_of<TeraMap>(cfg);
  AceReporter* rep = h.object_of<AceReporter>(reporter);
  std::unique_ptr<JieAliasReader> alias_reader;
  if (aliases) alias_reader = std::make_unique<JieAliasReader>(h.env, aliases);
  std::unique_ptr<TeraEdit> index(new TeraEdit());
  if (index->make(reader, map, 3, 1000, 0, 0, rep, alias_reader.get()) < 0) index.reset();
  h.check(index.get());
  jobject made = h.result(index.get());
  if (made) index.release();
  return made;
}

}  // namespace

extern "C" int jie_load_TeraEdit_module() {
  return 0;
}

JNIEXPORT void JNICALL Java_com_quorvent_jie_TeraEdit_createInstance(JNIEnv* env, jobject jobj,
                                                                     jobject map) {
  JieHandle h(env, "TeraEdit", "createInstance");
  jie_native(h, [&] {
    const TeraMap* source = h.required<TeraMap>(map, "map");
    std::unique_ptr<TeraEdit> index(new TeraEdit(source, nullptr));
    JieTypeWrap<TeraEdit>::init_obj(env, jobj, index.get(), 1, nullptr, 1,
                                    JieClass<TeraEdit>::path);
    if (!env->ExceptionCheck()) index.release();
  });
}

JNIEXPORT jobject JNICALL Java_com_quorvent_jie_TeraEdit_fromStringArray(JNIEnv* env, jclass,
                                                                         jobjectArray strings,
                                                                         jobject cfg,
                                                                         jobjectArray aliases,
                                                                         jobject reporter) {
  return jie_index_from_string_array(
      env, "TeraEdit", strings, cfg,
      [&](JieHandle& h, TeraReader* reader) { return build(h, reader, cfg, aliases, reporter); });
}

JNIEXPORT jobject JNICALL Java_com_quorvent_jie_TeraEdit_fromTeraIndex(JNIEnv* env, jclass,
                                                                       jobject tindex, jobject cfg,
                                                                       jobjectArray aliases,
                                                                       jobject reporter) {
  return jie_index_from_tera_index(
      env, "TeraEdit", tindex, cfg,
      [&](JieHandle& h, TeraReader* reader) { return build(h, reader, cfg, aliases, reporter); });
}

JNIEXPORT jint JNICALL Java_com_quorvent_jie_TeraEdit_make(JNIEnv* env, jobject jobj,
                                                           jstring filename, jobject cfg,
                                                           jobject reporter, jint filter,
                                                           jint refine, jint base, jint maxLength,
                                                           jint options) {
  JieHandle h(env, "TeraEdit", "make");
  return jie_native(h, jint(-1), [&] {
    TeraEdit* index = h.self<TeraEdit>(jobj);
    if (!filename) throw AceNullpointerException("filename");
    const char* path = h.string(filename);
    if (!cfg) throw AceNullpointerException("cfg");
    const TeraMap* map = h.object_of<TeraMap>(cfg);
    AceReporter* rep = h.object_of<AceReporter>(reporter);
    const int longest = jie_in(kJieEntryLength, maxLength, "maxLength");
    // Opened "rb"; a missing file throws the kernel's "File not found".
    AceInput input(path, 100000, 1);
    TeraStandardReader reader(&input, base);
    // The kernel takes the options before the maximal length.
    return h.check(index->make(&reader, map, filter, refine, options, longest, rep, nullptr));
  });
}

JNIEXPORT jint JNICALL Java_com_quorvent_jie_TeraEdit_resolve(JNIEnv* env, jobject jobj,
                                                              jobject result) {
  JieHandle h(env, "TeraEdit", "resolve");
  return jie_native(h, jint(-1), [&] {
    const TeraEdit* index = h.reader<TeraEdit>(jobj);
    TeraResult* target = h.required<TeraResult>(result, "result");
    int rc = index->resolve(target);
    jie_bump_generation(target);
    return h.check(rc);
  });
}

JNIEXPORT jint JNICALL Java_com_quorvent_jie_TeraEdit_write(JNIEnv* env, jobject jobj,
                                                            jstring filename, jint mode) {
  JieHandle h(env, "TeraEdit", "write");
  return jie_native(h, jint(-1), [&] {
    TeraEdit* index = h.self<TeraEdit>(jobj);
    if (!filename) throw AceNullpointerException("filename");
    return h.check(index->write(h.string(filename), mode));
  });
}

JNIEXPORT jint JNICALL Java_com_quorvent_jie_TeraEdit_writeFilter(JNIEnv* env, jobject jobj,
                                                                  jstring filename) {
  JieHandle h(env, "TeraEdit", "writeFilter");
  return jie_native(h, jint(-1), [&] {
    TeraEdit* index = h.self<TeraEdit>(jobj);
    if (!filename) throw AceNullpointerException("filename");
    return h.check(index->write_filter(h.string(filename)));
  });
}

JNIEXPORT jstring JNICALL Java_com_quorvent_jie_TeraEdit_getEntry(JNIEnv* env, jobject jobj,
                                                                  jint index) {
  JieHandle h(env, "TeraEdit", "getEntry");
  return jie_native(h, jstring(nullptr), [&] {
    const TeraEdit* edit = h.reader<TeraEdit>(jobj);
    const char* text =
        index < 0 ? nullptr : edit->get_entry(static_cast<unsigned>(index), &h.arena);
    return jie_new_string(env, h.check_string(text));
  });
}

JNIEXPORT jstring JNICALL Java_com_quorvent_jie_TeraEdit_getString(JNIEnv* env, jobject jobj,
                                                                   jint id) {
  JieHandle h(env, "TeraEdit", "getString");
  return jie_native(h, jstring(nullptr), [&] {
    const TeraEdit* edit = h.reader<TeraEdit>(jobj);
    return jie_new_string(env,
                          h.check_string(edit->get_string(static_cast<unsigned>(id), &h.arena)));
  });
}

JNIEXPORT jint JNICALL Java_com_quorvent_jie_TeraEdit_getMapConfig(JNIEnv* env, jobject jobj,
                                                                   jobject map) {
  JieHandle h(env, "TeraEdit", "getMapConfig");
  return jie_native(h, jint(-1), [&] {
    TeraEdit* edit = h.self<TeraEdit>(jobj);
    TeraMap* target = h.required<TeraMap>(map, "map");
    return h.check(target->copy(&edit->mapConfig));
  });
}

JNIEXPORT jint JNICALL Java_com_quorvent_jie_TeraEdit_getMaxLength(JNIEnv* env, jobject jobj) {
  JieHandle h(env, "TeraEdit", "getMaxLength");
  return jie_native(h, jint(-1), [&] { return h.check(h.reader<TeraEdit>(jobj)->max_length()); });
}

JNIEXPORT jint JNICALL Java_com_quorvent_jie_TeraEdit_getNumEntries(JNIEnv* env, jobject jobj) {
  JieHandle h(env, "TeraEdit", "getNumEntries");
  return jie_native(h, jint(-1), [&] { return h.check(h.reader<TeraEdit>(jobj)->num_entries()); });
}

JNIEXPORT jobject JNICALL Java_com_quorvent_jie_TeraEdit_getTeraMap(JNIEnv* env, jobject jobj) {
  JieHandle h(env, "TeraEdit", "getTeraMap");
  return jie_native(h, jobject(nullptr), [&] {
    TeraEdit* edit = h.self<TeraEdit>(jobj);
    h.result_owned = 0;
    return h.check(h.result(&edit->mapConfig));
  });
}

JNIEXPORT jobject JNICALL Java_com_quorvent_jie_TeraEdit_recall(
    JNIEnv* env, jobject jobj, jstring question, jint options, jobject mode, jobject model,
    jint minValue, jint maxCands, jint minLength, jint maxLength, jint maxDist, jint origWeight,
    jobject result, jobject reporter) {
  JieHandle h(env, "TeraEdit", "recall");
  return jie_native(h, jobject(nullptr), [&] {
    // Recalls of several threads read one index side by side; a result recalled into is
    // written, so it is taken exclusively.
    const TeraEdit* index = h.reader<TeraEdit>(jobj);
    if (!question) throw AceNullpointerException("question");
    const char* text = h.string(question);
    if (!mode) throw AceNullpointerException("mode");
    int algo = TeraEval$Algo_enum2enum.get(env, mode);
    if (!model) throw AceNullpointerException("model");
    int scoring = TeraEval$Model_enum2enum.get(env, model);
    AceReporter* rep = h.object_of<AceReporter>(reporter);

    JieTypeWrap<TeraResult>* passed = h.wrap_of<TeraResult>(result);
    if (passed) {
      // The caller's result: filled in place, handed out as a part of the caller's object,
      // whose older walk objects no longer match its lists.
      TeraResult* target = passed->object;
      int rc = index->recall(target, static_cast<TeraEval::Mode>(algo),
                             static_cast<TeraEval::Model>(scoring), minLength, maxLength, options,
                             origWeight, rep);
      jie_bump_generation(target);
      if (rc < 0) return h.check(static_cast<jobject>(nullptr));
      return JieTypeWrap<TeraResult>::create_obj(env, target, 0, passed,
                                                 JieClass<TeraResult>::path);
    }
    JieWatch<TeraResult> fresh(h, new TeraResult(text, minValue, maxCands, maxDist, nullptr));
    int rc = index->recall(fresh.get(), static_cast<TeraEval::Mode>(algo),
                           static_cast<TeraEval::Model>(scoring), minLength, maxLength, options,
                           origWeight, rep);
    if (rc < 0) return h.check(static_cast<jobject>(nullptr));
    // Once resolved, its candidates read the index's id lists and strings: it keeps the index.
    jobject made = JieTypeWrap<TeraResult>::create_obj(env, fresh.get(), 1, h.this_wrap,
                                                       JieClass<TeraResult>::path, nullptr, 0, 1);
    if (made) fresh.release();
    return made;
  });
}

JNIEXPORT jint JNICALL Java_com_quorvent_jie_TeraEdit_stats(JNIEnv* env, jobject jobj) {
  JieHandle h(env, "TeraEdit", "stats");
  return jie_native(h, jint(-1), [&] {
    return h.check(h.self<TeraEdit>(jobj)->stats(AceReporter::use_default()));
  });
}

JNIEXPORT jint JNICALL Java_com_quorvent_jie_TeraEdit_print(JNIEnv* env, jobject jobj,
                                                            jobject reporter) {
  JieHandle h(env, "TeraEdit", "print");
  return jie_native(h, jint(-1), [&] {
    TeraEdit* edit = h.self<TeraEdit>(jobj);
    return h.check(edit->print(h.object_of<AceReporter>(reporter)));
  });
}

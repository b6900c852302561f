// Natives of com/quorvent/jie/TeraMulti: the multi-word record index built from a data file, a
// Java String array or a string table, its recall of several words, its records and words
// written back, its separator and map. The persisted natives come from the class table.
//
// The Java-data builds keep their records in a scratch file at the caller's path, which the
// kernel creates exclusively (an existing file there is refused and left as it is) and removes
// when the build ends. Results keep this index's wrapper as parent: their candidates read its
// record lists.

#include "com_quorvent_jie_TeraMulti.h"

#include <memory>

#include "interface/pljava/jie_array_reader.h"
#include "interface/pljava/jie_strings_in.h"
#include "interface/pljava/jie_watch.h"
#include "kernel/tera/index/tera_auto.h"
#include "kernel/tera/index/tera_edit.h"
#include "kernel/tera/multi/tera_multi.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/store/tera_index.h"
#include "kernel/tera/store/tera_reader.h"
#include "support/jie/jie_alias_reader.h"
#include "support/jie/jie_classes.h"
#include "support/jie/jie_enum.h"
#include "support/jie/jie_string.h"

namespace {

// The fixed parameters of the Java-data builds (the rest are the caller's).
constexpr int kFilter = 3;
constexpr int kRefine = 400;
constexpr int kMakeInfo = 2;
constexpr int kMinAdd = 4;
constexpr int kIntervals = 60;

// A Java char as the kernel's separator: its low byte as a signed character.
char separator_of(jchar sep) {
  return static_cast<char>(static_cast<signed char>(sep & 0xFF));
}

// The build of fromStringArray and fromTeraIndex over an automaton single-word index, or
// "No object returned".
jobject build(JieHandle& h, TeraReader* lines, jobject cfg, char sep, const char* secondary,
              TeraAliasReader* aliases, const char* tmp_file, int freq_limit, jobject reporter) {
  const TeraMap* map = h.object_of<TeraMap>(cfg);
  AceReporter* rep = h.object_of<AceReporter>(reporter);
  std::unique_ptr<TeraMulti> index(new TeraMulti());
  index->init(map, sep, nullptr, true);
  int rc;
  {
    // Released before the native returns, and with it the scratch file.
    ReaderWordsReader words(lines, tmp_file);
    rc = index->make_reader(&words, map, sep, kFilter, kRefine, kMakeInfo, secondary, kMinAdd,
                            kIntervals, freq_limit, aliases, nullptr, nullptr, rep);
  }
  if (rc < 0) index.reset();
  h.check(index.get());
  jobject made = h.result(index.get());
  if (made) index.release();
  return made;
}

}  // namespace

extern "C" int jie_load_TeraMulti_module() {
  return 0;
}

JNIEXPORT void JNICALL Java_com_quorvent_jie_TeraMulti_createInstance(JNIEnv* env, jobject jobj,
                                                                      jobject map, jchar sep,
                                                                      jint useAuto) {
  JieHandle h(env, "TeraMulti", "createInstance");
  jie_native(h, [&] {
    if (!map) throw AceNullpointerException("map");
    std::unique_ptr<TeraMulti> index(
        new TeraMulti(h.object_of<TeraMap>(map), separator_of(sep), nullptr, useAuto != 0));
    JieTypeWrap<TeraMulti>::init_obj(env, jobj, index.get(), 1, nullptr, 1,
                                     JieClass<TeraMulti>::path);
    if (!env->ExceptionCheck()) index.release();
  });
}

JNIEXPORT jint JNICALL Java_com_quorvent_jie_TeraMulti_make(
    JNIEnv* env, jobject jobj, jstring filename, jint options, jchar sep, jstring secondary,
    jstring singleAliasFile, jobject cfg, jint filter, jint refine, jint minAdd, jint intervals,
    jint freqLimit, jstring skipFile, jstring skipExportFile, jobject reporter) {
  JieHandle h(env, "TeraMulti", "make");
  return jie_native(h, jint(-1), [&] {
    TeraMulti* index = h.self<TeraMulti>(jobj);
    if (!filename) throw AceNullpointerException("filename");
    const char* path = h.string(filename);
    if (!cfg) throw AceNullpointerException("cfg");
    if (!secondary) throw AceNullpointerException("secondary");
    const char* extra = h.string(secondary);
    if (!singleAliasFile) throw AceNullpointerException("singleAliasFile");
    const char* aliases = h.string(singleAliasFile);
    return h.check(index->make(path, h.object_of<TeraMap>(cfg), separator_of(sep), filter, refine,
                               options, extra, minAdd, intervals, freqLimit,
                               *aliases ? aliases : nullptr, h.string(skipFile),
                               h.string(skipExportFile), h.object_of<AceReporter>(reporter)));
  });
}

JNIEXPORT jobject JNICALL Java_com_quorvent_jie_TeraMulti_fromStringArray(
    JNIEnv* env, jclass, jobjectArray strings, jobject cfg, jchar sep, jstring secondary,
    jobjectArray aliases, jstring tmp_file, jobject reporter) {
  JieHandle h(env, "TeraMulti", "fromStringArray");
  return jie_native(h, jobject(nullptr), [&] {
    // Every element is there before anything is built: the reader would hand a gap on.
    jie_require_strings(env, strings, "strings");
    if (!cfg) throw AceNullpointerException("cfg");
    if (!tmp_file) throw AceNullpointerException("tmp_file");
    const char* scratch = h.string(tmp_file);
    std::unique_ptr<JieAliasReader> alias_reader;
    if (aliases) alias_reader = std::make_unique<JieAliasReader>(env, aliases);
    JieArrayReader lines(env, &h.arena, strings);
    return build(h, &lines, cfg, separator_of(sep), h.string(secondary), alias_reader.get(),
                 scratch, 100, reporter);
  });
}

JNIEXPORT jobject JNICALL Java_com_quorvent_jie_TeraMulti_fromTeraIndex(JNIEnv* env, jclass,
                                                                        jobject tindex, jobject cfg,
                                                                        jstring tmp_file,
                                                                        jobject reporter) {
  JieHandle h(env, "TeraMulti", "fromTeraIndex");
  return jie_native(h, jobject(nullptr), [&] {
    const TeraIndex* table = h.required<TeraIndex>(tindex, "tindex");
    if (!cfg) throw AceNullpointerException("cfg");
    if (!tmp_file) throw AceNullpointerException("tmp_file");
    TeraIndexReader lines(table);
    return build(h, &lines, cfg, ' ', nullptr, nullptr, h.string(tmp_file), 5, reporter);
  });
}

JNIEXPORT jint JNICALL Java_com_quorvent_jie_TeraMulti_stat(JNIEnv* env, jobject jobj,
                                                            jobject reporter) {
  JieHandle h(env, "TeraMulti", "stat");
  return jie_native(h, jint(-1), [&] {
    TeraMulti* index = h.self<TeraMulti>(jobj);
    return h.check(index->stat(h.object_of<AceReporter>(reporter)));
  });
}

JNIEXPORT jint JNICALL Java_com_quorvent_jie_TeraMulti_words(JNIEnv* env, jobject jobj,
                                                             jstring filename, jint infos) {
  JieHandle h(env, "TeraMulti", "words");
  return jie_native(h, jint(-1), [&] {
    TeraMulti* index = h.self<TeraMulti>(jobj);
    if (!filename) throw AceNullpointerException("filename");
    return h.check(index->words(h.string(filename), infos));
  });
}

JNIEXPORT jint JNICALL Java_com_quorvent_jie_TeraMulti_write(JNIEnv* env, jobject jobj,
                                                             jstring filename, jint infos) {
  JieHandle h(env, "TeraMulti", "write");
  return jie_native(h, jint(-1), [&] {
    TeraMulti* index = h.self<TeraMulti>(jobj);
    if (!filename) throw AceNullpointerException("filename");
    return h.check(index->write(h.string(filename), infos));
  });
}

JNIEXPORT jchar JNICALL Java_com_quorvent_jie_TeraMulti_getSep(JNIEnv* env, jobject jobj) {
  JieHandle h(env, "TeraMulti", "getSep");
  return jie_native(h, jchar(0), [&] {
    // Sign-extended: a byte of 0x80 and above comes back as 0xFF80 and up.
    return static_cast<jchar>(
        static_cast<int16_t>(static_cast<signed char>(h.self<TeraMulti>(jobj)->separator)));
  });
}

JNIEXPORT jobject JNICALL Java_com_quorvent_jie_TeraMulti_getTeraMap(JNIEnv* env, jobject jobj) {
  JieHandle h(env, "TeraMulti", "getTeraMap");
  return jie_native(h, jobject(nullptr), [&] {
    TeraMulti* index = h.self<TeraMulti>(jobj);
    const TeraMap* map = nullptr;
    if (index->edit())
      map = &index->edit()->mapConfig;
    else if (index->automaton())
      map = index->automaton()->get_tera_map();
    h.result_owned = 0;
    return h.check(h.result(const_cast<TeraMap*>(map)));
  });
}

JNIEXPORT jobject JNICALL Java_com_quorvent_jie_TeraMulti_recall(JNIEnv* env, jobject jobj,
                                                                 jobject model, jint minValue,
                                                                 jint maxCands, jint maxDist,
                                                                 jint options, jstring question) {
  JieHandle h(env, "TeraMulti", "recall");
  return jie_native(h, jobject(nullptr), [&] {
    const TeraMulti* index = h.self<TeraMulti>(jobj);
    if (!model) throw AceNullpointerException("model");
    const int scoring = TeraEval$Model_enum2enum.get(env, model);
    if (!question) throw AceNullpointerException("question");
    JieWatch<TeraResult> fresh(
        h, new TeraResult(h.string(question), minValue, maxCands, maxDist, nullptr));
    if (index->recall(fresh.get(), options, scoring, nullptr, -1, 3, 100, nullptr) < 0)
      return h.check(static_cast<jobject>(nullptr));
    jobject made = JieTypeWrap<TeraResult>::create_obj(env, fresh.get(), 1, h.this_wrap,
                                                       JieClass<TeraResult>::path, nullptr, 0, 1);
    if (made) fresh.release();
    return made;
  });
}

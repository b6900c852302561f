// Natives of com/quorvent/jie/TeraAuto: building the automaton word index from Java data, a
// string table or a word-list file, its exact, prefix, completion and approximate lookups, the
// scan of a text into a scan graph and the split of a compound into two entries. The persisted
// natives come from the class table (jie_persisted_natives.cpp).
//
// Results and graphs made here are owned by their Java objects and keep this index's wrapper
// as parent: resolved candidates point at the index's id lists, and their queries read its
// map. Natives that read the automaton refuse an index that was never built or loaded.

#include "com_quorvent_jie_TeraAuto.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>

#include "interface/pljava/jie_array_reader.h"
#include "interface/pljava/jie_index_natives.h"
#include "interface/pljava/jie_strings_in.h"
#include "interface/pljava/jie_watch.h"
#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_input.h"
#include "kernel/tera/index/tera_auto.h"
#include "kernel/tera/multi/tera_decompose.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/scan/tera_scan_graph.h"
#include "kernel/tera/scan/tera_scan_split.h"
#include "kernel/tera/score/tera_eval.h"
#include "kernel/tera/store/tera_index.h"
#include "kernel/tera/store/tera_reader.h"
#include "support/jie/jie_alias_reader.h"
#include "support/jie/jie_classes.h"
#include "support/jie/jie_enum.h"
#include "support/jie/jie_generation.h"
#include "support/jie/jie_string.h"

namespace {

// The most completions one call hands out.
constexpr int kMaxCompletions = 10000;

// An index that was built or loaded has its main automaton; the others have no data to read:
// `index` itself, or null with "<class>.<method>: The automaton was never built or loaded" raised.
const TeraAuto* built(JieHandle& h, const TeraAuto* index) {
  if (index->mainAuto.forward) return index;
  h.throw_exception("The automaton was never built or loaded", h.class_name, h.method_name);
  return nullptr;
}

// A result or graph of this index as its own Java object, which keeps the index alive.
template <class T>
jobject owned_by_java(JieHandle& h, T* object) {
  return JieTypeWrap<T>::create_obj(h.env, object, 1, h.this_wrap, JieClass<T>::path, nullptr, 0,
                                    1);
}

// The guarded interim result handed out, or null with "No object returned" after `rc` < 0.
jobject hand_out(JieHandle& h, JieWatch<TeraResult>& fresh, int rc) {
  if (rc < 0) return h.check(static_cast<jobject>(nullptr));
  jobject made = owned_by_java(h, fresh.get());
  if (made) fresh.release();
  return made;
}

// The model a constant names by its name(); `fallback` for null. An unknown name scores with
// MAXIMUM, as the kernel's lookup answers for no name.
int model_by_name(JieHandle& h, jobject model, int fallback) {
  if (!model) return fallback;
  const char* name = jie_get_enum_string(h.env, model, &h.arena);
  if (!name && h.env->ExceptionCheck()) throw AceException("Enum class not found");
  const int found = TeraEval::get_model_enum(name);
  return found < 0 ? TeraEval::MAXIMUM : found;
}

// The build of fromStringArray and fromTeraIndex: a two-way automaton of the reader's lines at
// capacity 100, or "No object returned".
jobject build(JieHandle& h, TeraReader* reader, jobject cfg, jobjectArray aliases,
              jobject reporter) {
  const TeraMap* map = h.object_of<TeraMap>(cfg);
  AceReporter* rep = h.object_of<AceReporter>(reporter);
  std::unique_ptr<JieAliasReader> alias_reader;
  if (aliases) alias_reader = std::make_unique<JieAliasReader>(h.env, aliases);
  std::unique_ptr<TeraAuto> index(new TeraAuto());
  if (index->make(reader, map, 100, TeraAuto::BIDIRECT, rep, alias_reader.get(), nullptr) < 0)
    index.reset();
  h.check(index.get());
  jobject made = h.result(index.get());
  if (made) index.release();
  return made;
}

// The joined text of a decomposition's two part candidates, in the result's arena.
const char* joined(TeraResult* into, const TeraCand& left, const TeraCand& right) {
  const char* l = left.shown_string();
  const char* r = right.shown_string();
  const size_t size = std::strlen(l) + std::strlen(r) + 2;
  char* text = into->arena.arena.alloc_array<char>(static_cast<int64_t>(size));
  std::snprintf(text, size, "%s;%s", l, r);
  return text;
}

}  // namespace

extern "C" int jie_load_TeraAuto_module() {
  return 0;
}

JNIEXPORT void JNICALL Java_com_quorvent_jie_TeraAuto_createInstance(JNIEnv* env, jobject jobj,
                                                                     jobject map) {
  JieHandle h(env, "TeraAuto", "createInstance");
  jie_native(h, [&] {
    if (!map) throw AceNullpointerException("map");
    std::unique_ptr<TeraAuto> index(new TeraAuto(h.object_of<TeraMap>(map), nullptr));
    JieTypeWrap<TeraAuto>::init_obj(env, jobj, index.get(), 1, nullptr, 1,
                                    JieClass<TeraAuto>::path);
    if (!env->ExceptionCheck()) index.release();
  });
}

JNIEXPORT jobject JNICALL Java_com_quorvent_jie_TeraAuto_fromStringArray(JNIEnv* env, jclass,
                                                                         jobjectArray strings,
                                                                         jobject cfg,
                                                                         jobjectArray aliases,
                                                                         jobject reporter) {
  return jie_index_from_string_array(
      env, "TeraAuto", strings, cfg,
      [&](JieHandle& h, TeraReader* reader) { return build(h, reader, cfg, aliases, reporter); });
}

JNIEXPORT jobject JNICALL Java_com_quorvent_jie_TeraAuto_fromTeraIndex(JNIEnv* env, jclass,
                                                                       jobject tindex, jobject cfg,
                                                                       jobjectArray aliases,
                                                                       jobject reporter) {
  return jie_index_from_tera_index(
      env, "TeraAuto", tindex, cfg,
      [&](JieHandle& h, TeraReader* reader) { return build(h, reader, cfg, aliases, reporter); });
}

JNIEXPORT jint JNICALL Java_com_quorvent_jie_TeraAuto_make(JNIEnv* env, jobject jobj,
                                                           jstring filename, jobject reporter,
                                                           jobject cfg, jint base, jint options) {
  JieHandle h(env, "TeraAuto", "make");
  return jie_native(h, jint(-1), [&] {
    TeraAuto* index = h.self<TeraAuto>(jobj);
    if (!filename) throw AceNullpointerException("filename");
    const char* path = h.string(filename);
    // Runs of CR and LF end one line; a missing file throws the kernel's "File not found"
    // before the index is touched.
    AceFileInput input(path, 10000);
    TeraStandardReader reader(&input, base);
    int rc;
    try {
      rc = index->make(&reader, h.object_of<TeraMap>(cfg), 100, options,
                       h.object_of<AceReporter>(reporter), nullptr, path);
    } catch (...) {
      index->clean();
      throw;
    }
    // A failed build leaves the index empty, never half built.
    if (rc < 0) index->clean();
    return h.check(rc);
  });
}

JNIEXPORT jobjectArray JNICALL Java_com_quorvent_jie_TeraAuto_complete(JNIEnv* env, jobject jobj,
                                                                       jstring string,
                                                                       jint maxStrings) {
  JieHandle h(env, "TeraAuto", "complete");
  return jie_native(h, jobjectArray(nullptr), [&] {
    const TeraAuto* index = built(h, h.reader<TeraAuto>(jobj));
    if (!index) return jobjectArray(nullptr);
    if (!string) throw AceNullpointerException("string");
    const char* prefix = h.string(string);
    const int wanted = maxStrings < 1                 ? 1
                       : maxStrings > kMaxCompletions ? kMaxCompletions
                                                      : maxStrings;
    auto** texts = h.arena.alloc_array<char*>(wanted + 1);
    std::memset(texts, 0, sizeof(char*) * static_cast<size_t>(wanted + 1));
    // The kernel answers one more than a reached limit; only `wanted` texts were stored.
    const int rc = index->complete(prefix, wanted, texts);
    const int n = rc < 0 ? 0 : rc > wanted ? wanted : rc;
    // Every text is the native's to free, also when a conversion throws.
    struct Texts {
      char** texts;
      int n;
      ~Texts() {
        for (int k = 0; k < n; ++k) std::free(texts[k]);
      }
    } owned{texts, n};
    jclass string_class = env->FindClass("java/lang/String");
    if (!string_class)
      throw AceException("Could not get Java class ID!", "Class: '%s'", "java/lang/String");
    jobjectArray array = env->NewObjectArray(n, string_class, nullptr);
    env->DeleteLocalRef(string_class);
    h.check_array(array);
    for (int k = 0; array && k < n; ++k) {
      jstring text = jie_new_string(env, texts[k]);
      if (!text)
        throw AceException("Could not create new object of Java class!", "Class: '%s'",
                           "java/lang/String");
      env->SetObjectArrayElement(array, k, text);
      env->DeleteLocalRef(text);
      std::free(texts[k]);
      texts[k] = nullptr;
    }
    return array;
  });
}

JNIEXPORT jobject JNICALL Java_com_quorvent_jie_TeraAuto_exact(JNIEnv* env, jobject jobj,
                                                               jstring string, jint no_glob) {
  JieHandle h(env, "TeraAuto", "exact");
  return jie_native(h, jobject(nullptr), [&] {
    const TeraAuto* index = h.reader<TeraAuto>(jobj);
    if (!string) throw AceNullpointerException("string");
    JieWatch<TeraResult> fresh(h, new TeraResult(h.string(string), 255, 1, 255, nullptr));
    int rc = index->exact(fresh.get(), no_glob);
    if (rc < 0) rc = ACE_ERROR("obj->exact(res, no_glob)", rc, rc);
    return hand_out(h, fresh, rc);
  });
}

JNIEXPORT jint JNICALL Java_com_quorvent_jie_TeraAuto_getCapacity(JNIEnv* env, jobject jobj) {
  JieHandle h(env, "TeraAuto", "getCapacity");
  return jie_native(h, jint(-1), [&] {
    const TeraAuto* index = h.reader<TeraAuto>(jobj);
    return index->mainAuto.forward ? h.check(index->get_capacity()) : 0;
  });
}

JNIEXPORT jint JNICALL Java_com_quorvent_jie_TeraAuto_getNumPaths(JNIEnv* env, jobject jobj) {
  JieHandle h(env, "TeraAuto", "getNumPaths");
  return jie_native(h, jint(-1), [&] {
    const TeraAuto* index = h.reader<TeraAuto>(jobj);
    return index->mainAuto.forward ? h.check(index->mainAuto.forward->get_num_paths()) : 0;
  });
}

JNIEXPORT jstring JNICALL Java_com_quorvent_jie_TeraAuto_getEntry(JNIEnv* env, jobject jobj,
                                                                  jint ind) {
  JieHandle h(env, "TeraAuto", "getEntry");
  return jie_native(h, jstring(nullptr), [&] {
    const TeraAuto* index = built(h, h.reader<TeraAuto>(jobj));
    if (!index) return jstring(nullptr);
    return jie_new_string(env, h.check_string(index->get_entry(ind, &h.arena)));
  });
}

JNIEXPORT jstring JNICALL Java_com_quorvent_jie_TeraAuto_getString(JNIEnv* env, jobject jobj,
                                                                   jint ind) {
  JieHandle h(env, "TeraAuto", "getString");
  return jie_native(h, jstring(nullptr), [&] {
    const TeraAuto* index = built(h, h.reader<TeraAuto>(jobj));
    if (!index) return jstring(nullptr);
    return jie_new_string(env,
                          h.check_string(index->get_string(static_cast<uint32_t>(ind), &h.arena)));
  });
}

JNIEXPORT jintArray JNICALL Java_com_quorvent_jie_TeraAuto_getInfos(JNIEnv* env, jobject jobj,
                                                                    jstring string) {
  JieHandle h(env, "TeraAuto", "getInfos");
  return jie_native(h, jintArray(nullptr), [&] {
    const TeraAuto* index = built(h, h.reader<TeraAuto>(jobj));
    if (!index) return jintArray(nullptr);
    if (!string) throw AceNullpointerException("string");
    int count = 0;
    const uint32_t* ids = nullptr;
    // Only what the lookup set: a string that is no entry has no ids.
    if (index->get_infos(h.string(string), &count, &ids) <= 0 || !ids || count < 0) count = 0;
    jintArray array = h.check_array(env->NewIntArray(count));
    if (array && count > 0)
      env->SetIntArrayRegion(array, 0, count, reinterpret_cast<const jint*>(ids));
    return array;
  });
}

JNIEXPORT jobject JNICALL Java_com_quorvent_jie_TeraAuto_getTeraMap(JNIEnv* env, jobject jobj) {
  JieHandle h(env, "TeraAuto", "getTeraMap");
  return jie_native(h, jobject(nullptr), [&] {
    TeraAuto* index = h.self<TeraAuto>(jobj);
    h.result_owned = 0;
    return h.check(h.result(const_cast<TeraMap*>(index->get_tera_map())));
  });
}

JNIEXPORT jobject JNICALL Java_com_quorvent_jie_TeraAuto_interval(JNIEnv* env, jobject jobj,
                                                                  jstring string, jint options,
                                                                  jint maxStrings, jint strings) {
  JieHandle h(env, "TeraAuto", "interval");
  return jie_native(h, jobject(nullptr), [&] {
    const TeraAuto* index = h.reader<TeraAuto>(jobj);
    if (!string) throw AceNullpointerException("string");
    JieWatch<TeraResult> fresh(h, new TeraResult(h.string(string), 255, maxStrings, 1, nullptr));
    fresh.get()->biggest_group = maxStrings;
    int rc = index->interval(fresh.get(), options, strings != 0);
    if (rc < 0) rc = ACE_ERROR("obj->interval(res, options, strings)", rc, rc);
    return hand_out(h, fresh, rc);
  });
}

JNIEXPORT jobject JNICALL Java_com_quorvent_jie_TeraAuto_recall(
    JNIEnv* env, jobject jobj, jstring question, jint options, jobject mode, jobject model,
    jint minValue, jint maxCands, jint maxDist, jint maxEdit, jint penalty, jobject result,
    jobject reporter) {
  JieHandle h(env, "TeraAuto", "recall");
  return jie_native(h, jobject(nullptr), [&] {
    const TeraAuto* index = h.reader<TeraAuto>(jobj);
    maxEdit = jie_in(kJieEdits, maxEdit, "maxEdit");
    // This class checks the enums before the question.
    if (!mode) throw AceNullpointerException("mode");
    const int algo = TeraEval$Algo_enum2enum.get(env, mode);
    if (!model) throw AceNullpointerException("model");
    const int scoring = TeraEval$Model_enum2enum.get(env, model);
    if (!question) throw AceNullpointerException("question");
    const char* text = h.string(question);
    AceReporter* rep = h.object_of<AceReporter>(reporter);

    // Written, unlike the index: taken exclusively.
    JieTypeWrap<TeraResult>* passed = h.wrap_of<TeraResult>(result);
    if (passed) {
      // The caller's result, with its own query and limits: filled in place and handed out as
      // a part of the caller's object, whose older walk objects no longer match its lists.
      TeraResult* target = passed->object;
      const int rc = index->recall(target, algo, scoring, options, maxEdit, penalty, rep, 50);
      jie_bump_generation(target);
      if (rc < 0) return h.check(static_cast<jobject>(nullptr));
      return JieTypeWrap<TeraResult>::create_obj(env, target, 0, passed,
                                                 JieClass<TeraResult>::path);
    }
    JieWatch<TeraResult> fresh(h, new TeraResult(text, minValue, maxCands, maxDist, nullptr));
    const int rc = index->recall(fresh.get(), algo, scoring, options, maxEdit, penalty, rep, 50);
    return hand_out(h, fresh, rc);
  });
}

JNIEXPORT jint JNICALL Java_com_quorvent_jie_TeraAuto_print(JNIEnv* env, jobject jobj,
                                                            jobject reporter) {
  JieHandle h(env, "TeraAuto", "print");
  return jie_native(h, jint(-1), [&] {
    const TeraAuto* index = built(h, h.self<TeraAuto>(jobj));
    if (!index) return jint(-1);
    return h.check(index->print(h.object_of<AceReporter>(reporter)));
  });
}

JNIEXPORT jobject JNICALL Java_com_quorvent_jie_TeraAuto_scan(JNIEnv* env, jobject jobj,
                                                              jstring text, jint options,
                                                              jint minValue, jint numCands,
                                                              jint maxDist, jint maxEdit,
                                                              jobject model) {
  JieHandle h(env, "TeraAuto", "scan");
  return jie_native(h, jobject(nullptr), [&] {
    const TeraAuto* index = h.reader<TeraAuto>(jobj);
    maxEdit = jie_in(kJieEdits, maxEdit, "maxEdit");
    if (!text) throw AceNullpointerException("text");
    const char* query = h.string(text);
    const int scoring = model_by_name(h, model, TeraEval::REDUNDANT);
    const TeraSplitter::Result split(query, options, index->get_tera_map(), nullptr, nullptr);
    // A text without a word gives no graph.
    if (split.get_num_nodes() < 2) return h.check(static_cast<jobject>(nullptr));
    std::unique_ptr<TeraScanGraph> graph(
        new TeraScanGraph(TeraScanGraph::ORIGINAL_EDGES | TeraScanGraph::CHAR_POSITIONS, nullptr,
                          minValue, numCands, maxDist, -1));
    // The graph keeps its text by pointer: a copy that lives as long as it.
    graph->query = graph->arena.arena.attach(query);
    if (index->scan(graph.get(), scoring, options, maxEdit, 50, &split) < 0) graph.reset();
    if (!graph) return h.check(static_cast<jobject>(nullptr));
    jobject made = owned_by_java(h, graph.get());
    if (made) graph.release();
    return made;
  });
}

JNIEXPORT jobject JNICALL Java_com_quorvent_jie_TeraAuto_decompose(
    JNIEnv* env, jobject jobj, jstring query, jint options, jint minLeft, jint minRight,
    jobject model, jint minValue, jint maxCands, jint maxDist, jint maxEdit) {
  JieHandle h(env, "TeraAuto", "decompose");
  return jie_native(h, jobject(nullptr), [&] {
    const TeraAuto* index = h.reader<TeraAuto>(jobj);
    maxEdit = jie_in(kJieEdits, maxEdit, "maxEdit");
    if (!query) throw AceNullpointerException("query");
    const char* text = h.string(query);
    const int scoring = model_by_name(h, model, TeraEval::MAXIMUM);
    JieWatch<TeraResult> fresh(h, new TeraResult(text, minValue, maxCands, maxDist, nullptr));
    const bool resolve = !(options & TeraEval::DONT_RESOLVE);
    // The callbacks run inside the kernel's loop: nothing may leave them as an exception. The
    // first failure is kept and thrown once the kernel returned.
    std::exception_ptr failed;
    auto recall_part = [&](TeraResult* part, TeraDecompose::Direction direction,
                           int part_model) -> int {
      try {
        const int mode = direction == TeraDecompose::LEFT ? TeraEval::EXTEND : TeraEval::CLOSE;
        if (index->recall(part, mode, part_model, options | TeraEval::DONT_RESOLVE, maxEdit, 0,
                          nullptr, 50) < 0)
          return -1;
        part->dedup_unresolved();
        return resolve ? index->resolve(part) : 0;
      } catch (...) {
        if (!failed) failed = std::current_exception();
        return -1;
      }
    };
    auto merge = [&](const TeraCand& left, const TeraCand& right, int quality,
                     TeraResult* into) -> int {
      try {
        into->add(quality, TeraCand::create_null_cand(joined(into, left, right)));
        return 0;
      } catch (...) {
        if (!failed) failed = std::current_exception();
        return -1;
      }
    };
    TeraResult* made = TeraDecompose::decompose(fresh.get(), minLeft, minRight, scoring,
                                                index->get_tera_map(), recall_part, merge);
    if (failed) std::rethrow_exception(failed);
    return hand_out(h, fresh, made ? 0 : -1);
  });
}

// Natives of com/quorvent/jie/TeraResult: making and filling a lookup result, merging and
// ordering it, and the start of a walk. Every native that changes the lists bumps the result's
// generation, so the group and candidate objects taken before refuse to run (jie_walk.h).

#include "com_quorvent_jie_TeraResult.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>

#include "interface/pljava/jie_walk.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/store/tera_index.h"
#include "support/jie/jie_classes.h"
#include "support/jie/jie_generation.h"
#include "support/jie/jie_string.h"

namespace {

// The value of a list change, the result's older walk objects invalidated.
int changed(JieHandle& h, TeraResult* result, int value) {
  jie_bump_generation(result);
  return h.check(value);
}

}  // namespace

extern "C" int jie_load_TeraResult_module() {
  return 0;
}

JNIEXPORT void JNICALL Java_com_quorvent_jie_TeraResult_createInstance(JNIEnv* env, jobject jobj,
                                                                       jint minValue, jint maxCands,
                                                                       jint maxDist,
                                                                       jstring query) {
  JieHandle h(env, "TeraResult", "createInstance");
  jie_native(h, [&] {
    std::unique_ptr<TeraResult> result(
        new TeraResult(h.string(query), minValue, maxCands, maxDist, nullptr));
    JieTypeWrap<TeraResult>::init_obj(env, jobj, result.get(), 1, nullptr, 1,
                                      JieClass<TeraResult>::path);
    if (!env->ExceptionCheck()) result.release();
  });
}

JNIEXPORT jint JNICALL Java_com_quorvent_jie_TeraResult_add(JNIEnv* env, jobject jobj, jint quality,
                                                            jint info, jstring string) {
  JieHandle h(env, "TeraResult", "add");
  return jie_native(h, jint(-1), [&] {
    TeraResult* result = h.self<TeraResult>(jobj);
    const char* text = h.string(string);
    // The copy lives as long as the result; the result takes the candidate, also to free it.
    const char* copy = text ? result->arena.arena.attach(text) : nullptr;
    auto* cand = new TeraCand(static_cast<uint32_t>(info), copy);
    return changed(h, result, result->add(quality, cand));
  });
}

JNIEXPORT jint JNICALL Java_com_quorvent_jie_TeraResult_mergeUnresolved(JNIEnv* env, jobject jobj,
                                                                        jobject first,
                                                                        jobject second) {
  JieHandle h(env, "TeraResult", "mergeUnresolved");
  return jie_native(h, jint(-1), [&] {
    TeraResult* result = h.self<TeraResult>(jobj);
    TeraResult* a = h.required<TeraResult>(first, "first");
    TeraResult* b = h.required<TeraResult>(second, "second");
    return changed(h, result, result->merge_unresolved(a, b));
  });
}

JNIEXPORT jint JNICALL Java_com_quorvent_jie_TeraResult_highFirst(JNIEnv* env, jobject jobj) {
  JieHandle h(env, "TeraResult", "highFirst");
  return jie_native(h, jint(-1), [&] {
    TeraResult* result = h.self<TeraResult>(jobj);
    return changed(h, result, result->high_first());
  });
}

JNIEXPORT jint JNICALL Java_com_quorvent_jie_TeraResult_lowFirst(JNIEnv* env, jobject jobj) {
  JieHandle h(env, "TeraResult", "lowFirst");
  return jie_native(h, jint(-1), [&] {
    TeraResult* result = h.self<TeraResult>(jobj);
    return changed(h, result, result->low_first());
  });
}

JNIEXPORT jobject JNICALL Java_com_quorvent_jie_TeraResult_getFirstGroup(JNIEnv* env,
                                                                         jobject jobj) {
  JieHandle h(env, "TeraResult", "getFirstGroup");
  return jie_native(h, jobject(nullptr), [&] {
    TeraResult* result = h.self<TeraResult>(jobj);
    return jie_walk_first(h, result->groups, result);
  });
}

JNIEXPORT jstring JNICALL Java_com_quorvent_jie_TeraResult_getString(JNIEnv* env, jobject jobj) {
  JieHandle h(env, "TeraResult", "getString");
  return jie_native(h, jstring(nullptr), [&] {
    TeraResult* result = h.self<TeraResult>(jobj);
    return jie_new_string(env, h.check_string(result->query_string));
  });
}

JNIEXPORT jint JNICALL Java_com_quorvent_jie_TeraResult_numCands(JNIEnv* env, jobject jobj) {
  JieHandle h(env, "TeraResult", "numCands");
  return jie_native(h, jint(-1),
                    [&] { return h.check(h.self<TeraResult>(jobj)->get_num_cands()); });
}

JNIEXPORT jint JNICALL Java_com_quorvent_jie_TeraResult_print(JNIEnv* env, jobject jobj) {
  JieHandle h(env, "TeraResult", "print");
  return jie_native(h, jint(-1), [&] {
    TeraResult* result = h.self<TeraResult>(jobj);
    // Through the default reporter, not the process's standard output, which is the host's.
    char* text = nullptr;
    size_t size = 0;
    FILE* listing = open_memstream(&text, &size);
    if (!listing) throw std::bad_alloc();
    int rc = result->print_listing(listing, nullptr);
    if (std::fclose(listing) != 0 || !text) {
      std::free(text);
      throw std::bad_alloc();
    }
    std::unique_ptr<char, void (*)(void*)> held(text, std::free);
    if (rc >= 0) AceReporter::use_default()->print(text);
    return h.check(rc);
  });
}

JNIEXPORT jint JNICALL Java_com_quorvent_jie_TeraResult_getMinValue(JNIEnv* env, jobject jobj) {
  JieHandle h(env, "TeraResult", "getMinValue");
  return jie_native(h, jint(-1), [&] { return h.check(h.self<TeraResult>(jobj)->min_value); });
}

JNIEXPORT jint JNICALL Java_com_quorvent_jie_TeraResult_getMaxCands(JNIEnv* env, jobject jobj) {
  JieHandle h(env, "TeraResult", "getMaxCands");
  return jie_native(h, jint(-1), [&] { return h.check(h.self<TeraResult>(jobj)->num_cands); });
}

JNIEXPORT jint JNICALL Java_com_quorvent_jie_TeraResult_getMaxDist(JNIEnv* env, jobject jobj) {
  JieHandle h(env, "TeraResult", "getMaxDist");
  return jie_native(h, jint(-1), [&] { return h.check(h.self<TeraResult>(jobj)->max_dist); });
}

JNIEXPORT jint JNICALL Java_com_quorvent_jie_TeraResult_getBiggest(JNIEnv* env, jobject jobj) {
  JieHandle h(env, "TeraResult", "getBiggest");
  return jie_native(h, jint(-1), [&] { return h.check(h.self<TeraResult>(jobj)->biggest_group); });
}

JNIEXPORT jint JNICALL Java_com_quorvent_jie_TeraResult_expand(JNIEnv* env, jobject jobj) {
  JieHandle h(env, "TeraResult", "expand");
  return jie_native(h, jint(-1), [&] {
    TeraResult* result = h.self<TeraResult>(jobj);
    return changed(h, result, result->expand());
  });
}

JNIEXPORT jint JNICALL Java_com_quorvent_jie_TeraResult_addStrings(JNIEnv* env, jobject jobj,
                                                                   jobject tindex) {
  JieHandle h(env, "TeraResult", "addStrings");
  return jie_native(h, jint(-1), [&] {
    TeraResult* result = h.self<TeraResult>(jobj);
    const TeraIndex* index = h.required<TeraIndex>(tindex, "tindex");
    return changed(h, result, result->add_strings(index));
  });
}

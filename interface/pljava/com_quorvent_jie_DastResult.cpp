// Natives of com/quorvent/jie/DastResult: making and filling a session result, its list
// operations, joins, and the hand-out of its suggestions, status entries and candidates as
// inner objects. Each list operation bumps the generation of the lists it changes
// (support/jie/jie_result_lists.h), so the objects taken from them before refuse to run.
// The natives of one kernel call each are rows of interface/pljava/jie_result_rows.cpp.

#include "com_quorvent_jie_DastResult.h"

#include "interface/pljava/jie_walk.h"
#include "kernel/dare/result/dare_result.h"
#include "support/jie/jie_classes.h"
#include "support/jie/jie_result_lists.h"
#include "support/jie/jie_string.h"

namespace {

// The kernel candidate of `cand` when it is a live candidate of `result`; -1 otherwise
// (stand-alone, another result's, or one whose list changed since).
DastCandidate* own_candidate(JieHandle& h, DastResult* result, jobject cand) {
  auto* wrap = JieTypeWrap<DastCandidate>::of(h.env, cand, JieClass<DastCandidate>::path);
  if (!wrap || !wrap->object) throw AceNullpointerException("cand");
  if (wrap->origin != jie_result_list(result, kJieCandidates)) return nullptr;
  jie_check_generation(wrap);
  return wrap->object;
}

// concat and merge: `other` is consumed. An inner other (a part of something else) and this
// result itself are refused and stay as they were. A refused join of another field count
// leaves other reaching nothing, and frees its result.
template <class Join>
jint join(JNIEnv* env, jobject jobj, jobject other, const char* method, Join run) {
  JieHandle h(env, "DastResult", method);
  return jie_native(h, jint(-1), [&] {
    DastResult* result = h.self<DastResult>(jobj);
    if (!other) throw AceNullpointerException("other");
    auto* wrap = JieTypeWrap<DastResult>::of(env, other, JieClass<DastResult>::path);
    if (!wrap || !wrap->object) throw AceNullpointerException("other");
    DastResult* taken = wrap->object;
    if (!wrap->owned || taken == result) return h.check(-1);
    // Its own inner objects point into what the join frees.
    jie_result_changed(taken, kJieAllLists);
    wrap->unwrap();
    int rc = run(result, taken);
    if (rc < 0)
      delete taken;
    else
      jie_result_changed(result, kJieAllLists);
    return h.check(rc);
  });
}

}  // namespace

extern "C" int jie_load_DastResult_module() {
  return 0;
}

JNIEXPORT void JNICALL Java_com_quorvent_jie_DastResult_createInstance(JNIEnv* env, jobject jobj,
                                                                       jint numFields) {
  JieHandle h(env, "DastResult", "createInstance");
  jie_native(h, [&] {
    // A count the kernel would keep only the low byte of is refused, not cut.
    if (numFields < 0 || numFields > DastResult::kMaxFields) {
      h.check(-1);
      return;
    }
    std::unique_ptr<DastResult> result(new DastResult(numFields, 0, 255, 2147483647));
    JieTypeWrap<DastResult>::init_obj(env, jobj, result.get(), 1, nullptr, 1,
                                      JieClass<DastResult>::path);
    if (!env->ExceptionCheck()) result.release();
  });
}

JNIEXPORT jint JNICALL Java_com_quorvent_jie_DastResult_concat(JNIEnv* env, jobject jobj,
                                                               jobject other) {
  return join(env, jobj, other, "concat",
              [](DastResult* result, DastResult* taken) { return result->concat(taken); });
}

JNIEXPORT jint JNICALL Java_com_quorvent_jie_DastResult_merge(JNIEnv* env, jobject jobj,
                                                              jobject other) {
  return join(env, jobj, other, "merge",
              [](DastResult* result, DastResult* taken) { return result->merge(taken); });
}

JNIEXPORT jint JNICALL Java_com_quorvent_jie_DastResult_setQuality(JNIEnv* env, jobject jobj,
                                                                   jobject cand, jint quality) {
  JieHandle h(env, "DastResult", "setQuality");
  return jie_native(h, jint(-1), [&] {
    DastResult* result = h.self<DastResult>(jobj);
    if (!cand) throw AceNullpointerException("cand");
    DastCandidate* own = own_candidate(h, result, cand);
    if (!own || quality < 0 || quality > 255) return h.check(-1);
    result->set_quality(own, quality);
    return 0;
  });
}

JNIEXPORT jint JNICALL Java_com_quorvent_jie_DastResult_setRep(JNIEnv* env, jobject jobj,
                                                               jobject cand, jstring newRep) {
  JieHandle h(env, "DastResult", "setRep");
  return jie_native(h, jint(-1), [&] {
    DastResult* result = h.self<DastResult>(jobj);
    if (!cand) throw AceNullpointerException("cand");
    if (!newRep) throw AceNullpointerException("newRep");
    DastCandidate* own = own_candidate(h, result, cand);
    if (!own) return h.check(-1);
    result->set_rep(own, h.string(newRep));
    return 0;
  });
}

// Natives of com/quorvent/jie/DastResult: making and filling a session result, its list
// operations, joins, and the hand-out of its suggestions, status entries and candidates as
// inner objects. Each list operation bumps the generation of the lists it changes
// (support/jie/jie_result_lists.h), so the objects taken from them before refuse to run.

#include "com_quorvent_jie_DastResult.h"

#include "interface/pljava/jie_walk.h"
#include "kernel/dare/result/dare_result.h"
#include "support/jie/jie_classes.h"
#include "support/jie/jie_result_lists.h"
#include "support/jie/jie_string.h"

namespace {

// The value of a list operation, the objects of `lists` taken before invalidated.
int changed(JieHandle& h, DastResult* result, int lists, int value) {
  jie_result_changed(result, lists);
  return h.check(value);
}

// Candidate counts read on the result's members: 0 for a field outside the fields.
int count_alts(const DastResult* result, int field) {
  if (field < 0 || field >= result->get_num_fields()) return 0;
  return result->get_num_alts(field);
}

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

JNIEXPORT jboolean JNICALL Java_com_quorvent_jie_DastResult_canRedo(JNIEnv* env, jobject jobj) {
  JieHandle h(env, "DastResult", "canRedo");
  return jie_native(h, jboolean(false),
                    [&] { return jboolean(h.self<DastResult>(jobj)->get_can_redo() > 0); });
}

JNIEXPORT jboolean JNICALL Java_com_quorvent_jie_DastResult_canUndo(JNIEnv* env, jobject jobj) {
  JieHandle h(env, "DastResult", "canUndo");
  return jie_native(h, jboolean(false),
                    [&] { return jboolean(h.self<DastResult>(jobj)->get_can_undo() > 0); });
}

JNIEXPORT jstring JNICALL Java_com_quorvent_jie_DastResult_getReason(JNIEnv* env, jobject jobj) {
  JieHandle h(env, "DastResult", "getReason");
  return jie_native(h, jstring(nullptr), [&] {
    return jie_new_string(env, h.check_string(h.self<DastResult>(jobj)->get_reason()));
  });
}

JNIEXPORT jstring JNICALL Java_com_quorvent_jie_DastResult_getRule(JNIEnv* env, jobject jobj) {
  JieHandle h(env, "DastResult", "getRule");
  return jie_native(h, jstring(nullptr), [&] {
    const char* rule = h.self<DastResult>(jobj)->get_rule();
    // The kernel reads an unset rule as "".
    return *rule ? jie_new_string(env, rule) : jstring(nullptr);
  });
}

JNIEXPORT jint JNICALL Java_com_quorvent_jie_DastResult_getCurrField(JNIEnv* env, jobject jobj) {
  JieHandle h(env, "DastResult", "getCurrField");
  return jie_native(h, jint(-1), [&] { return h.self<DastResult>(jobj)->get_alt_field(); });
}

JNIEXPORT jint JNICALL Java_com_quorvent_jie_DastResult_getCategory(JNIEnv* env, jobject jobj) {
  JieHandle h(env, "DastResult", "getCategory");
  return jie_native(h, jint(-1), [&] { return h.check(h.self<DastResult>(jobj)->get_category()); });
}

JNIEXPORT jint JNICALL Java_com_quorvent_jie_DastResult_getNumAlts(JNIEnv* env, jobject jobj) {
  JieHandle h(env, "DastResult", "getNumAlts");
  return jie_native(h, jint(-1), [&] {
    DastResult* result = h.self<DastResult>(jobj);
    return h.check(count_alts(result, result->get_alt_field()));
  });
}

JNIEXPORT jint JNICALL Java_com_quorvent_jie_DastResult_getNumFields(JNIEnv* env, jobject jobj) {
  JieHandle h(env, "DastResult", "getNumFields");
  return jie_native(h, jint(-1), [&] { return h.self<DastResult>(jobj)->get_num_fields(); });
}

JNIEXPORT jint JNICALL Java_com_quorvent_jie_DastResult_getNumSuggs(JNIEnv* env, jobject jobj) {
  JieHandle h(env, "DastResult", "getNumSuggs");
  return jie_native(h, jint(-1),
                    [&] { return h.check(h.self<DastResult>(jobj)->get_num_suggs()); });
}

JNIEXPORT jint JNICALL Java_com_quorvent_jie_DastResult_getSizeContext(JNIEnv* env, jobject jobj) {
  JieHandle h(env, "DastResult", "getSizeContext");
  return jie_native(h, jint(-1), [&] { return h.self<DastResult>(jobj)->get_size_context(); });
}

JNIEXPORT jint JNICALL Java_com_quorvent_jie_DastResult_setSizeContext(JNIEnv* env, jobject jobj,
                                                                       jint size) {
  JieHandle h(env, "DastResult", "setSizeContext");
  return jie_native(h, jint(-1), [&] {
    h.self<DastResult>(jobj)->set_size_context(size);
    return 0;
  });
}

JNIEXPORT jint JNICALL Java_com_quorvent_jie_DastResult_getNumAltsField(JNIEnv* env, jobject jobj,
                                                                        jint field) {
  JieHandle h(env, "DastResult", "getNumAltsField");
  return jie_native(h, jint(-1),
                    [&] { return h.check(count_alts(h.self<DastResult>(jobj), field)); });
}

JNIEXPORT jint JNICALL Java_com_quorvent_jie_DastResult_sumAltHits(JNIEnv* env, jobject jobj,
                                                                   jint field) {
  JieHandle h(env, "DastResult", "sumAltHits");
  return jie_native(h, jint(-1),
                    [&] { return h.check(h.self<DastResult>(jobj)->sum_alt_hits(field)); });
}

JNIEXPORT jint JNICALL Java_com_quorvent_jie_DastResult_addCands(JNIEnv* env, jobject jobj,
                                                                 jint field, jint num) {
  JieHandle h(env, "DastResult", "addCands");
  return jie_native(h, jint(-1), [&] {
    DastResult* result = h.self<DastResult>(jobj);
    return changed(h, result, kJieCandidates, result->add_cands(field, num));
  });
}

JNIEXPORT jint JNICALL Java_com_quorvent_jie_DastResult_addFocusCands(JNIEnv* env, jobject jobj,
                                                                      jint num) {
  JieHandle h(env, "DastResult", "addFocusCands");
  return jie_native(h, jint(-1), [&] {
    DastResult* result = h.self<DastResult>(jobj);
    return changed(h, result, kJieCandidates, result->add_cands(num));
  });
}

JNIEXPORT jint JNICALL Java_com_quorvent_jie_DastResult_addSuggs(JNIEnv* env, jobject jobj,
                                                                 jint num, jint position) {
  JieHandle h(env, "DastResult", "addSuggs");
  return jie_native(h, jint(-1), [&] {
    DastResult* result = h.self<DastResult>(jobj);
    return changed(h, result, kJieSuggestions, result->add_suggs(num, position));
  });
}

JNIEXPORT jint JNICALL Java_com_quorvent_jie_DastResult_cut(JNIEnv* env, jobject jobj, jint rank) {
  JieHandle h(env, "DastResult", "cut");
  return jie_native(h, jint(-1), [&] {
    DastResult* result = h.self<DastResult>(jobj);
    return changed(h, result, kJieSuggestions, result->cut(rank));
  });
}

JNIEXPORT jint JNICALL Java_com_quorvent_jie_DastResult_cutCands(JNIEnv* env, jobject jobj,
                                                                 jint field, jint rank) {
  JieHandle h(env, "DastResult", "cutCands");
  return jie_native(h, jint(-1), [&] {
    DastResult* result = h.self<DastResult>(jobj);
    static_cast<void>(result->cut_cands(field, rank));
    return changed(h, result, kJieCandidates, 0);
  });
}

JNIEXPORT jint JNICALL Java_com_quorvent_jie_DastResult_moveSugg(JNIEnv* env, jobject jobj,
                                                                 jint oldPos, jint newPos) {
  JieHandle h(env, "DastResult", "moveSugg");
  return jie_native(h, jint(-1), [&] {
    DastResult* result = h.self<DastResult>(jobj);
    return changed(h, result, kJieSuggestions, result->move_sugg(oldPos, newPos));
  });
}

JNIEXPORT jint JNICALL Java_com_quorvent_jie_DastResult_removeCand(JNIEnv* env, jobject jobj,
                                                                   jint rank) {
  JieHandle h(env, "DastResult", "removeCand");
  return jie_native(h, jint(-1), [&] {
    DastResult* result = h.self<DastResult>(jobj);
    return changed(h, result, kJieCandidates, result->remove_cand(rank));
  });
}

JNIEXPORT jint JNICALL Java_com_quorvent_jie_DastResult_removeCandIdx(JNIEnv* env, jobject jobj,
                                                                      jint field, jint rank) {
  JieHandle h(env, "DastResult", "removeCandIdx");
  return jie_native(h, jint(-1), [&] {
    DastResult* result = h.self<DastResult>(jobj);
    return changed(h, result, kJieCandidates, result->remove_cand(field, rank));
  });
}

JNIEXPORT jint JNICALL Java_com_quorvent_jie_DastResult_removeSugg(JNIEnv* env, jobject jobj,
                                                                   jint rank) {
  JieHandle h(env, "DastResult", "removeSugg");
  return jie_native(h, jint(-1), [&] {
    DastResult* result = h.self<DastResult>(jobj);
    return changed(h, result, kJieSuggestions, result->remove_sugg(rank));
  });
}

JNIEXPORT jint JNICALL Java_com_quorvent_jie_DastResult_resort(JNIEnv* env, jobject jobj) {
  JieHandle h(env, "DastResult", "resort");
  return jie_native(h, jint(-1), [&] {
    DastResult* result = h.self<DastResult>(jobj);
    return changed(h, result, kJieSuggestions | kJieCandidates, result->resort());
  });
}

JNIEXPORT jint JNICALL Java_com_quorvent_jie_DastResult_setCategory(JNIEnv* env, jobject jobj,
                                                                    jint category) {
  JieHandle h(env, "DastResult", "setCategory");
  return jie_native(h, jint(-1), [&] {
    h.self<DastResult>(jobj)->set_category(category);
    return 0;
  });
}

JNIEXPORT jint JNICALL Java_com_quorvent_jie_DastResult_shuffleSuggs(JNIEnv* env, jobject jobj,
                                                                     jint from, jint to) {
  JieHandle h(env, "DastResult", "shuffleSuggs");
  return jie_native(h, jint(-1), [&] {
    DastResult* result = h.self<DastResult>(jobj);
    return changed(h, result, kJieSuggestions, result->shuffle_suggs(from, to));
  });
}

JNIEXPORT jint JNICALL Java_com_quorvent_jie_DastResult_dedupCands(JNIEnv* env, jobject jobj,
                                                                   jint field) {
  JieHandle h(env, "DastResult", "dedupCands");
  return jie_native(h, jint(-1), [&] {
    DastResult* result = h.self<DastResult>(jobj);
    return changed(h, result, kJieCandidates, result->dedup_cands(field));
  });
}

JNIEXPORT jint JNICALL Java_com_quorvent_jie_DastResult_dedupSuggs(JNIEnv* env, jobject jobj,
                                                                   jint field) {
  JieHandle h(env, "DastResult", "dedupSuggs");
  return jie_native(h, jint(-1), [&] {
    DastResult* result = h.self<DastResult>(jobj);
    return changed(h, result, kJieSuggestions, result->dedup_suggs(field));
  });
}

JNIEXPORT jint JNICALL Java_com_quorvent_jie_DastResult_groupSuggs(JNIEnv* env, jobject jobj,
                                                                   jint field) {
  JieHandle h(env, "DastResult", "groupSuggs");
  return jie_native(h, jint(-1), [&] {
    DastResult* result = h.self<DastResult>(jobj);
    return changed(h, result, kJieSuggestions, result->group_suggs(field));
  });
}

JNIEXPORT jint JNICALL Java_com_quorvent_jie_DastResult_swapSuggs(JNIEnv* env, jobject jobj,
                                                                  jint first, jint second) {
  JieHandle h(env, "DastResult", "swapSuggs");
  return jie_native(h, jint(-1), [&] {
    DastResult* result = h.self<DastResult>(jobj);
    return changed(h, result, kJieSuggestions, result->swap_suggs(first, second));
  });
}

JNIEXPORT jobject JNICALL Java_com_quorvent_jie_DastResult_getAlt(JNIEnv* env, jobject jobj,
                                                                  jint rank) {
  JieHandle h(env, "DastResult", "getAlt");
  return jie_native(h, jobject(nullptr), [&] {
    DastResult* result = h.self<DastResult>(jobj);
    return jie_walk_first(h, h.check(result->get_alt(rank)),
                          jie_result_list(result, kJieCandidates));
  });
}

JNIEXPORT jobject JNICALL Java_com_quorvent_jie_DastResult_getAltField(JNIEnv* env, jobject jobj,
                                                                       jint field, jint rank) {
  JieHandle h(env, "DastResult", "getAltField");
  return jie_native(h, jobject(nullptr), [&] {
    DastResult* result = h.self<DastResult>(jobj);
    return jie_walk_first(h, h.check(result->get_alt(field, rank)),
                          jie_result_list(result, kJieCandidates));
  });
}

JNIEXPORT jobject JNICALL Java_com_quorvent_jie_DastResult_getFieldStatus(JNIEnv* env, jobject jobj,
                                                                          jint field) {
  JieHandle h(env, "DastResult", "getFieldStatus");
  return jie_native(h, jobject(nullptr), [&] {
    DastResult* result = h.self<DastResult>(jobj);
    return jie_walk_first(h, h.check(result->get_field_status(field)),
                          jie_result_list(result, kJieStatuses));
  });
}

JNIEXPORT jobject JNICALL Java_com_quorvent_jie_DastResult_getSugg(JNIEnv* env, jobject jobj,
                                                                   jint rank) {
  JieHandle h(env, "DastResult", "getSugg");
  return jie_native(h, jobject(nullptr), [&] {
    DastResult* result = h.self<DastResult>(jobj);
    return jie_walk_first(h, result->get_sugg(rank), jie_result_list(result, kJieSuggestions));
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

JNIEXPORT jint JNICALL Java_com_quorvent_jie_DastResult_filter(JNIEnv* env, jobject jobj,
                                                               jint field, jstring string) {
  JieHandle h(env, "DastResult", "filter");
  return jie_native(h, jint(-1), [&] {
    DastResult* result = h.self<DastResult>(jobj);
    if (!string) throw AceNullpointerException("string");
    return changed(h, result, kJieSuggestions, result->filter(field, h.string(string)));
  });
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

JNIEXPORT jint JNICALL Java_com_quorvent_jie_DastResult_setQualityIdx(JNIEnv* env, jobject jobj,
                                                                      jint field, jint rank,
                                                                      jint quality) {
  JieHandle h(env, "DastResult", "setQualityIdx");
  return jie_native(h, jint(-1), [&] {
    DastResult* result = h.self<DastResult>(jobj);
    if (quality < 0 || quality > 255) return h.check(-1);
    return h.check(result->set_quality(field, rank, quality) < 0 ? -1 : 0);
  });
}

JNIEXPORT jint JNICALL Java_com_quorvent_jie_DastResult_setReason(JNIEnv* env, jobject jobj,
                                                                  jstring jreason) {
  JieHandle h(env, "DastResult", "setReason");
  return jie_native(h, jint(-1), [&] {
    DastResult* result = h.self<DastResult>(jobj);
    if (!jreason) throw AceNullpointerException("jreason");
    result->set_reason(h.string(jreason));
    return 0;
  });
}

JNIEXPORT jint JNICALL Java_com_quorvent_jie_DastResult_setRule(JNIEnv* env, jobject jobj,
                                                                jstring jrule) {
  JieHandle h(env, "DastResult", "setRule");
  return jie_native(h, jint(-1), [&] {
    DastResult* result = h.self<DastResult>(jobj);
    if (!jrule) throw AceNullpointerException("jrule");
    result->set_rule(h.string(jrule));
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

JNIEXPORT jint JNICALL Java_com_quorvent_jie_DastResult_setRepIdx(JNIEnv* env, jobject jobj,
                                                                  jint field, jint rank,
                                                                  jstring newRep) {
  JieHandle h(env, "DastResult", "setRepIdx");
  return jie_native(h, jint(-1), [&] {
    DastResult* result = h.self<DastResult>(jobj);
    if (!newRep) throw AceNullpointerException("newRep");
    return h.check(result->set_rep(field, rank, h.string(newRep)) < 0 ? -1 : 0);
  });
}

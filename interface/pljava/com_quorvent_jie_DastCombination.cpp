// Natives of com/quorvent/jie/DastCombination: one combination of a session template, its
// thresholds, the input fields of its fixed-form part and its free-form part. The fixed-form
// natives answer -1 or null on a free-form combination, and those of one input field check its
// position; the natives of one kernel call each are rows of the table of jie_rows.h.

#include "com_quorvent_jie_DastCombination.h"

#include <memory>

#include "interface/pljava/jie_rows.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/dare/model/dare_combination.h"

namespace {

// The fixed-form part, null on a free-form combination.
DareFixedConfig* fixed(DastCombination* c) {
  return c->type == DastCombination::FIXED_FORM ? &c->fixedConfig : nullptr;
}

const char* field_name(DastCombination* c, int index) {
  DareFixedConfig* f = fixed(c);
  return f && index >= 0 && index < f->num_fields() ? f->inputFields[index].name : nullptr;
}

int field_weight(DastCombination* c, int index) {
  DareFixedConfig* f = fixed(c);
  return f && index >= 0 && index < f->num_fields() ? f->inputFields[index].weight : -1;
}

const char* logic(DastCombination* c) {
  DareFixedConfig* f = fixed(c);
  return f ? f->logicString : nullptr;
}

// The other combination of `copy`, refused like `this` when it went stale with its session.
int copy_from(JieHandle& h, DastCombination* self, jobject combi) {
  auto* wrap = JieTypeWrap<DastCombination>::of(h.env, combi, JieClass<DastCombination>::path);
  if (!wrap || !wrap->object) throw AceNullpointerException("combi");
  if (wrap->origin || wrap->stamped_above) jie_check_generation(wrap);
  return self->copy(wrap->object, AceReporter::use_default());
}

// The weights are copied into the call's arena first; a free-form combination takes none.
int set_all(JieHandle& h, DastCombination* self, jint id, jintArray weights, jint min_quality,
            jint max_distance, jint num_suggs, jint collect) {
  if (!weights) throw AceNullpointerException("weights");
  int n = 0;
  const int* w = jie_get_int_arr(h.env, weights, &n, &h.arena);
  if (!w && n > 0) return -1;
  // A refused weight leaves the whole combination as it was, id and threshold included.
  const int index = self->index;
  const int threshold = self->collectThreshold;
  const int rc = self->set(id, n, w, min_quality, max_distance, num_suggs, collect);
  if (rc < 0 && self->type == DastCombination::FIXED_FORM) {
    self->index = index;
    self->collectThreshold = threshold;
  }
  return rc;
}

}  // namespace

extern "C" int jie_load_DastCombination_module() {
  return 0;
}

JNIEXPORT void JNICALL Java_com_quorvent_jie_DastCombination_createInstance(JNIEnv* env,
                                                                            jobject jobj) {
  JieHandle h(env, "DastCombination", "createInstance");
  jie_native(h, [&] {
    if (!jobj) throw AceNullpointerException("jobj");
    std::unique_ptr<DastCombination> made(new DastCombination());
    JieTypeWrap<DastCombination>::init_obj(env, jobj, made.get(), 1, nullptr, 1,
                                           JieClass<DastCombination>::path);
    if (!env->ExceptionCheck()) made.release();
  });
}

// clang-format off
#define JIE_COMBINATION_ROWS(X)                                                                  \
  X(DastCombination, getId, jint, jie_own_self, (), jie_checked, self->index)                   \
  X(DastCombination, getSumWeights, jint, jie_own_self, (), jie_checked,                        \
    fixed(self) ? self->fixedConfig.totalWeight : -1)                                           \
  X(DastCombination, getCollectThresh, jint, jie_own_self, (), jie_value,                       \
    self->collectThreshold)                                                                     \
  X(DastCombination, getMinQuality, jint, jie_own_self, (), jie_checked, self->get_min_conf())  \
  X(DastCombination, getMaxDistance, jint, jie_own_self, (), jie_checked, self->get_max_dist()) \
  X(DastCombination, getNumSuggs, jint, jie_own_self, (), jie_checked, self->get_num_suggs())   \
  X(DastCombination, getNumFields, jint, jie_own_self, (), jie_checked,                         \
    fixed(self) ? self->fixedConfig.num_fields() : -1)                                          \
  X(DastCombination, getFieldName, jstring, jie_own_self, (jint index), jie_text,               \
    field_name(self, index))                                                                    \
  X(DastCombination, getFieldWeight, jint, jie_own_self, (jint index), jie_checked,             \
    field_weight(self, index))                                                                  \
  X(DastCombination, getLogic, jstring, jie_own_self, (), jie_text_quiet, logic(self))          \
  X(DastCombination, copy, jint, jie_own_self, (jobject combi), jie_checked,                    \
    copy_from(h, self, combi))                                                                  \
  X(DastCombination, set, jint, jie_own_self,                                                   \
    (jint id, jintArray weights, jint minQuality, jint maxDistance, jint numSuggs,              \
     jint collectThresh),                                                                       \
    jie_checked,                                                                                \
    set_all(h, self, id, weights, minQuality, maxDistance, numSuggs, collectThresh))            \
  X(DastCombination, setCollectThresh, jint, jie_own_self, (jint collectThresh), jie_value,     \
    self->collectThreshold = collectThresh)                                                     \
  X(DastCombination, setMinQuality, jint, jie_own_self, (jint minQuality), jie_checked,         \
    self->set_min_conf(minQuality))                                                             \
  X(DastCombination, setMaxDistance, jint, jie_own_self, (jint maxDistance), jie_checked,       \
    self->set_max_dist(maxDistance))                                                            \
  X(DastCombination, setNumSuggs, jint, jie_own_self, (jint numSuggs), jie_checked,             \
    self->set_num_suggs(numSuggs))                                                              \
  X(DastCombination, setFieldName, jint, jie_own_self, (jint index, jstring name), jie_checked, \
    self->set_field_name(index, jie_needed(h, name, "name")))                                   \
  X(DastCombination, setFieldWeight, jint, jie_own_self, (jint index, jint weight),             \
    jie_checked, self->set_field_weight(index, weight))                                         \
  X(DastCombination, setLogic, jint, jie_own_self, (jstring logic), jie_checked,                \
    self->set_logic(jie_needed(h, logic, "logic"), AceReporter::use_default()))                 \
  X(DastCombination, getFlexConfig, jobject, jie_own_self, (), jie_part, &self->flexConfig)     \
  X(DastCombination, getName, jstring, jie_own_self, (), jie_text, self->name)
// clang-format on

JIE_COMBINATION_ROWS(JIE_ROW_NATIVE)

// Natives of com/quorvent/jie/DastResource: the process-wide scoring and detection settings
// (bias and VAR models, default models, the edit- and geo-detect levels, length bias, custom
// recall options per detect level, reference date, alias overlap, plus weight, pessimism and
// the default biggest group). All static, no kernel object; the thin ones are rows of the
// jie_rows.h table. The kernel keeps each value in an atomic or a locked table; nothing is
// locked here.

#include "com_quorvent_jie_DastResource.h"

#include <cstdio>

#include "interface/pljava/jie_rows.h"
#include "kernel/ace/ace_tracer.h"
#include "kernel/dare/model/dare_field.h"
#include "kernel/dare/model/dare_logic.h"
#include "kernel/dast/frame/dast_options.h"
#include "kernel/dime/address/dime_premise_recall_options.h"
#include "kernel/dime/date/dime_date_method.h"
#include "kernel/dime/date/dime_date_recall_options.h"
#include "kernel/dime/flags/dime_flags_recall_options.h"
#include "kernel/dime/frame/dime_detect_mode.h"
#include "kernel/dime/geo/dime_geo_levels.h"
#include "kernel/dime/strategy/dime_prune_recall_options.h"
#include "kernel/dime/strategy/dime_switch_recall_options.h"
#include "kernel/dime/strategy/dime_vote_recall_options.h"
#include "kernel/dime/typed/dime_double_recall_options.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/score/tera_eval.h"
#include "support/jie/jie_enum.h"

namespace {

constexpr int kLevels = 10;

// The name of a non-null enum constant in the call's arena: null raises NullPointerException
// `name`, a name that cannot be taken the API error.
const char* enum_name(JieHandle& h, jobject constant, const char* name, int line) {
  if (!constant) throw AceNullpointerException(name);
  const char* text = jie_get_enum_string(h.env, constant, &h.arena);
  if (!text) {
    throw AceException("Error in PL Java API for  variable !", "%s:%i",
                       "com_quorvent_jie_DastResource", line);
  }
  return text;
}

// The name of a constant that may be null (setEditDetect): null for null or an empty name.
const char* optional_name(JieHandle& h, jobject constant) {
  if (!constant) return nullptr;
  const char* text = jie_get_enum_string(h.env, constant, &h.arena);
  return text && *text ? text : nullptr;
}

// A model as the constant of com/quorvent/jie/TeraEval$Model; null without exception when the
// model has no name.
template <class Self>
jobject jie_model_constant(JieHandle& h, Self*, int model) {
  h.throw_on_negative = 0;
  const char* name = TeraEval::get_model_name(model);
  return name ? jie_enum_from_string(h.env, "com/quorvent/jie/TeraEval$Model", name) : nullptr;
}

int default_model(JieHandle& h, jobject algorithm) {
  TeraEval::Model model = TeraEval::MAXIMUM;
  TeraEval::get_mode(enum_name(h, algorithm, "algorithm", __LINE__), &model);
  return model;
}

// The custom recall options of type T on the detect level of `mode`: the level, or -1 for a
// mode outside DETECT0..DETECT9 and for a text the options refuse (the level then unchanged,
// the parser's error line on the default reporter).
template <class T>
int set_custom(JieHandle& h, jobject mode, jstring configuration) {
  if (!mode) throw AceNullpointerException("mode");
  const int call = DastSession$Mode_enum2enum.get(h.env, mode);
  const char* text = jie_needed(h, configuration, "configuration");
  return DetectModeResource<T>::set_custom_opts(call, text);
}

int set_biggest_group(int value) {
  AceTracer::set("BIGGEST_GROUP", value);
  return 0;
}

bool good_level(jint n) {
  return static_cast<unsigned>(n) < static_cast<unsigned>(kLevels);
}

}  // namespace

extern "C" int jie_load_DastResource_module() {
  return 0;
}

// clang-format off
#define JIE_DAST_RESOURCE_ROWS(X)                                                                \
  X(DastResource, getBiasBaseModel, jobject, (), jie_model_constant,                            \
    TeraEval::get_bias_base_model())                                                            \
  X(DastResource, getLengthBias, jint, (jint length), jie_checked,                              \
    TeraEval::get_length_bias(length))                                                          \
  X(DastResource, defaultModel, jint, (jobject algorithm), jie_checked,                         \
    default_model(h, algorithm))                                                                \
  X(DastResource, setBiasBaseModel, jint, (jobject model), jie_done,                            \
    TeraEval::set_bias_base_model(enum_name(h, model, "model", __LINE__)))                      \
  X(DastResource, setVarModel, jint, (jobject model), jie_done,                                 \
    TeraEval::set_var_model(enum_name(h, model, "model", __LINE__)))                            \
  X(DastResource, getVarModel, jstring, (), jie_text, TeraEval::get_var_model())                \
  X(DastResource, setGeoDetectHalfDist, jint, (jint n, jint units), jie_checked,                \
    set_geo_detect_half_dist(n, units))                                                         \
  X(DastResource, setGeoDetectHitCircle, jint, (jint n, jint units), jie_checked,               \
    set_geo_detect_hit_circle(n, units))                                                        \
  X(DastResource, setLengthBias, jint, (jint value, jint from, jint to), jie_checked,           \
    TeraEval::set_length_bias(from, to, value))                                                 \
  X(DastResource, setRefDate, jint, (jstring date), jie_done,                                   \
    DimeDateMethod::set_ref_date(jie_needed(h, date, "date"), AceReporter::use_default()))      \
  X(DastResource, setAliasOverlap, jint, (jint overlap), jie_checked,                           \
    TeraResult::set_alias_overlap(overlap))                                                     \
  X(DastResource, getAliasOverlap, jint, (), jie_value, TeraResult::get_alias_overlap())        \
  X(DastResource, setLogicPlusWeight, jint, (jint weight), jie_value,                           \
    DareLogicConfig::set_plus_weight(weight))                                                   \
  X(DastResource, setFieldPessimism, jint, (jint fieldIndex, jint percentage), jie_done,        \
    DareField::set_field_pessimism(fieldIndex, percentage))                                     \
  X(DastResource, setDefaultBiggestGroup, jint, (jint value), jie_value,                        \
    set_biggest_group(value))                                                                   \
  X(DastResource, setCustomVote, jint, (jobject mode, jstring configuration), jie_checked,      \
    set_custom<DimeVoteRecallOptions>(h, mode, configuration))                                  \
  X(DastResource, setCustomDate, jint, (jobject mode, jstring configuration), jie_checked,      \
    set_custom<DimeDateRecallOptions>(h, mode, configuration))                                  \
  X(DastResource, setCustomSwitch, jint, (jobject mode, jstring configuration), jie_checked,    \
    set_custom<DimeSwitchRecallOptions>(h, mode, configuration))                                \
  X(DastResource, setCustomPrune, jint, (jobject mode, jstring configuration), jie_checked,     \
    set_custom<DimePruneRecallOptions>(h, mode, configuration))                                 \
  X(DastResource, setCustomDouble, jint, (jobject mode, jstring configuration), jie_checked,    \
    set_custom<DimeDoubleRecallOptions>(h, mode, configuration))                                \
  X(DastResource, setCustomFlags, jint, (jobject mode, jstring configuration), jie_checked,     \
    set_custom<DimeFlagsRecallOptions>(h, mode, configuration))                                 \
  X(DastResource, setCustomPremise, jint, (jobject mode, jstring configuration), jie_checked,   \
    set_custom<DimePremiseRecallOptions>(h, mode, configuration))
// clang-format on

JIE_DAST_RESOURCE_ROWS(JIE_STATIC_ROW_NATIVE)

// The row of level n after the changes, as {mode, model, minimum, distance, candidates,
// transpose, phonetics}: the flags as "TRUE"/"FALSE", transposition first although its
// parameter comes last. A null enum and -1 leave their value as it is.
JNIEXPORT jobjectArray JNICALL Java_com_quorvent_jie_DastResource_setEditDetect(
    JNIEnv* env, jclass, jint n, jobject algorithm, jobject model, jint minValue, jint maxDist,
    jint numCands, jint phonetics, jint transpose) {
  JieHandle h(env, "DastResource", "setEditDetect");
  return jie_native(h, jobjectArray(nullptr), [&]() -> jobjectArray {
    const char* mode_name = optional_name(h, algorithm);
    const char* model_name = optional_name(h, model);
    if (!good_level(n)) return h.check_array(jobjectArray(nullptr));
    // A mode brings its default model; a model named as well replaces it.
    if (mode_name) (void)set_edit_detect_algorithm(n, mode_name, nullptr);
    if (model_name) (void)set_edit_detect_algorithm(n, nullptr, model_name);
    if (minValue != -1) (void)set_edit_detect_min(n, minValue);
    if (maxDist != -1) set_edit_detect_dist(n, maxDist);
    if (numCands != -1) set_edit_detect_cands(n, numCands);
    if (phonetics != -1) set_edit_detect_option_phonetics(n, phonetics);
    if (transpose != -1) set_edit_detect_option_transpose(n, transpose);
    int row[7];
    if (get_edit_detect_row(n, row) < 0) return h.check_array(jobjectArray(nullptr));
    char numbers[3][16];
    for (int k = 0; k < 3; ++k) std::snprintf(numbers[k], sizeof numbers[k], "%d", row[2 + k]);
    const char* mode_text = TeraEval::get_mode_name(row[0]);
    const char* model_text = TeraEval::get_model_name(row[1]);
    const char* texts[7] = {mode_text ? mode_text : "",
                            model_text ? model_text : "",
                            numbers[0],
                            numbers[1],
                            numbers[2],
                            row[5] ? "TRUE" : "FALSE",
                            row[6] ? "TRUE" : "FALSE"};
    return h.check_array(jie_new_strings(env, 7, texts));
  });
}

// The level's half distance and hit circle after the changes; -1 leaves a value as it is.
JNIEXPORT jintArray JNICALL Java_com_quorvent_jie_DastResource_setGeoDetect(JNIEnv* env, jclass,
                                                                            jint n, jint halfDist,
                                                                            jint hitCircle) {
  JieHandle h(env, "DastResource", "setGeoDetect");
  return jie_native(h, jintArray(nullptr), [&]() -> jintArray {
    if (!good_level(n)) return h.check_array(jintArray(nullptr));
    if (halfDist != -1) (void)set_geo_detect_half_dist(n, halfDist);
    if (hitCircle != -1) set_geo_detect_hit_circle(n, hitCircle);
    const jint values[2] = {get_geo_detect_half_dist(n), get_geo_detect_hit_circle(n)};
    jintArray out = h.check_array(env->NewIntArray(2));
    if (out) env->SetIntArrayRegion(out, 0, 2, values);
    return out;
  });
}

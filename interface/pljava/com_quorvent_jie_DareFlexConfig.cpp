// Natives of com/quorvent/jie/DareFlexConfig: the scalar settings of a free-form configuration
// and the settings of the output and input fields it holds, by position or by name. A position
// outside the fields answers -1, false or null, so no native reads or writes past them; the
// natives are rows of the table of jie_rows.h.

#include "com_quorvent_jie_DareFlexConfig.h"

#include <memory>

#include "interface/pljava/jie_rows.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/dare/model/dare_flex_config.h"
#include "kernel/dast/frame/dast_options.h"
#include "kernel/tera/score/tera_eval.h"

namespace {

using Output = DareFlexConfig::OutputConfig;
using Input = DareFlexConfig::InputConfig;

// The range test comes first, so no address is formed outside the fields. With numOutputs at 3,
// positions 0 to 2 give a field while -1 and 3 give null. The pointer leads into the configuration
// itself: writing through it changes the setting, and it must not be freed.
Output* output_at(DareFlexConfig* f, int index) {
  return index >= 0 && index < f->numOutputs ? &f->outputFields[index] : nullptr;
}

// The same rule for the input fields, measured against numInputs. Rows and setters also use it
// purely as a range test before they hand the bare index to the configuration.
Input* input_at(DareFlexConfig* f, int index) {
  return index >= 0 && index < f->numInputs ? &f->inputFields[index] : nullptr;
}

// A position outside the fields: -1 through the result check, also in natives whose own
// failures come back quietly.
int no_field(JieHandle& h) {
  // Needed because FLEX_QUIET clears this switch before its argument runs. For
  // setFlexOutputRelevance at position 5 of 3 outputs, the macro sets 0, output_at gives null, and
  // this line sets 1 again so that the -1 is checked. A failure that set_relevance itself returns
  // never comes by here and stays quiet.
  h.throw_on_negative = 1;
  return h.check(-1);
}

// The answer is a bool and not the masked bits, because the rows cast it to the eight-bit
// jboolean: a flag of 256 cast directly would be cut to 0 and read as not set. For a mask of
// several bits, one set bit is enough.
bool has_flag(const DareFlexConfig* f, int flag) {
  return (f->flags & flag) != 0;
}

// Touches only the bits of the given flag and answers the whole word after the change, not the
// former state. With flags at 5, switching 4 off leaves and returns 1; switching 2 on gives 7.
// setDedup passes its value negated, since the stored flag allows duplicates: asking for dedup
// clears the bit.
int set_flag(DareFlexConfig* f, int flag, bool on) {
  f->flags = on ? (f->flags | flag) : (f->flags & ~flag);
  return f->flags;
}

// Stores the value as it is; the answer passes the result check.
int store(int* slot, int value) {
  // The assignment is done before the answer reaches the check, so a value the check objects to is
  // already in the slot. The slot must not be null: setFlexOutputFieldWeight therefore tests the
  // position before it takes the address of the weight.
  return *slot = value;
}

// Turns the text of a mode into the enumeration through the number that get_call_mode finds for
// it. The cast tests nothing, so whatever number comes back is passed on to set_input_mode as it
// is.
DastOptions::Call call_of(const char* mode) {
  return static_cast<DastOptions::Call>(DastOptions::get_call_mode(mode));
}

int set_relevance_at(JieHandle& h, DareFlexConfig* f, int index, jstring relevance) {
  // The string is fetched before the position is looked at, so a missing string is reported even
  // when the position is wrong as well.
  const char* level = jie_needed(h, relevance, "relevance");
  Output* out = output_at(f, index);
  // Two kinds of failure part here: a position outside goes through no_field and its check, while
  // a negative answer of set_relevance returns as a plain value, because the row runs with the
  // check off.
  return out ? out->set_relevance(level, AceReporter::use_default()) : no_field(h);
}

// The natives of two Strings check the second one first.
int set_named_relevance(JieHandle& h, DareFlexConfig* f, jstring name, jstring relevance) {
  // A statement of its own, because C++ leaves the order in which call arguments are evaluated
  // open. Were both strings fetched inside the call below, either one could be checked first and
  // the failure seen by Java would depend on the compiler.
  const char* level = jie_needed(h, relevance, "relevance");
  // No position is tested here: the lookup of the name is left to the configuration, which gets
  // the default reporter along with it. The row passes the answer through the result check.
  return f->set_output_relevance(jie_needed(h, name, "outputName"), level,
                                 AceReporter::use_default());
}

int set_mode_at(JieHandle& h, DareFlexConfig* f, int index, jstring mode) {
  const char* text = jie_needed(h, mode, "mode");
  // input_at serves only as the range test, as set_input_mode takes the index. The text is turned
  // into a mode only for a position that exists. The row runs with the check off, so a failure of
  // set_input_mode comes back quietly, but one of no_field does not.
  return input_at(f, index) ? f->set_input_mode(index, call_of(text)) : no_field(h);
}

int set_named_mode(JieHandle& h, DareFlexConfig* f, jstring name, jstring mode) {
  // Fetched ahead of the name for the same reason as in set_named_relevance: with both strings
  // missing, the mode is the one complained about.
  const char* text = jie_needed(h, mode, "mode");
  return f->set_input_mode(jie_needed(h, name, "inputName"), call_of(text),
                           AceReporter::use_default());
}

int set_string_at(JieHandle& h, DareFlexConfig* f, int index, jstring value) {
  const char* text = jie_needed(h, value, "value");
  // The row of this setter leaves the check on, unlike that of set_mode_at, so a failure of
  // set_input_string is checked just as a wrong position is.
  return input_at(f, index) ? f->set_input_string(index, text) : no_field(h);
}

int set_named_string(JieHandle& h, DareFlexConfig* f, jstring name, jstring value) {
  // The value comes first here too, then the name; the configuration finds the field by that name.
  const char* text = jie_needed(h, value, "value");
  return f->set_input_string(jie_needed(h, name, "inputName"), text, AceReporter::use_default());
}

// An argument the call cannot take, said as such (the source place stays out of the text).
[[noreturn]] void api_error(const char* what) {
  // The detail travels as an argument of "%s" and not as the format, so a percent sign in it stays
  // plain text. As the function never returns, set_model can use the name after its test without
  // another branch.
  throw AceException("Error in PL Java API for  variable !", "%s", what);
}

// Refuses two different things before the configuration is touched: a null object, and an object
// for which no enumeration name is found. The model is then chosen by that name, not by an
// ordinal, so the Java order of the constants plays no part here.
int set_model(JieHandle& h, DareFlexConfig* f, jobject model) {
  if (!model) throw AceNullpointerException("model");
  const char* name = jie_get_enum_string(h.env, model, &h.arena);
  if (!name) api_error("the model is no member of its enumeration");
  return f->set_eval_model(name);
}

}  // namespace

extern "C" int jie_load_DareFlexConfig_module() {
  return 0;
}

JNIEXPORT void JNICALL Java_com_quorvent_jie_DareFlexConfig_createInstance(JNIEnv* env,
                                                                           jobject jobj) {
  JieHandle h(env, "DareFlexConfig", "createInstance");
  jie_native(h, [&] {
    // Tested before the configuration is made, so a null object costs no allocation.
    if (!jobj) throw AceNullpointerException("jobj");
    // Held by a guard until the Java object has it: a throw on the way, or a return with the
    // exception test below failing, frees the configuration.
    std::unique_ptr<DareFlexConfig> made(new DareFlexConfig(190, 65, 2500, -1));
    JieTypeWrap<DareFlexConfig>::init_obj(env, jobj, made.get(), 1, nullptr, 1,
                                          JieClass<DareFlexConfig>::path);
    // JNI calls report failure by a pending Java exception and not by a C++ throw, so reaching
    // this line does not prove success. With an exception pending the guard keeps the
    // configuration and deletes it at the end of the block; otherwise the Java object has taken it
    // over and the guard must let go, or it would be freed twice.
    if (!env->ExceptionCheck()) made.release();
  });
}

// Check off: the answer of a native whose failure value comes back without exception.
#define FLEX_QUIET(value) (h.throw_on_negative = 0, value)

// clang-format off
#define JIE_FLEX_ROWS(X)                                                                         \
  X(DareFlexConfig, getNumFlexOutputFields, jint, jie_own_self, (), jie_checked,                \
    self->numOutputs)                                                                           \
  X(DareFlexConfig, getFlexOutputFieldWeight, jint, jie_own_self, (jint index), jie_checked,    \
    output_at(self, index) ? output_at(self, index)->weight : -1)                               \
  X(DareFlexConfig, getFlexOutputFieldName, jstring, jie_own_self, (jint index), jie_text,      \
    output_at(self, index) ? output_at(self, index)->name : nullptr)                            \
  X(DareFlexConfig, getFlexOutputAdditive, jboolean, jie_own_self, (jint index), jie_value,     \
    jboolean(output_at(self, index) && output_at(self, index)->additive))                       \
  X(DareFlexConfig, getFlexOutputRelevance, jstring, jie_own_self, (jint index), jie_text,      \
    output_at(self, index) ? self->get_relevance_string(index) : nullptr)                       \
  X(DareFlexConfig, getNumRegions, jint, jie_own_self, (), jie_checked, self->numRegions)       \
  X(DareFlexConfig, getMinValue, jint, jie_own_self, (), jie_checked, self->minValue)           \
  X(DareFlexConfig, getMaxDistance, jint, jie_own_self, (), jie_checked, self->maxDist)         \
  X(DareFlexConfig, getNumSuggestions, jint, jie_own_self, (), jie_checked, self->numCands)     \
  X(DareFlexConfig, getEvalModel, jstring, jie_own_self, (), jie_text,                          \
    TeraEval::get_model_name(self->evalModel))                                                  \
  X(DareFlexConfig, doCompletion, jboolean, jie_own_self, (), jie_value,                        \
    jboolean(has_flag(self, DareFlexConfig::COMPLETION)))                                       \
  X(DareFlexConfig, doDedup, jboolean, jie_own_self, (), jie_value,                             \
    jboolean(!has_flag(self, DareFlexConfig::USE_DUPLICATES)))                                  \
  X(DareFlexConfig, useRegionDetect, jboolean, jie_own_self, (), jie_value,                     \
    jboolean(has_flag(self, DareFlexConfig::REGION_DETECT)))                                    \
  X(DareFlexConfig, getPessimism, jint, jie_own_self, (), jie_checked, self->pessimism)         \
  X(DareFlexConfig, getExtraWeight, jint, jie_own_self, (), jie_checked, self->extraWeight)     \
  X(DareFlexConfig, getNumInputs, jint, jie_own_self, (), jie_checked, self->numInputs)         \
  X(DareFlexConfig, getInputName, jstring, jie_own_self, (jint index), jie_text,                \
    input_at(self, index) ? input_at(self, index)->fieldName : nullptr)                         \
  X(DareFlexConfig, getDefaultMode, jstring, jie_own_self, (jint index), jie_text,              \
    input_at(self, index) ? DastOptions::get_call_string(input_at(self, index)->defMode)        \
                          : nullptr)                                                            \
  X(DareFlexConfig, getDefaultString, jstring, jie_own_self, (jint index), jie_text,            \
    input_at(self, index) ? input_at(self, index)->defString : nullptr)                         \
  X(DareFlexConfig, setFlexOutputFieldWeight, jint, jie_own_self, (jint index, jint weight),    \
    jie_checked, output_at(self, index) ? store(&output_at(self, index)->weight, weight) : -1)  \
  X(DareFlexConfig, setFlexFormOutputWeight, jint, jie_own_self,                                \
    (jstring outputName, jint weight), jie_checked,                                             \
    self->set_output_weight(jie_needed(h, outputName, "outputName"), weight,                    \
                            AceReporter::use_default()))                                        \
  X(DareFlexConfig, setFlexOutputAdditive, jboolean, jie_own_self,                              \
    (jint index, jboolean additive), jie_value,                                                 \
    jboolean(output_at(self, index) && (output_at(self, index)->additive = additive)))          \
  X(DareFlexConfig, setFlexFormOutputAdditive, jint, jie_own_self,                              \
    (jstring outputName, jboolean additive), jie_checked,                                       \
    self->set_output_additive(jie_needed(h, outputName, "outputName"), additive,                \
                              AceReporter::use_default()))                                      \
  X(DareFlexConfig, setFlexOutputRelevance, jint, jie_own_self, (jint index, jstring relevance), \
    jie_value, FLEX_QUIET(set_relevance_at(h, self, index, relevance)))                         \
  X(DareFlexConfig, setFlexFormOutputRelevance, jint, jie_own_self,                             \
    (jstring outputName, jstring relevance), jie_checked,                                       \
    set_named_relevance(h, self, outputName, relevance))                                        \
  X(DareFlexConfig, setNumRegions, jint, jie_own_self, (jint numRegions), jie_checked,          \
    store(&self->numRegions, numRegions))                                                       \
  X(DareFlexConfig, setMinValue, jint, jie_own_self, (jint minValue), jie_checked,              \
    store(&self->minValue, minValue))                                                           \
  X(DareFlexConfig, setMaxDistance, jint, jie_own_self, (jint maxDistance), jie_checked,        \
    store(&self->maxDist, maxDistance))                                                         \
  X(DareFlexConfig, setNumSuggestions, jint, jie_own_self, (jint numSuggestions), jie_checked,  \
    store(&self->numCands, numSuggestions))                                                     \
  X(DareFlexConfig, setEvalModel, jint, jie_own_self, (jobject model), jie_checked,             \
    set_model(h, self, model))                                                                  \
  X(DareFlexConfig, setCompletion, jint, jie_own_self, (jboolean value), jie_checked,           \
    set_flag(self, DareFlexConfig::COMPLETION, value))                                          \
  X(DareFlexConfig, setDedup, jint, jie_own_self, (jboolean value), jie_checked,                \
    set_flag(self, DareFlexConfig::USE_DUPLICATES, !value))                                     \
  X(DareFlexConfig, setRegionDetect, jint, jie_own_self, (jboolean value), jie_checked,         \
    set_flag(self, DareFlexConfig::REGION_DETECT, value))                                       \
  X(DareFlexConfig, setPessimism, jint, jie_own_self, (jint pessimism), jie_checked,            \
    store(&self->pessimism, pessimism))                                                         \
  X(DareFlexConfig, setExtraWeight, jint, jie_own_self, (jint extraWeight), jie_checked,        \
    store(&self->extraWeight, extraWeight))                                                     \
  X(DareFlexConfig, setDefaultMode, jint, jie_own_self, (jint index, jstring mode), jie_value,  \
    FLEX_QUIET(set_mode_at(h, self, index, mode)))                                              \
  X(DareFlexConfig, setDefaultInputMode, jint, jie_own_self, (jstring inputName, jstring mode), \
    jie_checked, set_named_mode(h, self, inputName, mode))                                      \
  X(DareFlexConfig, setDefaultString, jint, jie_own_self, (jint index, jstring value),          \
    jie_checked, set_string_at(h, self, index, value))                                          \
  X(DareFlexConfig, setDefaultInputString, jint, jie_own_self,                                  \
    (jstring inputName, jstring value), jie_checked, set_named_string(h, self, inputName, value))
// clang-format on

JIE_FLEX_ROWS(JIE_ROW_NATIVE)

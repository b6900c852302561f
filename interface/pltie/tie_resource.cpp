// The resource and parallelism commands of the module `tie_base`: process-wide tuning values
// of the kernel (the edit-detect table of the ten detect levels, the geo detect levels, length
// bias and the inner models of BIAS and VAR, the reference date, the plus weight, pessimism per
// base field, the default biggest group, the custom recall options per level) and the
// parallelism settings of builds and evaluations. Rows of thin commands (tie_table.h).
//
// `DastResource` and `DastParallelResource` have no objects: their constructors always fail
// and their destructors only forget a handle. The kernel keeps every value in a word of its own
// (atomics, or a locked table for the custom options), so a script may tune while a worker
// reads; no lock is taken here.
//
// Getters whose stored value may be negative (a length bias, the two parallel switches) answer
// it as a value: their error switch is off.

#include <tcl.h>

#include "interface/pltie/tie_base.h"
#include "interface/pltie/tie_table.h"
#include "kernel/ace/ace_tracer.h"
#include "kernel/dare/model/dare_field.h"
#include "kernel/dare/model/dare_logic.h"
#include "kernel/dast/frame/dast_options.h"
#include "kernel/dast/frame/dast_parallel.h"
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
#include "kernel/tera/score/tera_eval.h"
#include "support/tie/tie_module.h"
#include "support/tie/tie_registry.h"

TIE_TYPE_NAME(DastResource, 12);
TIE_TYPE_NAME(DastParallelResource, 20);

namespace {

constexpr int kOpt = TieHandle::kOptionValue;
constexpr int kRequired = TieHandle::kRequired;
constexpr int kOptional = TieHandle::kOptional;

// ---- help texts

#define LEVELS_TEXT \
  "\nThere are 10 possible settings, the parameter n\nrelates to one of these settings (0-9)"
constexpr const char* kSetEditDetect = "This routine sets detection options." LEVELS_TEXT
                                       "\nThis function returns the current\nconfiguration of "
                                       "the detect mode if it is called without any flag.";
constexpr const char* kSetBiasBase =
    "This routine sets the active bias_base_model to the given model.\nBecause this is the model "
    "that is internally used by the bias model,\nit cannot be set to the BIAS model itself.";
constexpr const char* kSetRefDate =
    "Sets the reference date used by the date detector.\n(date) Reference date in the format "
    "YYYY-MM-DD.\n       Pass the empty string to use the query time.";
constexpr const char* kSetPlusWeight =
    "Sets the weight of the OR part for the plus group.\n(weight) Weight of the OR part in the "
    "plus group. Must be between 0 and 100";
constexpr const char* kSetVarModel =
    "This routine sets the model that is internally used by the VAR model\n(model) Evaluation "
    "model used internally by the VAR model\nBecause these are the models that are internally "
    "used by the VAR model";
constexpr const char* kSetPessimism =
    "Set the pessimism for a base field identified by its base ID.\n(base_id)    The base ID of "
    "the field(percentage) The pessimism as a percentage value";
constexpr const char* kSetBiggestGroup =
    "Sets the default value for the biggest group paramater in TeraResult.\n(value) Value to be "
    "set";
constexpr const char* kSetEditDetectAlgorithm =
    "This routine sets the algorithm for detection\n(Corresponding to the given mode or "
    "model)." LEVELS_TEXT;
constexpr const char* kSetFlexRegion =
    "Activate/deactivate the parallel evaluation of FED regions.\nShould not be used together "
    "with parallelization within the FlexForm evaluation";

// The row of level `n` as {mode model minimum distance candidates transpose phonetics}, the
// model "" when the level has none; null for a level outside 0..9.
Tcl_Obj* edit_detect_list(int n) {
  int row[7];
  if (get_edit_detect_row(n, row) < 0) return nullptr;
  const char* mode = TeraEval::get_mode_name(row[0]);
  const char* model = TeraEval::get_model_name(row[1]);
  Tcl_Obj* items[7] = {Tcl_NewStringObj(mode ? mode : "", -1),
                       Tcl_NewStringObj(model ? model : "", -1),
                       Tcl_NewIntObj(row[2]),
                       Tcl_NewIntObj(row[3]),
                       Tcl_NewIntObj(row[4]),
                       Tcl_NewIntObj(row[5]),
                       Tcl_NewIntObj(row[6])};
  return Tcl_NewListObj(7, items);
}

bool good_level(int n) {
  return n >= 0 && n < kDimeGeoDetectLevels;
}

// `DastResource::set_edit_detect`: the options given.
Tcl_Obj* set_edit_detect(TieCall& c) {
  const int n = c.i("n");
  if (!good_level(n)) return nullptr;
  // Refused values are dropped without a message; the row answers what holds.
  if (c.s("-algorithm")) {
    (void)set_edit_detect_algorithm(n, c.s("-algorithm"), c.s("-model"));
  } else if (c.s("-model")) {
    (void)set_edit_detect_algorithm(n, nullptr, c.s("-model"));
  }
  if (c.i("-min_value") >= -1) (void)set_edit_detect_min(n, c.i("-min_value"));
  if (c.i("-max_dist") >= -1) set_edit_detect_dist(n, c.i("-max_dist"));
  if (c.i("-num_cands") >= -1) set_edit_detect_cands(n, c.i("-num_cands"));
  if (c.i("-phonetics") != -1) set_edit_detect_option_phonetics(n, c.i("-phonetics"));
  if (c.i("-transpose") != -1) set_edit_detect_option_transpose(n, c.i("-transpose"));
  return edit_detect_list(n);
}

Tcl_Obj* set_geo_detect(TieCall& c) {
  const int n = c.i("n");
  if (!good_level(n)) return nullptr;
  if (c.i("half_dist") != -1) (void)set_geo_detect_half_dist(n, c.i("half_dist"));
  if (c.i("hit_circle") != -1) set_geo_detect_hit_circle(n, c.i("hit_circle"));
  Tcl_Obj* items[2] = {Tcl_NewIntObj(get_geo_detect_half_dist(n)),
                       Tcl_NewIntObj(get_geo_detect_hit_circle(n))};
  return Tcl_NewListObj(2, items);
}

const char* default_model(const char* algorithm) {
  TeraEval::Model model = TeraEval::MAXIMUM;
  TeraEval::get_mode(algorithm, &model);
  return TeraEval::get_model_name(model);
}

// The level of a detect call with `configuration` applied to the options of type T; -1 for a
// call without level. A text that the options refuse is reported by their parser and leaves
// the level as it was: the level is still the answer.
template <class T>
int set_custom(int call, const char* configuration) {
  const int level = DetectModeResource<T>::level_of(call);
  if (level < 0) return -1;
  (void)DetectModeResource<T>::set_custom_opts(call, configuration);
  return level;
}

#define N_ARG tie_int("n")
#define NO_OBJ_CALL(expr) [](TieCall& c) -> TieReply { return expr; }

const TieRow kResourceRows[] = {
    // ---- DastResource
    {.name = "DastResource",
     .args = {tie_help("Private constructor for DastResource cannot be called")},
     .answer = TieAnswer::kHandle,
     .call = [](TieCall&) -> TieReply { return static_cast<const void*>(nullptr); },
     .answer_type = tie_type_name<DastResource*>(),
     .timer = "DastResource_new"},
    {.name = "~DastResource",
     .args = {tie_obj<DastResource>("object", kRequired, TieHandle::kOwnedOnly)},
     .answer = TieAnswer::kEmpty,
     .call = [](TieCall& c) -> TieReply {
       tie_erase(c.obj<DastResource>("object"));
       return TieReply::none();
     }},
    tie_ident_row<DastResource>("DastResource::ident"),
    {.name = "DastResource::set_edit_detect",
     .args = {N_ARG, tie_help(kSetEditDetect), tie_string("-algorithm", kOpt, nullptr),
              tie_choice("-model", kTieModels, kOpt, nullptr), tie_int("-min_value", kOpt, -2),
              tie_int("-max_dist", kOpt, -2), tie_int("-num_cands", kOpt, -2),
              tie_int("-phonetics", kOpt, -1), tie_int("-transpose", kOpt, -1)},
     .answer = TieAnswer::kList,
     .call = [](TieCall& c) -> TieReply { return set_edit_detect(c); }},
    {.name = "DastResource::set_geo_detect_half_dist",
     .args = {N_ARG, tie_help("Sets the geo_detect_half_dist n, to the given value.\n"),
              tie_int("units")},
     .call = NO_OBJ_CALL(set_geo_detect_half_dist(c.i("n"), c.i("units")))},
    {.name = "DastResource::set_geo_detect_hit_circle",
     .args = {N_ARG, tie_help("Sets the geo_detect_hit_circle n, to the given value.\n"),
              tie_int("units")},
     .call = NO_OBJ_CALL(set_geo_detect_hit_circle(c.i("n"), c.i("units")))},
    {.name = "DastResource::set_geo_detect",
     .args = {N_ARG, tie_int("half_dist", kOptional, -1), tie_int("hit_circle", kOptional, -1),
              tie_help("Sets the geo_detect_hit_circle and the geo_detect_half_dist n, to the "
                       "given value.\n")},
     .answer = TieAnswer::kList,
     .call = [](TieCall& c) -> TieReply { return set_geo_detect(c); }},
    {.name = "DastResource::set_bias_base_model",
     .args = {tie_string("model"), tie_help(kSetBiasBase)},
     .call = NO_OBJ_CALL(TeraEval::set_bias_base_model(c.s("model")))},
    {.name = "DastResource::get_bias_base_model",
     .args = {tie_help("This routine returns a string containing the name of the active "
                       "bias_base_model.\n")},
     .answer = TieAnswer::kString,
     .call = [](TieCall&) -> TieReply {
       return TeraEval::get_model_name(TeraEval::get_bias_base_model());
     }},
    {.name = "DastResource::set_length_bias",
     .args = {tie_int("value"), tie_int_in("from", INT32_MIN, 256), tie_int("to", kOptional, -1),
              tie_help("Sets the length_bias to the given value, in the range from \"from\" to "
                       "\"to\"")},
     .call = NO_OBJ_CALL(TeraEval::set_length_bias(c.i("from"), c.i("to"), c.i("value")))},
    // A bias may be negative: it is answered as a value. A negative length has no bias.
    {.name = "DastResource::get_length_bias",
     .args = {tie_int("length"), tie_help("This routine returns the bias at given length.\n")},
     .call = NO_OBJ_CALL(TeraEval::get_length_bias(c.i("length"))),
     .error_switch = false,
     .check =
         [](TieCall& c) {
           if (c.i("length") < 0)
             tie_refuse(c, "length", "A negative length has no bias:", "length");
         }},
    {.name = "DastResource::set_ref_date",
     .args = {tie_string("date"), tie_help(kSetRefDate)},
     .call = NO_OBJ_CALL(DimeDateMethod::set_ref_date(c.s("date"), nullptr))},
    {.name = "DastResource::set_logic_plus_weight",
     .args = {tie_int("weight"), tie_help(kSetPlusWeight)},
     .call = NO_OBJ_CALL(DareLogicConfig::set_plus_weight(c.i("weight")))},
    {.name = "DastResource::set_var_model",
     .args = {tie_string("model"), tie_help(kSetVarModel)},
     .call = NO_OBJ_CALL(TeraEval::set_var_model(c.s("model")))},
    {.name = "DastResource::get_var_model",
     .args = {tie_help("Returns the name of internal model used by the VAR model.")},
     .answer = TieAnswer::kString,
     .call = [](TieCall&) -> TieReply { return TeraEval::get_var_model(); }},
    {.name = "DastResource::default_model",
     .args = {tie_string("algorithm"),
              tie_help("This routine sets the model to the default model according to the given "
                       "algorithm.\n")},
     .answer = TieAnswer::kString,
     .call = NO_OBJ_CALL(default_model(c.s("algorithm")))},
    // The kernel refuses an id outside its 64 entries with -1, as a bad percentage.
    {.name = "DastResource::set_field_pessimism",
     .args = {tie_int("base_id"), tie_int("percentage"), tie_help(kSetPessimism)},
     .call = NO_OBJ_CALL(DareField::set_field_pessimism(c.i("base_id"), c.i("percentage")))},
    {.name = "DastResource::set_default_biggest_group",
     .args = {tie_int("value"), tie_help(kSetBiggestGroup)},
     .call = [](TieCall& c) -> TieReply {
       AceTracer::set("BIGGEST_GROUP", c.i("value"));
       return c.i("value");
     }},

    // ---- free edit-detect setters: 0, or -1 for a level outside 0..9 or a refused value
    {.name = "set_edit_detect_algorithm",
     .args = {N_ARG, tie_string("mode"), tie_string("model", kOptional, nullptr),
              tie_help(kSetEditDetectAlgorithm)},
     .call = NO_OBJ_CALL(set_edit_detect_algorithm(c.i("n"), c.s("mode"), c.s("model")))},
    {.name = "set_edit_detect_min",
     .args = {N_ARG, tie_int("value"), tie_help("Sets the min value of candidates." LEVELS_TEXT)},
     .call = NO_OBJ_CALL(set_edit_detect_min(c.i("n"), c.i("value")))},
    {.name = "set_edit_detect_dist",
     .args = {N_ARG, tie_int("value"), tie_help("Sets the max edit distance." LEVELS_TEXT)},
     .call = NO_OBJ_CALL(set_edit_detect_dist(c.i("n"), c.i("value")))},
    {.name = "set_edit_detect_cands",
     .args = {N_ARG, tie_int("value"), tie_help("Sets the number of candidates." LEVELS_TEXT)},
     .call = NO_OBJ_CALL(set_edit_detect_cands(c.i("n"), c.i("value")))},
    {.name = "set_edit_detect_option_phonetics",
     .args = {N_ARG, tie_int("value"), tie_help("Sets the phonetics." LEVELS_TEXT)},
     .call = NO_OBJ_CALL(set_edit_detect_option_phonetics(c.i("n"), c.i("value")))},
    {.name = "set_edit_detect_option_transpose",
     .args = {N_ARG, tie_int("value"), tie_help("Sets the edit detection transpose." LEVELS_TEXT)},
     .call = NO_OBJ_CALL(set_edit_detect_option_transpose(c.i("n"), c.i("value")))},

    // ---- DastParallelResource
    {.name = "DastParallelResource",
     .args = {tie_help("Private constructor for DastParallelResource cannot be called")},
     .answer = TieAnswer::kHandle,
     .call = [](TieCall&) -> TieReply { return static_cast<const void*>(nullptr); },
     .answer_type = tie_type_name<DastParallelResource*>(),
     .timer = "DastParallelResource_new"},
    {.name = "~DastParallelResource",
     .args = {tie_obj<DastParallelResource>("object", kRequired, TieHandle::kOwnedOnly)},
     .answer = TieAnswer::kEmpty,
     .call = [](TieCall& c) -> TieReply {
       tie_erase(c.obj<DastParallelResource>("object"));
       return TieReply::none();
     }},
    tie_ident_row<DastParallelResource>("DastParallelResource::ident"),
    {.name = "DastParallelResource::set_build_worker_threads",
     .args = {tie_int("num"), tie_help("Set the number of worker threads for the base build.")},
     .call = NO_OBJ_CALL(DastParallelResource::set_build_worker_threads(c.i("num")))},
    {.name = "DastParallelResource::get_build_worker_threads",
     .args = {tie_help("Get the current number of worker threads during the base build")},
     .call = [](TieCall&) -> TieReply { return DastParallelResource::get_build_worker_threads(); }},
    {.name = "DastParallelResource::set_multifield_collect_parts",
     .args = {tie_int("num"),
              tie_help("Sets the number of parallel parts for interval collection.")},
     .call = NO_OBJ_CALL(DastParallelResource::set_multifield_collect_parts(c.i("num")))},
    {.name = "DastParallelResource::get_multifield_collect_parts",
     .args = {tie_help("Get the current number of parallel parts for interval collection")},
     .call = [](TieCall&) -> TieReply {
       return DastParallelResource::get_multifield_collect_parts();
     }},
    {.name = "DastParallelResource::set_multifield_eval_parts",
     .args = {tie_int("num"),
              tie_help("Sets the number of parallel parts for the multifield evaluation.")},
     .call = NO_OBJ_CALL(DastParallelResource::set_multifield_eval_parts(c.i("num")))},
    {.name = "DastParallelResource::get_multifield_eval_parts",
     .args = {tie_help("Get the current number of parallel parts during multifield evaluation")},
     .call = [](TieCall&) -> TieReply {
       return DastParallelResource::get_multifield_eval_parts();
     }},
    {.name = "DastParallelResource::set_flexform_collect_parts",
     .args = {tie_int("num"),
              tie_help("Sets the number of parallel parts for the FlexForm interval collection")},
     .call = NO_OBJ_CALL(DastParallelResource::set_flexform_collect_parts(c.i("num")))},
    {.name = "DastParallelResource::get_flexform_collect_parts",
     .args = {tie_help("Get the number of parallel parts for the FlexForm interval collection")},
     .call = [](TieCall&) -> TieReply {
       return DastParallelResource::get_flexform_collect_parts();
     }},
    {.name = "DastParallelResource::set_flexform_eval_parts",
     .args = {tie_int("num"),
              tie_help("Sets the number of parallel parts for the FlexForm evaluation.")},
     .call = NO_OBJ_CALL(DastParallelResource::set_flexform_eval_parts(c.i("num")))},
    {.name = "DastParallelResource::get_flexform_eval_parts",
     .args = {tie_help("Get the current number of parallel parts during FlexForm evaluation")},
     .call = [](TieCall&) -> TieReply { return DastParallelResource::get_flexform_eval_parts(); }},
    // The two switches store any integer; a negative one is stored, and the setter reports it.
    {.name = "DastParallelResource::set_single_field_parallel",
     .args = {tie_int("state"),
              tie_help("Activate/deactivate the parallel execution of single field queries")},
     .call = NO_OBJ_CALL(DastParallelResource::set_single_field_parallel(c.i("state")))},
    {.name = "DastParallelResource::get_single_field_parallel",
     .args = {tie_help("Tells whether the parallel exeuction of single field queries is "
                       "currently active")},
     .call = [](TieCall&) -> TieReply { return DastParallelResource::get_single_field_parallel(); },
     .error_switch = false},
    {.name = "DastParallelResource::set_flex_region_parallel",
     .args = {tie_int("state"), tie_help(kSetFlexRegion)},
     .call = NO_OBJ_CALL(DastParallelResource::set_flex_region_parallel(c.i("state")))},
    {.name = "DastParallelResource::get_flex_region_parallel",
     .args = {tie_help("Tells whether the parallel evaluation of FED regions is currently active")},
     .call = [](TieCall&) -> TieReply { return DastParallelResource::get_flex_region_parallel(); },
     .error_switch = false},
};
TIE_ROWS(tie_base_module, kResourceRows);

// ---- the template instances of the per-level custom recall options
#define CUSTOM(name, options) \
  TIE_INSTANCE(tie_base_module, name, tie_template(&set_custom<options>), &set_custom<options>)
CUSTOM("DastResource::set_date_custom", DimeDateRecallOptions);
CUSTOM("DastResource::set_vote_custom", DimeVoteRecallOptions);
CUSTOM("DastResource::set_switch_custom", DimeSwitchRecallOptions);
CUSTOM("DastResource::set_prune_custom", DimePruneRecallOptions);
CUSTOM("DastResource::set_double_custom", DimeDoubleRecallOptions);
CUSTOM("DastResource::set_flags_custom", DimeFlagsRecallOptions);
CUSTOM("DastResource::set_premise_custom", DimePremiseRecallOptions);

}  // namespace

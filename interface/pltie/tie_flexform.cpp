// The module `tie_flexform`: free-form configurations with their evaluation settings and their
// output and input fields, as rows of thin commands over the kernel (tie_table.h). The kernel
// reads its field lists by position unchecked, so every position command finds its field here
// first; the flag commands share the one flags word.

#include "interface/pltie/tie_flexform.h"

#include "interface/pltie/tie_table.h"
#include "kernel/dare/model/dare_block_reader.h"
#include "kernel/dare/model/dare_flex_config.h"
#include "kernel/dast/frame/dast_options.h"
#include "kernel/tera/score/tera_eval.h"
#include "support/tie/tie_module.h"
#include "support/tie/tie_registry.h"

TIE_MODULE(tie_flexform_module, tie_flexform);

namespace {

constexpr int kRequired = TieHandle::kRequired;
constexpr const char* kNoText = nullptr;

DareFlexConfig* flex(TieCall& c) {
  return c.obj<DareFlexConfig>("obj");
}

// The output or input field at the position that value `k` holds; null outside the list.
DareFlexConfig::OutputConfig* output_at(TieCall& c, TieName k) {
  DareFlexConfig* f = flex(c);
  const int i = c.i(k);
  return i >= 0 && i < f->numOutputs ? &f->outputFields[i] : nullptr;
}
DareFlexConfig::InputConfig* input_at(TieCall& c, TieName k) {
  DareFlexConfig* f = flex(c);
  const int i = c.i(k);
  return i >= 0 && i < f->numInputs ? &f->inputFields[i] : nullptr;
}

// The plain settings: read as they stand, stored unchecked and answered.
template <int DareFlexConfig::*M>
TieReply read(TieCall& c) {
  return flex(c)->*M;
}
template <int DareFlexConfig::*M>
TieReply store(TieCall& c) {
  flex(c)->*M = c.i("value");
  return c.i("value");
}

// Sets or clears one bit of the flags word; the whole word after the change.
int set_flag(DareFlexConfig* f, int flag, bool on) {
  f->flags = on ? (f->flags | flag) : (f->flags & ~flag);
  return f->flags;
}

// Output weights share the fixed form's range (the evaluation packs them into 16 bits): the
// position setter refuses what the name setter refuses, with the same warning.
int set_weight_at(DareFlexConfig::OutputConfig* out, int weight) {
  if (!out) return -1;
  if (DareBlockReader::check_weight(weight, out->name, nullptr) < 0) return -1;
  out->weight = weight;
  return weight;
}

#define FLEX_OBJ tie_obj<DareFlexConfig>("obj")

const TieRow kRows[] = {
    {.name = "DareFlexConfig",
     .args = {tie_help("Constructor for FlexForm config object")},
     .answer = TieAnswer::kHandle,
     .call = [](TieCall&) -> TieReply { return new DareFlexConfig(190, 65, 2500, -1); },
     .answer_type = tie_type_name<DareFlexConfig*>(),
     .timer = "DareFlexConfig_new"},
    {.name = "DareFlexConfig::ident",
     .args = {tie_obj<DareFlexConfig>("ident")},
     .answer = TieAnswer::kHandle,
     .call = [](TieCall& c) -> TieReply { return c.obj<DareFlexConfig>("ident"); },
     .answer_type = tie_type_name<DareFlexConfig*>()},
    // The free-form part of a combination or a session is refused: it is its owner's.
    {.name = "~DareFlexConfig",
     .args = {tie_obj<DareFlexConfig>("object", kRequired, TieHandle::kOwnedOnly)},
     .answer = TieAnswer::kEmpty,
     .call = [](TieCall& c) -> TieReply {
       tie_erase(c.obj<DareFlexConfig>("object"));
       delete c.obj<DareFlexConfig>("object");
       return TieReply::none();
     }},

    // ---- getters
    {.name = "DareFlexConfig::get_num_outputs",
     .args = {FLEX_OBJ, tie_help("Returns the number of FlexForm output fields.")},
     .call = read<&DareFlexConfig::numOutputs>},
    {.name = "DareFlexConfig::get_output_weight",
     .args = {FLEX_OBJ,
              tie_help("Returns the output weight of a FlexForm output field.\n"
                       "(index) Index of the output field"),
              tie_int("index")},
     .call = [](TieCall& c) -> TieReply {
       const auto* out = output_at(c, "index");
       return out ? out->weight : -1;
     }},
    {.name = "DareFlexConfig::get_output_name",
     .args = {FLEX_OBJ,
              tie_help("Returns the output name of a FlexForm output field.\n"
                       "(index) Index of the output field"),
              tie_int("index")},
     .answer = TieAnswer::kString,
     .call = [](TieCall& c) -> TieReply {
       const auto* out = output_at(c, "index");
       return out ? out->name : kNoText;
     }},
    {.name = "DareFlexConfig::get_output_additive",
     .args = {FLEX_OBJ,
              tie_help("Returns whether an output field accepts additive hits or not.\n"
                       "(index) Index of the output field"),
              tie_int("index")},
     .call = [](TieCall& c) -> TieReply {
       const auto* out = output_at(c, "index");
       return out ? (out->additive ? 1 : 0) : -1;
     }},
    {.name = "DareFlexConfig::get_relevance_level",
     .args = {FLEX_OBJ,
              tie_help("Returns the relevance level of a FlexForm output field.\n"
                       "Relavance will be returned as string,\n"
                       "one of OPTIONAL, MANDATORY, ABSOLUTE or FILTER.\n"
                       " (index) Index of the output field"),
              tie_int("index")},
     .answer = TieAnswer::kString,
     .call = [](TieCall& c) -> TieReply {
       return output_at(c, "index") ? flex(c)->get_relevance_string(c.i("index")) : kNoText;
     }},
    // The plain settings may be negative when a script stored them so: read as values.
    {.name = "DareFlexConfig::get_num_regions",
     .args = {FLEX_OBJ, tie_help("Returns the number of regions used in FED recall.")},
     .call = read<&DareFlexConfig::numRegions>,
     .error_switch = false},
    {.name = "DareFlexConfig::get_min_value",
     .args = {FLEX_OBJ, tie_help("Returns the minimum quality for FlexForm candidates.")},
     .call = read<&DareFlexConfig::minValue>,
     .error_switch = false},
    {.name = "DareFlexConfig::get_max_dist",
     .args = {FLEX_OBJ, tie_help("Returns the maximum distance for FlexForm candidates\n"
                                 "between best and worst candidates.")},
     .call = read<&DareFlexConfig::maxDist>,
     .error_switch = false},
    {.name = "DareFlexConfig::get_num_cands",
     .args = {FLEX_OBJ,
              tie_help("Returns the maximum number of suggestions for a single FlexForm recall")},
     .call = read<&DareFlexConfig::numCands>,
     .error_switch = false},
    {.name = "DareFlexConfig::get_eval_model_name",
     .args = {FLEX_OBJ,
              tie_help(
                  "Returns the name of the evaluation model used for the FlexForm evaluation")},
     .answer = TieAnswer::kString,
     .call = [](TieCall& c) -> TieReply { return TeraEval::get_model_name(flex(c)->evalModel); }},
    {.name = "DareFlexConfig::do_completion",
     .args = {FLEX_OBJ,
              tie_help("Returns whether free search is executed in completion mode or not")},
     .call = [](TieCall& c) -> TieReply {
       return (flex(c)->flags & DareFlexConfig::COMPLETION) ? 1 : 0;
     }},
    {.name = "DareFlexConfig::do_dedup",
     .args = {FLEX_OBJ, tie_help("Returns whether deduplication is set or not")},
     .call = [](TieCall& c) -> TieReply {
       return (flex(c)->flags & DareFlexConfig::USE_DUPLICATES) ? 0 : 1;
     }},
    // The bit in its place: 4, not 1.
    {.name = "DareFlexConfig::use_region_detect",
     .args = {FLEX_OBJ, tie_help("Returns whether region detection (FED) is enabled or not")},
     .call = [](TieCall& c) -> TieReply { return flex(c)->flags & DareFlexConfig::REGION_DETECT; }},
    {.name = "DareFlexConfig::get_pessimism",
     .args = {FLEX_OBJ, tie_help("Returns the pessimism value (frequent penalty)")},
     .call = read<&DareFlexConfig::pessimism>,
     .error_switch = false},
    {.name = "DareFlexConfig::get_extra_char_weight",
     .args = {FLEX_OBJ, tie_help("Returns the default weight of unmatched characters")},
     .call = read<&DareFlexConfig::extraWeight>,
     .error_switch = false},
    {.name = "DareFlexConfig::get_num_inputs",
     .args = {FLEX_OBJ, tie_help("Returns the number of default input fields")},
     .call = read<&DareFlexConfig::numInputs>},
    {.name = "DareFlexConfig::get_input_name",
     .args = {FLEX_OBJ,
              tie_help("Returns the name of a default input\n"
                       "(index) Index of the input field"),
              tie_int("index")},
     .answer = TieAnswer::kString,
     .call = [](TieCall& c) -> TieReply {
       const auto* in = input_at(c, "index");
       return in ? in->fieldName : kNoText;
     }},
    {.name = "DareFlexConfig::get_input_mode",
     .args = {FLEX_OBJ,
              tie_help("Returns the default mode configured on an input field as string\n"
                       "(index) Index of the input field"),
              tie_int("index")},
     .answer = TieAnswer::kString,
     .call = [](TieCall& c) -> TieReply {
       const auto* in = input_at(c, "index");
       return in ? DastOptions::get_call_string(in->defMode) : kNoText;
     }},
    {.name = "DareFlexConfig::get_input_string",
     .args =
         {FLEX_OBJ,
          tie_help(
              "Returns the default input string of an input field(index) Index of the input field"),
          tie_int("index")},
     .answer = TieAnswer::kString,
     .call = [](TieCall& c) -> TieReply {
       const auto* in = input_at(c, "index");
       return in ? in->defString : kNoText;
     }},

    // ---- setters
    {.name = "DareFlexConfig::set_output_weight_index",
     .args = {FLEX_OBJ,
              tie_help("Sets the output weight of an output field\n"
                       "(index) Index of the output field\n"
                       "(weight) The weight to be set"),
              tie_int("index"), tie_int("weight")},
     .call = [](TieCall& c) -> TieReply {
       return set_weight_at(output_at(c, "index"), c.i("weight"));
     }},
    {.name = "DareFlexConfig::set_output_weight",
     .args = {FLEX_OBJ,
              tie_help("Sets the output weight of an output field\n"
                       "(fieldname) Name of the output field\n"
                       "(weight) The weight to be set"),
              tie_string("fieldname"), tie_int("weight")},
     .call = [](TieCall& c) -> TieReply {
       return flex(c)->set_output_weight(c.s("fieldname"), c.i("weight"));
     }},
    {.name = "DareFlexConfig::set_output_additive_index",
     .args = {FLEX_OBJ,
              tie_help("Sets the additve flag for an output field\n"
                       "(index) Index of the output field\n"
                       "(value) Value to be set"),
              tie_int("index"), tie_int("value")},
     .call = [](TieCall& c) -> TieReply {
       auto* out = output_at(c, "index");
       if (!out) return -1;
       out->additive = c.i("value") != 0;
       return out->additive ? 1 : 0;
     }},
    {.name = "DareFlexConfig::set_output_additive",
     .args = {FLEX_OBJ,
              tie_help("Sets the additve flag for an output field\n"
                       "(fieldname) Name of the output field\n"
                       "(value)     Value to be set"),
              tie_string("fieldname"), tie_int("value")},
     .call = [](TieCall& c) -> TieReply {
       return flex(c)->set_output_additive(c.s("fieldname"), c.i("value") != 0);
     }},
    {.name = "DareFlexConfig::set_output_relevance_index",
     .args = {FLEX_OBJ,
              tie_help("Sets the relevance level of an output field\n"
                       "(index)     Index of the output field\n"
                       "(relevance) Value to be set"),
              tie_int("index"), tie_string("relevance")},
     .call = [](TieCall& c) -> TieReply {
       auto* out = output_at(c, "index");
       return out ? out->set_relevance(c.s("relevance"), nullptr) : -1;
     }},
    // An unknown level fails as in the position form: the relevance did not change.
    {.name = "DareFlexConfig::set_output_relevance",
     .args = {FLEX_OBJ,
              tie_help("Sets the relevance level of an output field\n"
                       "(fieldname) Name of the output field\n"
                       "(relevance) Value to be set"),
              tie_string("fieldname"), tie_string("relevance")},
     .call = [](TieCall& c) -> TieReply {
       return flex(c)->set_output_relevance(c.s("fieldname"), c.s("relevance"));
     }},
    {.name = "DareFlexConfig::set_num_regions",
     .args = {FLEX_OBJ,
              tie_help("Sets the number of regions in FED recall\n"
                       "(value) Number of regions to be used"),
              tie_int("value")},
     .call = store<&DareFlexConfig::numRegions>},
    {.name = "DareFlexConfig::set_min_value",
     .args = {FLEX_OBJ,
              tie_help("Sets the minimum value for candidates of the FlexForm\n"
                       "(value) The minimum value to be set"),
              tie_int("value")},
     .call = store<&DareFlexConfig::minValue>},
    {.name = "DareFlexConfig::set_max_dist",
     .args = {FLEX_OBJ,
              tie_help("Sets the maximum distance of best and worst candidate for the FlexForm\n"
                       "(value) The maximum distance to be set"),
              tie_int("value")},
     .call = store<&DareFlexConfig::maxDist>},
    {.name = "DareFlexConfig::set_num_cands",
     .args = {FLEX_OBJ,
              tie_help("Sets the maximum number of candidates for the FlexForm\n"
                       "(value) The maximum number of candidates to be set"),
              tie_int("value")},
     .call = store<&DareFlexConfig::numCands>},
    {.name = "DareFlexConfig::set_eval_model",
     .args = {FLEX_OBJ,
              tie_help("Sets the evaluation model for a FlexForm evaluation\n"
                       "(model) The model to be used for the FlexForm evaluation"),
              tie_string("model")},
     .call = [](TieCall& c) -> TieReply { return flex(c)->set_eval_model(c.s("model")); }},
    {.name = "DareFlexConfig::set_completion",
     .args = {FLEX_OBJ,
              tie_help("Sets the completion flag, for a FlexForm config object\n"
                       "(value) The flag true or false to be set"),
              tie_int("value")},
     .call = [](TieCall& c) -> TieReply {
       return set_flag(flex(c), DareFlexConfig::COMPLETION, c.i("value") != 0);
     }},
    // Deduplication is on while duplicates are not used.
    {.name = "DareFlexConfig::set_dedup",
     .args = {FLEX_OBJ,
              tie_help("Sets the deduplication flag, in a FlexForm config\n"
                       "(value) The flag true or false to be set for the deduplication"),
              tie_int("value")},
     .call = [](TieCall& c) -> TieReply {
       return set_flag(flex(c), DareFlexConfig::USE_DUPLICATES, c.i("value") == 0);
     }},
    {.name = "DareFlexConfig::set_region_detect",
     .args = {FLEX_OBJ,
              tie_help("Sets the flag, to enable or disable region detect (FED)\n"
                       "(value) The flag true or false to be set for the region detection"),
              tie_int("value")},
     .call = [](TieCall& c) -> TieReply {
       return set_flag(flex(c), DareFlexConfig::REGION_DETECT, c.i("value") != 0);
     }},
    {.name = "DareFlexConfig::set_pessimism",
     .args = {FLEX_OBJ,
              tie_help("Sets the pessimism value for FlexForm evaluation\n"
                       "(value) The value to be set as pessimism value"),
              tie_int("value")},
     .call = store<&DareFlexConfig::pessimism>},
    {.name = "DareFlexConfig::set_extra_weight",
     .args = {FLEX_OBJ,
              tie_help("Sets the extra weight for unmatched characters, that contribute to the "
                       "query length\n"
                       "(value) The extra weight to be set"),
              tie_int("value")},
     .call = store<&DareFlexConfig::extraWeight>},
    // A word that names no mode is refused with the names allowed: it would store no call.
    {.name = "DareFlexConfig::set_input_mode_index",
     .args = {FLEX_OBJ,
              tie_help("Sets the default mode for an input field\n"
                       "Default mode will be used for free search on this field\n"
                       "if no mode is explicitly specified\n"
                       "(index) The index of the input field\n"
                       "(mode) The default mode to be set, given as a string"),
              tie_int("index"), tie_choice("mode", kTieCallModes)},
     .call = [](TieCall& c) -> TieReply {
       if (!input_at(c, "index")) return -1;
       return flex(c)->set_input_mode(
           c.i("index"), static_cast<DastOptions::Call>(DastOptions::get_call_mode(c.s("mode"))));
     }},
    {.name = "DareFlexConfig::set_input_mode",
     .args = {FLEX_OBJ,
              tie_help("Sets the default mode for an input field\n"
                       "Default mode will be used for free search on this field\n"
                       "if no mode is explicitly specified\n"
                       "(fieldname) Name of the input field\n"
                       "(mode) The default mode to be set, given as a string"),
              tie_string("fieldname"), tie_choice("mode", kTieCallModes)},
     .call = [](TieCall& c) -> TieReply {
       return flex(c)->set_input_mode(
           c.s("fieldname"),
           static_cast<DastOptions::Call>(DastOptions::get_call_mode(c.s("mode"))));
     }},
    {.name = "DareFlexConfig::set_input_string_index",
     .args = {FLEX_OBJ,
              tie_help("Sets the default string on an input field\n"
                       "(index) The index of the input field\n"
                       "(value) The default input string to be set"),
              tie_int("index"), tie_string("value")},
     .call = [](TieCall& c) -> TieReply {
       return input_at(c, "index") ? flex(c)->set_input_string(c.i("index"), c.s("value")) : -1;
     }},
    {.name = "DareFlexConfig::set_input_string",
     .args = {FLEX_OBJ,
              tie_help("Sets the default string on an input field\n"
                       "(fieldname) Name of the input field\n"
                       "(value) The default input string to be set"),
              tie_string("fieldname"), tie_string("value")},
     .call = [](TieCall& c) -> TieReply {
       return flex(c)->set_input_string(c.s("fieldname"), c.s("value"));
     }},
};
TIE_ROWS(tie_flexform_module, kRows);

}  // namespace

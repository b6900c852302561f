// The module `tie_combination`: combinations of session fields with their weights, thresholds
// and logic, and the free-form part each carries, as rows of thin commands over the kernel
// (tie_table.h). The getters of the fixed-form part fail on a free-form combination, whose
// fields and logic are not the ones in use.

#include "interface/pltie/tie_combination.h"

#include <tcl.h>

#include "interface/pltie/tie_flexform.h"
#include "interface/pltie/tie_table.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/dare/model/dare_combination.h"
#include "kernel/dare/model/dare_flex_config.h"
#include "support/tie/tie_convert.h"
#include "support/tie/tie_module.h"
#include "support/tie/tie_registry.h"

TIE_MODULE(tie_combination_module, tie_combination);

namespace {

constexpr int kOptional = TieHandle::kOptional;
constexpr int kRequired = TieHandle::kRequired;
constexpr const char* kNoText = nullptr;

DastCombination* combination(TieCall& c) {
  return c.obj<DastCombination>("obj");
}

// The fixed-form part while it is the one in use; null for a free-form combination.
const DareFixedConfig* fixed_part(TieCall& c) {
  const DastCombination* k = combination(c);
  return k->type == DastCombination::FLEX_FORM ? nullptr : &k->fixedConfig;
}

// The fixed-form field at the position that value `k` holds; null outside the list or for a
// free-form combination.
const DareFixedConfig::InputField* field_at(TieCall& c, TieName k) {
  const DareFixedConfig* fixed = fixed_part(c);
  const int i = c.i(k);
  return fixed && i >= 0 && i < fixed->num_fields() ? &fixed->inputFields[i] : nullptr;
}

// The weight list of value `k` as the kernel takes it: the count, and the array in the call's
// pool (null for an empty list). The row's check has refused what does not convert.
int weights_of(TieCall& c, TieName k, int** weights) {
  return list2intarray(nullptr, c.tcl(k), weights, &c.h.pool);
}

// A word that is no list would read as no weights, and `set` would then clear the fields: it
// is refused, as is a list with an element that is no integer.
void check_weights(TieCall& c, TieName k) {
  int n = 0;
  Tcl_Obj** elements = nullptr;
  int* weights = nullptr;
  if (Tcl_ListObjGetElements(nullptr, c.tcl(k), &n, &elements) != TCL_OK)
    tie_refuse(c, k, "Not a Tcl list:", "weights");
  else if (weights_of(c, k, &weights) < 0)
    tie_refuse(c, k, "Not a list of integers:", "weights");
}

#define COMBI_OBJ tie_obj<DastCombination>("obj")

const TieRow kRows[] = {
    // The kernel takes weights in 0..255 only: another weight is its exception.
    {.name = "DastCombination",
     .args = {tie_help("Constructs a combination object.\n"
                       "(idx)     integer uniquely identifying this combination\n"
                       "(weights) list of session field weights\n"
                       "(min)     whole-record minimum score threshold for suggestions\n"
                       "(maxDist) whole-record maximum distance-to-best threshold\n"
                       "(numSugg) maximum number of suggestions\n"
                       "(collect) whole-record minimum score threshold for collection\n"),
              tie_int("idx"), tie_tcl("weights"), tie_int("min", kOptional, 190),
              tie_int("maxDist", kOptional, 50), tie_int("numSugg", kOptional, 100),
              tie_int("collect", kOptional, -1)},
     .answer = TieAnswer::kHandle,
     .call = [](TieCall& c) -> TieReply {
       int* weights = nullptr;
       const int n = weights_of(c, "weights", &weights);
       // No context field.
       return new DastCombination(c.i("idx"), n, weights, c.i("min"), c.i("maxDist"),
                                  c.i("numSugg"), c.i("collect"), -1);
     },
     .answer_type = tie_type_name<DastCombination*>(),
     .timer = "DastCombination_new",
     .check = [](TieCall& c) { check_weights(c, "weights"); }},
    {.name = "DastCombination::ident",
     .args = {tie_obj<DastCombination>("ident")},
     .answer = TieAnswer::kHandle,
     .call = [](TieCall& c) -> TieReply { return c.obj<DastCombination>("ident"); },
     .answer_type = tie_type_name<DastCombination*>()},
    // A session's combination is refused: it is the session's. The handle of the free-form
    // part goes with the combination's.
    {.name = "~DastCombination",
     .args = {tie_obj<DastCombination>("object", kRequired, TieHandle::kOwnedOnly)},
     .answer = TieAnswer::kEmpty,
     .call = [](TieCall& c) -> TieReply {
       tie_erase(c.obj<DastCombination>("object"));
       delete c.obj<DastCombination>("object");
       return TieReply::none();
     }},
    {.name = "DastCombination::set",
     .args = {COMBI_OBJ,
              tie_help("Sets the combination settings. Returns 0 if successful.\n"
                       "(idx)     integer uniquely identifying this combination\n"
                       "(weights) list of session field weights\n"
                       "(min)     whole-record minimum score threshold for suggestions\n"
                       "(maxDist) whole-record maximum distance-to-best threshold\n"
                       "(numSugg) maximum number of suggestions\n"
                       "(collect) whole-record minimum score threshold for collection\n"),
              tie_int("idx"), tie_tcl("weights"), tie_int("min", kOptional, 190),
              tie_int("maxDist", kOptional, 50), tie_int("numSugg", kOptional, 100),
              tie_int("collect", kOptional, -1)},
     .call = [](TieCall& c) -> TieReply {
       int* weights = nullptr;
       const int n = weights_of(c, "weights", &weights);
       return combination(c)->set(c.i("idx"), n, weights, c.i("min"), c.i("maxDist"),
                                  c.i("numSugg"), c.i("collect"));
     },
     .check = [](TieCall& c) { check_weights(c, "weights"); }},
    {.name = "DastCombination::get_name",
     .args = {COMBI_OBJ, tie_help("Gets the name of the combination.")},
     .answer = TieAnswer::kString,
     .call = [](TieCall& c) -> TieReply { return combination(c)->name; }},
    // Ids, the collection threshold (-1 by default) and the thresholds are values of any sign:
    // read as integers, not as failures.
    {.name = "DastCombination::get_id",
     .args = {COMBI_OBJ, tie_help("Gets the integer uniquely identifying this combination.")},
     .call = [](TieCall& c) -> TieReply { return combination(c)->index; },
     .error_switch = false},
    {.name = "DastCombination::get_sum_weights",
     .args = {COMBI_OBJ, tie_help("Gets the sum of the field weights.")},
     .call = [](TieCall& c) -> TieReply {
       const DareFixedConfig* fixed = fixed_part(c);
       return fixed ? fixed->totalWeight : -1;
     }},
    {.name = "DastCombination::get_collect_thresh",
     .args = {COMBI_OBJ, tie_help("Gets the whole-record minimum score threshold for collection.")},
     .call = [](TieCall& c) -> TieReply { return combination(c)->collectThreshold; },
     .error_switch = false},
    {.name = "DastCombination::get_min_quality",
     .args = {COMBI_OBJ,
              tie_help("Gets the whole-record minimum score threshold for suggestions.")},
     .call = [](TieCall& c) -> TieReply { return combination(c)->get_min_conf(); },
     .error_switch = false},
    {.name = "DastCombination::get_max_distance",
     .args = {COMBI_OBJ, tie_help("Gets the whole-record maximum distance-to-best threshold.")},
     .call = [](TieCall& c) -> TieReply { return combination(c)->get_max_dist(); },
     .error_switch = false},
    {.name = "DastCombination::get_num_suggs",
     .args = {COMBI_OBJ, tie_help("Gets the maximum number of suggestions to generate.")},
     .call = [](TieCall& c) -> TieReply { return combination(c)->get_num_suggs(); },
     .error_switch = false},
    {.name = "DastCombination::get_num_fields",
     .args = {COMBI_OBJ, tie_help("Gets the number of fields affected by the combination.")},
     .call = [](TieCall& c) -> TieReply {
       const DareFixedConfig* fixed = fixed_part(c);
       return fixed ? fixed->num_fields() : -1;
     }},
    {.name = "DastCombination::get_field_name",
     .args = {COMBI_OBJ,
              tie_help("Gets the session field name for individual fields.\n"
                       "(n)    the session field id"),
              tie_int("n")},
     .answer = TieAnswer::kString,
     .call = [](TieCall& c) -> TieReply {
       const auto* field = field_at(c, "n");
       return field ? field->name : kNoText;
     }},
    {.name = "DastCombination::get_field_weight",
     .args = {COMBI_OBJ,
              tie_help("Gets the session field weight for individual fields.\n"
                       "(n)    the session field id"),
              tie_int("n")},
     .call = [](TieCall& c) -> TieReply {
       const auto* field = field_at(c, "n");
       return field ? field->weight : -1;
     }},
    {.name = "DastCombination::get_logic",
     .args = {COMBI_OBJ, tie_help("Gets the logic string.")},
     .answer = TieAnswer::kString,
     .call = [](TieCall& c) -> TieReply {
       const DareFixedConfig* fixed = fixed_part(c);
       return fixed ? fixed->logicString : kNoText;
     }},
    // The target keeps its id and parses the source's logic again.
    {.name = "DastCombination::copy",
     .args = {COMBI_OBJ,
              tie_help("Copies the combination settings. Returns 0 if successful.\n"
                       "(other)   combination to get the settings from"),
              tie_obj<DastCombination>("other")},
     .call = [](TieCall& c) -> TieReply {
       return combination(c)->copy(c.obj<DastCombination>("other"), AceReporter::use_default());
     }},
    {.name = "DastCombination::set_collect_thresh",
     .args = {COMBI_OBJ, tie_help("Sets the whole-record minimum score threshold for collection."),
              tie_int("value")},
     .call = [](TieCall& c) -> TieReply {
       combination(c)->collectThreshold = c.i("value");
       return c.i("value");
     }},
    {.name = "DastCombination::set_field_weight",
     .args = {COMBI_OBJ,
              tie_help("Sets the session field weight for individual fields.\n"
                       "(n)       the session field id\n"
                       "(value)   the session field weight (0-255)"),
              tie_int("n"), tie_int("value")},
     .call = [](TieCall& c) -> TieReply {
       return combination(c)->set_field_weight(c.i("n"), c.i("value"));
     }},
    {.name = "DastCombination::set_field_name",
     .args = {COMBI_OBJ,
              tie_help("Sets the session field name for individual fields.\n"
                       "(n)       the session field id\n"
                       "(name)    the session field name"),
              tie_int("n"), tie_string("name")},
     .call = [](TieCall& c) -> TieReply {
       return combination(c)->set_field_name(c.i("n"), c.s("name"));
     }},
    {.name = "DastCombination::set_logic",
     .args = {COMBI_OBJ,
              tie_help("Sets the logic that is used within this combination.\n"
                       "The boolean logic is represented by a string which contains all\n"
                       "field names combined with the boolean operators '&', '|' or ':'.\n"
                       "Each logic group must be grouped by brackets '('/')', also the top level\n"
                       "group must have these brackets. The top level group must be AND '&'!\n"
                       "For example:\n"
                       "(field_a&(field_b|field_c)&(field_d:field_e))\n"
                       "Returns 0 if successful.\n"
                       "(logic_string) New boolean logic for the session"),
              tie_string("logic")},
     .call = [](TieCall& c) -> TieReply {
       return combination(c)->set_logic(c.s("logic"), AceReporter::use_default());
     }},
    // The three thresholds go to both parts.
    {.name = "DastCombination::set_max_distance",
     .args = {COMBI_OBJ, tie_help("Sets the whole-record maximum distance-to-best threshold."),
              tie_int("value")},
     .call = [](TieCall& c) -> TieReply { return combination(c)->set_max_dist(c.i("value")); }},
    {.name = "DastCombination::set_min_quality",
     .args = {COMBI_OBJ, tie_help("Sets the whole-record minimum score threshold for suggestions."),
              tie_int("value")},
     .call = [](TieCall& c) -> TieReply { return combination(c)->set_min_conf(c.i("value")); }},
    {.name = "DastCombination::set_num_suggs",
     .args = {COMBI_OBJ, tie_help("Sets the maximum number of suggestions to generate."),
              tie_int("value")},
     .call = [](TieCall& c) -> TieReply { return combination(c)->set_num_suggs(c.i("value")); }},
    // The part inside the combination, of either type: borrowed from the combination's handle.
    {.name = "DastCombination::get_flex_config",
     .args = {COMBI_OBJ, tie_help("Returns the FlexForm config object.")},
     .answer = TieAnswer::kBorrowed,
     .call = [](TieCall& c) -> TieReply {
       return TieReply(&combination(c)->flexConfig, combination(c));
     },
     .answer_type = tie_type_name<DareFlexConfig*>()},
};
TIE_ROWS(tie_combination_module, kRows);

}  // namespace

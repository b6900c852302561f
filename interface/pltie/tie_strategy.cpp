// The strategy commands of the module `tie_base`: PRUNE, SUPPORT, SWITCH and VOTE strategies
// built over methods the script holds, each answered as a new method handle (a strategy can go
// wherever a method goes, also into another strategy).
//
// A strategy takes over the methods it is given, also when its constructor throws (it deletes
// them then): their handles are erased before the constructor runs, so no handle outlives its
// method. A method may stand in one strategy once, and only a method the script owns goes in.
// The switch and vote strategies need exactly `num_methods` methods (at least one, at most the
// strategy's limit); further method words are read, checked and left to the script.

#include <tcl.h>

#include <string>
#include <vector>

#include "interface/pltie/tie_base.h"
#include "interface/pltie/tie_table.h"
#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_error.h"
#include "kernel/dime/strategy/dime_prune_strategy.h"
#include "kernel/dime/strategy/dime_support_strategy.h"
#include "kernel/dime/strategy/dime_switch_strategy.h"
#include "kernel/dime/strategy/dime_vote_strategy.h"
#include "kernel/tera/text/tera_map.h"
#include "kernel/tera/text/tera_transform.h"
#include "support/tie/tie_define.h"
#include "support/tie/tie_module.h"
#include "support/tie/tie_registry.h"

namespace {

constexpr int kOpt = TieHandle::kOptionValue;
constexpr int kRequired = TieHandle::kRequired;
constexpr int kOptional = TieHandle::kOptional;
constexpr unsigned kOwned = TieHandle::kOwnedOnly;

// ---- help texts

constexpr const char* kPrune =
    "Configures a filter strategy over one field.\nThis strategy uses the given filter-method for "
    "the primary lookup.\nBut uses the evaluation-method for getting the qualities of the single "
    "candidates.\nQualities from filter-method will be completely lost.\n(storage)           "
    "Enables storage of original strings for reevaluation and display\n(filter)            Method "
    "used for primary lookup\n(evaluation)        Method used for evaluating the "
    "candidates\n(filter_transform)  Transformation to use for the primary method\n";
constexpr const char* kSupport =
    "Configures a transformation strategy on one field.\nThis strategy build the primary method "
    "and multiple sub-indices\nfor the transformations. On recall it will combine them to one "
    "result\nin the same way as phonetics are calculated.\nAllowed combinations are: MAXIMUM, "
    "MEAN, CASCADE, PLUS\n";
constexpr const char* kSwitch =
    "Configures a combination of many methods over one field.\nThis strategy classifies each "
    "string from data by the classification file and\nputs it into one of the given sub methods. "
    "Classification is handled by the\nthresholds given. This method will behave like a normal "
    "method to it's user\nbut internally it uses many sub methods for recall.\n(use_bias)         "
    "       Use category-values also as bias\n(classification_file)     File with mappings from "
    "string to classification value\n(classification_function) Name of a function which maps "
    "from string to\n                          classification value\n(transformation_list)     "
    "Optional transformations for sub methods, empty string\n                          for none "
    "on a method\n(num_methods)             The number of sub-methods to use\n(threshold_list)   "
    "       List with thresholds to classify strings\n(mapping_config)          Config string "
    "defining the mapping for creating patterns\n(pattern_aliases)         Alias file for the "
    "pattern index\n(first_method)            First method to use\n(methods)                 Each "
    "argument can be one more method to use until\n                          num_methods is "
    "reached";
constexpr const char* kVote =
    "This method combines many methods into one. All entries are placed\nwithin all sub-methods. "
    "Each sub-method can be equipped with a\noptional transformation. Also each sub-method can "
    "optionally be biased and/or given\na penalty. On recall, this method will query all "
    "sub-methods and build the maximum\nover all.\n(transformation_list) The transformations for "
    "the single methods. Empty string\n                      for none\n(num_methods)         "
    "Number of methods to combine and length of the following\n                      "
    "arrays\n(first_method)        First method to use\n(methods)             Each argument can "
    "be one more method to use until num_methods\n                      is reached";

// The length of a Tcl list, -1 for a word that is no list (0 for none).
int list_length(Tcl_Obj* list) {
  int n = 0;
  if (list && Tcl_ListObjLength(nullptr, list, &n) != TCL_OK) return -1;
  return n;
}

// ---- PRUNE and SUPPORT

void check_prune(TieCall& c) {
  if (c.obj<DastBaseMethod>("filter") == c.obj<DastBaseMethod>("evaluation"))
    tie_refuse(c, "evaluation", "The filter method again as", "evaluation");
}

DastBaseMethod* prune_strategy(TieCall& c) {
  DastBaseMethod* filter = c.obj<DastBaseMethod>("filter");
  DastBaseMethod* evaluation = c.obj<DastBaseMethod>("evaluation");
  tie_erase(filter);
  tie_erase(evaluation);
  return new DimePruneStrategy(filter, evaluation, c.flags ? 1 : 0, c.s("-filter_transform"));
}

// The count is the list's length (not `num_methods`); the strategy judges the names.
DastBaseMethod* support_strategy(TieCall& c) {
  const char** names = nullptr;
  int count = 0;
  Tcl_Obj* transforms = c.tcl("-transformation_list");
  if (c.i("num_methods") > 0 && transforms) count = c.h.strings_from_list(transforms, &names);
  DastBaseMethod* primary = c.obj<DastBaseMethod>("method");
  tie_erase(primary);
  return new DimeSupportStrategy(primary, count, names);
}

const TieRow kStrategyRows[] = {
    {.name = "get_prune_strategy",
     .args = {tie_help(kPrune), tie_flag("-storage", 0),
              tie_string("-filter_transform", kOpt, nullptr), tie_int("num_methods"),
              tie_obj<DastBaseMethod>("filter", kRequired, kOwned),
              tie_obj<DastBaseMethod>("evaluation", kRequired, kOwned)},
     .answer = TieAnswer::kHandle,
     .call = [](TieCall& c) -> TieReply { return prune_strategy(c); },
     .answer_type = tie_type_name<DastBaseMethod*>(),
     .timer = "get_prune_strategy",
     .check = check_prune},
    {.name = "get_support_strategy",
     .args = {tie_help(kSupport), tie_tcl("-transformation_list", kOpt), tie_int("num_methods"),
              tie_obj<DastBaseMethod>("method", kRequired, kOwned)},
     .answer = TieAnswer::kHandle,
     .call = [](TieCall& c) -> TieReply { return support_strategy(c); },
     .answer_type = tie_type_name<DastBaseMethod*>(),
     .timer = "get_support_strategy",
     .check =
         [](TieCall& c) {
           if (list_length(c.tcl("-transformation_list")) < 0)
             tie_refuse(c, "-transformation_list", "Not a Tcl list:", "-transformation_list");
         }},
};
TIE_ROWS(tie_base_module, kStrategyRows);

// ---- SWITCH and VOTE: a method list of its own length

// After `first`: every further method word, with the options that stand before each.
std::vector<DastBaseMethod*> read_methods(TieHandle& h, DastBaseMethod* first) {
  std::vector<DastBaseMethod*> methods = {first};
  if (h.mode != TieHandle::kNormal) {
    h.handle_arg<DastBaseMethod>("method", kOptional, nullptr, kOwned);
    return methods;
  }
  while (!h.error) {
    h.eval();
    const int at = h.position;
    if (at >= h.objc) break;
    DastBaseMethod* m = h.handle_arg<DastBaseMethod>("method", kOptional, nullptr, kOwned);
    if (!m || h.position == at) break;
    methods.push_back(m);
  }
  return methods;
}

// The argument errors of a method list: a count outside 1..`most`, fewer methods than the
// count, one method twice in the slots. True when refused.
bool refuse_methods(TieHandle& h, int n, const std::vector<DastBaseMethod*>& methods, int most,
                    const char* range) {
  if (h.mode != TieHandle::kNormal || h.error) return false;
  if (n < 1 || n > most) {
    h.error_cond("num_methods", range);
    return true;
  }
  if (static_cast<int>(methods.size()) < n) {
    h.error_cond("method", "Fewer methods than num_methods, missing");
    return true;
  }
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < i; ++j)
      if (methods[i] == methods[j]) {
        h.error_cond("method", "The same method twice in the slots of");
        return true;
      }
  return false;
}

bool refuse_non_list(TieHandle& h, Tcl_Obj* list, const char* name) {
  if (h.mode != TieHandle::kNormal || h.error || list_length(list) >= 0) return false;
  h.error_cond(name, "Not a Tcl list:");
  return true;
}

// A name the kernel makes no transform of (`option`'s value, or an element of its list of `n`
// names) is an argument error with the kernel's reason, the names allowed: a misspelt name
// would leave its method without a transform, unseen. True when refused.
bool refuse_unknown_transform(TieHandle& h, const char* name, const char* option) {
  if (h.mode != TieHandle::kNormal || h.error || !name || !*name) return false;
  ace_clear_failure();
  if (TeraTransform::factory_owned(name)) return false;
  const std::string reason = *ace_failure_reason() ? ace_failure_reason() : "No such transform";
  h.error_cond(option, h.pool.attach((reason + "; in").c_str()));
  return true;
}
bool refuse_unknown_transforms(TieHandle& h, Tcl_Obj* list, int n, const char* option) {
  int count = 0;
  Tcl_Obj** items = nullptr;
  if (!list || Tcl_ListObjGetElements(nullptr, list, &count, &items) != TCL_OK || count != n)
    return false;
  for (int i = 0; i < count; ++i)
    if (refuse_unknown_transform(h, Tcl_GetString(items[i]), option)) return true;
  return false;
}

// One transform per slot from a list of exactly `n` names (the default encoding; an empty name
// leaves its slot without one, an unknown one was refused); null for a list of another
// length.
TeraTransform** transforms_of(Tcl_Obj* list, int n, AceAttach* pool) {
  int count = 0;
  Tcl_Obj** items = nullptr;
  if (!list || Tcl_ListObjGetElements(nullptr, list, &count, &items) != TCL_OK || count != n)
    return nullptr;
  auto** out = pool->alloc_array<TeraTransform*>(n);
  for (int i = 0; i < n; ++i) {
    const char* name = Tcl_GetString(items[i]);
    out[i] = *name ? TeraTransform::factory(name) : nullptr;
  }
  return out;
}

// The methods leave the script: the strategy is their owner from here on, whatever happens.
void hand_over(const std::vector<DastBaseMethod*>& methods, int n) {
  for (int i = 0; i < n; ++i) tie_erase(methods[static_cast<size_t>(i)]);
}

TIE_DEFINE(tie_base_module, cmd_get_switch_strategy, "get_switch_strategy") {
  static int use_bias = 0;
  static const char* classification_file = nullptr;
  static const char* classification_function = nullptr;
  static Tcl_Obj* transformation_list = nullptr;
  static Tcl_Obj* threshold_list = nullptr;
  static Tcl_Obj* mapping_config = nullptr;
  static const char* pattern_aliases = nullptr;
  static HelpOption help(kSwitch, &command.options);
  static FlagOption bias_option(0, &use_bias, "-use_bias", &command.options);
  static TypeOption<const char*> file_option(nullptr, &classification_file, "-classification_file",
                                             &command.options);
  static TypeOption<const char*> function_option(nullptr, &classification_function,
                                                 "-classification_function", &command.options);
  static TypeOption<Tcl_Obj*> transformation_option(nullptr, &transformation_list,
                                                    "-transformation_list", &command.options);
  static TypeOption<Tcl_Obj*> threshold_option(nullptr, &threshold_list, "-threshold_list",
                                               &command.options);
  static TypeOption<Tcl_Obj*> mapping_option(nullptr, &mapping_config, "-mapping_config",
                                             &command.options);
  static TypeOption<const char*> aliases_option(nullptr, &pattern_aliases, "-pattern_aliases",
                                                &command.options);
  h.opt("-help", &help);
  h.opt("-use_bias", &bias_option);
  h.opt("-classification_file", &file_option);
  h.opt("-classification_function", &function_option);
  h.opt("-transformation_list", &transformation_option);
  h.opt("-threshold_list", &threshold_option);
  h.opt("-mapping_config", &mapping_option);
  h.opt("-pattern_aliases", &aliases_option);
  const int n = h.arg("num_methods", kRequired, 0);
  DastBaseMethod* first = h.handle_arg<DastBaseMethod>("first_method", kRequired, nullptr, kOwned);
  const std::vector<DastBaseMethod*> methods = read_methods(h, first);
  if (!refuse_methods(h, n, methods, DimeSwitchStrategy::kMaxSubMethods,
                      "Number of methods outside 1..32 in") &&
      !refuse_non_list(h, transformation_list, "-transformation_list") &&
      !refuse_non_list(h, threshold_list, "-threshold_list") &&
      !refuse_unknown_transforms(h, transformation_list, n, "-transformation_list") &&
      !refuse_unknown_transform(h, classification_function, "-classification_function") &&
      h.mode == TieHandle::kNormal && !h.error && threshold_list &&
      list_length(threshold_list) == n) {
    int count = 0;
    Tcl_Obj** items = nullptr;
    Tcl_ListObjGetElements(nullptr, threshold_list, &count, &items);
    for (int i = 0; i < count; ++i) {
      int value = 0;
      if (tie_get_int(nullptr, items[i], &value) != TCL_OK) {
        h.error_cond("-threshold_list", "Not a list of integers:");
        break;
      }
    }
  }
  if (h.done()) return h.error;

  // Thresholds: the list's integers when it has one per method, else zeros.
  auto* thresholds = h.pool.alloc_array<int>(n);
  int count = 0;
  Tcl_Obj** items = nullptr;
  if (threshold_list) Tcl_ListObjGetElements(nullptr, threshold_list, &count, &items);
  for (int i = 0; i < n; ++i) {
    thresholds[i] = 0;
    if (count == n) tie_get_int(nullptr, items[i], &thresholds[i]);
  }
  TeraTransform** transforms = transforms_of(transformation_list, n, &h.pool);
  // The strategy copies the map: it lives for the call, configured as far as its list goes.
  TeraMap map;
  const TeraMap* pattern_map = nullptr;
  if (mapping_config) {
    configure_mapping_options(interp, &map, mapping_config);
    pattern_map = &map;
  }
  TeraTransform* function =
      classification_function ? TeraTransform::factory(classification_function) : nullptr;
  hand_over(methods, n);
  DastBaseMethod* strategy =
      new DimeSwitchStrategy(n, methods.data(), thresholds, transforms, classification_file,
                             function, use_bias ? 1 : 0, pattern_map, pattern_aliases);
  return h.handle_result<DastBaseMethod>(strategy);
}

TIE_DEFINE(tie_base_module, cmd_get_vote_strategy, "get_vote_strategy") {
  static Tcl_Obj* transformation_list = nullptr;
  static const char* submode_list = nullptr;
  static const char* penalty_list = nullptr;
  static const char* bias_list = nullptr;
  static const char* weight_list = nullptr;
  static HelpOption help(kVote, &command.options);
  static TypeOption<Tcl_Obj*> transformation_option(nullptr, &transformation_list,
                                                    "-transformation_list", &command.options);
  static TypeOption<const char*> submode_option(nullptr, &submode_list, "-submode_list",
                                                &command.options);
  static TypeOption<const char*> penalty_option(nullptr, &penalty_list, "-penalty_list",
                                                &command.options);
  static TypeOption<const char*> bias_option(nullptr, &bias_list, "-bias_list", &command.options);
  static TypeOption<const char*> weight_option(nullptr, &weight_list, "-weight_list",
                                               &command.options);
  h.opt("-help", &help);
  const int n = h.arg("num_methods", kRequired, 0);
  DastBaseMethod* first = h.handle_arg<DastBaseMethod>("first_method", kRequired, nullptr, kOwned);
  h.opt("-transformation_list", &transformation_option);
  h.opt("-submode_list", &submode_option);
  h.opt("-penalty_list", &penalty_option);
  h.opt("-bias_list", &bias_option);
  h.opt("-weight_list", &weight_option);
  const std::vector<DastBaseMethod*> methods = read_methods(h, first);
  if (!refuse_methods(h, n, methods, DimeVoteStrategy::kMaxSubMethods,
                      "Number of methods outside 1..64 in") &&
      !refuse_non_list(h, transformation_list, "-transformation_list") &&
      !refuse_unknown_transforms(h, transformation_list, n, "-transformation_list") &&
      h.mode == TieHandle::kNormal && list_length(transformation_list) == n &&
      n > DimeVoteStrategy::kMaxTransformed)
    h.error_cond("-transformation_list", "More than 32 methods with transformations in");
  if (h.done()) return h.error;

  TeraTransform** transforms = transforms_of(transformation_list, n, &h.pool);
  hand_over(methods, n);
  DastBaseMethod* strategy = new DimeVoteStrategy(n, methods.data(), transforms, submode_list,
                                                  weight_list, bias_list, penalty_list);
  return h.handle_result<DastBaseMethod>(strategy);
}

}  // namespace

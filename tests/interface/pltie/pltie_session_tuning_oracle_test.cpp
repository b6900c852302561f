// The field configuration, combination and layout commands of the sessions against the kernel:
// the tuning data set loaded once through the commands and once straight into a kernel session
// manager, a session of each template ("default", fixed form with two combinations, and "free",
// with free-search fields and a control field) opened on both sides, and one seeded walk over
// every command with arguments drawn from tables of valid and invalid values. Each answer of
// the face equals the answer built here from the twin session's direct call and the row's
// error switch (a value, or the error whose code carries the value or the missing kind), each
// command leaves the cached result as the twin's does, and searches in between give the twin's
// suggestions, so that what a setter changed shows in the next evaluation.

#include <gtest/gtest.h>
#include <tcl.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "interface/pltie/pltie_init.h"
#include "interface/pltie/tie_combination.h"
#include "interface/pltie/tie_flexform.h"
#include "interface/pltie/tie_session.h"
#include "interface/pltie/tie_session_result.h"
#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/dare/data/dare_data_manager.h"
#include "kernel/dare/data/dare_load_description.h"
#include "kernel/dare/model/dare_combination.h"
#include "kernel/dare/model/dare_multi_query.h"
#include "kernel/dare/model/dare_session_field.h"
#include "kernel/dare/result/dare_result.h"
#include "kernel/dare/session/dare_session.h"
#include "kernel/dare/session/dare_session_manager.h"
#include "kernel/dast/field/dast_base.h"
#include "kernel/dast/field/dast_field.h"
#include "kernel/dast/frame/dast_options.h"
#include "kernel/tera/measure/tera_rescale.h"
#include "kernel/tera/text/tera_transform.h"
#include "pltie_twin_set.h"
#include "support/tie/tie_registry.h"
#include "testing/capture_reporter.h"
#include "testing/temp_dir.h"

namespace {

using Words = std::vector<std::string>;

// An absent optional argument.
const char* const kAbsent = "<absent>";

// Tcl itself builds the text, so quoting agrees with the list answers of the commands: the items
// "LAST CITY" and "" give "{LAST CITY} {}". Joining with blanks would lose both the grouping and
// the empty item.
std::string list_text(const std::vector<std::string>& items) {
  Tcl_Obj* l = Tcl_NewListObj(0, nullptr);
  Tcl_IncrRefCount(l);
  for (const std::string& s : items)
    Tcl_ListObjAppendElement(nullptr, l, Tcl_NewStringObj(s.data(), static_cast<int>(s.size())));
  std::string out = Tcl_GetString(l);
  Tcl_DecrRefCount(l);
  return out;
}

// The list object is held while its text is copied, as the text belongs to the object and goes
// with it.
std::string result_text(const DastResult* r) {
  Tcl_Obj* l = dast_result_list(r);
  Tcl_IncrRefCount(l);
  std::string out = Tcl_GetString(l);
  Tcl_DecrRefCount(l);
  return out;
}

// The elements of a Tcl list text, or none for a text that is no list.
std::optional<Words> elements(const std::string& text) {
  // An empty text is a list of no elements and differs from none, which stands for text such as
  // "{unbalanced" that Tcl can't split. No interpreter is passed, so a failed parse leaves the
  // result of the last command alone.
  Tcl_Obj* o = Tcl_NewStringObj(text.data(), static_cast<int>(text.size()));
  Tcl_IncrRefCount(o);
  int n = 0;
  Tcl_Obj** e = nullptr;
  std::optional<Words> out;
  if (Tcl_ListObjGetElements(nullptr, o, &n, &e) == TCL_OK) {
    out.emplace();
    // The elements are copied as strings, because their pointers belong to o, which is released
    // below.
    for (int i = 0; i < n; ++i) out->push_back(Tcl_GetString(e[i]));
  }
  Tcl_DecrRefCount(o);
  return out;
}

// The integers of a list text, or none when it is no list of integers.
std::optional<std::vector<int>> integers(const std::string& text) {
  // One bad element spoils the whole list: "0 90 x" gives none, while "" gives an empty vector.
  // The rows need that difference, as the first is a usage error and the second may be a valid
  // argument.
  std::optional<Words> items = elements(text);
  if (!items) return std::nullopt;
  std::vector<int> out;
  for (const std::string& s : *items) {
    Tcl_Obj* o = Tcl_NewStringObj(s.data(), static_cast<int>(s.size()));
    Tcl_IncrRefCount(o);
    int v = 0;
    const bool ok = Tcl_GetIntFromObj(nullptr, o, &v) == TCL_OK;
    Tcl_DecrRefCount(o);
    if (!ok) return std::nullopt;
    out.push_back(v);
  }
  return out;
}

// ---- the answers a row gives for the twin's values

struct Expect {
  // One of three forms: "ok " and the value, "error " and the error code, or the single word
  // "usage". answer() writes the same forms for the face, and the two are compared as whole
  // strings, so a change of wording has to be made in both places.
  std::string text;
  bool failed = false;  // the kernel's value was a failure (-1, none)
};

// With the switch on, -1 gives the text "error TIE <command> -1"; with it off the same value gives
// "ok -1". Both count as failed, so a row without the error switch can also satisfy the demand for
// at least one failure.
Expect value_of(const std::string& cmd, long long v, bool error_switch) {
  if (v < 0 && error_switch) return {"error TIE " + cmd + " " + std::to_string(v), true};
  return {"ok " + std::to_string(v), v < 0};
}
// A null string is a failure, an empty one is a value. With the switch off both give "ok ", and
// the flag alone tells them apart.
Expect text_of(const std::string& cmd, const char* s, bool error_switch) {
  if (!s) return {error_switch ? "error TIE " + cmd + " NO_STRING" : "ok ", true};
  return {std::string("ok ") + s, false};
}
Expect list_of(const std::string& cmd, const std::optional<Words>& items) {
  if (!items) return {"error TIE " + cmd + " NO_OBJECT", true};
  return {"ok " + list_text(*items), false};
}
// Goes through list_of for both cases, so that a missing list has the same NO_OBJECT code whatever
// its element type.
Expect ints_of(const std::string& cmd, const std::optional<std::vector<int>>& items) {
  if (!items) return list_of(cmd, std::nullopt);
  Words w;
  for (int v : *items) w.push_back(std::to_string(v));
  return list_of(cmd, w);
}
// Stands for words that the face turns down before it calls the kernel. A row that returns this
// must not have called the twin either, or the two sessions would drift apart.
Expect refused() {
  return {"usage", true};
}
// A borrowed part named by what it is in its session: "<kind> <position>".
Expect part_of(const std::string& cmd, const char* type, int position) {
  // The position stands in for the handle, since the handle number of the face has no counterpart
  // on the twin's side. The error code names the type between the command and NO_OBJECT.
  if (position < 0) return {"error TIE " + cmd + " " + type + " NO_OBJECT", true};
  return {"ok part " + std::to_string(position), false};
}

// std::stoi throws for text that doesn't start with a number, so this is for pools whose words are
// all integers.
int number(const std::string& w) {
  return std::stoi(w);
}
// The pointer leads into w, so the word has to outlive the call that uses it.
const char* opt(const std::string& w) {
  return w == kAbsent ? nullptr : w.c_str();
}

// The position of a combination in its session, -1 for none.
int combination_position(const DastSession& s, const DastCombination* c) {
  // Compares addresses, so c has to come from the same session s; an equal combination of the twin
  // would not be found. A null c ends the loop before its first pass and gives -1.
  for (int i = 0; c && i < s.get_config().get_num_combinations(); ++i)
    if (s.get_config().get_combination(i) == c) return i;
  return -1;
}

// ---- the commands

// Argument pools; each command draws its words from them.
enum class Pool {
  kField,
  kIndex,
  kBaseField,
  kShape,
  kDisplay,
  kTransform,
  kRescale,
  kRescaleList,
  kWeight,
  kPenalty,
  kDefValue,
  kNameList,
  kCombination,
  kCombinationId,
  kLogic,
  kMode,
  kSort,
  kAbstraction,
  kLevel,
  kRunTime,
  kFunction,
  kMark,
  kThreshold,
  kWeightList,
  kFlag,
};

// One row of the oracle. expect calls the twin session and turns what it gives into the expected
// text, so for a setter it is also the step that keeps the twin level with the face, and it has to
// run exactly once for each call of the command.
struct Command {
  std::string name;
  // The order is that of the words after the session handle. The functions read them as a[0], a[1]
  // and so on, so moving a pool means changing the indexes too.
  std::vector<Pool> args;
  // The answer of the row for the twin's direct call with the same words.
  std::function<Expect(DastSession& k, const Words& a)> expect;
  bool can_fail = true;  // the draws must give at least one failure then
};

using Cmd = const std::string&;

// The rows are built once and used after this function has returned, so the functions capture cfg
// and the switches by value. The test checks the number of rows, which has to be raised with every
// new command.
std::vector<Command> commands() {
  // The row's error switch: kErr expects a negative value or a null string as an error, kPlain
  // expects it as an ordinary answer.
  const bool kErr = true, kPlain = false;
  // The written return type matters: with plain deduction the lambda would return a copy of the
  // configuration, and the setters would change that copy and not the twin.
  auto cfg = [](DastSession& k) -> DareSessionConfig& { return k.get_config(); };
  std::vector<Command> t = {
      // -- per field configuration
      {"DastSession::inhibit_select",
       {Pool::kField, Pool::kFlag},
       [=](DastSession& k, const Words& a) {
         // A flag left out counts as 1, which is therefore what the command has to take as its
         // default.
         const int v = a[1] == kAbsent ? 1 : number(a[1]);
         return value_of("DastSession::inhibit_select", cfg(k).inhibit_select(a[0].c_str(), v),
                         kErr);
       }},
      {"DastSession::use_display",
       {Pool::kField, Pool::kFlag},
       [=](DastSession& k, const Words& a) {
         const int v = a[1] == kAbsent ? 1 : number(a[1]);
         return value_of("DastSession::use_display", cfg(k).use_display(a[0].c_str(), v), kErr);
       }},
      {"DastSession::set_field_display",
       {Pool::kField, Pool::kDisplay},
       [=](DastSession& k, const Words& a) {
         // The name is turned into a mode first. For a name without a positive mode the session is
         // not called, and the row expects the error with -1.
         const int mode = DastOptions::get_alias_display(a[1].c_str());
         const int rc = mode > 0 ? k.set_alias_display(a[0].c_str(), mode) : -1;
         return value_of("DastSession::set_field_display", rc, kErr);
       }},
      {"DastSession::get_field_display",
       {Pool::kField},
       [=](DastSession& k, const Words& a) {
         return text_of("DastSession::get_field_display", k.get_field_display(a[0].c_str()), kErr);
       }},
      {"DastSession::set_query_transform",
       {Pool::kField, Pool::kTransform},
       [=](DastSession& k, const Words& a) {
         // An unknown field or name is refused, the session as it was.
         const int rc = k.set_query_transform_named(a[0].c_str(), a[1].c_str());
         return value_of("DastSession::set_query_transform", rc, kErr);
       }},
      {"DastSession::set_result_transform",
       {Pool::kField, Pool::kTransform},
       [=](DastSession& k, const Words& a) {
         // An unknown field or name is refused, the session as it was.
         const int rc = k.set_result_transform_named(a[0].c_str(), a[1].c_str());
         return value_of("DastSession::set_result_transform", rc, kErr);
       }},
      {"DastSession::get_field_rescale",
       {Pool::kField},
       [=](DastSession& k, const Words& a) {
         // The switch is off, so a negative rescale value is expected as "ok -1" and not as an
         // error.
         return value_of("DastSession::get_field_rescale", cfg(k).get_field_rescale(a[0].c_str()),
                         kPlain);
       }},
      {"DastSession::set_field_rescale",
       {Pool::kField, Pool::kRescale},
       [=](DastSession& k, const Words& a) {
         return value_of("DastSession::set_field_rescale",
                         cfg(k).set_field_rescale(a[0].c_str(), number(a[1])), kErr);
       }},
      {"DastSession::set_field_rescales",
       {Pool::kRescaleList},
       [=](DastSession& k, const Words& a) {
         // Two kinds of bad list are told apart. Text that is no list of integers is a usage
         // error; a list of the wrong length is a failed command with -1. The length has to be
         // checked before the call, because the kernel gets a pointer without a count and could
         // read past the end of a short list.
         const auto v = integers(a[0]);
         if (!v) return refused();
         if (static_cast<int>(v->size()) != cfg(k).get_num_fields())
           return value_of("DastSession::set_field_rescales", -1, kErr);
         return value_of("DastSession::set_field_rescales",
                         cfg(k).set_field_rescales(v->empty() ? nullptr : v->data()), kErr);
       }},
      {"DastSession::get_field_shape",
       {Pool::kField},
       [=](DastSession& k, const Words& a) {
         return text_of("DastSession::get_field_shape", cfg(k).get_field_shape(a[0].c_str()), kErr);
       }},
      {"DastSession::set_field_shape",
       {Pool::kField, Pool::kShape},
       [=](DastSession& k, const Words& a) {
         // The shape is checked before the field, so an unknown shape is a usage error even when
         // the field is unknown as well.
         if (TeraRescaleConfig::enum_from_str(a[1].c_str()) < 0) return refused();
         return value_of("DastSession::set_field_shape",
                         k.set_field_shape(a[0].c_str(), a[1].c_str()), kErr);
       }},
      {"DastSession::get_free_search_rescale",
       {Pool::kField, Pool::kBaseField},
       [=](DastSession& k, const Words& a) {
         return value_of("DastSession::get_free_search_rescale",
                         cfg(k).get_free_search_rescale(a[0].c_str(), a[1].c_str()), kErr);
       }},
      {"DastSession::set_free_search_rescale",
       {Pool::kField, Pool::kBaseField, Pool::kRescale},
       [=](DastSession& k, const Words& a) {
         return value_of("DastSession::set_free_search_rescale",
                         cfg(k).set_fs_rescale(a[0].c_str(), a[1].c_str(), number(a[2])), kErr);
       }},
      {"DastSession::get_free_search_shape",
       {Pool::kField, Pool::kBaseField},
       [=](DastSession& k, const Words& a) {
         return text_of("DastSession::get_free_search_shape",
                        cfg(k).get_free_search_shape(a[0].c_str(), a[1].c_str()), kErr);
       }},
      {"DastSession::set_free_search_shape",
       {Pool::kField, Pool::kBaseField, Pool::kShape},
       [=](DastSession& k, const Words& a) {
         // As for the field shape, the third word is judged first, whatever the two field names
         // are.
         if (TeraRescaleConfig::enum_from_str(a[2].c_str()) < 0) return refused();
         return value_of("DastSession::set_free_search_shape",
                         cfg(k).set_fs_shape(a[0].c_str(), a[1].c_str(), a[2].c_str()), kErr);
       }},
      {"DastSession::set_field_weight",
       {Pool::kField, Pool::kWeight},
       [=](DastSession& k, const Words& a) {
         // The twin's setter takes an index, so the name is looked up first. Weights outside 0 to
         // 255 are refused here; the pool draws -1 and 256 to test both edges.
         const int index = cfg(k).get_field_index(a[0].c_str());
         const int w = number(a[1]);
         const int rc = index < 0 || w < 0 || w > 255 ? -1 : k.set_field_weight(index, w);
         return value_of("DastSession::set_field_weight", rc, kErr);
       }},
      {"DastSession::get_field_weight",
       {Pool::kField},
       [=](DastSession& k, const Words& a) {
         return value_of("DastSession::get_field_weight", k.get_field_weight(a[0].c_str()), kErr);
       }},
      {"DastSession::set_field_penalty",
       {Pool::kField, Pool::kPenalty},
       [=](DastSession& k, const Words& a) {
         return value_of("DastSession::set_field_penalty",
                         k.set_field_penalty(a[0].c_str(), number(a[1])), kErr);
       }},
      {"DastSession::get_field_penalty",
       {Pool::kField},
       [=](DastSession& k, const Words& a) {
         return value_of("DastSession::get_field_penalty", cfg(k).get_field_penalty(a[0].c_str()),
                         kErr);
       }},
      {"DastSession::set_field_def_value",
       {Pool::kField, Pool::kDefValue},
       [=](DastSession& k, const Words& a) {
         return value_of("DastSession::set_field_def_value",
                         k.set_field_def_value(a[0].c_str(), number(a[1])), kErr);
       }},
      {"DastSession::set_field_force_exact",
       {Pool::kField},
       [=](DastSession& k, const Words& a) {
         return value_of("DastSession::set_field_force_exact",
                         k.set_field_force_exact(a[0].c_str()), kErr);
       }},
      {"DastSession::clear_field_force_exact",
       {Pool::kField},
       [=](DastSession& k, const Words& a) {
         return value_of("DastSession::clear_field_force_exact",
                         cfg(k).clear_field_force_exact(a[0].c_str()), kErr);
       }},
      {"DastSession::get_field_force_exact",
       {Pool::kField},
       [=](DastSession& k, const Words& a) {
         return value_of("DastSession::get_field_force_exact",
                         cfg(k).get_field_force_exact(a[0].c_str()), kErr);
       }},
      {"DastSession::set_flexform_fields",
       {Pool::kField, Pool::kNameList},
       [=](DastSession& k, const Words& a) {
         // Text that is no list is taken as an empty list and not refused. The pointers in p lead
         // into names, so names has to live until the call has returned.
         const Words names = elements(a[1]).value_or(Words{});
         std::vector<const char*> p;
         for (const std::string& n : names) p.push_back(n.c_str());
         return value_of("DastSession::set_flexform_fields",
                         k.set_flexform_fields(a[0].c_str(), static_cast<int>(p.size()),
                                               p.empty() ? nullptr : p.data()),
                         kErr);
       }},
      {"DastSession::get_flexform_fields",
       {Pool::kField},
       [=](DastSession& k, const Words& a) {
         // The ids are copied into a vector while the arena passed along with them is still in
         // scope. A count of 0 is an answer with an empty list; a negative count is expected as
         // NO_OBJECT.
         AceAttach arena;
         int* ids = nullptr;
         const int n = cfg(k).get_flexform_fields(a[0].c_str(), &ids, &arena);
         if (n < 0) return ints_of("DastSession::get_flexform_fields", std::nullopt);
         return ints_of("DastSession::get_flexform_fields", std::vector<int>(ids, ids + n));
       }},
      {"DastSession::get_flex_config",
       {Pool::kIndex},
       [=](DastSession& k, const Words& a) {
         // The index itself serves as the position of the part, and a null configuration turns it
         // into -1. The indexes drawn run from -1 to the number of fields, so both ends past the
         // range are asked for.
         const int i = number(a[0]);
         return part_of("DastSession::get_flex_config", "DareFlexConfig",
                        k.get_flex_config(i) ? i : -1);
       }},
      {"DastSession::evaluate_flexform_alternatives",
       {Pool::kField, Pool::kField, Pool::kMode},
       [=](DastSession& k, const Words& a) {
         // An unknown mode is refused before either field name is looked at, and the twin isn't
         // asked to evaluate anything.
         if (DastOptions::get_call_mode(a[2].c_str()) < 0) return refused();
         return value_of(
             "DastSession::evaluate_flexform_alternatives",
             k.evaluate_flexform_alternatives(a[0].c_str(), a[1].c_str(), a[2].c_str(), nullptr),
             kErr);
       }},
      // -- combinations, logic and thresholds
      {"DastSession::set_logic",
       {Pool::kLogic},
       [=](DastSession& k, const Words& a) {
         return value_of("DastSession::set_logic", k.set_logic(a[0].c_str(), nullptr), kErr);
       }},
      {"DastSession::get_logic",
       {},
       [=](DastSession& k, const Words&) {
         return text_of("DastSession::get_logic", cfg(k).get_logic(), kErr);
       }},
      {"DastSession::switch_combination",
       {Pool::kCombinationId},
       [=](DastSession& k, const Words& a) {
         return value_of("DastSession::switch_combination", k.switch_combination(number(a[0])),
                         kErr);
       }},
      {"DastSession::switch_active_combination",
       {Pool::kCombination},
       [=](DastSession& k, const Words& a) {
         return value_of("DastSession::switch_active_combination",
                         k.switch_active_combination(a[0].c_str()), kErr);
       }},
      {"DastSession::get_active_combination",
       {},
       [=](DastSession& k, const Words&) {
         return part_of("DastSession::get_active_combination", "DastCombination",
                        combination_position(k, cfg(k).get_active_combination()));
       },
       false},
      {"DastSession::get_combination",
       {Pool::kCombination},
       [=](DastSession& k, const Words& a) {
         // The twin's combination is reduced to its position among the twin's own. answer() does
         // the same for the face with the face's session, so the two can be compared although the
         // objects differ.
         return part_of("DastSession::get_combination", "DastCombination",
                        combination_position(k, cfg(k).get_combination(a[0].c_str())));
       }},
      {"DastSession::get_combination_names",
       {},
       [=](DastSession& k, const Words&) {
         Words names;
         for (int i = 0; i < cfg(k).get_num_combinations(); ++i)
           names.push_back(cfg(k).get_combination(i)->name);
         return list_of("DastSession::get_combination_names", names);
       },
       false},
      {"DastSession::get_num_combi",
       {},
       [=](DastSession& k, const Words&) {
         return value_of("DastSession::get_num_combi", cfg(k).get_num_combinations(), kErr);
       },
       false},
      {"DastSession::get_combination_field_weights",
       {Pool::kCombination},
       [=](DastSession& k, const Words& a) {
         const DastCombination* c = cfg(k).get_combination(a[0].c_str());
         if (!c) return ints_of("DastSession::get_combination_field_weights", std::nullopt);
         // A flexible-form combination has no fixed weight to read and gives -1 for every field:
         // three fields give "-1 -1 -1". The -1 is part of the list here, so it doesn't make the
         // command fail, whereas an unknown combination does.
         std::vector<int> w;
         for (int i = 0; i < cfg(k).get_num_fields(); ++i)
           w.push_back(c->type == DastCombination::FLEX_FORM
                           ? -1
                           : c->fixedConfig.get_field_weight(cfg(k).get_field_name(i)));
         return ints_of("DastSession::get_combination_field_weights", w);
       }},
      {"DastSession::get_combination_min_conf",
       {Pool::kCombination},
       [=](DastSession& k, const Words& a) {
         // An unknown combination answers "ok -1", since this row has its error switch off.
         const DastCombination* c = cfg(k).get_combination(a[0].c_str());
         return value_of("DastSession::get_combination_min_conf", c ? c->get_min_conf() : -1,
                         kPlain);
       }},
      {"DastSession::get_combination_max_dist",
       {Pool::kCombination},
       [=](DastSession& k, const Words& a) {
         const DastCombination* c = cfg(k).get_combination(a[0].c_str());
         return value_of("DastSession::get_combination_max_dist", c ? c->get_max_dist() : -1,
                         kPlain);
       }},
      {"DastSession::get_combination_num_suggs",
       {Pool::kCombination},
       [=](DastSession& k, const Words& a) {
         const DastCombination* c = cfg(k).get_combination(a[0].c_str());
         return value_of("DastSession::get_combination_num_suggs", c ? c->get_num_suggs() : -1,
                         kPlain);
       }},
      {"DastSession::get_combination_type",
       {Pool::kCombination},
       [=](DastSession& k, const Words& a) {
         // For an unknown combination the type is null, which without the error switch is expected
         // as an empty answer.
         const DastCombination* c = cfg(k).get_combination(a[0].c_str());
         return text_of("DastSession::get_combination_type", c ? c->get_type() : nullptr, kPlain);
       }},
      {"DastSession::set_globals",
       {Pool::kCombination, Pool::kWeightList, Pool::kThreshold, Pool::kThreshold,
        Pool::kThreshold},
       [=](DastSession& k, const Words& a) {
         // Three cases before the call: text that isn't all integers is a usage error, a count
         // that is neither 0 nor the number of fields fails with -1, and an empty list reaches the
         // kernel as a null pointer. The kernel gets no count, so a wrong length must not get
         // through.
         const auto w = integers(a[1]);
         if (!w) return refused();
         const int n = static_cast<int>(w->size());
         if (n != 0 && n != cfg(k).get_num_fields())
           return value_of("DastSession::set_globals", -1, kErr);
         return value_of("DastSession::set_globals",
                         k.set_globals(a[0].c_str(), n ? w->data() : nullptr, number(a[2]),
                                       number(a[3]), number(a[4])),
                         kErr);
       }},
      {"DastSession::get_min_conf",
       {},
       [=](DastSession& k, const Words&) {
         return value_of("DastSession::get_min_conf", k.get_min_conf(), kErr);
       },
       false},
      {"DastSession::get_max_dist",
       {},
       [=](DastSession& k, const Words&) {
         return value_of("DastSession::get_max_dist", k.get_max_dist(), kErr);
       },
       false},
      {"DastSession::get_num_suggs",
       {},
       [=](DastSession& k, const Words&) {
         return value_of("DastSession::get_num_suggs", k.get_num_suggs(), kErr);
       },
       false},
      {"DastSession::set_min_conf",
       {Pool::kThreshold},
       [=](DastSession& k, const Words& a) {
         return value_of("DastSession::set_min_conf", k.set_min_conf(number(a[0])), kErr);
       }},
      {"DastSession::set_max_dist",
       {Pool::kThreshold},
       [=](DastSession& k, const Words& a) {
         return value_of("DastSession::set_max_dist", k.set_max_dist(number(a[0])), kErr);
       }},
      {"DastSession::set_num_suggs",
       {Pool::kThreshold},
       [=](DastSession& k, const Words& a) {
         return value_of("DastSession::set_num_suggs", k.set_num_suggs(number(a[0])), kErr);
       }},
      {"DastSession::set_sort_order",
       {Pool::kSort},
       [=](DastSession& k, const Words& a) {
         // An order has one entry more than it has bars, and up to 128 entries are passed on. The
         // long word of the pool, FIRST followed by 128 times "|LAST", has 129 and is expected to
         // fail without the twin being called.
         int entries = 1;
         for (char ch : a[0]) entries += ch == '|';
         const int rc = entries > 128 ? -1 : k.set_sort_order(a[0].c_str());
         return value_of("DastSession::set_sort_order", rc, kErr);
       }},
      {"DastSession::set_abstraction",
       {Pool::kAbstraction},
       [=](DastSession& k, const Words& a) {
         // An absent argument, an empty one and text that is no list all come down to zero names
         // and a null pointer.
         const Words names = a[0] == kAbsent ? Words{} : elements(a[0]).value_or(Words{});
         std::vector<const char*> p;
         for (const std::string& n : names) p.push_back(n.c_str());
         return value_of(
             "DastSession::set_abstraction",
             k.set_abstraction(static_cast<int>(p.size()), p.empty() ? nullptr : p.data()), kErr);
       }},
      {"DastSession::set_abstraction_level",
       {Pool::kLevel},
       [=](DastSession& k, const Words& a) {
         // Unlike the list above, an absent level and an empty one stay different here: the first
         // reaches the kernel as null, the second as an empty string.
         return value_of("DastSession::set_abstraction_level", k.set_abstraction_level(opt(a[0])),
                         kErr);
       }},
      {"DastSession::clear_abstraction",
       {},
       [=](DastSession& k, const Words&) {
         return value_of("DastSession::clear_abstraction", k.clear_abstraction(), kErr);
       },
       false},
      {"DastSession::set_run_time",
       {Pool::kRunTime},
       [=](DastSession& k, const Words& a) {
         return value_of("DastSession::set_run_time", k.set_run_time(number(a[0])), kErr);
       },
       false},
      {"DastSession::get_script_function",
       {},
       [=](DastSession& k, const Words&) {
         // The row has no arguments to go wrong, yet it has to fail at least once. That failure
         // can come from the session's state alone, so it depends on when the walk reaches this
         // row.
         return text_of("DastSession::get_script_function", cfg(k).get_script_function(), kErr);
       }},
      {"DastSession::set_script_function",
       {Pool::kFunction},
       [=](DastSession& k, const Words& a) {
         return value_of("DastSession::set_script_function",
                         cfg(k).set_script_function(a[0].c_str()), kErr);
       },
       false},
      {"DastSession::get_rule_file",
       {},
       [=](DastSession& k, const Words&) {
         // A null file name is expected as an empty answer, but it still counts as the failure
         // this row has to show.
         return text_of("DastSession::get_rule_file", cfg(k).get_rule_file(), kPlain);
       }},
      {"DastSession::get_name",
       {},
       [=](DastSession& k, const Words&) {
         return text_of("DastSession::get_name", cfg(k).get_template_name(), kErr);
       },
       false},
      {"DastSession::is_auto",
       {},
       [=](DastSession& k, const Words&) {
         // Fails when the stored mark is negative: after set_auto with -2 this expects the error
         // "TIE DastSession::is_auto -2".
         return value_of("DastSession::is_auto", cfg(k).auto_session, kErr);
       }},
      {"DastSession::set_auto",
       {Pool::kMark},
       [=](DastSession& k, const Words& a) {
         // The assignment stores the mark and hands the same value to value_of. With -2 the
         // command is expected to fail although the mark stays stored, and is_auto has to show it
         // later.
         return value_of("DastSession::set_auto", cfg(k).auto_session = number(a[0]), kErr);
       }},
      // -- layout and properties
      {"DastSession::get_num_fields",
       {},
       [=](DastSession& k, const Words&) {
         return value_of("DastSession::get_num_fields", cfg(k).get_num_fields(), kErr);
       },
       false},
      {"DastSession::get_field_names",
       {},
       [=](DastSession& k, const Words&) {
         Words names;
         for (int i = 0; i < cfg(k).get_num_fields(); ++i)
           names.push_back(cfg(k).get_field_name(i));
         return list_of("DastSession::get_field_names", names);
       },
       false},
      {"DastSession::get_field_index",
       {Pool::kField},
       [=](DastSession& k, const Words& a) {
         return value_of("DastSession::get_field_index", cfg(k).get_field_index(a[0].c_str()),
                         kErr);
       }},
      {"DastSession::get_field_name",
       {Pool::kIndex},
       [=](DastSession& k, const Words& a) {
         // Index -1 and the index just past the last field are drawn as well; a null name from the
         // kernel is then expected as NO_STRING.
         return text_of("DastSession::get_field_name", cfg(k).get_field_name(number(a[0])), kErr);
       }},
      {"DastSession::get_field_query",
       {Pool::kIndex},
       [=](DastSession& k, const Words& a) {
         return text_of("DastSession::get_field_query", cfg(k).get_field_query(number(a[0])), kErr);
       }},
      {"DastSession::get_field_mode",
       {Pool::kIndex},
       [=](DastSession& k, const Words& a) {
         return text_of("DastSession::get_field_mode", cfg(k).get_field_mode(number(a[0])), kErr);
       }},
      {"DastSession::get_related_index",
       {Pool::kField},
       [=](DastSession& k, const Words& a) {
         return value_of("DastSession::get_related_index", cfg(k).get_related_index(a[0].c_str()),
                         kErr);
       }},
      {"DastSession::get_build_index",
       {Pool::kField},
       [=](DastSession& k, const Words& a) {
         return value_of("DastSession::get_build_index", k.get_build_index(a[0].c_str()), kErr);
       }},
      {"DastSession::get_num_build_fields",
       {},
       [=](DastSession& k, const Words&) {
         return value_of("DastSession::get_num_build_fields", k.get_num_build_fields(), kErr);
       },
       false},
      {"DastSession::get_num_records",
       {},
       [=](DastSession& k, const Words&) {
         return value_of("DastSession::get_num_records", k.get_num_records(), kErr);
       },
       false},
      {"DastSession::get_encoding",
       {},
       [=](DastSession& k, const Words&) {
         return text_of("DastSession::get_encoding", k.get_encoding(), kErr);
       },
       false},
      {"DastSession::get_field_method",
       {Pool::kField},
       [=](DastSession& k, const Words& a) {
         return text_of("DastSession::get_field_method", cfg(k).get_field_method(a[0].c_str()),
                        kErr);
       }},
      {"DastSession::get_field_properties",
       {Pool::kField},
       [=](DastSession& k, const Words& a) {
         // The bits are compared here as one number against the twin's. What each bit follows from
         // is worked out separately in FieldPropertiesFollowTheTable.
         return value_of("DastSession::get_field_properties",
                         cfg(k).get_field_properties(a[0].c_str()), kErr);
       }},
      {"DastSession::get_field_num_unique",
       {Pool::kField},
       [=](DastSession& k, const Words& a) {
         return value_of("DastSession::get_field_num_unique", k.get_field_num_unique(a[0].c_str()),
                         kErr);
       }},
  };
  return t;
}

// One word of `pool` for session `k`.
std::string draw(Pool pool, const DastSession& k, std::mt19937& rng) {
  // Returns a copy, so the braced lists below may be temporaries. A word that is listed twice is
  // drawn twice as often.
  auto pick = [&](const Words& w) { return w[rng() % w.size()]; };
  const int n = k.get_config().get_num_fields();
  Words fields;
  for (int i = 0; i < n; ++i) fields.push_back(k.get_config().get_field_name(i));
  switch (pool) {
    case Pool::kField:
      // One draw in five leaves the session's own field names, so most calls get past the name
      // lookup and unknown names still come up in the course of the walk.
      return rng() % 5 == 0 ? pick({"NOFIELD", "", "first"}) : pick(fields);
    case Pool::kIndex:
      // Gives -1 to n. With three fields the draw is 0 to 4, so the index is -1 to 3, of which 0
      // to 2 are valid.
      return std::to_string(static_cast<int>(rng() % static_cast<unsigned>(n + 2)) - 1);
    case Pool::kBaseField:
      return pick({"FIRST", "LAST", "CITY", "LAST", "CITY", "NOFIELD"});
    case Pool::kShape:
      return pick(
          {"", "mandatory", "OPTIONAL", "filter", "NOT", "rescale", "identity", "bogus", "CUSTOM"});
    case Pool::kDisplay:
      return pick({"hit", "ALL", "first", "Best", "none", "EVERYTHING", "bogus", ""});
    case Pool::kTransform:
      // A name the factory takes as a Tcl command ("string toupper"), and one that is no Tcl
      // list, which no transform accepts.
      return pick({"SOUNDEX", "TRIM_ALL", "", "{unbalanced", "string toupper"});
    case Pool::kRescale:
      return pick({"0", "100", "180", "240", "255"});
    case Pool::kRescaleList: {
      // A quarter of the lists are one value short, which tests the length check. Independently,
      // one in six gets a trailing "x" and is then no list of integers, which is judged before the
      // length.
      const int len = rng() % 4 == 0 ? n - 1 : n;
      std::string out;
      for (int i = 0; i < len; ++i) out += (i ? " " : "") + pick({"0", "90", "150", "200"});
      if (rng() % 6 == 0) out += " x";
      return out;
    }
    case Pool::kWeight:
      // The words -1 and 256 lie just outside the accepted range, 0 and 255 on its edges.
      return pick({"-1", "0", "1", "80", "150", "255", "256"});
    case Pool::kPenalty:
      return pick({"0", "10", "40"});
    case Pool::kDefValue:
      return pick({"0", "100", "200", "70000"});
    case Pool::kNameList:
      // The last entry is the same list as the first in another spelling, so the command has to
      // parse it as a Tcl list and not split it at blanks.
      return pick({"LAST CITY", "", "NOFIELD", "CITY", "{LAST} {CITY}"});
    case Pool::kCombination:
      return pick({"default", "names", "free", "nosuch", ""});
    case Pool::kCombinationId:
      return pick({"-1", "0", "1", "2"});
    case Pool::kLogic:
      // The last two are meant to go wrong in different ways: one expression is not closed, the
      // other names an unknown field.
      return pick({"(FIRST&LAST&CITY)", "(CITY&(FIRST|LAST))", "(FIRST&(LAST:CITY))", "(FIRST&",
                   "(LAST&NOFIELD)"});
    case Pool::kMode:
      return pick({"APPROX", "COMPLETE", "DETECT", "EXACT", "bogus"});
    case Pool::kSort: {
      // One draw in eight builds an order of 129 entries, one more than the row for set_sort_order
      // passes on.
      if (rng() % 8 == 0) {
        std::string many = "FIRST";
        for (int i = 0; i < 128; ++i) many += "|LAST";
        return many;
      }
      return pick({"LAST:QUALITY|FIRST:REVERSE", "CITY", "NOFIELD", "",
                   "FIRST:LEXICAL|CITY:QUALITY", "CITY:REVERSE|LAST"});
    }
    case Pool::kAbstraction:
      return pick({kAbsent, "CITY", "FIRST", "", "FIRST CITY", "NOFIELD"});
    case Pool::kLevel:
      return pick({kAbsent, "CITY", "FIRST&CITY", "", "FIRST"});
    case Pool::kRunTime:
      return pick({"0", "-3", "2000", "10000"});
    case Pool::kFunction:
      return pick({"score_it", "other"});
    case Pool::kMark:
      return pick({"0", "1", "5", "-2"});
    case Pool::kThreshold:
      // With -1 listed twice among six words, a third of the draws are negative.
      return pick({"-1", "0", "60", "100", "200", "-1"});
    case Pool::kWeightList: {
      // A third of the draws are empty, which set_globals passes on as null weights. Of the rest,
      // one in five has a weight too many and one in seven ends in a "y" that makes it no list of
      // integers.
      if (rng() % 3 == 0) return "";
      const int len = rng() % 5 == 0 ? n + 1 : n;
      std::string out;
      for (int i = 0; i < len; ++i) out += (i ? " " : "") + pick({"-1", "20", "80", "100", "255"});
      if (rng() % 7 == 0) out += " y";
      return out;
    }
    case Pool::kFlag:
      return pick({kAbsent, "0", "1", "7"});
  }
  return "";
}

// The face's objects live in the interpreter as $sm and $dm, while the kernel's are reached
// through sessions; load_twin fills both from the same data set. Each test opens its own pairs of
// sessions, so what one test sets doesn't reach another.
class PltieSessionTuningOracle : public PltieTwinSet {
 protected:
  // One session of a template on each side.
  struct Twin {
    // The id is what the face's manager knows the session by and what destroy_session takes; the
    // handle is what the session commands take.
    std::string id;
    std::string handle;
    // Both pointers are borrowed from their managers. They must not be deleted here, nor used once
    // the session has been destroyed.
    DastSession* face = nullptr;
    DastSession* kernel = nullptr;
  };

  void SetUp() override {
    load_twin("pltie_tuning_set $dir 1500 3");
    // An ASSERT in load_twin leaves that function but not this one, so any set-up added later has
    // to stand after this check.
    if (HasFatalFailure()) return;
  }
  void TearDown() override {
    // The reverse order of creation, with the reporter last, as the managers may still report
    // while they end.
    eval("~DastSessionManager $sm; ~DareDataManager $dm; ~AceReporter $quiet");
  }

  Twin open(const std::string& name) {
    Twin t;
    t.id = eval("DastSessionManager::create_session $sm " + name + " 0");
    t.handle = eval("DastSessionManager::get_session $sm " + t.id);
    t.face = static_cast<DastSession*>(tie_lookup(std::stoll(t.handle), "P11DastSession"));
    t.kernel = sessions.get_session(sessions.create_session(name.c_str(), false, nullptr), nullptr);
    return t;
  }

  // The face's answer as the expectations write it; a borrowed part named by its position
  // in `face`.
  std::string answer(const Words& words, const DastSession* face) {
    const int rc = eval_words(words);
    // The result is copied at once, because the calls below may replace what the interpreter
    // holds.
    const std::string result = Tcl_GetStringResult(interp);
    if (rc != TCL_OK) {
      // Argument and handle errors carry the codes {TIE ARGS|HANDLE command}.
      Tcl_Obj* options = Tcl_GetReturnOptions(interp, rc);
      // The options dictionary is held while it is read. code is borrowed from it, so its text is
      // copied before the dictionary is released, and it stays null when there is no error code.
      Tcl_IncrRefCount(options);
      Tcl_Obj* key = Tcl_NewStringObj("-errorcode", -1);
      Tcl_IncrRefCount(key);
      Tcl_Obj* code = nullptr;
      Tcl_DictObjGet(nullptr, options, key, &code);
      const std::string text = code ? Tcl_GetString(code) : "NONE";
      Tcl_DecrRefCount(key);
      Tcl_DecrRefCount(options);
      // Errors about arguments and handles arise in the face before the kernel is called, so the
      // twin has nothing to compare them with. They are reduced to the one word that refused()
      // gives.
      const bool usage = text.rfind("TIE ARGS ", 0) == 0 || text.rfind("TIE HANDLE ", 0) == 0;
      return usage ? "usage" : "error " + text;
    }
    const std::string& cmd = words[0];
    if (cmd == "DastSession::get_active_combination" || cmd == "DastSession::get_combination") {
      // The answer of a lending command is a handle. It must lead to an object of the right type,
      // and its parent must be the session it came from, as that tie makes the handle go when the
      // session does.
      auto* c = static_cast<const DastCombination*>(
          tie_lookup(std::stoll(result), tie_type_name<DastCombination*>()));
      EXPECT_EQ(tie_parent(std::stoll(result)), face) << cmd;
      // A combination that is not one of the session's gives "ok part -1". part_of writes an error
      // for a negative position, so this text can't match any expectation.
      return "ok part " + std::to_string(combination_position(*face, c));
    }
    if (cmd == "DastSession::get_flex_config") {
      const void* f = tie_lookup(std::stoll(result), tie_type_name<DareFlexConfig*>());
      EXPECT_EQ(tie_parent(std::stoll(result)), face) << cmd;
      // The part is found by address among the session's own configurations. If none matches, the
      // "?" makes the comparison fail, since part_of writes numbers.
      for (int i = 0; i < face->get_config().get_num_fields(); ++i)
        if (face->get_flex_config(i) == f) return "ok part " + std::to_string(i);
      return "ok part ?";
    }
    return "ok " + result;
  }

  // A search of both sessions with values of a random record; the list forms must agree.
  void search(const Twin& t, std::mt19937& rng) {
    const auto& rec = records[rng() % records.size()];
    // The layout is read from the twin and used for both sides, which holds because open() uses
    // one template name for the pair.
    const int n = t.kernel->get_config().get_num_fields();
    const char* const kModes[] = {"APPROX", "COMPLETE", "EXACT", "EMPTY", "NOOP"};
    // Every mode starts as EMPTY, so a field that is neither a column of the record nor INPUT goes
    // into the query with no value and stays EMPTY.
    std::vector<std::string> q(static_cast<size_t>(n)), m(static_cast<size_t>(n), "EMPTY");
    for (int i = 0; i < n; ++i) {
      const std::string name = t.kernel->get_config().get_field_name(i);
      const int f = name == "FIRST" ? 0 : name == "LAST" ? 1 : name == "CITY" ? 2 : -1;
      // INPUT takes the whole record as one text with a mode of its own, while the column fields
      // get one value each.
      if (name == "INPUT") {
        q[i] = rec[0] + " " + rec[1] + " " + rec[2];
        m[i] = "FS_DETECT";
      } else if (f >= 0) {
        // The first 3 to 5 characters are used, so SMITH may become SMI or SMIT; substr takes a
        // shorter value whole. A prefix leaves several records to match, which gives the lists
        // something to compare.
        q[i] = rec[static_cast<size_t>(f)].substr(0, 3 + rng() % 3);
        m[i] = kModes[rng() % 5];
      }
    }
    // The pointers are collected in a second loop, after the strings have their final values,
    // since assigning to a string may move its text.
    std::vector<const char*> qs, ms;
    for (int i = 0; i < n; ++i) {
      qs.push_back(q[i].c_str());
      ms.push_back(m[i].c_str());
    }
    DareMultiQuery query(n, qs.data(), ms.data());
    std::unique_ptr<DastResult> k = t.kernel->search(&query, 0, nullptr);
    const int rc = eval_words({"DastSession::search", t.handle, list_text(q), list_text(m)});
    // Both sides must find a result or both must fail. When both fail the step is valid, but it
    // isn't counted as a search.
    ASSERT_EQ(rc == TCL_OK, k != nullptr) << Tcl_GetStringResult(interp);
    if (!k) return;
    ++searched;
    // The handle is copied before the next command overwrites the interpreter's result.
    const std::string r = Tcl_GetStringResult(interp);
    ASSERT_EQ(eval_words({"DastResult::list", r}), TCL_OK);
    EXPECT_EQ(std::string(Tcl_GetStringResult(interp)), result_text(k.get()));
    suggestions += k->get_num_suggs();
  }

  int searched = 0;
  int suggestions = 0;
};

TEST_F(PltieSessionTuningOracle, EveryCommandAnswersAsTheTwinSession) {
  CaptureDefault lines;  // the kernel's report lines of failing calls, on both sides
  const std::vector<Command> table = commands();
  // Fails when a row is added or dropped without this number being changed, so a command can't
  // silently leave the table.
  ASSERT_EQ(table.size(), 72u);
  Twin twins[] = {open("default"), open("free")};
  for (const Twin& t : twins) ASSERT_TRUE(t.face && t.kernel);
  // Keyed by command name and summed over both templates, so a command that fails under one of
  // them alone still counts as having failed.
  std::map<std::string, std::pair<int, int>> seen;  // successes, failures
  std::mt19937 rng(163);
  for (int step = 0; step < 3000; ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    Twin& t = twins[rng() % 2];
    // Every 25th step, beginning with step 0, is a search: 120 of the 3000. Step 0 searches one of
    // the two sessions before any command has been tried.
    if (step % 25 == 0) {
      search(t, rng);
      continue;
    }
    // Multiples of 97 that are also multiples of 25, namely 0 and 2425, have gone to the search
    // above, which leaves 29 of these steps.
    if (step % 97 == 0) {
      // Alternatives of the input field to evaluate, and an undo taking the last step back.
      const std::string alternatives = records[rng() % records.size()][0] + "|" +
                                       records[rng() % records.size()][0] + "|" +
                                       records[rng() % records.size()][1];
      // The update may be refused. What counts is that both sides agree: the command succeeds
      // exactly when the twin's call gives 0 or more.
      const bool face = eval_words({"DastSession::update", t.handle, "INPUT", alternatives,
                                    "FS_DETECT"}) == TCL_OK;
      EXPECT_EQ(face, t.kernel->update("INPUT", alternatives.c_str(), DastOptions::FS_DETECT, false,
                                       nullptr) >= 0);
      // The undo runs on both sides whether or not the update went through, so the two histories
      // stay in step. The "1" of the command stands for the true given to the kernel.
      std::unique_ptr<DastResult> k = t.kernel->undo(true, nullptr);
      ASSERT_EQ(eval_words({"DastSession::undo", t.handle, "1"}), TCL_OK);
      ASSERT_EQ(eval_words({"DastResult::list", Tcl_GetStringResult(interp)}), TCL_OK);
      EXPECT_EQ(std::string(Tcl_GetStringResult(interp)), result_text(k.get()));
      continue;
    }
    const Command& c = table[rng() % table.size()];
    Words words = {c.name, t.handle};
    Words args;
    for (Pool p : c.args) args.push_back(draw(p, *t.kernel, rng));
    // An absent argument is dropped from the words of the command but kept in args, so the row's
    // function still finds each argument at its index. This works for arguments at the end of a
    // command, as a gap in the middle would shift the later words.
    for (const std::string& a : args)
      if (a != kAbsent) words.push_back(a);
    const std::string got = answer(words, t.face);
    // This is where the twin carries out the command. It has to run even when the face has failed,
    // because both sessions must go through the same calls for later steps to be comparable.
    const Expect want = c.expect(*t.kernel, args);
    EXPECT_EQ(got, want.text) << list_text(words);
    (want.failed ? seen[c.name].second : seen[c.name].first)++;
    // A command may drop the cached result. If one side dropped it and the other didn't, later
    // searches and undos would start from different states, so this is checked at once.
    EXPECT_EQ(t.face->has_cached_result(), t.kernel->has_cached_result()) << list_text(words);
  }
  // The last state of both sessions, read by every getter of a field.
  for (const Twin& t : twins)
    for (const Command& c : table) {
      // Picks the rows whose single argument is a field and whose name marks them as getters.
      // Setters with the same argument, such as set_field_force_exact, are left out, as they would
      // change the state that is being read.
      if (c.args != std::vector<Pool>{Pool::kField} || c.name.find("::get_") == std::string::npos)
        continue;
      for (int i = 0; i < t.kernel->get_config().get_num_fields(); ++i) {
        const std::string f = t.kernel->get_config().get_field_name(i);
        EXPECT_EQ(answer({c.name, t.handle, f}, t.face), c.expect(*t.kernel, {f}).text)
            << c.name << " " << f;
      }
    }
  // Every command was called, and those that can fail also failed, so that a flipped error
  // switch shows.
  for (const Command& c : table) {
    // About 2850 steps spread over 72 commands give each some 40 calls on average, so a count
    // below three points to a fault in the drawing or the table.
    EXPECT_GT(seen[c.name].first + seen[c.name].second, 2) << c.name;
    if (c.can_fail) EXPECT_GT(seen[c.name].second, 0) << c.name;
  }
  // At least 61 of the 120 search steps must have given a result on both sides. Without these two
  // limits, a walk in which searches fail or find nothing would still pass.
  EXPECT_GT(searched, 60);
  EXPECT_GT(suggestions, 300);
}

// The property bits of every field of both templates, from the Part's table computed here from
// the base's type flags, abilities and hierarchies; the four properties that are never set
// stay clear.
TEST_F(PltieSessionTuningOracle, FieldPropertiesFollowTheTable) {
  for (const char* name : {"default", "free"}) {
    Twin t = open(name);
    // The twin is left unconfigured and serves as the source of field ids, types and hierarchies.
    // The settings below are made on the face alone.
    const DareSessionConfig& config = t.kernel->get_config();
    const DastBaseRecall* base = config.get_base();
    for (const char* display : {"ALL", "BEST", "NONE"}) {
      for (int i = 0; i < config.get_num_fields(); ++i) {
        const std::string field = config.get_field_name(i);
        ASSERT_EQ(eval_words({"DastSession::set_field_display", t.handle, field, display}), TCL_OK);
        // Select is inhibited for every field with an odd position, so both states of the lowest
        // bit occur within one pass.
        ASSERT_EQ(eval_words({"DastSession::inhibit_select", t.handle, field, i % 2 ? "1" : "0"}),
                  TCL_OK);
        int want = i % 2 ? 0x01 : 0;
        // A control field's display counts as ALL whatever it is set to.
        const int id = config.get_session_field(i)->fieldConf.baseId;
        // Of the three displays ALL adds no bit, NONE adds 0x02 and BEST adds 0x08. A negative id
        // marks a control field, which gets neither.
        if (id >= 0 && std::string(display) == "NONE") want |= 0x02;
        if (id >= 0 && std::string(display) == "BEST") want |= 0x08;
        if (id >= 0) {
          // Each type flag is carried over to a property bit of another value, so the type can't
          // be copied as it is: a type with the flags 0x2 and 0x200 gives 0x40 + 0x80 = 0xC0.
          const uint32_t type = static_cast<uint32_t>(base->get_field_type(id));
          if (type & 0x20000) want |= 0x04;
          if (type & 0x2) want |= 0x40;
          if (type & 0x200) want |= 0x80;
          if (type & 0x4) want |= 0x100;
          if (type & 0x10) want |= 0x200;
          if (type & 0x40000) want |= 0x1000;
          // Counting and sorting are asked of the field object itself, as they don't follow from
          // the type flags tested above.
          if (base->get_field(id)->can_count()) want |= 0x800;
          if (base->get_field(id)->can_sort()) want |= 0x4000;
          // Each hierarchy is a 64-bit mask with one bit for each field: field 3 is bit 0x8. The
          // one being shifted is 64 bits wide, since shifting a plain int by 32 or more is
          // undefined. One hierarchy that holds the field is enough.
          for (int h = 0; h < base->get_num_hierarchies(); ++h)
            if (base->get_abstraction(h) & (uint64_t{1} << (id % 64))) want |= 0x8000;
          // The default abstraction uses the same layout of bits and gives a property of its own,
          // so a field may have both.
          if (config.get_def_abstraction() & (uint64_t{1} << (id % 64))) want |= 0x10000;
        }
        bool ok = false;
        const std::string got = run({"DastSession::get_field_properties", t.handle, field}, &ok);
        ASSERT_TRUE(ok) << got;
        EXPECT_EQ(std::stoi(got), want) << name << " " << field << " " << display;
        EXPECT_EQ(std::stoi(got) & (0x10 | 0x20 | 0x400 | 0x2000), 0);
        // For a control field nothing above the lowest four bits may be set, as it has no base
        // field from which the others could follow.
        if (id < 0) EXPECT_EQ(std::stoi(got) & ~0x0F, 0) << field;
      }
    }
    if (std::string(name) == "default") {
      // The interval field and the partial index show.
      EXPECT_NE(std::stoi(run({"DastSession::get_field_properties", t.handle, "CITY"})) & 0x80, 0);
      EXPECT_NE(std::stoi(run({"DastSession::get_field_properties", t.handle, "LAST"})) & 0x200, 0);
    }
  }
}

// The combinations and free-form configurations a session lends are borrowed from its handle:
// their destructor commands refuse them, the combination commands read them as the session's
// own objects, and the session's end erases them.
TEST_F(PltieSessionTuningOracle, LentPartsGoWithTheirSession) {
  Twin t = open("free");
  const std::string active = run({"DastSession::get_active_combination", t.handle});
  const std::string free = run({"DastSession::get_combination", t.handle, "free"});
  // The handles are taken while the session is alive and checked again after its end. Index 4 has
  // to be a field of this template that has a free-form configuration.
  const std::string flex = run({"DastSession::get_flex_config", t.handle, "4"});
  for (const std::string* h : {&active, &free, &flex}) EXPECT_EQ(tie_borrowed(std::stoll(*h)), 1);
  // The refusal must also leave the object alone; the commands that follow still use the lent
  // parts of the same session.
  EXPECT_NE(eval_words({"~DastCombination", active}), TCL_OK);
  EXPECT_NE(eval_words({"~DareFlexConfig", flex}), TCL_OK);
  EXPECT_EQ(run({"DastCombination::get_name", free}), "free");
  // A change through the lent combination is the session's.
  ASSERT_EQ(eval_words({"DastCombination::set_min_quality", free, "77"}), TCL_OK);
  // The value set through the lent handle is read back through the session, which would show the
  // old one if the handle led to a copy.
  EXPECT_EQ(run({"DastSession::get_combination_min_conf", t.handle, "free"}), "77");
  // The session ends with its manager's destroy: its parts' handles go with it.
  EXPECT_EQ(eval_words({"DastCombination::ident", active}), TCL_OK);
  // The word list needs the handle itself, so the script variable is read by eval first. After
  // this call t.face and t.handle lead to nothing and must not be used again.
  ASSERT_EQ(eval_words({"DastSessionManager::destroy_session", eval("set sm"), t.id}), TCL_OK);
  for (const std::string* h : {&active, &free, &flex}) {
    // A null type means that the registry no longer knows the handle. The command is tried as
    // well, to show that a script gets an error and not a stale object.
    EXPECT_EQ(tie_type(std::stoll(*h)), nullptr);
    EXPECT_NE(eval_words({"DastCombination::get_name", *h}), TCL_OK);
  }
  // A session of the script's own: its destructor takes them.
  eval("set own [DastSession [DastSessionManager::get_base_recall $sm free] 0]");
  // The template is applied before the parts are asked for, since the combination named free and
  // the configuration at index 4 come from it.
  eval("DastSession::config_session $own $pltie_tuning_free");
  const std::string c = eval("DastSession::get_combination $own free");
  const std::string f = eval("DastSession::get_flex_config $own 4");
  eval("~DastSession $own");
  EXPECT_EQ(tie_type(std::stoll(c)), nullptr);
  EXPECT_EQ(tie_type(std::stoll(f)), nullptr);
}

}  // namespace

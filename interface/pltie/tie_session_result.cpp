// The module `tie_session_result`: the results of session commands, their list form and the
// forgetting of their parts' handles, as rows of thin commands (tie_table.h). The list form is
// the module's own logic, below.

#include "interface/pltie/tie_session_result.h"

#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "interface/pltie/tie_table.h"
#include "kernel/dare/result/dare_record.h"
#include "kernel/dare/result/dare_result.h"
#include "kernel/dast/frame/dast_options.h"
#include "support/tie/tie_module.h"
#include "support/tie/tie_registry.h"

TIE_MODULE(tie_session_result_module, tie_session_result);

namespace {

constexpr const char* kDastResult =
    "Constructs an empty result.\n"
    "(num_fields) the number of session fields of the result (0-255); it should be the number\n"
    "             of fields of the sessions whose results it meets";
constexpr const char* kDastResultList =
    "Converts the result into one nested list and deletes it.\n"
    "The list holds three elements: the alternatives, the header and the suggestions.\n"
    "An alternative: {field representation quality status hits},\n"
    "  status 3 inside the context, 1 outside it, 2 undetermined (hits -1).\n"
    "The header: {context_size field_statuses focus_field can_undo can_redo category rule\n"
    "  reason total_suggestions}, one field status per field:\n"
    "  {name query status records mode_display mode_code best_quality weight}.\n"
    "A suggestion: {record_id quality record_info field_strings field_qualities field_infos}.";
constexpr const char* kCleanReference =
    "Forgets the handles of result parts; the parts themselves are not touched.\n"
    "(-cands)  the handles of candidates\n"
    "(-suggs)  the handles of suggestions\n"
    "(-status) the handles of status entries\n"
    "(-all)    the handles of all three kinds";

// The display strings by mode plus one (-1 to 17).
constexpr const char* kDisplay[] = {" ", "-", "#", "!", ">", "?", "<", "-", "-", "-",
                                    "-", "-", "-", "-", "-", "-", "-", "+", "*"};
constexpr int kModes = 18;
static_assert(sizeof(kDisplay) / sizeof(kDisplay[0]) == kModes + 1);

// Builds one list form. Values that recur (small numbers such as qualities, the empty string)
// are one shared object each: a list holds its elements by reference, so a value shared by many
// elements costs one object, and a script that changes one element changes a copy.
class ListForm {
 public:
  ListForm() { small_.fill(nullptr); }

  Tcl_Obj* of(const DastResult* r) {
    Tcl_Obj* parts[3] = {alternatives(r), header(r), suggestions(r)};
    return Tcl_NewListObj(3, parts);
  }

 private:
  static constexpr int kLeast = -2;  // the hit count of the more-values entry
  static constexpr int kMost = 255;

  Tcl_Obj* number(long long v) {
    if (v < kLeast || v > kMost) return Tcl_NewWideIntObj(v);
    Tcl_Obj*& o = small_[static_cast<size_t>(v - kLeast)];
    if (!o) o = Tcl_NewWideIntObj(v);
    return o;
  }
  Tcl_Obj* text(const char* s) {
    if (s && *s) return Tcl_NewStringObj(s, -1);
    if (!empty_) empty_ = Tcl_NewObj();
    return empty_;
  }
  Tcl_Obj* listed(std::vector<Tcl_Obj*>* items) {
    return Tcl_NewListObj(static_cast<int>(items->size()), items->data());
  }

  Tcl_Obj* alternatives(const DastResult* r) {
    items_.clear();
    for (int f = 0; f < r->get_num_fields(); ++f) {
      const int n = r->get_num_alts(f);
      for (int k = 0; k < n; ++k) {
        const DastCandidate* cand = r->get_alt(f, k);
        if (!cand) continue;
        Tcl_Obj* alt[5] = {number(f), text(cand->rep), number(cand->get_quality()),
                           number(dast_list_status(cand->get_status())),
                           number(cand->get_num_hits())};
        items_.push_back(Tcl_NewListObj(5, alt));
      }
    }
    return listed(&items_);
  }

  Tcl_Obj* header(const DastResult* r) {
    items_.clear();
    for (int f = 0; f < r->get_num_fields(); ++f) {
      const DastStatus* st = r->get_field_status(f);
      if (!st) break;
      Tcl_Obj* status[8] = {text(st->field_name),
                            text(st->string),
                            number(st->get_status()),
                            number(st->get_num_records()),
                            text(dast_mode_display(st->get_mode())),
                            text(dast_mode_code(st->get_mode())),
                            number(st->get_best_qual()),
                            number(st->get_weight())};
      items_.push_back(Tcl_NewListObj(8, status));
    }
    Tcl_Obj* values[9] = {
        number(r->get_size_context()), listed(&items_),           number(r->get_alt_field()),
        number(r->get_can_undo()),     number(r->get_can_redo()), number(r->get_category()),
        text(r->get_rule()),           text(r->get_reason()),     number(r->get_max_suggs())};
    return Tcl_NewListObj(9, values);
  }

  // One inner list of a suggestion's record: `element(i)` per field when `present`.
  template <class F>
  Tcl_Obj* inner(int n, bool present, F element) {
    scratch_.clear();
    if (present)
      for (int i = 0; i < n; ++i) scratch_.push_back(element(i));
    return listed(&scratch_);
  }

  Tcl_Obj* suggestion(const DastSuggestion* s) {
    const DastRecord* rec = s->get_record();
    const int n = rec ? rec->get_num_fields() : 0;
    Tcl_Obj* strings = inner(n, rec != nullptr, [&](int i) { return text(rec->get_field(i)); });
    Tcl_Obj* qualities = inner(n, rec && rec->has_qualities(),
                               [&](int i) { return number(rec->get_field_quality(i)); });
    Tcl_Obj* infos = inner(n, rec && rec->has_field_infos(),
                           [&](int i) { return text(rec->get_field_info(i)); });
    Tcl_Obj* values[6] = {number(s->get_record_id()),
                          number(s->get_quality()),
                          text(s->get_record_info()),
                          strings,
                          qualities,
                          infos};
    return Tcl_NewListObj(6, values);
  }

  Tcl_Obj* suggestions(const DastResult* r) {
    items_.clear();
    for (int k = 0; k < r->get_num_suggs(); ++k)
      if (const DastSuggestion* s = r->get_sugg(k)) items_.push_back(suggestion(s));
    return listed(&items_);
  }

  std::array<Tcl_Obj*, kMost - kLeast + 1> small_;
  Tcl_Obj* empty_ = nullptr;
  std::vector<Tcl_Obj*> items_;    // the elements of the list being built
  std::vector<Tcl_Obj*> scratch_;  // the elements of a suggestion's inner list
};

DastResult* result(TieCall& c) {
  return c.obj<DastResult>("obj");
}

// The result's part handles go first: they point into its arrays.
void end(DastResult* r) {
  tie_erase(r);
  delete r;
}

// The handles of the part kinds in `mask` (bits 0 candidates, 1 suggestions, 2 status entries).
int forget_parts(int mask) {
  const char* const kinds[] = {tie_type_name<DastCandidate*>(), tie_type_name<DastSuggestion*>(),
                               tie_type_name<DastStatus*>()};
  if (mask == 0) return 0;
  tie_registry_walk([&](int64_t, const char* type_name) {
    for (int k = 0; k < 3; ++k)
      if ((mask & (1 << k)) && type_name && std::strcmp(type_name, kinds[k]) == 0) return 1;
    return 0;
  });
  return 0;
}

constexpr int kRequired = TieHandle::kRequired;

const TieRow kRows[] = {
    // The kernel keeps the field count in one byte: a count it cannot hold is refused, never
    // taken modulo 256.
    {.name = "DastResult",
     .args = {tie_help(kDastResult), tie_int("num_fields")},
     .answer = TieAnswer::kHandle,
     .call = [](TieCall& c) -> TieReply {
       return new DastResult(c.i("num_fields"), 0, 255, 2147483647);
     },
     .answer_type = tie_type_name<DastResult*>(),
     .timer = "DastResult_new",
     .check =
         [](TieCall& c) {
           if (c.wide("num_fields") < 0 || c.wide("num_fields") > DastResult::kMaxFields)
             tie_refuse(c, "num_fields", "Number of fields outside 0..255:", "num_fields");
         }},
    {.name = "DastResult::ident",
     .args = {tie_obj<DastResult>("ident")},
     .answer = TieAnswer::kHandle,
     .call = [](TieCall& c) -> TieReply { return c.obj<DastResult>("ident"); },
     .answer_type = tie_type_name<DastResult*>()},
    {.name = "~DastResult",
     .args = {tie_obj<DastResult>("object", kRequired, TieHandle::kOwnedOnly)},
     .answer = TieAnswer::kEmpty,
     .call = [](TieCall& c) -> TieReply {
       end(c.obj<DastResult>("object"));
       return TieReply::none();
     }},
    // The list is whole before the result goes: a failure while it is built leaves the result
    // and its handle as they were.
    {.name = "DastResult::list",
     .args = {tie_obj<DastResult>("obj", kRequired, TieHandle::kOwnedOnly),
              tie_help(kDastResultList)},
     .answer = TieAnswer::kList,
     .call = [](TieCall& c) -> TieReply {
       Tcl_Obj* list = dast_result_list(result(c));
       end(result(c));
       return list;
     }},
    {.name = "clean_reference",
     .args = {tie_help(kCleanReference), tie_flag("-cands", 0), tie_flag("-suggs", 1),
              tie_flag("-status", 2), tie_flag("-all", 3)},
     .call = [](TieCall& c) -> TieReply { return forget_parts((c.flags & 8) ? 7 : c.flags & 7); },
     .timer = "clean_reference"},
};
TIE_ROWS(tie_session_result_module, kRows);

}  // namespace

int dast_list_status(int status) {
  if (status == DastStatus::GREY) return 2;
  if (status == DastStatus::GREEN) return 3;
  return 1;
}

const char* dast_mode_display(int mode) {
  return mode >= -1 && mode < kModes ? kDisplay[mode + 1] : "-";
}

const char* dast_mode_code(int mode) {
  static const std::vector<std::string> codes = [] {
    std::vector<std::string> all;
    for (int m = 0; m < kModes; ++m) all.emplace_back(1, DastOptions::modeCode[m]);
    return all;
  }();
  return mode >= 0 && mode < kModes ? codes[static_cast<size_t>(mode)].c_str() : " ";
}

Tcl_Obj* dast_result_list(const DastResult* r) {
  ListForm form;
  return form.of(r);
}

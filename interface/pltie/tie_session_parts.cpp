// The single values of a session result in module `tie_session_result`: the result's getters
// and setters, its parts (status entries, candidates, suggestions) lent as handles borrowed from
// the result, and the editing commands. A part handle goes with its result, and an edit that
// rebuilds or reorders the array it lies in forgets the handles of that array, so that no
// handle reaches a slot that was freed or now holds another part.

#include <cstdint>
#include <cstring>

#include "interface/pltie/tie_session_result.h"
#include "interface/pltie/tie_table.h"
#include "kernel/dare/result/dare_record.h"
#include "kernel/dare/result/dare_result.h"
#include "support/tie/tie_module.h"
#include "support/tie/tie_registry.h"

namespace {

// The masks are bits, so kCands | kSuggs is 3 and forget_lent can test each kind on its own.
// Status entries have no bit: none of the edits in these tables drops their handles.
constexpr int kCands = 1;
constexpr int kSuggs = 2;

// Resolves the handle passed as "obj". The string must match the name the row gives to tie_obj, so
// a row that names its handle otherwise cannot go through this helper.
DastResult* result(TieCall& c) {
  return c.obj<DastResult>("obj");
}
// Serves the candidate rows that call their handle "obj". The rows `~DastCandidate` and
// `DastCandidate::ident` name theirs "object" and "ident" and therefore look it up themselves, as
// do set_rep and set_quality of DastResult, where the candidate is "cand".
DastCandidate* cand(TieCall& c) {
  return c.obj<DastCandidate>("obj");
}
// The suggestion counterpart of cand(). In `DastSuggestion::copy` it yields the suggestion that is
// written to, while the one read from is fetched as "source".
DastSuggestion* sugg(TieCall& c) {
  return c.obj<DastSuggestion>("obj");
}
// Gives the rows for status entries their object. Those rows read from the entry and none writes
// to it.
DastStatus* status(TieCall& c) {
  return c.obj<DastStatus>("obj");
}

// Forgets the handles of the part kinds in `mask` that `r` has lent.
void forget_lent(const DastResult* r, int mask) {
  // These are the same type names that the get_alt and get_sugg rows declare as their answer type,
  // which is how a handle lent there is recognised here.
  const char* cands = tie_type_name<DastCandidate*>();
  const char* suggs = tie_type_name<DastSuggestion*>();
  // The callback judges one handle at a time: 1 marks it to be forgotten, 0 keeps it. The walk
  // covers handles of other types and other results as well, so both the parent and the type have
  // to be tested.
  tie_registry_walk([&](int64_t handle, const char* type_name) {
    // The parent recorded when the part was lent decides whose part it is, so candidates and
    // suggestions of another result keep their handles. A missing type name must be caught here,
    // before strcmp reads it.
    if (!type_name || tie_parent(handle) != r) return 0;
    // The names are compared as text, not by pointer. With mask kSuggs (2), 2 & 1 is 0, so a
    // candidate handle falls through both tests and stays.
    if ((mask & kCands) && std::strcmp(type_name, cands) == 0) return 1;
    if ((mask & kSuggs) && std::strcmp(type_name, suggs) == 0) return 1;
    return 0;
  });
}

// Runs an edit of `r` that rebuilds or reorders the arrays in `mask`; their old handles go.
template <class F>
TieReply edit(DastResult* r, int mask, F op) {
  // The edit runs first and its return value is kept, because forgetting the handles must not
  // disturb the reply. The value is an int, not a pointer to a part, so it stays meaningful after
  // the handles are gone.
  const int rc = op();
  // This happens whatever rc is, so a script also loses its handles when the kernel answers -1. It
  // goes by kind and not by rank or field: handles to parts that did not move are dropped too and
  // have to be fetched again.
  forget_lent(r, mask);
  return rc;
}

// A candidate handle of `r` itself (lent by it, from an array it still holds).
bool lent_by(const DastCandidate* part, const DastResult* r) {
  // The parent is looked up by the part's address here, whereas forget_lent looks it up by handle
  // number. The get_alt rows set it when they pass the result along with the candidate.
  return tie_parent(part) == r;
}

// `concat` and `merge`: `other` leaves the script before the kernel takes it. A result joined
// with itself, or with one of another field count, is refused while both stay the script's.
template <class F>
TieReply join(TieCall& c, F op) {
  // Both objects are resolved before anything changes. The order of the steps below matters: test,
  // take `other` from the script, drop the handles lent by `r`, then let the kernel work.
  DastResult* r = result(c);
  DastResult* other = c.obj<DastResult>("other");
  // The identity test has to stand on its own, since a result joined with itself would pass the
  // comparison of field counts. Returning here leaves both handles and all lent parts as they
  // were.
  if (other == r || other->get_num_fields() != r->get_num_fields()) return -1;
  // The kernel call deletes `other`, so the script's handle must be gone by then; otherwise the
  // script could still name, or delete a second time, an object that no longer exists. The local
  // pointer stays usable for the call below.
  tie_erase(other);
  // Both kinds go because a join changes the suggestions and the candidates of `r`. Unlike edit(),
  // this drops them before the operation, and it does so even if the operation then fails.
  forget_lent(r, kCands | kSuggs);
  return op(r, other);
}

// Blank entries one result may hold in an array: a count that would take an array past it is
// refused before the kernel sizes anything (what the kernel refuses itself, a negative count or
// a field it lacks, it answers with -1 as before).
constexpr int kMostEntries = 1 << 20;

// `add_cands` and `add_focus_cands`: `num` for the field `field` (-1: none given, the focus
// field).
void check_blank_cands(TieCall& c, int field) {
  // Runs as the `check` of its row and only refuses or lets pass; the array is changed later, by
  // the row's `call`.
  const DastResult* r = result(c);
  // Any negative field counts as the focus field here, so the limit is measured against that
  // field's candidates. With no focus field get_alt_field gives -1, and `f` is then still
  // negative.
  const int f = field < 0 ? r->get_alt_field() : field;
  const int num = c.i("num");
  // This must come before get_num_alts(f), which would otherwise be asked about a field the result
  // lacks. Returning without a refusal leaves the reply to the kernel.
  if (f < 0 || f >= r->get_num_fields() || num <= 0) return;
  // Subtracting from the limit avoids the overflow that adding a huge `num` to the present count
  // could cause. With 1048570 candidates there, 6 is let through (6 > 6 is false) and 7 is
  // refused.
  if (num > kMostEntries - r->get_num_alts(f))
    tie_refuse(c, "num", "Count beyond 1048576 entries (with those there) for", "num");
}

// The check covers two ways to outgrow the limit: too many new entries, and a position far behind
// the present end. At most one refusal is raised, and the count is looked at first.
void check_add_suggs(TieCall& c) {
  const DastResult* r = result(c);
  // The array grows to num + max(its size, position).
  const int num = c.i("num");
  // In the second test `num >= 0` comes first so that kMostEntries - num cannot overflow for a
  // very negative count. Example: num 1000 leaves 1047576, so position 1048000 is refused, while
  // the default position -1 passes.
  if (num > kMostEntries - r->get_num_suggs())
    tie_refuse(c, "num", "Count beyond 1048576 entries (with those there) for", "num");
  else if (num >= 0 && c.i("position") > kMostEntries - num)
    tie_refuse(c, "position", "Position beyond 1048576 entries (with the count) for", "position");
}

// The span to - from must be an int; a rank outside the suggestions the kernel answers with -1.
void check_shuffle(TieCall& c) {
  // One operand is widened before the subtraction, so the difference is computed in 64 bits and
  // cannot overflow. Example: from -1 to 2147483647 gives 2147483648, one more than an int holds,
  // and is refused.
  const long long span = static_cast<long long>(c.i("to")) - c.i("from");
  if (span > INT32_MAX || span < INT32_MIN)
    tie_refuse(c, "to", "Ranks too far apart (no suggestion lies there) for", "to");
}

// The constructor commands of the parts: the script cannot make one.
template <class T>
TieRow no_constructor(const char* name, const char* help) {
  // Builds a row that answers a null handle whatever it is called with. The cast gives the null a
  // pointer type, so the reply is made from a pointer, and T supplies the type name that goes with
  // it.
  return {.name = name,
          .args = {tie_help(help)},
          .answer = TieAnswer::kHandle,
          .call = [](TieCall&) -> TieReply { return static_cast<const void*>(nullptr); },
          .answer_type = tie_type_name<T*>()};
}

// Makes a new Tcl list in which element i is the string of field i. The list starts with a
// reference count of zero, as new Tcl objects do, so whoever receives it takes it over.
Tcl_Obj* strings_of(const DastRecord* rec) {
  Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
  // A missing record counts as one with no fields, which makes the loop do nothing and the answer
  // an empty list.
  const int n = rec ? rec->get_num_fields() : 0;
  for (int i = 0; i < n; ++i) {
    const char* s = rec->get_field(i);
    // An unset field still gets an element, an empty one; skipping it would shift the later fields
    // to wrong indexes. The length -1 tells Tcl to read up to the terminating zero, and no
    // interpreter is needed because the list was just created.
    Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj(s ? s : "", -1));
  }
  return list;
}

// Like strings_of, but for the numbers: when the record has qualities, element i is the quality of
// field i.
Tcl_Obj* qualities_of(const DastRecord* rec) {
  Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
  // A record without qualities gives an empty list instead of a row of zeros, so a script can tell
  // "no qualities" from "all fields have quality 0".
  if (!rec || !rec->has_qualities()) return list;
  for (int i = 0; i < rec->get_num_fields(); ++i)
    Tcl_ListObjAppendElement(nullptr, list, Tcl_NewIntObj(rec->get_field_quality(i)));
  return list;
}

// A short name for the row that has an optional argument: the position in `DastResult::add_suggs`,
// which falls back to -1.
constexpr int kOptional = TieHandle::kOptional;

// A getter of a result: one int.
#define RESULT_INT(cmd, help, expr)                                                        \
  {                                                                                        \
    .name = "DastResult::" cmd, .args = {tie_obj<DastResult>("obj"), tie_help(help)},      \
    .call = [](TieCall& c) -> TieReply { return static_cast<long long>(result(c)->expr); } \
  }

// Each row ties a command name to its arguments and to a body that fetches them by name, so the
// strings in tie_int and c.i must agree. A RESULT_INT expression is pasted after `result(c)->`
// inside the lambda and can therefore use `c` itself. get_curr_field and get_rule switch
// error_switch off because -1 and an empty string are ordinary answers there.
const TieRow kAccessors[] = {
    RESULT_INT("get_size_context",
               "Returns the number of records that remain within the selected context.",
               get_size_context()),
    {.name = "DastResult::set_size_context",
     .args = {tie_obj<DastResult>("obj"),
              tie_help("Sets the size of the context.\n(size) the "
                       "number of records within the context"),
              tie_int("size")},
     .call = [](TieCall& c) -> TieReply {
       // The size is handed on as given and the reply is a plain 0.
       result(c)->set_size_context(c.i("size"));
       return 0;
     }},
    RESULT_INT("get_num_fields", "Returns the number of fields of the result.", get_num_fields()),
    RESULT_INT("get_num_alts", "Returns the number of candidates of the focus field.",
               get_num_alts(result(c)->get_alt_field())),
    {.name = "DastResult::get_num_alts_field",
     .args = {tie_obj<DastResult>("obj"),
              tie_help("Returns the number of candidates of one field.\n(field) the field"),
              tie_int("field")},
     .call = [](TieCall& c) -> TieReply { return result(c)->get_num_alts(c.i("field")); }},
    RESULT_INT("get_num_suggs", "Returns the number of suggestions.", get_num_suggs()),
    {.name = "DastResult::get_curr_field",
     .args = {tie_obj<DastResult>("obj"),
              tie_help("Returns the focus field, the field the candidates stem from and the next "
                       "sensible input field; -1 when there is none.")},
     .call = [](TieCall& c) -> TieReply { return result(c)->get_alt_field(); },
     .error_switch = false},
    RESULT_INT("can_undo", "Returns 1 when the session has a step that can be undone, else 0.",
               get_can_undo()),
    RESULT_INT("can_redo",
               "Returns 1 when the session has an undone step that can be redone, else 0.",
               get_can_redo()),
    RESULT_INT("get_category",
               "Returns the category: 0 NONE, 1 SAMPLE, 2 SUGGEST, 3 SELECT, 4 CONFIRM, 5 MATCH, "
               "6 EXACT.",
               get_category()),
    {.name = "DastResult::get_rule",
     .args = {tie_obj<DastResult>("obj"),
              tie_help("Returns the id of the assessment rule the result satisfies; empty when "
                       "no rule applies.")},
     .answer = TieAnswer::kString,
     .call = [](TieCall& c) -> TieReply { return result(c)->get_rule(); },
     .error_switch = false},
    {.name = "DastResult::get_reason",
     .args = {tie_obj<DastResult>("obj"), tie_help("Returns the reason for the category.")},
     .answer = TieAnswer::kString,
     .call = [](TieCall& c) -> TieReply { return result(c)->get_reason(); }},
    {.name = "DastResult::get_field_status",
     .args = {tie_obj<DastResult>("obj"),
              tie_help("Returns the status entry of one field (owned by the result).\n(field) "
                       "the field"),
              tie_int("field")},
     .answer = TieAnswer::kBorrowed,
     .call = [](TieCall& c) -> TieReply {
       // The second value of the reply names the result as the parent of the entry. Edits leave
       // this handle alone, since forget_lent looks for candidates and suggestions.
       return {result(c)->get_field_status(c.i("field")), result(c)};
     },
     .answer_type = tie_type_name<DastStatus*>()},
    {.name = "DastResult::get_alt",
     .args = {tie_obj<DastResult>("obj"),
              tie_help("Returns a candidate of the focus field (owned by the result).\n(rank) "
                       "the candidate's rank"),
              tie_int("rank")},
     .answer = TieAnswer::kBorrowed,
     .call = [](TieCall& c) -> TieReply {
       // With a rank alone the kernel looks in the focus field. The parent given here is what
       // lent_by and forget_lent compare later; without it the candidate would be refused by
       // set_rep and would outlive edits of its array.
       return {result(c)->get_alt(c.i("rank")), result(c)};
     },
     .answer_type = tie_type_name<DastCandidate*>()},
    {.name = "DastResult::get_alt_field",
     .args = {tie_obj<DastResult>("obj"),
              tie_help("Returns a candidate of one field (owned by the result).\n(field) the "
                       "field\n(rank)  the candidate's rank"),
              tie_int("field"), tie_int("rank")},
     .answer = TieAnswer::kBorrowed,
     .call = [](TieCall& c) -> TieReply {
       // The two-argument form picks the field as well. The handle does not record which field it
       // came from, so an edit of one field's candidates drops the handles of all fields of this
       // result.
       return {result(c)->get_alt(c.i("field"), c.i("rank")), result(c)};
     },
     .answer_type = tie_type_name<DastCandidate*>()},
    {.name = "DastResult::get_sugg",
     .args = {tie_obj<DastResult>("obj"),
              tie_help("Returns a suggestion (owned by the result); fetch it again after an "
                       "edit.\n(rank) the suggestion's rank"),
              tie_int("rank")},
     .answer = TieAnswer::kBorrowed,
     .call = [](TieCall& c) -> TieReply {
       // The parent ties the suggestion to this result, so that edits with kSuggs in their mask
       // find the handle and drop it.
       return {result(c)->get_sugg(c.i("rank")), result(c)};
     },
     .answer_type = tie_type_name<DastSuggestion*>()},

    // Candidates.
    no_constructor<DastCandidate>("DastCandidate",
                                  "Private constructor for DastCandidate cannot be called"),
    {.name = "~DastCandidate",
     .args = {tie_obj<DastCandidate>("object")},
     .answer = TieAnswer::kEmpty,
     .call = [](TieCall& c) -> TieReply {
       // This ends the script's handle, not the candidate: the object is a slot in an array of its
       // result. It can be lent again with get_alt.
       tie_erase(c.obj<DastCandidate>("object"));
       return TieReply::none();
     }},
    {.name = "DastCandidate::ident",
     .args = {tie_obj<DastCandidate>("ident")},
     .answer = TieAnswer::kHandle,
     .call = [](TieCall& c) -> TieReply { return c.obj<DastCandidate>("ident"); },
     .answer_type = tie_type_name<DastCandidate*>()},
    {.name = "DastCandidate::get_rep",
     .args = {tie_obj<DastCandidate>("obj"),
              tie_help("Returns the candidate's representation string.")},
     .answer = TieAnswer::kString,
     .call = [](TieCall& c) -> TieReply { return cand(c)->rep; }},
    {.name = "DastCandidate::get_quality",
     .args = {tie_obj<DastCandidate>("obj"), tie_help("Returns the candidate's quality (0-255).")},
     .call = [](TieCall& c) -> TieReply { return cand(c)->get_quality(); }},
    {.name = "DastCandidate::get_status",
     .args = {tie_obj<DastCandidate>("obj"),
              tie_help("Returns the context status: 4 green (in the context), 3 orange (only "
                       "outside it), 2 grey (undetermined).")},
     .call = [](TieCall& c) -> TieReply { return cand(c)->get_status(); }},
    {.name = "DastCandidate::get_num_hits",
     .args = {tie_obj<DastCandidate>("obj"),
              tie_help("Returns the number of records behind the candidate.")},
     .call = [](TieCall& c) -> TieReply { return cand(c)->get_num_hits(); }},
    {.name = "DastCandidate::set_num_hits",
     .args = {tie_obj<DastCandidate>("obj"),
              tie_help("Sets the number of records behind the candidate.\n(n) the number"),
              tie_int("n")},
     .call = [](TieCall& c) -> TieReply { return cand(c)->num_hits = c.i("n"); }},
    {.name = "DastCandidate::set_status",
     .args = {tie_obj<DastCandidate>("obj"),
              tie_help("Sets the context status.\n(stat) 4 green, 3 orange, 2 grey"),
              tie_int("stat")},
     .call = [](TieCall& c) -> TieReply { return cand(c)->status = c.i("stat"); }},

    // Suggestions.
    no_constructor<DastSuggestion>("DastSuggestion",
                                   "Private constructor for DastSuggestion cannot be called"),
    {.name = "~DastSuggestion",
     .args = {tie_obj<DastSuggestion>("object")},
     .answer = TieAnswer::kEmpty,
     .call = [](TieCall& c) -> TieReply {
       // As with candidates, the suggestion stays in its result and counts there as before.
       // Removing it from the result is the job of `DastResult::remove_sugg`.
       tie_erase(c.obj<DastSuggestion>("object"));
       return TieReply::none();
     }},
    {.name = "DastSuggestion::ident",
     .args = {tie_obj<DastSuggestion>("ident")},
     .answer = TieAnswer::kHandle,
     .call = [](TieCall& c) -> TieReply { return c.obj<DastSuggestion>("ident"); },
     .answer_type = tie_type_name<DastSuggestion*>()},
    {.name = "DastSuggestion::get_rep",
     .args = {tie_obj<DastSuggestion>("obj"),
              tie_help("Returns the record's field strings, one per field.")},
     .answer = TieAnswer::kList,
     .call = [](TieCall& c) -> TieReply { return strings_of(sugg(c)->get_record()); }},
    {.name = "DastSuggestion::get_field_rep",
     .args = {tie_obj<DastSuggestion>("obj"),
              tie_help("Returns the string of one field; empty when unset or outside the "
                       "record.\n(field) the field"),
              tie_int("field")},
     .answer = TieAnswer::kString,
     .call = [](TieCall& c) -> TieReply { return get_field_rep_check(sugg(c), c.i("field")); }},
    {.name = "DastSuggestion::get_record_info",
     .args = {tie_obj<DastSuggestion>("obj"), tie_help("Returns the record's meta information.")},
     .answer = TieAnswer::kString,
     .call = [](TieCall& c) -> TieReply {
       // Missing meta information is turned into an empty string, so a null pointer is not passed
       // on as the reply.
       const char* s = sugg(c)->get_record_info();
       return s ? s : "";
     }},
    {.name = "DastSuggestion::set_record_info",
     .args = {tie_obj<DastSuggestion>("obj"),
              tie_help("Sets the record's meta information.\n(info) the text"), tie_string("info")},
     .call = [](TieCall& c) -> TieReply {
       // The kernel's return value is reduced to two outcomes: a negative one becomes -1, and zero
       // or a positive one becomes 0. The same pattern serves the other suggestion setters that
       // answer 0 on success.
       return sugg(c)->set_record_info(c.s("info")) < 0 ? -1 : 0;
     }},
    {.name = "DastSuggestion::append_record_info",
     .args = {tie_obj<DastSuggestion>("obj"),
              tie_help("Appends to the record's meta information, after a blank.\n(info) the "
                       "text"),
              tie_string("info")},
     .call = [](TieCall& c) -> TieReply {
       return sugg(c)->append_record_info(c.s("info")) < 0 ? -1 : 0;
     }},
    {.name = "DastSuggestion::get_field_info",
     .args = {tie_obj<DastSuggestion>("obj"),
              tie_help("Returns the meta information of one field.\n(field_idx) the field"),
              tie_int("field_idx")},
     .answer = TieAnswer::kString,
     .call = [](TieCall& c) -> TieReply {
       const DastRecord* rec = sugg(c)->get_record();
       // The index is tested before the record is read. For a record of three fields, 0 to 2 pass,
       // while -1 and 3 give a null string.
       if (!rec || c.i("field_idx") < 0 || c.i("field_idx") >= rec->get_num_fields())
         return static_cast<const char*>(nullptr);
       const char* s = rec->get_field_info(c.i("field_idx"));
       // A field that exists but has no information answers an empty string, which keeps it apart
       // from the null given above for a field that does not exist.
       return s ? s : "";
     }},
    {.name = "DastSuggestion::set_field_info",
     .args = {tie_obj<DastSuggestion>("obj"),
              tie_help("Sets the meta information of one field.\n(field_idx) the field\n(info) "
                       "the text"),
              tie_int("field_idx"), tie_string("info")},
     .call = [](TieCall& c) -> TieReply {
       return sugg(c)->set_field_info(c.i("field_idx"), c.s("info")) < 0 ? -1 : 0;
     }},
    // Only the record's own fields are read: another index is -1.
    {.name = "DastSuggestion::get_field_quality",
     .args = {tie_obj<DastSuggestion>("obj"),
              tie_help("Returns the quality of one field (0-255).\n(field) the field"),
              tie_int("field")},
     .call = [](TieCall& c) -> TieReply {
       const DastRecord* rec = sugg(c)->get_record();
       // The reply -1 lies outside the range 0-255, so a record without qualities cannot be
       // mistaken for a field of quality 0.
       if (!rec || !rec->has_qualities()) return -1;
       return rec->get_field_quality(c.i("field"));
     }},
    {.name = "DastSuggestion::get_qualities",
     .args = {tie_obj<DastSuggestion>("obj"),
              tie_help("Returns the record's field qualities; empty when it has none.")},
     .answer = TieAnswer::kList,
     .call = [](TieCall& c) -> TieReply { return qualities_of(sugg(c)->get_record()); }},
    {.name = "DastSuggestion::get_quality",
     .args = {tie_obj<DastSuggestion>("obj"),
              tie_help("Returns the overall quality of the record (0-255).")},
     .call = [](TieCall& c) -> TieReply { return sugg(c)->get_quality(); }},
    {.name = "DastSuggestion::get_record_id",
     .args = {tie_obj<DastSuggestion>("obj"),
              tie_help("Returns the record id, by which DastSession::get_row fetches the full "
                       "record.")},
     .answer = TieAnswer::kUnsigned,
     .call = [](TieCall& c) -> TieReply {
       // The id travels as a 64-bit integer; the row's kUnsigned answer kind says that it is to be
       // read as an unsigned number.
       return static_cast<long long>(sugg(c)->get_record_id());
     }},
    // A suggestion copied onto itself stays as it is.
    {.name = "DastSuggestion::copy",
     .args = {tie_obj<DastSuggestion>("obj"),
              tie_help("Replaces the record by a copy of another suggestion's.\n(source) the "
                       "suggestion to copy"),
              tie_obj<DastSuggestion>("source")},
     .call = [](TieCall& c) -> TieReply {
       DastSuggestion* source = c.obj<DastSuggestion>("source");
       // The pointers are compared, not the handles, so the test holds however the script came by
       // the two arguments. It must precede the copy, which replaces the very record it would be
       // reading from.
       if (source == sugg(c)) return 0;
       // The source may come from another result, as its parent is not looked at. The target keeps
       // its slot and only its record is replaced, so no handles are forgotten.
       return sugg(c)->copy(source) < 0 ? -1 : 0;
     }},

    // Status entries.
    no_constructor<DastStatus>("DastStatus", "Private constructor for DastStatus cannot be called"),
    {.name = "~DastStatus",
     .args = {tie_obj<DastStatus>("object")},
     .answer = TieAnswer::kEmpty,
     .call = [](TieCall& c) -> TieReply {
       // The entry itself remains part of the result, and get_field_status can lend it again.
       tie_erase(c.obj<DastStatus>("object"));
       return TieReply::none();
     }},
    {.name = "DastStatus::ident",
     .args = {tie_obj<DastStatus>("ident")},
     .answer = TieAnswer::kHandle,
     .call = [](TieCall& c) -> TieReply { return c.obj<DastStatus>("ident"); },
     .answer_type = tie_type_name<DastStatus*>()},
    {.name = "DastStatus::best_cand",
     .args = {tie_obj<DastStatus>("obj"),
              tie_help("Returns the quality of the field's best candidate (0-255).")},
     .call = [](TieCall& c) -> TieReply { return status(c)->get_best_qual(); }},
    {.name = "DastStatus::get_string",
     .args = {tie_obj<DastStatus>("obj"), tie_help("Returns the field's current query string.")},
     .answer = TieAnswer::kString,
     .call = [](TieCall& c) -> TieReply { return status(c)->string; }},
    {.name = "DastStatus::get_status",
     .args = {tie_obj<DastStatus>("obj"),
              tie_help("Returns the field status: 0 Empty, 1 Red, 2 Grey, 3 Orange, 4 Green, 5 "
                       "Black.")},
     .call = [](TieCall& c) -> TieReply { return status(c)->get_status(); }},
    {.name = "DastStatus::get_mode",
     .args = {tie_obj<DastStatus>("obj"),
              tie_help("Returns the display of the field's last query mode: \" \" none, \"-\" "
                       "EMPTY, \"#\" ARRAYOP, \"!\" EXACT, \">\" COMPLETE, \"?\" APPROX, \"<\" "
                       "DETECT, \"+\" FS_DETECT, \"*\" FS_COMPLETE.")},
     .answer = TieAnswer::kString,
     .call = [](TieCall& c) -> TieReply { return dast_mode_display(status(c)->get_mode()); }},
    {.name = "DastStatus::num_records",
     .args = {tie_obj<DastStatus>("obj"),
              tie_help("Returns an upper estimate of the field's different values within the "
                       "context.")},
     .call = [](TieCall& c) -> TieReply { return static_cast<int>(status(c)->get_num_records()); }},
};
// Adds the rows to the module. The editing and setter tables below are added under the same module
// name, so the three tables form one set of commands.
TIE_ROWS(tie_session_result_module, kAccessors);

// A row that rebuilds or reorders an array must go through edit(), with a mask naming the arrays
// it touches, or through join(). Rows that only read, or that write into a slot in place, call the
// kernel directly and leave handles alone. A `check` holds the limits that must be tested before
// `call` runs.
const TieRow kEditing[] = {
    {.name = "DastResult::concat",
     .args = {tie_obj<DastResult>("obj"),
              tie_help("Appends another result's suggestions and candidates and deletes it; -1 "
                       "for another number of fields.\n(other) the result to append (consumed)"),
              tie_obj<DastResult>("other", TieHandle::kRequired, TieHandle::kOwnedOnly)},
     .call = [](TieCall& c) -> TieReply {
       // The lambda contributes nothing but the kernel method; join() does the tests and the
       // handover. kOwnedOnly on `other` matters because the result is consumed: an object the
       // script merely borrows could not be given away.
       return join(c, [](DastResult* r, DastResult* o) { return r->concat(o); });
     }},
    {.name = "DastResult::merge",
     .args = {tie_obj<DastResult>("obj"),
              tie_help("Merges another result in by quality and deletes it; -1 for another "
                       "number of fields.\n(other) the result to merge (consumed)"),
              tie_obj<DastResult>("other", TieHandle::kRequired, TieHandle::kOwnedOnly)},
     .call = [](TieCall& c) -> TieReply {
       // Differs from concat in the kernel method alone, so a merge is refused under the same
       // conditions and drops the same handles.
       return join(c, [](DastResult* r, DastResult* o) { return r->merge(o); });
     }},
    {.name = "DastResult::resort",
     .args = {tie_obj<DastResult>("obj"),
              tie_help("Sorts the suggestions by quality and every field's candidates.")},
     .call = [](TieCall& c) -> TieReply {
       // Both bits are needed, since the suggestions and the candidates both change places. The
       // lambda resolves the result again, which works because its own handle is not among those
       // dropped.
       return edit(result(c), kCands | kSuggs, [&] { return result(c)->resort(); });
     }},
    {.name = "DastResult::cut",
     .args = {tie_obj<DastResult>("obj"),
              tie_help("Keeps the first suggestions; the number removed.\n(rank) the number kept"),
              tie_int("rank")},
     .call = [](TieCall& c) -> TieReply {
       // Suggestion handles go even for the ranks that are kept, because forget_lent does not look
       // at ranks. Candidate handles survive, as their arrays are untouched.
       return edit(result(c), kSuggs, [&] { return result(c)->cut(c.i("rank")); });
     }},
    {.name = "DastResult::cut_cands",
     .args = {tie_obj<DastResult>("obj"),
              tie_help("Keeps the first candidates of a field.\n(field) the field\n(rank) the "
                       "number kept"),
              tie_int("field"), tie_int("rank")},
     .call = [](TieCall& c) -> TieReply {
       // The kernel call runs for its effect; multiplying by 0 makes the reply 0 whatever count
       // comes back, for example 7 * 0 = 0. To learn the new number a script asks
       // get_num_alts_field.
       return edit(result(c), kCands,
                   [&] { return result(c)->cut_cands(c.i("field"), c.i("rank")) * 0; });
     }},
    {.name = "DastResult::remove_cand",
     .args = {tie_obj<DastResult>("obj"),
              tie_help("Removes a candidate of the focus field; the number left.\n(rank) the "
                       "candidate's rank"),
              tie_int("rank")},
     .call = [](TieCall& c) -> TieReply {
       // The kernel's number is the reply here. The candidates behind the removed one change rank,
       // so an old handle could otherwise point at a different candidate.
       return edit(result(c), kCands, [&] { return result(c)->remove_cand(c.i("rank")); });
     }},
    {.name = "DastResult::sum_alt_hits",
     .args = {tie_obj<DastResult>("obj"),
              tie_help("Returns the sum of the hits of a field's candidates.\n(field) the field; "
                       "negative: the focus field"),
              tie_int("field")},
     .call = [](TieCall& c) -> TieReply { return result(c)->sum_alt_hits(c.i("field")); }},
    {.name = "DastResult::remove_sugg",
     .args = {tie_obj<DastResult>("obj"),
              tie_help("Removes a suggestion; the number left.\n(rank) the suggestion's rank"),
              tie_int("rank")},
     .call = [](TieCall& c) -> TieReply {
       // Here too the remaining suggestions may lie in other slots afterwards. A script that
       // removes several in a row must therefore work by rank and not hold on to suggestion
       // handles.
       return edit(result(c), kSuggs, [&] { return result(c)->remove_sugg(c.i("rank")); });
     }},
    {.name = "DastResult::add_focus_cands",
     .args = {tie_obj<DastResult>("obj"),
              tie_help("Appends blank candidates to the focus field; its former number.\n(num) "
                       "the number of candidates"),
              tie_int("num")},
     .call = [](TieCall& c) -> TieReply {
       // Without a field argument the kernel adds to the focus field, and the check below passes
       // -1 so that the limit is measured against that same field.
       return edit(result(c), kCands, [&] { return result(c)->add_cands(c.i("num")); });
     },
     .check = [](TieCall& c) { check_blank_cands(c, -1); }},
    {.name = "DastResult::add_cands",
     .args = {tie_obj<DastResult>("obj"),
              tie_help("Appends blank candidates to a field, to be filled with set_rep and "
                       "set_quality; its former number.\n(field) the field\n(num) the number of "
                       "candidates"),
              tie_int("field"), tie_int("num")},
     .call = [](TieCall& c) -> TieReply {
       // Adding entries can move the array, so handles taken earlier are dropped as well. To fill
       // the new candidates a script first fetches them with get_alt_field and then passes them to
       // set_rep and set_quality.
       return edit(result(c), kCands,
                   [&] { return result(c)->add_cands(c.i("field"), c.i("num")); });
     },
     .check = [](TieCall& c) { check_blank_cands(c, c.i("field")); }},
    {.name = "DastResult::add_suggs",
     .args = {tie_obj<DastResult>("obj"),
              tie_help("Inserts blank suggestions; the new number. Fetch suggestion handles "
                       "again afterwards.\n(num) the number of suggestions\n(position) where; "
                       "negative: at the end"),
              tie_int("num"), tie_int("position", kOptional, -1)},
     .call = [](TieCall& c) -> TieReply {
       // By the time this runs, check_add_suggs has bounded both the count and the position.
       // Inserting in the middle shifts what lies behind it, so old suggestion handles cannot be
       // kept.
       return edit(result(c), kSuggs,
                   [&] { return result(c)->add_suggs(c.i("num"), c.i("position")); });
     },
     .check = check_add_suggs},
    {.name = "DastResult::filter",
     .args = {tie_obj<DastResult>("obj"),
              tie_help("Removes the suggestions with exactly this value in a field.\n(field) "
                       "the field\n(string) the value"),
              tie_int("field"), tie_string("string")},
     .call = [](TieCall& c) -> TieReply {
       // Candidates keep their handles: the filter works on the suggestions, even though the value
       // it compares belongs to a field that may have candidates of its own.
       return edit(result(c), kSuggs,
                   [&] { return result(c)->filter(c.i("field"), c.s("string")); });
     }},
    {.name = "DastResult::shuffle_suggs",
     .args = {tie_obj<DastResult>("obj"),
              tie_help("Puts the suggestions from one rank up to another in random order.\n"
                       "(from) the first rank\n(to)   the rank after the last"),
              tie_int("from"), tie_int("to")},
     .call = [](TieCall& c) -> TieReply {
       // check_shuffle has made sure that `to` - `from` fits an int. The number of suggestions
       // does not change, but their slots do, and that is enough to make old handles wrong.
       return edit(result(c), kSuggs,
                   [&] { return result(c)->shuffle_suggs(c.i("from"), c.i("to")); });
     },
     .check = check_shuffle},
    {.name = "DastResult::swap_suggs",
     .args = {tie_obj<DastResult>("obj"),
              tie_help("Exchanges two suggestions.\n(first) a rank\n(second) another rank"),
              tie_int("first"), tie_int("second")},
     .call = [](TieCall& c) -> TieReply {
       // Nothing is freed by a swap, yet the two slots now hold each other's suggestion, so a kept
       // handle would silently name the wrong one. The factor 0 makes the reply 0 in place of the
       // kernel's value.
       return edit(result(c), kSuggs,
                   [&] { return result(c)->swap_suggs(c.i("first"), c.i("second")) * 0; });
     }},
    {.name = "DastResult::move_sugg",
     .args = {tie_obj<DastResult>("obj"),
              tie_help("Moves a suggestion to another rank.\n(oldpos) its rank\n(newpos) the "
                       "new rank"),
              tie_int("oldpos"), tie_int("newpos")},
     .call = [](TieCall& c) -> TieReply {
       // A move also shifts the suggestions between the old and the new rank, so dropping the
       // handles of the two ends alone would not do. The reply is 0, as for a swap.
       return edit(result(c), kSuggs,
                   [&] { return result(c)->move_sugg(c.i("oldpos"), c.i("newpos")) * 0; });
     }},
    // A candidate of another result, or of an array rebuilt since, is refused.
    {.name = "DastResult::set_rep",
     .args = {tie_obj<DastResult>("obj"),
              tie_help("Sets the representation of a candidate of this result.\n(cand) the "
                       "candidate\n(new_rep) the string"),
              tie_obj<DastCandidate>("cand"), tie_string("new_rep")},
     .call = [](TieCall& c) -> TieReply {
       DastCandidate* k = c.obj<DastCandidate>("cand");
       // The parent must be this very result, since the kernel is about to change the candidate on
       // behalf of `result(c)`. On -1 neither the candidate nor the result has been touched.
       if (!lent_by(k, result(c))) return -1;
       // The candidate stays in its slot and only its string changes, so this does not go through
       // edit() and the script may go on using the handle.
       result(c)->set_rep(k, c.s("new_rep"));
       return 0;
     }},
    {.name = "DastResult::set_quality",
     .args = {tie_obj<DastResult>("obj"),
              tie_help("Sets the quality of a candidate of this result (low 8 bits).\n(cand) "
                       "the candidate\n(new_qual) the quality"),
              tie_obj<DastCandidate>("cand"), tie_int("new_qual")},
     .call = [](TieCall& c) -> TieReply {
       DastCandidate* k = c.obj<DastCandidate>("cand");
       if (!lent_by(k, result(c))) return -1;
       // The mask keeps the value within 0-255 by wrapping, not by clamping: 300 becomes 44, 256
       // becomes 0 and -1 becomes 255. `DastSuggestion::set_quality` instead refuses values
       // outside that range.
       result(c)->set_quality(k, c.i("new_qual") & 0xFF);
       return 0;
     }},
    {.name = "DastResult::dedup_cands",
     .args = {tie_obj<DastResult>("obj"),
              tie_help("Keeps the first candidate of each representation; the number kept.\n"
                       "(field) the field; negative: the focus field"),
              tie_int("field")},
     .call = [](TieCall& c) -> TieReply {
       // A negative field is passed on for the kernel to interpret. Candidate handles are dropped
       // even when there were no duplicates and nothing was removed.
       return edit(result(c), kCands, [&] { return result(c)->dedup_cands(c.i("field")); });
     }},
    {.name = "DastResult::dedup_suggs",
     .args = {tie_obj<DastResult>("obj"),
              tie_help("Keeps, of the suggestions with equal values in a field, the first of "
                       "the best quality; the number kept.\n(field) the field; negative: the "
                       "focus field"),
              tie_int("field")},
     .call = [](TieCall& c) -> TieReply {
       // The suggestions that lose against a better one with the same value are removed, so the
       // ranks of those behind them change.
       return edit(result(c), kSuggs, [&] { return result(c)->dedup_suggs(c.i("field")); });
     }},
    {.name = "DastResult::group_suggs",
     .args = {tie_obj<DastResult>("obj"),
              tie_help("Folds the suggestions with equal values in a field into the best one, "
                       "joining their other values with \"|\"; the number kept.\n(field) the "
                       "field; negative: the focus field"),
              tie_int("field")},
     .call = [](TieCall& c) -> TieReply {
       // Unlike dedup_suggs, this also alters the suggestions it keeps, since they take in values
       // of the ones folded into them. An old handle could be wrong in both place and content.
       return edit(result(c), kSuggs, [&] { return result(c)->group_suggs(c.i("field")); });
     }},
};
TIE_ROWS(tie_session_result_module, kEditing);

// These rows write into a part or result that stays where it is, so none of them uses edit() and
// the handles lent before remain usable.
const TieRow kSetters[] = {
    {.name = "DastSuggestion::set_rep",
     .args = {tie_obj<DastSuggestion>("obj"),
              tie_help("Sets the string of one field.\n(field) the field\n(new_rep) the string"),
              tie_int("field"), tie_string("new_rep")},
     .call = [](TieCall& c) -> TieReply {
       return sugg(c)->set_rep(c.i("field"), c.s("new_rep")) < 0 ? -1 : 0;
     }},
    {.name = "DastSuggestion::set_quality",
     .args = {tie_obj<DastSuggestion>("obj"),
              tie_help("Sets the overall quality (0-255).\n(qual) the quality"), tie_int("qual")},
     .call = [](TieCall& c) -> TieReply {
       // The range is tested before the kernel sees the value, so a refused quality leaves the
       // suggestion as it was: 255 is accepted, 256 and -1 are not.
       if (c.i("qual") < 0 || c.i("qual") > 255) return -1;
       // On success the reply is the quality itself, for example 200 for 200, where the
       // neighbouring setters reply 0. A script must therefore test for -1 and not for a value
       // other than 0.
       return sugg(c)->set_quality(c.i("qual")) < 0 ? -1 : c.i("qual");
     }},
    {.name = "DastSuggestion::set_field_quality",
     .args = {tie_obj<DastSuggestion>("obj"),
              tie_help("Sets the quality of one field (0-255).\n(field) the field\n(qual) the "
                       "quality"),
              tie_int("field"), tie_int("qual")},
     .call = [](TieCall& c) -> TieReply {
       return sugg(c)->set_field_quality(c.i("field"), c.i("qual")) < 0 ? -1 : 0;
     }},
    {.name = "DastResult::set_category",
     .args = {tie_obj<DastResult>("obj"),
              tie_help("Sets the category: 0 NONE, 1 SAMPLE, 2 SUGGEST, 3 SELECT, 4 CONFIRM, 5 "
                       "MATCH, 6 EXACT.\n(category) the code"),
              tie_int("category")},
     .call = [](TieCall& c) -> TieReply {
       // The code is handed on unchanged and the reply is 0. The rows for the reason and the rule
       // below follow the same pattern with a text.
       result(c)->set_category(c.i("category"));
       return 0;
     }},
    {.name = "DastResult::set_reason",
     .args = {tie_obj<DastResult>("obj"),
              tie_help("Sets the reason, a text indicating problems.\n(reason) the text"),
              tie_string("reason")},
     .call = [](TieCall& c) -> TieReply {
       result(c)->set_reason(c.s("reason"));
       return 0;
     }},
    {.name = "DastResult::set_rule",
     .args = {tie_obj<DastResult>("obj"),
              tie_help("Sets the id of the satisfied assessment rule.\n(rule) the id"),
              tie_string("rule")},
     .call = [](TieCall& c) -> TieReply {
       result(c)->set_rule(c.s("rule"));
       return 0;
     }},
};
TIE_ROWS(tie_session_result_module, kSetters);

}  // namespace

// Stands outside the unnamed namespace, so other source files can link to it. Its result is not
// null: a missing suggestion and an unset field both give an empty string. That string may be a
// literal, so a caller must neither change nor free it.
const char* get_field_rep_check(const DastSuggestion* sugg, int field) {
  // The parameter hides the helper sugg() of this file. The index is not tested here; an empty
  // answer for a field outside the record rests on get_field returning null for it.
  const char* s = sugg ? sugg->get_field(field) : nullptr;
  return s ? s : "";
}
